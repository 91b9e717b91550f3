#pragma once

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Bits in 64-bit words, most significant first: bit i is bit 63 - (i mod 64) of word i / 64.
    struct BitSet
    {
        uint64_t* pWords = nullptr;
        uint64_t wordCount = 0u;
        uint64_t bitCount = 0u;

        // ceil(bits / 64) zeroed words, 16-byte aligned.
        bool create( MemoryAllocator* pAllocator, uint64_t bits );
        void destroy( MemoryAllocator* pAllocator );
        bool get( uint64_t index ) const;
        void set( uint64_t index, bool value );
    };

    // True when the set holds at least bits bits in exactly ceil(bits / 64) words and exactly expectedSetCount of
    // its first bits bits are set.
    bool checkBitSet( const BitSet* pSet, uint64_t bits, uint64_t expectedSetCount );
    bool isBitSet256Equal( const uint64_t* pLeft, const uint64_t* pRight );

    // Bits in bytes, least significant first: bit i is bit i mod 8 of byte i / 8.
    struct BitArray
    {
        uint8_t* pData = nullptr;
        uint64_t byteCount = 0u;

        // bits rounded up to whole bytes, zeroed.
        bool create( MemoryAllocator* pAllocator, uint64_t bits );
        void destroy( MemoryAllocator* pAllocator );
    };

    // Towards lower bit numbers (bit i takes bit i + n); the bits shifted in are cleared. n at least the bit count
    // clears everything.
    void shiftBitsRight( uint8_t* pData, uint64_t byteCount, uint64_t n );
    // Towards higher bit numbers (bit i takes bit i - n).
    void shiftBitsLeft( uint8_t* pData, uint64_t byteCount, uint64_t n );

    // One bit of a byte array.
    struct BitReference
    {
        uint8_t* pByte;
        uint32_t bit;

        static BitReference make( uint8_t* pData, uint64_t n )
        {
            return BitReference{ pData + n / 8u, uint32_t( n % 8u ) };
        }

        bool get() const { return ( ( *pByte >> bit ) & 1u ) != 0u; }
        void set( bool value ) { *pByte = uint8_t( value ? ( *pByte | ( 1u << bit ) ) : ( *pByte & ~( 1u << bit ) ) ); }
        // Copies the other bit's value (not the reference).
        void assign( const BitReference& other ) { set( other.get() ); }
        void toggle() { *pByte = uint8_t( *pByte ^ ( 1u << bit ) ); }
    };

    // Every bit above bit `bit` takes the value of that bit (bit 0 to 31).
    constexpr uint32_t signExtend( uint32_t value, uint32_t bit )
    {
        return ( ( value >> bit ) & 1u ) != 0u && bit < 31u ? value | ~( ( 2u << bit ) - 1u ) : value;
    }
}
