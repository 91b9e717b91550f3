#pragma once

// The loot handling of a live island: its loot event handler over the island's random generator, items, players,
// voxels and pending-drop queue, and the services its loot components run with. Bound when the Playing set-up builds
// the runtime and brought up to date before the component steps of each tick.

#include "loot/sources/global/loot_event_handler.h"
#include "loot/sources/global/loot_ground.h"
#include "loot/sources/global/loot_pickup.h"

#include <cstdint>

namespace quor
{
    struct EntitySystem;
    struct IslandServer;
    class IslandEntitySystem;
    class IslandItems;
    class ImpactFinder;
    struct ImpactSystem;
    class EntityConfigProvider;
    class RecipeRegistryAccessor;
    class ItemRegistryAccessor;

    // What drop-table evaluation asks about the island's players: their count, classes, recipe knowledge and
    // attributes.
    class IslandLootPlayers final : public LootPlayerFacts
    {
      public:
        uint8_t getLivePlayerCount() override;
        bool isItemRequirementMetByAnyPlayer( const ServerItemInfo* pItem ) override;
        uint32_t getItemRecipeId( const ServerItemInfo* pItem ) override;
        bool doAllPlayersKnowRecipe( uint32_t recipeId ) override;
        bool findRecipeOutputUsable( uint32_t recipeId, bool* pUsable ) override;
        // A missing attribute reads 0; with no live player every player trivially passes.
        float allPlayersAttributeAtLeast( uint32_t attributeA, uint32_t attributeB ) override;

        EntitySystem* pEntities = nullptr;
        ImpactFinder* pImpacts = nullptr;
        EntityConfigProvider* pConfigs = nullptr;  // the players' classes and recipe knowledge
        RecipeRegistryAccessor* pRecipes = nullptr;
        const ItemRegistryAccessor* pItems = nullptr;
    };

    // A player's pickup of an item runs the item's own impacts, once each, owned by the loot entity and aimed at the
    // player: the check impact with the stack as input and user data (its user result decides; no impact: yes), the
    // collect impact with the stack as input and the item's source data, whose exchange result gives back what
    // the player's inventory did not take (no impact: nothing is collected).
    class ItemImpactPickup final : public LootPickupImpacts
    {
      public:
        bool checkPickup( const ServerItemInfo* pItem, const ItemStack& stack, EntityId loot,
                          EntityId player ) override;
        bool collectPickup( const ServerItemInfo* pItem, ItemStack* pStack, EntityId loot, EntityId player ) override;

        ImpactSystem* pImpacts = nullptr;
    };

    struct IslandLoot
    {
        LootEventHandler handler;
        IslandLootPlayers players;
        VoxelLootGround ground;
        ItemImpactPickup pickup;
        LootComponentServices services;
    };

    // Points the loot handling at what the island has now (absent services stay null); safe to call every tick.
    void bindIslandLoot( IslandLoot* pLoot, IslandServer* pIsland, IslandEntitySystem* pEntities, IslandItems* pItems );
}  // namespace quor
