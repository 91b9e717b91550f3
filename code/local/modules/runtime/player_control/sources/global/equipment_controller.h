#pragma once

// The player's equipment follows its inventory: the item of the selected action bar slot is held in the right hand,
// the items of the equipment slots are worn. The controller equips them (checking the item's slot mask and usage
// requirements), starts and stops their impacts, and follows the slot-changed events of its owner's inventory.

#include "base/sources/global/rate_limited_warnings.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "eventsystem/sources/global/event_system.h"
#include "player_control/sources/global/equipment_slot.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cstdint>

namespace quor
{
    // ---- usage requirements

    // ItemUsageRequirements: the item record's (server bundle).

    // Every attribute requirement needs the impact's attribute with at least the minimal value; then, when any class
    // requirement is marked required, one of those must name the class.
    bool checkItemRequirements( ImpactSystemServices* pImpacts, const Impact* pOwnerImpact, uint32_t classCrc,
                                const ItemUsageRequirements& requirements );
    // The class test alone.
    bool checkItemClassRequirements( uint32_t classCrc, const ItemUsageRequirements& requirements );
    // The attribute test on the entity's impact: true without a lookup, false when the entity has no impact.
    bool checkItemAttributeRequirementsOfEntity( ImpactFinder* pLookup, EntityId id,
                                                 const ItemUsageRequirements& requirements );

    // ---- actions

    struct EquipAction
    {
        uint8_t equipmentSlotType;  // EquipmentSlotType; 9 (Count): none
        ItemIndex itemIndex;
        uint16_t inventorySlotIndex;  // 0xffff: unequip
    };

    constexpr uint16_t EquipNoSlot = 0xffffu;
    constexpr impactsystem::ImpactId EquipNoImpact = 0xffffffffu;

    // What the controller needs of the island; the island implements it once, tests fake it.
    class EquipmentServices
    {
      public:
        virtual const ItemRegistryAccessor* getItems() = 0;
        virtual Inventory* findInventory( EntityId owner ) = 0;
        virtual EventSystem* getEventSystem() = 0;
        // The requirement test for a slot other than HandRight: whether the item may be worn in the slot type.
        virtual bool isItemAllowedInSlotType( const ServerItemInfo* pItem, uint32_t slotType ) = 0;
        // False when the owner is no player with an impact; otherwise its class CRC.
        virtual bool findOwnerPlayer( EntityId owner, uint32_t* pClassCrc ) = 0;
        // checkItemRequirements with the owner's impact, the class and the item's usage requirements.
        virtual bool meetsItemRequirements( EntityId owner, uint32_t classCrc, const ServerItemInfo* pItem ) = 0;
        // Links the entity item (when itemEntity is not InvalidEntityId) to the owner's impact and starts the item's
        // equip impact for the owner, linked to the item's impact or the owner's; EquipNoImpact when the item names
        // none or it could not start.
        virtual impactsystem::ImpactId startEquipImpact( EntityId owner, const ServerItemInfo* pItem,
                                                         EntityId itemEntity ) = 0;
        virtual bool isImpactLive( impactsystem::ImpactId id ) = 0;
        virtual void stopImpact( impactsystem::ImpactId id ) = 0;
        virtual void clearItemEntityImpactLink( EntityId itemEntity ) = 0;
        // The table that refusals a client can cause go through (null: traced plainly), and its time.
        virtual RateLimitedWarnings* getWarnings( uint64_t* pNow ) = 0;

      protected:
        ~EquipmentServices() = default;
    };

    struct EquippedItemRecord
    {
        ItemIndex itemIndex;     // InvalidItemIndex: none
        uint16_t inventorySlot;  // EquipNoSlot: none
    };

    class EquipmentController : public EventHandler
    {
      public:
        EquipmentController() : EventHandler( "EquipmentController" ) {}

        // Clears every record; the fallback hand action holds the default hand item. The stored action bar slot
        // (0xffff or one outside the action bar: the first) selects the hand slot; then the hand and every slot of the
        // equipment range are equipped. It runs while the character loads, before its attributes are: an item
        // refused for its requirements then is not warned about (equipUnwornItems decides once they are in).
        void initialize( EquipmentServices* pServices, EntityId owner, uint16_t defaultHandItemIndex,
                         uint16_t storedActionBarSlot );
        // True when the item is equipped (or, for HandRight, the fallback took its place after a failed requirement).
        bool checkEquipItem( const EquipAction& action );
        // Equips what the owner's requirements kept off when it was tried: the items of the equipment range that are
        // not worn, and the hand item the fallback stands in for. Those whose requirements are still not met stay
        // off (a worn item's refusal is warned).
        void equipUnwornItems();
        void stopEquipmentSlotImpact( uint32_t slotType );
        // Stops every impact the controller holds and forgets the services (the owner is going).
        void shutdown();

        void handleInventorySlotChanged( const InventorySlotChangedEventData& data );
        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;

        const EquippedItemRecord& getEquipped( uint32_t slotType ) const { return equipped[ slotType ]; }
        impactsystem::ImpactId getImpactId( uint32_t slotType ) const { return impactIds[ slotType ]; }
        const EquipAction& getFallbackHandAction() const { return fallbackHandAction; }

        EntityId ownerId = InvalidEntityId;
        EquipmentServices* pServices = nullptr;

      private:
        bool equipFallbackHand();
        void equipSlot( uint32_t slotType, const ItemStack& stack, uint16_t slot );

        EquippedItemRecord equipped[ EquipmentSlotType_Count ] = {};
        impactsystem::ImpactId impactIds[ EquipmentSlotType_Count ] = {};
        uint16_t impactSlots[ EquipmentSlotType_Count ] = {};
        EquipAction fallbackHandAction = { EquipmentSlotType_HandRight, { InvalidItemIndex }, 0u };
        bool handHeldByFallback = false;  // the hand item's requirements were not met: the fallback stands in
        bool quietRequirementRefusals = false;  // during the initial equip
    };

    // The player's equip action: at or after the blocking end the slot type is equipped from the slot (0xffff:
    // unequipped; HandRight takes the fallback hand) and the action bar slot is remembered; while still blocked a
    // HandRight action becomes the pending one (the caller applies it once the blocking ends), others are dropped.
    // A slot type above 8 is refused before it is used.
    void handleEquipAction( EquipmentController* pController, EquipAction* pPendingAction,
                            uint16_t* pLastActionBarInventorySlotIndex, const EquipAction& action,
                            uint32_t currentBlockingEndTimeIndex, uint32_t simulationTimeIndex );
}  // namespace quor
