#include "vx_island/sources/global/island_server.h"

#include "live_island_test_support.h"

#include "eventsystem/sources/global/event_data.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/live_island.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "eventsystem/sources/global/entity_config_provider.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// A live island keeps its metrics while it plays: its collector hears the island's gameplay events and its registry
// is where the island's hooks and its boss fights report to; both go when the island stops playing.
namespace quor
{
    namespace
    {
        using IslandMetricsOnLiveIsland = test::LiveIslandThemes;

        struct PortalLog final : MetricsListener
        {
            std::vector< uint16_t > players;
            void destroy() override {}
            void handle( const MetricsEventBase*, uint16_t playerIndex ) override { players.push_back( playerIndex ); }
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override
            {
                pList->append( getReflectionType< MetricsEventPortalUsed >()->signatureCrc );
            }
        };
    }  // namespace

    // The collector's view of a player's worn items: each equipment slot type reads its slot of the player's
    // equipment range, by the item's id; an empty slot, the hand, another entity or a player without an inventory
    // wear nothing.
    // A player's hits count in the statistics of the entities whose configuration asks for it; an entity without a
    // configuration, or whose configuration leaves it out, is not tracked.
    TEST( IslandMetricsAccess, HitStatisticsTrackTheEntitiesWhoseConfigurationAsksForThem )
    {
        struct Configs final : EntityConfigProvider
        {
            EntityConfigComponent::InitData tracked{};
            EntityConfigComponent::InitData untracked{};
            EntityConfigComponent components[ 3 ] = {};
            const void* getEntityConfig( EntityId id ) override { return id < 3u ? &components[ id ] : nullptr; }
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0u; }
        } configs;
        configs.tracked.trackHitStatistics = true;
        configs.components[ 0 ].pInitData = &configs.tracked;
        configs.components[ 1 ].pInitData = &configs.untracked;
        configs.components[ 2 ].pInitData = nullptr;
        IslandMetricsAccess access;
        EXPECT_FALSE( access.isTrackedForHitStatistics( 0u ) ) << "no configuration provider";
        access.pConfigs = &configs;
        EXPECT_TRUE( access.isTrackedForHitStatistics( 0u ) );
        EXPECT_FALSE( access.isTrackedForHitStatistics( 1u ) );
        EXPECT_FALSE( access.isTrackedForHitStatistics( 2u ) );
        EXPECT_FALSE( access.isTrackedForHitStatistics( 7u ) );
    }

    TEST( IslandMetricsAccess, AWornItemIsReadFromItsSlotOfThePlayersEquipmentRange )
    {
        struct Items final : ItemRegistryAccessor
        {
            ServerItemInfo item{};
            uint32_t getItemCount() override { return 8u; }
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                const uint16_t index = uint16_t( itemIndex & 0x7fffu );
                *ppItem = index < 8u ? &item : nullptr;
                return index < 8u ? 0x1000u + index : 0u;
            }
            void findItemById( uint16_t* pIndex, const ServerItemInfo** ppItem, uint32_t ) const override
            {
                *pIndex = InvalidItemIndex;
                *ppItem = nullptr;
            }
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                const ServerItemInfo* pItem = nullptr;
                const uint32_t id = static_cast< const Items* >( this )->getItemByIndex( &pItem, itemIndex );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
                return id;
            }
            void findItemById( uint16_t* pIndex, ServerItemInfo** ppItem, uint32_t ) override
            {
                *pIndex = InvalidItemIndex;
                *ppItem = nullptr;
            }
        } items;
        // Backpack 2, action bar 2, no temporary slot, the seven equipment slots.
        ItemStack slots[ 11 ] = {};
        for( ItemStack& slot : slots )
        {
            slot = ItemStack{ ItemIndex{ InvalidItemIndex }, 0u };
        }
        Inventory inventory{};
        inventory.pSlots = slots;
        inventory.slotCount = 11u;
        inventory.backpackSize = 2u;
        inventory.actionBarSize = 2u;
        inventory.equipmentSize = 7u;
        slots[ 2 ] = ItemStack{ ItemIndex{ 1u }, 1u };                                // in hand: not worn
        slots[ 4 ] = ItemStack{ ItemIndex{ 3u }, 1u };                                // head
        slots[ 6 ] = ItemStack{ ItemIndex{ uint16_t( 5u | EntityItemIndexFlag ) }, 77u };  // arms, an entity item
        struct Inventories final : InventoryAccessor
        {
            Inventory* pPlayerTwo = nullptr;
            const Inventory* findInventory( EntityId id ) const override { return id == 2u ? pPlayerTwo : nullptr; }
            Inventory* findInventory( EntityId id ) override { return id == 2u ? pPlayerTwo : nullptr; }
        } inventories;
        inventories.pPlayerTwo = &inventory;

        IslandMetricsAccess access;
        EXPECT_EQ( 0u, access.getEquippedItem( 2u, EquipmentSlotType_Head ) ) << "no inventories yet";
        access.pItems = &items;
        access.pInventories = &inventories;
        EXPECT_EQ( 0x1003u, access.getEquippedItem( 2u, EquipmentSlotType_Head ) );
        EXPECT_EQ( 0u, access.getEquippedItem( 2u, EquipmentSlotType_Torso ) );
        EXPECT_EQ( 0x1005u, access.getEquippedItem( 2u, EquipmentSlotType_Arms ) );
        EXPECT_EQ( 0u, access.getEquippedItem( 2u, EquipmentSlotType_HandRight ) );
        EXPECT_EQ( 0u, access.getEquippedItem( 2u, EquipmentSlotType_DirectUse ) );
        EXPECT_EQ( 0u, access.getEquippedItem( 1u, EquipmentSlotType_Head ) );
        EXPECT_EQ( 0u, access.getEquippedItem( 9u, EquipmentSlotType_Head ) );
        // A range with fewer equipment slots than the types: the missing ones wear nothing.
        inventory.equipmentSize = 1u;
        inventory.slotCount = 5u;
        EXPECT_EQ( 0x1003u, access.getEquippedItem( 2u, EquipmentSlotType_Head ) );
        EXPECT_EQ( 0u, access.getEquippedItem( 2u, EquipmentSlotType_Arms ) );
        float level = 0.0f;
        EXPECT_FALSE( access.getCharacterLevel( 2u, &level ) ) << "no players yet";
    }

    TEST_F( IslandMetricsOnLiveIsland, TheCollectorHearsTheIslandsEventsWhileItPlaysAndGoesWithIt )
    {
        constexpr uint64_t TickNs = 40000000u;
        // The island stops playing when its last client leaves, or is destroyed while it plays.
        const struct
        {
            const char* pName;
            bool withSession;
            bool destroyedWhilePlaying;
        } cases[] = { { "with the server's metrics session", true, false },
                      { "destroyed while playing", true, true },
                      { "without a session", false, false } };
        for( const auto& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            const bool withSession = entry.withSession;
            std::unique_ptr< test::LiveIslandFixture > pFixture( new test::LiveIslandFixture );
            test::LiveIslandFixture& fixture = *pFixture;
            const IslandReference where{ 1u, 0u, 2u, 3u };
            ServerIslandThemeData themes[ 1 ] = {};
            test::makeIslandLive(
                &fixture, themes, pSystem, [ this ] { pumpResources(); }, where );
            test::writeIslandChunk( &fixture, where, getChunkIndex( encodeVoxelMortonIndexInteger( 5u, 1u, 1u ) ),
                                    []( ChunkRecord* pRecord ) { pRecord->voxels[ 0 ] = 3u; } );
            // No analytics backend: the island's events are aggregated and handed on to nobody.
            MetricsSession session = {};
            fixture.pIsland->pMetrics = withSession ? &session : nullptr;
            ASSERT_TRUE( fixture.updateUntil( [ &fixture ] { return fixture.playingExecutes(); }, 2000, TickNs ) );

            IslandPlayingRuntime* pParts = findIslandPlayingRuntime( fixture.pIsland.get() );
            ASSERT_NE( nullptr, pParts );
            MetricsBackendRegistry* pRegistry = fixture.pIsland->pIslandMetrics;
            if( !withSession )
            {
                EXPECT_EQ( nullptr, pRegistry );
                EXPECT_EQ( nullptr, pParts->playerMetrics.getItemMetrics() );
                continue;
            }
            ASSERT_NE( nullptr, pRegistry );
            ASSERT_NE( nullptr, pParts->playerMetrics.getItemMetrics() );
            PortalLog log;
            pRegistry->registerListener( &log );
            TravelEventData travel = {};
            travel.triggeredPlayerId = 2u;
            travel.device = 0u;
            ASSERT_TRUE( fixture.pIsland->pPlaying->events.postEventData( travel, "Test" ) );
            // Another means of travel is no portal.
            travel.triggeredPlayerId = 1u;
            travel.device = 1u;
            ASSERT_TRUE( fixture.pIsland->pPlaying->events.postEventData( travel, "Test" ) );
            EXPECT_TRUE( fixture.updateUntil( [ &log ] { return !log.players.empty(); }, 20, TickNs ) );
            fixture.updateUntil( [] { return false; }, 2, TickNs );
            EXPECT_EQ( log.players, std::vector< uint16_t >{ 2u } );
            pRegistry->unregisterListener( &log );
            if( entry.destroyedWhilePlaying )
            {
                pFixture.reset();
                pumpResources();
                continue;
            }

            // The last client leaves: the island stops playing and its metrics go (the fixture's allocator fails
            // the test on any block left).
            fixture.pClients[ 0 ].handle = 0u;
            EXPECT_TRUE( fixture.updateUntil(
                [ &fixture ] { return fixture.pIsland->fsm.findOnStack( IslandFsmState_Playing ) == nullptr; }, 2000,
                TickNs ) );
            EXPECT_EQ( nullptr, fixture.pIsland->pIslandMetrics );
            pFixture.reset();
            pumpResources();
        }
    }
}  // namespace quor
