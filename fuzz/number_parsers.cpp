// The number parsers on arbitrary texts: each must answer a result and leave its cursor inside the text.

#include "base/sources/global/number_parsers.h"
#include "support/fuzz_text.h"

#include <cstddef>
#include <cstdint>

namespace
{
    using namespace quor;

    // Runs one cursor-taking parser from the start of the text on a zeroed value and ignores its
    // result; only the cursor matters. It may stop on the terminator at pEnd but not before pBegin
    // or past it.
    template< typename T >
    void parseWithCursor( ErrorId ( *pParse )( T*, const char** ), const char* pBegin, const char* pEnd )
    {
        T value{};
        const char* pCursor = pBegin;
        pParse( &value, &pCursor );
        if( pCursor < pBegin || pCursor > pEnd )
        {
            __builtin_trap();
        }
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    const std::vector< char > text = fuzz::makeText( pData, size );
    const char* pBegin = text.data();
    // pEnd marks the first NUL, so the bounds checked are those of the string the parsers see;
    // bytes after an embedded NUL lie outside it.
    const char* pEnd = pBegin + strlen( pBegin );

    // skipBlanks gets the same check as the parsers.
    const char* pCursor = pBegin;
    skipBlanks( &pCursor );
    if( pCursor < pBegin || pCursor > pEnd )
    {
        __builtin_trap();
    }
    parseWithCursor< float >( &parseFloat, pBegin, pEnd );
    parseWithCursor< int32_t >( &parseInt32, pBegin, pEnd );
    parseWithCursor< int64_t >( &parseInt64, pBegin, pEnd );
    parseWithCursor< int16_t >( &parseInt16, pBegin, pEnd );
    parseWithCursor< uint32_t >( &parseUint32, pBegin, pEnd );
    parseWithCursor< uint16_t >( &parseUint16, pBegin, pEnd );
    parseWithCursor< uint64_t >( &parseUint64, pBegin, pEnd );
    parseWithCursor< uint32_t >( &parseHex32, pBegin, pEnd );
    parseWithCursor< uint64_t >( &parseHex64, pBegin, pEnd );

    // These calls take the text itself, without a cursor, and their results are discarded; any
    // read past the terminator can only show up under the sanitizer.
    float floatValue = 0.0f;
    parseFloat( &floatValue, pBegin );
    uint32_t value32 = 0u;
    parseUint32( &value32, pBegin );
    parseHex32( &value32, pBegin );
    uint64_t value64 = 0u;
    parseUint64( &value64, pBegin );
    parseHex64( &value64, pBegin );
    uint16_t value16 = 0u;
    parseUint16( &value16, pBegin );
    bool flag = false;
    // The cursor is reset to the start, so parseBool reads from the beginning of the text like the
    // parsers above.
    pCursor = pBegin;
    parseBool( &flag, &pCursor );
    if( pCursor < pBegin || pCursor > pEnd )
    {
        __builtin_trap();
    }
    return 0;
}
