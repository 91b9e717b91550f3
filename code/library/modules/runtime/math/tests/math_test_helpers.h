/*
 * Shared fixtures for the math tests. vec and marked put Marker in the fourth float of a Vector3
 * so a test can see whether an operation wrote there. D3 and its operators redo vector arithmetic
 * in double to produce reference results. Random draws repeatable floats, vectors and rotations
 * from one seeded engine. QUOR_EXPECT_VECTOR_NEAR compares the x, y and z members of any value
 * against expected numbers.
 */
#pragma once

#include "math/sources/global/math_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace quor::test
{
    // Fourth float that no math operation may touch.
    constexpr float Marker = -12345.0f;

    // The fourth float is set to Marker, so any later change to it shows that a routine touched
    // it.
    inline Vector3 vec( float x, float y, float z )
    {
        return Vector3{ x, y, z, Marker };
    }

    // All four floats are Marker, which makes an output whose fourth float is still Marker easy to
    // check.
    inline Vector3 marked()
    {
        return Vector3{ Marker, Marker, Marker, Marker };
    }

    // Double-precision reference arithmetic.
    struct D3
    {
        double x;
        double y;
        double z;
    };

    // The fourth float is dropped. Each float widens to double exactly, so the reference starts
    // from the same values the float code saw.
    inline D3 toD3( const Vector3& v )
    {
        return D3{ v.x, v.y, v.z };
    }

    inline D3 operator+( const D3& a, const D3& b ) { return D3{ a.x + b.x, a.y + b.y, a.z + b.z }; }
    inline D3 operator-( const D3& a, const D3& b ) { return D3{ a.x - b.x, a.y - b.y, a.z - b.z }; }
    inline D3 operator*( const D3& a, double k ) { return D3{ a.x * k, a.y * k, a.z * k }; }
    inline double dot( const D3& a, const D3& b ) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    inline double length( const D3& a ) { return std::sqrt( dot( a, a ) ); }
    inline D3 cross( const D3& a, const D3& b )
    {
        return D3{ a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
    }

    struct Random
    {
        std::mt19937 engine;

        // A fixed seed makes each test draw the same sequence on every run.
        explicit Random( uint32_t seed ) : engine( seed ) {}

        // Each call builds a new distribution, so only the engine carries state from one call to
        // the next.
        float uniform( float low, float high ) { return std::uniform_real_distribution< float >( low, high )( engine ); }

        // C++ leaves the order of argument evaluation unspecified, so which draw goes to x, y or z
        // can depend on the compiler.
        Vector3 vector( float low, float high ) { return vec( uniform( low, high ), uniform( low, high ), uniform( low, high ) ); }

        // A random rotation as a unit quaternion (uniform on the sphere of quaternions).
        Quaternion unitQuaternion()
        {
            // Four independent standard normal samples point in a direction that is uniform over
            // the 4D sphere, and scaling them to length one keeps that.
            std::normal_distribution< double > normal;
            double q[ 4 ];
            double squared = 0.0;
            do
            {
                // The sum is reset on each retry. A draw whose squared length is below 1e-6 is
                // drawn again, so the division below stays well away from zero.
                squared = 0.0;
                for( double& value : q )
                {
                    value = normal( engine );
                    squared += value * value;
                }
            } while( squared < 1e-6 );
            const double factor = 1.0 / std::sqrt( squared );
            return Quaternion{ float( q[ 0 ] * factor ), float( q[ 1 ] * factor ), float( q[ 2 ] * factor ),
                               float( q[ 3 ] * factor ) };
        }
    };

// The do/while(false) wrapper makes the macro act as one statement after an if. actual is expanded
// three times, so a call passed as actual runs three times.
#define QUOR_EXPECT_VECTOR_NEAR( expectedX, expectedY, expectedZ, actual, tolerance ) \
    do                                                                              \
    {                                                                               \
        EXPECT_NEAR( ( expectedX ), ( actual ).x, ( tolerance ) );                  \
        EXPECT_NEAR( ( expectedY ), ( actual ).y, ( tolerance ) );                  \
        EXPECT_NEAR( ( expectedZ ), ( actual ).z, ( tolerance ) );                  \
    } while( false )
}
