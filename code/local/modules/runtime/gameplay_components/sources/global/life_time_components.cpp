/*
 * A life time component ages each tick and, once its configured maximum has run out, posts a
 * destroy event for its entity. A history buffer component claims a slot in the island's history
 * buffer when initialized, seeds it with the entity's transform, and gives the slot back at
 * shutdown. The slot is keyed by entity id, so initialize and shutdown must see the same id and
 * the same island context.
 */
#include "gameplay_components/sources/global/life_time_components.h"

#include "base/sources/global/trace.h"
#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"
#include "replication/sources/global/history_buffer.h"
#include "server_components/sources/global/island_component_context.h"

namespace quor
{
    namespace
    {
        constexpr const char* LifeTimeEventSourceName = "LifeTimeComponent";
    }

    // The remaining time starts at maxLifeTime. With no init data it starts at 0, and since
    // maxLifeTime then also reads 0 the entity never expires.
    int32_t createLifeTimeComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        LifeTimeComponent* pComponent = reinterpret_cast< LifeTimeComponent* >( pInstance );
        pComponent->pInitData = static_cast< const LifeTimeComponent::InitData* >( pInitData );
        pComponent->active = 1u;
        pComponent->age = 0.0f;
        pComponent->socketRemainingLifeTime =
            pComponent->pInitData != nullptr ? pComponent->pInitData->maxLifeTime : 0.0f;
        return 0;
    }

    // Inactive components neither age nor expire. The expiry check comes before the subtraction,
    // so expiry is seen one tick after the time reaches 0: with maxLifeTime 1 and dt 0.5, the
    // ticks leave 0.5, then 0, and the third tick posts the destroy. A non-positive maxLifeTime
    // never posts.
    void updateLifeTime( LifeTimeComponent* pComponent, float dt, EventSystem* pEvents )
    {
        if( pComponent->active == 0u )
        {
            return;
        }
        pComponent->age += dt;
        const float maxLifeTime = pComponent->pInitData != nullptr ? pComponent->pInitData->maxLifeTime : 0.0f;
        if( maxLifeTime > 0.0f && pComponent->socketRemainingLifeTime <= 0.0f )
        {
            if( pEvents != nullptr )
            {
                DestroyEventData destroy{};
                destroy.entityId = pComponent->header.entityId;
                // A run-out entity is destroyed without loot.
                destroy.dropLoot = false;
                pEvents->postEventData( destroy, LifeTimeEventSourceName );
            }
            return;
        }
        const float remaining = pComponent->socketRemainingLifeTime - dt;
        pComponent->socketRemainingLifeTime = remaining > 0.0f ? remaining : 0.0f;
    }

    void updateLifeTimeComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        for( LifeTimeComponent* pComponent : range.as< LifeTimeComponent >() )
        {
            updateLifeTime( pComponent, context.dt, context.pEventSystem );
        }
    }

    // The mask is unused. Without an island context or a history the entity is accepted and holds
    // no slot. If the position or orientation connector returns null, the slot is seeded with the
    // origin or the identity rotation instead.
    int32_t initializeHistoryBufferComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        HistoryBuffer* pHistory = pIsland != nullptr ? pIsland->pHistory : nullptr;
        if( pHistory == nullptr )
        {
            // An island without a history keeps nothing and refuses nobody.
            return 0;
        }
        const HistoryBufferComponent* pComponent = reinterpret_cast< const HistoryBufferComponent* >( pInstance );
        if( !pHistory->allocateIndex( pInstance->entityId ) )
        {
            traceWarning( "Entity '%d': Could not add history buffer.\n", int32_t( pInstance->entityId ) );
            return 1;
        }
        const Vector3* pPosition = static_cast< const Vector3* >( pComponent->connectorPosition.get() );
        const Quaternion* pOrientation = static_cast< const Quaternion* >( pComponent->connectorOrientation.get() );
        const Vector3 position = pPosition != nullptr ? *pPosition : Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        const Quaternion orientation =
            pOrientation != nullptr ? *pOrientation : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        pHistory->resetEntityHistory( pInstance->entityId, position, orientation );
        return 0;
    }

    // The index is released by entity id whenever the island has a history; an island without one
    // never gave out a slot, so there is nothing to give back.
    void shutdownHistoryBufferComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        IslandComponentContext* pIsland = getIslandComponentContext( pContext );
        if( pIsland != nullptr && pIsland->pHistory != nullptr )
        {
            pIsland->pHistory->releaseIndex( pInstance->entityId );
        }
    }
}  // namespace quor
