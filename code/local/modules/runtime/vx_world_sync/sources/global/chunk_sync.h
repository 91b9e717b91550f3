#pragma once

// The voxel world of a playing island and its replication: the island's chunks, height map and modification rights,
// and per client and loaded chunk what the client acknowledged. Chunks whose acknowledged version differs from the
// current checksum are streamed as 512-byte blobs; after an edit only the changed blobs go out, until more than four
// of a chunk changed. Every voxel edit of the running island goes through this state.

#include "entity/sources/global/player_count.h"
#include "vx_world_sync/sources/global/island_replication_messages.h"
#include "base/sources/global/rate_limited_warnings.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_load_save.h"
#include "vx_world/sources/global/voxel_placement.h"
#include "voxel_rights/sources/global/voxel_rights.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class VoxelFluid;
    class VoxelHeightMap;
    class IslandReplicationPort;

    // XXH32 (seed 0) of 512 zero bytes and of 512 bytes of value 1.
    constexpr uint32_t EmptyBlobChecksum = 0x32c153deu;
    constexpr uint32_t DirtBlobChecksum = 0x4fc3e9d9u;
    constexpr uint64_t NoTick = ~uint64_t( 0u );
    constexpr uint32_t NoAckedVersion = 0xffffffffu;
    constexpr uint16_t IslandUser = ServerVoxelUser;  // an edit of the island itself, not of a client
    constexpr uint64_t ChunkResendTicks = 15u;
    constexpr uint64_t ReplicationBudgetNs = 5000000u;
    constexpr uint32_t PartialBlobLimit = 4u;
    constexpr uint32_t ChunkBlobOrderCount = 5u;

    // The orders in which a full pass sends a chunk's blobs; pass p uses order p mod 5.
    extern const uint64_t chunkBlobOrder[ ChunkBlobOrderCount ][ ChunkBlobCount ];

    struct ClientChunkEntry
    {
        uint32_t ackedVersion;       // NoAckedVersion: none
        uint32_t chunkIndex;
        uint64_t lastBlobSentTick;   // NoTick: none
        uint64_t passCompletedTick;  // NoTick: never
        uint8_t changedBlobs[ 8 ];   // partial mode: blobs to resend (at most 4 used)
        uint64_t changedBlobCount;
        uint8_t cursor;              // position in the current pass
        uint8_t fullSend;            // 1: the next pass sends all 64 blobs
        uint32_t passCount;          // completed passes; picks the order of full passes

        void reset();
    };

    struct ClientChunkTable
    {
        ClientChunkEntry* pEntries;  // entry i belongs to loaded slot i
        uint64_t count;
        uint64_t capacity;
        // What a scan that found nothing to send learnt: from quietFromTick until quietUntilTick (NoTick: for good)
        // nothing is due while the voxels stay at quietRevision and no entry changes. An idle client's tick then
        // looks at no chunk. Whoever changes an entry calls noteEntriesChanged.
        bool quiet;
        uint64_t quietRevision;
        uint64_t quietFromTick;
        uint64_t quietUntilTick;

        void noteEntriesChanged() { quiet = false; }
        bool isQuietAt( uint64_t tick, uint64_t voxelRevision ) const
        {
            return quiet && quietRevision == voxelRevision && tick >= quietFromTick && tick < quietUntilTick;
        }
    };

    struct BlobKindEntry
    {
        uint8_t known;
        uint8_t kind;  // BlobUpdateType
    };

    class ServerWorldSynchronizationState final : public IslandVoxelEditor
    {
      public:
        struct CreateParameters
        {
            uint8_t instanceNr;
            IslandSize size;                        // used without a header
            IslandHeader* pHeader;                  // the island's; its size wins, and its load and save use it
            IslandAnalysisBlobPart* const* ppAnalyses;  // the analyses' part of the island save, or none
            MemoryAllocator* pWorldAllocator;       // the chunk storage's; null: the state's allocator
            VoxelFluid* pFluid;               // may be null: edits then leave fluids alone
            const uint8_t* pBlockTypeFlags;   // 256 BlockTypeDataFlags by block type; null: nothing displaces fluid
            void* pSetUpContext;
            bool modificationDisabled;
            uint32_t gameplayMode;  // GameplayMode: the players' reach
        };

        // Null when memory is short or the size is invalid (nothing is left allocated).
        static ServerWorldSynchronizationState* create( MemoryAllocator* pAllocator, const CreateParameters& parameters );
        static void destroy( ServerWorldSynchronizationState* pState );

        void resetClientChunks( uint32_t client );
        bool resetClient( uint32_t client, bool canModify );
        void growClientChunkTable( uint32_t client );

        bool fillNextChunkUpdate( ChunkUpdateMessage* pMessage, uint32_t client, uint64_t tick );
        void markChunkUpdateSent( const ChunkUpdateMessage& message, uint32_t client, uint64_t tick );
        void updateChunkBlobKind( uint64_t slot, uint32_t blob );
        // Acks for chunks without a record or without a client entry are ignored; nothing is created.
        void applyChunkAcks( const VoxelWorldChunkAcks& acks, uint32_t client );

        // Voxel edits.
        void setVoxel( uint8_t value, VoxelIndex index ) override;
        // The rights of a user to put a block into the voxel or to change the one there (voxel_rights).
        bool canAddVoxelAt( VoxelIndex index, uint16_t user ) override;
        bool canChangeVoxelAt( VoxelIndex index, uint16_t user ) override;
        bool canUserModifyIsland( uint32_t user ) override;
        uint8_t getVoxelType( VoxelIndex index ) override;
        // Removal with its fluid and height updates; refused silently without the rights.
        void removeVoxel( VoxelIndex index, uint16_t user ) override;
        // Placement with its fluid and height updates; refused silently without the rights.
        void setBlockAtIndex( uint8_t blockType, VoxelIndex index, uint16_t user ) override;
        // Teaches the fluid and the height map the chunk's voxels; a chunk not loaded is created inside the box.
        void loadChunkIntoFluid( ChunkIndex index );
        // One loaded chunk into the height map and the fluid cells; without includeAir its empty voxels leave their
        // cells alone.
        void applyChunkToFluidAndHeight( const ChunkRecord& record, bool includeAir );

        // The version a client must hold of a chunk: its checksum, or that of an empty chunk without record.
        uint32_t getChunkVersion( ChunkIndex index ) const;
        VoxelEditContext getEditContext();
        bool isBusy() const { return busy.load( std::memory_order_acquire ) != 0u; }
        ChunkHandler* getChunks() { return &world.chunks; }

        MemoryAllocator* pAllocator = nullptr;
        uint8_t instanceNr = 0u;
        ClientChunkTable clientTables[ MaxPlayerCount ] = {};
        IslandModificationRights rights = {};
        // Over the rights above; the island gives it its position provider while its entities exist.
        VoxelRightsContext rightsContext = {};
        // The island's voxel world: its chunks, and their load and save.
        IslandHandler world;
        uint64_t blobKindSlots = 0u;  // loaded slots the blob-kind table has room for
        VoxelHeightMap* pHeightMap = nullptr;
        VoxelFluid* pFluid = nullptr;
        const uint8_t* pBlockTypeFlags = nullptr;
        BlobKindEntry* pBlobKinds = nullptr;  // loaded slot x 64 + blob
        void* pSetUpContext = nullptr;
        // The lines clients' acks can cause, per client (the source), so that one message of acks for chunks
        // outside the island costs one line rather than one per ack.
        RateLimitedWarnings clientWarnings = { "[getNewChunk::load]", {}, 0u };
        // Set by the dungeon injection thread while it edits the voxels; no chunk is sent and no ack applied then.
        std::atomic< uint32_t > busy{ 0u };
        bool traceSends = false;  // debug traces of every sent blob and received ack

      private:
        ChunkRecord* getOrCreateRecord( ChunkIndex index, uint64_t* pSlot );
        uint32_t getSlotVersion( uint64_t slot ) const;
    };

    // The client indices (bits 0..3) that take part in this update's island replication, with their player handles.
    struct IslandReplicationClients
    {
        uint32_t playerHandles[ MaxPlayerCount ];
        uint32_t takePartMask;
    };

    // One update's chunk messages to the clients, one message per client per cycle, cycles until 5 ms have passed.
    void replicateChunkUpdates( ServerWorldSynchronizationState* pState, IslandReplicationPort* pPort,
                                const IslandReplicationClients& clients, uint64_t tick, ChunkUpdateMessage* pMessage );
    // A client's received acks for the island with that instance number (ignored while busy or for another island).
    void handleChunkAcks( ServerWorldSynchronizationState* pState, const VoxelWorldChunkAcks& acks, uint32_t client );
    // The bytes of a VoxelWorldChunkAcks message as the island's receive path gets them; malformed ones are dropped.
    bool receiveChunkAcks( ServerWorldSynchronizationState* pState, const uint8_t* pData, uint64_t size,
                           uint32_t client );
    // A Mixed blob's 512 voxel bytes into the message.
    void fillMixedBlob( ChunkUpdateMessage* pMessage, const ChunkRecord& record, uint32_t blob );
}  // namespace quor
