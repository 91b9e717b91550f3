#pragma once

#include <cstdint>
#include <cstring>

namespace quor
{
    namespace bitstream
    {
        // The word path runs only where a whole word lies inside the buffer; the optimiser cannot always see
        // that for small fixed buffers and warns about the path it never takes.
#pragma GCC diagnostic push
#if !defined( __clang__ )  // GCC's own warnings; clang neither knows nor needs them
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
        inline uint64_t loadBigEndian64( const uint8_t* pBytes )
        {
            uint64_t word;
            memcpy( &word, pBytes, sizeof( word ) );
            return __builtin_bswap64( word );
        }

        inline void storeBigEndian64( uint8_t* pBytes, uint64_t word )
        {
            word = __builtin_bswap64( word );
            memcpy( pBytes, &word, sizeof( word ) );
        }
#pragma GCC diagnostic pop

        // Near the end of a buffer of byteCount bytes, or when the stream has overflowed: bitCount bits (1 to 64)
        // of value at bit position, which the caller has checked lie inside the buffer. Through the last eight
        // bytes of the buffer as one word where the bits lie in them, byte by byte otherwise. Out of line and given
        // the buffer, not the stream, so a stream that lives in registers stays there.
        [[gnu::noinline]] inline void writeBitsNearTheEnd( uint8_t* pData, uint64_t byteCount, uint64_t position,
                                                           uint64_t value, uint32_t bitCount )
        {
            if( byteCount >= 8u && position >= ( byteCount - 8u ) * 8u )
            {
                uint8_t* pWord = pData + byteCount - 8u;
                const uint32_t shift = uint32_t( byteCount * 8u - position ) - bitCount;  // 0 to 63
                const uint64_t mask = ( ~uint64_t( 0u ) >> ( 64u - bitCount ) ) << shift;
                const uint64_t word = loadBigEndian64( pWord );
                storeBigEndian64( pWord, ( word & ~mask ) | ( ( value << shift ) & mask ) );
                return;
            }
            uint32_t left = bitCount;
            while( left != 0u )
            {
                const uint32_t room = 8u - uint32_t( position & 7u );
                const uint32_t take = left < room ? left : room;
                left -= take;
                const uint32_t ones = ( 1u << take ) - 1u;
                const uint32_t shift = room - take;
                const uint32_t bits = uint32_t( value >> left ) & ones;
                uint8_t* pByte = pData + ( position >> 3u );
                *pByte = uint8_t( ( uint32_t( *pByte ) & ~( ones << shift ) ) | ( bits << shift ) );
                position += take;
            }
        }

        // The reading counterpart: bitCount bits (1 to 64) at bit position of byteCount bytes.
        [[gnu::noinline]] inline uint64_t readBitsNearTheEnd( const uint8_t* pData, uint64_t byteCount,
                                                              uint64_t position, uint32_t bitCount )
        {
            if( byteCount >= 8u && position >= ( byteCount - 8u ) * 8u )
            {
                const uint32_t offset = uint32_t( position - ( byteCount - 8u ) * 8u );  // 0 to 63
                return ( loadBigEndian64( pData + byteCount - 8u ) << offset ) >> ( 64u - bitCount );
            }
            uint32_t left = bitCount;
            uint64_t value = 0u;
            while( left != 0u )
            {
                const uint32_t room = 8u - uint32_t( position & 7u );
                const uint32_t take = left < room ? left : room;
                const uint32_t bits =
                    ( uint32_t( pData[ position >> 3u ] ) >> ( room - take ) ) & ( ( 1u << take ) - 1u );
                // Two steps: a shift by 64 would be undefined when a whole 64-bit value is read.
                value = ( ( value << ( take - 1u ) ) << 1u ) | bits;
                left -= take;
                position += take;
            }
            return value;
        }
    }  // namespace bitstream

    // Bit p of a bit stream is bit 7 - (p mod 8) of byte p / 8: values go most significant bit first, so a value
    // written from a byte boundary reads like a big-endian number in a hex dump.

    // Writes bits into a caller's buffer. A write that does not fit writes nothing, moves the position to the
    // capacity and sets the overflow flag; every later write then fails too, so a caller can write a whole message
    // into a fixed packet buffer and check the flag once afterwards.
    struct BitWriteStream
    {
        uint8_t* pData;
        uint64_t capacityInBits;
        uint64_t bitPosition;
        bool overflow;
        // The aligned 64-bit word of the buffer that the last write ended in, as the buffer holds it, and the
        // position that write ended at. While the position is still there, the next write inside that word changes
        // the copy and stores the whole word without reading the buffer back. A caller that moves the position
        // (to skip a field, or past bytes it copied in itself) makes the next write read the word again. Every
        // write sets the end the same way, so where positions are known the compiler follows it too.
        uint64_t window;
        uint64_t windowEnd;

        static constexpr uint32_t MaxBitsPerWrite = 64u;

        void open( void* pBuffer, uint64_t sizeInBytes ) { openBits( pBuffer, sizeInBytes * 8u ); }

        void openBits( void* pBuffer, uint64_t sizeInBits )
        {
            pData = static_cast< uint8_t* >( pBuffer );
            capacityInBits = sizeInBits;
            bitPosition = 0u;
            overflow = false;
            window = 0u;
            windowEnd = 0u;
        }

        // The low bitCount bits of value (0 to 64), most significant first. Only the covered bits change: bits
        // beyond the written position keep what the buffer held.
        void writeBits( uint64_t value, uint32_t bitCount )
        {
            const uint64_t position = bitPosition;
            // Whole 64-bit words up to the end of the last one inside the buffer; the overflow flag comes first,
            // so once a write has failed the compiler sees every later one fail too and keeps known positions.
            uint64_t end;
            if( overflow || bitCount - 1u >= MaxBitsPerWrite || __builtin_add_overflow( position, bitCount, &end ) ||
                end > ( capacityInBits & ~uint64_t( 63u ) ) ) [[unlikely]]
            {
                if( bitCount > MaxBitsPerWrite || position > capacityInBits || capacityInBits - position < bitCount )
                {
                    setOverflow();
                }
                else if( bitCount != 0u )
                {
                    bitstream::writeBitsNearTheEnd( pData, ( capacityInBits + 7u ) / 8u, position, value,
                                                    bitCount );
                    // Set as the word path sets it. The copy is not refreshed: no write from here takes the word
                    // path, as it ends past the whole words or the stream has overflowed for good.
                    windowEnd = position + bitCount;
                    bitPosition = position + bitCount;
                }
                return;
            }
            const uint64_t wordIndex = position >> 6u;
            const uint32_t offset = uint32_t( position & 63u );
            uint8_t* pWord = pData + wordIndex * 8u;
            uint64_t word = position == windowEnd && offset != 0u ? window : bitstream::loadBigEndian64( pWord );
            if( offset + bitCount <= 64u )
            {
                const uint32_t shift = 64u - offset - bitCount;
                const uint64_t mask = ( ~uint64_t( 0u ) >> ( 64u - bitCount ) ) << shift;
                word = ( word & ~mask ) | ( ( value << shift ) & mask );
                bitstream::storeBigEndian64( pWord, word );
            }
            else
            {
                const uint32_t lowBits = offset + bitCount - 64u;  // 1 to 63 bits in the next word
                const uint64_t highMask = ~uint64_t( 0u ) >> offset;
                word = ( word & ~highMask ) | ( ( value >> lowBits ) & highMask );
                bitstream::storeBigEndian64( pWord, word );
                const uint32_t shift = 64u - lowBits;
                const uint64_t lowMask = ~uint64_t( 0u ) << shift;
                word = bitstream::loadBigEndian64( pWord + 8u );
                word = ( word & ~lowMask ) | ( value << shift );
                bitstream::storeBigEndian64( pWord + 8u, word );
            }
            // The stream's own fields are stored after the buffer: a byte store may alias them, so stored last
            // they reach the next write without a reload.
            window = word;
            windowEnd = end;
            bitPosition = end;
        }

        // count bytes, each as 8 bits; copied in one piece when the stream stands on a byte boundary.
        void writeBytes( const uint8_t* pBytes, uint64_t count )
        {
            if( ( bitPosition & 7u ) == 0u && bitPosition <= capacityInBits &&
                ( capacityInBits - bitPosition ) / 8u >= count )
            {
                if( count != 0u )
                {
                    memcpy( pData + ( bitPosition >> 3u ), pBytes, count );
                }
                bitPosition += count * 8u;
                windowEnd = 0u;  // the copied bytes may lie in the word the stream keeps a copy of
                return;
            }
            uint64_t index = 0u;
            // Off a byte boundary, eight bytes at a time are one write of the same bits, when all of them fit: a
            // write that runs full must stop after the last byte that fits, as byte by byte it would.
            if( !overflow && bitPosition <= capacityInBits && ( capacityInBits - bitPosition ) / 8u >= count )
            {
                for( ; index + 8u <= count; index += 8u )
                {
                    writeBits( bitstream::loadBigEndian64( pBytes + index ), 64u );
                }
                if( index < count )
                {
                    uint64_t rest = 0u;
                    for( uint64_t last = index; last < count; ++last )
                    {
                        rest = ( rest << 8u ) | pBytes[ last ];
                    }
                    writeBits( rest, uint32_t( count - index ) * 8u );
                    return;
                }
            }
            for( ; index < count; ++index )
            {
                writeBits( pBytes[ index ], 8u );
            }
        }

        void writeBool( bool value ) { writeBits( value ? 1u : 0u, 1u ); }

        // Marks the stream as full: the position goes to the capacity and nothing more is written.
        void setOverflow()
        {
            bitPosition = capacityInBits;
            overflow = true;
        }

        uint64_t getBitPosition() const { return bitPosition; }
        // Bytes touched so far, the last one possibly partly.
        uint64_t getByteCount() const { return ( bitPosition + 7u ) / 8u; }
        uint64_t getRemainingBits() const { return bitPosition < capacityInBits ? capacityInBits - bitPosition : 0u; }
        bool hasOverflow() const { return overflow; }
    };

    // Reads bits from received bytes. A read of more bits than are left yields 0, moves the position to the end and
    // sets the overflow flag; it never touches a byte beyond the size.
    struct BitReadStream
    {
        const uint8_t* pData;
        uint64_t sizeInBits;
        uint64_t bitPosition;
        bool overflow;

        static constexpr uint32_t MaxBitsPerRead = 64u;

        void open( const void* pBuffer, uint64_t sizeInBytes ) { openBits( pBuffer, sizeInBytes * 8u ); }

        void openBits( const void* pBuffer, uint64_t bitCount )
        {
            pData = static_cast< const uint8_t* >( pBuffer );
            sizeInBits = bitCount;
            bitPosition = 0u;
            overflow = false;
        }

        // bitCount bits (0 to 64), most significant first, zero-extended.
        uint64_t readBits( uint32_t bitCount )
        {
            const uint64_t position = bitPosition;
            const uint64_t byteIndex = position >> 3u;
            // Eight bytes and the one after them, while nine whole bytes of the data lie ahead.
            if( bitCount - 1u >= MaxBitsPerRead || byteIndex + 9u > ( sizeInBits >> 3u ) )
            {
                if( bitCount > MaxBitsPerRead || position > sizeInBits || sizeInBits - position < bitCount )
                {
                    setOverflow();
                    return 0u;
                }
                if( bitCount == 0u )
                {
                    return 0u;
                }
                bitPosition = position + bitCount;
                return bitstream::readBitsNearTheEnd( pData, ( sizeInBits + 7u ) / 8u, position, bitCount );
            }
            const uint32_t offset = uint32_t( position & 7u );
            const uint64_t word = ( bitstream::loadBigEndian64( pData + byteIndex ) << offset ) |
                                  ( uint64_t( pData[ byteIndex + 8u ] ) >> ( 8u - offset ) );
            bitPosition = position + bitCount;
            return word >> ( 64u - bitCount );
        }

        // count bytes of 8 bits each; copied in one piece when the stream stands on a byte boundary with room.
        void readBytes( uint8_t* pBytes, uint64_t count )
        {
            if( ( bitPosition & 7u ) == 0u && bitPosition <= sizeInBits && ( sizeInBits - bitPosition ) / 8u >= count )
            {
                if( count != 0u )
                {
                    memcpy( pBytes, pData + ( bitPosition >> 3u ), count );
                }
                bitPosition += count * 8u;
                return;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                pBytes[ index ] = uint8_t( readBits( 8u ) );
            }
        }

        bool readBool() { return readBits( 1u ) != 0u; }

        void setOverflow()
        {
            bitPosition = sizeInBits;
            overflow = true;
        }

        uint64_t getBitPosition() const { return bitPosition; }
        uint64_t getRemainingBits() const { return bitPosition < sizeInBits ? sizeInBits - bitPosition : 0u; }
        bool hasOverflow() const { return overflow; }
    };
}  // namespace quor
