// SHA-1 and MD5 over 64 MiB against coreutils' sha1sum and md5sum reading the same bytes from a file (the tool's
// process start and file read are included, so the ratio slightly favours us); XXH32 through the wrapper against
// XXH32 called directly. Each pair runs in one benchmark and reports "ratio" = our time / the peer's time.
#include "base/sources/global/md5.h"
#include "base/sources/global/sha1.h"
#include "base/sources/global/xx_hash.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
    using namespace quor;
    using Clock = std::chrono::steady_clock;

    // 64 MiB is 67,108,864 bytes, and both sides of each pair hash this many bytes in every
    // iteration.
    constexpr size_t DataSize = 64u * 1024u * 1024u;

    const std::vector< uint8_t >& getData()
    {
        // Built once on the first call and then shared by every benchmark. Seed 5 makes the bytes
        // identical on every run, and each byte keeps the low 8 bits of one generator output.
        static const std::vector< uint8_t > s_data = []
        {
            std::vector< uint8_t > bytes( DataSize );
            std::mt19937 random( 5u );
            for( uint8_t& byte : bytes )
            {
                byte = uint8_t( random() );
            }
            return bytes;
        }();
        return s_data;
    }

    const std::string& getDataFile()
    {
        static const std::string s_path = []
        {
            char path[] = "/tmp/quor_digest_bench_XXXXXX";
            // mkstemp replaces the trailing XXXXXX in place and opens the file, so after the call
            // path holds the real file name.
            const int descriptor = mkstemp( path );
            const std::vector< uint8_t >& data = getData();
            size_t written = 0u;
            // write may store fewer bytes than asked for, so the loop resumes at the first
            // unwritten byte. An error or a zero result stops the loop and leaves the file short.
            while( descriptor >= 0 && written < data.size() )
            {
                const ssize_t result = write( descriptor, data.data() + written, data.size() - written );
                if( result <= 0 )
                {
                    break;
                }
                written += size_t( result );
            }
            close( descriptor );
            // 64 MiB left in the temporary folder by every run would fill a small disk. (The path is copied: the
            // string returned below is destroyed before this handler runs.)
            static char s_removedPath[ sizeof( path ) ];
            std::memcpy( s_removedPath, path, sizeof( path ) );
            // atexit takes a plain function pointer, so the handler cannot capture anything and
            // reads the static copy instead.
            std::atexit( [] { unlink( s_removedPath ); } );
            return std::string( path );
        }();
        return s_path;
    }

    double seconds( Clock::time_point start ) { return std::chrono::duration< double >( Clock::now() - start ).count(); }

    // Runs the tool on the file and returns its output, so the work cannot be skipped.
    std::string runTool( const char* pTool )
    {
        const std::string command = std::string( pTool ) + " " + getDataFile();
        FILE* pPipe = popen( command.c_str(), "r" );
        // Zeroed so that a failed popen returns an empty string. Only the first 255 characters of
        // the tool's first output line are kept.
        char line[ 256 ] = {};
        if( pPipe != nullptr )
        {
            if( fgets( line, sizeof( line ), pPipe ) == nullptr )
            {
                line[ 0 ] = '\0';
            }
            pclose( pPipe );
        }
        return line;
    }

    template< typename Ours >
    void comparePair( benchmark::State& state, Ours ours, const char* pTool )
    {
        const std::vector< uint8_t >& data = getData();
        // Creates and fills the file before the loop, so the first iteration's tool time does not
        // include writing 64 MiB.
        getDataFile();
        double ourTime = 0.0;
        double toolTime = 0.0;
        // Each iteration times both sides once with the same clock, and the framework's own time
        // covers both.
        for( auto _ : state )
        {
            Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize( ours( data.data(), data.size() ) );
            ourTime += seconds( start );
            start = Clock::now();
            benchmark::DoNotOptimize( runTool( pTool ) );
            toolTime += seconds( start );
        }
        // Megabytes per second over all iterations. For example, 5 iterations taking 0.5 s in
        // total give 5 × 67,108,864 / 0.5 / 1e6 ≈ 671.
        state.counters[ "ours_MBps" ] = double( state.iterations() ) * double( DataSize ) / ourTime / 1e6;
        state.counters[ "tool_MBps" ] = double( state.iterations() ) * double( DataSize ) / toolTime / 1e6;
        // A value below 1 means our hash took less time than the tool.
        state.counters[ "ratio" ] = ourTime / toolTime;
    }

    void sha1VersusSha1sum( benchmark::State& state )
    {
        comparePair(
            state,
            []( const uint8_t* pData, size_t size )
            {
                Sha1Digest digest;
                Sha1::compute( &digest, pData, size );
                // Returning one byte of the digest gives DoNotOptimize a value that depends on the
                // whole computation.
                return digest.bytes[ 0 ];
            },
            "sha1sum" );
    }

    void md5VersusMd5sum( benchmark::State& state )
    {
        comparePair(
            state,
            []( const uint8_t* pData, size_t size )
            {
                Md5Digest digest;
                Md5::compute( &digest, pData, size );
                return digest.bytes[ 0 ];
            },
            "md5sum" );
    }

    void xxHash32WrapperVersusDirect( benchmark::State& state )
    {
        const std::vector< uint8_t >& data = getData();
        const size_t size = size_t( state.range( 0 ) );
        double ourTime = 0.0;
        double directTime = 0.0;
        for( auto _ : state )
        {
            Clock::time_point start = Clock::now();
            // Each side runs 64 hashes starting at offsets 0 to 63, so one timing covers every
            // start alignment. The largest size plus 63 still lies inside the 64 MiB.
            for( int repeat = 0; repeat < 64; ++repeat )
            {
                benchmark::DoNotOptimize( computeXxHash32( data.data() + repeat, size ) );
            }
            ourTime += seconds( start );
            start = Clock::now();
            for( int repeat = 0; repeat < 64; ++repeat )
            {
                benchmark::DoNotOptimize( XXH32( data.data() + repeat, size, 0u ) );
            }
            directTime += seconds( start );
        }
        state.counters[ "ratio" ] = ourTime / directTime;
    }
}

// Fixed at 5 iterations because each iteration hashes 64 MiB and starts one tool process.
BENCHMARK( sha1VersusSha1sum )->Unit( benchmark::kMillisecond )->Iterations( 5 );
BENCHMARK( md5VersusMd5sum )->Unit( benchmark::kMillisecond )->Iterations( 5 );
// Each Arg is the byte count hashed per call.
BENCHMARK( xxHash32WrapperVersusDirect )->Arg( 64 )->Arg( 1200 )->Arg( 65536 );

BENCHMARK_MAIN();
