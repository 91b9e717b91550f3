/*
 * Tests for MetricsEventHandler, which turns metrics events into messages for one client's player.
 * The test structs carry reflection records with signature CRCs the handler lists, so the handler
 * finds each event's members by reflection from the CRC stored in its type field.
 * RecordingMessaging implements ClientMessageSender. It hands out player handles, gives one
 * 64-byte buffer as every allocated message and logs each send. The tests drive the handler along
 * its path and check its exits. On that path it finds the slot's player, allocates, encodes the
 * words big-endian and sends on channel 7. The handler exits with nothing sent when no player
 * matches the slot, when allocation is refused or too small, or when a member has a width it does
 * not read.
 */
#include "eventsystem/sources/global/client_message_sender.h"
#include "eventsystem/sources/global/metrics_event_handler.h"
#include "eventsystem/sources/global/metrics_messages.h"

#include "testsupport/sources/global/test_output.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

// Metrics events as the metrics code reflects them: the handler finds their members through the reflection records
// of their signature CRCs. The records here carry the real types' signature CRCs under names of their own.
namespace quor
{
    // The type member holds the event's signature CRC, and the handler looks up the event's
    // reflection record by it.
    struct HandlerTestMetricsBase
    {
        uint32_t type;
    };
    struct HandlerTestLevelUp : HandlerTestMetricsBase
    {
        uint32_t characterLevel;
    };
    struct HandlerTestPropPlaced : HandlerTestMetricsBase
    {
        uint32_t entityTemplate;
        const char* entityName;
    };
    // Among the cases below, isEventQuest decides whether a completed mission is sent at all.
    struct HandlerTestMissionBase : HandlerTestMetricsBase
    {
        bool isTutorial;
        bool isEventQuest;
        uint32_t missionID;
        const char* missionName;
    };
    // It has no members of its own; the handler reaches the mission fields through the base chain
    // of its reflection record.
    struct HandlerTestMissionCompleted : HandlerTestMissionBase
    {
    };
    struct HandlerTestVoxelMined : HandlerTestMetricsBase
    {
        // When a voxel is mined only the type word is expected, so voxelType is not part of the
        // sent bytes.
        uint8_t voxelType;
        const char* voxelName;
    };
    // Only type and recipeId are expected in the message; itemId and itemCount do not appear.
    struct HandlerTestItemCraftingStarted : HandlerTestMetricsBase
    {
        uint32_t recipeId;
        uint32_t itemId;
        uint16_t itemCount;
    };
    // A type whose member has a width the handler does not read.
    struct HandlerTestAchievementFulfilled : HandlerTestMetricsBase
    {
        uint16_t achievementId;
    };

    // Each record's pBaseType links to its parent's record, so a derived event also shows the
    // base's type member. The base CRC 0x5c0000aa is not among the handler's listed types.
    QUOR_REFLECT_STRUCT_WITH( HandlerTestMetricsBase, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x5c0000aau ),
                              QUOR_MEMBER( type ) );
    QUOR_REFLECT_STRUCT_WITH( HandlerTestLevelUp,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xd69bc38eu,
                                                  .pBaseType = getReflectionType< HandlerTestMetricsBase >() ),
                              QUOR_MEMBER( characterLevel ) );
    QUOR_REFLECT_STRUCT_WITH( HandlerTestPropPlaced,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x06fa543eu,
                                                  .pBaseType = getReflectionType< HandlerTestMetricsBase >() ),
                              QUOR_MEMBER( entityTemplate ), QUOR_MEMBER( entityName ) );
    QUOR_REFLECT_STRUCT_WITH( HandlerTestMissionBase,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x5c0000abu,
                                                  .pBaseType = getReflectionType< HandlerTestMetricsBase >() ),
                              QUOR_MEMBER( isTutorial ), QUOR_MEMBER( isEventQuest ), QUOR_MEMBER( missionID ),
                              QUOR_MEMBER( missionName ) );
    // This record declares no members, so every field it has comes through MissionBase and then
    // MetricsBase.
    QUOR_REFLECT_STRUCT_WITH( HandlerTestMissionCompleted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xb6b269eau,
                                                  .pBaseType = getReflectionType< HandlerTestMissionBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( HandlerTestVoxelMined,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xdd736212u,
                                                  .pBaseType = getReflectionType< HandlerTestMetricsBase >() ),
                              QUOR_MEMBER( voxelType ), QUOR_MEMBER( voxelName ) );
    QUOR_REFLECT_STRUCT_WITH( HandlerTestItemCraftingStarted,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x0d2828fau,
                                                  .pBaseType = getReflectionType< HandlerTestMetricsBase >() ),
                              QUOR_MEMBER( recipeId ), QUOR_MEMBER( itemId ), QUOR_MEMBER( itemCount ) );
    QUOR_REFLECT_STRUCT_WITH( HandlerTestAchievementFulfilled,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0xe9b0f1b0u,
                                                  .pBaseType = getReflectionType< HandlerTestMetricsBase >() ),
                              QUOR_MEMBER( achievementId ) );

    using test::captureOutput;

    namespace
    {
        // One logged send. Its bytes are cut to whole bytes from the bit count the handler passed.
        struct SentMessage
        {
            uint32_t playerHandle;
            uint32_t channel;
            std::vector< uint8_t > bytes;
        };

        // The server's messaging as the handler sees it: the session's player handles and one message buffer.
        class RecordingMessaging : public ClientMessageSender
        {
          public:
            // Copies at most capacity handles and returns how many were written.
            uint32_t getPlayerHandles( uint32_t* pHandles, uint32_t capacity ) override
            {
                uint32_t count = 0u;
                for( ; count < handles.size() && count < capacity; ++count )
                {
                    pHandles[ count ] = handles[ count ];
                }
                return count;
            }
            Result< MessageHandle > allocateClientMessage( uint32_t, uint32_t, uint32_t size ) override
            {
                if( refuseAllocation )
                {
                    return Result< MessageHandle >::failure( ErrorId_TemporaryOutOfMemory );
                }
                MessageHandle message{};
                message.pPayload = payload;
                // The capacity is clamped to the 64-byte buffer: a request for 8 gets 8, and a
                // request for 100 gets 64.
                message.payloadCapacity = size < sizeof( payload ) ? size : sizeof( payload );
                ++allocated;
                return Result< MessageHandle >::success( message );
            }
            void freeClientMessage( const MessageHandle& ) override { ++freed; }
            void sendMessageToClient( uint32_t playerHandle, uint32_t gameChannel, MessageHandle* pMessage,
                                      uint64_t bitCount ) override
            {
                // The bit count is rounded up to whole bytes, so 64 bits become 8 bytes and 33
                // bits would become 5.
                sent.push_back( SentMessage{
                    playerHandle, gameChannel,
                    std::vector< uint8_t >( pMessage->pPayload, pMessage->pPayload + ( bitCount + 7u ) / 8u ) } );
            }

            std::vector< uint32_t > handles;
            bool refuseAllocation = false;
            // Every allocation points at this same buffer, so each send must be logged before the
            // next message is written.
            uint8_t payload[ 64 ] = {};
            int allocated = 0;
            int freed = 0;
            std::vector< SentMessage > sent;
        };

        // The player of client slot 2 (a handle with generation bits above the slot).
        constexpr uint32_t PlayerOfClient2 = 0x1au;
        constexpr uint32_t PlayerOfClient0 = 0x4u;

        // Writes each word high byte first, so 0x01020304 becomes 01 02 03 04. This is the order
        // the handler's messages are expected in.
        std::vector< uint8_t > bigEndianWords( std::initializer_list< uint32_t > words )
        {
            std::vector< uint8_t > bytes;
            for( const uint32_t word : words )
            {
                for( int shift = 24; shift >= 0; shift -= 8 )
                {
                    bytes.push_back( uint8_t( word >> shift ) );
                }
            }
            return bytes;
        }
    }  // namespace

    // Each case runs with new messaging and a new handler, so allocations and sends do not leak
    // from one case into the next.
    TEST( MetricsEventHandler, EchoesEachListedEventAsItsMessage )
    {
        HandlerTestLevelUp levelUp{};
        levelUp.type = 0xd69bc38eu;
        levelUp.characterLevel = 12u;
        HandlerTestLevelUp bigLevelUp = levelUp;
        bigLevelUp.characterLevel = 0x1234u;
        HandlerTestPropPlaced prop{};
        prop.type = 0x06fa543eu;
        prop.entityTemplate = 0x89abcdefu;
        prop.entityName = "Chest";
        HandlerTestMissionCompleted eventQuest{};
        eventQuest.type = 0xb6b269eau;
        eventQuest.isEventQuest = true;
        eventQuest.missionID = 5u;
        HandlerTestMissionCompleted plainQuest = eventQuest;
        plainQuest.isEventQuest = false;
        HandlerTestVoxelMined mined{};
        mined.type = 0xdd736212u;
        mined.voxelType = 3u;
        HandlerTestItemCraftingStarted crafting{};
        crafting.type = 0x0d2828fau;
        crafting.recipeId = 0x01020304u;
        crafting.itemId = 0xffffffffu;
        HandlerTestMetricsBase unlisted{ 0x12345678u };

        struct Case
        {
            const char* pName;
            const void* pEvent;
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
            { "not listed", &unlisted, {} },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            RecordingMessaging messaging;
            // Both handles are offered, and slot 2 must pick 0x1a. Its low bits are binary 10,
            // which is 2, while 0x4 ends in binary 00.
            messaging.handles = { PlayerOfClient0, PlayerOfClient2 };
            MetricsEventHandler handler( &messaging );
            handler.handleMetricsEvent( c.pEvent, 2u );
            if( c.expected.empty() )
            {
                // Events that are not sent must not allocate a message either.
                EXPECT_TRUE( messaging.sent.empty() );
                EXPECT_EQ( messaging.allocated, 0 );
                continue;
            }
            ASSERT_EQ( messaging.sent.size(), 1u );
            EXPECT_EQ( messaging.sent[ 0 ].playerHandle, PlayerOfClient2 );
            EXPECT_EQ( messaging.sent[ 0 ].channel, 7u );
            EXPECT_EQ( messaging.sent[ 0 ].bytes, c.expected );
        }
    }

    TEST( MetricsEventHandler, TheMessagesReadBackThroughTheirDescriptions )
    {
        RecordingMessaging messaging;
        messaging.handles = { PlayerOfClient2 };
        // Sends the message straight through the static sender, with no event or reflection
        // involved, then decodes the bytes with the same description.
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
        // Two 32-bit words are read as a message, and each listed description uses both of them.
        const uint32_t words[ 2 ] = { 1u, 2u };
        for( const ProtocolMessageTypeDescription* pDescription : descriptions )
        {
            EXPECT_EQ( protocol::computeMessageBitSize( words, pDescription ), 64u ) << pDescription->pName;
        }
        // The base description encodes only the type word, so half of the same input is used.
        EXPECT_EQ( protocol::computeMessageBitSize( words, &BaseMetricsMessageDescription ), 32u );
    }

    // Checks the three exits before a send: no player for the slot, a refused allocation and a
    // buffer that is too small.
    TEST( MetricsEventHandler, NothingGoesWithoutThePlayerOrTheMessage )
    {
        const BaseMetricsMessage message{ 0x86d8db05u };
        {
            RecordingMessaging messaging;
            // Only client 0's player is known, so slot 2 finds nobody and nothing is allocated.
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
                Result< MessageHandle > allocateClientMessage( uint32_t handle, uint32_t channel, uint32_t ) override
                {
                    // It grants 2 bytes whatever is asked, less than the 4 bytes of the base
                    // message's type word.
                    return RecordingMessaging::allocateClientMessage( handle, channel, 2u );
                }
            } messaging;
            messaging.handles = { PlayerOfClient2 };
            MetricsEventHandler::sendMetricsMessage( &messaging, 2u, &message, &BaseMetricsMessageDescription );
            EXPECT_TRUE( messaging.sent.empty() );
            // The handler gives the message back, once, rather than sending it.
            EXPECT_EQ( messaging.freed, 1 );
        }
    }

    TEST( MetricsEventHandler, AMemberOfAnotherWidthIsReportedAndNotSent )
    {
        RecordingMessaging messaging;
        messaging.handles = { PlayerOfClient2 };
        MetricsEventHandler handler( &messaging );
        HandlerTestAchievementFulfilled achievement{};
        achievement.type = 0xe9b0f1b0u;
        achievement.achievementId = 17u;
        // The handler prints the CRC in hex with the member's name. Nothing is sent, even though
        // the type word alone could be encoded.
        EXPECT_EQ( captureOutput( [ & ] { handler.handleMetricsEvent( &achievement, 2u ); } ),
                   "[MetricsEventHandler] Metrics event type 0xe9b0f1b0 has no member 'achievementId' to send.\n" );
        EXPECT_TRUE( messaging.sent.empty() );
    }

    TEST( MetricsEventHandler, ListsItsElevenTypesInOrder )
    {
        RecordingMessaging messaging;
        MetricsEventHandler handler( &messaging );
        uint32_t types[ 16 ] = {};
        // The list is built from storage, a count of 0 and a capacity of 16; the handler appends
        // from the count.
        EventTypeList list{ types, 0u, 16u };
        handler.appendHandledMetricsEventTypes( &list );
        // There are eleven CRCs in the handler's order, including types these tests do not send.
        const std::vector< uint32_t > expected = { 0xdd736212u, 0xb467501au, 0x0d2828fau, 0x86d8db05u,
                                                   0xd69bc38eu, 0x50aae88du, 0x06fa543eu, 0x4b80e4d4u,
                                                   0xe9b0f1b0u, 0xb6b269eau, 0x96e0355bu };
        EXPECT_EQ( std::vector< uint32_t >( types, types + list.count ), expected );
    }

    TEST( MetricsMessages, RecordLookups )
    {
        struct Record
        {
            uint32_t key;
            uint32_t value;
        };
        // Key 0x205 appears twice, so the searches below show that the first match wins.
        const Record records[] = { { 0u, 1u }, { 0x205u, 2u }, { 7u, 3u }, { 0x205u, 4u } };
        // On the little-endian layout this test expects, the first byte of 0x205 is 5, so index 1
        // is found before index 3. A miss returns the count, which is 4.
        EXPECT_EQ( findRecordIndexByFirstByte( records, 4u, sizeof( Record ), 5u ), 1u );
        EXPECT_EQ( findRecordIndexByFirstByte( records, 4u, sizeof( Record ), 0u ), 0u );
        EXPECT_EQ( findRecordIndexByFirstByte( records, 4u, sizeof( Record ), 9u ), 4u );
        EXPECT_EQ( findRecordByUint32Key( records, 4u, sizeof( Record ), 0x205u ), &records[ 1 ] );
        EXPECT_EQ( findRecordByUint32Key( records, 4u, sizeof( Record ), 7u ), &records[ 2 ] );
        // Key 0 finds nothing by this search, even though record 0 holds it, while the byte search
        // above does find it at index 0.
        EXPECT_EQ( findRecordByUint32Key( records, 4u, sizeof( Record ), 0u ), nullptr );
        EXPECT_EQ( findRecordByUint32Key( records, 4u, sizeof( Record ), 8u ), nullptr );
    }
}  // namespace quor
