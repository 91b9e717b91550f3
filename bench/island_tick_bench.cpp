// Time per island tick (in microseconds; the budget is 33 ms) on a 512 x 256 x 512 island with 0 to 40,000
// entities: the tick's 59 steps with the island's event system (all 29 event types), five finished analyses and the
// enemy respawn planning (the save step has no containers here); the entities' per-tick work is done by walking dense
// component arrays in the component steps. Paired with what a user would write instead: one heap object per entity
// with a virtual update, called for every entity each tick, plus the same event dispatch. Both sides do the same
// entity work and are checked to end in the same state.
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/random.h"
#include "bench_ratio.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_tick.h"
#include "vx_world_sync/sources/global/client_slot.h"
#include "vx_world/sources/global/island_analysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

    // The island's component steps over dense arrays; every other system of the tick is idle.
    class DenseTickSystems final : public IslandTickSystems
    {
      public:
        explicit DenseTickSystems( const std::vector< Spawn >& spawns )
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
        void simulateFluidStep( const FluidPlayerPositions&, uint32_t ) override {}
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
        void updateAnalyses( float ) override {}
        DayPhase getDayPhase() override { return DayPhase_Night; }
        void planEnemyRespawns( uint32_t, DayPhase ) override {}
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

        explicit BenchIslandState( const std::vector< Spawn >& spawns ) : systems( spawns )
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
            context.pSystems = &systems;
            context.pEventSystem = &events;
            context.pDayTime = &dayTime;
            context.pRespawn = pRespawn;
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

        explicit ObjectIsland( const std::vector< Spawn >& spawns )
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
            for( const std::unique_ptr< EntityObject >& pEntity : entities )
            {
                pEntity->update( Dt, tick );
            }
            events.dispatchEvents();
            events.dispatchEvents();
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

QUOR_BENCH_MAIN();
