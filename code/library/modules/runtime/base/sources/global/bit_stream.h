#pragma once

#include <cstdint>

namespace quor
{
    // Reads or writes single bits and bit fields in a caller's memory, most significant bit first within each byte:
    // bit k of the stream is bit 7 - (k mod 8) of data[k / 8]. Multi-bit values go least significant bit first.
    // It never allocates. size counts the bits of the memory from data on; no byte at or past (size + 7) / 8 is
    // ever read or written: reads there deliver zero bits, writes there are dropped, and the stream remembers
    // that it ran past its end (hasOverrun).
    struct BitStream
    {
        uint8_t* pData;
        uint64_t position;  // bit position from pData
        uint64_t size;
        uint64_t start;
        bool writing;
        // The byte at the position. Reader: shifted so that its top bit is the next bit to read. Writer: the bits
        // before the position in its low bits (the whole byte at a byte boundary, shifted out by the next eight
        // written bits).
        uint8_t current;
        bool overrun;

        BitStream();

        void openReader( const void* pMemory, uint64_t sizeInBits, uint64_t startPosition );
        // A reader over pMemory at the position and size of another stream.
        void openReaderOver( const void* pMemory, const BitStream& source );
        void copyReader( const BitStream& source );
        void openWriter( void* pMemory, uint64_t sizeInBits, uint64_t startPosition );
        void reloadCurrent();

        uint32_t readBit();
        // count (0 to 64) bits; the first bit read lands in bit 0 of the result.
        uint64_t readBits( uint32_t count );
        void writeBit( uint32_t bit );
        // The count (0 to 64) low bits of value, least significant first.
        void writeBits( uint64_t value, uint32_t count );
        // Writes the pending bits of a writer back into the memory.
        void storeCurrent();
        void skipBits( uint64_t count );

        // The byte operations first skip to the next multiple of 32 bits.
        void readBytes( void* pDestination, uint64_t count );
        void writeBytes( const void* pSource, uint64_t count );
        // The address of count bytes that the caller fills; null when they do not all lie inside the memory.
        uint8_t* reserveBytes( uint64_t count );
        void close();

        uint64_t getPosition() const { return position; }
        bool hasOverrun() const { return overrun; }

    private:
        uint64_t getByteCount() const { return ( size + 7u ) / 8u; }
        uint8_t loadByte( uint64_t index ) const { return index < getByteCount() ? pData[ index ] : uint8_t( 0u ); }
        void storeByte( uint64_t index, uint8_t value );
        void skipToWordBoundary();
        // Whether count bytes from byte index lie inside the memory; remembers an overrun when not.
        bool coversBytes( uint64_t index, uint64_t count );
    };

    // Copies count bits from reader to writer in order.
    void copyBits( BitStream* pWriter, BitStream* pReader, uint64_t count );
}
