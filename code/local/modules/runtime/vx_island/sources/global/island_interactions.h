#pragma once

// What a client is told of the island's interactions: the ten nearest to its player, with the state of its own
// participant entry.

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

namespace quor
{
    struct InteractionSystem;
    struct ServerToClient;

    // Fills the message's interaction list (count 0 to 10) with the live interactions nearest to the position
    // (single-precision distance to the host's place at creation; equal distances in slot order). isFinalized tells
    // whether the entity's own entry has left.
    void writeNearestInteractions( const InteractionSystem& system, ServerToClient* pMessage, EntityId entity,
                                   const Vector3& position );
}  // namespace quor
