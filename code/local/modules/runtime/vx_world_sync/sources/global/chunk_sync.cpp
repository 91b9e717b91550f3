/*
 * Streams voxel chunks from the server's island world to up to four clients, one blob of one chunk
 * per message, and keeps the height map and fluid solids in step with chunk contents. Each client
 * has a table of entries that mirror the world's chunk records slot by slot, recording the
 * acknowledged version, a blob cursor and pass timing. replicateChunkUpdates repeatedly asks
 * fillNextChunkUpdate for a client's next blob, writes it, and on success calls
 * markChunkUpdateSent to advance the cursor. Acks that come back through receiveChunkAcks and
 * applyChunkAcks set the acknowledged version, which makes a chunk skipped until its checksum
 * changes again.
 */
#include "vx_world_sync/sources/global/chunk_sync.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/xx_hash.h"
#include "entity/sources/global/player_count.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world_sync/sources/global/island_replication_port.h"
#include "vx_world_sync/sources/global/server_messaging.h"
#include "vx_world/sources/global/voxel_height_map.h"

#include <cstring>
#include <new>

namespace quor
{
    // Blob send orders used when a whole chunk is sent: the row is picked by passCount modulo
    // ChunkBlobOrderCount and the column by the entry's cursor, so successive passes over the same
    // chunk visit its blobs in a different order.
    const uint64_t chunkBlobOrder[ ChunkBlobOrderCount ][ ChunkBlobCount ] = {
        { 31, 40, 21, 12, 27, 50, 51, 58, 14, 33, 11, 52, 60, 38, 15, 62, 30, 13, 63, 5,  39, 56,
          7,  28, 16, 3,  44, 0,  20, 23, 2,  49, 54, 41, 35, 17, 34, 53, 8,  46, 29, 32, 19, 26,
          22, 61, 43, 42, 18, 9,  47, 25, 4,  10, 57, 37, 59, 1,  55, 24, 45, 6,  48, 36 },
        { 47, 24, 9,  26, 15, 27, 5,  19, 22, 57, 48, 32, 35, 31, 50, 7,  42, 36, 59, 14, 1,  10,
          25, 56, 54, 30, 37, 43, 23, 21, 33, 20, 46, 52, 55, 3,  62, 58, 13, 51, 49, 12, 41, 60,
          16, 44, 39, 63, 18, 6,  40, 53, 29, 61, 28, 17, 0,  45, 38, 11, 34, 4,  8,  2 },
        { 15, 41, 10, 27, 1,  2,  26, 39, 45, 25, 36, 61, 53, 46, 13, 22, 60, 8,  32, 54, 31, 40,
          51, 42, 23, 12, 24, 7,  56, 17, 43, 16, 11, 19, 20, 21, 47, 34, 59, 5,  0,  55, 29, 37,
          50, 57, 30, 49, 33, 28, 4,  52, 3,  62, 44, 38, 9,  18, 35, 63, 14, 6,  58, 48 },
        { 0,  51, 23, 52, 30, 62, 34, 35, 53, 47, 20, 42, 29, 54, 14, 28, 15, 17, 24, 40, 22, 13,
          49, 21, 56, 41, 55, 2,  48, 60, 26, 3,  6,  36, 18, 46, 4,  33, 61, 9,  5,  11, 19, 27,
          39, 1,  50, 63, 44, 38, 10, 8,  16, 32, 25, 58, 7,  31, 59, 12, 43, 45, 37, 57 },
        { 34, 39, 7,  47, 58, 36, 63, 0,  33, 25, 44, 9,  11, 30, 28, 29, 6,  4,  48, 15, 24, 45,
          2,  16, 1,  3,  8,  18, 14, 49, 51, 55, 42, 20, 50, 26, 12, 22, 32, 13, 19, 38, 43, 57,
          41, 31, 54, 27, 10, 40, 53, 17, 56, 52, 21, 23, 35, 37, 5,  46, 59, 62, 60, 61 } };

    // Returns an entry to the "nothing known" state: no acked version, no pass in progress, and
    // fullSend set so the next pass walks every blob through chunkBlobOrder rather than a
    // changed-blob list.
    void ClientChunkEntry::reset()
    {
        ackedVersion = NoAckedVersion;
        lastBlobSentTick = NoTick;
        passCompletedTick = NoTick;
        memset( changedBlobs, 0, sizeof( changedBlobs ) );
        changedBlobCount = 0u;
        cursor = 0u;
        fullSend = 1u;
        passCount = 0u;
    }

    // Builds the state in a fixed order (world, height map, one entry table per client, blob kind
    // cache), stopping further allocations as soon as one step fails. On any failure destroy is
    // used to release whatever was already built, so the caller gets either a complete state or
    // nullptr.
    ServerWorldSynchronizationState* ServerWorldSynchronizationState::create( MemoryAllocator* pAllocator,
                                                                              const CreateParameters& parameters )
    {
        // The size is only validated here when no header is given, because with a header the
        // island size comes from the header itself.
        if( parameters.pHeader == nullptr && !isIslandSizeValid( parameters.size ) )
        {
            return nullptr;
        }
        void* pMemory = pAllocator->allocate( sizeof( ServerWorldSynchronizationState ), 16u, 0u,
                                              "new:ServerWorldSynchronizationState" );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        ServerWorldSynchronizationState* pState = new( pMemory ) ServerWorldSynchronizationState();
        pState->pAllocator = pAllocator;
        pState->instanceNr = parameters.instanceNr;
        pState->pFluid = parameters.pFluid;
        pState->pBlockTypeFlags = parameters.pBlockTypeFlags;
        pState->pSetUpContext = parameters.pSetUpContext;
        pState->rights.modificationDisabled = parameters.modificationDisabled ? 1u : 0u;
        // The rights context points into this object's own rights field, so it stays valid only as
        // long as the state itself.
        pState->rightsContext = VoxelRightsContext{ nullptr, &pState->rights, parameters.gameplayMode };
        // World chunk storage may use a separate allocator; the height map, client tables and blob
        // kinds always use the main one, which destroy relies on.
        MemoryAllocator* pWorldAllocator =
            parameters.pWorldAllocator != nullptr ? parameters.pWorldAllocator : pAllocator;
        const IslandSize size = parameters.pHeader != nullptr ? parameters.pHeader->islandSize : parameters.size;
        bool built = false;
        if( parameters.pHeader != nullptr )
        {
            built = pState->world.init( pWorldAllocator, parameters.pHeader, parameters.ppAnalyses );
        }
        else
        {
            pState->world.pAllocator = pWorldAllocator;
            pState->world.chunks.pAllocator = pWorldAllocator;
            built = isIslandSizeValid( size ) && pState->world.chunks.create( size );
        }
        const uint64_t chunkCount = getIslandChunkCount( size );
        pState->pHeightMap = built ? VoxelHeightMap::create( pAllocator, pState->world.chunks.boxMin,
                                                             pState->world.chunks.boxMax, true )
                                   : nullptr;
        built = built && pState->pHeightMap != nullptr;
        for( ClientChunkTable& table : pState->clientTables )
        {
            // Each table gets room for every chunk of the island, so growClientChunkTable never
            // has to reallocate; capacity stays 0 when allocation fails or was skipped.
            table.pEntries = built ? static_cast< ClientChunkEntry* >( pAllocator->allocate(
                                         chunkCount * sizeof( ClientChunkEntry ), 16u, 0u, "ClientSyncStateReqChunk" ) )
                                   : nullptr;
            table.count = 0u;
            table.capacity = table.pEntries != nullptr ? chunkCount : 0u;
            built = built && table.pEntries != nullptr;
        }
        // Allocated zeroed so every blob starts with known == 0 and is classified lazily on first
        // send.
        pState->pBlobKinds = built ? static_cast< BlobKindEntry* >(
                                         pAllocator->allocate( chunkCount * ChunkBlobCount * sizeof( BlobKindEntry ), 16u,
                                                               AllocationFlag_Zero, "CompressedVoxel" ) )
                                   : nullptr;
        pState->blobKindSlots = pState->pBlobKinds != nullptr ? chunkCount : 0u;
        if( !built || pState->pBlobKinds == nullptr )
        {
            traceError( "[ServerWorldSynchronizationState::create] Out of memory for an island of %u x %u x %u.\n",
                        size.width, size.height, size.depth );
            destroy( pState );
            return nullptr;
        }
        return pState;
    }

    // Accepts a partially built state from create: every pointer is checked or freed only if set
    // before the object itself is deleted.
    void ServerWorldSynchronizationState::destroy( ServerWorldSynchronizationState* pState )
    {
        if( pState == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pState->pAllocator;
        MemoryAllocator::freeIfSet( pAllocator, pState->pBlobKinds );
        for( ClientChunkTable& table : pState->clientTables )
        {
            MemoryAllocator::freeIfSet( pAllocator, table.pEntries );
        }
        if( pState->pHeightMap != nullptr )
        {
            VoxelHeightMap::destroy( pAllocator, pState->pHeightMap );
        }
        pState->world.release();
        MemoryAllocator::deleteObject( pAllocator, pState );
    }

    // Only the first count entries are reset; chunk indices are kept, so the table still mirrors
    // the world's record slots.
    void ServerWorldSynchronizationState::resetClientChunks( uint32_t client )
    {
        ClientChunkTable& table = clientTables[ client & 3u ];
        for( uint64_t i = 0u; i < table.count; ++i )
        {
            table.pEntries[ i ].reset();
        }
        table.noteEntriesChanged();
    }

    // Always returns true; clears the client's chunk progress, forgets its rate-limited warnings
    // and sets its modification right.
    bool ServerWorldSynchronizationState::resetClient( uint32_t client, bool canModify )
    {
        resetClientChunks( client );
        forgetRateLimitedSource( &clientWarnings, client & 3u );
        IslandModificationRights::setUserCanModify( &rights, client & 3u, canModify );
        return true;
    }

    // Appends entries for records loaded since the last call, keeping entry i tied to record slot
    // i. For example, with 10 records, capacity 8 and count 5, entries 5 to 7 are added and count
    // becomes 8.
    void ServerWorldSynchronizationState::growClientChunkTable( uint32_t client )
    {
        ClientChunkTable& table = clientTables[ client & 3u ];
        const uint64_t loaded = world.chunks.recordCount < table.capacity ? world.chunks.recordCount : table.capacity;
        // The change is noted only when entries are actually added.
        if( table.count < loaded )
        {
            table.noteEntriesChanged();
        }
        for( ; table.count < loaded; ++table.count )
        {
            ClientChunkEntry& entry = table.pEntries[ table.count ];
            entry.chunkIndex = world.chunks.pRecords[ table.count ].index;
            entry.reset();
        }
    }

    // Slots at or past recordCount report the empty checksum, which fillNextChunkUpdate sends as
    // an empty chunk.
    uint32_t ServerWorldSynchronizationState::getSlotVersion( uint64_t slot ) const
    {
        return slot < world.chunks.recordCount ? world.chunks.pRecords[ slot ].checksum : EmptyChunkChecksum;
    }

    uint32_t ServerWorldSynchronizationState::getChunkVersion( ChunkIndex index ) const
    {
        const ChunkRecord* pRecord = world.chunks.findChunk( index );
        return pRecord != nullptr ? pRecord->checksum : EmptyChunkChecksum;
    }

    // Classifies one blob by hashing its raw voxels and comparing with the empty and dirt
    // checksums; anything else is Mixed and must be sent as data. Out-of-range arguments leave the
    // cache untouched.
    void ServerWorldSynchronizationState::updateChunkBlobKind( uint64_t slot, uint32_t blob )
    {
        if( slot >= world.chunks.recordCount || slot >= blobKindSlots || blob >= ChunkBlobCount )
        {
            return;
        }
        const uint32_t hash = computeXxHash32( world.chunks.pRecords[ slot ].voxels + blob * ChunkBlobSize, ChunkBlobSize );
        const BlobUpdateType kind = hash == EmptyBlobChecksum ? BlobUpdateType_Empty
                                    : hash == DirtBlobChecksum ? BlobUpdateType_Dirt
                                                               : BlobUpdateType_Mixed;
        // Stores known = 1 together with the kind so the hash is computed once per blob until the
        // cache entry is cleared.
        pBlobKinds[ slot * ChunkBlobCount + blob ] = BlobKindEntry{ 1u, uint8_t( kind ) };
    }

    // Copies one uncompressed blob into the message; the blob index is masked to the 64 blobs of a
    // chunk.
    void fillMixedBlob( ChunkUpdateMessage* pMessage, const ChunkRecord& record, uint32_t blob )
    {
        pMessage->blobUpdateType = BlobUpdateType_Mixed;
        memcpy( pMessage->blobData, record.voxels + ( blob & 63u ) * ChunkBlobSize, ChunkBlobSize );
        pMessage->blobDataCount = ChunkBlobSize;
    }

    // Picks the next chunk blob for one client and fills the message, returning false when nothing
    // needs sending. Entries whose acked version matches the current checksum are skipped; an
    // unacked entry that has never finished a pass wins at once; otherwise the due entry with the
    // oldest completed pass wins.
    bool ServerWorldSynchronizationState::fillNextChunkUpdate( ChunkUpdateMessage* pMessage, uint32_t client,
                                                               uint64_t tick )
    {
        growClientChunkTable( client );
        ClientChunkTable& table = clientTables[ client & 3u ];
        // A quiet table is skipped without scanning while isQuietAt holds for this tick and voxel
        // revision.
        if( table.isQuietAt( tick, world.chunks.voxelRevision ) )
        {
            return false;
        }
        uint64_t chosen = table.count;
        uint64_t oldest = NoTick;
        uint64_t nextDue = NoTick;  // the first tick a waiting resend falls due
        // Scans from the highest slot down, so among never-completed entries the highest slot is
        // chosen first.
        for( uint64_t i = table.count; i-- > 0u; )
        {
            const ClientChunkEntry& entry = table.pEntries[ i ];
            const uint32_t version = getSlotVersion( i );
            // A checksum of all ones is never taken as acknowledged: it equals the "none" mark.
            if( version != NoAckedVersion && entry.ackedVersion == version )
            {
                continue;
            }
            if( entry.passCompletedTick == NoTick )
            {
                chosen = i;
                break;
            }
            // A completed pass is resent only after ChunkResendTicks; e.g. with a pass finished at
            // tick 100, the entry is due again once tick - 100 >= ChunkResendTicks.
            if( tick - entry.passCompletedTick >= ChunkResendTicks )
            {
                if( oldest == NoTick || entry.passCompletedTick < oldest )
                {
                    oldest = entry.passCompletedTick;
                    chosen = i;
                }
            }
            else if( entry.passCompletedTick + ChunkResendTicks < nextDue )
            {
                // Not yet due: passCompletedTick <= tick here (an older tick would have wrapped to due).
                nextDue = entry.passCompletedTick + ChunkResendTicks;
            }
        }
        // Nothing to send: the table is marked quiet at the current revision, with quietUntilTick
        // set to the earliest pending resend, or NoTick if none is pending.
        if( chosen == table.count )
        {
            table.quiet = true;
            table.quietRevision = world.chunks.voxelRevision;
            table.quietFromTick = tick;
            table.quietUntilTick = nextDue;
            return false;
        }
        const ClientChunkEntry& entry = table.pEntries[ chosen ];
        const uint32_t version = getSlotVersion( chosen );
        pMessage->instanceNr = instanceNr;
        pMessage->version = version;
        pMessage->chunkId = entry.chunkIndex;
        // Load count and slot are narrowed to 16 bits for the message.
        pMessage->loadedChunksCount = uint16_t( world.chunks.recordCount );
        pMessage->chunkLoadIndex = uint16_t( chosen );
        pMessage->blobDataCount = 0u;
        // An empty chunk needs no blob data; the message alone tells the client the chunk is
        // empty.
        if( version == EmptyChunkChecksum )
        {
            pMessage->blobIndex = 0u;
            pMessage->blobUpdateType = BlobUpdateType_Empty;
            return true;
        }
        uint32_t blob = 0u;
        // Full passes and entries without a changed-blob list use the table order; otherwise the
        // cursor indexes the changed-blob list, falling back to its first element if the cursor
        // has run past it.
        if( entry.fullSend != 0u || entry.changedBlobCount == 0u )
        {
            blob = uint32_t( chunkBlobOrder[ entry.passCount % ChunkBlobOrderCount ][ entry.cursor & 63u ] & 0xffu );
        }
        else
        {
            blob = entry.changedBlobs[ entry.cursor < entry.changedBlobCount ? entry.cursor : 0u ];
        }
        blob &= 63u;
        pMessage->blobIndex = uint8_t( blob );
        BlobKindEntry& kind = pBlobKinds[ chosen * ChunkBlobCount + blob ];
        if( kind.known == 0u )
        {
            updateChunkBlobKind( chosen, blob );
        }
        // Empty and Dirt blobs carry no data, only their kind; Mixed blobs carry the raw voxels.
        pMessage->blobUpdateType = BlobUpdateType( kind.kind );
        if( kind.kind == BlobUpdateType_Mixed )
        {
            fillMixedBlob( pMessage, world.chunks.pRecords[ chosen ], blob );
            if( traceSends )
            {
                traceInfo( "[server] Sending mixed chunkIndex %4u, blob %2u without compression.\n",
                           uint32_t( chosen ), blob );
            }
        }
        return true;
    }

    // Advances the client's progress only after a message was actually written, so an unwritten
    // blob is chosen again on the next call.
    void ServerWorldSynchronizationState::markChunkUpdateSent( const ChunkUpdateMessage& message, uint32_t client,
                                                               uint64_t tick )
    {
        ClientChunkTable& table = clientTables[ client & 3u ];
        // A slot that is no longer in the table is ignored.
        if( message.chunkLoadIndex >= table.count )
        {
            return;
        }
        ClientChunkEntry& entry = table.pEntries[ message.chunkLoadIndex ];
        table.noteEntriesChanged();
        const ChunkRecord* pRecord = world.chunks.findChunk( message.chunkId );
        if( traceSends )
        {
            traceInfo( "[server] Sending Chunk %4u to client %u Server Version 0x%08x Blob %u 0x%08x\n",
                       message.chunkId, client, pRecord != nullptr ? pRecord->checksum : 0u, uint32_t( message.blobIndex ),
                       computeXxHash32( message.blobData, message.blobDataCount ) );
        }
        const bool hasContent = pRecord != nullptr && pRecord->checksum != EmptyChunkChecksum;
        entry.lastBlobSentTick = tick;
        // Empty or missing chunks finish their pass with one message.
        if( !hasContent )
        {
            entry.cursor = 0u;
            entry.passCompletedTick = tick;
            return;
        }
        // A pass covers the changed-blob list when there is one, else all 64 blobs. For example,
        // with changedBlobCount 3 the cursor goes 1, 2, then 3 exceeds last = 2, so the pass
        // completes, passCount increments and the cursor returns to 0.
        const uint64_t last = entry.changedBlobCount != 0u ? entry.changedBlobCount - 1u : ChunkBlobCount - 1u;
        entry.cursor = uint8_t( entry.cursor + 1u );
        if( entry.cursor <= last )
        {
            return;
        }
        entry.passCount += 1u;
        entry.cursor = 0u;
        entry.passCompletedTick = tick;
    }

    // Records which version of each listed chunk the client has; acks for indices outside the map,
    // for unloaded chunks, or for slots whose entry holds another chunk are dropped.
    void ServerWorldSynchronizationState::applyChunkAcks( const VoxelWorldChunkAcks& acks, uint32_t client )
    {
        ClientChunkTable& table = clientTables[ client & 3u ];
        // At most ReplicationAckCapacity acks are read, whatever count the message claims.
        const uint32_t count = acks.chunkAckCount < ReplicationAckCapacity ? acks.chunkAckCount : ReplicationAckCapacity;
        for( uint32_t a = 0u; a < count; ++a )
        {
            const ChunkAck& ack = acks.chunkAcks[ a ];
            if( ack.chunkId >= world.chunks.indexMapSize )
            {
                continue;
            }
            // A client's ack never creates a chunk: an empty record would later be saved for it.
            const ChunkRecord* pRecord = world.chunks.findChunk( ack.chunkId );
            if( pRecord == nullptr )
            {
                // An ack for an unloaded chunk is only checked against the box to warn about
                // out-of-range indices, rate limited per client.
                const VoxelCoordinates origin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( ack.chunkId ) );
                if( origin.x >= world.chunks.getMaxX() || origin.y >= world.chunks.getMaxY() || origin.z >= world.chunks.getMaxZ() )
                {
                    traceRateLimited( &clientWarnings, getTimeNs(), TraceLevel_Warning, client & 3u,
                                      "[getNewChunk::load] New Chunk is out of Box %u %u %u\n", origin.x, origin.y,
                                      origin.z );
                }
                continue;
            }
            if( traceSends )
            {
                traceInfo( "[server] Client %u acked version 0x%08x of chunk %4u.\n", client & 3u, ack.version,
                           uint32_t( ack.chunkId ) );
            }
            const uint64_t slot = world.chunks.pIndexMap[ ack.chunkId ];
            if( slot >= table.count || table.pEntries[ slot ].chunkIndex != ack.chunkId )
            {
                continue;
            }
            ClientChunkEntry& entry = table.pEntries[ slot ];
            if( entry.ackedVersion == NoAckedVersion || entry.ackedVersion != ack.version )
            {
                table.noteEntriesChanged();
                entry.ackedVersion = ack.version;
                // When the client holds the current version, pending full or partial sends are
                // cancelled; fillNextChunkUpdate then skips the entry because ackedVersion equals
                // the checksum.
                if( ack.version == pRecord->checksum )
                {
                    entry.fullSend = 0u;
                    entry.changedBlobCount = 0u;
                }
            }
        }
    }

    // Returns the record for a chunk, creating it if needed, and reports its slot as its offset
    // within the record array; on failure pSlot is left unchanged.
    ChunkRecord* ServerWorldSynchronizationState::getOrCreateRecord( ChunkIndex index, uint64_t* pSlot )
    {
        ChunkRecord* pRecord = world.chunks.getOrCreateChunk( index );
        if( pRecord == nullptr )
        {
            return nullptr;
        }
        *pSlot = uint64_t( pRecord - world.chunks.pRecords );
        return pRecord;
    }

    // Loads a chunk's contents into the height map and fluid, including air voxels so that cleared
    // cells are written too.
    void ServerWorldSynchronizationState::loadChunkIntoFluid( ChunkIndex index )
    {
        uint64_t slot = 0u;
        const ChunkRecord* pRecord = getOrCreateRecord( index, &slot );
        if( pRecord != nullptr )
        {
            applyChunkToFluidAndHeight( *pRecord, true );
        }
    }

    // Walks every column of the chunk that lies inside the height map, reading voxels through the
    // chunk's Morton table. Each colliding voxel raises the column height to one above it, and
    // each voxel inside the fluid volume sets that cell's displacement, collision and camera
    // flags. When includeAir is false, air voxels change neither height nor fluid.
    void ServerWorldSynchronizationState::applyChunkToFluidAndHeight( const ChunkRecord& record, bool includeAir )
    {
        const VoxelCoordinates origin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( record.index ) );
        const uint32_t* pOrder = getChunkMortonTable();
        const uint64_t width = pHeightMap->getWidth();
        const uint64_t depth = pHeightMap->getDepth();
        for( uint32_t dx = 0u; dx < ChunkSize; ++dx )
        {
            for( uint32_t dz = 0u; dz < ChunkSize; ++dz )
            {
                const uint32_t x = origin.x + dx;
                const uint32_t z = origin.z + dz;
                if( x >= width || z >= depth )
                {
                    continue;
                }
                // The lowest chunk of a column starts it afresh; higher ones only raise it.
                uint8_t height = origin.y == 0u ? uint8_t( 0u ) : pHeightMap->getHeight( x, z );
                const uint32_t* pColumn = pOrder + dx * ChunkSize * ChunkSize + dz * ChunkSize;
                for( uint32_t dy = 0u; dy < ChunkSize; ++dy )
                {
                    const uint32_t y = origin.y + dy;
                    const uint8_t v = record.voxels[ pColumn[ dy ] ];
                    if( v == 0u && !includeAir )
                    {
                        continue;
                    }
                    const bool collides = doesVoxelCollide( v );
                    // Heights are bytes: a voxel at y = 255 cannot raise its column to 256.
                    if( collides && y + 1u <= 255u && uint8_t( y + 1u ) > height )
                    {
                        height = uint8_t( y + 1u );
                    }
                    // Fluid cells are only touched when a fluid exists and contains the cell;
                    // without block type flags no voxel counts as displacing fluid.
                    if( pFluid != nullptr && pFluid->contains( x, y, z ) )
                    {
                        const bool displaces =
                            pBlockTypeFlags != nullptr && ( pBlockTypeFlags[ v ] & BlockTypeDataFlags_DisplacesFluid ) != 0u;
                        pFluid->setSolid( pFluid->getCell( x, y, z ), displaces, collides, doesVoxelBlockCamera( v ) );
                    }
                }
                pHeightMap->setHeight( x, z, height );
            }
        }
    }

    // Sends chunk blobs in rounds: each round gives every active client one message, and a client
    // leaves the active set once it has nothing more to send or its session returns no message.
    // Rounds continue until no client is active or the time budget is spent.
    void replicateChunkUpdates( ServerWorldSynchronizationState* pState, IslandReplicationPort* pPort,
                                const IslandReplicationClients& clients, uint64_t tick, ChunkUpdateMessage* pMessage )
    {
        if( pState == nullptr || pState->isBusy() )
        {
            return;
        }
        // Only the low four bits of the take-part mask are used as client slots.
        uint32_t active = clients.takePartMask & 15u;
        const uint64_t start = pPort->readClockNs();
        if( pPort->readClockNs() - start >= ReplicationBudgetNs )
        {
            return;
        }
        while( active != 0u )
        {
            for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
            {
                if( ( active & ( 1u << client ) ) == 0u )
                {
                    continue;
                }
                if( !pState->fillNextChunkUpdate( pMessage, client, tick ) )
                {
                    active &= ~( 1u << client );
                    continue;
                }
                const ReplicationWriteResult result =
                    writeReplicationMessage( pPort, clients.playerHandles[ client ], ProtocolChannel_IslandReplication,
                                             pMessage, &ChunkUpdateMessageDescription );
                if( result == ReplicationWriteResult_NoMessage )
                {
                    // The session has no message for this client: the cycle ends here.
                    active &= ~( 1u << client );
                    break;
                }
                // An overflowed message is not marked as sent, so the same blob is chosen again in
                // a later round or call.
                if( result == ReplicationWriteResult_Overflow )
                {
                    traceInfo( "Discarded ChunkUpdate %i Blob %i\n", int32_t( pMessage->chunkId ),
                               int32_t( pMessage->blobIndex ) );
                    continue;
                }
                pState->markChunkUpdateSent( *pMessage, client, tick );
            }
            // The budget is checked once per round, so a round may run past it.
            if( pPort->readClockNs() - start >= ReplicationBudgetNs )
            {
                return;
            }
        }
    }

    // Acks are ignored while the state is busy, when they belong to another world instance, or
    // when they are empty.
    void handleChunkAcks( ServerWorldSynchronizationState* pState, const VoxelWorldChunkAcks& acks, uint32_t client )
    {
        if( pState == nullptr || pState->isBusy() || acks.instanceNr != pState->instanceNr || acks.chunkAckCount == 0u )
        {
            return;
        }
        pState->applyChunkAcks( acks, client & 3u );
    }

    // Returns false only when the acks cannot be parsed; parsed acks count as received even if
    // handleChunkAcks ignores them.
    bool receiveChunkAcks( ServerWorldSynchronizationState* pState, const uint8_t* pData, uint64_t size,
                           uint32_t client )
    {
        VoxelWorldChunkAcks acks;
        if( !readVoxelWorldChunkAcks( &acks, pData, size, client & 3u ) )
        {
            return false;
        }
        handleChunkAcks( pState, acks, client );
        return true;
    }
}  // namespace quor
