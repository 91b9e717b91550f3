#pragma once

// The nodes that create and remove entities for an impact: SpawnEntity (once, or once per element of its input,
// placed and turned by its configuration, optionally removed again when its impact ends), DespawnEntity (asks the
// island to destroy one of the impact's entities) and ReplaceEntity (every entity of one template becomes one of
// another, with the old one's creation parameters). Their types are registered in the server's list
// (impact_node_types.cpp) with the callbacks declared here.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "server_components/sources/global/gameplay_accessors.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct MwcRandom;

    enum AffiliationSelector : uint32_t
    {
        AffiliationSelector_Player = 0u,
        AffiliationSelector_Neutral = 1u,
        AffiliationSelector_Enemy = 2u,
        AffiliationSelector_Owner = 3u,
    };
    enum SpawnPosition : uint32_t
    {
        SpawnPosition_Owner = 0u,
        SpawnPosition_Target = 1u,
        SpawnPosition_ContactPosition = 2u,
    };
    enum SpawnOrientation : uint32_t
    {
        SpawnOrientation_Owner = 0u,
        SpawnOrientation_Target = 1u,
        SpawnOrientation_OwnerToTarget = 2u,
        SpawnOrientation_TargetToOwner = 3u,
        SpawnOrientation_Cursor = 4u,
        SpawnOrientation_WorldSpaceNorth = 5u,
        SpawnOrientation_WorldSpaceEast = 6u,
        SpawnOrientation_WorldSpaceSouth = 7u,
        SpawnOrientation_WorldSpaceWest = 8u,
    };

    // What an impact spawns with, before its node decides place, turn and target: spawned by the impact's owner
    // for the impact, no target, item, block, island, area, pool or projectile, the default scene group, the
    // spawner's island level, and the affiliation the selector names (Owner: the owner's own).
    EntitySpawnDescription makeImpactSpawnDescription( ImpactContext* pContext, const Impact* pImpact,
                                                       uint32_t templateCrc, uint32_t affiliationSelector );

    // The spawn info kind of an item that names the entities it spawns; each entry of the kind names one template.
    constexpr uint32_t SpawnInfoEntityTypeId = 0xfedeb524u;
    // The ids ReplaceEntity handles per pass.
    constexpr uint32_t ReplaceEntityBatchSize = 64u;

    struct SpawnEntityImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t entityTemplate;  // 0: one of the used item's
        Vector3 offset;
        float worldOffsetY = 0.0f;
        float yawAngleOffset = 0.0f;
        float yawAngleRandomRange = 0.0f;
        float pitchAngleOffset = 0.0f;
        float pitchAngleRandomRange = 0.0f;
        uint32_t affiliationSelector;  // AffiliationSelector
        uint32_t spawnPosition;        // SpawnPosition
        uint32_t spawnOrientation;     // SpawnOrientation
        bool snapToGrid;
        Vector3 gridOffset;
        float entityLevelOverride = -1.0f;
        bool adjustTargetPositionHalfHeight;
        bool despawnEntityOnDestroy;
    };
    static_assert( sizeof( SpawnEntityImpactNodeConfig ) == 112u &&
                   offsetof( SpawnEntityImpactNodeConfig, entityTemplate ) == 12u &&
                   offsetof( SpawnEntityImpactNodeConfig, offset ) == 16u &&
                   offsetof( SpawnEntityImpactNodeConfig, worldOffsetY ) == 32u &&
                   offsetof( SpawnEntityImpactNodeConfig, yawAngleOffset ) == 36u &&
                   offsetof( SpawnEntityImpactNodeConfig, yawAngleRandomRange ) == 40u &&
                   offsetof( SpawnEntityImpactNodeConfig, pitchAngleOffset ) == 44u &&
                   offsetof( SpawnEntityImpactNodeConfig, pitchAngleRandomRange ) == 48u &&
                   offsetof( SpawnEntityImpactNodeConfig, affiliationSelector ) == 52u &&
                   offsetof( SpawnEntityImpactNodeConfig, spawnPosition ) == 56u &&
                   offsetof( SpawnEntityImpactNodeConfig, spawnOrientation ) == 60u &&
                   offsetof( SpawnEntityImpactNodeConfig, snapToGrid ) == 64u &&
                   offsetof( SpawnEntityImpactNodeConfig, gridOffset ) == 80u &&
                   offsetof( SpawnEntityImpactNodeConfig, entityLevelOverride ) == 96u &&
                   offsetof( SpawnEntityImpactNodeConfig, adjustTargetPositionHalfHeight ) == 100u &&
                   offsetof( SpawnEntityImpactNodeConfig, despawnEntityOnDestroy ) == 101u );

    struct DespawnEntityImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t entitySelector;  // EntitySelector
    };
    static_assert( sizeof( DespawnEntityImpactNodeConfig ) == 16u );

    struct ReplaceEntityImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t orgEntity;
        uint32_t newEntity;  // 0: the entities are only removed
    };
    static_assert( sizeof( ReplaceEntityImpactNodeConfig ) == 20u &&
                   offsetof( ReplaceEntityImpactNodeConfig, newEntity ) == 16u );

    // p = base + offset turned by the base orientation + (0, worldOffsetY, 0); snapped to the corner of its voxel
    // plus gridOffset when asked and p lies in the voxel space.
    Vector3 computeSpawnPosition( const SpawnEntityImpactNodeConfig& config, const Vector3& basePosition,
                                  const Quaternion& baseOrientation );
    // The fallback when the points coincide, else the rotation whose forward axis points from one to the other.
    Quaternion lookRotationBetween( const Vector3& from, const Vector3& to, const Quaternion& fallback );
    // The four fixed world orientations (turns of 0, 90, 180 and 270 degrees about y); false for another rule.
    bool getWorldSpaceOrientation( Quaternion* pOrientation, uint32_t spawnOrientation );
    // One value in [0, 1) of the multiply-with-carry generator (one step).
    float nextSpawnRandomValue( MwcRandom* pRandom );

    namespace spawn_entity_impact_node
    {
        void handleImpactWithoutData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                      const ImpactDataArray& input );
        void handleImpactWithEntityInteractionData( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                                    const ImpactDataArray& input );
        void handleImpactWithVoxelSelection( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                             const ImpactDataArray& input );
        void handleImpactWithPosition( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                                       const ImpactDataArray& input );
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
        uint32_t releaseState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        void moveState( Impact* pImpact, uint32_t nodeIndex, const void* pOldState, void* pNewState,
                        ImpactContext* pContext );
        // The entity the node spawned last and still knows; InvalidEntityId when none.
        EntityId getLastSpawnedEntity( Impact* pImpact, uint32_t nodeIndex );
    }  // namespace spawn_entity_impact_node
    namespace despawn_entity_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
    namespace replace_entity_impact_node
    {
        void handleImpact( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input );
    }
}  // namespace quor
