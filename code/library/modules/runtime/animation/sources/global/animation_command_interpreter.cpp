/*
 * Runs a recorded list of animation commands on the calling thread, using the worker's stack block
 * as two stacks: joint poses of poseSize bytes each, and LVE root states of LveState size, both
 * indexed from the block's start. interpretAnimationCommands builds a fresh Interpreter and feeds
 * it each command in order. run switches on the command code, checks that the entries it needs
 * exist and fit, then pushes a sample, folds the top entry into the one below it, or writes the
 * top to the caller's output addresses. BeginJointPose must come before any pose command because
 * it sets the skeleton, reference pose and entry size those commands use, and BeginLve likewise
 * opens the LVE commands. The first command that fails ends the run with a trace.
 */
#include "animation/sources/global/animation_command_interpreter.h"

#include "animation/sources/global/animation_command_buffer.h"
#include "animation/sources/global/animation_system.h"
#include "animation/sources/global/joint_animation.h"
#include "animation/sources/global/joint_pose.h"
#include "animation/sources/global/lve_animation.h"

#include "base/sources/global/trace.h"
#include "math/sources/global/matrix.h"
#include "math/sources/global/quaternion_ops.h"
#include "math/sources/global/rotation.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // One entry of the LVE stack: the root at the from time and at the to time.
        struct LveState
        {
            Quaternion rotationFrom;
            Quaternion rotationTo;
            Vector3 translationFrom;
            Vector3 translationTo;
        };
        // Four 16-byte members; lveEntry steps through the stack block in units of this size, so
        // entry n starts at n times 64 bytes.
        static_assert( sizeof( LveState ) == 64u );

        Quaternion negate( const Quaternion& q )
        {
            return Quaternion{ -q.x, -q.y, -q.z, -q.w };
        }

        // Normalized linear blend from a to b: w of 0 gives a and w of 1 gives b, both normalized.
        // If the dot product is negative, b is negated first so the blend takes the shorter arc; q
        // and -q are the same rotation.
        Quaternion lerpRotation( const Quaternion& a, const Quaternion& b, float w )
        {
            const Quaternion target = dot( a, b ) < 0.0f ? negate( b ) : b;
            return normalize( Quaternion{ a.x + ( target.x - a.x ) * w, a.y + ( target.y - a.y ) * w,
                                          a.z + ( target.z - a.z ) * w, a.w + ( target.w - a.w ) * w } );
        }

        // A's rotation followed by the share w of B's (taken from the identity).
        Quaternion addRotation( const Quaternion& a, const Quaternion& b, float w )
        {
            // Moving r into the w >= 0 hemisphere makes the blend from the identity take the short
            // way; the identity's w is 1.
            const Quaternion r = b.w < 0.0f ? negate( b ) : b;
            // Blends the identity (0,0,0,1) toward r by w and renormalizes. A weight of 0 gives
            // the identity, so a comes back unchanged, and a weight of 1 gives r itself.
            const Quaternion scaled =
                normalize( Quaternion{ r.x * w, r.y * w, r.z * w, 1.0f + ( r.w - 1.0f ) * w } );
            return multiply( a, scaled );
        }

        Vector3 lerpVector( const Vector3& a, const Vector3& b, float w )
        {
            // Keeps a's fourth component instead of blending it, so whatever a holds there
            // survives.
            return Vector3{ a.x + ( b.x - a.x ) * w, a.y + ( b.y - a.y ) * w, a.z + ( b.z - a.z ) * w, a.unused };
        }

        Vector3 addVector( const Vector3& a, const Vector3& b, float w )
        {
            // Adds w times b onto a without scaling a. For example, a = (1,0,0), b = (2,0,0) and w
            // = 0.5 give (2,0,0).
            return Vector3{ a.x + b.x * w, a.y + b.y * w, a.z + b.z * w, a.unused };
        }

        enum BlendKind
        {
            BlendKind_Add,
            BlendKind_Lerp,
            BlendKind_MaskedAddLerp,
        };

        // The pose A below and the pose B on top, combined into A.
        void blendPoses( const JointPose& a, const JointPose& b, uint32_t jointCount, BlendKind kind, float weight,
                         const float* pWeights, const uint8_t* pMask )
        {
            // Writes into a's arrays in place. b is only read, so b can be a scratch entry that is
            // overwritten afterwards.
            for( uint32_t joint = 0u; joint < jointCount; ++joint )
            {
                // A per-joint weight array, when given, must hold at least jointCount values and
                // overrides the single weight.
                const float w = pWeights != nullptr ? pWeights[ joint ] : weight;
                // For the masked kind, a non-zero mask byte picks the additive rule, but only for
                // the rotation. Translation and scale go through the lerp branch below for every
                // joint.
                const bool add = kind == BlendKind_Add || ( kind == BlendKind_MaskedAddLerp && pMask[ joint ] != 0u );
                a.pRotations[ joint ] = add ? addRotation( a.pRotations[ joint ], b.pRotations[ joint ], w )
                                            : lerpRotation( a.pRotations[ joint ], b.pRotations[ joint ], w );
                if( kind == BlendKind_Add )
                {
                    a.pTranslations[ joint ] = addVector( a.pTranslations[ joint ], b.pTranslations[ joint ], w );
                    a.pScales[ joint ] = addVector( a.pScales[ joint ], b.pScales[ joint ], w );
                }
                else
                {
                    a.pTranslations[ joint ] = lerpVector( a.pTranslations[ joint ], b.pTranslations[ joint ], w );
                    a.pScales[ joint ] = lerpVector( a.pScales[ joint ], b.pScales[ joint ], w );
                }
            }
        }

        // Builds one joint's local transform from the pose's rotation, scale and translation.
        void composeJointMatrix( Matrix43& out, const JointPose& pose, uint32_t joint )
        {
            composeTransform( out, pose.pRotations[ joint ], pose.pScales[ joint ], pose.pTranslations[ joint ] );
        }

        void toOutputMatrix( Matrix44& out, const Matrix43& m )
        {
            // Widens the 4x3 transform; the loop below then sets the w column to 0, 0, 0, 1 so
            // every output matrix is affine, whatever the widening left in that column.
            toMatrix44( out, m );
            for( uint32_t row = 0u; row < 3u; ++row )
            {
                out.rows[ row ].w = 0.0f;
            }
            out.rows[ 3 ].w = 1.0f;
        }

        // Keeps x, y and z of all four rows, so row 3 carries the translation, and drops each
        // row's w.
        Matrix43 toTransform( const Matrix44& m )
        {
            Matrix43 out;
            for( uint32_t row = 0u; row < 4u; ++row )
            {
                out.rows[ row ] = Vector3{ m.rows[ row ].x, m.rows[ row ].y, m.rows[ row ].z, 0.0f };
            }
            return out;
        }

        float rowLength( const Vector3& row )
        {
            // The Euclidean length of the row's x, y and z, which for a basis row of a transform
            // is the scale along that axis.
            return std::sqrt( row.x * row.x + row.y * row.y + row.z * row.z );
        }

        // The evaluation state of one run of commands on one worker's stack.
        struct Interpreter
        {
            // Gives the stack block's base (pStack) and its byte size (stackSize); every entry
            // address is computed from these two.
            const AnimationWorker& worker;
            const Skeleton* pSkeleton = nullptr;
            const ReferencePose* pReference = nullptr;
            // The byte size of one joint-pose entry, taken from jointPoseSize for the reference
            // pose's joint count.
            uint64_t poseSize = 0u;
            uint32_t jointCount = 0u;  // the reference pose's
            // The number of pushed pose entries; the top is entry depth - 1, and entry depth is
            // free scratch space.
            uint32_t depth = 0u;
            bool inJointPose = false;
            bool inLve = false;
            // The number of pushed LVE entries, counted separately from depth.
            uint32_t lveDepth = 0u;

            // Whether the stack block holds bytes up to the end offset.
            bool fits( uint64_t end ) const { return end <= worker.stackSize; }

            JointPose entry( uint32_t index ) const
            {
                // Entry addresses are computed, not stored, so resizing poseSize by a new
                // BeginJointPose reinterprets everything already on the stack.
                return makeJointPose( worker.pStack + uint64_t( index ) * poseSize, jointCount );
            }

            // The joints that outputs get: the skeleton's, never more than the pose holds.
            uint32_t exportedJointCount() const
            {
                // Keeps exports within the pose when the skeleton lists more joints than the
                // reference pose has.
                return pSkeleton->jointCount < jointCount ? pSkeleton->jointCount : jointCount;
            }

            void copyReference( const JointPose& pose ) const
            {
                // Copies one whole entry (poseSize bytes) starting at the rotations, so the
                // destination must have a full entry of room.
                memcpy( pose.pRotations, pReference->pPose, poseSize );
            }

            void samplePose( const JointPose& pose, const JointAnimation* pClip, float time ) const
            {
                // A clip made for another skeleton would write joints that the pose does not have.
                if( pClip == nullptr || pClip->jointCount != pSkeleton->jointCount || pClip->jointCount != jointCount )
                {
                    // Leaves the reference pose in the entry instead, so the entry still holds a
                    // complete, valid pose.
                    copyReference( pose );
                    return;
                }
                // Maps the time to a clip position first; the reference pose is passed for
                // sampleJointAnimationToPose to use.
                sampleJointAnimationToPose( pose, pClip, pReference, getJointAnimationPosition( pClip, time ) );
            }

            LveState* lveEntry( uint32_t index ) const
            {
                // Starts at the beginning of the stack block, the same base that entry() uses for
                // joint poses.
                return reinterpret_cast< LveState* >( worker.pStack ) + index;
            }

            bool run( const AnimationCommand& command );
            bool exportScale( const AnimationCommand::ExportScale& payload ) const;
            bool exportSkinning( const AnimationCommand::ExportMatrices& payload ) const;
            void sampleLve( LveState* pState, const LveAnimation* pClip, float fromTime, float toTime ) const;
        };

        bool Interpreter::exportScale( const AnimationCommand::ExportScale& payload ) const
        {
            // A count of zero writes nothing. This export reads only its own three arrays, so it
            // works without a joint pose or stack entries.
            for( uint64_t index = 0u; index < payload.count; ++index )
            {
                Matrix44 inverseB;
                // t is built from B's inverse and D, one matrix of each per index.
                invertAffineMatrix44( inverseB, payload.pB[ index ] );
                Matrix43 t;
                multiplyTransforms( t, toTransform( inverseB ), toTransform( payload.pD[ index ] ) );
                // Normalizing each basis row removes t's scale but keeps its rotation. A row of
                // zero length becomes a zero row instead of dividing by zero.
                Matrix43 rotation = t;
                for( uint32_t row = 0u; row < 3u; ++row )
                {
                    const float length = rowLength( t.rows[ row ] );
                    const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
                    rotation.rows[ row ] = Vector3{ t.rows[ row ].x * inverse, t.rows[ row ].y * inverse,
                                                    t.rows[ row ].z * inverse, 0.0f };
                }
                // Clearing the translation means A is combined with rotation only; t's translation
                // is added to the result's translation afterwards.
                rotation.rows[ 3 ] = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
                Matrix43 result;
                multiplyTransforms( result, toTransform( payload.pA[ index ] ), rotation );
                result.rows[ 3 ].x += t.rows[ 3 ].x;
                result.rows[ 3 ].y += t.rows[ 3 ].y;
                result.rows[ 3 ].z += t.rows[ 3 ].z;
                // The scale written is A's combined with T's, so that the output rebuilds A x T.
                Joint& out = payload.pOutput[ index ];
                Vector3 scale;
                // result carries A's scale and t's rotation. Multiplying the split scale by t's
                // row lengths adds t's scale back: an A scale of (1,1,1) with t rows of length 2,
                // 1 and 1 gives (2,1,1).
                splitTransform( result, out.rotation, scale, out.translation );
                out.scale = Vector3{ scale.x * rowLength( t.rows[ 0 ] ), scale.y * rowLength( t.rows[ 1 ] ),
                                     scale.z * rowLength( t.rows[ 2 ] ), 0.0f };
            }
            return true;
        }

        bool Interpreter::exportSkinning( const AnimationCommand::ExportMatrices& payload ) const
        {
            // The model matrices go above the top entry and its scratch neighbour.
            const uint64_t scratchStart = uint64_t( depth + 1u ) * poseSize;
            // scratchStart skips entries 0 to depth, so the top pose and the sample scratch entry
            // at depth are never overwritten.
            const uint32_t count = exportedJointCount();
            // Fails the command when the model matrices would pass the end of the block, instead
            // of writing past it.
            if( !fits( scratchStart + uint64_t( count ) * sizeof( Matrix43 ) ) )
            {
                return false;
            }
            Matrix43* pModel = reinterpret_cast< Matrix43* >( worker.pStack + scratchStart );
            const JointPose top = entry( depth - 1u );
            for( uint32_t joint = 0u; joint < count; ++joint )
            {
                Matrix43 local;
                composeJointMatrix( local, top, joint );
                // Without parent indices, 0xffff makes every joint a root, so each output is that
                // joint's local transform.
                const uint16_t parent = pSkeleton->pParentIndices != nullptr ? pSkeleton->pParentIndices[ joint ] : 0xffffu;
                // A parent must come first; any other index makes the joint a root instead of reading an unset matrix.
                if( joint == 0u || parent >= joint )
                {
                    pModel[ joint ] = local;
                }
                else
                {
                    // The parent's model matrix is already final because parent < joint holds in
                    // this branch.
                    multiplyTransforms( pModel[ joint ], local, pModel[ parent ] );
                }
                Matrix43 output = pModel[ joint ];
                if( payload.applyInverseBind != 0u && pSkeleton->pInverseBindMatrices != nullptr )
                {
                    // Applies only when the command asks for it and the skeleton has inverse bind
                    // matrices; otherwise the model matrix is written as is.
                    multiplyTransforms( output, toTransform( pSkeleton->pInverseBindMatrices[ joint ] ), output );
                }
                toOutputMatrix( payload.pMatrices[ joint ], output );
            }
            return true;
        }

        void Interpreter::sampleLve( LveState* pState, const LveAnimation* pClip, float fromTime, float toTime ) const
        {
            *pState = LveState{ IdentityQuaternion, IdentityQuaternion, Vector3{}, Vector3{} };
            float from = 0.0f;
            float to = 0.0f;
            if( pClip == nullptr || !getLveAnimationPositions( &from, &to, pClip, fromTime, toTime ) )
            {
                return;
            }
            sampleLveAnimationAtPosition( &pState->rotationFrom, &pState->translationFrom, pClip, from );
            sampleLveAnimationAtPosition( &pState->rotationTo, &pState->translationTo, pClip, to );
            // A from position past the to position means the range crossed the clip's end.
            if( from > to )
            {
                // The position wrapped: the to sample lies one pass further on.
                Quaternion lastRotation;
                Vector3 lastTranslation;
                // The last frame's time is (frameCount - 1) / frameRate, so 31 frames at 30 fps
                // give 1.0. Only the translation is carried over; rotationTo keeps its in-pass
                // sample.
                sampleLveAnimationAtTime( &lastRotation, &lastTranslation, pClip,
                                          float( pClip->frameCount - 1u ) / float( pClip->frameRate ) );
                // Adding the last frame's translation once makes translationTo - translationFrom
                // include the rest of the pass plus the wrapped part.
                pState->translationTo = addVector( pState->translationTo, lastTranslation, 1.0f );
            }
        }

        bool Interpreter::run( const AnimationCommand& command )
        {
            switch( command.type )
            {
            case AnimationCommandType_BeginJointPose:
            {
                const AnimationCommand::BeginJointPose& payload = command.beginJointPose;
                // A missing skeleton, reference pose or pose data fails the command before any
                // state changes.
                if( payload.pSkeleton == nullptr || payload.pReferencePose == nullptr ||
                    payload.pReferencePose->pPose == nullptr )
                {
                    return false;
                }
                pSkeleton = payload.pSkeleton;
                pReference = payload.pReferencePose;
                jointCount = pReference->jointCount;
                poseSize = jointPoseSize( jointCount );
                // Starts an empty pose stack even when a pose was already open; earlier entries
                // become unreachable.
                depth = 0u;
                inJointPose = true;
                if( payload.pushReference != 0u )
                {
                    // Pushing the reference needs room for one entry at offset 0.
                    if( !fits( poseSize ) )
                    {
                        return false;
                    }
                    copyReference( entry( 0u ) );
                    depth = 1u;
                }
                return true;
            }
            case AnimationCommandType_SampleJointAnimation:
                // A push needs room for depth + 1 entries, the new one included.
                if( !inJointPose || !fits( uint64_t( depth + 1u ) * poseSize ) )
                {
                    return false;
                }
                samplePose( entry( depth ), static_cast< const JointAnimation* >( command.sample.pClip ),
                            command.sample.time );
                ++depth;
                return true;
            case AnimationCommandType_SampleAndAddJointAnimation:
            case AnimationCommandType_SampleAndLerpJointAnimation:
            {
                // The sample goes to the free entry above the top, which is scratch until the next push.
                if( !inJointPose || depth == 0u || !fits( uint64_t( depth + 1u ) * poseSize ) )
                {
                    return false;
                }
                const JointAnimation* pClip = static_cast< const JointAnimation* >( command.sample.pClip );
                const JointPose top = entry( depth - 1u );
                // A missing or mismatched clip replaces the top with the reference pose instead of
                // blending into it, and still counts as success.
                if( pClip == nullptr || pClip->jointCount != pSkeleton->jointCount || pClip->jointCount != jointCount )
                {
                    copyReference( top );
                    return true;
                }
                const JointPose sampled = entry( depth );
                samplePose( sampled, pClip, command.sample.time );
                // weightOrToTime is the blend weight here; the top takes the result and the
                // scratch entry is left to be overwritten.
                blendPoses( top, sampled, jointCount,
                            command.type == AnimationCommandType_SampleAndAddJointAnimation ? BlendKind_Add
                                                                                           : BlendKind_Lerp,
                            command.sample.weightOrToTime, nullptr, nullptr );
                return true;
            }
            case AnimationCommandType_AddJointAnimations:
            case AnimationCommandType_AddJointAnimationsWithMultipleWeights:
            case AnimationCommandType_LerpJointAnimations:
            case AnimationCommandType_LerpJointAnimationsWithMultipleWeights:
            case AnimationCommandType_MaskedAddLerpJointAnimationsWithMultipleWeights:
            {
                // Needs two entries: B is the top, A the one below, and A keeps the result.
                if( !inJointPose || depth < 2u )
                {
                    return false;
                }
                const bool multiple = command.type != AnimationCommandType_AddJointAnimations &&
                                      command.type != AnimationCommandType_LerpJointAnimations;
                const BlendKind kind =
                    command.type == AnimationCommandType_AddJointAnimations ||
                            command.type == AnimationCommandType_AddJointAnimationsWithMultipleWeights
                        ? BlendKind_Add
                        : command.type == AnimationCommandType_MaskedAddLerpJointAnimationsWithMultipleWeights
                              ? BlendKind_MaskedAddLerp
                              : BlendKind_Lerp;
                // Single-weight codes read weight; the others read the weights array, and only the
                // masked code reads the mask. Both fields start at offset 8 of the union.
                blendPoses( entry( depth - 2u ), entry( depth - 1u ), jointCount, kind,
                            multiple ? 0.0f : command.weight.weight, multiple ? command.weights.pWeights : nullptr,
                            kind == BlendKind_MaskedAddLerp ? command.weights.pMask : nullptr );
                // Pops B; its bytes stay in place as free space.
                --depth;
                return true;
            }
            case AnimationCommandType_ExportScaleAnimation:
                return exportScale( command.exportScale );
            case AnimationCommandType_ExportJointPoseToMatrixArray:
            {
                // The top must exist; the output array must hold exportedJointCount matrices.
                if( !inJointPose || depth == 0u )
                {
                    return false;
                }
                const JointPose top = entry( depth - 1u );
                const uint32_t count = exportedJointCount();
                // Writes each joint's local transform, not combined with its parents.
                for( uint32_t joint = 0u; joint < count; ++joint )
                {
                    Matrix43 local;
                    composeJointMatrix( local, top, joint );
                    toOutputMatrix( command.exportMatrices.pMatrices[ joint ], local );
                }
                return true;
            }
            case AnimationCommandType_ExportJointPoseToSkinningMatrices:
                // The checks come before the call, and && stops at the first false, so
                // exportSkinning never reads entry(depth - 1) when depth is 0.
                return inJointPose && depth != 0u && exportSkinning( command.exportMatrices );
            case AnimationCommandType_ExportJointPoseToJointArray:
            {
                if( !inJointPose || depth == 0u )
                {
                    return false;
                }
                const JointPose top = entry( depth - 1u );
                const uint32_t count = exportedJointCount();
                // Writes rotation, translation and scale as the top holds them, for
                // exportedJointCount joints.
                for( uint32_t joint = 0u; joint < count; ++joint )
                {
                    command.exportJoints.pJoints[ joint ] =
                        Joint{ top.pRotations[ joint ], top.pTranslations[ joint ], top.pScales[ joint ] };
                }
                return true;
            }
            case AnimationCommandType_EndJointPose:
                // Closes the pose, so later pose commands fail until the next BeginJointPose.
                inJointPose = false;
                pSkeleton = nullptr;
                pReference = nullptr;
                depth = 0u;
                return true;
            case AnimationCommandType_BeginLve:
                // Independent of inJointPose: both flags can be set at once.
                inLve = true;
                lveDepth = 0u;
                return true;
            case AnimationCommandType_SampleLveAnimation:
                // A push needs room for lveDepth + 1 entries, counted in LveState sizes from the
                // block's start.
                if( !inLve || !fits( uint64_t( lveDepth + 1u ) * sizeof( LveState ) ) )
                {
                    return false;
                }
                // For this code the sample's weightOrToTime field holds the to time.
                sampleLve( lveEntry( lveDepth ), static_cast< const LveAnimation* >( command.sample.pClip ),
                           command.sample.time, command.sample.weightOrToTime );
                ++lveDepth;
                return true;
            case AnimationCommandType_LerpLve:
            {
                if( !inLve || lveDepth < 2u )
                {
                    return false;
                }
                LveState* pA = lveEntry( lveDepth - 2u );
                const LveState* pB = lveEntry( lveDepth - 1u );
                const float w = command.weight.weight;
                // Lerps both samples of the top into the entry below, then pops; w of 0 keeps the
                // lower entry.
                pA->rotationFrom = lerpRotation( pA->rotationFrom, pB->rotationFrom, w );
                pA->rotationTo = lerpRotation( pA->rotationTo, pB->rotationTo, w );
                pA->translationFrom = lerpVector( pA->translationFrom, pB->translationFrom, w );
                pA->translationTo = lerpVector( pA->translationTo, pB->translationTo, w );
                --lveDepth;
                return true;
            }
            case AnimationCommandType_ExportLveState:
            case AnimationCommandType_ExportLveDelta:
            {
                if( !inLve || lveDepth == 0u )
                {
                    return false;
                }
                const LveState* pTop = lveEntry( lveDepth - 1u );
                AnimationLveOutput& out = *command.exportLve.pOutput;
                if( command.type == AnimationCommandType_ExportLveState )
                {
                    // The state is the to sample alone.
                    out.rotation = pTop->rotationTo;
                    out.translation = float3{ { pTop->translationTo.x, pTop->translationTo.y, pTop->translationTo.z } };
                }
                else
                {
                    // The delta rotation combines the to rotation with the conjugate of the from
                    // rotation. The translation is a plain difference: from (1,0,0) to (3,0,0)
                    // gives (2,0,0).
                    out.rotation = multiply( pTop->rotationTo, conjugate( pTop->rotationFrom ) );
                    out.translation = float3{ { pTop->translationTo.x - pTop->translationFrom.x,
                                                pTop->translationTo.y - pTop->translationFrom.y,
                                                pTop->translationTo.z - pTop->translationFrom.z } };
                }
                return true;
            }
            case AnimationCommandType_EndLve:
                // Closes the LVE commands; the LVE entries are abandoned as they stand.
                inLve = false;
                lveDepth = 0u;
                return true;
            default:
                // An unknown code fails like any other invalid command and ends the run.
                return false;
            }
        }
    }

    void interpretAnimationCommands( const AnimationCommand* pCommands, uint64_t count, const AnimationWorker& worker )
    {
        // A new Interpreter per call means no pose or LVE state carries over from an earlier run
        // on the same worker.
        Interpreter interpreter{ worker };
        for( uint64_t index = 0u; index < count; ++index )
        {
            // Commands run strictly in order, because each one reads the stack the earlier ones
            // left.
            if( !interpreter.run( pCommands[ index ] ) )
            {
                // The stack would be left or read where nothing was pushed: the caller's program is wrong, and the
                // outputs after this point keep what they held.
                traceError( "[animation] Command %u (type %u) does not fit the pose stack of this worker: the rest of "
                            "the run is skipped\n",
                            uint32_t( index ), pCommands[ index ].type );
                return;
            }
        }
    }
}
