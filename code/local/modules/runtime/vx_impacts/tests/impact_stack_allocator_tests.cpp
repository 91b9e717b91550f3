#include "vx_impacts/sources/global/impact_stack_allocator.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( ImpactStackAllocatorTest, BlocksAreGivenBackLastInFirstOut )
    {
        test::RecordingAllocator allocator;
        ImpactStackAllocator stack;
        ASSERT_TRUE( stack.create( &allocator, 256u, 16u, "new:ImpactStackAllocator" ) );
        EXPECT_EQ( allocator.countRequests( "new:ImpactStackAllocator" ), 1u );
        uint8_t* pA = static_cast< uint8_t* >( stack.allocate( 20u ) );
        uint8_t* pB = static_cast< uint8_t* >( stack.allocate( 1u ) );
        ASSERT_NE( pA, nullptr );
        ASSERT_NE( pB, nullptr );
        // Each block starts one alignment unit above the old top, which moves past it rounded up.
        EXPECT_EQ( pA, stack.pBuffer + 16u );
        EXPECT_EQ( pB, pA + 32u + 16u );
        EXPECT_EQ( stack.pTop, pB + 16u );
        EXPECT_FALSE( stack.free( pA ) );  // not the most recent: stays taken
        EXPECT_TRUE( stack.free( pB ) );
        EXPECT_TRUE( stack.free( pA ) );
        EXPECT_EQ( stack.pTop, stack.pBuffer );
        EXPECT_FALSE( stack.free( pA ) );

        // Space for top + alignment + n exactly; one byte more is refused.
        EXPECT_EQ( stack.allocate( 241u ), nullptr );
        void* pAll = stack.allocate( 240u );
        ASSERT_NE( pAll, nullptr );
        EXPECT_EQ( stack.allocate( 0u ), nullptr );
        EXPECT_TRUE( stack.free( pAll ) );

        GameplayEventDataArray events;
        ASSERT_TRUE( reserveGameplayEventDataArray( &events, &stack, 3u ) );
        EXPECT_EQ( events.count, 3u );
        releaseGameplayEventDataArray( &events );
        EXPECT_EQ( stack.pTop, stack.pBuffer );
        stack.destroy( &allocator );
    }
}  // namespace quor
