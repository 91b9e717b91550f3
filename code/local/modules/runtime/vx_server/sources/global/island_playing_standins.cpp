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
        pAnalysis->state.analysisState = IslandAnalysisState_Complete;
    }

    bool StandInPlayingSystems::stepDungeonInjection( bool, uint8_t* pSaveAfterInjection )
    {
        // No injection thread exists, so nothing was changed that needs saving.
        *pSaveAfterInjection = 0u;
        return true;
    }

    bool StandInTickSystems::loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask )
    {
        for( uint32_t index = 0u; index < IslandClientRecordCount; ++index )
        {
            if( isClientOnIsland( pClients[ index ], island ) )
            {
                *pPlayersOnIslandMask |= 1u << index;
            }
        }
        return *pPlayersOnIslandMask != 0u;
    }

    bool runIslandPlaying( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument, uint64_t step,
                           bool firstCall )
    {
        if( pIsland->pPlaying == nullptr )
        {
            if( phase != ServerFsmPhase_Enter )
            {
                return true;
            }
            MemoryAllocator* pAllocator = pIsland->settings.pAllocator;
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
        pIsland->pPlayingRuntime = nullptr;
        pIsland->pPlaying = nullptr;
        pRuntime->~IslandPlayingRuntime();
        pIsland->settings.pAllocator->free( pRuntime, 0u );
    }
}  // namespace quor
