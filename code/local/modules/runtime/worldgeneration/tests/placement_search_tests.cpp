/*
 * Tests the search that picks positions inside a TerrainFixture whose ground surface lies at y 60
 * and whose box spans x 16 to 112, centred at 64. getAcceptanceScore gives each scheme's
 * acceptance score, and scoreSurfaceCell and scoreVolumeCell rate single cells. findVolumePosition
 * and findSurfacePosition search the box with the fixture's random generator; each writes a
 * position and returns a score, 0 when nothing is found. getCentreAttemptOffset supplies the
 * offset that the centre schemes follow on later attempts, while the other schemes ignore it.
 */
#include "worldgeneration/sources/global/placement_search.h"

#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"

#include <gtest/gtest.h>

namespace quor
{
    // Volume schemes share 0.6, cave walls alone take 0.85, and the surface schemes take 0.33.
    TEST( PlacementSearch, AcceptanceScoresBySchemeKind )
    {
        const struct
        {
            DistributionScheme scheme;
            float acceptance;
        } cases[] = {
            { DistributionScheme_Random, 0.6f },          { DistributionScheme_RandomDontIgnoreEndOfWorld, 0.6f },
            { DistributionScheme_IslandCenter, 0.6f },    { DistributionScheme_Caves, 0.6f },
            { DistributionScheme_CavesSubterrain, 0.6f }, { DistributionScheme_CaveWalls, 0.85f },
            { DistributionScheme_RandomOnSurface, 0.33f }, { DistributionScheme_Vegetation, 0.33f },
            { DistributionScheme_UnderWater, 0.33f },     { DistributionScheme_IslandCenterOnSurface, 0.33f },
        };
        for( const auto& c : cases )
        {
            // Streaming the scheme names the failing row.
            EXPECT_FLOAT_EQ( getAcceptanceScore( c.scheme ), c.acceptance ) << c.scheme;
        }
    }

    TEST( PlacementSearch, SurfaceScoresSplitVegetationAndBattleFieldAndZeroTheVolumeSchemes )
    {
        test::TerrainFixture fixture;
        fixture.parameters.generateMountains = false;
        // Steps of 13.7 and 11.3 sample 6 x 8 = 48 points with non-integer coordinates between 20
        // and 100 on each axis.
        for( float x = 20.0f; x < 100.0f; x += 13.7f )
        {
            for( float z = 20.0f; z < 100.0f; z += 11.3f )
            {
                const float vegetation = scoreSurfaceCell( fixture.context, DistributionScheme_Vegetation, x, z, 0.05f );
                const float battle = scoreSurfaceCell( fixture.context, DistributionScheme_BattleField, x, z, 0.05f );
                // At every sampled point the vegetation and battlefield scores split 1 between
                // them within 1e-5.
                EXPECT_NEAR( vegetation + battle, 1.0f, 1e-5f );
                // Mountains and Caves score 0 on the surface, and RandomOnSurface accepts every
                // point with 1.
                EXPECT_EQ( scoreSurfaceCell( fixture.context, DistributionScheme_Mountains, x, z, 0.05f ), 0.0f );
                EXPECT_EQ( scoreSurfaceCell( fixture.context, DistributionScheme_Caves, x, z, 0.05f ), 0.0f );
                EXPECT_EQ( scoreSurfaceCell( fixture.context, DistributionScheme_RandomOnSurface, x, z, 0.05f ), 1.0f );
            }
        }
    }

    TEST( PlacementSearch, SealedCavesScoreNothingNearTheSurface )
    {
        test::TerrainFixture fixture;
        fixture.parameters.sealFalltrapCaves = true;
        const Vector3 high{ 50.0f, 57.0f, 50.0f, 0.0f };  // 57 + 4 lies above the surface at 60
        // With sealing on, a cave cell this close to the surface scores 0.
        EXPECT_EQ( scoreVolumeCell( fixture.context, DistributionScheme_Caves, high, 0.1f, false ), 0.0f );
        fixture.parameters.sealFalltrapCaves = false;
        const Vector3 above{ 50.0f, 61.0f, 50.0f, 0.0f };
        // Cave walls above the ground score 0 even with sealing off.
        EXPECT_EQ( scoreVolumeCell( fixture.context, DistributionScheme_CaveWalls, above, 0.1f, false ), 0.0f );
        // The plain Random scheme has no depth rule and still scores 1 at the high point.
        EXPECT_EQ( scoreVolumeCell( fixture.context, DistributionScheme_Random, high, 0.1f, false ), 1.0f );
    }

    TEST( PlacementSearch, VolumeSearchStaysInTheMantleRange )
    {
        test::TerrainFixture fixture;
        for( uint32_t i = 0u; i < 20u; ++i )
        {
            Vector3 position{};
            // Both mantle bounds are EarthMantle_Upper, so each of the 20 draws must land in that
            // band.
            const float score = findVolumePosition(
                &position, fixture.context, &fixture.random,
                VolumeSearch{ DistributionScheme_Random, EarthMantle_Upper, EarthMantle_Upper, 0.0f, 0.0f, false } );
            // The upper mantle: 40 (20 below the base at 60) to 55 (5 below it).
            EXPECT_GE( position.y, 40.0f );
            EXPECT_LE( position.y, 55.0f );
            // y is always a whole number, and x stays strictly inside the box.
            EXPECT_EQ( position.y, std::floor( position.y ) );
            EXPECT_GT( position.x, 16.0f );
            EXPECT_LT( position.x, 112.0f );
            EXPECT_GE( score, 0.0f );
            EXPECT_LE( score, 1.0f );
        }
        Vector3 centre{};
        // IslandCenter takes the centre instead of drawing a position. With mantles 0 to 2 it
        // answers x 64 and y floor((128 + 20) / 2) = 74, with score 1.
        EXPECT_EQ( findVolumePosition( &centre, fixture.context, &fixture.random,
                                       VolumeSearch{ DistributionScheme_IslandCenter, 0u, 2u, 0.0f, 0.0f, false } ),
                   1.0f );
        EXPECT_EQ( centre.y, std::floor( ( 128.0f + 20.0f ) / 2.0f ) );
        EXPECT_EQ( centre.x, 64.0f );
        // The search needs room: an inset beyond the half extent answers nothing.
        EXPECT_EQ( findVolumePosition( &centre, fixture.context, &fixture.random,
                                       VolumeSearch{ DistributionScheme_Random, 0u, 2u, 48.0f, 0.0f, false } ),
                   0.0f );
    }

    TEST( PlacementSearch, SurfaceSearchLandsOnTheGroundAndTheCentreSchemesIgnoreTheInset )
    {
        test::TerrainFixture fixture;
        // A copy of the generator taken before the search lets the draws the search takes be
        // counted afterwards.
        MersenneTwister before = fixture.random;
        Vector3 position{};
        const float score = findSurfacePosition( &position, fixture.context, &fixture.random,
                                                 SurfaceSearch{ DistributionScheme_RandomOnSurface, 0.0f, false, true } );
        // The first search succeeds with score 1 and stands on the ground at y 60.
        EXPECT_EQ( score, 1.0f );
        EXPECT_EQ( position.y, 60.0f );
        EXPECT_GE( position.x, 16.0f );
        EXPECT_LT( position.x, 112.0f );
        // Seven levels of four quadrants: one draw each.
        for( uint32_t i = 0u; i < 7u; ++i )
        {
            before.nextUint32();
        }
        // The search's generator and the copy advanced by seven draws now agree, so the search
        // took exactly seven draws.
        EXPECT_EQ( before.nextUint32(), fixture.random.nextUint32() );

        // An inset of 48 leaves Vegetation no room, so it scores 0. IslandCenterOnSurface ignores
        // the inset and still stands on the centre column at (64, 60).
        EXPECT_EQ( findSurfacePosition( &position, fixture.context, &fixture.random,
                                        SurfaceSearch{ DistributionScheme_Vegetation, 48.0f, false, true } ),
                   0.0f );
        EXPECT_EQ( findSurfacePosition( &position, fixture.context, &fixture.random,
                                        SurfaceSearch{ DistributionScheme_IslandCenterOnSurface, 48.0f, false, true } ),
                   1.0f );
        EXPECT_EQ( position.x, 64.0f );
        EXPECT_EQ( position.y, 60.0f );
        // IslandCenterOnBaseLayer also lands at y 60 in this fixture.
        EXPECT_EQ( findSurfacePosition( &position, fixture.context, &fixture.random,
                                        SurfaceSearch{ DistributionScheme_IslandCenterOnBaseLayer, 0.0f, false, true } ),
                   1.0f );
        EXPECT_EQ( position.y, 60.0f );  // T + boxMin.y
    }

    // Later attempts of the centre schemes walk rings of eight directions 4 voxels apart round the centre, kept
    // inside the box; the other schemes ignore the offset.
    TEST( PlacementSearch, TheCentreSchemesTryTheColumnsRoundTheCentreOnLaterAttempts )
    {
        // Attempt n > 0 lies on ring (n - 1) / 8 + 1, in direction (n - 1) % 8. The directions
        // shown are +x, +z, -x, -z, then +x+z as the fifth and +x-z as the eighth. Attempt 16 is
        // ring 2, direction 7, at (64 + 8, 64 - 8) = (72, 56). Attempt 153 is ring 20 in +x, at 64
        // + 80 = 144, clamped to 111.
        const struct
        {
            uint32_t attempt;
            float x;
            float z;
        } attempts[] = {
            { 0u, 64.0f, 64.0f },  { 1u, 68.0f, 64.0f },  { 2u, 64.0f, 68.0f }, { 3u, 60.0f, 64.0f },
            { 4u, 64.0f, 60.0f },  { 5u, 68.0f, 68.0f },  { 8u, 68.0f, 60.0f }, { 9u, 72.0f, 64.0f },
            { 16u, 72.0f, 56.0f }, { 153u, 111.0f, 64.0f },  // ring 20: 80 voxels out, held at the box's last column
        };
        for( const auto& entry : attempts )
        {
            SCOPED_TRACE( entry.attempt );
            // A fresh fixture for each attempt keeps every search independent of the generator
            // state left by the one before.
            test::TerrainFixture fixture;
            // The same offset drives the volume search and both surface centre schemes, and all
            // three must agree on x and z.
            const Vector3 offset = getCentreAttemptOffset( entry.attempt );
            Vector3 position{};
            ASSERT_EQ( findVolumePosition( &position, fixture.context, &fixture.random,
                                           VolumeSearch{ DistributionScheme_IslandCenter, 0u, 2u, 0.0f, 0.0f, false },
                                           offset ),
                       1.0f );
            EXPECT_EQ( position.x, entry.x );
            EXPECT_EQ( position.z, entry.z );
            EXPECT_EQ( position.y, std::floor( ( 128.0f + 20.0f ) / 2.0f ) );
            // Both surface centre schemes land on the ground at y 60 in the offset column.
            for( const DistributionScheme scheme :
                 { DistributionScheme_IslandCenterOnSurface, DistributionScheme_IslandCenterOnBaseLayer } )
            {
                ASSERT_EQ( findSurfacePosition( &position, fixture.context, &fixture.random,
                                                SurfaceSearch{ scheme, 0.0f, false, true }, offset ),
                           1.0f );
                EXPECT_EQ( position.x, entry.x );
                EXPECT_EQ( position.z, entry.z );
                EXPECT_EQ( position.y, 60.0f );
            }
        }
        // A searching scheme draws its own column whatever the offset.
        test::TerrainFixture plain;
        // The two fixtures are built alike, so equal columns show that RandomOnSurface ignored the
        // offset.
        test::TerrainFixture offset;
        Vector3 a{};
        Vector3 b{};
        findSurfacePosition( &a, plain.context, &plain.random,
                             SurfaceSearch{ DistributionScheme_RandomOnSurface, 0.0f, false, true } );
        findSurfacePosition( &b, offset.context, &offset.random,
                             SurfaceSearch{ DistributionScheme_RandomOnSurface, 0.0f, false, true },
                             getCentreAttemptOffset( 3u ) );
        EXPECT_EQ( a.x, b.x );
        EXPECT_EQ( a.z, b.z );
    }

    TEST( PlacementSearch, UnderWaterNeedsFourCellsOfFluidAndDryPropsAvoidIt )
    {
        test::TerrainFixture fixture( 7u, true );
        // Fills three fluid cells, y 60 to 62, at level 127 in every column of the box.
        for( uint32_t x = 16u; x < 112u; ++x )
        {
            for( uint32_t z = 16u; z < 112u; ++z )
            {
                for( uint32_t y = 60u; y < 63u; ++y )
                {
                    fixture.setFluid( x, y, z, 127u );
                }
            }
        }
        Vector3 position{};
        // The last SurfaceSearch flag is false, so ground cells under water are refused.
        EXPECT_EQ( findSurfacePosition( &position, fixture.context, &fixture.random,
                                        SurfaceSearch{ DistributionScheme_UnderWater, 0.0f, false, false } ),
                   0.0f );  // three cells are not enough
        EXPECT_EQ( findSurfacePosition( &position, fixture.context, &fixture.random,
                                        SurfaceSearch{ DistributionScheme_RandomOnSurface, 0.0f, false, false } ),
                   0.0f );  // standing in water
        // A fourth, shallower cell at y 63 gives UnderWater the depth it needs.
        for( uint32_t x = 16u; x < 112u; ++x )
        {
            for( uint32_t z = 16u; z < 112u; ++z )
            {
                fixture.setFluid( x, 63u, z, 13u );  // 13 / 127 >= 0.1
            }
        }
        EXPECT_EQ( findSurfacePosition( &position, fixture.context, &fixture.random,
                                        SurfaceSearch{ DistributionScheme_UnderWater, 0.0f, false, false } ),
                   1.0f );
        // The same flag set to true lets RandomOnSurface place on the flooded ground.
        EXPECT_EQ( findSurfacePosition( &position, fixture.context, &fixture.random,
                                        SurfaceSearch{ DistributionScheme_RandomOnSurface, 0.0f, false, true } ),
                   1.0f );  // allowed under water
    }
}  // namespace quor
