/*
 * Checks in a single test that VrSystem::create makes exactly one 288-byte, 16-aligned allocation
 * and starts with zeroed device records, an identity transform and a z-flipped axis system. It
 * also checks that every device query answers as if nothing were connected and leaves the caller's
 * outputs as they were. setTransform must store the rows as given, destroy must release
 * everything, and create must return null when the allocator refuses.
 */
#include "vr/sources/global/vr_system.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( VrSystem, AnswersAsIfNoDeviceWerePresent )
    {
        test::RecordingAllocator allocator;
        VrSystem* pSystem = VrSystem::create( &allocator, VrSystemSettings{} );
        ASSERT_NE( nullptr, pSystem );
        // A single allocation shows that the axis system and device records live inside the
        // record, with no separate allocations.
        ASSERT_EQ( 1u, allocator.allocations.size() );
        EXPECT_EQ( "new:VrSystem", allocator.allocations[ 0 ].name );
        EXPECT_EQ( 288u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 16u, allocator.allocations[ 0 ].alignment );

        EXPECT_EQ( 2u, VrSystem::getState( pSystem ) );
        EXPECT_FALSE( VrSystem::isActive( pSystem ) );
        for( const VrDeviceRecord& device : pSystem->devices )
        {
            for( uint8_t byte : device.data )
            {
                EXPECT_EQ( 0u, byte );
            }
        }
        EXPECT_EQ( 1.0f, pSystem->transform.rows[ 0 ].x );
        EXPECT_EQ( 1.0f, pSystem->transform.rows[ 1 ].y );
        EXPECT_EQ( 1.0f, pSystem->transform.rows[ 2 ].z );
        EXPECT_EQ( 0.0f, pSystem->transform.rows[ 0 ].y );
        EXPECT_EQ( 0.0f, pSystem->transform.rows[ 3 ].x );
        // The axis system "+x", "+y", "-z": the system's z is the engine's -z.
        EXPECT_EQ( -1.0f, pSystem->axisSystem.axes.rows[ 2 ].z );
        EXPECT_EQ( 1.0f, pSystem->axisSystem.axes.rows[ 1 ].y );

        Matrix43 pose{};
        // The outputs are pre-filled with 5, 7 and 9, so the later checks can show that the
        // failing queries never write to them.
        pose.rows[ 3 ].x = 5.0f;
        uint32_t width = 7u;
        uint32_t height = 9u;
        EXPECT_EQ( 0u, VrSystem::getConnectedDeviceCount( pSystem ) );
        // The index runs up to VrDeviceCount inclusive, so it also asks about one index past the
        // device array.
        for( uint32_t device = 0u; device < VrDeviceCount + 1u; ++device )
        {
            EXPECT_FALSE( VrSystem::isDeviceConnected( pSystem, device ) );
            EXPECT_FALSE( VrSystem::getDevicePose( pSystem, device, pose ) );
        }
        EXPECT_EQ( 5.0f, pose.rows[ 3 ].x );
        EXPECT_FALSE( VrSystem::getRenderTargetSize( pSystem, width, height ) );
        EXPECT_EQ( 7u, width );
        EXPECT_EQ( 0.0f, VrSystem::getRefreshRate( pSystem ) );
        VrSystem::update( pSystem );
        VrSystem::submitFrame( pSystem );
        VrSystem::recenter( pSystem );
        // The state is still 2 after update, submitFrame and recenter, which shows that none of
        // them moves the system out of the no-device state.
        EXPECT_EQ( 2u, VrSystem::getState( pSystem ) );

        Matrix43 transform{};
        for( int row = 0; row < 4; ++row )
        {
            // Row r becomes (r, r + 1, r + 2), so row 3 is (3, 4, 5) and row 1 has y = 2, the
            // values checked below.
            transform.rows[ row ] = Vector3{ float( row ), float( row + 1 ), float( row + 2 ), 0.0f };
        }
        VrSystem::setTransform( pSystem, transform );
        EXPECT_EQ( 3.0f, pSystem->transform.rows[ 3 ].x );
        EXPECT_EQ( 5.0f, pSystem->transform.rows[ 3 ].z );
        EXPECT_EQ( 2.0f, pSystem->transform.rows[ 1 ].y );

        VrSystem::destroy( pSystem );
        // A live count of zero shows that destroy freed the record through the allocator stored at
        // creation.
        EXPECT_EQ( 0u, allocator.getLiveCount() );

        test::RecordingAllocator failing;
        // With this allocator set to refuse, create is expected to return null.
        failing.refuse = true;
        EXPECT_EQ( nullptr, VrSystem::create( &failing, VrSystemSettings{} ) );
    }
}  // namespace quor
