/*
 * Answers height and depth questions about one sub-island from its TerrainContext. The surface
 * queries read the island's height map, with a missing or empty map giving 0. The mantle queries
 * split the column below the base level into three layers. The base level is boxMin.y plus the
 * base thickness, and each layer boundary is clamped to the box's vertical range.
 */
#include "worldgeneration/sources/global/terrain_context.h"

#include "vx_world/sources/global/voxel_height_map.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        constexpr float CrustDepth = 5.0f;
        constexpr float UpperMantleDepth = 20.0f;

        float clampToBox( const TerrainContext& context, float y )
        {
            return std::min( std::max( y, context.boxMin.y ), context.boxMax.y - 1.0f );
        }

        // Turns a float coordinate into a valid column index. Zero, negative and NaN values give 0
        // (NaN fails the > test), and values past the map are held at its last column. For
        // example, 12.7 in a map 10 wide becomes 12, then 9.
        uint32_t clampColumn( float value, uint64_t size )
        {
            if( !( value > 0.0f ) || size == 0u )
            {
                return 0u;
            }
            const uint64_t column = uint64_t( value );
            return uint32_t( std::min< uint64_t >( column, size - 1u ) );
        }
    }  // namespace

    float getSurfaceHeight( const TerrainContext& context, float x, float z )
    {
        const VoxelHeightMap* pMap = context.pSurface;
        if( pMap == nullptr || pMap->getWidth() == 0u || pMap->getDepth() == 0u )
        {
            return 0.0f;
        }
        return float( pMap->getHeight( clampColumn( x, pMap->getWidth() ), clampColumn( z, pMap->getDepth() ) ) );
    }

    float getLowestSurfaceHeight( const TerrainContext& context )
    {
        return context.pSurface != nullptr ? float( context.pSurface->getMinHeight() ) : 0.0f;
    }

    float getHighestSurfaceHeight( const TerrainContext& context )
    {
        return context.pSurface != nullptr ? float( context.pSurface->getMaxHeight() ) : 0.0f;
    }

    // Worked example: boxMin.y 10 and base thickness 40 put the base at 50. The crust then runs
    // from 45 up to the highest surface minus one, the upper mantle from 30 to 45, and the deeper
    // mantle from 10 to 30, with every value clamped into the box.
    float getMantleTop( const TerrainContext& context, uint32_t mantle )
    {
        const float base = context.boxMin.y + context.baseThickness;
        switch( mantle )
        {
            case EarthMantle_EarthsCrust:
                return clampToBox( context, getHighestSurfaceHeight( context ) - 1.0f );
            case EarthMantle_Upper:
                return clampToBox( context, base - CrustDepth );
            default:
                return clampToBox( context, base - UpperMantleDepth );
        }
    }

    float getMantleBottom( const TerrainContext& context, uint32_t mantle )
    {
        const float base = context.boxMin.y + context.baseThickness;
        switch( mantle )
        {
            case EarthMantle_EarthsCrust:
                return clampToBox( context, base - CrustDepth );
            case EarthMantle_Upper:
                return clampToBox( context, base - UpperMantleDepth );
            default:
                return clampToBox( context, context.boxMin.y );
        }
    }
}  // namespace quor
