// Uncontended lock/unlock of the engine's mutex, and the round trip of a signal between two threads over two
// events (ping-pong).
#include "base/sources/global/native_thread.h"

#include "base/sources/global/memory_allocator.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
    using namespace quor;

    class HeapAllocator : public MemoryAllocator
    {
    public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t /*flags*/, const char* /*pName*/ ) override
        {
            return std::aligned_alloc( alignment < 16u ? 16u : alignment, ( size + 15u ) & ~uint64_t( 15u ) );
        }
        void free( void* pMemory, uint32_t /*flags*/ ) override { std::free( pMemory ); }
    };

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

    struct PingPong
    {
        Event ping;
        Event pong;
    };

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
        for( auto _ : state )
        {
            events.ping.signal();
            events.pong.waitForever();
        }
        partner.stopRequested = true;
        events.ping.signal();
        partner.join( &allocator );
        events.ping.destroy();
        events.pong.destroy();
    }
}

BENCHMARK( mutexLockUnlock );
BENCHMARK( eventPingPong )->UseRealTime();

BENCHMARK_MAIN();
