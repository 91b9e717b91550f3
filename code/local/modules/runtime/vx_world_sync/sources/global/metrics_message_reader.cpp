/*
 * Turns each MetricsEvents message back into a metrics event on the receiving side. readMessage
 * reads the leading 32-bit type and finds its row in s_kinds. It then rereads the whole message
 * with that row's protocol description into a two-word record, refuses trailing bytes and
 * impossible levels, and notes the tutorial achievement. Last, it calls the row's dispatch
 * function, which builds the event and hands it to the registry. The table is the only link
 * between event type, wire layout and event member, so a new kind needs a row here and a matching
 * description.
 */
#include "vx_world_sync/sources/global/metrics_message_reader.h"

#include "game_metrics/sources/global/game_metrics_events.h"
#include "vx_world_sync/sources/global/metrics_event_handler.h"
#include "vx_world_sync/sources/global/metrics_messages.h"
#include "game_metrics/sources/global/metrics_registry.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/trace.h"
#include "protocol/sources/global/protocol_message_codec.h"

namespace quor
{
    namespace
    {
        // Rebuilds the event from the message's value (unused by the kinds without one) and dispatches it.
        using DispatchMetricsEvent = void ( * )( const MetricsBackendRegistry* pRegistry, uint32_t value,
                                                 uint16_t playerIndex );

        // Used for kinds whose message is only the type: the value argument is ignored and the
        // event keeps the defaults makeMetricsEvent gives it.
        template< typename T >
        void dispatchWithoutValue( const MetricsBackendRegistry* pRegistry, uint32_t, uint16_t playerIndex )
        {
            const T event = makeMetricsEvent< T >();
            MetricsEventDispatch( pRegistry, &event, playerIndex );
        }

        // Member names the single event field the message's value fills; for a level-up with value
        // 12, characterLevel becomes 12 before dispatch.
        template< typename T, uint32_t T::*Member >
        void dispatchWithValue( const MetricsBackendRegistry* pRegistry, uint32_t value, uint16_t playerIndex )
        {
            T event = makeMetricsEvent< T >();
            event.*Member = value;
            MetricsEventDispatch( pRegistry, &event, playerIndex );
        }

        // The island echoes only the completions of event quests.
        void dispatchEventQuestCompleted( const MetricsBackendRegistry* pRegistry, uint32_t, uint16_t playerIndex )
        {
            MetricsEventMissionCompleted event = makeMetricsEvent< MetricsEventMissionCompleted >();
            // The base message carries no flag, so every MissionCompleted message is taken as an
            // event quest's completion.
            event.isEventQuest = true;
            MetricsEventDispatch( pRegistry, &event, playerIndex );
        }

        // One row per echoed event type: the description that decodes its message and the function
        // that rebuilds and dispatches its event.
        struct MetricsMessageKind
        {
            MetricsEventTypeCrc eventType;
            const ProtocolMessageTypeDescription* pMessage;
            DispatchMetricsEvent dispatch;
        };

        // Eleven rows, one for each MetricsEventTypeCrc enumerator; findKind returns the first
        // match, so a type listed twice would only ever use its first row. Rows with
        // BaseMetricsMessageDescription decode the type alone.
        constexpr MetricsMessageKind s_kinds[] = {
            { MetricsEventTypeCrc_PropPlaced, &PropPlacedMetricsMessageDescription,
              &dispatchWithValue< MetricsEventPropPlaced, &MetricsEventPropPlaced::entityTemplate > },
            { MetricsEventTypeCrc_ItemCraftingStarted, &ItemCraftingStartedMetricsMessageDescription,
              &dispatchWithValue< MetricsEventItemCraftingStarted, &MetricsEventItemCraftingStarted::recipeId > },
            { MetricsEventTypeCrc_CraftingstationUpgradeStarted,
              &CraftingstationUpgradeStartedMetricsMessageDescription,
              &dispatchWithValue< MetricsEventCraftingstationUpgradeStarted,
                                  &MetricsEventCraftingstationUpgradeStarted::recipeId > },
            { MetricsEventTypeCrc_EnemyKilled, &EnemyKilledMetricsMessageDescription,
              &dispatchWithValue< MetricsEventEnemyKilled, &MetricsEventEnemyKilled::entityTemplate > },
            { MetricsEventTypeCrc_LevelUp, &LevelUpMetricsMessageDescription,
              &dispatchWithValue< MetricsEventLevelUp, &MetricsEventLevelUp::characterLevel > },
            { MetricsEventTypeCrc_AchievementFulfilled, &AchievementFulfilledMetricsMessageDescription,
              &dispatchWithValue< MetricsEventAchievementFulfilled,
                                  &MetricsEventAchievementFulfilled::achievementId > },
            { MetricsEventTypeCrc_IslandUnlocked, &BaseMetricsMessageDescription,
              &dispatchWithoutValue< MetricsEventIslandUnlocked > },
            { MetricsEventTypeCrc_PortalUsed, &BaseMetricsMessageDescription,
              &dispatchWithoutValue< MetricsEventPortalUsed > },
            { MetricsEventTypeCrc_VoxelPlaced, &BaseMetricsMessageDescription,
              &dispatchWithoutValue< MetricsEventVoxelPlaced > },
            { MetricsEventTypeCrc_VoxelMined, &BaseMetricsMessageDescription,
              &dispatchWithoutValue< MetricsEventVoxelMined > },
            { MetricsEventTypeCrc_MissionCompleted, &BaseMetricsMessageDescription, &dispatchEventQuestCompleted },
        };

        // Every metrics message is its type, then at most one 32-bit value.
        struct MetricsMessageWords
        {
            uint32_t type;
            // Every two-field message struct keeps its value at offset 4, so decoding any
            // description into this record fills value; base messages leave it at the zero it was
            // initialised with.
            uint32_t value;
        };
        // Keeps the record as large as the largest message, so decoding any description into it
        // stays inside it.
        static_assert( sizeof( MetricsMessageWords ) == MetricsMessageMaximumSize );

        // Linear scan of s_kinds; null when the type has no row.
        const MetricsMessageKind* findKind( uint32_t eventType )
        {
            for( const MetricsMessageKind& kind : s_kinds )
            {
                if( kind.eventType == eventType )
                {
                    return &kind;
                }
            }
            return nullptr;
        }
    }  // namespace

    ErrorId MetricsMessageReader::readMessage( const void* pData, uint64_t sizeInBytes, uint16_t playerIndex )
    {
        BitReadStream stream;
        stream.open( pData, sizeInBytes );
        // A first pass only to learn the type, since the description to decode with depends on it.
        const uint32_t eventType = uint32_t( stream.readBits( 32u ) );
        // Fewer than four bytes cannot hold the type.
        if( stream.overflow )
        {
            traceError( "[MetricsMessageReader] A metrics message of %llu bytes is too short for its type.\n",
                        static_cast< unsigned long long >( sizeInBytes ) );
            return ErrorId_EofReached;
        }
        const MetricsMessageKind* pKind = findKind( eventType );
        if( pKind == nullptr )
        {
            traceError( "[MetricsMessageReader] Unknown metrics message type 0x%08x.\n", eventType );
            return ErrorId_NotSupported;
        }

        // The type is the message's first field: read the whole record from the start.
        MetricsMessageWords message{};
        stream.open( pData, sizeInBytes );
        if( !protocol::readMessageFromBitStream( &message, &stream, pKind->pMessage ) )
        {
            traceError( "[MetricsMessageReader] The %s of %llu bytes is truncated.\n", pKind->pMessage->pName,
                        static_cast< unsigned long long >( sizeInBytes ) );
            return ErrorId_EofReached;
        }
        // The decode must end exactly at the last bit: a PropPlaced message is 64 bits, so 9
        // received bytes leave the stream at 64 of 72 bits and the trace reports 9 - (64 + 7) / 8
        // = 1 extra byte.
        if( stream.bitPosition != sizeInBytes * 8u )
        {
            traceError( "[MetricsMessageReader] The %s has %llu bytes after its end.\n", pKind->pMessage->pName,
                        static_cast< unsigned long long >( sizeInBytes - ( stream.bitPosition + 7u ) / 8u ) );
            return ErrorId_CorruptData;
        }

        // The island sends the level's low byte only.
        if( eventType == MetricsEventTypeCrc_LevelUp && message.value > 0xffu )
        {
            // A level of 256 or more is traced and refused, and nothing is dispatched.
            traceError( "[MetricsMessageReader] The %s carries level %u, above 255.\n", pKind->pMessage->pName,
                        message.value );
            return ErrorId_InvalidValue;
        }
        if( eventType == MetricsEventTypeCrc_AchievementFulfilled && message.value == MetricsTutorialAchievementId )
        {
            // Set before dispatch and whatever the player index; a repeated tutorial achievement
            // just sets it again.
            tutorialCompleted = true;
        }
        // Value-less kinds receive 0 here and ignore it.
        pKind->dispatch( pRegistry, message.value, playerIndex );
        return ErrorId_Ok;
    }
}  // namespace quor
