#pragma once

// The Basic BT Host's configuration as reflected data: it names its tree and holds combat actions, which belong to the
// behaviour-tree and item modules, so it is reflected here beside its leaf records. Members a template leaves out keep
// their zero values.

#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/player_control_init_data.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "vx_world/sources/global/item_attack.h"

#include "dataschema/sources/global/reflection_declaration.h"

namespace quor
{
    QUOR_REFLECT_STRUCT_WITH( BasicBTHostComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = BasicBTHostComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_BasicBTHostComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( btTree ), QUOR_MEMBER( constInt0 ), QUOR_MEMBER( constInt1 ),
                              QUOR_MEMBER( constFloat0 ), QUOR_MEMBER( constFloat1 ), QUOR_MEMBER( constBool0 ),
                              QUOR_MEMBER( constBool1 ), QUOR_MEMBER( combatActions ),
                              QUOR_MEMBER_AS( startState, &ReflectionType_crc32 ),
                              QUOR_MEMBER( saveValueConfiguration ) );
}  // namespace quor
