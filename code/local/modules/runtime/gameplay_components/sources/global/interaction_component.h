#pragma once

// An interaction host: while a player is near, the entity offers an interaction of its configured type (exclusive:
// one player takes it); the offer goes when the last player leaves. Taking it can flip a saved switch, and a one-shot
// interaction is offered again at once.

#include "gameplay_components/sources/global/component_tick.h"

namespace quor
{
    class EntityConfigProvider;
    class SaveDataStream;

    int32_t createInteractionComponent( ComponentHeader* pInstance, const void* pInitData,
                                        const EntityTemplate* pTemplate );
    void shutdownInteractionComponent( ComponentHeader* pInstance, ComponentContext* pContext );
    // "switchComponentOn", only with enableInteractionToggle.
    void saveInteractionComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext );
    void loadInteractionComponent( ComponentHeader* pInstance, SaveDataStream* pStream, ComponentContext* pContext,
                                   uint32_t phase );

    // An offer in progress: withdrawn when nobody is near any more; once taken the host starts running, and a
    // toggle flips.
    void updateInteraction( ServerInteractionComponent* pComponent, const ComponentUpdateContext& context,
                            bool playerNear );
    // Idle -> offering -> (used ->) idle; playerNear: a player stands within the entity's interaction range.
    void updateInteractionComponent( ServerInteractionComponent* pComponent, const ComponentUpdateContext& context,
                                     bool playerNear );
    // Whether a live player stands within the host entity's squared interaction range (its configuration's, 8
    // without one) of the position.
    bool isPlayerNearInteractionHost( const EntitySystem* pEntities, EntityConfigProvider* pConfigs, EntityId host,
                                      const Vector3& position );
    // The step of every live component.
    void updateInteractionComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context );
}  // namespace quor
