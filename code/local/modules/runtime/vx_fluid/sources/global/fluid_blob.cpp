/*
 * Packs fluid blobs, 4 x 4 columns of 32 cells from one sync chunk of a VoxelFluid, into bytes for
 * sending and unpacks them again. gatherFluidBlobCells copies the cells into a flat buffer;
 * encodeFluidBlobCells turns that into a bit stream of run and level codes per column, or the raw
 * cells when coding saves nothing, or one zero byte when no cell can hold fluid.
 * decodeFluidBlobCells reverses the coded and raw forms, and decodeBlob writes the cells back and
 * marks the blob dirty. FluidBlobEncodeCache sits in front of the encoder and reuses a stored
 * encoding when a slot holds the same cells, which works because the bytes depend on the cells
 * alone.
 */
#include "vx_fluid/sources/global/fluid_blob.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/memory_allocator.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The two-bit code that leads every code word; the encoder's walk also uses Level to mean
        // that no run is open.
        enum FluidCode : uint32_t
        {
            FluidCode_Empty = 0u,
            FluidCode_Full = 1u,
            FluidCode_Level = 2u,
            FluidCode_Displacing = 3u,
        };

        // Blob columns stand in x and z at the origin's y; each holds 32 cells.
        constexpr uint32_t BlobColumnEdge = 4u;
        constexpr uint32_t ColumnCells = 32u;

        // Both indices are checked before any cell offset is computed from them.
        bool isBlobInRange( const VoxelFluid* pFluid, uint16_t syncChunk, uint32_t blob )
        {
            return syncChunk < pFluid->syncChunkCount && blob < FluidBlobsPerSyncChunk;
        }

        // One code with its fields in a single write: 2 + 5 bits, 2 + 5 + 2 for a displacing run.
        void closeRun( BitWriteStream* pWriter, uint32_t code, uint32_t length, uint8_t cell )
        {
            // length - 1 fits five bits for runs of 1 to 32; e.g. a full run of 32 gives (1 << 5)
            // | 31 = 63. A displacing run adds its cell's low two bits, all the decoder restores.
            const uint32_t field = ( code << 5u ) | ( length - 1u );
            if( code == FluidCode_Displacing )
            {
                pWriter->writeBits( ( field << 2u ) | ( cell & 3u ), 9u );
                return;
            }
            pWriter->writeBits( field, 7u );
        }

        template< typename Visit >
        void forEachBlobColumn( const VoxelFluid* pFluid, uint16_t syncChunk, uint32_t blob, Visit visit )
        {
            // Column index is dx * 4 + dz, e.g. dx = 2, dz = 1 is column 9, 288 bytes into a flat
            // buffer; gather and scatter share this order, so a flat buffer maps back to the same
            // columns.
            const VoxelCoordinates origin = getFluidBlobOrigin( pFluid, syncChunk, blob );
            for( uint32_t dx = 0u; dx < BlobColumnEdge; ++dx )
            {
                for( uint32_t dz = 0u; dz < BlobColumnEdge; ++dz )
                {
                    visit( pFluid->pCells + pFluid->getCellOffset( origin.x + dx, origin.y, origin.z + dz ),
                           dx * BlobColumnEdge + dz );
                }
            }
        }
    }  // namespace

    VoxelCoordinates getFluidBlobOrigin( const VoxelFluid* pFluid, uint16_t syncChunk, uint32_t blob )
    {
        // Blobs run 8 along z per step of x: blob 19 starts 8 voxels along x (19 / 8 = 2, times 4)
        // and 12 along z (19 % 8 = 3, times 4), at the sync chunk's y.
        const VoxelCoordinates chunk = pFluid->getSyncChunkOrigin( syncChunk );
        return VoxelCoordinates{ chunk.x + ( blob / 8u ) * BlobColumnEdge, chunk.y,
                                 chunk.z + ( blob % 8u ) * BlobColumnEdge };
    }

    // Appends one column's codes: runs for empty, full and non-fluid cells, one 9-bit code per
    // partly filled cell. *pHoldsFluid is only ever set, so it builds up across columns, and any
    // fluid-capable cell sets it, empty cells included.
    void VoxelFluid::encodeColumns( BitWriteStream* pWriter, bool* pHoldsFluid, const uint8_t* pColumn )
    {
        // Most columns are one kind of cell (air, full water, ground): one code, without the walk.
        uint64_t words[ ColumnCells / 8u ];
        // The 32 cells are compared as four 64-bit words against the first byte copied into all
        // eight bytes.
        memcpy( words, pColumn, ColumnCells );
        const uint64_t repeated = uint64_t( pColumn[ 0 ] ) * 0x0101010101010101u;
        if( words[ 0 ] == repeated && words[ 1 ] == repeated && words[ 2 ] == repeated && words[ 3 ] == repeated )
        {
            const uint8_t cell = pColumn[ 0 ];
            if( !isFluidCapable( cell ) )
            {
                closeRun( pWriter, FluidCode_Displacing, ColumnCells, cell );
                return;
            }
            // A column of one partial level falls through to the walk, which writes 32 level
            // codes.
            if( cell == 0u || cell == FluidFullLevel )
            {
                *pHoldsFluid = true;
                closeRun( pWriter, cell == 0u ? FluidCode_Empty : FluidCode_Full, ColumnCells, cell );
                return;
            }
        }
        // Level can mean no run is open because a level cell is written at once and never left
        // open.
        uint32_t run = FluidCode_Level;  // none open
        uint32_t length = 0u;
        uint8_t runCell = 0u;
        // Example: 10 empty cells, one at level 50, then 21 full give a 7-bit empty run with
        // length field 9, the 9-bit level code, and after the loop a 7-bit full run with length
        // field 20: 23 bits.
        for( uint32_t k = 0u; k < ColumnCells; ++k )
        {
            const uint8_t cell = pColumn[ k ];
            // A displacing run goes on only for the identical byte, not just the same low two
            // bits.
            const bool continues = ( run == FluidCode_Empty && cell == 0u ) ||
                                   ( run == FluidCode_Full && cell == FluidFullLevel ) ||
                                   ( run == FluidCode_Displacing && cell == runCell );
            if( continues )
            {
                ++length;
                continue;
            }
            // The previous run, if any, is written before this cell starts a new one.
            if( run != FluidCode_Level )
            {
                closeRun( pWriter, run, length, runCell );
            }
            length = 1u;
            runCell = cell;
            if( !isFluidCapable( cell ) )
            {
                run = FluidCode_Displacing;
                continue;
            }
            *pHoldsFluid = true;
            if( cell == 0u )
            {
                run = FluidCode_Empty;
            }
            else if( cell == FluidFullLevel )
            {
                run = FluidCode_Full;
            }
            else
            {
                // Code 2 in the top two of nine bits and the level in the low seven: level 50
                // gives 256 | 50 = 306, which the decoder reads as a 7-bit head and two more bits.
                pWriter->writeBits( ( FluidCode_Level << 7u ) | cell, 9u );
                run = FluidCode_Level;
            }
        }
        // The last open run is written only here, after the loop.
        if( run != FluidCode_Level )
        {
            closeRun( pWriter, run, length, runCell );
        }
    }

    // The forms are told apart by size and leading bit: coded bits behind a set bit, one zero byte
    // when no cell can hold fluid, or FluidBlobRawSize raw cells. size stays 0 when the buffer has
    // no room for the form chosen.
    void encodeFluidBlobCells( FluidBlobBuffer* pBuffer, const uint8_t* pCells )
    {
        pBuffer->size = 0u;
        if( pBuffer->capacity == 0u )
        {
            return;
        }
        BitWriteStream writer;
        writer.open( pBuffer->pData, pBuffer->capacity );
        // The set marker bit is what the decoder checks as the 0x80 bit of the first byte.
        writer.writeBits( 1u, 1u );
        bool holdsFluid = false;
        for( uint32_t column = 0u; column < FluidBlobCellCount / ColumnCells; ++column )
        {
            VoxelFluid::encodeColumns( &writer, &holdsFluid, pCells + column * ColumnCells );
        }
        // With only non-fluid cells the codes are dropped for a single zero byte.
        if( !holdsFluid )
        {
            pBuffer->pData[ 0 ] = 0u;
            pBuffer->size = 1u;
            return;
        }
        // Rounds up to whole bytes, e.g. 1003 bits need 126. The coded form must come out strictly
        // shorter than FluidBlobRawSize, since a payload of exactly that size is read as raw.
        const uint64_t bytes = ( writer.bitPosition + 7u ) / 8u;
        // A reader takes every 512-byte blob as raw: codes that are not shorter go out raw.
        if( !writer.overflow && bytes < FluidBlobRawSize )
        {
            // The writer keeps what the buffer held past its position: the same cells always give the same bytes.
            const uint32_t usedBits = uint32_t( writer.bitPosition & 7u );
            // Example: 1003 bits leave usedBits = 3, and 0xff00 >> 3 truncated to a byte is 0xe0,
            // keeping the top three bits and clearing the five after the stream.
            if( usedBits != 0u )
            {
                pBuffer->pData[ bytes - 1u ] = uint8_t( pBuffer->pData[ bytes - 1u ] & ( 0xff00u >> usedBits ) );
            }
            pBuffer->size = bytes;
            return;
        }
        // Raw needs the full raw size; a smaller buffer keeps size 0.
        if( pBuffer->capacity < FluidBlobRawSize )
        {
            return;
        }
        // Raw cells also overwrite the partial bytes of an overflowed stream.
        memcpy( pBuffer->pData, pCells, FluidBlobRawSize );
        pBuffer->size = FluidBlobRawSize;
    }

    // Output is FluidBlobCellCount bytes in column order; pCells is left untouched when the sync
    // chunk or blob is out of range.
    bool gatherFluidBlobCells( uint8_t* pCells, const VoxelFluid* pFluid, uint16_t syncChunk, uint32_t blob )
    {
        if( !isBlobInRange( pFluid, syncChunk, blob ) )
        {
            return false;
        }
        forEachBlobColumn( pFluid, syncChunk, blob,
                           [ & ]( const uint8_t* pColumn, uint32_t column )
                           { memcpy( pCells + column * ColumnCells, pColumn, ColumnCells ); } );
        return true;
    }

    void VoxelFluid::encodeBlob( FluidBlobBuffer* pBuffer, uint16_t syncChunk, uint32_t blob ) const
    {
        // Cells are gathered into a stack copy first, so the encoder reads them contiguously; size
        // stays 0 for a zero-capacity buffer or an out-of-range blob.
        pBuffer->size = 0u;
        uint8_t cells[ FluidBlobCellCount ];
        if( pBuffer->capacity == 0u || !gatherFluidBlobCells( cells, this, syncChunk, blob ) )
        {
            return;
        }
        encodeFluidBlobCells( pBuffer, cells );
    }

    // Entries are allocated zeroed, so each slot starts with size 0, which encode reads as empty;
    // if that allocation fails the cache object is deleted and null returned.
    FluidBlobEncodeCache* FluidBlobEncodeCache::create( MemoryAllocator* pAllocator )
    {
        FluidBlobEncodeCache* pCache =
            newObject< FluidBlobEncodeCache >( pAllocator, QUOR_NEW_NAME( FluidBlobEncodeCache ) );
        if( pCache == nullptr )
        {
            return nullptr;
        }
        pCache->m_pAllocator = pAllocator;
        pCache->m_pEntries = static_cast< Entry* >( pAllocator->allocate(
            EntryCount * sizeof( Entry ), 16u, AllocationFlag_Zero, "FluidBlobEncodeCacheEntries" ) );
        if( pCache->m_pEntries == nullptr )
        {
            MemoryAllocator::deleteObject( pAllocator, pCache );
            return nullptr;
        }
        return pCache;
    }

    // Null is ignored; the allocator is read before the object goes, then releases the entries and
    // the cache.
    void FluidBlobEncodeCache::destroy( FluidBlobEncodeCache* pCache )
    {
        if( pCache == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pCache->m_pAllocator;
        MemoryAllocator::freeIfSet( pAllocator, pCache->m_pEntries );
        MemoryAllocator::deleteObject( pAllocator, pCache );
    }

    // Returns the bytes encodeFluidBlobCells would write for these cells, reusing a slot's stored
    // encoding when its cells are identical; hitCount and missCount count the two outcomes, and
    // the short-buffer path counts neither.
    void FluidBlobEncodeCache::encode( const VoxelFluid* pFluid, FluidBlobBuffer* pBuffer, uint16_t syncChunk,
                                       uint32_t blob )
    {
        pBuffer->size = 0u;
        uint8_t cells[ FluidBlobCellCount ];
        if( pBuffer->capacity == 0u || !gatherFluidBlobCells( cells, pFluid, syncChunk, blob ) )
        {
            return;
        }
        if( pBuffer->capacity < FluidBlobRawSize )
        {
            // A short buffer can end in another form than the entry's: no entry for it.
            encodeFluidBlobCells( pBuffer, cells );
            return;
        }
        // The slot only says where to look: an entry is taken because its cells are these cells, and the wire form
        // is a function of the cells alone.
        const uint32_t key = uint32_t( syncChunk ) * FluidBlobsPerSyncChunk + blob;
        // The key times the constant wraps in 32 bits and its top EntryCountBits bits pick the
        // slot, so different blobs can share a slot and replace each other's entry.
        Entry& entry = m_pEntries[ ( key * 2654435761u ) >> ( 32u - EntryCountBits ) ];
        // A filled entry never has size 0: with a raw-sized buffer the encoder always ends in one
        // of its three forms.
        if( entry.size == 0u || memcmp( entry.cells, cells, FluidBlobCellCount ) != 0 )
        {
            FluidBlobBuffer own{ entry.data, 0u, FluidBlobRawSize };
            encodeFluidBlobCells( &own, cells );
            memcpy( entry.cells, cells, FluidBlobCellCount );
            entry.size = uint32_t( own.size );
            ++missCount;
        }
        else
        {
            ++hitCount;
        }
        // The capacity check above makes any entry fit pBuffer.
        memcpy( pBuffer->pData, entry.data, entry.size );
        pBuffer->size = entry.size;
    }

    // Exactly FluidBlobRawSize bytes are taken as raw cells, any other size as the coded form.
    bool decodeFluidBlobCells( uint8_t* pCells, const uint8_t* pData, uint64_t size )
    {
        if( size == FluidBlobRawSize )
        {
            // Bytes 132..255 are no cell (a displacing cell keeps only its two low bits).
            for( uint64_t i = 0u; i < FluidBlobRawSize; ++i )
            {
                if( pData[ i ] > ( FluidDisplacedBit | 3u ) )
                {
                    return false;
                }
            }
            memcpy( pCells, pData, FluidBlobRawSize );
            return true;
        }
        // An empty payload or a clear leading bit is not the coded form.
        if( size == 0u || ( pData[ 0 ] & 0x80u ) == 0u )
        {
            return false;
        }
        BitReadStream reader;
        reader.open( pData, size );
        // Skips the marker bit.
        reader.readBits( 1u );
        for( uint32_t column = 0u; column < FluidBlobCellCount / ColumnCells; ++column )
        {
            uint8_t* pColumn = pCells + column * ColumnCells;
            uint32_t k = 0u;
            while( k < ColumnCells )
            {
                // Every code starts with 7 bits: the code and a run length, or the code and a level's high bits.
                const uint32_t head = uint32_t( reader.readBits( 7u ) );
                const uint32_t code = head >> 5u;
                if( code == FluidCode_Level )
                {
                    // The head's low five bits are the level's high five: head (2 << 5) | 12 with
                    // extra bits 2 gives level (12 << 2) | 2 = 50.
                    const uint8_t level = uint8_t( ( ( head & 31u ) << 2u ) | reader.readBits( 2u ) );
                    if( reader.overflow )
                    {
                        return false;
                    }
                    pColumn[ k++ ] = level;
                    continue;
                }
                // Run lengths 1 to 32 come from the 5-bit field plus one.
                const uint32_t length = ( head & 31u ) + 1u;
                uint8_t cell = code == FluidCode_Empty ? uint8_t( 0u ) : FluidFullLevel;
                if( code == FluidCode_Displacing )
                {
                    // Only the low two bits travel, so the cell is rebuilt with FluidDisplacedBit
                    // set.
                    cell = uint8_t( FluidDisplacedBit | reader.readBits( 2u ) );
                }
                // Refuses a stream that ran out or a run that would spill past the column's 32
                // cells, so no run crosses into the next column.
                if( reader.overflow || k + length > ColumnCells )
                {
                    return false;
                }
                memset( pColumn + k, cell, length );
                k += length;
            }
        }
        return true;
    }

    // Decodes into a local buffer before touching the fluid, so a payload that fails leaves the
    // blob's cells as they were.
    bool VoxelFluid::decodeBlob( uint16_t syncChunk, uint32_t blob, const uint8_t* pData, uint64_t size )
    {
        if( !isBlobInRange( this, syncChunk, blob ) )
        {
            return false;
        }
        uint8_t cells[ FluidBlobCellCount ];
        if( !decodeFluidBlobCells( cells, pData, size ) )
        {
            return false;
        }
        forEachBlobColumn( this, syncChunk, blob,
                           [ & ]( const uint8_t* pColumn, uint32_t column ) {
                               // forEachBlobColumn hands out const pointers; this non-const method
                               // casts them back to write the decoded columns in gather order.
                               memcpy( const_cast< uint8_t* >( pColumn ), cells + column * ColumnCells, ColumnCells );
                           } );
        const VoxelCoordinates origin = getFluidBlobOrigin( this, syncChunk, blob );
        // Marked dirty only after every column has been written.
        markBlobDirty( getCell( origin.x, origin.y, origin.z ) );
        return true;
    }
}  // namespace quor
