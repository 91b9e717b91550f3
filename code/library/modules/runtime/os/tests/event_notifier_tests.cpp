/*
 * Tests EventNotifier as a single pending signal. signal sets it, a second signal does not add to
 * it, and one successful wait consumes it. The tests cover the forever time-out constant, creation
 * through an allocator, waits that time out, a signal given before a long wait, a wait ended by
 * another thread, and creation without memory.
 */
#include "os/sources/global/event_notifier.h"

#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace quor
{
    using test::RecordingAllocator;

    // 0xFFFFFFFF ms × 1,000,000 = 4,294,967,295,000,000 ns, which converts back to WaitForeverMs;
    // one nanosecond less becomes 4,294,967,294 ms, a finite wait.
    TEST( EventNotifier, WaitsWithoutLimitFrom0xFFFFFFFFMilliseconds )
    {
        // The conversion itself is the thread layer's (tested there).
        EXPECT_EQ( 4294967295000000ull, EventWaitForeverNs );
        EXPECT_EQ( thread::WaitForeverMs, thread::convertTimeoutToMilliseconds( EventWaitForeverNs ) );
        EXPECT_EQ( 4294967294u, thread::convertTimeoutToMilliseconds( EventWaitForeverNs - 1u ) );
    }

    TEST( EventNotifier, SignalIsConsumedByOneWait )
    {
        RecordingAllocator allocator;
        const Result< EventNotifier* > created = EventNotifier::create( &allocator, "Test" );
        ASSERT_EQ( ErrorId_Ok, created.error );
        EXPECT_EQ( "new:EventNotifier", allocator.getLastName() );
        // The notifier is allocated with 8-byte alignment under the name new:EventNotifier.
        EXPECT_EQ( 8u, allocator.allocations.back().alignment );
        EventNotifier* pNotifier = created.value;

        EXPECT_EQ( ErrorId_TimeOut, pNotifier->wait( 0u ) );  // created unsignalled
        EXPECT_EQ( ErrorId_Ok, pNotifier->signal() );
        EXPECT_EQ( ErrorId_Ok, pNotifier->signal() );  // a second signal does not queue up
        EXPECT_EQ( ErrorId_Ok, pNotifier->wait( 0u ) );
        EXPECT_EQ( ErrorId_TimeOut, pNotifier->wait( 0u ) );
        // 1,500,000 ns is a wait of 1.5 ms that runs out because the signal was already consumed.
        EXPECT_EQ( ErrorId_TimeOut, pNotifier->wait( 1500000u ) );

        // A signal given before the wait is not lost, whatever the time-out.
        pNotifier->signal();
        EXPECT_EQ( ErrorId_Ok, pNotifier->wait( EventWaitForeverNs ) );
        EventNotifier::destroy( &allocator, pNotifier );
    }

    TEST( EventNotifier, WaitsUntilAnotherThreadSignals )
    {
        RecordingAllocator allocator;
        EventNotifier* pNotifier = EventNotifier::create( &allocator, "Test" ).value;
        EventNotifier* pReply = EventNotifier::create( &allocator, "Reply" ).value;
        // The forever value, all 64 bits set (beyond forever) and 60 s must all return Ok once the
        // signal arrives.
        for( const uint64_t timeout :
             { uint64_t( EventWaitForeverNs ), uint64_t( ~0ull ), uint64_t( 60000000000ull ) } )
        {
            std::thread signaller(
                [ & ]()
                {
                    // Answer the waiter's signal, so the waiter is in its wait when the answer comes.
                    EXPECT_EQ( ErrorId_Ok, pReply->wait( EventWaitForeverNs ) );
                    pNotifier->signal();
                } );
            // The waiter signals pReply and then waits; the thread signals pNotifier only after
            // its own wait on pReply has returned.
            pReply->signal();
            EXPECT_EQ( ErrorId_Ok, pNotifier->wait( timeout ) );
            signaller.join();
        }
        EventNotifier::destroy( &allocator, pReply );
        EventNotifier::destroy( &allocator, pNotifier );
    }

    TEST( EventNotifier, CreateWithoutMemory )
    {
        RecordingAllocator allocator;
        allocator.refuse = true;
        const Result< EventNotifier* > created = EventNotifier::create( &allocator, "Test" );
        EXPECT_EQ( ErrorId_OutOfMemory, created.error );
        EXPECT_EQ( nullptr, created.value );
    }
}
