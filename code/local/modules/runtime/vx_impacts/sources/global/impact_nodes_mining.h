#pragma once

// The nodes that take the island's voxels and props apart: Mining hands each picked voxel, with the tool's
// efficiency, to the island's Lua mining formula, which wears down the temporary mining entity that the island's
// mining system keeps for it; DestroyBlock asks the mining system to finish every voxel and mineable prop that an
// area blast reaches hard enough. Their types are registered in the server's list (impact_node_types.cpp).

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "collision/sources/global/collider_data.h"
#include "vx_world/sources/global/server_bundle.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The attribute whose initial value is a block's or prop's hardness against a blast ("health").
    constexpr uint32_t HardnessAttributeNameId = 0xceda2313u;
    // A prop template that is never mined, not even when the session lets everything be mined.
    constexpr uint32_t NeverMinedPropTemplate = 0x0bcb9932u;

    struct MineImpactNodeConfig
    {
        ImpactBaseNode header;
        LuaObjectGenericResourceHandle formula;  // defines the global function "mining"
    };
    static_assert( sizeof( MineImpactNodeConfig ) == 24u && offsetof( MineImpactNodeConfig, formula ) == 16u );

    struct DestroyBlockImpactNodeConfig
    {
        ImpactBaseNode header;
        float minDamage;
        float maxDamage;
        float maxDistance = 1.0f;
        ColliderArray collider;  // the first collider, at the owner's pose, is the blast centre
    };
    static_assert( sizeof( DestroyBlockImpactNodeConfig ) == 56u &&
                   offsetof( DestroyBlockImpactNodeConfig, minDamage ) == 12u &&
                   offsetof( DestroyBlockImpactNodeConfig, maxDamage ) == 16u &&
                   offsetof( DestroyBlockImpactNodeConfig, maxDistance ) == 20u &&
                   offsetof( DestroyBlockImpactNodeConfig, collider ) == 24u );

    // The voxel types that a prop's blocking shape writes (244, 245, 251 to 255): mining one mines the prop.
    bool isPropVoxelType( uint8_t voxelType );
    // The damage of a blast at the distance: maxDamage at the centre down to minDamage at maxDistance and beyond;
    // a maxDistance of 0 or less (or not a number) gives minDamage beyond the centre and maxDamage at it.
    float computeBlastDamage( float minDamage, float maxDamage, float maxDistance, float distance );
    // The blast centre snapped by the collider's radius: to a voxel centre when its fraction lies in (0, 0.5], else
    // to the nearest corner (halves away from zero).
    Vector3 snapBlastCentre( const Vector3& centre, float radius );

    namespace mine_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace destroy_block_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
}  // namespace quor
