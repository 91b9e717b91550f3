// Parse and write of a 100 KB JSON document: the document reader into its node tree, the compact writer over the
// parsed tree, and the pretty writer driven call by call.
#include "bench_heap_allocator.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_write_stream.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
    using namespace quor;

    using HeapAllocator = bench::HeapAllocator<>;

    // Objects of a few members each, the shape of the settings and gift-list texts, until 100 KB.
    std::string makeDocument()
    {
        std::string text = "{\"entries\":[";
        for( uint32_t index = 0u; text.size() < 100u * 1024u; ++index )
        {
            text += index == 0u ? "" : ",";
            text += "{\"id\":" + std::to_string( index * 7919u ) + ",\"name\":\"entry number " +
                    std::to_string( index ) + "\",\"position\":{\"x\":" + std::to_string( index ) +
                    ".25,\"y\":-1.5e2,\"z\":0},\"enabled\":" + ( index % 2u == 0u ? "true" : "false" ) +
                    ",\"tags\":[\"a\",\"b\\n\",null]}";
        }
        return text + "]}";
    }

    void parseDocument( benchmark::State& state )
    {
        const std::string text = makeDocument();
        HeapAllocator allocator;
        JsonDoc document;
        for( auto _ : state )
        {
            const ErrorId error =
                document.parseRange( &allocator, StringRange{ text.data(), text.data() + text.size() } );
            benchmark::DoNotOptimize( error );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( text.size() ) );
    }

    void writeDocument( benchmark::State& state )
    {
        const std::string text = makeDocument();
        HeapAllocator allocator;
        JsonDoc document;
        if( document.parseText( &allocator, text.c_str() ) != ErrorId_Ok )
        {
            state.SkipWithError( "parse failed" );
            return;
        }
        std::string output( 2u * text.size(), '\0' );
        for( auto _ : state )
        {
            MemoryWriteStream stream( output.data(), output.size(), nullptr, "<memory>" );
            const ErrorId error = document.write( &stream );
            benchmark::DoNotOptimize( error );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( text.size() ) );
    }

    // The pretty writer driven call by call, as the data-schema writer drives it.
    void writePretty( benchmark::State& state )
    {
        std::string output( 512u * 1024u, '\0' );
        uint64_t written = 0u;
        for( auto _ : state )
        {
            MemoryWriteStream stream( output.data(), output.size(), nullptr, "<memory>" );
            JsonWriteStream writer;
            writer.construct( &stream, 1u );
            writer.beginObject();
            writer.writeKey( "entries" );
            writer.beginArray();
            for( uint32_t index = 0u; index < 1000u; ++index )
            {
                writer.beginObject();
                writer.writeKey( "id" );
                writer.writeUInt64( index * 7919u );
                writer.endKey();
                writer.writeKeyAndEscapedString( "name", "entry \"number\"" );
                writer.writeKey( "enabled" );
                writer.writeBool( uint8_t( index & 1u ) );
                writer.endKey();
                writer.endObject();
            }
            writer.endArray();
            writer.endKey();
            writer.endObject();
            writer.destroy();
            written = stream.getWrittenSize();
            benchmark::DoNotOptimize( written );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( written ) );
    }
}  // namespace

BENCHMARK( parseDocument );
BENCHMARK( writeDocument );
BENCHMARK( writePretty );
BENCHMARK_MAIN();
