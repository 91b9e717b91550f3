#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"

#include <cstdint>

namespace quor
{
    // A ring of fixed-size messages under a mutex ("BoundedSPSCQueue"): one producer and one consumer at a time.
    struct BoundedSpscQueue
    {
        Mutex mutex;
        uint8_t* pBuffer = nullptr;  // 64-byte aligned
        uint64_t elementSize = 0u;
        uint64_t capacity = 0u;
        uint64_t head = 0u;  // the oldest message
        uint64_t count = 0u;

        bool create( MemoryAllocator* pAllocator, uint64_t messageSize, uint64_t messageCount, const char* pName );
        void destroy( MemoryAllocator* pAllocator );
        // False when the ring is full.
        bool push( const void* pMessage );
        // False when the ring is empty.
        bool pop( void* pMessage );
        bool isEmpty();
    };
}
