// A crafting station over a small world: a player (entity 1) and a station with its crafting slots whose CrafterId
// names the player (as the content binds it to the player in the station's interaction); the requests of the
// player's crafting actions, the tick step that finishes jobs, and the queue saved with the station.
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "game_metrics/sources/global/metrics_state.h"

#include "gameplay_components/sources/global/crafting_component.h"
#include "gameplay_components/sources/global/inventory_component.h"
#include "player_control/sources/global/crafting_ingredients.h"
#include "player_control/sources/global/inventory.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "base/sources/global/rate_limited_warnings.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "server_components/sources/global/island_component_context.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "vx_world/sources/global/server_bundle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr uint16_t CraftOre = 0u;
        constexpr uint16_t CraftBar = 1u;
        constexpr uint32_t CraftOreId = 0x0ae00000u;
        constexpr uint32_t CraftBarId = 0x0ae00001u;
        constexpr EntityId CraftingPlayer = 1u;
        // The ids follow the order StationRecipes builds its recipes in: recipes[0] is Smelt, [1]
        // HotSmelt and [2] OtherSmelt. Tests that rename recipes[0] or recipes[2] rely on this
        // order.
        constexpr uint32_t Smelt = 0x5a001u;      // 3 ore -> 1 bar in 1 s at the station's type, level 1
        constexpr uint32_t HotSmelt = 0x5a002u;   // the same at level 3: above the station
        constexpr uint32_t OtherSmelt = 0x5a003u; // 1 ore -> 2 bars, another recipe of the same station

        // CraftOre and bars, stacking to 20.
        class Metals final : public ItemRegistryAccessor
        {
          public:
            // Index 0 is ore and index 1 is bar, matching CraftOre and CraftBar. The stack limit
            // of 20 is what lets a 19-bar output slot take one more job's bar and refuse a second.
            ServerItemInfo items[ 2 ] = {};
            Metals()
            {
                items[ 0 ].itemId = CraftOreId;
                items[ 1 ].itemId = CraftBarId;
                items[ 0 ].maxStackSize = 20u;
                items[ 1 ].maxStackSize = 20u;
            }
            uint32_t getItemCount() override { return 2u; }
            // Bit 15 of the index is masked off before the bounds check, so an index with that bit
            // set resolves to the same item. Anything whose low bits are 2 or above gives a null
            // item and id 0.
            uint32_t getItemByIndex( const ServerItemInfo** ppItem, uint16_t itemIndex ) const override
            {
                *ppItem = ( itemIndex & 0x7fffu ) < 2u ? &items[ itemIndex & 0x7fffu ] : nullptr;
                return *ppItem != nullptr ? ( *ppItem )->itemId : 0u;
            }
            // Only the two known ids map to an index. Any other id, such as the unknown product a
            // test gives recipes[0], yields InvalidItemIndex and a null item.
            void findItemById( uint16_t* pItemIndex, const ServerItemInfo** ppItem, uint32_t itemId ) const override
            {
                *pItemIndex = itemId == CraftOreId ? CraftOre : itemId == CraftBarId ? CraftBar : InvalidItemIndex;
                *ppItem = *pItemIndex != InvalidItemIndex ? &items[ *pItemIndex ] : nullptr;
            }
            // The non-const overloads forward to the const ones through a const this and cast the
            // result back, so both families share one lookup into items.
            uint32_t getItemByIndex( ServerItemInfo** ppItem, uint16_t itemIndex ) override
            {
                const ServerItemInfo* pItem = nullptr;
                const uint32_t id = static_cast< const Metals* >( this )->getItemByIndex( &pItem, itemIndex );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
                return id;
            }
            void findItemById( uint16_t* pItemIndex, ServerItemInfo** ppItem, uint32_t itemId ) override
            {
                const ServerItemInfo* pItem = nullptr;
                static_cast< const Metals* >( this )->findItemById( pItemIndex, &pItem, itemId );
                *ppItem = const_cast< ServerItemInfo* >( pItem );
            }
        };

        class StationRecipes final : public RecipeRegistryAccessor
        {
          public:
            // The ingredient arrays are members, so the spans stored in each recipe's ingredients
            // keep pointing at storage that lives as long as the registry.
            RecipeItemStack threeOre[ 1 ] = { { CraftOreId, 3u } };
            RecipeItemStack oneOre[ 1 ] = { { CraftOreId, 1u } };
            ServerRecipe recipes[ 3 ] = {};
            StationRecipes()
            {
                const uint32_t ids[ 3 ] = { Smelt, HotSmelt, OtherSmelt };
                for( uint32_t index = 0u; index < 3u; ++index )
                {
                    ServerRecipe& recipe = recipes[ index ];
                    recipe.recipeId = ids[ index ];
                    // Only OtherSmelt (index 2) makes two bars; the other two recipes make one.
                    recipe.output = RecipeItemStack{ CraftBarId, uint16_t( index == 2u ? 2u : 1u ) };
                    recipe.craftingStationType = test::CatalogueStationType;
                    // HotSmelt needs level 3, the others level 1, and every recipe names the
                    // catalogue station type with a crafting time of one second.
                    recipe.craftingStationLevel = index == 1u ? 3u : 1u;
                    recipe.craftingTime = 1.0f;
                    // OtherSmelt takes one ore, while Smelt and HotSmelt take three each.
                    recipe.ingredients = { index == 2u ? oneOre : threeOre, 1u };
                }
            }
            uint32_t getRecipeCount() override { return 3u; }
            bool getRecipeByIndex( const ServerRecipe** ppRecipe, uint16_t index ) override
            {
                *ppRecipe = index < 3u ? &recipes[ index ] : nullptr;
                return *ppRecipe != nullptr;
            }
            // A linear search in which id 0 never matches, even for a recipe whose id is 0. On a
            // miss it nulls the result and returns 0xffff; this is how renaming recipes[0] makes
            // Smelt disappear.
            uint16_t findRecipeById( const ServerRecipe** ppRecipe, uint32_t recipeId ) const override
            {
                for( uint16_t index = 0u; index < 3u; ++index )
                {
                    if( recipes[ index ].recipeId == recipeId && recipeId != 0u )
                    {
                        *ppRecipe = &recipes[ index ];
                        return index;
                    }
                }
                *ppRecipe = nullptr;
                return 0xffffu;
            }
            uint16_t findRecipeById( ServerRecipe** ppRecipe, uint32_t recipeId ) override
            {
                const ServerRecipe* pFound = nullptr;
                const uint16_t index = static_cast< const StationRecipes* >( this )->findRecipeById( &pFound, recipeId );
                *ppRecipe = const_cast< ServerRecipe* >( pFound );
                return index;
            }
        };

        // Every recipe is available to the player, as the island's players' knowledge would say.
        class EveryRecipe final : public EntityConfigProvider
        {
          public:
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0u; }
            // The recipe id is ignored and only CraftingPlayer has recipes available. Since every
            // request here comes from that player, availability never refuses one.
            bool isRecipeAvailable( EntityId player, uint32_t ) override { return player == CraftingPlayer; }
        };

        // Resolves an entity's inventory through its ServerInventoryComponent in the test world,
        // giving null when the world yields no such component for the id.
        class WorldInventories final : public InventoryAccessor
        {
          public:
            explicit WorldInventories( test::CatalogueWorld* pOwner ) : pWorld( pOwner ) {}
            const Inventory* findInventory( EntityId id ) const override
            {
                ServerInventoryComponent* pComponent = pWorld->component< ServerInventoryComponent >( id );
                return pComponent != nullptr ? getComponentInventory( &pComponent->header ) : nullptr;
            }
            Inventory* findInventory( EntityId id ) override
            {
                ServerInventoryComponent* pComponent = pWorld->component< ServerInventoryComponent >( id );
                return pComponent != nullptr ? getComponentInventory( &pComponent->header ) : nullptr;
            }
            // Not owned; StationWorld constructs this after its world and destroys it before.
            test::CatalogueWorld* pWorld;
        };

        struct StationWorld
        {
            // Declared first, so it is built before and destroyed after every member that refers
            // to it, including inventories and the context holding its allocator.
            test::CatalogueWorld world;
            Metals items;
            StationRecipes recipes;
            EveryRecipe availability;
            WorldInventories inventories{ &world };
            // Replaces the world's own component context, so components created afterwards see the
            // item and recipe registries.
            IslandComponentContext context;
            CraftingServices services;
            EntityId station = InvalidEntityId;
            // The station's crafter connector points at this field. Tests change the crafter by
            // assigning it, or unbind it by nulling the connector.
            EntityId crafter = CraftingPlayer;  // what the station's CrafterId reads

            StationWorld()
            {
                // Copies the world's allocator into the new context before swapping it in, so the
                // allocator stays the same across the switch.
                context.pAllocator = world.entities().pComponentContext->pAllocator;
                context.pItems = &items;
                context.pRecipes = &recipes;
                world.entities().pComponentContext = &context;
                const CreationParameter parameter{};
                // The player gets the fixed id CraftingPlayer and is created before the station,
                // so the station's crafter is live from the start.
                EXPECT_TRUE( world.entities().createEntityWithId( CraftingPlayer, test::CataloguePlayerTemplate, &parameter, true ) );
                station = world.add( test::CatalogueStationTemplate );
                // The crafter connector is bound only after the station exists, pointing at the
                // crafter field above.
                component()->connectorCrafterId.pValue = &crafter;
                services.pEntitySystem = &world.entities();
                services.pRecipes = &recipes;
                services.pItems = &items;
                services.pInventories = &inventories;
                services.pAvailability = &availability;
            }
            // The body runs before the members are destroyed, so both entities go while the
            // world's component context still points at a living context.
            ~StationWorld()
            {
                world.entities().destroyEntity( station );
                world.entities().destroyEntity( CraftingPlayer );
            }

            // Looked up anew on each call rather than cached.
            ServerCraftingComponent* component() { return world.component< ServerCraftingComponent >( station ); }
            Inventory* player() { return inventories.findInventory( CraftingPlayer ); }
            Inventory* stationInventory() { return inventories.findInventory( station ); }
            // Counts ore only in the player's slot range made from 0u and 12u, which includes slot
            // 0 where every test puts its ore.
            uint32_t playerOre() { return player()->countItemInRange( CraftOre, makeInventorySlotRange( 0u, 12u ) ); }
            uint32_t output()
            {
                return stationInventory()->countItemInRange( CraftBar, stationInventory()->getCraftingOutputRange() );
            }
            // 0xfffe is a sentinel for "this fixture's station"; any other id is sent as given,
            // which is how a test aims at station + 1. The action is always made as
            // CraftingPlayer.
            bool request( CraftingActionType type, uint32_t recipe, EntityId stationId = 0xfffeu )
            {
                const CraftingAction action{ type, stationId == 0xfffeu ? station : stationId, recipe };
                return updateCraftingJobs( component(), services, action, CraftingPlayer );
            }
            // Each tick advances every station by 1/30 s, so 30 ticks come to about one second,
            // the crafting time of every recipe here.
            void tick( uint32_t count )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    updateCraftingStations( &world.entities(), services, 1.0f / 30.0f );
                }
            }
        };
    }  // namespace

    TEST( CraftingStation, AJobTakesTheIngredientsAndPutsTheProductIntoTheOutputWhenItsTimeHasPassed )
    {
        StationWorld w;
        // Seven ore pay for two Smelt jobs (3 + 3) and leave one, which the fourth request runs
        // short on.
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 7u );
        // The first job queues with its full second remaining and moves three ore from the player
        // (7 → 4) into the station's ingredient storage.
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        CraftingStationState state = getCraftingStationState( w.component() );
        EXPECT_EQ( Smelt, state.queuedRecipeId );
        EXPECT_EQ( 1u, state.queueSize );
        EXPECT_FLOAT_EQ( 1.0f, state.remainingTime );
        EXPECT_EQ( 4u, w.playerOre() );
        EXPECT_EQ( 3u, w.stationInventory()->countItemInRange(
                           CraftOre, w.stationInventory()->getCraftingIngredientStorageRange() ) );
        // The same recipe queues a second job; another recipe, one above the station's level, another station or
        // a player without the ingredients is refused and changes nothing.
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_FALSE( w.request( CraftingActionType_StartRecipe, OtherSmelt ) );
        // The same recipe aimed at an id other than this station is refused.
        EXPECT_FALSE( w.request( CraftingActionType_StartRecipe, Smelt, EntityId( w.station + 1u ) ) );
        EXPECT_FALSE( w.request( CraftingActionType_StartRecipe, Smelt ) );  // one ore left
        // The three refusals left the queue at two jobs and the player at 7 − 3 − 3 = 1 ore.
        EXPECT_EQ( 2u, getCraftingStationState( w.component() ).queueSize );
        EXPECT_EQ( 1u, w.playerOre() );

        // 29 ticks are not a second yet; the 30th finishes the first job and starts the second one.
        w.tick( 29u );
        // After 29 ticks 29/30 ≈ 0.967 s has passed: progress lies between 0.9 and 1 and no bar is
        // out yet.
        EXPECT_EQ( 0u, w.output() );
        state = getCraftingStationState( w.component() );
        EXPECT_GT( state.progress, 0.9f );
        EXPECT_LT( state.progress, 1.0f );
        // Two more ticks make 31/30 s. The first job is done, and the second has run about 1/30 s,
        // so more than 0.9 s of it remains.
        w.tick( 2u );
        EXPECT_EQ( 1u, w.output() );
        state = getCraftingStationState( w.component() );
        EXPECT_EQ( 1u, state.queueSize );
        EXPECT_GT( state.remainingTime, 0.9f );
        // Thirty further ticks bring the total to 61/30 s, past the second job's end, so both bars
        // are in the output.
        w.tick( 30u );
        EXPECT_EQ( 2u, w.output() );
        state = getCraftingStationState( w.component() );
        EXPECT_EQ( 0u, state.queueSize );
        EXPECT_EQ( 0u, state.queuedRecipeId );
        EXPECT_EQ( 0u, state.currentRecipeId );
        // Both jobs used up their ingredients, so the storage holds no ore.
        EXPECT_EQ( 0u, w.stationInventory()->countItemInRange(
                           CraftOre, w.stationInventory()->getCraftingIngredientStorageRange() ) );
        // The station's crafter had its station type unlocked at the station's level.
        const ServerPlayerControlData* pData = componentMember< ServerPlayerControlData >(
            w.world.component< ServerPlayerControlComponent >( CraftingPlayer ), PlayerControlDataOffset );
        EXPECT_EQ( test::CatalogueStationType, pData->recipes.stationUnlocks[ 0 ].type );
        // The unlock entry records the station type with level 2.
        EXPECT_EQ( 2u, pData->recipes.stationUnlocks[ 0 ].level );
    }

    TEST( CraftingStation, RecipesAboveTheStationAndJobsWithoutRoomForTheirProductsAreRefused )
    {
        StationWorld w;
        // Twenty ore is enough for more than one job, so only the recipe, level and room checks
        // can refuse.
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 20u );
        // HotSmelt needs level 3 and is refused. The next request names an id the registry does
        // not know.
        EXPECT_FALSE( w.request( CraftingActionType_StartRecipe, HotSmelt ) );
        EXPECT_FALSE( w.request( CraftingActionType_StartRecipe, 0x999u ) );
        // The output slot holds 19 bars: one more fits, a second queued job's would not.
        w.stationInventory()->pSlots[ w.stationInventory()->getCraftingOutputFirstSlot() ] = makeItemStack( CraftBar, 19u );
        // 19 + 1 = 20 fits the stack limit; the second job would bring it to 21 counting the
        // queued product, so it is refused.
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_FALSE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        // Only the accepted job took ore: 20 − 3 = 17.
        EXPECT_EQ( 17u, w.playerOre() );
        // A station that does not allow crafting takes nothing.
        bool allowed = false;
        // With the connector reading false even a cancel is refused and the queued job stays.
        w.component()->connectorIsCraftingAllowed.pValue = &allowed;
        EXPECT_FALSE( w.request( CraftingActionType_CancelRecipe, 0u ) );
        allowed = true;
        // Once allowed, the cancel returns that job's three ore, back to 20.
        EXPECT_TRUE( w.request( CraftingActionType_CancelRecipe, 0u ) );
        EXPECT_EQ( 20u, w.playerOre() );
        // Unbinds the connector again before the fixture is torn down.
        w.component()->connectorIsCraftingAllowed.pValue = nullptr;
    }

    TEST( CraftingStation, CancellingGivesOneJobsIngredientsBackAndAnEmptyQueueIsIdle )
    {
        StationWorld w;
        // Six ore pay for exactly two Smelt jobs.
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 6u );
        // Cancelling with an empty queue reports false.
        EXPECT_FALSE( w.request( CraftingActionType_CancelRecipe, 0u ) );  // nothing queued
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_EQ( 0u, w.playerOre() );
        // One cancel returns one job's three ore and shortens the queue from two to one.
        EXPECT_TRUE( w.request( CraftingActionType_CancelRecipe, 0u ) );
        EXPECT_EQ( 3u, w.playerOre() );
        EXPECT_EQ( 1u, getCraftingStationState( w.component() ).queueSize );
        EXPECT_TRUE( w.request( CraftingActionType_CancelRecipe, 0u ) );
        EXPECT_EQ( 6u, w.playerOre() );
        const CraftingStationState state = getCraftingStationState( w.component() );
        EXPECT_EQ( 0u, state.queueSize );
        EXPECT_EQ( 0u, state.queuedRecipeId );
        // The idle state shows an empty queue, no queued recipe and zero remaining time.
        EXPECT_FLOAT_EQ( 0.0f, state.remainingTime );
        // Now another recipe may start.
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, OtherSmelt ) );
    }

    TEST( CraftingStation, AStationWhoseCrafterIsItselfFinishesEveryQueuedJobInOneTick )
    {
        StationWorld w;
        // Nine ore pay for three jobs, all of which must fit the output: 3 bars against the limit
        // of 20.
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 9u );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        // With the crafter set to the station itself, a single 1/30 s tick finishes all three
        // queued jobs.
        w.crafter = w.station;
        w.tick( 1u );
        EXPECT_EQ( 3u, w.output() );
        EXPECT_EQ( 0u, getCraftingStationState( w.component() ).queueSize );
    }

    // A request is served only when the station's CrafterId names the requesting player: not while it names another
    // player, the station, nobody, or while it is not bound at all (then the station has no crafter). A refused
    // request changes nothing.
    TEST( CraftingStation, OnlyTheStationsCrafterIsServed )
    {
        // Every case starts from nine ore and an empty queue. Refused cases change nothing, and
        // the one served case comes last, so the order of cases matters.
        StationWorld w;
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 9u );
        struct Case
        {
            const char* pName;
            bool bound;
            EntityId crafter;
            bool served;
        };
        const Case cases[] = { { "unbound", false, CraftingPlayer, false }, { "another player", true, 2u, false },
                               { "the station", true, w.station, false },   { "nobody", true, InvalidEntityId, false },
                               { "the player", true, CraftingPlayer, true } };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pName );
            w.crafter = entry.crafter;
            // The unbound case nulls the connector, so the crafter value assigned just before is
            // not read.
            w.component()->connectorCrafterId.pValue = entry.bound ? &w.crafter : nullptr;
            EXPECT_EQ( entry.served, w.request( CraftingActionType_StartRecipe, Smelt ) );
            EXPECT_EQ( entry.served ? 6u : 9u, w.playerOre() );
            EXPECT_EQ( entry.served ? 1u : 0u, getCraftingStationState( w.component() ).queueSize );
            // The reported crafter is InvalidEntityId when unbound, and otherwise the bound value
            // as is, even when it is not the requesting player.
            const EntityId expected = entry.bound ? entry.crafter : InvalidEntityId;
            EXPECT_EQ( expected, getCraftingStationState( w.component() ).crafter );
        }
    }

    // The tick unlocks the station's type for its crafter while the CrafterId names a live player, and for nobody
    // when it names none or is not bound; a request unlocks nothing by itself.
    TEST( CraftingStation, OnlyABoundLiveCrafterIsUnlocked )
    {
        StationWorld w;
        ServerPlayerControlData* pData = componentMember< ServerPlayerControlData >(
            w.world.component< ServerPlayerControlComponent >( CraftingPlayer ), PlayerControlDataOffset );
        const auto unlocked = [ & ] { return pData->recipes.stationUnlocks[ 0 ].type == test::CatalogueStationType; };
        // Zeroes the whole unlock array so each case starts with nothing unlocked; unlocked looks
        // at entry 0 only.
        const auto forget = [ & ] { memset( pData->recipes.stationUnlocks, 0, sizeof( pData->recipes.stationUnlocks ) ); };
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 9u );
        // This job runs through all five single ticks below, 5/30 s of its one second, so each
        // case ticks a running station.
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        // The request alone has not unlocked the station type.
        EXPECT_FALSE( unlocked() );

        struct Case
        {
            bool bound;
            EntityId crafter;
            bool unlocks;
        };
        const Case cases[] = { { true, CraftingPlayer, true },
                               { true, 2u, false },
                               { true, InvalidEntityId, false },
                               { true, 0u, false },
                               { false, CraftingPlayer, false } };
        for( const Case& entry : cases )
        {
            // Labels each case by its crafter id and whether it is bound, since the cases have no
            // names.
            SCOPED_TRACE( std::to_string( entry.crafter ) + ( entry.bound ? " bound" : " unbound" ) );
            forget();
            w.crafter = entry.crafter;
            w.component()->connectorCrafterId.pValue = entry.bound ? &w.crafter : nullptr;
            w.tick( 1u );
            EXPECT_EQ( entry.unlocks, unlocked() );
        }
    }

    // A recipe whose product the item registry does not know is refused; a client asking for it again and again
    // gets one warning line per interval, not one per request.
    TEST( CraftingStation, ARecipeWithAnUnknownProductIsRefusedWithARateLimitedWarning )
    {
        StationWorld w;
        // A warning set with its own tag, hooked into the services so refusals report through it.
        RateLimitedWarnings warnings{};
        warnings.pTag = "[test]";
        w.services.pWarnings = &warnings;
        // The clock stays at 1000 for every attempt, so all five requests fall within one warning
        // interval.
        w.services.now = 1000u;
        // recipes[0] is Smelt; its product becomes an id Metals does not map, so the product
        // lookup fails.
        w.recipes.recipes[ 0 ].output.itemId = 0x0badbadu;
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 9u );
        // The recorder captures trace lines while it lives; they are counted by prefix at the end.
        test::TraceRecorder trace;
        for( uint32_t attempt = 0u; attempt < 5u; ++attempt )
        {
            EXPECT_FALSE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        }
        // Refused requests took no ore and queued nothing.
        EXPECT_EQ( 9u, w.playerOre() );
        EXPECT_EQ( 0u, getCraftingStationState( w.component() ).queueSize );
        // The warning prints the product id as eight hex digits, and five refusals produce it
        // exactly once.
        EXPECT_EQ( 1u, trace.withPrefix( "[ServerCraftingComponent] Invalid output item 0x00badbad." ).size() );
    }

    // The time an island was not loaded reaches its stations as one step: every job that time covers is done.
    TEST( CraftingStation, OneLongStepFinishesTheJobsItCoversAndLeavesTheRestRunning )
    {
        StationWorld w;
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 9u );
        for( uint32_t job = 0u; job < 3u; ++job )
        {
            EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        }
        // A 2.5 s step covers two one-second jobs completely; the third gets 0.5 s of progress and
        // 0.5 s remain.
        updateCraftingStations( &w.world.entities(), w.services, 2.5f );
        EXPECT_EQ( 2u, w.output() );
        const CraftingStationState state = getCraftingStationState( w.component() );
        EXPECT_EQ( 1u, state.queueSize );
        EXPECT_FLOAT_EQ( 0.5f, state.remainingTime );
    }

    TEST( CraftingStation, TheQueueIsSavedWithTheStationAndAJobOfAMissingRecipeIsNotRestored )
    {
        StationWorld w;
        // Six ore pay for two jobs, and six ticks run the first for 0.2 s before saving.
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 6u );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        w.tick( 6u );
        const CraftingStationState before = getCraftingStationState( w.component() );

        test::RecordingAllocator allocator;
        SaveDataHandler handler;
        ASSERT_TRUE( handler.create( &allocator, nullptr ) );
        SaveDataSaveState* pSave = handler.openCustomSaveState();
        // A stream built with no load state and a save state only writes.
        SaveDataStream writer( nullptr, pSave );
        saveCraftingComponent( &w.component()->header, &writer, &w.context );
        std::vector< uint8_t > bytes( 0x1000u );
        // Writes into a 4096-byte buffer and shrinks the vector to the size finishCustomSaveState
        // returns.
        bytes.resize( handler.finishCustomSaveState( pSave, bytes.data(), bytes.size(), false ) );

        // Each call opens a fresh load state over the same bytes and closes it afterwards, so one
        // save can be loaded into two stations.
        const auto load = [ & ]( ServerCraftingComponent* pTarget )
        {
            SaveDataLoadState* pLoad = handler.openCustomLoadState( bytes.data(), bytes.size() );
            ASSERT_NE( nullptr, pLoad );
            SaveDataStream reader( pLoad, nullptr );
            loadCraftingComponent( &pTarget->header, &reader, &w.context, 0u );
            handler.closeCustomLoadState( pLoad );
        };
        // A fresh station from the same template takes the saved queue.
        const EntityId second = w.world.add( test::CatalogueStationTemplate );
        ServerCraftingComponent* pSecond = w.world.component< ServerCraftingComponent >( second );
        load( pSecond );
        const CraftingStationState after = getCraftingStationState( pSecond );
        EXPECT_EQ( before.queueSize, after.queueSize );
        EXPECT_EQ( Smelt, after.queuedRecipeId );
        // Both the queued and the current recipe come back as Smelt, with the remaining time from
        // before the save.
        EXPECT_EQ( Smelt, after.currentRecipeId );
        EXPECT_FLOAT_EQ( before.remainingTime, after.remainingTime );
        EXPECT_FALSE( after.isUpgrading );

        const uint32_t id = w.recipes.recipes[ 0 ].recipeId;
        // Renaming the entry makes findRecipeById miss Smelt, so the saved job is dropped on load
        // and the queue stays empty.
        w.recipes.recipes[ 0 ].recipeId = 0x777u;  // the recipe is gone from the registry
        const EntityId third = w.world.add( test::CatalogueStationTemplate );
        ServerCraftingComponent* pThird = w.world.component< ServerCraftingComponent >( third );
        load( pThird );
        EXPECT_EQ( 0u, getCraftingStationState( pThird ).queueSize );
        // The id is restored and the extra stations destroyed before the handler goes.
        w.recipes.recipes[ 0 ].recipeId = id;
        w.world.entities().destroyEntity( second );
        w.world.entities().destroyEntity( third );
        handler.destroy();
    }

    TEST( CraftingStation, AJobWhoseRecipeIsGoneGivesItsIngredientsBackToItsCrafter )
    {
        StationWorld w;
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 6u );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        EXPECT_EQ( 0u, w.playerOre() );
        const InventorySlotRange storage = w.stationInventory()->getCraftingIngredientStorageRange();
        // While the jobs run their ingredients stay in the station.
        w.tick( 3u );
        EXPECT_EQ( 6u, w.stationInventory()->countItemInRange( CraftOre, storage ) );

        const uint32_t id = w.recipes.recipes[ 0 ].recipeId;
        w.recipes.recipes[ 0 ].recipeId = 0x777u;  // the recipe is gone from the registry
        // One tick with the recipe missing drops both jobs: their six ore go back to the player
        // and no bar is made.
        w.tick( 1u );
        w.recipes.recipes[ 0 ].recipeId = id;
        EXPECT_EQ( 0u, getCraftingStationState( w.component() ).queueSize );
        EXPECT_EQ( 0u, w.stationInventory()->countItemInRange( CraftOre, storage ) );
        EXPECT_EQ( 6u, w.playerOre() );
        EXPECT_EQ( 0u, w.output() );
    }

    namespace
    {
        // The three crafting events of the island's metrics, by their type CRCs.
        constexpr uint32_t ItemCraftingStartedType = 0x0d2828fau;
        constexpr uint32_t ItemCraftedType = 0x109812aau;
        constexpr uint32_t UpgradeStartedType = 0x50aae88du;

        // The island's metrics as far as the crafting events go: a registry with their three types, one listener
        // that keeps what it gets, and the collector the hooks report through, which names the bar.
        struct CraftingMetrics
        {
            // A flat copy of the fields the checks compare; fields an event type does not carry
            // stay zero or empty. The defaulted == lets tests compare whole vectors.
            struct Recorded
            {
                uint32_t type;
                uint16_t player;
                uint32_t recipeId;
                uint32_t itemId;
                uint16_t itemCount;
                std::string itemName;
                bool operator==( const Recorded& ) const = default;
            };

            class Listener final : public MetricsListener
            {
              public:
                void destroy() override {}
                void handle( const MetricsEventBase* pEvent, uint16_t player ) override
                {
                    // Starts zeroed, so an upgrade record carries only its recipe id and a started
                    // record an empty name.
                    Recorded entry{ pEvent->type, player, 0u, 0u, 0u, {} };
                    if( pEvent->type == ItemCraftingStartedType )
                    {
                        const auto* pStarted = static_cast< const MetricsEventItemCraftingStarted* >( pEvent );
                        entry.recipeId = pStarted->recipeId;
                        entry.itemId = pStarted->itemId;
                        entry.itemCount = pStarted->itemCount;
                    }
                    else if( pEvent->type == ItemCraftedType )
                    {
                        const auto* pCrafted = static_cast< const MetricsEventItemCrafted* >( pEvent );
                        entry.recipeId = pCrafted->recipeId;
                        entry.itemId = pCrafted->itemId;
                        entry.itemCount = pCrafted->itemCount;
                        // A null name becomes an empty string, so records stay comparable.
                        entry.itemName = pCrafted->itemName != nullptr ? pCrafted->itemName : "";
                    }
                    else if( pEvent->type == UpgradeStartedType )
                    {
                        entry.recipeId = static_cast< const MetricsEventCraftingstationUpgradeStarted* >( pEvent )->recipeId;
                    }
                    recorded.push_back( entry );
                }
                // Announces the same three types the constructor registers, so the registry
                // delivers all of them to this listener.
                void appendHandledEventTypes( MetricsEventTypeList* pList ) override
                {
                    for( uint32_t type : { ItemCraftingStartedType, ItemCraftedType, UpgradeStartedType } )
                    {
                        pList->append( type );
                    }
                }
                std::vector< Recorded > recorded;
            };

            // Island access stub; every query but findItem answers with a fixed value.
            class Items final : public MetricsIslandAccess
            {
              public:
                uint32_t getEntityTemplate( uint16_t ) override { return 0u; }
                const char* getEntityName( uint16_t ) override { return "UNKNOWN"; }
                const char* getTemplateName( uint32_t ) override { return "UNKNOWN"; }
                bool isTrackedForHitStatistics( uint16_t ) override { return false; }
                // Always writes "Bar" and type 0 but succeeds only for the bar's id; the
                // finished-job record expects exactly this name.
                bool findItem( uint32_t itemId, const char** ppName, uint32_t* pTypeCrc ) override
                {
                    *ppName = "Bar";
                    *pTypeCrc = 0u;
                    return itemId == CraftBarId;
                }
                uint32_t getEquippedItem( uint16_t, EquipmentSlotType ) override { return 0u; }
                bool getCharacterLevel( uint16_t, float* ) override { return false; }
            };

            // Declared before island, so it outlives the registry that allocates from it.
            test::RecordingAllocator allocator;
            IslandServerMetrics island{};
            Listener listener;
            Items items;
            IslandServerMetricsCollector collector;

            CraftingMetrics()
            {
                // The event types are registered before the listener and the collector is set up
                // last, with empty tables and the Items stub.
                EXPECT_TRUE( island.registry.create( &allocator, IslandServerMetrics::RegistryCapacity ) );
                for( uint32_t type : { ItemCraftingStartedType, ItemCraftedType, UpgradeStartedType } )
                {
                    EXPECT_TRUE( island.registry.registerEventType( type ) );
                }
                island.registry.registerListener( &listener );
                collector.init( &island, MetricsIslandTables{ nullptr, 0u, nullptr, 0u }, &items );
            }
            // The collector is detached before the registry it reports into is destroyed.
            ~CraftingMetrics()
            {
                collector.detach();
                island.registry.destroy( &allocator );
            }
            // Swaps out what was recorded so each check sees only the events since the previous
            // take.
            std::vector< Recorded > take()
            {
                std::vector< Recorded > taken;
                taken.swap( listener.recorded );
                return taken;
            }
        };
    }  // namespace

    // The island's metrics hear of a job as it starts (for the player who started it) and as it is done (for its
    // crafter), and of an upgrade as it starts; a refused request reports nothing.
    TEST( CraftingStation, StartedAndFinishedJobsAndAStartedUpgradeReachTheIslandsMetrics )
    {
        StationWorld w;
        CraftingMetrics metrics;
        // Hooks the collector into the services so the crafting code reports through it.
        w.services.pMetrics = &metrics.collector;
        using Recorded = CraftingMetrics::Recorded;
        // Four ore pay for one Smelt job (3) and leave one for the single-ore upgrade recipe.
        w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 4u );
        // A refused request leaves the records empty.
        EXPECT_FALSE( w.request( CraftingActionType_StartRecipe, HotSmelt ) );
        EXPECT_TRUE( metrics.take().empty() );
        EXPECT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
        // The started record names the requesting player, the recipe and one bar, with an empty
        // name.
        EXPECT_EQ( ( std::vector< Recorded >{ { ItemCraftingStartedType, CraftingPlayer, Smelt, CraftBarId, 1u, "" } } ),
                   metrics.take() );
        // No finish record before the job's second has passed; the two further ticks pass it.
        w.tick( 29u );
        EXPECT_TRUE( metrics.take().empty() );
        w.tick( 2u );
        EXPECT_EQ( ( std::vector< Recorded >{ { ItemCraftedType, CraftingPlayer, Smelt, CraftBarId, 1u, "Bar" } } ),
                   metrics.take() );

        // The station's upgrade recipe (the other recipe of the station, renamed) makes a bar that places a prop.
        const ItemSpawnInfo prop{ 0x889c468bu, 0x7a00abcdu, 0u };
        // Gives the bar a spawn info so the renamed recipe's product places a prop; both changes
        // are undone at the end.
        w.items.items[ CraftBar ].spawnInfos = { &prop, 1u };
        w.recipes.recipes[ 2 ].recipeId = 0x5eu;
        // Not while the output slot holds the finished bar.
        EXPECT_FALSE( w.request( CraftingActionType_UpgradeStation, 0u ) );
        // Clearing the output slot lets the upgrade start.
        w.stationInventory()->clearSlot( w.stationInventory()->getCraftingOutputFirstSlot() );
        EXPECT_TRUE( metrics.take().empty() );
        EXPECT_TRUE( w.request( CraftingActionType_UpgradeStation, 0u ) );
        // The upgrade record carries only the upgrade recipe's id.
        EXPECT_EQ( ( std::vector< Recorded >{ { UpgradeStartedType, CraftingPlayer, 0x5eu, 0u, 0u, "" } } ),
                   metrics.take() );
        w.recipes.recipes[ 2 ].recipeId = OtherSmelt;
        w.items.items[ CraftBar ].spawnInfos = { nullptr, 0u };
    }

    // Anyone using a station may put something into its output slot while a job runs. A product the slot then
    // cannot take drops at the station, above it, like ingredients nobody claims; while even that drop cannot be
    // posted the done job waits with its ingredients, and nothing is lost. What lay in the slot stays there.
    TEST( CraftingStation, AProductTheBlockedOutputSlotCannotTakeDropsAtTheStationAndIsNeverLost )
    {
        const struct
        {
            const char* pLabel;
            // Either blocker leaves no room for one bar: a different item, or 20 bars at the stack
            // limit.
            ItemStack blocking;
        } cases[] = {
            { "another item", makeItemStack( CraftOre, 1u ) },
            { "a full stack of the product", makeItemStack( CraftBar, 20u ) },
        };
        for( const auto& entry : cases )
        {
            SCOPED_TRACE( entry.pLabel );
            StationWorld w;
            test::EventSystemFixture events;
            // Registering the island's event types creates the loot drop box the drops go through.
            ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
            test::RecordingHandler drops{ { LootDropItemStackEventData::SignatureCrc } };
            events.system.addHandler( &drops );
            w.services.pEvents = &events.system;
            const Vector3 at{ 4.0f, 20.0f, 6.0f, 0.0f };
            // The station's own position connector is kept so it can be restored after the case.
            const ComponentConnector keptPosition = w.component()->connectorPosition;
            // Points the position at a fixed vector so drop positions can be checked against it.
            w.component()->connectorPosition = ComponentConnector{ &at, nullptr };
            Inventory* pStation = w.stationInventory();
            const uint32_t outputSlot = pStation->getCraftingOutputFirstSlot();
            const InventorySlotRange storage = pStation->getCraftingIngredientStorageRange();

            // Three ore pay for exactly one Smelt job.
            w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 3u );
            ASSERT_TRUE( w.request( CraftingActionType_StartRecipe, Smelt ) );
            // The slot is filled only after the job started, as a station user would.
            pStation->pSlots[ outputSlot ] = entry.blocking;

            // No drop can be posted: the job is done but waits, its ingredients kept, tick after tick.
            EventBox* pDropBox = events.system.findEventType( LootDropItemStackEventData::SignatureCrc );
            ASSERT_NE( nullptr, pDropBox );
            // While the box is blocked, posting a loot drop fails.
            pDropBox->blocked = true;
            // Forty ticks (4/3 s) are well past the job's second: it is done, with zero remaining,
            // yet waits in the queue with its three ore.
            w.tick( 40u );
            events.system.dispatchEvents();
            EXPECT_TRUE( drops.received.empty() );
            CraftingStationState state = getCraftingStationState( w.component() );
            EXPECT_EQ( 1u, state.queueSize );
            EXPECT_EQ( Smelt, state.currentRecipeId );
            EXPECT_FLOAT_EQ( 0.0f, state.remainingTime );
            EXPECT_EQ( 3u, pStation->countItemInRange( CraftOre, storage ) );

            // Once it can, the bar lies down above the station; the slot keeps what was put there.
            pDropBox->blocked = false;
            // One tick after unblocking posts the drop and finishes the job.
            w.tick( 1u );
            events.system.dispatchEvents();
            ASSERT_EQ( 1u, drops.received.size() );
            const auto& drop = *static_cast< const LootDropItemStackEventData* >( drops.received[ 0 ]->pData );
            EXPECT_EQ( CraftBar, drop.itemStack.itemIndex.value );
            EXPECT_EQ( 1u, drop.itemStack.stackSizeOrPideId );
            EXPECT_FLOAT_EQ( at.x, drop.position.x );
            // The drop lies one unit above the station, at y 21 here, with the same x and z.
            EXPECT_FLOAT_EQ( at.y + 1.0f, drop.position.y );
            EXPECT_FLOAT_EQ( at.z, drop.position.z );
            state = getCraftingStationState( w.component() );
            EXPECT_EQ( 0u, state.queueSize );
            EXPECT_EQ( 0u, pStation->countItemInRange( CraftOre, storage ) );
            // The blocker is still in the output slot, item and count unchanged.
            EXPECT_EQ( entry.blocking.itemIndex.value, pStation->pSlots[ outputSlot ].itemIndex.value );
            EXPECT_EQ( entry.blocking.stackSizeOrPideId, pStation->pSlots[ outputSlot ].stackSizeOrPideId );
            // The handler is removed before the fixture and event system are destroyed.
            events.system.removeListener( &drops );
            w.component()->connectorPosition = keptPosition;
        }
    }

    // An upgrade replaces the station by the prop its product places, and the station's inventory goes with it. The
    // upgrade uses up its ingredients; what the slots hold besides (a bar the station's user put into the output slot
    // during the upgrade, ore nobody claimed in the ingredient storage) lies down at the station first, a drop per
    // slot. While not every one of those drops and the replacement can be posted, the upgrade waits with everything in
    // place, tick after tick, and the station stays: nothing is lost, whatever is short.
    TEST( CraftingStation, AnUpgradeDropsWhatTheSlotsStillHoldAtTheStationBeforeTheStationIsReplaced )
    {
        struct Case
        {
            const char* pLabel;
            // Takes the room away; answers how many stack drops it posted itself.
            std::function< uint32_t( EventSystem& ) > block;
            std::function< void( EventSystem& ) > release;
        };
        const auto boxOf = []( EventSystem& system, uint32_t type ) { return system.findEventType( type ); };
        const Case cases[] = {
            { "no drop can be posted",
              [ & ]( EventSystem& system )
              {
                  boxOf( system, LootDropItemStackEventData::SignatureCrc )->blocked = true;
                  return 0u;
              },
              [ & ]( EventSystem& system )
              { boxOf( system, LootDropItemStackEventData::SignatureCrc )->blocked = false; } },
            { "room for one drop of the two",
              [ & ]( EventSystem& system )
              {
                  // Fills the loot drop box up to one free place with filler drops. The upgrade
                  // needs two drops, one per occupied slot, so they cannot all fit.
                  EventBox* pBox = boxOf( system, LootDropItemStackEventData::SignatureCrc );
                  uint32_t posted = 0u;
                  EventHeader* pHeader = nullptr;
                  // Stops one short of capacity, or earlier if a post fails, and returns the count
                  // so the received drops can be predicted.
                  while( posted + 1u < pBox->getCapacity() &&
                         system.postEvent( &pHeader, LootDropItemStackEventData::SignatureCrc, "Test" ) )
                  {
                      LootDropItemStackEventData other{};
                      // Filler drops carry an empty stack, so they are not mistaken for the
                      // station's own drops.
                      other.itemStack = makeEmptyItemStack();
                      *static_cast< LootDropItemStackEventData* >( pHeader->pData ) = other;
                      ++posted;
                  }
                  // Release does nothing here; the filler drops leave the box when they are
                  // dispatched.
                  return posted;
              },
              []( EventSystem& ) {} },
            { "room in the pending list for the drops but not the replacement",
              [ & ]( EventSystem& system )
              {
                  EventHeader* pHeader = nullptr;
                  const uint32_t others[] = { ContactEventData::SignatureCrc, HitEventData::SignatureCrc,
                                              MissEventData::SignatureCrc, MarkAsDirtyForSaveEventData::SignatureCrc };
                  // Posts other events round robin through four types until hasPendingRoom( 4u )
                  // reports false; each post is expected to succeed.
                  for( uint32_t index = 0u; system.hasPendingRoom( 4u ); ++index )
                  {
                      EXPECT_TRUE( system.postEvent( &pHeader, others[ index % 4u ], "Test" ) );
                  }
                  return 0u;
              },
              []( EventSystem& ) {} },
            { "the station cannot be removed",
              [ & ]( EventSystem& system )
              {
                  // With the destroy box blocked, the station cannot be removed.
                  boxOf( system, DestroyEventData::SignatureCrc )->blocked = true;
                  return 0u;
              },
              [ & ]( EventSystem& system ) { boxOf( system, DestroyEventData::SignatureCrc )->blocked = false; } },
            { "the upgrade cannot be announced",
              [ & ]( EventSystem& system )
              {
                  // With the gameplay box blocked, the upgrade cannot be announced.
                  boxOf( system, GameplayEventData::SignatureCrc )->blocked = true;
                  return 0u;
              },
              [ & ]( EventSystem& system ) { boxOf( system, GameplayEventData::SignatureCrc )->blocked = false; } },
        };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( entry.pLabel );
            StationWorld w;
            test::EventSystemFixture events;
            ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
            test::RecordingHandler drops{ { LootDropItemStackEventData::SignatureCrc } };
            // The replacement is seen as a destroy followed by a spawn, recorded together so their
            // order can be checked.
            test::RecordingHandler replaced{ { DestroyEventData::SignatureCrc, SpawnEventData::SignatureCrc } };
            test::RecordingHandler announced{ { GameplayEventData::SignatureCrc } };
            events.system.addHandler( &drops );
            events.system.addHandler( &replaced );
            events.system.addHandler( &announced );
            w.services.pEvents = &events.system;
            const Vector3 at{ 4.0f, 20.0f, 6.0f, 0.0f };
            const ComponentConnector keptPosition = w.component()->connectorPosition;
            w.component()->connectorPosition = ComponentConnector{ &at, nullptr };
            Inventory* pStation = w.stationInventory();
            const uint32_t outputSlot = pStation->getCraftingOutputFirstSlot();
            const InventorySlotRange storage = pStation->getCraftingIngredientStorageRange();

            // The station's upgrade recipe (the other recipe of the station, renamed) takes one ore and makes a bar
            // that places a prop.
            const ItemSpawnInfo prop{ 0x889c468bu, 0x7a00abcdu, 0u };
            w.items.items[ CraftBar ].spawnInfos = { &prop, 1u };
            w.recipes.recipes[ 2 ].recipeId = 0x5eu;
            // One ore pays for the upgrade recipe, which moves it into the ingredient storage.
            w.player()->pSlots[ 0 ] = makeItemStack( CraftOre, 1u );
            ASSERT_TRUE( w.request( CraftingActionType_UpgradeStation, 0u ) );
            EXPECT_EQ( 0u, w.playerOre() );
            EXPECT_EQ( 1u, pStation->countItemInRange( CraftOre, storage ) );
            // Four bars in the output and two ore in the second storage slot make 1 + 2 = 3 ore in
            // storage, only one of which the upgrade uses.
            pStation->pSlots[ outputSlot ] = makeItemStack( CraftBar, 4u );
            pStation->pSlots[ getSlotRangeFirst( storage ) + 1u ] = makeItemStack( CraftOre, 2u );

            // Short of room, the done upgrade waits: no drop of the station's, the station neither removed nor
            // replaced, its slots as they were.
            const uint32_t ownDrops = entry.block( events.system );
            // Forty ticks are well past the upgrade's second, so the upgrade is done and waits
            // only for room.
            w.tick( 40u );
            events.system.dispatchEvents();
            // Only the filler drops of the room-for-one case arrive; the station posted none of
            // its own.
            EXPECT_EQ( ownDrops, drops.received.size() );
            EXPECT_TRUE( replaced.received.empty() );
            EXPECT_TRUE( announced.received.empty() );
            CraftingStationState state = getCraftingStationState( w.component() );
            EXPECT_TRUE( state.isUpgrading );
            EXPECT_EQ( 1u, state.queueSize );
            EXPECT_FLOAT_EQ( 0.0f, state.remainingTime );
            // Nothing left the slots while waiting: four bars and three ore.
            EXPECT_EQ( 4u, pStation->countItemInRange( CraftBar, pStation->getCraftingOutputRange() ) );
            EXPECT_EQ( 3u, pStation->countItemInRange( CraftOre, storage ) );

            // Once there is room the bar and the unclaimed ore lie down above the station, and the station gives way
            // to the prop; its slots are empty.
            entry.release( events.system );
            events.system.dispatchEvents();  // gives back the records the dispatch above delivered
            // Only events posted by the tick below are counted; replaced is not cleared because it
            // is still empty.
            drops.received.clear();
            announced.received.clear();
            w.tick( 1u );
            events.system.dispatchEvents();
            std::vector< std::pair< uint16_t, uint16_t > > dropped;
            for( const EventHeader* pHeader : drops.received )
            {
                const auto& drop = *static_cast< const LootDropItemStackEventData* >( pHeader->pData );
                dropped.emplace_back( drop.itemStack.itemIndex.value, drop.itemStack.stackSizeOrPideId );
                EXPECT_FLOAT_EQ( at.x, drop.position.x );
                EXPECT_FLOAT_EQ( at.y + 1.0f, drop.position.y );
                EXPECT_FLOAT_EQ( at.z, drop.position.z );
            }
            // One drop per slot, the output slot first: four bars, then the two unclaimed ore. The
            // ore the upgrade used is gone.
            EXPECT_EQ( ( std::vector< std::pair< uint16_t, uint16_t > >{ { CraftBar, 4u }, { CraftOre, 2u } } ),
                       dropped );
            // The destroy comes before the spawn and drops no loot, since the slots were already
            // dropped. The spawn uses the template from the prop's spawn info.
            ASSERT_EQ( 2u, replaced.received.size() );
            const auto& destroy = *static_cast< const DestroyEventData* >( replaced.received[ 0 ]->pData );
            EXPECT_EQ( w.station, destroy.entityId );
            EXPECT_FALSE( destroy.dropLoot );
            EXPECT_EQ( 0x7a00abcdu,
                       static_cast< const SpawnEventData* >( replaced.received[ 1 ]->pData )->entityTemplate );
            ASSERT_EQ( 1u, announced.received.size() );
            const auto& upgraded = *static_cast< const GameplayEventData* >( announced.received[ 0 ]->pData );
            // The announcement names the replaced station as its source.
            EXPECT_EQ( w.station, upgraded.sourceEntityId );
            // The station's inventory is empty once the drops are out.
            EXPECT_TRUE( pStation->isEmpty() );
            state = getCraftingStationState( w.component() );
            EXPECT_FALSE( state.isUpgrading );
            EXPECT_EQ( 0u, state.queueSize );

            events.system.removeListener( &drops );
            events.system.removeListener( &replaced );
            events.system.removeListener( &announced );
            // Restores the position connector, the recipe id and the bar's spawn info for the next
            // case's fresh fixture.
            w.component()->connectorPosition = keptPosition;
            w.recipes.recipes[ 2 ].recipeId = OtherSmelt;
            w.items.items[ CraftBar ].spawnInfos = { nullptr, 0u };
        }
    }
}  // namespace quor
