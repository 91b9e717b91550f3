#pragma once

#include <cstdint>
#include <cstring>

namespace quor
{
    namespace bitstream
    {
        inline uint64_t loadBigEndian64( const uint8_t* pBytes )
        {
            uint64_t word;
            memcpy( &word, pBytes, sizeof( word ) );
            return __builtin_bswap64( word );
        }

        // The first count bytes (1 to 8) of a word in memory order.
        inline void storeBytes( uint8_t* pBytes, uint64_t word, uint32_t count )
        {
            switch( count )
            {
            case 1u:
                memcpy( pBytes, &word, 1u );
                break;
            case 2u:
                memcpy( pBytes, &word, 2u );
                break;
            case 3u:
                memcpy( pBytes, &word, 3u );
                break;
            case 4u:
                memcpy( pBytes, &word, 4u );
                break;
            case 5u:
                memcpy( pBytes, &word, 5u );
                break;
            case 6u:
                memcpy( pBytes, &word, 6u );
                break;
            case 7u:
                memcpy( pBytes, &word, 7u );
                break;
            default:
                memcpy( pBytes, &word, 8u );
                break;
            }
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

        static constexpr uint32_t MaxBitsPerWrite = 64u;

        void open( void* pBuffer, uint64_t sizeInBytes ) { openBits( pBuffer, sizeInBytes * 8u ); }

        void openBits( void* pBuffer, uint64_t sizeInBits )
        {
            pData = static_cast< uint8_t* >( pBuffer );
            capacityInBits = sizeInBits;
            bitPosition = 0u;
            overflow = false;
        }

        // The low bitCount bits of value (0 to 64), most significant first. Only the covered bits change: bits
        // beyond the written position keep what the buffer held.
        void writeBits( uint64_t value, uint32_t bitCount )
        {
            if( bitCount > MaxBitsPerWrite || bitPosition > capacityInBits || capacityInBits - bitPosition < bitCount )
            {
                setOverflow();
                return;
            }
            const uint32_t offset = uint32_t( bitPosition & 7u );
            // Whole words while eight bytes of the buffer lie ahead. Only the bytes the value covers are stored,
            // and of the old content only the first and the last of them are read: loading the word a previous
            // write has just stored at another offset would stall the store buffer on every write.
            if( bitCount != 0u && offset + bitCount <= 64u && ( bitPosition >> 3u ) + 8u <= ( capacityInBits >> 3u ) )
            {
                uint8_t* pWord = pData + ( bitPosition >> 3u );
                const uint32_t end = offset + bitCount;  // bits from the first byte's start, 1 to 64
                const uint32_t byteCount = ( end + 7u ) >> 3u;
                const uint32_t shift = 64u - end;
                const uint64_t mask = ( ~uint64_t( 0u ) >> ( 64u - bitCount ) ) << shift;
                uint64_t old = uint64_t( pWord[ 0 ] ) << 56u;
                old |= uint64_t( pWord[ byteCount - 1u ] ) << ( 64u - 8u * byteCount );
                const uint64_t word = __builtin_bswap64( ( old & ~mask ) | ( ( value << shift ) & mask ) );
                bitstream::storeBytes( pWord, word, byteCount );
                bitPosition += bitCount;
                return;
            }
            if( offset + bitCount > 64u )
            {
                // Up to 71 bits from the word's start: two writes that each fit a word.
                writeBits( value >> 32u, bitCount - 32u );
                writeBits( value, 32u );
                return;
            }
            writeBitsByByte( value, bitCount );
        }

        // Byte by byte, for the last bytes of the buffer.
        void writeBitsByByte( uint64_t value, uint32_t bitCount )
        {
            uint64_t position = bitPosition;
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
            bitPosition = position;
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
                return;
            }
            for( uint64_t index = 0u; index < count; ++index )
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
            if( bitCount > MaxBitsPerRead || bitPosition > sizeInBits || sizeInBits - bitPosition < bitCount )
            {
                setOverflow();
                return 0u;
            }
            const uint32_t offset = uint32_t( bitPosition & 7u );
            // Whole words while eight whole bytes of the data lie ahead.
            if( bitCount != 0u && offset + bitCount <= 64u && ( bitPosition >> 3u ) + 8u <= ( sizeInBits >> 3u ) )
            {
                const uint64_t word = bitstream::loadBigEndian64( pData + ( bitPosition >> 3u ) );
                bitPosition += bitCount;
                return ( word << offset ) >> ( 64u - bitCount );
            }
            if( offset + bitCount > 64u )
            {
                const uint64_t high = readBits( bitCount - 32u );
                return ( high << 32u ) | readBits( 32u );
            }
            return readBitsByByte( bitCount );
        }

        // Byte by byte, for the last bytes of the data.
        uint64_t readBitsByByte( uint32_t bitCount )
        {
            uint64_t position = bitPosition;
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
            bitPosition = position;
            return value;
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
