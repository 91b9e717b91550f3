/*
 * Tests for GameFramework::updateFrameTiming and GameFramework::update, run against a fake clock
 * that records every requested sleep and advances by it. The pacing sleep tops each frame up to
 * frameBudgetNs. rawFrameDelta is the time from the previous frame start, including that sleep.
 * frameDelta is taken from the frame time filter unless the filter is turned off, and the
 * application receives a clamped delta. The fixture puts the state tree in the application state
 * without running any step, and gives the context a frame allocator over a 1 MiB block of its own
 * and a 16 ms budget.
 */
#include "gameframework/sources/global/game_framework.h"

#include "gameframework_testsupport/sources/global/framework_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quor
{
    namespace
    {
        // Nanoseconds in a millisecond, the unit used by frameBudgetNs and by the fake clock.
        constexpr uint64_t Millisecond = 1000000u;

        // A context whose tree rests in a state without having run a step, with a frame allocator over memory of
        // its own and the fake clock.
        class FrameTimingTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                GameFramework::initialize( m_pContext.get(), m_arguments.count(), m_arguments.data(), "gf_timing",
                                           &m_application );
                m_application.pFramework = m_pContext.get();
                m_application.quitWhenStarted = false;
                // updateFrameTiming does nothing before the base state is up, so the tree is moved
                // straight to the application state.
                test::moveTreeWithoutSteps( &m_pContext->stateTree, GameFrameworkState_Application );
                // This is the memory the frame allocator works over; TearDown frees it only after
                // the allocator is destroyed.
                m_pRegion = std::aligned_alloc( 16u, RegionSize );
                ASSERT_TRUE(
                    FrameAllocator::create( &m_pContext->frameAllocator, MemoryRange{ m_pRegion, RegionSize } ) );
                m_pContext->frameBudgetNs = 16u * Millisecond;
            }

            void TearDown() override
            {
                // The allocator is destroyed before its region is freed, since it works over that
                // memory.
                FrameAllocator::destroy( &m_pContext->frameAllocator );
                std::free( m_pRegion );
                // Cleared so that a hook capturing one test's locals is never called from a later
                // test.
                test::FakeClock::onSleep = nullptr;
            }

            GameFramework* context() { return m_pContext.get(); }

            static constexpr uint64_t RegionSize = 1024u * 1024u;
            test::FakeClock m_clock;
            test::FakeApplication m_application;
            test::Arguments m_arguments{ { "program" } };
            std::unique_ptr< GameFramework > m_pContext = test::makeFramework();
            void* m_pRegion = nullptr;
        };
    }

    TEST_F( FrameTimingTest, SleepsForWhatIsLeftOfTheBudget )
    {
        const uint64_t start = test::FakeClock::now();
        // Using 10 ms of the 16 ms budget leaves a 6 ms sleep. The sleep moves the clock, so the
        // frame start becomes start + 16 ms and the raw delta is 0.016.
        test::FakeClock::advance( 10u * Millisecond );
        GameFramework::updateFrameTiming( context() );
        ASSERT_EQ( 1u, test::FakeClock::sleeps().size() );
        EXPECT_EQ( 6u * Millisecond, test::FakeClock::sleeps()[ 0 ] );
        EXPECT_EQ( start + 16u * Millisecond, context()->lastFrameStart );
        EXPECT_EQ( 0.016f, context()->rawFrameDelta );
        EXPECT_EQ( 1u, context()->frameCounter );

        // A frame that used up its budget does not sleep.
        test::FakeClock::advance( 20u * Millisecond );
        // 20 ms since the last frame start is past the budget, so there is no sleep and the raw
        // delta is 0.02.
        GameFramework::updateFrameTiming( context() );
        EXPECT_EQ( 1u, test::FakeClock::sleeps().size() );
        EXPECT_EQ( 0.02f, context()->rawFrameDelta );
        EXPECT_EQ( 2u, context()->frameCounter );
    }

    TEST_F( FrameTimingTest, ABudgetOfZeroNeverSleeps )
    {
        // Without a budget there is nothing to sleep for, and since the clock has not moved the
        // delta is 0.
        context()->frameBudgetNs = 0u;
        GameFramework::updateFrameTiming( context() );
        EXPECT_TRUE( test::FakeClock::sleeps().empty() );
        EXPECT_EQ( 0.0f, context()->rawFrameDelta );
    }

    TEST_F( FrameTimingTest, AnInactiveApplicationIsThrottledWhenAsked )
    {
        context()->applicationActive = false;
        // Inactive but not yet throttled, the plain budget applies: with no time passed, the whole
        // 16 ms is slept.
        GameFramework::updateFrameTiming( context() );
        EXPECT_EQ( 16u * Millisecond, test::FakeClock::sleeps().back() );

        context()->throttleWhenInactive = true;
        test::FakeClock::advance( 50u * Millisecond );
        GameFramework::updateFrameTiming( context() );
        // 50 ms elapsed plus a 150 ms sleep make a 200 ms frame, which gives the raw delta of 0.2.
        EXPECT_EQ( 150u * Millisecond, test::FakeClock::sleeps().back() );
        EXPECT_EQ( 0.2f, context()->rawFrameDelta );
    }

    TEST_F( FrameTimingTest, AClockThatWentBackCountsAsNoTime )
    {
        context()->frameBudgetNs = 0u;
        // A previous frame start 100 ms in the future would make the elapsed time negative; it is
        // taken as 0 and the frame start is set back to now.
        context()->lastFrameStart = test::FakeClock::now() + 100u * Millisecond;
        GameFramework::updateFrameTiming( context() );
        EXPECT_EQ( 0.0f, context()->rawFrameDelta );
        EXPECT_EQ( test::FakeClock::now(), context()->lastFrameStart );
    }

    TEST_F( FrameTimingTest, FrameMemoryIsResetAfterThePacingSleep )
    {
        FrameAllocator* pAllocator = &context()->frameAllocator;
        void* pBefore = pAllocator->allocate( 256u, 16u, 0u, "frame" );
        ASSERT_NE( nullptr, pBefore );
        void* pDuringSleep = nullptr;
        // The hook allocates while the pacing sleep runs, showing what the allocator hands out at
        // that moment.
        test::FakeClock::onSleep = [ & ]() { pDuringSleep = pAllocator->allocate( 256u, 16u, 0u, "sleep" ); };
        GameFramework::updateFrameTiming( context() );
        ASSERT_EQ( 1u, test::FakeClock::sleeps().size() );
        // While sleeping, this frame's memory was still handed out; after it, the frame starts empty again.
        EXPECT_NE( nullptr, pDuringSleep );
        EXPECT_NE( pBefore, pDuringSleep );
        // The next allocation gets the first block's address again, so the allocator was reset
        // after the sleep and not before it.
        EXPECT_EQ( pBefore, pAllocator->allocate( 256u, 16u, 0u, "next" ) );
    }

    TEST_F( FrameTimingTest, FrameDeltaComesFromTheFilterUnlessTurnedOff )
    {
        context()->frameBudgetNs = 0u;
        test::FakeClock::advance( 40u * Millisecond );
        GameFramework::updateFrameTiming( context() );
        EXPECT_EQ( 0.04f, context()->frameDelta );  // the first sample is the result
        // The framework's filter smooths with 0.15, not with the filter's own default of 0.2.
        EXPECT_EQ( 0.15f, context()->frameTimeFilter.smoothingFactor );

        // Up to four samples the shortest is the base: 0.02 + ( 0.03 - 0.02 ) x 0.15.
        test::FakeClock::advance( 20u * Millisecond );
        GameFramework::updateFrameTiming( context() );
        test::FakeClock::advance( 30u * Millisecond );
        GameFramework::updateFrameTiming( context() );
        EXPECT_EQ( context()->frameTimeFilter.result, context()->frameDelta );
        // EXPECT_NEAR is used because 0.02 + 0.01 × 0.15 is not exact in float.
        EXPECT_NEAR( 0.0215f, context()->frameDelta, 1e-7f );

        // With the filter off, the frame delta is the raw 30 ms.
        context()->useFrameTimeFilter = false;
        test::FakeClock::advance( 30u * Millisecond );
        GameFramework::updateFrameTiming( context() );
        EXPECT_EQ( 0.03f, context()->frameDelta );
    }

    TEST_F( FrameTimingTest, NothingHappensBeforeTheBaseStateIsUp )
    {
        // In the root state the base state is not up yet, so the call neither sleeps nor counts a
        // frame.
        test::moveTreeWithoutSteps( &context()->stateTree, GameFrameworkState_Root );
        test::FakeClock::advance( 10u * Millisecond );
        GameFramework::updateFrameTiming( context() );
        EXPECT_TRUE( test::FakeClock::sleeps().empty() );
        EXPECT_EQ( 0u, context()->frameCounter );
    }

    TEST_F( FrameTimingTest, RestingInTheBaseStateStartsTheWayToTheApplicationState )
    {
        test::moveTreeWithoutSteps( &context()->stateTree, GameFrameworkState_Base );
        GameFramework::updateFrameTiming( context() );
        // A current state of -1 means the tree has left the base state and is in a transition
        // whose target is the application state.
        EXPECT_EQ( -1, context()->stateTree.currentState );
        EXPECT_EQ( GameFrameworkState_Application, context()->stateTree.transition.targetState );
    }

    TEST_F( FrameTimingTest, TheApplicationGetsTheDeltaClamped )
    {
        context()->frameBudgetNs = 0u;
        // With no sleep and no filter, each delta the application receives is the raw elapsed time
        // before clamping.
        context()->useFrameTimeFilter = false;
        struct Case
        {
            uint64_t elapsedNs;
            float expected;
        };
        // These cases show the delta clamped to 0.001..0.1 s: 500 ms gives 0.1, 0 ms gives 0.001,
        // 50 ms passes unchanged and 100 ms sits at the upper bound.
        for( const Case& entry : { Case{ 500u * Millisecond, 0.1f }, Case{ 0u, 0.001f },
                                   Case{ 50u * Millisecond, 0.05f }, Case{ 100u * Millisecond, 0.1f } } )
        {
            test::FakeClock::advance( entry.elapsedNs );
            GameFramework::update( context() );
            ASSERT_FALSE( m_application.updateDeltas.empty() );
            EXPECT_EQ( entry.expected, m_application.updateDeltas.back() ) << entry.elapsedNs;
        }
        // The fake application records one delta per GameFramework::update call.
        EXPECT_EQ( 4u, m_application.updateDeltas.size() );
    }
}
