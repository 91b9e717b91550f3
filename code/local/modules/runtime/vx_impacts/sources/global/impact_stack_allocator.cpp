/*
 * Hands out blocks from one buffer in last-in, first-out order. Each block sits one alignment unit
 * past the old top, and the last word of that unit holds the size that was asked for. pTop then
 * moves past the size rounded up to the alignment. free takes back only the block that ends
 * exactly at pTop, so blocks must go back in reverse order. The GameplayEventData array helpers
 * take such a block and keep the allocator with the array, so it can be given back later.
 */
#include "vx_impacts/sources/global/impact_stack_allocator.h"

#include "base/sources/global/memory_allocator.h"

namespace quor
{
    namespace
    {
        // Works only for a power-of-two alignment: with 16, a value of 20 gives (20 + 15) & ~15 =
        // 32, and 32 stays 32.
        uint64_t roundUp( uint64_t value, uint64_t alignment ) { return ( value + alignment - 1u ) & ~( alignment - 1u ); }
    }  // namespace

    bool ImpactStackAllocator::create( MemoryAllocator* pAllocator, uint64_t size, uint64_t alignmentBytes,
                                       const char* pName )
    {
        *this = ImpactStackAllocator{};
        if( alignmentBytes < sizeof( uint64_t ) || ( alignmentBytes & ( alignmentBytes - 1u ) ) != 0u ||
            size % alignmentBytes != 0u )
        {
            return false;
        }
        pBuffer = static_cast< uint8_t* >( pAllocator->allocate( size, alignmentBytes, 0u, pName ) );
        if( pBuffer == nullptr )
        {
            return false;
        }
        bufferSize = size;
        alignment = alignmentBytes;
        pTop = pBuffer;
        pEnd = pBuffer + size;
        return true;
    }

    void ImpactStackAllocator::destroy( MemoryAllocator* pAllocator )
    {
        MemoryAllocator::freeIfSet( pAllocator, pBuffer );
        *this = ImpactStackAllocator{};
    }

    void* ImpactStackAllocator::allocate( uint64_t bytes )
    {
        if( pBuffer == nullptr )
        {
            return nullptr;
        }
        const uint64_t room = uint64_t( pEnd - pTop );
        if( room < alignment || bytes > room - alignment )
        {
            return nullptr;
        }
        // With alignment 16 and 20 bytes asked for at top T, the size goes at T + 8, the block
        // starts at T + 16 and pTop becomes T + 48.
        uint8_t* pBlock = pTop + alignment;
        *reinterpret_cast< uint64_t* >( pBlock - sizeof( uint64_t ) ) = bytes;
        // The room is a multiple of the alignment, so the rounded block still ends within the buffer.
        pTop = pBlock + roundUp( bytes, alignment );
        return pBlock;
    }

    bool ImpactStackAllocator::free( void* pBlock )
    {
        if( pBlock == nullptr || pBuffer == nullptr )
        {
            return false;
        }
        uint8_t* pBytes = static_cast< uint8_t* >( pBlock );
        if( pBytes < pBuffer + alignment || pBytes > pTop )
        {
            return false;
        }
        const uint64_t bytes = *reinterpret_cast< const uint64_t* >( pBytes - sizeof( uint64_t ) );
        const uint64_t rounded = roundUp( bytes, alignment );
        // A block is the most recent one only when pTop sits exactly its rounded size past it; a
        // zero-byte block qualifies when pTop equals its start.
        if( uint64_t( pTop - pBytes ) != rounded )
        {
            return false;
        }
        pTop = pBytes - alignment;
        return true;
    }

    bool reserveGameplayEventDataArray( GameplayEventDataArray* pArray, ImpactStackAllocator* pAllocator,
                                        uint64_t count )
    {
        pArray->pAllocator = pAllocator;
        pArray->count = 0u;
        // count stays 0 while the allocation fails, so a failed array reads as empty.
        pArray->pElements = static_cast< GameplayEventData* >( pAllocator->allocate( sizeof( GameplayEventData ) * count ) );
        if( pArray->pElements == nullptr )
        {
            return false;
        }
        pArray->count = count;
        return true;
    }

    void releaseGameplayEventDataArray( GameplayEventDataArray* pArray )
    {
        if( pArray->pElements != nullptr && pArray->pAllocator != nullptr )
        {
            pArray->pAllocator->free( pArray->pElements );
        }
        pArray->pElements = nullptr;
        pArray->count = 0u;
    }
}  // namespace quor
