#pragma once

#include "entity/sources/global/component_types.h"

#include <cstdint>

namespace quor
{
    // How shared gameplay code asks the island about its entities' configuration. Each island implements it once over
    // its entity system. This declares what the event code needs; the full interface adds its other operations here,
    // in their fixed order around this one.
    class EntityConfigProvider
    {
      public:
        virtual ~EntityConfigProvider() = default;

        // The template CRC kept in the entity's id record; 0 when the id is not in use.
        virtual uint32_t getEntityTemplateCrc( EntityId entityId ) = 0;
    };
}  // namespace quor
