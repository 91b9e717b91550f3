#pragma once

// The island's small gameplay interfaces: inventories, the players' rights, the recipe and item registries, and the
// save handler of its entities. Each holds only pointers (the rights accessor also the players' groups) and lives
// while the island plays.

#include "entity/sources/global/player_count.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_island/sources/global/entity_save_handler.h"
#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/server_bundle.h"

namespace quor
{
    class ServerEntitySystem;

    class ServerInventoryAccessor : public InventoryAccessor
    {
      public:
        explicit ServerInventoryAccessor( ServerEntitySystem* pEntities ) : pServerEntitySystem( pEntities ) {}

        const Inventory* findInventory( EntityId id ) const override;
        Inventory* findInventory( EntityId id ) override;

        ServerEntitySystem* pServerEntitySystem;
    };

    class ServerUserRightsAccessor : public UserRightsAccessor
    {
      public:
        static constexpr uint32_t GroupCount = 3u;  // Admin, User, Guest
        static constexpr uint32_t GuestGroup = 2u;
        static constexpr uint32_t NoGroup = 0xffffffffu;

        // pRights: one UserRightsMask byte per group.
        explicit ServerUserRightsAccessor( const uint8_t* pRights ) : pGroupRights( pRights ) {}

        uint8_t getUserRights( uint16_t playerSlot ) override;
        // The client's group, decided at login, when it is added to the island.
        void setPlayerGroup( uint32_t playerSlot, uint32_t group );

        const uint8_t* pGroupRights;
        uint32_t groupIndices[ MaxPlayerCount ] = { GuestGroup, GuestGroup, GuestGroup, GuestGroup };
    };

    // The server bundle's recipes, from a list of records or from the registry's resource handles. A recipe the
    // server cannot use (findRecipeFault) is an empty entry: it is neither found nor answered by its index.
    class ServerRecipeRegistryAccessor : public RecipeRegistryAccessor
    {
      public:
        ServerRecipeRegistryAccessor( const ServerRecipe* const* ppRecipeList, uint32_t count )
            : ppRecipes( ppRecipeList ), recipeCount( count )
        {
        }
        // Null: no recipes.
        explicit ServerRecipeRegistryAccessor( const ServerRecipeRegistry* pRegistry );

        uint32_t getRecipeCount() override { return recipeCount; }
        bool getRecipeByIndex( const ServerRecipe** ppRecipe, uint16_t index ) override;
        uint16_t findRecipeById( const ServerRecipe** ppRecipe, uint32_t recipeId ) const override;
        uint16_t findRecipeById( ServerRecipe** ppRecipe, uint32_t recipeId ) override;

        // The usable record at the index, or null.
        const ServerRecipe* getRecipe( uint32_t index ) const;
        // Traces (level 1) each recipe the server cannot use, with its index and the fault; the count of them.
        uint32_t traceFaultyRecipes() const;

        const ServerRecipe* const* ppRecipes = nullptr;
        const ServerRecipeGenericResourceHandle* pHandles = nullptr;
        uint32_t recipeCount = 0u;
    };

    // Whether the item's spawn infos hold a SpawnInfoPide (`ItemSpawnInfoType_Pide`): an entity of its own.
    using EntityItemQuery = bool ( * )( const ServerItemInfo* pItem );

    class ServerItemRegistryAccessor : public ItemRegistryAccessor
    {
      public:
        ServerItemRegistryAccessor( const ServerItemInfo* const* ppItemList, uint32_t count, EntityItemQuery query )
            : ppItems( ppItemList ), itemCount( count ), isEntityItem( query )
        {
        }

        uint32_t getItemCount() override { return itemCount; }
        uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override;
        void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override;
        uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override;
        void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override;

        const ServerItemInfo* const* ppItems;
        uint32_t itemCount;
        EntityItemQuery isEntityItem;  // null: no item is an entity
    };

    // What the chunk save handler asks of an entity, read from its components: the "Config Component"'s saved flag
    // and the base component's position and orientation.
    class ComponentChunkEntityFacts final : public ChunkEntityFacts
    {
      public:
        explicit ComponentChunkEntityFacts( ServerEntitySystem* pEntities ) : pServerEntitySystem( pEntities ) {}

        bool isSavedWithChunk( EntityId id ) override;
        bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id ) override;
        // The spawners are the island's SpawnerComponents; their voxel is the one of their base position.
        VoxelIndex findHoldingSpawnerVoxel( EntityId id ) override;
        // Also gives the entity's base component the spawner's id back.
        bool linkToSpawnerAt( VoxelIndex spawnerVoxel, EntityId id ) override;

      private:
        ServerEntitySystem* pServerEntitySystem;
    };
}  // namespace quor
