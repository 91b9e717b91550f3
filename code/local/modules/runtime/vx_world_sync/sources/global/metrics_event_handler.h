#pragma once

#include "game_metrics/sources/global/metrics_registry.h"
#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>

namespace quor
{
    class ClientMessageSender;

    // The metrics event types whose events the island echoes to the player they concern: the signature CRCs of the
    // reflected metrics event types, in the order the handler lists them.
    enum MetricsEventTypeCrc : uint32_t
    {
        MetricsEventTypeCrc_VoxelMined = 0xdd736212u,
        MetricsEventTypeCrc_VoxelPlaced = 0xb467501au,
        MetricsEventTypeCrc_ItemCraftingStarted = 0x0d2828fau,
        MetricsEventTypeCrc_PortalUsed = 0x86d8db05u,
        MetricsEventTypeCrc_LevelUp = 0xd69bc38eu,
        MetricsEventTypeCrc_CraftingstationUpgradeStarted = 0x50aae88du,
        MetricsEventTypeCrc_PropPlaced = 0x06fa543eu,
        MetricsEventTypeCrc_IslandUnlocked = 0x4b80e4d4u,
        MetricsEventTypeCrc_AchievementFulfilled = 0xe9b0f1b0u,
        MetricsEventTypeCrc_MissionCompleted = 0xb6b269eau,
        MetricsEventTypeCrc_EnemyKilled = 0x96e0355bu,
    };
    constexpr uint32_t MetricsEventHandlerTypeCount = 11u;

    // Sends some of the island's metrics events to the client of the player they concern, as small messages on the
    // MetricsEvents channel. A listener of the island's metrics registry: the dispatch hands it the event (a reflected
    // metrics event type whose first member, type, is its signature CRC) with the player index; it reads the event's
    // members through their reflection records.
    class MetricsEventHandler : public MetricsListener
    {
      public:
        explicit MetricsEventHandler( ClientMessageSender* pServerMessaging ) : pMessaging( pServerMessaging ) {}
        MetricsEventHandler( const MetricsEventHandler& ) = delete;
        MetricsEventHandler& operator=( const MetricsEventHandler& ) = delete;

        // Owns nothing; its owner frees it after unregistering it.
        void destroy() override {}
        void handle( const MetricsEventBase* pEvent, uint16_t playerIndex ) override
        {
            handleMetricsEvent( pEvent, playerIndex );
        }
        void appendHandledEventTypes( MetricsEventTypeList* pList ) override;

        // Events of types it does not list, and mission completions that are no event quest, send nothing.
        void handleMetricsEvent( const MetricsEventBase* pEvent, uint32_t client );

        // Sends the message to the player of the session whose handle's low two bits are the client index; nothing
        // when there is none or no message could be allocated or written.
        static void sendMetricsMessage( ClientMessageSender* pMessaging, uint32_t client, const void* pMessage,
                                        const ProtocolMessageTypeDescription* pDescription );

        ClientMessageSender* pMessaging;
    };
}  // namespace quor
