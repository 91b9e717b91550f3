#pragma once

// The target search of enemies' behaviour trees: the nearest (or farthest) entity of a wanted affiliation and kind
// within a distance band around a point, optionally with a clear line of sight.

#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/position_provider.h"
#include "server_components/sources/global/server_component_types.h"

#include "entity/sources/global/component_range.h"

#include "math/sources/global/math_types.h"

namespace quor
{
    enum TargetType : uint32_t
    {
        TargetType_Friends = 0,
        TargetType_Friends_Player = 1,
        TargetType_Friends_NonPlayer = 2,
        TargetType_Friends_NonDivizirod_Enemy = 3,
        TargetType_Foes = 4,
        TargetType_Foes_Player = 5,
        TargetType_Foes_NonPlayer = 6,
        TargetType_Neutrals = 7,
        TargetType_Self = 8,
        TargetType_CurrentTarget = 9,
    };

    // The player actions (PlayerAction values) of a dying player, whom the search passes over.
    constexpr uint32_t TargetSearchDieAction = 8u;
    constexpr uint32_t TargetSearchDieKillPlaneAction = 9u;

    // VoxelSolid | VoxelCollision | StaticMesh: what blocks a line of sight.
    constexpr uint32_t WorldCollisionMask = 11u;
    constexpr uint32_t TargetRayHitCapacity = 16u;

    // The island's collision system as the line-of-sight test asks it.
    class CollisionSegmentQuery
    {
    public:
        // The number of colliders matching the mask that the segment hits, at most capacity.
        virtual uint32_t querySegment( const Vector3& from, const Vector3& to, uint32_t flags, uint32_t colliderMask,
                                       uint32_t capacity ) = 0;

    protected:
        ~CollisionSegmentQuery() = default;
    };

    // The searching enemy: its entity (never its own result), its current position and its height in blocks (the
    // y of its init data's sizeInBlocks).
    struct TargetSearcher
    {
        EntityId entityId;
        ComponentConnector position;
        float heightInBlocks;
    };

    struct TargetBand
    {
        float minimumSquaredDistance;  // included
        float maximumSquaredDistance;  // excluded
    };

    struct TargetSearch
    {
        const TargetSearcher* pSearcher;
        ComponentRange< EntityConfigComponent > configs;
        ComponentRange< ServerPlayerControlComponent > players;
        Vector3 centre;
        TargetBand band;
        bool flat;     // heights count as 0 (unless a ray is cast)
        bool castRay;  // candidates need a clear line of sight
        Affiliation myAffiliation;
        TargetType targetType;
        CollisionSegmentQuery* pCollision;
        PositionProvider* pPositions;
        int32_t historyIndex;
    };

    // The affiliation a target type asks for from the searcher's own: its own for the friends kinds and Self, the
    // opposite side for the foes kinds (Invalid, traced, for a side without opposite), Neutral otherwise.
    Affiliation mapAffiliationTargetType( Affiliation myAffiliation, TargetType targetType );

    // 0xffff when no candidate qualifies; on equal distances the first one in storage order stays.
    EntityId findNearestTargetEntity( const TargetSearch& search );
    EntityId findFarthestTargetEntity( const TargetSearch& search );
    // The nearest within [0, maximum).
    EntityId findNearestTargetEntityInRadius( TargetSearch search, float maximumSquaredDistance );
}
