/*
 * Tests drive an offline time simulation that catches an island up on seconds that passed while it
 * was not running. A run is a series of step calls with the same inputs until one answers done.
 * The expected 290 calls break down as one first call, 256 calls of a day-cycle pass, 32 calls of
 * a passed-time pass and one final call, with each pass call growing plants 64 times. Growing,
 * visibility and dispatch counts, temporary day times taken from the allocator and the island's
 * own day time are checked afterwards, and reset must bring a run back to its start.
 */
#include "vx_island/sources/global/island_offline_time.h"

#include "island_playing_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"
#include "component_core/sources/global/day_time_state.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        // Calls until done; answers how many calls it took.
        uint64_t runToEnd( OfflineTimeSimulation* pSimulation, test::RecordingAllocator* pAllocator,
                           test::RecordingOfflineServices* pServices, const OfflineTimeInputs& inputs,
                           DayTimeState* pIslandDayTime )
        {
            // The cap of 10000 ends the loop for a simulation that never answers done; the
            // returned count includes the call that did.
            uint64_t calls = 0u;
            bool done = false;
            while( !done && calls < 10000u )
            {
                done = pSimulation->step( pAllocator, pServices, inputs, pIslandDayTime );
                ++calls;
            }
            return calls;
        }

        // The theme day time 0.4 is what a lock writes into the island, which the tests below
        // compare against.
        OfflineTimeInputs makeInputs( uint64_t passedSeconds )
        {
            OfflineTimeInputs inputs = {};
            inputs.passedSeconds = passedSeconds;
            inputs.dayLengthSeconds = DayLengthSeconds;
            inputs.themeDayTime = 0.4f;
            return inputs;
        }
    }  // namespace

    TEST( OfflineTime, CraftingAdvancesOnceByThePassedTime )
    {
        test::RecordingOfflineServices services;
        // One crafting step carries the whole 3600 seconds instead of being split into smaller
        // steps.
        OfflineTimeSimulation::advanceCraftingStations( &services, 3600u );
        ASSERT_EQ( services.craftingSteps.size(), 1u );
        EXPECT_EQ( services.craftingSteps[ 0 ], 3600.0f );
    }

    TEST( OfflineTime, PlantsGrowThroughADayCycleThenThroughThePassedTime )
    {
        const struct
        {
            uint32_t settings;  // 1: LockDownDayTime, 2: DisableGrowing
            uint64_t passed;
        } cases[] = { { 0u, 2048u * 3u }, { 2u, 4096u }, { 1u, 100u }, { 0u, 0u } };
        for( const auto& c : cases )
        {
            test::RecordingAllocator allocator;
            test::RecordingOfflineServices services;
            const test::TraceRecorder traces;
            OfflineTimeInputs inputs = makeInputs( c.passed );
            inputs.settingsLockDayTime = ( c.settings & 1u ) != 0u;
            inputs.disableGrowing = ( c.settings & 2u ) != 0u;
            DayTimeState islandDayTime;
            islandDayTime.setDayTime( 0.9f );
            OfflineTimeSimulation simulation;
            // The call count is the same whatever the settings or passed seconds.
            EXPECT_EQ( runToEnd( &simulation, &allocator, &services, inputs, &islandDayTime ), 1u + 256u + 32u + 1u );
            // 16384 grows in the day-cycle pass (256 calls of 64) plus 2048 in the passed-time
            // pass (32 calls of 64).
            EXPECT_EQ( services.growCalls, 16384u + 2048u );
            EXPECT_EQ( services.visibilityCalls, services.growCalls );
            EXPECT_EQ( services.dispatchCalls, services.growCalls );
            // The day-cycle pass never disables growing; the passed-time pass hands the setting on.
            EXPECT_EQ( services.disabledGrowCalls, inputs.disableGrowing ? 2048u : 0u );
            // Each passed-time grow gets an equal share: for 6144 seconds, 6144 / 2048 = 3.0 per
            // grow; for zero seconds it is 0.
            EXPECT_EQ( services.lastGrowDt, float( c.passed ) / 2048.0f );
            EXPECT_NEAR( services.growDtSum, double( c.passed ), 1e-3 );
            // The island's own day time changes only under a lock.
            EXPECT_EQ( islandDayTime.getDayTime(), inputs.settingsLockDayTime ? 0.4f : 0.9f );
            const std::string trace =
                "[Server] Simulating " + std::to_string( c.passed ) + " seconds of passed time.\n";
            EXPECT_TRUE( traces.contains( trace ) ) << trace;
            // One temporary day time per call of a pass, none left.
            EXPECT_EQ( allocator.countRequests( "new:DayTimeState" ), 256u + 32u );
        }
    }

    TEST( OfflineTime, AThemeThatLocksTheDayTimeSimulatesNothing )
    {
        test::RecordingAllocator allocator;
        test::RecordingOfflineServices services;
        OfflineTimeInputs inputs = makeInputs( 5000u );
        inputs.themeLocksDayTime = true;
        DayTimeState islandDayTime;
        OfflineTimeSimulation simulation;
        // A locked theme ends on the first call after copying the theme day time 0.4 into the
        // island.
        EXPECT_EQ( runToEnd( &simulation, &allocator, &services, inputs, &islandDayTime ), 1u );
        EXPECT_EQ( islandDayTime.getDayTime(), 0.4f );
        EXPECT_EQ( services.growCalls, 0u );
    }

    TEST( OfflineTime, ResetStartsTheSimulationOver )
    {
        test::RecordingAllocator allocator;
        test::RecordingOfflineServices services;
        const OfflineTimeInputs inputs = makeInputs( 10u );
        OfflineTimeSimulation simulation;
        for( uint32_t i = 0u; i < 5u; ++i )
        {
            // Step accepts a null island day time; after five calls the first call plus four pass
            // calls of 64 give progress 256.
            simulation.step( &allocator, &services, inputs, nullptr );
        }
        EXPECT_EQ( simulation.counter, 1u );
        EXPECT_EQ( simulation.progress, 4u * 64u );
        simulation.reset();
        // The full count of 290 again shows that reset cleared counter and progress instead of
        // continuing from 256.
        EXPECT_EQ( runToEnd( &simulation, &allocator, &services, inputs, nullptr ), 290u );
    }
}  // namespace quor
