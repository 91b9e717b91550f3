// Parse and write of a 100 KB JSON document: the document reader into its node tree, the compact writer over the
// parsed tree, and the pretty writer driven call by call. The parse of a 1 MiB document is paired with RapidJSON's
// DOM parse of the same bytes (what a user would pick instead), checked to give the same tree first.
#include "bench_heap_allocator.h"
#include "bench_ratio.h"
#include "base/sources/global/growing_allocator.h"
#include "base/sources/global/locked_tlsf_allocator.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_write_stream.h"

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    using namespace quor;

    using HeapAllocator = bench::HeapAllocator<>;

    // Objects of a few members each, the shape of the settings and gift-list texts, until the size.
    std::string makeDocument( uint64_t size = 100u * 1024u )
    {
        std::string text = "{\"entries\":[";
        for( uint32_t index = 0u; text.size() < size; ++index )
        {
            // A comma goes before every entry except the first, so the array never gets a leading
            // or trailing comma.
            text += index == 0u ? "" : ",";
            // Each entry mixes integers, a fraction, a negative exponent, a boolean, a nested
            // object, an escaped newline and a null. For index 3 it gives id 23757, name "entry
            // number 3" and x 3.25. The id is computed in 32-bit unsigned arithmetic.
            text += "{\"id\":" + std::to_string( index * 7919u ) + ",\"name\":\"entry number " +
                    std::to_string( index ) + "\",\"position\":{\"x\":" + std::to_string( index ) +
                    ".25,\"y\":-1.5e2,\"z\":0},\"enabled\":" + ( index % 2u == 0u ? "true" : "false" ) +
                    ",\"tags\":[\"a\",\"b\\n\",null]}";
        }
        // The loop stops once the text reaches the size, so the result overshoots by up to one
        // entry plus these two closing characters.
        return text + "]}";
    }

    void parseDocument( benchmark::State& state )
    {
        // The text is built once, outside the timed loop, so only parsing is measured.
        const std::string text = makeDocument();
        HeapAllocator allocator;
        // One document object is reused by every iteration, with the allocator passed in again on
        // each parse.
        JsonDoc document;
        for( auto _ : state )
        {
            // The result goes only to DoNotOptimize, which keeps the parse from being optimised
            // away.
            const ErrorId error =
                document.parseRange( &allocator, StringRange{ text.data(), text.data() + text.size() } );
            benchmark::DoNotOptimize( error );
        }
        // Throughput counts input bytes, so the rate reads as bytes of JSON parsed per second.
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( text.size() ) );
    }

    // Our tree and RapidJSON's hold the same values in the same order: kinds, texts, numbers (ours keeps the
    // text, RapidJSON the value) and members.
    bool isSameValue( JsonValueRef ours, const rapidjson::Value& peer )
    {
        // The switch is on our node's kind, and each case then checks that RapidJSON holds the
        // same kind.
        switch( ours.getKind() )
        {
        case JsonNodeKind_String:
            return peer.IsString() && strcmp( ours.getText(), peer.GetString() ) == 0;
        case JsonNodeKind_Number:
            // Our number is kept as text, so it is converted with strtod and compared exactly. For
            // example, "-1.5e2" gives -150 on both sides.
            return peer.IsNumber() && strtod( ours.getText(), nullptr ) == peer.GetDouble();
        case JsonNodeKind_Bool:
            // A nonzero payload counts as true.
            return peer.IsBool() && ( ours.getPayload() != 0u ) == peer.GetBool();
        case JsonNodeKind_Null:
            return peer.IsNull();
        case JsonNodeKind_Array:
        {
            // Child counts are compared first, so the lockstep walk below cannot run past our last
            // child.
            if( !peer.IsArray() || ours.getChildCount() != peer.Size() )
            {
                return false;
            }
            JsonValueRef element = ours.getFirstChild();
            for( const rapidjson::Value& peerElement : peer.GetArray() )
            {
                if( !isSameValue( element, peerElement ) )
                {
                    return false;
                }
                element = element.getNextSibling();
            }
            return true;
        }
        case JsonNodeKind_Object:
        {
            // Our object's children alternate key and value, so there are twice as many as
            // RapidJSON's members. The position object, with x, y and z, has 6 children against a
            // member count of 3.
            if( !peer.IsObject() || ours.getChildCount() != 2u * peer.MemberCount() )
            {
                return false;
            }
            JsonValueRef key = ours.getFirstChild();
            for( const auto& member : peer.GetObject() )
            {
                // The key is matched by text, and its value is the key's next sibling.
                if( strcmp( key.getText(), member.name.GetString() ) != 0 ||
                    !isSameValue( key.getNextSibling(), member.value ) )
                {
                    return false;
                }
                // This skips over the value to reach the next key.
                key = key.getNextSibling().getNextSibling();
            }
            return true;
        }
        default:
            // Any kind not handled above counts as a mismatch.
            return false;
        }
    }

    // The engine's named heap over system memory, as the server hands a parse its allocator.
    struct EngineHeap
    {
        // This is the backing allocator from which the heap's single block is taken.
        GrowingAllocator system;
        LockedTlsfAllocator heap;

        EngineHeap()
        {
            constexpr uint64_t Size = 256u * 1024u * 1024u;
            // The system allocator is sized 1 MiB beyond the 256 MiB heap block it must supply.
            createSystemMemoryAllocator( &system, Size + 1024u * 1024u, 0u, 0u );
            // The heap manages one 16-byte-aligned block of Size bytes taken from the system
            // allocator.
            createNamedMemoryAllocator( &heap, MemoryRange{ system.allocate( Size, 16u, 0u, "JsonBenchHeap" ), Size },
                                        0u, "JsonBenchHeap" );
        }
    };

    MemoryAllocator* getEngineHeap()
    {
        // The function-local static is built on the first call and shared by every later call
        // until the program exits.
        static EngineHeap s_heap;
        return &s_heap.heap;
    }

    const std::string& getLargeDocument()
    {
        // Built once, this 1 MiB text is shared by the agreement check and both 1 MiB benchmarks.
        static const std::string s_text = makeDocument( 1024u * 1024u );
        return s_text;
    }

    bool doParsersAgree()
    {
        const std::string& text = getLargeDocument();
        // The check parses with the plain heap allocator, not the engine heap used by the timed
        // loop.
        HeapAllocator allocator;
        JsonDoc document;
        rapidjson::Document peer;
        peer.Parse( text.data(), text.size() );
        // A failure on either side counts as disagreement.
        if( document.parseRange( &allocator, StringRange{ text.data(), text.data() + text.size() } ) != ErrorId_Ok ||
            peer.HasParseError() )
        {
            return false;
        }
        JsonReader reader( &document );
        return isSameValue( reader.root, peer );
    }

    void parseDocument1MiB( benchmark::State& state )
    {
        // The agreement check runs before the timed loop, so its cost is not measured.
        if( !doParsersAgree() )
        {
            state.SkipWithError( "the parsers disagree" );
            return;
        }
        const std::string& text = getLargeDocument();
        JsonDoc document;
        // Declared outside the loop, this holds only the last timed parse's result for the check
        // below.
        ErrorId error = ErrorId_Ok;
        for( auto _ : state )
        {
            error = document.parseRange( getEngineHeap(), StringRange{ text.data(), text.data() + text.size() } );
            benchmark::DoNotOptimize( error );
            // Marking the node pointer as used keeps the produced tree from being treated as dead.
            benchmark::DoNotOptimize( document.pNodes );
        }
        // The timed parses ran on the engine heap: they must have succeeded as the checked one did.
        if( error != ErrorId_Ok )
        {
            state.SkipWithError( "a timed parse failed" );
            return;
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( text.size() ) );
    }

    // A fresh document per parse, as ours starts afresh each time.
    void rapidJsonParse1MiB( benchmark::State& state )
    {
        // The same check runs here, so this benchmark is skipped whenever the 1 MiB parse
        // benchmark would be.
        if( !doParsersAgree() )
        {
            state.SkipWithError( "the parsers disagree" );
            return;
        }
        const std::string& text = getLargeDocument();
        for( auto _ : state )
        {
            // The document is built and destroyed inside each iteration, so its allocation and
            // release are timed too.
            rapidjson::Document peer;
            peer.Parse( text.data(), text.size() );
            benchmark::DoNotOptimize( peer.HasParseError() );
            benchmark::DoNotOptimize( &peer );
            // ClobberMemory forces pending writes to memory before the next iteration.
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( text.size() ) );
    }

    void writeDocument( benchmark::State& state )
    {
        const std::string text = makeDocument();
        HeapAllocator allocator;
        JsonDoc document;
        // The tree is built once from the null-terminated text, so only writing is timed.
        if( document.parseText( &allocator, text.c_str() ) != ErrorId_Ok )
        {
            state.SkipWithError( "parse failed" );
            return;
        }
        // The output buffer holds twice the input text's length.
        std::string output( 2u * text.size(), '\0' );
        for( auto _ : state )
        {
            // A new stream each iteration restarts writing at the start of the buffer.
            MemoryWriteStream stream( output.data(), output.size(), nullptr, "<memory>" );
            const ErrorId error = document.write( &stream );
            benchmark::DoNotOptimize( error );
        }
        // Throughput counts the input text's size, not the bytes written.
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
                // Each writeKey is closed by endKey once its value is written.
                // writeKeyAndEscapedString is used without one.
                writer.endKey();
                writer.writeKeyAndEscapedString( "name", "entry \"number\"" );
                writer.writeKey( "enabled" );
                // The flag alternates false and true across the entries.
                writer.writeBool( uint8_t( index & 1u ) );
                writer.endKey();
                writer.endObject();
            }
            writer.endArray();
            writer.endKey();
            writer.endObject();
            writer.destroy();
            // Only the last iteration's size is kept and used for the byte count below.
            written = stream.getWrittenSize();
            benchmark::DoNotOptimize( written );
        }
        state.SetBytesProcessed( int64_t( state.iterations() ) * int64_t( written ) );
    }
}  // namespace

BENCHMARK( parseDocument );
BENCHMARK( parseDocument1MiB );
BENCHMARK( rapidJsonParse1MiB );
BENCHMARK( writeDocument );
BENCHMARK( writePretty );

// The two names must match the registered benchmark names above.
QUOR_BENCH_RATIO( "parseDocument1MiB", "rapidJsonParse1MiB" );

QUOR_BENCH_MAIN();
