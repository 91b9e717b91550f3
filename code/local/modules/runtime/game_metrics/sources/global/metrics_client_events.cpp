/*
 * Builds the metrics events raised by the game client. Each builder starts from makeMetricsEvent
 * for its type and then fills fields from plain inputs. Null text pointers become empty strings
 * before copying, and the universe and island events share fillUniverse for the universe GUID,
 * size and gameplay mode. The device event writes processor and memory details as JSON into a
 * local buffer and then copies that text into the event. The loading-time and performance events
 * reuse the Metrics helpers for durations and frame statistics. Each builder returns its event by
 * value; nothing is queued or sent here.
 */
#include "game_metrics/sources/global/metrics_client_events.h"

#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "json/sources/global/json_write_stream.h"

#include <cstdio>

namespace quor
{
    namespace
    {
        // Shared by the universe and island builders. The raw integers are converted into the
        // UniverseSize and GameplayMode types with no range check here.
        template< typename T >
        void fillUniverse( T* pEvent, const Guid& universeGuid, uint32_t universeSize, uint32_t gameplayMode )
        {
            pEvent->universeGuid = universeGuid;
            pEvent->universeSize = UniverseSize( universeSize );
            pEvent->gameplayMode = GameplayMode( gameplayMode );
        }
    }

    namespace MetricsClient
    {
        MetricsEventNewPlayer buildNewPlayer()
        {
            return makeMetricsEvent< MetricsEventNewPlayer >();
        }

        MetricsEventGameStarted buildGameStarted( const char* pBuildNumber, const char* pLocale )
        {
            MetricsEventGameStarted event = makeMetricsEvent< MetricsEventGameStarted >();
            // A null build number or locale is turned into an empty string, so copyString always
            // receives valid text.
            copyString( event.clientVersion, sizeof( event.clientVersion ), pBuildNumber != nullptr ? pBuildNumber : "" );
            copyString( event.userLocale, sizeof( event.userLocale ), pLocale != nullptr ? pLocale : "" );
            return event;
        }

        MetricsEventClientDevice buildClientDevice( const MetricsDeviceInformation& device, const char* pLocale,
                                                    int64_t timeZoneOffsetMinutes )
        {
            MetricsEventClientDevice event = makeMetricsEvent< MetricsEventClientDevice >();
            copyString( event.deviceName, sizeof( event.deviceName ), device.pDeviceName != nullptr ? device.pDeviceName : "" );
            char hardware[ 1024 ];
            // The stream is given one byte less than the buffer, so the terminator written after
            // finish always fits, even when the JSON fills the stream.
            MemoryWriteStream stream( hardware, sizeof( hardware ) - 1u, nullptr, "<memory>" );
            JsonWriteStream json;
            json.construct( &stream );
            // The resulting shape is an object holding a cpu object (vendor, brand and five
            // instruction-set flags) and a memory object holding totalSize. Each writeKey is
            // closed by endKey after its value.
            json.beginObject();
            json.writeKey( "cpu" );
            json.beginObject();
            json.writeKeyAndEscapedString( "vendor", device.pCpuVendor );
            json.writeKeyAndEscapedString( "brand", device.pCpuBrand );
            // The flags are passed as 1 or 0 rather than as bool.
            json.writeKeyAndBool( "hasSSE2", device.hasSse2 ? 1u : 0u );
            json.writeKeyAndBool( "hasSSE42", device.hasSse42 ? 1u : 0u );
            json.writeKeyAndBool( "hasAVX", device.hasAvx ? 1u : 0u );
            json.writeKeyAndBool( "hasAVX2", device.hasAvx2 ? 1u : 0u );
            json.writeKeyAndBool( "hasNeon", device.hasNeon ? 1u : 0u );
            json.endObject();
            json.endKey();
            json.writeKey( "memory" );
            json.beginObject();
            json.writeKey( "totalSize" );
            json.writeUInt64( device.totalMemorySize );
            json.endKey();
            json.endObject();
            json.endKey();
            json.endObject();
            json.finish();
            // Terminates the text at the written length, or at index 0 when the stream reports an
            // error. On error, hardware is empty rather than holding partial JSON.
            hardware[ stream.hasError() ? 0u : stream.getWrittenSize() ] = '\0';
            copyString( event.hardwareVersion2, sizeof( event.hardwareVersion2 ), hardware );
            // The system the program runs on.
            event.operatingSystem = "LINUX";
            copyString( event.operatingSystemVersion, sizeof( event.operatingSystemVersion ),
                        device.pOperatingSystemVersion != nullptr ? device.pOperatingSystemVersion : "" );
            // The unknown marker, and offsets of a full day or more in either direction, leave
            // timezoneOffset as makeMetricsEvent set it. For -330 minutes the magnitude is 330,
            // and 330/60 = 5 and 330%60 = 30 give "-05:30"; +60 gives "+01:00".
            if( timeZoneOffsetMinutes != MetricsUnknownTimeZoneOffset && timeZoneOffsetMinutes > -24 * 60 &&
                timeZoneOffsetMinutes < 24 * 60 )
            {
                const int64_t magnitude = timeZoneOffsetMinutes < 0 ? -timeZoneOffsetMinutes : timeZoneOffsetMinutes;
                std::snprintf( event.timezoneOffset, sizeof( event.timezoneOffset ), "%c%02d:%02d",
                               timeZoneOffsetMinutes < 0 ? '-' : '+', int( magnitude / 60 ), int( magnitude % 60 ) );
            }
            // userLanguage receives the same locale text passed in, with null becoming empty.
            copyString( event.userLanguage, sizeof( event.userLanguage ), pLocale != nullptr ? pLocale : "" );
            return event;
        }

        MetricsEventGameEnded buildGameEnded()
        {
            MetricsEventGameEnded event = makeMetricsEvent< MetricsEventGameEnded >();
            // The end location is always set to unknown; no caller input selects it.
            event.endLocation = MetricsGameEndLocation_Unknown;
            return event;
        }

        MetricsEventUniversePublished buildUniverseEvent( uint32_t type, const Guid& universeGuid, uint32_t universeSize,
                                                          uint32_t gameplayMode, MetricsWorkshopVisibility visibility )
        {
            MetricsEventUniversePublished event = makeMetricsEvent< MetricsEventUniversePublished >();
            // One struct serves every universe event kind: type overrides the event's type, and
            // the visibility is stored whatever type is given.
            event.type = type;
            fillUniverse( &event, universeGuid, universeSize, gameplayMode );
            event.workshopVisibility = visibility;
            return event;
        }

        MetricsEventIslandCreated buildIslandCreated( const Guid& universeGuid, uint32_t universeSize,
                                                      uint32_t gameplayMode, IslandReference island,
                                                      uint32_t islandSize, const char* pTheme, int32_t terrain,
                                                      IslandCreationMethod method )
        {
            MetricsEventIslandCreated event = makeMetricsEvent< MetricsEventIslandCreated >();
            fillUniverse( &event, universeGuid, universeSize, gameplayMode );
            event.planetId = island.planetId;
            event.clusterId = island.clusterId;
            event.islandId = island.islandId;
            event.islandSize = UniverseSize( islandSize );
            event.theme = pTheme;
            event.terrain = terrain;
            event.creationMethod = method;
            return event;
        }

        MetricsEventIslandDeleted buildIslandDeleted( const Guid& universeGuid, uint32_t universeSize,
                                                      uint32_t gameplayMode, IslandReference island )
        {
            MetricsEventIslandDeleted event = makeMetricsEvent< MetricsEventIslandDeleted >();
            fillUniverse( &event, universeGuid, universeSize, gameplayMode );
            event.planetId = island.planetId;
            event.clusterId = island.clusterId;
            event.islandId = island.islandId;
            return event;
        }

        MetricsEventCharacterCreated buildCharacterCreated( const MetricsCharacterLooks& looks )
        {
            MetricsEventCharacterCreated event = makeMetricsEvent< MetricsEventCharacterCreated >();
            copyString( event.characterName, sizeof( event.characterName ), looks.pName != nullptr ? looks.pName : "" );
            event.characterGender = looks.gender;
            event.characterClass = looks.classCrc;
            event.characterHairModel = looks.hairModel;
            event.characterBeardModel = looks.beardModel;
            event.characterEarModel = looks.earModel;
            event.characterEyeShapeTexture = looks.eyeShapeTexture;
            event.characterPupilTexture = looks.pupilTexture;
            event.characterMouthTexture = looks.mouthTexture;
            event.characterVoicePack = looks.voicePack;
            event.characterID = looks.characterGuid;
            return event;
        }

        MetricsEventClientLoadingTime buildClientLoadingTime( uint32_t islandSize, const uint64_t* pStarts,
                                                              const uint64_t* pEnds )
        {
            MetricsEventClientLoadingTime event = makeMetricsEvent< MetricsEventClientLoadingTime >();
            event.islandSize = UniverseSize( islandSize );
            // Step i's duration goes to the i-th field listed here. pStarts and pEnds must
            // therefore each hold MetricsClientLoadingStepCount timestamps in this same order. A
            // step whose end precedes its start is recorded as 0.
            uint32_t* const pDurations[ MetricsClientLoadingStepCount ] = {
                &event.loadResourcesTime,  &event.loginTime,        &event.waitForServerDataTime,
                &event.loadingIslandTime,  &event.initPlayTime,     &event.loadingFluidTime,
                &event.loadingWorldTime,   &event.loadingIslandThemeTime, &event.loadingEntityTemplatesTime,
                &event.voxelWorldLightingTime };
            for( uint32_t i = 0u; i < MetricsClientLoadingStepCount; ++i )
            {
                *pDurations[ i ] = Metrics::getDurationMilliseconds( pStarts[ i ], pEnds[ i ] );
            }
            return event;
        }

        MetricsEventClientPerformance buildClientPerformance( const PerformanceSampler::Report& report,
                                                              uint16_t entityCount, uint32_t islandSize,
                                                              bool hasLocalGuest )
        {
            MetricsEventClientPerformance event = makeMetricsEvent< MetricsEventClientPerformance >();
            // Frame-time average, deviation, entity count and island size come from the shared
            // helper, which the island server's performance event also uses.
            Metrics::fillIngamePerformance( &event, report, entityCount, islandSize );
            event.hasLocalGuest = hasLocalGuest;
            return event;
        }
    }
}
