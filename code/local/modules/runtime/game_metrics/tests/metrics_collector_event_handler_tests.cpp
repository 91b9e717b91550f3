/*
 * Checks that the event-system handler binds the collector to the island's gameplay events. It
 * covers the event types the handler declares, and checks that each posted gameplay event comes
 * out of the island's metrics registry as the matching metrics event for the right player.
 * CollectorOnIsland builds the chain: island event system, then handler, then collector, then
 * registry, then recording listener. FakeIslandAccess answers the collector's island queries with
 * fixed values. Posting only queues an event; dispatchEvents delivers it. Removing the handler
 * cuts the chain.
 */
#include "game_metrics/sources/global/metrics_collector_event_handler.h"

#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_registry.h"
#include "game_metrics/sources/global/metrics_state.h"

#include "dataschema/sources/global/reflection.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace quor
{
    namespace
    {
        class FakeIslandAccess : public MetricsIslandAccess
        {
          public:
            // Fixed answers make the collector's output depend only on the posted event.
            uint32_t getEntityTemplate( uint16_t ) override { return 0x1234u; }
            const char* getEntityName( uint16_t ) override { return "Wolf"; }
            const char* getTemplateName( uint32_t ) override { return "Chest"; }
            // No entity is tracked, so hits never feed the hit statistics here.
            bool isTrackedForHitStatistics( uint16_t ) override { return false; }
            // Every item is known, as "Sword" with type 0.
            bool findItem( uint32_t, const char** ppName, uint32_t* pTypeCrc ) override
            {
                *ppName = "Sword";
                *pTypeCrc = 0u;
                return true;
            }
            // No player has anything equipped and no entity has a character level.
            uint32_t getEquippedItem( uint16_t, EquipmentSlotType ) override { return 0u; }
            bool getCharacterLevel( uint16_t, float* ) override { return false; }
        };

        struct ReceivedMetricsEvent
        {
            uint32_t type;
            uint16_t playerIndex;
            // Each metrics type has its own distinguishing member, so one recorded number per
            // event tells the cases apart.
            uint32_t detail;  // the member that tells the case apart
        };

        class RecordingMetricsListener : public MetricsListener
        {
          public:
            void destroy() override {}
            void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override
            {
                uint32_t detail = 0u;
                if( pEvent->type == typeOf< MetricsEventVoxelPlaced >() )
                {
                    detail = static_cast< const MetricsEventVoxelPlaced* >( pEvent )->voxelType;
                }
                else if( pEvent->type == typeOf< MetricsEventEquipmentEquipped >() ||
                         pEvent->type == typeOf< MetricsEventEquipmentUnequipped >() )
                {
                    detail = static_cast< const MetricsEventEquipmentEquipped* >( pEvent )->itemId;
                }
                else if( pEvent->type == typeOf< MetricsEventPlayerHit >() )
                {
                    // For a player's hit, entityId carries the target: the case with target 9
                    // expects 9 here.
                    detail = static_cast< const MetricsEventHitBase* >( pEvent )->entityId;
                }
                else if( pEvent->type == typeOf< MetricsEventAttributeLevelUp >() )
                {
                    // Stored as a number; the level-up case below expects 1.
                    detail = uint32_t( static_cast< const MetricsEventAttributeLevelUp* >( pEvent )->attributeType );
                }
                received.push_back( ReceivedMetricsEvent{ pEvent->type, playerIndex, detail } );
            }
            void appendHandledEventTypes( MetricsEventTypeList* pList ) override
            {
                for( const uint32_t type : types() )
                {
                    pList->append( type );
                }
            }

            template< typename T >
            static uint32_t typeOf()
            {
                return getReflectionType< T >()->signatureCrc;
            }
            static std::vector< uint32_t > types()
            {
                // The same list feeds both the registry's type registration and the listener's
                // handled types, so the two cannot drift apart.
                return { typeOf< MetricsEventPortalUsed >(),        typeOf< MetricsEventVoxelPlaced >(),
                         typeOf< MetricsEventEquipmentEquipped >(), typeOf< MetricsEventEquipmentUnequipped >(),
                         typeOf< MetricsEventPlayerHit >(),         typeOf< MetricsEventAttributeLevelUp >() };
            }

            std::vector< ReceivedMetricsEvent > received;
        };

        // The island's event system with the collector bound through its handler, and the island's metrics registry
        // with a recording listener behind the collector.
        struct CollectorOnIsland
        {
            // Event system first, so it is destroyed last, after the destructor has removed the
            // handler from it.
            test::EventSystemFixture events;
            test::RecordingAllocator allocator;
            IslandServerMetrics metrics{};
            FakeIslandAccess access;
            IslandServerMetricsCollector collector;
            MetricsCollectorEventHandler handler{ &collector };
            RecordingMetricsListener listener;

            CollectorOnIsland()
            {
                // Island event types must be registered before the handler is added and before
                // anything is posted.
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                EXPECT_TRUE( metrics.registry.create( &allocator, IslandServerMetrics::RegistryCapacity ) );
                for( const uint32_t type : RecordingMetricsListener::types() )
                {
                    EXPECT_TRUE( metrics.registry.registerEventType( type ) );
                }
                metrics.registry.registerListener( &listener );
                collector.init( &metrics, MetricsIslandTables{}, &access );
                // The handler is added only after the collector is bound to the registry, so the
                // first delivered event already has a route.
                events.system.addHandler( &handler );
            }
            ~CollectorOnIsland()
            {
                // The handler leaves the event system before the collector is detached and the
                // registry destroyed, so no late event reaches freed state.
                events.system.removeListener( &handler );
                collector.detach();
                metrics.registry.destroy( &allocator );
            }
        };

        template< typename T >
        uint32_t typeOf()
        {
            return RecordingMetricsListener::typeOf< T >();
        }
    }  // namespace

    TEST( MetricsCollectorEventHandler, ListsTheGameplayEventTypesInOrder )
    {
        IslandServerMetricsCollector collector;
        const MetricsCollectorEventHandler handler( &collector );
        // The handler takes over the collector's default name.
        EXPECT_STREQ( handler.pName, "IslandServerMetricsCollector" );
        uint32_t entries[ 8 ] = {};
        // Room for 8 entries with count 0. The handler appends exactly six, in the order the
        // expectation lists them.
        EventTypeList list{ entries, 0u, 8u };
        handler.appendHandledEventTypes( &list );
        const std::vector< uint32_t > expected = {
            GameplayEventData::SignatureCrc,          PlaceEventData::SignatureCrc,
            EquipmentEquippedEventData::SignatureCrc, EquipmentUnequippedEventData::SignatureCrc,
            HitEffectEventData::SignatureCrc,         TravelEventData::SignatureCrc };
        ASSERT_EQ( list.count, expected.size() );
        for( size_t index = 0u; index < expected.size(); ++index )
        {
            EXPECT_EQ( entries[ index ], expected[ index ] ) << index;
        }
    }

    // Each posted gameplay event reaches the collector, which raises its metrics event for the right player.
    TEST( MetricsCollectorEventHandler, PostedGameplayEventsReachTheCollector )
    {
        struct PostCase
        {
            const char* pName;
            std::function< bool( test::EventSystemFixture& ) > post;
            std::vector< ReceivedMetricsEvent > expected;
        };
        // In each case the player index comes from the event's entity or player field: entity 1
        // maps to player 1, and so on.
        const std::vector< PostCase > cases = {
            { "portal",
              []( test::EventSystemFixture& events )
              {
                  TravelEventData travel{};
                  travel.triggeredPlayerId = 2u;
                  travel.device = 0u;
                  return events.post( travel );
              },
              { { typeOf< MetricsEventPortalUsed >(), 2u, 0u } } },
            { "another means of transport, also one whose low byte is 0",
              []( test::EventSystemFixture& events )
              {
                  TravelEventData travel{};
                  travel.triggeredPlayerId = 2u;
                  // No event is expected, so the whole device value decides. Narrowed to the
                  // collector's uint8_t parameter, 0x100 would read as 0, which is a portal.
                  travel.device = 0x100u;
                  return events.post( travel );
              },
              {} },
            { "voxel placed",
              []( test::EventSystemFixture& events )
              {
                  PlaceEventData place{};
                  place.entityId = 1u;
                  place.placedVoxelType = 3u;
                  // The voxel type travels on as the metrics event's detail; the entity id becomes
                  // the player index.
                  return events.post( place );
              },
              { { typeOf< MetricsEventVoxelPlaced >(), 1u, 3u } } },
            { "equipped",
              []( test::EventSystemFixture& events )
              {
                  EquipmentEquippedEventData equipped{};
                  equipped.entityId = 0u;
                  // Slot 1 and item 77; only the item is checked as detail.
                  equipped.equipmentSlotType = 1u;
                  equipped.itemId = 77u;
                  return events.post( equipped );
              },
              { { typeOf< MetricsEventEquipmentEquipped >(), 0u, 77u } } },
            { "unequipped",
              []( test::EventSystemFixture& events )
              {
                  EquipmentUnequippedEventData unequipped{};
                  unequipped.entityId = 3u;
                  unequipped.itemId = 78u;
                  return events.post( unequipped );
              },
              { { typeOf< MetricsEventEquipmentUnequipped >(), 3u, 78u } } },
            { "a player's hit",
              []( test::EventSystemFixture& events )
              {
                  HitEffectEventData hit{};
                  hit.sourceId = 1u;
                  // The spawner id equals the MetricsNoEntity value; with it, the hit is reported
                  // for the source player 1.
                  hit.impactOriginalSpawnerEntityId = 0xffffu;
                  hit.targetId = 9u;
                  hit.damage = 5.0f;
                  return events.post( hit );
              },
              { { typeOf< MetricsEventPlayerHit >(), 1u, 9u } } },
            { "attribute level-up",
              []( test::EventSystemFixture& events )
              {
                  // The gameplay event type is given by its hash; the source entity becomes the
                  // reporting player.
                  GameplayEventData gameplay = test::makeGameplayEvent( 0xae09ff7bu );
                  gameplay.sourceEntityId = 3u;
                  return events.post( gameplay );
              },
              { { typeOf< MetricsEventAttributeLevelUp >(), 3u, 1u } } },
        };
        for( const PostCase& testCase : cases )
        {
            SCOPED_TRACE( testCase.pName );
            // A fresh island per case, so no events or listener records carry over between cases.
            CollectorOnIsland island;
            ASSERT_TRUE( testCase.post( island.events ) );
            // Posting only queues the event; the handler runs during dispatchEvents.
            EXPECT_TRUE( island.listener.received.empty() ) << "nothing before the dispatch";
            island.events.system.dispatchEvents();
            // Sizes are checked first, so the loop below never indexes past what was received.
            ASSERT_EQ( island.listener.received.size(), testCase.expected.size() );
            for( size_t index = 0u; index < testCase.expected.size(); ++index )
            {
                EXPECT_EQ( island.listener.received[ index ].type, testCase.expected[ index ].type );
                EXPECT_EQ( island.listener.received[ index ].playerIndex, testCase.expected[ index ].playerIndex );
                EXPECT_EQ( island.listener.received[ index ].detail, testCase.expected[ index ].detail );
            }
        }
    }

    TEST( MetricsCollectorEventHandler, NothingReachesTheCollectorAfterItLeftTheEventSystem )
    {
        CollectorOnIsland island;
        // With the handler removed, the posted travel event finds no one to call the collector.
        island.events.system.removeListener( &island.handler );
        TravelEventData travel{};
        travel.triggeredPlayerId = 1u;
        ASSERT_TRUE( island.events.post( travel ) );
        island.events.system.dispatchEvents();
        EXPECT_TRUE( island.listener.received.empty() );
    }
}  // namespace quor
