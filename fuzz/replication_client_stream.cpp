// A client's bytes on the entity replication channel: the first byte chooses the acknowledgement message, handed to
// a writer that has sent a few packets to that client (every packet id, message mask, entity and state id it names
// is checked against what was sent), or a state delta decoded against a 64-byte base.
#include "replication/sources/global/buffer_delta.h"
#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/crc.h"
#include "base/sources/global/memory_allocator.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    using namespace quor;

    // Allocator over aligned_alloc, which needs the size to be a multiple of the alignment: the
    // size is rounded up, e.g. 20 bytes at alignment 16 becomes 32, and alignments below 16 are
    // raised to 16.
    class HeapAllocator final : public MemoryAllocator
    {
    public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* ) override
        {
            const uint64_t align = alignment < 16u ? 16u : alignment;
            void* pMemory = std::aligned_alloc( align, ( size + align - 1u ) / align * align );
            if( pMemory != nullptr && ( flags & AllocationFlag_Zero ) != 0u )
            {
                // Only the requested size is zeroed, not the rounding padding.
                memset( pMemory, 0, size );
            }
            return pMemory;
        }
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    // Every packet is written into the same 1200-byte buffer, reopened on each allocation, so each
    // packet overwrites the last; sending and discarding do nothing.
    struct Source final : ReplicationPacketSource
    {
        uint8_t buffer[ 1200 ];
        BitWriteStream writer{};
        BitWriteStream* allocatePacket() override
        {
            writer.open( buffer, sizeof( buffer ) );
            return &writer;
        }
        void discardPacket() override {}
        void sendPacket() override {}
    };

    // One entity's state: a single unquantized 32-bit value described over an 8-byte image, with
    // the position handed to the writer as well.
    struct Entity
    {
        BindingDescriptor descriptor{};
        TransportBufferDescription description{};
        uint8_t image[ 8 ] = {};
        SendTransportBufferComponent send{};
        Vector3 position{};
    };
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    if( size < 1u )
    {
        return 0;
    }
    // An odd first byte decodes a delta; an even one drives the writer.
    if( ( pData[ 0 ] & 1u ) != 0u )
    {
        uint8_t base[ 64 ];
        uint8_t out[ 64 ];
        for( uint32_t index = 0u; index < 64u; ++index )
        {
            // The base holds its own indices, 0 to 63, so the decoded bytes differ from zeros
            // wherever the delta copies from the base.
            base[ index ] = uint8_t( index );
        }
        decodeBufferDelta( out, base, sizeof( out ), pData + 1, uint32_t( size - 1u ) );
        return 0;
    }
    HeapAllocator allocator;
    // The writer's memory block must outlive the writer; it is freed only after the writer is
    // destroyed.
    void* pBlock = std::aligned_alloc( 16u, 65536u );
    ReplicationWriter* pWriter = ReplicationWriter::create( &allocator, MemoryRange{ pBlock, 65536u }, 16u,
                                                            getDefaultCreationParameterConfig() );
    // The writer keeps pointers into these entities, so the array stays alive until the writer is
    // destroyed.
    Entity entities[ 6 ];
    pWriter->registerClient( 1u );
    for( uint32_t index = 0u; index < 6u; ++index )
    {
        Entity& entity = entities[ index ];
        entity.descriptor.type = ComponentValueType_Uint32;
        entity.descriptor.quantization = { ComponentQuantizationType_None, 32u, 0u };
        entity.description.descriptors = { &entity.descriptor, 1u };
        entity.description.bufferSize = sizeof( entity.image );
        entity.send.pBuffer = entity.image;
        entity.send.bufferSize = sizeof( entity.image );
        entity.send.pDescription = &entity.description;
        entity.send.totalBitCount = 32u;
        // Ids run from 4 to 9; the sixth entity is registered with no send component and so
        // carries no state.
        pWriter->registerEntity( EntityId( 4u + index ),
                                 ReplicatedEntityDescription{ &entity.position, index < 5u ? &entity.send : nullptr,
                                                              0x10u, 0u, nullptr },
                                 nullptr, ReplicationPriority_Normal, 4u, ReplicationRemovalMode_Destroy );
    }
    Source source;
    // Ticks 1 to 3 each change one entity's first image byte and recompute its CRC, giving the
    // client three sent packets to acknowledge.
    for( uint32_t tick = 1u; tick < 4u; ++tick )
    {
        entities[ tick ].image[ 0 ] = uint8_t( tick );
        entities[ tick ].send.crc = computeCrc32( entities[ tick ].image, sizeof( entities[ tick ].image ) );
        pWriter->buildPackets( &source, 1u, 0.0f, tick, Vector3{}, tick, 1u );
    }
    // Removal is started before the client's bytes are read, so the acknowledgement may name an
    // entity that is being removed.
    pWriter->startEntityRemoval( 5u );
    BitReadStream reader;
    reader.open( pData + 1, size - 1u );
    // Client 1 is the one registered above and the one the packets were built for.
    pWriter->receiveClientStream( &reader, 1u );
    pWriter->deleteReadyEntities( nullptr, nullptr );
    // One more build after reading and deletion sends from whatever state the acknowledgement
    // left.
    pWriter->buildPackets( &source, 1u, 0.0f, 9u, Vector3{}, 9u, 1u );
    ReplicationWriter::destroy( pWriter );
    std::free( pBlock );
    return 0;
}
