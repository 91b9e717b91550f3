// Recipe knowledge, station unlocks and the all-or-nothing move of ingredients, over a small recipe registry and the
// inventory tests' items.
#include "player_control/sources/global/crafting_ingredients.h"

#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "player_control/sources/global/item_controller.h"
#include "inventory_test_items.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    using namespace test;

    namespace
    {
        // Recipe registry over a vector: index lookup is bounds-checked, id lookup is a linear
        // scan, and add gives ids from 100 upward, so a test can name a recipe by its registry
        // position.
        class TestRecipes final : public RecipeRegistryAccessor
        {
          public:
            uint32_t getRecipeCount() override { return uint32_t( recipes.size() ); }
            bool getRecipeByIndex( const ServerRecipe** ppRecipe, uint16_t index ) override
            {
                // An index past the end answers false and leaves *ppRecipe as it was.
                if( index >= recipes.size() )
                {
                    return false;
                }
                *ppRecipe = &recipes[ index ];
                return true;
            }
            uint16_t findRecipeById( const ServerRecipe** ppRecipe, uint32_t recipeId ) const override
            {
                *ppRecipe = nullptr;
                // The loop condition also checks the id, so id 0 never matches; a miss leaves the
                // pointer null and answers 0xffff.
                for( uint32_t index = 0u; index < recipes.size() && recipeId != 0u; ++index )
                {
                    if( recipes[ index ].recipeId == recipeId )
                    {
                        *ppRecipe = &recipes[ index ];
                        return uint16_t( index );
                    }
                }
                return 0xffffu;
            }
            uint16_t findRecipeById( ServerRecipe** ppRecipe, uint32_t recipeId ) override
            {
                const ServerRecipe* pFound = nullptr;
                // The non-const overload goes through the const one, so both share the same scan
                // and the same miss value.
                const uint16_t index = static_cast< const TestRecipes* >( this )->findRecipeById( &pFound, recipeId );
                *ppRecipe = const_cast< ServerRecipe* >( pFound );
                return index;
            }

            // Recipe ids are 100 + their registry index.
            ServerRecipe& add( bool mustBeLearned, uint32_t stationType = 0u, uint8_t level = 0u )
            {
                // Value-initialised, so every field that add does not set starts at zero; every
                // recipe made here outputs one plank.
                ServerRecipe recipe{};
                recipe.recipeId = 100u + uint32_t( recipes.size() );
                recipe.output = RecipeItemStack{ getTestItemId( TestItem_Plank ), 1u };
                recipe.mustBeLearned = mustBeLearned;
                recipe.craftingStationType = stationType;
                recipe.craftingStationLevel = level;
                recipes.push_back( recipe );
                return recipes.back();
            }

            std::vector< ServerRecipe > recipes;
        };

        // Config provider that records each availability question as (player, recipe) and answers
        // with the settable answer; every entity's template CRC is 0.
        class Availability final : public EntityConfigProvider
        {
          public:
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0u; }
            bool isRecipeAvailable( EntityId player, uint32_t recipeId ) override
            {
                asked.push_back( { player, recipeId } );
                return answer;
            }
            bool answer = true;
            std::vector< std::pair< EntityId, uint32_t > > asked;
        };

        // Each slot as item index (high) and count (low).
        std::vector< uint32_t > slotsOf( const TestInventory& inventory )
        {
            std::vector< uint32_t > values;
            for( const ItemStack& slot : inventory.slots )
            {
                // Example: item index 2 holding 10 gives 0x0002000A. Comparing two of these
                // vectors checks every slot's item and count in one equality.
                values.push_back( ( uint32_t( slot.itemIndex.value ) << 16u ) | slot.stackSizeOrPideId );
            }
            return values;
        }

        // A station type shared by the tests; it differs from 0, from 1 to 15 and from 77, which
        // the tests use as other types.
        constexpr uint32_t Forge = 0xf0f0u;
    }  // namespace

    TEST( RecipeKnowledge, LearnableRecipesUseSevenBitsOfEachByteInRegistryOrder )
    {
        // Learnable numbers count only learnable recipes, in registry order, and each byte of the
        // knowledge block holds seven of them.
        TestRecipes registry;
        // Two recipes that need no learning among them do not count.
        registry.add( false );
        // Indices 0 and 5 are free and indices 1 to 4 and 6 to 10 are learnable, so index i has
        // learnable number i - 1 below 5 and i - 2 above it.
        for( uint32_t number = 0u; number < 9u; ++number )
        {
            registry.add( true );
            if( number == 3u )
            {
                registry.add( false );
            }
        }
        RecipeKnowledgeBlock knowledge{};
        // The 8th learnable recipe (number 7) is registry index 9: bit 0 of the second byte.
        const uint32_t eighth = registry.recipes[ 9 ].recipeId;
        EXPECT_EQ( 7u, findLearnableRecipeNumber( &registry, eighth ) );
        learnRecipe( &knowledge, eighth, &registry );
        // Seven bits per byte: number 7 is byte 7 / 7 = 1, bit 7 % 7 = 0, so byte 0 stays empty.
        EXPECT_EQ( 0u, knowledge.knowledge[ 0 ] );
        EXPECT_EQ( 1u, knowledge.knowledge[ 1 ] );
        // Number 6 (index 8) is bit 6 of the first byte; the one that need not be learned sets nothing.
        learnRecipe( &knowledge, registry.recipes[ 8 ].recipeId, &registry );
        learnRecipe( &knowledge, registry.recipes[ 5 ].recipeId, &registry );
        learnRecipe( &knowledge, 999u, &registry );
        // Number 6 is byte 0, bit 6, hence 0x40. The free recipe at index 5 and the unknown id 999
        // leave both bytes as they were.
        EXPECT_EQ( 0x40u, knowledge.knowledge[ 0 ] );
        EXPECT_EQ( 1u, knowledge.knowledge[ 1 ] );

        // Saved as the ids of the set bits, in registry order, and rebuilt from them.
        uint32_t ids[ 8 ] = {};
        // Two of the eight places are filled, index 8 before index 9, although index 9 was learnt
        // first.
        ASSERT_EQ( 2u, collectKnownRecipes( ids, 8u, &knowledge, &registry ) );
        EXPECT_EQ( registry.recipes[ 8 ].recipeId, ids[ 0 ] );
        EXPECT_EQ( eighth, ids[ 1 ] );
        RecipeKnowledgeBlock rebuilt{};
        // A stray byte that rebuilding must clear, as the learnt block has none there.
        rebuilt.knowledge[ 20 ] = 0xffu;  // cleared first
        const uint32_t known[] = { eighth, 999u, registry.recipes[ 8 ].recipeId, registry.recipes[ 5 ].recipeId };
        // The list is out of order and holds an unknown id and a free recipe's id; only the two
        // learnable ids set bits, so the result must match the learnt block byte for byte.
        rebuildRecipeKnowledge( &rebuilt, known, 4u, &registry );
        EXPECT_EQ( 0, memcmp( knowledge.knowledge, rebuilt.knowledge, sizeof( knowledge.knowledge ) ) );
    }

    // 448 is 64 bytes of 7 bits. Index 447 is byte 63, bit 6 (0x40), and index 448 has no bit at
    // all.
    TEST( RecipeKnowledge, OnlyTheFirst448LearnableRecipesCanBeKnown )
    {
        TestRecipes registry;
        for( uint32_t number = 0u; number < 450u; ++number )
        {
            registry.add( true, Forge, 1u );
        }
        RecipeKnowledgeBlock knowledge{};
        const uint32_t last = registry.recipes[ 447 ].recipeId;
        const uint32_t beyond = registry.recipes[ 448 ].recipeId;
        learnRecipe( &knowledge, last, &registry );
        // Learning the recipe past the bits stores nothing, so byte 63 keeps only 0x40.
        learnRecipe( &knowledge, beyond, &registry );
        EXPECT_EQ( 0x40u, knowledge.knowledge[ 63 ] );
        EXPECT_TRUE( isRecipeAvailable( &knowledge, last, &registry ) );
        // Past the bits the station unlocks decide.
        EXPECT_FALSE( isRecipeAvailable( &knowledge, beyond, &registry ) );
        // Once Forge reaches the recipe's level 1, the recipe with no bit becomes available
        // through the unlock alone; collecting still finds only the one set bit.
        unlockCraftingStationLevel( knowledge.stationUnlocks, Forge, 1u );
        EXPECT_TRUE( isRecipeAvailable( &knowledge, beyond, &registry ) );
        uint32_t ids[ 512 ] = {};
        ASSERT_EQ( 1u, collectKnownRecipes( ids, 512u, &knowledge, &registry ) );
        EXPECT_EQ( last, ids[ 0 ] );
    }

    TEST( RecipeKnowledge, AvailabilityFollowsKnowledgeForLearnableAndUnlocksForOtherRecipes )
    {
        TestRecipes registry;
        // Three recipes: learnable at Forge level 2, free at Forge level 2, and free with station
        // type 0.
        const uint32_t learnable = registry.add( true, Forge, 2u ).recipeId;
        const uint32_t free = registry.add( false, Forge, 2u ).recipeId;
        const uint32_t noStation = registry.add( false, 0u, 0u ).recipeId;
        RecipeKnowledgeBlock knowledge{};
        EXPECT_FALSE( isRecipeAvailable( &knowledge, learnable, &registry ) );
        EXPECT_FALSE( isRecipeAvailable( &knowledge, free, &registry ) );  // no entry of the type

        // A learnable recipe: unavailable with the station unlocked, available once learnt without any unlock.
        unlockCraftingStationLevel( knowledge.stationUnlocks, Forge, 5u );
        // Level 5 exceeds the recipe's 2, yet a learnable recipe within the bits ignores unlocks.
        EXPECT_FALSE( isRecipeAvailable( &knowledge, learnable, &registry ) );
        RecipeKnowledgeBlock learnt{};
        learnRecipe( &learnt, learnable, &registry );
        EXPECT_TRUE( isRecipeAvailable( &learnt, learnable, &registry ) );

        // The free recipe needs Forge at level 2. The entries sit in slots 3 and 9, so the lookup
        // cannot depend on slot 0. With one entry, levels 2 and 5 pass and 1 fails. With two
        // entries, a second of level 1 makes the recipe unavailable despite the first entry's 3,
        // while a second of level 2 keeps it available.
        const struct
        {
            uint8_t firstLevel;
            uint8_t secondLevel;  // 0: no second entry of the type
            bool available;
        } cases[] = { { 2u, 0u, true }, { 5u, 0u, true }, { 1u, 0u, false }, { 3u, 1u, false }, { 3u, 2u, true } };
        for( const auto& c : cases )
        {
            RecipeKnowledgeBlock block{};
            block.stationUnlocks[ 3 ] = { Forge, c.firstLevel };
            if( c.secondLevel != 0u )
            {
                block.stationUnlocks[ 9 ] = { Forge, c.secondLevel };
            }
            // On failure the message prints the first level, which names the case.
            EXPECT_EQ( c.available, isRecipeAvailable( &block, free, &registry ) ) << int( c.firstLevel );
        }
        // A recipe of no station type and an unknown id are never available.
        EXPECT_FALSE( isRecipeAvailable( &knowledge, noStation, &registry ) );
        EXPECT_FALSE( isRecipeAvailable( &knowledge, 0u, &registry ) );
        EXPECT_FALSE( isRecipeAvailable( &knowledge, 999u, &registry ) );
    }

    TEST( RecipeKnowledge, UnlocksRiseOnlyAndA17thTypeIsNotStored )
    {
        RecipeKnowledgeBlock knowledge{};
        unlockCraftingStationLevel( knowledge.stationUnlocks, Forge, 3u );
        // A lower level than the stored one is ignored: Forge stays at 3 in the first slot.
        unlockCraftingStationLevel( knowledge.stationUnlocks, Forge, 1u );
        EXPECT_EQ( 3u, knowledge.stationUnlocks[ 0 ].level );
        unlockCraftingStationLevel( knowledge.stationUnlocks, Forge, 4u );
        EXPECT_EQ( 4u, knowledge.stationUnlocks[ 0 ].level );
        // Forge plus types 1 to 15 make sixteen entries.
        for( uint32_t type = 1u; type < 16u; ++type )
        {
            unlockCraftingStationLevel( knowledge.stationUnlocks, type, 1u );
        }
        const RecipeKnowledgeBlock full = knowledge;
        // The seventeenth type leaves the whole block unchanged, down to the raw bytes that memcmp
        // compares.
        unlockCraftingStationLevel( knowledge.stationUnlocks, 77u, 1u );
        EXPECT_EQ( 0, memcmp( &full, &knowledge, sizeof( full ) ) );
    }

    TEST( RecipeKnowledge, TheHandlerLearnsOnlyItsOwnersRecipes )
    {
        TestRecipes registry;
        // A learnable recipe with no station, so availability shows only whether it was learnt.
        const uint32_t recipe = registry.add( true ).recipeId;
        EventSystemFixture events;
        ASSERT_TRUE( events.system.registerEventType< LearnRecipeEventData >( 16u, 4u ) );
        RecipeKnowledgeBlock knowledge{};
        RecipeEventHandler handler;
        handler.pKnowledge = &knowledge;
        handler.ownerId = 2u;
        handler.pRecipes = &registry;
        events.system.addHandler( &handler );
        // The event names entity 1, not the owner 2. It is dispatched but ignored, so the recipe
        // stays unavailable.
        EXPECT_TRUE( events.post( LearnRecipeEventData{ {}, 1u, recipe } ) );
        events.system.dispatchEvents();
        EXPECT_FALSE( isRecipeAvailable( &knowledge, recipe, &registry ) );
        EXPECT_TRUE( events.post( LearnRecipeEventData{ {}, 2u, recipe } ) );
        events.system.dispatchEvents();
        EXPECT_TRUE( isRecipeAvailable( &knowledge, recipe, &registry ) );
        // The handler is destroyed before the fixture, which was declared earlier, so it is taken
        // off the system first.
        events.system.removeListener( &handler );
    }

    namespace
    {
        struct CraftingFixture : ::testing::Test
        {
            TestItems items;
            TestRecipes registry;
            Availability availability;
            // Backpack 4, action bar 2; the station: output 1 with 4 ingredient slots.
            TestInventory player{ 4u, 2u, 0u, 0u, 0u, false };
            TestInventory station{ 0u, 0u, 0u, 0u, 1u, false };
            // The range the tests use for the player's backpack and action bar slots.
            InventorySlotRange playerRange = makeInventorySlotRange( 0u, 6u );

            // The recipe's ingredient and tool spans point into the fixture's lists. Each recipe
            // is free, at Forge level 1.
            ServerRecipe& recipeOf( std::vector< RecipeItemStack > ingredients, std::vector< RecipeItemStack > tools = {} )
            {
                ingredientLists.push_back( std::move( ingredients ) );
                toolLists.push_back( std::move( tools ) );
                ServerRecipe& recipe = registry.add( false, Forge, 1u );
                recipe.ingredients = { ingredientLists.back().data(), uint32_t( ingredientLists.back().size() ) };
                recipe.tools = { toolLists.back().data(), uint32_t( toolLists.back().size() ) };
                return recipe;
            }
            static RecipeItemStack of( uint16_t item, uint16_t quantity ) { return { getTestItemId( item ), quantity }; }

            std::vector< std::vector< RecipeItemStack > > ingredientLists = std::vector< std::vector< RecipeItemStack > >();
            std::vector< std::vector< RecipeItemStack > > toolLists;

            void SetUp() override
            {
                // Room for eight lists, so the outer vectors do not grow while a test adds its
                // recipes.
                ingredientLists.reserve( 8u );
                toolLists.reserve( 8u );
            }
        };
    }  // namespace

    TEST_F( CraftingFixture, AnIngredientSplitBetweenActionBarAndBackpackIsPresentAndToolsAreChecked )
    {
        const ServerRecipe& recipe = recipeOf( { of( TestItem_Ore, 12u ) }, { of( TestItem_Helmet, 1u ) } );
        player[ 1 ] = stack( Ore, 7u );  // backpack
        player[ 4 ] = stack( Ore, 5u );  // action bar
        // 7 + 5 = 12 ore meets the need across both areas, but the helmet tool is still missing.
        EXPECT_FALSE( checkCraftingIngredients( &player.inventory, &items, 0u, &recipe, false, nullptr ) );
        player[ 5 ] = stack( TestItem_Helmet, 1u );
        EXPECT_TRUE( checkCraftingIngredients( &player.inventory, &items, 0u, &recipe, false, nullptr ) );
        // With the station test the crafter's availability is asked first.
        availability.answer = false;
        // With availability refused the check answers false after exactly one question, naming
        // crafter 3 and this recipe.
        EXPECT_FALSE( checkCraftingIngredients( &player.inventory, &items, 3u, &recipe, true, &availability ) );
        ASSERT_EQ( 1u, availability.asked.size() );
        EXPECT_EQ( 3u, availability.asked[ 0 ].first );
        EXPECT_EQ( recipe.recipeId, availability.asked[ 0 ].second );
        availability.answer = true;
        EXPECT_TRUE( checkCraftingIngredients( &player.inventory, &items, 3u, &recipe, true, &availability ) );
        player[ 1 ] = stack( Ore, 6u );
        // 6 + 5 = 11 ore is one short, even with availability granted.
        EXPECT_FALSE( checkCraftingIngredients( &player.inventory, &items, 3u, &recipe, true, &availability ) );
        // An item the registry does not know is never present.
        const ServerRecipe& unknown = recipeOf( { RecipeItemStack{ 0x5eedu, 1u } } );
        // The ingredient id is one the test items do not know.
        EXPECT_FALSE( checkCraftingIngredients( &player.inventory, &items, 0u, &unknown, false, nullptr ) );
    }

    TEST_F( CraftingFixture, MovingIngredientsIsAllOrNothing )
    {
        // 12 ore in two stacks, slot 0 and slot 4, and one plank.
        player[ 0 ] = stack( Ore, 10u );
        player[ 4 ] = stack( Ore, 2u );
        player[ 2 ] = stack( Plank, 1u );
        const std::vector< uint32_t > playerBefore = slotsOf( player );
        const std::vector< uint32_t > stationBefore = slotsOf( station );
        const InventorySlotRange storage = station.inventory.getCraftingIngredientStorageRange();

        // The second ingredient is missing: both inventories stay as they were.
        const ServerRecipe& missing = recipeOf( { of( TestItem_Ore, 10u ), of( TestItem_Plank, 2u ) } );
        // All 12 ore are there, but only 1 of the 2 planks.
        EXPECT_FALSE( moveCraftingIngredients( &player.inventory, &station.inventory, nullptr, 0u, playerRange, storage,
                                               &items, &missing ) );
        EXPECT_EQ( playerBefore, slotsOf( player ) );
        EXPECT_EQ( stationBefore, slotsOf( station ) );
        // Taken from two stacks, the first ingredient comes back into the slots it left.
        const ServerRecipe& split = recipeOf( { of( TestItem_Ore, 11u ), of( TestItem_Plank, 2u ) } );
        // The 11 ore must come from slot 0's 10 and slot 4's 2. The planks then fail, and the
        // slot-by-slot comparison shows each ore stack back where it was.
        EXPECT_FALSE( moveCraftingIngredients( &player.inventory, &station.inventory, nullptr, 0u, playerRange, storage,
                                               &items, &split ) );
        EXPECT_EQ( playerBefore, slotsOf( player ) );
        EXPECT_EQ( stationBefore, slotsOf( station ) );

        // The storage cannot take everything: what went in comes out again.
        station[ station.inventory.getCraftingIngredientStorageFirstSlot() + 1u ] = stack( TestItem_Helmet, 1u );
        // Three of the four storage slots are taken, so only the first is free.
        station[ station.inventory.getCraftingIngredientStorageFirstSlot() + 2u ] = stack( TestItem_Helmet, 1u );
        station[ station.inventory.getCraftingIngredientStorageFirstSlot() + 3u ] = stack( TestItem_Helmet, 1u );
        const std::vector< uint32_t > crowded = slotsOf( station );
        const ServerRecipe& tooMuch = recipeOf( { of( TestItem_Plank, 1u ), of( TestItem_Ore, 12u ) } );
        // The plank takes the one free slot, and then 12 ore find no room. The station returns to
        // its crowded state, and the player's counts come back as 12 ore and 1 plank.
        EXPECT_FALSE( moveCraftingIngredients( &player.inventory, &station.inventory, nullptr, 0u, playerRange, storage,
                                               &items, &tooMuch ) );
        EXPECT_EQ( crowded, slotsOf( station ) );
        uint32_t ore = player.inventory.countItemInRange( Ore, playerRange );
        EXPECT_EQ( 12u, ore );
        EXPECT_EQ( 1u, player.inventory.countItemInRange( Plank, playerRange ) );

        // Room for all: every ingredient moves, and a recipe without any succeeds at once.
        for( uint32_t slot = 1u; slot < 4u; ++slot )
        {
            station[ station.inventory.getCraftingIngredientStorageFirstSlot() + slot ] = makeEmptyItemStack();
        }
        const ServerRecipe& fits = recipeOf( { of( TestItem_Ore, 11u ), of( TestItem_Plank, 1u ) } );
        // The 11 ore leave 1 of the player's 12 behind.
        EXPECT_TRUE( moveCraftingIngredients( &player.inventory, &station.inventory, nullptr, 0u, playerRange, storage,
                                              &items, &fits ) );
        EXPECT_EQ( 1u, player.inventory.countItemInRange( Ore, playerRange ) );
        EXPECT_EQ( 0u, player.inventory.countItemInRange( Plank, playerRange ) );
        EXPECT_EQ( 11u, station.inventory.countItemInRange( Ore, storage ) );
        EXPECT_EQ( 1u, station.inventory.countItemInRange( Plank, storage ) );
        const ServerRecipe& nothing = recipeOf( {} );
        // A recipe that lists no ingredient never touches the inventories, so null inventories
        // pass.
        EXPECT_TRUE( moveCraftingIngredients( nullptr, nullptr, nullptr, 0u, playerRange, storage, &items, &nothing ) );
    }

    TEST_F( CraftingFixture, CancellingGivesTheIngredientsBackAndDropsWhatDoesNotFit )
    {
        EventSystemFixture events;
        ASSERT_TRUE( events.system.registerEventType< LootDropItemStackEventData >( 16u, 4u ) );
        ASSERT_TRUE( events.system.registerEventType< InventorySlotChangedEventData >( 64u, 4u ) );
        const InventorySlotRange storage = station.inventory.getCraftingIngredientStorageRange();
        const uint32_t first = station.inventory.getCraftingIngredientStorageFirstSlot();
        station[ first ] = stack( Ore, 10u );
        station[ first + 1u ] = stack( Ore, 4u );
        station[ first + 2u ] = stack( Plank, 3u );
        // The player has room for one more ore stack only.
        player[ 0 ] = stack( Plank, 99u );
        player[ 1 ] = stack( Plank, 99u );
        player[ 2 ] = stack( Plank, 99u );
        player[ 3 ] = stack( Plank, 99u );
        player[ 4 ] = stack( Plank, 99u );
        const ServerRecipe& recipe = recipeOf( { of( TestItem_Ore, 12u ), of( TestItem_Plank, 2u ) } );
        RecordingHandler drops( { LootDropItemStackEventData::SignatureCrc } );
        events.system.addHandler( &drops );
        // Answers true even though part of what is given back is dropped.
        EXPECT_TRUE( cancelCrafting( &player.inventory, &station.inventory, &events.system, 1u, Vector3{ 3.0f, 4.0f, 5.0f, 0.0f },
                                     playerRange, storage, &items, &recipe ) );
        events.system.dispatchEvents();
        // 12 ore left the storage: 10 into the free slot, 2 dropped; 2 planks left the storage, neither fits.
        EXPECT_EQ( 2u, station.inventory.countItemInRange( Ore, storage ) );
        EXPECT_EQ( 1u, station.inventory.countItemInRange( Plank, storage ) );
        EXPECT_EQ( 10u, player.inventory.countItemInRange( Ore, playerRange ) );
        // One drop for each ingredient that did not fit, in recipe order: ore first, then planks.
        ASSERT_EQ( 2u, drops.received.size() );
        const auto* pOre = static_cast< const LootDropItemStackEventData* >( drops.received[ 0 ]->pData );
        EXPECT_STREQ( "cancelCrafting", drops.received[ 0 ]->pSourceName );
        EXPECT_EQ( uint32_t( LootDropStyle_Default ), pOre->dropStyle );
        EXPECT_FLOAT_EQ( 5.0f, pOre->position.y );
        EXPECT_FLOAT_EQ( 1.0f, pOre->lootSourceOrientation.w );
        // The drops name no dropping entity.
        EXPECT_EQ( InvalidEntityId, pOre->droppingEntityId );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 2u ), pOre->itemStack ) );
        const auto* pPlank = static_cast< const LootDropItemStackEventData* >( drops.received[ 1 ]->pData );
        EXPECT_TRUE( isSameItemStack( stack( Plank, 2u ), pPlank->itemStack ) );
        events.system.removeListener( &drops );

        // An ingredient the registry does not know ends the cancel at once.
        const ServerRecipe& unknown = recipeOf( { RecipeItemStack{ 0x5eedu, 1u } } );
        // The event system is null, which this cancel never reaches.
        EXPECT_FALSE( cancelCrafting( &player.inventory, &station.inventory, nullptr, 1u, Vector3{}, playerRange, storage,
                                      &items, &unknown ) );
    }

    TEST( RecipeItemStacks, AnEntityItemGetsNoEntityYetAndAnUnknownItemNoStack )
    {
        TestItems items;
        ItemStack made;
        // A plain item keeps the requested quantity as its count.
        EXPECT_TRUE( makeItemStack( &made, RecipeItemStack{ getTestItemId( TestItem_Ore ), 7u }, &items ) );
        EXPECT_TRUE( isSameItemStack( stack( Ore, 7u ), made ) );
        EXPECT_TRUE( makeItemStack( &made, RecipeItemStack{ getTestItemId( TestItem_Pet ), 1u }, &items ) );
        // An entity item keeps its index, but its size-or-id field holds 0xffff instead of the
        // quantity 1.
        EXPECT_TRUE( isSameItemStack( stack( PetIndex, 0xffffu ), made ) );
        EXPECT_FALSE( makeItemStack( &made, RecipeItemStack{ 0x5eedu, 1u }, &items ) );
        // A failed make still writes the invalid index, so the stack is defined even after false.
        EXPECT_EQ( InvalidItemIndex, made.itemIndex.value );
    }
}  // namespace quor
