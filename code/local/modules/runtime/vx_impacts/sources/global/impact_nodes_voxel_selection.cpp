/*
 * Implements the impact-graph nodes that turn an impact's situation into voxel selections or world
 * points, then pass them to the node's children through Impact::executeChildren. The picked-voxel,
 * block-shape and island-area nodes produce VoxelSelection arrays, and the type filter narrows
 * such an array. The circle node builds rings of ImpactPosition points around each target, and the
 * valid-points node keeps those with a clear line to the impact's target. Each output lives in a
 * ScratchArray reserved from the context before use; a failed reservation fails the impact. Only
 * the block-shape node keeps state between runs: the owner position of its previous run, which it
 * needs to sweep small spheres.
 */
#include "vx_impacts/sources/global/impact_nodes_voxel_selection.h"

#include "vx_impacts/sources/global/impact_node_conventions.h"
#include "vx_impacts/sources/global/impact_node_scratch.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include "collision/sources/global/coll_system.h"
#include "collision/sources/global/collider_slot.h"
#include "collision/sources/global/shape_math.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/island_area.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world/sources/global/voxel_index.h"
#include "vx_world/sources/global/voxel_queries.h"

#include "base/sources/global/random.h"
#include "math/sources/global/math_constants.h"
#include "base/sources/global/trace.h"
#include "math/sources/global/rotation.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        // Bit positions in the collider's checkAgainst mask, read in this order into the first
        // four switches of the segment classes used by the sweep.
        constexpr uint8_t SweepClassBits[ 4 ] = { 0u, 1u, 2u, 7u };

        // Voxel type at a Morton index, or 0 when the context has no voxel world; callers treat 0
        // as empty.
        uint8_t readVoxel( const ImpactContext* pContext, uint32_t index )
        {
            return pContext->pVoxelWorld != nullptr ? pContext->pVoxelWorld->getVoxel( index ) : uint8_t( 0u );
        }

        // The first voxel the segment from the previous to the current owner position hits.
        void appendSweptVoxel( ScratchArray< VoxelSelection >* pOutput, ImpactContext* pContext,
                               const ColliderData& collider, const Vector3& from, const Vector3& to )
        {
            if( pContext->pVoxelWorld == nullptr )
            {
                return;
            }
            // Builds the segment classes from the collider's mask. For example, a mask with only
            // bit 7 set turns on only the fourth switch.
            bool switches[ 4 ] = {};
            for( uint32_t index = 0u; index < 4u; ++index )
            {
                switches[ index ] = ( collider.flags.checkAgainst & ( 1u << SweepClassBits[ index ] ) ) != 0u;
            }
            // The last two class flags are fixed for every sweep; only the first four follow the
            // collider.
            const VoxelSegmentClasses classes{ switches[ 0 ], switches[ 1 ], switches[ 2 ], switches[ 3 ], false, true };
            VoxelHit hit = {};
            // The hit list has room for a single hit, so at most the first voxel along the segment
            // is reported.
            VoxelHitList list{ &hit, 0u, 1u };
            Segment segment{ from, to };
            // No selection when the query fails or reports no hit; hit.index is read only after
            // this check.
            if( !VoxelWorld::intersectSegment( pContext->pVoxelWorld, &list, &segment, classes ) || list.count == 0u )
            {
                return;
            }
            const uint8_t type = readVoxel( pContext, hit.index );
            // A hit on either of the two ignored types adds nothing, and the sweep does not look
            // past it to a later voxel.
            if( type != SweepIgnoredVoxelTypeA && type != SweepIgnoredVoxelTypeB )
            {
                // No adjacent voxel is recorded for shape selections.
                pOutput->append( VoxelSelection{ hit.index, InvalidVoxelIndex } );
            }
        }

        // The voxels of the box whose centres lie within the sphere around the snapped centre.
        void appendSphereVoxels( ScratchArray< VoxelSelection >* pOutput, ImpactContext* pContext,
                                 const ColliderData& collider, float radius, const Vector3& ownerPosition,
                                 const Quaternion& ownerOrientation )
        {
            AxisAlignedBox box = {};
            // Without a world, a collision system or bounds for the collider there is nothing to
            // query, and nothing is appended.
            if( pContext->pVoxelWorld == nullptr || pContext->pCollSystem == nullptr ||
                !pContext->pCollSystem->computeColliderBounds( &box, collider, ownerPosition, ownerOrientation,
                                                               CollSystem::NoOwner ) )
            {
                return;
            }
            // The collider's world centre is its offset rotated by the owner orientation and added
            // to the owner position. Snapping moves that centre, and the bounds are shifted by the
            // same amount so they stay around it.
            const Vector3 centre = shapemath::add( ownerPosition, rotateVector( ownerOrientation, collider.offset ) );
            const Vector3 snapped = snapSphereCentre( centre, radius );
            const Vector3 shift = shapemath::sub( snapped, centre );
            // The shifted bounds are widened outward to whole voxel coordinates. If the shifted
            // bounds span x from 1.0 to 4.0, floor and ceil keep 1 and 4; a span of 0.8 to 3.8
            // would widen to 0 and 4.
            box.min = Vector3{ std::floor( box.min.x + shift.x ), std::floor( box.min.y + shift.y ),
                               std::floor( box.min.z + shift.z ), 0.0f };
            box.max = Vector3{ std::ceil( box.max.x + shift.x ), std::ceil( box.max.y + shift.y ),
                               std::ceil( box.max.z + shift.z ), 0.0f };
            uint32_t indices[ VoxelShapeSelectionCapacity ];
            VoxelIndexList list{ indices, 0u, VoxelShapeSelectionCapacity };
            // The candidate list has room for VoxelShapeSelectionCapacity indices, and the loop
            // reads only list.count of them.
            VoxelWorld::queryBox( pContext->pVoxelWorld, &list, &box, collider.flags.checkAgainst );
            const float radiusSquared = radius * radius;
            for( uint64_t index = 0u; index < list.count && !pOutput->isFull(); ++index )
            {
                Vector3 corner = {};
                decodeVoxelMortonIndex( &corner, indices[ index ] );
                // The voxel's centre is its decoded corner plus half a voxel on each axis.
                const Vector3 voxelCentre{ corner.x + 0.5f, corner.y + 0.5f, corner.z + 0.5f, 0.0f };
                // Take radius 1.5 and snapped centre (2.5, 4.5, -1.5). The voxel at corner (1, 4,
                // -2) has centre (1.5, 4.5, -1.5), which is 1 unit away and within the radius. The
                // voxel at corner (0, 4, -2) is 2 units away and is left out.
                if( shapemath::lengthSquared( shapemath::sub( voxelCentre, snapped ) ) <= radiusSquared )
                {
                    pOutput->append( VoxelSelection{ indices[ index ], InvalidVoxelIndex } );
                }
            }
        }

        // Selects the candidate voxels from the cake collider's bounds that an AABB-versus-cake
        // test reports as touching the cake placed at the owner pose.
        void appendCakeVoxels( ScratchArray< VoxelSelection >* pOutput, ImpactContext* pContext,
                               const CakeColliderData& cake, const Vector3& ownerPosition,
                               const Quaternion& ownerOrientation )
        {
            AxisAlignedBox box = {};
            if( pContext->pVoxelWorld == nullptr || pContext->pCollSystem == nullptr ||
                !pContext->pCollSystem->computeColliderBounds( &box, cake, ownerPosition, ownerOrientation,
                                                               CollSystem::NoOwner ) )
            {
                return;
            }
            uint32_t indices[ VoxelShapeSelectionCapacity ];
            VoxelIndexList list{ indices, 0u, VoxelShapeSelectionCapacity };
            VoxelWorld::queryBox( pContext->pVoxelWorld, &list, &box, cake.flags.checkAgainst );
            // The cake is wrapped in a collider slot at its world position. Previous and current
            // pose are equal, so the test sees no motion.
            ColliderSlot cakeSlot = {};
            cakeSlot.position = shapemath::add( ownerPosition, rotateVector( ownerOrientation, cake.offset ) );
            cakeSlot.previousPosition = cakeSlot.position;
            cakeSlot.orientation = ownerOrientation;
            cakeSlot.previousOrientation = ownerOrientation;
            cakeSlot.shape.cake = cake;
            cakeSlot.ownerId = CollSystem::NoOwner;
            cakeSlot.shapeType = CakeColliderData::SignatureCrc;
            // One unit box slot is reused for every candidate, spanning 0 to 1 from the voxel's
            // corner; only its position changes per voxel.
            ColliderSlot voxelSlot = {};
            voxelSlot.orientation = NodeIdentityOrientation;
            voxelSlot.shape.aabb = AABBColliderData{};
            voxelSlot.shape.aabb.type = AABBColliderData::SignatureCrc;
            voxelSlot.shape.aabb.min = Vector3Zero;
            voxelSlot.shape.aabb.max = Vector3{ 1.0f, 1.0f, 1.0f, 0.0f };
            voxelSlot.ownerId = CollSystem::NoOwner;
            voxelSlot.shapeType = AABBColliderData::SignatureCrc;
            for( uint64_t index = 0u; index < list.count && !pOutput->isFull(); ++index )
            {
                decodeVoxelMortonIndex( &voxelSlot.position, indices[ index ] );
                // The previous position is set to the new corner each time, so the box is not
                // treated as moving between candidates.
                voxelSlot.previousPosition = voxelSlot.position;
                Vector3 point = {};
                Vector3 normal = {};
                // The contact point and normal are discarded; only the yes/no result decides the
                // selection.
                if( testCollisionAabbCake( &point, &normal, cakeSlot, voxelSlot ) )
                {
                    pOutput->append( VoxelSelection{ indices[ index ], InvalidVoxelIndex } );
                }
            }
        }

        // The input as VoxelSelection elements, or null when its element type differs or it is
        // empty. Callers use null to mean a count of zero.
        const VoxelSelection* getVoxelElements( const ImpactDataArray& input )
        {
            return input.elementType == VoxelSelection::SignatureCrc && input.count != 0u
                       ? static_cast< const VoxelSelection* >( input.pElements )
                       : nullptr;
        }
    }  // namespace

    Vector3 snapSphereCentre( const Vector3& centre, float radius )
    {
        // The radius's fractional part picks the grid point. Radius 1.5 gives 0.5, so centre (2.3,
        // 4.7, -1.2) snaps to voxel centre (2.5, 4.5, -1.5). Radius 2.0 gives 0, so the same
        // centre rounds to corner (2, 5, -1).
        const float fraction = radius - std::trunc( radius );
        if( fraction > 0.0f && fraction <= 0.5f )
        {
            return Vector3{ std::floor( centre.x ) + 0.5f, std::floor( centre.y ) + 0.5f, std::floor( centre.z ) + 0.5f,
                            0.0f };
        }
        return Vector3{ std::round( centre.x ), std::round( centre.y ), std::round( centre.z ), 0.0f };
    }

    uint32_t getCircleStartIndex( float angleOffsetDegrees, uint32_t count )
    {
        // An empty ring has no start, and a negative offset would wrap through an unsigned conversion: the
        // offset is brought into [0, 360) first.
        if( count == 0u || !std::isfinite( angleOffsetDegrees ) )
        {
            // A count of zero returns here and never reaches the modulo below, which would divide
            // by zero.
            return 0u;
        }
        float offset = std::fmod( angleOffsetDegrees, 360.0f );
        if( offset < 0.0f )
        {
            offset += 360.0f;
        }
        // Rounds to the nearest ring step. With count 8, an offset of -90 becomes 270, and
        // 270/360*8 + 0.5 = 6.5 truncates to 6. An offset of 359 gives 8.47, which truncates to 8
        // and wraps to 0 through the modulo.
        const uint32_t start = uint32_t( std::trunc( offset / 360.0f * float( count ) + 0.5f ) );
        return start % count;
    }

    uint32_t getPositionInIslandArea( const GetPositionInIslandAreaImpactNodeConfig& config, ImpactContext* pContext,
                                      EntityId entity )
    {
        // The area is range-checked before it indexes pAnalyses. An out-of-range area leaves the
        // analysis null, and either selector then fails with a trace.
        const IslandAnalysis* pAnalysis = config.islandArea >= 0 && config.islandArea < IslandArea_Count
                                              ? pContext->pAnalyses[ config.islandArea ]
                                              : nullptr;
        // Both cell coordinates start at NoCell and are filled by whichever search runs.
        uint64_t i = IslandAnalysisGrid::NoCell;
        uint64_t j = IslandAnalysisGrid::NoCell;
        // The largest-cluster selector ignores the entity entirely, so it also works when called
        // with InvalidEntityId.
        if( config.selector == IslandAreaSelector_LargestCluster )
        {
            if( pAnalysis == nullptr || !IslandAnalysisGrid::findFullestCell( &i, &j, pAnalysis, true ) )
            {
                traceNodeLine( pContext, 1, entity, "[GetPositionInIslandArea] Couldn't get largest island analysis cluster.\n" );
                return InvalidVoxelIndex;
            }
        }
        else
        {
            if( entity == InvalidEntityId )
            {
                traceNodeLine( pContext, 1, entity, "[GetPositionInIslandArea] Can't get nearest cluster from invalid entity id.\n" );
                return InvalidVoxelIndex;
            }
            Vector3 position = {};
            // The nearest cluster is measured from the entity's position at the context's time
            // index.
            if( pContext->pPositionProvider == nullptr ||
                !pContext->pPositionProvider->getEntityTransform( &position, nullptr, entity, pContext->timeIndex ) )
            {
                traceNodeLine( pContext, 1, entity, "[GetPositionInIslandArea] Couldn't get position from target %u.\n", uint32_t( entity ) );
                return InvalidVoxelIndex;
            }
            if( pAnalysis == nullptr || !IslandAnalysisGrid::findNearestCell( &i, &j, pAnalysis, position, true ) )
            {
                traceNodeLine( pContext, 1, entity, "[GetPositionInIslandArea] Couldn't get nearest island analysis cluster.\n" );
                return InvalidVoxelIndex;
            }
        }
        // A missing random generator yields InvalidVoxelIndex, and that case is traced like a
        // failed pick.
        const uint32_t index = pContext->pTwister != nullptr
                                   ? IslandAnalysisGrid::pickRandomPosition( pAnalysis, pContext->pTwister, i, j )
                                   : InvalidVoxelIndex;
        if( index == InvalidVoxelIndex )
        {
            traceNodeLine( pContext, 1, entity, "[GetPositionInIslandArea] Couldn't get position from nearest island analysis cluster.\n" );
        }
        return index;
    }

    namespace select_picked_voxel_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            const auto* pConfig = getNodeConfig< SelectPickedVoxelImpactNodeConfig >( pImpact, nodeIndex );
            const ImpactSourceData* pSource = getNodeSourceData( pImpact );
            ScratchArray< VoxelSelection > output;
            // The source data and room for the single possible selection are required; otherwise
            // the impact fails without running its children.
            if( pSource == nullptr || !output.reserve( pContext, 1u ) )
            {
                failImpact( pImpact );
                return;
            }
            Vector3 position = {};
            // The owner's position is taken at the impact's own time index, not the current
            // transform.
            if( !getNodeEntityPose( pContext, pImpact->getOwner(), pImpact->getTimeIndex(), &position, nullptr ) )
            {
                traceNodeLine( pContext, 2, pImpact->getOwner(), "[SelectVoxel] Could not get position of impact owner.\n" );
                failImpact( pImpact );
                return;
            }
            Vector3 eye = position;
            // The eye sits above the owner's position by the owner's entity radius, and the cursor
            // distance is measured from there.
            eye.y += pContext->pPositionProvider->getEntityRadius( pImpact->getOwner() );
            const ImpactSourcePick pick = readImpactSourcePick( *pSource );
            const bool everythingMinable = ( pContext->serverSetting & SessionGameplaySettingsMask_EverythingIsMinable ) != 0u;
            // A pick that did not pass counts only when the server setting makes everything
            // minable.
            bool empty = !pick.passFlag && !everythingMinable;
            empty = empty || ( pick.pickedVoxel == InvalidVoxelIndex && pick.adjacentVoxel == InvalidVoxelIndex );
            // The reach is compared with the squared distance: a reach of 100 lets a cursor 10 units away through.
            empty = empty || ( pConfig->checkDistance &&
                               pConfig->maxDistance < shapemath::lengthSquared( shapemath::sub( pick.cursorPosition, eye ) ) );
            if( !empty )
            {
                // If the picked voxel holds type 0 and selectEmpty is off, the selection shifts
                // one step back. The fallback voxel becomes the selected one and the picked voxel
                // becomes its adjacent.
                const bool keepPicked = pick.pickedVoxel == InvalidVoxelIndex || pConfig->selectEmpty ||
                                        readVoxel( pContext, pick.pickedVoxel ) != 0u;
                output.append( keepPicked ? VoxelSelection{ pick.pickedVoxel, pick.adjacentVoxel }
                                          : VoxelSelection{ pick.fallbackVoxel, pick.pickedVoxel } );
            }
            // Children run even when the selection is empty; they then receive an array with no
            // elements.
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace select_picked_voxel_impact_node

    namespace select_block_shape_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* )
        {
            // The state is built locally and copied byte-wise into the node's state memory; the
            // reserved field stays zero.
            SelectBlockShapeState state = {};
            state.pConfig = static_cast< const SelectBlockShapeImpactNodeConfig* >( pConfig );
            // A zero position marks "no previous run" for handleImpact.
            state.lastOwnerPosition = Vector3Zero;
            std::memcpy( pImpact->getNodeState( nodeIndex ), &state, sizeof( state ) );
            return ImpactNodeResult_Success;
        }

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            auto* pState = static_cast< SelectBlockShapeState* >( pImpact->getNodeState( nodeIndex ) );
            // The config is reached through the pointer saved by initState, so initState must have
            // run for this node first.
            const SelectBlockShapeImpactNodeConfig& config = *pState->pConfig;
            ScratchArray< VoxelSelection > output;
            Vector3 position = {};
            Quaternion orientation = {};
            // The owner pose here is the current transform, unlike the picked-voxel node, which
            // uses the impact's time index.
            if( !output.reserve( pContext, VoxelShapeSelectionCapacity ) ||
                !getNodeEntityPose( pContext, pImpact->getOwner(), CurrentTransformKey, &position, &orientation ) )
            {
                failImpact( pImpact );
                return;
            }
            // Any position near zero counts as no previous position, so an owner standing at the
            // origin also gets the volume selection instead of the sweep.
            const bool hasPrevious = !shapemath::isNearZero( pState->lastOwnerPosition );
            // Colliders that overlap list their shared voxels once each: the nodes below count what each shape met.
            for( uint32_t index = 0u; index < config.collider.list.count && !output.isFull(); ++index )
            {
                // Entries that cannot be resolved are skipped, as are collider types other than
                // sphere, sliced sphere and cake.
                const ColliderData* pCollider = getColliderArrayEntry( config.collider, index );
                if( pCollider == nullptr )
                {
                    continue;
                }
                if( pCollider->type == SphereColliderData::SignatureCrc ||
                    pCollider->type == SlicedSphereColliderData::SignatureCrc )
                {
                    // Sliced spheres are read through the sphere layout, so only their radius is
                    // used here.
                    const float radius = static_cast< const SphereColliderData* >( pCollider )->radius;
                    // A sphere of radius 0.5 or less, with a previous run, selects the first voxel
                    // on the owner's path since that run. Larger spheres, or any sphere on the
                    // first run, select by volume.
                    if( radius <= SweptSphereMaxRadius && hasPrevious )
                    {
                        appendSweptVoxel( &output, pContext, *pCollider, pState->lastOwnerPosition, position );
                    }
                    else
                    {
                        appendSphereVoxels( &output, pContext, *pCollider, radius, position, orientation );
                    }
                }
                else if( pCollider->type == CakeColliderData::SignatureCrc )
                {
                    appendCakeVoxels( &output, pContext, *static_cast< const CakeColliderData* >( pCollider ), position,
                                      orientation );
                }
            }
            // The position is stored only after a successful pose read; an early failure leaves
            // the previous position in place for the next run.
            pState->lastOwnerPosition = position;
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace select_block_shape_impact_node

    namespace voxel_type_filter_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< VoxelTypeFilterImpactNodeConfig >( pImpact, nodeIndex );
            const VoxelSelection* pInput = getVoxelElements( input );
            // Input of another element type, or an empty input, gives an empty output, and the
            // children still run.
            const uint64_t count = pInput != nullptr ? input.count : 0u;
            ScratchArray< VoxelSelection > output;
            if( !output.reserve( pContext, count ) )
            {
                failImpact( pImpact );
                return;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                const uint32_t voxel = pInput[ index ].zOrder;
                // Entries without a selected voxel are dropped. Without a voxel world every voxel
                // reads as 0, so only a filter for type 0 passes anything.
                if( voxel != InvalidVoxelIndex && readVoxel( pContext, voxel ) == pConfig->voxelType )
                {
                    output.append( pInput[ index ] );
                }
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace voxel_type_filter_impact_node

    namespace get_position_in_island_area_impact_node
    {
        void handleImpactWithoutData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                      const ImpactDataArray& )
        {
            const auto* pConfig = getNodeConfig< GetPositionInIslandAreaImpactNodeConfig >( pImpact, nodeIndex );
            // No entity is passed, so the nearest-cluster selector always fails here with a trace.
            // Only the largest-cluster selector can produce a position.
            const uint32_t index = getPositionInIslandArea( *pConfig, pContext, InvalidEntityId );
            if( index == InvalidVoxelIndex )
            {
                failImpact( pImpact );
                return;
            }
            // The position goes into the adjacent field: the side where something may be put.
            const VoxelSelection element{ InvalidVoxelIndex, index };
            // The single element lives on the stack and is handed to the children directly,
            // without a scratch array.
            Impact::executeChildren( pImpact, pContext, ImpactDataArray{ VoxelSelection::SignatureCrc, &element, 1u },
                                     nodeIndex );
        }

        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< GetPositionInIslandAreaImpactNodeConfig >( pImpact, nodeIndex );
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t count = pInput != nullptr ? input.count : 0u;
            ScratchArray< VoxelSelection > output;
            // One output element is kept per input entity, in input order.
            if( !output.reserve( pContext, count ) )
            {
                failImpact( pImpact );
                return;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                // A failed lookup does not fail the impact. That entity's element carries
                // InvalidVoxelIndex in its adjacent field, and the failure is only traced.
                output.append( VoxelSelection{ InvalidVoxelIndex,
                                               getPositionInIslandArea( *pConfig, pContext, pInput[ index ].target.id ) } );
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace get_position_in_island_area_impact_node

    namespace create_point_shape_circle_impact_node
    {
        uint32_t releaseState( Impact*, uint32_t, ImpactContext* ) { return ImpactNodeResult_Success; }

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< CreatePointShapeCircleImpactNodeConfig >( pImpact, nodeIndex );
            const EntityInteractionData* pInput = getEntityElements( input );
            const uint64_t count = pInput != nullptr ? input.count : 0u;
            Vector3 ownerPosition = {};
            Quaternion ownerOrientation = {};
            // Without targets or an owner pose, the node returns without running its children and
            // without failing the impact.
            if( count == 0u ||
                !getNodeEntityPose( pContext, pImpact->getOwner(), CurrentTransformKey, &ownerPosition, &ownerOrientation ) )
            {
                return;
            }
            const uint32_t pointCount = pConfig->amountCirclePoints;
            const uint32_t start = getCircleStartIndex( pConfig->closestPointAngleOffset, pointCount );
            // The angle between neighbouring points; eight points give steps of 45 degrees.
            const float step = pointCount != 0u ? 2.0f * Pi / float( pointCount ) : 0.0f;
            // Each target gets its own ring and its own run of the children.
            for( uint64_t element = 0u; element < count; ++element )
            {
                ScratchArray< ImpactPosition > output;
                if( !output.reserve( pContext, pointCount ) )
                {
                    failImpact( pImpact );
                    return;
                }
                const EntityData& target = pInput[ element ].target;
                // The direction from the target toward the owner, flattened onto the horizontal
                // plane.
                Vector3 direction{ ownerPosition.x - target.position.x, 0.0f, ownerPosition.z - target.position.z, 0.0f };
                if( isNearlyZero( direction.x ) && isNearlyZero( direction.z ) )
                {
                    // When the owner stands directly above or below the target, the target's
                    // forward axis is used instead.
                    direction = rotateVector( target.orientation, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } );
                }
                else
                {
                    normalizeXyz( direction );
                }
                for( uint32_t point = 0u; point < pointCount; ++point )
                {
                    // Point 0 of the ring sits start steps around from the owner direction. With 4
                    // points and start 1, the angles are 90, 180, 270 and 360 degrees.
                    const float angle = float( point + start ) * step;
                    // A rotation about the vertical axis by the angle, written as a quaternion
                    // from its half-angle sine and cosine.
                    const Quaternion turn{ 0.0f, std::sin( angle * 0.5f ), 0.0f, std::cos( angle * 0.5f ) };
                    const Vector3 turned = rotateVector( turn, direction );
                    // The point lies circleRadius out from the target along the turned direction.
                    // circleOffset is then added in world axes, so it does not turn with the ring.
                    Vector3 position = shapemath::add( target.position, shapemath::mul( turned, pConfig->circleRadius ) );
                    position = shapemath::add( position, pConfig->circleOffset );
                    output.append( ImpactPosition{ position } );
                }
                Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
                // A failure during one target's children stops the rings for the remaining
                // targets.
                if( pImpact->executionState == ImpactExecutionState_Failed )
                {
                    return;
                }
            }
        }
    }  // namespace create_point_shape_circle_impact_node

    namespace valid_points_impact_node
    {
        uint32_t releaseState( Impact*, uint32_t, ImpactContext* ) { return ImpactNodeResult_Success; }

        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input )
        {
            const auto* pConfig = getNodeConfig< ValidPointsImpactNodeConfig >( pImpact, nodeIndex );
            Vector3 aim = {};
            if( pConfig->doLineCheckWithTarget )
            {
                // Without a target pose the node returns silently, and its children do not run.
                if( !getNodeEntityPose( pContext, pImpact->getTarget(), CurrentTransformKey, &aim, nullptr ) )
                {
                    return;
                }
                // Lines are aimed 1 unit above the target's position.
                aim.y += 1.0f;
            }
            const ImpactPosition* pInput = input.elementType == ImpactPosition::SignatureCrc && input.count != 0u
                                               ? static_cast< const ImpactPosition* >( input.pElements )
                                               : nullptr;
            const uint64_t count = pInput != nullptr ? input.count : 0u;
            ScratchArray< ImpactPosition > output;
            if( !output.reserve( pContext, count ) )
            {
                failImpact( pImpact );
                return;
            }
            for( uint64_t index = 0u; index < count; ++index )
            {
                bool visible = true;
                // Without a collision system every point counts as visible.
                if( pConfig->doLineCheckWithTarget && pContext->pCollSystem != nullptr )
                {
                    ContactEventData hits[ ValidPointsHitCapacity ];
                    ContactList list{ hits, 0u, ValidPointsHitCapacity };
                    // A point is visible only when the segment from it to the aim point reports no
                    // contacts under the node's collision mask.
                    visible = pContext->pCollSystem->querySegment( &list, pInput[ index ].position, aim, 0u,
                                                                   ValidPointsCollisionMask ) == 0u;
                }
                if( !visible )
                {
                    continue;
                }
                output.append( pInput[ index ] );
                // Points are kept in input order up to the limit. With a limit of 3 and ten
                // visible points, the first three are passed on. A limit of 0 is never equal to a
                // count after an append, so it keeps all of them.
                if( output.count == pConfig->maxValidPoints )
                {
                    break;
                }
            }
            Impact::executeChildren( pImpact, pContext, output.asInput(), nodeIndex );
        }
    }  // namespace valid_points_impact_node
}  // namespace quor
