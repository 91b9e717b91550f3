// The island tick's 36 component steps over about 2,000 mixed entities in chunked storage (time per tick; the
// "budget_percent" counter is the share of the 33 ms budget of one tick), paired with what a user would write
// instead: one plain loop over a flat array of the same records doing the same per-entity work (day-time values, the
// transform history, square and quest triggers, the manual loot gate). The goal is a whole tick under 2% of its
// budget on one core. Both sides are checked to end in the same state before they are timed.
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/entity_template_memory_source.h"
#include "gameplay_components/sources/global/component_tick.h"
#include "gameplay_components/sources/global/logic_components.h"
#include "replication/sources/global/history_buffer.h"
#include "replication/sources/global/replication_components.h"
#include "gameplay_components/sources/global/island_component_types.h"

#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    // Each trigger entity carries a square trigger, a history buffer and day-time values; the flat
    // side keeps one Trigger record for each.
    constexpr uint32_t TriggerCount = 800u;    // square trigger, history, day-time values
    // Only the first QuestCount triggers get a quest entity. If this exceeded TriggerCount, fewer
    // quests would exist than checkSameWork expects to be triggered.
    constexpr uint32_t QuestCount = 400u;      // quest trigger and manual loot drop
    // One bystander is made per trigger, on the chunked side only; the flat side has no record for
    // them.
    constexpr uint32_t BystanderCount = 800u;  // types whose updates are still stand-ins
    // Players are made with the fixed ids 0 to 3, which fill the four ids of the Players pool.
    constexpr uint32_t PlayerCount = 4u;
    // The quest id every quest trigger waits for. It is the only quest BenchQuests ever reports in
    // a state other than 0.
    constexpr uint32_t AwaitedQuest = 0x51u;
    constexpr uint32_t AwaitedState = 3u;
    // This is compared against a squared distance, so a trigger is active when a player is
    // strictly closer than 20 units.
    constexpr float TriggerSquaredDistance = 400.0f;

    using HeapAllocator = bench::HeapAllocator<>;

    // The quest state both sides read: a quest reaches the awaited state at tick 10.
    struct BenchQuests final : QuestStateSource
    {
        // This always succeeds and ignores the context. From tick 10 on, the awaited quest reads
        // AwaitedState, so every quest trigger fires at tick 10, inside the 12 checked ticks (0 to
        // 11).
        bool getQuestState( quest::ContextId, uint32_t questId, uint32_t* pState ) override
        {
            *pState = questId == AwaitedQuest && tick >= 10u ? AwaitedState : 0u;
            return true;
        }
        // Set by the owner before each tick, so both sides read the same state for the same tick.
        uint32_t tick = 0u;
    };

    std::vector< Vector3 > makePositions( uint32_t count, uint32_t seed )
    {
        // The engine is seeded, so both sides get identical positions for the same seed: 3 for
        // players and 5 for triggers.
        std::mt19937 engine( seed );
        std::uniform_real_distribution< float > where( 0.0f, 512.0f );
        std::vector< Vector3 > positions( count );
        for( Vector3& position : positions )
        {
            // Everything sits at height 40, so player-to-trigger distances differ only in x and z.
            position = Vector3{ where( engine ), 40.0f, where( engine ), 0.0f };
        }
        return positions;
    }

    struct Island
    {
        HeapAllocator allocator;
        ComponentTypeRegistry registry{};
        // These config blocks are referenced by address from the declarations below, so they must
        // live as long as the Island.
        SqrTriggerComponent::InitData sqrConfig{ TriggerSquaredDistance };
        ServerQuestTriggerComponent::InitData questConfig{ AwaitedQuest, AwaitedState };
        // A player is refused without an impact and an inventory bound to its control component.
        ComponentDeclaration player[ 4 ] = { { nullptr, EntityBaseServerComponent::TypeCrc, "base" },
                                             { nullptr, ServerPlayerControlComponent::TypeCrc, "control" },
                                             { nullptr, ServerInventoryComponent::TypeCrc, "inventory" },
                                             { nullptr, ImpactComponent::TypeCrc, "impact" } };
        // The 1, 2 and 3 here line up with the control, inventory and impact entries of the player
        // array, so reordering that array breaks these bindings.
        BindingInformation playerBindings[ 2 ] = {
            { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_ImpactId, 3u,
              ImpactComponent::Socket_ImpactId },
            { BindingType_Local, 1u, ServerPlayerControlComponent::Connector_Inventory, 2u,
              ServerInventoryComponent::Socket_Inventory } };
        ComponentDeclaration trigger[ 4 ] = { { nullptr, EntityBaseServerComponent::TypeCrc, "base" },
                                              { &sqrConfig, SqrTriggerComponent::TypeCrc, "trigger" },
                                              { nullptr, HistoryBufferComponent::TypeCrc, "history" },
                                              { nullptr, DayTimeComponent::TypeCrc, "daytime" } };
        // A loot drop is refused without its owner's transform.
        BindingInformation questBindings[ 2 ] = {
            { BindingType_Local, 2u, ServerLootDropComponent::Connector_Position, 0u,
              EntityBaseServerComponent::Socket_Position },
            { BindingType_Local, 2u, ServerLootDropComponent::Connector_Orientation, 0u,
              EntityBaseServerComponent::Socket_Orientation } };
        // Index 2 is the loot drop that questBindings ties to the base component at index 0.
        ComponentDeclaration quest[ 3 ] = { { nullptr, EntityBaseServerComponent::TypeCrc, "base" },
                                            { &questConfig, ServerQuestTriggerComponent::TypeCrc, "quest" },
                                            { nullptr, ServerLootDropComponent::TypeCrc, "loot" } };
        ComponentDeclaration bystander[ 4 ] = { { nullptr, EntityBaseServerComponent::TypeCrc, "base" },
                                                { nullptr, LifeTimeComponent::TypeCrc, "life" },
                                                { nullptr, ServerCraftingComponent::TypeCrc, "crafting" },
                                                { nullptr, ServerGrowComponent::TypeCrc, "grow" } };
        // Filled in by the constructor from lists; templates[i] pairs with links[i] and
        // resources[i].
        EntityTemplate templates[ 4 ] = {};
        // The second field of each link names resource index 0 to 3, which the constructor points
        // at templates 0 to 3.
        TemplateResourceLink links[ 4 ] = { { 0x7b000001u, { 0u, EntityTemplateServerResourceType } },
                                            { 0x7b000002u, { 1u, EntityTemplateServerResourceType } },
                                            { 0x7b000003u, { 2u, EntityTemplateServerResourceType } },
                                            { 0x7b000004u, { 3u, EntityTemplateServerResourceType } } };
        EntityTemplateRegistryData registryData{};
        EntityTemplateResource resources[ 4 ] = {};
        MemoryTemplateSource source;
        KeepTemplatesPolicy policy;
        EntityTemplateRegistry templateRegistry{};
        ComponentContext context{};
        EntitySystem entities{};
        void* pBlock = nullptr;
        // Pool 0 holds the four player ids. Every other entity here comes from pool 1, which is
        // passed as the third argument of createEntity.
        const EntityIdPoolDescription pools[ 4 ] = { { 0u, 4u, 0xffffffffu, "Players" },
                                                     { 1u, 40000u, 0xff00ffffu, "Entities" },
                                                     { 2u, 4096u, 0xff0080ffu, "PIDEs" },
                                                     { 3u, 4096u, 0xffff0000u, "ClientOnlyEntities" } };
        HistoryBuffer history{};
        BenchQuests quests;
        // Nothing in the bench changes these values, so each tick writes the same day-time values
        // on both sides.
        DayTimeValues dayTime{ false, 0.25f };
        std::vector< Vector3 > playerPositions = makePositions( PlayerCount, 3u );
        // Each loot drop's manual trigger points at one byte of this vector, so the vector must
        // not be resized after setup.
        std::vector< uint8_t > dropTriggers;
        // Left false on any setup failure, and checkSameWork and componentTick both refuse to run
        // when it is.
        bool created = false;

        Island()
        {
            // Without the component types nothing else can be made, so created stays false.
            if( !createIslandComponentTypes( &registry, &allocator, getServerComponentCallbacks() ) )
            {
                return;
            }
            const struct
            {
                ComponentDeclaration* pComponents;
                uint32_t count;
            } lists[ 4 ] = { { player, 4u }, { trigger, 4u }, { quest, 3u }, { bystander, 4u } };
            for( uint32_t index = 0u; index < 4u; ++index )
            {
                // Each template takes the CRC of its link, so looking up a link's CRC finds the
                // matching template.
                templates[ index ].templateCRC = links[ index ].templateCRC;
                templates[ index ].components = { lists[ index ].pComponents, lists[ index ].count };
                templates[ index ].pDbgName = "Bench";
                resources[ index ].pTemplate = &templates[ index ];
            }
            // Only the player and quest templates have bindings between their components.
            templates[ 0 ].connectors = { playerBindings, 2u };
            templates[ 2 ].connectors = { questBindings, 2u };
            source.pResources = resources;
            registryData.entityTemplates = { links, 4u };
            // The template registry is created and its resources loaded before the entity system,
            // which receives it in its parameters.
            templateRegistry.create( &allocator, { &registryData, &policy, true }, &source );
            templateRegistry.loadTemplateResources( 0u );
            context.pAllocator = &allocator;
            const uint64_t blockSize = 16u * 1024u * 1024u;
            // 16 MiB of component storage. The size is a multiple of the 16-byte alignment, as
            // aligned_alloc requires, and the block is freed with std::free in the destructor.
            pBlock = std::aligned_alloc( 16u, blockSize );
            EntitySystemParameters parameters{};
            parameters.pAllocator = &allocator;
            parameters.pComponentTypeRegistry = &registry;
            parameters.pTemplateRegistry = &templateRegistry;
            parameters.dataStreamSize = 65536u;
            parameters.baseComponentTypeCrc = EntityBaseServerComponent::TypeCrc;
            parameters.pCreationParameterConfig = getDefaultCreationParameterConfig();
            parameters.pComponentContext = &context;
            parameters.pIdPools = pools;
            parameters.idPoolCount = 4u;
            parameters.pPredeclaredTypeCrcs = getIslandPredeclaredComponentTypes();
            parameters.predeclaredTypeCount = IslandPredeclaredComponentTypeCount;
            parameters.pComponentMemory = pBlock;
            parameters.componentMemorySize = blockSize;
            // Short-circuit evaluation: the history buffer is only created when the entity system
            // was.
            created = entities.create( parameters ) && history.create( &allocator );
            if( !created )
            {
                return;
            }
            history.reset();
            // Assigned before any loot drop takes a pointer into it.
            dropTriggers.assign( QuestCount, 0u );
            const CreationParameter parameter{};
            for( uint32_t slot = 0u; slot < PlayerCount; ++slot )
            {
                // Players take the fixed ids 0 to 3 from their own pool.
                if( !entities.createEntityWithId( EntityId( slot ), links[ 0 ].templateCRC, &parameter, true ) )
                {
                    created = false;
                    return;
                }
                // This binds to playerPositions by address, so that vector must not reallocate
                // while the Island lives.
                bindPosition< ServerPlayerControlComponent >( EntityId( slot ), &playerPositions[ slot ] );
            }
            // Interleaved, so that the types' chunks lie between each other as on an island.
            const std::vector< Vector3 > positions = makePositions( TriggerCount, 5u );
            // Each index makes one trigger, then a quest entity while index < QuestCount, then a
            // bystander. If ids are handed out in order from 4, trigger 0 is 4, its quest 5, its
            // bystander 6 and trigger 1 is 7. From index 400 the step is 2; FlatIsland copies this
            // numbering.
            for( uint32_t index = 0u; index < TriggerCount; ++index )
            {
                const EntityId id = entities.createEntity( links[ 1 ].templateCRC, &parameter, 1u, true );
                if( id == InvalidEntityId )
                {
                    created = false;
                    return;
                }
                // The trigger and the history both read the position from the base component
                // through pointers bound here.
                getBase( id )->position = positions[ index ];
                bindPosition< SqrTriggerComponent >( id, &getBase( id )->position );
                HistoryBufferComponent* pHistory = reinterpret_cast< HistoryBufferComponent* >(
                    entities.findComponent( HistoryBufferComponent::getType(), id ) );
                pHistory->connectorPosition = { &getBase( id )->position, nullptr };
                pHistory->connectorOrientation = { &getBase( id )->orientation, nullptr };
                // Gives the entity a slot in the history buffer, just as the flat side does for
                // the same id.
                history.allocateIndex( id );
                if( index < QuestCount )
                {
                    const EntityId questId = entities.createEntity( links[ 2 ].templateCRC, &parameter, 1u, true );
                    if( questId == InvalidEntityId )
                    {
                        created = false;
                        return;
                    }
                    ServerLootDropComponent* pLoot = reinterpret_cast< ServerLootDropComponent* >(
                        entities.findComponent( ServerLootDropComponent::getType(), questId ) );
                    // The drop reads its manual trigger from this quest's byte in dropTriggers,
                    // the same byte the flat side's record points to.
                    pLoot->connectorManualDropTrigger = { &dropTriggers[ index ], nullptr };
                }
                entities.createEntity( links[ 3 ].templateCRC, &parameter, 1u, true );
            }
        }

        ~Island()
        {
            history.destroy();
            entities.destroy();
            // destroy() is called again until it reports true.
            while( !templateRegistry.destroy() )
            {
            }
            registry.destroy();
            // The block is freed last, after the entity system that used it has been destroyed.
            std::free( pBlock );
        }

        EntityBaseServerComponent* getBase( EntityId id )
        {
            return reinterpret_cast< EntityBaseServerComponent* >( entities.getBaseComponent( id ) );
        }

        template< typename T >
        void bindPosition( EntityId id, const Vector3* pPosition )
        {
            // The result is used without a null check, so T must be part of the entity's template.
            T* pComponent = reinterpret_cast< T* >( entities.findComponent( T::getType(), id ) );
            pComponent->connectorPosition = { pPosition, nullptr };
        }

        void tick( uint32_t tickIndex )
        {
            // Set first, so the quest step sees this tick's state.
            quests.tick = tickIndex;
            ComponentUpdateContext updateContext;
            updateContext.pEntitySystem = &entities;
            // One tick at 30 Hz, the rate the 33 ms budget comes from.
            updateContext.dt = 1.0f / 30.0f;
            updateContext.tick = tickIndex;
            updateContext.island = IslandReference{ 0u, 0u, 1u, 2u };
            updateContext.pDayTime = &dayTime;
            updateContext.pHistory = &history;
            updateContext.pQuests = &quests;
            // Runs steps 1 through ComponentTickStep_Count in order, all of them on every tick.
            for( uint32_t step = 1u; step <= ComponentTickStep_Count; ++step )
            {
                runComponentTickStep( ComponentTickStep( step ), updateContext );
            }
        }

        uint32_t countActiveTriggers()
        {
            uint32_t count = 0u;
            for( const SqrTriggerComponent* pTrigger : entities.getConstComponentRange< SqrTriggerComponent >() )
            {
                // Sums the first active socket of every square trigger, for comparison with the
                // flat side's active flags.
                count += pTrigger->socketActive[ 0 ];
            }
            return count;
        }
        uint32_t countTriggeredQuests()
        {
            uint32_t count = 0u;
            for( const ServerQuestTriggerComponent* pTrigger :
                 entities.getConstComponentRange< ServerQuestTriggerComponent >() )
            {
                // Sums the first triggered socket of every quest trigger; after the checked ticks
                // this should equal QuestCount.
                count += pTrigger->socketTriggered[ 0 ];
            }
            return count;
        }
    };

    // The same records, one flat array per kind, and one loop each.
    struct FlatIsland
    {
        // The state the flat loop keeps per trigger to do the same work.
        struct Trigger
        {
            EntityId id;
            Vector3 position;
            Quaternion orientation;
            float sqrDistance;
            uint8_t active;
            uint8_t isDay;
            uint8_t isNight;
            float normalizedDayTime;
        };
        // Per quest: the quest and state it awaits, a triggered flag that stays set, and a pointer
        // to its manual drop byte.
        struct QuestRecord
        {
            uint32_t quest;
            uint32_t awaitedState;
            uint8_t triggered;
            uint8_t droppedLoot;
            const uint8_t* pDropTrigger;
        };

        HeapAllocator allocator;
        HistoryBuffer history{};
        BenchQuests quests;
        DayTimeValues dayTime{ false, 0.25f };
        std::vector< Vector3 > playerPositions = makePositions( PlayerCount, 3u );
        std::vector< Trigger > triggers;
        std::vector< QuestRecord > questRecords;
        std::vector< uint8_t > dropTriggers;
        // Counts how often the loot gate opens; it is read only so that the loop's result is
        // observed.
        uint32_t drops = 0u;

        FlatIsland()
        {
            history.create( &allocator );
            history.reset();
            dropTriggers.assign( QuestCount, 0u );
            const std::vector< Vector3 > positions = makePositions( TriggerCount, 5u );
            // The ids the chunked island gives: 4 on, three entities per trigger while quests are made, then two.
            EntityId id = EntityId( PlayerCount );
            for( uint32_t index = 0u; index < TriggerCount; ++index )
            {
                triggers.push_back( { id, positions[ index ], Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f },
                                      TriggerSquaredDistance, 0u, 0u, 0u, 0.0f } );
                history.allocateIndex( id );
                // The step after a trigger is 3 while a quest and a bystander follow it, and 2
                // once only a bystander does.
                id = EntityId( id + ( index < QuestCount ? 3u : 2u ) );
                if( index < QuestCount )
                {
                    // Points into dropTriggers, which was assigned above and is never resized.
                    questRecords.push_back( { AwaitedQuest, AwaitedState, 0u, 0u, &dropTriggers[ index ] } );
                }
            }
        }
        ~FlatIsland() { history.destroy(); }

        void tick( uint32_t tickIndex )
        {
            quests.tick = tickIndex;
            for( Trigger& trigger : triggers )
            {
                // Every trigger gets the same day-time values each tick, as the first per-entity
                // pass.
                trigger.normalizedDayTime = dayTime.phase;
                trigger.isNight = dayTime.isNight ? 1u : 0u;
                trigger.isDay = dayTime.isNight ? 0u : 1u;
            }
            // The frame is advanced before any entity is recorded into it.
            history.advanceFrame( tickIndex );
            for( const Trigger& trigger : triggers )
            {
                history.recordEntity( trigger.id, trigger.position, trigger.orientation );
            }
            for( Trigger& trigger : triggers )
            {
                trigger.active = 0u;
                for( const Vector3& player : playerPositions )
                {
                    const float x = trigger.position.x - player.x;
                    const float y = trigger.position.y - player.y;
                    const float z = trigger.position.z - player.z;
                    // The test uses strict less-than and breaks at the first player near enough,
                    // so a trigger is active when any player is within 20 units.
                    if( x * x + y * y + z * z < trigger.sqrDistance )
                    {
                        trigger.active = 1u;
                        break;
                    }
                }
            }
            // BenchQuests ignores the context, so this value doesn't affect the result.
            const quest::ContextId island{ 1u, 0x00000102u };
            for( QuestRecord& record : questRecords )
            {
                uint32_t state = 0u;
                if( quests.getQuestState( island, record.quest, &state ) && state == record.awaitedState )
                {
                    // Never reset, so a quest stays triggered on later ticks; the count check
                    // after 12 ticks relies on this.
                    record.triggered = 1u;
                }
            }
            for( QuestRecord& record : questRecords )
            {
                // droppedLoot is never set here, so each nonzero drop byte counts once on every
                // tick.
                if( record.droppedLoot == 0u && *record.pDropTrigger != 0u )
                {
                    ++drops;
                }
            }
        }

        uint32_t countActiveTriggers() const
        {
            uint32_t count = 0u;
            for( const Trigger& trigger : triggers )
            {
                count += trigger.active;
            }
            return count;
        }
        uint32_t countTriggeredQuests() const
        {
            uint32_t count = 0u;
            for( const QuestRecord& record : questRecords )
            {
                count += record.triggered;
            }
            return count;
        }
    };

    // Both sides end a dozen ticks in the same state, or the pair is not timed.
    bool checkSameWork()
    {
        // Built fresh for the check, separate from the Island that componentTick times later.
        Island island;
        FlatIsland flat;
        if( !island.created )
        {
            std::fprintf( stderr, "the island could not be set up\n" );
            return false;
        }
        // Ticks 0 to 11: the quest state turns at tick 10, so the last two ticks trigger the
        // quests.
        for( uint32_t tick = 0u; tick < 12u; ++tick )
        {
            island.tick( tick );
            flat.tick( tick );
        }
        // Besides equal counts, all 400 quests must have triggered and at least one trigger must
        // be active. A run where nothing happened on either side therefore fails.
        const bool same = island.countActiveTriggers() == flat.countActiveTriggers() &&
                          island.countTriggeredQuests() == flat.countTriggeredQuests() &&
                          island.countTriggeredQuests() == QuestCount && island.countActiveTriggers() != 0u;
        if( !same )
        {
            std::fprintf( stderr, "the two sides differ: %u/%u active, %u/%u triggered\n", island.countActiveTriggers(),
                          flat.countActiveTriggers(), island.countTriggeredQuests(), flat.countTriggeredQuests() );
        }
        return same;
    }

    // The loop's time per tick over the 1/30 s budget, in percent.
    void setBudgetCounter( benchmark::State& state, std::chrono::steady_clock::duration elapsed )
    {
        const double seconds = std::chrono::duration< double >( elapsed ).count();
        // Avoids dividing by zero when the loop ran no iterations.
        const double iterations = state.iterations() != 0 ? double( state.iterations() ) : 1.0;
        // Seconds per tick × 30 ticks per second × 100. For example, 66 µs per tick gives 66e-6 ×
        // 3000 = 0.198%.
        state.counters[ "budget_percent" ] = seconds / iterations * 30.0 * 100.0;
        // 4 + 800 + 400 + 800 = 2,004 entities on the chunked side.
        state.counters[ "entities" ] = double( PlayerCount + TriggerCount + QuestCount + BystanderCount );
    }

    void componentTick( benchmark::State& state )
    {
        // The check runs on its own Island before the timed one is built.
        if( !checkSameWork() )
        {
            state.SkipWithError( "the two sides do different work" );
            return;
        }
        Island island;
        if( !island.created )
        {
            state.SkipWithError( "the island could not be set up" );
            return;
        }
        uint32_t tick = 0u;
        // Wall time over the whole loop, measured outside the library's timer, feeds
        // budget_percent.
        const auto start = std::chrono::steady_clock::now();
        for( auto _ : state )
        {
            island.tick( tick++ );
            // Makes the tick's writes count as observed so they are not dropped.
            benchmark::ClobberMemory();
        }
        setBudgetCounter( state, std::chrono::steady_clock::now() - start );
        benchmark::DoNotOptimize( island.countActiveTriggers() );
    }

    void flatArrayTick( benchmark::State& state )
    {
        // No comparison is made here; componentTick's check covers both sides.
        FlatIsland flat;
        uint32_t tick = 0u;
        const auto start = std::chrono::steady_clock::now();
        for( auto _ : state )
        {
            flat.tick( tick++ );
            benchmark::ClobberMemory();
        }
        setBudgetCounter( state, std::chrono::steady_clock::now() - start );
        // drops is added so that the loot gate loop also has an observed result.
        benchmark::DoNotOptimize( flat.countActiveTriggers() + flat.drops );
    }
}  // namespace

// Both rows report microseconds per tick, and QUOR_BENCH_RATIO then pairs them by these names.
BENCHMARK( componentTick )->Unit( benchmark::kMicrosecond );
BENCHMARK( flatArrayTick )->Unit( benchmark::kMicrosecond );
QUOR_BENCH_RATIO( "componentTick", "flatArrayTick" );

QUOR_BENCH_MAIN();
