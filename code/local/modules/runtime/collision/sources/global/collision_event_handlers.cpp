/*
 * Defines two event handlers that each filter one event type for a single owner entity and copy
 * matching events into a ring that the handler owns. CollisionEventHandler keeps contact events
 * that involve its owner, except those that also involve its linked entity. CombatEventHandler
 * keeps hit-effect events aimed at its owner. Both rings overwrite from the start once they are
 * full, so a ring holds at most the latest Capacity events. Events that are null, of the wrong
 * type, without data or too small are ignored.
 */
#include "collision/sources/global/collision_event_handlers.h"

namespace quor
{
    void CollisionEventHandler::initialize( uint16_t owner, uint16_t linked )
    {
        ownerId = owner;
        linkedId = linked;
        // The ring points at the handler's own array, and initialize must run before handle writes
        // through it.
        pRing = ring;
        writeIndex = 0u;
        capacity = Capacity;
    }

    void CollisionEventHandler::handle( const EventHeader* pEvent )
    {
        if( pEvent == nullptr || pEvent->type != ContactEventData::SignatureCrc || pEvent->pData == nullptr ||
            pEvent->dataSize < sizeof( ContactEventData ) )
        {
            return;
        }
        const ContactEventData& contact = *static_cast< const ContactEventData* >( pEvent->pData );
        const uint32_t a = contact.colliderInfoA.id;
        const uint32_t b = contact.colliderInfoB.id;
        if( a != ownerId && b != ownerId )
        {
            return;
        }
        // 0xffff means there is no linked entity; otherwise, a contact with the linked entity is
        // dropped even when the owner is also involved.
        if( linkedId != 0xffffu && ( a == linkedId || b == linkedId ) )
        {
            return;
        }
        // When the ring is full, writing wraps to slot 0 and overwrites the oldest entry, so
        // writeIndex stays at or below capacity.
        if( writeIndex == capacity )
        {
            writeIndex = 0u;
        }
        pRing[ writeIndex++ ] = contact;
    }

    void CollisionEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( ContactEventData::SignatureCrc );
    }

    void CombatEventHandler::initialize( uint16_t owner )
    {
        ownerId = owner;
        pRing = ring;
        writeIndex = 0u;
        capacity = Capacity;
    }

    void CombatEventHandler::handle( const EventHeader* pEvent )
    {
        if( pEvent == nullptr || pEvent->type != HitEffectEventData::SignatureCrc || pEvent->pData == nullptr ||
            pEvent->dataSize < sizeof( HitEffectEventData ) )
        {
            return;
        }
        const HitEffectEventData& hit = *static_cast< const HitEffectEventData* >( pEvent->pData );
        if( hit.targetId != ownerId )
        {
            return;
        }
        if( writeIndex == capacity )
        {
            writeIndex = 0u;
        }
        pRing[ writeIndex++ ] = hit;
    }

    void CombatEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( HitEffectEventData::SignatureCrc );
    }
}  // namespace quor
