#pragma once

// The nodes that change the island's voxels and fluids: placing the used item's block beside or in place of a
// picked voxel, clearing a voxel (or asking the prop at it to be destroyed), and pouring fluid. Every change goes
// through the island's world state (ImpactContext::pWorldSync), so clients receive it as a chunk change and the
// island saves it. Their types are registered in the server's list (impact_node_types.cpp) with the handlers
// declared here.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The gameplay event names of a block placed beside a voxel and of one put in place of a voxel.
    constexpr uint32_t AddBlockGameplayEvent = 0x6e2f3f10u;
    constexpr uint32_t ReplaceBlockGameplayEvent = 0x7c0fa856u;
    // A full fluid cell.
    constexpr uint8_t FullFluidLevel = 127u;

    struct AddBlockImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( AddBlockImpactNodeConfig ) == 12u );
    struct ReplaceBlockImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( ReplaceBlockImpactNodeConfig ) == 12u );
    struct RemoveBlockImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( RemoveBlockImpactNodeConfig ) == 12u );
    struct SpawnFluidImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( SpawnFluidImpactNodeConfig ) == 12u );

    // Places the used item's prop at a picked voxel (or at its neighbour on the picked face).
    struct PlacePropImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t affiliationSelector;  // AffiliationSelector: Player 0, Neutral 1, Enemy 2, Owner 3
        bool useAdjacentVoxel;
    };
    static_assert( sizeof( PlacePropImpactNodeConfig ) == 20u &&
                   offsetof( PlacePropImpactNodeConfig, affiliationSelector ) == 12u &&
                   offsetof( PlacePropImpactNodeConfig, useAdjacentVoxel ) == 16u );

    // Which surface a prop is put against, from the picked voxel and its neighbour: floor 0, wall 1, ceiling 2;
    // a prop entry takes the kinds whose bit (1 << kind) its blocking flags hold.
    enum PropAttachment : uint32_t
    {
        PropAttachment_Floor = 0u,
        PropAttachment_Wall = 1u,
        PropAttachment_Ceiling = 2u,
    };
    PropAttachment getPropAttachment( VoxelIndex picked, VoxelIndex adjacent );
    // A prop placed on a wall faces away from the picked block: a turn about the vertical axis.
    Quaternion getWallPropOrientation( VoxelIndex picked, VoxelIndex adjacent );

    // The voxel types that RemoveBlock clears itself; any other type is held by a prop, which is asked to go.
    bool isVoxelClearedByRemoveBlock( uint8_t voxelType );

    namespace add_block_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace replace_block_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace remove_block_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace place_prop_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace spawn_fluid_impact_node
    {
        void handleImpactWithPosition( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                       const ImpactDataArray& input );
        void handleImpactWithVoxelSelection( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                             const ImpactDataArray& input );
    }  // namespace spawn_fluid_impact_node
}  // namespace quor
