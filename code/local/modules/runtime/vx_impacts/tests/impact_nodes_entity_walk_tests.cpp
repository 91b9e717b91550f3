/*
 * Tests the impact nodes that walk the island's entities instead of their input: selection by
 * component type and template, selection by age, and replacement of one template's entities by
 * another. WalkWorld builds a server entity system over four test templates and two registered
 * component types. The fixture points the impact context at that server, so the nodes find the
 * entities each test creates there. WorldSpawner sends the replace node's creations and removals
 * to the same server and counts them. Tests call deleteReadyEntities before counting what remains.
 */
#include "vx_impacts/sources/global/impact_entity_walks.h"
#include "vx_impacts/sources/global/impact_nodes_entity_selection.h"
#include "vx_impacts/sources/global/impact_nodes_spawn.h"

#include "impact_selection_fixture.h"

#include "entity_testsupport/sources/global/entity_test_support.h"
#include "entity_testsupport/sources/global/entity_test_world.h"
#include "replication/sources/global/replication_components.h"
#include "replication/sources/global/server_entity_system.h"

#include <cstring>
#include <memory>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using test::ChildProbe;

        // Node type ids for the three walk nodes.
        constexpr uint32_t SelectEntitiesByTypeType = 0xc884ee5bu;
        constexpr uint32_t SelectEntityByLifetimeType = 0x5c598d40u;
        constexpr uint32_t ReplaceEntityType = 0xe02a5851u;

        // Ids under which the marker component and the four templates are registered below.
        constexpr uint32_t MarkerTypeCrc = 0x7e9a0001u;
        constexpr uint32_t CrateTemplate = 0x7e9b0001u;
        constexpr uint32_t BigCrateTemplate = 0x7e9b0002u;  // derives from the crate
        constexpr uint32_t BarrelTemplate = 0x7e9b0003u;
        constexpr uint32_t TimedTemplate = 0x7e9b0004u;    // with a life time

        constexpr EntityId WalkOwner = 1u;

        // Function-local statics receive the registry indices written by registerType and start
        // out unregistered; setAge looks components up through the life-time index.
        uint64_t& markerTypeIndex()
        {
            static uint64_t s_index = ComponentTypeRegistry::UnregisteredIndex;
            return s_index;
        }
        uint64_t& lifeTimeTypeIndex()
        {
            static uint64_t s_index = ComponentTypeRegistry::UnregisteredIndex;
            return s_index;
        }

        // An island's server entity system over templates of our own: crates, a crate that derives from them,
        // barrels and timed entities with a life time.
        struct WalkWorld
        {
            test::RecordingAllocator typeAllocator;
            ComponentTypeRegistry types{};
            // Held by pointer because it can only be built once the template specs are complete.
            std::unique_ptr< test::EntityTestWorld > pTemplates;
            test::RecordingAllocator serverAllocator;
            ServerEntitySystem server;

            WalkWorld()
            {
                // The types must be registered before the template world is built from specs that
                // name them.
                types.create( &typeAllocator, nullptr, 0u );
                registerEntityBaseServerComponent( &types );
                // Marker is a 40-byte component with no callbacks; the life-time component is
                // registered as 144 bytes under LifeTimeComponentTypeCrc, which is the id the
                // lifetime node looks for.
                types.registerType( &markerTypeIndex(), 40u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, MarkerTypeCrc, "Marker" );
                types.registerType( &lifeTimeTypeIndex(), 144u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, LifeTimeComponentTypeCrc, "LifeTimeComponent" );
                std::vector< test::TemplateSpec > specs;
                // Each template gets the base server component plus one second component. The
                // hierarchy lists the template itself and then its ancestors, which is what lets
                // BigCrate count as a Crate when ancestry is checked.
                const auto add = [ & ]( uint32_t crc, const char* pName, uint32_t secondType,
                                        std::vector< TemplateCRC > hierarchy ) {
                    test::TemplateSpec spec;
                    spec.templateCrc = crc;
                    spec.name = pName;
                    spec.components = { test::declare( EntityBaseServerComponent::TypeCrc, "base" ),
                                        test::declare( secondType, "second" ) };
                    spec.hierarchy = std::move( hierarchy );
                    specs.push_back( std::move( spec ) );
                };
                add( CrateTemplate, "Crate", MarkerTypeCrc, { CrateTemplate } );
                add( BigCrateTemplate, "BigCrate", MarkerTypeCrc, { BigCrateTemplate, CrateTemplate } );
                add( BarrelTemplate, "Barrel", MarkerTypeCrc, { BarrelTemplate } );
                add( TimedTemplate, "Timed", LifeTimeComponentTypeCrc, { TimedTemplate } );
                // The template world gets 4 MiB of memory, and the parameters it produces
                // configure the server.
                pTemplates = std::make_unique< test::EntityTestWorld >(
                    &types, std::move( specs ), EntityBaseServerComponent::TypeCrc, nullptr, 0u,
                    getDefaultCreationParameterConfig(), 4u * 1024u * 1024u, false );
                // Records whether the server came up; SetUp asserts it.
                created = server.create( &serverAllocator, pTemplates->parameters );
            }
            // Teardown runs in reverse of construction: entities first, then the templates, then
            // the type registry they were built on.
            ~WalkWorld()
            {
                server.destroyAllEntities();
                pTemplates.reset();
                types.destroy();
            }

            EntityId create( uint32_t templateCrc, float x = 0.0f )
            {
                // Only the position is set, along x, so crates created at different x values
                // differ in their creation parameters.
                CreationParameter parameter{};
                CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{ x, 0.0f, 0.0f, 0.0f },
                                               getDefaultCreationParameterConfig() );
                return server.createEntity( templateCrc, &parameter, 1u, ReplicationRemovalMode_Destroy );
            }
            void setAge( EntityId id, float age )
            {
                // Writes the age straight into the component's bytes at LifeTimeComponentAgeOffset
                // and fails the test if the entity has no life-time component.
                ComponentHeader* pComponent = server.getEntitySystem().findComponent( lifeTimeTypeIndex(), id );
                ASSERT_NE( pComponent, nullptr );
                std::memcpy( reinterpret_cast< uint8_t* >( pComponent ) + LifeTimeComponentAgeOffset, &age, sizeof( age ) );
            }
            uint64_t count( uint32_t templateCrc ) const
            {
                uint64_t total = 0u;
                const EntitySystem& entities = server.getEntitySystem();
                // Visits every id below the id count and tallies the live entities of the
                // template.
                for( EntityId id = 0u; id < entities.getEntityIdCount(); ++id )
                {
                    total += entities.entityExists( id ) && entities.getEntityTemplateCrc( id ) == templateCrc ? 1u : 0u;
                }
                return total;
            }

            bool created = false;
        };

        // Creates and destroys through the island's server entity system, as the island's spawner does.
        class WorldSpawner final : public EntitySpawner
        {
          public:
            // Keeps only a pointer, so the world must outlive the spawner.
            explicit WorldSpawner( WalkWorld* pOwner ) : pWorld( pOwner ) {}
            EntityId createEntity( uint32_t templateCrc, const CreationParameter* pParameter ) override
            {
                ++creations;
                return pWorld->server.createEntity( templateCrc, pParameter, 1u, ReplicationRemovalMode_Destroy );
            }
            // Always answers InvalidEntityId.
            EntityId createEntityFromSpawnDescription( const EntitySpawnDescription& ) override { return InvalidEntityId; }
            // The flag is ignored: every call is counted and destroyed on the server at once.
            void destroyEntity( EntityId id, bool ) override
            {
                ++removals;
                pWorld->server.destroyEntity( id );
            }
            // Writes the record through the out pointer and also returns it.
            const EntityRecord* getEntityRecord( const EntityRecord** ppRecord, EntityId id ) override
            {
                *ppRecord = pWorld->server.getEntitySystem().getRecord( id );
                return *ppRecord;
            }

            WalkWorld* pWorld;
            uint32_t creations = 0u;
            uint32_t removals = 0u;
        };

        class EntityWalkNodes : public test::SelectionNodeFixture
        {
          protected:
            std::unique_ptr< WalkWorld > pWorld;

            void SetUp() override
            {
                // The base setup runs first so that the world's server then replaces the context's
                // entity system.
                test::SelectionNodeFixture::SetUp();
                pWorld = std::make_unique< WalkWorld >();
                ASSERT_TRUE( pWorld->created );
                context.pEntitySystem = &pWorld->server;
            }
            void TearDown() override
            {
                // The reverse of SetUp: the base fixture goes first and the world it points at
                // goes last.
                test::SelectionNodeFixture::TearDown();
                pWorld.reset();
            }
        };
    }  // namespace

    TEST_F( EntityWalkNodes, SelectEntitiesByTypeMatchesTheTemplateOrItsDescendants )
    {
        // One entity of each template; the barrel and the timed entity must never be selected as
        // crates.
        const EntityId crate = pWorld->create( CrateTemplate );
        const EntityId big = pWorld->create( BigCrateTemplate );
        pWorld->create( BarrelTemplate );
        pWorld->create( TimedTemplate );
        struct Case
        {
            uint32_t componentType;
            bool ancestry;
            std::vector< EntityId > expected;
        };
        // Marker without ancestry matches only the exact Crate. With ancestry, BigCrate qualifies
        // too because its hierarchy lists Crate. The timed entity carries the life-time component
        // but its template is unrelated. An unknown component id matches nothing.
        const Case cases[] = {
            { MarkerTypeCrc, false, { crate } },
            { MarkerTypeCrc, true, { crate, big } },
            { LifeTimeComponentTypeCrc, true, {} },  // the timed entity is no crate
            { 0x7e9affffu, true, {} },               // a type nobody registered: nothing to walk
        };
        for( const Case& test : cases )
        {
            ChildProbe::reset();
            ImpactBuilder local;
            SelectEntitiesByTypeImpactNodeConfig config = {};
            config.componentType = test.componentType;
            // Every case looks for the crate template; only the component and the ancestry flag
            // vary.
            config.entityTemplateCRC = CrateTemplate;
            config.checkAncestry = test.ancestry;
            local.addNode( test::addConfigNode( &local, 0u, SelectEntitiesByTypeType, config ), ChildProbe::TypeId );
            // Empty input and no impact target: the node gathers its targets from the world.
            run( start( local.finish( 1u, "bytype", false ), WalkOwner, InvalidEntityId ), none() );
            // The probe runs once even when the selection is empty.
            EXPECT_EQ( ChildProbe::runs, 1u );
            EXPECT_EQ( ChildProbe::lastTargets, test.expected ) << test.componentType << " " << test.ancestry;
        }
    }

    // Youngest and oldest by strict comparison: of two equal ages the one met first stays.
    TEST_F( EntityWalkNodes, SelectEntityByLifetimePicksTheYoungestOrOldest )
    {
        const EntityId first = pWorld->create( TimedTemplate );
        const EntityId second = pWorld->create( TimedTemplate );
        const EntityId third = pWorld->create( TimedTemplate );
        // Ages 4, 1 and 1: youngest is second, the first of the two aged 1 in walk order, and
        // oldest is first.
        pWorld->setAge( first, 4.0f );
        pWorld->setAge( second, 1.0f );
        pWorld->setAge( third, 1.0f );
        for( const auto& [ selector, expected ] : { std::pair< uint32_t, EntityId >{ LifetimeSelector_Youngest, second },
                                                    { LifetimeSelector_Oldest, first } } )
        {
            ChildProbe::reset();
            ImpactBuilder local;
            SelectEntityByLifetimeImpactNodeConfig config = {};
            config.selector = selector;
            config.entityTemplateCRC = TimedTemplate;
            local.addNode( test::addConfigNode( &local, 0u, SelectEntityByLifetimeType, config ), ChildProbe::TypeId );
            run( start( local.finish( 2u, "lifetime", false ), WalkOwner, InvalidEntityId ), none() );
            EXPECT_EQ( ChildProbe::lastTargets, std::vector< EntityId >{ expected } );
        }
        // No entity of the template: the children run with nothing.
        ChildProbe::reset();
        ImpactBuilder local;
        SelectEntityByLifetimeImpactNodeConfig config = {};
        // The selector is left at zero; no barrel exists in this test, so nothing is selected.
        config.entityTemplateCRC = BarrelTemplate;
        local.addNode( test::addConfigNode( &local, 0u, SelectEntityByLifetimeType, config ), ChildProbe::TypeId );
        run( start( local.finish( 3u, "none", false ), WalkOwner, InvalidEntityId ), none() );
        EXPECT_EQ( ChildProbe::runs, 1u );
        EXPECT_TRUE( ChildProbe::lastTargets.empty() );
    }

    // 100 matches take two batches of 64; each new entity takes the old one's creation parameters.
    TEST_F( EntityWalkNodes, ReplaceEntityReplacesEveryMatchInBatches )
    {
        // The replace node creates and removes through the context's spawner, so the counts are
        // taken here.
        WorldSpawner spawner( pWorld.get() );
        context.pSpawner = &spawner;
        for( int index = 0; index < 100; ++index )
        {
            pWorld->create( CrateTemplate, float( index ) );
        }
        // The barrel must survive, because only crates match.
        pWorld->create( BarrelTemplate );
        ReplaceEntityImpactNodeConfig config = {};
        config.orgEntity = CrateTemplate;
        config.newEntity = BigCrateTemplate;
        const ImpactId id = start( describe( ReplaceEntityType, config ), WalkOwner, InvalidEntityId );
        // Purges pending deletions before the run so that later counts reflect the node's work.
        pWorld->server.deleteReadyEntities();
        // A single run handles all 100 crates, 64 and then 36, and still reports Running.
        EXPECT_EQ( run( id, none() ), ImpactExecutionState_Running );
        pWorld->server.deleteReadyEntities();
        // Every crate was removed and replaced exactly once.
        EXPECT_EQ( spawner.removals, 100u );
        EXPECT_EQ( spawner.creations, 100u );
        EXPECT_EQ( pWorld->count( CrateTemplate ), 0u );
        EXPECT_EQ( pWorld->count( BigCrateTemplate ), 100u );
        EXPECT_EQ( pWorld->count( BarrelTemplate ), 1u );
        // The children ran once, after the replacement.
        EXPECT_EQ( ChildProbe::runs, 1u );
    }

    // A replacement of the same template would be found again by every later walk: the node makes one pass.
    TEST_F( EntityWalkNodes, ReplaceEntityWithItsOwnTemplateEnds )
    {
        WorldSpawner spawner( pWorld.get() );
        context.pSpawner = &spawner;
        // 70 crates are more than one batch of 64.
        for( int index = 0; index < 70; ++index )
        {
            pWorld->create( CrateTemplate, float( index ) );
        }
        ReplaceEntityImpactNodeConfig config = {};
        config.orgEntity = CrateTemplate;
        config.newEntity = CrateTemplate;
        const ImpactId id = start( describe( ReplaceEntityType, config ), WalkOwner, InvalidEntityId );
        run( id, none() );
        // Bounds only: every original crate is removed at least once, and the total never exceeds
        // twice 70, so the walk cannot keep finding its own replacements.
        EXPECT_LE( spawner.removals, 140u );
        EXPECT_GE( spawner.removals, 70u );
        // Removal only: newEntity 0 leaves nothing of the template.
        ImpactBuilder local;
        // newEntity stays 0, so matches are removed with nothing put in their place.
        ReplaceEntityImpactNodeConfig removeOnly = {};
        removeOnly.orgEntity = CrateTemplate;
        // No probe child; only the world's crate count is checked.
        test::addConfigNode( &local, 0u, ReplaceEntityType, removeOnly );
        run( start( local.finish( 4u, "remove", false ), WalkOwner, InvalidEntityId ), none() );
        // Purges the removals before counting.
        pWorld->server.deleteReadyEntities();
        EXPECT_EQ( pWorld->count( CrateTemplate ), 0u );
    }
}  // namespace quor
