#pragma once

// The player control component's configuration as reflected data: it names the player's behaviour tree, so it is
// reflected where trees are.

#include "behaviortree/sources/global/behavior_tree.h"
#include "server_components/sources/global/server_component_reflection.h"

namespace quor
{
    // A reference to a loaded tree: content names the "BTDA" resource, which becomes a dependency of the template.
    QUOR_REFLECT_STRUCT( BehaviorTreeResource, QUOR_MEMBER( pData ) );

    QUOR_REFLECT_SCOPE( ServerPlayerControlComponent );
    QUOR_REFLECT_STRUCT_WITH( ServerPlayerControlComponent::InitData,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = ServerPlayerControlComponent::TypeCrc,
                                                   .pScope = &ReflectionScope_ServerPlayerControlComponent,
                                                   .pBaseType = getReflectionType< EntityComponent >() ),
                              QUOR_MEMBER( defaultBTree ), QUOR_MEMBER_AS( defaultItemId, &ReflectionType_crc32 ) );
}
