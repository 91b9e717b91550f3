#pragma once

// An item's attack as game data gives it: the combat action (a sequence of timed events that start impacts, with an
// optional check impact) and the timing, snapping and movement of the attack. Item records hold it, so it lives with
// them; the sequence playback and the island's combat actions read the same records.

#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/game_data_handles.h"

#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // ---- sequences: timelines of events at frame positions, 60 frames per second

    using SequenceTime = uint16_t;  // frames of 1/60 s

    struct SequenceEvent
    {
        SequenceTime time;
        SequenceTime duration;
        uint32_t type;  // the signature CRC of the event's own record
    };
    static_assert( sizeof( SequenceEvent ) == 8u && offsetof( SequenceEvent, type ) == 4u );

    struct Sequence
    {
        ds::DynamicArray< const SequenceEvent* > events;  // in ascending frame order
        SequenceTime length;
        const char* dbgDescription;
    };
    static_assert( sizeof( Sequence ) == 32u && offsetof( Sequence, length ) == 16u &&
                   offsetof( Sequence, dbgDescription ) == 24u );

    QUOR_REFLECT_STRUCT( SequenceEvent, QUOR_MEMBER( time ), QUOR_MEMBER( duration ), QUOR_MEMBER( type ) );
    QUOR_REFLECT_STRUCT( Sequence, QUOR_MEMBER( events ), QUOR_MEMBER( length ), QUOR_MEMBER( dbgDescription ) );

    // Starts the impact of the description.
    struct StartImpactSequenceEvent : SequenceEvent
    {
        static constexpr uint32_t SignatureCrc = 0x366aba95u;
        ImpactDescriptionGenericResourceHandle impactHandle;
    };
    static_assert( sizeof( StartImpactSequenceEvent ) == 16u );
    QUOR_REFLECT_STRUCT_WITH( StartImpactSequenceEvent,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = StartImpactSequenceEvent::SignatureCrc,
                                                   .pBaseType = getReflectionType< SequenceEvent >() ),
                              QUOR_MEMBER( impactHandle ) );

    // Stores where the target is at that moment into the action's target-position record.
    struct StoreTargetPositionSequenceEvent : SequenceEvent
    {
        static constexpr uint32_t SignatureCrc = 0xb56a264eu;
    };
    static_assert( sizeof( StoreTargetPositionSequenceEvent ) == 8u );
    QUOR_REFLECT_STRUCT_WITH( StoreTargetPositionSequenceEvent,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = StoreTargetPositionSequenceEvent::SignatureCrc,
                                                   .pBaseType = getReflectionType< SequenceEvent >() ) );

    // ---- the attack

    struct CombatActionConfig
    {
        ImpactDescriptionGenericResourceHandle checkImpact;
        Sequence sequenceData;
        const char* name;
    };
    static_assert( sizeof( CombatActionConfig ) == 48u && offsetof( CombatActionConfig, sequenceData ) == 8u &&
                   offsetof( CombatActionConfig, name ) == 40u );
    QUOR_REFLECT_STRUCT( CombatActionConfig, QUOR_MEMBER( checkImpact ), QUOR_MEMBER( sequenceData ),
                         QUOR_MEMBER( name ) );

    // A time in seconds as game data gives it; applied as now + trunc(30 t) ticks.
    using EditorTimeIndex = float;

    enum SnapTargetType : uint32_t
    {
        SnapTargetType_None = 0u,
        SnapTargetType_FocusTarget = 1u,
        SnapTargetType_CursorIntersection = 2u,
        SnapTargetType_CursorMiningVoxel = 3u,
        SnapTargetType_CursorPlacementVoxel = 4u,
    };

    struct ItemLeapRange
    {
        float minimum;  // squared distances
        float maximum;
    };
    struct ItemLeapData
    {
        bool leapTowardsFocusTarget;
        ItemLeapRange leapRange;
        bool leapWithoutFocusTarget;
        float defaultLeapDistance;  // 6 by default
    };
    struct ItemRocketJumpData
    {
        float defaultRocketJumpHeight;  // 12 by default
        float minRocketJumpHeight;
        float maxRocketJumpHeight;      // 256 by default
    };
    struct ItemFollowThroughData
    {
        EditorTimeIndex startTime;
        EditorTimeIndex duration;  // 0: no follow-through
        float speed;               // voxels per second at its start
    };
    // An attack's teleport: nothing in the server reads it (the player's teleport takes its target from the
    // client's input), so it holds no fields; content may still give it.
    struct ItemTeleportData
    {
    };
    struct BaseItemAttackDescription
    {
        CombatActionConfig combatAction;  // an empty sequence: the item has no attack
        EditorTimeIndex blockingTime;
        EditorTimeIndex evadeOffsetTime;
        bool resetBlockingTimeOnRelease;
        bool canMoveWhileBlocking;
        float moveSpeedModifier;
        EditorTimeIndex actionTime;
        uint32_t defaultSnapTargetType;   // SnapTargetType
        uint32_t softLockSnapTargetType;  // SnapTargetType
        uint32_t hardLockSnapTargetType;  // SnapTargetType
        StringId specialAttackTypeId;
        ItemFollowThroughData followThroughData;
        ItemLeapData leapData;
        ItemRocketJumpData rocketJumpData;
        ItemTeleportData teleportData;
    };
    static_assert( sizeof( ItemLeapData ) == 20u && sizeof( ItemRocketJumpData ) == 12u &&
                   sizeof( ItemFollowThroughData ) == 12u );
    static_assert( sizeof( ItemTeleportData ) == 1u && offsetof( BaseItemAttackDescription, teleportData ) == 128u );
    static_assert( sizeof( BaseItemAttackDescription ) == 136u && offsetof( BaseItemAttackDescription, blockingTime ) == 48u &&
                   offsetof( BaseItemAttackDescription, moveSpeedModifier ) == 60u &&
                   offsetof( BaseItemAttackDescription, specialAttackTypeId ) == 80u &&
                   offsetof( BaseItemAttackDescription, leapData ) == 96u &&
                   offsetof( BaseItemAttackDescription, rocketJumpData ) == 116u );

    // clang-format off
    QUOR_REFLECT_ENUM( SnapTargetType, QUOR_ENUM_NAMED_VALUE( "None", SnapTargetType_None ),
                       QUOR_ENUM_NAMED_VALUE( "FocusTarget", SnapTargetType_FocusTarget ),
                       QUOR_ENUM_NAMED_VALUE( "CursorIntersection", SnapTargetType_CursorIntersection ),
                       QUOR_ENUM_NAMED_VALUE( "CursorMiningVoxel", SnapTargetType_CursorMiningVoxel ),
                       QUOR_ENUM_NAMED_VALUE( "CursorPlacementVoxel", SnapTargetType_CursorPlacementVoxel ) );
    QUOR_REFLECT_STRUCT( ItemLeapRange, QUOR_MEMBER( minimum ), QUOR_MEMBER( maximum ) );
    QUOR_REFLECT_STRUCT( ItemLeapData, QUOR_MEMBER( leapTowardsFocusTarget ), QUOR_MEMBER( leapRange ),
                         QUOR_MEMBER( leapWithoutFocusTarget ),
                         QUOR_MEMBER_WITH( defaultLeapDistance, ReflectionMemberFlag_HasDefault, 6.0f, 0.0f, 0.0f ) );
    QUOR_REFLECT_STRUCT( ItemRocketJumpData,
                         QUOR_MEMBER_WITH( defaultRocketJumpHeight, ReflectionMemberFlag_HasDefault, 12.0f, 0.0f, 0.0f ),
                         QUOR_MEMBER( minRocketJumpHeight ),
                         QUOR_MEMBER_WITH( maxRocketJumpHeight, ReflectionMemberFlag_HasDefault, 256.0f, 0.0f, 0.0f ) );
    QUOR_REFLECT_STRUCT_WITH( ItemTeleportData, ( ::quor::ReflectionStructOptions{} ) );
    QUOR_REFLECT_STRUCT( ItemFollowThroughData, QUOR_MEMBER( startTime ), QUOR_MEMBER( duration ),
                         QUOR_MEMBER( speed ) );
    QUOR_REFLECT_STRUCT( BaseItemAttackDescription, QUOR_MEMBER( combatAction ), QUOR_MEMBER( blockingTime ),
                         QUOR_MEMBER( evadeOffsetTime ), QUOR_MEMBER( resetBlockingTimeOnRelease ),
                         QUOR_MEMBER( canMoveWhileBlocking ), QUOR_MEMBER( moveSpeedModifier ),
                         QUOR_MEMBER( actionTime ),
                         QUOR_MEMBER_AS( defaultSnapTargetType, getReflectionType< SnapTargetType >() ),
                         QUOR_MEMBER_AS( softLockSnapTargetType, getReflectionType< SnapTargetType >() ),
                         QUOR_MEMBER_AS( hardLockSnapTargetType, getReflectionType< SnapTargetType >() ),
                         QUOR_MEMBER_AS( specialAttackTypeId, &ReflectionType_StringId ),
                         QUOR_MEMBER( followThroughData ), QUOR_MEMBER( leapData ), QUOR_MEMBER( rocketJumpData ),
                         QUOR_MEMBER( teleportData ) );
    // clang-format on
}  // namespace quor
