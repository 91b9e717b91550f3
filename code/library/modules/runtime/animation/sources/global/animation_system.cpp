/*
 * Builds and tears down an AnimationSystem: one zeroed AnimationWorker per worker of the task
 * system's default pool, each with its own 16-byte-aligned stack of stackBytesPerWorker bytes.
 * When any allocation fails, create hands the partly built system to destroy, which frees the
 * stacks, worker array and object that were obtained.
 */
#include "animation/sources/global/animation_system.h"

#include "base/sources/global/memory_allocator.h"
#include "task/sources/global/task_system.h"

namespace quor
{
    AnimationSystem* AnimationSystem::create( MemoryAllocator* pAllocator, const AnimationSystemDescription& description )
    {
        if( pAllocator == nullptr || description.pTaskSystem == nullptr )
        {
            return nullptr;
        }
        AnimationSystem* pSystem = newObject< AnimationSystem >( pAllocator, QUOR_NEW_NAME( AnimationSystem ) );
        if( pSystem == nullptr )
        {
            return nullptr;
        }
        *pSystem = AnimationSystem{ nullptr, 0u, pAllocator, description.pTaskSystem };
        const uint32_t workerCount = TaskSystem::getWorkerCount( description.pTaskSystem, TaskPoolIndex_Default );
        // Zeroed so that, if a later stack allocation fails, the workers not yet reached hold null
        // stacks when destroy walks them.
        pSystem->pWorkers = static_cast< AnimationWorker* >( pAllocator->allocate(
            uint64_t( workerCount ) * sizeof( AnimationWorker ), 16u, AllocationFlag_Zero, "AnimationWorker" ) );
        if( pSystem->pWorkers == nullptr )
        {
            destroy( pSystem );
            return nullptr;
        }
        // Set before the stacks are allocated so destroy visits every worker, including those past
        // a failing one, whose stacks are still zero.
        pSystem->workerCount = workerCount;
        for( uint32_t index = 0u; index < workerCount; ++index )
        {
            AnimationWorker& worker = pSystem->pWorkers[ index ];
            worker.pStack = static_cast< uint8_t* >(
                pAllocator->allocate( description.stackBytesPerWorker, 16u, 0u, "AnimationStack" ) );
            if( worker.pStack == nullptr )
            {
                destroy( pSystem );
                return nullptr;
            }
            worker.stackSize = description.stackBytesPerWorker;
        }
        return pSystem;
    }

    void AnimationSystem::destroy( AnimationSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pSystem->pAllocator;
        if( pSystem->pWorkers != nullptr )
        {
            for( uint32_t index = 0u; index < pSystem->workerCount; ++index )
            {
                MemoryAllocator::freeIfSet( pAllocator, pSystem->pWorkers[ index ].pStack );
            }
            pAllocator->free( pSystem->pWorkers, 0u );
        }
        MemoryAllocator::deleteObject( pAllocator, pSystem );
    }
}
