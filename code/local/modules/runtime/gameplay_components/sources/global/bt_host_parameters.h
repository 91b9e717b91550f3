/*
 * Declares the parameter records that the Basic BT Host's leaves receive and reflects every enum
 * and record, so each member is described by name and type. The records come in small families by
 * what a leaf addresses: a host socket, a change to a socket, a host connector, one of the host's
 * constants, or a single purpose such as spawning, sending or waiting for an event. Within a
 * family, a base record holds the target and each derived record adds only a value or modifier of
 * one type. The enums are the choices that the records select among, and the reflection at the end
 * repeats the C++ inheritance through each record's base type.
 */
#pragma once

// The parameter records of the Basic BT Host's leaves, as trees from game data hold them. Every record begins with
// BTNodeParamBase; a derived record carries the value of the type its socket, connector or constant has.

#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "component_core/sources/global/component_member.h"
#include "server_components/sources/global/entity_config_component.h"

#include <cstdint>

namespace quor
{
    // Where a duration comes from: the record's own value or one of the host's configured constants.
    enum ConstFloat : uint32_t
    {
        ConstFloat_None = 0u,
        ConstFloat_f0 = 1u,
        ConstFloat_f1 = 2u,
    };
    // The modify records carry only this direction and no amount, so the record itself says
    // nothing about how far a value moves.
    enum FloatValueModifier : uint32_t
    {
        FloatValueModifier_Increase = 0u,
        FloatValueModifier_Decrease = 1u,
    };
    enum IntValueModifier : uint32_t
    {
        IntValueModifier_Increase = 0u,
        IntValueModifier_Decrease = 1u,
    };
    // Negate is its only named value, so the bool modify record has a single choice.
    enum BoolValueModifier : uint32_t
    {
        BoolValueModifier_Negate = 0u,
    };
    // Six host constants, two each of int, float and bool in that order; each Const*ValueParam
    // record pairs one of these with a value of its own type.
    enum BTHostConstValue : uint32_t
    {
        BTHostConstValue_ConstInt0 = 0u,
        BTHostConstValue_ConstInt1 = 1u,
        BTHostConstValue_ConstFloat0 = 2u,
        BTHostConstValue_ConstFloat1 = 3u,
        BTHostConstValue_ConstBool0 = 4u,
        BTHostConstValue_ConstBool1 = 5u,
    };

    // Where a spawned entity takes its position and orientation from.
    enum SpawnParameterConfiguration : uint32_t
    {
        SpawnParameterConfiguration_BTHost = 0u,
        SpawnParameterConfiguration_LastHitActor = 1u,
    };

    // An interaction offer needs only the interaction's type id, kept as a plain 32-bit value
    // rather than a typed id.
    struct BTHostOfferInteractionParam : BTNodeParamBase
    {
        uint32_t type;  // InteractionTypeId
    };

    // Its two members match the two sources in the ConstFloat comment: value is the record's own
    // duration, and constFloat is the choice of host constant.
    struct BTHostFloatParam : BTNodeParamBase
    {
        float value;
        ConstFloat constFloat;
    };

    // Base of the socket value records: it names the host socket a leaf addresses, and each
    // derived record adds one value of that socket's type.
    struct BTHostSocketValueParam : BTNodeParamBase
    {
        BasicBTHostComponent::Socket socket;
    };
    struct BTHostFloatSocketValueParam : BTHostSocketValueParam
    {
        float value;
    };
    struct BTHostIntSocketValueParam : BTHostSocketValueParam
    {
        // A full 32 bits, which is also the width the StringId record below relies on.
        uint32_t value;
    };
    // No member of its own: a StringId socket value travels in the inherited 32-bit value, and its
    // reflection names BTHostIntSocketValueParam as base, so it reflects the same members under
    // its own type.
    struct BTHostStringIdSocketValueParam : BTHostIntSocketValueParam
    {
    };
    struct BTHostBoolSocketValueParam : BTHostSocketValueParam
    {
        bool value;
    };

    // A parallel base to BTHostSocketValueParam with the same socket member but no shared
    // ancestry, and its derived records add a modifier instead of a value.
    struct BTHostModifySocketValueParam : BTNodeParamBase
    {
        BasicBTHostComponent::Socket socket;
    };
    struct BTHostModifyFloatSocketValueParam : BTHostModifySocketValueParam
    {
        FloatValueModifier modifier;
    };
    struct BTHostModifyIntSocketValueParam : BTHostModifySocketValueParam
    {
        IntValueModifier modifier;
    };
    struct BTHostModifyBoolSocketValueParam : BTHostModifySocketValueParam
    {
        BoolValueModifier modifier;
    };

    // Base of the connector records, shaped like the socket family but naming a connector of the
    // host.
    struct BTHostConnectorValueParam : BTNodeParamBase
    {
        BasicBTHostComponent::Connector connector;
    };
    struct BTHostFloatConnectorValueParam : BTHostConnectorValueParam
    {
        float value;
    };
    struct BTHostIntConnectorValueParam : BTHostConnectorValueParam
    {
        // Only 16 bits, so it holds 0 to 65535, unlike the 32-bit value of the int socket record.
        uint16_t value;
    };
    struct BTHostBoolConnectorValueParam : BTHostConnectorValueParam
    {
        bool value;
    };

    // Base of the records that address one of the host's constants; constValue picks which of the
    // six.
    struct BTHostConstValueParam : BTNodeParamBase
    {
        BTHostConstValue constValue;
    };
    struct BTHostConstIntValueParam : BTHostConstValueParam
    {
        uint32_t value;
    };
    struct BTHostConstFloatValueParam : BTHostConstValueParam
    {
        float value;
    };
    struct BTHostConstBoolValueParam : BTHostConstValueParam
    {
        bool value;
    };

    struct BTHostSendGameplayEventParam : BTNodeParamBase
    {
        uint32_t gameplayEventName;  // StringId
    };
    struct BTHostWaitForGameplayEventParam : BTNodeParamBase
    {
        uint32_t gameplayEventId;  // StringId
        bool onlyReceiveEventsForMe;
    };
    struct BTHostDestroyAllEntitiesOfTypeParam : BTNodeParamBase
    {
        uint32_t entityTemplateCrc;  // StringId
    };
    struct BTHostStateParam : BTNodeParamBase
    {
        uint32_t state;  // StringId
    };
    struct BTHostCombatActionIndexParam : BTNodeParamBase
    {
        // One byte, so the index can only range from 0 to 255.
        uint8_t index;
    };
    struct BTHostSpawnEntityParam : BTNodeParamBase
    {
        uint32_t entityTemplateCrc;  // StringId
        // Position and orientation are chosen separately, so a spawn can take its position from
        // the host and its orientation from the last hit actor.
        SpawnParameterConfiguration spawnPositionConfiguration;
        SpawnParameterConfiguration spawnOrientationConfiguration;
        Affiliation spawnAffiliation;
    };
    // Placed by marker type instead of the position and orientation choices of
    // BTHostSpawnEntityParam, and with no affiliation member.
    struct BTHostSpawnEntityAtMarkerParam : BTNodeParamBase
    {
        uint32_t entityTemplateCrc;  // StringId
        MarkerType markerType;
    };
    struct BTHandleEntityCollisionsParam : BTNodeParamBase
    {
        Affiliation affiliation;
    };
    struct BTHostSetProjectileFlightPatternParam : BTNodeParamBase
    {
        uint32_t flightPatternConfigId;  // StringId
    };
    struct BTHostAdvanceDayTimeParam : BTNodeParamBase
    {
        // For example, 0.5 moves the day time on by half a day.
        float dayTimeDelta;  // a fraction of a day
    };
}  // namespace quor

namespace quor
{
    // Each named value pairs the string the reflection reports with the enum constant declared
    // above; renaming a string changes only the reported name, not the number.
    QUOR_REFLECT_ENUM( ConstFloat, QUOR_ENUM_NAMED_VALUE( "None", ConstFloat_None ),
                       QUOR_ENUM_NAMED_VALUE( "f0", ConstFloat_f0 ), QUOR_ENUM_NAMED_VALUE( "f1", ConstFloat_f1 ) );
    QUOR_REFLECT_ENUM( FloatValueModifier, QUOR_ENUM_NAMED_VALUE( "Increase", FloatValueModifier_Increase ),
                       QUOR_ENUM_NAMED_VALUE( "Decrease", FloatValueModifier_Decrease ) );
    QUOR_REFLECT_ENUM( IntValueModifier, QUOR_ENUM_NAMED_VALUE( "Increase", IntValueModifier_Increase ),
                       QUOR_ENUM_NAMED_VALUE( "Decrease", IntValueModifier_Decrease ) );
    QUOR_REFLECT_ENUM( BoolValueModifier, QUOR_ENUM_NAMED_VALUE( "Negate", BoolValueModifier_Negate ) );
    QUOR_REFLECT_ENUM( BTHostConstValue, QUOR_ENUM_NAMED_VALUE( "ConstInt0", BTHostConstValue_ConstInt0 ),
                       QUOR_ENUM_NAMED_VALUE( "ConstInt1", BTHostConstValue_ConstInt1 ),
                       QUOR_ENUM_NAMED_VALUE( "ConstFloat0", BTHostConstValue_ConstFloat0 ),
                       QUOR_ENUM_NAMED_VALUE( "ConstFloat1", BTHostConstValue_ConstFloat1 ),
                       QUOR_ENUM_NAMED_VALUE( "ConstBool0", BTHostConstValue_ConstBool0 ),
                       QUOR_ENUM_NAMED_VALUE( "ConstBool1", BTHostConstValue_ConstBool1 ) );
    // Socket and Connector are nested in BasicBTHostComponent, so they are reflected inside that
    // component's reflection scope rather than at namespace level.
    QUOR_REFLECT_ENUM_WITH( BasicBTHostComponent::Socket,
                            QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_BasicBTHostComponent ),
                            QUOR_ENUM_NAMED_VALUE( "GenericFloat0", BasicBTHostComponent::Socket_GenericFloat0 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericFloat1", BasicBTHostComponent::Socket_GenericFloat1 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericInt0", BasicBTHostComponent::Socket_GenericInt0 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericInt1", BasicBTHostComponent::Socket_GenericInt1 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericBool0", BasicBTHostComponent::Socket_GenericBool0 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericBool1", BasicBTHostComponent::Socket_GenericBool1 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericBool2", BasicBTHostComponent::Socket_GenericBool2 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericBool3", BasicBTHostComponent::Socket_GenericBool3 ),
                            QUOR_ENUM_NAMED_VALUE( "InteractionHostId", BasicBTHostComponent::Socket_InteractionHostId ),
                            QUOR_ENUM_NAMED_VALUE( "InteractionGuestId",
                                                   BasicBTHostComponent::Socket_InteractionGuestId ),
                            QUOR_ENUM_NAMED_VALUE( "InteractionHandle", BasicBTHostComponent::Socket_InteractionHandle ),
                            QUOR_ENUM_NAMED_VALUE( "StateCRC", BasicBTHostComponent::Socket_StateCRC ) );
    // Same scope as the socket enum; its Generic names repeat socket names but belong to a
    // separate enum.
    QUOR_REFLECT_ENUM_WITH( BasicBTHostComponent::Connector,
                            QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_BasicBTHostComponent ),
                            QUOR_ENUM_NAMED_VALUE( "Position", BasicBTHostComponent::Connector_Position ),
                            QUOR_ENUM_NAMED_VALUE( "Orientation", BasicBTHostComponent::Connector_Orientation ),
                            QUOR_ENUM_NAMED_VALUE( "HistoryBufferIndex",
                                                   BasicBTHostComponent::Connector_HistoryBufferIndex ),
                            QUOR_ENUM_NAMED_VALUE( "ImpactId", BasicBTHostComponent::Connector_ImpactId ),
                            QUOR_ENUM_NAMED_VALUE( "Affiliation", BasicBTHostComponent::Connector_Affiliation ),
                            QUOR_ENUM_NAMED_VALUE( "GenericInt0", BasicBTHostComponent::Connector_GenericInt0 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericInt1", BasicBTHostComponent::Connector_GenericInt1 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericFloat0", BasicBTHostComponent::Connector_GenericFloat0 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericFloat1", BasicBTHostComponent::Connector_GenericFloat1 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericBool0", BasicBTHostComponent::Connector_GenericBool0 ),
                            QUOR_ENUM_NAMED_VALUE( "GenericBool1", BasicBTHostComponent::Connector_GenericBool1 ) );

    QUOR_REFLECT_ENUM( SpawnParameterConfiguration,
                       QUOR_ENUM_NAMED_VALUE( "BTHost", SpawnParameterConfiguration_BTHost ),
                       QUOR_ENUM_NAMED_VALUE( "LastHitActor", SpawnParameterConfiguration_LastHitActor ) );
    // Affiliation is reflected here with all four values, Invalid included, for the spawn and
    // collision records above.
    QUOR_REFLECT_ENUM( Affiliation, QUOR_ENUM_NAMED_VALUE( "Invalid", Affiliation_Invalid ),
                       QUOR_ENUM_NAMED_VALUE( "Player", Affiliation_Player ),
                       QUOR_ENUM_NAMED_VALUE( "Neutral", Affiliation_Neutral ),
                       QUOR_ENUM_NAMED_VALUE( "Enemy", Affiliation_Enemy ) );

    // clang-format off
#define QUOR_BT_HOST_PARAM_BASE( type ) QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< type >() )
    // QUOR_BT_HOST_PARAM_BASE passes the parent record's reflected type as pBaseType, so each
    // record lists only the members it declares; for example, BTHostFloatSocketValueParam lists
    // value, and socket comes through BTHostSocketValueParam.
    QUOR_REFLECT_STRUCT_WITH( BTHostOfferInteractionParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( type ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostFloatParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ), QUOR_MEMBER( value ),
        QUOR_MEMBER( constFloat ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostSocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ), QUOR_MEMBER( socket ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostFloatSocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostSocketValueParam ),
        QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostIntSocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostSocketValueParam ),
        QUOR_MEMBER( value ) );
    // No member list at all: everything it reflects comes through the int socket base.
    QUOR_REFLECT_STRUCT_WITH( BTHostStringIdSocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostIntSocketValueParam ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostBoolSocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostSocketValueParam ),
        QUOR_MEMBER( value ) );
    // Its reflected base is BTNodeParamBase, as in the C++ declaration, not the socket value
    // record.
    QUOR_REFLECT_STRUCT_WITH( BTHostModifySocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( socket ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostModifyFloatSocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostModifySocketValueParam ),
        QUOR_MEMBER( modifier ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostModifyIntSocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostModifySocketValueParam ),
        QUOR_MEMBER( modifier ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostModifyBoolSocketValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostModifySocketValueParam ),
        QUOR_MEMBER( modifier ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostConnectorValueParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( connector ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostFloatConnectorValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostConnectorValueParam ),
        QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostIntConnectorValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostConnectorValueParam ),
        QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostBoolConnectorValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostConnectorValueParam ),
        QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostConstValueParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( constValue ) );
    // The typed const records each reflect only value; constValue comes through
    // BTHostConstValueParam.
    QUOR_REFLECT_STRUCT_WITH( BTHostConstIntValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostConstValueParam ),
        QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostConstFloatValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostConstValueParam ),
        QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostConstBoolValueParam, QUOR_BT_HOST_PARAM_BASE( BTHostConstValueParam ),
        QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostSendGameplayEventParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( gameplayEventName ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostWaitForGameplayEventParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( gameplayEventId ), QUOR_MEMBER( onlyReceiveEventsForMe ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostDestroyAllEntitiesOfTypeParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( entityTemplateCrc ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostStateParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ), QUOR_MEMBER( state ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostCombatActionIndexParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( index ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostSpawnEntityParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( entityTemplateCrc ), QUOR_MEMBER( spawnPositionConfiguration ),
        QUOR_MEMBER( spawnOrientationConfiguration ), QUOR_MEMBER( spawnAffiliation ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostSpawnEntityAtMarkerParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( entityTemplateCrc ), QUOR_MEMBER( markerType ) );
    QUOR_REFLECT_STRUCT_WITH( BTHandleEntityCollisionsParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( affiliation ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostSetProjectileFlightPatternParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( flightPatternConfigId ) );
    QUOR_REFLECT_STRUCT_WITH( BTHostAdvanceDayTimeParam, QUOR_BT_HOST_PARAM_BASE( BTNodeParamBase ),
        QUOR_MEMBER( dayTimeDelta ) );
#undef QUOR_BT_HOST_PARAM_BASE
    // clang-format on
}  // namespace quor
