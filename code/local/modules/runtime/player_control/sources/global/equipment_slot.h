#pragma once

// Where an item is worn or held. The numbering is shared by the inventory's equipment slots, items' equipment masks
// (bit n for type n) and the equipment events and metrics.

#include <cstdint>

namespace quor
{
    enum EquipmentSlotType : int32_t
    {
        EquipmentSlotType_HandRight = 0,  // any action bar slot
        EquipmentSlotType_Head = 1,
        EquipmentSlotType_Torso = 2,
        EquipmentSlotType_Arms = 3,
        EquipmentSlotType_Legs = 4,
        EquipmentSlotType_Cape = 5,
        EquipmentSlotType_RingRight = 6,
        EquipmentSlotType_RingLeft = 7,
        EquipmentSlotType_DirectUse = 8,  // has no inventory slot
        EquipmentSlotType_Count = 9,
    };

    // The slots of an inventory's equipment range in order: slot i holds EquipmentSlotType i + 1.
    enum InventoryEquipmentSlotType : uint32_t
    {
        InventoryEquipmentSlotType_Head = 0,
        InventoryEquipmentSlotType_Torso = 1,
        InventoryEquipmentSlotType_Arms = 2,
        InventoryEquipmentSlotType_Legs = 3,
        InventoryEquipmentSlotType_Cape = 4,
        InventoryEquipmentSlotType_RingRight = 5,
        InventoryEquipmentSlotType_RingLeft = 6,
        InventoryEquipmentSlotType_Count = 7,
    };

    // Bit n set for EquipmentSlotType n.
    using EquipmentSlotMask = uint16_t;
}  // namespace quor
