/*
 * Receives replication packets from a server on the client side. It checks each packet in a dry
 * pass, then applies its create, update, destroy and shutdown messages to an entity system,
 * rebuilding each entity's state from full or delta-encoded payloads held in a per-entity
 * CompressedStateReceiver. walkPacket decodes create and update bodies into createScratch and
 * updateScratch, and the callback reads them before the next message overwrites them. Creations
 * whose template is not loaded wait in pPendingCreations until retryPendingCreations completes
 * them. Packet and state acks accumulate until writeStateAck sends and clears them, and the
 * ClientEntitySystem helpers route range destruction through releaseEntity.
 */
#include "replication/sources/global/replication_reader.h"

#include "replication/sources/global/buffer_delta.h"
#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>
#include <new>

namespace quor
{
    // Returns null when the allocator or entity system is missing, or when the reader or its state
    // allocator cannot be created. A zero stateMemorySize, or a failed block allocation, does not
    // fail here. It leaves an empty stateBlock, and the state allocator's creation then decides
    // the result.
    ReplicationReader* ReplicationReader::create( MemoryAllocator* pAllocator,
                                                  const ReplicationReaderParameters& parameters )
    {
        if( pAllocator == nullptr || parameters.pEntitySystem == nullptr )
        {
            return nullptr;
        }
        // Zero-filled memory plus value-initialization leave the counters (pendingCount,
        // ackedPacketCount, ackedStateCount) and pointers at zero before any other call.
        void* pMemory = pAllocator->allocate( sizeof( ReplicationReader ), 16u, AllocationFlag_Zero,
                                              QUOR_NEW_NAME( ReplicationReader ) );
        if( pMemory == nullptr )
        {
            return nullptr;
        }
        ReplicationReader* pReader = new( pMemory ) ReplicationReader{};
        pReader->pAllocator = pAllocator;
        pReader->pEntitySystem = parameters.pEntitySystem;
        void* pBlock = parameters.stateMemorySize != 0u
                           ? pAllocator->allocate( parameters.stateMemorySize, 16u, 0u, "ReplicationReader" )
                           : nullptr;
        // The size is recorded as 0 when the block allocation failed, so the range never describes
        // memory that was not obtained.
        pReader->stateBlock = MemoryRange{ pBlock, pBlock != nullptr ? parameters.stateMemorySize : 0u };
        pReader->pStateAllocator =
            CompressedStateAllocator::create( pAllocator, pReader->stateBlock, CompressedStateAllocator::pReaderName );
        if( pReader->pStateAllocator == nullptr )
        {
            // destroy releases whatever was set up so far, including the optional state block.
            destroy( pReader );
            return nullptr;
        }
        return pReader;
    }

    // Frees the receivers first, then the state allocator, then its block, then the pending table
    // and the reader itself. Receivers come before the allocator whose memory they use. The
    // entities themselves are left in the entity system.
    void ReplicationReader::destroy( ReplicationReader* pReader )
    {
        if( pReader == nullptr )
        {
            return;
        }
        // The allocator is read up front because the reader holding it is freed last.
        MemoryAllocator* pAllocator = pReader->pAllocator;
        const uint64_t idCount = pReader->pEntitySystem->getEntityIdCount();
        // Scans every id the entity system can hand out, because receivers are only reachable
        // through each entity's receive component.
        for( uint64_t id = 0u; id < idCount; ++id )
        {
            if( ReceiveTransportBufferComponent* pReceive = pReader->findReceiveComponent( EntityId( id ) ) )
            {
                CompressedStateReceiver::destroy( pAllocator, pReceive->pStateReceiver );
                pReceive->pStateReceiver = nullptr;
            }
        }
        CompressedStateAllocator::destroy( pAllocator, pReader->pStateAllocator );
        MemoryAllocator::freeIfSet( pAllocator, pReader->stateBlock.pData );
        MemoryAllocator::freeIfSet( pAllocator, pReader->pPendingCreations );
        MemoryAllocator::deleteObject( pAllocator, pReader );
    }

    // Every path in the reader reaches receive components through here. An unknown entity or an
    // unregistered component type yields null rather than an error.
    ReceiveTransportBufferComponent* ReplicationReader::findReceiveComponent( EntityId id ) const
    {
        // A client registry without the type has no receive components (and must not be asked for the index).
        if( ReceiveTransportBufferComponent::getType() >= pEntitySystem->pComponentTypeRegistry->count ||
            !pEntitySystem->entityExists( id ) )
        {
            return nullptr;
        }
        return pEntitySystem->getComponent< ReceiveTransportBufferComponent >( id );
    }

    // Creates the receiver lazily on first use and returns the same one on every later call. A
    // missing network description gives a 0-bit state. Null means the entity has no receive
    // component, or that receiver creation produced none.
    CompressedStateReceiver* ReplicationReader::attachReceiver( EntityId id )
    {
        ReceiveTransportBufferComponent* pReceive = findReceiveComponent( id );
        if( pReceive == nullptr )
        {
            return nullptr;
        }
        if( pReceive->pStateReceiver == nullptr )
        {
            const uint32_t bitCount = pReceive->pDescription != nullptr ? pReceive->pDescription->getTotalBitCount() : 0u;
            pReceive->pStateReceiver = CompressedStateReceiver::create( pAllocator, pStateAllocator, bitCount );
        }
        return pReceive->pStateReceiver;
    }

    // An existing receiver's size wins. Otherwise the bit count is rounded up to whole bytes and
    // then to a multiple of 4. For example, 37 bits gives (37+7)/8 = 5 bytes, and (5+3)&~3 = 8.
    uint32_t ReplicationReader::getStateSize( EntityId id, uint32_t templateCrc ) const
    {
        if( const ReceiveTransportBufferComponent* pReceive = findReceiveComponent( id ) )
        {
            if( pReceive->pStateReceiver != nullptr )
            {
                return pReceive->pStateReceiver->stateSize;
            }
            const uint32_t bitCount = pReceive->pDescription != nullptr ? pReceive->pDescription->getTotalBitCount() : 0u;
            return ( ( bitCount + 7u ) / 8u + 3u ) & ~3u;
        }
        // Used when the entity does not exist yet, as for a create message. Update messages pass
        // crc 0, so they fall back to size 0 here.
        const EntityTemplate* pTemplate = templateCrc != 0u ? pEntitySystem->getTemplateData( templateCrc ) : nullptr;
        if( pTemplate == nullptr )
        {
            return 0u;  // unknown: the entity cannot take the state anyway
        }
        return ( ( pTemplate->networkDataDescription.getTotalBitCount() + 7u ) / 8u + 3u ) & ~3u;
    }

    // Only delta payloads are checked here. Messages without state, full updates, empty payloads
    // and entities of unknown size pass. The size of a full update is checked later in
    // decompressState.
    bool ReplicationReader::checkTransportBufferMessage( EntityId id, uint32_t templateCrc,
                                                         const TransportBufferMessage& message ) const
    {
        if( !message.hasStateUpdateData || message.stateUpdateData.isFullUpdate || message.payloadSize == 0u )
        {
            return true;
        }
        const uint32_t stateSize = getStateSize( id, templateCrc );
        return stateSize == 0u || isBufferDeltaWellFormed( stateSize, message.payload, message.payloadSize );
    }

    // Reads messageCount messages, each a kind followed by a kind-specific body, and calls apply
    // with the message index, kind and entity id. It stops with false at the first read failure or
    // the first apply that returns false. The scratch messages are overwritten on each iteration.
    template< typename Apply >
    bool ReplicationReader::walkPacket( BitReadStream* pReader, uint32_t messageCount, Apply apply )
    {
        for( uint32_t index = 0u; index < messageCount; ++index )
        {
            const EntityMessageKind kind = EntityMessageKind( pReader->readBits( EntityMessageKindBits ) );
            // The kind read itself can overflow the stream, and no body is read in that case.
            bool read = !pReader->hasOverflow();
            EntityId id = InvalidEntityId;
            if( read )
            {
                switch( kind )
                {
                    case EntityMessageKind_Create:
                        read = readMessage( pReader, createScratch );
                        id = createScratch.entityId;
                        break;
                    case EntityMessageKind_Update:
                        read = readMessage( pReader, updateScratch );
                        id = updateScratch.entityId;
                        break;
                    case EntityMessageKind_Destroy:
                    case EntityMessageKind_Shutdown:
                    {
                        // Destroy and shutdown carry only an id, so a local is enough and the
                        // scratch members stay untouched.
                        EntityIdMessage message{};
                        read = readMessage( pReader, message );
                        id = message.entityId;
                        break;
                    }
                    default:
                        read = false;  // the kind has 2 bits: nothing else can arrive
                        break;
                }
            }
            if( !read || !apply( index, kind, id ) )
            {
                return false;
            }
        }
        return true;
    }

    // Returns InvalidArgument for a null stream, CorruptData for an unreadable header or a
    // malformed packet, and InvalidState for a session mismatch. Otherwise it returns Ok, even
    // when individual messages fail to apply.
    ErrorId ReplicationReader::updateReceiveFromNetwork( BitReadStream* pReader, uint8_t session )
    {
        if( pReader == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        UpdateEntityHeader header{};
        if( !readMessage( pReader, header ) )
        {
            traceError( "[ReplicationReader::updateReceiveFromNetwork] Failed to read message header\n" );
            return ErrorId_CorruptData;
        }
        // Packets from another session are refused before anything else is read or changed.
        if( header.sessionNr != session )
        {
            return ErrorId_InvalidState;  // a packet of an earlier island session
        }
        const uint32_t messageCount = uint32_t( pReader->readBits( MessageCountBits ) );
        if( pReader->hasOverflow() )
        {
            traceError( "[ReplicationReader::updateReceiveFromNetwork] Failed to read message header\n" );
            return ErrorId_CorruptData;
        }
        // The whole packet is read once before anything is applied, so that a malformed one changes nothing.
        BitReadStream check = *pReader;
        // Walks a copy of the stream, leaving pReader at the first message for the apply pass.
        // Creates are sized from the template, because their entity may not exist yet. Updates
        // pass crc 0 and are therefore checked only against an existing receive component.
        const bool wellFormed = walkPacket( &check, messageCount, [ & ]( uint32_t, EntityMessageKind kind, EntityId id ) {
            if( kind == EntityMessageKind_Create )
            {
                return checkTransportBufferMessage( id, createScratch.templateCrc,
                                                    createScratch.transportBufferMessage );
            }
            if( kind == EntityMessageKind_Update )
            {
                return checkTransportBufferMessage( id, 0u, updateScratch.transportBufferMessage );
            }
            return true;
        } );
        if( !wellFormed )
        {
            traceError( "[ReplicationReader::updateReceiveFromNetwork] Refused a malformed packet %u\n",
                        header.packetId );
            return ErrorId_CorruptData;
        }
        // Set only after the packet passed the check; writeStateAck stamps acks with it.
        sessionNr = session;
        // The fourth component is padding set to zero.
        const Vector3 referencePosition{ header.referencePosition[ 0 ], header.referencePosition[ 1 ],
                                         header.referencePosition[ 2 ], 0.0f };
        // The second walk rereads the bits the check already accepted, so its result is not
        // tested. The callback always returns true, so one failed message does not stop the rest.
        // Only messages applied successfully are acked, by their index within the packet.
        walkPacket( pReader, messageCount, [ & ]( uint32_t index, EntityMessageKind kind, EntityId id ) {
            if( applyMessage( kind, id, header.serverTime, referencePosition ) )
            {
                addPacketAck( header.packetId, index );
            }
            return true;
        } );
        return ErrorId_Ok;
    }

    // Returns whether the message should be acked. A create for an entity that already exists is
    // handled as a state update without the active-flag test. An update needs an existing receive
    // component with ComponentFlag_Active set.
    bool ReplicationReader::applyMessage( EntityMessageKind kind, EntityId id, uint32_t serverTime,
                                          const Vector3& referencePosition )
    {
        switch( kind )
        {
            case EntityMessageKind_Create:
                if( pEntitySystem->entityExists( id ) )
                {
                    return applyTransportBufferMessage( id, createScratch.transportBufferMessage, serverTime,
                                                        referencePosition );
                }
                return applyCreation( createScratch, serverTime, referencePosition );
            case EntityMessageKind_Update:
            {
                const ReceiveTransportBufferComponent* pReceive = findReceiveComponent( id );
                return pReceive != nullptr && ( pReceive->header.flags & ComponentFlag_Active ) != 0u &&
                       applyTransportBufferMessage( id, updateScratch.transportBufferMessage, serverTime,
                                                    referencePosition );
            }
            case EntityMessageKind_Shutdown:
                traceWarning( "Shutting down entities is not supported. Entity will be destroyed\n" );
                // Shutdown is handled exactly as destroy after the warning.
                [[fallthrough]];
            case EntityMessageKind_Destroy:
                // Acknowledged also when the entity is already gone: the server only needs to know it is.
                if( pEntitySystem->entityExists( id ) )
                {
                    releaseEntity( id );
                }
                return true;
            default:
                return false;
        }
    }

    // Returns true when the entity was created and its state applied, or when its state was
    // queued. Returns false when creation fails or the pending table cannot take the entity; in
    // that case the just-created entity is released again.
    bool ReplicationReader::applyCreation( const CreateEntityMessage& message, uint32_t serverTime,
                                           const Vector3& referencePosition )
    {
        CreationParameter parameter{};
        if( message.hasCreationParameter )
        {
            parameter.creationMask = message.creationParameter.creationMask;
            memcpy( parameter.payload, message.creationParameter.payload, message.creationParameter.payloadSize );
            parameter.size = message.creationParameter.payloadSize;
        }
        // Tested before the entity is created, so it records whether the template was ready at
        // creation time.
        const bool loaded = pEntitySystem->getTemplateData( message.templateCrc ) != nullptr;
        if( !pEntitySystem->createEntityWithId( message.entityId, message.templateCrc,
                                                message.hasCreationParameter ? &parameter : nullptr, true ) )
        {
            return false;
        }
        if( loaded )
        {
            attachReceiver( message.entityId );
            return applyTransportBufferMessage( message.entityId, message.transportBufferMessage, serverTime,
                                               referencePosition );
        }
        // The template is still loading: the state is applied when the entity is complete.
        uint32_t slot = 0u;
        // A second create for an id that is already pending reuses its slot instead of adding a
        // duplicate. While the table is unallocated, pendingCount is 0 and this loop reads
        // nothing.
        while( slot < pendingCount && pPendingCreations[ slot ].entityId != message.entityId )
        {
            ++slot;
        }
        if( pPendingCreations == nullptr )
        {
            // Taken when first needed: a client whose templates are all loaded never waits for one.
            pPendingCreations = static_cast< PendingCreation* >( pAllocator->allocate(
                sizeof( PendingCreation ) * MaxPendingCreations, 16u, 0u, "ReplicationReaderPending" ) );
        }
        // The slot can equal MaxPendingCreations only for a new id with the table full. Such
        // creations, like a failed table allocation, are undone and not acked.
        if( slot == MaxPendingCreations || pPendingCreations == nullptr )
        {
            releaseEntity( message.entityId );
            return false;
        }
        if( slot == pendingCount )
        {
            ++pendingCount;
        }
        PendingCreation& pending = pPendingCreations[ slot ];
        pending.entityId = message.entityId;
        pending.serverTime = serverTime;
        pending.referencePosition = referencePosition;
        // The whole create message is copied, because createScratch is overwritten by the next
        // message in the packet.
        pending.message = message;
        return true;
    }

    // Runs backwards so that swapping the last entry into a freed slot only moves an entry that
    // was already visited. An entity destroyed meanwhile is dropped. One without a component list
    // is still loading and is kept. Otherwise its receiver is attached and its state applied,
    // whatever the result, and the entry is removed.
    void ReplicationReader::retryPendingCreations()
    {
        for( uint32_t slot = pendingCount; slot-- > 0u; )
        {
            const PendingCreation& pending = pPendingCreations[ slot ];
            const EntityId id = pending.entityId;
            const bool gone = !pEntitySystem->entityExists( id );
            if( !gone && pEntitySystem->getEntityComponentList( id ) == nullptr )
            {
                continue;  // still loading
            }
            if( !gone )
            {
                attachReceiver( id );
                applyTransportBufferMessage( id, pending.message.transportBufferMessage, pending.serverTime,
                                             pending.referencePosition );
            }
            // For the last entry this assigns it to itself before the count drops.
            pPendingCreations[ slot ] = pPendingCreations[ pendingCount - 1u ];
            --pendingCount;
        }
    }

    // Frees the receiver while the component is still reachable, drops any pending creation for
    // the id by swapping in the last entry, and then destroys the entity.
    void ReplicationReader::releaseEntity( EntityId id )
    {
        if( ReceiveTransportBufferComponent* pReceive = findReceiveComponent( id ) )
        {
            CompressedStateReceiver::destroy( pAllocator, pReceive->pStateReceiver );
            pReceive->pStateReceiver = nullptr;
        }
        for( uint32_t slot = 0u; slot < pendingCount; ++slot )
        {
            if( pPendingCreations[ slot ].entityId == id )
            {
                pPendingCreations[ slot ] = pPendingCreations[ --pendingCount ];
                break;
            }
        }
        pEntitySystem->destroyEntity( id );
    }

    // Returns false when the entity has no receive component or receiver, or when decompression
    // refuses the state. On success the newest state id is acked and the bindings are read from
    // that state. A duplicate also lands here, so it is acked again and its bindings are reread.
    bool ReplicationReader::applyTransportBufferMessage( EntityId id, const TransportBufferMessage& message,
                                                         uint32_t serverTime, const Vector3& referencePosition )
    {
        if( !message.hasStateUpdateData )
        {
            return true;  // an entity without state
        }
        ReceiveTransportBufferComponent* pReceive = findReceiveComponent( id );
        CompressedStateReceiver* pReceiver = pReceive != nullptr ? attachReceiver( id ) : nullptr;
        if( pReceiver == nullptr ||
            !decompressState( pReceiver, message.stateUpdateData, message.payload, message.payloadSize, id ) )
        {
            return false;
        }
        addStateAck( id, pReceiver->getNewestId() );
        TransportBuffer::readBindings( pReceive, pReceiver->pNewest->pData, pReceiver->stateSize, referencePosition );
        pReceive->lastUpdateTime = serverTime;
        return true;
    }

    // State ids are 16-bit, and the target is base plus delta modulo 65536; base 65530 with delta
    // 10 gives target 4. Within one send cycle only a higher target is new. After the cycle bit
    // flips, only a lower target is new, and all held states are freed first. From then on only a
    // full update, with base NoState, can succeed until new states arrive.
    bool ReplicationReader::decompressState( CompressedStateReceiver* pReceiver,
                                             const TransportBufferUpdateData& update, const uint8_t* pPayload,
                                             uint32_t payloadSize, EntityId id )
    {
        const uint16_t base = uint16_t( update.baseStateId );
        const uint16_t target = uint16_t( base + uint16_t( update.targetStateIdDelta ) );
        const uint8_t cycle = update.isOddSendCycle ? 1u : 0u;
        if( target == CompressedStateReceiver::NoState )
        {
            return false;  // no sender gives a state the id 0
        }
        // The first state a receiver gets is accepted with any id and either cycle.
        if( pReceiver->pNewest != nullptr )
        {
            const uint16_t newest = pReceiver->getNewestId();
            const bool sameCycle = cycle == pReceiver->oddSendCycle;
            if( sameCycle && target == newest )
            {
                return true;  // a duplicate
            }
            if( ( sameCycle && target < newest ) || ( !sameCycle && target >= newest ) )
            {
                return false;  // stale
            }
            if( !sameCycle )
            {
                pReceiver->freeAllStates();  // the sender's ids wrapped
            }
        }
        const CompressedState* pBase = nullptr;
        if( base != CompressedStateReceiver::NoState )
        {
            pBase = pReceiver->findState( base );
            if( pBase == nullptr )
            {
                traceWarning( "Could not decompress delta compressed state EntityId %u State %d to %d. Base is "
                              "missing\n",
                              uint32_t( id ), int32_t( base ), int32_t( target ) );
                traceWarning( "AvailableStates are: " );
                for( const CompressedState* pState = pReceiver->pNewest; pState != nullptr; pState = pState->pNext )
                {
                    traceWarning( "%d, ", int32_t( pState->id ) );
                }
                traceWarning( "\n" );
                return false;
            }
        }
        else
        {
            // Without a base the payload must be a full update exactly stateSize bytes long,
            // because it is copied verbatim.
            if( !update.isFullUpdate )
            {
                traceError( "Compressed state received incorrect Update!" );
                return false;
            }
            if( payloadSize != pReceiver->stateSize )
            {
                return false;
            }
        }
        // Allocation happens only after every check, and a failed delta decode gives the state
        // back, so a refused state leaves the receiver as it was.
        CompressedState* pState = pReceiver->allocateState();
        if( pState == nullptr )
        {
            traceError( "Compressed state allocator is out of memory (receive)!\n" );
            return false;
        }
        if( pBase != nullptr )
        {
            if( !decodeBufferDelta( pState->pData, pBase->pData, pReceiver->stateSize, pPayload, payloadSize ) )
            {
                traceError( "Could not decompress delta compressed state because the received network data is "
                            "corrupt" );
                pReceiver->freeState( pState );
                return false;
            }
        }
        else
        {
            memcpy( pState->pData, pPayload, pReceiver->stateSize );
        }
        pState->id = target;
        // The cycle is recorded with the state, which makes it the newest one that later ids are
        // compared against.
        pReceiver->pushState( pState, cycle );
        if( base != CompressedStateReceiver::NoState )
        {
            // Drops the states that freeStatesOlderThan treats as older than the base this delta
            // used. A full update keeps all held states.
            pReceiver->freeStatesOlderThan( base );
        }
        return true;
    }

    // Each packet gets one 32-bit mask with a bit per message index; acking messages 0 and 2 of
    // one packet gives mask 5. When the list is full the ack is dropped with only a verbose trace.
    void ReplicationReader::addPacketAck( uint32_t packetId, uint32_t messageIndex )
    {
        if( messageIndex >= 32u )
        {
            return;  // no bit of the mask names it (a server packet holds far fewer messages)
        }
        for( uint32_t index = 0u; index < ackedPacketCount; ++index )
        {
            if( ackedPackets[ index ].packetId == packetId )
            {
                ackedPackets[ index ].msgMask |= 1u << messageIndex;
                return;
            }
        }
        if( ackedPacketCount == MaxAckedPackets )
        {
            traceReplicationVerbose( "[replicationreader] Could not add packet id %u to the ack list, because it is "
                                     "full!\n",
                                     packetId );
            return;
        }
        ackedPackets[ ackedPacketCount++ ] = PacketAck{ packetId, 1u << messageIndex };
    }

    // Only an identical entity and state pair is deduplicated. Different states of one entity each
    // get their own entry until the list is full.
    void ReplicationReader::addStateAck( EntityId id, uint16_t stateId )
    {
        for( uint32_t index = 0u; index < ackedStateCount; ++index )
        {
            if( ackedStates[ index ].entityId == id && ackedStates[ index ].stateId == stateId )
            {
                return;
            }
        }
        if( ackedStateCount == MaxAckedStates )
        {
            traceReplicationVerbose( "[replicationreader] Could not add compressed state id %u for entity %u to the "
                                     "ack list as the list is full\n",
                                     uint32_t( stateId ), uint32_t( id ) );
            return;
        }
        ackedStates[ ackedStateCount++ ] = CompressedStateAckMessage{ id, stateId };
    }

    // Both lists are copied into one client message and then emptied before the write is
    // attempted. They are emptied even when pWriter is null or writing fails, so the function
    // returns false in those cases with the acks already gone.
    bool ReplicationReader::writeStateAck( BitWriteStream* pWriter )
    {
        ClientToServerMessage message{};
        message.sessionNr = sessionNr;
        message.ackedPacketCount = ackedPacketCount;
        memcpy( message.ackedPackets, ackedPackets, sizeof( PacketAck ) * ackedPacketCount );
        message.ackedStateCount = ackedStateCount;
        memcpy( message.ackedCompressedStateMessages, ackedStates,
                sizeof( CompressedStateAckMessage ) * ackedStateCount );
        for( uint32_t index = 0u; index < ackedStateCount; ++index )
        {
            traceReplicationVerbose( "[replicationreader] writing ack for compressed state %u of entity %u\n",
                                     ackedStates[ index ].stateId, uint32_t( ackedStates[ index ].entityId ) );
        }
        ackedPacketCount = 0u;
        ackedStateCount = 0u;
        return pWriter != nullptr && writeMessage( pWriter, message );
    }

    // Both ids are inclusive, as getPoolLastId returns the pool's last id.
    ClientEntitySystem::IdRange ClientEntitySystem::getPoolRange( uint16_t poolIndex ) const
    {
        return IdRange{ pEntitySystem->getIdPoolFirstId( poolIndex ), pEntitySystem->getIdPoolLastId( poolIndex ) };
    }

    // endId is exclusive, and the loop also stops before InvalidEntityId. Ids with no entity are
    // skipped. Going through the reader frees receivers and pending creations along with each
    // entity, and without a reader the entities are simply destroyed.
    void ClientEntitySystem::destroyEntityRange( EntityId firstId, uint32_t endId )
    {
        for( uint32_t id = firstId; id < endId && id < InvalidEntityId; ++id )
        {
            if( !pEntitySystem->entityExists( EntityId( id ) ) )
            {
                continue;
            }
            if( pReader != nullptr )
            {
                pReader->releaseEntity( EntityId( id ) );
            }
            else
            {
                pEntitySystem->destroyEntity( EntityId( id ) );
            }
        }
    }

    void ClientEntitySystem::destroyPoolEntities( uint16_t poolIndex )
    {
        const IdRange range = getPoolRange( poolIndex );
        // Adding one turns the pool's inclusive last id into the exclusive end that
        // destroyEntityRange expects.
        destroyEntityRange( range.firstId, uint32_t( range.lastId ) + 1u );
    }
}
