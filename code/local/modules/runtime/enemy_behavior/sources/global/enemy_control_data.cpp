/*
 * Filters the gameplay events an enemy receives. handle checks the event header and passes a
 * well-formed GameplayEventData to receive. receive stores the event in the owner's list only when
 * an awaited filter, the owner's interruption settings or one of the event types the update
 * handles itself accepts it. passesHandleReceivedEvent checks the source and target ids against
 * the owner's own id.
 */
#include "enemy_behavior/sources/global/enemy_control_data.h"

namespace quor
{
    bool passesHandleReceivedEvent( uint32_t filter, EntityId entity, EntityId self )
    {
        switch( filter )
        {
        case HandleReceivedEvent_HandleIfMe:
            return entity == self;
        case HandleReceivedEvent_HandleIfNotMe:
            return entity != self;
        default:
            return true;
        }
    }

    bool EnemyGameplayEventHandler::receive( const GameplayEventData& event )
    {
        // Without an owner there is no own id or interruption setting to test against, so every
        // event is dropped.
        if( pOwner == nullptr )
        {
            return false;
        }
        const EntityId self = pOwner->ownId;
        bool waited = false;
        // Bounded by AwaitedCapacity too: a count of 6 still reads only the 4 stored filters.
        for( uint32_t index = 0u; index < awaitedGameplayEventCount && index < AwaitedCapacity; ++index )
        {
            const EnemyAwaitedGameplayEvent& filter = awaitedGameplayEvents[ index ];
            if( filter.eventType == event.type &&
                passesHandleReceivedEvent( filter.sourceFilter, event.sourceEntityId, self ) &&
                passesHandleReceivedEvent( filter.targetFilter, event.targetEntityId, self ) )
            {
                waited = true;
                break;
            }
        }
        const EnemyServerControlComponent::EnemyDefaultInterruptionMask& interruption = pOwner->interruptionMask;
        bool kept = false;
        // A despawn request passes through the interruption's source and target filters even when
        // the interruption names another event.
        if( event.type == interruption.interruptingGameplayEvent || event.type == EnemyDespawnRequestEventType )
        {
            kept = passesHandleReceivedEvent( interruption.filterSourceId, event.sourceEntityId, self ) &&
                   passesHandleReceivedEvent( interruption.filterTargetId, event.targetEntityId, self );
        }
        if( !kept )
        {
            // TargetLost is kept only when its source is the current target; with no target
            // pointer the source is compared with InvalidEntityId.
            const EntityId target = pTargetId != nullptr ? *pTargetId : InvalidEntityId;
            kept = waited || event.type == EnemyCounterEventType || event.type == EnemyMinionKilledEventType ||
                   ( event.type == EnemyTargetLostEventType && event.sourceEntityId == target );
        }
        if( !kept )
        {
            return false;
        }
        // A full list starts over: the new event becomes the only one.
        if( receivedGameplayEventCount >= capacity )
        {
            receivedGameplayEventCount = 0u;
        }
        receivedGameplayEvents[ receivedGameplayEventCount++ ] = event;
        return true;
    }

    void EnemyGameplayEventHandler::handle( const EventHeader* pEvent )
    {
        // Other event types, and payloads missing or shorter than GameplayEventData, are ignored
        // before any cast.
        if( pEvent == nullptr || pEvent->type != GameplayEventData::SignatureCrc || pEvent->pData == nullptr ||
            pEvent->dataSize < sizeof( GameplayEventData ) )
        {
            return;
        }
        receive( *static_cast< const GameplayEventData* >( pEvent->pData ) );
    }

    void EnemyGameplayEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( GameplayEventData::SignatureCrc );
    }
}  // namespace quor
