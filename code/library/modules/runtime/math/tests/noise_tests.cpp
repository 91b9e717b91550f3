/*
 * Tests the seeded 1D, 2D and 3D noise functions. Each test first seeds the noise tables through
 * initializeNoise with a two-word MwcRandom generator, so every result depends on that call having
 * run. sample() reads a fixed sweep of all three functions so that whole runs can be compared.
 * Reference values from data/noise_cases.inc must match within 1e-5, and an equal seed must
 * reproduce equal output. Further checks require zero at integer lattice points, a period of 256
 * on each axis, continuity across cell borders, and finite results for huge, infinite and NaN
 * inputs.
 */
#include "math/sources/global/noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor
{
    namespace
    {
        // One reference row from the included data: an input point, then the expected 1D value at
        // x, 2D at (x, y) and 3D at (x, y, z).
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

        // noise1d and its siblings take no table argument, so this seeding replaces state shared
        // by all later calls until the next seed.
        void initializeWith( uint32_t firstWord, uint32_t secondWord )
        {
            MwcRandom generator = { firstWord, secondWord };
            initializeNoise( &generator );
        }

        std::vector< float > sample()
        {
            std::vector< float > values;
            // Steps of 0.37 land mostly off the integer lattice, where the output depends on the
            // seed.
            for( float x = -3.0f; x < 3.0f; x += 0.37f )
            {
                values.push_back( noise1d( x ) );
                values.push_back( noise2d( x, 0.5f * x ) );
                values.push_back( noise3d( x, -x, 0.25f * x ) );
            }
            return values;
        }
    }

    TEST( Noise, MatchesAnIndependentImplementation )
    {
        initializeWith( NoiseCaseFirstWord, NoiseCaseSecondWord );
        for( const NoiseCase& c : NoiseCases )
        {
            EXPECT_NEAR( c.noise1, noise1d( c.x ), 1e-5f ) << c.x;
            EXPECT_NEAR( c.noise2, noise2d( c.x, c.y ), 1e-5f ) << c.x << " " << c.y;
            // The Vector2 overload must match the scalar form within the same tolerance.
            EXPECT_NEAR( c.noise2, noise2d( Vector2{ c.x, c.y } ), 1e-5f );
            EXPECT_NEAR( c.noise3, noise3d( c.x, c.y, c.z ), 1e-5f ) << c.x << " " << c.y << " " << c.z;
            // The Vector3 overload must give a bit-identical result to the three-float form.
            EXPECT_EQ( noise3d( c.x, c.y, c.z ), noise3d( Vector3{ c.x, c.y, c.z, 0.0f } ) );
        }
    }

    TEST( Noise, EqualSeedsEqualTablesAndDifferentSeedsDiffer )
    {
        initializeWith( 1u, 2u );
        const std::vector< float > first = sample();
        initializeWith( 3u, 4u );
        const std::vector< float > other = sample();
        initializeWith( 1u, 2u );
        // Reseeding with 1 and 2 must rebuild identical tables, so the sweep compares exactly.
        EXPECT_EQ( first, sample() );
        EXPECT_NE( first, other );
    }

    TEST( Noise, ZeroOnTheLatticePeriod256AndContinuous )
    {
        initializeWith( 77u, 99u );
        for( float x = -300.0f; x <= 300.0f; x += 1.0f )
        {
            // Integer inputs are lattice points and must give exactly zero for any seed.
            ASSERT_EQ( 0.0f, noise1d( x ) ) << x;
            ASSERT_EQ( 0.0f, noise2d( x, -x ) ) << x;
            ASSERT_EQ( 0.0f, noise3d( x, 3.0f, -7.0f ) ) << x;
        }
        // Dyadic fractions add exactly, so the shifted inputs land on the same cells and offsets.
        for( float x = -2.0f; x < 2.0f; x += 0.125f )
        {
            const float y = 0.375f - x;
            const float z = 0.5f * x;
            EXPECT_EQ( noise1d( x ), noise1d( x + 256.0f ) );
            EXPECT_EQ( noise2d( x, y ), noise2d( x + 256.0f, y - 512.0f ) );
            EXPECT_EQ( noise3d( x, y, z ), noise3d( x + 256.0f, y + 256.0f, z - 256.0f ) );
        }
        // Continuous across cell borders.
        for( float border = -5.0f; border <= 5.0f; border += 1.0f )
        {
            // A step of 2e-3 across an integer border may change the value by at most 1e-2.
            EXPECT_NEAR( noise2d( border - 1e-3f, 0.3f ), noise2d( border + 1e-3f, 0.3f ), 1e-2f );
            EXPECT_NEAR( noise3d( 0.3f, border - 1e-3f, 0.6f ), noise3d( 0.3f, border + 1e-3f, 0.6f ), 1e-2f );
        }
    }

    TEST( Noise, InputsFarOutsideStayInsideTheTables )
    {
        initializeWith( 5u, 6u );
        // Below -4096 the integer part is truncated towards zero; huge values, infinities and NaN are lattice
        // points. Any index outside the tables would be caught by the address sanitizer.
        const float inputs[] = { -4096.5f, -5000.25f, -1e6f, 1e7f, 3e9f, -3e9f, 1e30f, -1e30f, INFINITY, -INFINITY, NAN };
        for( float v : inputs )
        {
            EXPECT_TRUE( std::isfinite( noise1d( v ) ) ) << v;
            EXPECT_TRUE( std::isfinite( noise2d( v, 0.5f ) ) ) << v;
            EXPECT_TRUE( std::isfinite( noise3d( 0.5f, v, 0.25f ) ) ) << v;
        }
        // The exact zero pins down the lattice-point case for one huge input, beyond finiteness.
        EXPECT_EQ( 0.0f, noise1d( 1e30f ) );
    }
}
