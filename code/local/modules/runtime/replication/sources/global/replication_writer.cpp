/*
 * Tracks, for every registered entity and every client slot, where that entity stands on that
 * client: create pending, created, hidden, or on its way out by destroy or shutdown. Each entity
 * gets one EntityReplicationState in a slot array, found through a 0x10000-entry id-to-slot table,
 * with freed slots reused from a stack. Calls such as registerEntity, startEntityRemoval,
 * detachEntity and applyClientVisibility move records into pending states and mark the entity's
 * slot. receiveClientStream matches client acknowledgements against the sent-packet history and
 * advances the records. Once no registered client can still hold a leaving entity, it joins a
 * destroy-ready or shutdown-ready list, and deleteReadyEntities drains those lists through a
 * callback.
 */
#include "replication/sources/global/replication_writer.h"

#include "entity/sources/global/player_count.h"
#include "replication/sources/global/buffer_delta.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/component_types.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quor
{
    bool g_replicationVerbose = false;

    namespace
    {
        // Starting capacity of each record's sent-message list, set in registerEntity; if that
        // allocation fails, the error is traced and registration goes on with the list as it is.
        constexpr uint32_t SentMessageInitialCapacity = 4u;
        // Bits of the largest image a send transport buffer can describe (its bit count is 16 bits wide).
        constexpr uint32_t MaxStateBytes = 0x10000u / 8u;


        // True for the four states that mean a removal is under way or finished on that client;
        // registerClient checks every client's record with it, so a newcomer is never sent a
        // Create for an entity another client is already losing.
        bool isRemovalState( uint32_t state )
        {
            return state == ReplicationClientState_DestroyPending || state == ReplicationClientState_Destroyed ||
                   state == ReplicationClientState_ShutdownPending || state == ReplicationClientState_ShutDown;
        }
    }

    // Builds the writer and every array it uses from one allocator. A capacity of zero still gets
    // one-element arrays, but stateCapacity stays zero, so registerEntity never hands out a slot.
    // Any failed array allocation sends the partly built writer through destroy and returns null.
    // A null state allocator is not treated as failure: registerEntity then creates no state
    // histories.
    ReplicationWriter* ReplicationWriter::create( MemoryAllocator* pAllocator, MemoryRange replicationBlock,
                                                  uint32_t entityCapacity, const EntityCreationParameterConfig* pConfig )
    {
        // The zero flag plus value-initialisation leaves every counter, list head, link mask and
        // client flag at zero or null, which the rest of the writer reads as "empty".
        void* pMemory = pAllocator->allocate( sizeof( ReplicationWriter ), 8u, AllocationFlag_Zero,
                                              QUOR_NEW_NAME( ReplicationWriter ) );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        ReplicationWriter* pWriter = new( pMemory ) ReplicationWriter{};
        pWriter->pAllocator = pAllocator;
        pWriter->pCreationConfig = pConfig;
        pWriter->pStateAllocator =
            CompressedStateAllocator::create( pAllocator, replicationBlock, CompressedStateAllocator::pWriterName );
        pWriter->stateCapacity = entityCapacity;
        // No zero flag here: only the first dependencyCount pairs are ever read.
        pWriter->pDependencies = static_cast< ReplicationDependency* >( pAllocator->allocate(
            sizeof( ReplicationDependency ) * MaxReplicationDependencies, 16u, 0u, "ReplicationDependencies" ) );
        pWriter->pGroups = static_cast< EntityPriorityGroup* >(
            pAllocator->allocate( sizeof( EntityPriorityGroup ) * MaxPriorityGroups, 16u, 0u, "EntityPriorityGroup" ) );
        pWriter->pGroupOrder = static_cast< uint16_t* >(
            pAllocator->allocate( sizeof( uint16_t ) * MaxPriorityGroups, 16u, 0u, "EntityPriorityGroup" ) );
        pWriter->pSortKeys = static_cast< uint64_t* >(
            pAllocator->allocate( sizeof( uint64_t ) * MaxPriorityGroups, 16u, 0u, "EntityPriorityGroup" ) );
        // Zeroed, but zero is a valid entity id, so the loop at the end of create marks every slot
        // empty with InvalidEntityId.
        pWriter->pStates = static_cast< EntityReplicationState* >( pAllocator->allocate(
            sizeof( EntityReplicationState ) * ( entityCapacity != 0u ? entityCapacity : 1u ), 16u,
            AllocationFlag_Zero, "RState" ) );
        // Stack of slots freed by unregisterEntity, popped by registerEntity. One entry per slot
        // is enough because a slot is pushed only when its entity leaves.
        pWriter->pFreeSlots = static_cast< uint32_t* >( pAllocator->allocate(
            sizeof( uint32_t ) * ( entityCapacity != 0u ? entityCapacity : 1u ), 16u, 0u, "RState" ) );
        // Indexed directly by entity id, so it covers ids 0 to 0xffff; findEntityOrNone does no
        // range check of its own.
        pWriter->pSlotOfEntity =
            static_cast< uint32_t* >( pAllocator->allocate( sizeof( uint32_t ) * 0x10000u, 16u, 0u, "RState" ) );
        // SentPacketHistoryCount entries per client, zeroed so every entry starts with isValid 0
        // and cannot match an acknowledgement.
        pWriter->pSentPackets = static_cast< SentPacketEntities* >(
            pAllocator->allocate( sizeof( SentPacketEntities ) * MaxPlayerCount * SentPacketHistoryCount, 16u,
                                  AllocationFlag_Zero, "SentPacketEntities" ) );
        // Scratch for collectAckedSlots, sized for MaxAckedPackets packets of up to
        // SentPacketEntityCapacity slots each.
        pWriter->pAckedSlots = static_cast< uint32_t* >( pAllocator->allocate(
            sizeof( uint32_t ) * MaxAckedPackets * SentPacketEntityCapacity, 16u, 0u, "SentPacketEntities" ) );
        const uint32_t slotCount = entityCapacity != 0u ? entityCapacity : 1u;
        // One pending bit per slot, rounded up to whole 64-bit words. Example: capacity 100 gives
        // (100 + 63) / 64 = 2 words per client, and pPendingSlots holds that many words for each
        // of MaxPlayerCount clients.
        pWriter->pendingWordCount = ( slotCount + 63u ) / 64u;
        pWriter->pPendingSlots = static_cast< uint64_t* >(
            pAllocator->allocate( sizeof( uint64_t ) * pWriter->pendingWordCount * MaxPlayerCount, 16u,
                                  AllocationFlag_Zero, "RState" ) );
        pWriter->ppSendOfSlot = static_cast< const SendTransportBufferComponent** >( pAllocator->allocate(
            sizeof( SendTransportBufferComponent* ) * slotCount, 16u, AllocationFlag_Zero, "RState" ) );
        pWriter->pSeenImageCrc = static_cast< uint32_t* >(
            pAllocator->allocate( sizeof( uint32_t ) * slotCount, 16u, AllocationFlag_Zero, "RState" ) );
        // 8192 bytes for the largest image plus 8 more, which makes 8200.
        pWriter->stateScratchSize = MaxStateBytes + 8u;
        pWriter->pStateScratch =
            static_cast< uint8_t* >( pAllocator->allocate( pWriter->stateScratchSize, 16u, 0u, "ReplicationWriter" ) );
        // The state allocator is not in this list: a null one only disables state histories.
        if( pWriter->pDependencies == nullptr || pWriter->pGroups == nullptr || pWriter->pGroupOrder == nullptr || pWriter->pSortKeys == nullptr ||
            pWriter->pStates == nullptr || pWriter->pFreeSlots == nullptr || pWriter->pSlotOfEntity == nullptr ||
            pWriter->pStateScratch == nullptr || pWriter->pSentPackets == nullptr || pWriter->pAckedSlots == nullptr ||
            pWriter->pPendingSlots == nullptr || pWriter->ppSendOfSlot == nullptr || pWriter->pSeenImageCrc == nullptr )
        {
            destroy( pWriter );
            return nullptr;
        }
        // Each id starts without a slot: every byte 0xff makes each entry 0xffffffff.
        memset( pWriter->pSlotOfEntity, 0xff, sizeof( uint32_t ) * 0x10000u );
        // Slots at or beyond usedSlotCount are never read, but they start marked empty as well.
        for( uint32_t slot = 0u; slot < entityCapacity; ++slot )
        {
            pWriter->pStates[ slot ].entityId = InvalidEntityId;
        }
        return pWriter;
    }

    // Accepts null. Live entities are unregistered first, so each state history, which was made
    // from pStateAllocator, is freed while that allocator still exists. Only then are the
    // allocator and the arrays released. It is also the cleanup path of a failed create, where
    // some arrays may still be null.
    void ReplicationWriter::destroy( ReplicationWriter* pWriter )
    {
        if( pWriter == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pWriter->pAllocator;
        // Guard for the failed-create path: without these two arrays there is no entity to
        // unregister, and usedSlotCount is still zero there anyway.
        if( pWriter->pStates != nullptr && pWriter->pSlotOfEntity != nullptr )
        {
            for( uint32_t slot = 0u; slot < pWriter->usedSlotCount; ++slot )
            {
                const EntityId id = pWriter->pStates[ slot ].entityId;
                if( id != InvalidEntityId )
                {
                    pWriter->unregisterEntity( id, false );
                }
            }
        }
        // Leaves no client marked registered before the writer's memory is released.
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            pWriter->clients[ client ].registered = 0u;
        }
        CompressedStateAllocator::destroy( pAllocator, pWriter->pStateAllocator );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pDependencies );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pGroups );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pGroupOrder );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pSortKeys );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pStates );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pFreeSlots );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pSlotOfEntity );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pStateScratch );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pSentPackets );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pAckedSlots );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pPendingSlots );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->ppSendOfSlot );
        MemoryAllocator::freeIfSet( pAllocator, pWriter->pSeenImageCrc );
        MemoryAllocator::deleteObject( pAllocator, pWriter );
    }

    // One table load: the slot stored for the id, or null when the id maps to NoSlot.
    EntityReplicationState* ReplicationWriter::findEntityOrNone( EntityId id ) const
    {
        const uint32_t slot = pSlotOfEntity[ id ];
        return slot != NoSlot ? &pStates[ slot ] : nullptr;
    }

    // Same lookup as findEntityOrNone; both return null for an unregistered id.
    EntityReplicationState* ReplicationWriter::findEntity( EntityId id ) const { return findEntityOrNone( id ); }

    // Puts a record back to Inactive and visible with an empty sent list; the list keeps its
    // capacity. Callers then set the state they need, and finishDetached saves and restores
    // visible around this call.
    void ReplicationWriter::resetRecord( ReplicationClientRecord* pRecord )
    {
        pRecord->state = ReplicationClientState_Inactive;
        pRecord->visible = 1u;
        pRecord->sentMessages.count = 0u;
        pRecord->priority = 0u;
        pRecord->lastSentImageCrc = 0u;
        pRecord->acknowledgedImageCrc = 0u;
        pRecord->lastSendTime = 0u;
        pRecord->creationSendTime = 0u;
    }

    // True when each registered client's record is Inactive, Removed or Destroyed; records of
    // unregistered clients never hold a removal up. Example: two registered clients, one Destroyed
    // and one DestroyPending, gives false until the second one confirms.
    bool ReplicationWriter::isDestroyComplete( const EntityReplicationState* pState ) const
    {
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            const uint32_t state = pState->records[ client ].state;
            if( clients[ client ].registered != 0u && state != ReplicationClientState_Inactive &&
                state != ReplicationClientState_Removed && state != ReplicationClientState_Destroyed )
            {
                return false;
            }
        }
        return true;
    }

    // Same test as isDestroyComplete, with ShutDown accepted in place of Destroyed.
    bool ReplicationWriter::isShutdownComplete( const EntityReplicationState* pState ) const
    {
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            const uint32_t state = pState->records[ client ].state;
            if( clients[ client ].registered != 0u && state != ReplicationClientState_Inactive &&
                state != ReplicationClientState_Removed && state != ReplicationClientState_ShutDown )
            {
                return false;
            }
        }
        return true;
    }

    // Pushes onto the front of the intrusive destroy-ready list, so deleteReadyEntities meets the
    // newest first; the flag keeps an entity from being linked twice.
    void ReplicationWriter::pushDestroyReady( EntityReplicationState* pState )
    {
        if( pState->isInDestroyReadyList == 0u )
        {
            pState->isInDestroyReadyList = 1u;
            pState->pNextDestroyReady = pDestroyReady;
            pDestroyReady = pState;
        }
    }

    // Shutdown counterpart of pushDestroyReady, with its own flag and link field so an entity can
    // be checked against both lists independently.
    void ReplicationWriter::pushShutdownReady( EntityReplicationState* pState )
    {
        if( pState->isInShutdownReadyList == 0u )
        {
            pState->isInShutdownReadyList = 1u;
            pState->pNextShutdownReady = pShutdownReady;
            pShutdownReady = pState;
        }
    }

    // Unlinks the state from whichever ready lists the flags say hold it, walking each list by its
    // link pointers, so the cost grows with list length. Flags and links are cleared even if the
    // walk finds nothing.
    void ReplicationWriter::takeOutOfRemovalLists( EntityReplicationState* pState )
    {
        if( pState->isInDestroyReadyList != 0u )
        {
            for( EntityReplicationState** ppLink = &pDestroyReady; *ppLink != nullptr;
                 ppLink = &( *ppLink )->pNextDestroyReady )
            {
                if( *ppLink == pState )
                {
                    *ppLink = pState->pNextDestroyReady;
                    break;
                }
            }
        }
        if( pState->isInShutdownReadyList != 0u )
        {
            for( EntityReplicationState** ppLink = &pShutdownReady; *ppLink != nullptr;
                 ppLink = &( *ppLink )->pNextShutdownReady )
            {
                if( *ppLink == pState )
                {
                    *ppLink = pState->pNextShutdownReady;
                    break;
                }
            }
        }
        pState->isInDestroyReadyList = 0u;
        pState->isInShutdownReadyList = 0u;
        pState->pNextDestroyReady = nullptr;
        pState->pNextShutdownReady = nullptr;
    }

    // Unlinks the state from the detached list the same way, and also drops holdsReplacement: an
    // entity off the detached list has no predecessor to wait for.
    void ReplicationWriter::takeOutOfDetachedList( EntityReplicationState* pState )
    {
        if( pState->isDetached != 0u )
        {
            for( EntityReplicationState** ppLink = &pDetached; *ppLink != nullptr; ppLink = &( *ppLink )->pNextDetached )
            {
                if( *ppLink == pState )
                {
                    *ppLink = pState->pNextDetached;
                    break;
                }
            }
        }
        pState->isDetached = 0u;
        pState->holdsReplacement = 0u;
        pState->pNextDetached = nullptr;
    }

    // Resets this client's record on every live entity to CreatePending, or to Destroyed when the
    // entity is leaving, and marks it for the next send. An index past MaxPlayerCount is traced
    // and returned unchanged without touching anything.
    uint32_t ReplicationWriter::registerClient( uint32_t client )
    {
        if( client >= MaxPlayerCount )
        {
            traceError( "[replicationwriter] Register client %u: there is no such client slot\n", client );
            return client;
        }
        traceVerbose( "[replicationwriter] Register client %u\n", client );
        for( uint32_t slot = 0u; slot < usedSlotCount; ++slot )
        {
            EntityReplicationState* pState = &pStates[ slot ];
            if( pState->entityId == InvalidEntityId )
            {
                continue;
            }
            resetRecord( &pState->records[ client ] );
            // The ready-list flags catch entities whose removal is complete for every client but
            // not yet drained by deleteReadyEntities.
            bool beingRemoved = pState->isInDestroyReadyList != 0u || pState->isInShutdownReadyList != 0u;
            for( uint32_t other = 0u; other < MaxPlayerCount; ++other )
            {
                beingRemoved = beingRemoved || isRemovalState( pState->records[ other ].state );
            }
            // An entity on its way out is never created on a newcomer.
            pState->records[ client ].state =
                beingRemoved ? ReplicationClientState_Destroyed : ReplicationClientState_CreatePending;
            // Marking the slot makes the next send pass visit this entity for the newcomer.
            markSlotForClient( slot, client );
            if( pState->description.pSendBuffer != nullptr &&
                pState->description.pSendBuffer->pStateHistory != nullptr )
            {
                // The history's knowledge of which states this client holds belongs to the
                // previous session, so it is cleared.
                pState->description.pSendBuffer->pStateHistory->resetClient( client );
            }
        }
        // Set after the loop: isRemovalState only reads records, so the order there does not
        // matter, but isDestroyComplete counts this client from here on.
        clients[ client ].registered = 1u;
        clients[ client ].nextPacketId = 0u;
        // Packet ids start again: what the last session's packets carried is forgotten.
        memset( &pSentPackets[ client * SentPacketHistoryCount ], 0, sizeof( SentPacketEntities ) * SentPacketHistoryCount );
        // The sent-packet entries of this client are zeroed, so an acknowledgement of an old
        // session's packet finds isValid 0 and is not matched.
        return client;
    }

    // Clears the registered flag first, so isDestroyComplete and isShutdownComplete stop counting
    // this client, then settles every removal that was waiting only on it. Example: client 2 is
    // the only one still DestroyPending on an entity; its record becomes Destroyed and the entity
    // joins the destroy-ready list.
    void ReplicationWriter::unregisterClient( uint32_t client )
    {
        if( !isClientRegistered( client ) )
        {
            traceError( "[ReplicationWriter::unregisterClient] client {%i} already unregistered.\n", int32_t( client ) );
            return;
        }
        traceVerbose( "[replicationwriter] Unregister client %u\n", client );
        clients[ client ].registered = 0u;
        for( uint32_t slot = 0u; slot < usedSlotCount; ++slot )
        {
            EntityReplicationState* pState = &pStates[ slot ];
            if( pState->entityId == InvalidEntityId )
            {
                continue;
            }
            ReplicationClientRecord& record = pState->records[ client ];
            // A leaving client never holds up a removal.
            if( record.state == ReplicationClientState_DestroyPending && isDestroyComplete( pState ) )
            {
                record.state = ReplicationClientState_Destroyed;
                pushDestroyReady( pState );
            }
            else if( record.state == ReplicationClientState_ShutdownPending && isShutdownComplete( pState ) )
            {
                record.state = ReplicationClientState_ShutDown;
                pushShutdownReady( pState );
            }
        }
        // Second pass: every record of this client returns to Inactive, and each state history is
        // reset for the client and asked to free its states.
        for( uint32_t slot = 0u; slot < usedSlotCount; ++slot )
        {
            EntityReplicationState* pState = &pStates[ slot ];
            if( pState->entityId == InvalidEntityId )
            {
                continue;
            }
            resetRecord( &pState->records[ client ] );
            CompressedStateSender* pHistory =
                pState->description.pSendBuffer != nullptr ? pState->description.pSendBuffer->pStateHistory : nullptr;
            if( pHistory != nullptr )
            {
                pHistory->resetClient( client );
                pHistory->freeAllStates();
            }
        }
    }

    // Gives the id a slot, reusing the most recently freed one before taking a new one, and fails
    // with a trace when capacity is used up. Calling it again for an id that already has a slot
    // reuses that state and puts every registered client back to CreatePending. If the slot still
    // waits for clients to confirm the Destroy of an earlier entity with the same id, the new
    // entity is held back until then.
    void ReplicationWriter::registerEntity( EntityId id, const ReplicatedEntityDescription& description,
                                            const CreationParameter* pCreationParameter, uint32_t priorityClass,
                                            uint8_t ownerClientIndex, uint32_t removalMode )
    {
        EntityReplicationState* pState = id != InvalidEntityId ? findEntityOrNone( id ) : nullptr;
        if( pState == nullptr && id != InvalidEntityId )
        {
            uint32_t slot = NoSlot;
            if( freeSlotCount != 0u )
            {
                // Pops the most recently freed slot.
                slot = pFreeSlots[ --freeSlotCount ];
            }
            else if( usedSlotCount < stateCapacity )
            {
                // Only when no freed slot remains; once usedSlotCount reaches stateCapacity, slot
                // stays NoSlot and registration fails.
                slot = usedSlotCount++;
            }
            if( slot != NoSlot )
            {
                pState = &pStates[ slot ];
                *pState = EntityReplicationState{};
                pState->entityId = id;
                pSlotOfEntity[ id ] = slot;
                // Pairs may name an entity before it is registered.
                for( uint32_t index = 0u; index < dependencyCount; ++index )
                {
                    if( pDependencies[ index ].dependent == id || pDependencies[ index ].parent == id )
                    {
                        ++pState->dependencyCount;
                    }
                }
                // Every record gets its own sent-message list from the writer's allocator.
                for( ReplicationClientRecord& record : pState->records )
                {
                    record.sentMessages.pAllocator = pAllocator;
                    if( !record.sentMessages.setCapacity( SentMessageInitialCapacity ) )
                    {
                        traceError( "[EntityReplicationStateComponent::initializeLate] Could not allocate "
                                    "'lastSendPacketData'\n" );
                    }
                }
            }
        }
        if( pState == nullptr )
        {
            traceError( "[ReplicationWriter::registerEntity] Entity %d has no base component.\n", int32_t( id ) );
            return;
        }
        // A client that may still hold the id's previous entity must see its Destroy before this entity's Create:
        // the new entity waits in the slot until every such client confirmed it.
        const bool holdBack = pState->isDetached != 0u && !isDestroyComplete( pState );
        if( !holdBack )
        {
            // Registration cancels any removal or detach in progress: the id is live again, and
            // the records below restart as CreatePending.
            takeOutOfRemovalLists( pState );
            takeOutOfDetachedList( pState );
        }
        pState->description = description;
        // Marks the slot for every client so the next send pass visits it.
        setSendOfSlot( uint32_t( pState - pStates ), description.pSendBuffer );
        markSlot( uint32_t( pState - pStates ) );
        SendTransportBufferComponent* pSend = description.pSendBuffer;
        // A state history is made only once per send component and sized from its bit count; an
        // existing one is kept.
        if( pSend != nullptr && pSend->pStateHistory == nullptr && pStateAllocator != nullptr )
        {
            pSend->pStateHistory = CompressedStateSender::create( pAllocator, pStateAllocator, pSend->totalBitCount );
        }
        // A null creation parameter stores a default-built one.
        pState->creationParameter = pCreationParameter != nullptr ? *pCreationParameter : CreationParameter{};
        pState->removalMode = removalMode;
        pState->ownerClientIndex = ownerClientIndex;
        pState->priorityClass = priorityClass;
        pState->linkMask = 0u;
        pState->linkGroupIndex = -1;
        pState->oversizedStateReported = 0u;
        // A held entity keeps the predecessor's record states and isActive 0; finishDetached later
        // turns the records into CreatePending.
        if( holdBack )
        {
            pState->holdsReplacement = 1u;
            for( ReplicationClientRecord& record : pState->records )
            {
                record.visible = 1u;  // the new entity's own, kept when it is announced
            }
            return;
        }
        // Clears isRemoving so expireUnconfirmedRemovals skips this entity.
        pState->isActive = 1u;
        pState->isRemoving = 0u;
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            resetRecord( &pState->records[ client ] );
            // Only clients registered now get a Create; others stay Inactive until registerClient
            // sets their records.
            pState->records[ client ].state = clients[ client ].registered != 0u
                                                  ? ReplicationClientState_CreatePending
                                                  : ReplicationClientState_Inactive;
        }
    }

    // Forgets the entity at once, whatever its clients hold: link groups, dependency pairs and the
    // state history go, the state leaves every list, and the slot returns to the free stack. The
    // shutdown flag changes nothing.
    void ReplicationWriter::unregisterEntity( EntityId id, bool shutdown )
    {
        EntityReplicationState* pState = id != InvalidEntityId ? findEntityOrNone( id ) : nullptr;
        if( pState == nullptr )
        {
            return;
        }
        // Each link group bit is dropped from every slot and from usedLinkGroups, so the partner
        // loses the link too and the bit can be given out again.
        const uint32_t linkBits = pState->linkMask;
        if( linkBits != 0u )
        {
            for( uint32_t slot = 0u; slot < usedSlotCount; ++slot )
            {
                pStates[ slot ].linkMask &= ~linkBits;
            }
            usedLinkGroups &= ~linkBits;
        }
        for( ReplicationClientRecord& record : pState->records )
        {
            resetRecord( &record );
        }
        removeAllDependencies( id );
        if( pState->description.pSendBuffer != nullptr && pState->description.pSendBuffer->pStateHistory != nullptr )
        {
            deleteStateHistory( pState->description.pSendBuffer );
        }
        (void)shutdown;  // the entity leaves whichever list holds it
        takeOutOfRemovalLists( pState );
        takeOutOfDetachedList( pState );
        for( ReplicationClientRecord& record : pState->records )
        {
            // Capacity zero releases each record's sent-message storage; registerEntity allocates
            // it again for the next entity in the slot.
            record.sentMessages.setCapacity( 0u );
        }
        const uint32_t slot = pSlotOfEntity[ id ];
        setSendOfSlot( slot, nullptr );
        pSlotOfEntity[ id ] = NoSlot;
        pState->entityId = InvalidEntityId;
        // Pushed onto the free stack for the next registerEntity.
        pFreeSlots[ freeSlotCount++ ] = slot;
    }

    // Destroys the component's state history and clears the pointer; a null component or history
    // does nothing, so callers may pass either.
    void ReplicationWriter::deleteStateHistory( SendTransportBufferComponent* pComponent )
    {
        if( pComponent == nullptr || pComponent->pStateHistory == nullptr )
        {
            return;
        }
        traceReplicationVerbose( "[replicationwriter] Deleted state history for entity %u\n",
                                 uint32_t( pComponent->header.entityId ) );
        CompressedStateSender::destroy( pAllocator, pComponent->pStateHistory );
        pComponent->pStateHistory = nullptr;
    }

    // Starts a destroy or shutdown, chosen by the entity's removal mode. It returns false for
    // unknown ids, for detached entities that hold no replacement, and when a removal message is
    // already pending for some client. Records of registered clients become DestroyPending or
    // ShutdownPending, and removalTime starts the clock read by expireUnconfirmedRemovals. With no
    // registered client, the entity is ready at once.
    bool ReplicationWriter::startEntityRemoval( EntityId id )
    {
        EntityReplicationState* pState = id != InvalidEntityId ? findEntityOrNone( id ) : nullptr;
        if( pState == nullptr || ( pState->isDetached != 0u && pState->holdsReplacement == 0u ) )
        {
            return false;
        }
        if( pState->holdsReplacement != 0u )
        {
            // The held entity never reached a client: the Destroy still going out for its predecessor removes the
            // id from every client, and once confirmed the held entity leaves the entity system as usual.
            takeOutOfDetachedList( pState );
            removeAllDependencies( id );
            deleteStateHistory( pState->description.pSendBuffer );
            pState->description.pSendBuffer = nullptr;
            setSendOfSlot( uint32_t( pState - pStates ), nullptr );
            pState->isActive = 0u;
            pState->isRemoving = 1u;
            pState->removalTime = lastServerTime;
            const bool shutdown = pState->removalMode == ReplicationRemovalMode_Shutdown;
            // The loop runs only in shutdown mode. Example: a record still DestroyPending for the
            // predecessor becomes ShutdownPending, and a Destroyed one becomes ShutDown, so
            // isShutdownComplete judges the held entity's removal.
            for( uint32_t client = 0u; client < MaxPlayerCount && shutdown; ++client )
            {
                uint32_t& state = pState->records[ client ].state;
                state = state == ReplicationClientState_DestroyPending ? ReplicationClientState_ShutdownPending
                        : state == ReplicationClientState_Destroyed    ? ReplicationClientState_ShutDown
                                                                       : state;
            }
            markSlot( uint32_t( pState - pStates ) );
            if( !shutdown && isDestroyComplete( pState ) )
            {
                pushDestroyReady( pState );
            }
            else if( shutdown && isShutdownComplete( pState ) )
            {
                pushShutdownReady( pState );
            }
            return true;
        }
        // A removal already on its way is not started again, which keeps repeated calls from
        // resetting records or removalTime.
        for( const ReplicationClientRecord& record : pState->records )
        {
            if( record.state == ReplicationClientState_DestroyPending ||
                record.state == ReplicationClientState_ShutdownPending )
            {
                return false;
            }
        }
        removeAllDependencies( id );
        const bool shutdown = pState->removalMode == ReplicationRemovalMode_Shutdown;
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            ReplicationClientRecord& record = pState->records[ client ];
            record.state = clients[ client ].registered == 0u ? ReplicationClientState_Inactive
                           : shutdown                         ? ReplicationClientState_ShutdownPending
                                                              : ReplicationClientState_DestroyPending;
            // Emptying the sent list means acknowledgements of earlier Create or update messages
            // no longer move this record; only the removal message can.
            record.sentMessages.count = 0u;
        }
        // The history goes first, while the send buffer pointer is still at hand.
        deleteStateHistory( pState->description.pSendBuffer );
        // The entity system may strip the send component next; nothing of a removal reads the image.
        pState->description.pSendBuffer = nullptr;
        setSendOfSlot( uint32_t( pState - pStates ), nullptr );
        markSlot( uint32_t( pState - pStates ) );
        pState->isActive = 0u;
        pState->isRemoving = 1u;
        pState->removalTime = lastServerTime;
        // No registered client holds a pending record, for example when no client is connected, so
        // the entity is ready at once.
        if( !shutdown && isDestroyComplete( pState ) )
        {
            pushDestroyReady( pState );
        }
        else if( shutdown && isShutdownComplete( pState ) )
        {
            pushShutdownReady( pState );
        }
        return true;
    }

    // For an entity whose components are about to go. The first call links it into the detached
    // list, stamps detachTime and turns each record into DestroyPending or Destroyed, so any
    // client that may hold the entity is told to destroy it. Every call drops the component
    // pointers. When no client can still hold the entity, it is forgotten at once.
    void ReplicationWriter::detachEntity( EntityId id )
    {
        EntityReplicationState* pState = id != InvalidEntityId ? findEntityOrNone( id ) : nullptr;
        if( pState == nullptr )
        {
            return;
        }
        const uint32_t slot = uint32_t( pState - pStates );
        if( pState->isDetached == 0u )
        {
            pState->isDetached = 1u;
            pState->detachTime = lastServerTime;
            pState->pNextDetached = pDetached;
            pDetached = pState;
            for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
            {
                ReplicationClientRecord& record = pState->records[ client ];
                if( clients[ client ].registered == 0u )
                {
                    record.state = ReplicationClientState_Inactive;
                    continue;
                }
                // Records with nothing on the client, such as Removed, Inactive, Destroyed or
                // ShutDown, take the default branch.
                switch( record.state )
                {
                    case ReplicationClientState_CreateSent:
                    case ReplicationClientState_Created:
                    case ReplicationClientState_RemovePending:
                        // The client may hold the entity: it is told, whatever the entity's removal mode.
                        record.state = ReplicationClientState_DestroyPending;
                        record.sentMessages.count = 0u;
                        break;
                    case ReplicationClientState_DestroyPending:
                    case ReplicationClientState_ShutdownPending:
                        // A removal message is on its way: its confirmation counts (a client destroys on either).
                        record.state = ReplicationClientState_DestroyPending;
                        break;
                    case ReplicationClientState_CreatePending:
                        // A Create sent and not yet confirmed may still arrive: the client is told. One never sent
                        // leaves nothing there.
                        record.state = record.sentMessages.count != 0u ? ReplicationClientState_DestroyPending
                                                                       : ReplicationClientState_Destroyed;
                        record.sentMessages.count = 0u;
                        break;
                    default:
                        record.state = ReplicationClientState_Destroyed;  // never created there, or gone already
                        break;
                }
            }
            // Link groups are freed the same way unregisterEntity frees them.
            const uint32_t linkBits = pState->linkMask;
            if( linkBits != 0u )
            {
                for( uint32_t other = 0u; other < usedSlotCount; ++other )
                {
                    pStates[ other ].linkMask &= ~linkBits;
                }
                usedLinkGroups &= ~linkBits;
            }
            // The dependency pairs go too: nothing should wait for an entity that no longer
            // exists.
            removeAllDependencies( id );
        }
        // The entity's components are about to go: nothing of them is read again. A held replacement that goes
        // the same way was never announced, so the predecessor's Destroy is all the clients need.
        pState->holdsReplacement = 0u;
        pState->isActive = 0u;
        deleteStateHistory( pState->description.pSendBuffer );
        pState->description.pSendBuffer = nullptr;
        pState->description.pPosition = nullptr;
        setSendOfSlot( slot, nullptr );
        markSlot( slot );
        // It leaves the ready lists it may have joined earlier; it comes back to the destroy list
        // only through the check below, an acknowledgement or expireDetachedRemovals.
        takeOutOfRemovalLists( pState );
        if( isDestroyComplete( pState ) )
        {
            // No client may hold it: forgotten at once (the entity system is past the writer's walks here).
            unregisterEntity( id, false );
        }
    }

    // Called only from deleteReadyEntities, whose loop moves on only because this call takes the
    // state out of the destroy list first. Without a held replacement, the slot is forgotten. With
    // one, the replacement becomes the slot's live entity: records become CreatePending for
    // registered clients and keep the visible flags stored while it was held.
    void ReplicationWriter::finishDetached( EntityReplicationState* pState )
    {
        takeOutOfRemovalLists( pState );
        if( pState->holdsReplacement == 0u )
        {
            unregisterEntity( pState->entityId, false );
            return;
        }
        takeOutOfDetachedList( pState );
        pState->isActive = 1u;
        pState->isRemoving = 0u;
        for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
        {
            ReplicationClientRecord& record = pState->records[ client ];
            const uint8_t visible = record.visible;
            resetRecord( &record );
            record.visible = visible;
            record.state = clients[ client ].registered != 0u ? ReplicationClientState_CreatePending
                                                             : ReplicationClientState_Inactive;
        }
        markSlot( uint32_t( pState - pStates ) );
    }

    // Gives up on clients that never confirm a detached entity's Destroy. The signed difference
    // keeps the timeout right across wraparound: detachTime 0xfffffff0 and serverTime 0x10 give
    // 0x20, that is 32 ticks. Entities already in the destroy-ready list are left alone.
    void ReplicationWriter::expireDetachedRemovals( uint32_t serverTime )
    {
        for( EntityReplicationState* pState = pDetached; pState != nullptr; pState = pState->pNextDetached )
        {
            if( int32_t( serverTime - pState->detachTime ) < int32_t( DetachedRemovalTimeoutTicks ) ||
                pState->isInDestroyReadyList != 0u )
            {
                continue;
            }
            // A client that confirms nothing for this long would have lost its connection if it were silent; it
            // no longer keeps the id from its next entity.
            for( ReplicationClientRecord& record : pState->records )
            {
                if( record.state == ReplicationClientState_DestroyPending )
                {
                    record.state = ReplicationClientState_Destroyed;
                    record.sentMessages.count = 0u;
                }
            }
            if( isDestroyComplete( pState ) )
            {
                pushDestroyReady( pState );
            }
        }
    }

    // The same for entities removed with startEntityRemoval: once RemovalTimeoutTicks pass,
    // pending destroys count as Destroyed and pending shutdowns as ShutDown. The entity then joins
    // the ready list of its removal mode. Detached, active or already-ready entities are skipped.
    void ReplicationWriter::expireUnconfirmedRemovals( uint32_t serverTime )
    {
        for( uint32_t slot = 0u; slot < usedSlotCount; ++slot )
        {
            EntityReplicationState* pState = &pStates[ slot ];
            if( pState->entityId == InvalidEntityId || pState->isRemoving == 0u || pState->isActive != 0u ||
                pState->isDetached != 0u || pState->isInDestroyReadyList != 0u ||
                pState->isInShutdownReadyList != 0u ||
                int32_t( serverTime - pState->removalTime ) < int32_t( RemovalTimeoutTicks ) )
            {
                continue;
            }
            // A client with the key could otherwise keep every entity it is told to remove for as long as it
            // stays: it keeps the entity (its own fault), the island gets the id back.
            for( ReplicationClientRecord& record : pState->records )
            {
                if( record.state == ReplicationClientState_DestroyPending )
                {
                    record.state = ReplicationClientState_Destroyed;
                    record.sentMessages.count = 0u;
                }
                else if( record.state == ReplicationClientState_ShutdownPending )
                {
                    record.state = ReplicationClientState_ShutDown;
                    record.sentMessages.count = 0u;
                }
            }
            // Normally true after the loop, since no pending record is left, unless some
            // registered client's record is in another state, such as CreateSent.
            if( pState->removalMode == ReplicationRemovalMode_Shutdown ? isShutdownComplete( pState )
                                                                       : isDestroyComplete( pState ) )
            {
                if( pState->removalMode == ReplicationRemovalMode_Shutdown )
                {
                    pushShutdownReady( pState );
                }
                else
                {
                    pushDestroyReady( pState );
                }
            }
        }
    }

    // Drains the destroy-ready list, then the shutdown-ready list. Each unregisterEntity or
    // finishDetached call unlinks the head, which is what lets each while loop advance. The
    // callback runs after the writer has forgotten the id. Detached entities get no callback,
    // since they have already left the entity system.
    void ReplicationWriter::deleteReadyEntities( void ( *pRemove )( EntityId id, bool shutdown, void* pContext ),
                                                 void* pContext )
    {
        while( pDestroyReady != nullptr )
        {
            // finishDetached may unlink the head without unregistering it, so the loop re-reads
            // pDestroyReady rather than a saved id.
            if( pDestroyReady->isDetached != 0u )
            {
                // Gone from the entity system already: forgotten, or its held replacement announced.
                finishDetached( pDestroyReady );
                continue;
            }
            const EntityId id = pDestroyReady->entityId;
            traceReplicationVerbose( "[entitysystem] deleting entity %u\n", uint32_t( id ) );
            unregisterEntity( id, false );
            if( pRemove != nullptr )
            {
                pRemove( id, false, pContext );
            }
        }
        // By now the destroy list is empty, so an entity flagged for both lists is unregistered by
        // the first loop and is already off this one.
        while( pShutdownReady != nullptr )
        {
            const EntityId id = pShutdownReady->entityId;
            traceReplicationVerbose( "[entitysystem] shutting down entity %u\n", uint32_t( id ) );
            unregisterEntity( id, true );
            if( pRemove != nullptr )
            {
                pRemove( id, true, pContext );
            }
        }
    }

    // Only stores the flag; applyClientVisibility turns it into state changes. An unknown id or an
    // out-of-range client is traced and ignored.
    void ReplicationWriter::setEntityVisibleToClient( EntityId id, uint32_t client, bool visible )
    {
        EntityReplicationState* pState = id != InvalidEntityId ? findEntityOrNone( id ) : nullptr;
        if( pState == nullptr || client >= MaxPlayerCount )
        {
            traceError( "[entitysystem] Could not set entity %u to be (in)visible to client %u, because the "
                        "EntityBaseServerComponent could not be found\n",
                        uint32_t( id ), client );
            return;
        }
        pState->records[ client ].visible = visible ? 1u : 0u;
    }

    // Applies the stored visibility of active entities for registered clients only. A Removed
    // record that is visible again becomes CreatePending, and a Created record that is hidden
    // becomes RemovePending. Records in other states wait: a CreatePending entity that is hidden
    // stays so until it is Created, and a later call then makes it RemovePending.
    void ReplicationWriter::applyClientVisibility()
    {
        for( uint32_t slot = 0u; slot < usedSlotCount; ++slot )
        {
            EntityReplicationState* pState = &pStates[ slot ];
            if( pState->entityId == InvalidEntityId || pState->isActive == 0u )
            {
                continue;
            }
            for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
            {
                ReplicationClientRecord& record = pState->records[ client ];
                if( clients[ client ].registered == 0u )
                {
                    continue;
                }
                if( record.visible != 0u && record.state == ReplicationClientState_Removed )
                {
                    record.state = ReplicationClientState_CreatePending;
                    markSlotForClient( slot, client );
                }
                else if( record.visible == 0u && record.state == ReplicationClientState_Created )
                {
                    record.state = ReplicationClientState_RemovePending;
                    markSlotForClient( slot, client );
                }
            }
        }
    }

    // Gives the pair a fresh bit out of 32 link groups: the lowest one not in use. Example:
    // usedLinkGroups 0b0111 gives ~usedLinkGroups with its lowest set bit at 3, so bit 0b1000. The
    // full mask is tested first because __builtin_ctz of zero is undefined. Entities that already
    // share a group are refused.
    bool ReplicationWriter::linkEntities( EntityId first, EntityId second )
    {
        EntityReplicationState* pFirst = first != InvalidEntityId ? findEntityOrNone( first ) : nullptr;
        EntityReplicationState* pSecond = second != InvalidEntityId ? findEntityOrNone( second ) : nullptr;
        if( pFirst == nullptr || pSecond == nullptr )
        {
            traceError( "[entitysystem] Could not link entities %u and %u, because the EntityBaseServerComponent for "
                        "entity %u could not be found\n",
                        uint32_t( first ), uint32_t( second ), uint32_t( pFirst == nullptr ? first : second ) );
            return false;
        }
        if( ( pFirst->linkMask & pSecond->linkMask ) != 0u )
        {
            traceError( "[entitysystem] Could not link entities %u and %u, because they are already linked\n",
                        uint32_t( first ), uint32_t( second ) );
            return false;
        }
        if( usedLinkGroups == 0xffffffffu )
        {
            traceError( "[entitysystem] Could not link entities %u and %u, because there is no free link group\n",
                        uint32_t( first ), uint32_t( second ) );
            return false;
        }
        const uint32_t bit = 1u << uint32_t( __builtin_ctz( ~usedLinkGroups ) );
        usedLinkGroups |= bit;
        pFirst->linkMask |= bit;
        pSecond->linkMask |= bit;
        return true;
    }

    // Clears every group bit the two share from both entities and frees those bits in
    // usedLinkGroups; entities that share none are refused with a trace.
    bool ReplicationWriter::unlinkEntities( EntityId first, EntityId second )
    {
        EntityReplicationState* pFirst = first != InvalidEntityId ? findEntityOrNone( first ) : nullptr;
        EntityReplicationState* pSecond = second != InvalidEntityId ? findEntityOrNone( second ) : nullptr;
        if( pFirst == nullptr || pSecond == nullptr )
        {
            traceError( "[entitysystem] Could not unlink entities %u and %u, because the EntityBaseServerComponent "
                        "for entity %u could not be found\n",
                        uint32_t( first ), uint32_t( second ), uint32_t( pFirst == nullptr ? first : second ) );
            return false;
        }
        const uint32_t shared = pFirst->linkMask & pSecond->linkMask;
        if( shared == 0u )
        {
            traceError( "[entitysystem] Could not unlink entities %u and %u, because they are not linked\n",
                        uint32_t( first ), uint32_t( second ) );
            return false;
        }
        pFirst->linkMask &= ~shared;
        pSecond->linkMask &= ~shared;
        usedLinkGroups &= ~shared;
        return true;
    }

    // Records that dependent waits for parent. Self pairs, duplicate pairs, a full list and pairs
    // that would close a cycle are refused with false. The cycle search walks from parent along
    // the pairs' dependent-to-parent edges. Example: with A depending on B, adding B depends on A
    // starts at A, pushes B through the pair, and reaches the dependent B, so the pair is refused.
    bool ReplicationWriter::addDependency( EntityId dependent, EntityId parent )
    {
        if( dependent == parent )
        {
            return false;
        }
        for( uint32_t index = 0u; index < dependencyCount; ++index )
        {
            if( pDependencies[ index ].dependent == dependent && pDependencies[ index ].parent == parent )
            {
                return false;
            }
        }
        if( dependencyCount >= MaxReplicationDependencies )
        {
            traceWarning( "[entityreplication] Dependency list is full: entity %u does not wait for entity %u\n",
                          uint32_t( dependent ), uint32_t( parent ) );
            return false;
        }
        // The pair closes a cycle when the dependent is among the parent's own (transitive) parents.
        EntityId stack[ MaxReplicationDependencies + 1u ];
        // One flag per pair: each pair pushes its parent at most once, so the stack never holds
        // more than dependencyCount + 1 entries.
        bool visited[ MaxReplicationDependencies ] = {};
        uint32_t depth = 0u;
        stack[ depth++ ] = parent;
        while( depth != 0u )
        {
            const EntityId current = stack[ --depth ];
            if( current == dependent )
            {
                return false;
            }
            for( uint32_t index = 0u; index < dependencyCount; ++index )
            {
                if( !visited[ index ] && pDependencies[ index ].dependent == current )
                {
                    visited[ index ] = true;
                    stack[ depth++ ] = pDependencies[ index ].parent;
                }
            }
        }
        // Only entities that already have a slot are counted here; one registered later counts its
        // pairs in registerEntity.
        pDependencies[ dependencyCount++ ] = ReplicationDependency{ dependent, parent };
        for( EntityId id : { dependent, parent } )
        {
            if( EntityReplicationState* pState = findEntityOrNone( id ) )
            {
                ++pState->dependencyCount;
            }
        }
        traceReplicationVerbose( "[entityreplication] Adding dependency from entity %u to entity %u\n",
                                 uint32_t( dependent ), uint32_t( parent ) );
        return true;
    }

    // Removes one matching pair, decreasing the counts of both entities without going below zero,
    // and shifts the rest down so their order stays the same. A missing pair is traced and returns
    // false.
    bool ReplicationWriter::removeDependency( EntityId dependent, EntityId parent )
    {
        for( uint32_t index = 0u; index < dependencyCount; ++index )
        {
            if( pDependencies[ index ].dependent == dependent && pDependencies[ index ].parent == parent )
            {
                for( EntityId id : { dependent, parent } )
                {
                    if( EntityReplicationState* pState = id != InvalidEntityId ? findEntityOrNone( id ) : nullptr )
                    {
                        pState->dependencyCount = uint16_t( pState->dependencyCount - ( pState->dependencyCount != 0u ) );
                    }
                }
                memmove( &pDependencies[ index ], &pDependencies[ index + 1u ],
                         sizeof( ReplicationDependency ) * ( dependencyCount - index - 1u ) );
                --dependencyCount;
                return true;
            }
        }
        traceError( "[entityreplication] Dependency from entity %u to entity %u couldn't be removed, as it couldn't "
                    "be found\n",
                    uint32_t( dependent ), uint32_t( parent ) );
        return false;
    }

    // Drops every pair that names the id, on either side, by compacting the list in place in the
    // same order, and decreases the counts of the entities those pairs named.
    void ReplicationWriter::removeAllDependencies( EntityId id )
    {
        uint32_t kept = 0u;
        for( uint32_t index = 0u; index < dependencyCount; ++index )
        {
            const ReplicationDependency pair = pDependencies[ index ];
            if( pair.dependent == id || pair.parent == id )
            {
                for( EntityId named : { pair.dependent, pair.parent } )
                {
                    if( EntityReplicationState* pState = named != InvalidEntityId ? findEntityOrNone( named ) : nullptr )
                    {
                        pState->dependencyCount = uint16_t( pState->dependencyCount - ( pState->dependencyCount != 0u ) );
                    }
                }
                continue;
            }
            pDependencies[ kept++ ] = pair;
        }
        dependencyCount = kept;
    }

    // Matches each acknowledgement against this record's sent messages for that packet. A lost
    // message is dropped from the list and its state is left as it was, so it is chosen again. An
    // arrived one advances the record's state and stores its image CRC. Example: msgMask 0b101
    // with messages 0, 1 and 2 in the packet means 0 and 2 arrived and 1 was lost.
    void ReplicationWriter::applyPacketAcks( EntityReplicationState* pState, uint32_t client, const PacketAck* pAcks,
                                             uint32_t ackCount )
    {
        ReplicationClientRecord& record = pState->records[ client ];
        // Stops early once the list is empty: later acknowledgements cannot match anything.
        for( uint32_t ackIndex = 0u; ackIndex < ackCount && record.sentMessages.count != 0u; ++ackIndex )
        {
            const PacketAck& ack = pAcks[ ackIndex ];
            uint64_t entry = 0u;
            // entry is not advanced after a removal, because the next message has shifted into the
            // same place.
            while( entry < record.sentMessages.count )
            {
                const SentEntityMessage sent = record.sentMessages.pData[ entry ];
                if( sent.packetId != ack.packetId )
                {
                    ++entry;
                    continue;
                }
                // A packet never holds 32 messages (it closes after 8, a group adds at most 8 more), so every
                // message has a bit of its own.
                const bool arrived = sent.messageIndex < 32u && ( ack.msgMask & ( 1u << sent.messageIndex ) ) != 0u;
                if( !arrived )
                {
                    // Lost: the state stays, so the message is chosen again.
                    memmove( &record.sentMessages.pData[ entry ], &record.sentMessages.pData[ entry + 1u ],
                             sizeof( SentEntityMessage ) * ( record.sentMessages.count - entry - 1u ) );
                    --record.sentMessages.count;
                    continue;
                }
                record.acknowledgedImageCrc = sent.imageCrc;
                switch( record.state )
                {
                    case ReplicationClientState_CreatePending:
                    case ReplicationClientState_CreateSent:
                        record.state = ReplicationClientState_Created;
                        break;
                    case ReplicationClientState_RemovePending:
                        record.state = ReplicationClientState_Removed;
                        break;
                    case ReplicationClientState_DestroyPending:
                        record.state = ReplicationClientState_Destroyed;
                        if( isDestroyComplete( pState ) )
                        {
                            pushDestroyReady( pState );
                        }
                        break;
                    case ReplicationClientState_ShutdownPending:
                        // An active entity, or one removed in shutdown mode, ends in ShutDown; any
                        // other ends in Inactive. isShutdownComplete accepts both.
                        record.state = pState->isActive != 0u || pState->removalMode == ReplicationRemovalMode_Shutdown
                                           ? ReplicationClientState_ShutDown
                                           : ReplicationClientState_Inactive;
                        if( isShutdownComplete( pState ) )
                        {
                            pushShutdownReady( pState );
                        }
                        break;
                    case ReplicationClientState_Inactive:
                    case ReplicationClientState_Created:
                    case ReplicationClientState_Removed:
                    case ReplicationClientState_Destroyed:
                    case ReplicationClientState_ShutDown:
                        break;
                    default:
                        componentSystemFatal( "replication client state outside its enum", record.state );
                }
                // A message that carried the newest image makes every older message in flight
                // obsolete, so the whole list is dropped at once.
                if( sent.imageCrc == record.lastSentImageCrc )
                {
                    record.sentMessages.count = 0u;  // the newest state arrived
                    updatePendingAfterAck( pState, client );
                    return;
                }
                memmove( &record.sentMessages.pData[ entry ], &record.sentMessages.pData[ entry + 1u ],
                         sizeof( SentEntityMessage ) * ( record.sentMessages.count - entry - 1u ) );
                --record.sentMessages.count;
            }
        }
        updatePendingAfterAck( pState, client );
    }

    // Either clears this client's pending bit, when the acknowledgement left the record settled,
    // or sets it so the next send pass visits the entity again.
    void ReplicationWriter::updatePendingAfterAck( EntityReplicationState* pState, uint32_t client )
    {
        const uint32_t slot = uint32_t( pState - pStates );
        // A record the acknowledgement settled has nothing to send until the record or the image changes, which
        // marks it again: its next visit would only clear the bit and give it the priority the walk over every
        // entity gives a settled record with state, 0. That is done here, and the visit saved.
        if( isSettled( *pState, client ) )
        {
            ReplicationClientRecord& record = pState->records[ client ];
            if( record.state == ReplicationClientState_Created && pState->description.pSendBuffer != nullptr )
            {
                record.priority = 0u;
            }
            // Word client * pendingWordCount + slot / 64, bit slot % 64. Example: slot 70 for
            // client 1 with 2 words per client is word 3, bit 6.
            pPendingSlots[ client * pendingWordCount + slot / 64u ] &= ~( uint64_t( 1u ) << ( slot % 64u ) );
            return;
        }
        markSlotForClient( slot, client );
    }

    // Overwrites the history entry getSentPacket picks for this id, so an older packet that shared
    // the entry no longer matches on packetId and its acknowledgement falls back to the full walk.
    void ReplicationWriter::startSentPacket( uint32_t client, uint32_t packetId )
    {
        SentPacketEntities& packet = getSentPacket( client, packetId );
        packet.packetId = packetId;
        packet.isValid = 1u;
        packet.isComplete = 1u;
        packet.isAcknowledged = 0u;
        packet.slotCount = 0u;
    }

    // Gathers the slots of every packet acknowledged for the first time, so receiveClientStream
    // visits only those entities. It returns false when some packet's entry is invalid, was
    // overwritten by a later id or is incomplete; the caller then walks every entity. Packets
    // acknowledged before, and repeats within this message, are skipped.
    bool ReplicationWriter::collectAckedSlots( uint32_t client, const ClientToServerMessage& message,
                                               uint32_t* pCount, PacketAck* pNewAcks, uint32_t* pNewAckCount ) const
    {
        uint32_t count = 0u;
        uint32_t newCount = 0u;
        for( uint32_t index = 0u; index < message.ackedPacketCount; ++index )
        {
            const PacketAck& ack = message.ackedPackets[ index ];
            const uint32_t packetId = ack.packetId;
            const SentPacketEntities& packet = getSentPacket( client, packetId );
            if( packet.isValid == 0u || packet.packetId != packetId )
            {
                return false;
            }
            if( packet.isAcknowledged != 0u )
            {
                continue;  // a client repeats its acknowledgements of recent packets
            }
            if( packet.isComplete == 0u )
            {
                return false;
            }
            // The first acknowledgement of a packet takes its messages out of every record: a repeat in the same
            // message finds nothing.
            bool repeated = false;
            for( uint32_t earlier = 0u; earlier < newCount && !repeated; ++earlier )
            {
                repeated = pNewAcks[ earlier ].packetId == packetId;
            }
            if( repeated )
            {
                continue;
            }
            pNewAcks[ newCount++ ] = ack;
            memcpy( &pAckedSlots[ count ], packet.slots, sizeof( uint32_t ) * packet.slotCount );
            count += packet.slotCount;
        }
        *pNewAckCount = newCount;
        // Sorting and removing duplicates visits each entity once, in rising slot order. Example:
        // slots {5, 2, 5} become {2, 5} with a count of 2.
        std::sort( pAckedSlots, pAckedSlots + count );
        *pCount = uint32_t( std::unique( pAckedSlots, pAckedSlots + count ) - pAckedSlots );
        return true;
    }

    // Decodes one client message, drops acknowledgements of packets never sent, and applies the
    // rest. It takes the packet-carried slots when possible and walks every entity otherwise.
    // Afterwards it marks the packets acknowledged and passes state acknowledgements to the
    // entities' histories. Unregistered clients and messages that fail to decode change nothing.
    void ReplicationWriter::receiveClientStream( BitReadStream* pReader, uint32_t client )
    {
        if( pReader == nullptr || !isClientRegistered( client ) )
        {
            return;
        }
        // The decoder writes every field up to the counts it reads; what lies beyond them is never looked at.
        receiveScratch.sessionNr = 0u;
        receiveScratch.ackedPacketCount = 0u;
        receiveScratch.ackedStateCount = 0u;
        if( !readMessage( pReader, receiveScratch ) )
        {
            return;
        }
        // Acknowledgements of packets this client was never sent are dropped before they are matched. Packet ids run
        // on from 0xffffffff to 0, so "sent" means before the next id in serial order (within half the id space),
        // not numerically below it.
        const uint32_t nextPacketId = clients[ client ].nextPacketId;
        uint32_t kept = 0u;
        for( uint32_t index = 0u; index < receiveScratch.ackedPacketCount; ++index )
        {
            // Example: nextPacketId 5 keeps id 3 (difference -2) and drops id 5 (difference 0).
            // With nextPacketId 2, id 0xfffffffe gives 0xfffffffc, which is -4, so it is kept.
            if( int32_t( receiveScratch.ackedPackets[ index ].packetId - nextPacketId ) < 0 )
            {
                receiveScratch.ackedPackets[ kept++ ] = receiveScratch.ackedPackets[ index ];
            }
        }
        receiveScratch.ackedPacketCount = uint16_t( kept );
        uint32_t ackedSlotCount = 0u;
        PacketAck newAcks[ MaxAckedPackets ];
        uint32_t newAckCount = 0u;
        // The fast path passes only the new acknowledgements; the fallback passes every kept one,
        // and repeats there find nothing to match.
        if( kept != 0u && walksEveryEntity == 0u &&
            collectAckedSlots( client, receiveScratch, &ackedSlotCount, newAcks, &newAckCount ) )
        {
            // Only the entities the packets carried can hold their messages, and only packets not acknowledged
            // before name any; slot order as in the walk below, so entities become ready for removal in the same
            // order.
            for( uint32_t index = 0u; index < ackedSlotCount; ++index )
            {
                EntityReplicationState* pState = &pStates[ pAckedSlots[ index ] ];
                if( pState->entityId != InvalidEntityId && pState->records[ client ].sentMessages.count != 0u )
                {
                    applyPacketAcks( pState, client, newAcks, newAckCount );
                }
            }
        }
        else if( kept != 0u )
        {
            for( uint32_t slot = 0u; slot < usedSlotCount; ++slot )
            {
                EntityReplicationState* pState = &pStates[ slot ];
                if( pState->entityId != InvalidEntityId && pState->records[ client ].sentMessages.count != 0u )
                {
                    applyPacketAcks( pState, client, receiveScratch.ackedPackets, receiveScratch.ackedPacketCount );
                }
            }
        }
        // Applying an acknowledgement removes the packet's messages from every record it names, whatever the mask:
        // a repeat finds nothing to do.
        for( uint32_t index = 0u; index < kept; ++index )
        {
            // Marked only after applying, so a later message's collectAckedSlots skips this
            // packet; an entry already taken by another id is left alone.
            const uint32_t packetId = receiveScratch.ackedPackets[ index ].packetId;
            SentPacketEntities& packet = getSentPacket( client, packetId );
            if( packet.isValid != 0u && packet.packetId == packetId )
            {
                packet.isAcknowledged = 1u;
            }
        }
        // State acknowledgements are applied whether or not any packet acknowledgement was kept.
        // Unknown entities and entities without a state history are ignored, and the state id is
        // cut to 16 bits.
        for( uint32_t index = 0u; index < receiveScratch.ackedStateCount; ++index )
        {
            const CompressedStateAckMessage& ack = receiveScratch.ackedCompressedStateMessages[ index ];
            const EntityReplicationState* pState = ack.entityId != InvalidEntityId ? findEntityOrNone( ack.entityId )
                                                                                   : nullptr;
            if( pState != nullptr && pState->description.pSendBuffer != nullptr &&
                pState->description.pSendBuffer->pStateHistory != nullptr )
            {
                pState->description.pSendBuffer->pStateHistory->acknowledge( client, uint16_t( ack.stateId ) );
            }
        }
    }
}  // namespace quor
