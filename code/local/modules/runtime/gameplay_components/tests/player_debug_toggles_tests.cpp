/*
 * Checks how the debug toggles in a session settings mask rewrite a player's attribute records in
 * place. Each case builds a fresh seven-record block, applies one mask and reads back health,
 * oxygen, mana and an unrelated attribute. The expectations are that god mode raises health and
 * oxygen to their max, infinite mana raises mana, and other bits and attributes leave values as
 * they were.
 */
#include "gameplay_components/sources/global/player_debug_toggles.h"

#include "vx_impacts/sources/global/attribute.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        // A player's attributes as an impact lays them out: each value followed by its max child.
        struct PlayerAttributes
        {
            Attribute records[ 7 ] = {};

            // Records 0, 2 and 4 are values with their max at the next index; when withOxygen is
            // false the second pair carries a name the toggles do not recognise, so god mode must
            // skip it while still filling health.
            explicit PlayerAttributes( bool withOxygen )
            {
                set( 0u, PlayerHealthAttribute, 12.0f, 100.0f );
                set( 2u, withOxygen ? PlayerOxygenAttribute : 0x0e0e0e0eu, 3.0f, 30.0f );
                set( 4u, PlayerManaAttribute, 1.0f, 50.0f );
                // Record 6 gets a full name but no nameId and no max link, and every case expects
                // its value of 7 to survive.
                records[ 6 ].fullNameId = 0x51515151u;  // an attribute no toggle touches
                records[ 6 ].value = 7.0f;
            }
            void set( uint32_t index, uint32_t name, float value, float max )
            {
                records[ index ].nameId = name;
                records[ index ].fullNameId = name;
                records[ index ].value = value;
                // Links are byte offsets between records: the value points one Attribute forward
                // to its max, and the max points one Attribute back to its parent.
                records[ index ].maxLink = int16_t( sizeof( Attribute ) );
                records[ index + 1u ].value = max;
                records[ index + 1u ].parentLink = int16_t( -int32_t( sizeof( Attribute ) ) );
            }
            float health() const { return records[ 0 ].value; }
            float oxygen() const { return records[ 2 ].value; }
            float mana() const { return records[ 4 ].value; }
        };
    }  // namespace

    TEST( PlayerDebugToggles, GodModeFillsHealthAndOxygenInfiniteManaTheMana )
    {
        const struct
        {
            uint32_t settings;
            bool withOxygen;
            float health, oxygen, mana;
        } cases[] = {
            { 0u, true, 12.0f, 3.0f, 1.0f },
            { SessionGameplaySettingsMask_GodMode, true, 100.0f, 30.0f, 1.0f },
            { SessionGameplaySettingsMask_GodMode, false, 100.0f, 3.0f, 1.0f },  // no oxygen: the rest still fills
            { SessionGameplaySettingsMask_InfiniteMana, true, 12.0f, 3.0f, 50.0f },
            { SessionGameplaySettingsMask_GodMode | SessionGameplaySettingsMask_InfiniteMana, true, 100.0f, 30.0f,
              50.0f },
            { SessionGameplaySettingsMask_DisableGrowing, true, 12.0f, 3.0f, 1.0f },
        };
        for( const auto& c : cases )
        {
            PlayerAttributes player( c.withOxygen );
            // The count is the number of records, 7, so it includes the max children and the
            // untouched record.
            applyDebugTogglesToAttributes( player.records, 7u, c.settings );
            EXPECT_EQ( player.health(), c.health ) << c.settings;
            EXPECT_EQ( player.oxygen(), c.oxygen ) << c.settings;
            EXPECT_EQ( player.mana(), c.mana ) << c.settings;
            EXPECT_EQ( player.records[ 6 ].value, 7.0f );
        }
        // A null array with a count of zero must return without touching memory; the test only
        // fails here if the call crashes.
        applyDebugTogglesToAttributes( nullptr, 0u, SessionGameplaySettingsMask_GodMode );
    }
}  // namespace quor
