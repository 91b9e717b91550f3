// A server's entity packets as a client reads them: the input is a sequence of packets, each led by a 16-bit
// little-endian length, read by one replication reader over a client entity system with two templates (one with a
// two-value state, one without). A refused packet must leave the client's entities and acknowledgements as they
// were; every packet is followed by the acknowledgement message.
#include "replication/sources/global/replication_components.h"
#include "replication/sources/global/replication_reader.h"

#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/entity_template_memory_source.h"

#include "base/sources/global/memory_allocator.h"

#include "support/fuzz_allocator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    using namespace quor;

    // The component registered under 0x7a000001: a header followed by two 32-bit values.
    struct Value
    {
        ComponentHeader header;
        uint32_t first;
        uint32_t second;
    };
    // registerType writes the assigned index here; it is shared by every Client, each of which
    // registers the type again.
    uint64_t s_valueTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

    // A fresh client is built for every input, so nothing one input does to the entities,
    // templates or reader carries into the next; the destructor tears down in the reverse order of
    // construction.
    struct Client
    {
        fuzz::FuzzAllocator allocator;
        ComponentTypeRegistry types{};
        BindingDescriptor descriptors[ 2 ]{};
        ComponentDeclaration stateful[ 3 ]{};
        ComponentDeclaration stateless[ 1 ]{};
        EntityTemplate templates[ 2 ]{};
        EntityTemplateResource resources[ 2 ]{};
        TemplateResourceLink links[ 2 ]{};
        EntityTemplateRegistryData registryData{};
        MemoryTemplateSource source;
        KeepTemplatesPolicy policy;
        EntityTemplateRegistry registry{};
        ComponentContext context{};
        void* pComponentMemory = nullptr;
        EntitySystem entities{};
        ReplicationReader* pReader = nullptr;

        Client()
        {
            // Two id pools: 4 ids for players and 60 for other entities.
            static const EntityIdPoolDescription s_pools[] = {
                { 0u, 4u, 0u, "Players" }, { 1u, 60u, 0u, "Entities" } };
            types.create( &allocator, nullptr, 0u );
            registerEntityBaseServerComponent( &types );
            registerReceiveTransportBufferComponent( &types );
            // The CRC matches the stateful template's second declaration, which is how that
            // template finds this type.
            types.registerType( &s_valueTypeIndex, sizeof( Value ), 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, 0x7a000001u, "Value" );
            // Two unquantized 32-bit values at offsets 0 and 4 together fill the 8-byte state
            // buffer set on the first template; neither is interpolated.
            for( uint32_t index = 0u; index < 2u; ++index )
            {
                descriptors[ index ].type = ComponentValueType_Uint32;
                descriptors[ index ].quantization = { ComponentQuantizationType_None, 32u, 0u };
                descriptors[ index ].bufferOffset = uint16_t( index * 4u );
                descriptors[ index ].interpolationIndex = InvalidInterpolationIndex;
            }
            stateful[ 0 ] = { nullptr, EntityBaseServerComponent::TypeCrc, "base" };
            stateful[ 1 ] = { nullptr, 0x7a000001u, "value" };
            stateful[ 2 ] = { nullptr, ReceiveTransportBufferComponent::TypeCrc, "receive" };
            // The stateless template has only the base component and no network description, so
            // its entities carry no state.
            stateless[ 0 ] = stateful[ 0 ];
            templates[ 0 ].templateCRC = 0x7e100001u;
            templates[ 0 ].components = { stateful, 3u };
            templates[ 0 ].networkDataDescription.descriptors = { descriptors, 2u };
            templates[ 0 ].networkDataDescription.bufferSize = 8u;
            templates[ 1 ].templateCRC = 0x7e100004u;
            templates[ 1 ].components = { stateless, 1u };
            for( uint32_t index = 0u; index < 2u; ++index )
            {
                resources[ index ].pTemplate = &templates[ index ];
                // Each link maps a template CRC to the resource at the same index in
                // source.pResources.
                links[ index ] = { templates[ index ].templateCRC, { index, EntityTemplateServerResourceType } };
            }
            source.pResources = resources;
            registryData.entityTemplates = { links, 2u };
            registry.create( &allocator, { &registryData, &policy, true }, &source );
            registry.loadTemplateResources( 0u );
            context.pAllocator = &allocator;
            // 256 KiB of component memory for the entity system, freed in the destructor after the
            // system is destroyed.
            pComponentMemory = std::aligned_alloc( 16u, 256u * 1024u );
            EntitySystemParameters parameters{};
            parameters.pAllocator = &allocator;
            parameters.pComponentTypeRegistry = &types;
            parameters.pTemplateRegistry = &registry;
            parameters.dataStreamSize = 4096u;
            parameters.baseComponentTypeCrc = EntityBaseServerComponent::TypeCrc;
            parameters.pCreationParameterConfig = getDefaultCreationParameterConfig();
            parameters.pComponentContext = &context;
            parameters.pStorageName = "C";
            parameters.pIdPools = s_pools;
            parameters.idPoolCount = 2u;
            parameters.pComponentMemory = pComponentMemory;
            parameters.componentMemorySize = 256u * 1024u;
            // The reader is created only if the entity system was; otherwise pReader stays null
            // and the test aborts.
            if( entities.create( parameters ) )
            {
                pReader = ReplicationReader::create( &allocator, { &entities, 64u * 1024u } );
            }
        }
        ~Client()
        {
            ReplicationReader::destroy( pReader );
            entities.destroy();
            // destroy is called again until it reports that it has finished.
            while( !registry.destroy() )
            {
            }
            types.destroy();
            std::free( pComponentMemory );
        }
    };
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    Client client;
    // Setup failure aborts rather than returning, so a broken client is reported instead of
    // skipping every input.
    if( client.pReader == nullptr )
    {
        abort();
    }
    uint8_t ack[ 8192 ];
    size_t at = 0u;
    // A packet is read while a full length prefix remains; a single trailing byte is ignored.
    while( size - at >= 2u )
    {
        // Little-endian: the bytes 0x10 0x01 give a length of 0x110, 272.
        const size_t length = size_t( pData[ at ] ) | size_t( pData[ at + 1u ] ) << 8u;
        at += 2u;
        // A length past the end is cut to what remains: a length of 500 with 20 bytes left reads
        // 20, and at then reaches size, ending the loop.
        const size_t taken = length < size - at ? length : size - at;
        // The live entity count and both acknowledgement counts are taken before the packet so a
        // refused packet can be compared against them.
        const uint16_t liveBefore = client.entities.liveEntityCount;
        const uint16_t packetAcksBefore = client.pReader->ackedPacketCount;
        const uint16_t stateAcksBefore = client.pReader->ackedStateCount;
        BitReadStream reader;
        reader.open( pData + at, taken );
        const ErrorId result = client.pReader->updateReceiveFromNetwork( &reader, 1u );
        if( result != ErrorId_Ok &&
            ( client.entities.liveEntityCount != liveBefore || client.pReader->ackedPacketCount != packetAcksBefore ||
              client.pReader->ackedStateCount != stateAcksBefore ) )
        {
            abort();  // a refused packet changed what the client has
        }
        BitWriteStream writer;
        // The acknowledgement goes into an 8192-byte buffer, reopened for every packet.
        writer.open( ack, sizeof( ack ) );
        if( !client.pReader->writeStateAck( &writer ) )
        {
            abort();  // the largest acknowledgement message fits
        }
        // The next length prefix starts right after this packet's bytes.
        at += taken;
    }
    return 0;
}
