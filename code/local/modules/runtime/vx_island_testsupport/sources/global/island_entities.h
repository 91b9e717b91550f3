/*
 * IslandEntities builds an island's server entity system from scratch. It creates a type registry
 * with five predeclared types and four registered components, two templates built by
 * EntityTestWorld, and a ServerEntitySystem created from the templates' parameters. The members
 * are built in declaration order because each step uses the ones before it. The destructor takes
 * them down in reverse: entities first, then the templates, then the types.
 */
#pragma once

// An island's server entity system over templates of our own: a player (a base and a replication state, under the
// template the character save games of the tests name) and a prop that carries the "Config Component".

#include "entity_testsupport/sources/global/entity_test_world.h"
#include "replication/sources/global/replication_components.h"
#include "replication/sources/global/server_entity_system.h"
#include "server_components/sources/global/entity_config_component.h"
#include "testsupport/sources/global/test_allocator.h"

#include <memory>
#include <vector>

namespace quor::test
{
    // This must equal the template CRC that makeCharacterSaveGame writes, so that characters saved
    // by it name the Player template.
    constexpr uint32_t TestPlayerTemplate = 0x7e3a1a7eu;  // the template makeCharacterSaveGame names
    constexpr uint32_t TestPropTemplate = 0x7e3a1a7fu;

    inline const uint32_t* getIslandPredeclaredTypes()
    {
        // The count 5 passed alongside this list during construction must stay equal to its
        // length.
        static const uint32_t s_types[] = { SendTransportBufferComponent::TypeCrc,
                                            EntityReplicationStateComponent::TypeCrc, 0x0e8fa603u, 0xed152c1eu,
                                            EntityConfigComponent::TypeCrc };
        return s_types;
    }

    struct IslandEntities
    {
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        std::unique_ptr< EntityTestWorld > pTemplates;
        RecordingAllocator serverAllocator;
        ServerEntitySystem server;

        IslandEntities()
        {
            // These are static so the pointers handed to declare stay valid as long as the
            // templates do; both templates share the same high-priority base data.
            static const EntityBaseServerComponent::InitData s_priority = { {}, ReplicationPriority_High };
            static const EntityConfigComponent::InitData s_config = { {}, true, false, false, 1u };
            types.create( &typeAllocator, getIslandPredeclaredTypes(), 5u );
            registerEntityBaseServerComponent( &types );
            registerSendTransportBufferComponent( &types );
            registerEntityReplicationStateComponent( &types );
            registerEntityConfigComponent( &types );
            // Both templates take the position creation parameter into their base component.
            const std::vector< InitStep > positionStep = {
                { CreationParameterField_Position, 0u, EntityBaseServerComponent::CreationParam_Position } };
            std::vector< TemplateSpec > specs( 2u );
            specs[ 0 ].templateCrc = TestPlayerTemplate;
            specs[ 0 ].name = "Player";
            specs[ 0 ].components = { declare( EntityBaseServerComponent::TypeCrc, "base", &s_priority ),
                                      declare( EntityReplicationStateComponent::TypeCrc, "replication" ) };
            specs[ 0 ].initSteps = positionStep;
            specs[ 1 ].templateCrc = TestPropTemplate;
            specs[ 1 ].name = "Prop";
            specs[ 1 ].components = { declare( EntityBaseServerComponent::TypeCrc, "base", &s_priority ),
                                      declare( EntityConfigComponent::TypeCrc, "config", &s_config ),
                                      declare( EntityReplicationStateComponent::TypeCrc, "replication" ) };
            specs[ 1 ].initSteps = positionStep;
            pTemplates = std::make_unique< EntityTestWorld >(
                &types, std::move( specs ), EntityBaseServerComponent::TypeCrc, getIslandPredeclaredTypes(), 5u,
                getDefaultCreationParameterConfig(), 4u * 1024u * 1024u, false );
            // A failed create is reported by the test but does not stop construction.
            EXPECT_TRUE( server.create( &serverAllocator, pTemplates->parameters ) );
        }
        ~IslandEntities()
        {
            // Entities are destroyed before the templates and types they were built from.
            server.destroyAllEntities();
            pTemplates.reset();
            types.destroy();
        }

        EntitySystem& entities() { return server.getEntitySystem(); }
    };
}  // namespace quor::test
