/*
 * Implements the candidate scans that IslandAnalysis::update drives through restart, isExhausted
 * and next. Each scan keeps its own cursor: a grid point, a list index or a sample count. next
 * copies the current point and moves the cursor on before testing it, so a rejected point still
 * moves the pass forward; it answers false for a reject and writes a node position otherwise. The
 * shared helpers read the island's fluid grid and height map. The update functions pick the column
 * test where two kinds share one scan type, then hand the scan to the analysis.
 */
#include "vx_world/sources/global/island_analysis_kinds.h"

#include "base/sources/global/random.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_height_map.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // Columns closer than 4 to the map edge are rejected. Keeping cx and cz at least 4 also
        // lets isFlat subtract up to 3 from them without unsigned wrap-around.
        constexpr uint32_t BorderMargin = 4u;
        // A cell holds fluid above half a cell (level above 63.5 of 127); it is full at 127.
        constexpr uint8_t HoldsFluidLevel = 64u;
        constexpr uint8_t FullFluidLevel = 127u;
        // Both the floor hit and the ceiling hit of a cave point must report this block type.
        constexpr uint8_t CaveRockBlock = 1u;
        constexpr float CaveWrap = 127.0f;
        // Cave points start at 2 and step by 4 on every axis, so they sit at 2, 6, 10, and so on.
        constexpr float CaveStep = 4.0f;
        constexpr float CaveStart = 2.0f;
        // Squared values: floor and ceiling hits at least 4 apart, and the floor at most 4 below
        // the scan point.
        constexpr float MinimumHeadRoomSquared = 16.0f;
        constexpr float MaximumFloorDistance = 4.0f;

        // Distance in the x/z plane only. The column and random scans use it for the spawn test,
        // so height does not count there.
        float getHorizontalDistanceSquared( const Vector3& a, const Vector3& b )
        {
            const float dx = a.x - b.x;
            const float dz = a.z - b.z;
            return dx * dx + dz * dz;
        }

        // Adds the height difference, so this is the full 3D squared distance. The cave and forest
        // scans use it.
        float getDistanceSquaredFromHorizontal( const Vector3& a, const Vector3& b )
        {
            const float dy = a.y - b.y;
            return getHorizontalDistanceSquared( a, b ) + dy * dy;
        }

        // The fluid level of a cell of the island's fluid grid; false outside it (which rejects the candidate).
        bool readFluidLevel( uint8_t* pLevel, VoxelFluidLevels* pFluid, const IslandAnalysis& analysis, float x,
                             float y, float z )
        {
            // The range test is written as a negated conjunction so that a NaN coordinate also
            // fails. Only in-range values reach the uint32_t truncation.
            if( !( x >= 0.0f && y >= 0.0f && z >= 0.0f ) || x >= float( analysis.width ) ||
                y >= float( analysis.height ) || z >= float( analysis.depth ) )
            {
                return false;
            }
            *pLevel = pFluid->getLevel( uint32_t( x ), uint32_t( y ), uint32_t( z ) );
            return true;
        }

        // A cell outside the grid counts as neither dry nor full, so a point there is rejected
        // either way.
        bool isDryCell( VoxelFluidLevels* pFluid, const IslandAnalysis& analysis, float x, float y, float z )
        {
            uint8_t level = 0u;
            return readFluidLevel( &level, pFluid, analysis, x, y, z ) && level < HoldsFluidLevel;
        }

        bool isFullCell( VoxelFluidLevels* pFluid, const IslandAnalysis& analysis, float x, float y, float z )
        {
            uint8_t level = 0u;
            return readFluidLevel( &level, pFluid, analysis, x, y, z ) && level == FullFluidLevel;
        }

        bool isInsideMap( const VoxelHeightMap* pMap, const Vector3& point )
        {
            return point.x >= 0.0f && point.z >= 0.0f && point.x < float( pMap->getWidth() ) &&
                   point.z < float( pMap->getDepth() );
        }

        // The 37 columns within 3 on each axis and 4 in sum must all stand at the height.
        bool isFlat( const VoxelHeightMap* pMap, uint32_t cx, uint32_t cz, uint8_t height )
        {
            // Each offset pair is read in all four mirror quadrants, so axis columns are read more
            // than once. Callers keep cx and cz at least 4 from the edges, which keeps cx - 3 and
            // cx + 3 inside the map.
            for( uint32_t dx = 0u; dx <= 3u; ++dx )
            {
                for( uint32_t dz = 0u; dz <= 3u && dx + dz <= 4u; ++dz )
                {
                    if( pMap->getHeight( cx - dx, cz - dz ) != height || pMap->getHeight( cx + dx, cz - dz ) != height ||
                        pMap->getHeight( cx - dx, cz + dz ) != height || pMap->getHeight( cx + dx, cz + dz ) != height )
                    {
                        return false;
                    }
                }
            }
            return true;
        }

        // The tests BattleField and UnderWater share: away from the spawn and the border, on ground. The height is
        // answered for the rest of the test.
        bool passesColumnTests( uint8_t* pHeight, const VoxelHeightMap* pMap, const Vector3& point,
                                const Vector3& spawnPosition )
        {
            if( getHorizontalDistanceSquared( point, spawnPosition ) < IslandAnalysisSpawnDistanceSquared )
            {
                return false;
            }
            const uint64_t width = pMap->getWidth();
            const uint64_t depth = pMap->getDepth();
            const uint32_t cx = uint32_t( point.x );
            const uint32_t cz = uint32_t( point.z );
            // Example: width 64 accepts cx from 4 to 59, because cx = 60 gives 60 + 4 >= 64.
            if( cx < BorderMargin || cx + BorderMargin >= width || cz < BorderMargin )
            {
                return false;
            }
            const uint8_t height = pMap->getHeight( cx, cz );
            // A column whose height is zero is rejected.
            if( height == 0u || cz + BorderMargin >= depth )
            {
                return false;
            }
            *pHeight = height;
            return true;
        }
    }  // namespace

    float drawUnitFloat( MwcRandom* pRandom )
    {
        return mapToFloatRange( pRandom->nextUint32(), 0.0f, 1.0f );
    }

    void ColumnScanState::restart( const IslandAnalysis& analysis )
    {
        (void)analysis;
        // The 0.5 offsets put the first point at the centre of column (0, 0).
        scanPoint = Vector3{ 0.5f, 0.5f, 0.5f, 0.0f };
    }

    bool ColumnScanState::isExhausted( const IslandAnalysis& analysis ) const
    {
        (void)analysis;
        // Only the x/z position is tested. next wraps x itself, so the pass ends when z runs past
        // the map's depth.
        return !isInsideMap( pHeightMap, scanPoint );
    }

    bool ColumnScanState::next( const IslandAnalysis& analysis, Vector3* pNodePosition )
    {
        const Vector3 point = scanPoint;
        scanPoint.x += 1.0f;
        // Example: with width 64, x runs 0.5, 1.5, ..., 63.5. The next step gives 64.5, so x goes
        // back to 0.5 and z increases by one.
        if( scanPoint.x >= float( pHeightMap->getWidth() ) )
        {
            scanPoint.x = 0.5f;
            scanPoint.z += 1.0f;
        }

        uint8_t height = 0u;
        if( !passesColumnTests( &height, pHeightMap, point, spawnPosition ) )
        {
            return false;
        }
        // x and z are truncated to cell indices for the fluid grid. t is the column's height, used
        // as the y index of the first cell tested.
        const float x = float( uint32_t( point.x ) );
        const float z = float( uint32_t( point.z ) );
        const float t = float( height );
        if( kind == IslandArea_UnderWater )
        {
            if( !isFullCell( pFluid, analysis, x, t, z ) || !isFullCell( pFluid, analysis, x, t + 1.0f, z ) ||
                !isFullCell( pFluid, analysis, x, t + 2.0f, z ) )
            {
                return false;
            }
        }
        else if( !isDryCell( pFluid, analysis, x, t, z ) )
        {
            return false;
        }
        if( !isFlat( pHeightMap, uint32_t( point.x ), uint32_t( point.z ), height ) )
        {
            return false;
        }
        *pNodePosition = Vector3{ point.x, t + 0.5f, point.z, 0.0f };
        return true;
    }

    void CaveScanState::restart( const IslandAnalysis& analysis )
    {
        (void)analysis;
        scanPoint = Vector3{ CaveStart, CaveStart, CaveStart, 0.0f };
    }

    bool CaveScanState::isExhausted( const IslandAnalysis& analysis ) const
    {
        (void)analysis;
        // x and y wrap inside next, so the pass ends once z leaves the chunk box.
        const Vector3& minimum = pChunks->boxMin;
        const Vector3& maximum = pChunks->boxMax;
        return !( scanPoint.x >= minimum.x && scanPoint.y >= minimum.y && scanPoint.z >= minimum.z &&
                  scanPoint.x < maximum.x && scanPoint.y < maximum.y && scanPoint.z < maximum.z );
    }

    bool CaveScanState::next( const IslandAnalysis& analysis, Vector3* pNodePosition )
    {
        const Vector3 point = scanPoint;
        // Rows wrap at 127 whatever the island's size, so on larger islands only x and y up to 126 are examined;
        // an island narrower or lower than that wraps at its own edge, or the first row would leave the box and
        // end the pass.
        const float wrapX = std::min( CaveWrap, pChunks->boxMax.x );
        const float wrapY = std::min( CaveWrap, pChunks->boxMax.y );
        scanPoint.x += CaveStep;
        if( scanPoint.x >= wrapX )
        {
            scanPoint.x = CaveStart;
            scanPoint.y += CaveStep;
            if( scanPoint.y >= wrapY )
            {
                scanPoint.y = CaveStart;
                scanPoint.z += CaveStep;
            }
        }

        // The point's own voxel must be empty (0), far from the spawn, and dry.
        if( pChunks->getVoxel( encodeVoxelMortonIndex( point ) ) != 0u ||
            getDistanceSquaredFromHorizontal( point, spawnPosition ) < IslandAnalysisSpawnDistanceSquared ||
            !isDryCell( pFluid, analysis, std::floor( point.x ), std::floor( point.y ), std::floor( point.z ) ) )
        {
            return false;
        }
        // The column queries start half a voxel inside the point, for example (2.5, 2.5, 2.5) for
        // the first point.
        const Vector3 start{ point.x + 0.5f, point.y + 0.5f, point.z + 0.5f, 0.0f };
        const VoxelColumnClasses ground{ true, true, false, false };
        VoxelHit floor = {};
        VoxelHit ceiling = {};
        // Both queries must report a hit within CaveColumnQueryLength, otherwise the point is
        // dropped.
        if( !VoxelWorld::queryColumn( pChunks, &floor, nullptr, start, 2u, CaveColumnQueryLength, ground ) ||
            !VoxelWorld::queryColumn( pChunks, &ceiling, nullptr, start, 3u, CaveColumnQueryLength, ground ) )
        {
            return false;
        }
        // Example: a point at y = 10 with its floor hit at y = 5 is rejected, because 10 - 5 > 4.
        if( floor.blockType != CaveRockBlock || ceiling.blockType != CaveRockBlock ||
            getDistanceSquaredFromHorizontal( floor.position, ceiling.position ) < MinimumHeadRoomSquared ||
            point.y - floor.position.y > MaximumFloorDistance )
        {
            return false;
        }
        *pNodePosition = floor.position;
        return true;
    }

    bool ForestScanState::addEntity( EntityId entityId )
    {
        // A full list refuses the id; the caller sees false.
        if( count >= ForestScanCapacity )
        {
            return false;
        }
        entityIds[ count++ ] = entityId;
        return true;
    }

    void ForestScanState::removeEntity( EntityId entityId )
    {
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( entityIds[ index ] == entityId )
            {
                // Shifting keeps the remaining ids in insertion order, at a cost linear in count.
                std::copy( entityIds + index + 1u, entityIds + count, entityIds + index );
                --count;
                return;
            }
        }
    }

    void ForestScanState::restart( const IslandAnalysis& analysis )
    {
        (void)analysis;
        // Only the cursor resets, so the list carries over from one pass to the next.
        cursor = 0u;
    }

    bool ForestScanState::isExhausted( const IslandAnalysis& analysis ) const
    {
        (void)analysis;
        return cursor >= count;
    }

    bool ForestScanState::next( const IslandAnalysis& analysis, Vector3* pNodePosition )
    {
        // This reads entityIds[cursor] without a bounds test, so it relies on isExhausted having
        // returned false first.
        const EntityId entityId = entityIds[ cursor ];
        ++cursor;
        Vector3 position = {};
        // An entity without a position is skipped, as are ones near the spawn or standing in
        // fluid.
        if( !pEntities->getEntityPosition( entityId, &position ) ||
            getDistanceSquaredFromHorizontal( position, spawnPosition ) < IslandAnalysisSpawnDistanceSquared ||
            !isDryCell( pFluid, analysis, std::floor( position.x ), std::floor( position.y ), std::floor( position.z ) ) )
        {
            return false;
        }
        *pNodePosition = position;
        return true;
    }

    void RandomSurfaceScanState::restart( const IslandAnalysis& analysis )
    {
        (void)analysis;
        // Each pass starts at the corner column (0.5, 0.5) and draws no samples yet.
        scanPoint = Vector3{ 0.5f, 0.5f, 0.5f, 0.0f };
        sampleCount = 0u;
    }

    bool RandomSurfaceScanState::isExhausted( const IslandAnalysis& analysis ) const
    {
        (void)analysis;
        return !isInsideMap( pHeightMap, scanPoint );
    }

    bool RandomSurfaceScanState::next( const IslandAnalysis& analysis, Vector3* pNodePosition )
    {
        const Vector3 point = scanPoint;
        // Trace: the first call tests the corner and draws sample 1, and call 513 tests sample
        // 512. That call moves the point to -1, which makes isExhausted true. A pass therefore
        // tests 513 points.
        if( sampleCount >= RandomSurfaceSampleCount )
        {
            scanPoint.x = -1.0f;
            scanPoint.z = -1.0f;
        }
        else
        {
            // Draws lie in [0, width - 1). With width 64, x < 63, so truncation gives columns 0 to
            // 62.
            scanPoint.x = drawUnitFloat( pRandom ) * float( pHeightMap->getWidth() - 1u );
            scanPoint.z = drawUnitFloat( pRandom ) * float( pHeightMap->getDepth() - 1u );
            ++sampleCount;
        }

        if( getHorizontalDistanceSquared( point, spawnPosition ) < IslandAnalysisSpawnDistanceSquared )
        {
            return false;
        }
        // Unlike the column scan, x and z are not centred. They are truncated only to index the
        // map and the fluid grid.
        const uint8_t height = pHeightMap->getHeight( uint32_t( point.x ), uint32_t( point.z ) );
        const float t = float( height );
        if( height == 0u || !isDryCell( pFluid, analysis, float( uint32_t( point.x ) ), t, float( uint32_t( point.z ) ) ) )
        {
            return false;
        }
        *pNodePosition = Vector3{ point.x, t + 0.5f, point.z, 0.0f };
        return true;
    }

    void updateBattleField( IslandAnalysis* pAnalysis, ColumnScanState* pScan, float dt )
    {
        // BattleField and UnderWater share ColumnScanState. Setting kind on every call makes next
        // apply the test for the update being run, whatever was set before.
        pScan->kind = IslandArea_BattleField;
        pAnalysis->update( pScan, dt );
    }

    void updateCaveFloor( IslandAnalysis* pAnalysis, CaveScanState* pScan, float dt )
    {
        pAnalysis->update( pScan, dt );
    }

    void updateForest( IslandAnalysis* pAnalysis, ForestScanState* pScan, float dt )
    {
        pAnalysis->update( pScan, dt );
    }

    void updateUnderWater( IslandAnalysis* pAnalysis, ColumnScanState* pScan, float dt )
    {
        pScan->kind = IslandArea_UnderWater;
        pAnalysis->update( pScan, dt );
    }

    void updateRandomOnSurface( IslandAnalysis* pAnalysis, RandomSurfaceScanState* pScan, float dt )
    {
        pAnalysis->update( pScan, dt );
    }
}  // namespace quor
