#pragma once

// The nodes that turn an impact's situation into voxels or points for the nodes below them: the voxel the player
// picked, the voxels of the node's collider shapes at the owner, the voxels of one type, a voxel of an analysed
// island area, a ring of points around each target and the points that see the impact's target. Their types are
// registered in the server's list (impact_node_types.cpp) with the callbacks declared here.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "collision/sources/global/collider_data.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    enum IslandAreaSelector : uint32_t
    {
        IslandAreaSelector_NearestCluster = 0u,
        IslandAreaSelector_LargestCluster = 1u,
    };

    // Voxel types a small sphere's sweep never selects.
    constexpr uint8_t SweepIgnoredVoxelTypeA = 244u;
    constexpr uint8_t SweepIgnoredVoxelTypeB = 252u;
    // A sphere at most this large sweeps the owner's path instead of filling its volume.
    constexpr float SweptSphereMaxRadius = 0.5f;
    constexpr uint32_t VoxelShapeSelectionCapacity = 256u;
    constexpr uint32_t ValidPointsHitCapacity = 16u;
    constexpr uint32_t ValidPointsCollisionMask = 11u;

    struct SelectPickedVoxelImpactNodeConfig
    {
        ImpactBaseNode header;
        float maxDistance = 100.0f;  // compared with the squared distance
        bool checkDistance;
        bool selectEmpty;
    };
    static_assert( sizeof( SelectPickedVoxelImpactNodeConfig ) == 20u &&
                   offsetof( SelectPickedVoxelImpactNodeConfig, maxDistance ) == 12u &&
                   offsetof( SelectPickedVoxelImpactNodeConfig, checkDistance ) == 16u &&
                   offsetof( SelectPickedVoxelImpactNodeConfig, selectEmpty ) == 17u );

    struct SelectBlockShapeImpactNodeConfig
    {
        ImpactBaseNode header;
        ColliderArray collider;
        bool snapSphereCollidersToVoxelCenter;  // not consulted: the radius decides the snapping
    };
    static_assert( sizeof( SelectBlockShapeImpactNodeConfig ) == 56u &&
                   offsetof( SelectBlockShapeImpactNodeConfig, collider ) == 16u &&
                   offsetof( SelectBlockShapeImpactNodeConfig, snapSphereCollidersToVoxelCenter ) == 48u );

    // The 32-byte state: the owner position of the previous run, zero until the first.
    struct SelectBlockShapeState
    {
        const SelectBlockShapeImpactNodeConfig* pConfig;
        uint64_t reserved;
        Vector3 lastOwnerPosition;
    };
    static_assert( sizeof( SelectBlockShapeState ) == 32u &&
                   offsetof( SelectBlockShapeState, lastOwnerPosition ) == 16u );

    struct VoxelTypeFilterImpactNodeConfig
    {
        ImpactBaseNode header;
        uint8_t voxelType;
    };
    static_assert( sizeof( VoxelTypeFilterImpactNodeConfig ) == 16u &&
                   offsetof( VoxelTypeFilterImpactNodeConfig, voxelType ) == 12u );

    struct GetPositionInIslandAreaImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t selector;   // IslandAreaSelector
        int32_t islandArea;  // IslandArea
    };
    static_assert( sizeof( GetPositionInIslandAreaImpactNodeConfig ) == 20u &&
                   offsetof( GetPositionInIslandAreaImpactNodeConfig, islandArea ) == 16u );

    struct CreatePointShapeCircleImpactNodeConfig
    {
        ImpactBaseNode header;
        float circleRadius;
        float closestPointAngleOffset;  // degrees
        uint8_t amountCirclePoints;
        Vector3 circleOffset;  // in world axes
    };
    static_assert( sizeof( CreatePointShapeCircleImpactNodeConfig ) == 48u &&
                   offsetof( CreatePointShapeCircleImpactNodeConfig, closestPointAngleOffset ) == 16u &&
                   offsetof( CreatePointShapeCircleImpactNodeConfig, amountCirclePoints ) == 20u &&
                   offsetof( CreatePointShapeCircleImpactNodeConfig, circleOffset ) == 32u );

    struct ValidPointsImpactNodeConfig
    {
        ImpactBaseNode header;
        bool doLineCheckWithTarget;
        uint8_t maxValidPoints;  // 0: no limit
    };
    static_assert( sizeof( ValidPointsImpactNodeConfig ) == 16u &&
                   offsetof( ValidPointsImpactNodeConfig, maxValidPoints ) == 13u );

    // A sphere's centre snapped to the voxel grid: a voxel centre when the radius's fraction f is 0 < f <= 0.5,
    // else the nearest voxel corner (halves away from zero).
    Vector3 snapSphereCentre( const Vector3& centre, float radius );
    // The index of the point of a ring of count points that comes first: the angle offset (degrees, any sign)
    // turned into a step of the ring; 0 for an empty ring.
    uint32_t getCircleStartIndex( float angleOffsetDegrees, uint32_t count );
    // A voxel of the analysis of the configured area, by nearest cluster to the entity or the largest cluster;
    // 0xFFFFFFFF (traced) when there is none.
    uint32_t getPositionInIslandArea( const GetPositionInIslandAreaImpactNodeConfig& config, ImpactContext* pContext,
                                      EntityId entity );

    namespace select_picked_voxel_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace select_block_shape_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }  // namespace select_block_shape_impact_node
    namespace voxel_type_filter_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace get_position_in_island_area_impact_node
    {
        void handleImpactWithoutData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                      const ImpactDataArray& input );
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
    }  // namespace get_position_in_island_area_impact_node
    namespace create_point_shape_circle_impact_node
    {
        // Its state keeps nothing to undo.
        uint32_t releaseState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace valid_points_impact_node
    {
        // Its state keeps nothing to undo.
        uint32_t releaseState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
}  // namespace quor
