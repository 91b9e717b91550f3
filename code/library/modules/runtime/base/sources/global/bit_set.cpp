/*
 * Two fixed-size bit containers and helpers over raw bit memory. BitSet keeps bits most
 * significant first in 64-bit words, and BitArray keeps them least significant first in bytes. The
 * shift functions move bits inside such a byte array. Both create methods clear their fields
 * before allocating, so a failed create leaves an empty container, and destroy resets them to
 * defaults. get and set do no bounds checks, so callers keep the index below wordCount * 64.
 */
#include "base/sources/global/bit_set.h"

#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Index 0 maps to bit 63 of word 0, and index 65 maps to bit 62 of word 1, matching the
        // most-significant-first order.
        uint64_t getWordMask( uint64_t index )
        {
            return uint64_t( 1u ) << ( 63u - index % 64u );
        }
    }

    bool BitSet::create( MemoryAllocator* pAllocator, uint64_t bits )
    {
        // Rounds up to whole words: 100 bits give 1 + 1 = 2 words, and 64 bits give exactly 1.
        const uint64_t words = bits / 64u + ( bits % 64u != 0u ? 1u : 0u );
        pWords = nullptr;
        wordCount = 0u;
        bitCount = 0u;
        // Zero bits allocate nothing: pWords stays null and create still reports success.
        if( words != 0u )
        {
            pWords = static_cast< uint64_t* >(
                pAllocator->allocate( words * sizeof( uint64_t ), 16u, AllocationFlag_Zero, "BitSet" ) );
            if( pWords == nullptr )
            {
                return false;
            }
        }
        wordCount = words;
        bitCount = bits;
        return true;
    }

    void BitSet::destroy( MemoryAllocator* pAllocator )
    {
        // After freeing, the fields return to the null, zero-size state of a default BitSet.
        MemoryAllocator::freeIfSet( pAllocator, pWords );
        *this = BitSet{};
    }

    bool BitSet::get( uint64_t index ) const
    {
        return ( pWords[ index / 64u ] & getWordMask( index ) ) != 0u;
    }

    void BitSet::set( uint64_t index, bool value )
    {
        if( value )
        {
            pWords[ index / 64u ] |= getWordMask( index );
        }
        else
        {
            pWords[ index / 64u ] &= ~getWordMask( index );
        }
    }

    bool checkBitSet( const BitSet* pSet, uint64_t bits, uint64_t expectedSetCount )
    {
        const uint64_t words = bits / 64u + ( bits % 64u != 0u ? 1u : 0u );
        // bitCount may exceed bits, but the word count must match exactly: bits = 64 accepts only
        // a one-word set.
        if( pSet->bitCount < bits || pSet->wordCount != words )
        {
            return false;
        }
        uint64_t setCount = 0u;
        // Only the first bits bits are counted, so set bits past them do not affect the result.
        for( uint64_t i = 0u; i < bits; ++i )
        {
            setCount += pSet->get( i ) ? 1u : 0u;
        }
        return setCount == expectedSetCount;
    }

    bool isBitSet256Equal( const uint64_t* pLeft, const uint64_t* pRight )
    {
        // Four 64-bit words cover the 256 bits, so both pointers must reference at least four
        // words.
        for( uint32_t i = 0u; i < 4u; ++i )
        {
            if( pLeft[ i ] != pRight[ i ] )
            {
                return false;
            }
        }
        return true;
    }

    bool BitArray::create( MemoryAllocator* pAllocator, uint64_t bits )
    {
        // Rounds up to whole bytes: 9 bits give 1 + 1 = 2 bytes.
        const uint64_t bytes = bits / 8u + ( bits % 8u != 0u ? 1u : 0u );
        pData = nullptr;
        byteCount = 0u;
        if( bytes != 0u )
        {
            pData = static_cast< uint8_t* >( pAllocator->allocate( bytes, 1u, AllocationFlag_Zero, "BitArray" ) );
            if( pData == nullptr )
            {
                return false;
            }
        }
        byteCount = bytes;
        return true;
    }

    void BitArray::destroy( MemoryAllocator* pAllocator )
    {
        MemoryAllocator::freeIfSet( pAllocator, pData );
        *this = BitArray{};
    }

    void shiftBitsRight( uint8_t* pData, uint64_t byteCount, uint64_t n )
    {
        // With byteCount 0 any n lands here and clears nothing.
        if( n >= byteCount * 8u )
        {
            memset( pData, 0, byteCount );
            return;
        }
        const uint64_t byteShift = n / 8u;
        const uint32_t bitShift = uint32_t( n % 8u );
        // The loop must run upward because each byte reads only itself and later bytes, which are
        // not yet shifted. Example with bytes 0xB0, 0x01 and n = 4: byte 0 becomes 0x1B0 >> 4 =
        // 0x1B, and byte 1 becomes 0x01 >> 4 = 0.
        for( uint64_t i = 0u; i < byteCount; ++i )
        {
            const uint64_t source = i + byteShift;
            const uint32_t low = source < byteCount ? pData[ source ] : 0u;
            const uint32_t high = source + 1u < byteCount ? pData[ source + 1u ] : 0u;
            pData[ i ] = uint8_t( ( ( high << 8 ) | low ) >> bitShift );
        }
    }

    void shiftBitsLeft( uint8_t* pData, uint64_t byteCount, uint64_t n )
    {
        if( n >= byteCount * 8u )
        {
            memset( pData, 0, byteCount );
            return;
        }
        const uint64_t byteShift = n / 8u;
        const uint32_t bitShift = uint32_t( n % 8u );
        // The loop must run downward because each byte reads only itself and earlier bytes, which
        // are not yet shifted. Example with bytes 0xF1, 0x00 and n = 4: byte 1 becomes (0x00F1 <<
        // 4) >> 8 = 0x0F, and byte 0 becomes the low eight bits of (0xF100 << 4) >> 8, which is
        // 0x10.
        for( uint64_t i = byteCount; i-- > 0u; )
        {
            const uint32_t high = i >= byteShift ? pData[ i - byteShift ] : 0u;
            const uint32_t low = i >= byteShift + 1u ? pData[ i - byteShift - 1u ] : 0u;
            pData[ i ] = uint8_t( ( ( ( high << 8 ) | low ) << bitShift ) >> 8 );
        }
    }
}
