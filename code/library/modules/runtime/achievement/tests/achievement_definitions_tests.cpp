/*
 * Checks the achievement table in two ways. The first test walks every row and tests the rules
 * each row must keep: order, index, id, target, name and platform-name patterns, description form,
 * and the ranges of the two numeric platform ids. The second test pins exact values for rows whose
 * target or platform ids cannot be derived from those rules. Both tests read the table only
 * through getAchievementDefinitions.
 */
#include "achievement/sources/global/achievement_definitions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace quor
{
    TEST( AchievementDefinitions, TheTableHoldsTwentyNineInOrder )
    {
        const AchievementDefinitionTable& table = getAchievementDefinitions();
        // ASSERT stops the test on a wrong count, so the loop never indexes a table of another
        // size as if it held 29 rows.
        ASSERT_EQ( 29u, table.count );
        std::set< uint32_t > numbers;
        std::set< uint32_t > keys;
        for( uint32_t index = 0u; index < table.count; ++index )
        {
            const AchievementDefinition& definition = table.pDefinitions[ index ];
            EXPECT_EQ( index, table.pOrder[ index ] );
            EXPECT_EQ( index, definition.index );
            EXPECT_EQ( uint64_t( index ), definition.id );
            EXPECT_GE( definition.target, 1u );
            char prefix[ 16 ];  // room for any uint32_t
            // The name must start with the one-based index in two digits and an underscore: index
            // 4 gives "05_", index 28 gives "29_".
            snprintf( prefix, sizeof( prefix ), "%02u_", index + 1u );
            EXPECT_EQ( 0, strncmp( prefix, definition.name, 3u ) ) << definition.name;
            // After the three-character prefix, only lowercase letters, digits and underscores
            // pass.
            for( const char* p = definition.name + 3; *p != '\0'; ++p )
            {
                EXPECT_TRUE( ( *p >= 'a' && *p <= 'z' ) || ( *p >= '0' && *p <= '9' ) || *p == '_' ) << definition.name;
            }
            char platformName[ 16 ];
            // Uses the same one-based index in three digits: index 4 must give "ACHI_005".
            snprintf( platformName, sizeof( platformName ), "ACHI_%03u", index + 1u );
            EXPECT_STREQ( platformName, definition.platformName );
            EXPECT_NE( 0u, strlen( definition.description ) );
            EXPECT_EQ( '.', definition.description[ strlen( definition.description ) - 1u ] );
            // Only non-null is required, so the further platform's id may be empty.
            EXPECT_NE( nullptr, definition.platformId );
            numbers.insert( definition.platformNumber );
            keys.insert( definition.platformKey );
        }
        // Each service's ids are distinct: 1 to 29 and 42 to 70.
        EXPECT_EQ( 29u, numbers.size() );
        // The size check together with the smallest and largest values proves the range. 29
        // distinct values between 1 and 29 must be each of them once, and likewise 42 to 70 for
        // the keys.
        EXPECT_EQ( 1u, *numbers.begin() );
        EXPECT_EQ( 29u, *numbers.rbegin() );
        EXPECT_EQ( 29u, keys.size() );
        EXPECT_EQ( 42u, *keys.begin() );
        EXPECT_EQ( 70u, *keys.rbegin() );
    }

    TEST( AchievementDefinitions, RowsWhereTheOrderOrTheCountsStandOut )
    {
        // One expected row. It holds only the fields whose values the first test cannot derive
        // from the index.
        struct Row
        {
            uint32_t index;
            const char* name;
            uint32_t target;
            const char* description;
            uint32_t platformNumber;
            uint32_t platformKey;
        };
        const Row rows[] = {
            { 0u, "01_boss_worm", 1u, "Defeat the Boss Worm without defeating any Small Worm.", 1u, 42u },
            { 2u, "03_workbench_island", 1u, "Place a Workbench on every Island.", 4u, 44u },
            { 4u, "05_all_islands", 1u, "Discover all Islands.", 7u, 47u },
            { 5u, "06_20_islands", 20u, "Unlock 20 Islands.", 6u, 46u },
            { 11u, "12_craft_1000_items", 1000u, "Craft 1000 Items.", 13u, 53u },
            { 13u, "14_lots_blocks", 53596u, "Mine 53,596 Blocks.", 15u, 55u },
            { 18u, "19_rabbit", 1u, "Collect and equip the complete Rabbit Armor and eat a carrot.", 20u, 60u },
            { 23u, "24_ghostworld_island", 1u, "Discover the Ghostworld.", 25u, 65u },
            { 24u, "25_first_event", 1u, "Encounter your first Event.", 26u, 67u },
            { 27u, "28_200_events", 200u, "Complete 200 Event Quests.", 29u, 70u },
            { 28u, "29_boss_hollowking", 1u, "Defeat the Boss without taking damage.", 3u, 66u },
        };
        const AchievementDefinitionTable& table = getAchievementDefinitions();
        for( const Row& row : rows )
        {
            // row.index is used directly as an array index, so every row must stay below 29.
            const AchievementDefinition& definition = table.pDefinitions[ row.index ];
            EXPECT_STREQ( row.name, definition.name );
            EXPECT_EQ( row.target, definition.target ) << row.name;
            EXPECT_STREQ( row.description, definition.description );
            EXPECT_EQ( row.platformNumber, definition.platformNumber ) << row.name;
            EXPECT_EQ( row.platformKey, definition.platformKey ) << row.name;
        }
    }
}  // namespace quor
