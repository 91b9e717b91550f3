/*
 * Builds a server entity system and a client entity system from matching templates, so replication
 * tests can drive values from one to the other. ServerWorld creates the registry, builds the
 * templates through EntityTestWorld and then creates the ServerEntitySystem. A test creates
 * entities, calls copyImages for each tick and hands the server's packets to ClientWorld::read.
 * ClientWorld::acknowledge writes the reader's ack, and deliverAck feeds it back to the server.
 * Both worlds tear down in reverse order (entities or reader, then templates, then the registry),
 * and both sides share template CRCs so each client template is found under the server's key.
 */
#pragma once

// An island's server entity system and a client's entity system with its reader, over templates of our own: a
// "Server Base", a value component with two 32-bit sockets, the send (server) or receive (client) transport buffer
// and, on the server, the replication state.

#include "replication/sources/global/replication_reader.h"
#include "replication/sources/global/server_entity_system.h"

#include "replication_test_support.h"

#include "entity_testsupport/sources/global/entity_test_world.h"

#include <memory>

namespace quor::test
{
    // A header followed by two 32-bit values. registerWorldTypes passes the address of the
    // function-local index to registerType; before that, getType returns UnregisteredIndex.
    struct ValueComponent
    {
        static constexpr uint32_t TypeCrc = 0x7a000001u;

        ComponentHeader header;
        uint32_t first;
        uint32_t second;

        static uint64_t getType() { return typeIndex(); }
        static uint64_t& typeIndex()
        {
            static uint64_t s_index = ComponentTypeRegistry::UnregisteredIndex;
            return s_index;
        }
    };

    // A component type no template declares predeclared, found by walking.
    struct MarkerComponent
    {
        static constexpr uint32_t TypeCrc = 0x7a000002u;

        ComponentHeader header;
        uint32_t mark;

        static uint64_t getType() { return typeIndex(); }
        static uint64_t& typeIndex()
        {
            static uint64_t s_index = ComponentTypeRegistry::UnregisteredIndex;
            return s_index;
        }
    };

    constexpr uint32_t ReplicatedCrc = 0x7e100001u;     // base, value, send buffer, replication state
    constexpr uint32_t SpawnedCrc = 0x7e100002u;        // the same, clients receive its spawner id
    constexpr uint32_t UnreplicatedCrc = 0x7e100003u;   // base and marker: no replication state
    constexpr uint32_t StatelessCrc = 0x7e100004u;      // base and replication state: no transport buffer
    constexpr uint32_t BaselessCrc = 0x7e100005u;       // marker and value only

    // The island's predeclared types, in the island's order (mining and config are not registered here).
    inline const uint32_t* getIslandPredeclaredTypes()
    {
        // Five entries; both worlds pass 5u with this pointer to the registry and to
        // EntityTestWorld, so the count must follow any change to the array's length.
        static const uint32_t s_types[] = { SendTransportBufferComponent::TypeCrc,
                                            EntityReplicationStateComponent::TypeCrc, 0x0e8fa603u, 0xed152c1eu,
                                            0x228334e8u };
        return s_types;
    }

    inline void registerWorldTypes( ComponentTypeRegistry* pTypes )
    {
        // One read-write socket per value, at the members' offsets; the two entries match the
        // socket count 2u given to registerType below.
        static const ComponentMemberDescription s_valueSockets[] = {
            makeMemberEntry( offsetof( ValueComponent, first ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( ValueComponent, second ), ComponentAccessType_ReadWrite ),
        };
        // Both worlds call this, so each registry holds both transport buffer types even though
        // each side's templates use only one of them.
        registerEntityBaseServerComponent( pTypes );
        registerSendTransportBufferComponent( pTypes );
        registerReceiveTransportBufferComponent( pTypes );
        registerEntityReplicationStateComponent( pTypes );
        pTypes->registerType( &ValueComponent::typeIndex(), sizeof( ValueComponent ), 2u, s_valueSockets, 0u, nullptr,
                              0u, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, ValueComponent::TypeCrc,
                              "Value" );
        pTypes->registerType( &MarkerComponent::typeIndex(), sizeof( MarkerComponent ), 0u, nullptr, 0u, nullptr, 0u,
                              nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, MarkerComponent::TypeCrc,
                              "Marker" );
    }

    inline const EntityBaseServerComponent::InitData* getNormalPriority()
    {
        // Static, so the pointer declared into every template stays valid for as long as any world
        // uses it.
        static const EntityBaseServerComponent::InitData s_data = { {}, ReplicationPriority_Normal };
        return &s_data;
    }

    // The two values of the value component as the transport buffer carries them.
    inline std::vector< BindingDescriptor > valueDescriptors()
    {
        // Each value is an unquantized 32-bit uint32, at byte offsets 0 and 4, so together they
        // fill the 8-byte buffer set by bufferSize.
        return { describeValue( ComponentValueType_Uint32, 0u, ComponentQuantizationType_None, 32u ),
                 describeValue( ComponentValueType_Uint32, 4u, ComponentQuantizationType_None, 32u ) };
    }

    inline TemplateSpec serverTemplate( uint32_t templateCrc, const char* pName )
    {
        TemplateSpec spec;
        spec.templateCrc = templateCrc;
        spec.name = pName;
        spec.components = { declare( EntityBaseServerComponent::TypeCrc, "base", getNormalPriority() ),
                            declare( ValueComponent::TypeCrc, "value" ),
                            declare( SendTransportBufferComponent::TypeCrc, "send" ),
                            declare( EntityReplicationStateComponent::TypeCrc, "replication" ) };
        // Indices follow spec.components (0 base, 1 value, 2 send, 3 replication). The two
        // server-to-client bindings pair the send buffer with the value, one per value socket. The
        // local binding ties the replication state to the base's position socket.
        spec.bindings = { { BindingType_ServerToClient, 2u, 0u, 1u, 0u },
                          { BindingType_ServerToClient, 2u, 1u, 1u, 1u },
                          { BindingType_Local, 3u, 0u, 0u, EntityBaseServerComponent::Socket_Position } };
        spec.descriptors = valueDescriptors();
        spec.bufferSize = 8u;
        // Copies the caller's position and spawner id creation parameters into the base component,
        // at index 0.
        spec.initSteps = { { CreationParameterField_Position, 0u, EntityBaseServerComponent::CreationParam_Position },
                           { CreationParameterField_SpawnerId, 0u,
                             EntityBaseServerComponent::CreationParam_SpawnerId } };
        return spec;
    }

    // Replicated and Spawned share one full layout. Unreplicated lacks replication state,
    // Stateless lacks a transport buffer, and Baseless has no base and no init steps. Tests use
    // these to see how the server treats each gap.
    inline std::vector< TemplateSpec > serverTemplates()
    {
        std::vector< TemplateSpec > specs;
        specs.push_back( serverTemplate( ReplicatedCrc, "Replicated" ) );
        specs.push_back( serverTemplate( SpawnedCrc, "Spawned" ) );
        TemplateSpec unreplicated;
        unreplicated.templateCrc = UnreplicatedCrc;
        unreplicated.name = "Unreplicated";
        unreplicated.components = { declare( EntityBaseServerComponent::TypeCrc, "base", getNormalPriority() ),
                                    declare( MarkerComponent::TypeCrc, "marker" ) };
        unreplicated.initSteps = { { CreationParameterField_Position, 0u, 0u } };
        specs.push_back( unreplicated );
        TemplateSpec stateless;
        stateless.templateCrc = StatelessCrc;
        stateless.name = "Stateless";
        stateless.components = { declare( EntityBaseServerComponent::TypeCrc, "base", getNormalPriority() ),
                                 declare( EntityReplicationStateComponent::TypeCrc, "replication" ) };
        stateless.initSteps = { { CreationParameterField_Position, 0u, 0u } };
        specs.push_back( stateless );
        TemplateSpec baseless;
        baseless.templateCrc = BaselessCrc;
        baseless.name = "Baseless";
        baseless.components = { declare( MarkerComponent::TypeCrc, "marker" ), declare( ValueComponent::TypeCrc, "value" ) };
        specs.push_back( baseless );
        return specs;
    }

    // The client's templates under the same CRCs: the receive buffer stands where the server has the send buffer.
    inline std::vector< TemplateSpec > clientTemplates()
    {
        // Client templates have no bindings, no init steps and no replication state. Unreplicated
        // and Baseless have no client template at all, and Stateless keeps only the base.
        std::vector< TemplateSpec > specs;
        for( const auto& [ templateCrc, pName ] :
             { std::pair< uint32_t, const char* >{ ReplicatedCrc, "Replicated" }, { SpawnedCrc, "Spawned" } } )
        {
            TemplateSpec spec;
            spec.templateCrc = templateCrc;
            spec.name = pName;
            spec.components = { declare( EntityBaseServerComponent::TypeCrc, "base", getNormalPriority() ),
                                declare( ValueComponent::TypeCrc, "value" ),
                                declare( ReceiveTransportBufferComponent::TypeCrc, "receive" ) };
            spec.descriptors = valueDescriptors();
            spec.bufferSize = 8u;
            specs.push_back( spec );
        }
        TemplateSpec stateless;
        stateless.templateCrc = StatelessCrc;
        stateless.name = "Stateless";
        stateless.components = { declare( EntityBaseServerComponent::TypeCrc, "base", getNormalPriority() ) };
        specs.push_back( stateless );
        return specs;
    }

    // The vector's fourth component is 0. The spawner field is written only for a valid id, so a
    // default call leaves it unset; the id goes through setUint16.
    inline CreationParameter makePosition( float x, float y = 0.0f, float z = 0.0f, EntityId spawner = InvalidEntityId )
    {
        CreationParameter parameter{};
        CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{ x, y, z, 0.0f },
                                       getDefaultCreationParameterConfig() );
        if( spawner != InvalidEntityId )
        {
            CreationParameter::setUint16( &parameter, CreationParameterField_SpawnerId, spawner,
                                          getDefaultCreationParameterConfig() );
        }
        return parameter;
    }

    // The registry and the template world must outlive the server, which the destructor ensures by
    // tearing down explicitly in that order.
    struct ServerWorld
    {
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        std::unique_ptr< EntityTestWorld > pTemplates;
        RecordingAllocator serverAllocator;
        ServerEntitySystem server;

        // A replicationMemory of 0 keeps the size from the template world's parameters; any other
        // value overrides it, for example to test a small pool.
        explicit ServerWorld( std::vector< TemplateSpec > specs = serverTemplates(), uint64_t replicationMemory = 0u )
        {
            types.create( &typeAllocator, getIslandPredeclaredTypes(), 5u );
            registerWorldTypes( &types );
            pTemplates = std::make_unique< EntityTestWorld >( &types, std::move( specs ),
                                                              EntityBaseServerComponent::TypeCrc,
                                                              getIslandPredeclaredTypes(), 5u,
                                                              getDefaultCreationParameterConfig(), 4u * 1024u * 1024u,
                                                              false );
            EntitySystemParameters parameters = pTemplates->parameters;
            if( replicationMemory != 0u )
            {
                parameters.replicationMemorySize = replicationMemory;
            }
            // Tests should check created before using the server; it stays false when create
            // fails.
            created = server.create( &serverAllocator, parameters );
        }
        ~ServerWorld()
        {
            // Entities go first, while the templates and the registry they were built from still
            // exist.
            server.destroyAllEntities();
            pTemplates.reset();
            types.destroy();
        }

        EntitySystem& entities() { return server.getEntitySystem(); }
        ValueComponent* value( EntityId id ) { return entities().getComponent< ValueComponent >( id ); }

        // The only creation parameter is the position (x, 0, 0), plus the spawner when one is
        // given; removal destroys the entity.
        EntityId create( uint32_t templateCrc = ReplicatedCrc, float x = 100.0f, EntityId spawner = InvalidEntityId )
        {
            const CreationParameter parameter = makePosition( x, 0.0f, 0.0f, spawner );
            return server.createEntity( templateCrc, &parameter, 1u, ReplicationRemovalMode_Destroy );
        }

        // The island's per-tick copy of every send image.
        void copyImages( uint32_t tick )
        {
            // Copies bound component values into every send buffer in the storage, under the given
            // tick.
            EntitySystem::copyBindingsToTransportBuffers( &entities().componentStorage, tick );
        }

        bool created = false;
    };

    // Holds a reader over the client's own entity system with stateMemory bytes, 1 MiB by default.
    // The reader is destroyed before the world it points into.
    struct ClientWorld
    {
        RecordingAllocator typeAllocator;
        ComponentTypeRegistry types{};
        std::unique_ptr< EntityTestWorld > pWorld;
        RecordingAllocator readerAllocator;
        ReplicationReader* pReader = nullptr;

        explicit ClientWorld( uint64_t stateMemory = 1024u * 1024u )
        {
            types.create( &typeAllocator, getIslandPredeclaredTypes(), 5u );
            registerWorldTypes( &types );
            pWorld = std::make_unique< EntityTestWorld >( &types, clientTemplates(), EntityBaseServerComponent::TypeCrc,
                                                          getIslandPredeclaredTypes(), 5u,
                                                          getDefaultCreationParameterConfig(), 4u * 1024u * 1024u );
            pReader = ReplicationReader::create( &readerAllocator, { &pWorld->entitySystem, stateMemory } );
        }
        ~ClientWorld()
        {
            ReplicationReader::destroy( pReader );
            pWorld.reset();
            types.destroy();
        }

        EntitySystem& entities() { return pWorld->entitySystem; }

        // The values the client's receive image holds; none when the entity or its state is missing.
        bool image( EntityId id, uint32_t* pFirst, uint32_t* pSecond )
        {
            // Returns false unless the receive component, its buffer, its state receiver and a
            // newest state all exist. Otherwise it reads bytes 0–3 and 4–7, the offsets
            // valueDescriptors gives.
            ReceiveTransportBufferComponent* pReceive = entities().getComponent< ReceiveTransportBufferComponent >( id );
            if( pReceive == nullptr || pReceive->pBuffer == nullptr || pReceive->pStateReceiver == nullptr ||
                pReceive->pStateReceiver->pNewest == nullptr )
            {
                return false;
            }
            memcpy( pFirst, pReceive->pBuffer, 4u );
            memcpy( pSecond, pReceive->pBuffer + 4u, 4u );
            return true;
        }

        ErrorId read( const SentPacket& packet, uint8_t session = 1u )
        {
            BitReadStream reader;
            // Opened by bit count, so the reader stops at the packet's last written bit rather
            // than at byte padding; the session defaults to 1.
            reader.openBits( packet.bytes.data(), packet.bitCount );
            return pReader->updateReceiveFromNetwork( &reader, session );
        }

        Bytes acknowledge()
        {
            // A zeroed 8192-byte scratch buffer, trimmed afterwards to the bytes the writer
            // produced.
            Bytes buffer( 8192u, 0u );
            BitWriteStream writer;
            writer.open( buffer.data(), buffer.size() );
            pReader->writeStateAck( &writer );
            buffer.resize( writer.getByteCount() );
            return buffer;
        }
    };

    inline void deliverAck( ServerEntitySystem* pServer, const Bytes& ack, uint32_t client = 0u )
    {
        BitReadStream reader;
        // Opened over the whole byte vector; the ack is credited to client index 0 unless the
        // caller names another.
        reader.open( ack.data(), ack.size() );
        pServer->receiveClientStream( &reader, client );
    }
}
