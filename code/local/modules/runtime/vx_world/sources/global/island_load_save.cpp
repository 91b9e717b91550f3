/*
 * Reads and writes an island's voxel chunks, fluids and analyses in a save container, cut into
 * resumable steps. startLoad lists the container's chunk blob keys and prepares the chunk store.
 * Each later load call then does one step, advancing Chunks, FluidList, FluidChunks, Analyses and
 * finally Done, and returns ErrorId_TimeOut while work remains. saveIslandHeader resets an
 * IslandSaveState and writes the header blob, after which save advances Chunks, FluidSetUp,
 * FluidChunks, Analyses and Done the same way. loadAll and startSave simply repeat these calls
 * until they finish. acceptsIslandFile turns away island files whose chunks lie outside the
 * recorded box.
 */
#include "vx_world/sources/global/island_load_save.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_image.h"
#include "vx_world/sources/global/chunk_entities.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <algorithm>
#include <cstring>

namespace quor
{
    namespace
    {
        // The same name is passed to both load and save for a kind, so saved sections can be found
        // again only while this table keeps its order and spelling.
        constexpr const char* s_analysisNames[ IslandAnalysisKindCount ] = { "BattleField", "CaveFloor", "Forest",
                                                                              "UnderWater", "RandomOnSurface" };

        // The key list holds room for every chunk of the island's box.
        bool reserveChunkBlobKeys( IslandHandler* pHandler, uint64_t count )
        {
            SaveBlobIdArray& keys = pHandler->chunkBlobKeys;
            // An existing buffer that is large enough is reused without being cleared; the caller
            // resets the count.
            if( keys.pIds != nullptr && keys.capacity >= count )
            {
                return true;
            }
            MemoryAllocator::freeIfSet( pHandler->pAllocator, keys.pIds );
            // The struct is cleared before the new allocation, so a failed allocation leaves a
            // null pointer with capacity 0 rather than a freed pointer.
            keys = SaveBlobIdArray{};
            keys.pIds = static_cast< SaveBlobId* >( pHandler->pAllocator->allocate(
                count * sizeof( SaveBlobId ), 16u, 0u, "IslandHandlerChunkBlobKeys" ) );
            if( keys.pIds == nullptr )
            {
                return false;
            }
            keys.capacity = uint32_t( count );
            return true;
        }

        // The origin is written even when the chunk is outside, so callers can report it. Each
        // axis uses a strict comparison, so in a box 64 voxels wide a chunk with origin x = 64
        // lies outside.
        bool isChunkInBox( const IslandSize& size, ChunkIndex index, VoxelCoordinates* pOrigin )
        {
            *pOrigin = decodeVoxelMortonIndexInteger( getChunkFirstVoxel( index ) );
            return pOrigin->x < size.width && pOrigin->y < size.height && pOrigin->z < size.depth;
        }

        bool acceptsIslandFile( const SaveContainerImageExpectation& expectation, const uint8_t* pImage,
                                uint64_t size, const char* pPath )
        {
            // makeIslandFileExpectation packs width, height and depth into values 0 to 2.
            const IslandSize box{ expectation.values[ 0 ], expectation.values[ 1 ], expectation.values[ 2 ] };
            const uint32_t chunkTag = getChunkBlobTag();
            // The box the file's chunks need: each chunk's far corner.
            IslandSize held{ 0u, 0u, 0u };
            bool foreign = false;
            forEachContainerFileBlob( pImage, size,
                                      [ & ]( SaveBlobId id, const uint8_t* /*pBytes*/, uint64_t /*blobSize*/ )
                                      {
                                          const uint32_t index = getSaveBlobIndex( id );
                                          // Blobs with other tags, and chunk indices that cannot
                                          // exist, are skipped and do not count against the file.
                                          if( getSaveBlobTag( id ) != chunkTag || index >= ChunkIndexCount )
                                          {
                                              return;
                                          }
                                          VoxelCoordinates origin{};
                                          // The box test runs before the || so that origin is
                                          // filled for every chunk; with the operands swapped,
                                          // short-circuiting would leave origin at zero after the
                                          // first foreign chunk, and held would be wrong.
                                          foreign = !isChunkInBox( box, index, &origin ) || foreign;
                                          // held is used only in the message, as the smallest box
                                          // that covers every chunk read so far.
                                          held.width = std::max( held.width, origin.x + ChunkSize );
                                          held.height = std::max( held.height, origin.y + ChunkSize );
                                          held.depth = std::max( held.depth, origin.z + ChunkSize );
                                      } );
            if( foreign )
            {
                traceError( "[IslandHandler] The island file '%s' holds chunks of an island of at least %u x %u x %u, "
                            "but the universe records this island as %u x %u x %u: the file is not this island's.\n",
                            pPath, held.width, held.height, held.depth, box.width, box.height, box.depth );
            }
            return !foreign;
        }

        // Returning ErrorId_TimeOut tells the caller to call load again, and resetting step makes
        // the next state start from its first batch.
        ErrorId nextLoadState( IslandLoadState* pState, uint32_t state )
        {
            pState->state = state;
            pState->step = 0u;
            return ErrorId_TimeOut;
        }

        ErrorId nextSaveState( IslandSaveState* pState, uint32_t state )
        {
            pState->state = state;
            pState->step = 0u;
            return ErrorId_TimeOut;
        }

        // A refused chunk document leaves the chunk empty and the load state with the error, which the close
        // reports.
        bool refuseChunkDocument( ChunkRecord* pRecord, SaveDataLoadState* pState )
        {
            memset( pRecord->voxels, 0, sizeof( pRecord->voxels ) );
            pState->setError( ErrorId_InvalidValue );
            pState->leaveObject();
            return false;
        }
    }  // namespace

    const char* getIslandAnalysisBlobName( uint32_t kind )
    {
        // An unknown kind yields an empty name instead of reading past the five-entry table.
        return kind < IslandAnalysisKindCount ? s_analysisNames[ kind ] : "";
    }

    SaveBlobId makeChunkBlobId( ChunkIndex index )
    {
        return makeSaveBlobId( SaveBlobTag_VoxelChunk, index );
    }

    SaveBlobId makeIslandAnalysesBlobId( IslandReference reference )
    {
        // The island reference becomes the blob index, so each island's analyses occupy their own
        // blob in a shared container.
        return makeSaveBlobId( SaveBlobTag_IslandAnalyses, islandReferenceToNumber( reference ) );
    }

    uint32_t getChunkBlobTag()
    {
        return SaveBlobTag_VoxelChunk;
    }

    bool readChunkDocument( ChunkRecord* pRecord, SaveDataLoadState* pState )
    {
        // A document without a Chunk object counts as an empty chunk and is accepted with all
        // voxels zero.
        if( !pState->enterObject( "Chunk" ) )
        {
            memset( pRecord->voxels, 0, sizeof( pRecord->voxels ) );
            return true;
        }
        uint64_t id = 0u;
        // Both a missing id and an id belonging to another chunk refuse the document, so a blob
        // filed under the wrong key cannot overwrite this chunk.
        if( !pState->readUInt64( &id, "id" ) || id != pRecord->index )
        {
            traceError( "[IslandHandler::loadChunk] Chunk %u holds the id %u and is not loaded.\n", pRecord->index,
                        id );
            return refuseChunkDocument( pRecord, pState );
        }
        const uint64_t size = pState->readBinary( pRecord->voxels, sizeof( pRecord->voxels ), "voxelData" );
        // readBinary returns the number of bytes read, and any count other than the exact voxel
        // array size refuses the chunk.
        if( size != sizeof( pRecord->voxels ) )
        {
            traceError( "[IslandHandler::loadChunk] Chunk %u has %u bytes of voxel data instead of %u.\n",
                        pRecord->index, size, ChunkVoxelCount );
            return refuseChunkDocument( pRecord, pState );
        }
        // Prop blocks come back with their props, which place them again.
        for( uint8_t& voxel : pRecord->voxels )
        {
            if( isPropBlock( voxel ) )
            {
                voxel = 0u;
            }
        }
        // Leaving the object only on the accepted path is what matches the enterObject above; the
        // refusal path leaves it inside refuseChunkDocument.
        pState->leaveObject();
        return true;
    }

    namespace
    {
        // A copy of the chunk's voxels when it holds prop blocks; none otherwise (or without memory for the copy).
        uint8_t* keepPropBlocks( const ChunkRecord* pRecord, MemoryAllocator* pAllocator )
        {
            bool hasProps = false;
            for( const uint8_t voxel : pRecord->voxels )
            {
                hasProps = hasProps || isPropBlock( voxel );
            }
            // Without an allocator, or when no voxel is a prop block, nothing is copied and the
            // caller gets null; the caller frees any copy it receives.
            uint8_t* pCopy = hasProps && pAllocator != nullptr
                                 ? static_cast< uint8_t* >( pAllocator->allocate( sizeof( pRecord->voxels ), 16u, 0u,
                                                                                  "KeptPropBlocks" ) )
                                 : nullptr;
            if( pCopy != nullptr )
            {
                memcpy( pCopy, pRecord->voxels, sizeof( pRecord->voxels ) );
            }
            return pCopy;
        }

        void restorePropBlocks( ChunkRecord* pRecord, const uint8_t* pKept )
        {
            // pKept must hold ChunkVoxelCount bytes. A kept prop block returns only to a cell the
            // stored chunk left at 0, so stored solid voxels take precedence over it.
            for( uint32_t offset = 0u; offset < ChunkVoxelCount; ++offset )
            {
                if( pRecord->voxels[ offset ] == 0u && isPropBlock( pKept[ offset ] ) )
                {
                    pRecord->voxels[ offset ] = pKept[ offset ];
                }
            }
        }
    }  // namespace

    bool writeChunkDocument( const ChunkRecord* pRecord, SaveDataSaveState* pState )
    {
        if( !pState->beginObject( "Chunk" ) )
        {
            return false;
        }
        const bool written = pState->writeUInt64( "id", pRecord->index ) &&
                             pState->writeBinary( "voxelData", pRecord->voxels, sizeof( pRecord->voxels ) );
        // endObject runs even after a failed write so the object is closed, and a writer error
        // recorded by either write also makes the result false.
        pState->endObject();
        return written && !pState->hasWriterError();
    }

    bool writeChunkRecord( ChunkRecord* pRecord, SaveDataSaveState* pState, uint32_t saveTime )
    {
        const bool written = writeChunkDocument( pRecord, pState );
        // A forced save leaves lastSaveTick where it was, so it does not push back the next
        // interval-based save.
        if( written && saveTime != ForcedSaveTime )
        {
            pRecord->lastSaveTick = saveTime;
        }
        return written;
    }

    bool IslandHandler::init( MemoryAllocator* pMemoryAllocator, IslandHeader* pIslandHeader,
                              IslandAnalysisBlobPart* const* ppIslandAnalyses )
    {
        pAllocator = pMemoryAllocator;
        pHeader = pIslandHeader;
        ppAnalyses = ppIslandAnalyses;
        // The analyses timer starts at the forced-save marker until a timed save succeeds.
        lastAnalysesSaveTick = ForcedSaveTime;
        chunks.pAllocator = pMemoryAllocator;
        // Keys are reserved for the header's box before the chunk store is created; on either
        // failure the memory already taken stays until release.
        if( !isIslandSizeValid( pHeader->islandSize ) ||
            !reserveChunkBlobKeys( this, getIslandChunkCount( pHeader->islandSize ) ) )
        {
            return false;
        }
        chunkBlobKeys.count = 0u;
        if( !chunks.create( pHeader->islandSize ) )
        {
            return false;
        }
        chunks.reset();
        return true;
    }

    void IslandHandler::release()
    {
        // Without an allocator the key buffer cannot be freed, but the struct is still cleared.
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, chunkBlobKeys.pIds );
        }
        chunkBlobKeys = SaveBlobIdArray{};
        chunks.release();
    }

    ErrorId IslandHandler::startLoad( IslandLoadState* pState, SaveDataContainerLock* pLock, IslandFluidLoad* pFluid,
                                      EntitySaveHandler* pEntities, void* pContext, uint32_t tick )
    {
        chunkBlobKeys.count = 0u;
        // The header may name a larger island than the one the handler was set up for.
        const bool keysReady = isIslandSizeValid( pHeader->islandSize ) &&
                               reserveChunkBlobKeys( this, getIslandChunkCount( pHeader->islandSize ) );
        if( keysReady )
        {
            pLock->listBlobKeys( &chunkBlobKeys, SaveBlobTag_VoxelChunk );
        }
        // An island whose container has no chunk blobs fails with ErrorId_FileNotFound. A failed
        // reservation or chunk creation fails with ErrorId_OutOfMemory.
        if( keysReady && chunkBlobKeys.count == 0u )
        {
            traceError( "[IslandHandler::startLoad] No chunk blobs found.\n" );
            pState->error = ErrorId_FileNotFound;
        }
        else if( !keysReady || !chunks.create( pHeader->islandSize ) )
        {
            traceError( "[IslandHandler::startLoad] Failed to allocate chunks.\n" );
            pState->error = ErrorId_OutOfMemory;
        }
        else
        {
            // Checksums of loaded chunks are held back until every chunk has been read; load
            // clears the deferral when the chunk state ends.
            chunks.setChecksumDeferred( true );
            deferLoadedChecksums = true;
            pState->error = ErrorId_Ok;
        }
        // The state fields are filled in on every outcome. A failed start leaves its error in the
        // state, and load returns that error at once.
        pState->state = IslandLoadStep_Chunks;
        pState->step = 0u;
        pState->pFluid = pFluid;
        pState->pEntities = pEntities;
        pState->pContext = pContext;
        pState->startTick = tick;
        return pState->error;
    }

    ErrorId IslandHandler::load( IslandLoadState* pState, SaveDataContainerLock* pLock )
    {
        // A stored error stops all further steps and is returned on every later call.
        if( pState->error != ErrorId_Ok )
        {
            return pState->error;
        }
        switch( pState->state )
        {
            case IslandLoadStep_Chunks:
            {
                const uint64_t count = chunkBlobKeys.count;
                // With 10 keys and a batch of 4, the calls read keys 0 to 3, 4 to 7 and 8 to 9,
                // and the fourth call finds begin 12 ≥ 10 and moves on.
                const uint64_t begin = pState->step * ChunksPerIslandStep;
                if( begin >= count )
                {
                    // Deferral is cleared on every record still marked, and the handler flag is
                    // dropped so that chunks loaded later are not marked.
                    for( uint64_t i = 0u; i < chunks.recordCount; ++i )
                    {
                        if( chunks.pRecords[ i ].checksumDeferred )
                        {
                            chunks.pRecords[ i ].setChecksumDeferred( false );
                        }
                    }
                    deferLoadedChecksums = false;
                    return nextLoadState( pState, IslandLoadStep_FluidList );
                }
                const uint64_t end = begin + ChunksPerIslandStep < count ? begin + ChunksPerIslandStep : count;
                for( uint64_t i = begin; i < end; ++i )
                {
                    const uint32_t index = getSaveBlobIndex( chunkBlobKeys.pIds[ i ] );
                    VoxelCoordinates origin{};
                    // Keys with an impossible index, and chunks outside the header's box, are
                    // reported and skipped rather than loaded.
                    if( index >= ChunkIndexCount )
                    {
                        traceError( "[IslandHandler::load] Ignoring chunk blob %08x: no chunk has that index.\n",
                                    index );
                    }
                    else if( isChunkInBox( pHeader->islandSize, index, &origin ) )
                    {
                        // The result of loadChunk is not checked here, so one unreadable chunk
                        // does not stop the remaining chunks from loading.
                        loadChunk( index, pLock, pState->pEntities );
                    }
                    else
                    {
                        traceInfo( "[IslandHandler::load] Ignoring Chunk With base index %u %u %u\n", origin.x,
                                   origin.y, origin.z );
                    }
                }
                ++pState->step;
                return ErrorId_TimeOut;
            }
            case IslandLoadStep_FluidList:
                if( pState->pFluid != nullptr )
                {
                    pState->pFluid->start( pLock );
                    return nextLoadState( pState, IslandLoadStep_FluidChunks );
                }
                return nextLoadState( pState, IslandLoadStep_Analyses );
            // Any result other than ErrorId_Ok, including ErrorId_TimeOut, is returned without
            // changing state, so the next call runs the fluid step again.
            case IslandLoadStep_FluidChunks:
                if( pState->pFluid != nullptr )
                {
                    const ErrorId result = pState->pFluid->step( pLock, pState->startTick );
                    if( result != ErrorId_Ok )
                    {
                        return result;
                    }
                }
                return nextLoadState( pState, IslandLoadStep_Analyses );
            case IslandLoadStep_Analyses:
            {
                const SaveBlobId id = makeIslandAnalysesBlobId( pHeader->islandReference );
                // The analyses blob is optional: if it is missing, or no load state opens, the
                // analyses keep whatever they held before.
                if( ppAnalyses != nullptr && pLock->hasBlob( id ) )
                {
                    SaveDataLoadState* pLoad = pLock->openLoadState( id );
                    if( pLoad != nullptr )
                    {
                        for( uint32_t kind = 0u; kind < IslandAnalysisKindCount; ++kind )
                        {
                            if( ppAnalyses[ kind ] != nullptr )
                            {
                                ppAnalyses[ kind ]->load( pLoad, s_analysisNames[ kind ] );
                            }
                        }
                        pLock->closeLoadState( pLoad );
                    }
                }
                return nextLoadState( pState, IslandLoadStep_Done );
            }
            case IslandLoadStep_Done:
                return ErrorId_Ok;
            default:
                return ErrorId_Internal;
        }
    }

    bool IslandHandler::loadAll( SaveDataContainerLock* pLock, IslandFluidLoad* pFluid, EntitySaveHandler* pEntities,
                                 void* pContext, uint32_t tick )
    {
        IslandLoadState state{};
        if( startLoad( &state, pLock, pFluid, pEntities, pContext, tick ) != ErrorId_Ok )
        {
            return false;
        }
        ErrorId result = ErrorId_TimeOut;
        // Only ErrorId_TimeOut continues the loop; any error, including one from a fluid step,
        // ends it with false.
        while( result == ErrorId_TimeOut )
        {
            result = load( &state, pLock );
        }
        return result == ErrorId_Ok;
    }

    ErrorId IslandHandler::saveIslandHeader( IslandSaveState* pState, SaveDataContainerLock* pUniverseLock,
                                             IslandFluidSave* pFluid, EntitySaveHandler* pEntities,
                                             const uint32_t* pSettings, uint32_t now, IslandSaveCallback callback,
                                             void* pUserData )
    {
        *pState = IslandSaveState{};
        pState->pFluid = pFluid;
        pState->pEntities = pEntities;
        pState->now = now;
        pState->callback = callback;
        pState->pUserData = pUserData;
        // With island modification disabled, the stored ErrorId_NoPermission makes every later
        // save call return at once.
        if( hasSessionGameplaySetting( pSettings, SessionGameplaySettingsMask_DisableIslandModification ) )
        {
            pState->error = ErrorId_NoPermission;
            return pState->error;
        }
        // Stamped whether or not the blob is written now.
        pHeader->lastSaveTime = makeLocalSaveTime( getCurrentTime() );
        // Turning off world saving skips only the header blob write here; the timestamp above is
        // still updated in memory.
        if( !hasSessionGameplaySetting( pSettings, SessionGameplaySettingsMask_DisableSavingWorld ) )
        {
            pHeader->writeHeaderBlob( pUniverseLock, now );
        }
        pState->error = ErrorId_Ok;
        return pState->error;
    }

    ErrorId IslandHandler::save( IslandSaveState* pState, SaveDataContainerLock* pLock, const uint32_t* pSettings )
    {
        if( pState->error != ErrorId_Ok )
        {
            return pState->error;
        }
        const uint32_t now = pState->now;
        switch( pState->state )
        {
            case IslandSaveStep_Chunks:
            {
                const uint64_t begin = pState->step * ChunksPerIslandStep;
                // Entities mark the chunks they changed once, on the first batch, before any
                // record is tested below.
                if( pState->step == 0u && pState->pEntities != nullptr )
                {
                    pState->pEntities->markChangedChunks( &chunks );
                }
                if( begin >= chunks.recordCount )
                {
                    return nextSaveState( pState, IslandSaveStep_FluidSetUp );
                }
                const uint64_t end = begin + ChunksPerIslandStep < chunks.recordCount ? begin + ChunksPerIslandStep
                                                                                      : chunks.recordCount;
                for( uint64_t i = begin; i < end; ++i )
                {
                    const ChunkRecord& record = chunks.pRecords[ i ];
                    // The unsigned difference handles a wrapping tick counter: with lastSaveTick
                    // at 4294967290 and now at 10, the difference is 16.
                    const bool due = now == ForcedSaveTime || uint32_t( now - record.lastSaveTick ) >= ChunkSaveIntervalTicks;
                    // A chunk is written only if it is both due and changed, so an unchanged chunk
                    // is skipped even during a forced save.
                    const bool changed = record.checksum != record.checksumAtLastSave || record.dirty;
                    if( due && changed )
                    {
                        saveChunk( record.index, pLock, pState->pEntities, now );
                        // Entities saved with this chunk may have queued companion chunks, and
                        // those are written right after it.
                        saveCompanionChunks( pLock, pState->pEntities, now );
                    }
                }
                ++pState->step;
                return ErrorId_TimeOut;
            }
            case IslandSaveStep_FluidSetUp:
                // With no fluid saver, or with world saving disabled, the fluid steps are skipped.
                if( pState->pFluid == nullptr ||
                    hasSessionGameplaySetting( pSettings, SessionGameplaySettingsMask_DisableSavingWorld ) )
                {
                    return nextSaveState( pState, IslandSaveStep_Analyses );
                }
                pState->fluidStep = IslandFluidSaveProgress{ 0u, pState->pFluid, now };
                pState->pFluid->start( 0u, now );
                return nextSaveState( pState, IslandSaveStep_FluidChunks );
            case IslandSaveStep_FluidChunks:
                if( pState->pFluid != nullptr )
                {
                    // Any result other than ErrorId_Ok, including ErrorId_TimeOut, is returned and
                    // the state stays, so the fluid step runs again on the next call.
                    const ErrorId result = pState->pFluid->step( pLock, pSettings );
                    if( result != ErrorId_Ok )
                    {
                        return result;
                    }
                }
                return nextSaveState( pState, IslandSaveStep_Analyses );
            case IslandSaveStep_Analyses:
                if( ppAnalyses != nullptr &&
                    ( now == ForcedSaveTime || uint32_t( now - lastAnalysesSaveTick ) > AnalysesSaveIntervalTicks ) )
                {
                    SaveDataSaveState* pSave = pLock->openSaveState( makeIslandAnalysesBlobId( pHeader->islandReference ) );
                    if( pSave != nullptr )
                    {
                        for( uint32_t kind = 0u; kind < IslandAnalysisKindCount; ++kind )
                        {
                            if( ppAnalyses[ kind ] != nullptr )
                            {
                                ppAnalyses[ kind ]->save( pSave, s_analysisNames[ kind ] );
                            }
                        }
                        // The timer advances only when the blob actually closed and the save was
                        // not forced, so a failed close is retried on the next timed save.
                        if( pLock->closeSaveState( pSave ) && now != ForcedSaveTime )
                        {
                            lastAnalysesSaveTick = now;
                        }
                    }
                }
                return nextSaveState( pState, IslandSaveStep_Done );
            case IslandSaveStep_Done:
                return ErrorId_Ok;
            default:
                return ErrorId_Internal;
        }
    }

    bool IslandHandler::startSave( SaveDataContainerLock* pIslandLock, SaveDataContainerLock* pUniverseLock,
                                   const uint32_t* pSettings, IslandFluidSave* pFluid, ChunkEntityList* pEntityList,
                                   const EntityCreationParameterConfig* pParameterConfig )
    {
        // The entity handler exists only for this call, so the whole save runs to completion
        // before it returns.
        ChunkEntityHandler entities( pEntityList, pParameterConfig );
        IslandSaveState state{};
        // ForcedSaveTime makes every changed chunk due, and no callback is given.
        if( saveIslandHeader( &state, pUniverseLock, pFluid, &entities, pSettings, ForcedSaveTime, nullptr,
                              nullptr ) != ErrorId_Ok )
        {
            return false;
        }
        ErrorId result = ErrorId_TimeOut;
        while( result == ErrorId_TimeOut )
        {
            result = save( &state, pIslandLock, pSettings );
        }
        return result == ErrorId_Ok;
    }

    bool IslandHandler::loadChunk( ChunkIndex index, SaveDataContainerLock* pLock, EntitySaveHandler* pEntities )
    {
        // The change is noted before anything else, so it is recorded even on the early returns
        // below.
        chunks.noteVoxelsChanged();
        ChunkRecord* pRecord = chunks.findChunk( index );
        // The shape of an entity loaded with an earlier chunk may reach into this one and has written its prop
        // blocks here already; the stored voxels never hold prop blocks, so they are kept where the stored chunk
        // leaves the cell empty.
        uint8_t* pWrittenProps = pRecord != nullptr ? keepPropBlocks( pRecord, pAllocator ) : nullptr;
        // A chunk with no record gets a zeroed record that takes its checksum deferral from the
        // handler's flag.
        if( pRecord == nullptr )
        {
            pRecord = chunks.takeRecord( index );
            if( pRecord == nullptr )
            {
                return false;
            }
            memset( pRecord->voxels, 0, sizeof( pRecord->voxels ) );
            pRecord->index = index;
            pRecord->checksumDeferred = deferLoadedChecksums;
        }
        // The record is marked clean before reading; the stored blob is what counts as its saved
        // content.
        pRecord->dirty = false;
        SaveDataLoadState* pState = pLock->openLoadState( makeChunkBlobId( index ) );
        if( pState == nullptr )
        {
            traceError( "[IslandHandler::loadChunk] Chunk %u has no readable blob.\n", index );
            // When no blob can be read, the record keeps its current voxels, and any copied prop
            // blocks are freed.
            pRecord->getChecksum();
            MemoryAllocator::freeIfSet( pAllocator, pWrittenProps );
            return false;
        }
        // A blob without "Chunk" is an empty chunk, and its entities are not read.
        const bool hasChunk = pState->hasElement( "Chunk" );
        const bool accepted = readChunkDocument( pRecord, pState );
        // Kept prop blocks are restored only into an accepted chunk; a refused chunk stays all
        // zero.
        if( pWrittenProps != nullptr && accepted )
        {
            restorePropBlocks( pRecord, pWrittenProps );
        }
        MemoryAllocator::freeIfSet( pAllocator, pWrittenProps );
        // The loaded content becomes the saved baseline, so the save pass sees this chunk as
        // unchanged until its voxels change or it is marked dirty.
        pRecord->checksumAtLastSave = pRecord->getChecksum();
        pRecord->lastSaveTick = 0u;
        if( !hasChunk )
        {
            pLock->closeLoadState( pState );
            return true;
        }
        if( !accepted )
        {
            pLock->closeLoadState( pState );
            return false;
        }
        bool result = true;
        if( pEntities != nullptr )
        {
            // The entity handler needs the chunk index before reading the entities that belong to
            // this blob.
            pEntities->chunkIndex = index;
            result = pEntities->load( pState );
        }
        pLock->closeLoadState( pState );
        return result;
    }

    void IslandHandler::saveCompanionChunks( SaveDataContainerLock* pLock, EntitySaveHandler* pEntities,
                                             uint32_t saveTime )
    {
        // At most MaxCompanionChunksPerSave companions are written per call, and the loop stops
        // early once none is left to take.
        for( uint32_t count = 0u; pEntities != nullptr && count < MaxCompanionChunksPerSave; ++count )
        {
            const ChunkIndex companion = pEntities->takeCompanionChunk();
            if( companion == InvalidChunkIndex )
            {
                return;
            }
            // Outside the island box no blob can hold the entity.
            ChunkRecord* pRecord = chunks.isInBox( companion ) ? chunks.getOrCreateChunk( companion ) : nullptr;
            if( pRecord != nullptr )
            {
                // A write that fails leaves the chunk changed for the next save.
                pRecord->dirty = true;
                saveChunk( companion, pLock, pEntities, saveTime );
            }
        }
    }

    bool IslandHandler::saveChunk( ChunkIndex index, SaveDataContainerLock* pLock, EntitySaveHandler* pEntities,
                                   uint32_t saveTime )
    {
        // The index is handed to the entity handler before the record is looked up, so the
        // entities are saved under the chunk being written.
        if( pEntities != nullptr )
        {
            pEntities->chunkIndex = index;
        }
        // A chunk with no record is created here, so a companion chunk that was never loaded can
        // still receive entities.
        ChunkRecord* pRecord = chunks.getOrCreateChunk( index );
        if( pRecord == nullptr )
        {
            return false;
        }
        SaveDataSaveState* pState = pLock->openSaveState( makeChunkBlobId( index ) );
        if( pState == nullptr )
        {
            return false;
        }
        if( !writeChunkDocument( pRecord, pState ) )
        {
            // The save state is closed on failure as well, and because the record is left as it
            // was, it still counts as changed.
            pLock->closeSaveState( pState );
            return false;
        }
        bool entitiesWritten = true;
        if( pEntities != nullptr )
        {
            entitiesWritten = pEntities->save( pState );
        }
        else if( pState->beginArray( "EntityArray" ) )
        {
            // Every chunk blob carries the array, empty when no entity lies in the chunk.
            pState->endArray();
        }
        // The record counts as saved only once its blob is in the container: a failed close leaves it changed, so
        // a later save writes it again.
        const bool closed = pLock->closeSaveState( pState );
        if( !entitiesWritten || !closed )
        {
            return false;
        }
        if( saveTime != ForcedSaveTime )
        {
            pRecord->lastSaveTick = saveTime;
        }
        // Only a chunk whose blob reached the container has its checksum baseline updated and its
        // dirty flag cleared.
        pRecord->checksumAtLastSave = pRecord->getChecksum();
        pRecord->dirty = false;
        return true;
    }

    SaveContainerImageExpectation makeIslandFileExpectation( const IslandSize& size )
    {
        // The fourth value is 0 and is not read by acceptsIslandFile, which uses only the first
        // three.
        return SaveContainerImageExpectation{ &acceptsIslandFile, { size.width, size.height, size.depth, 0u } };
    }
}  // namespace quor
