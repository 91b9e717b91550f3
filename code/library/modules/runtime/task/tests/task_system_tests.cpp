/*
 * Tests for the task system, each run through a fixture that builds a TaskSystem on a recording
 * allocator and destroys it in TearDown, then checks that no allocation is still live. Tasks write
 * their task index, worker index and, off worker 0, their thread allocator into a mutex-guarded
 * Recorder, and the tests compare those records with the expected ones. The cases cover serial
 * running without worker threads, one list shared by several workers, handing back finished lists,
 * barriers, queue priority order, capacity refusals, background tasks and the bounded ring. Every
 * test that makes queues destroys them before TearDown destroys the system.
 */
#include "task/sources/global/task_system.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Both pools get the same worker count, and every processor entry is set to all bits. The
        // limit of 32 queues per worker is what the refusal test fills; a background capacity of 0
        // means no background thread.
        TaskSystemConfig makeConfig( uint32_t workers, uint64_t backgroundCapacity = 256u )
        {
            TaskSystemConfig config{};
            config.defaultWorkerCount = workers;
            config.backgroundWorkerCount = workers;
            for( uint32_t index = 0u; index < TaskProcessorTableSize; ++index )
            {
                config.defaultProcessors[ index ] = ~0u;
                config.backgroundProcessors[ index ] = ~0u;
            }
            config.stackSize = 65536u;
            config.maxQueuesPerWorker = 32u;
            config.backgroundTaskCapacity = backgroundCapacity;
            return config;
        }

        // Tasks run on several threads at once, so the one mutex guards all three containers.
        struct Recorder
        {
            std::mutex mutex;
            std::vector< uint64_t > indexes;
            std::set< uint64_t > workers;
            std::set< MemoryAllocator* > allocators;
        };

        void recordTask( const TaskContext* pContext )
        {
            Recorder* pRecorder = static_cast< Recorder* >( pContext->pData );
            const std::lock_guard< std::mutex > lock( pRecorder->mutex );
            pRecorder->indexes.push_back( pContext->taskIndex );
            pRecorder->workers.insert( pContext->workerIndex );
            // Worker 0 is the calling thread and has no worker thread of its own, so only the
            // other workers' allocators are collected.
            if( pContext->workerIndex != 0u )
            {
                pRecorder->allocators.insert( getThreadAllocator() );
            }
        }

        class TaskSystemTest : public ::testing::Test
        {
          protected:
            void TearDown() override
            {
                TaskSystem::destroy( &allocator, pTaskSystem );
                // getFirstLiveName puts the first leaked allocation into the failure message.
                EXPECT_EQ( 0u, allocator.getLiveCount() ) << allocator.getFirstLiveName();
            }

            void create( uint32_t workers, uint64_t backgroundCapacity = 256u )
            {
                pTaskSystem = TaskSystem::create( &allocator, makeConfig( workers, backgroundCapacity ) );
                ASSERT_NE( nullptr, pTaskSystem );
            }

            TaskQueue* makeQueue( uint32_t pool, uint64_t priority, uint32_t mask, uint64_t capacity = 8u )
            {
                // Description fields in order: pool, capacity in task lists, priority, worker mask
                // (bit i means worker i serves the queue), name and notifier. By default a queue
                // holds 8 lists.
                TaskQueue* pQueue = TaskQueue::create( &allocator, pTaskSystem,
                                                       TaskQueueDescription{ pool, capacity, priority, mask, "test", nullptr } );
                EXPECT_NE( nullptr, pQueue );
                return pQueue;
            }

            test::RecordingAllocator allocator;
            TaskSystem* pTaskSystem = nullptr;
        };
    }

    TEST_F( TaskSystemTest, WithoutWorkerThreadsTheWaitingThreadRunsEveryTaskOnceInItsChunks )
    {
        create( 0u );
        // With no worker threads each pool still reports one worker, worker 0.
        EXPECT_EQ( 1u, TaskSystem::getWorkerCount( pTaskSystem, TaskPoolIndex_Default ) );
        EXPECT_EQ( 1u, TaskSystem::getWorkerCount( pTaskSystem, TaskPoolIndex_Background ) );
        // Mask 1 leaves only worker 0, so the tasks run only inside waitUntilFinished.
        TaskQueue* pQueue = makeQueue( TaskPoolIndex_Default, 1u, 1u );
        Recorder recorder;
        ASSERT_EQ( ErrorId_Ok, TaskQueue::addTaskList( pQueue, TaskListDescription{ &recordTask, &recorder, 10u, 4u, false } ) );
        // A chunk of 20 for 3 tasks is cut to 3, while the first list keeps its chunk of 4 because
        // 4 is below 10.
        ASSERT_EQ( ErrorId_Ok, TaskQueue::addTaskList( pQueue, TaskListDescription{ &recordTask, &recorder, 3u, 20u, false } ) );
        // The larger chunk became the task count.
        EXPECT_EQ( 4u, reinterpret_cast< TaskList* >( pQueue->queued.pFirst )->chunkSize );
        EXPECT_EQ( 3u, reinterpret_cast< TaskList* >( pQueue->queued.pLast )->chunkSize );
        TaskList::waitUntilFinished( pQueue );
        // One worker takes the lists in the order they were added, so the indexes run 0 to 9 and
        // then 0 to 2.
        EXPECT_EQ( ( std::vector< uint64_t >{ 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2 } ), recorder.indexes );
        EXPECT_EQ( ( std::set< uint64_t >{ 0u } ), recorder.workers );
        // After waitUntilFinished the queue keeps no finished list, so the call reports that
        // nothing is queued, running or finished.
        EXPECT_EQ( ErrorId_InvalidState, TaskQueue::waitForFinishedTaskList( pQueue, 0u ).error );
        TaskQueue::destroy( &allocator, pQueue );
    }

    TEST_F( TaskSystemTest, WorkerThreadsShareAListAndEachUsesItsOwnAllocator )
    {
        create( 3u );
        // All mask bits set: every worker of the pool may take chunks of the list.
        TaskQueue* pQueue = makeQueue( TaskPoolIndex_Default, 1u, 0xffffffffu );
        Recorder recorder;
        TaskQueue::addTaskListAndWait( pQueue, TaskListDescription{ &recordTask, &recorder, 5000u, 7u, false } );
        std::vector< uint64_t > sorted = recorder.indexes;
        std::sort( sorted.begin(), sorted.end() );
        // 5000 tasks in chunks of 7: each index must turn up exactly once whichever worker took
        // its chunk.
        ASSERT_EQ( 5000u, sorted.size() );
        for( uint64_t index = 0u; index < sorted.size(); ++index )
        {
            ASSERT_EQ( index, sorted[ index ] );
        }
        // Each worker thread that took part allocated from its own heap.
        EXPECT_EQ( recorder.workers.size() - ( recorder.workers.count( 0u ) != 0u ? 1u : 0u ), recorder.allocators.size() );
        EXPECT_EQ( 0u, recorder.allocators.count( nullptr ) );
        TaskQueue::destroy( &allocator, pQueue );
    }

    TEST_F( TaskSystemTest, AFinishedListIsHandedBackWithItsFunctionAndData )
    {
        create( 2u );
        // Mask 0x6 is workers 1 and 2, so the waiting test thread never runs tasks of this queue.
        TaskQueue* pQueue = makeQueue( TaskPoolIndex_Background, 1u, 0x6u );
        Recorder recorder;
        ASSERT_EQ( ErrorId_Ok, TaskQueue::addTaskList( pQueue, TaskListDescription{ &recordTask, &recorder, 100u, 10u, false } ) );
        const Result< FinishedTaskList > finished = TaskQueue::waitForFinishedTaskList( pQueue, WaitForeverNs );
        ASSERT_EQ( ErrorId_Ok, finished.error );
        EXPECT_EQ( &recordTask, finished.value.function );
        EXPECT_EQ( &recorder, finished.value.pData );
        // The list has finished by now, so the recorder is read without its lock.
        EXPECT_EQ( 100u, recorder.indexes.size() );
        EXPECT_EQ( 0u, recorder.workers.count( 0u ) );
        TaskQueue::destroy( &allocator, pQueue );
    }

    namespace
    {
        // running is signalled once the blocking task has started, and release is held by the
        // test; secondSawFirstDone stays -1 until the checking task runs, then holds 1 or 0 for
        // whether the blocking task had finished.
        struct BarrierState
        {
            Event running;
            Event release;
            std::atomic< bool > firstDone{ false };
            std::atomic< int > secondSawFirstDone{ -1 };
        };

        void blockingTask( const TaskContext* pContext )
        {
            BarrierState* pState = static_cast< BarrierState* >( pContext->pData );
            pState->running.signal();
            pState->release.waitForever();
            pState->firstDone.store( true );
        }

        void checkingTask( const TaskContext* pContext )
        {
            BarrierState* pState = static_cast< BarrierState* >( pContext->pData );
            pState->secondSawFirstDone.store( pState->firstDone.load() ? 1 : 0 );
        }
    }

    TEST_F( TaskSystemTest, ABarrierHoldsLaterListsUntilTheEarlierOnesCompleted )
    {
        create( 3u );
        // Mask 0xe leaves out worker 0, so the test thread runs nothing until it waits.
        TaskQueue* pQueue = makeQueue( TaskPoolIndex_Default, 1u, 0xeu );
        BarrierState state;
        ASSERT_TRUE( state.running.create( "running", false ) );
        ASSERT_TRUE( state.release.create( "release", false ) );
        ASSERT_EQ( ErrorId_Ok, TaskQueue::addTaskList( pQueue, TaskListDescription{ &blockingTask, &state, 1u, 1u, false } ) );
        // Waiting here makes sure the first list is already running when the barrier is added.
        state.running.waitForever();
        ASSERT_EQ( ErrorId_Ok, TaskQueue::addBarrier( pQueue ) );
        ASSERT_EQ( ErrorId_Ok, TaskQueue::addTaskList( pQueue, TaskListDescription{ &checkingTask, &state, 1u, 1u, false } ) );
        // Workers are free, yet the barrier keeps the checking list back while the blocking task
        // runs.
        EXPECT_EQ( -1, state.secondSawFirstDone.load() );
        state.release.signal();
        TaskList::waitUntilFinished( pQueue );
        EXPECT_EQ( 1, state.secondSawFirstDone.load() );
        TaskQueue::destroy( &allocator, pQueue );
        // The events outlive the queue because its tasks use them until the queue is finished and
        // destroyed.
        state.running.destroy();
        state.release.destroy();
    }

    TEST_F( TaskSystemTest, QueuesAreServedHighestPriorityFirstAndEqualOnesInCreationOrder )
    {
        create( 0u );
        TaskQueue* pLow = makeQueue( TaskPoolIndex_Default, 8u, 1u );
        TaskQueue* pHigh = makeQueue( TaskPoolIndex_Default, 16u, 1u );
        TaskQueue* pHighToo = makeQueue( TaskPoolIndex_Default, 16u, 1u );
        // The reference stays valid after the queues are gone because the system lives until
        // TearDown.
        const TaskWorker& worker = pTaskSystem->pools[ TaskPoolIndex_Default ].pWorkers[ 0 ];
        ASSERT_EQ( 3u, worker.queueCount );
        // Priorities 8, 16, 16 give order high, highToo, low: higher values first, ties in
        // creation order.
        EXPECT_EQ( pHigh, worker.ppQueues[ 0 ] );
        EXPECT_EQ( pHighToo, worker.ppQueues[ 1 ] );
        EXPECT_EQ( pLow, worker.ppQueues[ 2 ] );
        TaskQueue::destroy( &allocator, pHigh );
        TaskQueue::destroy( &allocator, pLow );
        TaskQueue::destroy( &allocator, pHighToo );
        // Destroying the queues in any order takes each of them off the worker's list.
        EXPECT_EQ( 0u, worker.queueCount );
    }

    TEST_F( TaskSystemTest, AFullQueueAndAPoolWithoutSlotsAreRefused )
    {
        create( 1u );
        // Mask 0 means no worker serves this queue, and its capacity is a single list.
        TaskQueue* pQueue = makeQueue( TaskPoolIndex_Background, 1u, 0u, 1u );
        Recorder recorder;
        ASSERT_EQ( ErrorId_Ok, TaskQueue::addTaskList( pQueue, TaskListDescription{ &recordTask, &recorder, 1u, 1u, false } ) );
        // The one list entry is still in use, so the second list is refused.
        EXPECT_EQ( ErrorId_OutOfMemory,
                   TaskQueue::addTaskList( pQueue, TaskListDescription{ &recordTask, &recorder, 1u, 1u, false } ) );
        // Served by nobody: the queue stays busy, so take the list out by hand before destroying.
        pQueue->queued.init();
        // With usedCount at 0 the queue's list pool counts as empty for destroy.
        pQueue->lists.usedCount = 0u;
        TaskQueue::destroy( &allocator, pQueue );
        std::vector< TaskQueue* > queues;
        // Each queue takes one of worker 0's 32 slots, and the 33rd create below returns null.
        for( int index = 0; index < 32; ++index )
        {
            queues.push_back( makeQueue( TaskPoolIndex_Default, 1u, 1u, 1u ) );
        }
        EXPECT_EQ( nullptr, TaskQueue::create( &allocator, pTaskSystem,
                                               TaskQueueDescription{ 0u, 1u, 1u, 1u, "one too many", nullptr } ) );
        // Destroying the queues gives their slots back to the pool.
        for( TaskQueue* pOne : queues )
        {
            TaskQueue::destroy( &allocator, pOne );
        }
    }

    namespace
    {
        // order is guarded by the mutex; release holds the first task back.
        struct BackgroundState
        {
            Event release;
            std::mutex mutex;
            std::vector< int > order;
        };

        struct BackgroundArgument
        {
            BackgroundState* pState;
            int value;
            bool block;
        };

        // Only an argument with block set waits for release; the return value is not read.
        uint8_t backgroundTask( void* pArgument )
        {
            BackgroundArgument* pBackground = static_cast< BackgroundArgument* >( pArgument );
            if( pBackground->block )
            {
                pBackground->pState->release.waitForever();
            }
            const std::lock_guard< std::mutex > lock( pBackground->pState->mutex );
            pBackground->pState->order.push_back( pBackground->value );
            return 0u;
        }
    }

    TEST_F( TaskSystemTest, BackgroundTasksRunOneAtATimeInStartOrderAndTheTwoHundredFiftySeventhIsRefused )
    {
        create( 1u );
        BackgroundState state;
        ASSERT_TRUE( state.release.create( "release", false ) );
        // The vector is sized once, so the pointers handed to the tasks stay valid while they run.
        std::vector< BackgroundArgument > arguments( 257u );
        std::vector< int32_t > indexes;
        // The first task blocks, so all 256 entries are in use at the same time.
        for( int index = 0; index < 256; ++index )
        {
            arguments[ size_t( index ) ] = BackgroundArgument{ &state, index, index == 0 };
            const Result< int32_t > started =
                TaskSystem::startBackgroundTask( pTaskSystem, &backgroundTask, &arguments[ size_t( index ) ] );
            ASSERT_EQ( ErrorId_Ok, started.error );
            indexes.push_back( started.value );
        }
        const Result< int32_t > refused = TaskSystem::startBackgroundTask( pTaskSystem, &backgroundTask, &arguments[ 256 ] );
        EXPECT_EQ( ErrorId_OutOfMemory, refused.error );
        // On refusal the index is -1 as well as the error.
        EXPECT_EQ( -1, refused.value );
        // The first task is still running: a look without waiting answers time out at once.
        EXPECT_EQ( ErrorId_TimeOut, TaskSystem::waitForBackgroundTask( pTaskSystem, indexes[ 0 ], 0u ) );
        state.release.signal();
        // Waiting in start order frees each index once its task has finished.
        for( const int32_t index : indexes )
        {
            EXPECT_EQ( ErrorId_Ok, TaskSystem::waitForBackgroundTask( pTaskSystem, index, WaitForeverNs ) );
        }
        ASSERT_EQ( 256u, state.order.size() );
        for( int index = 0; index < 256; ++index )
        {
            // Values in start order show the tasks ran one after another in the order they were
            // started.
            EXPECT_EQ( index, state.order[ size_t( index ) ] );
        }
        state.release.destroy();
    }

    TEST_F( TaskSystemTest, BoundedQueueKeepsOrderAndRefusesWhenFull )
    {
        // The ring needs only the fixture allocator; the system made here, with no workers and no
        // background thread, is what TearDown destroys.
        create( 0u, 0u );
        BoundedSpscQueue queue;
        // Elements of four bytes, room for four of them.
        ASSERT_TRUE( queue.create( &allocator, sizeof( uint32_t ), 4u, "ring" ) );
        // Three full fill and drain rounds make the ring's positions wrap around and be reused.
        for( uint32_t round = 0u; round < 3u; ++round )
        {
            for( uint32_t value = 0u; value < 4u; ++value )
            {
                EXPECT_TRUE( queue.push( &value ) );
            }
            const uint32_t extra = 99u;
            // A fifth push into a ring holding four is refused and leaves the contents alone.
            EXPECT_FALSE( queue.push( &extra ) );
            for( uint32_t value = 0u; value < 4u; ++value )
            {
                uint32_t taken = 0u;
                EXPECT_TRUE( queue.pop( &taken ) );
                EXPECT_EQ( value, taken );
            }
            EXPECT_TRUE( queue.isEmpty() );
        }
        // The ring's memory is given back before TearDown checks for live allocations.
        queue.destroy( &allocator );
    }
}
