/*
 * Tests the server loot drop through its free functions: getLootDropOrigin picks where loot
 * appears for each drop style, dropComponentLoot posts table events and one item-stack event from
 * a connected inventory, and postLootDropTable reports whether its event got into the queue. The
 * fixture builds looter entities in a test world and optionally wires the shared three-slot
 * inventory through the drop connector. It then overwrites the component's ServerLootDropData at
 * LootDropDataOffset so each looter carries its config, source template and level table. Posted
 * events stay in the EventSystemFixture's pending queue, which tests read by index and empty with
 * dispatchEvents before the next drop.
 */
#include "gameplay_components/sources/global/loot_drop.h"

#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_island/sources/global/server_position_provider.h"
#include "gameplay_test_world.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "player_control/sources/global/inventory.h"
#include "player_control/sources/global/item_controller.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quor
{
    namespace
    {
        // A quarter turn about y: +z goes to +x.
        const Quaternion FacingX{ 0.0f, std::sqrt( 0.5f ), 0.0f, std::sqrt( 0.5f ) };
        // Written into every looter's ServerLootDropData and expected back as
        // sourceEntityTemplateCRC in each posted table event.
        constexpr uint32_t LooterTemplate = 0x5eed0001u;
        constexpr uint32_t MainTable = 0xa1u;
        constexpr uint32_t LevelTable = 0xa2u;
        constexpr uint32_t WorkshopTable = 0xa3u;
        // Passed by pointer as dropComponentLoot's last argument; a null pointer there means no
        // workshop setting.
        constexpr uint32_t WorkshopSetting = 4096u;

        struct LootFixture : test::GameplayTestWorld, ::testing::Test
        {
            // Both getLootDropOrigin and dropComponentLoot read entity positions through this
            // provider, so markers and looters must be bound in the same world.
            ServerPositionProvider positions{ &entities(), &history };
            test::EventSystemFixture events;
            // The empty middle slot checks that the stack event keeps slot order instead of
            // packing the filled stacks together.
            ItemStack slots[ 3 ] = { makeItemStack( 4u, 2u ), makeEmptyItemStack(), makeItemStack( 6u, 1u ) };
            Inventory inventory{ slots, 3u };

            LootFixture()
            {
                // The fourth test relies on these limits: it posts four table events, and the
                // fifth is refused.
                EXPECT_TRUE( events.system.registerEventType< LootDropItemStacksEventData >( 4u, 4u ) );
                EXPECT_TRUE( events.system.registerEventType< LootDropTableEventData >( 4u, 4u ) );
            }

            // The level table is the instance's (chosen at initialize): every looter here has one.
            ServerLootDropComponent* addLooter( const ServerLootDropComponent::InitData* pConfig, const Vector3& position,
                                                const Quaternion& orientation, bool withInventory )
            {
                // The looter is created first and its drop data is overwritten afterwards, so the
                // config pointer must outlive every drop call on the looter.
                const EntityId id = add( test::LooterTemplateCrc, position, orientation );
                ServerLootDropComponent* pLoot = component< ServerLootDropComponent >( id );
                if( withInventory )
                {
                    // Without this connector, dropComponentLoot has no inventory and posts no
                    // item-stack event.
                    pLoot->connectorDropInventory = ComponentConnector{ &inventory, nullptr };
                }
                *componentMember< ServerLootDropData >( pLoot, LootDropDataOffset ) =
                    ServerLootDropData{ pConfig, LooterTemplate, LevelTable };
                return pLoot;
            }
            EntityId addMarker( const Vector3& position, const ServerMarkerConfig* pConfig )
            {
                const EntityId id = add( test::MarkerTemplateCrc, position );
                ServerMarkerComponent* pMarker = component< ServerMarkerComponent >( id );
                // getLootDropOrigin finds the boss loot markers through the position provider, so
                // an unbound marker would not be found.
                bindPosition( &pMarker->connectorPosition, id );
                *componentMember< const ServerMarkerConfig* >( pMarker, MarkerConfigOffset ) = pConfig;
                return id;
            }

            // Entries are indexed in posting order, so index 0 is the first event posted since the
            // last dispatch.
            const EventHeader& pendingEvent( uint64_t index ) { return *events.system.pending.ppEntries[ index ]; }
        };

        void expectAt( const Vector3& actual, float x, float y, float z )
        {
            // The tolerance absorbs float error from rotating by the sqrt(0.5) quaternion
            // components.
            EXPECT_NEAR( actual.x, x, 1e-5f );
            EXPECT_NEAR( actual.y, y, 1e-5f );
            EXPECT_NEAR( actual.z, z, 1e-5f );
        }
    }  // namespace

    TEST_F( LootFixture, TheDropOriginFollowsTheStyle )
    {
        const Vector3 at{ 5.0f, 6.0f, 7.0f, 0.0f };
        const struct
        {
            uint32_t style;
            Vector3 origin;
        } cases[] = { { LootDropStyle_Default, { 5.0f, 7.0f, 7.0f, 0.0f } },
                      { LootDropStyle_Player, { 5.0f, 7.0f, 7.0f, 0.0f } },
                      { LootDropStyle_Mining, { 5.0f, 6.0f, 7.0f, 0.0f } },
                      { LootDropStyle_Boss, { 64.0f, 80.0f, 64.0f, 0.0f } } };
        // For example, the Default and Player styles lift (5,6,7) by one unit in y, Mining keeps
        // the position, and Boss with no loot marker present uses the fixed point (64,80,64)
        // wherever the looter stands.
        for( const auto& c : cases )
        {
            ServerLootDropComponent::InitData config{};
            config.lootDropStyle = c.style;
            const ServerLootDropComponent* pLoot = addLooter( &config, at, FacingX, false );
            const Vector3 origin = getLootDropOrigin( pLoot, &positions );
            expectAt( origin, c.origin.x, c.origin.y, c.origin.z );
        }

        // With loot markers the boss drops at the nearest; other markers do not count.
        const ServerMarkerConfig loot{ {}, MarkerType_BossLootMarker };
        const ServerMarkerConfig landing{ {}, MarkerType_BossLandingMarker };
        // The landing marker is the closest at distance 1 but has the wrong marker type. The loot
        // markers lie at distances 25 and 4, so (9,6,7) wins and is used as it is, without the
        // one-unit lift.
        addMarker( Vector3{ 5.0f, 6.0f, 8.0f, 0.0f }, &landing );
        addMarker( Vector3{ 30.0f, 6.0f, 7.0f, 0.0f }, &loot );
        addMarker( Vector3{ 9.0f, 6.0f, 7.0f, 0.0f }, &loot );
        ServerLootDropComponent::InitData boss{};
        boss.lootDropStyle = LootDropStyle_Boss;
        expectAt( getLootDropOrigin( addLooter( &boss, at, FacingX, false ), &positions ), 9.0f, 6.0f, 7.0f );
    }

    TEST_F( LootFixture, ADropPostsItsTablesAndItsInventoryAtTheTurnedOffset )
    {
        ServerLootDropComponent::InitData config{};
        config.lootDropStyle = LootDropStyle_Default;
        config.lootDropTableItemDuration = 0.5f;
        config.lootDropAngleYRelativeRotation = 1.25f;
        config.lootDropAngleYDiversion = 0.75f;
        // Worked example: offset (0,0,2) turned onto +x gives (2,0,0); added to (1,2,3) that is
        // (3,2,3), and the Default style's lift of one in y makes (3,3,3).
        config.offset = Vector3{ 0.0f, 0.0f, 2.0f, 0.0f };  // turned by the quarter turn onto +x
        config.dropTableCrc = MainTable;
        config.workshopModeDropTable.dropTableCrc = WorkshopTable;
        ServerLootDropComponent* pLoot = addLooter( &config, Vector3{ 1.0f, 2.0f, 3.0f, 0.0f }, FacingX, true );

        dropComponentLoot( pLoot, &events.system, &positions, nullptr );
        // The first socket entry becomes 1 once the component has dropped.
        EXPECT_EQ( pLoot->socketDroppedLoot[ 0 ], 1u );
        ASSERT_EQ( events.system.pending.count, 3u );
        // The config's main table is posted first, then the level table from the drop data. The
        // workshop table is not posted because no workshop setting is passed.
        const uint32_t tables[ 2 ] = { MainTable, LevelTable };
        for( uint32_t i = 0u; i < 2u; ++i )
        {
            ASSERT_EQ( pendingEvent( i ).type, LootDropTableEventData::SignatureCrc );
            const LootDropTableEventData& table = *static_cast< const LootDropTableEventData* >( pendingEvent( i ).pData );
            EXPECT_EQ( table.dropTableCrc, tables[ i ] );
            // Only the main table is marked replaceable and extendable; the level table is not.
            EXPECT_EQ( table.isDropTableReplaceableAndExtendable, i == 0u );
            EXPECT_EQ( table.sourceEntityTemplateCRC, LooterTemplate );
            EXPECT_EQ( table.dropStyle, uint32_t( LootDropStyle_Default ) );
            // The config's lootDropTableItemDuration arrives in the event as dropTimeDelay.
            EXPECT_EQ( table.dropTimeDelay, 0.5f );
            EXPECT_EQ( table.dropAngleYRelativeRotation, 1.25f );
            EXPECT_EQ( table.dropAngleYDiversion, 0.75f );
            expectAt( table.position, 3.0f, 3.0f, 3.0f );
            EXPECT_NEAR( table.lootSourceOrientation.y, FacingX.y, 1e-6f );
        }
        ASSERT_EQ( pendingEvent( 2u ).type, LootDropItemStacksEventData::SignatureCrc );
        const LootDropItemStacksEventData& stacks =
            *static_cast< const LootDropItemStacksEventData* >( pendingEvent( 2u ).pData );
        expectAt( stacks.position, 3.0f, 3.0f, 3.0f );
        // Slot for slot, the empty one included; past the inventory every stack is empty.
        EXPECT_EQ( stacks.itemStacks[ 0 ].itemIndex.value, 4u );
        EXPECT_EQ( stacks.itemStacks[ 0 ].stackSizeOrPideId, 2u );
        EXPECT_EQ( stacks.itemStacks[ 1 ].itemIndex.value, InvalidItemIndex );
        EXPECT_EQ( stacks.itemStacks[ 2 ].itemIndex.value, 6u );
        // The stack event holds LootDropItemStackCapacity entries, more than the three slots, and
        // every entry past the inventory carries InvalidItemIndex.
        EXPECT_EQ( stacks.itemStacks[ LootDropItemStackCapacity - 1u ].itemIndex.value, InvalidItemIndex );
        // The inventory keeps its items: whoever owns it decides what becomes of them.
        EXPECT_EQ( slots[ 0 ].itemIndex.value, 4u );
    }

    TEST_F( LootFixture, WorkshopModeDropsOnlyTheWorkshopTable )
    {
        ServerLootDropComponent::InitData config{};
        config.dropTableCrc = MainTable;
        config.workshopModeDropTable.dropTableCrc = WorkshopTable;
        const uint32_t workshop = WorkshopSetting;
        ServerLootDropComponent* pLoot = addLooter( &config, Vector3{}, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, true );
        dropComponentLoot( pLoot, &events.system, &positions, &workshop );
        // With the workshop setting and a workshop table, even the main table, the level table and
        // the connected inventory are not posted.
        ASSERT_EQ( events.system.pending.count, 1u );
        ASSERT_EQ( pendingEvent( 0u ).type, LootDropTableEventData::SignatureCrc );
        const LootDropTableEventData& table = *static_cast< const LootDropTableEventData* >( pendingEvent( 0u ).pData );
        EXPECT_EQ( table.dropTableCrc, WorkshopTable );
        EXPECT_TRUE( table.isDropTableReplaceableAndExtendable );
        EXPECT_EQ( pLoot->socketDroppedLoot[ 0 ], 1u );
        // Dispatching empties the pending queue, so the next drop's count starts again from zero.
        events.system.dispatchEvents();

        // Without a workshop table the setting changes nothing; without tables only the inventory drops.
        ServerLootDropComponent::InitData plain{};
        ServerLootDropComponent* pPlain = addLooter( &plain, Vector3{}, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, true );
        // Clearing the level table leaves this looter with no table at all, so only the
        // inventory's stack event remains.
        componentMember< ServerLootDropData >( pPlain, LootDropDataOffset )->levelTableCrc = 0u;
        dropComponentLoot( pPlain, &events.system, &positions, &workshop );
        ASSERT_EQ( events.system.pending.count, 1u );
        EXPECT_EQ( pendingEvent( 0u ).type, LootDropItemStacksEventData::SignatureCrc );
        events.system.dispatchEvents();
    }

    TEST_F( LootFixture, AFullEventTableLosesTheEventButTheComponentStillCountsAsDropped )
    {
        ServerLootDropComponent::InitData config{};
        config.dropTableCrc = MainTable;
        ServerLootDropComponent* pLoot = addLooter( &config, Vector3{}, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f }, false );
        // Four table events fill the pending queue that the fixture's constructor registered.
        for( uint32_t i = 0u; i < 4u; ++i )
        {
            EXPECT_TRUE( postLootDropTable( pLoot, &events.system, Vector3{}, Quaternion{}, i + 1u, false ) );
        }
        // The fifth post is refused and returns false.
        EXPECT_FALSE( postLootDropTable( pLoot, &events.system, Vector3{}, Quaternion{}, 9u, false ) );
        // With the queue still full, the drop adds no event, and the looter has no inventory to
        // post; the component is marked as dropped all the same.
        dropComponentLoot( pLoot, &events.system, &positions, nullptr );
        EXPECT_EQ( events.system.pending.count, 4u );
        EXPECT_EQ( pLoot->socketDroppedLoot[ 0 ], 1u );
        events.system.dispatchEvents();
    }
}  // namespace quor
