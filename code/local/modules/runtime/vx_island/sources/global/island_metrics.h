#pragma once

// The metrics of one island while it plays: its IslandServerMetrics (registry, aggregation), the collector that the
// island hooks report to and that turns the island's gameplay events into metrics events, and the listener that
// echoes some of them to the players' clients on the MetricsEvents channel. Made with the island's runtime and
// released with it; an island without the server's metrics session has none (its hooks then report nothing).

#include "game_metrics/sources/global/achievement_event_handler.h"
#include "game_metrics/sources/global/metrics_collector_event_handler.h"
#include "game_metrics/sources/global/metrics_state.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world_sync/sources/global/client_message_sender.h"
#include "vx_world_sync/sources/global/metrics_event_handler.h"

#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    struct EntitySystem;
    class InventoryAccessor;
    class ItemRegistryAccessor;
    class PlayerEntityIsland;
    class MemoryAllocator;
    struct ServerMessaging;

    // What the collector names entities and items by: the island's entity configuration and item registry; a
    // player's worn items come from its inventory and an entity's character level from its impact attributes.
    class IslandMetricsAccess final : public MetricsIslandAccess
    {
      public:
        uint32_t getEntityTemplate( uint16_t entityId ) override;
        const char* getEntityName( uint16_t entityId ) override;
        const char* getTemplateName( uint32_t templateCrc ) override;
        // The entity's configuration (its template's) asks for it; an entity without one is not tracked.
        bool isTrackedForHitStatistics( uint16_t entityId ) override;
        bool findItem( uint32_t itemId, const char** ppName, uint32_t* pTypeCrc ) override;
        // The item worn in a slot of the player's equipment range (head to the left ring); 0 for an empty slot and
        // for the hand and direct-use slots, which no inventory slot holds.
        uint32_t getEquippedItem( uint16_t playerIndex, EquipmentSlotType slot ) override;
        bool getCharacterLevel( uint16_t entityId, float* pLevel ) override;

        EntityConfigProvider* pConfigs = nullptr;
        ItemRegistryAccessor* pItems = nullptr;
        // Set by the island once its inventories and players exist; null: no equipment, no level.
        InventoryAccessor* pInventories = nullptr;
        PlayerEntityIsland* pPlayers = nullptr;
    };

    // The server's messaging as the metrics messages need it.
    class ServerMessagingClientSender final : public ClientMessageSender
    {
      public:
        uint32_t getPlayerHandles( uint32_t* pHandles, uint32_t capacity ) override;
        Result< MessageHandle > allocateClientMessage( uint32_t playerHandle, uint32_t gameChannel,
                                                       uint32_t size ) override;
        void freeClientMessage( const MessageHandle& message ) override;
        void sendMessageToClient( uint32_t playerHandle, uint32_t gameChannel, MessageHandle* pMessage,
                                  uint64_t bitCount ) override;

        ServerMessaging* pMessaging = nullptr;
    };

    // The island's live enemies of a boss's family, for the fight's achievements.
    class IslandAchievementEnemies final : public AchievementEnemyCounter
    {
      public:
        uint32_t countLiveEnemiesOfFamily( uint32_t familyTemplate, uint32_t limit ) override;

        EntitySystem* pEntities = nullptr;  // null: none
    };

    struct IslandMetricsRuntime
    {
        IslandServerMetrics metrics = {};
        IslandServerMetricsCollector collector;
        MetricsCollectorEventHandler handler{ &collector };
        IslandMetricsAccess access;
        // The boss fights' achievements, which the island's boss fight listener hands its events to.
        IslandAchievementEnemies achievementEnemies;
        AchievementEventHandler achievements{ &collector, &achievementEnemies };
        ServerMessagingClientSender sender;
        MetricsEventHandler clientMessages{ &sender };
        bool created = false;

        // Nothing (false) without a session; the collector's event handler is the caller's to add to the island's
        // event system.
        bool create( MemoryAllocator* pAllocator, MetricsSession* pSession, ServerMessaging* pMessaging,
                     EntityConfigProvider* pConfigs, ItemRegistryAccessor* pItems, IslandReference island );
        // The open aggregates are reported; the handler must have left the event system.
        void destroy( MemoryAllocator* pAllocator );
        IslandServerMetricsCollector* getCollector() { return created ? &collector : nullptr; }
        MetricsBackendRegistry* getRegistry() { return created ? &metrics.registry : nullptr; }
    };
}  // namespace quor
