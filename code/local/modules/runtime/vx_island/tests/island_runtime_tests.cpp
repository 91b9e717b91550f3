#include "vx_island/sources/global/island_runtime.h"

#include "vx_island_world/sources/global/server_impact_finder.h"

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

        uint32_t dummyNodeFunction( void*, const void* ) { return 2u; }

        // Records what the wiring asks of the gameplay modules, in order.
        struct RecordingSystems final : IslandRuntimeSystems
        {
            std::vector< std::string > calls;
            std::vector< std::string > nodeNames;
            std::vector< uint32_t > directHashes;
            uint32_t nextNodeIndex = 0u;
            ListeningHandler metrics{ "Metrics" };
            ListeningHandler mining{ "ServerMiningSystem" };
            ListeningHandler entityEvents{ "EntityEventHandler" };
            ListeningHandler loot{ "LootEventHandler" };
            EntitySpawner* pEntityEventSpawner = nullptr;
            ImpactFinder* pLuaImpactFinder = nullptr;
            const BTFunctionTableEntry* pContextTables[ BehaviorTreeTableKind_Count ] = {};
            uint32_t contextCounts[ BehaviorTreeTableKind_Count ] = {};
            float tickLength = 0.0f;
            float analysisOffsets[ 5 ] = {};

            void bindMiningSystem( const IslandRuntimeContext& ) override { calls.push_back( "mining" ); }
            void createNodeTypeRegistry( MemoryAllocator* ) override { calls.push_back( "nodeTypeRegistry" ); }
            uint32_t registerOwnNodeType( const char* pName ) override
            {
                nodeNames.push_back( pName );
                return nextNodeIndex++;
            }
            uint32_t registerNodeType( const char* pName, const DirectNodeTypeRegistration& registration ) override
            {
                nodeNames.push_back( pName );
                directHashes.push_back( registration.configHash );
                return nextNodeIndex++;
            }
            void createImpactStackAllocator( MemoryAllocator*, uint64_t size, uint64_t alignment ) override
            {
                calls.push_back( "impactStack " + std::to_string( size ) + " " + std::to_string( alignment ) );
            }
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
            void fillImpactWorldContext( float tick, ImpactFinder*, const IslandRuntimeContext& ) override
            {
                tickLength = tick;
                calls.push_back( "impactWorldContext" );
            }
            void createImpactSystem( uint64_t size ) override { calls.push_back( "impactSystem " + std::to_string( size ) ); }
            void createCombatActions() override { calls.push_back( "combatActions" ); }
            EventHandler* getMiningSystemHandler() override
            {
                calls.push_back( "miningHandler" );
                return &mining;
            }
            EventHandler* getEntityEventHandler( EntitySpawner* pSpawner ) override
            {
                pEntityEventSpawner = pSpawner;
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
            "mining",           "nodeTypeRegistry",   "impactStack 1048576 16", "luaState",
            "luaEnvironment",   "luaLibrary",         "enemyRespawn",           "metrics",
            "metricsListeners", "impactWorldContext", "impactSystem 8388608",   "combatActions",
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
        EXPECT_EQ( island.systems.pEntityEventSpawner, island.context.pSpawner );
        EXPECT_EQ( island.allocator.countRequests( "new:ServerImpactFinder" ), 1u );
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
        // The finder, the world event handler and the three table blocks are gone.
        EXPECT_EQ( island.allocator.getLiveCount() + 5u, liveWithRuntime );
    }

    TEST( IslandRuntimeTest, NodeTypesRegisterInTheirListedOrder )
    {
        IslandFixture island;
        ASSERT_TRUE( createIslandRuntime( &island.runtime, &island.systems, island.context ) );
        const std::vector< std::string >& names = island.systems.nodeNames;
        ASSERT_EQ( names.size(), IslandNodeTypeCount );
        const struct
        {
            uint32_t index;
            const char* pName;
        } pinned[] = { { 0u, "BaseNode" },
                       { 1u, "SelectOwner" },
                       { 16u, "LineofSightFilter" },
                       { 26u, "AddBlock" },
                       { 45u, "Apply Modifier" },
                       { 58u, "Check Enemies in Range" },
                       { 64u, "CheckQuestStatus" },
                       { 79u, "StopWorldEventImpactNodeConfig" } };
        for( const auto& p : pinned )
        {
            EXPECT_EQ( names[ p.index ], p.pName ) << p.index;
            EXPECT_EQ( island.runtime.nodeTypeIndices[ p.index ], p.index );
        }
        for( const char* pUnused : { "SendItemUseFeedback", "GroupResult" } )
        {
            EXPECT_EQ( std::find( names.begin(), names.end(), pUnused ), names.end() ) << pUnused;
        }
        // The seventeen direct registrations, with their configuration hashes in list order.
        const std::vector< uint32_t > hashes = { 0x06923ed6u, 0x18451801u, 0x942979c9u, 0x9aedcdc1u, 0x65443f81u,
                                                 0x68629e9cu, 0xe64e2b54u, 0x7d49b0bfu, 0x9d148cafu, 0x8fb9f399u,
                                                 0xd43b47a3u, 0x194c7db3u, 0x382b18f3u, 0x5c598d40u, 0x3ef09ee7u,
                                                 0xe02a5851u, 0xab32910au };
        EXPECT_EQ( island.systems.directHashes, hashes );
        const IslandNodeType* pTypes = getIslandNodeTypes();
        EXPECT_STREQ( pTypes[ 41 ].pName, "SpawnFluid" );
        ASSERT_NE( pTypes[ 41 ].pDirect, nullptr );
        EXPECT_EQ( pTypes[ 41 ].pDirect->variantCount, 2u );
        EXPECT_FALSE( pTypes[ 41 ].pDirect->hasInit );
        EXPECT_STREQ( pTypes[ 71 ].pName, "ReplaceEnemySpawnDefinitions" );
        EXPECT_EQ( pTypes[ 71 ].pDirect->variantCount, 0u );
        EXPECT_TRUE( pTypes[ 71 ].pDirect->hasDestroy );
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
