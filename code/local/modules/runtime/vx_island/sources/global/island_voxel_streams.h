#pragma once

// The chunk and fluid streams of a live island: after the entities of an update, the clients on the island get
// their chunk updates and then their fluids, and the acknowledgements they send back reach the island's
// synchronisation states.

#include "vx_world_sync/sources/global/replication_driver.h"

#include <cstdint>

namespace quor
{
    class IslandReplicationPort;
    struct IslandPlaying;
    struct IslandServer;
    struct IslandReplicationClients;

    // The clients (bits 0..3) whose current island is this one and that are registered on it, with their handles.
    IslandReplicationClients collectIslandReplicationClients( const ClientSlot* pClients, IslandReference island );

    class IslandVoxelStreams final : public IslandStreamReplicator
    {
      public:
        IslandVoxelStreams( IslandPlaying* pIslandPlaying, IslandReplicationPort* pReplicationPort )
            : pPlaying( pIslandPlaying ), pPort( pReplicationPort )
        {
        }

        // Nothing while the island has no synchronisation states (outside its Playing state).
        void replicateChunkUpdates( ClientSlot* pClients ) override;
        // A client's chunks are chosen by nearness to its player, or to the island's spawn point while the player
        // has no position.
        void replicateFluids( ClientSlot* pClients ) override;

      private:
        IslandPlaying* pPlaying;
        IslandReplicationPort* pPort;
    };

    // The live island's two streams, over the server's messaging.
    void replicateIslandChunkUpdates( IslandServer* pIsland );
    void replicateIslandFluids( IslandServer* pIsland );

    // A received message of the IslandReplication or FluidReplication channel for this island; false when the
    // island has no synchronisation states or the message was malformed (dropped with a trace).
    bool receiveIslandReplicationAcks( IslandPlaying* pPlaying, uint32_t channel, const uint8_t* pData, uint64_t size,
                                       uint32_t clientIndex );
}  // namespace quor
