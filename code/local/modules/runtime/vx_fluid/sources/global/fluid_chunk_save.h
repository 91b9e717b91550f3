#pragma once

// The saved form of an island's fluid: per 32 x 32 x 32 fluid chunk one "FLCK" blob, a "FluidChunk" document whose
// "columnSet" lists per column (x outer, z inner) vertical spans of fluid in 1/128 voxel units. While the island
// plays, each chunk is checked every 35 s and written only when its column set changed, so water that moved is on
// disk within a minute; the load applies the stored spans.

#include "base/sources/global/error.h"
#include "savedata/sources/global/savedata_system.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/island_load_save.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct SaveDataContainerLock;
    struct SaveDataLoadState;

    // 10 bytes, little-endian, as stored.
    struct FluidColumnSpan
    {
        uint8_t started;
        uint8_t reserved0;
        uint16_t start;  // 1/128 voxel units from the chunk's bottom
        uint8_t ended;
        uint8_t reserved1;
        uint16_t end;  // last unit covered
        uint8_t last;  // the column's last span
        uint8_t reserved2;
    };
    static_assert( sizeof( FluidColumnSpan ) == 10u && offsetof( FluidColumnSpan, start ) == 2u &&
                   offsetof( FluidColumnSpan, ended ) == 4u && offsetof( FluidColumnSpan, end ) == 6u &&
                   offsetof( FluidColumnSpan, last ) == 8u );
    // The spans are stored and hashed as the memory holds them.
    static_assert( std::endian::native == std::endian::little );

    constexpr uint32_t FluidColumnSetCapacity = 32768u;
    constexpr uint32_t FluidChunkSize = 32u;
    constexpr uint32_t FluidUnitsPerCell = 128u;
    // Ticks between two checks of one fluid chunk by the time-driven save. Water that moved just after a check is
    // in the container after this interval, the sweep that reaches its chunk and the walk over the island's voxel
    // chunks that comes first in a save, and on disk after the container's write-back delay (10 s): 35 s keeps all
    // of it within a minute.
    constexpr uint32_t FluidChunkCheckIntervalTicks = IslandTicksPerSecond * 35u;
    // The time-driven save checks every due chunk within this many ticks (10 s): a step checks as many due chunks as
    // that takes, and passes over the chunks that are not due in the same step, so that an island's fluid chunks
    // (512 on a Normal island, 8,192 on an XXLarge one) never stretch a save over minutes.
    constexpr uint32_t FluidSweepTicks = IslandTicksPerSecond * 10u;
    constexpr uint32_t FluidChunksPerForcedSaveStep = 10u;
    constexpr uint32_t FluidBlobsPerLoadStep = 10u;
    constexpr uint64_t FluidSubStateInvalid = ~uint64_t( 0u );

    struct FluidColumnSetBuffer
    {
        uint32_t columnCount;  // spans in use
        FluidColumnSpan spans[ FluidColumnSetCapacity ];
    };
    static_assert( offsetof( FluidColumnSetBuffer, spans ) == 4u && sizeof( FluidColumnSetBuffer ) == 4u + 327680u );

    struct FluidSaveChunkInfo
    {
        uint32_t x0, y0, z0;
        uint32_t checksum;
        uint32_t lastCheckTick;
    };

    struct FluidSaveHandlerState
    {
        VoxelFluid* pFluid;
        SaveBlobIdArray blobList;  // the island's "FLCK" keys, filled by the load
        FluidSaveChunkInfo* pChunkInfos;
        uint64_t fluidChunkCount;
        FluidColumnSetBuffer columnSet;

        // Null when memory is short.
        static FluidSaveHandlerState* create( MemoryAllocator* pAllocator, VoxelFluid* pFluid,
                                              const IslandSize& size );
        static void destroy( MemoryAllocator* pAllocator, FluidSaveHandlerState* pState );
    };

    // A save or load in progress: the step counter (FluidSubStateInvalid: invalid), and the island tick of the save
    // (ForcedSaveTime for a forced one) or of the load.
    struct FluidChunkSubState
    {
        uint64_t stepCounter;
        FluidSaveHandlerState* pState;
        uint32_t tick;
    };

    // Fluid chunks: x outermost, then y, z innermost (unlike the sync chunks, where y runs fastest).
    uint32_t getFluidChunkCount( const IslandSize& size );
    VoxelCoordinates getFluidChunkOrigin( const IslandSize& size, uint32_t chunk );
    SaveBlobId makeFluidChunkBlobId( uint32_t chunk );

    // The chunk's spans into the buffer (zeroed first); answers XXH32 of the whole buffer.
    uint32_t buildFluidColumnSet( FluidColumnSetBuffer* pBuffer, const VoxelFluid* pFluid,
                                  const VoxelCoordinates& origin );
    // The stored spans back into the chunk's cells: at most columnCount spans, each clamped to its column; a column
    // whose last span is not marked takes the following spans too. Displacing cells stay; changes are marked.
    void applyFluidColumnSet( VoxelFluid* pFluid, const FluidColumnSetBuffer& buffer, const VoxelCoordinates& origin );
    // Reads a "FluidChunk" document of the chunk into the buffer; false (buffer zeroed) when it is not one.
    bool readFluidChunkDocument( FluidColumnSetBuffer* pBuffer, SaveDataLoadState* pState, uint32_t chunk );

    // Due chunks a step of the time-driven save checks: enough for a sweep over every chunk in FluidSweepTicks.
    uint32_t getFluidChunksCheckedPerStep( uint64_t fluidChunkCount );
    // One step of the save: 10 chunks of a forced save (the step counter counts steps); of a time-driven save the
    // chunks from the step counter on, up to getFluidChunksCheckedPerStep due ones (the counter is the next chunk).
    // ErrorId_TimeOut, 0 when done, or ErrorId_Internal for an invalid sub-state.
    ErrorId saveFluidChunks( FluidChunkSubState* pSubState, SaveDataContainerLock* pLock );
    // One step of the load over the blob list, 10 blobs a call; answers as the save.
    ErrorId updateLoadFluid( FluidChunkSubState* pSubState, SaveDataContainerLock* pLock );

    // The island load and save's fluid steps over one island fluid.
    class IslandFluidPersistence final : public IslandFluidLoad, public IslandFluidSave
    {
      public:
        explicit IslandFluidPersistence( FluidSaveHandlerState* pSaveState ) : pState( pSaveState ) {}

        void start( SaveDataContainerLock* pLock ) override;
        ErrorId step( SaveDataContainerLock* pLock, uint32_t loadStartTick ) override;
        void start( uint32_t firstChunk, uint32_t now ) override;
        ErrorId step( SaveDataContainerLock* pLock, const uint32_t* pSettings ) override;

      private:
        FluidSaveHandlerState* pState;
        FluidChunkSubState load = {};
        FluidChunkSubState save = {};
    };
}  // namespace quor
