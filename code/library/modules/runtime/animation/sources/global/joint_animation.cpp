/*
 * Reads joint clips in place: validateJointAnimation walks every block with bounds checks, and the
 * samplers find a frame's block by binary search over the block table and walk it again unchecked.
 * Each walk writes each track's value into joint records or a pose block. One template walk
 * decodes a block's three channels, each laid out as key masks, animated tracks, constant tracks,
 * a reference list and padding to 8 bytes. It hands each track to a visitor, and the check,
 * sampling and mask visitors differ only in what they do with it. The samplers rely on validation
 * having run first and do no bounds checks on block data.
 */
#include "animation/sources/global/joint_animation.h"

#include "animation/sources/global/clip_curve_internal.h"

#include "base/sources/global/trace.h"
#include "math/sources/global/quaternion_ops.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Channels in the order a block stores them; the index selects the layout, the value
        // scales and the target array.
        enum JointChannel : uint32_t
        {
            JointChannel_Rotation = 0,
            JointChannel_Translation = 1,
            JointChannel_Scale = 2,
            JointChannel_Count = 3,
        };

        // Per channel: components of a value, bytes of an animated key (value and tangent), bytes of a constant
        // track (joint index and value).
        struct JointChannelLayout
        {
            uint32_t componentCount;
            uint32_t keySize;
            uint32_t constantTrackSize;
        };
        // A rotation key is four i16 values then four i16 tangents (16 bytes), and a constant
        // rotation is a 2-byte joint index plus four i16 values (10 bytes). Translation and scale
        // have three components: 12-byte keys and 8-byte constant tracks.
        constexpr JointChannelLayout JointChannelLayouts[ JointChannel_Count ] = {
            { 4u, 16u, 10u },
            { 3u, 12u, 8u },
            { 3u, 12u, 8u },
        };

        // Reading through memcpy needs no alignment of p for the type read.
        uint16_t readU16( const uint8_t* p )
        {
            uint16_t value;
            memcpy( &value, p, sizeof( value ) );
            return value;
        }

        uint64_t readU64( const uint8_t* p )
        {
            uint64_t value;
            memcpy( &value, p, sizeof( value ) );
            return value;
        }

        void readI16s( int16_t* pOut, const uint8_t* p, uint32_t count )
        {
            memcpy( pOut, p, count * sizeof( int16_t ) );
        }

        const uint8_t* getJointClipBytes( const JointAnimation* pClip )
        {
            return reinterpret_cast< const uint8_t* >( pClip );
        }

        // The table lies at a 16-bit offset with 20-byte entries, so each entry is copied out
        // instead of being referenced through a cast pointer.
        JointAnimationBlock readBlock( const JointAnimation* pClip, uint32_t index )
        {
            JointAnimationBlock block;
            memcpy( &block, getJointClipBytes( pClip ) + pClip->blockTableOffset + size_t( index ) * sizeof( block ),
                    sizeof( block ) );
            return block;
        }

        const uint8_t* getBlockData( const JointAnimation* pClip, const JointAnimationBlock& block )
        {
            // Widened to 64 bits so the sum of the two 32-bit offsets cannot wrap; validation
            // tests the same sum against the clip size.
            return getJointClipBytes( pClip ) + uint64_t( pClip->keyDataOffset ) + block.blockOffset;
        }

        // The one walk over a block's three channels, shared by the check and the samplers so that they cannot
        // disagree on the layout. Checked: every read is bounded by pEnd and every count and index tested; the
        // answer is the fault, or null. Unchecked (a clip the check accepted): pEnd is not used.
        template< bool Checked, typename Visitor >
        const char* walkJointAnimationBlock( const uint8_t* pData, const uint8_t* pEnd,
                                             const JointAnimationBlock& block, uint32_t jointCount, Visitor& visitor )
        {
            // Per channel, the pair (all tracks, animated tracks); the constant tracks are the
            // difference.
            const uint16_t counts[ JointChannel_Count ][ 2 ] = {
                { block.rotationTrackCount, block.animatedRotationTrackCount },
                { block.translationTrackCount, block.animatedTranslationTrackCount },
                { block.scaleTrackCount, block.animatedScaleTrackCount },
            };
            const uint8_t* p = pData;
            // In the unchecked walk every size test is true, so the samplers pay nothing for the
            // bounds logic.
            const auto fits = [ & ]( uint64_t bytes ) { return !Checked || uint64_t( pEnd - p ) >= bytes; };
            for( uint32_t channel = 0u; channel < JointChannel_Count; ++channel )
            {
                const JointChannelLayout& layout = JointChannelLayouts[ channel ];
                const uint32_t trackCount = counts[ channel ][ 0 ];
                const uint32_t animatedCount = counts[ channel ][ 1 ];
                if( Checked && animatedCount > trackCount )
                {
                    return "more animated tracks than tracks";
                }
                // All 64-bit key masks of a channel come first, one per animated track and in the
                // tracks' order.
                if( !fits( uint64_t( animatedCount ) * 8u ) )
                {
                    return "key masks past the end";
                }
                const uint8_t* pMasks = p;
                p += size_t( animatedCount ) * 8u;
                for( uint32_t track = 0u; track < animatedCount; ++track )
                {
                    const uint64_t mask = readU64( pMasks + size_t( track ) * 8u );
                    // A track is a 2-byte joint index followed by one key per set mask bit, so
                    // this single test also covers the joint read.
                    if( !fits( 2u + uint64_t( std::popcount( mask ) ) * layout.keySize ) )
                    {
                        return "animated track past the end";
                    }
                    const uint16_t joint = readU16( p );
                    if( Checked && joint >= jointCount )
                    {
                        return "animated track of a joint outside the clip";
                    }
                    const char* pFault = visitor.animated( channel, joint, mask, p + 2u );
                    if( pFault != nullptr )
                    {
                        return pFault;
                    }
                    p += 2u + size_t( std::popcount( mask ) ) * layout.keySize;
                }
                // In the checked walk this cannot underflow, because the animated count was tested
                // against the track count above.
                const uint32_t constantCount = trackCount - animatedCount;
                // The + 2 covers the reference count read right after the constant tracks, so that
                // read is bounded too.
                if( !fits( uint64_t( constantCount ) * layout.constantTrackSize + 2u ) )
                {
                    return "constant tracks past the end";
                }
                for( uint32_t track = 0u; track < constantCount; ++track )
                {
                    const uint16_t joint = readU16( p );
                    if( Checked && joint >= jointCount )
                    {
                        return "constant track of a joint outside the clip";
                    }
                    visitor.constant( channel, joint, p + 2u );
                    p += layout.constantTrackSize;
                }
                // Reference entries are bare joint indices with no values; the visitor decides
                // what those joints get.
                const uint32_t referenceCount = readU16( p );
                p += 2u;
                if( !fits( uint64_t( referenceCount ) * 2u ) )
                {
                    return "reference list past the end";
                }
                for( uint32_t entry = 0u; entry < referenceCount; ++entry )
                {
                    const uint16_t joint = readU16( p );
                    if( Checked && joint >= jointCount )
                    {
                        return "reference joint outside the clip";
                    }
                    visitor.reference( channel, joint );
                    p += 2u;
                }
                // Channels start on 8-byte addresses (the clip itself lies 8-byte aligned).
                const uintptr_t misalignment = reinterpret_cast< uintptr_t >( p ) & 7u;
                // Example: p at an address whose low three bits are 5 gets 3 bytes of padding. The
                // last channel's padding is not tested, because nothing is read after it.
                const size_t padding = misalignment != 0u ? 8u - misalignment : 0u;
                if( channel + 1u < JointChannel_Count && !fits( padding ) )
                {
                    return "channel padding past the end";
                }
                p += padding;
            }
            return nullptr;
        }

        // The check's visitor: every animated track has a key in slot 0 and one at or after the block's end, so
        // that each frame of the block lies between two keys.
        struct CheckVisitor
        {
            uint32_t blockFrames;

            // Slot 0 gives every frame of the block a previous key, and a bit at or above
            // blockFrames gives it a next key. With blockFrames 10, a mask of bits 0 and 10
            // passes, while bits 0 and 9 fail.
            const char* animated( uint32_t, uint16_t, uint64_t mask, const uint8_t* )
            {
                if( ( mask & 1u ) == 0u )
                {
                    return "animated track without a key at the block's first frame";
                }
                if( ( mask >> blockFrames ) == 0u )
                {
                    return "animated track without a key at or after the block's end";
                }
                return nullptr;
            }
            void constant( uint32_t, uint16_t, const uint8_t* ) {}
            void reference( uint32_t, uint16_t ) {}
        };

        // Where sampled values go: joint records (stride 48) or a pose block (stride 16).
        struct JointTarget
        {
            uint8_t* pRotations;
            uint8_t* pTranslations;
            uint8_t* pScales;
            size_t stride;

            // Byte arithmetic with an explicit stride lets one sampler write both Joint records
            // and 16-byte pose slots.
            Quaternion& rotation( uint32_t joint ) const
            {
                return *reinterpret_cast< Quaternion* >( pRotations + joint * stride );
            }
            Vector3& vector( uint32_t channel, uint32_t joint ) const
            {
                return *reinterpret_cast< Vector3* >(
                    ( channel == JointChannel_Translation ? pTranslations : pScales ) + joint * stride );
            }
        };

        void writeVector( Vector3& out, const float* pValues )
        {
            out.x = pValues[ 0 ];
            out.y = pValues[ 1 ];
            out.z = pValues[ 2 ];
        }

        struct SampleVisitor
        {
            const JointAnimation* pClip;
            JointTarget target;
            const ReferencePose* pReference;
            uint32_t blockFirstFrame;
            uint32_t offsetInBlock;  // k = frame - first frame, at most 62
            float fraction;

            // Raw components come values first, then tangents; a null pTangents reads only the
            // values, since a constant track holds none. Rotation values use the fixed scale and
            // translation and scale values use the clip's. Tangents use the fixed scale except for
            // translation, which uses the clip's.
            void dequantise( float* pValues, float* pTangents, uint32_t channel, const int16_t* pRaw ) const
            {
                const uint32_t count = JointChannelLayouts[ channel ].componentCount;
                const float valueScale = channel == JointChannel_Rotation      ? JointAnimationRotationValueScale
                                         : channel == JointChannel_Translation ? pClip->translationValueScale
                                                                               : pClip->scaleValueScale;
                const float tangentScale =
                    channel == JointChannel_Translation ? pClip->translationTangentScale : JointAnimationTangentScale;
                for( uint32_t component = 0u; component < count; ++component )
                {
                    pValues[ component ] = float( pRaw[ component ] ) * valueScale;
                    if( pTangents != nullptr )
                    {
                        pTangents[ component ] = float( pRaw[ count + component ] ) * tangentScale;
                    }
                }
            }

            void store( uint32_t channel, uint16_t joint, const float* pValues ) const
            {
                if( channel == JointChannel_Rotation )
                {
                    target.rotation( joint ) = Quaternion{ pValues[ 0 ], pValues[ 1 ], pValues[ 2 ], pValues[ 3 ] };
                }
                else
                {
                    writeVector( target.vector( channel, joint ), pValues );
                }
            }

            // The two keys around frame k come from the mask alone. Example: k = 5 and mask bits
            // 0, 3 and 8 give atOrBelow = 0x3F, previousBit 3, nextBit 8 and previousIndex 1. So
            // keys 1 and 2 are read with interval 5, and fraction 0.5 gives u = (2 + 0.5) / 5 =
            // 0.5.
            const char* animated( uint32_t channel, uint16_t joint, uint64_t mask, const uint8_t* pKeys )
            {
                const JointChannelLayout& layout = JointChannelLayouts[ channel ];
                // The key in slot 0 keeps mask & atOrBelow nonzero, and the key at or after the
                // block's end (above k) keeps mask & ~atOrBelow nonzero, so both bit scans find a
                // bit.
                const uint64_t atOrBelow = ( uint64_t( 2u ) << offsetInBlock ) - 1u;
                const uint32_t previousBit = 63u - uint32_t( std::countl_zero( mask & atOrBelow ) );
                const uint32_t nextBit = uint32_t( std::countr_zero( mask & ~atOrBelow ) );
                const uint32_t previousIndex = uint32_t( std::popcount( mask & atOrBelow ) ) - 1u;

                int16_t raw[ 8 ];
                float previousValue[ 4 ];
                float previousTangent[ 4 ];
                float nextValue[ 4 ];
                float nextTangent[ 4 ];
                readI16s( raw, pKeys + size_t( previousIndex ) * layout.keySize, layout.componentCount * 2u );
                dequantise( previousValue, previousTangent, channel, raw );
                // Keys are stored in mask-bit order, so the next key directly follows the previous
                // one.
                readI16s( raw, pKeys + size_t( previousIndex + 1u ) * layout.keySize, layout.componentCount * 2u );
                dequantise( nextValue, nextTangent, channel, raw );

                const float interval = float( nextBit - previousBit );
                const float u = ( float( offsetInBlock - previousBit ) + fraction ) / interval;
                // Tangents are per frame while u spans the whole key gap, so the interval scales
                // the tangent weights.
                const HermiteWeights weights = getHermiteWeights( u, interval );
                float value[ 4 ];
                for( uint32_t component = 0u; component < layout.componentCount; ++component )
                {
                    value[ component ] =
                        evaluateHermite( weights, previousValue[ component ], previousTangent[ component ],
                                         nextValue[ component ], nextTangent[ component ] );
                }
                // A quaternion interpolated component-wise loses unit length between keys, so it
                // is normalised; translation and scale are stored as computed.
                if( channel == JointChannel_Rotation )
                {
                    target.rotation( joint ) =
                        normalize( Quaternion{ value[ 0 ], value[ 1 ], value[ 2 ], value[ 3 ] } );
                }
                else
                {
                    store( channel, joint, value );
                }
                return nullptr;
            }

            // Written as stored: a constant rotation is not normalised.
            void constant( uint32_t channel, uint16_t joint, const uint8_t* pValue )
            {
                int16_t raw[ 4 ];
                float value[ 4 ];
                readI16s( raw, pValue, JointChannelLayouts[ channel ].componentCount );
                dequantise( value, nullptr, channel, raw );
                store( channel, joint, value );
            }

            // Joints the reference pose lacks, and every reference-list joint when there is no
            // reference, keep what the target already holds.
            void reference( uint32_t channel, uint16_t joint )
            {
                if( pReference == nullptr || joint >= pReference->jointCount )
                {
                    return;
                }
                if( channel == JointChannel_Rotation )
                {
                    target.rotation( joint ) = getReferenceRotations( *pReference )[ joint ];
                }
                else
                {
                    const Vector3& value = channel == JointChannel_Translation
                                               ? getReferenceTranslations( *pReference )[ joint ]
                                               : getReferenceScales( *pReference )[ joint ];
                    Vector3& out = target.vector( channel, joint );
                    out.x = value.x;
                    out.y = value.y;
                    out.z = value.z;
                }
            }
        };

        // The first block whose end frame lies past the frame; the block count when none does.
        uint32_t findBlock( const JointAnimation* pClip, uint32_t frame )
        {
            // Binary search on end frames. Example: with end frames 10, 20 and 30, frame 9 gives
            // block 0, frame 10 gives block 1, and frame 30 gives the count 3.
            uint32_t low = 0u;
            uint32_t high = pClip->blockCount;
            while( low < high )
            {
                const uint32_t middle = low + ( high - low ) / 2u;
                if( readBlock( pClip, middle ).endFrame > frame )
                {
                    high = middle;
                }
                else
                {
                    low = middle + 1u;
                }
            }
            return low;
        }

        void sampleToTarget( const JointTarget& target, const JointAnimation* pClip, const ReferencePose* pReference,
                             JointAnimationPosition position )
        {
            uint32_t blockIndex = findBlock( pClip, position.frame );
            if( blockIndex == pClip->blockCount )
            {
                // Past the clip (an unbounded position the caller let run): the clip's last sample instead of a read
                // outside the blocks.
                position = JointAnimationPosition{ pClip->frameCount - 1u, 0.999f };
                // Validation requires the last block to end at or after the frame count, so this
                // second search finds a block.
                blockIndex = findBlock( pClip, position.frame );
            }
            const JointAnimationBlock block = readBlock( pClip, blockIndex );
            // Blocks tile the frames from 0, so firstFrame is at most the frame and the offset is
            // below the block's length of at most 63. That keeps offsetInBlock at most 62 and the
            // mask shifts in animated within 64 bits.
            SampleVisitor visitor{
                pClip, target, pReference, block.firstFrame, position.frame - block.firstFrame, position.fraction };
            // pEnd is null because the unchecked walk never reads it.
            walkJointAnimationBlock< false >( getBlockData( pClip, block ), nullptr, block, pClip->jointCount,
                                              visitor );
        }

        JointTarget makeJointArrayTarget( Joint* pJoints )
        {
            uint8_t* pBytes = reinterpret_cast< uint8_t* >( pJoints );
            // Rotation is at the record's start and translation and scale at their member offsets;
            // the stride steps over whole Joint records.
            return JointTarget{ pBytes, pBytes + offsetof( Joint, translation ), pBytes + offsetof( Joint, scale ),
                                sizeof( Joint ) };
        }

        // Marks the joints the clip moves: only animated rotation or translation tracks count, so
        // joints with only scale, constant or reference entries stay 0.
        struct MaskVisitor
        {
            float* pWeights;

            const char* animated( uint32_t channel, uint16_t joint, uint64_t, const uint8_t* )
            {
                if( channel != JointChannel_Scale )
                {
                    pWeights[ joint ] = 1.0f;
                }
                return nullptr;
            }
            void constant( uint32_t, uint16_t, const uint8_t* ) {}
            void reference( uint32_t, uint16_t ) {}
        };
    }  // namespace

    ErrorId validateJointAnimation( const JointAnimation* pClip, uint64_t size )
    {
        // Channel padding is computed from absolute addresses, so the layout holds only for an
        // 8-byte-aligned clip.
        if( !isClipAligned( pClip ) )
        {
            return refuseClip( "joint animation", "missing or not 8-byte aligned" );
        }
        if( size < sizeof( JointAnimation ) )
        {
            return refuseClip( "joint animation", "shorter than its header" );
        }
        // A zero frame count would divide by zero in loop mode, and zero blocks leave nothing to
        // sample.
        if( pClip->frameRate == 0u || pClip->frameCount == 0u || pClip->jointCount == 0u || pClip->blockCount == 0u )
        {
            return refuseClip( "joint animation", "no frame rate, frames, joints or blocks" );
        }
        if( !std::isfinite( pClip->translationValueScale ) || !std::isfinite( pClip->translationTangentScale ) ||
            !std::isfinite( pClip->scaleValueScale ) )
        {
            return refuseClip( "joint animation", "scale not finite" );
        }
        // Both terms are widened so the table's end is compared without wrapping. Example: offset
        // 36 and 3 blocks need at least 96 bytes.
        if( uint64_t( pClip->blockTableOffset ) + uint64_t( pClip->blockCount ) * sizeof( JointAnimationBlock ) > size )
        {
            return refuseClip( "joint animation", "block table past the end" );
        }
        const uint8_t* pEnd = getJointClipBytes( pClip ) + size;
        uint32_t nextFirstFrame = 0u;
        for( uint32_t index = 0u; index < pClip->blockCount; ++index )
        {
            const JointAnimationBlock block = readBlock( pClip, index );
            // Blocks must tile the frames from 0 without gap or overlap and span at most 63
            // frames, so a 64-bit mask can hold the key at the block's end.
            if( block.firstFrame != nextFirstFrame || block.endFrame <= block.firstFrame ||
                uint32_t( block.endFrame - block.firstFrame ) > JointAnimationMaxBlockFrames )
            {
                return refuseClip( "joint animation", "blocks not in frame order, empty or longer than 63 frames" );
            }
            nextFirstFrame = block.endFrame;
            // Only the block's start is tested here; the checked walk bounds everything after it
            // against pEnd.
            if( uint64_t( pClip->keyDataOffset ) + block.blockOffset > size )
            {
                return refuseClip( "joint animation", "block data past the end" );
            }
            CheckVisitor visitor{ uint32_t( block.endFrame - block.firstFrame ) };
            const char* pFault = walkJointAnimationBlock< true >( getBlockData( pClip, block ), pEnd, block,
                                                                  pClip->jointCount, visitor );
            if( pFault != nullptr )
            {
                return refuseClip( "joint animation", pFault );
            }
        }
        // This guarantees that sampling at frame count - 1 always finds a block.
        if( nextFirstFrame < pClip->frameCount )
        {
            return refuseClip( "joint animation", "blocks end before the last frame" );
        }
        return ErrorId_Ok;
    }

    JointAnimationPosition getJointAnimationPosition( const JointAnimation* pClip, float time )
    {
        // toFramePosition keeps x within 0 to 4294967040, so the conversion below is defined.
        // Example: frame rate 30 and time 1.25 give x = 37.5, whole 37 and fraction 0.5. With 30
        // frames, loop yields frame 7 and clamp yields frame 29 with fraction 0.999.
        const float x = toFramePosition( float( pClip->frameRate ) * time );
        const uint32_t whole = uint32_t( x );
        const float fraction = x - float( whole );
        const uint32_t frameCount = pClip->frameCount;
        switch( pClip->playbackMode )
        {
        case JointAnimationPlaybackMode_Loop:
            return JointAnimationPosition{ whole % frameCount, fraction };
        case JointAnimationPlaybackMode_Clamp:
            if( whole < frameCount )
            {
                return JointAnimationPosition{ whole, fraction };
            }
            return JointAnimationPosition{ frameCount - 1u, 0.999f };
        // Unbounded: a frame past the clip is caught in sampleToTarget, which samples the last
        // frame instead.
        default:
            return JointAnimationPosition{ whole, fraction };
        }
    }

    void sampleJointAnimationToJoints( Joint* pJoints, uint32_t jointCapacity, const JointAnimation* pClip, float time )
    {
        // An array below the joint count cannot take every joint index, so it is zeroed instead of
        // being partly written.
        if( jointCapacity < pClip->jointCount )
        {
            memset( static_cast< void* >( pJoints ), 0, size_t( jointCapacity ) * sizeof( Joint ) );
            return;
        }
        sampleToTarget( makeJointArrayTarget( pJoints ), pClip, nullptr, getJointAnimationPosition( pClip, time ) );
    }

    void sampleJointAnimationToJointsWithReference( Joint* pJoints, uint32_t jointCapacity, const JointAnimation* pClip,
                                                    const ReferencePose& reference, float time )
    {
        if( jointCapacity < pClip->jointCount )
        {
            // Only joints that both the array and the reference pose have are copied.
            const uint32_t count = jointCapacity < reference.jointCount ? jointCapacity : reference.jointCount;
            for( uint32_t joint = 0u; joint < count; ++joint )
            {
                pJoints[ joint ].rotation = getReferenceRotations( reference )[ joint ];
                pJoints[ joint ].translation = getReferenceTranslations( reference )[ joint ];
                pJoints[ joint ].scale = getReferenceScales( reference )[ joint ];
            }
            return;
        }
        sampleToTarget( makeJointArrayTarget( pJoints ), pClip, &reference, getJointAnimationPosition( pClip, time ) );
    }

    void sampleJointAnimationToPose( const JointPose& pose, const JointAnimation* pClip,
                                     const ReferencePose* pReference, JointAnimationPosition position )
    {
        // Pose arrays use 16-byte slots per joint, hence stride 16; no capacity is passed, so the
        // pose must cover the clip's joint count.
        const JointTarget target{ reinterpret_cast< uint8_t* >( pose.pRotations ),
                                  reinterpret_cast< uint8_t* >( pose.pTranslations ),
                                  reinterpret_cast< uint8_t* >( pose.pScales ), 16u };
        sampleToTarget( target, pClip, pReference, position );
    }

    void buildJointAnimationMask( float* pWeights, uint32_t count, const JointAnimation* pClip )
    {
        // Weights are cleared before the capacity test, so an array that is too short still comes
        // back all zero.
        for( uint32_t joint = 0u; joint < count; ++joint )
        {
            pWeights[ joint ] = 0.0f;
        }
        if( count < pClip->jointCount )
        {
            return;
        }
        MaskVisitor visitor{ pWeights };
        // Every block is walked, so a joint animated in any block gets 1.0.
        for( uint32_t index = 0u; index < pClip->blockCount; ++index )
        {
            const JointAnimationBlock block = readBlock( pClip, index );
            walkJointAnimationBlock< false >( getBlockData( pClip, block ), nullptr, block, pClip->jointCount,
                                              visitor );
        }
    }
}  // namespace quor
