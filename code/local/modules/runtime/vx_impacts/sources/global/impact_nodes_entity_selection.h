#pragma once

// The nodes that build and narrow an impact's entity lists: the owner, spawner or creation target, the entities on
// a segment, in the node's collider shapes, of a component type and template, or the youngest or oldest with a
// life time; the filters by affiliation, template, friend or foe, line of sight, one or one random target; the
// enemy count threshold and the focus lock. Their types are registered in the server's list
// (impact_node_types.cpp) with the handlers declared here.

#include "vx_impacts/sources/global/impact_description.h"
#include "vx_impacts/sources/global/node_type_registry.h"

#include "collision/sources/global/collider_data.h"
#include "server_components/sources/global/entity_config_component.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    enum LifetimeSelector : uint32_t
    {
        LifetimeSelector_Youngest = 0u,
        LifetimeSelector_Oldest = 1u,
    };
    enum SelectType : uint32_t
    {
        SelectType_Friend = 0u,
        SelectType_Foe = 1u,
    };

    // The entity a hit stands for: the first collider's when it carries this flag, else the second's.
    constexpr uint32_t EntityColliderFlag = 0x40u;
    // What line-of-sight segments look for.
    constexpr uint32_t LineOfSightCollisionMask = 11u;
    constexpr uint32_t LineOfSightHitCapacity = 16u;

    // The records of the nodes that take nothing from their configuration: the header alone.
    struct SelectOwnerImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    struct SelectSpawnerImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    struct SelectCreationTargetImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    struct OneTargetFilterImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    struct RandomTargetFilterImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    struct LockFocusTargetImpactNodeConfig
    {
        ImpactBaseNode header;
    };
    static_assert( sizeof( SelectOwnerImpactNodeConfig ) == 12u && sizeof( SelectSpawnerImpactNodeConfig ) == 12u &&
                   sizeof( SelectCreationTargetImpactNodeConfig ) == 12u &&
                   sizeof( OneTargetFilterImpactNodeConfig ) == 12u &&
                   sizeof( RandomTargetFilterImpactNodeConfig ) == 12u &&
                   sizeof( LockFocusTargetImpactNodeConfig ) == 12u );

    struct SelectAlongSegmentImpactNodeConfig
    {
        ImpactBaseNode header;
        SegmentColliderData colliderData;  // only its length is used
    };
    static_assert( sizeof( SelectAlongSegmentImpactNodeConfig ) == 96u );

    struct SelectShapeImpactNodeConfig
    {
        ImpactBaseNode header;
        ColliderArray collider;
    };
    static_assert( sizeof( SelectShapeImpactNodeConfig ) == 48u &&
                   offsetof( SelectShapeImpactNodeConfig, collider ) == 16u );

    struct SelectEntitiesByTypeImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t componentType;  // name hash of a component type
        uint32_t entityTemplateCRC;
        bool checkAncestry;
    };
    static_assert( sizeof( SelectEntitiesByTypeImpactNodeConfig ) == 24u &&
                   offsetof( SelectEntitiesByTypeImpactNodeConfig, componentType ) == 12u &&
                   offsetof( SelectEntitiesByTypeImpactNodeConfig, entityTemplateCRC ) == 16u &&
                   offsetof( SelectEntitiesByTypeImpactNodeConfig, checkAncestry ) == 20u );

    struct SelectEntityByLifetimeImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t selector;  // LifetimeSelector
        uint32_t entityTemplateCRC;
    };
    static_assert( sizeof( SelectEntityByLifetimeImpactNodeConfig ) == 20u &&
                   offsetof( SelectEntityByLifetimeImpactNodeConfig, entityTemplateCRC ) == 16u );

    struct AffiliationFilterImpactNodeConfig
    {
        ImpactBaseNode header;
        ds::DynamicArray< const int32_t > affiliations;  // Affiliation values
    };
    static_assert( sizeof( AffiliationFilterImpactNodeConfig ) == 32u &&
                   offsetof( AffiliationFilterImpactNodeConfig, affiliations ) == 16u );

    struct EntityTypeFilterImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t templateCRC;
        bool selectMatching;
    };
    static_assert( sizeof( EntityTypeFilterImpactNodeConfig ) == 20u &&
                   offsetof( EntityTypeFilterImpactNodeConfig, selectMatching ) == 16u );

    struct FriendFoeFilterImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t selectType;  // SelectType
    };
    static_assert( sizeof( FriendFoeFilterImpactNodeConfig ) == 16u );

    struct LineOfSightFilterImpactNodeConfig
    {
        ImpactBaseNode header;
        Vector3 sourcePositionOffset;
    };
    static_assert( sizeof( LineOfSightFilterImpactNodeConfig ) == 32u &&
                   offsetof( LineOfSightFilterImpactNodeConfig, sourcePositionOffset ) == 16u );

    struct CheckEnemiesInRangeImpactNodeConfig
    {
        ImpactBaseNode header;
        uint32_t numberOfEnemies;
        float range = 0.0f;
        bool inverse;
        bool ignoreFirstPreviousValue;
    };
    static_assert( sizeof( CheckEnemiesInRangeImpactNodeConfig ) == 24u &&
                   offsetof( CheckEnemiesInRangeImpactNodeConfig, range ) == 16u &&
                   offsetof( CheckEnemiesInRangeImpactNodeConfig, inverse ) == 20u &&
                   offsetof( CheckEnemiesInRangeImpactNodeConfig, ignoreFirstPreviousValue ) == 21u );

    // The 16-byte state: the previous count survives between runs, the fired flag for the impact's life.
    struct CheckEnemiesInRangeState
    {
        const CheckEnemiesInRangeImpactNodeConfig* pConfig;
        uint8_t previousCount;
        uint8_t fired;
    };
    static_assert( sizeof( CheckEnemiesInRangeState ) == 16u );

    // The 8-byte state: the owner's affiliation as it was when the impact was made.
    struct FriendFoeFilterState
    {
        uint32_t ownerAffiliation;
        uint32_t selectType;
    };
    static_assert( sizeof( FriendFoeFilterState ) == 8u );

    // A source data block that names the impact's creation target instead of an item use: it begins with the
    // kind 1 (an item use's block begins with its item pointer, never 1).
    struct CreationTargetSourceData
    {
        static constexpr uint32_t Kind = 1u;
        uint32_t kind;
        EntityId entity;
        Vector3 position;
        Quaternion orientation;
    };
    static_assert( sizeof( CreationTargetSourceData ) == 48u && offsetof( CreationTargetSourceData, entity ) == 4u &&
                   offsetof( CreationTargetSourceData, position ) == 16u &&
                   offsetof( CreationTargetSourceData, orientation ) == 32u );

#define QUOR_ENTITY_SELECTION_HANDLER( nodeNamespace, handlerName )                                                    \
    namespace nodeNamespace                                                                                            \
    {                                                                                                                  \
        void handlerName( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& input ); \
    }
    QUOR_ENTITY_SELECTION_HANDLER( select_owner_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( select_spawner_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( select_creation_target_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( select_along_segment_impact_node, handleImpactWithoutData )
    QUOR_ENTITY_SELECTION_HANDLER( select_along_segment_impact_node, handleImpactWithEntityInteractionData )
    QUOR_ENTITY_SELECTION_HANDLER( select_shape_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( select_entities_by_type_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( select_entity_by_lifetime_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( affiliation_filter_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( entity_type_filter_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( friend_foe_filter_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( line_of_sight_filter_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( one_target_filter_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( random_target_filter_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( check_enemies_in_range_impact_node, handleImpact )
    QUOR_ENTITY_SELECTION_HANDLER( lock_focus_target_impact_node, handleImpact )
#undef QUOR_ENTITY_SELECTION_HANDLER

    namespace friend_foe_filter_impact_node
    {
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
    }
    namespace check_enemies_in_range_impact_node
    {
        // Its state keeps nothing to undo.
        uint32_t releaseState( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext );
        uint32_t initState( Impact* pImpact, uint32_t nodeIndex, const void* pConfig, ImpactContext* pContext );
    }
}  // namespace quor
