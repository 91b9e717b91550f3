#pragma once

#include "base/sources/global/memory_allocator.h"

#include <cstdint>

namespace quor
{
    // A growing byte buffer. Appends hand out room at the end; when the block is full it is replaced by a larger
    // copy, so pointers into it stay valid only until the next allocate. Offsets stay valid.
    struct TextBuffer
    {
        MemoryAllocator* pAllocator;
        uint8_t* pData;
        uint64_t usedSize;
        uint64_t capacity;

        void construct();
        // The first block; false (and an empty buffer) when it cannot be allocated.
        bool create( MemoryAllocator* pMemoryAllocator, uint64_t initialCapacity, uint64_t alignment,
                     const char* pName );
        // Room for count fresh bytes at the end, or null when growing failed (the content is then unchanged).
        uint8_t* allocate( uint64_t count );
        void destroy();
    };
    static_assert( sizeof( TextBuffer ) == 32u );

    // The size a store grows to when count more units do not fit: the old capacity plus the larger of its half and
    // count.
    inline uint64_t getGrownCapacity( uint64_t capacity, uint64_t count )
    {
        const uint64_t half = capacity / 2u;
        return capacity + ( half > count ? half : count );
    }
}
