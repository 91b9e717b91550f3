/*
 * Tests the boss node functions of the enemy behavior tree. Each test calls entries of an enemy
 * function table directly, against one test enemy, using position, health and name providers that
 * answer from maps. BossFixture builds the table and a host context that points at the enemy, its
 * data, the update context and a copy of the services with its own position provider. Tests seed
 * boss data fields such as minion lists, pools, timers and counters, then check the returned node
 * state and the data or events that follow. Spawn, destroy and message events reach copy handlers
 * on a test event system only after dispatchEvents runs.
 */
#include "enemy_behavior/sources/global/enemy_boss_node_functions.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "enemy_test_fixture.h"
#include "eventsystem/sources/global/event_copy_handler.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "gameplay_components_testsupport/sources/global/catalogue_test_world.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "vx_world/sources/global/island_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace quor
{
    namespace
    {
        // Builds a value-initialised parameter record of type T that carries the type's reflection
        // signature crc in its crc field; every other field stays zero or false until a test sets
        // it.
        template< typename T >
        T bossRecord()
        {
            T record{};
            record.crc = getReflectionType< T >()->signatureCrc;
            return record;
        }

        // Entities with positions, and markers by type.
        class BossPlaces final : public PositionProvider
        {
          public:
            // Answers only for ids in positions. For an unknown id it returns false and leaves the
            // outputs untouched, which is how minion 44 ends up "without a position". The
            // orientation is optional and, when asked for, is always the identity quaternion.
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                const auto found = positions.find( id );
                if( found == positions.end() )
                {
                    return false;
                }
                *pPosition = found->second;
                if( pOrientation != nullptr )
                {
                    *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                }
                return true;
            }
            // Ignores the query position and returns the marker of that type with the smallest
            // squared length from the origin. Because the comparison is strict, the first placed
            // marker wins a tie. Example: markers 80 and 64 give 64. A type with no markers
            // returns InvalidEntityId.
            EntityId findNearestMarker( const Vector3&, uint32_t type ) override
            {
                EntityId best = InvalidEntityId;
                float bestDistance = 0.0f;
                for( const EntityId marker : markers[ type ] )
                {
                    const Vector3& p = positions[ marker ];
                    const float distance = p.x * p.x + p.y * p.y + p.z * p.z;
                    if( best == InvalidEntityId || distance < bestDistance )
                    {
                        best = marker;
                        bestDistance = distance;
                    }
                }
                return best;
            }
            // Appends markers of the type in placement order and stops at the first append the
            // bounded list refuses, so a short list takes only a prefix.
            void collectMarkers( BoundedList< EntityId >* pList, uint32_t type ) override
            {
                for( const EntityId marker : markers[ type ] )
                {
                    if( !pList->append( marker ) )
                    {
                        return;
                    }
                }
            }
            // Shared by markers and minions, keyed by entity id.
            std::map< EntityId, Vector3 > positions;
            // Marker ids per marker type, in the order placeMarkers added them.
            std::map< uint32_t, std::vector< EntityId > > markers;
        };

        // Impact finder that answers only the minion health attribute, from the health map. Every
        // impact lookup returns null, setting an attribute always fails, and the collectors add
        // nothing.
        class MinionHealth final : public ImpactFinder
        {
          public:
            const Impact* getEntityImpact( EntityId ) const override { return nullptr; }
            Impact* getEntityImpact( EntityId ) override { return nullptr; }
            const Impact* getImpact( impactsystem::ImpactId ) const override { return nullptr; }
            Impact* getImpact( impactsystem::ImpactId ) override { return nullptr; }
            bool getEntityAttributeValue( float* pValue, EntityId id, uint32_t nameId ) override
            {
                const auto found = health.find( id );
                // A different attribute and an entity missing from the map both return false; the
                // update test relies on this to keep minions that have no health entry.
                if( nameId != BossMinionHealthAttribute || found == health.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            bool setEntityAttributeValue( float, EntityId, uint32_t ) override { return false; }
            void collectImpactsOfOwnerByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
            void collectImpactsOfTargetByCrc( BoundedList< impactsystem::ImpactId >*, uint32_t, EntityId ) override {}
            Impact* getInventorySlotImpact( EntityId, uint32_t ) override { return nullptr; }
            Impact* getEquipmentSlotImpact( EntityId, uint32_t ) override { return nullptr; }
            std::map< EntityId, float > health;
        };

        // Config provider whose name text id is 0xb055 plus the entity id, so a message can be
        // traced back to the entity it names. The template crc is always 0, and the second text
        // output is never written.
        class NameTags final : public EntityConfigProvider
        {
          public:
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0u; }
            bool getEntityLocaTexts( uint32_t* pName, uint32_t*, EntityId id ) override
            {
                *pName = 0xb055u + id;
                return true;
            }
        };

        // Relies on EnemyFixture for create, allocator, pEnemy, data(), context, services and
        // position. The event system and spawn handler live here so catchSpawns can hook them up
        // on demand.
        struct BossFixture : enemytest::EnemyFixture
        {
            BTFunctionTable table{};
            EnemyBTHostContext host{};
            BossPlaces places;
            // Copy of the base services, so a test can swap the impact finder, configs or portal
            // links without touching the fixture's own services.
            EnemyUpdateServices bossServices;
            test::EventSystemFixture events;
            EventCopyHandler< SpawnEventData, 16u > spawned;

            // create must return 0 before the table is built. The services are copied before
            // pPositions is replaced, so every other provider still comes from the base fixture,
            // and host.pServices points at the copy.
            BossFixture()
            {
                EXPECT_EQ( create(), 0 );
                EXPECT_TRUE( createEnemyBTFunctionTable( &table, &allocator ) );
                host.base.crc = EnemyBTHostContextCrc;
                host.pFunctions = &table;
                host.pEnemy = pEnemy;
                host.pData = &data();
                host.pUpdate = &context;
                bossServices = services;
                bossServices.pPositions = &places;
                host.pServices = &bossServices;
            }
            // Unhooks the spawn handler only when catchSpawns pointed the context at this
            // fixture's own event system. Tests that attach a local event system clear
            // context.pEventSystem themselves. The table is released with the allocator that
            // created it.
            ~BossFixture()
            {
                if( context.pEventSystem == &events.system )
                {
                    events.system.removeListener( &spawned );
                    context.pEventSystem = nullptr;
                }
                destroyBTFunctionTable( &table, &allocator );
            }

            // Posted spawns are caught from here on.
            void catchSpawns()
            {
                // Because ASSERT returns from this void method, a failed registration leaves the
                // context without an event system.
                ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
                events.system.addHandler( &spawned );
                // The event types are registered and the handler added before the context sees the
                // system, so the very first posted spawn is caught.
                context.pEventSystem = &events.system;
            }
            // Each marker sits on the x axis at its own id, so a spawn's position.x shows which
            // marker it used. For example, markers 60 to 63 lie at x = 60 to 63.
            void placeMarkers( MarkerType type, std::initializer_list< EntityId > ids )
            {
                for( const EntityId id : ids )
                {
                    places.positions[ id ] = Vector3{ float( id ), 0.0f, 0.0f, 0.0f };
                    places.markers[ type ].push_back( id );
                }
            }

            // Places the entity along +x from the fixture enemy's position, offset by the square
            // root of the argument, so its squared distance equals the argument. For example, 9.0
            // puts it 3 units away.
            void placeMinion( EntityId id, float squaredDistance )
            {
                places.positions[ id ] =
                    Vector3{ position.x + std::sqrt( squaredDistance ), position.y, position.z, 0.0f };
            }
            // Rewrites the minion list from index 0 and sets the count to the number of ids; an
            // empty list clears it.
            void holdMinions( std::initializer_list< EntityId > ids )
            {
                data().bossMinionCount = 0u;
                for( const EntityId id : ids )
                {
                    data().bossMinions[ data().bossMinionCount++ ] = id;
                }
            }
            // Copies only the live part of bossMinions, bossMinionCount entries long.
            std::vector< EntityId > minions()
            {
                return std::vector< EntityId >( data().bossMinions, data().bossMinions + data().bossMinionCount );
            }

            // Calls the table entry indexed by the enum value, passing the host's base context.
            // Parameterless nodes get a null record. The const_cast exists because the table's
            // signature takes a mutable record pointer.
            BTNodeState call( EnemyBtFunctions function, const BTNodeParamBase* pRecord = nullptr )
            {
                return table.pEntries[ uint32_t( function ) ].function( &host.base,
                                                                        const_cast< BTNodeParamBase* >( pRecord ) );
            }
        };
    }  // namespace

    // AreUsedBossMinionMarkersAvailable fails on an empty minion list and succeeds with one entry.
    // The last-hit list accepts MinionListCapacity targets and refuses the next one, and each
    // Clear node empties its own list.
    TEST( EnemyBossNodes, TheLastHitListHoldsTwelveAndTheListsEmpty )
    {
        BossFixture boss;
        EXPECT_EQ( boss.call( EnemyBtFunctions::AreUsedBossMinionMarkersAvailable ), BTNodeState_Failed );
        // With a capacity of twelve, ids 40 to 51 are added, so the last slot, index 11, holds 51.
        for( uint32_t index = 0u; index < EnemyControlState::MinionListCapacity; ++index )
        {
            boss.pEnemy->socketTargetEntityId = EntityId( 40u + index );
            EXPECT_EQ( boss.call( EnemyBtFunctions::AddCurrentTargetToLastHitTargets ), BTNodeState_Success );
        }
        EXPECT_EQ( boss.call( EnemyBtFunctions::AddCurrentTargetToLastHitTargets ), BTNodeState_Failed );
        EXPECT_EQ( boss.data().lastHitBossMinions[ 11 ], 51u );
        EXPECT_EQ( boss.call( EnemyBtFunctions::ClearLastHitBossMinionEntities ), BTNodeState_Success );
        EXPECT_EQ( boss.data().lastHitBossMinionCount, 0u );

        // The minion list is seeded directly, because the availability check only looks at
        // bossMinionCount.
        boss.data().bossMinions[ 0 ] = 7u;
        boss.data().bossMinionCount = 1u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::AreUsedBossMinionMarkersAvailable ), BTNodeState_Success );
        EXPECT_EQ( boss.call( EnemyBtFunctions::ClearBossMinionEntities ), BTNodeState_Success );
        EXPECT_EQ( boss.call( EnemyBtFunctions::AreUsedBossMinionMarkersAvailable ), BTNodeState_Failed );
    }

    // WaitUntilBossMinionsAreKilled stays Running until the first pool of the template has none
    // remaining; a template with no pool keeps it Running. The boss counter starts at the player
    // count and is waited on until it reaches zero.
    TEST( EnemyBossNodes, PoolsAndTheCounterAreWaitedFor )
    {
        BossFixture boss;
        auto killed = bossRecord< EnemyWaitUntilBossMinionsAreKilledParam >();
        killed.templateCRC = 0xa1u;
        // Without pools: waits for ever.
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossMinionsAreKilled, &killed ), BTNodeState_Running );
        // Pool 0 has another template, pool 1 matches with 2 left, and pool 2 matches with 0 left.
        // The result follows pool 1, not the empty pool 2.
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
            boss.context.playerCount = players;
            EXPECT_EQ( boss.call( EnemyBtFunctions::ResetBossCounterToPlayerCount ), BTNodeState_Failed );
        }
        // Three players set bossCounter to 3. The wait node runs while the counter is non-zero and
        // succeeds once it is 0.
        boss.context.playerCount = 3u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::ResetBossCounterToPlayerCount ), BTNodeState_Success );
        EXPECT_EQ( boss.data().bossCounter, 3u );
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossCounterIsReached ), BTNodeState_Running );
        boss.data().bossCounter = 0u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::WaitUntilBossCounterIsReached ), BTNodeState_Success );
    }

    // DestroySelf stays Running until an event system exists. After that, each call posts one
    // destroy event for the enemy itself, with dropLoot false.
    TEST( EnemyBossNodes, DestroySelfPostsOneEventPerCall )
    {
        BossFixture boss;
        // Without an event system the post cannot happen: tried again next tick.
        EXPECT_EQ( boss.call( EnemyBtFunctions::DestroySelf ), BTNodeState_Running );
        test::EventSystemFixture events;
        ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
        EventCopyHandler< DestroyEventData, 4u > destroyed;
        events.system.addHandler( &destroyed );
        boss.context.pEventSystem = &events.system;
        EXPECT_EQ( boss.call( EnemyBtFunctions::DestroySelf ), BTNodeState_Success );
        EXPECT_EQ( boss.call( EnemyBtFunctions::DestroySelf ), BTNodeState_Success );
        // Events are only delivered on dispatch, so both posts arrive together here.
        events.system.dispatchEvents();
        ASSERT_EQ( destroyed.count, 2u );
        EXPECT_EQ( destroyed.entries[ 1 ].entityId, boss.pEnemy->header.entityId );
        EXPECT_FALSE( destroyed.entries[ 1 ].dropLoot );
        // The handler is removed and the context cleared before the local event system goes out of
        // scope, because the boss fixture outlives it and would otherwise keep a dangling pointer.
        events.system.removeListener( &destroyed );
        boss.context.pEventSystem = nullptr;
    }
    // Pools are reset from the per-player counts. The wave then spawns one minion per call in pool
    // order, each at a different marker, and the timer from spawnTimeOffset holds back the next
    // spawn.
    TEST( EnemyBossNodes, AWaveOfPoolsAAndBSpawnsAAThenBOneMinionPerCallWhenTheTimerAllows )
    {
        BossFixture boss;
        boss.catchSpawns();
        boss.placeMarkers( MarkerType_BossTargetPoint, { 60u, 61u, 62u, 63u } );
        // Each pool lists a count for 1, 2, 3 and 4 players. With one player, 0xa1 gives 2 and
        // 0xb2 gives 1, so the wave has three minions.
        const PlayerCountDependentEntityPool pools[] = { { 0xa1u, { 2u, 3u, 4u, 5u } }, { 0xb2u, { 1u, 1u, 2u, 2u } } };
        auto wave = bossRecord< EnemySpawnBossMinionsParam >();
        wave.entityPools = { pools, 2u };
        wave.markerType = MarkerType_BossTargetPoint;
        wave.spawnTimeOffset = TimeRange{ 1.0f, 2.0f };

        // No player count the pools know: the pools are not reset from outside their four counts.
        boss.context.playerCount = 0u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::ResetBossMinionPoolStates, &wave ), BTNodeState_Failed );
        EXPECT_EQ( boss.data().bossMinionPoolCount, 0u );
        boss.context.playerCount = 1u;
        // The reset with one player copies the first count of each pool: remaining 2 for 0xa1 and
        // 1 for 0xb2.
        EXPECT_EQ( boss.call( EnemyBtFunctions::ResetBossMinionPoolStates, &wave ), BTNodeState_Success );
        ASSERT_EQ( boss.data().bossMinionPoolCount, 2u );
        EXPECT_EQ( boss.data().bossMinionPools[ 0 ].remaining, 2u );
        EXPECT_EQ( boss.data().bossMinionPools[ 1 ].templateCrc, 0xb2u );

        std::vector< uint32_t > templates;
        uint32_t calls = 0u;
        BTNodeState state = BTNodeState_Running;
        // The loop zeroes the timer after every call so the next call may spawn. The guard of ten
        // calls keeps a wave that never ends from hanging the test.
        while( state == BTNodeState_Running && calls < 10u )
        {
            state = boss.call( EnemyBtFunctions::SpawnBossMinions, &wave );
            ++calls;
            if( state == BTNodeState_Running && calls < 3u )
            {
                // The next minion waits for the timer.
                EXPECT_GE( boss.data().waitTimer, 1.0f );
                EXPECT_LT( boss.data().waitTimer, 2.0f );
                // A call made while the timer is still pending stays Running and spawns nothing,
                // since only three spawns arrive in total.
                EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnBossMinions, &wave ), BTNodeState_Running );
            }
            boss.data().waitTimer = 0.0f;
        }
        EXPECT_EQ( state, BTNodeState_Success );
        // Four loop calls finish the wave: three spawns, then a call that returns Success.
        EXPECT_EQ( calls, 4u );
        boss.events.system.dispatchEvents();
        ASSERT_EQ( boss.spawned.count, 3u );
        std::set< float > usedMarkers;
        for( uint32_t index = 0u; index < boss.spawned.count; ++index )
        {
            const SpawnEventData& spawn = boss.spawned.entries[ index ];
            templates.push_back( spawn.entityTemplate );
            usedMarkers.insert( spawn.position.x );
            EXPECT_EQ( spawn.spawner, boss.pEnemy->header.entityId );
            EXPECT_EQ( spawn.target, InvalidEntityId );
            EXPECT_EQ( spawn.affiliation, uint32_t( Affiliation_Neutral ) );
            // Each wave minion is posted with the boss as spawner, no target, neutral affiliation
            // and cluster 0xFF.
            EXPECT_EQ( spawn.clusterId, 0xFFu );
        }
        EXPECT_EQ( templates, ( std::vector< uint32_t >{ 0xa1u, 0xa1u, 0xb2u } ) );
        EXPECT_EQ( usedMarkers.size(), 3u );  // each marker serves once
        // After the wave, the spawn progress is reset, so the next SpawnBossMinions call starts a
        // fresh wave.
        EXPECT_EQ( boss.data().minionSpawn.poolIndex, 0u );
        EXPECT_EQ( boss.data().minionSpawn.spawnedCount, 0u );

        // A pool with nothing left ends the wave at once.
        boss.data().bossMinionPools[ 0 ].remaining = 0u;
        EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnBossMinions, &wave ), BTNodeState_Success );
    }

    // Spawn progress is kept in each boss's own data. Interleaving the calls of two bosses leaves
    // each one's pool index, spawned count and markers separate.
    TEST( EnemyBossNodes, TwoBossesSpawnTheirWavesEachAtItsOwnPace )
    {
        BossFixture first;
        BossFixture second;
        first.catchSpawns();
        second.catchSpawns();
        first.placeMarkers( MarkerType_BossTargetPoint, { 60u, 61u } );
        second.placeMarkers( MarkerType_BossTargetPoint, { 70u, 71u, 72u } );
        // This record has no pools and a zero spawn time offset, so no call waits on the timer.
        // Each call spawns one minion until the pool is done.
        auto wave = bossRecord< EnemySpawnBossMinionsParam >();
        wave.markerType = MarkerType_BossTargetPoint;
        first.data().bossMinionPools[ 0 ] = { 0xa1u, 2u };
        first.data().bossMinionPoolCount = 1u;
        second.data().bossMinionPools[ 0 ] = { 0xc3u, 3u };
        second.data().bossMinionPoolCount = 1u;

        // The first boss spawns one of its two 0xa1 minions and is left part-way through its wave.
        EXPECT_EQ( first.call( EnemyBtFunctions::SpawnBossMinions, &wave ), BTNodeState_Running );
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            // The second boss spawns its three 0xc3 minions in three calls, and a fourth call ends
            // its wave with Success.
            EXPECT_EQ( second.call( EnemyBtFunctions::SpawnBossMinions, &wave ), BTNodeState_Running );
        }
        EXPECT_EQ( second.call( EnemyBtFunctions::SpawnBossMinions, &wave ), BTNodeState_Success );
        // The first boss goes on with its own wave where it stood.
        EXPECT_EQ( first.data().minionSpawn.spawnedCount, 1u );
        EXPECT_EQ( first.call( EnemyBtFunctions::SpawnBossMinions, &wave ), BTNodeState_Running );
        EXPECT_EQ( first.call( EnemyBtFunctions::SpawnBossMinions, &wave ), BTNodeState_Success );
        first.events.system.dispatchEvents();
        second.events.system.dispatchEvents();
        ASSERT_EQ( first.spawned.count, 2u );
        ASSERT_EQ( second.spawned.count, 3u );
        EXPECT_EQ( first.spawned.entries[ 1 ].entityTemplate, 0xa1u );
        // The first boss's second minion uses one of its own markers at x 60 or 61, none of the
        // second boss's at 70 to 72.
        EXPECT_GE( first.spawned.entries[ 1 ].position.x, 60.0f );
        EXPECT_LE( first.spawned.entries[ 1 ].position.x, 61.0f );

        // Markers running out fail the wave, and the next call starts it again.
        first.data().bossMinionPools[ 0 ].remaining = 3u;
        uint32_t calls = 0u;
        while( first.call( EnemyBtFunctions::SpawnBossMinions, &wave ) == BTNodeState_Running && calls < 5u )
        {
            ++calls;
        }
        EXPECT_EQ( calls, 2u );
        EXPECT_EQ( first.data().minionSpawn.poolIndex, 0u );
        EXPECT_EQ( first.data().minionSpawn.spawnedCount, 0u );
    }

    // Minions 41, 42 and 43 sit at squared distances 9, 4 and 16, and 44 has no position, so it is
    // never chosen. 42 is the last-hit minion.
    TEST( EnemyBossNodes, MinionsAreTargetedByDistanceSkippingTheLastHitOnes )
    {
        BossFixture boss;
        boss.placeMinion( 41u, 9.0f );
        boss.placeMinion( 42u, 4.0f );
        boss.placeMinion( 43u, 16.0f );
        boss.holdMinions( { 41u, 44u, 42u, 43u } );  // 44 has no position
        struct Case
        {
            bool ignoreLastHit;
            bool furthest;
            EntityId expected;
        };
        boss.data().lastHitBossMinions[ 0 ] = 42u;
        boss.data().lastHitBossMinionCount = 1u;
        // The last-hit list is skipped only when ignoreLastHitMinions is set. Nearest without
        // skipping gives 42, furthest gives 43, nearest with skipping gives 41, and furthest with
        // skipping is still 43.
        const Case cases[] = { { false, false, 42u }, { false, true, 43u }, { true, false, 41u }, { true, true, 43u } };
        for( const Case& test : cases )
        {
            auto record = bossRecord< EnemySetTargetToBossMinionParam >();
            record.ignoreLastHitMinions = test.ignoreLastHit;
            record.targetFurthest = test.furthest;
            EXPECT_EQ( boss.call( EnemyBtFunctions::SetTargetToBossMinion, &record ), BTNodeState_Success );
            EXPECT_EQ( boss.pEnemy->socketTargetEntityId, test.expected ) << test.ignoreLastHit << test.furthest;
        }
        boss.holdMinions( { 44u } );
        auto nearest = bossRecord< EnemySetTargetToBossMinionParam >();
        // A list whose only minion has no position yields no target and fails.
        EXPECT_EQ( boss.call( EnemyBtFunctions::SetTargetToBossMinion, &nearest ), BTNodeState_Failed );

        // The used markers are consumed: as many calls as entries empty the list; one without a position is skipped.
        boss.holdMinions( { 41u, 42u, 44u, 43u } );
        std::set< EntityId > targets;
        uint32_t successes = 0u;
        // Each success sets the target to a listed minion and removes it. Minion 44 leaves the
        // list too, without ever becoming a target, so the loop ends at an empty list after three
        // successes.
        while( boss.call( EnemyBtFunctions::SetTargetToUsedBossMinionMarker ) == BTNodeState_Success )
        {
            targets.insert( boss.pEnemy->socketTargetEntityId );
            ++successes;
        }
        EXPECT_EQ( successes, 3u );
        EXPECT_EQ( targets, ( std::set< EntityId >{ 41u, 42u, 43u } ) );
        EXPECT_EQ( boss.data().bossMinionCount, 0u );
    }

    // Entities of the requested template are collected into the minion list when their distance
    // from the boss lies within the range band. The day-time entity has another template and is
    // never collected.
    TEST( EnemyBossNodes, MinionsAreCollectedWithinTheirBandAndDeadOnesLeaveTheList )
    {
        BossFixture boss;
        test::CatalogueWorld world;
        boss.context.pEntitySystem = &world.entities();
        std::vector< EntityId > triggers;
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            triggers.push_back( world.add( test::CatalogueTriggerTemplate ) );
        }
        world.add( test::CatalogueDayTimeTemplate );
        // The three triggers sit at distances 1, 10 and 100 from the boss.
        boss.placeMinion( triggers[ 0 ], 1.0f );     // too near for a minimum of 2
        boss.placeMinion( triggers[ 1 ], 100.0f );
        boss.placeMinion( triggers[ 2 ], 10000.0f );  // far
        auto collect = bossRecord< EnemyCollectBossMinionEntitiesParam >();
        collect.entityTemplateCrc = test::CatalogueTriggerTemplate;
        collect.minRange = 2.0f;
        collect.maxRange = 0.0f;  // no upper bound
        // A minimum of 2 with no maximum keeps the triggers at 10 and 100, in the world's order.
        EXPECT_EQ( boss.call( EnemyBtFunctions::CollectBossMinionEntities, &collect ), BTNodeState_Success );
        EXPECT_EQ( boss.minions(), ( std::vector< EntityId >{ triggers[ 1 ], triggers[ 2 ] } ) );
        boss.holdMinions( {} );
        // A maximum of 20 keeps only the trigger at distance 10.
        collect.maxRange = 20.0f;
        EXPECT_EQ( boss.call( EnemyBtFunctions::CollectBossMinionEntities, &collect ), BTNodeState_Success );
        EXPECT_EQ( boss.minions(), ( std::vector< EntityId >{ triggers[ 1 ] } ) );
        collect.minRange = 200.0f;
        boss.holdMinions( {} );
        // A minimum of 200 above the maximum of 20 leaves nothing to collect, and the node fails.
        EXPECT_EQ( boss.call( EnemyBtFunctions::CollectBossMinionEntities, &collect ), BTNodeState_Failed );

        // A full list takes no more.
        boss.holdMinions( { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u } );
        for( EntityId id = 1u; id <= 12u; ++id )
        {
            boss.placeMinion( id, 50.0f );
        }
        collect.minRange = 0.0f;
        collect.maxRange = 0.0f;
        // With all twelve slots taken, the collect still succeeds but adds none of the in-range
        // triggers; the list stays 1 to 12 in order.
        EXPECT_EQ( boss.call( EnemyBtFunctions::CollectBossMinionEntities, &collect ), BTNodeState_Success );
        EXPECT_EQ( boss.data().bossMinionCount, 12u );
        EXPECT_EQ( boss.data().bossMinions[ 11 ], 12u );

        // Minions whose health is (nearly) gone leave the list; those without the attribute stay.
        MinionHealth health;
        boss.bossServices.pImpactFinder = &health;
        health.health[ 2u ] = 0.0f;
        health.health[ 5u ] = 1e-21f;
        health.health[ 6u ] = 1e-6f;  // small, but alive
        health.health[ 7u ] = 3.0f;
        // UpdateBossMinionMarker drops 2 at 0 and 5 at 1e-21 but keeps 6 at 1e-6 and 7 at 3.
        // Minions with no health entry stay, and the order of the rest is unchanged.
        EXPECT_EQ( boss.call( EnemyBtFunctions::UpdateBossMinionMarker ), BTNodeState_Success );
        EXPECT_EQ( boss.minions(), ( std::vector< EntityId >{ 1u, 3u, 4u, 6u, 7u, 8u, 9u, 10u, 11u, 12u } ) );
    }

    // SpawnEntity posts at the marker nearest the origin and has no spawner. SpawnEntityPool
    // spawns, with the boss as spawner, the pool counts for the number of player entities in the
    // world, using each marker once.
    TEST( EnemyBossNodes, SpawnsAtTheNearestMarkerOrOnceAtEachMarkerPerPlayerCount )
    {
        BossFixture boss;
        boss.catchSpawns();
        boss.placeMarkers( MarkerType_BossPortalMarker, { 80u, 64u } );
        auto one = bossRecord< EnemySpawnEntityParam >();
        one.entityTemplateCrc = 0xd4u;
        one.markerType = MarkerType_BossPortalMarker;
        // Markers 80 and 64 give 64, the one checked in the first spawn entry below.
        EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnEntity, &one ), BTNodeState_Success );
        // A portal needs a link of the island.
        one.isPortalLink = true;
        EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnEntity, &one ), BTNodeState_Failed );
        const PortalLink links[] = { { 2u, 7u }, { 3u, 9u } };
        boss.bossServices.pPortalLinks = links;
        boss.bossServices.portalLinkCount = 2u;
        // With links present, the portal spawn takes cluster 2 and island 7 from the first link.
        EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnEntity, &one ), BTNodeState_Success );
        one.markerType = MarkerType_BossLootMarker;
        // No loot markers are placed, so the spawn fails.
        EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnEntity, &one ), BTNodeState_Failed );

        // The pool counts by the live players; every marker serves once.
        test::CatalogueWorld world;
        boss.context.pEntitySystem = &world.entities();
        boss.placeMarkers( MarkerType_BossLandingMarker, { 90u, 91u, 92u } );
        const PlayerCountDependentEntityPool pools[] = { { 0xe5u, { 1u, 2u, 3u, 4u } }, { 0xf6u, { 1u, 0u, 0u, 9u } } };
        auto pool = bossRecord< EnemySpawnEntityPoolParam >();
        pool.entityPools = { pools, 2u };
        pool.markerType = MarkerType_BossLandingMarker;
        EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnEntityPool, &pool ), BTNodeState_Failed );  // no players
        world.add( test::CataloguePlayerTemplate );
        world.add( test::CataloguePlayerTemplate );
        // Two players select the second count of each pool: two 0xe5 and no 0xf6, which fits the
        // three landing markers.
        EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnEntityPool, &pool ), BTNodeState_Success );
        world.add( test::CataloguePlayerTemplate );
        world.add( test::CataloguePlayerTemplate );
        EXPECT_EQ( boss.call( EnemyBtFunctions::SpawnEntityPool, &pool ), BTNodeState_Failed );  // 13 for 3 markers

        boss.events.system.dispatchEvents();
        // Spawns 0 and 1 come from the SpawnEntity calls and spawns 2 and 3 from the two-player
        // pool; only these four are checked.
        ASSERT_GE( boss.spawned.count, 5u );
        EXPECT_EQ( boss.spawned.entries[ 0 ].position.x, 64.0f );
        EXPECT_EQ( boss.spawned.entries[ 0 ].spawner, InvalidEntityId );
        EXPECT_EQ( boss.spawned.entries[ 0 ].clusterId, 0xFFu );
        EXPECT_EQ( boss.spawned.entries[ 1 ].clusterId, 2u );
        EXPECT_EQ( boss.spawned.entries[ 1 ].islandId, 7u );
        EXPECT_EQ( boss.spawned.entries[ 2 ].entityTemplate, 0xe5u );
        EXPECT_EQ( boss.spawned.entries[ 3 ].entityTemplate, 0xe5u );
        EXPECT_NE( boss.spawned.entries[ 2 ].position.x, boss.spawned.entries[ 3 ].position.x );
        EXPECT_EQ( boss.spawned.entries[ 2 ].spawner, boss.pEnemy->header.entityId );
    }

    // ShowBossDefeatedReward stays Running until an event system exists. It then posts one message
    // to all players (an invalid player id) with message type 0, and its userData is the boss's
    // name text id from the config provider.
    TEST( EnemyBossNodes, TheDefeatedMessageNamesTheBossToEveryPlayer )
    {
        BossFixture boss;
        test::EventSystemFixture events;
        ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
        EventCopyHandler< ShowGameplayMessageEventData, 4u > messages;
        events.system.addHandler( &messages );
        NameTags names;
        boss.bossServices.pConfigs = &names;
        EXPECT_EQ( boss.call( EnemyBtFunctions::ShowBossDefeatedReward ), BTNodeState_Running );  // no events yet
        boss.context.pEventSystem = &events.system;
        EXPECT_EQ( boss.call( EnemyBtFunctions::ShowBossDefeatedReward ), BTNodeState_Success );
        events.system.dispatchEvents();
        ASSERT_EQ( messages.count, 1u );
        EXPECT_EQ( messages.entries[ 0 ].playerEntityId, InvalidEntityId );
        EXPECT_EQ( messages.entries[ 0 ].messageType, 0u );
        // With NameTags, this is 0xb055 plus the boss's entity id.
        EXPECT_EQ( messages.entries[ 0 ].userData, 0xb055u + boss.pEnemy->header.entityId );
        events.system.removeListener( &messages );
        boss.context.pEventSystem = nullptr;
    }
}  // namespace quor
