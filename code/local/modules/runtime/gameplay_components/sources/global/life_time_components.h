#pragma once

// The life time and the transform history of an entity: a life time posts the entity's destruction once it has run
// out; a history buffer component holds one slot of the island's history buffer from initialize to shutdown.

#include "gameplay_components/sources/global/component_tick.h"

namespace quor
{
    class EventSystem;

    int32_t createLifeTimeComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
    // One tick of one component: the age grows; a run-out life time posts the destruction (every tick until the
    // entity is gone, since a full event box drops a post), otherwise the remaining time drops, not below 0.
    void updateLifeTime( LifeTimeComponent* pComponent, float dt, EventSystem* pEvents );
    void updateLifeTimeComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );

    // 1 (the entity is refused) when the island's history buffer has no free slot; every frame of a new slot holds
    // the entity's current transform.
    int32_t initializeHistoryBufferComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t mask );
    void shutdownHistoryBufferComponent( ComponentHeader* pInstance, ComponentContext* pContext );
}  // namespace quor
