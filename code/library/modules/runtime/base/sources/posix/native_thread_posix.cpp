#include "base/sources/global/native_thread.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/sanitizers.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined( __x86_64__ ) || defined( __i386__ )
#include <xmmintrin.h>
#endif

namespace quor
{
    namespace
    {
        static_assert( sizeof( pthread_mutex_t ) <= sizeof( PlatformLock::storage ) );
        static_assert( alignof( pthread_mutex_t ) <= alignof( PlatformLock ) );
        static_assert( sizeof( pthread_t ) <= sizeof( uint64_t ) );

        // The stand-in for the kernel objects behind event and semaphore handles: a count up to a maximum in one
        // atomic word, with the threads that sleep on it and whether the handle is closed in the same word. An event
        // is such a count with maximum 1, which makes it auto-reset: each wait takes the one pending signal.
        //
        // The count is the low half of the word and the futex word the kernel sleeps on. A signal adds to the count
        // and learns in the same step whether anyone sleeps; it wakes only then, and it touches nothing of the object
        // afterwards but the address it hands the kernel: a waiter that takes the count at once may let its owner
        // close and free the object before the wake is made, and a private futex wake on a freed address only
        // costs whatever sleeps there now a spurious wake-up, which every futex user tolerates. A closed object is
        // freed by the closer when nobody sleeps on it, else by the last sleeper to leave.
        struct Waitable
        {
            std::atomic< uint64_t > state;
            uint32_t maximum;
            // Waiters only, relaxed (a hint, not a guard): how much yielding before a sleep has paid off lately,
            // the waits since the last yield and how many of them there are to be before the next trial (0: the
            // shortest spacing), which decide when to try yielding again.
            std::atomic< uint32_t > yieldCredit;
            std::atomic< uint32_t > waitsWithoutYield;
            std::atomic< uint32_t > waitsBetweenYieldTrials;
        };

        static_assert( std::atomic< uint64_t >::is_always_lock_free );
        static_assert( sizeof( std::atomic< uint64_t > ) == sizeof( uint64_t ) );
        // The kernel reads the count as the 32-bit word at the state's address.
        static_assert( std::endian::native == std::endian::little );

        constexpr uint64_t WaitableCountMask = 0xffffffffull;
        constexpr uint64_t WaitableOneSleeper = uint64_t( 1u ) << 32u;
        constexpr uint64_t WaitableSleeperMask = 0x7fffffffull << 32u;
        constexpr uint64_t WaitableClosed = uint64_t( 1u ) << 63u;
        constexpr uint32_t SpinPauseCount = 12u;
        constexpr uint32_t SpinYieldCount = 4u;
        // Yields are kept up for this many waits after one paid off, and tried again after this many waits without.
        constexpr uint32_t MaximumYieldCredit = 4u;
        constexpr uint32_t WaitsBetweenYieldTrials = 16u;
        // Each trial that does not pay doubles the spacing up to this many waits (one that pays resets it): an
        // object whose waits always end in sleep, as those of threads woken by datagrams and ticks do, still paid a
        // few context switches for nothing every sixteen waits.
        constexpr uint32_t MaximumWaitsBetweenYieldTrials = 1024u;
        // A signal taken this long after the first yield came after the processor went to another thread for a time
        // slice: the yields cost a context switch each, as much as the sleep they avoided, and earn no credit.
        constexpr uint64_t YieldPayoffLimitNs = 50000u;
#if defined( QUOR_THREAD_SANITIZER )
        constexpr uint64_t ThreadSanitizerStackReserve = 1ull << 20;
#endif

        uint32_t* getFutexWord( Waitable* pWaitable )
        {
            // Only the kernel reads through it.
            return reinterpret_cast< uint32_t* >( &pWaitable->state );
        }

        // Sleeps while the count is 0, until woken, interrupted or past the deadline (none: without end). False
        // only when the deadline has passed.
        bool sleepOnWaitable( Waitable* pWaitable, const timespec* pDeadline )
        {
            // Without FUTEX_CLOCK_REALTIME the deadline is on the monotonic clock.
            const long result = syscall( SYS_futex, getFutexWord( pWaitable ), FUTEX_WAIT_BITSET_PRIVATE, 0u,
                                         pDeadline, nullptr, FUTEX_BITSET_MATCH_ANY );
            return result == 0 || errno != ETIMEDOUT;
        }

        void wakeOneSleeper( Waitable* pWaitable )
        {
            syscall( SYS_futex, getFutexWord( pWaitable ), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0u );
        }

        Waitable* createWaitable( uint32_t initialCount, uint32_t maximumCount )
        {
            // Like a kernel object, a handle lives outside the engine's allocators.
            void* pMemory = std::calloc( 1u, sizeof( Waitable ) );
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            Waitable* pWaitable = new( pMemory ) Waitable{};
            pWaitable->state.store( initialCount, std::memory_order_relaxed );
            pWaitable->maximum = maximumCount;
            return pWaitable;
        }

        void freeWaitable( Waitable* pWaitable )
        {
            pWaitable->~Waitable();
            std::free( pWaitable );
        }

        // Adds one count unless the maximum is reached; wakes one sleeper when one sleeps.
        void signalWaitable( Waitable* pWaitable )
        {
            const uint64_t maximum = pWaitable->maximum;
            uint64_t state = pWaitable->state.load( std::memory_order_relaxed );
            do
            {
                if( ( state & WaitableCountMask ) >= maximum )
                {
                    return;
                }
            } while( !pWaitable->state.compare_exchange_weak( state, state + 1u, std::memory_order_release,
                                                              std::memory_order_relaxed ) );
            if( ( state & WaitableSleeperMask ) != 0u )
            {
                wakeOneSleeper( pWaitable );
            }
        }

        void pauseProcessor()
        {
#if defined( __x86_64__ ) || defined( __i386__ )
            _mm_pause();
#elif defined( __aarch64__ )
            __asm__ volatile( "yield" );
#endif
        }

        // Takes one count if there is one.
        bool tryTakeCount( Waitable* pWaitable )
        {
            uint64_t state = pWaitable->state.load( std::memory_order_relaxed );
            while( ( state & WaitableCountMask ) != 0u )
            {
                if( pWaitable->state.compare_exchange_weak( state, state - 1u, std::memory_order_acquire,
                                                            std::memory_order_relaxed ) )
                {
                    return true;
                }
            }
            return false;
        }

        timespec getDeadline( uint32_t milliseconds )
        {
            timespec now;
            clock_gettime( CLOCK_MONOTONIC, &now );
            const uint64_t nanoseconds = uint64_t( now.tv_nsec ) + uint64_t( milliseconds % 1000u ) * 1000000u;
            timespec deadline;
            deadline.tv_sec = now.tv_sec + time_t( milliseconds / 1000u ) + time_t( nanoseconds / 1000000000u );
            deadline.tv_nsec = long( nanoseconds % 1000000000u );
            return deadline;
        }

        bool waitOnWaitable( Waitable* pWaitable, uint64_t timeoutNs )
        {
            if( pWaitable == nullptr )
            {
                return false;
            }
            if( tryTakeCount( pWaitable ) )
            {
                return true;
            }
            const uint32_t milliseconds = thread::convertTimeoutToMilliseconds( timeoutNs );
            if( milliseconds == 0u )
            {
                return false;
            }
            const timespec deadline = milliseconds == thread::WaitForeverMs ? timespec{} : getDeadline( milliseconds );
            const timespec* pDeadline = milliseconds == thread::WaitForeverMs ? nullptr : &deadline;
            // A signal that comes within a few hundred cycles, or once the other runnable threads of this processor
            // had their turn, is taken without sleeping in the kernel and without a wake call by the signaller.
            for( uint32_t attempt = 0u; attempt < SpinPauseCount; ++attempt )
            {
                pauseProcessor();
                if( tryTakeCount( pWaitable ) )
                {
                    return true;
                }
            }
            // Yielding pays only where hand-overs follow each other closely; on an object whose waits end in sleep
            // anyway each yield is a context switch for nothing (on a busy machine there is always another thread to
            // switch to). So it yields while yielding has lately paid off, and tries again every so many waits.
            const uint32_t credit = pWaitable->yieldCredit.load( std::memory_order_relaxed );
            const uint32_t waits = pWaitable->waitsWithoutYield.load( std::memory_order_relaxed );
            const uint32_t spacing = std::max(
                WaitsBetweenYieldTrials, pWaitable->waitsBetweenYieldTrials.load( std::memory_order_relaxed ) );
            if( credit != 0u || waits >= spacing )
            {
                pWaitable->waitsWithoutYield.store( 0u, std::memory_order_relaxed );
                const uint64_t yieldStart = platform::readMonotonicCounter();
                for( uint32_t attempt = 0u; attempt < SpinYieldCount; ++attempt )
                {
                    sched_yield();
                    if( tryTakeCount( pWaitable ) )
                    {
                        // On a busy machine every yield hands the processor away and the signal nearly always comes
                        // meanwhile: counted as paying, the waits of a thread that sleeps between rare signals
                        // became chains of context switches.
                        const bool quick = platform::readMonotonicCounter() - yieldStart < YieldPayoffLimitNs;
                        pWaitable->yieldCredit.store( quick ? MaximumYieldCredit : ( credit != 0u ? credit - 1u : 0u ),
                                                      std::memory_order_relaxed );
                        pWaitable->waitsBetweenYieldTrials.store(
                            quick ? 0u : std::min( spacing * 2u, MaximumWaitsBetweenYieldTrials ),
                            std::memory_order_relaxed );
                        return true;
                    }
                }
                pWaitable->yieldCredit.store( credit != 0u ? credit - 1u : 0u, std::memory_order_relaxed );
                pWaitable->waitsBetweenYieldTrials.store( std::min( spacing * 2u, MaximumWaitsBetweenYieldTrials ),
                                                          std::memory_order_relaxed );
            }
            else
            {
                pWaitable->waitsWithoutYield.store( waits + 1u, std::memory_order_relaxed );
            }

            // Registered as a sleeper, the object stays alive (a close leaves it to the last sleeper) and every
            // signal wakes one sleeper.
            uint64_t state = pWaitable->state.fetch_add( WaitableOneSleeper, std::memory_order_relaxed ) +
                             WaitableOneSleeper;
            bool taken = false;
            bool timedOut = false;
            for( ;; )
            {
                // Leaves in one step: takes a count when there is one, else leaves without when the time is up.
                if( ( state & WaitableCountMask ) != 0u || timedOut )
                {
                    taken = ( state & WaitableCountMask ) != 0u;
                    const uint64_t leaving = state - WaitableOneSleeper - ( taken ? 1u : 0u );
                    if( pWaitable->state.compare_exchange_weak( state, leaving, std::memory_order_acq_rel,
                                                                std::memory_order_relaxed ) )
                    {
                        state = leaving;
                        break;
                    }
                    continue;
                }
                timedOut = !sleepOnWaitable( pWaitable, pDeadline );
                state = pWaitable->state.load( std::memory_order_relaxed );
            }
            if( ( state & WaitableClosed ) != 0u && ( state & WaitableSleeperMask ) == 0u )
            {
                freeWaitable( pWaitable );
            }
            return taken;
        }

        void resetWaitable( Waitable* pWaitable )
        {
            pWaitable->state.fetch_and( ~WaitableCountMask, std::memory_order_relaxed );
        }

        void closeWaitable( Waitable* pWaitable )
        {
            const uint64_t state = pWaitable->state.fetch_or( WaitableClosed, std::memory_order_acq_rel );
            if( ( state & WaitableSleeperMask ) == 0u )
            {
                freeWaitable( pWaitable );
            }
        }

        Waitable* toWaitable( PlatformHandle handle )
        {
            return static_cast< Waitable* >( handle );
        }

        pthread_mutex_t* toMutex( PlatformLock* pLock )
        {
            return reinterpret_cast< pthread_mutex_t* >( pLock->storage );
        }

        // The system keeps 15 bytes of a thread's name.
        void setCurrentThreadDescription( const char* pName )
        {
            char shortName[ 16 ];
            size_t length = 0u;
            while( length < sizeof( shortName ) - 1u && pName[ length ] != '\0' )
            {
                shortName[ length ] = pName[ length ];
                ++length;
            }
            shortName[ length ] = '\0';
            pthread_setname_np( pthread_self(), shortName );
        }

        // Denormal results become zero in every thread of the engine (flush to zero, denormals are zero).
        void flushDenormalsToZero()
        {
#if defined( __x86_64__ ) || defined( __i386__ )
            _mm_setcsr( _mm_getcsr() | 0x8040u );
#elif defined( __aarch64__ )
            uint64_t control;
            __asm__ volatile( "mrs %0, fpcr" : "=r"( control ) );
            control |= uint64_t( 1u ) << 24;
            __asm__ volatile( "msr fpcr, %0" : : "r"( control ) );
#endif
        }

        int32_t getProcessNiceness()
        {
            errno = 0;
            const int niceness = getpriority( PRIO_PROCESS, id_t( getpid() ) );
            return errno == 0 ? int32_t( niceness ) : 0;
        }

        void applyPriority( uint32_t threadId, int32_t priority )
        {
            // Errors are ignored: raising a thread above the process needs a privilege the server may not have.
            setpriority( PRIO_PROCESS, id_t( threadId ), thread::getNicenessOfPriority( priority, getProcessNiceness() ) );
        }

        // Lives on the creator's stack until the new thread has signalled ready.
        struct ThreadLaunch
        {
            NativeThreadRecord* pRecord;
            int32_t priority;
            PlatformHandle ready;
        };

        void* threadEntry( void* pLaunchData )
        {
            const ThreadLaunch* pLaunch = static_cast< const ThreadLaunch* >( pLaunchData );
            NativeThreadRecord* pRecord = pLaunch->pRecord;

            flushDenormalsToZero();
            const SetThreadDescriptionFunction setDescription = getMainThreadRecord().setThreadDescription;
            if( setDescription != nullptr )
            {
                setDescription( pRecord->name );
            }
            // The priority is in place before any code of the caller runs, as if the thread had been created
            // suspended; the creator reads the id once ready is signalled.
            pRecord->threadId = thread::getCurrentThreadId();
            applyPriority( pRecord->threadId, pLaunch->priority );
            thread::signalEventHandle( pLaunch->ready );

            const uint32_t exitCode = pRecord->entryFunction( pRecord->pEntryArgument );
            return reinterpret_cast< void* >( uintptr_t( exitCode ) );
        }

        bool startPlatformThread( NativeThreadRecord* pRecord, int32_t priority, uint64_t stackSize )
        {
            PlatformHandle ready = nullptr;
            if( !thread::createEventHandle( &ready, false ) )
            {
                return false;
            }
            pthread_attr_t attributes;
            pthread_attr_init( &attributes );
            if( stackSize != 0u )
            {
                const uint64_t minimum = uint64_t( PTHREAD_STACK_MIN );
                const uint64_t pageSize = uint64_t( sysconf( _SC_PAGESIZE ) );
                uint64_t size = stackSize > minimum ? stackSize : minimum;
#if defined( QUOR_THREAD_SANITIZER )
                // ThreadSanitizer's per-thread state lies in static thread-local storage, which the C library carves
                // out of the thread's stack (about 0.8 MiB): the thread gets that on top of what it asked for.
                size =
                    size <= ~uint64_t( 0u ) - ThreadSanitizerStackReserve ? size + ThreadSanitizerStackReserve : size;
#endif
                size = size <= ~uint64_t( 0u ) - pageSize ? ( size + pageSize - 1u ) / pageSize * pageSize : size;
                if( size > uint64_t( SIZE_MAX ) || pthread_attr_setstacksize( &attributes, size_t( size ) ) != 0 )
                {
                    pthread_attr_destroy( &attributes );
                    thread::closeHandle( &ready );
                    return false;
                }
            }
            ThreadLaunch launch = { pRecord, priority, ready };
            pthread_t handle;
            const int result = pthread_create( &handle, &attributes, &threadEntry, &launch );
            pthread_attr_destroy( &attributes );
            if( result != 0 )
            {
                thread::closeHandle( &ready );
                return false;
            }
            thread::waitForObject( ready, WaitForeverNs );
            thread::closeHandle( &ready );
            pRecord->platformHandle = uint64_t( handle );
            return true;
        }

        uint32_t joinPlatformThread( const NativeThreadRecord* pRecord )
        {
            void* pResult = nullptr;
            pthread_join( pthread_t( pRecord->platformHandle ), &pResult );
            return uint32_t( reinterpret_cast< uintptr_t >( pResult ) );
        }

        NativeThreadRecord* makeThreadRecord( MemoryAllocator* pAllocator, const char* pName,
                                              NativeThreadEntryFunction function, void* pArgument, int32_t priority,
                                              uint64_t stackSize )
        {
            NativeThreadRecord* pRecord = newObject< NativeThreadRecord >( pAllocator, QUOR_NEW_NAME( NativeThread ) );
            if( pRecord == nullptr )
            {
                traceError( "Could not create thread '%s'. Out of Memory!\n", pName );
                return nullptr;
            }
            snprintf( pRecord->name, sizeof( pRecord->name ), "%s", pName );
            pRecord->platformHandle = 0u;
            pRecord->threadId = 0u;
            pRecord->entryFunction = function;
            pRecord->pEntryArgument = pArgument;
            if( !startPlatformThread( pRecord, priority, stackSize ) )
            {
                traceError( "Could not create thread!\n" );
                MemoryAllocator::deleteObject( pAllocator, pRecord );
                return nullptr;
            }
            return pRecord;
        }
    }

    bool Mutex::create( const char* /*pName*/ )
    {
        thread::initializeLock( &platformLock );
        created = true;
        return true;
    }

    void Mutex::lock()
    {
        pthread_mutex_lock( toMutex( &platformLock ) );
    }

    void Mutex::unlock()
    {
        pthread_mutex_unlock( toMutex( &platformLock ) );
    }

    bool Mutex::tryLock()
    {
        return pthread_mutex_trylock( toMutex( &platformLock ) ) == 0;
    }

    void Mutex::destroy()
    {
        if( created )
        {
            thread::deleteLock( &platformLock );
            created = false;
        }
    }

    bool Event::create( const char* pName, bool initiallySignalled )
    {
        if( !thread::createEventHandle( &handle, initiallySignalled ) )
        {
            traceError( "[Event] Could not create Event %s\n", pName );
            return false;
        }
        created = true;
        return true;
    }

    void Event::signal()
    {
        thread::signalEventHandle( handle );
    }

    bool Event::wait( uint64_t timeoutNs )
    {
        return waitOnWaitable( toWaitable( handle ), timeoutNs );
    }

    void Event::waitForever()
    {
        waitOnWaitable( toWaitable( handle ), WaitForeverNs );
    }

    void Event::reset()
    {
        Waitable* pWaitable = toWaitable( handle );
        if( pWaitable != nullptr )
        {
            resetWaitable( pWaitable );
        }
    }

    void Event::destroy()
    {
        if( created )
        {
            signalAndClose( &handle );
            created = false;
        }
    }

    void Event::signalAndClose( PlatformHandle* pHandle )
    {
        thread::signalEventHandle( *pHandle );
        thread::closeHandle( pHandle );
    }

    bool Semaphore::create( const char* /*pName*/, int32_t initialCount, int32_t maximumCount )
    {
        if( !thread::createSemaphoreHandle( &handle, initialCount, maximumCount ) )
        {
            return false;
        }
        created = true;
        return true;
    }

    void Semaphore::release()
    {
        thread::signalEventHandle( handle );
    }

    void Semaphore::destroy()
    {
        if( created )
        {
            thread::closeHandle( &handle );
            created = false;
        }
    }

    ThreadLocalSlot ThreadLocalSlot::create()
    {
        pthread_key_t key;
        if( pthread_key_create( &key, nullptr ) != 0 )
        {
            return ThreadLocalSlot{ ErrorId_OutOfHandles, 0u };
        }
        return ThreadLocalSlot{ ErrorId_Ok, uint32_t( key ) };
    }

    void ThreadLocalSlot::destroy( uint32_t index )
    {
        pthread_key_delete( pthread_key_t( index ) );
    }

    void* ThreadLocalSlot::getValue( uint32_t index )
    {
        return pthread_getspecific( pthread_key_t( index ) );
    }

    void ThreadLocalSlot::setValue( uint32_t index, void* pValue )
    {
        pthread_setspecific( pthread_key_t( index ), pValue );
    }

    bool NativeThread::create( MemoryAllocator* pAllocator, const char* pName, NativeThreadFunction threadFunction,
                               int32_t priority, uint64_t stackSize, int32_t /*processorHint*/ )
    {
        function = threadFunction;
        stopRequested.store( false );
        started = false;
        pArgument = nullptr;
        snprintf( name, sizeof( name ), "%s", pName != nullptr ? pName : "" );
        if( !startEvent.create( name, false ) )
        {
            return false;
        }
        pRecord = makeThreadRecord( pAllocator, name, &NativeThread::runAfterStart, this, priority, stackSize );
        if( pRecord == nullptr )
        {
            startEvent.destroy();
            return false;
        }
        return true;
    }

    void NativeThread::start( void* pThreadArgument )
    {
        pArgument = pThreadArgument;
        started = true;
        startEvent.signal();
    }

    uint32_t NativeThread::join( MemoryAllocator* pAllocator )
    {
        if( pRecord == nullptr )
        {
            return 0u;
        }
        if( !started )
        {
            // Never started: the thread is released only to end, without running its function.
            stopRequested.store( true );
        }
        startEvent.signal();
        const uint32_t exitCode = joinPlatformThread( pRecord );
        MemoryAllocator::deleteObject( pAllocator, pRecord );
        pRecord = nullptr;
        startEvent.destroy();
        return exitCode;
    }

    uint32_t NativeThread::runAfterStart( void* pThreadData )
    {
        NativeThread* pThread = static_cast< NativeThread* >( pThreadData );
        pThread->startEvent.waitForever();
        // start wrote started and the argument before it signalled, so the wait orders them.
        if( !pThread->started )
        {
            return 0u;
        }
        return pThread->function( pThread );
    }

    namespace thread
    {
        bool createEventHandle( PlatformHandle* pHandle, bool initiallySignalled )
        {
            *pHandle = createWaitable( initiallySignalled ? 1u : 0u, 1u );
            return *pHandle != nullptr;
        }

        void signalEventHandle( PlatformHandle handle )
        {
            if( handle != nullptr )
            {
                signalWaitable( toWaitable( handle ) );
            }
        }

        bool waitForEventHandle( PlatformHandle handle, uint64_t timeoutNs )
        {
            return waitOnWaitable( toWaitable( handle ), timeoutNs );
        }

        bool waitForObject( PlatformHandle handle, uint64_t timeoutNs )
        {
            return waitOnWaitable( toWaitable( handle ), timeoutNs );
        }

        bool createSemaphoreHandle( PlatformHandle* pHandle, int32_t initialCount, int32_t maximumCount )
        {
            if( maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount )
            {
                *pHandle = nullptr;
                return false;
            }
            *pHandle = createWaitable( uint32_t( initialCount ), uint32_t( maximumCount ) );
            return *pHandle != nullptr;
        }

        void closeHandle( PlatformHandle* pHandle )
        {
            if( *pHandle != nullptr )
            {
                closeWaitable( toWaitable( *pHandle ) );
                *pHandle = nullptr;
            }
        }

        void initializeLock( PlatformLock* pLock )
        {
            pthread_mutexattr_t attributes;
            pthread_mutexattr_init( &attributes );
            pthread_mutexattr_settype( &attributes, PTHREAD_MUTEX_RECURSIVE );
            pthread_mutex_init( toMutex( pLock ), &attributes );
            pthread_mutexattr_destroy( &attributes );
        }

        void deleteLock( PlatformLock* pLock )
        {
            pthread_mutex_destroy( toMutex( pLock ) );
        }

        NativeThreadRecord* createNativeThread( MemoryAllocator* pAllocator, const char* pName,
                                                NativeThreadEntryFunction function, void* pArgument, int32_t priority,
                                                uint64_t stackSize )
        {
            char name[ 32 ];
            snprintf( name, sizeof( name ), "%s", pName != nullptr ? pName : "" );
            return makeThreadRecord( pAllocator, name, function, pArgument, priority, stackSize );
        }

        uint32_t joinNativeThread( MemoryAllocator* pAllocator, NativeThreadRecord* pRecord )
        {
            if( pRecord == nullptr )
            {
                return 0u;
            }
            const uint32_t exitCode = joinPlatformThread( pRecord );
            MemoryAllocator::deleteObject( pAllocator, pRecord );
            return exitCode;
        }

        void setNativeThreadPriority( NativeThreadRecord* pRecord, int32_t priority )
        {
            applyPriority( pRecord->threadId, priority );
        }

        int32_t getNicenessOfPriority( int32_t priority, int32_t processNiceness )
        {
            int32_t offset = 0;
            switch( priority )
            {
                case ThreadPriority_Idle: return 19;
                case ThreadPriority_Lowest: offset = 4; break;
                case ThreadPriority_BelowNormal: offset = 2; break;
                case ThreadPriority_AboveNormal: offset = -2; break;
                case ThreadPriority_TimeCritical: offset = -10; break;
                default: break;
            }
            const int32_t niceness = processNiceness + offset;
            return niceness < -20 ? -20 : ( niceness > 19 ? 19 : niceness );
        }

        uint32_t getCurrentThreadId()
        {
            return uint32_t( gettid() );
        }

        uint32_t getCurrentProcessorNumber()
        {
            const int processor = sched_getcpu();
            return processor >= 0 ? uint32_t( processor ) : 0u;
        }

        void sleepNs( uint64_t durationNs )
        {
            const uint32_t milliseconds = convertTimeoutToMilliseconds( durationNs );
            if( milliseconds == 0u )
            {
                sched_yield();
                return;
            }
            if( milliseconds == WaitForeverMs )
            {
                for( ;; )
                {
                    pause();
                }
            }
            timespec remaining = { time_t( milliseconds / 1000u ), long( milliseconds % 1000u ) * 1000000L };
            while( nanosleep( &remaining, &remaining ) != 0 && errno == EINTR )
            {
            }
        }

        Result< uint64_t > getThreadContextSwitchCount()
        {
            QUOR_REPORT_NOT_IMPLEMENTED( "quor::thread::getThreadContextSwitchCount" );
            return Result< uint64_t >::failure( ErrorId_NotImplemented );
        }

        SetThreadDescriptionFunction findSetThreadDescriptionFunction()
        {
            return &setCurrentThreadDescription;
        }
    }
}
