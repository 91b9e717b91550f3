#pragma once

// The Basic BT Host's item functions: whether the host (or the player interacting with it) holds some of an item,
// taking items out of the host's inventory, and taking them over from the guest's backpack.

#include "behaviortree/sources/global/behavior_tree.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/component_types.h"
#include "vx_world/sources/global/game_data_handles.h"

#include <cstdint>

namespace quor
{
    class InventoryAccessor;
    class ItemRegistryAccessor;
    class MemoryAllocator;

    struct BTHostItemParam : BTNodeParamBase
    {
        ItemId itemId;
        uint8_t count;
    };
    static_assert( sizeof( BTHostItemParam ) == 12u );
    // clang-format off
    QUOR_REFLECT_STRUCT_WITH( BTHostItemParam,
        QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER_AS( itemId, &ReflectionType_ItemId ), QUOR_MEMBER( count ) );
    // clang-format on

    // The number of the item in the entity's backpack; false without an inventory or for an item the registry lacks.
    bool checkHostInventoryItem( uint32_t* pCount, InventoryAccessor* pInventories, const ItemRegistryAccessor* pItems,
                                 EntityId entity, ItemId itemId );

    // The node functions (35 to 38 of the Basic BT Host's table).
    BTNodeState isInInventory( BTContextBase* pContext, BTNodeParamBase* pParameter );
    BTNodeState removeFromInventory( BTContextBase* pContext, BTNodeParamBase* pParameter );
    BTNodeState isInGuestInventory( BTContextBase* pContext, BTNodeParamBase* pParameter );
    BTNodeState moveFromGuestInventory( BTContextBase* pContext, BTNodeParamBase* pParameter );

    // Puts the item functions into a Basic BT Host table.
    void installBasicBTHostItemFunctions( BTFunctionTable* pTable );
}  // namespace quor
