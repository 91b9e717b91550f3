/*
 * Writes the per-client message for one replicated entity into a bit stream. writeEntityMessage
 * picks a message kind from the client record's state and visibility, then writes one of three
 * things: an id for destroy or shutdown, a packed update, or a full creation message. Updates and
 * creations both call writeCompressedState. It serializes the entity's send buffer into
 * pStateScratch, pushes the result into the entity's state history, and encodes it either as a
 * delta against the state this client acknowledged or as a full copy. When the history block is
 * full, shedKeptStates frees other entities' kept states round robin. Update and creation messages
 * share messageScratch, so each message is fully written before the next is built.
 */
#include "entity/sources/global/player_count.h"
#include "replication/sources/global/buffer_delta.h"
#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // The tick difference is unsigned, so it stays right when serverTime wraps past zero; a
        // sendTime later than serverTime wraps to a huge value and counts as due. The 0.01 margin
        // makes an elapsed time exactly equal to the interval not yet due.
        bool isResendDue( uint32_t serverTime, uint32_t sendTime, float minimumResendInterval )
        {
            return float( serverTime - sendTime ) / ReplicationTicksPerSecond >= minimumResendInterval + 0.01f;
        }

        // The reader must read the kind with the same EntityMessageKindBits width, or every field
        // after it is misaligned.
        void writeKind( BitWriteStream* pWriter, EntityMessageKind kind )
        {
            pWriter->writeBits( kind, EntityMessageKindBits );
        }
    }

    // Leaves hasCreationParameter false when the entity declares no remotely needed parameters or
    // no creation config exists; the caller then sends the creation without parameters.
    void ReplicationWriter::writeCreationParameters( CreateEntityMessage* pMessage,
                                                     const EntityReplicationState* pState )
    {
        pMessage->hasCreationParameter = false;
        if( pState->description.remoteCreationMask == 0u || pCreationConfig == nullptr )
        {
            return;
        }
        CreationParameter filtered;
        // The payload is reduced using the remote creation mask, the state's own creation mask and
        // the config; the trace below reports the bits this saves against the unfiltered size.
        filterCreationParameter( &filtered, pState->description.remoteCreationMask, pState->creationParameter.payload,
                                 pState->creationParameter.creationMask, pCreationConfig );
        pMessage->hasCreationParameter = true;
        pMessage->creationParameter.creationMask = filtered.creationMask;
        pMessage->creationParameter.payloadSize = filtered.size;
        // The whole payload array is copied, not only payloadSize bytes; payloadSize tells the
        // reader how many of them count.
        memcpy( pMessage->creationParameter.payload, filtered.payload, sizeof( filtered.payload ) );
        traceReplicationVerbose( "[replicationwriter] entity %u has creation parameters of %u bits, remote creation "
                                 "parameter bits: %u (mask needs %u bits), saved %u bits\n",
                                 uint32_t( pState->entityId ), uint32_t( pState->creationParameter.size ) * 8u,
                                 uint32_t( filtered.size ) * 8u, uint32_t( __builtin_popcount( filtered.creationMask ) ),
                                 uint32_t( pState->creationParameter.size - filtered.size ) * 8u );
    }

    // Returns false without writing the message when the entity has no state history or
    // description, the client index is out of range, the serialized state overflows the scratch,
    // or no room can be made in the history. The caller then writes nothing for the entity.
    bool ReplicationWriter::writeCompressedState( TransportBufferMessage* pMessage, EntityReplicationState* pState,
                                                  const Vector3& referencePosition, uint32_t client )
    {
        SendTransportBufferComponent* pSend = pState->description.pSendBuffer;
        CompressedStateSender* pHistory = pSend->pStateHistory;
        if( pHistory == nullptr || pSend->pDescription == nullptr || client >= MaxPlayerCount )
        {
            return false;
        }
        BitWriteStream scratch;
        scratch.open( pStateScratch, stateScratchSize );
        ComponentInterpolation::writeEntityBindings( &scratch, ValueImage{ pSend->pBuffer, pSend->bufferSize },
                                                     pSend->pDescription->descriptors, referencePosition );
        if( scratch.hasOverflow() )
        {
            return false;
        }
        // The bits after the last value must not carry what the scratch held before: states are compared byte
        // by byte.
        const uint32_t tailBits = uint32_t( scratch.getBitPosition() & 7u );
        if( tailBits != 0u )
        {
            // Bits fill each byte from the top. Example: bit position 13 gives tailBits 5 and byte
            // 1; 0xff00 >> 5 is 0x07f8, truncated to 0xf8, which keeps the five written bits and
            // clears the three stale ones.
            pStateScratch[ scratch.getBitPosition() >> 3u ] &= uint8_t( 0xff00u >> tailBits );
        }
        if( !pHistory->pushState( pStateScratch, scratch.getByteCount() ) )
        {
            // The block is full even after this entity's older states went: the states other entities keep only as
            // the base of their next delta make room (those entities send a full state next), and the update is
            // written now instead of waiting for room that may never come.
            if( shedKeptStates( pHistory ) == 0u || !pHistory->pushState( pStateScratch, scratch.getByteCount() ) )
            {
                ++refusedStateCount;
                return false;
            }
        }
        const CompressedState* pNewest = pHistory->pNewest;
        // A client whose acknowledged state is no longer in the history, for example after
        // shedding, gets NoState as its base and therefore a full update.
        uint16_t baseId = pHistory->pClientIds[ client ].acknowledgedId;
        const CompressedState* pBase = pHistory->findAcknowledgedState( client );
        if( pBase == nullptr )
        {
            baseId = CompressedStateSender::NoState;
        }
        const uint32_t stateSize = pHistory->stateSize;
        uint32_t deltaSize = 0u;
        bool isFullUpdate = false;
        bool sent = true;
        // A delta is used only when a base exists and the encoded delta fits
        // TransportBufferPayloadCapacity; otherwise the full state is sent if it fits.
        if( pBase != nullptr &&
            encodeBufferDelta( pMessage->payload, &deltaSize, TransportBufferPayloadCapacity, pBase->pData,
                               pNewest->pData, stateSize ) )
        {
            pMessage->payloadSize = uint16_t( deltaSize );
        }
        else if( stateSize <= TransportBufferPayloadCapacity )
        {
            memcpy( pMessage->payload, pNewest->pData, stateSize );
            pMessage->payloadSize = uint16_t( stateSize );
            isFullUpdate = true;
            // A full update names no base, so the client can apply it without holding any earlier
            // state.
            baseId = CompressedStateSender::NoState;
        }
        else
        {
            // Without an acknowledged base such a state can never reach the client; say so once per entity.
            if( pState->oversizedStateReported == 0u )
            {
                pState->oversizedStateReported = 1u;
                traceWarning( "Compression buffer is too small! At least %i Bytes required\n", int32_t( stateSize ) );
            }
            // The message still carries the state ids, but with an empty payload; lastSentId is
            // left unchanged because nothing usable went out.
            pMessage->payloadSize = 0u;
            sent = false;
        }
        if( sent )
        {
            // Until the client acknowledges this id, shedKeptStates sees the entity as having a
            // state in flight and spares it in its first pass.
            pHistory->pClientIds[ client ].lastSentId = pNewest->id;
        }
        pMessage->hasStateUpdateData = true;
        pMessage->stateUpdateData.baseStateId = baseId;
        // Example: base 7 and newest 10 give a delta of 3. A base above the newest id, as NoState
        // can be, gives 0 instead of a wrapped difference.
        pMessage->stateUpdateData.targetStateIdDelta = pNewest->id >= baseId ? uint32_t( pNewest->id - baseId ) : 0u;
        pMessage->stateUpdateData.isFullUpdate = isFullUpdate;
        pMessage->stateUpdateData.isOddSendCycle = pHistory->oddSendCycle != 0u;
        return true;
    }

    // Returns how many states were freed, never touching pKeep's history. The 256 limit is checked
    // only before each entity, so the last entity freed can push the total past it. The second
    // pass runs only when the first freed nothing.
    uint32_t ReplicationWriter::shedKeptStates( const CompressedStateSender* pKeep )
    {
        // Round robin from where the last shedding stopped, so that no entity loses its base again and again. First
        // entities with nothing in flight (every client acknowledged the newest state sent to it); then, when those
        // give nothing, any.
        constexpr uint32_t ShedBatch = 256u;
        uint32_t freed = 0u;
        for( uint32_t pass = 0u; pass < 2u && freed == 0u; ++pass )
        {
            for( uint32_t visited = 0u; visited < usedSlotCount && freed < ShedBatch; ++visited )
            {
                // The cursor advances before it is read, so each call starts at the entity after
                // the one where the last call stopped, wrapping at usedSlotCount.
                shedCursor = shedCursor + 1u < usedSlotCount ? shedCursor + 1u : 0u;
                const EntityReplicationState& state = pStates[ shedCursor ];
                CompressedStateSender* pHistory =
                    state.entityId != InvalidEntityId && state.description.pSendBuffer != nullptr
                        ? state.description.pSendBuffer->pStateHistory
                        : nullptr;
                if( pHistory == nullptr || pHistory == pKeep || pHistory->pNewest == nullptr )
                {
                    continue;
                }
                bool inFlight = false;
                for( uint64_t client = 0u; client < pHistory->clientCount && !inFlight; ++client )
                {
                    inFlight = pHistory->pClientIds[ client ].lastSentId != pHistory->pClientIds[ client ].acknowledgedId;
                }
                if( pass == 0u && inFlight )
                {
                    continue;
                }
                // The count is taken before the states are freed. Afterwards findAcknowledgedState
                // finds no base for that entity, so its next message is a full state.
                freed += pHistory->getStateCount();
                pHistory->freeAllStates();
            }
        }
        // shedStateCount is a running total across all calls; the return value covers only this
        // call.
        shedStateCount += freed;
        return freed;
    }

    // Returns the chosen kind even when an update or creation was dropped because
    // writeCompressedState failed and nothing was written. Destroy and shutdown are written
    // whether or not the entity is visible.
    EntityMessageKind ReplicationWriter::writeEntityMessage( BitWriteStream* pWriter, EntityReplicationState* pState,
                                                             const Vector3& referencePosition, uint32_t client,
                                                             float minimumResendInterval, uint32_t serverTime )
    {
        if( client >= MaxPlayerCount )
        {
            return EntityMessageKind_None;
        }
        ReplicationClientRecord& record = pState->records[ client ];
        EntityMessageKind kind = EntityMessageKind_None;
        // A creation waits for visibility. A sent creation is repeated once the resend interval
        // has passed; otherwise it behaves like a created entity and gets updates while visible.
        switch( record.state )
        {
            case ReplicationClientState_CreatePending:
                kind = record.visible != 0u ? EntityMessageKind_Create : EntityMessageKind_None;
                break;
            case ReplicationClientState_CreateSent:
                if( isResendDue( serverTime, record.creationSendTime, minimumResendInterval ) )
                {
                    kind = EntityMessageKind_Create;
                    break;
                }
                // Until a resend is due, a client that was sent a creation is treated as created,
                // so updates follow the creation without waiting for an acknowledgement.
                [[fallthrough]];
            case ReplicationClientState_Created:
                kind = record.visible != 0u ? EntityMessageKind_Update : EntityMessageKind_None;
                break;
            case ReplicationClientState_RemovePending:
                // A pending removal becomes a shutdown or a destroy according to the entity's
                // removal mode.
                kind = pState->removalMode == ReplicationRemovalMode_Shutdown ? EntityMessageKind_Shutdown
                                                                               : EntityMessageKind_Destroy;
                break;
            case ReplicationClientState_DestroyPending:
                kind = EntityMessageKind_Destroy;
                break;
            case ReplicationClientState_ShutdownPending:
                kind = EntityMessageKind_Shutdown;
                break;
            default:
                kind = EntityMessageKind_None;
                break;
        }
        const EntityId id = pState->entityId;
        switch( kind )
        {
            case EntityMessageKind_Destroy:
            case EntityMessageKind_Shutdown:
            {
                traceReplicationVerbose( kind == EntityMessageKind_Destroy
                                             ? "[replicationwriter] Writing entity destroy message for entity %u, "
                                               "priority %u\n"
                                             : "[replicationwriter] Writing entity shutdown message for entity %u, "
                                               "priority %u\n",
                                         uint32_t( id ), record.priority );
                EntityIdMessage message{ id };
                writeKind( pWriter, kind );
                writeMessage( pWriter, message );
                break;
            }
            case EntityMessageKind_Update:
            {
                // An entity without a send buffer has no state to update, so nothing is written
                // for it.
                if( pState->description.pSendBuffer == nullptr ||
                    !writeCompressedState( &messageScratch.transportBufferMessage, pState, referencePosition, client ) )
                {
                    break;
                }
                // An update is the id and the transport buffer message, as serialize( UpdateEntityMessage ) walks
                // it; the payload stays in the writer's one scratch message instead of a second 2 KiB copy. The
                // most frequent message: its fields go out packed.
                MessageBitPacker packer( pWriter );
                uint32_t kindBits = kind;
                EntityIdMessage idMessage{ id };
                ( void )( packer.bits( kindBits, EntityMessageKindBits ) && packMessage( packer, idMessage ) &&
                          packMessage( packer, messageScratch.transportBufferMessage ) );
                packer.finish();
                break;
            }
            case EntityMessageKind_Create:
            {
                // The shared scratch message keeps its fields from earlier uses, so each field the
                // creation sends is set here. A group time index is only marked present for a
                // nonzero owner client index.
                CreateEntityMessage& message = messageScratch;
                message.entityId = id;
                message.templateCrc = pState->description.templateCrc;
                message.hasGroupTimeIndex = pState->ownerClientIndex != 0u;
                message.groupTimeIndex = pState->ownerClientIndex;
                if( pState->description.pSendBuffer != nullptr )
                {
                    if( !writeCompressedState( &message.transportBufferMessage, pState, referencePosition, client ) )
                    {
                        // No creation is written and the record state is not advanced, so the
                        // creation is attempted again on a later call.
                        break;
                    }
                }
                else
                {
                    message.transportBufferMessage.hasStateUpdateData = false;
                    message.transportBufferMessage.payloadSize = 0u;
                }
                // Cleared again because the scratch may still hold parameters from another
                // entity's creation.
                message.hasCreationParameter = false;
                if( pState->creationParameter.creationMask != 0u )
                {
                    writeCreationParameters( &message, pState );
                }
                traceReplicationVerbose( "[replicationwriter] Writing entity creation message for entity %u, priority "
                                         "%u\n",
                                         uint32_t( id ), record.priority );
                // The start position lets the trace below report how many bits the header used.
                const uint64_t start = pWriter->getBitPosition();
                writeKind( pWriter, kind );
                writeMessage( pWriter, message );
                // Moving the record to CreateSent is what lets later calls send updates or, after
                // the interval, repeat the creation.
                record.state = ReplicationClientState_CreateSent;
                traceReplicationVerbose( "[entitysystem] Writing creation message for entity %u with %u header bits "
                                         "and %u transport buffer bits\n",
                                         uint32_t( id ), uint32_t( pWriter->getBitPosition() - start ),
                                         uint32_t( message.transportBufferMessage.payloadSize ) * 8u );
                traceReplicationVerbose( "[entitysystem]   Header included %u creation parameter bits\n",
                                         message.hasCreationParameter
                                             ? uint32_t( message.creationParameter.payloadSize ) * 8u
                                             : 0u );
                break;
            }
            default:
                break;
        }
        return kind;
    }
}  // namespace quor
