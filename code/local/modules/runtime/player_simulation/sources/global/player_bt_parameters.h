/*
 * Declares the fixed-layout records that behaviour-tree leaves carry and reflects each one, so
 * that game data can build them by signature CRC and fill their fields by name. Every record
 * begins with a 4-byte BTNodeParamBase header. Records that need an interruption mask derive from
 * PlayerInterruptionMaskParam, so the mask sits at offset 4 and their own fields start at 8. The
 * size static_asserts and the reflected-offset asserts at the end pin each layout. A change to a
 * field's type or order has to be matched in the struct, its reflection entry and both asserts.
 */
#pragma once

// The parameter records of the player's behaviour-tree leaves, as trees from game data hold them, and the parts of
// an item's attack description that the player functions read. Every record begins with BTNodeParamBase; its
// signature is the one a table entry carries for the functions that read it.

#include "animation/sources/global/lve_animation.h"
#include "behaviortree/sources/global/behavior_tree.h"
#include "character_movement/sources/global/player_movement.h"
#include "combat/sources/global/combat_actions.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "player_control/sources/global/player_actions.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/game_data_handles.h"
#include "vx_world/sources/global/item_attack.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Where a respawn leaf puts the player. It is fixed to 32 bits so that it fills the 4-byte
    // slot at offset 8 of PlayerRespawnParam. Trees name its values as "LandingPad" and "Cursor"
    // through the reflected enum below.
    enum PlayerRespawnTargetType : uint32_t
    {
        PlayerRespawnTargetType_LandingPad = 0u,
        PlayerRespawnTargetType_Cursor = 1u,
    };

    // Base of every record that needs a mask: 4 bytes of BTNodeParamBase plus the mask give 8. A
    // derived record adds its fields after it, and the asserts below check that its first own
    // field lands at offset 8.
    struct PlayerInterruptionMaskParam : BTNodeParamBase
    {
        // Must equal the .signatureCrc in this record's reflection options, which is how data and
        // table entries tie a leaf's record to this layout.
        static constexpr uint32_t SignatureCrc = 0x95ede658u;
        uint32_t mask;  // InterruptionMask bits
    };
    static_assert( sizeof( PlayerInterruptionMaskParam ) == 8u );

    // Holds two whole mask records, each with its own base header, rather than two bare masks.
    // That makes 4 + 8 + 8 = 20 bytes, with the records at offsets 4 and 12 as asserted below.
    struct PlayerInteractionInterruptionMaskParam : BTNodeParamBase
    {
        static constexpr uint32_t SignatureCrc = 0xf825e64fu;
        PlayerInterruptionMaskParam preInterruptionMask;
        PlayerInterruptionMaskParam interruptionMask;
    };
    static_assert( sizeof( PlayerInteractionInterruptionMaskParam ) == 20u );

    struct PlayerGameInputParam : BTNodeParamBase
    {
        static constexpr uint32_t SignatureCrc = 0x642f5c4eu;
        GameInputId gameInputId;
    };
    static_assert( sizeof( PlayerGameInputParam ) == 8u );

    // The layout is 4-byte header, action, two times, then the 8-byte animation handle at 16, for
    // 24 bytes in all. Evade, respawn and spawn records embed this whole record, header included.
    struct PlayerActionParam : BTNodeParamBase
    {
        static constexpr uint32_t SignatureCrc = 0x99ef1621u;
        PlayerAction playerAction;
        EditorTimeIndex actionTime;    // 1
        EditorTimeIndex blockingTime;  // -1: the blocking ended a second ago, nothing blocks
        LveAnimationHandle lveHandle;  // the root motion of the action; null: none
    };
    static_assert( sizeof( PlayerActionParam ) == 24u );

    // The mask is at 4 and the three times at 8, 12 and 16. The 8-byte impact handle is aligned up
    // to 24, leaving 4 padding bytes at 20, so the record is 32 bytes.
    struct PlayerLeapParam : PlayerInterruptionMaskParam
    {
        static constexpr uint32_t SignatureCrc = 0xd6a49356u;
        EditorTimeIndex startActionTime;
        EditorTimeIndex endActionTime;
        EditorTimeIndex endBlockingTime;
        ImpactDescriptionGenericResourceHandle endImpact;
    };
    static_assert( sizeof( PlayerLeapParam ) == 32u );

    // The mask is at 4 and the two times at 8 and 12. The impact handle follows directly at 16,
    // which is already 8-aligned, so the record is 24 bytes.
    struct PlayerRocketJumpParam : PlayerInterruptionMaskParam
    {
        static constexpr uint32_t SignatureCrc = 0xd7722f1du;
        EditorTimeIndex startActionTime;
        EditorTimeIndex endBlockingTime;
        ImpactDescriptionGenericResourceHandle takeOffImpact;
    };
    static_assert( sizeof( PlayerRocketJumpParam ) == 24u );

    struct PlayerSpecialAttackTypeParam : BTNodeParamBase
    {
        static constexpr uint32_t SignatureCrc = 0x0df783e9u;
        StringId specialAttackTypeId;
    };
    static_assert( sizeof( PlayerSpecialAttackTypeParam ) == 8u );

    struct PlayerInterruptionReactionParam : BTNodeParamBase
    {
        static constexpr uint32_t SignatureCrc = 0x4edc6751u;
        InterruptionReaction interruptionReaction;
    };
    static_assert( sizeof( PlayerInterruptionReactionParam ) == 8u );

    // The array is aligned to offset 8 after the 4-byte header. Its 16 bytes bring the record to
    // 24.
    struct PlayerAnyGameInputIdPressedParam : BTNodeParamBase
    {
        static constexpr uint32_t SignatureCrc = 0x78e064c1u;
        ds::DynamicArray< GameInputId > gameInputIds;
    };
    static_assert( sizeof( PlayerAnyGameInputIdPressedParam ) == 24u );

    struct PlayerIsBeamActionTriggeredParam : BTNodeParamBase
    {
        static constexpr uint32_t SignatureCrc = 0x220d3761u;
        BeamType beamType;
    };
    static_assert( sizeof( PlayerIsBeamActionTriggeredParam ) == 8u );

    // The mask is at 4 and the embedded 24-byte action record is at 8, so the record is 32 bytes.
    struct PlayerEvadeParam : PlayerInterruptionMaskParam
    {
        static constexpr uint32_t SignatureCrc = 0xef9f1ef1u;
        PlayerActionParam actionParam;
    };
    static_assert( sizeof( PlayerEvadeParam ) == 32u );

    // The target type is at 8 and the collider offset at 12. The embedded action record sits at
    // 16, since its handle needs 8-byte alignment, which gives 40 bytes.
    struct PlayerRespawnParam : PlayerInterruptionMaskParam
    {
        static constexpr uint32_t SignatureCrc = 0xc49b7581u;
        PlayerRespawnTargetType respawnTargetType;
        EditorTimeIndex deactivateColliderTimeOffset;  // added to the start tick unscaled
        PlayerActionParam actionParam;
    };
    static_assert( sizeof( PlayerRespawnParam ) == 40u );

    // The collider offset is at 8 and the embedded action record at 16. The 4 bytes at 12 are
    // padding, so the record is 40 bytes like the respawn record.
    struct PlayerSpawnParam : PlayerInterruptionMaskParam
    {
        static constexpr uint32_t SignatureCrc = 0xad41a6b6u;
        EditorTimeIndex activateColliderTimeOffset;  // added to the start tick unscaled
        PlayerActionParam actionParam;
    };
    static_assert( sizeof( PlayerSpawnParam ) == 40u );

    // The time is at 8 and the action at 12, which makes 16 bytes with no padding.
    struct PlayerWaitParam : PlayerInterruptionMaskParam
    {
        static constexpr uint32_t SignatureCrc = 0x2dbcb394u;
        EditorTimeIndex time;
        PlayerAction action;  // PlayerAction_Count and above: the current action stays
    };
    static_assert( sizeof( PlayerWaitParam ) == 16u );

    // Adds no fields to the mask record. Only its own signature CRC tells an emote leaf's record
    // apart from a plain mask record.
    struct PlayerEmoteParam : PlayerInterruptionMaskParam
    {
        static constexpr uint32_t SignatureCrc = 0x5e4a484eu;
    };
    static_assert( sizeof( PlayerEmoteParam ) == 8u );

}  // namespace quor

namespace quor
{
    // The enums trees name values of in their records.
    QUOR_REFLECT_ENUM( GameInputId, QUOR_ENUM_NAMED_VALUE( "Invalid", GameInputId_Invalid ),
                       QUOR_ENUM_NAMED_VALUE( "PrimaryAction", GameInputId_PrimaryAction ),
                       QUOR_ENUM_NAMED_VALUE( "Evade", GameInputId_Evade ),
                       QUOR_ENUM_NAMED_VALUE( "Jump", GameInputId_Jump ),
                       QUOR_ENUM_NAMED_VALUE( "FlyUp", GameInputId_FlyUp ),
                       QUOR_ENUM_NAMED_VALUE( "FlyDown", GameInputId_FlyDown ),
                       QUOR_ENUM_NAMED_VALUE( "AlternativeAction", GameInputId_AlternativeAction ),
                       QUOR_ENUM_NAMED_VALUE( "RotatePropClockwise", GameInputId_RotatePropClockwise ),
                       QUOR_ENUM_NAMED_VALUE( "RotatePropCounterClockwise", GameInputId_RotatePropCounterClockwise ),
                       QUOR_ENUM_NAMED_VALUE( "UnlockFocusTarget", GameInputId_UnlockFocusTarget ),
                       QUOR_ENUM_NAMED_VALUE( "SwitchFocusTarget", GameInputId_SwitchFocusTarget ),
                       QUOR_ENUM_NAMED_VALUE( "AcceptInteraction", GameInputId_AcceptInteraction ),
                       QUOR_ENUM_NAMED_VALUE( "ReturnToLandingPad", GameInputId_ReturnToLandingPad ),
                       QUOR_ENUM_NAMED_VALUE( "CloseFullscreenUi", GameInputId_CloseFullscreenUi ),
                       QUOR_ENUM_NAMED_VALUE( "InviteFullscreenUi", GameInputId_InviteFullscreenUi ) );
    // Trees spell interruption reactions by these names in PlayerInterruptionReactionParam
    // records.
    QUOR_REFLECT_ENUM( InterruptionReaction, QUOR_ENUM_NAMED_VALUE( "Dead", InterruptionReaction_Dead ),
                       QUOR_ENUM_NAMED_VALUE( "Hit", InterruptionReaction_Hit ),
                       QUOR_ENUM_NAMED_VALUE( "Attack", InterruptionReaction_Attack ),
                       QUOR_ENUM_NAMED_VALUE( "Evade", InterruptionReaction_Evade ),
                       QUOR_ENUM_NAMED_VALUE( "LeaveIsland", InterruptionReaction_LeaveIsland ),
                       QUOR_ENUM_NAMED_VALUE( "None", InterruptionReaction_None ) );
    // Trees spell beam types by these names in PlayerIsBeamActionTriggeredParam records.
    QUOR_REFLECT_ENUM( BeamType, QUOR_ENUM_NAMED_VALUE( "EnterIsland", BeamType_EnterIsland ),
                       QUOR_ENUM_NAMED_VALUE( "LeaveIsland", BeamType_LeaveIsland ),
                       QUOR_ENUM_NAMED_VALUE( "ReturnToLandingPad", BeamType_ReturnToLandingPad ),
                       QUOR_ENUM_NAMED_VALUE( "Teleport", BeamType_Teleport ) );
    // Gives the respawn target's two values the names trees use in PlayerRespawnParam.
    QUOR_REFLECT_ENUM( PlayerRespawnTargetType,
                       QUOR_ENUM_NAMED_VALUE( "LandingPad", PlayerRespawnTargetType_LandingPad ),
                       QUOR_ENUM_NAMED_VALUE( "Cursor", PlayerRespawnTargetType_Cursor ) );
    // Tags the animation resource with its resource type fourcc, the resource that
    // PlayerActionParam's lveHandle names.
    QUOR_REFLECT_STRUCT_WITH( LveAnimationResource,
                              QUOR_STRUCT_OPTIONS(.resourceTypeFourcc = LveAnimationResourceType ) );

    // clang-format off
    QUOR_REFLECT_STRUCT_WITH( PlayerInterruptionMaskParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerInterruptionMaskParam::SignatureCrc,
                             .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER( mask ) );
    // Both members are reflected as whole mask records, so data gives each one its own mask field.
    QUOR_REFLECT_STRUCT_WITH( PlayerInteractionInterruptionMaskParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerInteractionInterruptionMaskParam::SignatureCrc,
                             .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER( preInterruptionMask ), QUOR_MEMBER( interruptionMask ) );
    // The input is named through the GameInputId enum reflected above.
    QUOR_REFLECT_STRUCT_WITH( PlayerGameInputParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerGameInputParam::SignatureCrc,
                             .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER( gameInputId ) );
    // A tree that leaves actionTime or blockingTime out gets 1 and -1 from these defaults. The
    // playerAction and lveHandle fields have no declared default.
    QUOR_REFLECT_STRUCT_WITH( PlayerActionParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerActionParam::SignatureCrc,
                             .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER( playerAction ),
        QUOR_MEMBER_WITH( actionTime, ReflectionMemberFlag_HasDefault, 1.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( blockingTime, ReflectionMemberFlag_HasDefault, -1.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( lveHandle ) );
    // A leap leaf that omits its times gets 0 for each of them. Only endImpact has no declared
    // default.
    QUOR_REFLECT_STRUCT_WITH( PlayerLeapParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerLeapParam::SignatureCrc,
                             .pBaseType = getReflectionType< PlayerInterruptionMaskParam >() ),
        QUOR_MEMBER_WITH( startActionTime, ReflectionMemberFlag_HasDefault, 0.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( endActionTime, ReflectionMemberFlag_HasDefault, 0.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( endBlockingTime, ReflectionMemberFlag_HasDefault, 0.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( endImpact ) );
    // Like the leap record, each time the tree omits is 0.
    QUOR_REFLECT_STRUCT_WITH( PlayerRocketJumpParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerRocketJumpParam::SignatureCrc,
                             .pBaseType = getReflectionType< PlayerInterruptionMaskParam >() ),
        QUOR_MEMBER_WITH( startActionTime, ReflectionMemberFlag_HasDefault, 0.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( endBlockingTime, ReflectionMemberFlag_HasDefault, 0.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( takeOffImpact ) );
    // Reflects the special attack type as a StringId field.
    QUOR_REFLECT_STRUCT_WITH( PlayerSpecialAttackTypeParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerSpecialAttackTypeParam::SignatureCrc,
                             .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER( specialAttackTypeId ) );
    // The reaction is named through the InterruptionReaction enum reflected above.
    QUOR_REFLECT_STRUCT_WITH( PlayerInterruptionReactionParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerInterruptionReactionParam::SignatureCrc,
                             .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER( interruptionReaction ) );
    // The array is reflected as one member, so a tree may list any number of inputs, including
    // none.
    QUOR_REFLECT_STRUCT_WITH( PlayerAnyGameInputIdPressedParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerAnyGameInputIdPressedParam::SignatureCrc,
                             .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER( gameInputIds ) );
    // The beam type is named through the BeamType enum reflected above.
    QUOR_REFLECT_STRUCT_WITH( PlayerIsBeamActionTriggeredParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerIsBeamActionTriggeredParam::SignatureCrc,
                             .pBaseType = getReflectionType< BTNodeParamBase >() ),
        QUOR_MEMBER( beamType ) );
    // The embedded record is reflected through PlayerActionParam's own entry, so its defaults (1
    // and -1) apply inside an evade leaf too.
    QUOR_REFLECT_STRUCT_WITH( PlayerEvadeParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerEvadeParam::SignatureCrc,
                             .pBaseType = getReflectionType< PlayerInterruptionMaskParam >() ),
        QUOR_MEMBER( actionParam ) );
    // Only the collider offset gets a default of 0. The target type and the embedded action record
    // take the values data gives or the action record's defaults.
    QUOR_REFLECT_STRUCT_WITH( PlayerRespawnParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerRespawnParam::SignatureCrc,
                             .pBaseType = getReflectionType< PlayerInterruptionMaskParam >() ),
        QUOR_MEMBER( respawnTargetType ),
        QUOR_MEMBER_WITH( deactivateColliderTimeOffset, ReflectionMemberFlag_HasDefault, 0.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( actionParam ) );
    // Mirrors the respawn record without a target type. The collider offset defaults to 0.
    QUOR_REFLECT_STRUCT_WITH( PlayerSpawnParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerSpawnParam::SignatureCrc,
                             .pBaseType = getReflectionType< PlayerInterruptionMaskParam >() ),
        QUOR_MEMBER_WITH( activateColliderTimeOffset, ReflectionMemberFlag_HasDefault, 0.0f, 0.0f, 0.0f ),
        QUOR_MEMBER( actionParam ) );
    // Neither field declares a default, so a wait leaf's time and action come from data.
    QUOR_REFLECT_STRUCT_WITH( PlayerWaitParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerWaitParam::SignatureCrc,
                             .pBaseType = getReflectionType< PlayerInterruptionMaskParam >() ),
        QUOR_MEMBER( time ), QUOR_MEMBER( action ) );
    // Lists no members, only the signature and the mask record as base, so data sets nothing
    // beyond the inherited mask.
    QUOR_REFLECT_STRUCT_WITH( PlayerEmoteParam,
        QUOR_STRUCT_OPTIONS( .signatureCrc = PlayerEmoteParam::SignatureCrc,
                             .pBaseType = getReflectionType< PlayerInterruptionMaskParam >() ) );
    // clang-format on

    // The offsets of the derived records, which offsetof does not take, through their reflected members.
    static_assert( getReflectionType< PlayerActionParam >()->pMembers[ 0 ].offset == 4u &&
                   getReflectionType< PlayerActionParam >()->pMembers[ 1 ].offset == 8u &&
                   getReflectionType< PlayerActionParam >()->pMembers[ 2 ].offset == 12u &&
                   getReflectionType< PlayerActionParam >()->pMembers[ 3 ].offset == 16u );
    // pMembers lists a record's own reflected members in declaration order, not the inherited
    // ones. Index 0 is therefore the first field after the mask. For example, the leap record's
    // index 0 is startActionTime at 8 and its index 3 is endImpact at 24.
    static_assert( getReflectionType< PlayerLeapParam >()->pMembers[ 0 ].offset == 8u &&
                   getReflectionType< PlayerLeapParam >()->pMembers[ 3 ].offset == 24u );
    // Index 2 is takeOffImpact, which needs no padding after the two times at 8 and 12.
    static_assert( getReflectionType< PlayerRocketJumpParam >()->pMembers[ 2 ].offset == 16u );
    // The two mask records follow each other with no padding, each 8 bytes long.
    static_assert( getReflectionType< PlayerInteractionInterruptionMaskParam >()->pMembers[ 0 ].offset == 4u &&
                   getReflectionType< PlayerInteractionInterruptionMaskParam >()->pMembers[ 1 ].offset == 12u );
    // The array is pushed to 8 because it needs 8-byte alignment.
    static_assert( getReflectionType< PlayerAnyGameInputIdPressedParam >()->pMembers[ 0 ].offset == 8u );
    // The embedded action record starts right after the inherited mask.
    static_assert( getReflectionType< PlayerEvadeParam >()->pMembers[ 0 ].offset == 8u );
    // The target type is at 8, the collider offset at 12 and the embedded action record at 16.
    static_assert( getReflectionType< PlayerRespawnParam >()->pMembers[ 0 ].offset == 8u &&
                   getReflectionType< PlayerRespawnParam >()->pMembers[ 1 ].offset == 12u &&
                   getReflectionType< PlayerRespawnParam >()->pMembers[ 2 ].offset == 16u );
    // The embedded action record is at 16 rather than 12 because of its 8-byte handle.
    static_assert( getReflectionType< PlayerSpawnParam >()->pMembers[ 0 ].offset == 8u &&
                   getReflectionType< PlayerSpawnParam >()->pMembers[ 1 ].offset == 16u );
    // The time is at 8 and the action at 12, with no gap between them.
    static_assert( getReflectionType< PlayerWaitParam >()->pMembers[ 0 ].offset == 8u &&
                   getReflectionType< PlayerWaitParam >()->pMembers[ 1 ].offset == 12u );

    // The player's parameter records and the enums they hold, so that content can name them in trees.
    bool registerPlayerSimulationReflectionTypes();
}  // namespace quor
