#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"

#include <cstdint>

namespace quor
{
    // Time-outs of this many nanoseconds or more wait without limit (0xFFFFFFFF milliseconds).
    constexpr uint64_t EventWaitForeverNs = 4294967295000000ull;
    constexpr uint32_t EventWaitForeverMilliseconds = 0xffffffffu;

    // Waits run in whole milliseconds: the nanoseconds divided by 1,000,000, rounded down;
    // EventWaitForeverMilliseconds for a wait without limit.
    uint32_t getEventWaitMilliseconds( uint64_t timeoutNs );

    struct EventNotifierState;

    // The engine's wake-up event: auto-resetting (a wait that ends signalled consumes the signal), created
    // unsignalled, unnamed. Signalled from any thread, waited on by one.
    struct EventNotifier
    {
        EventNotifierState* pState;  // the system event

        // The name is accepted for diagnostics and not used.
        static Result< EventNotifier* > create( MemoryAllocator* pAllocator, const char* pName );
        static void destroy( MemoryAllocator* pAllocator, EventNotifier* pNotifier );

        ErrorId signal();
        // ErrorId_Ok when signalled, ErrorId_TimeOut when the time ran out; 0 looks once without waiting.
        ErrorId wait( uint64_t timeoutNs );
    };
}
