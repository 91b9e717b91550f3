#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_allocator.h"
#include "os/sources/global/event_notifier.h"

#include <cstdint>

namespace quor
{
    // 16 bytes that the caller attaches to a timer or process and gets back with its events.
    struct OsEventUserData
    {
        uint64_t values[ 2 ];
    };
    static_assert( sizeof( OsEventUserData ) == 16u );

    enum OsEventKind : uint32_t
    {
        OsEventKind_Timer = 0,
        OsEventKind_WindowMessage = 1,
        OsEventKind_External = 2,  // the loop's notifier was signalled
        OsEventKind_Invalid = 3,
    };

    struct OsEvent
    {
        OsEventKind kind;
        uint32_t timerId;
        uint64_t dueTime;  // the due time that fired
        uint64_t count;    // how many times the timer has fired
        OsEventUserData userData;
    };

    // "event: Timer %d", "event: Window Message", "event: External" or "event: <invalid>".
    void formatOsEvent( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( OsEvent, formatOsEvent );

    // The monotonic clock in nanoseconds that a loop measures its timers with.
    struct OsClock
    {
        uint64_t ( *pFunction )( void* pContext );
        void* pContext;
    };

    struct OsTimerSlot
    {
        uint32_t id;  // 0 when free
        OsEventUserData userData;
        uint64_t due;     // monotonic nanoseconds
        uint64_t period;  // 0 for a one-shot timer
        uint64_t count;
    };

    // A timer id holds the slot index in bits 0-15 and a generation (1 to 65,535) in bits 16-31; 0 names no timer.
    struct OsEventLoop
    {
        static constexpr uint32_t TimerSlotCount = 128u;

        EventNotifier* pNotifier;
        OsTimerSlot timers[ TimerSlotCount ];
        uint8_t freeSlots[ TimerSlotCount ];  // a stack; slot 0 is taken first
        uint32_t freeCount;
        uint8_t dueList[ TimerSlotCount ];  // slot indices by due time; equal due times in the order of adding
        uint32_t dueCount;
        uint32_t timerCounter;
        uint64_t startTime;
        OsClock clock;

        // Without a clock function the loop uses the monotonic clock. Null when memory or the notifier fails.
        static OsEventLoop* create( MemoryAllocator* pAllocator, const char* pName, OsClock clock = OsClock{} );
        static void destroy( MemoryAllocator* pAllocator, OsEventLoop* pLoop );
    };

    // Timers are due at the loop's start time plus the start offset (plus one period for periodic timers). Both
    // answer the timer's id, or 0 when none could be added.
    uint32_t addTimer( OsEventLoop* pLoop, uint64_t startOffset, const OsEventUserData& userData );
    uint32_t addPeriodicTimer( OsEventLoop* pLoop, uint64_t period, uint64_t startOffset,
                               const OsEventUserData& userData );
    // Frees the timer's slot and takes it off the due list; an id that names no live timer is ignored.
    void cancelTimer( OsEventLoop* pLoop, uint32_t timerId );
    // Hands out the first due timer, or waits on the loop's notifier until a timer is due (an external event when
    // the notifier is signalled first). A periodic timer served late fires once and skips the periods it missed.
    ErrorId waitForOsEvent( OsEvent* pEvent, OsEventLoop* pLoop );
}
