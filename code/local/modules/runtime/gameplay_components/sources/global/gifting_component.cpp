/*
 * Puts the server's current gift into a gifting entity's first inventory slot when a player who
 * has not claimed it opens the entity's interaction, and records the claim once the stack leaves
 * the slot. updateGiftingComponents runs once per island tick. It first sets each client's
 * new-gift flag from findActiveGiftItem and that player's claim history, then walks the gifting
 * components. Each component keeps the player it gave to, the gift id it put out and the item
 * index it put in. resetGifting clears these and destroys any leftover stack when the interaction
 * is gone, back to offered, or the gift is no longer active. recordClaim writes the claim into the
 * player's history, clears the player's flag and asks for a save.
 */
#include "gameplay_components/sources/global/gifting_component.h"

#include "behaviortree/sources/global/interaction.h"
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "gameplay_components/sources/global/player_inventory_component.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/gift_info.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Names this code as the poster of its save requests.
        constexpr const char* GiftingSourceName = "ServerGiftingComponent";
        // Item index meaning no gift: findActiveGiftItem returns it when none is active, and
        // itemIndexPutIn holds it while nothing is put out.
        constexpr uint16_t NoGiftItemIndex = 0xffffu;

        // Byte-wise comparison with a value-initialized Guid; giftIdPutOut holds that value
        // whenever no gift is out, so true means there is nothing to account for.
        bool isEmptyGuid( const Guid& id )
        {
            static const Guid s_empty = {};
            return memcmp( &id, &s_empty, sizeof( Guid ) ) == 0;
        }

        // Byte-wise, so two ids are equal only when every byte matches.
        bool isSameGuid( const Guid& a, const Guid& b )
        {
            return memcmp( &a, &b, sizeof( Guid ) ) == 0;
        }

        // The slot that receives the gift: the first of the connected inventory.
        ItemStack* getGiftSlot( const ServerGiftingComponent* pComponent )
        {
            // The connector's value holds the bytes of an Inventory pointer, copied out with
            // memcpy; with no value the pointer stays null.
            Inventory* pInventory = nullptr;
            const void* pValue = pComponent->connectorInventory.get();
            if( pValue != nullptr )
            {
                memcpy( &pInventory, pValue, sizeof( pInventory ) );
            }
            // No inventory, no slot array or zero slots gives null. isGiftTaken treats that as a
            // taken gift, and the update never places a gift into it.
            return pInventory != nullptr && pInventory->pSlots != nullptr && pInventory->slotCount > 0u
                       ? &pInventory->pSlots[ 0 ]
                       : nullptr;
        }

        InteractionHandle getInteractionHandle( const ServerGiftingComponent* pComponent )
        {
            // Without a connected value the handle stays invalid, which makes
            // updateGiftingComponents reset the component.
            InteractionHandle handle = InvalidInteractionHandle;
            const void* pValue = pComponent->connectorInteractionHandle.get();
            if( pValue != nullptr )
            {
                memcpy( &handle, pValue, sizeof( handle ) );
            }
            return handle;
        }

        PlayerInventoryComponent* findGiftedPlayer( const ComponentUpdateContext& context, EntityId player )
        {
            // Player entity ids double as client slots, so ids at or above MaxPlayerCount are
            // rejected before any per-client array is indexed with them.
            return player < MaxPlayerCount && context.pEntitySystem != nullptr
                       ? context.pEntitySystem->getComponent< PlayerInventoryComponent >( player )
                       : nullptr;
        }

        // The player took the gift: it is remembered with the player (and saved with the character at once), and
        // its client is no longer told of a new gift.
        void recordClaim( const ComponentUpdateContext& context, const GiftingServices& services, EntityId player,
                          const Guid& giftId )
        {
            PlayerInventoryComponent* pPlayer = findGiftedPlayer( context, player );
            // A player without an inventory component gets no record and keeps its flag.
            if( pPlayer == nullptr )
            {
                return;
            }
            recordPlayerGiftClaim( pPlayer, giftId, services.pAllocator );
            // player is below MaxPlayerCount here, since findGiftedPlayer returns a component only
            // for such ids.
            if( services.pNewGiftAvailable[ player ] != nullptr )
            {
                *services.pNewGiftAvailable[ player ] = 0u;
            }
            if( context.pEventSystem != nullptr )
            {
                MarkAsDirtyForSaveEventData dirty{};
                dirty.entityId = player;
                context.pEventSystem->postEventData( dirty, GiftingSourceName );
            }
        }

        // The stack put out is no longer whole in the slot: the player took it, or a part of it.
        bool isGiftTaken( const ServerGiftingComponent* pComponent, const ItemStack* pSlot, uint16_t stackSizePutIn )
        {
            // An entity item counts as whole with one in the slot; other items need the full stack
            // that was put in. For example, with 5 put in, a slot holding 4 counts as taken, and
            // so does a slot whose item index changed or that is gone.
            const uint32_t whole = isEntityItemIndex( pComponent->itemIndexPutIn ) ? 1u : stackSizePutIn;
            return pSlot == nullptr || pSlot->itemIndex.value != pComponent->itemIndexPutIn ||
                   getItemStackCount( *pSlot ) < whole;
        }

        void resetGifting( ServerGiftingComponent* pComponent, const ComponentUpdateContext& context,
                           const GiftingServices& services, ItemStack* pSlot, uint16_t stackSizePutIn )
        {
            // A claim is recorded only when this component put a gift out to a player and that
            // gift is no longer whole; resetting with the gift untouched records nothing.
            if( pComponent->giftedPlayer != InvalidEntityId && !isEmptyGuid( pComponent->giftIdPutOut ) &&
                isGiftTaken( pComponent, pSlot, stackSizePutIn ) )
            {
                recordClaim( context, services, pComponent->giftedPlayer, pComponent->giftIdPutOut );
            }
            // Whatever is still in the slot is destroyed through the item controller, so a later
            // player finds the slot empty.
            if( pSlot != nullptr && getItemStackCount( *pSlot ) != 0u && services.pItemController != nullptr )
            {
                services.pItemController->destroyItemDropEntity( pSlot );
            }
            // Back to the state createGiftingComponent sets, except currentGiftId, which each
            // update rewrites before using it.
            pComponent->giftedPlayer = InvalidEntityId;
            pComponent->giftIdPutOut = Guid{};
            pComponent->itemIndexPutIn = NoGiftItemIndex;
        }
    }  // namespace

    int32_t createGiftingComponent( ComponentHeader* pInstance, const void*, const EntityTemplate* )
    {
        ServerGiftingComponent* pComponent = reinterpret_cast< ServerGiftingComponent* >( pInstance );
        pComponent->giftedPlayer = InvalidEntityId;
        pComponent->itemIndexPutIn = NoGiftItemIndex;
        pComponent->giftIdPutOut = Guid{};
        pComponent->currentGiftId = Guid{};
        return 0;
    }

    uint16_t findActiveGiftItem( const GiftingServices& services, const ComponentUpdateContext& context )
    {
        const GiftInfo* pGift = services.pGift;
        // Both date bounds are strict, so a gift is inactive at exactly its start or end second. A
        // missing or invalid gift, or a missing item registry, also gives no gift.
        if( pGift == nullptr || !pGift->valid || !( pGift->startDate < services.now ) ||
            !( services.now < pGift->endDate ) || context.pItems == nullptr )
        {
            return NoGiftItemIndex;
        }
        uint16_t itemIndex = NoGiftItemIndex;
        const ServerItemInfo* pItem = nullptr;
        // An item id the registry does not know leaves pItem null, so the gift counts as inactive
        // even inside its dates.
        static_cast< const ItemRegistryAccessor* >( context.pItems )->findItemById( &itemIndex, &pItem, pGift->itemId );
        return pItem != nullptr ? itemIndex : NoGiftItemIndex;
    }

    void updateGiftingComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        const GiftingServices* pServices = context.pGifting;
        if( pServices == nullptr )
        {
            return;
        }
        const GiftingServices& services = *pServices;
        const uint16_t giftItem = findActiveGiftItem( services, context );
        const bool active = giftItem != NoGiftItemIndex;
        // With no gift the id is a value-initialized Guid. A stack size of 0 in the gift is read
        // as 1.
        const Guid giftId = services.pGift != nullptr ? services.pGift->id : Guid{};
        const uint16_t stackSize =
            services.pGift != nullptr && services.pGift->stackSize != 0u ? services.pGift->stackSize : 1u;
        // Flags are set before any component runs, for each client slot that has both a flag and
        // an inventory component. recordClaim later in this tick clears the flag of a player who
        // takes the gift.
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            PlayerInventoryComponent* pPlayer = findGiftedPlayer( context, EntityId( client ) );
            if( services.pNewGiftAvailable[ client ] != nullptr && pPlayer != nullptr )
            {
                *services.pNewGiftAvailable[ client ] = active && !hasPlayerClaimedGift( pPlayer, giftId ) ? 1u : 0u;
            }
        }
        // Without gifting components the flags above are still kept current.
        if( range.pFirstChunk == nullptr )
        {
            return;
        }
        for( ServerGiftingComponent* pComponent : range.as< ServerGiftingComponent >() )
        {
            pComponent->currentGiftId = giftId;
            ItemStack* pSlot = getGiftSlot( pComponent );
            const InteractionHandle handle = getInteractionHandle( pComponent );
            InteractionSystem* pInteractions = context.pInteractions;
            const EntityId self = pComponent->header.entityId;
            // The host's state is queried only with a valid handle; otherwise it is None.
            const InteractionParticipantState hostState =
                pInteractions != nullptr && handle < InvalidInteractionHandle
                    ? getInteractionParticipantState( pInteractions, handle, self )
                    : InteractionParticipantState_None;
            const bool live = pInteractions != nullptr && handle < InvalidInteractionHandle &&
                              pInteractions->findSlot( handle ) != nullptr;
            // Reset when the handle is invalid, when the host's state in a live interaction is
            // offered, or when no gift is active. The reset records a taken gift before clearing.
            if( handle >= InvalidInteractionHandle || ( live && hostState == InteractionParticipantState_Offered ) ||
                !active )
            {
                resetGifting( pComponent, context, services, pSlot, stackSize );
                continue;
            }
            // A player who takes the stack has the gift from that moment on: recorded now, not only when the
            // interaction closes, so that a restart or a leaving player cannot make it come round again.
            if( pComponent->giftedPlayer != InvalidEntityId && !isEmptyGuid( pComponent->giftIdPutOut ) &&
                isGiftTaken( pComponent, pSlot, stackSize ) )
            {
                // The claim may already be in the history from an earlier tick, so the history is
                // checked first to record each gift once per player.
                PlayerInventoryComponent* pPlayer = findGiftedPlayer( context, pComponent->giftedPlayer );
                if( pPlayer != nullptr && !hasPlayerClaimedGift( pPlayer, pComponent->giftIdPutOut ) )
                {
                    recordClaim( context, services, pComponent->giftedPlayer, pComponent->giftIdPutOut );
                }
            }
            // The island advances its interactions right before the interaction components, which turn an
            // accepted interaction into a running one at once; this step comes earlier in the tick and so finds it
            // running. Both mean that the guest has the entity open.
            if( hostState != InteractionParticipantState_Accepted && hostState != InteractionParticipantState_Running )
            {
                continue;
            }
            // The guest holding the interaction. It gets the gift only if it is a client slot
            // whose flag is set and whose history lacks this gift.
            const EntityId player = getInteractionExclusiveEntity( pInteractions, handle );
            PlayerInventoryComponent* pPlayer = findGiftedPlayer( context, player );
            const bool wantsGift = player < MaxPlayerCount && services.pNewGiftAvailable[ player ] != nullptr &&
                                   *services.pNewGiftAvailable[ player ] != 0u && pPlayer != nullptr &&
                                   !hasPlayerClaimedGift( pPlayer, giftId );
            // While this component's put-out id equals the current gift id, it puts out nothing
            // more until a reset clears that id. An occupied slot is never overwritten.
            if( !wantsGift || isSameGuid( pComponent->giftIdPutOut, pComponent->currentGiftId ) || pSlot == nullptr ||
                getItemStackCount( *pSlot ) != 0u )
            {
                continue;
            }
            *pSlot = makeItemStack( giftItem, stackSize );
            if( services.pItemController != nullptr && services.pItemController->createPide( pSlot ) )
            {
                // These three fields let the taken check and the reset recognise this gift and
                // this player later.
                pComponent->giftedPlayer = player;
                pComponent->giftIdPutOut = giftId;
                pComponent->itemIndexPutIn = pSlot->itemIndex.value;
            }
            else
            {
                *pSlot = makeEmptyItemStack();
            }
        }
    }
}  // namespace quor
