/*
 * Keeps a fixed ring of equal-size messages that are copied in and out under one mutex. create
 * allocates messageSize × messageCount bytes, push copies a message into the slot after the
 * newest, and pop copies out the oldest. A full push or an empty pop returns false and leaves the
 * ring as it was.
 */
#include "task/sources/global/bounded_spsc_queue.h"

#include <cstring>

namespace quor
{
    bool BoundedSpscQueue::create( MemoryAllocator* pAllocator, uint64_t messageSize, uint64_t messageCount,
                                   const char* pName )
    {
        pBuffer = static_cast< uint8_t* >( pAllocator->allocate( messageSize * messageCount, 64u, 0u, pName ) );
        // When the mutex cannot be made the buffer is freed again, so a failed create leaves
        // pBuffer null and destroy does nothing.
        if( pBuffer == nullptr || !mutex.create( "BoundedSPSCQueue" ) )
        {
            MemoryAllocator::freeIfSet( pAllocator, pBuffer );
            pBuffer = nullptr;
            return false;
        }
        elementSize = messageSize;
        capacity = messageCount;
        head = 0u;
        count = 0u;
        return true;
    }

    void BoundedSpscQueue::destroy( MemoryAllocator* pAllocator )
    {
        if( pBuffer == nullptr )
        {
            return;
        }
        mutex.destroy();
        pAllocator->free( pBuffer, 0u );
        pBuffer = nullptr;
        capacity = 0u;
        count = 0u;
    }

    bool BoundedSpscQueue::push( const void* pMessage )
    {
        mutex.lock();
        const bool room = count < capacity;
        if( room )
        {
            // The write slot is head + count wrapped by capacity: with capacity 16, head 14 and
            // count 3, the message goes to slot 1.
            memcpy( pBuffer + ( ( head + count ) % capacity ) * elementSize, pMessage, elementSize );
            ++count;
        }
        mutex.unlock();
        return room;
    }

    bool BoundedSpscQueue::pop( void* pMessage )
    {
        mutex.lock();
        const bool taken = count != 0u;
        if( taken )
        {
            memcpy( pMessage, pBuffer + head * elementSize, elementSize );
            head = ( head + 1u ) % capacity;
            --count;
        }
        mutex.unlock();
        return taken;
    }

    bool BoundedSpscQueue::isEmpty()
    {
        mutex.lock();
        const bool empty = count == 0u;
        mutex.unlock();
        return empty;
    }
}
