/*
 * Sends a live island's chunk and fluid updates to the clients on it, and feeds their
 * acknowledgements back into the island's synchronisation states. collectIslandReplicationClients
 * turns the client slots into a bit mask plus handles. The IslandVoxelStreams methods return early
 * unless the Playing state holds both the voxel world and the fluid sync, then pass clients,
 * island tick and port to the shared replication functions. The free entry points build a port and
 * a stream object on the stack for each call, so nothing is kept between updates.
 */
#include "vx_island/sources/global/island_voxel_streams.h"

#include "entity/sources/global/player_count.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_world_sync/sources/global/island_replication_port.h"
#include "vx_island/sources/global/island_server.h"
#include "vx_world_sync/sources/global/client_slot.h"

namespace quor
{
    namespace
    {
        // A coordinate truncated into the voxel space; positions off the island are clamped to its border.
        uint32_t toVoxelCoordinate( float value )
        {
            // The negated test sends NaN as well as zero and negatives to 0. The upper bound is
            // checked in float before the cast, so 12.9 gives 12 and anything at or past
            // VoxelSpaceSize - 1 gives VoxelSpaceSize - 1.
            if( !( value > 0.0f ) )
            {
                return 0u;
            }
            return value >= float( VoxelSpaceSize - 1u ) ? VoxelSpaceSize - 1u : uint32_t( value );
        }

        bool hasVoxelReplication( const IslandPlaying* pPlaying )
        {
            // The chunk stream, the fluid stream and the acks all need the world and the fluid
            // sync together; either one missing stops all three.
            return pPlaying != nullptr && pPlaying->voxels.pWorld != nullptr && pPlaying->voxels.pFluidSync != nullptr;
        }

        uint64_t getIslandTick( const IslandPlaying& playing )
        {
            // Without a tick counter the streams are stamped with tick 0.
            return playing.setup.pTickCounter != nullptr ? *playing.setup.pTickCounter : 0u;
        }
    }  // namespace

    IslandReplicationClients collectIslandReplicationClients( const ClientSlot* pClients, IslandReference island )
    {
        IslandReplicationClients clients = {};
        // A null slot array yields an empty set. Otherwise each of the first MaxPlayerCount slots
        // maps to the bit of its index, so slots 0 and 2 give mask 5.
        for( uint32_t index = 0u; pClients != nullptr && index < MaxPlayerCount; ++index )
        {
            if( takesPartInIslandReplication( pClients[ index ], island ) )
            {
                clients.playerHandles[ index ] = pClients[ index ].handle;
                clients.takePartMask |= 1u << index;
            }
        }
        return clients;
    }

    void IslandVoxelStreams::replicateChunkUpdates( ClientSlot* pClients )
    {
        if( !hasVoxelReplication( pPlaying ) )
        {
            return;
        }
        const IslandReplicationClients clients = collectIslandReplicationClients( pClients, pPlaying->setup.island );
        quor::replicateChunkUpdates( pPlaying->voxels.pWorld, pPort, clients, getIslandTick( *pPlaying ),
                                     &pPlaying->voxels.chunkMessage );
    }

    void IslandVoxelStreams::replicateFluids( ClientSlot* pClients )
    {
        if( !hasVoxelReplication( pPlaying ) )
        {
            return;
        }
        const IslandReplicationClients clients = collectIslandReplicationClients( pClients, pPlaying->setup.island );
        // The fluid stream takes the tick in 32 bits, while the chunk stream gets the full 64-bit
        // value.
        const uint32_t tick = uint32_t( getIslandTick( *pPlaying ) );
        // Without an island header the fallback point is the origin, which clamps to voxel 0,0,0.
        const Vector3 spawn =
            pPlaying->setup.pHeader != nullptr ? pPlaying->setup.pHeader->playerSpawnPosition : Vector3{};
        VoxelCoordinates positions[ MaxPlayerCount ] = {};
        for( uint32_t index = 0u; index < MaxPlayerCount; ++index )
        {
            // Slots outside the mask keep zero coordinates.
            if( ( clients.takePartMask & ( 1u << index ) ) == 0u )
            {
                continue;
            }
            uint32_t position[ 3 ] = {};
            IslandTickSystems* pSystems = pPlaying->setup.pTickSystems;
            if( pSystems != nullptr && pSystems->getPlayerVoxelPosition( index, tick, position ) )
            {
                positions[ index ] = VoxelCoordinates{ position[ 0 ], position[ 1 ], position[ 2 ] };
            }
            else
            {
                // Used when the tick systems are missing or have no position for this player at
                // this tick.
                positions[ index ] = VoxelCoordinates{ toVoxelCoordinate( spawn.x ), toVoxelCoordinate( spawn.y ),
                                                       toVoxelCoordinate( spawn.z ) };
            }
        }
        IslandVoxelReplication& voxels = pPlaying->voxels;
        quor::replicateFluids( voxels.pFluidSync, pPort, voxels.pFluid, voxels.pWorld->instanceNr, clients, positions,
                               &voxels.fluidMessage );
    }

    namespace
    {
        // One of the two streams of the island over the server's messaging.
        void replicateIslandStream( IslandServer* pIsland, void ( IslandVoxelStreams::*stream )( ClientSlot* ) )
        {
            // Without messaging, nothing is sent and no port is built.
            if( pIsland->settings.pMessaging == nullptr )
            {
                return;
            }
            ServerReplicationPort port( pIsland->settings.pMessaging );
            IslandVoxelStreams streams( pIsland->pPlaying, &port );
            ( streams.*stream )( pIsland->pCurrentClients );
        }
    }  // namespace

    void replicateIslandChunkUpdates( IslandServer* pIsland )
    {
        replicateIslandStream( pIsland, &IslandVoxelStreams::replicateChunkUpdates );
    }

    void replicateIslandFluids( IslandServer* pIsland )
    {
        replicateIslandStream( pIsland, &IslandVoxelStreams::replicateFluids );
    }

    bool receiveIslandReplicationAcks( IslandPlaying* pPlaying, uint32_t channel, const uint8_t* pData, uint64_t size,
                                       uint32_t clientIndex )
    {
        if( !hasVoxelReplication( pPlaying ) )
        {
            return false;
        }
        // The client index is masked to the 0..3 player range, so index 5 is handled as 1.
        return pPlaying->voxels.receive( channel, pData, size, clientIndex & 3u );
    }
}  // namespace quor
