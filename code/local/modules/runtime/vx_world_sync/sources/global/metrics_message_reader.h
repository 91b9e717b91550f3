#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    struct MetricsBackendRegistry;

    // The achievement whose fulfilment means the player has finished the tutorial.
    constexpr uint32_t MetricsTutorialAchievementId = 17u;

    // The client's side of the MetricsEvents channel: each message the island echoes (a 32-bit metrics event type,
    // then the rest of the message of that type) is turned back into its metrics event and dispatched to the client's
    // own registry.
    struct MetricsMessageReader
    {
        const MetricsBackendRegistry* pRegistry;
        bool tutorialCompleted;  // set by the tutorial's achievement, never cleared here

        // Reads one whole message of sizeInBytes bytes and dispatches its event for the player. An unknown type, a
        // truncated message, bytes after the message or a value the island cannot have sent are refused with an
        // error and a trace line, and nothing is dispatched.
        ErrorId readMessage( const void* pData, uint64_t sizeInBytes, uint16_t playerIndex );
    };
}  // namespace quor
