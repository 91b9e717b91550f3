#pragma once

// The owner of the per-worker pose stacks on which animation command tasks are evaluated.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct TaskSystem;

    struct AnimationWorker
    {
        uint8_t* pStack;     // "AnimationStack", 16-byte aligned
        uint64_t stackSize;  // bytes
    };
    static_assert( sizeof( AnimationWorker ) == 16u );

    struct AnimationSystemDescription
    {
        TaskSystem* pTaskSystem;
        // Must hold the deepest pose stack of any task: (depth + 1) x 48 bytes per joint, plus 64 bytes per joint
        // for a skinning export.
        uint64_t stackBytesPerWorker;
    };

    struct AnimationSystem
    {
        AnimationWorker* pWorkers;  // one per worker of the default task pool, worker 0 (the caller) included
        uint32_t workerCount;
        MemoryAllocator* pAllocator;
        TaskSystem* pTaskSystem;

        // Null when any allocation fails; what was allocated is freed again.
        static AnimationSystem* create( MemoryAllocator* pAllocator, const AnimationSystemDescription& description );
        static void destroy( AnimationSystem* pSystem );
    };
}
