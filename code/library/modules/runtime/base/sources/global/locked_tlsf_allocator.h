#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/tlsf_allocator.h"

#include <cstdint>

namespace quor
{
    enum LockedTlsfAllocatorFlag : uint32_t
    {
        LockedTlsfAllocatorFlag_NoOutOfMemoryReport = 8,  // never report an out-of-memory failure
    };

    // Statistics of a LockedTlsfAllocator, kept current by every allocate and free.
    enum LockedTlsfAllocatorCounter : uint32_t
    {
        LockedTlsfAllocatorCounter_PayloadBytes = 0,      // payload of the live blocks
        LockedTlsfAllocatorCounter_BookkeepingBytes = 1,  // the heap's bookkeeping of the live blocks
        LockedTlsfAllocatorCounter_PeakPayloadBytes = 2,
        LockedTlsfAllocatorCounter_LiveAllocations = 3,
        LockedTlsfAllocatorCounter_TotalAllocations = 4,
        LockedTlsfAllocatorCounter_FailedAllocations = 5,
        LockedTlsfAllocatorCounter_Count = 6,
    };

    // A named TLSF heap over a caller's region, usable from any thread. It reports a request it cannot serve (with
    // the allocation's name) and, when destroyed, what was never given back.
    class LockedTlsfAllocator : public MemoryAllocator
    {
      public:
        Mutex mutex;
        char name[ 32 ] = {};
        TlsfAllocator heap;
        MemoryRange region = {};
        uint64_t counters[ LockedTlsfAllocatorCounter_Count ] = {};
        uint32_t flags = 0u;

        // A size of 0 is warned about and served as 4 bytes; the size is rounded up to the alignment.
        void* allocate( uint64_t size, uint64_t alignment, uint32_t allocationFlags, const char* pName ) override;
        void free( void* pMemory, uint32_t allocationFlags ) override;
        const char* getName() const { return name; }
        uint64_t getCounter( LockedTlsfAllocatorCounter counter );

        // The same without the mutex, for a heap that one thread uses alone (an island's impacts). With recycling
        // enabled, blocks of up to 2 KiB given back this way wait in stacks by size (up to the limit in bytes) for
        // the next request of their size: the counters count them as freed, and they go back to the heap when a
        // request finds it full and when the heap is destroyed.
        void* allocateUnlocked( uint64_t size, uint64_t alignment, uint32_t allocationFlags, const char* pName );
        // The same, also answering the block's size as TlsfAllocator::getBlockSize gives it. A waiting block is
        // taken inline (a start of an impact does little else); everything else is done out of line.
        void* allocateUnlockedSized( uint64_t size, uint64_t alignment, uint32_t allocationFlags, const char* pName,
                                     uint64_t* pBlockSize )
        {
            if( size != 0u && size <= RecycleClassCount * 16u && alignment <= 16u && mutex.created )
            {
                uint64_t payload = 0u;
                void* pMemory =
                    takeRecycledBlock( alignment > 1u ? ( size + alignment - 1u ) & ~( alignment - 1u ) : size,
                                       alignment, allocationFlags, &payload );
                if( pMemory != nullptr )
                {
                    countAllocation( payload );
                    *pBlockSize = payload;
                    return pMemory;
                }
            }
            return allocateUnlockedSizedFromHeap( size, alignment, allocationFlags, pName, pBlockSize );
        }
        void freeUnlocked( void* pMemory, uint32_t allocationFlags );
        // The same with the block's size as TlsfAllocator::getBlockSize gave it at the allocation, kept by the
        // caller: the block's header is not read again (a cache miss when blocks are freed long after their use).
        void freeUnlockedSized( void* pMemory, uint64_t blockSize, uint32_t allocationFlags )
        {
            if( pMemory == nullptr || !mutex.created )
            {
                return;
            }
            counters[ LockedTlsfAllocatorCounter_PayloadBytes ] -= blockSize;
            counters[ LockedTlsfAllocatorCounter_BookkeepingBytes ] -= TlsfAllocationOverhead;
            --counters[ LockedTlsfAllocatorCounter_LiveAllocations ];
            const uint64_t recycleClass = blockSize / 16u;
            const uint64_t offset =
                uint64_t( static_cast< uint8_t* >( pMemory ) - static_cast< uint8_t* >( region.pData ) );
            if( recycleClass != 0u && recycleClass < RecycleClassCount && offset < region.size && offset % 16u == 0u &&
                recycleCounts[ recycleClass ] < recycleStackCapacity && recycledBytes + blockSize <= recycleLimit )
            {
                pRecycleStacks[ recycleClass * recycleStackCapacity + recycleCounts[ recycleClass ]++ ] =
                    RecycledBlock{ uint32_t( offset >> 4u ), uint32_t( blockSize ) };
                recycledBytes += blockSize;
                return;
            }
            heap.free( pMemory, allocationFlags | AllocationFlag_Forwarded );
        }
        void releaseRecycledBlocks();

        // Recycling keeps the waiting blocks' places and sizes in the caller's storage, not in the blocks: a block
        // freed long after its use is not read or written when it waits nor when it is taken again (two cache
        // misses a block otherwise). The storage is split evenly between the size classes and must outlive the
        // heap. False (recycling stays off) for storage too small for one entry a class or a region too large for
        // the entries' offsets.
        bool enableRecycling( MemoryRange stackStorage, uint64_t limitBytes );

        static constexpr uint64_t RecycleClassCount = 128u;  // 16-byte steps
        // A waiting block: its offset in the region in 16-byte units and its size.
        struct RecycledBlock
        {
            uint32_t offset;
            uint32_t size;
        };
        static_assert( sizeof( RecycledBlock ) == 8u );
        uint64_t recycleLimit = 0u;  // 0: blocks go back to the heap at once
        uint64_t recycledBytes = 0u;
        RecycledBlock* pRecycleStacks = nullptr;  // RecycleClassCount stacks of recycleStackCapacity entries
        uint32_t recycleStackCapacity = 0u;
        uint32_t recycleCounts[ RecycleClassCount ] = {};

      private:
        // A waiting block for a request of the size (rounded up to its alignment), or null; its size in the
        // payload.
        void* takeRecycledBlock( uint64_t size, uint64_t alignment, uint32_t allocationFlags, uint64_t* pPayload )
        {
            // A recycled block of a class holds at least the class's bytes and is 16-byte aligned; the heap may
            // have given the block a little more than its request, so the next class serves too.
            uint64_t recycleClass = ( size + 15u ) / 16u;
            if( recycleClass + 1u < RecycleClassCount && recycleCounts[ recycleClass ] == 0u )
            {
                ++recycleClass;
            }
            if( recycleClass >= RecycleClassCount || alignment > 16u ||
                ( allocationFlags & AllocationFlag_Zero ) != 0u || recycleCounts[ recycleClass ] == 0u )
            {
                return nullptr;
            }
            const uint32_t top = --recycleCounts[ recycleClass ];
            const RecycledBlock& block = pRecycleStacks[ recycleClass * recycleStackCapacity + top ];
            *pPayload = block.size;
            recycledBytes -= block.size;
            return static_cast< uint8_t* >( region.pData ) + ( uint64_t( block.offset ) << 4u );
        }
        void countAllocation( uint64_t payload )
        {
            counters[ LockedTlsfAllocatorCounter_PayloadBytes ] += payload;
            counters[ LockedTlsfAllocatorCounter_BookkeepingBytes ] += TlsfAllocationOverhead;
            if( counters[ LockedTlsfAllocatorCounter_PayloadBytes ] >
                counters[ LockedTlsfAllocatorCounter_PeakPayloadBytes ] )
            {
                counters[ LockedTlsfAllocatorCounter_PeakPayloadBytes ] =
                    counters[ LockedTlsfAllocatorCounter_PayloadBytes ];
            }
            ++counters[ LockedTlsfAllocatorCounter_LiveAllocations ];
            ++counters[ LockedTlsfAllocatorCounter_TotalAllocations ];
        }
        void* allocateUnlockedSizedFromHeap( uint64_t size, uint64_t alignment, uint32_t allocationFlags,
                                             const char* pName, uint64_t* pBlockSize );
    };

    // Fails for a region without memory. A null name reads "<unnamed>"; names are cut to 31 characters.
    bool createNamedMemoryAllocator( LockedTlsfAllocator* pAllocator, MemoryRange region, uint32_t flags,
                                     const char* pName );
    // The destroy step: reports the blocks still allocated and hands back the region for the caller to return to
    // its source.
    MemoryRange reportAllocatorLeaks( LockedTlsfAllocator* pAllocator );
}
