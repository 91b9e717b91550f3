#pragma once

#include "base/sources/global/native_thread.h"
#include "base/sources/global/rate_limited_warnings.h"
#include "lan/sources/global/lan_message.h"
#include "os/sources/global/event_notifier.h"

#include <atomic>
#include <cstdint>

namespace quor
{
    enum LanPeerState : uint32_t
    {
        LanPeerState_PeerFree = 0,
        LanPeerState_PeerAdded = 1,      // known, nothing received since
        LanPeerState_PeerConnected = 2,  // a datagram arrived
        LanPeerState_PeerLost = 3,       // silent for more than 20 s
    };

    struct LanPeer
    {
        LanPeerState state;
        uint64_t lastReceiveTime;  // clock value of the last datagram from the address; 0 = never
        uint64_t lastPingTime;     // when the last Ping was queued to the peer
        NetworkAddress address;
    };

    constexpr uint16_t LanMaxPeerCount = 4u;
    constexpr uint16_t LanNoPeerIndex = 255u;
    constexpr uint64_t LanPingIntervalNs = 1000000000u;
    constexpr uint64_t LanPeerTimeoutNs = 20000000000u;
    constexpr uint64_t LanReceiveWaitNs = 100000000u;
    // Each receive queue holds at most this many messages; a flood of datagrams beyond it is dropped instead of
    // growing the pool without end.
    constexpr uint64_t LanMaxQueuedReceiveMessages = 1024u;

    // The peers of a hosted or joined game, the send queue and the two receive queues, and the threads "LanSend"
    // and "LanReceive" on the game socket. Everything but the notifier lock exists only while it runs.
    struct LanP2pNotifier
    {
        LanMessageAllocator* pAllocator;  // set while running
        LanSocket* pSocket;               // the game socket
        Mutex peerMutex;                  // "LanPeerMutex"
        LanPeer peers[ LanMaxPeerCount ];
        std::atomic< uint64_t > clock;    // the main thread's last time; "LanReceive" stamps arrivals with it
        LanMessageQueue sendQueue;
        Event sendEvent;                  // "LanP2pSendEvent"
        NativeThread sendThread;          // "LanSend"
        NativeThread receiveThread;       // "LanReceive"
        LanMessageQueue gameQueue;
        LanMessageQueue protocolQueue;
        Semaphore receiveSemaphore;       // "LanP2pReceiveSemaphore": one count per queued game message
        Mutex notifierMutex;              // "LanP2pNotifier": guards pReceiveNotifier and pProtocolNotifier
        EventNotifier* pReceiveNotifier;
        EventNotifier* pProtocolNotifier;  // signalled after each queued protocol message
        bool gameQueueFull;               // a drop was traced and the game queue has not drained since
        bool protocolQueueFull;
        uint64_t droppedMessageCount;
        RateLimitedWarnings receiveWarnings;  // lines that received datagrams cause ("LanReceive" only)

        LanP2pNotifier();

        // The lock that outlives the runs: created with the LAN system, destroyed with it.
        bool initialize();
        void release();

        // Creates the queues, locks and threads and starts the threads; on any failure everything is undone.
        bool create( MemoryAllocator* pMemoryAllocator, LanMessageAllocator* pMessageAllocator, LanSocket* pGameSocket );
        // Stops the threads, returns every queued message to the pool and frees the peers.
        void shutdown( MemoryAllocator* pMemoryAllocator );
        bool isRunning() const { return pAllocator != nullptr; }

        // Peers; indices 0 to 3, 255 for none.
        uint16_t addPeer( const NetworkAddress& address );
        void removePeer( const NetworkAddress& address );
        void removeAllPeers();
        uint16_t findPeer( const NetworkAddress& address );
        uint16_t findFreePeer();
        bool getPeerAddress( NetworkAddress* pAddress, uint16_t index );
        bool isPeerConnected( uint16_t index );
        bool isPeerLost( uint16_t index );
        bool isPeerUsed( uint16_t index );
        LanPeerState getPeerState( uint16_t index );
        // The clock value of the last datagram from the peer; 0 when none came (or no such peer).
        uint64_t getPeerLastReceiveTime( uint16_t index );

        // Keep-alive pings after 1 s of silence and the 20 s time-out, for connected peers; then the clock is now.
        void updatePeerTimeouts( uint64_t now );

        // Queues a message for "LanSend", which returns it to the pool after sending; without wake, it waits for
        // the next wakeSender or queued message.
        void queueMessage( LanMessage* pMessage, bool wake = true );
        void wakeSender();
        // The oldest received protocol message, or none.
        LanMessage* takeProtocolMessage();
        // The oldest received game message after waiting for one at most timeoutNs: 42 when none came.
        Result< LanMessage* > takeGameMessage( uint64_t timeoutNs );
        // The notifier that "LanReceive" signals after each queued game message (null: none).
        void setReceiveNotifier( EventNotifier* pNotifier );
        void signalReceiveNotifier();
        void setProtocolNotifier( EventNotifier* pNotifier );

        static uint32_t sendLoop( NativeThread* pThread );
        static uint32_t receiveLoop( NativeThread* pThread );

        // One received datagram's way into the queues (the receive thread's work after the socket read).
        void handleReceivedMessage( LanMessage* pMessage );
    };
}
