/*
 * Two pseudo-random generators and a shared mapping to floats. MersenneTwister keeps a ring of
 * WordCount words and a cursor: seed fills the ring from one value, and each draw tempers the word
 * under the cursor, then regenerates that slot in place from the next word and the word
 * MiddleDistance ahead. MwcRandom keeps two 32-bit words, and its seeding rejects zero halves. The
 * range helpers build on nextUint32.
 */
#include "base/sources/global/random.h"

namespace quor
{
    namespace
    {
        constexpr int32_t MiddleDistance = 397;
        constexpr uint32_t MatrixA = 0x9908b0dfu;
        constexpr uint32_t UpperMask = 0x80000000u;
        constexpr uint32_t LowerMask = 0x7fffffffu;

        // A fixed mix of shifts and masks applied to one word; only returned values pass through
        // it, and the stored ring stays untempered.
        uint32_t temper( uint32_t y )
        {
            y ^= y >> 11;
            y ^= ( y << 7 ) & 0x9d2c5680u;
            y ^= ( y << 15 ) & 0xefc60000u;
            y ^= y >> 18;
            return y;
        }
    }

    void MersenneTwister::initDefault()
    {
        seed( 5489u );
    }

    void MersenneTwister::seed( uint32_t value )
    {
        words[ 0 ] = value;
        for( int32_t i = 1; i < WordCount; ++i )
        {
            // Each word depends on the one before it and on its index, so one seed value
            // determines the whole ring; index 0 then starts the draws at words[0].
            words[ i ] = 1812433253u * ( words[ i - 1 ] ^ ( words[ i - 1 ] >> 30 ) ) + uint32_t( i );
        }
        index = 0;
    }

    uint32_t MersenneTwister::seedAndAnswer( uint32_t value )
    {
        seed( value );
        return value;
    }

    uint32_t MersenneTwister::regenerateWord( int32_t wordIndex )
    {
        // Takes the top bit of this word and the low 31 bits of the next; slots ahead wrap modulo
        // WordCount, so near the end of the ring they read words already regenerated.
        const uint32_t combined =
            ( words[ wordIndex ] & UpperMask ) | ( words[ ( wordIndex + 1 ) % WordCount ] & LowerMask );
        words[ wordIndex ] = words[ ( wordIndex + MiddleDistance ) % WordCount ] ^ ( combined >> 1 ) ^
                             ( ( combined & 1u ) != 0u ? MatrixA : 0u );
        return words[ wordIndex ];
    }

    uint32_t MersenneTwister::nextUint32()
    {
        // The cursor wraps, so draws cycle through the ring without end; each returned value comes
        // from the word stored before regeneration.
        if( index >= WordCount )
        {
            index = 0;
        }
        const uint32_t y = words[ index ];
        regenerateWord( index );
        ++index;
        return temper( y );
    }

    uint32_t MersenneTwister::nextUint32AndReseed()
    {
        const uint32_t x = nextUint32();
        seed( x );
        return x;
    }

    float mapToFloatRange( uint32_t x, float min, float max )
    {
        const float range = max - min;
        float f = float( x );
        // Scales x into [0, 1] after float rounding; for example, x = 2^31 with min 2 and max 6
        // gives 0.5 * 4 + 2 = 4.
        f = f * ( 1.0f / 4294967296.0f );
        f = f * range;
        return f + min;
    }

    float MersenneTwister::nextFloatInRange( float min, float max )
    {
        return mapToFloatRange( nextUint32(), min, max );
    }

    uint32_t MersenneTwister::nextIntInRange( uint32_t min, uint32_t max )
    {
        const uint32_t n = max - min + 1u;
        if( n == 0u )
        {
            return min;
        }
        // Rejects the top remainder so that every residue is equally likely: for n = 3, 0xffffffff
        // % 3 is 0, so only 0xffffffff itself is drawn again.
        const uint32_t limit = 0xffffffffu - ( 0xffffffffu % n );
        uint32_t x;
        do
        {
            x = nextUint32();
        } while( x >= limit );
        return min + x % n;
    }

    void MwcRandom::initDefault()
    {
        firstWord = DefaultFirstWord;
        secondWord = DefaultSecondWord;
    }

    void MwcRandom::seed( uint64_t value )
    {
        const uint32_t high = uint32_t( value >> 32 );
        const uint32_t low = uint32_t( value );
        // The high half goes to firstWord and the low half to secondWord; a zero half falls back
        // to its default, so seed(0) matches initDefault.
        firstWord = high != 0u ? high : DefaultFirstWord;
        secondWord = low != 0u ? low : DefaultSecondWord;
    }

    float MwcRandom::nextFloatInRange( float min, float max )
    {
        return mapToFloatRange( nextUint32(), min, max );
    }
}
