/*
 * Equips a player's items from its inventory. checkEquipItem is the single path that checks an
 * action (vanity slot, slot mask, slot type, owner player, usage requirements), stops the slot's
 * previous impact, starts the new one and posts the equipped event. initialize runs the hand slot
 * and the equipment range through it quietly, equipUnwornItems retries what requirements refused,
 * and inventory slot-changed events reach it through equipSlot. The fallback hand action is shared
 * state: every HandRight action moves its inventory slot, and an empty or unknown hand item falls
 * back to it. handleEquipAction filters client actions by blocking time and inventory contents
 * before calling in.
 */
#include "player_control/sources/global/equipment_controller.h"

#include "base/sources/global/trace.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        // No bit set means no slot type admits the item, so the mask test in checkEquipItem
        // refuses it.
        constexpr uint16_t NoEquipmentMask = 0u;

        // Without equipment spawn info an item can only be held in the hand.
        uint16_t getItemEquipmentMask( const ServerItemInfo* pItem )
        {
            // A missing item record gets the empty mask, not the hand-only one.
            if( pItem == nullptr )
            {
                return NoEquipmentMask;
            }
            // One bit per slot type; for example a mask of only 1 << HandRight admits the item in
            // the right hand and nowhere else.
            const ItemSpawnInfo* pEquipment = pItem->findSpawnInfo( ItemSpawnInfoType_Equipment );
            return pEquipment != nullptr ? pEquipment->equipmentSlotMask
                                         : uint16_t( 1u << EquipmentSlotType_HandRight );
        }

        // The stack keeps an entity item's id in stackSizeOrPideId; plain items, missing slots and
        // stacks without an id give InvalidEntityId.
        EntityId getItemEntity( const Inventory* pInventory, uint16_t slot )
        {
            const ItemStack* pStack = pInventory != nullptr ? pInventory->getSlot( slot ) : nullptr;
            if( pStack == nullptr || !isEntityItemIndex( pStack->itemIndex.value ) ||
                pStack->stackSizeOrPideId == NoPideId )
            {
                return InvalidEntityId;
            }
            return pStack->stackSizeOrPideId;
        }

        // Refusals go through the services' rate-limited table with its clock, keyed by owner, so
        // a client repeating a refused action cannot flood the trace; without a table the line is
        // traced directly.
        void warnEquip( EquipmentServices* pServices, EntityId owner, const char* pLine )
        {
            uint64_t now = 0u;
            RateLimitedWarnings* pWarnings = pServices->getWarnings( &now );
            if( pWarnings != nullptr )
            {
                traceRateLimited( pWarnings, now, TraceLevel_Warning, owner, pLine );
                return;
            }
            traceWarning( pLine );
        }

        // checkEquipItem uses this to tell whether an action is the fallback hand itself, which
        // stops a failing fallback from calling equipFallbackHand again.
        bool isSameAction( const EquipAction& first, const EquipAction& second )
        {
            return first.equipmentSlotType == second.equipmentSlotType &&
                   first.itemIndex.value == second.itemIndex.value &&
                   first.inventorySlotIndex == second.inventorySlotIndex;
        }
    }  // namespace

    // Entries not marked required are ignored. Example: required options {A, B}: class B passes,
    // class C fails. With no required entry every class passes, including when the list is empty.
    bool checkItemClassRequirements( uint32_t classCrc, const ItemUsageRequirements& requirements )
    {
        bool anyRequired = false;
        for( uint32_t i = 0u; i < requirements.characterClassRequirements.count; ++i )
        {
            const CharacterClassOptionReference& option = requirements.characterClassRequirements.pData[ i ];
            if( !option.isRequired )
            {
                continue;
            }
            anyRequired = true;
            if( option.classOption == classCrc )
            {
                return true;
            }
        }
        return !anyRequired;
    }

    namespace
    {
        // One failing getter or one value below its minimum refuses at once; the negated >= also
        // refuses a NaN value. An empty requirement list passes.
        template< typename GetValue >
        bool checkAttributes( const ItemUsageRequirements& requirements, GetValue getValue )
        {
            for( uint32_t i = 0u; i < requirements.attributeRequirements.count; ++i )
            {
                const AttributeRequirement& requirement = requirements.attributeRequirements.pData[ i ];
                float value = 0.0f;
                if( !getValue( &value, requirement.attributeName ) || !( value >= requirement.minimalValue ) )
                {
                    return false;
                }
            }
            return true;
        }
    }  // namespace

    bool checkItemRequirements( ImpactSystemServices* pImpacts, const Impact* pOwnerImpact, uint32_t classCrc,
                                const ItemUsageRequirements& requirements )
    {
        // Without impact services or an owner impact the getter fails, so any attribute
        // requirement refuses, while an item with none still passes.
        const bool attributesMet =
            checkAttributes( requirements,
                             [ & ]( float* pValue, uint32_t name )
                             {
                                 return pImpacts != nullptr && pOwnerImpact != nullptr &&
                                        pImpacts->getAttributeValue( pValue, pOwnerImpact, name );
                             } );
        return attributesMet && checkItemClassRequirements( classCrc, requirements );
    }

    bool checkItemAttributeRequirementsOfEntity( ImpactFinder* pLookup, EntityId id,
                                                 const ItemUsageRequirements& requirements )
    {
        if( pLookup == nullptr )
        {
            return true;
        }
        // Tested before the attributes, so an entity without an impact fails even for an item with
        // no attribute requirement.
        if( pLookup->getEntityImpact( id ) == nullptr )
        {
            return false;
        }
        return checkAttributes( requirements, [ & ]( float* pValue, uint32_t name )
                                { return pLookup->getEntityAttributeValue( pValue, id, name ); } );
    }

    void EquipmentController::initialize( EquipmentServices* pEquipmentServices, EntityId owner,
                                          uint16_t defaultHandItemIndex, uint16_t storedActionBarSlot )
    {
        pServices = pEquipmentServices;
        ownerId = owner;
        // The records are cleared before the inventory lookup, so an owner without an inventory
        // ends with nothing equipped and only the fallback set.
        for( uint32_t type = 0u; type < EquipmentSlotType_Count; ++type )
        {
            equipped[ type ] = EquippedItemRecord{ { InvalidItemIndex }, EquipNoSlot };
            impactIds[ type ] = EquipNoImpact;
            impactSlots[ type ] = EquipNoSlot;
        }
        // The fallback starts at inventory slot 0; checkEquipItem moves it to the slot of each
        // HandRight action.
        fallbackHandAction = EquipAction{ EquipmentSlotType_HandRight, { defaultHandItemIndex }, 0u };
        const Inventory* pInventory = pServices != nullptr ? pServices->findInventory( owner ) : nullptr;
        if( pInventory == nullptr )
        {
            return;
        }
        const InventorySlotRange actionBar = pInventory->getActionBarRange();
        // The first action bar slot is the default; a stored slot replaces it only when it lies
        // inside the action bar.
        uint16_t handSlot = uint16_t( getSlotRangeFirst( actionBar ) );
        if( storedActionBarSlot != EquipNoSlot )
        {
            if( isSlotInRange( storedActionBarSlot, actionBar ) )
            {
                handSlot = storedActionBarSlot;
            }
            else
            {
                traceWarning( "[EquipmentController] initial actionBarInventorySlotIndex is not an action bar index. "
                              "Selecting first slot.\n" );
            }
        }
        // Refusals for requirements wait for equipUnwornItems: the owner's attributes are not loaded yet.
        quietRequirementRefusals = true;
        // An empty or missing hand slot passes InvalidItemIndex, which checkEquipItem replaces by
        // the fallback hand action.
        const ItemStack* pHand = pInventory->getSlot( handSlot );
        checkEquipItem( EquipAction{
            EquipmentSlotType_HandRight, { pHand != nullptr ? pHand->itemIndex.value : InvalidItemIndex }, handSlot } );
        const InventorySlotRange equipment = pInventory->getEquipmentRange();
        for( uint32_t slot = getSlotRangeFirst( equipment ); slot < getSlotRangeEnd( equipment ); ++slot )
        {
            const ItemStack* pStack = pInventory->getSlot( slot );
            if( pStack == nullptr || isItemStackEmpty( *pStack ) )
            {
                continue;
            }
            // Each non-empty equipment slot is equipped as the slot type the inventory assigns to
            // it.
            checkEquipItem( EquipAction{ uint8_t( pInventory->getEquipmentSlotTypeOfSlot( slot ) ), pStack->itemIndex,
                                         uint16_t( slot ) } );
        }
        // From here on, refusals for requirements are warned again.
        quietRequirementRefusals = false;
    }

    void EquipmentController::equipUnwornItems()
    {
        const Inventory* pInventory = pServices != nullptr ? pServices->findInventory( ownerId ) : nullptr;
        if( pInventory == nullptr )
        {
            return;
        }
        // The hand item still in the slot the fallback stands in for is tried again.
        const EquippedItemRecord& hand = equipped[ EquipmentSlotType_HandRight ];
        // Only while the fallback stands in is the hand retried, and only when the slot still
        // holds the item the record kept; a changed slot is left to the slot-changed events.
        const ItemStack* pHand = handHeldByFallback ? pInventory->getSlot( fallbackHandAction.inventorySlotIndex )
                                                    : nullptr;
        if( pHand != nullptr && !isItemStackEmpty( *pHand ) && pHand->itemIndex.value == hand.itemIndex.value )
        {
            checkEquipItem( EquipAction{ uint8_t( EquipmentSlotType_HandRight ), pHand->itemIndex,
                                         fallbackHandAction.inventorySlotIndex } );
        }
        const InventorySlotRange equipment = pInventory->getEquipmentRange();
        for( uint32_t slot = getSlotRangeFirst( equipment ); slot < getSlotRangeEnd( equipment ); ++slot )
        {
            const ItemStack* pStack = pInventory->getSlot( slot );
            const uint32_t slotType = pInventory->getEquipmentSlotTypeOfSlot( slot );
            // Slot types out of range and slot types already worn are skipped, so worn items are
            // not equipped again and their impacts are not restarted.
            if( pStack == nullptr || isItemStackEmpty( *pStack ) || slotType >= EquipmentSlotType_Count ||
                equipped[ slotType ].itemIndex.value != InvalidItemIndex )
            {
                continue;
            }
            checkEquipItem( EquipAction{ uint8_t( slotType ), pStack->itemIndex, uint16_t( slot ) } );
        }
    }

    bool EquipmentController::equipFallbackHand()
    {
        return checkEquipItem( fallbackHandAction );
    }

    bool EquipmentController::checkEquipItem( const EquipAction& requested )
    {
        if( pServices == nullptr )
        {
            return false;
        }
        const Inventory* pInventory = pServices->findInventory( ownerId );
        // Vanity slots are refused first, whatever slot type is asked.
        if( pInventory != nullptr && isSlotInRange( requested.inventorySlotIndex, pInventory->getVanityRange() ) )
        {
            warnEquip( pServices, ownerId, "This item can't be equipped because it's a vanity item!\n" );
            return false;
        }
        if( requested.equipmentSlotType >= EquipmentSlotType_Count )
        {
            return false;
        }
        EquipAction action = requested;
        if( action.equipmentSlotType == EquipmentSlotType_HandRight )
        {
            // Every HandRight action, even an empty one, moves the fallback to its inventory slot,
            // so the fallback then stands in for that slot.
            fallbackHandAction.inventorySlotIndex = action.inventorySlotIndex;
            if( action.itemIndex.value == InvalidItemIndex )
            {
                // An empty hand becomes the fallback action itself, carrying the slot just copied.
                action = fallbackHandAction;
            }
        }
        const uint32_t slotType = action.equipmentSlotType;
        // Computed after the substitution, so an empty hand request counts as the fallback.
        const bool isFallback = isSameAction( action, fallbackHandAction );
        const ServerItemInfo* pItem = findItemInfo( pServices->getItems(), action.itemIndex.value );
        if( pItem == nullptr )
        {
            traceVerbose( "This item can't be equipped because it's invalid!\n" );
            // An unknown hand item falls back to the fallback item. An unknown fallback, or an
            // unknown item in another slot, empties the slot instead, which ends the fallback
            // chain.
            if( slotType == EquipmentSlotType_HandRight && !isFallback )
            {
                equipFallbackHand();
            }
            else
            {
                stopEquipmentSlotImpact( slotType );
            }
            return false;
        }
        const uint16_t mask = getItemEquipmentMask( pItem );
        if( ( mask & ( 1u << slotType ) ) == 0u )
        {
            warnEquip( pServices, ownerId, "This item can't be equipped because it's not allowed!\n" );
            return false;
        }
        // HandRight skips this test; the mask has already admitted the item there.
        if( slotType != EquipmentSlotType_HandRight && !pServices->isItemAllowedInSlotType( pItem, slotType ) )
        {
            warnEquip( pServices, ownerId, "This item can't be equipped because it's invalid!\n" );
            return false;
        }
        uint32_t classCrc = 0u;
        // Refused here, the slot keeps what it wore.
        if( !pServices->findOwnerPlayer( ownerId, &classCrc ) )
        {
            return false;
        }
        // The previous impact stops before the requirement test, so an item refused for
        // requirements leaves the slot empty, or the hand on the fallback.
        if( equipped[ slotType ].itemIndex.value != InvalidItemIndex )
        {
            stopEquipmentSlotImpact( slotType );
        }
        if( !pServices->meetsItemRequirements( ownerId, classCrc, pItem ) )
        {
            // When the fallback equips in place of a refused hand item, the record is then
            // overwritten with the refused item's index while the impact stays the fallback's.
            // equipUnwornItems relies on that index to recognise the slot and retry it.
            if( slotType == EquipmentSlotType_HandRight && !isFallback && equipFallbackHand() )
            {
                equipped[ slotType ].itemIndex = action.itemIndex;
                handHeldByFallback = true;
                return true;
            }
            if( !quietRequirementRefusals )
            {
                warnEquip( pServices, ownerId, "This item can't be equipped due to unmatched requirements!\n" );
            }
            return false;
        }
        if( slotType == EquipmentSlotType_HandRight )
        {
            handHeldByFallback = false;
        }
        // The impact's inventory slot is recorded so stopEquipmentSlotImpact can find the item
        // entity again and clear its link.
        const EntityId itemEntity = getItemEntity( pInventory, action.inventorySlotIndex );
        impactSlots[ slotType ] = action.inventorySlotIndex;
        impactIds[ slotType ] = pServices->startEquipImpact( ownerId, pItem, itemEntity );
        EventSystem* pEvents = pServices->getEventSystem();
        if( pEvents != nullptr )
        {
            EquipmentEquippedEventData event = {};
            event.entityId = ownerId;
            event.equipmentSlotType = slotType;
            event.itemId = pItem->itemId;
            pEvents->postEventData( event, "EquipmentController" );
        }
        // Written last, after the impact start and the event.
        equipped[ slotType ] = EquippedItemRecord{ action.itemIndex, action.inventorySlotIndex };
        return true;
    }

    void EquipmentController::stopEquipmentSlotImpact( uint32_t slotType )
    {
        if( pServices == nullptr || slotType >= EquipmentSlotType_Count )
        {
            return;
        }
        // An impact that is no longer live is not stopped, but the records are still cleared and
        // the unequipped event is still posted.
        if( impactIds[ slotType ] != EquipNoImpact && pServices->isImpactLive( impactIds[ slotType ] ) )
        {
            const EntityId itemEntity = getItemEntity( pServices->findInventory( ownerId ), impactSlots[ slotType ] );
            if( itemEntity != InvalidEntityId )
            {
                pServices->clearItemEntityImpactLink( itemEntity );
            }
            pServices->stopImpact( impactIds[ slotType ] );
        }
        impactIds[ slotType ] = EquipNoImpact;
        impactSlots[ slotType ] = EquipNoSlot;
        // The event names the item still in the record, which is why the record is cleared only
        // after it.
        const ServerItemInfo* pItem = findItemInfo( pServices->getItems(), equipped[ slotType ].itemIndex.value );
        EventSystem* pEvents = pServices->getEventSystem();
        if( pItem != nullptr && pEvents != nullptr )
        {
            EquipmentUnequippedEventData event = {};
            event.entityId = ownerId;
            event.equipmentSlotType = slotType;
            event.itemId = pItem->itemId;
            pEvents->postEventData( event, "EquipmentController" );
        }
        equipped[ slotType ] = EquippedItemRecord{ { InvalidItemIndex }, EquipNoSlot };
    }

    // Impacts are stopped without unequipped events and without clearing the equipped records;
    // dropping the services makes later calls return early.
    void EquipmentController::shutdown()
    {
        if( pServices != nullptr )
        {
            for( uint32_t type = 0u; type < EquipmentSlotType_Count; ++type )
            {
                if( impactIds[ type ] != EquipNoImpact )
                {
                    pServices->stopImpact( impactIds[ type ] );
                    impactIds[ type ] = EquipNoImpact;
                }
            }
        }
        pServices = nullptr;
    }

    void EquipmentController::equipSlot( uint32_t slotType, const ItemStack& stack, uint16_t slot )
    {
        // An emptied slot: the hand switches to the fallback, any other slot type is emptied.
        if( isItemStackEmpty( stack ) )
        {
            if( slotType == EquipmentSlotType_HandRight )
            {
                // The fallback hand already held there needs no new equip.
                if( equipped[ slotType ].itemIndex.value != fallbackHandAction.itemIndex.value )
                {
                    fallbackHandAction.inventorySlotIndex = slot;
                    equipFallbackHand();
                }
                return;
            }
            stopEquipmentSlotImpact( slotType );
            return;
        }
        // A stack with the same item index is left alone unless it is an entity item, which is
        // equipped again on every change.
        if( stack.itemIndex.value != equipped[ slotType ].itemIndex.value ||
            isEntityItemIndex( stack.itemIndex.value ) )
        {
            checkEquipItem( EquipAction{ uint8_t( slotType ), stack.itemIndex, slot } );
        }
    }

    void EquipmentController::handleInventorySlotChanged( const InventorySlotChangedEventData& data )
    {
        if( pServices == nullptr || data.sourceId != ownerId )
        {
            return;
        }
        const Inventory* pInventory = pServices->findInventory( ownerId );
        if( pInventory == nullptr )
        {
            return;
        }
        // Index 0xffff means the whole inventory, so every usable slot is visited; otherwise only
        // that slot, for example index 12 visits [12, 13).
        const uint32_t first = data.inventorySlotIndex == 0xffffu ? 0u : data.inventorySlotIndex;
        const uint32_t end = data.inventorySlotIndex == 0xffffu ? pInventory->getUsableSlotCount()
                                                                : uint32_t( data.inventorySlotIndex ) + 1u;
        for( uint32_t slot = first; slot < end; ++slot )
        {
            const ItemStack* pStack = pInventory->getSlot( slot );
            if( pStack == nullptr )
            {
                continue;
            }
            uint32_t slotType = EquipmentSlotType_Count;
            // Equipment slots map to their slot type; any other slot counts only when a slot type
            // records it as its source, such as the action bar slot held in the hand. Other slots
            // are ignored.
            if( isSlotInRange( slot, pInventory->getEquipmentRange() ) )
            {
                slotType = pInventory->getEquipmentSlotTypeOfSlot( slot );
            }
            else
            {
                for( uint32_t type = 0u; type < EquipmentSlotType_Count; ++type )
                {
                    if( equipped[ type ].inventorySlot == slot )
                    {
                        slotType = type;
                        break;
                    }
                }
            }
            if( slotType < EquipmentSlotType_Count )
            {
                equipSlot( slotType, *pStack, uint16_t( slot ) );
            }
        }
    }

    void EquipmentController::handle( const EventHeader* pEvent )
    {
        // Only slot-changed events that carry data are handled, the one type
        // appendHandledEventTypes registers.
        if( pEvent != nullptr && pEvent->type == InventorySlotChangedEventData::SignatureCrc &&
            pEvent->pData != nullptr )
        {
            handleInventorySlotChanged( *static_cast< const InventorySlotChangedEventData* >( pEvent->pData ) );
        }
    }

    void EquipmentController::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( InventorySlotChangedEventData::SignatureCrc );
    }

    void handleEquipAction( EquipmentController* pController, EquipAction* pPendingAction,
                            uint16_t* pLastActionBarInventorySlotIndex, const EquipAction& action,
                            uint32_t currentBlockingEndTimeIndex, uint32_t simulationTimeIndex )
    {
        // Slot types index the controller's tables: refuse what is past them before anything else.
        if( pController == nullptr || action.equipmentSlotType >= EquipmentSlotType_Count )
        {
            return;
        }
        // While blocked only the latest HandRight action is kept, overwriting any earlier pending
        // one, and the action bar slot is not remembered.
        if( simulationTimeIndex < currentBlockingEndTimeIndex )
        {
            if( action.equipmentSlotType == EquipmentSlotType_HandRight && pPendingAction != nullptr )
            {
                *pPendingAction = action;
            }
            return;
        }
        // No slot: the hand takes the fallback and any other slot type is emptied.
        if( action.inventorySlotIndex == EquipNoSlot )
        {
            if( action.equipmentSlotType == EquipmentSlotType_HandRight )
            {
                pController->checkEquipItem( pController->getFallbackHandAction() );
            }
            else
            {
                pController->stopEquipmentSlotImpact( action.equipmentSlotType );
            }
        }
        else
        {
            // The client names the item and the slot: the item must be the one the owner's slot holds, and the slot
            // one of that slot type, or a client could wear what it does not have.
            const Inventory* pInventory = pController->pServices != nullptr
                                              ? pController->pServices->findInventory( pController->ownerId )
                                              : nullptr;
            const ItemStack* pStack =
                pInventory != nullptr ? pInventory->getSlot( action.inventorySlotIndex ) : nullptr;
            // A slot the inventory does not have drops the action without remembering it.
            if( pStack == nullptr )
            {
                return;
            }
            const uint32_t slotTypeOfSlot = pInventory->getEquipmentSlotTypeOfSlot( action.inventorySlotIndex );
            // DirectUse fits any slot. Vanity slots pass this test, and checkEquipItem then
            // refuses them with a warning.
            const bool slotFits = action.equipmentSlotType == EquipmentSlotType_DirectUse ||
                                  slotTypeOfSlot == action.equipmentSlotType ||
                                  isSlotInRange( action.inventorySlotIndex, pInventory->getVanityRange() );
            // An empty slot matches only an empty HandRight request, which then equips the
            // fallback; a non-empty slot must hold exactly the named item.
            const bool itemMatches = isItemStackEmpty( *pStack )
                                         ? action.itemIndex.value == InvalidItemIndex &&
                                               action.equipmentSlotType == EquipmentSlotType_HandRight
                                         : pStack->itemIndex.value == action.itemIndex.value;
            if( !slotFits || !itemMatches )
            {
                return;
            }
            pController->checkEquipItem( action );
        }
        // Remembered even when checkEquipItem refused the item, because its result is not checked.
        if( pLastActionBarInventorySlotIndex != nullptr )
        {
            *pLastActionBarInventorySlotIndex = action.inventorySlotIndex;
        }
    }
}  // namespace quor
