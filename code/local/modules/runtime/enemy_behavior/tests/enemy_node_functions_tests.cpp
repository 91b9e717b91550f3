/*
 * Calls the enemy behaviour-tree leaf functions one at a time, straight from the enemy function
 * table and outside any running tree, and checks the node state each one returns and what it
 * writes. Each test builds a NodeFixture. It creates the enemy through the shared enemy fixture,
 * fills the function table and points a host context at that enemy, its control state, update
 * context and services. NodeFixture::call picks a table entry by its EnemyBtFunctions value and
 * passes the host's base plus an optional parameter record. Tests first set fields on the enemy,
 * control state, entity positions or config, then call and read back the result. Records come from
 * makeRecord so their crc names their own type, which the functions check before they read them.
 */
#include "enemy_behavior/sources/global/enemy_node_functions.h"

#include "enemy_test_fixture.h"

#include "enemy_behavior/sources/global/enemy_action_params.h"
#include "enemy_behavior/sources/global/enemy_bt_parameters.h"
#include "vx_world/sources/global/island_analysis.h"
#include "vx_world/sources/global/voxel_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

namespace quor
{
    using namespace enemytest;

    namespace
    {
        // Entity id used as the current or checked target; tests place its position in
        // fixture.positions.positions under this key, and erasing that key leaves the target
        // without a position.
        constexpr EntityId TargetId = 7u;

        // Builds a parameter record of type T that the called function will accept as T.
        template< typename T >
        T makeRecord()
        {
            // Value-initialised, so every field the test does not set is zero or false.
            T record{};
            // Stamps the reflected signature crc of T; a record carrying another type's crc is
            // refused, as IsInRange shows with an EnemyBoolParam below.
            record.crc = getReflectionType< T >()->signatureCrc;
            return record;
        }

        // The fixture's enemy with the island's enemy table and a host context for direct calls.
        struct NodeFixture : EnemyFixture
        {
            // Filled by createEnemyBTFunctionTable in the constructor and released in the
            // destructor with the same allocator, so each fixture owns a separate table that a
            // test may patch.
            BTFunctionTable table{};
            // Context that each call receives through its base field; its pointers are wired to
            // this fixture's own enemy and services.
            EnemyBTHostContext host{};

            NodeFixture()
            {
                // create() must succeed before the host can point at pEnemy and data().
                EXPECT_EQ( create(), 0 );
                EXPECT_TRUE( createEnemyBTFunctionTable( &table, &allocator ) );
                // The enemy host crc marks the context's kind; the last test shows that a context
                // with another crc is refused by the functions.
                host.base.crc = EnemyBTHostContextCrc;
                host.pFunctions = &table;
                host.pEnemy = pEnemy;
                host.pData = &data();
                host.pUpdate = &context;
                host.pServices = &services;
                // timeStep and tick are copied by value here, so later changes to context.tick are
                // not seen by the host.
                host.timeStep = TickLength;
                host.tick = context.tick;
            }
            // Frees the table with the allocator that created it.
            ~NodeFixture() { destroyBTFunctionTable( &table, &allocator ); }

            // Indexes pEntries by the enum value, so a function's table slot must match its
            // EnemyBtFunctions number. The const_cast is there because entries take a non-const
            // record pointer. A null record stands for "no parameters".
            BTNodeState call( EnemyBtFunctions function, const BTNodeParamBase* pRecord = nullptr )
            {
                return table.pEntries[ uint32_t( function ) ].function(
                    &host.base, const_cast< BTNodeParamBase* >( pRecord ) );
            }
            // Returns a reference so tests can both preset and read the timer that the action
            // functions count down.
            float& actionTimer() { return data().actionTimer(); }
        };
    }  // namespace

    // The multiply-with-carry pair steps z then w and answers (z << 16) + w; the values from the default seed
    // (w 521288629, z 362436069) were computed independently with python3.
    TEST( EnemyNodeFunctionTest, TheRandomPairAnswersItsPinnedValuesAsUniformDraws )
    {
        // Default-seeded generator; the first two checks pin the seed words.
        MwcRandom random{};
        random.initDefault();
        EXPECT_EQ( random.firstWord, 521288629u );
        EXPECT_EQ( random.secondWord, 362436069u );
        // The first three outputs from the default seed, pinned; the uniform draws below are
        // checked against these same words.
        const uint32_t expected[] = { 0x30ed45a2u, 0x8af31f06u, 0xf0696900u };
        // Copy of the seeded state, so drawEnemyUniform walks the same sequence as nextUint32 on
        // the original.
        MwcRandom drawn = random;
        for( const uint32_t value : expected )
        {
            EXPECT_EQ( random.nextUint32(), value );
            const float draw = drawEnemyUniform( &drawn );
            // Each draw equals the raw word divided by 2^32 to within 2^-24, the spacing of floats
            // just below 1.
            EXPECT_NEAR( draw, double( value ) / 4294967296.0, 1.0 / 16777216.0 );
            EXPECT_LT( draw, 1.0f );
        }
        // The largest value stays below 1.
        MwcRandom top{ 0xffffu, 0xffffu };
        // Forces the first word to its maximum to probe the top of the range; 0xffffffff / 2^32
        // rounded to float would give exactly 1.0f, so this checks the result stays below 1.
        top.firstWord = 0xffffffffu;
        EXPECT_LT( drawEnemyUniform( &top ), 1.0f );
        // A null generator gives 0 rather than a draw.
        EXPECT_EQ( drawEnemyUniform( nullptr ), 0.0f );
    }

    // Seven serial values, 0 to 6: six changes from 0 give 6, the seventh returns to 0.
    TEST( EnemyNodeFunctionTest, TheInterruptionReactionSerialRunsThroughSevenValues )
    {
        NodeFixture fixture;
        // The serial sits above the low five bits of interruptionReaction, so the shift drops
        // those bits from the comparison.
        const auto serial = [ & ] { return uint32_t( fixture.data().interruptionReaction >> 5 ); };
        // Starting from zero makes each expected serial equal to the number of resets done so far.
        fixture.data().interruptionReaction = 0u;
        for( uint32_t change = 1u; change <= 6u; ++change )
        {
            // Each resetEnemyRuntimeState call advances the serial by one.
            resetEnemyRuntimeState( fixture.pEnemy );
            EXPECT_EQ( serial(), change );
        }
        // The seventh reset wraps 6 back to 0.
        resetEnemyRuntimeState( fixture.pEnemy );
        EXPECT_EQ( serial(), 0u );
    }

    // The action stack keys its entries by a function id and a record pointer, and each entry
    // keeps a saved value.
    TEST( EnemyNodeFunctionTest, TheStackFindsFromTheBottomAndRemovesInOrder )
    {
        NodeFixture fixture;
        EnemyControlState& data = fixture.data();
        // Two distinct addresses act as record keys; only their identity matters, not their
        // contents.
        const int shared = 0;
        const int other = 0;
        // Pushed with saved values 1, 2 and 3 in stack order, with &shared at the bottom and at
        // the top.
        EXPECT_TRUE( EnemyActionStack::push( &data, 40u, &shared, 1u ) );
        EXPECT_TRUE( EnemyActionStack::push( &data, 40u, &other, 2u ) );
        EXPECT_TRUE( EnemyActionStack::push( &data, 40u, &shared, 3u ) );
        // Two actions with one parameter record: the lower entry is found and removed first.
        ASSERT_NE( EnemyActionStack::find( &data, 40u, &shared ), nullptr );
        EXPECT_EQ( EnemyActionStack::find( &data, 40u, &shared )->savedValue, 1u );
        // The same record under another function id does not match, so find compares both keys.
        EXPECT_EQ( EnemyActionStack::find( &data, 31u, &shared ), nullptr );
        // Removing the bottom &shared entry shifts the rest down in order: saved values 2 then 3.
        EXPECT_TRUE( EnemyActionStack::remove( &data, 40u, &shared ) );
        ASSERT_EQ( data.actionStackCount, 2u );
        EXPECT_EQ( data.actionStack[ 0 ].savedValue, 2u );
        EXPECT_EQ( data.actionStack[ 1 ].savedValue, 3u );
        // Removing a pair that is not present fails and leaves the count at 2.
        EXPECT_FALSE( EnemyActionStack::remove( &data, 64u, &shared ) );
        EXPECT_EQ( data.actionStackCount, 2u );
        // A full stack ignores the push.
        while( data.actionStackCount < EnemyControlState::ActionStackCapacity )
        {
            EXPECT_TRUE( EnemyActionStack::push( &data, 40u, &other, 9u ) );
        }
        // A push on a full stack returns false and does not grow the count.
        EXPECT_FALSE( EnemyActionStack::push( &data, 40u, &other, 9u ) );
        EXPECT_EQ( data.actionStackCount, EnemyControlState::ActionStackCapacity );
    }

    TEST( EnemyNodeFunctionTest, MovementAllowedIsRestoredFromItsEntryAndUnwoundNewestFirst )
    {
        NodeFixture fixture;
        EnemyControlState& data = fixture.data();
        // Reads the AllowedToMove bit from the enemy's socket flags.
        const auto allowed = [ & ] { return ( fixture.pEnemy->socketFlags & EnemyFlags_AllowedToMove ) != 0u; };
        // An empty stack gives Success without calling anything.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::UnwindActionStack ), BTNodeState_Success );  // empty: at once
        // Starts from "allowed", which is the state the oldest restore must bring back.
        fixture.pEnemy->socketFlags = uint16_t( fixture.pEnemy->socketFlags | EnemyFlags_AllowedToMove );
        EnemyBoolParam stop = makeRecord< EnemyBoolParam >();
        EnemyBoolParam go = makeRecord< EnemyBoolParam >();
        go.value = true;
        // Clearing the flag pushes an entry that remembers the earlier value (allowed).
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementAllowed, &stop ), BTNodeState_Success );
        EXPECT_FALSE( allowed() );
        // Setting it again pushes a second entry that remembers "not allowed".
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementAllowed, &go ), BTNodeState_Success );
        EXPECT_TRUE( allowed() );
        // One stack entry per SetMovementAllowed call.
        ASSERT_EQ( data.actionStackCount, 2u );
        // Unwinding runs the newest end call first, so the oldest restore (allowed) wins.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::UnwindActionStack ), BTNodeState_Success );
        EXPECT_EQ( data.actionStackCount, 0u );
        EXPECT_TRUE( allowed() );

        // A full stack: the flag still changes, but nothing restores it (ResetMovementAllowed gives 0).
        const int filler = 0;
        // push returns false once the stack is full, which ends the loop.
        while( EnemyActionStack::push( &data, 31u, &filler, 0u ) )
        {
        }
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementAllowed, &go ), BTNodeState_Success );
        EXPECT_TRUE( allowed() );
        // With the stack full, the restore call has no saved entry to use and clears the flag.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ResetMovementAllowed, &go ), BTNodeState_Success );
        EXPECT_FALSE( allowed() );
        // Unwinding entries whose end function is missing still ends.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::UnwindActionStack ), BTNodeState_Success );
        EXPECT_EQ( data.actionStackCount, 0u );
    }

    TEST( EnemyNodeFunctionTest, RunCurrentActionRunsWhileTheTimerDoes )
    {
        NodeFixture fixture;
        // Two records that differ only in resetServerOutput.
        EnemyRunCurrentActionParam keep = makeRecord< EnemyRunCurrentActionParam >();
        EnemyRunCurrentActionParam reset = makeRecord< EnemyRunCurrentActionParam >();
        reset.resetServerOutput = true;
        fixture.pEnemy->socketServerOutput = ServerOutput_Attack01;
        // A positive timer keeps the action Running and leaves the server output alone, even with
        // reset requested.
        fixture.actionTimer() = 0.5f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::RunCurrentAction, &reset ), BTNodeState_Running );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Attack01 );
        // Once the timer is at zero the action completes; keep leaves Attack01 in place.
        fixture.actionTimer() = 0.0f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::RunCurrentAction, &keep ), BTNodeState_Success );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Attack01 );
        // With reset, completion sets the output back to Idle.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::RunCurrentAction, &reset ), BTNodeState_Success );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Idle );
        fixture.pEnemy->socketServerOutput = ServerOutput_Attack01;
        // With no record the call acts like the reset record and sets Idle.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::RunCurrentAction ), BTNodeState_Success );  // no record
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Idle );
    }

    TEST( EnemyNodeFunctionTest, TheBehaviourSlotRunsItsOwnTreeAndResetBTreeRestartsIt )
    {
        NodeFixture fixture;
        // Without a special behaviour tree in the config the slot fails.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::UpdateBehaviorSlot ), BTNodeState_Failed );
        // A slot tree of one leaf that runs: the slot's own running list holds it until ResetBTree empties it.
        fixture.table.pEntries[ uint32_t( EnemyBtFunctions::IsMoving ) ].function =
            []( BTContextBase*, BTNodeParamBase* ) { return BTNodeState_Running; };
        // Two nodes: a sequence at index 0 and a leaf that names IsMoving as its function.
        BehaviorTreeNode slotNodes[] = {
            { BTNodeType_Sequence, 0u, 0u, 0xffffu, 1u, 255u, 255u },
            { BTNodeType_Leaf, 0u, 0u, 0xffffu, 0xffffu, 255u, uint8_t( EnemyBtFunctions::IsMoving ) },
        };
        BehaviorTree slot{};
        slot.nodes = { slotNodes, 2u };
        BehaviorTreeResource slotResource{ &slot };
        // The slot reads its tree from the config's specialBehaviorTree resource.
        fixture.config.specialBehaviorTree = &slotResource;
        // State that ResetBTree is expected to clear.
        fixture.actionTimer() = 2.0f;
        fixture.data().waitTimerActive = true;
        fixture.data().actionRunning = true;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::UpdateBehaviorSlot ), BTNodeState_Running );
        // The running leaf is recorded in the slot's own running list, while the main runningList
        // stays free.
        EXPECT_NE( fixture.data().slotRunningList.entries[ 0 ], BTRunningEntryFree );
        EXPECT_EQ( fixture.data().runningList.entries[ 0 ], BTRunningEntryFree );
        // ResetBTree frees the slot list, zeroes the action timer, clears both flags and sets the
        // output to Idle.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ResetBTree ), BTNodeState_Success );
        EXPECT_EQ( fixture.data().slotRunningList.entries[ 0 ], BTRunningEntryFree );
        EXPECT_EQ( fixture.actionTimer(), 0.0f );
        EXPECT_FALSE( fixture.data().waitTimerActive );
        EXPECT_FALSE( fixture.data().actionRunning );
        EXPECT_EQ( fixture.pEnemy->socketServerOutput, ServerOutput_Idle );
        fixture.data().actionRunning = true;
        // ResetCurrentAction clears actionRunning.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ResetCurrentAction ), BTNodeState_Success );
        EXPECT_FALSE( fixture.data().actionRunning );
    }

    TEST( EnemyNodeFunctionTest, MovementTargetsOfEachKind )
    {
        // HomeZoneCenter: outside the ring the target goes to the ring's middle on the line from the centre; inside
        // it the old target stays, and the height offset is added every time.
        {
            NodeFixture fixture;
            // The offset is added to the target's height on every call, so repeated calls show it
            // adding up.
            fixture.data().heightOffset = 0.5f;
            auto record = makeRecord< EnemySetMovementTargetHomeZoneCenterParam >();
            record.targetType = MovementTargetType_HomeZoneCenter;
            record.lookAt = LookAtTarget_SelectedTarget;
            record.range = Range{ 4.0f, 16.0f };  // 2 to 4 units: the middle is 3
            // With the home centre at x 20.5, the target is home plus 3 along +x: 23.5, on the
            // line back toward the enemy.
            fixture.position = Vector3{ 30.5f, GroundTop, 20.5f, 0.0f };  // 10 units along +x
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Success );
            const Vector3 target = fixture.pEnemy->socketTargetPosition;
            EXPECT_NEAR( target.x, 23.5f, 1e-4f );
            // Ground height plus the 0.5 offset.
            EXPECT_NEAR( target.y, GroundTop + 0.5f, 1e-4f );
            EXPECT_NEAR( target.z, 20.5f, 1e-4f );
            EXPECT_EQ( fixture.data().lookAtTarget, LookAtTarget_SelectedTarget );
            EXPECT_EQ( fixture.data().movementTargetType, MovementTargetType_HomeZoneCenter );
            // Three units from the centre lies inside the 2 to 4 ring, so the target is kept.
            fixture.position = Vector3{ 23.5f, GroundTop, 20.5f, 0.0f };  // inside the ring
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Success );
            EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.x, 23.5f, 1e-4f );
            // The kept target's height GroundTop + 0.5 gains another 0.5, giving GroundTop + 1.0.
            EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.y, GroundTop + 1.0f, 1e-4f );
        }
        // CardinalDirection: North is +z, East +x; LastMinus90 after North is West; RandomButNotLast never repeats.
        {
            NodeFixture fixture;
            auto record = makeRecord< EnemySetMovementTargetCardinalDirectionParam >();
            record.targetType = MovementTargetType_CardinalDirection;
            // Here range is a plain distance: each step moves the target 4 units from the enemy.
            record.range = 4.0f;
            const struct
            {
                CardinalDirections direction;
                float dx;
                float dz;
            } steps[] = { { CardinalDirections_North, 0.0f, 4.0f },
                          { CardinalDirections_East, 4.0f, 0.0f },
                          { CardinalDirections_North, 0.0f, 4.0f },
                          { CardinalDirections_LastMinus90, -4.0f, 0.0f },
                          { CardinalDirections_LastPlus180, 4.0f, 0.0f },
                          { CardinalDirections_LastPlus90, 0.0f, -4.0f } };
            // The "Last" directions are taken relative to the previous result: North then
            // LastMinus90 gives West (-x); from West, LastPlus180 gives East (+x); from East,
            // LastPlus90 gives South (-z).
            for( const auto& step : steps )
            {
                record.cardinalDirection = step.direction;
                EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Success );
                EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.x - fixture.position.x, step.dx, 1e-4f );
                EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.z - fixture.position.z, step.dz, 1e-4f );
            }
            // Draws 64 times and compares each result with the direction stored by the previous
            // call.
            record.cardinalDirection = CardinalDirections_RandomButNotLast;
            std::set< uint32_t > seen;
            for( uint32_t draw = 0u; draw < 64u; ++draw )
            {
                // Read before the call, so the check compares the new direction with the one just
                // replaced.
                const uint32_t last = fixture.data().cardinalDirection;
                EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Success );
                EXPECT_NE( fixture.data().cardinalDirection, last );
                seen.insert( fixture.data().cardinalDirection );
            }
            // Over 64 draws all four directions appear.
            EXPECT_EQ( seen.size(), 4u );
        }
        // Invalid and Diving give no target; CheckedTarget needs the entity of the last positive range check; a
        // record shorter than its type reads is refused.
        {
            NodeFixture fixture;
            // Kept to show that the later successful CheckedTarget call moves the target.
            const Vector3 before = fixture.pEnemy->socketTargetPosition;
            auto base = makeRecord< EnemySetMovementTargetBaseParam >();
            // The base record only carries the type; CheckedTarget given this shorter record fails
            // before it reads a range.
            for( const MovementTargetType type : { MovementTargetType_Invalid, MovementTargetType_Diving,
                                                   MovementTargetType_CheckedTarget } )
            {
                base.targetType = type;
                EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &base ), BTNodeState_Failed ) << type;
            }
            auto checked = makeRecord< EnemySetMovementTargetCheckedTargetParam >();
            checked.targetType = MovementTargetType_CheckedTarget;
            checked.range = Range{ 1.0f, 4.0f };
            // The full record still fails while lastPositiveRangeCheckId names no entity.
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &checked ), BTNodeState_Failed );
            fixture.data().lastPositiveRangeCheckId = TargetId;
            // The checked entity needs a position for the target to follow.
            fixture.positions.positions[ TargetId ] = Vector3{ 25.5f, GroundTop, 22.5f, 0.0f };
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &checked ), BTNodeState_Success );
            EXPECT_EQ( fixture.pEnemy->socketTargetEntityId, TargetId );
            EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.x, 25.5f, 1e-4f );
            // The range's upper value 4 is stored as the maximum squared distance.
            EXPECT_EQ( fixture.data().maxDistanceSquared, 4.0f );
            EXPECT_NE( fixture.pEnemy->socketTargetPosition.x, before.x );
        }
        // Forced onto the floor: a target over nothing leaves the enemy where it stands.
        {
            NodeFixture fixture;
            auto record = makeRecord< EnemySetMovementTargetCardinalDirectionParam >();
            record.targetType = MovementTargetType_CardinalDirection;
            // The target's height is put onto the floor under it.
            record.forceTargetPositionRelativeToFloor = true;
            record.range = 3.0f;
            // The enemy hovers 2 above the ground, but the target lands at GroundTop.
            fixture.position.y = GroundTop + 2.0f;
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Success );
            EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.y, GroundTop, 1e-4f );
            // Forty units carries the target past the edge of the floor, where there is nothing to
            // stand on, so the call fails.
            record.range = 40.0f;  // beyond the floor's edge
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Failed );
            // After the failure the target's z matches the enemy's.
            EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.z, fixture.position.z, 1e-4f );
        }
    }

    // The functions that read the selected attack: a retreat from the target as far and as long as its cooldown
    // still runs, the arrival that leaves the height out for an attack that does not move the enemy, and the attack
    // range of its broad check. Without a selected attack there is no retreat and no attack range.
    TEST( EnemyNodeFunctionTest, TheSelectedAttackShapesRetreatArrivalAndAttackRange )
    {
        // Attack 0 moves the enemy and uses pool Alpha; attack 1 does not move it and uses pool
        // Gamma. The broad-check distances are squared, so 4 and 9 mean 2 and 3 units.
        ServerAttackDescription attacks[ 2 ] = {};
        attacks[ 0 ].cooldownPoolData = { 2.5f, CooldownPool_Alpha };
        attacks[ 0 ].attackMovement.hasMovement = true;
        attacks[ 0 ].broadcheckData.distance = 4.0f;  // 2 units
        attacks[ 1 ].cooldownPoolData = { 2.0f, CooldownPool_Gamma };
        attacks[ 1 ].attackMovement.hasMovement = false;
        attacks[ 1 ].broadcheckData.distance = 9.0f;  // 3 units
        const struct
        {
            const char* pName;
            int32_t selected;
            float cooldownLeft;  // in the selected attack's pool
            bool retreats;
            float retreatLength;  // speed 5 x cooldown left x 0.4
            bool arrivesOneUnitBelow;
            float attackRange;
        } cases[] = {
            { "no attack", -1, 0.0f, false, 0.0f, false, 0.0f },
            { "index beyond the attacks", 2, 0.0f, false, 0.0f, false, 0.0f },
            { "attack with movement", 0, 2.5f, true, 5.0f, false, 4.0f },
            { "attack without movement", 1, 1.5f, true, 3.0f, true, 9.0f },
            { "attack whose cooldown ran out", 1, 0.0f, true, 0.0f, true, 9.0f },
        };
        // Each case gets a fresh fixture so no state carries over between cases.
        for( const auto& c : cases )
        {
            SCOPED_TRACE( c.pName );
            NodeFixture fixture;
            fixture.config.attacks = { attacks, 2u };
            fixture.data().selectedAttackIndex = c.selected;
            fixture.data().movementSpeed = 5.0f;
            fixture.data().heightOffset = 0.0f;
            // Indexes -1 and 2 name no attack, so no cooldown is set for them.
            if( c.selected >= 0 && c.selected < 2 )
            {
                fixture.data().cooldowns()[ attacks[ c.selected ].cooldownPoolData.cooldownPool ] = c.cooldownLeft;
            }
            // The target 3 units along +z of the enemy (the enemy at 20.5, 11, 20.5).
            fixture.pEnemy->socketTargetEntityId = TargetId;
            fixture.positions.positions[ TargetId ] = Vector3{ 20.5f, GroundTop, 23.5f, 0.0f };
            // A marker target position that shows whether a failed retreat left the target
            // untouched.
            fixture.pEnemy->socketTargetPosition = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
            // Preset so the failure branch can check that the movement type is not overwritten.
            fixture.data().movementTargetType = MovementTargetType_HomeZoneCenter;
            fixture.actionTimer() = 0.0f;

            auto retreat = makeRecord< EnemySetMovementTargetRetreatPointParam >();
            retreat.targetType = MovementTargetType_RetreatPoint;
            retreat.lookAt = LookAtTarget_SelectedTarget;
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &retreat ),
                       c.retreats ? BTNodeState_Success : BTNodeState_Failed );
            if( c.retreats )
            {
                // From the target straight away from it, through the enemy.
                const Vector3 target = fixture.pEnemy->socketTargetPosition;
                EXPECT_NEAR( target.x, 20.5f, 1e-4f );
                EXPECT_NEAR( target.y, GroundTop, 1e-4f );
                // From the target at z 23.5 the retreat goes toward and past the enemy: 18.5 for
                // length 5 and 20.5 for length 3.
                EXPECT_NEAR( target.z, 23.5f - c.retreatLength, 1e-4f );
                // movingBackwards 1 marks a retreat; the pause tests use 2.
                EXPECT_EQ( fixture.data().movingBackwards, 1u );
                // The timer is 0.8 of the cooldown left: 2.0 for 2.5 and 1.2 for 1.5.
                EXPECT_NEAR( fixture.actionTimer(), c.cooldownLeft * 0.8f, 1e-5f );
                EXPECT_EQ( fixture.data().movementTargetType, MovementTargetType_RetreatPoint );
                EXPECT_EQ( fixture.data().lookAtTarget, LookAtTarget_SelectedTarget );
            }
            else
            {
                EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.x, 1.0f, 1e-6f );
                EXPECT_EQ( fixture.data().movementTargetType, MovementTargetType_HomeZoneCenter );
                EXPECT_EQ( fixture.actionTimer(), 0.0f );
            }

            // Arrived: half a unit away horizontally and one unit below the target.
            fixture.pEnemy->socketTargetPosition = Vector3{ 21.0f, GroundTop + 1.0f, 20.5f, 0.0f };
            EXPECT_EQ( fixture.call( EnemyBtFunctions::Arrived ),
                       c.arrivesOneUnitBelow ? BTNodeState_Success : BTNodeState_Failed );
            // At the same height, half a unit counts as arrived in every case.
            fixture.pEnemy->socketTargetPosition = Vector3{ 21.0f, GroundTop, 20.5f, 0.0f };
            EXPECT_EQ( fixture.call( EnemyBtFunctions::Arrived ), BTNodeState_Success );

            // IsInRange with the attack's range: the target just inside and just outside it.
            auto inRange = makeRecord< EnemyIsInRangeParam >();
            inRange.origin = Origin_CurrentPosition;
            inRange.range = Ranges_Attack;
            inRange.targetType = TargetType_CurrentTarget;
            // The attack range is a squared distance, so the reach is its square root: 2 for 4 and
            // 3 for 9. With 0, even a target 0.05 short stays out of range.
            const float reach = std::sqrt( c.attackRange );
            fixture.positions.positions[ TargetId ] = Vector3{ 20.5f, GroundTop, 20.5f + reach - 0.05f, 0.0f };
            EXPECT_EQ( fixture.call( EnemyBtFunctions::IsInRange, &inRange ),
                       c.attackRange > 0.0f ? BTNodeState_Success : BTNodeState_Failed );
            fixture.positions.positions[ TargetId ] = Vector3{ 20.5f, GroundTop, 20.5f + reach + 0.05f, 0.0f };
            EXPECT_EQ( fixture.call( EnemyBtFunctions::IsInRange, &inRange ), BTNodeState_Failed );
        }

        // A retreat needs a live target: without one it fails and forgets the target.
        NodeFixture fixture;
        fixture.config.attacks = { attacks, 2u };
        fixture.data().selectedAttackIndex = 0;
        fixture.pEnemy->socketTargetEntityId = TargetId;
        auto retreat = makeRecord< EnemySetMovementTargetRetreatPointParam >();
        retreat.targetType = MovementTargetType_RetreatPoint;
        // Without a target position the retreat fails and also clears socketTargetEntityId.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &retreat ), BTNodeState_Failed );
        EXPECT_EQ( fixture.pEnemy->socketTargetEntityId, InvalidEntityId );
        // The enemy standing on its target retreats nowhere.
        fixture.pEnemy->socketTargetEntityId = TargetId;
        // Enemy and target share a position, so there is no direction to retreat in and the target
        // stays on the enemy.
        fixture.positions.positions[ TargetId ] = fixture.position;
        fixture.data().cooldowns()[ CooldownPool_Alpha ] = 2.0f;
        fixture.data().movementSpeed = 5.0f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &retreat ), BTNodeState_Success );
        EXPECT_NEAR( fixture.pEnemy->socketTargetPosition.z, fixture.position.z, 1e-5f );
        // The timer still follows the cooldown: 2.0 x 0.8 = 1.6.
        EXPECT_NEAR( fixture.actionTimer(), 1.6f, 1e-5f );
    }

    // The island's analysis of an area: the fullest cell's stored voxel, on its centre, becomes the target; without
    // an analysis or a stored voxel there is none.
    TEST( EnemyNodeFunctionTest, AnAnalysisClusterGivesOneOfItsVoxels )
    {
        NodeFixture fixture;
        auto record = makeRecord< EnemySetMovementTargetIslandAnalysisClusterParam >();
        record.targetType = MovementTargetType_NearestIslandAnalysisCluster;
        record.islandArea = IslandArea_Forest;
        record.clusterSelector = IslandAreaClusterSelector_LargestCluster;
        // The services have no analyses yet, so the call fails.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Failed );
        IslandAnalysis* analyses[ IslandArea_Count ] = {};
        analyses[ IslandArea_Forest ] = IslandAnalysis::create(
            &fixture.allocator, getIslandAnalysisConfig( IslandArea_Forest, IslandSize{ 64u, 64u, 64u } ), 0.75f );
        ASSERT_NE( analyses[ IslandArea_Forest ], nullptr );
        fixture.services.ppAnalyses = analyses;
        // An analysis whose clusters hold no voxels gives no target.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Failed );  // all empty
        IslandAnalysisCluster* pCluster = analyses[ IslandArea_Forest ]->getCluster( 0u, 0u );
        // One stored node, the Morton index of voxel (12, 11, 14), in cluster (0, 0).
        pCluster->nodes[ 0 ].zOrder = encodeVoxelMortonIndex( Vector3{ 12.0f, 11.0f, 14.0f, 0.0f } );
        pCluster->nodesCount = 1u;
        for( const IslandAreaClusterSelector selector :
             { IslandAreaClusterSelector_LargestCluster, IslandAreaClusterSelector_NearestCluster } )
        {
            record.clusterSelector = selector;
            // Cleared before each call so the checks below cannot pass on an earlier result.
            fixture.pEnemy->socketTargetPosition = Vector3{};
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Success );
            // The target sits at the voxel's centre in x and z (adding 0.5) and keeps its y of 11.
            EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.x, 12.5f );
            EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.y, 11.0f );
            EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.z, 14.5f );
        }
        // Switching to an area with a null analysis fails again.
        record.islandArea = IslandArea_CaveFloor;  // no analysis of that area
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetMovementTarget, &record ), BTNodeState_Failed );
        // Freed with the allocator that created it.
        IslandAnalysis::destroy( &fixture.allocator, analyses[ IslandArea_Forest ] );
    }

    TEST( EnemyNodeFunctionTest, WanderingStaysInTheHomeSquareAndLonelyPhasesAreShort )
    {
        NodeFixture fixture;
        // The radius is squared: 16 gives a half-size of 4 around home.
        fixture.config.homeZoneRadius = 16.0f;  // a square of half-size 4
        auto record = makeRecord< EnemyWanderAroundParam >();
        record.wanderTime = TimeRange{ 3.0f, 5.0f };
        record.pauseTime = TimeRange{ 1.0f, 2.0f };
        record.accelerationLerpFactor = 0.25f;
        const Vector3 home = fixture.data().homePosition;
        uint32_t wanders = 0u;
        uint32_t pauses = 0u;
        // 200 decisions. Each one starts with an expired timer, a zero move result and an
        // unchanged orientation.
        for( uint32_t decision = 0u; decision < 200u; ++decision )
        {
            fixture.actionTimer() = 0.0f;
            fixture.data().lastMoveResult = 0u;
            fixture.data().previousOrientation = fixture.orientation;
            ASSERT_EQ( fixture.call( EnemyBtFunctions::WanderAround, &record ), BTNodeState_Success );
            // movingBackwards 2 marks that this decision chose a pause.
            if( fixture.data().movingBackwards == 2u )
            {
                ++pauses;
                // Without a player near, a pause lasts its drawn time plus 3.2 s.
                EXPECT_GE( fixture.actionTimer(), 4.2f );
                EXPECT_LE( fixture.actionTimer(), 5.2f );
                continue;
            }
            ++wanders;
            // Wander phases are capped at 1.2 s, well below the 3 to 5 s wander range of the
            // record.
            EXPECT_LE( fixture.actionTimer(), 1.2f );
            const Vector3 target = fixture.pEnemy->socketTargetPosition;
            // Targets stay inside the square of half-size 4 around home, on the ground.
            EXPECT_LE( std::fabs( target.x - home.x ), 4.0f );
            EXPECT_LE( std::fabs( target.z - home.z ), 4.0f );
            EXPECT_FLOAT_EQ( target.y, GroundTop );
            // The record's lerp factor is copied into the control state.
            EXPECT_EQ( fixture.data().accelerationLerpFactor, 0.25f );
            EXPECT_EQ( fixture.data().movementTargetType, MovementTargetType_RandomPositionInsideHomeZone );
        }
        // Without players, a decision after a pause pauses again with 0.85 probability.
        EXPECT_GT( pauses, wanders );
        EXPECT_GT( wanders, 0u );
    }

    TEST( EnemyNodeFunctionTest, PauseHoldsWhileItsTimerRuns )
    {
        NodeFixture fixture;
        fixture.actionTimer() = 1.0f;
        fixture.data().movingBackwards = 0u;
        // The timer is running, but movingBackwards 0 means it is not a pause, so Pause fails.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::Pause ), BTNodeState_Failed );  // running, but not a pause
        fixture.data().movingBackwards = 2u;
        // A running timer with movingBackwards 2 holds the pause.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::Pause ), BTNodeState_Success );
        // Run out: a new pause is drawn (3.7 to 5.2 s) or refused (a quarter of the draws).
        uint32_t started = 0u;
        // Each attempt starts with an expired timer, so each call either starts a new pause or
        // refuses.
        for( uint32_t attempt = 0u; attempt < 100u; ++attempt )
        {
            fixture.actionTimer() = 0.0f;
            if( fixture.call( EnemyBtFunctions::Pause ) == BTNodeState_Success )
            {
                ++started;
                EXPECT_GE( fixture.actionTimer(), 3.7f );
                EXPECT_LE( fixture.actionTimer(), 5.2f );
                EXPECT_EQ( fixture.data().movingBackwards, 2u );
            }
        }
        // About three in four of 100 attempts should start a pause; 55 to 95 leaves room for
        // random spread.
        EXPECT_GT( started, 55u );
        EXPECT_LT( started, 95u );
    }

    // Ranges are squared distances: an aggro radius of 10 reaches about 3.16 units.
    TEST( EnemyNodeFunctionTest, RangeChecksCompareSquaredDistancesWithTheConfiguredValue )
    {
        NodeFixture fixture;
        // Squared: the reach is sqrt(10), about 3.162.
        fixture.config.aggroInRadius = 10.0f;
        auto record = makeRecord< EnemyIsInRangeParam >();
        record.origin = Origin_CurrentPosition;
        record.range = Ranges_AggroIn;
        record.targetType = TargetType_CurrentTarget;
        fixture.pEnemy->socketTargetEntityId = TargetId;
        // Preset to show that a CurrentTarget check does not overwrite it.
        fixture.data().lastPositiveRangeCheckId = 3u;
        const struct
        {
            float distance;
            BTNodeState result;
        } cases[] = { { 3.1f, BTNodeState_Success }, { 3.2f, BTNodeState_Failed }, { 0.0f, BTNodeState_Success } };
        for( const auto& c : cases )
        {
            fixture.positions.positions[ TargetId ] =
                Vector3{ fixture.position.x + c.distance, GroundTop, fixture.position.z, 0.0f };
            EXPECT_EQ( fixture.call( EnemyBtFunctions::IsInRange, &record ), c.result ) << c.distance;
        }
        EXPECT_EQ( fixture.data().lastPositiveRangeCheckId, 3u );  // CurrentTarget leaves it
        // With no position for the target the check fails.
        fixture.positions.positions.erase( TargetId );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsInRange, &record ), BTNodeState_Failed );

        // Self from the ground under the enemy: in range for any r > 0, never for r = 0 nor for the range of an
        // attack when none is selected.
        record.targetType = TargetType_Self;
        record.range = Ranges_CustomRange;
        record.customRange = 0.01f;
        // The enemy on the ground is at distance 0 from the ground under it.
        fixture.position.y = GroundTop;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsInRange, &record ), BTNodeState_Success );
        // A successful Self check records the enemy's own id as the last positive range check.
        EXPECT_EQ( fixture.data().lastPositiveRangeCheckId, EnemyId );
        record.customRange = 0.0f;
        // 0 is not below a range of 0, so the check fails and resets the remembered id to invalid.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsInRange, &record ), BTNodeState_Failed );
        EXPECT_EQ( fixture.data().lastPositiveRangeCheckId, InvalidEntityId );
        record.range = Ranges_Attack;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsInRange, &record ), BTNodeState_Failed );
        // A record of another type is refused.
        auto other = makeRecord< EnemyBoolParam >();
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsInRange, &other ), BTNodeState_Failed );
    }

    TEST( EnemyNodeFunctionTest, TheAngleToTheTargetIsSignedAndOpen )
    {
        NodeFixture fixture;
        fixture.pEnemy->socketTargetEntityId = TargetId;
        // Angles are in degrees, measured from +z with +x positive.
        auto record = makeRecord< AngleRangeParam >();
        const Vector3 p = fixture.position;
        const struct
        {
            float dx;
            float dz;
            float minAngle;
            float maxAngle;
            BTNodeState result;
        } cases[] = {
            { 0.0f, 5.0f, -10.0f, 10.0f, BTNodeState_Success },  // straight ahead: 0 degrees
            { 0.0f, 5.0f, 0.0f, 10.0f, BTNodeState_Failed },     // the bounds are open
            { 5.0f, 0.0f, 80.0f, 100.0f, BTNodeState_Success },  // to +x: +90
            { -5.0f, 0.0f, -100.0f, -80.0f, BTNodeState_Success },
            { 0.0f, -5.0f, -179.0f, 179.0f, BTNodeState_Failed },  // behind: 180
        };
        for( const auto& c : cases )
        {
            fixture.positions.positions[ TargetId ] = Vector3{ p.x + c.dx, p.y, p.z + c.dz, 0.0f };
            record.minAngle = c.minAngle;
            record.maxAngle = c.maxAngle;
            // Each case moves the target 5 units from the enemy in one direction and tests it
            // against the open interval.
            EXPECT_EQ( fixture.call( EnemyBtFunctions::IsTargetInAngle, &record ), c.result ) << c.dx << " " << c.dz;
        }
        // With no target entity there is no angle to test.
        fixture.pEnemy->socketTargetEntityId = InvalidEntityId;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsTargetInAngle, &record ), BTNodeState_Failed );
    }

    TEST( EnemyNodeFunctionTest, TargetsAreSetFromWhatTheEnemyRemembers )
    {
        NodeFixture fixture;
        auto record = makeRecord< EnemySetTargetParam >();
        // Distinct remembered ids, so each EnemyTarget case shows which one it copied.
        fixture.data().lastAttackerId = 3u;
        fixture.data().lastPositiveRangeCheckId = 5u;
        fixture.pEnemy->slotSpawnerId = 9u;
        const struct
        {
            EnemyTarget target;
            EntityId expected;
        } cases[] = { { EnemyTarget_LastAttacker, 3u },
                      { EnemyTarget_LastPositiveRangeCheck, 5u },
                      { EnemyTarget_Spawner, 9u },
                      { EnemyTarget_Invalid, InvalidEntityId } };
        for( const auto& c : cases )
        {
            record.target = c.target;
            // The range's upper value is set to the expected id so the stored maximum shows which
            // call wrote it.
            record.range = Range{ 1.0f, float( c.expected ) };
            EXPECT_EQ( fixture.call( EnemyBtFunctions::SetTarget, &record ), BTNodeState_Success );
            EXPECT_EQ( fixture.pEnemy->socketTargetEntityId, c.expected );
            EXPECT_EQ( fixture.data().maxDistanceSquared, float( c.expected ) );  // stored in every case
        }
        // The last case left the target invalid.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::HasTarget ), BTNodeState_Failed );
        // Id 3 is the remembered last attacker.
        fixture.pEnemy->socketTargetEntityId = 3u;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::HasTarget ), BTNodeState_Success );
        record.target = EnemyTarget_LastAttacker;
        // HasSpecificTarget compares the current target with the remembered id of the record's
        // kind: 3 matches the last attacker but not the spawner 9.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::HasSpecificTarget, &record ), BTNodeState_Success );
        record.target = EnemyTarget_Spawner;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::HasSpecificTarget, &record ), BTNodeState_Failed );
        // The check leaves the current target unchanged.
        EXPECT_EQ( fixture.pEnemy->socketTargetEntityId, 3u );
        // Without an entity system nothing is a player, and no entity counts.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsSpawnerPlayer ), BTNodeState_Failed );
        auto count = makeRecord< EnemyCountEntitiesOfTypeParam >();
        // No entity system gives a count of 0, which passes LessEqual and fails Greater against
        // the record's zero limit.
        count.operatorType = Operator_LessEqual;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CountEntitiesOfType, &count ), BTNodeState_Success );
        count.operatorType = Operator_Greater;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::CountEntitiesOfType, &count ), BTNodeState_Failed );
    }

    TEST( EnemyNodeFunctionTest, FloorArrivalAndMovingChecks )
    {
        NodeFixture fixture;
        // The default position stands on the ground.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsOnFloor ), BTNodeState_Success );
        // Half a unit above the ground is not on the floor.
        fixture.position.y = GroundTop + 0.5f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsOnFloor ), BTNodeState_Failed );
        // Outside the floor's area there is no floor under the enemy.
        fixture.position = Vector3{ 60.5f, GroundTop, 60.5f, 0.0f };  // beyond the floor
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsOnFloor ), BTNodeState_Failed );
        fixture.position = Vector3{ 20.5f, GroundTop, 20.5f, 0.0f };

        // 0.7 horizontally: 0.49 squared distance, within the 0.6 threshold.
        fixture.pEnemy->socketTargetPosition = Vector3{ 21.2f, GroundTop, 20.5f, 0.0f };
        EXPECT_EQ( fixture.call( EnemyBtFunctions::Arrived ), BTNodeState_Success );
        // A target at ground height is not in the air.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsTargetPositionInAir ), BTNodeState_Failed );
        fixture.pEnemy->socketTargetPosition = Vector3{ 21.5f, GroundTop + 0.5f, 20.5f, 0.0f };
        EXPECT_EQ( fixture.call( EnemyBtFunctions::Arrived ), BTNodeState_Failed );  // 1.25 > 0.6
        // 1.5 above the ground counts as in the air.
        fixture.pEnemy->socketTargetPosition.y = GroundTop + 1.5f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsTargetPositionInAir ), BTNodeState_Success );

        auto moving = makeRecord< EnemyIsMovingParam >();
        moving.maxMovementBlockedDuration = 1.0f;
        // Timing values chosen around the record's 1.0 s limit on blocked movement.
        fixture.data().timeMoving = 0.5f;
        fixture.data().blockedValue = 0.2f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsMoving, &moving ), BTNodeState_Success );
        fixture.data().blockedValue = 0.45f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsMoving, &moving ), BTNodeState_Failed );
        fixture.data().blockedValue = 0.0f;
        fixture.data().timeMoving = 1.0f;
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsMoving, &moving ), BTNodeState_Failed );
        // Only this reset lies between the failing and passing check with timeMoving at 1.0, so it
        // clears what made that check fail.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ResetMovementBlockedTimer ), BTNodeState_Success );
        EXPECT_EQ( fixture.call( EnemyBtFunctions::IsMoving, &moving ), BTNodeState_Success );

        // The home zone follows the enemy onto the ground, raised by its height offset.
        fixture.data().heightOffset = 0.25f;
        // Three units above the ground at (30.5, 30.5).
        fixture.position = Vector3{ 30.5f, GroundTop + 3.0f, 30.5f, 0.0f };
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetHomeZoneCenterToCurrentPosition ), BTNodeState_Success );
        // The home centre drops to the ground and is then raised by the 0.25 offset.
        EXPECT_FLOAT_EQ( fixture.data().homePosition.y, GroundTop + 0.25f );
        EXPECT_FLOAT_EQ( fixture.data().homePosition.x, 30.5f );
        // To a target entity: without one the centre takes the movement target and the function fails.
        fixture.pEnemy->socketTargetEntityId = InvalidEntityId;
        fixture.pEnemy->socketTargetPosition = Vector3{ 12.0f, 13.0f, 14.0f, 0.0f };
        // With no target entity the centre still moves to the movement target (z 14), yet the call
        // reports Failed.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::SetHomeZoneCenterToTargetEntity ), BTNodeState_Failed );
        EXPECT_FLOAT_EQ( fixture.data().homePosition.z, 14.0f );
        // ResetMovementTarget puts the movement target back on the enemy, x 30.5.
        EXPECT_EQ( fixture.call( EnemyBtFunctions::ResetMovementTarget ), BTNodeState_Success );
        EXPECT_FLOAT_EQ( fixture.pEnemy->socketTargetPosition.x, 30.5f );
    }

    // A context of another kind is refused by every function of this family.
    TEST( EnemyNodeFunctionTest, AContextOfAnotherKindIsRefused )
    {
        NodeFixture fixture;
        // A context stamped with the player crc instead of the enemy one.
        BTContextBase other{ PlayerBTHostContextCrc };
        for( uint32_t index = 0u; index < fixture.table.count; ++index )
        {
            if( index == uint32_t( EnemyBtFunctions::UpdateCurrentTargetPosition ) )
            {
                continue;
            }
            // Every other entry, called with this context and no record, must fail.
            EXPECT_EQ( fixture.table.pEntries[ index ].function( &other, nullptr ), BTNodeState_Failed ) << index;
        }
    }
}  // namespace quor
