#pragma once

// The server side of entity replication for one island: which client slots are registered, what each client has
// of every replicated entity, the creation order between entities, the acknowledgements that come back, and once
// per tick and client the packets of entity messages.

#include "entity/sources/global/player_count.h"
#include "replication/sources/global/compressed_state.h"
#include "replication/sources/global/replication_messages.h"

#include "entity/sources/global/transport_buffer.h"

#include "base/sources/global/dynamic_array.h"
#include "base/sources/global/trace.h"

#include <cstdint>

namespace quor
{
    enum ReplicationClientState : uint32_t
    {
        ReplicationClientState_Inactive = 0,
        ReplicationClientState_CreatePending = 1,
        ReplicationClientState_Created = 2,
        ReplicationClientState_CreateSent = 3,
        ReplicationClientState_RemovePending = 4,
        ReplicationClientState_Removed = 5,
        ReplicationClientState_DestroyPending = 6,
        ReplicationClientState_Destroyed = 7,
        ReplicationClientState_ShutdownPending = 8,
        ReplicationClientState_ShutDown = 9,
    };

    enum ReplicationPriority : uint32_t
    {
        ReplicationPriority_Low = 0,
        ReplicationPriority_Normal = 1,
        ReplicationPriority_High = 2,
        ReplicationPriority_Highest = 3,
        ReplicationPriority_Count = 4,
    };

    enum ReplicationRemovalMode : uint32_t
    {
        ReplicationRemovalMode_Destroy = 0,
        ReplicationRemovalMode_Shutdown = 1,
    };

    constexpr uint32_t MaxReplicationDependencies = 256u;
    constexpr uint32_t MaxPriorityGroups = 4096u;
    constexpr uint32_t MaxGroupEntities = 8u;
    constexpr uint32_t MaxGroupParents = 64u;
    constexpr uint32_t MaxPacketsPerCall = 3u;
    constexpr uint32_t MessagesBeforePacketCloses = 8u;
    constexpr float ReplicationTicksPerSecond = 30.0f;
    // How long a client may leave the Destroy of an entity that left the entity system unconfirmed before the
    // writer stops waiting for it: as long as a silent client keeps its connection (20 s of server ticks).
    constexpr uint32_t DetachedRemovalTimeoutTicks = 20u * 30u;
    // The same bound for the writer's own removals: a client that confirms no Destroy (or Shutdown) for this long
    // loses its share, so that no client can keep removed entities, and their ids, in the entity system. Removals
    // are looked over once every RemovalScanIntervalTicks.
    constexpr uint32_t RemovalTimeoutTicks = DetachedRemovalTimeoutTicks;
    constexpr uint32_t RemovalScanIntervalTicks = 30u;

    // Process-wide switch of the verbose replication lines; nothing in the server turns it on.
    extern bool g_replicationVerbose;

    template< typename... Args >
    void traceReplicationVerbose( const char* pFormat, const Args&... args )
    {
        if( g_replicationVerbose )
        {
            traceInfo( pFormat, args... );
        }
    }
    // Makes the group comparison trace its reasons; nothing in the server turns it on.
    extern bool g_replicationPriorityTrace;

    struct SentEntityMessage
    {
        uint32_t packetId;
        uint32_t imageCrc;
        uint8_t messageIndex;
        uint8_t kind;  // EntityMessageKind
    };
    static_assert( sizeof( SentEntityMessage ) == 12u );

    // What one client has of one entity.
    struct ReplicationClientRecord
    {
        uint32_t state;  // ReplicationClientState
        DynamicArray< SentEntityMessage > sentMessages;
        uint32_t priority;
        uint32_t lastSentImageCrc;
        uint32_t acknowledgedImageCrc;
        uint32_t lastSendTime;
        uint32_t creationSendTime;
        uint8_t visible;
    };

    struct ReplicationDependency
    {
        EntityId dependent;
        EntityId parent;
    };
    static_assert( sizeof( ReplicationDependency ) == 4u );

    // What the writer needs to know of an entity besides its id: read through these pointers every tick.
    struct ReplicatedEntityDescription
    {
        const Vector3* pPosition;                   // none: the entity gets no nearness bonus
        SendTransportBufferComponent* pSendBuffer;  // none: the entity has no state to send
        uint32_t templateCrc;
        uint32_t remoteCreationMask;  // the template's creation-parameter fields that clients receive
        const char* pDebugName;
    };

    struct EntityReplicationStateComponent;

    // The writer's state of one replicated entity.
    struct EntityReplicationState
    {
        // The entity's record for the slot is Created; false without a component (or before registration).
        static bool isCreatedOnClient( const EntityReplicationStateComponent* pComponent, uint32_t client );

        EntityId entityId;  // InvalidEntityId while the slot is free
        uint8_t isActive;   // the entity still exists on the server with active components
        uint8_t isInDestroyReadyList;
        uint8_t isInShutdownReadyList;
        uint8_t oversizedStateReported;
        // The entity left the entity system past the writer's removal (or was replaced under its id): the slot stays
        // until every client that may hold it has confirmed its Destroy.
        uint8_t isDetached;
        // A new entity under the id waits in the slot (description, parameter, class and mode are its) and is
        // announced once the old one's Destroy is confirmed everywhere.
        uint8_t holdsReplacement;
        uint16_t dependencyCount;  // pairs that name the entity
        uint32_t detachTime;  // server time of the detachment, for DetachedRemovalTimeoutTicks
        // startEntityRemoval began the removal at removalTime (for RemovalTimeoutTicks); the entity is not active.
        uint8_t isRemoving;
        uint32_t removalTime;
        EntityReplicationState* pNextDetached;
        ReplicatedEntityDescription description;
        EntityReplicationState* pNextDestroyReady;
        EntityReplicationState* pNextShutdownReady;
        CreationParameter creationParameter;
        ReplicationClientRecord records[ MaxPlayerCount ];
        uint32_t priorityClass;  // ReplicationPriority
        uint32_t removalMode;    // ReplicationRemovalMode
        uint32_t linkMask;
        int32_t linkGroupIndex;
        uint8_t ownerClientIndex;
    };

    struct EntityPriorityGroup
    {
        EntityReplicationState* entities[ MaxGroupEntities ];
        uint64_t entityCount;
        uint32_t linkMask;
        uint64_t priority;
        uint8_t mustCreate;
        EntityId parents[ MaxGroupParents ];
        uint64_t parentCount;
        uint8_t hasDependencies;

        bool isTopGroup() const { return mustCreate != 0u && hasDependencies != 0u; }
    };

    // Where the writer gets its packets for one client and sends them.
    class ReplicationPacketSource
    {
    public:
        virtual ~ReplicationPacketSource() = default;
        // A writer over a new message of the largest allowed size; none when no message can be had.
        virtual BitWriteStream* allocatePacket() = 0;
        virtual void discardPacket() = 0;
        virtual void sendPacket() = 0;
    };

    // Packets of a client whose carried entities the writer remembers; an acknowledgement of an older packet (or of
    // one that carried more entities than an entry holds) falls back to a walk over every entity.
    constexpr uint32_t SentPacketHistoryCount = 256u;
    constexpr uint32_t SentPacketEntityCapacity = 32u;
    static_assert( SentPacketEntityCapacity <= 0xffu );

    // The entity slots one packet carried, in the order written (a slot may repeat).
    struct SentPacketEntities
    {
        uint32_t packetId;
        uint8_t isValid;         // written since the client registered
        uint8_t isComplete;      // every carried slot is listed
        uint8_t isAcknowledged;  // an acknowledgement was applied: no record holds its messages any more
        uint8_t slotCount;
        uint32_t slots[ SentPacketEntityCapacity ];
    };

    struct ReplicationWriter
    {
        struct Client
        {
            uint8_t registered;
            uint32_t nextPacketId;
        };

        MemoryAllocator* pAllocator;
        CompressedStateAllocator* pStateAllocator;  // none when the heap could not be set up: nothing is delta-coded
        const EntityCreationParameterConfig* pCreationConfig;
        ClientToServerMessage receiveScratch;
        Client clients[ MaxPlayerCount ];
        EntityReplicationState* pDestroyReady;
        EntityReplicationState* pShutdownReady;
        EntityReplicationState* pDetached;  // slots of detached entities, linked through pNextDetached
        uint32_t lastServerTime;            // the newest server time buildPackets was given
        uint32_t removalScanTime;           // when expireUnconfirmedRemovals last ran
        uint32_t usedLinkGroups;
        ReplicationDependency* pDependencies;
        uint32_t dependencyCount;
        EntityPriorityGroup* pGroups;
        uint16_t* pGroupOrder;
        uint64_t* pSortKeys;
        // Entity states in slot order, which is the order of every walk; the map covers every 16-bit id.
        EntityReplicationState* pStates;
        uint32_t stateCapacity;
        uint32_t usedSlotCount;  // slots at and above it were never used
        uint32_t* pFreeSlots;
        uint32_t freeSlotCount;
        uint32_t* pSlotOfEntity;
        // SentPacketHistoryCount entries per client slot, by packet id; and the slots one acknowledgement touches.
        SentPacketEntities* pSentPackets;
        uint32_t* pAckedSlots;
        // Per client one bit per slot, set while the entity may have something to send that client: buildPackets
        // visits only these slots, in slot order, and clears the bit of a record that has nothing left to send
        // (see isSettled). Whatever the writer does to a record sets its bit again.
        uint64_t* pPendingSlots;  // MaxPlayerCount rows of pendingWordCount words
        uint32_t pendingWordCount;
        // Images change behind the writer's back (the entity system writes them): the send buffer of every slot
        // and the image CRC last seen in it, compared in one pass per server time (the first client's buildPackets
        // of a tick marks a change for every client).
        const SendTransportBufferComponent** ppSendOfSlot;
        uint32_t* pSeenImageCrc;
        uint32_t imageScanTime;
        uint8_t hasScannedImages;
        // The groups of the last build in order up to orderedGroupCount; the rest wait in a heap of sort keys
        // (pSortKeys), so only the groups that get written are ordered.
        uint32_t orderedGroupCount;
        uint32_t heapGroupCount;
        uint8_t groupsHaveParents;
        // buildPackets and acknowledgements walk every entity instead of the pending slots and the sent packets'
        // slots: the reference those must match.
        uint8_t walksEveryEntity;
        // When the compressed-state block is full, entities give up the states they keep, from this slot on.
        uint32_t shedCursor;
        // States given up to make room, and updates not written because even then no room was found.
        uint64_t shedStateCount;
        uint64_t refusedStateCount;
        // Scratch of the message writer: the state's bits, and the message that is being written.
        uint8_t* pStateScratch;
        uint32_t stateScratchSize;
        CreateEntityMessage messageScratch;

        static constexpr uint32_t NoSlot = 0xffffffffu;

        // A writer for up to entityCapacity replicated entities whose compressed states live in the block.
        static ReplicationWriter* create( MemoryAllocator* pAllocator, MemoryRange replicationBlock,
                                          uint32_t entityCapacity, const EntityCreationParameterConfig* pConfig );
        // Unregisters every entity and client, then frees everything.
        static void destroy( ReplicationWriter* pWriter );

        uint32_t registerClient( uint32_t client );
        void unregisterClient( uint32_t client );
        bool isClientRegistered( uint32_t client ) const
        {
            return client < MaxPlayerCount && clients[ client ].registered != 0u;
        }

        void registerEntity( EntityId id, const ReplicatedEntityDescription& description,
                             const CreationParameter* pCreationParameter, uint32_t priorityClass,
                             uint8_t ownerClientIndex, uint32_t removalMode );
        void unregisterEntity( EntityId id, bool shutdown );
        EntityReplicationState* findEntity( EntityId id ) const;

        // The writer's part of removing an entity from the island: every registered client is told, the others
        // forget it; false when the removal is already under way or the entity is not replicated.
        bool startEntityRemoval( EntityId id );
        // The entity has gone from the entity system past startEntityRemoval (or is being replaced under its id):
        // clients that may hold it are still sent its Destroy, and the slot stays until they confirmed it (or left,
        // or DetachedRemovalTimeoutTicks passed); a registration under the id meanwhile is held back until then.
        void detachEntity( EntityId id );
        // Unregisters the entities whose removal every client has acknowledged; the callback (may be none) then
        // removes each from the entity system. Detached entities are only forgotten (or their held replacement is
        // announced): the entity system no longer has them.
        void deleteReadyEntities( void ( *pRemove )( EntityId id, bool shutdown, void* pContext ), void* pContext );
        void setEntityVisibleToClient( EntityId id, uint32_t client, bool visible );
        void applyClientVisibility();
        // A link group shared by both entities; false when either is unknown, they are linked, or none is free.
        bool linkEntities( EntityId first, EntityId second );
        bool unlinkEntities( EntityId first, EntityId second );

        bool addDependency( EntityId dependent, EntityId parent );
        bool removeDependency( EntityId dependent, EntityId parent );
        void removeAllDependencies( EntityId id );

        // Applies one acknowledgement message of the client; a message that does not decode is dropped whole.
        void receiveClientStream( BitReadStream* pReader, uint32_t client );
        void deleteStateHistory( SendTransportBufferComponent* pComponent );

        EntityMessageKind writeEntityMessage( BitWriteStream* pWriter, EntityReplicationState* pState,
                                              const Vector3& referencePosition, uint32_t client,
                                              float minimumResendInterval, uint32_t serverTime );
        void writeCreationParameters( CreateEntityMessage* pMessage, const EntityReplicationState* pState );
        bool writeCompressedState( TransportBufferMessage* pMessage, EntityReplicationState* pState,
                                   const Vector3& referencePosition, uint32_t client );
        // Frees the states other entities keep (not pKeep's) until a batch is free; answers how many went.
        uint32_t shedKeptStates( const CompressedStateSender* pKeep );

        void buildPackets( ReplicationPacketSource* pSource, uint32_t client, float minimumResendInterval,
                           uint32_t lastClientStateTime, const Vector3& referencePosition, uint32_t serverTime,
                           uint8_t sessionNr );
        // Fills the groups and the writer's group order (the groups stay where they were built; the order lists
        // them sorted); answers the group count.
        uint32_t buildPriorityGroups( EntityPriorityGroup* pGroupList, uint32_t capacity, uint32_t client,
                                      float minimumResendInterval, uint32_t lastClientStateTime,
                                      const Vector3& referencePosition, uint32_t serverTime );
        void computePriority( EntityReplicationState* pState, uint32_t client, float minimumResendInterval,
                              const Vector3& referencePosition, uint32_t serverTime );
        static int32_t comparePriority( const EntityPriorityGroup& first, const EntityPriorityGroup& second );
        // Reports groups out of dependency order (diagnostic; changes nothing); answers whether it reported.
        bool checkDependencyOrder( const EntityPriorityGroup* pGroupList, const uint16_t* pOrder, uint32_t count,
                                   uint32_t client ) const;
        const EntityPriorityGroup& getSortedGroup( uint32_t index ) const { return pGroups[ pGroupOrder[ index ] ]; }
        // Nothing to send the client until the record or the image changes.
        static bool isSettled( const EntityReplicationState& state, uint32_t client );
        uint32_t mergeLinkGroups( EntityPriorityGroup* pGroupList, uint32_t count );

    private:
        EntityReplicationState* findEntityOrNone( EntityId id ) const;
        void resetRecord( ReplicationClientRecord* pRecord );
        bool isDestroyComplete( const EntityReplicationState* pState ) const;
        bool isShutdownComplete( const EntityReplicationState* pState ) const;
        void pushDestroyReady( EntityReplicationState* pState );
        void pushShutdownReady( EntityReplicationState* pState );
        void takeOutOfRemovalLists( EntityReplicationState* pState );
        void takeOutOfDetachedList( EntityReplicationState* pState );
        // A detached entity whose Destroy every client confirmed: its held replacement is announced, else the slot is
        // freed.
        void finishDetached( EntityReplicationState* pState );
        // Releases the shares of clients that left a detached entity's Destroy unconfirmed for too long.
        void expireDetachedRemovals( uint32_t serverTime );
        // Releases the shares of clients that left the Destroy or Shutdown of a removal unconfirmed for too long.
        void expireUnconfirmedRemovals( uint32_t serverTime );
        void addParents( EntityPriorityGroup* pGroup, EntityId id );
        void sortGroups( uint32_t count );
        // Orders the top groups and heaps the rest; orderGroupsUpTo then pops the heap as far as needed.
        void startGroupOrder( uint32_t count );
        void orderGroupsUpTo( uint32_t count );
        // One entity's part of building the groups (the same for the walk and the pending slots).
        void addCandidate( EntityPriorityGroup* pGroupList, uint32_t capacity, uint32_t* pCount,
                           EntityReplicationState* pState, uint32_t client, float minimumResendInterval,
                           uint32_t lastClientStateTime, const Vector3& referencePosition, uint32_t serverTime );
        uint32_t buildPendingGroups( uint32_t client, float minimumResendInterval, uint32_t lastClientStateTime,
                                     const Vector3& referencePosition, uint32_t serverTime );
        void markImageChanges();
        void markImageChangesOnce( uint32_t serverTime );
        void markSlot( uint32_t slot )
        {
            for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
            {
                markSlotForClient( slot, client );
            }
        }
        void markSlotForClient( uint32_t slot, uint32_t client )
        {
            pPendingSlots[ client * pendingWordCount + slot / 64u ] |= uint64_t( 1u ) << ( slot % 64u );
        }
        void setSendOfSlot( uint32_t slot, const SendTransportBufferComponent* pSend )
        {
            ppSendOfSlot[ slot ] = pSend;
            pSeenImageCrc[ slot ] = pSend != nullptr ? pSend->crc : 0u;
        }
        void recordSentMessage( EntityReplicationState* pState, uint32_t client, uint32_t packetId,
                                uint8_t messageIndex, EntityMessageKind kind, uint32_t serverTime );
        // After an acknowledgement: the record's slot is visited again unless it has nothing left to send, and then
        // not even if it was due.
        void updatePendingAfterAck( EntityReplicationState* pState, uint32_t client );
        // The acknowledgements in message order.
        void applyPacketAcks( EntityReplicationState* pState, uint32_t client, const PacketAck* pAcks,
                              uint32_t ackCount );
        SentPacketEntities& getSentPacket( uint32_t client, uint32_t packetId ) const
        {
            return pSentPackets[ client * SentPacketHistoryCount + packetId % SentPacketHistoryCount ];
        }
        void startSentPacket( uint32_t client, uint32_t packetId );
        // The slots the acknowledged packets carried, sorted and without repeats, and the acknowledgements that can
        // still change a record (in message order), leaving out packets acknowledged before (their messages are
        // gone from every record) and repeats; false when one of them is not remembered.
        bool collectAckedSlots( uint32_t client, const ClientToServerMessage& message, uint32_t* pCount,
                                PacketAck* pNewAcks, uint32_t* pNewAckCount ) const;
    };
}  // namespace quor
