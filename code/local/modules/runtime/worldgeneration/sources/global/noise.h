#pragma once

// The gradient noise of the island generator: its own tables per object, drawn from the run's random state, so that
// a seed reproduces every noise of a run.

#include "base/sources/global/random.h"
#include "math/sources/global/math_types.h"
#include "math/sources/global/noise.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    struct Noise : GradientNoiseTables
    {
        // Draws 1,791 words: per cell one 1-D, two 2-D and three 3-D gradient components, then 255 swaps.
        static void create( Noise* pNoise, MersenneTwister* pRandom );

        float sample1d( float x ) const { return sampleGradientNoise1d( *this, x ); }
        float sample2d( float x, float y ) const { return sampleGradientNoise2d( *this, x, y ); }
        float sample2d( const Vector2& position ) const { return sampleGradientNoise2d( *this, position.x, position.y ); }
        float sample2d( const Vector2* pPosition ) const { return sample2d( *pPosition ); }
        float sample3d( float x, float y, float z ) const { return sampleGradientNoise3d( *this, x, y, z ); }
        float sample3d( const Vector3& position ) const
        {
            return sampleGradientNoise3d( *this, position.x, position.y, position.z );
        }
    };
    static_assert( sizeof( Noise ) == 514u * 4u * 7u );

    constexpr uint32_t NoiseCreateDrawCount = 1791u;

    // Scale the vector to length 1 and answer its former length; a zero vector stays as it is.
    float normalizeNoiseVector2( float* pVector );
    float normalizeNoiseVector3( float* pVector );

    // A noise object from the allocator ("new:Noise"), filled from the random state; null when memory is short.
    Noise* newNoise( MemoryAllocator* pAllocator, MersenneTwister* pRandom );
    void deleteNoise( MemoryAllocator* pAllocator, Noise* pNoise );
}  // namespace quor
