// Island switching: starting and stopping island instances, moving players between them, their travel requests and
// the player's entity written into the save game on the way.
#include "entity/sources/global/player_count.h"
#include "vx_server/sources/global/server.h"

#include "component_core/sources/global/day_time_state.h"
#include "player_control/sources/global/player_actions.h"

#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

namespace quor
{
    namespace
    {
        // Added to the island's tick count when a trip is scheduled: used for a trip to the
        // player's own island, for any trip when several islands may run, and for a lone logged-in
        // player. At tick 1000 the trip is due at tick 1030.
        constexpr uint32_t ShortTravelDelayTicks = 30u;
        // Used when one island runs at a time and more than one player is logged in, so everyone
        // moves together. At tick 1000 every player's trip is due at tick 1150.
        constexpr uint32_t GroupTravelDelayTicks = 150u;

        // Compares planet, cluster and island only, because an IslandNodeId carries no universe.
        bool isSameNode( IslandReference island, IslandNodeId node )
        {
            return island.planetId == node.planetId && island.clusterId == node.clusterId &&
                   island.islandId == node.islandId;
        }

        // A node of all 0xff, such as the noNode in startInstance, gives a reference that
        // isIslandReferenceIncomplete reports as incomplete.
        IslandReference makeReference( uint8_t universeId, IslandNodeId node )
        {
            return IslandReference{ universeId, node.planetId, node.clusterId, node.islandId };
        }

        // Null when there is no record or its planet has no layout; otherwise whatever findIsland
        // returns for the reference's cluster and island.
        const IslandClusterNode* findLayoutNode( PlanetRecord* pRecord, IslandReference island )
        {
            const IslandPlanetInfo* pLayout = pRecord != nullptr ? pRecord->getPlanet()->getLayout() : nullptr;
            return pLayout != nullptr ? IslandPlanetInfo::findIsland( island.clusterId, island.islandId, pLayout )
                                      : nullptr;
        }

        // Unlocked in its planet and placed in the planet's layout.
        bool isIslandAvailable( PlanetRecord* pRecord, IslandReference island )
        {
            const IslandState* pState =
                pRecord != nullptr ? pRecord->findIslandState( island.clusterId, island.islandId ) : nullptr;
            return pState != nullptr && pState->isUnlocked && findLayoutNode( pRecord, island ) != nullptr;
        }
    }  // namespace

    // Returns true when the island already has an in-use slot or is created now. It returns false
    // while stopping, when no slot can be used, or when the lock or creation fails. An island that
    // is locked or not in the layout instead sends its waiting players to a fallback and starts
    // that. The recursion stays shallow because a fallback equal to the request becomes
    // InvalidIslandReference.
    bool Server::startInstance( IslandReference island )
    {
        if( stopping != 0u )
        {
            return false;
        }
        PlanetRecord* pRecord = findPlanetRecord( island );
        if( isIslandAvailable( pRecord, island ) )
        {
            // switchPlayerIsland sets currentIsland to the target. From then on
            // handlePlayerIslandSwitch treats these players as on this island and adds them once
            // it is ready.
            for( ClientSlot& slot : clients )
            {
                if( slot.handle != 0u && slot.targetIsland == island )
                {
                    switchPlayerIsland( &slot );
                }
            }
            InstanceSlot* pFree = nullptr;
            // Ends with true as soon as the island already runs, and remembers the first free
            // slot. When multiInstance is 0, an in-use slot of another island that comes after a
            // free slot has been found ends the search with false.
            for( InstanceSlot& instance : instances )
            {
                if( instance.inUse != 0u )
                {
                    if( instance.island == island )
                    {
                        return true;
                    }
                    if( pFree != nullptr && settings.multiInstance == 0u )
                    {
                        return false;
                    }
                }
                else if( pFree == nullptr )
                {
                    pFree = &instance;
                }
            }
            // The save data handler is needed because the universe and the planet record are saved
            // around creation.
            if( pFree == nullptr || settings.pSaveDataHandler == nullptr )
            {
                return false;
            }
            // The lock stays held through create and the planet record save below, and is released
            // when it leaves scope.
            SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( settings.universeContainerId, false );
            if( !lock.isLocked() )
            {
                traceError( "[Server::startInstance] could not lock universe container. Error: %s\n",
                            getErrorText( lock.getError() ) );
                return false;
            }
            // Copies the live day time into the universe data so that the save on the next line
            // holds it.
            if( pDayTimeState != nullptr )
            {
                universe.data.dayTime = pDayTimeState->getDayTime();
            }
            universe.save( &lock, &settings.gameplaySettings, true, true );
            // highestPlayerLevel comes from the last handlePlayerIslandSwitch pass. It is set
            // before create so that the new island is made at that level.
            if( ( settings.gameplaySettings & SessionGameplaySettingsMask_AlwaysScaleIslandLevelToPlayer ) != 0u )
            {
                pRecord->getPlanet()->setIslandLevel( island.clusterId, island.islandId, float( highestPlayerLevel ) );
            }
            IslandCreateInputs inputs;
            inputs.pTemplates = &templates;
            // Uses the customization lookups from the settings when customization is given,
            // otherwise the server's own.
            inputs.pCustomizations =
                settings.pCustomization != nullptr ? settings.pCustomization->getLookups() : &customizationLookups;
            inputs.pPlanets = planetRecords;
            inputs.planetCount = planetRecordCount;
            inputs.pMetrics = &gameMetrics;
            inputs.dayTime = pDayTimeState != nullptr ? pDayTimeState->getDayTime() : universe.data.dayTime;
            // create takes the instance number from takeInstanceNumber, which counts 0..254 and
            // then starts at 0 again.
            const IslandCreateResult result = instances.create( pFree, settings, island, serverKind, inputs );
            // An allocation failure is traced apart from every other result that is not Created.
            if( result == IslandCreateResult::AllocationFailed )
            {
                traceError( "[Server::startInstance] Could not allocate server instance\n" );
                return false;
            }
            if( result != IslandCreateResult::Created )
            {
                traceError( "[Server::startInstance] Could not create server instance\n" );
                return false;
            }
            // The island is marked visited, and the planet record is saved under the same lock,
            // only after a successful create.
            pRecord->getPlanet()->markIslandVisited( island.clusterId, island.islandId );
            pRecord->save( &lock, &settings.gameplaySettings );
            return true;
        }

        // Not available: the homeland, then the planet's default island; a fallback equal to the request ends it.
        IslandReference fallback = InvalidIslandReference;
        // True only when the fallback is the homeland and differs from the request. This lets an
        // incomplete homeland still be tried below.
        bool homelandFallback = false;
        const IslandPlanetInfo* pLayout = pRecord != nullptr ? pRecord->getPlanet()->getLayout() : nullptr;
        // All 0xff, so a reference made from it is incomplete and names no island.
        const IslandNodeId noNode{ 0xffu, 0xffu, 0xffu };
        // The planet's default selection island, or noNode when the planet has no layout.
        const IslandNodeId defaultNode =
            pLayout != nullptr
                ? IslandNodeId{ pLayout->planetId, pLayout->defaultSelectionClusterId, pLayout->defaultSelectionIslandId }
                : noNode;
        // Creative mode keeps no homeland; the fallback is the default island when the planet and
        // its layout exist.
        if( universe.data.gameplayMode == GameplayMode_Creative )
        {
            universe.data.homeland = noNode;
            if( pRecord != nullptr && pLayout != nullptr )
            {
                fallback = makeReference( universe.universeId, defaultNode );
            }
        }
        else
        {
            // When the request is the homeland, the homeland is reset before it is used as the
            // fallback. For example, a locked homeland (1,2,3) on a planet whose default is
            // (1,0,0) becomes (1,0,0), and the fallback is that island in this universe.
            if( island == makeReference( universe.universeId, universe.data.homeland ) )
            {
                universe.data.homeland = pRecord != nullptr ? defaultNode : noNode;
                traceWarning( "[server] Prior homeland is not available (anymore), so reset it.\n" );
            }
            fallback = makeReference( universe.universeId, universe.data.homeland );
            homelandFallback = !( fallback == island );
        }
        // A fallback with a level not given names no island: its players log out rather than wait for good with a
        // target that no pass would ever start. An incomplete homeland is still tried: its own round below finds it
        // gone, resets it to the default island and falls back to that.
        if( fallback == island || ( isIslandReferenceIncomplete( fallback ) && !homelandFallback ) )
        {
            // Players redirected to InvalidIslandReference are logged out by
            // preparePlayerIslandSwitch.
            fallback = InvalidIslandReference;
        }
        traceWarning( "[server] Falling back to planet 0x%02x cluster 0x%02x island 0x%02x.\n", fallback.planetId,
                      fallback.clusterId, fallback.islandId );
        // Only players still waiting for this island are redirected; a player whose current island
        // is already this one keeps it.
        for( ClientSlot& slot : clients )
        {
            if( slot.handle != 0u && slot.targetIsland == island && !( slot.currentIsland == island ) )
            {
                preparePlayerIslandSwitch( &slot, fallback );
            }
        }
        // A fallback of none ends the start with false; otherwise the result is that of starting
        // the fallback.
        return isIslandReferenceNone( fallback ) ? false : startInstance( fallback );
    }

    // Ignores null and free slots. After destroy, saveRequested asks for a save on a later pass.
    void Server::stopInstance( InstanceSlot* pInstance )
    {
        if( pInstance == nullptr || pInstance->inUse == 0u )
        {
            return;
        }
        instances.destroy( pInstance, settings );
        saveRequested = 1u;
    }

    // Sets the player's target island. A target of none turns LoggedIn into LoggingOut and takes
    // the player off the island at once. Other targets are switched to by a later
    // handlePlayerIslandSwitch pass.
    void Server::preparePlayerIslandSwitch( ClientSlot* pSlot, IslandReference target )
    {
        if( pSlot == nullptr || pSlot->handle == 0u )
        {
            return;
        }
        traceInfo( "[server] Preparing player %u switch to planet 0x%02x cluster 0x%02x island 0x%02x.\n",
                   getPlayerSlotIndex( pSlot->handle ), target.planetId, target.clusterId, target.islandId );
        pSlot->targetIsland = target;
        if( isIslandReferenceNone( target ) )
        {
            pSlot->flags = ( pSlot->flags & ~uint32_t( ClientSlotFlags_LoggedIn ) ) | ClientSlotFlags_LoggingOut;
            switchPlayerIsland( pSlot );
        }
        else if( settings.multiInstance == 0u )
        {
            // All players travel together; one who is logging out stays off the islands.
            for( ClientSlot& other : clients )
            {
                // The recursion ends because each call sets that player's target first, so later
                // loops skip players who already have it.
                if( &other != pSlot && other.handle != 0u && !other.has( ClientSlotFlags_LoggingOut ) &&
                    !( other.targetIsland == target ) )
                {
                    preparePlayerIslandSwitch( &other, target );
                }
            }
        }
        // For a player with no target this compares two none references and can also hold.
        if( pSlot->currentIsland == pSlot->targetIsland )
        {
            // Travel to the island the player is on: the island sends the player back to its landing pad.
            if( InstanceSlot* pInstance = instances.findReadyInstance( pSlot->currentIsland ) )
            {
                GameplayEventData event{};
                event.type = GameplayEventType_PlayerTravelledToItsIsland;
                // source and target are both the player's slot index.
                event.zOrder = 0xffffffffu;
                event.sourceEntityId = uint16_t( getPlayerSlotIndex( pSlot->handle ) );
                event.targetEntityId = uint16_t( getPlayerSlotIndex( pSlot->handle ) );
                event.voxelType = 0u;
                pInstance->pIsland->sendGameplayEvent( event );
            }
        }
    }

    // Does nothing when the player is already on the target. Otherwise the player's entity goes
    // into characterSaveGame before the player leaves the old island, so the save game holds the
    // latest state.
    void Server::switchPlayerIsland( ClientSlot* pSlot )
    {
        if( pSlot == nullptr || pSlot->handle == 0u || pSlot->currentIsland == pSlot->targetIsland )
        {
            return;
        }
        const uint32_t clientIndex = getPlayerSlotIndex( pSlot->handle );
        if( pSlot->has( ClientSlotFlags_OnIsland ) )
        {
            InstanceSlot* pInstance = instances.findInstanceByIsland( pSlot->currentIsland );
            if( pInstance != nullptr && pInstance->inUse != 0u && pInstance->pIsland != nullptr )
            {
                pInstance->pIsland->storePlayerEntity( clientIndex, &pSlot->characterSaveGame );
                pInstance->pIsland->removePlayer( clientIndex );
            }
        }
        // Off the old island: the new one must add the player again once it is ready.
        pSlot->flags &= ~uint32_t( ClientSlotFlags_SessionInfoSent | ClientSlotFlags_SessionInfoAcked |
                                   ClientSlotFlags_OnIsland );
        // Kept for the trace only, since currentIsland is overwritten below.
        const IslandReference from = pSlot->currentIsland;
        const IslandReference to = pSlot->targetIsland;
        traceInfo( "[server] Switching player %u from planet 0x%02x cluster 0x%02x island 0x%02x to planet 0x%02x "
                   "cluster 0x%02x island 0x%02x.\n",
                   clientIndex, from.planetId, from.clusterId, from.islandId, to.planetId, to.clusterId, to.islandId );
        pSlot->currentIsland = to;
        // The sync acknowledgement starts again from zero for the new island.
        pSlot->clientSyncDataAck = 0u;
        pSlot->reserved = 0u;
        // lastAbroadIsland is what the magic mirror takes a player back to from the homeland.
        // Trips to the homeland leave it unchanged.
        if( !isSameNode( to, universe.data.homeland ) )
        {
            pSlot->lastAbroadIsland = to;
        }
        SessionPlayerInfo info{};
        // Only the local host's switch sets firstIsland, the world events' character level and the
        // universe's last visited island.
        if( settings.pSession != nullptr && Session::getPlayerInfo( &info, settings.pSession, pSlot->handle ) == ErrorId_Ok &&
            info.machineType == SessionMachineType_LocalHost )
        {
            firstIsland = to;
            if( settings.pWorldEvents != nullptr )
            {
                settings.pWorldEvents->setHostCharacterLevel( pSlot->playerLevel );
            }
            if( !isIslandReferenceIncomplete( to ) )
            {
                universe.data.lastVisitedIsland = IslandNodeId{ to.planetId, to.clusterId, to.islandId };
            }
        }
    }

    // Runs once per pass over every logged-in player. It starts target islands, adds players to
    // ready islands and fires due travel schedules. It logs a player out when the current island
    // stopped with an error, and starts the current island when it is missing. The highest player
    // level is recorded at the end and used by startInstance to scale islands.
    void Server::handlePlayerIslandSwitch()
    {
        uint8_t highest = 0u;
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            ClientSlot& slot = clients[ index ];
            if( slot.handle == 0u || !slot.has( ClientSlotFlags_LoggedIn ) )
            {
                continue;
            }
            highest = slot.playerLevel > highest ? slot.playerLevel : highest;
            // An incomplete target is never started; preparePlayerIslandSwitch handles logouts and
            // travel to the same island without this.
            if( !( slot.targetIsland == slot.currentIsland ) && !isIslandReferenceIncomplete( slot.targetIsland ) )
            {
                startInstance( slot.targetIsland );
            }
            if( isIslandReferenceIncomplete( slot.currentIsland ) )
            {
                continue;
            }
            if( InstanceSlot* pInstance = instances.findReadyInstance( slot.currentIsland ) )
            {
                ServerIslandInstance* pIsland = pInstance->pIsland;
                // A null event system means the slot's travel requests are not bound yet, so the
                // handler is added once, on the first ready pass.
                if( pInstance->travelRequests.pEventSystem == nullptr )
                {
                    pIsland->addEventHandler( &pInstance->travelRequests );
                }
                // The player joins only after session info was sent and acknowledged.
                // switchPlayerIsland clears both flags, so each new island waits for a new round.
                if( slot.has( ClientSlotFlags_SessionInfoSent ) && slot.has( ClientSlotFlags_SessionInfoAcked ) &&
                    !slot.has( ClientSlotFlags_OnIsland ) )
                {
                    pIsland->addClient( index, slot );
                    slot.flags |= ClientSlotFlags_OnIsland;
                }
                IslandTravelSchedule* pSchedule = pIsland->getTravelSchedule( index );
                const uint32_t tick = pIsland->getTickCount();
                // A due trip waits while the player is flagged NotReadyToLeave. With dueTick 1030
                // the trip fires at tick 1030 or later. The schedule is cleared before the switch
                // so the trip fires only once.
                if( !slot.has( ClientSlotFlags_NotReadyToLeave ) && pSchedule != nullptr && pSchedule->pending != 0u &&
                    pSchedule->dueTick <= tick )
                {
                    const IslandReference target = pSchedule->target;
                    traceInfo( "[server] Handling player %u switch to planet 0x%02x cluster 0x%02x island 0x%02x.\n",
                               index, target.planetId, target.clusterId, target.islandId );
                    *pSchedule = IslandTravelSchedule{ 0u, InvalidIslandReference, tick, IslandTravelNone,
                                                       IslandTravelNone };
                    preparePlayerIslandSwitch( &slot, target );
                }
                continue;
            }
            // Not ready: a stopped instance outside server shutdown drops the player's session
            // flags. Only a stopped island with its error flag set logs the player out; otherwise
            // the player waits.
            InstanceSlot* pInstance = instances.findInstanceByIsland( slot.currentIsland );
            if( pInstance != nullptr && pInstance->inUse != 0u && pInstance->pIsland != nullptr &&
                pInstance->pIsland->getState() == IslandStateStopped && stopping == 0u )
            {
                slot.flags &= ~uint32_t( ClientSlotFlags_SessionInfoSent | ClientSlotFlags_SessionInfoAcked |
                                         ClientSlotFlags_OnIsland );
                if( pInstance->pIsland->hasErrorFlag() )
                {
                    preparePlayerIslandSwitch( &slot, InvalidIslandReference );
                }
                continue;
            }
            // Also reached while the island is still starting; startInstance then returns true at
            // once because the slot is in use.
            startInstance( slot.currentIsland );
        }
        highestPlayerLevel = highest;
        if( settings.pWorldEvents != nullptr )
        {
            settings.pWorldEvents->setHostCharacterLevel( highest );
        }
    }

    // Turns the travel events buffered for this island into per-player travel schedules, then
    // empties the buffer. Each request's target depends on the device used, on how many islands
    // may run and on the homeland.
    void Server::handleTravelRequests( InstanceSlot* pInstance )
    {
        if( pInstance == nullptr || pInstance->pIsland == nullptr )
        {
            return;
        }
        ServerIslandInstance* pIsland = pInstance->pIsland;
        const IslandNodeId homeland = universe.data.homeland;
        // A player with a trip still pending keeps that trip, so the first request wins until it
        // fires. A target with no planet record schedules nothing. The loading effect and sound
        // come from the layout node, or are 0 without one.
        const auto schedule = [ & ]( uint32_t client, IslandReference target, uint32_t delay )
        {
            IslandTravelSchedule* pSchedule = pIsland->getTravelSchedule( client );
            if( pSchedule == nullptr || pSchedule->pending != 0u )
            {
                return;
            }
            traceInfo( "[server] Triggering player %u switch to planet 0x%02x cluster 0x%02x island 0x%02x.\n", client,
                       target.planetId, target.clusterId, target.islandId );
            PlanetRecord* pRecord = findPlanetRecord( target );
            if( pRecord == nullptr )
            {
                return;
            }
            const IslandClusterNode* pNode = findLayoutNode( pRecord, target );
            pSchedule->pending = 1u;
            pSchedule->target = target;
            pSchedule->dueTick = pIsland->getTickCount() + delay;
            pSchedule->travelEffect = pNode != nullptr ? uint32_t( pNode->islandLoadingEffectId ) : 0u;
            pSchedule->travelSound = pNode != nullptr ? uint32_t( pNode->islandLoadingSfxId ) : 0u;
        };

        // Reading stops at capacity so that only entries inside pEntries are read.
        const uint64_t count = pInstance->travelRequests.count < pInstance->travelRequests.capacity
                                   ? pInstance->travelRequests.count
                                   : pInstance->travelRequests.capacity;
        for( uint64_t entry = 0u; entry < count; ++entry )
        {
            const TravelEventData& request = pInstance->travelRequests.pEntries[ entry ];
            const uint32_t client = request.triggeredPlayerId;
            if( client >= MaxPlayerCount || clients[ client ].handle == 0u )
            {
                continue;  // not a player's request
            }
            const ClientSlot& slot = clients[ client ];
            // Starts as the player's own island in the server's universe, which means a trip back
            // to the landing pad.
            IslandReference target = slot.currentIsland;
            target.universeId = universe.universeId;
            // With one island at a time, a trip elsewhere takes every player along: the mirror is its user's alone,
            // so there it only takes its user back to the landing pad while others play here.
            const bool mirrorTakesOthers = settings.multiInstance == 0u && clients.countLoggedIn() > 1u;
            if( request.device == MeansOfTransportation_MagicMirror && mirrorTakesOthers )
            {
                traceInfo( "[server] Magic mirror takes player %u back to landing pad.\n", client );
                target = slot.currentIsland;
            }
            else if( request.device == MeansOfTransportation_MagicMirror )
            {
                if( isSameNode( slot.currentIsland, homeland ) )
                {
                    // A player who was never abroad has no abroad island to go back to: the landing pad of home.
                    if( isSameNode( slot.lastAbroadIsland, homeland ) ||
                        isIslandReferenceIncomplete( slot.lastAbroadIsland ) )
                    {
                        traceInfo( "[server] Magic mirror takes player %u back to landing pad.\n", client );
                        target = slot.currentIsland;
                    }
                    else
                    {
                        target = slot.lastAbroadIsland;
                        traceInfo( "[server] Magic mirror takes player %u back to last abroad island 0x%02x in cluster "
                                   "0x%02x on planet 0x%02x.\n",
                                   client, target.islandId, target.clusterId, target.planetId );
                    }
                }
                else
                {
                    target = makeReference( universe.universeId, homeland );
                    if( isIslandReferenceIncomplete( target ) )
                    {
                        traceInfo( "[server] Magic mirror takes player %u back to landing pad.\n", client );
                        target = slot.currentIsland;
                    }
                    else
                    {
                        traceInfo( "[server] Magic mirror takes player %u back to home island 0x%02x in cluster 0x%02x "
                                   "on planet 0x%02x.\n",
                                   client, target.islandId, target.clusterId, target.planetId );
                    }
                }
            }
            else if( !( request.device == MeansOfTransportation_Portal &&
                        ( settings.gameplaySettings & SessionGameplaySettingsMask_DisablePortalUsage ) != 0u ) )
            {
                target.planetId = request.planetId;
                target.clusterId = request.clusterId;
                target.islandId = request.islandId;
            }

            // A trip to the own island, or any trip when several islands may run, moves only the
            // requester.
            if( target == slot.currentIsland || settings.multiInstance != 0u )
            {
                schedule( client, target, ShortTravelDelayTicks );
                continue;
            }
            // Every player with a handle is scheduled, not only logged-in ones, and any player
            // with a trip already pending keeps it. With three players logged in the delay is 150
            // ticks.
            const uint32_t delay = clients.countLoggedIn() <= 1u ? ShortTravelDelayTicks : GroupTravelDelayTicks;
            for( uint32_t other = 0u; other < MaxPlayerCount; ++other )
            {
                if( clients[ other ].handle != 0u )
                {
                    schedule( other, target, delay );
                }
            }
        }
        // Every request is consumed in this pass; none are kept for the next one.
        pInstance->travelRequests.count = 0u;
    }

    // Copies the player's entity into characterSaveGame while the player stays on the island. Does
    // nothing when the player's island has no in-use instance.
    void Server::storePlayerEntityOnIsland( ClientSlot* pSlot )
    {
        if( pSlot == nullptr || pSlot->handle == 0u )
        {
            return;
        }
        InstanceSlot* pInstance = instances.findInstanceByIsland( pSlot->currentIsland );
        if( pInstance != nullptr && pInstance->inUse != 0u && pInstance->pIsland != nullptr )
        {
            pInstance->pIsland->storePlayerEntity( getPlayerSlotIndex( pSlot->handle ), &pSlot->characterSaveGame );
        }
    }
}  // namespace quor
