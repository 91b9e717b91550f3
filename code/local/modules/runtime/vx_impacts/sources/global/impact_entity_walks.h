#pragma once

// The walks over an island's component storage that impact nodes make: the entities of one component type and
// template, with the age of their life time where they have one. Storage order, live instances only, bounded by
// the caller's list.

#include "vx_impacts/sources/global/impact_node_scratch.h"

#include "entity/sources/global/component_types.h"
#include "server_components/sources/global/server_component_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct EntitySystem;

    constexpr uint32_t LifeTimeComponentTypeCrc = LifeTimeComponent::TypeCrc;
    // Where a LifeTimeComponent instance keeps its age (seconds lived, float).
    constexpr uint64_t LifeTimeComponentAgeOffset = offsetof( LifeTimeComponent, age );

    // An entity a walk met; the age is that of its LifeTimeComponent when the walk was over that type, else 0.
    struct ImpactEntityId
    {
        EntityId id;
        float age;
    };

    struct EntityWalkFilter
    {
        uint32_t componentTypeCrc;  // name hash of the component type walked
        uint32_t templateCrc;
        bool checkAncestry;  // the template or one derived from it; otherwise exactly the template
        // One bit per entity id (bit id & 7 of byte id >> 3): entities whose bit is set are passed over. Null: none.
        const uint8_t* pSkipBits = nullptr;
    };

    // The island's entity system, null when the island has none.
    const EntitySystem* getImpactEntitySystem( const ImpactContext* pContext );

    // Appends the entities of the live components of the type whose template passes, until the list is full; answers
    // how many passed (also those that did not fit). A type that is not registered has nothing to walk.
    uint64_t collectEntitiesOfComponentType( ScratchArray< ImpactEntityId >* pList, const EntitySystem& entities,
                                             const EntityWalkFilter& filter );
}  // namespace quor
