/*
 * Tests the spawner component, the pacify shield and the world-event spawner against a small
 * entity world. SpawnerWorld registers the island component and event types, builds three pools
 * with shuffle bags and declares the test templates. It then swaps in an island component context,
 * so entities created later see the event system and gameplay settings. A test adds entities
 * through add, runs spawner passes or posts gameplay events, and reads the recorded spawn
 * descriptions and each spawner's spawnedEntity. Spawns go to SpawnerTestSpawner, which records
 * every description and can be told to refuse.
 */
#include "gameplay_components/sources/global/spawner_component.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/island_component_context.h"
#include "server_components/sources/global/shuffle_bag.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include "base/sources/global/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace quor
{
    namespace
    {
        // Template CRCs of the test templates. Each must differ, since the world declares one
        // template per value.
        constexpr uint32_t SpawnerTemplate = 0x7a890001u;
        constexpr uint32_t WorldEventSpawnerTemplate = 0x7a890002u;
        constexpr uint32_t PacifyTemplate = 0x7a890003u;
        constexpr uint32_t FurtherSpawnerTemplate = 0x7a890004u;
        constexpr uint32_t ReplacedSpawnerTemplate = 0x7a890005u;
        constexpr uint32_t EventSpawnerTemplate = 0x7a890006u;
        // The world event that the event spawner's config answers with spawns.
        constexpr uint32_t StormEvent = 0x5701u;
        // Pool ids, matched against the poolId of each bag's pool when a spawner looks up its
        // pool.
        constexpr uint32_t EnemyPoolId = 0x9001u;
        constexpr uint32_t FurtherPoolId = 0x9002u;
        constexpr uint32_t ReplacedPoolId = 0x9003u;
        // The gameplay event named in the enemy spawner's config; posting it lets a free spawner
        // of that config spawn again.
        constexpr uint32_t RespawnEvent = 0x44440001u;

        // Records every spawn description it is handed. It hands out ids 501, 502 and so on, or
        // InvalidEntityId while refuse is set.
        class SpawnerTestSpawner final : public EntitySpawner
        {
          public:
            EntityId createEntity( uint32_t, const CreationParameter* ) override { return InvalidEntityId; }
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& description ) override
            {
                spawned.push_back( description );
                // The id is taken after the push, so the first spawn gets 501. A refused spawn is
                // still recorded, which is why a refused spawner counts in spawned.size().
                return refuse ? InvalidEntityId : EntityId( 500u + spawned.size() );
            }
            void destroyEntity( EntityId, bool ) override {}
            const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId ) override
            {
                *ppRecord = nullptr;
                return nullptr;
            }
            std::vector< EntitySpawnDescription > spawned;
            bool refuse = false;
        };

        // Owns a pool's template list and points the pool and its shuffle bag at it. The list must
        // not reallocate, and the struct is held behind a unique_ptr so that bag.pPool stays
        // valid.
        struct SpawnerTestPool
        {
            std::vector< uint32_t > templates;
            EntityPool pool{};
            EntityPoolBag bag{};

            SpawnerTestPool( uint32_t id, std::vector< uint32_t > values, MemoryAllocator* pAllocator, MersenneTwister* pRandom )
                : templates( std::move( values ) )
            {
                pool.poolId = id;
                pool.entityTemplates.pData = templates.data();
                pool.entityTemplates.count = uint32_t( templates.size() );
                bag.pPool = &pool;
                // The bag draws from the templates in shuffled runs using the shared generator. It
                // is freed with poolAllocator in ~SpawnerWorld.
                bag.pBag = ShuffleBagState::create( pAllocator, pRandom, templates.data(), templates.size() );
            }
        };

        struct SpawnerWorld
        {
            test::RecordingAllocator typeAllocator;
            test::RecordingAllocator poolAllocator;
            ComponentTypeRegistry types{};
            std::unique_ptr< test::EntityTestWorld > pWorld;
            // The enemy config names RespawnEvent, while the other two give 0u for that field.
            // SpawnerTemplate and WorldEventSpawnerTemplate both use this config.
            SpawnerComponent::InitData enemySpawner{ {}, EnemyPoolId, false, RespawnEvent, true };
            SpawnerComponent::InitData furtherSpawner{ {}, FurtherPoolId, false, 0u, true };
            SpawnerComponent::InitData replacedSpawner{ {}, ReplacedPoolId, false, 0u, true };
            // The 5.0f is the shield extent the box test relies on when it places a pacifier at
            // the origin.
            ServerPacifyComponent::InitData pacify{ {}, 0.0f, 5.0f };
            // The storm brings a pacifier 2 units ahead of the spawner and a template that is not loaded.
            std::vector< ServerEventSpawnerComponent::SpawnData > stormSpawns{
                { PacifyTemplate, Vector3{ 0.0f, 0.0f, 2.0f, 0.0f } }, { 0xdeadu, Vector3{} } };
            // The spans point into stormSpawns and stormEvents. Those members are declared first,
            // so they are built before eventSpawner takes their data.
            std::vector< ServerEventSpawnerComponent::EventData > stormEvents{
                { StormEvent, { stormSpawns.data(), uint32_t( stormSpawns.size() ) } } };
            ServerEventSpawnerComponent::InitData eventSpawner{ {}, { stormEvents.data(), uint32_t( stormEvents.size() ) } };
            test::EventSystemFixture events;
            // Installed as the entity system's component context in the constructor. It supplies
            // the allocator, event system and gameplay settings to every entity created
            // afterwards.
            IslandComponentContext context;
            // Holds the gameplay settings mask that context.pGameplaySettings points at, so it
            // lives as long as the world.
            uint32_t settings = 0u;
            MersenneTwister random{};
            std::unique_ptr< SpawnerTestPool > pEnemyPool;
            std::unique_ptr< SpawnerTestPool > pFurtherPool;
            std::unique_ptr< SpawnerTestPool > pReplacement;
            SpawnerTestSpawner spawner;
            SpawnerServices services;

            explicit SpawnerWorld( uint32_t gameplaySettings = 0u )
            {
                EXPECT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                // Seeded before the bags are created, so that their draws repeat from run to run.
                random.seed( 89u );
                pEnemyPool = std::make_unique< SpawnerTestPool >( EnemyPoolId, std::vector< uint32_t >{ 0xe1u, 0xe2u, 0xe3u },
                                                       &poolAllocator, &random );
                pFurtherPool = std::make_unique< SpawnerTestPool >( FurtherPoolId, std::vector< uint32_t >{ 0xf1u },
                                                         &poolAllocator, &random );
                pReplacement = std::make_unique< SpawnerTestPool >( ReplacedPoolId, std::vector< uint32_t >{ 0xa1u },
                                                         &poolAllocator, &random );
                const ComponentDeclaration base = test::declare( EntityBaseServerComponent::TypeCrc, "base" );
                // A spawner template declares the base component first and the spawner second. Its
                // bindings feed the spawner's Position and Orientation connectors from the base
                // component's sockets.
                const auto spawnerSpec = [ & ]( uint32_t crc, const SpawnerComponent::InitData* pConfig )
                {
                    test::TemplateSpec spec;
                    spec.templateCrc = crc;
                    spec.name = "spawner";
                    spec.components = { base, test::declare( SpawnerComponent::TypeCrc, "s", pConfig ) };
                    spec.bindings = {
                        { BindingType_Local, 1u, SpawnerComponent::Connector_Position, 0u,
                          EntityBaseServerComponent::Socket_Position },
                        { BindingType_Local, 1u, SpawnerComponent::Connector_Orientation, 0u,
                          EntityBaseServerComponent::Socket_Orientation },
                    };
                    return spec;
                };
                std::vector< test::TemplateSpec > specs;
                specs.push_back( spawnerSpec( SpawnerTemplate, &enemySpawner ) );
                // Same config as SpawnerTemplate; only the world-event flag that add sets tells
                // the two apart.
                specs.push_back( spawnerSpec( WorldEventSpawnerTemplate, &enemySpawner ) );
                specs.push_back( spawnerSpec( FurtherSpawnerTemplate, &furtherSpawner ) );
                specs.push_back( spawnerSpec( ReplacedSpawnerTemplate, &replacedSpawner ) );
                test::TemplateSpec pacifySpec;
                pacifySpec.templateCrc = PacifyTemplate;
                pacifySpec.name = "pacify";
                pacifySpec.components = { base, test::declare( ServerPacifyComponent::TypeCrc, "p", &pacify ) };
                specs.push_back( pacifySpec );
                test::TemplateSpec eventSpec;
                eventSpec.templateCrc = EventSpawnerTemplate;
                eventSpec.name = "event spawner";
                eventSpec.components = { base,
                                         test::declare( ServerEventSpawnerComponent::TypeCrc, "e", &eventSpawner ) };
                specs.push_back( eventSpec );
                pWorld = std::make_unique< test::EntityTestWorld >(
                    &types, std::move( specs ), EntityBaseServerComponent::TypeCrc,
                    getIslandPredeclaredComponentTypes(), IslandPredeclaredComponentTypeCount );
                EXPECT_TRUE( pWorld->created );
                // The allocator is copied from the plain context before that context is replaced.
                context.pAllocator = entities().pComponentContext->pAllocator;
                context.pEventSystem = &events.system;
                settings = gameplaySettings;
                context.pGameplaySettings = &settings;
                entities().pComponentContext = &context;
                services.pSpawner = &spawner;
                services.pEntities = &entities();
                services.pools.pEnemyPools = &pEnemyPool->bag;
                services.pools.enemyPoolCount = 1u;
                services.pools.pFurtherPools = &pFurtherPool->bag;
                services.pools.furtherPoolCount = 1u;
                services.pools.pReplacements = &pReplacement->bag;
                services.pools.replacementCount = 1u;
                // A spawner of the replacement pool takes this level, as the first test expects
                // with 7.0f.
                services.pools.replacementLevel = 7.0f;
            }
            // Destroys every live entity with an id below entityIdCount. Destroying a spawner also
            // removes its event handler.
            void destroyAll()
            {
                for( uint32_t id = 0u; id < entities().entityIdCount; ++id )
                {
                    if( entities().entityExists( EntityId( id ) ) )
                    {
                        entities().destroyEntity( EntityId( id ) );
                    }
                }
            }

            // Entities go first and the world is reset explicitly, because members are destroyed
            // in reverse order. Otherwise the events fixture would go before the spawners'
            // handlers are unbound. The bags are freed last.
            ~SpawnerWorld()
            {
                destroyAll();
                pWorld.reset();
                types.destroy();
                for( SpawnerTestPool* pPool : { pEnemyPool.get(), pFurtherPool.get(), pReplacement.get() } )
                {
                    ShuffleBagState::destroy( &poolAllocator, pPool->bag.pBag );
                }
            }

            EntitySystem& entities() { return pWorld->entitySystem; }

            // The spawner reads its place through its Position connector, which points at a position of the
            // test's; a pacify component keeps its place in its Position slot.
            EntityId add( uint32_t templateCrc, const Vector3& position, bool byWorldEvent = false,
                          float islandLevel = -1.0f )
            {
                const CreationParameter parameter{};
                const EntityId id = entities().createEntity( templateCrc, &parameter, 0u, true );
                EXPECT_NE( id, InvalidEntityId );
                // A deque keeps the addresses of earlier elements on push_back, so each spawner's
                // connector keeps pointing at its own position.
                positions.push_back( position );
                if( SpawnerComponent* pSpawner = spawnerOf( id ) )
                {
                    pSpawner->connectorPosition = { &positions.back(), nullptr };
                    pSpawner->slotIsSpawnedByWorldEvent[ 0 ] = byWorldEvent ? 1u : 0u;
                    // The default of -1 is left in place; a description from such a spawner shows
                    // a negative island level.
                    pSpawner->slotIslandLevel = islandLevel;
                }
                if( ComponentHeader* pPacify = entities().findComponent( ServerPacifyComponent::getType(), id ) )
                {
                    // Only x, y and z are copied into the pacify slot.
                    memcpy( &reinterpret_cast< ServerPacifyComponent* >( pPacify )->slotPosition, &position,
                            sizeof( float ) * 3u );
                }
                return id;
            }

            std::deque< Vector3 > positions;

            // Returns null for an entity without a spawner component, which is how add skips the
            // spawner setup for a pacifier.
            SpawnerComponent* spawnerOf( EntityId id )
            {
                return reinterpret_cast< SpawnerComponent* >(
                    entities().findComponent( SpawnerComponent::getType(), id ) );
            }

            EntityId addActivePacify( const Vector3& position )
            {
                const EntityId id = add( PacifyTemplate, position );
                ServerPacifyComponent* pPacify = reinterpret_cast< ServerPacifyComponent* >(
                    entities().findComponent( ServerPacifyComponent::getType(), id ) );
                pPacify->socketIsActivated[ 0 ] = 1u;
                return id;
            }

            // The event is dispatched right after it is posted, so its effects are visible as soon
            // as this returns.
            void postGameplayEvent( uint32_t type, EntityId source )
            {
                GameplayEventData event = test::makeGameplayEvent( type );
                event.sourceEntityId = source;
                EXPECT_TRUE( events.post( event ) );
                events.system.dispatchEvents();
            }
        };
    }  // namespace

    TEST( Spawner, PoolsAreLookedUpReplacementFirstAndTheDescriptionCarriesTheSpawner )
    {
        SpawnerWorld world;
        const EntityId enemy = world.add( SpawnerTemplate, Vector3{ 10.0f, 20.0f, 30.0f, 0.0f }, false, 3.0f );
        const EntityId further = world.add( FurtherSpawnerTemplate, Vector3{ 1.0f, 2.0f, 3.0f, 0.0f } );
        const EntityId replaced = world.add( ReplacedSpawnerTemplate, Vector3{ 4.0f, 5.0f, 6.0f, 0.0f } );
        // One pass spawns once at each of the three spawners, and each description names its
        // spawner.
        runSpawnerPass( &world.entities(), &world.services );
        ASSERT_EQ( world.spawner.spawned.size(), 3u );
        std::map< EntityId, EntitySpawnDescription > bySpawner;
        for( const EntitySpawnDescription& description : world.spawner.spawned )
        {
            bySpawner[ description.spawnerId ] = description;
            EXPECT_EQ( description.islandArea, 5u );
            EXPECT_EQ( description.entityPoolId, 0u );
            EXPECT_EQ( description.projectileSpeed, 0.0f );
            EXPECT_EQ( description.targetId, InvalidEntityId );
        }
        // The enemy spawner draws one of its bag's three templates.
        EXPECT_TRUE( std::set< uint32_t >( { 0xe1u, 0xe2u, 0xe3u } ).count( bySpawner[ enemy ].templateCrc ) == 1u );
        EXPECT_EQ( bySpawner[ enemy ].position.y, 20.0f );
        EXPECT_EQ( bySpawner[ enemy ].islandLevel, 3.0f );
        EXPECT_EQ( bySpawner[ further ].templateCrc, 0xf1u );
        // The further spawner passed no level, so its description keeps the negative default.
        EXPECT_LT( bySpawner[ further ].islandLevel, 0.0f );  // the island's level
        EXPECT_EQ( bySpawner[ replaced ].templateCrc, 0xa1u );
        EXPECT_EQ( bySpawner[ replaced ].islandLevel, 7.0f );  // the world event's level
        EXPECT_NE( world.spawnerOf( enemy )->spawnedEntity, InvalidEntityId );

        // A replacement pool wins over an island pool of the same id and makes it an enemy pool.
        EXPECT_EQ( findSpawnerPool( world.services.pools, ReplacedPoolId ).pPool, &world.pReplacement->bag );
        // The replacement pool counts as an enemy pool; the further pool does not, and an unknown
        // id gives no pool.
        EXPECT_TRUE( findSpawnerPool( world.services.pools, ReplacedPoolId ).isEnemyPool );
        EXPECT_FALSE( findSpawnerPool( world.services.pools, FurtherPoolId ).isEnemyPool );
        EXPECT_EQ( findSpawnerPool( world.services.pools, 0x1234u ).pPool, nullptr );

        // One spawned entity at a time: a second pass spawns nothing.
        runSpawnerPass( &world.entities(), &world.services );
        EXPECT_EQ( world.spawner.spawned.size(), 3u );
    }

    // The pacifier at the origin has extent 5. (4, 4, 4) lies sqrt(48), about 6.93, away but has
    // every coordinate below 5. (4, 5, 0) sits on the y bound, and the bound counts as outside.
    TEST( Spawner, AnActivatedPacifyShieldIsABoxThatStopsEnemySpawnersOnly )
    {
        // Shield radius 5 around the origin: (4, 4, 4) lies 6.9 away, outside a sphere, yet inside the box.
        const struct
        {
            Vector3 position;
            uint32_t spawnerTemplate;
            bool activated;
            bool spawns;
        } cases[] = {
            { Vector3{ 4.0f, 4.0f, 4.0f, 0.0f }, SpawnerTemplate, true, false },
            { Vector3{ 4.0f, 5.0f, 0.0f, 0.0f }, SpawnerTemplate, true, true },  // the edge is outside
            { Vector3{ -4.9f, 0.0f, 4.9f, 0.0f }, SpawnerTemplate, true, false },
            { Vector3{ 4.0f, 4.0f, 4.0f, 0.0f }, SpawnerTemplate, false, true },  // not activated
            { Vector3{ 4.0f, 4.0f, 4.0f, 0.0f }, WorldEventSpawnerTemplate, true, true },
            { Vector3{ 4.0f, 4.0f, 4.0f, 0.0f }, FurtherSpawnerTemplate, true, true },  // not an enemy pool
            { Vector3{ 4.0f, 4.0f, 4.0f, 0.0f }, ReplacedSpawnerTemplate, true, false },
        };
        for( const auto& c : cases )
        {
            // A fresh world for each case, so no spawn or spawnedEntity carries over.
            SpawnerWorld world;
            const EntityId pacify = world.add( PacifyTemplate, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } );
            reinterpret_cast< ServerPacifyComponent* >(
                world.entities().findComponent( ServerPacifyComponent::getType(), pacify ) )
                ->socketIsActivated[ 0 ] = c.activated ? 1u : 0u;
            const EntityId spawner =
                world.add( c.spawnerTemplate, c.position, c.spawnerTemplate == WorldEventSpawnerTemplate );
            // The shield check looks only at the position and activation, so it holds even for the
            // cases that still spawn. Those spawners are either flagged by a world event or not of
            // an enemy pool.
            EXPECT_EQ( isInsidePacifyShield( &world.entities(), c.position ),
                       c.activated && !( c.position.y == 5.0f ) );
            runSpawnerPass( &world.entities(), &world.services );
            EXPECT_EQ( world.spawner.spawned.size(), c.spawns ? 1u : 0u )
                << c.position.x << " " << c.position.y << " " << c.spawnerTemplate;
            EXPECT_EQ( world.spawnerOf( spawner )->spawnedEntity != InvalidEntityId, c.spawns );
        }
    }

    TEST( Spawner, TheSpawnedEntityGoingFreesTheSpawnerAndItsGameplayEventSpawnsTheNext )
    {
        SpawnerWorld world;
        const EntityId spawner = world.add( SpawnerTemplate, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } );
        runSpawnerPass( &world.entities(), &world.services );
        ASSERT_EQ( world.spawner.spawned.size(), 1u );
        const EntityId first = world.spawnerOf( spawner )->spawnedEntity;

        // While the entity lives the respawn event does nothing; another entity's release frees nothing.
        world.postGameplayEvent( RespawnEvent, InvalidEntityId );
        world.postGameplayEvent( SpawnedEntityReleaseEvent0, EntityId( first + 1u ) );
        world.postGameplayEvent( RespawnEvent, InvalidEntityId );
        EXPECT_EQ( world.spawner.spawned.size(), 1u );
        EXPECT_EQ( world.spawnerOf( spawner )->spawnedEntity, first );

        // Either release event type frees the spawner, and the next respawn event fills it again.
        for( const uint32_t release : { SpawnedEntityReleaseEvent0, SpawnedEntityReleaseEvent1 } )
        {
            const EntityId current = world.spawnerOf( spawner )->spawnedEntity;
            world.postGameplayEvent( release, current );
            EXPECT_EQ( world.spawnerOf( spawner )->spawnedEntity, InvalidEntityId );
            world.postGameplayEvent( RespawnEvent, InvalidEntityId );
            EXPECT_NE( world.spawnerOf( spawner )->spawnedEntity, InvalidEntityId );
        }
        // The three draws come from the bag's first run: each template once.
        ASSERT_EQ( world.spawner.spawned.size(), 3u );
        std::set< uint32_t > drawn;
        for( const EntitySpawnDescription& description : world.spawner.spawned )
        {
            drawn.insert( description.templateCrc );
        }
        EXPECT_EQ( drawn, ( std::set< uint32_t >{ 0xe1u, 0xe2u, 0xe3u } ) );

        // A failed spawn leaves the spawner free for the next event.
        world.postGameplayEvent( SpawnedEntityReleaseEvent1, world.spawnerOf( spawner )->spawnedEntity );
        world.spawner.refuse = true;
        world.postGameplayEvent( RespawnEvent, InvalidEntityId );
        EXPECT_EQ( world.spawnerOf( spawner )->spawnedEntity, InvalidEntityId );
        world.spawner.refuse = false;
        world.postGameplayEvent( RespawnEvent, InvalidEntityId );
        EXPECT_NE( world.spawnerOf( spawner )->spawnedEntity, InvalidEntityId );
    }

    // Two spawners of one pool: only a spawner whose own entity died hears of it (an event aimed at itself, which its
    // tree waits for), and one spawner's respawn event does not spawn at another whose entity died meanwhile.
    TEST( Spawner, ASpawnerCountsOnlyTheDeathsOfItsOwnEntities )
    {
        SpawnerWorld world;
        const EntityId first = world.add( SpawnerTemplate, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } );
        const EntityId second = world.add( SpawnerTemplate, Vector3{ 40.0f, 0.0f, 0.0f, 0.0f } );
        runSpawnerPass( &world.entities(), &world.services );
        ASSERT_EQ( world.spawner.spawned.size(), 2u );
        const EntityId firstsEntity = world.spawnerOf( first )->spawnedEntity;
        const EntityId secondsEntity = world.spawnerOf( second )->spawnedEntity;

        // Records every gameplay event, so the spawner's release notice can be picked out from the
        // others.
        test::RecordingHandler released{ { GameplayEventData::SignatureCrc } };
        world.events.system.addHandler( &released );
        world.postGameplayEvent( SpawnedEntityReleaseEvent0, firstsEntity );
        // Dispatches once more before reading, so that events posted while the release was handled
        // reach the recorder as well.
        world.events.system.dispatchEvents();
        std::vector< GameplayEventData > notices;
        for( const EventHeader* pEvent : released.received )
        {
            const GameplayEventData* pData = static_cast< const GameplayEventData* >( pEvent->pData );
            if( pData->type == SpawnerEntityReleasedEvent )
            {
                notices.push_back( *pData );
            }
        }
        // The recorder is a local destroyed before the world, so it must leave the event system
        // first.
        world.events.system.removeListener( &released );
        ASSERT_EQ( notices.size(), 1u );
        // The notice goes from the first spawner to itself, and the second spawner's entity is
        // untouched.
        EXPECT_EQ( notices[ 0 ].sourceEntityId, first );
        EXPECT_EQ( notices[ 0 ].targetEntityId, first );
        EXPECT_EQ( world.spawnerOf( first )->spawnedEntity, InvalidEntityId );
        EXPECT_EQ( world.spawnerOf( second )->spawnedEntity, secondsEntity );

        // The second's entity dies too; the first's tree sends its respawn: only the first spawns.
        world.postGameplayEvent( SpawnedEntityReleaseEvent0, secondsEntity );
        // The respawn event names the first spawner as its source, so the second spawner stays
        // free although its entity is gone.
        world.postGameplayEvent( RespawnEvent, first );
        EXPECT_NE( world.spawnerOf( first )->spawnedEntity, InvalidEntityId );
        EXPECT_EQ( world.spawnerOf( second )->spawnedEntity, InvalidEntityId );
        // Its own respawn event, or one from no spawner, spawns at the second.
        world.postGameplayEvent( RespawnEvent, second );
        EXPECT_NE( world.spawnerOf( second )->spawnedEntity, InvalidEntityId );
    }

    // The island runs a pass in every tick: a spawner created after the first pass spawns with the next one, once;
    // a spawner the passes served before is left to its event, also once its entity is gone or its spawn failed.
    TEST( Spawner, ASpawnerCreatedAfterTheFirstPassSpawnsWithTheNextPassOnce )
    {
        SpawnerWorld world;
        const EntityId early = world.add( SpawnerTemplate, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } );
        // Refusing during the first pass still records the refused spawner's description, which
        // makes two spawns in all.
        world.spawner.refuse = true;
        const EntityId refused = world.add( FurtherSpawnerTemplate, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } );
        runSpawnerPass( &world.entities(), &world.services );
        world.spawner.refuse = false;
        ASSERT_EQ( world.spawner.spawned.size(), 2u );
        EXPECT_EQ( world.spawnerOf( refused )->spawnedEntity, InvalidEntityId );
        world.postGameplayEvent( SpawnedEntityReleaseEvent0, world.spawnerOf( early )->spawnedEntity );
        ASSERT_EQ( world.spawnerOf( early )->spawnedEntity, InvalidEntityId );

        const EntityId late = world.add( FurtherSpawnerTemplate, Vector3{ 7.0f, 8.0f, 9.0f, 0.0f } );
        // Only the spawner added after the first pass spawns in this pass, at its own position.
        runSpawnerPass( &world.entities(), &world.services );
        ASSERT_EQ( world.spawner.spawned.size(), 3u );
        EXPECT_EQ( world.spawner.spawned.back().spawnerId, late );
        EXPECT_EQ( world.spawner.spawned.back().position.z, 9.0f );
        EXPECT_NE( world.spawnerOf( late )->spawnedEntity, InvalidEntityId );
        // Later passes leave the freed spawner and the refused one alone, so the count stays at
        // three.
        for( uint32_t pass = 0u; pass < 3u; ++pass )
        {
            runSpawnerPass( &world.entities(), &world.services );
        }
        EXPECT_EQ( world.spawner.spawned.size(), 3u );
        EXPECT_EQ( world.spawnerOf( early )->spawnedEntity, InvalidEntityId );
        EXPECT_EQ( world.spawnerOf( refused )->spawnedEntity, InvalidEntityId );
        // Before the island's first pass there are no services, and nobody spawns.
        SpawnerWorld fresh;
        const EntityId waiting = fresh.add( SpawnerTemplate, Vector3{} );
        // Without services the pass spawns nothing, and the waiting spawner still spawns on the
        // first pass that has them.
        runSpawnerPass( &fresh.entities(), nullptr );
        EXPECT_TRUE( fresh.spawner.spawned.empty() );
        runSpawnerPass( &fresh.entities(), &fresh.services );
        EXPECT_NE( fresh.spawnerOf( waiting )->spawnedEntity, InvalidEntityId );
    }

    // The island's pass of a tick walks the spawners only after a spawner without services was initialized; the
    // request waits for the services and is used up by the pass.
    TEST( Spawner, TheTicksPassRunsOnlyWhenASpawnerWasInitializedSinceTheLast )
    {
        SpawnerWorld world;
        // No spawner has been initialized yet, so there is no request and no pass.
        EXPECT_FALSE( runPendingSpawnerPass( &world.entities(), &world.services ) );
        const EntityId first = world.add( SpawnerTemplate, Vector3{} );
        // Without services the pass does not run, but the request is kept for the call that has
        // them.
        EXPECT_FALSE( runPendingSpawnerPass( &world.entities(), nullptr ) );
        EXPECT_TRUE( world.spawner.spawned.empty() );
        EXPECT_TRUE( runPendingSpawnerPass( &world.entities(), &world.services ) );
        ASSERT_EQ( world.spawner.spawned.size(), 1u );
        EXPECT_NE( world.spawnerOf( first )->spawnedEntity, InvalidEntityId );
        // The previous pass used up the request.
        EXPECT_FALSE( runPendingSpawnerPass( &world.entities(), &world.services ) );

        // Another entity than a spawner asks for nothing; a later spawner does, and spawns once.
        (void)world.add( PacifyTemplate, Vector3{ 3.0f, 0.0f, 0.0f, 0.0f } );
        EXPECT_FALSE( runPendingSpawnerPass( &world.entities(), &world.services ) );
        const EntityId late = world.add( FurtherSpawnerTemplate, Vector3{ 7.0f, 0.0f, 0.0f, 0.0f } );
        EXPECT_TRUE( runPendingSpawnerPass( &world.entities(), &world.services ) );
        EXPECT_FALSE( runPendingSpawnerPass( &world.entities(), &world.services ) );
        ASSERT_EQ( world.spawner.spawned.size(), 2u );
        EXPECT_EQ( world.spawner.spawned.back().spawnerId, late );
        // With no entity system there is nothing to walk, and the call returns false.
        EXPECT_FALSE( runPendingSpawnerPass( nullptr, &world.services ) );
    }

    TEST( Spawner, DisableSpawnersKeepsASpawnerStillInTheFirstPassAndOnItsEvent )
    {
        SpawnerWorld world( SessionGameplaySettingsMask_DisableSpawners );
        const EntityId spawner = world.add( SpawnerTemplate, Vector3{ 0.0f, 0.0f, 0.0f, 0.0f } );
        // With spawners disabled, neither the first pass nor the respawn event spawns.
        runSpawnerPass( &world.entities(), &world.services );
        world.postGameplayEvent( RespawnEvent, InvalidEntityId );
        EXPECT_TRUE( world.spawner.spawned.empty() );
        EXPECT_EQ( world.spawnerOf( spawner )->spawnedEntity, InvalidEntityId );
        // Its handler is bound all the same, and goes with the spawner.
        const EventBox* pBox = world.events.system.findEventType( GameplayEventData::SignatureCrc );
        // The one listener is the spawner's handler, and destroying the spawner removes it.
        EXPECT_EQ( pBox->listenerCount, 1u );
        world.entities().destroyEntity( spawner );
        EXPECT_EQ( pBox->listenerCount, 0u );
    }
    TEST( EventSpawner, AWorldEventSpawnsItsLoadedTemplatesOnceAtOneSpawnerUntilItEnds )
    {
        SpawnerWorld world;
        const EntityId first = world.add( EventSpawnerTemplate, Vector3{} );
        const EntityId second = world.add( EventSpawnerTemplate, Vector3{} );
        const auto spawnerAt = [ & ]( EntityId id )
        {
            return reinterpret_cast< ServerEventSpawnerComponent* >(
                world.entities().findComponent( ServerEventSpawnerComponent::getType(), id ) );
        };
        Vector3 place{ 5.0f, 1.0f, 5.0f, 0.0f };
        // A quarter turn about y. The storm's offset (0, 0, 2) turns to (2, 0, 0), so the pacifier
        // lands at (7, 1, 5).
        Quaternion facingX{ 0.0f, 0.70710678f, 0.0f, 0.70710678f };
        spawnerAt( first )->connectorPosition = { &place, nullptr };
        spawnerAt( first )->connectorOrientation = { &facingX, nullptr };
        EXPECT_EQ( spawnerAt( first )->currentEvent, NoWorldEvent );
        // Walks the event spawner components in the first storage chunk, stepping by the component
        // size.
        ComponentUpdateRange range{ world.entities().componentStorage.getFirstChunk( ServerEventSpawnerComponent::getType() ),
                                    uint32_t( sizeof( ServerEventSpawnerComponent ) ) };

        // The storm is handled at the first spawner only, and its unloaded second template is not
        // spawned.
        updateEventSpawners( range, &world.spawner, &world.entities(), StormEvent );
        ASSERT_EQ( world.spawner.spawned.size(), 1u );  // the unloaded template is left out
        EXPECT_EQ( world.spawner.spawned[ 0 ].templateCrc, PacifyTemplate );
        EXPECT_EQ( world.spawner.spawned[ 0 ].spawnerId, first );
        EXPECT_NEAR( world.spawner.spawned[ 0 ].position.x, 7.0f, 1e-5f );
        EXPECT_NEAR( world.spawner.spawned[ 0 ].position.z, 5.0f, 1e-5f );
        EXPECT_EQ( spawnerAt( first )->currentEvent, StormEvent );
        EXPECT_EQ( spawnerAt( second )->currentEvent, NoWorldEvent );
        // The same event again spawns nothing; an event without spawns only becomes current.
        updateEventSpawners( range, &world.spawner, &world.entities(), StormEvent );
        EXPECT_EQ( world.spawner.spawned.size(), 1u );
        // The storm's spawns are not repeated for this event; the event only becomes current.
        updateEventSpawners( range, &world.spawner, &world.entities(), 0x9999u );
        EXPECT_EQ( spawnerAt( first )->currentEvent, 0x9999u );
        EXPECT_EQ( world.spawner.spawned.size(), 1u );
        // NoWorldEvent clears the current event, and the second spawner never took one.
        updateEventSpawners( range, &world.spawner, &world.entities(), NoWorldEvent );
        EXPECT_EQ( spawnerAt( first )->currentEvent, NoWorldEvent );
        EXPECT_EQ( spawnerAt( second )->currentEvent, NoWorldEvent );
    }
}  // namespace quor
