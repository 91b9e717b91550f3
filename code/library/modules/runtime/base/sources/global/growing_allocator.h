#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_block.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/tlsf.h"

#include <cstdint>

namespace quor
{
    // The first 64 bytes of every memory block the system allocator reserves.
    struct GrowingAllocatorBlock
    {
        GrowingAllocatorBlock* pNext;
        MemoryBlock block;
        MemoryRange usableRegion;  // {block + 64, block size - 64}
    };
    constexpr uint64_t GrowingAllocatorBlockHeaderSize = 64u;
    static_assert( sizeof( GrowingAllocatorBlock ) <= GrowingAllocatorBlockHeaderSize );

    // The system allocator: one TLSF heap over memory blocks from the operating system, growing by blocks of at
    // least the growth size and at least twice the request. Usable from any thread. The first block also holds the
    // heap's control structure.
    class GrowingAllocator : public MemoryAllocator
    {
      public:
        Mutex mutex;
        TlsfHeap* pHeap = nullptr;
        GrowingAllocatorBlock* pBlocks = nullptr;  // the newest first
        uint64_t growthSize = 0u;

        // Size 0 counts as 1; more than 4 GiB answers null at once. The name is not used.
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override;
        void free( void* pMemory, uint32_t flags ) override;
        const char* getName() const { return "GrowingAllocator"; }

        // Releases every block to the operating system, whatever is still allocated in it.
        static void destroy( GrowingAllocator* pAllocator );

      private:
        // A block for a request of size bytes, with its header written; null (reported) when the system refuses.
        GrowingAllocatorBlock* reserveBlock( uint64_t size );
        friend bool createSystemMemoryAllocator( GrowingAllocator*, uint64_t, uint64_t, uint64_t );
    };

    // The two trailing arguments are ignored.
    bool createSystemMemoryAllocator( GrowingAllocator* pAllocator, uint64_t growthSize, uint64_t unused0,
                                      uint64_t unused1 );
}
