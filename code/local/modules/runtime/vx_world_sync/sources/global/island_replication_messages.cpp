/*
 * Defines the wire descriptions of the island's voxel and fluid messages and reads the ack
 * messages that arrive. Each message is a constant field table that makeMessageTypeDescription
 * turns into a description. QUOR_PROTOCOL_GENERATED_CODER then builds a coder from each
 * description and its table, naming the nested description for the repeated ack messages. The two
 * public readers share readAcks, which decodes from a bit stream and refuses data that fails to
 * decode, overruns the buffer or leaves a whole byte unread.
 */
#include "vx_world_sync/sources/global/island_replication_messages.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "protocol/sources/global/protocol_generated_coder.h"
#include "protocol/sources/global/protocol_message_codec.h"

namespace quor
{
    namespace
    {
        // The value list comes from the same macro the header uses to define BlobUpdateType, so
        // the names and numbers cannot drift apart.
        constexpr ProtocolMessageEnumValueDescription s_blobUpdateTypeValues[] = {
            QUOR_BLOB_UPDATE_TYPE_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        // The field tables are constexpr: each message has a coder made from its table (protocol_generated_coder.h).
        constexpr ProtocolMessageTypeDescription s_blobUpdateTypeDescription =
            protocol::makeEnumTypeDescription< BlobUpdateType >( "BlobUpdateType", s_blobUpdateTypeValues, 2u );

        // Sender and receiver code this message from this table, so adding, removing or retyping a
        // field changes the format both sides must agree on.
        constexpr ProtocolMessageFieldDescription s_chunkUpdateFields[] = {
            QUOR_PROTOCOL_FIELD( ChunkUpdateMessage, instanceNr, UInt8 ),
            QUOR_PROTOCOL_FIELD( ChunkUpdateMessage, version, UInt32 ),
            QUOR_PROTOCOL_FIELD( ChunkUpdateMessage, chunkId, UInt32 ),
            QUOR_PROTOCOL_FIELD( ChunkUpdateMessage, loadedChunksCount, UInt16 ),
            QUOR_PROTOCOL_FIELD( ChunkUpdateMessage, chunkLoadIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( ChunkUpdateMessage, blobIndex, UInt8 ),
            protocol::withEnumBitCount(
                QUOR_PROTOCOL_FIELD( ChunkUpdateMessage, blobUpdateType, Enum, &s_blobUpdateTypeDescription ) ),
            QUOR_PROTOCOL_REPEATED_FIELD( ChunkUpdateMessage, blobData, blobDataCount, UInt8 ) };

        // ChunkAck is nested inside VoxelWorldChunkAcks, so it gets its own named description that
        // the repeated field below can point to.
        constexpr ProtocolMessageFieldDescription s_chunkAckFields[] = {
            QUOR_PROTOCOL_FIELD( ChunkAck, version, UInt32 ), QUOR_PROTOCOL_FIELD( ChunkAck, chunkId, UInt16 ) };
        // constinit makes the nested description a compile-time constant, so the tables that point
        // at it are complete before any dynamic initialisation runs.
        constinit const ProtocolMessageTypeDescription s_chunkAckDescription =
            protocol::makeMessageTypeDescription< ChunkAck >( "ChunkAck", s_chunkAckFields );

        constexpr ProtocolMessageFieldDescription s_chunkAcksFields[] = {
            QUOR_PROTOCOL_FIELD( VoxelWorldChunkAcks, instanceNr, UInt8 ),
            QUOR_PROTOCOL_REPEATED_FIELD( VoxelWorldChunkAcks, chunkAcks, chunkAckCount, Message,
                                          &s_chunkAckDescription ) };

        // voxelData is a repeated field counted by voxelDataCount and held in a record of
        // FluidBlobDataCapacity bytes.
        constexpr ProtocolMessageFieldDescription s_fluidBlobFields[] = {
            QUOR_PROTOCOL_FIELD( FluidBlobData, instanceNr, UInt8 ),
            QUOR_PROTOCOL_FIELD( FluidBlobData, chunkId, UInt16 ),
            QUOR_PROTOCOL_FIELD( FluidBlobData, chunkCrc, UInt32 ),
            QUOR_PROTOCOL_FIELD( FluidBlobData, pendingCount, UInt16 ),
            QUOR_PROTOCOL_FIELD( FluidBlobData, blobId, UInt8 ),
            QUOR_PROTOCOL_REPEATED_FIELD( FluidBlobData, voxelData, voxelDataCount, UInt8 ) };

        // chunkId is 16 bits wide, which leaves FluidEndMarkerChunk as a value the
        // end-of-initial-sync ack can carry.
        constexpr ProtocolMessageFieldDescription s_fluidAckFields[] = {
            QUOR_PROTOCOL_FIELD( FluidChunkAck, chunkId, UInt16 ), QUOR_PROTOCOL_FIELD( FluidChunkAck, chunkCrc, UInt32 ) };
        constinit const ProtocolMessageTypeDescription s_fluidAckDescription =
            protocol::makeMessageTypeDescription< FluidChunkAck >( "FluidChunkAck", s_fluidAckFields );

        constexpr ProtocolMessageFieldDescription s_fluidAcksFields[] = {
            QUOR_PROTOCOL_FIELD( FluidChunkAcks, instanceNr, UInt8 ),
            QUOR_PROTOCOL_REPEATED_FIELD( FluidChunkAcks, acks, ackCount, Message, &s_fluidAckDescription ) };

        // The codec refuses short data and counts above the capacity; whole bytes left over mean the sender wrote a
        // different message, which is refused too. A refused message leaves no acks in the record.
        bool readAcks( void* pRecord, uint32_t* pCount, const ProtocolMessageTypeDescription* pDescription,
                       const uint8_t* pData, uint64_t size, uint32_t client, const char* pName )
        {
            *pCount = 0u;
            BitReadStream reader;
            reader.open( pData, size );
            // Null data never reaches the codec and counts as a failed read.
            const bool read = pData != nullptr && protocol::readMessageFromBitStream( pRecord, &reader, pDescription );
            // Trailing bits pass only when fewer than 8 remain. With 10 bytes (80 bits), a message
            // that ends at bit 75 leaves 5 bits of padding and is accepted, while one that ends at
            // bit 72 leaves a whole byte and is refused.
            if( !read || reader.overflow || reader.sizeInBits - reader.bitPosition >= 8u )
            {
                traceOutsideInput( TraceLevel_Warning,
                                   "[islandserver] Dropped a malformed %s message of %u bytes from client %u.\n", pName,
                                   uint32_t( size ), client );
                *pCount = 0u;
                return false;
            }
            return true;
        }
    }  // namespace

    // These descriptions are constinit, so other statically initialised code can use them without
    // depending on initialisation order.
    constinit const ProtocolMessageTypeDescription ChunkUpdateMessageDescription =
        protocol::makeMessageTypeDescription< ChunkUpdateMessage >( "ChunkUpdateMessage", s_chunkUpdateFields );
    constinit const ProtocolMessageTypeDescription VoxelWorldChunkAcksDescription =
        protocol::makeMessageTypeDescription< VoxelWorldChunkAcks >( "VoxelWorldChunkAcks", s_chunkAcksFields );
    constinit const ProtocolMessageTypeDescription FluidBlobDataDescription =
        protocol::makeMessageTypeDescription< FluidBlobData >( "FluidBlobData", s_fluidBlobFields );
    constinit const ProtocolMessageTypeDescription FluidChunkAcksDescription =
        protocol::makeMessageTypeDescription< FluidChunkAcks >( "FluidChunkAcks", s_fluidAcksFields );
    // Messages with repeated nested acks also name the nested description and its table, so their
    // coder can code each ack.
    QUOR_PROTOCOL_GENERATED_CODER( ChunkUpdateMessageDescription, s_chunkUpdateFields );
    QUOR_PROTOCOL_GENERATED_CODER( VoxelWorldChunkAcksDescription, s_chunkAcksFields,
                                   QUOR_PROTOCOL_GENERATED_NESTED( s_chunkAckDescription, s_chunkAckFields ) );
    QUOR_PROTOCOL_GENERATED_CODER( FluidBlobDataDescription, s_fluidBlobFields );
    QUOR_PROTOCOL_GENERATED_CODER( FluidChunkAcksDescription, s_fluidAcksFields,
                                   QUOR_PROTOCOL_GENERATED_NESTED( s_fluidAckDescription, s_fluidAckFields ) );

    bool readVoxelWorldChunkAcks( VoxelWorldChunkAcks* pAcks, const uint8_t* pData, uint64_t size, uint32_t client )
    {
        // The count field is passed on its own so that readAcks can clear it without knowing the
        // record type.
        return readAcks( pAcks, &pAcks->chunkAckCount, &VoxelWorldChunkAcksDescription, pData, size, client,
                         "VoxelWorldChunkAcks" );
    }

    bool readFluidChunkAcks( FluidChunkAcks* pAcks, const uint8_t* pData, uint64_t size, uint32_t client )
    {
        return readAcks( pAcks, &pAcks->ackCount, &FluidChunkAcksDescription, pData, size, client, "FluidChunkAcks" );
    }
}  // namespace quor
