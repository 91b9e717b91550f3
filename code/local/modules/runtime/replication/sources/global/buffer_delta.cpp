/*
 * Encodes a target buffer as runs against an equally long base buffer and decodes such runs back,
 * with the lengths written and read by the two run-length helpers. encodeBufferDelta walks both
 * buffers once, measuring an equal run and then a differing run each time, and emits the two
 * lengths followed by the target's differing bytes. decodeBufferDelta reads the same pairs, copies
 * equal runs from the base and differing bytes from the delta, then fills the uncoded tail from
 * the base. With a null output the decoder only checks bounds, which isBufferDeltaWellFormed
 * relies on.
 */
#include "replication/sources/global/buffer_delta.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Empty buffers may come as null pointers, which memcpy must not see.
        void copyBytes( uint8_t* pTo, const uint8_t* pFrom, uint32_t count )
        {
            if( count != 0u )
            {
                memcpy( pTo, pFrom, count );
            }
        }

        // Emits length as a chain of 255 bytes ended by one byte below 255, so 600 becomes 255 255
        // 90 and exactly 255 becomes 255 0; returns false if capacity is reached before the ending
        // byte, with *pSize still counting the bytes already placed.
        bool writeRunLength( uint8_t* pOut, uint32_t* pSize, uint32_t capacity, uint32_t length )
        {
            for( ;; )
            {
                if( *pSize >= capacity )
                {
                    return false;
                }
                const uint32_t piece = length >= 255u ? 255u : length;
                pOut[ ( *pSize )++ ] = uint8_t( piece );
                if( piece < 255u )
                {
                    return true;
                }
                length -= 255u;
            }
        }

        // Inverse of writeRunLength: sums bytes until one below 255 ends the length, advancing
        // *pPosition past each of them; false if the delta ends first.
        bool readRunLength( const uint8_t* pDelta, uint32_t deltaSize, uint32_t* pPosition, uint32_t* pLength )
        {
            uint32_t length = 0u;
            for( ;; )
            {
                if( *pPosition >= deltaSize )
                {
                    return false;
                }
                const uint8_t piece = pDelta[ ( *pPosition )++ ];
                length += piece;
                if( piece < 255u )
                {
                    *pLength = length;
                    return true;
                }
            }
        }
    }

    bool encodeBufferDelta( uint8_t* pOut, uint32_t* pOutSize, uint32_t capacity, const uint8_t* pBase,
                            const uint8_t* pTarget, uint32_t size )
    {
        uint32_t written = 0u;
        uint32_t position = 0u;
        for( ;; )
        {
            const uint32_t equalStart = position;
            while( position < size && pBase[ position ] == pTarget[ position ] )
            {
                ++position;
            }
            // Breaking here drops the trailing equal run, which the decoder refills from the base.
            if( position == size )
            {
                break;
            }
            const uint32_t differingStart = position;
            while( position < size )
            {
                // A single equal byte between differences stays inside the run: it costs less than two lengths.
                const bool differs = pBase[ position ] != pTarget[ position ];
                const bool nextDiffers = position + 1u < size && pBase[ position + 1u ] != pTarget[ position + 1u ];
                if( !differs && !nextDiffers )
                {
                    break;
                }
                ++position;
            }
            // Example: base all zero and target 00 00 07 00 08 00 give an equal run of 2 and a
            // differing run of 3 (the lone equal byte at 3 is absorbed), coded as 02 03 07 00 08.
            const uint32_t differingLength = position - differingStart;
            // writeRunLength only writes while written < capacity, so capacity - written cannot
            // wrap here.
            if( !writeRunLength( pOut, &written, capacity, differingStart - equalStart ) ||
                !writeRunLength( pOut, &written, capacity, differingLength ) || capacity - written < differingLength )
            {
                return false;
            }
            copyBytes( pOut + written, pTarget + differingStart, differingLength );
            written += differingLength;
        }
        // A delta exactly as long as the buffers is still accepted; *pOutSize is left untouched on
        // every failure.
        if( written > size )
        {
            return false;
        }
        *pOutSize = written;
        return true;
    }

    bool decodeBufferDelta( uint8_t* pOut, const uint8_t* pBase, uint32_t size, const uint8_t* pDelta,
                            uint32_t deltaSize )
    {
        // Without output (a check alone) nothing is copied; offsets are never applied to absent buffers.
        auto copyFromBase = [ & ]( uint32_t at, uint32_t count ) {
            if( pOut != nullptr )
            {
                copyBytes( pOut + at, pBase + at, count );
            }
        };
        uint32_t position = 0u;
        uint32_t read = 0u;
        while( read < deltaSize )
        {
            // Each pair needs at least its two length bytes.
            if( deltaSize - read < 2u )
            {
                return false;
            }
            uint32_t equalLength = 0u;
            uint32_t differingLength = 0u;
            if( !readRunLength( pDelta, deltaSize, &read, &equalLength ) ||
                !readRunLength( pDelta, deltaSize, &read, &differingLength ) || equalLength > size - position )
            {
                return false;
            }
            copyFromBase( position, equalLength );
            position += equalLength;
            // The differing bytes taken are capped at the bytes left in the buffer, and only that
            // many delta bytes are consumed.
            const uint32_t copied = differingLength < size - position ? differingLength : size - position;
            if( copied > deltaSize - read )
            {
                return false;
            }
            if( pOut != nullptr )
            {
                copyBytes( pOut + position, pDelta + read, copied );
            }
            position += copied;
            read += copied;
        }
        // Fills the tail the encoder left uncoded; for the delta 02 03 07 00 08 with size 6,
        // position is 5 here and one base byte is copied.
        copyFromBase( position, size - position );
        return true;
    }

    bool isBufferDeltaWellFormed( uint32_t size, const uint8_t* pDelta, uint32_t deltaSize )
    {
        // Null output and base make decoding a pure check, since both copies are skipped without
        // output.
        return decodeBufferDelta( nullptr, nullptr, size, pDelta, deltaSize );
    }
}  // namespace quor
