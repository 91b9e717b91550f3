/*
 * Checks the enemy state node functions one at a time through EnemyNodeHost: wait timers and
 * random waits, ordered flag changes with their unwind stack, the named BT timers, float slots and
 * the health fraction, attribute copies, gameplay event waits and sends, the island's time of day
 * and the minion pool's day-time mapping. Each test builds a fresh host, drives a node with a
 * record made by makeEnemyRecord, and reads the result from the enemy data, the enemy's socket
 * fields, the fixture's attributes or the day-time state. A final test checks that every
 * record-taking node refuses a wrong record or a foreign context.
 */
#include "enemy_behavior/sources/global/enemy_state_node_functions.h"

#include "enemy_node_host.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quor
{
    using namespace enemytest;

    namespace
    {
        // A second entity, distinct from EnemyId, so that its events pass the "not me" source
        // filter.
        constexpr EntityId OtherId = 9u;
        // AwaitedEvent + n yields further distinct event types for the capacity checks.
        constexpr uint32_t AwaitedEvent = 0x51a7e001u;

        GameplayEventData makeEvent( uint32_t type, EntityId source, EntityId target )
        {
            // Value-initialised, so any field not set here stays zero.
            GameplayEventData event{};
            event.type = type;
            event.sourceEntityId = source;
            event.targetEntityId = target;
            return event;
        }
    }  // namespace

    TEST( EnemyStateNodes, WaitEndsAtOnceForNoTimeAndASecondWaitContinuesTheFirst )
    {
        EnemyNodeHost f;
        auto none = makeEnemyRecord< EnemyWaitParam >();
        // A zero time finishes on the first call and never arms the timer.
        EXPECT_EQ( f.call( EnemyBtFunctions::Wait, &none ), BTNodeState_Success );
        EXPECT_FALSE( f.data().waitTimerActive );

        auto shortWait = makeEnemyRecord< EnemyWaitParam >();
        shortWait.time = 0.1f;
        auto longWait = makeEnemyRecord< EnemyWaitParam >();
        longWait.time = 5.0f;
        // Arms the shared wait timer at 0.1.
        EXPECT_EQ( f.call( EnemyBtFunctions::Wait, &shortWait ), BTNodeState_Running );
        // Another Wait reached meanwhile neither restarts nor lengthens it.
        EXPECT_EQ( f.call( EnemyBtFunctions::Wait, &longWait ), BTNodeState_Running );
        // Still 0.1: the 5.0 record did not replace or extend the running timer.
        EXPECT_FLOAT_EQ( f.data().waitTimer, 0.1f );
        // IsWaitTimerFinished answers Failed, not Running, while waiting.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsWaitTimerFinished ), BTNodeState_Failed );
        uint32_t ticks = 0u;
        // The loop traces as follows. The timer starts at 0.1 and each tick lowers it by about
        // 0.0333, leaving about 0.0667, 0.0333 and 0 after ticks one to three. The fourth call
        // then ends the wait. The bound of 100 stops the loop if the timer never ends.
        while( f.call( EnemyBtFunctions::Wait, &shortWait ) == BTNodeState_Running && ticks < 100u )
        {
            f.tick();  // the update lowers the wait timer by the tick length
            ++ticks;
        }
        EXPECT_EQ( ticks, 3u );  // 0.1 s at 30 ticks per second
        EXPECT_FALSE( f.data().waitTimerActive );
        // Once the Wait has completed, the flag is cleared, so this check succeeds.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsWaitTimerFinished ), BTNodeState_Success );
    }

    TEST( EnemyStateNodes, StartWaitTimerAndIsWaitTimerFinished )
    {
        EnemyNodeHost f;
        // No wait started: finished.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsWaitTimerFinished ), BTNodeState_Success );
        auto wait = makeEnemyRecord< EnemyWaitParam >();
        wait.time = 1.0f;
        EXPECT_EQ( f.call( EnemyBtFunctions::StartWaitTimer, &wait ), BTNodeState_Success );
        EXPECT_TRUE( f.data().waitTimerActive );
        EXPECT_EQ( f.call( EnemyBtFunctions::IsWaitTimerFinished ), BTNodeState_Failed );
        // Zeroing the timer by hand stands in for it running out, without ticking.
        f.data().waitTimer = 0.0f;
        EXPECT_EQ( f.call( EnemyBtFunctions::IsWaitTimerFinished ), BTNodeState_Success );
        // The check that reports the timer finished also disarms it.
        EXPECT_FALSE( f.data().waitTimerActive );
    }

    TEST( EnemyStateNodes, WaitRandomTimeDrawsOnceWithinItsBand )
    {
        EnemyNodeHost f;
        auto wait = makeEnemyRecord< EnemyWaitRandomTimeParam >();
        wait.minTime = 2.0f;
        wait.maxTime = 3.0f;
        // Each round finishes its wait, so the next round's first call makes a fresh draw; twenty
        // rounds sample twenty draws.
        for( uint32_t round = 0u; round < 20u; ++round )
        {
            ASSERT_EQ( f.call( EnemyBtFunctions::WaitRandomTime, &wait ), BTNodeState_Running );
            const float drawn = f.data().waitTimer;
            EXPECT_GE( drawn, 2.0f );
            EXPECT_LE( drawn, 3.0f );
            EXPECT_EQ( f.call( EnemyBtFunctions::WaitRandomTime, &wait ), BTNodeState_Running );
            // A second call while armed must keep the same value.
            EXPECT_EQ( f.data().waitTimer, drawn );  // not drawn again while it waits
            // Forces expiry so the third call succeeds and disarms.
            f.data().waitTimer = 0.0f;
            EXPECT_EQ( f.call( EnemyBtFunctions::WaitRandomTime, &wait ), BTNodeState_Success );
            EXPECT_FALSE( f.data().waitTimerActive );
        }
    }

    namespace
    {
        // The inverse of the generator's tempering: the state word whose draw is the given value.
        uint32_t untemper( uint32_t value )
        {
            // One XOR undoes the right shift by 18, because the shifted-in part is already exact.
            // The same holds for the masked left shift by 15.
            uint32_t y = value ^ ( value >> 18 );
            y ^= ( y << 15 ) & 0xefc60000u;
            uint32_t t = y;
            // The masked left shift by 7 needs repeated substitution: each round fixes 7 more low
            // bits, and five rounds (35 bits) cover the whole word.
            for( uint32_t round = 0u; round < 5u; ++round )
            {
                t = y ^ ( ( t << 7 ) & 0x9d2c5680u );
            }
            y = t;
            t = y;
            // The right shift by 11 is undone the same way: three rounds fix 33 bits from the top
            // down.
            for( uint32_t round = 0u; round < 3u; ++round )
            {
                t = y ^ ( t >> 11 );
            }
            return t;
        }
    }  // namespace

    TEST( EnemyStateNodes, WaitRandomTimeNeverDrawsItsMaximum )
    {
        EnemyNodeHost f;
        auto wait = makeEnemyRecord< EnemyWaitRandomTimeParam >();
        wait.minTime = 2.0f;
        wait.maxTime = 3.0f;
        // The topmost draws map onto the maximum in single precision.
        for( const uint32_t draw : { 0xFFFFFFFFu, 0xFFFFFF80u } )
        {
            MersenneTwister probe = f.random;
            // Overwrites the word the next draw will read; when the index has run past the table,
            // it writes the first word instead.
            probe.words[ probe.index < MersenneTwister::WordCount ? probe.index : 0 ] = untemper( draw );
            MersenneTwister copy = probe;
            // Checks on a further copy, so probe itself is not advanced, that the rigged word
            // really yields this draw.
            ASSERT_EQ( copy.nextUint32(), draw );
            // Confirms that the plain float mapping rounds these top draws up to exactly 3.0, so
            // the node's result below 3.0 comes from WaitRandomTime itself.
            ASSERT_EQ( MersenneTwister( probe ).nextFloatInRange( 2.0f, 3.0f ), 3.0f );
            f.random = probe;
            // Disarming makes the next call draw again and consume the rigged word.
            f.data().waitTimerActive = false;
            ASSERT_EQ( f.call( EnemyBtFunctions::WaitRandomTime, &wait ), BTNodeState_Running );
            // The result must be strictly below the maximum yet within 1e-5 of it, so it is not a
            // far-off fallback.
            EXPECT_LT( f.data().waitTimer, 3.0f ) << draw;
            EXPECT_GT( f.data().waitTimer, 2.99999f ) << draw;
        }
        // The lowest draw is the minimum itself; an empty band is its one value.
        MersenneTwister probe = f.random;
        // The same rigging, this time for a draw of zero.
        probe.words[ probe.index < MersenneTwister::WordCount ? probe.index : 0 ] = untemper( 0u );
        f.random = probe;
        f.data().waitTimerActive = false;
        ASSERT_EQ( f.call( EnemyBtFunctions::WaitRandomTime, &wait ), BTNodeState_Running );
        EXPECT_EQ( f.data().waitTimer, 2.0f );
        // With min equal to max, the result is the maximum exactly, unlike the strict bound that
        // holds for a band of width one.
        wait.minTime = 3.0f;
        f.data().waitTimerActive = false;
        ASSERT_EQ( f.call( EnemyBtFunctions::WaitRandomTime, &wait ), BTNodeState_Running );
        EXPECT_EQ( f.data().waitTimer, 3.0f );
    }

    TEST( EnemyStateNodes, FlagsChangeInOrderAndComeBackOnlyThroughTheStack )
    {
        EnemyNodeHost f;
        // Starts from Visible alone, so each step of the change list below can be traced.
        f.flags() = EnemyFlags_Visible;
        EnemySetFlagParam changes[] = {
            { { { 0u }, EnemyFlags( EnemyFlags_AllowedToMove | EnemyFlags_Dying ) }, true },
            { { { 0u }, EnemyFlags_Dying }, false },
            { { { 0u }, EnemyFlags_Visible }, false },
        };
        auto plain = makeEnemyRecord< EnemySetFlagsParam >();
        // A pointer and count over the local array; the array lives for the whole test, beyond
        // every call that reads it.
        plain.flagChanges = { changes, 3u };
        EXPECT_EQ( f.call( EnemyBtFunctions::SetFlags, &plain ), BTNodeState_Success );
        // The changes apply in order. Visible plus the first entry gives Visible | AllowedToMove |
        // Dying. Clearing Dying, then Visible, leaves AllowedToMove.
        EXPECT_EQ( f.flags(), EnemyFlags_AllowedToMove );
        // The flag stays false in the value-initialised record, so nothing is pushed onto the
        // action stack.
        EXPECT_EQ( f.data().actionStackCount, 0u );
        // Without the unwind stack ResetFlags leaves the flags as SetFlags left them.
        EXPECT_EQ( f.call( EnemyBtFunctions::ResetFlags, &plain ), BTNodeState_Success );
        EXPECT_EQ( f.flags(), EnemyFlags_AllowedToMove );

        auto stacked = plain;
        // Same changes, but SetFlags now pushes an entry recording the flags it replaced.
        stacked.useUnwindStack = true;
        f.flags() = EnemyFlags_Visible;
        EXPECT_EQ( f.call( EnemyBtFunctions::SetFlags, &stacked ), BTNodeState_Success );
        EXPECT_EQ( f.flags(), EnemyFlags_AllowedToMove );
        ASSERT_EQ( f.data().actionStackCount, 1u );
        // Restores Visible, the value from before SetFlags, and pops the entry.
        EXPECT_EQ( f.call( EnemyBtFunctions::ResetFlags, &stacked ), BTNodeState_Success );
        EXPECT_EQ( f.flags(), EnemyFlags_Visible );
        EXPECT_EQ( f.data().actionStackCount, 0u );

        // Unwinding the stack calls ResetFlags with the record the entry holds.
        EXPECT_EQ( f.call( EnemyBtFunctions::SetFlags, &stacked ), BTNodeState_Success );
        // Unwinding pops the pushed entry and runs its ResetFlags, with the same effect as the
        // direct call above.
        EXPECT_EQ( f.call( EnemyBtFunctions::UnwindActionStack ), BTNodeState_Success );
        EXPECT_EQ( f.flags(), EnemyFlags_Visible );
        EXPECT_EQ( f.data().actionStackCount, 0u );
    }

    TEST( EnemyStateNodes, IsFlagSetNeedsEveryBit )
    {
        EnemyNodeHost f;
        auto both = makeEnemyRecord< EnemyIsFlagSetParam >();
        both.flag = EnemyFlags( EnemyFlags_Spawned | EnemyFlags_Visible );
        f.flags() = EnemyFlags_Spawned;
        // Spawned alone lacks Visible, so the test of both bits fails.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsFlagSet, &both ), BTNodeState_Failed );
        f.flags() = EnemyFlags_Spawned | EnemyFlags_Visible | EnemyFlags_Dying;
        // Extra bits such as Dying do not matter; only the requested bits must all be set.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsFlagSet, &both ), BTNodeState_Success );
    }

    // The timer index is checked: "All" (5) and other values outside the four answer Failed and write nothing.
    TEST( EnemyStateNodes, TimersAreElapsedAtExactlyZeroAndAnIndexOutsideThemFails )
    {
        EnemyNodeHost f;
        auto set = makeEnemyRecord< EnemySetTimerParam >();
        set.timer = BtTimer_Second;
        set.value = 0.5f;
        auto elapsed = makeEnemyRecord< EnemyTimerParam >();
        elapsed.timer = BtTimer_Second;
        // A timer never set reads zero, and zero already counts as elapsed.
        EXPECT_EQ( f.call( EnemyBtFunctions::TimerElapsed, &elapsed ), BTNodeState_Success );
        EXPECT_EQ( f.call( EnemyBtFunctions::SetTimer, &set ), BTNodeState_Success );
        EXPECT_EQ( f.data().btTimers()[ BtTimer_Second ], 0.5f );
        EXPECT_EQ( f.call( EnemyBtFunctions::TimerElapsed, &elapsed ), BTNodeState_Failed );
        // Even a tiny positive remainder is not elapsed; there is no tolerance.
        f.data().btTimers()[ BtTimer_Second ] = 1e-7f;
        EXPECT_EQ( f.call( EnemyBtFunctions::TimerElapsed, &elapsed ), BTNodeState_Failed );
        // One tick lowers the timer by the tick length, taking it out of the positive range.
        f.tick();
        EXPECT_EQ( f.call( EnemyBtFunctions::TimerElapsed, &elapsed ), BTNodeState_Success );

        // 4 is one past the last of the four timers; 0xffffffff probes the top of the index range.
        for( const uint32_t outside : { 4u, 5u, 0xffffffffu } )
        {
            // Sentinel values in two named timers show that an index outside the range writes
            // nothing nearby.
            f.data().actionTimer() = 2.0f;
            f.data().overrideActionTimer() = 3.0f;
            set.timer = BtTimer( outside );
            set.value = 9.0f;
            elapsed.timer = BtTimer( outside );
            EXPECT_EQ( f.call( EnemyBtFunctions::SetTimer, &set ), BTNodeState_Failed ) << outside;
            EXPECT_EQ( f.call( EnemyBtFunctions::TimerElapsed, &elapsed ), BTNodeState_Failed ) << outside;
            EXPECT_EQ( f.data().actionTimer(), 2.0f );
            EXPECT_EQ( f.data().overrideActionTimer(), 3.0f );
        }
    }

    TEST( EnemyStateNodes, TheNamedStateAndTheLockCameraConfiguration )
    {
        EnemyNodeHost f;
        auto state = makeEnemyRecord< EnemyStateParam >();
        // The state is compared as a plain value; this one has no meaning of its own.
        state.state = 0xabcd0001u;
        // Fails until SetState stores the same value.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsState, &state ), BTNodeState_Failed );
        EXPECT_EQ( f.call( EnemyBtFunctions::SetState, &state ), BTNodeState_Success );
        EXPECT_EQ( f.call( EnemyBtFunctions::IsState, &state ), BTNodeState_Success );
        auto camera = makeEnemyRecord< EnemySelectLockCameraConfig >();
        camera.lockCameraConfigName = 0x0c0ffee0u;
        EXPECT_EQ( f.call( EnemyBtFunctions::SelectLockCameraConfig, &camera ), BTNodeState_Success );
        // The node copies the record's value onto the enemy's socket field unchanged.
        EXPECT_EQ( f.pEnemy->socketLockCameraConfig, 0x0c0ffee0u );
    }

    TEST( EnemyStateNodes, FloatEqualityHasARelativeToleranceWithAnAbsoluteFloor )
    {
        const struct
        {
            float x;
            float v;
            bool equal;
        } cases[] = {
            { 1000.0f, 1000.9f, true },                            // tolerance 1.0009
            { 1000.0f, 1001.1f, false }, { 0.0f, 0.002f, false },  // tolerance 0.001
            { 0.0f, 0.001f, true },      { -5.0f, -5.004f, true },
            { -5.0f, 5.0f, false },      { std::nanf( "" ), std::nanf( "" ), false },
        };
        // Going by the comments' values, the tolerance is 0.001 times the larger magnitude (1000.9
        // gives 1.0009), with a floor of 0.001. The floor is inclusive, since a difference of
        // exactly 0.001 counts as equal. NaN never compares equal, not even to itself.
        for( const auto& c : cases )
        {
            EXPECT_EQ( isEnemyFloatEqual( c.x, c.v ), c.equal ) << c.x << " " << c.v;
        }
    }

    TEST( EnemyStateNodes, FloatValuesCompareSetAndModifyTheirSlots )
    {
        EnemyNodeHost f;
        // The slot's value is the left operand of every comparison below.
        f.data().floatValues[ FloatValueSlot_GenericFloat1 ] = 4.0f;
        auto compare = makeEnemyRecord< EnemyFloatComparisonParam >();
        compare.slot = FloatValueSlot_GenericFloat1;
        const struct
        {
            uint32_t op;
            float value;
            BTNodeState expected;
        } comparisons[] = {
            { Operator_Equal, 4.003f, BTNodeState_Success },     { Operator_Less, 4.0f, BTNodeState_Failed },
            { Operator_LessEqual, 4.0f, BTNodeState_Success },   { Operator_Greater, 3.9f, BTNodeState_Success },
            { Operator_GreaterEqual, 4.1f, BTNodeState_Failed }, { 5u, 4.0f, BTNodeState_Failed },
        };
        // The rows work out as follows. 4.003 is within the tolerance 0.004 of 4.0. Less is
        // strict, LessEqual is not, 4.0 > 3.9 holds and 4.0 ≥ 4.1 does not. An operator value of 5
        // matches none of the five and fails.
        for( const auto& c : comparisons )
        {
            compare.op = Operator( c.op );
            compare.value = c.value;
            EXPECT_EQ( f.call( EnemyBtFunctions::IsFloatValue, &compare ), c.expected ) << c.op;
        }

        auto modify = makeEnemyRecord< EnemyFloatModifyParam >();
        modify.slot = FloatValueSlot_GenericFloat0;
        modify.value = 2.0f;
        const struct
        {
            uint32_t modificator;
            float expected;
        } modifications[] = { { Modificator_Add, 3.0f },
                              { Modificator_Subtract, -1.0f },
                              { Modificator_Multiplicate, 2.0f },
                              { Modificator_DivideBy, 0.5f },
                              { 9u, 1.0f } };
        for( const auto& c : modifications )
        {
            // The slot is reset to 1.0 each round, so each row shows one operation with the slot
            // on the left. 1+2=3, 1−2=−1, 1·2=2 and 1/2=0.5.
            f.data().floatValues[ FloatValueSlot_GenericFloat0 ] = 1.0f;
            modify.modificator = Modificator( c.modificator );
            EXPECT_EQ( f.call( EnemyBtFunctions::ModifyFloatValue, &modify ), BTNodeState_Success );
            // An unknown modificator (9) leaves the slot at 1.0, yet the node still reports
            // Success.
            EXPECT_EQ( f.data().floatValues[ FloatValueSlot_GenericFloat0 ], c.expected ) << c.modificator;
        }

        auto set = makeEnemyRecord< EnemyFloatParam >();
        set.slot = FloatValueSlot_GenericFloat0;
        set.value = 7.5f;
        EXPECT_EQ( f.call( EnemyBtFunctions::SetFloatValue, &set ), BTNodeState_Success );
        EXPECT_EQ( f.data().floatValues[ FloatValueSlot_GenericFloat0 ], 7.5f );

        // A slot outside the data model (negative other than -1, or past the two values) answers Failed and writes
        // nothing.
        const float before[] = { f.data().floatValues[ 0 ], f.data().floatValues[ 1 ] };
        // INT_MIN checks that a large negative value is still caught.
        for( const int32_t slot : { -2, 2, 5, std::numeric_limits< int32_t >::min() } )
        {
            set.slot = FloatValueSlot( slot );
            compare.slot = FloatValueSlot( slot );
            modify.slot = FloatValueSlot( slot );
            compare.op = Operator_LessEqual;
            EXPECT_EQ( f.call( EnemyBtFunctions::SetFloatValue, &set ), BTNodeState_Failed ) << slot;
            EXPECT_EQ( f.call( EnemyBtFunctions::IsFloatValue, &compare ), BTNodeState_Failed ) << slot;
            EXPECT_EQ( f.call( EnemyBtFunctions::ModifyFloatValue, &modify ), BTNodeState_Failed ) << slot;
        }
        // Both slots keep their values, so no failed call wrote anywhere.
        EXPECT_EQ( f.data().floatValues[ 0 ], before[ 0 ] );
        EXPECT_EQ( f.data().floatValues[ 1 ], before[ 1 ] );
    }

    TEST( EnemyStateNodes, TheHealthSlotIsTheHealthAttributesFraction )
    {
        EnemyNodeHost f;
        auto compare = makeEnemyRecord< EnemyFloatComparisonParam >();
        compare.slot = FloatValueSlot_HealthPercentage;
        compare.op = Operator_LessEqual;
        compare.value = 1.0f;
        auto set = makeEnemyRecord< EnemyFloatParam >();
        set.slot = FloatValueSlot_HealthPercentage;
        set.value = 0.25f;
        // No health attribute, or no impact at all: Failed.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsFloatValue, &compare ), BTNodeState_Failed );
        // With no impact connection the node fails even though a health attribute now exists.
        f.pEnemy->connectorImpactId = { nullptr, nullptr };
        f.attributes.values[ EnemyHealthAttribute ] = 50.0f;
        EXPECT_EQ( f.call( EnemyBtFunctions::IsFloatValue, &compare ), BTNodeState_Failed );
        EXPECT_EQ( f.call( EnemyBtFunctions::SetFloatValue, &set ), BTNodeState_Failed );
        // No fraction was written while the node failed.
        EXPECT_EQ( f.attributes.fractionWrites, 0u );
        f.pEnemy->connectorImpactId = { &f.impactId, nullptr };

        f.attributes.values[ EnemyHealthAttribute ] = 50.0f;  // of 0 to 100
        compare.op = Operator_Equal;
        compare.value = 0.5f;
        // 50 on a 0 to 100 scale reads as the fraction 0.5.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsFloatValue, &compare ), BTNodeState_Success );
        EXPECT_EQ( f.call( EnemyBtFunctions::SetFloatValue, &set ), BTNodeState_Success );
        // Setting the fraction 0.25 writes 25 into the attribute.
        EXPECT_FLOAT_EQ( f.attributes.values[ EnemyHealthAttribute ], 25.0f );
        auto modify = makeEnemyRecord< EnemyFloatModifyParam >();
        modify.slot = FloatValueSlot_HealthPercentage;
        modify.modificator = Modificator_Subtract;
        modify.value = 0.25f;
        EXPECT_EQ( f.call( EnemyBtFunctions::ModifyFloatValue, &modify ), BTNodeState_Success );
        // 0.25 − 0.25 leaves a fraction of 0, so the attribute is 0.
        EXPECT_FLOAT_EQ( f.attributes.values[ EnemyHealthAttribute ], 0.0f );
    }

    TEST( EnemyStateNodes, CopyAttributeCopiesTheCurrentValueAndToleratesMissingOnes )
    {
        EnemyNodeHost f;
        constexpr uint32_t Source = 0x5000u;
        constexpr uint32_t Target = 0x7000u;
        auto copy = makeEnemyRecord< EnemyCopyAttributeParam >();
        copy.sourceAttributeFullName = Source;
        copy.targetAttributeFullName = Target;
        f.attributes.values[ Source ] = 12.0f;
        // The target is missing: nothing changes, still Success.
        EXPECT_EQ( f.call( EnemyBtFunctions::CopyAttribute, &copy ), BTNodeState_Success );
        // count is used because the subscript would add the key it asks for.
        EXPECT_EQ( f.attributes.values.count( Target ), 0u );
        f.attributes.values[ Target ] = 1.0f;
        EXPECT_EQ( f.call( EnemyBtFunctions::CopyAttribute, &copy ), BTNodeState_Success );
        // The source's current value, 12, is copied over the target's 1.
        EXPECT_EQ( f.attributes.values[ Target ], 12.0f );
        // Without an impact: nothing, Success.
        f.pEnemy->connectorImpactId = { nullptr, nullptr };
        f.attributes.values[ Source ] = 20.0f;
        EXPECT_EQ( f.call( EnemyBtFunctions::CopyAttribute, &copy ), BTNodeState_Success );
        // With the impact gone, the target keeps 12 even though the source changed to 20.
        EXPECT_EQ( f.attributes.values[ Target ], 12.0f );
    }

    TEST( EnemyStateNodes, WaitForGameplayEventAwaitsUpToFourAndTakesTheFirstAcceptedEvent )
    {
        EnemyNodeHost f;
        EnemyGameplayEventHandler& events = f.data().gameplayEvents;
        auto wait = makeEnemyRecord< EnemyWaitForGameplayEventParam >();
        wait.gameplayEventId = AwaitedEvent;
        // The source must not be the enemy; the target must be the enemy.
        wait.filterSourceId = HandleReceivedEvent_HandleIfNotMe;
        wait.filterTargetId = HandleReceivedEvent_HandleIfMe;
        EXPECT_EQ( f.call( EnemyBtFunctions::WaitForGameplayEvent, &wait ), BTNodeState_Running );
        // The first call registers the awaited record and keeps running.
        ASSERT_EQ( events.awaitedGameplayEventCount, 1u );
        // Asked again, the record is not held twice.
        EXPECT_EQ( f.call( EnemyBtFunctions::WaitForGameplayEvent, &wait ), BTNodeState_Running );
        EXPECT_EQ( events.awaitedGameplayEventCount, 1u );
        // Four more distinct records: only three fit, the node still answers Running.
        for( uint32_t other = 1u; other <= 4u; ++other )
        {
            auto more = wait;
            more.gameplayEventId = AwaitedEvent + other;
            EXPECT_EQ( f.call( EnemyBtFunctions::WaitForGameplayEvent, &more ), BTNodeState_Running );
        }
        // Of the four extra types, only +1, +2 and +3 fit; +4 was dropped, so the list holds four
        // entries.
        EXPECT_EQ( events.awaitedGameplayEventCount, 4u );
        EXPECT_EQ( events.awaitedGameplayEvents[ 3 ].eventType, AwaitedEvent + 3u );

        // The handler now keeps such events; one from the enemy itself fails the source filter.
        EXPECT_FALSE( events.receive( makeEvent( AwaitedEvent, EnemyId, EnemyId ) ) );
        // This event is accepted because its type is awaited, even though a different node waits
        // for it.
        EXPECT_TRUE( events.receive( makeEvent( AwaitedEvent + 1u, OtherId, EnemyId ) ) );
        // An event of another type does not end this wait, and the list is unchanged.
        EXPECT_EQ( f.call( EnemyBtFunctions::WaitForGameplayEvent, &wait ), BTNodeState_Running );
        EXPECT_EQ( events.awaitedGameplayEventCount, 4u );
        EXPECT_TRUE( events.receive( makeEvent( AwaitedEvent, OtherId, EnemyId ) ) );
        // The matching event completes the node and records the event's source.
        EXPECT_EQ( f.call( EnemyBtFunctions::WaitForGameplayEvent, &wait ), BTNodeState_Success );
        EXPECT_EQ( f.data().lastReceivedGameplayEventSourceId, OtherId );
        // The record left the list (the last took its place); the event stays for the rest of the tick.
        ASSERT_EQ( events.awaitedGameplayEventCount, 3u );
        // Removing entry 0 moved the last entry (+3) into its place.
        EXPECT_EQ( events.awaitedGameplayEvents[ 0 ].eventType, AwaitedEvent + 3u );
        // Both accepted events are still kept.
        EXPECT_EQ( events.receivedGameplayEventCount, 2u );
        // The kept event still satisfies the node on a repeat call.
        EXPECT_EQ( f.call( EnemyBtFunctions::WaitForGameplayEvent, &wait ), BTNodeState_Success );
    }

    // The enemy posts the named event as its source, with no target; while the event cannot be posted the node runs
    // again.
    TEST( EnemyStateNodes, SendGameplayEventPostsTheNamedEventFromTheEnemy )
    {
        EnemyNodeHost f;
        auto send = makeEnemyRecord< EnemySendGameplayEventParam >();
        send.gameplayEventName = AwaitedEvent;
        // No event system yet: nothing can be posted.
        EXPECT_EQ( f.call( EnemyBtFunctions::SendGameplayEvent, &send ), BTNodeState_Running );
        // From here on a real event system is in place, with the island's event types registered.
        test::EventSystemFixture events;
        ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
        // The recorder collects only gameplay event data.
        test::RecordingHandler recorder( { GameplayEventData::SignatureCrc } );
        events.system.addHandler( &recorder );
        f.context.pEventSystem = &events.system;
        // Posting succeeds, but delivery only happens once the events are dispatched.
        EXPECT_EQ( f.call( EnemyBtFunctions::SendGameplayEvent, &send ), BTNodeState_Success );
        events.system.dispatchEvents();
        ASSERT_EQ( recorder.received.size(), 1u );
        const GameplayEventData* pEvent = static_cast< const GameplayEventData* >( recorder.received[ 0 ]->pData );
        EXPECT_EQ( pEvent->type, AwaitedEvent );
        EXPECT_EQ( pEvent->sourceEntityId, EnemyId );
        EXPECT_EQ( pEvent->targetEntityId, InvalidEntityId );
        // The expected defaults for the fields the node does not take from the record.
        EXPECT_EQ( pEvent->zOrder, 0xffffffffu );
        EXPECT_EQ( pEvent->voxelType, 0u );
        // Both are detached before returning: events is destroyed before f, so f.context must not
        // keep pointing at it.
        events.system.removeListener( &recorder );
        f.context.pEventSystem = nullptr;
    }

    TEST( EnemyStateNodes, TheIslandsTimeOfDay )
    {
        EnemyNodeHost f;
        f.dayTime.setThemeTimes( 0.6f, 30.0f );  // night from 0.6 of the day on
        f.dayTime.startAt( 0.2f );
        // 0.2 lies before the night split at 0.6.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsNight ), BTNodeState_Failed );
        auto jump = makeEnemyRecord< EnemySetDayTimeParam >();
        jump.targetDayTime = 0.6f;
        EXPECT_EQ( f.call( EnemyBtFunctions::SetDayTime, &jump ), BTNodeState_Success );
        EXPECT_EQ( f.dayTime.getDayTime(), 0.6f );  // at once
        // The split is inclusive: exactly 0.6 already counts as night.
        EXPECT_EQ( f.call( EnemyBtFunctions::IsNight ), BTNodeState_Success );  // at the split
        // A smooth move only sets out towards its target.
        auto smooth = makeEnemyRecord< EnemySetDayTimeSmoothParam >();
        smooth.targetDayTime = 0.4f;
        EXPECT_EQ( f.call( EnemyBtFunctions::SetDayTimeSmooth, &smooth ), BTNodeState_Success );
        // The target is stored, while the current time has only begun to move between 0.6 and 0.4.
        EXPECT_EQ( f.dayTime.dayTimeTarget, 0.4f );
        EXPECT_LT( f.dayTime.getDayTime(), 0.6f );
        EXPECT_GT( f.dayTime.getDayTime(), 0.4f );
        // An island without a time of day.
        f.services.pDayTime = nullptr;
        EXPECT_EQ( f.call( EnemyBtFunctions::IsNight ), BTNodeState_Failed );
        EXPECT_EQ( f.call( EnemyBtFunctions::SetDayTime, &jump ), BTNodeState_Failed );
        EXPECT_EQ( f.call( EnemyBtFunctions::SetDayTimeSmooth, &smooth ), BTNodeState_Failed );
    }

    TEST( EnemyStateNodes, TheMinionPoolsDayTimeRunsFromSourceToTargetAndExactlyOneStays )
    {
        // s = 0.8, t = 0.2 (1.2 across midnight), n = 5, r = 3: f = 0.5, d = 1.0, not reduced.
        EXPECT_EQ( computeMinionPoolDayTime( 0.8f, 0.2f, 5u, 3u ), 1.0f );
        // The expected values fit f = (n − r)/(n − 1) and d = s + f·(t − s), with t raised by 1
        // when it lies before s. Here r = 5 gives f = 0 and 0.8, while r = 1 gives f = 1 and 1.2,
        // which comes back as 0.2; exactly 1.0 stays as it is.
        EXPECT_FLOAT_EQ( computeMinionPoolDayTime( 0.8f, 0.2f, 5u, 5u ), 0.8f );     // the whole pool lives
        EXPECT_NEAR( computeMinionPoolDayTime( 0.8f, 0.2f, 5u, 1u ), 0.2f, 1e-6f );  // one left
        // No minions left gives the same result as one left.
        EXPECT_NEAR( computeMinionPoolDayTime( 0.8f, 0.2f, 5u, 0u ), 0.2f, 1e-6f );
        // r = 9 is clamped to n = 3, so f = 0 and the source, 0.2, is returned.
        EXPECT_FLOAT_EQ( computeMinionPoolDayTime( 0.2f, 0.6f, 3u, 9u ), 0.2f );  // more than the pool: clamped
        EXPECT_FLOAT_EQ( computeMinionPoolDayTime( 0.2f, 0.6f, 1u, 1u ), 0.6f );
        // A pool of one or of none gives the target directly.
        EXPECT_FLOAT_EQ( computeMinionPoolDayTime( 0.2f, 0.6f, 0u, 1u ), 0.6f );

        EnemyNodeHost f;
        auto pool = makeEnemyRecord< EnemySetDayTimeSmoothDependentOnMinionPoolParam >();
        // The template's record, then one pool size for each counter value from 1 to 4.
        pool.minionPool = { 0x7e11u, { 2u, 5u, 7u, 9u } };
        pool.sourceDayTime = 0.8f;
        pool.targetDayTime = 0.2f;
        // No pools yet, then a counter outside 1..4, then no matching pool.
        EXPECT_EQ( f.call( EnemyBtFunctions::SetDayTimeSmoothDependentOnMinionPool, &pool ), BTNodeState_Failed );
        f.data().bossMinionPools[ 0 ] = { 0x1111u, 1u };
        // The second entry matches the record's template and has 3 minions left.
        f.data().bossMinionPools[ 1 ] = { 0x7e11u, 3u };
        f.data().bossMinionPoolCount = 2u;
        // The counter selects a pool size, so 0 and 5, outside 1 to 4, fail.
        for( const uint64_t counter : { 0u, 5u } )
        {
            f.data().bossCounter = counter;
            EXPECT_EQ( f.call( EnemyBtFunctions::SetDayTimeSmoothDependentOnMinionPool, &pool ), BTNodeState_Failed );
        }
        f.dayTime.startAt( 0.5f );
        EXPECT_EQ( f.dayTime.dayTimeTarget, 0.5f );
        f.data().bossCounter = 2u;  // two players: a pool of 5
        EXPECT_EQ( f.call( EnemyBtFunctions::SetDayTimeSmoothDependentOnMinionPool, &pool ), BTNodeState_Success );
        // A pool of 5 with 3 left gives 1.0, as traced above.
        EXPECT_EQ( f.dayTime.dayTimeTarget, 1.0f );
        pool.minionPool.entityTemplateCrc = 0x2222u;
        // No pool with this template is present, so the node fails.
        EXPECT_EQ( f.call( EnemyBtFunctions::SetDayTimeSmoothDependentOnMinionPool, &pool ), BTNodeState_Failed );
    }

    // A record of another type (or none), or a context of another kind, is refused before anything is read.
    TEST( EnemyStateNodes, EveryFunctionRefusesARecordOfAnotherTypeAndAForeignContext )
    {
        EnemyNodeHost f;
        const EnemyBtFunctions withRecords[] = {
            EnemyBtFunctions::Wait,
            EnemyBtFunctions::StartWaitTimer,
            EnemyBtFunctions::WaitRandomTime,
            EnemyBtFunctions::SetFlags,
            EnemyBtFunctions::ResetFlags,
            EnemyBtFunctions::IsFlagSet,
            EnemyBtFunctions::SendGameplayEvent,
            EnemyBtFunctions::WaitForGameplayEvent,
            EnemyBtFunctions::TimerElapsed,
            EnemyBtFunctions::SetTimer,
            EnemyBtFunctions::SetState,
            EnemyBtFunctions::IsState,
            EnemyBtFunctions::IsFloatValue,
            EnemyBtFunctions::SetFloatValue,
            EnemyBtFunctions::ModifyFloatValue,
            EnemyBtFunctions::SelectLockCameraConfig,
            EnemyBtFunctions::SetDayTime,
            EnemyBtFunctions::SetDayTimeSmooth,
            EnemyBtFunctions::SetDayTimeSmoothDependentOnMinionPool,
            EnemyBtFunctions::CopyAttribute,
        };
        // A record carrying the generic base signature instead of a node record's.
        const BTNodeParamBase base{ BTNodeParamBase::SignatureCrc };
        // A valid record, but of a type that most of these nodes do not take.
        const auto wrong = makeEnemyRecord< EnemyStateParam >();
        for( const EnemyBtFunctions function : withRecords )
        {
            EXPECT_EQ( f.call( function, nullptr ), BTNodeState_Failed ) << uint32_t( function );
            EXPECT_EQ( f.call( function, &base ), BTNodeState_Failed ) << uint32_t( function );
            // SetState and IsState take exactly this record type, so it is not a wrong record for
            // them.
            if( function != EnemyBtFunctions::SetState && function != EnemyBtFunctions::IsState )
            {
                EXPECT_EQ( f.call( function, &wrong ), BTNodeState_Failed ) << uint32_t( function );
            }
        }
        // A context whose signature is not the enemy host's.
        BTContextBase foreign{ 0x66dd9u };
        auto wait = makeEnemyRecord< EnemyWaitParam >();
        EXPECT_EQ( f.table.pEntries[ uint32_t( EnemyBtFunctions::Wait ) ].function( &foreign, &wait ),
                   BTNodeState_Failed );
        EXPECT_EQ( f.table.pEntries[ uint32_t( EnemyBtFunctions::IsWaitTimerFinished ) ].function( &foreign, nullptr ),
                   BTNodeState_Failed );
        // The refused Wait did not arm the timer.
        EXPECT_FALSE( f.data().waitTimerActive );
    }
}  // namespace quor
