#include "gameplay_components/sources/global/inventory_spawner_component.h"

#include "entity/sources/global/entity_system.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include "base/sources/global/memory_allocator.h"

#include <cstring>
#include <limits>

namespace quor
{
    namespace
    {
        constexpr const char* WatchedSlotsName = "ServerInventorySpawnerComponent";
        constexpr EntityId LastPlayerEntity = 3u;

        Inventory* getSpawnerInventory( const ServerInventorySpawnerComponent* pComponent )
        {
            Inventory* pInventory = nullptr;
            const void* pValue = pComponent->connectorInventory.get();
            if( pValue != nullptr )
            {
                memcpy( &pInventory, pValue, sizeof( pInventory ) );
            }
            return pInventory;
        }

        // v turned by the unit quaternion q.
        Vector3 rotateBy( const Quaternion& q, const Vector3& v )
        {
            const float tx = 2.0f * ( q.y * v.z - q.z * v.y );
            const float ty = 2.0f * ( q.z * v.x - q.x * v.z );
            const float tz = 2.0f * ( q.x * v.y - q.y * v.x );
            return Vector3{ v.x + q.w * tx + ( q.y * tz - q.z * ty ), v.y + q.w * ty + ( q.z * tx - q.x * tz ),
                            v.z + q.w * tz + ( q.x * ty - q.y * tx ), 0.0f };
        }

        // The item whose entity the slot should have: none for an empty slot, an unknown item, or a player's item
        // while personal pets are off.
        uint16_t getWantedItem( const Inventory& inventory, uint32_t slot, EntityId owner,
                                const ComponentUpdateContext& context, const ServerItemInfo** ppItem )
        {
            *ppItem = nullptr;
            if( slot >= inventory.slotCount || inventory.pSlots == nullptr )
            {
                return InvalidItemIndex;
            }
            const uint16_t itemIndex = inventory.pSlots[ slot ].itemIndex.value;
            if( itemIndex == InvalidItemIndex )
            {
                return InvalidItemIndex;
            }
            context.pItems->getItemByIndex( ppItem, itemIndex );
            if( *ppItem == nullptr )
            {
                return InvalidItemIndex;
            }
            if( owner <= LastPlayerEntity &&
                ( context.gameplaySettings & SessionGameplaySettingsMask_DisablePersonalPets ) != 0u )
            {
                *ppItem = nullptr;
                return InvalidItemIndex;
            }
            return itemIndex;
        }
    }  // namespace

    int32_t createInventorySpawnerComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        ServerInventorySpawnerComponent* pComponent = reinterpret_cast< ServerInventorySpawnerComponent* >( pInstance );
        pComponent->pInitData = static_cast< const ServerInventorySpawnerComponent::InitData* >( pInitData );
        pComponent->watchedCount = 0u;
        pComponent->pWatched = nullptr;
        return 0;
    }

    int32_t initializeInventorySpawnerComponent( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        ServerInventorySpawnerComponent* pComponent = reinterpret_cast< ServerInventorySpawnerComponent* >( pInstance );
        const ServerInventorySpawnerComponent::InitData* pConfig = pComponent->pInitData;
        const Inventory* pInventory = getSpawnerInventory( pComponent );
        MemoryAllocator* pAllocator = pContext != nullptr ? pContext->pAllocator : nullptr;
        if( pConfig == nullptr || pInventory == nullptr || pAllocator == nullptr || pComponent->pWatched != nullptr )
        {
            return 0;
        }
        const uint32_t backpack = pConfig->spawnBackpack ? pInventory->backpackSize : 0u;
        const bool pet = pConfig->spawnPet && pInventory->hasPets();
        const uint32_t count = backpack + ( pet ? 1u : 0u );
        if( count == 0u )
        {
            return 0;
        }
        pComponent->pWatched = static_cast< ServerInventorySpawnerComponent::WatchedSlot* >( pAllocator->allocate(
            count * sizeof( ServerInventorySpawnerComponent::WatchedSlot ), 16u, 0u, WatchedSlotsName ) );
        if( pComponent->pWatched == nullptr )
        {
            return 0;
        }
        for( uint32_t index = 0u; index < backpack; ++index )
        {
            pComponent->pWatched[ index ] = { uint16_t( pInventory->getBackpackFirstSlot() + index ), InvalidEntityId,
                                              InvalidItemIndex };
        }
        if( pet )
        {
            pComponent->pWatched[ backpack ] = { uint16_t( pInventory->getPetsFirstSlot() ), InvalidEntityId,
                                                 InvalidItemIndex };
        }
        pComponent->watchedCount = count;
        return 0;
    }

    void shutdownInventorySpawnerComponent( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        ServerInventorySpawnerComponent* pComponent = reinterpret_cast< ServerInventorySpawnerComponent* >( pInstance );
        if( pComponent->pWatched == nullptr )
        {
            return;
        }
        EntitySystem* pEntities = pContext != nullptr ? pContext->pEntitySystem : nullptr;
        for( uint32_t index = 0u; index < pComponent->watchedCount; ++index )
        {
            const EntityId spawned = pComponent->pWatched[ index ].spawnedEntity;
            if( spawned != InvalidEntityId && pEntities != nullptr && pEntities->entityExists( spawned ) )
            {
                pEntities->destroyEntity( spawned );
            }
        }
        if( pContext != nullptr && pContext->pAllocator != nullptr )
        {
            pContext->pAllocator->free( pComponent->pWatched, 0u );
        }
        pComponent->pWatched = nullptr;
        pComponent->watchedCount = 0u;
    }

    void updateInventorySpawner( ServerInventorySpawnerComponent* pComponent, const ComponentUpdateContext& context )
    {
        const Inventory* pInventory = getSpawnerInventory( pComponent );
        if( pInventory == nullptr || context.pSpawner == nullptr || context.pItems == nullptr ||
            pComponent->pInitData == nullptr )
        {
            return;
        }
        const EntityId owner = pComponent->header.entityId;
        for( uint32_t index = 0u; index < pComponent->watchedCount; ++index )
        {
            ServerInventorySpawnerComponent::WatchedSlot& watched = pComponent->pWatched[ index ];
            const ServerItemInfo* pItem = nullptr;
            const uint16_t wanted = getWantedItem( *pInventory, watched.slotIndex, owner, context, &pItem );
            if( wanted == watched.itemIndex )
            {
                continue;
            }
            // The item changed: the old entity goes and the new one comes in the same tick.
            if( watched.spawnedEntity != InvalidEntityId )
            {
                context.pSpawner->destroyEntity( watched.spawnedEntity, false );
                watched.spawnedEntity = InvalidEntityId;
            }
            watched.itemIndex = InvalidItemIndex;
            const ItemSpawnInfo* pPet = pItem != nullptr ? pItem->findSpawnInfo( SpawnInfoPet::TypeId ) : nullptr;
            if( pPet == nullptr || pPet->entityTemplate == 0u )
            {
                continue;
            }
            const Vector3* pPosition = static_cast< const Vector3* >( pComponent->connectorSpawnPosition.get() );
            const Quaternion* pOrientation =
                static_cast< const Quaternion* >( pComponent->connectorSpawnOrientation.get() );
            const Vector3 origin = pPosition != nullptr ? *pPosition : Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
            const Quaternion orientation = pOrientation != nullptr ? *pOrientation : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            const Vector3 offset = rotateBy( orientation, pComponent->pInitData->preferredSpawnOffset );
            EntitySpawnDescription description{};
            description.templateCrc = pPet->entityTemplate;
            description.position = Vector3{ origin.x + offset.x, origin.y + offset.y, origin.z + offset.z, 0.0f };
            description.orientation = orientation;
            description.targetPosition = Vector3{ std::numeric_limits< float >::quiet_NaN(), 0.0f, 0.0f, 0.0f };
            description.spawnerId = owner;
            description.targetId = InvalidEntityId;
            description.itemIndex = InvalidItemIndex;
            description.clusterId = 255u;
            description.islandId = 255u;
            description.affiliation = -1;
            description.sceneGroupMask = 1u;
            description.islandLevel = -1.0f;
            description.islandArea = 5u;
            description.entityPoolId = 0u;
            description.projectileSpeed = -1.0f;
            watched.spawnedEntity = context.pSpawner->createEntityFromSpawnDescription( description );
            if( watched.spawnedEntity != InvalidEntityId )
            {
                watched.itemIndex = wanted;
            }
        }
    }

    void updateInventorySpawnerComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        for( ServerInventorySpawnerComponent* pComponent : range.as< ServerInventorySpawnerComponent >() )
        {
            updateInventorySpawner( pComponent, context );
        }
    }
}  // namespace quor
