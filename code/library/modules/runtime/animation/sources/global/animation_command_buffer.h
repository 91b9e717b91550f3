#pragma once

// Poses as small programs: a caller writes commands (sample, blend, export) grouped into tasks of one pose each; a
// closed task runs on a task worker with that worker's pose stack. Records hold addresses, never copies: clips,
// skeletons, weights and outputs stay valid and unchanged until the buffer is flushed.

#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct AnimationSystem;
    struct JointAnimation;
    struct LveAnimation;
    struct Skeleton;
    struct ReferencePose;
    struct Joint;
    struct TaskContext;
    struct TaskQueue;

    enum AnimationCommandType : uint32_t
    {
        AnimationCommandType_BeginJointPose = 0,
        AnimationCommandType_SampleJointAnimation = 1,
        AnimationCommandType_SampleAndAddJointAnimation = 2,
        AnimationCommandType_SampleAndLerpJointAnimation = 3,
        AnimationCommandType_AddJointAnimations = 4,
        AnimationCommandType_AddJointAnimationsWithMultipleWeights = 5,
        AnimationCommandType_LerpJointAnimations = 6,
        AnimationCommandType_LerpJointAnimationsWithMultipleWeights = 7,
        AnimationCommandType_MaskedAddLerpJointAnimationsWithMultipleWeights = 8,
        AnimationCommandType_ExportScaleAnimation = 9,
        AnimationCommandType_ExportJointPoseToMatrixArray = 10,
        AnimationCommandType_ExportJointPoseToSkinningMatrices = 11,
        AnimationCommandType_ExportJointPoseToJointArray = 12,
        AnimationCommandType_EndJointPose = 13,
        AnimationCommandType_BeginLve = 14,
        AnimationCommandType_SampleLveAnimation = 15,
        AnimationCommandType_LerpLve = 16,
        AnimationCommandType_ExportLveState = 17,
        AnimationCommandType_ExportLveDelta = 18,
        AnimationCommandType_EndLve = 19,
    };

    // What the LVE exports write: a rotation and a translation, 7 floats.
    struct AnimationLveOutput
    {
        Quaternion rotation;
        float3 translation;
    };
    static_assert( sizeof( AnimationLveOutput ) == 28u );

    // One 48-byte record: the code at offset 0, the payload from offset 8.
    struct alignas( 16 ) AnimationCommand
    {
        struct BeginJointPose
        {
            const Skeleton* pSkeleton;
            const ReferencePose* pReferencePose;
            uint64_t pushReference;
        };
        // Codes 1 to 3 (time and weight) and 15 (from and to time).
        struct Sample
        {
            const void* pClip;
            float time;
            float weightOrToTime;
        };
        struct Weight
        {
            float weight;
        };
        struct MultipleWeights
        {
            const float* pWeights;
            const uint8_t* pMask;  // code 8 only
        };
        struct ExportScale
        {
            const Matrix44* pA;
            const Matrix44* pB;
            const Matrix44* pD;
            Joint* pOutput;
            uint64_t count;
        };
        struct ExportMatrices
        {
            Matrix44* pMatrices;
            uint64_t applyInverseBind;  // skinning export only
        };
        struct ExportJoints
        {
            Joint* pJoints;
        };
        struct ExportLve
        {
            AnimationLveOutput* pOutput;
        };

        uint32_t type;  // AnimationCommandType
        uint32_t reserved;
        union
        {
            BeginJointPose beginJointPose;
            Sample sample;
            Weight weight;
            MultipleWeights weights;
            ExportScale exportScale;
            ExportMatrices exportMatrices;
            ExportJoints exportJoints;
            ExportLve exportLve;
            uint8_t payload[ 40 ];
        };
    };
    static_assert( sizeof( AnimationCommand ) == 48u );
    static_assert( offsetof( AnimationCommand, sample ) == 8u );
    static_assert( offsetof( AnimationCommand, sample ) + offsetof( AnimationCommand::Sample, time ) == 16u );
    static_assert( offsetof( AnimationCommand, sample ) + offsetof( AnimationCommand::Sample, weightOrToTime ) == 20u );
    static_assert( offsetof( AnimationCommand, exportScale ) + offsetof( AnimationCommand::ExportScale, pOutput ) ==
                   32u );
    static_assert( offsetof( AnimationCommand, exportScale ) + offsetof( AnimationCommand::ExportScale, count ) == 40u );

    struct AnimationCommandBuffer;

    struct AnimationTask
    {
        AnimationCommandBuffer* pBuffer;
        uint64_t firstCommand;
        uint64_t endCommand;  // one past the task's last command
    };
    static_assert( sizeof( AnimationTask ) == 24u );

    struct AnimationCommandBufferDescription
    {
        bool useTaskQueue;
        uint32_t commandCapacity;
        uint32_t taskCapacity;
    };

    struct AnimationCommandBuffer
    {
        AnimationSystem* pSystem;
        TaskQueue* pQueue;  // none: the caller runs the commands with executeOnWorker
        AnimationCommand* pCommands;  // "AnimationCommands"
        uint32_t commandCount;
        uint32_t commandCapacity;
        AnimationTask* pTasks;  // "AnimationTasks"
        uint32_t taskCount;
        uint32_t taskCapacity;
        AnimationTask* pCurrentTask;
        // A write found the command array full while the current task was open: the task is dropped at its end, so
        // that no half-written pose is evaluated.
        bool currentTaskTruncated;
        // The full-array line is traced once between flushes.
        bool overflowReported;

        // Null on any failure, traced, with what was built freed again.
        static AnimationCommandBuffer* create( AnimationSystem* pSystem,
                                               const AnimationCommandBufferDescription& description );
        static void destroy( AnimationCommandBuffer* pBuffer );
        // Waits until every submitted task has run, then empties the buffer. Outputs are readable afterwards.
        static void flush( AnimationCommandBuffer* pBuffer );
        // Runs every written command in order on the calling thread with that worker's stack, then empties the buffer.
        static void executeOnWorker( AnimationCommandBuffer* pBuffer, uint32_t workerIndex );
    };

    // The task entry point: the task record is the context's data.
    void executeAnimationTask( const TaskContext* pContext );

    // Each writer appends one record and answers it, or null when it writes nothing: a null address it needs (traced),
    // or a full command array (traced once until the next flush).
    AnimationCommand* writeBeginJointPoseCommand( AnimationCommandBuffer* pBuffer, const Skeleton* pSkeleton,
                                                  const ReferencePose* pReferencePose, bool pushReference );
    AnimationCommand* writeSampleJointAnimationCommand( AnimationCommandBuffer* pBuffer, const JointAnimation* pClip,
                                                        float time );
    // Right after a sample these turn the sample into a SampleAndAdd / SampleAndLerp command and answer it.
    AnimationCommand* writeAddJointAnimationsCommand( AnimationCommandBuffer* pBuffer, float weight );
    AnimationCommand* writeLerpJointAnimationsCommand( AnimationCommandBuffer* pBuffer, float weight );
    AnimationCommand* writeAddJointAnimationsWithMultipleWeightsCommand( AnimationCommandBuffer* pBuffer,
                                                                         const float* pWeights );
    AnimationCommand* writeLerpJointAnimationsWithMultipleWeightsCommand( AnimationCommandBuffer* pBuffer,
                                                                          const float* pWeights );
    AnimationCommand* writeMaskedAddLerpJointAnimationsWithMultipleWeightsCommand( AnimationCommandBuffer* pBuffer,
                                                                                   const float* pWeights,
                                                                                   const uint8_t* pMask );
    AnimationCommand* writeExportScaleAnimationCommand( AnimationCommandBuffer* pBuffer, const Matrix44* pA,
                                                        const Matrix44* pB, const Matrix44* pD, Joint* pOutput,
                                                        uint32_t count );
    AnimationCommand* writeExportJointPoseToMatrixArrayCommand( AnimationCommandBuffer* pBuffer, Matrix44* pMatrices );
    AnimationCommand* writeExportJointPoseToSkinningMatricesCommand( AnimationCommandBuffer* pBuffer,
                                                                     Matrix44* pMatrices, bool applyInverseBind );
    AnimationCommand* writeExportJointPoseToJointArrayCommand( AnimationCommandBuffer* pBuffer, Joint* pJoints );
    AnimationCommand* writeEndJointPoseCommand( AnimationCommandBuffer* pBuffer );
    AnimationCommand* writeBeginLveCommand( AnimationCommandBuffer* pBuffer );
    AnimationCommand* writeSampleLveAnimationCommand( AnimationCommandBuffer* pBuffer, const LveAnimation* pClip,
                                                      float fromTime, float toTime );
    AnimationCommand* writeLerpLveCommand( AnimationCommandBuffer* pBuffer, float weight );
    AnimationCommand* writeExportLveStateCommand( AnimationCommandBuffer* pBuffer, AnimationLveOutput* pLveState );
    AnimationCommand* writeExportLveDeltaCommand( AnimationCommandBuffer* pBuffer, AnimationLveOutput* pLveDelta );
    AnimationCommand* writeEndLveCommand( AnimationCommandBuffer* pBuffer );
}
