#pragma once

#include "base/sources/global/state_tree.h"
#include "user/sources/global/user_system.h"
#include "lan/sources/global/lan_message.h"
#include "lan/sources/global/lan_p2p_notifier.h"
#include "os/sources/global/event_notifier.h"

#include <cstdint>

// What the session and the server see of the LAN system; the steps, timings and helpers that only its own files use
// are in lan_system_internal.h.

namespace quor
{
    enum LanState : uint32_t
    {
        LanState_Initialized = 0,
        LanState_Host = 1,
        LanState_Client = 2,
    };

    enum LanLocalUserState : uint32_t
    {
        LanLocalUserState_SignedOut = 0,
        LanLocalUserState_SignedIn = 1,
        LanLocalUserState_InGame = 2,
    };

    constexpr uint32_t LanRoomSlotCount = 4u;
    constexpr uint32_t LanMaxPacketSize = 1200u;
    constexpr uint32_t LanMaxSearchResults = 32u;
    // A game hosted on a port above this one listens on a port that the system picks.
    constexpr uint16_t LanHighestFixedPort = 50000u;

    // A remote player's seat is kept this long for its client to complete the session join; a JoinRequest from a
    // socket that never joins would otherwise hold the seat until its peer times out, and a few of them, repeated,
    // would keep every real player out. A client on a busy machine can take seconds between its LAN join and its
    // session join (5 s freed seats of real players on a loaded machine).
    constexpr uint64_t LanSessionJoinTimeoutNs = 15000000000u;
    // A sender whose seat was freed that way gets no new seat for this long: JoinRequests sent again every few
    // seconds would otherwise take the freed seats again and again, and a real player would meet a full game.
    constexpr uint64_t LanUnjoinedSenderRefusalNs = 30000000000u;
    // A seat whose join is not confirmed and whose sender has sent nothing for this long gives way to a new joiner
    // (and counts as free in search answers). A sender that never proved it holds the session key cannot keep a real
    // player out much past the moment it stops, whatever ports it sent from. A real client that is joining sends
    // its session join at once and again every half second until it arrives, which confirms the seat.
    constexpr uint64_t LanUnjoinedSeatSilenceNs = 1500000000u;
    constexpr uint32_t LanUnjoinedSenderCapacity = 8u;
    // A client asks for its seat with its join request and once more for each of its players, asks again once a
    // second while it waits, and sends a leave request or two when it goes. A sender that sends more join and leave
    // requests than this within a second is flooding, not joining: for LanUnjoinedSenderRefusalNs from then on, its
    // seats give way to a new player at once (and count as free in search answers), confirmed or not, and it gets no
    // new seat. A flood that stops leaves no seat a real player must wait for, and the seats it confirmed with the
    // session key stay free for a new player until its peers time out.
    constexpr uint32_t LanSeatRequestsPerSecond = 8u;
    // Senders whose requests are counted: those holding a seat are never pushed out of the table.
    constexpr uint32_t LanSeatRequesterCapacity = 16u;

    struct LanUnjoinedSender
    {
        NetworkAddress address;
        uint64_t refusedUntil;  // 0: a free entry
    };

    struct LanSeatRequester
    {
        NetworkAddress address;
        uint64_t secondStart;    // the start of the second whose requests are counted; 0: a free entry
        uint32_t requestCount;   // join and leave requests since secondStart
        uint64_t floodingUntil;  // 0: never flooded
    };

    struct LanRoomSlot
    {
        LanPlayerId playerId;  // isValid false: an empty slot
        char displayName[ 128 ];
        UserHandle userHandle;  // the local user owning the player; 0 for another machine's player
        uint16_t peerIndex;     // the peer through which the player is reached; 255 for a local player
        uint64_t joinDeadline;  // host: a remote seat is freed then unless its join was confirmed; 0 once confirmed
    };

    // The room as the session reads it.
    struct LanSessionInfo
    {
        uint64_t maxSlots;
        uint64_t playerCount;
        LanPlayerId hostPlayerId;
        LanRoomSlot slots[ LanRoomSlotCount ];
        GameParameters gameParameters;
        uint32_t maxPacketSize;
    };

    struct LanCreateParameters
    {
        UserSystem* pUserSystem;
        uint32_t word;  // kept, not read again
        NetworkAddress serverAddress;
        const char* pServerName;
    };

    struct LanHostParameters
    {
        GameParameters gameParameters;
        uint64_t maxSlots;
        bool visible;
        UserHandle users[ LocalPlayerSlotCount ];
        uint64_t userCount;
    };

    struct LanJoinParameters
    {
        uint32_t gameHandle;
        UserHandle users[ LocalPlayerSlotCount ];
        uint64_t userCount;
    };

    struct LanStateInfo
    {
        uint32_t state;
        int32_t targetState;   // -1 while settled
        const char* pStepName;  // null while settled
    };

    struct LanGamePacket
    {
        LanMessage* pMessage;
        uint8_t* pData;
        uint16_t capacity;
        uint16_t length;
    };

    struct LanReceivedPacket
    {
        LanMessage* pMessage;
        const uint8_t* pData;
        uint16_t size;
        uint16_t peerIndex;  // 255 when the sender is no peer
    };

    struct LanReceiveRegistration
    {
        bool registered;
        EventNotifier* pNotifier;
    };

    struct LanSearchResult
    {
        uint32_t gameHandle;  // low 16 bits the entry's index, high 16 bits (serial mod 65535) + 1
        uint8_t maxSlots;
        uint8_t freeSlots;
        char serverName[ 128 ];
        GameParameters gameParameters;
        uint32_t serverId;
        NetworkAddress address;
    };

    struct LanPeerSessionData
    {
        uint32_t lastAcknowledgedSessionStateId;
        uint32_t lastSentSessionStateId;
        uint64_t resendTime;
    };

    struct LanLocalUser
    {
        UserHandle userHandle;
        LanPlayerId playerId;
        StateTree tree;  // "LanLocalUser"
        PlayerInteractionId errorInteraction;
        int32_t errorTargetState;
        UserHandle pendingUserHandle;
        int32_t pendingTargetState;
    };

    // The session's transport and discovery layer on the local network: the game socket and the search socket, the
    // peers, the room, the "LanSystem" state tree that hosts or joins a game, one "LanLocalUser" tree per local
    // player slot, and the pooled messages and threads through which datagrams travel. Created, updated and
    // destroyed on the main thread; the packet operations are for the session's thread.
    struct LanSystem
    {
        MemoryAllocator* pAllocator;
        UserSystem* pUserSystem;
        uint32_t creationWord;
        Mutex mutex;  // "LanMutex"
        uint64_t now;
        LanLocalUser localUsers[ LocalPlayerSlotCount ];
        StateTree tree;  // "LanSystem"
        PlayerInteractionId errorInteraction;
        int32_t errorTargetState;
        LanHostParameters hostParameters;
        LanJoinParameters joinParameters;
        LanMessageAllocator messageAllocator;
        LanSocket gameSocket;
        LanP2pNotifier notifier;
        LanReceiveRegistration receiveRegistration;
        LanSessionInfo room;
        uint32_t serverId;
        uint32_t sessionStateId;
        uint64_t joinDeadline;
        uint64_t nextJoinRequestTime;
        NetworkAddress hostAddress;
        bool joinResponseReceived;
        NetworkAddress serverAddress;
        bool visible;
        char serverName[ 128 ];
        LanPeerSessionData peerSessionData[ LanMaxPeerCount ];
        // Host: the senders whose seats were freed unjoined, refused new seats for a while.
        LanUnjoinedSender unjoinedSenders[ LanUnjoinedSenderCapacity ];
        // Host: the join and leave requests of recent senders, to tell a flood from a client.
        LanSeatRequester seatRequesters[ LanSeatRequesterCapacity ];
        uint16_t searchPort;
        uint16_t gamePort;
        LanSearchResult searchResults[ LanMaxSearchResults ];
        uint32_t searchResultCount;
        int32_t searchWantedCount;
        bool searchRunning;
        uint64_t searchStartTime;
        uint32_t searchSerial;
        uint64_t searchNow;
        LanSocket searchSocket;
        // Lines that received messages cause on the main thread (the search socket, the host's message handling).
        RateLimitedWarnings warnings;

        // Life and update (main thread).
        static Result< LanSystem* > create( MemoryAllocator* pAllocator, const LanCreateParameters& parameters );
        // False: call update and then this again.
        static bool destroy( LanSystem* pSystem );
        static void update( LanSystem* pSystem, uint64_t now );

        // Hosting and joining; they do not wait: watch getState.
        static void hostGame( LanSystem* pSystem, const LanHostParameters& parameters );
        static void joinGame( LanSystem* pSystem, const LanJoinParameters& parameters );
        static void leaveGame( LanSystem* pSystem );
        static void setVisibility( LanSystem* pSystem, bool isVisible );
        static void updateGameInfo( LanSystem* pSystem, const GameParameters& parameters );
        static LanStateInfo getState( LanSystem* pSystem );
        static bool getSessionInfo( LanSystem* pSystem, LanSessionInfo* pInfo );
        // Host: the player's client completed the session join, so its seat is kept (see LanSessionJoinTimeoutNs).
        static void confirmSessionJoin( LanSystem* pSystem, const LanPlayerId& playerId );
        static const char* getStateName( uint32_t state );
        static bool isHost( const LanSystem* pSystem );

        // Game packets (the session's thread).
        static bool allocatePacket( LanSystem* pSystem, uint16_t size, LanGamePacket* pPacket );
        // wakeSender false leaves "LanSend" asleep: a batch of datagrams wakes it once, with wakeGameSender.
        static void sendGameMessage( LanSystem* pSystem, const LanGamePacket& packet, uint16_t peerIndex,
                                     bool wakeSender = true );
        static void wakeGameSender( LanSystem* pSystem );
        static ErrorId receiveGameMessage( LanSystem* pSystem, const LanReceiveRegistration* pRegistration,
                                           uint64_t timeoutNs, LanReceivedPacket* pPacket );
        static void freeMessage( LanSystem* pSystem, const LanReceivedPacket& packet );
        static void freeMessage( LanSystem* pSystem, const LanGamePacket& packet );
        static Result< LanReceiveRegistration* > setReceiveNotifier( LanSystem* pSystem, EventNotifier* pNotifier );
        static void clearReceiveNotifier( LanSystem* pSystem, LanReceiveRegistration* pRegistration );
        // The notifier that "LanReceive" signals after each queued protocol message (the update's work); null: none.
        // The registered receive notifier is also signalled when an update changed the room or the state.
        static void setProtocolNotifier( LanSystem* pSystem, EventNotifier* pNotifier );

        // Game search (client side).
        static ErrorId searchGames( LanSystem* pSystem, const NetworkAddress& address, int32_t wantedCount );
        // A broadcast to 255.255.255.255 at the server port: never used by tests.
        static ErrorId searchAllGames( LanSystem* pSystem );
        static ErrorId searchGameAt( LanSystem* pSystem, const NetworkAddress& address );
        static Result< uint32_t > getSearchResults( LanSystem* pSystem, LanSearchResult* pResults, uint32_t capacity );

        // Local users.
        static void addLocalUser( LanSystem* pSystem, UserHandle handle );
        static void removeLocalUser( LanSystem* pSystem, UserHandle handle );
        static bool getLocalUserState( LanSystem* pSystem, UserHandle handle, UserHandle* pUser, uint32_t* pState,
                                       int32_t* pTargetState );

        // Message pool. A game message (kind 1) is 1 to 2,048 bytes; a protocol message (kind 0) gets a zeroed
        // LanProtocolMessage body. None when the size is refused (traced) or memory runs out.
        static LanMessage* allocateMessage( LanMessageAllocator* pAllocator, uint32_t kind, uint16_t size );
        static void freeMessage( LanMessageAllocator* pAllocator, LanMessage* pMessage );

        // Sockets.
        static ErrorId createSocket( LanSocket* pSocket, MemoryAllocator* pAllocator,
                                     LanMessageAllocator* pMessageAllocator, uint32_t socketFlags );
        static ErrorId bindSocket( LanSocket* pSocket, const NetworkAddress& address );
        static ErrorId getSocketAddress( NetworkAddress* pAddress, const LanSocket* pSocket );
        static void closeSocket( LanSocket* pSocket );

        // Datagrams. sendPacket writes the message into one datagram and sends it to the message's address: 2
        // (buffer too small) when it does not fit 4,096 bytes, 44 (write error) for a partial send. receiveDatagram
        // waits at most timeoutNs for one datagram and reads it into a pooled message that the caller owns: 42
        // when none came, 6 (corrupt data) for a malformed one, 36 when the pool gives no message.
        static ErrorId sendPacket( LanSocket* pSocket, const LanMessage* pMessage );
        // The lines that a malformed datagram causes go through pWarnings (per sender, at the time now) when given.
        static Result< LanMessage* > receiveDatagram( LanSocket* pSocket, uint64_t timeoutNs,
                                                      RateLimitedWarnings* pWarnings = nullptr, uint64_t now = 0u );
        // The reading half of receiveDatagram, over bytes already received: the same results and traces.
        static Result< LanMessage* > readDatagram( LanMessageAllocator* pAllocator, const uint8_t* pData, uint64_t size,
                                                   const NetworkAddress& sender,
                                                   RateLimitedWarnings* pWarnings = nullptr, uint64_t now = 0u );
        // The writing half of sendPacket: the datagram's size, or 0 (traced) when the message does not fit.
        static uint64_t writeDatagram( uint8_t* pBuffer, uint64_t capacity, const LanMessage* pMessage );
    };
}
