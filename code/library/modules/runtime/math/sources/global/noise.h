#pragma once

#include "base/sources/global/random.h"
#include "math/sources/global/math_types.h"

namespace quor
{
    constexpr int32_t GradientNoiseCellCount = 256;
    // Entries past 255 repeat the first 258, so that the lookups of a cell's neighbour need no wrap.
    constexpr int32_t GradientNoiseTableSize = GradientNoiseCellCount + GradientNoiseCellCount + 2;

    // The tables of one gradient noise: a permutation of the 256 cells and a gradient per cell in 3, 2 and 1
    // dimensions. How they are filled is up to the owner; the sampling below only reads them.
    struct GradientNoiseTables
    {
        int32_t permutation[ GradientNoiseTableSize ];
        float gradients3[ GradientNoiseTableSize ][ 3 ];
        float gradients2[ GradientNoiseTableSize ][ 2 ];
        float gradients1[ GradientNoiseTableSize ];
    };

    // Copies entries 0..257 of every table to 256..513.
    void mirrorGradientNoiseTables( GradientNoiseTables* pTables );

    // The lattice is offset by 4096, so coordinates down to -4096 fall on the same cells as positive ones; the noise
    // repeats every 256 units and is 0 on every lattice point.
    float sampleGradientNoise1d( const GradientNoiseTables& tables, float x );
    float sampleGradientNoise2d( const GradientNoiseTables& tables, float x, float y );
    float sampleGradientNoise3d( const GradientNoiseTables& tables, float x, float y, float z );

    // Gradient noise over one set of tables for the program (256 lattice cells, repeating every 256 units, 0 on
    // every lattice point). The tables are zero until initializeNoise fills them from the caller's generator,
    // which is stepped in place; afterwards they are only read.
    void initializeNoise( MwcRandom* pGenerator );

    float noise1d( float x );
    float noise2d( float x, float y );
    float noise2d( const Vector2& position );
    float noise3d( const Vector3& position );
    float noise3d( float x, float y, float z );
}
