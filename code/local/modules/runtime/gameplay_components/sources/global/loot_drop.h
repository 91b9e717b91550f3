#pragma once

// How an entity with a loot drop component lets its loot go: drop table events for its tables and one event with
// the stacks of its inventory, all at its drop origin. The island's loot handling turns the events into item drops.

#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    class EventSystem;
    class PositionProvider;
    struct ServerLootDropComponent;

    // Where the loot of the component's entity appears, by the drop style: above a standing entity, at a mined
    // block, at the island's nearest boss loot marker (a fixed point without one).
    Vector3 getLootDropOrigin( const ServerLootDropComponent* pComponent, PositionProvider* pPositions );

    // Posts the component's loot and marks it dropped; the inventory is left as it is. Under workshop-mode drop
    // tables a component that names one drops that table alone. Events that find no room are lost.
    void dropComponentLoot( ServerLootDropComponent* pComponent, EventSystem* pEventSystem,
                            PositionProvider* pPositions, const uint32_t* pGameplaySettings );

    // One drop table event of the component's entity at a position; false when the event table is full.
    bool postLootDropTable( const ServerLootDropComponent* pComponent, EventSystem* pEventSystem,
                            const Vector3& position, const Quaternion& orientation, uint32_t dropTableCrc,
                            bool replaceableAndExtendable );
}  // namespace quor
