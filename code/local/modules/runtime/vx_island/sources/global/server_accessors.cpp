#include "vx_island/sources/global/server_accessors.h"

#include "vx_island_world/sources/global/gameplay_component_data.h"

#include "replication/sources/global/server_entity_system.h"
#include "server_components/sources/global/entity_config_component.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/voxel_index.h"

#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"

namespace quor
{
    namespace
    {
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

        uint32_t getRecipeId( const ServerRecipe* pRecipe )
        {
            return reinterpret_cast< const ServerRecipeRegistryAccessor::RecipeHead* >( pRecipe )->recipeId;
        }
    }  // namespace

    const Inventory* ServerInventoryAccessor::findInventory( EntityId id ) const
    {
        return findFirstInventory( pServerEntitySystem, id );
    }

    Inventory* ServerInventoryAccessor::findInventory( EntityId id )
    {
        return findFirstInventory( pServerEntitySystem, id );
    }

    uint8_t ServerUserRightsAccessor::getUserRights( uint16_t playerSlot )
    {
        if( playerSlot >= PlayerSlotCount || pGroupRights == nullptr )
        {
            return 0u;
        }
        const uint32_t group = groupIndices[ playerSlot ];
        // A group outside the table (none included) has no rights.
        return group < GroupCount ? pGroupRights[ group ] : 0u;
    }

    void ServerUserRightsAccessor::setPlayerGroup( uint32_t playerSlot, uint32_t group )
    {
        if( playerSlot < PlayerSlotCount )
        {
            groupIndices[ playerSlot ] = group;
        }
    }

    bool ServerRecipeRegistryAccessor::getRecipeByIndex( const ServerRecipe** ppRecipe, uint16_t index )
    {
        if( index >= recipeCount )
        {
            return false;
        }
        *ppRecipe = ppRecipes[ index ];
        return *ppRecipe != nullptr;
    }

    uint16_t ServerRecipeRegistryAccessor::findRecipeById( const ServerRecipe** ppRecipe, uint32_t recipeId ) const
    {
        *ppRecipe = nullptr;
        if( recipeId == 0u )
        {
            return 0xffffu;
        }
        // Indices are 16 bits wide; 0xffff itself means none.
        for( uint32_t index = 0u; index < recipeCount && index < 0xffffu; ++index )
        {
            if( ppRecipes[ index ] != nullptr && getRecipeId( ppRecipes[ index ] ) == recipeId )
            {
                *ppRecipe = ppRecipes[ index ];
                return uint16_t( index );
            }
        }
        return 0xffffu;
    }

    uint16_t ServerRecipeRegistryAccessor::findRecipeById( ServerRecipe** ppRecipe, uint32_t recipeId )
    {
        const ServerRecipe* pFound = nullptr;
        const uint16_t index = static_cast< const ServerRecipeRegistryAccessor* >( this )->findRecipeById( &pFound,
                                                                                                          recipeId );
        *ppRecipe = const_cast< ServerRecipe* >( pFound );
        return index;
    }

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

    bool ComponentChunkEntityFacts::isSavedWithChunk( EntityId id )
    {
        const EntityConfigComponent* pConfig =
            pServerEntitySystem->getEntitySystem().getComponent< EntityConfigComponent >( id );
        return pConfig != nullptr && pConfig->pInitData != nullptr && pConfig->pInitData->saved;
    }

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
}  // namespace quor
