// The binary document's fuzz target, run over its seeds and every crash input kept beside them.

#include "../../../../../../fuzz/bson_document.cpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace
{
    // Nothing is checked per input; the test fails only through what the fuzz target itself does
    // on a bad input, or through the count check at the end.
    TEST( BsonFuzzReplay, DocumentSeeds )
    {
        // Without this variable, the folders are looked up relative to the working directory.
        const char* pRoot = getenv( "QUOR_SOURCE_DIR" );
        uint32_t count = 0u;
        for( const char* pKind : { "seeds", "crashes" } )
        {
            // For example, root "/src" and kind "seeds" give "/src/fuzz/seeds/bson_document". A
            // missing folder is skipped, so a checkout with no crash inputs still replays its
            // seeds.
            const std::string folder = std::string( pRoot != nullptr ? pRoot : "." ) + "/fuzz/" + pKind + "/bson_document";
            DIR* pDirectory = opendir( folder.c_str() );
            if( pDirectory == nullptr )
            {
                continue;
            }
            while( const dirent* pEntry = readdir( pDirectory ) )
            {
                // Skips ".", ".." and hidden files.
                if( pEntry->d_name[ 0 ] == '.' )
                {
                    continue;
                }
                std::ifstream file( folder + "/" + pEntry->d_name, std::ios::binary );
                const std::vector< uint8_t > bytes( ( std::istreambuf_iterator< char >( file ) ),
                                                    std::istreambuf_iterator< char >() );
                // Each file goes whole to the fuzz target as one input, read in binary mode.
                LLVMFuzzerTestOneInput( bytes.data(), bytes.size() );
                ++count;
            }
            closedir( pDirectory );
        }
        // A run that found no folder or no file would otherwise pass without exercising anything.
        EXPECT_GT( count, 0u );
    }
}
