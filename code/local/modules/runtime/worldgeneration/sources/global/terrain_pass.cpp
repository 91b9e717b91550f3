/*
 * Builds one sub-island, or one debris islet, into the island's shared voxel chunks and fluid
 * grid, then places its dungeons, ore and block deposits, and props. generateIslandTerrain
 * allocates a TerrainCall that holds the context, two island-sized height maps (surface and
 * plateau) and six noises seeded from the state's MersenneTwister. It then runs fixed phases:
 * surface heights, ring islets, column filling with cave, rift and hole carving plus spikes, rain
 * top, wall, rain fill, water settling, dungeons, deposits and props. Ring islets are built only
 * on large islands and never on debris; each is a recursive call on a debris record. Every phase
 * draws from the same generator in the state, so reordering phases or adding draws changes all
 * later results for a given seed. Only voxels, fluid, entities and state fields outlive the call.
 */
#include "worldgeneration/sources/global/terrain_pass.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/fluid_settle_scan.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_theme_loader.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world/sources/global/voxel_queries.h"
#include "worldgeneration/sources/global/dungeon_earthworks.h"
#include "worldgeneration/sources/global/resource_deposits.h"
#include "math/sources/global/rotation.h"
#include "math/sources/global/vector3_ops.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // So small that isWithinEpsilon acts as a zero test for the sizes, distances and
        // amplitudes compared against it.
        constexpr float Epsilon = 1e-20f;
        constexpr uint32_t IsletRingCount = 3u;
        // Number of complete FluidSettleScan passes run over the box; the removal and threshold
        // values go to scan.init unchanged.
        constexpr uint32_t SettleRounds = 4u;
        constexpr float SettleRemoval = 0.25f;
        constexpr float SettleThreshold = 2.0f;
        // The widest angle, in radians, that one wall segment spans; each segment is shortened by
        // a random amount of up to three quarters of this.
        constexpr float WallAngleStep = 0.196f;
        // Outward spacing of the wall's layers: a wall thickness of 1.0 gives layers at offsets 0,
        // 0.3, 0.6 and 0.9.
        constexpr float WallThicknessStep = 0.3f;
        // Moves the ellipse the wall follows this many voxels inside the box's half-extents,
        // before the noise factor is applied.
        constexpr float WallRimInset = 6.0f;
        // Size of the stack buffer that receives the voxel hits of one wall segment.
        constexpr uint32_t WallSegmentHitCapacity = 4096u;

        bool isWithinEpsilon( float value )
        {
            return std::fabs( value ) <= Epsilon;
        }

        // Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3, and 2.4 gives 2.
        float roundHalfAway( float value )
        {
            return value < 0.0f ? -std::floor( -value + 0.5f ) : std::floor( value + 0.5f );
        }

        // Clamps and then truncates, so heights saturate at the byte range: 300.4 gives 255, -3
        // gives 0, and 71.9 gives 71.
        uint8_t toHeightByte( float value )
        {
            return uint8_t( std::clamp( value, 0.0f, 255.0f ) );
        }

        // The Morton-encoded voxel space is 1024 voxels on each axis; positions are checked
        // against it before they are encoded.
        bool isInVoxelSpace( float x, float y, float z )
        {
            return x >= 0.0f && y >= 0.0f && z >= 0.0f && x < 1024.0f && y < 1024.0f && z < 1024.0f;
        }

        // The centre of the record's box. Spikes lean towards it, walls taper towards it, and
        // islet rings are laid out around it.
        Vector3 boxCentre( const TerrainContext& context )
        {
            return makeVector( ( context.boxMin.x + context.boxMax.x ) / 2.0f,
                               ( context.boxMin.y + context.boxMax.y ) / 2.0f,
                               ( context.boxMin.z + context.boxMax.z ) / 2.0f );
        }

        bool isInsideBox( const TerrainContext& context, const Vector3& p )
        {
            return p.x >= context.boxMin.x && p.y >= context.boxMin.y && p.z >= context.boxMin.z &&
                   p.x < context.boxMax.x && p.y < context.boxMax.y && p.z < context.boxMax.z;
        }

        // Every column of the record's box inside the voxel space, x outer, z inner.
        template< typename Visit >
        void forEachColumn( const TerrainContext& context, Visit visit )
        {
            const int32_t minX = int32_t( context.boxMin.x );
            const int32_t maxX = int32_t( context.boxMax.x );
            const int32_t minZ = int32_t( context.boxMin.z );
            const int32_t maxZ = int32_t( context.boxMax.z );
            for( int32_t x = std::max( minX, 0 ); x < std::min( maxX, 1024 ); ++x )
            {
                for( int32_t z = std::max( minZ, 0 ); z < std::min( maxZ, 1024 ); ++z )
                {
                    visit( uint32_t( x ), uint32_t( z ) );
                }
            }
        }

        // Columns outside the map read as 0, which fillRain treats as a column with no surface.
        float readHeight( const VoxelHeightMap* pMap, uint32_t x, uint32_t z )
        {
            if( x >= pMap->getWidth() || z >= pMap->getDepth() )
            {
                return 0.0f;
            }
            return float( pMap->getHeight( x, z ) );
        }

        // Writes one generated block; positions outside the voxel space are dropped without
        // notice.
        void placeAt( const TerrainContext& context, uint8_t blockType, float x, float y, float z )
        {
            if( isInVoxelSpace( x, y, z ) )
            {
                placeGeneratedBlock( context.edit, blockType, encodeVoxelMortonIndex( makeVector( x, y, z ) ), 0u );
            }
        }

        // The rain water of the terrain pass as the chamber stamping asks about it.
        class SubIslandRain final : public DungeonRainVolume
        {
          public:
            // Holds the context by reference, so it must not outlive the TerrainCall;
            // placeDungeons keeps it on its own stack.
            SubIslandRain( const TerrainContext& context, float rainTop ) : m_context( context ), m_rainTop( rainTop )
            {
            }
            // The radius argument is ignored; the rain top is fixed when the object is built.
            bool intersectsRainVolume( const PlacedDungeonChamber& chamber, float ) const override
            {
                return quor::intersectsRainVolume( m_context, chamber, m_rainTop );
            }

          private:
            const TerrainContext& m_context;
            float m_rainTop;
        };

        // What one call owns: the height maps, the plateau table and the six noises.
        struct TerrainCall
        {
            // Everything one generateIslandTerrain call owns. It is allocated and freed once per
            // call because it holds the six noises and the whole context.
            IslandGenerationState* pState;
            const SubIslandRecord* pRecord;
            TerrainContext context;
            // For each column, the plateau level chosen in shapeSurface; it stays 0 wherever no
            // levels exist.
            VoxelHeightMap* pPlateau;
            // The PlateauLevelCount level heights set by fillPlateauLevels: one per spacing step,
            // each raised by a random jitter.
            float levels[ PlateauLevelCount ];
            uint32_t spacing;
            // False when fillPlateauLevels found no usable level spacing. Plateaus, plateau-based
            // rain lows and the wall cap at the rain level are then all skipped.
            bool hasLevels;
            Noise noises[ TerrainNoise_Count ];
            CarveInput carve;
            // Fluid surface height that rain fills up to; 0 means no rain for this call.
            float rainTop;
            uint8_t blockType;
        };

        float sampleNoise2d( const TerrainContext& context, TerrainNoise noise, float x, float z )
        {
            return context.noises[ noise ]->sample2d( x, z );
        }

        // Three passes over the box's columns, in a fixed order. The base noise surface comes
        // first, then the mountain raise, then the plateau blend, which reads the mountain-raised
        // heights. Each pass stores floored bytes into the surface map, so rounding builds up
        // between passes.
        void shapeSurface( TerrainCall* pCall )
        {
            TerrainContext& context = pCall->context;
            const IslandGenerationParameters& p = *context.pParameters;
            const float f = p.baseFrequency / 128.0f;
            forEachColumn(
                context,
                [ & ]( uint32_t x, uint32_t z )
                {
                    // Base surface = base level + surface noise × baseAmplitude. For example,
                    // boxMin.y 10, thickness 40, noise 0.3 and amplitude 20 give h = 56.
                    const float h = context.boxMin.y + context.baseThickness +
                                    sampleNoise2d( context, TerrainNoise_Surface, float( x ) * f, float( z ) * f ) *
                                        p.baseAmplitude;
                    context.pSurface->setHeight( x, z, toHeightByte( std::floor( h ) ) );
                    float level = 0.0f;
                    if( pCall->hasLevels )
                    {
                        // Picks the plateau level by dividing the base height into spacing-sized
                        // steps, clamped to the level table. For example, h = 70 with spacing 32
                        // gives step 2, so the column takes levels[2].
                        const float step = std::floor( h / float( pCall->spacing ) );
                        level = pCall->levels[ uint32_t( std::clamp( step, 0.0f, float( PlateauLevelCount - 1u ) ) ) ];
                    }
                    // Always written, as 0 when there are no levels, so computeRainTop and the
                    // plateau blend never read stale values.
                    pCall->pPlateau->setHeight( x, z, toHeightByte( std::trunc( level ) ) );
                } );
            const float mf = p.mountainFrequency / 128.0f;
            if( p.generateMountains && !isWithinEpsilon( p.mountainAmplitude ) )
            {
                forEachColumn(
                    context,
                    [ & ]( uint32_t x, uint32_t z )
                    {
                        const float n =
                            sampleNoise2d( context, TerrainNoise_Mountains, float( x ) * mf, float( z ) * mf );
                        // A smooth step from 0 to mountainAmplitude centred on a noise value of
                        // 0.5. Noise above mountainCutoff counts as the cutoff. For example, n =
                        // 0.5 raises the column by half the amplitude, whatever the steepness.
                        const float raise =
                            ( std::tanh( ( std::min( n, p.mountainCutoff ) - 0.5f ) * p.mountainSteepness ) + 1.0f ) /
                            2.0f * p.mountainAmplitude;
                        const float surface = readHeight( context.pSurface, x, z );
                        context.pSurface->setHeight( x, z,
                                                     toHeightByte( std::floor( surface + raise + p.mountainLevel ) ) );
                    } );
            }
            // Needs levels because it blends towards the plateau map, which is all zero without
            // them.
            if( p.generatePlateaus && p.plateauFlatness > 0.0f && pCall->hasLevels )
            {
                forEachColumn(
                    context,
                    [ & ]( uint32_t x, uint32_t z )
                    {
                        const float n =
                            sampleNoise2d( context, TerrainNoise_Mountains, float( x ) * mf, float( z ) * mf );
                        // Blend weight from the mountain noise: n = -1 gives pow(0, 0.25) = 0, so
                        // the weight is 0.95 × flatness. n = 1 gives 1 - 1 - 0.05, which is
                        // clamped to 0. Low noise therefore flattens the column onto its plateau
                        // level; high noise leaves it alone.
                        const float a = std::clamp(
                            ( 1.0f - std::pow( std::max( n / 2.0f + 0.5f, 0.0f ), 0.25f ) - 0.05f ) * p.plateauFlatness,
                            0.0f, 1.0f );
                        const float surface = readHeight( context.pSurface, x, z );
                        const float plateau = readHeight( pCall->pPlateau, x, z );
                        context.pSurface->setHeight(
                            x, z, toHeightByte( std::floor( surface + ( plateau - surface ) * a ) ) );
                    } );
            }
        }

        // Spikes count only when they are switched on with a positive amplitude.
        bool hasSpikes( const IslandGenerationParameters& p )
        {
            return p.generateSpikes && p.spikeAmplitude > 0.0f;
        }

        // Fills each column of the box. When the island base is on, voxels from the underside
        // height up to just below the surface are placed unless carved. Above the surface,
        // existing voxels are cleared, except on debris and when spikes are on. A spike column is
        // then grown upward from the surface. Carving uses the call's cave frequency, rift
        // frequency and hole angle.
        void buildColumns( TerrainCall* pCall )
        {
            const TerrainContext& context = pCall->context;
            const IslandGenerationParameters& p = *context.pParameters;
            const bool isDebris = pCall->pRecord->isDebris != 0u;
            const float underside = p.endOfWorldFrequency / 128.0f;
            const Vector3 centre = boxCentre( context );
            const float spikeF = p.spikeFrequency / 128.0f;
            forEachColumn(
                context,
                [ & ]( uint32_t x, uint32_t z )
                {
                    // Surface height held inside the box's vertical range, so voxels are never
                    // placed above boxMax.y - 1.
                    const float top = std::floor(
                        std::clamp( readHeight( context.pSurface, x, z ), context.boxMin.y, context.boxMax.y - 1.0f ) );
                    if( p.generateIslandBase )
                    {
                        // The lowest solid voxel of this column; everything below it is left
                        // untouched.
                        const uint64_t bottom =
                            computeSubIslandColumnHeight( float( x ), float( z ), underside, context );
                        const int32_t yEnd = std::min( int32_t( std::floor( context.boxMax.y ) ), 1024 );
                        for( int32_t y = std::max( int32_t( std::floor( context.boxMin.y ) ), 0 ); y < yEnd; ++y )
                        {
                            if( uint64_t( y ) < bottom )
                            {
                                continue;
                            }
                            const Vector3 position = makeVector( float( x ), float( y ), float( z ) );
                            if( float( y ) < top )
                            {
                                if( !isCarvedVoxel( position, pCall->carve, context ) )
                                {
                                    placeGeneratedBlock( context.edit, pCall->blockType,
                                                         encodeVoxelMortonIndex( position ), 0u );
                                }
                            }
                            else if( !isDebris && !hasSpikes( p ) )
                            {
                                // Removes solid voxels above the surface inside the box. Spikes
                                // skip this so that the voxels they place above the surface are
                                // not cleared, and debris skips it as well.
                                const VoxelIndex index = encodeVoxelMortonIndex( position );
                                if( context.pChunks->getVoxel( index ) != 0u )
                                {
                                    worldgeneration::clearVoxel( context.edit, index, 0u );
                                }
                            }
                        }
                    }
                    if( !hasSpikes( p ) )
                    {
                        return;
                    }
                    // Unit direction from the column towards the box centre. At the centre itself
                    // it is zero, so the spike stands straight up there.
                    const float dx = centre.x - float( x );
                    const float dz = centre.z - float( z );
                    const float d = std::sqrt( dx * dx + dz * dz );
                    const float dirX = isWithinEpsilon( d ) ? 0.0f : dx / d;
                    const float dirZ = isWithinEpsilon( d ) ? 0.0f : dz / d;
                    const float k = std::tanh(
                        sampleNoise2d( context, TerrainNoise_Mountains, float( x ) * spikeF, float( z ) * spikeF ) -
                        0.5f );
                    // Spike length grows with the distance from the centre. For example, amplitude
                    // 10, d = 50, both exponents 1 and size.x = 100 give (k + 1) × 5, a length
                    // between 0 and 10 that depends on the noise through k.
                    const float length = ( k + 1.0f ) / 2.0f * p.spikeAmplitude * std::pow( d, p.spikeExponent ) /
                                         std::pow( context.size.x / 2.0f, p.spikeExponentMax );
                    const float count =
                        std::floor( std::clamp( length, 0.0f, std::max( 0.0f, context.boxMax.y - 1.0f - top ) ) );
                    for( uint32_t j = 0u; float( j ) < count; ++j )
                    {
                        // The spike leans quadratically towards the centre. At j = 8, q = 36, so
                        // the voxel is moved 0.9 voxels along the direction before flooring.
                        const float q = ( 0.75f * float( j ) ) * ( 0.75f * float( j ) );
                        const Vector3 position =
                            makeVector( std::floor( float( x ) + 0.025f * q * dirX ), top + float( j ),
                                        std::floor( float( z ) + 0.025f * q * dirZ ) );
                        // A spike voxel is skipped if it is outside the box, below the underside
                        // at its leaned column, or carved.
                        if( !isInsideBox( context, position ) ||
                            float( computeSubIslandColumnHeight( position.x, position.z, underside, context ) ) >
                                position.y ||
                            isCarvedVoxel( position, pCall->carve, context ) )
                        {
                            continue;
                        }
                        placeAt( context, pCall->blockType, position.x, position.y, position.z );
                    }
                } );
        }

        // Rain reaches rainFillHeight above the lowest positive plateau level in the box, starting
        // from the base level when that is lower. A result of 0 means no rain: debris, no fluid
        // grid, rain switched off, or a fill height that is not positive.
        float computeRainTop( const TerrainCall& call )
        {
            const TerrainContext& context = call.context;
            const IslandGenerationParameters& p = *context.pParameters;
            if( call.pRecord->isDebris != 0u || context.pFluid == nullptr || !p.generateRain ||
                !( p.rainFillHeight > 0.0f ) )
            {
                return 0.0f;
            }
            // Starts at the base level, so a plateau map that is all zero (no levels) rains from
            // the base. A zero plateau means no level and is ignored.
            float low = context.boxMin.y + context.baseThickness;
            forEachColumn( context,
                           [ & ]( uint32_t x, uint32_t z )
                           {
                               const float plateau = readHeight( call.pPlateau, x, z );
                               if( plateau > 0.0f )
                               {
                                   low = std::min( low, plateau );
                               }
                           } );
            const float rainTop = low + p.rainFillHeight;
            traceVerbose( "[worldgeneration] Raining from %.2f to %.2f (%.2f m)\n", low, rainTop, p.rainFillHeight );
            return rainTop;
        }

        // The highest row the wall may reach. With capping on, this is one below the first plateau
        // level (floored) that is at or above the rain top. For example, levels 3, 35, 70 with a
        // rain top of 40 give 69. If every level is below the rain top, the last level is used.
        // Without capping, or without levels, the result is 256, which is never lower than the
        // wall height that byte surface heights allow.
        float findWallCap( const TerrainCall& call )
        {
            const IslandGenerationParameters& p = *call.context.pParameters;
            if( !p.islandWallCapAtRainFillHeight || !call.hasLevels )
            {
                return 256.0f;
            }
            for( uint32_t j = 0u; j < PlateauLevelCount; ++j )
            {
                if( call.rainTop <= std::floor( call.levels[ j ] ) )
                {
                    return std::floor( call.levels[ j ] ) - 1.0f;
                }
            }
            return std::floor( call.levels[ PlateauLevelCount - 1u ] ) - 1.0f;
        }

        // The highest surface among the column and its neighbours three columns away.
        float findWallGround( const TerrainContext& context, int32_t x, int32_t z )
        {
            float top = 0.0f;
            for( int32_t ox = -3; ox <= 3; ox += 3 )
            {
                for( int32_t oz = -3; oz <= 3; oz += 3 )
                {
                    top = std::max( top, getSurfaceHeight( context, float( x + ox ), float( z + oz ) ) );
                }
            }
            return top;
        }

        // Walks the box's rim as a noisy ellipse in random angular segments. For each voxel hit
        // along a segment, it builds a wall of several layers outward, tapering inward towards its
        // top. It only fills empty voxels above the underside that are not carved. Angles are
        // measured with x = -cos and z = sin, both in radiusFactor and in the segment end points,
        // so the two agree.
        void buildWall( TerrainCall* pCall, IslandGenerationParameters* pParameters )
        {
            const TerrainContext& context = pCall->context;
            const IslandGenerationParameters& p = *pParameters;
            const float cap = findWallCap( *pCall );
            const Vector3 centre = boxCentre( context );
            const float ex = context.size.x / 2.0f - WallRimInset;
            const float ez = context.size.z / 2.0f - WallRimInset;
            const float e = p.endOfWorldFrequency / 128.0f;
            // The mean box side in units of 128 voxels; larger boxes push the rim in more strongly
            // where the underside noise is high.
            const float q = ( context.size.x + context.size.z ) / 2.0f / 128.0f;
            const float underside = p.endOfWorldFrequency / 128.0f;
            const float w = WallAngleStep;
            // Scales the inset ellipse by the noise. For a 100 by 100 box: ex = 44 and r = 0.88. q
            // = 0.78, so with n = 0 the factor is (0.128 + 1) × 0.88 ≈ 0.99, and the point lies
            // about 43.7 voxels from the centre.
            const auto radiusFactor = [ & ]( float angle )
            {
                const float px = -std::cos( angle ) * ex;
                const float pz = std::sin( angle ) * ez;
                const float r = std::sqrt( ( pz / ( context.size.z / 2.0f ) ) * ( pz / ( context.size.z / 2.0f ) ) +
                                           ( px / ( context.size.x / 2.0f ) ) * ( px / ( context.size.x / 2.0f ) ) );
                const float n = std::fabs( sampleNoise2d( context, TerrainNoise_Underside, e * px, e * pz ) );
                return ( 0.1f / q + 1.0f - 0.2f * q * n ) * r;
            };
            VoxelHit hits[ WallSegmentHitCapacity ];
            float a = 0.0f;
            while( a < TwoPi )
            {
                // End angle of the segment: between 0.25 and 1 times WallAngleStep past a, and
                // never past a full turn. This random draw is the only randomness in the wall.
                const float b = std::min( a + w - pCall->pState->random.nextFloatInRange( 0.0f, 0.75f * w ), TwoPi );
                const float sa = radiusFactor( a );
                const float sb = radiusFactor( b );
                const Vector3 from =
                    makeVector( centre.x - sa * ex * std::cos( a ), 0.0f, centre.z + sa * ez * std::sin( a ) );
                const Vector3 to =
                    makeVector( centre.x - sb * ex * std::cos( b ), 0.0f, centre.z + sb * ez * std::sin( b ) );
                // A perpendicular to the segment in the xz plane, normalised only when it has
                // length, so a zero-length segment keeps a zero normal and its layers all fall on
                // the segment itself.
                float nx = to.z - from.z;
                float nz = -( to.x - from.x );
                const float nl = std::sqrt( nx * nx + nz * nz );
                if( nl > Epsilon )
                {
                    nx /= nl;
                    nz /= nl;
                }
                // Away from the centre.
                if( nx * ( from.x - centre.x ) + nz * ( from.z - centre.z ) < 0.0f )
                {
                    nx = -nx;
                    nz = -nz;
                }
                // Cleared for each segment. Only the x and z of each hit are used, as the columns
                // the wall stands on.
                VoxelHitList list{ hits, 0u, WallSegmentHitCapacity };
                Segment segment{ from, to };
                // Only the fifth class flag is set; the y of the segment is 0 and plays no part in
                // the columns used.
                VoxelWorld::intersectSegment( context.pChunks, &list, &segment,
                                              VoxelSegmentClasses{ false, false, false, false, true, false } );
                for( uint64_t h = 0u; h < list.count; ++h )
                {
                    Vector3 column{};
                    decodeVoxelMortonIndex( &column, hits[ h ].index );
                    const int32_t x = int32_t( column.x );
                    const int32_t z = int32_t( column.z );
                    // The highest nearby surface sets the ground the wall rises from, so a wall on
                    // a slope still clears the higher side.
                    const float top = findWallGround( context, x, z );
                    const float base = top - std::floor( context.boxMin.y );
                    const float wallHeight = roundHalfAway( p.islandWallHeight + base );
                    // Wall top, measured up from boxMin.y. For example, boxMin.y 10, ground 50 and
                    // wall height 12 give base 40 and H = 52. With a cap of 45, H becomes 35.
                    const float H = std::min( cap - context.boxMin.y, wallHeight );
                    // Rows are counted down from the top. The extra 32 let the wall reach below
                    // the ground where the sampled ground is higher than the column's own surface.
                    const int32_t rows = int32_t( p.islandWallHeight ) + 32;
                    for( float t = 0.0f; t < p.islandWallThickness; t += WallThicknessStep )
                    {
                        for( int32_t j = 0; j < rows; ++j )
                        {
                            // Taper weight: 1 at the top when H = base + wall height, falling to 0
                            // at the ground row and staying 0 below it. The exponent shapes the
                            // curve, and the top is pulled islandWallTaperPercentage of the way
                            // towards the centre.
                            const float u = std::pow(
                                std::min( std::max( ( H - ( float( j ) + base ) ) / p.islandWallHeight, 0.0f ), 1.0f ),
                                p.islandWallExponent );
                            const Vector3 position =
                                makeVector( std::floor( float( x ) + t * nx +
                                                        ( centre.x - float( x ) ) * u * p.islandWallTaperPercentage ),
                                            std::floor( H + context.boxMin.y - float( j ) ),
                                            std::floor( float( z ) + t * nz +
                                                        ( centre.z - float( z ) ) * u * p.islandWallTaperPercentage ) );
                            if( !isInsideBox( context, position ) ||
                                !isInVoxelSpace( position.x, position.y, position.z ) )
                            {
                                continue;
                            }
                            const VoxelIndex index = encodeVoxelMortonIndex( position );
                            // The wall never overwrites solid voxels and never fills below the
                            // underside or inside caves, rifts or the hole.
                            if( context.pChunks->getVoxel( index ) != 0u ||
                                float( computeSubIslandColumnHeight( position.x, position.z, underside, context ) ) >
                                    position.y ||
                                isCarvedVoxel( position, pCall->carve, context ) )
                            {
                                continue;
                            }
                            placeGeneratedBlock( context.edit, pCall->blockType, index, 0u );
                        }
                    }
                }
                a = b;
            }
        }

        // Pours rain into each column from its current surface up to the rain top. Partial cells
        // keep their fractional fill. Only cells that exist in the fluid grid and can hold fluid
        // are written, and each changed cell marks its blob.
        void fillRain( TerrainCall* pCall )
        {
            const TerrainContext& context = pCall->context;
            VoxelFluid* pFluid = context.pFluid;
            const float underside = context.pParameters->endOfWorldFrequency / 128.0f;
            // Cells are filled up to the rain top rounded up, so a fractional top such as 40.3
            // still gets a partly filled cell at y = 40.
            const float rainCeiling = std::ceil( pCall->rainTop );
            forEachColumn(
                context,
                [ & ]( uint32_t x, uint32_t z )
                {
                    // The column's surface as the voxels now stand (caves, walls and spikes included).
                    const float yTop = std::min( context.boxMax.y, 1023.0f );
                    context.pSurface->onVoxelChanged(
                        context.pChunks, encodeVoxelMortonIndex( makeVector( float( x ), yTop, float( z ) ) ) );
                    const float top = readHeight( context.pSurface, x, z );
                    // A column is skipped if it has no surface, if its surface is below its
                    // underside (it would float), or if its surface already reaches the ceiling.
                    if( top == 0.0f ||
                        top < float( computeSubIslandColumnHeight( float( x ), float( z ), underside, context ) ) ||
                        !( top < rainCeiling ) )
                    {
                        return;
                    }
                    for( float y = top; y < rainCeiling; y += 1.0f )
                    {
                        const uint32_t cellY = uint32_t( y );
                        if( !pFluid->contains( x, cellY, z ) || !pFluid->canHoldFluid( x, cellY, z ) )
                        {
                            continue;
                        }
                        const uint8_t old = pFluid->getLevel( x, cellY, z );
                        // Adds the cell's share of the rain to what it already holds. With a rain
                        // top of 40.3 and an empty cell at y = 40, the level is 0.3, stored as
                        // ceil(38.1) = 39 out of 127. Cells below 39.3 are filled to 127.
                        const float level =
                            std::clamp( std::min( pCall->rainTop - y, 1.0f ) + float( old ) / 127.0f, 0.0f, 1.0f );
                        const uint8_t value = uint8_t( std::ceil( 127.0f * level ) );
                        if( value != old )
                        {
                            pFluid->setLevel( x, cellY, z, value );
                            pFluid->markBlobChanged( x, cellY, z );
                        }
                    }
                } );
        }

        // Runs SettleRounds fresh scans over the box, one after the other, so each round sees the
        // fluid the previous round left.
        void settleWater( const TerrainCall& call )
        {
            const TerrainContext& context = call.context;
            for( uint32_t round = 0u; round < SettleRounds; ++round )
            {
                FluidSettleScan scan{};
                scan.init( context.pFluid, context.pChunks, context.boxMin, context.boxMax, SettleRemoval,
                           SettleThreshold );
                // A scan stops early with ErrorId_TimeOut; stepping until another result comes
                // back runs it to completion.
                while( scan.step() == ErrorId_TimeOut )
                {
                }
            }
        }

        // ---- ring islets

        const IslandGenerationParametersEntry* pickDebrisEntry( IslandGenerationState* pState )
        {
            // Each call draws a random debris entry; a list of one entry makes no draw, so the
            // random sequence depends on the list size.
            const ds::DynamicArray< IslandGenerationParametersEntry >& debris =
                pState->pInput->pConfig->generationParametersDebris;
            if( debris.pData == nullptr || debris.count == 0u )
            {
                return nullptr;
            }
            const uint32_t pick = debris.count < 2u ? 0u : pState->random.nextIntInRange( 0u, debris.count - 1u );
            return &debris.pData[ pick ];
        }

        // Surrounds a large non-debris sub-island with IsletRingCount rings of debris islets, each
        // built at once by a recursive generateIslandTerrain on a temporary record. Ring 0 lies on
        // the rim and copies the parent's parameters. The outer rings use debris parameters and
        // must lie near another sub-island. Every islet must lie inside the island bounds, and
        // rain is always off on islets.
        void buildIsletRings( TerrainCall* pCall )
        {
            IslandGenerationState* pState = pCall->pState;
            const TerrainContext& context = pCall->context;
            const Vector3 size = context.size;
            const Vector3 centre = boxCentre( context );
            // A zero thickness or exponent is replaced by 1 so that the division and the
            // 1/exponent below stay finite.
            const float T = context.baseThickness > 0.0f ? context.baseThickness : 1.0f;
            const float exponent =
                context.pParameters->endOfWorldExponent > 0.0f ? context.pParameters->endOfWorldExponent : 1.0f;
            const float meanSide = ( size.x + size.z ) / 2.0f;
            // Half of the largest ring-0 islet diameter. It also spaces the outer rings and limits
            // their inward offset.
            const float X = ( meanSide * 0.15f + 20.0f ) / 2.0f;
            for( uint32_t j = 0u; j < IsletRingCount; ++j )
            {
                // Ring radius: ring 0 is the box's half-extent, and each later ring lies 1.66 × X
                // further out.
                const float rx = size.x / 2.0f + 1.66f * float( j ) * X;
                const float rz = size.z / 2.0f + 1.66f * float( j ) * X;
                float minRadius = ( 0.1f * meanSide + 10.0f ) / 2.0f;
                float maxRadius = ( 0.15f * meanSide + 20.0f ) / 2.0f;
                if( j > 0u )
                {
                    // Outer rings use smaller islets that shrink with the ring index. For a 200 by
                    // 200 box, ring 1 has Z = 0.45 × 400 × 0.05 = 9, so radii range from 8.5 to
                    // 14.5.
                    const float Z = ( 0.5f - 0.0499999970f * float( j ) ) * ( size.x + size.z ) * 0.05f;
                    minRadius = ( Z + 8.0f ) / 2.0f;
                    maxRadius = ( Z + 20.0f ) / 2.0f;
                }
                // Islet count: roughly the ring's circumference divided by the islet diameter and
                // a spacing factor. For a 200 by 200 box, ring 0 has X = 25, radii 15 to 25, and
                // gives round(π × 200 / 52) = 12. Ring 1, with rx = 141.5, gives round(889 / 92) =
                // 10.
                const float count =
                    roundHalfAway( Pi * ( rx + rz ) / ( ( minRadius + maxRadius ) * ( j > 0u ? 4.0f : 1.3f ) ) );
                // Skips rings with no islets, and also a NaN count.
                if( !( count >= 1.0f ) )
                {
                    continue;
                }
                const float step = TwoPi / count;
                const float phase = pState->random.nextFloatInRange( 0.0f, TwoPi );
                for( uint32_t k = 0u; float( k ) < count; ++k )
                {
                    // Each islet gets its own sector of the ring, using its first 90% so that
                    // neighbours keep a gap. A random phase turns the whole ring.
                    const float a =
                        pState->random.nextFloatInRange( float( k ) * step, ( float( k ) + 0.9f ) * step ) + phase;
                    const float px = std::clamp( size.x / 2.0f * std::sin( a ) + centre.x, context.boxMin.x,
                                                 context.boxMax.x - 1.0f );
                    const float pz = std::clamp( size.z / 2.0f * std::cos( a ) + centre.z, context.boxMin.z,
                                                 context.boxMax.z - 1.0f );
                    // Surface height at the rim point where the islet's angle meets the box edge,
                    // clamped into the box.
                    const float s = getSurfaceHeight( context, roundHalfAway( px ), roundHalfAway( pz ) );
                    const float r = pState->random.nextFloatInRange( minRadius, maxRadius );
                    // Radial offset. Ring 0 islets are moved 15 to 35% of their radius inward.
                    // Outer islets are moved inward by up to their radius plus X.
                    const float offset =
                        pState->random.nextFloatInRange( j > 0u ? -( r + X ) : -0.35f * r, j > 0u ? 0.0f : -0.15f * r );
                    // The islet's height is drawn between the rim surface and the point halfway
                    // down to the box floor.
                    const float y = pState->random.nextFloatInRange( ( s + context.boxMin.y ) / 2.0f, s );
                    const float t = std::max( ( y - context.boxMin.y ) / T, 0.0f );
                    // The inverse of the underside curve boxMin.y + r^exponent × T. It picks the
                    // normalised radius where the parent's underside reaches the islet's height,
                    // so lower islets sit further in, under the parent.
                    const float c = std::pow( t, 1.0f / exponent );
                    const Vector3 islet = makeVector( ( c * rx + offset ) * std::sin( a ) + centre.x, y,
                                                      ( c * rz + offset ) * std::cos( a ) + centre.z );
                    // Outer islets are kept only at a distance in [r, 48) from the nearest
                    // sub-island's edge, so they neither overlap a sub-island nor drift off.
                    if( j > 0u && !distanceToNearestSubIsland( *pState->pTable, islet, r, 48.0f ) )
                    {
                        continue;
                    }
                    if( islet.x < pState->islandMin.x || islet.y < pState->islandMin.y ||
                        islet.z < pState->islandMin.z || islet.x >= pState->islandMax.x ||
                        islet.y >= pState->islandMax.y || islet.z >= pState->islandMax.z )
                    {
                        continue;
                    }
                    IslandGenerationParameters parameters;
                    if( j == 0u )
                    {
                        parameters = *context.pParameters;
                        parameters.generateIslandWall = false;
                        parameters.generateRifts = false;
                        parameters.generateIslandHole = false;
                        parameters.generateSpikes = false;
                    }
                    else
                    {
                        const IslandGenerationParametersEntry* pEntry = pickDebrisEntry( pState );
                        const IslandGenerationParameters* pDebris =
                            pEntry != nullptr ? pEntry->parameters.get() : nullptr;
                        if( pDebris == nullptr )
                        {
                            // No debris parameters in the configuration: no outer islets.
                            continue;
                        }
                        parameters = *pDebris;
                    }
                    parameters.generateRain = false;
                    // Allocated because the record is large, with room for
                    // SubIslandRequestCapacity requests. It is freed after each islet is built.
                    SubIslandRecord* pIslet = static_cast< SubIslandRecord* >( pState->pInput->pAllocator->allocate(
                        sizeof( SubIslandRecord ), alignof( SubIslandRecord ), 0u, "new:SubIslandRecord" ) );
                    if( pIslet == nullptr )
                    {
                        traceError( "[worldgeneration] Out of memory for an islet.\n" );
                        return;
                    }
                    pIslet->isDebris = 1u;
                    pIslet->requestCount = 0u;
                    pIslet->innerArea = 0u;
                    pIslet->borderArea = 0u;
                    pIslet->margin = 0.0f;
                    // Points at the local copy, which stays valid because the record is used only
                    // during the generateIslandTerrain call below.
                    pIslet->pParameters = &parameters;
                    const float minX = std::max( std::ceil( islet.x - r ), pState->islandMin.x );
                    const float minZ = std::max( std::ceil( islet.z - r ), pState->islandMin.z );
                    const float maxX = std::min( std::ceil( islet.x + r ), pState->islandMax.x );
                    const float maxZ = std::min( std::ceil( islet.z + r ), pState->islandMax.z );
                    // The islet's own footprint sets how deep it reaches.
                    const float reach = std::min( maxX - minX, maxZ - minZ ) / 2.0f;
                    // The islet reaches down from its height by half its smaller footprint side,
                    // never below 0. It reaches up to the island's top.
                    pIslet->boxMin = makeVector( minX, std::max( std::ceil( y - reach ), 0.0f ), minZ );
                    pIslet->boxMax = makeVector( maxX, pState->islandMax.y, maxZ );
                    pIslet->size = makeVector( pIslet->boxMax.x - pIslet->boxMin.x, pIslet->boxMax.y - pIslet->boxMin.y,
                                               pIslet->boxMax.z - pIslet->boxMin.z );
                    // Islets of the main sub-island count as the main sub-island.
                    const uint64_t saved = pState->subIslandIndex;
                    // The islet is debris, so this nested call builds no rings of its own and,
                    // with isFirst false, places no ambience props. It writes into the same chunks
                    // and fluid before the parent fills its columns.
                    generateIslandTerrain( pState, *pIslet, pCall->blockType, false );
                    pState->subIslandIndex = saved;
                    MemoryAllocator::freeIfSet( pState->pInput->pAllocator, pIslet );
                }
            }
        }

        // ---- dungeons

        const DungeonDefinition* getRequestDefinition( const DungeonRequest& request )
        {
            // Only dungeon kinds carry a definition. A latecomer wraps its definition, and landing
            // pads and portals give null.
            if( request.kind == DungeonRequestKind_LatecomerDungeon )
            {
                return &static_cast< const LatecomerDungeonDefinition* >( request.pDefinition )->dungeonDefinition;
            }
            if( request.kind == DungeonRequestKind_Dungeon )
            {
                return static_cast< const DungeonDefinition* >( request.pDefinition );
            }
            return nullptr;
        }

        bool isCentreScheme( DistributionScheme scheme )
        {
            return scheme == DistributionScheme_IslandCenter || scheme == DistributionScheme_IslandCenterOnSurface ||
                   scheme == DistributionScheme_IslandCenterOnBaseLayer;
        }

        // The rain and the two boxes that every placement within one placeDungeons call shares.
        struct DungeonPhase
        {
            TerrainCall* pCall;
            SubIslandRain* pRain;
            AxisAlignedBox recordBox;
            AxisAlignedBox basementBox;
        };

        // Returns the area the layout reports for the dungeon, or 0. The dungeon's centre may fall
        // anywhere in the record's box. A basement's entrance is limited to the box inset by the
        // island border.
        uint64_t placeDefinition( DungeonPhase* pPhase, const DungeonDefinition& definition, bool basement )
        {
            IslandGenerationState* pState = pPhase->pCall->pState;
            const IslandGenerationInput& input = *pState->pInput;
            DungeonLayoutInput layoutInput{};
            layoutInput.pChambers = input.pChambers;
            layoutInput.pTemplates = input.pTemplates;
            layoutInput.pCreationParameterConfig = input.pCreationParameterConfig;
            layoutInput.pRain = pPhase->pRain;
            layoutInput.centreBounds = pPhase->recordBox;
            layoutInput.entranceBounds = basement ? pPhase->basementBox : pPhase->recordBox;
            layoutInput.waterLevel = 0.0f;
            layoutInput.updateIslandAnalysis = 0u;
            layoutInput.pOutcomes = nullptr;
            // An empty basement box, such as the zero box placeDungeons sets when the border
            // leaves no room, places nothing.
            if( basement && pPhase->basementBox.max.x <= pPhase->basementBox.min.x )
            {
                return 0u;
            }
            return buildDungeonLayout( pState->pLayout, &pState->random, input.pEntities, pPhase->pCall->context,
                                       pPhase->pCall->context.pFluid, &pState->dungeons, definition,
                                       *pPhase->pCall->pRecord, layoutInput );
        }

        // The arguments follow the order of the format strings: entrance radius, sub-island index,
        // box width and depth, then centre x and z.
        void traceDungeon( bool placed, const char* pPlaced, const char* pFailed, const DungeonDefinition& definition,
                           const TerrainCall& call )
        {
            const SubIslandRecord& record = *call.pRecord;
            const float cx = ( record.boxMin.x + record.boxMax.x ) / 2.0f;
            const float cz = ( record.boxMin.z + record.boxMax.z ) / 2.0f;
            if( placed )
            {
                traceInfo( pPlaced, definition.maxEntranceRadius, uint32_t( call.pState->subIslandIndex ),
                           record.size.x, record.size.z, cx, cz );
            }
            else
            {
                traceWarning( pFailed, definition.maxEntranceRadius, uint32_t( call.pState->subIslandIndex ),
                              record.size.x, record.size.z, cx, cz );
            }
        }

        // A surface request: placed, traced, and a latecomer records its portal links and its id.
        void placeSurfaceRequest( DungeonPhase* pPhase, const DungeonRequest& request, const char* pPlaced,
                                  const char* pFailed )
        {
            // The definition is not null here, because every step that calls this filters on the
            // dungeon kinds first.
            IslandGenerationState* pState = pPhase->pCall->pState;
            const DungeonDefinition* pDefinition = getRequestDefinition( request );
            const uint64_t before = pState->pInput->pEntities->count;
            const uint64_t area = placeDefinition( pPhase, *pDefinition, false );
            // A placement counts as done if it reports area or adds any entity, since some
            // placements report 0 area.
            const bool placed = area > 0u || pState->pInput->pEntities->count > before;
            traceDungeon( placed, pPlaced, pFailed, *pDefinition, *pPhase->pCall );
            if( placed && request.kind == DungeonRequestKind_LatecomerDungeon )
            {
                const LatecomerDungeonDefinition& latecomer =
                    *static_cast< const LatecomerDungeonDefinition* >( request.pDefinition );
                requeueRingEntry( pState, latecomer, before, pState->pInput->pEntities->count );
                pState->pInput->pHeader->addInjectedDungeonId( latecomer.identifier );
            }
        }

        // Takes entries from a queue shared by all sub-islands, in order, while this sub-island's
        // border area lasts. Entries of the wrong wetness are consumed and passed over. A failed
        // placement is consumed and ends this sub-island's turn.
        void placeBasements( DungeonPhase* pPhase, BasementQueue* pQueue, bool underWater, const char* pPlaced,
                             const char* pFailed )
        {
            IslandGenerationState* pState = pPhase->pCall->pState;
            // Basement dungeons belong to the sub-islands. A ring islet is built inside its sub-island's pass, before
            // that sub-island's columns, which would fill the chambers it took; debris has no dungeons of its own.
            if( pPhase->pCall->pRecord->isDebris != 0u )
            {
                return;
            }
            // The budget is the record's area inside the border. Each placed basement subtracts
            // its area until less than basementThreshold is left.
            uint64_t remaining = pPhase->pCall->pRecord->borderArea;
            while( pQueue->consumed < pQueue->count )
            {
                if( remaining < pState->basementThreshold )
                {
                    return;
                }
                // The queue is a ring buffer: the next entry is head + consumed, wrapped by
                // BasementQueueCapacity.
                const DungeonRequest& request =
                    pQueue->entries[ ( pQueue->head + pQueue->consumed ) % BasementQueueCapacity ];
                const DungeonDefinition* pDefinition = getRequestDefinition( request );
                // Consumed before the attempt, so neither skipped nor failed entries come back for
                // a later sub-island.
                ++pQueue->consumed;
                if( pDefinition == nullptr ||
                    ( pDefinition->distributionScheme == DistributionScheme_UnderWater ) != underWater )
                {
                    continue;
                }
                const uint64_t before = pState->pInput->pEntities->count;
                const uint64_t area = placeDefinition( pPhase, *pDefinition, true );
                const bool placed = area > 0u || pState->pInput->pEntities->count > before;
                traceDungeon( placed, pPlaced, pFailed, *pDefinition, *pPhase->pCall );
                if( !placed )
                {
                    return;
                }
                // Subtraction clamped at zero, so a basement larger than the remaining budget
                // leaves 0 instead of wrapping round.
                remaining -= std::min( remaining, area );
                if( request.kind == DungeonRequestKind_LatecomerDungeon )
                {
                    const LatecomerDungeonDefinition& latecomer =
                        *static_cast< const LatecomerDungeonDefinition* >( request.pDefinition );
                    requeueRingEntry( pState, latecomer, before, pState->pInput->pEntities->count );
                    pState->pInput->pHeader->addInjectedDungeonId( latecomer.identifier );
                }
            }
        }

        // A fallback definition tried on its own scheme, then on the given fallbacks.
        bool placeWithFallbacks( DungeonPhase* pPhase, const DungeonDefinition& definition, DistributionScheme first,
                                 DistributionScheme second )
        {
            // Taken once before all three attempts, so entities added by any attempt count towards
            // success.
            const uint64_t before = pPhase->pCall->pState->pInput->pEntities->count;
            const auto placedAny = [ & ]( uint64_t area )
            { return area > 0u || pPhase->pCall->pState->pInput->pEntities->count > before; };
            if( placedAny( placeDefinition( pPhase, definition, false ) ) )
            {
                return true;
            }
            DungeonDefinition copy = definition;
            copy.distributionScheme = first;
            if( placedAny( placeDefinition( pPhase, copy, false ) ) )
            {
                return true;
            }
            copy.distributionScheme = second;
            return placedAny( placeDefinition( pPhase, copy, false ) );
        }

        // Places the bundle's fallback portal dungeon with surface fallbacks. The voxel positions
        // of up to 16 new portal entities go into the state's portal list while it has room. An
        // under-water definition is never placed.
        void placeFallbackPortal( DungeonPhase* pPhase )
        {
            IslandGenerationState* pState = pPhase->pCall->pState;
            const IslandGenerationInput& input = *pState->pInput;
            const DungeonDefinition& definition = input.pBundle->fallbackPortalDungeon;
            if( definition.distributionScheme == DistributionScheme_UnderWater )
            {
                return;
            }
            const uint64_t before = input.pEntities->count;
            placeWithFallbacks( pPhase, definition, DistributionScheme_RandomOnSurface, DistributionScheme_Random );
            uint32_t seen = 0u;
            // Counts portals even when the list is full, so at most 16 new entities are looked at
            // as portals in any case.
            for( uint64_t i = before; i < input.pEntities->count && seen < 16u; ++i )
            {
                const GeneratedEntity& entity = input.pEntities->pEntries[ i ];
                if( input.pTemplates == nullptr || !input.pTemplates->isPortal( entity.templateCRC ) )
                {
                    continue;
                }
                ++seen;
                if( pState->portalCount < GeneratedPortalCapacity )
                {
                    pState->portals[ pState->portalCount++ ] = entity.voxelIndex;
                }
            }
        }

        // Places the bundle's fallback landing pad dungeon, trying the island centre on the
        // surface and then random spots. The first new landing pad entity becomes the state's
        // landing pad for this request kind.
        void placeLandingPad( DungeonPhase* pPhase, uint32_t kind )
        {
            IslandGenerationState* pState = pPhase->pCall->pState;
            const IslandGenerationInput& input = *pState->pInput;
            const DungeonDefinition& definition = input.pBundle->fallbackLandingPadDungeon;
            if( definition.distributionScheme == DistributionScheme_UnderWater )
            {
                return;
            }
            const uint64_t before = input.pEntities->count;
            placeWithFallbacks( pPhase, definition, DistributionScheme_IslandCenterOnSurface,
                                DistributionScheme_Random );
            for( uint64_t i = before; i < input.pEntities->count; ++i )
            {
                const GeneratedEntity& entity = input.pEntities->pEntries[ i ];
                if( input.pTemplates != nullptr && input.pTemplates->isLandingPad( entity.templateCRC ) )
                {
                    // The request kind doubles as the slot index, so the fallback pad and the main
                    // island pad are kept apart.
                    pState->landingPads[ kind ] = entity.voxelIndex;
                    return;
                }
            }
        }

        // Places this sub-island's requests and the shared basement queues in nine steps. Each
        // dungeon request falls into exactly one of steps 1, 3, 6 and 8: prioritised dry dungeons,
        // non-prioritised centre dungeons, the remaining dry dungeons, and all under-water
        // dungeons. Placed chambers are then merged into the terrain.
        void placeDungeons( TerrainCall* pCall )
        {
            IslandGenerationState* pState = pCall->pState;
            const SubIslandRecord& record = *pCall->pRecord;
            DungeonLayout* pLayout = pState->pLayout;
            // The layout is shared by every call. Resetting it here makes the merging in step 9
            // see only this sub-island's chambers.
            pLayout->count = 0u;
            SubIslandRain rain( pCall->context, pCall->rainTop );
            DungeonPhase phase{ pCall, &rain, {}, {} };
            phase.recordBox = AxisAlignedBox{ record.boxMin, record.boxMax };
            // The z border is used on both horizontal axes.
            const float border = pState->border.z;
            phase.basementBox =
                AxisAlignedBox{ makeVector( record.boxMin.x + border, record.boxMin.y, record.boxMin.z + border ),
                                makeVector( record.boxMax.x - border, record.boxMax.y, record.boxMax.z - border ) };
            // A border wider than the box leaves no room, and the zero box then makes every
            // basement attempt return 0.
            if( phase.basementBox.min.x >= phase.basementBox.max.x ||
                phase.basementBox.min.z >= phase.basementBox.max.z )
            {
                phase.basementBox = AxisAlignedBox{};
            }
            // Each step rescans the full request list in stored order, so requests within a step
            // are placed in the order placeSurfaceFeatures stored them.
            const auto forEachRequest = [ & ]( auto accept, auto handle )
            {
                for( uint64_t i = 0u; i < record.requestCount; ++i )
                {
                    if( accept( record.requests[ i ] ) )
                    {
                        handle( record.requests[ i ] );
                    }
                }
            };
            const auto isDungeon = []( const DungeonRequest& request ) {
                return request.kind == DungeonRequestKind_Dungeon ||
                       request.kind == DungeonRequestKind_LatecomerDungeon;
            };
            // 1. prioritised surface dungeons
            forEachRequest(
                [ & ]( const DungeonRequest& request )
                {
                    const DungeonDefinition* pDefinition = getRequestDefinition( request );
                    // isDungeon is tested first, so the definition is only read for dungeon kinds,
                    // whose definition is never null.
                    return isDungeon( request ) && pDefinition->prioritizeOverBasementDungeons &&
                           pDefinition->distributionScheme != DistributionScheme_UnderWater;
                },
                [ & ]( const DungeonRequest& request )
                {
                    placeSurfaceRequest( &phase, request,
                                         "[worldgeneration] Placed prioritized surface dungeon with max entrance "
                                         "radius %.1f on subisland %u [%.0fx%.0f @ %.0f|%.0f].\n",
                                         "[worldgeneration] Couldn't place prioritized surface dungeon with max "
                                         "entrance radius %.1f on subisland %u [%.0fx%.0f @ %.0f|%.0f].\n" );
                } );
            // 2. dry basements
            placeBasements( &phase, &pState->dryBasements, false,
                            "[worldgeneration] Placed basement dungeon with max entrance radius %.1f on subisland %u "
                            "[%.0fx%.0f @ %.0f|%.0f].\n",
                            "[worldgeneration] Couldn't place basement dungeon with max entrance radius %.1f on "
                            "subisland %u [%.0fx%.0f @ %.0f|%.0f].\n" );
            const char* pSurfacePlaced = "[worldgeneration] Placed surface dungeon with max entrance radius %.1f on "
                                         "subisland %u [%.0fx%.0f @ %.0f|%.0f].\n";
            const char* pSurfaceFailed = "[worldgeneration] Couldn't place surface dungeon with max entrance radius "
                                         "%.1f on subisland %u [%.0fx%.0f @ %.0f|%.0f].\n";
            // 3. centre surface dungeons
            forEachRequest(
                [ & ]( const DungeonRequest& request )
                {
                    const DungeonDefinition* pDefinition = getRequestDefinition( request );
                    return isDungeon( request ) && !pDefinition->prioritizeOverBasementDungeons &&
                           isCentreScheme( pDefinition->distributionScheme );
                },
                [ & ]( const DungeonRequest& request )
                { placeSurfaceRequest( &phase, request, pSurfacePlaced, pSurfaceFailed ); } );
            // 4. fallback portals
            forEachRequest( []( const DungeonRequest& request )
                            { return request.kind == DungeonRequestKind_FallbackPortal; },
                            [ & ]( const DungeonRequest& ) { placeFallbackPortal( &phase ); } );
            // 5. landing pads
            forEachRequest(
                [ & ]( const DungeonRequest& request )
                {
                    // The main island pad is placed only while no fallback pad has been placed; a
                    // fallback pad placed earlier in this loop suppresses it.
                    return request.kind == DungeonRequestKind_FallbackLandingPad ||
                           ( request.kind == DungeonRequestKind_MainIslandLandingPad &&
                             pState->landingPads[ DungeonRequestKind_FallbackLandingPad ] == InvalidVoxelIndex );
                },
                [ & ]( const DungeonRequest& request ) { placeLandingPad( &phase, request.kind ); } );
            // 6. the other surface dungeons
            forEachRequest(
                [ & ]( const DungeonRequest& request )
                {
                    const DungeonDefinition* pDefinition = getRequestDefinition( request );
                    return isDungeon( request ) && !pDefinition->prioritizeOverBasementDungeons &&
                           !isCentreScheme( pDefinition->distributionScheme ) &&
                           pDefinition->distributionScheme != DistributionScheme_UnderWater;
                },
                [ & ]( const DungeonRequest& request )
                { placeSurfaceRequest( &phase, request, pSurfacePlaced, pSurfaceFailed ); } );
            // 7. under-water basements
            placeBasements( &phase, &pState->wetBasements, true,
                            "[worldgeneration] Placed under water basement dungeon with max entrance radius %.1f on "
                            "subisland %u [%.0fx%.0f @ %.0f|%.0f].\n",
                            "[worldgeneration] Couldn't place under water basement dungeon with max entrance radius "
                            "%.1f on subisland %u [%.0fx%.0f @ %.0f|%.0f].\n" );
            // 8. under-water surface dungeons
            forEachRequest(
                [ & ]( const DungeonRequest& request )
                {
                    return isDungeon( request ) &&
                           getRequestDefinition( request )->distributionScheme == DistributionScheme_UnderWater;
                },
                [ & ]( const DungeonRequest& request )
                {
                    placeSurfaceRequest( &phase, request,
                                         "[worldgeneration] Placed under water surface dungeon with max entrance "
                                         "radius %.1f on subisland %u [%.0fx%.0f @ %.0f|%.0f].\n",
                                         "[worldgeneration] Couldn't place under water surface dungeon with max "
                                         "entrance radius %.1f on subisland %u [%.0fx%.0f @ %.0f|%.0f].\n" );
                } );
            // 9. integration of the chambers that ask for it
            for( uint64_t i = 0u; i < pLayout->count; ++i )
            {
                // First carve above every merging entrance, then in a separate pass fill
                // foundations and surroundings, so no fill is later cut by another entrance's
                // carving.
                const PlacedDungeonChamber& chamber = pLayout->chambers[ i ];
                if( chamber.integrate != 0u && chamber.isEntrance != 0u )
                {
                    carveAboveEntrance( pCall->context, chamber, *pLayout, pCall->rainTop, 0u, &rain );
                }
            }
            for( uint64_t i = 0u; i < pLayout->count; ++i )
            {
                const PlacedDungeonChamber& chamber = pLayout->chambers[ i ];
                if( chamber.integrate == 0u )
                {
                    continue;
                }
                if( chamber.isEntrance != 0u )
                {
                    fillEntranceFoundation( pCall->context, chamber, *pLayout, pCall->blockType, 0u );
                }
                else
                {
                    fillAroundChamber( pCall->context, chamber, *pLayout, pCall->blockType, 0u );
                }
            }
        }

        // ---- deposits and props

        constexpr uint32_t DepositTypeCapacity = 64u;
        // Rule sets are shared by all types of one table. Once the 256 are used up, later types
        // keep no rule sets, and types beyond 64 are dropped.
        constexpr uint32_t DepositRuleSetCapacity = 256u;

        // The theme's block or ore type definitions in the deposit phase's form; the rules stay in the theme.
        struct DepositTables
        {
            DepositBlockType types[ DepositTypeCapacity ];
            DepositRuleSet sets[ DepositRuleSetCapacity ];
            uint32_t setCount;
        };

        // Copies up to DepositTypeCapacity definitions into the table. Each type points at its run
        // of rule sets within the table's shared array, and the rule sets point into the theme's
        // distribution definitions without copying them.
        template< typename Definition >
        DepositBlockTypeList collectDepositTypes( DepositTables* pTables,
                                                  const ds::DynamicArray< Definition >& definitions )
        {
            uint32_t typeCount = 0u;
            for( uint32_t i = 0u;
                 definitions.pData != nullptr && i < definitions.count && typeCount < DepositTypeCapacity; ++i )
            {
                const BlockTypeDefinition& definition = definitions.pData[ i ];
                DepositBlockType& type = pTables->types[ typeCount++ ];
                type.voxelType = definition.voxelType;
                type.doNotOverride = definition.doNotOverride;
                // Taken before this type's rule sets are added, so the type's run starts at the
                // first free rule set.
                type.pRuleSets = &pTables->sets[ pTables->setCount ];
                type.ruleSetCount = 0u;
                for( uint32_t c = 0u;
                     definition.distributionConfigs.pData != nullptr && c < definition.distributionConfigs.count &&
                     pTables->setCount < DepositRuleSetCapacity;
                     ++c )
                {
                    const BlockDistributionConfig& config = definition.distributionConfigs.pData[ c ];
                    pTables->sets[ pTables->setCount++ ] = DepositRuleSet{
                        config.templateMask.mask, config.distributionDefinitions.pData,
                        config.distributionDefinitions.pData != nullptr ? config.distributionDefinitions.count : 0u };
                    ++type.ruleSetCount;
                }
            }
            return DepositBlockTypeList{ pTables->types, typeCount };
        }

        // Builds the block and ore type tables from the theme in two allocations and runs the
        // deposit phase. Both are freed on return, so placeSubIslandDeposits must be finished with
        // them by then. Without a theme, nothing is placed.
        void placeDeposits( TerrainCall* pCall )
        {
            const IslandGenerationInput& input = *pCall->pState->pInput;
            const ServerIslandTheme* pTheme = input.theme.pTheme;
            if( pTheme == nullptr )
            {
                return;
            }
            DepositTables* pTables = static_cast< DepositTables* >( input.pAllocator->allocate(
                sizeof( DepositTables ), alignof( DepositTables ), 0u, "new:DepositTables" ) );
            if( pTables == nullptr )
            {
                traceError( "[base] not enough memory given to BasePoolAllocator::create()!\n" );
                return;
            }
            pTables->setCount = 0u;
            DepositTables* pOres = static_cast< DepositTables* >( input.pAllocator->allocate(
                sizeof( DepositTables ), alignof( DepositTables ), 0u, "new:DepositTables" ) );
            if( pOres == nullptr )
            {
                MemoryAllocator::freeIfSet( input.pAllocator, pTables );
                traceError( "[base] not enough memory given to BasePoolAllocator::create()!\n" );
                return;
            }
            pOres->setCount = 0u;
            const DepositBlockTypeList blockTypes = collectDepositTypes( pTables, pTheme->blockTypeDefinitions );
            const DepositBlockTypeList oreTypes = collectDepositTypes( pOres, pTheme->oreTypeDefinitions );
            // Without a bundle or its block types, the ore white list stays empty.
            const ServerBlockTypes* pBlockTypes = input.pBundle != nullptr ? input.pBundle->blockTypes.get() : nullptr;
            DepositWhiteList whiteList{ nullptr, 0u };
            if( pBlockTypes != nullptr )
            {
                whiteList = DepositWhiteList{ pBlockTypes->oreDistributionWhiteList.pData,
                                              pBlockTypes->oreDistributionWhiteList.count };
            }
            placeSubIslandDeposits( pCall->context, &pCall->pState->random, input.node.templateId, blockTypes, oreTypes,
                                    whiteList );
            MemoryAllocator::freeIfSet( input.pAllocator, pOres );
            MemoryAllocator::freeIfSet( input.pAllocator, pTables );
        }

        // The theme's distribution record in the form prop placement reads.
        PropSpawnDefinition toPropSpawnDefinition( const EntityDistributionDefinition& definition )
        {
            // Starts from a zeroed definition, so the counts apply only to quantity distributions
            // and the densities only to density distributions; every other type leaves both at 0.
            PropSpawnDefinition spawn{};
            spawn.pTemplateCrcs = definition.entityPool.entityTemplates.pData;
            spawn.templateCount = definition.entityPool.entityTemplates.pData != nullptr
                                      ? definition.entityPool.entityTemplates.count
                                      : 0u;
            spawn.distributionScheme = definition.distributionScheme;
            spawn.avoidIslandBorders = definition.avoidIslandBorders;
            spawn.avoidSubterrain = definition.avoidSubterrain;
            spawn.distributionType = definition.distributionType;
            if( definition.distributionType == QuantityDistributionSignature )
            {
                const auto& quantity = static_cast< const EntityQuantityDistributionDefinition& >( definition );
                spawn.minCount = quantity.minCount;
                spawn.maxCount = quantity.maxCount;
            }
            else if( definition.distributionType == DensityDistributionSignature )
            {
                const auto& density = static_cast< const EntityDensityDistributionDefinition& >( definition );
                spawn.minDensity = density.minDensity;
                spawn.maxDensity = density.maxDensity;
            }
            return spawn;
        }

        // A place-once definition places its entity once on the island, not once on every piece of it, and counted
        // definitions (place-once, quantity) go to sub-islands only: on the debris pieces and ring islets of a large
        // island they gave it a forge, a landing pad and a portal on each of a hundred rocks, and the landing pad
        // the island kept (the last one) stood on a rock. Densities scale with the area and go everywhere.
        void placeThemeProps( TerrainCall* pCall, bool isFirst )
        {
            // A bit set in placedOnceProps marks a place-once prop already placed somewhere on the
            // island. The bits carry over between calls through the state.
            IslandGenerationState* pState = pCall->pState;
            const IslandGenerationInput& input = *pState->pInput;
            const PropPlacementInput propInput{ input.pTemplates, input.pCreationParameterConfig, input.islandLevel };
            const bool isPiece = pCall->pRecord->isDebris != 0u;
            for( uint32_t i = 0u; i < input.theme.propCount; ++i )
            {
                const PropSpawnDefinition spawn = toPropSpawnDefinition( *input.theme.ppProps[ i ] );
                const bool isOnce = spawn.distributionType == PlaceOnceDistributionSignature;
                const bool isCounted = isOnce || spawn.distributionType == QuantityDistributionSignature;
                // Only the first 32 props have a bit. From index 32 on the bit is 0, so the
                // once-check never holds those props back.
                const uint32_t bit = i < 32u ? uint32_t( 1u ) << i : 0u;
                if( ( isCounted && isPiece ) || ( isOnce && ( pState->placedOnceProps & bit ) != 0u ) )
                {
                    continue;
                }
                const uint64_t placed = placeProps( input.pEntities, pCall->context, &pState->random, spawn, propInput );
                // The bit is set only after a placement that succeeded, so a place-once prop that
                // fails here is tried again on the next sub-island.
                if( isOnce && placed != 0u )
                {
                    pState->placedOnceProps |= bit;
                }
            }
            // Ambience props are placed only on the call marked first, so once per island.
            for( uint32_t i = 0u; isFirst && i < input.theme.ambiencePropCount; ++i )
            {
                placeProps( input.pEntities, pCall->context, &pCall->pState->random,
                            toPropSpawnDefinition( *input.theme.ppAmbienceProps[ i ] ), propInput );
            }
        }
    }  // namespace

    // The underside: the lowest solid height of a column. It rises from boxMin.y at the centre by
    // r^exponent × thickness towards the rim, plus absolute noise × endOfWorldAmplitude, and is
    // capped at the box top. For example, r = 1, exponent 2, thickness 40 and zero noise give
    // boxMin.y + 40. Results that are not positive give 0.
    uint64_t computeSubIslandColumnHeight( float x, float z, float frequency, const TerrainContext& context )
    {
        const Vector3 centre = boxCentre( context );
        const IslandGenerationParameters& p = *context.pParameters;
        const float dx = x - centre.x;
        const float dz = z - centre.z;
        const float ax = context.size.x / 2.0f;
        const float az = context.size.z / 2.0f;
        // Distance from the box centre normalised to its ellipse: 0 at the centre, 1 at the rim,
        // above 1 outside.
        const float r = std::sqrt( ( dz / az ) * ( dz / az ) + ( dx / ax ) * ( dx / ax ) );
        const float n =
            std::fabs( context.noises[ TerrainNoise_Underside ]->sample2d( dx * frequency, dz * frequency ) ) *
            p.endOfWorldAmplitude;
        const float m =
            p.endOfWorldExponent > 0.0f ? std::pow( r, p.endOfWorldExponent ) * context.baseThickness : 0.0f;
        const float height = std::min( std::trunc( context.boxMax.y ), std::trunc( n + context.boxMin.y + m ) );
        return height > 0.0f ? uint64_t( height ) : 0u;
    }

    // Tells whether a voxel is removed by caves, rifts or the island hole, tested in that order.
    // The first two return only when they carve, so a voxel missed by them still goes on to the
    // hole test.
    bool isCarvedVoxel( const Vector3& p, const CarveInput& carve, const TerrainContext& context )
    {
        const IslandGenerationParameters& parameters = *context.pParameters;
        if( parameters.generateCaves && parameters.caveAmplitude > 0.0f )
        {
            float s = 1.0f;
            if( parameters.sealFalltrapCaves )
            {
                // Falltrap sealing fades caves out near the surface. The factor is 0 down to 4
                // voxels below it and rises to 1 at 20 below. For example, 12 voxels down gives
                // 0.5.
                s = std::clamp( ( getSurfaceHeight( context, p.x, p.z ) - p.y - 4.0f ) / 16.0f, 0.0f, 1.0f );
            }
            const Noise& caves = *context.noises[ TerrainNoise_Caves ];
            const float cf = carve.caveFrequency;
            float c = caves.sample3d( cf * p.x, cf * p.y, cf * p.z ) * s * parameters.caveAmplitude;
            // The noise difference between 4 above and 2.4 below, taken off the cave value,
            // flattens cave ceilings where the noise is rising.
            const float ceiling = std::clamp( ( caves.sample3d( cf * p.x, cf * ( p.y + 4.0f ), cf * p.z ) -
                                                caves.sample3d( cf * p.x, cf * ( p.y - 2.4f ), cf * p.z ) ) *
                                                  s * parameters.caveAmplitude,
                                              0.0f, 1.0f );
            c = c - std::min( c, ceiling );
            if( c > 0.5f )
            {
                return true;
            }
        }
        if( parameters.generateRifts && parameters.riftAmplitude > 0.0f )
        {
            const float rf = carve.riftFrequency;
            const float e = context.noises[ TerrainNoise_Rifts ]->sample3d( ( p.x - context.size.x / 2.0f ) * rf,
                                                                            ( p.y - context.size.y / 2.0f ) * rf * 0.1f,
                                                                            ( p.z - context.size.z / 2.0f ) * rf );
            // Rifts are thin sheets where the noise is close to zero. Amplitude 10 and frequency 5
            // give a half-width of 0.05 in noise units. The y coordinate is scaled by 0.1 so the
            // sheets run steeply vertical.
            if( parameters.riftAmplitude * parameters.riftFrequency * 0.001f > std::fabs( e ) )
            {
                return true;
            }
        }
        const float T = context.baseThickness;
        // The hole starts this share of the base thickness above the box floor; nothing below it
        // is carved by the hole.
        const float holeStart = parameters.islandHoleLowerStartPercentageY * T + context.boxMin.y;
        if( parameters.generateIslandHole && p.y >= holeStart )
        {
            const Vector3 centre = boxCentre( context );
            const float cx =
                std::sin( carve.holeAngle ) * context.size.x * parameters.islandHoleCenterOffset + centre.x;
            const float cz =
                std::cos( carve.holeAngle ) * context.size.z * parameters.islandHoleCenterOffset + centre.z;
            const float f = parameters.islandHoleFrequency / 128.0f;
            const float n =
                std::fabs( context.noises[ TerrainNoise_Underside ]->sample2d( ( p.x - cx ) * f, ( p.z - cz ) * f ) ) *
                parameters.islandHoleAmplitude;
            const float B = parameters.baseAmplitude / 4.0f + T;
            // Vertical progress through the hole, shaped by the exponent and disturbed by noise.
            // It blends the radius from the lower to the upper percentage of the half-size: 0 at
            // the start height, reaching 1 about B voxels above it.
            const float L = std::pow( ( p.y - holeStart ) / B, 1.0f / parameters.islandHoleExponent ) + n / B;
            const float upperZ = parameters.islandHoleUpperRadiusPercentage * context.size.z / 2.0f;
            const float lowerZ = parameters.islandHoleLowerRadiusPercentage * context.size.z / 2.0f;
            const float upperX = parameters.islandHoleUpperRadiusPercentage * context.size.x / 2.0f;
            const float lowerX = parameters.islandHoleLowerRadiusPercentage * context.size.x / 2.0f;
            const float rz = std::max( 0.0f, ( upperZ - lowerZ ) * L + lowerZ );
            const float rx = std::max( 0.0f, ( upperX - lowerX ) * L + lowerX );
            // A zero or NaN radius (a NaN never equals itself) means no hole at this height,
            // rather than a division by zero.
            if( isWithinEpsilon( rz ) || isWithinEpsilon( rx ) || !( rz == rz ) || !( rx == rx ) )
            {
                return false;
            }
            const float u = ( p.z - cz ) / rz;
            const float v = ( p.x - cx ) / rx;
            return std::sqrt( u * u + v * v ) < 1.0f;
        }
        return false;
    }

    // A chamber meets the rain when rain exists, the bottom of its world box is at or below the
    // rain top, and the top of its box reaches the surface at the chamber's origin.
    bool intersectsRainVolume( const TerrainContext& context, const PlacedDungeonChamber& chamber, float rainTop )
    {
        if( context.pParameters == nullptr || !( rainTop > 0.0f ) || !context.pParameters->generateRain )
        {
            return false;
        }
        const AxisAlignedBox box = computeChamberWorldBox( chamber );
        if( rainTop < box.min.y )
        {
            return false;
        }
        const Vector3 translation = chamber.transform.rows[ 3 ];
        return box.max.y >= getSurfaceHeight( context, translation.x, translation.z );
    }

    // Returns false and a spacing of 0 when the island is too low for one level. For example,
    // island height 256 and 4 levels per 128 give 8 levels, so spacing is 32. A variation of 25
    // gives a jitter of floor(8) = 8, so level j = 32j plus a random value in [0, 8).
    bool fillPlateauLevels( float* pLevels, uint32_t* pSpacing, MersenneTwister* pRandom,
                            const IslandGenerationParameters& parameters, uint32_t islandHeight )
    {
        // Fewer than one level per island height would divide by zero below.
        const float perHeight = std::floor( float( islandHeight ) / 128.0f * float( parameters.plateauLevels ) );
        if( !( perHeight >= 1.0f ) || parameters.plateauLevelVariation < 0 )
        {
            traceWarning( "[worldgeneration] Plateau levels %d give no level for an island height of %u; plateaus are "
                          "left out.\n",
                          parameters.plateauLevels, islandHeight );
            *pSpacing = 0u;
            return false;
        }
        // perHeight is at least 1 here. The spacing is still 0 when perHeight exceeds the island
        // height, and the final return reports that.
        const uint32_t spacing = islandHeight / uint32_t( perHeight );
        *pSpacing = spacing;
        const float jitter = std::floor( float( spacing ) * float( parameters.plateauLevelVariation ) * 0.01f );
        for( uint32_t j = 0u; j < PlateauLevelCount; ++j )
        {
            pLevels[ j ] = pRandom->nextFloatInRange( 0.0f, jitter ) + float( j * spacing );
        }
        return spacing > 0u;
    }

    // Moves the first portal link in the island's own group (group 0) that targets the latecomer's
    // overridden cluster and island into a new group. The new group covers the latecomer's
    // entities [first, end). The remaining links are shifted down to keep their order. With an
    // empty or full ring, or no matching link, nothing changes.
    void requeueRingEntry( IslandGenerationState* pState, const LatecomerDungeonDefinition& dungeon, uint64_t first,
                           uint64_t end )
    {
        PortalLinkRing& ring = pState->ring;
        if( ring.count == 0u || ring.count >= PortalLinkRingCapacity )
        {
            return;
        }
        PortalLinkGroup& own = ring.groups[ 0 ];
        for( uint64_t i = 0u; i < own.linkCount; ++i )
        {
            const PortalTarget& link = own.links[ i ];
            if( link.targetClusterId != dungeon.overridePortalTargetClusterId ||
                link.targetIslandId != dungeon.overridePortalTargetIslandId )
            {
                continue;
            }
            PortalLinkGroup& group = ring.groups[ ring.count++ ];
            group.firstEntity = first;
            group.endEntity = end;
            group.links[ 0 ] = link;
            group.linkCount = 1u;
            for( uint64_t k = i + 1u; k < own.linkCount; ++k )
            {
                own.links[ k - 1u ] = own.links[ k ];
            }
            --own.linkCount;
            return;
        }
    }

    // Builds one sub-island or islet and places everything on it, in the phase order given by the
    // calls below. Records with a zero dimension or no parameters produce nothing. A failed
    // allocation is traced and abandons the sub-island, with any partial resources freed.
    void generateIslandTerrain( IslandGenerationState* pState, const SubIslandRecord& record, uint8_t blockType,
                                bool isFirst )
    {
        if( isWithinEpsilon( record.size.x ) || isWithinEpsilon( record.size.y ) || isWithinEpsilon( record.size.z ) ||
            record.pParameters == nullptr )
        {
            return;
        }
        const IslandGenerationInput& input = *pState->pInput;
        MemoryAllocator* pAllocator = input.pAllocator;
        TerrainCall* pCall = static_cast< TerrainCall* >(
            pAllocator->allocate( sizeof( TerrainCall ), alignof( TerrainCall ), 0u, "new:TerrainCall" ) );
        if( pCall == nullptr )
        {
            traceError( "[worldgeneration] Out of memory for a sub-island.\n" );
            return;
        }
        *pCall = TerrainCall{};
        pCall->pState = pState;
        pCall->pRecord = &record;
        pCall->blockType = blockType;
        const IslandGenerationParameters& p = *record.pParameters;
        TerrainContext& context = pCall->context;
        context.size = record.size;
        context.boxMin = record.boxMin;
        context.boxMax = record.boxMax;
        context.pParameters = record.pParameters;
        context.pFluid = input.pFluid;
        // Only the sub-island at index 0 counts as the main one. Islets built inside its pass keep
        // that index, so they count as main too.
        context.isMainSubIsland = pState->subIslandIndex == 0u;
        context.pChunks = input.pChunks;
        context.edit = VoxelEditContext{ input.pFluid, input.pBlockTypeFlags, input.pChunks, nullptr };

        // The hole angle is drawn first, then the plateau jitters and the noise seeds. This fixed
        // order of draws makes each sub-island's carving repeatable for a given seed.
        pCall->carve.holeAngle = pState->random.nextFloatInRange( 0.0f, TwoPi );
        pCall->carve.caveFrequency = p.caveFrequency / 128.0f;
        pCall->carve.riftFrequency = p.riftFrequency / 128.0f;
        // Debris takes half its smaller footprint side. Other records take the smallest of the
        // width, the depth, baseLevel and baseLevel per 128 voxels of height. For example, 200 ×
        // 256 × 180 with baseLevel 48 gives min(200, 48, 180, 96) = 48.
        context.baseThickness = record.isDebris != 0u
                                    ? std::min( record.size.x, record.size.z ) / 2.0f
                                    : std::min( std::min( record.size.x, p.baseLevel ),
                                                std::min( record.size.z, p.baseLevel / 128.0f * record.size.y ) );
        // Both maps cover the whole island, not just this box, so neighbouring lookups such as
        // findWallGround and the islet rim samples stay inside the map.
        context.pSurface = VoxelHeightMap::create( pAllocator, pState->islandMin, pState->islandMax, false );
        pCall->pPlateau = VoxelHeightMap::create( pAllocator, pState->islandMin, pState->islandMax, false );
        if( context.pSurface == nullptr || pCall->pPlateau == nullptr )
        {
            traceError( "[worldgeneration] Out of memory for the height maps of a sub-island.\n" );
            VoxelHeightMap::destroy( pAllocator, context.pSurface );
            VoxelHeightMap::destroy( pAllocator, pCall->pPlateau );
            MemoryAllocator::freeIfSet( pAllocator, pCall );
            return;
        }
        // The island's top coordinate serves as its height when spacing the plateau levels.
        pCall->hasLevels =
            fillPlateauLevels( pCall->levels, &pCall->spacing, &pState->random, p, uint32_t( pState->islandMax.y ) );
        for( uint32_t i = 0u; i < TerrainNoise_Count; ++i )
        {
            Noise::create( &pCall->noises[ i ], &pState->random );
            context.noises[ i ] = &pCall->noises[ i ];
        }

        shapeSurface( pCall );
        // Islets come after the surface is shaped, because they sample the rim surface, and before
        // the columns are filled.
        if( pState->isLarge && record.isDebris == 0u )
        {
            buildIsletRings( pCall );
        }
        buildColumns( pCall );
        pCall->rainTop = computeRainTop( *pCall );
        // A full decay skips the wall; any lower decay builds it undecayed through a copy of the
        // parameters.
        if( p.generateIslandWall && p.islandWallDecay < 1.0f )
        {
            // The wall is built undecayed; the record's parameters stay as the theme has them.
            IslandGenerationParameters wall = p;
            wall.islandWallDecay = 0.0f;
            buildWall( pCall, &wall );
        }
        if( record.isDebris == 0u && context.pFluid != nullptr && pCall->rainTop > 0.0f && p.generateRain )
        {
            fillRain( pCall );
        }
        if( record.isDebris == 0u && context.pFluid != nullptr )
        {
            settleWater( *pCall );
        }
        // Dungeons come after the terrain and water, so rain checks and chamber carving see the
        // final voxels. Deposits and props follow, on terrain that already holds the dungeons.
        placeDungeons( pCall );
        placeDeposits( pCall );
        placeThemeProps( pCall, isFirst );

        // The plateau map is needed until computeRainTop and findWallCap have run; both maps are
        // freed only here.
        VoxelHeightMap::destroy( pAllocator, pCall->pPlateau );
        VoxelHeightMap::destroy( pAllocator, context.pSurface );
        MemoryAllocator::freeIfSet( pAllocator, pCall );
    }
}  // namespace quor
