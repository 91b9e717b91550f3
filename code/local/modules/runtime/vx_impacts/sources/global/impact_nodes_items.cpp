/*
 * Item-related impact nodes, plus two entry points that run an item's check and collect impacts.
 * The nodes find an inventory through the context's accessor for the impact's owner or target and
 * read the impact's source data (item info, slot, exchange result). They then consume, collect,
 * test for presence or space, check for duplicate placement, or award credits. A failed lookup is
 * traced and ends the impact through failImpact; otherwise most nodes forward to
 * Impact::executeChildren. runItemCollectImpact builds a source record whose single
 * exchange-result entry the collect node overwrites, and copies that entry back to the caller's
 * stack.
 */
#include "vx_impacts/sources/global/impact_nodes_items.h"

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "vx_impacts/sources/global/lua_state.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/inventory.h"

#include "base/sources/global/trace.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Splits an item index into its entity-item flag bit and the remaining value, which the
        // traces print as "%b|%4u".
        bool isEntityItemFlagSet( uint16_t itemIndex )
        {
            return ( itemIndex & EntityItemIndexFlag ) != 0u;
        }
        uint32_t itemIndexWithoutFlag( uint16_t itemIndex )
        {
            return uint32_t( itemIndex & ~EntityItemIndexFlag );
        }

        // Null when the context has no inventory accessor; every caller treats null as a traced
        // failure.
        Inventory* findNodeInventory( ImpactContext* pContext, EntityId id )
        {
            return pContext->pInventoryAccessor != nullptr ? pContext->pInventoryAccessor->findInventory( id )
                                                           : nullptr;
        }

        // itemIndex starts as InvalidItemIndex and is returned unchanged when there is no item or
        // no registry accessor. Otherwise it holds whatever findItemById wrote for the item's id.
        uint16_t findSourceItemIndex( ImpactContext* pContext, const ServerItemInfo* pItem )
        {
            uint16_t itemIndex = InvalidItemIndex;
            const ServerItemInfo* pFound = nullptr;
            if( pItem != nullptr && pContext->pItemRegistryAccessor != nullptr )
            {
                static_cast< const ItemRegistryAccessor* >( pContext->pItemRegistryAccessor )
                    ->findItemById( &itemIndex, &pFound, pItem->itemId );
            }
            return itemIndex;
        }

        // One stack picked up into the inventory; what was taken (0 when nothing moved).
        uint32_t collectStackIntoInventory( Inventory* pInventory, ItemStack* pEntry, ImpactContext* pContext,
                                            EntityId target )
        {
            // The count offered is kept so the amount taken can be derived once the loop has
            // drained the entry.
            const uint32_t offered = getItemStackCount( *pEntry );
            // The player's selected slot is kept free when it is free, so that the pick-up does not change what
            // the player holds; it is still used when nothing else takes the item.
            uint16_t slotToAvoid = InventoryNoSlot;
            if( pContext->pEntityConfigProvider != nullptr )
            {
                const uint16_t selected = pContext->pEntityConfigProvider->getPlayerSlotIndex( target, 0u );
                const ItemStack* pSelected = pInventory->getSlot( selected );
                if( pSelected != nullptr && isItemStackEmpty( *pSelected ) )
                {
                    slotToAvoid = selected;
                }
            }
            // One sink, built from the event system and the target, is shared by every push in the
            // loop below.
            const InventoryEventSink sink{ pContext->pEventSystem, target };
            while( !isItemStackEmpty( *pEntry ) )
            {
                // Each pass looks for a slot across the action bar and the backpack for the
                // entry's item, with the selected slot excluded if it was found empty.
                const uint16_t slot = pInventory->findTargetSlotForItem(
                    pEntry->itemIndex.value, pContext->pItemRegistryAccessor, pInventory->getActionBarRange(),
                    pInventory->getBackpackRange(), slotToAvoid );
                if( slot == InventoryNoSlot )
                {
                    break;
                }
                const uint32_t before = getItemStackCount( *pEntry );
                // A true return from the push ends the loop at once, whatever is still left in the
                // entry.
                if( pushItemStackToSlot( pInventory, pEntry, pContext->pItemRegistryAccessor, slot, &sink ) )
                {
                    break;
                }
                // A slot that took nothing would be found again and again.
                if( getItemStackCount( *pEntry ) == before )
                {
                    break;
                }
            }
            // For example, 10 offered with 3 left in the entry gives 7 taken; when nothing moved,
            // the result is 0.
            return offered - getItemStackCount( *pEntry );
        }

        // User data handed through runEntityFilterStep, so the per-element callback can reach the
        // impact and context.
        struct ConsumeItemFilter
        {
            Impact* pImpact;
            ImpactContext* pContext;
        };

        // Returns the per-element answer to runEntityFilterStep. With the island's
        // NoItemConsumption flag set, every element answers true without touching any inventory.
        bool consumeFromElementTarget( void* pUser, const EntityInteractionData& element )
        {
            const ConsumeItemFilter* pFilter = static_cast< const ConsumeItemFilter* >( pUser );
            if( ( pFilter->pContext->islandFlags & IslandFlag_NoItemConsumption ) != 0u )
            {
                return true;
            }
            return consumeOneSourceItem( element.target.id, pFilter->pImpact, pFilter->pContext );
        }

        // Scripts answer any float; the event carries the low 32 bits of its integral part, and a value that no
        // 64-bit integer holds (or no number at all) awards nothing rather than an undefined conversion.
        uint32_t truncateCreditsAmount( float amount )
        {
            // The negated comparison also catches NaN, since any comparison with NaN is false. As
            // examples, 3.7 gives 3, while -2.5 truncates to -2 and wraps to 4294967294 in the low
            // 32 bits.
            if( !( std::fabs( amount ) < 9.2e18f ) )
            {
                return 0u;
            }
            return uint32_t( uint64_t( int64_t( amount ) ) );
        }
    }  // namespace

    // Removes one of the impact's source item from the entity's inventory. The source's slot is
    // used when one is set; otherwise the item is looked up by id and taken from the backpack
    // first, then from the action bar. Each failure traces, fails the impact and returns false, so
    // callers only need to stop.
    bool consumeOneSourceItem( EntityId entity, Impact* pImpact, ImpactContext* pContext )
    {
        Inventory* pInventory = findNodeInventory( pContext, entity );
        if( pInventory == nullptr )
        {
            traceNodeLine( pContext, TraceLevel_Error, entity,
                           "[Consume Item] Couldn't retrieve inventory from impact owner id %u.\n",
                           uint32_t( entity ) );
            failImpact( pImpact );
            return false;
        }
        const ImpactSourceData* pSource = getNodeSourceData( pImpact );
        if( pSource == nullptr )
        {
            traceNodeLine( pContext, TraceLevel_Error, entity, "[Consume Item] No impact user data provided.\n" );
            failImpact( pImpact );
            return false;
        }
        const InventoryEventSink sink{ pContext->pEventSystem, entity };
        if( pSource->inventorySlotIndex != InventoryNoSlot )
        {
            ItemStack held = makeEmptyItemStack();
            // Takes exactly one item from the recorded slot into a scratch stack that is then
            // dropped.
            if( pInventory->takeFromSlot( &held, pSource->inventorySlotIndex, 1u, &sink ) )
            {
                return true;
            }
            traceNodeLine( pContext, TraceLevel_Error, entity,
                           "[Consume Item] Couldn't pop item from inventory at slot %u.\n",
                           uint32_t( pSource->inventorySlotIndex ) );
            failImpact( pImpact );
            return false;
        }
        const uint16_t itemIndex = findSourceItemIndex( pContext, pSource->pItemInfo );
        // Short-circuit order: the action bar is only tried when the backpack gave no slot, and
        // neither is tried for an unknown item.
        if( itemIndex != InvalidItemIndex &&
            ( pInventory->removeOneItem( itemIndex, pInventory->getBackpackRange(), &sink ) != InventoryNoSlot ||
              pInventory->removeOneItem( itemIndex, pInventory->getActionBarRange(), &sink ) != InventoryNoSlot ) )
        {
            return true;
        }
        traceNodeLine( pContext, TraceLevel_Error, entity, "[Consume Item] Couldn't pop item 0x%08x from inventory.\n",
                       pSource->pItemInfo != nullptr ? uint32_t( pSource->pItemInfo->itemId ) : 0u );
        failImpact( pImpact );
        return false;
    }

    // Moves each non-empty input stack into the impact target's inventory. What could not be taken
    // is left in the matching entry of the source's exchange-result array, and one pickup-loot
    // event is posted per stack that moved. The impact fails when nothing at all was collected;
    // otherwise the children get the original input.
    void collect_item_stack_impact_node::handleImpactWithItemStack( Impact* pImpact, ImpactContext* pContext,
                                                                    uint32_t nodeIndex, const ImpactDataArray& input )
    {
        const EntityId target = pImpact->getTarget();
        Inventory* pInventory = findNodeInventory( pContext, target );
        if( pInventory == nullptr )
        {
            traceNodeLine( pContext, TraceLevel_Error, target,
                           "[Collect Item Stack] Couldn't retrieve inventory from impact target id %u.\n",
                           uint32_t( target ) );
            failImpact( pImpact );
            return;
        }
        ImpactSourceData* pSource = getWritableNodeSourceData( pImpact );
        if( pSource == nullptr )
        {
            traceNodeLine( pContext, TraceLevel_Error, target, "[Collect Item Stack] No impact user data provided.\n" );
            failImpact( pImpact );
            return;
        }
        // The result array is the starter's; a count without an array would be written through a null pointer.
        if( input.count != pSource->itemExchangeResultCount ||
            ( input.count != 0u && ( pSource->pItemExchangeResult == nullptr || input.pElements == nullptr ) ) )
        {
            traceNodeLine( pContext, TraceLevel_Error, target,
                           "[Collect Item Stack] Input Count does not match itemExchangeResult stack count.\n" );
            failImpact( pImpact );
            return;
        }
        // After the check above, a non-zero count guarantees both arrays, and both hold
        // input.count stacks.
        const ItemStack* pStacks = static_cast< const ItemStack* >( input.pElements );
        uint32_t total = 0u;
        for( uint64_t index = 0u; index < input.count; ++index )
        {
            // Copied by value, because the exchange-result entry it is written into gets drained
            // by the collection.
            const ItemStack stack = pStacks[ index ];
            if( isItemStackEmpty( stack ) )
            {
                traceNodeLine( pContext, TraceLevel_Warning, target,
                               "[Collect Item Stack] Empty item stack is ignored.\n" );
                continue;
            }
            // The result entry shares the input's index, so the result array mirrors the input;
            // entries for empty input stacks are left as the starter set them.
            ItemStack* pEntry = &pSource->pItemExchangeResult[ index ];
            *pEntry = stack;
            // The collected flag is set as soon as any non-empty stack is tried, even if the
            // inventory then takes nothing.
            pSource->collected = 1u;
            const uint32_t taken = collectStackIntoInventory( pInventory, pEntry, pContext, target );
            // A stack that moved nothing is traced and skipped with no event; the other stacks are
            // still tried.
            if( taken == 0u )
            {
                traceNodeLine( pContext, TraceLevel_Error, target,
                               "[Collect Item Stack] Couldn't push item index %b|%4u to inventory.\n",
                               isEntityItemFlagSet( stack.itemIndex.value ),
                               itemIndexWithoutFlag( stack.itemIndex.value ) );
                continue;
            }
            total += taken;
            EventHeader* pHeader = nullptr;
            if( pContext->pEventSystem != nullptr &&
                pContext->pEventSystem->postPickupLootEvent( &pHeader, "CollectItemStackImpact" ) )
            {
                PickupLootEventData* pData = static_cast< PickupLootEventData* >( pHeader->pData );
                pData->entityId = target;
                pData->itemStack.itemIndex = stack.itemIndex;
                // Entity items report the stack's own stackSizeOrPideId value; other items report
                // only what was taken, so 20 offered with 12 taken reports 12.
                pData->itemStack.stackSizeOrPideId =
                    isEntityItemIndex( stack.itemIndex.value ) ? stack.stackSizeOrPideId : uint16_t( taken );
            }
        }
        // Reached with 0 when every stack was empty or every push moved nothing.
        if( total == 0u )
        {
            traceNodeLine( pContext, TraceLevel_Error, target, "[Collect Item Stack] No items have been collected.\n" );
            failImpact( pImpact );
            return;
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    void consume_item_impact_node::handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext,
                                                                          uint32_t nodeIndex,
                                                                          const ImpactDataArray& input )
    {
        // The filter holds only the stack's pointers, and it lives for the whole
        // runEntityFilterStep call that uses it.
        ConsumeItemFilter filter{ pImpact, pContext };
        runEntityFilterStep( pImpact, pContext, nodeIndex, input, &consumeFromElementTarget, &filter );
    }

    void consume_item_impact_node::handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                 const ImpactDataArray& input )
    {
        // With NoItemConsumption set, the owner's item is left alone and the children run. A false
        // from consumeOneSourceItem has already failed the impact, so returning is enough.
        if( ( pContext->islandFlags & IslandFlag_NoItemConsumption ) == 0u &&
            !consumeOneSourceItem( pImpact->getOwner(), pImpact, pContext ) )
        {
            return;
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    // Rejects placing an item when any of its prop spawn templates already carries the chosen
    // component type, posting placement feedback and setting the user result to false. Otherwise
    // the user result is true. Either way the impact finishes, and no children run.
    void duplicate_check_item_impact_node::handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                         const ImpactDataArray& )
    {
        const ImpactSourceData* pSource = getNodeSourceData( pImpact );
        if( pSource == nullptr || pSource->pItemInfo == nullptr )
        {
            failImpact( pImpact );
            return;
        }
        const DuplicateCheckItemImpactNodeConfig* pConfig =
            getNodeConfig< DuplicateCheckItemImpactNodeConfig >( pImpact, nodeIndex );
        EntityConfigProvider* pProvider = pContext->pEntityConfigProvider;
        uint32_t componentType = 0u;
        // The loop does not break, so the last registered entry in the config's list wins;
        // componentType stays 0 when none is registered or there is no provider.
        for( uint32_t index = 0u; pProvider != nullptr && pConfig->checkComponentType.pData != nullptr &&
                                  index < pConfig->checkComponentType.count;
             ++index )
        {
            if( pProvider->isComponentTypeRegistered( pConfig->checkComponentType.pData[ index ] ) )
            {
                componentType = pConfig->checkComponentType.pData[ index ];
            }
        }
        const ServerItemInfo& item = *pSource->pItemInfo;
        for( uint32_t index = 0u;
             pProvider != nullptr && item.spawnInfos.pData != nullptr && index < item.spawnInfos.count; ++index )
        {
            const ItemSpawnInfo& spawnInfo = item.spawnInfos.pData[ index ];
            // A prop spawn info names its one prop (its propSpawnInfo entry) by the template; 0 names none.
            if( spawnInfo.typeId != ItemSpawnInfoType_Prop || spawnInfo.entityTemplate == 0u ||
                !pProvider->hasComponentOnTemplate( componentType, spawnInfo.entityTemplate ) )
            {
                continue;
            }
            EventHeader* pHeader = nullptr;
            if( pContext->pEventSystem != nullptr && pContext->pEventSystem->postEvent< ItemUseFeedbackEventData >(
                                                         &pHeader, "duplicate item placement not valid" ) )
            {
                ItemUseFeedbackEventData* pData = static_cast< ItemUseFeedbackEventData* >( pHeader->pData );
                pData->type = DuplicateItemPlacementFeedback;
                pData->inventorySlotIndex = pSource->inventorySlotIndex;
                // The feedback goes to the impact's spawner, while the slot comes from the source
                // data.
                pData->sourceEntityId = pImpact->getSpawner();
            }
            pImpact->setUserResult( false );
            finishImpact( pImpact );
            return;
        }
        pImpact->setUserResult( true );
        finishImpact( pImpact );
    }

    // Passes the input on only when the owner's inventory holds at least one of the source item,
    // counting the action bar and then the backpack. An unknown item, or a count of zero in both
    // ranges, fails the impact.
    void is_item_available_impact_node::handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                      const ImpactDataArray& input )
    {
        const Inventory* pInventory = findNodeInventory( pContext, pImpact->getOwner() );
        if( pInventory == nullptr )
        {
            traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(),
                           "[Is Item Available] Couldn't retrieve inventory from impact owner id %u.\n",
                           uint32_t( pImpact->getOwner() ) );
            failImpact( pImpact );
            return;
        }
        const ImpactSourceData* pSource = getNodeSourceData( pImpact );
        if( pSource == nullptr )
        {
            traceNodeLine( pContext, TraceLevel_Error, pImpact->getOwner(),
                           "[Is Item Available] No impact user data provided.\n" );
            failImpact( pImpact );
            return;
        }
        const uint16_t itemIndex = findSourceItemIndex( pContext, pSource->pItemInfo );
        if( itemIndex == InvalidItemIndex ||
            ( pInventory->countItemInRange( itemIndex, pInventory->getActionBarRange() ) == 0u &&
              pInventory->countItemInRange( itemIndex, pInventory->getBackpackRange() ) == 0u ) )
        {
            failImpact( pImpact );
            return;
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    void is_space_available_for_item_impact_node::handleImpact( Impact* pImpact, ImpactContext* pContext,
                                                                uint32_t nodeIndex, const ImpactDataArray& input )
    {
        const Inventory* pInventory = findNodeInventory( pContext, pImpact->getTarget() );
        if( pInventory == nullptr )
        {
            traceNodeLine( pContext, TraceLevel_Error, pImpact->getTarget(),
                           "[Is Space Available For Item] Couldn't retrieve inventory from impact target id %u.\n",
                           uint32_t( pImpact->getTarget() ) );
            failImpact( pImpact );
            return;
        }
        // Same kind, no elements: a SetResult node below will read this as an emptied input and
        // turn its result round.
        const ImpactDataArray none{ input.elementType, nullptr, 0u };
        const IsSpaceAvailableForItemImpactNodeConfig* pConfig =
            getNodeConfig< IsSpaceAvailableForItemImpactNodeConfig >( pImpact, nodeIndex );
        // The allMustFit mode only reports itself as not implemented and hands the children the
        // empty input.
        if( pConfig->allMustFit )
        {
            QUOR_REPORT_NOT_IMPLEMENTED( "quor::is_space_available_for_item_impact_node::handleImpact" );
            Impact::executeChildren( pImpact, pContext, none, nodeIndex );
            return;
        }
        const ItemStack* pStacks = static_cast< const ItemStack* >( input.pElements );
        bool fits = false;
        // Stops at the first stack that finds a slot in either range, so later stacks are not
        // checked.
        for( uint64_t index = 0u; pStacks != nullptr && index < input.count && !fits; ++index )
        {
            const uint16_t itemIndex = pStacks[ index ].itemIndex.value;
            const ServerItemInfo* pItem = findItemInfo( pContext->pItemRegistryAccessor, itemIndex );
            // An input stack whose item info is missing fails the impact, even when an earlier
            // stack in the input was already checked.
            if( pItem == nullptr )
            {
                traceNodeLine( pContext, TraceLevel_Error, pImpact->getTarget(),
                               "[Is Space Available For Item] Couldn't find item info for item index %b|%4u.\n",
                               isEntityItemFlagSet( itemIndex ), itemIndexWithoutFlag( itemIndex ) );
                failImpact( pImpact );
                return;
            }
            fits = pInventory->findSlotForStack( itemIndex, pItem, pInventory->getActionBarRange(), InventoryNoSlot ) !=
                       InventoryNoSlot ||
                   pInventory->findSlotForStack( itemIndex, pItem, pInventory->getBackpackRange(), InventoryNoSlot ) !=
                       InventoryNoSlot;
        }
        // Children get the full input when any stack fits; otherwise they get the empty input of
        // the same kind.
        Impact::executeChildren( pImpact, pContext, fits ? input : none, nodeIndex );
    }

    // Sends the same script-computed credit amount to each entity element's target, then forwards
    // the input. A node with no script fails the impact.
    void earn_credits_impact_node::handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                 const ImpactDataArray& input )
    {
        const EarnCreditsImpactNodeConfig* pConfig = getNodeConfig< EarnCreditsImpactNodeConfig >( pImpact, nodeIndex );
        const LuaObject* pScript = pConfig->rewardCreditsScript.get();
        if( pScript == nullptr )
        {
            failImpact( pImpact );
            return;
        }
        float amount = 0.0f;
        if( pContext->pLuaState != nullptr )
        {
            // amount is written by the script call; without a Lua state it stays 0, and the events
            // still go out with 0 credits.
            LuaState::call( pContext->pLuaState, &amount, pConfig->credits, "getCreditsReward", pScript );
        }
        // Only an EntityInteractionData element has a target id; reading other kinds as one would read past them.
        const EntityInteractionData* pElements = getEntityElements( input );
        for( uint64_t index = 0u; pElements != nullptr && index < input.count; ++index )
        {
            EventHeader* pHeader = nullptr;
            if( pContext->pEventSystem != nullptr &&
                pContext->pEventSystem->postEvent< EarnCreditsEventData >( &pHeader, nullptr ) )
            {
                EarnCreditsEventData* pData = static_cast< EarnCreditsEventData* >( pHeader->pData );
                pData->entityId = pElements[ index ].target.id;
                pData->credits = truncateCreditsAmount( amount );
            }
        }
        Impact::executeChildren( pImpact, pContext, input, nodeIndex );
    }

    // Runs the item's check impact once on the given stack. It returns true when the item has no
    // check impact and false when there is no impact system; otherwise it returns the run's
    // result. The stack serves both as the single input element and as the source data bytes.
    bool runItemCheckImpact( ImpactSystem* pImpacts, const ServerItemInfo* pItem, const ItemStack& stack,
                             EntityId owner, EntityId target )
    {
        const ImpactDescription* pCheck =
            pItem != nullptr ? static_cast< const ImpactDescription* >( pItem->checkImpact.get() ) : nullptr;
        if( pCheck == nullptr )
        {
            return true;
        }
        if( pImpacts == nullptr )
        {
            return false;
        }
        const ImpactDataArray input{ ItemStackDataKind, &stack, 1u };
        return pImpacts->executeImpactOnce( owner, target, InvalidEntityId, pCheck, &input,
                                            impactsystem::InvalidImpactId, 0u, &stack, sizeof( stack ) );
    }

    // Runs the item's collect impact once and writes what the inventory did not take back into
    // *pStack. It returns false without running when there is no impact, no impact system or an
    // empty stack. The single-entry result array matches the one-element input, which satisfies
    // the collect node's count check.
    bool runItemCollectImpact( ImpactSystem* pImpacts, const ServerItemInfo* pItem, ItemStack* pStack, EntityId owner,
                               EntityId target )
    {
        const ImpactDescription* pCollect =
            pItem != nullptr ? static_cast< const ImpactDescription* >( pItem->collectImpact.get() ) : nullptr;
        if( pCollect == nullptr || pImpacts == nullptr || isItemStackEmpty( *pStack ) )
        {
            return false;
        }
        // The impact writes what the inventory did not take into the exchange result; untouched, it stays the stack.
        ItemStack remainder = *pStack;
        ImpactSourceData source = {};
        source.pItemInfo = pItem;
        source.inventorySlotIndex = 0xffffu;
        source.pItemExchangeResult = &remainder;
        source.itemExchangeResultCount = 1u;
        // A separate copy for the input keeps the read-only input apart from the entry the collect
        // node overwrites.
        const ItemStack offered = *pStack;
        const ImpactDataArray input{ ItemStackDataKind, &offered, 1u };
        const bool result = pImpacts->executeImpactOnce( owner, target, InvalidEntityId, pCollect, &input,
                                                         impactsystem::InvalidImpactId, 0u, &source, sizeof( source ) );
        *pStack = remainder;
        return result;
    }
}  // namespace quor
