#pragma once

#include "eventsystem/sources/global/event_data.h"
#include "eventsystem/sources/global/event_system.h"

#include <cstdint>

namespace quor
{
    // Keeps copies of the delivered events of one type for a reader that runs later (the world-state message, the
    // island tick, island switching). The reader uses the entries and the count directly and sets the count to 0 when
    // done. A list that fills up before its reader runs starts again at entry 0: the reader then sees only what came
    // after the overflow.
    template< typename T, uint64_t N >
    class EventCopyHandler : public EventHandler
    {
      public:
        static constexpr uint64_t Capacity = N;

        EventCopyHandler() : EventHandler( "EventCopyHandler" ) {}

        void handle( const EventHeader* pEvent ) override
        {
            if( count == capacity )
            {
                count = 0u;
            }
            pEntries[ count ] = *static_cast< const T* >( pEvent->pData );
            ++count;
        }
        void appendHandledEventTypes( EventTypeList* pList ) const override { pList->append( T::SignatureCrc ); }

        T entries[ N ] = {};
        T* pEntries = entries;
        uint64_t count = 0u;
        uint64_t capacity = N;
    };

    // The island server's copies, read by the world-state message to each client and emptied at the end of the
    // island update.
    using HitEffectEventCopyHandler = EventCopyHandler< HitEffectEventData, 64u >;
    using LockFocusTargetEventCopyHandler = EventCopyHandler< LockFocusTargetEventData, 8u >;
    using PickupLootEventCopyHandler = EventCopyHandler< PickupLootEventData, 64u >;
    using GameplayEventCopyHandler = EventCopyHandler< GameplayEventData, 512u >;
    using ShowGameplayMessageEventCopyHandler = EventCopyHandler< ShowGameplayMessageEventData, 16u >;
    using CreditsChangedEventCopyHandler = EventCopyHandler< CreditsChangedEventData, 16u >;
    // The island server's copies that the island tick works off.
    using QuestFinalizedEventCopyHandler = EventCopyHandler< QuestFinalizedEventData, 8u >;
    using EarnCreditsEventCopyHandler = EventCopyHandler< EarnCreditsEventData, 8u >;
    using TradeItemEventCopyHandler = EventCopyHandler< TradeItemEventData, 8u >;
    // One per island instance slot of the server, read by island switching.
    using TravelEventCopyHandler = EventCopyHandler< TravelEventData, 4u >;

    // The gameplay events a behaviour-tree host reacts to; the host allocates it under this name.
    class GameplayEventHandler : public EventCopyHandler< GameplayEventData, 64u >
    {
    };
    constexpr const char* GameplayEventHandlerAllocationName = QUOR_NEW_NAME( GameplayEventHandler );

    // The nine copy handlers an island server owns, bound together when the island enters Playing.
    struct IslandEventCopyHandlers
    {
        HitEffectEventCopyHandler hitEffects;
        LockFocusTargetEventCopyHandler lockFocusTargets;
        PickupLootEventCopyHandler pickupLoot;
        GameplayEventCopyHandler gameplayEvents;
        ShowGameplayMessageEventCopyHandler showGameplayMessages;
        CreditsChangedEventCopyHandler creditsChanged;
        QuestFinalizedEventCopyHandler questFinalized;
        EarnCreditsEventCopyHandler earnCredits;
        TradeItemEventCopyHandler tradeItems;

        void addTo( EventSystem* pEventSystem );
        void removeFrom( EventSystem* pEventSystem );
        // Empties every list (entering Playing).
        void clear();
        // Empties the lists that the world-state message reads (end of the island update).
        void clearClientCopies();
    };
}  // namespace quor
