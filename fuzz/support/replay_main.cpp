// The main of a fuzz target in the test build: runs every file below the folders named on the command line through
// LLVMFuzzerTestOneInput once, in name order. A crash or sanitizer report ends the program and fails the test; a
// seed folder without any file fails it too, so that a target cannot lose its seeds unnoticed. A missing crash
// folder is fine: most targets never had a crash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size );
extern "C" __attribute__( ( weak ) ) int LLVMFuzzerInitialize( int* pArgumentCount, char*** pppArguments );

namespace
{
    std::vector< std::filesystem::path > listFiles( const std::filesystem::path& folder )
    {
        std::vector< std::filesystem::path > files;
        std::error_code error;
        if( !std::filesystem::is_directory( folder, error ) )
        {
            return files;
        }
        for( const auto& entry : std::filesystem::recursive_directory_iterator( folder, error ) )
        {
            if( entry.is_regular_file() )
            {
                files.push_back( entry.path() );
            }
        }
        std::sort( files.begin(), files.end() );
        return files;
    }

    bool runFile( const std::filesystem::path& path )
    {
        std::ifstream file( path, std::ios::binary );
        if( !file )
        {
            std::fprintf( stderr, "cannot read %s\n", path.c_str() );
            return false;
        }
        const std::vector< char > bytes( ( std::istreambuf_iterator< char >( file ) ),
                                         std::istreambuf_iterator< char >() );
        // A copy of exactly the input's size, as libFuzzer hands it, so that a read past the end is reported.
        std::vector< uint8_t > input( bytes.begin(), bytes.end() );
        LLVMFuzzerTestOneInput( input.empty() ? nullptr : input.data(), input.size() );
        return true;
    }
}  // namespace

int main( int argumentCount, char** ppArguments )
{
    if( argumentCount < 2 )
    {
        std::fprintf( stderr, "usage: %s <seed folder> [crash folder...]\n", ppArguments[ 0 ] );
        return 2;
    }
    if( LLVMFuzzerInitialize != nullptr )
    {
        LLVMFuzzerInitialize( &argumentCount, &ppArguments );
    }
    size_t total = 0u;
    for( int index = 1; index < argumentCount; ++index )
    {
        const std::vector< std::filesystem::path > files = listFiles( ppArguments[ index ] );
        if( index == 1 && files.empty() )
        {
            std::fprintf( stderr, "no seeds in %s\n", ppArguments[ index ] );
            return 1;
        }
        for( const std::filesystem::path& path : files )
        {
            if( !runFile( path ) )
            {
                return 1;
            }
            ++total;
        }
    }
    std::printf( "%zu inputs replayed\n", total );
    return 0;
}
