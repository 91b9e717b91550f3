#pragma once

// The component steps of the island tick: each step hands the range of its type's components and the island services
// to the type's update (component_update.h).

#include "component_core/sources/global/component_update.h"
#include "gameplay_components/sources/global/component_catalogue.h"

#include <cstdint>

namespace quor
{
    // The update of each component step; null for the steps of island-level work, which the island tick does itself.
    struct ComponentUpdateTable
    {
        ComponentUpdateFunction steps[ ComponentTickStep_Count + 1u ];
    };
    const ComponentUpdateTable& getComponentUpdates();

    // The range of the type's components in the context's entity system; empty when the type is not registered.
    ComponentUpdateRange getComponentUpdateRange( const EntitySystem* pEntities, const ComponentCatalogueEntry& type );

    // Runs the update of the step over its type's components (a step without a type gets an empty range).
    void runComponentTickStep( ComponentTickStep step, const ComponentUpdateContext& context,
                               const ComponentUpdateTable& updates = getComponentUpdates() );
}  // namespace quor
