// One pass of the server loop, phase by phase.
#include "entity/sources/global/player_count.h"
#include "vx_server/sources/global/server.h"

#include "gameplay_components/sources/global/component_catalogue.h"
#include "component_core/sources/global/day_time_state.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "vx_server/sources/global/server_pass_handlers.h"

#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/component_type_registry.h"
#include "entity/sources/global/creation_parameter.h"
#include "entity/sources/global/entity_template_registry.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "savedata/sources/global/savedata_handler.h"

namespace quor
{
    namespace
    {
        // What the phases of one pass hand on to the later ones.
        struct ServerPass
        {
            uint64_t now;
            uint64_t startTime;  // of the pass, for the performance metric
            uint64_t elapsedNs;  // since the last pass, at most ServerMaximumUpdateStepNs
            // Counts occupied slots that are still in the session and carry the LoggedIn flag.
            uint32_t loggedInCount;
            uint32_t waitingCount;  // slots logging out whose timer runs
            bool anyInstanceUpdated;
            // Sum of the ticks of all islands updated this pass, reported as a metric.
            uint64_t totalTicks;
            // The smallest delay any island reports, or 1 s when none reports less.
            uint64_t nextTickDelayNs;
            // The planets an island ticked on, each once.
            uint8_t touchedPlanets[ ServerPlanetRecordCount ];
            // Number of valid entries in touchedPlanets; it never exceeds ServerPlanetRecordCount.
            uint32_t touchedCount;
        };

        // The first pass (lastUpdateTime 0) and a clock that went backwards both give an elapsed
        // time of 0. A long gap is cut to ServerMaximumUpdateStepNs, so islands and timers never
        // advance by more than that in one pass.
        ServerPass beginPass( Server* pServer, uint64_t now )
        {
            ServerPass pass{};
            pass.now = now;
            pass.startTime = getTimeNs();
            if( pServer->lastUpdateTime == 0u )
            {
                pServer->lastUpdateTime = now;
            }
            const uint64_t elapsed = now > pServer->lastUpdateTime ? now - pServer->lastUpdateTime : 0u;
            pass.elapsedNs = elapsed < ServerMaximumUpdateStepNs ? elapsed : ServerMaximumUpdateStepNs;
            pass.nextTickDelayNs = 1000000000u;
            // Stored at the start of the pass, so every later stage that reads lastUpdateTime sees
            // this pass's time.
            pServer->lastUpdateTime = now;
            pServer->serverKind = ServerKind;
            return pass;
        }

        void updateQuestsAndGifts( Server* pServer )
        {
            if( pServer->pQuestHandler != nullptr )
            {
                pServer->pQuestHandler->update();
            }
            pServer->updateGifting();
        }

        // The timers run in time, not in passes: the server passes far more often than its islands tick, and a
        // logout window counted in passes closed before any client could confirm (a 1 s stop window lasted a
        // quarter of a second). A pass's elapsed time is capped, so a stalled server does not time everyone out.
        void runLogoutTimers( Server* pServer, ServerPass* pPass )
        {
            // A slot whose handle the session no longer knows is reported as left and counted in
            // neither total.
            for( ClientSlot& slot : pServer->clients )
            {
                if( slot.handle == 0u )
                {
                    continue;
                }
                SessionPlayerInfo info{};
                if( pServer->settings.pSession != nullptr &&
                    Session::getPlayerInfo( &info, pServer->settings.pSession, slot.handle ) != ErrorId_Ok )
                {
                    pServer->reportPlayerLeft( &slot );
                    continue;
                }
                pPass->loggedInCount += slot.has( ClientSlotFlags_LoggedIn ) ? 1u : 0u;
                if( slot.has( ClientSlotFlags_LoggingOut ) )
                {
                    // The elapsed nanoseconds become seconds: a pass of 250,000,000 ns takes 0.25
                    // s off the timer, so a 1 s window ends on the fourth such pass.
                    slot.logoutTimer -= float( double( pPass->elapsedNs ) * 1e-9 );
                    // A timer at exactly 0 has expired. Only slots still waiting add to
                    // waitingCount, which checkFinished reads.
                    if( slot.logoutTimer <= 0.0f )
                    {
                        traceWarning( "[Server::update] Logout Timeout CLient %i\n", slot.handle );
                        pServer->reportPlayerLeft( &slot );
                    }
                    else
                    {
                        ++pPass->waitingCount;
                    }
                }
            }
        }

        void loadResources( Server* pServer, const ServerPass& pass )
        {
            if( pServer->templatesCreated )
            {
                // A template whose init steps do not fit the islands' components is refused as it loads, by name.
                // The types are made for this call only: they hold no type indices between updates.
                ComponentTypeRegistry types{};
                // The check types are built only when templates are queued to load; if building
                // them fails, loading goes on without the check.
                const bool checking =
                    pServer->templates.loadQueue.count != 0u &&
                    createIslandComponentTypes( &types, pServer->settings.pAllocator, getServerComponentCallbacks() );
                const EntityCreationParameterConfig* pConfig = pServer->settings.pCreationParameterConfig != nullptr
                                                                   ? pServer->settings.pCreationParameterConfig
                                                                   : getDefaultCreationParameterConfig();
                pServer->templateSource.setCreationStepCheck( checking ? &types : nullptr, pConfig );
                pServer->templates.loadTemplateResources( pass.elapsedNs );
                // Cleared before types is destroyed, so templateSource keeps no pointer to this
                // stack-local registry.
                pServer->templateSource.setCreationStepCheck( nullptr, nullptr );
                if( checking )
                {
                    types.destroy();
                }
            }
            if( pServer->settings.pCustomization != nullptr )
            {
                pServer->settings.pCustomization->update( pass.elapsedNs );
            }
        }

        // A linear search keeps each planet id once; ids beyond ServerPlanetRecordCount distinct
        // planets are dropped.
        void touchPlanet( ServerPass* pPass, uint8_t planetId )
        {
            for( uint32_t touched = 0u; touched < pPass->touchedCount; ++touched )
            {
                if( pPass->touchedPlanets[ touched ] == planetId )
                {
                    return;
                }
            }
            if( pPass->touchedCount < ServerPlanetRecordCount )
            {
                pPass->touchedPlanets[ pPass->touchedCount++ ] = planetId;
            }
        }

        // Stopped islands are removed; the others run, and the ones that ticked have their travel requests worked
        // off.
        void updateInstances( Server* pServer, ServerPass* pPass )
        {
            // Updated before the loop so that keepsWithoutPlayers answers from this pass's state.
            pServer->firstIslandStartup.update( pServer );
            for( uint32_t index = 0u; index < ServerInstanceCount; ++index )
            {
                InstanceSlot& instance = pServer->instances[ index ];
                if( instance.inUse == 0u || instance.pIsland == nullptr )
                {
                    continue;
                }
                // A stopped island is handed to stopInstance and does not count as updated, so a
                // server whose islands have all stopped can finish.
                if( instance.pIsland->getState() == IslandStateStopped )
                {
                    pServer->pPassHandlers->stopInstance( pServer, index );
                    continue;
                }
                pPass->anyInstanceUpdated = true;
                // While firstIslandStartup keeps this island without players, the island updates
                // with no client slots.
                ClientSlot* pClients =
                    pServer->firstIslandStartup.keepsWithoutPlayers( *pServer, index ) ? nullptr : pServer->clients.slots;
                const IslandUpdateReport report = instance.pIsland->update(
                    pPass->elapsedNs, pClients, pServer->pGifting != nullptr ? pServer->pGifting->getGiftInfo() : nullptr );
                pPass->totalTicks += report.ticks;
                pPass->nextTickDelayNs =
                    report.nextTickDelayNs < pPass->nextTickDelayNs ? report.nextTickDelayNs : pPass->nextTickDelayNs;
                // Travel requests are worked off only after a tick, and the count is cleared
                // afterwards so none is handled twice. Requests queued on a pass without a tick
                // wait for the next tick.
                if( report.ticks > 0u )
                {
                    touchPlanet( pPass, instance.island.planetId );
                    pServer->pPassHandlers->handleTravelRequests( pServer, index );
                    instance.travelRequests.count = 0u;
                }
            }
            // The universe's day advances once per pass, however many islands ran.
            if( pPass->anyInstanceUpdated && pServer->pDayTimeState != nullptr )
            {
                pServer->pDayTimeState->advance( double( pPass->elapsedNs ) / 1e9 );
            }
        }

        // Once per second, for the planets an island ticked on.
        void runWorldEvents( Server* pServer, const ServerPass& pass )
        {
            const uint64_t now = pass.now;
            // Skips while the interval has not passed. If the clock went backwards, now is below
            // lastWorldEventTime and the check fails, so events run and the time is reset. With a
            // 1 s interval and the last run at 5.0 s, a pass at 5.8 s skips and one at 6.2 s runs.
            if( now - pServer->lastWorldEventTime <= ServerWorldEventIntervalNs && now >= pServer->lastWorldEventTime )
            {
                return;
            }
            // Every island in use is passed to each planet's update, not just the islands on that
            // planet.
            IslandReference islands[ ServerInstanceCount ];
            uint32_t islandCount = 0u;
            for( const InstanceSlot& instance : pServer->instances )
            {
                if( instance.inUse != 0u )
                {
                    islands[ islandCount++ ] = instance.island;
                }
            }
            WorldEventUpdater* pWorldEvents = pServer->settings.pWorldEvents;
            for( uint32_t touched = 0u; touched < pass.touchedCount && pWorldEvents != nullptr; ++touched )
            {
                for( uint64_t record = 0u; record < pServer->planetRecordCount; ++record )
                {
                    Planet* pPlanet = pServer->planetRecords[ record ].getPlanet();
                    // Every planet record with the touched id is updated, except planets that use
                    // custom islands.
                    if( pPlanet->planetId == pass.touchedPlanets[ touched ] && !pPlanet->usesCustomIslands() )
                    {
                        pWorldEvents->updatePlanet( &pServer->universe, pPlanet, islands, islandCount );
                    }
                }
            }
            // Set even when no planet was touched or there is no updater, so the interval always
            // counts from the last check.
            pServer->lastWorldEventTime = now;
        }

        // Only when an island ticked: whether a planet or a quest context changed.
        void decideSave( Server* pServer, const ServerPass& pass )
        {
            const ServerSettings& settings = pServer->settings;
            // Nothing is decided on a pass where no island ticked or where there is no save data
            // handler.
            if( pass.touchedCount == 0u || settings.pSaveDataHandler == nullptr )
            {
                return;
            }
            SaveDataContainerLock lock = settings.pSaveDataHandler->lockContainer( settings.universeContainerId, false );
            // Without the container lock no decision is made this pass; the checks run again on a
            // later pass in which an island ticks.
            if( !lock.isLocked() )
            {
                return;
            }
            for( uint64_t record = 0u; record < pServer->planetRecordCount; ++record )
            {
                // One planet needing a save is enough, so the loop stops there; the quest check
                // still runs. Neither path clears saveRequested.
                if( pServer->planetRecords[ record ].getPlanet()->needsSave( &settings.gameplaySettings ) )
                {
                    pServer->saveRequested = 1u;
                    break;
                }
            }
            if( pServer->pQuestHandler != nullptr && pServer->haveQuestContextsChanged() )
            {
                pServer->saveRequested = 1u;
            }
        }

        void save( Server* pServer )
        {
            // Needs both the save data handler and the quest handler, and runs on every pass that
            // has them.
            if( pServer->settings.pSaveDataHandler != nullptr && pServer->pQuestHandler != nullptr )
            {
                pServer->saveQuestContexts();
            }
        }

        // A stopping server is finished once nothing runs and nobody is logged in or logging out.
        void checkFinished( Server* pServer, const ServerPass& pass )
        {
            // Reads the counts that runLogoutTimers and updateInstances gathered, which is why it
            // runs after both.
            if( pServer->stopping != 0u && !pass.anyInstanceUpdated && pass.loggedInCount == 0u &&
                pass.waitingCount == 0u )
            {
                pServer->finished = 1u;
            }
        }

        void endPass( Server* pServer, const ServerPass& pass, uint64_t* pNextWakeTime )
        {
            // The next wake comes at most 1 s after now, and earlier when an island asked for a
            // shorter tick delay.
            if( pNextWakeTime != nullptr )
            {
                *pNextWakeTime = pass.now + pass.nextTickDelayNs;
            }
            const uint64_t passEnd = getTimeNs();
            // The counts are narrowed to 8 bits for the metric. The duration is this pass's own
            // run time, or 0 if the clock did not advance.
            Metrics::reportServerPerformance( &pServer->playerMetrics, uint8_t( pServer->instances.countInUse() ),
                                              uint8_t( pass.loggedInCount ),
                                              passEnd > pass.startTime ? passEnd - pass.startTime : 0u, pass.totalTicks,
                                              false );
        }
    }  // namespace

    // Runs the stages in a fixed order. beginPass comes first because it sets lastUpdateTime and
    // the pass record that the others read. updateInstances comes before runWorldEvents and
    // decideSave, which act only on planets touched this pass. checkFinished and endPass come last
    // because they use the totals gathered on the way.
    void Server::update( uint64_t now, uint64_t* pNextWakeTime )
    {
        ServerPass pass = beginPass( this, now );
        handleProtocolChannels( now );
        updateSessionPlayers();
        pPassHandlers->sendClientSyncData( this );
        pPassHandlers->handlePlayerIslandSwitch( this );
        updateQuestsAndGifts( this );
        runLogoutTimers( this, &pass );
        loadResources( this, pass );
        updateInstances( this, &pass );
        runWorldEvents( this, pass );
        decideSave( this, pass );
        save( this );
        checkFinished( this, pass );
        endPass( this, pass, pNextWakeTime );
    }

    // Each slot whose handle the session no longer knows is taken off its island by slot index and
    // then reported as left. The player table is recorded once, after all slots are checked.
    void Server::updateSessionPlayers()
    {
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            ClientSlot& slot = clients[ index ];
            SessionPlayerInfo info{};
            if( slot.handle != 0u && settings.pSession != nullptr &&
                Session::getPlayerInfo( &info, settings.pSession, slot.handle ) != ErrorId_Ok )
            {
                if( InstanceSlot* pInstance = instances.findInstanceByIsland( slot.currentIsland ) )
                {
                    if( pInstance->pIsland != nullptr )
                    {
                        pInstance->pIsland->removePlayer( index );
                    }
                }
                reportPlayerLeft( &slot );
            }
        }
        clients.recordSyncData();
    }
}  // namespace quor
