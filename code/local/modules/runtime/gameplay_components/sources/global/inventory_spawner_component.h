#pragma once

// The entities that belong to items in an inventory: a pet in the pet slot (and, when configured, the backpack
// slots' items) stands beside its owner while the slot holds it, and is replaced in the same tick when the slot's
// item changes.

#include "gameplay_components/sources/global/component_tick.h"

namespace quor
{
    // The item's pet record (a spawn info whose entityTemplate is the pet).
    struct SpawnInfoPet
    {
        static constexpr uint32_t TypeId = 0x99e2e831u;
    };

    int32_t createInventorySpawnerComponent( ComponentHeader* pInstance, const void* pInitData,
                                             const EntityTemplate* pTemplate );
    // The watched slots: the backpack's from its first slot upward when configured, then the pet slot.
    int32_t initializeInventorySpawnerComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                                 uint32_t mask );
    // Every spawned entity goes, and the table is freed.
    void shutdownInventorySpawnerComponent( ComponentHeader* pInstance, ComponentContext* pContext );

    void updateInventorySpawner( ServerInventorySpawnerComponent* pComponent, const ComponentUpdateContext& context );
    void updateInventorySpawnerComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
