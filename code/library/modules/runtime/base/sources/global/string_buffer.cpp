/*
 * Appends text to a caller's byte buffer as UTF-8 sequences or as single Latin-1 bytes, and cuts a
 * buffer in two at a delimiter. StringBuffer and GrowableStringBuffer share appendCodePointTo and
 * appendLatin1To, which validate the code point, ask a room callback and only then write. The
 * plain buffer's callback only measures free space with hasRoom, while the growable one calls
 * reserve, which may ask the grow function for more. A failed append leaves length unchanged, and
 * no append writes a terminator.
 */
#include "base/sources/global/string_buffer.h"

#include "base/sources/global/trace.h"
#include "base/sources/global/unicode.h"

namespace quor
{
    namespace
    {
        // The most a four-byte UTF-8 sequence can carry (21 bits), the longest form getUtf8Length
        // counts.
        constexpr uint32_t LargestCodePoint = 0x1FFFFFu;

        uint32_t getUtf8Length( uint32_t codePoint )
        {
            // Byte count of the UTF-8 form: 0x7F needs 1, 0x7FF needs 2, 0x800 needs 3 and 0x10000
            // needs 4.
            return codePoint < 0x80u ? 1u : codePoint < 0x800u ? 2u : codePoint < 0x10000u ? 3u : 4u;
        }

        bool hasRoom( const StringBuffer* pBuffer, uint64_t count )
        {
            // The capacity >= length test comes first so that capacity - length cannot wrap: with
            // length 10 and capacity 8 the subtraction would give a huge value and accept any
            // count. A null pData never has room.
            return pBuffer->pData != nullptr && pBuffer->capacity >= pBuffer->length &&
                   pBuffer->capacity - pBuffer->length >= count;
        }

        ErrorId checkCodePoint( uint32_t codePoint )
        {
            if( codePoint > LargestCodePoint )
            {
                traceError( "Illegal unicode code point %08x!", codePoint );
                return ErrorId_InvalidStringEncoding;
            }
            return ErrorId_Ok;
        }

        void appendEncoded( StringBuffer* pBuffer, uint32_t codePoint )
        {
            pBuffer->length += encodeUtf8CodePoint( pBuffer->pData + pBuffer->length,
                                                    pBuffer->capacity - pBuffer->length, codePoint );
        }

        // makeRoom( count ) answers whether count more bytes fit (a growable buffer grows first).
        template< typename MakeRoom >
        ErrorId appendCodePointTo( StringBuffer* pBuffer, uint32_t codePoint, MakeRoom makeRoom )
        {
            const ErrorId error = checkCodePoint( codePoint );
            if( error != ErrorId_Ok )
            {
                return error;
            }
            // Room is asked for the whole sequence before anything is written, so a code point is
            // never left half encoded.
            if( !makeRoom( getUtf8Length( codePoint ) ) )
            {
                return ErrorId_OutOfMemory;
            }
            appendEncoded( pBuffer, codePoint );
            return ErrorId_Ok;
        }

        template< typename MakeRoom >
        ErrorId appendLatin1To( StringBuffer* pBuffer, uint32_t codePoint, MakeRoom makeRoom )
        {
            if( codePoint > 0xFFu )
            {
                return ErrorId_InvalidStringEncoding;
            }
            // Values 0x80 to 0xFF go in as one raw byte, not as UTF-8.
            if( !makeRoom( 1u ) )
            {
                return ErrorId_OutOfMemory;
            }
            pBuffer->pData[ pBuffer->length++ ] = char( codePoint );
            return ErrorId_Ok;
        }
    }

    ErrorId StringBuffer::assignUtf16( const char16_t* pText )
    {
        // Without storage the result is an empty text, not a failure.
        length = pData != nullptr ? convertUtf16ToUtf8( pData, capacity, pText ) : 0u;
        return ErrorId_Ok;
    }

    ErrorId StringBuffer::appendUcs2( const char16_t* pText )
    {
        // A null text appends nothing and succeeds.
        for( const char16_t* p = pText; p != nullptr && *p != 0u; ++p )
        {
            // Each unit on its own, surrogates included, as the UCS-2 conversion does.
            if( !hasRoom( this, getUtf8Length( *p ) ) )
            {
                return ErrorId_OutOfMemory;
            }
            appendEncoded( this, *p );
        }
        return ErrorId_Ok;
    }

    ErrorId StringBuffer::appendCodePoint( uint32_t codePoint )
    {
        // A plain buffer never grows: room is just the gap between length and capacity.
        return appendCodePointTo( this, codePoint, [ this ]( uint64_t count ) { return hasRoom( this, count ); } );
    }

    ErrorId StringBuffer::appendLatin1( uint32_t codePoint )
    {
        return appendLatin1To( this, codePoint, [ this ]( uint64_t count ) { return hasRoom( this, count ); } );
    }

    bool StringBuffer::split( StringBuffer* pHead, StringBuffer* pTail, char c )
    {
        uint64_t index = 0u;
        // Example: "ab,cd" split at ',' finds index 2; the head becomes "ab" plus its NUL with
        // length and capacity 3, the tail "cd" with length 2.
        while( index < length && pData[ index ] != c )
        {
            ++index;
        }
        // No match leaves the buffer untouched.
        if( index == length )
        {
            return false;
        }
        const uint64_t headLength = index + 1u;
        pData[ index ] = '\0';
        const StringBuffer head = { pData, headLength, headLength };
        // A buffer without a capacity (a view) gives a tail without one; never more than the memory behind it.
        const StringBuffer tail = { pData + headLength, length - headLength,
                                    capacity > headLength ? capacity - headLength : 0u };
        // Both records are built before either is stored, so pHead or pTail may point at this
        // buffer itself.
        if( pHead != nullptr )
        {
            *pHead = head;
        }
        if( pTail != nullptr )
        {
            *pTail = tail;
        }
        return true;
    }

    bool GrowableStringBuffer::reserve( uint64_t requiredLength )
    {
        if( pData != nullptr && requiredLength <= capacity )
        {
            return true;
        }
        // The required length is passed negated as int64_t, so it must fit there; without a grow
        // function the buffer stays fixed.
        if( growFunction == nullptr || requiredLength > uint64_t( INT64_MAX ) )
        {
            return false;
        }
        // The grow function's word is not taken on trust: the capacity must really suffice.
        return growFunction( this, -int64_t( requiredLength ) ) && pData != nullptr && requiredLength <= capacity;
    }

    ErrorId GrowableStringBuffer::appendCodePoint( uint32_t codePoint )
    {
        // Asks for the length after the append: length 5 and a three-byte sequence reserve 8.
        return appendCodePointTo( this, codePoint,
                                  [ this ]( uint64_t count ) { return reserve( length + count ); } );
    }

    ErrorId GrowableStringBuffer::appendLatin1( uint32_t codePoint )
    {
        return appendLatin1To( this, codePoint, [ this ]( uint64_t count ) { return reserve( length + count ); } );
    }
}
