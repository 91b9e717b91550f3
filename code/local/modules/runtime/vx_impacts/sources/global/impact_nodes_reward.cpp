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
        constexpr uint32_t MaxStackPiece = 0xffffu;

        // The item index of a reward stack's item; InvalidItemIndex when the registry does not know it.
        uint16_t findRewardItemIndex( const ItemRegistryAccessor* pItems, uint32_t itemId )
        {
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pItem = nullptr;
            if( pItems != nullptr )
            {
                pItems->findItemById( &itemIndex, &pItem, itemId );
            }
            return pItem != nullptr ? itemIndex : InvalidItemIndex;
        }

        // Backpack and action bar lie next to each other, the backpack first.
        InventorySlotRange getRewardRange( const Inventory* pInventory )
        {
            return makeInventorySlotRange( pInventory->getBackpackFirstSlot(), pInventory->getActionBarEnd() );
        }

        void dropAtPlayer( ImpactContext* pContext, EntityId player, const ItemStack& stack )
        {
            if( pContext->pEventSystem == nullptr )
            {
                return;
            }
            LootDropItemStackEventData drop = {};
            drop.dropStyle = 0u;
            drop.itemStack = stack;
            drop.droppingEntityId = player;
            drop.lootSourceOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            if( pContext->pPositionProvider != nullptr )
            {
                pContext->pPositionProvider->getEntityTransform( &drop.position, nullptr, player, CurrentTransformKey );
            }
            pContext->pEventSystem->postEventData( drop, "Reward" );
        }

        void runRewardScripts( ImpactContext* pContext, const QuestReward& reward, EntityId entity )
        {
            if( pContext->pLuaState == nullptr )
            {
                return;
            }
            const LuaRewardScripts scripts = { reward.xp, reward.credits, reward.scaleWith, reward.rewardXpScript.get(),
                                               reward.rewardCreditsScript.get() };
            callLuaRewardScripts( pContext->pLuaState, scripts, entity );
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
            for( uint64_t index = 0u; index < count; ++index )
            {
                const RecipeItemStack& wanted = reward.turnInItems.pData[ index ];
                const uint16_t itemIndex = findRewardItemIndex( pItems, wanted.itemId );
                if( itemIndex == InvalidItemIndex || pInventory->countItemInRange( itemIndex, range ) < wanted.quantity )
                {
                    return false;
                }
            }
            const InventoryEventSink sink{ pEventSystem, player };
            for( uint64_t index = 0u; index < count; ++index )
            {
                const RecipeItemStack& wanted = reward.turnInItems.pData[ index ];
                const uint16_t itemIndex = findRewardItemIndex( pItems, wanted.itemId );
                for( uint32_t taken = 0u; taken < wanted.quantity; ++taken )
                {
                    if( pInventory->removeOneItem( itemIndex, range, &sink ) == InventoryNoSlot )
                    {
                        return false;
                    }
                }
            }
            return true;
        }

        bool giveRewardItems( const QuestReward& reward, EntityId player, Inventory* pInventory,
                              const ItemRegistryAccessor* pItems, ImpactContext* pContext )
        {
            const uint64_t count = reward.rewardItems.pData != nullptr ? reward.rewardItems.count : 0u;
            // Every item is known before anything is given, so that a refusal leaves nothing behind.
            for( uint64_t index = 0u; index < count; ++index )
            {
                const uint16_t itemIndex = findRewardItemIndex( pItems, reward.rewardItems.pData[ index ].itemId );
                // Items that are entities of their own need the item controller, which impacts do not have.
                if( itemIndex == InvalidItemIndex || isEntityItemIndex( itemIndex ) )
                {
                    traceNodeLine( pContext, TraceLevel_Error, player, "Reward: Invalid Item Stack\n" );
                    return false;
                }
            }
            const InventoryEventSink sink{ pContext->pEventSystem, player };
            const InventorySlotRange range = getRewardRange( pInventory );
            for( uint64_t index = 0u; index < count; ++index )
            {
                const RecipeItemStack& given = reward.rewardItems.pData[ index ];
                const uint16_t itemIndex = findRewardItemIndex( pItems, given.itemId );
                uint32_t left = given.quantity;
                while( left > 0u )
                {
                    const uint32_t piece = left < MaxStackPiece ? left : MaxStackPiece;
                    left -= piece;
                    ItemStack stack = makeItemStack( itemIndex, uint16_t( piece ) );
                    if( !pushItemStack( pInventory, &stack, pItems, range, &sink ) && !isItemStackEmpty( stack ) )
                    {
                        traceNodeLine( pContext, TraceLevel_Warning, player, "No slot left\n" );
                        dropAtPlayer( pContext, player, stack );
                    }
                }
            }
            return true;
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
                runRewardScripts( pContext, reward, InvalidEntityId );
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
                runRewardScripts( pContext, reward, target );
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
