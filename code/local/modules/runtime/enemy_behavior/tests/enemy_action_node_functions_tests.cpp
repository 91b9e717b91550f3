/*
 * Drives the enemy action node functions directly through the island's enemy function table, the
 * way a behaviour tree leaf would call them, and checks what each leaves on the enemy: socket
 * flags, server output, cooldowns, action stack, phase and timers. ActionFixture builds the enemy,
 * the function table, the combat actions and a host context pointing at all of them, and its
 * call() looks up a function by its enum value. Tests stand in for the enemy's update by calling
 * countDown() before each repeated call, so every call sees one more tick gone. Parameter records
 * come from makeRecord, which stamps the type's signature crc on an otherwise zeroed record.
 */
#include "enemy_behavior/sources/global/enemy_action_node_functions.h"

#include "enemy_test_fixture.h"

#include "enemy_behavior/sources/global/enemy_action_params.h"
#include "combat/sources/global/combat_actions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quor
{
    using namespace enemytest;

    namespace
    {
        // The entity the enemy targets; tests place it by writing fixture.positions.positions at
        // this index.
        constexpr EntityId TargetId = 7u;

        template< typename T >
        T makeRecord()
        {
            // Value-initialised, so every field a test does not set is zero, false or empty.
            T record{};
            // Stamps the record with the signature crc of its reflected type T, which every record
            // passed to call() carries.
            record.crc = getReflectionType< T >()->signatureCrc;
            return record;
        }

        // A flag-change record that sets or clears one flag, saving the flags on the stack.
        struct FlagChange
        {
            // The one flag change; record.flagChanges points at this member, so a FlagChange must
            // stay where it was built and outlive every copy of record (a copied FlagChange would
            // still point at the source's change).
            EnemySetFlagParam change{};
            EnemySetFlagsParam record{};

            FlagChange( EnemyFlags flag, bool on )
            {
                change.crc = getReflectionType< EnemySetFlagParam >()->signatureCrc;
                change.flag = flag;
                change.newValue = on;
                record.crc = getReflectionType< EnemySetFlagsParam >()->signatureCrc;
                record.flagChanges = { &change, 1u };
                // With the unwind stack the changed flags get their earlier values back later,
                // which the attack test relies on when it compares socketFlags with the value
                // taken before the attack.
                record.useUnwindStack = true;
            }
        };

        // The fixture's enemy with the island's enemy table, combat actions and a host context for direct calls.
        struct ActionFixture : EnemyFixture
        {
            BTFunctionTable table{};
            EnemyBTHostContext host{};
            // Created in the constructor and given to the services, so attacks started through the
            // host can be checked with isRunning.
            CombatActions actions{};

            ActionFixture()
            {
                // create() comes first because pEnemy and data() used below exist only after it;
                // EXPECT is used instead of ASSERT because gtest's fatal assertions cannot be used
                // in a constructor.
                EXPECT_EQ( create(), 0 );
                EXPECT_TRUE( createEnemyBTFunctionTable( &table, &allocator ) );
                EXPECT_TRUE( actions.create( &allocator, nullptr, nullptr ) );
                // Node functions reach combat actions through the services; without this the
                // attack tests could not see a combat action start.
                services.pCombatActions = &actions;
                // Marks the context as an enemy host context, the kind the node functions accept.
                host.base.crc = EnemyBTHostContextCrc;
                host.pFunctions = &table;
                host.pEnemy = pEnemy;
                host.pData = &data();
                host.pUpdate = &context;
                host.pServices = &services;
                // The same TickLength that countDown() subtracts by default, so the host's step
                // and the hand-run timers agree.
                host.timeStep = TickLength;
                host.tick = context.tick;
            }
            // Tears down in reverse order of creation: combat actions first, then the function
            // table.
            ~ActionFixture()
            {
                actions.destroy();
                destroyBTFunctionTable( &table, &allocator );
            }

            BTNodeState call( EnemyBtFunctions function, const void* pRecord = nullptr )
            {
                // The enum value indexes pEntries directly; pRecord defaults to null for functions
                // without a parameter record, and the const_cast only satisfies the table's
                // non-const signature.
                return table.pEntries[ uint32_t( function ) ].function(
                    &host.base, static_cast< BTNodeParamBase* >( const_cast< void* >( pRecord ) ) );
            }
            // One tick's countdown of the enemy's timers, as its update does it.
            void countDown( float seconds = TickLength )
            {
                // Every timer drops by the same amount and is clamped at 0, so a 0.5 s cooldown
                // counted down by 0.49 leaves 0.01 and a further 0.02 lands on 0, not -0.01.
                for( float& timer : data().timers )
                {
                    timer = std::max( 0.0f, timer - seconds );
                }
            }
            // Returns a reference so a test can read the action timer or set it to a chosen value,
            // as LootFadeAndSpawnIn does.
            float& actionTimer() { return data().actionTimer(); }
            bool hasFlag( uint16_t flag ) const { return ( pEnemy->socketFlags & flag ) != 0u; }
            void configureAttacks( const ServerAttackDescription* pAttacks, uint32_t count )
            {
                // The span does not own the attacks; the array must live in the test for as long
                // as the fixture is used.
                config.attacks = { pAttacks, count };
            }
        };

        ServerAttackDescription makeAttack()
        {
            ServerAttackDescription attack{};
            attack.combatAction.name = "bite";
            attack.playAnimation = true;
            // The 1.5 s global cooldown and the 4 s Beta pool are the values the attack test
            // expects in the cooldown table right after the attack starts.
            attack.globalCooldown = 1.5f;
            attack.cooldownPoolData = { 4.0f, CooldownPool_Beta };
            // A 1 s attack with 0.3 s of anticipation: the anticipation lasts while the timer is
            // above 1.0 - 0.3 = 0.7.
            attack.lengthInSeconds = 1.0f;
            attack.attackPartsConfig.anticipation.time = 0.3f;
            // This is why the attack test expects ServerOutput_Idle once the attack has finished.
            attack.attackPartsConfig.post.resetServerOutputAfterAttack = true;
            attack.broadcheckData.distance = 1.0f;
            return attack;
        }
    }  // namespace

    // An attack without movement: preparation and anticipation flags at the start, the execution once the timer
    // has come down by the anticipation's time (0.7 of 1.0 left), the progress from 0 to 1 meanwhile; Attack01 with
    // the attack's index as user data (index x 65536 + 4), the cooldowns, one combat action, and at the end every
    // flag restored, the output Idle and the attack deselected.
    TEST( EnemyActionNodeFunctionTest, AnAttackRunsItsPartsAndEndsWhereItStarted )
    {
        ActionFixture fixture;
        // Two attacks so the selected one can be index 1, which shows up in the server output as 1
        // x 65536 + 4 = 65540.
        ServerAttackDescription attacks[ 2 ] = { makeAttack(), makeAttack() };
        FlagChange pre( EnemyFlags_ParticleEffect1, true );
        FlagChange anticipation( EnemyFlags_ParticleEffect2, true );
        FlagChange execute( EnemyFlags_AllowedToTurn, false );
        ServerAttackDescription& attack = attacks[ 1 ];
        attack.attackPartsConfig.pre.flags = pre.record;
        attack.attackPartsConfig.anticipation.flags = anticipation.record;
        attack.attackPartsConfig.execute.flags = execute.record;
        fixture.configureAttacks( attacks, 2u );
        // A known flag set, saved as before, so the final comparison shows every part's flag
        // changes were undone.
        fixture.pEnemy->socketFlags = uint16_t( EnemyFlags_Spawned | EnemyFlags_AllowedToTurn );
        const uint16_t before = fixture.pEnemy->socketFlags;
        fixture.pEnemy->socketTargetEntityId = TargetId;
        fixture.positions.positions[ TargetId ] = Vector3{ 21.5f, GroundTop, 20.5f, 0.0f };

        // Nothing selected: Failed.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteSelectedAttack ), BTNodeState_Failed );
        // Selecting by writing the index into the enemy's data, without the SelectAttack node.
        fixture.data().selectedAttackIndex = 1;
        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteSelectedAttack ), BTNodeState_Running );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, 1u * 65536u + 4u );
        // The toggle counts attack starts; this is the first.
        EXPECT_EQ( fixture.data().attackToggle, 1u );
        EXPECT_TRUE( fixture.hasFlag( EnemyFlags_ParticleEffect1 ) && fixture.hasFlag( EnemyFlags_ParticleEffect2 ) );
        EXPECT_EQ( fixture.data().cooldowns()[ CooldownPool_Global ], 1.5f );
        EXPECT_EQ( fixture.data().cooldowns()[ CooldownPool_Beta ], 4.0f );
        EXPECT_TRUE( fixture.actions.isRunning( fixture.data().combatActionId ) );
        EXPECT_TRUE( fixture.data().attackStarted );
        // Phase 3 is the stretch the loop below follows; it ends when the anticipation is over.
        EXPECT_EQ( fixture.data().actionPhase, 3u );

        // Starts below any progress, so the first progress check always passes.
        float lastProgress = -1.0f;
        while( fixture.data().actionPhase == 3u )
        {
            // The timer is counted down and read before the call because the call itself moves the
            // phase on.
            fixture.countDown();
            const float timer = fixture.actionTimer();
            ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteSelectedAttack ), BTNodeState_Running );
            if( fixture.data().actionPhase == 3u )
            {
                // While still in phase 3 the timer has not reached 0.7, and the progress only
                // grows and never passes 1.
                EXPECT_GT( timer, 0.7f );
                EXPECT_GE( fixture.data().actionProgress, lastProgress );
                EXPECT_LE( fixture.data().actionProgress, 1.0f );
                lastProgress = fixture.data().actionProgress;
            }
            else
            {
                // The tick that leaves phase 3 is the first with the timer at or below 0.7; the
                // 1e-5 allows for float rounding in the repeated subtraction.
                EXPECT_LE( timer, 0.7f + 1e-5f );
            }
        }
        // The last anticipation tick is already close to the end, so the progress has climbed past
        // 0.8.
        EXPECT_GT( lastProgress, 0.8f );
        EXPECT_FALSE( fixture.hasFlag( EnemyFlags_ParticleEffect2 ) );  // the anticipation's flags are back
        EXPECT_FALSE( fixture.hasFlag( EnemyFlags_AllowedToTurn ) );    // the execution's change
        BTNodeState state = BTNodeState_Running;
        // 60 ticks is about 2 s at the 30 ticks per second the fall test shows (15 ticks for 0.5
        // s), twice the attack's length, so a hung attack fails the test instead of looping
        // forever.
        for( uint32_t tick = 0u; tick < 60u && state == BTNodeState_Running; ++tick )
        {
            fixture.countDown();
            state = fixture.call( EnemyBtFunctions::ExecuteSelectedAttack );
        }
        EXPECT_EQ( state, BTNodeState_Success );
        // The pre part set ParticleEffect1 and the execution cleared AllowedToTurn; both are back
        // to their values from before the attack.
        EXPECT_EQ( fixture.pEnemy->socketFlags, before );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_Idle ) );
        EXPECT_EQ( fixture.data().selectedAttackIndex, -1 );
        // No flag changes left on the action stack once the attack is done.
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
        EXPECT_FALSE( fixture.data().actionRunning );
        EXPECT_EQ( fixture.data().actionPhase, 0u );
    }

    // An enemy that goes in the middle of an attack (the kill plane, a despawn) ends the attack's combat action,
    // which reads the enemy's record; without the island's combat actions it changes nothing.
    TEST( EnemyActionNodeFunctionTest, AnEnemyGoneMidAttackEndsItsCombatAction )
    {
        ActionFixture fixture;
        ServerAttackDescription attacks[ 1 ] = { makeAttack() };
        fixture.configureAttacks( attacks, 1u );
        fixture.pEnemy->socketTargetEntityId = TargetId;
        fixture.positions.positions[ TargetId ] = Vector3{ 21.5f, GroundTop, 20.5f, 0.0f };
        fixture.data().selectedAttackIndex = 0;
        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteSelectedAttack ), BTNodeState_Running );
        const uint32_t action = fixture.data().combatActionId;
        ASSERT_TRUE( fixture.actions.isRunning( action ) );
        // Set only now, after the attack started through the services; the shutdown below takes
        // the combat actions from the island.
        fixture.island.pCombatActions = &fixture.actions;
        // Shuts the enemy down directly, as leaving through the kill plane or a despawn would;
        // created is cleared after this manual shutdown.
        shutdownEnemyServerControlComponent( &fixture.pEnemy->header, &fixture.island );
        fixture.created = false;
        // The attack's combat action ended with the enemy.
        EXPECT_FALSE( fixture.actions.isRunning( action ) );
    }

    // An enemy killed in the middle of an attack stops attacking at once, so that its tree reaches its death: the
    // combat action goes, the attack's flags come back and the attack is deselected.
    TEST( EnemyActionNodeFunctionTest, AnEnemyKilledMidAttackStopsAttacking )
    {
        ActionFixture fixture;
        ServerAttackDescription attacks[ 1 ] = { makeAttack() };
        FlagChange pre( EnemyFlags_ParticleEffect1, true );
        attacks[ 0 ].attackPartsConfig.pre.flags = pre.record;
        fixture.configureAttacks( attacks, 1u );
        fixture.pEnemy->socketFlags = uint16_t( EnemyFlags_Spawned | EnemyFlags_AllowedToTurn );
        const uint16_t before = fixture.pEnemy->socketFlags;
        fixture.pEnemy->socketTargetEntityId = TargetId;
        fixture.positions.positions[ TargetId ] = Vector3{ 21.5f, GroundTop, 20.5f, 0.0f };
        // Health starts at 40 so the attack can start and run normally.
        fixture.attributes.values[ EnemyHealthAttribute ] = 40.0f;
        fixture.data().selectedAttackIndex = 0;
        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteSelectedAttack ), BTNodeState_Running );
        const uint32_t action = fixture.data().combatActionId;
        ASSERT_TRUE( fixture.actions.isRunning( action ) );
        // One more running tick so the kill lands mid-attack and not on the call that started it.
        fixture.countDown();
        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteSelectedAttack ), BTNodeState_Running );

        // Health drops to 0 between two ticks of the same attack.
        fixture.attributes.values[ EnemyHealthAttribute ] = 0.0f;
        fixture.countDown();
        // Failed rather than Running, so the tree can leave the attack for its death.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteSelectedAttack ), BTNodeState_Failed );
        EXPECT_FALSE( fixture.actions.isRunning( action ) );
        // The pre part's ParticleEffect1 is undone even though the attack never reached its end.
        EXPECT_EQ( fixture.pEnemy->socketFlags, before );
        EXPECT_EQ( fixture.data().selectedAttackIndex, -1 );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
        EXPECT_FALSE( fixture.data().actionRunning );
        EXPECT_EQ( fixture.data().actionPhase, 0u );
    }

    // The index mend: a selected index outside the attacks, SetCooldown with All and the selected attack's pool
    // without a selection all answer Failed; the cooldown pools otherwise as configured.
    TEST( EnemyActionNodeFunctionTest, CooldownsAndIndicesOutsideTheTablesAreRefused )
    {
        ActionFixture fixture;
        ServerAttackDescription attacks[ 1 ] = { makeAttack() };
        fixture.configureAttacks( attacks, 1u );
        auto select = makeRecord< EnemySelectAttackParam >();
        // With one attack configured, index 1 is just past the end; both SelectAttack and
        // CanAttack refuse it.
        select.attackIndex = 1;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SelectAttack, &select ), BTNodeState_Failed );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CanAttack, &select ), BTNodeState_Failed );
        // A selected index written directly, also outside the one attack, is refused by
        // ExecuteSelectedAttack too.
        fixture.data().selectedAttackIndex = 5;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteSelectedAttack ), BTNodeState_Failed );

        auto set = makeRecord< EnemySetCooldownParam >();
        // SetCooldown does not accept All, and the loop below shows that no pool was written
        // either.
        set.pool = CooldownPool_All;
        set.value = 2.0f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetCooldown, &set ), BTNodeState_Failed );
        for( uint32_t pool = 0u; pool < CooldownPool_Count; ++pool )
        {
            EXPECT_EQ( fixture.data().cooldowns()[ pool ], 0.0f );
        }

        auto finished = makeRecord< EnemyAttackCooldownParam >();
        // -1 means no attack is selected, so there is no selected attack's pool to check.
        fixture.data().selectedAttackIndex = -1;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsAttackCooldownFinished, &finished ), BTNodeState_Failed );
        fixture.data().selectedAttackIndex = 0;
        // Attack 0 is selected and every pool is still 0, so its cooldown is finished.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsAttackCooldownFinished, &finished ), BTNodeState_Success );

        // SetCooldown(Gamma, 0.5): pool All is Failed until half a second has passed; Alpha is not concerned.
        set.pool = CooldownPool_Gamma;
        set.value = 0.5f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetCooldown, &set ), BTNodeState_Success );
        // From here on the pool field chooses the pool instead of the selected attack's.
        finished.usePool = true;
        const struct
        {
            CooldownPool pool;
            BTNodeState whileCooling;
        } cases[] = { { CooldownPool_All, BTNodeState_Failed },
                      { CooldownPool_Gamma, BTNodeState_Failed },
                      { CooldownPool_Alpha, BTNodeState_Success },
                      { CooldownPool_None, BTNodeState_Success },
                      { CooldownPool( 9u ), BTNodeState_Failed } };
        for( const auto& c : cases )
        {
            finished.pool = c.pool;
            EXPECT_EQ( fixture.call( EnemyBtFunctions::IsAttackCooldownFinished, &finished ), c.whileCooling ) << c.pool;
        }
        // 0.5 - 0.49 leaves 0.01 s on Gamma, so All still fails; another 0.02 clamps Gamma to 0
        // and All succeeds.
        fixture.countDown( 0.49f );
        finished.pool = CooldownPool_All;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsAttackCooldownFinished, &finished ), BTNodeState_Failed );
        fixture.countDown( 0.02f );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsAttackCooldownFinished, &finished ), BTNodeState_Success );
        // The global cooldown holds every pool but None.
        fixture.data().cooldowns()[ CooldownPool_Global ] = 1.0f;
        finished.pool = CooldownPool_Alpha;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsAttackCooldownFinished, &finished ), BTNodeState_Failed );
    }

    // Generic actions: a timed one shows its animation with its flag changes and ends by the time, restoring the
    // flags; an override one touches neither output, flags nor stack and ends by clearing the override animation;
    // one without an abort condition is refused; a Range condition with isInRange false ends once IsInRange fails.
    TEST( EnemyActionNodeFunctionTest, GenericActionsEndByTheirAbortCondition )
    {
        ActionFixture fixture;
        const uint16_t before = fixture.pEnemy->socketFlags;
        EnemyAbortConditionTime time{};
        time.type = EnemyAbortConditionType_Time;
        // 0.1 s of action time, which is 3 ticks at about 1/30 s each, the count checked after the
        // loop.
        time.time = 0.1f;
        const EnemyAbortCondition* timed[] = { &time };
        EnemySetFlagParam change = makeRecord< EnemySetFlagParam >();
        change.flag = EnemyFlags_BossAggro;
        change.newValue = true;
        auto action = makeRecord< EnemyExecuteGenericActionParam >();
        // Any name will do; it is compared as it stands with socketServerOutput and, later, with
        // secondOutput.
        action.animationNodeName = 0xabcdef12u;
        action.flagChanges = { &change, 1u };

        // The record has no abort condition yet, and such an action is refused.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteGenericAction, &action ), BTNodeState_Failed );  // none
        action.abortCondition = { timed, 1u };
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteGenericAction, &action ), BTNodeState_Running );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, 0xabcdef12u );
        EXPECT_TRUE( fixture.pEnemy->socketServerOutputIsAnim );
        EXPECT_TRUE( fixture.hasFlag( EnemyFlags_BossAggro ) );
        // The flag change went onto the action stack, from which it is undone when the action
        // ends.
        EXPECT_EQ( fixture.data().actionStackCount, 1u );
        uint32_t ticks = 0u;
        BTNodeState state = BTNodeState_Running;
        // The 30-tick bound keeps a timed action that never ends from looping forever; ticks
        // counts the calls after the start.
        while( state == BTNodeState_Running && ticks < 30u )
        {
            fixture.countDown();
            state = fixture.call( EnemyBtFunctions::ExecuteGenericAction, &action );
            ++ticks;
        }
        EXPECT_EQ( state, BTNodeState_Success );
        EXPECT_EQ( ticks, 3u );
        EXPECT_EQ( fixture.pEnemy->socketFlags, before );
        // A generic action ends with ServerOutput_None and the animation marker cleared, unlike
        // the attack, which ends Idle.
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_None ) );
        EXPECT_FALSE( fixture.pEnemy->socketServerOutputIsAnim );
        EXPECT_EQ( fixture.data().actionStackCount, 0u );

        // Override: only the override animation.
        fixture.pEnemy->socketServerOutput = ServerOutput_Move;
        action.animationOverride = true;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteGenericAction, &action ), BTNodeState_Running );
        EXPECT_EQ( fixture.data().secondOutput, 0xabcdef12u );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_Move ) );
        EXPECT_EQ( fixture.pEnemy->socketFlags, before );
        // No flag change is pushed in override mode, so the action stack stays empty.
        EXPECT_EQ( fixture.data().actionStackCount, 0u );
        EXPECT_FALSE( fixture.data().actionRunning );
        EXPECT_TRUE( fixture.data().overrideActionRunning );
        state = BTNodeState_Running;
        for( uint32_t tick = 0u; tick < 30u && state == BTNodeState_Running; ++tick )
        {
            fixture.countDown();
            state = fixture.call( EnemyBtFunctions::ExecuteGenericAction, &action );
        }
        EXPECT_EQ( state, BTNodeState_Success );
        // Ending the override run clears the override animation back to 0.
        EXPECT_EQ( fixture.data().secondOutput, 0u );

        // Range, isInRange false: runs while the current target stands within the custom range.
        EnemyAbortConditionRange range{};
        range.type = EnemyAbortConditionType_Range;
        range.isInRange = false;
        range.rangeParam = makeRecord< EnemyIsInRangeParam >();
        range.rangeParam.origin = Origin_CurrentPosition;
        range.rangeParam.range = Ranges_CustomRange;
        // A custom range of 4 around the enemy's current position, measured to its current target.
        range.rangeParam.customRange = 4.0f;
        range.rangeParam.targetType = TargetType_CurrentTarget;
        const EnemyAbortCondition* ranged[] = { &range };
        action.animationOverride = false;
        action.abortCondition = { ranged, 1u };
        fixture.pEnemy->socketTargetEntityId = TargetId;
        fixture.positions.positions[ TargetId ] = Vector3{ 21.5f, GroundTop, 20.5f, 0.0f };
        // The first call starts the action and the second continues it, both with the target in
        // range.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteGenericAction, &action ), BTNodeState_Running );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteGenericAction, &action ), BTNodeState_Running );
        fixture.positions.positions[ TargetId ] = Vector3{ 23.5f, GroundTop, 20.5f, 0.0f };  // 3 away: out
        // Once the range check fails the action ends, and the flag change it made is undone.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteGenericAction, &action ), BTNodeState_Success );
        EXPECT_EQ( fixture.pEnemy->socketFlags, before );
    }

    // A dodge eases toward its point by 1 - timer / 0.8 whatever its time: with 0.4 the first step covers half the
    // way; the point lies 45 to 75 degrees to a side of the line from the target, on the same ground.
    TEST( EnemyActionNodeFunctionTest, ADodgeMovesHalfWayFirstWithATimeOfFourTenths )
    {
        ActionFixture fixture;
        fixture.pEnemy->socketTargetEntityId = TargetId;
        // A started attack whose output is Attack01 forbids a dodge; the same data with the output
        // back to Idle allows it.
        fixture.data().attackStarted = true;
        fixture.pEnemy->socketServerOutput = ServerOutput_Attack01;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CanDodge ), BTNodeState_Failed );  // while attacking
        fixture.pEnemy->socketServerOutput = ServerOutput_Idle;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CanDodge ), BTNodeState_Success );

        const Vector3 start = fixture.position;
        // The last known target position lies 2 to the -x side of the enemy, so the enemy lies
        // along +x from the target, which the angle check below relies on.
        const Vector3 target{ start.x - 2.0f, start.y, start.z, 0.0f };
        fixture.data().lastTargetPosition = target;
        auto dodge = makeRecord< EnemyDodgeParam >();
        dodge.maxLength = 3.0f;
        // The first step uses the factor 1 - timer / 0.8: with the timer at 0.4 that is 1 - 0.5 =
        // 0.5, half the way.
        dodge.time = 0.4f;
        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteDodge, &dodge ), BTNodeState_Running );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_Dodge ) );
        // Starting a dodge also clears attackStarted.
        EXPECT_FALSE( fixture.data().attackStarted );
        // The dodge's goal point is read back from the socket's target position.
        const Vector3 goal = fixture.pEnemy->socketTargetPosition;
        EXPECT_NEAR( fixture.position.x, start.x + ( goal.x - start.x ) * 0.5f, 1e-4f );
        EXPECT_NEAR( fixture.position.z, start.z + ( goal.z - start.z ) * 0.5f, 1e-4f );
        // The point: 3 steps from the target on the floor, 45 to 75 degrees off the line to the enemy.
        const float dx = goal.x - target.x;
        const float dz = goal.z - target.z;
        EXPECT_NEAR( std::sqrt( dx * dx + dz * dz ), 3.0f, 1e-4f );
        EXPECT_EQ( goal.y, GroundTop );
        // acos of the x part over the 3-step radius gives the angle off the +x line in radians;
        // 57.29578 converts it to degrees, and it is the same to whichever side the point lies.
        const float off = std::acos( dx / 3.0f ) * 57.29578f;  // the enemy lies along +x from the target
        EXPECT_GE( off, 45.0f - 0.01f );
        EXPECT_LE( off, 75.0f + 0.01f );
        BTNodeState state = BTNodeState_Running;
        for( uint32_t tick = 0u; tick < 30u && state == BTNodeState_Running; ++tick )
        {
            fixture.countDown();
            state = fixture.call( EnemyBtFunctions::ExecuteDodge, &dodge );
        }
        EXPECT_EQ( state, BTNodeState_Success );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_Idle ) );
        // After the last tick the enemy stands exactly on the goal point.
        EXPECT_NEAR( fixture.position.x, goal.x, 1e-4f );
        EXPECT_NEAR( fixture.position.z, goal.z, 1e-4f );
    }

    // The whole death: Dying at the start of the animation under its mask, the loot trigger at its end, hidden with
    // 0.3 s of the fade left and Died only once the fade is over; the mask before the death is back.
    TEST( EnemyActionNodeFunctionTest, ARealDeathMarksDiedOnlyAfterTheFade )
    {
        ActionFixture fixture;
        fixture.pEnemy->socketFlags = uint16_t( EnemyFlags_Spawned | EnemyFlags_Visible | EnemyFlags_AllowedToTurn );
        // The mask in force before the death, which must come back at the end.
        fixture.data().interruptionMask.mask = EnemyInterruptionMask_Hit | EnemyInterruptionMask_Die;
        auto die = makeRecord< EnemyDieParam >();
        die.time = 0.5f;
        die.maxFallTime = -1.0f;
        die.interruptionMask = makeRecord< EnemyInterruptionMaskParam >();
        // The death's own mask, which replaces the one above while the death runs.
        die.interruptionMask.mask = EnemyInterruptionMask_Despawn;
        die.executeEndDie = true;
        die.executeFinalizeDie = true;
        // A running attack's combat action goes with the death.
        CombatActionConfig bite{};
        CombatActionHandle handle = NoCombatAction;
        // A running combat action registered for the enemy and stored as its current one, to show
        // the death ends it.
        ASSERT_TRUE( fixture.actions.addCombatAction( &handle, EnemyId, InvalidEntityId, &bite, 0u, 0u, nullptr, 0u ) );
        fixture.data().combatActionId = handle;

        ASSERT_EQ( fixture.call( EnemyBtFunctions::ExecuteDie, &die ), BTNodeState_Running );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, uint32_t( ServerOutput_Die ) );
        EXPECT_TRUE( fixture.hasFlag( EnemyFlags_Dying ) );
        EXPECT_FALSE( fixture.hasFlag( EnemyFlags_AllowedToTurn ) );
        EXPECT_EQ( fixture.data().interruptionMask.mask, uint32_t( EnemyInterruptionMask_Despawn ) );
        EXPECT_FALSE( fixture.actions.isRunning( handle ) );
        // After the death the stored id is no longer a live action, at or above
        // EnemyNoCombatActionId, yet it keeps the handle's low byte.
        EXPECT_GE( fixture.data().combatActionId, EnemyNoCombatActionId );
        EXPECT_EQ( fixture.data().combatActionId & 0xFFu, handle & 0xFFu );

        std::vector< float > hiddenAt;
        bool lootBeforeDied = false;
        BTNodeState state = BTNodeState_Running;
        // 90 ticks is about 3 s, well past the 0.5 s animation and the fade.
        for( uint32_t tick = 0u; tick < 90u && state == BTNodeState_Running; ++tick )
        {
            fixture.countDown();
            // Visibility is read before the call so a drop during that call can be told apart, and
            // the timer is recorded right after it.
            const bool visible = fixture.hasFlag( EnemyFlags_Visible );
            state = fixture.call( EnemyBtFunctions::ExecuteDie, &die );
            if( visible && !fixture.hasFlag( EnemyFlags_Visible ) )
            {
                hiddenAt.push_back( fixture.actionTimer() );
            }
            if( state == BTNodeState_Running )
            {
                // Died must never be set while the death is still running, even on the tick the
                // loot trigger fires.
                EXPECT_FALSE( fixture.hasFlag( EnemyFlags_Died ) ) << tick;
                lootBeforeDied = lootBeforeDied || fixture.pEnemy->socketDropLootTrigger;
            }
        }
        EXPECT_EQ( state, BTNodeState_Success );
        EXPECT_TRUE( lootBeforeDied );
        EXPECT_TRUE( fixture.hasFlag( EnemyFlags_Died ) );
        ASSERT_EQ( hiddenAt.size(), 1u );
        // Hidden on the first tick after the timer reached EnemyFadeHideTime, no more than one
        // tick late.
        EXPECT_LE( hiddenAt[ 0 ], EnemyFadeHideTime );
        EXPECT_GT( hiddenAt[ 0 ], EnemyFadeHideTime - TickLength - 1e-5f );
        EXPECT_EQ( fixture.data().interruptionMask.mask, uint32_t( EnemyInterruptionMask_Hit | EnemyInterruptionMask_Die ) );
        // The death ends in phase 3 and stays there; another call just answers Success again.
        EXPECT_EQ( fixture.data().actionPhase, 3u );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteDie, &die ), BTNodeState_Success );  // stays done
    }

    // A fall from a height with a limit of 0.5 s goes on with the animation in the air; a fake death jumps to the
    // finalize phase instead and never sets Dying, Died or the loot trigger, even with EndDie.
    TEST( EnemyActionNodeFunctionTest, AFallThatDoesNotLandInTimeAndAFakeDeath )
    {
        // The same fall runs twice: once as a real death and once as a fake one.
        for( const bool fake : { false, true } )
        {
            ActionFixture fixture;
            // 40 above the ground, far more than the enemy can fall in the 0.5 s the fall is
            // allowed.
            fixture.position.y = GroundTop + 40.0f;
            auto die = makeRecord< EnemyDieParam >();
            die.movement.type = DieMovementType_Fall;
            die.maxFallTime = 0.5f;
            die.time = 1.0f;
            die.executeEndDie = true;
            die.executeFinalizeDie = true;
            die.fakeDeathAndKeepAlive = fake;
            die.interruptionMask = makeRecord< EnemyInterruptionMaskParam >();
            uint32_t ticks = 0u;
            // Phase 0 is the fall; the loop ends when the 0.5 s limit moves the death to its next
            // phase.
            while( fixture.data().actionPhase == 0u && ticks < 60u )
            {
                EXPECT_EQ( fixture.call( EnemyBtFunctions::ExecuteDie, &die ), BTNodeState_Running );
                // During the fall the output is the movement animation; on the tick the phase
                // changes it is Die for a real death and stays on the movement animation for a
                // fake one.
                EXPECT_EQ( fixture.pEnemy->socketServerOutput,
                           fixture.data().actionPhase == 0u ? uint32_t( ServerOutput_Die_Movement )
                                                            : uint32_t( fake ? ServerOutput_Die_Movement : ServerOutput_Die ) );
                fixture.countDown();
                ++ticks;
            }
            // 15 ticks at about 1/30 s is 0.5 s; the tolerance of 1 allows for the tick on which
            // the limit is reached.
            EXPECT_NEAR( double( ticks ), 15.0, 1.0 ) << fake;  // 0.5 s of ticks
            // The enemy is left well above the ground, more than 30 up, so the death went on in
            // the air.
            EXPECT_GT( fixture.position.y, GroundTop + 30.0f );
            // The fall's vertical speed is reset when the limit cuts the fall off.
            EXPECT_EQ( fixture.data().verticalSpeed, 0.0f );
            // A real death goes on to phase 1, a fake one skips to phase 2.
            EXPECT_EQ( fixture.data().actionPhase, fake ? 2u : 1u );
            BTNodeState state = BTNodeState_Running;
            for( uint32_t tick = 0u; tick < 90u && state == BTNodeState_Running; ++tick )
            {
                fixture.countDown();
                state = fixture.call( EnemyBtFunctions::ExecuteDie, &die );
            }
            EXPECT_EQ( state, BTNodeState_Success );
            EXPECT_EQ( fixture.hasFlag( EnemyFlags_Dying ), !fake );
            EXPECT_EQ( fixture.hasFlag( EnemyFlags_Died ), !fake );
            // A fake death leaves no loot trigger and no Dying or Died, even with executeEndDie
            // set.
            EXPECT_EQ( fixture.pEnemy->socketDropLootTrigger, !fake );
        }
    }

    // RunSpawnLoot with an offset of 0.1 hides once 0.2 s are left; the separate fade marks Died only when Dying.
    // ExecuteSpawn with time 0 applies and takes back its mask in one call.
    TEST( EnemyActionNodeFunctionTest, LootFadeAndSpawnIn )
    {
        ActionFixture fixture;
        // Dying is set because the separate fade marks Died only for an enemy that is dying.
        fixture.pEnemy->socketFlags = uint16_t( EnemyFlags_Visible | EnemyFlags_Dying );
        auto finalize = makeRecord< EnemyFinalizeDieParam >();
        finalize.relativeHideTimeOffset = 0.1f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::StartSpawnLoot, &finalize ), BTNodeState_Success );
        // Starting the loot sets the action timer to the whole fade time.
        EXPECT_EQ( fixture.actionTimer(), EnemyFadeTime );
        const struct
        {
            float timer;
            bool visible;
            bool died;
            BTNodeState state;
        } steps[] = { { 0.21f, true, false, BTNodeState_Running },
                      { 0.199f, false, false, BTNodeState_Running },
                      { 0.0f, false, true, BTNodeState_Success } };
        for( const auto& step : steps )
        {
            // The timer is set directly instead of counted down, to land on each side of the hide
            // point.
            fixture.actionTimer() = step.timer;
            EXPECT_EQ( fixture.call( EnemyBtFunctions::RunSpawnLoot, &finalize ), step.state ) << step.timer;
            EXPECT_EQ( fixture.hasFlag( EnemyFlags_Visible ), step.visible ) << step.timer;
            EXPECT_EQ( fixture.hasFlag( EnemyFlags_Died ), step.died ) << step.timer;
        }

        // A second fixture, so the spawn starts from a fresh enemy with no flags.
        ActionFixture spawn;
        spawn.pEnemy->socketFlags = 0u;
        // The mask in force before the spawn; with time 0 the spawn applies its own mask and takes
        // it back in the same call.
        spawn.data().interruptionMask.mask = EnemyInterruptionMask_Hit;
        auto record = makeRecord< EnemySpawnParam >();
        record.time = 0.0f;
        record.setAnimToIdleAfterSpawn = true;
        record.interruptionMask = makeRecord< EnemyInterruptionMaskParam >();
        record.interruptionMask.mask = EnemyInterruptionMask_Die;
        // With no flags set the enemy does not count as spawned; ExecuteSpawn makes it so.
        EXPECT_EQ( spawn.call( EnemyBtFunctions::IsSpawned ), BTNodeState_Failed );
        EXPECT_EQ( spawn.call( EnemyBtFunctions::ExecuteSpawn, &record ), BTNodeState_Success );
        EXPECT_EQ( spawn.call( EnemyBtFunctions::IsSpawned ), BTNodeState_Success );
        EXPECT_EQ( spawn.pEnemy->socketServerOutput, uint32_t( ServerOutput_Idle ) );
        EXPECT_EQ( spawn.data().interruptionMask.mask, uint32_t( EnemyInterruptionMask_Hit ) );
        EXPECT_EQ( spawn.data().actionStackCount, 0u );
        // With a time it shows Spawn and holds the spawn mask while it runs.
        record.time = 0.1f;
        // With a time the spawn keeps running, shows the Spawn output and holds its own mask until
        // it ends.
        EXPECT_EQ( spawn.call( EnemyBtFunctions::ExecuteSpawn, &record ), BTNodeState_Running );
        EXPECT_EQ( spawn.pEnemy->socketServerOutput, uint32_t( ServerOutput_Spawn ) );
        EXPECT_EQ( spawn.data().interruptionMask.mask, uint32_t( EnemyInterruptionMask_Die ) );
    }

    // The action's duration from the target's distance and the movement speed, at least minTime; Failed without
    // the target.
    TEST( EnemyActionNodeFunctionTest, TheActionDurationFollowsTheTargetDistance )
    {
        ActionFixture fixture;
        auto record = makeRecord< EnemySetActionDurationAccordingToTargetDistanceParam >();
        record.overshootTime = 1.0f;
        record.minTime = 3.0f;
        // The enemy has no target yet, so there is no distance to work from.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetActionDurationAccordingToTargetDistance, &record ),
                   BTNodeState_Failed );
        fixture.pEnemy->socketTargetEntityId = TargetId;
        // The target stands 20 away along x.
        fixture.positions.positions[ TargetId ] = Vector3{ fixture.position.x + 20.0f, GroundTop, fixture.position.z, 0.0f };
        const struct
        {
            float speed;
            float duration;
        } cases[] = { { 0.0f, 3.0f }, { 4.0f, 6.0f }, { 40.0f, 3.0f } };
        for( const auto& c : cases )
        {
            fixture.data().movementSpeed = c.speed;
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetActionDurationAccordingToTargetDistance, &record ),
                       BTNodeState_Success );
            EXPECT_FLOAT_EQ( fixture.actionTimer(), c.duration ) << c.speed;
        }
    }
}  // namespace quor
