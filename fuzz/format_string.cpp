// The format engine with an arbitrary format text and a fixed list of typed arguments (every kind the engine
// takes), into buffers of every small size and into a stream.

#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_stream.h"
#include "support/fuzz_allocator.h"
#include "support/fuzz_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    const std::vector< char > format = fuzz::makeText( pData, size );
    const int32_t signedValue = -123456;
    const uint64_t unsignedValue = 0xfedcba9876543210u;
    const double doubleValue = -1234.5678;
    const float floatValue = 3.25f;
    const char* pText = "text\xc3\xa9";
    const char character = 'c';
    const bool flag = true;
    const int16_t shortValue = -7;
    const uint8_t byteValue = 200u;
    const void* pPointer = &format;
    const FormatArgument arguments[] = {
        makeFormatArgument( signedValue ),
        makeFormatArgument( unsignedValue ),
        makeFormatArgument( doubleValue ),
        makeFormatArgument( pText ),
        makeFormatArgument( floatValue ),
        makeFormatArgument( character ),
        makeFormatArgument( flag ),
        makeFormatArgument( shortValue ),
        makeFormatArgument( byteValue ),
        makeFormatArgument( pPointer ),
        FormatArgument{},
    };
    const size_t count = sizeof( arguments ) / sizeof( arguments[ 0 ] ) - 1u;

    const size_t capacity = size != 0u ? pData[ 0 ] % 48u : 0u;
    std::vector< char > buffer( capacity + 1u );
    formatStringToBuffer( buffer.data(), capacity, format.data(), arguments, count );
    // Fewer arguments than the text asks for.
    formatStringToBuffer( buffer.data(), capacity, format.data(), arguments, size % ( count + 1u ) );

    fuzz::FuzzAllocator allocator;
    {
        MemoryWriteStream output( nullptr, 0u, &allocator, "<output>" );
        formatString( &output, &DefaultFormatSpecification, format.data(), arguments, count );
    }
    return 0;
}
