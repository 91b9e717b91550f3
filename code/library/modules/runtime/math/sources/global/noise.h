#pragma once

#include "base/sources/global/random.h"
#include "math/sources/global/math_types.h"

namespace quor
{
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
