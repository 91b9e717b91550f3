#pragma once

// The callbacks and updates of the loot components: ServerLootDropComponent, which lets its entity's loot go once
// (on a manual trigger or when the entity is destroyed with its loot), and ServerLootEntityComponent, an item lying in
// the world that flies to the nearest player who may take it and is collected, or expires. Also the first filling of a
// container from its default drop table.

#include "gameplay_components/sources/global/component_tick.h"

#include <cstdint>

namespace quor
{
    class SaveDataStream;
    class ItemController;
    class ItemRegistryAccessor;
    class LootEventHandler;
    struct EntityTemplate;
    struct Inventory;

    int32_t createLootDropComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    int32_t initializeLootDropComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                         uint32_t creationMask );
    void saveLootDropComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadLootDropComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                uint32_t phase );

    int32_t createLootEntityComponent( ComponentHeader* pInstance, const void* pInitData,
                                       const EntityTemplate* pTemplate );
    int32_t initializeLootEntityComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                           uint32_t creationMask );

    // Tick step 16: a component that has not dropped yet drops when its ManualDropTrigger is bound and true.
    void updateLootDropComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
    // Tick step 17: ageing and expiry, the players' pickup and the flight toward the nearest of them.
    void updateLootEntityComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // Seconds and squared distances of the pickup.
    constexpr float LootPickupDelay = 0.8f;
    constexpr float LootPickupDelayWithSpawner = 0.6f;
    constexpr float LootSpawnerPickupDelay = 2.0f;
    constexpr float LootPickupRangeSquared = 16.0f;
    constexpr float LootCollectRangeSquared = 0.6f;
    constexpr float LootTargetHeight = 0.8f;
    constexpr float LootTimingOutWarning = 15.0f;
    constexpr float LootFlightSpeed = 15.0f;

    // A new container's backpack from its default table: the table's stacks in ring order, at most as many as the
    // backpack has slots, each with its entity made first. False when an item entity could not be made.
    bool fillInventoryFromDropTable( Inventory* pInventory, uint32_t dropTableCrc, LootEventHandler* pLoot,
                                     ItemController* pItems, ItemRegistryAccessor* pRegistry );
}  // namespace quor
