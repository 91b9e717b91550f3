/*
 * Implements the server's accessors over its entity system and registries: inventory lookup by
 * entity, user rights per player slot through a group table, recipe and item registries addressed
 * by 16-bit indices, and the per-entity facts chunk saving asks for. Recipe lookups go through
 * getRecipe, which hides any recipe findRecipeFault reports. The spawner link of an entity travels
 * as a voxel index: findHoldingSpawnerVoxel gives the Morton index of the spawner holding an
 * entity, and linkToSpawnerAt later finds a free spawner at that voxel, links both sides and
 * rewrites the entity's SpawnerId creation slots, since entity ids change between loads.
 */
#include "vx_island/sources/global/server_accessors.h"

#include "base/sources/global/trace.h"

#include "entity/sources/global/player_count.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"

#include "replication/sources/global/server_entity_system.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_index.h"

#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Scans every inventory component in order and answers the Inventory member of the first
        // one owned by the entity; null when the entity has none, so the cost grows with the
        // number of inventory components on the island.
        Inventory* findFirstInventory( ServerEntitySystem* pEntities, EntityId id )
        {
            for( ServerInventoryComponent* pComponent :
                 pEntities->getEntitySystem().getComponentRange< ServerInventoryComponent >() )
            {
                if( pComponent->header.entityId == id )
                {
                    return componentMember< Inventory >( pComponent, InventoryOffset );
                }
            }
            return nullptr;
        }

    }  // namespace

    // The const and non-const lookups share one scan.
    const Inventory* ServerInventoryAccessor::findInventory( EntityId id ) const
    {
        return findFirstInventory( pServerEntitySystem, id );
    }

    Inventory* ServerInventoryAccessor::findInventory( EntityId id )
    {
        return findFirstInventory( pServerEntitySystem, id );
    }

    // An out-of-range slot or a missing rights table gives 0, the same answer as a group without
    // rights.
    uint8_t ServerUserRightsAccessor::getUserRights( uint16_t playerSlot )
    {
        if( playerSlot >= MaxPlayerCount || pGroupRights == nullptr )
        {
            return 0u;
        }
        const uint32_t group = groupIndices[ playerSlot ];
        // A group outside the table (none included) has no rights.
        return group < GroupCount ? pGroupRights[ group ] : 0u;
    }

    // Slots past MaxPlayerCount are ignored; the group itself is not checked here but in
    // getUserRights.
    void ServerUserRightsAccessor::setPlayerGroup( uint32_t playerSlot, uint32_t group )
    {
        if( playerSlot < MaxPlayerCount )
        {
            groupIndices[ playerSlot ] = group;
        }
    }

    // Only the handle array is taken from the registry; a missing registry or array leaves the
    // accessor as its members were initialised. With 70000 recipes, recipeCount is capped at
    // 0xffff, so indices 0 to 0xfffe stay reachable.
    ServerRecipeRegistryAccessor::ServerRecipeRegistryAccessor( const ServerRecipeRegistry* pRegistry )
    {
        if( pRegistry != nullptr && pRegistry->recipes.pData != nullptr )
        {
            pHandles = pRegistry->recipes.pData;
            // Indices are 16 bits wide; 0xffff itself means none.
            recipeCount = uint32_t( pRegistry->recipes.count < 0xffffu ? pRegistry->recipes.count : 0xffffu );
        }
    }

    const ServerRecipe* ServerRecipeRegistryAccessor::getRecipe( uint32_t index ) const
    {
        if( index >= recipeCount )
        {
            return nullptr;
        }
        // A direct pointer table, when present, is used before the handle array.
        const ServerRecipe* pRecipe = ppRecipes != nullptr  ? ppRecipes[ index ]
                                      : pHandles != nullptr ? pHandles[ index ].get()
                                                            : nullptr;
        // A recipe with a fault is answered as null, so callers see it as absent.
        return findRecipeFault( pRecipe ) == nullptr ? pRecipe : nullptr;
    }

    // Counts and traces each index for which findRecipeFault returns a message; the name falls
    // back to an empty string when the recipe or its debug name is null.
    uint32_t ServerRecipeRegistryAccessor::traceFaultyRecipes() const
    {
        uint32_t faulty = 0u;
        for( uint32_t index = 0u; index < recipeCount; ++index )
        {
            const ServerRecipe* pRecipe = ppRecipes != nullptr  ? ppRecipes[ index ]
                                          : pHandles != nullptr ? pHandles[ index ].get()
                                                                : nullptr;
            if( const char* pFault = findRecipeFault( pRecipe ) )
            {
                traceError( "[ServerRecipeRegistry] Recipe %u ('%s') is not used: %s\n", index,
                            pRecipe != nullptr && pRecipe->debugName != nullptr ? pRecipe->debugName : "", pFault );
                ++faulty;
            }
        }
        return faulty;
    }

    // Out of range leaves *ppRecipe untouched and answers false; a faulty recipe sets it to null
    // and also answers false.
    bool ServerRecipeRegistryAccessor::getRecipeByIndex( const ServerRecipe** ppRecipe, uint16_t index )
    {
        if( index >= recipeCount )
        {
            return false;
        }
        *ppRecipe = getRecipe( index );
        return *ppRecipe != nullptr;
    }

    // Id 0 never matches. The search is linear and answers the first usable recipe with the id, or
    // 0xffff with null when none has it.
    uint16_t ServerRecipeRegistryAccessor::findRecipeById( const ServerRecipe** ppRecipe, uint32_t recipeId ) const
    {
        *ppRecipe = nullptr;
        if( recipeId == 0u )
        {
            return 0xffffu;
        }
        // Stopping below 0xffff keeps a found index apart from the 0xffff none value.
        for( uint32_t index = 0u; index < recipeCount && index < 0xffffu; ++index )
        {
            const ServerRecipe* pRecipe = getRecipe( index );
            if( pRecipe != nullptr && pRecipe->recipeId == recipeId )
            {
                *ppRecipe = pRecipe;
                return uint16_t( index );
            }
        }
        return 0xffffu;
    }

    // The non-const overloads run the const search and cast the constness off the result only.
    uint16_t ServerRecipeRegistryAccessor::findRecipeById( ServerRecipe** ppRecipe, uint32_t recipeId )
    {
        const ServerRecipe* pFound = nullptr;
        const uint16_t index = static_cast< const ServerRecipeRegistryAccessor* >( this )->findRecipeById( &pFound,
                                                                                                          recipeId );
        *ppRecipe = const_cast< ServerRecipe* >( pFound );
        return index;
    }

    // Bit 15 is masked off first, so an index carrying the entity-item flag reaches the same
    // entry: 0x8005 reads entry 5. Answers the item id, or 0 for an index out of range or an empty
    // entry.
    uint32_t ServerItemRegistryAccessor::getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const
    {
        const uint32_t index = itemIndex & 0x7fffu;
        if( index >= itemCount )
        {
            *ppItem = nullptr;
            return 0u;
        }
        *ppItem = ppItems[ index ];
        return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
    }

    void ServerItemRegistryAccessor::findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem,
                                                   uint32_t itemId ) const
    {
        // Bit 15 is the entity-item flag, so only 15 bits can address an item.
        for( uint32_t index = 0u; index < itemCount && index < EntityItemIndexFlag; ++index )
        {
            const ServerItemInfo* pItem = ppItems[ index ];
            if( pItem != nullptr && pItem->itemId == itemId )
            {
                // The flag is set only when an isEntityItem callback is present and says so.
                const bool entityItem = isEntityItem != nullptr && isEntityItem( pItem );
                *pItemIndex = uint16_t( index | ( entityItem ? EntityItemIndexFlag : 0u ) );
                *ppItem = pItem;
                return;
            }
        }
        *pItemIndex = InvalidItemIndex;
        *ppItem = nullptr;
    }

    uint32_t ServerItemRegistryAccessor::getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex )
    {
        const ServerItemInfo* pFound = nullptr;
        const uint32_t itemId =
            static_cast< const ServerItemRegistryAccessor* >( this )->getItemByIndex( &pFound, itemIndex );
        *ppItem = const_cast< ServerItemInfo* >( pFound );
        return itemId;
    }

    void ServerItemRegistryAccessor::findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId )
    {
        const ServerItemInfo* pFound = nullptr;
        static_cast< const ServerItemRegistryAccessor* >( this )->findItemById( pItemIndex, &pFound, itemId );
        *ppItem = const_cast< ServerItemInfo* >( pFound );
    }

    // An entity is saved with its chunk only when its config init data is marked saved and no
    // watched slot of its spawner's inventory spawner names it.
    bool ComponentChunkEntityFacts::isSavedWithChunk( EntityId id )
    {
        const EntitySystem& entities = pServerEntitySystem->getEntitySystem();
        const EntityConfigComponent* pConfig = entities.getComponent< EntityConfigComponent >( id );
        if( pConfig == nullptr || pConfig->pInitData == nullptr || !pConfig->pInitData->saved )
        {
            return false;
        }
        // A pet (or backpack entity) is made again from its owner's inventory slot after every load, since the
        // spawner's watched slots start empty: stored as well, it would stand there twice. Its owner spawned it as
        // its spawner, so only the owner's slots are looked at.
        const ComponentHeader* pHeader = entities.getBaseComponent( id );
        // The base component is read as a server base only when its descriptor's type crc says so;
        // otherwise there is no spawner to look at and the entity counts as saved.
        const EntityBaseServerComponent* pBase =
            pHeader != nullptr && pHeader->pDescriptor != nullptr &&
                    pHeader->pDescriptor->typeCrc == EntityBaseServerComponent::TypeCrc
                ? reinterpret_cast< const EntityBaseServerComponent* >( pHeader )
                : nullptr;
        const ServerInventorySpawnerComponent* pSpawner =
            pBase != nullptr && pBase->spawnerId != InvalidEntityId
                ? entities.getComponent< ServerInventorySpawnerComponent >( pBase->spawnerId )
                : nullptr;
        // The loop ends at once without a spawner or a watched list.
        for( uint32_t slot = 0u; pSpawner != nullptr && pSpawner->pWatched != nullptr && slot < pSpawner->watchedCount;
             ++slot )
        {
            if( pSpawner->pWatched[ slot ].spawnedEntity == id )
            {
                return false;
            }
        }
        return true;
    }

    // False when the entity has no server base component; the position is always written on
    // success, the orientation only when a pointer is given.
    bool ComponentChunkEntityFacts::getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id )
    {
        const ComponentHeader* pBase = pServerEntitySystem->getEntitySystem().getBaseComponent( id );
        if( pBase == nullptr || pBase->pDescriptor == nullptr ||
            pBase->pDescriptor->typeCrc != EntityBaseServerComponent::TypeCrc )
        {
            return false;
        }
        const EntityBaseServerComponent* pServerBase = reinterpret_cast< const EntityBaseServerComponent* >( pBase );
        *pPosition = pServerBase->position;
        if( pOrientation != nullptr )
        {
            *pOrientation = pServerBase->orientation;
        }
        return true;
    }

    // Answers the Morton voxel of the first spawner holding the entity whose own position can be
    // read; InvalidVoxelIndex for an invalid id or when no such spawner is found.
    VoxelIndex ComponentChunkEntityFacts::findHoldingSpawnerVoxel( EntityId id )
    {
        if( id == InvalidEntityId )
        {
            return InvalidVoxelIndex;
        }
        for( const SpawnerComponent* pSpawner :
             pServerEntitySystem->getEntitySystem().getConstComponentRange< SpawnerComponent >() )
        {
            Vector3 position{};
            if( pSpawner->spawnedEntity == id && getEntityPosition( &position, pSpawner->header.entityId ) )
            {
                return encodeVoxelMortonIndex( position );
            }
        }
        return InvalidVoxelIndex;
    }

    namespace
    {
        // Ids are handed out anew at each load, so a SpawnerId a component kept from its creation names another
        // entity or none: every slot the template fills from the SpawnerId parameter names the spawner again.
        void restoreSpawnerIdSlots( EntitySystem& entities, EntityId id, EntityId spawner )
        {
            const EntityTemplate* pTemplate = entities.getEntityTemplateConfig( id );
            const EntityRecord* pRecord = entities.getRecord( id );
            // Without template steps or component pointers there is nothing to rewrite.
            if( pTemplate == nullptr || pTemplate->initSteps.pData == nullptr || pRecord == nullptr ||
                pRecord->ppComponents == nullptr )
            {
                return;
            }
            for( uint32_t index = 0u; index < pTemplate->initSteps.count; ++index )
            {
                const InitStep& step = pTemplate->initSteps.pData[ index ];
                // Only steps that fill a field from the SpawnerId parameter and name a component
                // the record holds are used.
                if( step.paramField != CreationParameterField_SpawnerId || step.componentIndex >= pRecord->componentCount )
                {
                    continue;
                }
                ComponentHeader* pComponent = pRecord->ppComponents[ step.componentIndex ];
                const ComponentTypeDescriptor* pType = pComponent != nullptr ? pComponent->pDescriptor : nullptr;
                if( pType == nullptr || step.socketIndex >= pType->creationParameterCount )
                {
                    continue;
                }
                const uint64_t offset = pType->creationParameterSlots[ step.socketIndex ].fieldOffset;
                // The id is written only when the field starts after the component header and ends
                // within the component's size.
                if( offset >= sizeof( ComponentHeader ) && offset + sizeof( EntityId ) <= pType->componentSize )
                {
                    memcpy( reinterpret_cast< uint8_t* >( pComponent ) + offset, &spawner, sizeof( spawner ) );
                }
            }
        }
    }  // namespace

    // False for an invalid voxel, a missing entity, or when every spawner at that voxel already
    // holds an entity.
    bool ComponentChunkEntityFacts::linkToSpawnerAt( VoxelIndex spawnerVoxel, EntityId id )
    {
        EntitySystem& entities = pServerEntitySystem->getEntitySystem();
        if( spawnerVoxel == InvalidVoxelIndex || !entities.entityExists( id ) )
        {
            return false;
        }
        for( SpawnerComponent* pSpawner : entities.getComponentRange< SpawnerComponent >() )
        {
            Vector3 position{};
            // Two spawners in one voxel: each takes one of the entities stored for it.
            if( pSpawner->spawnedEntity != InvalidEntityId ||
                !getEntityPosition( &position, pSpawner->header.entityId ) ||
                encodeVoxelMortonIndex( position ) != spawnerVoxel )
            {
                continue;
            }
            // The link is made on both sides: the spawner names the entity, and the entity's
            // server base, when it has one, and its SpawnerId slots name the spawner.
            pSpawner->spawnedEntity = id;
            ComponentHeader* pBase = entities.getBaseComponent( id );
            if( pBase != nullptr && pBase->pDescriptor != nullptr &&
                pBase->pDescriptor->typeCrc == EntityBaseServerComponent::TypeCrc )
            {
                reinterpret_cast< EntityBaseServerComponent* >( pBase )->spawnerId = pSpawner->header.entityId;
            }
            restoreSpawnerIdSlots( entities, id, pSpawner->header.entityId );
            return true;
        }
        return false;
    }
}  // namespace quor
