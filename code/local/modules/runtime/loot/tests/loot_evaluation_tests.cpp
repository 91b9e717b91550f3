/*
 * Tests loot table evaluation. Each test builds tables from the support helpers and evaluates them
 * through an Evaluator, which bundles a seeded generator, the test items and players, and a ring
 * that collects the pushed stacks until drain empties it. Outcomes that depend on chance are
 * predicted by replaying the same seed on a separate twin generator, or by checking the same
 * assertion across many seeds. Further tests cover the chance factor, table lookup by CRC, and the
 * table checker directly.
 */
#include "loot/tests/loot_test_support.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

namespace quor::test
{
    namespace
    {
        // Evaluator owns everything one evaluation reads and writes, so each test case starts from
        // fresh state.
        struct Evaluator
        {
            LootTestItems items;
            LootTestPlayers players;
            MersenneTwister random{};
            LootStackRingOf< LootTableRingCapacity > ring;

            explicit Evaluator( uint32_t seed = 5489u ) { random.seed( seed ); }
            LootEvaluationContext context() { return LootEvaluationContext{ &random, &items, &players }; }
            // Returns the evaluation's result code and leaves the dropped stacks in ring.
            uint32_t run( const LootDropTable& table ) { return processLootDropTable( &ring, context(), table ); }
        };

        // Gives a generator in the same state as an Evaluator built with that seed, so a test can
        // replay its draws.
        MersenneTwister seeded( uint32_t seed )
        {
            MersenneTwister random{};
            random.seed( seed );
            return random;
        }
    }  // namespace

    TEST( LootEvaluation, AnAbsoluteEntryAtChance100AlwaysDropsAndAtChance0OnlyOnADrawOfExactly0 )
    {
        // The count range is 1 to 1, so each drop is exactly one stack.
        const std::vector< AbsoluteChanceDropEntry > always = { makeAbsolute( OreId, 100.0f, 1u, 1u ) };
        for( uint32_t seed = 1u; seed <= 50u; ++seed )
        {
            Evaluator evaluator( seed );
            EXPECT_EQ( evaluator.run( makeTable( always ) ), LootDropResult_Ok );
            EXPECT_EQ( drain( &evaluator.ring ).size(), 1u ) << seed;
        }
        const std::vector< AbsoluteChanceDropEntry > never = { makeAbsolute( OreId, 0.0f, 1u, 1u ) };
        // Seed 0's first word is 0, so the first draw is exactly 0: "u <= chance" lets it drop.
        ASSERT_EQ( seeded( 0u ).nextFloatInRange( 0.0f, LootChanceDrawEnd ), 0.0f );
        Evaluator zero( 0u );
        zero.run( makeTable( never ) );
        EXPECT_EQ( drain( &zero.ring ).size(), 1u );
        // Every seed from 1 to 50 draws above 0, so the chance-0 entry never drops for them.
        for( uint32_t seed = 1u; seed <= 50u; ++seed )
        {
            Evaluator evaluator( seed );
            evaluator.run( makeTable( never ) );
            EXPECT_TRUE( drain( &evaluator.ring ).empty() ) << seed;
        }
    }

    TEST( LootEvaluation, OnlyTheListedDrawsAreTaken )
    {
        // Two absolute entries (the first always drops with a drawn count), a group that never fires, one that always
        // fires: u, count, u, u(group), u(group), pick, count.
        const std::vector< AbsoluteChanceDropEntry > entries = { makeAbsolute( OreId, 100.0f, 1u, 5u ),
                                                                 makeAbsolute( GemId, 0.0f, 1u, 5u ) };
        const std::vector< WeightedChanceDropEntry > picks = { makeWeighted( GemId, 10.0f, 2u ) };
        std::vector< WeightedDropGroup > groups( 2u );
        groups[ 0 ].absoluteDropChance = 0.0f;
        groups[ 0 ].dropEntries = { picks.data(), 1u };
        groups[ 1 ].absoluteDropChance = 100.0f;
        groups[ 1 ].dropEntries = { picks.data(), 1u };
        Evaluator evaluator( 77u );
        MersenneTwister twin = seeded( 77u );
        evaluator.run( makeTable( entries, groups ) );
        // Skips the seven draws listed above on the twin generator.
        for( uint32_t draw = 0u; draw < 7u; ++draw )
        {
            twin.nextUint32();
        }
        // Equal next words show that evaluation took exactly seven draws.
        EXPECT_EQ( evaluator.random.nextUint32(), twin.nextUint32() );
        // The two stacks are Ore from the first entry and Gem from the group that always fires.
        EXPECT_EQ( drain( &evaluator.ring ).size(), 2u );
    }

    TEST( LootEvaluation, AWeightedPickFollowsTheScaledWeights )
    {
        // Entry A holds (0, 50] at factor 0.1 (no player may use it), B (50, 100] at factor 1: A weighs 5, B grows by
        // W / (W - 0.9 x 50) = 100 / 55 to 90.9; with both at factor 1 the weights stay 50 and 50.
        const std::vector< WeightedChanceDropEntry > picks = { makeWeighted( OreId, 50.0f, 1u ),
                                                               makeWeighted( GemId, 100.0f, 1u ) };
        std::vector< WeightedDropGroup > groups( 1u );
        groups[ 0 ].absoluteDropChance = 100.0f;
        groups[ 0 ].dropEntries = { picks.data(), 2u };
        const LootDropTable table = makeTable( {}, groups );
        struct Case
        {
            ItemId unusable;
            float weightA;
            float weightB;
        };
        // In the first case no item is unusable (0), so the weights stay 50 and 50. In the second
        // case Ore is unusable and is scaled down.
        const Case cases[] = { { 0u, 50.0f, 50.0f }, { OreId, 5.0f, 50.0f * 100.0f / 55.0f } };
        for( const Case& c : cases )
        {
            uint32_t picksOfA = 0u;
            for( uint32_t seed = 1u; seed <= 200u; ++seed )
            {
                Evaluator evaluator( seed );
                evaluator.players.unusableItem = c.unusable;
                MersenneTwister twin = seeded( seed );
                // The twin skips the group's chance draw, then draws the pick from the same range
                // the evaluation uses, so drawn fixes which entry must be picked.
                twin.nextFloatInRange( 0.0f, LootChanceDrawEnd );
                const float drawn = twin.nextFloatInRange( 0.0001f, c.weightA + c.weightB );
                evaluator.run( table );
                const std::vector< ItemStack > stacks = drain( &evaluator.ring );
                ASSERT_EQ( stacks.size(), 1u );
                // Worked example: a draw of 30 picks Ore when A weighs 50, but Gem when A weighs
                // 5.
                const uint16_t expected = drawn <= c.weightA ? OreIndex : GemIndex;
                EXPECT_EQ( stacks[ 0 ].itemIndex.value, expected ) << seed;
                picksOfA += stacks[ 0 ].itemIndex.value == OreIndex ? 1u : 0u;
            }
            if( c.unusable != 0u )
            {
                // With A at about 5 of 95.9, roughly 10 of 200 picks land on A, well under 40.
                EXPECT_LT( picksOfA, 40u );
            }
        }
    }

    TEST( LootEvaluation, EntriesPushTheirStacksByCountStackSizePlayersAndEntityItems )
    {
        struct Case
        {
            const char* name;
            ItemId item;
            uint32_t count;
            uint16_t maxSpawnStackSize;
            bool scalePerPlayer;
            uint8_t players;
            std::vector< uint16_t > sizes;  // of ordinary stacks; entity items: one 0xFFFF per unit
        };
        // Worked examples: a count of 7 at spawn size 3 splits into 3, 3 and 1. Per-player scaling
        // with 3 players pushes one stack of 2 per player, and with 0 players pushes nothing.
        const Case cases[] = {
            { "whole count", OreId, 7u, 0u, false, 1u, { 7u } },
            { "split by the spawn size", OreId, 7u, 3u, false, 1u, { 3u, 3u, 1u } },
            { "per player", OreId, 2u, 0u, true, 3u, { 2u, 2u, 2u } },
            { "no player", OreId, 2u, 0u, true, 0u, {} },
            { "entity item units", PetId, 5u, 0u, false, 2u, { 0xFFFFu, 0xFFFFu, 0xFFFFu, 0xFFFFu, 0xFFFFu } },
            { "count 0", OreId, 0u, 0u, false, 1u, {} },
        };
        for( const Case& c : cases )
        {
            LootTestItems items;
            MersenneTwister random = seeded( 3u );
            LootStackRingOf< LootTableRingCapacity > ring;
            // Chance 100 with an equal minimum and maximum fixes the count, so only the stacks'
            // shape varies.
            BaseDropEntry entry = makeAbsolute( c.item, 100.0f, c.count, c.count );
            entry.maxSpawnStackSize = c.maxSpawnStackSize;
            entry.scalePerPlayer = c.scalePerPlayer;
            // The result is Ok even where nothing is pushed, as for count 0 or no player.
            EXPECT_EQ( dropLootEntry( &ring, &items, &random, entry, c.players ), LootDropResult_Ok ) << c.name;
            const std::vector< ItemStack > stacks = drain( &ring );
            ASSERT_EQ( stacks.size(), c.sizes.size() ) << c.name;
            for( size_t index = 0u; index < stacks.size(); ++index )
            {
                EXPECT_EQ( stacks[ index ].itemIndex.value, c.item == PetId ? PetIndex : OreIndex ) << c.name;
                EXPECT_EQ( stacks[ index ].stackSizeOrPideId, c.sizes[ index ] ) << c.name;
            }
        }
    }

    TEST( LootEvaluation, AnUnknownItemSkipsItsEntryAndAFullRingEndsTheEvaluation )
    {
        Evaluator unknown;
        const std::vector< AbsoluteChanceDropEntry > entries = { makeAbsolute( UnknownId, 100.0f, 1u, 1u ),
                                                                 makeAbsolute( GemId, 100.0f, 1u, 1u ) };
        {
            // Its factor is 0 (traced), so it drops only on a draw of 0; pushed directly it answers 1.
            TraceRecorder traces;
            EXPECT_EQ( unknown.run( makeTable( entries ) ), LootDropResult_Ok );
            EXPECT_TRUE( traces.contains( TraceLevel_Error, "[calculateDroppedScalar] Invalid ItemID\n" ) );
        }
        // Only the Gem stack arrives.
        EXPECT_EQ( drain( &unknown.ring ).size(), 1u );
        EXPECT_EQ( dropLootEntry( &unknown.ring, &unknown.items, &unknown.random, entries[ 0 ], 1u ),
                   LootDropResult_UnknownItem );

        Evaluator full;
        const std::vector< AbsoluteChanceDropEntry > many = { makeAbsolute( PetId, 100.0f, 60u, 60u ),
                                                              makeAbsolute( PetId, 100.0f, 10u, 10u ),
                                                              makeAbsolute( OreId, 100.0f, 1u, 1u ) };
        // 60 entity units and then 10 more exceed the ring, so evaluation reports RingFull before
        // the Ore entry is reached.
        EXPECT_EQ( full.run( makeTable( many ) ), LootDropResult_RingFull );
        EXPECT_EQ( full.ring.count, LootTableRingCapacity );
        const std::vector< ItemStack > stacks = drain( &full.ring );
        // The ring ends on a Pet stack because it filled during the entity units.
        EXPECT_EQ( stacks.back().itemIndex.value, PetIndex );
    }

    TEST( LootEvaluation, ANestedTableStandsForItsEntry )
    {
        Evaluator evaluator;
        const std::vector< AbsoluteChanceDropEntry > inner = { makeAbsolute( GemId, 100.0f, 2u, 2u ) };
        AbsoluteChanceDropEntry outer = makeAbsolute( OreId, 100.0f, 9u, 9u );
        outer.dropTable = makeTable( inner );
        const std::vector< AbsoluteChanceDropEntry > entries = { outer };
        evaluator.run( makeTable( entries ) );
        const std::vector< ItemStack > stacks = drain( &evaluator.ring );
        ASSERT_EQ( stacks.size(), 1u );
        // The outer entry's own Ore x9 is ignored; only the inner table's Gem x2 is pushed.
        EXPECT_TRUE( isSameItemStack( stacks[ 0 ], makeItemStack( GemIndex, 2u ) ) );
    }

    TEST( LootEvaluation, TheChanceFactorFallsToATenthWhereThePlayersCannotUseOrNeedTheItem )
    {
        struct Case
        {
            const char* name;
            void ( *setUp )( LootTestPlayers* pPlayers );
            ItemDropType dropType;
            float factor;
        };
        // The factor drops to 0.1 when every player knows the recipe, or when its output is known
        // and unusable; an unknown output keeps 1. A capped attribute lowers only the drop type
        // that restores it: Health for HealthRegen, Mana for ManaRegen, and CharacterLevel for
        // ExpIncrease.
        const Case cases[] = {
            { "usable", []( LootTestPlayers* ) {}, ItemDropType_None, 1.0f },
            { "no class may use it", []( LootTestPlayers* p ) { p->unusableItem = OreId; }, ItemDropType_None, 0.1f },
            { "every player knows its recipe",
              []( LootTestPlayers* p ) {
                  p->recipeItem = OreId;
                  p->recipeId = 7u;
                  p->allKnowRecipe = true;
              },
              ItemDropType_None, 0.1f },
            { "nobody may use the recipe's output",
              []( LootTestPlayers* p ) {
                  p->recipeItem = OreId;
                  p->recipeId = 7u;
                  p->recipeOutputKnown = true;
                  p->recipeOutputUsable = false;
              },
              ItemDropType_None, 0.1f },
            { "the recipe's output unknown",
              []( LootTestPlayers* p ) {
                  p->recipeItem = OreId;
                  p->recipeId = 7u;
                  p->recipeOutputUsable = false;
              },
              ItemDropType_None, 1.0f },
            { "health full", []( LootTestPlayers* p ) { p->cappedAttribute = LootAttribute_Health; },
              ItemDropType_HealthRegen, 0.1f },
            { "mana full but health regeneration", []( LootTestPlayers* p ) { p->cappedAttribute = LootAttribute_Mana; },
              ItemDropType_HealthRegen, 1.0f },
            { "mana full", []( LootTestPlayers* p ) { p->cappedAttribute = LootAttribute_Mana; },
              ItemDropType_ManaRegen, 0.1f },
            { "level capped", []( LootTestPlayers* p ) { p->cappedAttribute = LootAttribute_CharacterLevel; },
              ItemDropType_ExpIncrease, 0.1f },
        };
        for( const Case& c : cases )
        {
            Evaluator evaluator;
            c.setUp( &evaluator.players );
            BaseDropEntry entry = makeAbsolute( OreId, 100.0f, 1u, 1u );
            entry.itemDropType = c.dropType;
            // The factor is computed directly, so no draw is involved.
            EXPECT_FLOAT_EQ( calculateDroppedScalar( evaluator.context(), entry ), c.factor ) << c.name;
        }
    }

    TEST( LootEvaluation, TablesAreFoundByTheFirstReferenceWithTheirCrc )
    {
        const LootDropTable first{};
        const LootDropTable second{};
        const LootDropTableGenericResource holders[] = { { &first }, { &second } };
        const LootDropTableReference references[] = { { { &holders[ 0 ] }, 0x11u, "a" },
                                                       { { &holders[ 1 ] }, 0x11u, "b" },
                                                       { { nullptr }, 0x22u, "c" } };
        // Two references share CRC 0x11, and the first one in list order wins.
        EXPECT_EQ( findLootDropTable( references, 3u, 0x11u ), &references[ 0 ] );
        EXPECT_EQ( findLootDropTableData( references, 3u, 0x11u ), &first );
        // Neither 0 nor an unlisted CRC finds a reference.
        EXPECT_EQ( findLootDropTable( references, 3u, 0u ), nullptr );
        EXPECT_EQ( findLootDropTable( references, 3u, 0x33u ), nullptr );
        // A listed reference whose holder is null yields no table data.
        EXPECT_EQ( findLootDropTableData( references, 3u, 0x22u ), nullptr );
    }

    TEST( LootEvaluation, MalformedTablesAreNamedByTheirFault )
    {
        const std::vector< AbsoluteChanceDropEntry > sound = { makeAbsolute( OreId, 50.0f, 1u, 2u ) };
        const std::vector< AbsoluteChanceDropEntry > reversed = { makeAbsolute( OreId, 50.0f, 5u, 2u ) };
        const std::vector< AbsoluteChanceDropEntry > overChance = { makeAbsolute( OreId, 101.0f, 1u, 2u ) };
        const std::vector< WeightedChanceDropEntry > descending = { makeWeighted( OreId, 50.0f, 1u ),
                                                                    makeWeighted( GemId, 40.0f, 1u ) };
        // 41 entries, one past the group limit.
        const std::vector< WeightedChanceDropEntry > tooMany( 41u, makeWeighted( OreId, 1.0f, 1u ) );
        std::vector< WeightedDropGroup > descendingGroup( 1u );
        descendingGroup[ 0 ].absoluteDropChance = 10.0f;
        descendingGroup[ 0 ].dropEntries = { descending.data(), 2u };
        std::vector< WeightedDropGroup > largeGroup( 1u );
        largeGroup[ 0 ].absoluteDropChance = 10.0f;
        largeGroup[ 0 ].dropEntries = { tooMany.data(), 41u };
        struct Case
        {
            LootDropTable table;
            LootDropTableFault fault;
        };
        const Case cases[] = {
            { makeTable( sound ), LootDropTableFault_None },
            { makeTable( reversed ), LootDropTableFault_CountRange },
            { makeTable( overChance ), LootDropTableFault_Chance },
            { makeTable( {}, descendingGroup ), LootDropTableFault_RangeNotAscending },
            { makeTable( {}, largeGroup ), LootDropTableFault_GroupTooLarge },
        };
        for( const Case& c : cases )
        {
            // The fault text only labels the case that fails.
            EXPECT_EQ( checkLootDropTable( c.table ).fault, c.fault ) << getLootDropTableFaultText( c.fault );
        }
    }
}  // namespace quor::test
