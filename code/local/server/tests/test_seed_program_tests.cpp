#include "program_test_fixtures.h"

// The test build's seed switch as the program tests use it: a test's own seed is the one the program runs with, and
// a switch given twice is refused instead of being half used.

namespace quor
{
    TEST( TestSwitchProgram, ATestsOwnSeedReplacesTheHarnessSeedAndARepeatedSwitchIsRefused )
    {
        ProgramFolder program;
        // The harness adds its default seed only where the test names none: the program starts and quits.
        const ProgramRun own = program.run( "-testSeed 9 -testQuitWhenStarted" );
        EXPECT_EQ( 0, own.exitCode ) << own.errors;

        // A switch given twice by the test itself.
        const ProgramRun twice = program.run( "-testSeed 9 -testSeed 3 -testQuitWhenStarted" );
        EXPECT_EQ( 2, twice.exitCode );
        EXPECT_TRUE( contains( twice.errors, "-testSeed is given twice" ) ) << twice.errors;
    }
}  // namespace quor
