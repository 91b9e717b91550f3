/*
 * Spawns an entity for the pet item in chosen slots of another component's inventory, which it
 * reaches through a connector holding the inventory's address. Initialize allocates one watched
 * record per backpack slot (when spawnBackpack is set) plus one for the pet slot (when spawnPet is
 * set and the inventory has pets). Each tick it works out, per record, which item should have an
 * entity: a non-empty, known item the owner may use, and for players only while personal pets are
 * allowed. It compares that with the item it last spawned for; on a change it destroys the old
 * entity and spawns the item's pet template. The new entity goes at the rotated preferred offset,
 * or on a ring around the owner's active blocking shape. Shutdown destroys every spawned entity
 * that still exists and frees the records.
 */
#include "gameplay_components/sources/global/inventory_spawner_component.h"

#include "entity/sources/global/entity_system.h"
#include "math/sources/global/quaternion_ops.h"
#include "math/sources/global/rotation.h"
#include "player_control/sources/global/equipment_controller.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/voxel_index.h"
#include "player_control/sources/global/inventory.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include "base/sources/global/memory_allocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quor
{
    namespace
    {
        constexpr const char* WatchedSlotsName = "ServerInventorySpawnerComponent";
        // Entity ids 0 to 3 are treated as players, both for usage rights and for the personal-pet
        // setting.
        constexpr EntityId LastPlayerEntity = 3u;

        Inventory* getSpawnerInventory( const ServerInventorySpawnerComponent* pComponent )
        {
            Inventory* pInventory = nullptr;
            const void* pValue = pComponent->connectorInventory.get();
            if( pValue != nullptr )
            {
                // The connector's value is the pointer itself stored as bytes, so it is copied
                // out; an unbound connector gives null.
                memcpy( &pInventory, pValue, sizeof( pInventory ) );
            }
            return pInventory;
        }

        // Whether the owner may have the item's entity. A player: its class and attributes meet the item's usage
        // requirements. Another entity has no class: a class the item requires fails, and listed attribute
        // requirements are read from its impact. Without the island's equipment services nothing is refused.
        bool mayOwnerUseItem( EntityId owner, const ServerItemInfo& item, const ComponentUpdateContext& context )
        {
            EquipmentServices* pRights = context.pEquipment;
            if( pRights == nullptr )
            {
                return true;
            }
            if( owner <= LastPlayerEntity )
            {
                uint32_t classCrc = 0u;
                // A player is refused when no owner player is found, and otherwise checked with
                // the class that lookup reports.
                return pRights->findOwnerPlayer( owner, &classCrc ) &&
                       pRights->meetsItemRequirements( owner, classCrc, &item );
            }
            const ItemUsageRequirements& requirements = item.itemUsageRequirements;
            const bool attributesListed =
                requirements.attributeRequirements.pData != nullptr && requirements.attributeRequirements.count != 0u;
            // Class 0 stands for no class; attribute checks are asked of the equipment services
            // only when the item lists at least one.
            return checkItemClassRequirements( 0u, requirements ) &&
                   ( !attributesListed || pRights->meetsItemRequirements( owner, 0u, &item ) );
        }

        // The voxel of a point; InvalidVoxelIndex outside the world.
        VoxelIndex getVoxelOf( const Vector3& point )
        {
            const float x = std::floor( point.x );
            const float y = std::floor( point.y );
            const float z = std::floor( point.z );
            constexpr float Limit = float( VoxelSpaceSize );
            // Written as a negated range test so that NaN coordinates also give InvalidVoxelIndex;
            // for example y = -0.5 floors to -1 and falls outside.
            if( !( x >= 0.0f && x < Limit && y >= 0.0f && y < Limit && z >= 0.0f && z < Limit ) )
            {
                return InvalidVoxelIndex;
            }
            // Coordinates are floored and known to be in range, so the integer conversion cannot
            // wrap.
            return encodeVoxelMortonIndexInteger( uint32_t( x ), uint32_t( y ), uint32_t( z ) );
        }

        // A pet stands on a spot whose voxel lets it through and whose voxel below carries it.
        bool isFreeSpot( const ChunkHandler& chunks, const Vector3& point )
        {
            const VoxelIndex spot = getVoxelOf( point );
            const VoxelIndex below = getVoxelOf( Vector3{ point.x, point.y - 1.0f, point.z, 0.0f } );
            // Points outside the world are never free, and neither is one with nothing solid below
            // it.
            return spot != InvalidVoxelIndex && below != InvalidVoxelIndex && !doesVoxelCollide( chunks.getVoxel( spot ) ) &&
                   doesVoxelCollide( chunks.getVoxel( below ) );
        }

        // The active shape of the owner's blocking component; null without one.
        const BlockingConfig* getActiveBlockingConfig( const WorldBlockingComponentState* pShape )
        {
            const WorldBlockingInitData* pInit = pShape != nullptr ? pShape->pInitData : nullptr;
            // Both a missing array and an out-of-range active index give null, so callers never
            // index past the configurations.
            if( pInit == nullptr || pInit->commonInitData.blockingConfigs.pData == nullptr ||
                pShape->activeBlockingConfigIndex >= pInit->commonInitData.blockingConfigs.count )
            {
                return nullptr;
            }
            return &pInit->commonInitData.blockingConfigs.pData[ pShape->activeBlockingConfigIndex ];
        }

        struct PetPlacement
        {
            Vector3 position;
            Quaternion orientation;
        };

        // Where the pet of an owner with a blocking shape appears: the first free point of the ring around the
        // shape's x/z extent (when the preferred spot is free, only a point in the preferred spot's own voxel
        // counts), turned to face away from the shape; none found: the spawn position itself.
        PetPlacement placeAroundShape( const WorldBlockingComponentState& shape, const BlockingConfig& config,
                                       const ChunkHandler& chunks, const Vector3& origin, const Quaternion& orientation,
                                       const Vector3& preferred, bool preferredFree )
        {
            // The bounds start inverted so that the first block sets them; with no blocks they
            // stay inverted and the check below sees min above max.
            float minX = std::numeric_limits< float >::max();
            float maxX = std::numeric_limits< float >::lowest();
            float minZ = minX;
            float maxZ = maxX;
            const uint64_t entryCount = config.blockData.pData != nullptr ? config.blockData.count : 0u;
            for( uint64_t entry = 0u; entry < entryCount; ++entry )
            {
                const BlockEntry& blocks = config.blockData.pData[ entry ];
                for( uint64_t block = 0u; blocks.blocks.pData != nullptr && block < blocks.blocks.count; ++block )
                {
                    const Vector3& offset = blocks.blocks.pData[ block ];
                    // Offsets are floored so that the extent is in whole voxels relative to the
                    // shape's position.
                    minX = std::min( minX, std::floor( offset.x ) );
                    maxX = std::max( maxX, std::floor( offset.x ) );
                    minZ = std::min( minZ, std::floor( offset.z ) );
                    maxZ = std::max( maxZ, std::floor( offset.z ) );
                }
            }
            PetPlacement placement{ origin, orientation };
            // A shape without voxels, or one too wide to walk around, has no ring.
            constexpr float LargestExtent = 1024.0f;
            if( !( minX <= maxX && minZ <= maxZ ) || maxX - minX > LargestExtent || maxZ - minZ > LargestExtent )
            {
                return placement;
            }
            const VoxelIndex preferredVoxel = getVoxelOf( preferred );
            constexpr float Pi = 3.14159265358979f;
            const auto tryPoint = [ & ]( float x, float z, float turn )
            {
                // Ring points are given in the shape's frame: they are rotated by the spawn
                // orientation and placed relative to the shape's position, not the spawn origin.
                const Vector3 local = rotateVector( orientation, Vector3{ x, 0.0f, z, 0.0f } );
                const Vector3 point{ shape.position.x + local.x, shape.position.y + local.y, shape.position.z + local.z,
                                     0.0f };
                // When the preferred spot is free, a ring point is accepted only if it shares that
                // spot's voxel, so the preferred position is kept only where it lies on the ring.
                if( ( preferredFree && getVoxelOf( point ) != preferredVoxel ) || !isFreeSpot( chunks, point ) )
                {
                    return false;
                }
                placement.position = point;
                placement.orientation =
                    multiply( Quaternion{ 0.0f, std::sin( 0.5f * turn ), 0.0f, std::cos( 0.5f * turn ) }, orientation );
                return true;
            };
            // The rows one voxel outside the z extent are tried first, corners included; for a
            // shape spanning x 0 to 1 at z 0, x runs -1, 0, 1, 2 at z -1 and z 1, giving 8 points.
            for( float x = minX - 1.0f; x <= maxX + 1.0f; x += 1.0f )
            {
                if( tryPoint( x, minZ - 1.0f, Pi ) || tryPoint( x, maxZ + 1.0f, 0.0f ) )
                {
                    return placement;
                }
            }
            // The side columns cover only the z extent because the corners were already tried; the
            // example above adds x -1 and x 2 at z 0, giving 10 points in all.
            for( float z = minZ; z <= maxZ; z += 1.0f )
            {
                if( tryPoint( minX - 1.0f, z, 1.5f * Pi ) || tryPoint( maxX + 1.0f, z, 0.5f * Pi ) )
                {
                    return placement;
                }
            }
            // With no free ring point the pet appears at the spawn origin with the spawn
            // orientation, not at the offset position.
            return placement;
        }

        // The item whose entity the slot should have: none for an empty slot, an unknown item, or a player's item
        // while personal pets are off, or an item its owner may not use.
        uint16_t getWantedItem( const Inventory& inventory, uint32_t slot, EntityId owner,
                                const ComponentUpdateContext& context, const ServerItemInfo** ppItem )
        {
            *ppItem = nullptr;
            // Slots past the layout, or an inventory whose stacks were never allocated, have no
            // item.
            if( slot >= inventory.slotCount || inventory.pSlots == nullptr )
            {
                return InvalidItemIndex;
            }
            const uint16_t itemIndex = inventory.pSlots[ slot ].itemIndex.value;
            if( itemIndex == InvalidItemIndex )
            {
                return InvalidItemIndex;
            }
            // An index the registry does not know leaves the pointer null and counts as no item.
            context.pItems->getItemByIndex( ppItem, itemIndex );
            if( *ppItem == nullptr )
            {
                return InvalidItemIndex;
            }
            if( ( owner <= LastPlayerEntity &&
                  ( context.gameplaySettings & SessionGameplaySettingsMask_DisablePersonalPets ) != 0u ) ||
                !mayOwnerUseItem( owner, **ppItem, context ) )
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
        // A missing configuration, inventory or allocator leaves no records and still returns
        // success, so the per-tick update loops over nothing; an existing array is kept as it is.
        if( pConfig == nullptr || pInventory == nullptr || pAllocator == nullptr || pComponent->pWatched != nullptr )
        {
            return 0;
        }
        // Backpack slots are watched only when spawnBackpack is set, and the pet slot only when
        // spawnPet is set and the inventory has a pet section.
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
            // Backpack slots are consecutive from the first backpack slot; the invalid entity and
            // item mean nothing has been spawned for the slot yet.
            pComponent->pWatched[ index ] = { uint16_t( pInventory->getBackpackFirstSlot() + index ), InvalidEntityId,
                                              InvalidItemIndex };
        }
        if( pet )
        {
            // The pet record, when present, always comes last, right after the backpack records.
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
            // Entities that are already gone are skipped instead of being destroyed a second time.
            if( spawned != InvalidEntityId && pEntities != nullptr && pEntities->entityExists( spawned ) )
            {
                pEntities->destroyEntity( spawned );
            }
        }
        // The records are freed through the context allocator; the pointer and count are cleared
        // even without one, so the records are not walked again.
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
        // Every service used below must exist; otherwise nothing changes this tick and spawned
        // entities stay as they are.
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
            // An unchanged slot costs nothing, including one that had no item and still has none.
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
            // The item is recorded only after a successful spawn, so a failed spawn is tried again
            // on the next tick; an item without a pet template stays unrecorded and is looked at
            // again each tick.
            watched.itemIndex = InvalidItemIndex;
            const ItemSpawnInfo* pPet = pItem != nullptr ? pItem->findSpawnInfo( SpawnInfoPet::TypeId ) : nullptr;
            // Only the pet kind of spawn info is used, and a zero template means there is nothing
            // to spawn.
            if( pPet == nullptr || pPet->entityTemplate == 0u )
            {
                continue;
            }
            const Vector3* pPosition = static_cast< const Vector3* >( pComponent->connectorSpawnPosition.get() );
            const Quaternion* pOrientation =
                static_cast< const Quaternion* >( pComponent->connectorSpawnOrientation.get() );
            // Without a bound position or orientation the spawn uses the world origin and the
            // identity rotation.
            const Vector3 origin = pPosition != nullptr ? *pPosition : Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
            const Quaternion orientation = pOrientation != nullptr ? *pOrientation : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            // The preferred offset is given in the spawn frame, so it turns with the spawn
            // orientation.
            const Vector3 offset = rotateVector( orientation, pComponent->pInitData->preferredSpawnOffset );
            PetPlacement placement{ Vector3{ origin.x + offset.x, origin.y + offset.y, origin.z + offset.z, 0.0f },
                                    orientation };
            // An owner with a blocking shape (a pet house) lets its pet out beside the shape.
            const WorldBlockingComponentState* pShape = findWorldBlockingComponent( context.blocking, owner );
            const BlockingConfig* pConfig = getActiveBlockingConfig( pShape );
            const ChunkHandler* pChunks = context.pBlockingIsland != nullptr ? context.pBlockingIsland->getChunks() : nullptr;
            if( pConfig != nullptr && pChunks != nullptr )
            {
                const bool preferredFree = isFreeSpot( *pChunks, placement.position );
                // With the preferred spot blocked, the ring is tried only when the configuration
                // asks for it; otherwise the pet is spawned at the blocked preferred spot.
                if( preferredFree || pComponent->pInitData->tryToSpawnAroundBlockingIfSpawnPositionIsBlocked )
                {
                    placement = placeAroundShape( *pShape, *pConfig, *pChunks, origin, orientation,
                                                  placement.position, preferredFree );
                }
            }
            EntitySpawnDescription description =
                makeSpawnDescriptionAt( pPet->entityTemplate, placement.position, placement.orientation );
            // The owner becomes the spawner of the new entity.
            description.spawnerId = owner;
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
            // Components are updated one after another in range order, each with the same context.
            updateInventorySpawner( pComponent, context );
        }
    }
}  // namespace quor
