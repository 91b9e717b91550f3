/*
 * Runs the locked TLSF allocator's out-of-line work: creation, the locked entry points, the heap
 * path of unlocked allocation, recycling set-up and the destroy step with its leak report. The
 * locked allocate and free take the mutex and call the unlocked paths, which serve a request from
 * a waiting recycled block or the heap and keep the counters current. Whether the mutex was
 * created marks whether the allocator exists: every entry point checks it and reportAllocatorLeaks
 * destroys it, so calls after destruction answer null or do nothing.
 */
#include "base/sources/global/locked_tlsf_allocator.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    bool createNamedMemoryAllocator( LockedTlsfAllocator* pAllocator, MemoryRange region, uint32_t flags,
                                     const char* pName )
    {
        if( region.pData == nullptr )
        {
            return false;
        }
        const char* pText = pName != nullptr ? pName : "<unnamed>";
        if( !pAllocator->heap.create( region, pText ) )
        {
            return false;
        }
        // The name is stored before the mutex is created because the mutex is given the stored
        // copy.
        copyString( pAllocator->name, sizeof( pAllocator->name ), pText );
        pAllocator->flags = flags;
        pAllocator->recycleLimit = 0u;
        pAllocator->recycledBytes = 0u;
        pAllocator->pRecycleStacks = nullptr;
        pAllocator->recycleStackCapacity = 0u;
        for( uint32_t& count : pAllocator->recycleCounts )
        {
            count = 0u;
        }
        pAllocator->mutex.create( pAllocator->name );
        for( uint64_t& counter : pAllocator->counters )
        {
            counter = 0u;
        }
        pAllocator->region = region;
        return true;
    }

    void* LockedTlsfAllocator::allocate( uint64_t size, uint64_t alignment, uint32_t allocationFlags,
                                         const char* pName )
    {
        // Without a mutex the allocator was never created (or is destroyed).
        if( !mutex.created )
        {
            return nullptr;
        }
        mutex.lock();
        void* pMemory = allocateUnlocked( size, alignment, allocationFlags, pName );
        mutex.unlock();
        return pMemory;
    }

    void LockedTlsfAllocator::free( void* pMemory, uint32_t allocationFlags )
    {
        if( pMemory == nullptr || !mutex.created )
        {
            return;
        }
        mutex.lock();
        freeUnlocked( pMemory, allocationFlags );
        mutex.unlock();
    }

    bool LockedTlsfAllocator::enableRecycling( MemoryRange stackStorage, uint64_t limitBytes )
    {
        // Each class gets the same number of 8-byte entries: 64 KiB of storage gives 65536 / (128
        // * 8) = 64 entries a class.
        const uint64_t capacity = stackStorage.size / ( RecycleClassCount * sizeof( RecycledBlock ) );
        // Offsets are 32-bit counts of 16 bytes.
        if( stackStorage.pData == nullptr || capacity == 0u || region.size > ( uint64_t( UINT32_MAX ) << 4u ) ||
            uintptr_t( stackStorage.pData ) % alignof( RecycledBlock ) != 0u )
        {
            return false;
        }
        // Blocks waiting in the old storage go back to the heap first, since their entries are
        // lost when the stacks are replaced.
        releaseRecycledBlocks();
        pRecycleStacks = static_cast< RecycledBlock* >( stackStorage.pData );
        recycleStackCapacity = uint32_t( capacity < UINT32_MAX ? capacity : UINT32_MAX );
        recycleLimit = limitBytes;
        return true;
    }

    void* LockedTlsfAllocator::allocateUnlocked( uint64_t size, uint64_t alignment, uint32_t allocationFlags,
                                                 const char* pName )
    {
        uint64_t blockSize = 0u;
        return allocateUnlockedSized( size, alignment, allocationFlags, pName, &blockSize );
    }

    void* LockedTlsfAllocator::allocateUnlockedSizedFromHeap( uint64_t size, uint64_t alignment,
                                                              uint32_t allocationFlags, const char* pName,
                                                              uint64_t* pBlockSize )
    {
        *pBlockSize = 0u;
        if( !mutex.created )
        {
            return nullptr;
        }
        if( size == 0u )
        {
            traceWarning( "[base] Please don't allocate 0 byte blocks '%s' in '%s' !! Waste of memory and all!\n",
                          pName, name );
            size = 4u;
        }
        void* pMemory = nullptr;
        uint64_t payload = 0u;
        // A size so large that rounding wraps around must fail, not turn into a tiny block.
        if( alignment <= 1u || size <= UINT64_MAX - ( alignment - 1u ) )
        {
            if( alignment > 1u )
            {
                // The mask needs a power-of-two alignment: size 20 with alignment 16 gives (20 +
                // 15) & ~15 = 32.
                size = ( size + alignment - 1u ) & ~( alignment - 1u );
            }
            // Also reached for requests the inline path skipped; takeRecycledBlock answers null
            // for sizes beyond its classes.
            pMemory = takeRecycledBlock( size, alignment, allocationFlags, &payload );
            if( pMemory == nullptr )
            {
                pMemory = heap.allocate( size, alignment, allocationFlags | AllocationFlag_Forwarded );
                // A full heap may only be short because of waiting blocks: they are all handed
                // back and the request is tried once more.
                if( pMemory == nullptr && recycledBytes != 0u )
                {
                    releaseRecycledBlocks();
                    pMemory = heap.allocate( size, alignment, allocationFlags | AllocationFlag_Forwarded );
                }
                if( pMemory != nullptr )
                {
                    // The payload is the heap's block size, which may exceed the request; frees
                    // subtract this same amount.
                    payload = TlsfAllocator::getBlockSize( pMemory );
                }
            }
        }
        if( pMemory == nullptr )
        {
            ++counters[ LockedTlsfAllocatorCounter_FailedAllocations ];
            // Either the call's flag or the allocator's flag silences the report; the failure is
            // counted either way.
            if( ( allocationFlags & AllocationFlag_NoOutOfMemoryReport ) == 0u &&
                ( flags & LockedTlsfAllocatorFlag_NoOutOfMemoryReport ) == 0u )
            {
                traceError( "[base] Allocator '%s' is out of memory! - Could not allocate additional %,zu Bytes of "
                            "Memory for '%s'! (Total Size:%,zu Bytes Available: %,zu Bytes)\n",
                            name, size, pName, region.size,
                            region.size - counters[ LockedTlsfAllocatorCounter_PayloadBytes ] );
            }
            return nullptr;
        }
        countAllocation( payload );
        *pBlockSize = payload;
        return pMemory;
    }

    void LockedTlsfAllocator::freeUnlocked( void* pMemory, uint32_t allocationFlags )
    {
        if( pMemory == nullptr || !mutex.created )
        {
            return;
        }
        // The block's header is read here for the size the sized free needs.
        freeUnlockedSized( pMemory, TlsfAllocator::getBlockSize( pMemory ), allocationFlags );
    }

    void LockedTlsfAllocator::releaseRecycledBlocks()
    {
        for( uint64_t recycleClass = 0u; recycleClass < RecycleClassCount; ++recycleClass )
        {
            while( recycleCounts[ recycleClass ] != 0u )
            {
                // Pops from the top of the flat stacks, where class c starts at c *
                // recycleStackCapacity; the 16-byte offset becomes an address again by shifting
                // left 4.
                const uint32_t top = --recycleCounts[ recycleClass ];
                const RecycledBlock& block = pRecycleStacks[ recycleClass * recycleStackCapacity + top ];
                heap.free( static_cast< uint8_t* >( region.pData ) + ( uint64_t( block.offset ) << 4u ),
                           AllocationFlag_Forwarded );
            }
        }
        // The counters are not touched: they already counted these blocks as freed.
        recycledBytes = 0u;
    }

    uint64_t LockedTlsfAllocator::getCounter( LockedTlsfAllocatorCounter counter )
    {
        // Before creation or after destruction there is no mutex to take, so the value is read
        // directly.
        if( !mutex.created )
        {
            return counters[ counter ];
        }
        mutex.lock();
        const uint64_t value = counters[ counter ];
        mutex.unlock();
        return value;
    }

    MemoryRange reportAllocatorLeaks( LockedTlsfAllocator* pAllocator )
    {
        if( pAllocator->region.pData == nullptr )
        {
            return MemoryRange{};
        }
        // Waiting blocks go back to the heap before it is destroyed, and recycling is switched
        // off.
        pAllocator->releaseRecycledBlocks();
        pAllocator->pRecycleStacks = nullptr;
        pAllocator->recycleStackCapacity = 0u;
        pAllocator->recycleLimit = 0u;
        uint64_t* pCounters = pAllocator->counters;
        if( pCounters[ LockedTlsfAllocatorCounter_LiveAllocations ] != 0u )
        {
            // The reported size adds the heap's bookkeeping to the payload of the live blocks.
            traceError( "[base] Memory Allocator '%s' leaked %,zu Bytes of Memory in %,zu allocations!\n",
                        pAllocator->name,
                        pCounters[ LockedTlsfAllocatorCounter_PayloadBytes ] +
                            pCounters[ LockedTlsfAllocatorCounter_BookkeepingBytes ],
                        pCounters[ LockedTlsfAllocatorCounter_LiveAllocations ] );
        }
        for( uint64_t i = 0u; i < LockedTlsfAllocatorCounter_Count; ++i )
        {
            pCounters[ i ] = 0u;
        }
        // With the mutex gone, later allocate and free calls do nothing before the heap is
        // destroyed.
        pAllocator->mutex.destroy();
        pAllocator->heap.destroy();
        const MemoryRange region = pAllocator->region;
        // Clearing the region makes a second call answer an empty range without touching anything.
        pAllocator->region = MemoryRange{};
        return region;
    }
}
