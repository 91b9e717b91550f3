/*
 * Builds gradient-noise tables from a random generator and samples smooth noise in one, two or
 * three dimensions. initializeNoise fills the file's static tables, which noise1d, noise2d and
 * noise3d read, while the sampleGradientNoise functions take any tables. Each sampler splits every
 * coordinate into lattice cells with setUp and hashes the corner cells through the permutation. It
 * then dots each corner gradient with the offset from that corner and blends the corners with a
 * smoothstep weight.
 */
#include "math/sources/global/noise.h"

#include <cmath>

namespace quor
{
    namespace
    {
        constexpr int32_t CellCount = GradientNoiseCellCount;
        constexpr int32_t CellMask = 255;
        constexpr float Offset = 4096.0f;

        // Zero-initialised at compile time, so until initializeNoise runs every gradient is zero
        // and the noise functions return 0.
        constinit GradientNoiseTables s_tables = {};

        float drawGradientComponent( MwcRandom* pGenerator )
        {
            // Keeps nine random bits (0 to 511), shifts them down by CellCount and divides by
            // CellCount, giving components on both sides of zero.
            return float( int32_t( pGenerator->nextUint32() & 0x1ffu ) - CellCount ) / float( CellCount );
        }

        void normalize( float* pValues, uint32_t count )
        {
            float sum = 0.0f;
            for( uint32_t i = 0u; i < count; ++i )
            {
                sum += pValues[ i ] * pValues[ i ];
            }
            const float length = std::sqrt( sum );
            // A near-zero vector is left as drawn rather than divided by a tiny length that would
            // blow it up.
            if( length < 1e-5f )
            {
                return;
            }
            for( uint32_t i = 0u; i < count; ++i )
            {
                pValues[ i ] /= length;
            }
        }

        // The lattice cell of one coordinate, its neighbour, the offsets from both and the fade weight. The integer
        // part is truncated towards zero (below -4096 the fraction turns negative); the mask keeps both cells
        // inside the tables.
        struct Lattice
        {
            int32_t b0;
            int32_t b1;
            float r0;
            float r1;
            float s;
        };

        Lattice setUp( float v )
        {
            // The offset makes the truncating cast act as a floor for any v above -4096. Example:
            // v = -0.25 gives t = 4095.75, whole 4095, b0 = 255, r0 = 0.75, then b1 = 0, r1 =
            // -0.25 and s = 0.84375.
            const float t = v + Offset;
            Lattice lattice;
            // From 2^24 up every float is whole, and the int32 cast would overflow past 2^31, so
            // such values take the other branch.
            if( std::fabs( t ) < 16777216.0f )
            {
                const int32_t whole = int32_t( t );
                lattice.b0 = whole & CellMask;
                lattice.r0 = t - float( whole );
            }
            else
            {
                // Every float this large is a whole number (infinities and NaN have no cell: cell 0): a lattice point.
                lattice.b0 = std::isfinite( t ) ? int32_t( int64_t( std::fmod( t, 256.0f ) ) & CellMask ) : 0;
                lattice.r0 = 0.0f;
            }
            lattice.b1 = ( lattice.b0 + 1 ) & CellMask;
            lattice.r1 = lattice.r0 - 1.0f;
            // 3r^2 - 2r^3 is 0 at r0 = 0 and 1 at r0 = 1, with zero slope at both, so the blend
            // has no crease at cell borders.
            lattice.s = lattice.r0 * lattice.r0 * ( 3.0f - 2.0f * lattice.r0 );
            return lattice;
        }

        float lerp( float t, float a, float b )
        {
            return a + t * ( b - a );
        }

        float dot2( const float* q, float x, float y )
        {
            return x * q[ 0 ] + y * q[ 1 ];
        }

        float dot3( const float* q, float x, float y, float z )
        {
            return x * q[ 0 ] + y * q[ 1 ] + z * q[ 2 ];
        }
    }

    void mirrorGradientNoiseTables( GradientNoiseTables* pTables )
    {
        // The samplers index with a permutation entry plus a masked cell, which passes CellCount;
        // this copy makes those indices read the same values as the low ones. Callers filling
        // their own tables run this after writing the first CellCount entries.
        for( int32_t k = 0; k < CellCount + 2; ++k )
        {
            pTables->permutation[ CellCount + k ] = pTables->permutation[ k ];
            pTables->gradients1[ CellCount + k ] = pTables->gradients1[ k ];
            pTables->gradients2[ CellCount + k ][ 0 ] = pTables->gradients2[ k ][ 0 ];
            pTables->gradients2[ CellCount + k ][ 1 ] = pTables->gradients2[ k ][ 1 ];
            pTables->gradients3[ CellCount + k ][ 0 ] = pTables->gradients3[ k ][ 0 ];
            pTables->gradients3[ CellCount + k ][ 1 ] = pTables->gradients3[ k ][ 1 ];
            pTables->gradients3[ CellCount + k ][ 2 ] = pTables->gradients3[ k ][ 2 ];
        }
    }

    void initializeNoise( MwcRandom* pGenerator )
    {
        GradientNoiseTables& tables = s_tables;
        for( int32_t i = 0; i < CellCount; ++i )
        {
            tables.permutation[ i ] = i;
            tables.gradients1[ i ] = drawGradientComponent( pGenerator );
            for( float& component : tables.gradients2[ i ] )
            {
                component = drawGradientComponent( pGenerator );
            }
            normalize( tables.gradients2[ i ], 2u );
            for( float& component : tables.gradients3[ i ] )
            {
                component = drawGradientComponent( pGenerator );
            }
            normalize( tables.gradients3[ i ], 3u );
        }
        // Swaps each entry from the last down to 1 with one picked by masked random bits, mixing
        // the identity order set up above.
        for( int32_t i = CellCount - 1; i > 0; --i )
        {
            const int32_t j = int32_t( pGenerator->nextUint32() & uint32_t( CellMask ) );
            const int32_t swap = tables.permutation[ i ];
            tables.permutation[ i ] = tables.permutation[ j ];
            tables.permutation[ j ] = swap;
        }
        mirrorGradientNoiseTables( &tables );
    }

    float sampleGradientNoise1d( const GradientNoiseTables& tables, float x )
    {
        const Lattice lx = setUp( x );
        // Each end's gradient is scaled by the offset from that end; at a lattice point r0 = 0, so
        // the result is 0.
        const float u = lx.r0 * tables.gradients1[ tables.permutation[ lx.b0 ] ];
        const float v = lx.r1 * tables.gradients1[ tables.permutation[ lx.b1 ] ];
        return lerp( lx.s, u, v );
    }

    float sampleGradientNoise2d( const GradientNoiseTables& tables, float x, float y )
    {
        const int32_t* p = tables.permutation;
        const Lattice lx = setUp( x );
        const Lattice ly = setUp( y );
        const int32_t i = p[ lx.b0 ];
        const int32_t j = p[ lx.b1 ];
        // Chaining the y cell onto the hashed x cell picks a separate gradient per corner: b10 is
        // the corner at x cell b1, y cell b0.
        const int32_t b00 = p[ i + ly.b0 ];
        const int32_t b10 = p[ j + ly.b0 ];
        const int32_t b01 = p[ i + ly.b1 ];
        const int32_t b11 = p[ j + ly.b1 ];
        const float a = lerp( lx.s, dot2( tables.gradients2[ b00 ], lx.r0, ly.r0 ), dot2( tables.gradients2[ b10 ], lx.r1, ly.r0 ) );
        const float b = lerp( lx.s, dot2( tables.gradients2[ b01 ], lx.r0, ly.r1 ), dot2( tables.gradients2[ b11 ], lx.r1, ly.r1 ) );
        return lerp( ly.s, a, b );
    }

    float noise1d( float x )
    {
        return sampleGradientNoise1d( s_tables, x );
    }

    float noise2d( float x, float y )
    {
        return sampleGradientNoise2d( s_tables, x, y );
    }

    float noise3d( float x, float y, float z )
    {
        return sampleGradientNoise3d( s_tables, x, y, z );
    }

    float noise2d( const Vector2& position )
    {
        return noise2d( position.x, position.y );
    }

    float sampleGradientNoise3d( const GradientNoiseTables& tables, float x, float y, float z )
    {
        const int32_t* p = tables.permutation;
        const Lattice lx = setUp( x );
        const Lattice ly = setUp( y );
        const Lattice lz = setUp( z );
        const int32_t i = p[ lx.b0 ];
        const int32_t j = p[ lx.b1 ];
        const int32_t b00 = p[ i + ly.b0 ];
        const int32_t b10 = p[ j + ly.b0 ];
        const int32_t b01 = p[ i + ly.b1 ];
        const int32_t b11 = p[ j + ly.b1 ];
        // Bilinear blend of the four corners on one z slice; bz chains the z cell onto the 2-d
        // corner hashes and rz is the z offset.
        const auto face = [ & ]( int32_t bz, float rz ) {
            const float a = lerp( lx.s, dot3( tables.gradients3[ b00 + bz ], lx.r0, ly.r0, rz ),
                                  dot3( tables.gradients3[ b10 + bz ], lx.r1, ly.r0, rz ) );
            const float b = lerp( lx.s, dot3( tables.gradients3[ b01 + bz ], lx.r0, ly.r1, rz ),
                                  dot3( tables.gradients3[ b11 + bz ], lx.r1, ly.r1, rz ) );
            return lerp( ly.s, a, b );
        };
        const float c = face( lz.b0, lz.r0 );
        const float d = face( lz.b1, lz.r1 );
        return lerp( lz.s, c, d );
    }

    float noise3d( const Vector3& position )
    {
        return noise3d( position.x, position.y, position.z );
    }
}
