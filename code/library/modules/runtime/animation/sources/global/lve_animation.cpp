/*
 * Validates and samples root-motion clips read in place from their bytes: a header, then an array
 * of rotation keys and an array of translation keys, each addressed by an offset from the clip's
 * start. validateLveAnimation must accept a clip before the samplers run, because the samplers do
 * no bounds or order checks of their own. Sampling turns time into a frame position,
 * binary-searches each key array and evaluates a Hermite segment between the two surrounding keys.
 * sampleRootMotionDelta pairs two samples from getLveAnimationPositions and adds the loop
 * displacement when a looping clip wrapped.
 */
#include "animation/sources/global/lve_animation.h"

#include "animation/sources/global/clip_curve_internal.h"
#include "math/sources/global/quaternion_ops.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        const uint8_t* getLveClipBytes( const LveAnimation* pClip )
        {
            return reinterpret_cast< const uint8_t* >( pClip );
        }

        const LveRotationKey* getRotationKeys( const LveAnimation* pClip )
        {
            // The offset is not range-checked here; it relies on validateLveAnimation having
            // checked it against the clip's size.
            return reinterpret_cast< const LveRotationKey* >( getLveClipBytes( pClip ) + pClip->rotationKeyOffset );
        }

        const LveTranslationKey* getTranslationKeys( const LveAnimation* pClip )
        {
            return reinterpret_cast< const LveTranslationKey* >( getLveClipBytes( pClip ) +
                                                                 pClip->translationKeyOffset );
        }

        bool areFinite( const float* pValues, uint32_t count )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                if( !std::isfinite( pValues[ index ] ) )
                {
                    return false;
                }
            }
            return true;
        }

        // Keys of both kinds: ascending from frame 0 to at least the frame count, every float finite.
        template< typename Key >
        const char* checkKeys( const LveAnimation* pClip, uint32_t offset, uint32_t count, uint64_t size )
        {
            // The end is computed in 64 bits so that a huge count cannot wrap past the size test.
            // For example, 2 translation keys at offset 40 need 40 + 2 × 28 = 96 bytes. This test
            // runs before the count test, so an empty array at any in-range offset still reaches
            // "no keys".
            if( ( offset & 3u ) != 0u || uint64_t( offset ) + uint64_t( count ) * sizeof( Key ) > size )
            {
                return "key array misaligned or past the end";
            }
            if( count == 0u )
            {
                return "no keys";
            }
            const Key* pKeys = reinterpret_cast< const Key* >( getLveClipBytes( pClip ) + offset );
            if( pKeys[ 0 ].frame != 0u )
            {
                return "first key not at frame 0";
            }
            for( uint32_t index = 0u; index < count; ++index )
            {
                const Key& key = pKeys[ index ];
                // Equal frames are accepted; only a frame smaller than the one before is refused.
                if( index > 0u && key.frame < pKeys[ index - 1u ].frame )
                {
                    return "keys not in frame order";
                }
                constexpr uint32_t ComponentCount = sizeof( key.value ) / sizeof( float );
                if( !areFinite( key.value, ComponentCount ) || !areFinite( key.tangent, ComponentCount ) )
                {
                    return "key value not finite";
                }
            }
            // Every sampled frame lies below the frame count, so with this rule a key always
            // exists past it. For example, with a frame count of 20, position 19.999 is frame 19,
            // and a last key at frame 20 or later still lies beyond it.
            if( pKeys[ count - 1u ].frame < pClip->frameCount )
            {
                return "keys end before the frame count";
            }
            return nullptr;
        }

        // The two keys around a position and the Hermite evaluation between them. Past the last key (only a caller's
        // own position can get there) the last key's value holds.
        template< typename Key, uint32_t ComponentCount >
        void evaluateKeys( float* pOut, const Key* pKeys, uint32_t count, float position )
        {
            // The integer part selects the segment and the full position s sets the fraction
            // inside it.
            const float s = toFramePosition( position );
            const uint32_t frame = uint32_t( s );
            // The first key whose frame lies past the position's frame.
            uint32_t low = 0u;
            uint32_t high = count;
            // This is an upper-bound search. With keys at frames 0 and 4 and position 2.5 (frame
            // 2): middle 1 has frame 4 > 2, so high becomes 1; middle 0 has frame 0, so low
            // becomes 1. The segment is keys 0 to 1.
            while( low < high )
            {
                const uint32_t middle = low + ( high - low ) / 2u;
                if( pKeys[ middle ].frame > frame )
                {
                    high = middle;
                }
                else
                {
                    low = middle + 1u;
                }
            }
            // On a validated clip low is never 0, because key 0 sits at frame 0 and no frame is
            // below it. low == count means the frame is at or past the last key's frame, so even a
            // fractional position there returns the last key's value.
            if( low == count || low == 0u )
            {
                const Key& key = pKeys[ low == 0u ? 0u : count - 1u ];
                memcpy( pOut, key.value, sizeof( float ) * ComponentCount );
                return;
            }
            const Key& previous = pKeys[ low - 1u ];
            const Key& next = pKeys[ low ];
            // next.frame exceeds the position's frame, which is at least previous.frame, so the
            // interval is at least 1 even when keys share a frame. In the example above, the
            // interval is 4 and u = (2.5 − 0) / 4 = 0.625.
            const float interval = float( next.frame - previous.frame );
            const float u = ( s - float( previous.frame ) ) / interval;
            const HermiteWeights weights = getHermiteWeights( u, interval );
            for( uint32_t component = 0u; component < ComponentCount; ++component )
            {
                pOut[ component ] =
                    evaluateHermite( weights, previous.value[ component ], previous.tangent[ component ],
                                     next.value[ component ], next.tangent[ component ] );
            }
        }
    }  // namespace

    ErrorId validateLveAnimation( const LveAnimation* pClip, uint64_t size )
    {
        // Each check guards the reads after it: alignment before any field is read, and the header
        // length before frame rate, frame count or offsets are touched.
        if( !isClipAligned( pClip ) )
        {
            return refuseClip( "root motion", "missing or not 8-byte aligned" );
        }
        if( size < LveAnimationHeaderSize )
        {
            return refuseClip( "root motion", "shorter than its header" );
        }
        if( pClip->frameRate == 0u || pClip->frameCount == 0u )
        {
            return refuseClip( "root motion", "no frame rate or frames" );
        }
        if( !areFinite( pClip->loopDisplacement, 3u ) )
        {
            return refuseClip( "root motion", "loop displacement not finite" );
        }
        // Translation keys are checked only when the rotation keys pass, so exactly one fault is
        // reported.
        const char* pFault =
            checkKeys< LveRotationKey >( pClip, pClip->rotationKeyOffset, pClip->rotationKeyCount, size );
        if( pFault == nullptr )
        {
            pFault =
                checkKeys< LveTranslationKey >( pClip, pClip->translationKeyOffset, pClip->translationKeyCount, size );
        }
        return pFault != nullptr ? refuseClip( "root motion", pFault ) : ErrorId_Ok;
    }

    void sampleLveAnimationAtPosition( Quaternion* pRotation, Vector3* pTranslation, const LveAnimation* pClip,
                                       float position )
    {
        float rotation[ 4 ];
        evaluateKeys< LveRotationKey, 4u >( rotation, getRotationKeys( pClip ), pClip->rotationKeyCount, position );
        *pRotation = normalize( Quaternion{ rotation[ 0 ], rotation[ 1 ], rotation[ 2 ], rotation[ 3 ] } );
        float translation[ 3 ];
        evaluateKeys< LveTranslationKey, 3u >( translation, getTranslationKeys( pClip ), pClip->translationKeyCount,
                                               position );
        // Only x, y and z are written; the fourth lane of *pTranslation keeps whatever it held.
        pTranslation->x = translation[ 0 ];
        pTranslation->y = translation[ 1 ];
        pTranslation->z = translation[ 2 ];
    }

    void sampleLveAnimationAtTime( Quaternion* pRotation, Vector3* pTranslation, const LveAnimation* pClip, float time )
    {
        // The frame position wraps whether or not the clip is flagged looping. For example, rate
        // 30, 20 frames and time 0.7 give about 21, which wraps to about 1.
        const float position =
            std::fmod( toFramePosition( float( pClip->frameRate ) * time ), float( pClip->frameCount ) );
        sampleLveAnimationAtPosition( pRotation, pTranslation, pClip, position );
    }

    bool getLveAnimationPositions( float* pFrom, float* pTo, const LveAnimation* pClip, float fromTime, float toTime )
    {
        const float m = toFramePosition( float( pClip->frameRate ) * fromTime );
        const float o = toFramePosition( float( pClip->frameRate ) * toTime );
        const uint32_t frameCount = pClip->frameCount;
        // The integer frame and its fraction are split so that only the frame is wrapped or
        // clamped. A looping position of 21.5 in a 20-frame clip becomes 1.5.
        uint32_t fromFrame = uint32_t( m );
        float fromFraction = m - float( fromFrame );
        uint32_t toFrame = uint32_t( o );
        float toFraction = o - float( toFrame );
        if( ( pClip->flags & LveAnimationFlag_Looping ) != 0u )
        {
            fromFrame %= frameCount;
            toFrame %= frameCount;
        }
        else
        {
            // A clamped clip whose from position is already past its last frame has no motion left
            // to give.
            if( fromFrame >= frameCount )
            {
                return false;
            }
            if( toFrame >= frameCount )
            {
                // The clip stops just short of its last key, where its end pose holds.
                toFrame = frameCount - 1u;
                toFraction = 0.999f;
                // The from position is capped as well, so that it never lies past the clamped to
                // position. With 20 frames, from 19.9995 becomes 19.999 and equals to, giving a
                // zero delta rather than a backwards one.
                if( fromFrame == frameCount - 1u && fromFraction > 0.999f )
                {
                    fromFraction = 0.999f;
                }
            }
        }
        *pFrom = float( fromFrame ) + fromFraction;
        *pTo = float( toFrame ) + toFraction;
        return true;
    }

    void sampleRootMotionDelta( RootMotionDelta* pDelta, const LveAnimation* pClip, float fromTime, float toTime )
    {
        float from = 0.0f;
        float to = 0.0f;
        // This happens only for a clamped clip past its end. The delta is then a no-op: identity
        // rotation and zero translation.
        if( !getLveAnimationPositions( &from, &to, pClip, fromTime, toTime ) )
        {
            pDelta->rotation = IdentityQuaternion;
            pDelta->translation = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
            return;
        }
        Quaternion fromRotation;
        Vector3 fromTranslation;
        Quaternion toRotation;
        Vector3 toTranslation;
        sampleLveAnimationAtPosition( &fromRotation, &fromTranslation, pClip, from );
        sampleLveAnimationAtPosition( &toRotation, &toTranslation, pClip, to );
        // A looping position that wrapped while time went forward has passed the clip's end once: the root kept
        // the ground it gained. Going backwards never wraps forward.
        if( fromTime <= toTime && from > to )
        {
            // For example, a from sample of 1.8, a wrapped to sample of 0.1 and a displacement of
            // 2 give 0.1 + 2 − 1.8 = 0.3 instead of −1.7.
            toTranslation.x += pClip->loopDisplacement[ 0 ];
            toTranslation.y += pClip->loopDisplacement[ 1 ];
            toTranslation.z += pClip->loopDisplacement[ 2 ];
        }
        // The rotation delta is the from rotation undone, then the to rotation applied. The
        // translation delta is a plain difference and is not rotated into the from frame; its
        // fourth lane is set to 0.
        pDelta->rotation = multiply( toRotation, conjugate( fromRotation ) );
        pDelta->translation = Vector3{ toTranslation.x - fromTranslation.x, toTranslation.y - fromTranslation.y,
                                       toTranslation.z - fromTranslation.z, 0.0f };
    }
}  // namespace quor
