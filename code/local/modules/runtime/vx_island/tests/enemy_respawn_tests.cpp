#include "vx_island/sources/global/enemy_respawn.h"

#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/shuffle_bag.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/voxel_index.h"

#include "base/sources/global/random.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint32_t Area = IslandArea_Forest;
        constexpr uint32_t PoolId = 0x7001u;
        constexpr uint32_t NightPoolId = 0x7002u;

        class RespawnRecordingSpawner final : public EntitySpawner
        {
          public:
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
            {
                spawned.push_back( description );
                return EntityId( 100u + spawned.size() );
            }
            void destroyEntity( EntityId, bool ) override {}
            const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
            {
                *ppRecord = nullptr;
                return nullptr;
            }
            std::vector< EntitySpawnDescription > spawned;
        };

        struct RespawnPoolBag
        {
            std::vector< uint32_t > templates;
            EntityPool pool{};
            EntityPoolBag bag{};
        };

        // A 256 x 256 island: 5 x 5 analysis cells of the forest area. Every cell given positions holds them at
        // its centre; the expected population is set by the test.
        struct EnemyRespawnWorld
        {
            test::RecordingAllocator allocator;
            IslandSize size{ 256u, 256u, 256u };
            IslandAnalysis* pAnalysis = nullptr;
            MersenneTwister random;
            EnemyRespawnState* pState = nullptr;
            RespawnRecordingSpawner spawner;
            RespawnPoolBag pool;
            RespawnPoolBag nightPool;
            EnemyNightSpawnDefinition night{};
            std::vector< Vector3 > players;
            EnemyRespawnInputs inputs;

            // The analysis's density sets its grid: 0.75 gives the state's 5 x 5 cells, 0.25 gives 4 x 4, 1 gives 6 x 6.
            explicit EnemyRespawnWorld( float analysisDensity = 0.75f )
            {
                random.initDefault();
                pAnalysis = IslandAnalysis::create( &allocator, getIslandAnalysisConfig( IslandArea( Area ), size ),
                                                    analysisDensity );
                pState = EnemyRespawnState::create( &allocator, &random, size, 0.75f );
                EXPECT_EQ( pState->cellsX, 5u );
                makePool( &pool, PoolId, { 0xa1u, 0xa2u } );
                makePool( &nightPool, NightPoolId, { 0xb1u } );
                night.entityPool = nightPool.pool;
                night.islandArea = IslandArea( Area );
                night.minClusterSize = 3u;
                inputs.pSpawner = &spawner;
                inputs.pRandom = &random;
                inputs.pIslandPools = &pool.bag;
                inputs.islandPoolCount = 1u;
                inputs.pAnalysis = pAnalysis;
                inputs.islandLevel = 4.0f;
            }
            ~EnemyRespawnWorld()
            {
                ShuffleBagState::destroy( &allocator, pool.bag.pBag );
                ShuffleBagState::destroy( &allocator, nightPool.bag.pBag );
                EnemyRespawnState::destroy( pState );
                IslandAnalysis::destroy( &allocator, pAnalysis );
            }

            void makePool( RespawnPoolBag* pBag, uint32_t id, std::vector< uint32_t > templates )
            {
                pBag->templates = std::move( templates );
                pBag->pool.poolId = id;
                pBag->pool.entityTemplates = { pBag->templates.data(), uint32_t( pBag->templates.size() ) };
                pBag->bag = { &pBag->pool, ShuffleBagState::create( &allocator, &random, pBag->templates.data(),
                                                                    pBag->templates.size() ) };
            }

            Vector3 centreOf( uint64_t x, uint64_t z ) const
            {
                return Vector3{ 20.0f + 50.0f * float( x ), 40.0f, 20.0f + 50.0f * float( z ), 0.0f };
            }

            // The analysis's cell gets positions at its centre.
            void addPositions( uint64_t x, uint64_t z, uint32_t positions )
            {
                IslandAnalysisCluster* pCluster = pAnalysis->getCluster( x, z );
                const Vector3 centre = centreOf( x, z );
                pCluster->position = centre;
                pCluster->nodesCount = positions;
                for( uint32_t node = 0u; node < positions; ++node )
                {
                    pCluster->nodes[ node ].zOrder =
                        encodeVoxelMortonIndexInteger( uint32_t( centre.x ), uint32_t( centre.y ), uint32_t( centre.z ) );
                }
            }

            // The cell of the state expects `expected` enemies of the pool.
            void expect( uint64_t x, uint64_t z, uint64_t expected )
            {
                EnemyRespawnCell* pExpected = pState->getCell( pState->expected[ Area ], x, z );
                pExpected->entryCount = 0u;
                pExpected->enemyCount = expected;
                if( expected != 0u )
                {
                    pExpected->entries[ 0 ] = { PoolId, expected };
                    pExpected->entryCount = 1u;
                }
                pState->expected[ Area ].total += expected;
            }

            // The cell gets positions and expects `expected` enemies of the pool.
            void addCell( uint64_t x, uint64_t z, uint32_t positions, uint64_t expected )
            {
                addPositions( x, z, positions );
                expect( x, z, expected );
            }

            EnemyRespawnCell* cell( uint64_t x, uint64_t z ) { return pState->getCell( pState->current[ Area ], x, z ); }

            uint32_t plan()
            {
                inputs.pPlayerPositions = players.data();
                inputs.playerCount = uint32_t( players.size() );
                return planEnemyRespawns( pState, inputs, Area );
            }
        };
    }  // namespace

    TEST( EnemyRespawn, AMissingEnemyComesFromThePoolNearAStoredPositionAndTheCellWaitsTwoToFourSeconds )
    {
        EnemyRespawnWorld world;
        world.addCell( 1u, 2u, 4u, 2u );
        EXPECT_EQ( world.plan(), 1u );
        ASSERT_EQ( world.spawner.spawned.size(), 1u );
        const EntitySpawnDescription& description = world.spawner.spawned[ 0 ];
        EXPECT_TRUE( description.templateCrc == 0xa1u || description.templateCrc == 0xa2u );
        EXPECT_EQ( description.islandArea, Area );
        EXPECT_EQ( description.entityPoolId, PoolId );
        EXPECT_EQ( description.islandLevel, 4.0f );
        EXPECT_EQ( description.spawnerId, InvalidEntityId );
        // Three units from the stored voxel, snapped to a voxel centre.
        const Vector3 centre = world.centreOf( 1u, 2u );
        const float dx = description.position.x - ( centre.x + 0.5f );
        const float dz = description.position.z - ( centre.z + 0.5f );
        EXPECT_LE( std::sqrt( dx * dx + dz * dz ), 3.0f + 1.5f );
        EXPECT_EQ( description.position.x - std::floor( description.position.x ), 0.5f );
        EXPECT_EQ( description.position.y, centre.y );
        // The orientation turns about +y only.
        EXPECT_EQ( description.orientation.x, 0.0f );
        EXPECT_EQ( description.orientation.z, 0.0f );
        EXPECT_GE( world.cell( 1u, 2u )->timerB, 2.0f );
        EXPECT_LT( world.cell( 1u, 2u )->timerB, 4.0f );

        // The second missing enemy waits for the cell's wait time.
        EXPECT_EQ( world.plan(), 0u );
        world.cell( 1u, 2u )->timerB = 0.0f;
        EXPECT_EQ( world.plan(), 1u );
        EXPECT_EQ( world.spawner.spawned.size(), 2u );
    }

    // A spot three voxels off a stored position may lie over a hole or past the rim: an enemy is made only where
    // ground holds it, never in the air it would fall through.
    TEST( EnemyRespawn, AnEnemyIsMadeOnlyOverGroundThatHoldsIt )
    {
        EnemyRespawnWorld world;
        world.addCell( 1u, 2u, 4u, 8u );
        test::ChunkFixture voxels( world.size );
        const Vector3 centre = world.centreOf( 1u, 2u );
        // Ground four voxels below the stored position on the +x side only; nothing at all on the other side.
        for( uint32_t x = uint32_t( centre.x ) + 1u; x < uint32_t( centre.x ) + 6u; ++x )
        {
            for( uint32_t z = uint32_t( centre.z ) - 5u; z < uint32_t( centre.z ) + 6u; ++z )
            {
                voxels.set( x, uint32_t( centre.y ) - 4u, z, 1u );
            }
        }
        world.inputs.pChunks = &voxels.chunks;
        for( uint32_t round = 0u; round < 32u; ++round )
        {
            world.cell( 1u, 2u )->timerB = 0.0f;
            world.plan();
        }
        ASSERT_FALSE( world.spawner.spawned.empty() );
        for( const EntitySpawnDescription& description : world.spawner.spawned )
        {
            EXPECT_GT( description.position.x, centre.x + 1.0f );
            EXPECT_EQ( description.position.y, centre.y - 3.0f );
            EXPECT_EQ( 1u, voxels.get( uint32_t( description.position.x ), uint32_t( description.position.y ) - 1u,
                                       uint32_t( description.position.z ) ) );
        }
    }

    TEST( EnemyRespawn, OnePlanningRespawnsAtMostEightAndOnlyWhileTheAreaIsShort )
    {
        EnemyRespawnWorld world;
        for( uint64_t x = 0u; x < 5u; ++x )
        {
            for( uint64_t z = 0u; z < 5u; ++z )
            {
                world.addCell( x, z, 2u, 1u );
            }
        }
        EXPECT_EQ( world.plan(), 8u );
        EXPECT_EQ( world.spawner.spawned.size(), 8u );
        // The first eight cells in x-then-z order are the ones that waited.
        EXPECT_GT( world.cell( 0u, 4u )->timerB, 0.0f );
        EXPECT_GT( world.cell( 1u, 2u )->timerB, 0.0f );
        EXPECT_EQ( world.cell( 1u, 3u )->timerB, 0.0f );
        // An area whose live enemies reach the expected count plans nothing.
        world.pState->current[ Area ].total = world.pState->expected[ Area ].total;
        EXPECT_EQ( world.plan(), 0u );
        EXPECT_EQ( world.spawner.spawned.size(), 8u );
    }

    // An analysis whose grid is not the state's (another density): the planning visits the cells both grids have,
    // x outer and z inner, by day and by night; a state cell beyond the analysis's grid holds no positions and an
    // analysis cell beyond the state's grid is never planned.
    TEST( EnemyRespawn, PlanningFollowsTheAnalysisCellsWhenItsGridIsSmallerOrLarger )
    {
        struct Cell
        {
            uint64_t x;
            uint64_t z;
        };
        struct Case
        {
            float density;
            uint64_t analysisCells;
            std::vector< Cell > withPositions;  // all inside the state's 5 x 5 grid
            std::vector< Cell > planned;        // in the order the planning picks them
        };
        const Case cases[] = {
            { 0.25f, 4u, { { 3u, 3u }, { 2u, 1u }, { 1u, 2u } }, { { 1u, 2u }, { 2u, 1u }, { 3u, 3u } } },
            { 1.0f, 6u, { { 4u, 4u }, { 2u, 1u }, { 1u, 2u } }, { { 1u, 2u }, { 2u, 1u }, { 4u, 4u } } },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.density );
            EnemyRespawnWorld world( c.density );
            ASSERT_EQ( world.pAnalysis->state.clusterCountX, c.analysisCells );
            world.inputs.pNightDefinition = &world.night;
            world.inputs.pNightPool = &world.nightPool.bag;
            world.inputs.isNight = true;
            for( const Cell& at : c.withPositions )
            {
                world.addCell( at.x, at.z, 3u, 1u );
                world.cell( at.x, at.z )->respawnTimer = 0.0f;
            }
            if( c.analysisCells > 5u )
            {
                // Beyond the state's grid: never planned, by day or by night.
                world.addPositions( 5u, 0u, 3u );
                world.addPositions( 0u, 5u, 3u );
            }
            else
            {
                // Expected by the state but outside the analysis: no positions, so nobody comes.
                world.expect( 4u, 4u, 1u );
                world.cell( 4u, 4u )->respawnTimer = 0.0f;
            }
            EXPECT_EQ( world.plan(), uint32_t( c.planned.size() ) );
            // The night enemies first, then the day's respawns, each in the planning's order.
            ASSERT_EQ( world.spawner.spawned.size(), 2u * c.planned.size() );
            for( uint64_t index = 0u; index < world.spawner.spawned.size(); ++index )
            {
                const EntitySpawnDescription& spawned = world.spawner.spawned[ index ];
                const Cell& want = c.planned[ index % c.planned.size() ];
                const Vector3 centre = world.centreOf( want.x, want.z );
                SCOPED_TRACE( index );
                EXPECT_EQ( spawned.entityPoolId, index < c.planned.size() ? NightPoolId : PoolId );
                EXPECT_LE( std::fabs( spawned.position.x - centre.x ), 4.0f );
                EXPECT_LE( std::fabs( spawned.position.z - centre.z ), 4.0f );
            }
        }
    }

    TEST( EnemyRespawn, APlayerNearbyHoldsTheCellForTwoMinutesAfterItLeft )
    {
        EnemyRespawnWorld world;
        world.addCell( 2u, 2u, 3u, 1u );
        const Vector3 centre = world.centreOf( 2u, 2u );
        world.players.push_back( Vector3{ centre.x + 21.9f, centre.y, centre.z, 0.0f } );
        EXPECT_EQ( world.plan(), 0u );
        EXPECT_EQ( world.cell( 2u, 2u )->timerA, 120.0f );
        EXPECT_EQ( world.cell( 2u, 2u )->timerB, 0.0f );

        // The player leaves; the hold runs out with the timers of the respawn step.
        world.players.clear();
        IslandAnalysis* analyses[ EnemyRespawnKindCount ] = {};
        analyses[ Area ] = world.pAnalysis;
        world.pState->advanceTimers( analyses, DayPhase_Day, IslandArea_Count, 119.0f );
        EXPECT_EQ( world.plan(), 0u );
        world.pState->advanceTimers( analyses, DayPhase_Day, IslandArea_Count, 1.5f );
        EXPECT_EQ( world.plan(), 1u );

        // A player just out of range does not hold a cell.
        EnemyRespawnWorld far;
        far.addCell( 2u, 2u, 3u, 1u );
        far.players.push_back( Vector3{ centre.x + 22.5f, centre.y, centre.z, 0.0f } );
        EXPECT_EQ( far.plan(), 1u );
    }

    TEST( EnemyRespawn, EachLargeEnoughNightCellGetsOneNightEnemyAndAFullCellWaitsForTheDay )
    {
        EnemyRespawnWorld world;
        world.inputs.pNightDefinition = &world.night;
        world.inputs.pNightPool = &world.nightPool.bag;
        world.inputs.isNight = true;
        world.addCell( 0u, 0u, 3u, 0u );  // large enough, expects nobody by day
        world.addCell( 4u, 4u, 2u, 0u );  // too small for the night pool
        world.cell( 0u, 0u )->respawnTimer = 0.0f;
        world.cell( 4u, 4u )->respawnTimer = 0.0f;
        world.plan();
        ASSERT_EQ( world.spawner.spawned.size(), 1u );
        EXPECT_EQ( world.spawner.spawned[ 0 ].templateCrc, 0xb1u );
        EXPECT_EQ( world.spawner.spawned[ 0 ].islandArea, 5u );  // none
        EXPECT_EQ( world.spawner.spawned[ 0 ].entityPoolId, NightPoolId );
        EXPECT_EQ( world.cell( 0u, 0u )->spawnedFlag, 1u );
        EXPECT_GE( world.cell( 0u, 0u )->respawnTimer, 2.0f );
        // It already reached its expected count (0): full for the rest of the night.
        EXPECT_EQ( world.cell( 0u, 0u )->stateFlag, 1u );
        world.cell( 0u, 0u )->respawnTimer = 0.0f;
        world.plan();
        EXPECT_EQ( world.spawner.spawned.size(), 1u );

        // The day clears both flags; the next night brings the next night enemy once its timer ran down.
        world.inputs.isNight = false;
        world.plan();
        EXPECT_EQ( world.cell( 0u, 0u )->spawnedFlag, 0u );
        EXPECT_EQ( world.cell( 0u, 0u )->stateFlag, 0u );
        world.inputs.isNight = true;
        world.plan();
        EXPECT_EQ( world.spawner.spawned.size(), 2u );
    }

    TEST( EnemyRespawn, AFullCellGetsNoRespawnsUntilTheDayClearsIt )
    {
        EnemyRespawnWorld world;
        world.inputs.pNightDefinition = &world.night;
        world.inputs.pNightPool = &world.nightPool.bag;
        world.addCell( 1u, 1u, 3u, 2u );
        world.cell( 1u, 1u )->stateFlag = 1u;
        world.cell( 1u, 1u )->spawnedFlag = 1u;
        world.inputs.isNight = true;
        EXPECT_EQ( world.plan(), 0u );
        world.inputs.isNight = false;
        EXPECT_EQ( world.plan(), 1u );
    }

    TEST( EnemyRespawn, AReplacedPoolSpawnsAtTheWorldEventsLevelAndTheThirtyThirdIsRefused )
    {
        EnemyRespawnWorld world;
        std::vector< uint32_t > replacementTemplates{ 0xc1u };
        EntityPool replacement{};
        replacement.poolId = PoolId;
        replacement.entityTemplates = { replacementTemplates.data(), 1u };
        ASSERT_TRUE( addEntityPoolShuffleBag( world.pState, &replacement ) );
        world.pState->nextRespawnValue = 9.0f;
        world.inputs.pReplacements = world.pState->replacementPools;
        world.inputs.replacementCount = world.pState->replacementPoolCount;
        world.inputs.replacementLevel = world.pState->nextRespawnValue;
        world.addCell( 3u, 3u, 2u, 1u );
        EXPECT_EQ( world.plan(), 1u );
        ASSERT_EQ( world.spawner.spawned.size(), 1u );
        EXPECT_EQ( world.spawner.spawned[ 0 ].templateCrc, 0xc1u );
        EXPECT_EQ( world.spawner.spawned[ 0 ].islandLevel, 9.0f );
        for( uint32_t index = 1u; index < EnemyRespawnState::ReplacementPoolCapacity; ++index )
        {
            ASSERT_TRUE( addEntityPoolShuffleBag( world.pState, &replacement ) );
        }
        EXPECT_FALSE( addEntityPoolShuffleBag( world.pState, &replacement ) );
        EXPECT_EQ( world.pState->replacementPoolCount, 32u );
    }
}  // namespace quor
