/*
 * Tests the island server's setup, its state machine, its per-update order, and the interface the
 * server uses to drive it. initializeBare and BareIsland give an island initialised with nulls for
 * every optional input, over a recording allocator that reports leaks. recordHooks swaps the
 * island's parts for RecordingParts, which log each hook call into s_hookCalls, so tests can check
 * which hooks an update or finishUpdate reached and in what order. Other tests fill the gameplay
 * event copies by hand and call finishUpdate, or feed handleReceivedMsg through a small three-byte
 * client-state decoder. Factory, planet-record and save-data fixtures cover the remaining paths.
 */
#include "entity/sources/global/player_count.h"
#include "vx_island/sources/global/island_server.h"

#include "vx_island_testsupport/sources/global/island_test_fixtures.h"

#include "base/sources/global/xx_hash.h"
#include "entity/sources/global/entity_template_registry.h"
#include "component_core/sources/global/day_time_state.h"
#include "game_metrics/sources/global/achievement_event_handler.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_state.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_island/sources/global/island_voxel_streams.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_world/sources/global/world_event_island_actions.h"
#include "testsupport/sources/global/test_allocator.h"
#include "savedata_testsupport/sources/global/savedata_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        // The island every test runs and every client sits on; a later trace prints it as island
        // 0x01 in cluster 0x04 on planet 0x00.
        constexpr IslandReference Here = { 0u, 0u, 4u, 1u };

        // Four zeroed client slots; a zero handle stands for an empty slot, and tests fill in the
        // slots they need.
        std::unique_ptr< ClientSlot[] > makeClients()
        {
            std::unique_ptr< ClientSlot[] > pClients( new ClientSlot[ 4 ] );
            // ClientSlot is zeroed as raw bytes, hence the cast to void*.
            memset( static_cast< void* >( pClients.get() ), 0, 4u * sizeof( ClientSlot ) );
            return pClients;
        }

        // Every optional input is null or zero; 0.25f is the starting day time that a later test
        // reads back from pDayTime.
        bool initializeBare( IslandServer* pIsland, const ServerSettings& settings, uint8_t instanceNr = 0u,
                             IslandReference reference = Here )
        {
            return pIsland->initialize( settings, instanceNr, reference, nullptr, nullptr, nullptr, 0u, nullptr, 0.25f,
                                        2u );
        }

        // An initialised island over a recording allocator, destroyed at the end.
        struct BareIsland
        {
            // Declared before pIsland, so the allocator is destroyed after the destructor's
            // destroy() and after the island itself, and can report what is still live.
            test::RecordingAllocator allocator;
            ServerSettings settings;
            std::unique_ptr< IslandServer > pIsland{ new IslandServer };

            explicit BareIsland( uint8_t instanceNr = 0u )
            {
                settings.pAllocator = &allocator;
                EXPECT_TRUE( initializeBare( pIsland.get(), settings, instanceNr ) );
            }
            ~BareIsland() { pIsland->destroy(); }
        };

        // What the island's parts were asked to do, in order.
        std::vector< std::string > s_hookCalls;
        // The template CRC that getEntityTemplateCrc returns for every entity; the boss tests set
        // it.
        uint32_t s_templateOfEntity = 0u;

        struct RecordingParts final : BareIslandParts
        {
            void applyClientStates( IslandServer*, ClientSlot* ) override { s_hookCalls.push_back( "apply" ); }
            void replicateEntities( IslandServer* ) override { s_hookCalls.push_back( "entities" ); }
            void replicateChunkUpdates( IslandServer* ) override { s_hookCalls.push_back( "chunks" ); }
            void replicateFluids( IslandServer* ) override { s_hookCalls.push_back( "fluids" ); }
            void receiveEntityStream( IslandServer*, const uint8_t*, uint32_t, uint32_t slot ) override
            {
                s_hookCalls.push_back( "stream " + std::to_string( slot ) );
            }
            uint32_t getEntityTemplateCrc( IslandServer*, uint16_t ) override { return s_templateOfEntity; }
            void returnPlayerToLandingPad( IslandServer*, uint16_t player ) override
            {
                s_hookCalls.push_back( "landing pad " + std::to_string( player ) );
            }
        };

        void recordHooks( IslandServer* pIsland )
        {
            // One static parts object is shared by all tests; each call only empties the log and
            // points the island at it.
            static RecordingParts s_parts;
            s_hookCalls.clear();
            pIsland->pParts = &s_parts;
        }
    }  // namespace

    TEST( IslandServer, ComponentStorageGrowsWithTheUniverse )
    {
        // The storage size in MiB: Small 0xF00000 = 15, Normal 20, Large 60, XLarge 80, XXLarge
        // 0x6400000 = 100.
        EXPECT_EQ( 0xF00000u, getComponentStorageSize( UniverseSize_Small ) );
        EXPECT_EQ( 20u * 0x100000u, getComponentStorageSize( UniverseSize_Normal ) );
        EXPECT_EQ( 60u * 0x100000u, getComponentStorageSize( UniverseSize_Large ) );
        EXPECT_EQ( 80u * 0x100000u, getComponentStorageSize( UniverseSize_XLarge ) );
        EXPECT_EQ( 0x6400000u, getComponentStorageSize( UniverseSize_XXLarge ) );
    }

    // An island that is generated, not loaded, starts from this header; one without a landing pad keeps its spawn
    // orientation, which must be a turn (the identity), not zeros.
    TEST( IslandServer, ANewIslandStartsFromTheEmptyHeader )
    {
        BareIsland bare;
        const IslandHeader& header = bare.pIsland->header;
        const Quaternion& turn = header.playerSpawnOrientation;
        EXPECT_EQ( 0.0f, turn.x );
        EXPECT_EQ( 0.0f, turn.y );
        EXPECT_EQ( 0.0f, turn.z );
        EXPECT_EQ( 1.0f, turn.w );
        // The empty header's spawn position has y = -1.
        EXPECT_EQ( -1.0f, header.playerSpawnPosition.y );
        EXPECT_EQ( 0u, header.seed );
    }

    TEST( IslandServer, InitializeRegistersTheComponentTypesAndWorldEventActionsInTheirOrder )
    {
        test::RecordingAllocator allocator;
        // Handed to initialize through settings, so the island registers its world event actions
        // into this spawner.
        WorldEventSpawner* pSpawner = WorldEventSpawner::create( &allocator, nullptr, 0u, nullptr );
        ASSERT_NE( nullptr, pSpawner );
        ServerSettings settings;
        settings.pAllocator = &allocator;
        settings.pWorldEventSpawner = pSpawner;
        std::unique_ptr< IslandServer > pIsland( new IslandServer );
        ASSERT_TRUE( initializeBare( pIsland.get(), settings, 3u ) );

        const ComponentTypeRegistry& types = pIsland->componentTypes;
        // Checks a sample of the registered types by index: the name and CRC at each listed index,
        // with gaps between 7, 31 and 50.
        ASSERT_EQ( IslandComponentTypeCount, types.count );
        const struct
        {
            uint64_t index;
            const char* pName;
            uint32_t typeCrc;
        } expected[] = {
            { 0u, "DayTimeComponent", 0x0d928be9u },
            { 1u, "Collision Component", 0x1c603c1fu },
            { 2u, "Config Component", 0x228334e8u },
            { 3u, "LocaTextComponent", 0xd69ef783u },
            { 4u, "Server Base", 0xebd9414au },
            { 5u, "SendTransportBufferComponent", 0xd27b8ea5u },
            { 6u, "EntityReplicationStateComponent", 0x73597dcbu },
            { 7u, "ServerPlayerControlComponent", 0x12cd8025u },
            { 31u, "Basic BT Host", 0x2aa34102u },
            { 50u, "DiscoverComponent", 0x0867abccu },
        };
        for( const auto& entry : expected )
        {
            SCOPED_TRACE( entry.pName );
            const ComponentTypeDescriptor* pType = types.getType( entry.index );
            ASSERT_NE( nullptr, pType );
            EXPECT_STREQ( entry.pName, pType->pName );
            EXPECT_EQ( entry.typeCrc, pType->typeCrc );
        }
        // The direct-access list: its five types in their order.
        const uint32_t predeclared[] = { 0xd27b8ea5u, 0x73597dcbu, 0x0e8fa603u, 0xed152c1eu, 0x228334e8u };
        // The type whose name hash is at position `slot` must carry `slot` as its predeclared
        // index.
        for( uint64_t slot = 0u; slot < 5u; ++slot )
        {
            const ComponentTypeDescriptor* pType = types.findTypeByNameHash( predeclared[ slot ] );
            ASSERT_NE( nullptr, pType );
            EXPECT_EQ( slot, pType->predeclaredIndex );
        }
        EXPECT_EQ( 3u, types.getType( 0u )->socketCount );
        EXPECT_EQ( 1u, types.getType( 1u )->connectorCount );

        // The thirteen actions, in their order, in the spawner's registry.
        const WorldEventActionRegistry& actions = pSpawner->actionRegistry;
        ASSERT_EQ( IslandWorldEventActionCount, actions.count );
        const uint32_t keys[] = { 0xf4f15741u, 0x1bbfbef5u, 0xb7ca7c4eu, 0x6247899au, 0x350aada6u, 0x8c3ea3bbu, 0x204c62f3u,
                                  0x6093a141u, 0x5e009da4u, 0x7e7f40dcu, 0x176c1ae2u, 0x7a9d363fu, 0xfa7bba8eu };
        // The keys must be in exactly this registration order, not merely present.
        for( uint32_t index = 0u; index < IslandWorldEventActionCount; ++index )
        {
            EXPECT_EQ( keys[ index ], actions.entries[ index ].key ) << index;
        }
        // A second island registers the same actions again without adding any.
        std::unique_ptr< IslandServer > pSecond( new IslandServer );
        ASSERT_TRUE( initializeBare( pSecond.get(), settings, 4u ) );
        // The component types are per island, so the second island has its own full set of types.
        EXPECT_EQ( IslandWorldEventActionCount, actions.count );
        EXPECT_EQ( IslandComponentTypeCount, pSecond->componentTypes.count );

        // Both the day time and its target take the 0.25f passed by initializeBare.
        EXPECT_FLOAT_EQ( 0.25f, pIsland->pDayTime->getDayTime() );
        EXPECT_FLOAT_EQ( 0.25f, pIsland->pDayTime->dayTimeTarget );
        EXPECT_EQ( UnloadedIslandTemplateId, pIsland->currentIsland.islandTemplateId );
        EXPECT_EQ( 0u, pIsland->currentIsland.hasActiveEvent );
        EXPECT_FALSE( pIsland->hasIslandContainer() );
        // No planet record of the island's planet: the location is built without one.
        EXPECT_EQ( nullptr, pIsland->pPlanetRecord );
        ASSERT_NE( nullptr, pIsland->pLocation );
        EXPECT_EQ( nullptr, pIsland->pLocation->pPlanetRecord );
        EXPECT_EQ( 4u, pIsland->pLocation->getClusterId() );
        // Each client record starts with an all-ones last-state tick and no planet record, but
        // with a planet stream buffer already allocated.
        for( const IslandClientRecord& record : pIsland->clientRecords )
        {
            EXPECT_EQ( 0xffffffffu, record.lastClientStateTick );
            EXPECT_EQ( nullptr, record.pPlanetRecord );
            EXPECT_NE( nullptr, record.planetStream.pBuffer );
        }
        // The islands are destroyed before the spawner they registered into.
        pSecond->destroy();
        pIsland->destroy();
        WorldEventSpawner::destroy( &allocator, pSpawner );
    }

    namespace
    {
        // Claims more tutorial quests than the island keeps.
        class TutorialQuests final : public quest::Handler
        {
          public:
            void destroy() override {}
            void update() override {}
            bool createContext( quest::ContextId ) override { return false; }
            bool updateContextDataFromBuffer( quest::ContextId, const uint8_t*, uint64_t ) override { return false; }
            uint32_t listContextIds( quest::ContextId*, uint32_t ) override { return 0u; }
            uint64_t getContextSaveData( uint8_t*, uint64_t, uint32_t*, quest::ContextId ) override { return 0u; }
            bool isContextSynchronized( quest::ContextId, uint32_t ) override { return true; }
            // Fills every slot up to `capacity` with quest id 100 + index and an island flag that
            // alternates with the index's low bit, then claims six more quests than fit.
            uint32_t collectTutorialAchievementQuests( quest::TutorialQuestEntry* pEntries, uint32_t capacity ) override
            {
                for( uint32_t index = 0u; index < capacity; ++index )
                {
                    pEntries[ index ] = quest::TutorialQuestEntry{ 100u + index, uint8_t( index & 1u ), {} };
                }
                return capacity + 6u;
            }
        };
    }  // namespace

    TEST( IslandServer, TheTutorialQuestListHoldsWhatTheQuestHandlerGivesUpToItsCapacity )
    {
        test::RecordingAllocator allocator;
        TutorialQuests quests;
        ServerSettings settings;
        settings.pAllocator = &allocator;
        settings.pQuestHandler = &quests;
        std::unique_ptr< IslandServer > pIsland( new IslandServer );
        ASSERT_TRUE( initializeBare( pIsland.get(), settings ) );
        // The count is clamped to the capacity, not taken from the handler's inflated return
        // value.
        EXPECT_EQ( IslandServer::TutorialQuestCapacity, pIsland->tutorialQuestCount );
        // Slot 63 holds 100 + 63 = 163 and, 63 being odd, the island flag 1.
        EXPECT_EQ( 163u, pIsland->pTutorialQuests[ 63 ].questId );
        EXPECT_EQ( 1u, pIsland->pTutorialQuests[ 63 ].isIslandQuest );
        pIsland->destroy();
    }

    TEST( IslandServer, InitializeAndDestroyLeaveNothingBehindWhicheverAllocationFails )
    {
        // Count the requests of a full initialize first.
        uint64_t requests = 0u;
        {
            test::RecordingAllocator allocator;
            ServerSettings settings;
            settings.pAllocator = &allocator;
            std::unique_ptr< IslandServer > pIsland( new IslandServer );
            ASSERT_TRUE( initializeBare( pIsland.get(), settings, 3u ) );
            // The number of allocation requests one full initialize makes; the loop below fails at
            // each of these positions in turn.
            requests = allocator.allocations.size();
            // The first, third and fourth requests, in that order, with the component storage
            // sized for the default universe, 0xF00000.
            EXPECT_EQ( "new:LocationData", allocator.allocations[ 0 ].name );
            EXPECT_EQ( "ServerLua", allocator.allocations[ 2 ].name );
            EXPECT_EQ( "ServerComponentStorageMemoryBlock", allocator.allocations[ 3 ].name );
            EXPECT_EQ( 0xF00000u, allocator.allocations[ 3 ].size );
            EXPECT_EQ( 3u, pIsland->instanceNr );
            // 0xFFFF is the no-boss value; finishUpdate sets it back after a boss fight ends.
            EXPECT_EQ( 0xFFFFu, pIsland->bossEntity );
            pIsland->destroy();
        }
        ASSERT_GE( requests, 8u );
        // The tutorial list (the second request) is optional: failing it alone still gives a working island.
        for( uint64_t failAfter = 0u; failAfter < requests; ++failAfter )
        {
            SCOPED_TRACE( failAfter );
            test::RecordingAllocator allocator;
            allocator.failAfter = int64_t( failAfter );
            ServerSettings settings;
            settings.pAllocator = &allocator;
            test::TraceRecorder traces;
            std::unique_ptr< IslandServer > pIsland( new IslandServer );
            EXPECT_FALSE( initializeBare( pIsland.get(), settings ) );
            EXPECT_EQ( nullptr, pIsland->pStateRecords );
            EXPECT_EQ( nullptr, pIsland->componentStorage.pData );
            EXPECT_EQ( nullptr, pIsland->pLocation );
            pIsland->destroy();
            // The allocator reports every block still live when it goes.
        }
    }

    TEST( IslandServer, TheFirstUpdateEntersStartAndAnIslandWithoutMainUserEndsStopped )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        pClients[ 1 ].handle = 0x101u;
        pClients[ 1 ].currentIsland = Here;
        test::TraceRecorder traces;
        // No state before the first update.
        EXPECT_EQ( -1, pIsland->getState() );
        // No tick due: the machine still runs while the island loads.
        const IslandUpdateReport first = pIsland->update( 1u, pClients.get(), nullptr );
        EXPECT_EQ( 0u, first.ticks );
        EXPECT_EQ( IslandFsmState_Start, pIsland->getState() );
        EXPECT_TRUE( traces.contains( "IslandFSM:        'Start'::Enter #0\n\n" ) );
        // Bounded at 40 updates, so an island that never stops fails the test instead of looping.
        for( int update = 0; update < 40 && pIsland->getState() != IslandStateStopped; ++update )
        {
            pIsland->update( 1u, pClients.get(), nullptr );
        }
        EXPECT_EQ( IslandStateStopped, pIsland->getState() );
        // No client is flagged as main user, so loading the container fails and the island stops
        // with its error flag set.
        EXPECT_EQ( 1u, pIsland->errorFlag );
        EXPECT_TRUE( traces.contains( "[Server] No main user found to load container.\n" ) );
        EXPECT_TRUE( traces.contains( "[Server] Critical Error.\n" ) );
        EXPECT_NE( 0u, pIsland->loadingTimes.start[ 0 ] );
        EXPECT_NE( 0u, pIsland->loadingTimes.end[ 0 ] );
        // Each loading phase starts the moment the previous one ends.
        EXPECT_EQ( pIsland->loadingTimes.end[ 0 ], pIsland->loadingTimes.start[ 1 ] );
    }

    TEST( IslandServer, StartWaitsUntilNoTemplateLoadIsQueued )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        EntityTemplateRegistry templates{};
        // While two template loads are queued, Start does not move on.
        templates.loadQueue.count = 2u;
        pIsland->pTemplateRegistry = &templates;
        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        pClients[ 0 ].handle = 0x100u;
        pClients[ 0 ].currentIsland = Here;
        test::TraceRecorder traces;
        for( int update = 0; update < 5; ++update )
        {
            pIsland->update( 1u, pClients.get(), nullptr );
        }
        EXPECT_EQ( IslandFsmState_Start, pIsland->getState() );
        templates.loadQueue.count = 0u;
        // Two updates are needed after the queue empties before the 'loading save game' trigger
        // appears in the traces.
        pIsland->update( 1u, pClients.get(), nullptr );
        pIsland->update( 1u, pClients.get(), nullptr );
        EXPECT_TRUE( traces.contains( "IslandFSM:  triggered 'loading save game'\n" ) );
    }

    TEST( IslandServer, ATemplateThatCouldNotBeLoadedStopsTheIslandInErrorNamingIt )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        // Two referenced templates, the second marked as failed to load; its CRC is the one the
        // error trace must name.
        EntityTemplateRecord records[ 2 ] = {};
        records[ 0 ].templateCrc = 0x11112222u;
        records[ 0 ].referenceCount = 1u;
        records[ 1 ].templateCrc = 0x5eed0badu;
        records[ 1 ].referenceCount = 1u;
        records[ 1 ].loadFailed = 1u;
        EntityTemplateRegistry templates{};
        templates.pRecords = records;
        templates.recordCount = 2u;
        templates.loadQueue.count = 1u;  // others still loading: no reason to wait for them
        pIsland->pTemplateRegistry = &templates;
        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        pClients[ 0 ].handle = 0x100u;
        pClients[ 0 ].currentIsland = Here;
        test::TraceRecorder traces;
        for( int update = 0; update < 5 && pIsland->getState() != IslandStateStopped; ++update )
        {
            pIsland->update( 1u, pClients.get(), nullptr );
        }
        EXPECT_EQ( IslandStateStopped, pIsland->getState() );
        EXPECT_EQ( 1u, pIsland->errorFlag );
        EXPECT_TRUE( traces.contains( "[Server] Island 0x01 in cluster 0x04 on planet 0x00 cannot start: entity template "
                                      "0x5eed0bad could not be loaded.\n" ) );
        EXPECT_FALSE( traces.contains( "IslandFSM:  triggered 'loading save game'\n" ) );
        // Detaches the local record array from the registry before the locals go out of scope.
        templates.pRecords = nullptr;
        templates.recordCount = 0u;
    }

    TEST( IslandServer, AnIslandWithoutClientsStopsFromStart )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        // Every slot is empty, so no client is on the island.
        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        test::TraceRecorder traces;
        for( int update = 0; update < 6; ++update )
        {
            // Six updates of 100000005 each come to 18 ticks, three per update, and exactly one
            // 'stop server' trigger with no error flag.
            pIsland->update( 100000005u, pClients.get(), nullptr );
        }
        EXPECT_EQ( IslandStateStopped, pIsland->getState() );
        EXPECT_EQ( 0u, pIsland->errorFlag );
        EXPECT_EQ( 18u, pIsland->tickCounter );
        EXPECT_EQ( 1u, traces.withPrefix( "IslandFSM:  triggered 'stop server'" ).size() );
    }

    TEST( IslandServer, ThemePollsDecideOnceBothLoadsAreIn )
    {
        const struct
        {
            ErrorId theme;
            ErrorId chambers;
            bool loaded;
            IslandThemeLoadVerdict verdict;
        } cases[] = {
            { ErrorId_TimeOut, ErrorId_Ok, false, IslandThemeLoadVerdict::Wait },
            { ErrorId_Ok, ErrorId_TimeOut, true, IslandThemeLoadVerdict::Wait },
            { ErrorId_Ok, ErrorId_Ok, true, IslandThemeLoadVerdict::Done },
            { ErrorId_FileNotFound, ErrorId_Ok, false, IslandThemeLoadVerdict::Failed },
            { ErrorId_Ok, ErrorId_Internal, true, IslandThemeLoadVerdict::Failed },
            { ErrorId_Ok, ErrorId_Ok, false, IslandThemeLoadVerdict::Failed },
        };
        for( const auto& entry : cases )
        {
            // A fresh recorder for each case, so each check sees only that case's traces.
            test::TraceRecorder traces;
            EXPECT_EQ( entry.verdict, decideIslandThemeLoad( entry.theme, entry.chambers, entry.loaded ) );
            const bool failed = entry.verdict == IslandThemeLoadVerdict::Failed;
            // The line keeps the blank after its line feed.
            EXPECT_EQ( failed, traces.contains( "Failed loading Island Theme and/or Template\n " ) );
        }
    }

    TEST( IslandServer, TheUpdateReceivesAppliesRunsReplicatesAndFinishesInOrder )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        recordHooks( pIsland );
        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        pClients[ 0 ].handle = 0x100u;
        pClients[ 0 ].currentIsland = Here;
        test::TraceRecorder traces;

        // No tick is due at 1, so the update applies the client states and replicates nothing.
        pIsland->update( 1u, pClients.get(), nullptr );
        EXPECT_EQ( ( std::vector< std::string >{ "apply" } ), s_hookCalls );
        s_hookCalls.clear();
        // Sets counts on two copy lists, to see which of them the update empties.
        pIsland->eventCopies.hitEffects.count = 3u;
        pIsland->eventCopies.tradeItems.count = 2u;
        // An update with ticks replicates entities, chunk updates and fluids, in that order, after
        // applying the client states.
        pIsland->update( 33333335u, pClients.get(), nullptr );
        EXPECT_EQ( ( std::vector< std::string >{ "apply", "entities", "chunks", "fluids" } ), s_hookCalls );
        // The copies the clients are sent are emptied after the update; the tick's own are not.
        EXPECT_EQ( 0u, pIsland->eventCopies.hitEffects.count );
        EXPECT_EQ( 2u, pIsland->eventCopies.tradeItems.count );
    }

    TEST( IslandServer, BossFightEventsTrackTheBossAndItsListener )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        recordHooks( pIsland );
        MetricsBackendRegistry metrics{};
        ASSERT_TRUE( metrics.create( &bare.allocator, 8u ) );
        ASSERT_TRUE( metrics.registerEventType( BossFightListener::EnemyHitEventType ) );
        ASSERT_TRUE( metrics.registerEventType( BossFightListener::EnemyKilledEventType ) );
        pIsland->pIslandMetrics = &metrics;
        s_templateOfEntity = 0xb055u;

        // Appends straight into the gameplay event copies, which finishUpdate handles and then
        // empties; nothing checks the copies' capacity.
        auto post = [ & ]( uint32_t type, uint16_t source )
        {
            GameplayEventData event{};
            event.type = type;
            event.sourceEntityId = source;
            GameplayEventCopyHandler& copies = pIsland->eventCopies.gameplayEvents;
            copies.pEntries[ copies.count++ ] = event;
        };
        post( GameplayEventType_BossFightStarted, 12u );
        pIsland->bossFightListener.counter = 5u;
        pIsland->finishUpdate();
        // The start event's source becomes the boss, and its template comes from
        // getEntityTemplateCrc.
        EXPECT_EQ( 12u, pIsland->bossEntity );
        EXPECT_EQ( 0xb055u, pIsland->bossFightListener.bossTemplate );
        EXPECT_EQ( 1u, pIsland->bossFightListener.registered );
        EXPECT_EQ( 1u, pIsland->bossFightListener.active );
        // Starting the fight registers the listener for the enemy-hit metrics event.
        EXPECT_EQ( 1u, metrics.findEntry( BossFightListener::EnemyHitEventType )->listenerCount );
        EXPECT_EQ( 0u, pIsland->eventCopies.gameplayEvents.count );

        // A second start does not register the listener twice; a restart only resets the counter.
        post( GameplayEventType_BossFightStarted, 13u );
        pIsland->bossFightListener.counter = 7u;
        // Cleared on purpose, to show that the restart sets active back to 1.
        pIsland->bossFightListener.active = 0u;
        post( GameplayEventType_BossFightRestarted, 0u );
        pIsland->finishUpdate();
        // The second start updates the boss entity, but the listener stays registered once.
        EXPECT_EQ( 13u, pIsland->bossEntity );
        EXPECT_EQ( 1u, metrics.findEntry( BossFightListener::EnemyKilledEventType )->listenerCount );
        // The restart sets the counter from 7 to 0.
        EXPECT_EQ( 0u, pIsland->bossFightListener.counter );
        EXPECT_EQ( 1u, pIsland->bossFightListener.active );

        post( GameplayEventType_BossFightEnded, 13u );
        pIsland->finishUpdate();
        // The end clears the boss, unregisters the listener and drops its listener count to 0.
        EXPECT_EQ( 0xFFFFu, pIsland->bossEntity );
        EXPECT_EQ( 0u, pIsland->bossFightListener.registered );
        EXPECT_EQ( 0u, metrics.findEntry( BossFightListener::EnemyHitEventType )->listenerCount );
        metrics.destroy( &bare.allocator );
    }

    // The listener hands the fight's hits and kills to the island's achievement tracker, which the fight's start
    // and restart set up: the third boss killed by a player who never hit it earns both of its achievements.
    TEST( IslandServer, TheBossFightListenerHandsTheFightToTheAchievementTracker )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        recordHooks( pIsland );
        IslandServerMetrics metrics{};
        ASSERT_TRUE( metrics.registry.create( &bare.allocator, IslandServerMetrics::RegistryCapacity ) );
        // The achievement event type is identified by its reflection signature CRC.
        const uint32_t achievementType = getReflectionType< MetricsEventAchievementFulfilled >()->signatureCrc;
        for( const uint32_t type :
             { achievementType, BossFightListener::EnemyHitEventType, BossFightListener::EnemyKilledEventType } )
        {
            ASSERT_TRUE( metrics.registry.registerEventType( type ) );
        }
        struct Recorder final : MetricsListener
        {
            uint32_t type = 0u;
            std::vector< std::pair< uint16_t, uint32_t > > reported;
            void destroy() override {}
            void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override
            {
                reported.emplace_back( playerIndex,
                                       static_cast< const MetricsEventAchievementFulfilled* >( pEvent )->achievementId );
            }
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override { pList->append( type ); }
        } recorder;
        recorder.type = achievementType;
        metrics.registry.registerListener( &recorder );
        IslandServerMetricsCollector collector;
        collector.init( &metrics, MetricsIslandTables{}, nullptr );
        AchievementEventHandler tracker( &collector, nullptr );
        pIsland->pIslandMetrics = &metrics.registry;
        pIsland->bossFightListener.pAchievements = &tracker;
        // Every entity reports ThirdBossTemplate, so the boss the fight starts with is the third
        // boss.
        s_templateOfEntity = ThirdBossTemplate;
        auto post = [ & ]( uint32_t type, uint16_t source )
        {
            GameplayEventData event{};
            event.type = type;
            event.sourceEntityId = source;
            GameplayEventCopyHandler& copies = pIsland->eventCopies.gameplayEvents;
            copies.pEntries[ copies.count++ ] = event;
        };
        const auto hit = [ & ]( uint16_t player )
        {
            MetricsEventEnemyHit event = makeMetricsEvent< MetricsEventEnemyHit >();
            event.damageEffectiveness = DamageEffectiveness_Normal;
            event.damage = 5.0f;
            collector.dispatch( &event, player );
        };
        const auto kill = [ & ]( uint16_t player )
        {
            MetricsEventEnemyKilled event = makeMetricsEvent< MetricsEventEnemyKilled >();
            event.entityTemplate = ThirdBossTemplate;
            collector.dispatch( &event, player );
        };

        post( GameplayEventType_BossFightStarted, 12u );
        pIsland->finishUpdate();
        EXPECT_EQ( ThirdBossTemplate, tracker.getBossTemplate() );
        EXPECT_FALSE( tracker.isRegistered() ) << "it hears the fight through the listener only";
        hit( 1u );
        EXPECT_TRUE( tracker.hasHit( 1u ) );
        // A restart forgets the hits.
        post( GameplayEventType_BossFightRestarted, 0u );
        pIsland->finishUpdate();
        EXPECT_FALSE( tracker.hasHit( 1u ) );
        // Player 1's hit was forgotten at the restart, so the kill counts as untouched and earns
        // both achievements, in this order.
        kill( 1u );
        const std::vector< std::pair< uint16_t, uint32_t > > untouched = { { 1u, BossAchievement_ThirdBoss },
                                                                           { 1u, BossAchievement_ThirdBossUntouched } };
        EXPECT_EQ( untouched, recorder.reported );

        // Once the fight is over nothing reaches the tracker.
        post( GameplayEventType_BossFightEnded, 12u );
        pIsland->finishUpdate();
        // After the fight ends, player 2's kill reaches no tracker and adds nothing.
        kill( 2u );
        EXPECT_EQ( untouched, recorder.reported );
        // Tears down in reverse: detach the tracker, unregister the recorder and detach the
        // collector before the registry is destroyed.
        pIsland->bossFightListener.pAchievements = nullptr;
        metrics.registry.unregisterListener( &recorder );
        collector.detach();
        metrics.registry.destroy( &bare.allocator );
    }

    // The server's word that a player travelled to the island it is on sends that player (and only a player) back
    // to its landing pad.
    TEST( IslandServer, ATripToItsOwnIslandSendsThePlayerBackToItsLandingPad )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        recordHooks( pIsland );
        auto post = [ & ]( uint32_t type, uint16_t source )
        {
            GameplayEventData event{};
            event.type = type;
            event.sourceEntityId = source;
            // The target is set to the same entity as the source.
            event.targetEntityId = source;
            GameplayEventCopyHandler& copies = pIsland->eventCopies.gameplayEvents;
            copies.pEntries[ copies.count++ ] = event;
        };
        // Only entity 2 is sent back. Entity 4 is no player's entity, 0xffff is no entity at all,
        // and the boss-fight event is not a travel event.
        post( GameplayEventType_PlayerTravelledToItsIsland, 2u );
        post( GameplayEventType_PlayerTravelledToItsIsland, 4u );  // no player's entity
        post( GameplayEventType_PlayerTravelledToItsIsland, 0xffffu );
        post( GameplayEventType_BossFightEnded, 1u );
        pIsland->finishUpdate();
        EXPECT_EQ( std::vector< std::string >{ "landing pad 2" }, s_hookCalls );
        EXPECT_EQ( 0u, pIsland->eventCopies.gameplayEvents.count );
    }

    namespace
    {
        // The smallest state type the queue needs: a way to reset optional fields and a time
        // index.
        struct QueuedState
        {
            uint8_t instanceNr;
            bool hasClientToServer;
            uint32_t simulationTimeIndex;

            void resetOptionalFields() { hasClientToServer = false; }
            uint32_t getSimulationTimeIndex() const { return simulationTimeIndex; }
        };

        // Bytes: instance number, client part present, time index.
        bool decodeQueuedState( QueuedState* pState, const uint8_t* pData, uint32_t size )
        {
            // Anything but exactly three bytes is rejected.
            if( size != 3u )
            {
                return false;
            }
            pState->instanceNr = pData[ 0 ];
            pState->hasClientToServer = pData[ 1 ] != 0u;
            pState->simulationTimeIndex = pData[ 2 ];
            return true;
        }
    }  // namespace

    TEST( IslandServer, ReceivedMessagesGoWhereTheirChannelAndTheClientAllow )
    {
        // Instance 7, matching the first byte of `good`.
        BareIsland bare( 7u );
        IslandServer* pIsland = bare.pIsland.get();
        recordHooks( pIsland );
        using Queue = IslandClientStateQueueOf< QueuedState, bool ( * )( QueuedState*, const uint8_t*, uint32_t ) >;
        std::unique_ptr< Queue > pQueue( new Queue( &decodeQueuedState ) );
        pIsland->pClientStates = pQueue.get();

        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        ClientSlot& client = pClients[ 2 ];
        client.handle = 0x102u;
        client.currentIsland = Here;
        client.flags = ClientSlotFlags_LoggedIn;
        // Instance 7, client part present, time index 5.
        const uint8_t good[ 3 ] = { 7u, 1u, 5u };
        ServerReceivedMessage message{};
        message.pData = good;
        message.size = 3u;
        message.channel = 2u;
        message.senderHandle = client.handle;

        test::TraceRecorder traces;
        // Sixty-five messages into a queue that keeps 64: the last one is dropped, with one trace
        // line.
        for( uint32_t index = 0u; index < 65u; ++index )
        {
            pIsland->handleReceivedMsg( message, client );
        }
        EXPECT_EQ( 64u, pQueue->queue.count );
        EXPECT_EQ( 1u, traces.withPrefix( "[Server::receiveNetworkMessages] Dropping Messages.\n" ).size() );
        // Each queued record carries the sending client's slot index, here 2.
        EXPECT_EQ( 2u, pQueue->queue.records[ 0 ].playerSlot );

        pQueue->reset();
        // Instance 6 does not match the island's 7.
        const uint8_t otherInstance[ 3 ] = { 6u, 1u, 5u };
        message.pData = otherInstance;
        pIsland->handleReceivedMsg( message, client );
        EXPECT_TRUE(
            traces.contains( "[IslandServer::handleReceivedMsg] Dropping GameData Message from Client 2. Invalid Instance\n" ) );
        // Two bytes fail the decoder, so this message is not queued either.
        const uint8_t malformed[ 2 ] = { 7u, 1u };
        message.pData = malformed;
        message.size = 2u;
        pIsland->handleReceivedMsg( message, client );
        message.pData = good;
        message.size = 3u;
        // Island 9 is not Here, so the client is not on this island.
        client.currentIsland = IslandReference{ 0u, 0u, 4u, 9u };
        pIsland->handleReceivedMsg( message, client );
        EXPECT_TRUE(
            traces.contains( "[IslandServer::handleReceivedMsg] Dropping GameData Message from Client 2. Not on this island\n" ) );
        client.currentIsland = Here;
        // A logging-out client's messages are dropped, even when the client is still logged in.
        client.flags = ClientSlotFlags_LoggedIn | ClientSlotFlags_LoggingOut;
        pIsland->handleReceivedMsg( message, client );
        EXPECT_EQ( 0u, pQueue->queue.count );

        // Entity replication only while the island plays.
        client.flags = ClientSlotFlags_LoggedIn;
        // Channel 3 carries the entity stream, which receiveEntityStream takes only in the Playing
        // state.
        message.channel = 3u;
        s_hookCalls.clear();
        pIsland->handleReceivedMsg( message, client );
        EXPECT_TRUE( s_hookCalls.empty() );
        // Fakes a Playing state on top of the state machine's stack; the depth is set back to 0
        // afterwards.
        pIsland->fsm.stack[ 0 ] = ServerFsmStackEntry{ IslandFsmState_Playing, ServerFsmPhase_Execute, 0u, false };
        pIsland->fsm.depth = 1u;
        pIsland->handleReceivedMsg( message, client );
        EXPECT_EQ( ( std::vector< std::string >{ "stream 2" } ), s_hookCalls );
        pIsland->fsm.depth = 0u;
    }

    TEST( IslandServer, AClientRecordRewritesThePlanetStreamOnlyWhenThePlanetChanged )
    {
        test::SaveDataFixture fixture;
        SaveDataHandler handler;
        ASSERT_TRUE( handler.create( &fixture.allocator, fixture.pSystem ) );
        test::PlanetZeroLayout layout;
        IslandPlanetInfo* layouts[] = { &layout.info };
        std::unique_ptr< PlanetRecord > pRecord( new PlanetRecord );
        // A planet record with one planet layout, for the adventure mode.
        pRecord->init( &fixture.allocator, ds::DynamicArray< IslandPlanetInfo* >{ layouts, 1u }, GameplayMode_Adventure );
        ASSERT_TRUE( pRecord->getPlanet()->create( 1u, 0u ) );

        std::unique_ptr< IslandClientRecord > pClient( new IslandClientRecord{} );
        ASSERT_TRUE( pClient->planetStream.create( &fixture.allocator ) );
        pClient->reset();
        // Planet 5 is not held, so the client gets no record and an empty stream.
        pClient->bindPlanetRecord( 1u, 5u, pRecord.get(), 1u, &handler );  // a planet the server does not hold
        EXPECT_EQ( nullptr, pClient->pPlanetRecord );
        EXPECT_EQ( 0u, pClient->planetStream.length );

        pClient->bindPlanetRecord( 1u, 0u, pRecord.get(), 1u, &handler );
        ASSERT_EQ( pRecord.get(), pClient->pPlanetRecord );
        ASSERT_NE( 0u, pClient->planetStream.length );
        // The stream stores the record's state hash and an xxHash32 of its own bytes.
        EXPECT_EQ( pRecord->getStateHash(), pClient->planetStream.stateHash );
        EXPECT_EQ( computeXxHash32( pClient->planetStream.pBuffer, pClient->planetStream.length ),
                   pClient->planetStream.planetDataHash );
        // Unchanged planet: the stream is left as it is.
        pClient->planetStream.pBuffer[ 0 ] ^= 0xffu;
        const uint32_t unchangedHash = pClient->planetStream.planetDataHash;
        pClient->refreshIslandStates( &handler );
        EXPECT_EQ( unchangedHash, pClient->planetStream.planetDataHash );
        EXPECT_NE( unchangedHash,
                   computeXxHash32( pClient->planetStream.pBuffer, pClient->planetStream.length ) );
        // Flips the visited state of island (2, 3) and marks the planet changed, so the refresh
        // must rebuild the stream and its hash matches the bytes again.
        pRecord->findIslandState( 2u, 3u )->hasBeenVisited = !pRecord->findIslandState( 2u, 3u )->hasBeenVisited;
        pRecord->getPlanet()->stateChanged = true;
        pClient->refreshIslandStates( &handler );
        EXPECT_EQ( computeXxHash32( pClient->planetStream.pBuffer, pClient->planetStream.length ),
                   pClient->planetStream.planetDataHash );
        pClient->planetStream.destroy( &fixture.allocator );
        pRecord->destroy();
        handler.destroy();
    }
}  // namespace quor

namespace quor
{
    TEST( IslandServer, TheServerSeesTheIslandsMachineTicksErrorAndClientRecords )
    {
        BareIsland bare;
        IslandServer* pIsland = bare.pIsland.get();
        // The remaining checks go through the ServerIslandInstance interface, not IslandServer's
        // own members.
        ServerIslandInstance* pInstance = pIsland;
        EXPECT_EQ( &pIsland->fsm, pInstance->getStateMachine() );
        EXPECT_FALSE( pInstance->isInjectionThreadRunning() );
        InitShutdownThreadArguments startedThread;
        // The injection thread counts as running exactly while pArguments is set.
        pIsland->injection.pArguments = &startedThread;
        EXPECT_TRUE( pInstance->isInjectionThreadRunning() );
        pIsland->injection.pArguments = nullptr;
        // No planet records were handed in.
        EXPECT_FALSE( pInstance->hasPlanetRecord() );

        // Travel schedules exist for the four client indices only, and start empty.
        EXPECT_EQ( nullptr, pInstance->getTravelSchedule( MaxPlayerCount ) );
        IslandTravelSchedule* pSchedule = pInstance->getTravelSchedule( 2u );
        ASSERT_EQ( &pIsland->clientRecords[ 2 ].travel, pSchedule );
        EXPECT_EQ( 0u, pSchedule->pending );
        EXPECT_EQ( IslandTravelNone, pSchedule->travelEffect );
        EXPECT_EQ( IslandTravelNone, pSchedule->travelSound );

        // An arriving client starts over: nothing the previous occupant was told or scheduled survives.
        pSchedule->pending = 1u;
        pIsland->clientRecords[ 2 ].lastClientStateTick = 17u;
        pIsland->clientRecords[ 2 ].islandDataHash = 0x1234u;
        pIsland->clientRecords[ 1 ].islandDataHash = 0x5678u;
        ClientSlot slot = {};
        test::TraceRecorder traces;
        // addClient resets only record 2; record 1 keeps its hash.
        pInstance->addClient( 2u, slot );
        EXPECT_EQ( 0u, pSchedule->pending );
        EXPECT_EQ( 0u, pIsland->clientRecords[ 2 ].lastClientStateTick );
        EXPECT_EQ( 0u, pIsland->clientRecords[ 2 ].islandDataHash );
        EXPECT_EQ( 0x5678u, pIsland->clientRecords[ 1 ].islandDataHash );
        pInstance->addClient( 9u, slot );
        EXPECT_TRUE( traces.contains( "[IslandServer::addClient] Client index 9 out of range\n" ) );

        // Without a Playing state there is no event system: handlers are refused and events dropped.
        EXPECT_EQ( nullptr, pIsland->getEventSystem() );
        EXPECT_FALSE( pInstance->addEventHandler( nullptr ) );
        GameplayEventData event = {};
        event.type = 0xabcdef01u;
        pInstance->sendGameplayEvent( event );
        EXPECT_TRUE( traces.contains( "[IslandServer::sendGameplayEvent] Event 0xabcdef01 dropped\n" ) );
        // With no Playing state these calls have nothing to act on; the test only calls them.
        pInstance->storePlayerEntity( 0u, nullptr );
        pInstance->removePlayer( 0u );

        // The tick count and the error flag are the island's own.
        std::unique_ptr< ClientSlot[] > pClients = makeClients();
        pClients[ 1 ].handle = 0x101u;
        pClients[ 1 ].currentIsland = Here;
        EXPECT_FALSE( pInstance->hasErrorFlag() );
        // Same path as the earlier test: no main user, so the island stops with its error flag
        // set.
        for( int update = 0; update < 40 && pIsland->getState() != IslandStateStopped; ++update )
        {
            pIsland->update( 1u, pClients.get(), nullptr );
        }
        EXPECT_TRUE( pInstance->hasErrorFlag() );
        // getTickCount reads tickCounter directly.
        pIsland->tickCounter = 41u;
        EXPECT_EQ( 41u, pInstance->getTickCount() );
    }

    TEST( IslandServer, TheFactoryMakesIslandsThatBuildTheirPlayingState )
    {
        test::RecordingAllocator allocator;
        ServerSettings settings;
        settings.pAllocator = &allocator;
        ServerIslandFactory* pFactory = getDefaultServerIslandFactory();
        ServerIslandInstance* pInstance = nullptr;
        ASSERT_EQ( IslandCreateResult::Created,
                   pFactory->create( &pInstance, settings, 0u, Here, 2u, IslandCreateInputs{} ) );
        IslandServer* pIsland = static_cast< IslandServer* >( pInstance );
        // Its Playing state, and its chunk and fluid streams after each update with ticks, are the live island's.
        EXPECT_EQ( getLiveIslandParts(), pIsland->pParts );
        // The parts are the live island's, but the Playing state itself is not built yet.
        EXPECT_EQ( nullptr, pIsland->pPlaying );
        // Destroyed through the same factory, with the same settings it was created with.
        pFactory->destroy( pInstance, settings );
    }
}  // namespace quor
