#pragma once

// Fluid replication of a playing island: per client and fluid sync chunk the checksum the client acknowledged and
// the blobs it still lacks. A new client first gets the backlog of every blob that ever changed, then an end marker,
// and once that is acknowledged only new changes. Chunks are chosen by the time since they were last sent, weighted
// by their distance to the client.

#include "entity/sources/global/player_count.h"
#include "vx_world_sync/sources/global/island_replication_messages.h"
#include "vx_world/sources/global/voxel_index.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class FluidBlobEncodeCache;
    class VoxelFluid;
    class IslandReplicationPort;
    struct IslandReplicationClients;

    constexpr uint16_t NoFluidChunk = 0xffffu;
    constexpr uint64_t FluidResendDelayNs = 1000000000u;
    constexpr uint64_t FluidNeverResend = ~uint64_t( 0u );

    enum ClientFluidSyncState : uint8_t
    {
        ClientFluidSyncState_Initial = 0u,
        ClientFluidSyncState_EndMarkerDue = 1u,
        ClientFluidSyncState_Steady = 2u,
    };

    struct ClientFluidChunkEntry
    {
        uint32_t ackedCrc;
        uint64_t pendingMask;   // bit b: the client lacks blob b
        uint8_t cursor;         // highest blob still to consider in this pass; 63 = start
        uint64_t lastSentTime;  // ns at the end of the last pass; 0 = never
    };

    struct ClientFluidState
    {
        uint8_t state;  // ClientFluidSyncState
        uint16_t currentChunk;
        uint16_t pendingCount;
        ClientFluidChunkEntry* pEntries;
        uint64_t count;
        // What a choice that found no chunk learnt: from quietFromTime on, while the fluid stays at quietRevision and
        // no entry changes, nothing is due; with chunks waiting for their resend age (quietWaiting) only before
        // quietUntilTime and at that resend age. An idle client's update then looks at no chunk. Whoever changes an
        // entry's acked checksum or sent time calls noteEntriesChanged.
        bool quiet;
        bool quietWaiting;
        uint64_t quietRevision;
        uint64_t quietFromTime;
        uint64_t quietUntilTime;
        uint64_t quietResendAge;

        void noteEntriesChanged() { quiet = false; }
        bool isQuietAt( uint64_t now, uint64_t resendAge, uint64_t syncRevision ) const
        {
            return quiet && quietRevision == syncRevision && now >= quietFromTime &&
                   ( !quietWaiting || ( resendAge == quietResendAge && now < quietUntilTime ) );
        }
    };

    // The urgency of resending a chunk, lowest first: the seconds since its last pass over a divisor by distance
    // band, times the band's weight once the age reaches the divisor; 1e37 for a chunk never sent.
    float computeFluidChunkScore( float distanceSquared, uint64_t ageNs, uint64_t lastSentTime );

    class ServerFluidSynchronizationState
    {
      public:
        // Null when memory is short.
        static ServerFluidSynchronizationState* create( MemoryAllocator* pAllocator, const VoxelFluid* pFluid );
        static void destroy( ServerFluidSynchronizationState* pState );

        void resetClient( uint32_t client );
        // Takes the fluid's fresh changes into every client's pending blobs, then lets the fluid rehash them.
        void updateClientChunks( VoxelFluid* pFluid );
        static bool chooseNextChunk( ClientFluidState* pClient, const VoxelFluid* pFluid, const VoxelCoordinates& centre,
                                     uint64_t now, uint64_t resendAge );
        // The client's acks: an end-marker ack makes it steady; the first chunk number past the table ends the list.
        void applyFluidChunkAcks( const FluidChunkAcks& acks, uint32_t client, const VoxelFluid* pFluid );
        bool isBusy() const { return busy.load( std::memory_order_acquire ) != 0u; }

        MemoryAllocator* pAllocator = nullptr;
        uint64_t* pChangeMasks = nullptr;  // per sync chunk: every blob that ever changed
        // Null when memory was short: each blob is then encoded for each player.
        FluidBlobEncodeCache* pBlobCache = nullptr;
        uint64_t chunkCount = 0u;
        // The fluid and its sync revision at the end of the last updateClientChunks: while they stay, no chunk has
        // changed blobs to take.
        const VoxelFluid* pTakenFluid = nullptr;
        uint64_t takenSyncRevision = 0u;
        ClientFluidState clients[ MaxPlayerCount ] = {};
        // Set by the dungeon injection thread while it edits the island; nothing is sent and no ack applied then.
        std::atomic< uint32_t > busy{ 0u };
        bool sendSwitchedOff = false;  // debug: no fluid blob goes out
    };

    // The next pending blob of the client's current chunk, highest first, into the record; false (the pass over the
    // chunk ends: cursor back to the start, last sent now) when none is left or there is no current chunk.
    bool fillFluidBlobRecord( FluidBlobData* pRecord, ClientFluidState* pClient, const VoxelFluid* pFluid,
                              uint8_t instanceNr, uint64_t now, FluidBlobEncodeCache* pBlobCache = nullptr );
    // One client's next fluid message; true when it may receive another in this update.
    bool sendFluidBlob( ServerFluidSynchronizationState* pState, IslandReplicationPort* pPort, const VoxelFluid* pFluid,
                        uint8_t instanceNr, uint32_t playerHandle, const VoxelCoordinates& clientPosition, uint64_t now,
                        uint64_t roundTrip, FluidBlobData* pMessage );
    // One update's fluid messages: positions are the clients' voxel positions (integer coordinates).
    void replicateFluids( ServerFluidSynchronizationState* pState, IslandReplicationPort* pPort, VoxelFluid* pFluid,
                          uint8_t instanceNr, const IslandReplicationClients& clients,
                          const VoxelCoordinates ( &positions )[ MaxPlayerCount ], FluidBlobData* pMessage );
    // A client's received acks for the island with that instance number (ignored while busy or for another island).
    void handleFluidChunkAcks( ServerFluidSynchronizationState* pState, const VoxelFluid* pFluid, uint8_t instanceNr,
                               const FluidChunkAcks& acks, uint32_t client );
    // The bytes of a FluidChunkAcks message as the island's receive path gets them; malformed ones are dropped.
    bool receiveFluidChunkAcks( ServerFluidSynchronizationState* pState, const VoxelFluid* pFluid, uint8_t instanceNr,
                                const uint8_t* pData, uint64_t size, uint32_t client );
}  // namespace quor
