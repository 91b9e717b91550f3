/*
 * Tests the equipment controller against a services stub that answers inventory, item, requirement
 * and impact queries from plain fields each test sets. The owner is entity 7 playing a class with
 * one fixed CRC. The stub starts impacts, numbered from 500, only for the helmet and the ring; it
 * records stopped impacts and unlinked item entities, and it collects posted events by dispatching
 * the event system to a recording handler. EquipWorld pairs the stub with a controller and maps
 * action-bar, equipment and vanity slots to inventory slot numbers. Tests fill the inventory, call
 * initialize, checkEquipItem, equipUnwornItems or handleEquipAction, then check what is equipped,
 * which events were posted and which warnings were traced.
 */
#include "inventory_test_items.h"

#include "player_control/sources/global/equipment_controller.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace quor
{
    namespace
    {
        using namespace test;

        // The only owner the stub knows; findInventory and findOwnerPlayer fail for every other
        // id.
        constexpr EntityId OwnerId = 7u;
        constexpr uint32_t WarriorCrc = 0x5a5a0001u;

        class TestEquipmentServices : public EquipmentServices
        {
          public:
            // Event types must be registered before any event is posted or collected by take.
            TestEquipmentServices() { EXPECT_TRUE( registerIslandEventTypes( &events.system ) ); }

            const ItemRegistryAccessor* getItems() override { return &items; }
            Inventory* findInventory( EntityId owner ) override
            {
                return owner == OwnerId ? &player.inventory : nullptr;
            }
            EventSystem* getEventSystem() override { return &events.system; }
            // Every item is allowed in every slot type, so the refusals tested below come from the
            // controller's own checks and the requirement stub.
            bool isItemAllowedInSlotType( const ServerItemInfo*, uint32_t ) override { return true; }
            bool findOwnerPlayer( EntityId owner, uint32_t* pClassCrc ) override
            {
                *pClassCrc = WarriorCrc;
                return owner == OwnerId && hasPlayer;
            }
            bool meetsItemRequirements( EntityId, uint32_t classCrc, const ServerItemInfo* pItem ) override
            {
                // Every requirement check must be made for the class CRC the stub reports.
                EXPECT_EQ( WarriorCrc, classCrc );
                // An item is usable unless its id is listed in unusableItemIds.
                return unusableItemIds.count( pItem->itemId ) == 0u;
            }
            impactsystem::ImpactId startEquipImpact( EntityId owner, const ServerItemInfo* pItem,
                                                     EntityId itemEntity ) override
            {
                EXPECT_EQ( OwnerId, owner );
                // Records the item entity on every call, whether or not an impact is started.
                linkedItemEntities.push_back( itemEntity );
                if( pItem->itemId != getTestItemId( TestItem_Helmet ) &&
                    pItem->itemId != getTestItemId( TestItem_Ring ) )
                {
                    return EquipNoImpact;  // only worn items start impacts here
                }
                // Live holds impacts started and not yet stopped; ids count up from 500, so the
                // first impact is 500.
                live.insert( nextImpact );
                return nextImpact++;
            }
            bool isImpactLive( impactsystem::ImpactId id ) override { return live.count( id ) != 0u; }
            void stopImpact( impactsystem::ImpactId id ) override
            {
                live.erase( id );
                stopped.push_back( id );
            }
            void clearItemEntityImpactLink( EntityId itemEntity ) override { unlinked.push_back( itemEntity ); }
            RateLimitedWarnings* getWarnings( uint64_t* pNow ) override
            {
                *pNow = now;
                return &warnings;
            }

            // Adds a handler for T's signature, dispatches every queued event, copies each
            // matching payload by value and removes the handler. Dispatching here also delivers
            // queued events to any other handler that has been added, such as the controller in
            // the inventory test.
            template< typename T >
            std::vector< T > take()
            {
                RecordingHandler handler( { T::SignatureCrc } );
                events.system.addHandler( &handler );
                events.system.dispatchEvents();
                std::vector< T > result;
                for( const EventHeader* pEvent : handler.received )
                {
                    result.push_back( *static_cast< const T* >( pEvent->pData ) );
                }
                events.system.removeListener( &handler );
                return result;
            }

            TestItems items;
            TestInventory player{ 6u, 3u, 0u, 0u, 0u, true };
            EventSystemFixture events;
            RateLimitedWarnings warnings{ "[test]", {}, 0u };
            uint64_t now = 0u;
            bool hasPlayer = true;
            std::set< uint32_t > unusableItemIds;
            std::set< impactsystem::ImpactId > live;
            std::vector< impactsystem::ImpactId > stopped;
            std::vector< EntityId > linkedItemEntities;
            std::vector< EntityId > unlinked;
            // The id the next worn item's impact will receive.
            impactsystem::ImpactId nextImpact = 500u;
        };

        struct EquipWorld
        {
            TestEquipmentServices services;
            EquipmentController controller;

            uint16_t bar( uint32_t i ) const
            {
                // Absolute inventory slot of the i-th action-bar slot.
                return uint16_t( services.player.inventory.getActionBarFirstSlot() + i );
            }
            uint16_t head() const { return uint16_t( services.player.inventory.getEquipmentFirstSlot() ); }
            uint16_t vanity() const { return uint16_t( services.player.inventory.getVanityFirstSlot() ); }
            void initialize( uint16_t storedSlot = 0xffffu )
            {
                // Plank is the default hand item, shown whenever no item is held; 0xffff as the
                // stored slot is not an action-bar slot.
                controller.initialize( &services, OwnerId, Plank, storedSlot );
            }
        };

        EquipAction equip( uint32_t slotType, uint16_t item, uint16_t slot )
        {
            // The slot type is narrowed to 8 bits, so 200 stays 200 and is then refused as past
            // the tables.
            return EquipAction{ uint8_t( slotType ), { item }, slot };
        }
    }  // namespace

    TEST( EquipmentController, InitializeHoldsTheSelectedActionBarItemOrTheDefaultAndWearsTheEquipment )
    {
        EquipWorld w;
        w.services.player[ w.head() ] = stack( TestItem_Helmet, 1u );
        w.services.player[ w.bar( 2u ) ] = stack( Ore, 3u );
        // The stored slot holds 3 ore, so the right hand starts holding ore from action-bar slot
        // 2.
        w.initialize( w.bar( 2u ) );
        EXPECT_EQ( Ore, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
        EXPECT_EQ( w.bar( 2u ), w.controller.getEquipped( EquipmentSlotType_HandRight ).inventorySlot );
        EXPECT_EQ( TestItem_Helmet, w.controller.getEquipped( EquipmentSlotType_Head ).itemIndex.value );
        // The helmet was worn at initialization, so it received the first impact id.
        EXPECT_EQ( 500u, w.controller.getImpactId( EquipmentSlotType_Head ) );
        const std::vector< EquipmentEquippedEventData > equipped = w.services.take< EquipmentEquippedEventData >();
        // One equip for the hand and one for the head, the head's posted second.
        ASSERT_EQ( 2u, equipped.size() );
        EXPECT_EQ( getTestItemId( TestItem_Helmet ), equipped[ 1 ].itemId );
        EXPECT_EQ( uint32_t( EquipmentSlotType_Head ), equipped[ 1 ].equipmentSlotType );

        // A stored slot outside the action bar selects the first slot (empty: the default hand item).
        TraceRecorder trace;
        EquipWorld other;
        // Slot 0 is not an action-bar slot: a warning is traced, action-bar slot 0 is selected,
        // and since it is empty the hand shows Plank.
        other.initialize( 0u );
        EXPECT_TRUE( trace.contains( "[EquipmentController] initial actionBarInventorySlotIndex is not an action bar "
                                     "index. Selecting first slot.\n" ) );
        EXPECT_EQ( Plank, other.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
        EXPECT_EQ( other.bar( 0u ), other.controller.getEquipped( EquipmentSlotType_HandRight ).inventorySlot );
    }

    TEST( EquipmentController, RefusalsAreWarnedAndChangeNothing )
    {
        struct Case
        {
            const char* pLine;
            EquipAction action;
        };
        EquipWorld w;
        w.initialize();
        const Case cases[] = {
            { "This item can't be equipped because it's a vanity item!\n",
              equip( EquipmentSlotType_Head, TestItem_Helmet, w.vanity() ) },
            { "This item can't be equipped because it's not allowed!\n", equip( EquipmentSlotType_Head, Ore, 0u ) },
            { "This item can't be equipped due to unmatched requirements!\n",
              equip( EquipmentSlotType_RingRight, TestItem_Ring, 1u ) },
        };
        // Set after initialize so only the ring case is refused by the requirement check; the
        // helmet and ore cases are refused before it.
        w.services.unusableItemIds = { getTestItemId( TestItem_Ring ) };
        for( const Case& c : cases )
        {
            TraceRecorder trace;
            EXPECT_FALSE( w.controller.checkEquipItem( c.action ) ) << c.pLine;
            EXPECT_TRUE( trace.contains( TraceLevel_Warning, c.pLine ) ) << c.pLine;
        }
        EXPECT_EQ( InvalidItemIndex, w.controller.getEquipped( EquipmentSlotType_Head ).itemIndex.value );
        // Slot type 9 is refused without any warning being checked.
        EXPECT_FALSE( w.controller.checkEquipItem( equip( 9u, Ore, 0u ) ) );
        w.services.hasPlayer = false;
        // With no owner player, even a plain helmet equip is refused.
        EXPECT_FALSE( w.controller.checkEquipItem( equip( EquipmentSlotType_Head, TestItem_Helmet, 0u ) ) );
    }

    TEST( EquipmentController, WornItemsRefusedAtTheStartAreWornOnceTheirRequirementsAreMet )
    {
        // A character's equipment starts before its attributes are loaded: the helmet is refused then.
        EquipWorld w;
        w.services.player[ w.head() ] = stack( TestItem_Helmet, 1u );
        w.services.unusableItemIds = { getTestItemId( TestItem_Helmet ) };
        {
            // Not warned about: the load that follows decides.
            TraceRecorder trace;
            // Initialization refuses the helmet silently, since requirements are not final yet.
            w.initialize();
            EXPECT_FALSE( trace.contains( "unmatched requirements" ) );
        }
        EXPECT_EQ( InvalidItemIndex, w.controller.getEquipped( EquipmentSlotType_Head ).itemIndex.value );
        EXPECT_EQ( EquipNoImpact, w.controller.getImpactId( EquipmentSlotType_Head ) );
        // Still unmet once the attributes are in: it stays off, warned. Met: worn, its impact started, once.
        {
            TraceRecorder trace;
            // Requirements are still unmet, so the helmet stays off and this time a warning is
            // traced.
            w.controller.equipUnwornItems();
            EXPECT_TRUE( trace.contains( TraceLevel_Warning,
                                         "This item can't be equipped due to unmatched requirements!\n" ) );
        }
        EXPECT_EQ( InvalidItemIndex, w.controller.getEquipped( EquipmentSlotType_Head ).itemIndex.value );
        w.services.unusableItemIds.clear();
        w.controller.equipUnwornItems();
        EXPECT_EQ( TestItem_Helmet, w.controller.getEquipped( EquipmentSlotType_Head ).itemIndex.value );
        EXPECT_EQ( 500u, w.controller.getImpactId( EquipmentSlotType_Head ) );
        // A second call leaves the worn helmet alone: no second impact starts and none is stopped.
        w.controller.equipUnwornItems();
        EXPECT_EQ( 500u, w.controller.getImpactId( EquipmentSlotType_Head ) );
        EXPECT_EQ( 1u, w.services.live.size() );
        EXPECT_TRUE( w.services.stopped.empty() );
    }

    // The held item's requirements are not met while the character loads: the default stands in for it, and it is
    // held once they are (its equip told), not before; an item that has left the hand slot meanwhile is not.
    TEST( EquipmentController, AHeldItemRefusedAtTheStartIsHeldOnceItsRequirementsAreMet )
    {
        const uint32_t oreId = getTestItemId( Ore );
        // Counts right-hand ore equips posted since the last take, which drains them.
        const auto heldEquips = [ & ]( EquipWorld& world )
        {
            uint32_t count = 0u;
            for( const EquipmentEquippedEventData& event : world.services.take< EquipmentEquippedEventData >() )
            {
                count += event.equipmentSlotType == EquipmentSlotType_HandRight && event.itemId == oreId ? 1u : 0u;
            }
            return count;
        };
        for( const bool stillThere : { true, false } )
        {
            SCOPED_TRACE( stillThere ? "still in the slot" : "gone from the slot" );
            EquipWorld w;
            w.services.player[ w.bar( 1u ) ] = stack( Ore, 1u );
            w.services.unusableItemIds = { oreId };
            w.initialize( w.bar( 1u ) );
            // The hand reports the ore even while its requirements are unmet, yet no equip event
            // is posted.
            EXPECT_EQ( Ore, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
            EXPECT_EQ( 0u, heldEquips( w ) );
            w.controller.equipUnwornItems();
            EXPECT_EQ( 0u, heldEquips( w ) ) << "still unmet";

            w.services.unusableItemIds.clear();
            if( !stillThere )
            {
                // Emptying the slot before requirements are met means the later call has nothing
                // to hold.
                w.services.player[ w.bar( 1u ) ] = makeEmptyItemStack();
            }
            w.controller.equipUnwornItems();
            EXPECT_EQ( stillThere ? 1u : 0u, heldEquips( w ) );
            w.controller.equipUnwornItems();
            EXPECT_EQ( 0u, heldEquips( w ) ) << "held once";
        }
    }

    TEST( EquipmentController, AHandItemWhoseRequirementsFailShowsTheRequestedItemOverTheDefault )
    {
        EquipWorld w;
        w.initialize();
        w.services.unusableItemIds = { getTestItemId( Ore ) };
        w.services.player[ w.bar( 1u ) ] = stack( Ore, 1u );
        // Accepted although the ore's requirements fail: the hand reports the requested ore, and
        // the fallback hand action remembers its slot.
        EXPECT_TRUE( w.controller.checkEquipItem( equip( EquipmentSlotType_HandRight, Ore, w.bar( 1u ) ) ) );
        EXPECT_EQ( Ore, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
        EXPECT_EQ( w.bar( 1u ), w.controller.getFallbackHandAction().inventorySlotIndex );
        // An unknown hand item falls back to the default.
        EXPECT_FALSE( w.controller.checkEquipItem( equip( EquipmentSlotType_HandRight, 0x7000u, w.bar( 1u ) ) ) );
        EXPECT_EQ( Plank, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
    }

    TEST( EquipmentController, TheEquipActionWaitsForTheBlockingAndChecksWhatTheClientNames )
    {
        EquipWorld w;
        w.initialize();
        w.services.player[ w.bar( 1u ) ] = stack( Ore, 2u );
        EquipAction pending = equip( EquipmentSlotType_Count, InvalidItemIndex, 0xffffu );
        uint16_t lastBarSlot = 0xffffu;

        // Blocked until tick 20: the hand action waits, a head action is dropped.
        handleEquipAction( &w.controller, &pending, &lastBarSlot,
                           equip( EquipmentSlotType_HandRight, Ore, w.bar( 1u ) ), 20u, 19u );
        // The hand action is kept as pending rather than applied.
        EXPECT_EQ( uint8_t( EquipmentSlotType_HandRight ), pending.equipmentSlotType );
        EXPECT_EQ( Plank, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
        w.services.player[ w.head() ] = stack( TestItem_Helmet, 1u );
        // A copy, so the dropped head action cannot disturb the pending hand action tested next.
        EquipAction headPending = pending;
        handleEquipAction( &w.controller, &headPending, &lastBarSlot,
                           equip( EquipmentSlotType_Head, TestItem_Helmet, w.head() ), 20u, 19u );
        EXPECT_EQ( uint8_t( EquipmentSlotType_HandRight ), headPending.equipmentSlotType );

        // At the blocking end it applies.
        handleEquipAction( &w.controller, &pending, &lastBarSlot, pending, 20u, 20u );
        EXPECT_EQ( Ore, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
        EXPECT_EQ( w.bar( 1u ), lastBarSlot );

        // A slot type past the tables, an item the slot does not hold, a slot of another type: refused.
        const EquipAction refused[] = {
            equip( 200u, Ore, 0xffffu ),
            equip( 9u, Ore, w.bar( 1u ) ),
            equip( EquipmentSlotType_HandRight, TestItem_Helmet, w.bar( 1u ) ),
            equip( EquipmentSlotType_Head, TestItem_Helmet, w.bar( 2u ) ),
            equip( EquipmentSlotType_HandRight, Ore, 0x4000u ),
        };
        for( const EquipAction& action : refused )
        {
            // A sentinel that is never a real slot, so any change would show.
            lastBarSlot = 0xfffeu;
            handleEquipAction( &w.controller, &pending, &lastBarSlot, action, 0u, 30u );
            EXPECT_EQ( 0xfffeu, lastBarSlot ) << int( action.equipmentSlotType );
        }
        EXPECT_EQ( Ore, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );

        // Unequipping the hand takes the default item.
        handleEquipAction( &w.controller, &pending, &lastBarSlot, equip( EquipmentSlotType_HandRight, Ore, 0xffffu ),
                           0u, 30u );
        EXPECT_EQ( Plank, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
    }

    TEST( EquipmentController, FollowsTheInventoryAndStopsImpactsOfWhatLeaves )
    {
        EquipWorld w;
        w.services.player[ w.head() ] = stack( TestItem_Helmet, 1u );
        w.initialize();
        // The controller is added as a handler so posted inventory changes reach it when take
        // dispatches.
        w.services.events.system.addHandler( &w.controller );
        // Discards the equip events posted at initialization.
        w.services.take< EquipmentEquippedEventData >();

        // The helmet leaves the head: its impact stops and the unequip is told.
        w.services.player[ w.head() ] = makeEmptyItemStack();
        w.services.events.system.postEventData( InventorySlotChangedEventData{ {}, OwnerId, w.head() }, "test" );
        const std::vector< EquipmentUnequippedEventData > unequipped =
            w.services.take< EquipmentUnequippedEventData >();
        ASSERT_EQ( 1u, unequipped.size() );
        EXPECT_EQ( getTestItemId( TestItem_Helmet ), unequipped[ 0 ].itemId );
        // The helmet's impact, 500, is stopped and the head is emptied.
        EXPECT_EQ( std::vector< impactsystem::ImpactId >{ 500u }, w.services.stopped );
        EXPECT_EQ( InvalidItemIndex, w.controller.getEquipped( EquipmentSlotType_Head ).itemIndex.value );

        // Ore arrives in the selected hand slot (every slot changed): the hand holds it.
        w.services.player[ w.bar( 0u ) ] = stack( Ore, 1u );
        w.services.events.system.postEventData( InventorySlotChangedEventData{ {}, OwnerId, 0xffffu }, "test" );
        w.services.take< EquipmentEquippedEventData >();
        EXPECT_EQ( Ore, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );
        // Another owner's slots are not followed.
        w.services.player[ w.bar( 0u ) ] = stack( Plank, 1u );
        // Owner 8's change is ignored, so the hand keeps the ore even though the slot now holds
        // plank.
        w.services.events.system.postEventData( InventorySlotChangedEventData{ {}, OwnerId + 1u, 0xffffu }, "test" );
        w.services.take< EquipmentEquippedEventData >();
        EXPECT_EQ( Ore, w.controller.getEquipped( EquipmentSlotType_HandRight ).itemIndex.value );

        // A ring whose impact is live, as an entity item, is unlinked when it goes.
        const uint16_t ringSlot = uint16_t( w.head() + InventoryEquipmentSlotType_RingRight );
        // With the entity item flag set, the stack's second value, 42, is the item entity passed
        // to startEquipImpact.
        w.services.player[ ringSlot ] = stack( TestItem_Ring | EntityItemIndexFlag, 42u );
        EXPECT_TRUE( w.controller.checkEquipItem(
            equip( EquipmentSlotType_RingRight, TestItem_Ring | EntityItemIndexFlag, ringSlot ) ) );
        EXPECT_EQ( 42u, w.services.linkedItemEntities.back() );
        // Stopping the ring's live impact also clears entity 42's link to it.
        w.controller.stopEquipmentSlotImpact( EquipmentSlotType_RingRight );
        EXPECT_EQ( std::vector< EntityId >{ 42u }, w.services.unlinked );
        w.controller.stopEquipmentSlotImpact( 99u );  // past the tables: nothing

        // Removed before shutdown so no event reaches a shut-down controller.
        w.services.events.system.removeListener( &w.controller );
        w.controller.shutdown();
    }

    TEST( ItemRequirements, AttributesAndRequiredClassesDecide )
    {
        const CharacterClassOptionReference classes[] = {
            { 0x11u, "mage", true }, { 0x22u, "warrior", false }, { 0x33u, "ranger", true } };
        const CharacterClassOptionReference optional[] = { { 0x22u, "warrior", false } };
        struct Case
        {
            const CharacterClassOptionReference* pClasses;
            uint32_t classCount;
            uint32_t classCrc;
            bool expected;
        };
        // The third field marks a class as required. Required 0x33 passes and listed but not
        // required 0x22 fails; 0x99 passes only when no listed class is required.
        const Case cases[] = {
            { nullptr, 0u, 0x99u, true },                                  // no class requirement
            { optional, 1u, 0x99u, true },                                 // none required
            { classes, 3u, 0x33u, true },  { classes, 3u, 0x22u, false },  // listed but not required
            { classes, 3u, 0x99u, false },
        };
        for( const Case& c : cases )
        {
            ItemUsageRequirements requirements;
            requirements.characterClassRequirements = { c.pClasses, c.classCount };
            EXPECT_EQ( c.expected, checkItemClassRequirements( c.classCrc, requirements ) ) << c.classCrc;
            // Without attribute requirements, the full check with no impact or lookup agrees with
            // the class check.
            EXPECT_EQ( c.expected, checkItemRequirements( nullptr, nullptr, c.classCrc, requirements ) ) << c.classCrc;
        }

        // An attribute requirement without an impact to read it from fails; without a lookup the entity test passes.
        const AttributeRequirement strength[] = { { 0xabcu, 0u, 3.0f } };
        ItemUsageRequirements requirements;
        requirements.attributeRequirements = { strength, 1u };
        // The attribute requirement needs an impact to read from; with none, the check fails.
        EXPECT_FALSE( checkItemRequirements( nullptr, nullptr, 0u, requirements ) );
        // With no lookup given, the per-entity attribute check passes.
        EXPECT_TRUE( checkItemAttributeRequirementsOfEntity( nullptr, OwnerId, requirements ) );
    }
}  // namespace quor
