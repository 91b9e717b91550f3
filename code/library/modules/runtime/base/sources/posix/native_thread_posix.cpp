#include "base/sources/global/native_thread.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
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

        // The stand-in for the kernel objects behind event and semaphore handles: a count up to a maximum under a
        // lock, with a condition variable on the monotonic clock. An event is such a count with maximum 1, which
        // makes it auto-reset: each wait takes the one pending signal.
        struct Waitable
        {
            pthread_mutex_t mutex;
            pthread_cond_t condition;
            uint32_t count;
            uint32_t maximum;
            uint32_t waiterCount;
            bool closed;  // the handle is closed; the last waiter frees the object
        };

        Waitable* createWaitable( uint32_t initialCount, uint32_t maximumCount )
        {
            // Like a kernel object, a handle lives outside the engine's allocators.
            void* pMemory = std::calloc( 1u, sizeof( Waitable ) );
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            Waitable* pWaitable = new( pMemory ) Waitable{};
            pthread_condattr_t attributes;
            pthread_condattr_init( &attributes );
            pthread_condattr_setclock( &attributes, CLOCK_MONOTONIC );
            const int conditionResult = pthread_cond_init( &pWaitable->condition, &attributes );
            pthread_condattr_destroy( &attributes );
            if( conditionResult != 0 )
            {
                std::free( pMemory );
                return nullptr;
            }
            if( pthread_mutex_init( &pWaitable->mutex, nullptr ) != 0 )
            {
                pthread_cond_destroy( &pWaitable->condition );
                std::free( pMemory );
                return nullptr;
            }
            pWaitable->count = initialCount;
            pWaitable->maximum = maximumCount;
            return pWaitable;
        }

        void freeWaitable( Waitable* pWaitable )
        {
            pthread_cond_destroy( &pWaitable->condition );
            pthread_mutex_destroy( &pWaitable->mutex );
            std::free( pWaitable );
        }

        // Adds one count unless the maximum is reached; wakes one waiter when one sleeps. The wake stays under the
        // lock: a waiter woken early could take the count, and its owner close and free the object, before a wake
        // made after the unlock ran.
        void signalWaitable( Waitable* pWaitable )
        {
            pthread_mutex_lock( &pWaitable->mutex );
            if( pWaitable->count < pWaitable->maximum )
            {
                ++pWaitable->count;
                if( pWaitable->waiterCount != 0u )
                {
                    pthread_cond_signal( &pWaitable->condition );
                }
            }
            pthread_mutex_unlock( &pWaitable->mutex );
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
            const uint32_t milliseconds = thread::convertTimeoutToMilliseconds( timeoutNs );
            pthread_mutex_lock( &pWaitable->mutex );
            if( pWaitable->count == 0u && milliseconds != 0u )
            {
                ++pWaitable->waiterCount;
                if( milliseconds == thread::WaitForeverMs )
                {
                    while( pWaitable->count == 0u )
                    {
                        pthread_cond_wait( &pWaitable->condition, &pWaitable->mutex );
                    }
                }
                else
                {
                    const timespec deadline = getDeadline( milliseconds );
                    while( pWaitable->count == 0u )
                    {
                        if( pthread_cond_timedwait( &pWaitable->condition, &pWaitable->mutex, &deadline ) == ETIMEDOUT )
                        {
                            break;
                        }
                    }
                }
                --pWaitable->waiterCount;
            }
            const bool taken = pWaitable->count != 0u;
            if( taken )
            {
                --pWaitable->count;
            }
            const bool release = pWaitable->closed && pWaitable->waiterCount == 0u;
            pthread_mutex_unlock( &pWaitable->mutex );
            if( release )
            {
                freeWaitable( pWaitable );
            }
            return taken;
        }

        void closeWaitable( Waitable* pWaitable )
        {
            pthread_mutex_lock( &pWaitable->mutex );
            pWaitable->closed = true;
            const bool release = pWaitable->waiterCount == 0u;
            pthread_mutex_unlock( &pWaitable->mutex );
            if( release )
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
            pthread_mutex_lock( &pWaitable->mutex );
            pWaitable->count = 0u;
            pthread_mutex_unlock( &pWaitable->mutex );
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
