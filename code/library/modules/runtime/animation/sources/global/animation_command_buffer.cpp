/*
 * Records animation commands into a fixed-size array and groups each run from a begin command to
 * its end command into a task record. With a queue, ending a task submits it so a worker
 * interprets that slice of commands, and flush waits for the queue before the arrays are reused.
 * Without a queue, executeOnWorker interprets the whole array on one worker's state. Commands that
 * do not fit are dropped, and a task that lost any command is rolled back at its end, so no
 * partial task is submitted. The count, task and overflow fields are shared by every writer and
 * are reset together by flush and executeOnWorker.
 */
#include "animation/sources/global/animation_command_buffer.h"

#include "animation/sources/global/animation_command_interpreter.h"
#include "animation/sources/global/animation_system.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "task/sources/global/task_system.h"

namespace quor
{
    namespace
    {
        // The priority of the buffer's queue among the other queues of the default pool's workers.
        constexpr uint64_t AnimationTaskQueuePriority = 1u;

        // Each call takes the next free slot and zeroes it, so any field a writer leaves unset
        // reads as zero. When the buffer is full, the error is traced once per flush, because
        // overflowReported is cleared only by flush and executeOnWorker.
        AnimationCommand* appendCommand( AnimationCommandBuffer* pBuffer, AnimationCommandType type )
        {
            if( pBuffer->commandCount >= pBuffer->commandCapacity )
            {
                // Writing on would pass the end of the array: the command is dropped, and with it the open task.
                if( !pBuffer->overflowReported )
                {
                    traceError( "[animation] The command buffer is full (%u commands): commands are dropped until the "
                                "next flush\n",
                                pBuffer->commandCapacity );
                    pBuffer->overflowReported = true;
                }
                // The flag is set only while a task is open; a drop outside any task leaves
                // nothing to roll back.
                pBuffer->currentTaskTruncated = pBuffer->pCurrentTask != nullptr;
                return nullptr;
            }
            AnimationCommand* pCommand = &pBuffer->pCommands[ pBuffer->commandCount++ ];
            *pCommand = AnimationCommand{};
            pCommand->type = type;
            return pCommand;
        }

        // Returns null on an empty buffer, so fusing never looks before the first slot.
        AnimationCommand* lastCommand( AnimationCommandBuffer* pBuffer )
        {
            return pBuffer->commandCount != 0u ? &pBuffer->pCommands[ pBuffer->commandCount - 1u ] : nullptr;
        }

        AnimationCommand* beginTask( AnimationCommandBuffer* pBuffer, AnimationCommandType type )
        {
            // A full task array forces a flush when there is a queue. The flush waits for every
            // submitted task and resets both counts, so the new task starts at command 0. Without
            // a queue, the task array simply stops growing.
            if( pBuffer->taskCount >= pBuffer->taskCapacity && pBuffer->pQueue != nullptr )
            {
                AnimationCommandBuffer::flush( pBuffer );
            }
            AnimationCommand* pCommand = appendCommand( pBuffer, type );
            if( pCommand == nullptr )
            {
                // Nothing of the task fits: a later end finds no open task and writes nothing either.
                pBuffer->pCurrentTask = nullptr;
                return nullptr;
            }
            pBuffer->currentTaskTruncated = false;
            if( pBuffer->taskCount < pBuffer->taskCapacity )
            {
                AnimationTask* pTask = &pBuffer->pTasks[ pBuffer->taskCount++ ];
                *pTask = AnimationTask{ pBuffer, uint64_t( pBuffer->commandCount - 1u ), 0u };
                pBuffer->pCurrentTask = pTask;
            }
            else
            {
                // Only a buffer without a queue gets here: executeOnWorker runs its commands without task records.
                pBuffer->pCurrentTask = nullptr;
            }
            return pCommand;
        }

        void submitTask( AnimationCommandBuffer* pBuffer, AnimationTask* pTask )
        {
            // Without a queue, the task stays in the array until executeOnWorker runs the whole
            // buffer.
            if( pBuffer->pQueue == nullptr )
            {
                return;
            }
            const TaskListDescription description = { &executeAnimationTask, pTask, 1u, 1u, false };
            if( TaskQueue::addTaskList( pBuffer->pQueue, description ) != ErrorId_Ok )
            {
                // A list the queue refuses runs at once on this thread, so a finished task still
                // executes.
                TaskList::executeSerially( description );
            }
        }

        // Closes the open task. Example with 3 command slots: begin in slot 0, sample in 1, export
        // in 2. The end command then finds the array full, so the count goes back to 0, the task
        // record is removed, and the next begin reuses slot 0.
        AnimationCommand* endTask( AnimationCommandBuffer* pBuffer, AnimationCommandType type )
        {
            AnimationTask* pTask = pBuffer->pCurrentTask;
            if( pTask != nullptr && pBuffer->currentTaskTruncated )
            {
                // Its commands are forgotten, which also makes room for the next tasks.
                pBuffer->commandCount = uint32_t( pTask->firstCommand );
                // The open task is the last record written, because beginTask adds one record at a
                // time and flush clears the open task. Decrementing the count therefore removes
                // exactly that record.
                --pBuffer->taskCount;
                pBuffer->pCurrentTask = nullptr;
                pBuffer->currentTaskTruncated = false;
                return nullptr;
            }
            AnimationCommand* pCommand = appendCommand( pBuffer, type );
            if( pCommand == nullptr )
            {
                if( pTask != nullptr )
                {
                    pBuffer->commandCount = uint32_t( pTask->firstCommand );
                    --pBuffer->taskCount;
                }
                pBuffer->pCurrentTask = nullptr;
                pBuffer->currentTaskTruncated = false;
                return nullptr;
            }
            pBuffer->pCurrentTask = nullptr;
            if( pTask != nullptr )
            {
                // The end command falls inside the range. A task that begins in slot 5, has three
                // commands and ends in slot 9 gets endCommand 10, so five commands are
                // interpreted.
                pTask->endCommand = pBuffer->commandCount;
                submitTask( pBuffer, pTask );
            }
            return pCommand;
        }

        AnimationCommand* writeWeight( AnimationCommandBuffer* pBuffer, AnimationCommandType type, float weight )
        {
            AnimationCommand* pCommand = appendCommand( pBuffer, type );
            if( pCommand != nullptr )
            {
                pCommand->weight.weight = weight;
            }
            return pCommand;
        }

        // A sample followed by an add or lerp becomes one command, so that the sampled pose is never pushed.
        AnimationCommand* writeFusedBlend( AnimationCommandBuffer* pBuffer, AnimationCommandType fused,
                                           AnimationCommandType plain, float weight )
        {
            // Fusing reuses the sample's slot: the clip and time stay, the type changes, and the
            // weight goes into weightOrToTime. No new slot is needed, so this succeeds even on a
            // full buffer as long as the last command written is a plain joint sample.
            AnimationCommand* pLast = lastCommand( pBuffer );
            if( pLast != nullptr && pLast->type == AnimationCommandType_SampleJointAnimation )
            {
                pLast->type = fused;
                pLast->sample.weightOrToTime = weight;
                return pLast;
            }
            return writeWeight( pBuffer, plain, weight );
        }

        // Only the pointers are stored. The arrays themselves must stay valid until the commands
        // are interpreted.
        AnimationCommand* writeWeights( AnimationCommandBuffer* pBuffer, AnimationCommandType type, const float* pWeights,
                                        const uint8_t* pMask )
        {
            AnimationCommand* pCommand = appendCommand( pBuffer, type );
            if( pCommand != nullptr )
            {
                pCommand->weights.pWeights = pWeights;
                pCommand->weights.pMask = pMask;
            }
            return pCommand;
        }

        AnimationCommand* writeLveExport( AnimationCommandBuffer* pBuffer, AnimationCommandType type,
                                          AnimationLveOutput* pOutput )
        {
            AnimationCommand* pCommand = appendCommand( pBuffer, type );
            if( pCommand != nullptr )
            {
                pCommand->exportLve.pOutput = pOutput;
            }
            return pCommand;
        }

        // Serves both destroy and a failed create, where some parts may not have been allocated.
        void freeParts( AnimationCommandBuffer* pBuffer, MemoryAllocator* pAllocator )
        {
            TaskQueue::destroy( pAllocator, pBuffer->pQueue );
            MemoryAllocator::freeIfSet( pAllocator, pBuffer->pTasks );
            MemoryAllocator::freeIfSet( pAllocator, pBuffer->pCommands );
            MemoryAllocator::deleteObject( pAllocator, pBuffer );
        }
    }

    AnimationCommandBuffer* AnimationCommandBuffer::create( AnimationSystem* pSystem,
                                                            const AnimationCommandBufferDescription& description )
    {
        if( pSystem == nullptr )
        {
            traceError( "[animation] Could not create animation command buffer!\n" );
            return nullptr;
        }
        MemoryAllocator* pAllocator = pSystem->pAllocator;
        AnimationCommandBuffer* pBuffer =
            newObject< AnimationCommandBuffer >( pAllocator, QUOR_NEW_NAME( AnimationCommandBuffer ) );
        if( pBuffer == nullptr )
        {
            traceError( "[animation] Could not create animation command buffer!\n" );
            return nullptr;
        }
        *pBuffer = AnimationCommandBuffer{};
        pBuffer->pSystem = pSystem;
        // A zero capacity for either array fails the whole creation.
        bool built = description.commandCapacity != 0u && description.taskCapacity != 0u;
        if( built )
        {
            pBuffer->pCommands = static_cast< AnimationCommand* >( pAllocator->allocate(
                uint64_t( description.commandCapacity ) * sizeof( AnimationCommand ), 16u, 0u, "AnimationCommands" ) );
            pBuffer->pTasks = static_cast< AnimationTask* >( pAllocator->allocate(
                uint64_t( description.taskCapacity ) * sizeof( AnimationTask ), 16u, 0u, "AnimationTasks" ) );
            built = pBuffer->pCommands != nullptr && pBuffer->pTasks != nullptr;
        }
        if( built && description.useTaskQueue )
        {
            const uint32_t workerCount = pSystem->workerCount;
            // Shifting a 32-bit value by 32 is undefined, so 32 or more workers take all bits.
            // Otherwise each worker gets one bit, so 3 workers give 0b111 = 7.
            const uint32_t mask = workerCount >= 32u ? ~0u : ( 1u << workerCount ) - 1u;
            // Every task is one list: the queue holds as many lists as the buffer holds tasks.
            pBuffer->pQueue = TaskQueue::create(
                pAllocator, pSystem->pTaskSystem,
                TaskQueueDescription{ TaskPoolIndex_Default, description.taskCapacity, AnimationTaskQueuePriority, mask,
                                      "AnimationCommandBuffer", nullptr } );
            built = pBuffer->pQueue != nullptr;
        }
        if( !built )
        {
            traceError( "[animation] Could not create animation command buffer!\n" );
            // Releases whatever was already allocated, including the buffer object itself.
            freeParts( pBuffer, pAllocator );
            return nullptr;
        }
        pBuffer->commandCapacity = description.commandCapacity;
        pBuffer->taskCapacity = description.taskCapacity;
        return pBuffer;
    }

    void AnimationCommandBuffer::destroy( AnimationCommandBuffer* pBuffer )
    {
        if( pBuffer == nullptr )
        {
            return;
        }
        // The allocator is reached through the system, so the system must outlive the buffer.
        freeParts( pBuffer, pBuffer->pSystem->pAllocator );
    }

    void AnimationCommandBuffer::flush( AnimationCommandBuffer* pBuffer )
    {
        // Without a queue nothing has run yet, so flushing discards every recorded command.
        if( pBuffer->pQueue != nullptr )
        {
            TaskList::waitUntilFinished( pBuffer->pQueue );
        }
        pBuffer->commandCount = 0u;
        pBuffer->taskCount = 0u;
        pBuffer->pCurrentTask = nullptr;
        pBuffer->currentTaskTruncated = false;
        pBuffer->overflowReported = false;
    }

    // Runs the whole array in one call, ignoring task boundaries, then resets the same fields as
    // flush. An invalid worker index traces an error and still discards the commands.
    void AnimationCommandBuffer::executeOnWorker( AnimationCommandBuffer* pBuffer, uint32_t workerIndex )
    {
        const AnimationSystem* pSystem = pBuffer->pSystem;
        if( workerIndex < pSystem->workerCount )
        {
            interpretAnimationCommands( pBuffer->pCommands, pBuffer->commandCount, pSystem->pWorkers[ workerIndex ] );
        }
        else
        {
            traceError( "[animation] executeOnWorker: worker %u does not exist\n", workerIndex );
        }
        pBuffer->commandCount = 0u;
        pBuffer->taskCount = 0u;
        pBuffer->pCurrentTask = nullptr;
        pBuffer->currentTaskTruncated = false;
        pBuffer->overflowReported = false;
    }

    void executeAnimationTask( const TaskContext* pContext )
    {
        // pData is the task record submitted by submitTask. Its buffer pointer leads both to the
        // commands and to the system's worker states.
        const AnimationTask* pTask = static_cast< const AnimationTask* >( pContext->pData );
        const AnimationSystem* pSystem = pTask->pBuffer->pSystem;
        // A task refused by the queue runs on the writing thread, which is worker 0 for the task system as well.
        const uint64_t workerIndex = pContext->workerIndex < pSystem->workerCount ? pContext->workerIndex : 0u;
        interpretAnimationCommands( pTask->pBuffer->pCommands + pTask->firstCommand,
                                    pTask->endCommand - pTask->firstCommand, pSystem->pWorkers[ workerIndex ] );
    }

    AnimationCommand* writeBeginJointPoseCommand( AnimationCommandBuffer* pBuffer, const Skeleton* pSkeleton,
                                                  const ReferencePose* pReferencePose, bool pushReference )
    {
        // Starting a task may flush the buffer first. A null return means nothing of this task
        // will be recorded.
        AnimationCommand* pCommand = beginTask( pBuffer, AnimationCommandType_BeginJointPose );
        if( pCommand != nullptr )
        {
            // pushReference is stored as 1 or 0.
            pCommand->beginJointPose = AnimationCommand::BeginJointPose{ pSkeleton, pReferencePose,
                                                                         pushReference ? 1u : 0u };
        }
        return pCommand;
    }

    AnimationCommand* writeSampleJointAnimationCommand( AnimationCommandBuffer* pBuffer, const JointAnimation* pClip,
                                                        float time )
    {
        AnimationCommand* pCommand = appendCommand( pBuffer, AnimationCommandType_SampleJointAnimation );
        if( pCommand != nullptr )
        {
            // The third value starts at 0 and is replaced by the blend weight if a fused add or
            // lerp follows.
            pCommand->sample = AnimationCommand::Sample{ pClip, time, 0.0f };
        }
        return pCommand;
    }

    AnimationCommand* writeAddJointAnimationsCommand( AnimationCommandBuffer* pBuffer, float weight )
    {
        return writeFusedBlend( pBuffer, AnimationCommandType_SampleAndAddJointAnimation,
                                AnimationCommandType_AddJointAnimations, weight );
    }

    AnimationCommand* writeLerpJointAnimationsCommand( AnimationCommandBuffer* pBuffer, float weight )
    {
        return writeFusedBlend( pBuffer, AnimationCommandType_SampleAndLerpJointAnimation,
                                AnimationCommandType_LerpJointAnimations, weight );
    }

    AnimationCommand* writeAddJointAnimationsWithMultipleWeightsCommand( AnimationCommandBuffer* pBuffer,
                                                                         const float* pWeights )
    {
        // Invalid arguments are refused before appendCommand, as in the other checked writers
        // below. No slot is taken, and an open task is not marked truncated.
        if( pWeights == nullptr )
        {
            traceError( "[animation] writeAddJointAnimationsWithMultipleWeightsCommand: Invalid argument pWeights is "
                        "nullptr. Command will be ignored.\n" );
            return nullptr;
        }
        return writeWeights( pBuffer, AnimationCommandType_AddJointAnimationsWithMultipleWeights, pWeights, nullptr );
    }

    AnimationCommand* writeLerpJointAnimationsWithMultipleWeightsCommand( AnimationCommandBuffer* pBuffer,
                                                                          const float* pWeights )
    {
        if( pWeights == nullptr )
        {
            traceError( "[animation] writeLerpJointAnimationsWithMultipleWeightsCommand: Invalid argument pWeights is "
                        "nullptr. Command will be ignored.\n" );
            return nullptr;
        }
        return writeWeights( pBuffer, AnimationCommandType_LerpJointAnimationsWithMultipleWeights, pWeights, nullptr );
    }

    AnimationCommand* writeMaskedAddLerpJointAnimationsWithMultipleWeightsCommand( AnimationCommandBuffer* pBuffer,
                                                                                   const float* pWeights,
                                                                                   const uint8_t* pMask )
    {
        // The masked form stores both pointers, so both must be set.
        if( pWeights == nullptr || pMask == nullptr )
        {
            traceError( "[animation] writeMaskedAddLerpJointAnimationsWithMultipleWeightsCommand: Invalid argument "
                        "pWeights/pMask is nullptr. Command will be ignored.\n" );
            return nullptr;
        }
        return writeWeights( pBuffer, AnimationCommandType_MaskedAddLerpJointAnimationsWithMultipleWeights, pWeights,
                             pMask );
    }

    AnimationCommand* writeExportScaleAnimationCommand( AnimationCommandBuffer* pBuffer, const Matrix44* pA,
                                                        const Matrix44* pB, const Matrix44* pD, Joint* pOutput,
                                                        uint32_t count )
    {
        // The output is checked too: the command would write through it.
        if( pA == nullptr || pB == nullptr || pD == nullptr || pOutput == nullptr )
        {
            traceError( "[animation] writeExportScaleAnimationCommand: Invalid argument a matrix pointer is nullptr. "
                        "Command will be ignored.\n" );
            return nullptr;
        }
        AnimationCommand* pCommand = appendCommand( pBuffer, AnimationCommandType_ExportScaleAnimation );
        if( pCommand != nullptr )
        {
            // count is stored as given; only the pointers are checked.
            pCommand->exportScale = AnimationCommand::ExportScale{ pA, pB, pD, pOutput, count };
        }
        return pCommand;
    }

    AnimationCommand* writeExportJointPoseToMatrixArrayCommand( AnimationCommandBuffer* pBuffer, Matrix44* pMatrices )
    {
        if( pMatrices == nullptr )
        {
            traceError( "[animation] writeExportJointPoseToMatrixArrayCommand: Invalid argument pMatrices is nullptr. "
                        "Command will be ignored.\n" );
            return nullptr;
        }
        AnimationCommand* pCommand = appendCommand( pBuffer, AnimationCommandType_ExportJointPoseToMatrixArray );
        if( pCommand != nullptr )
        {
            // The flag field is 0 for the plain matrix export. The skinning export stores 1 or 0
            // there, according to applyInverseBind.
            pCommand->exportMatrices = AnimationCommand::ExportMatrices{ pMatrices, 0u };
        }
        return pCommand;
    }

    AnimationCommand* writeExportJointPoseToSkinningMatricesCommand( AnimationCommandBuffer* pBuffer,
                                                                     Matrix44* pMatrices, bool applyInverseBind )
    {
        if( pMatrices == nullptr )
        {
            traceError( "[animation] writeExportJointPoseToSkinningMatricesCommand: Invalid argument pMatrices is "
                        "nullptr. Command will be ignored.\n" );
            return nullptr;
        }
        AnimationCommand* pCommand = appendCommand( pBuffer, AnimationCommandType_ExportJointPoseToSkinningMatrices );
        if( pCommand != nullptr )
        {
            pCommand->exportMatrices = AnimationCommand::ExportMatrices{ pMatrices, applyInverseBind ? 1u : 0u };
        }
        return pCommand;
    }

    AnimationCommand* writeExportJointPoseToJointArrayCommand( AnimationCommandBuffer* pBuffer, Joint* pJoints )
    {
        if( pJoints == nullptr )
        {
            traceError( "[animation] writeExportJointPoseToJointArrayCommand: Invalid argument pJoints is nullptr. "
                        "Command will be ignored.\n" );
            return nullptr;
        }
        AnimationCommand* pCommand = appendCommand( pBuffer, AnimationCommandType_ExportJointPoseToJointArray );
        if( pCommand != nullptr )
        {
            // Only the pointer is stored, so the joint array must stay valid until the task runs.
            pCommand->exportJoints.pJoints = pJoints;
        }
        return pCommand;
    }

    AnimationCommand* writeEndJointPoseCommand( AnimationCommandBuffer* pBuffer )
    {
        return endTask( pBuffer, AnimationCommandType_EndJointPose );
    }

    AnimationCommand* writeBeginLveCommand( AnimationCommandBuffer* pBuffer )
    {
        // Begins an LVE task the same way as a joint-pose task, with no payload in the begin
        // command.
        return beginTask( pBuffer, AnimationCommandType_BeginLve );
    }

    AnimationCommand* writeSampleLveAnimationCommand( AnimationCommandBuffer* pBuffer, const LveAnimation* pClip,
                                                      float fromTime, float toTime )
    {
        AnimationCommand* pCommand = appendCommand( pBuffer, AnimationCommandType_SampleLveAnimation );
        if( pCommand != nullptr )
        {
            // Fills the same Sample payload as joint clips but uses both times. Its type is not
            // the joint sample, so a following LVE lerp is always written as its own command.
            pCommand->sample = AnimationCommand::Sample{ pClip, fromTime, toTime };
        }
        return pCommand;
    }

    AnimationCommand* writeLerpLveCommand( AnimationCommandBuffer* pBuffer, float weight )
    {
        return writeWeight( pBuffer, AnimationCommandType_LerpLve, weight );
    }

    AnimationCommand* writeExportLveStateCommand( AnimationCommandBuffer* pBuffer, AnimationLveOutput* pLveState )
    {
        if( pLveState == nullptr )
        {
            traceError( "[animation] writeExportLveDeltaCommand: Invalid argument pLveState is nullptr. Command will be "
                        "ignored.\n" );
            return nullptr;
        }
        // The output is only referenced, so it must stay valid until the task runs.
        return writeLveExport( pBuffer, AnimationCommandType_ExportLveState, pLveState );
    }

    AnimationCommand* writeExportLveDeltaCommand( AnimationCommandBuffer* pBuffer, AnimationLveOutput* pLveDelta )
    {
        if( pLveDelta == nullptr )
        {
            traceError( "[animation] writeExportLveDeltaCommand: Invalid argument pLveDelta is nullptr. Command will be "
                        "ignored.\n" );
            return nullptr;
        }
        return writeLveExport( pBuffer, AnimationCommandType_ExportLveDelta, pLveDelta );
    }

    AnimationCommand* writeEndLveCommand( AnimationCommandBuffer* pBuffer )
    {
        // Ends the LVE task with the same rollback and submission as writeEndJointPoseCommand.
        return endTask( pBuffer, AnimationCommandType_EndLve );
    }
}
