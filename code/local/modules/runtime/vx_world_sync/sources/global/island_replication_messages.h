#pragma once

// The voxel and fluid messages of an island: chunk blobs and their acknowledgements on IslandReplication, fluid blobs
// and theirs on FluidReplication. The two ack readers are where a client's bytes enter; they refuse anything the
// codec cannot read whole.

#include "base/sources/global/enum_list.h"
#include "protocol/sources/global/protocol_message_description.h"
#include "vx_world/sources/global/chunk_storage.h"

#include <cstdint>

namespace quor
{
    constexpr uint32_t ReplicationAckCapacity = 128u;
    constexpr uint32_t FluidBlobDataCapacity = 512u;
    // The chunk number of a fluid ack that acknowledges the end of the initial sync.
    constexpr uint16_t FluidEndMarkerChunk = 0xffffu;

#define QUOR_BLOB_UPDATE_TYPE_VALUES( VALUE )                                                                          \
    VALUE( BlobUpdateType, Empty, 0u )  /* 512 zero bytes */                                                           \
    VALUE( BlobUpdateType, Dirt, 1u )  /* 512 bytes of block type 1 */                                                 \
    VALUE( BlobUpdateType, Mixed, 2u )  /* anything else, sent raw */
    enum BlobUpdateType : uint32_t
    {
        QUOR_BLOB_UPDATE_TYPE_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

    struct ChunkUpdateMessage
    {
        uint8_t instanceNr;
        uint32_t version;
        uint32_t chunkId;
        uint16_t loadedChunksCount;
        uint16_t chunkLoadIndex;
        uint8_t blobIndex;
        BlobUpdateType blobUpdateType;
        uint32_t blobDataCount;
        uint8_t blobData[ ChunkBlobSize ];
    };

    struct ChunkAck
    {
        uint32_t version;
        uint16_t chunkId;
    };

    struct VoxelWorldChunkAcks
    {
        uint8_t instanceNr;
        uint32_t chunkAckCount;
        ChunkAck chunkAcks[ ReplicationAckCapacity ];
    };

    struct FluidBlobData
    {
        uint8_t instanceNr;
        uint16_t chunkId;
        uint32_t chunkCrc;
        uint16_t pendingCount;
        uint8_t blobId;
        uint32_t voxelDataCount;
        uint8_t voxelData[ FluidBlobDataCapacity ];
    };

    struct FluidChunkAck
    {
        uint16_t chunkId;
        uint32_t chunkCrc;
    };

    struct FluidChunkAcks
    {
        uint8_t instanceNr;
        uint32_t ackCount;
        FluidChunkAck acks[ ReplicationAckCapacity ];
    };

    extern const ProtocolMessageTypeDescription ChunkUpdateMessageDescription;
    extern const ProtocolMessageTypeDescription VoxelWorldChunkAcksDescription;
    extern const ProtocolMessageTypeDescription FluidBlobDataDescription;
    extern const ProtocolMessageTypeDescription FluidChunkAcksDescription;

    // A received message into the record; false (traced, the record is then to be dropped) when the bytes end early
    // or carry more acks than the record holds. Trailing bits up to the next byte are the sender's padding.
    bool readVoxelWorldChunkAcks( VoxelWorldChunkAcks* pAcks, const uint8_t* pData, uint64_t size, uint32_t client );
    bool readFluidChunkAcks( FluidChunkAcks* pAcks, const uint8_t* pData, uint64_t size, uint32_t client );
}  // namespace quor
