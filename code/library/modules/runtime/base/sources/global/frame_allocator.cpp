/*
 * Implements FrameAllocator's lifecycle and allocation around a TLSF heap guarded by a mutex.
 * create builds the heap first and only then the mutex. reset re-creates the heap over its own
 * region under the lock. destroy releases the heap and then the mutex. allocate and free return at
 * once while mutex.created is false, so calls before create do nothing, and both pass
 * AllocationFlag_Forwarded on to the heap.
 */
#include "base/sources/global/frame_allocator.h"

namespace quor
{
    namespace
    {
        constexpr const char* HeapName = "FrameAllocator";
    }

    bool FrameAllocator::create( FrameAllocator* pAllocator, MemoryRange region )
    {
        // On failure no mutex is created, which the mutex.created checks in reset, allocate and
        // free rely on.
        if( !pAllocator->heap.create( region, HeapName ) )
        {
            return false;
        }
        pAllocator->mutex.create( "FrameMemoryAllocator" );
        return true;
    }

    void FrameAllocator::reset( FrameAllocator* pAllocator )
    {
        // Without a mutex there was never a heap either.
        if( !pAllocator->mutex.created )
        {
            return;
        }
        pAllocator->mutex.lock();
        if( pAllocator->heap.pHeap != nullptr )
        {
            // The region is taken from the heap being destroyed, so the new heap covers exactly
            // the same memory.
            const MemoryRange region = pAllocator->heap.destroy();
            pAllocator->heap.create( region, HeapName );
        }
        pAllocator->mutex.unlock();
    }

    MemoryRange FrameAllocator::destroy( FrameAllocator* pAllocator )
    {
        if( pAllocator->heap.pHeap == nullptr )
        {
            return MemoryRange{};
        }
        const MemoryRange region = pAllocator->heap.destroy();
        // An empty region from the heap leaves the mutex in place.
        if( region.pData != nullptr && region.size != 0u )
        {
            pAllocator->mutex.destroy();
        }
        return region;
    }

    void* FrameAllocator::allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* /*pName*/ )
    {
        if( !mutex.created )
        {
            return nullptr;
        }
        mutex.lock();
        void* pMemory = heap.allocate( size, alignment, flags | AllocationFlag_Forwarded );
        mutex.unlock();
        return pMemory;
    }

    void FrameAllocator::free( void* pMemory, uint32_t flags )
    {
        if( pMemory == nullptr || !mutex.created )
        {
            return;
        }
        mutex.lock();
        heap.free( pMemory, flags | AllocationFlag_Forwarded );
        mutex.unlock();
    }
}
