#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/main_thread.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Passed as a signed 32-bit value; every value other than 0, 1, 2, 4 and 5 means Normal.
    enum ThreadPriority : int32_t
    {
        ThreadPriority_Idle = 0,
        ThreadPriority_Lowest = 1,
        ThreadPriority_BelowNormal = 2,
        ThreadPriority_Normal = 3,
        ThreadPriority_AboveNormal = 4,
        ThreadPriority_TimeCritical = 5,
    };

    // A waitable object of the platform layer (an event or a semaphore); null when there is none.
    using PlatformHandle = void*;

    // Room for the platform's re-entrant lock.
    struct PlatformLock
    {
        alignas( 8 ) uint8_t storage[ 64 ];
    };

    // Every wait is an unsigned count of nanoseconds; this value (like anything from 0xFFFFFFFF ms on) waits without
    // end.
    constexpr uint64_t WaitForeverNs = 0xffffffffffffffffull;

    // A re-entrant lock: the holder may lock it again and must unlock it as often. The constructor only clears
    // created; destroying an unused or destroyed mutex does nothing.
    struct Mutex
    {
        PlatformLock platformLock;
        bool created;

        Mutex() : created( false ) {}

        bool create( const char* pName );  // the name serves diagnostics only
        void lock();
        void unlock();
        bool tryLock();  // true when entered (also when the caller already holds it)
        void destroy();
    };

    // Auto-reset: a signal releases one waiter; a signal with no waiter stays pending until the next wait.
    struct Event
    {
        PlatformHandle handle;
        bool created;

        Event() : handle( nullptr ), created( false ) {}

        bool create( const char* pName, bool initiallySignalled );
        void signal();
        // True only when the event was signalled within the time-out.
        bool wait( uint64_t timeoutNs );
        void waitForever();
        void reset();
        // Signals once (releasing one waiter), then closes the handle.
        void destroy();

        // For a bare handle: sets the event and closes the handle.
        static void signalAndClose( PlatformHandle* pHandle );
    };

    // A counting semaphore; waiting on it (thread::waitForObject on its handle) takes one count.
    struct Semaphore
    {
        PlatformHandle handle;
        bool created;

        Semaphore() : handle( nullptr ), created( false ) {}

        bool create( const char* pName, int32_t initialCount, int32_t maximumCount );
        void release();  // a count beyond the maximum is dropped
        void destroy();
    };

    // A thread-local slot whose value is null in every thread until the thread sets it.
    struct ThreadLocalSlot
    {
        ErrorId error;  // ErrorId_OutOfHandles when no slot was left
        uint32_t index;

        static ThreadLocalSlot create();
        static void destroy( uint32_t index );
        static void* getValue( uint32_t index );
        static void setValue( uint32_t index, void* pValue );
    };

    struct NativeThread;
    using NativeThreadFunction = uint32_t ( * )( NativeThread* pThread );
    using NativeThreadEntryFunction = uint32_t ( * )( void* pArgument );

    struct NativeThreadRecord
    {
        char name[ 32 ];
        uint64_t platformHandle;
        uint32_t threadId;
        NativeThreadEntryFunction entryFunction;
        void* pEntryArgument;
    };

    // The owner's handle of one worker thread. The thread waits on startEvent until start hands it its argument;
    // the worker loop polls stopRequested once per pass and returns its exit code once it is set.
    struct NativeThread
    {
        char name[ 32 ];  // the given name cut to 31 bytes
        NativeThreadRecord* pRecord;
        Event startEvent;
        void* pArgument;
        std::atomic< bool > stopRequested;
        NativeThreadFunction function;
        bool started;  // a thread that was never started returns 0 without running its function when joined

        NativeThread() : name{}, pRecord( nullptr ), pArgument( nullptr ), stopRequested( false ), function( nullptr ), started( false ) {}

        // stackSize 0 takes the platform's default; processorHint is ignored on this platform.
        bool create( MemoryAllocator* pAllocator, const char* pName, NativeThreadFunction threadFunction,
                     int32_t priority, uint64_t stackSize, int32_t processorHint );
        void start( void* pThreadArgument );
        // Waits for the thread and releases what create made; 0 at once when no thread exists. The owner sets
        // stopRequested and wakes the thread before it joins.
        uint32_t join( MemoryAllocator* pAllocator );

        static uint32_t runAfterStart( void* pThread );
    };

    namespace thread
    {
        constexpr uint32_t WaitForeverMs = 0xffffffffu;

        // The platform waits in whole milliseconds: shorter durations are truncated (below 1 ms a wait only polls).
        constexpr uint32_t convertTimeoutToMilliseconds( uint64_t timeoutNs )
        {
            return timeoutNs >= uint64_t( WaitForeverMs ) * 1000000u ? WaitForeverMs : uint32_t( timeoutNs / 1000000u );
        }

        // Bare-handle forms.
        bool createEventHandle( PlatformHandle* pHandle, bool initiallySignalled );
        void signalEventHandle( PlatformHandle handle );
        bool waitForEventHandle( PlatformHandle handle, uint64_t timeoutNs );
        // Any waitable handle (event or semaphore).
        bool waitForObject( PlatformHandle handle, uint64_t timeoutNs );
        bool createSemaphoreHandle( PlatformHandle* pHandle, int32_t initialCount, int32_t maximumCount );
        // Closes and clears the handle; a thread still waiting on it keeps it alive until its wait returns.
        void closeHandle( PlatformHandle* pHandle );
        void initializeLock( PlatformLock* pLock );
        void deleteLock( PlatformLock* pLock );

        // A thread without start event or stop flag: function(argument) runs at once.
        NativeThreadRecord* createNativeThread( MemoryAllocator* pAllocator, const char* pName,
                                                NativeThreadEntryFunction function, void* pArgument, int32_t priority,
                                                uint64_t stackSize );
        uint32_t joinNativeThread( MemoryAllocator* pAllocator, NativeThreadRecord* pRecord );
        // Best effort: a priority the process may not take is ignored.
        void setNativeThreadPriority( NativeThreadRecord* pRecord, int32_t priority );
        // The niceness of a priority relative to the process's own (Idle is always the lowest, 19).
        int32_t getNicenessOfPriority( int32_t priority, int32_t processNiceness );

        uint32_t getCurrentThreadId();
        uint32_t getCurrentProcessorNumber();
        void sleepNs( uint64_t durationNs );
        // Not available on this platform: reports so once and answers ErrorId_NotImplemented.
        Result< uint64_t > getThreadContextSwitchCount();
    }
}
