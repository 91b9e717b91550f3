/*
 * Scores and picks placement positions inside one sub-island's box for each distribution scheme.
 * findVolumePosition and findSurfacePosition start at the box centre and, over seven levels, split
 * the current cell into eight octants or four quadrants. They score each part with scoreVolumeCell
 * or scoreSurfaceCell, draw one through chooseWeighted with the caller's MersenneTwister, and
 * halve the extents after every level. Surface results then take their height from a ground query
 * and are checked against avoidSubterrain and the fluid grid, while volume results get a whole y.
 * Centre schemes skip the search and answer the box centre shifted by an offset that
 * getCentreAttemptOffset derives from the attempt number.
 */
#include "worldgeneration/sources/global/placement_search.h"

#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // Seven halvings leave each extent at 1/128 of its start, e.g. an ex of 128 ends at 1.
        constexpr uint32_t SearchLevels = 7u;
        // With seven levels, levels 4, 5 and 6 run the underside test, so the coarse first levels
        // ignore it.
        constexpr uint32_t UndersideLevels = 3u;  // the last levels also test the underside
        // The minimum weight total for surface draws: only when all four quadrant scores sum to
        // about zero does the draw fall back to equal weights.
        constexpr float NearZero = 1e-20f;
        // Multiplies the frequencies from IslandGenerationParameters before they scale voxel
        // coordinates for noise lookups.
        constexpr float FrequencyScale = 1.0f / 128.0f;
        constexpr float VegetationFrequency = 5.0f / 128.0f;
        constexpr float VegetationSharpness = 25.0f;
        constexpr float MountainSharpness = 128.0f;
        constexpr float CaveSharpness = 2.0f;
        // With sealFalltrapCaves set, Caves and CaveWalls cells must lie at least this far below
        // the surface height.
        constexpr float SealedCaveDepth = 4.0f;
        // The ground query starts this many voxels above getSurfaceHeight for the column.
        constexpr float SurfaceDropHeight = 16.0f;
        // Fluid fraction threshold: under-water placements need at least this in each tested cell,
        // dry placements at most this.
        constexpr float FluidLimit = 0.1f;
        // The number of cells, from the ground upward, that must all hold fluid for
        // DistributionScheme_UnderWater.
        constexpr uint32_t UnderWaterDepth = 4u;

        float clamp01( float value )
        {
            return std::min( std::max( value, 0.0f ), 1.0f );
        }

        bool isCentreScheme( DistributionScheme scheme )
        {
            return scheme == DistributionScheme_IslandCenter || scheme == DistributionScheme_IslandCenterOnSurface ||
                   scheme == DistributionScheme_IslandCenterOnBaseLayer;
        }

        Vector3 getBoxCentre( const TerrainContext& context )
        {
            return Vector3{ context.boxMin.x + context.size.x * 0.5f, context.boxMin.y + context.size.y * 0.5f,
                            context.boxMin.z + context.size.z * 0.5f, 0.0f };
        }

        // The centre moved by the offset on x and z, kept inside the box; no offset keeps the centre as it is.
        Vector3 moveCentre( const TerrainContext& context, const Vector3& centre, const Vector3& offset )
        {
            Vector3 position = centre;
            if( offset.x != 0.0f || offset.z != 0.0f )
            {
                // The upper bound max(boxMin, boxMax - 1) keeps lo <= hi, as std::clamp requires,
                // even for a box under one voxel wide, and keeps the result off the far face.
                position.x = std::clamp( centre.x + offset.x, context.boxMin.x,
                                         std::max( context.boxMin.x, context.boxMax.x - 1.0f ) );
                position.z = std::clamp( centre.z + offset.z, context.boxMin.z,
                                         std::max( context.boxMin.z, context.boxMax.z - 1.0f ) );
            }
            return position;
        }

        float sampleNoise3d( const TerrainContext& context, TerrainNoise noise, float x, float y, float z )
        {
            // A null noise slot samples as 0, so scores still compute with that noise's term flat.
            const Noise* pNoise = context.noises[ noise ];
            return pNoise != nullptr ? pNoise->sample3d( x, y, z ) : 0.0f;
        }

        float sampleNoise2d( const TerrainContext& context, TerrainNoise noise, float x, float z )
        {
            const Noise* pNoise = context.noises[ noise ];
            return pNoise != nullptr ? pNoise->sample2d( x, z ) : 0.0f;
        }

        // The level of a fluid cell as a fraction; cells that displace fluid hold none. Outside: answers false.
        bool readFluidLevel( const TerrainContext& context, float x, float y, float z, float* pLevel )
        {
            VoxelFluid* pFluid = context.pFluid;
            // NaN or negative coordinates fail the >= tests, and values of 2^32 or more are
            // refused, so the uint32_t casts below stay defined. pFluid is not checked here; the
            // only caller in this file tests context.pFluid first.
            if( !( x >= 0.0f && y >= 0.0f && z >= 0.0f ) || x >= 4294967296.0f || y >= 4294967296.0f ||
                z >= 4294967296.0f )
            {
                return false;
            }
            const uint32_t cx = uint32_t( x );
            const uint32_t cy = uint32_t( y );
            const uint32_t cz = uint32_t( z );
            if( !pFluid->contains( cx, cy, cz ) )
            {
                return false;
            }
            *pLevel = float( getFluidLevel( *pFluid->getCell( cx, cy, cz ) ) ) / 127.0f;
            return true;
        }

        // Picks one of the weights by a draw against their running sums; equal weights when the total is too low.
        uint32_t chooseWeighted( MersenneTwister* pRandom, const float* pWeights, uint32_t count, float minimumTotal )
        {
            // Example: weights {0.2, 0, 0.5} with minimumTotal 0.6 give a total of 0.7. A draw of
            // 0.3 passes index 0 (sum 0.2) and index 1 (sum still 0.2) and lands on index 2 (sum
            // 0.7). A zero weight never raises the sum, so the first loop never picks it.
            float total = 0.0f;
            for( uint32_t i = 0u; i < count; ++i )
            {
                total += pWeights[ i ];
            }
            // Written as a negation so that a NaN total also falls back to equal weights; each
            // part then counts 1 and the total is the count.
            const bool equal = !( total >= minimumTotal );
            if( equal )
            {
                total = float( count );
            }
            const float pick = pRandom->nextFloatInRange( 0.0f, total );
            float sum = 0.0f;
            for( uint32_t i = 0u; i < count; ++i )
            {
                sum += equal ? 1.0f : pWeights[ i ];
                if( pick < sum )
                {
                    return i;
                }
            }
            // Rounding can leave the draw at the total: the last part with weight takes it.
            for( uint32_t i = count; i-- > 0u; )
            {
                if( equal || pWeights[ i ] > 0.0f )
                {
                    return i;
                }
            }
            // Callers pass 8 or 4, so count - 1 is a valid index.
            return count - 1u;
        }
    }  // namespace

    bool isVolumeScheme( DistributionScheme scheme )
    {
        // IslandCenter is both a volume scheme and a centre scheme, so placeProps sends it to
        // findVolumePosition.
        return scheme == DistributionScheme_Random || scheme == DistributionScheme_RandomDontIgnoreEndOfWorld ||
               scheme == DistributionScheme_IslandCenter || scheme == DistributionScheme_Caves ||
               scheme == DistributionScheme_CaveWalls || scheme == DistributionScheme_CavesSubterrain;
    }

    float getAcceptanceScore( DistributionScheme scheme )
    {
        // The volume search also passes this score to chooseWeighted as the minimum total of its
        // eight octant scores.
        if( scheme == DistributionScheme_CaveWalls )
        {
            return CaveWallAcceptanceScore;
        }
        return isVolumeScheme( scheme ) ? VolumeAcceptanceScore : SurfaceAcceptanceScore;
    }

    float scoreVolumeCell( const TerrainContext& context, DistributionScheme scheme, const Vector3& position,
                           float sharpness, bool testUnderside )
    {
        const IslandGenerationParameters* pParameters = context.pParameters;
        // Only Caves and CaveWalls are held below the surface; CavesSubterrain is not. Example:
        // surface height 50 with sealing: y = 47 gives 51 > 50 and a score of 0, and y = 46
        // passes.
        const bool sealed = pParameters != nullptr && pParameters->sealFalltrapCaves;
        if( ( scheme == DistributionScheme_Caves || scheme == DistributionScheme_CaveWalls ) &&
            position.y + ( sealed ? SealedCaveDepth : 0.0f ) > getSurfaceHeight( context, position.x, position.z ) )
        {
            return 0.0f;
        }
        if( testUnderside && scheme != DistributionScheme_RandomDontIgnoreEndOfWorld && pParameters != nullptr )
        {
            // ex and ez divide by the centre's own coordinates, so e grows with the distance from
            // the centre. Example: e = 0.5, endOfWorldExponent 2, baseThickness 20 and zero noise
            // give an underside of 5; y = 3 scores 0 and y = 6 goes on. The cap at size.y lets any
            // y at or above size.y through.
            const Vector3 centre = getBoxCentre( context );
            const float ex = position.x / centre.x - 1.0f;
            const float ez = position.z / centre.z - 1.0f;
            const float e = std::sqrt( ex * ex + ez * ez );
            const float f = pParameters->endOfWorldFrequency * FrequencyScale;
            const float underside =
                std::pow( e, pParameters->endOfWorldExponent ) * context.baseThickness +
                std::fabs( sampleNoise2d( context, TerrainNoise_Underside, ( position.x - centre.x ) * f,
                                          ( position.z - centre.z ) * f ) ) *
                    pParameters->endOfWorldAmplitude;
            if( position.y < std::min( context.size.y, underside ) )
            {
                return 0.0f;
            }
        }
        float score = 0.0f;
        switch( scheme )
        {
            case DistributionScheme_Caves:
            case DistributionScheme_CavesSubterrain:
            case DistributionScheme_CaveWalls:
            {
                // Without parameters, cf and amplitude are 0, so c and the ceiling term both come
                // out 0.
                const float cf = pParameters != nullptr ? pParameters->caveFrequency * FrequencyScale : 0.0f;
                const float amplitude = pParameters != nullptr ? pParameters->caveAmplitude : 0.0f;
                float c = sampleNoise3d( context, TerrainNoise_Caves, position.x * cf, position.y * cf, position.z * cf ) *
                          amplitude;
                // The ceiling term: caves close towards their top, as the terrain carves them.
                const float ceiling =
                    clamp01( ( sampleNoise3d( context, TerrainNoise_Caves, position.x * cf, ( position.y + 4.0f ) * cf,
                                              position.z * cf ) -
                               sampleNoise3d( context, TerrainNoise_Caves, position.x * cf, ( position.y - 2.4f ) * cf,
                                              position.z * cf ) ) *
                             amplitude );
                // For c >= 0 this leaves max(0, c - ceiling), and a negative c becomes 0, so c is
                // never negative from here on.
                c -= std::min( c, ceiling );
                if( scheme == DistributionScheme_CaveWalls )
                {
                    // wall peaks at 0.5 when c is 0.5 and falls to -0.5 at c = 0 or 1, so the
                    // score is highest midway into the cave noise; sharpness steepens the tanh
                    // step around wall = 0.
                    const float wall = 1.0f - 2.0f * std::fabs( clamp01( c ) - 0.5f ) - 0.5f;
                    score = ( std::tanh( wall * CaveSharpness * sharpness ) + 1.0f ) * 0.5f;
                }
                else
                {
                    // Since c is never negative, open lies in [0, 0.5], so this score starts at
                    // 0.5 for c = 0 and rises with c.
                    const float open = clamp01( c * 0.5f + 0.5f ) - 0.5f;
                    score = ( std::tanh( open * CaveSharpness * sharpness ) + 1.0f ) * 0.5f;
                }
                break;
            }
            case DistributionScheme_Random:
            case DistributionScheme_RandomDontIgnoreEndOfWorld:
                // Random schemes accept any cell that passed the tests above.
                score = 1.0f;
                break;
            default:
                score = 0.0f;
                break;
        }
        return clamp01( score );
    }

    float scoreSurfaceCell( const TerrainContext& context, DistributionScheme scheme, float x, float z, float sharpness )
    {
        const IslandGenerationParameters* pParameters = context.pParameters;
        float m = 0.0f;
        // m is a smoothed mountain mask in [0, 1] that stays 0 when mountains are off; v is the
        // same for the vegetation noise. Each is (tanh(noise * 0.5 * k * sharpness) + 1) / 2, so a
        // noise of 0 gives 0.5 and a larger sharpness makes the step steeper.
        if( pParameters != nullptr && pParameters->generateMountains )
        {
            const float f = pParameters->mountainFrequency * FrequencyScale;
            m = ( std::tanh( sampleNoise2d( context, TerrainNoise_Mountains, x * f, z * f ) * 0.5f * MountainSharpness *
                             sharpness ) +
                  1.0f ) *
                0.5f;
        }
        const float v = ( std::tanh( sampleNoise2d( context, TerrainNoise_Vegetation, x * VegetationFrequency,
                                                    z * VegetationFrequency ) *
                                     0.5f * VegetationSharpness * sharpness ) +
                          1.0f ) *
                        0.5f;
        // Vegetation wants low v and no mountain, and BattleField wants high v and no mountain.
        // VegetationAndMountains never exceeds 1 because (1 - v)(1 - m) is at most 1 - m. Schemes
        // not listed, such as UnderWater, score 1 everywhere.
        switch( scheme )
        {
            case DistributionScheme_BattleField:
                return clamp01( v ) * clamp01( 1.0f - m );
            case DistributionScheme_Vegetation:
                return clamp01( 1.0f - v ) * clamp01( 1.0f - m );
            case DistributionScheme_Mountains:
                return std::min( m, 1.0f );
            case DistributionScheme_VegetationAndMountains:
                return clamp01( 1.0f - v ) * clamp01( 1.0f - m ) + std::min( m, 1.0f );
            case DistributionScheme_IslandCenter:
            case DistributionScheme_IslandCenterOnSurface:
            case DistributionScheme_IslandCenterOnBaseLayer:
            case DistributionScheme_Caves:
            case DistributionScheme_CaveWalls:
            case DistributionScheme_CavesSubterrain:
                return 0.0f;
            default:
                return 1.0f;
        }
    }

    Vector3 getCentreAttemptOffset( uint32_t attempt )
    {
        constexpr float CentreRingStep = 4.0f;
        if( attempt == 0u )
        {
            return Vector3{};
        }
        static constexpr float DirectionX[ 8 ] = { 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f, -1.0f, 1.0f };
        static constexpr float DirectionZ[ 8 ] = { 0.0f, 1.0f, 0.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f };
        // Attempts 1 to 8 lie 4 voxels out along +x, +z, -x and -z, then the four diagonals;
        // attempts 9 to 16 lie at 8 voxels, and so on. Example: attempt 6 gives direction 5, (-1,
        // 1), at distance 4, so (-4, 0, 4); attempt 10 gives direction 1 at distance 8, so (0, 0,
        // 8). Diagonals set both axes to the distance.
        const uint32_t direction = ( attempt - 1u ) % 8u;
        const float distance = float( ( attempt - 1u ) / 8u + 1u ) * CentreRingStep;
        return Vector3{ DirectionX[ direction ] * distance, 0.0f, DirectionZ[ direction ] * distance, 0.0f };
    }

    float findVolumePosition( Vector3* pPosition, const TerrainContext& context, MersenneTwister* pRandom,
                              const VolumeSearch& search, const Vector3& centreOffset )
    {
        const float lower = getMantleBottom( context, search.bottomMantle );
        const float upper = getMantleTop( context, search.topMantle );
        float ex = context.size.x * 0.5f - search.inset;
        // The vertical range runs from the bottom of the bottom mantle to the top of the top
        // mantle, less lift, and ey is half of it.
        float ey = ( upper - search.lift - lower ) * 0.5f;
        float ez = context.size.z * 0.5f - search.inset;
        // When any extent is not positive, a non-centre search returns 0 at once and leaves
        // *pPosition unwritten.
        if( !isCentreScheme( search.scheme ) && !( ex > 0.0f && ey > 0.0f && ez > 0.0f ) )
        {
            return 0.0f;
        }
        const Vector3 centre = getBoxCentre( context );
        // The start is the box centre on x and z and the middle of the mantle range on y. The two
        // other centre schemes keep it with a score of 0.
        Vector3 position{ centre.x, lower + ey, centre.z, 0.0f };
        float score = 0.0f;
        if( search.scheme == DistributionScheme_IslandCenter )
        {
            position = moveCentre( context, centre, centreOffset );
            // IslandCenter takes the vertical middle of the box, floored, and scores 1 without any
            // search.
            position.y = std::floor( ( context.boxMax.y + context.boxMin.y ) * 0.5f );
            score = 1.0f;
        }
        else if( !isCentreScheme( search.scheme ) )
        {
            const float acceptance = getAcceptanceScore( search.scheme );
            for( uint32_t level = 0u; level < SearchLevels; ++level )
            {
                // Example: ex 64, ez 32 and ey 16 give min(max(1/64, 1/32), 1/16) = 1/32. Halving
                // all extents doubles it each level, so the tanh steps in scoreVolumeCell sharpen
                // as the cells shrink.
                const float sharpness = std::min( std::max( 1.0f / ex, 1.0f / ez ), 1.0f / ey );
                const bool underside = level >= SearchLevels - UndersideLevels;
                Vector3 octants[ 8 ];
                float scores[ 8 ];
                for( uint32_t i = 0u; i < 8u; ++i )
                {
                    // x alternates fastest, then y, then z; the lower half first on each axis.
                    octants[ i ] = Vector3{ position.x + ( ( i & 1u ) != 0u ? 0.5f : -0.5f ) * ex,
                                            position.y + ( ( i & 2u ) != 0u ? 0.5f : -0.5f ) * ey,
                                            position.z + ( ( i & 4u ) != 0u ? 0.5f : -0.5f ) * ez, 0.0f };
                    scores[ i ] = scoreVolumeCell( context, search.scheme, octants[ i ], sharpness, underside );
                }
                // If the eight scores sum below the acceptance score, the octant is drawn
                // uniformly. The score returned is that of the octant chosen at the last level.
                const uint32_t chosen = chooseWeighted( pRandom, scores, 8u, acceptance );
                position = octants[ chosen ];
                score = scores[ chosen ];
                ex *= 0.5f;
                ey *= 0.5f;
                ez *= 0.5f;
            }
            // Only y is made whole; x and z keep their fractions.
            position.y = std::floor( position.y );
        }
        // avoidSubterrain zeroes the score but still writes the position.
        if( search.avoidSubterrain && position.y < getLowestSurfaceHeight( context ) )
        {
            score = 0.0f;
        }
        *pPosition = position;
        return score;
    }

    float findSurfacePosition( Vector3* pPosition, const TerrainContext& context, MersenneTwister* pRandom,
                               const SurfaceSearch& search, const Vector3& centreOffset )
    {
        float ex = context.size.x * 0.5f - search.inset;
        float ez = context.size.z * 0.5f - search.inset;
        const bool centreScheme = isCentreScheme( search.scheme );
        // Same early exit as the volume search: *pPosition stays unwritten.
        if( !centreScheme && !( ex > 0.0f && ez > 0.0f ) )
        {
            return 0.0f;
        }
        const Vector3 centre = getBoxCentre( context );
        Vector3 position = centre;
        float score = 0.0f;
        if( centreScheme )
        {
            position = moveCentre( context, centre, centreOffset );
        }
        if( !centreScheme )
        {
            for( uint32_t level = 0u; level < SearchLevels; ++level )
            {
                // The mean of the inverse extents, e.g. ex 64 and ez 32 give (1/64 + 1/32) / 2 ≈
                // 0.023, which doubles each level.
                const float sharpness = ( 1.0f / ex + 1.0f / ez ) * 0.5f;
                Vector3 quadrants[ 4 ];
                float scores[ 4 ];
                for( uint32_t i = 0u; i < 4u; ++i )
                {
                    quadrants[ i ] = Vector3{ position.x + ( ( i & 1u ) != 0u ? 0.5f : -0.5f ) * ex, position.y,
                                              position.z + ( ( i & 2u ) != 0u ? 0.5f : -0.5f ) * ez, 0.0f };
                    scores[ i ] = scoreSurfaceCell( context, search.scheme, quadrants[ i ].x, quadrants[ i ].z, sharpness );
                }
                // With NearZero as the minimum total, equal weights are used only when all four
                // scores are about zero.
                const uint32_t chosen = chooseWeighted( pRandom, scores, 4u, NearZero );
                position = quadrants[ chosen ];
                score = scores[ chosen ];
                ex *= 0.5f;
                ez *= 0.5f;
            }
        }

        // Read once for the chosen column and shared by the height branches below.
        const float surface = getSurfaceHeight( context, position.x, position.z );
        if( search.scheme == DistributionScheme_IslandCenterOnBaseLayer )
        {
            // Placed baseThickness above boxMin.y; it scores 1 before the later checks.
            position.y = context.baseThickness + context.boxMin.y;
            score = 1.0f;
        }
        else if( search.scheme == DistributionScheme_IslandCenterOnSurface )
        {
            float ground = 0.0f;
            const Vector3 above{ position.x, surface + SurfaceDropHeight, position.z, 0.0f };
            // If the ground query fails, or avoidSubterrain is set and the ground lies below the
            // lowest surface, the surface height is used instead. The score is 1 either way,
            // though the checks below can still zero it.
            if( VoxelWorld::getGroundHeight( &ground, above, nullptr, context.pChunks ) &&
                !( search.avoidSubterrain && ground < getLowestSurfaceHeight( context ) ) )
            {
                position.y = ground;
            }
            else
            {
                position.y = surface;
            }
            score = 1.0f;
        }
        else if( search.scheme != DistributionScheme_IslandCenter )
        {
            float ground = 0.0f;
            const Vector3 above{ position.x, surface + SurfaceDropHeight, position.z, 0.0f };
            // A failed ground query returns 0, with y still at the box centre height.
            if( !VoxelWorld::getGroundHeight( &ground, above, nullptr, context.pChunks ) )
            {
                *pPosition = position;
                return 0.0f;
            }
            position.y = ground;
        }
        if( search.avoidSubterrain && position.y < getLowestSurfaceHeight( context ) )
        {
            score = 0.0f;
        }
        if( context.pFluid != nullptr )
        {
            // UnderWater needs each of the UnderWaterDepth cells from the ground up to lie in the
            // fluid grid and hold at least FluidLimit; e.g. levels 0.5, 0.3, 0.05 and 0.4 fail on
            // the third.
            float level = 0.0f;
            if( search.scheme == DistributionScheme_UnderWater )
            {
                for( uint32_t i = 0u; i < UnderWaterDepth; ++i )
                {
                    if( !readFluidLevel( context, position.x, position.y + float( i ), position.z, &level ) ||
                        level < FluidLimit )
                    {
                        score = 0.0f;
                        break;
                    }
                }
            }
            else if( !search.allowUnderWater &&
                     ( !readFluidLevel( context, position.x, position.y, position.z, &level ) || level > FluidLimit ) )
            {
                // Reached when the ground cell lies outside the fluid grid or holds more than
                // FluidLimit, e.g. 0.2; a level of 0.05 would have passed.
                score = 0.0f;
            }
        }
        *pPosition = position;
        return score;
    }
}  // namespace quor
