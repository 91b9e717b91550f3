/*
 * Fills one noise object's tables from the run's random generator. Each cell gets a 1-D gradient
 * component, a 2-D gradient and a 3-D gradient, with x and y normalised for both; then the
 * permutation is shuffled and the tables are passed to mirrorGradientNoiseTables. newNoise
 * allocates and fills an object, and deleteNoise frees one and ignores null. The order of draws
 * fixes the noise for a seed.
 */
#include "worldgeneration/sources/global/noise.h"

#include "base/sources/global/memory_allocator.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        float drawGradientComponent( MersenneTwister* pRandom )
        {
            // The low 9 bits give 0..511, so a component lies in [-1, 255/256]; for example 0x1ff
            // gives (511 - 256) / 256 = 255/256.
            return float( int32_t( pRandom->nextUint32() & 0x1ffu ) - 256 ) / 256.0f;
        }
    }

    void Noise::create( Noise* pNoise, MersenneTwister* pRandom )
    {
        std::memset( pNoise->permutation, 0, sizeof( pNoise->permutation ) );
        // Each cell takes six draws in this order, so changing the order or the count changes the
        // noise of every seed.
        for( int32_t i = 0; i < GradientNoiseCellCount; ++i )
        {
            pNoise->permutation[ i ] = i;
            pNoise->gradients1[ i ] = drawGradientComponent( pRandom );

            // A zero component would make the length test below unreliable: such a gradient becomes an axis.
            float* pG2 = pNoise->gradients2[ i ];
            pG2[ 0 ] = drawGradientComponent( pRandom );
            pG2[ 1 ] = drawGradientComponent( pRandom );
            if( pG2[ 0 ] == 0.0f || pG2[ 1 ] == 0.0f )
            {
                pG2[ 0 ] = 1.0f;
            }
            else
            {
                normalizeNoiseVector2( pG2 );
            }

            // Only x and y are normalised; z keeps its drawn value, which the generated terrain depends on.
            float* pG3 = pNoise->gradients3[ i ];
            pG3[ 0 ] = drawGradientComponent( pRandom );
            pG3[ 1 ] = drawGradientComponent( pRandom );
            pG3[ 2 ] = drawGradientComponent( pRandom );
            if( pG3[ 0 ] == 0.0f || pG3[ 1 ] == 0.0f )
            {
                pG3[ 1 ] = 1.0f;
            }
            else
            {
                normalizeNoiseVector2( pG3 );  // x and y only
            }
        }
        // The other index comes from the low 8 bits, so it may lie above j; with the header's 255
        // swaps this brings a run's draws to 1,791.
        for( int32_t j = GradientNoiseCellCount - 1; j > 0; --j )
        {
            const uint32_t other = pRandom->nextUint32() & 0xffu;
            const int32_t swap = pNoise->permutation[ j ];
            pNoise->permutation[ j ] = pNoise->permutation[ other ];
            pNoise->permutation[ other ] = swap;
        }
        mirrorGradientNoiseTables( pNoise );
    }

    float normalizeNoiseVector2( float* pVector )
    {
        const float length = std::sqrt( pVector[ 0 ] * pVector[ 0 ] + pVector[ 1 ] * pVector[ 1 ] );
        // A zero vector is left as it is and 0 is returned, so there is no division by zero.
        if( length > 0.0f )
        {
            pVector[ 0 ] /= length;
            pVector[ 1 ] /= length;
        }
        return length;
    }

    float normalizeNoiseVector3( float* pVector )
    {
        const float length =
            std::sqrt( pVector[ 0 ] * pVector[ 0 ] + pVector[ 1 ] * pVector[ 1 ] + pVector[ 2 ] * pVector[ 2 ] );
        if( length > 0.0f )
        {
            pVector[ 0 ] /= length;
            pVector[ 1 ] /= length;
            pVector[ 2 ] /= length;
        }
        return length;
    }

    Noise* newNoise( MemoryAllocator* pAllocator, MersenneTwister* pRandom )
    {
        Noise* pNoise = newObject< Noise >( pAllocator, "new:Noise" );
        // No object means no draws, so every later draw of the run shifts.
        if( pNoise != nullptr )
        {
            Noise::create( pNoise, pRandom );
        }
        return pNoise;
    }

    void deleteNoise( MemoryAllocator* pAllocator, Noise* pNoise )
    {
        if( pNoise != nullptr )
        {
            MemoryAllocator::deleteObject( pAllocator, pNoise );
        }
    }
}  // namespace quor
