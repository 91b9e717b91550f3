/*
 * Turns metrics events into small metrics messages and sends each one to the player whose handle
 * matches the event's client. A table keyed by event-type CRC chooses, for each handled type, the
 * message description and whether a second word comes from a named event member found through
 * reflection. handleMetricsEvent looks up the rule, reads and filters that member, and fills a
 * two-word record. It then hands the record to sendMetricsMessage, which finds the player handle,
 * allocates a message, encodes the record, and either sends the message or frees it.
 * appendHandledEventTypes reports the types of the same table.
 */
#include "vx_world_sync/sources/global/metrics_event_handler.h"

#include "entity/sources/global/player_count.h"
#include "vx_world_sync/sources/global/client_message_sender.h"
#include "vx_world_sync/sources/global/metrics_messages.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/trace.h"
#include "dataschema/sources/global/reflection.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // What the second word of the message is, if any.
        enum MetricsMessageValue : uint32_t
        {
            MetricsMessageValue_None = 0,
            MetricsMessageValue_Member = 1,       // a 32-bit member of the event
            MetricsMessageValue_LowByte = 2,      // the low 8 bits of a 32-bit member
            MetricsMessageValue_OnlyWhenSet = 3,  // no second word; sent only when the bool member is true
        };

        // One row of s_rules names the event type, the description that encodes its message and
        // where its second word comes from. In the table, pMember is null exactly in the rows
        // whose value is None.
        struct MetricsMessageRule
        {
            MetricsEventTypeCrc eventType;
            const ProtocolMessageTypeDescription* pMessage;
            MetricsMessageValue value;
            const char* pMember;
        };

        // The table keys on the constants; they must stay the signatures of the metrics event types.
        static_assert( getReflectionType< MetricsEventVoxelMined >()->signatureCrc == MetricsEventTypeCrc_VoxelMined );
        // These checks run at compile time. A change to an event struct that alters its signature
        // CRC therefore fails the build, instead of the event never matching its row.
        static_assert( getReflectionType< MetricsEventVoxelPlaced >()->signatureCrc ==
                       MetricsEventTypeCrc_VoxelPlaced );
        static_assert( getReflectionType< MetricsEventItemCraftingStarted >()->signatureCrc ==
                       MetricsEventTypeCrc_ItemCraftingStarted );
        static_assert( getReflectionType< MetricsEventPortalUsed >()->signatureCrc == MetricsEventTypeCrc_PortalUsed );
        static_assert( getReflectionType< MetricsEventLevelUp >()->signatureCrc == MetricsEventTypeCrc_LevelUp );
        static_assert( getReflectionType< MetricsEventCraftingstationUpgradeStarted >()->signatureCrc ==
                       MetricsEventTypeCrc_CraftingstationUpgradeStarted );
        static_assert( getReflectionType< MetricsEventPropPlaced >()->signatureCrc == MetricsEventTypeCrc_PropPlaced );
        static_assert( getReflectionType< MetricsEventIslandUnlocked >()->signatureCrc ==
                       MetricsEventTypeCrc_IslandUnlocked );
        static_assert( getReflectionType< MetricsEventAchievementFulfilled >()->signatureCrc ==
                       MetricsEventTypeCrc_AchievementFulfilled );
        static_assert( getReflectionType< MetricsEventMissionCompleted >()->signatureCrc ==
                       MetricsEventTypeCrc_MissionCompleted );
        static_assert( getReflectionType< MetricsEventEnemyKilled >()->signatureCrc ==
                       MetricsEventTypeCrc_EnemyKilled );

        // In the order the handler lists its types.
        constexpr MetricsMessageRule s_rules[ MetricsEventHandlerTypeCount ] = {
            { MetricsEventTypeCrc_VoxelMined, &BaseMetricsMessageDescription, MetricsMessageValue_None, nullptr },
            { MetricsEventTypeCrc_VoxelPlaced, &BaseMetricsMessageDescription, MetricsMessageValue_None, nullptr },
            { MetricsEventTypeCrc_ItemCraftingStarted, &ItemCraftingStartedMetricsMessageDescription,
              MetricsMessageValue_Member, "recipeId" },
            { MetricsEventTypeCrc_PortalUsed, &BaseMetricsMessageDescription, MetricsMessageValue_None, nullptr },
            { MetricsEventTypeCrc_LevelUp, &LevelUpMetricsMessageDescription, MetricsMessageValue_LowByte,
              "characterLevel" },
            { MetricsEventTypeCrc_CraftingstationUpgradeStarted,
              &CraftingstationUpgradeStartedMetricsMessageDescription, MetricsMessageValue_Member, "recipeId" },
            { MetricsEventTypeCrc_PropPlaced, &PropPlacedMetricsMessageDescription, MetricsMessageValue_Member,
              "entityTemplate" },
            { MetricsEventTypeCrc_IslandUnlocked, &BaseMetricsMessageDescription, MetricsMessageValue_None, nullptr },
            { MetricsEventTypeCrc_AchievementFulfilled, &AchievementFulfilledMetricsMessageDescription,
              MetricsMessageValue_Member, "achievementId" },
            { MetricsEventTypeCrc_MissionCompleted, &BaseMetricsMessageDescription, MetricsMessageValue_OnlyWhenSet,
              "isEventQuest" },
            { MetricsEventTypeCrc_EnemyKilled, &EnemyKilledMetricsMessageDescription, MetricsMessageValue_Member,
              "entityTemplate" },
        };

        // Every two-word metrics message has this layout.
        struct TwoWordMetricsMessage
        {
            uint32_t type;
            uint32_t value;
        };

        // Linear scan of s_rules in which the first row with the type wins. An unlisted type gives
        // null, and the event is then dropped.
        const MetricsMessageRule* findRule( uint32_t eventType )
        {
            for( const MetricsMessageRule& rule : s_rules )
            {
                if( rule.eventType == eventType )
                {
                    return &rule;
                }
            }
            return nullptr;
        }

        // The member of the type or of one of its base structs.
        const ReflectionMember* findMemberInHierarchy( const ReflectionType* pType, const char* pName )
        {
            // Walks from the event's own type up through pBaseType and stops at a null or
            // non-struct type. A member of the derived struct therefore hides a base member of the
            // same name.
            for( ; pType != nullptr && getTypeCategory( pType ) == TypeCategory_Struct; pType = pType->pBaseType )
            {
                const ReflectionMember* pMember = findReflectionMember( pType, pName );
                if( pMember != nullptr )
                {
                    return pMember;
                }
            }
            return nullptr;
        }

        // The member's value widened to 32 bits; false when the event's type has no such member of 1 or 4 bytes.
        bool readMember( uint32_t* pValue, const void* pEvent, uint32_t eventType, const char* pName )
        {
            // The event-type CRC is also the hash used for the reflection lookup. An unknown hash
            // gives null, which the loop in findMemberInHierarchy treats as no member.
            const ReflectionMember* pMember = findMemberInHierarchy( findReflectionTypeByHash( eventType ), pName );
            // Only 1-byte and 4-byte members can be read. Any other size, like a missing member,
            // is traced and the event is not sent.
            if( pMember == nullptr || ( pMember->pType->size != 4u && pMember->pType->size != 1u ) )
            {
                traceError( "[MetricsEventHandler] Metrics event type 0x%08x has no member '%s' to send.\n", eventType,
                            pName );
                return false;
            }
            const uint8_t* pBytes = static_cast< const uint8_t* >( pEvent ) + pMember->offset;
            // A one-byte member is zero-extended, so a true bool reads as 1 and the byte 0xC8 as
            // 200.
            if( pMember->pType->size == 1u )
            {
                *pValue = *pBytes;
            }
            else
            {
                // memcpy reads the four bytes without assuming the member's offset is aligned for
                // uint32_t.
                memcpy( pValue, pBytes, sizeof( *pValue ) );
            }
            return true;
        }
    }  // namespace

    void MetricsEventHandler::handleMetricsEvent( const MetricsEventBase* pEvent, uint32_t client )
    {
        // Zero-initialised, so rows of kind None leave value at 0.
        TwoWordMetricsMessage message{};
        message.type = pEvent->type;
        const MetricsMessageRule* pRule = findRule( message.type );
        if( pRule == nullptr )
        {
            return;
        }
        if( pRule->value != MetricsMessageValue_None )
        {
            uint32_t value = 0u;
            // A missing or wrongly sized member drops the event after the trace in readMember.
            if( !readMember( &value, pEvent, message.type, pRule->pMember ) )
            {
                return;
            }
            // By the table, MissionCompleted goes out only for an event quest: a false
            // isEventQuest reads as 0 and returns here.
            if( pRule->value == MetricsMessageValue_OnlyWhenSet && value == 0u )
            {
                return;
            }
            // LowByte keeps bits 0 to 7, so a characterLevel of 300 (0x12C) is sent as 44 (0x2C).
            message.value = pRule->value == MetricsMessageValue_LowByte ? ( value & 0xffu ) : value;
        }
        sendMetricsMessage( pMessaging, client, &message, pRule->pMessage );
    }

    void MetricsEventHandler::appendHandledEventTypes( MetricsEventTypeList* pList )
    {
        // Appends each row's type in s_rules order.
        for( const MetricsMessageRule& rule : s_rules )
        {
            pList->append( rule.eventType );
        }
    }

    void MetricsEventHandler::sendMetricsMessage( ClientMessageSender* pMessaging, uint32_t client,
                                                  const void* pMessage,
                                                  const ProtocolMessageTypeDescription* pDescription )
    {
        // Zeroed, so slots beyond the returned count hold 0.
        uint32_t handles[ MaxPlayerCount ] = {};
        const uint32_t handleCount = pMessaging->getPlayerHandles( handles, MaxPlayerCount );
        uint32_t playerHandle = 0u;
        // The loop is bounded by both the returned count and the array size, so a count above
        // MaxPlayerCount cannot read past handles. The first handle whose low two bits equal
        // client is taken.
        for( uint32_t index = 0u; index < handleCount && index < MaxPlayerCount; ++index )
        {
            if( ( handles[ index ] & 3u ) == client )
            {
                playerHandle = handles[ index ];
                break;
            }
        }
        // 0 means no handle matched, and the event is dropped before anything is allocated.
        if( playerHandle == 0u )
        {
            return;
        }
        Result< MessageHandle > allocated =
            pMessaging->allocateClientMessage( playerHandle, MetricsEventsGameChannel, MetricsMessageMaximumSize );
        if( !allocated.isOk() )
        {
            return;
        }
        BitWriteStream writer;
        writer.open( allocated.value.pPayload, allocated.value.payloadCapacity );
        protocol::writeMessageToBitStream( &writer, pMessage, pDescription );
        // A record that did not fit goes back unsent, so each allocated message is either sent or
        // freed.
        if( writer.overflow )
        {
            pMessaging->freeClientMessage( allocated.value );
            return;
        }
        // writer.bitPosition is the exact number of bits the codec wrote.
        pMessaging->sendMessageToClient( playerHandle, MetricsEventsGameChannel, &allocated.value, writer.bitPosition );
    }
}  // namespace quor
