/*
 * Pays a quest reward to an impact's target as one all-or-nothing step. handleImpact copies the
 * target's inventory slots into a block from the impact stack allocator, takes the turn-in items,
 * then puts the reward items in, and copies the saved slots back if either step fails. Entity
 * items are moved one stack per item, and each stack taken or made goes into a RewardItemList
 * sized by countRewardStacks. After success the handed-in entities are destroyed; after failure
 * the newly made ones are. On success the XP and credits Lua scripts run, metrics are told and a
 * save-dirty event is posted; every path ends in finishWithResult with the paid flag.
 */
#include "vx_impacts/sources/global/impact_nodes_rights.h"

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"
#include "vx_impacts/sources/global/lua_binding.h"

#include "eventsystem/sources/global/event_system.h"
#include "game_metrics/sources/global/metrics_hooks.h"
#include "metrics/sources/global/metrics_events.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"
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
            // Starts invalid so that a registry that leaves the index untouched still gives
            // InvalidItemIndex.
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
            // The item info pointer, not the index, decides whether the item is known, so an index
            // written next to a null info is not passed on.
            return pItem != nullptr ? itemIndex : InvalidItemIndex;
        }

        // Backpack and action bar lie next to each other, the backpack first.
        InventorySlotRange getRewardRange( const Inventory* pInventory )
        {
            // One range from the backpack's first slot to the action bar's end covers both areas,
            // because of the layout described above.
            return makeInventorySlotRange( pInventory->getBackpackFirstSlot(), pInventory->getActionBarEnd() );
        }

        // The stacks a list of reward entries can take or make: one per entry, and one per item of an entity item.
        uint32_t countRewardStacks( const ds::DynamicArray< const RecipeItemStack >& entries )
        {
            uint64_t count = 0u;
            for( uint64_t index = 0u; entries.pData != nullptr && index < entries.count; ++index )
            {
                // A quantity of 0 or 1 still reserves one slot. For example, quantities {3, 1, 0}
                // give 3 + 1 + 1 = 5 stacks.
                count += entries.pData[ index ].quantity > 1u ? entries.pData[ index ].quantity : 1u;
            }
            // The total is summed in 64 bits and capped at 0xffff. The list capacity is then
            // multiplied by sizeof(ItemStack) in 32 bits.
            return count < 0xffffu ? uint32_t( count ) : 0xffffu;
        }

        // Given back in the reverse order of their allocation; null blocks are skipped.
        void releaseStackBlocks( ImpactStackAllocator* pStack, void* pCreated, void* pRemoved, void* pSaved )
        {
            // The caller passes the blocks newest first (created, removed, saved), which is the
            // reverse of the order handleImpact allocates them. A stack allocator frees in that
            // order.
            void* blocks[] = { pCreated, pRemoved, pSaved };
            for( void* pBlock : blocks )
            {
                if( pBlock != nullptr )
                {
                    pStack->free( pBlock );
                }
            }
        }

        void destroyListedEntities( ImpactContext* pContext, quest_reward_impact_node::RewardItemList* pList )
        {
            for( uint32_t index = 0u; index < pList->count; ++index )
            {
                // Only entity items carry an entity. Plain stacks in the list need no cleanup, and
                // nothing is destroyed without an item controller.
                if( isEntityItemIndex( pList->pStacks[ index ].itemIndex.value ) && pContext->pItemController != nullptr )
                {
                    pContext->pItemController->destroyItemDropEntity( &pList->pStacks[ index ] );
                }
            }
        }

        // The first reward items (at most what the metrics event holds) for the rewarded player.
        void reportRewardToMetrics( ImpactContext* pContext, const QuestReward& reward, EntityId player )
        {
            if( pContext->pMetrics == nullptr )
            {
                return;
            }
            MetricsRewardItem items[ MetricsItemCollectedEntryCount ] = {};
            uint32_t count = 0u;
            // The loop counter doubles as the reported count. With 6 reward items and a 4-entry
            // event, items 0 to 3 are sent with count 4.
            for( ; reward.rewardItems.pData != nullptr && count < reward.rewardItems.count &&
                   count < MetricsItemCollectedEntryCount;
                 ++count )
            {
                items[ count ] = MetricsRewardItem{ reward.rewardItems.pData[ count ].itemId,
                                                    reward.rewardItems.pData[ count ].quantity };
            }
            Metrics::reportRewardItemsCollected( pContext->pMetrics, player, items, count );
        }

        // The user result must be set before finishImpact, so that whatever reads the finished
        // impact sees the paid flag.
        void finishWithResult( Impact* pImpact, bool paid )
        {
            pImpact->setUserResult( paid );
            finishImpact( pImpact );
        }
    }  // namespace

    namespace quest_reward_impact_node
    {
        bool RewardItemList::append( const ItemStack& stack )
        {
            // Returns false when the list has no storage or is full. Callers treat that as a
            // failed payment, so every stack stays tracked for cleanup.
            if( pStacks == nullptr || count >= capacity )
            {
                return false;
            }
            pStacks[ count++ ] = stack;
            return true;
        }

        bool takeTurnInItems( const QuestReward& reward, EntityId player, Inventory* pInventory,
                              const ItemRegistryAccessor* pItems, EventSystem* pEventSystem, RewardItemList* pRemoved )
        {
            // A null data pointer counts as an empty list. With nothing to turn in, the step
            // succeeds without touching the inventory.
            const uint64_t count = reward.turnInItems.pData != nullptr ? reward.turnInItems.count : 0u;
            if( count == 0u )
            {
                return true;
            }
            // collectFromWholeInventory widens the search from backpack and action bar to every
            // slot. The same range is used for both the check and the removal.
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
            // Every removal reports through this sink to the player under the "Reward" source
            // name.
            const InventoryEventSink sink{ pEventSystem, player, "Reward" };
            for( uint64_t index = 0u; index < count; ++index )
            {
                const RecipeItemStack& wanted = reward.turnInItems.pData[ index ];
                const uint16_t itemIndex = findRewardItemIndex( pItems, wanted.itemId );
                // Unknown items were skipped in the check and are skipped here too, so they cost
                // nothing.
                if( itemIndex == InvalidItemIndex )
                {
                    continue;
                }
                if( isEntityItemIndex( itemIndex ) )
                {
                    // Each entity item is a stack of its own: taken whole, it names the entity that goes with it.
                    for( uint32_t taken = 0u; taken < wanted.quantity; ++taken )
                    {
                        ItemStack stack = makeItemStack( itemIndex, 1u );
                        // Each entity stack is removed with quantity 1, so the stack that comes
                        // back identifies one entity. It is recorded so that handleImpact can
                        // destroy the entity once the reward is paid.
                        if( !removeItemStack( pInventory, &stack, range, &sink ) ||
                            ( pRemoved != nullptr && !pRemoved->append( stack ) ) )
                        {
                            return false;
                        }
                    }
                    continue;
                }
                // What was removed before a failure stays removed here: the node puts the inventory back.
                ItemStack stack = makeItemStack( itemIndex, wanted.quantity );
                // A plain item of any quantity is removed in one call. It is not recorded, since
                // the saved slots are enough to undo it.
                if( !removeItemStack( pInventory, &stack, range, &sink ) )
                {
                    return false;
                }
            }
            return true;
        }

        bool giveRewardItems( const QuestReward& reward, EntityId player, Inventory* pInventory,
                              const ItemRegistryAccessor* pItems, ImpactContext* pContext, RewardItemList* pCreated )
        {
            const uint64_t count = reward.rewardItems.pData != nullptr ? reward.rewardItems.count : 0u;
            // The sink and the pickup events below name the same "Reward" source as the turn-in
            // step.
            const InventoryEventSink sink{ pContext->pEventSystem, player, "Reward" };
            // Posts one PickupLootEventData per stack that was put in; nothing is posted when the
            // context has no event system.
            const auto postPickup = [ & ]( const ItemStack& put ) {
                if( pContext->pEventSystem != nullptr )
                {
                    PickupLootEventData pickup = {};
                    pickup.entityId = player;
                    pickup.itemStack = put;
                    pContext->pEventSystem->postEventData( pickup, "Reward" );
                }
            };
            for( uint64_t index = 0u; index < count; ++index )
            {
                const RecipeItemStack& given = reward.rewardItems.pData[ index ];
                const ServerItemInfo* pItem = nullptr;
                const uint16_t itemIndex = findRewardItemIndex( pItems, given.itemId, &pItem );
                // An unknown reward item is only traced. The rest of the reward is still paid, and
                // this does not count as a failure.
                if( itemIndex == InvalidItemIndex )
                {
                    traceNodeLine( pContext, TraceLevel_Error, player, "Reward: Invalid Item Stack '0x%08x'\n",
                                   given.itemId );
                    continue;
                }
                if( isEntityItemIndex( itemIndex ) )
                {
                    // One entity per item, made by the item controller; the list lets the node take them back when
                    // the payment fails.
                    for( uint32_t made = 0u; made < given.quantity; ++made )
                    {
                        // The slot is looked up again for every entity, because each one fills a
                        // slot of its own. Running out partway fails the whole payment.
                        const uint16_t slot =
                            pInventory->findTargetSlotForItem( itemIndex, pItems, pInventory->getActionBarRange(),
                                                               pInventory->getBackpackRange(), InventoryNoSlot );
                        if( slot == InventoryNoSlot )
                        {
                            traceNodeLine( pContext, TraceLevel_Error, player,
                                           "Reward: No slot left for Item Stack '0x%08x'\n", given.itemId );
                            return false;
                        }
                        // The stack starts with quantity 0 and is passed by pointer to createPide,
                        // the item controller's call, before it is listed and put in a slot.
                        ItemStack stack = makeItemStack( itemIndex, 0u );
                        if( pContext->pItemController == nullptr || !pContext->pItemController->createPide( &stack ) )
                        {
                            traceNodeLine( pContext, TraceLevel_Error, player,
                                           "Reward Item Stack '0x%08x' could not be created\n", given.itemId );
                            return false;
                        }
                        if( pCreated != nullptr && !pCreated->append( stack ) )
                        {
                            // A stack that cannot be listed would escape the rollback, so its
                            // entity is destroyed here before the step fails.
                            pContext->pItemController->destroyItemDropEntity( &stack );
                            return false;
                        }
                        // The pickup event carries the stack as it was before putStackIntoSlot,
                        // which receives it by pointer.
                        const ItemStack put = stack;
                        if( !pInventory->putStackIntoSlot( &stack, pItem, slot, &sink ) )
                        {
                            traceNodeLine( pContext, TraceLevel_Error, player,
                                           "Reward: No slot left for Item Stack '0x%08x'\n", given.itemId );
                            return false;
                        }
                        postPickup( put );
                    }
                    continue;
                }
                // A plain reward goes to a single target slot in one put; a quantity larger than
                // that slot can take fails the put.
                const uint16_t slot =
                    pInventory->findTargetSlotForItem( itemIndex, pItems, pInventory->getActionBarRange(),
                                                       pInventory->getBackpackRange(), InventoryNoSlot );
                if( slot == InventoryNoSlot )
                {
                    traceNodeLine( pContext, TraceLevel_Error, player, "Reward: No slot left for Item Stack '0x%08x'\n",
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
                postPickup( put );
            }
            return true;
        }

        void callRewardXpScript( const QuestReward& reward, EntityId player, LuaState* pLuaState )
        {
            if( pLuaState != nullptr )
            {
                // The script gets the base XP value, the player and the scaleWith setting. Without
                // a Lua state, no XP is given and nothing is reported.
                callLuaRewardScript( pLuaState, reward.rewardXpScript.get(), "rewardXP", reward.xp, player,
                                     reward.scaleWith );
            }
        }

        void callRewardCreditsScript( const QuestReward& reward, EntityId player, LuaState* pLuaState )
        {
            if( pLuaState != nullptr )
            {
                // This mirrors the XP call for credits. It also does nothing when the Lua state is
                // null.
                callLuaRewardScript( pLuaState, reward.rewardCreditsScript.get(), "rewardCredits", reward.credits,
                                     player, reward.scaleWith );
            }
        }

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t, const ImpactDataArray& input )
        {
            // Only input of the QuestReward kind with at least one element is accepted, and only
            // its first element is paid.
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
            // With no target there is no inventory, so items are neither taken nor given. Only the
            // scripts run, with InvalidEntityId as the player, and the impact counts as paid.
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
            // The slots as they were, to put back when the reward cannot be paid whole, and the lists of what was
            // taken and made (entity items are one stack each).
            const uint64_t slotBytes = uint64_t( pInventory->slotCount ) * sizeof( ItemStack );
            // Capacities are worked out before anything is allocated, so the lists cannot grow
            // during the payment; append fails when one fills.
            const uint32_t removedCapacity = countRewardStacks( reward.turnInItems );
            const uint32_t createdCapacity = countRewardStacks( reward.rewardItems );
            ImpactStackAllocator* pStack = pContext->pStackAllocator;
            // The saved slots are allocated first, then the removed list, then the created list.
            // releaseStackBlocks frees them in the opposite order.
            void* pSaved = slotBytes != 0u ? pStack->allocate( slotBytes ) : nullptr;
            quest_reward_impact_node::RewardItemList removed;
            quest_reward_impact_node::RewardItemList created;
            removed.pStacks = removedCapacity != 0u
                                  ? static_cast< ItemStack* >( pStack->allocate( removedCapacity * sizeof( ItemStack ) ) )
                                  : nullptr;
            // A failed allocation leaves capacity 0, which then differs from the wanted capacity
            // whenever that was nonzero.
            removed.capacity = removed.pStacks != nullptr ? removedCapacity : 0u;
            created.pStacks = createdCapacity != 0u
                                  ? static_cast< ItemStack* >( pStack->allocate( createdCapacity * sizeof( ItemStack ) ) )
                                  : nullptr;
            created.capacity = created.pStacks != nullptr ? createdCapacity : 0u;
            // If any needed block is missing, the reward is not attempted. Whatever blocks were
            // obtained are freed, and the impact finishes unpaid.
            if( ( slotBytes != 0u && pSaved == nullptr ) || removed.capacity != removedCapacity ||
                created.capacity != createdCapacity )
            {
                releaseStackBlocks( pStack, created.pStacks, removed.pStacks, pSaved );
                finishWithResult( pImpact, false );
                return;
            }
            if( pSaved != nullptr )
            {
                // The slots are copied by memcpy before any change, so a failed payment can
                // restore them byte for byte.
                memcpy( pSaved, pInventory->pSlots, slotBytes );
            }
            const ItemRegistryAccessor* pItems = pContext->pItemRegistryAccessor;
            // Reward items are only given after every turn-in item was taken; a failed turn-in
            // skips giveRewardItems.
            const bool paid =
                takeTurnInItems( reward, target, pInventory, pItems, pContext->pEventSystem, &removed ) &&
                giveRewardItems( reward, target, pInventory, pItems, pContext, &created );
            if( paid )
            {
                callRewardXpScript( reward, target, pContext->pLuaState );
                callRewardCreditsScript( reward, target, pContext->pLuaState );
                // Scripts and metrics run only after both item steps succeeded, so a failed reward
                // grants no XP or credits.
                reportRewardToMetrics( pContext, reward, target );
                // The handed-in entity items are gone with the quest.
                destroyListedEntities( pContext, &removed );
                if( pContext->pEventSystem != nullptr )
                {
                    MarkAsDirtyForSaveEventData dirty = {};
                    dirty.entityId = target;
                    // The target is marked dirty for saving only when its inventory really changed
                    // hands.
                    pContext->pEventSystem->postEventData( dirty, "Reward" );
                }
            }
            else
            {
                if( pSaved != nullptr )
                {
                    // Copying the saved slots back undoes both partial removals and partial puts
                    // in one step. This restores any entity items that were taken.
                    memcpy( pInventory->pSlots, pSaved, slotBytes );
                }
                // The restored slots no longer hold the entities made for the reward.
                destroyListedEntities( pContext, &created );
            }
            // Both outcomes free the three blocks before finishing. None of them outlives this
            // call.
            releaseStackBlocks( pStack, created.pStacks, removed.pStacks, pSaved );
            finishWithResult( pImpact, paid );
        }
    }  // namespace quest_reward_impact_node

}  // namespace quor
