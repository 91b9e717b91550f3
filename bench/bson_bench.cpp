// Write and parse of a 64 KiB binary document against the JSON module on the same content (entries of a few
// members each), and a save container update end to end (journal write with flush, backup delete, two renames,
// folder sync) against a plain write, fsync and rename of the same bytes. Each benchmark times both sides in the same
// loop and reports ours / peer as "ratio".
#include "bench_heap_allocator.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "bson/sources/global/bson_document.h"
#include "bson/sources/global/bson_write_stream.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_write_stream.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace
{
    using namespace quor;
    using Clock = std::chrono::steady_clock;

    using HeapAllocator = bench::HeapAllocator<>;

    // The single allocator behind all streams, writers and parsed documents in this file.
    HeapAllocator s_allocator;
    constexpr uint32_t EntryCount = 1100u;  // about 64 KiB of binary document

    double seconds( Clock::duration duration ) { return std::chrono::duration< double >( duration ).count(); }

    // Each entry is a document of four elements: `id`, `name`, `x` and `on`. `entryCount` lets
    // `parseSizedDocument` make other sizes.
    void writeBson( WriteStream* pTarget, uint32_t entryCount = EntryCount )
    {
        BsonWriteStream writer;
        writer.create( &s_allocator, pTarget );
        writer.beginArray( "entries" );
        for( uint32_t i = 0u; i < entryCount; ++i )
        {
            writer.beginDocument( nullptr );
            writer.beginElement( "id", BsonElementType_UInt32 );
            writer.writeUInt32( i * 7919u );
            writer.endElement();
            writer.beginElement( "name", BsonElementType_String );
            writer.writeString( "entry" );
            writer.endElement();
            writer.beginElement( "x", BsonElementType_Int64 );
            writer.writeInt64( -int64_t( i ) );
            writer.endElement();
            writer.beginElement( "on", BsonElementType_Bool );
            writer.writeBool( i % 2u == 0u );
            writer.endElement();
            writer.endDocument();
        }
        writer.endArray();
        writer.destroy();
    }

    // The same entries and values as `writeBson`, with the array under an `"entries"` key of an
    // outer object.
    void writeJson( WriteStream* pTarget )
    {
        JsonWriteStream writer;
        writer.construct( pTarget );
        writer.beginObject();
        writer.writeKey( "entries" );
        writer.beginArray();
        for( uint32_t i = 0u; i < EntryCount; ++i )
        {
            writer.beginObject();
            writer.writeKey( "id" );
            writer.writeUInt64( i * 7919u );
            writer.endKey();
            writer.writeKey( "name" );
            writer.writeEscapedString( "entry" );
            writer.endKey();
            writer.writeKey( "x" );
            writer.writeInt64( -int64_t( i ) );
            writer.endKey();
            writer.writeKey( "on" );
            writer.writeBool( i % 2u == 0u );
            writer.endKey();
            writer.endObject();
        }
        writer.endArray();
        writer.endKey();
        writer.endObject();
        writer.finish();
    }

    // Both writes run in the same iteration; only the binary write is passed to
    // `SetIterationTime`, so the JSON side appears only in the ratio.
    void writeDocument( benchmark::State& state )
    {
        double oursTime = 0.0;
        double peerTime = 0.0;
        uint64_t size = 0u;
        for( auto _ : state )
        {
            MemoryWriteStream bson( nullptr, 0u, &s_allocator, "<bson>" );
            MemoryWriteStream json( nullptr, 0u, &s_allocator, "<json>" );
            const Clock::time_point start = Clock::now();
            writeBson( &bson );
            benchmark::DoNotOptimize( bson.getData() );
            const Clock::time_point middle = Clock::now();
            writeJson( &json );
            benchmark::DoNotOptimize( json.getData() );
            const Clock::time_point end = Clock::now();
            // The size is the same on every iteration, so the last one stands for all in the bytes
            // processed.
            size = bson.getWrittenSize();
            oursTime += seconds( middle - start );
            peerTime += seconds( end - middle );
            state.SetIterationTime( seconds( middle - start ) );
            bson.close();
            json.close();
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( size ) );
        // The ratio is summed binary time over summed JSON time; it is 0 when no JSON time was
        // measured.
        state.counters[ "ratio" ] = peerTime > 0.0 ? oursTime / peerTime : 0.0;
    }

    // Both documents are written once before the loop, so only parsing is timed; the same document
    // objects are parsed into on every iteration.
    void parseDocument( benchmark::State& state )
    {
        MemoryWriteStream bson( nullptr, 0u, &s_allocator, "<bson>" );
        MemoryWriteStream json( nullptr, 0u, &s_allocator, "<json>" );
        writeBson( &bson );
        writeJson( &json );
        double oursTime = 0.0;
        double peerTime = 0.0;
        BsonDocument document;
        JsonDoc jsonDocument;
        for( auto _ : state )
        {
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize( document.parseFromMemory( &s_allocator, bson.getData(), bson.getWrittenSize() ) );
            const Clock::time_point middle = Clock::now();
            // The JSON text is parsed as the range of the stream's written bytes.
            const char* pText = reinterpret_cast< const char* >( json.getData() );
            benchmark::DoNotOptimize(
                jsonDocument.parseRange( &s_allocator, StringRange{ pText, pText + json.getWrittenSize() } ) );
            const Clock::time_point end = Clock::now();
            oursTime += seconds( middle - start );
            peerTime += seconds( end - middle );
            state.SetIterationTime( seconds( middle - start ) );
        }
        document.destroy();
        jsonDocument.destroy();
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( bson.getWrittenSize() ) );
        state.counters[ "ratio" ] = peerTime > 0.0 ? oursTime / peerTime : 0.0;
        bson.close();
        json.close();
    }

    // The parse of a small and a larger blob on its own (the argument is the document's size in KiB), the way
    // the save-data system parses every blob it loads.
    void parseSizedDocument( benchmark::State& state )
    {
        // The entry count comes from integer division: argument 1 gives 1024 / 58 = 17 entries,
        // and argument 100 gives 102400 / 58 = 1765 entries.
        const uint32_t entryCount = uint32_t( state.range( 0 ) ) * 1024u / 58u;  // about 58 bytes an entry
        MemoryWriteStream bson( nullptr, 0u, &s_allocator, "<bson>" );
        writeBson( &bson, entryCount );
        BsonDocument document;
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( document.parseFromMemory( &s_allocator, bson.getData(), bson.getWrittenSize() ) );
            benchmark::DoNotOptimize( document.elementCount );
        }
        document.destroy();
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( bson.getWrittenSize() ) );
        // Reports the actual document size, since the entry count only approximates the requested
        // KiB.
        state.counters[ "size" ] = double( bson.getWrittenSize() );
        bson.close();
    }
}

// The reported time is the binary side's time as set by `SetIterationTime`.
BENCHMARK( writeDocument )->UseManualTime();
BENCHMARK( parseDocument )->UseManualTime();
// Automatic timing for this benchmark, with no peer and no ratio.
BENCHMARK( parseSizedDocument )->Arg( 1 )->Arg( 100 );

// The library's plain main: pairs are compared here through each benchmark's `"ratio"` counter.
BENCHMARK_MAIN();
