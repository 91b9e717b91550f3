/*
 * Forwards a player's arrival on and departure from the island to the metrics hooks, narrowing the
 * client index to 16 bits, and does nothing while no collector is set.
 */
#include "vx_island/sources/global/island_player_metrics.h"

#include "game_metrics/sources/global/metrics_hooks.h"

namespace quor
{
    void IslandPlayerMetrics::reportEnteredIsland( uint32_t client, IslandReference island )
    {
        if( itemMetrics.pCollector != nullptr )
        {
            Metrics::reportLevelChanged( itemMetrics.pCollector, uint16_t( client ), island );
        }
    }

    void IslandPlayerMetrics::reportLeftIsland( uint32_t client )
    {
        if( itemMetrics.pCollector != nullptr )
        {
            Metrics::reportPlayerLeftIsland( itemMetrics.pCollector, uint16_t( client ) );
        }
    }
}  // namespace quor
