// Every seed and every crash input ever found of the resource fuzz targets, run through the targets themselves.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int fuzzResourcePackage( const uint8_t* pData, size_t size );
extern "C" int fuzzResourcePackageDescription( const uint8_t* pData, size_t size );

namespace quor
{
    namespace
    {
        // Runs pTarget on every file of the folder and answers how many files it ran. A folder
        // that does not exist counts as zero files instead of failing.
        size_t replayFolder( const std::string& folder, int ( *pTarget )( const uint8_t*, size_t ) )
        {
            size_t count = 0u;
            if( !std::filesystem::is_directory( folder ) )
            {
                return 0u;
            }
            for( const auto& entry : std::filesystem::directory_iterator( folder ) )
            {
                // Each file is read whole in binary mode. An empty file becomes an empty input,
                // whose data() may be null.
                std::ifstream file( entry.path(), std::ios::binary );
                const std::vector< uint8_t > input( ( std::istreambuf_iterator< char >( file ) ),
                                                    std::istreambuf_iterator< char >() );
                // A target answers 0 for an input it handled. Any other answer fails the test,
                // naming the file.
                EXPECT_EQ( pTarget( input.data(), input.size() ), 0 ) << entry.path();
                ++count;
            }
            return count;
        }
    }

    TEST( ResourceFuzzReplay, SeedsAndCrashes )
    {
        // The environment variable gives the source root that holds the fuzz folders; without it
        // the test stops here.
        const char* pRoot = getenv( "QUOR_SOURCE_DIR" );
        ASSERT_NE( pRoot, nullptr );
        const std::string root = pRoot;
        const struct
        {
            const char* pName;
            int ( *pTarget )( const uint8_t*, size_t );
        } targets[] = { { "resource_package", fuzzResourcePackage },
                        { "resource_package_description", fuzzResourcePackageDescription } };
        for( const auto& target : targets )
        {
            // Each target must have at least one seed. Its crash folder may be missing or empty.
            EXPECT_NE( replayFolder( root + "/fuzz/seeds/" + target.pName, target.pTarget ), 0u ) << target.pName;
            replayFolder( root + "/fuzz/crashes/" + target.pName, target.pTarget );
        }
    }
}
