/*
 * Saves and loads an island's fluid as span lists, one list per chunk. buildFluidColumnSet turns a
 * chunk's cells into spans in the state's single column-set buffer and hashes that buffer.
 * saveFluidChunks compares the hash with the chunk's stored checksum and writes the blob only when
 * they differ. The load first lists the FLCK keys; each later step reads up to 10 documents into
 * the same buffer, and applyFluidColumnSet writes their levels into the cells. The load takes each
 * loaded buffer's hash as the chunk's checksum. Save and load share that buffer and the chunk
 * infos, so each chunk is built and written, or read and applied, before the next one is touched.
 */
#include "vx_fluid/sources/global/fluid_chunk_save.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/xx_hash.h"
#include "savedata/sources/global/savedata_handler.h"
#include "vx_world/sources/global/island_header.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // A chunk column's span units run from 0 to ColumnUnits - 1. A built end may lie past that
        // range, but applied spans are clamped to it.
        constexpr uint32_t ColumnUnits = FluidChunkSize * FluidUnitsPerCell;  // 4,096

        // Rounds up, so a partial chunk covers the island's edge: an extent of 100 gives (100 +
        // 31) / 32 = 4 chunks, and the last one holds 4 cells of the island.
        uint32_t chunksPerAxis( uint32_t extent ) { return ( extent + FluidChunkSize - 1u ) / FluidChunkSize; }

        // A cell outside the island reads as an empty cell that can hold fluid.
        bool readCell( const VoxelFluid* pFluid, uint32_t x, uint32_t y, uint32_t z, uint8_t* pCell )
        {
            if( !pFluid->contains( x, y, z ) )
            {
                *pCell = 0u;
                return false;
            }
            *pCell = pFluid->pCells[ pFluid->getCellOffset( x, y, z ) ];
            return true;
        }

        // True when none of the chunk column's 32 cells holds a level: each is 0 or displaces fluid.
        bool isColumnDry( const uint8_t* pColumn )
        {
            // For the byte 0x05, the low part plus 0x7f is 0x84, whose high bit marks a level. The
            // byte 0x00 gives 0x7f and stays clear. For 0x85 the byte's own high bit is set, and
            // ~word masks it out.
            constexpr uint64_t HighBits = 0x8080808080808080u;
            constexpr uint64_t LowBits = 0x7f7f7f7f7f7f7f7fu;
            uint64_t words[ FluidChunkSize / 8u ];
            // Copying into words avoids reading the column through a possibly misaligned uint64_t
            // pointer; the 32 bytes make four words.
            memcpy( words, pColumn, FluidChunkSize );
            uint64_t levels = 0u;
            for( uint64_t word : words )
            {
                // Per byte: the high bit of ( low + 0x7f ) | low is set when the low seven bits are not 0 (no carry
                // leaves a byte); a byte with its own high bit set displaces.
                const uint64_t low = word & LowBits;
                levels |= ( ( low + LowBits ) | low ) & HighBits & ~word;
            }
            return levels == 0u;
        }

        bool writeFluidChunkBlob( SaveDataContainerLock* pLock, uint32_t chunk, const FluidColumnSetBuffer& buffer )
        {
            // The blob carries the fluid-chunk tag, so the load finds it when it lists the FLCK
            // keys.
            SaveDataSaveState* pSave = pLock->openSaveState( makeFluidChunkBlobId( chunk ) );
            if( pSave == nullptr )
            {
                return false;
            }
            // The state is closed even when the object cannot be begun, and only the close result
            // decides success.
            if( pSave->beginObject( "FluidChunk" ) )
            {
                pSave->writeUInt64( "id", chunk );
                pSave->writeUInt32( "columnCount", buffer.columnCount );
                // Only the columnCount spans in use are written, 10 bytes each. A reader's buffer
                // past them stays zero.
                pSave->writeBinary( "columnSet", buffer.spans, uint64_t( buffer.columnCount ) * sizeof( FluidColumnSpan ) );
                pSave->endObject();
            }
            return pLock->closeSaveState( pSave );
        }
    }  // namespace

    uint32_t getFluidChunkCount( const IslandSize& size )
    {
        // Example: 100 x 64 x 32 cells give 4 * 2 * 1 = 8 chunks.
        return chunksPerAxis( size.width ) * chunksPerAxis( size.height ) * chunksPerAxis( size.depth );
    }

    VoxelCoordinates getFluidChunkOrigin( const IslandSize& size, uint32_t chunk )
    {
        const uint32_t cy = chunksPerAxis( size.height );
        const uint32_t cz = chunksPerAxis( size.depth );
        // With 2 chunks along y and 4 along z, chunk 13 has x 13 / 8 = 1, y (13 / 4) % 2 = 1 and z
        // 13 % 4 = 1, so its origin is (32, 32, 32).
        return VoxelCoordinates{ ( chunk / ( cy * cz ) ) * FluidChunkSize, ( ( chunk / cz ) % cy ) * FluidChunkSize,
                                 ( chunk % cz ) * FluidChunkSize };
    }

    SaveBlobId makeFluidChunkBlobId( uint32_t chunk ) { return makeSaveBlobId( SaveBlobTag_FluidChunk, chunk ); }

    FluidSaveHandlerState* FluidSaveHandlerState::create( MemoryAllocator* pAllocator, VoxelFluid* pFluid,
                                                          const IslandSize& size )
    {
        void* pMemory = pAllocator->allocate( sizeof( FluidSaveHandlerState ), 8u, 0u, "new:FluidSaveHandlerState" );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        FluidSaveHandlerState* pState = new( pMemory ) FluidSaveHandlerState{};
        pState->pFluid = pFluid;
        pState->fluidChunkCount = getFluidChunkCount( size );
        // The 327,684-byte column set is held inside the state; only the chunk infos and the key
        // list are separate allocations.
        pState->pChunkInfos = static_cast< FluidSaveChunkInfo* >( pAllocator->allocate(
            pState->fluidChunkCount * sizeof( FluidSaveChunkInfo ), 16u, 0u, "FluidSaveChunkInfos" ) );
        pState->blobList.pIds = static_cast< SaveBlobId* >(
            pAllocator->allocate( pState->fluidChunkCount * sizeof( SaveBlobId ), 8u, 0u, "FluidSaveBlobList" ) );
        if( pState->pChunkInfos == nullptr || pState->blobList.pIds == nullptr )
        {
            destroy( pAllocator, pState );
            return nullptr;
        }
        pState->blobList.capacity = uint32_t( pState->fluidChunkCount );
        for( uint32_t chunk = 0u; chunk < pState->fluidChunkCount; ++chunk )
        {
            const VoxelCoordinates origin = getFluidChunkOrigin( size, chunk );
            // A lastCheckTick of ForcedSaveTime makes the first time-driven save treat every chunk
            // as due.
            pState->pChunkInfos[ chunk ] = FluidSaveChunkInfo{ origin.x, origin.y, origin.z, 0u, ForcedSaveTime };
        }
        return pState;
    }

    void FluidSaveHandlerState::destroy( MemoryAllocator* pAllocator, FluidSaveHandlerState* pState )
    {
        if( pState == nullptr )
        {
            return;
        }
        MemoryAllocator::freeIfSet( pAllocator, pState->blobList.pIds );
        MemoryAllocator::freeIfSet( pAllocator, pState->pChunkInfos );
        MemoryAllocator::deleteObject( pAllocator, pState );
    }

    uint32_t buildFluidColumnSet( FluidColumnSetBuffer* pBuffer, const VoxelFluid* pFluid,
                                  const VoxelCoordinates& origin )
    {
        // Zeroing first makes the unused spans and reserved bytes zero, so the hash over the whole
        // buffer depends only on the spans that were built.
        memset( pBuffer, 0, sizeof( *pBuffer ) );
        uint32_t count = 0u;
        for( uint32_t dx = 0u; dx < FluidChunkSize; ++dx )
        {
            for( uint32_t dz = 0u; dz < FluidChunkSize; ++dz )
            {
                const uint32_t x = origin.x + dx;
                const uint32_t z = origin.z + dz;
                // Each column takes at least one span slot, so the spans stay in the column order
                // that applyFluidColumnSet walks.
                FluidColumnSpan* pSpan = &pBuffer->spans[ count++ ];
                // A column inside the island is read in place; most of them hold no fluid and have no span.
                const uint8_t* pColumn = pFluid->contains( x, origin.y + FluidChunkSize - 1u, z )
                                             ? pFluid->pCells + pFluid->getCellOffset( x, origin.y, z )
                                             : nullptr;
                if( pColumn != nullptr && isColumnDry( pColumn ) )
                {
                    // A dry column keeps one unstarted span marked last; the apply reads it as an
                    // all-empty column.
                    pSpan->last = 1u;
                    continue;
                }
                for( uint32_t k = 0u; k < FluidChunkSize; ++k )
                {
                    uint8_t cell = 0u;
                    if( pColumn != nullptr )
                    {
                        cell = pColumn[ k ];
                    }
                    else
                    {
                        readCell( pFluid, x, origin.y + k, z, &cell );
                    }
                    const uint32_t level = getFluidLevel( cell );
                    if( isFluidCapable( cell ) && level > 0u )
                    {
                        // At most 16 spans a column: 1,024 columns never fill the buffer.
                        if( pSpan->ended != 0u )
                        {
                            // A new span begins only after the previous one has closed, so
                            // consecutive full cells extend a single span.
                            pSpan = &pBuffer->spans[ count++ ];
                        }
                        if( pSpan->started == 0u )
                        {
                            pSpan->started = 1u;
                            pSpan->start = uint16_t( k * FluidUnitsPerCell );
                        }
                    }
                    // A cell that is not full, or cannot hold fluid, closes the open span at its
                    // level. A full cell at k = 3 followed by level 40 at k = 4 gives start 384
                    // and end 4 * 128 + 40 - 1 = 551. An empty cell at k gives the end k * 128 -
                    // 1.
                    if( ( !isFluidCapable( cell ) || level < FluidFullLevel ) && pSpan->started != 0u &&
                        pSpan->ended == 0u )
                    {
                        pSpan->ended = 1u;
                        pSpan->end = uint16_t( k * FluidUnitsPerCell + level - 1u );
                    }
                }
                if( pSpan->started != 0u && pSpan->ended == 0u )
                {
                    // A span that reaches the chunk's top ends in the cell that follows the column's top cell in
                    // the grid (the bottom of the next column for the top chunks); stored files carry this end.
                    uint32_t above = 0u;
                    if( pFluid->contains( x, origin.y + FluidChunkSize - 1u, z ) )
                    {
                        const uint64_t next = pFluid->getCellOffset( x, origin.y + FluidChunkSize - 1u, z ) + 1u;
                        above = next < pFluid->cellCount ? getFluidLevel( pFluid->pCells[ next ] ) : 0u;
                    }
                    pSpan->ended = 1u;
                    // A next cell of level 50 gives 4,096 + 50 - 1 = 4,145, which
                    // applyFluidColumnSet clamps back to 4,095. A column the island cuts off has
                    // above 0 and ends at 4,095.
                    pSpan->end = uint16_t( ColumnUnits + above - 1u );
                }
                // The column's final span carries the last mark, which the apply uses to move on
                // to the next column.
                pSpan->last = 1u;
            }
        }
        pBuffer->columnCount = count;
        return computeXxHash32( pBuffer, sizeof( *pBuffer ) );
    }

    void applyFluidColumnSet( VoxelFluid* pFluid, const FluidColumnSetBuffer& buffer, const VoxelCoordinates& origin )
    {
        const uint32_t spanCount = std::min( buffer.columnCount, FluidColumnSetCapacity );
        uint32_t next = 0u;
        for( uint32_t dx = 0u; dx < FluidChunkSize; ++dx )
        {
            for( uint32_t dz = 0u; dz < FluidChunkSize; ++dz )
            {
                // The levels add up from every span of the column. Once the spans run out, every
                // remaining column stays all zero and its fluid-capable cells are emptied.
                uint32_t levels[ FluidChunkSize ] = {};
                while( next < spanCount )
                {
                    const FluidColumnSpan& span = buffer.spans[ next++ ];
                    if( span.started != 0u )
                    {
                        // Both ends are clamped into the column. A span that is not ended runs to
                        // the top, and a span whose start lies past its end adds nothing.
                        const uint32_t start = std::min< uint32_t >( span.start, ColumnUnits - 1u );
                        const uint32_t end =
                            span.ended != 0u ? std::min< uint32_t >( span.end, ColumnUnits - 1u ) : ColumnUnits - 1u;
                        for( uint32_t k = start / FluidUnitsPerCell; start <= end && k <= end / FluidUnitsPerCell; ++k )
                        {
                            // Each cell takes the part of the span that overlaps its own units.
                            // For the span 384 to 551, cell 4 gets from max(384, 512) = 512 to
                            // min(512 + full, 552) = 552, which is 40 units. Overlapping spans are
                            // capped at a full cell.
                            const uint32_t from = std::max( start, k * FluidUnitsPerCell );
                            const uint32_t to = std::min( k * FluidUnitsPerCell + FluidFullLevel, end + 1u );
                            levels[ k ] = std::min< uint32_t >( levels[ k ] + ( to > from ? to - from : 0u ),
                                                                FluidFullLevel );
                        }
                    }
                    // Without a last mark, the next span is taken for the same column.
                    if( span.last != 0u )
                    {
                        break;
                    }
                }
                for( uint32_t k = 0u; k < FluidChunkSize; ++k )
                {
                    const uint32_t x = origin.x + dx;
                    const uint32_t y = origin.y + k;
                    const uint32_t z = origin.z + dz;
                    if( !pFluid->contains( x, y, z ) )
                    {
                        continue;
                    }
                    uint8_t* pCell = pFluid->getCell( x, y, z );
                    // Cells that displace fluid are left as they are, and only a changed cell
                    // marks its blob dirty.
                    if( isFluidCapable( *pCell ) && *pCell != levels[ k ] )
                    {
                        *pCell = uint8_t( levels[ k ] );
                        pFluid->markBlobDirty( pCell );
                    }
                }
            }
        }
    }

    bool readFluidChunkDocument( FluidColumnSetBuffer* pBuffer, SaveDataLoadState* pState, uint32_t chunk )
    {
        memset( pBuffer, 0, sizeof( *pBuffer ) );
        if( !pState->enterObject( "FluidChunk" ) )
        {
            return false;
        }
        uint64_t id = 0u;
        uint32_t columnCount = 0u;
        // The id must name this chunk, so a document under another key is refused. A columnCount
        // above the capacity is refused, not cut.
        bool accepted = pState->readUInt64( &id, "id" ) && id == chunk &&
                        pState->readUInt32( &columnCount, "columnCount" ) && columnCount <= FluidColumnSetCapacity &&
                        pState->hasElement( "columnSet" );
        if( accepted )
        {
            // A shorter "columnSet" leaves the spans it lacks zero; a longer one is cut at the capacity.
            pState->readBinary( pBuffer->spans, sizeof( pBuffer->spans ), "columnSet" );
            pBuffer->columnCount = columnCount;
        }
        pState->leaveObject();
        if( !accepted )
        {
            memset( pBuffer, 0, sizeof( *pBuffer ) );
        }
        return accepted;
    }

    uint32_t getFluidChunksCheckedPerStep( uint64_t fluidChunkCount )
    {
        // Rounds up so every chunk is looked at within FluidSweepTicks steps. Fewer chunks than
        // FluidSweepTicks still get one check per step.
        const uint64_t perStep = ( fluidChunkCount + FluidSweepTicks - 1u ) / FluidSweepTicks;
        return perStep > 1u ? uint32_t( perStep ) : 1u;
    }

    ErrorId saveFluidChunks( FluidChunkSubState* pSubState, SaveDataContainerLock* pLock )
    {
        if( pSubState->stepCounter == FluidSubStateInvalid )
        {
            return ErrorId_Internal;
        }
        FluidSaveHandlerState* pState = pSubState->pState;
        const bool forced = pSubState->tick == ForcedSaveTime;
        // A forced save takes its chunks in fixed groups; a time-driven one goes on from the next chunk and spends the
        // step only on due ones: a step for every chunk would make a pass as long as the island has chunks, and a
        // chunk waits for a pass that starts after its interval, so water would reach the container minutes late.
        uint64_t chunk = forced ? pSubState->stepCounter * FluidChunksPerForcedSaveStep : pSubState->stepCounter;
        const uint64_t end =
            forced ? std::min( chunk + FluidChunksPerForcedSaveStep, pState->fluidChunkCount ) : pState->fluidChunkCount;
        const uint32_t budget = forced ? FluidChunksPerForcedSaveStep
                                       : getFluidChunksCheckedPerStep( pState->fluidChunkCount );
        uint32_t checked = 0u;
        for( ; chunk < end && checked < budget; ++chunk )
        {
            FluidSaveChunkInfo& info = pState->pChunkInfos[ chunk ];
            // The 32-bit unsigned difference survives a tick wrap: a last check at 0xFFFFFFF0 and
            // a tick of 0x10 differ by 0x20.
            if( info.lastCheckTick != ForcedSaveTime &&
                uint32_t( pSubState->tick - info.lastCheckTick ) <= FluidChunkCheckIntervalTicks )
            {
                continue;
            }
            ++checked;
            // A checked chunk restarts its interval even when its spans did not change.
            info.lastCheckTick = pSubState->tick;
            const uint32_t checksum = buildFluidColumnSet( &pState->columnSet, pState->pFluid,
                                                           VoxelCoordinates{ info.x0, info.y0, info.z0 } );
            // The checksum is taken only once the blob is written: a failed write is tried again at the next check.
            if( checksum != info.checksum && writeFluidChunkBlob( pLock, uint32_t( chunk ), pState->columnSet ) )
            {
                info.checksum = checksum;
            }
        }
        if( forced )
        {
            // This tests the step just run. With 25 chunks the calls cover chunks 0–9, 10–19 and
            // 20–24; a fourth call at step 3 finds no chunk and answers ErrorId_Ok.
            if( pSubState->stepCounter * FluidChunksPerForcedSaveStep >= pState->fluidChunkCount )
            {
                return ErrorId_Ok;
            }
            ++pSubState->stepCounter;
            return ErrorId_TimeOut;
        }
        pSubState->stepCounter = chunk;
        // A call that checked no chunk has run to the end, so it ends the pass with ErrorId_Ok. A
        // later save starts again from its own first chunk.
        return checked == 0u ? ErrorId_Ok : ErrorId_TimeOut;
    }

    ErrorId updateLoadFluid( FluidChunkSubState* pSubState, SaveDataContainerLock* pLock )
    {
        if( pSubState->stepCounter == FluidSubStateInvalid )
        {
            return ErrorId_Internal;
        }
        FluidSaveHandlerState* pState = pSubState->pState;
        // The key count is capped at the array's capacity before the list is read.
        const uint64_t listed = std::min( pState->blobList.count, pState->blobList.capacity );
        const uint64_t begin = pSubState->stepCounter * FluidBlobsPerLoadStep;
        const uint64_t end = std::min( begin + FluidBlobsPerLoadStep, listed );
        if( begin >= end )
        {
            return ErrorId_Ok;
        }
        for( uint64_t entry = begin; entry < end; ++entry )
        {
            // The blob id is narrowed to 32 bits and read as the chunk number.
            const uint32_t chunk = uint32_t( pState->blobList.pIds[ entry ] );
            if( chunk >= pState->fluidChunkCount )
            {
                traceError( "[updateLoadFluid] Invalid chunk id %08x.\n", chunk );
                continue;
            }
            SaveDataLoadState* pLoad = pLock->openLoadState( makeFluidChunkBlobId( chunk ) );
            // A blob that will not open, or does not hold this chunk's document, leaves the
            // chunk's cells and info unchanged.
            if( pLoad == nullptr )
            {
                continue;
            }
            const bool read = readFluidChunkDocument( &pState->columnSet, pLoad, chunk );
            pLock->closeLoadState( pLoad );
            if( !read )
            {
                continue;
            }
            FluidSaveChunkInfo& info = pState->pChunkInfos[ chunk ];
            // The hash is taken over the loaded buffer, zeros past columnCount included, the same
            // form buildFluidColumnSet hashes. If the cells rebuild the same spans, the next save
            // does not rewrite the chunk. The load tick delays the chunk's first check by the
            // interval.
            info.checksum = computeXxHash32( &pState->columnSet, sizeof( pState->columnSet ) );
            info.lastCheckTick = pSubState->tick;
            applyFluidColumnSet( pState->pFluid, pState->columnSet, VoxelCoordinates{ info.x0, info.y0, info.z0 } );
        }
        ++pSubState->stepCounter;
        return ErrorId_TimeOut;
    }

    void IslandFluidPersistence::start( SaveDataContainerLock* pLock )
    {
        // The count is reset before the keys are listed into the array.
        pState->blobList.count = 0u;
        pLock->listBlobKeys( &pState->blobList, SaveBlobTag_FluidChunk );
        // The load starts at step 0 with tick 0; each step call then sets the tick.
        load = FluidChunkSubState{ 0u, pState, 0u };
    }

    ErrorId IslandFluidPersistence::step( SaveDataContainerLock* pLock, uint32_t loadStartTick )
    {
        load.tick = loadStartTick;
        return updateLoadFluid( &load, pLock );
    }

    void IslandFluidPersistence::start( uint32_t firstChunk, uint32_t now )
    {
        // A forced save counts steps of 10 chunks, a time-driven one counts chunks. A first chunk
        // of 25 starts a forced save at step 2, which begins at chunk 20.
        const uint32_t perCall = now == ForcedSaveTime ? FluidChunksPerForcedSaveStep : 1u;
        save = FluidChunkSubState{ firstChunk / perCall, pState, now };
    }

    ErrorId IslandFluidPersistence::step( SaveDataContainerLock* pLock, const uint32_t* )
    {
        return saveFluidChunks( &save, pLock );
    }
}  // namespace quor
