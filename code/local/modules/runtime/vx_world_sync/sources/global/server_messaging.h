#pragma once

// The server's twelve game channels per client: the channel table the session is created with, one message socket
// per player and channel, the receive path of the server-level channels and the send helper every sender shares.

#include "entity/sources/global/player_count.h"
#include "session/sources/global/session.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct EventNotifier;

    enum ProtocolChannel : uint32_t
    {
        ProtocolChannel_Login = 0u,
        ProtocolChannel_Logout = 1u,
        ProtocolChannel_GameData = 2u,
        ProtocolChannel_EntityReplication = 3u,
        ProtocolChannel_IslandReplication = 4u,
        ProtocolChannel_FluidReplication = 5u,
        ProtocolChannel_CharacterSaveGame = 6u,
        ProtocolChannel_MetricsEvents = 7u,
        ProtocolChannel_TextChat = 8u,
        ProtocolChannel_PlayerInfo = 9u,
        ProtocolChannel_SessionInfo = 10u,
        ProtocolChannel_QuestData = 11u,
        ProtocolChannel_Count = 12u,
    };

    // The island instances receive GameData and EntityReplication themselves; the server receives every other channel.
    constexpr uint32_t IslandChannelMask =
        ( 1u << ProtocolChannel_GameData ) | ( 1u << ProtocolChannel_EntityReplication );
    constexpr uint32_t ServerLevelChannelMask = ( ( 1u << ProtocolChannel_Count ) - 1u ) & ~IslandChannelMask;
    // What arrives on these channels is used only at an island tick, whose pass takes it first: the islands' own
    // channels, and the chunk and fluid acknowledgements, which the island's replication reads when it sends. They
    // wake no server pass of their own.
    constexpr uint32_t TickTakenChannelMask = IslandChannelMask | ( 1u << ProtocolChannel_IslandReplication ) |
                                              ( 1u << ProtocolChannel_FluidReplication );
    // A session's player slot is the game's client slot: the engine's sessions hold exactly the game's players.
    static_assert( SessionPlayerSlotCount == MaxPlayerCount );
    constexpr uint32_t ChannelDictionarySize = 65536u;

    // How the server's and the islands' rate limiters name a client, whose lines count under its player handle:
    // "client <slot> (player 0x<handle>)".
    void nameClientWarningSource( char* pBuffer, size_t capacity, uint64_t playerHandle );

    // The game's channel table, in channel order, with the two zstd dictionaries (GameData's, then
    // EntityReplication's; 65,536 bytes each) that client and server must share.
    ProtocolChannelDefinitions makeProtocolChannelDefinitions( ProtocolChannelDefinition ( &table )[ ProtocolChannel_Count ],
                                                               const uint8_t* pGameDataDictionary,
                                                               const uint8_t* pEntityReplicationDictionary );

    // Sent traffic of one socket; nothing in the server reads it, it is there for inspection.
    struct ChannelTrafficStats
    {
        static constexpr uint32_t HistoryCapacity = 30u;

        uint64_t sentBits;  // in the current second
        uint64_t sentMessages;
        uint64_t lastSecondMessages;
        uint64_t windowStart;  // ns
        uint32_t channel;
        float* pHistory;  // per second, in units of 1,024 bits; oldest first from historyStart
        uint32_t historyCapacity;
        uint32_t historyStart;
        uint32_t historyCount;
    };

    enum ClientSocketState : uint32_t
    {
        ClientSocketState_None = 0u,
        ClientSocketState_Open = 1u,       // no Login message received yet: everything else is dropped
        ClientSocketState_LoggingIn = 2u,  // a Login message has arrived
    };

    struct ClientSocketSet
    {
        uint32_t handle;  // PlayerHandle; 0: none
        uint32_t state;   // ClientSocketState
        SessionSocket* pSockets[ ProtocolChannel_Count ];
        ChannelTrafficStats stats[ ProtocolChannel_Count ];
    };

    // A received message: its bytes, its channel and its sender.
    struct ServerReceivedMessage
    {
        SessionMessage* pMessage;
        SessionSocket* pSocket;
        const uint8_t* pData;
        uint32_t size;  // bytes
        uint32_t channel;
        uint32_t senderHandle;
    };

    struct ServerMessaging
    {
        MemoryAllocator* pAllocator;
        SessionSystem* pSession;
        EventNotifier* pWakeEvent;  // "ServerMessaging"
        uint64_t roundRobin;        // 0..3
        ClientSocketSet clients[ MaxPlayerCount ];

        void construct();
        // Creates the wake-up event; always reports success (a missing event leaves the server loop on its 100 ms
        // time-out).
        bool init( MemoryAllocator* pMessagingAllocator, SessionSystem* pSessionSystem );
        void destruct();

        // Opens the sockets of players the session lists, closes those of players it no longer lists (or whose
        // slot now holds another player) and rolls the per-second traffic windows.
        void syncClientSockets( uint64_t now );
        // The next message of that player on the first masked channel that has one, in channel order. Until the
        // player's first Login message every other message is released unread.
        bool receiveClientMessage( ServerReceivedMessage* pMessage, uint32_t handle, uint32_t channelMask );
        // The same over all four players, starting at the round-robin index.
        bool receiveNextMessage( ServerReceivedMessage* pMessage, uint32_t channelMask );
        void releaseMessage( const ServerReceivedMessage& message );

        // A message to write on the client's socket of the channel; false when none can be had.
        bool allocateClientMessage( MessageHandle* pHandle, uint32_t handle, uint32_t channel );
        // Sends it with its written bit count rounded up to whole bytes.
        void sendMessageToClient( MessageHandle* pHandle, uint32_t handle, uint32_t channel, uint64_t bitCount );
        void freeClientMessage( const MessageHandle& handle );
        // The messages sent between the two (this thread's) wake the session once, at the end: a server update
        // writes its tick's messages for every client as one batch.
        void beginSendBatch();
        void endSendBatch();

        // Shutdown, after the server thread ended: every socket, then the event.
        void releaseClientSockets();

        void closeRecord( ClientSocketSet* pRecord );
    };

    // Writes a message with the codec into a socket's message and sends it; nothing is sent when no message can be
    // had or it does not fit. extraZeroBits are appended after the message (the login answer carries one).
    bool sendProtocolMessage( ServerMessaging* pMessaging, uint32_t handle, uint32_t channel, const void* pRecord,
                              const struct ProtocolMessageTypeDescription* pDescription, uint32_t extraZeroBits );
    // Reads a received message's payload into the record with the codec; false for malformed bytes.
    bool decodeProtocolMessage( void* pRecord, const struct ProtocolMessageTypeDescription* pDescription,
                                const uint8_t* pData, uint64_t bitCount );
}  // namespace quor
