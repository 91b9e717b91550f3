/*
 * Checks the per-frame air and drowning update against a table of single frames. Each case starts
 * from a given state, runs updatePlayerAir once with its fluid level, and compares the flags, air,
 * health and the returned start-of-drowning result with the expected values.
 */
#include "player_control/sources/global/player_air.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        constexpr uint32_t UnderWater = PlayerStateFlag_IsUnderWater;
        constexpr uint32_t Drowning = PlayerStateFlag_IsDrowning;

        TEST( PlayerAir, FramesUnderWaterAndOut )
        {
            // One frame: the state before, the fluid level that frame, the expected state after,
            // and whether this frame is the one that starts drowning.
            struct Case
            {
                // Printed with every failed expectation, so a failure names its case.
                const char* pWhat;
                PlayerAirState before;
                float fluidLevel;
                PlayerAirState after;
                bool startsDrowning;
            };
            // dt 0.5 s, maximum air 10, maximum health 100.
            const Case cases[] = {
                { "air falls", { 0u, 10.0f, 100.0f }, 0.8f, { UnderWater, 9.0f, 100.0f }, false },
                { "air stops at 0", { UnderWater, 0.5f, 100.0f }, 1.0f, { UnderWater, 0.0f, 100.0f }, false },
                { "first frame without air", { UnderWater, 0.0f, 100.0f }, 1.0f, { UnderWater | Drowning, 0.0f, 75.0f },
                  true },
                { "drowning goes on", { UnderWater | Drowning, 0.0f, 75.0f }, 1.0f,
                  { UnderWater | Drowning, 0.0f, 50.0f }, false },
                { "health stops at 0", { UnderWater | Drowning, 0.0f, 10.0f }, 1.0f,
                  { UnderWater | Drowning, 0.0f, 0.0f }, false },
                { "the dead do not drown", { UnderWater, 0.0f, 0.0f }, 1.0f, { UnderWater, 0.0f, 0.0f }, false },
                { "air left clears drowning", { UnderWater | Drowning, 4.0f, 50.0f }, 1.0f,
                  { UnderWater, 3.0f, 50.0f }, false },
                { "at 0.75 the player is out", { UnderWater | Drowning, 0.0f, 50.0f }, 0.75f, { 0u, 10.0f, 50.0f },
                  false },
                { "out of water", { UnderWater | 1u, 3.0f, 50.0f }, 0.0f, { 1u, 10.0f, 50.0f }, false },
            };
            for( const Case& test : cases )
            {
                // A mutable copy, so each case starts from its own before-state while the table
                // stays const.
                PlayerAirState state = test.before;
                // With dt 0.5 the table expects 1 air lost per frame (10 to 9) and 25 health lost
                // per drowning frame (100 to 75); a fluid level of 0.75 counts as out of the
                // water.
                EXPECT_EQ( updatePlayerAir( &state, test.fluidLevel, 0.5f, 10.0f, 100.0f ), test.startsDrowning )
                    << test.pWhat;
                EXPECT_EQ( state.stateFlags, test.after.stateFlags ) << test.pWhat;
                // EXPECT_FLOAT_EQ allows a few units in the last place, so exact values such as
                // 9.0 and 75.0 compare reliably.
                EXPECT_FLOAT_EQ( state.air, test.after.air ) << test.pWhat;
                EXPECT_FLOAT_EQ( state.health, test.after.health ) << test.pWhat;
            }
        }
    }  // namespace
}  // namespace quor
