/*
 * Runs the island server's Generate Island state over its generation run, and lets a live island
 * be marked to be made anew. Each call to the state handler rebuilds the run's inputs from the
 * island and its settings, then dispatches on the phase. Enter and Execute turn the run's answers
 * into Done or Failed conditions on the island's machine, and Exit hands back whatever the run's
 * exit returns. regenerateIsland flags the island on its planet and triggers Stop on the given
 * machine.
 */
#include "vx_island/sources/global/island_generation_state.h"

#include "vx_island/sources/global/island_fsm.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/server_fsm.h"
#include "vx_world/sources/global/planet.h"
#include "vx_world/sources/global/universe_header.h"

namespace quor
{
    namespace
    {
        // A new island starts without the quest progress of the island it replaces.
        void removeIslandQuestsOfHandler( void* pHandler, quest::ContextId islandQuests )
        {
            // The context is the settings' quest handler, stored next to this callback further
            // down. The cast relies on that pairing, so the two must stay set together.
            static_cast< quest::Handler* >( pHandler )->removeQuestsOfContext( islandQuests );
        }

        // What the island holds, as the run needs it; the same on every call, so Enter and Exit see one island.
        IslandGenerationInputs makeIslandGenerationInputs( IslandServer* pIsland )
        {
            const ServerSettings& settings = pIsland->settings;
            // Value-initialised, so the quest callback and its context stay null when the settings
            // have no quest handler.
            IslandGenerationInputs inputs{};
            inputs.services.pAllocator = settings.pAllocator;
            inputs.services.pResourceSystem = settings.pResourceSystem;
            inputs.services.pClients = pIsland->pCurrentClients;
            inputs.services.pSaveDataHandler = settings.pSaveDataHandler;
            inputs.services.universeContainer = settings.universeContainerId;
            inputs.services.islandContainer = pIsland->islandContainerId;
            inputs.services.pIslandHeader = &pIsland->header;
            inputs.services.pServerBundle = settings.pServerBundle;
            inputs.services.pTemplateRegistry = pIsland->pTemplateRegistry;
            inputs.services.pThemeLoader = &pIsland->themeLoader;
            inputs.services.pSettingsMask = &pIsland->settings.gameplaySettings;
            inputs.services.pCreationParameterConfig = settings.pCreationParameterConfig;
            // The planet knows the mode its layouts were made for; the universe header is the fallback.
            if( pIsland->pPlanetRecord != nullptr )
            {
                inputs.gameplayMode = pIsland->pPlanetRecord->getPlanet()->gameplayMode;
            }
            else
            {
                inputs.gameplayMode = settings.pUniverseHeader != nullptr ? settings.pUniverseHeader->data.gameplayMode
                                                                          : GameplayMode_Adventure;
            }
            // Without a universe header the size falls back to UniverseSize_Small, just as the
            // mode above falls back to GameplayMode_Adventure.
            inputs.universeSize =
                settings.pUniverseHeader != nullptr ? settings.pUniverseHeader->data.universeSize : UniverseSize_Small;
            inputs.island = pIsland->island;
            inputs.pLocation = pIsland->pLocation;
            inputs.pPlanetRecord = pIsland->pPlanetRecord;
            inputs.pGenerator = pIsland->pWorldGenerator;
            if( settings.pQuestHandler != nullptr )
            {
                inputs.removeIslandQuests = &removeIslandQuestsOfHandler;
                inputs.pQuestContext = settings.pQuestHandler;
            }
            // The loading-time pointers are taken from the island as they are, so the run writes
            // into the island's own loading times.
            inputs.pLoadingStarts = pIsland->loadingTimes.start;
            inputs.pLoadingEnds = pIsland->loadingTimes.end;
            return inputs;
        }
    }  // namespace

    bool handleIslandGenerationState( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument*, uint64_t,
                                      bool firstCall )
    {
        // Rebuilt on every call, whatever the phase. This is why the helper must give the same
        // result each time: Enter and Exit each get their own copy.
        const IslandGenerationInputs inputs = makeIslandGenerationInputs( pIsland );
        switch( phase )
        {
        case ServerFsmPhase_Enter:
            // A start that fails triggers Failed, but the phase still returns true. The failure
            // travels only through the condition.
            if( !pIsland->generationRun.enter( inputs ) )
            {
                pIsland->fsm.triggerCondition( IslandFsmCondition_Failed );
            }
            return true;
        case ServerFsmPhase_Execute:
            switch( pIsland->generationRun.execute() )
            {
            case IslandGenerationProgress_Done:
                // Set only on Done. A failed run leaves the flag with whatever value it had
                // before.
                pIsland->generatedByThisInstance = 1u;
                pIsland->fsm.triggerCondition( IslandFsmCondition_Done );
                break;
            case IslandGenerationProgress_Failed:
                pIsland->fsm.triggerCondition( IslandFsmCondition_Failed );
                break;
            // Any other progress means the run has not ended, so no condition is triggered on this
            // step.
            default:
                break;
            }
            return true;
        case ServerFsmPhase_Exit:
            // The run's exit decides the return value; firstCall is passed on to it unchanged.
            return pIsland->generationRun.exit( inputs, firstCall );
        default:
            return true;
        }
    }

    void regenerateIsland( PlanetRecord* pPlanetRecord, IslandReference island, ServerFsm* pFsm )
    {
        // Without a planet record nothing is marked, but the island is stopped all the same.
        if( pPlanetRecord != nullptr )
        {
            pPlanetRecord->getPlanet()->setIslandForceRegenerate( island.clusterId, island.islandId, true );
        }
        pFsm->triggerCondition( IslandFsmCondition_Stop );
    }
}  // namespace quor
