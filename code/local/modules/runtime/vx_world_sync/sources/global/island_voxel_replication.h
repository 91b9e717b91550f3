#pragma once

// The voxel and fluid replication of one island as the island server holds it: the two synchronisation states, the
// reused message records, the order of an update (chunks, then fluids) and the routing of received acks.

#include "vx_world_sync/sources/global/chunk_sync.h"
#include "vx_world_sync/sources/global/fluid_sync.h"

#include <cstdint>

namespace quor
{
    struct IslandVoxelReplication
    {
        ServerWorldSynchronizationState* pWorld;
        ServerFluidSynchronizationState* pFluidSync;
        VoxelFluid* pFluid;
        ChunkUpdateMessage chunkMessage;
        FluidBlobData fluidMessage;

        // A client added to or removed from the island starts over on both channels; adding takes its group's
        // modify right.
        void resetClient( uint32_t client, bool canModify );
        // After a tick: chunk updates, then fluids, each within its own 5 ms. Positions are the clients' voxels.
        void replicate( IslandReplicationPort* pPort, const IslandReplicationClients& clients, uint64_t tick,
                        const VoxelCoordinates ( &positions )[ 4 ] );
        // A received message of the IslandReplication or FluidReplication channel; false when it was malformed (or
        // of another channel) and dropped.
        bool receive( uint32_t channel, const uint8_t* pData, uint64_t size, uint32_t client );
    };

    // The island instance a received ack message is for (its first byte); false for an empty message.
    bool peekReplicationInstanceNr( uint8_t* pInstanceNr, const uint8_t* pData, uint64_t size );
}  // namespace quor
