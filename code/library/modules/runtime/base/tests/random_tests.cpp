/*
 * Compares MersenneTwister and MwcRandom with std::mt19937 and with a table of expected outputs.
 * The twister's first 624 draws are its tempered seed words and only then follow the standard
 * sequence, so the tests build expected draws with temper() and plant chosen draws with
 * untemper(). The range helpers are checked at their edges, for rejection of the incomplete top
 * band in nextIntInRange, and for rounding in mapToFloatRange. MwcRandom is also checked for how a
 * 64-bit seed splits into its two words.
 */
#include "base/sources/global/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <sstream>

namespace quor
{
    namespace
    {
        // The tempering of the standard generator, for the first 624 draws.
        uint32_t temper( uint32_t y )
        {
            y ^= y >> 11;
            y ^= ( y << 7 ) & 0x9d2c5680u;
            y ^= ( y << 15 ) & 0xefc60000u;
            return y ^ ( y >> 18 );
        }

        // The inverse of the tempering.
        uint32_t untemper( uint32_t y )
        {
            // A right shift of 18 bits or more, applied a second time, cancels the first. The same
            // holds for the left shift of 15 under its mask, so these last two tempering steps are
            // undone by repeating them once each.
            y ^= y >> 18;
            y ^= ( y << 15 ) & 0xefc60000u;
            uint32_t value = y;
            // The bits that the shift of 7 touches lie above bit 6, so y already has bits 0 to 6
            // right. Each pass fixes 7 more bits, and four passes reach past bit 31.
            for( int i = 0; i < 4; ++i )
            {
                value = y ^ ( ( value << 7 ) & 0x9d2c5680u );
            }
            y = value;
            // y already has its top 11 bits right, and each pass fixes 11 more below them, so two
            // passes cover all 32.
            for( int i = 0; i < 2; ++i )
            {
                value = y ^ ( value >> 11 );
            }
            return value;
        }

        bool isSameState( const MersenneTwister& left, const MersenneTwister& right )
        {
            // Equal generators must match in index and in every byte of the word array.
            return left.index == right.index && memcmp( left.words, right.words, sizeof( left.words ) ) == 0;
        }
    }

    TEST( MersenneTwister, DefaultSeedDraws )
    {
        MersenneTwister generator;
        generator.initDefault();
        // The index counts draws taken from the current round of 624 words. It reads 1 after one
        // draw and 624 after a full round, and the next draw starts a new round back at 1.
        EXPECT_EQ( 46662977u, generator.nextUint32() );
        EXPECT_EQ( 1, generator.index );
        for( int i = 1; i < 624; ++i )
        {
            generator.nextUint32();
        }
        EXPECT_EQ( 624, generator.index );
        EXPECT_EQ( 3499211612u, generator.nextUint32() );  // draw 625: the standard generator's first output
        EXPECT_EQ( 1, generator.index );
    }

    TEST( MersenneTwister, FirstRoundIsTheTemperedSeedWordsThenTheStandardSequence )
    {
        for( uint32_t seed : { 0u, 1u, 5489u, 0x12345678u, 0xffffffffu } )
        {
            MersenneTwister generator;
            generator.seed( seed );
            // The seed words, from the standard generator's own state.
            std::mt19937 seedWords( seed );
            // Writing a standard engine to a stream prints its 624 state words, which for a
            // freshly seeded engine are the seed words.
            std::ostringstream state;
            state << seedWords;
            std::istringstream words( state.str() );
            for( int i = 0; i < 624; ++i )
            {
                uint32_t word = 0u;
                words >> word;
                ASSERT_EQ( temper( word ), generator.nextUint32() ) << seed << " " << i;
            }
            // After its own 624 draws the generator must match a freshly seeded standard engine
            // from that engine's first output on.
            std::mt19937 oracle( seed );
            for( int k = 0; k < 5000; ++k )
            {
                ASSERT_EQ( oracle(), generator.nextUint32() ) << seed << " " << k;
            }
        }
    }

    TEST( MersenneTwister, RegenerateWordStepsOneWordWithoutTempering )
    {
        MersenneTwister generator;
        generator.initDefault();
        MersenneTwister copy = generator;
        // The word is rewritten in place and returned untempered, and the index reads 0
        // afterwards.
        const uint32_t word = generator.regenerateWord( 5 );
        EXPECT_EQ( word, generator.words[ 5 ] );
        EXPECT_EQ( 0, generator.index );
        // The draw that reaches word 5 regenerates it the same way.
        for( int i = 0; i < 6; ++i )
        {
            copy.nextUint32();
        }
        EXPECT_EQ( word, copy.words[ 5 ] );
    }

    TEST( MersenneTwister, NextUint32AndReseed )
    {
        MersenneTwister generator;
        generator.seed( 77u );
        MersenneTwister probe = generator;
        const uint32_t x = probe.nextUint32();
        // The reseeding draw returns what a plain draw would. seedAndAnswer(x) on a fresh
        // generator must return x and reach the same state, byte for byte.
        EXPECT_EQ( x, generator.nextUint32AndReseed() );
        MersenneTwister reseeded;
        EXPECT_EQ( x, reseeded.seedAndAnswer( x ) );
        EXPECT_TRUE( isSameState( reseeded, generator ) );
    }

    TEST( MersenneTwister, IntInRangeEdges )
    {
        MersenneTwister generator;
        generator.initDefault();
        // A range of one value returns it but still takes a draw.
        EXPECT_EQ( 5u, generator.nextIntInRange( 5u, 5u ) );
        EXPECT_EQ( 1, generator.index );  // one draw consumed
        MersenneTwister before = generator;
        // The full 32-bit range, and max one below min (a wrapped span of 2^32), return min
        // without taking a draw.
        EXPECT_EQ( 0u, generator.nextIntInRange( 0u, 0xffffffffu ) );
        EXPECT_EQ( 9u, generator.nextIntInRange( 9u, 8u ) );  // max = min - 1: the whole range as well
        EXPECT_TRUE( isSameState( before, generator ) );
    }

    TEST( MersenneTwister, IntInRangeRejectsTheIncompleteTopMultiple )
    {
        // Plant state words whose draws fall into and just below the rejected band of a range of six values.
        for( uint32_t first : { 0xfffffffcu, 0xffffffffu } )
        {
            MersenneTwister generator;
            generator.initDefault();
            // Untempering makes the first two draws exactly the chosen values. For six values,
            // 2^32 mod 6 is 4, so 0xfffffffc to 0xffffffff fall in the rejected band and
            // 0xfffffffb is the last draw accepted, giving 5.
            generator.words[ 0 ] = untemper( first );
            generator.words[ 1 ] = untemper( 0xfffffffbu );
            ASSERT_EQ( first, temper( generator.words[ 0 ] ) );
            MersenneTwister expected = generator;
            expected.nextUint32();
            expected.nextUint32();
            EXPECT_EQ( 0xfffffffbu % 6u, generator.nextIntInRange( 0u, 5u ) );
            EXPECT_TRUE( isSameState( expected, generator ) );  // two draws taken
        }
    }

    TEST( MersenneTwister, IntInRangeIsUniformAndWithinBounds )
    {
        MersenneTwister generator;
        generator.seed( 3u );
        int counts[ 7 ] = {};
        for( int i = 0; i < 70000; ++i )
        {
            const uint32_t value = generator.nextIntInRange( 10u, 16u );
            ASSERT_GE( value, 10u );
            ASSERT_LE( value, 16u );
            ++counts[ value - 10u ];
        }
        for( int count : counts )
        {
            EXPECT_NEAR( 10000, count, 500 );
        }
        // A one-value range at the top, then a span of 2^32 - 1 values, which is not the full
        // range and so goes through rejection.
        EXPECT_EQ( 0xfffffffeu, generator.nextIntInRange( 0xfffffffeu, 0xfffffffeu ) );
        const uint32_t wide = generator.nextIntInRange( 1u, 0xffffffffu );
        EXPECT_GE( wide, 1u );
    }

    TEST( MersenneTwister, FloatInRange )
    {
        struct Case
        {
            uint32_t draw;
            float min;
            float max;
            float expected;
        };
        // The draw acts as a fraction of 2^32 of the span. For example 0x40000000 is a quarter of
        // the span 4 from -2, which gives -1. 0xffffff80 converts to a float that rounds up to
        // 2^32, so the result can equal max, and the loop below allows that.
        const Case cases[] = {
            { 0u, 0.0f, 1.0f, 0.0f },
            { 0x80000000u, 0.0f, 1.0f, 0.5f },
            { 0xffffff7fu, 0.0f, 1.0f, 0.99999994f },
            { 0xffffff80u, 0.0f, 1.0f, 1.0f },  // rounds up to 2^32
            { 0xffffffffu, 0.0f, 1.0f, 1.0f },
            { 0x40000000u, -2.0f, 2.0f, -1.0f },
            { 0x12345678u, 2.0f, 2.0f, 2.0f },
        };
        for( const Case& testCase : cases )
        {
            EXPECT_EQ( testCase.expected, mapToFloatRange( testCase.draw, testCase.min, testCase.max ) )
                << testCase.draw;
        }
        MersenneTwister generator;
        generator.initDefault();
        MersenneTwister probe = generator;
        // nextFloatInRange maps exactly one nextUint32 draw.
        EXPECT_EQ( mapToFloatRange( probe.nextUint32(), -5.0f, 5.0f ), generator.nextFloatInRange( -5.0f, 5.0f ) );
        for( int i = 0; i < 10000; ++i )
        {
            const float value = generator.nextFloatInRange( 0.0f, 1.0f );
            ASSERT_GE( value, 0.0f );
            ASSERT_LE( value, 1.0f );
        }
    }

    namespace
    {
        struct MwcCase
        {
            uint32_t firstWord;
            uint32_t secondWord;
            uint32_t outputs[ 8 ];
        };
        // Each row, taken from the included data file, holds a seed pair and the first eight
        // outputs from it.
        const MwcCase s_mwcCases[] = {
#define QUOR_MWC_CASES
#include "data/random_cases.inc"
#undef QUOR_MWC_CASES
        };
    }

    TEST( MwcRandom, MatchesThePublishedGenerator )
    {
        for( const MwcCase& testCase : s_mwcCases )
        {
            MwcRandom generator = { testCase.firstWord, testCase.secondWord };
            for( uint32_t expected : testCase.outputs )
            {
                EXPECT_EQ( expected, generator.nextUint32() ) << testCase.firstWord;
            }
        }
        MwcRandom byDefault;
        byDefault.initDefault();
        // The first row must be the default seed pair.
        EXPECT_EQ( s_mwcCases[ 0 ].firstWord, byDefault.firstWord );
        EXPECT_EQ( s_mwcCases[ 0 ].secondWord, byDefault.secondWord );
    }

    TEST( MwcRandom, Seeding )
    {
        MwcRandom byDefault;
        byDefault.initDefault();
        MwcRandom generator;
        generator.seed( 0u );
        EXPECT_EQ( byDefault.getState(), generator.getState() );

        // The high half of the seed goes to firstWord and the low half to secondWord. A half that
        // is zero keeps its default word, so seed(0) equals initDefault().
        generator.seed( 0x00000000abcdef01ull );  // zero high half: the first word keeps its default
        EXPECT_EQ( MwcRandom::DefaultFirstWord, generator.firstWord );
        EXPECT_EQ( 0xabcdef01u, generator.secondWord );

        generator.seed( 0x1234567800000000ull );
        EXPECT_EQ( 0x12345678u, generator.firstWord );
        EXPECT_EQ( MwcRandom::DefaultSecondWord, generator.secondWord );

        generator.seed( 0x1234567890abcdefull );
        // getState() packs firstWord high and secondWord low.
        EXPECT_EQ( 0x1234567890abcdefull, generator.getState() );
        EXPECT_EQ( 0x12345678u, generator.firstWord );

        MwcRandom copy = generator;
        const float value = generator.nextFloatInRange( 1.0f, 3.0f );
        EXPECT_EQ( mapToFloatRange( copy.nextUint32(), 1.0f, 3.0f ), value );
    }
}
