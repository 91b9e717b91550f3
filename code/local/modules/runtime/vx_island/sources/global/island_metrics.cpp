/*
 * Lets the metrics collector and the client metrics messages read island state.
 * IslandMetricsAccess resolves templates, names, items, worn equipment and levels through the
 * pointers it is given, and IslandAchievementEnemies counts live enemies of a template family.
 * ServerMessagingClientSender forwards to the server messaging. Each adapter answers with a fixed
 * default when its source pointer is null. IslandMetricsRuntime::create sets the access and sender
 * pointers before creating the metrics, so the collector sees them from the start, and destroy
 * takes things down in reverse order: listener, then collector, then metrics.
 */
#include "vx_island/sources/global/island_metrics.h"

#include "entity/sources/global/player_count.h"
#include "component_core/sources/global/component_member.h"
#include "entity/sources/global/entity_system.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_island/sources/global/player_entity.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/memory_allocator.h"

namespace quor
{
    uint32_t IslandMetricsAccess::getEntityTemplate( uint16_t entityId )
    {
        return pConfigs != nullptr ? pConfigs->getEntityTemplateCrc( entityId ) : 0u;
    }

    const char* IslandMetricsAccess::getEntityName( uint16_t entityId )
    {
        // Without a config provider every entity is named by the literal "UNKNOWN", as are
        // templates below.
        return pConfigs != nullptr ? pConfigs->getEntityName( entityId ) : "UNKNOWN";
    }

    bool IslandMetricsAccess::isTrackedForHitStatistics( uint16_t entityId )
    {
        const EntityConfigComponent* pConfig =
            pConfigs != nullptr ? static_cast< const EntityConfigComponent* >( pConfigs->getEntityConfig( entityId ) )
                                : nullptr;
        // An entity is tracked only when its config, that config's init data, and the
        // trackHitStatistics flag are all present.
        return pConfig != nullptr && pConfig->pInitData != nullptr && pConfig->pInitData->trackHitStatistics;
    }

    const char* IslandMetricsAccess::getTemplateName( uint32_t templateCrc )
    {
        return pConfigs != nullptr ? pConfigs->getTemplateName( templateCrc ) : "UNKNOWN";
    }

    bool IslandMetricsAccess::findItem( uint32_t itemId, const char** ppName, uint32_t* pTypeCrc )
    {
        uint16_t index = InvalidItemIndex;
        const ServerItemInfo* pItem = nullptr;
        if( pItems != nullptr )
        {
            static_cast< const ItemRegistryAccessor* >( pItems )->findItemById( &index, &pItem, itemId );
        }
        // When the item is not found, the outputs are left unwritten and the caller must not read
        // them.
        if( pItem == nullptr )
        {
            return false;
        }
        *ppName = pItem->name;
        *pTypeCrc = pItem->category;
        return true;
    }

    uint32_t IslandMetricsAccess::getEquippedItem( uint16_t playerIndex, EquipmentSlotType slot )
    {
        // The player index is used directly as the entity id; slots outside the range from Head to
        // RingLeft have no inventory slot and read 0.
        if( pInventories == nullptr || pItems == nullptr || playerIndex >= MaxPlayerCount ||
            slot < EquipmentSlotType_Head || slot > EquipmentSlotType_RingLeft )
        {
            return 0u;
        }
        const Inventory* pInventory =
            static_cast< const InventoryAccessor* >( pInventories )->findInventory( EntityId( playerIndex ) );
        // The slot's distance from Head picks the equipment slot: Head + 2 gives offset 2, which
        // is read only when it is below equipmentSize.
        const uint32_t offset = uint32_t( slot ) - uint32_t( EquipmentSlotType_Head );
        const ItemStack* pStack = pInventory != nullptr && offset < pInventory->equipmentSize
                                      ? pInventory->getSlot( pInventory->getEquipmentFirstSlot() + offset )
                                      : nullptr;
        if( pStack == nullptr || isItemStackEmpty( *pStack ) )
        {
            return 0u;
        }
        const ServerItemInfo* pItem = nullptr;
        // The answer is whatever getItemByIndex returns for the stack's item index; the item
        // pointer it fills is not used.
        return static_cast< const ItemRegistryAccessor* >( pItems )->getItemByIndex( &pItem, pStack->itemIndex.value );
    }

    bool IslandMetricsAccess::getCharacterLevel( uint16_t entityId, float* pLevel )
    {
        // Without a player island the level is unknown and the call fails; otherwise
        // getAttribute's result decides.
        return pPlayers != nullptr && pPlayers->getAttribute( EntityId( entityId ), PlayerLevelAttribute, pLevel );
    }

    uint32_t IslandAchievementEnemies::countLiveEnemiesOfFamily( uint32_t familyTemplate, uint32_t limit )
    {
        uint32_t count = 0u;
        if( pEntities == nullptr )
        {
            return 0u;
        }
        for( EnemyServerControlComponent* pEnemy : pEntities->getComponentRange< EnemyServerControlComponent >() )
        {
            // The count stops at limit, so the result never exceeds it; a limit of 0 returns 0
            // without inspecting any enemy.
            if( count >= limit )
            {
                break;
            }
            // Only live components whose template belongs to the family are counted.
            if( isLiveComponent( &pEnemy->header ) &&
                EntityTemplate::isOfTemplate( pEnemy->header.pTemplate, familyTemplate, true ) )
            {
                ++count;
            }
        }
        return count;
    }

    uint32_t ServerMessagingClientSender::getPlayerHandles( uint32_t* pHandles, uint32_t capacity )
    {
        uint32_t count = 0u;
        // A null messaging ends the loop at once; slots whose handle is 0 are skipped, and
        // capacity bounds the writes into pHandles.
        for( uint32_t slot = 0u; pMessaging != nullptr && slot < MaxPlayerCount && count < capacity; ++slot )
        {
            if( pMessaging->clients[ slot ].handle != 0u )
            {
                pHandles[ count++ ] = pMessaging->clients[ slot ].handle;
            }
        }
        return count;
    }

    Result< MessageHandle > ServerMessagingClientSender::allocateClientMessage( uint32_t playerHandle,
                                                                                uint32_t gameChannel, uint32_t size )
    {
        MessageHandle message = {};
        // Any failure to allocate is reported as temporary memory shortage.
        if( pMessaging == nullptr || !pMessaging->allocateClientMessage( &message, playerHandle, gameChannel ) )
        {
            return Result< MessageHandle >::failure( ErrorId_TemporaryOutOfMemory );
        }
        // A message too small for the requested size is freed before the failure is returned: a
        // 64-byte request against a 32-byte payload frees it and yields BufferTooSmall.
        if( message.payloadCapacity < size )
        {
            pMessaging->freeClientMessage( message );
            return Result< MessageHandle >::failure( ErrorId_BufferTooSmall );
        }
        return Result< MessageHandle >::success( message );
    }

    void ServerMessagingClientSender::freeClientMessage( const MessageHandle& message )
    {
        if( pMessaging != nullptr )
        {
            pMessaging->freeClientMessage( message );
        }
    }

    void ServerMessagingClientSender::sendMessageToClient( uint32_t playerHandle, uint32_t gameChannel,
                                                           MessageHandle* pMessage, uint64_t bitCount )
    {
        if( pMessaging != nullptr )
        {
            pMessaging->sendMessageToClient( pMessage, playerHandle, gameChannel, bitCount );
        }
    }

    bool IslandMetricsRuntime::create( MemoryAllocator* pAllocator, MetricsSession* pSession,
                                       ServerMessaging* pMessaging, EntityConfigProvider* pConfigs,
                                       ItemRegistryAccessor* pItems, IslandReference island )
    {
        // A second create, or one without a session, is refused, and created stays false.
        if( created || pSession == nullptr )
        {
            return false;
        }
        access.pConfigs = pConfigs;
        access.pItems = pItems;
        sender.pMessaging = pMessaging;
        // If the metrics fail to be created, the pointers stay set but created remains false, so
        // destroy does nothing.
        if( !metrics.create( pAllocator, pSession, &access, island.planetId, island.clusterId, island.islandId ) )
        {
            return false;
        }
        collector.init( &metrics, MetricsIslandTables{}, &access );
        // The clients hear of what concerns them only while a messaging exists to reach them.
        if( pMessaging != nullptr )
        {
            metrics.registry.registerListener( &clientMessages );
        }
        created = true;
        return true;
    }

    void IslandMetricsRuntime::destroy( MemoryAllocator* pAllocator )
    {
        if( !created )
        {
            return;
        }
        // The listener is unregistered even if create never registered it because messaging was
        // null.
        metrics.registry.unregisterListener( &clientMessages );
        collector.detach();
        metrics.destroy( pAllocator );
        created = false;
    }
}  // namespace quor
