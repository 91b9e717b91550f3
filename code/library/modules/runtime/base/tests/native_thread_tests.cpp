/*
 * Exercises the native threading layer through its public calls: time-out conversion, auto-reset
 * events, counting semaphores, reentrant mutexes, raw thread records from createNativeThread, and
 * the NativeThread wrapper, whose function only runs after start. Time-outs are passed in
 * nanoseconds throughout. Shared state reaches a thread through its void pointer argument, because
 * the entry functions are capture-free lambdas that must convert to plain function pointers.
 * Threads are joined through the RecordingAllocator that created them, and a live count of zero
 * afterwards shows the join gave back the record. Tests on NativeThreadTest bracket each case with
 * initializeMainThread and shutdownMainThread, and further tests cover niceness, stack sizes,
 * names, thread local slots, per-thread allocators and small services.
 */
#include "base/sources/global/native_thread.h"

#include "base/sources/global/memory_allocator.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#if defined( __x86_64__ ) || defined( __i386__ )
#include <xmmintrin.h>
#endif

namespace quor
{
    namespace
    {
        using test::captureOutput;
        // Reads the calling thread's nice value. On Linux, getpriority with PRIO_PROCESS and a
        // thread id acts on that one thread, which is what lets the priority tests see a niceness
        // per thread.
        int32_t getOwnNiceness()
        {
            return int32_t( getpriority( PRIO_PROCESS, id_t( thread::getCurrentThreadId() ) ) );
        }

        // Runs a function on a thread made by createNativeThread and answers its exit code.
        uint32_t runOnThread( std::function< uint32_t() > function, int32_t priority = ThreadPriority_Normal,
                              uint64_t stackSize = 0u )
        {
            // The std::function travels as the address of this parameter. That address stays valid
            // because the thread is joined before runOnThread returns. The lambda captures
            // nothing, so it converts to the plain entry pointer.
            test::RecordingAllocator allocator;
            NativeThreadRecord* pRecord = thread::createNativeThread(
                &allocator, "TestThread",
                []( void* pArgument ) { return ( *static_cast< std::function< uint32_t() >* >( pArgument ) )(); },
                &function, priority, stackSize );
            EXPECT_NE( nullptr, pRecord );
            const uint32_t exitCode = thread::joinNativeThread( &allocator, pRecord );
            // Zero live allocations after the join shows that joinNativeThread gave back
            // everything createNativeThread took from this allocator.
            EXPECT_EQ( 0u, allocator.getLiveCount() );
            return exitCode;
        }

        class NativeThreadTest : public testing::Test
        {
        protected:
            // Main thread setup is counted (see the MainThread test), so each SetUp must be
            // balanced by exactly one TearDown.
            void SetUp() override { initializeMainThread(); }
            void TearDown() override { shutdownMainThread(); }
        };
    }

    TEST( ThreadTimeout, ConversionToMilliseconds )
    {
        struct Case
        {
            uint64_t nanoseconds;
            uint32_t milliseconds;
        };
        // Conversion divides by 1,000,000 and truncates, so 1999999 ns gives 1 ms. The largest
        // finite result is 4294967294 ms. From 4294967295000000 ns, whose quotient would be
        // 4294967295, the answer is WaitForeverMs, and WaitForeverNs maps there too.
        const Case cases[] = {
            { 0u, 0u },
            { 999999u, 0u },
            { 1000000u, 1u },
            { 1999999u, 1u },
            { 4294967294999999ull, 4294967294u },
            { 4294967295000000ull - 1u, 4294967294u },
            { 4294967295000000ull, thread::WaitForeverMs },
            { WaitForeverNs, thread::WaitForeverMs },
        };
        for( const Case& testCase : cases )
        {
            EXPECT_EQ( testCase.milliseconds, thread::convertTimeoutToMilliseconds( testCase.nanoseconds ) ) << testCase.nanoseconds;
        }
    }

    TEST( Event, WaitsAndPolls )
    {
        Event event;
        ASSERT_TRUE( event.create( "Test", false ) );
        EXPECT_TRUE( event.created );
        // The event starts unsignalled. 999999 ns truncates to 0 ms and is only a poll, while
        // 1000000 ns waits a real millisecond; none of the three may succeed.
        EXPECT_FALSE( event.wait( 0u ) );
        EXPECT_FALSE( event.wait( 999999u ) );
        EXPECT_FALSE( event.wait( 1000000u ) );

        event.signal();
        EXPECT_TRUE( event.wait( 0u ) );
        // The wait reset the event.
        EXPECT_FALSE( event.wait( 0u ) );

        event.signal();
        EXPECT_TRUE( event.wait( 999999u ) );

        // Two signals without a waiter release one wait only.
        event.signal();
        event.signal();
        EXPECT_TRUE( event.wait( 0u ) );
        EXPECT_FALSE( event.wait( 0u ) );

        event.signal();
        // reset drops a pending signal, so the following poll finds nothing.
        event.reset();
        EXPECT_FALSE( event.wait( 0u ) );

        event.signal();
        // waitForever consumes the signal exactly as a timed wait does.
        event.waitForever();
        EXPECT_FALSE( event.wait( 0u ) );
        event.destroy();

        Event signalled;
        // Passing true at creation starts the event signalled. The first poll takes that state and
        // the second finds it already reset.
        ASSERT_TRUE( signalled.create( "Signalled", true ) );
        EXPECT_TRUE( signalled.wait( 0u ) );
        EXPECT_FALSE( signalled.wait( 0u ) );
        signalled.destroy();
    }

    TEST( Event, ASignalReleasesOneWaiterAtATime )
    {
        Event work;
        Semaphore finished;
        ASSERT_TRUE( work.create( "Work", false ) );
        ASSERT_TRUE( finished.create( "Finished", 0, 2 ) );
        // Capture-free entry functions get one pointer, so both objects travel inside one struct.
        struct Shared
        {
            Event* pWork;
            Semaphore* pFinished;
        } shared = { &work, &finished };

        test::RecordingAllocator allocator;
        NativeThreadRecord* records[ 2 ];
        for( NativeThreadRecord*& pRecord : records )
        {
            pRecord = thread::createNativeThread(
                &allocator, "Waiter",
                []( void* pArgument )
                {
                    Shared* pShared = static_cast< Shared* >( pArgument );
                    // Each waiter blocks without end and then adds one count to finished, so the
                    // main thread can count how many waiters got through.
                    const bool signalled = pShared->pWork->wait( WaitForeverNs );
                    pShared->pFinished->release();
                    return uint32_t( signalled ? 1u : 0u );
                },
                &shared, ThreadPriority_Normal, 0u );
            ASSERT_NE( nullptr, pRecord );
        }

        work.signal();
        // After the first signal, exactly one finished count appears. The zero-time poll that
        // follows must fail, whichever waiter ran first.
        EXPECT_TRUE( thread::waitForObject( finished.handle, WaitForeverNs ) );
        // Only one waiter got the signal, however the two were scheduled.
        EXPECT_FALSE( thread::waitForObject( finished.handle, 0u ) );
        work.signal();
        EXPECT_TRUE( thread::waitForObject( finished.handle, WaitForeverNs ) );

        // Both exit codes are 1 because each waiter's wait succeeded once. The final poll shows
        // that no signal was left over.
        EXPECT_EQ( 1u, thread::joinNativeThread( &allocator, records[ 0 ] ) );
        EXPECT_EQ( 1u, thread::joinNativeThread( &allocator, records[ 1 ] ) );
        EXPECT_FALSE( work.wait( 0u ) );
        work.destroy();
        finished.destroy();
    }

    TEST( Event, HandleForms )
    {
        PlatformHandle handle = nullptr;
        ASSERT_TRUE( thread::createEventHandle( &handle, false ) );
        EXPECT_FALSE( thread::waitForEventHandle( handle, 0u ) );
        thread::signalEventHandle( handle );
        // waitForObject accepts an event handle and consumes its signal just as waitForEventHandle
        // does.
        EXPECT_TRUE( thread::waitForObject( handle, 0u ) );
        thread::signalEventHandle( handle );
        EXPECT_TRUE( thread::waitForEventHandle( handle, WaitForeverNs ) );
        // signalAndClose signals, closes and then nulls the caller's handle, so the closeHandle
        // call after it is given a null handle.
        Event::signalAndClose( &handle );
        EXPECT_EQ( nullptr, handle );
        thread::closeHandle( &handle );

        // A null handle never waits.
        EXPECT_FALSE( thread::waitForObject( nullptr, WaitForeverNs ) );
        // Signalling a null handle is expected to return without effect.
        thread::signalEventHandle( nullptr );

        // Only the pairing of initializeLock and deleteLock on a stack lock is exercised here.
        PlatformLock lock;
        thread::initializeLock( &lock );
        thread::deleteLock( &lock );
    }

    TEST( Event, DestroyTwiceDoesNothingTheSecondTime )
    {
        // destroy is called on objects that were never created and again on ones already
        // destroyed. Each call must leave created false and, where checked, the handle null.
        Event unused;
        unused.destroy();
        EXPECT_FALSE( unused.created );

        Event event;
        ASSERT_TRUE( event.create( "Twice", false ) );
        event.destroy();
        EXPECT_FALSE( event.created );
        EXPECT_EQ( nullptr, event.handle );
        event.destroy();

        Mutex mutex;
        mutex.destroy();
        ASSERT_TRUE( mutex.create( "Twice" ) );
        mutex.destroy();
        EXPECT_FALSE( mutex.created );
        mutex.destroy();

        Semaphore semaphore;
        semaphore.destroy();
        ASSERT_TRUE( semaphore.create( "Twice", 0, 1 ) );
        semaphore.destroy();
        EXPECT_FALSE( semaphore.created );
        EXPECT_EQ( nullptr, semaphore.handle );
        semaphore.destroy();
    }

    TEST( Semaphore, CountsUpToItsMaximum )
    {
        Semaphore semaphore;
        // The semaphore starts with count 2 and maximum 3, so exactly two waits succeed before the
        // third poll fails.
        ASSERT_TRUE( semaphore.create( "Counter", 2, 3 ) );
        EXPECT_TRUE( thread::waitForObject( semaphore.handle, 0u ) );
        EXPECT_TRUE( thread::waitForObject( semaphore.handle, 999999u ) );
        EXPECT_FALSE( thread::waitForObject( semaphore.handle, 0u ) );

        // Five releases on an empty semaphore stop at its maximum of 3, not 5. Exactly three waits
        // then succeed, and a 1 ms wait fails.
        for( int i = 0; i < 5; ++i )
        {
            semaphore.release();
        }
        for( int i = 0; i < 3; ++i )
        {
            EXPECT_TRUE( thread::waitForObject( semaphore.handle, 0u ) ) << i;
        }
        EXPECT_FALSE( thread::waitForObject( semaphore.handle, 1000000u ) );
        semaphore.destroy();

        // Each pair is an initial count and a maximum. The cases are an initial count above the
        // maximum, a maximum of zero and a negative initial count. create must fail without
        // printing anything.
        const int32_t invalidCounts[][ 2 ] = { { 4, 3 }, { 0, 0 }, { -1, 3 } };
        for( const int32_t* pCounts : invalidCounts )
        {
            Semaphore invalid;
            EXPECT_EQ( "", captureOutput( [ & ] { EXPECT_FALSE( invalid.create( "Invalid", pCounts[ 0 ], pCounts[ 1 ] ) ); } ) );
            EXPECT_FALSE( invalid.created );
        }
    }

    TEST( Semaphore, HandsEachCountToOneWaiter )
    {
        Semaphore items;
        // The maximum is 2147483647, so the 1000 releases are never capped even if the consumer
        // lags far behind.
        ASSERT_TRUE( items.create( "Items", 0, 2147483647 ) );
        test::RecordingAllocator allocator;
        NativeThreadRecord* pConsumer = thread::createNativeThread(
            &allocator, "Consumer",
            []( void* pArgument )
            {
                uint32_t count = 0u;
                for( int i = 0; i < 1000; ++i )
                {
                    // The consumer counts successful waits. The exit code of 1000 shows that each
                    // release woke exactly one wait, and the final poll shows that none were left.
                    count += thread::waitForObject( static_cast< Semaphore* >( pArgument )->handle, WaitForeverNs ) ? 1u : 0u;
                }
                return count;
            },
            &items, ThreadPriority_Normal, 0u );
        ASSERT_NE( nullptr, pConsumer );
        for( int i = 0; i < 1000; ++i )
        {
            items.release();
        }
        EXPECT_EQ( 1000u, thread::joinNativeThread( &allocator, pConsumer ) );
        EXPECT_FALSE( thread::waitForObject( items.handle, 0u ) );
        items.destroy();
    }

    // The owner of an event may close it as soon as its wait returns, while the signalling thread is still inside
    // signal: the signal must not touch the object after the waiter could have taken the count (the address
    // checker sees any such access). Waits without end and with a time-out both sleep and wake here.
    TEST( Event, TheWaiterMayCloseTheEventTheMomentItWakes )
    {
        // Each round is three thread switches; on a machine busy with other work a switch can take milliseconds, so
        // the rounds stop early (the race still gets a thousand tries) rather than run for many minutes.
        constexpr int Rounds = 20000;
        constexpr int LeastRounds = 1000;
        // This deadline only ends the loop after LeastRounds rounds have run.
        const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::seconds( 20 );
        // handed passes a fresh handle to the owner, and received confirms that the owner has
        // loaded it. The handle is atomic because both threads touch it without a lock.
        struct Shared
        {
            Semaphore handed;
            Semaphore received;
            std::atomic< PlatformHandle > handle;
        } shared;
        shared.handle.store( nullptr );
        ASSERT_TRUE( shared.handed.create( "Handed", 0, 1 ) );
        ASSERT_TRUE( shared.received.create( "Received", 0, 1 ) );
        test::RecordingAllocator allocator;
        NativeThreadRecord* pOwner = thread::createNativeThread(
            &allocator, "Owner",
            []( void* pArgument )
            {
                Shared* pShared = static_cast< Shared* >( pArgument );
                uint32_t taken = 0u;
                for( uint32_t round = 0u;; ++round )
                {
                    // The owner releases received only after loading the handle. After that
                    // release the main thread may signal at any moment.
                    thread::waitForObject( pShared->handed.handle, WaitForeverNs );
                    PlatformHandle handle = pShared->handle.load();
                    pShared->received.release();
                    if( handle == nullptr )
                    {
                        return taken;  // no more rounds
                    }
                    // Even rounds wait without end and odd rounds wait 60 s (60000000000 ns), so
                    // both sleeping paths meet the race.
                    const uint64_t timeout = round % 2u == 0u ? WaitForeverNs : 60000000000ull;
                    taken += thread::waitForEventHandle( handle, timeout ) ? 1u : 0u;
                    // The handle is closed straight after the wait returns. This is the case where
                    // signal may still be running on the other thread.
                    thread::closeHandle( &handle );
                }
            },
            &shared, ThreadPriority_Normal, 0u );
        ASSERT_NE( nullptr, pOwner );
        int rounds = 0;
        // The loop runs at least LeastRounds rounds and at most Rounds rounds. Between those
        // limits it stops once busyUntil has passed.
        for( ; rounds < Rounds && ( rounds < LeastRounds || std::chrono::steady_clock::now() < busyUntil ); ++rounds )
        {
            PlatformHandle handle = nullptr;
            // A new event is made for each round, because the owner closes every handle it takes.
            ASSERT_TRUE( thread::createEventHandle( &handle, false ) );
            shared.handle.store( handle );
            shared.handed.release();
            thread::waitForObject( shared.received.handle, WaitForeverNs );
            // From here the handle belongs to the owner, which may already have closed it when signal returns.
            thread::signalEventHandle( handle );
        }
        // A null handle ends the owner's loop. Waiting on received makes sure the owner's last
        // release has finished before the semaphores are destroyed.
        shared.handle.store( nullptr );
        shared.handed.release();
        thread::waitForObject( shared.received.handle, WaitForeverNs );
        // Every round is signalled, so every wait succeeds and the owner's count equals the number
        // of rounds run.
        EXPECT_EQ( uint32_t( rounds ), thread::joinNativeThread( &allocator, pOwner ) );
        shared.handed.destroy();
        shared.received.destroy();
    }

    TEST( Mutex, IsReentrantAndExcludesOtherThreads )
    {
        Mutex mutex;
        ASSERT_TRUE( mutex.create( "Test" ) );
        // Two lock calls and one tryLock give this thread three holds on the mutex.
        mutex.lock();
        mutex.lock();
        EXPECT_TRUE( mutex.tryLock() );
        // Another thread cannot enter while any hold remains. After two unlocks, one hold is still
        // left and tryLock still fails.
        EXPECT_EQ( 0u, runOnThread( [ & ] { return mutex.tryLock() ? 1u : 0u; } ) );
        mutex.unlock();
        mutex.unlock();
        EXPECT_EQ( 0u, runOnThread( [ & ] { return mutex.tryLock() ? 1u : 0u; } ) );
        mutex.unlock();
        // After the third unlock the mutex is free. The helper thread unlocks before returning, so
        // destroy is given a free mutex.
        EXPECT_EQ( 1u, runOnThread(
                           [ & ]
                           {
                               const bool entered = mutex.tryLock();
                               if( entered )
                               {
                                   mutex.unlock();
                               }
                               return entered ? 1u : 0u;
                           } ) );
        mutex.destroy();
    }

    TEST( Mutex, GuardsSharedData )
    {
        struct Shared
        {
            Mutex mutex;
            uint64_t counter = 0u;
        } shared;
        ASSERT_TRUE( shared.mutex.create( "Counter" ) );
        test::RecordingAllocator allocator;
        std::vector< NativeThreadRecord* > records;
        for( int i = 0; i < 4; ++i )
        {
            records.push_back( thread::createNativeThread(
                &allocator, "Adder",
                []( void* pArgument )
                {
                    Shared* pShared = static_cast< Shared* >( pArgument );
                    // Four threads each add 10000, so the total must be 40000. Any lost update
                    // under a broken lock would show as a smaller total.
                    for( int step = 0; step < 10000; ++step )
                    {
                        pShared->mutex.lock();
                        ++pShared->counter;
                        pShared->mutex.unlock();
                    }
                    return 0u;
                },
                &shared, ThreadPriority_Normal, 0u ) );
        }
        for( NativeThreadRecord* pRecord : records )
        {
            thread::joinNativeThread( &allocator, pRecord );
        }
        EXPECT_EQ( 40000u, shared.counter );
        shared.mutex.destroy();
    }

    TEST_F( NativeThreadTest, CreateStartJoin )
    {
        test::RecordingAllocator allocator;
        NativeThread worker;
        EXPECT_EQ( nullptr, worker.pRecord );
        // The system thread starts at once, but its record runs NativeThread::runAfterStart with
        // the wrapper as argument. The given function only runs after start supplies pArgument, as
        // the never-started test shows.
        ASSERT_TRUE( worker.create(
            &allocator, "Worker",
            []( NativeThread* pThread ) { return *static_cast< uint32_t* >( pThread->pArgument ) + 1u; },
            ThreadPriority_Normal, 0u, -1 ) );
        ASSERT_NE( nullptr, worker.pRecord );
        // The one live allocation is the thread record, recorded under the name new:NativeThread.
        EXPECT_EQ( "new:NativeThread", allocator.getLastName() );
        EXPECT_EQ( 1u, allocator.getLiveCount() );
        EXPECT_STREQ( "Worker", worker.name );
        EXPECT_STREQ( "Worker", worker.pRecord->name );
        EXPECT_NE( 0u, worker.pRecord->threadId );
        EXPECT_NE( thread::getCurrentThreadId(), worker.pRecord->threadId );
        EXPECT_EQ( reinterpret_cast< void* >( &NativeThread::runAfterStart ),
                   reinterpret_cast< void* >( worker.pRecord->entryFunction ) );
        EXPECT_EQ( &worker, worker.pRecord->pEntryArgument );
        EXPECT_TRUE( worker.startEvent.created );

        uint32_t value = 41u;
        worker.start( &value );
        // The function returns 41 + 1 = 42. Join frees the record, nulls pRecord and destroys
        // startEvent.
        EXPECT_EQ( 42u, worker.join( &allocator ) );
        EXPECT_EQ( nullptr, worker.pRecord );
        EXPECT_FALSE( worker.startEvent.created );
        EXPECT_EQ( 0u, allocator.getLiveCount() );

        // A joined thread object can be created again.
        ASSERT_TRUE( worker.create( &allocator, "Again", []( NativeThread* ) { return 7u; }, ThreadPriority_Normal, 0u, -1 ) );
        worker.start( nullptr );
        EXPECT_EQ( 7u, worker.join( &allocator ) );
        // With no record left, a second join returns 0.
        EXPECT_EQ( 0u, worker.join( &allocator ) );
    }

    TEST_F( NativeThreadTest, WorkerLoopUntilStopRequested )
    {
        struct Work
        {
            Event wakeUp;
            Event done;
            uint32_t passes = 0u;
        } work;
        ASSERT_TRUE( work.wakeUp.create( "WakeUp", false ) );
        ASSERT_TRUE( work.done.create( "Done", false ) );

        test::RecordingAllocator allocator;
        NativeThread worker;
        ASSERT_TRUE( worker.create(
            &allocator, "Loop",
            []( NativeThread* pThread )
            {
                Work* pWork = static_cast< Work* >( pThread->pArgument );
                while( !pThread->stopRequested )
                {
                    // The 100 ms time-out (100000000 ns) lets the loop check stopRequested again
                    // even when no signal arrives.
                    if( pWork->wakeUp.wait( 100000000u ) )
                    {
                        ++pWork->passes;
                        pWork->done.signal();
                    }
                }
                return 1000u + pWork->passes;
            },
            ThreadPriority_AboveNormal, 256u * 1024u, -1 ) );
        worker.start( &work );
        for( int i = 0; i < 5; ++i )
        {
            // Waiting on done after each wake-up makes each signal count as exactly one pass, five
            // in all.
            work.wakeUp.signal();
            ASSERT_TRUE( work.done.wait( WaitForeverNs ) );
        }
        // The last signal after the stop request may be caught inside the wait and counted as a
        // sixth pass, giving 1006. If the worker sees stopRequested first, the result is 1005.
        worker.stopRequested = true;
        work.wakeUp.signal();
        const uint32_t exitCode = worker.join( &allocator );
        EXPECT_TRUE( exitCode == 1005u || exitCode == 1006u ) << exitCode;
        work.wakeUp.destroy();
        work.done.destroy();
    }

    TEST_F( NativeThreadTest, NamesAreCut )
    {
        const char* const pLong = "A_thread_name_of_forty_characters_long!!";
        ASSERT_EQ( 40u, strlen( pLong ) );
        test::RecordingAllocator allocator;
        NativeThread worker;
        ASSERT_TRUE( worker.create(
            &allocator, pLong,
            []( NativeThread* pThread )
            {
                // pthread_getname_np needs at least 16 bytes, so 32 is ample room.
                char systemName[ 32 ] = {};
                pthread_getname_np( pthread_self(), systemName, sizeof( systemName ) );
                *static_cast< std::string* >( pThread->pArgument ) = systemName;
                return 0u;
            },
            ThreadPriority_Normal, 0u, -1 ) );
        // The 40-character name is cut to its first 31 characters, both in the wrapper and in its
        // record.
        EXPECT_EQ( std::string( pLong, 31u ), worker.name );
        EXPECT_EQ( std::string( pLong, 31u ), worker.pRecord->name );
        std::string systemName;
        worker.start( &systemName );
        worker.join( &allocator );
        // The system keeps the first 15 bytes.
        EXPECT_EQ( std::string( pLong, 15u ), systemName );

        // A null name yields empty strings in both copies.
        ASSERT_TRUE( worker.create( &allocator, nullptr, []( NativeThread* ) { return 0u; }, ThreadPriority_Normal, 0u, -1 ) );
        EXPECT_STREQ( "", worker.name );
        EXPECT_STREQ( "", worker.pRecord->name );
        worker.start( nullptr );
        worker.join( &allocator );
    }

    TEST_F( NativeThreadTest, JoiningAThreadThatNeverStartedDoesNotRunIt )
    {
        test::RecordingAllocator allocator;
        NativeThread never;
        // Joining a wrapper that was never created returns 0.
        EXPECT_EQ( 0u, never.join( &allocator ) );

        // The counter is static because the entry lambda must stay capture-free and still needs to
        // reach it.
        static std::atomic< int > s_runs{ 0 };
        NativeThread worker;
        ASSERT_TRUE( worker.create(
            &allocator, "Idle",
            []( NativeThread* )
            {
                ++s_runs;
                return 99u;
            },
            ThreadPriority_Normal, 0u, -1 ) );
        // Joining a created but unstarted thread returns 0 and sets stopRequested. The function
        // never runs, and the record and start event are released.
        EXPECT_EQ( 0u, worker.join( &allocator ) );
        EXPECT_EQ( 0, s_runs.load() );
        EXPECT_TRUE( worker.stopRequested );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        EXPECT_FALSE( worker.startEvent.created );
    }

    TEST_F( NativeThreadTest, PrioritiesMapToNiceness )
    {
        const int32_t base = getOwnNiceness();
        // Niceness may be negative but exit codes are unsigned, so 100 is added in the thread and
        // subtracted here. For example, niceness -2 travels as 98.
        auto nicenessOf = [ & ]( int32_t priority )
        { return int32_t( runOnThread( [] { return uint32_t( getOwnNiceness() + 100 ); }, priority ) ) - 100; };

        // 3 and every value outside the table mean Normal.
        for( int32_t priority : { 3, 7, -1, 6, 1000 } )
        {
            EXPECT_EQ( base, nicenessOf( priority ) ) << priority;
            // getNicenessOfPriority is checked directly as well, so the mapping is tested even
            // without running a thread.
            EXPECT_EQ( base, thread::getNicenessOfPriority( priority, base ) ) << priority;
        }
        // Lowering a thread's priority never needs a privilege.
        EXPECT_EQ( std::min( base + 2, 19 ), nicenessOf( ThreadPriority_BelowNormal ) );
        EXPECT_EQ( std::min( base + 4, 19 ), nicenessOf( ThreadPriority_Lowest ) );
        // Idle gives 19 whatever the base is. Priorities that would raise a thread are only
        // checked through the pure mapping below.
        EXPECT_EQ( 19, nicenessOf( ThreadPriority_Idle ) );

        // The offsets are BelowNormal +2, AboveNormal -2 and TimeCritical -10, and Idle is fixed
        // at 19. Results are clamped to the range -20 to 19: 18 + 4 = 22 becomes 19, and -15 - 10
        // = -25 becomes -20.
        EXPECT_EQ( 19, thread::getNicenessOfPriority( ThreadPriority_Idle, -5 ) );
        EXPECT_EQ( 2, thread::getNicenessOfPriority( ThreadPriority_BelowNormal, 0 ) );
        EXPECT_EQ( -2, thread::getNicenessOfPriority( ThreadPriority_AboveNormal, 0 ) );
        EXPECT_EQ( -10, thread::getNicenessOfPriority( ThreadPriority_TimeCritical, 0 ) );
        EXPECT_EQ( 19, thread::getNicenessOfPriority( ThreadPriority_Lowest, 18 ) );
        EXPECT_EQ( -20, thread::getNicenessOfPriority( ThreadPriority_TimeCritical, -15 ) );
    }

    TEST_F( NativeThreadTest, SetPriorityOfARunningThread )
    {
        Event go;
        ASSERT_TRUE( go.create( "Go", false ) );
        test::RecordingAllocator allocator;
        NativeThreadRecord* pRecord = thread::createNativeThread(
            &allocator, "Lowered",
            []( void* pArgument )
            {
                // The thread blocks on go, so the priority change is applied before it reads its
                // own niceness.
                static_cast< Event* >( pArgument )->waitForever();
                return uint32_t( getOwnNiceness() + 100 );
            },
            &go, ThreadPriority_Normal, 0u );
        ASSERT_NE( nullptr, pRecord );
        thread::setNativeThreadPriority( pRecord, ThreadPriority_Idle );
        go.signal();
        // Idle means niceness 19, which arrives as 19 + 100 = 119. Joining a null record returns
        // 0.
        EXPECT_EQ( 119u, thread::joinNativeThread( &allocator, pRecord ) );
        EXPECT_EQ( 0u, thread::joinNativeThread( &allocator, nullptr ) );
        go.destroy();
    }

    TEST_F( NativeThreadTest, StackSizes )
    {
        // Reports the running thread's real stack size in KiB, or 0 if the attribute query fails.
        auto stackSizeOf = []( uint64_t requested )
        {
            return runOnThread(
                []
                {
                    pthread_attr_t attributes;
                    size_t size = 0u;
                    if( pthread_getattr_np( pthread_self(), &attributes ) == 0 )
                    {
                        pthread_attr_getstacksize( &attributes, &size );
                        pthread_attr_destroy( &attributes );
                    }
                    return uint32_t( size / 1024u );
                },
                ThreadPriority_Normal, requested );
        };
        // The checks use GE because the system may round sizes up. 256 KiB + 1 byte needs at least
        // 257 KiB, and a 1-byte request is raised to at least PTHREAD_STACK_MIN.
        EXPECT_GE( stackSizeOf( 1024u * 1024u ), 1024u );
        EXPECT_GE( stackSizeOf( 256u * 1024u + 1u ), 257u );
        EXPECT_GE( stackSizeOf( 1u ), uint32_t( PTHREAD_STACK_MIN / 1024u ) );
    }

#if defined( __x86_64__ ) || defined( __i386__ )
    TEST_F( NativeThreadTest, ThreadsFlushDenormalsToZero )
    {
        const uint32_t result = runOnThread(
            []
            {
                // volatile stops the compiler from folding the product. 1e-30 * 1e-10 = 1e-40 lies
                // below the smallest normal float, about 1.18e-38, so without flushing the result
                // would be denormal.
                volatile float tiny = 1e-30f;
                volatile float product = tiny * 1e-10f;  // a denormal without flushing
                const bool flushed = product == 0.0f;
                // 0x8040 covers MXCSR bits 15 and 6, the flush-to-zero and denormals-are-zero
                // flags. The expected value has both set plus 1 for a product that became zero.
                return ( _mm_getcsr() & 0x8040u ) | ( flushed ? 1u : 0u );
            } );
        EXPECT_EQ( 0x8041u, result );
    }
#endif

    TEST_F( NativeThreadTest, CreationFailures )
    {
        test::RecordingAllocator allocator;
        // refuse makes every allocation fail. The failure message then names the thread, and no
        // record or start event is left behind.
        allocator.refuse = true;
        NativeThread worker;
        EXPECT_EQ( "Could not create thread 'Starved'. Out of Memory!\n",
                   captureOutput( [ & ] { EXPECT_FALSE( worker.create( &allocator, "Starved", []( NativeThread* ) { return 0u; }, ThreadPriority_Normal, 0u, -1 ) ); } ) );
        EXPECT_EQ( nullptr, worker.pRecord );
        EXPECT_FALSE( worker.startEvent.created );
        // Joining after a failed create returns 0.
        EXPECT_EQ( 0u, worker.join( &allocator ) );

        // A stack the system cannot give.
        allocator.refuse = false;
        EXPECT_EQ( "Could not create thread!\n",
                   captureOutput( [ & ] { EXPECT_FALSE( worker.create( &allocator, "Huge", []( NativeThread* ) { return 0u; }, ThreadPriority_Normal, 1ull << 46, -1 ) ); } ) );
        EXPECT_EQ( nullptr, worker.pRecord );
        EXPECT_FALSE( worker.startEvent.created );
        EXPECT_EQ( 0u, allocator.getLiveCount() );

        allocator.refuse = true;
        EXPECT_EQ( "Could not create thread 'Plain'. Out of Memory!\n",
                   captureOutput( [ & ] { EXPECT_EQ( nullptr, thread::createNativeThread( &allocator, "Plain", []( void* ) { return 0u; }, nullptr, 3, 0u ) ); } ) );
    }

    TEST_F( NativeThreadTest, MainThread )
    {
        EXPECT_TRUE( thread::isMainThreadInitialized() );
        EXPECT_TRUE( thread::isMainThread() );
        EXPECT_NE( nullptr, thread::getSetThreadDescriptionFunction() );
        EXPECT_EQ( thread::getCurrentThreadId(), getMainThreadRecord().mainThreadId );
        EXPECT_EQ( 0u, runOnThread( [] { return thread::isMainThread() ? 1u : 0u; } ) );

        // Counted: only the last shut-down ends it. The test program's debug system is one more user.
        const uint32_t users = getMainThreadRecord().userCount;
        initializeMainThread();
        EXPECT_EQ( users + 1u, getMainThreadRecord().userCount );
        shutdownMainThread();
        EXPECT_EQ( users, getMainThreadRecord().userCount );
        // Shutting down each remaining user brings the count to zero, and only then does
        // isMainThreadInitialized turn false.
        for( uint32_t user = 0u; user < users; ++user )
        {
            EXPECT_TRUE( thread::isMainThreadInitialized() );
            shutdownMainThread();
        }
        EXPECT_FALSE( thread::isMainThreadInitialized() );
        // An extra shutdown at zero leaves the count at zero.
        shutdownMainThread();
        EXPECT_EQ( 0u, getMainThreadRecord().userCount );
        // The users are restored so that the fixture's TearDown and the program's own user stay
        // balanced.
        for( uint32_t user = 0u; user < users; ++user )
        {
            initializeMainThread();
        }
    }

    TEST( ThreadLocalSlot, ValuesBelongToEachThread )
    {
        const ThreadLocalSlot slot = ThreadLocalSlot::create();
        ASSERT_EQ( ErrorId_Ok, slot.error );
        // A new slot reads null until this thread sets it.
        EXPECT_EQ( nullptr, ThreadLocalSlot::getValue( slot.index ) );
        int value = 0;
        ThreadLocalSlot::setValue( slot.index, &value );
        EXPECT_EQ( &value, ThreadLocalSlot::getValue( slot.index ) );
        // The other thread starts with null in the same slot, and its own setValue leaves this
        // thread's value untouched, as checked after the join.
        EXPECT_EQ( 1u, runOnThread(
                           [ & ]
                           {
                               const bool startsEmpty = ThreadLocalSlot::getValue( slot.index ) == nullptr;
                               int own = 0;
                               ThreadLocalSlot::setValue( slot.index, &own );
                               return startsEmpty && ThreadLocalSlot::getValue( slot.index ) == &own ? 1u : 0u;
                           } ) );
        EXPECT_EQ( &value, ThreadLocalSlot::getValue( slot.index ) );
        ThreadLocalSlot::destroy( slot.index );
    }

    TEST( ThreadLocalSlot, RunningOutOfSlots )
    {
        std::vector< uint32_t > slots;
        ThreadLocalSlot slot = {};
        // 100000 is only a bound on the loop. If creation never failed by then, the expectation
        // below fails.
        for( int i = 0; i < 100000; ++i )
        {
            slot = ThreadLocalSlot::create();
            if( slot.error != ErrorId_Ok )
            {
                break;
            }
            slots.push_back( slot.index );
        }
        // A failed create reports ErrorId_OutOfHandles with index 0.
        EXPECT_EQ( ErrorId_OutOfHandles, slot.error );
        EXPECT_EQ( 0u, slot.index );
        for( uint32_t index : slots )
        {
            ThreadLocalSlot::destroy( index );
        }
        // Destroying every slot frees room, so creation succeeds again.
        slot = ThreadLocalSlot::create();
        EXPECT_EQ( ErrorId_Ok, slot.error );
        ThreadLocalSlot::destroy( slot.index );
    }

    TEST( ThreadAllocator, ScopesRestoreThePreviousAllocator )
    {
        test::RecordingAllocator first;
        test::RecordingAllocator second;
        // setThreadAllocator returns the previous allocator, and this test expects the thread to
        // begin with none.
        EXPECT_EQ( nullptr, setThreadAllocator( &first ) );
        {
            // Each scope installs its allocator and puts the previous one back when it ends,
            // including a nested null.
            ScopedThreadAllocator outer( &second );
            EXPECT_EQ( &second, getThreadAllocator() );
            {
                ScopedThreadAllocator inner( nullptr );
                EXPECT_EQ( nullptr, getThreadAllocator() );
            }
            EXPECT_EQ( &second, getThreadAllocator() );
            // Another thread starts without an allocator.
            EXPECT_EQ( 1u, runOnThread( [] { return getThreadAllocator() == nullptr ? 1u : 0u; } ) );
        }
        // Handing back the first allocator while installing null leaves the thread as it began.
        EXPECT_EQ( &first, setThreadAllocator( nullptr ) );
    }

    TEST( ThreadServices, ContextSwitchCountIsNotImplemented )
    {
        Result< uint64_t > result = {};
        // The first call prints the source path and a line number, then the message. The line
        // number is not compared, only the prefix and suffix.
        const std::string first = captureOutput( [ & ] { result = thread::getThreadContextSwitchCount(); } );
        EXPECT_EQ( ErrorId_NotImplemented, result.error );
        const std::string prefix = "code/library/modules/runtime/base/sources/posix/native_thread_posix.cpp(";
        const std::string suffix = ") : quor::thread::getThreadContextSwitchCount is not implemented\n";
        ASSERT_GT( first.size(), prefix.size() + suffix.size() );
        EXPECT_EQ( prefix, first.substr( 0u, prefix.size() ) );
        EXPECT_EQ( suffix, first.substr( first.size() - suffix.size() ) );

        // A repeated call prints nothing but still returns ErrorId_NotImplemented.
        EXPECT_EQ( "", captureOutput( [ & ] { result = thread::getThreadContextSwitchCount(); } ) );
        EXPECT_EQ( ErrorId_NotImplemented, result.error );
    }

    TEST( ThreadServices, SleepAndProcessor )
    {
        // A zero sleep and a sleep under one millisecond must simply return.
        thread::sleepNs( 0u );
        thread::sleepNs( 999999u );
        timespec before;
        timespec after;
        clock_gettime( CLOCK_MONOTONIC, &before );
        thread::sleepNs( 2000000u );
        clock_gettime( CLOCK_MONOTONIC, &after );
        // Elapsed time in nanoseconds, measured on the monotonic clock so that clock changes
        // cannot affect it.
        const int64_t elapsed = ( after.tv_sec - before.tv_sec ) * 1000000000ll + ( after.tv_nsec - before.tv_nsec );
        EXPECT_GE( elapsed, 2000000 );
        // The processor number must fit a CPU set, and the thread id must equal the kernel's
        // gettid.
        EXPECT_LT( thread::getCurrentProcessorNumber(), uint32_t( CPU_SETSIZE ) );
        EXPECT_EQ( uint32_t( gettid() ), thread::getCurrentThreadId() );
    }
}
