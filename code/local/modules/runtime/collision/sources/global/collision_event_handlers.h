#pragma once

// The contact and hit events that concern one entity, kept until its behaviour tree has looked at them: the owner
// reads the ring during its evaluation and clears it right after. A full ring overwrites from its first record.

#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"

#include <cstdint>

namespace quor
{
    template< typename T >
    struct EventRing
    {
        const T* pRecords;
        uint32_t count;
        uint32_t capacity;
    };

    class CollisionEventHandler final : public EventHandler
    {
      public:
        static constexpr uint32_t Capacity = 32u;
        CollisionEventHandler() : EventHandler( "CollisionEventHandler" ) {}

        void initialize( uint16_t owner, uint16_t linked );
        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;
        EventRing< ContactEventData > getEvents() const { return { pRing, writeIndex, capacity }; }
        void clearEvents() { writeIndex = 0u; }

        uint16_t ownerId = 0xffffu;
        uint16_t linkedId = 0xffffu;  // contacts with it are ignored; 0xFFFF: none
        ContactEventData ring[ Capacity ] = {};
        ContactEventData* pRing = ring;
        uint32_t writeIndex = 0u;
        uint32_t capacity = Capacity;
    };

    class CombatEventHandler final : public EventHandler
    {
      public:
        static constexpr uint32_t Capacity = 8u;
        CombatEventHandler() : EventHandler( "CombatEventHandler" ) {}

        void initialize( uint16_t owner );
        void handle( const EventHeader* pEvent ) override;
        void appendHandledEventTypes( EventTypeList* pList ) const override;
        EventRing< HitEffectEventData > getEvents() const { return { pRing, writeIndex, capacity }; }
        void clearEvents() { writeIndex = 0u; }

        // The owner reads the count every tick: it comes before the ring.
        uint16_t ownerId = 0xffffu;
        uint32_t writeIndex = 0u;
        uint32_t capacity = Capacity;
        HitEffectEventData* pRing = ring;
        HitEffectEventData ring[ Capacity ] = {};
    };
}  // namespace quor
