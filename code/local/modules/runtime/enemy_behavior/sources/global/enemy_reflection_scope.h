#pragma once

// The reflection scope of the enemy control component's nested types (its configuration records and enums), shared
// by the headers that reflect them.

#include "dataschema/sources/global/reflection_declaration.h"
#include "server_components/sources/global/server_component_types.h"

namespace quor
{
    QUOR_REFLECT_SCOPE( EnemyServerControlComponent );
}  // namespace quor
