#pragma once

// The wire form of one 4 x 32 x 4 blob of a sync chunk: the byte 0x00 when no cell holds fluid, otherwise a marker
// bit 1 and per column (x outer, z inner, y upward) codes 00 n-1 (empty run), 01 n-1 (full run), 10 level, 11 n-1 v
// (displacing run of 128 + v), or the 512 raw cells when the codes would not be shorter. The encoder and the reader
// are VoxelFluid::encodeBlob and VoxelFluid::decodeBlob; these are their parts that fuzzing and tests reach alone.

#include "vx_fluid/sources/global/voxel_fluid.h"

#include <cstdint>

namespace quor
{
    // 512 cells (x outer, z inner, 32 per column) from a blob; false for a blob without fluid data, raw bytes that are
    // no cell (132..255), or codes that are damaged or end early (the cells may then be partly written).
    bool decodeFluidBlobCells( uint8_t* pCells, const uint8_t* pData, uint64_t size );
    // The lowest cell of the blob's first column.
    VoxelCoordinates getFluidBlobOrigin( const VoxelFluid* pFluid, uint16_t syncChunk, uint32_t blob );
    // The blob's 512 cells in that order; false (nothing written) for a chunk or blob number out of range.
    bool gatherFluidBlobCells( uint8_t* pCells, const VoxelFluid* pFluid, uint16_t syncChunk, uint32_t blob );
    // The wire form of 512 cells in that order, as VoxelFluid::encodeBlob gives it for a blob holding them.
    void encodeFluidBlobCells( FluidBlobBuffer* pBuffer, const uint8_t* pCells );

    // The wire forms of recently encoded blobs with the cells they came from: the players on an island mostly get
    // the same blobs at about the same time, and each would otherwise encode them again. An entry is used only while
    // its cells equal the fluid's, so no change of the fluid has to reach it.
    class FluidBlobEncodeCache
    {
      public:
        static constexpr uint32_t EntryCountBits = 8u;
        static constexpr uint32_t EntryCount = 1u << EntryCountBits;

        // Null when memory is short.
        static FluidBlobEncodeCache* create( MemoryAllocator* pAllocator );
        static void destroy( FluidBlobEncodeCache* pCache );

        // What pFluid->encodeBlob( pBuffer, syncChunk, blob ) gives.
        void encode( const VoxelFluid* pFluid, FluidBlobBuffer* pBuffer, uint16_t syncChunk, uint32_t blob );

        uint64_t hitCount = 0u;
        uint64_t missCount = 0u;

      private:
        struct Entry
        {
            uint32_t size;  // 0: empty
            uint8_t cells[ FluidBlobCellCount ];
            uint8_t data[ FluidBlobRawSize ];
        };

        MemoryAllocator* m_pAllocator = nullptr;
        Entry* m_pEntries = nullptr;
    };
}  // namespace quor
