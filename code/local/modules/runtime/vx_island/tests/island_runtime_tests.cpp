#include "vx_island/sources/global/island_runtime.h"

#include "vx_island_world/sources/global/entity_event_handler.h"
#include "vx_island_world/sources/global/server_impact_finder.h"
#include "vx_impacts/sources/global/impact_builder.h"

#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem/sources/global/event_system.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include "base/sources/global/crc.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        // A handler of a gameplay module that is not built yet: it listens to gameplay events, so that the order in
        // which the wiring registered it shows in that type's listener list.
        struct ListeningHandler final : EventHandler
        {
            explicit ListeningHandler( const char* pName ) : EventHandler( pName ) {}
            void handle( const EventHeader* ) override {}
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                pList->append( GameplayEventData::SignatureCrc );
            }
        };

        // The island's entity event handler, listening to gameplay events as well so that its place in the
        // registration order shows beside the others.
        struct ListeningEntityEvents final : EntityEventHandler
        {
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                EntityEventHandler::appendHandledEventTypes( pList );
                pList->append( GameplayEventData::SignatureCrc );
            }
        };

        uint32_t dummyNodeFunction( void*, const void* ) { return 2u; }

        // Records what the wiring asks of the gameplay modules, in order.
        struct RecordingSystems final : IslandRuntimeSystems
        {
            std::vector< std::string > calls;
            const ImpactContext* pFilledContext = nullptr;
            ListeningHandler metrics{ "Metrics" };
            ListeningHandler mining{ "ServerMiningSystem" };
            ListeningEntityEvents entityEvents;
            ListeningHandler loot{ "LootEventHandler" };
            EntitySpawner* pEntityEventSpawner = nullptr;
            ImpactFinder* pLuaImpactFinder = nullptr;
            const BTFunctionTableEntry* pContextTables[ BehaviorTreeTableKind_Count ] = {};
            uint32_t contextCounts[ BehaviorTreeTableKind_Count ] = {};
            float tickLength = 0.0f;
            float analysisOffsets[ 5 ] = {};

            void bindMiningSystem( const IslandRuntimeContext& ) override { calls.push_back( "mining" ); }
            void createLuaState( MemoryAllocator* ) override { calls.push_back( "luaState" ); }
            void setupLuaEnvironment( ImpactFinder* pFinder, const IslandRuntimeContext& ) override
            {
                pLuaImpactFinder = pFinder;
                calls.push_back( "luaEnvironment" );
            }
            void executeLuaLibrary() override { calls.push_back( "luaLibrary" ); }
            void createEnemyRespawnState( MemoryAllocator*, float factor ) override
            {
                calls.push_back( factor == 0.75f ? "enemyRespawn" : "enemyRespawn wrong factor" );
            }
            EventHandler* createIslandMetrics( ImpactFinder*, const IslandRuntimeContext& ) override
            {
                calls.push_back( "metrics" );
                return &metrics;
            }
            void bindMetricsEventHandler() override { calls.push_back( "metricsListeners" ); }
            void fillImpactWorldContext( ImpactContext* pContext, const IslandRuntimeContext& ) override
            {
                tickLength = pContext->secondsPerTick;
                pFilledContext = pContext;
                calls.push_back( "impactWorldContext" );
            }
            void createCombatActions() override { calls.push_back( "combatActions" ); }
            EventHandler* getMiningSystemHandler() override
            {
                calls.push_back( "miningHandler" );
                return &mining;
            }
            EntityEventHandler* getEntityEventHandler() override
            {
                pEntityEventSpawner = entityEvents.getSpawner();
                calls.push_back( "entityEventHandler" );
                return &entityEvents;
            }
            EventHandler* getLootEventHandler() override
            {
                calls.push_back( "lootHandler" );
                return &loot;
            }
            EventHandler* createWorldEventEventsHandler( MemoryAllocator* pAllocator ) override
            {
                calls.push_back( "worldEventHandler" );
                return newObject< ListeningHandler >( pAllocator, "new:WorldEventEventsHandler", "WorldEventEventsHandler" );
            }
            void destroyWorldEventEventsHandler( MemoryAllocator* pAllocator, EventHandler* pHandler ) override
            {
                MemoryAllocator::deleteObject( pAllocator, static_cast< ListeningHandler* >( pHandler ) );
            }
            void bindBossFightListener() override { calls.push_back( "bossFightListener" ); }
            BTNodeFunction getBehaviorTreeFunction( BehaviorTreeTableKind, uint32_t ) override { return &dummyNodeFunction; }
            uint32_t getParameterTypeSignature( BehaviorTreeTableKind, uint32_t index, const char* pTypeName ) override
            {
                return pTypeName != nullptr ? computeStringCrc32( pTypeName ) : 0xe0000000u | index;
            }
            void initBehaviorTreeContext( BehaviorTreeTableKind kind, const BTFunctionTableEntry* pTable,
                                          uint32_t count ) override
            {
                pContextTables[ kind ] = pTable;
                contextCounts[ kind ] = count;
                calls.push_back( "btContext " + std::to_string( kind ) );
            }
            void fillComponentUpdateContext( ImpactFinder*, const IslandRuntimeContext& ) override
            {
                calls.push_back( "componentUpdateContext" );
            }
            void setupAnalysisScans( const float* pOffsets, uint32_t count ) override
            {
                for( uint32_t index = 0u; index < count && index < 5u; ++index )
                {
                    analysisOffsets[ index ] = pOffsets[ index ];
                }
                calls.push_back( "analysisScans " + std::to_string( count ) );
            }
        };

        struct IslandFixture
        {
            test::RecordingAllocator allocator;
            test::RecordingAllocator luaAllocator;
            void* pEventBlock = nullptr;
            EventSystem events;
            IslandEventCopyHandlers copies;
            RecordingSystems systems;
            IslandRuntime runtime;
            IslandRuntimeContext context{};

            explicit IslandFixture( uint32_t gameplaySettings = 0u )
            {
                pEventBlock = allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystem" );
                EXPECT_TRUE( events.create( MemoryRange{ pEventBlock, EventSystemMemorySize } ) );
                events.registerEventType< HitEffectEventData >( 8u, 8u );
                events.registerEventType< LockFocusTargetEventData >( 8u, 8u );
                events.registerEventType< PickupLootEventData >( 8u, 8u );
                events.registerEventType< GameplayEventData >( 8u, 16u );
                events.registerEventType< ShowGameplayMessageEventData >( 8u, 8u );
                events.registerEventType< CreditsChangedEventData >( 8u, 8u );
                events.registerEventType< QuestFinalizedEventData >( 8u, 8u );
                events.registerEventType< EarnCreditsEventData >( 8u, 8u );
                events.registerEventType< TradeItemEventData >( 8u, 8u );
                events.registerEventType< DestroyEventData >( 8u, 8u );
                events.registerEventType< SpawnEventData >( 8u, 8u );
                context.pAllocator = &allocator;
                context.pLuaAllocator = &luaAllocator;
                context.pEventSystem = &events;
                context.pCopyHandlers = &copies;
                context.pSpawner = reinterpret_cast< EntitySpawner* >( 0x1000 );
                context.gameplaySettings = gameplaySettings;
            }
            ~IslandFixture()
            {
                destroyIslandRuntime( &runtime, &systems, context );
                const MemoryRange block = events.destroy();
                allocator.free( block.pData, 0u );
            }

            std::vector< std::string > gameplayListeners() const
            {
                std::vector< std::string > names;
                const EventBox* pBox = events.findEventType( GameplayEventData::SignatureCrc );
                for( uint64_t index = 0u; pBox != nullptr && index < pBox->listenerCount; ++index )
                {
                    names.push_back( pBox->ppListeners[ index ] != nullptr ? pBox->ppListeners[ index ]->pName : "-" );
                }
                return names;
            }
        };
    }  // namespace

    TEST( IslandRuntimeTest, CreatesTheRuntimeInItsOrder )
    {
        IslandFixture island;
        ASSERT_TRUE( createIslandRuntime( &island.runtime, &island.systems, island.context ) );
        const std::vector< std::string > expected = {
            "mining",           "luaState",           "luaEnvironment",         "luaLibrary",
            "enemyRespawn",     "metrics",            "metricsListeners",       "impactWorldContext",
            "combatActions",
            "miningHandler",    "entityEventHandler", "lootHandler",            "worldEventHandler",
            "bossFightListener", "btContext 0",       "btContext 1",            "btContext 2",
            "componentUpdateContext", "analysisScans 5" };
        EXPECT_EQ( island.systems.calls, expected );
        EXPECT_FLOAT_EQ( island.systems.tickLength, 1.0f / 30.0f );
        const float offsets[ 5 ] = { 0.5f, 2.0f, 0.5f, 0.5f, 0.5f };
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            EXPECT_FLOAT_EQ( island.systems.analysisOffsets[ index ], offsets[ index ] ) << index;
        }
        // The Lua environment and the world get the island's own impact finder.
        ASSERT_NE( island.runtime.pImpactFinder, nullptr );
        EXPECT_EQ( island.systems.pLuaImpactFinder, island.runtime.pImpactFinder );
        // The entity event handler gets the island's spawner when it is bound, not before it is asked for.
        EXPECT_EQ( island.systems.pEntityEventSpawner, nullptr );
        EXPECT_EQ( island.systems.entityEvents.getSpawner(), island.context.pSpawner );
        EXPECT_EQ( island.systems.entityEvents.pEventSystem, &island.events );
        EXPECT_EQ( island.allocator.countRequests( "new:ServerImpactFinder" ), 1u );
        // The island's impacts: registry, scratch memory of 1 MiB, 8 MiB of impact heap; the finder reaches them.
        ASSERT_NE( island.runtime.pImpacts, nullptr );
        IslandImpacts& impacts = *island.runtime.pImpacts;
        EXPECT_EQ( island.systems.pFilledContext, &impacts.context );
        EXPECT_EQ( impacts.registry.count, ServerNodeTypeCount );
        EXPECT_EQ( impacts.stackAllocator.bufferSize, 1048576u );
        EXPECT_EQ( impacts.stackAllocator.alignment, 16u );
        EXPECT_EQ( impacts.system.memory.size, 8388608u );
        EXPECT_EQ( impacts.context.pImpactSystem, &impacts.system );
        EXPECT_EQ( impacts.context.pImpactFinder, island.runtime.pImpactFinder );
        EXPECT_EQ( island.runtime.pImpactFinder->pImpactSystem, &impacts.system );
        EXPECT_EQ( island.allocator.countRequests( "new:ImpactStackAllocator" ), 1u );
        EXPECT_EQ( island.allocator.countRequests( "ImpactSystemMemory" ), 1u );
        EXPECT_EQ( island.allocator.countRequests( "new:WorldEventEventsHandler" ), 1u );
    }

    TEST( IslandRuntimeTest, HandlersOfOneEventTypeRunInRegistrationOrder )
    {
        const struct
        {
            uint32_t settings;
            std::vector< std::string > listeners;
        } cases[] = {
            { 0u,
              { "Metrics", "ServerMiningSystem", "EntityEventHandler", "LootEventHandler", "EventCopyHandler",
                "WorldEventEventsHandler" } },
            { SessionGameplaySettingsMask_DisableLoot | SessionGameplaySettingsMask_DisableGrowing,
              { "Metrics", "ServerMiningSystem", "EntityEventHandler", "EventCopyHandler", "WorldEventEventsHandler" } },
        };
        for( const auto& c : cases )
        {
            IslandFixture island( c.settings );
            ASSERT_TRUE( createIslandRuntime( &island.runtime, &island.systems, island.context ) );
            EXPECT_EQ( island.gameplayListeners(), c.listeners ) << c.settings;
            const bool lootAsked = std::find( island.systems.calls.begin(), island.systems.calls.end(), "lootHandler" ) !=
                                   island.systems.calls.end();
            EXPECT_EQ( lootAsked, c.listeners.size() == 6u );
            EXPECT_EQ( island.runtime.pLootHandler != nullptr, c.listeners.size() == 6u );
            // Every copy handler listens to its own type.
            EXPECT_EQ( island.copies.hitEffects.pEventSystem, &island.events );
            EXPECT_EQ( island.copies.tradeItems.pEventSystem, &island.events );
        }
    }

    TEST( IslandRuntimeTest, TeardownUnbindsAndFreesWhatTheWiringMade )
    {
        IslandFixture island;
        ASSERT_TRUE( createIslandRuntime( &island.runtime, &island.systems, island.context ) );
        const uint64_t liveWithRuntime = island.allocator.getLiveCount();
        destroyIslandRuntime( &island.runtime, &island.systems, island.context );
        EXPECT_TRUE( island.gameplayListeners().empty() );
        EXPECT_EQ( island.copies.pickupLoot.pEventSystem, nullptr );
        EXPECT_EQ( island.runtime.pImpactFinder, nullptr );
        // The finder, the world event handler, the three table blocks and the impacts (their record, registry,
        // scratch buffer, two tables and heap) are gone.
        EXPECT_EQ( island.allocator.getLiveCount() + 11u, liveWithRuntime );
    }

    TEST( IslandRuntimeTest, TheTicksImpactPassRunsTheIslandsImpacts )
    {
        IslandFixture island;
        ASSERT_TRUE( createIslandRuntime( &island.runtime, &island.systems, island.context ) );
        ImpactSystem& system = island.runtime.pImpacts->system;
        ImpactBuilder builder;
        builder.addNode( 0u, ImpactBaseNode::SignatureCrc );
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        ASSERT_TRUE( system.startImpact( &id, 1u, 2u, 3u, builder.finish( 9u, "once", true ), impactsystem::InvalidImpactId,
                                         0xffffffffu, nullptr, 0u ) );
        // The finder reaches it by id.
        EXPECT_EQ( island.runtime.pImpactFinder->getImpact( id ), system.getImpact( id ) );
        updateIslandImpacts( &island.runtime, 0.0625f );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Finished ) );
        EXPECT_FLOAT_EQ( island.runtime.pImpacts->context.secondsPerTick, 0.0625f );
        system.stopImpact( id );
    }

    TEST( IslandRuntimeTest, ASetUpCutShortReleasesTheImpacts )
    {
        // Each allocation of the wiring refused in turn: whatever was built is released again.
        for( int64_t failAfter = 0; failAfter < 12; ++failAfter )
        {
            IslandFixture island;
            const uint64_t before = island.allocator.getLiveCount();
            island.allocator.failAfter = int64_t( island.allocator.allocations.size() ) + failAfter;
            if( createIslandRuntime( &island.runtime, &island.systems, island.context ) )
            {
                continue;
            }
            EXPECT_EQ( island.runtime.pImpacts, nullptr ) << failAfter;
            EXPECT_EQ( island.allocator.getLiveCount(), before ) << failAfter;
            island.allocator.failAfter = -1;
        }
    }

    TEST( IslandRuntimeTest, TwoIslandsGetTheSameIndicesAndTables )
    {
        IslandFixture first;
        IslandFixture second;
        ASSERT_TRUE( createIslandRuntime( &first.runtime, &first.systems, first.context ) );
        const uint32_t fills = getEnemyTableFillCount();
        ASSERT_TRUE( createIslandRuntime( &second.runtime, &second.systems, second.context ) );
        EXPECT_EQ( fills, 1u );  // the first island of the process filled it ...
        EXPECT_EQ( getEnemyTableFillCount(), 1u );  // ... and the second only copied it
        EXPECT_EQ( 0, std::memcmp( first.runtime.nodeTypeIndices, second.runtime.nodeTypeIndices,
                                   sizeof( first.runtime.nodeTypeIndices ) ) );
        const uint32_t counts[ BehaviorTreeTableKind_Count ] = { 39u, 121u, 48u };
        for( uint32_t kind = 0u; kind < BehaviorTreeTableKind_Count; ++kind )
        {
            ASSERT_EQ( first.runtime.tableCounts[ kind ], counts[ kind ] );
            ASSERT_EQ( second.runtime.tableCounts[ kind ], counts[ kind ] );
            EXPECT_EQ( first.systems.contextCounts[ kind ], counts[ kind ] );
            EXPECT_EQ( first.systems.pContextTables[ kind ], first.runtime.pTables[ kind ] );
            // Each island has its own copy with the same contents.
            EXPECT_NE( first.runtime.pTables[ kind ], second.runtime.pTables[ kind ] );
            EXPECT_EQ( 0, std::memcmp( first.runtime.pTables[ kind ], second.runtime.pTables[ kind ],
                                       sizeof( BTFunctionTableEntry ) * counts[ kind ] ) );
            for( uint32_t index = 0u; index < counts[ kind ]; ++index )
            {
                EXPECT_EQ( first.runtime.pTables[ kind ][ index ].functionIndex, index );
                EXPECT_EQ( first.runtime.pTables[ kind ][ index ].function, &dummyNodeFunction );
            }
        }
    }

    TEST( IslandRuntimeTest, IslandsSetUpOnTwoThreadsShareOneEnemyTable )
    {
        IslandFixture first;
        IslandFixture second;
        bool created[ 2 ] = { false, false };
        std::thread one( [ & ] { created[ 0 ] = createIslandRuntime( &first.runtime, &first.systems, first.context ); } );
        std::thread two( [ & ] { created[ 1 ] = createIslandRuntime( &second.runtime, &second.systems, second.context ); } );
        one.join();
        two.join();
        ASSERT_TRUE( created[ 0 ] && created[ 1 ] );
        EXPECT_EQ( getEnemyTableFillCount(), 1u );
        EXPECT_EQ( 0, std::memcmp( first.runtime.pTables[ BehaviorTreeTableKind_Enemy ],
                                   second.runtime.pTables[ BehaviorTreeTableKind_Enemy ],
                                   sizeof( BTFunctionTableEntry ) * EnemyFunctionCount ) );
    }

    TEST( IslandRuntimeTest, TableEntriesCarryTheirParameterTypes )
    {
        IslandFixture island;
        ASSERT_TRUE( createIslandRuntime( &island.runtime, &island.systems, island.context ) );
        const struct
        {
            BehaviorTreeTableKind kind;
            uint32_t index;
            const char* pFunction;
            const char* pParameter;  // null: no parameter (basic host) or the function's own (enemies)
        } cases[] = {
            { BehaviorTreeTableKind_BasicHost, 0u, "OfferInteraction", "BTHostOfferInteractionParam" },
            { BehaviorTreeTableKind_BasicHost, 1u, "AbortInteraction", nullptr },
            { BehaviorTreeTableKind_BasicHost, 18u, "SendGameplayEvent", "BTHostSendGameplayEventParam" },
            { BehaviorTreeTableKind_BasicHost, 23u, "HandleEntityCollisions", "BTHandleEntityCollisionsParam" },
            { BehaviorTreeTableKind_BasicHost, 38u, "MoveFromGuestInventory", "BTHostItemParam" },
            { BehaviorTreeTableKind_Enemy, 0u, "UpdateBehaviorSlot", nullptr },
            { BehaviorTreeTableKind_Enemy, 46u, "SendGameplayEvent", "EnemySendGameplayEventParam" },
            { BehaviorTreeTableKind_Enemy, 120u, "EndDive", nullptr },
            { BehaviorTreeTableKind_Player, 0u, "HandleBufferedInput", "PlayerGameInputParam" },
            { BehaviorTreeTableKind_Player, 1u, "Idle", "BTNodeParamBase" },
            { BehaviorTreeTableKind_Player, 21u, "ResetBTree", "BTNodeParamBase" },
            { BehaviorTreeTableKind_Player, 43u, "EndDeathPostRevive", "BTNodeParamBase" },
            { BehaviorTreeTableKind_Player, 47u, "EndWait", "PlayerWaitParam" },
        };
        for( const auto& c : cases )
        {
            uint32_t count = 0u;
            const BehaviorTreeFunctionName* pNames = getBehaviorTreeFunctionNames( c.kind, &count );
            ASSERT_LT( c.index, count );
            EXPECT_STREQ( pNames[ c.index ].pFunction, c.pFunction );
            const uint32_t signature = island.runtime.pTables[ c.kind ][ c.index ].parameterTypeSignature;
            if( c.pParameter != nullptr )
            {
                EXPECT_EQ( signature, computeStringCrc32( c.pParameter ) ) << c.pFunction;
            }
            else
            {
                EXPECT_EQ( signature, c.kind == BehaviorTreeTableKind_Enemy ? ( 0xe0000000u | c.index ) : 0u )
                    << c.pFunction;
            }
        }
    }
}  // namespace quor
