/*
 * Converts text between UTF-8, UTF-16, UCS-2 and UTF-32, checks encodings and maps code points to
 * upper case through a sorted table. Most conversions walk the source one character at a time with
 * decodeUtf8Character or decodeUtf16Unit. They write with encodeUtf8CodePoint or a stream writer,
 * and they keep one destination slot free for the terminator. The bounded UTF-8 copies share
 * measureUtf8Prefix, so a truncated result always ends on a whole sequence. Each function chooses
 * its own handling of malformed input: it skips the bytes, writes a zero, passes the bytes
 * through, stops, or reports a failure whose value is an offset or count.
 */
#include "base/sources/global/unicode.h"

#include "base/sources/global/binary_stream.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Byte count encodeUtf8CodePoint would produce. toUpperCaseUtf8 uses it to add up the
        // required size even after writing has stopped.
        uint32_t getEncodedLength( uint32_t codePoint )
        {
            // For example, 0x7F gives 1, 0x80 gives 2, 0x20AC gives 3 and 0x1F600 gives 4.
            return codePoint < 0x80u ? 1u : codePoint < 0x800u ? 2u : codePoint < 0x10000u ? 3u : 4u;
        }

        // Matches high and low halves alike, D800 to DBFF and DC00 to DFFF; callers here do not
        // tell them apart.
        bool isSurrogate( uint32_t unit )
        {
            return unit >= 0xD800u && unit <= 0xDFFFu;
        }

        // Decodes the unit at pText[ index ] (a surrogate together with the next unit when that lies before limit
        // and is not the terminator); answers the units used.
        uint64_t decodeUtf16Unit( uint32_t* pCodePoint, const char16_t* pText, uint64_t index, uint64_t limit )
        {
            const uint32_t unit = pText[ index ];
            if( isSurrogate( unit ) && index + 1u < limit && pText[ index + 1u ] != 0u )
            {
                *pCodePoint = 0x10000u + ( ( unit & 0x3FFu ) << 10 ) + ( pText[ index + 1u ] & 0x3FFu );
                return 2u;
            }
            // A surrogate without a following unit stands for itself.
            *pCodePoint = unit;
            return 1u;
        }

        // Length of the sequence at pText that a bounded copy takes as one piece: a byte that cannot start a
        // sequence is a piece of its own; 0 when the text ends inside the sequence.
        uint64_t getCopyPieceLength( const char* pText, uint64_t available )
        {
            // A lead byte the table does not know is taken as a one-byte piece, so the caller
            // still moves forward.
            uint32_t length = getUtf8SequenceLength( uint8_t( pText[ 0 ] ) );
            if( length == 0u )
            {
                length = 1u;
            }
            // A piece longer than what remains is returned unread; the caller sees it exceeds the
            // limit and stops, so no byte past available is touched.
            if( length > available )
            {
                return length;
            }
            for( uint32_t index = 1u; index < length; ++index )
            {
                if( pText[ index ] == '\0' )
                {
                    return 0u;
                }
            }
            return length;
        }

        // The length of the longest prefix of whole sequences within limit bytes, up to a NUL.
        uint64_t measureUtf8Prefix( const char* pText, uint64_t limit )
        {
            uint64_t length = 0u;
            // Example: "a" followed by a two-byte character, with limit 2: 'a' counts 1, the next
            // piece needs 2 but only 1 remains, so the result is 1.
            while( length < limit && pText[ length ] != '\0' )
            {
                const uint64_t piece = getCopyPieceLength( pText + length, limit - length );
                if( piece == 0u || piece > limit - length )
                {
                    break;
                }
                length += piece;
            }
            return length;
        }

        // The longest prefix of whole sequences within available bytes and size - 1, up to a NUL.
        uint64_t copyUtf8Prefix( char* pDestination, uint64_t size, const char* pText, uint64_t available )
        {
            // With size 0 there is no room even for the terminator, so nothing is written.
            if( size == 0u )
            {
                return 0u;
            }
            uint64_t length = 0u;
            if( pText != nullptr )
            {
                // The copy is capped at size - 1 bytes so the terminator always fits; a null
                // source yields an empty string.
                length = measureUtf8Prefix( pText, available < size - 1u ? available : size - 1u );
                memcpy( pDestination, pText, length );
            }
            pDestination[ length ] = '\0';
            return length;
        }

        // Binary search, so UpperCaseMappingTable must be sorted ascending by codePoint across its
        // UpperCaseMappingCount entries.
        const UpperCaseMapping* findUpperCaseMapping( uint32_t codePoint )
        {
            size_t low = 0u;
            size_t high = UpperCaseMappingCount;
            while( low < high )
            {
                const size_t middle = low + ( high - low ) / 2u;
                const uint32_t entry = UpperCaseMappingTable[ middle ].codePoint;
                if( entry == codePoint )
                {
                    return &UpperCaseMappingTable[ middle ];
                }
                if( entry < codePoint )
                {
                    low = middle + 1u;
                }
                else
                {
                    high = middle;
                }
            }
            return nullptr;
        }

        uint32_t getMappedCount( const UpperCaseMapping* pMapping )
        {
            // Unused trailing slots are zero. At least one code point is always counted, even if
            // upperCase[0] is zero.
            return pMapping->upperCase[ 2 ] != 0u ? 3u : pMapping->upperCase[ 1 ] != 0u ? 2u : 1u;
        }
    }

    uint64_t copyUtf8String( char* pDestination, uint64_t size, const char* pText )
    {
        // No byte bound: copying stops only at a NUL or after size - 1 bytes.
        return copyUtf8Prefix( pDestination, size, pText, UINT64_MAX );
    }

    uint64_t copyUtf8Range( char* pDestination, uint64_t size, const char* pBegin, const char* pEnd )
    {
        // A null or reversed range gives 0 available bytes, so the result is an empty string.
        return copyUtf8Prefix( pDestination, size, pBegin,
                               pBegin != nullptr && pBegin < pEnd ? uint64_t( pEnd - pBegin ) : 0u );
    }

    // Trims the text in place to its longest whole-sequence prefix within size - 1 bytes, and
    // answers that length.
    uint64_t terminateUtf8Text( char* pText, uint64_t size )
    {
        if( pText == nullptr || size == 0u )
        {
            return 0u;
        }
        const uint64_t length = measureUtf8Prefix( pText, size - 1u );
        // Zeroes behind the terminator too: the bytes of a dropped character would otherwise travel on in any copy
        // of the whole field.
        memset( pText + length, 0, size - length );
        return length;
    }

    // Answers the bytes written. It answers 0 and writes nothing when the sequence does not fit in
    // size or the code point is above 0x1FFFFF, so a partial sequence is never written.
    uint32_t encodeUtf8CodePoint( char* pDestination, uint64_t size, uint32_t codePoint )
    {
        uint8_t* pOut = reinterpret_cast< uint8_t* >( pDestination );
        if( codePoint < 0x80u )
        {
            if( size < 1u )
            {
                return 0u;
            }
            pOut[ 0 ] = uint8_t( codePoint );
            return 1u;
        }
        if( codePoint < 0x800u )
        {
            if( size < 2u )
            {
                return 0u;
            }
            // Example: 0xE9 becomes C3 A9 (0xE9 >> 6 = 3, 0xE9 & 0x3F = 0x29).
            pOut[ 0 ] = uint8_t( 0xC0u | ( codePoint >> 6 ) );
            pOut[ 1 ] = uint8_t( 0x80u | ( codePoint & 0x3Fu ) );
            return 2u;
        }
        // Values D800 to DFFF are encoded like any other three-byte value; no surrogate check is
        // made here.
        if( codePoint < 0x10000u )
        {
            if( size < 3u )
            {
                return 0u;
            }
            // Example: 0x20AC becomes E2 82 AC.
            pOut[ 0 ] = uint8_t( 0xE0u | ( codePoint >> 12 ) );
            pOut[ 1 ] = uint8_t( 0x80u | ( ( codePoint >> 6 ) & 0x3Fu ) );
            pOut[ 2 ] = uint8_t( 0x80u | ( codePoint & 0x3Fu ) );
            return 3u;
        }
        if( codePoint <= 0x1FFFFFu )
        {
            if( size < 4u )
            {
                return 0u;
            }
            pOut[ 0 ] = uint8_t( 0xF0u | ( codePoint >> 18 ) );
            pOut[ 1 ] = uint8_t( 0x80u | ( ( codePoint >> 12 ) & 0x3Fu ) );
            pOut[ 2 ] = uint8_t( 0x80u | ( ( codePoint >> 6 ) & 0x3Fu ) );
            pOut[ 3 ] = uint8_t( 0x80u | ( codePoint & 0x3Fu ) );
            return 4u;
        }
        return 0u;
    }

    // On failure the result value is the number of bytes to step over: 1 for a bad lead, otherwise
    // the offset of the first byte that is not a continuation. Callers advance by it in both
    // cases.
    Result< uint32_t > decodeUtf8Character( uint32_t* pCodePoint, const char* pText )
    {
        const uint8_t lead = uint8_t( pText[ 0 ] );
        const uint32_t length = getUtf8SequenceLength( lead );
        if( length == 0u )
        {
            return Result< uint32_t >::failure( ErrorId_InvalidStringEncoding, 1u );
        }
        uint32_t codePoint = getUtf8LeadPayload( lead, length );
        for( uint32_t index = 1u; index < length; ++index )
        {
            // The terminator is no continuation byte, so this never reads past it.
            const uint8_t next = uint8_t( pText[ index ] );
            if( !isUtf8ContinuationByte( next ) )
            {
                return Result< uint32_t >::failure( ErrorId_InvalidStringEncoding, index );
            }
            // Each continuation byte shifts in six more low bits.
            codePoint = ( codePoint << 6 ) | ( next & 0x3Fu );
        }
        *pCodePoint = codePoint;
        return Result< uint32_t >::success( length );
    }

    // Same as decodeUtf8Character, but bounded by pEnd instead of relying on a terminator. An
    // empty range fails with value 0.
    Result< uint32_t > decodeUtf8CharacterInRange( uint32_t* pCodePoint, const char* pBegin, const char* pEnd )
    {
        if( pBegin >= pEnd )
        {
            return Result< uint32_t >::failure( ErrorId_InvalidStringEncoding, 0u );
        }
        const uint8_t lead = uint8_t( pBegin[ 0 ] );
        const uint32_t length = getUtf8SequenceLength( lead );
        if( length == 0u )
        {
            return Result< uint32_t >::failure( ErrorId_InvalidStringEncoding, 1u );
        }
        const uint64_t available = uint64_t( pEnd - pBegin );
        uint32_t codePoint = getUtf8LeadPayload( lead, length );
        for( uint32_t index = 1u; index < length; ++index )
        {
            // The bound is checked before the read, so a sequence cut off at pEnd fails with the
            // number of bytes that were present.
            if( index >= available || !isUtf8ContinuationByte( uint8_t( pBegin[ index ] ) ) )
            {
                return Result< uint32_t >::failure( ErrorId_InvalidStringEncoding, index );
            }
            codePoint = ( codePoint << 6 ) | ( uint8_t( pBegin[ index ] ) & 0x3Fu );
        }
        *pCodePoint = codePoint;
        return Result< uint32_t >::success( length );
    }

    // Answers the UTF-8 bytes written, without the terminator. Conversion stops at the first code
    // point that no longer fits whole.
    uint64_t convertUtf16ToUtf8( char* pDestination, uint64_t size, const char16_t* pText )
    {
        if( size == 0u )
        {
            return 0u;
        }
        uint64_t written = 0u;
        uint64_t index = 0u;
        while( pText != nullptr && pText[ index ] != 0u && size - written > 1u )
        {
            uint32_t codePoint = 0u;
            // With an unbounded limit, only the terminator stops a surrogate from pairing with the
            // next unit.
            const uint64_t units = decodeUtf16Unit( &codePoint, pText, index, UINT64_MAX );
            // One byte stays free for the terminator.
            const uint32_t bytes = encodeUtf8CodePoint( pDestination + written, size - written - 1u, codePoint );
            if( bytes == 0u )
            {
                break;
            }
            written += bytes;
            index += units;
        }
        pDestination[ written ] = '\0';
        return written;
    }

    // Answers the bytes written, without the terminator. An invalid sequence produces a zero unit
    // in the output.
    uint64_t convertUtf8ToUtf16( char16_t* pDestination, uint64_t sizeInBytes, const char* pText )
    {
        const uint64_t slots = sizeInBytes / 2u;
        if( slots == 0u )
        {
            return 0u;
        }
        const uint64_t last = slots - 1u;  // kept for the terminator
        uint64_t written = 0u;
        while( pText != nullptr && *pText != '\0' && written < last )
        {
            uint32_t codePoint = 0u;
            const Result< uint32_t > decoded = decodeUtf8Character( &codePoint, pText );
            if( !decoded.isOk() )
            {
                // A bad lead byte is skipped; a broken sequence continues at the byte that broke it.
                pDestination[ written++ ] = 0u;
                pText += decoded.value;
                continue;
            }
            if( codePoint < 0x10000u )
            {
                pDestination[ written++ ] = char16_t( codePoint );
            }
            else
            {
                // A supplementary code point needs two units. Stopping here keeps half a pair from
                // being written before the terminator.
                if( last - written < 2u )
                {
                    break;
                }
                // Example: 0x1F600 - 0x10000 = 0xF600, so the high unit is D800 | 0x3D = D83D and
                // the low unit is DC00 | 0x200 = DE00.
                pDestination[ written++ ] = char16_t( 0xD800u | ( ( ( codePoint - 0x10000u ) >> 10 ) & 0x3FFu ) );
                pDestination[ written++ ] = char16_t( 0xDC00u | ( ( codePoint - 0x10000u ) & 0x3FFu ) );
            }
            pText += decoded.value;
        }
        pDestination[ written ] = 0u;
        return written * 2u;
    }

    // Counts the units convertUtf8ToUtf16 would write for unlimited room, without the terminator.
    // A bad sequence counts 1, matching the zero unit written there.
    uint64_t countUtf16Units( const char* pText )
    {
        uint64_t units = 0u;
        while( pText != nullptr && *pText != '\0' )
        {
            uint32_t codePoint = 0u;
            const Result< uint32_t > decoded = decodeUtf8Character( &codePoint, pText );
            units += ( decoded.isOk() && codePoint >= 0x10000u ) ? 2u : 1u;
            pText += decoded.value;
        }
        return units;
    }

    // Each unit is encoded as its own code point, so a surrogate pair becomes two three-byte
    // sequences. Unlike convertUtf16ToUtf8, the answer includes the terminator.
    uint64_t convertUcs2ToUtf8( char* pDestination, uint64_t size, const char16_t* pText )
    {
        if( size == 0u )
        {
            return 0u;
        }
        const uint64_t room = size - 1u;
        uint64_t written = 0u;
        for( const char16_t* p = pText; p != nullptr && *p != 0u; ++p )
        {
            // Surrogates are encoded one by one; a unit that does not fit is skipped, later ones may still fit.
            written += encodeUtf8CodePoint( pDestination + written, room - written, *p );
        }
        pDestination[ written ] = '\0';
        return written + 1u;
    }

    // Every character is counted, even ones that no longer fit, so the answer (count * 2) is the
    // byte size the whole text needs, without the terminator.
    uint64_t convertUtf8ToUcs2( char16_t* pDestination, uint64_t sizeInBytes, const char* pText )
    {
        const uint64_t slots = sizeInBytes / 2u;
        uint64_t count = 0u;
        while( pText != nullptr && *pText != '\0' )
        {
            uint32_t codePoint = 0u;
            const Result< uint32_t > decoded = decodeUtf8Character( &codePoint, pText );
            if( !decoded.isOk() )
            {
                codePoint = 0u;
            }
            pText += decoded.value;
            if( count + 1u < slots )
            {
                // Values above 0xFFFE cannot be stored and become 0xFFFF, with a warning.
                if( codePoint > 0xFFFEu )
                {
                    traceWarning( "could not convert UTF-32 character code 0x%08x to UTC-2 (out of range)!\n",
                                  codePoint );
                    codePoint = 0xFFFFu;
                }
                pDestination[ count ] = char16_t( codePoint );
            }
            ++count;
        }
        if( slots != 0u )
        {
            // The terminator goes right after the text, or into the last slot when the text was
            // cut.
            pDestination[ count < slots - 1u ? count : slots - 1u ] = 0u;
        }
        return count * 2u;
    }

    // maximumUnits includes the terminator's slot, so at most maximumUnits - 1 source units are
    // read; 0 reads none.
    uint64_t convertUtf16ToUtf8Bounded( char* pDestination, uint64_t size, const char16_t* pText,
                                        uint64_t maximumUnits )
    {
        if( size == 0u )
        {
            return 0u;
        }
        // The stream gets size - 1 bytes so the terminator written at the end always fits.
        MemoryWriteStream stream( pDestination, size - 1u, nullptr, "<memory>" );
        const uint64_t limit = maximumUnits != 0u ? maximumUnits - 1u : 0u;
        uint64_t length = 0u;
        uint64_t index = 0u;
        while( pText != nullptr && index < limit && pText[ index ] != 0u && stream.error == ErrorId_Ok )
        {
            uint32_t codePoint = 0u;
            // Passing limit keeps a surrogate at the last allowed unit from pairing with a unit
            // beyond it.
            index += decodeUtf16Unit( &codePoint, pText, index, limit );
            writeUtf8CodePoint( &stream, codePoint );
            // A code point that did not fit whole is not kept: the text never ends in a cut sequence.
            if( stream.error == ErrorId_Ok )
            {
                length = stream.getWrittenSize();
            }
        }
        // Running out of room keeps what was written. Any other stream error discards the whole
        // result and leaves an empty string.
        if( stream.error != ErrorId_Ok && stream.error != ErrorId_EofReached )
        {
            length = 0u;
        }
        pDestination[ length ] = '\0';
        return length;
    }

    uint64_t convertUtf16ToUtf8Stream( char* pDestination, uint64_t size, const char16_t* pText )
    {
        // No unit bound: only the terminator or the destination size ends the conversion.
        return convertUtf16ToUtf8Bounded( pDestination, size, pText, UINT64_MAX );
    }

    // Stops at the first invalid sequence and keeps what was converted before it. Answers the
    // bytes written, without the terminator.
    uint64_t convertUtf8ToUtf32( uint32_t* pDestination, uint64_t sizeInBytes, const char* pText )
    {
        const uint64_t slots = sizeInBytes / 4u;
        if( slots == 0u )
        {
            return 0u;
        }
        uint64_t written = 0u;
        while( pText != nullptr && *pText != '\0' && written < slots - 1u )
        {
            uint32_t codePoint = 0u;
            const Result< uint32_t > decoded = decodeUtf8Character( &codePoint, pText );
            if( !decoded.isOk() )
            {
                break;
            }
            pDestination[ written++ ] = codePoint;
            pText += decoded.value;
        }
        pDestination[ written ] = 0u;
        return written * 4u;
    }

    // Appends after pArray->count. The final check also reports ErrorId_OutOfMemory when the text
    // fills the array exactly, so a free slot must remain past the last code point.
    ErrorId decodeUtf8ToCodePoints( CodePointArray* pArray, const char* pText )
    {
        while( pText != nullptr && *pText != '\0' )
        {
            if( pArray->count >= pArray->capacity )
            {
                return ErrorId_OutOfMemory;
            }
            uint32_t codePoint = 0u;
            const Result< uint32_t > decoded = decodeUtf8Character( &codePoint, pText );
            if( !decoded.isOk() )
            {
                return ErrorId_InvalidStringEncoding;
            }
            pArray->pData[ pArray->count++ ] = codePoint;
            pText += decoded.value;
        }
        return pArray->count >= pArray->capacity ? ErrorId_OutOfMemory : ErrorId_Ok;
    }

    // On failure the value is the number of characters that decoded before the bad sequence.
    Result< uint64_t > countUtf8Characters( const char* pText )
    {
        uint64_t count = 0u;
        while( pText != nullptr && *pText != '\0' )
        {
            uint32_t codePoint = 0u;
            const Result< uint32_t > decoded = decodeUtf8Character( &codePoint, pText );
            if( !decoded.isOk() )
            {
                return Result< uint64_t >::failure( ErrorId_InvalidStringEncoding, count );
            }
            ++count;
            pText += decoded.value;
        }
        return Result< uint64_t >::success( count );
    }

    // Counting ends when readUtf8CodePoint yields code point 0. Any error is passed on along with
    // the count reached so far.
    Result< uint64_t > countUtf8CharactersInRange( StringRange range )
    {
        MemoryReadStream stream( range.pBegin, range.getLength(), "<memory>" );
        uint64_t count = 0u;
        while( true )
        {
            const Result< uint32_t > codePoint = readUtf8CodePoint( &stream );
            if( !codePoint.isOk() )
            {
                return Result< uint64_t >::failure( codePoint.error, count );
            }
            if( codePoint.value == 0u )
            {
                return Result< uint64_t >::success( count );
            }
            ++count;
        }
    }

    // Answers a pointer to the first sequence that decodes to codePoint. Text that is invalid
    // before any match fails, even if a match follows later.
    Result< const char* > findUtf8CodePoint( const char* pText, uint32_t codePoint )
    {
        if( pText == nullptr )
        {
            return Result< const char* >::failure( ErrorId_InvalidArgument, nullptr );
        }
        while( *pText != '\0' )
        {
            uint32_t value = 0u;
            const Result< uint32_t > decoded = decodeUtf8Character( &value, pText );
            if( !decoded.isOk() )
            {
                return Result< const char* >::failure( ErrorId_InvalidStringEncoding, nullptr );
            }
            if( value == codePoint )
            {
                return Result< const char* >::success( pText );
            }
            pText += decoded.value;
        }
        return Result< const char* >::failure( ErrorId_NotFound, nullptr );
    }

    // Checks sequence structure only. No byte at or past size is read.
    bool isValidUtf8( const char* pData, uint64_t size )
    {
        uint64_t offset = 0u;
        while( offset < size )
        {
            const uint8_t lead = uint8_t( pData[ offset ] );
            const uint32_t length = getUtf8SequenceLength( lead );
            // A sequence that would end past the data counts as broken: nothing past size is read.
            if( length == 0u || length > size - offset )
            {
                return false;
            }
            for( uint32_t index = 1u; index < length; ++index )
            {
                if( !isUtf8ContinuationByte( uint8_t( pData[ offset + index ] ) ) )
                {
                    return false;
                }
            }
            // A NUL ends the check as valid, whatever bytes follow it within size.
            if( lead == 0u )
            {
                return true;
            }
            offset += length;
        }
        return true;
    }

    bool isValidUtf8String( const char* pText )
    {
        if( pText == nullptr )
        {
            return false;
        }
        return countUtf8Characters( pText ).isOk();
    }

    bool isValidUtf16( const char16_t* pText )
    {
        if( pText == nullptr )
        {
            return false;
        }
        while( *pText != 0u )
        {
            if( isSurrogate( *pText ) )
            {
                // If the surrogate is the last unit, the next unit is the terminator, which is no
                // surrogate, so the check fails without reading past the end.
                if( !isSurrogate( pText[ 1 ] ) )
                {
                    return false;
                }
                pText += 2;
            }
            else
            {
                pText += 1;
            }
        }
        return true;
    }

    // The result is cleared first. Only code points up to 0xFFFF are looked up, and on
    // ErrorId_OutOfMemory the entries copied so far remain.
    ErrorId lookupUpperCaseMapping( uint32_t codePoint, CodePointArray* pResult )
    {
        pResult->count = 0u;
        if( codePoint > 0xFFFFu )
        {
            return ErrorId_InvalidValue;
        }
        const UpperCaseMapping* pMapping = findUpperCaseMapping( codePoint );
        if( pMapping == nullptr )
        {
            return ErrorId_NotFound;
        }
        const uint32_t count = getMappedCount( pMapping );
        for( uint32_t index = 0u; index < count; ++index )
        {
            if( pResult->count >= pResult->capacity )
            {
                return ErrorId_OutOfMemory;
            }
            pResult->pData[ pResult->count++ ] = pMapping->upperCase[ index ];
        }
        return ErrorId_Ok;
    }

    // Answers the size the full result needs, including the terminator, whatever room there is. A
    // null destination or a size of 1 or less only counts. Example: two input bytes that map to
    // two one-byte characters, with size 2: the first is written, the second no longer fits, and
    // the answer is 3.
    uint64_t toUpperCaseUtf8( char* pDestination, uint64_t size, const char* pText )
    {
        bool writing = pDestination != nullptr && size > 1u;
        const uint64_t room = writing ? size - 1u : 0u;  // one byte stays free for the terminator
        uint64_t written = 0u;
        uint64_t required = 1u;
        while( pText != nullptr && *pText != '\0' )
        {
            uint32_t codePoint = 0u;
            const Result< uint32_t > decoded = decodeUtf8Character( &codePoint, pText );
            if( !decoded.isOk() )
            {
                // A byte that is not part of a valid sequence is passed on unchanged.
                if( writing && written < room )
                {
                    pDestination[ written++ ] = *pText;
                }
                else
                {
                    // After the first piece that does not fit, nothing more is written, so no
                    // later, shorter piece can land behind a gap.
                    writing = false;
                }
                required += 1u;
                pText += 1;
                continue;
            }
            uint32_t mapped[ 3 ] = { codePoint, 0u, 0u };
            uint32_t mappedCount = 1u;
            if( codePoint <= 0xFFFFu )
            {
                if( const UpperCaseMapping* pMapping = findUpperCaseMapping( codePoint ) )
                {
                    mappedCount = getMappedCount( pMapping );
                    for( uint32_t index = 0u; index < mappedCount; ++index )
                    {
                        mapped[ index ] = pMapping->upperCase[ index ];
                    }
                }
            }
            for( uint32_t index = 0u; index < mappedCount; ++index )
            {
                if( writing )
                {
                    const uint32_t bytes =
                        encodeUtf8CodePoint( pDestination + written, room - written, mapped[ index ] );
                    // Once a code point does not fit, the rest is only counted.
                    writing = bytes != 0u;
                    written += bytes;
                }
                required += getEncodedLength( mapped[ index ] );
            }
            pText += decoded.value;
        }
        // Terminates even when size is 1 and nothing was written.
        if( pDestination != nullptr && size != 0u )
        {
            pDestination[ written ] = '\0';
        }
        return required;
    }
}
