/*
 * Tests the server loot entity and loot drop components. LootWorld builds a catalogue world with
 * two players whose positions are read through connectors from plain vectors that the tests move.
 * It also wires small implementations of the item registry, pickup impacts and impact finder into
 * LootComponentServices. addLoot fills a loot entity's slots before initialising it, and tick runs
 * updateLootEntityComponents with the fixture's dt. Results are read back from the component
 * sockets, the shared lootPosition, the pickup's collector list and the pending destroy events,
 * while the last test calls initializeLootDropComponent directly on a looter entity.
 */
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/loot_components.h"
#include "loot/sources/global/loot_pickup.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quor::test
{
    namespace
    {
        // Index of the only item OneItem knows; every stack in these tests is built from it.
        constexpr uint16_t KnownItem = 0u;

        // Item registry holding exactly one item, at index KnownItem. Index lookups ignore the top
        // bit (mask 0x7fff), so an index carrying a flag in that bit still resolves to the item;
        // any other index yields a null item and 0.
        class OneItem final : public ItemRegistryAccessor
        {
          public:
            uint32_t getItemCount() override { return 1u; }
            // The const and non-const overloads of both lookups behave the same; the result is
            // item.itemId on a hit and 0 on a miss.
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                *ppItem = ( itemIndex & 0x7fffu ) == KnownItem ? &item : nullptr;
                return *ppItem != nullptr ? item.itemId : 0u;
            }
            // An id equal to item.itemId gives index KnownItem; any other id gives
            // InvalidItemIndex and a null item.
            void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
            {
                *ppItem = itemId == item.itemId ? &item : nullptr;
                *pItemIndex = *ppItem != nullptr ? KnownItem : InvalidItemIndex;
            }
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                *ppItem = ( itemIndex & 0x7fffu ) == KnownItem ? &item : nullptr;
                return *ppItem != nullptr ? item.itemId : 0u;
            }
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
            {
                *ppItem = itemId == item.itemId ? &item : nullptr;
                *pItemIndex = *ppItem != nullptr ? KnownItem : InvalidItemIndex;
            }
            // Value-initialised; the tests never set its fields.
            ServerItemInfo item{};
        };

        // Collects whole stacks and remembers who collected; the check refuses the listed player.
        class RecordingPickup final : public LootPickupImpacts
        {
          public:
            // Refuses only the `refused` player; with the default InvalidEntityId no player is
            // refused.
            bool checkPickup( const ServerItemInfo*, const ItemStack&, EntityId, EntityId player ) override
            {
                return player != refused;
            }
            // Every call is recorded, even one that takes nothing. The stack shrinks by `taken`:
            // with 3 items and taken 1 it becomes a stack of 2, with taken 3 or more it is
            // emptied. The return value is reportsSuccess whatever was taken, so tests can vary
            // what left the stack apart from what was reported.
            bool collectPickup( const ServerItemInfo*, ItemStack* pStack, EntityId, EntityId player ) override
            {
                collectors.push_back( player );
                const uint16_t count = pStack->stackSizeOrPideId;
                *pStack = taken >= count ? makeEmptyItemStack()
                                         : makeItemStack( pStack->itemIndex.value, uint16_t( count - taken ) );
                return reportsSuccess;
            }
            EntityId refused = InvalidEntityId;
            // The default 0xffff is at least any 16-bit count, so by default every stack is taken
            // whole.
            uint16_t taken = 0xffffu;  // items the inventory takes
            bool reportsSuccess = true;
            // Players in the order collectPickup was called for them.
            std::vector< EntityId > collectors;
        };

        // Health by entity; every other attribute is missing.
        class Healths final : public ImpactFinder
        {
          public:
            // No impacts exist: every impact lookup returns null.
            const Impact* getEntityImpact( EntityId ) const override { return nullptr; }
            Impact* getEntityImpact( EntityId ) override { return nullptr; }
            const Impact* getImpact( impactsystem::ImpactId ) const override { return nullptr; }
            Impact* getImpact( impactsystem::ImpactId ) override { return nullptr; }
            // Only attribute 0xceda2313 of the `dead` entity yields a value, and that value is 0;
            // every other entity or attribute reports false.
            bool getEntityAttributeValue( float* pValue, EntityId id, uint32_t attribute ) override
            {
                if( attribute != 0xceda2313u || id != dead )
                {
                    return false;
                }
                *pValue = 0.0f;
                return true;
            }
            // Every write is refused.
            bool setEntityAttributeValue( float, EntityId, uint32_t ) override { return false; }
            void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
            void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
            Impact* getInventorySlotImpact( EntityId, uint32_t ) override { return nullptr; }
            Impact* getEquipmentSlotImpact( EntityId, uint32_t ) override { return nullptr; }
            // The entity whose queried attribute reads 0; InvalidEntityId marks nobody.
            EntityId dead = InvalidEntityId;
        };

        // One test world per fixture: construct it, set playerPositions and the pickup or health
        // fields, add loot, then tick. services holds pointers to this fixture's own items, pickup
        // and healths members.
        struct LootWorld
        {
            CatalogueWorld world;
            EventSystemFixture events;
            OneItem items;
            RecordingPickup pickup;
            Healths healths;
            LootComponentServices services;
            // Each loot entity added by this fixture reads and writes its position here through
            // its connector, so tests watch the loot move by reading this vector; several loot
            // entities in one fixture would share it.
            Vector3 lootPosition{ 0.0f, 0.0f, 0.0f, 0.0f };
            Quaternion lootOrientation{ 0.0f, 0.0f, 0.0f, 1.0f };
            // Zero by default, which puts both players at the loot's starting point; tests move
            // them before ticking.
            Vector3 playerPositions[ 2 ] = {};
            EntityId players[ 2 ] = { InvalidEntityId, InvalidEntityId };
            EntityId loot = InvalidEntityId;

            // Registers the event types first, since the loot update posts its destroy events into
            // this system, then creates both players and binds each one's connectorPosition to its
            // entry in playerPositions.
            LootWorld()
            {
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                services.pItems = &items;
                services.pPickup = &pickup;
                services.pImpacts = &healths;
                for( uint32_t index = 0u; index < 2u; ++index )
                {
                    players[ index ] = world.add( CataloguePlayerTemplate );
                    world.component< ServerPlayerControlComponent >( players[ index ] )->connectorPosition =
                        { &playerPositions[ index ], nullptr };
                }
            }

            // A loot entity whose slots hold what the creation parameters would give.
            EntityId addLoot( ItemStack stack, float age, EntityId spawner )
            {
                // The entity is added with false and initialised by hand below, after its slots
                // are filled, so initialisation sees the slot values.
                const EntityId id = world.add( CatalogueLootTemplate, false );
                ServerLootEntityComponent* pLoot = component( id );
                pLoot->connectorPosition = { &lootPosition, nullptr };
                pLoot->connectorOrientation = { &lootOrientation, nullptr };
                // The slots are raw byte arrays: the item index and stack size take 2 bytes each,
                // the age a 4-byte float, and the spawner id its first 2 bytes.
                memcpy( pLoot->slotItemIndex, &stack.itemIndex.value, 2u );
                memcpy( pLoot->slotStackSizeOrPideId, &stack.stackSizeOrPideId, 2u );
                memcpy( pLoot->slotAge, &age, 4u );
                memcpy( pLoot->slotSpawnerId, &spawner, 2u );
                // A stack the component rejects makes initialisation fail, and addLoot then
                // reports InvalidEntityId.
                if( !world.entities().initializeEntityComponents( id, pLoot->header.pTemplate ) )
                {
                    return InvalidEntityId;
                }
                return id;
            }

            ServerLootEntityComponent* component( EntityId id )
            {
                return world.component< ServerLootEntityComponent >( id );
            }

            // The default of 1/30 s pairs with ticksFor, which counts 30 ticks a second.
            float dt = 1.0f / 30.0f;  // of each update: a busy island simulates several ticks in one

            // Each call builds a fresh context with the event system, dt and services, then runs
            // updateLootEntityComponents over every loot component count times. Events are never
            // dispatched here, so they stay pending across ticks and destroyed() sees all of them
            // since construction.
            void tick( uint32_t count = 1u )
            {
                ComponentUpdateContext context = world.context();
                context.pEventSystem = &events.system;
                context.dt = dt;
                context.pLoot = &services;
                for( uint32_t index = 0u; index < count; ++index )
                {
                    updateLootEntityComponents( world.range( ServerLootEntityComponent::TypeCrc ), context );
                }
            }

            // The entities the pending destroy events name.
            std::vector< EntityId > destroyed() const
            {
                std::vector< EntityId > ids;
                // Scans every pending event, so an entity named by two destroy events would be
                // listed twice.
                for( uint64_t index = 0u; index < events.system.pending.count; ++index )
                {
                    const EventHeader* pEvent = events.system.pending.ppEntries[ index ];
                    if( pEvent->type == DestroyEventData::SignatureCrc )
                    {
                        ids.push_back( static_cast< const DestroyEventData* >( pEvent->pData )->entityId );
                    }
                }
                return ids;
            }
        };

        // Returns the squared distance, with no square root, matching the d^2 figures in the tests
        // and LootCollectRangeSquared.
        float distanceTo( const Vector3& a, const Vector3& b )
        {
            const float x = a.x - b.x;
            const float y = a.y - b.y;
            const float z = a.z - b.z;
            return x * x + y * y + z * z;
        }

        // Rounds to the nearest whole tick at 30 a second: 4.9 s gives 147.5, truncated to 147
        // ticks; 0.2 s gives 6.5, so 6.
        uint32_t ticksFor( float seconds ) { return uint32_t( seconds * 30.0f + 0.5f ); }
    }  // namespace

    TEST( LootEntityComponent, OnlyAStackThatHoldsSomethingInitializes )
    {
        LootWorld loot;
        // An empty stack and a zero-count stack both fail to initialise; age -1 sets no time limit
        // and InvalidEntityId no spawner.
        EXPECT_EQ( loot.addLoot( makeEmptyItemStack(), -1.0f, InvalidEntityId ), InvalidEntityId );
        EXPECT_EQ( loot.addLoot( makeItemStack( KnownItem, 0u ), -1.0f, InvalidEntityId ), InvalidEntityId );
        const EntityId ore = loot.addLoot( makeItemStack( KnownItem, 3u ), -1.0f, InvalidEntityId );
        ASSERT_NE( ore, InvalidEntityId );
        ItemStack published{};
        // The socket holds the published stack as raw bytes, read back as an ItemStack.
        memcpy( &published, loot.component( ore )->socketItemIndex, sizeof( published ) );
        EXPECT_TRUE( isSameItemStack( published, makeItemStack( KnownItem, 3u ) ) );
        // An entity item is one unit whatever its second field holds.
        EXPECT_NE( loot.addLoot( makeItemStack( KnownItem | EntityItemIndexFlag, 0xFFFFu ), -1.0f, InvalidEntityId ),
                   InvalidEntityId );
    }

    TEST( LootEntityComponent, ItWarnsFifteenSecondsAheadAndExpiresOnceItsAgeHasPassed )
    {
        LootWorld loot;
        loot.playerPositions[ 0 ] = loot.playerPositions[ 1 ] = Vector3{ 100.0f, 0.0f, 0.0f, 0.0f };
        const EntityId id = loot.addLoot( makeItemStack( KnownItem, 1u ), 20.0f, InvalidEntityId );
        ASSERT_NE( id, InvalidEntityId );
        // Age 20 with a 15 s warning: the flag must be 0 after 147 ticks (4.9 s) and 1 after 6
        // more (5.1 s). Both players stand 100 away, so nothing collects the loot.
        loot.tick( ticksFor( 4.9f ) );
        EXPECT_EQ( loot.component( id )->socketIsTimingOut[ 0 ], 0u );
        loot.tick( ticksFor( 0.2f ) );
        EXPECT_EQ( loot.component( id )->socketIsTimingOut[ 0 ], 1u );
        // 444 more ticks reach 19.9 s with no destroy event; the next 6 reach 20.1 s, and exactly
        // one destroy event names the loot.
        loot.tick( ticksFor( 14.8f ) );
        EXPECT_TRUE( loot.destroyed().empty() );
        loot.tick( ticksFor( 0.2f ) );
        EXPECT_EQ( loot.destroyed(), std::vector< EntityId >{ id } );
        // Unlimited (-1) never expires.
        LootWorld forever;
        forever.playerPositions[ 0 ] = forever.playerPositions[ 1 ] = Vector3{ 100.0f, 0.0f, 0.0f, 0.0f };
        ASSERT_NE( forever.addLoot( makeItemStack( KnownItem, 1u ), -1.0f, InvalidEntityId ), InvalidEntityId );
        // 9000 ticks, 300 s, must pass without a destroy event.
        forever.tick( ticksFor( 300.0f ) );
        EXPECT_TRUE( forever.destroyed().empty() );
    }

    TEST( LootEntityComponent, TheNearestPlayerInRangeDrawsItInAfterItsDelayAndCollectsIt )
    {
        LootWorld loot;
        // Both players are inside the d^2 16 range the skip test uses; only the nearer must be
        // chosen.
        loot.playerPositions[ 0 ] = Vector3{ 3.0f, -0.8f, 0.0f, 0.0f };  // target point 3 away: d^2 9
        loot.playerPositions[ 1 ] = Vector3{ 0.0f, -0.8f, 3.5f, 0.0f };  // d^2 12.25
        const EntityId id = loot.addLoot( makeItemStack( KnownItem, 2u ), -1.0f, InvalidEntityId );
        ASSERT_NE( id, InvalidEntityId );
        // 23 ticks is just under 0.8 s, so the loot must not have moved; the single tick after it
        // is the 24th, which reaches 0.8 s and must start the draw.
        loot.tick( ticksFor( 0.8f ) - 1u );
        EXPECT_EQ( loot.lootPosition.x, 0.0f );  // not before 0.8 s
        const Vector3 target{ 3.0f, 0.0f, 0.0f, 0.0f };
        float before = distanceTo( loot.lootPosition, target );
        loot.tick();
        EXPECT_LT( distanceTo( loot.lootPosition, target ), before );
        EXPECT_EQ( loot.lootPosition.z, 0.0f );  // toward the nearer player only
        // Up to 60 more ticks until the first collection; each tick must bring the loot no farther
        // from the target point.
        for( uint32_t index = 0u; index < 60u && loot.pickup.collectors.empty(); ++index )
        {
            before = distanceTo( loot.lootPosition, target );
            loot.tick();
            EXPECT_LE( distanceTo( loot.lootPosition, target ), before );
        }
        // One collection, by the nearer player; the whole stack was taken (taken defaults to all),
        // so the loot is destroyed.
        ASSERT_EQ( loot.pickup.collectors, std::vector< EntityId >{ loot.players[ 0 ] } );
        EXPECT_LE( distanceTo( loot.lootPosition, target ), LootCollectRangeSquared );
        EXPECT_EQ( loot.destroyed(), std::vector< EntityId >{ id } );
    }

    // A busy island simulates the ticks that are due in one update: the loot flies as far as their time allows, but
    // never past its player, and is collected all the same.
    TEST( LootEntityComponent, AnUpdateOfManyTicksDrawsTheLootOntoItsPlayerNeverPastIt )
    {
        // dt is raised to ticks/30 so each tick call covers that many ticks; with 15 the first
        // update already spans 0.5 s of the 0.8 s delay.
        for( const uint32_t ticks : { 1u, 3u, 6u, 15u } )
        {
            LootWorld loot;
            loot.dt = float( ticks ) / 30.0f;
            loot.playerPositions[ 0 ] = Vector3{ 1.0f, -0.8f, 2.0f, 0.0f };  // target point at d^2 5
            // Player 1 is 100 away, so only player 0 can draw the loot.
            loot.playerPositions[ 1 ] = Vector3{ 100.0f, 0.0f, 0.0f, 0.0f };
            const Vector3 target{ 1.0f, 0.0f, 2.0f, 0.0f };
            const EntityId id = loot.addLoot( makeItemStack( KnownItem, 2u ), -1.0f, InvalidEntityId );
            ASSERT_NE( id, InvalidEntityId );
            float before = distanceTo( loot.lootPosition, target );
            // The squared distance to the target is checked after every update and must never
            // grow; the tick count goes into the failure message.
            for( uint32_t update = 0u; update < 60u && loot.pickup.collectors.empty(); ++update )
            {
                loot.tick();
                const float now = distanceTo( loot.lootPosition, target );
                EXPECT_LE( now, before ) << ticks << " ticks an update, update " << update;
                before = now;
            }
            // Whatever the update length, player 0 collects once and the loot goes.
            EXPECT_EQ( loot.pickup.collectors, std::vector< EntityId >{ loot.players[ 0 ] } ) << ticks;
            EXPECT_EQ( loot.destroyed(), std::vector< EntityId >{ id } ) << ticks;
        }
    }

    // What the player took leaves the loot whatever the collect impact reported; the loot goes once it is empty.
    TEST( LootEntityComponent, WhatThePlayerTookLeavesTheLootAndAnEmptiedLootGoes )
    {
        struct Case
        {
            uint16_t taken;
            bool reportsSuccess;
            uint16_t left;
            bool destroyed;
        };
        // Each case starts from 3 items: left is 3 minus taken, and the loot is destroyed exactly
        // when nothing is left, whether or not success was reported.
        const Case cases[] = {
            { 3u, true, 0u, true },    // all taken, success
            { 3u, false, 0u, true },   // all taken, no success reported: still gone
            { 1u, false, 2u, false },  // one taken: two stay, nothing more taken from nothing
            { 0u, true, 3u, false },   // nothing fitted
        };
        for( const Case& test : cases )
        {
            LootWorld loot;
            loot.pickup.taken = test.taken;
            loot.pickup.reportsSuccess = test.reportsSuccess;
            loot.playerPositions[ 0 ] = Vector3{ 0.0f, -0.8f, 0.0f, 0.0f };  // on the loot
            // Player 1 stands 50 away, out of range.
            loot.playerPositions[ 1 ] = Vector3{ 50.0f, 0.0f, 0.0f, 0.0f };
            const EntityId id = loot.addLoot( makeItemStack( KnownItem, 3u ), -1.0f, InvalidEntityId );
            ASSERT_NE( id, InvalidEntityId );
            // The loop stops at the first collection, so each case makes exactly one collectPickup
            // call even when items remain.
            for( uint32_t tick = 0u; tick < 60u && loot.pickup.collectors.empty(); ++tick )
            {
                loot.tick();
            }
            ASSERT_EQ( loot.pickup.collectors.size(), 1u ) << test.taken;
            const ServerLootEntityComponent* pLoot = loot.component( id );
            ItemStack left{};
            // Reads the stack the socket publishes after the collection.
            memcpy( &left, pLoot->socketItemIndex, sizeof( left ) );
            EXPECT_EQ( isItemStackEmpty( left ), test.left == 0u ) << test.taken;
            if( test.left != 0u )
            {
                EXPECT_EQ( left.stackSizeOrPideId, test.left ) << test.taken;
            }
            EXPECT_EQ( loot.destroyed(), test.destroyed ? std::vector< EntityId >{ id } : std::vector< EntityId >{} )
                << test.taken;
        }
    }

    TEST( LootEntityComponent, PlayersOutOfRangeDeadOrRefusedByTheCheckAreSkipped )
    {
        struct Case
        {
            const char* name;
            bool farAway;
            bool dead;
            bool refused;
        };
        // Each case disqualifies player 0 in one way; player 1 is always 100 away.
        const Case cases[] = { { "beyond d^2 16", true, false, false },
                               { "health 0", false, true, false },
                               { "refused by the check", false, false, true } };
        for( const Case& c : cases )
        {
            LootWorld loot;
            // x 4.1 puts the target point at d^2 16.81, just past 16; the other cases stand at d^2
            // 1.
            loot.playerPositions[ 0 ] = Vector3{ c.farAway ? 4.1f : 1.0f, -0.8f, 0.0f, 0.0f };
            loot.playerPositions[ 1 ] = Vector3{ 100.0f, 0.0f, 0.0f, 0.0f };
            // Marks player 0 as the entity whose queried attribute reads 0, or nobody.
            loot.healths.dead = c.dead ? loot.players[ 0 ] : InvalidEntityId;
            loot.pickup.refused = c.refused ? loot.players[ 0 ] : InvalidEntityId;
            ASSERT_NE( loot.addLoot( makeItemStack( KnownItem, 1u ), -1.0f, InvalidEntityId ), InvalidEntityId );
            // 60 ticks, 2 s, well past the 0.8 s delay: the loot must not have moved toward anyone
            // nor been collected.
            loot.tick( ticksFor( 2.0f ) );
            EXPECT_EQ( loot.lootPosition.x, 0.0f ) << c.name;
            EXPECT_TRUE( loot.pickup.collectors.empty() ) << c.name;
        }
    }

    TEST( LootEntityComponent, ItsDropperTakesItBackOnlyAfterTwoSecondsAndOnceItWasAway )
    {
        LootWorld loot;
        loot.playerPositions[ 0 ] = Vector3{ 0.5f, -0.8f, 0.0f, 0.0f };  // the dropper stands right at it
        loot.playerPositions[ 1 ] = Vector3{ 100.0f, 0.0f, 0.0f, 0.0f };
        // The loot's spawner is player 0, standing at d^2 0.25 from the target.
        const EntityId id = loot.addLoot( makeItemStack( KnownItem, 1u ), -1.0f, loot.players[ 0 ] );
        ASSERT_NE( id, InvalidEntityId );
        // 90 ticks, 3 s: the time has passed but the dropper never left, so it can't collect and
        // the socket flag stays 0.
        loot.tick( ticksFor( 3.0f ) );
        EXPECT_TRUE( loot.pickup.collectors.empty() );  // past 2 s, but never away
        EXPECT_EQ( loot.component( id )->socketCanBeCollectedBySpawner[ 0 ], 0u );
        // One tick at d^2 20.25 sets the flag; back at 0.5, one more tick is enough to collect.
        loot.playerPositions[ 0 ].x = 4.5f;  // d^2 above 16
        loot.tick();
        EXPECT_EQ( loot.component( id )->socketCanBeCollectedBySpawner[ 0 ], 1u );
        loot.playerPositions[ 0 ].x = 0.5f;
        loot.tick();
        EXPECT_EQ( loot.pickup.collectors, std::vector< EntityId >{ loot.players[ 0 ] } );

        // Away at once but before 2 s: not yet.
        LootWorld early;
        // The dropper starts out of range, so the away condition holds from the first tick; 30
        // ticks out and 27 in make 57 ticks, 1.9 s, without a collection, and 6 more, 2.1 s,
        // collect.
        early.playerPositions[ 0 ] = Vector3{ 4.5f, -0.8f, 0.0f, 0.0f };
        early.playerPositions[ 1 ] = Vector3{ 100.0f, 0.0f, 0.0f, 0.0f };
        ASSERT_NE( early.addLoot( makeItemStack( KnownItem, 1u ), -1.0f, early.players[ 0 ] ), InvalidEntityId );
        early.tick( ticksFor( 1.0f ) );
        early.playerPositions[ 0 ].x = 0.5f;
        early.tick( ticksFor( 0.9f ) );
        EXPECT_TRUE( early.pickup.collectors.empty() );
        early.tick( ticksFor( 0.2f ) );
        EXPECT_EQ( early.pickup.collectors, std::vector< EntityId >{ early.players[ 0 ] } );
    }

    TEST( LootDropComponent, ItNeedsItsTransformAndTakesTheLevelTableOfItsIslandLevel )
    {
        CatalogueWorld world;
        // Thresholds 2, 5 and 9, each with its own table crc.
        const LevelScaleDropTableEntry levels[] = { { 2.0f, { 0xb1u } }, { 5.0f, { 0xb2u } }, { 9.0f, { 0xb3u } } };
        // The config is set before world.add creates the looter, which reads it at creation.
        world.lootDrop.dropTableCrc = 0xa1u;
        world.lootDrop.islandLevelScaleDropTables = { levels, 3u };
        const EntityId id = world.add( CatalogueLooterTemplate );
        ASSERT_NE( id, InvalidEntityId );
        ServerLootDropComponent* pLoot = world.component< ServerLootDropComponent >( id );
        ServerLootDropData* pData = componentMember< ServerLootDropData >( pLoot, LootDropDataOffset );
        // pConfig points at the world's lootDrop config itself.
        EXPECT_EQ( pData->pConfig, &world.lootDrop );
        EXPECT_EQ( pData->templateCrc, CatalogueLooterTemplate );
        EXPECT_EQ( pData->levelTableCrc, 0u );  // created without an island level
        const struct
        {
            float level;
            uint32_t table;
        } cases[] = { { 1.0f, 0u }, { 2.0f, 0xb1u }, { 6.0f, 0xb2u }, { 40.0f, 0xb3u } };
        // Each case writes a new island level and reinitialises: below 2 gives no table, 2 takes
        // the first (reaching a threshold counts), 6 the highest threshold not above it, and 40,
        // past the last, the last.
        for( const auto& c : cases )
        {
            memcpy( pLoot->slotIslandLevel, &c.level, sizeof( c.level ) );
            // These calls return 0 on success and 1 on failure.
            EXPECT_EQ( initializeLootDropComponent( &pLoot->header, nullptr, 1u << 13u ), 0 );
            EXPECT_EQ( pData->levelTableCrc, c.table ) << c.level;
        }
        // Without its transform it cannot drop anywhere; a manual one also needs its trigger.
        const ComponentConnector position = pLoot->connectorPosition;
        // Clearing the position connector makes initialisation fail; it is restored before the
        // next check.
        pLoot->connectorPosition = {};
        EXPECT_EQ( initializeLootDropComponent( &pLoot->header, nullptr, 0u ), 1 );
        pLoot->connectorPosition = position;
        // A manual drop also fails until connectorManualDropTrigger is bound to a bool.
        world.lootDrop.triggerManually = true;
        EXPECT_EQ( initializeLootDropComponent( &pLoot->header, nullptr, 0u ), 1 );
        bool trigger = false;
        pLoot->connectorManualDropTrigger = { &trigger, nullptr };
        EXPECT_EQ( initializeLootDropComponent( &pLoot->header, nullptr, 0u ), 0 );
    }
}  // namespace quor::test
