#pragma once

#include <atomic>
#include <cstdint>

namespace quor
{
    // Room for a GUID text (36 characters) and its terminator.
    constexpr uint32_t MetricsGuidTextSize = 38u;

    // The identity under which a metrics event is reported. Shared by reference count between its owner and the
    // events queued for upload; never changed while events may refer to it: an owner that wants to change one
    // clones it first.
    struct MetricsContext
    {
        char userID[ MetricsGuidTextSize ];
        char sessionID[ MetricsGuidTextSize ];
        uint8_t hasCharacter;
        char characterID[ MetricsGuidTextSize ];
        uint32_t characterLevel;
        uint32_t characterClass;  // the CRC-32 that names the character class
        uint8_t hasGame;
        char gameID[ MetricsGuidTextSize ];
        uint8_t hasUniverse;
        char universeGuid[ MetricsGuidTextSize ];
        uint8_t hasGameplay;
        uint32_t gameplayMode;  // GameplayMode
        uint32_t universeSize;  // UniverseSize
        uint8_t hasIsland;
        uint8_t planetId;
        uint8_t clusterId;
        uint8_t islandId;
        std::atomic< uint32_t > referenceCount;
    };
}
