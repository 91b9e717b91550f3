#include "server_components/sources/global/enemy_reset_counter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    TEST( EnemyResetCounter, CountsResetsInTheTopThreeBitsWrappingFromSixToZero )
    {
        uint8_t byte = 0x1Fu;  // low bits set: a reset clears them
        std::vector< uint8_t > counts;
        for( uint32_t reset = 0u; reset < 15u; ++reset )
        {
            byte = advanceEnemyResetCounter( byte );
            EXPECT_EQ( byte & 0x1Fu, 0u );
            counts.push_back( uint8_t( byte >> 5u ) );
        }
        EXPECT_EQ( counts, ( std::vector< uint8_t >{ 1u, 2u, 3u, 4u, 5u, 6u, 0u, 1u, 2u, 3u, 4u, 5u, 6u, 0u, 1u } ) );
        // A damaged byte holding count 7 goes back to 0 too.
        EXPECT_EQ( advanceEnemyResetCounter( 0xE5u ), 0x00u );
    }
}  // namespace quor
