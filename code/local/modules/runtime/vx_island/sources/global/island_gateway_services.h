#pragma once

// What landing pads, portals and environment requirements reach of a live island: its spawn point, the unlock
// metrics, and what its items place.

#include "gameplay_components/sources/global/environment_requirement_component.h"
#include "gameplay_components/sources/global/island_gateway_components.h"

namespace quor
{
    struct IslandServer;
    class ItemRegistryAccessor;
    struct IslandServerMetricsCollector;

    class LiveIslandGateways final : public IslandGateways
    {
      public:
        LiveIslandGateways( IslandServer* pServer, IslandServerMetricsCollector* pMetrics )
            : pIsland( pServer ), pCollector( pMetrics )
        {
        }
        // The header (saved with the island) and the island data the arriving players are placed by.
        void setPlayerSpawn( const Vector3& position, const Quaternion& orientation ) override;
        void reportIslandUnlocked( EntityId activator, uint8_t planetId, uint8_t clusterId, uint8_t islandId,
                                   bool alreadyUnlocked ) override;

      private:
        IslandServer* pIsland;
        IslandServerMetricsCollector* pCollector;
    };

    // The items' spawn information: a SpawnInfoProp places its entity template, a SpawnInfoBlock its voxel type.
    class IslandRequirementItems final : public EnvironmentRequirementItems
    {
      public:
        explicit IslandRequirementItems( const ItemRegistryAccessor* pRegistry ) : pItems( pRegistry ) {}
        bool describeItem( uint32_t itemId, RequiredItemForm* pForm ) override;
        bool isPropOfItem( uint32_t itemId, uint32_t templateCrc ) override;

      private:
        const ItemRegistryAccessor* pItems;
    };
}  // namespace quor
