/*
 * Checks that the four bytes of an island reference read as one big-endian number and convert
 * back. It also checks that InvalidIslandReference counts as none while { 0xff, 0xff, 0xff, 0 }
 * does not.
 */
#include "vx_world/sources/global/island_reference.h"

#include <gtest/gtest.h>

namespace quor
{
    TEST( IslandReference, IsReadBigEndianAsANumber )
    {
        const IslandReference reference = { 1u, 2u, 3u, 4u };
        EXPECT_EQ( islandReferenceToNumber( reference ), 0x01020304u );
        EXPECT_TRUE( islandReferenceFromNumber( 0x01020304u ) == reference );
        EXPECT_TRUE( isIslandReferenceNone( InvalidIslandReference ) );
        EXPECT_FALSE( isIslandReferenceNone( { 0xffu, 0xffu, 0xffu, 0u } ) );
    }
}  // namespace quor
