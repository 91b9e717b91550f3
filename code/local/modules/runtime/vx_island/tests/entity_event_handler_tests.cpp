/*
 * Checks that EntityEventHandler, once added to an EventSystem built on a heap block, turns posted
 * spawn events into createEntityFromSpawnDescription calls and destroy events into destroyEntity
 * calls on the spawner it was given. RecordingSpawner keeps every call it receives, so after
 * dispatchEvents the tests can compare each field it was handed. Events reach the handler only on
 * dispatch, so setSpawner must come before the dispatch of any event that should be kept. Events
 * dispatched while no spawner is set are dropped. Each test removes the handler from the system
 * before the fixture tears the system down.
 */
#include "vx_island/sources/global/entity_event_handler.h"

#include "eventsystem/sources/global/event_data.h"
#include "server_components/sources/global/gameplay_accessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace quor
{
    namespace
    {
        // Keeps calls instead of making entities. The tests expect spawns through
        // createEntityFromSpawnDescription, and the other overrides answer with InvalidEntityId or
        // null.
        struct RecordingSpawner final : EntitySpawner
        {
            std::vector< EntitySpawnDescription > spawned;
            std::vector< std::pair< EntityId, bool > > destroyed;

            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
            {
                spawned.push_back( description );
                // Any id other than InvalidEntityId will do here, because the tests read only the
                // stored description.
                return 7u;
            }
            void destroyEntity( EntityId id, bool dropLoot ) override { destroyed.emplace_back( id, dropLoot ); }
            const EntityRecord* getEntityRecord( const EntityRecord**, EntityId ) override { return nullptr; }
        };

        struct EventSystemOnBlock
        {
            // pBlock is declared before system, so the block already exists when the constructor
            // hands it to system.create.
            void* pBlock = std::aligned_alloc( 16u, EventSystemMemorySize );
            EventSystem system;

            EventSystemOnBlock()
            {
                EXPECT_TRUE( system.create( MemoryRange{ pBlock, EventSystemMemorySize } ) );
                EXPECT_TRUE( registerIslandEventTypes( &system ) );
            }
            ~EventSystemOnBlock()
            {
                // Teardown mirrors setup: the types are unregistered while the system still lives,
                // then the system is destroyed, and only then is the block it used freed.
                unregisterIslandEventTypes( &system );
                system.destroy();
                std::free( pBlock );
            }
        };

        // Each field gets its own value, so a field copied into the wrong slot of the description
        // shows up. affiliation is set too, although the test expects it not to be carried over.
        SpawnEventData makeSpawn()
        {
            SpawnEventData spawn{};
            spawn.entityId = 1u;
            spawn.entityTemplate = 0x1234u;
            spawn.position = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
            spawn.orientation = Quaternion{ 0.0f, 1.0f, 0.0f, 0.0f };
            spawn.spawner = 4u;
            spawn.target = 5u;
            spawn.affiliation = 2u;
            spawn.clusterId = 6u;
            spawn.islandId = 8u;
            spawn.age = 1.5f;
            spawn.projectileSpeed = 20.0f;
            return spawn;
        }
    }  // namespace

    TEST( EntityEventHandler, SpawnAndDestroyEventsReachTheSpawnerItWasGiven )
    {
        EventSystemOnBlock events;
        RecordingSpawner spawner;
        EntityEventHandler handler;
        handler.setSpawner( &spawner );
        events.system.addHandler( &handler );
        // One listener on each type means addHandler subscribed the handler to both the spawn and
        // the destroy type.
        EXPECT_EQ( events.system.findEventType( SpawnEventData::SignatureCrc )->listenerCount, 1u );
        EXPECT_EQ( events.system.findEventType( DestroyEventData::SignatureCrc )->listenerCount, 1u );

        ASSERT_TRUE( events.system.postEventData( makeSpawn(), "Test" ) );
        DestroyEventData destroy{};
        destroy.entityId = 9u;
        destroy.dropLoot = true;
        ASSERT_TRUE( events.system.postEventData( destroy, "Test" ) );
        // Other types are not its business.
        GameplayEventData gameplay{};
        ASSERT_TRUE( events.system.postEventData( gameplay, "Test" ) );
        // Three events are posted but two are expected, because the gameplay event has no listener
        // here and is not counted.
        EXPECT_EQ( events.system.dispatchEvents(), 2u );

        ASSERT_EQ( spawner.spawned.size(), 1u );
        const EntitySpawnDescription& description = spawner.spawned[ 0 ];
        EXPECT_EQ( description.templateCrc, 0x1234u );
        EXPECT_EQ( description.position.z, 3.0f );
        EXPECT_EQ( description.orientation.y, 1.0f );
        EXPECT_EQ( description.spawnerId, 4u );
        EXPECT_EQ( description.targetId, 5u );
        EXPECT_EQ( description.clusterId, 6u );
        EXPECT_EQ( description.islandId, 8u );
        EXPECT_EQ( description.age, 1.5f );
        EXPECT_EQ( description.projectileSpeed, 20.0f );
        // What the event does not carry is left out of the creation.
        EXPECT_TRUE( std::isnan( description.targetPosition.x ) );
        // The event's affiliation of 2 is expected not to reach the description, which keeps -1.
        EXPECT_EQ( description.affiliation, -1 );
        EXPECT_EQ( description.sceneGroupMask, 1u );
        EXPECT_LT( description.islandLevel, 0.0f );
        EXPECT_EQ( description.islandArea, 5u );
        ASSERT_EQ( spawner.destroyed.size(), 1u );
        EXPECT_EQ( spawner.destroyed[ 0 ], std::make_pair( EntityId( 9u ), true ) );
        // handler is destroyed before events, so it is removed first and the system holds no
        // pointer to it during the fixture's teardown.
        events.system.removeListener( &handler );
    }

    TEST( EntityEventHandler, EventsWithoutASpawnerAreDropped )
    {
        EventSystemOnBlock events;
        EntityEventHandler handler;
        events.system.addHandler( &handler );
        ASSERT_TRUE( events.system.postEventData( makeSpawn(), "Test" ) );
        // With no spawner set, the event is still delivered and counted, and the handler drops it.
        EXPECT_EQ( events.system.dispatchEvents(), 1u );
        RecordingSpawner spawner;
        handler.setSpawner( &spawner );
        ASSERT_TRUE( events.system.postEventData( makeSpawn(), "Test" ) );
        EXPECT_EQ( events.system.dispatchEvents(), 1u );
        // One, not two: the spawn dispatched before setSpawner was not kept for later.
        EXPECT_EQ( spawner.spawned.size(), 1u );
        events.system.removeListener( &handler );
    }
}  // namespace quor
