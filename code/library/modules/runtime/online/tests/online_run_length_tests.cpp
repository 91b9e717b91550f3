/*
 * Tests the run-length coders on runs longer than 255, random round trips with room one byte short
 * and damaged input that must not spill past the capacity, then the traffic meter's once-a-second
 * sampling and its 30-sample ring.
 */
#include "online/sources/global/online_run_length.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quor
{
    TEST( OnlineRunLength, LongRunsSplitAt255 )
    {
        const std::vector< uint8_t > input( 300u, 0x41u );
        uint8_t output[ 8 ];
        // 300 bytes of one value need two pairs, 4 bytes, so the 8-byte buffer has room.
        ASSERT_EQ( packRunLength( input.data(), input.size(), output, sizeof( output ) ), 4 );
        EXPECT_EQ( output[ 0 ], 255u );
        EXPECT_EQ( output[ 1 ], 0x41u );
        EXPECT_EQ( output[ 2 ], 45u );
        EXPECT_EQ( output[ 3 ], 0x41u );
        // Empty input writes nothing and succeeds even with no capacity.
        EXPECT_EQ( packRunLength( input.data(), 0u, output, 0u ), 0 );
    }

    TEST( OnlineRunLength, RandomBuffersRoundTrip )
    {
        std::mt19937 generator( 63u );
        for( int round = 0; round < 200; ++round )
        {
            // Short alphabets give runs of every length, long buffers runs beyond 255.
            const size_t size = size_t( generator() % 2000u );
            // Every third round draws from only one or two byte values, which gives long runs; the
            // others draw from up to 256.
            const uint32_t alphabet = 1u + generator() % ( round % 3 == 0 ? 2u : 256u );
            std::vector< uint8_t > input( size );
            for( uint8_t& byte : input )
            {
                byte = uint8_t( generator() % alphabet );
            }
            // Twice the input size is the worst case, every run having length 1.
            std::vector< uint8_t > packed( size * 2u );
            const int64_t packedSize = packRunLength( input.data(), size, packed.data(), packed.size() );
            ASSERT_GE( packedSize, 0 );
            ASSERT_EQ( packedSize % 2, 0 );
            std::vector< uint8_t > output( size );
            ASSERT_EQ( unpackRunLength( packed.data(), uint64_t( packedSize ), output.data(), output.size() ),
                       int64_t( size ) );
            EXPECT_EQ( output, input ) << round;
            // The guard keeps packedSize - 1 and size - 1 from wrapping when the buffer is empty.
            if( packedSize > 0 )
            {
                // One byte too little room is an overflow for both directions.
                EXPECT_EQ( packRunLength( input.data(), size, packed.data(), uint64_t( packedSize ) - 1u ), -1 );
                EXPECT_EQ( unpackRunLength( packed.data(), uint64_t( packedSize ), output.data(), size - 1u ), -1 );
            }
        }
    }

    TEST( OnlineRunLength, DamagedInputIsRefusedWithinTheOutput )
    {
        struct Case
        {
            std::vector< uint8_t > input;
            uint64_t capacity;
        };
        // {200,1,200,2} with capacity 300: the first run fits, but the second needs 200 where only
        // 100 remain.
        const Case cases[] = {
            { { 3u, 7u, 2u }, 64u },   // a pair cut off
            { { 0u, 7u }, 64u },       // an empty run
            { { 2u, 7u, 0u, 9u }, 64u },
            { { 200u, 1u, 200u, 2u }, 300u },  // more than fits
        };
        for( const Case& entry : cases )
        {
            // 16 guard bytes of 0xee past the capacity expose any write beyond it.
            std::vector< uint8_t > output( entry.capacity + 16u, 0xeeu );
            EXPECT_EQ( unpackRunLength( entry.input.data(), entry.input.size(), output.data(), entry.capacity ), -1 );
            for( size_t i = entry.capacity; i < output.size(); ++i )
            {
                ASSERT_EQ( output[ i ], 0xeeu ) << "written past the capacity";
            }
        }
    }

    TEST( OnlineTrafficMeter, SamplesEachSecondInKibibytes )
    {
        OnlineTrafficMeter meter;
        meter.reset( 0u );
        meter.add( 2048u, 500000000u );
        meter.add( 1024u, 1000000000u );  // exactly one second: not yet
        EXPECT_EQ( meter.sampleCount, 0u );
        // More than one second has now passed: the sum 2048 + 1024 + 1024 = 4096 bytes becomes a
        // 4.0 KiB sample.
        meter.add( 1024u, 1000000001u );
        ASSERT_EQ( meter.sampleCount, 1u );
        EXPECT_FLOAT_EQ( meter.getSample( 0u ), 4.0f );
        for( uint64_t second = 2u; second < 40u; ++second )
        {
            // Each add comes 1,000,000,001 ns after the last, so each one samples its own value:
            // 39 samples, capped at 30, with age 0 reading 39 and age 29 reading 10.
            meter.add( second * 1024u, second * 1000000001u );
        }
        EXPECT_EQ( meter.sampleCount, 30u );
        EXPECT_FLOAT_EQ( meter.getSample( 0u ), 39.0f );
        EXPECT_FLOAT_EQ( meter.getSample( 29u ), 10.0f );
        // Age 30 is past the ring's 30 samples and reads 0.
        EXPECT_FLOAT_EQ( meter.getSample( 30u ), 0.0f );
    }
}
