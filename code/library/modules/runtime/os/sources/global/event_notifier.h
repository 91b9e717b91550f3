#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"

#include <cstdint>

namespace quor
{
    // Time-outs of this many nanoseconds or more wait without limit (0xFFFFFFFF milliseconds); shorter ones run in
    // whole milliseconds, rounded down.
    constexpr uint64_t EventWaitForeverNs = uint64_t( thread::WaitForeverMs ) * 1000000u;

    // The engine's wake-up event: auto-resetting (a wait that ends signalled consumes the signal), created
    // unsignalled, unnamed. Signalled from any thread, waited on by one.
    struct EventNotifier
    {
        PlatformHandle handle;  // the system event

        // The name is accepted for diagnostics and not used.
        static Result< EventNotifier* > create( MemoryAllocator* pAllocator, const char* pName );
        static void destroy( MemoryAllocator* pAllocator, EventNotifier* pNotifier );

        ErrorId signal();
        // ErrorId_Ok when signalled, ErrorId_TimeOut when the time ran out; 0 looks once without waiting.
        ErrorId wait( uint64_t timeoutNs );
    };
}
