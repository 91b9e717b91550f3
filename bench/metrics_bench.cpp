// The cost of queueing one metrics event on the analytics backend from 1, 4 and 8 threads at once (one mutex, one
// type lookup, one copy into a fixed arena, no allocation), against what a user would write instead: a std::mutex
// around a std::vector of queued events, each holding a heap copy of the event and a std::shared_ptr to its context.
// Both sides take the wall-clock time stamp and empty their queue as often (at most 24 events are ever queued).
#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include "game_metrics/sources/global/game_metrics_events.h"
#include "http_client/sources/global/http_client.h"
#include "metrics/sources/global/analytics_backend.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
    using namespace quor;

    using HeapAllocator = bench::HeapAllocator<>;

    // The upload thread idles until it is stopped: the bench measures the game side only.
    class IdleClock : public AnalyticsClock
    {
      public:
        uint64_t getTimeNs() override { return 1u; }
        int64_t getCurrentTimeSeconds() override { return int64_t( std::time( nullptr ) ); }
        void wait( AnalyticsWait, uint64_t ) override
        {
            std::unique_lock< std::mutex > lock( mutex );
            woken.wait( lock, [ this ] { return wake; } );
            wake = false;
        }
        void wakeUp() override
        {
            const std::lock_guard< std::mutex > lock( mutex );
            wake = true;
            woken.notify_all();
        }

      private:
        std::mutex mutex;
        std::condition_variable woken;
        bool wake = false;
    };

    MetricsEventItemCrafted makeEvent( uint32_t i )
    {
        MetricsEventItemCrafted event = makeMetricsEvent< MetricsEventItemCrafted >();
        event.recipeId = i;
        event.itemId = 0x1234u;
        event.itemName = "Sword";
        event.itemType = "Weapon";
        event.itemCount = uint16_t( i );
        return event;
    }

    struct Backend
    {
        HeapAllocator allocator;
        IdleClock clock;
        HttpClient* pClient = nullptr;
        std::unique_ptr< AnalyticsBackend > pBackend;
        MetricsContext* pContext = nullptr;

        Backend()
        {
            registerGameMetricsReflectionTypes();
            pClient = HttpClient::create( &allocator ).value;
            AnalyticsSettings settings;
            settings.pCollectorUrl = "http://127.0.0.1:9";
            settings.pEnvironmentKey = "bench";
            settings.pClock = &clock;
            pBackend = std::make_unique< AnalyticsBackend >();
            pBackend->init( &allocator, pClient, settings );
            pContext = pBackend->createContext();
        }
        ~Backend()
        {
            drain();
            pBackend->releaseContext( pContext );
            pBackend->shutdown( &allocator );
            HttpClient::destroy( &allocator, pClient );
        }
        void queue( const MetricsEventItemCrafted& event ) { pBackend->queueEvent( &event, pContext ); }
        // What the upload thread does to a buffer, without writing it.
        uint32_t drain()
        {
            pBackend->dataMutex.lock();
            MetricsEventBuffer& buffer = pBackend->buffers[ pBackend->activeIndex ];
            const uint32_t count = buffer.count;
            for( uint32_t i = 0u; i < count; ++i )
            {
                pBackend->releaseContext( buffer.slots[ i ].pContext );
            }
            buffer.count = 0u;
            buffer.arenaUsed = 0u;
            pBackend->dataMutex.unlock();
            return count;
        }
    };

    struct PeerContext
    {
        char userID[ 38 ];
    };

    struct PeerEvent
    {
        std::vector< uint8_t > copy;
        std::shared_ptr< PeerContext > pContext;
        int64_t timestamp;
    };

    struct PeerQueue
    {
        std::mutex mutex;
        std::vector< PeerEvent > events;
        std::shared_ptr< PeerContext > pContext = std::make_shared< PeerContext >();

        PeerQueue() { events.reserve( 64u ); }

        void queue( const MetricsEventItemCrafted& event )
        {
            const int64_t timestamp = int64_t( std::time( nullptr ) );
            const uint8_t* pBytes = reinterpret_cast< const uint8_t* >( &event );
            const std::lock_guard< std::mutex > lock( mutex );
            if( events.size() < 64u )
            {
                events.push_back( PeerEvent{ std::vector< uint8_t >( pBytes, pBytes + sizeof( event ) ), pContext,
                                             timestamp } );
            }
        }
        uint32_t drain()
        {
            const std::lock_guard< std::mutex > lock( mutex );
            const uint32_t count = uint32_t( events.size() );
            events.clear();
            return count;
        }
    };

    // Both sides hold the same events in the same order before anything is timed.
    void checkSameResult()
    {
        static bool s_checked = false;
        if( s_checked )
        {
            return;
        }
        s_checked = true;
        Backend backend;
        PeerQueue peer;
        for( uint32_t i = 0u; i < 20u; ++i )
        {
            const MetricsEventItemCrafted event = makeEvent( i );
            backend.queue( event );
            peer.queue( event );
        }
        const MetricsEventBuffer& buffer = backend.pBackend->buffers[ backend.pBackend->activeIndex ];
        bool same = buffer.count == peer.events.size();
        for( uint32_t i = 0u; same && i < buffer.count; ++i )
        {
            same = memcmp( buffer.slots[ i ].pEvent, peer.events[ i ].copy.data(), sizeof( MetricsEventItemCrafted ) ) == 0;
        }
        if( !same )
        {
            std::fprintf( stderr, "the analytics backend and the peer queue differ\n" );
            std::abort();
        }
    }

    // One side's queue shared by the benchmark's threads.
    template< typename Side >
    void queueEvents( benchmark::State& state )
    {
        static Side* s_pSide = nullptr;
        if( state.thread_index() == 0 )
        {
            checkSameResult();
            s_pSide = new Side();
        }
        // Together the threads never queue more events between two drains than a buffer holds (24 of this size fit
        // its arena).
        const uint32_t drainEvery = 24u / uint32_t( state.threads() );
        uint32_t i = 0u;
        uint64_t queued = 0u;
        for( auto _ : state )
        {
            s_pSide->queue( makeEvent( i ) );
            if( ++i % drainEvery == 0u )
            {
                queued += s_pSide->drain();
            }
        }
        benchmark::DoNotOptimize( queued );
        state.SetItemsProcessed( int64_t( state.iterations() ) );
        if( state.thread_index() == 0 )
        {
            delete s_pSide;
            s_pSide = nullptr;
        }
    }

    void analyticsQueueEvent( benchmark::State& state ) { queueEvents< Backend >( state ); }
    void stdMutexVectorQueue( benchmark::State& state ) { queueEvents< PeerQueue >( state ); }
}  // namespace

BENCHMARK( analyticsQueueEvent )->Threads( 1 )->Threads( 4 )->Threads( 8 )->UseRealTime();
BENCHMARK( stdMutexVectorQueue )->Threads( 1 )->Threads( 4 )->Threads( 8 )->UseRealTime();

QUOR_BENCH_RATIO( "analyticsQueueEvent/real_time/threads:1", "stdMutexVectorQueue/real_time/threads:1" );
QUOR_BENCH_RATIO( "analyticsQueueEvent/real_time/threads:4", "stdMutexVectorQueue/real_time/threads:4" );
QUOR_BENCH_RATIO( "analyticsQueueEvent/real_time/threads:8", "stdMutexVectorQueue/real_time/threads:8" );

QUOR_BENCH_MAIN();
