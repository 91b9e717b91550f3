// The JSON reader on arbitrary bytes. A text it accepts must form a consistent tree, be written back as compact
// JSON, and that text must read again into the same compact text.

#include "base/sources/global/memory_stream.h"
#include "json/sources/global/json_document.h"
#include "support/fuzz_allocator.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
    using namespace quor;

    // Counts the tree depth-first: one per value, plus one when its text is non-empty. Children
    // are visited only while depth is below 64, so a value at depth 64 is counted but nothing
    // under it is, which bounds the recursion however deeply the input nests.
    uint64_t walk( JsonValueRef value, uint32_t depth )
    {
        uint64_t count = 1u;
        if( value.getText() != nullptr )
        {
            count += strlen( value.getText() ) != 0u ? 1u : 0u;
        }
        if( depth < 64u )
        {
            for( JsonValueRef child = value.getFirstChild(); child.isValid(); child = child.getNextSibling() )
            {
                count += walk( child, depth + 1u );
            }
        }
        return count;
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    fuzz::FuzzAllocator allocator;
    {
        // The inner block ends the documents and streams before the allocator declared above them
        // goes out of scope.
        JsonDoc document;
        MemoryReadStream input( pData, size, "<fuzz>" );
        if( document.parse( &allocator, &input ) != ErrorId_Ok )
        {
            return 0;
        }
        // Text that parses but forms an inconsistent tree counts as a reader fault; the trap makes
        // the fuzzer keep this input.
        if( !document.validate() )
        {
            __builtin_trap();
        }
        JsonReader reader( &document );
        walk( reader.root, 0u );

        MemoryWriteStream first( nullptr, 0u, &allocator, "<first>" );
        if( document.write( &first ) != ErrorId_Ok || first.hasError() )
        {
            __builtin_trap();
        }
        // Whatever the writer produced must parse again; failing here means the writer and reader
        // disagree.
        JsonDoc again;
        MemoryReadStream secondInput( first.getData(), first.getWrittenSize(), "<again>" );
        if( again.parse( &allocator, &secondInput ) != ErrorId_Ok )
        {
            __builtin_trap();
        }
        MemoryWriteStream second( nullptr, 0u, &allocator, "<second>" );
        // The first write may differ from the input, for example in spacing, but writing the
        // reparsed tree must give the same bytes and length again.
        if( again.write( &second ) != ErrorId_Ok || second.getWrittenSize() != first.getWrittenSize() ||
            memcmp( first.getData(), second.getData(), first.getWrittenSize() ) != 0 )
        {
            __builtin_trap();
        }
    }
    return 0;
}
