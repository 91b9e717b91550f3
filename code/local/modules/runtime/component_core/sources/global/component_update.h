#pragma once

// What a component type's update gets in the island tick: the range of its type's components (first storage chunk,
// record size) and the island services. An update walks the chunks in chain order and the places in order and skips
// a free place (entity 0xFFFF) or a component that is not live (flag bit 0 clear).

#include "entity/sources/global/component_range.h"
#include "quest/sources/global/quest_handler.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    struct BTHostServices;
    class EntitySpawner;
    class ItemRegistryAccessor;
    class EquipmentServices;
    class EntityConfigProvider;
    struct InteractionSystem;
    struct CollSystem;
    class EventSystem;
    class Planet;
    struct EntitySystem;
    struct HistoryBuffer;
    struct CraftingServices;
    struct LootComponentServices;
    struct ImpactSystem;
    struct EnemyUpdateServices;
    class VoxelFluid;
    struct CombatActions;
    namespace quest
    {
        class QuestSystem;
    }
    class IslandGateways;
    class EnvironmentRequirementItems;
    class PositionProvider;
    struct GrowServices;
    struct GiftingServices;
    struct NpcServices;
    class ImpactFinder;

    // The state of a quest in a quest context, as the quest system knows it; false when it knows no such quest.
    class QuestStateSource
    {
      public:
        virtual bool getQuestState( quest::ContextId context, uint32_t questId, uint32_t* pState ) = 0;

      protected:
        ~QuestStateSource() = default;
    };

    // The island's time of day as the day-time components show it.
    struct DayTimeValues
    {
        bool isNight;
        float phase;  // the normalised time of day, 0 to 1
    };

    // The services an update may use; a service an island does not have yet is null, and the updates that need it
    // leave their components as they are.
    struct ComponentUpdateContext
    {
        EntitySystem* pEntitySystem = nullptr;
        EventSystem* pEventSystem = nullptr;
        float dt = 0.0f;  // the tick length in seconds
        uint32_t tick = 0u;
        IslandReference island = InvalidIslandReference;
        const DayTimeValues* pDayTime = nullptr;
        HistoryBuffer* pHistory = nullptr;
        QuestStateSource* pQuests = nullptr;
        quest::QuestSystem* pQuestSystem = nullptr;  // the server's quest runtime; none: givers wait
        Planet* pPlanet = nullptr;  // the island's planet, which keeps the island's metadata mask
        WorldBlockingComponents blocking = {};
        WorldBlockingIsland* pBlockingIsland = nullptr;
        CollSystem* pCollisionSystem = nullptr;
        const CraftingServices* pCrafting = nullptr;  // the registries and inventories the stations work with
        const LootComponentServices* pLoot = nullptr;  // items, pickup and drop origins of the loot components
        const BTHostServices* pBTHosts = nullptr;  // what the Basic BT Hosts' trees reach; none: no tree runs
        InteractionSystem* pInteractions = nullptr;      // the island's interaction pool
        EntityConfigProvider* pEntityConfig = nullptr;  // interaction ranges; none: every host has the default
        EntitySpawner* pSpawner = nullptr;           // the island's entity creation (inventory spawners' pets)
        ItemRegistryAccessor* pItems = nullptr;      // the island's items; none: inventory spawners keep still
        EquipmentServices* pEquipment = nullptr;     // the players' item rights; none: every owner may use its items
        uint32_t gameplaySettings = 0u;              // SessionGameplaySettingsMask bits
        ImpactSystem* pImpactSystem = nullptr;  // the island's impacts
        uint32_t playerCount = 0u;              // clients present on the island
        const EnemyUpdateServices* pEnemies = nullptr;  // node functions, voxels, fluid, ... of the enemies
        VoxelFluid* pFluid = nullptr;                   // the island's fluid grid; none: fluid sources pour nothing
        CombatActions* pCombatActions = nullptr;        // the island's combat actions; none: mining never heals
        // The island's spawn point and unlock metrics, which landing pads and portals change; none: unchanged.
        IslandGateways* pGateways = nullptr;
        // What the items of environment requirements place; none: a requirement that names an item is never met.
        EnvironmentRequirementItems* pRequirementItems = nullptr;
        uint32_t themeUnlockOverrideItemId = 0u;  // the island theme's overrideUnlockItemId; 0: none
        PositionProvider* pPositions = nullptr;   // entity bounding boxes and marker voxels (discovery)
        const GrowServices* pGrow = nullptr;            // given while the island's theme is loaded; none: no growth
        const GiftingServices* pGifting = nullptr;      // the server's gift; none: gifting entities stand still
        const NpcServices* pNpcs = nullptr;  // the non-player characters' map, inventories and trades; none: no map
        ImpactFinder* pImpactFinder = nullptr;  // entities' impacts (a player's level); none: talents stay as they are
    };

    // The components of one type, as they lie in the storage.
    struct ComponentUpdateRange
    {
        ChunkHeader* pFirstChunk;
        uint32_t recordSize;

        template< typename T >
        ComponentRange< T > as() const
        {
            return ComponentRange< T >{ { pFirstChunk, recordSize, 0u }, { nullptr, 0u, 0u } };
        }
    };

    using ComponentUpdateFunction = void ( * )( const ComponentUpdateRange& range,
                                                const ComponentUpdateContext& context );
}  // namespace quor
