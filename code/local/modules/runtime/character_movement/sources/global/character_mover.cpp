/*
 * Moves a character body through a voxel world by testing points around it instead of a full
 * shape. computeProbeCorners places those points around the body centre, and every test here uses
 * them. moveCharacterWithCollision is the entry point. It checks entity contacts at the leading
 * point, relaxes the fluid options if the body already fails them, and accepts the target when
 * testStepAtTarget and the mesh probe allow it. Otherwise it runs up to two sweeps that find where
 * the body stops and how it slides along walls, floors and ceilings. The pass-through list is
 * built by updatePassThroughPropVoxels and sorted there, because isPassThroughVoxel searches it
 * with findSortedUint32.
 */
#include "character_movement/sources/global/character_mover.h"

#include "base/sources/global/sorted_search.h"
#include "character_movement/sources/global/movement_math.h"
#include "character_movement/sources/global/movement_mesh.h"
#include "character_movement/sources/global/player_simulation_tuning.h"
#include "collision/sources/global/coll_system.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <cmath>

namespace quor
{
    using namespace movementmath;

    namespace
    {
        // Margin added to the sine of the minimum slide angle, so a component that sits exactly at
        // the threshold does not count as a slide.
        constexpr float SlideEpsilon = 1.1920929e-7f;  // 2^-23
        // Each segment cast collects at most this many voxel hits into a stack array.
        constexpr uint32_t CastHitCapacity = 64u;
        constexpr uint32_t ColumnDown = 2u;
        constexpr uint32_t ColumnUp = 3u;
        // Number of voxels the downward column query in probeGroundHeight covers when no mesh is
        // given.
        constexpr uint32_t GroundProbeDepth = 16u;

        // Axis 0 gives x and 1 gives y. Any other value gives z.
        float getAxis( const Vector3& v, uint32_t axis ) { return axis == 0u ? v.x : ( axis == 1u ? v.y : v.z ); }

        VoxelIndex voxelAt( float x, float y, float z ) { return encodeVoxelMortonIndex( x, y, z ); }

        // A voxel outside the world never blocks: the callers decide what the outside means.
        bool blocksAt( const ChunkHandler* pVoxels, const PassThroughVoxelList* pList, float x, float y, float z )
        {
            const VoxelIndex index = voxelAt( x, y, z );
            return index != InvalidVoxelIndex && isBlockingVoxel( index, pVoxels->getVoxel( index ), pList );
        }

        // A null list gives an empty set, so the voxel queries exclude nothing.
        VoxelExclusionSet getExclusion( const PassThroughVoxelList* pList )
        {
            return pList != nullptr ? VoxelExclusionSet{ pList->indices, pList->count } : VoxelExclusionSet{ nullptr, 0u };
        }

        // Only voxels of these invisible collision types are checked for an owning prop entity in
        // updatePassThroughPropVoxels.
        bool isCollisionPropType( uint8_t type )
        {
            return type == BlockTypeIds_InvisiblePickableCollisionBlocksCameraDisplacesFluid ||
                   type == BlockTypeIds_InvisiblePickableCollisionBlocksCamera ||
                   type == BlockTypeIds_InvisibleCollision || type == BlockTypeIds_InvisiblePickableCollision;
        }

        // For unit vectors, the dot of a horizontal wall tangent with the motion is the sine of
        // the angle between the motion and the wall normal. Example: minimumSlideAngle 30 gives a
        // threshold of 0.5. A hit 20 degrees off head-on gives about 0.34, so it does not slide.
        bool countsForSlide( const Vector3& c, const Vector3& d, float sinMinimum )
        {
            return std::fabs( dot3( c, d ) ) > sinMinimum + SlideEpsilon;
        }

        // Every distance starts at the full cast length, which means no hit. wallFaces chooses
        // whether the tracker collects x/z faces or y faces.
        void resetTracker( CastTracker* pTracker, float length, bool wallFaces )
        {
            pTracker->axisDistance[ 0 ] = length;
            pTracker->axisDistance[ 1 ] = length;
            pTracker->axisDistance[ 2 ] = length;
            pTracker->distance = length;
            pTracker->normalSum = Vector3{};
            pTracker->wallFaces = wallFaces;
        }

    }  // namespace

    // Forgetting the corner entities makes the next updatePassThroughPropVoxels see every prop it
    // finds as a change, so it rebuilds the indices.
    void clearPassThroughVoxelList( PassThroughVoxelList* pList )
    {
        pList->count = 0u;
        for( EntityId& entity : pList->cornerEntities )
        {
            entity = InvalidEntityId;
        }
    }

    // A null or empty list excludes nothing. Otherwise the lookup relies on indices being sorted
    // in ascending order.
    bool isPassThroughVoxel( const PassThroughVoxelList* pList, VoxelIndex index )
    {
        return pList != nullptr && pList->count > 0u && findSortedUint32( pList->indices, pList->count, index ) != nullptr;
    }

    // A voxel blocks when its type collides, unless its index is in the pass-through list.
    bool isBlockingVoxel( VoxelIndex index, uint8_t type, const PassThroughVoxelList* pList )
    {
        return doesVoxelCollide( type ) && !isPassThroughVoxel( pList, index );
    }

    // Puts corners on the two diagonals, each radius away from the centre, with d = radius/√2 on
    // both x and z. Example: radius 0.5 gives offsets of ±0.354. y is kept. The corners are
    // written in the order (-,-), (-,+), (+,-), (+,+). A count below four writes only that many,
    // and a count above four leaves the extra entries untouched.
    void computeProbeCorners( Vector3* pCorners, uint32_t count, const Vector3& centre, float radius )
    {
        const float d = radius / std::sqrt( 2.0f );
        uint32_t written = 0u;
        for( int i = -1; i <= 1 && written < count; i += 2 )
        {
            for( int j = -1; j <= 1 && written < count; j += 2 )
            {
                pCorners[ written++ ] = Vector3{ centre.x + float( i ) * d, centre.y, centre.z + float( j ) * d, 0.0f };
            }
        }
    }

    // Finds the highest ground and the lowest ceiling over all corners. It returns false when a
    // corner is stuck, or when the gap between them is shorter than bodyHeight. With a mesh,
    // ground comes from mesh heights and blocking corner voxels are skipped. Without one, column
    // queries below each corner supply the ground.
    bool probeGroundHeight( float* pGround, float* pCeiling, const Vector3& position, const PassThroughVoxelList* pList,
                            const ChunkHandler* pVoxels, const MovementMesh* pMesh, float bodyHeight, float radius )
    {
        // The defaults lie outside the world box, one voxel below and bodyHeight above, so a
        // column with no hits never limits the result.
        float ground = pVoxels->boxMin.y - 1.0f;
        float ceiling = pVoxels->boxMax.y + bodyHeight;
        const VoxelExclusionSet excluded = getExclusion( pList );
        const VoxelColumnClasses blocking{ true, true, false, false };
        Vector3 corners[ ProbeCornerCount ];
        computeProbeCorners( corners, ProbeCornerCount, position, radius );
        // Voxel indices already examined, so corners that share a voxel are queried once.
        VoxelIndex probed[ ProbeCornerCount ];
        uint32_t probedCount = 0u;
        for( Vector3 corner : corners )
        {
            float meshHeight = 0.0f;
            if( pMesh != nullptr && pMesh->isUsableColumn( corner.x, corner.z ) &&
                pMesh->getHeight( &meshHeight, corner.x, corner.z ) )
            {
                // Mesh ground is taken for every corner, even one whose voxel was already probed.
                ground = std::fmax( ground, meshHeight );
            }
            // Corners in one voxel get the same answers: a body narrower than a voxel often has all four in one.
            const VoxelIndex cornerVoxel = encodeVoxelMortonIndex( corner );
            if( cornerVoxel != InvalidVoxelIndex )
            {
                bool seen = false;
                for( uint32_t i = 0u; i < probedCount && !seen; ++i )
                {
                    seen = probed[ i ] == cornerVoxel;
                }
                if( seen )
                {
                    continue;
                }
                probed[ probedCount++ ] = cornerVoxel;
            }
            if( blocksAt( pVoxels, pList, corner.x, corner.y, corner.z ) )
            {
                if( pMesh != nullptr )
                {
                    continue;  // the mesh stands for this column
                }
                // Without a mesh, a corner inside a block is tested one voxel higher. Example: a
                // corner at y 10.3 moves to 11.3. If that leaves the world, the raised y becomes
                // ground. If it is also blocked, the body is stuck.
                corner.y += 1.0f;
                if( !isInWorld( corner ) )
                {
                    ground = std::fmax( ground, corner.y );
                    continue;
                }
                if( blocksAt( pVoxels, pList, corner.x, corner.y, corner.z ) )
                {
                    return false;  // stuck: inside a block with another one above
                }
            }
            VoxelHit hit{};
            // The downward query runs only without a mesh. The upward query below runs in both
            // cases, starting from the possibly raised corner.
            if( pMesh == nullptr &&
                VoxelWorld::queryColumn( pVoxels, &hit, &excluded, corner, ColumnDown, GroundProbeDepth, blocking ) )
            {
                ground = std::fmax( ground, hit.position.y );
            }
            // Example: bodyHeight 1.8 queries ceil(1.8) + 2 = 4 voxels upward.
            const uint32_t up = uint32_t( std::ceil( bodyHeight ) ) + 2u;
            if( VoxelWorld::queryColumn( pVoxels, &hit, &excluded, corner, ColumnUp, up, blocking ) )
            {
                ceiling = std::fmin( ceiling, hit.position.y );
            }
        }
        // Example: ground 10 and ceiling 11.5 leave 1.5 of room, so a body of height 1.8 fails and
        // the outputs are left untouched.
        if( bodyHeight > ceiling - ground )
        {
            return false;
        }
        *pGround = ground;
        *pCeiling = ceiling;
        return true;
    }

    // No limit applies when falling is allowed or maximumDrop is negative. A point outside the
    // world, or with no ground found, or ground not above 0, counts as too deep.
    bool isDropTooDeep( const Vector3& point, const PassThroughVoxelList* pList, const ChunkHandler* pVoxels,
                        const CharacterMoveOptions& options, float dropBase )
    {
        if( options.allowFall || options.maximumDrop < 0.0f )
        {
            return false;
        }
        if( !isInWorld( point ) )
        {
            return true;
        }
        const VoxelExclusionSet excluded = getExclusion( pList );
        float ground = 0.0f;
        if( !VoxelWorld::getGroundHeight( &ground, point, &excluded, pVoxels ) || !( ground > 0.0f ) )
        {
            return true;
        }
        // Example: point.y 20, dropBase 0.5 and maximumDrop 3 give a lowest ground of 16.5. Ground
        // at 16 is then too deep. A non-negative minimumGroundHeight replaces this value.
        const float lowest = options.minimumGroundHeight >= 0.0f ? options.minimumGroundHeight
                                                                  : point.y - ( dropBase + options.maximumDrop );
        return ground < lowest;
    }

    bool isBlockedByFluid( const VoxelFluid* pFluid, const CharacterMoveOptions& options, const Vector3& point,
                           float bodyHeight )
    {
        // Only the two fluid options make this test do anything. A point outside the world or
        // outside the fluid volume is never blocked.
        if( pFluid == nullptr || ( !options.avoidDeepFluid && !options.stayInFluid ) || !isInWorld( point ) )
        {
            return false;
        }
        const uint32_t x = uint32_t( point.x );
        const uint32_t y = uint32_t( point.y );
        const uint32_t z = uint32_t( point.z );
        if( !pFluid->contains( x, y, z ) )
        {
            return false;
        }
        // Cells of a column are read by y from the offset of (x, 0, z).
        const uint8_t* pColumn = pFluid->pCells + pFluid->getCellOffset( x, 0u, z );
        if( options.avoidDeepFluid )
        {
            // Walks down from the point's cell, at most five cells, while cells are fluid-capable,
            // adding each cell value divided by 127. Example: bodyHeight 2 gives a limit of 1.4.
            // Two cells of value 127 sum to 2.0, so the point is blocked at the second cell.
            float sum = 0.0f;
            for( int64_t cell = int64_t( y ), walked = 0; cell >= 0 && walked < 5; --cell, ++walked )
            {
                if( !isFluidCapable( pColumn[ cell ] ) )
                {
                    break;
                }
                sum += float( pColumn[ cell ] ) / 127.0f;
                if( sum >= 0.75f * bodyHeight - 0.1f )
                {
                    return true;
                }
            }
        }
        if( options.stayInFluid )
        {
            // Starts at the point's cell, or at the one above if that cell is not fluid-capable.
            // It sums at most ceil(bodyHeight) cells below the fluid height. Example: bodyHeight
            // 1.8 needs a sum of at least 1.45 over two cells, or the point is blocked.
            uint32_t cell = isFluidCapable( pColumn[ y ] ) ? y : y + 1u;
            float sum = 0.0f;
            for( uint32_t counted = 0u; float( counted ) < bodyHeight && cell < pFluid->size.height; ++counted, ++cell )
            {
                if( !isFluidCapable( pColumn[ cell ] ) )
                {
                    break;
                }
                sum += float( pColumn[ cell ] ) / 127.0f;
            }
            if( sum < 0.75f * bodyHeight + 0.1f )
            {
                return true;
            }
        }
        return false;
    }

    // Decides whether the body can stand at target without sweeping. The first pass rejects fluid,
    // blocked body voxels and deep drops at each corner, and notes whether any corner's own voxel
    // is solid. If one is, the second pass checks the headroom and drop after a one-voxel step.
    bool testStepAtTarget( const Vector3& target, const Vector3& leading, const PassThroughVoxelList* pList,
                           const VoxelFluid* pFluid, float bodyHeight, const ChunkHandler* pVoxels, float radius,
                           const CharacterMoveOptions& options, float dropBase )
    {
        // leading is the target pushed one radius further along the motion. If it, or the voxel
        // above it, leaves the world, only allowFall decides.
        if( !isInWorld( leading ) || !isInWorld( Vector3{ leading.x, leading.y + 1.0f, leading.z, 0.0f } ) )
        {
            return options.allowFall;
        }
        Vector3 corners[ ProbeCornerCount ];
        computeProbeCorners( corners, ProbeCornerCount, target, radius );
        bool needsStep = false;
        for( const Vector3& corner : corners )
        {
            if( !isInWorld( corner ) )
            {
                continue;
            }
            if( isBlockedByFluid( pFluid, options, corner, bodyHeight ) )
            {
                return false;
            }
            const float base = std::floor( corner.y );
            const float top = std::ceil( corner.y + bodyHeight );
            // Checks the voxels from the one above the corner's base up to the last one below the
            // top of the head.
            for( float y = base + 1.0f; y < top; y += 1.0f )
            {
                if( blocksAt( pVoxels, pList, corner.x, y, corner.z ) )
                {
                    return false;
                }
            }
            if( !blocksAt( pVoxels, pList, corner.x, corner.y, corner.z ) )
            {
                if( isDropTooDeep( corner, pList, pVoxels, options, dropBase ) )
                {
                    return false;
                }
                continue;
            }
            // Example: a corner at y 5.7 has base 5, so the step is 0.3. Steps below stepLimit
            // pass even without allowStepUp. allowStepUp lets a step of any height through this
            // check.
            if( !options.allowStepUp && !( base + 1.0f - corner.y < g_playerSimulationTuning.stepLimit ) )
            {
                return false;
            }
            needsStep = true;
        }
        if( !needsStep )
        {
            return true;
        }
        // leading lies below target only when the direction has a negative y.
        if( leading.y < target.y )
        {
            return false;  // stepping up while moving downward
        }
        for( const Vector3& corner : corners )
        {
            if( !isInWorld( corner ) )
            {
                continue;
            }
            const float base = std::floor( corner.y );
            const float top = std::ceil( corner.y + bodyHeight );
            float reached = base;
            // Leaves reached at top - 1 when the body spans more than one voxel above base, or at
            // base otherwise.
            for( float k = 0.0f; base + 1.0f + k < top; k += 1.0f )
            {
                reached = base + 1.0f + k;
            }
            // After a one-voxel step the head reaches one voxel higher.
            if( corner.y + std::fmax( bodyHeight, 1.0f ) >= top )
            {
                reached += 1.0f;
            }
            if( blocksAt( pVoxels, pList, corner.x, reached, corner.z ) )
            {
                return false;
            }
            // The drop is measured from one voxel higher, where the corner stands after the step.
            if( isDropTooDeep( Vector3{ corner.x, corner.y + 1.0f, corner.z, 0.0f }, pList, pVoxels, options,
                               dropBase ) )
            {
                return false;
            }
        }
        return true;
    }

    // Casts one segment and records, in the tracker, the distance to the first voxel that blocks,
    // is too deep to drop into, or is blocked by fluid. It returns true when it met such a voxel.
    // It returns false when an endpoint is outside the world, the query fails, or nothing stopped
    // it. Only the first such hit is used.
    bool castBodySegment( CastTracker* pTracker, const Vector3& from, const Vector3& direction, float length,
                          const PassThroughVoxelList* pList, const VoxelFluid* pFluid, const ChunkHandler* pVoxels,
                          float bodyHeight, const CharacterMoveOptions& options, float dropBase )
    {
        const Vector3 end = add( from, scaled( direction, length ) );
        if( !isInWorld( end ) || !isInWorld( from ) )
        {
            return false;
        }
        // A start exactly on a face of the tracked kind would miss the voxel it leans against.
        Vector3 start = from;
        // Wall trackers check for an integer x or z, and floor trackers check for an integer y.
        // The start is pulled back 0.1 against the motion, unless that leaves the world.
        const bool onBoundary = pTracker->wallFaces ? ( from.x == std::floor( from.x ) || from.z == std::floor( from.z ) )
                                                    : from.y == std::floor( from.y );
        if( onBoundary )
        {
            start = add( from, scaled( direction, -0.1f ) );
            if( !isInWorld( start ) )
            {
                start = from;
            }
        }
        VoxelHit hits[ CastHitCapacity ];
        VoxelHitList list{ hits, 0u, CastHitCapacity };
        Segment segment{};
        segment.start = start;
        segment.end = end;
        const VoxelSegmentClasses everyVoxel{ false, false, false, false, true, false };
        if( !VoxelWorld::intersectSegment( pVoxels, &list, &segment, everyVoxel ) )
        {
            return false;
        }
        // The list's first entry, and hits with no previous voxel, are never treated as obstacles.
        for( uint64_t i = 1u; i < list.count; ++i )
        {
            const VoxelHit& hit = hits[ i ];
            if( hit.previousIndex == InvalidVoxelIndex )
            {
                continue;
            }
            Vector3 cell{};
            decodeVoxelMortonIndex( &cell, hit.index );
            bool isHit = isBlockingVoxel( hit.index, hit.blockType, pList );
            if( !isHit )
            {
                // A free voxel is tested at its x/z centre for drop depth and fluid.
                const Vector3 point{ cell.x + 0.5f, cell.y, cell.z + 0.5f, 0.0f };
                isHit = isDropTooDeep( point, pList, pVoxels, options, dropBase ) ||
                        isBlockedByFluid( pFluid, options, point, bodyHeight );
            }
            if( !isHit )
            {
                continue;
            }
            Vector3 previous{};
            decodeVoxelMortonIndex( &previous, hit.previousIndex );
            // The normal is the decoded position of the previous voxel minus that of the hit
            // voxel. Its first nonzero component picks the axis.
            const Vector3 normal{ previous.x - cell.x, previous.y - cell.y, previous.z - cell.z, 0.0f };
            const float facing = std::fabs( dot3( normal, direction ) );
            const float along = dot3( add( hit.position, scaled( from, -1.0f ) ), direction );
            // along is measured from the unshifted from point. The result is pulled back so the
            // body stays 0.01 off the face along its normal. Example: facing 0.5 removes 0.02
            // along the direction. The result is clamped at zero.
            const float distance = std::fmax( along - ( facing > 0.0f ? 0.01f / facing : 0.0f ), 0.0f );
            const uint32_t axis = normal.x != 0.0f ? 0u : ( normal.y != 0.0f ? 1u : 2u );
            pTracker->axisDistance[ axis ] = std::fmin( pTracker->axisDistance[ axis ], distance );
            pTracker->distance = std::fmin( pTracker->distance, distance );
            // A face of the other kind still shortens the distances, but its normal is not summed.
            const bool wallFace = axis != 1u;
            if( wallFace != pTracker->wallFaces )
            {
                return true;
            }
            // A face between blocks above and below is an inner seam, not a surface to slide along.
            const Vector3 front = add( hit.position, scaled( normal, 0.5f ) );
            if( blocksAt( pVoxels, pList, front.x, front.y + 1.0f, front.z ) &&
                blocksAt( pVoxels, pList, front.x, front.y - 1.0f, front.z ) )
            {
                return true;
            }
            // Normals of every accepted hit add up across all corners, and the sweep normalizes
            // the sum later.
            pTracker->normalSum = add( pTracker->normalSum, normal );
            return true;
        }
        return false;
    }

    // Casts from every corner into a wall tracker and a floor tracker, and stops at the nearest
    // hit from either. For the rest of the length it builds a slide from three parts: a wall
    // tangent, vertical motion, and horizontal motion along a floor or ceiling. Blocked axes are
    // dropped and any part under the minimum slide angle is ignored.
    SweepResult sweepCharacterAgainstVoxels( const Vector3& start, const Vector3& direction, float length,
                                             const PassThroughVoxelList* pList, const VoxelFluid* pFluid,
                                             const ChunkHandler* pVoxels, float bodyHeight, float radius,
                                             const CharacterMoveOptions& options, float dropBase )
    {
        CastTracker walls{};
        CastTracker floors{};
        resetTracker( &walls, length, true );
        resetTracker( &floors, length, false );
        Vector3 corners[ ProbeCornerCount ];
        computeProbeCorners( corners, ProbeCornerCount, start, radius );
        // Example: height 1.8 gives max(0.9, 1.3) = 1.3, and height 0.8 gives max(0.4, 0.3) = 0.4.
        const float bodyRaise = std::fmax( bodyHeight * 0.5f, bodyHeight - 0.5f );
        for( const Vector3& corner : corners )
        {
            const Vector3 body{ corner.x, corner.y + bodyRaise, corner.z, 0.0f };
            // The knee cast runs only when the body cast found nothing or ran outside the world,
            // and only for bodies taller than one voxel.
            if( !castBodySegment( &walls, body, direction, length, pList, pFluid, pVoxels, bodyHeight, options, dropBase ) &&
                bodyHeight > 1.0f )
            {
                const Vector3 knee{ corner.x, corner.y + 0.5f, corner.z, 0.0f };
                castBodySegment( &walls, knee, direction, length, pList, pFluid, pVoxels, bodyHeight, options,
                                 dropBase );
            }
            if( !options.skipHeadCasts )
            {
                const Vector3 head{ corner.x, corner.y + bodyHeight, corner.z, 0.0f };
                castBodySegment( &walls, head, direction, length, pList, pFluid, pVoxels, bodyHeight, options,
                                 dropBase );
                castBodySegment( &floors, head, direction, length, pList, pFluid, pVoxels, bodyHeight, options,
                                 dropBase );
            }
        }

        SweepResult result{};
        const float advance = std::fmin( walls.distance, floors.distance );
        result.stop = add( start, scaled( direction, advance ) );
        const float remaining = length - advance;
        // Also returns without a slide when the remainder is NaN.
        if( !( remaining > 0.0f ) )
        {
            return result;
        }
        // The minimum slide angle is converted from degrees to radians before taking the sine.
        const float sinMinimum = std::sin( options.minimumSlideAngle * 0.017453292f );
        const Vector3 wallNormal = normalized( walls.normalSum );
        // An axis blocks only when the walls' nearest hit on it lies where the sweep stopped,
        // within 0.001, and the summed wall normal opposes the motion on that axis. Only axes 0
        // and 2 are asked.
        const auto blocksAxis = [ & ]( uint32_t axis ) {
            const float n = getAxis( wallNormal, axis );
            const float d = getAxis( direction, axis );
            return std::fabs( getAxis( Vector3{ walls.axisDistance[ 0 ], 0.0f, walls.axisDistance[ 2 ], 0.0f }, axis ) -
                              advance ) <= 0.001f &&
                   !isNegligible( n ) && ( n > 0.0f ) != ( d > 0.0f ) && !isNegligible( d );
        };
        const bool blockedX = blocksAxis( 0u );
        const bool blockedZ = blocksAxis( 2u );

        Vector3 sum{};
        bool contributed = false;
        if( !isZero( walls.normalSum ) )
        {
            // The wall normal turned a quarter turn in the horizontal plane. Example: normal
            // (1,0,0) gives t = (0,0,-1).
            const Vector3 t{ wallNormal.z, 0.0f, -wallNormal.x, 0.0f };
            const Vector3 kept{ blockedX ? 0.0f : t.x, 0.0f, blockedZ ? 0.0f : t.z, 0.0f };
            if( !isZero( kept ) && countsForSlide( t, direction, sinMinimum ) )
            {
                // The signed dot keeps the part of the wall direction that follows the motion.
                // Example: normal (1,0,0), direction (-0.6,0,-0.8) and x blocked give a dot of 0.8
                // and add (0,0,-0.8).
                sum = add( sum, scaled( normalized( kept ), dot3( t, direction ) ) );
                contributed = true;
            }
        }
        if( !options.skipHeadCasts )
        {
            const float ny = floors.normalSum.y;
            // A ceiling or floor blocks vertical motion when its summed y normal opposes
            // direction.y and its y hit lies where the sweep stopped.
            const bool ceilingInWay = !isNegligible( ny ) && ( direction.y > 0.0f ) != ( ny > 0.0f ) &&
                                      std::fabs( floors.axisDistance[ 1 ] - advance ) <= 0.001f;
            if( !ceilingInWay && std::fabs( direction.y ) > sinMinimum + SlideEpsilon )
            {
                sum = add( sum, Vector3{ 0.0f, direction.y, 0.0f, 0.0f } );
                contributed = true;
            }
            if( !isZero( floors.normalSum ) )
            {
                // When floor or ceiling faces were hit, the horizontal motion on the axes that are
                // not blocked becomes a slide along them.
                const Vector3 rest{ blockedX ? 0.0f : direction.x, 0.0f, blockedZ ? 0.0f : direction.z, 0.0f };
                if( !isZero( rest ) )
                {
                    const Vector3 u = normalized( rest );
                    if( countsForSlide( u, direction, sinMinimum ) )
                    {
                        sum = add( sum, scaled( u, dot3( u, direction ) ) );
                        contributed = true;
                    }
                }
            }
        }
        if( !contributed || isZero( sum ) )
        {
            return result;
        }
        const Vector3 s = normalized( sum );
        // Example: a sum of (0,0,-0.8) gives s = (0,0,-1). With a remaining length of 0.5, the
        // slide is (0,0,-0.4).
        result.slide = scaled( s, dot3( s, direction ) * remaining );
        result.slides = true;
        return result;
    }

    // Returns NotMoved for a zero or non-finite displacement, or a blocking entity. It returns
    // Moved when the target passes, Slid after a passing slide, and Blocked otherwise. The
    // position is written only on the accepted paths, plus the partial stop before the second
    // sweep.
    CharacterMoveResult moveCharacterWithCollision( Vector3* pPosition, Vector3* pVelocity,
                                                    Vector3* pRemainingDirection, const CharacterMoveOptions& options,
                                                    const PassThroughVoxelList* pList, const CharacterMoveWorld& world,
                                                    const CharacterMoveRequest& request )
    {
        const Vector3& d = request.displacement;
        const float length = length3( d );
        // The !(length > 0) test also rejects NaN.
        if( isZero( d ) || !( length > 0.0f ) || !std::isfinite( length ) )
        {
            return CharacterMoveResult_NotMoved;
        }
        const Vector3 direction = scaled( d, 1.0f / length );
        const Vector3 target = add( request.start, d );
        const Vector3 leading = add( target, scaled( direction, request.radius ) );
        const auto stopHorizontal = [ pVelocity ]() {
            if( pVelocity != nullptr )
            {
                pVelocity->x = 0.0f;
                pVelocity->z = 0.0f;
            }
        };

        // Skipped without a collision system, or when both pass flags let every entity through.
        // The query uses a 0.15 sphere at the leading point plus colliderOffset, with at most 16
        // contacts.
        if( world.pCollision != nullptr && !( options.passAllies && options.passOthers ) )
        {
            ContactEventData records[ 16 ];
            ContactList contacts{ records, 0u, 16u };
            world.pCollision->querySphere( &contacts, add( leading, request.colliderOffset ), 0.15f,
                                           ColliderMask_Entity, ColliderMask_Entity );
            for( uint32_t i = 0u; i < contacts.count; ++i )
            {
                const uint32_t a = records[ i ].colliderInfoA.id;
                const uint32_t b = records[ i ].colliderInfoB.id;
                // Any contact that involves this character on either side is ignored.
                if( a == request.ownEntity || b == request.ownEntity )
                {
                    continue;
                }
                bool blocks = true;
                if( options.passAllies || options.passOthers )
                {
                    const bool aIsEntity = a != InvalidEntityId;
                    const bool bIsEntity = b != InvalidEntityId;
                    // With a pass flag set, only contacts where exactly one side is a valid entity
                    // are judged. Without pass flags, every other contact blocks.
                    if( aIsEntity == bIsEntity )
                    {
                        continue;
                    }
                    const EntityId other = EntityId( aIsEntity ? a : b );
                    // A null config provider never matches affiliation, so only passOthers can let
                    // an entity through.
                    const bool sameAffiliation =
                        world.pConfigs != nullptr && world.pConfigs->getConfigComponentValue( other ) ==
                                                         world.pConfigs->getConfigComponentValue( request.ownEntity );
                    blocks = !( ( sameAffiliation && options.passAllies ) || ( !sameAffiliation && options.passOthers ) );
                }
                if( blocks )
                {
                    stopHorizontal();
                    return CharacterMoveResult_NotMoved;
                }
            }
        }

        CharacterMoveOptions effective = options;
        // If any start corner already fails the fluid test, both fluid options are dropped for
        // this move.
        if( effective.avoidDeepFluid || effective.stayInFluid )
        {
            Vector3 corners[ ProbeCornerCount ];
            computeProbeCorners( corners, ProbeCornerCount, request.start, request.radius );
            for( const Vector3& corner : corners )
            {
                if( isBlockedByFluid( world.pFluid, effective, corner, request.bodyHeight ) )
                {
                    // Already in the fluid it would avoid: let it walk out.
                    effective.avoidDeepFluid = false;
                    effective.stayInFluid = false;
                    break;
                }
            }
        }

        const ChunkHandler* pVoxels = world.pVoxels;
        // Without a mesh every position may be taken; with one only where the ground probe finds room.
        const auto probeAllows = [ & ]( const Vector3& at ) {
            float ground = 0.0f;
            float ceiling = 0.0f;
            return world.pMesh == nullptr || probeGroundHeight( &ground, &ceiling, at, pList, pVoxels, world.pMesh,
                                                                request.bodyHeight, request.radius );
        };
        if( testStepAtTarget( target, leading, pList, world.pFluid, request.bodyHeight, pVoxels, request.radius,
                              effective, request.dropBase ) &&
            probeAllows( target ) )
        {
            *pPosition = target;
            return CharacterMoveResult_Moved;
        }

        // The sweep starts from the start point, not the leading point, and covers the full
        // length.
        const SweepResult first =
            sweepCharacterAgainstVoxels( request.start, direction, length, pList, world.pFluid, pVoxels,
                                         request.bodyHeight, request.radius, effective, request.dropBase );
        if( first.slides )
        {
            const Vector3 slideTarget = add( first.stop, first.slide );
            // Each horizontal velocity component is scaled by the size of the slide on that axis.
            // Example: a slide of (0,0,-0.4) zeroes vx and multiplies vz by 0.4. A nearly still
            // character keeps its velocity.
            if( pVelocity != nullptr && !( isNegligible( pVelocity->x ) && isNegligible( pVelocity->z ) ) )
            {
                pVelocity->x *= std::fabs( first.slide.x );
                pVelocity->z *= std::fabs( first.slide.z );
            }
            // The slide vector is reported even when the slide later fails.
            if( pRemainingDirection != nullptr )
            {
                *pRemainingDirection = first.slide;
            }
            const float slideLength = length3( first.slide );
            const Vector3 slideDirection = normalized( first.slide );
            const Vector3 slideLeading = add( slideTarget, scaled( slideDirection, request.radius ) );
            if( testStepAtTarget( slideTarget, slideLeading, pList, world.pFluid, request.bodyHeight, pVoxels,
                                  request.radius, effective, request.dropBase ) &&
                probeAllows( slideTarget ) )
            {
                *pPosition = slideTarget;
                return CharacterMoveResult_Slid;
            }
            // The stop point is committed only if the probe allows it, and it is the start of the
            // second sweep along the slide.
            if( probeAllows( first.stop ) )
            {
                *pPosition = first.stop;
            }
            const SweepResult second =
                sweepCharacterAgainstVoxels( first.stop, slideDirection, slideLength, pList, world.pFluid, pVoxels,
                                             request.bodyHeight, request.radius, effective, request.dropBase );
            // Only the second sweep's stop is used, never its own slide. If it cannot slide, the
            // code falls through to Blocked, and the position may already hold first.stop.
            if( second.slides )
            {
                if( !probeAllows( second.stop ) )
                {
                    return CharacterMoveResult_Blocked;
                }
                *pPosition = second.stop;
                return CharacterMoveResult_Slid;
            }
        }
        stopHorizontal();
        return CharacterMoveResult_Blocked;
    }

    // Tracks which prop entity occupies the voxel under each corner. When any of them changes, it
    // rebuilds the sorted list of voxels those entities mark as blocking. isBlockingVoxel then
    // ignores those voxels for this character.
    void updatePassThroughPropVoxels( PassThroughVoxelList* pList, PositionProvider* pPositions,
                                      const Vector3& position, float radius, const ChunkHandler* pVoxels )
    {
        Vector3 corners[ ProbeCornerCount ];
        computeProbeCorners( corners, ProbeCornerCount, position, radius );
        EntityId found[ ProbeCornerCount ];
        bool changed = false;
        for( uint32_t i = 0u; i < ProbeCornerCount; ++i )
        {
            // found starts with the stored entity, so a corner outside the world keeps its
            // previous one.
            found[ i ] = pList->cornerEntities[ i ];
            const VoxelIndex index = encodeVoxelMortonIndex( corners[ i ] );
            if( index == InvalidVoxelIndex )
            {
                continue;  // outside the world the stored entity stays
            }
            EntityId entity = InvalidEntityId;
            if( isCollisionPropType( pVoxels->getVoxel( index ) ) && pPositions != nullptr )
            {
                entity = pPositions->getBlockingEntityAtBlockIndex( index );
            }
            // An entity already found at an earlier corner is cleared, so its voxels are collected
            // once.
            for( uint32_t earlier = 0u; earlier < i; ++earlier )
            {
                if( found[ earlier ] == entity )
                {
                    entity = InvalidEntityId;
                }
            }
            found[ i ] = entity;
            if( entity != pList->cornerEntities[ i ] )
            {
                pList->cornerEntities[ i ] = entity;
                changed = true;
            }
        }
        if( !changed )
        {
            return;
        }
        pList->count = 0u;
        for( const EntityId entity : pList->cornerEntities )
        {
            if( entity == InvalidEntityId || pPositions == nullptr )
            {
                continue;
            }
            // Appends after the voxels already gathered, so each entity's markers follow the
            // previous ones.
            BoundedList< ProviderVoxelIndex > voxels{ pList->indices, pList->count, PassThroughVoxelCapacity };
            pPositions->collectBlockingMarkerIndices( &voxels, entity );
            // The count is capped at PassThroughVoxelCapacity.
            pList->count = uint32_t( voxels.count < PassThroughVoxelCapacity ? voxels.count : PassThroughVoxelCapacity );
        }
        // A few dozen voxels, mostly in order already: insertion sort.
        for( uint32_t i = 1u; i < pList->count; ++i )
        {
            const VoxelIndex value = pList->indices[ i ];
            uint32_t j = i;
            // The strict comparison keeps equal indices in order and stops early on runs that are
            // already sorted.
            for( ; j > 0u && pList->indices[ j - 1u ] > value; --j )
            {
                pList->indices[ j ] = pList->indices[ j - 1u ];
            }
            pList->indices[ j ] = value;
        }
    }

    // Reports whether a block stands ahead of the character with enough free space above it for
    // the body, within the reach of the jump. Headroom above the head first lowers the jump
    // height. The jump must exceed one voxel both before and after that.
    bool hasGroundSupportAlongPath( const PassThroughVoxelList* pList, const ChunkHandler* pVoxels,
                                    const Vector3& position, const Quaternion& orientation, float jumpHeight,
                                    float bodyHeight, float radius )
    {
        if( !( jumpHeight > 1.0f ) )
        {
            return false;
        }
        Vector3 corners[ ProbeCornerCount ];
        computeProbeCorners( corners, ProbeCornerCount, position, radius );
        const uint32_t steps = uint32_t( std::ceil( jumpHeight ) );
        for( const Vector3& corner : corners )
        {
            for( uint32_t k = 0u; k < steps; ++k )
            {
                // Example: jumpHeight 2.5 checks three voxels above the head. A block at k = 1
                // cuts the jump to 1, which then fails.
                if( blocksAt( pVoxels, pList, corner.x, corner.y + bodyHeight + float( k ), corner.z ) )
                {
                    jumpHeight = std::fmin( jumpHeight, float( k ) );
                    break;
                }
            }
        }
        if( !( jumpHeight > 1.0f ) )
        {
            return false;
        }
        // +z turned by the orientation.
        const Quaternion& q = orientation;
        // y is dropped and the vector is not renormalized, so a tilted orientation gives a shorter
        // horizontal step.
        const Vector3 forward{ 2.0f * ( q.x * q.z + q.w * q.y ), 0.0f, 1.0f - 2.0f * ( q.x * q.x + q.y * q.y ), 0.0f };
        const Vector3 ahead = add( position, scaled( forward, 0.70710677f ) );
        // Example: jump 2 and body 1.8 scan 4 voxels upward from position.y. A block at k = 0 with
        // two free voxels above reaches 2.0 >= 2.0 and returns true.
        const uint32_t walk = uint32_t( std::ceil( jumpHeight + bodyHeight ) );
        bool metBlock = false;
        float freeCount = 0.0f;
        for( uint32_t k = 0u; k < walk; ++k )
        {
            const float y = position.y + float( k );
            // Rows outside voxel space are skipped without resetting the block or free counts.
            if( !isInVoxelSpace( y ) )
            {
                continue;
            }
            if( blocksAt( pVoxels, pList, ahead.x, y, ahead.z ) )
            {
                // Each new block restarts the free count, so only a run of free voxels directly
                // above the top block counts.
                metBlock = true;
                freeCount = 0.0f;
                continue;
            }
            if( metBlock )
            {
                freeCount += 1.0f;
                if( freeCount >= bodyHeight + 0.2f )
                {
                    return true;
                }
            }
        }
        return false;
    }
}  // namespace quor
