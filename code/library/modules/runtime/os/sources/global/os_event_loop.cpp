/*
 * Serves up to 128 timers and an external notifier through one wait call. Timers live in a fixed
 * slot array. A stack of free slot indices hands slots out, and the due list keeps the busy slots
 * sorted by due time, so the earliest timer sits at index 0. waitForOsEvent reads the loop's clock
 * and fires the head of the due list once it is due; otherwise it waits on the notifier for the
 * time left. create must come first: it fills the free stack and records the start time that every
 * timer's due time is measured from.
 */
#include "os/sources/global/os_event_loop.h"

#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"

#include <new>

namespace quor
{
    namespace
    {
        // This is the default clock when create gets no clock function. Its context is ignored.
        uint64_t readMonotonicClock( void* /*pContext*/ )
        {
            return getTimeNs();
        }

        // All timing goes through the loop's clock, so a clock passed to create controls both the
        // due times and the wait lengths.
        uint64_t readClock( const OsEventLoop* pLoop )
        {
            return pLoop->clock.pFunction( pLoop->clock.pContext );
        }

        // Before the first timer that is due later, so equal due times keep the order in which they were queued.
        void insertDue( OsEventLoop* pLoop, uint8_t slot )
        {
            const uint64_t due = pLoop->timers[ slot ].due;
            uint32_t index = 0u;
            // Stops at the first entry that is due strictly later. Example: with dues 10, 20, 20,
            // 30, a new 20 stops at index 3, behind both existing 20s.
            while( index < pLoop->dueCount && pLoop->timers[ pLoop->dueList[ index ] ].due <= due )
            {
                ++index;
            }
            // Shifts the tail right by one, starting at the end, so no entry is overwritten before
            // it moves. There is always room, because every listed slot came off the free stack.
            for( uint32_t i = pLoop->dueCount; i > index; --i )
            {
                pLoop->dueList[ i ] = pLoop->dueList[ i - 1u ];
            }
            pLoop->dueList[ index ] = slot;
            ++pLoop->dueCount;
        }

        // Closes the gap by shifting the later entries left, which keeps the remaining order.
        void removeDueAt( OsEventLoop* pLoop, uint32_t index )
        {
            for( uint32_t i = index + 1u; i < pLoop->dueCount; ++i )
            {
                pLoop->dueList[ i - 1u ] = pLoop->dueList[ i ];
            }
            --pLoop->dueCount;
        }

        // Setting the id to 0 makes later cancelTimer calls with the old id fail their id check.
        // The slot is pushed onto the free stack, so it is the next one handed out.
        void freeSlot( OsEventLoop* pLoop, uint8_t slot )
        {
            pLoop->timers[ slot ].id = 0u;
            pLoop->freeSlots[ pLoop->freeCount++ ] = slot;
        }

        uint32_t addTimerSlot( OsEventLoop* pLoop, uint64_t period, uint64_t startOffset,
                               const OsEventUserData& userData )
        {
            if( pLoop->freeCount == 0u )
            {
                traceError( "[os] could not add timer - out of timer slots!\n" );
                return 0u;
            }
            // Pops the top of the free stack. After create, that gives slot 0 first, then 1, and
            // so on.
            const uint8_t slot = pLoop->freeSlots[ --pLoop->freeCount ];
            // The generation cycles through 1 to 65,535 and is never 0, so even slot 0 gets a
            // nonzero id. Example: the first timer gets slot 0 and id 0 + 1 * 65536 = 65536.
            // Generations repeat every 65,535 additions.
            const uint32_t generation = pLoop->timerCounter % 65535u + 1u;
            ++pLoop->timerCounter;
            OsTimerSlot& timer = pLoop->timers[ slot ];
            timer.id = uint32_t( slot ) + generation * 65536u;
            timer.userData = userData;
            timer.period = period;
            timer.count = 0u;
            // Due times count from the loop's start time, not from the time of adding. Example:
            // with startTime 1,000, offset 500 and period 200, the first due time is 1,700. A
            // one-shot timer has period 0, so its due time is 1,500.
            timer.due = pLoop->startTime + startOffset + period;
            insertDue( pLoop, slot );
            return timer.id;
        }

        // firedDue is passed separately because a periodic timer's due field has already moved
        // forward by the time the event is filled.
        void fillTimerEvent( OsEvent* pEvent, const OsTimerSlot& timer, uint64_t firedDue )
        {
            pEvent->kind = OsEventKind_Timer;
            pEvent->timerId = timer.id;
            pEvent->dueTime = firedDue;
            pEvent->count = timer.count;
            pEvent->userData = timer.userData;
        }
    }

    // The format specification is ignored, and the timer id is printed with %d.
    void formatOsEvent( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const OsEvent* pEvent = static_cast< const OsEvent* >( pValue );
        switch( pEvent->kind )
        {
            case OsEventKind_Timer:
                formatString( pStream, "event: Timer %d", pEvent->timerId );
                break;
            case OsEventKind_WindowMessage:
                formatString( pStream, "event: Window Message" );
                break;
            case OsEventKind_External:
                formatString( pStream, "event: External" );
                break;
            default:
                formatString( pStream, "event: <invalid>" );
                break;
        }
    }

    OsEventLoop* OsEventLoop::create( MemoryAllocator* pAllocator, const char* pName, OsClock clock )
    {
        // The loop is raw allocator memory with no constructor run, so every field is set below
        // before the pointer is returned.
        OsEventLoop* pLoop = static_cast< OsEventLoop* >(
            pAllocator->allocate( sizeof( OsEventLoop ), alignof( OsEventLoop ), 0u, QUOR_NEW_NAME( OsEventLoop ) ) );
        if( pLoop == nullptr )
        {
            return nullptr;
        }
        const Result< EventNotifier* > notifier = EventNotifier::create( pAllocator, pName );
        // If the notifier fails, the loop memory goes back to the allocator, and null is the only
        // failure signal.
        if( notifier.error != ErrorId_Ok )
        {
            pAllocator->free( pLoop, 0u );
            return nullptr;
        }
        pLoop->pNotifier = notifier.value;
        for( uint32_t i = 0u; i < TimerSlotCount; ++i )
        {
            pLoop->timers[ i ] = OsTimerSlot{};
            // Fills the free stack in reverse, from 127 down to 0. The top of the stack therefore
            // holds slot 0, and slots are handed out in ascending order.
            pLoop->freeSlots[ i ] = uint8_t( TimerSlotCount - 1u - i );
        }
        pLoop->freeCount = TimerSlotCount;
        pLoop->dueCount = 0u;
        pLoop->timerCounter = 0u;
        // A null clock function selects the monotonic clock; any context given with it is dropped.
        pLoop->clock = clock.pFunction != nullptr ? clock : OsClock{ &readMonotonicClock, nullptr };
        // Read after the clock is chosen, so the start time and all later readings come from the
        // same source.
        pLoop->startTime = readClock( pLoop );
        return pLoop;
    }

    // A null loop is accepted. Timers need no teardown because they live inside the loop.
    void OsEventLoop::destroy( MemoryAllocator* pAllocator, OsEventLoop* pLoop )
    {
        if( pLoop == nullptr )
        {
            return;
        }
        EventNotifier::destroy( pAllocator, pLoop->pNotifier );
        pAllocator->free( pLoop, 0u );
    }

    uint32_t addTimer( OsEventLoop* pLoop, uint64_t startOffset, const OsEventUserData& userData )
    {
        // Period 0 is what marks the slot as one-shot in waitForOsEvent.
        return addTimerSlot( pLoop, 0u, startOffset, userData );
    }

    uint32_t addPeriodicTimer( OsEventLoop* pLoop, uint64_t period, uint64_t startOffset,
                               const OsEventUserData& userData )
    {
        // A zero period would be taken for a one-shot timer, and it would be the divisor in the
        // missed-period count.
        if( period == 0u )
        {
            traceError( "[os] could not add periodic timer - period is 0!\n" );
            return 0u;
        }
        return addTimerSlot( pLoop, period, startOffset, userData );
    }

    void cancelTimer( OsEventLoop* pLoop, uint32_t timerId )
    {
        // The low 16 bits are the slot index.
        const uint32_t slot = timerId & 0xffffu;
        // Rejects id 0, out-of-range slots and ids whose generation no longer matches. Cancelling
        // a fired one-shot or an already-cancelled timer therefore does nothing.
        if( timerId == 0u || slot >= OsEventLoop::TimerSlotCount || pLoop->timers[ slot ].id != timerId )
        {
            return;
        }
        // Stops at the first match, since each slot is inserted into the due list at most once
        // while it is live.
        for( uint32_t index = 0u; index < pLoop->dueCount; ++index )
        {
            if( pLoop->dueList[ index ] == slot )
            {
                removeDueAt( pLoop, index );
                break;
            }
        }
        freeSlot( pLoop, uint8_t( slot ) );
    }

    ErrorId waitForOsEvent( OsEvent* pEvent, OsEventLoop* pLoop )
    {
        *pEvent = OsEvent{};
        // The event starts as Invalid, so an error return leaves a kind the caller can recognise.
        pEvent->kind = OsEventKind_Invalid;
        for( ;; )
        {
            // The clock is read again on every pass, so after a notifier timeout the head timer is
            // checked against the new time.
            const uint64_t now = readClock( pLoop );
            uint64_t timeout = EventWaitForeverNs;
            if( pLoop->dueCount != 0u )
            {
                const uint8_t slot = pLoop->dueList[ 0 ];
                OsTimerSlot& timer = pLoop->timers[ slot ];
                // Only the head needs checking, because the list is sorted by due time.
                if( timer.due <= now )
                {
                    // The due time is saved before a periodic timer advances it, so the event
                    // reports the due time that actually fired.
                    const uint64_t firedDue = timer.due;
                    removeDueAt( pLoop, 0u );
                    if( timer.period != 0u )
                    {
                        // Counts every period that has passed up to now. Example: with due 1,000,
                        // period 100 and now 1,250, periods = 250 / 100 + 1 = 3. count grows by 3,
                        // the next due time is 1,300, and the single event reports dueTime 1,000.
                        const uint64_t periods = ( now - timer.due ) / timer.period + 1u;
                        timer.count += periods;
                        timer.due += periods * timer.period;
                        // The timer is re-inserted only after it was removed, so it lines up
                        // behind any timers that already have the same new due time.
                        insertDue( pLoop, slot );
                        fillTimerEvent( pEvent, timer, firedDue );
                    }
                    else
                    {
                        timer.count += 1u;
                        fillTimerEvent( pEvent, timer, firedDue );
                        // The event is filled before the slot is freed, because freeSlot clears
                        // the id that the event reports.
                        freeSlot( pLoop, slot );
                    }
                    return ErrorId_Ok;
                }
                // Whole milliseconds, rounded up, so the wait never ends just before the timer is due.
                const uint64_t remaining = timer.due - now;
                // Example: remaining 1,500,001 ns gives a timeout of 2,000,000 ns.
                timeout = ( remaining + 999999u ) / 1000000u * 1000000u;
            }
            // A timeout loops back to check the timers again. A signal becomes an external event.
            const ErrorId error = pLoop->pNotifier->wait( timeout );
            if( error == ErrorId_Ok )
            {
                pEvent->kind = OsEventKind_External;
                return ErrorId_Ok;
            }
            // Any other notifier error is returned, with the event kind left Invalid.
            if( error != ErrorId_TimeOut )
            {
                return error;
            }
        }
    }
}
