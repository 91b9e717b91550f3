// 200 enemies on one island, time per tick of their update (the "budget_percent" counter is the share of the 33 ms
// budget of one tick): awake ones chase a target that circles among them (their tree runs every tick, they run,
// turn and measure their movement mesh again in each new cell), paired with the same enemies asleep (no target, no
// player near: the tree sleeps 25 to 60 ticks, the body stands and its mesh is kept while the voxels stay). The goal: 200 awake enemies under 15% of the budget, asleep ones
// next to nothing. The asleep ones again at 10,000, 20,000 and 40,000 enemies on a 1,024 x 64 x 1,024 island, four
// voxels apart (the field they stand on grows with their number): "ns_per_enemy" is the cost of one enemy's tick at
// each size, and the ratio 40,000 / 10,000 over 4 is the growth (its log base 4 is the growth exponent; 1 is linear).
#include "base/sources/global/random.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "entity/sources/global/chunked_component_storage.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_theme.h"

#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
    using namespace quor;

    // Fills a grid of 20 columns by 10 rows on the small island, as laid out in the Island
    // constructor.
    constexpr uint32_t EnemyCount = 200u;
    // Distance in voxels between neighbouring enemies in the large field.
    constexpr uint32_t FieldSpacing = 4u;
    // The only entity that BenchPositions gives a transform; awake enemies are given it as their
    // target.
    constexpr EntityId TargetId = 900u;
    constexpr uint32_t ImpactId = 7u;
    // One above the solid layer laid at height 10, so the enemies start standing on it.
    constexpr float Floor = 11.0f;

    class BenchAttributes final : public EnemyImpactAttributes
    {
      public:
        // Answers only the movement speed attribute, with the island's speed: 4 when awake, 0 when
        // asleep. Any other name reports no value.
        bool getAttributeValue( float* pValue, uint32_t, uint32_t nameId ) override
        {
            if( nameId != EnemyMovementSpeedAttribute )
            {
                return false;
            }
            *pValue = speed;
            return true;
        }
        // Every fraction reads as full, and both setters accept what they are given and drop it.
        bool getAttributeFraction( float* pFraction, uint32_t, uint32_t ) override
        {
            *pFraction = 1.0f;
            return true;
        }
        bool setAttributeFraction( uint32_t, uint32_t, float ) override { return true; }
        bool setAttributeValue( uint32_t, uint32_t, float ) override { return true; }
        float speed = 0.0f;
    };

    class BenchPositions final : public PositionProvider
    {
      public:
        // Answers only for TargetId, with the circling position that tick() sets.
        bool getEntityTransform( Vector3* pPosition, Quaternion*, EntityId id, uint32_t ) override
        {
            if( id != TargetId )
            {
                return false;
            }
            *pPosition = target;
            return true;
        }
        Vector3 target{ 128.0f, Floor, 128.0f, 0.0f };
    };

    // Raw storage for one component. alignas(16) puts every record, and so every component reached
    // through enemy(), on a 16-byte boundary, and it makes sizeof a multiple of 16; tick() passes
    // that size as the stride.
    struct alignas( 16 ) EnemyRecord
    {
        uint8_t bytes[ EnemyServerControlComponent::ComponentSize ];
    };

    struct Island
    {
        bench::HeapAllocator<> allocator;
        ChunkHandler chunks{};
        BTFunctionTable functions{};
        BehaviorTreeNode node{ BTNodeType_Leaf, 0u, 0xffffu, 0xffffu, 0xffffu, 255u,
                               uint8_t( EnemyBtFunctions::UpdateCurrentTargetPosition ) };
        BehaviorTree tree{};
        BehaviorTreeResource treeResource{ &tree };
        EnemyServerControlComponent::InitData config{};
        uint32_t count;
        // The () value-initializes the array, so every record starts zeroed before its header is
        // filled.
        std::unique_ptr< EnemyRecord[] > records;
        std::vector< Vector3 > positions;
        std::vector< Quaternion > orientations;
        uint32_t impactId = ImpactId;
        BenchAttributes attributes;
        BenchPositions targets;
        MersenneTwister random{};
        MwcRandom mwc{};
        GravityConfig gravity{ 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };
        IslandComponentContext componentContext;
        EnemyUpdateServices services;
        ComponentUpdateContext context;
        ChunkHeader storage{};
        // Set only at the very end of a complete constructor. While it stays false, runTicks skips
        // the run and the destructor skips the shutdown.
        bool ready = false;

        // The 200-enemy field (width 0) or a square field of `enemies` on the largest island.
        Island( bool awake, uint32_t enemies, uint32_t width )
            : count( enemies ), records( new EnemyRecord[ enemies ]() ), positions( enemies ), orientations( enemies )
        {
            // A nonzero width selects the large field, with 1,024 voxels a side instead of 256.
            const bool field = width != 0u;
            const uint32_t side = field ? 1024u : 256u;
            chunks.pAllocator = &allocator;
            if( !chunks.create( IslandSize{ side, 64u, side } ) || !createEnemyBTFunctionTable( &functions, &allocator ) )
            {
                return;
            }
            // Lays one solid voxel per column at height 10, creating each chunk the first time it
            // is touched. That is 256 × 256 = 65,536 voxels on the small island and 1,048,576 on
            // the large one.
            for( uint32_t x = 0u; x < side; ++x )
            {
                for( uint32_t z = 0u; z < side; ++z )
                {
                    const VoxelIndex index = encodeVoxelMortonIndexInteger( x, 10u, z );
                    ChunkRecord* pChunk = chunks.getOrCreateChunk( getChunkIndex( index ) );
                    if( pChunk == nullptr )
                    {
                        return;
                    }
                    pChunk->voxels[ getVoxelOffsetInChunk( index ) ] = 1u;
                }
            }
            // A one-node tree whose single leaf runs the target-position update function.
            tree.nodes = { &node, 1u };
            config.btTree = &treeResource;
            config.separationRadius = 2.0f;
            config.moveBackwardsDistance = 5.0f;
            config.angleLerpSpeed = 3.5f;
            config.underWaterSpeedMultiplier = 1.0f;
            config.pushbackConfig = { 1.0f, 2u, true };
            config.sizeInBlocks = Vector3{ 1.0f, 2.0f, 1.0f, 0.0f };
            config.affiliation = 2;
            config.breatheThroughLungs = true;
            config.useMovementMesh = true;
            config.movementMeshConfig.maxStepHeight = 1.0f;
            // Enemies are allowed to move and turn from creation. The asleep run differs from the
            // awake one only by speed 0 and no target.
            config.startupFlags.flags = EnemyFlags_AllowedToMove | EnemyFlags_AllowedToTurn;
            attributes.speed = awake ? 4.0f : 0.0f;
            // The fixed seed 11 and the default MWC state make every run draw the same random
            // values.
            random.seed( 11u );
            mwc.initDefault();
            componentContext.pAllocator = &allocator;
            componentContext.pVoxels = &chunks;
            services.pFunctions = &functions;
            services.pRandom = &random;
            services.pMwc = &mwc;
            services.pVoxels = &chunks;
            services.pPositions = &targets;
            services.pAttributes = &attributes;
            services.pGravity = &gravity;
            // One tick is 1/30 s, the rate behind the 33 ms budget, and ticks count from 1.
            context.dt = 1.0f / 30.0f;
            context.tick = 1u;
            context.pEnemies = &services;
            for( uint32_t index = 0u; index < count; ++index )
            {
                EnemyServerControlComponent* pEnemy = enemy( index );
                // In the large field, columns are 4 voxels apart starting at 8.5; width 200 puts
                // the last one at 8.5 + 199 × 4 = 804.5. In the small field, 20 columns are 6
                // apart and 10 rows 12 apart, so x runs from 68.5 to 182.5 and z from 68.5 to
                // 176.5, around the target's circle.
                positions[ index ] =
                    field ? Vector3{ 8.5f + float( ( index % width ) * FieldSpacing ), Floor,
                                     8.5f + float( ( index / width ) * FieldSpacing ), 0.0f }
                          : Vector3{ 68.5f + float( index % 20u ) * 6.0f, Floor, 68.5f + float( index / 20u ) * 12.0f,
                                     0.0f };
                orientations[ index ] = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                pEnemy->header.entityId = EntityId( 100u + index );
                pEnemy->header.flags = ComponentFlag_Active;
                // Each connector points at this enemy's slot in positions or orientations, which
                // the update writes. Those vectors are never resized, so the pointers stay valid.
                pEnemy->connectorPosition = { &positions[ index ], nullptr };
                pEnemy->connectorOrientation = { &orientations[ index ], nullptr };
                pEnemy->connectorImpactId = { &impactId, nullptr };
                // Creation and initialization must both return 0; on the first failure the
                // constructor returns with ready still false.
                if( createEnemyServerControlComponent( &pEnemy->header, &config, nullptr ) != 0 ||
                    initializeEnemyServerControlComponent( &pEnemy->header, &componentContext, 0u ) != 0 )
                {
                    return;
                }
                if( awake )
                {
                    EnemyControlState* pData = getEnemyControlData( pEnemy );
                    pEnemy->socketTargetEntityId = TargetId;
                    // These are squared distances, so the band runs from 2 to 3 units.
                    pData->minDistanceSquared = 4.0f;
                    pData->maxDistanceSquared = 9.0f;
                }
            }
            // The records as the island's storage holds them: one chunk, walked by the island's own update step.
            storage.pData = records[ 0 ].bytes;
            storage.slotCount = uint16_t( count );
            ready = true;
        }
        ~Island()
        {
            // Every enemy is shut down only when setup completed; the function table and the
            // chunks are destroyed either way.
            if( ready )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    shutdownEnemyServerControlComponent( &enemy( index )->header, &componentContext );
                }
            }
            destroyBTFunctionTable( &functions, &allocator );
            chunks.destroy();
        }

        // Views record index as a component; index must be below count.
        EnemyServerControlComponent* enemy( uint32_t index )
        {
            return reinterpret_cast< EnemyServerControlComponent* >( records[ index ].bytes );
        }

        // One tick: the target circles through the field, every enemy updates.
        void tick()
        {
            // The target moves 0.02 rad per tick on a radius of 50 around (128, 128), so one lap
            // takes about 314 ticks, roughly 10.5 s.
            const float angle = float( context.tick ) * 0.02f;
            targets.target = Vector3{ 128.0f + 50.0f * std::cos( angle ), Floor, 128.0f + 50.0f * std::sin( angle ), 0.0f };
            // The stride is sizeof(EnemyRecord), which matches how the records sit in memory.
            updateEnemyServerControlComponents( ComponentUpdateRange{ &storage, uint32_t( sizeof( EnemyRecord ) ) },
                                                context );
            ++context.tick;
        }

        // Sum of |x| + |z| over all enemies. runTicks compares it before and after the run to tell
        // whether the enemies moved.
        float travelled() const
        {
            float sum = 0.0f;
            for( const Vector3& position : positions )
            {
                sum += std::fabs( position.x ) + std::fabs( position.z );
            }
            return sum;
        }
    };

    void setBudgetCounter( benchmark::State& state, std::chrono::steady_clock::duration elapsed )
    {
        const double seconds = std::chrono::duration< double >( elapsed ).count();
        // Avoids dividing by zero when no iteration ran.
        const double iterations = state.iterations() != 0 ? double( state.iterations() ) : 1.0;
        state.counters[ "ms_per_tick" ] = seconds / iterations * 1000.0;
        // Share of one 1/30 s tick: 1 ms per tick gives 0.001 × 30 × 100 = 3, so the 15% goal is 5
        // ms.
        state.counters[ "budget_percent" ] = seconds / iterations * 30.0 * 100.0;
    }

    void runTicks( benchmark::State& state, bool awake, uint32_t enemies = EnemyCount, uint32_t width = 0u )
    {
        Island island( awake, enemies, width );
        if( !island.ready )
        {
            state.SkipWithError( "the island could not be set up" );
            return;
        }
        const float before = island.travelled();
        // Timed by hand around the whole loop, so ms_per_tick and ns_per_enemy include the loop's
        // own overhead.
        const auto start = std::chrono::steady_clock::now();
        for( auto _ : state )
        {
            island.tick();
            // Acts as a compiler memory barrier, so the tick's writes cannot be treated as unused.
            benchmark::ClobberMemory();
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        setBudgetCounter( state, elapsed );
        // Time per enemy per tick. For example, 40 ms over 100 ticks of 10,000 enemies is
        // 40,000,000 ns / 1,000,000 = 40 ns.
        state.counters[ "ns_per_enemy" ] = std::chrono::duration< double, std::nano >( elapsed ).count() /
                                           ( double( state.iterations() != 0 ? state.iterations() : 1 ) * enemies );
        // Awake enemies must have moved, asleep ones must not have.
        const bool moved = island.travelled() != before;
        // A failed check marks the run as an error, so its times are not taken for a working
        // update.
        if( moved != awake )
        {
            state.SkipWithError( awake ? "the awake enemies did not move" : "the asleep enemies moved" );
        }
    }

    void enemiesAwake( benchmark::State& state ) { runTicks( state, true ); }
    void enemiesAsleep( benchmark::State& state ) { runTicks( state, false ); }
    void enemiesAsleepField( benchmark::State& state )
    {
        const uint32_t enemies = uint32_t( state.range( 0 ) );
        // The smallest width whose square holds all the enemies: 10,000 gives 100, 20,000 gives
        // 142 (141² = 19,881 is too small), and 40,000 gives 200.
        uint32_t width = 1u;
        while( width * width < enemies )
        {
            ++width;
        }
        runTicks( state, false, enemies, width );
    }
}  // namespace

BENCHMARK( enemiesAwake )->Unit( benchmark::kMicrosecond );
BENCHMARK( enemiesAsleep )->Unit( benchmark::kMicrosecond );
// Each size doubles the one before, and the field's area grows with it.
BENCHMARK( enemiesAsleepField )->Arg( 10000 )->Arg( 20000 )->Arg( 40000 )->Unit( benchmark::kMicrosecond );
// Asleep against awake at 200 enemies, which shows how much sleeping saves.
QUOR_BENCH_RATIO( "enemiesAsleep", "enemiesAwake" );
// Twice the enemies, so a ratio near 2 means the cost grows linearly.
QUOR_BENCH_RATIO( "enemiesAsleepField/20000", "enemiesAsleepField/10000" );
// Four times the enemies of the 10,000 run.
QUOR_BENCH_RATIO( "enemiesAsleepField/40000", "enemiesAsleepField/10000" );

QUOR_BENCH_MAIN();
