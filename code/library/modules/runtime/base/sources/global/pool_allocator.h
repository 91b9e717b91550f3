#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Fixed-size elements from one buffer that the owner allocated up front and frees after the pool's last use.
    // Taking and giving back are constant time through a free list threaded through the free elements (their first 8
    // bytes); elements come back in last-freed-first order, never-used ones only when the list is empty. No lock:
    // owners sharing a pool across threads serialise it themselves. A constructed pool hands out nothing.
    struct BasePoolAllocator
    {
        void* pBuffer = nullptr;
        uint64_t bufferSize = 0u;
        uint64_t capacity = 0u;  // bufferSize / elementSize
        uint64_t usedCount = 0u;
        uint64_t elementSize = 0u;  // at least 8
        void* pFreeList = nullptr;
        uint64_t freshIndex = 0u;  // elements from here on were never handed out

        // Reports and leaves the pool empty (every allocate answers null) when the buffer cannot hold one element,
        // the element cannot hold the free-list link, or the buffer is not 8-byte aligned.
        void create( MemoryRange buffer, uint64_t elementSizeInBytes );
        // Null when the pool is full. The contents are undefined: owners initialise what they use.
        void* allocate();
        void free( void* pElement );

        bool isFull() const { return usedCount == capacity; }
    };
    static_assert( sizeof( BasePoolAllocator ) == 56 );

    // The header in front of each block of a BlockArena, padded to the arena's alignment.
    struct BlockArenaBlock
    {
        BlockArenaBlock* pNext;
        uint64_t elementSize;
        uint64_t usedElements;
        uint8_t* pData;
    };
    static_assert( sizeof( BlockArenaBlock ) == 32 );

    // Runs of fixed-size elements from blocks taken from an allocator as needed; nothing is given back before
    // release.
    struct BlockArena
    {
        MemoryAllocator* pAllocator = nullptr;
        BlockArenaBlock* pFirstBlock = nullptr;
        BlockArenaBlock* pCurrentBlock = nullptr;
        void* pLastElement = nullptr;  // the last element of the last run handed out
        uint64_t elementsPerBlock = 0u;
        uint64_t maximumBlockCount = 0u;  // 0: unlimited
        uint64_t blockCount = 0u;
        uint64_t elementSize = 0u;
        uint64_t alignment = 0u;
        uint64_t totalElements = 0u;

        // The alignment is a power of two; elements follow each other without padding.
        void create( MemoryAllocator* pBlockAllocator, uint64_t size, uint64_t elementAlignment,
                     uint64_t elementCountPerBlock, uint64_t maximumBlocks );
        // The first of count consecutive elements, or null.
        void* allocate( uint64_t count );
        // Every block goes back to the allocator.
        void release();

      private:
        uint64_t getHeaderSize() const;
    };
}
