/*
 * Feeds every file in the LAN datagram fuzz seed and crash folders under QUOR_SOURCE_DIR to the
 * fuzz entry point, which must return 0 for each. A missing folder is skipped, but at least one
 * file must be replayed overall.
 */
#include "network/tests/network_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Fuzz entry point linked into this test binary.
extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size );

namespace quor
{
    // Every seed and every crash input ever found for the datagram fuzz target goes through it again.
    TEST( LanFuzzReplayTest, DatagramSeedsAndCrashesReplay )
    {
        const char* pSource = getenv( "QUOR_SOURCE_DIR" );
        ASSERT_NE( pSource, nullptr );
        size_t replayed = 0u;
        test::NetworkTraceRecorder quiet;
        for( const char* pFolder : { "/fuzz/seeds/lan_datagram", "/fuzz/crashes/lan_datagram" } )
        {
            const std::filesystem::path folder = std::string( pSource ) + pFolder;
            if( !std::filesystem::is_directory( folder ) )
            {
                continue;
            }
            for( const auto& entry : std::filesystem::directory_iterator( folder ) )
            {
                std::ifstream file( entry.path(), std::ios::binary );
                // Reads the whole file as raw bytes.
                const std::vector< uint8_t > bytes( ( std::istreambuf_iterator< char >( file ) ),
                                                    std::istreambuf_iterator< char >() );
                EXPECT_EQ( LLVMFuzzerTestOneInput( bytes.data(), bytes.size() ), 0 ) << entry.path();
                ++replayed;
            }
        }
        // Fails when no folder held any file, so a wrong source path cannot pass with nothing
        // replayed.
        EXPECT_GT( replayed, 0u );
    }
}
