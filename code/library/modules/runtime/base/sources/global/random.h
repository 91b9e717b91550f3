#pragma once

#include <cstdint>

namespace quor
{
    // MT19937 that regenerates one state word per draw, so that every draw costs the same. It answers the tempered
    // word from before its regeneration: after a seed the first 624 draws are the tempered seed words, and draw
    // 624 + k equals draw k of the standard generator with the same seed. Owners embed and seed their own; no lock.
    struct MersenneTwister
    {
        static constexpr int32_t WordCount = 624;

        int32_t index;  // the next word to use; 624 wraps to 0 first
        uint32_t words[ WordCount ];

        // seed( 5489 ), the standard default.
        void initDefault();
        void seed( uint32_t value );
        // The same as seed, answering the value.
        uint32_t seedAndAnswer( uint32_t value );
        uint32_t nextUint32();
        // Regenerates the given word alone, without tempering and without moving index; answers the new word.
        uint32_t regenerateWord( int32_t wordIndex );
        // Draws x, then seeds with x; answers x.
        uint32_t nextUint32AndReseed();
        // min + (max - min) x draw x 2^-32 in single precision; draws from 0xFFFFFF80 on reach max.
        float nextFloatInRange( float min, float max );
        // Uniform from min to max, both included, by rejecting draws at or above the largest multiple of the range
        // size. The whole 32-bit range answers min without drawing.
        uint32_t nextIntInRange( uint32_t min, uint32_t max );
    };

    // Marsaglia's two-lag multiply-with-carry generator. Each word holds a 16-bit value in its low half and the
    // carry in its high half; a zero word would stay zero for ever, which seeding rules out.
    struct MwcRandom
    {
        static constexpr uint32_t DefaultFirstWord = 521288629u;
        static constexpr uint32_t DefaultSecondWord = 362436069u;
        static constexpr uint32_t FirstMultiplier = 18000u;
        static constexpr uint32_t SecondMultiplier = 36969u;

        uint32_t firstWord;   // w, the smaller multiplier's lag
        uint32_t secondWord;  // z, the larger multiplier's lag

        void initDefault();
        // The high half goes to the first word, the low half to the second; a zero half takes the default.
        void seed( uint64_t value );
        uint64_t getState() const { return ( uint64_t( firstWord ) << 32 ) | secondWord; }

        uint32_t nextUint32()
        {
            secondWord = SecondMultiplier * ( secondWord & 0xffffu ) + ( secondWord >> 16 );
            firstWord = FirstMultiplier * ( firstWord & 0xffffu ) + ( firstWord >> 16 );
            return ( secondWord << 16 ) + firstWord;
        }

        float nextFloatInRange( float min, float max );
    };

    // min + (max - min) x (x x 2^-32), in this order in single precision.
    float mapToFloatRange( uint32_t x, float min, float max );
}
