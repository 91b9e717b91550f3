#pragma once

// The reflection records of the inventory and its limits, by which save handlers and tools name them.

#include "player_control/sources/global/inventory.h"

#include "dataschema/sources/global/reflection_declaration.h"
#include "eventsystem/sources/global/event_data_reflection.h"

namespace quor
{
    QUOR_REFLECT_ENUM( InventoryConfig, QUOR_ENUM_VALUE( InventoryConfig_MaxSlotCount ),
                       QUOR_ENUM_VALUE( InventoryConfig_CraftingIngredientStorageSize ),
                       QUOR_ENUM_VALUE( InventoryConfig_CraftingOutputSize ) );

    QUOR_REFLECT_STRUCT( Inventory, QUOR_MEMBER( pSlots ), QUOR_MEMBER( slotCount ), QUOR_MEMBER( backpackSize ),
                         QUOR_MEMBER( actionBarSize ), QUOR_MEMBER( temporarySize ), QUOR_MEMBER( equipmentSize ),
                         QUOR_MEMBER( vanitySize ), QUOR_MEMBER( petsSize ),
                         QUOR_MEMBER( craftingIngredientStorageSize ), QUOR_MEMBER( craftingOutputSize ) );
}  // namespace quor
