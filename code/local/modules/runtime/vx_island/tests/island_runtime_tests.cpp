/*
 * Tests the island runtime's wiring: createIslandRuntime drives an IslandRuntimeSystems
 * implementation through a fixed order of calls and builds the island's impacts, Lua state, impact
 * finder, interaction pool and behavior tree tables, and destroyIslandRuntime takes them down
 * again. IslandFixture prepares the event system with every event type the wiring listens to, two
 * recording allocators, a Lua library that counts its own runs, and the context. RecordingSystems
 * logs each request the wiring makes, so the tests can check the call order, the listener order on
 * gameplay events, what teardown frees, impact and interaction ticks, set-ups cut short by a
 * refused allocation, and the process-wide enemy function table. The fixture's destructor calls
 * destroyIslandRuntime even after a test has already called it, and after a create that failed.
 */
#include "vx_island/sources/global/island_runtime.h"

#include "behaviortree/sources/global/interaction.h"
#include "vx_island/sources/global/entity_event_handler.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_impacts/sources/global/impact_builder.h"

#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem/sources/global/event_system.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>
#include <lua.hpp>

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
            // The name given here is the pName that gameplayListeners reads back, so it must match
            // the expected lists.
            explicit ListeningHandler( const char* pName ) : EventHandler( pName ) {}
            // Events are ignored; only the handler's position in the listener list is checked.
            void handle( const EventHeader* ) override {}
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                // Subscribing to gameplay events puts this handler in the one list whose order the
                // tests compare.
                pList->append( GameplayEventData::SignatureCrc );
            }
        };

        // The island's entity event handler, listening to gameplay events as well so that its place in the
        // registration order shows beside the others.
        struct ListeningEntityEvents final : EntityEventHandler
        {
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                // The base types come first so the entity handler keeps its own subscriptions;
                // gameplay is only added on top.
                EntityEventHandler::appendHandledEventTypes( pList );
                pList->append( GameplayEventData::SignatureCrc );
            }
        };

        // Records what the wiring asks of the gameplay modules, in order.
        struct RecordingSystems final : IslandRuntimeSystems
        {
            // Each override pushes one tag, and the test compares the whole vector, so a missing,
            // extra or reordered call fails.
            std::vector< std::string > calls;
            // Kept so the test can check that the world context is filled into the island's own
            // impact context.
            const ImpactContext* pFilledContext = nullptr;
            // These handlers are returned by the getters rather than allocated, so their names
            // appear directly among the gameplay listeners.
            ListeningHandler metrics{ "Metrics" };
            ListeningHandler mining{ "ServerMiningSystem" };
            ListeningEntityEvents entityEvents;
            ListeningHandler loot{ "LootEventHandler" };
            // Read when the wiring asks for the entity handler; it stays null if the spawner is
            // only bound afterwards.
            EntitySpawner* pEntityEventSpawner = nullptr;
            // Taken from the context at fill time; the first test expects 1/30 of a second.
            float tickLength = 0.0f;
            // Only the first five offsets are kept, matching the five the wiring is expected to
            // pass.
            float analysisOffsets[ 5 ] = {};

            void bindMiningSystem( const IslandRuntimeContext& ) override { calls.push_back( "mining" ); }
            void createEnemyRespawnState( MemoryAllocator*, float factor ) override
            {
                // The factor is compared exactly; any other value changes the tag and breaks the
                // order check.
                calls.push_back( factor == 0.75f ? "enemyRespawn" : "enemyRespawn wrong factor" );
            }
            EventHandler* createIslandMetrics( ImpactFinder*, const IslandRuntimeContext& ) override
            {
                calls.push_back( "metrics" );
                // The member is returned, so the wiring is not expected to free it.
                return &metrics;
            }
            void bindMetricsEventHandler() override { calls.push_back( "metricsListeners" ); }
            void fillImpactWorldContext( ImpactContext* pContext, const IslandRuntimeContext& ) override
            {
                // The tick length is read here, so it must already be set when the wiring asks for
                // the fill.
                tickLength = pContext->secondsPerTick;
                pFilledContext = pContext;
                calls.push_back( "impactWorldContext" );
            }
            EventHandler* getMiningSystemHandler() override
            {
                calls.push_back( "miningHandler" );
                return &mining;
            }
            EntityEventHandler* getEntityEventHandler() override
            {
                // The spawner is read before returning the handler, which shows whether it was
                // bound before or after this request.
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
                // Allocated through the wiring's allocator under a request name the tests count;
                // teardown must hand it back to destroyWorldEventEventsHandler.
                return newObject< ListeningHandler >( pAllocator, "new:WorldEventEventsHandler", "WorldEventEventsHandler" );
            }
            void destroyWorldEventEventsHandler( MemoryAllocator* pAllocator, EventHandler* pHandler ) override
            {
                // Cast back to ListeningHandler because that is the type created above, so
                // deleteObject runs the right destructor.
                MemoryAllocator::deleteObject( pAllocator, static_cast< ListeningHandler* >( pHandler ) );
            }
            void bindBossFightListener() override { calls.push_back( "bossFightListener" ); }
            void fillComponentUpdateContext( ImpactFinder*, const IslandRuntimeContext& ) override
            {
                calls.push_back( "componentUpdateContext" );
            }
            void setupAnalysisScans( const float* pOffsets, uint32_t count ) override
            {
                // At most five offsets are copied even if count is larger, but the tag still
                // records the count that was passed.
                for( uint32_t index = 0u; index < count && index < 5u; ++index )
                {
                    analysisOffsets[ index ] = pOffsets[ index ];
                }
                calls.push_back( "analysisScans " + std::to_string( count ) );
            }
        };

        struct IslandFixture
        {
            // Kept apart from luaAllocator so that live counts of the wiring do not include the
            // Lua heap's allocations.
            test::RecordingAllocator allocator;
            test::RecordingAllocator luaAllocator;
            // Each run increments the global libraryRuns, so the test can tell how many times the
            // library ran; the three returned values must not stay on the stack.
            static constexpr char LibraryText[] = "libraryRuns = ( libraryRuns or 0 ) + 1 return 1, 2, 3";
            LuaObject library = {};
            // Holds the event system's memory; the destructor frees the range that events.destroy
            // returns.
            void* pEventBlock = nullptr;
            EventSystem events;
            IslandEventCopyHandlers copies;
            RecordingSystems systems;
            IslandRuntime runtime;
            IslandRuntimeContext context{};

            // Zero sets no session gameplay mask bits, so every module is wired.
            explicit IslandFixture( uint32_t gameplaySettings = 0u )
            {
                // The block comes from the recording allocator, so it counts in the live counts
                // taken before create in later tests.
                pEventBlock = allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystem" );
                EXPECT_TRUE( events.create( MemoryRange{ pEventBlock, EventSystemMemorySize } ) );
                // The types are registered before create because the wiring subscribes its
                // handlers and copy handlers to them.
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
                // The byte code is the Lua source text itself; the count leaves out the
                // terminating null, so the chunk is exactly the text.
                library.byteCode.pData = reinterpret_cast< uint8_t* >( const_cast< char* >( LibraryText ) );
                library.byteCode.count = uint32_t( sizeof( LibraryText ) - 1u );
                library.sourceFilename = "library.lua";
                context.pLuaLibrary = &library;
                context.pEventSystem = &events;
                context.pCopyHandlers = &copies;
                // A placeholder address that the tests only compare, never dereference.
                context.pSpawner = reinterpret_cast< EntitySpawner* >( 0x1000 );
                context.gameplaySettings = gameplaySettings;
            }
            ~IslandFixture()
            {
                // The runtime goes first so its listeners are unbound while the event system still
                // exists.
                destroyIslandRuntime( &runtime, &systems, context );
                const MemoryRange block = events.destroy();
                allocator.free( block.pData, 0u );
            }

            // Returns listener names in list order; an empty slot shows as "-", and an
            // unregistered type gives an empty list.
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
            "mining",
            "enemyRespawn",     "metrics",            "metricsListeners",       "impactWorldContext",
            "miningHandler",    "entityEventHandler", "lootHandler",            "worldEventHandler",
            "bossFightListener",
            "componentUpdateContext", "analysisScans 5" };
        EXPECT_EQ( island.systems.calls, expected );
        // The wiring fills the world context with a tick of 1/30 of a second before any tick has
        // run.
        EXPECT_FLOAT_EQ( island.systems.tickLength, 1.0f / 30.0f );
        // The second scan's offset differs from the other four; all five are checked position by
        // position.
        const float offsets[ 5 ] = { 0.5f, 2.0f, 0.5f, 0.5f, 0.5f };
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            EXPECT_FLOAT_EQ( island.systems.analysisOffsets[ index ], offsets[ index ] ) << index;
        }
        // The combat actions start their impacts in the island's impact system.
        ASSERT_NE( getIslandCombatActions( &island.runtime ), nullptr );
        // Combat actions must point at the island's own impact system, not at a shared one.
        EXPECT_EQ( getIslandCombatActions( &island.runtime )->pImpactSystem, &island.runtime.pImpacts->system );
        // The scripts' environment and the world get the island's own impact finder; the Lua state lives on the
        // island's Lua heap and its library ran once.
        ASSERT_NE( island.runtime.pImpactFinder, nullptr );
        ASSERT_NE( island.runtime.pImpacts->lua.pState, nullptr );
        lua_State* pLua = island.runtime.pImpacts->lua.pState;
        // Setting up and running the library leave nothing on the Lua stack, including the
        // library's three return values.
        EXPECT_EQ( 0, lua_gettop( pLua ) );
        EXPECT_EQ( LUA_TLIGHTUSERDATA, lua_getglobal( pLua, "g_impactFinder" ) );
        // The global holds the finder converted to ImpactFinder*, so the comparison uses that same
        // conversion.
        EXPECT_EQ( lua_touserdata( pLua, -1 ), static_cast< ImpactFinder* >( island.runtime.pImpactFinder ) );
        EXPECT_EQ( LUA_TNUMBER, lua_getglobal( pLua, "libraryRuns" ) );
        // A value of 1 shows the library ran exactly once during create.
        EXPECT_EQ( 1, lua_tointeger( pLua, -1 ) );
        // The two globals pushed above are popped so later checks start from an empty stack.
        lua_settop( pLua, 0 );
        EXPECT_EQ( island.runtime.pImpacts->context.pLuaState, &island.runtime.pImpacts->lua );
        // More than ten allocations on the Lua allocator show the state really lives on the
        // island's Lua heap.
        EXPECT_GT( island.luaAllocator.allocations.size(), 10u );
        // The tick's script steps: levels floored, the player count as given, the stack left alone.
        updateIslandScriptLevels( &island.runtime, 2.7f, 1.2f, 3 );
        collectIslandLuaGarbage( &island.runtime );
        LuaObject levels = {};
        const char levelsText[] = "return g_system.getIslandLevel() + g_system.getEventLevel() + g_system.getPlayerCount()";
        levels.byteCode.pData = reinterpret_cast< uint8_t* >( const_cast< char* >( levelsText ) );
        levels.byteCode.count = uint32_t( sizeof( levelsText ) - 1u );
        levels.sourceFilename = "levels.lua";
        // execute leaves the script's result on the stack top, where it is read next.
        ASSERT_TRUE( LuaState::execute( &island.runtime.pImpacts->lua, &levels ) );
        EXPECT_EQ( 6.0, lua_tonumber( pLua, -1 ) );
        lua_settop( pLua, 0 );
        // The entity event handler gets the island's spawner when it is bound, not before it is asked for.
        EXPECT_EQ( island.systems.pEntityEventSpawner, nullptr );
        EXPECT_EQ( island.systems.entityEvents.getSpawner(), island.context.pSpawner );
        EXPECT_EQ( island.systems.entityEvents.pEventSystem, &island.events );
        // Exactly one finder is allocated per island.
        EXPECT_EQ( island.allocator.countRequests( "new:ServerImpactFinder" ), 1u );
        // The island's impacts: registry, scratch memory of 1 MiB, 8 MiB of impact heap; the finder reaches them.
        ASSERT_NE( island.runtime.pImpacts, nullptr );
        IslandImpacts& impacts = *island.runtime.pImpacts;
        EXPECT_EQ( island.systems.pFilledContext, &impacts.context );
        // One registry entry exists for each server node type.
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

    // The second case drops only the loot handler; disabling growing changes no listener in this
    // list.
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
            // The loot handler may only be requested when loot is enabled, which is the case with
            // six listeners.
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
        // Counted after create, so the difference below is exactly what teardown frees.
        const uint64_t liveWithRuntime = island.allocator.getLiveCount();
        destroyIslandRuntime( &island.runtime, &island.systems, island.context );
        // Teardown removes every gameplay listener, including the copy handlers and the world
        // event handler.
        EXPECT_TRUE( island.gameplayListeners().empty() );
        EXPECT_EQ( island.copies.pickupLoot.pEventSystem, nullptr );
        EXPECT_EQ( island.runtime.pImpactFinder, nullptr );
        // The finder, the world event handler, the three table blocks, the interaction pool, the impacts (their
        // record, registry, scratch buffer, two tables, layout cache, the heap's recycle stacks and the heap) and the
        // combat actions' two arrays are gone.
        EXPECT_EQ( island.runtime.pInteractions, nullptr );
        // The live count must drop by exactly 16 allocations; a leak or an extra free shifts it.
        // The Lua heap is counted separately.
        EXPECT_EQ( island.allocator.getLiveCount() + 16u, liveWithRuntime );
    }

    TEST( IslandRuntimeTest, TheTicksImpactPassRunsTheIslandsImpacts )
    {
        IslandFixture island;
        ASSERT_TRUE( createIslandRuntime( &island.runtime, &island.systems, island.context ) );
        ImpactSystem& system = island.runtime.pImpacts->system;
        ImpactBuilder builder;
        // A single base node gives an impact that finishes in one update.
        builder.addNode( 0u, ImpactBaseNode::SignatureCrc );
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        ASSERT_TRUE( system.startImpact( &id, 1u, 2u, 3u, builder.finish( 9u, "once", true ), impactsystem::InvalidImpactId,
                                         0xffffffffu, nullptr, 0u ) );
        // The finder reaches it by id.
        EXPECT_EQ( island.runtime.pImpactFinder->getImpact( id ), system.getImpact( id ) );
        // One tick of 0.0625 seconds, a sixteenth of a second, is enough to finish the impact.
        updateIslandImpacts( &island.runtime, 0.0625f );
        EXPECT_EQ( system.getImpactState( id ), int32_t( ImpactExecutionState_Finished ) );
        // The tick length in the impact context follows the length of the last tick, replacing the
        // 1/30 set at create.
        EXPECT_FLOAT_EQ( island.runtime.pImpacts->context.secondsPerTick, 0.0625f );
        // Stopped here so the impact is released before the fixture tears the runtime down.
        system.stopImpact( id );
    }

    TEST( IslandRuntimeTest, ASetUpCutShortReleasesTheImpacts )
    {
        // Each allocation of the wiring refused in turn: whatever was built is released again.
        for( int64_t failAfter = 0; failAfter < 14; ++failAfter )
        {
            // A fresh fixture per attempt, so each refused allocation starts from a clean
            // allocator.
            IslandFixture island;
            // Taken after the fixture's own allocations, so only the wiring's allocations are
            // compared.
            const uint64_t before = island.allocator.getLiveCount();
            // The limit is relative to allocations made so far: with an offset of 0 the wiring's
            // first allocation is refused, with 1 the second, and so on.
            island.allocator.failAfter = int64_t( island.allocator.allocations.size() ) + failAfter;
            if( createIslandRuntime( &island.runtime, &island.systems, island.context ) )
            {
                // A create that succeeds has nothing to release; the fixture's destructor tears it
                // down.
                continue;
            }
            EXPECT_EQ( island.runtime.pImpacts, nullptr ) << failAfter;
            EXPECT_EQ( island.allocator.getLiveCount(), before ) << failAfter;
            // Cleared so teardown runs with no limit on the allocator.
            island.allocator.failAfter = -1;
        }
    }

    TEST( IslandRuntimeTest, TheIslandsInteractionPoolOffersItsTypesAndFollowsTheTicks )
    {
        IslandFixture island;
        const uint32_t types[] = { 0xA1u, 0xB2u };
        // Only these two types are offered; the 0xC3 request at the end must fail because it is
        // not among them.
        island.context.pInteractionTypes = types;
        island.context.interactionTypeCount = 2u;
        ASSERT_TRUE( createIslandRuntime( &island.runtime, &island.systems, island.context ) );
        InteractionSystem* pInteractions = island.runtime.pInteractions;
        ASSERT_NE( pInteractions, nullptr );
        EXPECT_EQ( pInteractions->services.pImpactSystem, &island.runtime.pImpacts->system );
        // Player 1 lags; the others follow the server.
        updateIslandInteractions( &island.runtime, { 7u, 5u, 7u, 7u }, 7u );
        // The interaction type is stored as its position in the offered list, so 0xB2 becomes 1.
        const InteractionHandle handle = createInteraction( pInteractions, 20u, 0xB2u, InteractionMode_FakeForAll );
        ASSERT_NE( handle, InvalidInteractionHandle );
        EXPECT_EQ( pInteractions->slots[ 0 ].type, 1u );
        // The interaction starts at the server tick given in the last update, 7.
        EXPECT_EQ( pInteractions->slots[ 0 ].startTick, 7u );
        // Player 1 is still at tick 5, before the start tick 7, so nothing is offered yet.
        EXPECT_EQ( getInteractionParticipantState( pInteractions, handle, 1u ), InteractionParticipantState_None );
        // Player 1 reports 9 but the server is at 8, so its tick is held at 8, which has passed
        // the start tick 7.
        updateIslandInteractions( &island.runtime, { 8u, 9u, 8u, 8u }, 8u );
        EXPECT_EQ( pInteractions->participantTicks[ 1 ], 8u ) << "never ahead of the server";
        EXPECT_EQ( getInteractionParticipantState( pInteractions, handle, 1u ), InteractionParticipantState_Offered );
        EXPECT_EQ( createInteraction( pInteractions, 20u, 0xC3u, InteractionMode_FakeForAll ), InvalidInteractionHandle );
    }

    TEST( IslandRuntimeTest, TwoIslandsGetTheSameIndicesAndTables )
    {
        IslandFixture first;
        IslandFixture second;
        ASSERT_TRUE( createIslandRuntime( &first.runtime, &first.systems, first.context ) );
        // The fill count is process-wide, so it is read between the two creates to tell which
        // island filled the table.
        const uint32_t fills = getEnemyFunctionTableFillCount();
        ASSERT_TRUE( createIslandRuntime( &second.runtime, &second.systems, second.context ) );
        EXPECT_EQ( fills, 1u );  // the first island of the process filled it ...
        EXPECT_EQ( getEnemyFunctionTableFillCount(), 1u );  // ... and the second only copied it
        EXPECT_EQ( 0, std::memcmp( first.runtime.nodeTypeIndices, second.runtime.nodeTypeIndices,
                                   sizeof( first.runtime.nodeTypeIndices ) ) );
        // Entry counts of the three host kinds, in BTHostKind order.
        const uint32_t counts[ BTHostKind_Count ] = { 39u, 121u, 48u };
        for( uint32_t kind = 0u; kind < BTHostKind_Count; ++kind )
        {
            const BTFunctionTable& one = first.runtime.btTables[ kind ];
            const BTFunctionTable& other = second.runtime.btTables[ kind ];
            ASSERT_EQ( one.count, counts[ kind ] );
            ASSERT_EQ( other.count, counts[ kind ] );
            // Each island has its own copy with the same contents, from the island's allocator.
            EXPECT_NE( one.pEntries, other.pEntries );
            EXPECT_EQ( 0, std::memcmp( one.pEntries, other.pEntries, sizeof( BTFunctionTableEntry ) * counts[ kind ] ) );
            // Each island's table copy is allocated with 16-byte alignment.
            EXPECT_EQ( 0u, reinterpret_cast< uintptr_t >( one.pEntries ) % 16u );
        }
        destroyIslandRuntime( &first.runtime, &first.systems, first.context );
        // Teardown clears each table pointer, so a second destroy from the fixture finds nothing
        // left to free.
        for( const BTFunctionTable& table : first.runtime.btTables )
        {
            EXPECT_EQ( nullptr, table.pEntries );
        }
    }

    TEST( IslandRuntimeTest, IslandsSetUpOnTwoThreadsShareOneEnemyTable )
    {
        IslandFixture first;
        IslandFixture second;
        bool created[ 2 ] = { false, false };
        // Both islands are created at the same time, so both may try to fill the enemy table.
        std::thread one( [ & ] { created[ 0 ] = createIslandRuntime( &first.runtime, &first.systems, first.context ); } );
        std::thread two( [ & ] { created[ 1 ] = createIslandRuntime( &second.runtime, &second.systems, second.context ); } );
        one.join();
        two.join();
        ASSERT_TRUE( created[ 0 ] && created[ 1 ] );
        // One fill for the whole process, whichever thread or earlier test triggered it, and both
        // islands copy its contents.
        EXPECT_EQ( getEnemyFunctionTableFillCount(), 1u );
        EXPECT_EQ( 0, std::memcmp( first.runtime.btTables[ BTHostKind_Enemy ].pEntries,
                                   second.runtime.btTables[ BTHostKind_Enemy ].pEntries,
                                   sizeof( BTFunctionTableEntry ) * EnemyFunctionCount ) );
    }
}  // namespace quor
