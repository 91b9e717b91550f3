/*
 * Builds, per test, a component type registry, an entity system over eleven templates and a
 * history buffer, in that order, and the destructor tears them down in reverse. The constructor
 * registers seven component types by index, some through the server's own registration functions
 * and the rest by hand, and then the remaining server types. It hands the registry and the
 * template specs to an EntityTestWorld, passing !serverSystem as its last argument. With
 * serverSystem set, a ServerEntitySystem is created over the world's allocator and parameters.
 * Otherwise the world's own entity system is checked and used. Every helper reaches entities
 * through pEntities, and add and addWithId write each new entity's transform into its base
 * component.
 */
#pragma once

// An island's entity system with the server's component types, the transform history and a few templates whose
// components the providers read: what the provider, accessor and impact finder tests share.

#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "world_blocking/sources/global/world_blocking.h"

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "replication/sources/global/history_buffer.h"
#include "replication/sources/global/replication_components.h"
#include "replication/sources/global/server_entity_system.h"
#include "server_components/sources/global/entity_config_component.h"

#include <memory>
#include <vector>

namespace quor::test
{
    // Template keys, one per spec built in the constructor; tests pass them to add and addWithId
    // to choose what an entity carries.
    constexpr uint32_t PlayerTemplateCrc = 0x71000001u;
    constexpr uint32_t EnemyTemplateCrc = 0x71000002u;
    constexpr uint32_t MarkerTemplateCrc = 0x71000003u;
    constexpr uint32_t PropTemplateCrc = 0x71000004u;
    constexpr uint32_t MinerTemplateCrc = 0x71000005u;
    constexpr uint32_t BlockerTemplateCrc = 0x71000006u;
    constexpr uint32_t BareTemplateCrc = 0x71000007u;  // a base component and nothing else
    constexpr uint32_t ImpactTemplateCrc = 0x71000008u;
    constexpr uint32_t LooterTemplateCrc = 0x71000009u;
    constexpr uint32_t RequirerTemplateCrc = 0x7100000au;
    constexpr uint32_t PetOwnerTemplateCrc = 0x7100000bu;

    // Bind callback for the locally registered text component: stores the template's init data
    // pointer in the instance rather than copying the data, so the InitData a declaration points
    // at (propTexts for Prop) must stay alive as long as the entity. The template argument is
    // unused, and it always returns 0.
    inline int32_t bindLocaText( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        reinterpret_cast< LocaTextComponent* >( pInstance )->pInitData =
            static_cast< const LocaTextComponent::InitData* >( pInitData );
        return 0;
    }

    // Member order matters: the allocators are declared before what they back, pWorld before
    // serverEntities that uses its allocator, and the destructor releases things explicitly in
    // reverse.
    struct GameplayTestWorld
    {
        // Backs the registry; declared before types so it is still alive when types is destroyed.
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        // Receives the index registerType assigns to each hand-registered type. Every slot is set
        // to UnregisteredIndex first, so slots 2, 4 and 6, which are registered by other
        // functions, keep that value.
        uint64_t standIns[ 7 ] = {};
        // Owns the templates and, when serverSystem is false, the entity system the tests use.
        std::unique_ptr< EntityTestWorld > pWorld;
        ServerEntitySystem serverEntities;
        // Set once in the constructor to either serverEntities' system or the world's own; never
        // left null after construction.
        EntitySystem* pEntities = nullptr;
        RecordingAllocator historyAllocator;
        HistoryBuffer history{};

        // Init data the Prop template's config declaration points at; its fields are filled in the
        // constructor before the specs are made.
        EntityConfigComponent::InitData propConfig{};
        // Text init data the Prop template's texts declaration points at; bindLocaText stores a
        // pointer to it in each Prop entity's LocaTextComponent.
        LocaTextComponent::InitData propTexts{ 0x1111u, 1u, 0x2222u, 1u };
        // Prop's hierarchy: the Prop template itself first, then a second key that none of the
        // specs here defines.
        std::vector< TemplateCRC > propHierarchy{ PropTemplateCrc, 0x0badcafeu };

        // With serverSystem the entity system is the one of a ServerEntitySystem, as on an island.
        explicit GameplayTestWorld( bool serverSystem = false )
        {
            // Passed both to the registry and to the test world as predeclared keys; the count 5
            // given with it must match the array length.
            static const uint32_t s_predeclared[] = { 0xd27b8ea5u, 0x73597dcbu, 0x0e8fa603u, 0xed152c1eu, 0x228334e8u };
            types.create( &typeAllocator, s_predeclared, 5u );
            // Registration key for each of the seven slots by index; slots 2, 4 and 6 go through
            // their own register functions, so their keys here are not passed to registerType.
            const uint32_t keys[ 7 ] = { 0x0d928be9u, 0x1c603c1fu, 0x228334e8u, 0xd69ef783u,
                                         0xebd9414au, 0xd27b8ea5u, 0x73597dcbu };
            for( uint32_t index = 0u; index < 7u; ++index )
            {
                standIns[ index ] = ComponentTypeRegistry::UnregisteredIndex;
                // Slot 2 is the entity config component, 3 the text component with bindLocaText, 4
                // the base server component and 6 the replication state component; slots 0, 1 and
                // 5 become placeholders.
                if( index == 2u )
                {
                    registerEntityConfigComponent( &types );
                }
                else if( index == 3u )
                {
                    // The text component is sized from LocaTextComponent and has only a bind
                    // callback, so creating a Prop fills pInitData and nothing else.
                    types.registerType( &standIns[ index ], sizeof( LocaTextComponent ), 0u, nullptr, 0u, nullptr, 0u,
                                        nullptr, &bindLocaText, nullptr, nullptr, nullptr, nullptr, keys[ index ],
                                        "LocaTextComponent" );
                }
                else if( index == 4u )
                {
                    registerEntityBaseServerComponent( &types );
                }
                else if( index == 6u )
                {
                    registerEntityReplicationStateComponent( &types );
                }
                else
                {
                    // A placeholder: 64 bytes, no callbacks, only its key and the name "shared".
                    types.registerType( &standIns[ index ], 64u, 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr,
                                        nullptr, nullptr, nullptr, nullptr, keys[ index ], "shared" );
                }
            }
            // Registers the remaining server component types; EXPECT_TRUE reports a failure but
            // lets construction continue.
            EXPECT_TRUE( registerServerComponentTypes( &types ) );

            propConfig.affiliation = Affiliation_Neutral;
            propConfig.value = 77u;
            // Vector3 takes four floats here: offset one unit along x, direction along z.
            propConfig.offset = Vector3{ 1.0f, 0.0f, 0.0f, 0.0f };
            propConfig.direction = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };

            // Every template starts with this component because the world is given its type as the
            // base type, and base() reads it through getBaseComponent.
            const ComponentDeclaration base = declare( EntityBaseServerComponent::TypeCrc, "base" );
            // Builds a spec from a key, a name and a component list that is moved in.
            const auto make = []( uint32_t crc, const char* pName, std::vector< ComponentDeclaration > components ) {
                TemplateSpec spec;
                spec.templateCrc = crc;
                spec.name = pName;
                spec.components = std::move( components );
                return spec;
            };
            // Eleven entries, one per template key above; each index is assigned below.
            std::vector< TemplateSpec > specs( 11u );
            specs[ 0 ] = make( PlayerTemplateCrc, "Player", { base, declare( ServerPlayerControlComponent::TypeCrc, "control" ),
                                                          declare( ServerInventoryComponent::TypeCrc, "inventory" ) } );
            specs[ 1 ] = make( EnemyTemplateCrc, "Enemy", { base, declare( EnemyServerControlComponent::TypeCrc, "enemy" ) } );
            specs[ 2 ] = make( MarkerTemplateCrc, "Marker", { base, declare( ServerMarkerComponent::TypeCrc, "marker" ) } );
            specs[ 3 ] = make( PropTemplateCrc, "Prop", { base, declare( EntityConfigComponent::TypeCrc, "config", &propConfig ),
                                                      declare( LocaTextComponent::TypeCrc, "texts", &propTexts ) } );
            // Prop is the only template given a hierarchy.
            specs[ 3 ].hierarchy = propHierarchy;
            specs[ 4 ] = make( MinerTemplateCrc, "Miner", { base, declare( ServerMiningComponent::TypeCrc, "mining" ) } );
            specs[ 5 ] = make( BlockerTemplateCrc, "Blocker", { base, declare( WorldBlockingComponent::TypeCrc, "blocking" ) } );
            // Bare has an empty name and only the base component, so it carries neither impact nor
            // mining data.
            specs[ 6 ] = make( BareTemplateCrc, "", { base } );
            // Carries both the impact and the mining component, so the impact finder's precedence
            // between them can be checked.
            specs[ 7 ] = make( ImpactTemplateCrc, "Both", { base, declare( ImpactComponent::TypeCrc, "impact" ),
                                                        declare( ServerMiningComponent::TypeCrc, "mining" ) } );
            specs[ 8 ] = make( LooterTemplateCrc, "Looter", { base, declare( ServerLootDropComponent::TypeCrc, "loot" ) } );
            specs[ 9 ] = make( RequirerTemplateCrc, "Requirer",
                               { base, declare( ServerEnvironmentRequirementComponent::TypeCrc, "requirement" ) } );
            specs[ 10 ] = make( PetOwnerTemplateCrc, "PetOwner",
                                { base, declare( ServerInventorySpawnerComponent::TypeCrc, "pets" ) } );
            // The specs are moved in, leaving the local vector empty.
            pWorld = std::make_unique< EntityTestWorld >( &types, std::move( specs ), EntityBaseServerComponent::TypeCrc,
                                                          s_predeclared, 5u, getDefaultCreationParameterConfig(),
                                                          1024u * 1024u, !serverSystem );
            if( serverSystem )
            {
                // The server system uses the test world's allocator and parameters, so pWorld must
                // outlive it; the destructor empties it before resetting pWorld.
                EXPECT_TRUE( serverEntities.create( &pWorld->allocator, pWorld->parameters ) );
                pEntities = &serverEntities.getEntitySystem();
            }
            else
            {
                EXPECT_TRUE( pWorld->created );
                pEntities = &pWorld->entitySystem;
            }
            // The history has its own allocator and is reset right after creation.
            EXPECT_TRUE( history.create( &historyAllocator ) );
            history.reset();
        }

        // Reverse of construction: history first, then the server system's entities if it was
        // created, then the world, and the registry last because the world was built on it.
        ~GameplayTestWorld()
        {
            history.destroy();
            if( serverEntities.isCreated() )
            {
                serverEntities.destroyAllEntities();
            }
            pWorld.reset();
            types.destroy();
        }

        EntitySystem& entities() { return *pEntities; }

        // Creates an entity from one default creation parameter and then writes its transform; the
        // default orientation is the identity quaternion (x, y, z = 0, w = 1).
        EntityId add( uint32_t templateCrc, const Vector3& position,
                      const Quaternion& orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } )
        {
            const CreationParameter parameter{};
            const EntityId id = entities().createEntity( templateCrc, &parameter, 1u, true );
            EXPECT_NE( id, InvalidEntityId );
            place( id, position, orientation );
            return id;
        }
        // Same as add, with an id the caller picks; the id is returned even when creation fails,
        // the failure being reported by EXPECT_TRUE.
        EntityId addWithId( EntityId id, uint32_t templateCrc, const Vector3& position )
        {
            const CreationParameter parameter{};
            EXPECT_TRUE( entities().createEntityWithId( id, templateCrc, &parameter, true ) );
            place( id, position, Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f } );
            return id;
        }
        EntityBaseServerComponent* base( EntityId id )
        {
            // Every template here starts with the base server component, so the cast matches for
            // any entity these helpers create.
            return reinterpret_cast< EntityBaseServerComponent* >( entities().getBaseComponent( id ) );
        }
        void place( EntityId id, const Vector3& position, const Quaternion& orientation )
        {
            EntityBaseServerComponent* pBase = base( id );
            // ASSERT_NE returns from place only, not from the calling test, when the entity has no
            // base component.
            ASSERT_NE( pBase, nullptr );
            pBase->position = position;
            pBase->orientation = orientation;
        }
        // Binds a component's position connector to the entity's transform, as the template's bindings would.
        void bindPosition( ComponentConnector* pConnector, EntityId id ) { *pConnector = { &base( id )->position, nullptr }; }

        template< typename T >
        T* component( EntityId id )
        {
            // Goes through whichever entity system pEntities was set to.
            return entities().getComponent< T >( id );
        }
    };
}  // namespace quor::test
