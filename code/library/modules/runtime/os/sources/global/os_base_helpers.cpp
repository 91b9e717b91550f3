/*
 * UTF-8 helpers share one lead-byte classifier and one decoder that never reads past the
 * terminator: bounded copies that cut at a byte or at a sequence boundary, a UTF-16 unit count, a
 * UTF-16 conversion and a code point search. A steady-clock reading in nanoseconds and three
 * formatter callbacks (error, duration, nothing) complete it.
 */
#include "os/sources/global/os_base_helpers.h"

#include <chrono>
#include <cstring>

namespace quor::osdetail
{
    namespace
    {
        // Length of the sequence that a lead byte announces; 0 for a byte that cannot start one.
        uint32_t getSequenceLength( uint8_t lead )
        {
            if( lead < 0x80u )
            {
                return 1u;
            }
            if( ( lead & 0xe0u ) == 0xc0u )
            {
                return 2u;
            }
            if( ( lead & 0xf0u ) == 0xe0u )
            {
                return 3u;
            }
            if( ( lead & 0xf8u ) == 0xf0u )
            {
                return 4u;
            }
            return 0u;
        }

        struct DecodedSequence
        {
            uint32_t value;
            uint32_t length;  // bytes consumed (at least 1)
            bool valid;
        };

        // Never reads past the terminator: a missing continuation byte ends the sequence at the byte that broke it.
        DecodedSequence decodeSequence( const uint8_t* pText )
        {
            const uint32_t length = getSequenceLength( pText[ 0 ] );
            if( length == 0u )
            {
                return DecodedSequence{ 0u, 1u, false };
            }
            if( length == 1u )
            {
                return DecodedSequence{ pText[ 0 ], 1u, true };
            }
            // 0x7f shifted by the length keeps the lead byte's payload bits: 5 for two bytes, 4
            // for three, 3 for four. Example C3 A9: ( 0x03 << 6 ) | 0x29 = 0xE9.
            uint32_t value = pText[ 0 ] & ( 0x7fu >> length );
            for( uint32_t i = 1u; i < length; ++i )
            {
                if( ( pText[ i ] & 0xc0u ) != 0x80u )
                {
                    // The length i covers only the bytes read, so the caller resumes at the byte
                    // that broke the sequence; a terminator there fails the test.
                    return DecodedSequence{ 0u, i, false };
                }
                value = ( value << 6u ) | ( pText[ i ] & 0x3fu );
            }
            return DecodedSequence{ value, length, true };
        }
    }

    // Copies at most capacity - 1 bytes and always terminates; the answer is the source's full
    // length, so a result of capacity or more means it was cut: "abcdef" into 4 bytes gives "abc"
    // and 6.
    size_t copyString( char* pBuffer, size_t capacity, const char* pText )
    {
        const size_t length = pText != nullptr ? strlen( pText ) : 0u;
        const size_t count = length < capacity - 1u ? length : capacity - 1u;
        if( count != 0u )
        {
            memcpy( pBuffer, pText, count );
        }
        pBuffer[ count ] = '\0';
        return length;
    }

    // Cuts only between sequences and answers the bytes copied. Example "ab" then C3 A9 into 4
    // bytes: sequences start at 0, 1 and 2, the last ends at 4, past the 3 bytes of room, so "ab"
    // (2) is copied. An invalid lead byte steps one byte.
    size_t copyUtf8String( char* pBuffer, size_t capacity, const char* pText )
    {
        size_t copied = 0u;
        if( pText != nullptr )
        {
            const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( pText );
            size_t position = 0u;
            while( position <= capacity - 1u && pBytes[ position ] != 0u )
            {
                copied = position;
                uint32_t length = getSequenceLength( pBytes[ position ] );
                length = length == 0u ? 1u : length;
                uint32_t step = 1u;
                while( step < length && pBytes[ position + step ] != 0u )
                {
                    ++step;
                }
                position += step;
            }
            if( position <= capacity - 1u )
            {
                copied = position;
            }
        }
        if( copied != 0u )
        {
            memcpy( pBuffer, pText, copied );
        }
        pBuffer[ copied ] = '\0';
        return copied;
    }

    uint64_t countUtf16Units( const char* pText )
    {
        uint64_t units = 0u;
        const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( pText );
        while( *pBytes != 0u )
        {
            const DecodedSequence sequence = decodeSequence( pBytes );
            // An invalid sequence counts one unit for the bytes it consumed.
            units += ( sequence.valid && sequence.value >= 0x10000u ) ? 2u : 1u;
            pBytes += sequence.length;
        }
        return units;
    }

    // The capacity is in bytes and one unit is kept for the terminator; the answer is the bytes
    // written without it.
    size_t convertUtf8ToUtf16( uint16_t* pBuffer, size_t capacityBytes, const char* pText )
    {
        const size_t capacityUnits = capacityBytes / 2u;
        if( capacityUnits == 0u )
        {
            return 0u;
        }
        size_t count = 0u;
        const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( pText );
        while( *pBytes != 0u && count + 1u < capacityUnits )
        {
            const DecodedSequence sequence = decodeSequence( pBytes );
            const uint32_t value = sequence.valid ? sequence.value : 0u;
            if( value < 0x10000u )
            {
                pBuffer[ count++ ] = uint16_t( value );
            }
            else
            {
                // A surrogate pair needs two units plus the terminator; the conversion stops
                // rather than write half a pair.
                if( count + 2u >= capacityUnits )
                {
                    break;
                }
                // Example U+1F600: 0xF600 gives high 0xD83D and low 0xDE00.
                pBuffer[ count++ ] = uint16_t( 0xd800u | ( ( ( value - 0x10000u ) >> 10u ) & 0x3ffu ) );
                pBuffer[ count++ ] = uint16_t( 0xdc00u | ( ( value - 0x10000u ) & 0x3ffu ) );
            }
            pBytes += sequence.length;
        }
        pBuffer[ count ] = 0u;
        return count * 2u;
    }

    // Positions are byte offsets; the first invalid sequence ends the search with
    // InvalidStringEncoding, and NotFound carries the text's length.
    FindResult findUtf8CodePoint( const char* pText, uint32_t codePoint )
    {
        if( pText == nullptr )
        {
            return FindResult{ ErrorId_InvalidArgument, 0u };
        }
        const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( pText );
        size_t position = 0u;
        while( pBytes[ position ] != 0u )
        {
            const DecodedSequence sequence = decodeSequence( pBytes + position );
            if( !sequence.valid )
            {
                return FindResult{ ErrorId_InvalidStringEncoding, position };
            }
            if( sequence.value == codePoint )
            {
                return FindResult{ ErrorId_Ok, position };
            }
            position += sequence.length;
        }
        return FindResult{ ErrorId_NotFound, position };
    }

    uint64_t getTimeNs()
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const uint64_t nanoseconds = uint64_t( std::chrono::duration_cast< std::chrono::nanoseconds >( now ).count() );
        // A reading of 0 is raised to 1, so the result is never 0.
        return nanoseconds != 0u ? nanoseconds : 1u;
    }

    void formatErrorArgument( WriteStream* pStream, const FormatSpecification* /*pSpecification*/, const void* pValue )
    {
        const ErrorId error = static_cast< const ErrorArgument* >( pValue )->error;
        // The error's text followed by its number in parentheses.
        formatString( pStream, "%s(%u)", getErrorText( error ), uint32_t( error ) );
    }

    void formatDuration( WriteStream* pStream, const FormatSpecification* pSpecification, const void* pValue )
    {
        const uint64_t nanoseconds = static_cast< const DurationArgument* >( pValue )->nanoseconds;
        // The unit is chosen by size: 2,500,000,000 gives "2.50s", 999 gives "999ns".
        if( nanoseconds >= 1000000000u )
        {
            formatString( pStream, pSpecification, "%.2fs", float( double( nanoseconds ) / 1e9 ) );
        }
        else if( nanoseconds >= 1000000u )
        {
            // Whole microseconds are divided first: 1,500,999 ns becomes 1500 / 1000.0, "1.50ms".
            formatString( pStream, pSpecification, "%.2fms", float( double( nanoseconds / 1000u ) / 1000.0 ) );
        }
        else if( nanoseconds >= 1000u )
        {
            formatString( pStream, pSpecification, "%.2fus", float( double( nanoseconds ) / 1000.0 ) );
        }
        else
        {
            formatString( pStream, pSpecification, "%lluns", nanoseconds );
        }
    }

    // A callback that writes nothing for its argument.
    void formatEmptyText( WriteStream* /*pStream*/, const FormatSpecification* /*pSpecification*/,
                          const void* /*pValue*/ )
    {
    }
}
