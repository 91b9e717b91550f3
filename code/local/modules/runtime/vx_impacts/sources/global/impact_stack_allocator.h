#pragma once

// Scratch memory for the element arrays that nodes build for their children: a bump allocator over one buffer of
// the island's allocator. Blocks are given back in reverse order before the node's handler returns.

#include "vx_impacts/sources/global/impact_description.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    struct ImpactStackAllocator
    {
        uint8_t* pBuffer = nullptr;
        uint64_t bufferSize = 0u;
        uint64_t alignment = 0u;
        uint8_t* pTop = nullptr;
        uint8_t* pEnd = nullptr;

        // False when the buffer cannot be had; the alignment must be a power of two of at least 8 (the block's size
        // is kept in the word before it) and the size a multiple of it.
        bool create( MemoryAllocator* pAllocator, uint64_t size, uint64_t alignmentBytes, const char* pName );
        void destroy( MemoryAllocator* pAllocator );
        // Null when the space is short.
        void* allocate( uint64_t bytes );
        // Only the most recent block can be freed; false for any other (it stays taken).
        bool free( void* pBlock );
    };

    // A temporary array of GameplayEventData with the allocator it came from.
    struct GameplayEventDataArray
    {
        GameplayEventData* pElements;
        uint64_t count;
        ImpactStackAllocator* pAllocator;
    };
    bool reserveGameplayEventDataArray( GameplayEventDataArray* pArray, ImpactStackAllocator* pAllocator,
                                        uint64_t count );
    void releaseGameplayEventDataArray( GameplayEventDataArray* pArray );
}  // namespace quor
