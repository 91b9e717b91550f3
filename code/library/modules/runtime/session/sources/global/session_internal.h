#pragma once

// Shared by the session's own source files (and its tests); not for clients.

#include "session/sources/global/packet_protocol.h"
#include "session/sources/global/session.h"
#include "session/sources/global/session_messages.h"

#include "base/sources/global/bit_read_write_stream.h"

#include <cstdint>

namespace quor
{
    constexpr uint32_t SessionSocketCount = SessionGameChannelCount * SessionTargetCount + 25u;
    constexpr uint32_t SessionCommandRingSize = 128u;
    // Each machine may have this many packets with reliable messages in flight; while its share is taken, it is sent
    // acknowledgements only and its messages wait for the next update. The pool holds every machine's share, so a
    // burst toward one machine never makes room by forgetting a packet still in flight (whose acknowledgement would
    // then find nothing), and a machine that acknowledges nothing holds up only itself.
    constexpr uint32_t SessionPendingPacketsPerMachine = 64u;
    // A socket's unread messages may take this share of the message memory (1/64, 128 KiB of the server's 8 MiB);
    // what arrives beyond it is dropped. Nothing may read a socket for a while (an island reads its channels only
    // once the player is on it), and a peer flooding it would otherwise fill the memory that every message sent to
    // anyone needs.
    constexpr uint32_t SessionUnreadShareDivisor = 64u;
    constexpr uint32_t SessionPendingPacketCount = SessionPendingPacketsPerMachine * SessionMachineSlotCount;
    constexpr uint32_t SessionMaximumPacketMessages = 64u;
    constexpr uint32_t SessionMaximumAcknowledges = 255u;
    constexpr uint32_t SessionAcknowledgeRingSize = 128u;
    constexpr uint32_t SessionUpdatePeriodNs = 5000000u;
    constexpr uint64_t SessionResendIntervalNs = 500000000u;
    constexpr uint32_t SessionInitialTokenBucket = 131072u;
    // A packet in flight this long without acknowledgement is given up: its datagram or the acknowledgement was
    // lost. Its reliable messages are resent on their own every 500 ms, so the record only settles them early.
    constexpr uint64_t SessionPendingPacketLifetimeNs = 2000000000u;
    // A session without work sleeps at most this long between updates: its events (commands, datagrams, messages to
    // send, changes of the LAN game) wake it, and what is due by the clock (resends, the second's bandwidth report)
    // sets an earlier time.
    constexpr uint64_t SessionIdleWaitNs = 1000000000u;
    // The source of rate-limited lines about messages between the host's own sockets (no peer sent them).
    constexpr uint64_t SessionLocalWarningSource = 0xffffu;
    static_assert( SessionWireChannelCount == 221u );
    static_assert( SessionSocketCount == 241u );

    // States and steps of the session tree.
    enum SessionState : int32_t
    {
        SessionState_Lobby = 0,
        SessionState_Host = 1,
        SessionState_Host_Lan = 2,
        SessionState_Client = 3,
        SessionState_Client_Lan = 4,
    };

    enum SessionStep : uint32_t
    {
        SessionStep_PrepareGame = 0u,
        SessionStep_HostLan = 1u,
        SessionStep_JoinLan = 2u,
        SessionStep_JoinPlayers = 3u,
    };

    // States and steps of a player slot's tree.
    enum SessionPlayerState : int32_t
    {
        SessionPlayerState_Free = 0,
        SessionPlayerState_Local = 1,
        SessionPlayerState_Local_InSession = 2,
        SessionPlayerState_Remote = 3,
        SessionPlayerState_Remote_InSession = 4,
    };

    enum SessionPlayerStep : uint32_t
    {
        SessionPlayerStep_Reserve = 0u,
        SessionPlayerStep_ConnectLocalToGame = 1u,
        SessionPlayerStep_JoinGame = 2u,
        SessionPlayerStep_WaitForJoin = 3u,
    };

    enum SessionCommandType : uint32_t
    {
        SessionCommandType_StartHosting = 0u,
        SessionCommandType_Leave = 1u,
        SessionCommandType_UpdateGameParameters = 2u,
        SessionCommandType_KickMachine = 3u,
        SessionCommandType_SetValue = 4u,
        SessionCommandType_RegisterSocket = 5u,
        SessionCommandType_UnregisterSocket = 6u,
    };

    // A message of a socket: this header, then the payload (aligned to 16).
    struct alignas( 16 ) SessionMessage
    {
        SessionMessage* pNext;
        uint32_t messageId;  // 0 when the message asks for no acknowledgement
        uint32_t channelId;  // system channel index, or game channel index + 12 x target
        uint32_t size;       // capacity at allocation, the used size once committed
        uint8_t keep;        // resend until acknowledged
        uint8_t report;      // report the acknowledgement to the socket

        uint8_t* getPayload() { return reinterpret_cast< uint8_t* >( this + 1 ); }
    };
    static_assert( sizeof( SessionMessage ) == 32u );

    // A copy of a reliable message kept until a packet that carried it is acknowledged: this header, then the payload.
    struct alignas( 16 ) SessionResendCopy
    {
        SessionResendCopy* pPrevious;
        SessionResendCopy* pNext;
        uint64_t lastSendTime;
        uint32_t messageId;
        uint32_t channelId;
        uint32_t length;
        uint8_t report;

        uint8_t* getPayload() { return reinterpret_cast< uint8_t* >( this + 1 ); }
    };
    static_assert( sizeof( SessionResendCopy ) == 48u );

    // A queue with one producer thread and one consumer thread, oldest first.
    struct SessionMessageQueue
    {
        Mutex lock;
        SessionMessage* pHead;
        SessionMessage* pTail;
    };

    struct SessionSocket;

    // Per channel of a player or machine slot: the socket that sends on it and the one that receives from it.
    struct SessionSocketTableEntry
    {
        SessionSocket* pSending;
        SessionSocket* pReceiving;
    };

    struct SessionSocket
    {
        uint32_t kind;     // SessionSocketKind
        uint32_t channel;  // 0-4 system channels, 5 + g for game channel g
        uint32_t target;   // player slot 0-3, machine slot + 4, machine slot + 13 for system sockets; 0xFFFF free
        uint8_t noReliable;
        // The token bucket of the remote machine it leads to; signed, so that a burst that overdraws it can never
        // wrap into a huge balance. The session thread sets it when it registers the socket, which for a socket the
        // server creates is after the server may already be sending on it: released by the store, acquired by the
        // server thread's reads.
        std::atomic< std::atomic< int32_t >* > pBudget;
        SessionSocketTableEntry* pFirstTable;
        SessionSocketTableEntry* pSecondTable;
        SessionMessageQueue sendQueue;
        SessionMessage* pHeldBack;
        EventNotifier* pNotifier;
        SessionMessageQueue receiveQueue;
        SessionResendCopy* pResendHead;
        SessionResendCopy* pResendTail;
        uint32_t resendCount;
        Mutex acknowledgeLock;
        uint32_t acknowledgeCount;
        uint32_t acknowledgeReadIndex;
        uint32_t acknowledgeWriteIndex;
        uint32_t acknowledgeIds[ SessionAcknowledgeRingSize ];
        std::atomic< uint32_t > queuedCount;
        std::atomic< uint32_t > receivedCount;
        std::atomic< uint64_t > receivedBytes;  // the payload bytes of the messages in receiveQueue
    };

    struct SessionCommand
    {
        uint64_t reserved;
        uint32_t kind;
        uint32_t networkType;
        uint32_t visibility;
        GameParameters gameParameters;
        SessionKey sessionKey;
        GameParameters newGameParameters;
        uint32_t machineHandle;
        uint8_t reserved2[ 8 ];
        uint64_t value;
        SessionSocket* pRegisterSocket;
        SessionSocket* pUnregisterSocket;
    };

    // One message of a packet that asked for an acknowledgement.
    struct SessionPendingEntry
    {
        uint32_t messageId;
        uint8_t report;
        uint8_t kept;
        SessionSocket* pSocket;
    };

    // A packet in flight that carries messages with ids, until it is acknowledged or evicted.
    struct SessionPendingPacket
    {
        SessionPendingPacket* pPrevious;
        SessionPendingPacket* pNext;
        uint32_t sequenceNumber;
        uint64_t timeSent;
        uint32_t machineHandle;
        SessionPendingEntry entries[ SessionMaximumPacketMessages ];
        uint32_t entryCount;
    };

    // The constant tree definitions.
    const StateTreeDefinition& getSessionTreeDefinition();
    const StateTreeDefinition& getSessionPlayerTreeDefinition();

    namespace session
    {
        // Builds a free snapshot (free records: round trip all ones).
        void clearSnapshot( SessionSnapshot* pSnapshot );
    }

    // The session thread's steps, shared by the session's source files.
    namespace session_internal
    {
        // Life cycle.
        ErrorId create( Session* pSession, MemoryAllocator* pAllocator, const SessionCreateParameters& parameters,
                        SessionLan* pLan );
        // False while the thread still runs; true once everything is released (and at once when nothing is held).
        bool release( Session* pSession );
        uint32_t threadMain( NativeThread* pThread );
        // How long the thread waits for its event after an update that took updateNs (0: yield instead).
        uint64_t getWaitAfterUpdate( uint64_t updateNs );
        // 0 while the session has work (it then updates every 5 ms); otherwise how long it may sleep until something
        // is due by its clock, SessionIdleWaitNs at most.
        uint64_t getIdleWait( const Session* pSession );

        // Session-thread internals of the sockets.
        SessionSocket* takeSocket( Session* pSession, uint32_t kind, uint32_t channel, uint32_t target,
                                   EventNotifier* pNotifier, bool noReliable, bool registerNow );
        void registerSocket( Session* pSession, SessionSocket* pSocket );
        void unregisterSocket( Session* pSession, SessionSocket* pSocket );
        void openSystemSockets( Session* pSession, uint32_t machineSlot );
        void closeSystemSockets( Session* pSession, uint32_t machineSlot );
        // A message record with a payload of size bytes from the message memory; null when it is exhausted (with a
        // trace and the queue status when report is set).
        SessionMessage* allocateMessageRecord( Session* pSession, uint32_t size, bool report );
        // The same, for a producer of game messages: null as well when the record would take the bytes in use past
        // the limit (*pAtLimit then set). The test and the allocation are one step under the allocator's lock, so
        // that producers racing for the last bytes cannot each pass the test and together overshoot it.
        SessionMessage* allocateMessageRecordWithin( Session* pSession, uint32_t size, uint64_t limit, bool* pAtLimit );
        void freeMessageRecord( Session* pSession, void* pRecord );
        // Game messages to send may fill the message memory up to this many bytes; the rest stays for received
        // messages, resend copies and system messages.
        uint64_t getSendableMessageMemory( const Session* pSession );
        uint32_t getMaxMessageSize( Session* pSession, bool targetIsLocal );
        uint32_t getMaxMessageSize( Session* pSession, const SessionSocket* pSocket );
        uint32_t getEffectiveFlags( const Session* pSession, const SessionSocket* pSocket );

        // Channel payloads.
        uint32_t writeCompressedMessage( BitWriteStream* pWriter, Session* pSession, const SessionChannel* pChannel,
                                         const uint8_t* pMessage, uint32_t length );
        bool decompressMessage( Session* pSession, BitReadStream* pReader, const SessionChannel* pChannel,
                                uint32_t channelId );
        void dispatchGameMessage( Session* pSession, SessionMessage* pMessage );

        // Commands and the published snapshot.
        uint32_t postSessionCommand( Session* pSession, const SessionCommand& command );
        void processCommands( Session* pSession );
        void publishSnapshot( Session* pSession );

        // Players, machines and system messages (session thread).
        uint32_t addMachine( Session* pSession, bool local, uint16_t peerIndex, uint32_t machineId );
        SessionPlayerSlot* addRemotePlayer( Session* pSession, uint32_t handle, const LanPlayerId& playerId,
                                            uint16_t peerIndex, uint32_t machineId );
        void removeMachinePlayer( Session* pSession, uint32_t machineHandle, uint32_t playerHandle );
        void removePlayer( Session* pSession, uint32_t slot );
        void freeMachine( Session* pSession, uint32_t slot );
        SessionPlayerSlot* findPlayer( Session* pSession, uint32_t handle );
        SessionMachineSlot* findMachine( Session* pSession, uint32_t handle );
        SessionMachineSlot* findMachineForPeer( Session* pSession, uint16_t peerIndex );
        // The same without a line: for a packet whose own messages may still make the machine (a JoinGame).
        SessionMachineSlot* findMachineForPeerQuietly( Session* pSession, uint16_t peerIndex );
        void kickMachine( Session* pSession, uint32_t machineHandle );
        void syncWithLanGame( Session* pSession );
        bool handleSystemMessage( Session* pSession, BitReadStream* pReader, uint32_t channelId, uint16_t peerIndex );
        bool processJoinGameMessage( Session* pSession, const SessionProtocolMessage& message, uint16_t peerIndex );
        bool sendSystemMessage( Session* pSession, SessionSocket* pSocket, const SessionProtocolMessage& message );
        // A packet of its own with one message, outside every socket, to a peer (the answer to a blocked account).
        bool sendLonePacket( Session* pSession, uint32_t channelId, const uint8_t* pPayload, uint64_t bitCount,
                             uint16_t peerIndex );
        bool sendPacket( Session* pSession, uint16_t peerIndex );

        // Network and bandwidth steps (session thread).
        void updateNetwork( Session* pSession );
        void updateBandwidth( Session* pSession, uint64_t elapsedNs );
        void updateBandwidthStatistics( Session* pSession, SessionMachineSlot* pMachine, uint32_t newSlot );
        void updateSendRate( Session* pSession, SessionMachineSlot* pMachine, uint64_t elapsedNs );
        void receivePacket( Session* pSession, const uint8_t* pDatagram, uint32_t size, uint16_t peerIndex,
                            uint64_t senderSource );
        void sendMachineMessages( Session* pSession );
        uint32_t collectWorkingSockets( Session* pSession, const SessionMachineSlot* pMachine );
        bool buildPacket( Session* pSession, SessionMachineSlot* pMachine, uint32_t socketCount, uint64_t budgetBits );
        // Returns to the pool every packet in flight longer than SessionPendingPacketLifetimeNs; each counts as a
        // loss in its machine's round trips.
        void giveUpPendingPackets( Session* pSession );
        // Returns to the pool every packet in flight to the machine (0: to any machine): one that left or a lost LAN
        // will acknowledge none of them.
        void dropPendingPackets( Session* pSession, uint32_t machineHandle );
        // A closed socket's entries in the packets in flight: an acknowledgement settles nothing of them.
        void forgetPendingSocket( Session* pSession, const SessionSocket* pSocket );
        uint16_t writeSocketMessages( Session* pSession, SessionSocket* pSocket, SessionPendingPacket* pRecord,
                                      uint64_t budgetBits );

        bool updateSessionStep( Session* pSession, uint32_t stepId, bool entering, bool firstCall );
        bool updatePlayerSlot( Session* pSession, uint32_t slot, uint32_t stepId, bool entering, bool firstCall );
    }
}
