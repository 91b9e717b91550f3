/*
 * Tests the impact component on a small test island. The ImpactWorld fixture registers the island
 * component types, a node registry holding one recording node type, and an impact system, then
 * builds six entity templates whose impact components take their configurations from Description
 * objects. Tests create entities, or LooseComponent records outside any entity system, and drive
 * starting, parenting, scaling, updating, the attribute-values socket and save/load. Results are
 * checked through the impact system's attribute values and through the gameplay events that
 * handleRecord collects in s_events. Constructing the fixture clears s_events, so each test sees
 * only the events of its own world.
 */
#include "gameplay_components/sources/global/impact_component.h"

#include "entity/sources/global/entity_save_load.h"
#include "entity_testsupport/sources/global/entity_test_world.h"
#include "eventsystem/sources/global/event_data.h"
#include "gameplay_components/sources/global/component_catalogue.h"
#include "replication/sources/global/replication_components.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/impact_component_data.h"
#include "server_components/sources/global/island_component_context.h"
#include "vx_impacts/sources/global/attribute_impact.h"
#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "gameplay_components/sources/global/island_component_types.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using impactsystem::InvalidImpactId;
        using Mode = ImpactComponent::AttributeScalingMode;

        // Type crc of the recording node: ImpactWorld registers it, and Description::finish adds
        // one such node to every description.
        constexpr uint32_t TestNode_Record = 0x7e5c8701u;
        // Written by registerType when the fixture registers the recording node; stays -1 until
        // then.
        ImpactNodeTypeSlot s_recordSlot = -1;
        // The gameplay events the impacts' recording node received, in order.
        std::vector< GameplayEventData > s_events;

        // Appends every GameplayEventData element of the input to s_events, in input order. Inputs
        // of any other element type are ignored, and the impact, context and index arguments are
        // unused.
        void handleRecord( Impact*, ImpactContext*, uint32_t, const ImpactDataArray& input )
        {
            // The signature check guards the cast below: pElements is treated as gameplay events
            // only when the array says it holds them.
            if( input.elementType == GameplayEventData::SignatureCrc )
            {
                for( uint64_t index = 0u; index < input.count; ++index )
                {
                    s_events.push_back( static_cast< const GameplayEventData* >( input.pElements )[ index ] );
                }
            }
        }
        // A single variant for ImpactDataKind_Any, so the handler is given inputs of every data
        // kind and does the filtering itself.
        const ImpactNodeHandlerVariant s_recordVariants[] = { { ImpactDataKind_Any, &handleRecord } };

        constexpr uint32_t KeptHealth = 0x4ea17001u;  // keeps its percentage; its max is KeptHealthMax
        constexpr uint32_t KeptHealthMax = 0x4ea17002u;
        // A plain attribute with no children; several descriptions use it, and the tests write and
        // read it directly.
        constexpr uint32_t Mana = 0x4ea17003u;

        // Attribute descriptions that live as long as the set.
        struct AttributeSet
        {
            // A deque never moves its existing elements when more are pushed, so each inner
            // vector, and the buffer that initialValues points into, stays in place while later
            // attributes are added.
            std::deque< std::vector< float > > values;
            // Backing storage for the child declarations, kept stable for the same reason as
            // values.
            std::deque< std::vector< AttributeDecleration > > children;
            // Contiguous roots that Description::finish hands to the builder by pointer and count,
            // so all add calls must come before finish.
            std::vector< AttributeDescription > roots;

            // Adds a root attribute with one initial value; its name and fullname are both the
            // given crc.
            void add( uint32_t name, float value )
            {
                values.push_back( { value } );
                AttributeDescription root{};
                root.attribute.name = name;
                root.attribute.hasName = true;
                root.attribute.fullname = name;
                root.attribute.dbgName = "test";
                // A one-element span over the float just pushed; it stays valid because the deque
                // does not relocate that vector.
                root.initialValues = { values.back().data(), 1u };
                roots.push_back( root );
            }
            // A value with a max child that keeps its percentage when the max changes.
            void addKept( uint32_t name, uint32_t maxName, float value, float maxValue )
            {
                // Two values, the root's own first and its max second; the socket test reads them
                // back in this order as 40 then 80.
                values.push_back( { value, maxValue } );
                AttributeDecleration max{};
                // The child is matched by its max role and addressed by maxName as its fullname,
                // which is how the tests reach KeptHealthMax.
                max.name = AttributeRoleMax;
                max.hasName = true;
                max.fullname = maxName;
                children.push_back( { max } );
                AttributeDescription root{};
                root.attribute.name = name;
                root.attribute.hasName = true;
                root.attribute.fullname = name;
                // With this flag, raising the max keeps the ratio: in the save test the max goes
                // from 80 to 200 while the value is 40, so the value becomes 100 (50 %).
                root.attribute.flags = AttributeFlags_KeepPercentage;
                root.attribute.children = { children.back().data(), 1u };
                root.initialValues = { values.back().data(), 2u };
                roots.push_back( root );
            }
        };

        // Owns everything one impact component configuration refers to. The saved, sent and
        // ignored vectors back the spans that finish writes, so fill them before finish and do not
        // resize them afterwards.
        struct Description
        {
            AttributeSet attributes;
            ImpactBuilder builder;
            ImpactComponent::InitData config{};
            std::vector< uint32_t > saved;
            std::vector< uint32_t > sent;
            std::vector< AttributeDecleration > ignored;

            // The description has a recording node under its root.
            const ImpactComponent::InitData* finish( bool oneShot = false )
            {
                // The recording node is the source of every event in s_events.
                builder.addNode( 0u, TestNode_Record );
                builder.setAttributes( attributes.roots.data(), uint32_t( attributes.roots.size() ) );
                // Every description gets the same name crc and the debug name "described"; only
                // the oneShot flag differs between them.
                config.impactDescription = *builder.finish( 0x1a870001u, "described", oneShot );
                // These spans point into the vectors' own storage, so they are empty whenever the
                // vector is empty.
                config.savedAttributeNameCrcs = { saved.data(), uint32_t( saved.size() ) };
                config.sendAttributeNameCrcs = { sent.data(), uint32_t( sent.size() ) };
                config.ignoreWhenCopyingAttributeValuesList = { ignored.data(), uint32_t( ignored.size() ) };
                // Returns the address of the member config; a test may keep changing its fields
                // afterwards, as the parenting test does with parentImpact.
                return &config;
            }
        };

        constexpr uint32_t StarterTemplate = 0x7a870001u;   // starts its impact, level 10, scaled as a boss
        constexpr uint32_t SenderTemplate = 0x7a870002u;    // publishes values
        constexpr uint32_t SaverTemplate = 0x7a870003u;     // keeps values in its save
        constexpr uint32_t IdleTemplate = 0x7a870004u;      // does not start an impact of its own
        constexpr uint32_t OneShotTemplate = 0x7a870005u;   // a one-shot description
        constexpr uint32_t BareTemplate = 0x7a870006u;      // no configuration at all

        // An island with the catalogue's types, an impact system and entities whose impact components are
        // configured above.
        struct ImpactWorld
        {
            // Separate recording allocators for the component type registry and for the impact
            // registry and system.
            test::RecordingAllocator typeAllocator;
            test::RecordingAllocator impactAllocator;
            ComponentTypeRegistry types{};
            NodeTypeRegistry registry;
            ImpactContext impactContext;
            ImpactSystem impacts;
            IslandComponentContext island;
            // Session gameplay settings mask read through island.pGameplaySettings; the level test
            // toggles bits in it.
            uint32_t settings = 0u;
            // Each Description lives on the heap, so the configuration address passed to its
            // template stays fixed for the whole world.
            std::unique_ptr< Description > pStarter = std::make_unique< Description >();
            std::unique_ptr< Description > pSender = std::make_unique< Description >();
            std::unique_ptr< Description > pSaver = std::make_unique< Description >();
            std::unique_ptr< Description > pIdle = std::make_unique< Description >();
            std::unique_ptr< Description > pOneShot = std::make_unique< Description >();
            // Created last in the constructor, because the template specs need configurations that
            // are already finished.
            std::unique_ptr< test::EntityTestWorld > pWorld;
            SaveDataHandler saveData;
            test::RecordingAllocator saveAllocator;

            // Order matters: first component types, then the registry with its base node and the
            // recording node, then the impact context and system, then configurations, templates
            // and the entity world, then the island wiring, and finally the save data.
            ImpactWorld()
            {
                // s_events is shared by all tests, so each new world starts it empty.
                s_events.clear();
                EXPECT_TRUE( createIslandComponentTypes( &types, &typeAllocator, getServerComponentCallbacks() ) );
                EXPECT_TRUE( registry.create( &impactAllocator ) );
                registry.registerBaseNode();
                // Registers the recording node type with its one variant under TestNode_Record,
                // filling s_recordSlot.
                registry.registerType( &s_recordSlot, 1u, nullptr, nullptr, s_recordVariants, 1u, TestNode_Record,
                                       "Record" );
                // The context needs the registry before the impact system is created on it.
                impactContext.pRegistry = &registry;
                EXPECT_TRUE( impacts.create( &impactAllocator, ImpactSystem::DefaultMemorySize, &impactContext,
                                             &registry ) );

                Description& starter = *pStarter;
                starter.attributes.add( CharacterLevelAttribute, 10.0f );
                starter.attributes.add( ScaledHealthAttribute, 1.0f );
                starter.attributes.add( DamageAttribute, 1.0f );
                starter.attributes.add( Mana, 5.0f );
                // Level 10 with boss scaling: in the update test, one player gives health 800 and
                // damage 182, and two players give health 1600.
                starter.config.attributeScalingMode = Mode::EnemyBoss;
                starter.config.startSpawnImpact = true;
                Description& sender = *pSender;
                sender.attributes.addKept( KeptHealth, KeptHealthMax, 40.0f, 80.0f );
                sender.attributes.add( Mana, 5.0f );
                sender.config.startSpawnImpact = true;
                // The fourth name, 0x0badf00du, has no attribute in this description, and neither
                // does CharacterLevelAttribute. Four floats are sent: the kept value and its max,
                // then mana, then a zero (socket test).
                sender.sent = { KeptHealth, Mana, 0x0badf00du, CharacterLevelAttribute };
                sender.config.sendAttributeValueCount = 4u;
                Description& saver = *pSaver;
                saver.attributes.addKept( KeptHealth, KeptHealthMax, 40.0f, 80.0f );
                saver.attributes.add( Mana, 5.0f );
                saver.config.startSpawnImpact = true;
                // The save test expects members only for the two names that exist; 0x0badf00du is
                // absent from the saved document.
                saver.saved = { KeptHealth, Mana, 0x0badf00du };
                pIdle->attributes.add( Mana, 7.0f );
                // No attributes of its own; it is finished as a one-shot below, so its impact
                // exists after creation but records no start event.
                pOneShot->config.startSpawnImpact = true;

                // Every template has the base component plus an impact component named "impact",
                // and that name is the object the save test enters.
                const ComponentDeclaration base = test::declare( EntityBaseServerComponent::TypeCrc, "base" );
                const auto make = [ & ]( uint32_t crc, const char* pName, const void* pConfig )
                {
                    test::TemplateSpec spec;
                    spec.templateCrc = crc;
                    spec.name = pName;
                    spec.components = { base, test::declare( ImpactComponent::TypeCrc, "impact", pConfig ) };
                    return spec;
                };
                std::vector< test::TemplateSpec > specs;
                specs.push_back( make( StarterTemplate, "starter", starter.finish() ) );
                specs.push_back( make( SenderTemplate, "sender", sender.finish() ) );
                specs.push_back( make( SaverTemplate, "saver", saver.finish() ) );
                specs.push_back( make( IdleTemplate, "idle", pIdle->finish() ) );
                specs.push_back( make( OneShotTemplate, "oneshot", pOneShot->finish( true ) ) );
                // The impact component gets a null configuration, so nothing can start an impact
                // on it.
                specs.push_back( make( BareTemplate, "bare", nullptr ) );
                pWorld = std::make_unique< test::EntityTestWorld >(
                    &types, std::move( specs ), EntityBaseServerComponent::TypeCrc, getIslandPredeclaredComponentTypes(),
                    IslandPredeclaredComponentTypeCount );
                EXPECT_TRUE( pWorld->created );
                // Wires the island context into the entity system, so component creation and
                // shutdown reach this impact system and these settings; the tests swap
                // pImpactSystem out temporarily.
                island.pAllocator = pWorld->context.pAllocator;
                island.pEntitySystem = &pWorld->entitySystem;
                island.pImpactSystem = &impacts;
                island.pGameplaySettings = &settings;
                pWorld->entitySystem.pComponentContext = &island;
                EXPECT_TRUE( saveData.create( &saveAllocator, nullptr ) );
            }
            // Tears down in reverse: save data, then the entity world, so components shut down
            // while the impact system still exists, then impacts, registry and types.
            ~ImpactWorld()
            {
                saveData.destroy();
                pWorld.reset();
                impacts.destroy();
                registry.destroy();
                types.destroy();
            }

            EntitySystem& entities() { return pWorld->entitySystem; }

            // Creates an entity from one default creation parameter; the result is InvalidEntityId
            // when creation fails, as when the impact start fails.
            EntityId add( uint32_t templateCrc )
            {
                const CreationParameter parameter{};
                return entities().createEntity( templateCrc, &parameter, 1u, true );
            }
            ImpactComponent* component( EntityId id ) { return entities().getComponent< ImpactComponent >( id ); }
            // Gives InvalidImpactId both for an entity without an impact component and for one
            // whose component holds no impact.
            ImpactId impactOf( EntityId id )
            {
                const ImpactComponent* pComponent = component( id );
                return pComponent != nullptr ? ImpactComponentData::getImpactId( pComponent ) : InvalidImpactId;
            }
            // -1 marks a failed read, and the expectations inside also flag a missing impact or
            // attribute.
            float value( ImpactId id, uint32_t attribute )
            {
                float result = -1.0f;
                const Impact* pImpact = impacts.getConstImpact( id );
                EXPECT_NE( pImpact, nullptr );
                if( pImpact != nullptr )
                {
                    EXPECT_TRUE( impacts.getAttributeValue( &result, pImpact, attribute ) );
                }
                return result;
            }
            // Finds the catalogue entry for the collision-events-and-impacts tick step and runs
            // updateImpactComponents over that step's component range with the given player count.
            void update( uint32_t playerCount )
            {
                const ComponentCatalogueEntry* pEntry = findComponentOfTickStep( ComponentTickStep_CollisionEventsAndImpacts );
                ComponentUpdateContext context;
                context.pEntitySystem = &entities();
                context.pImpactSystem = &impacts;
                context.playerCount = playerCount;
                updateImpactComponents( getComponentUpdateRange( &entities(), *pEntry ), context );
            }

            // Saves the entity inside an object "E" into a 65536-byte buffer, then shrinks the
            // buffer to the size that finishCustomSaveState reports.
            std::vector< uint8_t > save( EntityId id )
            {
                SaveDataSaveState* pState = saveData.openCustomSaveState();
                SaveDataStream stream( nullptr, pState );
                EXPECT_TRUE( stream.enterObject( "E" ) );
                EXPECT_TRUE( saveEntity( &entities(), id, &stream ) );
                stream.leaveObject();
                std::vector< uint8_t > bytes( 0x10000u );
                bytes.resize( saveData.finishCustomSaveState( pState, bytes.data(), bytes.size(), false ) );
                return bytes;
            }
            // Enters the same "E" object and recreates the entity under the given id and template
            // from the stream; the caller's id must be free.
            EntityId load( const std::vector< uint8_t >& bytes, EntityId id, uint32_t templateCrc )
            {
                SaveDataLoadState* pState = saveData.openCustomLoadState( bytes.data(), bytes.size() );
                EXPECT_NE( pState, nullptr );
                SaveDataStream stream( pState, nullptr );
                EXPECT_TRUE( stream.enterObject( "E" ) );
                const EntityId created =
                    createEntityWithIdFromSaveGame( &entities(), id, templateCrc, &stream, nullptr );
                saveData.closeCustomLoadState( pState );
                return created;
            }
        };

        // A component outside any entity system, as another component starts one: its slots are written by hand.
        struct LooseComponent
        {
            // Value-initialised, so the slots hold zeros until the test writes them.
            alignas( 16 ) ImpactComponent record{};

            // Entity id and the active flag are set before createImpactComponent runs; the third
            // argument is null here.
            LooseComponent( const ImpactComponent::InitData* pConfig, EntityId entity )
            {
                record.header.entityId = entity;
                record.header.flags = ComponentFlag_Active;
                EXPECT_EQ( createImpactComponent( &record.header, pConfig, nullptr ), 0 );
            }
            // Copies the raw bytes of the value into a slot, so the slot holds an ImpactId,
            // EntityId or float exactly as written.
            template< typename T >
            void slot( uint8_t* pSlot, T value )
            {
                memcpy( pSlot, &value, sizeof( value ) );
            }
            ImpactId impact() const { return ImpactComponentData::getImpactId( &record ); }
        };

        // Looks up the attribute-values socket in the component's descriptor, checks that it is
        // computed, and calls its accessor, so the values are produced at each read.
        const float* readAttributeValues( ImpactComponent* pComponent )
        {
            const ComponentMemberDescription& member =
                pComponent->header.pDescriptor->pSockets[ ImpactComponent::Socket_AttributeValues ];
            EXPECT_EQ( member.kind, ComponentMemberKind_Computed );
            return static_cast< const float* >( member.accessor( &pComponent->header ) );
        }
    }  // namespace

    // The start event carries zOrder 0xffffffff, the entity as its source and no target; the
    // impact is owned by the entity, has no parent and is named after the template.
    TEST( ImpactComponent, StartsItsImpactOnceWithTheStartEventAndStopsItWithTheEntity )
    {
        ImpactWorld world;
        const EntityId entity = world.add( StarterTemplate );
        ASSERT_NE( entity, InvalidEntityId );
        const ImpactId id = world.impactOf( entity );
        const Impact* pImpact = world.impacts.getConstImpact( id );
        ASSERT_NE( pImpact, nullptr );
        EXPECT_EQ( pImpact->getOwner(), entity );
        EXPECT_EQ( pImpact->getTarget(), InvalidEntityId );
        EXPECT_EQ( pImpact->getParentId(), InvalidImpactId );
        EXPECT_STREQ( pImpact->getDebugName(), "starter" );
        ASSERT_EQ( s_events.size(), 1u );
        EXPECT_EQ( s_events[ 0 ].type, ImpactStartedGameplayEvent );
        EXPECT_EQ( s_events[ 0 ].zOrder, 0xffffffffu );
        EXPECT_EQ( s_events[ 0 ].sourceEntityId, entity );
        EXPECT_EQ( s_events[ 0 ].targetEntityId, InvalidEntityId );

        // Destroying the entity also stops its impact, and no impact remains live.
        world.entities().destroyEntity( entity );
        EXPECT_FALSE( world.impacts.isImpactValid( id ) );
        EXPECT_EQ( world.impacts.countLiveImpacts( nullptr ), 0u );
    }

    TEST( ImpactComponent, WhatStartsAndWhatDoesNot )
    {
        ImpactWorld world;
        // A one-shot impact is not run at its start; a component without startSpawnImpact or without a
        // configuration starts nothing (another component may start it later).
        const EntityId oneShot = world.add( OneShotTemplate );
        EXPECT_TRUE( world.impacts.isImpactValid( world.impactOf( oneShot ) ) );
        EXPECT_TRUE( s_events.empty() );
        const EntityId idle = world.add( IdleTemplate );
        const EntityId bare = world.add( BareTemplate );
        ASSERT_NE( idle, InvalidEntityId );
        ASSERT_NE( bare, InvalidEntityId );
        EXPECT_EQ( world.impactOf( idle ), InvalidImpactId );
        EXPECT_EQ( world.impactOf( bare ), InvalidImpactId );
        // Idle has a configuration, so a later explicit start succeeds; bare has none, so the same
        // call fails.
        EXPECT_TRUE( ImpactComponent::startImpact( world.component( idle ), &world.island ) );
        EXPECT_TRUE( world.impacts.isImpactValid( world.impactOf( idle ) ) );
        EXPECT_FALSE( ImpactComponent::startImpact( world.component( bare ), &world.island ) );

        // Without the island's impacts the start fails, and so does the entity's creation.
        world.island.pImpactSystem = nullptr;
        // The start fails inside creation, so the entity is not created at all.
        EXPECT_EQ( world.add( StarterTemplate ), InvalidEntityId );
        world.island.pImpactSystem = &world.impacts;
        // Two impacts remain live: the one-shot's and idle's; the failed starter creation left
        // none behind.
        EXPECT_EQ( world.impacts.countLiveImpacts( nullptr ), 2u );
    }

    TEST( ImpactComponent, ParentFromTheSpawnerOrTheTargetWithCopiedAttributes )
    {
        ImpactWorld world;
        const EntityId spawner = world.add( StarterTemplate );
        const ImpactId spawnerImpact = world.impactOf( spawner );
        Impact* pSpawnerImpact = world.impacts.getImpact( spawnerImpact );
        ASSERT_NE( pSpawnerImpact, nullptr );
        world.impacts.setAttributeValue( pSpawnerImpact, Mana, 42.0f );
        // The level changes on the spawner too, but the child keeps its own level 1 because that
        // name is on its ignore list.
        world.impacts.setAttributeValue( pSpawnerImpact, CharacterLevelAttribute, 3.0f );

        Description child;
        child.attributes.add( Mana, 1.0f );
        child.attributes.add( CharacterLevelAttribute, 1.0f );
        // The ignore entry is matched by fullname alone; the other fields stay zero.
        AttributeDecleration level{};
        level.fullname = CharacterLevelAttribute;
        child.ignored = { level };
        child.config.copyAttributes = true;
        const ImpactComponent::InitData* pConfig = child.finish();

        struct Case
        {
            ImpactComponent::ParentImpact parent;
            ImpactId spawnerImpactSlot;
            EntityId spawnerSlot;
            EntityId targetSlot;
            ImpactId expectedParent;
        };
        const Case cases[] = {
            { ImpactComponent::ParentImpact::Spawner, spawnerImpact, InvalidEntityId, InvalidEntityId, spawnerImpact },
            // A stale spawner impact id: the spawner entity's impact.
            { ImpactComponent::ParentImpact::Spawner, 0x1234u, spawner, InvalidEntityId, spawnerImpact },
            { ImpactComponent::ParentImpact::Spawner, InvalidImpactId, 999u, InvalidEntityId, InvalidImpactId },
            { ImpactComponent::ParentImpact::Target, spawnerImpact, InvalidEntityId, spawner, spawnerImpact },
            { ImpactComponent::ParentImpact::Target, InvalidImpactId, spawner, 999u, InvalidImpactId },
            { ImpactComponent::ParentImpact::None, spawnerImpact, spawner, spawner, InvalidImpactId },
        };
        for( const Case& test : cases )
        {
            // Changes the mode through the config that pConfig points to, so each new
            // LooseComponent sees it.
            child.config.parentImpact = test.parent;
            // A fresh record for every case, all using entity id 500.
            LooseComponent component( pConfig, 500u );
            component.slot( component.record.slotSpawnerImpactId, test.spawnerImpactSlot );
            component.slot( component.record.slotSpawnerId, test.spawnerSlot );
            component.slot( component.record.slotTargetId, test.targetSlot );
            ASSERT_TRUE( ImpactComponent::startImpact( &component.record, &world.island ) );
            const Impact* pImpact = world.impacts.getConstImpact( component.impact() );
            ASSERT_NE( pImpact, nullptr );
            EXPECT_EQ( pImpact->getParentId(), test.expectedParent );
            // Spawner and target come straight from the slots, including the unknown 999.
            EXPECT_EQ( pImpact->getSpawner(), test.spawnerSlot );
            EXPECT_EQ( pImpact->getTarget(), test.targetSlot );
            // An impact started this way is named "Spawn Impact", whereas a template entity's
            // impact takes the template name, as "starter" shows.
            EXPECT_STREQ( pImpact->getDebugName(), "Spawn Impact" );
            // Copied from the parent, except the ignored level; without a parent the own values stay.
            const bool copied = test.expectedParent != InvalidImpactId;
            // With a parent, mana is copied as 42; without one, the child keeps its own 1.
            EXPECT_EQ( world.value( component.impact(), Mana ), copied ? 42.0f : 1.0f );
            EXPECT_EQ( world.value( component.impact(), CharacterLevelAttribute ), 1.0f );
            // The id is read before the shutdown releases the impact's block.
            const ImpactId id = pImpact->id;
            shutdownImpactComponent( &component.record.header, &world.island );
            EXPECT_FALSE( world.impacts.isImpactValid( id ) );
        }
    }

    TEST( ImpactComponent, IslandLevelBecomesTheCharacterLevelWhenTheSessionAsks )
    {
        ImpactWorld world;
        for( const bool always : { false, true } )
        {
            world.settings = always ? SessionGameplaySettingsMask_AlwaysScaleIslandLevelToPlayer : 0u;
            LooseComponent component( &world.pStarter->config, 501u );
            // Island level 7 written into the slot before initialisation.
            component.slot( component.record.slotIslandLevel, 7.0f );
            // Initialisation returns 0 on success and starts the starter configuration's impact,
            // because it sets startSpawnImpact.
            ASSERT_EQ( initializeImpactComponent( &component.record.header, &world.island, 0u ), 0 );
            // With the always-scale bit, the island level 7 replaces the description's level 10;
            // without it, the 10 stays.
            EXPECT_EQ( world.value( component.impact(), CharacterLevelAttribute ), always ? 7.0f : 10.0f );
            shutdownImpactComponent( &component.record.header, &world.island );
        }
    }

    TEST( ImpactComponent, ShutdownStopsOnlyTheEntitysOwnImpact )
    {
        ImpactWorld world;
        // Entity id 502 owns this impact; the item below uses 503.
        LooseComponent wearer( &world.pStarter->config, 502u );
        ASSERT_EQ( initializeImpactComponent( &wearer.record.header, &world.island, 0u ), 0 );
        const ImpactId wearerImpact = wearer.impact();
        ASSERT_TRUE( world.impacts.isImpactValid( wearerImpact ) );
        // A worn item entity holds its wearer's impact; when the item goes, the wearer keeps it.
        LooseComponent item( &world.pStarter->config, 503u );
        // The item's record is made to hold the wearer's impact id without owning that impact.
        ImpactComponentData::setImpactId( &item.record, wearerImpact );
        shutdownImpactComponent( &item.record.header, &world.island );
        // The item's shutdown clears its own id even though it stops nothing.
        EXPECT_EQ( item.impact(), InvalidImpactId );
        EXPECT_TRUE( world.impacts.isImpactValid( wearerImpact ) );
        shutdownImpactComponent( &wearer.record.header, &world.island );
        EXPECT_FALSE( world.impacts.isImpactValid( wearerImpact ) );
    }

    TEST( ImpactComponent, ScalingOfHealthAndDamageByModeAndPlayers )
    {
        ImpactWorld world;
        const EntityId entity = world.add( IdleTemplate );
        Description scaled;
        scaled.attributes.add( CharacterLevelAttribute, 10.0f );
        scaled.attributes.add( ScaledHealthAttribute, 1.0f );
        scaled.attributes.add( DamageAttribute, 1.0f );
        // Factors: common 2, health 1.5 and damage 3, so health is 800 × 2 × 1.5 = 2400 and damage
        // is 182 × 2 × 3 = 1092 before any per-player term.
        scaled.attributes.add( CommonScalingFactorAttribute, 2.0f );
        scaled.attributes.add( HealthScalingFactorAttribute, 1.5f );
        scaled.attributes.add( DamageScalingFactorAttribute, 3.0f );
        const ImpactDescription* pDescription = &scaled.finish()->impactDescription;
        ImpactId id = InvalidImpactId;
        ASSERT_TRUE( world.impacts.startImpact( &id, entity, InvalidEntityId, InvalidEntityId, pDescription,
                                                InvalidImpactId, 0u, nullptr, 0u ) );
        Impact* pImpact = world.impacts.getImpact( id );

        // Level 10: health base 10 x 72 + 80 = 800, damage base 10 x 15.6 + 26 = 182; factors 2 x 1.5 and 2 x 3.
        struct Case
        {
            Mode mode;
            uint32_t players;
            float health;
            float damage;
        };
        const Case cases[] = {
            { Mode::EnemyBoss, 3u, 2400.0f * 3.0f, 182.0f * 6.0f * 1.4f },
            { Mode::EnemyDefault, 3u, 2400.0f * 1.4f, 182.0f * 6.0f * 1.2f },
            { Mode::EnemyDefaultNoHealthScaling, 3u, 2400.0f, 182.0f * 6.0f * 1.2f },
            { Mode::EnemyDefaultNoDamageScaling, 3u, 2400.0f * 1.4f, 182.0f * 6.0f },
            { Mode::EnemyHardmodeBoss, 4u, 2400.0f, 182.0f * 6.0f },
            // One player (or none): the per-player term is 1 in every mode.
            { Mode::EnemyBoss, 1u, 2400.0f, 182.0f * 6.0f },
            { Mode::EnemyDefault, 0u, 2400.0f, 182.0f * 6.0f },
        };
        for( const Case& test : cases )
        {
            // Each case starts from the same value 1 in both attributes, so results from earlier
            // cases do not carry over.
            world.impacts.setAttributeValue( pImpact, ScaledHealthAttribute, 1.0f );
            world.impacts.setAttributeValue( pImpact, DamageAttribute, 1.0f );
            scaleImpactAttributes( pImpact, test.mode, test.players );
            EXPECT_FLOAT_EQ( world.value( id, ScaledHealthAttribute ), test.health ) << uint32_t( test.mode );
            EXPECT_FLOAT_EQ( world.value( id, DamageAttribute ), test.damage ) << uint32_t( test.mode );
        }
        // Mode None touches nothing.
        scaleImpactAttributes( pImpact, Mode::None, 3u );
        EXPECT_FLOAT_EQ( world.value( id, DamageAttribute ), 182.0f * 6.0f );

        // Missing factors count 1; a missing target is left alone.
        Description bare;
        // Level 0 gives damage base 0 × 15.6 + 26 = 26. There are no factor attributes, and there
        // is no health attribute for the scaling to change.
        bare.attributes.add( CharacterLevelAttribute, 0.0f );
        bare.attributes.add( DamageAttribute, 1.0f );
        ImpactId bareId = InvalidImpactId;
        ASSERT_TRUE( world.impacts.startImpact( &bareId, entity, InvalidEntityId, InvalidEntityId,
                                                &bare.finish()->impactDescription, InvalidImpactId, 0u, nullptr, 0u ) );
        scaleImpactAttributes( world.impacts.getImpact( bareId ), Mode::EnemyBoss, 2u );
        // A boss with two players applies × 1.2 to damage.
        EXPECT_FLOAT_EQ( world.value( bareId, DamageAttribute ), 26.0f * 1.2f );
    }

    TEST( ImpactComponent, UpdateRescalesWhenThePlayerCountChangesAndDropsGoneImpacts )
    {
        ImpactWorld world;
        const EntityId entity = world.add( StarterTemplate );
        const ImpactId id = world.impactOf( entity );
        // One player with no factor attributes gives the level-10 base values.
        world.update( 1u );
        EXPECT_FLOAT_EQ( world.value( id, ScaledHealthAttribute ), 800.0f );
        EXPECT_FLOAT_EQ( world.value( id, DamageAttribute ), 182.0f );
        // Two players as a boss double the health: 1600.
        world.update( 2u );
        EXPECT_FLOAT_EQ( world.value( id, ScaledHealthAttribute ), 1600.0f );
        // The same count again: the values are not written again.
        world.impacts.setAttributeValue( world.impacts.getImpact( id ), ScaledHealthAttribute, 5.0f );
        world.update( 2u );
        EXPECT_FLOAT_EQ( world.value( id, ScaledHealthAttribute ), 5.0f );

        // A finished impact with nodes is left as it is.
        world.impacts.getImpact( id )->setExecutionState( ImpactExecutionState_Finished );
        // The player count changed to 3, yet the finished impact keeps 5.
        world.update( 3u );
        EXPECT_FLOAT_EQ( world.value( id, ScaledHealthAttribute ), 5.0f );

        // After the stop, the next update clears the component's stored id.
        world.impacts.stopImpact( id );
        world.update( 4u );
        EXPECT_EQ( world.impactOf( entity ), InvalidImpactId );
    }

    TEST( ImpactComponent, AttributeValuesSocketReadsTheImpactWhenRead )
    {
        ImpactWorld world;
        // Without names to send there is no array and the socket gives nothing.
        const EntityId starter = world.add( StarterTemplate );
        // The starter sends nothing, so its socket yields a null pointer.
        EXPECT_EQ( readAttributeValues( world.component( starter ) ), nullptr );

        // Live block count before the sender exists; the end of the test expects the count to be
        // back to this.
        const uint64_t blocksBefore = world.pWorld->allocator.getLiveCount();
        const EntityId sender = world.add( SenderTemplate );
        const ImpactId id = world.impactOf( sender );
        const float* pValues = readAttributeValues( world.component( sender ) );
        ASSERT_NE( pValues, nullptr );
        // The kept tree gives its value and its max, then the mana; the unknown name ends the list.
        const std::vector< float > expected = { 40.0f, 80.0f, 5.0f, 0.0f };
        EXPECT_EQ( std::vector< float >( pValues, pValues + 4 ), expected );
        // The socket reads the live impact, so the changed mana shows on the next read at index 2.
        world.impacts.setAttributeValue( world.impacts.getImpact( id ), Mana, 9.0f );
        pValues = readAttributeValues( world.component( sender ) );
        EXPECT_EQ( pValues[ 2 ], 9.0f );

        // Once the impact is gone the array is zeroed.
        world.impacts.stopImpact( id );
        pValues = readAttributeValues( world.component( sender ) );
        EXPECT_EQ( std::vector< float >( pValues, pValues + 4 ), std::vector< float >( 4u, 0.0f ) );
        world.entities().destroyEntity( sender );
        // Only the starter's impact is still live.
        EXPECT_EQ( world.impacts.countLiveImpacts( nullptr ), 1u );

        // An entity shut down after the island's impacts are gone (a cut-short start-up) only frees its array.
        const EntityId late = world.add( SenderTemplate );
        const ImpactId lateImpact = world.impactOf( late );
        // With no impact system, the shutdown cannot stop the impact: it stays valid, and only the
        // component's array is freed.
        world.island.pImpactSystem = nullptr;
        world.entities().destroyEntity( late );
        world.island.pImpactSystem = &world.impacts;
        EXPECT_TRUE( world.impacts.isImpactValid( lateImpact ) );
        // Back to the count from before the sender, so both senders' arrays were freed.
        EXPECT_EQ( world.pWorld->allocator.getLiveCount(), blocksBefore );
    }

    TEST( ImpactComponent, SavedAttributeValuesComeBackWithTheEntity )
    {
        ImpactWorld world;
        const EntityId saver = world.add( SaverTemplate );
        Impact* pImpact = world.impacts.getImpact( world.impactOf( saver ) );
        world.impacts.setAttributeValue( pImpact, KeptHealthMax, 200.0f );  // keeps 50 %: 100
        // The value is set after the max change, so the saved pair is 30 and 200.
        world.impacts.setAttributeValue( pImpact, KeptHealth, 30.0f );
        world.impacts.setAttributeValue( pImpact, Mana, 11.0f );
        const std::vector< uint8_t > bytes = world.save( saver );

        // The document: "AV" with a member per saved attribute that exists, named by its hash.
        SaveDataLoadState* pState = world.saveData.openCustomLoadState( bytes.data(), bytes.size() );
        ASSERT_NE( pState, nullptr );
        {
            SaveDataStream stream( pState, nullptr );
            ASSERT_TRUE( stream.enterObject( "E" ) );
            ASSERT_TRUE( stream.enterObject( "ComponentData" ) );
            ASSERT_TRUE( stream.enterObject( "impact" ) );
            ASSERT_TRUE( stream.enterObject( "AV" ) );
            float mana = 0.0f;
            // Mana is saved as a plain float member named by the crc's hex text.
            EXPECT_TRUE( stream.readFloat( &mana, "4ea17003" ) );
            EXPECT_EQ( mana, 11.0f );
            // The kept health is saved as an array, its tree of value and max.
            EXPECT_TRUE( stream.hasElement( "4ea17001", BsonElementType_Array ) );
            EXPECT_FALSE( stream.hasElement( "0badf00d", SaveDataAnyElementType ) );
        }
        world.saveData.closeCustomLoadState( pState );

        world.entities().destroyEntity( saver );
        // Cleared so that only events from the load are counted.
        s_events.clear();
        const EntityId loaded = world.load( bytes, saver, SaverTemplate );
        ASSERT_EQ( loaded, saver );
        const ImpactId id = world.impactOf( loaded );
        // Value and max both come back as saved; the keep-percentage rule does not rescale them on
        // load.
        EXPECT_FLOAT_EQ( world.value( id, KeptHealth ), 30.0f );
        EXPECT_FLOAT_EQ( world.value( id, KeptHealthMax ), 200.0f );
        EXPECT_FLOAT_EQ( world.value( id, Mana ), 11.0f );
        // Started once, then run once more after the load.
        ASSERT_EQ( s_events.size(), 2u );
        EXPECT_EQ( s_events[ 0 ].type, ImpactStartedGameplayEvent );
        EXPECT_EQ( s_events[ 1 ].type, ImpactLoadedGameplayEvent );
        EXPECT_EQ( s_events[ 1 ].sourceEntityId, loaded );
    }

    TEST( ImpactComponent, ALoadTakesAtMostSixteenEntriesOfASavedTree )
    {
        ImpactWorld world;
        const EntityId saver = world.add( SaverTemplate );
        // Creating and destroying the saver leaves its id free for each load below.
        world.entities().destroyEntity( saver );
        // The kept health's own entry at one place of a saved tree of 20 entries, the others of unknown names.
        struct Case
        {
            uint32_t place;
            float expected;
        };
        // Entries 0 and 15 fall within the first sixteen and restore 25; entries 16 and 19 are
        // past them, so the description's 40 stays.
        const Case cases[] = { { 0u, 25.0f }, { 15u, 25.0f }, { 16u, 40.0f }, { 19u, 40.0f } };
        for( const Case& test : cases )
        {
            SaveDataSaveState* pState = world.saveData.openCustomSaveState();
            {
                SaveDataStream stream( nullptr, pState );
                ASSERT_TRUE( stream.enterObject( "E" ) );
                // Writes the template crc by hand at the level of "E", next to ComponentData, as
                // the hand-built entity document.
                stream.writeUInt32( "TemplateCRC", SaverTemplate );
                ASSERT_TRUE( stream.enterObject( "ComponentData" ) );
                ASSERT_TRUE( stream.enterObject( "impact" ) );
                ASSERT_TRUE( stream.enterObject( "AV" ) );
                ASSERT_TRUE( stream.enterArray( "4ea17001" ) );
                for( uint32_t entry = 0u; entry < 20u; ++entry )
                {
                    ASSERT_TRUE( stream.enterObject( "" ) );
                    // Each entry has a name "N" and a value "V"; every entry except the chosen one
                    // gets a name 0x99990000 + index, which matches no attribute.
                    stream.writeUInt32( "N", entry == test.place ? KeptHealth : 0x99990000u + entry );
                    stream.writeFloat( "V", entry == test.place ? 25.0f : 1.0f );
                    stream.leaveObject();
                }
                stream.leaveArray();
                stream.leaveObject();
                stream.leaveObject();
                stream.leaveObject();
                stream.leaveObject();
            }
            std::vector< uint8_t > bytes( 0x10000u );
            bytes.resize( world.saveData.finishCustomSaveState( pState, bytes.data(), bytes.size(), false ) );
            const EntityId loaded = world.load( bytes, saver, SaverTemplate );
            ASSERT_EQ( loaded, saver ) << test.place;
            EXPECT_FLOAT_EQ( world.value( world.impactOf( loaded ), KeptHealth ), test.expected ) << test.place;
            // No entry names the max, so it keeps its initial 80 in every case.
            EXPECT_FLOAT_EQ( world.value( world.impactOf( loaded ), KeptHealthMax ), 80.0f ) << test.place;
            // Destroyed so that the next case can load under the same id.
            world.entities().destroyEntity( loaded );
        }
    }
}  // namespace quor
