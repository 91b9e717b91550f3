// Inflating a 16 MiB deflated zip entry through the entry read stream against zlib's own uncompress of the same
// deflated bytes (wrapped as a zlib stream), which is what a user reading the entry by hand would call.
#include "base/sources/global/memory_stream.h"
#include "file/sources/global/zip_file_directory.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    using namespace quor;

    // 16 MiB is the size of the content and of each inflate's output buffer.
    constexpr uint64_t EntrySize = 16u * 1024u * 1024u;

    struct Fixture
    {
        std::vector< uint8_t > content;
        std::vector< uint8_t > zlibStream;  // the same deflate data with zlib's header and trailer
        std::vector< uint8_t > archive;     // a one-entry zip holding the raw deflate data
        ZipFileEntry entry{};

        Fixture()
        {
            // The bytes are 'a' to 'l', drawn from a fixed-seed engine, so every run builds the
            // same content.
            content.resize( EntrySize );
            std::mt19937 random( 3u );
            for( uint8_t& byte : content )
            {
                byte = uint8_t( 'a' + random() % 12u );
            }
            // compressBound gives the worst-case output size. compress2 at level 6 writes the real
            // length back into size, and the vector is then shrunk to that length.
            uLongf size = compressBound( uLong( content.size() ) );
            zlibStream.resize( size );
            compress2( zlibStream.data(), &size, content.data(), uLong( content.size() ), 6 );
            zlibStream.resize( size );
            // Raw deflate: the zlib stream without its 2-byte header and 4-byte trailer.
            const uint64_t rawSize = size - 6u;
            const char name[] = "big.txt";
            const uint32_t crc = uint32_t( crc32( 0u, content.data(), uInt( content.size() ) ) );
            auto put16 = [ this ]( uint16_t value ) { archive.push_back( uint8_t( value ) ); archive.push_back( uint8_t( value >> 8u ) ); };
            auto put32 = [ &put16 ]( uint32_t value ) { put16( uint16_t( value ) ); put16( uint16_t( value >> 16u ) ); };
            // The fields follow the zip local file header order: signature, version needed 20,
            // flags 0, method 8 (deflate), the two 16-bit time and date words, CRC-32, compressed
            // and uncompressed sizes, name length 7 for "big.txt", and an extra-field length of 0.
            put32( ZipLocalHeaderSignature ); put16( 20u ); put16( 0u ); put16( 8u ); put16( 0u ); put16( 0x21u );
            put32( crc ); put32( uint32_t( rawSize ) ); put32( uint32_t( EntrySize ) ); put16( 7u ); put16( 0u );
            archive.insert( archive.end(), name, name + 7 );
            // Copies from past the 2-byte zlib header up to just before the 4-byte trailer.
            archive.insert( archive.end(), zlibStream.begin() + 2, zlibStream.begin() + 2 + int64_t( rawSize ) );
            entry.dataOffset = ~uint64_t( 0 );
            entry.localHeaderOffset = 0u;
            // The entry repeats the header's sizes and method 8, and its local header sits at
            // offset 0 of the archive.
            entry.uncompressedSize = EntrySize;
            entry.compressedSize = rawSize;
            entry.compression = 8u;
        }
    };

    Fixture& getFixture()
    {
        static Fixture s_fixture;
        return s_fixture;
    }

    void entryStreamInflate( benchmark::State& state )
    {
        Fixture& fixture = getFixture();
        std::vector< uint8_t > output( EntrySize );
        for( auto _ : state )
        {
            // Both streams are built inside the loop, so their setup is timed along with each
            // inflate.
            MemoryReadStream archive( fixture.archive.data(), fixture.archive.size(), "archive" );
            ZipFileReadStream stream( &archive, fixture.entry );
            stream.readBytes( output.data(), output.size() );
            benchmark::DoNotOptimize( output.data() );
            // Only the first 64 bytes are compared, which keeps the check small next to the 16 MiB
            // inflate.
            if( stream.error != ErrorId_Ok || memcmp( output.data(), fixture.content.data(), 64u ) != 0 )
            {
                state.SkipWithError( "entry stream failed" );
                break;
            }
        }
        // Both benchmarks count uncompressed bytes, so their rates compare directly.
        state.SetBytesProcessed( int64_t( state.iterations() * EntrySize ) );
    }

    void zlibUncompress( benchmark::State& state )
    {
        Fixture& fixture = getFixture();
        std::vector< uint8_t > output( EntrySize );
        for( auto _ : state )
        {
            // uncompress writes the produced length back into size, so size is reset to the
            // buffer's capacity before each call.
            uLongf size = uLongf( output.size() );
            benchmark::DoNotOptimize( uncompress( output.data(), &size, fixture.zlibStream.data(), uLong( fixture.zlibStream.size() ) ) );
            benchmark::DoNotOptimize( output.data() );
        }
        state.SetBytesProcessed( int64_t( state.iterations() * EntrySize ) );
    }
}

// Each run inflates 16 MiB, so times are shown in milliseconds.
BENCHMARK( entryStreamInflate )->Unit( benchmark::kMillisecond );
BENCHMARK( zlibUncompress )->Unit( benchmark::kMillisecond );

BENCHMARK_MAIN();
