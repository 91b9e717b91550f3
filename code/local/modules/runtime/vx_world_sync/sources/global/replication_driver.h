#pragma once

// What the island sends its clients after an update that simulated ticks: each client's state message and entity
// packets, then the chunk updates, then the fluids; and the packet source through which the entity replication
// writer fills a client's EntityReplication messages.

#include "replication/sources/global/replication_writer.h"
#include "session/sources/global/session.h"
#include "vx_world/sources/global/island_reference.h"

#include <cstdint>

namespace quor
{
    class PositionProvider;
    class ServerEntitySystem;
    struct ClientSlot;
    struct IslandClientRecord;
    struct ServerMessaging;
    struct WorldStateIsland;

    // Seconds an entity waits for its acknowledgement before it is sent again.
    constexpr float EntityMinimumResendAge = 0.25f;

    // One client's EntityReplication messages for one call: each packet is a message of the channel's maximum size
    // on the client's socket, sent with its written bits rounded up to whole bytes.
    class EntityPacketSource final : public ReplicationPacketSource
    {
      public:
        EntityPacketSource( ServerMessaging* pServerMessaging, uint32_t playerHandle );
        ~EntityPacketSource() override;
        EntityPacketSource( const EntityPacketSource& ) = delete;
        EntityPacketSource& operator=( const EntityPacketSource& ) = delete;

        // None when no message can be had: the client's stream ends for this update.
        BitWriteStream* allocatePacket() override;
        void discardPacket() override;
        void sendPacket() override;

        uint32_t getSentPacketCount() const { return sentPackets; }

      private:
        ServerMessaging* pMessaging;
        uint32_t handle;
        uint32_t channel;
        MessageHandle message;
        BitWriteStream writer;
        bool hasMessage;
        uint32_t sentPackets;
    };

    // The chunk and fluid streams, which run after the entities.
    class IslandStreamReplicator
    {
      public:
        virtual void replicateChunkUpdates( ClientSlot* pClients ) = 0;
        virtual void replicateFluids( ClientSlot* pClients ) = 0;

      protected:
        ~IslandStreamReplicator() = default;
    };

    struct IslandReplication
    {
        ServerMessaging* pMessaging;
        IslandReference island;
        uint8_t instanceNr;
        uint32_t tick;
        IslandClientRecord* pRecords;   // one per client index
        ServerEntitySystem* pEntities;  // none while the island has no entity system
        PositionProvider* pPositions;
        WorldStateIsland* pWorldState;
        IslandStreamReplicator* pStreams;  // none: no chunk or fluid streams
    };

    // The slot's current island is this one and the client is registered on it.
    bool takesPartInIslandReplication( const ClientSlot& client, IslandReference island );

    // Where the writer measures nearness from: the controlled entity's position, snapped down to whole voxels when
    // it lies inside the voxel space; a zero vector when the entity has no position.
    Vector3 getReplicationReferencePosition( PositionProvider* pPositions, uint16_t controlledEntity );

    // The state message of every client on the island and, for those ready, their entity packets.
    void replicateEntities( IslandReplication* pReplication, ClientSlot* pClients );

    // After an update: nothing when no tick was due, else entities, chunk updates and fluids, once each however
    // many ticks ran.
    void replicateIsland( IslandReplication* pReplication, ClientSlot* pClients, uint32_t ticks );
}  // namespace quor
