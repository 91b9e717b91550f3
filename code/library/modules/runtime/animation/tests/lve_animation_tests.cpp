/*
 * Tests root-motion clips built by the test clip encoder: the validity check, sampling at a time
 * or at a frame position, the pair of positions that a time step covers, and the root-motion delta
 * between two times. Two clips drive the tests. The first is a straight run along z, built once
 * looping and once clamped. The second turns about y and then about x. Cases are written in frames
 * and divided by the clip's frame rate to give seconds. The last test damages one field of a good
 * encoding at a time and expects the check to refuse it and print a line saying so.
 */
#include "animation/sources/global/lve_animation.h"

#include "animation/tests/clip_encoder.h"
#include "math/sources/global/quaternion_ops.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace quor
{
    namespace
    {
        // An evade-like root motion: 20 frames at 30 per second, the root running 0.1 along z a frame (keys every 5
        // frames with the same slope as tangent, so the curve is that line), gaining 2.0 over one pass.
        test::LveClipDescription evadeClip( bool looping )
        {
            test::LveClipDescription clip;
            clip.frameRate = 30u;
            clip.frameCount = 20u;
            clip.looping = looping;
            // 0.1 a frame over 20 frames; a looping delta that crosses the end gains this once per
            // wrap.
            clip.loopDisplacement = { 0.0f, 0.0f, 2.0f };
            clip.rotationKeys = { LveRotationKey{ 0u, { 0.0f, 0.0f, 0.0f, 1.0f }, {} },
                                  LveRotationKey{ 20u, { 0.0f, 0.0f, 0.0f, 1.0f }, {} } };
            // Keys at frames 0, 5, 10, 15 and 20 with z = 0.1 × frame, so z at frame 19 is 1.9.
            for( uint32_t frame = 0u; frame <= 20u; frame += 5u )
            {
                clip.translationKeys.push_back(
                    LveTranslationKey{ frame, { 0.0f, 0.0f, 0.1f * float( frame ) }, { 0.0f, 0.0f, 0.1f } } );
            }
            return clip;
        }

        // A quarter turn about y at frame 10 and a quarter turn about x at frame 20, zero tangents, 32 frames a
        // second.
        test::LveClipDescription turningClip()
        {
            const float half = 0.70710677f;
            test::LveClipDescription clip;
            clip.frameRate = 32u;
            clip.frameCount = 20u;
            clip.looping = false;
            clip.rotationKeys = { LveRotationKey{ 0u, { 0.0f, 0.0f, 0.0f, 1.0f }, {} },
                                  LveRotationKey{ 10u, { 0.0f, half, 0.0f, half }, {} },
                                  LveRotationKey{ 20u, { half, 0.0f, 0.0f, half }, {} } };
            // Zero translation at both ends, so only the rotation changes.
            clip.translationKeys = { LveTranslationKey{ 0u, {}, {} }, LveTranslationKey{ 20u, {}, {} } };
            return clip;
        }

        // Compares component by component, so q and -q count as different rotations here.
        void expectQuaternionNear( const Quaternion& expected, const Quaternion& actual, const std::string& context )
        {
            EXPECT_NEAR( expected.x, actual.x, 1e-5f ) << context;
            EXPECT_NEAR( expected.y, actual.y, 1e-5f ) << context;
            EXPECT_NEAR( expected.z, actual.z, 1e-5f ) << context;
            EXPECT_NEAR( expected.w, actual.w, 1e-5f ) << context;
        }
    }  // namespace

    TEST( LveAnimation, RootMotionFollowsTheClipAndWrapsWithTheLoopDisplacement )
    {
        const test::AlignedClip looping( test::encodeLveAnimation( evadeClip( true ) ) );
        const test::AlignedClip clamped( test::encodeLveAnimation( evadeClip( false ) ) );
        // Both encodings must pass the check first, or the cases below would sample broken data.
        ASSERT_EQ( ErrorId_Ok, validateLveAnimation( looping.lve(), looping.size() ) );
        ASSERT_EQ( ErrorId_Ok, validateLveAnimation( clamped.lve(), clamped.size() ) );
        struct Case
        {
            const char* pName;
            bool looping;
            float from;  // in frames at 30 per second
            float to;
            float z;
        };
        // The expected z is z at the to position minus z at the from position, plus 2.0 for each
        // forward wrap of the looping clip. For example, 19 to 21 gives 0.1 + 2.0 - 1.9 = 0.2, and
        // 12 to 8 gives 0.8 - 1.2 = -0.4.
        const Case cases[] = {
            { "inside the clip", true, 0.0f, 10.0f, 1.0f },
            { "no time passes", true, 5.0f, 5.0f, 0.0f },
            // From frame 19 to frame 21 = 1: the short step forward, not the whole clip backwards.
            { "across the wrap", true, 19.0f, 21.0f, 0.2f },
            { "across the wrap in small steps", true, 19.5f, 20.5f, 0.1f },
            // Time going backwards over the wrap adds no displacement: from position 1 to position 19.
            { "backwards across the wrap", true, 21.0f, 19.0f, 1.8f },
            { "backwards inside the clip", true, 12.0f, 8.0f, -0.4f },
            { "clamped inside the clip", false, 2.0f, 12.0f, 1.0f },
            // The to position stops at 19.999.
            { "clamped running past the end", false, 15.0f, 25.0f, 0.4999f },
            { "clamped from past the end", false, 25.0f, 30.0f, 0.0f },
            { "clamped from the end", false, 30.0f, 31.0f, 0.0f },
        };
        for( const Case& entry : cases )
        {
            const LveAnimation* pClip = entry.looping ? looping.lve() : clamped.lve();
            RootMotionDelta delta;
            // Frames are divided by 30 to give seconds; the clip turns them back into positions.
            sampleRootMotionDelta( &delta, pClip, entry.from / 30.0f, entry.to / 30.0f );
            EXPECT_NEAR( entry.z, delta.translation.z, 1e-4f ) << entry.pName;
            // The run is straight along z and both rotation keys are the identity, so x stays 0
            // and the rotation delta is the identity in every case.
            EXPECT_EQ( 0.0f, delta.translation.x ) << entry.pName;
            expectQuaternionNear( IdentityQuaternion, delta.rotation, entry.pName );
        }
    }

    TEST( LveAnimation, PositionsOfATimePair )
    {
        const test::AlignedClip looping( test::encodeLveAnimation( turningClip() ) );
        struct Case
        {
            bool looping;
            float from;  // in frames at 32 per second
            float to;
            bool moves;
            float fromPosition;
            float toPosition;
        };
        // Clamped, the to position stops at 19.999, and a from time at or past frame 20 moves
        // nothing (false). Looping, positions wrap by the 20 frames, so 22 becomes 2.0 and 45.25
        // becomes 5.25. A negative from time becomes position 0.
        const Case cases[] = {
            { false, 3.5f, 7.25f, true, 3.5f, 7.25f },
            { false, 19.5f, 22.0f, true, 19.5f, 19.999f },
            { false, 19.9995f, 22.0f, true, 19.999f, 19.999f },
            { false, 20.0f, 22.0f, false, 0.0f, 0.0f },
            { true, 19.5f, 22.0f, true, 19.5f, 2.0f },
            { true, 45.25f, 3.0f, true, 5.25f, 3.0f },
            { true, -4.0f, 3.0f, true, 0.0f, 3.0f },
        };
        for( const Case& entry : cases )
        {
            // Each case copies the encoding and sets its byte 36, which these cases use as the
            // looping flag, so one encoding serves both modes.
            test::AlignedClip clip = looping;
            clip.put< uint8_t >( 36u, entry.looping ? 1u : 0u );
            float from = -1.0f;
            float to = -1.0f;
            EXPECT_EQ( entry.moves,
                       getLveAnimationPositions( &from, &to, clip.lve(), entry.from / 32.0f, entry.to / 32.0f ) )
                << entry.from << " to " << entry.to;
            // The positions are checked only when the call answers that the pair moves.
            if( entry.moves )
            {
                EXPECT_NEAR( entry.fromPosition, from, 1e-4f ) << entry.from << " to " << entry.to;
                EXPECT_NEAR( entry.toPosition, to, 1e-4f ) << entry.from << " to " << entry.to;
            }
        }
    }

    TEST( LveAnimation, RotationDeltaTurnsTheFromRotationIntoTheToRotation )
    {
        const test::AlignedClip clip( test::encodeLveAnimation( turningClip() ) );
        ASSERT_EQ( ErrorId_Ok, validateLveAnimation( clip.lve(), clip.size() ) );
        const float half = 0.70710677f;
        const Quaternion aboutY = { 0.0f, half, 0.0f, half };
        const Quaternion aboutX = { half, 0.0f, 0.0f, half };

        // On a key the sample is that key (u = 0).
        Quaternion rotation;
        Vector3 translation;
        sampleLveAnimationAtTime( &rotation, &translation, clip.lve(), 10.0f / 32.0f );
        expectQuaternionNear( aboutY, rotation, "key at frame 10" );

        RootMotionDelta delta;
        // The from time is 0, where the rotation is the identity, so the delta must equal the key
        // at frame 10.
        sampleRootMotionDelta( &delta, clip.lve(), 0.0f, 10.0f / 32.0f );
        expectQuaternionNear( aboutY, delta.rotation, "from the identity" );
        // delta x from = to: the Hamilton product in the order to x conj( from ).
        sampleRootMotionDelta( &delta, clip.lve(), 10.0f / 32.0f, 19.999f / 32.0f );
        Quaternion atEnd;
        // 19.999 is where a clamped clip's position stops short of frame 20.
        sampleLveAnimationAtPosition( &atEnd, &translation, clip.lve(), 19.999f );
        expectQuaternionNear( atEnd, multiply( delta.rotation, aboutY ), "delta x from" );
        // The product in the other order, conj( from ) × to, differs from the delta by more than
        // 0.1 in x plus z, so the check tells the two orders apart.
        const Quaternion reversedOrder = multiply( conjugate( aboutY ), atEnd );
        EXPECT_GT( std::fabs( reversedOrder.x - delta.rotation.x ) + std::fabs( reversedOrder.z - delta.rotation.z ),
                   0.1f );
        // So close to frame 20, the end rotation is nearly the quarter turn about x.
        EXPECT_NEAR( aboutX.x, atEnd.x, 1e-3f );
    }

    TEST( LveAnimation, SamplingAtATimeWrapsByTheFrameCount )
    {
        const test::AlignedClip looping( test::encodeLveAnimation( evadeClip( true ) ) );
        const test::AlignedClip clamped( test::encodeLveAnimation( evadeClip( false ) ) );
        // The looping clip and the clamped clip give the same samples here: sampling at a time
        // wraps by the frame count in both.
        for( const test::AlignedClip* pClip : { &looping, &clamped } )
        {
            Quaternion rotation;
            Vector3 translation;
            // 25 frames wraps to frame 5, where z is 0.5, even for the clamped clip.
            sampleLveAnimationAtTime( &rotation, &translation, pClip->lve(), 25.0f / 30.0f );
            EXPECT_NEAR( 0.5f, translation.z, 1e-4f );
            // The root at the clip's last frame, as the command interpreter asks for it.
            sampleLveAnimationAtTime( &rotation, &translation, pClip->lve(), 19.0f / 30.0f );
            EXPECT_NEAR( 1.9f, translation.z, 1e-4f );
            // A negative time samples frame 0: zero translation and the identity rotation.
            sampleLveAnimationAtTime( &rotation, &translation, pClip->lve(), -3.0f );
            EXPECT_EQ( 0.0f, translation.z );
            expectQuaternionNear( IdentityQuaternion, rotation, "negative time" );
        }
    }

    TEST( LveAnimation, TheCheckRefusesBrokenClipsWithATrace )
    {
        const std::vector< uint8_t > good = test::encodeLveAnimation( evadeClip( true ) );
        const test::AlignedClip reference( good );
        // Read from the good encoding so that the damage cases can aim inside the key arrays.
        const uint32_t rotationOffset = reference.lve()->rotationKeyOffset;
        const uint32_t translationOffset = reference.lve()->translationKeyOffset;
        const float nan = std::numeric_limits< float >::quiet_NaN();
        struct Case
        {
            const char* pName;
            std::function< void( test::AlignedClip& ) > damage;
            size_t size;  // 0: the clip's own
        };
        // As the case names show, the frame rate sits at 32, the frame count at 34, the rotation
        // key count at 8 and the translation key offset at 12. Translation keys are 28 bytes, with
        // the frame first. So +28 × 2 is the third key's frame, set to 3 before the second key's
        // 5, and +28 + 24 lies in the second key's tangent.
        const Case cases[] = {
            { "no frame rate", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 32u, 0u ); }, 0u },
            { "no frames", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 34u, 0u ); }, 0u },
            { "header cut short", []( test::AlignedClip& ) {}, 36u },
            { "keys cut short", []( test::AlignedClip& ) {}, good.size() - 1u },
            { "NaN loop displacement", [ = ]( test::AlignedClip& clip ) { clip.put( 28u, nan ); }, 0u },
            { "no rotation keys", []( test::AlignedClip& clip ) { clip.put< uint32_t >( 8u, 0u ); }, 0u },
            { "rotation keys past the end", []( test::AlignedClip& clip ) { clip.put< uint32_t >( 8u, 0x10000000u ); },
              0u },
            { "rotation keys far past the end",
              []( test::AlignedClip& clip ) { clip.put< uint32_t >( 4u, 0xfffffff0u ); }, 0u },
            { "misaligned translation keys",
              [ = ]( test::AlignedClip& clip ) { clip.put< uint32_t >( 12u, translationOffset - 2u ); }, 0u },
            { "first key after frame 0",
              [ = ]( test::AlignedClip& clip ) { clip.put< uint32_t >( rotationOffset, 1u ); }, 0u },
            { "keys out of order",
              [ = ]( test::AlignedClip& clip ) { clip.put< uint32_t >( translationOffset + 28u * 2u, 3u ); }, 0u },
            { "keys end before the frame count", []( test::AlignedClip& clip ) { clip.put< uint16_t >( 34u, 21u ); },
              0u },
            { "NaN tangent", [ = ]( test::AlignedClip& clip ) { clip.put( translationOffset + 28u + 24u, nan ); }, 0u },
            { "infinite rotation",
              [ = ]( test::AlignedClip& clip )
              { clip.put( rotationOffset + 4u, std::numeric_limits< float >::infinity() ); },
              0u },
        };
        for( const Case& entry : cases )
        {
            // Each case starts from a fresh copy, so earlier damage does not carry over.
            test::AlignedClip clip( good );
            entry.damage( clip );
            ErrorId error = ErrorId_Ok;
            // The check's printed output is captured so that the refusal line can be looked for.
            const std::string output = test::captureOutput(
                [ & ] { error = validateLveAnimation( clip.lve(), entry.size != 0u ? entry.size : clip.size() ); } );
            EXPECT_EQ( ErrorId_CorruptData, error ) << entry.pName;
            EXPECT_TRUE( test::contains( output, "[animation] Refused root motion clip: " ) ) << entry.pName;
        }
    }
}  // namespace quor
