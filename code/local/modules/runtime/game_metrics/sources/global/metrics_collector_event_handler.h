#pragma once

#include "eventsystem/sources/global/event_system.h"

namespace quor
{
    struct IslandServerMetricsCollector;

    // The island's metrics collector as a handler of the island's event system: it hands each gameplay event of the
    // types it lists to the collector's entry point for that event. Bound when the island starts playing and removed
    // before the collector is detached.
    class MetricsCollectorEventHandler : public EventHandler
    {
      public:
        explicit MetricsCollectorEventHandler( IslandServerMetricsCollector* pMetricsCollector );

        void handle( const EventHeader* pEvent ) override;
        // GameplayEventData, PlaceEventData, EquipmentEquippedEventData, EquipmentUnequippedEventData,
        // HitEffectEventData and TravelEventData.
        void appendHandledEventTypes( EventTypeList* pList ) const override;

        IslandServerMetricsCollector* pCollector;
    };
}  // namespace quor
