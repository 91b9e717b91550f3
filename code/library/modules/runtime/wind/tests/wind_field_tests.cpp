#include "wind/sources/global/wind_field.h"

#include "dataschema/sources/global/reflection.h"
#include "math/sources/global/vector3_ops.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        // A cleared field of unit cells with its origin at 0.
        struct FieldFixture
        {
            test::RecordingAllocator allocator;
            WindField* pField;

            FieldFixture( uint64_t width, uint64_t depth, float cellSize = 1.0f )
                : pField( WindField::create( &allocator, width, depth, cellSize ) )
            {
                WindField::clear( pField );
            }
            ~FieldFixture() { WindField::destroy( &allocator, pField ); }

            float& x( uint64_t ix, uint64_t iz ) { return pField->pX[ ix + pField->width * iz ]; }
            float& z( uint64_t ix, uint64_t iz ) { return pField->pZ[ ix + pField->width * iz ]; }
            uint64_t countNonZero() const
            {
                uint64_t count = 0u;
                for( uint64_t index = 0u; index < pField->width * pField->depth; ++index )
                {
                    count +=
                        ( pField->pX[ index ] != 0.0f || pField->pY[ index ] != 0.0f || pField->pZ[ index ] != 0.0f )
                            ? 1u
                            : 0u;
                }
                return count;
            }
        };
    }  // namespace

    TEST( WindField, CreateRoundsTheSizeDownToFourCellsAndNamesItsBlocks )
    {
        test::RecordingAllocator allocator;
        WindField* pField = WindField::create( &allocator, 10u, 13u, 0.5f );
        ASSERT_NE( nullptr, pField );
        EXPECT_EQ( 8u, pField->width );
        EXPECT_EQ( 12u, pField->depth );
        EXPECT_EQ( 2.0f, pField->inverseCellSize );
        ASSERT_EQ( 4u, allocator.allocations.size() );
        EXPECT_EQ( "new:WindField", allocator.allocations[ 0 ].name );
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );
        const char* const gridNames[] = { "WindfieldX", "WindfieldY", "WindfieldZ" };
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            EXPECT_EQ( gridNames[ index ], allocator.allocations[ index + 1u ].name );
            EXPECT_EQ( 16u, allocator.allocations[ index + 1u ].alignment );
            EXPECT_EQ( 8u * 12u * sizeof( float ), allocator.allocations[ index + 1u ].size );
        }
        WindField::destroy( &allocator, pField );
        EXPECT_EQ( 0u, allocator.getLiveCount() );

        // Three cells round down to none: every sample is outside.
        FieldFixture empty( 3u, 8u );
        EXPECT_EQ( 0u, empty.pField->width );
        WindField::addWind( empty.pField, makeVector( 0.5f, 0.0f, 0.5f ), makeVector( 1.0f, 1.0f, 1.0f ), 4 );
        Vector3 out = makeVector( 9.0f, 9.0f, 9.0f );
        EXPECT_FALSE( WindField::sample( empty.pField, makeVector( 0.5f, 0.0f, 0.5f ), out ) );
        EXPECT_EQ( 9.0f, out.x );

        // A size whose grid bytes overflow is refused before anything is allocated.
        test::RecordingAllocator untouched;
        EXPECT_EQ( nullptr, WindField::create( &untouched, uint64_t( 1u ) << 32u, uint64_t( 1u ) << 31u, 1.0f ) );
        EXPECT_TRUE( untouched.allocations.empty() );

        // A failed grid leaves nothing allocated.
        for( int64_t failAfter = 0; failAfter < 4; ++failAfter )
        {
            test::RecordingAllocator failing;
            failing.failAfter = failAfter;
            EXPECT_EQ( nullptr, WindField::create( &failing, 8u, 8u, 1.0f ) );
            EXPECT_EQ( 0u, failing.getLiveCount() );
        }
    }

    TEST( WindField, AddWindStampsASquareClippedToTheGrid )
    {
        struct Case
        {
            float x;
            float z;
            int32_t radius;
            uint64_t touched;
        };
        const Case cases[] = {
            { 3.5f, 3.5f, 1, 1u },                            // one cell
            { 3.5f, 3.5f, 2, 9u },                            // 3 x 3
            { 0.5f, 0.5f, 2, 4u },                            // clipped at the corner
            { 7.9f, 3.5f, 3, 15u },                           // 3 columns of 5 rows at the far edge
            { 3.5f, 3.5f, 0, 0u },  { -20.0f, 3.5f, 4, 0u },  // entirely outside
        };
        for( const Case& entry : cases )
        {
            FieldFixture fixture( 8u, 8u );
            WindField::addWind( fixture.pField, makeVector( entry.x, 0.0f, entry.z ), makeVector( 1.0f, 2.0f, 3.0f ),
                                entry.radius );
            EXPECT_EQ( entry.touched, fixture.countNonZero() ) << entry.x << " " << entry.radius;
        }

        FieldFixture fixture( 8u, 8u );
        WindField::addWind( fixture.pField, makeVector( 3.5f, 0.0f, 3.5f ), makeVector( 1.0f, 2.0f, 3.0f ), 2 );
        WindField::addWind( fixture.pField, makeVector( 3.5f, 0.0f, 3.5f ), makeVector( 1.0f, 2.0f, 3.0f ), 1 );
        EXPECT_EQ( 2.0f, fixture.x( 3u, 3u ) );
        EXPECT_EQ( 1.0f, fixture.x( 2u, 4u ) );
        EXPECT_EQ( 0.0f, fixture.x( 5u, 3u ) );
    }

    TEST( WindField, SamplesAreAttenuatedByHeightAndBelowTheOriginIsOutside )
    {
        FieldFixture fixture( 8u, 8u, 2.0f );
        WindField::recenter( fixture.pField, makeVector( 0.0f, 10.0f, 0.0f ) );
        WindField::addWind( fixture.pField, makeVector( 1.0f, 0.0f, 1.0f ), makeVector( 2.0f, 4.0f, -6.0f ), 1 );

        struct Case
        {
            float y;
            float factor;
        };
        const Case cases[] = { { 14.5f, 0.5f }, { 8.0f, 0.0f },  { 8.5f, 0.5f },  { 9.0f, 1.0f },
                               { 14.0f, 1.0f }, { 15.0f, 0.0f }, { 10.0f, 1.0f }, { 30.0f, 0.0f } };
        for( const Case& entry : cases )
        {
            Vector3 out = makeVector( 0.0f, 0.0f, 0.0f );
            ASSERT_TRUE( WindField::sample( fixture.pField, makeVector( 1.5f, entry.y, 0.5f ), out ) );
            EXPECT_FLOAT_EQ( 2.0f * entry.factor, out.x ) << entry.y;
            EXPECT_FLOAT_EQ( 4.0f * entry.factor, out.y ) << entry.y;
            EXPECT_FLOAT_EQ( -6.0f * entry.factor, out.z ) << entry.y;
            EXPECT_FLOAT_EQ( 2.0f * entry.factor, WindField::sampleX( fixture.pField, 1.5f, entry.y, 0.5f ) );
            EXPECT_FLOAT_EQ( 4.0f * entry.factor, WindField::sampleY( fixture.pField, 1.5f, entry.y, 0.5f ) );
            EXPECT_FLOAT_EQ( -6.0f * entry.factor, WindField::sampleZ( fixture.pField, 1.5f, entry.y, 0.5f ) );
        }

        // The untyped samplers read the same field; without one they sample 0.
        EXPECT_FLOAT_EQ( 2.0f, sampleWindFieldX( fixture.pField, 1.5f, 10.0f, 0.5f ) );
        EXPECT_FLOAT_EQ( -6.0f, sampleWindFieldZ( fixture.pField, 1.5f, 10.0f, 0.5f ) );
        EXPECT_EQ( 0.0f, sampleWindFieldX( nullptr, 1.5f, 10.0f, 0.5f ) );
        EXPECT_EQ( 0.0f, sampleWindFieldZ( nullptr, 1.5f, 10.0f, 0.5f ) );

        // Half a cell below the origin truncates to cell 0, but lies outside; so do the far edges and no number.
        const float outside[][ 2 ] = { { -0.5f, 1.0f }, { 1.0f, -0.5f }, { 16.0f, 1.0f },
                                       { 1.0f, 16.0f }, { NAN, 1.0f },   { 1e30f, 1.0f } };
        for( const auto& point : outside )
        {
            Vector3 out = makeVector( 7.0f, 7.0f, 7.0f );
            EXPECT_FALSE( WindField::sample( fixture.pField, makeVector( point[ 0 ], 10.0f, point[ 1 ] ), out ) );
            EXPECT_EQ( 7.0f, out.x );
            EXPECT_EQ( 0.0f, WindField::sampleX( fixture.pField, point[ 0 ], 10.0f, point[ 1 ] ) );
        }
    }

    TEST( WindField, DecayFadesAndAQuarterSecondClears )
    {
        const float steps[][ 2 ] = { { 0.1f, 0.6f }, { 0.0f, 1.0f }, { 0.25f, 0.0f }, { 1.0f, 0.0f } };
        for( const auto& step : steps )
        {
            FieldFixture fixture( 4u, 4u );
            WindField::addWind( fixture.pField, makeVector( 1.5f, 0.0f, 1.5f ), makeVector( 5.0f, -5.0f, 5.0f ), 1 );
            WindField::decay( fixture.pField, step[ 0 ] );
            EXPECT_FLOAT_EQ( 5.0f * step[ 1 ], fixture.x( 1u, 1u ) ) << step[ 0 ];
            EXPECT_FLOAT_EQ( -5.0f * step[ 1 ], fixture.pField->pY[ 5 ] ) << step[ 0 ];
        }
    }

    TEST( WindField, DiffuseUpdatesInteriorCellsInPlaceInRowOrder )
    {
        FieldFixture fixture( 4u, 4u );
        fixture.x( 2u, 1u ) = 4.0f;
        fixture.x( 0u, 0u ) = 7.0f;
        fixture.x( 3u, 1u ) = 0.0f;
        fixture.z( 1u, 2u ) = 4.0f;
        WindField::diffuse( fixture.pField, 0.5f, 0.1f );
        // Worked by hand: each cell sees the neighbours updated before it in this pass.
        EXPECT_FLOAT_EQ( 0.45f, fixture.x( 1u, 1u ) );
        EXPECT_FLOAT_EQ( 1.850625f, fixture.x( 2u, 1u ) );
        EXPECT_FLOAT_EQ( 0.050625f, fixture.x( 1u, 2u ) );
        EXPECT_FLOAT_EQ( 0.21389063f, fixture.x( 2u, 2u ) );
        EXPECT_EQ( 7.0f, fixture.x( 0u, 0u ) );  // border
        EXPECT_EQ( 0.0f, fixture.x( 3u, 1u ) );
        // The grids are diffused one by one alike: the same pattern turned a quarter gives the same value.
        EXPECT_FLOAT_EQ( 1.850625f, fixture.z( 1u, 2u ) );
    }

    TEST( WindField, RecenterKeepsTheWindAtItsWorldPosition )
    {
        struct Case
        {
            float x;
            float z;
            float originX;
            float originZ;
            bool cleared;
        };
        // From the origin (0, 0) with cells of 2 units; the grid is 8 x 8 cells.
        const Case cases[] = {
            { 2.0f, 0.0f, 2.0f, 0.0f, false },     // one cell in +x
            { 3.9f, 0.0f, 2.0f, 0.0f, false },     // still one cell
            { -2.0f, 0.0f, -2.0f, 0.0f, false },   // one cell in -x
            { 4.0f, -6.0f, 4.0f, -6.0f, false },   // two cells in x, three back in z
            { 1.9f, -1.9f, 0.0f, 0.0f, false },    // less than a cell each way: only the height
            { 16.0f, 0.0f, 16.0f, 0.0f, true },    // a whole width
            { 0.0f, -16.0f, 0.0f, -16.0f, true },  // a whole depth
            { 1e30f, 0.0f, 0.0f, 0.0f, false },    // out of any range: ignored
        };
        for( const Case& entry : cases )
        {
            FieldFixture fixture( 8u, 8u, 2.0f );
            for( uint64_t iz = 0u; iz < 8u; ++iz )
            {
                for( uint64_t ix = 0u; ix < 8u; ++ix )
                {
                    fixture.x( ix, iz ) = float( 1u + ix + 10u * iz );
                }
            }
            const float before[][ 2 ] = { { 9.0f, 9.0f }, { 1.0f, 1.0f }, { 15.0f, 15.0f }, { 5.0f, 13.0f } };
            float values[ 4 ] = {};
            for( uint32_t index = 0u; index < 4u; ++index )
            {
                values[ index ] =
                    WindField::sampleX( fixture.pField, before[ index ][ 0 ], 0.0f, before[ index ][ 1 ] );
            }
            WindField::recenter( fixture.pField, makeVector( entry.x, 3.0f, entry.z ) );
            const Vector3 origin = WindField::getOrigin( fixture.pField );
            EXPECT_EQ( entry.originX, origin.x ) << entry.x << " " << entry.z;
            EXPECT_EQ( entry.originZ, origin.z ) << entry.x << " " << entry.z;
            EXPECT_EQ( entry.x == 1e30f ? 0.0f : 3.0f, origin.y );
            if( entry.cleared )
            {
                EXPECT_EQ( 0u, fixture.countNonZero() );
                continue;
            }
            // Every point still inside the grid keeps its wind (samples at the new reference height).
            for( uint32_t index = 0u; index < 4u; ++index )
            {
                const float x = before[ index ][ 0 ];
                const float z = before[ index ][ 1 ];
                if( x >= origin.x && x < origin.x + 16.0f && z >= origin.z && z < origin.z + 16.0f )
                {
                    EXPECT_EQ( values[ index ], WindField::sampleX( fixture.pField, x, origin.y, z ) )
                        << entry.x << " " << entry.z << " point " << index;
                }
            }
            // Cells that scrolled in hold no wind.
            uint64_t zeros = 0u;
            for( uint64_t index = 0u; index < 64u; ++index )
            {
                zeros += fixture.pField->pX[ index ] == 0.0f ? 1u : 0u;
            }
            const uint64_t keptX = 8u - uint64_t( std::fabs( entry.originX ) / 2.0f );
            const uint64_t keptZ = 8u - uint64_t( std::fabs( entry.originZ ) / 2.0f );
            EXPECT_EQ( 64u - keptX * keptZ, zeros ) << entry.x << " " << entry.z;
        }
    }

    TEST( WindField, AnEffectPushesTheCellsInsideItsCone )
    {
        // Identity transform, pushing along +x with the default opening of 1.57: of the 3 x 3 cells around the
        // centre only the one ahead lies inside the cone (the diagonal ones miss it by a hair).
        WindEffectDefinition effect{};
        effect.direction = makeVector( 3.0f, 0.0f, 0.0f );
        effect.offset = makeVector( 3.5f, 7.0f, 3.5f );
        effect.radius = 1;
        EXPECT_EQ( 1.57f, effect.angle );
        effect.intensity = 2.0f;
        Matrix43 identity{};
        identity.rows[ 0 ] = makeVector( 1.0f, 0.0f, 0.0f );
        identity.rows[ 1 ] = makeVector( 0.0f, 1.0f, 0.0f );
        identity.rows[ 2 ] = makeVector( 0.0f, 0.0f, 1.0f );
        identity.rows[ 3 ] = makeVector( 0.0f, 0.0f, 0.0f );
        {
            FieldFixture fixture( 8u, 8u );
            applyWindEffect( fixture.pField, effect, identity );
            EXPECT_EQ( 1u, fixture.countNonZero() );
            EXPECT_NEAR( 2.0f * 0.99388373f, fixture.x( 4u, 3u ), 1e-6f );
            EXPECT_NEAR( 2.0f * -0.11043153f, fixture.z( 4u, 3u ), 1e-6f );
            EXPECT_EQ( 0.0f, fixture.pField->pY[ 4u + 8u * 3u ] );
        }

        // Turned a quarter about y (local x onto world z, local z onto world -x) and moved: the push goes +z from
        // the moved centre.
        Matrix43 turned = identity;
        turned.rows[ 0 ] = makeVector( 0.0f, 0.0f, 1.0f );
        turned.rows[ 2 ] = makeVector( -1.0f, 0.0f, 0.0f );
        turned.rows[ 3 ] = makeVector( 4.5f, 0.0f, 1.0f );
        effect.offset = makeVector( 0.0f, 0.0f, 1.0f );  // to world (3.5, 1)
        {
            FieldFixture fixture( 8u, 8u );
            applyWindEffect( fixture.pField, effect, turned );
            EXPECT_EQ( 1u, fixture.countNonZero() );
            EXPECT_NEAR( 2.0f * -0.11043153f, fixture.x( 3u, 2u ), 1e-6f );
            EXPECT_NEAR( 2.0f * 0.99388373f, fixture.z( 3u, 2u ), 1e-6f );
        }

        // A full opening reaches every cell but the centre's own diagonal behind; radius 2 at the corner is
        // clipped.
        effect.angle = 6.2f;
        effect.radius = 2;
        effect.offset = makeVector( 0.5f, 0.0f, 0.5f );
        {
            FieldFixture fixture( 8u, 8u );
            applyWindEffect( fixture.pField, effect, identity );
            EXPECT_EQ( 9u, fixture.countNonZero() );
        }
    }

    TEST( WindField, WavesAdvanceTheirPhasesAndStampTheLattice )
    {
        WindWaveSet set{};
        set.width = 4u;
        set.depth = 4u;
        set.centerX = 4.0f;
        set.centerZ = 4.0f;
        set.waveCount = 2u;
        set.waves[ 0 ] = WindWave{ WindWaveType_Directional, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f };
        set.waves[ 1 ] = WindWave{ WindWaveType_Radial, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f };

        // Without a field nothing happens, not even the phases.
        applyWindWaves( nullptr, set, 3.0f );
        EXPECT_EQ( 0.0f, set.phases[ 0 ] );

        // A directional phase wraps to 0 after passing the lattice diagonal (4 x 1.4142); a radial one never does.
        FieldFixture fixture( 8u, 8u );
        applyWindWaves( fixture.pField, set, 3.0f );
        EXPECT_EQ( 3.0f, set.phases[ 0 ] );
        applyWindWaves( fixture.pField, set, 3.0f );
        EXPECT_EQ( 0.0f, set.phases[ 0 ] );
        EXPECT_EQ( 6.0f, set.phases[ 1 ] );
        EXPECT_EQ( 0u, fixture.countNonZero() );  // amplitudes 0
    }

    TEST( WindField, WaveValuesOfOneLatticePoint )
    {
        struct Case
        {
            WindWave wave;
            float step;
            float centerX;
            float expectedX;  // at cell (2, 2) or (0, 0)
            float expectedZ;
        };
        const Case cases[] = {
            // Directional along +x, the point at the start corner: cos( (0 - phase) x frequency ) x amplitude.
            { { WindWaveType_Directional, 1.0f, 0.0f, 2.0f, 2.0f, 1.0f, 0.0f, 0.0f, 0.0f },
              0.5f,
              2.5f,
              1.0806046f,
              0.0f },
            { { WindWaveType_Directional, 1.0f, 0.0f, 2.0f, 2.0f, 1.0f, 0.0f, 0.0f, 0.0f }, 0.0f, 2.5f, 2.0f, 0.0f },
            // Clamped to -pi/2: nothing left.
            { { WindWaveType_Directional, 1.0f, 0.0f, 20.0f, 2.0f, 1.0f, 0.0f, 0.0f, 0.0f }, 0.5f, 2.5f, 0.0f, 0.0f },
            // Radial, the point (0, 0) half a unit off the centre (0.5, 0.5), inside the cone, behind the front.
            { { WindWaveType_Radial, -1.0f, 0.0f, 1.0f, 2.0f, 1.0f, 1.0f, 0.0f, 0.5f },
              1.0f,
              0.5f,
              -0.75279957f,
              -0.75279957f },
            // Outside the cone, or before the front: nothing.
            { { WindWaveType_Radial, 1.0f, 0.0f, 1.0f, 2.0f, 1.0f, 1.0f, 0.0f, 0.5f }, 1.0f, 0.5f, 0.0f, 0.0f },
            { { WindWaveType_Radial, -1.0f, 0.0f, 1.0f, 2.0f, 1.0f, 1.0f, 0.0f, 0.5f }, 0.5f, 0.5f, 0.0f, 0.0f },
        };
        for( const Case& entry : cases )
        {
            FieldFixture fixture( 8u, 8u );
            WindWaveSet set{};
            set.width = 1u;
            set.depth = 1u;
            set.centerX = entry.centerX;
            set.centerZ = entry.centerX;
            set.waves[ 0 ] = entry.wave;
            set.waveCount = 1u;
            applyWindWaves( fixture.pField, set, entry.step );
            const uint64_t cell = entry.centerX > 1.0f ? 2u : 0u;
            EXPECT_NEAR( entry.expectedX, fixture.x( cell, cell ), 1e-5f ) << entry.wave.type << " " << entry.step;
            EXPECT_NEAR( entry.expectedZ, fixture.z( cell, cell ), 1e-5f ) << entry.wave.type << " " << entry.step;
            EXPECT_LE( fixture.countNonZero(), 1u );
        }
    }

    TEST( WindField, AnUnknownWaveTypeIsTracedPerLatticePointAndAddsNothing )
    {
        test::TraceRecorder recorder;
        FieldFixture fixture( 8u, 8u );
        WindWaveSet set{};
        set.width = 2u;
        set.depth = 3u;
        set.centerX = 4.0f;
        set.centerZ = 4.0f;
        set.waves[ 0 ] = WindWave{ 7, 1.0f, 0.0f, 1.0f, 5.0f, 1.0f, 0.0f, 0.0f, 0.0f };
        set.waveCount = 9u;  // more than the set holds: only its four are read
        applyWindWaves( fixture.pField, set, 0.1f );
        EXPECT_EQ( 6u, recorder.count( "Unknown wind wave type 7!\n" ) );
        EXPECT_TRUE( recorder.contains( TraceLevel_Warning, "Unknown wind wave type 7!\n" ) );
        EXPECT_EQ( 0u, fixture.countNonZero() );
    }

    TEST( WindField, TheEffectDefinitionIsReflectedWithItsDefaults )
    {
        EXPECT_TRUE( registerWindReflectionTypes() );
        const ReflectionType* pType = getReflectionType< WindEffectDefinition >();
        ASSERT_NE( nullptr, pType );
        EXPECT_EQ( 64u, pType->size );
        EXPECT_EQ( pType, findReflectionTypeByName( "WindEffectDefinition" ) );
        EXPECT_NE( nullptr, findReflectionTypeByName( "WindWaveType" ) );
        ASSERT_EQ( 5u, pType->memberCount );
        EXPECT_STREQ( "angle", pType->pMembers[ 1 ].pName );
        EXPECT_NE( 0u, pType->pMembers[ 1 ].flags & ReflectionMemberFlag_HasDefault );
    }
}  // namespace quor
