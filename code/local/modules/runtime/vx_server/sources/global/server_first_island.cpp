#include "vx_server/sources/global/server_first_island.h"

#include "vx_island/sources/global/island_fsm.h"
#include "vx_server/sources/global/server.h"
#include "vx_island/sources/global/server_fsm.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/outside_text.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/string_utilities.h"
#include "savedata/sources/global/file_savedata_provider.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_island/sources/global/island_loading.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_layout.h"

namespace quor
{
    namespace
    {
        enum class StoredHeader
        {
            Busy,     // the universe container is in use: ask again on the next pass
            Failed,   // it cannot be read at all
            Missing,  // no usable header: the island is still to be generated
            Stored,
        };

        // The header the island loader would find in the universe container, judged the way the loader judges it.
        StoredHeader readStoredHeader( Server* pServer, IslandReference island, uint64_t* pSeed,
                                       IslandSize* pSize = nullptr )
        {
            const ServerSettings& settings = pServer->settings;
            SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( settings.universeContainerId, false );
            const ErrorId error = lock.getError();
            if( error == ErrorId_InUse || error == ErrorId_TimeOut )
            {
                return StoredHeader::Busy;
            }
            if( !lock.isLocked() )
            {
                traceError( "[server] Could not lock the universe container to look for the homeland island (%s).\n",
                            getErrorText( error ) );
                return StoredHeader::Failed;
            }
            if( !hasIslandHeaderBlob( &lock, island ) )
            {
                return StoredHeader::Missing;
            }
            IslandHeader* pHeader =
                newObject< IslandHeader >( settings.pAllocator, QUOR_NEW_NAME( IslandHeader ) );
            if( pHeader == nullptr )
            {
                return StoredHeader::Failed;
            }
            PlanetRecord* pRecord = pServer->findPlanetRecord( island );
            const IslandClusterNode* pNode =
                pRecord != nullptr
                    ? IslandPlanetInfo::findIsland( island.clusterId, island.islandId, pRecord->getPlanet()->getLayout() )
                    : nullptr;
            const bool usable = pHeader->load( &lock, island ) && !mustGenerateFromHeader( *pHeader, island, pNode );
            *pSeed = pHeader->seed;
            if( pSize != nullptr )
            {
                *pSize = pHeader->islandSize;
            }
            MemoryAllocator::deleteObject( settings.pAllocator, pHeader );
            if( !usable )
            {
                return StoredHeader::Missing;
            }
            const IslandState* pState =
                pRecord != nullptr ? pRecord->findIslandState( island.clusterId, island.islandId ) : nullptr;
            return pState != nullptr && pState->forceRegenerate ? StoredHeader::Missing : StoredHeader::Stored;
        }

        // Playing, its set-up done: what the island plays on has been read back from the containers and the island
        // has started once (its landing pad and props are up). Said stored any earlier, the homeland would be
        // unloaded at whatever step of its start the save writes happened to finish, so that how far it got before
        // it was stored again would hang on the machine's load.
        bool hasStartedPlaying( ServerIslandInstance* pIsland )
        {
            const ServerFsm* pFsm = pIsland->getStateMachine();
            const ServerFsmStackEntry* pTop = pFsm != nullptr ? pFsm->getTop() : nullptr;
            return pTop != nullptr && pTop->state == uint64_t( IslandFsmState_Playing ) &&
                   pTop->phase == ServerFsmPhase_Execute;
        }

        enum class IslandFile
        {
            Busy,
            Unreadable,  // the container could not be opened: a damaged or unreadable file
            Empty,       // no chunk: a missing or empty file, or one that never got the island
            Sound,
        };

        // What the island's own container holds: the chunks the loader reads, judged as the loader judges them.
        IslandFile checkIslandFile( Server* pServer, const SaveContainerId& id, ErrorId* pError )
        {
            SaveDataContainerLock lock = pServer->settings.pSaveDataHandler->lockContainer( id, false );
            const ErrorId error = lock.getError();
            if( error == ErrorId_InUse || error == ErrorId_TimeOut )
            {
                return IslandFile::Busy;
            }
            if( !lock.isLocked() )
            {
                *pError = error;
                return IslandFile::Unreadable;
            }
            return lock.listBlobKeys( nullptr, getChunkBlobTag() ) != 0u ? IslandFile::Sound : IslandFile::Empty;
        }

        void formatIslandFilePath( char ( &path )[ 260 ], const SaveContainerId& id )
        {
            if( formatSaveContainerNativePath( path, sizeof( path ), id ) != ErrorId_Ok )
            {
                char name[ SaveContainerFileNameCapacity ];
                writeSaveContainerFileName( name, id.key );
                copyString( path, sizeof( path ), name );
            }
        }

        // The homeland's own file kept it from being made: named, with the reason. What follows is not the start-up's
        // to promise (the program stops when its homeland is not stored).
        void traceFileNotMade( const IslandReference& island, const SaveContainerId& id, ErrorId error )
        {
            char path[ 260 ];
            formatIslandFilePath( path, id );
            SaveContainerFailureText reason;
            traceError( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x could not be made: its "
                        "file '%k' cannot be read (%s).\n",
                        island.islandId, island.clusterId, island.planetId, OutsideText{ path },
                        describeSaveContainerFailure( &reason, id, error ) );
        }

        void finish( ServerFirstIsland* pStartup, FirstIslandOutcome outcome )
        {
            pStartup->outcome = outcome;
            pStartup->state = FirstIslandStartupState_Done;
        }

        // Starts the homeland's instance without players, to generate it.
        void startGeneration( ServerFirstIsland* pStartup, Server* pServer )
        {
            ServerInstances& instances = pServer->instances;
            const IslandReference homeland = pStartup->island;
            if( instances.findInstanceByIsland( homeland ) != nullptr )
            {
                // A player got there first: the island is made for the player.
                finish( pStartup, FirstIslandOutcome_Stored );
                return;
            }
            bool inUseBefore[ ServerInstanceCount ];
            for( uint32_t index = 0u; index < ServerInstanceCount; ++index )
            {
                inUseBefore[ index ] = instances[ index ].inUse != 0u;
            }
            traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x has not been made yet: "
                       "generating it now.\n",
                       homeland.islandId, homeland.clusterId, homeland.planetId );
            pServer->startInstance( homeland );
            // The instance that was started is the one to keep, also when the homeland fell back to another island.
            for( uint32_t index = 0u; index < ServerInstanceCount; ++index )
            {
                if( !inUseBefore[ index ] && instances[ index ].inUse != 0u )
                {
                    pStartup->instanceIndex = uint8_t( index );
                    pStartup->island = instances[ index ].island;
                }
            }
            if( pStartup->instanceIndex == 0xffu )
            {
                traceError( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x could not be "
                            "started.\n",
                            homeland.islandId, homeland.clusterId, homeland.planetId );
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            }
            pStartup->state = FirstIslandStartupState_Generating;
        }

        // Check: whether the universe has a homeland to make at start-up, and whether its header is stored.
        void checkStoredHeader( ServerFirstIsland* pStartup, Server* pServer )
        {
            const ServerSettings& settings = pServer->settings;
            const UniverseHeader& universe = pServer->universe;
            if( !settings.makeHomelandAtStartUp )
            {
                finish( pStartup, FirstIslandOutcome_Stored );
                return;
            }
            pStartup->island = IslandReference{ universe.universeId, universe.data.homeland.planetId,
                                                universe.data.homeland.clusterId, universe.data.homeland.islandId };
            const bool isWorkshop = universe.data.gameplayMode == GameplayMode_Workshop;
            if( isWorkshop && isIslandReferenceIncomplete( pStartup->island ) )
            {
                // Islands are never generated in Workshop mode: a login would wait for an island that never comes.
                traceError( "[server] The Workshop universe has no homeland island, and islands are never generated in "
                            "Workshop mode: no player could enter it.\n" );
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            }
            if( isIslandReferenceIncomplete( pStartup->island ) || settings.pSaveDataHandler == nullptr ||
                pServer->instances.pIslandFactory == nullptr )
            {
                traceInfo( "[server] The universe has no homeland island to make at start-up.\n" );
                finish( pStartup, FirstIslandOutcome_Stored );
                return;
            }
            uint64_t seed = 0u;
            IslandSize size{};
            const IslandReference homeland = pStartup->island;
            switch( readStoredHeader( pServer, homeland, &seed, &size ) )
            {
            case StoredHeader::Busy:
                return;
            case StoredHeader::Failed:
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            case StoredHeader::Stored:
                // The header alone is no island: its own file is read as the loader would read it.
                pStartup->seed = seed;
                pStartup->size = size;
                pStartup->writes[ 1 ].id = getIslandContainerId( settings, homeland );
                pStartup->state = FirstIslandStartupState_CheckIsland;
                return;
            case StoredHeader::Missing:
                break;
            }
            if( isWorkshop )
            {
                traceError( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x of the Workshop universe "
                            "is not stored, and islands are never generated in Workshop mode: no player could enter "
                            "it.\n",
                            homeland.islandId, homeland.clusterId, homeland.planetId );
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            }
            startGeneration( pStartup, pServer );
        }

        // CheckIsland: a header is stored; the island's own file says whether the island is.
        void checkStoredIsland( ServerFirstIsland* pStartup, Server* pServer )
        {
            const ServerSettings& settings = pServer->settings;
            const IslandReference island = pStartup->island;
            const SaveContainerId& islandId = pStartup->writes[ 1 ].id;
            if( pStartup->islandOpened == 0u )
            {
                // Judged as the island's load judges it: a file of another island is not taken for this one.
                settings.pSaveDataHandler->openContainer( islandId, SaveContainerType_Island, false,
                                                          makeIslandFileExpectation( pStartup->size ) );
                pStartup->islandOpened = 1u;
                return;
            }
            ErrorId error = ErrorId_Ok;
            const IslandFile file = checkIslandFile( pServer, islandId, &error );
            if( file == IslandFile::Busy )
            {
                return;
            }
            settings.pSaveDataHandler->closeContainer( islandId );
            char path[ 260 ];
            formatIslandFilePath( path, islandId );
            if( file == IslandFile::Sound )
            {
                traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x is stored (seed %llu); it "
                           "is loaded when a player arrives.\n",
                           island.islandId, island.clusterId, island.planetId,
                           static_cast< unsigned long long >( pStartup->seed ) );
                finish( pStartup, FirstIslandOutcome_Stored );
                return;
            }
            if( file == IslandFile::Unreadable )
            {
                // Never made again over a file that may still hold the players' island.
                SaveContainerFailureText reason;
                traceError( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x cannot be read from its "
                            "file '%k' (%s); it is left as it is.\n",
                            island.islandId, island.clusterId, island.planetId, OutsideText{ path },
                            describeSaveContainerFailure( &reason, islandId, error ) );
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            }
            if( pServer->universe.data.gameplayMode == GameplayMode_Workshop )
            {
                traceError( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x has a stored header, but "
                            "its file '%k' holds no island, and islands are never generated in Workshop mode: no "
                            "player could enter it.\n",
                            island.islandId, island.clusterId, island.planetId, OutsideText{ path } );
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            }
            traceWarning( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x has a stored header, but "
                          "its file '%k' holds no island: it is generated again.\n",
                          island.islandId, island.clusterId, island.planetId, OutsideText{ path } );
            startGeneration( pStartup, pServer );
        }

        // Generating: until the island has started playing and its container holds its chunks.
        void waitForGeneration( ServerFirstIsland* pStartup, Server* pServer, const InstanceSlot& instance )
        {
            const ServerSettings& settings = pServer->settings;
            const IslandReference island = pStartup->island;
            if( !hasStartedPlaying( instance.pIsland ) )
            {
                return;
            }
            // A header without chunks is made in the Playing set-up: the island is there once its container holds
            // them.
            const SaveContainerId islandId = getIslandContainerId( settings, island );
            ErrorId fileError = ErrorId_Ok;
            const IslandFile file = checkIslandFile( pServer, islandId, &fileError );
            if( file == IslandFile::Busy || file == IslandFile::Empty )
            {
                return;
            }
            if( file == IslandFile::Unreadable )
            {
                traceFileNotMade( island, islandId, fileError );
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            }
            uint64_t seed = 0u;
            switch( readStoredHeader( pServer, island, &seed ) )
            {
            case StoredHeader::Busy:
                return;
            case StoredHeader::Stored:
                break;
            case StoredHeader::Missing:
            case StoredHeader::Failed:
                // The island loaded a header of its own container; there was nothing to generate.
                traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x was stored already.\n",
                           island.islandId, island.clusterId, island.planetId );
                break;
            }
            // What is generated is in memory: said to be stored once both containers are written.
            pStartup->seed = seed;
            pStartup->writes[ 0 ] = FirstIslandWrite{ settings.universeContainerId, 0u, 0u, 0u };
            pStartup->writes[ 1 ] = FirstIslandWrite{ islandId, 0u, 0u, 0u };
            pStartup->state = FirstIslandStartupState_Storing;
        }

        // Storing: both containers were flushed; stored once their writes have taken everything they held then.
        void waitForStorage( ServerFirstIsland* pStartup, Server* pServer )
        {
            const IslandReference island = pStartup->island;
            ErrorId error = ErrorId_Ok;
            bool written = true;
            for( FirstIslandWrite& write : pStartup->writes )
            {
                const SaveDataWriteState state = write.follow( pServer->settings.pSaveDataHandler, &error );
                if( state == SaveDataWriteState::Failed )
                {
                    traceError( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x is generated, but it "
                                "could not be stored (%s); it is generated again at the next start.\n",
                                island.islandId, island.clusterId, island.planetId, getErrorText( error ) );
                    pStartup->outcome = FirstIslandOutcome_NotStored;
                    pStartup->state = FirstIslandStartupState_Unloading;
                    return;
                }
                written = written && state == SaveDataWriteState::Written;
            }
            if( written )
            {
                traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x is generated and stored "
                           "(seed %llu).\n",
                           island.islandId, island.clusterId, island.planetId,
                           static_cast< unsigned long long >( pStartup->seed ) );
                // Not ready yet: the unload writes both files once more, and a player or a stop would wait for it.
                pStartup->unwrittenBefore = pServer->settings.pSaveDataHandler->getUnwrittenContainerCount();
                pStartup->state = FirstIslandStartupState_Unloading;
            }
        }

        void traceUnloadFailure( const IslandReference& island, const char* pReason )
        {
            traceError( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x is generated and stored, but "
                        "its files could not be written when it was unloaded (%s); what is on disk is read at the next "
                        "start.\n",
                        island.islandId, island.clusterId, island.planetId, pReason );
        }

        // After "generated and stored" (both files were on disk then): a player on the homeland keeps it loaded, or
        // has it loaded again, for as long as the player stays. Ready does not wait for an unload that may never come;
        // an unload under way writes its files all the same.
        bool isHeldByPlayer( const Server& server, IslandReference island )
        {
            return server.clients.countClientsOnIsland( island ) != 0u;
        }

        // Unloading: the instance unloads like any empty island; its files are then closed and written (Closing).
        void waitForUnload( ServerFirstIsland* pStartup, const Server& server, bool present )
        {
            const IslandReference island = pStartup->island;
            if( pStartup->outcome == FirstIslandOutcome_Pending && isHeldByPlayer( server, island ) )
            {
                finish( pStartup, FirstIslandOutcome_Stored );
                return;
            }
            if( present )
            {
                return;
            }
            if( pStartup->outcome == FirstIslandOutcome_NotStored )
            {
                traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x is unloaded until a player arrives; it is "
                           "not stored.\n",
                           island.islandId, island.clusterId );
                pStartup->state = FirstIslandStartupState_Done;
                return;
            }
            pStartup->state = FirstIslandStartupState_Closing;
        }

        // Closing: the unload asked the island's container closed, which writes it whole once more, and saved the
        // island's header into the universe's container. Stored once both writes are on disk.
        void waitForClose( ServerFirstIsland* pStartup, Server* pServer )
        {
            const IslandReference island = pStartup->island;
            SaveDataHandler* pHandler = pServer->settings.pSaveDataHandler;
            if( isHeldByPlayer( *pServer, island ) || pServer->instances.findInstanceByIsland( island ) != nullptr )
            {
                // A player brought it back before the server said it was ready: it is served already.
                finish( pStartup, FirstIslandOutcome_Stored );
                return;
            }
            if( pStartup->islandClosed == 0u )
            {
                const SaveContainerId islandId = getIslandContainerId( pServer->settings, island );
                SaveDataContainerLock lock = pHandler->lockContainer( islandId, false );
                const ErrorId error = lock.getError();
                // Open (its close not taken up yet), in use or being written: not closed yet.
                if( error == ErrorId_Ok || error == ErrorId_InUse || error == ErrorId_TimeOut )
                {
                    return;
                }
                pStartup->islandClosed = 1u;
                pStartup->writes[ 0 ] = FirstIslandWrite{ pServer->settings.universeContainerId, 0u, 0u, 0u };
            }
            ErrorId error = ErrorId_Ok;
            const SaveDataWriteState state = pStartup->writes[ 0 ].follow( pHandler, &error );
            if( state == SaveDataWriteState::Busy )
            {
                return;
            }
            if( state == SaveDataWriteState::Failed )
            {
                traceUnloadFailure( island, getErrorText( error ) );
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            }
            if( pHandler->getUnwrittenContainerCount() != pStartup->unwrittenBefore )
            {
                traceUnloadFailure( island, "its last changes could not be written to its file" );
                finish( pStartup, FirstIslandOutcome_NotStored );
                return;
            }
            traceInfo( "[server] Homeland island 0x%02x in cluster 0x%02x is stored and unloaded until a player "
                       "arrives.\n",
                       island.islandId, island.clusterId );
            finish( pStartup, FirstIslandOutcome_Stored );
        }

        // The server stops first.
        void stopStartup( ServerFirstIsland* pStartup )
        {
            const IslandReference island = pStartup->island;
            if( pStartup->state == FirstIslandStartupState_Generating ||
                pStartup->state == FirstIslandStartupState_Storing )
            {
                traceInfo( "[server] The server stops while homeland island 0x%02x in cluster 0x%02x is being made; "
                           "what is not stored yet is made again at the next start.\n",
                           island.islandId, island.clusterId );
            }
            if( pStartup->outcome == FirstIslandOutcome_Pending )
            {
                pStartup->outcome = FirstIslandOutcome_Stopped;
            }
            pStartup->state = FirstIslandStartupState_Done;
        }
    }  // namespace

    void ServerFirstIsland::update( Server* pServer )
    {
        if( state == FirstIslandStartupState_Done )
        {
            return;
        }
        if( pServer->stopping != 0u )
        {
            stopStartup( this );
            return;
        }
        if( state == FirstIslandStartupState_Check )
        {
            checkStoredHeader( this, pServer );
            return;
        }
        if( state == FirstIslandStartupState_CheckIsland )
        {
            checkStoredIsland( this, pServer );
            return;
        }
        if( state == FirstIslandStartupState_Closing )
        {
            waitForClose( this, pServer );
            return;
        }
        const InstanceSlot& instance = pServer->instances[ instanceIndex ];
        const bool present = instance.inUse != 0u && instance.pIsland != nullptr && instance.island == island;
        if( state == FirstIslandStartupState_Unloading )
        {
            waitForUnload( this, *pServer, present );
            return;
        }
        // Generating or Storing: an instance that is gone, failed or stopped made no island.
        if( !present || instance.pIsland->hasErrorFlag() || instance.pIsland->getState() == IslandStateStopped )
        {
            const ErrorId fileError = present ? instance.pIsland->getContainerError() : ErrorId_Ok;
            if( fileError != ErrorId_Ok )
            {
                traceFileNotMade( island, getIslandContainerId( pServer->settings, island ), fileError );
            }
            else
            {
                traceError( "[server] Homeland island 0x%02x in cluster 0x%02x on planet 0x%02x could not be made: its "
                            "island instance stopped%s.\n",
                            island.islandId, island.clusterId, island.planetId,
                            present && instance.pIsland->hasErrorFlag() ? " in error" : "" );
            }
            finish( this, FirstIslandOutcome_NotStored );
            return;
        }
        if( state == FirstIslandStartupState_Storing )
        {
            waitForStorage( this, pServer );
            return;
        }
        waitForGeneration( this, pServer, instance );
    }

    bool ServerFirstIsland::keepsWithoutPlayers( const Server& server, uint32_t index ) const
    {
        const bool kept = state == FirstIslandStartupState_Generating || state == FirstIslandStartupState_Storing;
        return server.stopping == 0u && kept && instanceIndex == index &&
               server.clients.countClientsOnIsland( island ) == 0u;
    }
}  // namespace quor
