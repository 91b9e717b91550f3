/*
 * Implements the player queries that loot drop-table evaluation asks, the pickup hooks that hand
 * over to an item's impacts, and the binding that points one IslandLoot at whatever its island has
 * now. bindIslandLoot fills the pointers that IslandLootPlayers and ItemImpactPickup read later.
 * Each query meets a null pointer with a fixed answer instead of dereferencing it. The handler's
 * evaluation context and the services' pickup point back into the same IslandLoot, so that object
 * must keep its address while the handler runs. The drop tables are replaced only when the
 * bundle's table array changes.
 */
#include "vx_island/sources/global/island_loot.h"

#include "entity/sources/global/entity_system.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_island/sources/global/island_entity_system.h"
#include "vx_island/sources/global/island_items.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_island/sources/global/live_island.h"
#include "vx_impacts/sources/global/impact_nodes_items.h"
#include "vx_island/sources/global/server_impact_finder.h"
#include "vx_world/sources/global/server_bundle.h"

#include <utility>

namespace quor
{
    uint8_t IslandLootPlayers::getLivePlayerCount()
    {
        // The count is kept in 32 bits so the loop cannot wrap before the clamp; 300 players would
        // read as 255.
        uint32_t count = 0u;
        // Without an entity system there are no players, so the count is 0.
        if( pEntities != nullptr )
        {
            for( const ServerPlayerControlComponent* pPlayer :
                 pEntities->getConstComponentRange< ServerPlayerControlComponent >() )
            {
                ( void )pPlayer;
                // Only the number of player control components matters, not their contents.
                ++count;
            }
        }
        return uint8_t( count < 255u ? count : 255u );
    }

    bool IslandLootPlayers::isItemRequirementMetByAnyPlayer( const ServerItemInfo* pItem )
    {
        const ItemUsageRequirements& requirements = pItem->itemUsageRequirements;
        // An item with no class requirement passes before the null checks, so it is usable even
        // with no players or config provider.
        if( requirements.characterClassRequirements.count == 0u )
        {
            return true;
        }
        if( pEntities == nullptr || pConfigs == nullptr )
        {
            // Without a way to read the players' classes, no player can be shown to meet the
            // requirement.
            return false;
        }
        for( const ServerPlayerControlComponent* pPlayer :
             pEntities->getConstComponentRange< ServerPlayerControlComponent >() )
        {
            // One matching class option on any single player is enough; with no live player the
            // loop never runs and the result is false.
            const uint32_t classCrc = pConfigs->getPlayerClass( pPlayer->header.entityId );
            for( uint64_t i = 0u; i < requirements.characterClassRequirements.count; ++i )
            {
                if( requirements.characterClassRequirements.pData[ i ].classOption == classCrc )
                {
                    return true;
                }
            }
        }
        return false;
    }

    uint32_t IslandLootPlayers::getItemRecipeId( const ServerItemInfo* pItem )
    {
        return pItem->recipeReference.recipeId;
    }

    bool IslandLootPlayers::doAllPlayersKnowRecipe( uint32_t recipeId )
    {
        // With no live player the loop is skipped and the result is true, since every player
        // trivially knows the recipe.
        if( pEntities == nullptr || pConfigs == nullptr )
        {
            return false;
        }
        for( const ServerPlayerControlComponent* pPlayer :
             pEntities->getConstComponentRange< ServerPlayerControlComponent >() )
        {
            if( !pConfigs->isRecipeAvailable( pPlayer->header.entityId, recipeId ) )
            {
                return false;
            }
        }
        return true;
    }

    // *pUsable is set first so it holds true on every failing return; a false result means the
    // recipe or its output item was not found.
    bool IslandLootPlayers::findRecipeOutputUsable( uint32_t recipeId, bool* pUsable )
    {
        *pUsable = true;
        const ServerRecipe* pRecipe = nullptr;
        const ServerItemInfo* pOutput = nullptr;
        uint16_t outputIndex = 0xffffu;
        // A recipe counts as missing when findRecipeById returns 0xffff or leaves the pointer
        // null; std::as_const selects the const lookup.
        if( pRecipes == nullptr || pItems == nullptr ||
            std::as_const( *pRecipes ).findRecipeById( &pRecipe, recipeId ) == 0xffffu || pRecipe == nullptr )
        {
            return false;
        }
        // Only the output pointer decides whether the item was found; the index is not read.
        pItems->findItemById( &outputIndex, &pOutput, pRecipe->output.itemId );
        if( pOutput == nullptr )
        {
            return false;
        }
        *pUsable = isItemRequirementMetByAnyPlayer( pOutput );
        return true;
    }

    float IslandLootPlayers::allPlayersAttributeAtLeast( uint32_t attributeA, uint32_t attributeB )
    {
        if( pEntities == nullptr )
        {
            // Without an entity system no player can fail, so the answer is 1.0 (pass).
            return 1.0f;
        }
        for( const ServerPlayerControlComponent* pPlayer :
             pEntities->getConstComponentRange< ServerPlayerControlComponent >() )
        {
            float a = 0.0f;
            float b = 0.0f;
            // Without an impact finder both values stay 0, and 0 < 0 is false, so every player
            // passes.
            if( pImpacts != nullptr )
            {
                pImpacts->getEntityAttributeValue( &a, pPlayer->header.entityId, attributeA );
                pImpacts->getEntityAttributeValue( &b, pPlayer->header.entityId, attributeB );
            }
            // A single player below the bound fails everyone: a = 3 and b = 5 on any player gives
            // 0.0.
            if( a < b )
            {
                return 0.0f;
            }
        }
        return 1.0f;
    }

    bool ItemImpactPickup::checkPickup( const ServerItemInfo* pItem, const ItemStack& stack, EntityId loot,
                                        EntityId player )
    {
        return runItemCheckImpact( pImpacts, pItem, stack, loot, player );
    }

    bool ItemImpactPickup::collectPickup( const ServerItemInfo* pItem, ItemStack* pStack, EntityId loot,
                                          EntityId player )
    {
        return runItemCollectImpact( pImpacts, pItem, pStack, loot, player );
    }

    void bindIslandLoot( IslandLoot* pLoot, IslandServer* pIsland, IslandEntitySystem* pIslandEntities,
                         IslandItems* pIslandItems )
    {
        // Each source is resolved through a null-checked chain, so a missing piece leaves the
        // fields that depend on it null.
        IslandPlaying* pPlaying = pIsland != nullptr ? pIsland->pPlaying : nullptr;
        ServerEntitySystem* pEntities = pIslandEntities != nullptr ? pIslandEntities->getEntities() : nullptr;
        ItemRegistryAccessor* pItems = pIslandItems != nullptr ? pIslandItems->getItemRegistry() : nullptr;
        ImpactFinder* pImpacts = pPlaying != nullptr ? pPlaying->runtime.pImpactFinder : nullptr;

        // The players read the plain EntitySystem held inside the server entity system.
        pLoot->players.pEntities = pEntities != nullptr ? &pEntities->getEntitySystem() : nullptr;
        pLoot->players.pImpacts = pImpacts;
        pLoot->players.pConfigs = pIslandEntities != nullptr ? pIslandEntities->getEntityConfigProvider() : nullptr;
        pLoot->players.pRecipes = pIslandItems != nullptr ? pIslandItems->getRecipeRegistry() : nullptr;
        pLoot->players.pItems = pItems;
        IslandHandler* pWorld = pPlaying != nullptr ? pPlaying->getIslandWorld() : nullptr;
        pLoot->ground.pChunks = pWorld != nullptr ? &pWorld->chunks : nullptr;

        LootEventHandler& handler = pLoot->handler;
        // The context is rebuilt on every bind so that it follows the current random generator and
        // item registry.
        handler.evaluation = LootEvaluationContext{ pPlaying != nullptr ? &pPlaying->twister : nullptr, pItems,
                                                    &pLoot->players };
        const ServerBundle* pBundle = pIsland != nullptr ? pIsland->settings.pServerBundle : nullptr;
        // setTables runs only when the bundle's table array differs from the current one, so
        // repeated binds leave the tables alone; with no bundle, the old tables stay.
        if( pBundle != nullptr && handler.pTables != pBundle->lootDropTables.pData )
        {
            handler.setTables( pBundle->lootDropTables.pData, pBundle->lootDropTables.count );
        }
        handler.pGround = &pLoot->ground;
        // What the island's world event changed of the loot (its ModifyLoot actions).
        const IslandPlayingRuntime* pRuntime = pIsland != nullptr ? pIsland->pPlayingRuntime : nullptr;
        // Modifications are read only once the world events system has been created; otherwise the
        // handler sees none.
        handler.pModifications = pRuntime != nullptr && pRuntime->systems.worldEvents.created
                                     ? &pRuntime->systems.worldEvents.context.lootModifications
                                     : nullptr;
        // Delayed drops are written into the playing tick state's array and count, bounded by
        // DelayedItemDropCapacity; without a playing state the queue is empty.
        handler.queue = pPlaying != nullptr ? PendingItemDropQueue{ pPlaying->tickState.delayedDrops,
                                                                    &pPlaying->tickState.delayedDropCount,
                                                                    DelayedItemDropCapacity }
                                            : PendingItemDropQueue{};

        // Pickup uses the entity system's impact system, not the ImpactFinder that the player
        // attribute queries use.
        pLoot->pickup.pImpacts = pIslandEntities != nullptr ? pIslandEntities->getImpactSystem() : nullptr;

        LootComponentServices& services = pLoot->services;
        services.pItems = pItems;
        services.pItemController = pIslandItems != nullptr ? pIslandItems->getItemController() : nullptr;
        services.pImpacts = pImpacts;
        services.pPickup = &pLoot->pickup;
        services.pPositions = pIslandEntities != nullptr ? pIslandEntities->getPositionProvider() : nullptr;
        services.pGameplaySettings = pPlaying != nullptr ? pPlaying->setup.pSettingsMask : nullptr;
    }
}  // namespace quor
