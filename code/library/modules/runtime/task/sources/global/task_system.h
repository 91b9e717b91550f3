#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/growing_allocator.h"
#include "base/sources/global/list.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "task/sources/global/bounded_spsc_queue.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quor
{
    struct EventNotifier;
    struct TaskQueue;
    struct TaskSystem;

    enum TaskPoolIndex : uint32_t
    {
        TaskPoolIndex_Default = 0,
        TaskPoolIndex_Background = 1,
    };
    constexpr uint32_t TaskPoolCount = 2u;
    constexpr uint32_t TaskProcessorTableSize = 32u;

    struct TaskSystemConfig
    {
        uint32_t defaultWorkerCount;
        uint32_t backgroundWorkerCount;
        uint32_t defaultProcessors[ TaskProcessorTableSize ];     // handed to thread creation, not used there
        uint32_t backgroundProcessors[ TaskProcessorTableSize ];
        uint64_t stackSize;
        uint64_t maxQueuesPerWorker;
        uint64_t backgroundTaskCapacity;  // 0: no background thread
    };
    static_assert( sizeof( TaskSystemConfig::defaultProcessors ) == 128u );
    static_assert( offsetof( TaskSystemConfig, stackSize ) == 264u );

    // What each task call receives.
    struct TaskContext
    {
        void* pData;
        uint64_t taskIndex;
        uint64_t workerIndex;
    };
    using TaskFunction = void ( * )( const TaskContext* pContext );
    // The answer is not read.
    using BackgroundTaskFunction = uint8_t ( * )( void* pArgument );

    enum TaskWorkerMessageKind : uint32_t
    {
        TaskWorkerMessageKind_AddQueue = 0,
        TaskWorkerMessageKind_RemoveQueue = 1,
    };

    struct TaskWorkerMessage
    {
        uint32_t kind;
        TaskQueue* pQueue;
        Semaphore* pAcknowledge;  // released once the message is handled; may be null
    };

    struct TaskWorkerPool;

    struct TaskWorker
    {
        NativeThread thread;  // "Task-%s%02d"; none for worker 0
        BoundedSpscQueue ring;
        Event event;
        uint32_t index;
        TaskQueue** ppQueues;  // served queues, priority high to low
        uint64_t queueCount;
        TaskWorkerPool* pPool;
        GrowingAllocator threadAllocator;  // the worker thread's own allocator
        char name[ 32 ];
    };

    struct TaskWorkerPool
    {
        TaskWorker* pWorkers;  // workerCount entries; worker 0 has no thread
        uint32_t workerCount;
        uint64_t freeQueueSlots;
        Semaphore syncCounter;  // "TaskSyncCounter"
        TaskSystem* pTaskSystem;
        uint32_t poolIndex;
    };

    struct TaskList
    {
        ListNode links;
        TaskFunction function;
        void* pData;
        TaskQueue* pQueue;
        uint32_t taskCount;
        uint32_t chunkSize;
        bool barrier;
        std::atomic< uint32_t > nextTaskIndex;
        std::atomic< uint32_t > userCount;

        // Every task on the calling thread, worker index 0.
        static void executeSerially( const struct TaskListDescription& description );
        // Returns when the queue has no queued and no running list; the caller works as worker 0 meanwhile.
        static void waitUntilFinished( TaskQueue* pQueue );
        static void runTasks( TaskWorker* pWorker, bool singlePass );
        static void finishTask( TaskList* pList );
    };
    static_assert( offsetof( TaskList, links ) == 0u );

    struct TaskListDescription
    {
        TaskFunction function;
        void* pData;
        uint64_t taskCount;
        uint64_t chunkSize;
        bool barrier;
    };

    struct TaskQueueDescription
    {
        uint32_t poolIndex;
        uint64_t capacity;  // task lists
        uint64_t priority;
        uint32_t workerMask;  // bit i: worker i serves the queue
        const char* pName;
        EventNotifier* pNotifier;
    };

    struct FinishedTaskList
    {
        TaskFunction function;
        void* pData;
    };

    struct TaskQueue
    {
        uint32_t poolIndex;
        TaskWorkerPool* pPool;
        uint32_t workerMask;
        uint64_t priority;
        Event event;  // "TaskQueue": a list completed
        Mutex mutex;  // "TaskList"
        BasePoolAllocator lists;
        List queued;
        List finished;
        uint32_t runningCount;
        TaskList* pCurrent;
        EventNotifier* pNotifier;

        static TaskQueue* create( MemoryAllocator* pAllocator, TaskSystem* pTaskSystem,
                                  const TaskQueueDescription& description );
        static void destroy( MemoryAllocator* pAllocator, TaskQueue* pQueue );
        // ErrorId_OutOfMemory when no list entry is free: the caller then runs the tasks itself.
        static ErrorId addTaskList( TaskQueue* pQueue, const TaskListDescription& description );
        // Adds the list (or runs it serially when the queue is full) and waits until the queue is idle.
        static void addTaskListAndWait( TaskQueue* pQueue, const TaskListDescription& description );
        // A list of one empty task that starts only when no other list of the queue runs.
        static ErrorId addBarrier( TaskQueue* pQueue );
        // The oldest finished list; ErrorId_InvalidState when nothing is queued, running or finished;
        // ErrorId_TimeOut when the time-out passes first.
        static Result< FinishedTaskList > waitForFinishedTaskList( TaskQueue* pQueue, uint64_t timeoutNs );
    };

    struct BackgroundTaskEntry
    {
        ListNode links;
        BackgroundTaskFunction function;
        void* pArgument;
    };
    static_assert( offsetof( BackgroundTaskEntry, links ) == 0u );

    struct TaskSystem
    {
        TaskWorkerPool pools[ TaskPoolCount ];
        BasePoolAllocator backgroundTasks;  // "TaskSystemBackgroundTasks"
        NativeThread backgroundThread;      // "BackgroundTask"
        std::atomic< bool > backgroundStop;
        Mutex backgroundMutex;      // "BackgroundTask"
        Event pendingEvent;         // "BackgroundTaskPending"
        Event finishedEvent;        // "BackgroundTaskFinished"
        List pending;
        List finished;
        MemoryAllocator* pAllocator;
        uint64_t maxQueuesPerWorker;
        uint64_t stackSize;

        TaskSystem();
        TaskSystem( const TaskSystem& ) = delete;
        TaskSystem& operator=( const TaskSystem& ) = delete;

        static TaskSystem* create( MemoryAllocator* pAllocator, const TaskSystemConfig& config );
        static void destroy( MemoryAllocator* pAllocator, TaskSystem* pTaskSystem );
        // Workers of the pool, worker 0 included.
        static uint32_t getWorkerCount( const TaskSystem* pTaskSystem, uint32_t poolIndex );
        // ErrorId_OutOfMemory and -1 when every entry is in use.
        static Result< int32_t > startBackgroundTask( TaskSystem* pTaskSystem, BackgroundTaskFunction function,
                                                       void* pArgument );
        // 0 once the task has finished (its index is free again then); ErrorId_TimeOut when the time-out passes.
        static ErrorId waitForBackgroundTask( TaskSystem* pTaskSystem, int32_t taskIndex, uint64_t timeoutNs );

        static uint32_t workerThreadMain( NativeThread* pThread );
        static uint32_t backgroundThreadMain( NativeThread* pThread );
    };
}
