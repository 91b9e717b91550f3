// Every seed and every crash input ever found of the session's fuzz targets, run through the targets themselves.
#include "session_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>

// The fuzz target's entry point with C linkage; every replayed input is expected to make it return
// 0.
extern "C" int fuzzSessionPacket( const uint8_t* pData, size_t size );

namespace quor
{
    namespace
    {
        // Feeds each file in the folder to the target as one input and returns how many files it
        // ran, so a missing folder yields 0.
        size_t replayFolder( const std::string& folder, int ( *pTarget )( const uint8_t*, size_t ) )
        {
            size_t count = 0u;
            if( !std::filesystem::is_directory( folder ) )
            {
                return 0u;
            }
            for( const auto& entry : std::filesystem::directory_iterator( folder ) )
            {
                const std::vector< uint8_t > input = test::readWholeFile( entry.path().string() );
                EXPECT_EQ( pTarget( input.data(), input.size() ), 0 ) << entry.path();
                ++count;
            }
            return count;
        }
    }

    TEST( SessionFuzzReplay, SessionPacketSeedsAndCrashes )
    {
        // The source root comes from the environment, and without it the test fails rather than
        // replaying nothing.
        const char* pRoot = getenv( "QUOR_SOURCE_DIR" );
        ASSERT_NE( pRoot, nullptr );
        const std::string root = pRoot;
        // At least one seed must exist, so a missing or empty seed folder fails; the crashes
        // folder may be empty or absent, so its count goes unchecked.
        EXPECT_NE( replayFolder( root + "/fuzz/seeds/session_packet", fuzzSessionPacket ), 0u );
        replayFolder( root + "/fuzz/crashes/session_packet", fuzzSessionPacket );
    }
}
