/*
 * Passes the gateway and requirement-item calls on to the live island server, its metrics
 * collector and the item registry. A spawn change writes both the header and the current island
 * data. An unlock report reaches the collector only when one is set. Both item questions share a
 * single registry lookup, which gives null for a missing registry, the zero id or an unknown item,
 * and each question then answers false.
 */
#include "vx_island/sources/global/island_gateway_services.h"

#include "game_metrics/sources/global/metrics_hooks.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    namespace
    {
        // Returns null without asking the registry when there is none or the id is 0. The index
        // the registry finds is dropped; only the item pointer is used.
        const ServerItemInfo* findItemInfo( const ItemRegistryAccessor* pItems, uint32_t itemId )
        {
            uint16_t index = 0u;
            const ServerItemInfo* pItem = nullptr;
            if( pItems != nullptr && itemId != 0u )
            {
                pItems->findItemById( &index, &pItem, itemId );
            }
            return pItem;
        }
    }  // namespace

    void LiveIslandGateways::setPlayerSpawn( const Vector3& position, const Quaternion& orientation )
    {
        // Without an island server the new spawn is dropped and nothing is written.
        if( pIsland == nullptr )
        {
            return;
        }
        // Only x, y and z are copied; the fourth component is set to zero rather than taken from
        // the argument. The same value goes into the current island data below.
        pIsland->header.playerSpawnPosition = Vector3{ position.x, position.y, position.z, 0.0f };
        pIsland->header.playerSpawnOrientation = orientation;
        pIsland->currentIsland.playerSpawnPosition = Vector3{ position.x, position.y, position.z, 0.0f };
        pIsland->currentIsland.playerSpawnOrientation = orientation;
    }

    void LiveIslandGateways::reportIslandUnlocked( EntityId activator, uint8_t planetId, uint8_t clusterId,
                                                   uint8_t islandId, bool alreadyUnlocked )
    {
        if( pCollector != nullptr )
        {
            Metrics::reportIslandUnlocked( pCollector, activator, planetId, clusterId, islandId, alreadyUnlocked );
        }
    }

    bool IslandRequirementItems::describeItem( uint32_t itemId, RequiredItemForm* pForm )
    {
        const ServerItemInfo* pItem = findItemInfo( pItems, itemId );
        if( pItem == nullptr )
        {
            return false;
        }
        const ItemSpawnInfo* pProp = pItem->findSpawnInfo( ItemSpawnInfoType_Prop );
        const ItemSpawnInfo* pBlock = pItem->findSpawnInfo( ItemSpawnInfoType_Block );
        // A prop spawn info counts only when it has a non-zero entity template. Any block spawn
        // info counts, and without one the voxel type is left at 0.
        pForm->placesProps = pProp != nullptr && pProp->entityTemplate != 0u;
        pForm->placesBlock = pBlock != nullptr;
        pForm->voxelType = pBlock != nullptr ? pBlock->voxelType : 0u;
        return true;
    }

    bool IslandRequirementItems::isPropOfItem( uint32_t itemId, uint32_t templateCrc )
    {
        const ServerItemInfo* pItem = findItemInfo( pItems, itemId );
        // The loop ends at once for an unknown item or one without a spawn info array. The first
        // prop spawn info with the matching template answers true.
        for( uint32_t i = 0u; pItem != nullptr && pItem->spawnInfos.pData != nullptr && i < pItem->spawnInfos.count; ++i )
        {
            const ItemSpawnInfo& info = pItem->spawnInfos.pData[ i ];
            if( info.typeId == ItemSpawnInfoType_Prop && info.entityTemplate == templateCrc )
            {
                return true;
            }
        }
        return false;
    }
}  // namespace quor
