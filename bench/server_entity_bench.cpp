// The island's server entity system: creating and destroying 1,000 entities with 4 registered clients, the removal
// carried through to the end (destroy messages written, every packet acknowledged, the entities deleted), against
// the plain entity system with a per-client map of what each client has and a 3-byte destroy record per client;
// typed lookups of a predeclared type through the base component's table against walking the entity's component
// list; and the nearest-target search over 1,000 and 10,000 config components against a linear scan of a
// std::vector of the same candidates. "ratio" lines after the run: ours / the peer.
#include "bench_heap_allocator.h"
#include "bench_ratio.h"

#include "replication/sources/global/server_entity_system.h"
#include "entity/sources/global/entity_template_memory_source.h"
#include "server_components/sources/global/target_search.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unordered_map>
#include <vector>

namespace
{
    using namespace quor;

    using HeapAllocator = bench::HeapAllocator<>;

    // These CRCs only need to agree with the template CRCs, the links and the value type
    // registration below.
    constexpr uint32_t ReplicatedCrc = 0x600d0001u;
    constexpr uint32_t TargetCrc = 0x600d0002u;
    constexpr uint32_t ValueCrc = 0x600d1001u;

    // The header comes first, then the two fields whose offsets are described by valueSockets.
    struct ValueComponent
    {
        ComponentHeader header;
        uint32_t first;
        uint32_t second;
    };

    // Init data shared by both templates' base component. The config init data gives target
    // entities Affiliation_Enemy, which the search and plainNearest both filter on.
    const EntityBaseServerComponent::InitData s_normal = { {}, ReplicationPriority_Normal };
    const EntityConfigComponent::InitData s_enemy = { {}, false, false, true, Affiliation_Enemy };

    // An island's entity system over two templates: a replicated one (base, value, send buffer, replication state)
    // and a search target (base and config).
    struct BenchIsland
    {
        HeapAllocator allocator;
        ComponentTypeRegistry registry{};
        uint64_t valueIndex = ComponentTypeRegistry::UnregisteredIndex;
        ComponentMemberDescription valueSockets[ 2 ] = {
            makeMemberEntry( offsetof( ValueComponent, first ), ComponentAccessType_ReadWrite ),
            makeMemberEntry( offsetof( ValueComponent, second ), ComponentAccessType_ReadWrite ) };
        ComponentDeclaration replicated[ 4 ] = { { &s_normal, EntityBaseServerComponent::TypeCrc, "base" },
                                                 { nullptr, ValueCrc, "value" },
                                                 { nullptr, SendTransportBufferComponent::TypeCrc, "send" },
                                                 { nullptr, EntityReplicationStateComponent::TypeCrc, "state" } };
        ComponentDeclaration target[ 2 ] = { { &s_normal, EntityBaseServerComponent::TypeCrc, "base" },
                                             { &s_enemy, EntityConfigComponent::TypeCrc, "config" } };
        BindingInformation bindings[ 3 ] = { { BindingType_ServerToClient, 2u, 0u, 1u, 0u },
                                             { BindingType_ServerToClient, 2u, 1u, 1u, 1u },
                                             { BindingType_Local, 3u, 0u, 0u, 0u } };
        // A single init step fed from the Position creation parameter. Every createEntity call in
        // this file passes exactly one parameter.
        InitStep steps[ 1 ] = { { CreationParameterField_Position, 0u, 0u } };
        // Two uint32 network fields, filled in the constructor at byte offsets 0 and 4. That is
        // why the replicated template's bufferSize is 8.
        BindingDescriptor descriptors[ 2 ] = {};
        EntityTemplate templates[ 2 ] = {};
        EntityTemplateResource resources[ 2 ] = {};
        // Each link maps a template CRC to a resource index. Index 0 and index 1 must match the
        // positions of the entries in resources.
        TemplateResourceLink links[ 2 ] = { { ReplicatedCrc, { 0u, EntityTemplateServerResourceType } },
                                            { TargetCrc, { 1u, EntityTemplateServerResourceType } } };
        EntityTemplateRegistryData registryData{};
        MemoryTemplateSource source;
        KeepTemplatesPolicy policy;
        EntityTemplateRegistry templateRegistry{};
        ComponentContext context{};
        void* pBlock = nullptr;
        // Four id pools. The Entities pool allows 40000 ids, which covers the 10,000 entities of
        // the largest search run.
        const EntityIdPoolDescription pools[ 4 ] = { { 0u, 4u, 0xffffffffu, "Players" },
                                                     { 1u, 40000u, 0xff00ffffu, "Entities" },
                                                     { 2u, 4096u, 0xff0080ffu, "PIDEs" },
                                                     { 3u, 4096u, 0xffff0000u, "ClientOnlyEntities" } };
        // The same array is passed to the type registry and to the entity system parameters, both
        // with a hard-coded count of 5. The count has to change in both places if entries are
        // added.
        const uint32_t predeclared[ 5 ] = { SendTransportBufferComponent::TypeCrc,
                                            EntityReplicationStateComponent::TypeCrc, 0x0e8fa603u, 0xed152c1eu,
                                            EntityConfigComponent::TypeCrc };
        EntitySystemParameters parameters{};

        BenchIsland()
        {
            // The registry is created with the predeclared list before any type is registered.
            registry.create( &allocator, predeclared, 5u );
            registerEntityConfigComponent( &registry );
            registerEntityBaseServerComponent( &registry );
            registerSendTransportBufferComponent( &registry );
            registerEntityReplicationStateComponent( &registry );
            // Registers the value component with its size and its two member entries. Its index is
            // written into valueIndex.
            registry.registerType( &valueIndex, sizeof( ValueComponent ), 2u, valueSockets, 0u, nullptr, 0u, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, ValueCrc, "Value" );
            for( uint32_t index = 0u; index < 2u; ++index )
            {
                descriptors[ index ].type = ComponentValueType_Uint32;
                descriptors[ index ].quantization = { ComponentQuantizationType_None, 32u, 0u };
                // The offset is index times 4: 0 for the first field and 4 for the second, each a
                // 32-bit value with no quantization.
                descriptors[ index ].bufferOffset = uint16_t( index * 4u );
                descriptors[ index ].interpolationIndex = InvalidInterpolationIndex;
            }
            templates[ 0 ].templateCRC = ReplicatedCrc;
            templates[ 0 ].components = { replicated, 4u };
            templates[ 0 ].connectors = { bindings, 3u };
            templates[ 0 ].initSteps = { steps, 1u };
            templates[ 0 ].networkDataDescription.descriptors = { descriptors, 2u };
            templates[ 0 ].networkDataDescription.bufferSize = 8u;
            templates[ 0 ].pDbgName = "Replicated";
            templates[ 1 ].templateCRC = TargetCrc;
            templates[ 1 ].components = { target, 2u };
            templates[ 1 ].initSteps = { steps, 1u };
            templates[ 1 ].pDbgName = "Target";
            resources[ 0 ].pTemplate = &templates[ 0 ];
            resources[ 1 ].pTemplate = &templates[ 1 ];
            source.pResources = resources;
            registryData.entityTemplates = { links, 2u };
            // The template registry reads its resources through source, which must already point
            // at resources. The templates are then loaded with loadTemplateResources(0u).
            templateRegistry.create( &allocator, { &registryData, &policy, true }, &source );
            templateRegistry.loadTemplateResources( 0u );
            context.pAllocator = &allocator;
            // 20 MiB is 20971520 bytes, a multiple of the 16-byte alignment as std::aligned_alloc
            // requires. The block is released with std::free in the destructor.
            const uint64_t blockSize = 20u * 1024u * 1024u;
            pBlock = std::aligned_alloc( 16u, blockSize );
            parameters.pAllocator = &allocator;
            parameters.pComponentTypeRegistry = &registry;
            parameters.pTemplateRegistry = &templateRegistry;
            parameters.dataStreamSize = 524288u;
            parameters.baseComponentTypeCrc = EntityBaseServerComponent::TypeCrc;
            parameters.pCreationParameterConfig = getDefaultCreationParameterConfig();
            parameters.pComponentContext = &context;
            parameters.pStorageName = "S";
            parameters.pIdPools = pools;
            parameters.idPoolCount = 4u;
            parameters.pPredeclaredTypeCrcs = predeclared;
            parameters.predeclaredTypeCount = 5u;
            parameters.pComponentMemory = pBlock;
            parameters.componentMemorySize = blockSize;
            parameters.replicationMemorySize = ServerEntitySystem::IslandReplicationMemorySize;
        }
        ~BenchIsland()
        {
            // destroy returns false until teardown is complete, so the loop spins until it
            // succeeds. Only then are the type registry and the component block released.
            while( !templateRegistry.destroy() )
            {
            }
            registry.destroy();
            std::free( pBlock );
        }

        // Builds a Position creation parameter at (x, 0, z) using the default creation parameter
        // config.
        static CreationParameter position( float x, float z )
        {
            CreationParameter parameter{};
            CreationParameter::setVector3( &parameter, CreationParameterField_Position, Vector3{ x, 0.0f, z, 0.0f },
                                           getDefaultCreationParameterConfig() );
            return parameter;
        }
    };

    constexpr uint32_t LifecycleCount = 1000u;

    // Packets that are all acknowledged: the source remembers each packet's id and message count.
    struct AckingSource final : ReplicationPacketSource
    {
        uint8_t buffer[ 1200 ];
        BitWriteStream writer{};
        std::vector< PacketAck > acks;

        BitWriteStream* allocatePacket() override
        {
            writer.open( buffer, sizeof( buffer ) );
            return &writer;
        }
        void discardPacket() override {}
        void sendPacket() override
        {
            BitReadStream reader;
            reader.open( buffer, sizeof( buffer ) );
            // The packet id is read at bit 128, which is 3 × 32 + 32, and the message count at
            // UpdateEntityHeaderBits.
            reader.bitPosition = 3u * 32u + 32u;
            const uint32_t packetId = uint32_t( reader.readBits( 32u ) );
            reader.bitPosition = UpdateEntityHeaderBits;
            const uint32_t count = uint32_t( reader.readBits( 32u ) );
            // The mask has one bit per message. A count of 3 gives 0b111 = 7. A count of 32 or
            // more takes the all-ones branch, because shifting a 32-bit value by 32 is undefined.
            acks.push_back( PacketAck{ packetId, count >= 32u ? 0xffffffffu : ( 1u << count ) - 1u } );
        }
    };

    // Sends the recorded acks to the server as client messages of at most MaxAckedPackets entries
    // each, serialized and read back through receiveClientStream as if the client had sent them.
    // One source is shared by all four clients, so the list is cleared afterwards; otherwise one
    // client's packets would be acknowledged again for the next client.
    void acknowledgeAll( ServerEntitySystem* pServer, uint32_t client, AckingSource* pSource )
    {
        uint8_t bytes[ 512 ];
        for( size_t first = 0u; first < pSource->acks.size(); first += MaxAckedPackets )
        {
            ClientToServerMessage message{};
            message.sessionNr = 1u;
            for( size_t index = first; index < pSource->acks.size() && message.ackedPacketCount < MaxAckedPackets;
                 ++index )
            {
                message.ackedPackets[ message.ackedPacketCount++ ] = pSource->acks[ index ];
            }
            BitWriteStream writer;
            writer.open( bytes, sizeof( bytes ) );
            writeMessage( &writer, message );
            BitReadStream reader;
            reader.open( bytes, writer.getByteCount() );
            pServer->receiveClientStream( &reader, client );
        }
        pSource->acks.clear();
    }

    void BM_ServerCreateDestroy( benchmark::State& state )
    {
        BenchIsland island;
        HeapAllocator serverAllocator;
        ServerEntitySystem server;
        // The server gets its own allocator, separate from the island's, which backs the
        // registries.
        server.create( &serverAllocator, island.parameters );
        for( uint32_t client = 0u; client < 4u; ++client )
        {
            server.registerClient( client );
        }
        std::vector< EntityId > ids( LifecycleCount );
        uint32_t serverTime = 1u;
        AckingSource source;
        for( auto _ : state )
        {
            for( uint32_t index = 0u; index < LifecycleCount; ++index )
            {
                // Entities are laid out on a 100-wide grid. Index 257 is placed at x = 57, z = 2.
                const CreationParameter parameter = BenchIsland::position( float( index % 100u ), float( index / 100u ) );
                ids[ index ] = server.createEntity( ReplicatedCrc, &parameter, 1u, ReplicationRemovalMode_Destroy );
            }
            for( uint32_t index = 0u; index < LifecycleCount; ++index )
            {
                server.destroyEntity( ids[ index ] );
            }
            // Every client is told and acknowledges; the last acknowledgement deletes the entities.
            while( server.getEntitySystem().liveEntityCount != 0u )
            {
                // The time advances once per round, so the previous-time argument, serverTime - 1,
                // starts at 1 and each round's streams carry a new time.
                ++serverTime;
                for( uint32_t client = 0u; client < 4u; ++client )
                {
                    server.createNetworkStream( &source, serverTime, client, 0.25f, serverTime - 1u,
                                                Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, 1u );
                    acknowledgeAll( &server, client, &source );
                }
                // Entities whose removal every client has acknowledged are deleted here. The outer
                // while loop ends when the live count reaches zero.
                server.deleteReadyEntities();
            }
            benchmark::DoNotOptimize( ids.data() );
        }
        // Clears whatever the final iteration left before the server and the island go out of
        // scope.
        server.destroyAllEntities();
        state.SetItemsProcessed( int64_t( state.iterations() ) * LifecycleCount );
    }
    BENCHMARK( BM_ServerCreateDestroy )->Unit( benchmark::kMillisecond );

    void BM_PlainCreateDestroyWithClientMaps( benchmark::State& state )
    {
        BenchIsland island;
        EntitySystem system{};
        system.create( island.parameters );
        std::vector< EntityId > ids( LifecycleCount );
        // One map per client of the entities that client has been told about.
        std::unordered_map< EntityId, uint32_t > known[ 4 ];
        std::vector< uint8_t > messages[ 4 ];
        for( auto _ : state )
        {
            for( uint32_t index = 0u; index < LifecycleCount; ++index )
            {
                const CreationParameter parameter = BenchIsland::position( float( index % 100u ), float( index / 100u ) );
                ids[ index ] = system.createEntity( ReplicatedCrc, &parameter, 1u, true );
                for( auto& map : known )
                {
                    map[ ids[ index ] ] = 1u;
                }
            }
            for( uint32_t index = 0u; index < LifecycleCount; ++index )
            {
                for( uint32_t client = 0u; client < 4u; ++client )
                {
                    known[ client ].erase( ids[ index ] );
                    // Each destroy record is 3 bytes: a marker 1, then the id's low and high
                    // bytes. For example, id 0x1234 is written as 1, 0x34, 0x12.
                    messages[ client ].push_back( 1u );
                    messages[ client ].push_back( uint8_t( ids[ index ] ) );
                    messages[ client ].push_back( uint8_t( ids[ index ] >> 8u ) );
                }
                system.destroyEntity( ids[ index ] );
            }
            // The buffers are cleared each iteration so they stay at one iteration's 3000 bytes
            // per client, while their capacity is kept.
            for( auto& client : messages )
            {
                benchmark::DoNotOptimize( client.data() );
                client.clear();
            }
        }
        system.destroy();
        state.SetItemsProcessed( int64_t( state.iterations() ) * LifecycleCount );
    }
    BENCHMARK( BM_PlainCreateDestroyWithClientMaps )->Unit( benchmark::kMillisecond );
    // The names must match the registered benchmark names exactly, including any "/argument"
    // suffix, for the ratio to be found.
    QUOR_BENCH_RATIO( "BM_ServerCreateDestroy", "BM_PlainCreateDestroyWithClientMaps" );

    constexpr uint32_t LookupCount = 10000u;

    // 10,000 replicated entities placed along x. Both lookup benchmarks build one so that they
    // read the same layout.
    struct LookupIsland
    {
        BenchIsland island;
        EntitySystem system{};
        std::vector< EntityId > ids;
        LookupIsland()
        {
            system.create( island.parameters );
            for( uint32_t index = 0u; index < LookupCount; ++index )
            {
                const CreationParameter parameter = BenchIsland::position( float( index ), 0.0f );
                ids.push_back( system.createEntity( ReplicatedCrc, &parameter, 1u, true ) );
            }
        }
        ~LookupIsland() { system.destroy(); }
    };

    void BM_GetComponentPredeclared( benchmark::State& state )
    {
        LookupIsland world;
        for( auto _ : state )
        {
            uint64_t sum = 0u;
            for( EntityId id : world.ids )
            {
                // getComponent is the typed lookup through the predeclared table. It depends on
                // SendTransportBufferComponent being in the predeclared list.
                sum += world.system.getComponent< SendTransportBufferComponent >( id )->bufferSize;
            }
            benchmark::DoNotOptimize( sum );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * LookupCount );
    }
    BENCHMARK( BM_GetComponentPredeclared );

    void BM_GetComponentWalked( benchmark::State& state )
    {
        LookupIsland world;
        // The type index is fetched once outside the loop, so only findComponent is timed.
        const uint64_t typeIndex = SendTransportBufferComponent::getType();
        for( auto _ : state )
        {
            uint64_t sum = 0u;
            for( EntityId id : world.ids )
            {
                sum += reinterpret_cast< SendTransportBufferComponent* >( world.system.findComponent( typeIndex, id ) )
                           ->bufferSize;
            }
            benchmark::DoNotOptimize( sum );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * LookupCount );
    }
    BENCHMARK( BM_GetComponentWalked );
    QUOR_BENCH_RATIO( "BM_GetComponentPredeclared", "BM_GetComponentWalked" );

    // Positions are indexed directly by entity id. An id beyond the table makes the lookup return
    // false, and every rotation is the identity quaternion.
    struct Positions final : PositionProvider
    {
        std::vector< Vector3 > positions;
        bool getEntityTransform( Vector3* pPosition, Quaternion* pRotation, EntityId id, uint32_t ) override
        {
            if( id >= positions.size() )
            {
                return false;
            }
            *pPosition = positions[ id ];
            *pRotation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
            return true;
        }
    };

    // What a user would write instead: the candidates in a vector, scanned with the same filters.
    struct PlainCandidate
    {
        EntityId id;
        int32_t affiliation;
        bool targetable;
        Vector3 position;
    };

    // Returns the closest candidate by squared distance. It skips self, any candidate that is not
    // an enemy, and any candidate whose targetable flag is set. maximum is compared against the
    // squared distance. With the strict less-than, the first of several equally close candidates
    // wins.
    EntityId plainNearest( const std::vector< PlainCandidate >& candidates, const Vector3& centre, float maximum,
                           EntityId self )
    {
        EntityId result = InvalidEntityId;
        float best = -1.0f;
        for( const PlainCandidate& candidate : candidates )
        {
            if( candidate.id == self || candidate.affiliation != Affiliation_Enemy || candidate.targetable )
            {
                continue;
            }
            const float dx = candidate.position.x - centre.x;
            const float dy = candidate.position.y - centre.y;
            const float dz = candidate.position.z - centre.z;
            const float distance = dx * dx + dy * dy + dz * dz;
            // The InvalidEntityId check lets the first candidate that passes the filters win
            // regardless of the initial best of -1.
            if( distance < maximum && ( result == InvalidEntityId || distance < best ) )
            {
                result = candidate.id;
                best = distance;
            }
        }
        return result;
    }

    struct SearchIsland
    {
        BenchIsland island;
        EntitySystem system{};
        Positions positions;
        std::vector< PlainCandidate > plain;
        Vector3 searcherPosition{ 3.0f, 0.0f, 7.0f, 0.0f };
        // The searcher's own id is InvalidEntityId, so no candidate is excluded as self. The plain
        // side passes the same value.
        TargetSearcher searcher{ InvalidEntityId, { &searcherPosition, nullptr }, 2.0f };
        TargetSearch search{};

        explicit SearchIsland( uint32_t count )
        {
            system.create( island.parameters );
            // The table is sized once, before any entity is created, and indexed by entity id.
            positions.positions.resize( 48196u );
            for( uint32_t index = 0u; index < count; ++index )
            {
                // The positions are scattered deterministically. Index 10 gives x = 370 % 997 =
                // 370 and z = 1010 % 991 = 19.
                const Vector3 at{ float( ( index * 37u ) % 997u ), 0.0f, float( ( index * 101u ) % 991u ), 0.0f };
                const CreationParameter parameter = BenchIsland::position( at.x, at.z );
                const EntityId id = system.createEntity( TargetCrc, &parameter, 1u, true );
                positions.positions[ id ] = at;
                plain.push_back( PlainCandidate{ id, Affiliation_Enemy, false, at } );
            }
            search.pSearcher = &searcher;
            // The search walks the entity system's range of config components, one for each target
            // entity created above.
            search.configs = system.getComponentRange< EntityConfigComponent >();
            search.centre = searcherPosition;
            search.band = TargetBand{ 0.0f, 1.0e12f };
            search.myAffiliation = Affiliation_Enemy;
            search.targetType = TargetType_Friends_NonPlayer;
            search.pPositions = &positions;
            search.historyIndex = -1;
            // Both searches run once at construction. The process aborts if they pick different
            // entities, so the timings compare equal answers.
            if( findNearestTargetEntity( search ) != plainNearest( plain, searcherPosition, 1.0e12f, InvalidEntityId ) )
            {
                std::abort();  // both sides must answer the same
            }
        }
        ~SearchIsland() { system.destroy(); }
    };

    void BM_FindNearestTarget( benchmark::State& state )
    {
        SearchIsland world( uint32_t( state.range( 0 ) ) );
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( findNearestTargetEntity( world.search ) );
        }
        // Items are candidates scanned, so the per-item rate is comparable across 1000 and 10000.
        state.SetItemsProcessed( int64_t( state.iterations() ) * state.range( 0 ) );
    }
    BENCHMARK( BM_FindNearestTarget )->Arg( 1000 )->Arg( 10000 );

    void BM_PlainNearestTarget( benchmark::State& state )
    {
        SearchIsland world( uint32_t( state.range( 0 ) ) );
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( plainNearest( world.plain, world.searcherPosition, 1.0e12f, InvalidEntityId ) );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * state.range( 0 ) );
    }
    BENCHMARK( BM_PlainNearestTarget )->Arg( 1000 )->Arg( 10000 );
    // Each ratio pairs runs of the same argument.
    QUOR_BENCH_RATIO( "BM_FindNearestTarget/1000", "BM_PlainNearestTarget/1000" );
    QUOR_BENCH_RATIO( "BM_FindNearestTarget/10000", "BM_PlainNearestTarget/10000" );
}

QUOR_BENCH_MAIN();
