/*
 * Implements an auto-reset event on POSIX threads: signal sets a flag under the mutex and wakes
 * one waiter, and wait sleeps on the condition until the flag is set, then clears it. The public
 * EventNotifier and its state share one allocation made by create and released by destroy, so
 * create must come first and destroy last. A signal given while nobody waits stays pending for the
 * next wait, and several signals before that wait still count as one, because the flag is a bool.
 */
#include "os/sources/global/event_notifier.h"

#include "os/sources/global/os_error.h"

#include <cerrno>
#include <pthread.h>
#include <time.h>

namespace quor
{
    // A condition-variable event: the flag holds one signal until a wait consumes it.
    struct EventNotifierState
    {
        pthread_mutex_t mutex;
        pthread_cond_t condition;
        bool signalled;
    };

    namespace
    {
        // One block holds the handle and its state. The notifier is the first member, so the
        // handle's address is also the block's address, which destroy hands back to the allocator.
        struct EventNotifierObject
        {
            EventNotifier notifier;
            EventNotifierState state;
        };

        // Adds the wait to the monotonic clock, the clock the condition is set to in create.
        // Example: now is 7 s 700000000 ns and the wait is 1500 ms, so seconds become 8 and
        // nanoseconds 1200000000, which the carry turns into 9 s 200000000 ns.
        struct timespec getDeadline( uint32_t milliseconds )
        {
            struct timespec deadline;
            clock_gettime( CLOCK_MONOTONIC, &deadline );
            deadline.tv_sec += time_t( milliseconds / 1000u );
            deadline.tv_nsec += long( milliseconds % 1000u ) * 1000000L;
            // Both parts start below one second, so a single carry always brings nanoseconds back
            // under 1000000000.
            if( deadline.tv_nsec >= 1000000000L )
            {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1000000000L;
            }
            return deadline;
        }
    }

    Result< EventNotifier* > EventNotifier::create( MemoryAllocator* pAllocator, const char* /*pName*/ )
    {
        EventNotifierObject* pObject = static_cast< EventNotifierObject* >(
            pAllocator->allocate( sizeof( EventNotifierObject ), 8u, 0u, QUOR_NEW_NAME( EventNotifier ) ) );
        if( pObject == nullptr )
        {
            return Result< EventNotifier* >::failure( ErrorId_OutOfMemory, nullptr );
        }
        EventNotifierState* pState = &pObject->state;
        pState->signalled = false;
        // Each step runs only if the one before it succeeded. A failure destroys whatever was
        // initialised already before the block is freed.
        int result = pthread_mutex_init( &pState->mutex, nullptr );
        if( result == 0 )
        {
            pthread_condattr_t attributes;
            result = pthread_condattr_init( &attributes );
            if( result == 0 )
            {
                // Waits measure against the monotonic clock, so a changed wall clock does not stretch them.
                pthread_condattr_setclock( &attributes, CLOCK_MONOTONIC );
                result = pthread_cond_init( &pState->condition, &attributes );
                // The attributes are only needed while the condition is being initialised.
                pthread_condattr_destroy( &attributes );
            }
            if( result != 0 )
            {
                pthread_mutex_destroy( &pState->mutex );
            }
        }
        if( result != 0 )
        {
            pAllocator->free( pObject, 0u );
            return Result< EventNotifier* >::failure( translatePosixError( result ), nullptr );
        }
        // The handle is linked to its state only after every step has succeeded, so a failed
        // create never returns a half-built notifier.
        pObject->notifier.pState = pState;
        return Result< EventNotifier* >::success( &pObject->notifier );
    }

    void EventNotifier::destroy( MemoryAllocator* pAllocator, EventNotifier* pNotifier )
    {
        if( pNotifier == nullptr )
        {
            return;
        }
        pthread_cond_destroy( &pNotifier->pState->condition );
        pthread_mutex_destroy( &pNotifier->pState->mutex );
        // The notifier is the first member of its object.
        pAllocator->free( pNotifier, 0u );
    }

    ErrorId EventNotifier::signal()
    {
        // Setting the flag under the mutex means a waiter that found it clear and is about to
        // sleep cannot miss the wake-up.
        pthread_mutex_lock( &pState->mutex );
        pState->signalled = true;
        pthread_cond_signal( &pState->condition );
        pthread_mutex_unlock( &pState->mutex );
        return ErrorId_Ok;
    }

    ErrorId EventNotifier::wait( uint64_t timeoutNs )
    {
        // The forever value still produces a deadline, but that deadline is never used because the
        // forever branch calls pthread_cond_wait.
        const uint32_t milliseconds = getEventWaitMilliseconds( timeoutNs );
        const struct timespec deadline =
            getDeadline( milliseconds == EventWaitForeverMilliseconds ? 0u : milliseconds );
        ErrorId error = ErrorId_Ok;
        pthread_mutex_lock( &pState->mutex );
        // The flag is checked again after every wake-up, so spurious wake-ups go back to sleep,
        // and a signal given before the wait returns at once.
        while( !pState->signalled )
        {
            int result;
            if( milliseconds == EventWaitForeverMilliseconds )
            {
                result = pthread_cond_wait( &pState->condition, &pState->mutex );
            }
            else if( milliseconds == 0u )
            {
                // A zero timeout only polls: if the flag is clear, the wait reports a timeout
                // without sleeping.
                result = ETIMEDOUT;
            }
            else
            {
                result = pthread_cond_timedwait( &pState->condition, &pState->mutex, &deadline );
            }
            if( result == ETIMEDOUT )
            {
                error = ErrorId_TimeOut;
                break;
            }
            if( result != 0 )
            {
                error = translatePosixError( result );
                break;
            }
        }
        // Only a successful wait consumes the signal. A timeout or error leaves the flag as it was
        // for the next waiter.
        if( error == ErrorId_Ok )
        {
            pState->signalled = false;
        }
        pthread_mutex_unlock( &pState->mutex );
        return error;
    }
}
