/*
 * Builds the noisy terrain around placed dungeon chambers and decides which voxels belong to it.
 * The setup functions turn a chamber's world box into a shape: an inner box whose half extents the
 * noise moves, a scan box that bounds every voxel the shape can reach, and the noise settings. The
 * membership tests add a noise displacement to the half extents and sum a quartic edge falloff per
 * axis. fillRegion and carveAboveEntrance walk the scan box clipped to the terrain, skip voxels
 * inside any chamber box of the layout, and write or clear voxels through the terrain's edit
 * context.
 */
#include "worldgeneration/sources/global/dungeon_earthworks.h"

#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "worldgeneration/sources/global/dungeon_stamping.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // How far the shell's scan box reaches past the chamber box on every side, and also the
        // shell's offset, so before noise the shell surface sits about this many voxels outside
        // the chamber.
        constexpr float ShellGrowth = 3.0f;
        // Width of the band at a shape's edge where roundingTerm climbs from 0 to 1; both the
        // shell and the foundation use it.
        constexpr float ShellRounding = 11.0f;
        // Multiplies a voxel's y before the noise is sampled, so the displacement changes slowly
        // with height: 17/128 is about 0.13 noise units per voxel row.
        constexpr float ShellVerticalScale = 17.0f / 128.0f;
        // The same kind of height scale as the shell's, but larger, so the foundation's surface
        // varies faster with depth.
        constexpr float FoundationVerticalScale = 25.0f / 128.0f;
        // Multiplies the foundation's noise sample before it is added to its x and z half widths.
        constexpr float FoundationAmplitude = 2.5f;
        // Horizontal margin of the foundation's scan box beyond the chamber box.
        constexpr float FoundationReach = 5.5f;

        Vector3 centreOf( const AxisAlignedBox& box )
        {
            return Vector3{ ( box.min.x + box.max.x ) / 2.0f, ( box.min.y + box.max.y ) / 2.0f,
                            ( box.min.z + box.max.z ) / 2.0f, 0.0f };
        }

        Vector3 halfExtentsOf( const AxisAlignedBox& box )
        {
            return Vector3{ ( box.max.x - box.min.x ) / 2.0f, ( box.max.y - box.min.y ) / 2.0f,
                            ( box.max.z - box.min.z ) / 2.0f, 0.0f };
        }

        // The noise varies with the direction round the centre and with the height.
        float sampleDisplacement( const Vector3& voxel, const Vector3& centre, const Noise& noise, float horizontalOffset,
                                  float verticalScale, float amplitude )
        {
            // Sample at the voxel's centre, not its minimum corner.
            const float qx = voxel.x + 0.5f;
            const float qy = voxel.y + 0.5f;
            const float qz = voxel.z + 0.5f;
            // Only the xz direction from the voxel toward the centre is kept; y drops out, so the
            // noise depends on the compass direction and the height alone.
            const float dx = centre.x - qx;
            const float dz = centre.z - qz;
            const float lengthSquared = dx * dx + dz * dz;
            float nx = 0.0f;
            float nz = 0.0f;
            // Normalise only when the horizontal length squared is above 1e-20; a voxel centre on
            // the shape's vertical axis keeps nx = nz = 0 and samples the noise at the centre
            // itself.
            if( lengthSquared > std::max( lengthSquared * 1e-20f, 1e-20f ) )
            {
                const float inverse = 1.0f / std::sqrt( lengthSquared );
                nx = dx * inverse;
                nz = dz * inverse;
            }
            // The sample point lies on a ring of radius horizontalOffset round the centre, so
            // every voxel in the same direction and row gets the same displacement, however far it
            // is from the centre.
            return noise.sample3d( centre.x + nx * horizontalOffset, qy * verticalScale + centre.y,
                                   centre.z + nz * horizontalOffset ) *
                   amplitude;
        }

        // Zero inside the flat core of the half width, then ((distance - (width - rounding)) /
        // rounding)^4, which reaches exactly 1 at distance == width. Example: width 8, rounding
        // 11: at distance 0 the term is (3/11)^4, about 0.006, and at distance 8 it is 1.
        float roundingTerm( float distance, float width, float rounding )
        {
            if( distance < width - rounding )
            {
                return 0.0f;
            }
            const float t = ( distance - ( width - rounding ) ) / rounding;
            return t * t * t * t;
        }

        // Intersection of the scan box with the terrain box, so no voxel outside the terrain is
        // visited.
        AxisAlignedBox clipToTerrain( const AxisAlignedBox& scan, const TerrainContext& terrain )
        {
            return AxisAlignedBox{ Vector3{ std::max( scan.min.x, terrain.boxMin.x ), std::max( scan.min.y, terrain.boxMin.y ),
                                            std::max( scan.min.z, terrain.boxMin.z ), 0.0f },
                                   Vector3{ std::min( scan.max.x, terrain.boxMax.x ), std::min( scan.max.y, terrain.boxMax.y ),
                                            std::min( scan.max.z, terrain.boxMax.z ), 0.0f } };
        }

        // A voxel counts as empty when its chunk is not loaded or its type is 0.
        bool isVoxelEmpty( const TerrainContext& terrain, VoxelIndex index )
        {
            return terrain.pChunks->findChunk( getChunkIndex( index ) ) == nullptr || terrain.pChunks->getVoxel( index ) == 0u;
        }

        // Visits every voxel of the region outside the chamber boxes that meet it, x outermost.
        template< typename Visit >
        void forEachFreeVoxel( const AxisAlignedBox& region, const DungeonLayout& layout, Visit visit )
        {
            // Gathered once per region, so each voxel is tested only against the chambers that
            // meet the region; collectChamberBoxes appends to the list, which is why the count is
            // cleared first.
            DungeonBoxList boxes;
            boxes.count = 0u;
            collectChamberBoxes( &boxes, region, layout );
            // Each axis runs from floor(min) up to but not including ceil(max): min.x 2.5 and
            // max.x 5.2 visit x = 2, 3, 4 and 5.
            const float endX = std::ceil( region.max.x );
            const float endY = std::ceil( region.max.y );
            const float endZ = std::ceil( region.max.z );
            for( float x = std::floor( region.min.x ); x < endX; x += 1.0f )
            {
                for( float y = std::floor( region.min.y ); y < endY; y += 1.0f )
                {
                    for( float z = std::floor( region.min.z ); z < endZ; z += 1.0f )
                    {
                        const Vector3 voxel{ x, y, z, 0.0f };
                        // The voxel's minimum corner is tested against half-open boxes, so a
                        // chamber with whole-number bounds excludes exactly its own voxels.
                        if( !isInsideAnyBox( voxel, boxes ) )
                        {
                            visit( voxel );
                        }
                    }
                }
            }
        }

        // Places blockType in every free voxel of the clipped scan that passes the shape test, has
        // a valid Morton index and is empty. The clipped region is returned even when nothing was
        // placed.
        template< typename Contains >
        AxisAlignedBox fillRegion( const TerrainContext& terrain, const AxisAlignedBox& scan, const DungeonLayout& layout,
                                   uint8_t blockType, uint8_t updateIslandAnalysis, Contains contains )
        {
            const AxisAlignedBox region = clipToTerrain( scan, terrain );
            forEachFreeVoxel( region, layout, [ & ]( const Vector3& voxel ) {
                if( !contains( voxel ) )
                {
                    return;
                }
                const VoxelIndex index = encodeVoxelMortonIndex( voxel );
                // Voxels whose coordinates encode to InvalidVoxelIndex are skipped rather than
                // written.
                if( index != InvalidVoxelIndex && isVoxelEmpty( terrain, index ) )
                {
                    placeGeneratedBlock( terrain.edit, blockType, index, updateIslandAnalysis );
                }
            } );
            return region;
        }
    }  // namespace

    // Example: an entrance margin of 4 gives a rounding of 4 * 1.5 + 2 = 8.
    float computeEntranceRounding( float x )
    {
        return x * 1.5f + 2.0f;
    }

    // The shell's inner box is the chamber box, and the offset of 3 widens every half extent
    // before the noise is added. The noise is sampled on a ring of radius 1 with amplitude 1.
    void setupChamberShellShape( NoisyBoxShape* pShape, const Noise* pNoise, const PlacedDungeonChamber& chamber )
    {
        const AxisAlignedBox box = computeChamberWorldBox( chamber );
        pShape->inner = box;
        pShape->scan = AxisAlignedBox{ Vector3{ box.min.x - ShellGrowth, box.min.y - ShellGrowth, box.min.z - ShellGrowth, 0.0f },
                                       Vector3{ box.max.x + ShellGrowth, box.max.y + ShellGrowth, box.max.z + ShellGrowth, 0.0f } };
        pShape->offset = ShellGrowth;
        pShape->rounding = ShellRounding;
        pShape->pNoise = pNoise;
        pShape->horizontalNoiseOffset = 1.0f;
        pShape->verticalNoiseScale = ShellVerticalScale;
        pShape->noiseAmplitude = 1.0f;
    }

    // The inner box starts b above the chamber's ground row (min.y plus groundOffset), and the
    // offset b widens it by b on every side. Its bottom therefore falls back to about the ground
    // and its top rises b above the chamber, which is why the scan starts at ground and ends b
    // above max.y.
    void setupEntranceClearingShape( NoisyBoxShape* pShape, const Noise* pNoise, const PlacedDungeonChamber& chamber )
    {
        const AxisAlignedBox box = computeChamberWorldBox( chamber );
        const float b = computeEntranceMargin( chamber.size.x, chamber.size.z );
        const float ground = box.min.y + chamber.groundOffset;
        pShape->inner = AxisAlignedBox{ Vector3{ box.min.x, ground + b, box.min.z, 0.0f }, box.max };
        pShape->scan = AxisAlignedBox{ Vector3{ box.min.x - b, ground, box.min.z - b, 0.0f },
                                       Vector3{ box.max.x + b, box.max.y + b, box.max.z + b, 0.0f } };
        pShape->offset = b;
        pShape->rounding = computeEntranceRounding( b );
        pShape->pNoise = pNoise;
        pShape->horizontalNoiseOffset = 2.0f;
        pShape->verticalNoiseScale = ShellVerticalScale;
        pShape->noiseAmplitude = 1.0f;
    }

    // The inner box spans the chamber in x and z, from the ground down to at least taperHeight
    // below it, or lower if the chamber's bottom is lower. The scan widens x and z by
    // FoundationReach and snaps outward to whole voxels.
    void setupEntranceFoundationShape( FoundationShape* pShape, const Noise* pNoise, const PlacedDungeonChamber& chamber )
    {
        const AxisAlignedBox box = computeChamberWorldBox( chamber );
        const float ground = box.min.y + chamber.groundOffset;
        pShape->taperHeight = 1.5f;
        pShape->minimumWidth = 3.0f;
        pShape->extraWidth = 3.0f;
        pShape->rounding = ShellRounding;
        pShape->pNoise = pNoise;
        pShape->horizontalNoiseOffset = 1.0f;
        pShape->verticalNoiseScale = FoundationVerticalScale;
        pShape->noiseAmplitude = FoundationAmplitude;
        // taperHeight must be set before this line because the inner box's bottom reads it.
        pShape->inner = AxisAlignedBox{ Vector3{ box.min.x, std::min( box.min.y, ground - pShape->taperHeight ), box.min.z, 0.0f },
                                        Vector3{ box.max.x, ground, box.max.z, 0.0f } };
        const Vector3 h = halfExtentsOf( pShape->inner );
        // Below the inner box the foundation loses one voxel of half width per row, starting at h
        // + extraWidth and giving out below minimumWidth. With extraWidth equal to minimumWidth,
        // that is at most min(h.x, h.z) rows, which is how far the scan reaches down.
        pShape->scan = AxisAlignedBox{
            Vector3{ std::floor( box.min.x - FoundationReach ),
                     std::floor( pShape->inner.min.y - std::max( 0.0f, std::min( h.x, h.z ) ) ),
                     std::floor( box.min.z - FoundationReach ), 0.0f },
            Vector3{ std::ceil( box.max.x + FoundationReach ), std::ceil( ground ), std::ceil( box.max.z + FoundationReach ),
                     0.0f } };
    }

    // One displacement, noise times amplitude plus offset, is added to all three half extents. If
    // any resulting half width is not positive the voxel is outside. Otherwise the three rounding
    // terms must sum below 1. Example: half extent 5, offset 3 and noise 0 give a width of 8, and
    // a voxel centre 8 from the centre on x scores 1 and is outside.
    bool isInsideNoisyBox( const Vector3& voxel, const NoisyBoxShape& shape )
    {
        const Vector3 m = centreOf( shape.inner );
        const Vector3 h = halfExtentsOf( shape.inner );
        const float o = sampleDisplacement( voxel, m, *shape.pNoise, shape.horizontalNoiseOffset, shape.verticalNoiseScale,
                                            shape.noiseAmplitude ) +
                        shape.offset;
        const float wx = h.x + o;
        const float wy = h.y + o;
        const float wz = h.z + o;
        if( wx <= 0.0f || wy <= 0.0f || wz <= 0.0f )
        {
            return false;
        }
        const float r = shape.rounding;
        return roundingTerm( std::fabs( m.x - ( voxel.x + 0.5f ) ), wx, r ) +
                   roundingTerm( std::fabs( m.y - ( voxel.y + 0.5f ) ), wy, r ) +
                   roundingTerm( std::fabs( m.z - ( voxel.z + 0.5f ) ), wz, r ) <
               1.0f;
    }

    // Depth is measured down from the inner top, the ground. Within taperHeight of it the half
    // widths grow linearly from h to h + extraWidth, so at depth 0.75 with h.x 4 and extraWidth 3,
    // wx = 4 + 1.5 = 5.5. Only x and z are tested; the scan box alone bounds the shape vertically.
    bool isInsideFoundation( const Vector3& voxel, const FoundationShape& shape )
    {
        const Vector3 m = centreOf( shape.inner );
        const Vector3 h = halfExtentsOf( shape.inner );
        const float depth = shape.inner.max.y - voxel.y;
        float wx;
        float wz;
        if( depth < shape.taperHeight )
        {
            wx = shape.extraWidth * depth / shape.taperHeight + h.x;
            wz = shape.extraWidth * depth / shape.taperHeight + h.z;
        }
        else
        {
            wx = shape.extraWidth + h.x;
            wz = shape.extraWidth + h.z;
            if( voxel.y < shape.inner.min.y )
            {
                // Below the entrance the foundation narrows by one voxel per voxel of depth.
                wx -= shape.inner.min.y - voxel.y;
                wz -= shape.inner.min.y - voxel.y;
                if( wx < shape.minimumWidth || wz < shape.minimumWidth )
                {
                    return false;
                }
            }
        }
        // Unlike the noisy box, the foundation has no constant offset; only the noise moves its
        // sides.
        const float f = sampleDisplacement( voxel, m, *shape.pNoise, shape.horizontalNoiseOffset, shape.verticalNoiseScale,
                                            shape.noiseAmplitude );
        wx += f;
        wz += f;
        if( wx <= 0.0f || wz <= 0.0f )
        {
            return false;
        }
        return roundingTerm( std::fabs( m.x - ( voxel.x + 0.5f ) ), wx, shape.rounding ) +
                   roundingTerm( std::fabs( m.z - ( voxel.z + 0.5f ) ), wz, shape.rounding ) <
               1.0f;
    }

    // The overlap test is inclusive, so a chamber box that only touches a face of the region is
    // listed. Boxes are appended after any already in the list, and collection stops once
    // DungeonBoxListCapacity boxes are held.
    void collectChamberBoxes( DungeonBoxList* pList, const AxisAlignedBox& region, const DungeonLayout& layout )
    {
        for( uint64_t i = 0u; i < layout.count && pList->count < DungeonBoxListCapacity; ++i )
        {
            const AxisAlignedBox box = computeChamberWorldBox( layout.chambers[ i ] );
            if( box.min.x <= region.max.x && box.min.y <= region.max.y && box.min.z <= region.max.z &&
                box.max.x >= region.min.x && box.max.y >= region.min.y && box.max.z >= region.min.z )
            {
                pList->boxes[ pList->count++ ] = box;
            }
        }
    }

    // Half-open on each axis: a point on a box's max face is outside that box.
    bool isInsideAnyBox( const Vector3& point, const DungeonBoxList& list )
    {
        for( uint64_t i = 0u; i < list.count; ++i )
        {
            const AxisAlignedBox& box = list.boxes[ i ];
            if( box.min.x <= point.x && point.x < box.max.x && box.min.y <= point.y && point.y < box.max.y &&
                box.min.z <= point.z && point.z < box.max.z )
            {
                return true;
            }
        }
        return false;
    }

    AxisAlignedBox fillAroundChamber( const TerrainContext& terrain, const PlacedDungeonChamber& chamber,
                                      const DungeonLayout& layout, uint8_t blockType, uint8_t updateIslandAnalysis )
    {
        NoisyBoxShape shape;
        // Every earthworks shape draws its noise from the terrain's underside slot.
        setupChamberShellShape( &shape, terrain.noises[ TerrainNoise_Underside ], chamber );
        return fillRegion( terrain, shape.scan, layout, blockType, updateIslandAnalysis,
                           [ & ]( const Vector3& voxel ) { return isInsideNoisyBox( voxel, shape ); } );
    }

    AxisAlignedBox fillEntranceFoundation( const TerrainContext& terrain, const PlacedDungeonChamber& chamber,
                                           const DungeonLayout& layout, uint8_t blockType, uint8_t updateIslandAnalysis )
    {
        FoundationShape shape;
        setupEntranceFoundationShape( &shape, terrain.noises[ TerrainNoise_Underside ], chamber );
        return fillRegion( terrain, shape.scan, layout, blockType, updateIslandAnalysis,
                           [ & ]( const Vector3& voxel ) { return isInsideFoundation( voxel, shape ); } );
    }

    AxisAlignedBox carveAboveEntrance( const TerrainContext& terrain, const PlacedDungeonChamber& chamber,
                                       const DungeonLayout& layout, float waterLevel, uint8_t updateIslandAnalysis,
                                       const DungeonRainVolume* pRain )
    {
        NoisyBoxShape shape;
        setupEntranceClearingShape( &shape, terrain.noises[ TerrainNoise_Underside ], chamber );
        const AxisAlignedBox region = clipToTerrain( shape.scan, terrain );
        // Water is poured back only for an entrance chamber, a water level above 0 and a rain
        // volume that reaches this chamber at that level.
        const bool refill = chamber.isEntrance != 0u && waterLevel > 0.0f && pRain != nullptr &&
                            pRain->intersectsRainVolume( chamber, waterLevel );
        // The last row that receives water: a water level of 10.2 gives 11, so rows up to and
        // including y = 11 are refilled.
        const float waterTop = std::ceil( waterLevel );
        forEachFreeVoxel( region, layout, [ & ]( const Vector3& voxel ) {
            if( !isInsideNoisyBox( voxel, shape ) )
            {
                return;
            }
            const VoxelIndex index = encodeVoxelMortonIndex( voxel );
            if( index == InvalidVoxelIndex )
            {
                return;
            }
            // Only loaded, non-empty voxels are cleared. The pour below still runs for a voxel
            // that was already empty, as long as it lies inside the clearing.
            if( terrain.pChunks->findChunk( getChunkIndex( index ) ) != nullptr && terrain.pChunks->getVoxel( index ) != 0u )
            {
                worldgeneration::clearVoxel( terrain.edit, index, updateIslandAnalysis );
            }
            if( refill && voxel.y <= waterTop )
            {
                pourRainWater( terrain.pFluid, voxel, waterLevel );
            }
        } );
        return region;
    }
}  // namespace quor
