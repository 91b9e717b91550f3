// Time per island tick (in microseconds; the budget is 33 ms) on a 512 x 256 x 512 island with 0 to 40,000
// entities: the tick's 59 steps with the island's event system (all 29 event types), five finished analyses and the
// enemy respawn planning (the save step has no containers here); the entities' per-tick work is done by walking dense
// component arrays in the component steps. Paired with what a user would write instead: one heap object per entity
// with a virtual update, called for every entity each tick, plus the same event dispatch. Both sides do the same
// entity work and are checked to end in the same state.
//
// "liveIslandTick" adds the island's live services to both sides, each side with its own: the five analyses updated
// by the island's scans over terraced ground with a lake spilling over the terrace steps (real chunks, height map and
// fluid), the enemy respawn timekeeping and planning of the island (spawn definitions for every area and a night
// pool; the planned enemies go to a spawner that counts them, so the island stays short of enemies and the planning
// spawns every tick it may), and the fluid's step. The peer calls the same services in the same order from its own
// loop. The two sides tick in turn in one loop, each tick timed on the thread's CPU clock (the services are most of
// the work and the same on both sides, so a busy machine would otherwise decide the ratio), and must end alike;
// "pair_ratio" is ours over the peer's time within one such loop. An analysis reruns 150 s after it finished, and a rerun on the steady budgets takes up to about 4,100 ticks,
// so every measurement is 9,000 ticks (300 s) from the start of a rerun of every kind: each kind's rerun and most of
// its rest. Another island then runs the same 9,000 ticks timed step by step: the "share_*" counters are the parts
// of our tick spent in the fluid step, the analyses, the respawn step, the entities' component loops, and the rest.
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/random.h"
#include "bench_ratio.h"
#include "terraced_island.h"
#include "component_core/sources/global/day_time_state.h"
#include "base/sources/global/trace.h"
#include "server_components/sources/global/forest_list.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/shuffle_bag.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_island/sources/global/enemy_respawn.h"
#include "vx_island/sources/global/island_analysis_scans.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_tick.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/voxel_height_map.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    constexpr IslandSize BenchIsland{ 512u, 256u, 512u };
    constexpr float Dt = 1.0f / 30.0f;
    constexpr uint32_t HistoryLength = 8u;
    constexpr uint32_t CheckTicks = 40u;

    class MallocAllocator final : public MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            const uint64_t align = alignment < 16u ? 16u : alignment;
            return std::aligned_alloc( align, ( size + align - 1u ) / align * align );
        }
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    MallocAllocator s_allocator;

    struct Spawn
    {
        float position[ 3 ];
        float velocity[ 3 ];
        float lifetime;
    };

    std::vector< Spawn > makeSpawns( uint32_t count )
    {
        std::mt19937 engine( 11u );
        std::uniform_real_distribution< float > where( 1.0f, 511.0f );
        std::uniform_real_distribution< float > speed( -4.0f, 4.0f );
        std::vector< Spawn > spawns( count );
        for( Spawn& spawn : spawns )
        {
            spawn =
                Spawn{ { where( engine ), 64.0f, where( engine ) }, { speed( engine ), 0.0f, speed( engine ) }, 30.0f };
        }
        return spawns;
    }

    // The per-entity work of one tick, shared by both sides so that they compute the same thing.
    inline void move( float* pPosition, float* pVelocity, float dt )
    {
        for( uint32_t axis = 0u; axis < 3u; axis += 2u )
        {
            pPosition[ axis ] += pVelocity[ axis ] * dt;
            if( pPosition[ axis ] < 0.0f || pPosition[ axis ] > 512.0f )
            {
                pVelocity[ axis ] = -pVelocity[ axis ];
            }
        }
    }
    inline void age( float* pAge, float* pRemaining, float dt )
    {
        *pAge += dt;
        *pRemaining = *pRemaining - dt > 0.0f ? *pRemaining - dt : 0.0f;
    }

    struct ComponentHead
    {
        uint16_t entityId;
        uint8_t flags;  // 1: active
    };
    struct MoveComponent
    {
        ComponentHead head;
        float position[ 3 ];
        float velocity[ 3 ];
    };
    struct LifeTimeComponent
    {
        ComponentHead head;
        float age;
        float remaining;
    };
    struct HistoryComponent
    {
        ComponentHead head;
        float positions[ HistoryLength ][ 3 ];
    };

    // The live services' island: terraced ground (the height map, and the chunks' top four layers that the
    // respawned enemies stand on), rock floors in one corner for the cave scan; read by both sides.
    constexpr uint32_t LiveHeight = 128u;
    // The smoke run of the sanitizer build takes a quarter of the island.
    const IslandSize LiveIsland = bench::isSmokeRun() ? IslandSize{ 256u, LiveHeight, 256u }
                                                      : IslandSize{ 512u, LiveHeight, 512u };
    constexpr uint32_t LivePoolId = 0x7001u;
    constexpr uint32_t LiveNightPoolId = 0x7002u;
    constexpr uint32_t LiveNightArea = IslandArea_Forest;
    const Vector3 s_liveSpawn{ 256.0f, 64.0f, 256.0f, 0.0f };

    bench::TerracedGround& getLiveGround()
    {
        static bench::TerracedGround s_ground( &s_allocator, LiveIsland, 4u );
        return s_ground;
    }

    // Counts the planned enemies (their number and where they stand); makes none.
    class CountingSpawner final : public EntitySpawner
    {
      public:
        EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
        EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
        {
            ++count;
            sum += double( description.position.x ) + double( description.position.y ) * 3.0 +
                   double( description.position.z ) * 7.0 + double( description.templateCrc );
            return EntityId( 100u + count % 30000u );
        }
        void destroyEntity( EntityId, bool ) override {}
        const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
        {
            *ppRecord = nullptr;
            return nullptr;
        }
        uint64_t count = 0u;
        double sum = 0.0;
    };

    // One side's live services: its own fluid, analyses with their scans, respawn state, random generators.
    struct LiveServices
    {
        VoxelFluid* pFluid = nullptr;
        MersenneTwister twister;
        MwcRandom mwc;
        ForestList forest;
        IslandAnalysisScans scans;
        IslandAnalysis* analyses[ EnemyRespawnKindCount ] = {};
        EnemyRespawnState* pRespawn = nullptr;
        CountingSpawner spawner;
        uint32_t templates[ 2 ] = { 0xa1u, 0xa2u };
        uint32_t nightTemplates[ 1 ] = { 0xb1u };
        EntityPool pool{};
        EntityPoolBag poolBag{};
        EnemyNightSpawnDefinition night{};
        EntityPoolBag nightBag{};
        EnemyPoolSpawnDefinition poolSpawns[ 1 ] = { { LivePoolId, 1u, 3u } };
        EnemySpawnDefinitionVariant variants[ 1 ] = {};
        EnemyClusterSpawnDefinitionPool clusterPools[ 2 ] = {};
        EnemyAreaSpawnDefinition definitions[ EnemyRespawnKindCount ] = {};
        Vector3 player{ 256.5f, 64.0f, 256.5f, 0.0f };
        uint32_t respawnIndex = 0u;

        LiveServices()
        {
            const bench::TerracedGround& ground = getLiveGround();
            twister.initDefault();
            mwc.initDefault();
            VoxelFluidCreateResult created = VoxelFluid::create( &s_allocator, LiveIsland );
            if( created.error != ErrorId_Ok )
            {
                std::abort();
            }
            pFluid = created.clear.pFluid;
            while( created.clear.step() == ErrorId_TimeOut )
            {
            }
            // The ground holds no fluid; a lake over the terraces, four cells deep over each column's own ground, so
            // its water spills down the steps.
            for( uint32_t x = 0u; x < LiveIsland.width; ++x )
            {
                for( uint32_t z = 0u; z < LiveIsland.depth; ++z )
                {
                    const uint32_t height = bench::getTerraceHeight( x, z );
                    for( uint32_t y = 0u; y < height; ++y )
                    {
                        *pFluid->getCell( x, y, z ) = 129u;
                    }
                    for( uint32_t y = height; bench::isInTerraceLake( x, z ) && y < height + 4u; ++y )
                    {
                        *pFluid->getCell( x, y, z ) = 127u;
                    }
                }
            }
            IslandAnalysisScanSources sources;
            sources.pHeightMap = ground.pHeightMap;
            sources.pFluid = pFluid;
            sources.pChunks = &ground.chunks;
            sources.pRandom = &mwc;
            sources.pForest = &forest;
            scans.bind( sources );
            pRespawn = EnemyRespawnState::create( &s_allocator, &twister, LiveIsland, IslandAnalysisClusterDensity );
            if( pRespawn == nullptr )
            {
                std::abort();
            }
            pool.poolId = LivePoolId;
            pool.entityTemplates = { templates, 2u };
            poolBag = { &pool, ShuffleBagState::create( &s_allocator, &twister, templates, 2u ) };
            night.entityPool.poolId = LiveNightPoolId;
            night.entityPool.entityTemplates = { nightTemplates, 1u };
            night.islandArea = IslandArea( LiveNightArea );
            night.minClusterSize = 3u;
            nightBag = { &night.entityPool, ShuffleBagState::create( &s_allocator, &twister, nightTemplates, 1u ) };
            variants[ 0 ].poolSpawnDefinitions = { poolSpawns, 1u };
            clusterPools[ 0 ] = { 1u, { variants, 1u } };
            clusterPools[ 1 ] = { 24u, { variants, 1u } };
            for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
            {
                definitions[ kind ].islandArea = IslandArea( kind );
                definitions[ kind ].clusterSpawnDefinitionPools = { clusterPools, 2u };
                definitions[ kind ].onlyLargestCluster = false;
                (void)pRespawn->addOverride( &definitions[ kind ] );
                analyses[ kind ] = IslandAnalysis::create( &s_allocator,
                                                           getIslandAnalysisConfig( IslandArea( kind ), LiveIsland ),
                                                           IslandAnalysisClusterDensity );
                if( analyses[ kind ] == nullptr || poolBag.pBag == nullptr || nightBag.pBag == nullptr )
                {
                    std::abort();
                }
            }
            // The analyses as the island enters play: run to their end, then on their steady budgets.
            bool finished = false;
            while( !finished )
            {
                updateAnalyses( Dt );
                finished = true;
                for( IslandAnalysis* pAnalysis : analyses )
                {
                    finished = finished && pAnalysis->isFinished();
                }
            }
            // Then at the end of their rest, so that a measurement starts with every kind's rerun.
            for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
            {
                analyses[ kind ]->setStepBudget( getIslandAnalysisSteadyStepBudget( IslandArea( kind ) ) );
                analyses[ kind ]->completionTimer = IslandAnalysisRerunSeconds;
            }
        }
        ~LiveServices()
        {
            ShuffleBagState::destroy( &s_allocator, poolBag.pBag );
            ShuffleBagState::destroy( &s_allocator, nightBag.pBag );
            EnemyRespawnState::destroy( pRespawn );
            for( IslandAnalysis* pAnalysis : analyses )
            {
                IslandAnalysis::destroy( &s_allocator, pAnalysis );
            }
            VoxelFluid::destroy( &s_allocator, pFluid );
        }

        void updateAnalyses( float dt )
        {
            scans.setSpawnPosition( s_liveSpawn );
            for( uint32_t kind = 0u; kind < EnemyRespawnKindCount; ++kind )
            {
                scans.update( kind, analyses[ kind ], dt );
            }
        }

        void plan( uint32_t kind, DayPhase phase )
        {
            EnemyRespawnInputs inputs;
            inputs.pSpawner = &spawner;
            inputs.pRandom = &twister;
            inputs.pIslandPools = &poolBag;
            inputs.islandPoolCount = 1u;
            inputs.pReplacements = pRespawn->replacementPools;
            inputs.replacementCount = pRespawn->replacementPoolCount;
            inputs.replacementLevel = pRespawn->nextRespawnValue;
            inputs.pNightDefinition = &night;
            inputs.pNightPool = &nightBag;
            inputs.pAnalysis = analyses[ kind ];
            inputs.islandLevel = 3.0f;
            inputs.pChunks = &getLiveGround().chunks;
            inputs.pPlayerPositions = &player;
            inputs.playerCount = 1u;
            inputs.isNight = phase == DayPhase_Night;
            planEnemyRespawns( pRespawn, inputs, kind );
        }

        // The peer's respawn step: what the tick's does, one area a tick in turn.
        void respawnStep( float dt )
        {
            const uint32_t kind = respawnIndex % EnemyRespawnKindCount;
            if( analyses[ kind ]->isFinished() )
            {
                pRespawn->computeExpectedPopulation( analyses[ kind ], kind, nullptr );
                pRespawn->advanceTimers( analyses, DayPhase_Night, LiveNightArea, dt );
                plan( kind, DayPhase_Night );
            }
            respawnIndex = ( kind + 1u ) % EnemyRespawnKindCount;
        }

        static FluidPlayerPositions players()
        {
            FluidPlayerPositions positions;
            memset( &positions, 0, sizeof( positions ) );
            positions.present[ 0 ] = 1u;
            positions.position[ 0 ][ 0 ] = 256u;
            positions.position[ 0 ][ 1 ] = 64u;
            positions.position[ 0 ][ 2 ] = 256u;
            return positions;
        }

        double checksum() const
        {
            double sum = spawner.sum + double( spawner.count );
            for( const IslandAnalysis* pAnalysis : analyses )
            {
                for( uint32_t cluster = 0u; cluster < pAnalysis->clusterCount; ++cluster )
                {
                    const IslandAnalysisCluster& c = pAnalysis->pClusters[ cluster ];
                    sum += double( c.nodesCount ) + double( c.position.x ) + double( c.position.z );
                }
            }
            for( uint32_t x = 0u; x < LiveIsland.width; x += 3u )
            {
                for( uint32_t z = 0u; z < LiveIsland.depth; z += 3u )
                {
                    for( uint32_t y = 56u; y < 72u; ++y )
                    {
                        sum += double( *pFluid->getCell( x, y, z ) ) * double( 1u + ( x ^ z ^ y ) % 7u );
                    }
                }
            }
            return sum;
        }
    };

    // The parts of a tick, timed step by step (the live variant's "share_*" counters).
    enum TickPart : uint32_t
    {
        TickPart_Fluids,
        TickPart_Analyses,
        TickPart_Respawn,
        TickPart_Components,
        TickPart_Rest,
        TickPart_Count,
    };

    // The island's component steps over dense arrays; every other system of the tick is idle unless the island has
    // live services.
    class DenseTickSystems final : public IslandTickSystems
    {
      public:
        DenseTickSystems( const std::vector< Spawn >& spawns, LiveServices* pLiveServices )
            : pLive( pLiveServices )
        {
            for( uint32_t i = 0u; i < spawns.size(); ++i )
            {
                const Spawn& s = spawns[ i ];
                MoveComponent mover{ { uint16_t( 4u + i ), 1u }, {}, {} };
                memcpy( mover.position, s.position, sizeof( mover.position ) );
                memcpy( mover.velocity, s.velocity, sizeof( mover.velocity ) );
                movers.push_back( mover );
                lifetimes.push_back( LifeTimeComponent{ { uint16_t( 4u + i ), 1u }, 0.0f, s.lifetime } );
                histories.push_back( HistoryComponent{ { uint16_t( 4u + i ), 1u }, {} } );
            }
        }

        void updateWorldEvent() override {}
        bool loadClientCharacters( ClientSlot*, uint32_t* pMask ) override
        {
            *pMask = 1u;
            return true;
        }
        void copyPlayerSpawnToIslandData() override {}
        bool getPlayerVoxelPosition( uint32_t, uint32_t, uint32_t ( &position )[ 3 ] ) override
        {
            position[ 0 ] = 256u;
            position[ 1 ] = 64u;
            position[ 2 ] = 256u;
            return true;
        }
        void simulateFluidStep( const FluidPlayerPositions& players, uint32_t tick ) override
        {
            if( pLive != nullptr )
            {
                pLive->pFluid->simulateStep( players, tick );
            }
        }
        void beginStep( IslandTickStep step ) override
        {
            if( !timingSteps )
            {
                return;
            }
            const uint64_t now = uint64_t( std::chrono::steady_clock::now().time_since_epoch().count() );
            partNs[ currentPart ] += now - stepStart;
            stepStart = now;
            switch( step )
            {
            case IslandTickStep_Fluids:
                currentPart = TickPart_Fluids;
                break;
            case IslandTickStep_Analyses:
                currentPart = TickPart_Analyses;
                break;
            case IslandTickStep_EnemyRespawn:
                currentPart = TickPart_Respawn;
                break;
            case IslandTickStep_EnemyServerControl:
            case IslandTickStep_PositionHistory:
            case IslandTickStep_LifeTime:
                currentPart = TickPart_Components;
                break;
            default:
                currentPart = TickPart_Rest;
                break;
            }
        }
        void startTiming()
        {
            timingSteps = true;
            currentPart = TickPart_Rest;
            stepStart = uint64_t( std::chrono::steady_clock::now().time_since_epoch().count() );
        }
        void stopTiming()
        {
            beginStep( IslandTickStep_StartTime );
            timingSteps = false;
        }
        bool hidesNightEnemiesBeforePortal() override { return false; }
        bool isAnyPortalActivated() override { return false; }
        void updateScriptLevels() override {}
        bool hasFinishedTutorial( uint32_t ) override { return false; }
        void reportAchievement( uint32_t, uint32_t ) override {}
        uint32_t* findPlayerCredits( uint16_t, uint16_t* ) override { return nullptr; }
        void deliverTrade( const TradeItemEventData& ) override {}
        void updateComponents( IslandTickStep step, const IslandTickFrame& frame ) override
        {
            switch( step )
            {
            case IslandTickStep_EnemyServerControl:
                for( MoveComponent& mover : movers )
                {
                    if( ( mover.head.flags & 1u ) != 0u && mover.head.entityId != 0xFFFFu )
                    {
                        move( mover.position, mover.velocity, frame.dt );
                    }
                }
                break;
            case IslandTickStep_PositionHistory:
                for( uint64_t i = 0u; i < histories.size(); ++i )
                {
                    HistoryComponent& history = histories[ i ];
                    if( ( history.head.flags & 1u ) != 0u && history.head.entityId != 0xFFFFu )
                    {
                        memcpy( history.positions[ frame.tick % HistoryLength ], movers[ i ].position,
                                sizeof( movers[ i ].position ) );
                    }
                }
                break;
            case IslandTickStep_LifeTime:
                for( LifeTimeComponent& lifetime : lifetimes )
                {
                    if( ( lifetime.head.flags & 1u ) != 0u && lifetime.head.entityId != 0xFFFFu )
                    {
                        age( &lifetime.age, &lifetime.remaining, frame.dt );
                    }
                }
                break;
            default:
                break;
            }
        }
        void applyClientVisibility() override {}
        void processDestroyRequests() override {}
        void spawnItemDrop( const PendingItemDrop& ) override {}
        void updateCollision( uint32_t ) override {}
        void updateCombatActions( float, uint32_t ) override {}
        void updateImpacts( float ) override {}
        void updateMetricsState() override {}
        void collectLuaGarbage() override {}
        void updateAnalyses( float dt ) override
        {
            if( pLive != nullptr )
            {
                pLive->updateAnalyses( dt );
            }
        }
        DayPhase getDayPhase() override { return DayPhase_Night; }
        void planEnemyRespawns( uint32_t kind, DayPhase phase ) override
        {
            if( pLive != nullptr )
            {
                pLive->plan( kind, phase );
            }
        }
        void reportPerformance( uint32_t, uint32_t, uint64_t ) override {}

        double checksum() const
        {
            double sum = 0.0;
            for( uint64_t i = 0u; i < movers.size(); ++i )
            {
                sum += double( movers[ i ].position[ 0 ] ) + double( movers[ i ].position[ 2 ] ) +
                       double( lifetimes[ i ].age ) + double( lifetimes[ i ].remaining ) +
                       double( histories[ i ].positions[ 3 ][ 0 ] );
            }
            return sum;
        }

        std::vector< MoveComponent > movers;
        std::vector< LifeTimeComponent > lifetimes;
        std::vector< HistoryComponent > histories;
        LiveServices* pLive;
        bool timingSteps = false;
        uint32_t currentPart = TickPart_Rest;
        uint64_t stepStart = 0u;
        uint64_t partNs[ TickPart_Count ] = {};
    };

    // One island: event system with its boxes, analyses, respawn state, tick context.
    struct BenchIslandState
    {
        DenseTickSystems systems;
        std::vector< ClientSlot > clients = std::vector< ClientSlot >( 4u );
        MemoryRange block{ s_allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystemMemory" ),
                           EventSystemMemorySize };
        EventSystem events;
        MersenneTwister random;
        IslandAnalysis* analyses[ 5 ] = {};
        EnemyRespawnState* pRespawn = nullptr;
        DayTimeState dayTime;
        IslandEventCopyHandlers copies;
        uint32_t settings = 0u;
        uint32_t tick = 0u;
        IslandTickContext context;
        std::unique_ptr< IslandTickState > pState = std::make_unique< IslandTickState >();

        explicit BenchIslandState( const std::vector< Spawn >& spawns, LiveServices* pLive = nullptr )
            : systems( spawns, pLive )
        {
            memset( static_cast< void* >( clients.data() ), 0, clients.size() * sizeof( ClientSlot ) );
            clients[ 0 ].handle = 0x100u;
            random.initDefault();
            if( !events.create( block ) || !registerIslandEventTypes( &events ) )
            {
                std::abort();
            }
            copies.addTo( &events );
            for( uint32_t kind = 0u; kind < 5u; ++kind )
            {
                analyses[ kind ] =
                    IslandAnalysis::create( &s_allocator, getIslandAnalysisConfig( IslandArea( kind ), BenchIsland ),
                                            IslandAnalysisClusterDensity );
                analyses[ kind ]->state.analysisState = IslandAnalysisState_Complete;
                for( uint64_t i = 0u; i < analyses[ kind ]->state.clusterCountX; i += 2u )
                {
                    analyses[ kind ]->getCluster( i, i % analyses[ kind ]->state.clusterCountZ )->nodesCount = 12u;
                }
                context.pAnalyses[ kind ] = analyses[ kind ];
            }
            pRespawn = EnemyRespawnState::create( &s_allocator, &random, BenchIsland, 0.75f );
            if( pLive != nullptr )
            {
                for( uint32_t kind = 0u; kind < 5u; ++kind )
                {
                    context.pAnalyses[ kind ] = pLive->analyses[ kind ];
                }
                context.nightSpawnKind = LiveNightArea;
            }
            context.pRespawn = pLive != nullptr ? pLive->pRespawn : pRespawn;
            context.pSystems = &systems;
            context.pEventSystem = &events;
            context.pDayTime = &dayTime;
            context.pSettingsMask = &settings;
            context.islandSize = BenchIsland;
            context.pTickCounter = &tick;
            context.pQuestFinalized = &copies.questFinalized;
            context.pEarnCredits = &copies.earnCredits;
            context.pTrades = &copies.tradeItems;
        }
        ~BenchIslandState()
        {
            copies.removeFrom( &events );
            unregisterIslandEventTypes( &events );
            s_allocator.free( events.destroy().pData, 0u );
            EnemyRespawnState::destroy( pRespawn );
            for( IslandAnalysis* pAnalysis : analyses )
            {
                IslandAnalysis::destroy( &s_allocator, pAnalysis );
            }
        }

        void runTick()
        {
            updateIsland( &context, pState.get(), clients.data(), Dt );
            ++tick;
        }
    };

    // The peer: an entity object per entity, each updating its own pieces.
    class EntityObject
    {
      public:
        virtual ~EntityObject() = default;
        virtual void update( float dt, uint32_t tick ) = 0;
    };

    class MovingEntity final : public EntityObject
    {
      public:
        explicit MovingEntity( const Spawn& spawn ) : remaining( spawn.lifetime )
        {
            memcpy( position, spawn.position, sizeof( position ) );
            memcpy( velocity, spawn.velocity, sizeof( velocity ) );
        }
        void update( float dt, uint32_t tick ) override
        {
            move( position, velocity, dt );
            memcpy( history[ tick % HistoryLength ], position, sizeof( position ) );
            age( &ageSeconds, &remaining, dt );
        }
        float position[ 3 ];
        float velocity[ 3 ];
        float history[ HistoryLength ][ 3 ] = {};
        float ageSeconds = 0.0f;
        float remaining;
    };

    struct ObjectIsland
    {
        std::vector< std::unique_ptr< EntityObject > > entities;
        MemoryRange block{ s_allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystemMemory" ),
                           EventSystemMemorySize };
        EventSystem events;
        uint32_t tick = 0u;

        LiveServices* pLive;

        explicit ObjectIsland( const std::vector< Spawn >& spawns, LiveServices* pLiveServices = nullptr )
            : pLive( pLiveServices )
        {
            for( const Spawn& spawn : spawns )
            {
                entities.push_back( std::make_unique< MovingEntity >( spawn ) );
            }
            if( !events.create( block ) || !registerIslandEventTypes( &events ) )
            {
                std::abort();
            }
        }
        ~ObjectIsland()
        {
            unregisterIslandEventTypes( &events );
            s_allocator.free( events.destroy().pData, 0u );
        }
        void runTick()
        {
            if( pLive != nullptr )
            {
                pLive->pFluid->simulateStep( LiveServices::players(), tick );
            }
            for( const std::unique_ptr< EntityObject >& pEntity : entities )
            {
                pEntity->update( Dt, tick );
            }
            events.dispatchEvents();
            events.dispatchEvents();
            if( pLive != nullptr )
            {
                pLive->updateAnalyses( Dt );
                pLive->respawnStep( Dt );
            }
            ++tick;
        }
        double checksum() const
        {
            double sum = 0.0;
            for( const std::unique_ptr< EntityObject >& pEntity : entities )
            {
                const MovingEntity& e = static_cast< const MovingEntity& >( *pEntity );
                sum += double( e.position[ 0 ] ) + double( e.position[ 2 ] ) + double( e.ageSeconds ) +
                       double( e.remaining ) + double( e.history[ 3 ][ 0 ] );
            }
            return sum;
        }
    };

    const bool s_checked = []
    {
        for( uint32_t count : { 0u, 500u, 5000u } )
        {
            const std::vector< Spawn > spawns = makeSpawns( count );
            BenchIslandState island( spawns );
            ObjectIsland objects( spawns );
            for( uint32_t i = 0u; i < CheckTicks; ++i )
            {
                island.runTick();
                objects.runTick();
            }
            if( island.systems.checksum() != objects.checksum() )
            {
                std::fprintf( stderr, "island tick and entity objects differ at %u entities\n", count );
                std::abort();
            }
        }
        return true;
    }();

    // An analysis rerun and most of the rest after it: 300 seconds at 30 ticks.
    constexpr int64_t LiveCycleTicks = 9000;
    constexpr uint32_t LiveShareTicks = uint32_t( LiveCycleTicks );
    constexpr uint32_t LiveCheckTicks = 600u;

    const bool s_liveChecked = []
    {
        setTraceLevel( TraceLevel_Fatal );
        const uint32_t count = bench::isSmokeRun() ? 50u : 1000u;
        const std::vector< Spawn > spawns = makeSpawns( count );
        LiveServices ours;
        LiveServices peers;
        BenchIslandState island( spawns, &ours );
        ObjectIsland objects( spawns, &peers );
        for( uint32_t i = 0u; i < LiveCheckTicks; ++i )
        {
            island.runTick();
            objects.runTick();
        }
        if( island.systems.checksum() != objects.checksum() || ours.checksum() != peers.checksum() ||
            ours.spawner.count == 0u || ours.spawner.count != peers.spawner.count )
        {
            std::fprintf( stderr,
                          "live island tick and entity objects differ at %u entities (entities %.17g / %.17g, "
                          "services %.17g / %.17g, spawned %llu / %llu)\n",
                          count, island.systems.checksum(), objects.checksum(), ours.checksum(), peers.checksum(),
                          static_cast< unsigned long long >( ours.spawner.count ),
                          static_cast< unsigned long long >( peers.spawner.count ) );
            std::abort();
        }
        return true;
    }();

    uint64_t getThreadCpuNs()
    {
        timespec now{};
        clock_gettime( CLOCK_THREAD_CPUTIME_ID, &now );
        return uint64_t( now.tv_sec ) * 1000000000u + uint64_t( now.tv_nsec );
    }

    // Both sides tick in turn (which goes first alternates), each tick timed on the thread's CPU clock, so that a
    // busy machine weighs on both alike; the benchmark reports one side's ticks. Both end in the same state.
    void runLivePair( benchmark::State& state, bool reportOurs )
    {
        const std::vector< Spawn > spawns = makeSpawns( uint32_t( state.range( 0 ) ) );
        LiveServices ours;
        LiveServices peers;
        BenchIslandState island( spawns, &ours );
        ObjectIsland objects( spawns, &peers );
        bool oursFirst = true;
        uint64_t oursNs = 0u;
        uint64_t peerNs = 0u;
        for( auto _ : state )
        {
            const uint64_t start = getThreadCpuNs();
            oursFirst ? island.runTick() : objects.runTick();
            const uint64_t middle = getThreadCpuNs();
            oursFirst ? objects.runTick() : island.runTick();
            const uint64_t end = getThreadCpuNs();
            ( oursFirst ? oursNs : peerNs ) += middle - start;
            ( oursFirst ? peerNs : oursNs ) += end - middle;
            const bool reportFirst = oursFirst == reportOurs;
            state.SetIterationTime( double( reportFirst ? middle - start : end - middle ) * 1e-9 );
            oursFirst = !oursFirst;
        }
        // The two sides of this one loop: the steadiest comparison on a busy machine.
        state.counters[ "pair_ratio" ] = peerNs != 0u ? double( oursNs ) / double( peerNs ) : 0.0;
        if( island.systems.checksum() != objects.checksum() || ours.checksum() != peers.checksum() ||
            ours.spawner.count != peers.spawner.count )
        {
            state.SkipWithError( "the island tick and the entity objects ended in different states" );
        }
        state.counters[ "spawned" ] = double( ours.spawner.count );
    }

    void liveIslandTick( benchmark::State& state )
    {
        runLivePair( state, true );
        // The parts of the tick, on another island over the same ticks (after the loop: untimed).
        LiveServices timedServices;
        BenchIslandState timed( makeSpawns( uint32_t( state.range( 0 ) ) ), &timedServices );
        const uint32_t shareTicks = bench::isSmokeRun() ? 2u : LiveShareTicks;
        timed.systems.startTiming();
        for( uint32_t i = 0u; i < shareTicks; ++i )
        {
            timed.runTick();
        }
        timed.systems.stopTiming();
        double total = 0.0;
        for( uint64_t ns : timed.systems.partNs )
        {
            total += double( ns );
        }
        const char* const names[ TickPart_Count ] = { "share_fluids", "share_analyses", "share_respawn",
                                                      "share_components", "share_rest" };
        for( uint32_t part = 0u; part < TickPart_Count; ++part )
        {
            state.counters[ names[ part ] ] = total > 0.0 ? double( timed.systems.partNs[ part ] ) / total : 0.0;
        }
        benchmark::DoNotOptimize( timed.systems.checksum() + timedServices.checksum() );
    }

    void liveEntityObjectTick( benchmark::State& state ) { runLivePair( state, false ); }

    void islandTick( benchmark::State& state )
    {
        BenchIslandState island( makeSpawns( uint32_t( state.range( 0 ) ) ) );
        for( auto _ : state )
        {
            island.runTick();
        }
        benchmark::DoNotOptimize( island.systems.checksum() );
    }

    void entityObjectTick( benchmark::State& state )
    {
        ObjectIsland objects( makeSpawns( uint32_t( state.range( 0 ) ) ) );
        for( auto _ : state )
        {
            objects.runTick();
        }
        benchmark::DoNotOptimize( objects.checksum() );
    }
}  // namespace

// 1,000, 10,000 and 40,000 entities: the scale curve.
BENCHMARK( islandTick )->Arg( 0 )->Arg( 500 )->Arg( 1000 )->Arg( 5000 )->Arg( 10000 )->Arg( 40000 )->Unit( benchmark::kMicrosecond );
BENCHMARK( entityObjectTick )->Arg( 0 )->Arg( 500 )->Arg( 1000 )->Arg( 5000 )->Arg( 10000 )->Arg( 40000 )->Unit( benchmark::kMicrosecond );
QUOR_BENCH_RATIO( "islandTick/0", "entityObjectTick/0" );
QUOR_BENCH_RATIO( "islandTick/500", "entityObjectTick/500" );
QUOR_BENCH_RATIO( "islandTick/1000", "entityObjectTick/1000" );
QUOR_BENCH_RATIO( "islandTick/5000", "entityObjectTick/5000" );
QUOR_BENCH_RATIO( "islandTick/10000", "entityObjectTick/10000" );
QUOR_BENCH_RATIO( "islandTick/40000", "entityObjectTick/40000" );

// The live services at 1,000, 10,000 and 40,000 entities, one analysis cycle per measurement.
BENCHMARK( liveIslandTick )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->Iterations( bench::getIterations( LiveCycleTicks ) )->UseManualTime()->Unit( benchmark::kMicrosecond );
BENCHMARK( liveEntityObjectTick )->Arg( 1000 )->Arg( 10000 )->Arg( 40000 )->Iterations( bench::getIterations( LiveCycleTicks ) )->UseManualTime()->Unit( benchmark::kMicrosecond );
QUOR_BENCH_RATIO( "liveIslandTick/1000/iterations:9000/manual_time", "liveEntityObjectTick/1000/iterations:9000/manual_time" );
QUOR_BENCH_RATIO( "liveIslandTick/10000/iterations:9000/manual_time", "liveEntityObjectTick/10000/iterations:9000/manual_time" );
QUOR_BENCH_RATIO( "liveIslandTick/40000/iterations:9000/manual_time", "liveEntityObjectTick/40000/iterations:9000/manual_time" );

QUOR_BENCH_MAIN();
