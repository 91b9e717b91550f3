/*
 * Checks the six-entry neighbour direction table and the helpers built on it. For each index 0 to
 * 5, the integer offset, float vector, letter, name, opposite index and single-bit mask must all
 * agree with one expected row. Indices from 6 upward must give a zero offset, opposite 6, and '?'
 * as both letter and name. Further tests cover the per-component sign mask of arbitrary vectors,
 * findHighestSetBit on zero and edge words, and reading the tables inside static_assert.
 */
#include "math/sources/global/neighbour_direction.h"

#include "math_test_helpers.h"

#include <string>

namespace quor
{
    TEST( NeighbourDirection, TableEntriesLettersAndNames )
    {
        // One expected row; the opposite column pairs each even index 2k with 2k+1, the same axis
        // in the other sense.
        struct Case
        {
            NeighbourDirection offset;
            char letter;
            const char* pName;
            uint32_t opposite;
        };
        const Case cases[ 6 ] = {
            { { -1, 0, 0 }, 'x', "x-", 1u }, { { 1, 0, 0 }, 'X', "x+", 0u }, { { 0, -1, 0 }, 'y', "y-", 3u },
            { { 0, 1, 0 }, 'Y', "y+", 2u },  { { 0, 0, -1 }, 'z', "z-", 5u }, { { 0, 0, 1 }, 'Z', "z+", 4u },
        };
        for( uint32_t n = 0u; n < 6u; ++n )
        {
            // Filled with 9s so that a component the call left unwritten fails the comparisons
            // below.
            NeighbourDirection out = { 9, 9, 9 };
            getNeighbourDirection( out, n );
            EXPECT_EQ( cases[ n ].offset.x, out.x ) << n;
            EXPECT_EQ( cases[ n ].offset.y, out.y ) << n;
            EXPECT_EQ( cases[ n ].offset.z, out.z ) << n;
            const Vector3 unit = getNeighbourDirectionVector( n );
            EXPECT_EQ( float( out.x ), unit.x );
            EXPECT_EQ( float( out.y ), unit.y );
            EXPECT_EQ( float( out.z ), unit.z );
            // The fourth float of the vector must be written as zero, not left unset.
            EXPECT_EQ( 0.0f, unit.unused );
            EXPECT_EQ( cases[ n ].letter, getNeighbourDirectionLetter( n ) );
            EXPECT_EQ( std::string( cases[ n ].pName ), getNeighbourDirectionName( n ) );
            EXPECT_EQ( cases[ n ].opposite, getOppositeNeighbourDirection( n ) );
            // The mask of a direction's own vector is its own bit.
            EXPECT_EQ( 1u << n, getNeighbourDirectionMask( unit ) );
        }
    }

    TEST( NeighbourDirection, NumbersOutsideTheTableAreNoDirection )
    {
        // 6 is the first index past the table, and the largest uint32_t must also map to no
        // direction.
        for( uint32_t n : { 6u, 7u, 100u, 0xffffffffu } )
        {
            NeighbourDirection out = { 9, 9, 9 };
            getNeighbourDirection( out, n );
            EXPECT_EQ( 0, out.x );
            EXPECT_EQ( 0, out.y );
            EXPECT_EQ( 0, out.z );
            EXPECT_EQ( 0.0f, getNeighbourDirectionVector( n ).x );
            // Out-of-range indices report 6, one past the last valid direction, as their opposite.
            EXPECT_EQ( 6u, getOppositeNeighbourDirection( n ) );
            EXPECT_EQ( '?', getNeighbourDirectionLetter( n ) );
            EXPECT_EQ( std::string( "?" ), getNeighbourDirectionName( n ) );
        }
    }

    TEST( NeighbourDirection, MaskOfAVector )
    {
        // Each strictly positive or negative component sets its own bit: x 0.5 sets bit 1 (x+), y
        // -2 sets bit 2 (y-), and z 0 sets none.
        EXPECT_EQ( ( 1u << 1 ) | ( 1u << 2 ), getNeighbourDirectionMask( test::vec( 0.5f, -2, 0 ) ) );
        EXPECT_EQ( ( 1u << 0 ) | ( 1u << 3 ) | ( 1u << 4 ), getNeighbourDirectionMask( test::vec( -1, 1, -1 ) ) );
        // Negative zero counts as zero, so no bit is set.
        EXPECT_EQ( 0u, getNeighbourDirectionMask( test::vec( 0, -0.0f, 0 ) ) );
    }

    TEST( NeighbourDirection, HighestSetBit )
    {
        // Zero has no set bit and gives -1; otherwise the index of the top bit comes back, e.g.
        // 0x3f gives 5.
        EXPECT_EQ( -1, findHighestSetBit( 0u ) );
        EXPECT_EQ( 0, findHighestSetBit( 1u ) );
        EXPECT_EQ( 5, findHighestSetBit( 0x3fu ) );
        EXPECT_EQ( 31, findHighestSetBit( 0x80000001u ) );
    }

    TEST( NeighbourDirection, TablesAreCompleteAtCompileTime )
    {
        // These reads compile only if the tables are constant expressions; index 4 is z- and 3 is
        // y+.
        static_assert( neighbourDirections[ 4 ].z == -1 && neighbourDirections[ 3 ].y == 1 );
        static_assert( neighbourDirectionVectors[ 5 ].z == 1.0f );
    }
}
