/*
 * Loads animation clips through the resource system from a package described in JSON, then samples
 * the good ones and checks that broken ones are refused. The fixture registers one fixed-copy
 * handler per application resource type. It encodes a valid joint clip and a valid root-motion
 * clip, derives one broken copy of each, and adds all four to one package. loadClip requests a
 * load and alternates polling with system updates until the poll leaves the time-out state or a
 * minute passes. A refused load must return corrupt data, a null handle and an "[animation]"
 * trace, and must leave nothing loaded.
 */
#include "animation/sources/global/animation_clip_loading.h"

#include "animation/tests/clip_encoder.h"
#include "resource/sources/global/resource_system.h"
#include "resource/sources/global/resource_type_handler.h"
#include "resource_testsupport/sources/global/resource_test_support.h"
#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        // A 4-frame clip with one joint. Only translation is animated, from the zero key at frame
        // 0 to a key at frame 4; the other two channels are default ChannelKeys.
        test::JointClipDescription oneJointClip()
        {
            test::JointClipDescription clip;
            clip.frameCount = 4u;
            test::ChannelKeys translation;
            translation.kind = test::ChannelKeys::Animated;
            translation.keyFrames = { 0u, 4u };
            translation.keys = { { 0, 0, 0, 0, 0, 0, 0, 0 }, { 1024, 0, 0, 0, 0, 0, 0, 0 } };
            clip.joints.push_back( { test::ChannelKeys{}, translation, test::ChannelKeys{} } );
            return clip;
        }

        test::LveClipDescription stepClip()
        {
            test::LveClipDescription clip;
            clip.frameCount = 4u;
            // The rotation stays identity at both keys, and translation rises from 0 to 4 along z
            // over 4 frames. Both are given zero tangents.
            clip.rotationKeys = { LveRotationKey{ 0u, { 0.0f, 0.0f, 0.0f, 1.0f }, {} },
                                  LveRotationKey{ 4u, { 0.0f, 0.0f, 0.0f, 1.0f }, {} } };
            clip.translationKeys = { LveTranslationKey{ 0u, {}, {} },
                                     LveTranslationKey{ 4u, { 0.0f, 0.0f, 4.0f }, {} } };
            return clip;
        }

        // A clip resource as a package holds it: the runtime record's bytes in the initialization section, its first
        // 8 bytes a fix-up pointing at the clip, which lies alone in a section of its own.
        std::string describeClip( const char* pName, const char* pType, uint32_t recordSize,
                                  const std::vector< uint8_t >& clip )
        {
            // Joint clips ("JANM") are given content format 7 and every other type 4. The record
            // section is recordSize zero bytes with one pointer fix-up, and the clip goes in a
            // second section as hex text.
            std::string text =
                std::string( "{\"name\":\"" ) + pName + "\",\"type\":\"" + pType +
                "\",\"contentFormat\":" + ( std::string( pType ) == "JANM" ? "7" : "4" ) +
                ",\"sections\":[{\"kind\":3,\"initData\":true,\"zeros\":" + std::to_string( recordSize ) +
                ",\"pointerFixups\":[[0,1,0,0]]},{\"kind\":0,\"alignmentShift\":4,\"hex\":\"";
            static const char s_digits[] = "0123456789abcdef";
            // Each byte becomes two lowercase hex digits, high nibble first; for example, 0x1f
            // becomes "1f".
            for( const uint8_t byte : clip )
            {
                text += s_digits[ byte >> 4u ];
                text += s_digits[ byte & 15u ];
            }
            return text + "\"}]}";
        }

        class AnimationClipLoadingTest : public test::ResourceSystemFixture
        {
          protected:
            void SetUp() override
            {
                test::ResourceSystemFixture::SetUp();
                // Handler order must match ApplicationResourceTypes: poses at index 0, joint clips
                // at 1, root-motion clips at 2. Each handler's copy size below is taken from the
                // same index.
                FixedCopyResourceTypeHandler* pHandlers[ ApplicationResourceTypeCount ] = { &m_poses, &m_joints,
                                                                                            &m_lves };
                ASSERT_EQ( ErrorId_Ok, registerApplicationResourceTypes( pSystem, pHandlers ) );

                std::vector< uint8_t > jointClip = test::encodeJointAnimation( oneJointClip() );
                std::vector< uint8_t > brokenJointClip = jointClip;
                brokenJointClip[ 28 ] = 0u;  // no frame rate
                brokenJointClip[ 29 ] = 0u;
                std::vector< uint8_t > lveClip = test::encodeLveAnimation( stepClip() );
                // The last key's array cut off: its key runs past the section.
                std::vector< uint8_t > shortLveClip( lveClip.begin(), lveClip.end() - 4 );
                // The record sizes, 16 for joint clips and 8 for root-motion clips, are the sizes
                // of the runtime records the package's fix-up fills; 8 matches sizeof(
                // LveAnimationResource ).
                addPackage( "{\"resources\":[" + describeClip( "walk.janm", "JANM", 16u, jointClip ) + "," +
                            describeClip( "broken.janm", "JANM", 16u, brokenJointClip ) + "," +
                            describeClip( "step.lanm", "LANM", 8u, lveClip ) + "," +
                            describeClip( "short.lanm", "LANM", 8u, shortLveClip ) + "]}" );
            }

            // Polls the load to its end, driving the resource system (its loads run on the content threads).
            template< typename Handle, typename Poll >
            ErrorId loadClip( const char* pName, const char* pType, Handle* pHandle, Poll poll )
            {
                // A failed request returns its error at once, without any polling.
                const Result< ResourceLoadRequest* > request =
                    ResourceSystem::requestLoad( pSystem, test::makeKey( pName, pType ) );
                if( !request.isOk() )
                {
                    return request.error;
                }
                // ErrorId_TimeOut stands for "still loading". The loop stops on any other result
                // or at the deadline, in which case ErrorId_TimeOut is returned.
                ErrorId error = ErrorId_TimeOut;
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 60 );
                while( error == ErrorId_TimeOut && std::chrono::steady_clock::now() < deadline )
                {
                    error = poll( pSystem, request.value, pHandle );
                    // Polling alone does not finish a load, so the system is updated between
                    // polls; yield hands time to the content threads.
                    ResourceSystem::update( pSystem );
                    std::this_thread::yield();
                }
                return error;
            }

            FixedCopyResourceTypeHandler m_poses{ ApplicationResourceTypes[ 0 ].copySize };
            FixedCopyResourceTypeHandler m_joints{ ApplicationResourceTypes[ 1 ].copySize };
            FixedCopyResourceTypeHandler m_lves{ ApplicationResourceTypes[ 2 ].copySize };
        };
    }  // namespace

    TEST_F( AnimationClipLoadingTest, ALoadedClipIsCheckedBeforeItCanBeSampled )
    {
        JointAnimationHandle joints = nullptr;
        ASSERT_EQ( ErrorId_Ok, loadClip( "walk.janm", "JANM", &joints, &pollJointAnimationLoad ) );
        ASSERT_NE( nullptr, joints );
        Joint joint = {};
        // At 2/30 s the sample falls on frame 2, halfway between the keys, so x is expected at
        // 0.5.
        sampleJointAnimationToJoints( &joint, 1u, joints->pData, 2.0f / 30.0f );
        EXPECT_NEAR( 0.5f, joint.translation.x, 1e-5f );

        LveAnimationHandle lve = nullptr;
        ASSERT_EQ( ErrorId_Ok, loadClip( "step.lanm", "LANM", &lve, &pollLveAnimationLoad ) );
        RootMotionDelta delta;
        // From frame 0 to frame 2 of the step clip. With zero tangents, a Hermite segment is at
        // its midpoint halfway along, so z moves from 0 to 2.
        sampleRootMotionDelta( &delta, lve->pData, 0.0f, 2.0f / 30.0f );
        EXPECT_NEAR( 2.0f, delta.translation.z, 1e-4f );

        // Each loaded clip holds a reference that must be released. The handles are const, so they
        // are cast back for the release call.
        EXPECT_EQ( ErrorId_Ok, ResourceSystem::releaseResourceReference(
                                   pSystem, const_cast< JointAnimationResource* >( joints ) ) );
        EXPECT_EQ( ErrorId_Ok,
                   ResourceSystem::releaseResourceReference( pSystem, const_cast< LveAnimationResource* >( lve ) ) );
    }

    TEST_F( AnimationClipLoadingTest, ABrokenClipIsRefusedAndReleased )
    {
        struct Case
        {
            const char* pName;
            const char* pType;
            const char* pTrace;
        };
        // Each case pairs a broken clip with the exact trace text its refusal must produce.
        const Case cases[] = {
            { "broken.janm", "JANM", "[animation] Refused joint animation clip: no frame rate" },
            { "short.lanm", "LANM", "[animation] Refused root motion clip: key array misaligned or past the end" },
        };
        for( const Case& entry : cases )
        {
            ErrorId error = ErrorId_Ok;
            const void* pHandle = nullptr;
            // The load runs inside captureOutput so that the refusal's trace lands in output for
            // the check below.
            const std::string output = test::captureOutput(
                [ & ]
                {
                    if( std::string( entry.pType ) == "JANM" )
                    {
                        JointAnimationHandle handle = nullptr;
                        error = loadClip( entry.pName, entry.pType, &handle, &pollJointAnimationLoad );
                        // The handle is copied out so the check below can require that a refused
                        // load left it null.
                        pHandle = handle;
                    }
                    else
                    {
                        LveAnimationHandle handle = nullptr;
                        error = loadClip( entry.pName, entry.pType, &handle, &pollLveAnimationLoad );
                        pHandle = handle;
                    }
                } );
            EXPECT_EQ( ErrorId_CorruptData, error ) << entry.pName;
            EXPECT_EQ( nullptr, pHandle ) << entry.pName;
            EXPECT_TRUE( test::contains( output, entry.pTrace ) ) << entry.pName << ": " << output;
        }
        // Nothing stays loaded of a refused clip.
        ResourceSystem::update( pSystem );
        // The extra update lets the system finish dropping the refused resources before the count
        // is read.
        EXPECT_EQ( 0u, ResourceSystem::getLoadedResourceCount( pSystem ) );
    }
}  // namespace quor
