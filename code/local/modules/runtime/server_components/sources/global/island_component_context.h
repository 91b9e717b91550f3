#pragma once

// The island services that the component callbacks of an island's entities receive: one record per island server,
// filled as the services come up (a service the island does not have yet is null, and the callbacks that need it
// leave their components as they are).

#include "entity/sources/global/component_types.h"
#include "server_components/sources/global/server_component_types.h"

namespace quor
{
    namespace quest
    {
        class Handler;
    }

    class VoxelFluid;
    struct ForestList;
    struct CollSystem;
    class CharacterCustomizationRegistry;
    class EquipmentServices;
    class EntityConfigProvider;
    class EventSystem;
    struct HistoryBuffer;
    struct InteractionSystem;
    class ItemController;
    class ItemRegistryAccessor;
    class LootEventHandler;
    class PositionProvider;
    class RecipeRegistryAccessor;
    struct AttributeDescription;
    struct ImpactSystem;
    struct ServerMiningSystem;
    struct CombatActions;
    struct MersenneTwister;
    struct CharacterClassGenericResourceHandle;

    // The attribute list of an item's SpawnInfoEquipment, which an impact started for the item takes on.
    class ItemEquipmentAttributeSource
    {
      public:
        // False (outputs untouched) when the item has no such list.
        virtual bool getEquipmentAttributes( uint16_t itemIndex, const AttributeDescription** ppAttributes,
                                             uint64_t* pCount ) = 0;

      protected:
        ~ItemEquipmentAttributeSource() = default;
    };

    struct ChunkHandler;
    class Planet;
    class WorldBlockingIsland;

    constexpr uint32_t IslandComponentContextTag = 0x49434358u;

    // The live enemies of each island area (IslandArea 0 to 4), as the respawn planning compares them.
    class EnemyAreaCounts
    {
      public:
        // The count of the area; null for no such area.
        virtual uint64_t* getCurrentEnemyCount( uint32_t area ) = 0;

      protected:
        ~EnemyAreaCounts() = default;
    };

    struct IslandComponentContext : ComponentContext
    {
        IslandComponentContext() : ComponentContext{ nullptr, nullptr, nullptr, IslandComponentContextTag } {}

        EventSystem* pEventSystem = nullptr;
        CollSystem* pCollisionSystem = nullptr;  // from the start of the Playing state to its end
        // What the player control component saves and loads a character with: the customization entries its
        // selections are stored as, and the recipes its knowledge bits stand for.
        CharacterCustomizationRegistry* pCustomization = nullptr;
        RecipeRegistryAccessor* pRecipes = nullptr;
        // The island's side of a player's equipment; without it the equipment controller is not started.
        EquipmentServices* pEquipment = nullptr;
        // What inventories save, load and fill their stacks with; null until the island has an item registry.
        ItemRegistryAccessor* pItems = nullptr;
        ItemController* pItemController = nullptr;
        // The island's loot handling, which evaluates the drop table a new container is filled from.
        LootEventHandler* pLoot = nullptr;
        // Where the history buffer components keep their entities' recent transforms.
        HistoryBuffer* pHistory = nullptr;
        // The island's interaction pool, which an interaction host leaves at its shutdown.
        InteractionSystem* pInteractions = nullptr;
        // The island's impacts, from the creation of its gameplay runtime to the runtime's teardown (entities
        // that are shut down after it find none).
        ImpactSystem* pImpactSystem = nullptr;
        const uint32_t* pGameplaySettings = nullptr;  // the session's SessionGameplaySettingsMask bits
        ItemEquipmentAttributeSource* pItemAttributes = nullptr;
        // The island's voxels (an enemy checks the room above its spawn position) and its enemy counts per area.
        const ChunkHandler* pVoxels = nullptr;
        EnemyAreaCounts* pEnemyAreaCounts = nullptr;
        VoxelFluid* pFluid = nullptr;  // the island's fluid grid, which fluid sources feed
        ForestList* pForest = nullptr;  // the island's forest list
        // The server's quest contexts, which the players' quest components save and load theirs through.
        quest::Handler* pQuests = nullptr;
        // Where entities stand (a projectile aims at its target) and what their templates are.
        PositionProvider* pPositions = nullptr;
        EntityConfigProvider* pEntityConfig = nullptr;
        // The island's tick counter, which timers set at initialize count from (none: tick 0).
        const uint32_t* pCurrentTick = nullptr;
        // The island's mining system (the impact a mined voxel type starts) and its combat actions (a mining
        // entity's healing), while its gameplay runtime lives.
        ServerMiningSystem* pMiningSystem = nullptr;
        CombatActions* pCombatActions = nullptr;
        // The island's planet (portals find their target island, unlock-island entities unlock theirs).
        Planet* pPlanet = nullptr;
        // Where a component's initialize may switch its entity's blocking shape; none: shapes stay as they are.
        WorldBlockingIsland* pBlockingIsland = nullptr;
        // Set when a spawner without services was initialized: the island's next spawner pass has work to do.
        uint8_t spawnerPassPending = 0u;
        // Set while the island's entities are made again from its save (their shapes are in the stored voxels).
        bool restoringSavedEntities = false;
        // The island's random generator (plants draw their stages and timing from it).
        MersenneTwister* pRandom = nullptr;
        // The server's character classes (talent lines bind their player's class among them).
        const CharacterClassGenericResourceHandle* pCharacterClasses = nullptr;
        uint64_t characterClassCount = 0u;
    };

    // The island record behind a callback's context; null for none or for a context of another kind.
    inline IslandComponentContext* getIslandComponentContext( ComponentContext* pContext )
    {
        return pContext != nullptr && pContext->extensionTag == IslandComponentContextTag
                   ? static_cast< IslandComponentContext* >( pContext )
                   : nullptr;
    }
}  // namespace quor
