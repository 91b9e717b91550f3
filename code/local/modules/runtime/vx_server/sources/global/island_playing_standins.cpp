#include "vx_server/sources/global/island_playing_standins.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "vx_server/sources/global/island_server.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/universe_header.h"

#include <new>

namespace quor
{
    void StandInPlayingSystems::updateAnalysis( uint32_t, IslandAnalysis* pAnalysis, float )
    {
        // The analysis is marked complete on its first update, so Playing never waits for it.
        pAnalysis->state.analysisState = IslandAnalysisState_Complete;
    }

    bool StandInPlayingSystems::stepDungeonInjection( bool, uint8_t* pSaveAfterInjection )
    {
        // No injection thread exists, so nothing was changed that needs saving.
        *pSaveAfterInjection = 0u;
        return true;
    }

    bool StandInPlayingSystems::createEntitySystem()
    {
        return pPlayers->create( pIsland );
    }

    uint8_t* StandInPlayingSystems::getStoreRequestedFlag( uint32_t clientIndex )
    {
        // Null for an index outside the client records; callers must check before writing through
        // it.
        return clientIndex < IslandClientRecordCount ? &pIsland->clientRecords[ clientIndex ].storeRequested : nullptr;
    }

    bool StandInTickSystems::loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask )
    {
        if( pPlayers != nullptr && pPlayers->isCreated() )
        {
            return pPlayers->loadClientCharacters( pClients, pPlayersOnIslandMask );
        }
        // Without a created entity system only presence is reported: bit i is set for each client
        // i on this island, so clients 0 and 2 give mask 5. Bits already in the mask are kept, so
        // the return value also counts them.
        for( uint32_t index = 0u; index < IslandClientRecordCount; ++index )
        {
            if( isClientOnIsland( pClients[ index ], island ) )
            {
                *pPlayersOnIslandMask |= 1u << index;
            }
        }
        return *pPlayersOnIslandMask != 0u;
    }

    void StandInTickSystems::processDestroyRequests()
    {
        if( pPlayers != nullptr && pPlayers->isCreated() )
        {
            pPlayers->getEntities()->deleteReadyEntities();
        }
    }

    bool runIslandPlaying( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument, uint64_t step,
                           bool firstCall )
    {
        // Without a runtime, only Enter creates one. Any other phase reports done, because there
        // is nothing to run.
        if( pIsland->pPlaying == nullptr )
        {
            if( phase != ServerFsmPhase_Enter )
            {
                return true;
            }
            MemoryAllocator* pAllocator = pIsland->settings.pAllocator;
            // The runtime is 16-byte aligned and built in place. It is later torn down by an
            // explicit destructor call followed by free.
            void* pMemory = pAllocator->allocate( sizeof( IslandPlayingRuntime ), 16u, 0u,
                                                  QUOR_NEW_NAME( IslandPlayingRuntime ) );
            if( pMemory == nullptr )
            {
                traceError( "[IslandServer] No memory for the Playing state\n" );
                return false;
            }
            IslandPlayingRuntime* pRuntime = new( pMemory ) IslandPlayingRuntime();
            pIsland->pPlayingRuntime = pRuntime;
            pIsland->pPlaying = &pRuntime->playing;
        }
        // What the loading states left can differ each time the island enters Playing (after a regeneration).
        if( phase == ServerFsmPhase_Enter && step == 0u && firstCall && pIsland->pPlayingRuntime != nullptr )
        {
            IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
            IslandPlayingSetup& setup = pRuntime->playing.setup;
            setup.pAllocator = pIsland->settings.pAllocator;
            setup.pFsm = &pIsland->fsm;
            setup.pSystems = &pRuntime->systems;
            setup.pTickSystems = &pRuntime->tickSystems;
            pRuntime->tickSystems.island = pIsland->island;
            pRuntime->systems.pIsland = pIsland;
            pRuntime->systems.pPlayers = &pRuntime->players;
            pRuntime->tickSystems.pPlayers = &pRuntime->players;
            setup.pOfflineServices = &pRuntime->offline;
            setup.pSaveData = pIsland->settings.pSaveDataHandler;
            setup.universeContainer = pIsland->settings.universeContainerId;
            setup.islandContainer = pIsland->islandContainerId;
            setup.pHeader = &pIsland->header;
            setup.island = pIsland->island;
            setup.pSettingsMask = &pIsland->settings.gameplaySettings;
            setup.pTickCounter = &pIsland->tickCounter;
            setup.pThemeLoader = pIsland->themeLoader.isLoaded() ? &pIsland->themeLoader : nullptr;
            const IslandClusterNode* pNode = pIsland->pLocation != nullptr ? pIsland->pLocation->getIsland() : nullptr;
            // Without a cluster node, modification stays allowed; the flag is set only by a node
            // that forbids it.
            setup.modificationForbidden = pNode != nullptr && !pNode->canPlayersModifyWorld;
            setup.pDayTime = pIsland->pDayTime;
            setup.pCopies = &pIsland->eventCopies;
            // Voxel replication: the instance number its messages carry and the block types of the game data.
            setup.instanceNr = pIsland->instanceNr;
            setup.pBlockTypes = pIsland->settings.pServerBundle != nullptr
                                    ? pIsland->settings.pServerBundle->blockTypes.get()
                                    : nullptr;
            // Gameplay runtime: the island's Lua heap and the universe's mode.
            setup.pLuaAllocator = &pIsland->luaAllocator;
            setup.gameplayMode = pIsland->settings.pUniverseHeader != nullptr
                                     ? uint32_t( pIsland->settings.pUniverseHeader->data.gameplayMode )
                                     : 0u;
        }
        return pIsland->pPlaying->handle( phase, pArgument, step, firstCall );
    }

    void releaseIslandPlaying( IslandServer* pIsland )
    {
        IslandPlayingRuntime* pRuntime = pIsland->pPlayingRuntime;
        if( pRuntime == nullptr )
        {
            return;
        }
        // An island torn down inside Playing never ran the exit: what the set-up built is released here, from the
        // step the machine reached down to 0. The players' removal and the final save (the two top steps) stay out:
        // a teardown has no client records and must not wait for the save-data worker.
        const ServerFsmStackEntry* pEntry = pIsland->fsm.findOnStack( IslandFsmState_Playing );
        // If Playing is not on the stack, no exit steps run, and the runtime is only destroyed and
        // freed.
        if( pEntry != nullptr )
        {
            constexpr uint64_t LastReleaseStep = 10u;
            uint64_t step = pEntry->step;
            // Outside the Exit phase, each step starts fresh. Inside it, the step already in
            // progress resumes with its stored first-call flag.
            bool firstCall = pEntry->phase != ServerFsmPhase_Exit || pEntry->firstCall;
            // For example, an entry at step 12 starts the release at step 10 with a fresh first
            // call.
            if( step > LastReleaseStep )
            {
                step = LastReleaseStep;
                firstCall = true;
            }
            for( ;; )
            {
                // Each step is polled until it reports done, with firstCall true only on the first
                // poll. Steps run down to 0 inclusive.
                while( !pRuntime->playing.exitStep( step, firstCall, nullptr ) )
                {
                    firstCall = false;
                }
                if( step == 0u )
                {
                    break;
                }
                --step;
                firstCall = true;
            }
        }
        // These are cleared first, so a later runIslandPlaying finds no runtime and allocates a
        // new one at its next Enter.
        pIsland->pPlayingRuntime = nullptr;
        pIsland->pPlaying = nullptr;
        // An island that goes without leaving Playing still gives its entities back.
        pRuntime->players.destroy();
        pRuntime->~IslandPlayingRuntime();
        pIsland->settings.pAllocator->free( pRuntime, 0u );
    }
}  // namespace quor
