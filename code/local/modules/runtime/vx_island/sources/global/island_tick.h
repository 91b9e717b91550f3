#pragma once

// The island's simulation tick: every part of the island's simulation in one fixed order. The order is the design:
// later steps see what earlier steps did within the same tick, and events posted before a dispatch point are
// handled there. The systems each step drives are reached through IslandTickSystems, so that their owners plug in
// and a test can watch the order.

#include "eventsystem/sources/global/event_copy_handler.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "math/sources/global/math_types.h"
#include "player_control/sources/global/item_controller.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_island/sources/global/enemy_respawn_state.h"
#include "vx_world/sources/global/island_size.h"

#include <cstdint>

namespace quor
{
    class EventSystem;
    class IslandAnalysis;
    struct ClientSlot;
    struct DayTimeState;
    struct IslandThemeLoader;
    struct IslandSaving;
    struct ServerFsm;

    enum IslandTickStep : uint32_t
    {
        IslandTickStep_StartTime = 1,
        IslandTickStep_KeepClients,
        IslandTickStep_WorldEvent,
        IslandTickStep_Players,
        IslandTickStep_PlayerSpawn,
        IslandTickStep_Save,
        IslandTickStep_Fluids,
        IslandTickStep_NightEnemyMessage,
        IslandTickStep_DayTime,
        IslandTickStep_ScriptLevels,
        IslandTickStep_TutorialAchievement,
        IslandTickStep_EarnedCredits,
        IslandTickStep_Trades,
        IslandTickStep_Discover,
        IslandTickStep_DayTimeComponents,
        IslandTickStep_NpcControl,
        IslandTickStep_QuestGiver,
        IslandTickStep_ServerGifting,
        IslandTickStep_PlayerInventory,
        IslandTickStep_EnemyServerControl,
        IslandTickStep_InventorySpawner,
        IslandTickStep_PositionHistory,
        IslandTickStep_SqrTrigger,
        IslandTickStep_QuestTrigger,
        IslandTickStep_LifeTime,
        IslandTickStep_Mining,
        IslandTickStep_WorldBlocking,
        IslandTickStep_BehaviourTrees,
        IslandTickStep_LootDrop,
        IslandTickStep_LootEntity,
        IslandTickStep_Interaction,
        IslandTickStep_Collision,
        IslandTickStep_Projectile,
        IslandTickStep_TalentLine,
        IslandTickStep_Crafting,
        IslandTickStep_EnvironmentRequirement,
        IslandTickStep_SwitchIsland,
        IslandTickStep_Portal,
        IslandTickStep_Grow,
        IslandTickStep_FluidSource,
        IslandTickStep_IslandMetaData,
        IslandTickStep_ClientVisibility,
        IslandTickStep_DestroyRequests,
        IslandTickStep_DelayedDrops,
        IslandTickStep_CollisionSystem,
        IslandTickStep_CombatActions,
        IslandTickStep_DispatchEvents,
        IslandTickStep_Impacts,
        IslandTickStep_ImpactComponents,
        IslandTickStep_DispatchEventsAgain,
        IslandTickStep_PlayerDebugToggles,
        IslandTickStep_LandingPad,
        IslandTickStep_Pacify,
        IslandTickStep_TransportBuffers,
        IslandTickStep_MetricsState,
        IslandTickStep_LuaGarbage,
        IslandTickStep_Analyses,
        IslandTickStep_EnemyRespawn,
        IslandTickStep_PerformanceMetric,
        IslandTickStep_Count = IslandTickStep_PerformanceMetric,
    };

    const char* getIslandTickStepName( IslandTickStep step );

    // A step that walks one component type's live, active instances in storage order.
    bool isIslandTickComponentStep( IslandTickStep step );
    // The component step of the catalogue that a step of the tick belongs to; none for the island-level work that
    // comes before the first. Several steps of the tick can make up one of the catalogue's (the collision, combat,
    // dispatch and impact steps are one, and so is the tail work).
    ComponentTickStep getComponentTickStep( IslandTickStep step );

    struct IslandTickFrame
    {
        float dt;
        uint32_t tick;
        uint32_t playerCount;  // players on the island
    };

    constexpr uint32_t DelayedItemDropCapacity = 512u;

    // What the tick drives of the island's systems. The live island's (live_island.h) is the one implementation; the
    // interface is the seam through which the tick's tests run it over recording systems (island_tick_tests).
    class IslandTickSystems
    {
      public:
        // Before each step; for observers.
        virtual void beginStep( IslandTickStep ) {}

        virtual void updateWorldEvent() = 0;
        // Creates the entities of arriving players and updates present ones; false when no client slot of this
        // island holds a player. Sets the bits of the players on the island.
        virtual bool loadClientCharacters( ClientSlot* pClients, uint32_t* pPlayersOnIslandMask ) = 0;
        virtual void copyPlayerSpawnToIslandData() = 0;
        // The floor of the player's position at the tick; false when the player's entity is not on the island or
        // the provider does not answer.
        virtual bool getPlayerVoxelPosition( uint32_t slot, uint32_t tick, uint32_t ( &position )[ 3 ] ) = 0;
        virtual void simulateFluidStep( const FluidPlayerPositions& players, uint32_t tick ) = 0;
        // True once; for islands that hide night enemies until a portal is activated: whether an active portal is
        // activated now.
        virtual bool hidesNightEnemiesBeforePortal() = 0;
        virtual bool isAnyPortalActivated() = 0;
        virtual void updateScriptLevels() = 0;
        // Every tutorial achievement quest of the island's list finalized for the player slot.
        virtual bool hasFinishedTutorial( uint32_t playerSlot ) = 0;
        virtual void reportAchievement( uint32_t playerSlot, uint32_t achievement ) = 0;
        // The credits of the entity's player control component and its player entity id; null without one.
        virtual uint32_t* findPlayerCredits( uint16_t entityId, uint16_t* pPlayerEntityId ) = 0;
        // Gives the traded item to the target inventory (source none, target given).
        virtual void deliverTrade( const TradeItemEventData& trade ) = 0;
        virtual void updateComponents( IslandTickStep step, const IslandTickFrame& frame ) = 0;
        // The island's interaction pool with the participants' confirmed ticks and the frame's tick.
        virtual void updateInteractions( const IslandTickFrame& ) {}
        virtual void applyClientVisibility() = 0;
        virtual void processDestroyRequests() = 0;
        virtual void spawnItemDrop( const PendingItemDrop& drop ) = 0;
        virtual void updateCollision( uint32_t tick ) = 0;
        virtual void updateCombatActions( float dt, uint32_t tick ) = 0;
        virtual void updateImpacts( float dt ) = 0;
        virtual void updateMetricsState() = 0;
        virtual void collectLuaGarbage() = 0;
        // The spawn position into the five analyses, then their updates in kind order.
        virtual void updateAnalyses( float dt ) = 0;
        virtual DayPhase getDayPhase() = 0;
        virtual void planEnemyRespawns( uint32_t kind, DayPhase phase ) = 0;
        virtual void reportPerformance( uint32_t playerCount, uint32_t sizeClass, uint64_t tickNs ) = 0;

      protected:
        ~IslandTickSystems() = default;
    };

    // What the tick reads and changes of its island.
    struct IslandTickContext
    {
        IslandTickSystems* pSystems = nullptr;
        ServerFsm* pFsm = nullptr;
        IslandSaving* pSaving = nullptr;
        EventSystem* pEventSystem = nullptr;
        DayTimeState* pDayTime = nullptr;
        EnemyRespawnState* pRespawn = nullptr;
        IslandAnalysis* pAnalyses[ EnemyRespawnKindCount ] = {};
        const IslandThemeLoader* pThemeLoader = nullptr;  // the spawn definitions; null without a theme
        bool themeLoaded = false;
        bool themeLocksDayTime = false;
        uint32_t nightSpawnKind = EnemyRespawnKindCount;  // area of the theme's night spawns, Count without
        const uint32_t* pSettingsMask = nullptr;
        IslandSize islandSize = {};
        uint32_t* pTickCounter = nullptr;
        QuestFinalizedEventCopyHandler* pQuestFinalized = nullptr;
        EarnCreditsEventCopyHandler* pEarnCredits = nullptr;
        TradeItemEventCopyHandler* pTrades = nullptr;
        uint64_t ( *getTimeNs )() = nullptr;  // the tick's clock; a test may set its own
    };

    // The tick's own state between ticks.
    struct IslandTickState
    {
        ClientSlot* pCurrentClients = nullptr;
        uint32_t playersOnIslandMask = 0u;
        uint32_t respawnAnalysisIndex = 0u;
        PendingItemDrop delayedDrops[ DelayedItemDropCapacity ];
        uint32_t delayedDropCount = 0u;

        // False when all places are taken (the drop is lost).
        bool addDelayedDrop( const PendingItemDrop& drop );
    };

    constexpr uint32_t TutorialAchievementId = 17u;
    constexpr uint32_t EnableDivizirodsMessageType = 4u;

    // One tick over all due ticks (dt is their summed length).
    void updateIsland( IslandTickContext* pContext, IslandTickState* pState, ClientSlot* pClients, float dt );
}  // namespace quor
