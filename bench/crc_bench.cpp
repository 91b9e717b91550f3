// CRC-32 and CRC-64 throughput on packet-sized, page-sized and save-image-sized buffers, with zlib's crc32 on the
// same data for comparison.
#include "base/sources/global/crc.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    const std::vector< uint8_t >& getData()
    {
        static const std::vector< uint8_t > s_data = []
        {
            std::vector< uint8_t > bytes( 16u * 1024u * 1024u );
            std::mt19937 random( 1u );
            for( uint8_t& byte : bytes )
            {
                byte = uint8_t( random() );
            }
            return bytes;
        }();
        return s_data;
    }

    template< typename Function >
    void measure( benchmark::State& state, Function function )
    {
        const std::vector< uint8_t >& data = getData();
        const uint64_t size = uint64_t( state.range( 0 ) );
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( function( data.data(), size ) );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( size ) );
    }

    void crc32( benchmark::State& state ) { measure( state, &computeCrc32 ); }
    void crc64( benchmark::State& state ) { measure( state, &computeCrc64 ); }
    void zlibCrc32( benchmark::State& state )
    {
        measure( state, []( const uint8_t* pData, uint64_t size ) { return ::crc32( 0u, pData, uInt( size ) ); } );
    }
}

BENCHMARK( crc32 )->Arg( 64 )->Arg( 4096 )->Arg( 16 << 20 );
BENCHMARK( crc64 )->Arg( 64 )->Arg( 4096 )->Arg( 16 << 20 );
BENCHMARK( zlibCrc32 )->Arg( 64 )->Arg( 4096 )->Arg( 16 << 20 );

BENCHMARK_MAIN();
