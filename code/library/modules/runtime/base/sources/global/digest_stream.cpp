/*
 * Writes digests as lower-case hexadecimal text and reads them back. writeDigestHexText emits two
 * characters per byte, formatDigestHexText runs it into a caller's buffer through a memory stream
 * and adds a terminator, and parseDigestHexText turns character pairs back into bytes.
 */
#include "base/sources/global/digest_stream.h"

#include "base/sources/global/memory_stream.h"

namespace quor
{
    namespace
    {
        const char s_hexAlphabet[] = "0123456789abcdef";

        uint8_t getNibble( uint8_t character )
        {
            return uint8_t( character < 61u ? character - 48u : character - 87u );
        }
    }

    void writeDigestHexText( WriteStream* pStream, const uint8_t* pBytes, uint64_t byteCount )
    {
        for( uint64_t index = 0u; index < byteCount; ++index )
        {
            // The high nibble indexes the alphabet first, so the byte 0xA7 writes 'a' and then
            // '7'.
            pStream->writeByte( uint8_t( s_hexAlphabet[ pBytes[ index ] >> 4u ] ) );
            pStream->writeByte( uint8_t( s_hexAlphabet[ pBytes[ index ] & 15u ] ) );
        }
    }

    ErrorId formatDigestHexText( char* pBuffer, uint64_t bufferSize, const uint8_t* pBytes, uint64_t byteCount )
    {
        MemoryWriteStream stream( pBuffer, bufferSize, nullptr, "<memory>" );
        writeDigestHexText( &stream, pBytes, byteCount );
        stream.writeByte( 0u );
        // The error covers the digest text and the terminator, so a buffer that is one byte too
        // short also reports the cut.
        const ErrorId result = stream.error;
        stream.close();
        // The zero-size check keeps the terminator from being written before the start of an empty
        // buffer.
        if( result != ErrorId_Ok && bufferSize != 0u )
        {
            pBuffer[ bufferSize - 1u ] = '\0';  // the cut text still ends
        }
        return result;
    }

    ErrorId parseDigestHexText( uint8_t* pBytes, uint64_t byteCount, ReadStream* pStream )
    {
        for( uint64_t index = 0u; index < byteCount; ++index )
        {
            // Both characters are read before the error check, so a text that ends after the high
            // character also fails; the bytes parsed before a failure stay written.
            const uint8_t high = pStream->readByte();
            const uint8_t low = pStream->readByte();
            if( pStream->hasError() )
            {
                return pStream->error;
            }
            pBytes[ index ] = uint8_t( ( getNibble( high ) << 4u ) | ( getNibble( low ) & 15u ) );
        }
        return ErrorId_Ok;
    }
}
