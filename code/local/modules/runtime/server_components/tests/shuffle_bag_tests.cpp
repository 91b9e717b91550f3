/*
 * Checks that a shuffle bag created over a value array hands out every value exactly once per
 * round, reports each value's position in the source array, and reshuffles between rounds. A
 * second test covers the single-value case, where the bag keeps no generator or index array, and
 * the empty case, where create returns null; each bag is freed with destroy through the allocator
 * that created it.
 */
#include "server_components/sources/global/shuffle_bag.h"

#include "base/sources/global/random.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace quor
{
    TEST( ShuffleBag, EveryRoundHandsOutEachValueOnceAndTheOrdersDiffer )
    {
        test::RecordingAllocator allocator;
        MersenneTwister random;
        random.seed( 77u );
        const uint32_t values[ 9 ] = { 10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u };
        ShuffleBagState* pBag = ShuffleBagState::create( &allocator, &random, values, 9u );
        ASSERT_NE( pBag, nullptr );
        // The index array must start on a 16-byte boundary.
        EXPECT_EQ( reinterpret_cast< uintptr_t >( pBag->pIndices ) % 16u, 0u );
        std::vector< std::vector< uint32_t > > rounds;
        for( int round = 0; round < 4; ++round )
        {
            std::vector< uint32_t > drawn;
            for( int draw = 0; draw < 9; ++draw )
            {
                // Preset to a value outside 0 to 8 so the bound check proves nextFromPool wrote
                // the index.
                uint64_t index = 99u;
                const uint32_t value = ShuffleBagState::nextFromPool( pBag, &index );
                ASSERT_LT( index, 9u );
                EXPECT_EQ( value, values[ index ] );
                drawn.push_back( value );
            }
            // Sorting the round's draws and comparing them with the ordered source shows each of
            // the nine values came out exactly once.
            std::vector< uint32_t > sorted = drawn;
            std::sort( sorted.begin(), sorted.end() );
            EXPECT_EQ( sorted, std::vector< uint32_t >( values, values + 9 ) ) << "round " << round;
            rounds.push_back( drawn );
        }
        // Four rounds in the same order would mean the bag never reshuffles.
        EXPECT_FALSE( rounds[ 0 ] == rounds[ 1 ] && rounds[ 1 ] == rounds[ 2 ] && rounds[ 2 ] == rounds[ 3 ] );
        ShuffleBagState::destroy( &allocator, pBag );
    }

    TEST( ShuffleBag, OneValueNeedsNoGeneratorAndNoValuesGiveNoBag )
    {
        test::RecordingAllocator allocator;
        MersenneTwister random;
        random.seed( 1u );
        const uint32_t value = 0xabcdu;
        ShuffleBagState* pBag = ShuffleBagState::create( &allocator, &random, &value, 1u );
        ASSERT_NE( pBag, nullptr );
        // With one value there is nothing to shuffle, so the bag keeps neither the generator nor
        // an index array.
        EXPECT_EQ( pBag->pRandom, nullptr );
        EXPECT_EQ( pBag->pIndices, nullptr );
        EXPECT_EQ( pBag->indexCount, 0u );
        // Starts at 5 so the check below shows the single-value path still writes index 0.
        uint64_t index = 5u;
        EXPECT_EQ( ShuffleBagState::nextFromPool( pBag, &index ), 0xabcdu );
        EXPECT_EQ( index, 0u );
        EXPECT_EQ( ShuffleBagState::next( pBag ), 0xabcdu );
        ShuffleBagState::destroy( &allocator, pBag );
        // A count of zero yields no bag.
        EXPECT_EQ( ShuffleBagState::create( &allocator, &random, &value, 0u ), nullptr );
    }
}
