/*
 * Grows a dungeon as a tree of box-shaped chambers from one entrance and records it in a
 * DungeonLayout. setupDungeonPlacementRequest fills the request from a definition first;
 * buildDungeonChamberPlacement then tries entrances in shuffled order and hands the first one that
 * fits to growDungeonBranch. growDungeonBranch appends a chamber and, through connectDoor, grows a
 * child at each of its doors, alternating between the basement's chambers and corridors, recursing
 * until the depth, chamber count or work budget runs out. The layout, the remaining-chamber count,
 * the random generator and the request's work counter and dead-end pools are shared by the whole
 * recursion, and chambers are added and removed only at the end of the layout.
 */
#include "worldgeneration/sources/global/dungeon_layout.h"

#include "math/sources/global/matrix.h"
#include "math/sources/global/rotation.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        // Half of pi as a float; multiples of it give the four turns a chamber may take about y.
        constexpr float QuarterTurn = 1.5707964f;

        // Identity rotation turned about +y (right-handed), translation kept.
        void setRotationY( Matrix43* pTransform, float angle )
        {
            Matrix33 rotation;
            createRotationAroundAxis( rotation, Vector3{ 0.0f, 1.0f, 0.0f, 0.0f }, angle );
            for( int row = 0; row < 3; ++row )
            {
                pTransform->rows[ row ] = rotation.rows[ row ];
            }
        }

        // atan2 returns angles in (-pi, pi]; this maps them to [0, 2pi), e.g. -pi/2 becomes 3pi/2,
        // so the two angles compared in alignChamberToDoor share one range.
        float wrapToFullTurn( float angle )
        {
            return angle < 0.0f ? angle + TwoPi : angle;
        }

        // Shifts the later doors down one slot, keeping their order; index must be below
        // doorCount.
        void removeDoor( PlacedDungeonChamber* pChamber, uint64_t index )
        {
            for( uint64_t i = index + 1u; i < pChamber->doorCount; ++i )
            {
                pChamber->doors[ i - 1u ] = pChamber->doors[ i ];
            }
            --pChamber->doorCount;
        }

        // Callers pass DungeonNoParent as skipIndex when no record is to be skipped.
        bool overlapsLayout( const DungeonLayout& layout, const AxisAlignedBox& box, uint64_t skipIndex )
        {
            for( uint64_t i = 0u; i < layout.count; ++i )
            {
                if( i != skipIndex && doChamberBoxesOverlap( box, computeChamberWorldBox( layout.chambers[ i ] ) ) )
                {
                    return true;
                }
            }
            return false;
        }

        // The entrance, having no parent, uses its own branching chance; every other chamber uses
        // the common one.
        float getChanceToBranch( const DungeonPlacementRequest& request, uint64_t parentIndex )
        {
            return parentIndex == DungeonNoParent ? request.chanceToBranchEntrancePaths : request.chanceToBranchPaths;
        }

        uint64_t getEntranceCount( const DungeonPlacementRequest& request )
        {
            // The parallel arrays must cover every entrance that can be drawn; shorter arrays shorten the list.
            uint64_t count = request.pDungeonEntrances->count;
            count = std::min< uint64_t >( count, request.pRelativeHeightTypes->count );
            count = std::min< uint64_t >( count, request.pRelativeHeights->count );
            return std::min< uint64_t >( count, request.pAreAllowedUnderWater->count );
        }

        // Growth treats a missing list and an empty one alike.
        bool hasList( const ds::DynamicArray< DungeonChamberDefinitionResourceHandle >* pList )
        {
            return pList != nullptr && pList->count > 0u;
        }

        // Places the aligned child's box: inside the branch bounds and free of the layout's chambers (the node's own
        // record is skipped only for the entrance, whose first children sit against it).
        bool isChildBoxFree( const DungeonLayout& layout, const PlacedDungeonChamber& child,
                             const DungeonPlacementRequest& request, uint64_t nodeIndex, bool nodeIsEntrance )
        {
            const AxisAlignedBox box = computeChamberWorldBox( child );
            if( !isBoxInsideBounds( box, request.branchBounds ) )
            {
                return false;
            }
            // Because of the half-voxel tolerance in doChamberBoxesOverlap, a child that only
            // touches its parent passes even when the parent is not skipped.
            return !overlapsLayout( layout, box, nodeIsEntrance ? nodeIndex : DungeonNoParent );
        }

        // A tried child placement: its alignment and one box test per chamber of the layout. False, and nothing
        // counted, once the placement has done its work.
        bool spendPlacementWork( DungeonPlacementRequest* pRequest, const DungeonLayout& layout )
        {
            // The check comes before the charge, so the last try may push the counter past the
            // limit; every later call then refuses.
            if( pRequest->placementWork >= DungeonPlacementWorkLimit )
            {
                return false;
            }
            // The cost grows with the layout: with ten chambers placed, each try costs 11.
            pRequest->placementWork += 1u + layout.count;
            return true;
        }

        // Bundles the state that the whole recursion shares, so the helpers below can pass it on
        // to growDungeonBranch unchanged.
        struct BranchContext
        {
            uint64_t* pMinRemainingDepth;
            DungeonLayout* pLayout;
            uint64_t* pRemainingChambers;
            MersenneTwister* pRandom;
            DungeonPlacementRequest* pRequest;
        };

        // Truncates the layout to index and returns the chamber to the budget; only valid while
        // the chamber at index is the last one, i.e. has no children in the layout.
        void removeLastChamber( const BranchContext& context, uint64_t index )
        {
            context.pLayout->count = index;
            ++*context.pRemainingChambers;
        }

        // Replaces the leaf under a corridor by a dead end of the first pool with quota; true when door doorIndex of
        // the node counts as connected.
        bool replaceDeadEnd( const BranchContext& context, uint64_t nodeIndex, uint64_t doorIndex, uint64_t leafIndex,
                             uint64_t depth )
        {
            // Pools are consumed in order: special pools first, then basement pools, as
            // setupDungeonPlacementRequest lays them out.
            DungeonPlacementRequest& request = *context.pRequest;
            // Drops leading pools whose quota is used up, so pool 0 is always the first with
            // instances left.
            uint64_t firstLive = 0u;
            while( firstLive < request.deadEndPoolCount && request.deadEndPools[ firstLive ].instanceCount == 0u )
            {
                ++firstLive;
            }
            std::copy( request.deadEndPools + firstLive, request.deadEndPools + request.deadEndPoolCount,
                       request.deadEndPools );
            request.deadEndPoolCount -= firstLive;
            // Without a pool, or without work left to place a dead end, the leaf stays.
            if( request.deadEndPoolCount == 0u || request.placementWork >= DungeonPlacementWorkLimit )
            {
                return true;
            }
            DungeonDeadEndChamberPool& pool = request.deadEndPools[ 0 ];
            // The leaf chamber is the last record of the layout, so truncating at leafIndex
            // removes just it before a dead end is tried in its place.
            removeLastChamber( context, leafIndex );

            ShuffledCandidateSequence sequence;
            // From here on the leaf is gone; a false result tells connectDoor that the door is not
            // connected.
            if( !sequence.init( context.pRandom, pool.dungeonDeadEnds.pData, pool.dungeonDeadEnds.count ) )
            {
                countPlacementOutcome( request.pOutcomes, DungeonPlacementOutcome_PlacementFailed );
                return false;
            }
            const uint64_t tryCount = sequence.getTryCount();
            for( uint64_t attempt = 0u; attempt < tryCount; ++attempt )
            {
                const DungeonChamberDefinition* pDefinition = nullptr;
                sequence.next( &pDefinition );
                PlacedDungeonChamber candidate;
                // A dead end must have exactly one door, the one joined to the corridor.
                if( pDefinition == nullptr || pDefinition->doors.count != 1u ||
                    !makeDungeonCandidate( &candidate, *pDefinition ) )
                {
                    continue;
                }
                if( !spendPlacementWork( context.pRequest, *context.pLayout ) )
                {
                    return false;
                }
                // The reference is taken inside the loop because growth appends to the layout.
                const PlacedDungeonChamber& node = context.pLayout->chambers[ nodeIndex ];
                if( !alignChamberToDoor( &candidate, context.pRandom, candidate.doors[ 0 ], node.doors[ doorIndex ], node,
                                         request ) ||
                    !isChildBoxFree( *context.pLayout, candidate, request, nodeIndex, node.isEntrance != 0u ) )
                {
                    continue;
                }
                bool childIsLeaf = true;
                // The dead end goes in as a chamber (not a corridor), so a leaf result marks it
                // isDeadEnd instead of removing it; its quota is charged only once it stays.
                if( growDungeonBranch( context.pMinRemainingDepth, context.pLayout, context.pRemainingChambers,
                                       &childIsLeaf, context.pRandom, context.pRequest, candidate, false, nodeIndex,
                                       depth - 1u ) )
                {
                    --pool.instanceCount;
                    return true;
                }
            }
            return false;
        }

        // Tries every candidate of the node's list for door doorIndex; true when the door connected.
        bool connectDoor( const BranchContext& context, uint64_t nodeIndex, uint64_t doorIndex, bool isCorridor,
                          uint64_t depth, bool* pFailNode )
        {
            DungeonPlacementRequest& request = *context.pRequest;
            // A corridor connects to chambers and a chamber to corridors, so the two kinds
            // alternate along every path.
            const ds::DynamicArray< DungeonChamberDefinitionResourceHandle >* pList =
                isCorridor ? request.pBasementChambers : request.pBasementCorridors;
            ShuffledCandidateSequence sequence;
            if( pList == nullptr || !sequence.init( context.pRandom, pList->pData, pList->count ) )
            {
                // The list does not depend on the door, so every door of this node would fail
                // alike; the caller drops the whole node.
                countPlacementOutcome( request.pOutcomes, DungeonPlacementOutcome_PlacementFailed );
                *pFailNode = true;
                return false;
            }
            const uint64_t tryCount = sequence.getTryCount();
            for( uint64_t attempt = 0u; attempt < tryCount; ++attempt )
            {
                const DungeonChamberDefinition* pDefinition = nullptr;
                sequence.next( &pDefinition );
                PlacedDungeonChamber candidate;
                if( pDefinition == nullptr || !makeDungeonCandidate( &candidate, *pDefinition ) )
                {
                    continue;
                }
                // makeDungeonCandidate caps doorCount at DungeonChamberDoorCapacity, so the array
                // covers every door.
                bool tried[ DungeonChamberDoorCapacity ] = {};
                for( ;; )
                {
                    // The highest untried door first; among equal heights the first in the list.
                    uint64_t best = DungeonChamberDoorCapacity;
                    // Example: door heights 2, 5, 5, 1 give the order 1, 2, 0, 3.
                    for( uint64_t d = 0u; d < candidate.doorCount; ++d )
                    {
                        if( !tried[ d ] && ( best == DungeonChamberDoorCapacity ||
                                             candidate.doors[ d ].localTransform.rows[ 3 ].y >
                                                 candidate.doors[ best ].localTransform.rows[ 3 ].y ) )
                        {
                            best = d;
                        }
                    }
                    if( best == DungeonChamberDoorCapacity )
                    {
                        break;
                    }
                    tried[ best ] = true;
                    // Running out of work returns false without failNode, so the caller only
                    // removes this door.
                    if( !spendPlacementWork( context.pRequest, *context.pLayout ) )
                    {
                        return false;
                    }
                    const PlacedDungeonChamber& node = context.pLayout->chambers[ nodeIndex ];
                    // Each door try works on a fresh copy because alignment overwrites the
                    // transform.
                    PlacedDungeonChamber child = candidate;
                    if( !alignChamberToDoor( &child, context.pRandom, candidate.doors[ best ], node.doors[ doorIndex ],
                                             node, request ) ||
                        !isChildBoxFree( *context.pLayout, child, request, nodeIndex, node.isEntrance != 0u ) )
                    {
                        continue;
                    }
                    // A connection keeps only the parent's door.
                    removeDoor( &child, best );
                    // The child will be appended at the current end of the layout, so this is its
                    // index if it grows.
                    const uint64_t childIndex = context.pLayout->count;
                    bool childIsLeaf = true;
                    // A failed growth leaves the layout as it was, so the next door or candidate
                    // starts clean.
                    if( !growDungeonBranch( context.pMinRemainingDepth, context.pLayout, context.pRemainingChambers,
                                            &childIsLeaf, context.pRandom, context.pRequest, child, !isCorridor,
                                            nodeIndex, depth - 1u ) )
                    {
                        continue;
                    }
                    // The node is a corridor and its chamber child grew nothing further, so the
                    // child is swapped for a dead end from the pools where one is available.
                    if( childIsLeaf && isCorridor )
                    {
                        if( replaceDeadEnd( context, nodeIndex, doorIndex, childIndex, depth ) )
                        {
                            return true;
                        }
                        break;  // the leaf is gone: the next ordinary candidate
                    }
                    return true;
                }
            }
            return false;
        }
    }  // namespace

    // Draws candidates in a random order that is reshuffled after each full pass; only the first
    // DungeonCandidateSlotCount entries of the list can be drawn.
    bool ShuffledCandidateSequence::init( MersenneTwister* pGenerator,
                                          const DungeonChamberDefinitionResourceHandle* pCandidates, uint64_t count )
    {
        pList = pCandidates;
        length = count;
        cursor = 0u;
        if( count == 0u )
        {
            // With no generator, getTryCount gives 0 here and 1 for a single candidate, and
            // reshuffle does nothing.
            pRandom = nullptr;
            slotCount = 0u;
            return false;
        }
        if( count == 1u )
        {
            pRandom = nullptr;
            slotCount = 1u;
            slots[ 0 ] = 0u;
            return true;
        }
        pRandom = pGenerator;
        slotCount = std::min< uint64_t >( count, DungeonCandidateSlotCount );
        // Example: three candidates and base 1 give slots 1, 2, 0 before the shuffle.
        const uint64_t base = pRandom->nextIntInRange( 0u, uint32_t( slotCount - 1u ) );
        for( uint64_t i = 0u; i < slotCount; ++i )
        {
            slots[ i ] = ( i + base ) % slotCount;
        }
        reshuffle();
        return true;
    }

    uint64_t ShuffledCandidateSequence::getTryCount() const
    {
        // One try per slot, e.g. 1 for a single candidate and at most DungeonCandidateSlotCount
        // for a long list.
        return pRandom == nullptr ? std::min< uint64_t >( slotCount, 1u ) : slotCount;
    }

    void ShuffledCandidateSequence::reshuffle()
    {
        if( pRandom == nullptr )
        {
            return;
        }
        // Swaps each slot with a random slot at or after it, so every order of the slots can come
        // out.
        for( uint64_t j = 0u; j + 1u < slotCount; ++j )
        {
            const uint64_t k = j + pRandom->nextUint32() % ( slotCount - j );
            std::swap( slots[ j ], slots[ k ] );
        }
    }

    // Returns the list index drawn, which the entrance loop uses to read the parallel per-entrance
    // arrays.
    uint64_t ShuffledCandidateSequence::next( const DungeonChamberDefinition** ppDefinition )
    {
        if( cursor >= slotCount )
        {
            reshuffle();
            cursor = 0u;
        }
        const uint64_t index = slots[ cursor++ ];
        *ppDefinition = pList[ index ].get();
        return index;
    }

    float computeEntranceMargin( float a, float b )
    {
        // Averages two per-side margins and clamps the result to [3, 8]: a=10 and b=20 give (3.5 +
        // 4.5) / 2 = 4; a=b=0 give 2.5, raised to 3; a=b=100 give 12.5, cut to 8.
        return std::clamp( ( ( 0.1f * a + 2.5f ) + ( 0.1f * b + 2.5f ) ) / 2.0f, 3.0f, 8.0f );
    }

    bool isInsideEllipse( const Vector2& point, const Vector2& centre, const Vector2& radii )
    {
        // The Vector2's y holds the world z coordinate here.
        const float dx = point.x - centre.x;
        const float dz = point.y - centre.y;
        // The centre itself counts as inside, even for zero radii.
        if( std::fabs( dx ) < FloatEpsilon && std::fabs( dz ) < FloatEpsilon )
        {
            return true;
        }
        if( radii.x <= 0.0f || radii.y <= 0.0f )
        {
            return false;
        }
        return dx * dx / ( radii.x * radii.x ) + dz * dz / ( radii.y * radii.y ) <= 1.0f;
    }

    void countPlacementOutcome( uint64_t* pOutcomes, DungeonPlacementOutcome outcome )
    {
        // A null array or an out-of-range outcome is ignored.
        if( pOutcomes != nullptr && outcome < DungeonPlacementOutcome_Count )
        {
            ++pOutcomes[ outcome ];
        }
    }

    void clearPlacementOutcomes( uint64_t* pOutcomes )
    {
        if( pOutcomes != nullptr )
        {
            // The array is expected to hold DungeonPlacementOutcome_Count counters.
            std::fill( pOutcomes, pOutcomes + DungeonPlacementOutcome_Count, uint64_t( 0u ) );
        }
    }

    // Half-size of the axis-aligned box around the turned chamber: each world axis adds up the
    // absolute rotation entries times the local half-sizes. Example: size (4, 2, 6) turned a
    // quarter about y gives about (3, 1, 2).
    Vector3 computeChamberHalfExtents( const Matrix43& transform, const Vector3& size )
    {
        const Vector3& r0 = transform.rows[ 0 ];
        const Vector3& r1 = transform.rows[ 1 ];
        const Vector3& r2 = transform.rows[ 2 ];
        const float hx = size.x / 2.0f;
        const float hy = size.y / 2.0f;
        const float hz = size.z / 2.0f;
        return Vector3{ std::fabs( r0.x ) * hx + std::fabs( r1.x ) * hy + std::fabs( r2.x ) * hz,
                        std::fabs( r0.y ) * hx + std::fabs( r1.y ) * hy + std::fabs( r2.y ) * hz,
                        std::fabs( r0.z ) * hx + std::fabs( r1.z ) * hy + std::fabs( r2.z ) * hz, 0.0f };
    }

    // The box is centred on the transform's translation, so a chamber's position is always its
    // centre.
    AxisAlignedBox computeChamberWorldBox( const PlacedDungeonChamber& chamber )
    {
        const Vector3 e = computeChamberHalfExtents( chamber.transform, chamber.size );
        const Vector3& t = chamber.transform.rows[ 3 ];
        return AxisAlignedBox{ Vector3{ t.x - e.x, t.y - e.y, t.z - e.z, 0.0f },
                               Vector3{ t.x + e.x, t.y + e.y, t.z + e.z, 0.0f } };
    }

    // Example: x ranges [0, 4] and [3.6, 8] share 0.4 and do not overlap.
    bool doChamberBoxesOverlap( const AxisAlignedBox& a, const AxisAlignedBox& b )
    {
        // Touching boxes, or boxes sharing less than half a voxel on some axis, are apart.
        return std::min( a.max.x, b.max.x ) - std::max( a.min.x, b.min.x ) >= 0.5f &&
               std::min( a.max.y, b.max.y ) - std::max( a.min.y, b.min.y ) >= 0.5f &&
               std::min( a.max.z, b.max.z ) - std::max( a.min.z, b.min.z ) >= 0.5f;
    }

    // Inclusive on both sides, so a box that fills the bounds exactly fits.
    bool isBoxInsideBounds( const AxisAlignedBox& box, const AxisAlignedBox& bounds )
    {
        return box.min.x >= bounds.min.x && box.min.y >= bounds.min.y && box.min.z >= bounds.min.z &&
               box.max.x <= bounds.max.x && box.max.y <= bounds.max.y && box.max.z <= bounds.max.z;
    }

    bool makeDungeonCandidate( PlacedDungeonChamber* pCandidate, const DungeonChamberDefinition& definition )
    {
        // A chamber record holds eight doors; a definition with more cannot be placed whole.
        if( definition.doors.count > DungeonChamberDoorCapacity )
        {
            return false;
        }
        *pCandidate = {};
        pCandidate->transform.rows[ 0 ] = Vector3{ 1.0f, 0.0f, 0.0f, 0.0f };
        pCandidate->transform.rows[ 1 ] = Vector3{ 0.0f, 1.0f, 0.0f, 0.0f };
        pCandidate->transform.rows[ 2 ] = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };
        pCandidate->size = definition.size;
        std::copy( definition.doors.pData, definition.doors.pData + definition.doors.count, pCandidate->doors );
        pCandidate->doorCount = definition.doors.count;
        pCandidate->chamberReference = definition.chamberReference;
        return true;
    }

    // Places the child so that childDoor meets parentDoor; it fails when the door templates differ
    // or when one door is upright and the other is not.
    bool alignChamberToDoor( PlacedDungeonChamber* pChild, MersenneTwister* pRandom, const DungeonDoor& childDoor,
                             const DungeonDoor& parentDoor, const PlacedDungeonChamber& parent,
                             const DungeonPlacementRequest& request )
    {
        (void)request;
        if( childDoor.templateCRC != parentDoor.templateCRC )
        {
            return false;
        }
        Vector3 position;
        // Puts the parent door's position and its three axes in world space; row 0 is taken as
        // sideways, row 1 as up and row 2 as the through axis.
        transformPoint( position, parent.transform, parentDoor.localTransform.rows[ 3 ] );
        Vector3 axes[ 3 ];
        for( int k = 0; k < 3; ++k )
        {
            transformDirection( axes[ k ], parent.transform, parentDoor.localTransform.rows[ k ] );
        }
        const Vector3& childSideways = childDoor.localTransform.rows[ 0 ];
        const Vector3& childPosition = childDoor.localTransform.rows[ 3 ];
        // A door is upright when its up axis has a y component.
        const bool childUpright = !isNearlyZero( childDoor.localTransform.rows[ 1 ].y );
        if( isNearlyZero( axes[ 1 ].y ) )
        {
            // A door in a floor or ceiling: the child may take any quarter turn.
            if( childUpright )
            {
                return false;
            }
            // nextIntInRange(0, 3) picks one of the four quarter turns.
            const uint32_t quarterTurns = pRandom->nextIntInRange( 0u, 3u );
            setRotationY( &pChild->transform, float( quarterTurns ) * QuarterTurn );
            pChild->transform.rows[ 3 ] = Vector3{ position.x - childPosition.x, position.y - childPosition.y,
                                                   position.z - childPosition.z, 0.0f };
            return true;
        }
        if( !childUpright )
        {
            return false;
        }
        // Turn the child so that its door faces the parent's door, then step it through by the through axis.
        const float a = wrapToFullTurn( std::atan2( axes[ 0 ].z, axes[ 0 ].x ) );
        const float c = wrapToFullTurn( std::atan2( childSideways.z, childSideways.x ) );
        setRotationY( &pChild->transform, -( a - c - Pi ) );
        Vector3 turned;
        // The child door's offset is turned with the child before it is subtracted, so that door
        // lands on the parent's door, moved on by one through axis.
        transformDirection( turned, pChild->transform, childPosition );
        pChild->transform.rows[ 3 ] = Vector3{ position.x - turned.x - axes[ 2 ].x, position.y - turned.y - axes[ 2 ].y,
                                               position.z - turned.z - axes[ 2 ].z, 0.0f };
        return true;
    }

    // Appends candidate as a new record and grows children through its doors. On true every door
    // left on the record is connected; on false the layout and remaining-chamber count are as
    // before the call.
    bool growDungeonBranch( uint64_t* pMinRemainingDepth, DungeonLayout* pLayout, uint64_t* pRemainingChambers,
                            bool* pIsLeaf, MersenneTwister* pRandom, DungeonPlacementRequest* pRequest,
                            const PlacedDungeonChamber& candidate, bool isCorridor, uint64_t parentIndex,
                            uint64_t depth )
    {
        // Budget or depth exhausted: fails quietly, without counting an outcome.
        if( *pRemainingChambers == 0u || depth == 0u )
        {
            return false;
        }
        // A chamber with doors needs both lists, since its children alternate between them.
        if( pLayout->count >= DungeonLayoutCapacity ||
            ( candidate.doorCount > 0u &&
              ( !hasList( pRequest->pBasementChambers ) || !hasList( pRequest->pBasementCorridors ) ) ) )
        {
            countPlacementOutcome( pRequest->pOutcomes, DungeonPlacementOutcome_PlacementFailed );
            return false;
        }
        const BranchContext context = { pMinRemainingDepth, pLayout, pRemainingChambers, pRandom, pRequest };
        const uint64_t selfIndex = pLayout->count;
        pLayout->chambers[ selfIndex ] = candidate;
        ++pLayout->count;
        --*pRemainingChambers;
        *pIsLeaf = true;
        bool stop = false;
        const float chance = getChanceToBranch( *pRequest, parentIndex );
        uint64_t i = 0u;
        while( i < pLayout->chambers[ selfIndex ].doorCount )
        {
            // The first door is always attempted; once a door has connected, each later door first
            // rolls to continue.
            if( !stop && !*pIsLeaf )
            {
                // Example: a chance of 0.3 stops when r is 30 or more; once stopped, every
                // remaining door is removed.
                const uint32_t r = pRandom->nextIntInRange( 0u, 100u );
                stop = float( r ) >= chance * 100.0f;
            }
            if( stop )
            {
                // Removing shifts the next door into slot i, so i does not advance.
                removeDoor( &pLayout->chambers[ selfIndex ], i );
                continue;
            }
            bool failNode = false;
            if( connectDoor( context, selfIndex, i, isCorridor, depth, &failNode ) )
            {
                ++i;
                *pIsLeaf = false;
                continue;
            }
            if( failNode )
            {
                // Nothing grew from this node yet (the list is the same for every door): take it out again rather
                // than leave a half-built chamber with open doors in the layout.
                removeLastChamber( context, selfIndex );
                return false;
            }
            // A door that found no child is dropped, so the record keeps only connected doors.
            removeDoor( &pLayout->chambers[ selfIndex ], i );
        }
        if( *pIsLeaf )
        {
            // A corridor leading nowhere is not kept; the caller treats its door as unconnected.
            if( isCorridor )
            {
                removeLastChamber( context, selfIndex );
                return false;
            }
            pLayout->chambers[ selfIndex ].isDeadEnd = 1u;
        }
        *pMinRemainingDepth = std::min( *pMinRemainingDepth, depth - 1u );
        return true;
    }

    bool buildDungeonChamberPlacement( uint64_t* pDepthReached, DungeonLayout* pLayout, MersenneTwister* pRandom,
                                       DungeonPlacementRequest* pRequest, VoxelFluidLevels* pFluid )
    {
        DungeonPlacementRequest& request = *pRequest;
        // The start voxel for the water test is fixed before the loop, so raising startPosition.y
        // later does not move it.
        const int32_t ix = int32_t( std::floor( request.startPosition.x ) );
        const int32_t iy = int32_t( std::floor( request.startPosition.y ) );
        const int32_t iz = int32_t( std::floor( request.startPosition.z ) );
        *pDepthReached = 0u;
        // The work budget is reset once per build and shared by every entrance try.
        request.placementWork = 0u;

        ShuffledCandidateSequence sequence;
        // Only entrances that have an entry in every parallel array are drawn.
        if( !sequence.init( pRandom, request.pDungeonEntrances->pData, getEntranceCount( request ) ) )
        {
            countPlacementOutcome( request.pOutcomes, DungeonPlacementOutcome_PlacementFailed );
            return false;
        }
        const uint64_t tryCount = sequence.getTryCount();
        for( uint64_t attempt = 0u; attempt < tryCount; ++attempt )
        {
            const DungeonChamberDefinition* pDefinition = nullptr;
            const uint64_t entrance = sequence.next( &pDefinition );
            PlacedDungeonChamber candidate;
            if( pDefinition == nullptr || !makeDungeonCandidate( &candidate, *pDefinition ) )
            {
                continue;
            }
            candidate.isEntrance = 1u;
            // The raised start stays for later tries.
            if( !request.pAreAllowedUnderWater->pData[ entrance ] && pFluid != nullptr &&
                pFluid->getLevel( uint32_t( ix ), uint32_t( iy ), uint32_t( iz ) ) > 0u )
            {
                // The start is raised to the water level, never lowered.
                request.startPosition.y = std::max( request.waterLevel, request.startPosition.y );
            }
            const DungeonRelativeHeightType heightType = request.pRelativeHeightTypes->pData[ entrance ];
            const float height = request.pRelativeHeights->pData[ entrance ];
            // The chamber's bottom sits groundOffset below the start: UnderGround sinks it by
            // height, OverGround leaves height above the start, and other types put the bottom at
            // the start.
            candidate.groundOffset = heightType == DungeonRelativeHeightType_OverGround    ? candidate.size.y - height
                                     : heightType == DungeonRelativeHeightType_UnderGround ? height
                                                                                            : 0.0f;
            Vector3 translation = request.startPosition;
            // Example: size.y 10 and UnderGround with height 3 put the centre at start.y + 2 and
            // the bottom at start.y - 3.
            translation.y -= candidate.groundOffset - candidate.size.y / 2.0f;
            setRotationY( &candidate.transform, float( pRandom->nextIntInRange( 0u, 3u ) ) * QuarterTurn );
            // The entrance's minimum corner sits on a voxel corner; the chambers after it follow their doors.
            const Vector3 e = computeChamberHalfExtents( candidate.transform, candidate.size );
            // Example: half-extent 2.5 and x 10.2 give floor(7.7) + 2.5 = 9.5, with the minimum
            // corner at 7.
            translation.x = std::floor( translation.x - e.x ) + e.x;
            translation.y = std::floor( translation.y - e.y ) + e.y;
            translation.z = std::floor( translation.z - e.z ) + e.z;
            candidate.transform.rows[ 3 ] = translation;

            AxisAlignedBox box = computeChamberWorldBox( candidate );
            // The margin widens the box on every side but the top and serves only the bounds and
            // overlap tests; the chamber keeps its size.
            if( request.integrate != 0u )
            {
                box.min.x -= DungeonIntegrateMargin;
                box.min.y -= DungeonIntegrateMargin;
                box.min.z -= DungeonIntegrateMargin;
                box.max.x += DungeonIntegrateMargin;
                box.max.z += DungeonIntegrateMargin;
            }
            // Chambers already in the layout are avoided as well.
            if( !isBoxInsideBounds( box, request.useCentreBounds != 0u ? request.centreBounds : request.entranceBounds ) ||
                overlapsLayout( *pLayout, box, DungeonNoParent ) )
            {
                continue;
            }
            // Chamber budget and depth restart for each entrance try.
            uint64_t remainingChambers = request.maxChamberCount;
            uint64_t minRemainingDepth = request.maxRecursionDepth;
            bool isLeaf = true;
            if( growDungeonBranch( &minRemainingDepth, pLayout, &remainingChambers, &isLeaf, pRandom, pRequest,
                                   candidate, false, DungeonNoParent, request.maxRecursionDepth ) )
            {
                *pDepthReached = request.maxRecursionDepth - minRemainingDepth;
                pLayout->relativeHeightType = heightType;
                pLayout->relativeHeight = height;
                return true;
            }
        }
        *pDepthReached = 0u;
        return false;
    }

    // The request points into definition's arrays, so definition must outlive the request's use.
    bool setupDungeonPlacementRequest( DungeonPlacementRequest* pRequest, const DungeonDefinition& definition )
    {
        DungeonPlacementRequest& request = *pRequest;
        request.integrate = definition.integrateDungeon ? 1u : 0u;
        request.maxRecursionDepth = definition.maxRecursionDepth;
        request.maxChamberCount = definition.maxChamberCount;
        request.chanceToBranchPaths = definition.chanceToBranchPaths;
        request.chanceToBranchEntrancePaths = definition.chanceToBranchEntrancePaths;
        request.pRelativeHeightTypes = &definition.relativeHeightTypes;
        request.pRelativeHeights = &definition.relativeHeights;
        request.pAreAllowedUnderWater = &definition.areAllowedUnderWater;
        request.pDungeonEntrances = &definition.dungeonEntrances;
        const DungeonBasementDefinition* pBasement = definition.dungeonBasement.get();
        request.pBasementChambers = pBasement != nullptr ? &pBasement->dungeonChambers : nullptr;
        request.pBasementCorridors = pBasement != nullptr ? &pBasement->dungeonCorridors : nullptr;
        request.deadEndPoolCount = 0u;
        const uint64_t basementPools = pBasement != nullptr ? pBasement->dungeonDeadEndPools.count : 0u;
        // On failure no pool is copied and deadEndPoolCount stays 0.
        if( definition.dungeonSpecialDeadEndPools.count + basementPools > DungeonDeadEndPoolCapacity )
        {
            countPlacementOutcome( request.pOutcomes, DungeonPlacementOutcome_PlacementFailed );
            return false;
        }
        // Special pools go first, so dead-end replacement uses them up before the basement's
        // pools.
        for( uint32_t p = 0u; p < definition.dungeonSpecialDeadEndPools.count; ++p )
        {
            request.deadEndPools[ request.deadEndPoolCount++ ] = definition.dungeonSpecialDeadEndPools.pData[ p ];
        }
        for( uint64_t p = 0u; p < basementPools; ++p )
        {
            request.deadEndPools[ request.deadEndPoolCount++ ] = pBasement->dungeonDeadEndPools.pData[ p ];
        }
        return true;
    }
}  // namespace quor
