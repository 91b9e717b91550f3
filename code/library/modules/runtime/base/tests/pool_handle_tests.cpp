/*
 * Checks the 16-bit pool handle helpers. Advancing an unused handle gives generation 0, and each
 * step after that adds one up to 62 while the slot bits stay. One more step wraps back to
 * generation 0, and every value from 0xfc00 up counts as none.
 */
#include "base/sources/global/pool_handle.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( PoolHandle, GenerationsRunFromZeroToSixtyTwoAndKeepTheSlot )
    {
        PoolHandle handle = makeUnusedPoolHandle( 777u );
        EXPECT_TRUE( isPoolHandleNone( handle ) );
        for( uint16_t expected = 0u; expected < 63u; ++expected )
        {
            handle = advancePoolHandle( handle );
            EXPECT_FALSE( isPoolHandleNone( handle ) );
            EXPECT_EQ( getPoolHandleGeneration( handle ), expected );
            EXPECT_EQ( getPoolHandleSlot( handle ), 777u );
        }
        // Generation 62 in the top bits reads 0xf800, and the slot 777 fits below them.
        EXPECT_EQ( handle, 0xf800u | 777u );
        // It wraps to generation 0 with the slot kept, rather than becoming none.
        EXPECT_EQ( advancePoolHandle( handle ), 777u );
    }

    TEST( PoolHandle, EveryValueFromFc00IsNone )
    {
        EXPECT_FALSE( isPoolHandleNone( 0xfbffu ) );
        EXPECT_TRUE( isPoolHandleNone( 0xfc00u ) );
        EXPECT_TRUE( isPoolHandleNone( 0xffffu ) );
    }
}  // namespace quor
