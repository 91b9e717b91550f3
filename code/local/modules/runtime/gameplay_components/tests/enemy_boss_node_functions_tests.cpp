/*
 * Drives the enemy behavior-tree boss nodes one at a time through the table that
 * createEnemyBTFunctionTable fills, checking the minion lists, the minion pools, the boss counter
 * and the destroy event. BossFixture builds the enemy fixture, then the table, then a host context
 * whose pointers reach the fixture's enemy, data, update context and services. Each test edits
 * that data directly between calls and reads back the returned node state. The table is released
 * with the same allocator when the fixture goes out of scope.
 */
#include "gameplay_components/sources/global/enemy_boss_node_functions.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "enemy_test_fixture.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/enemy_control_component.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        // Value-initializes a node parameter record and stamps it with the signature crc of its
        // reflected type, so the record carries that crc when it reaches a node function as a
        // BTNodeParamBase.
        template< typename T >
        T bossRecord()
        {
            T record{};
            record.crc = getReflectionType< T >()->signatureCrc;
            return record;
        }

        struct BossFixture : enemytest::EnemyFixture
        {
            BTFunctionTable table{};
            EnemyBTHostContext host{};

            // create() must report 0 before the table is built; the host context only stores
            // pointers, so the fixture must outlive every call made through it.
            BossFixture()
            {
                EXPECT_EQ( create(), 0 );
                EXPECT_TRUE( createEnemyBTFunctionTable( &table, &allocator ) );
                host.base.crc = EnemyBTHostContextCrc;
                host.pFunctions = &table;
                host.pEnemy = pEnemy;
                host.pData = &data();
                host.pUpdate = &context;
                host.pServices = &services;
            }
            ~BossFixture() { destroyBTFunctionTable( &table, &allocator ); }

            // Looks the node up by the enum's value used as an index into the table; const is cast
            // away because the table's functions take a mutable record, and a null record serves
            // nodes that take no parameters.
            BTNodeState call( EnemyBtFunctions function, const BTNodeParamBase* pRecord = nullptr )
            {
                return table.pEntries[ uint32_t( function ) ].function( &host.base,
                                                                        const_cast< BTNodeParamBase* >( pRecord ) );
            }
        };
    }  // namespace

    TEST( EnemyBossNodes, TheLastHitListHoldsTwelveAndTheListsEmpty )
    {
        BossFixture boss;
        // With no minions listed, the used-markers check fails.
        EXPECT_EQ( boss.call( EnemyBtFunctions::AreUsedBossMinionMarkersAvailable ), BTNodeState_Failed );
        for( uint32_t index = 0u; index < EnemyControlState::MinionListCapacity; ++index )
        {
            // Ids 40 to 51 fill the twelve places, one per call.
            boss.pEnemy->socketTargetEntityId = EntityId( 40u + index );
            EXPECT_EQ( boss.call( EnemyBtFunctions::AddCurrentTargetToLastHitTargets ), BTNodeState_Success );
        }
        // A thirteenth add fails on the full list, leaving the last place at 40 + 11 = 51.
        EXPECT_EQ( boss.call( EnemyBtFunctions::AddCurrentTargetToLastHitTargets ), BTNodeState_Failed );
        EXPECT_EQ( boss.data().lastHitBossMinions[ 11 ], 51u );
        EXPECT_EQ( boss.call( EnemyBtFunctions::ClearLastHitBossMinionEntities ), BTNodeState_Success );
        EXPECT_EQ( boss.data().lastHitBossMinionCount, 0u );

        // One listed minion is enough for the markers check to succeed, and clearing the list
        // makes it fail again.
        boss.data().bossMinions[ 0 ] = 7u;
        boss.data().bossMinionCount = 1u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::AreUsedBossMinionMarkersAvailable ), BTNodeState_Success );
        EXPECT_EQ( boss.call( EnemyBtFunctions::ClearBossMinionEntities ), BTNodeState_Success );
        EXPECT_EQ( boss.call( EnemyBtFunctions::AreUsedBossMinionMarkersAvailable ), BTNodeState_Failed );
    }

    TEST( EnemyBossNodes, PoolsAndTheCounterAreWaitedFor )
    {
        BossFixture boss;
        auto killed = bossRecord< EnemyWaitUntilBossMinionsAreKilledParam >();
        killed.templateCRC = 0xa1u;
        // Without pools: waits for ever.
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossMinionsAreKilled, &killed ), BTNodeState_Running );
        // Pool 1 is the first with template 0xa1 and still has 2 left, so pool 2's zero does not
        // end the wait.
        boss.data().bossMinionPools[ 0 ] = { 0xb2u, 0u };
        boss.data().bossMinionPools[ 1 ] = { 0xa1u, 2u };
        boss.data().bossMinionPools[ 2 ] = { 0xa1u, 0u };
        boss.data().bossMinionPoolCount = 3u;
        // The first pool of the template counts.
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossMinionsAreKilled, &killed ), BTNodeState_Running );
        boss.data().bossMinionPools[ 1 ].remaining = 0u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossMinionsAreKilled, &killed ), BTNodeState_Success );
        // A count past the pools' capacity is not read beyond them.
        boss.data().bossMinionPoolCount = 1000u;
        killed.templateCRC = 0xc3u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossMinionsAreKilled, &killed ), BTNodeState_Running );

        // The counter starts at the player count, which must be 1 to 4.
        for( const uint32_t players : { 0u, 5u } )
        {
            // Both 0 and 5 lie outside 1 to 4, so the reset fails.
            boss.context.playerCount = players;
            EXPECT_EQ( boss.call( EnemyBtFunctions::ResetBossCounterToPlayerCount ), BTNodeState_Failed );
        }
        boss.context.playerCount = 3u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::ResetBossCounterToPlayerCount ), BTNodeState_Success );
        EXPECT_EQ( boss.data().bossCounter, 3u );
        // The wait succeeds only once the counter has been brought down to 0.
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossCounterIsReached ), BTNodeState_Running );
        boss.data().bossCounter = 0u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossCounterIsReached ), BTNodeState_Success );
    }

    TEST( EnemyBossNodes, DestroySelfPostsOneEventPerCall )
    {
        BossFixture boss;
        // Without an event system the post cannot happen: tried again next tick.
        EXPECT_EQ( boss.call( EnemyBtFunctions::DestroySelf ), BTNodeState_Running );
        test::EventSystemFixture events;
        ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
        // Holds copies of up to four dispatched destroy events.
        EventCopyHandler< DestroyEventData, 4u > destroyed;
        events.system.addHandler( &destroyed );
        boss.context.pEventSystem = &events.system;
        // Each call posts its own event, so two calls give two entries once the events are
        // dispatched.
        EXPECT_EQ( boss.call( EnemyBtFunctions::DestroySelf ), BTNodeState_Success );
        EXPECT_EQ( boss.call( EnemyBtFunctions::DestroySelf ), BTNodeState_Success );
        events.system.dispatchEvents();
        ASSERT_EQ( destroyed.count, 2u );
        EXPECT_EQ( destroyed.entries[ 1 ].entityId, boss.pEnemy->header.entityId );
        EXPECT_FALSE( destroyed.entries[ 1 ].dropLoot );
        // Locals are destroyed in reverse order: the handler first, then the event system, then
        // the fixture. Removing the handler and clearing the context pointer here leaves nothing
        // pointing at either.
        events.system.removeListener( &destroyed );
        boss.context.pEventSystem = nullptr;
    }
}  // namespace quor
