/*
 * Exercises the server-side inventory action handlers (transfer, bulk transfer, create, remove)
 * and the NPC trade functions against in-memory fakes, and checks the slots, events, metrics and
 * traces they leave behind. ActionWorld builds an InventoryActionServices bundle for a player,
 * another player and a chest through TestInventories, with TestSpawner recording entity creation
 * and TestMetrics recording reported moves. TradeWorld adds a shop inventory and TestTrade, which
 * hands the same fakes to the trade code along with a credit table and a fixed sell value. Each
 * test builds a fresh world, sets slots directly, calls a handler with a blocking end tick, then
 * reads slots back or drains posted events with take. The last test sends thousands of generated
 * client values through all four handlers and checks that another player's slots and entity never
 * change.
 */
#include "inventory_test_items.h"

#include "player_control/sources/global/equipment_controller.h"
#include "player_control/sources/global/inventory_actions.h"
#include "player_control/sources/global/item_controller.h"
#include "player_control/sources/global/npc_trade.h"

#include "entity/sources/global/creation_parameter.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

namespace quor
{
    namespace
    {
        using namespace test;

        // Keys into TestInventories. PlayerId is also services.playerId, so it is the acting
        // player in every action test. NpcId gets an inventory only in TradeWorld.
        constexpr EntityId PlayerId = 1u;
        constexpr EntityId OtherPlayerId = 2u;
        constexpr EntityId ChestId = 3u;
        constexpr EntityId NpcId = 4u;

        // Maps entity ids to inventories owned elsewhere. An id missing from the map yields
        // nullptr, which is how tests simulate a missing inventory: MissingInventoriesAreWarned
        // erases the player, and the trade tests use id 77.
        class TestInventories : public InventoryAccessor
        {
          public:
            // Both overloads return the address of the Inventory inside the TestInventory, so
            // handlers write straight into the slots that tests read through operator[].
            const Inventory* findInventory( EntityId id ) const override
            {
                const auto it = inventories.find( id );
                return it != inventories.end() ? &it->second->inventory : nullptr;
            }
            Inventory* findInventory( EntityId id ) override
            {
                const auto it = inventories.find( id );
                return it != inventories.end() ? &it->second->inventory : nullptr;
            }
            // Holds no ownership: the pointers refer to ActionWorld members or to test locals, and
            // these must outlive every handler call.
            std::map< EntityId, TestInventory* > inventories;
        };

        // Records entity creation and destruction instead of spawning anything, so tests can count
        // the entity items made and removed.
        class TestSpawner : public EntitySpawner
        {
          public:
            struct Made
            {
                uint32_t templateCrc;
            };
            // Ids are 100 plus the number created so far, so the first entity is 101 and the
            // second 102; this is why a pet stack made in a fresh world holds 101. With failCreate
            // set, nothing is recorded and InvalidEntityId is returned.
            EntityId createEntity( uint32_t templateCrc, const CreationParameter* ) override
            {
                if( failCreate )
                {
                    return InvalidEntityId;
                }
                created.push_back( { templateCrc } );
                return EntityId( 100u + created.size() );
            }
            // Always reports failure; no test depends on it.
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& ) override
            {
                return InvalidEntityId;
            }
            // The second argument is ignored. Ids are appended in call order, so tests can compare
            // the whole list.
            void destroyEntity( EntityId id, bool ) override { destroyed.push_back( id ); }
            // Clears the out-pointer as well as returning nullptr, so callers find no record
            // through either path.
            const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
            {
                *ppRecord = nullptr;
                return nullptr;
            }
            bool failCreate = false;
            std::vector< Made > created;
            std::vector< EntityId > destroyed;
        };

        // Keeps every reportItemsMoved call as a tuple, so a test can compare the full sequence
        // and also see that refused moves reported nothing.
        class TestMetrics : public ItemTransferMetrics
        {
          public:
            void reportItemsMoved( EntityId sourceOwner, EntityId targetOwner, uint32_t itemId,
                                   uint16_t count ) override
            {
                moved.push_back( { sourceOwner, targetOwner, itemId, count } );
            }
            std::vector< std::tuple< EntityId, EntityId, uint32_t, uint16_t > > moved;
        };

        // The player (backpack 6, action bar 3, equipment), another player, a chest, all on one island.
        struct ActionWorld
        {
            // Registry used both by the services and by the ItemController; the stack() and
            // getTestItemId() helpers refer to its items.
            TestItems items;
            // Per the comment above, 6 backpack slots are followed by 3 action bar slots. Action
            // bar slot 0 is therefore slot 6, and slots 0 to 8 cover the backpack and the action
            // bar together.
            TestInventory player{ 6u, 3u, 0u, 0u, 0u, true };
            TestInventory other{ 6u, 3u, 0u, 0u, 0u, true };
            // Only four backpack slots. The player can reach it only after a test puts ChestId
            // into grantedInventoryIds.
            TestInventory chest{ 4u, 0u, 0u, 0u, 0u, false };
            TestInventories inventories;
            TestSpawner spawner;
            // Declared after spawner and items because members initialise in declaration order and
            // the controller takes their addresses.
            ItemController itemController{ &spawner, &items, getDefaultCreationParameterConfig() };
            EventSystemFixture events;
            // One instance is shared by every handler call in a world, which is why repeated
            // refusals produce a single trace line.
            RateLimitedWarnings warnings{};
            TestMetrics metrics;
            // Every handler receives this bundle. The constructor fills it, and tests then change
            // grantedInventoryIds, takeOnlyInventoryId or jobHeldInventoryId on it.
            InventoryActionServices services;

            ActionWorld()
            {
                // Registers the event types on the fixture's system so handlers can post; the drop
                // test shows that once the drop type is unregistered, the drop fails and nothing
                // moves.
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                inventories.inventories = { { PlayerId, &player }, { OtherPlayerId, &other }, { ChestId, &chest } };
                warnings.pTag = "[test]";
                services.pInventories = &inventories;
                services.pItems = &items;
                services.pEventSystem = &events.system;
                services.pItemController = &itemController;
                services.playerId = PlayerId;
                // Drop positions derive from this; the drop test expects (10, 21, 31), which is
                // one unit up in y and one unit forward in z.
                services.playerPosition = Vector3{ 10.0f, 20.0f, 30.0f, 0.0f };
                // The current tick, compared with the blocking end passed to each handler: Blocked
                // (100) equals it and still locks, while 99 does not.
                services.simulationTimeIndex = 100u;
                services.pWarnings = &warnings;
                services.pMetrics = &metrics;
            }

            // Each helper adds an offset to the first slot of its section; with the layout above,
            // actionBar(0) is slot 6.
            uint32_t actionBar( uint32_t i ) const { return player.inventory.getActionBarFirstSlot() + i; }
            uint32_t equipment( uint32_t i ) const { return player.inventory.getEquipmentFirstSlot() + i; }

            // Returns copies of every queued event of type T. The recording handler must be added
            // before dispatchEvents so the queued events reach it. It is removed afterwards, so a
            // later take does not record into a handler that has gone out of scope.
            template< typename T >
            std::vector< T > take()
            {
                RecordingHandler handler( { T::SignatureCrc } );
                events.system.addHandler( &handler );
                events.system.dispatchEvents();
                std::vector< T > result;
                for( const EventHeader* pEvent : handler.received )
                {
                    // Copies the payload by value, because the caller reads it after the handler
                    // and its received list are gone.
                    result.push_back( *static_cast< const T* >( pEvent->pData ) );
                }
                events.system.removeListener( &handler );
                return result;
            }
        };

        // Zero-initialises every field not given. The source and target ids tell the trade code
        // whether the request buys from the NPC, sells to it, or, with InvalidEntityId as source,
        // delivers from nothing.
        TradeItemEventData trade( EntityId source, uint16_t sourceSlot, EntityId target, uint32_t itemId,
                                  uint16_t count )
        {
            TradeItemEventData data = {};
            data.sourceInventoryId = source;
            data.sourceSlotIndex = sourceSlot;
            data.targetInventoryId = target;
            data.itemId = itemId;
            data.count = count;
            return data;
        }

        // A blocking end of 0 lies before tick 100, so nothing is locked.
        constexpr uint32_t NotBlocked = 0u;
        constexpr uint32_t Blocked = 100u;  // the blocking end at the input's tick still blocks

        // Takes count before switchSlots so the flag can default. The aggregate's order is source,
        // source slot, target, target slot, switch flag, count, so the initializer below reorders
        // them.
        InventoryTransferEventData transfer( EntityId source, uint16_t sourceSlot, EntityId target, uint16_t targetSlot,
                                             uint16_t count, bool switchSlots = false )
        {
            return InventoryTransferEventData{ source, sourceSlot, target, targetSlot, switchSlots, count };
        }
    }  // namespace

    // The handler returns how many items actually moved, which can differ from the count
    // requested.
    TEST( InventoryActions, TransferMovesExactlyTheCountOrNothing )
    {
        struct Case
        {
            uint16_t count;
            uint32_t moved;
            uint16_t leftInSource;
            uint16_t inTarget;
        };
        // Starts from 7 ore each time. The whole-stack marker moves all 7, a count of 3 splits the
        // stack 4/3, and a count of 8 exceeds the slot.
        const Case cases[] = {
            { InventoryWholeStack, 7u, 0u, 7u },
            { 3u, 3u, 4u, 3u },
            { 8u, 0u, 7u, 0u },  // more than the slot holds: nothing moves
        };
        for( const Case& c : cases )
        {
            ActionWorld w;
            w.player[ 0 ] = stack( Ore, 7u );
            // Target slot 2 starts empty, so its count afterwards equals the amount moved.
            EXPECT_EQ( c.moved, handleInventoryTransferAction( transfer( PlayerId, 0u, PlayerId, 2u, c.count ),
                                                               w.services, NotBlocked ) );
            EXPECT_EQ( c.leftInSource, getItemStackCount( w.player[ 0 ] ) ) << c.count;
            EXPECT_EQ( c.inTarget, getItemStackCount( w.player[ 2 ] ) ) << c.count;
        }
    }

    // Ore stacks to 10, so a target holding 6 has room for 4 of the 7. The 3 that do not fit stay
    // in the source, and only 4 count as moved.
    TEST( InventoryActions, WhatDoesNotFitTheTargetGoesBack )
    {
        ActionWorld w;
        w.player[ 0 ] = stack( Ore, 7u );
        w.player[ 1 ] = stack( Ore, 6u );  // room for 4
        // The return is 4, not the 7 asked for.
        EXPECT_EQ( 4u, handleInventoryTransferAction( transfer( PlayerId, 0u, PlayerId, 1u, InventoryWholeStack ),
                                                      w.services, NotBlocked ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), w.player[ 0 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 10u ), w.player[ 1 ] ) );
    }

    // An equipment slot accepts only items that fit it. In a switch, both stacks must fit their
    // new slots, or neither moves.
    TEST( InventoryActions, EquipmentSlotsTakeOnlyWhatFitsAndSwapsCheckBothWays )
    {
        ActionWorld w;
        // equipment() offsets the first equipment slot by the slot type, which gives the head slot
        // index.
        const uint16_t head = uint16_t( w.equipment( InventoryEquipmentSlotType_Head ) );
        w.player[ 0 ] = stack( Ore, 1u );
        // The head slot refuses ore, while the next move of the same ore into the action bar
        // succeeds.
        EXPECT_EQ(
            0u, handleInventoryTransferAction( transfer( PlayerId, 0u, PlayerId, head, 1u ), w.services, NotBlocked ) );
        EXPECT_EQ( 1u,
                   handleInventoryTransferAction( transfer( PlayerId, 0u, PlayerId, uint16_t( w.actionBar( 0u ) ), 1u ),
                                                  w.services, NotBlocked ) );

        // A helmet on the head swapped with ore in the backpack: the ore cannot go to the head, nothing changes.
        w.player[ head ] = stack( TestItem_Helmet, 1u );
        w.player[ 1 ] = stack( Ore, 2u );
        // The switch would put the helmet in slot 1 and the ore on the head. Because the head
        // refuses ore, the whole swap is refused.
        EXPECT_EQ( 0u, handleInventoryTransferAction( transfer( PlayerId, head, PlayerId, 1u, 1u, true ), w.services,
                                                      NotBlocked ) );
        EXPECT_TRUE( isSameItemStack( stack( TestItem_Helmet, 1u ), w.player[ head ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 2u ), w.player[ 1 ] ) );

        // A ring cannot go onto the head either; an empty backpack slot can take the helmet.
        w.player[ 1 ] = stack( TestItem_Ring, 1u );
        EXPECT_EQ( 0u, handleInventoryTransferAction( transfer( PlayerId, head, PlayerId, 1u, 1u, true ), w.services,
                                                      NotBlocked ) );
        w.player[ 1 ] = makeEmptyItemStack();
        // Switching with an empty slot needs only the helmet to fit there; the return is 1, the
        // helmet's count.
        EXPECT_EQ( 1u, handleInventoryTransferAction( transfer( PlayerId, head, PlayerId, 1u, 1u, true ), w.services,
                                                      NotBlocked ) );
        EXPECT_TRUE( isSameItemStack( stack( TestItem_Helmet, 1u ), w.player[ 1 ] ) );
        EXPECT_TRUE( isItemStackEmpty( w.player[ head ] ) );

        // A stack above its item's maximum (as a stored file may hold) is not lost in a swap.
        w.player[ 2 ] = stack( Ore, 12u );
        w.player[ 3 ] = stack( Plank, 1u );
        // 12 ore exceeds ore's maximum of 10. The swap returns 0 and keeps both stacks, so an
        // oversized stack is neither cut nor split to make it fit.
        EXPECT_EQ( 0u, handleInventoryTransferAction( transfer( PlayerId, 2u, PlayerId, 3u, 12u, true ), w.services,
                                                      NotBlocked ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 12u ), w.player[ 2 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 1u ), w.player[ 3 ] ) );
    }

    // Source and target are the same slot, both as a switch and as a plain partial move.
    TEST( InventoryActions, SwitchingASlotWithItselfChangesNothing )
    {
        ActionWorld w;
        w.player[ 0 ] = stack( Ore, 4u );
        // The switch returns 0 and so does the plain move of 2 that follows; nothing counts as
        // moved.
        EXPECT_EQ( 0u, handleInventoryTransferAction( transfer( PlayerId, 0u, PlayerId, 0u, 4u, true ), w.services,
                                                      NotBlocked ) );
        EXPECT_EQ(
            0u, handleInventoryTransferAction( transfer( PlayerId, 0u, PlayerId, 0u, 2u ), w.services, NotBlocked ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 4u ), w.player[ 0 ] ) );
        // Checks that no other slot received a copy of the ore.
        for( uint32_t slot = 1u; slot < w.player.slots.size(); ++slot )
        {
            EXPECT_TRUE( isItemStackEmpty( w.player[ slot ] ) ) << slot;
        }
    }

    // The blocking end 100 at tick 100 locks the action bar as source and as target, while moves
    // between backpack slots still work.
    TEST( InventoryActions, WhileBlockedTheActionBarAndEquipmentAreLocked )
    {
        ActionWorld w;
        const uint16_t bar = uint16_t( w.actionBar( 0u ) );
        w.player[ bar ] = stack( Ore, 2u );
        w.player[ 0 ] = stack( Ore, 2u );
        // The source lies in the locked action bar.
        EXPECT_EQ( 0u,
                   handleInventoryTransferAction( transfer( PlayerId, bar, PlayerId, 1u, 1u ), w.services, Blocked ) );
        EXPECT_EQ( 0u,
                   handleInventoryTransferAction( transfer( PlayerId, 0u, PlayerId, bar, 1u ), w.services, Blocked ) );
        // Both slots are in the backpack, so one ore moves despite the block.
        EXPECT_EQ( 1u,
                   handleInventoryTransferAction( transfer( PlayerId, 0u, PlayerId, 1u, 1u ), w.services, Blocked ) );

        // Creating into the action bar is refused while blocked and allowed afterwards.
        handleCreateItemAction( CreateItemEventData{ getTestItemId( Plank ), PlayerId, uint16_t( bar + 1u ) },
                                w.services, Blocked );
        EXPECT_TRUE( isItemStackEmpty( w.player[ bar + 1u ] ) );
        // A blocking end of 99 lies before tick 100, so the lock is over and the plank is created.
        handleCreateItemAction( CreateItemEventData{ getTestItemId( Plank ), PlayerId, uint16_t( bar + 1u ) },
                                w.services, 99u );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 1u ), w.player[ bar + 1u ] ) );

        // Removing a range spares the locked slots while blocked.
        handleRemoveItemAction( RemoveItemsAction{ PlayerId, 0u, uint16_t( bar + 3u ) }, w.services, Blocked );
        // The removal range starts at slot 0 and covers the backpack and the action bar. The
        // backpack is emptied, but the ore in the locked action bar stays.
        EXPECT_TRUE( isItemStackEmpty( w.player[ 0 ] ) && isItemStackEmpty( w.player[ 1 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 2u ), w.player[ bar ] ) );
    }

    // Only the acting player's own inventory, or an id listed in grantedInventoryIds, may be read
    // or written.
    TEST( InventoryActions, OnlyTheOwnOrAGrantedInventoryMayBeUsed )
    {
        ActionWorld w;
        TraceRecorder trace;
        w.other[ 0 ] = stack( Ore, 5u );
        w.chest[ 0 ] = stack( Plank, 5u );
        // Another player's inventory: neither source nor target, nor create, remove or bulk.
        for( int i = 0; i < 3; ++i )
        {
            // Repeated three times so that the trace count further down shows the warning is rate
            // limited and not emitted once per refusal.
            EXPECT_EQ( 0u, handleInventoryTransferAction( transfer( OtherPlayerId, 0u, PlayerId, 0u, 5u ), w.services,
                                                          NotBlocked ) );
        }
        w.player[ 1 ] = stack( Ore, 1u );
        // The player's own slot is a valid source, but the target belongs to another player, so
        // nothing moves.
        EXPECT_EQ( 0u, handleInventoryTransferAction( transfer( PlayerId, 1u, OtherPlayerId, 1u, 1u ), w.services,
                                                      NotBlocked ) );
        handleRemoveItemAction( RemoveItemsAction{ OtherPlayerId, 0u, 9u }, w.services, NotBlocked );
        handleCreateItemAction( CreateItemEventData{ getTestItemId( Plank ), OtherPlayerId, 2u }, w.services,
                                NotBlocked );
        handleInventoryTransferBulkAction(
            InventoryTransferBulkEventData{ OtherPlayerId, 0u, 6u, PlayerId, 0u, 6u, false }, w.services, NotBlocked );
        // After transfer, remove, create and bulk actions all aimed at the other player, both
        // players' slots are as they were.
        EXPECT_TRUE( isSameItemStack( stack( Ore, 5u ), w.other[ 0 ] ) );
        EXPECT_TRUE( isItemStackEmpty( w.other[ 1 ] ) && isItemStackEmpty( w.other[ 2 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 1u ), w.player[ 1 ] ) );
        EXPECT_TRUE( isItemStackEmpty( w.player[ 0 ] ) );
        // The refusals are warned, but not once per action.
        EXPECT_EQ( 1u, trace
                           .withPrefix( "[ServerPlayerControlComponent::handleInventoryTransferAction] Player 1 may "
                                        "not use the inventory of entity 2." )
                           .size() );

        // The chest of the player's interaction is granted.
        w.services.grantedInventoryIds[ 0 ] = ChestId;
        // With the chest granted, the automatic slot places all 5 planks, and the metrics record
        // one entry: chest to player, planks, 5.
        EXPECT_EQ( 5u, handleInventoryTransferAction(
                           transfer( ChestId, 0u, PlayerId, InventoryAutomaticSlot, InventoryWholeStack ), w.services,
                           NotBlocked ) );
        EXPECT_TRUE( isItemStackEmpty( w.chest[ 0 ] ) );
        // Counted over the whole backpack because the automatic slot chooses where the planks go.
        EXPECT_EQ( 5u, w.player.inventory.countItemInRange( Plank, w.player.inventory.getBackpackRange() ) );
        const std::vector< std::tuple< EntityId, EntityId, uint32_t, uint16_t > > moved = {
            { ChestId, PlayerId, getTestItemId( Plank ), 5u } };
        EXPECT_EQ( moved, w.metrics.moved );
    }

    // A take-only inventory lets items move out into the player's inventory only. Anything that
    // would put items into it, including a swap and a move inside it, is refused, and the refusal
    // is warned once.
    TEST( InventoryActions, ATakeOnlyInventoryGivesButTakesNothing )
    {
        ActionWorld w;
        TraceRecorder trace;
        w.services.grantedInventoryIds[ 0 ] = ChestId;
        w.services.takeOnlyInventoryId = ChestId;
        w.chest[ 0 ] = stack( Plank, 2u );
        w.player[ 0 ] = stack( Ore, 3u );
        w.player[ 1 ] = stack( Plank, 1u );
        // Every way of putting into it is refused, and the player keeps what it held.
        const InventoryTransferEventData puts[] = {
            transfer( PlayerId, 0u, ChestId, 1u, 3u ),
            transfer( PlayerId, 0u, ChestId, InventoryAutomaticSlot, InventoryWholeStack ),
            transfer( PlayerId, 1u, ChestId, 0u, 1u ),                // onto the stack of the same item
            transfer( PlayerId, 0u, ChestId, 0u, 3u, true ),          // a swap from the player's side
            transfer( ChestId, 0u, PlayerId, 0u, InventoryWholeStack, true ),  // a swap from the chest's side
            transfer( ChestId, 0u, ChestId, 1u, InventoryWholeStack ),  // within it
        };
        // Each put must return 0 moved.
        for( const InventoryTransferEventData& put : puts )
        {
            EXPECT_EQ( 0u, handleInventoryTransferAction( put, w.services, NotBlocked ) );
        }
        // A bulk move from the player into the chest is refused too, and so is creating a plank in
        // it.
        handleInventoryTransferBulkAction( InventoryTransferBulkEventData{ PlayerId, 0u, 6u, ChestId, 0u, 4u, false },
                                           w.services, NotBlocked );
        handleCreateItemAction( CreateItemEventData{ getTestItemId( Plank ), ChestId, 2u }, w.services, NotBlocked );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), w.player[ 0 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 1u ), w.player[ 1 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 2u ), w.chest[ 0 ] ) );
        for( uint32_t slot = 1u; slot < 4u; ++slot )
        {
            EXPECT_TRUE( isItemStackEmpty( w.chest[ slot ] ) ) << slot;
        }
        // Refused moves report nothing to the metrics.
        EXPECT_TRUE( w.metrics.moved.empty() );
        EXPECT_EQ( 1u, trace
                           .withPrefix( "[ServerPlayerControlComponent::handleInventoryTransferAction] Player 1 may "
                                        "only take from the inventory of entity 3." )
                           .size() );

        // Taking is allowed: into an empty slot of the player (also as a swap, which puts nothing back), and whole.
        EXPECT_EQ( 1u, handleInventoryTransferAction( transfer( ChestId, 0u, PlayerId, 2u, 1u ), w.services,
                                                      NotBlocked ) );
        // Switching into the empty slot 3 brings nothing back into the chest, so it is allowed and
        // the last plank moves.
        EXPECT_EQ( 1u, handleInventoryTransferAction( transfer( ChestId, 0u, PlayerId, 3u, InventoryWholeStack, true ),
                                                      w.services, NotBlocked ) );
        EXPECT_TRUE( isItemStackEmpty( w.chest[ 0 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 1u ), w.player[ 2 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 1u ), w.player[ 3 ] ) );
    }

    // A station whose queued jobs own its ingredient storage: no player, not even one allowed to use the station,
    // takes from those slots or puts into them; its other slots stay usable.
    TEST( InventoryActions, TheIngredientsOfQueuedJobsCannotBeTakenOrReplaced )
    {
        // A station with crafting ingredient storage and an output slot. It is granted, but
        // jobHeldInventoryId marks its storage as held by queued jobs.
        ActionWorld w;
        constexpr EntityId StationId = 5u;
        TestInventory station{ 2u, 0u, 0u, 0u, 1u, false };
        w.inventories.inventories[ StationId ] = &station;
        w.services.grantedInventoryIds[ 0 ] = StationId;
        w.services.jobHeldInventoryId = StationId;
        const InventorySlotRange storage = station.inventory.getCraftingIngredientStorageRange();
        // Stops if the layout has no storage, since held would then not index a storage slot.
        ASSERT_FALSE( isSlotRangeEmpty( storage ) );
        const uint16_t held = uint16_t( getSlotRangeFirst( storage ) );
        const uint16_t output = uint16_t( station.inventory.getCraftingOutputFirstSlot() );
        station[ held ] = stack( Ore, 3u );
        station[ output ] = stack( Plank, 1u );
        w.player[ 0 ] = stack( Ore, 2u );
        // Every one of these must return 0: taking from the held slot by whole stack, by count, by
        // automatic slot or by dropping into the world, and putting into the storage by move or by
        // switch.
        const InventoryTransferEventData refused[] = {
            transfer( StationId, held, PlayerId, 1u, InventoryWholeStack ),
            transfer( StationId, held, PlayerId, 1u, 1u ),
            transfer( StationId, held, PlayerId, InventoryAutomaticSlot, InventoryWholeStack ),
            transfer( StationId, held, InventoryDropIntoWorld, 0u, InventoryWholeStack ),
            transfer( PlayerId, 0u, StationId, held, 2u ),
            transfer( PlayerId, 0u, StationId, held, InventoryWholeStack, true ),
            transfer( PlayerId, 0u, StationId, uint16_t( held + 1u ), 2u ),
        };
        for( const InventoryTransferEventData& action : refused )
        {
            EXPECT_EQ( 0u, handleInventoryTransferAction( action, w.services, NotBlocked ) );
        }
        // A bulk move out of every usable station slot must still leave the held slot alone.
        handleInventoryTransferBulkAction(
            InventoryTransferBulkEventData{ StationId, 0u, uint16_t( station.inventory.getUsableSlotCount() ), PlayerId,
                                            0u, 6u, false },
            w.services, NotBlocked );
        // A bulk move from the player into the storage range must change nothing.
        handleInventoryTransferBulkAction(
            InventoryTransferBulkEventData{ PlayerId, 0u, 1u, StationId, uint16_t( getSlotRangeFirst( storage ) ),
                                            uint16_t( getSlotRangeEnd( storage ) ), false },
            w.services, NotBlocked );
        // Removing every usable slot clears the output but spares the held storage.
        handleRemoveItemAction( RemoveItemsAction{ StationId, 0u, uint16_t( station.inventory.getUsableSlotCount() ) },
                                w.services, NotBlocked );
        handleCreateItemAction( CreateItemEventData{ getTestItemId( Plank ), StationId, held }, w.services,
                                NotBlocked );
        // The held ore and the player's ore are unchanged after all the refused actions.
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), station[ held ] ) );
        EXPECT_TRUE( isItemStackEmpty( station[ held + 1u ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 2u ), w.player[ 0 ] ) );
        // The removal above emptied the product slot, which no job holds; the product slot takes and gives.
        EXPECT_TRUE( isItemStackEmpty( station[ output ] ) );
        station[ output ] = stack( Plank, 1u );
        // The output slot is outside the storage range, so the plank can be taken while the job
        // still holds the storage.
        EXPECT_EQ( 1u, handleInventoryTransferAction( transfer( StationId, output, PlayerId, 2u, InventoryWholeStack ),
                                                      w.services, NotBlocked ) );

        // With no job queued the storage is an ordinary granted range again.
        w.services.jobHeldInventoryId = InvalidEntityId;
        // With jobHeldInventoryId cleared, the 3 ore move out of the storage slot.
        EXPECT_EQ( 3u, handleInventoryTransferAction( transfer( StationId, held, PlayerId, 1u, InventoryWholeStack ),
                                                      w.services, NotBlocked ) );
    }

    // Automatic placement tops up the partial ore stack first and then uses the first action bar
    // slot, because every other backpack slot is taken.
    TEST( InventoryActions, AutomaticPlacementFillsTheBackpackThenTheActionBarAndStopsWhenFull )
    {
        ActionWorld w;
        w.services.grantedInventoryIds[ 0 ] = ChestId;
        // Fills the whole backpack, so the only backpack room left is on the ore stack in slot 2.
        for( uint32_t slot = 0u; slot < 6u; ++slot )
        {
            w.player[ slot ] = stack( Plank, 1u );
        }
        w.player[ 2 ] = stack( Ore, 8u );
        w.chest[ 1 ] = stack( Ore, 9u );
        // 2 go onto the partial ore stack, the other 7 into the first action bar slot.
        EXPECT_EQ( 9u, handleInventoryTransferAction(
                           transfer( ChestId, 1u, PlayerId, InventoryAutomaticSlot, InventoryWholeStack ), w.services,
                           NotBlocked ) );
        // 8 + 2 reaches ore's maximum of 10.
        EXPECT_TRUE( isSameItemStack( stack( Ore, 10u ), w.player[ 2 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 7u ), w.player[ w.actionBar( 0u ) ] ) );

        // A full target moves nothing and keeps the source.
        for( uint32_t slot = 0u; slot < 9u; ++slot )
        {
            // Slots 0 to 8 are the backpack and the action bar; rings do not stack with ore.
            w.player[ slot ] = stack( TestItem_Ring, 1u );
        }
        w.chest[ 1 ] = stack( Ore, 3u );
        // Returns 0, and the 3 ore stay in the chest.
        EXPECT_EQ( 0u, handleInventoryTransferAction( transfer( ChestId, 1u, PlayerId, InventoryAutomaticSlot, 3u ),
                                                      w.services, NotBlocked ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), w.chest[ 1 ] ) );
    }

    TEST( InventoryActions, DropIntoTheWorldPostsAPlayerDropInFrontOfThePlayerOrPutsItBack )
    {
        ActionWorld w;
        w.player[ 0 ] = stack( Ore, 5u );
        // Two of the five ore leave the slot and are posted as a loot drop.
        EXPECT_EQ( 2u, handleInventoryTransferAction( transfer( PlayerId, 0u, InventoryDropIntoWorld, 0u, 2u ),
                                                      w.services, NotBlocked ) );
        // The drop is checked only through the posted event; exactly one is expected.
        const std::vector< LootDropItemStackEventData > drops = w.take< LootDropItemStackEventData >();
        ASSERT_EQ( 1u, drops.size() );
        EXPECT_EQ( LootDropStyle_Player, drops[ 0 ].dropStyle );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 2u ), drops[ 0 ].itemStack ) );
        EXPECT_EQ( PlayerId, drops[ 0 ].droppingEntityId );
        // Identity orientation: forward is +z.
        EXPECT_FLOAT_EQ( 10.0f, drops[ 0 ].position.x );
        // The player stands at (10, 20, 30), so the drop is one unit higher and one unit forward.
        EXPECT_FLOAT_EQ( 21.0f, drops[ 0 ].position.y );
        EXPECT_FLOAT_EQ( 31.0f, drops[ 0 ].position.z );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), w.player[ 0 ] ) );

        // When the drop cannot be posted the items stay.
        w.events.system.unregisterEventType< LootDropItemStackEventData >();
        // With the drop type unregistered, the post fails, nothing counts as moved and the 3 ore
        // stay in the slot.
        EXPECT_EQ( 0u, handleInventoryTransferAction(
                           transfer( PlayerId, 0u, InventoryDropIntoWorld, 0u, InventoryWholeStack ), w.services,
                           NotBlocked ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), w.player[ 0 ] ) );
    }

    // A bulk move goes through the source range slot by slot. With the stock-up flag set, only
    // items already present in the target range move.
    TEST( InventoryActions, BulkMovePushesEachSourceSlotAndStocksUpOnlyExistingItemsOnRequest )
    {
        ActionWorld w;
        // Granting through index 1 works as well as index 0.
        w.services.grantedInventoryIds[ 1 ] = ChestId;
        w.player[ 0 ] = stack( Ore, 4u );
        w.player[ 1 ] = stack( Plank, 3u );
        w.chest[ 2 ] = stack( Ore, 1u );
        // Source slots 0 to 6 are the backpack; target slots 0 to 4 are the chest.
        handleInventoryTransferBulkAction( InventoryTransferBulkEventData{ PlayerId, 0u, 6u, ChestId, 0u, 4u, true },
                                           w.services, NotBlocked );
        // The 4 ore join the chest's 1. The plank stays with the player because the chest held no
        // plank.
        EXPECT_TRUE( isSameItemStack( stack( Ore, 5u ), w.chest[ 2 ] ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 3u ), w.player[ 1 ] ) );
        EXPECT_TRUE( isItemStackEmpty( w.player[ 0 ] ) );

        handleInventoryTransferBulkAction( InventoryTransferBulkEventData{ PlayerId, 0u, 6u, ChestId, 0u, 4u, false },
                                           w.services, NotBlocked );
        // Without the flag, the plank goes to the first empty chest slot.
        EXPECT_TRUE( isSameItemStack( stack( Plank, 3u ), w.chest[ 0 ] ) );
        EXPECT_TRUE( isItemStackEmpty( w.player[ 1 ] ) );

        // While blocked a source range reaching the action bar is refused whole.
        w.player[ 0 ] = stack( Ore, 1u );
        // A source end of 7 includes slot 6, the first action bar slot. Under the block, nothing
        // moves, not even slot 0.
        handleInventoryTransferBulkAction( InventoryTransferBulkEventData{ PlayerId, 0u, 7u, ChestId, 0u, 4u, false },
                                           w.services, Blocked );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 1u ), w.player[ 0 ] ) );
        // Slots past the inventory are not read.
        handleInventoryTransferBulkAction(
            InventoryTransferBulkEventData{ PlayerId, 0u, 0xfff0u, ChestId, 0u, 0xfff0u, false }, w.services,
            NotBlocked );
        // With ranges reaching far past both inventories, nothing moves, not even the ore in slot
        // 0.
        EXPECT_TRUE( isSameItemStack( stack( Ore, 1u ), w.player[ 0 ] ) );
    }

    TEST( InventoryActions, CreateAndRemoveHandleEntityItemsAndUnknownItems )
    {
        ActionWorld w;
        // An item id that is not one of the test items creates nothing.
        handleCreateItemAction( CreateItemEventData{ 0xdeadu, PlayerId, 0u }, w.services, NotBlocked );
        EXPECT_TRUE( isItemStackEmpty( w.player[ 0 ] ) );

        // A pet is an entity item: creating it spawns an entity from PetTemplateCrc, and the slot
        // holds PetIndex with the entity id 101 where a count would be.
        handleCreateItemAction( CreateItemEventData{ getTestItemId( TestItem_Pet ), PlayerId, 0u }, w.services,
                                NotBlocked );
        ASSERT_EQ( 1u, w.spawner.created.size() );
        EXPECT_EQ( PetTemplateCrc, w.spawner.created[ 0 ].templateCrc );
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 101u ), w.player[ 0 ] ) );
        // The same item again: nothing happens.
        handleCreateItemAction( CreateItemEventData{ getTestItemId( TestItem_Pet ), PlayerId, 0u }, w.services,
                                NotBlocked );
        // Creating the same item into the slot that already holds it spawns no second entity.
        EXPECT_EQ( 1u, w.spawner.created.size() );
        // Another item replaces it; the pet's entity goes.
        handleCreateItemAction( CreateItemEventData{ getTestItemId( Ore ), PlayerId, 0u }, w.services, NotBlocked );
        // Replacing the pet with ore destroys entity 101 and leaves one ore.
        EXPECT_EQ( std::vector< EntityId >{ 101u }, w.spawner.destroyed );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 1u ), w.player[ 0 ] ) );

        // A pet set directly, carrying entity id 77.
        w.player[ 3 ] = stack( PetIndex, 77u );
        // An end of 0xffff covers every slot. The pet's entity 77 is destroyed, the ore goes, and
        // the inventory ends empty.
        handleRemoveItemAction( RemoveItemsAction{ PlayerId, 0u, 0xffffu }, w.services, NotBlocked );
        // The list keeps order, so 101 from the replacement comes before 77.
        EXPECT_EQ( ( std::vector< EntityId >{ 101u, 77u } ), w.spawner.destroyed );
        EXPECT_TRUE( w.player.inventory.isEmpty() );
    }

    TEST( InventoryActions, MissingInventoriesAreWarned )
    {
        ActionWorld w;
        TraceRecorder trace;
        // With the player erased, findInventory returns nullptr for it.
        w.inventories.inventories.erase( PlayerId );
        handleRemoveItemAction( RemoveItemsAction{ PlayerId, 0u, 1u }, w.services, NotBlocked );
        // Expects one warning-level line that names the missing id.
        EXPECT_TRUE( trace.contains(
            TraceLevel_Warning,
            "[ServerPlayerControlComponent::handleRemoveItemAction] Couldn't find inventory for entity id 1.\n" ) );
    }

    // ---- trade

    namespace
    {
        // Trade services built on an ActionWorld, with one credit balance per player and a single
        // sell value for every known item.
        class TestTrade : public TradeServices
        {
          public:
            explicit TestTrade( ActionWorld* pWorld ) : w( pWorld ) {}
            InventoryAccessor* getInventories() override { return &w->inventories; }
            const ItemRegistryAccessor* getItems() override { return &w->items; }
            EventSystem* getEventSystem() override { return &w->events.system; }
            ItemController* getItemController() override { return &w->itemController; }
            // A player without an entry gets nullptr, which means there is no balance to pay from
            // or credit.
            uint32_t* findPlayerCredits( EntityId id ) override
            {
                const auto it = credits.find( id );
                return it != credits.end() ? &it->second : nullptr;
            }
            // Writes sellValue whatever the item. The return tells whether the index, with the top
            // bit of its 16 bits cleared, is below TestItem_Count.
            bool getItemSellValue( uint32_t* pValue, uint16_t itemIndex ) override
            {
                *pValue = sellValue;
                return ( itemIndex & 0x7fffu ) < TestItem_Count;
            }
            // Records each buy so a test can compare the whole list.
            void reportItemsBought( EntityId buyer, uint32_t itemId, uint16_t count ) override
            {
                bought.push_back( { buyer, itemId, count } );
            }
            ActionWorld* w;
            std::vector< std::tuple< EntityId, uint32_t, uint16_t > > bought;
            std::map< EntityId, uint32_t > credits;
            // At the default of 5, the tests expect a buy to cost 10 per item (10 ore for 100, 3
            // planks for 30) and a sale to earn 5 per item (2 ore for 10).
            uint32_t sellValue = 5u;
        };

        struct TradeWorld
        {
            ActionWorld w;
            TestInventory shop{ 4u, 0u, 0u, 0u, 0u, false };
            TestTrade trade{ &w };
            // One description per shop slot. The tests show that the second entry, with its true
            // flag, makes slot 1 unlimited: buying 3 planks from it leaves its single plank in
            // place.
            const NPCControlComponent::ShopSlots slots[ 4 ] = {
                { 0u, false, 10u }, { 0u, true, 1u }, { 0u, false, 1u }, { 0u, false, 1u } };
            // Names the NPC, the one partner allowed to trade, and the shop slot table.
            NpcTradeState state;

            TradeWorld()
            {
                // NpcId is given an inventory only here; the shop holds 10 ore in slot 0 and one
                // plank in slot 1.
                w.inventories.inventories[ NpcId ] = &shop;
                // Both players start with 100 credits.
                trade.credits = { { PlayerId, 100u }, { OtherPlayerId, 100u } };
                state.npcId = NpcId;
                state.partnerId = PlayerId;
                state.pShopSlots = slots;
                state.shopSlotCount = 4u;
                shop[ 0 ] = stack( Ore, 10u );
                shop[ 1 ] = stack( Plank, 1u );
            }
        };
    }  // namespace

    TEST( NpcTrade, BuyingWithExactlyThePriceLeavesNoCreditsAndPostsThePickup )
    {
        TradeWorld t;
        // 10 x (5 x 2.0) = 100.
        EXPECT_TRUE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( NpcId, 0u, PlayerId, getTestItemId( Ore ), 10u ), &t.trade ) );
        // 100 - 100 leaves exactly 0, and the shop slot is emptied.
        EXPECT_EQ( 0u, t.trade.credits[ PlayerId ] );
        EXPECT_TRUE( isItemStackEmpty( t.shop[ 0 ] ) );
        const std::vector< std::tuple< EntityId, uint32_t, uint16_t > > bought = {
            { PlayerId, getTestItemId( Ore ), 10u } };
        EXPECT_EQ( bought, t.trade.bought );
        // The bought ore lands in the first action bar slot even though the whole backpack is
        // empty.
        EXPECT_TRUE( isSameItemStack( stack( Ore, 10u ), t.w.player[ t.w.actionBar( 0u ) ] ) );
        // The buy posts one pickup event that names the buyer and the stack.
        const std::vector< PickupLootEventData > pickups = t.w.take< PickupLootEventData >();
        ASSERT_EQ( 1u, pickups.size() );
        EXPECT_EQ( PlayerId, pickups[ 0 ].entityId );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 10u ), pickups[ 0 ].itemStack ) );

        // Now broke: nothing more.
        t.shop[ 0 ] = stack( Ore, 1u );
        // With 0 credits, the player cannot pay 10 for one ore.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( NpcId, 0u, PlayerId, getTestItemId( Ore ), 1u ), &t.trade ) );
    }

    TEST( NpcTrade, UnlimitedSlotsMakeNewStacksAndAFullBuyerGetsNothingAndPaysNothing )
    {
        TradeWorld t;
        // Because slot 1 is unlimited, 3 new planks are made while the shop keeps its one plank.
        EXPECT_TRUE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( NpcId, 1u, PlayerId, getTestItemId( Plank ), 3u ), &t.trade ) );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 1u ), t.shop[ 1 ] ) );
        // 3 x 5 x 2 = 30 is taken from 100.
        EXPECT_EQ( 70u, t.trade.credits[ PlayerId ] );

        // Every slot holds a ring: the action bar slot found is... none, nothing happens.
        for( uint32_t slot = 0u; slot < 9u; ++slot )
        {
            t.w.player[ slot ] = stack( TestItem_Ring, 1u );
        }
        // There is no room for ore anywhere, so the call fails, the shop keeps its 10 ore and the
        // credits stay at 70.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( NpcId, 0u, PlayerId, getTestItemId( Ore ), 2u ), &t.trade ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 10u ), t.shop[ 0 ] ) );
        EXPECT_EQ( 70u, t.trade.credits[ PlayerId ] );

        // A partial stack with room for 1 of 3: the part that went in comes back, the shop keeps its ore.
        t.w.player[ t.w.actionBar( 0u ) ] = stack( Ore, 9u );
        // The action bar slot with 9 ore has room for only 1 of the 3, so the buy is refused whole
        // and the player keeps exactly 9.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( NpcId, 0u, PlayerId, getTestItemId( Ore ), 3u ), &t.trade ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 9u ), t.w.player[ t.w.actionBar( 0u ) ] ) );
        // Counted over the shop's backpack, so ore returned to any slot is included.
        EXPECT_EQ( 10u, t.shop.inventory.countItemInRange( Ore, t.shop.inventory.getBackpackRange() ) );
        EXPECT_EQ( 70u, t.trade.credits[ PlayerId ] );
    }

    TEST( NpcTrade, OnlyTheCurrentPartnerBuysOrSellsAndOnlyWhatTheSlotHolds )
    {
        // state.partnerId is PlayerId, so only PlayerId may buy from or sell to this NPC.
        TradeWorld t;
        // A buy for another player would spend its credits.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( NpcId, 0u, OtherPlayerId, getTestItemId( Ore ), 1u ), &t.trade ) );
        // OtherPlayerId's credits are untouched.
        EXPECT_EQ( 100u, t.trade.credits[ OtherPlayerId ] );
        // The slot offers ore, the client asks for a helmet.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( NpcId, 1u, PlayerId, getTestItemId( TestItem_Helmet ), 1u ), &t.trade ) );
        // A slot outside the shop's backpack.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( NpcId, 9u, PlayerId, getTestItemId( Ore ), 1u ), &t.trade ) );
        // None of the three refused buys cost anything.
        EXPECT_EQ( 100u, t.trade.credits[ PlayerId ] );

        // Selling by someone else than the partner is ignored; selling ore priced as a plank needs a plank.
        t.w.other[ 0 ] = stack( Ore, 2u );
        // OtherPlayerId holds the ore, but is not the partner, so the sale is ignored.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( OtherPlayerId, 0u, NpcId, getTestItemId( Ore ), 2u ), &t.trade ) );
        t.w.player[ 0 ] = stack( Ore, 2u );
        // Slot 0 holds ore while the request names plank; the item must match.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( PlayerId, 0u, NpcId, getTestItemId( Plank ), 2u ), &t.trade ) );
        // Asking for 3 from a slot of 2 is refused, and the ore stays.
        EXPECT_FALSE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( PlayerId, 0u, NpcId, getTestItemId( Ore ), 3u ), &t.trade ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 2u ), t.w.player[ 0 ] ) );
        // Selling 2 ore earns 2 x 5 = 10 and empties the slot.
        EXPECT_TRUE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( PlayerId, 0u, NpcId, getTestItemId( Ore ), 2u ), &t.trade ) );
        EXPECT_EQ( 110u, t.trade.credits[ PlayerId ] );
        EXPECT_TRUE( isItemStackEmpty( t.w.player[ 0 ] ) );
        // The sale posts one save-dirty mark, for the seller.
        const std::vector< MarkAsDirtyForSaveEventData > dirty = t.w.take< MarkAsDirtyForSaveEventData >();
        ASSERT_EQ( 1u, dirty.size() );
        EXPECT_EQ( PlayerId, dirty[ 0 ].entityId );
    }

    // A trade from nothing (what the island gives, source none): the item lands in the first slot that takes it and
    // a pickup tells of it; an entity item gets its entity. A stack that does not fit whole, an unknown item, a
    // missing inventory or a trade with a source delivers nothing and leaves nothing behind.
    TEST( NpcTrade, ATradeFromNothingDeliversWholeOrNothing )
    {
        TradeWorld t;
        // The source is InvalidEntityId, so this is a delivery from nothing: 3 ore land in action
        // bar slot 0 and one pickup is posted.
        EXPECT_TRUE( deliverTradeFromNothing( trade( InvalidEntityId, 0u, PlayerId, getTestItemId( Ore ), 3u ),
                                              &t.trade ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), t.w.player[ t.w.actionBar( 0u ) ] ) );
        std::vector< PickupLootEventData > pickups = t.w.take< PickupLootEventData >();
        ASSERT_EQ( 1u, pickups.size() );
        EXPECT_EQ( PlayerId, pickups[ 0 ].entityId );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 3u ), pickups[ 0 ].itemStack ) );

        // An entity item: entity 101 is spawned, placed in the action bar, and reported in the
        // pickup as PetIndex with 101.
        EXPECT_TRUE( deliverTradeFromNothing( trade( InvalidEntityId, 0u, PlayerId, getTestItemId( TestItem_Pet ), 1u ),
                                              &t.trade ) );
        ASSERT_EQ( 1u, t.w.spawner.created.size() );
        EXPECT_EQ( 1u, t.w.player.inventory.countItemInRange( PetIndex, t.w.player.inventory.getActionBarRange() ) );
        pickups = t.w.take< PickupLootEventData >();
        ASSERT_EQ( 1u, pickups.size() );
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 101u ), pickups[ 0 ].itemStack ) );

        // Snapshot of every slot, so the failed deliveries below can be shown to change nothing.
        const std::vector< ItemStack > before( t.w.player.inventory.pSlots,
                                               t.w.player.inventory.pSlots + t.w.player.inventory.slotCount );
        // False as soon as any slot differs from the snapshot.
        const auto unchanged = [ & ]
        {
            for( uint64_t slot = 0u; slot < before.size(); ++slot )
            {
                if( !isSameItemStack( before[ slot ], t.w.player.inventory.pSlots[ slot ] ) )
                {
                    return false;
                }
            }
            return true;
        };
        // 12 ore, stacking to 10: the 7 that would fit come out again.
        EXPECT_FALSE( deliverTradeFromNothing( trade( InvalidEntityId, 0u, PlayerId, getTestItemId( Ore ), 12u ),
                                               &t.trade ) );
        // Checked straight after the oversized delivery, before the other failures, so a partial
        // placement left behind would be caught here.
        EXPECT_TRUE( unchanged() );
        // An item id that is not a test item.
        EXPECT_FALSE( deliverTradeFromNothing( trade( InvalidEntityId, 0u, PlayerId, 0xdeadu, 1u ), &t.trade ) );
        // Id 77 has no inventory.
        EXPECT_FALSE( deliverTradeFromNothing( trade( InvalidEntityId, 0u, 77u, getTestItemId( Ore ), 1u ),
                                               &t.trade ) );
        // A trade that has a real source is not a delivery from nothing.
        EXPECT_FALSE( deliverTradeFromNothing( trade( NpcId, 0u, PlayerId, getTestItemId( Ore ), 1u ), &t.trade ) );
        // A count of zero fails.
        EXPECT_FALSE( deliverTradeFromNothing( trade( InvalidEntityId, 0u, PlayerId, getTestItemId( Ore ), 0u ),
                                               &t.trade ) );
        EXPECT_TRUE( unchanged() );
        // Failed deliveries never take from the shop.
        EXPECT_EQ( 10u, t.shop.inventory.countItemInRange( Ore, t.shop.inventory.getBackpackRange() ) );
        // No failed delivery posted a pickup.
        EXPECT_TRUE( t.w.take< PickupLootEventData >().empty() );

        // A full inventory: an entity item made for it goes again.
        for( uint32_t slot = 0u; slot < 9u; ++slot )
        {
            // All 9 backpack and action bar slots hold rings, leaving no room for the pet.
            t.w.player[ slot ] = stack( TestItem_Ring, 1u );
        }
        EXPECT_FALSE( deliverTradeFromNothing( trade( InvalidEntityId, 0u, PlayerId, getTestItemId( TestItem_Pet ), 1u ),
                                               &t.trade ) );
        // Accepts either outcome: no second entity was created, or the one created was destroyed
        // again. Either way, no entity is left without a slot.
        EXPECT_EQ( t.w.spawner.created.size(), 1u + t.w.spawner.destroyed.size() );
    }

    // Price and credit arithmetic clamp at 0xffffffff instead of wrapping.
    TEST( NpcTrade, PricesAndCreditsSaturate )
    {
        // Even the largest value and count give the clamped maximum.
        EXPECT_EQ( 0xffffffffu, computeShopBuyPrice( 0xffffffffu, 0xffffu ) );
        // 0x80000000 doubled is 2^32, so it clamps; 0x7fffffff doubled is 0xfffffffe, which still
        // fits.
        EXPECT_EQ( 0xffffffffu, computeShopBuyPrice( 0x80000000u, 1u ) );
        EXPECT_EQ( 0xfffffffeu, computeShopBuyPrice( 0x7fffffffu, 1u ) );
        // 0x10000 x 0x10000 = 2^32, which clamps.
        EXPECT_EQ( 0xffffffffu, computeShopSellEarnings( 0x10000u, 0x10000u ) );
        // 0xfffffff0 + 0x20 exceeds 32 bits and clamps, while 0x10 + 0x20 adds exactly to 0x30.
        EXPECT_EQ( 0xffffffffu, addCreditsSaturated( 0xfffffff0u, 0x20u ) );
        EXPECT_EQ( 0x30u, addCreditsSaturated( 0x10u, 0x20u ) );

        TradeWorld t;
        t.trade.credits[ PlayerId ] = 0xfffffff0u;
        // At the maximum sell value, the earnings for 2 ore clamp, and so does their sum with the
        // existing credits.
        t.trade.sellValue = 0xffffffffu;
        t.w.player[ 0 ] = stack( Ore, 2u );
        // The sale still succeeds; the balance stops at the maximum.
        EXPECT_TRUE( NPCControlEventHandler::handleTradeItem(
            t.state, trade( PlayerId, 0u, NpcId, getTestItemId( Ore ), 2u ), &t.trade ) );
        EXPECT_EQ( 0xffffffffu, t.trade.credits[ PlayerId ] );
    }
}  // namespace quor

namespace quor
{
    namespace
    {
        // A small fixed-seed generator: the same sequence on every run.
        struct Lcg
        {
            // A fixed start, so the sequence is identical on every run.
            uint32_t state = 12345u;
            uint32_t next()
            {
                // The step wraps modulo 2^32 through uint32_t arithmetic.
                state = state * 1664525u + 1013904223u;
                // Drops the low 8 bits, which cycle with short periods in a power-of-two linear
                // congruential generator.
                return state >> 8u;
            }
            // Mostly values near the real ids and slots, now and then anything.
            uint16_t pick( uint32_t nearRange )
            {
                const uint32_t r = next();
                // When the low 3 bits are zero (1 in 8), returns a fresh value truncated to 16
                // bits. Otherwise returns a value from 0 to nearRange - 1; for example, nearRange
                // 5 gives ids 0 to 4, which cover every id defined above.
                return ( r & 7u ) == 0u ? uint16_t( next() ) : uint16_t( ( r >> 3u ) % nearRange );
            }
        };
    }  // namespace

    TEST( InventoryActions, ArbitraryClientValuesNeverTouchAnotherPlayersItems )
    {
        ActionWorld w;
        // The chest is granted, so random actions can move items between the player and the chest.
        w.services.grantedInventoryIds[ 0 ] = ChestId;
        // The other player's stacks, including an entity item with id 55, which must survive every
        // round.
        const std::vector< ItemStack > others = { stack( Ore, 5u ), stack( Plank, 9u ), stack( PetIndex, 55u ) };
        for( uint32_t i = 0u; i < others.size(); ++i )
        {
            w.other[ i ] = others[ i ];
        }
        w.player[ 0 ] = stack( Ore, 10u );
        w.player[ 1 ] = stack( Plank, 40u );
        w.chest[ 0 ] = stack( TestItem_Helmet, 1u );
        // A copy of all of the other player's slots, compared at the end.
        const std::vector< ItemStack > otherBefore = w.other.slots;
        Lcg random;
        for( uint32_t round = 0u; round < 4000u; ++round )
        {
            // A blocking end from 0 to 199. Values of 100 and above lock at tick 100, so about
            // half the rounds run blocked.
            const uint32_t blocking = random.next() % 200u;
            // Picks one of the four handlers with equal chance.
            switch( random.next() % 4u )
            {
            case 0u:
                // Ids near 0 to 4, slots near 0 to 69, a random switch flag and counts near 0 to
                // 11, each sometimes any 16-bit value.
                handleInventoryTransferAction(
                    InventoryTransferEventData{ random.pick( 5u ), random.pick( 70u ), random.pick( 5u ),
                                                random.pick( 70u ), ( random.next() & 1u ) != 0u, random.pick( 12u ) },
                    w.services, blocking );
                break;
            case 1u:
                // Both ranges take random starts and ends, so reversed, empty and oversized ranges
                // all occur.
                handleInventoryTransferBulkAction(
                    InventoryTransferBulkEventData{ random.pick( 5u ), random.pick( 70u ), random.pick( 70u ),
                                                    random.pick( 5u ), random.pick( 70u ), random.pick( 70u ),
                                                    ( random.next() & 1u ) != 0u },
                    w.services, blocking );
                break;
            case 2u:
                // The item index is 0 to 7, passed through getTestItemId.
                handleCreateItemAction( CreateItemEventData{ getTestItemId( uint16_t( random.next() % 8u ) ),
                                                             random.pick( 5u ), random.pick( 70u ) },
                                        w.services, blocking );
                break;
            default:
                handleRemoveItemAction( RemoveItemsAction{ random.pick( 5u ), random.pick( 70u ), random.pick( 70u ) },
                                        w.services, blocking );
                break;
            }
            // Drains each round the events that the actions posted, such as drops and pickups, so
            // they do not pile up across rounds.
            w.events.system.dispatchEvents();
        }
        // Every one of the other player's slots must equal the snapshot.
        for( uint32_t slot = 0u; slot < otherBefore.size(); ++slot )
        {
            EXPECT_TRUE( isSameItemStack( otherBefore[ slot ], w.other[ slot ] ) ) << slot;
        }
        // The other player's pet entity 55 must never be destroyed.
        EXPECT_EQ( 0u, std::count( w.spawner.destroyed.begin(), w.spawner.destroyed.end(), EntityId( 55u ) ) );
        // No stack above its maximum anywhere the player reached.
        for( const TestInventory* pInventory : { &w.player, &w.chest } )
        {
            // Both inventories the player could reach are checked.
            for( const ItemStack& slot : pInventory->slots )
            {
                // Entity items keep an entity id where the count would be, so only plain stacks
                // are compared with maxStackSize.
                if( !isItemStackEmpty( slot ) && !isEntityItemIndex( slot.itemIndex.value ) )
                {
                    EXPECT_LE( slot.stackSizeOrPideId, w.items.get( slot.itemIndex.value )->maxStackSize );
                }
            }
        }
    }
}  // namespace quor
