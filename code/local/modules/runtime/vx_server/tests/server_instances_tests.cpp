// Island instances and island switching: starting and stopping instances, the fallback chain, when an island is
// ready for players, travel requests and their schedules.
#include "entity/sources/global/player_count.h"
#include "server_island_double.h"

#include "vx_server/sources/global/server_logout.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <thread>

namespace quor
{
    using namespace test;

    namespace
    {
        // The last three values match the IslandNodeId {0, 2, 3} that SwitchingServer uses as the
        // default homeland.
        constexpr IslandReference Home{ 1u, 0u, 2u, 3u };     // the layout's default island, unlocked by the planet
        constexpr IslandReference Abroad{ 1u, 0u, 2u, 4u };   // unlocked by the fixture
        constexpr IslandReference Locked{ 1u, 0u, 2u, 5u };   // stays locked
        // Device numbers, passed as the third argument to postTravel, that select how a travel
        // request is treated.
        constexpr uint32_t Portal = 0u;
        constexpr uint32_t MagicMirror = 1u;
        constexpr uint32_t Item = 2u;

        // A loaded server whose islands are test doubles; the universe's homeland is Home unless given.
        struct SwitchingServer : ServerFixture
        {
            // Creates the test double islands and records their calls in the fixture's log, which
            // the tests search with log.find (-1 when a call is absent).
            SwitchingIslandFactory factory{ &log, &allocator };
            // The time handed to each server update, advanced by 33333333 per pass.
            uint64_t now = 1000000000000u;

            explicit SwitchingServer( GameplayMode mode = GameplayMode_Adventure, uint8_t multiInstance = 1u,
                                      IslandNodeId homeland = { 0u, 2u, 3u } )
            {
                // The header is written into the universe save before initAndLoad, so the loaded
                // server starts with this gameplay mode and homeland. multiInstance is set in
                // settings for the same reason.
                UniverseHeader header{};
                header.create( firstIsland.universeId, homeland.planetId, homeland.clusterId, homeland.islandId,
                               UniverseSize_Small, mode );
                {
                    SaveDataContainerLock held = lock( universe );
                    EXPECT_TRUE( header.save( &held, nullptr, true, true ) );
                }
                settings.multiInstance = multiInstance;
                EXPECT_TRUE( initAndLoad() );
                // Installed after loading so that instances started from here on are built by the
                // test factory.
                pServer->pPassHandlers = getDefaultServerPassHandlers();
                pServer->instances.pIslandFactory = &factory;
                // Abroad is unlocked for every test, while Locked stays locked, which is what
                // makes it fall back or be ignored.
                planet()->unlockIsland( Abroad.clusterId, Abroad.islandId );
                if( mode == GameplayMode_Creative && planet()->pCustomLayout != nullptr )
                {
                    // A custom layout starts without a default island; these tests give it Home.
                    planet()->pCustomLayout->defaultSelectionClusterId = Home.clusterId;
                    planet()->pCustomLayout->defaultSelectionIslandId = Home.islandId;
                    planet()->unlockIsland( Home.clusterId, Home.islandId );
                }
            }

            ~SwitchingServer()
            {
                shutdown();
                shutDown = true;
            }

            Planet* planet() { return pServer->planetRecords[ 0 ].getPlanet(); }
            ClientSlot& slot( uint32_t index ) { return pServer->clients[ index ]; }

            // A logged-in player as the login leaves one: placed nowhere yet, heading for the island.
            ClientSlot& addPlayer( uint32_t index, IslandReference target, uint8_t level = 5u )
            {
                ClientSlot& client = slot( index );
                // Gives every index its own nonzero handle, for example 0x100 for index 0 and
                // 0x201 for index 1. placeAll depends on the handle being nonzero to find its
                // players.
                client.handle = 0x100u * ( index + 1u ) + index;
                // Only the login flags are set. The session and OnIsland flags come later from
                // passes and acknowledgeSession.
                client.flags = ClientSlotFlags_Active | ClientSlotFlags_CredentialsAccepted | ClientSlotFlags_LoggedIn;
                client.targetIsland = target;
                client.lastAbroadIsland = target;
                client.playerLevel = level;
                client.rightsGroup = UserGroup_User;
                return client;
            }

            void pass( uint32_t count = 1u )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    now += 33333333u;
                    // One server update per step, each at a later time.
                    pServer->update( now, nullptr );
                }
            }

            // The client has seen the session instance number (what the SessionInfo exchange leaves).
            void acknowledgeSession( uint32_t index )
            {
                slot( index ).flags |= ClientSlotFlags_SessionInfoSent | ClientSlotFlags_SessionInfoAcked;
            }

            // Players put on their islands: instances started, session info acknowledged, clients added.
            void placeAll()
            {
                // The first pass starts the instances. The acknowledgement then lets the second
                // pass add the clients to their islands.
                pass();
                for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
                {
                    if( slot( index ).handle != 0u )
                    {
                        acknowledgeSession( index );
                    }
                }
                pass();
            }
        };
    }  // namespace

    TEST( ServerInstances, AStartedIslandTakesItsPlayersAndIsReadiedForThem )
    {
        SwitchingServer server;
        server.addPlayer( 0u, Home );
        // Setting the counter makes the island log its calls as "island 7: …" and lets the test
        // check the step to 8 after one start.
        server.pServer->instances.nextInstanceNr = 7u;
        server.pass();
        ASSERT_EQ( server.factory.islands.size(), 1u );
        const InstanceSlot& instance = server.pServer->instances[ 0 ];
        EXPECT_EQ( instance.inUse, 1u );
        EXPECT_EQ( instance.instanceNr, 7u );
        EXPECT_TRUE( instance.island == Home );
        EXPECT_EQ( server.pServer->instances.nextInstanceNr, 8u );
        EXPECT_TRUE( server.slot( 0 ).currentIsland == Home );
        EXPECT_TRUE( server.planet()->findIslandState( Home.clusterId, Home.islandId )->hasBeenVisited );
        // Not on the island before the client has acknowledged the instance number.
        EXPECT_FALSE( server.slot( 0 ).has( ClientSlotFlags_OnIsland ) );
        // Without the acknowledgement the instance exists, but the client has not been added to
        // it.
        EXPECT_EQ( server.log.find( "island 7: addClient 0" ), -1 );

        server.acknowledgeSession( 0 );
        server.pass();
        EXPECT_TRUE( server.slot( 0 ).has( ClientSlotFlags_OnIsland ) );
        EXPECT_NE( server.log.find( "island 7: addClient 0" ), -1 );
        EXPECT_NE( server.log.find( "island 7: addEventHandler" ), -1 );
        EXPECT_NE( server.pServer->instances[ 0 ].travelRequests.pEventSystem, nullptr );
        // Extra passes must not add the client or bind the handler a second time.
        server.pass( 3u );
        // Added once, bound once.
        uint32_t adds = 0u;
        for( const std::string& call : server.log.calls )
        {
            adds += call == "island 7: addClient 0" || call == "island 7: addEventHandler" ? 1u : 0u;
        }
        EXPECT_EQ( adds, 2u );
    }

    TEST( ServerInstances, APlayersEntityIsStoredThroughTheInstanceOfItsIsland )
    {
        SwitchingServer server;
        server.addPlayer( 1u, Home );
        server.pServer->instances.nextInstanceNr = 4u;
        server.placeAll();
        // The store call is routed to the instance whose island matches the slot's currentIsland,
        // which here is instance 4.
        server.pServer->storePlayerEntityOnIsland( &server.slot( 1 ) );
        EXPECT_NE( server.log.find( "island 4: storePlayerEntity 1" ), -1 );

        // A slot without a player, or on an island no instance runs, stores nothing.
        const size_t calls = server.log.calls.size();
        // Slot 2 has no player, so no store call is logged.
        server.pServer->storePlayerEntityOnIsland( &server.slot( 2 ) );
        // No instance runs Abroad, so this call logs nothing either. currentIsland is put back
        // afterwards for the fixture's teardown.
        server.slot( 1 ).currentIsland = Abroad;
        server.pServer->storePlayerEntityOnIsland( &server.slot( 1 ) );
        EXPECT_EQ( calls, server.log.calls.size() );
        server.slot( 1 ).currentIsland = Home;
    }

    TEST( ServerInstances, AnIslandIsReadyInPlayingFromItsSixthStepAndNotWhileItsInjectionThreadRuns )
    {
        struct Case
        {
            const char* pWhat;
            uint64_t state;
            uint64_t step;
            uint32_t phase;
            bool injectionRunning;
            bool ready;
        };
        // From these cases, an island is ready only in Playing, at step 6 or later, in the Enter
        // or Execute phase. It is not ready in the Exit phase, and not while the injection thread
        // runs.
        const Case cases[] = {
            { "loading its header", IslandFsmState_LoadIslandHeader, 0u, ServerFsmPhase_Execute, false, false },
            { "Playing, step 5", IslandFsmState_Playing, 5u, ServerFsmPhase_Enter, false, false },
            { "Playing, step 6", IslandFsmState_Playing, 6u, ServerFsmPhase_Enter, false, true },
            { "Playing, executing", IslandFsmState_Playing, 13u, ServerFsmPhase_Execute, false, true },
            { "Playing, leaving", IslandFsmState_Playing, 12u, ServerFsmPhase_Exit, false, false },
            { "Playing, step 10 with the injection thread", IslandFsmState_Playing, 10u, ServerFsmPhase_Enter, true,
              false },
            { "Playing, executing with the injection thread", IslandFsmState_Playing, 13u, ServerFsmPhase_Execute, true,
              false },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            SwitchingServer server;
            // The double then does not start out ready, so the state, step and phase set below
            // decide readiness.
            server.factory.startReady = false;
            server.addPlayer( 0u, Home );
            server.pass();
            SwitchingIsland* pIsland = server.factory.find( Home );
            ASSERT_NE( pIsland, nullptr );
            pIsland->setState( c.state );
            pIsland->fsm.stack[ 0 ].step = c.step;
            pIsland->fsm.stack[ 0 ].phase = c.phase;
            pIsland->injectionRunning = c.injectionRunning;
            server.acknowledgeSession( 0 );
            // Two passes, so the client would be added if the island counted as ready.
            server.pass( 2u );
            EXPECT_EQ( server.slot( 0 ).has( ClientSlotFlags_OnIsland ), c.ready );
            EXPECT_EQ( server.pServer->instances[ 0 ].travelRequests.pEventSystem != nullptr, c.ready );
            EXPECT_EQ( server.pServer->instances.findReadyInstance( Home ) != nullptr, c.ready );
            if( c.injectionRunning )
            {
                // Once the thread is done the client is registered.
                pIsland->injectionRunning = false;
                server.pass();
                EXPECT_TRUE( server.slot( 0 ).has( ClientSlotFlags_OnIsland ) );
            }
        }
    }

    TEST( ServerInstances, NoClientIsRegisteredWhileTheInjectionThreadChangesTheIsland )
    {
        SwitchingServer server;
        server.factory.startReady = false;
        server.addPlayer( 0u, Home );
        server.pass();
        SwitchingIsland* pIsland = server.factory.find( Home );
        ASSERT_NE( pIsland, nullptr );
        server.acknowledgeSession( 0 );
        // The island has reached the step that starts its injection thread.
        pIsland->setPlaying( 10u );
        // The flag is raised before the thread starts, so no pass can see the island as ready
        // between the two steps.
        pIsland->injectionRunning.store( true, std::memory_order_release );
        std::thread injection(
            [ pIsland ]
            {
                for( uint32_t entity = 0u; entity < 1000u; ++entity )
                {
                    ++pIsland->injectedEntityCount;
                }
                pIsland->injectionRunning.store( false, std::memory_order_release );
            } );
        // The server keeps running its passes meanwhile; the client joins only after the thread is done.
        for( uint32_t passes = 0u; passes < 1000000u && !server.slot( 0 ).has( ClientSlotFlags_OnIsland ); ++passes )
        {
            server.pass();
        }
        injection.join();
        EXPECT_TRUE( server.slot( 0 ).has( ClientSlotFlags_OnIsland ) );
        // The double's registered count must equal all 1000 injected entities, which shows the
        // client was registered only after the thread had finished.
        EXPECT_EQ( pIsland->registeredEntityCount, 1000u );
    }

    TEST( ServerInstances, PlayingBelowAnotherStateCountsAsReady )
    {
        SwitchingServer server;
        server.addPlayer( 0u, Home );
        server.pass();
        SwitchingIsland* pIsland = server.factory.find( Home );
        ASSERT_NE( pIsland, nullptr );
        // Two stack entries: Playing in its Execute phase at index 0, with an Error state entered
        // above it. A Playing entry below the top still makes the instance ready.
        pIsland->fsm.depth = 2u;
        pIsland->fsm.stack[ 0 ] = ServerFsmStackEntry{ IslandFsmState_Playing, ServerFsmPhase_Execute, 13u, false };
        pIsland->fsm.stack[ 1 ] = ServerFsmStackEntry{ IslandFsmState_Error, ServerFsmPhase_Enter, 0u, false };
        EXPECT_NE( server.pServer->instances.findReadyInstance( Home ), nullptr );
    }

    TEST( ServerInstances, OneIslandAtATimeWithoutMultipleInstancesAndNumbersWrapAfter254 )
    {
        // multiInstance is 0 here, so only one island may run at a time.
        SwitchingServer server( GameplayMode_Adventure, 0u );
        // An in-use slot after the first free one refuses a second island.
        ASSERT_TRUE( server.pServer->startInstance( Home ) );
        InstanceSlot* pSlots = server.pServer->instances.slots;
        // Copies a slot to another index and then frees the source, with instanceNr 0xff and an
        // invalid island marking a free slot.
        const auto move = [ & ]( uint32_t from, uint32_t to )
        {
            pSlots[ to ].set( pSlots[ from ].inUse, pSlots[ from ].instanceNr, pSlots[ from ].island,
                              pSlots[ from ].pIsland );
            pSlots[ from ].set( 0u, 0xffu, InvalidIslandReference, nullptr );
        };
        // Slot 0 is now free with Home in use at slot 1. That in-use slot after the free one is
        // what refuses Abroad.
        move( 0u, 1u );
        EXPECT_FALSE( server.pServer->startInstance( Abroad ) );
        EXPECT_EQ( server.factory.islands.size(), 1u );
        // The same island is found wherever its slot is.
        EXPECT_TRUE( server.pServer->startInstance( Home ) );
        EXPECT_EQ( server.factory.islands.size(), 1u );
        // In use before the free one: a second island is created.
        move( 1u, 0u );
        // The counter gives 254 to this instance and then wraps to 0, so 255, the 0xff of a free
        // slot, is never assigned.
        server.pServer->instances.nextInstanceNr = 254u;
        EXPECT_TRUE( server.pServer->startInstance( Abroad ) );
        EXPECT_EQ( server.pServer->instances[ 1 ].instanceNr, 254u );
        EXPECT_EQ( server.pServer->instances.nextInstanceNr, 0u );

        // A stopped instance is torn down and the universe saved in the same pass.
        server.pServer->saveRequested = 0u;
        server.pServer->stopInstance( &server.pServer->instances[ 1 ] );
        EXPECT_EQ( server.pServer->instances[ 1 ].inUse, 0u );
        EXPECT_EQ( server.pServer->instances[ 1 ].instanceNr, 0xffu );
        EXPECT_EQ( server.pServer->instances[ 1 ].pIsland, nullptr );
        EXPECT_EQ( server.pServer->saveRequested, 1u );
        EXPECT_NE( server.log.find( "destroy 254" ), -1 );
    }

    TEST( ServerInstances, AFailedCreationLeavesTheSlotFreeAndTheNumberUntaken )
    {
        SwitchingServer server;
        for( IslandCreateResult failure : { IslandCreateResult::AllocationFailed, IslandCreateResult::InitializeFailed } )
        {
            server.factory.nextResult = failure;
            const std::string output = captureOutput( [ & ] { EXPECT_FALSE( server.pServer->startInstance( Home ) ); } );
            EXPECT_NE( output.find( failure == IslandCreateResult::AllocationFailed ? "Could not allocate server instance"
                                                                                    : "Could not create server instance" ),
                       std::string::npos )
                << output;
            EXPECT_EQ( server.pServer->instances[ 0 ].inUse, 0u );
            EXPECT_EQ( server.pServer->instances.nextInstanceNr, 0u );
        }
    }

    TEST( ServerInstances, AnUnavailableIslandFallsBackToTheHomelandThenTheDefaultIsland )
    {
        struct Case
        {
            const char* pWhat;
            GameplayMode mode;
            IslandNodeId homeland;
            bool lockHome;  // the layout's default island
            IslandReference request;
            bool started;
            IslandReference expectedTarget;  // of the player who asked
            IslandNodeId expectedHomeland;
        };
        // All fields 0xff stand for no homeland at all.
        const IslandNodeId none{ 0xffu, 0xffu, 0xffu };
        // The chain runs from the request to the homeland, and then to the layout's default
        // island, which becomes the new homeland. When the default island is itself the locked
        // request, or Adventure has no homeland, nothing starts and the player is logged out.
        // Creative goes straight to the default island and keeps no homeland.
        const Case cases[] = {
            { "a locked island: the homeland", GameplayMode_Adventure, { 0u, 2u, 4u }, false, Locked, true, Abroad,
              { 0u, 2u, 4u } },
            { "the homeland itself is gone: reset to the default island", GameplayMode_Adventure, { 0u, 2u, 5u }, false,
              Locked, true, Home, { 0u, 2u, 3u } },
            { "the default island is the request: the chain ends", GameplayMode_Adventure, { 0u, 2u, 3u }, true, Home,
              false, InvalidIslandReference, { 0u, 2u, 3u } },
            { "Creative: the default island, no homeland", GameplayMode_Creative, { 0u, 2u, 4u }, false, Locked, true,
              Home, none },
            { "Adventure without a homeland: no island to fall back to", GameplayMode_Adventure, none, false, Locked,
              false, InvalidIslandReference, none },
            { "an incomplete homeland: its own round resets it to the default island", GameplayMode_Adventure,
              { 0u, 2u, 0xffu }, false, Locked, true, Home, { 0u, 2u, 3u } },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            // The homeland is written into the universe header before load, so each case starts
            // from its own homeland.
            SwitchingServer server( c.mode, 1u, c.homeland );
            if( c.lockHome )
            {
                server.planet()->lockIsland( Home.clusterId, Home.islandId );
            }
            server.addPlayer( 0u, c.request );
            const std::string output =
                captureOutput( [ & ] { EXPECT_EQ( server.pServer->startInstance( c.request ), c.started ); } );
            // Every case reaches the fallback, so the message is printed each time, whether or not
            // an island starts in the end.
            EXPECT_NE( output.find( "[server] Falling back to planet" ), std::string::npos );
            const ClientSlot& slot = server.slot( 0 );
            EXPECT_TRUE( slot.targetIsland == c.expectedTarget )
                << int( slot.targetIsland.clusterId ) << "/" << int( slot.targetIsland.islandId );
            const IslandNodeId homeland = server.pServer->universe.data.homeland;
            EXPECT_EQ( homeland.planetId, c.expectedHomeland.planetId );
            EXPECT_EQ( homeland.clusterId, c.expectedHomeland.clusterId );
            EXPECT_EQ( homeland.islandId, c.expectedHomeland.islandId );
            EXPECT_EQ( server.factory.islands.size(), c.started ? 1u : 0u );
            if( c.started )
            {
                // Started on the fallback, which also switched the player.
                EXPECT_NE( server.factory.find( c.expectedTarget ), nullptr );
                EXPECT_TRUE( slot.currentIsland == c.expectedTarget );
            }
            else
            {
                // Nowhere to go: the player logs out.
                EXPECT_TRUE( slot.has( ClientSlotFlags_LoggingOut ) );
                EXPECT_FALSE( slot.has( ClientSlotFlags_LoggedIn ) );
            }
        }
    }

    TEST( ServerInstances, TravelRequestsScheduleTheRequesterOrEveryone )
    {
        struct Case
        {
            const char* pWhat;
            GameplayMode mode;
            uint8_t multiInstance;
            uint32_t device;
            IslandReference request;
            // Two entries, one per player. A player's entry is the delay in island ticks after the
            // delivering tick; for example 150 means dueTick is the tick read after the pass plus
            // 150.
            uint32_t scheduled[ 2 ];  // delay per player; 0: nothing scheduled
            IslandReference expectedTarget;
        };
        // From these cases, a portal with several instances moves only the requester, after 30
        // ticks. With one instance at a time, leaving the island moves both players after 150
        // ticks, while a request for the island they are already on moves only the requester. In
        // Creative a portal keeps the requester where it is, while an item moves them.
        const Case cases[] = {
            { "a portal, several instances: the requester alone", GameplayMode_Adventure, 1u, Portal, Home, { 30u, 0u },
              Home },
            { "a portal, one instance: everyone, later", GameplayMode_Adventure, 0u, Portal, Home, { 150u, 150u }, Home },
            { "to the island the players are on: the requester alone", GameplayMode_Adventure, 0u, Portal, Abroad,
              { 30u, 0u }, Abroad },
            { "a portal in Creative goes nowhere", GameplayMode_Creative, 1u, Portal, Home, { 30u, 0u }, Abroad },
            { "an item in Creative moves", GameplayMode_Creative, 1u, Item, Home, { 30u, 0u }, Home },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            SwitchingServer server( c.mode, c.multiInstance );
            server.planet()->unlockIsland( Abroad.clusterId, Abroad.islandId );
            server.addPlayer( 0u, Abroad );
            server.addPlayer( 1u, Abroad );
            server.placeAll();
            SwitchingIsland* pIsland = server.factory.find( Abroad );
            ASSERT_NE( pIsland, nullptr );
            ASSERT_TRUE( server.slot( 0 ).has( ClientSlotFlags_OnIsland ) );
            // Player 0 asks for the case's island with the case's device. The request is queued on
            // the island and delivered on its next tick.
            pIsland->postTravel( 0u, c.request, c.device );
            server.pass();  // the island's tick delivers the request, the server schedules after it
            const uint32_t tick = pIsland->ticks;
            for( uint32_t client = 0u; client < 2u; ++client )
            {
                const IslandTravelSchedule& schedule = pIsland->schedules[ client ];
                EXPECT_EQ( schedule.pending, c.scheduled[ client ] != 0u ? 1u : 0u ) << client;
                if( c.scheduled[ client ] != 0u )
                {
                    EXPECT_EQ( schedule.dueTick, tick + c.scheduled[ client ] ) << client;
                    EXPECT_TRUE( schedule.target == c.expectedTarget ) << client;
                }
            }
            // The schedule to Home carries Home's travel effects.
            if( c.expectedTarget == Home && c.mode == GameplayMode_Adventure )
            {
                EXPECT_EQ( pIsland->schedules[ 0 ].travelEffect, uint32_t( TravelEffects_PortalHQ ) );
                EXPECT_EQ( pIsland->schedules[ 0 ].travelSound, uint32_t( TravelSfx_WorkshopMode ) );
            }
            // The server has consumed the queued request during the same pass.
            EXPECT_EQ( server.pServer->instances[ 0 ].travelRequests.count, 0u );

            // Due once the island's tick reaches it (the switch is looked at before the island's update of a pass):
            // the scheduled players are switched, an arrival on the same island is an event.
            const uint32_t delay = c.scheduled[ 0 ];
            // After exactly `delay` passes the schedule is still pending. It is switched on the
            // next pass, because the switch is checked before the island ticks within a pass.
            server.pass( delay );
            EXPECT_EQ( pIsland->schedules[ 0 ].pending, 1u );
            server.pass();
            EXPECT_EQ( pIsland->schedules[ 0 ].pending, 0u );
            EXPECT_TRUE( pIsland->schedules[ 0 ].target == InvalidIslandReference );
            EXPECT_EQ( pIsland->schedules[ 0 ].travelEffect, IslandTravelNone );
            EXPECT_TRUE( server.slot( 0 ).targetIsland == c.expectedTarget );
            const bool stays = c.expectedTarget == Abroad;
            // Player 1's target matches when it never left Abroad, or when it was scheduled along
            // with player 0.
            EXPECT_EQ( server.slot( 1 ).targetIsland == c.expectedTarget, stays || c.scheduled[ 1 ] != 0u );
            ASSERT_EQ( pIsland->gameplayEvents.size(), stays ? 1u : 0u );
            if( stays )
            {
                const GameplayEventData& event = pIsland->gameplayEvents[ 0 ];
                // A travel to the island the player is already on is raised as a gameplay event
                // with these fixed values, instead of starting another instance.
                EXPECT_EQ( event.type, 0x7fea2288u );
                EXPECT_EQ( event.zOrder, 0xffffffffu );
                EXPECT_EQ( event.sourceEntityId, 0u );
                EXPECT_EQ( event.targetEntityId, 0u );
                EXPECT_EQ( server.factory.islands.size(), 1u );
            }
            else
            {
                server.pass();  // the new target's instance is started on the next look at the player
                EXPECT_NE( server.factory.find( Home ), nullptr );
                EXPECT_TRUE( server.slot( 0 ).currentIsland == Home );
                // Leaving the island stores the player's entity and then removes the player on the
                // old instance, and the session flags are cleared so the new instance needs a
                // fresh acknowledgement.
                EXPECT_NE( server.log.find( "island 0: storePlayerEntity 0" ), -1 );
                EXPECT_NE( server.log.find( "island 0: removePlayer 0" ), -1 );
                EXPECT_FALSE( server.slot( 0 ).has( ClientSlotFlags_SessionInfoSent ) );
                EXPECT_FALSE( server.slot( 0 ).has( ClientSlotFlags_OnIsland ) );
            }
        }
    }

    TEST( ServerInstances, TheMagicMirrorTakesPlayersHomeOrBackAbroad )
    {
        struct Case
        {
            const char* pWhat;
            IslandNodeId homeland;
            IslandReference current;
            IslandReference lastAbroad;
            IslandReference expectedTarget;
        };
        // The mirror ignores the requested island. At home it goes to lastAbroad, or stays home
        // when there is none or it is home itself. Abroad it goes to the homeland, or stays put
        // without one.
        const Case cases[] = {
            { "at home, never abroad: the landing pad", { 0u, 2u, 3u }, Home, Home, Home },
            { "at home, no abroad island at all: the landing pad", { 0u, 2u, 3u }, Home, InvalidIslandReference,
              Home },
            { "at home: back to the last island abroad", { 0u, 2u, 3u }, Home, Abroad, Abroad },
            { "abroad: home", { 0u, 2u, 3u }, Abroad, Abroad, Home },
            { "abroad without a homeland: the landing pad", { 0xffu, 0xffu, 0xffu }, Abroad, Abroad, Abroad },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            SwitchingServer server( GameplayMode_Adventure, 1u, c.homeland );
            server.addPlayer( 0u, c.current );
            server.placeAll();
            server.slot( 0 ).lastAbroadIsland = c.lastAbroad;
            SwitchingIsland* pIsland = server.factory.find( c.current );
            ASSERT_NE( pIsland, nullptr );
            // Locked is the request, but the mirror replaces it with a target of its own.
            pIsland->postTravel( 0u, Locked, MagicMirror );
            // A request of no player is ignored.
            pIsland->postTravel( 4u, Locked, Item );
            server.pass();
            EXPECT_EQ( pIsland->schedules[ 0 ].pending, 1u );
            EXPECT_TRUE( pIsland->schedules[ 0 ].target == c.expectedTarget );
            EXPECT_EQ( pIsland->schedules[ 0 ].dueTick, pIsland->ticks + 30u );
            // Only the mirror user's schedule is set, and the others stay clear.
            for( uint32_t other = 1u; other < 4u; ++other )
            {
                EXPECT_EQ( pIsland->schedules[ other ].pending, 0u );
            }
        }
    }

    // One island at a time: a mirror trip elsewhere would take every player along, so with others on the island it
    // takes only its user, back to the landing pad here; alone, it travels as ever.
    TEST( ServerInstances, WithOneIslandAtATimeTheMagicMirrorMovesOnlyItsUser )
    {
        for( const bool alone : { false, true } )
        {
            SCOPED_TRACE( alone ? "alone" : "with another player" );
            // With multiInstance 0 and two players on Abroad, the mirror's trip Home would take
            // both players along, so it keeps the user on Abroad. Alone, it goes Home as usual.
            SwitchingServer server( GameplayMode_Adventure, 0u );
            server.addPlayer( 0u, Abroad );
            if( !alone )
            {
                server.addPlayer( 1u, Abroad );
            }
            server.placeAll();
            SwitchingIsland* pIsland = server.factory.find( Abroad );
            ASSERT_NE( pIsland, nullptr );
            pIsland->postTravel( 0u, Locked, MagicMirror );
            server.pass();
            EXPECT_EQ( pIsland->schedules[ 0 ].pending, 1u );
            EXPECT_TRUE( pIsland->schedules[ 0 ].target == ( alone ? Home : Abroad ) );
            EXPECT_EQ( pIsland->schedules[ 0 ].dueTick, pIsland->ticks + 30u );
            EXPECT_EQ( pIsland->schedules[ 1 ].pending, 0u ) << "the other player stays where it is";
        }
    }

    TEST( ServerInstances, ASwitchWaitsWhileTheClientIsNotReadyToLeave )
    {
        SwitchingServer server;
        server.addPlayer( 0u, Abroad );
        server.placeAll();
        SwitchingIsland* pIsland = server.factory.find( Abroad );
        ASSERT_NE( pIsland, nullptr );
        // A pending schedule for Home, due at the island's current tick, so only the
        // NotReadyToLeave flag can delay it.
        pIsland->schedules[ 0 ] = IslandTravelSchedule{ 1u, Home, pIsland->ticks, 0u, 0u };
        server.slot( 0 ).flags |= ClientSlotFlags_NotReadyToLeave;
        // Five passes past the due tick, and the switch still waits while the flag is set.
        server.pass( 5u );
        EXPECT_EQ( pIsland->schedules[ 0 ].pending, 1u );
        EXPECT_TRUE( server.slot( 0 ).targetIsland == Abroad );
        server.slot( 0 ).flags &= ~uint32_t( ClientSlotFlags_NotReadyToLeave );
        // Two passes: the first switches the target, and the second starts Home and moves the
        // player there.
        server.pass( 2u );
        EXPECT_EQ( pIsland->schedules[ 0 ].pending, 0u );
        EXPECT_TRUE( server.slot( 0 ).currentIsland == Home );
    }

    TEST( ServerInstances, AStoppedIslandLosesItsPlayersOrIsStartedAgainForThem )
    {
        for( const bool failed : { true, false } )
        {
            SCOPED_TRACE( failed ? "stopped with an error" : "stopped cleanly" );
            SwitchingServer server;
            server.addPlayer( 0u, Home );
            server.placeAll();
            SwitchingIsland* pIsland = server.factory.find( Home );
            ASSERT_NE( pIsland, nullptr );
            // A stopped island with the error flag logs its players out and clears their target. A
            // clean stop keeps the target, so the island is started again.
            pIsland->setState( IslandStateStopped );
            pIsland->errorFlag = failed;
            server.pServer->handlePlayerIslandSwitch();
            const ClientSlot& slot = server.slot( 0 );
            EXPECT_FALSE( slot.has( ClientSlotFlags_OnIsland ) );
            EXPECT_FALSE( slot.has( ClientSlotFlags_SessionInfoSent ) );
            EXPECT_EQ( slot.has( ClientSlotFlags_LoggingOut ), failed );
            EXPECT_TRUE( slot.targetIsland == ( failed ? InvalidIslandReference : Home ) );
            // The next pass removes it; a player still bound for it gets a new instance.
            server.pass( 2u );
            EXPECT_NE( server.log.find( "destroy 0" ), -1 );
            EXPECT_EQ( server.factory.find( Home ) != nullptr, !failed );
            if( !failed )
            {
                // The new instance takes number 1, the next after the destroyed 0.
                EXPECT_EQ( server.pServer->instances[ 0 ].instanceNr, 1u );
                // The new island binds the travel handler again.
                server.acknowledgeSession( 0 );
                server.pass();
                EXPECT_NE( server.pServer->instances[ 0 ].travelRequests.pEventSystem, nullptr );
                // The handler must be bound to the new island's event system, not left pointing at
                // the destroyed one.
                EXPECT_EQ( server.pServer->instances[ 0 ].travelRequests.pEventSystem,
                           &server.factory.find( Home )->events );
            }
        }
    }

    TEST( ServerInstances, AnAdminsRegenerateCommandFlagsTheIslandAndStopsIt )
    {
        SwitchingServer server;
        ClientSlot& admin = server.addPlayer( 0u, Home );
        ClientSlot& user = server.addPlayer( 1u, Home );
        admin.rightsGroup = UserGroup_Admin;
        server.placeAll();
        IslandState* pState = server.planet()->findIslandState( Home.clusterId, Home.islandId );
        ASSERT_NE( pState, nullptr );

        // A user's command, an unknown id and a stale handle change nothing.
        server.pServer->textCommands.append( TextCommandId_RegenerateIsland, user.handle );
        server.pServer->textCommands.append( TextCommandId_RegenerateIsland, admin.handle + 4u );
        server.pServer->textCommands.append( TextCommandId_RegenerateIsland, 0u );
        server.pServer->runTextCommands();
        EXPECT_FALSE( pState->forceRegenerate );
        EXPECT_EQ( server.log.find( "island 0: requestStop" ), -1 );
        const std::string output = captureOutput(
            [ & ]
            {
                // Id 7 is not a known text command id, so only the error message is printed.
                server.pServer->textCommands.append( 7u, admin.handle );
                server.pServer->runTextCommands();
            } );
        EXPECT_NE( output.find( "Invalid Text Command Id" ), std::string::npos );

        // An island without its planet record is left alone.
        server.factory.find( Home )->planetBound = false;
        server.pServer->textCommands.append( TextCommandId_RegenerateIsland, admin.handle );
        server.pServer->runTextCommands();
        EXPECT_FALSE( pState->forceRegenerate );

        server.factory.find( Home )->planetBound = true;
        server.pServer->textCommands.append( TextCommandId_RegenerateIsland, admin.handle );
        server.pServer->runTextCommands();
        // From an admin on a bound island, the command flags the island's state for regeneration
        // and asks its instance to stop. The queue is empty after the run.
        EXPECT_TRUE( pState->forceRegenerate );
        EXPECT_NE( server.log.find( "island 0: requestStop" ), -1 );
        EXPECT_EQ( server.pServer->textCommands.count, 0u );

        // Between islands the command does nothing.
        admin.currentIsland = InvalidIslandReference;
        server.log.calls.clear();
        server.pServer->textCommands.append( TextCommandId_RegenerateIsland, admin.handle );
        server.pServer->runTextCommands();
        EXPECT_EQ( server.log.find( "island 0: requestStop" ), -1 );
    }
}  // namespace quor
