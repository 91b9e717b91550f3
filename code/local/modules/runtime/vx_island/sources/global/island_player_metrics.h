#pragma once

// What the island's players do, for the island's metrics collector once it has one: their moved and bought items and
// their time on the island. Without a collector nothing is reported.

#include "vx_island/sources/global/island_item_services.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    struct IslandServerMetricsCollector;

    class IslandPlayerMetrics
    {
      public:
        void setCollector( IslandServerMetricsCollector* pCollector ) { itemMetrics.pCollector = pCollector; }
        IslandServerMetricsCollector* getCollector() const { return itemMetrics.pCollector; }
        // Null until the island has a collector.
        IslandItemMetrics* getItemMetrics() { return itemMetrics.pCollector != nullptr ? &itemMetrics : nullptr; }
        // A player's time on the island and its aggregates.
        void reportEnteredIsland( uint32_t client, IslandReference island );
        void reportLeftIsland( uint32_t client );

      private:
        IslandItemMetrics itemMetrics;
    };
}  // namespace quor
