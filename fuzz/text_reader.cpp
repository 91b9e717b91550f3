// The text reader on arbitrary bytes: the first byte picks the encoding, the text or binary mode and whether number
// prefixes are allowed; the next bytes pick a series of reads over the rest. Every read must end, and the reader
// must come to the end of its source.

#include "base/sources/global/memory_stream.h"
#include "base/sources/global/text_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    if( size < 2u )
    {
        return 0;
    }
    const uint8_t mode = pData[ 0 ];
    const size_t operationCount = 1u + pData[ 1 ] % 16u;
    if( size < 2u + operationCount )
    {
        return 0;
    }
    const uint8_t* pOperations = pData + 2;
    const uint8_t* pText = pOperations + operationCount;
    const size_t textSize = size - 2u - operationCount;

    MemoryReadStream source( pText, textSize, "<fuzz>" );
    TextReader reader;
    reader.open( &source,
                 ( mode & 1u ) != 0u   ? TextEncoding_Utf8
                 : ( mode & 8u ) != 0u ? 7u
                                       : TextEncoding_Bytes,
                 ( mode & 2u ) != 0u );
    if( ( mode & 4u ) != 0u )
    {
        reader.disableNumberPrefixes();
    }
    char line[ 64 ];
    // Each round reads at least one character or ends with an error, so the rounds are bounded by the text.
    for( size_t round = 0u; round <= textSize + 1u && reader.getError() == ErrorId_Ok; ++round )
    {
        switch( pOperations[ round % operationCount ] % 18u )
        {
        case 0:
            reader.readCharacter();
            break;
        case 1:
            reader.skipWhitespace();
            reader.readCharacter();
            break;
        case 2:
            reader.skipLine();
            break;
        case 3:
            reader.readLine( line, sizeof( line ) );
            break;
        case 4:
            reader.readBool();
            break;
        case 5:
            reader.readInt8();
            break;
        case 6:
            reader.readInt16();
            break;
        case 7:
            reader.readInt32();
            break;
        case 8:
            reader.readInt64();
            break;
        case 9:
            reader.readUint8();
            break;
        case 10:
            reader.readUint16();
            break;
        case 11:
            reader.readUint32();
            break;
        case 12:
            reader.readUint64();
            break;
        case 13:
            reader.readHexUint32();
            break;
        case 14:
            reader.readHexUint64();
            break;
        case 15:
            reader.readBinaryUint64();
            break;
        case 16:
            reader.readDouble();
            break;
        default:
            reader.readFloat();
            break;
        }
        reader.peekCharacter();
    }
    return 0;
}
