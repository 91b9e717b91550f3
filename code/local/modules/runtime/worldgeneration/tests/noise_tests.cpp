/*
 * Checks the noise tables and samplers against recorded reference values, and against properties
 * that hold for any seed. Each test seeds a MersenneTwister through makeRandom and builds a Noise
 * from it with Noise::create. It then probes the permutation and gradient tables and the 1D, 2D
 * and 3D samplers. One test allocates through newNoise and deleteNoise instead, and the last
 * checks the vector-normalising helpers on their own.
 */
#include "worldgeneration/sources/global/noise.h"

#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace quor
{
    namespace
    {
        // One reference point: a 3D input, and the values expected from sample1d at x, sample2d at
        // x,y and sample3d at x,y,z.
        struct NoiseCase
        {
            float x;
            float y;
            float z;
            float noise1;
            float noise2;
            float noise3;
        };

#include "data/noise_cases.inc"

        // initDefault runs before seed, so the seed is applied to an initialised generator.
        MersenneTwister makeRandom( uint32_t seed )
        {
            MersenneTwister random{};
            random.initDefault();
            random.seed( seed );
            return random;
        }
    }

    TEST( Noise, MatchesTheIndependentReference )
    {
        MersenneTwister random = makeRandom( NoiseCaseSeed );
        Noise noise{};
        Noise::create( &noise, &random );
        EXPECT_EQ( random.nextUint32(), NoiseCaseNextDraw );  // exactly 1,791 draws were taken
        // Only the first eight permutation entries are compared; the sampled values below exercise
        // the rest of the tables.
        for( uint32_t i = 0u; i < 8u; ++i )
        {
            EXPECT_EQ( noise.permutation[ i ], NoiseCasePermutationHead[ i ] );
        }
        for( const NoiseCase& c : NoiseCases )
        {
            // The tolerance of 1e-6 allows float rounding differences, and the streamed x names
            // the failing case.
            EXPECT_NEAR( noise.sample1d( c.x ), c.noise1, 1e-6f ) << c.x;
            EXPECT_NEAR( noise.sample2d( c.x, c.y ), c.noise2, 1e-6f ) << c.x;
            EXPECT_NEAR( noise.sample3d( c.x, c.y, c.z ), c.noise3, 1e-6f ) << c.x;
        }
    }

    TEST( Noise, CreateTakesExactly1791DrawsAndEqualStatesGiveEqualTables )
    {
        MersenneTwister a = makeRandom( 77u );
        MersenneTwister b = a;
        MersenneTwister counter = a;
        for( uint32_t i = 0u; i < NoiseCreateDrawCount; ++i )
        {
            counter.nextUint32();
        }
        Noise first{};
        Noise second{};
        Noise::create( &first, &a );
        Noise::create( &second, &b );
        // Two generators in equal states must build byte-identical tables.
        EXPECT_EQ( std::memcmp( &first, &second, sizeof( Noise ) ), 0 );
        // counter was advanced by NoiseCreateDrawCount draws, so equal next draws prove that
        // create took exactly that many.
        EXPECT_EQ( a.nextUint32(), counter.nextUint32() );

        // A permutation of 0..255, mirrored past 255.
        bool seen[ 256 ] = {};
        // 256 distinct values, each inside 0..255, must be every value once, so the head is a
        // permutation.
        for( int32_t i = 0; i < 256; ++i )
        {
            ASSERT_GE( first.permutation[ i ], 0 );
            ASSERT_LT( first.permutation[ i ], 256 );
            EXPECT_FALSE( seen[ first.permutation[ i ] ] );
            seen[ first.permutation[ i ] ] = true;
        }
        // Entries 256 to 513 repeat entries 0 to 257; of gradients3 only the third component is
        // compared.
        for( int32_t i = 0; i < 258; ++i )
        {
            EXPECT_EQ( first.permutation[ 256 + i ], first.permutation[ i ] );
            EXPECT_EQ( first.gradients3[ 256 + i ][ 2 ], first.gradients3[ i ][ 2 ] );
            EXPECT_EQ( first.gradients1[ 256 + i ], first.gradients1[ i ] );
        }
    }

    TEST( Noise, ZeroOnTheLatticeAndPeriodic256DownToMinus4096 )
    {
        MersenneTwister random = makeRandom( 5u );
        Noise noise{};
        Noise::create( &noise, &random );
        // Whole-number inputs, including negative ones and ones past 256, must sample to exactly
        // zero.
        const float lattice[] = { 0.0f, 1.0f, 17.0f, -3.0f, 255.0f, -4096.0f, 1000.0f };
        for( const float x : lattice )
        {
            EXPECT_EQ( noise.sample1d( x ), 0.0f ) << x;
            EXPECT_EQ( noise.sample2d( x, 3.0f ), 0.0f ) << x;
            EXPECT_EQ( noise.sample3d( x, -2.0f, 9.0f ), 0.0f ) << x;
        }
        const float points[][ 3 ] = { { 0.25f, 0.5f, 0.75f }, { 3.5f, 7.25f, 1.125f }, { -100.5f, 20.25f, 5.5f } };
        for( const auto& p : points )
        {
            // sample3d is shifted by 256 on x, sample2d by -256 and +256 on both axes at once, and
            // sample1d by two periods, -512.
            EXPECT_FLOAT_EQ( noise.sample3d( p[ 0 ], p[ 1 ], p[ 2 ] ), noise.sample3d( p[ 0 ] + 256.0f, p[ 1 ], p[ 2 ] ) );
            EXPECT_FLOAT_EQ( noise.sample2d( p[ 0 ], p[ 1 ] ), noise.sample2d( p[ 0 ] - 256.0f, p[ 1 ] + 256.0f ) );
            EXPECT_FLOAT_EQ( noise.sample1d( p[ 2 ] ), noise.sample1d( p[ 2 ] - 512.0f ) );
        }
    }

    TEST( Noise, NewNoiseUsesTheNamedAllocation )
    {
        test::RecordingAllocator allocator;
        MersenneTwister random = makeRandom( 1u );
        // The allocation goes through the given allocator, which records its name.
        Noise* pNoise = newNoise( &allocator, &random );
        ASSERT_NE( pNoise, nullptr );
        EXPECT_EQ( allocator.getLastName(), "new:Noise" );
        deleteNoise( &allocator, pNoise );
    }
}  // namespace quor

namespace quor
{
    TEST( Noise, NormaliseHelpersAnswerTheLength )
    {
        // Each helper scales the vector to unit length in place and returns its old length: (3,4)
        // has length 5 and becomes (0.6, 0.8).
        float v2[ 2 ] = { 3.0f, 4.0f };
        EXPECT_FLOAT_EQ( normalizeNoiseVector2( v2 ), 5.0f );
        EXPECT_FLOAT_EQ( v2[ 0 ], 0.6f );
        float v3[ 3 ] = { 2.0f, 3.0f, 6.0f };
        EXPECT_FLOAT_EQ( normalizeNoiseVector3( v3 ), 7.0f );
        EXPECT_FLOAT_EQ( v3[ 2 ], 6.0f / 7.0f );
        // A zero vector returns 0 and its components stay 0.
        float zero[ 3 ] = {};
        EXPECT_EQ( normalizeNoiseVector3( zero ), 0.0f );
        EXPECT_EQ( zero[ 0 ], 0.0f );
    }
}  // namespace quor
