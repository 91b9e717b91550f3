#pragma once

// The client's side of entity replication: reads the server's entity packets, creates, updates and removes the
// client's copies of the entities, rebuilds their states from deltas, and collects the acknowledgements the client
// sends back. The server never creates one; tests and tools use it to see what a client sees.

#include "replication/sources/global/compressed_state.h"
#include "replication/sources/global/replication_messages.h"

#include "entity/sources/global/entity_system.h"

#include "base/sources/global/error.h"

namespace quor
{
    struct ReplicationReaderParameters
    {
        EntitySystem* pEntitySystem;  // the client's, not owned
        uint64_t stateMemorySize;     // the block of the client's compressed states
    };

    struct ReplicationReader
    {
        static constexpr uint32_t MaxPendingCreations = 4096u;

        // A creation whose template is still loading: applied once the entity is complete.
        struct PendingCreation
        {
            EntityId entityId;
            uint32_t serverTime;
            Vector3 referencePosition;
            CreateEntityMessage message;
        };

        MemoryAllocator* pAllocator;
        CompressedStateAllocator* pStateAllocator;
        MemoryRange stateBlock;
        EntitySystem* pEntitySystem;
        PendingCreation* pPendingCreations;
        uint32_t pendingCount;
        uint8_t sessionNr;  // of the last packet read, echoed in the acknowledgements
        uint16_t ackedPacketCount;
        PacketAck ackedPackets[ MaxAckedPackets ];
        uint16_t ackedStateCount;
        CompressedStateAckMessage ackedStates[ MaxAckedStates ];
        // Scratch of one entity message while it is read.
        CreateEntityMessage createScratch;
        UpdateEntityMessage updateScratch;

        // Null when memory runs out.
        static ReplicationReader* create( MemoryAllocator* pAllocator, const ReplicationReaderParameters& parameters );
        // Frees every state of every entity it attached a receiver to, then itself; the entities stay.
        static void destroy( ReplicationReader* pReader );

        // Applies one server packet of the given session. A malformed packet (a message or count running past the
        // packet, a delta running past its entity's state) is refused whole with ErrorId_CorruptData and changes
        // nothing; a packet of another session is dropped with ErrorId_InvalidState.
        ErrorId updateReceiveFromNetwork( BitReadStream* pReader, uint8_t session );
        // Rebuilds the receiver's newest state from a full state or a delta; false when the update is stale or
        // cannot be applied (the client then does not acknowledge it).
        bool decompressState( CompressedStateReceiver* pReceiver, const TransportBufferUpdateData& update,
                              const uint8_t* pPayload, uint32_t payloadSize, EntityId id );
        // Writes the acknowledgement message and empties both lists; false when it does not fit the writer.
        bool writeStateAck( BitWriteStream* pWriter );
        // Applies the creations whose templates have finished loading.
        void retryPendingCreations();
        // Frees the entity's states and destroys it on the client.
        void releaseEntity( EntityId id );

    private:
        template< typename Apply >
        bool walkPacket( BitReadStream* pReader, uint32_t messageCount, Apply apply );
        bool checkTransportBufferMessage( EntityId id, uint32_t templateCrc,
                                          const TransportBufferMessage& message ) const;
        bool applyMessage( EntityMessageKind kind, EntityId id, uint32_t serverTime,
                           const Vector3& referencePosition );
        bool applyCreation( const CreateEntityMessage& message, uint32_t serverTime,
                            const Vector3& referencePosition );
        bool applyTransportBufferMessage( EntityId id, const TransportBufferMessage& message, uint32_t serverTime,
                                          const Vector3& referencePosition );
        ReceiveTransportBufferComponent* findReceiveComponent( EntityId id ) const;
        CompressedStateReceiver* attachReceiver( EntityId id );
        void addPacketAck( uint32_t packetId, uint32_t messageIndex );
        void addStateAck( EntityId id, uint16_t stateId );
        uint32_t getStateSize( EntityId id, uint32_t templateCrc ) const;
    };

    // The client's counterpart of the server entity system: its entity system (the client's own, not owned here)
    // with the reader over it.
    struct ClientEntitySystem
    {
        struct IdRange
        {
            EntityId firstId;
            EntityId lastId;
        };

        EntitySystem* pEntitySystem;
        ReplicationReader* pReader;  // none: entities are destroyed without states to free

        // The pool's first and last id.
        IdRange getPoolRange( uint16_t poolIndex ) const;
        // Destroys every existing entity with an id from firstId up to endId - 1.
        void destroyEntityRange( EntityId firstId, uint32_t endId );
        // The same for every id of the pool, its last included.
        void destroyPoolEntities( uint16_t poolIndex );
    };
}
