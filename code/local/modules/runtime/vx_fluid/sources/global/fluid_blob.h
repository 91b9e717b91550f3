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
}  // namespace quor
