// Uncontended lock/unlock of the engine's mutex against std::mutex, and the round trip of a signal between two
// threads over two auto-reset events (ping-pong) against the same over two std::binary_semaphore.
#include "bench_heap_allocator.h"
#include "base/sources/global/native_thread.h"
#include "bench_ratio.h"

#include "base/sources/global/memory_allocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <mutex>
#include <semaphore>
#include <thread>

namespace
{
    using namespace quor;

    using HeapAllocator = bench::HeapAllocator<>;

    // A single thread takes and releases a lock nobody else wants, so only the uncontended path is
    // timed; the engine mutex needs create before use and destroy after.
    void mutexLockUnlock( benchmark::State& state )
    {
        Mutex mutex;
        mutex.create( "Bench" );
        for( auto _ : state )
        {
            mutex.lock();
            mutex.unlock();
        }
        mutex.destroy();
    }

    void stdMutexLockUnlock( benchmark::State& state )
    {
        std::mutex mutex;
        for( auto _ : state )
        {
            mutex.lock();
            mutex.unlock();
        }
    }

    struct PingPong
    {
        Event ping;
        Event pong;
    };

    // Partner thread body: each ping wakes it once and it answers with one pong. stopRequested is
    // checked after the wake because the shutdown request arrives as one extra ping.
    uint32_t answerPings( NativeThread* pThread )
    {
        PingPong* pEvents = static_cast< PingPong* >( pThread->pArgument );
        for( ;; )
        {
            pEvents->ping.waitForever();
            if( pThread->stopRequested )
            {
                return 0u;
            }
            pEvents->pong.signal();
        }
    }

    void eventPingPong( benchmark::State& state )
    {
        HeapAllocator allocator;
        PingPong events;
        events.ping.create( "Ping", false );
        events.pong.create( "Pong", false );
        NativeThread partner;
        partner.create( &allocator, "Pong", &answerPings, ThreadPriority_Normal, 0u, -1 );
        partner.start( &events );
        // One iteration is a full round trip, two wake-ups across threads; real time is used
        // because the main thread spends most of it blocked.
        for( auto _ : state )
        {
            events.ping.signal();
            events.pong.waitForever();
        }
        // Order matters: the flag is set before the last ping so the woken partner returns instead
        // of answering, and the events are destroyed only after join, when no thread can still
        // wait on them.
        partner.stopRequested = true;
        events.ping.signal();
        partner.join( &allocator );
        events.ping.destroy();
        events.pong.destroy();
    }

    void semaphorePingPong( benchmark::State& state )
    {
        std::binary_semaphore ping( 0 );
        std::binary_semaphore pong( 0 );
        // The partner reads stop only after acquiring ping, which the main thread releases after
        // setting it, so the semaphore orders the write before the read.
        bool stop = false;
        std::thread partner(
            [ & ]
            {
                for( ;; )
                {
                    ping.acquire();
                    if( stop )
                    {
                        return;
                    }
                    pong.release();
                }
            } );
        for( auto _ : state )
        {
            ping.release();
            pong.acquire();
        }
        stop = true;
        ping.release();
        partner.join();
    }
}  // namespace

BENCHMARK( mutexLockUnlock );
BENCHMARK( stdMutexLockUnlock );
BENCHMARK( eventPingPong )->UseRealTime();
BENCHMARK( semaphorePingPong )->UseRealTime();

QUOR_BENCH_RATIO( "mutexLockUnlock", "stdMutexLockUnlock" );
QUOR_BENCH_RATIO( "eventPingPong/real_time", "semaphorePingPong/real_time" );

QUOR_BENCH_MAIN();
