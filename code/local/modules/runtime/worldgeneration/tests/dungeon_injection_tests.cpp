/*
 * Tests the pass that adds more dungeon instances to an island that is already generated. It
 * covers how many instances are drawn, when the call fails, how a candidate position is scored,
 * how the best trial is rebuilt, how separate islands keep separate layouts, and how starts are
 * filtered by surface height. The Injection helper wires one DungeonInjectionContext to a terrain
 * fixture, a fake island, a 128-voxel header and a generator seeded with 77, so every test starts
 * from the same state. score() puts one fixed chamber in the layout and returns the quality that
 * computeInjectionQuality gives a trial. The search tests feed findInjectionSpawnPosition a grid
 * of Morton-encoded starts on the fixture surface.
 */
#include "worldgeneration/sources/global/dungeon_injection.h"

#include "worldgeneration_testsupport/sources/global/dungeon_fixture.h"
#include "worldgeneration_testsupport/sources/global/injection_test_support.h"
#include "prop_test_support.h"
#include "worldgeneration_testsupport/sources/global/terrain_fixture.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/island_header.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        struct Injection
        {
            test::TerrainFixture terrain{ 42u, true };
            test::DungeonFixture dungeon;
            test::FakeInjectionIsland island;
            IslandHeaderData header{};
            // The context and layout are owned per Injection, so the two-island test builds into
            // layouts and generators that share nothing.
            std::unique_ptr< DungeonInjectionContext > pContext = std::make_unique< DungeonInjectionContext >();
            std::unique_ptr< DungeonLayout > pLayout = std::make_unique< DungeonLayout >();
            // Built in the constructor from the context's generator after it is seeded, so both
            // the noise and the generator state that tests copy follow from seed 77.
            Noise noise{};

            Injection()
            {
                header.islandSize = IslandSize{ 128u, 128u, 128u };
                DungeonInjectionContext& context = *pContext;
                // The context is reset to a value-initialised one first, so every field not set
                // below is zero or null.
                context = DungeonInjectionContext{};
                context.pIsland = &island;
                context.pHeader = &header;
                context.pHeightMap = terrain.pSurface;
                context.pCreationParameterConfig = &test::getPropCreationParameterConfig();
                context.pFluid = terrain.pFluid;
                context.pChunks = &terrain.chunks.chunks;
                context.pAllocator = &terrain.chunks.allocator;
                context.random.initDefault();
                context.random.seed( 77u );
                context.islandLevel = 2.0f;
                Noise::create( &noise, &context.random );
                pLayout->count = 0u;
            }

            // Copies the fixture's dungeon definition and overrides only the instance count range
            // and the injection area, so the requests differ in nothing else.
            LatecomerDungeonDefinition makeRequest( uint32_t minCount, uint32_t maxCount, IslandArea area )
            {
                LatecomerDungeonDefinition request{};
                request.identifier = 0x1234u;
                request.injectionArea = area;
                request.dungeonDefinition = dungeon.definition;
                request.dungeonDefinition.minInstanceCount = minCount;
                request.dungeonDefinition.maxInstanceCount = maxCount;
                return request;
            }

            // One chamber of 6 x 6 x 6 sunk into the terrain at the centre of the fixture.
            float score( const std::vector< Vector3 >& injected = {} )
            {
                // The count is forced back to one on each call, so repeated score() calls on one
                // Injection score the same single chamber instead of a growing layout.
                pLayout->count = 1u;
                pLayout->chambers[ 0 ] =
                    test::makePlacedChamber( Vector3{ 64.0f, 50.0f, 64.0f, 0.0f }, Vector3{ 6.0f, 6.0f, 6.0f, 0.0f } );
                const EntityId* pProtected = island.protectedEntities.data();
                // The protected list is read from the fake island at call time, so editing
                // island.protectedEntities between calls changes the next score; injected holds
                // the positions of earlier instances, and the box spans the whole 128-voxel
                // island.
                const InjectionScoring scoring{
                    &noise,
                    nullptr,
                    0u,
                    pProtected,
                    uint32_t( island.protectedEntities.size() ),
                    injected.data(),
                    uint32_t( injected.size() ),
                    AxisAlignedBox{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 128.0f, 128.0f, 128.0f, 0.0f } } };
                InjectionTrial trial{};
                trial.area = IslandArea_BattleField;
                // The start at y 53 is the top of a 6-high chamber centred at y 50.
                computeInjectionQuality( &trial, pContext.get(), scoring, *pLayout,
                                         Vector3{ 64.0f, 53.0f, 64.0f, 0.0f } );
                return trial.quality;
            }
        };
    }  // namespace

    TEST( DungeonInjection, AnInstanceCountOfZeroInjectsNothingAndSucceeds )
    {
        Injection injection;
        // The copy is advanced by one count draw from the range 0..0. If the context's generator
        // matches it afterwards, the call drew exactly that one number and did no position search.
        MersenneTwister expected = injection.pContext->random;
        expected.nextIntInRange( 0u, 0u );
        EXPECT_TRUE( injectDungeon( injection.pContext.get(), injection.makeRequest( 0u, 0u, IslandArea_Forest ) ) );
        EXPECT_TRUE( injection.island.created.empty() );
        EXPECT_EQ( injection.pContext->random.nextUint32(), expected.nextUint32() );  // only the count was drawn
    }

    TEST( DungeonInjection, WithoutAnyPositionOrWithAnAreaBeyondTheListTheCallFails )
    {
        // The fake island offers no positions for Forest or RandomOnSurface, and IslandArea_Count
        // lies past the last area. Each call must return false and create nothing.
        for( IslandArea area : { IslandArea_Forest, IslandArea_RandomOnSurface, IslandArea_Count } )
        {
            Injection injection;
            EXPECT_FALSE( injectDungeon( injection.pContext.get(), injection.makeRequest( 1u, 1u, area ) ) ) << area;
            EXPECT_TRUE( injection.island.created.empty() );
        }
    }

    TEST( DungeonInjection, QualityRewardsUntouchedGroundAndPunishesForeignBlocksAndProtectedEntities )
    {
        Injection natural;
        // Untouched natural ground must score above one half and at most 1.
        const float clean = natural.score();
        EXPECT_GT( clean, 0.5f );
        EXPECT_LE( clean, 1.0f );

        Injection foreign;
        foreign.terrain.chunks.set( 64u, 50u, 64u, 7u );  // a block the island's theme does not list
        const float spoiled = foreign.score();
        EXPECT_LT( spoiled, 0.5f );
        EXPECT_GT( spoiled, 0.0f );

        Injection guarded;
        guarded.terrain.chunks.set( 64u, 51u, 64u, 251u );
        // The entity that owns this voxel is looked up by the voxel's Morton index. Its template
        // is not a theme prop, so the voxel counts as foreign.
        guarded.island.owners[ encodeVoxelMortonIndexInteger( 64u, 51u, 64u ) ] = 9u;
        guarded.island.templates[ 9u ] = 0xfeedu;
        EXPECT_LT( guarded.score(), 0.5f );  // an entity of no theme prop is foreign
        guarded.island.protectedEntities = { 9u };
        // Once the entity is protected the score must be exactly zero, not just low.
        EXPECT_EQ( guarded.score(), 0.0f );  // a protected one rules the position out
    }

    TEST( DungeonInjection, SeparationFromEarlierInstancesScalesTheSecondTerm )
    {
        Injection injection;
        const float alone = injection.score();
        const Vector3 start{ 64.0f, 53.0f, 64.0f, 0.0f };
        const struct
        {
            float distance;
            float separation;
        } cases[] = { { 16.0f, 0.25f }, { 32.0f, 1.0f }, { 48.0f, 1.0f }, { 0.0f, 0.0f } };
        for( const auto& c : cases )
        {
            const float quality = injection.score( { Vector3{ start.x + c.distance, start.y, start.z, 0.0f } } );
            // quality = (1 + L x separation) / 2 while nothing foreign is touched, and alone separation is 1.
            EXPECT_NEAR( quality - 0.5f, ( alone - 0.5f ) * c.separation, 1e-5f ) << c.distance;
        }
    }

    TEST( DungeonInjection, TheBestTrialIsBuiltAgainFromItsOwnGeneratorState )
    {
        Injection injection;
        InjectionPositionList positions{};
        // x and z run 40, 47, …, 89: eight values each, 64 starts, all at surface height.
        for( uint32_t x = 40u; x < 90u; x += 7u )
        {
            for( uint32_t z = 40u; z < 90u; z += 7u )
            {
                positions.positions[ positions.count++ ] = encodeVoxelMortonIndexInteger( x, test::FixtureSurface, z );
            }
        }
        InjectionTrial trial{};
        // The trial carries its own copy of the generator; the test expects the search to draw
        // from that copy and not from the context.
        trial.random = injection.pContext->random;
        const AxisAlignedBox box{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 128.0f, 128.0f, 128.0f, 0.0f } };
        Vector3 first{};
        ASSERT_TRUE( findInjectionSpawnPosition( injection.pLayout.get(), &first, injection.pContext.get(), nullptr,
                                                 trial, injection.dungeon.definition, positions, box ) );
        const uint64_t chambers = injection.pLayout->count;
        // Row 3 of a chamber transform is its translation, used here as the chamber's centre.
        const Vector3 firstCentre = injection.pLayout->chambers[ chambers - 1u ].transform.rows[ 3 ];
        // The context's generator is moved on by one draw. The second search must still match the
        // first, which shows the search draws nothing from it.
        injection.pContext->random.nextUint32();  // the context's generator moves on between trials
        Vector3 again{};
        ASSERT_TRUE( findInjectionSpawnPosition( injection.pLayout.get(), &again, injection.pContext.get(), nullptr,
                                                 trial, injection.dungeon.definition, positions, box ) );
        // The count must be the same after the second search, so it rebuilds the trial's chambers
        // instead of adding to the first search's.
        EXPECT_EQ( injection.pLayout->count, chambers );
        EXPECT_FLOAT_EQ( again.x, first.x );
        EXPECT_FLOAT_EQ( again.y, first.y );
        EXPECT_FLOAT_EQ( again.z, first.z );
        EXPECT_FLOAT_EQ( injection.pLayout->chambers[ chambers - 1u ].transform.rows[ 3 ].x, firstCentre.x );
        EXPECT_EQ( first.y, float( test::FixtureSurface ) );  // dropped onto the ground

        // Starts within 8 voxels of the island's rim are refused.
        InjectionPositionList rim{};
        // x 4 lies within 8 voxels of the island's edge at 0, so this single start must be
        // refused.
        rim.positions[ rim.count++ ] = encodeVoxelMortonIndexInteger( 4u, test::FixtureSurface, 64u );
        EXPECT_FALSE( findInjectionSpawnPosition( injection.pLayout.get(), &again, injection.pContext.get(), nullptr,
                                                  trial, injection.dungeon.definition, rim, box ) );
    }

    TEST( DungeonInjection, InjectionsOnTwoIslandsAtOnceKeepTheirOwnLayouts )
    {
        // Each search builds into its own layout: two islands searching at once get what each gets alone.
        const auto search = []( Injection* pInjection, Vector3* pStart, uint64_t* pChambers )
        {
            InjectionPositionList positions{};
            // Ten starts along z 64, at x 40, 45, …, 85.
            for( uint32_t x = 40u; x < 90u; x += 5u )
            {
                positions.positions[ positions.count++ ] =
                    encodeVoxelMortonIndexInteger( x, test::FixtureSurface, 64u );
            }
            InjectionTrial trial{};
            trial.random = pInjection->pContext->random;
            const AxisAlignedBox box{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 128.0f, 128.0f, 128.0f, 0.0f } };
            // Eight searches with the same trial, each writing the same start. The chamber count
            // is read after the last one.
            for( int i = 0; i < 8; ++i )
            {
                findInjectionSpawnPosition( pInjection->pLayout.get(), pStart, pInjection->pContext.get(), nullptr,
                                            trial, pInjection->dungeon.definition, positions, box );
            }
            *pChambers = pInjection->pLayout->count;
        };
        Injection alone;
        Vector3 expected{};
        uint64_t expectedChambers = 0u;
        search( &alone, &expected, &expectedChambers );
        Injection a;
        Injection b;
        Vector3 startA{};
        Vector3 startB{};
        uint64_t chambersA = 0u;
        uint64_t chambersB = 0u;
        // Both threads run the same search as the one done alone. Matching counts and starts show
        // they share no layout or generator.
        std::thread threadA( [ & ] { search( &a, &startA, &chambersA ); } );
        std::thread threadB( [ & ] { search( &b, &startB, &chambersB ); } );
        threadA.join();
        threadB.join();
        EXPECT_GT( expectedChambers, 0u );
        EXPECT_EQ( chambersA, expectedChambers );
        EXPECT_EQ( chambersB, expectedChambers );
        EXPECT_FLOAT_EQ( startA.x, expected.x );
        EXPECT_FLOAT_EQ( startB.z, expected.z );
    }

    TEST( DungeonInjection, HeightFilterKeepsPositionsNearTheFrequentSurfaceHeights )
    {
        test::ChunkFixture chunks;
        VoxelHeightMap* pMap = VoxelHeightMap::create( &chunks.allocator, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f },
                                                       Vector3{ 64.0f, 128.0f, 64.0f, 0.0f }, true );
        ASSERT_NE( pMap, nullptr );
        for( uint32_t x = 0u; x < 64u; ++x )
        {
            for( uint32_t z = 0u; z < 64u; ++z )
            {
                // Every column gets height 40, so the only frequent surface height is 40.
                pMap->setHeight( x, z, 40u );
            }
        }
        InjectionPositionList list{};
        for( uint32_t y : { 10u, 24u, 40u, 56u, 57u, 90u } )
        {
            list.positions[ list.count++ ] = encodeVoxelMortonIndexInteger( 5u, y, 5u );
        }
        InjectionPositionList all = list;
        // With the third argument 1 the list must come back whole. With 0 it is filtered by
        // height.
        filterPositionsByHeight( &all, pMap, 1u );
        EXPECT_EQ( all.count, 6u );
        filterPositionsByHeight( &list, pMap, 0u );
        // 24 and 56 lie exactly 16 from 40, so that distance is kept; 10, 57 and 90 are dropped.
        ASSERT_EQ( list.count, 3u );  // 24, 40 and 56 lie within 16 of 40
        // Kept positions stay in their original order: 24 first, 56 last.
        EXPECT_EQ( list.positions[ 0 ], encodeVoxelMortonIndexInteger( 5u, 24u, 5u ) );
        EXPECT_EQ( list.positions[ 2 ], encodeVoxelMortonIndexInteger( 5u, 56u, 5u ) );
        // Freed through the same allocator that created the map.
        VoxelHeightMap::destroy( &chunks.allocator, pMap );
    }
}  // namespace quor
