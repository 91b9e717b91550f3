// 10,000 small tasks through the "default" pool of the task system against the fan-out a user would write by hand:
// one std::thread per worker, each summing its share. The same work in both: a checksum over each task's index.
#include "base/sources/global/growing_allocator.h"
#include "task/sources/global/task_system.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace
{
    using namespace quor;

    constexpr uint64_t TaskCount = 10000u;
    constexpr uint32_t Workers = 4u;

    // Runs 64 rounds of shift, xor and multiply so that each task costs more than its dispatch; it
    // depends only on the index, so both benchmarks add up the same values.
    uint64_t work( uint64_t index )
    {
        uint64_t value = index * 0x9E3779B97F4A7C15ull;
        for( int round = 0; round < 64; ++round )
        {
            value ^= value >> 29u;
            value *= 0xBF58476D1CE4E5B9ull;
        }
        return value;
    }

    struct Sum
    {
        // Every task adds into this one total, and it is read only after the wait returns.
        std::atomic< uint64_t > total{ 0u };
    };

    void sumTask( const TaskContext* pContext )
    {
        // Relaxed order is enough because the adds need only be atomic, not ordered.
        static_cast< Sum* >( pContext->pData )->total.fetch_add( work( pContext->taskIndex ), std::memory_order_relaxed );
    }

    void taskSystemPool( benchmark::State& state )
    {
        // Being static, the allocator and its 16 MiB setup are made once per process however often
        // the framework calls this function.
        static GrowingAllocator s_allocator;
        static bool s_created = createSystemMemoryAllocator( &s_allocator, 16u * 1024u * 1024u, 0u, 0u );
        benchmark::DoNotOptimize( s_created );
        TaskSystemConfig config{};
        config.defaultWorkerCount = Workers - 1u;  // the waiting thread is the fourth
        config.stackSize = 65536u;
        config.maxQueuesPerWorker = 4u;
        TaskSystem* pTaskSystem = TaskSystem::create( &s_allocator, config );
        TaskQueue* pQueue = TaskQueue::create( &s_allocator, pTaskSystem,
                                               TaskQueueDescription{ TaskPoolIndex_Default, 4u, 1u, 0xffffffffu, "bench", nullptr } );
        for( auto _ : state )
        {
            Sum sum;
            // This blocks until all TaskCount tasks have run, so the total is complete when it is
            // loaded below.
            TaskQueue::addTaskListAndWait( pQueue, TaskListDescription{ &sumTask, &sum, TaskCount, 64u, false } );
            benchmark::DoNotOptimize( sum.total.load() );
        }
        // The queue is destroyed before the task system it was created on.
        TaskQueue::destroy( &s_allocator, pQueue );
        TaskSystem::destroy( &s_allocator, pTaskSystem );
        state.SetItemsProcessed( int64_t( state.iterations() * TaskCount ) );
    }

    void threadFanOut( benchmark::State& state )
    {
        for( auto _ : state )
        {
            std::atomic< uint64_t > total{ 0u };
            std::vector< std::thread > threads;
            for( uint32_t worker = 0u; worker < Workers; ++worker )
            {
                // Worker is captured by value, since the loop variable changes while the threads
                // run.
                threads.emplace_back( [ &total, worker ]() {
                    uint64_t local = 0u;
                    // The stride splits the indices: worker 1 takes 1, 5, 9 and so on, 2,500 of
                    // the 10,000.
                    for( uint64_t index = worker; index < TaskCount; index += Workers )
                    {
                        local += work( index );
                    }
                    // One atomic add per thread keeps contention out of the inner loop.
                    total.fetch_add( local, std::memory_order_relaxed );
                } );
            }
            for( std::thread& thread : threads )
            {
                thread.join();
            }
            benchmark::DoNotOptimize( total.load() );
        }
        state.SetItemsProcessed( int64_t( state.iterations() * TaskCount ) );
    }
}

// Real time is measured because the work runs on other threads, which the calling thread's CPU
// time would miss.
BENCHMARK( taskSystemPool )->UseRealTime();
BENCHMARK( threadFanOut )->UseRealTime();

BENCHMARK_MAIN();
