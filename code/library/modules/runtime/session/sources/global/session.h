#pragma once

#include "session/sources/global/session_channel.h"
#include "session/sources/global/session_datagram.h"
#include "session/sources/global/session_lan.h"
#include "network/sources/global/network_address.h"

#include "base/sources/global/error.h"
#include "base/sources/global/native_thread.h"
#include "base/sources/global/pool_allocator.h"
#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/state_tree.h"
#include "base/sources/global/tlsf_allocator.h"

#include <atomic>
#include <cstdint>

// What the server and the game see of the session. The types and steps that only the session's own files use are in
// session_internal.h.

namespace quor
{
    class MemoryAllocator;
    struct BitReadStream;
    struct EventNotifier;
    struct UserSystem;
    struct PacketProtocolEncoder;
    struct PacketProtocolDecoder;
    struct SessionCommand;
    struct SessionMessage;
    struct SessionPendingPacket;
    struct SessionSocket;
    struct SessionSocketTableEntry;

    constexpr uint32_t SessionPlayerSlotCount = 4u;
    // A player handle carries the index of its player slot in its two low bits; the bits above count the players the
    // slot has had, so that a handle of a player who left never names the slot's next player.
    static_assert( ( SessionPlayerSlotCount & ( SessionPlayerSlotCount - 1u ) ) == 0u );
    constexpr uint32_t getPlayerSlotIndex( uint32_t playerHandle )
    {
        return playerHandle & ( SessionPlayerSlotCount - 1u );
    }
    constexpr uint32_t SessionMachineSlotCount = 5u;
    constexpr uint32_t SessionGameChannelCount = 12u;
    constexpr uint32_t SessionChannelCount = SessionSystemChannelCount + SessionGameChannelCount;
    // Game channel ids on the wire combine the channel with one of 18 targets: every packet's channel ids are
    // written for this many channels.
    constexpr uint32_t SessionTargetCount = 18u;
    constexpr uint32_t SessionWireChannelCount =
        SessionSystemChannelCount + SessionGameChannelCount * SessionTargetCount;
    constexpr uint32_t SessionBlockedAccountCapacity = 32u;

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

    struct SessionSystem;

    // The session's state (read and written by its thread) and its API.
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
        // Bytes of the message memory's blocks in use, under the allocator's lock: game messages queued for sending
        // may not take the share that received messages and resend copies need.
        uint64_t messageBytesInUse;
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
        RateLimitedWarnings peerWarnings;  // lines that peers can cause, per peer and cause
        // Set while the thread sleeps beyond the 5 ms cadence: a message queued for sending then wakes it.
        std::atomic< uint8_t > idleWaiting;
        // Signalled when the main thread has something to take: a snapshot that changed (set by the session system).
        EventNotifier* pMainEvent;

        // Life cycle (the server thread).
        static bool destroy( MemoryAllocator* pAllocator, SessionSystem* pSystem );
        // Tests that create the session with manualUpdate drive it through this with their own clock.
        static void update( Session* pSession, uint64_t elapsedNs );
        static void updateFromMainThread( SessionSystem* pSystem, float elapsedSeconds );
        // The main thread's rest between frames when it has nothing else to do: at most timeoutNs, ended early when
        // the session published a changed snapshot or its LAN received a protocol message.
        static void waitFromMainThread( SessionSystem* pSystem, uint64_t timeoutNs );
        static bool isInGame( const Session* pSession );
        // The session thread's receive path for one datagram of a LAN peer (sealed with the session's key), and
        // its handling of one system message read from a peer: for a harness that feeds its own bytes to a session
        // created with manualUpdate.
        static void receiveDatagram( Session* pSession, const uint8_t* pDatagram, uint32_t size, uint16_t peerIndex );
        static bool receiveSystemMessage( Session* pSession, BitReadStream* pReader, uint32_t messageType,
                                          uint16_t peerIndex );

        // Message API (server thread).
        static SessionSocket* createMessageSocket( SessionSystem* pSystem, const MessageSocketParameters& parameters );
        static uint32_t destroyMessageSocket( SessionSystem* pSystem, SessionSocket* pSocket );
        static Result< MessageHandle > allocateMessage( SessionSystem* pSystem, SessionSocket* pSocket, uint32_t size );
        static void sendMessage( SessionSystem* pSystem, SessionSocket* pSocket, const MessageHandle& handle );
        // Between the two, the calling thread's messages do not wake a sleeping session one by one: the release
        // wakes it once for all of them (a producer that writes a batch per tick). Holds nest; other threads'
        // messages wake it as always.
        static void holdSendWakeups();
        static void releaseSendWakeups();
        static void freeSendMessage( SessionSystem* pSystem, const MessageHandle& handle );
        static ReceivedMessage receiveMessage( SessionSystem* pSystem, SessionSocket* pSocket );
        static void releaseReceivedMessage( SessionSystem* pSystem, SessionMessage* pMessage );
        static void dumpQueueStatus( Session* pSession );
        static uint32_t getAcknowledgedMessages( uint32_t* pIds, uint32_t* pCount, uint32_t capacity, SessionSocket* pSocket );

        // Commands and the published snapshot.
        static uint32_t postShutdownCommand( SessionSystem* pSystem );
        static uint32_t postCommand( SessionSystem* pSystem, const SessionHostParameters& parameters );
        static uint32_t postUpdateGameParameters( SessionSystem* pSystem, const GameParameters& parameters );
        static uint32_t postKickMachine( SessionSystem* pSystem, uint32_t machineHandle );
        static uint32_t postSetValue( SessionSystem* pSystem, uint64_t value );
        static void getSessionInfo( SessionStatus* pStatus, SessionSystem* pSystem );
        static ErrorId getPlayerInfo( SessionPlayerInfo* pInfo, SessionSystem* pSystem, uint32_t playerHandle );
        static ErrorId getMachineInfo( SessionMachineInfo* pInfo, SessionSystem* pSystem, uint32_t machineHandle );
        static uint32_t getPlayerHandles( uint32_t* pHandles, uint32_t capacity, SessionSystem* pSystem );
        static uint32_t getMachineHandles( uint32_t* pHandles, uint32_t capacity, SessionSystem* pSystem );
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

    Result< SessionSystem* > createSessionSystem( MemoryAllocator* pAllocator, const SessionCreateParameters& parameters );

    namespace session
    {
        // A socket's reliable messages kept for resending until they are acknowledged, and the messages it has
        // received so far.
        uint32_t getResendCount( const SessionSocket* pSocket );
        uint32_t getReceivedCount( const SessionSocket* pSocket );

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
    }
}
