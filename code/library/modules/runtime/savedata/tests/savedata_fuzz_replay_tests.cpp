// The fuzz targets of this module, run over their seeds and every crash input kept beside them.

#define LLVMFuzzerTestOneInput fuzzSaveDataImage
#include "../../../../../../fuzz/savedata_image.cpp"
#undef LLVMFuzzerTestOneInput
// Each fuzz source defines LLVMFuzzerTestOneInput. Renaming it before each include gives the two
// targets different names in one test binary. The #undef stops the rename from reaching the next
// include.
#define LLVMFuzzerTestOneInput fuzzSaveDataBlob
#include "../../../../../../fuzz/savedata_blob.cpp"
#undef LLVMFuzzerTestOneInput

#include "savedata_test_support.h"

#include <dirent.h>

namespace quor::test
{
    namespace
    {
        // Every file of fuzz/seeds/<name>/ and fuzz/crashes/<name>/; the count of files run.
        uint32_t replay( const char* pName, int ( *pTarget )( const uint8_t*, size_t ) )
        {
            // When QUOR_SOURCE_DIR is unset, the folders are looked up relative to the working
            // directory.
            const char* pRoot = getenv( "QUOR_SOURCE_DIR" );
            uint32_t count = 0u;
            for( const char* pKind : { "seeds", "crashes" } )
            {
                const std::string folder = std::string( pRoot != nullptr ? pRoot : "." ) + "/fuzz/" + pKind + "/" + pName;
                DIR* pDirectory = opendir( folder.c_str() );
                // A missing folder adds nothing to the count; for example, a target with no
                // crashes folder only runs its seeds.
                if( pDirectory == nullptr )
                {
                    continue;
                }
                while( const dirent* pEntry = readdir( pDirectory ) )
                {
                    // Skips ".", ".." and any hidden file.
                    if( pEntry->d_name[ 0 ] == '.' )
                    {
                        continue;
                    }
                    const std::vector< uint8_t > bytes = readFile( folder + "/" + pEntry->d_name );
                    // The target's return value is ignored, so a bad input shows up only as a
                    // crash or a sanitizer report.
                    pTarget( bytes.data(), bytes.size() );
                    ++count;
                }
                closedir( pDirectory );
            }
            return count;
        }
    }

    TEST( SaveDataFuzzReplay, ContainerImageSeeds )
    {
        // At least one file must run, so an empty or misplaced seed folder fails the test instead
        // of passing with nothing run.
        EXPECT_GT( replay( "savedata_image", &fuzzSaveDataImage ), 0u );
    }

    TEST( SaveDataFuzzReplay, CompressedBlobSeeds )
    {
        EXPECT_GT( replay( "savedata_blob", &fuzzSaveDataBlob ), 0u );
    }
}
