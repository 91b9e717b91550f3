/*
 * Implements the out-of-line parts of the binary writer and reader, and the UTF-8 and UTF-16 code
 * point helpers. Writer methods turn each value into bytes, reverse them when swapBytes is set,
 * and hand them to the WriteStream. Reader methods take bytes from the ReadStream and reverse them
 * in the Swapped variants. Strings are either a 32-bit length followed by the characters, or a
 * fixed-size field padded with zeros. Failures are recorded in the stream; the UTF-8 text writers
 * and the code point reader also return them.
 */
#include "base/sources/global/binary_stream.h"

#include "base/sources/global/unicode.h"

namespace quor
{
    namespace
    {
        uint32_t getTextLength32( const char* pText )
        {
            // A null text counts as empty, so the string writers write a length of 0 and no
            // characters.
            if( pText == nullptr )
            {
                return 0u;
            }
            // A length prefix holds 32 bits; a longer text is cut so that prefix and characters agree.
            const size_t length = strlen( pText );
            return length > UINT32_MAX ? UINT32_MAX : uint32_t( length );
        }

        template< typename T >
        void writeArray( WriteStream* pStream, const T* pValues, uint64_t count, bool swapBytes )
        {
            // Unswapped, the bytes already have the wanted order and go out in one write.
            if( !swapBytes )
            {
                pStream->writeBytes( pValues, count * sizeof( T ) );
                return;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                T value;
                // Copied out rather than read through the pointer. Only 16-, 32- and 64-bit
                // elements reach this helper, so every other size takes the 64-bit swap.
                memcpy( &value, pValues + index, sizeof( T ) );
                if constexpr( sizeof( T ) == 2 )
                {
                    pStream->writeValue( __builtin_bswap16( value ) );
                }
                else if constexpr( sizeof( T ) == 4 )
                {
                    pStream->writeValue( __builtin_bswap32( value ) );
                }
                else
                {
                    pStream->writeValue( __builtin_bswap64( value ) );
                }
            }
        }

        float floatFromBits( uint32_t bits )
        {
            float value;
            memcpy( &value, &bits, sizeof( value ) );
            return value;
        }
    }

    void BinaryWriter::writeBoolArray( const uint8_t* pValues, uint64_t count )
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            // Any non-zero byte becomes 1, so a reader sees only 0 or 1.
            pStream->writeByte( pValues[ index ] != 0u ? 1u : 0u );
        }
    }

    void BinaryWriter::writeU16( uint16_t value )
    {
        pStream->writeValue( swapBytes ? __builtin_bswap16( value ) : value );
    }

    void BinaryWriter::writeU32( uint32_t value )
    {
        pStream->writeValue( swapBytes ? __builtin_bswap32( value ) : value );
    }

    void BinaryWriter::writeU64( uint64_t value )
    {
        pStream->writeValue( swapBytes ? __builtin_bswap64( value ) : value );
    }

    void BinaryWriter::writeFloat( float value )
    {
        uint32_t bits;
        // The float goes out as its bits through writeU32, so the byte swap applies to floats as
        // it does to integers.
        memcpy( &bits, &value, sizeof( bits ) );
        writeU32( bits );
    }

    void BinaryWriter::writeU16Array( const uint16_t* pValues, uint64_t count )
    {
        writeArray( pStream, pValues, count, swapBytes );
    }

    void BinaryWriter::writeU32Array( const uint32_t* pValues, uint64_t count )
    {
        writeArray( pStream, pValues, count, swapBytes );
    }

    void BinaryWriter::writeU64Array( const uint64_t* pValues, uint64_t count )
    {
        writeArray( pStream, pValues, count, swapBytes );
    }

    void BinaryWriter::writeString( const char* pText )
    {
        const uint32_t length = getTextLength32( pText );
        writeU32( length );
        pStream->writeBytes( pText, length );
    }

    void BinaryWriter::writeStringNative( const char* pText )
    {
        const uint32_t length = getTextLength32( pText );
        // The length is always in machine order, whatever swapBytes says.
        pStream->writeValue( length );
        pStream->writeBytes( pText, length );
    }

    void BinaryWriter::writeStringSwapped( const char* pText )
    {
        const uint32_t length = getTextLength32( pText );
        // The length is always byte-reversed, whatever swapBytes says.
        pStream->writeValue( __builtin_bswap32( length ) );
        pStream->writeBytes( pText, length );
    }

    void BinaryWriter::writeFixedString( const char* pText, uint64_t size )
    {
        // Padding is written from this 16-byte block of zeros, as many times as needed.
        static const uint8_t zeros[ 16 ] = {};
        if( size == 0u )
        {
            return;
        }
        // strnlen stops at size - 1, so at least one zero follows. Size 5 with "hello world"
        // writes "hell" and one zero; a null text writes size zeros.
        const uint64_t length = pText != nullptr ? strnlen( pText, size - 1u ) : 0u;
        pStream->writeBytes( pText, length );
        uint64_t padding = size - length;
        while( padding != 0u )
        {
            // Size 40 with 3 characters gives 37 zeros, written as 16, 16 and 5.
            const uint64_t chunk = padding < sizeof( zeros ) ? padding : sizeof( zeros );
            pStream->writeBytes( zeros, chunk );
            padding -= chunk;
        }
    }

    float BinaryReader::readFloat()
    {
        // Reinterprets the 32 bits as a float, with no numeric conversion.
        return floatFromBits( readU32() );
    }

    uint16_t BinaryReader::readU16Swapped()
    {
        return __builtin_bswap16( readU16() );
    }

    uint32_t BinaryReader::readU32Swapped()
    {
        return __builtin_bswap32( readU32() );
    }

    uint64_t BinaryReader::readU64Swapped()
    {
        return __builtin_bswap64( readU64() );
    }

    float BinaryReader::readFloatSwapped()
    {
        return floatFromBits( readU32Swapped() );
    }

    char* BinaryReader::readString( MemoryAllocator* pAllocator )
    {
        const uint32_t length = readU32();
        // Length 0 answers null without touching the allocator.
        if( length == 0u )
        {
            return nullptr;
        }
        // The widening to 64 bits keeps length + 1 from wrapping at UINT32_MAX; the extra byte
        // holds the terminator.
        char* pText = static_cast< char* >( pAllocator->allocate( uint64_t( length ) + 1u, 16u, 0u, nullptr ) );
        if( pText == nullptr )
        {
            pStream->setError( ErrorId_OutOfMemory );
            return nullptr;
        }
        pStream->readBytes( pText, length );
        pText[ length ] = '\0';
        return pText;
    }

    char* BinaryReader::readStringSwapped( MemoryAllocator* pAllocator )
    {
        const uint32_t length = readU32Swapped();
        char* pText = static_cast< char* >( pAllocator->allocate( uint64_t( length ) + 1u, 16u, 0u, nullptr ) );
        if( pText == nullptr )
        {
            return nullptr;
        }
        pStream->readBytes( pText, length );
        pText[ length ] = '\0';
        return pText;
    }

    uint64_t BinaryReader::readLengthPrefixedString( char* pBuffer, uint64_t size, uint32_t length )
    {
        uint64_t stored = 0u;
        if( size != 0u )
        {
            // At most size - 1 characters, leaving room for the terminator. Size 4 with length 10
            // stores 3 characters and skips 7.
            stored = length < size - 1u ? length : size - 1u;
            pStream->readBytes( pBuffer, stored );
            pBuffer[ stored ] = '\0';
        }
        // The unread rest is skipped by a seek, so the stream ends after the whole string. With
        // size 0 every character is skipped and 0 is returned.
        if( stored < length )
        {
            pStream->seek( pStream->getPosition() + ( length - stored ) );
        }
        return stored;
    }

    uint64_t BinaryReader::readStringToBuffer( char* pBuffer, uint64_t size )
    {
        return readLengthPrefixedString( pBuffer, size, readU32() );
    }

    uint64_t BinaryReader::readStringToBufferSwapped( char* pBuffer, uint64_t size )
    {
        return readLengthPrefixedString( pBuffer, size, readU32Swapped() );
    }

    void BinaryReader::readFixedString( char* pBuffer, uint64_t size )
    {
        if( size == 0u )
        {
            return;
        }
        // All size bytes are taken from the stream. The last is overwritten with the terminator,
        // so a field with no zero in it still ends inside the buffer.
        pStream->readBytes( pBuffer, size );
        pBuffer[ size - 1u ] = '\0';
    }

    void writeUtf8CodePoint( WriteStream* pStream, uint32_t codePoint )
    {
        // Each branch is one more byte: 1 up to 0x7F, 2 up to 0x7FF, 3 up to 0xFFFF, 4 up to
        // 0x1FFFFF. For 0xE9 the two bytes are 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        if( codePoint <= 0x7Fu )
        {
            pStream->writeByte( uint8_t( codePoint ) );
        }
        else if( codePoint <= 0x7FFu )
        {
            pStream->writeByte( uint8_t( 0xC0u | ( codePoint >> 6 ) ) );
            pStream->writeByte( uint8_t( 0x80u | ( codePoint & 0x3Fu ) ) );
        }
        else if( codePoint <= 0xFFFFu )
        {
            pStream->writeByte( uint8_t( 0xE0u | ( codePoint >> 12 ) ) );
            pStream->writeByte( uint8_t( 0x80u | ( ( codePoint >> 6 ) & 0x3Fu ) ) );
            pStream->writeByte( uint8_t( 0x80u | ( codePoint & 0x3Fu ) ) );
        }
        else if( codePoint <= 0x1FFFFFu )
        {
            pStream->writeByte( uint8_t( 0xF0u | ( ( codePoint >> 18 ) & 0x07u ) ) );
            pStream->writeByte( uint8_t( 0x80u | ( ( codePoint >> 12 ) & 0x3Fu ) ) );
            pStream->writeByte( uint8_t( 0x80u | ( ( codePoint >> 6 ) & 0x3Fu ) ) );
            pStream->writeByte( uint8_t( 0x80u | ( codePoint & 0x3Fu ) ) );
        }
        else
        {
            // Above 0x1FFFFF nothing is written.
            pStream->setError( ErrorId_InvalidStringEncoding );
        }
    }

    void writeUtf16CodePoint( WriteStream* pStream, uint32_t codePoint )
    {
        // Below 0x10000 one unit is written as it is, surrogate values included.
        if( codePoint < 0x10000u )
        {
            pStream->writeValue( uint16_t( codePoint ) );
            return;
        }
        // Above that, a surrogate pair is built from the value minus 0x10000: 0x1F600 gives
        // 0xD83D, then 0xDE00. The low unit masks the code point itself, whose low 10 bits equal
        // those of the code point minus 0x10000.
        pStream->writeValue( uint16_t( 0xD800u | ( ( ( codePoint - 0x10000u ) >> 10 ) & 0x3FFu ) ) );
        pStream->writeValue( uint16_t( 0xDC00u | ( codePoint & 0x3FFu ) ) );
    }

    ErrorId writeUtf8Text( WriteStream* pStream, const char* pText )
    {
        if( pText == nullptr )
        {
            return ErrorId_Ok;
        }
        while( *pText != '\0' )
        {
            uint32_t codePoint = 0u;
            // decoded.value is the number of bytes the sequence took, so the loop steps over whole
            // sequences until the terminator.
            const Result< uint32_t > decoded = decodeUtf8Character( &codePoint, pText );
            if( !decoded.isOk() )
            {
                return ErrorId_InvalidStringEncoding;
            }
            writeUtf8CodePoint( pStream, codePoint );
            pText += decoded.value;
        }
        return ErrorId_Ok;
    }

    ErrorId writeUtf8Range( WriteStream* pStream, const char* pBegin, const char* pEnd )
    {
        // A null begin writes nothing and answers Ok. The decoder is given pEnd, so it decodes
        // only within the range.
        while( pBegin != nullptr && pBegin < pEnd )
        {
            uint32_t codePoint = 0u;
            const Result< uint32_t > decoded = decodeUtf8CharacterInRange( &codePoint, pBegin, pEnd );
            if( !decoded.isOk() )
            {
                return ErrorId_InvalidStringEncoding;
            }
            writeUtf8CodePoint( pStream, codePoint );
            pBegin += decoded.value;
        }
        return ErrorId_Ok;
    }

    Result< uint32_t > readUtf8CodePoint( ReadStream* pStream )
    {
        const uint8_t lead = pStream->readByte();
        const uint32_t length = getUtf8SequenceLength( lead );
        // A length of 0 marks a lead byte that cannot start a sequence.
        if( length == 0u )
        {
            return Result< uint32_t >::failure( ErrorId_InvalidStringEncoding );
        }
        uint32_t codePoint = getUtf8LeadPayload( lead, length );
        for( uint32_t index = 1u; index < length; ++index )
        {
            const uint8_t next = pStream->readByte();
            if( !isUtf8ContinuationByte( next ) )
            {
                return Result< uint32_t >::failure( ErrorId_InvalidStringEncoding );
            }
            // Each continuation byte adds its low six bits. A lead payload of 3 followed by 0xA9
            // gives 3 × 64 + 0x29 = 0xE9.
            codePoint = codePoint * 64u + ( next & 0x3Fu );
        }
        // The stream error is checked once, after all bytes are read. So a sequence whose bytes
        // passed the checks, but whose reads failed, reports the stream's error.
        if( pStream->error != ErrorId_Ok )
        {
            return Result< uint32_t >::failure( pStream->error );
        }
        return Result< uint32_t >::success( codePoint );
    }
}
