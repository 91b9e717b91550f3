/*
 * Creates and destroys EventNotifier blocks from a caller's allocator. Signal and wait map onto
 * the system event handle functions, with their results turned into ErrorId values.
 */
#include "os/sources/global/event_notifier.h"

namespace quor
{
    Result< EventNotifier* > EventNotifier::create( MemoryAllocator* pAllocator, const char* /*pName*/ )
    {
        EventNotifier* pNotifier = static_cast< EventNotifier* >(
            pAllocator->allocate( sizeof( EventNotifier ), 8u, 0u, QUOR_NEW_NAME( EventNotifier ) ) );
        if( pNotifier == nullptr )
        {
            return Result< EventNotifier* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        if( !thread::createEventHandle( &pNotifier->handle, false ) )
        {
            // The system event takes memory and nothing else.
            pAllocator->free( pNotifier, 0u );
            return Result< EventNotifier* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        return Result< EventNotifier* >::success( pNotifier );
    }

    void EventNotifier::destroy( MemoryAllocator* pAllocator, EventNotifier* pNotifier )
    {
        if( pNotifier == nullptr )
        {
            return;
        }
        // The handle is closed before the block that holds it is freed; a null notifier was
        // already ignored above.
        thread::closeHandle( &pNotifier->handle );
        pAllocator->free( pNotifier, 0u );
    }

    ErrorId EventNotifier::signal()
    {
        thread::signalEventHandle( handle );
        return ErrorId_Ok;
    }

    ErrorId EventNotifier::wait( uint64_t timeoutNs )
    {
        // The boolean result of the wait maps to Ok when signalled and to TimeOut otherwise; the
        // time-out is passed on unchanged.
        return thread::waitForEventHandle( handle, timeoutNs ) ? ErrorId_Ok : ErrorId_TimeOut;
    }
}
