#pragma once

// The callbacks of ServerInventoryComponent, the inventory of a container or a player: laid out from its
// configuration, its stacks allocated at initialize (or at load, which comes first), filled from its default drop table
// only the first time, read and written with the entity, and its stacks given back when it goes.

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    class SaveDataStream;
    struct EntityTemplate;
    struct Inventory;

    int32_t createInventoryComponent( ComponentHeader* pInstance, const void* pInitData,
                                      const EntityTemplate* pTemplate );
    int32_t initializeInventoryComponent( ComponentHeader* pInstance, ComponentContext* pContext,
                                          uint32_t creationMask );
    void loadInventoryComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                 uint32_t phase );
    void saveInventoryComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void shutdownInventoryComponent( ComponentHeader* pInstance, ComponentContext* pContext );

    // Allocates and empties the stacks of the laid-out inventory unless they exist; false (traced) when the
    // configuration gives no valid layout or the stacks cannot be had.
    bool initializeInventory( ComponentHeader* pInstance, ComponentContext* pContext );

    // The inventory the component keeps (the one its Inventory socket points to).
    Inventory* getComponentInventory( ComponentHeader* pInstance );
    // Whether the inventory was read from a save.
    bool isComponentInventoryLoaded( const ComponentHeader* pInstance );
}  // namespace quor
