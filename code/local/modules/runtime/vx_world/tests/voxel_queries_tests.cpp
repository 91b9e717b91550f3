/*
 * Tests the voxel world queries: column walks, ground height, segment traversal, box and spheroid
 * queries, face neighbours and two column helpers. Each test builds a ChunkFixture, writes voxels
 * with set, then calls a query and compares the result with hand-traced values or with a
 * brute-force reference. The random column test checks queryColumn against walkColumnPlainly over
 * chunks that are partly never created. The ground test checks getGroundHeight against
 * intersectSegment cast straight down. Direction and face numbers differ between calls:
 * queryColumn and findEmptyVoxelAlong use 2 for down and 3 for up, while getNeighbourVoxelPosition
 * uses 2 for up and 3 for down.
 */
#include "vx_world/sources/global/voxel_queries.h"

#include "testsupport/sources/global/test_output.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Every expected index is built through the same Morton encoding the queries use, so
        // comparisons go by index rather than by coordinates.
        VoxelIndex at( uint32_t x, uint32_t y, uint32_t z ) { return encodeVoxelMortonIndexInteger( x, y, z ); }

        // The column flags are read by walkColumnPlainly as solid, collision, pickable and empty;
        // this constant asks for solid voxels only.
        constexpr VoxelColumnClasses SolidColumn{ true, false, false, false };
        // Sets only the first of the six segment flags, which the segment tests use as the solid
        // class.
        constexpr VoxelSegmentClasses SolidSegment{ true, false, false, false, false, false };
        // The fifth flag lists every voxel on the path, empty ones included, as the capacity-3
        // case shows.
        constexpr VoxelSegmentClasses EveryVoxel{ false, false, false, false, true, false };
    }  // namespace

    TEST( VoxelWorldColumn, WalksEnterTheBoxAndCountWhatTheySkip )
    {
        // Height 256 makes 255 the top layer, so starts at y 300 lie above the box and must be
        // brought down into it.
        ChunkFixture f( IslandSize{ 128u, 256u, 128u } );
        // Two solid voxels at y 251 and y 4 and a collision-only voxel at y 0, all in the column x
        // 4, z 4.
        f.set( 4u, 251u, 4u, 12u );
        f.set( 4u, 4u, 4u, 12u );
        f.set( 4u, 0u, 4u, 245u );
        struct Case
        {
            const char* pName;
            Vector3 start;
            uint32_t direction;
            uint32_t maximum;
            VoxelColumnClasses classes;
            bool found;
            uint32_t y;
        };
        // The "maximum 0" case starts inside the solid voxel at 251 yet finds nothing, so a zero
        // maximum visits no voxel at all.
        const Case cases[] = {
            // 300 - 256 + 1 = 45 layers are skipped, 5 are visited: 255 down to 251.
            { "down from above, hit on the fifth voxel", { 4.5f, 300.0f, 4.5f, 0.0f }, 2u, 50u, SolidColumn, true, 251u },
            { "down from above, one short", { 4.5f, 300.0f, 4.5f, 0.0f }, 2u, 49u, SolidColumn, false, 0u },
            { "maximum 0", { 4.5f, 251.5f, 4.5f, 0.0f }, 2u, 0u, SolidColumn, false, 0u },
            // From -5 upward 5 layers are skipped, then 0 (class collision only) and 4.
            { "up from below to the collision block", { 4.5f, -5.0f, 4.5f, 0.0f }, 3u, 6u,
              { false, true, false, false }, true, 0u },
            { "up from below past the collision block", { 4.5f, -5.0f, 4.5f, 0.0f }, 3u, 10u, SolidColumn, true, 4u },
            { "up from below, too short", { 4.5f, -5.0f, 4.5f, 0.0f }, 3u, 9u, SolidColumn, false, 0u },
            { "empty voxels requested", { 4.5f, 4.0f, 4.5f, 0.0f }, 3u, 3u, { false, false, false, true }, true, 5u },
            { "direction out of range", { 4.5f, 4.0f, 4.5f, 0.0f }, 6u, 3u, SolidColumn, false, 0u },
            { "start outside the box sideways", { 200.0f, 4.0f, 4.5f, 0.0f }, 0u, 500u, SolidColumn, false, 0u },
            { "NaN start", { std::nanf( "" ), 4.0f, 4.5f, 0.0f }, 2u, 5u, SolidColumn, false, 0u },
        };
        // Every case walks the same column, so a hit is always checked at x 4, z 4 and only its
        // layer varies.
        for( const Case& c : cases )
        {
            VoxelHit hit{};
            // A sentinel set before the call shows that queryColumn leaves nextIndex alone.
            hit.nextIndex = 0x12345678u;
            const bool found = VoxelWorld::queryColumn( &f.chunks, &hit, nullptr, c.start, c.direction, c.maximum,
                                                        c.classes );
            ASSERT_EQ( found, c.found ) << c.pName;
            if( !found )
            {
                continue;
            }
            EXPECT_EQ( hit.index, at( 4u, c.y, 4u ) ) << c.pName;
            EXPECT_EQ( hit.blockType, f.get( 4u, c.y, 4u ) ) << c.pName;
            // A column hit reports word 0xffff and byte 0 whatever the block type.
            EXPECT_EQ( hit.word, 0xffffu );
            EXPECT_EQ( hit.byte, 0u );
            EXPECT_EQ( hit.nextIndex, 0x12345678u );  // not written
            EXPECT_EQ( hit.position.x, 4.5f );
            EXPECT_EQ( hit.position.z, 4.5f );
            // The face the walk came through: the top when moving down, the bottom when moving up.
            EXPECT_EQ( hit.position.y, float( c.y ) + ( c.direction == 2u ? 1.0f : 0.0f ) ) << c.pName;
        }

        // The previous voxel, and none for the first one visited.
        VoxelHit hit{};
        // Starting at 253.9 going down visits 253, 252 and then 251, so the previous voxel is 252.
        ASSERT_TRUE( VoxelWorld::queryColumn( &f.chunks, &hit, nullptr, Vector3{ 4.5f, 253.9f, 4.5f, 0.0f }, 2u, 9u,
                                              SolidColumn ) );
        EXPECT_EQ( hit.previousIndex, at( 4u, 252u, 4u ) );
        // A start of exactly 251.0 lies in voxel 251, which is then the first voxel visited and
        // has no previous voxel.
        ASSERT_TRUE( VoxelWorld::queryColumn( &f.chunks, &hit, nullptr, Vector3{ 4.5f, 251.0f, 4.5f, 0.0f }, 2u, 9u,
                                              SolidColumn ) );
        EXPECT_EQ( hit.previousIndex, InvalidVoxelIndex );

        // An excluded voxel is walked through.
        const uint32_t excluded[] = { at( 4u, 4u, 4u ), at( 4u, 251u, 4u ) };
        const VoxelExclusionSet set{ excluded, 2u };
        // With both solid voxels excluded, the walk reaches y 0, but that voxel is collision-only
        // and SolidColumn rejects it, so the whole 300-voxel walk returns false.
        EXPECT_FALSE( VoxelWorld::queryColumn( &f.chunks, &hit, &set, Vector3{ 4.5f, 255.0f, 4.5f, 0.0f }, 2u, 300u,
                                               SolidColumn ) );
    }

    namespace
    {
        // The column walk voxel by voxel through getVoxel, as plainly as it can be written.
        bool walkColumnPlainly( const ChunkHandler& chunks, VoxelHit* pHit, const std::vector< uint32_t >& excluded,
                                int64_t x, int64_t y, int64_t z, uint32_t direction, int64_t remaining,
                                const VoxelColumnClasses& classes )
        {
            // The island size from the handler bounds the walk; any step that leaves it ends the
            // walk.
            const int64_t maxX = chunks.getMaxX();
            const int64_t maxY = chunks.getMaxY();
            const int64_t maxZ = chunks.getMaxZ();
            // Only the y axis is brought into the box, and only when the walk moves toward it.
            // Each skipped layer uses up one step: from y -5 upward, 5 steps are spent and the
            // walk begins at layer 0.
            if( y < 0 && direction == 3u )
            {
                remaining -= std::min( remaining, -y );
                y = 0;
            }
            else if( y >= maxY && direction == 2u )
            {
                // From y 300 moving down with maxY 256, 300 - 256 + 1 = 45 steps are spent and the
                // walk begins at layer 255.
                remaining -= std::min( remaining, y - maxY + 1 );
                y = maxY - 1;
            }
            // The empty class has no collider bit; it is tested separately below as a zero voxel
            // value.
            const uint32_t mask = ( classes.solid ? uint32_t( ColliderMask_VoxelSolid ) : 0u ) |
                                  ( classes.collision ? uint32_t( ColliderMask_VoxelCollision ) : 0u ) |
                                  ( classes.pickable ? uint32_t( ColliderMask_VoxelPickable ) : 0u );
            // Directions 0 to 5 step along -x, +x, -y, +y, -z and +z in that order; the direction
            // is not range-checked here, so callers must pass 0 to 5.
            const int64_t step[ 6 ][ 3 ] = { { -1, 0, 0 }, { 1, 0, 0 }, { 0, -1, 0 }, { 0, 1, 0 }, { 0, 0, -1 }, { 0, 0, 1 } };
            VoxelIndex previous = InvalidVoxelIndex;
            // Each visited voxel costs one step, so maximum counts the skipped layers plus the
            // visited voxels.
            for( ; remaining > 0; --remaining )
            {
                // A walk that leaves the box never comes back in, which is why a sideways start
                // outside the island finds nothing.
                if( x < 0 || y < 0 || z < 0 || x >= maxX || y >= maxY || z >= maxZ )
                {
                    return false;
                }
                const VoxelIndex index = at( uint32_t( x ), uint32_t( y ), uint32_t( z ) );
                const uint8_t value = chunks.getVoxel( index );
                // The binary search needs excluded to be sorted, which the caller ensures before
                // calling.
                if( ( ( getVoxelClasses( value ) & mask ) != 0u || ( classes.empty && value == 0u ) ) &&
                    !std::binary_search( excluded.begin(), excluded.end(), index ) )
                {
                    pHit->index = index;
                    pHit->previousIndex = previous;
                    pHit->blockType = value;
                    // The hit position is the centre of the face the walk came through: moving
                    // down (step y -1) into layer 251 gives y = 251 + 0.5 + 0.5 = 252, the top
                    // face.
                    pHit->position = Vector3{ float( x ) + 0.5f - 0.5f * float( step[ direction ][ 0 ] ),
                                              float( y ) + 0.5f - 0.5f * float( step[ direction ][ 1 ] ),
                                              float( z ) + 0.5f - 0.5f * float( step[ direction ][ 2 ] ), 0.0f };
                    return true;
                }
                // The previous voxel is only the one visited just before, within the box; it stays
                // InvalidVoxelIndex for the first voxel.
                previous = index;
                x += step[ direction ][ 0 ];
                y += step[ direction ][ 1 ];
                z += step[ direction ][ 2 ];
            }
            return false;
        }
    }  // namespace

    TEST( VoxelWorldColumn, AnswersAsAPlainWalkAcrossChunksLoadedOrNot )
    {
        // Three chunks a side, of which about a third are never loaded; sparse voxels of every kind of class.
        ChunkFixture f( IslandSize{ 96u, 96u, 96u } );
        // A fixed seed and a linear congruential step make every run place the same voxels and ask
        // the same queries.
        uint32_t seed = 12345u;
        const auto next = [ & ]( uint32_t range ) {
            seed = seed * 1664525u + 1013904223u;
            // The low eight bits are dropped before the modulo, and only the higher bits pick the
            // value.
            return ( seed >> 8u ) % range;
        };
        // Zero is among the values, so some writes clear or leave empty a voxel and create its
        // chunk all the same.
        const uint8_t values[] = { 0u, 1u, 12u, 244u, 245u, 250u, 252u, 254u };
        for( uint32_t i = 0u; i < 12000u; ++i )
        {
            uint32_t x = next( 96u );
            uint32_t y = next( 96u );
            uint32_t z = next( 96u );
            // Half of them on a chunk face, where a walk enters from the neighbour chunk.
            uint32_t* pFace = i % 2u == 0u ? nullptr : ( i % 3u == 0u ? &x : ( i % 3u == 1u ? &y : &z ) );
            if( pFace != nullptr )
            {
                *pFace = *pFace / 32u * 32u + ( next( 2u ) == 0u ? 0u : 31u );
            }
            // Chunks whose linear number (cx + 3cy + 9cz) is 1 modulo 3 are never written and so
            // never created; chunk (1,0,0), number 1, stays unloaded, and walks across it read
            // through getVoxel.
            if( ( ( x / 32u ) + ( y / 32u ) * 3u + ( z / 32u ) * 9u ) % 3u != 1u )
            {
                f.set( x, y, z, values[ next( 8u ) ] );
            }
        }
        // Each single flag and then solid, collision and pickable together, so every class is
        // tested alone and in combination.
        const VoxelColumnClasses classList[] = { { true, false, false, false },
                                                 { false, true, false, false },
                                                 { false, false, true, false },
                                                 { false, false, false, true },
                                                 { true, true, true, false } };
        uint32_t found = 0u;
        for( uint32_t query = 0u; query < 3000u; ++query )
        {
            // Starts range from -12 to 107, so some lie up to 12 voxels outside the 96-wide island
            // on either side.
            const int64_t x = int64_t( next( 120u ) ) - 12;
            const int64_t y = int64_t( next( 120u ) ) - 12;
            const int64_t z = int64_t( next( 120u ) ) - 12;
            const uint32_t direction = next( 6u );
            // The maximum ranges from 0 to 139, enough to cross the whole island plus the skipped
            // layers.
            const uint32_t maximum = next( 140u );
            const VoxelColumnClasses& classes = classList[ next( 5u ) ];
            // Some voxels of the column are excluded, so the walk goes on past hits.
            std::vector< uint32_t > excluded;
            for( uint32_t e = 0u; e < 40u; ++e )
            {
                // Forty indices in the start's y column and forty in its x row, clamped into the
                // island, so walks along those axes often pass over matches.
                excluded.push_back( at( uint32_t( std::clamp< int64_t >( x, 0, 95 ) ), next( 96u ),
                                        uint32_t( std::clamp< int64_t >( z, 0, 95 ) ) ) );
                excluded.push_back( at( next( 96u ), uint32_t( std::clamp< int64_t >( y, 0, 95 ) ),
                                        uint32_t( std::clamp< int64_t >( z, 0, 95 ) ) ) );
            }
            std::sort( excluded.begin(), excluded.end() );
            // Sorting serves the binary search in the plain walk, and removing duplicates leaves
            // each index in the set only once.
            excluded.erase( std::unique( excluded.begin(), excluded.end() ), excluded.end() );
            const VoxelExclusionSet set{ excluded.data(), excluded.size() };
            // The start is the voxel centre, so the float start falls in the same voxel as the
            // integer one: -5 becomes -4.5, still in voxel -5.
            const Vector3 start{ float( x ) + 0.5f, float( y ) + 0.5f, float( z ) + 0.5f, 0.0f };

            VoxelHit expected{};
            VoxelHit hit{};
            const bool expectedFound =
                walkColumnPlainly( f.chunks, &expected, excluded, x, y, z, direction, maximum, classes );
            ASSERT_EQ( VoxelWorld::queryColumn( &f.chunks, &hit, &set, start, direction, maximum, classes ),
                       expectedFound )
                << query;
            if( !expectedFound )
            {
                continue;
            }
            ++found;
            EXPECT_EQ( hit.index, expected.index ) << query;
            EXPECT_EQ( hit.previousIndex, expected.previousIndex ) << query;
            EXPECT_EQ( hit.blockType, expected.blockType ) << query;
            EXPECT_EQ( hit.position.x, expected.position.x ) << query;
            EXPECT_EQ( hit.position.y, expected.position.y ) << query;
            EXPECT_EQ( hit.position.z, expected.position.z ) << query;
        }
        // At least 200 of the 3000 queries must hit, so the comparison is not only between misses.
        EXPECT_GT( found, 200u );  // the table is not vacuous
    }

    TEST( VoxelWorldGround, HeightOfTheFirstSolidOrCollisionVoxelBelow )
    {
        struct Case
        {
            const char* pName;
            // The value written at layer 60, with 0 meaning nothing is written there.
            uint8_t at60;
            bool excludeTop;
            float height;
        };
        // The height is the top face of the hit voxel: a block at layer 40 gives 41.
        const Case cases[] = {
            { "ordinary block at 40", 0u, false, 41.0f },
            { "collision block 245 at 60", 245u, false, 61.0f },
            { "pickable 254 is passed through", 254u, false, 41.0f },
            { "fluid displacer 244 is passed through", 244u, false, 41.0f },
            { "an excluded top is passed over", 245u, true, 41.0f },
        };
        for( const Case& c : cases )
        {
            // A fresh fixture per case keeps one case's voxel at layer 60 out of the next.
            ChunkFixture f( IslandSize{ 128u, 256u, 128u } );
            f.set( 10u, 40u, 10u, 17u );
            f.set( 10u, 39u, 10u, 17u );
            if( c.at60 != 0u )
            {
                f.set( 10u, 60u, 10u, c.at60 );
            }
            // The set is always built but passed only when the case excludes the top.
            const uint32_t excluded[] = { at( 10u, 60u, 10u ) };
            const VoxelExclusionSet set{ excluded, 1u };
            float height = -1.0f;
            ASSERT_TRUE( VoxelWorld::getGroundHeight( &height, Vector3{ 10.5f, 100.2f, 10.5f, 0.0f },
                                                      c.excludeTop ? &set : nullptr, &f.chunks ) )
                << c.pName;
            EXPECT_EQ( height, c.height ) << c.pName;
        }

        // An island with no voxels gives no ground.
        ChunkFixture f( IslandSize{ 128u, 256u, 128u } );
        float height = -1.0f;
        EXPECT_FALSE( VoxelWorld::getGroundHeight( &height, Vector3{ 10.5f, 100.2f, 10.5f, 0.0f }, nullptr, &f.chunks ) );
        // Eight hits, all excluded: no answer, even with ground further down.
        for( uint32_t y = 50u; y < 59u; ++y )
        {
            f.set( 10u, y, 10u, 17u );
        }
        std::vector< uint32_t > topEight;
        for( uint32_t y = 51u; y < 59u; ++y )
        {
            topEight.push_back( at( 10u, y, 10u ) );
        }
        std::sort( topEight.begin(), topEight.end() );
        // The set holds exactly the eight layers 51 to 58; layer 50 below them is still solid.
        const VoxelExclusionSet top{ topEight.data(), 8u };
        EXPECT_FALSE( VoxelWorld::getGroundHeight( &height, Vector3{ 10.5f, 100.2f, 10.5f, 0.0f }, &top, &f.chunks ) );
        // Without exclusions the top solid voxel is at 58, so the height is 59.
        ASSERT_TRUE( VoxelWorld::getGroundHeight( &height, Vector3{ 10.5f, 100.2f, 10.5f, 0.0f }, nullptr, &f.chunks ) );
        EXPECT_EQ( height, 59.0f );

        // The same answers as the segment traversal straight down, from every kind of start.
        const Vector3 starts[] = { { 10.5f, 2000.0f, 10.5f, 0.0f }, { 10.5f, 58.5f, 10.5f, 0.0f },
                                   { 10.5f, 0.0f, 10.5f, 0.0f },    { 10.5f, -3.0f, 10.5f, 0.0f },
                                   { 0.0f, 1500.0f, 10.5f, 0.0f },  { 10.5f, 700.0f, 10.5f, 0.0f },
                                   { 10.5f, 50.0f, 10.5f, 0.0f },   { 500.0f, 50.0f, 10.5f, 0.0f },
                                   { 10.5f, 49.99f, 10.5f, 0.0f },  { std::nanf( "" ), 50.0f, 10.5f, 0.0f } };
        for( const Vector3& start : starts )
        {
            // Eight slots are the same number of hits the block above rejects when all are
            // excluded, so the reference sees no ground in that case too.
            VoxelHit hits[ 8 ];
            VoxelHitList list{ hits, 0u, 8u };
            // The segment runs straight down to y 0 from each start, including starts far above
            // the box, outside it sideways, below it and NaN.
            Segment down{ start, Vector3{ start.x, 0.0f, start.z, 0.0f } };
            // Solid and collision only, the two classes getGroundHeight stops on.
            const VoxelSegmentClasses classes{ true, true, false, false, false, false };
            // captureOutput keeps the invalid-start message that intersectSegment prints for the
            // NaN start out of the test log.
            captureOutput( [ & ] { VoxelWorld::intersectSegment( &f.chunks, &list, &down, classes ); } );
            for( const VoxelExclusionSet* pSet : { static_cast< const VoxelExclusionSet* >( nullptr ), &top } )
            {
                float expected = -1.0f;
                // The first hit not in the set wins; when all eight are excluded, expected stays
                // -1 and no ground is expected.
                for( uint64_t i = 0u; i < list.count && expected < 0.0f; ++i )
                {
                    if( pSet == nullptr ||
                        !std::binary_search( topEight.begin(), topEight.end(), hits[ i ].index ) )
                    {
                        // The reference height is the decoded layer plus one, the top face of the
                        // hit voxel.
                        expected = float( decodeVoxelMortonIndexInteger( hits[ i ].index ).y + 1u );
                    }
                }
                float answer = -1.0f;
                const bool found = VoxelWorld::getGroundHeight( &answer, start, pSet, &f.chunks );
                EXPECT_EQ( found, expected >= 0.0f ) << start.x << " " << start.y;
                EXPECT_EQ( answer, expected ) << start.x << " " << start.y;
            }
        }
    }

    TEST( VoxelWorldSegment, TiesStepXThenYThenZ )
    {
        ChunkFixture f;
        VoxelHit hits[ 16 ];
        VoxelHitList list{ hits, 0u, 16u };
        // The fourth component 7.0 of the start is carried into every hit position.
        Segment segment{ { 0.5f, 0.5f, 0.5f, 7.0f }, { 2.5f, 2.5f, 2.5f, 0.0f } };
        // From (0.5,0.5,0.5) to (2.5,2.5,2.5) all three axes cross a boundary at the same time, t
        // = 0.25 and 0.75, and the ties are stepped x first, then y, then z, giving seven voxels.
        EXPECT_TRUE( VoxelWorld::intersectSegment( &f.chunks, &list, &segment, EveryVoxel ) );
        const uint32_t path[][ 3 ] = { { 0, 0, 0 }, { 1, 0, 0 }, { 1, 1, 0 }, { 1, 1, 1 },
                                       { 2, 1, 1 }, { 2, 2, 1 }, { 2, 2, 2 } };
        // The time at which each voxel is entered; the position is start plus t times the length 2
        // along each axis, so t 0.25 gives x 1.0.
        const float entered[] = { 0.0f, 0.25f, 0.25f, 0.25f, 0.75f, 0.75f, 0.75f };
        ASSERT_EQ( list.count, 7u );
        for( uint32_t i = 0u; i < 7u; ++i )
        {
            EXPECT_EQ( hits[ i ].index, at( path[ i ][ 0 ], path[ i ][ 1 ], path[ i ][ 2 ] ) ) << i;
            // Each hit's previous index chains to the hit before it, and the first has none.
            EXPECT_EQ( hits[ i ].previousIndex, i == 0u ? InvalidVoxelIndex : hits[ i - 1u ].index ) << i;
            if( i + 1u < 7u )
            {
                // The last hit has no checked next voxel, since the path ends there.
                EXPECT_EQ( hits[ i ].nextIndex, at( path[ i + 1 ][ 0 ], path[ i + 1 ][ 1 ], path[ i + 1 ][ 2 ] ) ) << i;
            }
            EXPECT_FLOAT_EQ( hits[ i ].position.x, 0.5f + 2.0f * entered[ i ] ) << i;
            EXPECT_EQ( hits[ i ].position.unused, 7.0f );
            EXPECT_EQ( hits[ i ].word, 0xffffu );
        }
    }

    TEST( VoxelWorldSegment, ModesCapacitiesAndClipping )
    {
        ChunkFixture f( IslandSize{ 128u, 256u, 128u } );
        // Two solid voxels on the row y 3, z 3, at x 5 and x 8, with the segment running along
        // that row.
        f.set( 5u, 3u, 3u, 20u );
        f.set( 8u, 3u, 3u, 21u );
        const Segment along{ { 0.5f, 3.5f, 3.5f, 0.0f }, { 20.5f, 3.5f, 3.5f, 0.0f } };

        // Normal mode, capacity 1: the first matching voxel.
        VoxelHit hits[ 4 ];
        VoxelHitList one{ hits, 0u, 1u };
        // Each call takes a copy because intersectSegment may rewrite the segment's start, as the
        // clipping case below shows.
        Segment segment = along;
        EXPECT_TRUE( VoxelWorld::intersectSegment( &f.chunks, &one, &segment, SolidSegment ) );
        ASSERT_EQ( one.count, 1u );
        EXPECT_EQ( hits[ 0 ].index, at( 5u, 3u, 3u ) );
        EXPECT_EQ( hits[ 0 ].blockType, 20u );
        EXPECT_EQ( hits[ 0 ].previousIndex, at( 4u, 3u, 3u ) );
        // The hit position is the face entered: the walk arrives at x 5 from x 4, so x is 5.0.
        EXPECT_FLOAT_EQ( hits[ 0 ].position.x, 5.0f );

        // Every voxel, capacity 3: the first three of the path, empty ones included.
        VoxelHitList three{ hits, 0u, 3u };
        segment = along;
        // With capacity 3 only the first three path voxels, x 0 to 2, are listed, all empty.
        EXPECT_TRUE( VoxelWorld::intersectSegment( &f.chunks, &three, &segment, EveryVoxel ) );
        ASSERT_EQ( three.count, 3u );
        EXPECT_EQ( hits[ 2 ].index, at( 2u, 3u, 3u ) );
        EXPECT_EQ( hits[ 2 ].blockType, 0u );

        // Stop at the first hit: every visited voxel is listed, the list keeps the latest, nextIndex looks one
        // step on.
        const VoxelSegmentClasses stop{ true, false, false, false, false, true };
        // With capacity 2 the list keeps the two latest voxels before the stop, x 4 and the hit at
        // x 5, and nextIndex still names x 6.
        VoxelHitList recent{ hits, 0u, 2u };
        segment = along;
        EXPECT_TRUE( VoxelWorld::intersectSegment( &f.chunks, &recent, &segment, stop ) );
        ASSERT_EQ( recent.count, 2u );
        EXPECT_EQ( hits[ 0 ].index, at( 4u, 3u, 3u ) );
        EXPECT_EQ( hits[ 1 ].index, at( 5u, 3u, 3u ) );
        EXPECT_EQ( hits[ 1 ].nextIndex, at( 6u, 3u, 3u ) );
        VoxelHitList none{ hits, 0u, 4u };
        segment = Segment{ { 0.5f, 9.5f, 3.5f, 0.0f }, { 20.5f, 9.5f, 3.5f, 0.0f } };
        // The row at y 9 has no solid voxel, so stop mode returns false.
        EXPECT_FALSE( VoxelWorld::intersectSegment( &f.chunks, &none, &segment, stop ) );

        // Equal ends: nothing.
        VoxelHitList empty{ hits, 0u, 4u };
        segment = Segment{ { 5.5f, 3.5f, 3.5f, 0.0f }, { 5.5f, 3.5f, 3.5f, 0.0f } };
        // A zero-length segment crosses no voxel, not even the one it sits in.
        EXPECT_FALSE( VoxelWorld::intersectSegment( &f.chunks, &empty, &segment, EveryVoxel ) );
        EXPECT_EQ( empty.count, 0u );

        // From above the voxel space into the island: the start is clipped to the box and rewritten.
        segment = Segment{ { 5.5f, 1100.0f, 3.5f, 0.0f }, { 5.5f, 2.5f, 3.5f, 0.0f } };
        VoxelHitList down{ hits, 0u, 1u };
        EXPECT_TRUE( VoxelWorld::intersectSegment( &f.chunks, &down, &segment, SolidSegment ) );
        // The start is moved to just inside the top of the 256-high box, within 0.001 of 256.
        EXPECT_NEAR( segment.start.y, 255.999f, 0.001f );
        EXPECT_EQ( hits[ 0 ].index, at( 5u, 3u, 3u ) );
        // Ending before it reaches the box: false, the start rewritten all the same.
        segment = Segment{ { 5.5f, 1100.0f, 3.5f, 0.0f }, { 5.5f, 600.0f, 3.5f, 0.0f } };
        VoxelHitList miss{ hits, 0u, 4u };
        // The segment ends at y 600, still above the box, so no voxel is read.
        EXPECT_FALSE( VoxelWorld::intersectSegment( &f.chunks, &miss, &segment, EveryVoxel ) );
        EXPECT_EQ( miss.count, 0u );
        // Beside the island entirely.
        segment = Segment{ { 500.5f, 1100.0f, 3.5f, 0.0f }, { 500.5f, 2.5f, 3.5f, 0.0f } };
        // At x 500 the path never meets the 128-wide island.
        EXPECT_FALSE( VoxelWorld::intersectSegment( &f.chunks, &miss, &segment, EveryVoxel ) );
        // Not a number anywhere: false, never a read.
        segment = Segment{ { std::nanf( "" ), 3.5f, 3.5f, 0.0f }, { 5.5f, 3.5f, 3.5f, 0.0f } };
        const std::string output = captureOutput(
            [ & ] { EXPECT_FALSE( VoxelWorld::intersectSegment( &f.chunks, &miss, &segment, EveryVoxel ) ); } );
        // A NaN start returns false and prints this message.
        EXPECT_NE( output.find( "Not a valid start position for intersection test.\n" ), std::string::npos ) << output;
        segment = Segment{ { 5.5f, 3.5f, 3.5f, 0.0f }, { std::nanf( "" ), 3.5f, 3.5f, 0.0f } };
        // With a NaN end only the capacity of 4 is checked; the result itself is not asserted.
        VoxelWorld::intersectSegment( &f.chunks, &miss, &segment, EveryVoxel );
        EXPECT_LE( miss.count, 4u );
    }

    TEST( VoxelWorldBox, ClampsRoundsAndCountsPastTheList )
    {
        ChunkFixture f;
        f.set( 5u, 0u, 0u, 30u );
        f.set( 6u, 0u, 0u, 30u );
        // 253 counts under the collision mask, as the table below shows: solid 2, collision 1,
        // both 3.
        f.set( 5u, 0u, 1u, 253u );
        uint32_t indices[ 4 ];
        VoxelIndexList list{ indices, 0u, 4u };
        // The min is floored and the max rounded up and treated as exclusive: x 5.2 to 5.2 becomes
        // 5 to 6, and y and z 0 to 1 cover only layer 0, so (5,0,1) is left out and one voxel is
        // found.
        AxisAlignedBox box{ { 5.2f, 0.0f, 0.0f, 0.0f }, { 5.2f, 1.0f, 1.0f, 0.0f } };
        EXPECT_EQ( VoxelWorld::queryBox( &f.chunks, &list, &box, ColliderMask_VoxelSolid ), 1u );
        EXPECT_EQ( box.min.x, 5.0f );
        EXPECT_EQ( box.max.x, 6.0f );
        ASSERT_EQ( list.count, 1u );
        EXPECT_EQ( indices[ 0 ], at( 5u, 0u, 0u ) );

        struct Case
        {
            uint32_t mask;
            uint64_t count;
        };
        // The camera-blocking mask finds the same two voxels as the solid one, and the last mask
        // matches none of the three.
        const Case cases[] = { { ColliderMask_VoxelSolid, 2u },
                               { ColliderMask_VoxelCollision, 1u },
                               { ColliderMask_VoxelPickable, 0u },
                               { ColliderMask_CameraBlocking, 2u },
                               { ColliderMask_VoxelSolid | ColliderMask_VoxelCollision, 3u },
                               { 0x70u, 0u } };
        for( const Case& c : cases )
        {
            VoxelIndexList all{ indices, 0u, 4u };
            // Negative minimums are clamped to 0 and rewritten into the box.
            AxisAlignedBox around{ { -3.0f, -3.0f, -3.0f, 0.0f }, { 10.0f, 2.0f, 2.0f, 0.0f } };
            EXPECT_EQ( VoxelWorld::queryBox( &f.chunks, &all, &around, c.mask ), c.count ) << c.mask;
            EXPECT_EQ( all.count, c.count );
            EXPECT_EQ( around.min.x, 0.0f );
        }
        // Counted past the capacity; the list holds what fits.
        VoxelIndexList small{ indices, 0u, 1u };
        AxisAlignedBox around{ { 0.0f, 0.0f, 0.0f, 0.0f }, { 10.0f, 2.0f, 2.0f, 0.0f } };
        // The return value counts every match, here 3, while the list stops at its capacity of 1.
        EXPECT_EQ( VoxelWorld::queryBox( &f.chunks, &small, &around, 0xffu ), 3u );
        EXPECT_EQ( small.count, 1u );

        // The layer 1023 is never visited: the maximum is clamped to 1023 and exclusive.
        ChunkFixture high( IslandSize{ 1024u, 1024u, 32u } );
        high.set( 1023u, 5u, 5u, 30u );
        high.set( 1022u, 5u, 5u, 30u );
        VoxelIndexList edge{ indices, 0u, 4u };
        // The max 5000 is clamped to 1023 and is exclusive, so only layer 1022 is found, not 1023.
        AxisAlignedBox wide{ { 1000.0f, 0.0f, 0.0f, 0.0f }, { 5000.0f, 10.0f, 10.0f, 0.0f } };
        EXPECT_EQ( VoxelWorld::queryBox( &high.chunks, &edge, &wide, ColliderMask_VoxelSolid ), 1u );
        EXPECT_EQ( wide.max.x, 1023.0f );
        // A NaN minimum gives no voxels.
        AxisAlignedBox odd{ { std::nanf( "" ), 0.0f, 0.0f, 0.0f }, { 0.5f, 0.5f, 0.5f, 0.0f } };
        EXPECT_EQ( VoxelWorld::queryBox( &high.chunks, &edge, &odd, ColliderMask_VoxelSolid ), 0u );

        // A box far larger than the island is cut to the island, not to the whole voxel space.
        VoxelIndexList huge{ indices, 0u, 4u };
        // The box is cut to the island's boxMax, which for the default 128-wide island lies below
        // 1023, and is rewritten with it.
        AxisAlignedBox everything{ { -4.25e37f, -4.25e37f, -4.25e37f, 0.0f }, { 4.25e37f, 4.25e37f, 4.25e37f, 0.0f } };
        EXPECT_EQ( VoxelWorld::queryBox( &f.chunks, &huge, &everything,
                                         ColliderMask_VoxelSolid | ColliderMask_VoxelCollision ),
                   3u );
        EXPECT_EQ( everything.max.x, f.chunks.boxMax.x );
        EXPECT_EQ( everything.max.y, f.chunks.boxMax.y );
        EXPECT_EQ( everything.max.z, f.chunks.boxMax.z );
        EXPECT_LT( f.chunks.boxMax.x, 1023.0f );
    }

    TEST( VoxelWorldSphere, KeepsTheVoxelsInsideTheSpheroid )
    {
        ChunkFixture f;
        // A solid 20-cube around the centre (10,10,10), so only the shape decides which voxels are
        // kept.
        for( uint32_t x = 0u; x < 20u; ++x )
        {
            for( uint32_t y = 0u; y < 20u; ++y )
            {
                for( uint32_t z = 0u; z < 20u; ++z )
                {
                    f.set( x, y, z, 1u );
                }
            }
        }
        Matrix43 transform{};
        transform.rows[ 0 ] = { 1.0f, 0.0f, 0.0f, 0.0f };
        transform.rows[ 1 ] = { 0.0f, 1.0f, 0.0f, 0.0f };
        transform.rows[ 2 ] = { 0.0f, 0.0f, 1.0f, 0.0f };
        // Identity rotation with the translation in the fourth row puts the centre at (10,10,10).
        transform.rows[ 3 ] = { 10.0f, 10.0f, 10.0f, 0.0f };
        std::vector< uint32_t > indices( 4096u );
        VoxelIndexList list{ indices.data(), 0u, indices.size() };
        VoxelWorld::querySphere( &f.chunks, &list, transform, 3.0f, 2.0f, ColliderMask_VoxelSolid );
        // Brute force over the box: the low corner's distances to the foci on the y axis add up to at most 6.
        const float c = std::sqrt( 5.0f );
        uint64_t expected = 0u;
        // Layers 7 to 12 cover the centre ±3, the whole extent of the spheroid.
        for( int x = 7; x < 13; ++x )
        {
            for( int y = 7; y < 13; ++y )
            {
                for( int z = 7; z < 13; ++z )
                {
                    const float dx = float( x ) - 10.0f;
                    const float dz = float( z ) - 10.0f;
                    const float a = std::sqrt( dx * dx + ( float( y ) - 10.0f - c ) * ( float( y ) - 10.0f - c ) + dz * dz );
                    const float b = std::sqrt( dx * dx + ( float( y ) - 10.0f + c ) * ( float( y ) - 10.0f + c ) + dz * dz );
                    expected += a + b <= 6.0f ? 1u : 0u;
                }
            }
        }
        EXPECT_EQ( list.count, expected );
        // A nonzero count keeps the comparison from passing on two empty results.
        EXPECT_GT( expected, 0u );
    }

    TEST( VoxelNeighbours, FacesAndTheEdgesOfTheVoxelSpace )
    {
        struct Case
        {
            VoxelIndex from;
            uint32_t face;
            bool found;
            VoxelIndex to;
        };
        // Here face 2 is +y and 3 is -y, the reverse of the column directions; faces 0, 1, 4 and 5
        // are -x, +x, -z and +z.
        const Case cases[] = {
            { at( 4u, 10u, 4u ), 2u, true, at( 4u, 11u, 4u ) },  // up
            { at( 4u, 10u, 4u ), 3u, true, at( 4u, 9u, 4u ) },   // down
            { at( 4u, 10u, 4u ), 0u, true, at( 3u, 10u, 4u ) },
            { at( 4u, 10u, 4u ), 1u, true, at( 5u, 10u, 4u ) },
            { at( 4u, 10u, 4u ), 4u, true, at( 4u, 10u, 3u ) },
            { at( 4u, 10u, 4u ), 5u, true, at( 4u, 10u, 5u ) },
            { at( 4u, 0u, 4u ), 3u, false, 0u },
            { at( 0u, 0u, 4u ), 0u, false, 0u },
            { at( 4u, 10u, 4u ), 6u, false, 0u },
            { InvalidVoxelIndex, 2u, false, 0u },
        };
        for( const Case& c : cases )
        {
            VoxelIndex neighbour = 0u;
            // The neighbour is compared only when one is found; at the edge of the space, for face
            // 6 and for an invalid index the call returns false.
            EXPECT_EQ( getNeighbourVoxelPosition( &neighbour, c.from, c.face ), c.found ) << c.face;
            if( c.found )
            {
                EXPECT_EQ( neighbour, c.to ) << c.face;
            }
        }
    }
}  // namespace quor::test

namespace quor::test
{
    TEST( VoxelWorldHelpers, FirstEmptyVoxelAlongADirection )
    {
        ChunkFixture f( IslandSize{ 128u, 256u, 128u } );
        // Solid voxels at layers 10 to 13 of column x 3, z 3; 9 and 14 are empty.
        for( uint32_t y = 10u; y < 14u; ++y )
        {
            f.set( 3u, y, 3u, 5u );
        }
        VoxelIndex empty = 0u;
        // Direction 3 goes up as in queryColumn: from 10, the first empty voxel is 14.
        EXPECT_TRUE( findEmptyVoxelAlong( &empty, &f.chunks, at( 3u, 10u, 3u ), 3u, 10u ) );
        EXPECT_EQ( empty, at( 3u, 14u, 3u ) );
        EXPECT_FALSE( findEmptyVoxelAlong( &empty, &f.chunks, at( 3u, 10u, 3u ), 3u, 4u ) );  // four solid ones only
        // Direction 2 goes down: from 13, the first empty voxel is 9.
        EXPECT_TRUE( findEmptyVoxelAlong( &empty, &f.chunks, at( 3u, 13u, 3u ), 2u, 10u ) );
        EXPECT_EQ( empty, at( 3u, 9u, 3u ) );
        EXPECT_FALSE( findEmptyVoxelAlong( &empty, &f.chunks, InvalidVoxelIndex, 2u, 10u ) );
    }

    TEST( VoxelWorldHelpers, GroundProbeFromTheTopSkipsExcludedTypes )
    {
        ChunkFixture f( IslandSize{ 128u, 256u, 128u } );
        f.set( 6u, 30u, 6u, 17u );
        // A normal block at 30 and a 245 block at 80 in column 6, 6.
        f.set( 6u, 80u, 6u, 245u );
        const uint8_t excluded[] = { 200u, 245u };
        float height = 0.0f;
        EXPECT_TRUE( probeGroundHeight( &height, &f.chunks, 6.5f, 6.5f, nullptr, 0u ) );
        // Without excluded types the top voxel at 80 is the ground, giving 81.
        EXPECT_EQ( height, 81.0f );
        // Here 245 is skipped by type, not by index as in getGroundHeight, so the probe goes on
        // down to 30 and gives 31.
        EXPECT_TRUE( probeGroundHeight( &height, &f.chunks, 6.5f, 6.5f, excluded, 2u ) );
        EXPECT_EQ( height, 31.0f );
        // Column x 60 has no voxels, so there is no ground.
        EXPECT_FALSE( probeGroundHeight( &height, &f.chunks, 60.5f, 6.5f, excluded, 2u ) );
    }
}  // namespace quor::test
