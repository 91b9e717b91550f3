#pragma once

// The system heap behind the engine's allocator interface, for benches that give the engine plain memory: blocks at
// least MinimumAlignment-aligned, sizes rounded up to the alignment with one more block of slack, zero-filled when
// asked.

#include "base/sources/global/memory_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quor::bench
{
    template< uint64_t MinimumAlignment = 16u >
    class HeapAllocator : public MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* /*pName*/ ) override
        {
            const uint64_t blockAlignment = alignment < MinimumAlignment ? MinimumAlignment : alignment;
            const uint64_t rounded = ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment + blockAlignment;
            void* pMemory = std::aligned_alloc( blockAlignment, rounded );
            if( pMemory != nullptr && ( flags & AllocationFlag_Zero ) != 0u )
            {
                memset( pMemory, 0, rounded );
            }
            return pMemory;
        }

        void free( void* pMemory, uint32_t /*flags*/ ) override { std::free( pMemory ); }
    };
}  // namespace quor::bench
