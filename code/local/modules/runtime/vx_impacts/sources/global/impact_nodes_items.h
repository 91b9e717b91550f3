#pragma once

// The nodes that work on inventories, items and credits: picking up stacks, consuming the used item, checking that
// a prop is not placed twice, that the used item is carried, that a stack fits, and awarding credits. Their types
// are registered in the server's list (impact_node_types.cpp) with the handlers declared here.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ImpactSystem;
    // The feedback a client shows when a prop would be placed a second time.
    constexpr uint32_t DuplicateItemPlacementFeedback = 0x34e8f19du;
    // The island flag under which nothing is consumed: the session's IgnoreItemConsumption setting.
    constexpr uint32_t IslandFlag_NoItemConsumption = SessionGameplaySettingsMask_IgnoreItemConsumption;
    static_assert( IslandFlag_NoItemConsumption == 8u );

    struct CollectItemStackImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( CollectItemStackImpactNodeConfig ) == 12u );

    struct ConsumeItemImpactNodeConfig
    {
        ImpactBaseNode header;
        ds::DynamicArray< const uint8_t > consumedItems;  // RecipeItemStack records; the server does not read them
    };
    static_assert( sizeof( ConsumeItemImpactNodeConfig ) == 32u &&
                   offsetof( ConsumeItemImpactNodeConfig, consumedItems ) == 16u );

    struct DuplicateCheckItemImpactNodeConfig
    {
        ImpactBaseNode header;
        ds::DynamicArray< const uint32_t > checkComponentType;  // component type name hashes
    };
    static_assert( sizeof( DuplicateCheckItemImpactNodeConfig ) == 32u &&
                   offsetof( DuplicateCheckItemImpactNodeConfig, checkComponentType ) == 16u );

    struct IsItemAvailableImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( IsItemAvailableImpactNodeConfig ) == 12u );

    struct IsSpaceAvailableForItemImpactNodeConfig
    {
        ImpactBaseNode header;
        bool allMustFit;
    };
    static_assert( sizeof( IsSpaceAvailableForItemImpactNodeConfig ) == 16u &&
                   offsetof( IsSpaceAvailableForItemImpactNodeConfig, allMustFit ) == 12u );

    struct EarnCreditsImpactNodeConfig
    {
        ImpactBaseNode header;
        LuaObjectGenericResourceHandle rewardCreditsScript;
        float credits = 0.0f;
    };
    static_assert( sizeof( EarnCreditsImpactNodeConfig ) == 32u &&
                   offsetof( EarnCreditsImpactNodeConfig, rewardCreditsScript ) == 16u &&
                   offsetof( EarnCreditsImpactNodeConfig, credits ) == 24u );

    namespace collect_item_stack_impact_node
    {
        void handleImpactWithItemStack( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                        const ImpactDataArray& input );
    }
    namespace consume_item_impact_node
    {
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }  // namespace consume_item_impact_node
    namespace duplicate_check_item_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace is_item_available_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace is_space_available_for_item_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace earn_credits_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }

    // One item of the used item leaves the entity's inventory: from the source data's slot, else from the first
    // backpack slot holding it, else from the first action bar slot. False, with the impact failed and a trace,
    // when the entity has no inventory, the impact no source data or no item could be taken.
    bool consumeOneSourceItem( EntityId entity, Impact* pImpact, ImpactContext* pContext );

    // An item's pickup impacts, each run once by the owner (the loot entity) for the target (the player) with the
    // stack as input. The check: its user result with the stack as user data (true when the item has none). The
    // collect: its user result with the item's source data, whose exchange result the stack becomes (what the
    // target's inventory did not take); false without an impact, which collects nothing.
    bool runItemCheckImpact( ImpactSystem* pImpacts, const ServerItemInfo* pItem, const ItemStack& stack,
                             EntityId owner, EntityId target );
    bool runItemCollectImpact( ImpactSystem* pImpacts, const ServerItemInfo* pItem, ItemStack* pStack, EntityId owner,
                               EntityId target );
}  // namespace quor
