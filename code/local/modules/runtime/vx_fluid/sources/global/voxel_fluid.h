#pragma once

// The fluid of an island: one byte per voxel, a level 0..127 or the mark that the voxel displaces fluid. Fluid falls
// and spreads by cellular rules, one simulation column per island tick; every change is marked in the 64-bit blob
// mask of its 32 x 32 x 32 sync chunk, which replication and saving read.

#include "base/sources/global/error.h"
#include "entity/sources/global/player_count.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/island_size.h"
#include "vx_world/sources/global/voxel_placement.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct ChunkHandler;

    // A cell with bit 7 set displaces fluid (bit 0: collides, bit 1: blocks the camera); otherwise it holds a level.
    constexpr uint8_t FluidDisplacedBit = 0x80u;
    constexpr uint8_t FluidFullLevel = 127u;
    inline bool isFluidCapable( uint8_t cell ) { return ( cell & FluidDisplacedBit ) == 0u; }
    inline uint8_t getFluidLevel( uint8_t cell ) { return isFluidCapable( cell ) ? cell : uint8_t( 0u ); }

    constexpr uint32_t FluidSyncChunkSize = 32u;
    constexpr uint32_t FluidBlobsPerSyncChunk = 64u;
    constexpr uint32_t FluidBlobCellCount = 512u;  // 4 x 32 x 4
    constexpr uint64_t FluidClearSliceBytes = 4000000u;

    struct FluidSyncChunk
    {
        uint32_t x0, y0, z0;
        uint32_t hash;          // XXH32 of the cells at the last hashing
        uint32_t stableHash;    // the hash, or 0 once the chunk changed since
        uint64_t changedBlobs;  // bit b: blob b changed since the last hashing
    };
    static_assert( sizeof( FluidSyncChunk ) == 32u && offsetof( FluidSyncChunk, hash ) == 12u &&
                   offsetof( FluidSyncChunk, stableHash ) == 16u && offsetof( FluidSyncChunk, changedBlobs ) == 24u );

    struct FluidSimulationColumn
    {
        uint32_t x0;
        uint32_t z0;
        uint32_t lastStepTick;
    };
    static_assert( sizeof( FluidSimulationColumn ) == 12u );

    struct FluidPlayerPositions
    {
        uint32_t position[ MaxPlayerCount ][ 3 ];
        uint8_t present[ MaxPlayerCount ];
    };

    class VoxelFluid;
    struct BitWriteStream;

    // The wire form of a blob is at most this long; a blob of exactly this length is raw cells.
    constexpr uint64_t FluidBlobRawSize = 512u;

    struct FluidBlobBuffer
    {
        uint8_t* pData;
        uint64_t size;
        uint64_t capacity;  // at least FluidBlobRawSize for every blob to fit
    };

    // A resumable clearing of the cells.
    struct VoxelFluidClear
    {
        uint64_t sliceCounter;
        VoxelFluid* pFluid;

        // Clears the next 4,000,000 cells: ErrorId_TimeOut when it cleared some, 0 when none were left.
        ErrorId step();
    };

    struct VoxelFluidCreateResult
    {
        ErrorId error;
        VoxelFluidClear clear;
    };

    class VoxelFluid final : public VoxelFluidCells, public VoxelFluidLevels
    {
      public:
        // The cells are not cleared: run the result's clear until it answers 0.
        static VoxelFluidCreateResult create( MemoryAllocator* pAllocator, const IslandSize& size );
        static void destroy( MemoryAllocator* pAllocator, VoxelFluid* pFluid );
        static uint64_t computeMemorySize( const IslandSize& size );
        // XXH32 of 32,768 zero bytes.
        static uint32_t getEmptyChunkHash();

        void clearCells();
        void setSolidAt( uint32_t x, uint32_t y, uint32_t z, bool displaces, bool collides,
                         bool blocksCamera ) override;
        void setSolid( uint8_t* pCell, bool displaces, bool collides, bool blocksCamera );
        void markBlobDirty( const uint8_t* pCell );
        void markChunkChanged( uint32_t syncChunk );
        uint16_t getSyncChunkIndex( uint32_t x, uint32_t y, uint32_t z ) const;
        VoxelCoordinates getSyncChunkOrigin( uint32_t syncChunk ) const;

        // Urgency of a column at the tick, favouring columns near players.
        float computeChunkPriority( const FluidSimulationColumn& column, const FluidPlayerPositions& players,
                                    uint32_t tick ) const;
        // Levels that may move per step after the ticks since the column's last step (at most 127).
        static uint32_t computeFlowLimit( uint32_t elapsedTicks );
        // One step of the most urgent column.
        void simulateStep( const FluidPlayerPositions& players, uint32_t tick );
        // One step of a given column (what simulateStep runs on the one it chose).
        void simulateColumn( FluidSimulationColumn* pColumn, uint32_t tick );
        // Hashes every changed sync chunk and clears its blob mask.
        void hashRegions();
        // Removes fluid under the island's lowest colliding voxel of every column of the box.
        void clearFluidBelowGround( const ChunkHandler* pChunks, const Vector3& boxMin, const Vector3& boxMax );

        // The wire form of one 4 x 32 x 4 blob (fluid_blob.cpp): the buffer's size becomes the blob's length (0 when
        // the buffer cannot hold the form the blob needs, or the chunk or blob number is out of range).
        void encodeBlob( FluidBlobBuffer* pBuffer, uint16_t syncChunk, uint32_t blob ) const;
        // One column's 32 cells; sets the flag when a cell can hold fluid. A full writer records overflow.
        static void encodeColumns( BitWriteStream* pWriter, bool* pHoldsFluid, const uint8_t* pColumn );
        // A received blob into the cells, marked changed; false (cells untouched) for a blob without fluid data, a
        // chunk or blob number out of range, or codes that are damaged or end early.
        bool decodeBlob( uint16_t syncChunk, uint32_t blob, const uint8_t* pData, uint64_t size );

        // VoxelFluidLevels (outside the fluid: no fluid).
        bool canHoldFluid( uint32_t x, uint32_t y, uint32_t z ) override;
        uint8_t getLevel( uint32_t x, uint32_t y, uint32_t z ) override;
        void setLevel( uint32_t x, uint32_t y, uint32_t z, uint8_t level ) override;
        void markBlobChanged( uint32_t x, uint32_t y, uint32_t z ) override;

        bool contains( uint32_t x, uint32_t y, uint32_t z ) const
        {
            return x < size.width && y < size.height && z < size.depth;
        }
        uint64_t getCellOffset( uint32_t x, uint32_t y, uint32_t z ) const
        {
            return uint64_t( x ) * xStride + uint64_t( z ) * zStride + y;
        }
        uint8_t* getCell( uint32_t x, uint32_t y, uint32_t z ) { return pCells + getCellOffset( x, y, z ); }

        uint8_t* pCells = nullptr;
        uint64_t xStride = 0u;
        uint64_t zStride = 0u;
        IslandSize size = {};
        uint32_t syncChunkCounts[ 3 ] = {};
        FluidSyncChunk* pSyncChunks = nullptr;
        uint64_t syncChunkCount = 0u;
        // Advances whenever a sync chunk's blobs are marked changed or hashed: while it stands still, no chunk has
        // changed blobs (after a hashing) and no stable hash moved, so replication need not look at the chunks.
        uint64_t syncRevision = 0u;
        uint64_t columnEdge = 0u;
        FluidSimulationColumn* pColumns = nullptr;
        uint64_t columnCount = 0u;
        uint64_t cellCount = 0u;
    };

    // Fills cells upward from the position with one cell of fluid, passing full cells, until the fluid is used up or
    // a displacing cell or the island's top is reached; the position's y is advanced.
    void spawnFluidAtVoxelSelection( VoxelFluid* pFluid, VoxelCoordinates* pPosition );
    // The generator's terrain pass calls it; it does nothing.
    void emptyFluidHook();
}  // namespace quor
