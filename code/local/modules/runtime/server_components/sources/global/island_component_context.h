#pragma once

// The island services that the component callbacks of an island's entities receive: one record per island server,
// filled as the services come up (a service the island does not have yet is null, and the callbacks that need it
// leave their components as they are).

#include "entity/sources/global/component_types.h"

namespace quor
{
    struct CollSystem;
    class EventSystem;

    struct IslandComponentContext : ComponentContext
    {
        EventSystem* pEventSystem = nullptr;
        CollSystem* pCollisionSystem = nullptr;  // from the start of the Playing state to its end
    };
}  // namespace quor
