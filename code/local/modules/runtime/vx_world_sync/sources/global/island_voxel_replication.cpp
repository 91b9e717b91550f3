/*
 * Holds one island's chunk and fluid replication and dispatches to the chunk and fluid sync
 * functions. A client reset goes to both states. An update runs chunk updates before fluids, using
 * the two message records kept in the struct between updates. Received data is routed by channel
 * to the matching ack handler. The fluid update and fluid ack handling both need the world state's
 * instanceNr, so they are skipped when pWorld is null.
 */
#include "vx_world_sync/sources/global/island_voxel_replication.h"

#include "vx_world_sync/sources/global/server_messaging.h"

namespace quor
{
    void IslandVoxelReplication::resetClient( uint32_t client, bool canModify )
    {
        if( pWorld != nullptr )
        {
            // Only the low two bits of client are used, so client 6 resets slot 2 in both states.
            pWorld->resetClient( client & 3u, canModify );
        }
        if( pFluidSync != nullptr )
        {
            pFluidSync->resetClient( client & 3u );
        }
    }

    void IslandVoxelReplication::replicate( IslandReplicationPort* pPort, const IslandReplicationClients& clients,
                                            uint64_t tick, const VoxelCoordinates ( &positions )[ 4 ] )
    {
        replicateChunkUpdates( pWorld, pPort, clients, tick, &chunkMessage );
        if( pWorld != nullptr )
        {
            replicateFluids( pFluidSync, pPort, pFluid, pWorld->instanceNr, clients, positions, &fluidMessage );
        }
    }

    bool IslandVoxelReplication::receive( uint32_t channel, const uint8_t* pData, uint64_t size, uint32_t client )
    {
        if( channel == ProtocolChannel_IslandReplication )
        {
            return receiveChunkAcks( pWorld, pData, size, client );
        }
        if( channel == ProtocolChannel_FluidReplication && pWorld != nullptr )
        {
            return receiveFluidChunkAcks( pFluidSync, pFluid, pWorld->instanceNr, pData, size, client );
        }
        return false;
    }

    bool peekReplicationInstanceNr( uint8_t* pInstanceNr, const uint8_t* pData, uint64_t size )
    {
        // *pInstanceNr is left unchanged whenever this returns false.
        if( pData == nullptr || size == 0u )
        {
            return false;
        }
        *pInstanceNr = pData[ 0 ];
        return true;
    }
}  // namespace quor
