#pragma once

// What a live island's Playing state runs with while the gameplay systems behind its interfaces are not plugged in:
// every set-up step succeeds at once, the tick's system calls do nothing, and the island simply loads, ticks, saves
// and unloads its voxels. Each member is replaced by the real system once it exists; the entity system and the
// players on it already are (IslandPlayers).

#include "vx_island_world/sources/global/entity_spawner.h"
#include "vx_island/sources/global/island_dungeon_injection.h"
#include "vx_island/sources/global/island_offline_time.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_players.h"
#include "vx_island/sources/global/island_tick.h"

namespace quor
{
    struct IslandServer;

    class StandInPlayingSystems final : public IslandPlayingSystems
    {
      public:
        bool createEntitySystem() override;
        bool createProviders() override { return true; }
        // The synchronisation states are new: clients still on the island get their group's rights in them.
        bool createRuntime( EnemyRespawnState* ) override;
        IslandFluidLoad* getFluidLoad() override { return nullptr; }
        // The island's entities in its chunk blobs: loaded into its entity system, saved from it.
        EntitySaveHandler* getEntitySaveHandler() override { return pPlayers->getEntitySaveHandler(); }
        IslandFluidSave* getFluidSave() override { return nullptr; }
        // The blocking shapes of the island's entities (none before its entity system exists).
        WorldBlockingComponents getWorldBlockingComponents() override { return pPlayers->getWorldBlockingComponents(); }
        void activateLandingPad() override {}
        void activateIslandQuests() override {}
        void resetEntrySlotTable() override {}
        bool hidesNightEnemiesBeforePortal() override { return false; }
        bool hasSwitchIslandOrActivatedPortal() override { return false; }
        uint8_t* getStoreRequestedFlag( uint32_t clientIndex ) override;
        EntityChunkMarker* getEntityChunkMarker() override { return pPlayers->getEntityChunkMarker(); }
        // Without scans there is nothing to examine: the analysis is complete at once.
        void updateAnalysis( uint32_t kind, IslandAnalysis* pAnalysis, float dt ) override;
        // The island's "InitStep10" thread over its own world, fluid and entities.
        bool stepDungeonInjection( bool first, uint8_t* pSaveAfterInjection ) override;
        void flushIslandContainer() override {}
        void reportLoadingTime( uint32_t, const IslandLoadingTimes& ) override {}
        void reportFinalPerformance( uint32_t, uint32_t ) override {}
        void removePlayer( uint32_t clientIndex ) override { pPlayers->removePlayer( clientIndex ); }
        void storePlayerEntity( uint32_t clientIndex ) override { pPlayers->storePlayerEntity( clientIndex ); }
        void joinDungeonInjection() override;
        void deactivateIslandQuests() override {}
        ErrorId destroyEntitiesStep( uint64_t* pCursor ) override { return pPlayers->destroyEntitiesStep( pCursor ); }
        void destroyRuntime() override {}
        void destroyProviders() override {}
        void destroyEntitySystem() override { pPlayers->destroy(); }

        // The island and its players: the real entity system.
        IslandServer* pIsland = nullptr;
        IslandPlayers* pPlayers = nullptr;
        // What the injection thread reaches the entities through; filled when step 10 starts, used until it ends.
        EntitySpawnerImpl injectionSpawner;
        IslandDungeonInjectionEntities injectionEntities{ IslandInjectionParts{} };
    };

    class StandInTickSystems final : public IslandTickSystems
    {
      public:
        void updateWorldEvent() override {}
        // The players' entities once the island has its entity system; without one the players on the island are
        // only counted, so that it keeps playing while one is there.
        bool loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask ) override;
        void copyPlayerSpawnToIslandData() override {}
        bool getPlayerVoxelPosition( uint32_t, uint32_t, uint32_t ( & )[ 3 ] ) override { return false; }
        void simulateFluidStep( const FluidPlayerPositions&, uint32_t ) override {}
        bool hidesNightEnemiesBeforePortal() override { return false; }
        bool isAnyPortalActivated() override { return false; }
        void updateScriptLevels() override {}
        bool hasFinishedTutorial( uint32_t ) override { return false; }
        void reportAchievement( uint32_t, uint32_t ) override {}
        uint32_t* findPlayerCredits( uint16_t, uint16_t* ) override { return nullptr; }
        void deliverTrade( const TradeItemEventData& ) override {}
        // Only the world-blocking shapes have their update so far.
        void updateComponents( IslandTickStep step, const IslandTickFrame& frame ) override;
        void applyClientVisibility() override {}
        // Entities whose removal every client acknowledged leave the island.
        void processDestroyRequests() override;
        void spawnItemDrop( const DelayedItemDrop& ) override {}
        void updateCollision( uint32_t ) override {}
        void updateCombatActions( float, uint32_t ) override {}
        void updateImpacts( float ) override {}
        void updateMetricsState() override {}
        void collectLuaGarbage() override {}
        void updateAnalyses( float ) override {}
        DayPhase getDayPhase() override { return DayPhase_Day; }
        void planEnemyRespawns( uint32_t, DayPhase ) override {}
        void reportPerformance( uint32_t, uint32_t, uint64_t ) override {}

        IslandReference island = InvalidIslandReference;
        IslandPlayers* pPlayers = nullptr;
        IslandPlaying* pPlaying = nullptr;
    };

    class StandInOfflineServices final : public OfflineTimeServices
    {
      public:
        void updateCraftingStations( float ) override {}
        void updateGrowComponents( const DayTimeState&, bool, float ) override {}
        void applyClientVisibility() override {}
        void dispatchEvents() override {}
    };

    // An island's Playing state with the stand-ins it runs with; allocated "new:IslandPlayingRuntime".
    struct IslandPlayingRuntime
    {
        IslandPlaying playing;
        IslandPlayers players;
        StandInPlayingSystems systems;
        StandInTickSystems tickSystems;
        StandInOfflineServices offline;
    };

    struct IslandFsmArgument;
    // The Playing hook of a live island: on entering Playing it makes the island's IslandPlaying (with the stand-ins
    // above), fills its set-up from what the loading states left and hands it the state from then on. False (the
    // step again) while memory for it is short.
    bool runIslandPlaying( IslandServer* pIsland, uint32_t phase, const IslandFsmArgument* pArgument, uint64_t step,
                           bool firstCall );
    // Frees what runIslandPlaying made, and what an unfinished Playing set-up or exit built (the island is not saved).
    void releaseIslandPlaying( IslandServer* pIsland );
}  // namespace quor
