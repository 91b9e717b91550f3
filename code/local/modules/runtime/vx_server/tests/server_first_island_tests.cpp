// The homeland island made at start-up: started only when it was never stored, kept without players until its
// island is stored and read back, then left to unload like any island without players.
#include "server_island_double.h"

#include "savedata/sources/global/memory_savedata_provider.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_load_save.h"

#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        constexpr IslandReference Home{ 1u, 0u, 2u, 3u };  // the layout's default island, unlocked by the planet
        // The generator version a fresh generation run writes.
        constexpr uint32_t CurrentVersion = 189885u;
        const char* const GeneratingLine =
            "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 has not been made yet: generating it now.\n";

        struct HomelandServer : ServerFixture
        {
            SwitchingIslandFactory factory{ &log, &allocator };
            uint64_t now = 1000000000000u;

            explicit HomelandServer( bool makeHomeland = true, uint64_t storedSeed = 0u, bool forceRegenerate = false,
                                     GameplayMode mode = GameplayMode_Adventure, uint32_t storedVersion = CurrentVersion,
                                     bool bossIsland = false )
            {
                layout.nodes[ 0 ].isBossIsland = bossIsland;
                UniverseHeader header{};
                header.create( Home.universeId, Home.planetId, Home.clusterId, Home.islandId, UniverseSize_Small, mode );
                {
                    SaveDataContainerLock held = lock( universe );
                    EXPECT_TRUE( header.save( &held, nullptr, true, true ) );
                }
                if( storedSeed != 0u )
                {
                    storeHeader( storedSeed, storedVersion );
                    storeIsland( false );
                }
                settings.makeHomelandAtStartUp = makeHomeland;
                settings.userId = 8u;
                EXPECT_TRUE( initAndLoad() );
                pServer->pPassHandlers = getDefaultServerPassHandlers();
                pServer->instances.pIslandFactory = &factory;
                factory.startReady = false;
                if( forceRegenerate )
                {
                    pServer->planetRecords[ 0 ].getPlanet()->setIslandForceRegenerate( Home.clusterId, Home.islandId,
                                                                                       true );
                }
            }

            ~HomelandServer()
            {
                shutdown();
                shutDown = true;
            }

            // What a generation run leaves in the universe container.
            void storeHeader( uint64_t seed, uint32_t version = CurrentVersion )
            {
                IslandHeader header{};
                header.reset();
                header.islandReference = Home;
                header.generationVersion = version;
                header.seed = seed;
                header.themeCRC = 0x1000u;
                header.islandSize = IslandSize{ 128u, 128u, 128u };
                SaveDataContainerLock held = lock( universe );
                ASSERT_TRUE( header.writeHeaderBlob( &held, ForcedSaveTime ) );
            }

            // What a generation run leaves in the island's own container: its chunks. An island instance keeps its
            // container open while it runs.
            void storeIsland( bool keepOpen )
            {
                const SaveContainerId id =
                    makeIslandContainerId( 8u, Home.universeId, Home.planetId, Home.clusterId, Home.islandId, 0u );
                handler.openContainer( id, SaveContainerType_Island, false );
                settle();
                {
                    SaveDataContainerLock held = lock( id );
                    const uint8_t chunk[ 4 ] = { 1u, 2u, 3u, 4u };
                    ASSERT_EQ( SaveDataSystem::updateContainerBlob( pSystem, held.pToken,
                                                                    makeSaveBlobId( getChunkBlobTag(), 0u ), chunk,
                                                                    sizeof( chunk ) ),
                               ErrorId_Ok );
                }
                if( !keepOpen )
                {
                    handler.flushContainer( id );
                    handler.closeContainer( id );
                }
                settle();
            }

            // Server passes, each followed by the save data's worker passes, which the program runs on a thread.
            void pass( uint32_t count = 1u )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    now += 33333333u;
                    pServer->update( now, nullptr );
                    settle();
                }
            }

            SwitchingIsland* home() { return factory.find( Home ); }
        };

        std::string joined( const TraceRecorder& traces )
        {
            std::string text;
            for( const TraceRecorder::Text& entry : traces.texts )
            {
                text += entry.text;
            }
            return text;
        }
    }  // namespace

    TEST( ServerFirstIsland, AHomelandNeverStoredIsMadeWithoutPlayersThenUnloads )
    {
        HomelandServer server;
        TraceRecorder traces;
        server.pass();
        ASSERT_EQ( server.factory.islands.size(), 1u );
        SwitchingIsland* pIsland = server.home();
        ASSERT_NE( pIsland, nullptr );
        EXPECT_TRUE( traces.contains( GeneratingLine ) ) << joined( traces );
        // No client slots: an island that sees none on it would stop before it is generated.
        EXPECT_EQ( pIsland->pLastClients, nullptr );

        pIsland->setState( IslandFsmState_GenerateIsland );
        server.pass( 3u );
        EXPECT_EQ( pIsland->pLastClients, nullptr );
        EXPECT_EQ( server.factory.islands.size(), 1u );
        // Not ready while the homeland is being made.
        EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Pending );

        // Generated and read back: once both containers are written the island is given the slots again, finds
        // nobody and may stop.
        server.storeHeader( 4242u );
        server.storeIsland( true );
        // Stored already, but not started: told stored now, the island would be unloaded wherever its start had got
        // to, further on a quiet machine than on a busy one. It is kept until it plays.
        for( const uint64_t state :
             { uint64_t( IslandFsmState_LoadIslandTheme ), uint64_t( IslandFsmState_InitDungeonEditor ) } )
        {
            pIsland->setState( state );
            server.pass( 3u );
            EXPECT_EQ( pIsland->pLastClients, nullptr );
            EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Pending );
        }
        pIsland->setPlaying( 3u );
        server.pass( 3u );
        EXPECT_EQ( pIsland->pLastClients, nullptr );
        EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Pending );
        pIsland->setPlaying( 9u, ServerFsmPhase_Execute );
        // Its chunks are found, both containers flushed, then found written.
        server.pass( 3u );
        EXPECT_TRUE( traces.contains(
            "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 is generated and stored (seed 4242).\n" ) )
            << joined( traces );
        // Not ready yet: its unload writes the files once more, and whoever came at once would wait for that.
        EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Pending );
        server.pass();
        EXPECT_EQ( pIsland->pLastClients, server.pServer->clients.slots );

        pIsland->setState( IslandFsmState_Stopped );
        server.pass( 3u );
        EXPECT_TRUE( server.factory.islands.empty() );
        // Gone, but its container is still open: its closing write is to come.
        EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Pending );
        EXPECT_FALSE( traces.contains(
            "[server] Homeland island 0x03 in cluster 0x02 is stored and unloaded until a player arrives.\n" ) );
        server.handler.closeContainer(
            makeIslandContainerId( 8u, Home.universeId, Home.planetId, Home.clusterId, Home.islandId, 0u ) );
        server.pass( 3u );
        EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Stored );
        EXPECT_TRUE( traces.contains(
            "[server] Homeland island 0x03 in cluster 0x02 is stored and unloaded until a player arrives.\n" ) )
            << joined( traces );
        // Once is enough: nothing starts it again.
        EXPECT_EQ( traces.withPrefix( "[server] Homeland island" ).size(), 3u );
    }

    // A player who comes before the server is ready keeps the homeland loaded, or has it loaded again, for as long as
    // the player stays: the server is ready once the homeland is stored, never later because the player stays. A
    // player who leaves again before then leaves the homeland to its unload, which is waited for.
    TEST( ServerFirstIsland, APlayerOnTheHomelandDoesNotHoldBackReady )
    {
        enum class Arrival
        {
            WhileItIsMade,         // kept for the player from its generation on
            WhileItUnloads,        // its instance on the way out
            BeforeItsSlotIsFreed,  // its instance stopped: started again for the player, in the same slot
            WhileItsFilesClose,    // its instance gone, its files being written
            AndLeavesBeforeStored,
        };
        struct Case
        {
            const char* pName;
            Arrival arrival;
        };
        const Case cases[] = {
            { "while it is made", Arrival::WhileItIsMade },
            { "while it unloads", Arrival::WhileItUnloads },
            { "before its slot is freed", Arrival::BeforeItsSlotIsFreed },
            { "while its files close", Arrival::WhileItsFilesClose },
            { "and leaves before it is stored", Arrival::AndLeavesBeforeStored },
        };
        const char* const StoredLine =
            "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 is generated and stored (seed 4242).\n";
        const char* const UnloadedLine =
            "[server] Homeland island 0x03 in cluster 0x02 is stored and unloaded until a player arrives.\n";
        const SaveContainerId islandId =
            makeIslandContainerId( 8u, Home.universeId, Home.planetId, Home.clusterId, Home.islandId, 0u );
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            HomelandServer server;
            TraceRecorder traces;
            ClientSlot& player = server.pServer->clients[ 1 ];
            const auto arrive = [ & ]
            {
                player.handle = 0x201u;
                player.flags = ClientSlotFlags_Active | ClientSlotFlags_CredentialsAccepted | ClientSlotFlags_LoggedIn;
                player.currentIsland = Home;
                player.targetIsland = Home;
            };
            server.pass();
            SwitchingIsland* pIsland = server.home();
            ASSERT_NE( pIsland, nullptr );
            pIsland->setState( IslandFsmState_GenerateIsland );
            server.pass();
            if( entry.arrival == Arrival::WhileItIsMade || entry.arrival == Arrival::AndLeavesBeforeStored )
            {
                arrive();
                server.pass();
            }
            if( entry.arrival == Arrival::AndLeavesBeforeStored )
            {
                player.handle = 0u;
                server.pass();
            }
            server.storeHeader( 4242u );
            server.storeIsland( true );
            pIsland->setPlaying( 9u, ServerFsmPhase_Execute );
            server.pass( 3u );
            ASSERT_TRUE( traces.contains( StoredLine ) ) << joined( traces );
            switch( entry.arrival )
            {
            case Arrival::WhileItUnloads:
                pIsland->setState( IslandFsmState_UnloadContainer );
                arrive();
                break;
            case Arrival::BeforeItsSlotIsFreed:
                pIsland->setState( IslandFsmState_Stopped );
                arrive();
                break;
            case Arrival::WhileItsFilesClose:
                pIsland->setState( IslandFsmState_Stopped );
                server.pass( 2u );
                ASSERT_TRUE( server.factory.islands.empty() );
                ASSERT_EQ( server.pServer->firstIslandStartup.state, FirstIslandStartupState_Closing );
                arrive();
                break;
            case Arrival::WhileItIsMade:
            case Arrival::AndLeavesBeforeStored:
                break;
            }
            server.pass( 3u );
            if( entry.arrival == Arrival::AndLeavesBeforeStored )
            {
                EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Pending );
                pIsland->setState( IslandFsmState_Stopped );
                server.pass( 3u );
                EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Pending );
                server.handler.closeContainer( islandId );
                server.pass( 3u );
                EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Stored );
                EXPECT_TRUE( traces.contains( UnloadedLine ) ) << joined( traces );
                continue;
            }
            // Ready with the player still there: the homeland is the player's, loaded (again) for the player.
            EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Stored );
            EXPECT_EQ( server.pServer->firstIslandStartup.state, FirstIslandStartupState_Done );
            EXPECT_NE( server.home(), nullptr );
            EXPECT_FALSE( traces.contains( UnloadedLine ) ) << joined( traces );
            EXPECT_EQ( traces.withPrefix( GeneratingLine ).size(), 1u );
            player.handle = 0u;
        }
    }

    // The unload writes the island's file once more: when that write cannot be made, the homeland is not said to be
    // stored and unloaded, and the server is not ready.
    TEST( ServerFirstIsland, AHomelandWhoseUnloadCannotBeWrittenIsNotStored )
    {
        HomelandServer server;
        TraceRecorder traces;
        server.pass();
        SwitchingIsland* pIsland = server.home();
        ASSERT_NE( pIsland, nullptr );
        pIsland->setState( IslandFsmState_GenerateIsland );
        server.pass();
        server.storeHeader( 4242u );
        server.storeIsland( true );
        pIsland->setPlaying( 9u, ServerFsmPhase_Execute );
        server.pass( 3u );
        ASSERT_TRUE( traces.contains(
            "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 is generated and stored (seed 4242).\n" ) )
            << joined( traces );

        pIsland->setState( IslandFsmState_Stopped );
        server.pass( 3u );
        EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_Pending );
        // The island's unload: its last changes, then its container closed on a disk that takes nothing more.
        const SaveContainerId id =
            makeIslandContainerId( 8u, Home.universeId, Home.planetId, Home.clusterId, Home.islandId, 0u );
        {
            SaveDataContainerLock held = server.lock( id );
            const uint8_t chunk[ 4 ] = { 5u, 6u, 7u, 8u };
            ASSERT_EQ( SaveDataSystem::updateContainerBlob( server.pSystem, held.pToken,
                                                            makeSaveBlobId( getChunkBlobTag(), 1u ), chunk,
                                                            sizeof( chunk ) ),
                       ErrorId_Ok );
        }
        server.users.answer = SaveDataInteractionResult_Cancel;
        server.pProvider->nextUpdateError = ErrorId_DiskFull;
        server.handler.closeContainer( id );
        for( uint32_t pass = 0u; pass < 50u && server.pServer->firstIslandStartup.outcome == FirstIslandOutcome_Pending;
             ++pass )
        {
            server.pass();
        }
        EXPECT_EQ( server.pServer->firstIslandStartup.outcome, FirstIslandOutcome_NotStored );
        EXPECT_TRUE( traces.contains( "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 is generated and "
                                      "stored, but its files could not be written when it was unloaded (its last "
                                      "changes could not be written to its file); what is on disk is read at the next "
                                      "start.\n" ) )
            << joined( traces );
        EXPECT_FALSE( traces.contains( "is stored and unloaded until a player arrives" ) ) << joined( traces );
    }

    TEST( ServerFirstIsland, OnlyAHomelandWithoutAUsableStoredHeaderIsStarted )
    {
        struct Case
        {
            const char* pName;
            bool makeHomeland;
            uint64_t storedSeed;  // 0: no header stored
            bool forceRegenerate;
            GameplayMode mode;
            uint32_t storedVersion;
            bool bossIsland;
            bool started;
            const char* pLine;  // the line the server writes; null: none
        };
        const char* const StoredLine =
            "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 is stored (seed 77); it is loaded when a "
            "player arrives.\n";
        const Case cases[] = {
            { "never stored", true, 0u, false, GameplayMode_Adventure, CurrentVersion, false, true, GeneratingLine },
            { "stored", true, 77u, false, GameplayMode_Adventure, CurrentVersion, false, false, StoredLine },
            { "stored, to be made anew", true, 77u, true, GameplayMode_Adventure, CurrentVersion, false, true,
              GeneratingLine },
            // A boss island stored before its generator changed is made anew, as the island loader would.
            { "boss island on an outdated generator", true, 77u, false, GameplayMode_Adventure, 182842u, true, true,
              GeneratingLine },
            { "boss island on the changed generator", true, 77u, false, GameplayMode_Adventure, 182843u, true, false,
              StoredLine },
            { "outdated version on an island the change did not touch", true, 77u, false, GameplayMode_Adventure,
              182842u, false, false, StoredLine },
            { "left to the players", false, 0u, false, GameplayMode_Adventure, CurrentVersion, false, false, nullptr },
            // Islands are never generated in Workshop mode: one that is not stored can never be entered, and the
            // server does not say it is ready for players who would wait for it in vain.
            { "workshop, where islands are never generated", true, 0u, false, GameplayMode_Workshop, CurrentVersion,
              false, false,
              "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 of the Workshop universe is not stored, "
              "and islands are never generated in Workshop mode: no player could enter it.\n" },
            { "workshop with its island stored", true, 77u, false, GameplayMode_Workshop, CurrentVersion, false, false,
              StoredLine },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            HomelandServer server( entry.makeHomeland, entry.storedSeed, entry.forceRegenerate, entry.mode,
                                   entry.storedVersion, entry.bossIsland );
            TraceRecorder traces;
            // Look for the header, open the island's own file and read it.
            server.pass( 3u );
            EXPECT_EQ( server.factory.islands.size(), entry.started ? 1u : 0u );
            // Ready at once unless there is a homeland to make first.
            const bool neverEntered = entry.mode == GameplayMode_Workshop && entry.storedSeed == 0u;
            EXPECT_EQ( server.pServer->firstIslandStartup.outcome,
                       neverEntered    ? FirstIslandOutcome_NotStored
                       : entry.started ? FirstIslandOutcome_Pending
                                       : FirstIslandOutcome_Stored );
            if( entry.pLine != nullptr )
            {
                EXPECT_TRUE( traces.contains( entry.pLine ) ) << joined( traces );
            }
            else
            {
                EXPECT_TRUE( traces.withPrefix( "[server] Homeland" ).empty() ) << joined( traces );
            }
        }
    }

    // A stored header is no island on its own: the island's own file decides. A file without the island makes it
    // generated again; one that cannot be read is left as it is, and the homeland is not stored.
    TEST( ServerFirstIsland, TheIslandFileBehindAStoredHeaderDecidesTheOutcome )
    {
        struct Case
        {
            const char* pName;
            const char* pFile;  // what the island's file is replaced with; null: the file is removed
            bool started;
            FirstIslandOutcome outcome;
            const char* pLineEnd;  // the end of the homeland's last line
        };
        const Case cases[] = {
            { "no island file", nullptr, true, FirstIslandOutcome_Pending, "' holds no island: it is generated again.\n" },
            { "damaged island file", "QSC1", false, FirstIslandOutcome_NotStored,
              "' (corrupt data); it is left as it is.\n" },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            HomelandServer server( true, 77u );
            char name[ SaveContainerFileNameCapacity ];
            writeSaveContainerFileName(
                name, makeIslandContainerId( 8u, Home.universeId, Home.planetId, Home.clusterId, Home.islandId, 0u ).key );
            ASSERT_NE( server.pProvider->findFile( 0u, name ), nullptr );
            ASSERT_TRUE( server.pProvider->storeFile( 0u, name, entry.pFile,
                                                      entry.pFile != nullptr ? strlen( entry.pFile ) : 0u ) );
            TraceRecorder traces;
            server.pass( 3u );
            EXPECT_EQ( server.factory.islands.size(), entry.started ? 1u : 0u );
            EXPECT_EQ( server.pServer->firstIslandStartup.outcome, entry.outcome );
            const std::string end = entry.pLineEnd;
            uint32_t said = 0u;
            for( const std::string& line : traces.withPrefix( "[server] Homeland island 0x03 in cluster 0x02 " ) )
            {
                said += line.size() > end.size() && line.compare( line.size() - end.size(), end.size(), end ) == 0;
            }
            EXPECT_EQ( said, 1u ) << joined( traces );
            EXPECT_EQ( traces.withPrefix( GeneratingLine ).size(), entry.started ? 1u : 0u );
            if( entry.pFile != nullptr )
            {
                // Left as it is: never made again over what may still be the players' island.
                const MemorySaveDataFile* pFile = server.pProvider->findFile( 0u, name );
                ASSERT_NE( pFile, nullptr );
                EXPECT_EQ( std::string( reinterpret_cast< const char* >( pFile->pData ), pFile->size ), entry.pFile );
            }
        }
    }

    TEST( ServerFirstIsland, AFailureAPlayerOrAStopEndsTheKeepingWithoutAnotherStart )
    {
        enum class Event
        {
            Error,
            FileError,
            PlayerArrives,
            ServerStops,
        };
        struct Case
        {
            const char* pName;
            Event event;
            const char* pLine;     // the start of the line said once; null: none
            const char* pLineEnd;  // and its end
            FirstIslandOutcome outcome;
        };
        // The line names why the homeland was not made and promises nothing: the program stops then.
        const Case cases[] = {
            { "error", Event::Error,
              "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 could not be made: its island instance "
              "stopped in error.\n",
              "", FirstIslandOutcome_NotStored },
            { "file error", Event::FileError,
              "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 could not be made: its file '",
              "' cannot be read (corrupt data).\n", FirstIslandOutcome_NotStored },
            { "player", Event::PlayerArrives, nullptr, nullptr, FirstIslandOutcome_Pending },
            { "stop", Event::ServerStops,
              "[server] The server stops while homeland island 0x03 in cluster 0x02 is being made; what is not stored "
              "yet is made again at the next start.\n",
              "", FirstIslandOutcome_Stopped },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            HomelandServer server;
            TraceRecorder traces;
            server.pass();
            SwitchingIsland* pIsland = server.home();
            ASSERT_NE( pIsland, nullptr );
            pIsland->setState( IslandFsmState_GenerateIsland );
            switch( entry.event )
            {
            case Event::Error:
                pIsland->errorFlag = true;
                break;
            case Event::FileError:
                pIsland->errorFlag = true;
                pIsland->containerError = ErrorId_CorruptData;
                break;
            case Event::PlayerArrives:
                server.pServer->clients[ 1 ].handle = 0x201u;
                server.pServer->clients[ 1 ].currentIsland = Home;
                server.pServer->clients[ 1 ].targetIsland = Home;
                break;
            case Event::ServerStops:
                server.pServer->beginShutdown( false );
                break;
            }
            server.pass();
            EXPECT_EQ( server.pServer->firstIslandStartup.outcome, entry.outcome );
            // The island sees the slots, so that it serves its player or stops when nobody is on it.
            EXPECT_EQ( pIsland->pLastClients, server.pServer->clients.slots );
            if( entry.pLine != nullptr )
            {
                const std::vector< std::string > lines = traces.withPrefix( entry.pLine );
                const std::string end = entry.pLineEnd;
                ASSERT_EQ( lines.size(), 1u ) << joined( traces );
                EXPECT_TRUE( lines[ 0 ].size() >= end.size() &&
                             lines[ 0 ].compare( lines[ 0 ].size() - end.size(), end.size(), end ) == 0 )
                    << lines[ 0 ];
            }
            const std::string notMade =
                "[server] Homeland island 0x03 in cluster 0x02 on planet 0x00 could not be made";
            EXPECT_EQ( traces.withPrefix( notMade ).size(), entry.outcome == FirstIslandOutcome_NotStored ? 1u : 0u )
                << joined( traces );
            server.pServer->clients[ 1 ].handle = 0u;
            pIsland->setState( IslandFsmState_Stopped );
            server.pass( 2u );
            EXPECT_TRUE( server.factory.islands.empty() );
            EXPECT_EQ( traces.withPrefix( GeneratingLine ).size(), 1u );
        }
    }
}  // namespace quor
