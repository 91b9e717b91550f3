// Replays the seeds of the settings fuzz target (and every crash input found for it) through the target itself.

#include "gameframework/tests/framework_test_support.h"
#include "os/tests/os_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The fuzz target's entry point, called directly with each file's bytes; every input must return
// 0.
extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size );

namespace quor
{
    TEST( ServerSettingsFuzzTarget, ReplaysItsSeedsAndCrashInputs )
    {
        // The fuzz folder is found only through this environment variable; without it the test
        // stops here.
        const char* pSourceDirectory = getenv( "QUOR_SOURCE_DIR" );
        ASSERT_NE( nullptr, pSourceDirectory );
        const std::string fuzzFolder = std::string( pSourceDirectory ) + "/fuzz";
        uint32_t replayed = 0u;
        for( const char* pKind : { "seeds", "crashes" } )
        {
            const std::filesystem::path folder = fuzzFolder + "/" + pKind + "/server_settings";
            std::error_code error;
            // A kind without a folder is skipped rather than failed. Passing the error_code keeps
            // is_directory from throwing.
            if( !std::filesystem::is_directory( folder, error ) )
            {
                continue;
            }
            for( const auto& entry : std::filesystem::directory_iterator( folder ) )
            {
                SCOPED_TRACE( entry.path().string() );
                const std::string bytes = test::readTextFile( entry.path().string() );
                test::TraceRecorder quiet;
                EXPECT_EQ( 0, LLVMFuzzerTestOneInput( reinterpret_cast< const uint8_t* >( bytes.data() ),
                                                      bytes.size() ) );
                ++replayed;
            }
        }
        // Both kinds may be skipped, so this check is what fails the test when no seed or crash
        // file was found at all.
        EXPECT_NE( 0u, replayed ) << "the seeds are in " << fuzzFolder;
    }
}
