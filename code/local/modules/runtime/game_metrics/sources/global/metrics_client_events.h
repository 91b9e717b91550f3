#pragma once

#include "base/sources/global/guid.h"
#include "game_metrics/sources/global/game_metrics_events.h"
#include "game_metrics/sources/global/metrics_hooks.h"

#include <climits>
#include <cstdint>

// Builders of the events that only the game client raises; the server never calls them. Inputs are plain values so
// that the client's system information, character data and loading steps can be handed in as they are.

namespace quor
{
    struct MetricsDeviceInformation
    {
        const char* pDeviceName;
        const char* pCpuVendor;
        const char* pCpuBrand;
        bool hasSse2;
        bool hasSse42;
        bool hasAvx;
        bool hasAvx2;
        bool hasNeon;
        uint64_t totalMemorySize;
        const char* pOperatingSystemVersion;
    };

    struct MetricsCharacterLooks
    {
        const char* pName;
        int32_t gender;  // Gender
        uint32_t classCrc;
        uint32_t hairModel;
        uint32_t beardModel;
        uint32_t earModel;
        uint32_t eyeShapeTexture;
        uint32_t pupilTexture;
        uint32_t mouthTexture;
        uint32_t voicePack;
        Guid characterGuid;
    };

    // Minutes of local time ahead of UTC that cannot be told.
    constexpr int64_t MetricsUnknownTimeZoneOffset = INT64_MIN;
    constexpr uint32_t MetricsClientLoadingStepCount = 10u;

    namespace MetricsClient
    {
        MetricsEventNewPlayer buildNewPlayer();
        // clientVersion = the build number text, userLocale = the locale cut to 5 characters.
        MetricsEventGameStarted buildGameStarted( const char* pBuildNumber, const char* pLocale );
        // hardwareVersion2 is the JSON text of the processor and memory, cut to 255 characters; timezoneOffset
        // "+hh:mm" (empty when unknown); userLanguage the locale's first two letters.
        MetricsEventClientDevice buildClientDevice( const MetricsDeviceInformation& device, const char* pLocale,
                                                    int64_t timeZoneOffsetMinutes );
        MetricsEventGameEnded buildGameEnded();
        // type: MetricsEventUniverseCreated, ...Deleted or ...Published (with the visibility).
        MetricsEventUniversePublished buildUniverseEvent( uint32_t type, const Guid& universeGuid, uint32_t universeSize,
                                                          uint32_t gameplayMode, MetricsWorkshopVisibility visibility );
        MetricsEventIslandCreated buildIslandCreated( const Guid& universeGuid, uint32_t universeSize,
                                                      uint32_t gameplayMode, IslandReference island,
                                                      uint32_t islandSize, const char* pTheme, int32_t terrain,
                                                      IslandCreationMethod method );
        MetricsEventIslandDeleted buildIslandDeleted( const Guid& universeGuid, uint32_t universeSize,
                                                      uint32_t gameplayMode, IslandReference island );
        MetricsEventCharacterCreated buildCharacterCreated( const MetricsCharacterLooks& looks );
        MetricsEventClientLoadingTime buildClientLoadingTime( uint32_t islandSize, const uint64_t* pStarts,
                                                              const uint64_t* pEnds );
        MetricsEventClientPerformance buildClientPerformance( const PerformanceSampler::Report& report,
                                                              uint16_t entityCount, uint32_t islandSize,
                                                              bool hasLocalGuest );
    }
}
