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

    constexpr uint32_t GrowingAllocatorSizeClassCount = 28u;

    // The system allocator: one TLSF heap over memory blocks from the operating system, growing by blocks of at
    // least the growth size and at least twice the request. Usable from any thread. The first block also holds the
    // heap's control structure.
    //
    // Many threads allocate from it at once, so small blocks (up to 4 KiB, alignment up to 16) go through a cache
    // of each thread: freed blocks of a size class wait there for the thread's next request of that class. A cache
    // that runs empty or full takes or hands over a whole batch of blocks, which wait in the heap for any thread, so
    // the heap's lock is taken once per batch and held briefly. A thread's cache goes back to the heap when the
    // thread ends. Every block carries 16 bytes in front of it that say how it was allocated.
    class GrowingAllocator : public MemoryAllocator
    {
      public:
        Mutex mutex;
        TlsfHeap* pHeap = nullptr;
        GrowingAllocatorBlock* pBlocks = nullptr;  // the newest first
        uint64_t growthSize = 0u;
        uint64_t cacheId = 0u;  // names the heap in the threads' caches; 0: no thread caches
        // Batches of free small blocks per size class, linked through their first blocks (under the mutex).
        void* pBatches[ GrowingAllocatorSizeClassCount ] = {};
        uint32_t batchCount[ GrowingAllocatorSizeClassCount ] = {};

        // Size 0 counts as 1; more than 4 GiB answers null at once. The name is not used.
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override;
        void free( void* pMemory, uint32_t flags ) override;
        const char* getName() const { return "GrowingAllocator"; }

        // Releases every block to the operating system, whatever is still allocated in it.
        static void destroy( GrowingAllocator* pAllocator );

        // Heap side of the thread caches, with the mutex held: a block of at least size bytes, growing when needed;
        // the heap's block goes back as it came.
        void* allocateLocked( uint64_t size, uint64_t alignment );
        void freeLocked( void* pBlock );

      private:
        // A block for a request of size bytes, with its header written; null (reported) when the system refuses.
        GrowingAllocatorBlock* reserveBlock( uint64_t size );
        friend bool createSystemMemoryAllocator( GrowingAllocator*, uint64_t, uint64_t, uint64_t );
    };

    // The two trailing arguments are ignored.
    bool createSystemMemoryAllocator( GrowingAllocator* pAllocator, uint64_t growthSize, uint64_t unused0,
                                      uint64_t unused1 );
}
