// The steps of the state StartServer: each Enter step brings one service of the server up, the Exit step of the same
// index takes it down again. The exit steps also run after a failed or interrupted start, from the step reached down
// to 0, so each releases only what exists.

#include "server/sources/global/dedicated_server_application.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/outside_text.h"
#include "base/sources/global/random.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "character/sources/global/character_document.h"
#include "dataschema/sources/global/reflection.h"
#include "entity/sources/global/player_count.h"
#include "gameframework/sources/global/build_information.h"
#include "gameframework/sources/global/game_framework.h"
#include "http_client/sources/global/http_client.h"
#include "lan/sources/global/lan_system.h"
#include "lan/sources/global/lan_protocol.h"
#include "network/sources/global/network_address.h"
#include "network/sources/global/network_socket.h"
#include "resource/sources/global/resource_system.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_error.h"
#include "savedata/sources/global/file_savedata_provider.h"
#include "savedata/sources/global/savedata_reflection.h"
#include "server/sources/global/protocol_channels.h"
#include "server/sources/global/save_folder.h"
#include "server/sources/global/server_entity_templates.h"
#include "vx_impacts/sources/global/impact_description_resource.h"
#include "vx_server/sources/global/server.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/universe_header.h"
#include "vx_world/sources/global/world_event_spawner.h"
#include "vx_island_generation/sources/global/world_generation_service.h"
#include "vx_world/sources/global/clock_seed.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace quor
{
    // The LAN rooms the server announces offer a seat per client slot.
    static_assert( LanRoomSlotCount == MaxPlayerCount && LanMaxSessionPlayers == MaxPlayerCount );

    namespace
    {
        // "DsGuid": the name under which reflected data stores a Guid.
        const char* const ServerGuidTypeName = getReflectionType< Guid >()->pName;
        // At most this many island themes are offered for the first island of a new Creative universe.
        constexpr uint32_t FirstIslandThemeCapacity = 64u;
        // Where the first island of a new Creative universe lies.
        constexpr uint8_t FirstIslandClusterId = 1u;
        // Together with FirstIslandClusterId, this places the homeland that createUniverse adds to
        // a new Creative universe, through Planet::addCustomIsland.
        constexpr uint8_t FirstIslandId = 0u;

        // True when every byte of the id equals a value-initialized SaveContainerId.
        // lockStartContainer and closeStartContainer clear an id to that value when nothing is
        // open, so this tells a container still to close from one that never opened or was already
        // closed.
        bool isContainerIdEmpty( const SaveContainerId& id )
        {
            const SaveContainerId empty{};
            return memcmp( &id, &empty, sizeof( id ) ) == 0;
        }

        // A container that is still opening (or locked by someone else for a moment) is asked again next update.
        bool isRetryLater( ErrorId error )
        {
            // Only these two errors mean "call again". In lockStartContainer every other lock
            // error ends the start step, except corrupt data that the caller asked to get back
            // through pRecoverable.
            return error == ErrorId_TimeOut || error == ErrorId_InUse;
        }
    }  // namespace

    // Forwards only when there is both a spawner and a universe. The spawner stays null when
    // startWorldEvents could not create it, and the server then runs without world events instead
    // of stopping.
    void ServerWorldEvents::updatePlanet( UniverseHeader* pUniverse, Planet* pPlanet, const IslandReference* pIslands,
                                          uint32_t islandCount )
    {
        if( pSpawner != nullptr && pUniverse != nullptr )
        {
            WorldEventSpawner::updatePlanet( pSpawner, &pUniverse->data, pPlanet, pIslands, islandCount );
        }
    }

    // Forwards the level to the spawner that startWorldEvents set. startGameServer hands this
    // object to the server only when that spawner exists.
    void ServerWorldEvents::setHostCharacterLevel( uint32_t level )
    {
        WorldEventSpawner::setHostCharacterLevel( pSpawner, level );
    }

    // Null while there is no framework. The Settings step fails when it gets null here.
    MemoryAllocator* DedicatedServerApplication::getSystemAllocator() const
    {
        return m_pFramework != nullptr ? GameFramework::getSystemAllocator( m_pFramework ) : nullptr;
    }

    // 0 when there is no framework. The container ids of the server data and the universe are both
    // built from this handle, so it picks which files a run opens.
    UserHandle DedicatedServerApplication::getDefaultPlayerHandle() const
    {
        return m_pFramework != nullptr ? GameFramework::getDefaultPlayerHandle( m_pFramework ) : 0u;
    }

    // Raises ServerCondition_Failed and returns false, so a step can end with "return
    // failStep();". A false returned without this condition only means the step is still in
    // progress.
    bool DedicatedServerApplication::failStep()
    {
        m_stateMachine.triggerCondition( ServerCondition_Failed );
        return false;
    }

    // Runs one start step. true moves the state machine on to the next step. A plain false means
    // the step is still busy, and it is called again with firstCall false. A false after failStep
    // has raised ServerCondition_Failed ends the start, and stopServer then runs from the step
    // reached down to 0.
    bool DedicatedServerApplication::startServer( uint64_t step, bool firstCall )
    {
        switch( step )
        {
        // Loads the settings and checks the session address before the disk is touched. This is
        // the only step that reads the settings file.
        case StartServerStep_Settings:
        {
            // Kept in a member so the later purge and room checks measure and walk the folder with
            // the same allocator.
            m_pSettingsAllocator = getSystemAllocator();
            // A settings-path error that was recorded before the start is traced here. The
            // condition below then fails the step on it, without calling loadConfiguration.
            if( m_settingsPathError != ErrorId_Ok )
            {
                traceError( "[vi_dezorurad_uzeduz] The settings file path is refused: %s\n",
                            getErrorText( m_settingsPathError ) );
            }
            // Short-circuit order matters: loadConfiguration runs only with a usable path and an
            // allocator, and any of the three failures ends the start.
            if( m_settingsPathError != ErrorId_Ok || m_pSettingsAllocator == nullptr ||
                !loadConfiguration( m_pSettingsAllocator, &m_configuration, m_settingsPath, m_settingsPathGiven ) )
            {
                return failStep();
            }
            // An empty path is accepted, not refused. Built with an empty relative part, the save
            // folder is the settings file's own folder, and the warning names it.
            if( m_configuration.basicServerData.saveFolderPath[ 0 ] == '\0' )
            {
                // Said, because an empty setting reads like "no save folder".
                char saveFolder[ NativePathCapacity ];
                // If that folder's path cannot be built, "." is shown in its place so the warning
                // still prints.
                if( buildAbsoluteSaveFolderPath( saveFolder, sizeof( saveFolder ), "", m_settingsPath ) != ErrorId_Ok )
                {
                    copyString( saveFolder, sizeof( saveFolder ), "." );
                }
                traceWarning( "[vi_dezorurad_uzeduz] 'basicServerData.saveFolderPath' in the settings file '%k' is "
                              "empty: the save data is kept in the settings file's own folder '%k'\n",
                              OutsideText{ m_settingsPath }, OutsideText{ saveFolder } );
            }
            // The address is checked before anything is written: a bad one found at the session step would leave a
            // universe and its save folder made for a server that never ran.
            return resolveSessionKey() && checkServerAddress() ? true : failStep();
        }
        // Checks, locks, optionally purges and then sizes the save folder. The lock comes first so
        // that another server cannot use the folder while it is purged or written.
        case StartServerStep_PurgeSaveData:
            // A folder the save data cannot be kept under is refused before the lock would make it.
            if( !checkSaveFolderPath() )
            {
                // Same failure line as the SaveData step. The path check is expected to have
                // traced its own reason already.
                traceError( "[vi_dezorurad_uzeduz] Could not create save data handler\n" );
                return failStep();
            }
            // Before anything in the folder is purged or written: it is this server's, or the start-up stops.
            if( !lockSaveFolder() )
            {
                return failStep();
            }
            if( m_purgeSaveData )
            {
                char saveFolder[ NativePathCapacity ];
                // Built again here because lockSaveFolder keeps its path local. A path that is too
                // long gets its own message; any other error only gets the generic one further
                // down.
                ErrorId error = buildAbsoluteSaveFolderPath(
                    saveFolder, sizeof( saveFolder ), m_configuration.basicServerData.saveFolderPath, m_settingsPath );
                if( error == ErrorId_PathTooLong )
                {
                    traceError( "[vi_dezorurad_uzeduz] The save folder '%k' is too long a path beside the settings "
                                "file '%k'\n",
                                OutsideText{ m_configuration.basicServerData.saveFolderPath },
                                OutsideText{ m_settingsPath } );
                }
                if( error == ErrorId_Ok )
                {
                    // The purge check vetoes a folder before purgeSaveData touches any entry. It
                    // runs only when the path was built.
                    error = checkSaveFolderPurge( saveFolder, m_settingsPath );
                }
                // Filled in by purgeSaveData. They stay zero when the purge is not reached, so the
                // refusal branch below is skipped.
                SaveFolderPurgeFailure failure{};
                SaveFolderPurgeReport report{};
                if( error == ErrorId_Ok )
                {
                    // The lock file's name goes along with the folder, which already holds that
                    // file from lockSaveFolder.
                    error = purgeSaveData( saveFolder, m_pSettingsAllocator, &failure, SaveFolderLockFileName,
                                           &report );
                    // A refusal is the only purge outcome that stops the start. The lock is
                    // released, and its file is removed when this run made it, so the operator's
                    // folder is left as it was found.
                    if( report.refused )
                    {
                        // A mistyped save folder: the operator's files stay, and nothing is written among them.
                        traceError( "[vi_dezorurad_uzeduz] Refusing to purge the save folder '%k': it holds none of "
                                    "the server's save files, only %u other entries (%s); check 'basicServerData."
                                    "saveFolderPath' in the settings file '%k'\n",
                                    OutsideText{ saveFolder }, report.leftCount, report.left,
                                    OutsideText{ m_settingsPath } );
                        m_saveFolderLock.releaseAndRemoveIfMade();
                        return failStep();
                    }
                    // Any other purge error names the entry that could not be removed, with the
                    // system's reason. It does not stop the start.
                    if( error != ErrorId_Ok )
                    {
                        SystemErrorText text;
                        traceError( "[vi_dezorurad_uzeduz] Could not remove '%k' from the save folder: %s\n",
                                    OutsideText{ failure.path },
                                    describeSystemError( &text, failure.systemError, failure.error ) );
                    }
                    else if( report.leftCount != 0u )
                    {
                        // leftCount counts entries the server did not write; report.left lists
                        // them as text. They are kept, and only reported.
                        traceWarning( "[vi_dezorurad_uzeduz] The purge left %u entries in the save folder '%k' that "
                                      "the server did not write: %s\n",
                                      report.leftCount, OutsideText{ saveFolder }, report.left );
                    }
                }
                // error holds the first failure among path building, the purge check and the
                // purge. None of them stops the start: the server goes on with the data that is
                // there.
                if( error != ErrorId_Ok )
                {
                    traceError( "Save Data purge failed with '%s'\n", getErrorText( error ) );
                    // Said plainly: the operator asked for a fresh start and does not get one.
                    traceWarning( "[vi_dezorurad_uzeduz] The save folder was not purged; the start-up goes on with "
                                  "the save data that is in it\n" );
                }
                else
                {
                    // Reached only when the path, the check and the purge all succeeded.
                    traceInfo( "[vi_dezorurad_uzeduz] Purged the save folder '%k'\n", OutsideText{ saveFolder } );
                }
                // A save folder that was a link is gone with its lock: the folder made in its place is locked anew.
                if( !lockSaveFolder() )
                {
                    // The second lock can fail like the first one, for example when a new folder
                    // cannot be made. The start ends then.
                    return failStep();
                }
            }
            // Cleared so that a start which reaches this step again after a stop does not purge a
            // second time. The exit step clears it too.
            m_purgeSaveData = false;
            // The disk must have room for a save as large as what the folder holds now. When the
            // path or the lock is missing, checkSaveFolderRoom lets the later steps report it.
            return checkSaveFolderRoom() ? true : failStep();
        // The handler made here is used by every container step below. Its exit step destroys it
        // only while m_saveDataHandlerCreated is set.
        case StartServerStep_SaveData:
            if( !startSaveData() )
            {
                traceError( "[vi_dezorurad_uzeduz] Could not create save data handler\n" );
                return failStep();
            }
            return true;
        case StartServerStep_ServerGuid:
            // Takes several calls: the first opens the server-data container, and the later ones
            // lock it and then read or make the GUID.
            return startServerGuid( firstCall );
        case StartServerStep_HttpAndMetrics:
        {
            // A missing HTTP client only traces. m_pHttpClient keeps its value, the metrics
            // backend still starts with it, and gifts get it only through startGameServer.
            const Result< HttpClient* > created = HttpClient::create( getSystemAllocator() );
            if( created.isOk() )
            {
                m_pHttpClient = created.value;
            }
            else
            {
                traceError( "could not create http client: %s\n", getErrorText( created.error ) );
            }
            // The settings point into the loaded configuration and the build number. An empty
            // collector URL leaves analytics off.
            AnalyticsSettings settings{};
            settings.pCollectorUrl = m_configuration.analytics.collectorUrl;
            settings.pEnvironmentKey = m_configuration.analytics.environmentKey;
            settings.pGameVersion = getBuildNumber();
            // Reset so that its exit step, which runs over several calls, starts from its first
            // stage.
            m_metricsStop = AnalyticsStopStep{};
            // The backend is initialized even when the HTTP client could not be created.
            m_metricsBackend.init( getSystemAllocator(), m_pHttpClient, settings );
            return true;
        }
        case StartServerStep_ClientServerBundle:
        {
            // Registered only on the step's first call, so the later calls that follow the bundle
            // load do not register again.
            if( firstCall )
            {
                // The types come before anything of them can be loaded; registering again after a restart replaces
                // the registrations, which hold no records by then.
                ResourceSystem* pResourceSystem =
                    m_pFramework != nullptr ? GameFramework::getResourceSystem( m_pFramework ) : nullptr;
                // The handlers live in the application object, and only pointers to them go to the
                // resource system.
                FixedCopyResourceTypeHandler* pHandlers[ ApplicationResourceTypeCount ] = {
                    &m_resourceTypeHandlers[ 0 ], &m_resourceTypeHandlers[ 1 ], &m_resourceTypeHandlers[ 2 ] };
                // The entity-template types get the format of the reflected template in place of the generic
                // table's; impact descriptions are checked whole as they load.
                if( pResourceSystem == nullptr ||
                    registerApplicationResourceTypes( pResourceSystem, pHandlers ) != ErrorId_Ok ||
                    !registerServerEntityTemplateTypes( pResourceSystem ) ||
                    registerImpactDescriptionResourceType( pResourceSystem ) != ErrorId_Ok )
                {
                    // Any registration failure ends the start before a load is requested.
                    traceError( "[vi_dezorurad_uzeduz] Could not load client server resources\n" );
                    return failStep();
                }
            }
            // Returns false while the load is in flight, so the step repeats until the bundle is
            // in. The resource id is the CRC-32 of the bundle's name.
            return loadStartResource(
                &m_pClientServerBundleData,
                ResourceReference{ computeStringCrc32( ClientServerBundleName ), ClientServerBundleResourceType },
                ClientServerBundleName, "[vi_dezorurad_uzeduz] Could not load client server resources\n" );
        }
        case StartServerStep_ServerBundle:
            // The same pattern for the server bundle. Later steps read it through
            // m_pServerBundleData, which holds a pointer to the bundle pointer.
            return loadStartResource(
                &m_pServerBundleData,
                ResourceReference{ computeStringCrc32( ServerBundleName ), ServerBundleResourceType }, ServerBundleName,
                "[vi_dezorurad_uzeduz] Could not load server resources\n" );
        case StartServerStep_ItemRegistry:
        {
            // Loaded by the step before, because a failed load ends the start. Hence the double
            // dereference through the stored pointer.
            const ServerBundle* pBundle = *static_cast< const ServerBundle* const* >( m_pServerBundleData );
            // The registry is named by the reference in the bundle, so no name is passed. A
            // failure names it by its resource id.
            return loadStartResource( &m_pItemRegistryData, pBundle->serverItemRegistry, nullptr,
                                      "[vi_dezorurad_uzeduz] Could not load server item registry\n" );
        }
        case StartServerStep_WorldEvents:
            // Never fails: without a spawner there are no world events.
            return startWorldEvents();
        case StartServerStep_ItemSellValues:
            // Never fails: without memory, items sell for nothing.
            return startItemSellValues();
        case StartServerStep_Universe:
            // Takes several calls: it opens the container, reads or creates the universe, and
            // waits until a new universe is written.
            return startUniverse( firstCall );
        case StartServerStep_Session:
            // Binds the address and port that checkServerAddress checked, or the override.
            return startSession();
        case StartServerStep_ServerMessaging:
            // Messaging is built on the session system from the step before.
            if( !m_serverMessaging.init( getSystemAllocator(), m_pSessionSystem ) )
            {
                traceError( "[vi_dezorurad_uzeduz] Could not create server messaging subsystem\n" );
                return failStep();
            }
            // Tells the exit step that there is messaging to release.
            m_serverMessagingCreated = true;
            return true;
        case StartServerStep_HostGame:
        {
            if( firstCall )
            {
                // LAN, visibility 0, credentials required. The universe size and gameplay mode
                // come from the stored universe, because startUniverse has copied them into
                // m_configuration.
                SessionHostParameters host{};
                host.networkType = SessionNetworkType_LAN;
                host.visibility = 0u;
                host.gameParameters.universeSize = uint8_t( m_configuration.universeSize );
                host.gameParameters.gameplayMode = uint8_t( m_configuration.gameplayMode );
                // Clients compare this build version with their own.
                getBuildNumberValue( &host.gameParameters.buildVersion );
                host.gameParameters.isDedicatedServer = true;
                host.gameParameters.requiresCredentials = true;
                host.sessionKey = m_sessionKey;
                // Let go of the port only now: hosting is what binds it, and a server started meanwhile must still
                // find it taken.
                releasePortReservation();
                Session::postCommand( m_pSessionSystem, host );
                // The local copy of the key is wiped as soon as the command is posted.
                sodium_memzero( &host.sessionKey, sizeof( host.sessionKey ) );
                // Only a posted host request makes its exit step post a shutdown.
                m_hostPosted = true;
                // false: the request is followed on later calls until the session is no longer
                // busy.
                return false;
            }
            SessionStatus status;
            Session::getSessionInfo( &status, m_pSessionSystem );
            if( status.busy != 0u )
            {
                return false;
            }
            // A session that stopped being busy without being in a game could not host, and the
            // start ends.
            if( status.inGame == 0u )
            {
                traceError( "[vi_dezorurad_uzeduz] Could not host game\n" );
                return failStep();
            }
            return true;
        }
        case StartServerStep_Server:
            // Takes several calls: it creates and starts the server thread, then polls it until
            // the universe is loaded.
            return startGameServer( firstCall );
        default:
            // Steps without work here are done at once.
            return true;
        }
    }

    // Takes two phases. The first call records the id, asks the handler to open the container and
    // returns false; the later calls try the lock. true only with a held lock. false on time-out
    // or in-use, to be called again. false with *pRecoverable set on corrupt data, if the caller
    // gave pRecoverable. Otherwise it traces, clears the id so that the exit step has nothing to
    // close, and raises the failure.
    bool DedicatedServerApplication::lockStartContainer( SaveDataContainerLock* pLock, SaveContainerId* pId,
                                                         const SaveContainerId& id, uint32_t containerType,
                                                         bool firstCall, const char* pFailureLine,
                                                         ErrorId* pRecoverable )
    {
        if( firstCall )
        {
            *pId = id;
            m_saveDataHandler.openContainer( *pId, containerType, false );
            return false;
        }
        *pLock = m_saveDataHandler.lockContainer( *pId, false );
        if( pLock->isLocked() )
        {
            return true;
        }
        const ErrorId error = pLock->getError();
        // Corrupt data goes back to a caller that can recover. The id is left in place so that the
        // caller can open the same container again.
        if( !isRetryLater( error ) && pRecoverable != nullptr && error == ErrorId_CorruptData )
        {
            *pRecoverable = error;
            return false;
        }
        if( !isRetryLater( error ) )
        {
            // Nothing of it to close: its exit step finds the empty id. What is wrong with which file the save data
            // has said above; this names the container's file for the start-up.
            char path[ NativePathCapacity ];
            // If the full path cannot be formatted, the bare file name of the container is traced
            // in its place.
            if( formatSaveContainerNativePath( path, sizeof( path ), *pId ) != ErrorId_Ok )
            {
                char name[ SaveContainerFileNameCapacity ];
                writeSaveContainerFileName( name, pId->key );
                copyString( path, sizeof( path ), name );
            }
            SaveContainerFailureText reason;
            traceError( "[vi_dezorurad_uzeduz] Could not open the save container '%k': %s\n", OutsideText{ path },
                        describeSaveContainerFailure( &reason, *pId, error ) );
            *pId = SaveContainerId{};
            // The caller's line follows the detailed reason. failStep's false is not returned
            // here, because the function returns false below anyway.
            traceError( pFailureLine );
            failStep();
        }
        return false;
    }

    // Takes several calls. The close is asked for once, then a lock is tried until it no longer
    // times out, which shows the handler is done with the container. Without a handler, or with an
    // empty id, it only clears the id.
    bool DedicatedServerApplication::closeStartContainer( SaveContainerId* pId, bool firstCall )
    {
        if( !m_saveDataHandlerCreated || isContainerIdEmpty( *pId ) )
        {
            *pId = SaveContainerId{};
            return true;
        }
        if( firstCall )
        {
            m_saveDataHandler.closeContainer( *pId );
        }
        SaveDataContainerLock lock = m_saveDataHandler.lockContainer( *pId, false );
        // Only a time-out keeps waiting. Any other result ends the close: the lock is let go and
        // the id cleared.
        if( lock.getError() == ErrorId_TimeOut )
        {
            return false;
        }
        lock.unlock();
        *pId = SaveContainerId{};
        return true;
    }

    bool DedicatedServerApplication::hasServerDataBlob( SaveDataContainerLock* pLock )
    {
        // This blob of the server-data container holds the server's GUID.
        return pLock->hasBlob( ServerDataBlobId );
    }

    // true without touching *pGuid when there is no blob. false when the blob exists but cannot be
    // opened, is not read in full, or holds the empty GUID. startServerGuid checks for the blob
    // itself first, so there a true always means a GUID was read.
    bool DedicatedServerApplication::loadServerGuid( Guid* pGuid, SaveDataContainerLock* pLock )
    {
        if( !hasServerDataBlob( pLock ) )
        {
            return true;
        }
        SaveDataLoadState* pState = pLock->openLoadState( ServerDataBlobId );
        if( pState == nullptr )
        {
            return false;
        }
        Guid guid{};
        const SaveDataReadResult result =
            SaveData::readReflectedStruct( nullptr, &guid, pState, ServerGuidElementName, ServerGuidTypeName );
        // Closed before the result is judged, so the load state is released on every path.
        pLock->closeLoadState( pState );
        if( result != SaveDataReadResult_Complete || isGuidEmpty( guid ) )
        {
            return false;
        }
        *pGuid = guid;
        return true;
    }

    // Writes the GUID as a reflected struct into its blob. true only when the state opened, the
    // write went through and closing kept the document.
    bool DedicatedServerApplication::saveServerGuid( const Guid& guid, SaveDataContainerLock* pLock )
    {
        SaveDataSaveState* pState = pLock->openSaveState( ServerDataBlobId );
        if( pState == nullptr )
        {
            return false;
        }
        const bool written = SaveData::writeReflectedStruct( pState, ServerGuidElementName, &guid, ServerGuidTypeName );
        // Closing keeps the document only when everything was written; it releases the state either way.
        return pLock->closeSaveState( pState ) && written;
    }

    // Takes the save-folder lock and traces one reason per failure: another server, with its
    // process when it is known, a file system that makes no new files, a lock path that is a
    // directory, or any other system error. A path that cannot be built is let through, so the
    // later steps report it.
    bool DedicatedServerApplication::lockSaveFolder()
    {
        char saveFolder[ NativePathCapacity ];
        const ErrorId pathError = buildAbsoluteSaveFolderPath(
            saveFolder, sizeof( saveFolder ), m_configuration.basicServerData.saveFolderPath, m_settingsPath );
        if( pathError != ErrorId_Ok )
        {
            // The save-data step names a path that cannot be used.
            return true;
        }
        SaveFolderLockFailure failure{};
        const ErrorId error = m_saveFolderLock.acquire( saveFolder, &failure );
        // An ownerProcess of 0 means the owner is not known, so the shorter message is used.
        if( error == ErrorId_InUse && failure.ownerProcess != 0u )
        {
            traceError( "[vi_dezorurad_uzeduz] The save folder '%k' is in use by another server (process %u): one "
                        "save folder serves one server at a time\n",
                        OutsideText{ saveFolder }, failure.ownerProcess );
        }
        else if( error == ErrorId_InUse )
        {
            traceError( "[vi_dezorurad_uzeduz] The save folder '%k' is in use by another server: one save folder "
                        "serves one server at a time\n",
                        OutsideText{ saveFolder } );
        }
        else if( ( error == ErrorId_FileNotFound || error == ErrorId_NotFound ) && failure.systemError != ENOTDIR )
        {
            // The folder is there (or its parent is), yet a file in it is "not found": a file system such as the
            // one under /proc or /sys, which makes no new files at all.
            traceError( "[vi_dezorurad_uzeduz] The save folder '%k' cannot be written: its file system takes no new "
                        "files or folders there (a system folder such as /proc or /sys is no place for save data)\n",
                        OutsideText{ saveFolder } );
        }
        else if( failure.systemError == EISDIR )
        {
            // The folder itself is fine: what is in the way is named.
            const size_t length = strlen( saveFolder );
            // A slash goes between folder and name only when the folder does not already end in
            // one: "/srv/save" gives "/srv/save/" plus the name, and "/srv/save/" takes the name
            // directly.
            traceError( "[vi_dezorurad_uzeduz] The save folder's lock file '%k%s%s' is a directory\n",
                        OutsideText{ saveFolder }, length != 0u && saveFolder[ length - 1u ] == '/' ? "" : "/",
                        SaveFolderLockFileName );
        }
        else if( error != ErrorId_Ok )
        {
            SystemErrorText text;
            traceError( "[vi_dezorurad_uzeduz] The save folder '%k' cannot be written: %s\n", OutsideText{ saveFolder },
                        describeSystemError( &text, failure.systemError, error ) );
        }
        // Every failure branch above traces. Only ErrorId_Ok lets the start go on.
        return error == ErrorId_Ok;
    }

    // Measures what the folder holds and asks whether its disk can take a save of that size. The
    // check is skipped when the path cannot be built or the lock is not held, leaving those to
    // other steps.
    bool DedicatedServerApplication::checkSaveFolderRoom()
    {
        char saveFolder[ NativePathCapacity ];
        if( buildAbsoluteSaveFolderPath( saveFolder, sizeof( saveFolder ), m_configuration.basicServerData.saveFolderPath,
                                         m_settingsPath ) != ErrorId_Ok ||
            !m_saveFolderLock.isHeld() )
        {
            // The save-data step names a path that cannot be used.
            return true;
        }
        // The current size stands in for the size of the next save.
        const uint64_t bytes = measureSaveSize( saveFolder, m_pSettingsAllocator );
        int32_t systemError = 0;
        const ErrorId error = checkSaveFolderSpace( saveFolder, bytes, &systemError );
        if( error == ErrorId_Ok )
        {
            return true;
        }
        SystemErrorText text;
        traceError( "[vi_dezorurad_uzeduz] The save folder '%k' cannot take a save of %llu bytes: %s\n",
                    OutsideText{ saveFolder }, static_cast< unsigned long long >( bytes ),
                    describeSystemError( &text, systemError, error ) );
        return false;
    }

    // Renames the server-data file and its ".backup" copy to the same names with ".damaged" added:
    // <path> becomes <path>.damaged, and <path>.backup becomes <path>.backup.damaged. An older
    // ".damaged" copy is deleted first. true when at least one move succeeded; the warning says
    // whether a backup was among them.
    bool DedicatedServerApplication::setDamagedServerDataAside()
    {
        char path[ NativePathCapacity ];
        char aside[ NativePathCapacity ];
        if( formatSaveContainerNativePath( path, sizeof( path ), m_serverDataContainerId ) != ErrorId_Ok )
        {
            return false;
        }
        bool setAside = false;
        bool backupFound = false;
        // The file is handled first, then its backup.
        for( const char* pSuffix : { "", ".backup" } )
        {
            char from[ NativePathCapacity ];
            formatStringToBuffer( from, sizeof( from ), "%s%s", path, pSuffix );
            formatStringToBuffer( aside, sizeof( aside ), "%s%s.damaged", path, pSuffix );
            // A file whose attributes cannot be read counts as absent and is skipped.
            if( getNativeFileAttributes( from ).error != ErrorId_Ok )
            {
                continue;
            }
            // Set as soon as the backup exists, even if its move then fails.
            backupFound = backupFound || pSuffix[ 0 ] != '\0';
            // A damaged copy kept at an earlier start gives way to this one, as the save data does it.
            deleteNativeFile( aside );
            if( moveNativeFile( from, aside ) == ErrorId_Ok )
            {
                setAside = true;
            }
        }
        if( setAside && backupFound )
        {
            traceWarning( "[vi_dezorurad_uzeduz] The server-data file '%k' and its backup are damaged; they are kept "
                          "as '%k.damaged' and the server gets a new GUID\n",
                          OutsideText{ path }, OutsideText{ path } );
        }
        else if( setAside )
        {
            traceWarning( "[vi_dezorurad_uzeduz] The server-data file '%k' is damaged and has no backup; it is kept "
                          "as '%k.damaged' and the server gets a new GUID\n",
                          OutsideText{ path }, OutsideText{ path } );
        }
        // false also when neither file was there. The caller then ends the start.
        return setAside;
    }

    // Opens the server-data container, then reads the stored GUID or makes and stores a new one.
    // On corrupt data the files are set aside once, guarded by m_serverDataSetAside, and the
    // container is opened again. After that, pRecoverable is null, so a second corruption ends the
    // start inside lockStartContainer.
    bool DedicatedServerApplication::startServerGuid( bool firstCall )
    {
        SaveDataContainerLock lock;
        ErrorId damaged = ErrorId_Ok;
        // Built from the default player handle, so each handle has its own server-data container.
        const SaveContainerId id = makeServerContainerId( getDefaultPlayerHandle() );
        if( !lockStartContainer( &lock, &m_serverDataContainerId, id, SaveContainerType_ServerData, firstCall,
                                 "[vi_dezorurad_uzeduz] Could not load settings\n",
                                 m_serverDataSetAside ? nullptr : &damaged ) )
        {
            // damaged is set only when lockStartContainer passed corrupt data back. Every other
            // false is a wait, or a failure that has already been raised.
            if( damaged != ErrorId_Ok )
            {
                // Once: the file holds only the GUID, which a new one replaces; the container is opened anew.
                m_serverDataSetAside = true;
                if( !setDamagedServerDataAside() )
                {
                    traceError( "[vi_dezorurad_uzeduz] Could not open the save container of the server data: %s\n",
                                getErrorText( damaged ) );
                    traceError( "[vi_dezorurad_uzeduz] Could not load settings\n" );
                    // The id is cleared so that the exit step has no container to close.
                    m_serverDataContainerId = SaveContainerId{};
                    return failStep();
                }
                // Opened again under the same id. The following calls reach lockStartContainer's
                // lock path, because firstCall is then false.
                m_saveDataHandler.openContainer( m_serverDataContainerId, SaveContainerType_ServerData, false );
            }
            // Still waiting for the open, or for the lock to free up.
            return false;
        }
        // Emptied first, so that a failed read does not leave an earlier value behind.
        m_serverGuid = getEmptyGuid();
        const bool stored = hasServerDataBlob( &lock );
        if( stored && loadServerGuid( &m_serverGuid, &lock ) )
        {
            traceInfo( "[vi_dezorurad_uzeduz] Server GUID %k\n", m_serverGuid );
            // Written once when it is made, the file would never get the backup every other file has: the first
            // start that finds none writes it again, which turns the image into the backup.
            char path[ NativePathCapacity ];
            char backup[ NativePathCapacity ];
            // Written again only when no ".backup" exists beside the file, because the save data
            // keeps the previous image as the backup when it writes.
            if( formatSaveContainerNativePath( path, sizeof( path ), m_serverDataContainerId ) == ErrorId_Ok &&
                formatStringToBuffer( backup, sizeof( backup ), "%s.backup", path ).error == ErrorId_Ok &&
                getNativeFileAttributes( backup ).error != ErrorId_Ok && saveServerGuid( m_serverGuid, &lock ) )
            {
                // Flushed so that the new image, and with it the backup, reach the disk now.
                m_saveDataHandler.flushContainer( m_serverDataContainerId );
            }
            return true;
        }
        // A blob that cannot be read would leave the server without an identity: it gets a new one instead.
        if( stored )
        {
            traceWarning( "[vi_dezorurad_uzeduz] The stored server GUID cannot be read; the server gets a new one\n" );
        }
        Guid created{};
        const ErrorId error = createGuid( &created );
        // An empty GUID is refused even with ErrorId_Ok, as loadServerGuid would reject it on the
        // next start.
        if( error != ErrorId_Ok || isGuidEmpty( created ) )
        {
            traceError( "[vi_dezorurad_uzeduz] Could not create a server GUID: %s\n", getErrorText( error ) );
            traceError( "[vi_dezorurad_uzeduz] Could not load settings\n" );
            return failStep();
        }
        m_serverGuid = created;
        // A failed store does not stop the start. The server runs with this GUID, and the next
        // start makes another.
        if( saveServerGuid( m_serverGuid, &lock ) )
        {
            m_saveDataHandler.flushContainer( m_serverDataContainerId );
        }
        else
        {
            traceWarning( "[vi_dezorurad_uzeduz] Could not store the server GUID; the next start gets another one\n" );
        }
        traceInfo( "[vi_dezorurad_uzeduz] Server GUID %k (new)\n", m_serverGuid );
        return true;
    }

    // Starts or follows a load through loadResourceAndWait, with m_pLoadRequest as the pending
    // request. A time-out means it is still loading, and the step is called again. Any other error
    // clears the data pointer, names the package and game build, and fails the step. Without a
    // resource system the error is ErrorId_InvalidState.
    bool DedicatedServerApplication::loadStartResource( void** ppData, ResourceReference key, const char* pName,
                                                        const char* pFailureLine )
    {
        ResourceSystem* pSystem = m_pFramework != nullptr ? GameFramework::getResourceSystem( m_pFramework ) : nullptr;
        const ErrorId error =
            pSystem != nullptr ? loadResourceAndWait( ppData, &m_pLoadRequest, key, pSystem ) : ErrorId_InvalidState;
        if( error == ErrorId_TimeOut )
        {
            return false;
        }
        if( error != ErrorId_Ok )
        {
            *ppData = nullptr;
            reportGameBuildProblem( key, pName, error );
            traceError( pFailureLine );
            return failStep();
        }
        return true;
    }

    // Names the resource, the core package and the game build files to reinstall. For example, a
    // null pName with resource id 42 gives "resource 0x0000002a". When the build path cannot be
    // got, "server_core" is shown in its place.
    void DedicatedServerApplication::reportGameBuildProblem( ResourceReference key, const char* pName,
                                                             ErrorId error ) const
    {
        // The resource's number alone does not tell the operator which files to put back.
        char gameBuild[ NativePathCapacity ];
        if( m_pFramework == nullptr ||
            GameFramework::getGameBuildPath( m_pFramework, gameBuild, sizeof( gameBuild ), false ) != ErrorId_Ok )
        {
            copyString( gameBuild, sizeof( gameBuild ), "server_core" );
        }
        char resource[ 96 ];
        if( pName != nullptr )
        {
            formatStringToBuffer( resource, sizeof( resource ), "'%s'", pName );
        }
        else
        {
            formatStringToBuffer( resource, sizeof( resource ), "resource 0x%08x", key.resourceId );
        }
        // An empty package name when there is no framework or no name is set.
        const char* pPackage =
            m_pFramework != nullptr && m_pFramework->pCorePackageName != nullptr ? m_pFramework->pCorePackageName : "";
        traceError( "[vi_dezorurad_uzeduz] Could not load %s from the package '%s' of the game build '%s' (the files "
                    "'%s.qfc_dir' and '%s.qfc_data'): %s; reinstall the server's game build\n",
                    resource, pPackage, gameBuild, gameBuild, gameBuild, getErrorText( error ) );
    }

    // Exit helper that takes several calls. It cancels a load still in flight, polls until that
    // request is collected, then releases the loaded data. Each time-out returns false so that it
    // is called again. Without a resource system there is nothing to release.
    bool DedicatedServerApplication::releaseStartResource( void** ppData )
    {
        ResourceSystem* pSystem = m_pFramework != nullptr ? GameFramework::getResourceSystem( m_pFramework ) : nullptr;
        if( pSystem == nullptr )
        {
            return true;
        }
        // A load interrupted by a quit: canceled and collected, so the resource system frees it.
        if( m_pLoadRequest != nullptr )
        {
            ResourceSystem::cancelLoadRequest( pSystem, m_pLoadRequest );
            // Polled with 0. A time-out keeps the exit step pending until the canceled request
            // finishes.
            const Result< void* > waited = ResourceSystem::waitForResource( pSystem, m_pLoadRequest, 0u );
            if( waited.error == ErrorId_TimeOut )
            {
                return false;
            }
            // Cleared only once the request has finished, so the same request is never collected
            // twice.
            m_pLoadRequest = nullptr;
        }
        if( *ppData == nullptr )
        {
            return true;
        }
        if( ResourceSystem::releaseResource( pSystem, *ppData ) == ErrorId_TimeOut )
        {
            return false;
        }
        *ppData = nullptr;
        return true;
    }

    // Collects the non-null world-event definitions of the client-server bundle into an array and
    // creates the spawner from them and the server's island universe. If the array cannot be
    // allocated, the count stays 0 and the spawner gets no events.
    bool DedicatedServerApplication::startWorldEvents()
    {
        const ClientServerBundle* pClientServer =
            *static_cast< const ClientServerBundle* const* >( m_pClientServerBundleData );
        const ServerBundle* pServer = *static_cast< const ServerBundle* const* >( m_pServerBundleData );
        MemoryAllocator* pAllocator = getSystemAllocator();
        // A null data pointer counts as no events, whatever the count says.
        const uint32_t count = pClientServer->worldEvents.pData != nullptr ? pClientServer->worldEvents.count : 0u;
        uint32_t resolved = 0u;
        if( count != 0u )
        {
            m_ppWorldEvents = static_cast< const WorldEvent** >(
                pAllocator->allocate( sizeof( const WorldEvent* ) * count, 8u, 0u, "WorldEventDefinitions" ) );
            for( uint32_t index = 0u; index < count && m_ppWorldEvents != nullptr; ++index )
            {
                const WorldEvent* pEvent = pClientServer->worldEvents.pData[ index ].get();
                if( pEvent != nullptr )
                {
                    // Only non-null entries are packed. For example, 5 entries with 2 of them null
                    // fill slots 0 to 2, and resolved is 3.
                    m_ppWorldEvents[ resolved++ ] = pEvent;
                }
            }
        }
        m_pWorldEventSpawner =
            WorldEventSpawner::create( pAllocator, m_ppWorldEvents, resolved, pServer->serverIslandUniverse.get() );
        if( m_pWorldEventSpawner == nullptr )
        {
            // The server runs without world events rather than not at all.
            traceWarning( "[vi_dezorurad_uzeduz] Could not create the world event spawner; no world events run\n" );
        }
        // Set even when it is null. startGameServer only hands m_worldEvents to the server when
        // the spawner exists.
        m_worldEvents.pSpawner = m_pWorldEventSpawner;
        return true;
    }

    // Builds one sell value per registry item, in registry order, by a linear search of the
    // bundle's sell values for the same itemId. An item without a match keeps its zeroed entry.
    // The cost is items times values comparisons.
    bool DedicatedServerApplication::startItemSellValues()
    {
        const ServerItemRegistry* pRegistry =
            *static_cast< const ServerItemRegistry* const* >( m_pItemRegistryData );
        const ClientServerBundle* pClientServer =
            *static_cast< const ClientServerBundle* const* >( m_pClientServerBundleData );
        const uint32_t itemCount = pRegistry->items.pData != nullptr ? pRegistry->items.count : 0u;
        m_itemSellValueCount = 0u;
        if( itemCount == 0u )
        {
            return true;
        }
        // Zeroed, so that items without a listed value sell for 0.
        m_pItemSellValues = static_cast< ItemSellValue* >( getSystemAllocator()->allocate(
            sizeof( ItemSellValue ) * itemCount, 16u, AllocationFlag_Zero, "ItemSellValuesDB" ) );
        if( m_pItemSellValues == nullptr )
        {
            // The count stays 0, so the server sees no table at all.
            traceWarning( "[vi_dezorurad_uzeduz] No memory for the item sell values; every item sells for nothing\n" );
            return true;
        }
        // Set only after the allocation succeeded, so the count never exceeds the array.
        m_itemSellValueCount = itemCount;
        const uint32_t valueCount =
            pClientServer->itemSellValues.pData != nullptr ? pClientServer->itemSellValues.count : 0u;
        for( uint32_t item = 0u; item < itemCount; ++item )
        {
            const ServerItemInfo* pItem = pRegistry->items.pData[ item ];
            // Null item pointers are skipped, and the first matching entry wins.
            for( uint32_t value = 0u; pItem != nullptr && value < valueCount; ++value )
            {
                if( pClientServer->itemSellValues.pData[ value ].itemId == pItem->itemId )
                {
                    m_pItemSellValues[ item ] = pClientServer->itemSellValues.pData[ value ];
                    break;
                }
            }
        }
        return true;
    }

    // Takes several calls. It locks the universe container, reads its header or creates a new
    // universe, and for a new one keeps returning false until the handler reports the write as
    // stored. m_awaitNewUniverse carries that wait between calls.
    bool DedicatedServerApplication::startUniverse( bool firstCall )
    {
        if( firstCall )
        {
            // A fresh entry of the step forgets any wait left over from an earlier start.
            m_awaitNewUniverse = false;
        }
        if( m_awaitNewUniverse )
        {
            ErrorId error = ErrorId_Ok;
            // Busy waits, Written finishes the step, and any other state is a failed write.
            switch( m_newUniverseWrite.follow( &m_saveDataHandler, &error ) )
            {
            case SaveDataWriteState::Busy:
                return false;
            case SaveDataWriteState::Written:
                m_awaitNewUniverse = false;
                return true;
            default:
            {
                m_awaitNewUniverse = false;
                char path[ NativePathCapacity ];
                // An empty path is traced when the container's path cannot be formatted.
                if( formatSaveContainerNativePath( path, sizeof( path ), m_universeContainerId ) != ErrorId_Ok )
                {
                    path[ 0 ] = '\0';
                }
                traceError( "[vi_dezorurad_uzeduz] The new universe could not be stored in '%k': %s; the server does "
                            "not serve a universe that is not on disk\n",
                            OutsideText{ path }, getErrorText( error ) );
                traceError( "[vi_dezorurad_uzeduz] Could not load Universe\n" );
                return failStep();
            }
            }
        }
        const uint8_t universeId = m_configuration.universeId;
        SaveDataContainerLock lock;
        // No pRecoverable is given: corrupt universe data ends the start instead of being
        // replaced.
        if( !lockStartContainer( &lock, &m_universeContainerId,
                                 makeUniverseContainerId( getDefaultPlayerHandle(), universeId, 0u ),
                                 SaveContainerType_Universe, firstCall,
                                 "[vi_dezorurad_uzeduz] Could not load Universe\n" ) )
        {
            return false;
        }
        UniverseHeader header{};
        // Reset before reading, so fields the stored header lacks keep their load defaults.
        header.resetForLoad();
        header.universeId = universeId;
        const StoredUniverse stored = readUniverseHeader( &header, &lock, universeId );
        // An unreadable header stops the start rather than making a new universe over the stored
        // one.
        if( stored == StoredUniverse_Unreadable )
        {
            traceError( "[vi_dezorurad_uzeduz] The header of universe %u cannot be read; the universe is left as it "
                        "is\n",
                        uint32_t( universeId ) );
            traceError( "[vi_dezorurad_uzeduz] Could not load Universe\n" );
            return failStep();
        }
        // Only a missing header leads to a new universe. createUniverse traces its own reasons.
        if( stored == StoredUniverse_Missing && !createUniverse( &header, &lock ) )
        {
            return failStep();
        }
        traceInfo( "Loaded Universe %u Named '%k'\n", uint32_t( header.universeId ), OutsideText{ header.data.name } );
        if( stored != StoredUniverse_Missing && ( m_configuration.universeSize != header.data.universeSize ||
                                                  m_configuration.gameplayMode != header.data.gameplayMode ) )
        {
            // The settings shape a universe when it is made; an operator who changed them expects them to count.
            const char* pSize = getEnumValueName( getReflectionType< UniverseSize >(), header.data.universeSize );
            const char* pMode = getEnumValueName( getReflectionType< GameplayMode >(), header.data.gameplayMode );
            traceWarning( "[vi_dezorurad_uzeduz] Universe %u keeps the 'universeSize' %s and 'gameplayMode' %s it was "
                          "made with: the settings' values apply to a universe that is made new\n",
                          uint32_t( header.universeId ), pSize != nullptr ? pSize : "?",
                          pMode != nullptr ? pMode : "?" );
        }
        // From here on the configuration carries the stored universe's size and mode, so the
        // HostGame step announces what is really served.
        m_configuration.universeSize = header.data.universeSize;
        m_configuration.gameplayMode = header.data.gameplayMode;
        // The homeland goes to the server runner in startGameServer.
        m_homeland = IslandReference{ header.universeId, header.data.homeland.planetId,
                                      header.data.homeland.clusterId, header.data.homeland.islandId };
        if( stored == StoredUniverse_Missing )
        {
            // Followed from the next call on, once this lock has let go and the changes count.
            m_newUniverseWrite = SaveDataWriteFollower{};
            // The follower watches this container. It is polled from the next call on, once this
            // lock has gone out of scope.
            m_newUniverseWrite.id = m_universeContainerId;
            m_awaitNewUniverse = true;
            // false: the step continues in the m_awaitNewUniverse branch above.
            return false;
        }
        return true;
    }

    // Three outcomes: Missing when there is no header blob, Unreadable when it exists but cannot
    // be opened or read, and Loaded otherwise, with universeId set to the one asked for.
    StoredUniverse DedicatedServerApplication::readUniverseHeader( UniverseHeader* pHeader,
                                                                   SaveDataContainerLock* pLock, uint8_t universeId )
    {
        if( !hasUniverseHeaderBlob( pLock, universeId ) )
        {
            return StoredUniverse_Missing;
        }
        // A blob that cannot be opened would otherwise read as no blob, and the empty header as the universe.
        SaveDataLoadState* pState = pLock->openLoadState( getUniverseHeaderBlobId( universeId ) );
        if( pState == nullptr )
        {
            return StoredUniverse_Unreadable;
        }
        const bool read = pHeader->readFrom( pState );
        pLock->closeLoadState( pState );
        if( !read )
        {
            return StoredUniverse_Unreadable;
        }
        // The id is the one asked for, not whatever the blob holds.
        pHeader->universeId = universeId;
        return StoredUniverse_Loaded;
    }

    // Builds a new universe in the locked container. A temporary Planet is made over the standard
    // layouts. A new universe is refused in Workshop mode, and in Creative mode it gets a homeland
    // island with a random theme. The header and the planet are then saved and flushed. The
    // temporary memory is freed on every path, and the return says whether the universe was
    // stored.
    bool DedicatedServerApplication::createUniverse( UniverseHeader* pHeader, SaveDataContainerLock* pLock )
    {
        const uint8_t universeId = m_configuration.universeId;
        const ServerBundle* pServer = *static_cast< const ServerBundle* const* >( m_pServerBundleData );
        const ClientServerBundle* pClientServer =
            *static_cast< const ClientServerBundle* const* >( m_pClientServerBundleData );
        MemoryAllocator* pAllocator = getSystemAllocator();

        // The planets read the standard layouts and never change them.
        const ServerIslandUniverse* pIslandUniverse = pServer->serverIslandUniverse.get();
        // With no island universe, or a failed allocation, the planet gets no layouts and its
        // create fails.
        const uint32_t layoutCapacity = pIslandUniverse != nullptr ? pIslandUniverse->islandPlanetInfoPointers.count : 0u;
        IslandPlanetInfo** ppLayouts =
            layoutCapacity != 0u ? static_cast< IslandPlanetInfo** >( pAllocator->allocate(
                                       sizeof( IslandPlanetInfo* ) * layoutCapacity, 8u, 0u, "NewUniverseLayouts" ) )
                                 : nullptr;
        uint32_t layoutCount = 0u;
        for( uint32_t index = 0u; index < layoutCapacity && ppLayouts != nullptr; ++index )
        {
            const IslandPlanetInfo* pInfo = ServerIslandUniverse::getPlanetInfo( pIslandUniverse, index );
            if( pInfo != nullptr )
            {
                ppLayouts[ layoutCount++ ] = const_cast< IslandPlanetInfo* >( pInfo );
            }
        }
        Planet planet;
        planet.construct();
        // Only the resolved layouts are counted, so null entries of the island universe never
        // reach the planet.
        planet.init( pAllocator, ds::DynamicArray< IslandPlanetInfo* >{ ppLayouts, layoutCount },
                     m_configuration.gameplayMode );
        bool created = planet.create( universeId, 0u );
        if( !created )
        {
            traceError( "[vi_dezorurad_uzeduz] The game data has no island layout for a new universe\n" );
        }

        // Checked after a successful create, so the planet is still released and destroyed below.
        if( created && m_configuration.gameplayMode == GameplayMode_Workshop )
        {
            // Workshop islands are never generated, and neither the game data nor a new custom layout gives a
            // Workshop universe an island: a server with it would be ready for players who can never enter.
            traceError( "[vi_dezorurad_uzeduz] A new universe cannot be made in Workshop mode: islands are never "
                        "generated in it and nothing gives it a first island, so no player could ever enter it; set "
                        "'gameplayMode' to \"Adventure\" or \"Creative\" in '%k', or put a Workshop universe with its "
                        "islands into the save folder\n",
                        OutsideText{ m_settingsPath } );
            created = false;
        }

        if( created && m_configuration.gameplayMode == GameplayMode_Creative )
        {
            uint32_t themes[ FirstIslandThemeCapacity ];
            uint32_t themeCount = 0u;
            const uint32_t available =
                pClientServer->islandThemes.pData != nullptr ? pClientServer->islandThemes.count : 0u;
            for( uint32_t index = 0u; index < available; ++index )
            {
                const IslandThemeAvailability& theme = pClientServer->islandThemes.pData[ index ];
                // Only themes marked available with an exclusionValue of 0 are candidates.
                if( !theme.isAvailable || theme.exclusionValue != 0u )
                {
                    continue;
                }
                // Past 64 candidates, each further one is skipped with a warning. For example, 70
                // candidates give 64 choices and 6 warnings.
                if( themeCount == FirstIslandThemeCapacity )
                {
                    traceWarning( "[vi_dezorurad_uzeduz] Too many available island themes for first default island "
                                  "creation.\n" );
                    continue;
                }
                themes[ themeCount++ ] = theme.islandThemeCRC;
            }
            if( themeCount == 0u )
            {
                traceError( "[vi_dezorurad_uzeduz] Couldn't determine island theme for first default island.\n" );
                created = false;
            }
            else
            {
                MersenneTwister random;
                random.initDefault();
                // Seeded from the clock, so each new Creative universe can get a different theme.
                random.seed( getClockSeed() );
                // With one theme there is no draw. Otherwise an index from 0 to themeCount - 1 is
                // picked.
                const uint32_t chosen =
                    themeCount == 1u ? 0u : random.nextIntInRange( 0u, themeCount - 1u );
                // The homeland island sits at cluster 1, island 0, and is sized by the configured
                // universe size.
                if( !planet.addCustomIsland( FirstIslandClusterId, FirstIslandId, themes[ chosen ],
                                             IslandTemplateId_Homeland, uint8_t( m_configuration.universeSize ), "" ) )
                {
                    traceError( "[vi_dezorurad_uzeduz] Couldn't add first default island to new universe.\n" );
                    created = false;
                }
                else
                {
                    traceInfo( "[vi_dezorurad_uzeduz] The first island of the new universe has the island theme "
                               "0x%08x\n",
                               themes[ chosen ] );
                }
            }
        }

        if( created )
        {
            const IslandPlanetInfo* pLayout = planet.getLayout();
            // Without a layout the homeland is planet 0 with invalid cluster and island ids.
            pHeader->create( universeId, pLayout != nullptr ? uint8_t( pLayout->planetId ) : 0u,
                             pLayout != nullptr ? uint8_t( pLayout->defaultSelectionClusterId ) : InvalidWorldNodeId,
                             pLayout != nullptr ? uint8_t( pLayout->defaultSelectionIslandId ) : InvalidWorldNodeId,
                             m_configuration.universeSize, m_configuration.gameplayMode );
            copyString( pHeader->data.name, sizeof( pHeader->data.name ), NewUniverseName );
            const uint32_t gameplaySettings = 0u;
            // Short-circuit: the planet is saved only after the header was saved, and both must
            // succeed.
            created = pHeader->save( pLock, &gameplaySettings, true, true ) && planet.save( pLock, &gameplaySettings );
            if( created )
            {
                // Flushed so that the new universe is written before the step waits on its write.
                m_saveDataHandler.flushContainer( m_universeContainerId );
                traceInfo( "[vi_dezorurad_uzeduz] Created universe %u\n", uint32_t( universeId ) );
            }
            else
            {
                traceError( "[vi_dezorurad_uzeduz] Could not store the new universe\n" );
            }
        }
        // Released and destroyed on every path, including the Workshop and theme failures.
        planet.releaseLayout();
        planet.destroy();
        MemoryAllocator::freeIfSet( pAllocator, ppLayouts );
        if( !created )
        {
            traceError( "[vi_dezorurad_uzeduz] Could not load Universe\n" );
        }
        return created;
    }

    // Checks with two binds. The first binds the address on a port the system picks, which shows
    // the address belongs to this machine. The second, for a fixed port, binds the real port and
    // keeps that socket in m_portReservation until the HostGame step lets it go. When
    // m_pSessionAddressOverride is set, it replaces both the address and the port.
    bool DedicatedServerApplication::checkServerAddress()
    {
        const char* pText = m_configuration.basicServerData.ipv4;
        // Parsed into m_serverIp4Address, which startSession uses again.
        if( parseIp4Address( &m_serverIp4Address, pText ) != ErrorId_Ok )
        {
            traceError( "[vi_dezorurad_uzeduz] Invalid IPv4 address '%k'\n", OutsideText{ pText } );
            traceError( "[vi_dezorurad_uzeduz] 'basicServerData.ipv4' in the settings file '%k' must be four numbers "
                        "from 0 to 255 with dots between them, \"0.0.0.0\" for every address of this machine; a host "
                        "name such as \"localhost\" is not taken\n",
                        OutsideText{ m_settingsPath } );
            return false;
        }
        // Port 0 lets the system pick, so only the address is tested here.
        NetworkAddress address{ m_serverIp4Address, 0u };
        if( m_pSessionAddressOverride != nullptr )
        {
            address.ip4Address = parseNetworkAddress( m_pSessionAddressOverride ).ip4Address;
        }
        // Bound for a moment on a port of the system's choosing: the port itself is the session's to take.
        const SocketResult socket = createNetworkSocket( SocketType_Udp, SocketFlags_None );
        ErrorId error = socket.error;
        if( error == ErrorId_Ok )
        {
            error = bindSocket( socket.value, address );
            // Closed whether or not the bind succeeded: this socket only tests the address.
            closeSocket( socket.value );
        }
        if( error != ErrorId_Ok )
        {
            traceError( "[vi_dezorurad_uzeduz] The IPv4 address %#k of 'basicServerData.ipv4' in the settings file "
                        "'%k' cannot be used: %s\n",
                        address, OutsideText{ m_settingsPath },
                        error == ErrorId_NotFound ? "no network interface of this machine has it"
                                                  : getErrorText( error ) );
            return false;
        }
        // The session's port, taken and held until the session binds it: a port in use found only then would leave
        // a universe and its save folder made for a server that never ran, also for servers started at the same
        // moment on one port. A port above the fixed range is the system's to pick and cannot be taken.
        address.port = m_configuration.basicServerData.port;
        if( m_pSessionAddressOverride != nullptr )
        {
            address.port = parseNetworkAddress( m_pSessionAddressOverride ).port;
        }
        // Nothing to reserve for port 0 or a port above LanHighestFixedPort, so the check passes.
        if( address.port == 0u || address.port > LanHighestFixedPort )
        {
            return true;
        }
        // An earlier reservation is let go first, or the new bind would find the port taken by
        // this server itself.
        releasePortReservation();
        const SocketResult portSocket = createNetworkSocket( SocketType_Udp, SocketFlags_None );
        error = portSocket.error;
        if( error == ErrorId_Ok )
        {
            error = bindSocket( portSocket.value, address );
            if( error == ErrorId_Ok )
            {
                // Held until releasePortReservation, in HostGame or in the Settings exit step.
                m_portReservation = portSocket.value;
                return true;
            }
            closeSocket( portSocket.value );
        }
        traceError( "[vi_dezorurad_uzeduz] The address %k of 'basicServerData.ipv4' and 'basicServerData.port' in the "
                    "settings file '%k' cannot be used: %s\n",
                    address, OutsideText{ m_settingsPath },
                    error == ErrorId_InUse ? "the port is in use by another program (another server?)"
                                           : getErrorText( error ) );
        return false;
    }

    // Does nothing when no port is held, so it can be called from several steps.
    void DedicatedServerApplication::releasePortReservation()
    {
        if( m_portReservation != InvalidSocketHandle )
        {
            closeSocket( m_portReservation );
            m_portReservation = InvalidSocketHandle;
        }
    }

    bool DedicatedServerApplication::startSession()
    {
        // The same address and port that checkServerAddress checked, unless the override replaces
        // both.
        NetworkAddress address{ m_serverIp4Address, m_configuration.basicServerData.port };
        if( m_pSessionAddressOverride != nullptr )
        {
            address = parseNetworkAddress( m_pSessionAddressOverride );
        }
        SessionCreateParameters parameters{};
        parameters.pUserSystem = m_pFramework != nullptr ? GameFramework::getUserSystem( m_pFramework ) : nullptr;
        parameters.serverAddress = address;
        parameters.pServerName = m_configuration.basicServerData.name;
        parameters.messageMemorySize = SessionMessageMemorySize;
        parameters.packetBufferSize = SessionPacketBufferSize;
        parameters.channelDefinitions = getProtocolChannelDefinitions();
        // A failure ends the start. The exit step finds m_pSessionSystem null and skips it.
        const Result< SessionSystem* > created = createSessionSystem( getSystemAllocator(), parameters );
        if( !created.isOk() )
        {
            traceError( "[vi_dezorurad_uzeduz] Could not create game session\n" );
            return failStep();
        }
        m_pSessionSystem = created.value;
        return true;
    }

    // Takes several calls. The first fills the server's settings from every earlier step, creates
    // the runner and starts its thread. Each call then polls the start: Loaded finishes the step,
    // Failed ends the start, and anything else waits.
    bool DedicatedServerApplication::startGameServer( bool firstCall )
    {
        if( firstCall )
        {
            const ServerBundle* pServer = *static_cast< const ServerBundle* const* >( m_pServerBundleData );
            ServerSettings settings{};
            settings.pAllocator = getSystemAllocator();
            settings.pMessaging = &m_serverMessaging;
            settings.pSaveDataHandler = &m_saveDataHandler;
            settings.pResourceSystem =
                m_pFramework != nullptr ? GameFramework::getResourceSystem( m_pFramework ) : nullptr;
            settings.pSession = m_pSessionSystem;
            settings.pMetricsBackend = &m_metricsBackend;
            // Null when there is no spawner, so the server does not call into world events.
            settings.pWorldEvents = m_pWorldEventSpawner != nullptr ? &m_worldEvents : nullptr;
            // The islands register their world-event actions with it and request an active event's templates.
            settings.pWorldEventSpawner = m_pWorldEventSpawner;
            settings.pWorldGenerator = getWorldGenerationService();
            settings.makeHomelandAtStartUp = true;
            settings.multiInstance = 1u;
            // A game is one run of the server; its GUID tells the runs apart in the metrics.
            createGuid( &settings.gameGuid );
            settings.serverGuid = m_serverGuid;
            settings.metricsFlag = 1u;
            settings.requiresCredentials = 1u;
            // One copy of the group settings per user group, taken from the configuration.
            settings.groups[ UserGroup_Admin ] = m_configuration.admins;
            settings.groups[ UserGroup_User ] = m_configuration.users;
            settings.groups[ UserGroup_Guest ] = m_configuration.guests;
            settings.pServerBundle = pServer;
            settings.pItemRegistry = *static_cast< const ServerItemRegistry* const* >( m_pItemRegistryData );
            const ClientServerBundle* pClientServer =
                *static_cast< const ClientServerBundle* const* >( m_pClientServerBundleData );
            settings.pCreationParameterConfig = pClientServer->entityCreationParameterConfigHandle.get();
            settings.pClientServerBundle = pClientServer;
            settings.pItemSellValues = m_pItemSellValues;
            settings.itemSellValueCount = m_itemSellValueCount;
            settings.universeContainerId = m_universeContainerId;
            // The server hands the client to nothing but its gift list: without URLs there is nothing to fetch.
            const bool giftsWanted = m_configuration.giftListUrl[ 0 ] != '\0';
            settings.pHttpClient = giftsWanted ? m_pHttpClient : nullptr;
            settings.pGiftUrlList = giftsWanted ? m_configuration.giftListUrl : nullptr;
            settings.userId = getDefaultPlayerHandle();
            settings.startTime = getTimeNs();

            // Constructed before create, so the runner is in a known state for its exit step even
            // when create fails.
            m_serverRunner.construct();
            // The server thread reads the clock and wakes for its islands' ticks itself: the main thread rests
            // between the session's and the LAN's events, players or not.
            m_serverRunner.ownClock = 1u;
            if( !m_serverRunner.create( getSystemAllocator(), settings, m_homeland ) )
            {
                // The mutex exists: its exit step has a runner to take down, but no thread to wait for.
                m_serverRunnerCreated = true;
                traceError( "[vi_dezorurad_uzeduz] Could not start the server thread\n" );
                return failStep();
            }
            m_serverRunnerCreated = true;
            Server::start( &m_serverRunner );
        }
        // Polled on every call, including the first, right after the thread was started.
        switch( m_serverRunner.pollStart() )
        {
        case ServerStartState_Loaded:
            traceInfo( "Server '%k' has started\n", OutsideText{ m_configuration.basicServerData.name } );
            return true;
        case ServerStartState_Failed:
            // Waiting on would wait for ever: the thread has ended without its universe.
            traceError( "[vi_dezorurad_uzeduz] The server could not load its universe\n" );
            return failStep();
        // Still loading: the step is called again.
        default:
            return false;
        }
    }

    // The exit counterpart of startServer, run from the step reached down to 0. true means the
    // step is done; false means call again. Each case checks its own flag or pointer, so it can
    // run for a step whose Enter never ran or failed.
    bool DedicatedServerApplication::stopServer( uint64_t step, bool firstCall )
    {
        switch( step )
        {
        case StartServerStep_Server:
            // No runner was created, so there is nothing to stop.
            if( !m_serverRunnerCreated )
            {
                return true;
            }
            if( firstCall )
            {
                // The stop is asked for once. The later calls only wait for the thread.
                Server::stop( &m_serverRunner );
            }
            // A thread that was never started has nothing to finish.
            if( m_serverRunner.thread.pRecord != nullptr && !m_serverRunner.isFinished() )
            {
                return false;
            }
            // Also reached for a runner whose create failed, which still holds its mutex.
            m_serverRunner.destroy();
            m_serverRunnerCreated = false;
            return true;
        case StartServerStep_HostGame:
        {
            // Only a posted host request is shut down.
            if( m_pSessionSystem == nullptr || !m_hostPosted )
            {
                return true;
            }
            if( firstCall )
            {
                // false: the shutdown is followed until the session is no longer busy.
                Session::postShutdownCommand( m_pSessionSystem );
                return false;
            }
            SessionStatus status;
            Session::getSessionInfo( &status, m_pSessionSystem );
            if( status.busy != 0u )
            {
                return false;
            }
            // Cleared so that a repeated exit does not post a second shutdown.
            m_hostPosted = false;
            return true;
        }
        case StartServerStep_ServerMessaging:
            if( m_serverMessagingCreated )
            {
                // Releases the client sockets of the messaging that was created on top of the
                // session.
                m_serverMessaging.releaseClientSockets();
                m_serverMessagingCreated = false;
            }
            return true;
        case StartServerStep_Session:
            if( m_pSessionSystem != nullptr )
            {
                // Destruction can take several calls. false keeps the pointer so that it is tried
                // again.
                if( !Session::destroy( getSystemAllocator(), m_pSessionSystem ) )
                {
                    return false;
                }
                m_pSessionSystem = nullptr;
            }
            return true;
        case StartServerStep_Universe:
            // Closes the universe container through the same lock-and-wait as the server data.
            return closeStartContainer( &m_universeContainerId, firstCall );
        case StartServerStep_ItemSellValues:
            // Freed even when it was never allocated. The count is reset so that the table reads
            // as empty.
            MemoryAllocator::freeIfSet( getSystemAllocator(), m_pItemSellValues );
            m_pItemSellValues = nullptr;
            m_itemSellValueCount = 0u;
            return true;
        case StartServerStep_WorldEvents:
            // The spawner is destroyed before its definition array, which it was created from.
            if( m_pWorldEventSpawner != nullptr )
            {
                WorldEventSpawner::destroy( getSystemAllocator(), m_pWorldEventSpawner );
                m_pWorldEventSpawner = nullptr;
            }
            // Cleared even without a spawner, so the server's view of world events is empty.
            m_worldEvents.pSpawner = nullptr;
            MemoryAllocator::freeIfSet( getSystemAllocator(), m_ppWorldEvents );
            m_ppWorldEvents = nullptr;
            return true;
        case StartServerStep_ItemRegistry:
            // The registry goes first, because it came from the server bundle.
            return releaseStartResource( &m_pItemRegistryData );
        case StartServerStep_ServerBundle:
            return releaseStartResource( &m_pServerBundleData );
        case StartServerStep_ClientServerBundle:
            return releaseStartResource( &m_pClientServerBundleData );
        case StartServerStep_HttpAndMetrics:
            // Runs the metrics shutdown over several calls, using the state reset by the Enter
            // step. It also takes the HTTP client by address, so it can take that down too.
            return m_metricsStop.run( &m_metricsBackend, &m_pHttpClient, getSystemAllocator() );
        case StartServerStep_ServerGuid:
            // Closes the server-data container. The id is empty when the open failed.
            return closeStartContainer( &m_serverDataContainerId, firstCall );
        case StartServerStep_SaveData:
            if( m_saveDataHandlerCreated )
            {
                // Destroyed last among the save-data steps, after every container was closed.
                m_saveDataHandler.destroy();
                m_saveDataHandlerCreated = false;
            }
            return true;
        case StartServerStep_PurgeSaveData:
            // Cleared so that a later start does not purge unless it is asked to again.
            m_purgeSaveData = false;
            return true;
        case StartServerStep_Settings:
            // A start-up cut short before the session holds the port still.
            releasePortReservation();
            // The last exit step, so this line marks the end of the server's shutdown.
            traceInfo( "Bye\n" );
            return true;
        default:
            return true;
        }
    }
}  // namespace quor
