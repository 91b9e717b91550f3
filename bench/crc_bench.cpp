// CRC-32 and CRC-64 throughput on packet-sized, page-sized and save-image-sized buffers. CRC-32 is paired with
// zlib's crc32, CRC-64 with a slice-by-8 table loop (what a user would write for CRC-64/XZ), on the same bytes.
#include "base/sources/global/crc.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    const std::vector< uint8_t >& getData()
    {
        // Built once, on first use: 16 * 1024 * 1024 = 16,777,216 bytes from a Mersenne Twister
        // seeded with 1, so every run hashes the same bytes and the largest size reads exactly the
        // whole buffer.
        static const std::vector< uint8_t > s_data = []
        {
            std::vector< uint8_t > bytes( 16u * 1024u * 1024u );
            std::mt19937 random( 1u );
            for( uint8_t& byte : bytes )
            {
                // Keeps the low eight bits of each 32-bit output.
                byte = uint8_t( random() );
            }
            return bytes;
        }();
        return s_data;
    }

    // The peer of CRC-64/XZ: eight tables, eight bytes per step.
    struct SliceBy8Crc64
    {
        // tables[0] is the byte-at-a-time table; tables[k][i] is tables[k - 1][i] advanced by one
        // more zero byte, which lets eight bytes be folded in a single step.
        std::array< std::array< uint64_t, 256 >, 8 > tables;

        SliceBy8Crc64()
        {
            for( uint32_t i = 0u; i < 256u; ++i )
            {
                uint64_t value = i;
                for( int bit = 0; bit < 8; ++bit )
                {
                    // Reflected form: when the low bit is set, shift right and xor in the reversed
                    // polynomial, otherwise just shift right.
                    value = ( value & 1u ) != 0u ? ( value >> 1 ) ^ 0xc96c5795d7870f42ull : value >> 1;
                }
                tables[ 0 ][ i ] = value;
            }
            for( uint32_t i = 0u; i < 256u; ++i )
            {
                for( uint32_t k = 1u; k < 8u; ++k )
                {
                    const uint64_t previous = tables[ k - 1u ][ i ];
                    // Advancing one byte: shift out the low eight bits and fold them back in
                    // through tables[0].
                    tables[ k ][ i ] = ( previous >> 8 ) ^ tables[ 0 ][ previous & 0xffu ];
                }
            }
        }

        // Out of line like ours, as a program calls it.
        [[gnu::noinline]] uint64_t compute( const uint8_t* pData, uint64_t size ) const
        {
            // Starts from all ones and inverts at the end, the convention this peer shares with
            // CRC-64/XZ.
            uint64_t crc = ~uint64_t( 0u );
            while( size >= 8u )
            {
                uint64_t word;
                // memcpy reads the word without an alignment requirement; on a little-endian host
                // the first byte lands in the low eight bits, which is why it indexes tables[7].
                memcpy( &word, pData, 8u );
                crc ^= word;
                crc = tables[ 7 ][ crc & 0xffu ] ^ tables[ 6 ][ ( crc >> 8 ) & 0xffu ] ^
                      tables[ 5 ][ ( crc >> 16 ) & 0xffu ] ^ tables[ 4 ][ ( crc >> 24 ) & 0xffu ] ^
                      tables[ 3 ][ ( crc >> 32 ) & 0xffu ] ^ tables[ 2 ][ ( crc >> 40 ) & 0xffu ] ^
                      tables[ 1 ][ ( crc >> 48 ) & 0xffu ] ^ tables[ 0 ][ crc >> 56 ];
                pData += 8;
                size -= 8u;
            }
            // The size % 8 leftover bytes go one at a time: 36 bytes take four sliced steps and
            // four byte steps.
            while( size-- != 0u )
            {
                crc = ( crc >> 8 ) ^ tables[ 0 ][ ( crc ^ *pData++ ) & 0xffu ];
            }
            return ~crc;
        }
    };

    const SliceBy8Crc64& getSliceBy8()
    {
        static const SliceBy8Crc64 s_crc;
        return s_crc;
    }

    template< typename Function >
    void measure( benchmark::State& state, Function function )
    {
        // Every call hashes from the start of the same buffer, so small sizes keep rereading the
        // same cached bytes.
        const std::vector< uint8_t >& data = getData();
        const uint64_t size = uint64_t( state.range( 0 ) );
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( function( data.data(), size ) );
        }
        // Reports throughput as iterations times size in bytes.
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( size ) );
    }

    void crc32( benchmark::State& state )
    {
        measure( state, &computeCrc32 );
    }
    void crc64( benchmark::State& state )
    {
        measure( state, &computeCrc64 );
    }
    void zlibCrc32( benchmark::State& state )
    {
        // Seeded with 0, zlib's starting value; the largest size, 16,777,216, fits in uInt.
        measure( state, []( const uint8_t* pData, uint64_t size ) { return ::crc32( 0u, pData, uInt( size ) ); } );
    }
    void sliceBy8Crc64( benchmark::State& state )
    {
        // Both compute the same value: the pair is checked once, so that neither side can be cheaper by being wrong.
        const std::vector< uint8_t >& data = getData();
        const uint64_t size = uint64_t( state.range( 0 ) );
        // Compared once on the benchmark's own size; on a mismatch the run is skipped before its
        // state loop ever starts.
        if( getSliceBy8().compute( data.data(), size ) != computeCrc64( data.data(), size ) )
        {
            state.SkipWithError( "the slice-by-8 reference disagrees" );
            return;
        }
        measure( state, []( const uint8_t* pData, uint64_t size ) { return getSliceBy8().compute( pData, size ); } );
    }
}  // namespace

// Packet-sized and path-sized inputs (a qfc path is 20 to 40 bytes), the sizes around the switch from the sliced
// tables to folding, and pages and save images.
void crcSizes( benchmark::internal::Benchmark* pBenchmark )
{
    // 16 << 20 equals 16,777,216, the length of the shared buffer, so no size reads past its end.
    for( const int64_t size : { 8, 16, 36, 64, 96, 128, 192, 256, 512, 4096, 16 << 20 } )
    {
        pBenchmark->Arg( size );
    }
}

BENCHMARK( crc32 )->Apply( crcSizes );
BENCHMARK( zlibCrc32 )->Apply( crcSizes );
BENCHMARK( crc64 )->Apply( crcSizes );
BENCHMARK( sliceBy8Crc64 )->Apply( crcSizes );

// Names must match the registered benchmark names exactly, as function/argument, with the argument
// written out in decimal, e.g. 16 << 20 as 16777216.
QUOR_BENCH_RATIO( "crc32/8", "zlibCrc32/8" );
QUOR_BENCH_RATIO( "crc32/16", "zlibCrc32/16" );
QUOR_BENCH_RATIO( "crc32/36", "zlibCrc32/36" );
QUOR_BENCH_RATIO( "crc32/64", "zlibCrc32/64" );
QUOR_BENCH_RATIO( "crc32/128", "zlibCrc32/128" );
QUOR_BENCH_RATIO( "crc32/4096", "zlibCrc32/4096" );
QUOR_BENCH_RATIO( "crc32/16777216", "zlibCrc32/16777216" );
// The CRC-64 pairs cover all 11 sizes, while the CRC-32 pairs above cover seven of them.
QUOR_BENCH_RATIO( "crc64/8", "sliceBy8Crc64/8" );
QUOR_BENCH_RATIO( "crc64/16", "sliceBy8Crc64/16" );
QUOR_BENCH_RATIO( "crc64/36", "sliceBy8Crc64/36" );
QUOR_BENCH_RATIO( "crc64/64", "sliceBy8Crc64/64" );
QUOR_BENCH_RATIO( "crc64/96", "sliceBy8Crc64/96" );
QUOR_BENCH_RATIO( "crc64/128", "sliceBy8Crc64/128" );
QUOR_BENCH_RATIO( "crc64/192", "sliceBy8Crc64/192" );
QUOR_BENCH_RATIO( "crc64/256", "sliceBy8Crc64/256" );
QUOR_BENCH_RATIO( "crc64/512", "sliceBy8Crc64/512" );
QUOR_BENCH_RATIO( "crc64/4096", "sliceBy8Crc64/4096" );
QUOR_BENCH_RATIO( "crc64/16777216", "sliceBy8Crc64/16777216" );

QUOR_BENCH_MAIN();
