// The UTF conversions on arbitrary bytes, as UTF-8 and as UTF-16 texts, into buffers of every small size: no
// conversion may write past its buffer or read past its text.

#include "base/sources/global/unicode.h"
#include "support/fuzz_text.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    const std::vector< char > text = fuzz::makeText( pData, size );
    const char* pText = text.data();
    const uint64_t capacity = size != 0u ? pData[ 0 ] % 64u : 0u;

    std::vector< char > narrow( capacity );
    std::vector< char16_t > wide( capacity / 2u + 1u );
    std::vector< uint32_t > codePoints( capacity / 4u + 1u );
    char* pNarrow = narrow.empty() ? nullptr : narrow.data();
    copyUtf8String( pNarrow, capacity, pText );
    copyUtf8Range( pNarrow, capacity, pText, pText + size );
    convertUtf8ToUtf16( wide.data(), wide.size() * sizeof( char16_t ), pText );
    convertUtf8ToUcs2( wide.data(), wide.size() * sizeof( char16_t ), pText );
    convertUtf8ToUtf32( codePoints.data(), codePoints.size() * sizeof( uint32_t ), pText );
    toUpperCaseUtf8( pNarrow, capacity, pText );
    countUtf16Units( pText );
    countUtf8Characters( pText );
    countUtf8CharactersInRange( StringRange{ pText, pText + size } );
    isValidUtf8( pText, size );
    isValidUtf8String( pText );
    findUtf8CodePoint( pText, 0xe9u );

    // Character by character over the raw bytes, which need not end with a zero.
    std::vector< char > raw( pData, pData + size );
    const char* pCursor = raw.data();
    const char* pEnd = raw.data() + raw.size();
    while( pCursor < pEnd )
    {
        uint32_t codePoint = 0u;
        const Result< uint32_t > length = decodeUtf8CharacterInRange( &codePoint, pCursor, pEnd );
        if( !length.isOk() || length.value == 0u )
        {
            break;
        }
        if( length.value > uint64_t( pEnd - pCursor ) )
        {
            __builtin_trap();
        }
        char encoded[ 4 ];
        encodeUtf8CodePoint( encoded, sizeof( encoded ), codePoint );
        pCursor += length.value;
    }

    // The same bytes as UTF-16 units.
    std::vector< char16_t > units( size / 2u + 1u );
    if( size >= 2u )
    {
        memcpy( units.data(), pData, size / 2u * 2u );
    }
    units[ size / 2u ] = 0u;
    convertUtf16ToUtf8( pNarrow, capacity, units.data() );
    convertUcs2ToUtf8( pNarrow, capacity, units.data() );
    convertUtf16ToUtf8Stream( pNarrow, capacity, units.data() );
    isValidUtf16( units.data() );
    return 0;
}
