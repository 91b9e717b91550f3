/*
 * Checks the MetricsClient event builders by writing each built event through the analytics
 * backend's JSON writer. It then compares only the members that follow the context's part.
 * writeMembers holds the shared harness: a backend with a known game version, an empty context and
 * a memory stream. One table of cases then pins down each builder's conversions of its inputs,
 * such as text cuts, enum names, time units and byte order.
 */
#include "game_metrics/sources/global/metrics_client_events.h"

#include "base/sources/global/memory_stream.h"
#include "metrics/sources/global/analytics_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quor::test
{
    namespace
    {
        // The members the backend would upload for the event (without the context's part).
        template< typename T >
        std::string writeMembers( const T& event )
        {
            // Registration must come before the lookup below, which finds the event's reflection
            // type by its hash.
            registerGameMetricsReflectionTypes();
            auto pBackend = std::make_unique< AnalyticsBackend >();
            // The fixed version gives a known text to search for: the event's own members follow
            // it in the output.
            pBackend->pGameVersion = "7";
            MetricsContext context{};
            const MetricsEventSlot slot{ &event, findReflectionTypeByHash( event.type ), &context, 0 };
            char text[ 4096 ];
            MemoryWriteStream stream( text, sizeof( text ), nullptr, "<memory>" );
            pBackend->writeEvent( &stream, slot );
            const std::string json( text, stream.getWrittenSize() );
            const std::string head = "\"gameVersion\":\"7\"";
            // For example, with output ending `"gameVersion":"7","a":1}}`, end points at the comma
            // and the substring of length size - end - 3 yields `"a":1`, dropping the comma and
            // the closing "}}".
            const size_t end = json.find( head ) + head.size();
            // After the head: "}}" for an event without members, else "," and the members.
            return json[ end ] == '}' ? std::string() : json.substr( end + 1u, json.size() - end - 3u );
        }
    }

    TEST( MetricsClientEvents, BuildersFillTheMembersTheUploadWrites )
    {
        Guid guid;
        // Bytes 0xa0 to 0xaf; the expected text a3a2a1a0-a5a4-a7a6-a8a9-aaab... shows the first
        // three groups are written with their bytes reversed.
        for( uint8_t i = 0; i < 16u; ++i )
        {
            reinterpret_cast< uint8_t* >( &guid )[ i ] = uint8_t( 0xa0u + i );
        }
        // The five flags come out as hasSSE2, hasSSE42, hasAVX, hasAVX2 and hasNeon in this order.
        // The memory size is written as a plain number inside the escaped hardwareVersion2 JSON
        // string.
        const MetricsDeviceInformation device{ "box", "GenuineTest", "Test CPU", true, true, false, false, false,
                                               8589934592u, "6.1.0" };
        const uint64_t starts[ MetricsClientLoadingStepCount ] = { 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u };
        // Times go in as nanoseconds and come out as whole milliseconds: 1000000 becomes 1 and
        // 9000000 becomes 9, with one member per loading step.
        const uint64_t ends[ MetricsClientLoadingStepCount ] = { 1000000u, 2000000u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 9000000u };
        struct Case
        {
            const char* pLabel;
            std::string members;
            std::string expected;
        };
        // The cases pin the builders' conversions. The version "123456789" is cut to "1234567" and
        // "de_DE.UTF-8" to "de_DE". An offset of -90 becomes "-01:30", and the language is taken
        // from the locale ("de"). An unknown offset and an empty locale give empty texts. Island
        // size 0, 1 and 2 read Small, Normal and Large, and universe size 4 reads XXLarge. Floats
        // are written with six decimals.
        const Case cases[] = {
            { "new player", writeMembers( MetricsClient::buildNewPlayer() ), "" },
            { "game started", writeMembers( MetricsClient::buildGameStarted( "123456789", "de_DE.UTF-8" ) ),
              "\"clientVersion\":\"1234567\",\"userLocale\":\"de_DE\"" },
            { "device", writeMembers( MetricsClient::buildClientDevice( device, "de_DE", -90 ) ),
              "\"deviceName\":\"box\",\"hardwareVersion2\":\"{\\\"cpu\\\":{\\\"vendor\\\":\\\"GenuineTest\\\","
              "\\\"brand\\\":\\\"Test CPU\\\",\\\"hasSSE2\\\":true,\\\"hasSSE42\\\":true,\\\"hasAVX\\\":false,"
              "\\\"hasAVX2\\\":false,\\\"hasNeon\\\":false},\\\"memory\\\":{\\\"totalSize\\\":8589934592}}\","
              "\"operatingSystem\":\"LINUX\",\"operatingSystemVersion\":\"6.1.0\",\"timezoneOffset\":\"-01:30\","
              "\"userLanguage\":\"de\"" },
            { "device without time zone",
              writeMembers( MetricsClient::buildClientDevice( device, "", MetricsUnknownTimeZoneOffset ) ),
              "\"deviceName\":\"box\",\"hardwareVersion2\":\"{\\\"cpu\\\":{\\\"vendor\\\":\\\"GenuineTest\\\","
              "\\\"brand\\\":\\\"Test CPU\\\",\\\"hasSSE2\\\":true,\\\"hasSSE42\\\":true,\\\"hasAVX\\\":false,"
              "\\\"hasAVX2\\\":false,\\\"hasNeon\\\":false},\\\"memory\\\":{\\\"totalSize\\\":8589934592}}\","
              "\"operatingSystem\":\"LINUX\",\"operatingSystemVersion\":\"6.1.0\",\"timezoneOffset\":\"\","
              "\"userLanguage\":\"\"" },
            { "game ended", writeMembers( MetricsClient::buildGameEnded() ), "\"endLocation\":\"Unknown\"" },
            { "universe published",
              writeMembers( MetricsClient::buildUniverseEvent(
                  getReflectionType< MetricsEventUniversePublished >()->signatureCrc, guid, 4u, 2u,
                  MetricsWorkshopVisibility_Friends ) ),
              "\"workshopVisibility\":\"Friends\",\"universeGuid\":\"a3a2a1a0-a5a4-a7a6-a8a9-aaabacadaeaf\","
              "\"universeSize\":\"XXLarge\",\"gameplayMode\":\"Workshop\"" },
            { "island created",
              writeMembers( MetricsClient::buildIslandCreated( guid, 0u, 0u, IslandReference{ 0u, 1u, 2u, 3u }, 2u,
                                                               "Desert", 5, IslandCreationMethod_Copy ) ),
              "\"planetId\":1,\"clusterId\":2,\"islandId\":3,\"islandSize\":\"Large\",\"theme\":\"Desert\","
              "\"terrain\":5,\"creationMethod\":\"Copy\",\"universeGuid\":\"a3a2a1a0-a5a4-a7a6-a8a9-aaabacadaeaf\","
              "\"universeSize\":\"Small\",\"gameplayMode\":\"Adventure\"" },
            { "character",
              writeMembers( MetricsClient::buildCharacterCreated(
                  MetricsCharacterLooks{ "Ada", 1, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, guid } ) ),
              "\"characterName\":\"Ada\",\"characterGender\":1,\"characterClass\":2,\"characterHairModel\":3,"
              "\"characterBeardModel\":4,\"characterEarModel\":5,\"characterEyeShapeTexture\":6,"
              "\"characterPupilTexture\":7,\"characterMouthTexture\":8,\"characterVoicePack\":9,"
              "\"characterID\":\"a3a2a1a0-a5a4-a7a6-a8a9-aaabacadaeaf\"" },
            { "loading time", writeMembers( MetricsClient::buildClientLoadingTime( 1u, starts, ends ) ),
              "\"islandSize\":\"Normal\",\"loadResourcesTime\":1,\"loginTime\":2,\"waitForServerDataTime\":0,"
              "\"loadingIslandTime\":0,\"initPlayTime\":0,\"loadingFluidTime\":0,\"loadingWorldTime\":0,"
              "\"loadingIslandThemeTime\":0,\"loadingEntityTemplatesTime\":0,\"voxelWorldLightingTime\":9" },
            { "performance",
              writeMembers( MetricsClient::buildClientPerformance( PerformanceSampler::Report{ true, 16.5f, 2.25f }, 12u,
                                                                   0u, true ) ),
              "\"hasLocalGuest\":true,\"entityCount\":12,\"islandSize\":\"Small\",\"frameTimeAvg\":16.500000,"
              "\"frameTimeStdDev\":2.250000" },
        };
        // Each mismatch carries its label, since all cases share one test.
        for( const Case& entry : cases )
        {
            EXPECT_EQ( entry.members, entry.expected ) << entry.pLabel;
        }
    }
}
