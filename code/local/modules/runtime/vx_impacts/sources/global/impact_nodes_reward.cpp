#include "vx_impacts/sources/global/impact_nodes_rights.h"

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"
#include "vx_impacts/sources/global/lua_binding.h"

#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/position_provider.h"

#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The item index of a reward stack's item; InvalidItemIndex when the registry does not know it.
        uint16_t findRewardItemIndex( const ItemRegistryAccessor* pItems, uint32_t itemId,
                                      const ServerItemInfo** ppItem = nullptr )
        {
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            if( pItems != nullptr )
            {
                pItems->findItemById( &itemIndex, &pItem, itemId );
            }
            if( ppItem != nullptr )
            {
                *ppItem = pItem;
            }
            return pItem != nullptr ? itemIndex : InvalidItemIndex;
        }

        // Backpack and action bar lie next to each other, the backpack first.
        InventorySlotRange getRewardRange( const Inventory* pInventory )
        {
            return makeInventorySlotRange( pInventory->getBackpackFirstSlot(), pInventory->getActionBarEnd() );
        }

        void finishWithResult( Impact* pImpact, bool paid )
        {
            pImpact->setUserResult( paid );
            finishImpact( pImpact );
        }
    }  // namespace

    namespace quest_reward_impact_node
    {
        bool takeTurnInItems( const QuestReward& reward, EntityId player, Inventory* pInventory,
                              const ItemRegistryAccessor* pItems, EventSystem* pEventSystem )
        {
            const uint64_t count = reward.turnInItems.pData != nullptr ? reward.turnInItems.count : 0u;
            if( count == 0u )
            {
                return true;
            }
            const InventorySlotRange range = reward.collectFromWholeInventory ? pInventory->getAllSlotsRange()
                                                                              : getRewardRange( pInventory );
            // Nothing is taken unless every known item is there in its quantity; unknown items are not asked for.
            for( uint64_t index = 0u; index < count; ++index )
            {
                const RecipeItemStack& wanted = reward.turnInItems.pData[ index ];
                const uint16_t itemIndex = findRewardItemIndex( pItems, wanted.itemId );
                if( itemIndex != InvalidItemIndex && pInventory->countItemInRange( itemIndex, range ) < wanted.quantity )
                {
                    return false;
                }
            }
            const InventoryEventSink sink{ pEventSystem, player, "Reward" };
            for( uint64_t index = 0u; index < count; ++index )
            {
                const RecipeItemStack& wanted = reward.turnInItems.pData[ index ];
                const uint16_t itemIndex = findRewardItemIndex( pItems, wanted.itemId );
                if( itemIndex == InvalidItemIndex )
                {
                    continue;
                }
                // What was removed before a failure stays removed here: the node puts the inventory back.
                ItemStack stack = makeItemStack( itemIndex, wanted.quantity );
                if( !removeItemStack( pInventory, &stack, range, &sink ) )
                {
                    return false;
                }
            }
            return true;
        }

        bool giveRewardItems( const QuestReward& reward, EntityId player, Inventory* pInventory,
                              const ItemRegistryAccessor* pItems, ImpactContext* pContext )
        {
            const uint64_t count = reward.rewardItems.pData != nullptr ? reward.rewardItems.count : 0u;
            const InventoryEventSink sink{ pContext->pEventSystem, player, "Reward" };
            for( uint64_t index = 0u; index < count; ++index )
            {
                const RecipeItemStack& given = reward.rewardItems.pData[ index ];
                const ServerItemInfo* pItem = nullptr;
                const uint16_t itemIndex = findRewardItemIndex( pItems, given.itemId, &pItem );
                if( itemIndex == InvalidItemIndex )
                {
                    traceNodeLine( pContext, TraceLevel_Error, player, "Reward: Invalid Item Stack '0x%08x'\n",
                                   given.itemId );
                    continue;
                }
                const uint16_t slot =
                    pInventory->findTargetSlotForItem( itemIndex, pItems, pInventory->getActionBarRange(),
                                                       pInventory->getBackpackRange(), InventoryNoSlot );
                if( slot == InventoryNoSlot )
                {
                    traceNodeLine( pContext, TraceLevel_Error, player, "Reward: No slot left for Item Stack '0x%08x'\n",
                                   given.itemId );
                    return false;
                }
                // An item that is an entity of its own needs its item drop entity, which only the item controller
                // makes; the impacts have none.
                if( isEntityItemIndex( itemIndex ) )
                {
                    traceNodeLine( pContext, TraceLevel_Error, player, "Reward Item Stack '0x%08x' could not be created\n",
                                   given.itemId );
                    return false;
                }
                ItemStack stack = makeItemStack( itemIndex, given.quantity );
                const ItemStack put = stack;
                if( !pInventory->putStackIntoSlot( &stack, pItem, slot, &sink ) )
                {
                    // Only part of it fitted: the node puts the inventory back.
                    traceNodeLine( pContext, TraceLevel_Error, player, "Reward: No slot left for Item Stack '0x%08x'\n",
                                   given.itemId );
                    return false;
                }
                if( pContext->pEventSystem != nullptr )
                {
                    PickupLootEventData pickup = {};
                    pickup.entityId = player;
                    pickup.itemStack = put;
                    pContext->pEventSystem->postEventData( pickup, "Reward" );
                }
            }
            return true;
        }

        void callRewardXpScript( const QuestReward& reward, EntityId player, LuaState* pLuaState )
        {
            if( pLuaState != nullptr )
            {
                callLuaRewardScript( pLuaState, reward.rewardXpScript.get(), "rewardXP", reward.xp, player,
                                     reward.scaleWith );
            }
        }

        void callRewardCreditsScript( const QuestReward& reward, EntityId player, LuaState* pLuaState )
        {
            if( pLuaState != nullptr )
            {
                callLuaRewardScript( pLuaState, reward.rewardCreditsScript.get(), "rewardCredits", reward.credits,
                                     player, reward.scaleWith );
            }
        }

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t, const ImpactDataArray& input )
        {
            const QuestReward* pReward =
                input.elementType == QuestRewardDataKind && input.count != 0u ? static_cast< const QuestReward* >( input.pElements )
                                                                               : nullptr;
            if( pReward == nullptr )
            {
                finishWithResult( pImpact, false );
                return;
            }
            const QuestReward& reward = *pReward;
            const EntityId target = pImpact->getTarget();
            if( target == InvalidEntityId )
            {
                callRewardXpScript( reward, InvalidEntityId, pContext->pLuaState );
                callRewardCreditsScript( reward, InvalidEntityId, pContext->pLuaState );
                finishWithResult( pImpact, true );
                return;
            }
            Inventory* pInventory =
                pContext->pInventoryAccessor != nullptr ? pContext->pInventoryAccessor->findInventory( target ) : nullptr;
            if( pInventory == nullptr || pContext->pStackAllocator == nullptr )
            {
                finishWithResult( pImpact, false );
                return;
            }
            // The slots as they were, to put back when the reward cannot be paid whole.
            const uint64_t slotBytes = uint64_t( pInventory->slotCount ) * sizeof( ItemStack );
            void* pSaved = slotBytes != 0u ? pContext->pStackAllocator->allocate( slotBytes ) : nullptr;
            if( slotBytes != 0u && pSaved == nullptr )
            {
                finishWithResult( pImpact, false );
                return;
            }
            if( pSaved != nullptr )
            {
                memcpy( pSaved, pInventory->pSlots, slotBytes );
            }
            const ItemRegistryAccessor* pItems = pContext->pItemRegistryAccessor;
            const bool paid = takeTurnInItems( reward, target, pInventory, pItems, pContext->pEventSystem ) &&
                              giveRewardItems( reward, target, pInventory, pItems, pContext );
            if( paid )
            {
                callRewardXpScript( reward, target, pContext->pLuaState );
                callRewardCreditsScript( reward, target, pContext->pLuaState );
                if( pContext->pEventSystem != nullptr )
                {
                    MarkAsDirtyForSaveEventData dirty = {};
                    dirty.entityId = target;
                    pContext->pEventSystem->postEventData( dirty, "Reward" );
                }
            }
            else if( pSaved != nullptr )
            {
                memcpy( pInventory->pSlots, pSaved, slotBytes );
            }
            if( pSaved != nullptr )
            {
                pContext->pStackAllocator->free( pSaved );
            }
            finishWithResult( pImpact, paid );
        }
    }  // namespace quest_reward_impact_node

}  // namespace quor
