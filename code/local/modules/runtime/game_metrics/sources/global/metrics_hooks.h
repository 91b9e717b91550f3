#pragma once

#include "base/sources/global/guid.h"
#include "game_metrics/sources/global/metrics_state.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

// The hooks through which game code reports metrics events. Each builds one zeroed event on the caller's stack and
// hands it on: island hooks to the island's registry (through its collector), server hooks to the analytics backend
// with the context of the server or a player. None blocks or fails: without a backend, or offline, events are dropped.

namespace quor
{
    struct CharacterSetup;
    struct UniverseHeaderData;

    // What the hooks read of the game's records that have no type of their own yet (the crafting job, a quest).
    struct MetricsCraftingJob
    {
        uint32_t recipeId;
        uint32_t itemId;
        uint16_t itemCount;
    };

    struct MetricsRewardItem
    {
        uint32_t itemId;
        uint16_t amount;
    };

    struct MetricsQuestInfo
    {
        uint32_t questId;
        const char* pName;
        bool isTutorial;
        bool isEventQuest;
        bool stateOnIsland;  // QuestStateLocation Island: reported to every player active on the island
    };

    constexpr uint32_t MetricsServerLoadingStepCount = 3u;
    constexpr uint32_t MetricsIslandLoadingStepCount = 16u;

    namespace Metrics
    {
        // Island route.
        void reportAchievementFulfilled( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                         uint32_t achievement );
        void checkEquipmentSetAchievement( IslandServerMetricsCollector* pCollector, uint32_t attackItemId,
                                           uint16_t playerIndex );
        void reportCraftingstationUpgradeStarted( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                                  const MetricsCraftingJob& job );
        void reportItemCraftingStarted( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                        const MetricsCraftingJob& job );
        // MetricsNoPlayer reports for player 0.
        void reportItemCrafted( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                const MetricsCraftingJob& job );
        void reportItemCollectedByPickup( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                          uint32_t itemId, uint16_t amount );
        // Source and target are the entities owning the two inventories.
        void reportItemCollectedByTransfer( IslandServerMetricsCollector* pCollector, uint16_t sourceOwner,
                                            uint16_t targetOwner, uint32_t itemId, uint16_t amount );
        void reportRewardItemsCollected( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                         const MetricsRewardItem* pItems, uint32_t itemCount );
        void reportPlayerDied( IslandServerMetricsCollector* pCollector, uint16_t playerIndex, bool fell );
        void reportLevelChanged( IslandServerMetricsCollector* pCollector, uint16_t playerIndex,
                                 IslandReference island );
        void reportPlayerLeftIsland( IslandServerMetricsCollector* pCollector, uint16_t playerIndex );
        void reportIslandUnlocked( IslandServerMetricsCollector* pCollector, uint16_t playerIndex, uint8_t planetId,
                                   uint8_t clusterId, uint8_t islandId, bool alreadyUnlocked );
        // playerIndex MetricsNoPlayer: every player active on the island.
        void reportMissionStarted( IslandServerMetricsCollector* pCollector, const MetricsQuestInfo& quest,
                                   uint16_t playerIndex );
        void reportMissionCompleted( IslandServerMetricsCollector* pCollector, const MetricsQuestInfo& quest,
                                     uint16_t playerIndex );
        void reportTalentSelected( IslandServerMetricsCollector* pCollector, uint16_t playerIndex, uint8_t level,
                                   uint8_t selection, const char* pTalentLineName );

        // Server route.
        // The player's context takes the character's GUID, level and class and the universe's GUID, size and
        // gameplay mode.
        void reportPlayerJoined( ServerMetrics* pMetrics, uint32_t playerHandle, const Guid& playerGuid,
                                 const Guid& sessionGuid, bool isMainPlayer, bool hasGuestPlayer,
                                 const CharacterSetup& character, const UniverseHeaderData& universe,
                                 IslandReference island );
        void reportPlayerLeft( ServerMetrics* pMetrics, uint32_t playerHandle );
        void reportMultiplayerGameStarted( MetricsSession* pSession, const UniverseHeaderData& universe );
        // Called until it answers true: the first call queues the end and requests the last upload.
        bool reportMultiplayerGameEnded( MetricsSession* pSession );
        void reportServerLoadingTime( ServerMetrics* pMetrics, const uint64_t* pStarts, const uint64_t* pEnds );
        void reportIslandServerLoadingTime( IslandServerMetricsCollector* pCollector, const uint64_t* pStarts,
                                            const uint64_t* pEnds, uint32_t islandSize );
        void reportServerPerformance( ServerMetrics* pMetrics, uint8_t islandServerCount, uint8_t playerCount,
                                      uint64_t elapsedNs, uint64_t frameCount, bool final );
        void reportIslandServerPerformance( IslandServerMetricsCollector* pCollector, uint8_t playerCount,
                                            uint16_t entityCount, uint32_t islandSize, uint64_t tickNs, bool final );

        // The members of a frame-time report on an island.
        void fillIngamePerformance( MetricsEventIngamePerformanceBase* pEvent, const PerformanceSampler::Report& report,
                                    uint16_t entityCount, uint32_t islandSize );
        // Milliseconds of end - start: 0 when the end lies before the start, 0xFFFFFFFF when it does not fit.
        uint32_t getDurationMilliseconds( uint64_t start, uint64_t end );
        // The size class of an island's extent (0 to 5).
        uint32_t getIslandSizeClass( uint32_t width, uint32_t height, uint32_t depth );
    }
}
