#pragma once

#include "base/sources/global/memory_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace quor::fuzz
{
    // The targets' allocator: every block from the C heap, so that AddressSanitizer watches it; a block without
    // the zero flag is filled with 0xcd, so that a read of memory nobody wrote shows. Blocks still live when the
    // allocator goes away are a leak of the code under test and end the run.
    class FuzzAllocator : public MemoryAllocator
    {
      public:
        ~FuzzAllocator() override
        {
            if( liveCount != 0u )
            {
                __builtin_trap();
            }
        }

        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* /*pName*/ ) override
        {
            // Sizes an input makes up answer "out of memory" rather than exhausting the machine.
            if( size > MaximumBlockSize )
            {
                return nullptr;
            }
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            const uint64_t rounded =
                ( ( size == 0u ? 1u : size ) + blockAlignment - 1u ) / blockAlignment * blockAlignment;
            void* pMemory = std::aligned_alloc( blockAlignment, rounded );
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            std::memset( pMemory, ( flags & AllocationFlag_Zero ) != 0u ? 0 : 0xcd, size );
            ++liveCount;
            return pMemory;
        }

        void free( void* pMemory, uint32_t /*flags*/ ) override
        {
            if( pMemory != nullptr )
            {
                --liveCount;
                std::free( pMemory );
            }
        }

        static constexpr uint64_t MaximumBlockSize = 64u << 20;
        uint64_t liveCount = 0u;
    };
}  // namespace quor::fuzz
