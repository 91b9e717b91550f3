/*
 * Tests how MetricsEventHandler turns metrics events into client messages. A table pins the exact
 * big-endian bytes for each handled kind, and the message descriptions are decoded back and sized.
 * A send must stop when the player has no handle, when allocation is refused, or when the
 * allocation is too small, and the registry's dispatch must reach a registered handler. Further
 * tests check that each handled signature resolves to its metrics record, the handler's ordered
 * type list, and two key-based record lookups. RecordingMessaging collects sent bytes, channels,
 * handles and allocation counts.
 */
#include "metrics_messaging_test_support.h"

#include "eventsystem/sources/global/event_data_reflection.h"
#include "vx_world_sync/sources/global/metrics_event_handler.h"
#include "vx_world_sync/sources/global/metrics_messages.h"

#include "dataschema/sources/global/reflection.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_registry.h"
#include "protocol/sources/global/protocol_message_codec.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace quor
{
    using test::bigEndianWords;
    using test::PlayerOfClient0;
    using test::PlayerOfClient2;
    using test::RecordingMessaging;

    // Each message goes on channel 7 to the handle of the player index passed, here 2 to
    // PlayerOfClient2. Expected bytes of one word are a type word alone; two words add one value
    // word.
    TEST( MetricsEventHandler, EchoesEachListedEventAsItsMessage )
    {
        MetricsEventLevelUp levelUp = makeMetricsEvent< MetricsEventLevelUp >();
        levelUp.characterLevel = 12u;
        MetricsEventLevelUp bigLevelUp = levelUp;
        // 0x1234 must come out as 0x34, because only the low byte of the level is carried.
        bigLevelUp.characterLevel = 0x1234u;
        MetricsEventPropPlaced prop = makeMetricsEvent< MetricsEventPropPlaced >();
        prop.entityTemplate = 0x89abcdefu;
        // entityName does not appear in the expected bytes; only the template word travels.
        prop.entityName = "Chest";
        MetricsEventMissionCompleted eventQuest = makeMetricsEvent< MetricsEventMissionCompleted >();
        eventQuest.isEventQuest = true;
        eventQuest.missionID = 5u;
        MetricsEventMissionCompleted plainQuest = eventQuest;
        // The same completion with isEventQuest false must send nothing.
        plainQuest.isEventQuest = false;
        MetricsEventVoxelMined mined = makeMetricsEvent< MetricsEventVoxelMined >();
        mined.voxelType = 3u;
        MetricsEventItemCraftingStarted crafting = makeMetricsEvent< MetricsEventItemCraftingStarted >();
        crafting.recipeId = 0x01020304u;
        // itemId is absent from the bytes; only recipeId is written.
        crafting.itemId = 0xffffffffu;
        MetricsEventCraftingstationUpgradeStarted upgrade =
            makeMetricsEvent< MetricsEventCraftingstationUpgradeStarted >();
        upgrade.recipeId = 0x0a0b0c0du;
        MetricsEventAchievementFulfilled achievement = makeMetricsEvent< MetricsEventAchievementFulfilled >();
        achievement.achievementId = 17u;
        MetricsEventEnemyKilled killed = makeMetricsEvent< MetricsEventEnemyKilled >();
        killed.entityId = 9u;
        killed.entityTemplate = 0xfedcba98u;
        // entityId and isUnique are not sent; the message holds only the template word.
        killed.isUnique = true;
        const MetricsEventIslandUnlocked unlocked = makeMetricsEvent< MetricsEventIslandUnlocked >();
        // Handled by the analytics only.
        MetricsEventMissionStarted started = makeMetricsEvent< MetricsEventMissionStarted >();
        started.isEventQuest = true;

        struct Case
        {
            const char* pName;
            const MetricsEventBase* pEvent;
            std::vector< uint8_t > expected;  // empty: nothing is sent
        };
        const Case cases[] = {
            { "level up", &levelUp, bigEndianWords( { 0xd69bc38eu, 12u } ) },
            { "level up keeps the low byte", &bigLevelUp, bigEndianWords( { 0xd69bc38eu, 0x34u } ) },
            { "prop placed", &prop, bigEndianWords( { 0x06fa543eu, 0x89abcdefu } ) },
            { "event quest completed", &eventQuest, bigEndianWords( { 0xb6b269eau } ) },
            { "other quest completed", &plainQuest, {} },
            { "voxel mined", &mined, bigEndianWords( { 0xdd736212u } ) },
            { "crafting started", &crafting, bigEndianWords( { 0x0d2828fau, 0x01020304u } ) },
            { "crafting station upgrade", &upgrade, bigEndianWords( { 0x50aae88du, 0x0a0b0c0du } ) },
            { "achievement", &achievement, bigEndianWords( { 0xe9b0f1b0u, 17u } ) },
            { "enemy killed", &killed, bigEndianWords( { 0x96e0355bu, 0xfedcba98u } ) },
            { "island unlocked", &unlocked, bigEndianWords( { 0x4b80e4d4u } ) },
            { "not listed", &started, {} },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            RecordingMessaging messaging;
            // Both handles are known, so the test proves the handler picks the handle for index 2
            // rather than the first one.
            messaging.handles = { PlayerOfClient0, PlayerOfClient2 };
            MetricsEventHandler handler( &messaging );
            handler.handleMetricsEvent( c.pEvent, 2u );
            if( c.expected.empty() )
            {
                EXPECT_TRUE( messaging.sent.empty() );
                // An event that is not sent must not even allocate a message.
                EXPECT_EQ( messaging.allocated, 0 );
                continue;
            }
            ASSERT_EQ( messaging.sent.size(), 1u );
            EXPECT_EQ( messaging.sent[ 0 ].playerHandle, PlayerOfClient2 );
            EXPECT_EQ( messaging.sent[ 0 ].channel, 7u );
            EXPECT_EQ( messaging.sent[ 0 ].bytes, c.expected );
        }
    }

    // Sends through the static sendMetricsMessage and decodes with the same description, so writer
    // and reader must agree on the layout.
    TEST( MetricsEventHandler, TheMessagesReadBackThroughTheirDescriptions )
    {
        RecordingMessaging messaging;
        messaging.handles = { PlayerOfClient2 };
        const LevelUpMetricsMessage message{ 0xd69bc38eu, 12u };
        MetricsEventHandler::sendMetricsMessage( &messaging, 2u, &message, &LevelUpMetricsMessageDescription );
        ASSERT_EQ( messaging.sent.size(), 1u );
        BitReadStream reader;
        reader.open( messaging.sent[ 0 ].bytes.data(), messaging.sent[ 0 ].bytes.size() );
        LevelUpMetricsMessage decoded{};
        ASSERT_TRUE( protocol::readMessageFromBitStream( &decoded, &reader, &LevelUpMetricsMessageDescription ) );
        EXPECT_EQ( decoded.type, 0xd69bc38eu );
        EXPECT_EQ( decoded.characterLevel, 12u );
        const ProtocolMessageTypeDescription* descriptions[] = {
            &ItemCraftingStartedMetricsMessageDescription,           &LevelUpMetricsMessageDescription,
            &CraftingstationUpgradeStartedMetricsMessageDescription, &PropPlacedMetricsMessageDescription,
            &AchievementFulfilledMetricsMessageDescription,          &EnemyKilledMetricsMessageDescription };
        // Any two-word description sizes to 64 bits from the same buffer; the base description
        // holds only the type word and sizes to 32.
        const uint32_t words[ 2 ] = { 1u, 2u };
        for( const ProtocolMessageTypeDescription* pDescription : descriptions )
        {
            EXPECT_EQ( protocol::computeMessageBitSize( words, pDescription ), 64u ) << pDescription->pName;
        }
        EXPECT_EQ( protocol::computeMessageBitSize( words, &BaseMetricsMessageDescription ), 32u );
    }

    // Three ways a send is dropped: no handle for the player index, a refused allocation, and an
    // allocation smaller than the message.
    TEST( MetricsEventHandler, NothingGoesWithoutThePlayerOrTheMessage )
    {
        const BaseMetricsMessage message{ 0x86d8db05u };
        {
            RecordingMessaging messaging;
            // Only client 0's handle exists, so index 2 finds no player and nothing is allocated.
            messaging.handles = { PlayerOfClient0 };
            MetricsEventHandler::sendMetricsMessage( &messaging, 2u, &message, &BaseMetricsMessageDescription );
            EXPECT_TRUE( messaging.sent.empty() );
            EXPECT_EQ( messaging.allocated, 0 );
        }
        {
            RecordingMessaging messaging;
            messaging.handles = { PlayerOfClient2 };
            messaging.refuseAllocation = true;
            MetricsEventHandler::sendMetricsMessage( &messaging, 2u, &message, &BaseMetricsMessageDescription );
            EXPECT_TRUE( messaging.sent.empty() );
        }
        {
            // A message that does not fit what was allocated is given back.
            class SmallMessaging : public RecordingMessaging
            {
              public:
                // Ignores the requested size and asks for 2 bytes, fewer than the 4 bytes (32
                // bits) of the base message, so the handler must free the handle instead of
                // sending.
                Result< MessageHandle > allocateClientMessage( uint32_t handle, uint32_t channel, uint32_t ) override
                {
                    return RecordingMessaging::allocateClientMessage( handle, channel, 2u );
                }
            } messaging;
            messaging.handles = { PlayerOfClient2 };
            MetricsEventHandler::sendMetricsMessage( &messaging, 2u, &message, &BaseMetricsMessageDescription );
            EXPECT_TRUE( messaging.sent.empty() );
            EXPECT_EQ( messaging.freed, 1 );
        }
    }

    // The island's registry hands the handler the events of its types with the index of the player they concern.
    TEST( MetricsEventHandler, TheIslandsMetricsDispatchReachesIt )
    {
        test::RecordingAllocator allocator;
        MetricsBackendRegistry registry{};
        ASSERT_TRUE( registry.create( &allocator, 32u ) );
        // Three types are registered, but the handler lists only two of them; MissionStarted shows
        // that registration alone does not make the handler send.
        const uint32_t islandTypes[] = { getReflectionType< MetricsEventLevelUp >()->signatureCrc,
                                         getReflectionType< MetricsEventMissionStarted >()->signatureCrc,
                                         getReflectionType< MetricsEventMissionCompleted >()->signatureCrc };
        for( const uint32_t type : islandTypes )
        {
            ASSERT_TRUE( registry.registerEventType( type ) );
        }
        RecordingMessaging messaging;
        messaging.handles = { PlayerOfClient0, PlayerOfClient2 };
        MetricsEventHandler handler( &messaging );
        registry.registerListener( &handler );

        MetricsEventLevelUp levelUp = makeMetricsEvent< MetricsEventLevelUp >();
        levelUp.characterLevel = 12u;
        // Dispatch passes the player index through, so index 2 reaches PlayerOfClient2.
        MetricsEventDispatch( &registry, &levelUp, 2u );
        ASSERT_EQ( messaging.sent.size(), 1u );
        EXPECT_EQ( messaging.sent[ 0 ].playerHandle, PlayerOfClient2 );
        EXPECT_EQ( messaging.sent[ 0 ].channel, 7u );
        EXPECT_EQ( messaging.sent[ 0 ].bytes, bigEndianWords( { 0xd69bc38eu, 12u } ) ) << "LevelUpMetricsMessage";

        MetricsEventMissionCompleted mission = makeMetricsEvent< MetricsEventMissionCompleted >();
        MetricsEventDispatch( &registry, &mission, 0u );
        EXPECT_EQ( messaging.sent.size(), 1u ) << "no event quest: nothing";
        mission.isEventQuest = true;
        // Player index 0 now, so the message goes to PlayerOfClient0.
        MetricsEventDispatch( &registry, &mission, 0u );
        ASSERT_EQ( messaging.sent.size(), 2u );
        EXPECT_EQ( messaging.sent[ 1 ].playerHandle, PlayerOfClient0 );
        EXPECT_EQ( messaging.sent[ 1 ].bytes, bigEndianWords( { 0xb6b269eau } ) );

        MetricsEventMissionStarted started = makeMetricsEvent< MetricsEventMissionStarted >();
        started.isEventQuest = true;
        MetricsEventDispatch( &registry, &started, 0u );
        EXPECT_EQ( messaging.sent.size(), 2u ) << "a registered type the handler does not list";

        // After unregistering, the same level-up dispatch must no longer reach the handler.
        registry.unregisterListener( &handler );
        MetricsEventDispatch( &registry, &levelUp, 2u );
        EXPECT_EQ( messaging.sent.size(), 2u );
        // The registry is destroyed with the allocator that create was given.
        registry.destroy( &allocator );
    }

    // The handler reads an event's members through the record of its signature: with the event system's and the
    // metrics' types in one program, each signature must name one record, the metrics event's.
    TEST( MetricsEventHandler, EachHandledSignatureFindsTheMetricsRecord )
    {
        // Both reflection sets are registered into one index; a duplicate count of zero means no
        // signature is claimed by two records.
        ASSERT_TRUE( registerEventSystemReflectionTypes() );
        ASSERT_TRUE( registerGameMetricsReflectionTypes() );
        EXPECT_EQ( getReflectionIndexStatistics().duplicateSignatureCount, 0u );
        const ReflectionType* handled[] = {
            getReflectionType< MetricsEventVoxelMined >(),
            getReflectionType< MetricsEventVoxelPlaced >(),
            getReflectionType< MetricsEventItemCraftingStarted >(),
            getReflectionType< MetricsEventPortalUsed >(),
            getReflectionType< MetricsEventLevelUp >(),
            getReflectionType< MetricsEventCraftingstationUpgradeStarted >(),
            getReflectionType< MetricsEventPropPlaced >(),
            getReflectionType< MetricsEventIslandUnlocked >(),
            getReflectionType< MetricsEventAchievementFulfilled >(),
            getReflectionType< MetricsEventMissionCompleted >(),
            getReflectionType< MetricsEventEnemyKilled >(),
        };
        // The lookup must return the exact metrics record for each signature, because the handler
        // reads member offsets through it.
        for( const ReflectionType* pType : handled )
        {
            EXPECT_EQ( findReflectionTypeByHash( pType->signatureCrc ), pType ) << pType->pName;
        }
    }

    // The handler appends eleven signatures in a fixed order, and the comparison includes the
    // order.
    TEST( MetricsEventHandler, ListsItsElevenTypesInOrder )
    {
        RecordingMessaging messaging;
        MetricsEventHandler handler( &messaging );
        MetricsEventTypeList list{};
        handler.appendHandledEventTypes( &list );
        const std::vector< uint32_t > expected = { 0xdd736212u, 0xb467501au, 0x0d2828fau, 0x86d8db05u,
                                                   0xd69bc38eu, 0x50aae88du, 0x06fa543eu, 0x4b80e4d4u,
                                                   0xe9b0f1b0u, 0xb6b269eau, 0x96e0355bu };
        EXPECT_EQ( std::vector< uint32_t >( list.types, list.types + list.count ), expected );
    }

    TEST( MetricsMessages, RecordLookups )
    {
        struct Record
        {
            uint32_t key;
            uint32_t value;
        };
        // Each record is two uint32 values, key first, and key 0x205 appears twice.
        const Record records[] = { { 0u, 1u }, { 0x205u, 2u }, { 7u, 3u }, { 0x205u, 4u } };
        // On a little-endian host the first byte of 0x205 is 0x05, so 5 finds record 1. 9 matches
        // no first byte and yields the count, 4.
        EXPECT_EQ( findRecordIndexByFirstByte( records, 4u, sizeof( Record ), 5u ), 1u );
        EXPECT_EQ( findRecordIndexByFirstByte( records, 4u, sizeof( Record ), 0u ), 0u );
        EXPECT_EQ( findRecordIndexByFirstByte( records, 4u, sizeof( Record ), 9u ), 4u );
        // With the duplicate key 0x205, the first record holding it is returned.
        EXPECT_EQ( findRecordByUint32Key( records, 4u, sizeof( Record ), 0x205u ), &records[ 1 ] );
        EXPECT_EQ( findRecordByUint32Key( records, 4u, sizeof( Record ), 7u ), &records[ 2 ] );
        EXPECT_EQ( findRecordByUint32Key( records, 4u, sizeof( Record ), 0u ), nullptr );
        // A key that no record holds gives null.
        EXPECT_EQ( findRecordByUint32Key( records, 4u, sizeof( Record ), 8u ), nullptr );
    }
}  // namespace quor
