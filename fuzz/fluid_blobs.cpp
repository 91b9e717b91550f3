// Fluid data from outside: the first byte picks a blob number, the rest is read both as a replicated fluid blob
// (raw, coded or empty) and as a "FluidChunk" document of a fluid chunk from a save container, whose spans are then
// applied to the cells. Whatever the bytes, no cell outside the blob or chunk changes, cells that displace fluid stay
// as they are, and no level exceeds a full cell.

#include "savedata_fuzz_support.h"

#include "savedata/sources/global/savedata_handler.h"
#include "vx_fluid/sources/global/fluid_blob.h"
#include "vx_fluid/sources/global/fluid_chunk_save.h"

#include <cstdlib>
#include <cstring>

namespace
{
    using namespace quor;

    VoxelFluid* getFuzzFluid()
    {
        static fuzz::HeapAllocator s_allocator;
        static VoxelFluid* s_pFluid = []
        {
            VoxelFluidCreateResult result = VoxelFluid::create( &s_allocator, IslandSize{ 32u, 64u, 32u } );
            if( result.error != ErrorId_Ok )
            {
                abort();
            }
            return result.clear.pFluid;
        }();
        return s_pFluid;
    }

    // Every cell empty except a displacing mark in every seventh.
    void resetCells( VoxelFluid* pFluid )
    {
        for( uint64_t cell = 0u; cell < pFluid->cellCount; ++cell )
        {
            pFluid->pCells[ cell ] = cell % 7u == 0u ? uint8_t( 129u ) : uint8_t( 0u );
        }
    }

    void checkCells( const VoxelFluid* pFluid, uint32_t minY, uint32_t maxY, const VoxelCoordinates& blobOrigin,
                     bool blobOnly )
    {
        for( uint32_t x = 0u; x < pFluid->size.width; ++x )
        {
            for( uint32_t z = 0u; z < pFluid->size.depth; ++z )
            {
                for( uint32_t y = 0u; y < pFluid->size.height; ++y )
                {
                    const uint64_t offset = pFluid->getCellOffset( x, y, z );
                    const uint8_t cell = pFluid->pCells[ offset ];
                    const uint8_t before = offset % 7u == 0u ? uint8_t( 129u ) : uint8_t( 0u );
                    const bool inBlob = x - blobOrigin.x < 4u && z - blobOrigin.z < 4u && y >= minY && y < maxY;
                    const bool inside = blobOnly ? inBlob : ( y >= minY && y < maxY );
                    if( ( !inside && cell != before ) || ( !blobOnly && before == 129u && cell != 129u ) ||
                        ( isFluidCapable( cell ) && cell > FluidFullLevel ) || ( !isFluidCapable( cell ) && cell > 131u ) )
                    {
                        abort();
                    }
                }
            }
        }
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    if( size == 0u )
    {
        return 0;
    }
    VoxelFluid* pFluid = getFuzzFluid();
    const uint32_t blob = pData[ 0 ] % FluidBlobsPerSyncChunk;
    const uint8_t* pBytes = pData + 1;
    const uint64_t byteCount = size - 1u;

    struct GuardedCells
    {
        uint8_t cells[ FluidBlobCellCount ];
        uint32_t guard;
    };
    static GuardedCells s_cells;
    s_cells.guard = 0x5a5a5a5au;
    decodeFluidBlobCells( s_cells.cells, pBytes, byteCount );
    if( s_cells.guard != 0x5a5a5a5au )
    {
        abort();
    }
    resetCells( pFluid );
    const VoxelCoordinates blobOrigin = getFluidBlobOrigin( pFluid, 1u, blob );
    if( pFluid->decodeBlob( 1u, blob, pBytes, byteCount ) )
    {
        checkCells( pFluid, 32u, 64u, blobOrigin, true );
    }
    else
    {
        checkCells( pFluid, 0u, 0u, blobOrigin, true );
    }

    SaveDataHandler* pHandler = fuzz::getFuzzSaveDataHandler();
    if( pHandler == nullptr )
    {
        return 0;
    }
    SaveDataLoadState* pState = pHandler->openCustomLoadState( pBytes, byteCount );
    if( pState == nullptr )
    {
        return 0;
    }
    static FluidColumnSetBuffer s_buffer;
    const bool accepted = readFluidChunkDocument( &s_buffer, pState, 1u );
    if( pState->depth != 0u || ( accepted && s_buffer.columnCount > FluidColumnSetCapacity ) )
    {
        abort();
    }
    pHandler->closeCustomLoadState( pState );
    if( accepted )
    {
        resetCells( pFluid );
        applyFluidColumnSet( pFluid, s_buffer, VoxelCoordinates{ 0u, 32u, 0u } );
        checkCells( pFluid, 32u, 64u, blobOrigin, false );
    }
    return 0;
}
