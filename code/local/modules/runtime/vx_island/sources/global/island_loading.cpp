/*
 * Handles the states of an island server's loading machine: waiting for entity templates, opening
 * the island's save container, reading the header to choose between loading and generating,
 * loading the theme and dungeon chambers, the error state and closing the container. Each handler
 * is called with an Enter, Execute or Exit phase and moves the machine on only by triggering
 * conditions on the island's fsm. Each handler returns true. Phase times go into
 * IslandLoadingTimes, where ending one phase also starts the next unless it has already started.
 * The current island data is filled from the loaded header, the location and the island state.
 */
#include "vx_island/sources/global/island_loading.h"

#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_template_registry.h"
#include "savedata/sources/global/file_savedata_provider.h"
#include "savedata/sources/global/savedata_handler.h"
#include "component_core/sources/global/day_time_state.h"
#include "vx_island_generation/sources/global/dungeon_chamber_loader.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/world_event_spawner.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // The loading phases the state machine stamps; the Playing set-up stamps the later ones.
        constexpr uint32_t PhaseStart = 0u;
        constexpr uint32_t PhaseHeader = 1u;
        constexpr uint32_t PhaseTheme = 2u;
        // Stamping stops at this count: ending PhaseTheme (2) starts phase 3, and ending phase 3
        // through stampLoadingPhase starts nothing.
        constexpr uint32_t LoadingPhaseCount = 4u;

        // Replaces any earlier event with the empty status, so the data never keeps an old event's
        // details once the flag is cleared.
        void setNoActiveEvent( CurrentIslandData* pData )
        {
            pData->hasActiveEvent = 0u;
            pData->activeEvent = getEmptyWorldEventStatusInfo();
        }

        // The chambers the island's theme, node and active event may stamp load together with the theme.
        void loadDungeonChambers( IslandServer* pIsland, const IslandState& state )
        {
            // Without a chamber loader no chambers load, and the theme state then counts the
            // chamber result as Ok.
            if( pIsland->pChamberLoader == nullptr )
            {
                return;
            }
            const ServerSettings& settings = pIsland->settings;
            loadIslandDungeonChambers( pIsland->pChamberLoader, settings.pAllocator, settings.pServerBundle,
                                       pIsland->pLocation->getIsland(), settings.pWorldEventSpawner, state.activeEvent );
        }
    }  // namespace

    namespace
    {
        // Ends the phase and starts the next one of the first count phases unless it started already.
        void stampWithin( IslandLoadingTimes* pTimes, uint32_t phase, uint64_t now, uint32_t count )
        {
            // Phases at or past the count are ignored. Example: phase 1 at time 500 with a count
            // of 4 sets end[1] = 500 and, if start[2] is still 0, start[2] = 500. A start already
            // set is kept.
            if( phase >= count )
            {
                return;
            }
            pTimes->end[ phase ] = now;
            if( phase + 1u < count && pTimes->start[ phase + 1u ] == 0u )
            {
                pTimes->start[ phase + 1u ] = now;
            }
        }
    }  // namespace

    // Carries the next start across all PhaseCount phases, not only the loading ones.
    void IslandLoadingTimes::stampPhase( uint32_t phase, uint64_t now )
    {
        stampWithin( this, phase, now, PhaseCount );
    }

    // Limited to the first four phases, so the last loading phase does not start a Playing phase.
    void IslandLoadingTimes::stampLoadingPhase( uint32_t phase, uint64_t now )
    {
        stampWithin( this, phase, now, LoadingPhaseCount );
    }

    // Overwrites unconditionally, unlike the start carried over when the phase before it ends.
    void IslandLoadingTimes::stampStart( uint32_t phase, uint64_t now )
    {
        if( phase < PhaseCount )
        {
            start[ phase ] = now;
        }
    }

    // The whole struct is zeroed byte by byte, and only then are the members that must not be zero
    // set.
    void resetCurrentIslandData( CurrentIslandData* pData, IslandReference island )
    {
        memset( static_cast< void* >( pData ), 0, sizeof( *pData ) );
        pData->islandReference = island;
        pData->islandTemplateId = UnloadedIslandTemplateId;
        setNoActiveEvent( pData );
    }

    SaveContainerId getIslandContainerId( const ServerSettings& settings, IslandReference island )
    {
        // The island's container carries the same user settings as the universe's.
        const uint64_t userSettings = getSaveContainerKeyLayout( settings.universeContainerId ).kindValue;
        return makeIslandContainerId( settings.userId, island.universeId, island.planetId, island.clusterId,
                                      island.islandId, userSettings );
    }

    // Enter stamps the start of phase 0. Execute waits while templates are still queued and stops
    // the island if any template failed. Exit, and any other phase value, ends phase 0 and starts
    // the header phase.
    bool handleIslandStartState( IslandServer* pIsland, uint32_t phase )
    {
        switch( phase )
        {
        case ServerFsmPhase_Enter:
            pIsland->loadingTimes.stampStart( PhaseStart, getTimeNs() );
            break;
        case ServerFsmPhase_Execute:
        {
            // Templates requested by whoever placed the player here must be in before the island uses them.
            const EntityTemplateRegistry* pTemplates = pIsland->pTemplateRegistry;
            const EntityTemplateRecord* pFailed = pTemplates != nullptr ? pTemplates->findFailedLoad() : nullptr;
            // The failure check comes before the queue check, so a failed template stops the
            // island even while others are still loading.
            if( pFailed != nullptr )
            {
                // One that will never be in would hold the island here for ever: it fails as an island in error
                // does, and its players are sent nowhere (they log out).
                const IslandReference& island = pIsland->island;
                traceError( "[Server] Island 0x%02x in cluster 0x%02x on planet 0x%02x cannot start: entity template "
                            "0x%08x could not be loaded.\n",
                            island.islandId, island.clusterId, island.planetId, pFailed->templateCrc );
                pIsland->errorFlag = 1u;
                pIsland->fsm.triggerCondition( IslandFsmCondition_Stop );
            }
            else if( pTemplates == nullptr || pTemplates->loadQueue.count == 0u )
            {
                pIsland->fsm.triggerCondition( IslandFsmCondition_Done );
            }
            break;
        }
        default:
            pIsland->loadingTimes.stampLoadingPhase( PhaseStart, getTimeNs() );
            break;
        }
        return true;
    }

    namespace
    {
        // Opens the island's container judged against the universe's record of the island, so that a file of
        // another island is never played; false while the universe's container is busy (asked again).
        bool openIslandContainer( IslandServer* pIsland )
        {
            // The universe lock lives only in the inner block, so it is released before the island
            // container is opened. The expectation stays empty unless a header is found and says
            // the island is to be loaded.
            const ServerSettings& settings = pIsland->settings;
            SaveContainerImageExpectation expectation{};
            {
                SaveDataContainerLock universeLock =
                    settings.pSaveDataHandler->lockContainer( settings.universeContainerId, false );
                const ErrorId error = universeLock.getError();
                // Other errors fall through: without a held lock there is no header, and the
                // container opens with no expectation.
                if( error == ErrorId_InUse || error == ErrorId_TimeOut )
                {
                    return false;
                }
                // Without a header that the island is loaded by there is no record to judge by: it is generated.
                if( universeLock.isLocked() && hasIslandHeaderBlob( &universeLock, pIsland->island ) )
                {
                    pIsland->header.load( &universeLock, pIsland->island );
                    const IslandClusterNode* pNode =
                        pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
                    if( !mustGenerateFromHeader( pIsland->header, pIsland->island, pNode ) )
                    {
                        expectation = makeIslandFileExpectation( pIsland->header.islandSize );
                    }
                }
            }
            // The id is set only once the universe container was free, so on a false return the
            // container state's Execute phase tries again.
            pIsland->islandContainerId = getIslandContainerId( settings, pIsland->island );
            // The result of the open is not checked here; the Execute phase finds it out by
            // locking the container.
            settings.pSaveDataHandler->openContainer( pIsland->islandContainerId, SaveContainerType_Island, false,
                                                      expectation );
            return true;
        }
    }  // namespace

    bool handleLoadIslandContainerState( IslandServer* pIsland, uint32_t phase )
    {
        const ServerSettings& settings = pIsland->settings;
        if( phase == ServerFsmPhase_Enter )
        {
            // Without a user or a save handler, the island fails at Enter and never tries to open
            // a container.
            if( settings.userId == 0u || settings.pSaveDataHandler == nullptr )
            {
                traceError( "[Server] No main user found to load container.\n" );
                pIsland->fsm.triggerCondition( IslandFsmCondition_Failed );
                return true;
            }
            openIslandContainer( pIsland );
            return true;
        }
        // Exit does nothing here, and so does Execute when there is no save handler.
        if( phase != ServerFsmPhase_Execute || settings.pSaveDataHandler == nullptr )
        {
            return true;
        }
        if( !pIsland->hasIslandContainer() )
        {
            openIslandContainer( pIsland );
            return true;
        }
        // The lock is taken only to learn the open's outcome and is released at once.
        SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( pIsland->islandContainerId, false );
        const ErrorId error = lock.getError();
        lock.unlock();
        // A timeout means the open is still running, so the next Execute asks again. Any other
        // error than Ok fails the island.
        if( error == ErrorId_TimeOut )
        {
            return true;
        }
        if( error != ErrorId_Ok )
        {
            // A folder in the place of the file is said as such: its error reads as a missing permission.
            SaveContainerFailureText reason;
            traceError( "[Server] Open Island container failed with error '%s'.\n",
                        describeSaveContainerFailure( &reason, pIsland->islandContainerId, error ) );
            // The error is kept on the island after the trace, so it can still be read once the
            // machine has moved on.
            pIsland->containerError = error;
            pIsland->fsm.triggerCondition( IslandFsmCondition_Failed );
            return true;
        }
        pIsland->fsm.triggerCondition( IslandFsmCondition_Done );
        return true;
    }

    namespace
    {
        // Wait asks again on the next Execute; the other three results each map to one fsm
        // condition.
        enum class HeaderRead
        {
            Wait,
            Failed,
            Generate,
            Loaded,
        };

        // Both locks are local: whichever way this returns, they are released.
        HeaderRead readIslandHeader( IslandServer* pIsland )
        {
            SaveDataHandler* pHandler = pIsland->settings.pSaveDataHandler;
            if( pHandler == nullptr || !pIsland->hasIslandContainer() )
            {
                return HeaderRead::Failed;
            }
            SaveDataContainerLock universeLock = pHandler->lockContainer( pIsland->settings.universeContainerId, false );
            // A busy universe container only delays the read; any other lock error, on either
            // container, fails it.
            if( universeLock.getError() == ErrorId_InUse )
            {
                return HeaderRead::Wait;
            }
            if( universeLock.getError() != ErrorId_Ok )
            {
                return HeaderRead::Failed;
            }
            SaveDataContainerLock islandLock = pHandler->lockContainer( pIsland->islandContainerId, false );
            if( islandLock.getError() != ErrorId_Ok )
            {
                return HeaderRead::Failed;
            }
            // The island is generated only when neither container holds a header for it.
            if( !hasIslandHeaderBlob( &universeLock, pIsland->island ) &&
                !hasIslandHeaderBlob( &islandLock, pIsland->island ) )
            {
                return HeaderRead::Generate;
            }
            // A header the loader refuses stays reset: its seed 0 makes the island new below.
            pIsland->header.load( &universeLock, pIsland->island );
            return HeaderRead::Loaded;
        }
    }  // namespace

    // Can be run again at any time; every member it covers is overwritten from the header, the
    // location and the island state.
    void fillCurrentIslandData( IslandServer* pIsland )
    {
        CurrentIslandData& data = pIsland->currentIsland;
        const IslandHeader& header = pIsland->header;
        LocationData* pLocation = pIsland->pLocation;
        const IslandClusterNode* pNode = pLocation != nullptr ? pLocation->getIsland() : nullptr;
        data.islandReference = pIsland->island;
        data.islandThemeCRC = header.themeCRC;
        // Without a location the template id is 0, not the unloaded id set by
        // resetCurrentIslandData.
        data.islandTemplateId = pLocation != nullptr ? uint16_t( pLocation->getIslandTemplateId() ) : 0u;
        data.islandSize = header.islandSize;
        data.travelVFXId = pNode != nullptr ? TravelEffects( pNode->islandLoadingEffectId ) : TravelEffects( 0 );
        data.travelSFXId = pNode != nullptr ? TravelSfx( pNode->islandLoadingSfxId ) : TravelSfx( 0 );
        const bool lockedBySettings =
            ( pIsland->settings.gameplaySettings & SessionGameplaySettingsMask_DisableIslandModification ) != 0u;
        // Modification is off if the session settings forbid it or the island's node does not let
        // players change the world.
        data.disableIslandModification = lockedBySettings || ( pNode != nullptr && !pNode->canPlayersModifyWorld );
        const IslandState* pState = pIsland->findIslandState();
        if( pState != nullptr )
        {
            const float level = std::floor( pState->islandLevel );
            // The level is floored and clamped to 0..255: 3.7 gives 3, 300.2 gives 255 and -1.5
            // gives 0. A NaN fails both comparisons and gives 0.
            data.level = level > 0.0f ? ( level < 255.0f ? uint8_t( level ) : 255u ) : 0u;
            data.isDiscovered = pState->hasBeenVisited;
            if( pState->activeEvent.eventId != InvalidWorldEventId )
            {
                data.hasActiveEvent = 1u;
                data.activeEvent = copyWorldEventStatusInfo( pState->activeEvent );
            }
            else
            {
                setNoActiveEvent( &data );
            }
        }
        else
        {
            // With no island state the island counts as level 0 and already discovered, with no
            // event.
            data.level = 0u;
            data.isDiscovered = true;
            setNoActiveEvent( &data );
        }
        // The fourth spawn float is not part of the description.
        data.playerSpawnPosition = Vector3{ header.playerSpawnPosition.x, header.playerSpawnPosition.y,
                                            header.playerSpawnPosition.z, 0.0f };
        data.playerSpawnOrientation = Quaternion{ header.playerSpawnOrientation.x, header.playerSpawnOrientation.y,
                                                  header.playerSpawnOrientation.z, header.playerSpawnOrientation.w };
    }

    // Enter stamps the header phase start and can jump to generation at once. Execute reads the
    // header. Exit ends the header phase, which starts the theme phase.
    bool handleLoadIslandHeaderState( IslandServer* pIsland, uint32_t phase )
    {
        if( phase == ServerFsmPhase_Enter )
        {
            pIsland->loadingTimes.stampStart( PhaseHeader, getTimeNs() );
            const IslandState* pState = pIsland->findIslandState();
            if( pState != nullptr && pState->forceRegenerate )
            {
                pIsland->fsm.triggerCondition( IslandFsmCondition_Generate );
            }
            return true;
        }
        if( phase == ServerFsmPhase_Exit )
        {
            pIsland->loadingTimes.stampLoadingPhase( PhaseHeader, getTimeNs() );
            return true;
        }
        switch( readIslandHeader( pIsland ) )
        {
        case HeaderRead::Wait:
            return true;
        case HeaderRead::Failed:
            pIsland->fsm.triggerCondition( IslandFsmCondition_Failed );
            return true;
        case HeaderRead::Generate:
            pIsland->fsm.triggerCondition( IslandFsmCondition_Generate );
            return true;
        case HeaderRead::Loaded:
            break;
        }
        const IslandHeader& header = pIsland->header;
        const IslandReference& island = pIsland->island;
        const IslandClusterNode* pNode = pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
        // Even a header that loaded can call for generation when checked against the island and
        // its node.
        if( mustGenerateFromHeader( header, island, pNode ) )
        {
            pIsland->fsm.triggerCondition( IslandFsmCondition_Generate );
            return true;
        }
        traceInfo( "[Server] Loaded island 0x%02x in cluster 0x%02x (used seed %zu on version %u) Size (%u - %u - %u).\n",
                   island.islandId, island.clusterId, header.seed, header.generationVersion, header.islandSize.width,
                   header.islandSize.height, header.islandSize.depth );
        // The current island data is filled only on the load path; the generate path leaves it as
        // it was.
        fillCurrentIslandData( pIsland );
        pIsland->fsm.triggerCondition( IslandFsmCondition_Done );
        return true;
    }

    // A timeout on either side means wait, even if the other side failed. Done needs both results
    // Ok and the theme actually loaded; so theme Ok and chambers Ok with no theme loaded is
    // Failed.
    IslandThemeLoadVerdict decideIslandThemeLoad( ErrorId themeResult, ErrorId chamberResult, bool themeLoaded )
    {
        if( themeResult == ErrorId_TimeOut || chamberResult == ErrorId_TimeOut )
        {
            return IslandThemeLoadVerdict::Wait;
        }
        if( themeResult == ErrorId_Ok && chamberResult == ErrorId_Ok && themeLoaded )
        {
            return IslandThemeLoadVerdict::Done;
        }
        // The blank after the line feed is part of the line as it has always been written.
        traceError( "Failed loading Island Theme and/or Template\n " );
        return IslandThemeLoadVerdict::Failed;
    }

    // Blocks until a pending request finishes, calling wait after each timeout. It then unloads a
    // loaded theme and always forgets the request. A load that ends in an error other than a
    // timeout ends the loop with nothing to unload.
    void unloadIslandTheme( IslandServer* pIsland, DungeonChamberWait wait, void* pWaitContext )
    {
        IslandThemeLoader& loader = pIsland->themeLoader;
        while( !loader.isLoaded() && loader.pLoadRequest != nullptr && loader.loadTheme() == ErrorId_TimeOut )
        {
            wait( pWaitContext );
        }
        if( loader.isLoaded() )
        {
            loader.unloadTheme();
        }
        loader.pLoadRequest = nullptr;
    }

    // Enter starts the loads, Execute polls them while still serving clients, and Exit keeps a
    // loaded theme and gives back one still loading.
    bool handleLoadIslandThemeState( IslandServer* pIsland, uint32_t phase )
    {
        IslandThemeLoader& loader = pIsland->themeLoader;
        if( phase == ServerFsmPhase_Enter )
        {
            // The tick counter restarts with each theme load, so the service clock built from it
            // counts from the start of this load.
            pIsland->tickCounter = 0u;
            // A theme left over from an earlier load is released before the loader is initialised
            // again.
            unloadIslandTheme( pIsland, pIsland->themeWait, pIsland->pThemeWaitContext );
            const ServerSettings& settings = pIsland->settings;
            const IslandState* pState = pIsland->findIslandState();
            // The active event's templates are requested alongside the theme, so they can load
            // during this phase.
            if( pState != nullptr && settings.pWorldEventSpawner != nullptr && pIsland->pTemplateRegistry != nullptr )
            {
                WorldEventSpawner::requestEventTemplates( settings.pWorldEventSpawner, pState->activeEvent.eventId,
                                                          pIsland->pTemplateRegistry );
            }
            LocationData* pLocation = pIsland->pLocation;
            const uint32_t themeCrc = pLocation != nullptr ? pLocation->getIslandThemeCrc() : 0u;
            const IslandTemplateId templateId =
                pLocation != nullptr ? pLocation->getIslandTemplateId() : IslandTemplateId_Count;
            loader.init( settings.pAllocator, settings.pResourceSystem, pIsland->pTemplateRegistry, &pIsland->random,
                         themeCrc, templateId );
            // A failed request triggers Failed, but the chamber loads below are still started.
            if( settings.pServerBundle == nullptr || loader.requestTheme( settings.pServerBundle ) != ErrorId_Ok )
            {
                traceError( "Failed start load Island Theme and Template\n " );
                pIsland->fsm.triggerCondition( IslandFsmCondition_Failed );
            }
            // The chambers need the location's node and an island state, since they are stamped by
            // the node and the active event.
            if( pLocation != nullptr && pLocation->getIsland() != nullptr && pState != nullptr )
            {
                loadDungeonChambers( pIsland, *pState );
            }
            return true;
        }
        if( phase == ServerFsmPhase_Execute )
        {
            // Clients already on the island keep being served while the theme loads.
            pIsland->pParts->replicateEntities( pIsland );
            const ErrorId themeResult = loader.loadTheme();
            const ErrorId chamberResult =
                pIsland->pChamberLoader != nullptr ? pIsland->pChamberLoader->finishLoads() : ErrorId_Ok;
            switch( decideIslandThemeLoad( themeResult, chamberResult, loader.isLoaded() ) )
            {
            case IslandThemeLoadVerdict::Wait:
                break;
            case IslandThemeLoadVerdict::Done:
                pIsland->fsm.triggerCondition( IslandFsmCondition_Done );
                break;
            case IslandThemeLoadVerdict::Failed:
                pIsland->fsm.triggerCondition( IslandFsmCondition_Failed );
                break;
            }
            return true;
        }
        // Exit: a load still running is waited for and given back; a loaded theme stays for play.
        if( !loader.isLoaded() && loader.pLoadRequest != nullptr )
        {
            unloadIslandTheme( pIsland, pIsland->themeWait, pIsland->pThemeWaitContext );
        }
        if( loader.isLoaded() )
        {
            if( pIsland->pDayTime != nullptr )
            {
                // The day cycle takes its ratio and sun angle from the theme only once the theme
                // is loaded.
                pIsland->pDayTime->setThemeTimes( loader.pTheme->dayNightRatio, loader.pTheme->sunAngle );
            }
            pIsland->refreshDiscoveryStates();
        }
        // Ending the theme phase (2) starts phase 3 unless it has already started.
        pIsland->loadingTimes.stampLoadingPhase( PhaseTheme, getTimeNs() );
        return true;
    }

    // Only Execute acts: it marks the island as in error and moves on with Done; Enter and Exit do
    // nothing.
    bool handleIslandErrorState( IslandServer* pIsland, uint32_t phase )
    {
        if( phase == ServerFsmPhase_Execute )
        {
            traceError( "[Server] Critical Error.\n" );
            pIsland->errorFlag = 1u;
            pIsland->fsm.triggerCondition( IslandFsmCondition_Done );
        }
        return true;
    }

    bool handleUnloadIslandContainerState( IslandServer* pIsland, uint32_t phase )
    {
        if( phase == ServerFsmPhase_Enter )
        {
            // The container is closed only if one is held and a save handler exists; the id is
            // reset to none in every case.
            if( pIsland->hasIslandContainer() && pIsland->settings.pSaveDataHandler != nullptr )
            {
                pIsland->settings.pSaveDataHandler->closeContainer( pIsland->islandContainerId );
            }
            pIsland->islandContainerId = getNoSaveContainerId();
        }
        else if( phase == ServerFsmPhase_Execute )
        {
            // The close is not awaited here; the first Execute finishes the state.
            pIsland->fsm.triggerCondition( IslandFsmCondition_Done );
        }
        return true;
    }
}  // namespace quor
