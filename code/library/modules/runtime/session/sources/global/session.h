#pragma once

#include "session/sources/global/packet_protocol.h"
#include "session/sources/global/session_channel.h"
#include "session/sources/global/session_datagram.h"
#include "session/sources/global/session_lan.h"
#include "network/sources/global/network_address.h"
#include "session/sources/global/session_messages.h"
#include "session/sources/global/session_peer_warnings.h"

#include "base/sources/global/error.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "base/sources/global/state_tree.h"
#include "base/sources/global/tlsf_allocator.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct EventNotifier;
    struct UserSystem;

    constexpr uint32_t SessionPlayerSlotCount = 4u;
    constexpr uint32_t SessionMachineSlotCount = 5u;
    constexpr uint32_t SessionGameChannelCount = 12u;
    constexpr uint32_t SessionChannelCount = SessionSystemChannelCount + SessionGameChannelCount;
    // Game channel ids combine the channel with one of 18 targets.
    constexpr uint32_t SessionTargetCount = 18u;
    constexpr uint32_t SessionWireChannelCount = SessionSystemChannelCount + SessionGameChannelCount * SessionTargetCount;
    constexpr uint32_t SessionSocketCount = SessionGameChannelCount * SessionTargetCount + 25u;
    constexpr uint32_t SessionCommandRingSize = 128u;
    constexpr uint32_t SessionPendingPacketCount = 32u;
    constexpr uint32_t SessionMaximumPacketMessages = 64u;
    constexpr uint32_t SessionMaximumAcknowledges = 255u;
    constexpr uint32_t SessionAcknowledgeRingSize = 128u;
    constexpr uint32_t SessionUpdatePeriodNs = 5000000u;
    constexpr uint32_t SessionInitialTokenBucket = 131072u;
    constexpr uint32_t SessionBlockedAccountCapacity = 32u;
    static_assert( SessionWireChannelCount == 221u );
    static_assert( SessionSocketCount == 241u );

    enum SessionNetworkType : uint32_t
    {
        SessionNetworkType_Invalid = 0u,
        SessionNetworkType_LAN = 1u,
    };

    enum SessionRole : uint32_t
    {
        SessionRole_Invalid = 0u,
        SessionRole_Host = 1u,
        SessionRole_Client = 2u,
    };

    enum SessionMachineType : uint32_t
    {
        SessionMachineType_Invalid = 0u,
        SessionMachineType_LocalHost = 1u,
        SessionMachineType_LocalClient = 2u,
        SessionMachineType_RemoteHost = 3u,
        SessionMachineType_RemoteClient = 4u,
    };

    enum SessionSocketKind : uint32_t
    {
        SessionSocketKind_Free = 0u,
        SessionSocketKind_Player = 1u,
        SessionSocketKind_Machine = 2u,
    };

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
        // wrap into a huge balance.
        std::atomic< int32_t >* pBudget;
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
    };

    struct MessageHandle
    {
        SessionMessage* pMessage;
        SessionSocket* pSocket;
        uint32_t messageId;
        uint32_t gameChannel;
        uint32_t one;
        uint32_t usedSize;  // set by the caller before sending
        uint8_t* pPayload;
        uint64_t payloadCapacity;
    };

    struct MessageSocketParameters
    {
        uint32_t kind;         // SessionSocketKind_Player or SessionSocketKind_Machine
        uint32_t gameChannel;  // 0-11
        EventNotifier* pNotifier;
        uint32_t reserved;
        uint32_t machineHandle;
        uint32_t playerHandle;
    };

    struct ReceivedMessage
    {
        ErrorId error;
        SessionMessage* pMessage;
        uint32_t gameChannel;
        const uint8_t* pPayload;
        uint32_t payloadSize;
    };

    struct SessionPlayerSlot
    {
        uint32_t handle;
        StateTree tree;
        uint32_t userHandle;
        uint32_t machineHandle;
        uint32_t playerIdKind;
        LanPlayerId playerId;
        uint32_t machineType;
        char displayName[ 256 ];
        SessionSocketTableEntry* pSocketTables[ 2 ];
        uint8_t joinCompleted;  // a client's JoinGame step: the host's SessionInformation listed the player
        uint64_t joinDeadline;  // a remote player's WaitForJoin: freed when the LAN game does not list it by then
    };

    struct SessionMachineSlot
    {
        uint32_t handle;
        uint8_t local;
        uint16_t peerIndex;
        uint32_t machineId;
        // Traffic statistics.
        uint64_t lastPacketTime;
        uint64_t lastReceiveTime;
        uint64_t roundTripSamples[ 10 ];
        uint32_t roundTripCount;
        uint32_t roundTripStart;
        uint32_t roundTripNext;
        uint32_t receivedBytes[ 10 ];
        uint32_t sentBytes[ 10 ];
        uint64_t maximumReceivedBitsPerSecond;
        uint64_t averageReceivedBitsPerSecond;
        uint64_t maximumSentBitsPerSecond;
        uint64_t averageSentBitsPerSecond;
        uint64_t maximumPeerBitsPerSecond;
        uint64_t averagePeerBitsPerSecond;
        uint64_t peerReportTime;
        // Rate control.
        uint64_t lastRateAdjustTime;
        uint64_t previousRoundTrip;
        uint64_t baselineRoundTrip;
        float sendRate;  // bytes per second
        float byteFraction;
        std::atomic< int32_t > tokenBucket;
        uint32_t players[ 2 ];
        uint64_t playerCount;
        uint8_t systemSocketsOpen;
        SessionSocket* pSystemSockets[ SessionSystemChannelCount ];
        SessionSocketTableEntry* pSocketTables[ 2 ];
        uint32_t* pAcknowledges;
        uint32_t acknowledgeCount;
        uint32_t acknowledgeCapacity;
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

    struct SessionStatus
    {
        uint32_t role;
        uint32_t networkType;
        uint8_t inGame;
        uint8_t busy;
        uint32_t playerCount;
        uint32_t machineCount;
        uint32_t hostMachineHandle;
        uint32_t localMachineHandle;
        GameParameters gameParameters;
    };

    struct SessionPlayerInfo
    {
        uint32_t playerHandle;
        uint32_t userHandle;
        uint32_t machineHandle;
        uint32_t machineType;
        char displayName[ 256 ];
    };

    struct SessionMachineInfo
    {
        uint32_t machineHandle;
        uint8_t local;
        uint64_t maximumReceivedBitsPerSecond;
        uint64_t averageReceivedBitsPerSecond;
        uint64_t maximumSentBitsPerSecond;
        uint64_t averageSentBitsPerSecond;
        uint64_t maximumIncomingBitsPerSecond;
        uint64_t averageIncomingBitsPerSecond;
        uint64_t averageRoundTripNs;
        uint64_t sendRate;  // bits per second
        uint32_t playerHandles[ 2 ];
        uint64_t playerCount;
    };

    struct SessionSnapshot
    {
        uint32_t processedCommandCount;
        SessionStatus status;
        SessionPlayerInfo players[ SessionPlayerSlotCount ];
        SessionMachineInfo machines[ SessionMachineSlotCount ];
    };

    // What the server gives to host a game.
    struct SessionHostParameters
    {
        uint32_t networkType;
        uint32_t visibility;  // 0: the hosted game answers LAN searches
        GameParameters gameParameters;
        SessionKey sessionKey;
    };

    struct SessionBlockedAccount
    {
        uint32_t playerIdKind;
        LanPlayerId playerId;
    };

    struct SessionCreateParameters
    {
        UserSystem* pUserSystem;
        uint32_t reserved;
        NetworkAddress serverAddress;
        const char* pServerName;
        uint32_t messageMemorySize;  // 8 MiB in the server
        uint32_t packetBufferSize;   // 12,928 in the server
        ProtocolChannelDefinitions channelDefinitions;
        // The LAN the session speaks through; the session system makes its own over the LAN system when none is
        // given.
        SessionLan* pLan;
        // Tests drive Session::update themselves with their own clock: the thread is created but never started.
        bool manualUpdate;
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

    struct SessionSystem;

    struct Session
    {
        MemoryAllocator* pAllocator;
        UserSystem* pUserSystem;
        SessionLan* pLan;
        EventNotifier* pEvent;  // "SessionEvent": commands and received datagrams wake the thread
        uint64_t clock;
        StateTree tree;
        uint32_t networkType;
        uint32_t role;
        uint32_t visibility;
        GameParameters gameParameters;
        uint32_t gameToJoin;
        uint8_t networkReady;
        uint8_t shutdownStarted;
        std::atomic< uint8_t > threadFinished;
        NativeThread thread;
        bool threadStarted;
        Mutex snapshotLock;  // "SessionData"
        std::atomic< uint32_t > publicationCounter;
        SessionSnapshot staging;
        std::atomic< uint32_t > postedCommandCount;
        uint32_t processedCommandCount;
        SessionCommand* pCommands;
        uint64_t commandWriteIndex;
        uint64_t commandReadIndex;
        Mutex commandLock;  // "BoundedSPSCQueue"
        SessionPlayerSlot players[ SessionPlayerSlotCount ];
        uint32_t playerCounter;
        uint32_t playerCount;
        uint64_t joinStartTime;
        SessionMachineSlot machines[ SessionMachineSlotCount ];
        uint32_t machineCounter;
        uint32_t machineCount;
        SessionBlockedAccount blockedAccounts[ SessionBlockedAccountCapacity ];
        uint32_t blockedAccountCount;
        uint32_t hostMachineHandle;
        uint32_t localMachineId;
        uint32_t localMachineHandle;
        uint32_t statisticsSlot;
        Mutex messageAllocatorLock;  // "SessionMessageAllocator"
        TlsfAllocator messageAllocator;
        void* pMessageMemory;
        SessionChannel* pChannels;
        uint32_t channelCount;
        uint32_t gameChannelCount;
        Mutex socketLock;  // "SessionSocketMutex"
        SessionSocket* pSockets;
        uint32_t socketCount;
        SessionSocket** ppWorkingSockets;
        uint32_t workingSocketCapacity;
        uint64_t storedValue;
        uint64_t lastReceiveTime;
        std::atomic< uint32_t > messageIdCounter;
        uint64_t lanRegistration;
        uint8_t lanUsable;
        uint8_t lanRegistered;
        uint32_t packetBufferSize;
        std::atomic< uint32_t > packetBudget;  // bytes per datagram, crypto header included; 0 without LAN
        BasePoolAllocator pendingPacketPool;  // "PendingPacketsPool"
        void* pPendingPacketMemory;
        SessionPendingPacket* pInFlightHead;  // oldest first
        SessionPendingPacket* pInFlightTail;
        PacketProtocolEncoder* pEncoder;
        PacketProtocolDecoder* pDecoder;
        SessionKey key;
        SessionCompression compression;
        SessionPeerWarnings peerWarnings;

        // Life cycle.
        static ErrorId create( Session* pSession, MemoryAllocator* pAllocator, const SessionCreateParameters& parameters,
                               SessionLan* pLan );
        // False while the thread still runs; true once everything is released (and at once when nothing is held).
        static bool release( Session* pSession );
        static bool destroy( MemoryAllocator* pAllocator, SessionSystem* pSystem );
        static uint32_t threadMain( NativeThread* pThread );
        static void update( Session* pSession, uint64_t elapsedNs );
        static void updateFromMainThread( SessionSystem* pSystem, float elapsedSeconds );
        // How long the thread waits for its event after an update that took updateNs (0: yield instead).
        static uint64_t getWaitAfterUpdate( uint64_t updateNs );

        // Message API (server thread).
        static SessionSocket* createMessageSocket( SessionSystem* pSystem, const MessageSocketParameters& parameters );
        static uint32_t destroyMessageSocket( SessionSystem* pSystem, SessionSocket* pSocket );
        static Result< MessageHandle > allocateMessage( SessionSystem* pSystem, SessionSocket* pSocket, uint32_t size );
        static void sendMessage( SessionSystem* pSystem, SessionSocket* pSocket, const MessageHandle& handle );
        static void freeSendMessage( SessionSystem* pSystem, const MessageHandle& handle );
        static ReceivedMessage receiveMessage( SessionSystem* pSystem, SessionSocket* pSocket );
        static void releaseReceivedMessage( SessionSystem* pSystem, SessionMessage* pMessage );
        static void dumpQueueStatus( Session* pSession );
        static uint32_t getAcknowledgedMessages( uint32_t* pIds, uint32_t* pCount, uint32_t capacity, SessionSocket* pSocket );

        // Session-thread internals of the sockets.
        static SessionSocket* takeSocket( Session* pSession, uint32_t kind, uint32_t channel, uint32_t target,
                                          EventNotifier* pNotifier, bool noReliable, bool registerNow );
        static void registerSocket( Session* pSession, SessionSocket* pSocket );
        static void unregisterSocket( Session* pSession, SessionSocket* pSocket );
        static void openSystemSockets( Session* pSession, uint32_t machineSlot );
        static void closeSystemSockets( Session* pSession, uint32_t machineSlot );
        // A message record with a payload of size bytes from the message memory; null when it is exhausted (with a
        // trace and the queue status when report is set).
        static SessionMessage* allocateMessageRecord( Session* pSession, uint32_t size, bool report );
        static void freeMessageRecord( Session* pSession, void* pRecord );
        static uint32_t getMaxMessageSize( Session* pSession, bool targetIsLocal );
        static uint32_t getMaxMessageSize( Session* pSession, const SessionSocket* pSocket );
        static uint32_t getEffectiveFlags( const Session* pSession, const SessionSocket* pSocket );

        // Channel payloads.
        static uint32_t writeCompressedMessage( BitWriteStream* pWriter, Session* pSession, const SessionChannel* pChannel,
                                                const uint8_t* pMessage, uint32_t length );
        static bool decompressMessage( Session* pSession, BitReadStream* pReader, const SessionChannel* pChannel,
                                       uint32_t channelId );
        static void dispatchGameMessage( Session* pSession, SessionMessage* pMessage );

        // Commands and the published snapshot.
        static uint32_t postSessionCommand( Session* pSession, const SessionCommand& command );
        static uint32_t postShutdownCommand( SessionSystem* pSystem );
        static uint32_t postCommand( SessionSystem* pSystem, const SessionHostParameters& parameters );
        static uint32_t postUpdateGameParameters( SessionSystem* pSystem, const GameParameters& parameters );
        static uint32_t postKickMachine( SessionSystem* pSystem, uint32_t machineHandle );
        static uint32_t postSetValue( SessionSystem* pSystem, uint64_t value );
        static void processCommands( Session* pSession );
        static void publishSnapshot( Session* pSession );
        static void getSessionInfo( SessionStatus* pStatus, SessionSystem* pSystem );
        static ErrorId getPlayerInfo( SessionPlayerInfo* pInfo, SessionSystem* pSystem, uint32_t playerHandle );
        static ErrorId getMachineInfo( SessionMachineInfo* pInfo, SessionSystem* pSystem, uint32_t machineHandle );
        static uint32_t getPlayerHandles( uint32_t* pHandles, uint32_t capacity, SessionSystem* pSystem );
        static uint32_t getMachineHandles( uint32_t* pHandles, uint32_t capacity, SessionSystem* pSystem );

        // Players, machines and system messages (session thread).
        static uint32_t addMachine( Session* pSession, bool local, uint16_t peerIndex, uint32_t machineId );
        static SessionPlayerSlot* addRemotePlayer( Session* pSession, uint32_t handle, const LanPlayerId& playerId,
                                                   uint16_t peerIndex, uint32_t machineId );
        static void removeMachinePlayer( Session* pSession, uint32_t machineHandle, uint32_t playerHandle );
        static void removePlayer( Session* pSession, uint32_t slot );
        static void freeMachine( Session* pSession, uint32_t slot );
        static SessionPlayerSlot* findPlayer( Session* pSession, uint32_t handle );
        static SessionMachineSlot* findMachine( Session* pSession, uint32_t handle );
        static SessionMachineSlot* findMachineForPeer( Session* pSession, uint16_t peerIndex );
        static void kickMachine( Session* pSession, uint32_t machineHandle );
        static void syncWithLanGame( Session* pSession );
        static bool handleSystemMessage( Session* pSession, BitReadStream* pReader, uint32_t channelId, uint16_t peerIndex );
        static bool processJoinGameMessage( Session* pSession, const SessionProtocolMessage& message, uint16_t peerIndex );
        static bool sendSystemMessage( Session* pSession, SessionSocket* pSocket, const SessionProtocolMessage& message );
        // A packet of its own with one message, outside every socket, to a peer (the answer to a blocked account).
        static bool sendLonePacket( Session* pSession, uint32_t channelId, const uint8_t* pPayload, uint64_t bitCount,
                                    uint16_t peerIndex );
        static bool sendPacket( Session* pSession, uint16_t peerIndex );

        // Network and bandwidth steps (session thread).
        static void updateNetwork( Session* pSession );
        static void updateBandwidth( Session* pSession, uint64_t elapsedNs );
        static void updateBandwidthStatistics( Session* pSession, SessionMachineSlot* pMachine, uint32_t newSlot );
        static void updateSendRate( Session* pSession, SessionMachineSlot* pMachine, uint64_t elapsedNs );
        static void receivePacket( Session* pSession, const uint8_t* pDatagram, uint32_t size, uint16_t peerIndex );
        static void sendMachineMessages( Session* pSession );
        static uint32_t collectWorkingSockets( Session* pSession, const SessionMachineSlot* pMachine );
        static bool buildPacket( Session* pSession, SessionMachineSlot* pMachine, uint32_t socketCount, uint64_t budgetBits );
        static uint16_t writeSocketMessages( Session* pSession, SessionSocket* pSocket, SessionPendingPacket* pRecord,
                                             uint64_t budgetBits );

        // State trees.
        static bool isInGame( const Session* pSession );
        static bool updateSessionStep( Session* pSession, uint32_t stepId, bool entering, bool firstCall );
        static bool updatePlayerSlot( Session* pSession, uint32_t slot, uint32_t stepId, bool entering, bool firstCall );
    };

    struct SessionSystem
    {
        MemoryAllocator* pAllocator;
        UserSystem* pUserSystem;
        SessionLan* pLan;
        SessionLan* pOwnedLan;  // the LAN over the LAN system that the session system created itself
        uint64_t mainClock;
        uint32_t awaitedCommand;
        std::atomic< uint32_t > currentSnapshot;
        std::atomic< int32_t > readerCounts[ 2 ];
        SessionSnapshot snapshots[ 2 ];
        Session session;
    };

    // The constant tree definitions.
    const StateTreeDefinition& getSessionTreeDefinition();
    const StateTreeDefinition& getSessionPlayerTreeDefinition();

    Result< SessionSystem* > createSessionSystem( MemoryAllocator* pAllocator, const SessionCreateParameters& parameters );

    namespace session
    {
        // A reader's reference on the current snapshot block: stays on one block until it is dropped.
        struct SnapshotReader
        {
            SessionSystem* pSystem;
            uint32_t index;

            explicit SnapshotReader( SessionSystem* pSessionSystem );
            ~SnapshotReader();
            SnapshotReader( const SnapshotReader& ) = delete;
            SnapshotReader& operator=( const SnapshotReader& ) = delete;
            const SessionSnapshot& get() const { return pSystem->snapshots[ index ]; }
        };

        // Builds a free snapshot (free records: round trip all ones).
        void clearSnapshot( SessionSnapshot* pSnapshot );
    }
}
