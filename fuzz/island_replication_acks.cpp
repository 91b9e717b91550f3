// A client's chunk and fluid acknowledgements on arbitrary bytes (the first byte picks the channel): the readers
// refuse what they cannot read whole, and what they accept never creates a chunk record, never leaves a client's
// entries out of their tables and never reads outside the message.

#include "support/fuzz_allocator.h"

#include "base/sources/global/trace.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world_sync/sources/global/fluid_sync.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    if( size == 0u )
    {
        return 0;
    }
    setTraceCallback( &ignoreTrace, nullptr );
    fuzz::FuzzAllocator allocator;
    const IslandSize islandSize{ 32u, 64u, 32u };
    VoxelFluidCreateResult fluid = VoxelFluid::create( &allocator, islandSize );
    if( fluid.error != ErrorId_Ok )
    {
        __builtin_trap();
    }
    fluid.clear.pFluid->clearCells();
    ServerWorldSynchronizationState::CreateParameters parameters{};
    parameters.instanceNr = 3u;
    parameters.size = islandSize;
    parameters.pFluid = fluid.clear.pFluid;
    ServerWorldSynchronizationState* pWorld = ServerWorldSynchronizationState::create( &allocator, parameters );
    ServerFluidSynchronizationState* pFluidSync = ServerFluidSynchronizationState::create( &allocator, fluid.clear.pFluid );
    if( pWorld == nullptr || pFluidSync == nullptr )
    {
        __builtin_trap();
    }
    // One loaded chunk with a voxel, known to every client.
    pWorld->setVoxel( 1u, encodeVoxelMortonIndexInteger( 1u, 2u, 3u ) );
    for( uint32_t client = 0u; client < 4u; ++client )
    {
        pWorld->growClientChunkTable( client );
        pFluidSync->resetClient( client );
    }

    // An exact-size heap copy, so that AddressSanitizer sees a read past the message.
    const std::vector< uint8_t > message( pData + 1u, pData + size );
    const uint32_t client = pData[ 0 ] >> 1u;
    if( ( pData[ 0 ] & 1u ) == 0u )
    {
        receiveChunkAcks( pWorld, message.data(), message.size(), client );
    }
    else
    {
        receiveFluidChunkAcks( pFluidSync, fluid.clear.pFluid, 3u, message.data(), message.size(), client );
    }
    if( pWorld->world.chunks.recordCount != 1u )
    {
        __builtin_trap();
    }
    for( uint32_t c = 0u; c < 4u; ++c )
    {
        const ClientFluidState& state = pFluidSync->clients[ c ];
        if( pWorld->clientTables[ c ].count != 1u || state.state > ClientFluidSyncState_Steady ||
            ( state.currentChunk != NoFluidChunk && state.currentChunk >= state.count ) )
        {
            __builtin_trap();
        }
    }

    ServerFluidSynchronizationState::destroy( pFluidSync );
    ServerWorldSynchronizationState::destroy( pWorld );
    VoxelFluid::destroy( &allocator, fluid.clear.pFluid );
    setTraceCallback( nullptr, nullptr );
    return 0;
}
