/*
 * EnemyGameplayEventHandler keeps the gameplay events its owning enemy cares about. handle checks
 * the event header and payload size, then passes the payload to receive. receive keeps an event if
 * a wait filter matches it, if it meets the owner's interruption mask, or if its type is one of
 * the fixed types listed. Kept events are appended to events.
 */
#include "vx_island_world/sources/global/enemy_control_data.h"

namespace quor
{
    namespace
    {
        // Filter values other than the three listed reject the entity.
        bool passes( uint32_t filter, EntityId entity, EntityId self )
        {
            switch( filter )
            {
            case HandleReceivedEvent_AlwaysHandle:
                return true;
            case HandleReceivedEvent_HandleIfMe:
                return entity == self;
            case HandleReceivedEvent_HandleIfNotMe:
                return entity != self;
            default:
                return false;
            }
        }
    }  // namespace

    bool EnemyGameplayEventHandler::receive( const GameplayEventData& event )
    {
        // Without an owner, nothing is kept.
        if( pOwner == nullptr )
        {
            return false;
        }
        const EntityId self = pOwner->ownId;
        bool waited = false;
        // Both bounds hold, so a count above the array's size reads only the array; the first
        // matching filter is enough.
        for( uint32_t index = 0u; index < waitFilterCount && index < WaitFilterCapacity; ++index )
        {
            const EnemyGameplayWaitFilter& filter = waitFilters[ index ];
            if( filter.eventType == event.type && passes( filter.sourceFilter, event.sourceEntityId, self ) &&
                passes( filter.targetFilter, event.targetEntityId, self ) )
            {
                waited = true;
                break;
            }
        }
        const EnemyServerControlComponent::EnemyDefaultInterruptionMask& interruption = pOwner->interruption;
        bool kept = false;
        // The interruption test covers the owner's configured event type and
        // EnemyInterruptingEventType, and both source and target must pass.
        if( event.type == interruption.interruptingGameplayEvent || event.type == EnemyInterruptingEventType )
        {
            kept = passes( interruption.filterSourceId, event.sourceEntityId, self ) &&
                   passes( interruption.filterTargetId, event.targetEntityId, self );
        }
        if( !kept )
        {
            // An event that the interruption test turned away can still be kept here; a
            // target-lost event counts only when it comes from the current target.
            const EntityId target = pTargetId != nullptr ? *pTargetId : InvalidEntityId;
            kept = waited || event.type == EnemyCounterEventType || event.type == EnemyMinionKilledEventType ||
                   ( event.type == EnemyTargetLostEventType && event.sourceEntityId == target );
        }
        if( !kept )
        {
            return false;
        }
        // A full list starts over: the new event becomes the only one.
        if( count >= capacity )
        {
            count = 0u;
        }
        events[ count++ ] = event;
        return true;
    }

    void EnemyGameplayEventHandler::handle( const EventHeader* pEvent )
    {
        // The payload is read as GameplayEventData only after the signature and the size show that
        // it holds one.
        if( pEvent == nullptr || pEvent->type != GameplayEventData::SignatureCrc || pEvent->pData == nullptr ||
            pEvent->dataSize < sizeof( GameplayEventData ) )
        {
            return;
        }
        receive( *static_cast< const GameplayEventData* >( pEvent->pData ) );
    }

    void EnemyGameplayEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        // Only this signature is requested, which matches the check in handle.
        pList->append( GameplayEventData::SignatureCrc );
    }
}  // namespace quor
