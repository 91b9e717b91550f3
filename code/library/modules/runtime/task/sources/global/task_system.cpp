/*
 * Runs data-parallel task lists on two worker pools, default and background, and runs one-off
 * background functions on a thread of their own. Each pool has one thread per configured worker,
 * plus a worker 0 that is whichever thread waits on a queue. A TaskQueue belongs to one pool and
 * is served by the workers its mask names; each worker keeps its queues sorted by priority, worker
 * 0's changed directly and the threaded workers' through messages in their rings. addTaskList
 * appends a list to the queue's FIFO and wakes the threaded workers, which claim chunks of its
 * tasks through an atomic index; the last user of a list moves it to the queue's finished list,
 * where a waiter frees its slot. TaskQueue::destroy reaches the pool's workers, so it has to run
 * before TaskSystem::destroy.
 */
#include "task/sources/global/task_system.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/format_string.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/event_notifier.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // The number of messages a threaded worker's ring holds at once; sendMessage spins while
        // all 16 are waiting.
        constexpr uint64_t RingCapacity = 16u;
        // 10 ms, the longest a waiter sleeps on a queue's event before looking again.
        constexpr uint64_t IdleCheckNs = 10000000u;
        // Each worker's own heap grows in steps of this size; idle workers take nothing.
        constexpr uint64_t WorkerHeapGrowth = 1024u * 1024u;
        // Indexed by pool index; these strings name the worker threads, for example
        // "Task-background02".
        const char* const s_poolNames[ TaskPoolCount ] = { "default", "background" };

        // These casts take a list node's address as its record's address, so they hold only while
        // the links are each record's first member; lists.free and backgroundTasks.free are handed
        // the node the same way.
        TaskList* toList( ListNode* pNode ) { return reinterpret_cast< TaskList* >( pNode ); }
        BackgroundTaskEntry* toBackgroundTask( ListNode* pNode ) { return reinterpret_cast< BackgroundTaskEntry* >( pNode ); }

        // A worker's queue array or message kind has gone wrong: the process ends with exit code 1
        // rather than running on.
        [[noreturn]] void failWorker( const char* pReason )
        {
            traceFatal( "[task] %s\n", pReason );
            platform::exitProcess( 1 );
        }

        // Keeps the worker's queues in descending priority: a new queue goes after every queue of
        // equal or higher priority, so queues of one priority are served in the order they were
        // added. With priorities 5, 3, 3, 1, a new 3 lands at position 3, before the 1.
        void insertQueue( TaskWorker* pWorker, TaskQueue* pQueue )
        {
            uint64_t position = 0u;
            while( position < pWorker->queueCount && pWorker->ppQueues[ position ]->priority >= pQueue->priority )
            {
                ++position;
            }
            memmove( pWorker->ppQueues + position + 1, pWorker->ppQueues + position,
                     ( pWorker->queueCount - position ) * sizeof( TaskQueue* ) );
            pWorker->ppQueues[ position ] = pQueue;
            ++pWorker->queueCount;
        }

        // Removes one entry and closes the gap, keeping the order; a queue that is not in the
        // array is fatal.
        void removeQueue( TaskWorker* pWorker, TaskQueue* pQueue )
        {
            for( uint64_t position = 0u; position < pWorker->queueCount; ++position )
            {
                if( pWorker->ppQueues[ position ] == pQueue )
                {
                    memmove( pWorker->ppQueues + position, pWorker->ppQueues + position + 1,
                             ( pWorker->queueCount - position - 1u ) * sizeof( TaskQueue* ) );
                    --pWorker->queueCount;
                    return;
                }
            }
            failWorker( "Removing a task queue the worker does not serve" );
        }

        // Signals the threaded workers the mask names; worker 0 is skipped, having no event or
        // thread, and bits from 32 up or past the pool's worker count are ignored.
        void wakeWorkers( TaskQueue* pQueue )
        {
            TaskWorkerPool* pPool = pQueue->pPool;
            for( uint32_t index = 1u; index < pPool->workerCount && index < 32u; ++index )
            {
                if( ( pQueue->workerMask & ( 1u << index ) ) != 0u )
                {
                    pPool->pWorkers[ index ].event.signal();
                }
            }
        }

        // Under the queue's mutex: the next queued list becomes the current one, joined by the caller.
        TaskList* takeNextList( TaskQueue* pQueue )
        {
            if( pQueue->queued.isEmpty() )
            {
                return nullptr;
            }
            TaskList* pList = toList( pQueue->queued.pFirst );
            // A barrier starts only when no list of this queue is running, so the lists queued
            // before it have all finished; while it is blocked the worker finds nothing here and
            // moves on to its other queues.
            if( pList->barrier )
            {
                if( pQueue->runningCount != 0u )
                {
                    return nullptr;
                }
                // Workers that found the barrier blocked went back to waiting on their events, and
                // finishTask signals only the queue's event, so they are woken here to take the
                // lists behind the barrier.
                wakeWorkers( pQueue );
            }
            // The list counts as running until its last user finishes it, and becomes the current
            // list other workers join; the reference taken here is the caller's, dropped by its
            // finishTask.
            pQueue->queued.remove( &pList->links );
            ++pQueue->runningCount;
            pQueue->pCurrent = pList;
            pList->userCount.fetch_add( 1u, std::memory_order_acq_rel );
            return pList;
        }

        // Under the queue's mutex: joins the current list while it still has tasks to hand out,
        // taking a reference the caller drops with finishTask; otherwise it moves on to the next
        // queued list.
        TaskList* pickList( TaskQueue* pQueue )
        {
            TaskList* pCurrent = pQueue->pCurrent;
            if( pCurrent != nullptr )
            {
                const uint32_t users = pCurrent->userCount.fetch_add( 1u, std::memory_order_acq_rel );
                // A previous count of 0 means the last user has already dropped the list and is
                // about to record it; 0xffffffff is treated the same. The reference is undone and
                // the list is no longer offered.
                if( users == 0u || users == 0xffffffffu )
                {
                    // The list is finishing: its last user records it.
                    pCurrent->userCount.fetch_sub( 1u, std::memory_order_acq_rel );
                    pQueue->pCurrent = nullptr;
                }
                else if( pCurrent->nextTaskIndex.load( std::memory_order_acquire ) >= pCurrent->taskCount )
                {
                    // Every task has already been claimed, so the reference just taken is dropped
                    // again and the next queued list is tried.
                    TaskList::finishTask( pCurrent );
                }
                else
                {
                    return pCurrent;
                }
            }
            return takeNextList( pQueue );
        }

        // Claims chunks through the atomic index until it passes the end, so each index below the
        // count is run by exactly one worker. With 10 tasks and a chunk of 4, the claims start at
        // 0, 4 and 8; the last one covers 8 and 9, since 10 - 8 is below 4. A chunk of 0 counts as
        // 1.
        void workOn( TaskList* pList, uint64_t workerIndex )
        {
            const uint32_t count = pList->taskCount;
            const uint32_t chunk = pList->chunkSize != 0u ? pList->chunkSize : 1u;
            for( ;; )
            {
                const uint32_t start = pList->nextTaskIndex.fetch_add( chunk, std::memory_order_acq_rel );
                if( start >= count )
                {
                    return;
                }
                const uint32_t end = count - start < chunk ? count : start + chunk;
                for( uint32_t index = start; index < end; ++index )
                {
                    const TaskContext context = { pList->pData, index, workerIndex };
                    pList->function( &context );
                }
                // Returning after the chunk that reaches the end saves one more fetch_add that
                // would only find the list exhausted.
                if( end >= count )
                {
                    return;
                }
            }
        }

        // A queue is busy while lists wait or run in it; lists that have already finished don't
        // count.
        bool isBusy( TaskQueue* pQueue )
        {
            pQueue->mutex.lock();
            const bool busy = !pQueue->queued.isEmpty() || pQueue->runningCount != 0u;
            pQueue->mutex.unlock();
            return busy;
        }

        void emptyTask( const TaskContext* ) {}

        // Builds threadCount + 1 workers. Worker 0 gets only a queue array, while each other
        // worker gets a 16-message ring, a wake event, its own growing heap and a thread started
        // on workerThreadMain. On false the pool is left for destroyPool to take apart.
        bool createPool( TaskSystem* pTaskSystem, uint32_t poolIndex, uint32_t threadCount, int32_t priority )
        {
            MemoryAllocator* pAllocator = pTaskSystem->pAllocator;
            TaskWorkerPool& pool = pTaskSystem->pools[ poolIndex ];
            pool.pTaskSystem = pTaskSystem;
            pool.poolIndex = poolIndex;
            const uint32_t workerCount = threadCount + 1u;
            pool.pWorkers = static_cast< TaskWorker* >(
                pAllocator->allocate( uint64_t( workerCount ) * sizeof( TaskWorker ), 16u, 0u, "TaskSystem" ) );
            if( pool.pWorkers == nullptr )
            {
                return false;
            }
            for( uint32_t index = 0u; index < workerCount; ++index )
            {
                // Every worker is constructed before workerCount is set, so destroyPool can
                // destruct all of them even when a later step fails.
                TaskWorker* pWorker = new( &pool.pWorkers[ index ] ) TaskWorker{};
                pWorker->pPool = &pool;
                pWorker->index = index;
            }
            pool.workerCount = workerCount;
            // The counter the threaded workers release when they acknowledge a RemoveQueue
            // message; TaskQueue::destroy waits on it once for each message sent.
            if( !pool.syncCounter.create( "TaskSyncCounter", 0, int32_t( workerCount ) ) )
            {
                return false;
            }
            for( uint32_t index = 0u; index < workerCount; ++index )
            {
                TaskWorker* pWorker = &pool.pWorkers[ index ];
                if( formatStringToBuffer( pWorker->name, sizeof( pWorker->name ), "Task-%s%02d", s_poolNames[ poolIndex ],
                                          index )
                        .error != ErrorId_Ok )
                {
                    return false;
                }
                pWorker->ppQueues = static_cast< TaskQueue** >( pAllocator->allocate(
                    pTaskSystem->maxQueuesPerWorker * sizeof( TaskQueue* ) + 8u, 8u, 0u, pWorker->name ) );
                if( pWorker->ppQueues == nullptr )
                {
                    return false;
                }
                if( index == 0u )
                {
                    continue;
                }
                if( !pWorker->ring.create( pAllocator, sizeof( TaskWorkerMessage ), RingCapacity, pWorker->name ) ||
                    !pWorker->event.create( pWorker->name, false ) ||
                    !createSystemMemoryAllocator( &pWorker->threadAllocator, WorkerHeapGrowth, 0u, 0u ) ||
                    !pWorker->thread.create( pAllocator, pWorker->name, &TaskSystem::workerThreadMain, priority,
                                             pTaskSystem->stackSize, -1 ) )
                {
                    return false;
                }
                pWorker->thread.start( pWorker );
            }
            // One queue slot per entry of a worker's queue array: TaskQueue::create refuses a
            // queue once they are used up, which keeps insertQueue inside each array.
            pool.freeQueueSlots = pTaskSystem->maxQueuesPerWorker;
            return true;
        }

        // Asks every threaded worker to stop and wakes it before joining any of them. A worker
        // sees the request only on waking, and then leaves without running what still waits in its
        // ring or queues.
        void destroyPool( TaskSystem* pTaskSystem, TaskWorkerPool* pPool )
        {
            MemoryAllocator* pAllocator = pTaskSystem->pAllocator;
            if( pPool->pWorkers == nullptr )
            {
                return;
            }
            for( uint32_t index = 1u; index < pPool->workerCount; ++index )
            {
                TaskWorker* pWorker = &pPool->pWorkers[ index ];
                pWorker->thread.stopRequested.store( true, std::memory_order_release );
                if( pWorker->event.created )
                {
                    pWorker->event.signal();
                }
            }
            for( uint32_t index = 0u; index < pPool->workerCount; ++index )
            {
                TaskWorker* pWorker = &pPool->pWorkers[ index ];
                pWorker->thread.join( pAllocator );
                pWorker->event.destroy();
                pWorker->ring.destroy( pAllocator );
                MemoryAllocator::freeIfSet( pAllocator, pWorker->ppQueues );
                if( pWorker->threadAllocator.pHeap != nullptr )
                {
                    GrowingAllocator::destroy( &pWorker->threadAllocator );
                }
                pWorker->~TaskWorker();
            }
            pAllocator->free( pPool->pWorkers, 0u );
            pPool->pWorkers = nullptr;
            pPool->workerCount = 0u;
            pPool->syncCounter.destroy();
        }

        void sendMessage( TaskWorker* pWorker, const TaskWorkerMessage& message )
        {
            // A full ring means the worker has not caught up yet: hand it the time to do so.
            while( !pWorker->ring.push( &message ) )
            {
                pWorker->event.signal();
                thread::sleepNs( 0u );
            }
            // The signal after a successful push makes the worker look at its ring even when no
            // spin was needed.
            pWorker->event.signal();
        }
    }

    TaskSystem::TaskSystem()
        : pools{}, backgroundTasks{}, backgroundStop( false ), pAllocator( nullptr ), maxQueuesPerWorker( 0u ),
          stackSize( 0u )
    {
        pending.init();
        finished.init();
    }

    // Creates both pools, and then, only when backgroundTaskCapacity is above zero, a slot pool of
    // background entries with its mutex, two events and a thread. Any failure goes through
    // destroy, which takes apart whatever was built, and yields null.
    TaskSystem* TaskSystem::create( MemoryAllocator* pAllocator, const TaskSystemConfig& config )
    {
        TaskSystem* pTaskSystem = newObject< TaskSystem >( pAllocator, QUOR_NEW_NAME( TaskSystem ) );
        if( pTaskSystem == nullptr )
        {
            return nullptr;
        }
        pTaskSystem->pAllocator = pAllocator;
        pTaskSystem->maxQueuesPerWorker = config.maxQueuesPerWorker;
        pTaskSystem->stackSize = config.stackSize;
        if( !createPool( pTaskSystem, TaskPoolIndex_Default, config.defaultWorkerCount, ThreadPriority_AboveNormal ) ||
            !createPool( pTaskSystem, TaskPoolIndex_Background, config.backgroundWorkerCount, ThreadPriority_BelowNormal ) )
        {
            destroy( pAllocator, pTaskSystem );
            return nullptr;
        }
        traceInfo( "[task] Worker count: %d/%d\n", int32_t( pTaskSystem->pools[ 0 ].workerCount ),
                   int32_t( pTaskSystem->pools[ 1 ].workerCount ) );
        // With a capacity of 0 no background thread starts, and startBackgroundTask fails for the
        // life of the system.
        if( config.backgroundTaskCapacity != 0u )
        {
            const uint64_t size = config.backgroundTaskCapacity * sizeof( BackgroundTaskEntry );
            void* pBuffer = pAllocator->allocate( size, 16u, 0u, "TaskSystemBackgroundTasks" );
            if( pBuffer != nullptr )
            {
                pTaskSystem->backgroundTasks.create( MemoryRange{ pBuffer, size }, sizeof( BackgroundTaskEntry ) );
            }
            const bool created = pBuffer != nullptr && pTaskSystem->backgroundMutex.create( "BackgroundTask" ) &&
                                 pTaskSystem->pendingEvent.create( "BackgroundTaskPending", false ) &&
                                 pTaskSystem->finishedEvent.create( "BackgroundTaskFinished", false ) &&
                                 pTaskSystem->backgroundThread.create( pAllocator, "BackgroundTask",
                                                                       &TaskSystem::backgroundThreadMain,
                                                                       ThreadPriority_Normal, 0u, -1 );
            if( !created )
            {
                destroy( pAllocator, pTaskSystem );
                return nullptr;
            }
            pTaskSystem->backgroundThread.start( pTaskSystem );
        }
        return pTaskSystem;
    }

    // Pools go first, background before default, then the background thread, which is stopped
    // under the background mutex and woken through pendingEvent. Background functions still
    // pending are not run, and their slots go with the buffer.
    void TaskSystem::destroy( MemoryAllocator* pAllocator, TaskSystem* pTaskSystem )
    {
        if( pTaskSystem == nullptr )
        {
            return;
        }
        traceVerbose( "[task] Destroying task system!\n" );
        destroyPool( pTaskSystem, &pTaskSystem->pools[ TaskPoolIndex_Background ] );
        destroyPool( pTaskSystem, &pTaskSystem->pools[ TaskPoolIndex_Default ] );
        if( pTaskSystem->backgroundThread.started )
        {
            pTaskSystem->backgroundMutex.lock();
            pTaskSystem->backgroundThread.stopRequested.store( true, std::memory_order_release );
            pTaskSystem->backgroundMutex.unlock();
            pTaskSystem->pendingEvent.signal();
        }
        pTaskSystem->backgroundThread.join( pAllocator );
        pTaskSystem->finishedEvent.destroy();
        pTaskSystem->pendingEvent.destroy();
        pTaskSystem->backgroundMutex.destroy();
        MemoryAllocator::freeIfSet( pAllocator, pTaskSystem->backgroundTasks.pBuffer );
        MemoryAllocator::deleteObject( pAllocator, pTaskSystem );
    }

    uint32_t TaskSystem::getWorkerCount( const TaskSystem* pTaskSystem, uint32_t poolIndex )
    {
        return poolIndex < TaskPoolCount ? pTaskSystem->pools[ poolIndex ].workerCount : 0u;
    }

    // Queues one function for the background thread and returns its slot's index. The slot stays
    // taken until waitForBackgroundTask finds that task finished, so each started task has to be
    // waited for once. A full slot pool, or no background thread, fails with OutOfMemory and -1.
    Result< int32_t > TaskSystem::startBackgroundTask( TaskSystem* pTaskSystem, BackgroundTaskFunction function,
                                                       void* pArgument )
    {
        if( !pTaskSystem->backgroundThread.started )
        {
            return Result< int32_t >::failure( ErrorId_OutOfMemory, -1 );
        }
        pTaskSystem->backgroundMutex.lock();
        BackgroundTaskEntry* pEntry = static_cast< BackgroundTaskEntry* >( pTaskSystem->backgroundTasks.allocate() );
        if( pEntry == nullptr )
        {
            pTaskSystem->backgroundMutex.unlock();
            return Result< int32_t >::failure( ErrorId_OutOfMemory, -1 );
        }
        *pEntry = BackgroundTaskEntry{ ListNode{}, function, pArgument };
        pTaskSystem->pending.pushBack( &pEntry->links );
        // The index is the entry's byte offset divided by the entry size: the entry at buffer + 3
        // × sizeof( BackgroundTaskEntry ) is index 3.
        const int32_t index = int32_t( ( reinterpret_cast< uint8_t* >( pEntry ) -
                                         static_cast< uint8_t* >( pTaskSystem->backgroundTasks.pBuffer ) ) /
                                       sizeof( BackgroundTaskEntry ) );
        pTaskSystem->backgroundMutex.unlock();
        pTaskSystem->pendingEvent.signal();
        return Result< int32_t >::success( index );
    }

    // Looks for the indexed entry in the finished list under the mutex; once it is found it is
    // unlinked and its slot freed, so each index is waited for once. Between looks it sleeps on
    // finishedEvent for the time left, or without limit for WaitForeverNs. An index outside the
    // pool gives InvalidArgument.
    ErrorId TaskSystem::waitForBackgroundTask( TaskSystem* pTaskSystem, int32_t taskIndex, uint64_t timeoutNs )
    {
        const BasePoolAllocator& pool = pTaskSystem->backgroundTasks;
        if( taskIndex < 0 || uint64_t( taskIndex ) >= pool.capacity )
        {
            return ErrorId_InvalidArgument;
        }
        ListNode* pWanted = reinterpret_cast< ListNode* >( static_cast< uint8_t* >( pool.pBuffer ) +
                                                           uint64_t( taskIndex ) * sizeof( BackgroundTaskEntry ) );
        const bool forever = timeoutNs == WaitForeverNs;
        const uint64_t start = getTimeNs();
        for( ;; )
        {
            pTaskSystem->backgroundMutex.lock();
            for( ListNode* pNode = pTaskSystem->finished.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                if( pNode == pWanted )
                {
                    pTaskSystem->finished.remove( pNode );
                    pTaskSystem->backgroundTasks.free( pNode );
                    pTaskSystem->backgroundMutex.unlock();
                    return ErrorId_Ok;
                }
            }
            pTaskSystem->backgroundMutex.unlock();
            const uint64_t elapsed = getTimeNs() - start;
            if( !forever && elapsed >= timeoutNs )
            {
                return ErrorId_TimeOut;
            }
            pTaskSystem->finishedEvent.wait( forever ? WaitForeverNs : timeoutNs - elapsed );
        }
    }

    // Sleeps on pendingEvent, then runs pending functions oldest first until the list is empty.
    // Each function runs with the mutex released, so tasks can be started or waited for meanwhile;
    // its entry then moves to the finished list and finishedEvent is signalled.
    uint32_t TaskSystem::backgroundThreadMain( NativeThread* pThread )
    {
        TaskSystem* pTaskSystem = static_cast< TaskSystem* >( pThread->pArgument );
        while( !pThread->stopRequested.load( std::memory_order_acquire ) )
        {
            pTaskSystem->pendingEvent.waitForever();
            while( !pThread->stopRequested.load( std::memory_order_acquire ) )
            {
                pTaskSystem->backgroundMutex.lock();
                if( pTaskSystem->pending.isEmpty() )
                {
                    pTaskSystem->backgroundMutex.unlock();
                    break;
                }
                BackgroundTaskEntry* pEntry = toBackgroundTask( pTaskSystem->pending.pFirst );
                pTaskSystem->pending.remove( &pEntry->links );
                pTaskSystem->backgroundMutex.unlock();

                pEntry->function( pEntry->pArgument );

                pTaskSystem->backgroundMutex.lock();
                pTaskSystem->finished.pushBack( &pEntry->links );
                pTaskSystem->backgroundMutex.unlock();
                pTaskSystem->finishedEvent.signal();
            }
        }
        return 0u;
    }

    // Each wake first applies the queue changes in the ring, in the order they were sent, so an
    // AddQueue is in place before that queue's tasks are looked for. It then runs task lists until
    // none of its queues offers one. A stop request seen on waking skips both steps.
    uint32_t TaskSystem::workerThreadMain( NativeThread* pThread )
    {
        TaskWorker* pWorker = static_cast< TaskWorker* >( pThread->pArgument );
        // Whatever the tasks allocate without naming an allocator comes from the worker's own heap: one heap
        // shared by all workers serialises them on its lock.
        MemoryAllocator* pPrevious = setThreadAllocator( &pWorker->threadAllocator );
        while( !pThread->stopRequested.load( std::memory_order_acquire ) )
        {
            pWorker->event.waitForever();
            if( pThread->stopRequested.load( std::memory_order_acquire ) )
            {
                break;
            }
            TaskWorkerMessage message;
            while( pWorker->ring.pop( &message ) )
            {
                switch( message.kind )
                {
                case TaskWorkerMessageKind_AddQueue:
                    insertQueue( pWorker, message.pQueue );
                    break;
                case TaskWorkerMessageKind_RemoveQueue:
                    removeQueue( pWorker, message.pQueue );
                    break;
                default:
                    failWorker( "Unknown worker message" );
                }
                if( message.pAcknowledge != nullptr )
                {
                    // Tells the thread in TaskQueue::destroy that this worker no longer serves the
                    // queue.
                    message.pAcknowledge->release();
                }
            }
            TaskList::runTasks( pWorker, false );
        }
        setThreadAllocator( pPrevious );
        return 0u;
    }

    // Runs every task on the calling thread in index order, all with worker index 0;
    // addTaskListAndWait falls back to this when the queue has no free list slot.
    void TaskList::executeSerially( const TaskListDescription& description )
    {
        for( uint64_t index = 0u; index < description.taskCount; ++index )
        {
            const TaskContext context = { description.pData, index, 0u };
            description.function( &context );
        }
    }

    // Scans the worker's queues from the highest priority down and works on the first list one
    // offers; after each list the scan restarts from the top, so higher-priority queues are
    // drained first. Returns when no queue offers a list, or after one list when singlePass is
    // set.
    void TaskList::runTasks( TaskWorker* pWorker, bool singlePass )
    {
        for( ;; )
        {
            TaskList* pList = nullptr;
            for( uint64_t position = 0u; position < pWorker->queueCount && pList == nullptr; ++position )
            {
                TaskQueue* pQueue = pWorker->ppQueues[ position ];
                pQueue->mutex.lock();
                pList = pickList( pQueue );
                pQueue->mutex.unlock();
            }
            if( pList == nullptr )
            {
                return;
            }
            workOn( pList, pWorker->index );
            finishTask( pList );
            if( singlePass )
            {
                return;
            }
        }
    }

    // Drops one reference; only the user that brings the count from 1 to 0 records the list. That
    // user stops it counting as running and as current, puts it on the finished list, and signals
    // the queue's notifier and event. A queue with no running list at that point is only traced.
    void TaskList::finishTask( TaskList* pList )
    {
        if( pList->userCount.fetch_sub( 1u, std::memory_order_acq_rel ) != 1u )
        {
            return;
        }
        TaskQueue* pQueue = pList->pQueue;
        pQueue->mutex.lock();
        if( pQueue->runningCount == 0u )
        {
            traceError( "damn\n" );
            pQueue->mutex.unlock();
            return;
        }
        --pQueue->runningCount;
        if( pQueue->pCurrent == pList )
        {
            pQueue->pCurrent = nullptr;
        }
        pQueue->finished.pushBack( &pList->links );
        if( pQueue->pNotifier != nullptr )
        {
            pQueue->pNotifier->signal();
        }
        pQueue->mutex.unlock();
        pQueue->event.signal();
    }

    // Until nothing waits or runs in the queue, the caller helps as worker 0 when the mask
    // includes it, and otherwise sleeps on the queue's event for up to 10 ms at a time. Helping
    // runs all of worker 0's queues in priority order, not only this one. Finished lists are then
    // freed without being reported, so waitForFinishedTaskList no longer sees them.
    void TaskList::waitUntilFinished( TaskQueue* pQueue )
    {
        TaskWorker* pWorkerZero = &pQueue->pPool->pWorkers[ 0 ];
        while( isBusy( pQueue ) )
        {
            if( ( pQueue->workerMask & 1u ) != 0u )
            {
                runTasks( pWorkerZero, false );
            }
            // A timed-out wait on a queue that is idle afterwards means the last finishTask's
            // signal was missed; it is warned about and the loop ends because the queue is idle.
            if( isBusy( pQueue ) && !pQueue->event.wait( IdleCheckNs ) && !isBusy( pQueue ) )
            {
                traceWarning( "[task] taskListFinishedEvent was not triggered!\n" );
            }
        }
        pQueue->mutex.lock();
        while( !pQueue->finished.isEmpty() )
        {
            ListNode* pNode = pQueue->finished.pFirst;
            pQueue->finished.remove( pNode );
            pQueue->lists.free( pNode );
        }
        pQueue->mutex.unlock();
    }

    // Returns null for a pool index out of range, when the pool has no queue slot left, or when an
    // allocation, the mutex or the event fails; a capacity of 0 also fails, since no list buffer
    // is allocated. Worker 0's array is changed on the spot, and the threaded workers' arrays
    // through AddQueue messages they apply on their next wake.
    TaskQueue* TaskQueue::create( MemoryAllocator* pAllocator, TaskSystem* pTaskSystem,
                                  const TaskQueueDescription& description )
    {
        if( description.poolIndex >= TaskPoolCount )
        {
            return nullptr;
        }
        TaskWorkerPool* pPool = &pTaskSystem->pools[ description.poolIndex ];
        const char* pName = description.pName != nullptr ? description.pName : "";
        if( pPool->freeQueueSlots == 0u )
        {
            traceError( "[task] Could not create another task queue! Limit reached\n" );
            return nullptr;
        }
        traceVerbose( "[task] Creating task queue '%s' with capacity of %u and priority %u!\n", pName,
                      uint32_t( description.capacity ), uint32_t( description.priority ) );
        TaskQueue* pQueue = newObject< TaskQueue >( pAllocator, QUOR_NEW_NAME( TaskQueue ) );
        if( pQueue == nullptr )
        {
            traceError( "[task] Could not create task queue '%s' - out of memory!\n", pName );
            return nullptr;
        }
        pQueue->poolIndex = description.poolIndex;
        pQueue->pPool = pPool;
        pQueue->workerMask = description.workerMask;
        pQueue->priority = description.priority;
        pQueue->lists = BasePoolAllocator{};
        pQueue->queued.init();
        pQueue->finished.init();
        pQueue->runningCount = 0u;
        pQueue->pCurrent = nullptr;
        pQueue->pNotifier = description.pNotifier;
        const uint64_t size = description.capacity * sizeof( TaskList );
        void* pBuffer = size != 0u ? pAllocator->allocate( size, 16u, 0u, "TaskList" ) : nullptr;
        if( pBuffer == nullptr || !pQueue->mutex.create( "TaskList" ) || !pQueue->event.create( "TaskQueue", false ) )
        {
            traceError( "[task] Could not create task queue '%s' - out of memory!\n", pName );
            MemoryAllocator::freeIfSet( pAllocator, pBuffer );
            pQueue->event.destroy();
            pQueue->mutex.destroy();
            MemoryAllocator::deleteObject( pAllocator, pQueue );
            return nullptr;
        }
        pQueue->lists.create( MemoryRange{ pBuffer, size }, sizeof( TaskList ) );
        for( uint32_t index = 0u; index < pPool->workerCount && index < 32u; ++index )
        {
            if( ( description.workerMask & ( 1u << index ) ) == 0u )
            {
                continue;
            }
            if( index == 0u )
            {
                insertQueue( &pPool->pWorkers[ 0 ], pQueue );
            }
            else
            {
                sendMessage( &pPool->pWorkers[ index ],
                             TaskWorkerMessage{ TaskWorkerMessageKind_AddQueue, pQueue, nullptr } );
            }
        }
        --pPool->freeQueueSlots;
        return pQueue;
    }

    // Waits for every list first, so that no worker is inside the queue. Then it takes the queue
    // out of each masked worker: worker 0 at once, and the threaded ones by RemoveQueue messages.
    // Each message's acknowledgement is awaited before the memory goes.
    void TaskQueue::destroy( MemoryAllocator* pAllocator, TaskQueue* pQueue )
    {
        if( pQueue == nullptr )
        {
            return;
        }
        TaskList::waitUntilFinished( pQueue );
        TaskWorkerPool* pPool = pQueue->pPool;
        uint32_t sent = 0u;
        for( uint32_t index = 0u; index < pPool->workerCount && index < 32u; ++index )
        {
            if( ( pQueue->workerMask & ( 1u << index ) ) == 0u )
            {
                continue;
            }
            if( index == 0u )
            {
                removeQueue( &pPool->pWorkers[ 0 ], pQueue );
            }
            else
            {
                sendMessage( &pPool->pWorkers[ index ],
                             TaskWorkerMessage{ TaskWorkerMessageKind_RemoveQueue, pQueue, &pPool->syncCounter } );
                ++sent;
            }
        }
        for( uint32_t index = 0u; index < sent; ++index )
        {
            thread::waitForObject( pPool->syncCounter.handle, WaitForeverNs );
        }
        ++pPool->freeQueueSlots;
        MemoryAllocator::freeIfSet( pAllocator, pQueue->lists.pBuffer );
        pQueue->event.destroy();
        pQueue->mutex.destroy();
        MemoryAllocator::deleteObject( pAllocator, pQueue );
    }

    // Takes a slot from the queue's fixed pool, fails with OutOfMemory when all are in use, and
    // appends the list to the FIFO. The chunk size is capped at the task count, so 3 tasks with a
    // chunk of 8 make one chunk of 3. Only threaded workers are woken; worker 0's share runs when
    // a caller waits.
    ErrorId TaskQueue::addTaskList( TaskQueue* pQueue, const TaskListDescription& description )
    {
        pQueue->mutex.lock();
        TaskList* pList = static_cast< TaskList* >( pQueue->lists.allocate() );
        if( pList == nullptr )
        {
            pQueue->mutex.unlock();
            return ErrorId_OutOfMemory;
        }
        new( pList ) TaskList{};
        pList->links = ListNode{};
        pList->function = description.function;
        pList->pData = description.pData;
        pList->pQueue = pQueue;
        pList->taskCount = uint32_t( description.taskCount );
        pList->chunkSize =
            uint32_t( description.chunkSize < description.taskCount ? description.chunkSize : description.taskCount );
        pList->barrier = description.barrier;
        pList->nextTaskIndex.store( 0u, std::memory_order_relaxed );
        pList->userCount.store( 0u, std::memory_order_relaxed );
        pQueue->queued.pushBack( &pList->links );
        pQueue->mutex.unlock();
        wakeWorkers( pQueue );
        return ErrorId_Ok;
    }

    // Without a free slot the whole list runs here serially. Either way the call returns only once
    // every list of the queue has finished, and the finished lists are freed unreported.
    void TaskQueue::addTaskListAndWait( TaskQueue* pQueue, const TaskListDescription& description )
    {
        if( addTaskList( pQueue, description ) != ErrorId_Ok )
        {
            TaskList::executeSerially( description );
        }
        TaskList::waitUntilFinished( pQueue );
    }

    // An empty one-task list flagged as a barrier: it starts only when the queue has nothing
    // running, so lists added after it start only after all lists added before it have finished.
    ErrorId TaskQueue::addBarrier( TaskQueue* pQueue )
    {
        return addTaskList( pQueue, TaskListDescription{ &emptyTask, nullptr, 1u, 1u, true } );
    }

    // Returns the function and data of the oldest finished list and frees its slot. With none
    // finished, it fails with InvalidState when nothing waits or runs, and with TimeOut once the
    // time is up. Meanwhile a default-pool queue served by worker 0 has the caller run one list
    // per round; otherwise the caller sleeps on the event for at most 10 ms at a time.
    Result< FinishedTaskList > TaskQueue::waitForFinishedTaskList( TaskQueue* pQueue, uint64_t timeoutNs )
    {
        const bool forever = timeoutNs == WaitForeverNs;
        const uint64_t start = getTimeNs();
        for( ;; )
        {
            pQueue->mutex.lock();
            if( !pQueue->finished.isEmpty() )
            {
                TaskList* pList = toList( pQueue->finished.pFirst );
                pQueue->finished.remove( &pList->links );
                const FinishedTaskList result = { pList->function, pList->pData };
                pQueue->lists.free( pList );
                pQueue->mutex.unlock();
                return Result< FinishedTaskList >::success( result );
            }
            const bool idle = pQueue->queued.isEmpty() && pQueue->runningCount == 0u;
            pQueue->mutex.unlock();
            if( idle )
            {
                return Result< FinishedTaskList >::failure( ErrorId_InvalidState );
            }
            const uint64_t elapsed = getTimeNs() - start;
            if( !forever && elapsed >= timeoutNs )
            {
                return Result< FinishedTaskList >::failure( ErrorId_TimeOut );
            }
            // Running a list has no time limit, so a long list can carry the call past its
            // timeout.
            if( pQueue->poolIndex == TaskPoolIndex_Default && ( pQueue->workerMask & 1u ) != 0u )
            {
                TaskList::runTasks( &pQueue->pPool->pWorkers[ 0 ], true );
            }
            else
            {
                const uint64_t remaining = forever ? WaitForeverNs : timeoutNs - elapsed;
                pQueue->event.wait( remaining < IdleCheckNs ? remaining : IdleCheckNs );
            }
        }
    }
}
