/*
 * Two allocators for fixed-size elements. BasePoolAllocator carves a buffer supplied by the caller
 * into equal elements: allocate first takes the head of a free list, whose links live in the first
 * pointer-sized bytes of freed elements, and otherwise moves freshIndex forward into space never
 * handed out; free puts the element back at the head of that list. BlockArena instead asks a
 * MemoryAllocator for blocks, each a header followed by elementsPerBlock elements, chains them
 * through pNext, and hands out runs by advancing usedElements in the newest block. Both need
 * create before allocate, and release returns every arena block while keeping the arena's
 * settings.
 */
#include "base/sources/global/pool_allocator.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        constexpr uint64_t FreeLinkSize = sizeof( void* );
    }

    // Every field is reset first, so a create that fails leaves capacity 0, and allocate's full
    // check then always answers null.
    void BasePoolAllocator::create( MemoryRange buffer, uint64_t elementSizeInBytes )
    {
        *this = BasePoolAllocator{};
        // An element smaller than the link would let the free list write into its neighbour.
        if( buffer.pData == nullptr || elementSizeInBytes < FreeLinkSize || buffer.size < elementSizeInBytes )
        {
            traceError( "[base] not enough memory given to BasePoolAllocator::create()!\n" );
            return;
        }
        // Masks the low address bits so that freed elements can hold an aligned link; with 8-byte
        // pointers, an address ending in 0x4 gives 4 and is refused.
        if( ( reinterpret_cast< uintptr_t >( buffer.pData ) & ( FreeLinkSize - 1u ) ) != 0u )
        {
            traceError( "[base] alignment error in BasePoolAllocator::create()!\n" );
            return;
        }
        // Whole elements only: a 100-byte buffer with 24-byte elements gives 4 elements and 4
        // bytes of waste.
        const uint64_t elementCount = buffer.size / elementSizeInBytes;
        const uint64_t waste = buffer.size % elementSizeInBytes;
        if( waste != 0u )
        {
            traceWarning( "[base] Wasting %,zu Bytes of Memory in pool allocator due to element size not matching the "
                          "buffer size!\n",
                          waste );
        }
        pBuffer = buffer.pData;
        bufferSize = buffer.size;
        capacity = elementCount;
        elementSize = elementSizeInBytes;
    }

    void* BasePoolAllocator::allocate()
    {
        // This also covers a pool whose create failed, since both counts are then 0.
        if( usedCount == capacity )
        {
            return nullptr;
        }
        if( pFreeList != nullptr )
        {
            void* pElement = pFreeList;
            // Copies the link stored in the element's first bytes into the list head, whatever
            // type the element held before.
            memcpy( &pFreeList, pElement, FreeLinkSize );
            ++usedCount;
            return pElement;
        }
        // With the free list empty, every element below freshIndex is in use, so freshIndex equals
        // usedCount, and the full check above keeps this address inside the buffer.
        void* pElement = static_cast< uint8_t* >( pBuffer ) + freshIndex * elementSize;
        ++freshIndex;
        ++usedCount;
        return pElement;
    }

    void BasePoolAllocator::free( void* pElement )
    {
        // pElement must be an element this pool handed out that is still in use; its first bytes
        // are overwritten with the old head.
        memcpy( pElement, &pFreeList, FreeLinkSize );
        pFreeList = pElement;
        --usedCount;
    }

    // No memory is taken here; the first allocate fetches the first block, and an alignment of 0
    // becomes 1.
    void BlockArena::create( MemoryAllocator* pBlockAllocator, uint64_t size, uint64_t elementAlignment,
                             uint64_t elementCountPerBlock, uint64_t maximumBlocks )
    {
        *this = BlockArena{};
        pAllocator = pBlockAllocator;
        elementSize = size;
        alignment = elementAlignment != 0u ? elementAlignment : 1u;
        elementsPerBlock = elementCountPerBlock;
        maximumBlockCount = maximumBlocks;
    }

    uint64_t BlockArena::getHeaderSize() const
    {
        // Rounds the 32-byte header up to the alignment, so that the data after it keeps the
        // block's alignment: 16 gives 32, and 64 gives 64.
        return ( sizeof( BlockArenaBlock ) + alignment - 1u ) & ~( alignment - 1u );
    }

    void* BlockArena::allocate( uint64_t count )
    {
        // A run never spans blocks, so more than one block's worth can never fit.
        if( count == 0u || count > elementsPerBlock )
        {
            return nullptr;
        }
        BlockArenaBlock* pBlock = pCurrentBlock;
        // When the rest of the current block is too small, a new block becomes current, and the
        // old block's tail is never used.
        if( pBlock == nullptr || elementsPerBlock - pBlock->usedElements < count )
        {
            // The limit only stops new blocks: room left in the current block is still handed out.
            if( maximumBlockCount != 0u && blockCount >= maximumBlockCount )
            {
                return nullptr;
            }
            const uint64_t headerSize = getHeaderSize();
            // Refuses a block whose byte count, header plus elementsPerBlock times elementSize,
            // would overflow 64 bits.
            if( elementSize != 0u && elementsPerBlock > ( UINT64_MAX - headerSize ) / elementSize )
            {
                return nullptr;
            }
            // Asks for the arena's alignment so that header padding leaves pData aligned.
            pBlock = static_cast< BlockArenaBlock* >(
                pAllocator->allocate( headerSize + elementsPerBlock * elementSize, alignment, 0u, nullptr ) );
            if( pBlock == nullptr )
            {
                return nullptr;
            }
            *pBlock = BlockArenaBlock{ nullptr, elementSize, 0u, reinterpret_cast< uint8_t* >( pBlock ) + headerSize };
            // New blocks are appended at the tail; the first block stays as the head that release
            // walks.
            if( pCurrentBlock != nullptr )
            {
                pCurrentBlock->pNext = pBlock;
            }
            else
            {
                pFirstBlock = pBlock;
            }
            pCurrentBlock = pBlock;
            ++blockCount;
        }
        uint8_t* pRun = pBlock->pData + pBlock->usedElements * elementSize;
        pBlock->usedElements += count;
        totalElements += count;
        // Points at the final element of this run, count - 1 elements past its start.
        pLastElement = pRun + ( count - 1u ) * elementSize;
        return pRun;
    }

    void BlockArena::release()
    {
        for( BlockArenaBlock* pBlock = pFirstBlock; pBlock != nullptr; )
        {
            // Reads the link before the free, because the header lives inside the block being
            // returned.
            BlockArenaBlock* pNext = pBlock->pNext;
            pAllocator->free( pBlock, 0u );
            pBlock = pNext;
        }
        // Saves the settings because create clears every field; the arena is then empty and
        // reusable with the same configuration.
        MemoryAllocator* pKeptAllocator = pAllocator;
        const uint64_t keptElementSize = elementSize;
        const uint64_t keptAlignment = alignment;
        const uint64_t keptElementsPerBlock = elementsPerBlock;
        const uint64_t keptMaximum = maximumBlockCount;
        create( pKeptAllocator, keptElementSize, keptAlignment, keptElementsPerBlock, keptMaximum );
    }
}
