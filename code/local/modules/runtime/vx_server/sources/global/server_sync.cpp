/*
 * Sends the per-client synchronisation state from the server and takes in the clients' answers to
 * it. On each call, sendClientSyncData walks the occupied client slots and moves each one through
 * a single stage chosen from its flags: the logout message, the session instance number or, once
 * the slot is ready for replication, one player table record, the quest context chunks and
 * possibly a save game resend. The handle functions decode the answers and store them in the slot:
 * the SessionInfoAcked flag, clientSyncDataAck and questAckedHash. The send functions compare
 * against those fields to decide whether to keep repeating. The message descriptions and their
 * coders are built from the constant field tables at the top.
 */
#include "vx_server/sources/global/server_sync.h"

#include "entity/sources/global/player_count.h"
#include "quest/sources/global/island_quests.h"
#include "vx_world_sync/sources/global/login_messages.h"
#include "vx_server/sources/global/server.h"
#include "vx_server/sources/global/server_logout.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "protocol/sources/global/protocol_generated_coder.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // constexpr tables: each message has a coder made from its table (protocol_generated_coder.h).
        constexpr ProtocolMessageFieldDescription s_sessionSyncFields[] = {
            QUOR_PROTOCOL_FIELD( SessionSyncData, newInstanceNr, UInt8 ) };
        constexpr ProtocolMessageFieldDescription s_clientSyncFields[] = {
            QUOR_PROTOCOL_FIELD( ClientSyncData, clientIndex, UInt16 ),
            QUOR_PROTOCOL_FIELD( ClientSyncData, playerLevel, UInt16 ),
            QUOR_PROTOCOL_FIELD( ClientSyncData, classCRC, UInt32 ),
            QUOR_PROTOCOL_FIELD( ClientSyncData, island, Message, &IslandReferenceDescription ) };
        constexpr ProtocolMessageFieldDescription s_clientSyncResponseFields[] = {
            QUOR_PROTOCOL_FIELD( ClientSyncDataResponse, clientSyncDataHash, UInt32 ) };
        constexpr ProtocolMessageFieldDescription s_contextIdFields[] = {
            QUOR_PROTOCOL_FIELD( QuestContextIdMessage, location, UInt32 ),
            QUOR_PROTOCOL_FIELD( QuestContextIdMessage, userData, UInt32 ) };
        // Shared by QuestSyncData and QuestSyncAck, so a context id is coded the same way in both
        // directions; both quest coders below list it as a nested description.
        constinit const ProtocolMessageTypeDescription s_contextIdDescription =
            protocol::makeMessageTypeDescription< QuestContextIdMessage >( "ContextId", s_contextIdFields );
        // The data field repeats dataLength bytes into an array of QuestSyncChunkSize bytes;
        // sendQuestSyncData never sets dataLength above that chunk size.
        constexpr ProtocolMessageFieldDescription s_questSyncFields[] = {
            QUOR_PROTOCOL_FIELD( QuestSyncData, contextId, Message, &s_contextIdDescription ),
            QUOR_PROTOCOL_FIELD( QuestSyncData, dataHash, UInt32 ),
            QUOR_PROTOCOL_FIELD( QuestSyncData, dataSize, UInt16 ),
            QUOR_PROTOCOL_FIELD( QuestSyncData, dataChunkIndex, UInt8 ),
            QUOR_PROTOCOL_REPEATED_FIELD( QuestSyncData, data, dataLength, UInt8 ) };
        constexpr ProtocolMessageFieldDescription s_questAckFields[] = {
            QUOR_PROTOCOL_FIELD( QuestSyncAck, contextId, Message, &s_contextIdDescription ),
            QUOR_PROTOCOL_FIELD( QuestSyncAck, hash, UInt32 ) };
    }  // namespace

    constinit const ProtocolMessageTypeDescription SessionSyncDataDescription =
        protocol::makeMessageTypeDescription< SessionSyncData >( "SessionSyncData", s_sessionSyncFields );
    constinit const ProtocolMessageTypeDescription ClientSyncDataDescription =
        protocol::makeMessageTypeDescription< ClientSyncData >( "ClientSyncData", s_clientSyncFields );
    constinit const ProtocolMessageTypeDescription ClientSyncDataResponseDescription =
        protocol::makeMessageTypeDescription< ClientSyncDataResponse >( "ClientSyncDataResponse",
                                                                        s_clientSyncResponseFields );
    constinit const ProtocolMessageTypeDescription QuestSyncDataDescription =
        protocol::makeMessageTypeDescription< QuestSyncData >( "QuestSyncData", s_questSyncFields );
    constinit const ProtocolMessageTypeDescription QuestSyncAckDescription =
        protocol::makeMessageTypeDescription< QuestSyncAck >( "QuestSyncAck", s_questAckFields );
    QUOR_PROTOCOL_GENERATED_CODER( SessionSyncDataDescription, s_sessionSyncFields );
    // The island reference's table lives with its owner: it goes through the codec's field code.
    QUOR_PROTOCOL_GENERATED_CODER( ClientSyncDataDescription, s_clientSyncFields );
    QUOR_PROTOCOL_GENERATED_CODER( ClientSyncDataResponseDescription, s_clientSyncResponseFields );
    QUOR_PROTOCOL_GENERATED_CODER( QuestSyncDataDescription, s_questSyncFields,
                                   QUOR_PROTOCOL_GENERATED_NESTED( s_contextIdDescription, s_contextIdFields ) );
    QUOR_PROTOCOL_GENERATED_CODER( QuestSyncAckDescription, s_questAckFields,
                                   QUOR_PROTOCOL_GENERATED_NESTED( s_contextIdDescription, s_contextIdFields ) );

    // Any context other than QuestContextPlayer yields the island context, which is why the
    // callers here only pass QuestContextPlayer or QuestContextIsland. The player context is keyed
    // by the slot's player index, and the island context by the island the slot is on now.
    quest::ContextId getClientQuestContextId( const ClientSlot& slot, uint32_t context )
    {
        // The same contexts the island starts its quests in.
        return context == QuestContextPlayer ? getCharacterQuestContext( getPlayerSlotIndex( slot.handle ) )
                                             : getIslandQuestContext( slot.currentIsland );
    }

    // Each occupied slot gets at most one stage per call, in the priority logout, session info,
    // replication. A slot whose session info was sent but that is not yet ready for replication
    // gets nothing on this call.
    void Server::sendClientSyncData()
    {
        for( ClientSlot& slot : clients )
        {
            if( slot.handle == 0u )
            {
                continue;
            }
            if( slot.has( ClientSlotFlags_LoggingOut ) )
            {
                sendLogoutMessage( &slot );
            }
            else if( !slot.has( ClientSlotFlags_SessionInfoSent ) )
            {
                sendSessionSyncData( &slot );
            }
            else if( slot.has( ClientSlotFlags_ReadyForReplication ) )
            {
                sendClientSyncDataMessage( &slot );
                sendQuestSyncDataOfClient( &slot );
                const CharacterDataTransfer& saveGame = slot.characterSaveGame;
                // The save game is resent only when it is complete, the client's reported CRC
                // differs, and more than SaveGameResendIntervalNs have passed since the last send.
                // The first time test stops the unsigned subtraction from wrapping: with
                // lastUpdateTime 5 and lastSaveGameSendTime 7 it fails before 5 - 7 is taken.
                if( saveGame.isComplete() && slot.clientSaveGameCrc != saveGame.crc &&
                    lastUpdateTime > slot.lastSaveGameSendTime &&
                    lastUpdateTime - slot.lastSaveGameSendTime > SaveGameResendIntervalNs )
                {
                    sendCharacterSaveGame( &slot );
                }
            }
        }
    }

    void Server::sendSessionSyncData( ClientSlot* pSlot )
    {
        const InstanceSlot* pInstance = instances.findInstanceByIsland( pSlot->currentIsland );
        // If the client's island has no instance in use, or there is no messaging, nothing is sent
        // and the flags stay as they are, so the next call tries again.
        if( pInstance == nullptr || pInstance->inUse == 0u || pMessaging == nullptr )
        {
            return;  // between islands: nothing to tell
        }
        const SessionSyncData message{ pInstance->instanceNr };
        if( sendProtocolMessage( pMessaging, pSlot->handle, ProtocolChannel_SessionInfo, &message,
                                 &SessionSyncDataDescription, 0u ) )
        {
            // Only a send that went out marks the info as sent. Clearing SessionInfoAcked in the
            // same step means an earlier acknowledgement cannot stand for this instance number.
            pSlot->flags = ( pSlot->flags & ~uint32_t( ClientSlotFlags_SessionInfoAcked ) ) |
                           ClientSlotFlags_SessionInfoSent;
            traceInfo( "[Server] Sending Session Instance Nr. %i to client %i\n", int32_t( message.newInstanceNr ),
                       pSlot->handle );
        }
    }

    // Acknowledges only an echo of the instance number that the client's island has now. An
    // unknown sender, an undecodable message or a stale number is dropped without changing the
    // slot.
    void Server::handleSessionSyncData( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount )
    {
        SessionSyncData message{};
        ClientSlot* pSlot = clients.findPlayer( senderHandle );
        if( pSlot == nullptr || !decodeProtocolMessage( &message, &SessionSyncDataDescription, pData, bitCount ) )
        {
            return;
        }
        const InstanceSlot* pInstance = instances.findInstanceByIsland( pSlot->currentIsland );
        if( pInstance != nullptr && pInstance->inUse != 0u && pInstance->instanceNr == message.newInstanceNr )
        {
            pSlot->flags |= ClientSlotFlags_SessionInfoAcked;
        }
    }

    // Sends one player table record per call, walking the records in a ring, and stops once the
    // client's answered hash equals clients.syncDataHash. The modulo keeps any cursor inside the
    // table: if MaxPlayerCount were 4, a cursor at 3 sends record 3 and then wraps to 0.
    void Server::sendClientSyncDataMessage( ClientSlot* pSlot )
    {
        if( pSlot->clientSyncDataAck == clients.syncDataHash || pMessaging == nullptr )
        {
            return;
        }
        const uint64_t record = pSlot->clientSyncDataCursor % MaxPlayerCount;
        const ClientSyncData& message = clients.syncData[ record ];
        if( sendProtocolMessage( pMessaging, pSlot->handle, ProtocolChannel_PlayerInfo, &message,
                                 &ClientSyncDataDescription, 0u ) )
        {
            pSlot->clientSyncDataCursor = record + 1u < MaxPlayerCount ? record + 1u : 0u;
            // Holds back the next round of the save game while the table goes out.
            if( pSlot->characterSaveGame.nextPart == 0u )
            {
                pSlot->lastSaveGameSendTime = lastUpdateTime;
            }
        }
    }

    // Stores whatever hash the client reports. The comparison with the current table hash happens
    // in sendClientSyncDataMessage, so a wrong or stale hash only keeps the records cycling.
    void Server::handleClientSyncDataResponse( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount )
    {
        ClientSyncDataResponse message{};
        ClientSlot* pSlot = clients.findPlayer( senderHandle );
        if( pSlot != nullptr && decodeProtocolMessage( &message, &ClientSyncDataResponseDescription, pData, bitCount ) )
        {
            pSlot->clientSyncDataAck = message.clientSyncDataHash;
        }
    }

    void Server::sendQuestSyncDataOfClient( ClientSlot* pSlot )
    {
        sendQuestSyncData( pSlot, QuestContextPlayer, getClientQuestContextId( *pSlot, QuestContextPlayer ) );
        sendQuestSyncData( pSlot, QuestContextIsland, getClientQuestContextId( *pSlot, QuestContextIsland ) );
    }

    // Sends one chunk of a quest context per call and repeats the chunk sequence until the client
    // acknowledges the current hash. The context bound is checked first because context indexes
    // the slot's quest arrays.
    void Server::sendQuestSyncData( ClientSlot* pSlot, uint32_t context, quest::ContextId id )
    {
        if( pQuestHandler == nullptr || pMessaging == nullptr || context > QuestContextIsland )
        {
            return;
        }
        // Size and hash first: the handler keeps both while the context is unchanged, and an acknowledged context
        // (every pass of an idle client) needs no copy of its data.
        uint32_t hash = 0u;
        // A call with no buffer only reports the size and hash; a size of 0 means there is nothing
        // to send.
        const uint64_t size = pQuestHandler->getContextSaveData( nullptr, 0u, &hash, id );
        if( size == 0u )
        {
            return;
        }
        // A new hash restarts the transfer at chunk 0, so data that changes mid-transfer is sent
        // again from the start; an oversized context is reported once per change rather than on
        // every call.
        if( hash != pSlot->questSentHash[ context ] )
        {
            pSlot->questSentHash[ context ] = hash;
            pSlot->questChunkIndex[ context ] = 0u;
            if( size > QuestSyncMaximumSize )
            {
                traceError( "[Server] Quest context %u:%u of %u bytes is too large to send\n", id.location,
                            id.userData, uint32_t( size ) );
            }
        }
        if( pSlot->questAckedHash[ context ] == hash || size > QuestSyncMaximumSize )
        {
            return;
        }
        QuestBuffer& buffer = pSlot->questBuffers[ context ];
        // The buffer is reallocated only when the size changes. If allocation fails, the size is
        // set to 0 and the copy below is skipped; the next call tries again because the sizes
        // still differ.
        if( size != buffer.size )
        {
            MemoryAllocator::freeIfSet( settings.pAllocator, buffer.pData );
            buffer.pData = static_cast< uint8_t* >( settings.pAllocator->allocate( size, 16u, 0u, "QuestSyncBuffer" ) );
            buffer.size = buffer.pData != nullptr ? size : 0u;
        }
        uint32_t copiedHash = 0u;
        // The copy must give the same size and hash as the query; if the context changed in
        // between, nothing is sent on this call.
        if( buffer.pData == nullptr ||
            pQuestHandler->getContextSaveData( buffer.pData, buffer.size, &copiedHash, id ) != size ||
            copiedHash != hash )
        {
            return;
        }
        const uint8_t chunk = pSlot->questChunkIndex[ context ];
        // Worked example: chunk 2 starts at byte 256. With 300 bytes its dataLength is 44. With
        // exactly 256 bytes the offset reaches the size, so the chunk carries 0 bytes and memcpy
        // reads from offset 0 with length 0.
        const uint64_t offset = uint64_t( chunk ) * QuestSyncChunkSize;
        QuestSyncData message{};
        message.contextId = QuestContextIdMessage{ id.location, id.userData };
        message.dataHash = hash;
        message.dataSize = uint16_t( size );
        message.dataChunkIndex = chunk;
        message.dataLength =
            offset >= size ? 0u : uint32_t( size - offset < QuestSyncChunkSize ? size - offset : QuestSyncChunkSize );
        memcpy( message.data, buffer.pData + ( offset < size ? offset : 0u ), message.dataLength );
        if( sendProtocolMessage( pMessaging, pSlot->handle, ProtocolChannel_QuestData, &message, &QuestSyncDataDescription,
                                 0u ) )
        {
            // Data whose size is a multiple of the chunk is followed by one chunk without data.
            pSlot->questChunkIndex[ context ] = size < offset + QuestSyncChunkSize ? 0u : uint8_t( chunk + 1u );
        }
    }

    // An acknowledgement is matched against both current context ids and stored for each one it
    // fits. Sending compares the stored hash with the current hash, so an acknowledgement for
    // older data does not stop the transfer of newer data; the chunk index restarts at 0 either
    // way.
    void Server::handleQuestSyncAck( uint32_t senderHandle, const uint8_t* pData, uint64_t bitCount )
    {
        QuestSyncAck message{};
        ClientSlot* pSlot = clients.findPlayer( senderHandle );
        if( pSlot == nullptr || !decodeProtocolMessage( &message, &QuestSyncAckDescription, pData, bitCount ) )
        {
            return;
        }
        for( uint32_t context = QuestContextPlayer; context <= QuestContextIsland; ++context )
        {
            const quest::ContextId id = getClientQuestContextId( *pSlot, context );
            if( message.contextId.location == id.location && message.contextId.userData == id.userData )
            {
                pSlot->questAckedHash[ context ] = message.hash;
                pSlot->questChunkIndex[ context ] = 0u;
            }
        }
    }
}  // namespace quor
