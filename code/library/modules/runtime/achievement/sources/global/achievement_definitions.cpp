/*
 * Holds the achievement table as static arrays and hands out one table record that points into
 * them. The record and every string it reaches live for the whole program, so callers may keep the
 * pointers. The order array lists indices 0 to 28 ascending, and each definition row sits at its
 * own index. Rows fill the fields in declaration order: index, target, name, description, id,
 * platform name, the two numeric platform ids, and the further platform id, which is empty in
 * every row. The numeric ids must be kept exactly as written. For example, row 5 ("06_20_islands")
 * has 6 and 46 while row 4 has 7 and 47, and row 28 holds number 3, which pushes rows 2 and 3 to
 * numbers 4 and 5.
 */
#include "achievement/sources/global/achievement_definitions.h"

namespace quor
{
    namespace
    {
        // Both arrays are sized by AchievementCount. An extra initializer fails to compile, while
        // a missing one would silently be filled with zero.
        const uint32_t s_achievementOrder[ AchievementCount ] = { 0u,  1u,  2u,  3u,  4u,  5u,  6u,  7u,  8u,  9u,
                                                                  10u, 11u, 12u, 13u, 14u, 15u, 16u, 17u, 18u, 19u,
                                                                  20u, 21u, 22u, 23u, 24u, 25u, 26u, 27u, 28u };

        // The numeric platform ids are the services' own and do not follow the table's order.
        const AchievementDefinition s_achievementDefinitions[ AchievementCount ] = {
            { 0u, 1u, "01_boss_worm", "Defeat the Boss Worm without defeating any Small Worm.", 0u, "ACHI_001", 1u, 42u,
              "" },
            { 1u, 1u, "02_boss_dragon", "Defeat the Boss Dragon with 5 Dragon Man alive.", 1u, "ACHI_002", 2u, 43u,
              "" },
            { 2u, 1u, "03_workbench_island", "Place a Workbench on every Island.", 2u, "ACHI_003", 4u, 44u, "" },
            { 3u, 1u, "04_first_portal", "Use a Portal for the first time.", 3u, "ACHI_004", 5u, 45u, "" },
            { 4u, 1u, "05_all_islands", "Discover all Islands.", 4u, "ACHI_005", 7u, 47u, "" },
            { 5u, 20u, "06_20_islands", "Unlock 20 Islands.", 5u, "ACHI_006", 6u, 46u, "" },
            { 6u, 1u, "07_upgrade_workbench_max", "Upgrade the Workbench to the maximum Level.", 6u, "ACHI_007", 8u,
              48u, "" },
            { 7u, 1u, "08_upgrade_anvil_max", "Upgrade the Anvil to the maximum Level.", 7u, "ACHI_008", 9u, 49u, "" },
            { 8u, 1u, "09_upgrade_altar_max", "Upgrade the Altar to the maximum Level.", 8u, "ACHI_009", 10u, 50u, "" },
            { 9u, 1u, "10_first_item", "Craft your first Item.", 9u, "ACHI_010", 11u, 51u, "" },
            { 10u, 50u, "11_craft_50_items", "Craft 50 Items.", 10u, "ACHI_011", 12u, 52u, "" },
            { 11u, 1000u, "12_craft_1000_items", "Craft 1000 Items.", 11u, "ACHI_012", 13u, 53u, "" },
            { 12u, 10u, "13_mine_10_blocks", "Mine 10 Blocks.", 12u, "ACHI_013", 14u, 54u, "" },
            { 13u, 53596u, "14_lots_blocks", "Mine 53,596 Blocks.", 13u, "ACHI_014", 15u, 55u, "" },
            { 14u, 1u, "15_defeat_boss_worm", "Defeat the Boss 1.", 14u, "ACHI_015", 16u, 56u, "" },
            { 15u, 1u, "16_defeat_boss_dragon", "Defeat the Boss 2.", 15u, "ACHI_016", 17u, 57u, "" },
            { 16u, 1u, "17_defeat_boss_ghostking", "Defeat the Boss 3.", 16u, "ACHI_017", 18u, 58u, "" },
            { 17u, 1u, "18_tutorial_complete", "Complete all Tutorial Parts.", 17u, "ACHI_018", 19u, 59u, "" },
            { 18u, 1u, "19_rabbit", "Collect and equip the complete Rabbit Armor and eat a carrot.", 18u, "ACHI_019",
              20u, 60u, "" },
            { 19u, 1u, "20_first_levelup", "First Level Up.", 19u, "ACHI_020", 21u, 61u, "" },
            { 20u, 1u, "21_level_10", "Reach Level 10.", 20u, "ACHI_021", 22u, 62u, "" },
            { 21u, 1u, "22_level_20", "Reach Level 20.", 21u, "ACHI_022", 23u, 63u, "" },
            { 22u, 1u, "23_level_30", "Reach Level 30.", 22u, "ACHI_023", 24u, 64u, "" },
            { 23u, 1u, "24_ghostworld_island", "Discover the Ghostworld.", 23u, "ACHI_024", 25u, 65u, "" },
            { 24u, 1u, "25_first_event", "Encounter your first Event.", 24u, "ACHI_025", 26u, 67u, "" },
            { 25u, 10u, "26_10_events", "Complete 10 Event Quests.", 25u, "ACHI_026", 27u, 68u, "" },
            { 26u, 50u, "27_50_events", "Complete 50 Event Quests.", 26u, "ACHI_027", 28u, 69u, "" },
            { 27u, 200u, "28_200_events", "Complete 200 Event Quests.", 27u, "ACHI_028", 29u, 70u, "" },
            { 28u, 1u, "29_boss_hollowking", "Defeat the Boss without taking damage.", 28u, "ACHI_029", 3u, 66u, "" },
        };

        // The count comes from the same constant that sizes both arrays. A reader walking pOrder
        // or pDefinitions up to count stays inside them.
        const AchievementDefinitionTable s_achievementTable = { s_achievementOrder, s_achievementDefinitions,
                                                                AchievementCount };
    }  // namespace

    // Returns a reference to the single namespace-scope record; nothing is built or copied per
    // call.
    const AchievementDefinitionTable& getAchievementDefinitions()
    {
        return s_achievementTable;
    }
}  // namespace quor
