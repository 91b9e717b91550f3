/*
 * Declares the parameter records that enemy behaviour-tree leaves read, with the enums they use,
 * and then describes each one to the reflection system so that trees loaded from game data can be
 * filled by member name. Shared building blocks come first: the per-player-count pool that the
 * boss records spawn from, the Range and TimeRange bands, and the Distance alias. The
 * movement-target records all extend one base record. Every reflected record names its base
 * through pBaseType, so reflection places derived members after the base's. The static asserts at
 * the end compare reflected offsets with the compiler's layout, so any member added, removed or
 * reordered must change in the struct and its reflection together.
 */
#pragma once

// The parameter records of the enemies' behaviour-tree leaves that decide where an enemy goes, where it looks, what
// it perceives and whom it targets, as trees from game data hold them. Every record begins with BTNodeParamBase.
// Ranges and distances in these records are squared distances: a range of 10 reaches about 3.16 units.

#include "behaviortree/sources/global/behavior_tree.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/entity_reflection.h"
#include "server_components/sources/global/target_search.h"
#include "enemy_behavior/sources/global/enemy_control_data.h"
#include "component_core/sources/global/component_member.h"
#include "vx_world/sources/global/island_area.h"

#include <cstdint>

namespace quor
{
    // The per-player-count form of a pool that boss node functions spawn from: how many of the template for 1 to 4
    // players on the island.
    struct PlayerCountDependentEntityPool
    {
        // Reflected as ReflectionType_crc32, so content writes the template's name and the record
        // holds its 32-bit hash.
        uint32_t entityTemplateCrc;  // StringId
        // One byte per player count, so a pool can ask for at most 255 of its template for any one
        // count; the array starts right after the four-byte hash.
        uint8_t counts[ 4 ];
    };
    // Four bytes of hash plus four single-byte counts with no padding, which keeps the element
    // stride of the boss records' entityPools arrays at eight bytes.
    static_assert( sizeof( PlayerCountDependentEntityPool ) == 8u );
    QUOR_REFLECT_STRUCT( PlayerCountDependentEntityPool, QUOR_MEMBER_AS( entityTemplateCrc, &ReflectionType_crc32 ),
                         QUOR_MEMBER( counts ) );
    // Checks reflection's member table against the compiler: counts, the second reflected member,
    // must sit at byte 4, right after the hash.
    static_assert( getReflectionType< PlayerCountDependentEntityPool >()->pMembers[ 1 ].offset == 4u );

    // A band of squared distances.
    struct Range
    {
        // Both bounds are squared, like every distance in these records: min 4 and max 100
        // describe a band from 2 to 10 units.
        float min;
        float max;
    };
    // A band of seconds.
    struct TimeRange
    {
        // Plain seconds, not squared like Range; the two have the same shape but are distinct
        // types, so a field's type tells which unit it holds.
        float min;
        float max;
    };
    // A squared distance.
    using Distance = float;

    // Fixed to uint32_t, as is every enum declared here, so each enum field takes four bytes; the
    // offset checks at the end count on that width. Read through EnemyWanderAroundParam's
    // targetSelectionType.
    enum WanderTargetSelectionType : uint32_t
    {
        WanderTargetSelectionType_InsideHomezone = 0u,
        WanderTargetSelectionType_AroundSelf = 1u,
    };

    // Values 0 to 3 are the four fixed directions in the order north, east, south, west; values
    // from 4 up pick randomly or relative to an earlier choice, as their names give. Read by
    // EnemySetMovementTargetCardinalDirectionParam.
    enum CardinalDirections : uint32_t
    {
        CardinalDirections_North = 0u,
        CardinalDirections_East = 1u,
        CardinalDirections_South = 2u,
        CardinalDirections_West = 3u,
        CardinalDirections_Random = 4u,
        CardinalDirections_RandomButNotLast = 5u,
        CardinalDirections_LastPlus90 = 6u,
        CardinalDirections_LastMinus90 = 7u,
        CardinalDirections_LastPlus180 = 8u,
        CardinalDirections_LastMinus180 = 9u,
    };

    // The point a check or search measures from; read by EnemyIsInRangeParam's origin and by the
    // island-analysis cluster record's referencePosition.
    enum Origin : uint32_t
    {
        Origin_HomeZoneCenter = 0u,
        Origin_CurrentPosition = 1u,
    };

    // Which cluster of the island area the cluster movement-target record picks.
    enum IslandAreaClusterSelector : uint32_t
    {
        IslandAreaClusterSelector_NearestCluster = 0u,
        IslandAreaClusterSelector_LargestCluster = 1u,
    };

    // Which range EnemyIsInRangeParam tests against; that record also carries its own customRange
    // value, which defaults to -1.
    enum Ranges : uint32_t
    {
        Ranges_AggroIn = 0u,
        Ranges_AggroOut = 1u,
        Ranges_Attack = 2u,
        Ranges_HomeZone = 3u,
        Ranges_AttentionRadius = 4u,
        Ranges_CustomRange = 5u,
    };

    // The comparison EnemyCountEntitiesOfTypeParam applies between the counted entities and its
    // operand.
    enum Operator : uint32_t
    {
        Operator_Equal = 0u,
        Operator_Less = 1u,
        Operator_LessEqual = 2u,
        Operator_Greater = 3u,
        Operator_GreaterEqual = 4u,
    };

    // The shared head of every movement-target record. targetType sits at byte 4 and lookAt at 8,
    // both four-byte enums after the four-byte BTNodeParamBase. The flag sits at 12 and the record
    // pads to 16, so each derived record's own members start at byte 16.
    struct EnemySetMovementTargetBaseParam : BTNodeParamBase
    {
        MovementTargetType targetType;
        LookAtTarget lookAt;
        bool forceTargetPositionRelativeToFloor;
    };
    struct EnemySetMovementTargetCheckedTargetParam : EnemySetMovementTargetBaseParam
    {
        // The first derived member, at byte 16; a squared band, so min 1 and max 16 span 1 to 4
        // units.
        Range range;
    };
    struct EnemySetMovementTargetRandomAroundTargetParam : EnemySetMovementTargetBaseParam
    {
        // Squared like Range: a value of 25 means 5 units.
        Distance maxDistanceToTarget;
        Range resultTargetToMovementTargetRange;
        // One byte, so the largest difference this field can express is 255.
        uint8_t maxAltitudeDifference;
        bool lineOfSightCheck;
    };
    struct EnemySetMovementTargetTangentialToTargetParam : EnemySetMovementTargetBaseParam
    {
        Range range;
        bool clockwise;
        float helixSpeed;
        float maxHelixRadiusPercentage;
    };
    struct EnemySetMovementTargetHomeZoneCenterParam : EnemySetMovementTargetBaseParam
    {
        Range range;
    };
    struct EnemySetMovementTargetRandomPositionInsideHomeZoneParam : EnemySetMovementTargetBaseParam
    {
    };
    struct EnemySetMovementTargetIslandAnalysisClusterParam : EnemySetMovementTargetBaseParam
    {
        IslandArea islandArea;
        // Chooses between the home zone centre and the enemy's current position, per Origin.
        Origin referencePosition;
        IslandAreaClusterSelector clusterSelector;
    };
    struct EnemySetMovementTargetRetreatPointParam : EnemySetMovementTargetBaseParam
    {
    };
    struct EnemySetMovementTargetCardinalDirectionParam : EnemySetMovementTargetBaseParam
    {
        CardinalDirections cardinalDirection;
        float range;
    };
    struct EnemySetMovementTargetUsedBossMinionMarkerParam : EnemySetMovementTargetBaseParam
    {
    };
    struct EnemySetMovementTargetCircleAroundBossMinionEntitiesParam : EnemySetMovementTargetBaseParam
    {
        float radius;
        float speed;
        float heightOffset;
    };
    struct EnemySetMovementTargetToHomingToTargetParam : EnemySetMovementTargetBaseParam
    {
        float maxTurnSpeed;
    };

    // Members lie at targetSelectionType 4, wanderTime 8, pauseTime 16, the four floats at 24 to
    // 36, and targetAroundSelfRange at 40; the final asserts check members 1 and 7.
    struct EnemyWanderAroundParam : BTNodeParamBase
    {
        WanderTargetSelectionType targetSelectionType;
        TimeRange wanderTime;
        TimeRange pauseTime;
        float decelerationLerpFactor;
        float accelerationLerpFactor;
        // A squared distance: 9 means 3 units.
        Distance decelerationDistance;
        float deceleratedSpeedModifier;
        Range targetAroundSelfRange;
        float targetAroundSelfMinDistanceToPlayer;
    };

    struct EnemyIsMovementTargetParam : BTNodeParamBase
    {
        MovementTargetType targetType;
    };
    struct EnemyIsMovingParam : BTNodeParamBase
    {
        float maxMovementBlockedDuration;  // seconds
    };
    struct EnemyBoolParam : BTNodeParamBase
    {
        bool value;
    };
    struct EnemySetLookAtTargetParam : BTNodeParamBase
    {
        LookAtTarget lookAt;
    };
    struct EnemySetRelativeAltitudeParam : BTNodeParamBase
    {
        float minAltitude;
        float maxAltitude;
    };
    struct EnemySetMaxFallHeightParam : BTNodeParamBase
    {
        float maxFallHeight;
    };
    struct EnemyRunCurrentActionParam : BTNodeParamBase
    {
        bool resetServerOutput;
    };

    // Layout: origin at 4, range at 8, customRange at 12, targetType at 16 and castRay at 20; the
    // final asserts check the first and fifth.
    struct EnemyIsInRangeParam : BTNodeParamBase
    {
        Origin origin;
        Ranges range;
        float customRange;  // -1
        TargetType targetType;
        bool castRay;
    };
    struct AngleRangeParam : BTNodeParamBase
    {
        float minAngle;  // degrees
        float maxAngle;
    };
    struct EnemySetTargetParam : BTNodeParamBase
    {
        EnemyTarget target;
        Range range;
    };
    struct EnemySetTargetToNearestMarkerParam : BTNodeParamBase
    {
        MarkerType markerType;
    };
    struct EnemyCountEntitiesOfTypeParam : BTNodeParamBase
    {
        uint32_t entityTemplateCRC;  // a name id
        uint32_t componentType;      // name hash of a component type
        Operator operatorType;
        uint32_t operand;
    };
    struct EnemyIsPlayerInYRangeParam : BTNodeParamBase
    {
        MarkerType topMarkerType;
        float topOffsetY;
        MarkerType bottomMarkerType;
        float bottomOffsetY;
    };

    // The records above and their enums, so that content can name them in trees.
    bool registerEnemyBTParameterReflectionTypes();
}  // namespace quor

namespace quor
{
    // Each named value is the string content uses for that enumerator, while the number comes from
    // the enum itself. Renaming a string breaks trees that spell the old one; reordering the list
    // does not change stored values.
    QUOR_REFLECT_ENUM( MovementTargetType, QUOR_ENUM_NAMED_VALUE( "Invalid", MovementTargetType_Invalid ),
                       QUOR_ENUM_NAMED_VALUE( "CheckedTarget", MovementTargetType_CheckedTarget ),
                       QUOR_ENUM_NAMED_VALUE( "RandomAroundTarget", MovementTargetType_RandomAroundTarget ),
                       QUOR_ENUM_NAMED_VALUE( "TangentialToTarget", MovementTargetType_TangentialToTarget ),
                       QUOR_ENUM_NAMED_VALUE( "HomeZoneCenter", MovementTargetType_HomeZoneCenter ),
                       QUOR_ENUM_NAMED_VALUE( "RandomPositionInsideHomeZone",
                                              MovementTargetType_RandomPositionInsideHomeZone ),
                       QUOR_ENUM_NAMED_VALUE( "NearestIslandAnalysisCluster",
                                              MovementTargetType_NearestIslandAnalysisCluster ),
                       QUOR_ENUM_NAMED_VALUE( "RetreatPoint", MovementTargetType_RetreatPoint ),
                       QUOR_ENUM_NAMED_VALUE( "CardinalDirection", MovementTargetType_CardinalDirection ),
                       QUOR_ENUM_NAMED_VALUE( "UsedBossMinionMarker", MovementTargetType_UsedBossMinionMarker ),
                       QUOR_ENUM_NAMED_VALUE( "CircleAroundBossMinionEntities",
                                              MovementTargetType_CircleAroundBossMinionEntities ),
                       QUOR_ENUM_NAMED_VALUE( "HomingToTarget", MovementTargetType_HomingToTarget ),
                       QUOR_ENUM_NAMED_VALUE( "Diving", MovementTargetType_Diving ) );
    QUOR_REFLECT_ENUM( LookAtTarget, QUOR_ENUM_NAMED_VALUE( "MovementTarget", LookAtTarget_MovementTarget ),
                       QUOR_ENUM_NAMED_VALUE( "SelectedTarget", LookAtTarget_SelectedTarget ),
                       QUOR_ENUM_NAMED_VALUE( "NearestCardinalDirection", LookAtTarget_NearestCardinalDirection ) );
    QUOR_REFLECT_ENUM( EnemyTarget,
                       QUOR_ENUM_NAMED_VALUE( "LastReceivedGameplayEventSourceId",
                                              EnemyTarget_LastReceivedGameplayEventSourceId ),
                       QUOR_ENUM_NAMED_VALUE( "LastAttacker", EnemyTarget_LastAttacker ),
                       QUOR_ENUM_NAMED_VALUE( "LastPositiveRangeCheck", EnemyTarget_LastPositiveRangeCheck ),
                       QUOR_ENUM_NAMED_VALUE( "Spawner", EnemyTarget_Spawner ),
                       QUOR_ENUM_NAMED_VALUE( "Invalid", EnemyTarget_Invalid ) );
    QUOR_REFLECT_ENUM( TargetType, QUOR_ENUM_NAMED_VALUE( "Friends", TargetType_Friends ),
                       QUOR_ENUM_NAMED_VALUE( "Friends_Player", TargetType_Friends_Player ),
                       QUOR_ENUM_NAMED_VALUE( "Friends_NonPlayer", TargetType_Friends_NonPlayer ),
                       QUOR_ENUM_NAMED_VALUE( "Friends_NonDivizirod_Enemy", TargetType_Friends_NonDivizirod_Enemy ),
                       QUOR_ENUM_NAMED_VALUE( "Foes", TargetType_Foes ),
                       QUOR_ENUM_NAMED_VALUE( "Foes_Player", TargetType_Foes_Player ),
                       QUOR_ENUM_NAMED_VALUE( "Foes_NonPlayer", TargetType_Foes_NonPlayer ),
                       QUOR_ENUM_NAMED_VALUE( "Neutrals", TargetType_Neutrals ),
                       QUOR_ENUM_NAMED_VALUE( "Self", TargetType_Self ),
                       QUOR_ENUM_NAMED_VALUE( "CurrentTarget", TargetType_CurrentTarget ) );
    QUOR_REFLECT_ENUM( WanderTargetSelectionType,
                       QUOR_ENUM_NAMED_VALUE( "InsideHomezone", WanderTargetSelectionType_InsideHomezone ),
                       QUOR_ENUM_NAMED_VALUE( "AroundSelf", WanderTargetSelectionType_AroundSelf ) );
    QUOR_REFLECT_ENUM( CardinalDirections, QUOR_ENUM_NAMED_VALUE( "North", CardinalDirections_North ),
                       QUOR_ENUM_NAMED_VALUE( "East", CardinalDirections_East ),
                       QUOR_ENUM_NAMED_VALUE( "South", CardinalDirections_South ),
                       QUOR_ENUM_NAMED_VALUE( "West", CardinalDirections_West ),
                       QUOR_ENUM_NAMED_VALUE( "Random", CardinalDirections_Random ),
                       QUOR_ENUM_NAMED_VALUE( "RandomButNotLast", CardinalDirections_RandomButNotLast ),
                       QUOR_ENUM_NAMED_VALUE( "LastPlus90", CardinalDirections_LastPlus90 ),
                       QUOR_ENUM_NAMED_VALUE( "LastMinus90", CardinalDirections_LastMinus90 ),
                       QUOR_ENUM_NAMED_VALUE( "LastPlus180", CardinalDirections_LastPlus180 ),
                       QUOR_ENUM_NAMED_VALUE( "LastMinus180", CardinalDirections_LastMinus180 ) );
    QUOR_REFLECT_ENUM( Origin, QUOR_ENUM_NAMED_VALUE( "HomeZoneCenter", Origin_HomeZoneCenter ),
                       QUOR_ENUM_NAMED_VALUE( "CurrentPosition", Origin_CurrentPosition ) );
    QUOR_REFLECT_ENUM( IslandAreaClusterSelector,
                       QUOR_ENUM_NAMED_VALUE( "NearestCluster", IslandAreaClusterSelector_NearestCluster ),
                       QUOR_ENUM_NAMED_VALUE( "LargestCluster", IslandAreaClusterSelector_LargestCluster ) );
    QUOR_REFLECT_ENUM( Ranges, QUOR_ENUM_NAMED_VALUE( "AggroIn", Ranges_AggroIn ),
                       QUOR_ENUM_NAMED_VALUE( "AggroOut", Ranges_AggroOut ),
                       QUOR_ENUM_NAMED_VALUE( "Attack", Ranges_Attack ),
                       QUOR_ENUM_NAMED_VALUE( "HomeZone", Ranges_HomeZone ),
                       QUOR_ENUM_NAMED_VALUE( "AttentionRadius", Ranges_AttentionRadius ),
                       QUOR_ENUM_NAMED_VALUE( "CustomRange", Ranges_CustomRange ) );
    QUOR_REFLECT_ENUM( Operator, QUOR_ENUM_NAMED_VALUE( "Equal", Operator_Equal ),
                       QUOR_ENUM_NAMED_VALUE( "Less", Operator_Less ),
                       QUOR_ENUM_NAMED_VALUE( "LessEqual", Operator_LessEqual ),
                       QUOR_ENUM_NAMED_VALUE( "Greater", Operator_Greater ),
                       QUOR_ENUM_NAMED_VALUE( "GreaterEqual", Operator_GreaterEqual ) );

    // Both band types reflect as plain min/max pairs with no base, so records can nest them as
    // members.
    QUOR_REFLECT_STRUCT( Range, QUOR_MEMBER( min ), QUOR_MEMBER( max ) );
    QUOR_REFLECT_STRUCT( TimeRange, QUOR_MEMBER( min ), QUOR_MEMBER( max ) );

    // clang-format off
#define QUOR_ENEMY_PARAM_BASE( type ) QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< type >() )
    // QUOR_ENEMY_PARAM_BASE only shortens the options that name a record's base for reflection. It
    // is undefined after the last record, so it cannot leak into files that include this header.
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetBaseParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( targetType ), QUOR_MEMBER( lookAt ), QUOR_MEMBER( forceTargetPositionRelativeToFloor ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetCheckedTargetParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ), QUOR_MEMBER( range ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetRandomAroundTargetParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ), QUOR_MEMBER( maxDistanceToTarget ),
        QUOR_MEMBER( resultTargetToMovementTargetRange ), QUOR_MEMBER( maxAltitudeDifference ),
        QUOR_MEMBER( lineOfSightCheck ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetTangentialToTargetParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ), QUOR_MEMBER( range ), QUOR_MEMBER( clockwise ),
        QUOR_MEMBER( helixSpeed ), QUOR_MEMBER( maxHelixRadiusPercentage ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetHomeZoneCenterParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ), QUOR_MEMBER( range ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetRandomPositionInsideHomeZoneParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetIslandAnalysisClusterParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ), QUOR_MEMBER( islandArea ),
        QUOR_MEMBER( referencePosition ), QUOR_MEMBER( clusterSelector ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetRetreatPointParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetCardinalDirectionParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ), QUOR_MEMBER( cardinalDirection ),
        QUOR_MEMBER( range ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetUsedBossMinionMarkerParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetCircleAroundBossMinionEntitiesParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ), QUOR_MEMBER( radius ), QUOR_MEMBER( speed ),
        QUOR_MEMBER( heightOffset ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMovementTargetToHomingToTargetParam,
        QUOR_ENEMY_PARAM_BASE( EnemySetMovementTargetBaseParam ), QUOR_MEMBER( maxTurnSpeed ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyWanderAroundParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( targetSelectionType ), QUOR_MEMBER( wanderTime ), QUOR_MEMBER( pauseTime ),
        QUOR_MEMBER( decelerationLerpFactor ), QUOR_MEMBER( accelerationLerpFactor ),
        QUOR_MEMBER( decelerationDistance ), QUOR_MEMBER( deceleratedSpeedModifier ),
        QUOR_MEMBER( targetAroundSelfRange ), QUOR_MEMBER( targetAroundSelfMinDistanceToPlayer ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyIsMovementTargetParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( targetType ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyIsMovingParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( maxMovementBlockedDuration ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyBoolParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ), QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetLookAtTargetParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( lookAt ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetRelativeAltitudeParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( minAltitude ), QUOR_MEMBER( maxAltitude ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetMaxFallHeightParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( maxFallHeight ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyRunCurrentActionParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( resetServerOutput ) );
    // HasDefault makes customRange -1.0f when data leaves it out, so a tree that never sets it
    // reads -1 rather than 0.
    QUOR_REFLECT_STRUCT_WITH( EnemyIsInRangeParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( origin ), QUOR_MEMBER( range ),
        QUOR_MEMBER_WITH( customRange, ReflectionMemberFlag_HasDefault, -1.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( targetType ), QUOR_MEMBER( castRay ) );
    QUOR_REFLECT_STRUCT_WITH( AngleRangeParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( minAngle ), QUOR_MEMBER( maxAngle ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetTargetParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( target ), QUOR_MEMBER( range ) );
    QUOR_REFLECT_STRUCT_WITH( EnemySetTargetToNearestMarkerParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( markerType ) );
    // Both ids are reflected as crc32, so content names a template and a component type and the
    // record keeps their hashes, as the pool record does with its template.
    QUOR_REFLECT_STRUCT_WITH( EnemyCountEntitiesOfTypeParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER_AS( entityTemplateCRC, &ReflectionType_crc32 ), QUOR_MEMBER_AS( componentType, &ReflectionType_crc32 ),
        QUOR_MEMBER( operatorType ), QUOR_MEMBER( operand ) );
    QUOR_REFLECT_STRUCT_WITH( EnemyIsPlayerInYRangeParam, QUOR_ENEMY_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( topMarkerType ), QUOR_MEMBER( topOffsetY ), QUOR_MEMBER( bottomMarkerType ),
        QUOR_MEMBER( bottomOffsetY ) );
#undef QUOR_ENEMY_PARAM_BASE
    // clang-format on

    // The derived records' members lie after their bases.
    static_assert( getReflectionType< EnemySetMovementTargetBaseParam >()->pMembers[ 0 ].offset == 4u &&
                   getReflectionType< EnemySetMovementTargetBaseParam >()->pMembers[ 2 ].offset == 12u );
    // The first derived member begins at 16, right after the padded sixteen-byte movement-target
    // base.
    static_assert( getReflectionType< EnemySetMovementTargetCheckedTargetParam >()->pMembers[ 0 ].offset == 16u );
    // origin at 4 and castRay, the fifth member, at 20: the four-byte base, then four four-byte
    // fields at 4, 8, 12 and 16.
    static_assert( getReflectionType< EnemyIsInRangeParam >()->pMembers[ 0 ].offset == 4u &&
                   getReflectionType< EnemyIsInRangeParam >()->pMembers[ 4 ].offset == 20u );
    // wanderTime at 8, after the four-byte enum. targetAroundSelfRange at 40, after wanderTime and
    // pauseTime (8 bytes each, spanning 8 to 24) and four floats (24 to 40).
    static_assert( getReflectionType< EnemyWanderAroundParam >()->pMembers[ 1 ].offset == 8u &&
                   getReflectionType< EnemyWanderAroundParam >()->pMembers[ 7 ].offset == 40u );
}  // namespace quor
