/*
 * Streams the island's fluid to up to four clients and takes their acks back. Per client and fluid
 * sync chunk it keeps the checksum the client acked, the blobs it still lacks, a cursor through
 * the current pass and when the chunk was last sent. Each update first calls updateClientChunks,
 * which folds the fluid's changed blobs into those masks before the regions are rehashed.
 * replicateFluids then sends one blob per client per cycle via sendFluidBlob, which picks a chunk
 * with chooseNextChunk and a blob with fillFluidBlobRecord. A client moves from Initial to
 * EndMarkerDue once its backlog is small, and to Steady when its ack of the end marker arrives.
 */
#include "vx_world_sync/sources/global/fluid_sync.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "entity/sources/global/player_count.h"
#include "vx_fluid/sources/global/fluid_blob.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world_sync/sources/global/island_replication_port.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include <new>

namespace quor
{
    namespace
    {
        // The score of a chunk never sent, and the starting best of a choice; the chosen chunk is
        // the one with the lowest score.
        constexpr float FluidScoreNone = 1e37f;
        // A pass walks a chunk's blobs from the highest index down, so it starts at 63.
        constexpr uint8_t FluidCursorStart = 63u;

        // The stable hash of a sync chunk is the version that acks are compared with.
        uint32_t getChunkChecksum( const VoxelFluid* pFluid, uint64_t chunk )
        {
            return pFluid->pSyncChunks[ chunk ].stableHash;
        }

        // Blobs 0..cursor; a cursor past 63 (it wraps after blob 0) leaves none.
        uint64_t getCursorMask( uint8_t cursor )
        {
            // A cursor of 64 or more only arises after blob 0 was sent, when blob minus one wraps
            // the uint8 to 255.
            if( cursor >= FluidBlobsPerSyncChunk )
            {
                return 0u;
            }
            // For example cursor 5 gives 0x3f (blobs 0..5); 63 is handled apart because a 64-bit
            // shift by 64 is undefined.
            return cursor == 63u ? ~uint64_t( 0u ) : ( ( uint64_t( 1u ) << ( cursor + 1u ) ) - 1u );
        }

        uint32_t highestBit( uint64_t mask )
        {
            // The mask must not be zero, since __builtin_clzll of zero is undefined; the only
            // caller checks candidates first.
            return 63u - uint32_t( __builtin_clzll( mask ) );
        }
    }  // namespace

    // Age in seconds over a divisor set by distance band (squared distances 256, 2304, 9216 are
    // 16, 48 and 96 voxels); once the age reaches the divisor the score is scaled by the band's
    // weight. Example: 10 s at squared distance 100 gives 10 / 4 = 2.5, times 192 = 480; 10 s
    // beyond 96 voxels gives 10 / 24, about 0.42, unscaled. A lastSentTime of 0 means never sent.
    float computeFluidChunkScore( float distanceSquared, uint64_t ageNs, uint64_t lastSentTime )
    {
        if( lastSentTime == 0u )
        {
            return FluidScoreNone;
        }
        float divisor = 24.0f;
        float weight = 1.0f;
        if( distanceSquared < 256.0f )
        {
            divisor = 4.0f;
            weight = 192.0f;
        }
        else if( distanceSquared < 2304.0f )
        {
            divisor = 8.0f;
            weight = 64.0f;
        }
        else if( distanceSquared < 9216.0f )
        {
            divisor = 12.0f;
            weight = 32.0f;
        }
        const float seconds = float( double( ageNs ) * 1e-9 );
        const float score = seconds / divisor;
        return seconds >= divisor ? score * weight : score;
    }

    ServerFluidSynchronizationState* ServerFluidSynchronizationState::create( MemoryAllocator* pAllocator,
                                                                              const VoxelFluid* pFluid )
    {
        void* pMemory = pAllocator->allocate( sizeof( ServerFluidSynchronizationState ), 16u, 0u,
                                              "new:ServerFluidSynchronizationState" );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        ServerFluidSynchronizationState* pState = new( pMemory ) ServerFluidSynchronizationState();
        pState->pAllocator = pAllocator;
        pState->chunkCount = pFluid->syncChunkCount;
        // At least one element is allocated even for a fluid without sync chunks, while each
        // client's count stays 0 then.
        const uint64_t count = pState->chunkCount != 0u ? pState->chunkCount : 1u;
        pState->pChangeMasks = static_cast< uint64_t* >(
            pAllocator->allocate( count * sizeof( uint64_t ), 16u, AllocationFlag_Zero, "ServerFluidChangeMasks" ) );
        bool built = pState->pChangeMasks != nullptr;
        // Once any allocation fails, the remaining clients get no entries and built stays false.
        for( ClientFluidState& client : pState->clients )
        {
            client.pEntries = built ? static_cast< ClientFluidChunkEntry* >( pAllocator->allocate(
                                          count * sizeof( ClientFluidChunkEntry ), 16u, 0u, "ServerFluidClientChunks" ) )
                                    : nullptr;
            client.count = client.pEntries != nullptr ? pState->chunkCount : 0u;
            built = built && client.pEntries != nullptr;
        }
        if( !built )
        {
            // destroy frees only what was allocated, so a partly built state can go through it.
            destroy( pState );
            return nullptr;
        }
        // Without it every blob is encoded for each player: slower, the same bytes.
        pState->pBlobCache = FluidBlobEncodeCache::create( pAllocator );
        // resetClient copies the change masks into the entries, so it needs them allocated first.
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            pState->resetClient( client );
        }
        return pState;
    }

    void ServerFluidSynchronizationState::destroy( ServerFluidSynchronizationState* pState )
    {
        if( pState == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pState->pAllocator;
        for( ClientFluidState& client : pState->clients )
        {
            MemoryAllocator::freeIfSet( pAllocator, client.pEntries );
        }
        MemoryAllocator::freeIfSet( pAllocator, pState->pChangeMasks );
        FluidBlobEncodeCache::destroy( pState->pBlobCache );
        MemoryAllocator::deleteObject( pAllocator, pState );
    }

    // The client index is masked to the four slots. Each entry starts with the empty chunk's hash
    // as its acked checksum, so chunks that never held fluid need nothing. Its pending blobs are
    // all those that changed so far, its cursor is at the pass start and its lastSentTime is 0,
    // which scores it as never sent.
    void ServerFluidSynchronizationState::resetClient( uint32_t client )
    {
        ClientFluidState& state = clients[ client & 3u ];
        state.state = ClientFluidSyncState_Initial;
        state.currentChunk = NoFluidChunk;
        state.pendingCount = uint16_t( state.count );
        state.noteEntriesChanged();
        const uint32_t emptyHash = VoxelFluid::getEmptyChunkHash();
        for( uint64_t j = 0u; j < state.count; ++j )
        {
            state.pEntries[ j ] = ClientFluidChunkEntry{ emptyHash, pChangeMasks[ j ], FluidCursorStart, 0u };
        }
    }

    // Must run before this update's sends: it reads each chunk's changedBlobs before hashRegions
    // is called, then remembers the fluid and its revision.
    void ServerFluidSynchronizationState::updateClientChunks( VoxelFluid* pFluid )
    {
        // The smaller of the two counts, so a fluid with a different chunk count is never indexed
        // past either array.
        const uint64_t count = chunkCount < pFluid->syncChunkCount ? chunkCount : pFluid->syncChunkCount;
        // Nothing marked since the last hashing: every chunk's changed blobs are 0, and only a client still in its
        // backlog has a count to work out.
        const bool unchanged = pTakenFluid == pFluid && takenSyncRevision == pFluid->syncRevision;
        uint64_t changed = 0u;
        // pChangeMasks collects every blob that ever changed per chunk; changed counts the chunks
        // with changes in this update.
        for( uint64_t j = 0u; j < count && !unchanged; ++j )
        {
            const uint64_t dirty = pFluid->pSyncChunks[ j ].changedBlobs;
            pChangeMasks[ j ] |= dirty;
            changed += dirty != 0u ? 1u : 0u;
        }
        for( ClientFluidState& client : clients )
        {
            // With no new marks a client past Initial has nothing new to count, and its pending
            // count is reported as 0.
            if( unchanged && client.state != ClientFluidSyncState_Initial )
            {
                client.pendingCount = 0u;
                continue;
            }
            uint64_t backlog = 0u;
            for( uint64_t j = 0u; j < count; ++j )
            {
                ClientFluidChunkEntry& entry = client.pEntries[ j ];
                entry.pendingMask |= pFluid->pSyncChunks[ j ].changedBlobs;
                // The client lacks every blob that ever changed in that chunk.
                backlog += ( entry.pendingMask != 0u && entry.pendingMask == pChangeMasks[ j ] ) ? 1u : 0u;
            }
            // A backlog no larger than this update's fresh changes ends the Initial phase.
            // Example: 2 chunks changed and 2 chunks fully lacking gives EndMarkerDue. Otherwise
            // the backlog is reported only while still Initial.
            if( backlog <= changed )
            {
                client.pendingCount = 0u;
                if( client.state == ClientFluidSyncState_Initial )
                {
                    client.state = ClientFluidSyncState_EndMarkerDue;
                }
            }
            else
            {
                client.pendingCount = client.state == ClientFluidSyncState_Initial ? uint16_t( backlog ) : uint16_t( 0u );
            }
        }
        // Rehashing only follows possible changes, and only after the masks above took the changed
        // blobs.
        if( !unchanged )
        {
            pFluid->hashRegions();
        }
        pTakenFluid = pFluid;
        takenSyncRevision = pFluid->syncRevision;
    }

    bool ServerFluidSynchronizationState::chooseNextChunk( ClientFluidState* pClient, const VoxelFluid* pFluid,
                                                           const VoxelCoordinates& centre, uint64_t now,
                                                           uint64_t resendAge )
    {
        // currentChunk is cleared first, so a false answer always leaves the client without a
        // chunk.
        const uint16_t previous = pClient->currentChunk;
        pClient->currentChunk = NoFluidChunk;
        // The quiet shortcut holds only for a choice over all chunks; after a finished chunk a
        // full scan is needed.
        if( previous == NoFluidChunk && pClient->isQuietAt( now, resendAge, pFluid->syncRevision ) )
        {
            return false;
        }
        pClient->quiet = false;
        float best = FluidScoreNone;
        bool waiting = false;
        uint64_t nextDue = FluidNeverResend;  // the first time a chunk waiting for its resend age falls due
        const uint64_t count = pClient->count < pFluid->syncChunkCount ? pClient->count : pFluid->syncChunkCount;
        // Indices must stay below NoFluidChunk to fit the uint16 and never equal the sentinel.
        for( uint64_t j = 0u; j < count && j < NoFluidChunk; ++j )
        {
            if( j == previous )
            {
                continue;
            }
            ClientFluidChunkEntry& entry = pClient->pEntries[ j ];
            // A chunk whose acked checksum matches the current one needs nothing, and its pending
            // blobs are dropped.
            if( entry.ackedCrc == getChunkChecksum( pFluid, j ) )
            {
                entry.pendingMask = 0u;
                continue;
            }
            const uint64_t age = now > entry.lastSentTime ? now - entry.lastSentTime : 0u;
            if( age < resendAge )
            {
                waiting = true;
                // The due time saturates at FluidNeverResend rather than overflowing; the earliest
                // due time bounds the quiet span.
                const uint64_t due = entry.lastSentTime <= FluidNeverResend - resendAge ? entry.lastSentTime + resendAge
                                                                                        : FluidNeverResend;
                nextDue = due < nextDue ? due : nextDue;
                continue;
            }
            const FluidSyncChunk& chunk = pFluid->pSyncChunks[ j ];
            // The chunk's centre, 16 voxels into each axis from its corner.
            const float dx = float( centre.x ) - float( chunk.x0 + 16u );
            const float dy = float( centre.y ) - float( chunk.y0 + 16u );
            const float dz = float( centre.z ) - float( chunk.z0 + 16u );
            const float score = computeFluidChunkScore( dx * dx + dy * dy + dz * dz, age, entry.lastSentTime );
            // With <= a tie goes to the later index.
            if( score <= best )
            {
                best = score;
                pClient->currentChunk = uint16_t( j );
            }
        }
        // The chunk just finished was not looked at: only a choice over all of them can tell that none is due.
        if( pClient->currentChunk == NoFluidChunk && previous == NoFluidChunk )
        {
            pClient->quiet = true;
            pClient->quietWaiting = waiting;
            pClient->quietRevision = pFluid->syncRevision;
            pClient->quietFromTime = now;
            pClient->quietUntilTime = nextDue;
            pClient->quietResendAge = resendAge;
        }
        return pClient->currentChunk != NoFluidChunk;
    }

    // Acks past ReplicationAckCapacity are ignored. An ack for a chunk outside the state or the
    // fluid stops the rest of the message; when it is the end marker the client becomes Steady.
    void ServerFluidSynchronizationState::applyFluidChunkAcks( const FluidChunkAcks& acks, uint32_t client,
                                                               const VoxelFluid* pFluid )
    {
        ClientFluidState& state = clients[ client & 3u ];
        const uint32_t count = acks.ackCount < ReplicationAckCapacity ? acks.ackCount : ReplicationAckCapacity;
        for( uint32_t a = 0u; a < count; ++a )
        {
            const FluidChunkAck& ack = acks.acks[ a ];
            if( ack.chunkId >= state.count || ack.chunkId >= pFluid->syncChunkCount )
            {
                if( ack.chunkId == FluidEndMarkerChunk )
                {
                    state.state = ClientFluidSyncState_Steady;
                }
                return;
            }
            ClientFluidChunkEntry& entry = state.pEntries[ ack.chunkId ];
            // The acked checksum is stored even when it is not the current one, so the chunk stays
            // due; only a matching ack clears its pending blobs and releases it as the current
            // chunk.
            entry.ackedCrc = ack.chunkCrc;
            state.noteEntriesChanged();
            if( ack.chunkCrc == getChunkChecksum( pFluid, ack.chunkId ) )
            {
                entry.pendingMask = 0u;
                if( state.currentChunk == ack.chunkId )
                {
                    state.currentChunk = NoFluidChunk;
                }
            }
        }
    }

    bool fillFluidBlobRecord( FluidBlobData* pRecord, ClientFluidState* pClient, const VoxelFluid* pFluid,
                              uint8_t instanceNr, uint64_t now, FluidBlobEncodeCache* pBlobCache )
    {
        // Returns false with no chunk or one out of range, which makes the caller choose another.
        const uint16_t chunk = pClient->currentChunk;
        if( chunk >= pClient->count || chunk >= pFluid->syncChunkCount )
        {
            return false;
        }
        ClientFluidChunkEntry& entry = pClient->pEntries[ chunk ];
        // Pending blobs at or below the cursor. Example: pending 0b1010 and cursor 63 send blob 3
        // and leave cursor 2, then blob 1 and cursor 0; then nothing is left and the pass ends.
        const uint64_t candidates = entry.pendingMask & getCursorMask( entry.cursor );
        if( candidates == 0u )
        {
            // Pending bits stay: only an ack of the current checksum clears them, else the chunk is resent later.
            entry.cursor = FluidCursorStart;
            // Stamping the end of the pass makes the chunk wait the resend age before it is chosen
            // again.
            entry.lastSentTime = now;
            pClient->noteEntriesChanged();
            return false;
        }
        const uint32_t blob = highestBit( candidates );
        // Sending blob 0 wraps the cursor to 255, which getCursorMask turns into no candidates.
        entry.cursor = uint8_t( blob - 1u );
        pRecord->instanceNr = instanceNr;
        pRecord->chunkId = chunk;
        pRecord->chunkCrc = getChunkChecksum( pFluid, chunk );
        pRecord->pendingCount = pClient->pendingCount;
        pRecord->blobId = uint8_t( blob );
        FluidBlobBuffer buffer{ pRecord->voxelData, 0u, FluidBlobDataCapacity };
        if( pBlobCache != nullptr )
        {
            // Without the cache the fluid encodes the blob itself.
            pBlobCache->encode( pFluid, &buffer, chunk, blob );
        }
        else
        {
            pFluid->encodeBlob( &buffer, chunk, blob );
        }
        pRecord->voxelDataCount = uint32_t( buffer.size );
        return true;
    }

    // Returns true only when a blob was sent, which keeps the client in the current round; any
    // false drops it for this update.
    bool sendFluidBlob( ServerFluidSynchronizationState* pState, IslandReplicationPort* pPort, const VoxelFluid* pFluid,
                        uint8_t instanceNr, uint32_t playerHandle, const VoxelCoordinates& clientPosition, uint64_t now,
                        uint64_t roundTrip, FluidBlobData* pMessage )
    {
        if( pState->sendSwitchedOff )
        {
            return false;
        }
        ClientFluidState* pClient = &pState->clients[ getPlayerSlotIndex( playerHandle ) ];
        // The client position snapped to the centre of its 32-voxel cell, e.g. x 70 becomes 80.
        const VoxelCoordinates centre{ clientPosition.x / 32u * 32u + 16u, clientPosition.y / 32u * 32u + 16u,
                                       clientPosition.z / 32u * 32u + 16u };
        uint64_t resendAge = FluidNeverResend;
        // The resend age is the round trip plus FluidResendDelayNs; an unknown round trip or one
        // whose sum would overflow means no chunk is resent.
        if( roundTrip != FluidNeverResend && roundTrip <= FluidNeverResend - FluidResendDelayNs )
        {
            resendAge = roundTrip + FluidResendDelayNs;
        }
        if( pClient->state != ClientFluidSyncState_EndMarkerDue && pClient->currentChunk == NoFluidChunk &&
            !ServerFluidSynchronizationState::chooseNextChunk( pClient, pFluid, centre, now, resendAge ) )
        {
            return false;
        }
        // The message comes first: without one no blob is taken from the pass.
        MessageHandle handle{};
        if( !pPort->allocateMessage( &handle, playerHandle, ProtocolChannel_FluidReplication ) )
        {
            return false;
        }
        pMessage->instanceNr = instanceNr;
        pMessage->voxelDataCount = 0u;
        const bool endMarker = pClient->state == ClientFluidSyncState_EndMarkerDue;
        if( endMarker )
        {
            pMessage->chunkId = FluidEndMarkerChunk;
            pMessage->chunkCrc = 0u;
            pMessage->pendingCount = 0u;
            pMessage->blobId = 0u;
        }
        else
        {
            // Chunks are tried until one yields a blob; when none does, the allocated message is
            // released.
            while( !fillFluidBlobRecord( pMessage, pClient, pFluid, instanceNr, now, pState->pBlobCache ) )
            {
                if( !ServerFluidSynchronizationState::chooseNextChunk( pClient, pFluid, centre, now, resendAge ) )
                {
                    pPort->releaseMessage( handle );
                    return false;
                }
            }
        }
        const ReplicationWriteResult result = writeAllocatedReplicationMessage(
            pPort, &handle, playerHandle, ProtocolChannel_FluidReplication, pMessage, &FluidBlobDataDescription );
        if( result == ReplicationWriteResult_Overflow )
        {
            traceError( "[server] Fluid size exceed. Chunk Id: %u\n", uint32_t( pClient->currentChunk ) );
            return false;
        }
        // An end marker is sent but answers false, so the client leaves the round; its state stays
        // EndMarkerDue until the marker's ack arrives.
        return result == ReplicationWriteResult_Sent && !endMarker;
    }

    void replicateFluids( ServerFluidSynchronizationState* pState, IslandReplicationPort* pPort, VoxelFluid* pFluid,
                          uint8_t instanceNr, const IslandReplicationClients& clients,
                          const VoxelCoordinates ( &positions )[ MaxPlayerCount ], FluidBlobData* pMessage )
    {
        if( pState == nullptr || pFluid == nullptr || pState->isBusy() )
        {
            return;
        }
        // Only client indices 0..3 take part.
        uint32_t active = clients.takePartMask & 15u;
        uint64_t roundTrips[ MaxPlayerCount ] = {};
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            if( ( active & ( 1u << client ) ) != 0u )
            {
                roundTrips[ client ] = pPort->getRoundTripNs( clients.playerHandles[ client ] );
            }
        }
        if( active != 0u )
        {
            // Chunk state is updated only when someone takes part, and before any send.
            pState->updateClientChunks( pFluid );
        }
        const uint64_t start = pPort->readClockNs();
        // One time for the whole update: every age and every stamped lastSentTime uses it.
        const uint64_t now = start;
        if( pPort->readClockNs() - start >= ReplicationBudgetNs )
        {
            return;
        }
        // Round robin: one blob per active client per cycle, until all clients drop out or the
        // budget runs out.
        while( active != 0u )
        {
            for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
            {
                if( ( active & ( 1u << client ) ) != 0u &&
                    !sendFluidBlob( pState, pPort, pFluid, instanceNr, clients.playerHandles[ client ],
                                    positions[ client ], now, roundTrips[ client ], pMessage ) )
                {
                    active &= ~( 1u << client );
                }
            }
            if( pPort->readClockNs() - start >= ReplicationBudgetNs )
            {
                return;
            }
        }
    }

    void handleFluidChunkAcks( ServerFluidSynchronizationState* pState, const VoxelFluid* pFluid, uint8_t instanceNr,
                               const FluidChunkAcks& acks, uint32_t client )
    {
        // Acks for another island instance, or received while the dungeon thread edits, are
        // dropped.
        if( pState == nullptr || pFluid == nullptr || pState->isBusy() || acks.instanceNr != instanceNr )
        {
            return;
        }
        pState->applyFluidChunkAcks( acks, client & 3u, pFluid );
    }

    bool receiveFluidChunkAcks( ServerFluidSynchronizationState* pState, const VoxelFluid* pFluid, uint8_t instanceNr,
                                const uint8_t* pData, uint64_t size, uint32_t client )
    {
        FluidChunkAcks acks;
        // False only for bytes that do not parse; parsed acks that handleFluidChunkAcks ignores
        // still answer true.
        if( !readFluidChunkAcks( &acks, pData, size, client & 3u ) )
        {
            return false;
        }
        handleFluidChunkAcks( pState, pFluid, instanceNr, acks, client );
        return true;
    }
}  // namespace quor
