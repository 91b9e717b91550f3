/*
 * A cursor over caller memory that moves one bit at a time and caches the byte under the cursor in
 * current. Every jump of position is followed by reloadCurrent, which rebuilds current from memory
 * in the reader or the writer layout. A writer holds a partial byte only in current. That byte
 * reaches memory at a byte boundary, a skip, a byte operation or close, so a writer must be closed
 * before its last bits appear in memory. Memory accesses stay within (size + 7) / 8 bytes, and
 * running past the end sets overrun.
 */
#include "base/sources/global/bit_stream.h"

#include <cstring>

namespace quor
{
    BitStream::BitStream()
        : pData( nullptr )
        , position( 0u )
        , size( 0u )
        , start( 0u )
        , writing( false )
        , current( 0u )
        , overrun( false )
    {
    }

    void BitStream::openReader( const void* pMemory, uint64_t sizeInBits, uint64_t startPosition )
    {
        // A reader never stores: the memory is only read through it.
        pData = static_cast< uint8_t* >( const_cast< void* >( pMemory ) );
        size = sizeInBits;
        position = startPosition;
        start = startPosition;
        writing = false;
        overrun = false;
        reloadCurrent();
    }

    void BitStream::openReaderOver( const void* pMemory, const BitStream& source )
    {
        // Size and position come from source, but the memory is pMemory, and start becomes
        // source's current position.
        openReader( pMemory, source.size, source.position );
    }

    void BitStream::copyReader( const BitStream& source )
    {
        openReader( source.pData, source.size, source.position );
    }

    void BitStream::openWriter( void* pMemory, uint64_t sizeInBits, uint64_t startPosition )
    {
        pData = static_cast< uint8_t* >( pMemory );
        size = sizeInBits;
        position = startPosition;
        start = startPosition;
        writing = true;
        overrun = false;
        reloadCurrent();
    }

    void BitStream::reloadCurrent()
    {
        const uint8_t byte = loadByte( position / 8u );
        const uint32_t bitInByte = uint32_t( position % 8u );
        if( writing )
        {
            // Writer layout: at a byte boundary current is the whole byte; otherwise it holds the
            // byte's top bitInByte bits moved down. Example: position 11 with byte 0xA7 gives 0xA7
            // >> 5 = 5, the three bits already before the cursor.
            current = bitInByte == 0u ? byte : uint8_t( byte >> ( 8u - bitInByte ) );
        }
        else
        {
            // Reader layout: the uint8_t cast drops the bits already passed. Example: position 11
            // with byte 0xA7 gives 0x38, whose top bit is the next bit to read.
            current = uint8_t( byte << bitInByte );
        }
    }

    uint32_t BitStream::readBit()
    {
        // Past size the read still happens and position still advances; only the flag records it,
        // and bytes past the memory read as zero.
        if( position >= size )
        {
            overrun = true;
        }
        const uint32_t bit = uint32_t( current >> 7u );
        current = uint8_t( current << 1u );
        position += 1u;
        // On entering a new byte it is loaded unshifted, because its first bit is already on top.
        if( position % 8u == 0u )
        {
            current = loadByte( position / 8u );
        }
        return bit;
    }

    uint64_t BitStream::readBits( uint32_t count )
    {
        uint64_t value = 0u;
        // Counts above 64 stop at 64. Stream bits 1, 1, 0 give 3, because the first bit read lands
        // in bit 0.
        for( uint32_t bit = 0u; bit < count && bit < 64u; ++bit )
        {
            value |= uint64_t( readBit() ) << bit;
        }
        return value;
    }

    void BitStream::writeBit( uint32_t bit )
    {
        if( position >= size )
        {
            overrun = true;
        }
        current = uint8_t( ( current << 1u ) | ( bit & 1u ) );
        position += 1u;
        // After the eighth bit, current holds exactly the finished byte. The next byte is then
        // loaded whole to match the boundary layout from reloadCurrent, and the next eight writes
        // shift its old bits out.
        if( position % 8u == 0u )
        {
            storeByte( position / 8u - 1u, current );
            current = loadByte( position / 8u );
        }
    }

    void BitStream::writeBits( uint64_t value, uint32_t count )
    {
        // Bits go out from bit 0 upward: value 6 with count 3 writes 0, 1, 1.
        for( uint32_t bit = 0u; bit < count && bit < 64u; ++bit )
        {
            writeBit( uint32_t( value >> bit ) & 1u );
        }
    }

    void BitStream::storeCurrent()
    {
        // Example: at position 11 with pending bits 101, byte 1 becomes 0xA0 combined with its own
        // low five bits. The uint8_t cast drops bits left over from the byte loaded at the
        // boundary.
        const uint64_t index = position / 8u;
        const uint32_t bitInByte = uint32_t( position % 8u );
        // At a byte boundary current is the byte itself, so it is stored back whole.
        if( bitInByte == 0u )
        {
            storeByte( index, current );
            return;
        }
        // The pending bits go to the top of the byte; the bits after the position keep their values.
        storeByte( index, uint8_t( ( current << ( 8u - bitInByte ) ) | ( loadByte( index ) & ( 0xffu >> bitInByte ) ) ) );
    }

    void BitStream::skipBits( uint64_t count )
    {
        // The pending bits must reach memory before reloadCurrent overwrites current. The skipped
        // bits keep whatever memory already holds.
        if( writing )
        {
            storeCurrent();
        }
        position += count;
        reloadCurrent();
    }

    void BitStream::readBytes( void* pDestination, uint64_t count )
    {
        // For a writer, this also stores the pending bits, through skipBits.
        skipToWordBoundary();
        const uint64_t index = position / 8u;
        // If the range runs past the memory, coversBytes records the overrun; either way, position
        // advances by count bytes.
        if( coversBytes( index, count ) )
        {
            memcpy( pDestination, pData + index, count );
        }
        else
        {
            // Whatever part lies inside the memory, then zeros.
            const uint64_t available = index < getByteCount() ? getByteCount() - index : 0u;
            if( available != 0u )
            {
                memcpy( pDestination, pData + index, available );
            }
            memset( static_cast< uint8_t* >( pDestination ) + available, 0, count - available );
        }
        position += 8u * count;
        reloadCurrent();
    }

    void BitStream::writeBytes( const void* pSource, uint64_t count )
    {
        skipToWordBoundary();
        const uint64_t index = position / 8u;
        // Position is byte aligned here, so reloading before the copy reads the byte just after
        // the copied range, which the copy leaves untouched.
        position += 8u * count;
        reloadCurrent();
        if( coversBytes( index, count ) )
        {
            memcpy( pData + index, pSource, count );
        }
        else if( index < getByteCount() )
        {
            memcpy( pData + index, pSource, getByteCount() - index );
        }
    }

    uint8_t* BitStream::reserveBytes( uint64_t count )
    {
        skipToWordBoundary();
        const uint64_t index = position / 8u;
        // Position advances even when null is returned.
        position += 8u * count;
        reloadCurrent();
        return coversBytes( index, count ) ? pData + index : nullptr;
    }

    void BitStream::close()
    {
        // Clearing pData makes a second close do nothing; position and the other fields keep their
        // values.
        if( pData != nullptr )
        {
            if( writing )
            {
                storeCurrent();
            }
            pData = nullptr;
        }
    }

    void BitStream::storeByte( uint64_t index, uint8_t value )
    {
        if( index < getByteCount() )
        {
            pData[ index ] = value;
        }
    }

    void BitStream::skipToWordBoundary()
    {
        // Alignment is counted from pData, not from start: position 40 skips 24 bits and lands on
        // 64.
        const uint64_t remainder = position % 32u;
        if( remainder != 0u )
        {
            skipBits( 32u - remainder );
        }
    }

    bool BitStream::coversBytes( uint64_t index, uint64_t count )
    {
        const uint64_t byteCount = getByteCount();
        // The check is written as count <= byteCount - index so that index + count cannot wrap
        // around.
        if( index <= byteCount && count <= byteCount - index )
        {
            return true;
        }
        overrun = true;
        return false;
    }

    void copyBits( BitStream* pWriter, BitStream* pReader, uint64_t count )
    {
        // Whole bytes go bit by bit, then the remaining count % 8 bits go as one field. Both field
        // calls work least significant first, so bit order is kept: 13 bits copy as 8 single bits
        // and one 5-bit field.
        for( uint64_t group = 0u; group < count / 8u; ++group )
        {
            for( uint32_t bit = 0u; bit < 8u; ++bit )
            {
                pWriter->writeBit( pReader->readBit() );
            }
        }
        const uint32_t rest = uint32_t( count % 8u );
        pWriter->writeBits( pReader->readBits( rest ), rest );
    }
}
