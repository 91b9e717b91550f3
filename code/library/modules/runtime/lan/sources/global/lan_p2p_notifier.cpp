/*
 * Runs the peer-to-peer side of a LAN game on one socket. A send thread drains a queue of outgoing
 * messages to the socket. A receive thread reads datagrams, marks the sending peer connected and
 * sorts each message into a bounded game queue or protocol queue. The main thread owns the clock:
 * updatePeerTimeouts publishes its time, which the receive thread stamps on arrivals and which
 * drives pings and time-outs for the table of four peers. Game messages are taken with
 * takeGameMessage, whose semaphore gets one count per queued game message, and protocol messages
 * are polled with takeProtocolMessage; create must succeed before any queue or peer call.
 */
#include "lan/sources/global/lan_p2p_notifier.h"

#include "base/sources/global/trace.h"
#include "lan/sources/global/lan_system_internal.h"

namespace quor
{
    namespace
    {
        // Resets a slot to free with no receive or ping time. It takes no lock, so callers either
        // hold peerMutex or call it while neither thread runs.
        void clearPeer( LanPeer* pPeer )
        {
            pPeer->state = LanPeerState_PeerFree;
            pPeer->lastReceiveTime = 0u;
            pPeer->lastPingTime = 0u;
            pPeer->address = getEmptyNetworkAddress();
        }
    }

    // Every handle starts uncreated and every pointer null. The warning table gets its tag and the
    // function that names address sources in its count lines.
    LanP2pNotifier::LanP2pNotifier()
        : pAllocator( nullptr ), pSocket( nullptr ), peerMutex(), peers{}, clock( 0u ), sendQueue{}, sendEvent(),
          sendThread(), receiveThread(), gameQueue{}, protocolQueue{}, receiveSemaphore(), notifierMutex(),
          pReceiveNotifier( nullptr ), pProtocolNotifier( nullptr ), gameQueueFull( false ), protocolQueueFull( false ),
          droppedMessageCount( 0u ), receiveWarnings{}
    {
        receiveWarnings.pTag = "[lan]";
        receiveWarnings.nameSource = nameLanWarningSource;
    }

    // Only the notifier lock is made here, so setReceiveNotifier and setProtocolNotifier also work
    // between runs, before create and after shutdown.
    bool LanP2pNotifier::initialize()
    {
        pReceiveNotifier = nullptr;
        pProtocolNotifier = nullptr;
        return notifierMutex.create( "LanP2pNotifier" );
    }

    void LanP2pNotifier::release() { notifierMutex.destroy(); }

    bool LanP2pNotifier::create( MemoryAllocator* pMemoryAllocator, LanMessageAllocator* pMessageAllocator,
                                 LanSocket* pGameSocket )
    {
        pAllocator = pMessageAllocator;
        pSocket = pGameSocket;
        for( LanPeer& peer : peers )
        {
            clearPeer( &peer );
        }
        gameQueueFull = false;
        protocolQueueFull = false;
        droppedMessageCount = 0u;

        // The && chain stops at the first failure. shutdown then tears down whatever was made,
        // which is why it tests created on the peer lock and the send event.
        bool ok = protocolQueue.create() && sendQueue.create() && gameQueue.create() &&
                  peerMutex.create( "LanPeerMutex" );
        ok = ok && sendEvent.create( "LanP2pSendEvent", false ) &&
             receiveSemaphore.create( "LanP2pReceiveSemaphore", 0, 2147483647 );
        ok = ok &&
             sendThread.create( pMemoryAllocator, "LanSend", &LanP2pNotifier::sendLoop, ThreadPriority_AboveNormal, 0u,
                                -1 ) &&
             receiveThread.create( pMemoryAllocator, "LanReceive", &LanP2pNotifier::receiveLoop,
                                   ThreadPriority_AboveNormal, 0u, -1 );
        if( !ok )
        {
            shutdown( pMemoryAllocator );
            return false;
        }
        // The threads start only after every queue, lock, event and semaphore exists, because both
        // loops use them from their first pass.
        sendThread.start( this );
        receiveThread.start( this );
        return true;
    }

    void LanP2pNotifier::shutdown( MemoryAllocator* pMemoryAllocator )
    {
        // The sender is stopped first. Setting its flag and signalling the event lets sendLoop
        // wake, send everything already queued and return, so messages queued just before shutdown
        // still go out. The receive thread sees its own flag once its current read returns.
        sendThread.stopRequested.store( true );
        if( sendEvent.created )
        {
            sendEvent.signal();
        }
        sendThread.join( pMemoryAllocator );
        receiveThread.stopRequested.store( true );
        receiveThread.join( pMemoryAllocator );

        // The semaphore and the event are destroyed only after both threads are joined, because
        // the threads wait on them.
        receiveSemaphore.destroy();
        sendEvent.destroy();
        if( peerMutex.created )
        {
            peerMutex.lock();
        }
        for( LanPeer& peer : peers )
        {
            clearPeer( &peer );
        }
        if( peerMutex.created )
        {
            peerMutex.unlock();
        }

        // pAllocator is null when create was never entered or shutdown already ran. Queued
        // messages can only go back to the pool they came from.
        if( pAllocator != nullptr )
        {
            sendQueue.destroy( pAllocator );
            gameQueue.destroy( pAllocator );
            protocolQueue.destroy( pAllocator );
        }
        peerMutex.destroy();
        // Clearing pAllocator makes isRunning false.
        pAllocator = nullptr;
        pSocket = nullptr;
    }

    // Searches the four slots linearly under the lock. Only used slots can match, so it returns
    // LanNoPeerIndex (255) when no used slot has the address.
    uint16_t LanP2pNotifier::findPeer( const NetworkAddress& address )
    {
        peerMutex.lock();
        uint16_t result = LanNoPeerIndex;
        for( uint16_t index = 0u; index < LanMaxPeerCount; ++index )
        {
            if( peers[ index ].state != LanPeerState_PeerFree && isNetworkAddressEqual( peers[ index ].address, address ) )
            {
                result = index;
                break;
            }
        }
        peerMutex.unlock();
        return result;
    }

    uint16_t LanP2pNotifier::findFreePeer()
    {
        peerMutex.lock();
        uint16_t result = LanNoPeerIndex;
        for( uint16_t index = 0u; index < LanMaxPeerCount; ++index )
        {
            if( peers[ index ].state == LanPeerState_PeerFree )
            {
                result = index;
                break;
            }
        }
        peerMutex.unlock();
        return result;
    }

    // A duplicate address gets its existing index back, whatever that peer's state, and nothing is
    // traced. Otherwise the lowest free slot becomes Added. When all four slots are used, the call
    // traces an error and returns 255.
    uint16_t LanP2pNotifier::addPeer( const NetworkAddress& address )
    {
        const uint16_t existing = findPeer( address );
        if( existing != LanNoPeerIndex )
        {
            return existing;
        }
        peerMutex.lock();
        uint16_t result = LanNoPeerIndex;
        for( uint16_t index = 0u; index < LanMaxPeerCount; ++index )
        {
            if( peers[ index ].state == LanPeerState_PeerFree )
            {
                clearPeer( &peers[ index ] );
                peers[ index ].state = LanPeerState_PeerAdded;
                peers[ index ].address = address;
                result = index;
                break;
            }
        }
        peerMutex.unlock();
        if( result == LanNoPeerIndex )
        {
            traceError( "[online][p2p] Could not add peer. Maximal peer count attained.\n" );
        }
        else
        {
            traceVerbose( "[online][p2p] Added peer %u at %k.\n", uint32_t( result ), address );
        }
        return result;
    }

    void LanP2pNotifier::removePeer( const NetworkAddress& address )
    {
        const uint16_t index = findPeer( address );
        if( index == LanNoPeerIndex )
        {
            traceError( "[online][p2p] Can't remove %k from peers since he doesn't exist.\n", address );
            return;
        }
        // The index came from findPeer under an earlier lock; clearing frees the slot whatever
        // state it was in.
        peerMutex.lock();
        clearPeer( &peers[ index ] );
        peerMutex.unlock();
        traceVerbose( "[online][p2p] Removed peer %u at %k.\n", uint32_t( index ), address );
    }

    void LanP2pNotifier::removeAllPeers()
    {
        peerMutex.lock();
        for( LanPeer& peer : peers )
        {
            clearPeer( &peer );
        }
        peerMutex.unlock();
    }

    // *pAddress is written only for a used slot. On false (a free slot, or an out-of-range index
    // such as LanNoPeerIndex) it keeps its old value.
    bool LanP2pNotifier::getPeerAddress( NetworkAddress* pAddress, uint16_t index )
    {
        if( index >= LanMaxPeerCount )
        {
            return false;
        }
        peerMutex.lock();
        const bool used = peers[ index ].state != LanPeerState_PeerFree;
        if( used )
        {
            *pAddress = peers[ index ].address;
        }
        peerMutex.unlock();
        return used;
    }

    // An out-of-range index reads as a free slot, so isPeerUsed(255) is false and
    // isPeerConnected(255) is false.
    LanPeerState LanP2pNotifier::getPeerState( uint16_t index )
    {
        if( index >= LanMaxPeerCount )
        {
            return LanPeerState_PeerFree;
        }
        peerMutex.lock();
        const LanPeerState state = peers[ index ].state;
        peerMutex.unlock();
        return state;
    }

    uint64_t LanP2pNotifier::getPeerLastReceiveTime( uint16_t index )
    {
        if( index >= LanMaxPeerCount )
        {
            return 0u;
        }
        peerMutex.lock();
        const uint64_t time = peers[ index ].state != LanPeerState_PeerFree ? peers[ index ].lastReceiveTime : 0u;
        peerMutex.unlock();
        return time;
    }

    bool LanP2pNotifier::isPeerConnected( uint16_t index ) { return getPeerState( index ) == LanPeerState_PeerConnected; }
    bool LanP2pNotifier::isPeerLost( uint16_t index ) { return getPeerState( index ) == LanPeerState_PeerLost; }
    bool LanP2pNotifier::isPeerUsed( uint16_t index ) { return getPeerState( index ) != LanPeerState_PeerFree; }

    // Only Connected peers are checked, so Added peers never time out and Lost peers are not
    // pinged. Example: with lastReceiveTime 5 s, lastPingTime 0 and now 6.5 s, a ping is queued (5
    // + 1 < 6.5) and lastPingTime becomes 6.5 s, so the next ping waits until now passes 7.5 s. If
    // nothing arrives, the peer turns Lost once now passes 25 s.
    void LanP2pNotifier::updatePeerTimeouts( uint64_t now )
    {
        peerMutex.lock();
        for( uint16_t index = 0u; index < LanMaxPeerCount; ++index )
        {
            LanPeer& peer = peers[ index ];
            if( peer.state != LanPeerState_PeerConnected )
            {
                continue;
            }
            if( peer.lastReceiveTime + LanPingIntervalNs < now && peer.lastPingTime + LanPingIntervalNs < now )
            {
                // When allocation fails, this ping is skipped and lastPingTime keeps its old
                // value, so the next call tries again.
                LanMessage* pPing = LanSystem::allocateMessage( pAllocator, LanMessageKind_Protocol, 0u );
                if( pPing != nullptr )
                {
                    initializeLanProtocolMessage( pPing->pProtocol, LanProtocolMessageType_Ping );
                    pPing->address = peer.address;
                    // This runs under peerMutex. queueMessage only pushes onto the send queue
                    // under that queue's own lock and signals the event.
                    queueMessage( pPing );
                    peer.lastPingTime = now;
                }
            }
            if( peer.lastReceiveTime + LanPeerTimeoutNs < now )
            {
                traceError( "[lan] Connection to peer %u at %k timed out after %.1f seconds.\n", uint32_t( index ),
                            peer.address, double( now - peer.lastReceiveTime ) / 1e9 );
                peer.state = LanPeerState_PeerLost;
            }
        }
        peerMutex.unlock();
        // Published after the loop. The receive thread stamps arrivals and rate-limits warnings
        // with this value, and it reads 0 until the first call.
        clock.store( now, std::memory_order_relaxed );
    }

    // With wake false, the message stays queued until the next signal, so a caller can queue
    // several messages and wake the sender once.
    void LanP2pNotifier::queueMessage( LanMessage* pMessage, bool wake )
    {
        sendQueue.push( pMessage );
        if( wake )
        {
            sendEvent.signal();
        }
    }

    void LanP2pNotifier::wakeSender() { sendEvent.signal(); }

    LanMessage* LanP2pNotifier::takeProtocolMessage() { return protocolQueue.pop(); }

    // A count is released after each successful push onto the game queue, so a successful wait
    // means a message is there. A time-out returns ErrorId_TimeOut with no message.
    Result< LanMessage* > LanP2pNotifier::takeGameMessage( uint64_t timeoutNs )
    {
        if( !thread::waitForObject( receiveSemaphore.handle, timeoutNs ) )
        {
            return Result< LanMessage* >::failure( ErrorId_TimeOut, nullptr );
        }
        LanMessage* pMessage = gameQueue.pop();
        if( pMessage == nullptr )
        {
            // Counts and messages go together, so this cannot happen; answer as if nothing came.
            return Result< LanMessage* >::failure( ErrorId_TimeOut, nullptr );
        }
        return Result< LanMessage* >::success( pMessage );
    }

    void LanP2pNotifier::setReceiveNotifier( EventNotifier* pNotifier )
    {
        notifierMutex.lock();
        pReceiveNotifier = pNotifier;
        notifierMutex.unlock();
    }

    // The signal is sent under notifierMutex, so a concurrent setReceiveNotifier cannot swap the
    // pointer between the null check and the call.
    void LanP2pNotifier::signalReceiveNotifier()
    {
        notifierMutex.lock();
        if( pReceiveNotifier != nullptr )
        {
            pReceiveNotifier->signal();
        }
        notifierMutex.unlock();
    }

    void LanP2pNotifier::setProtocolNotifier( EventNotifier* pNotifier )
    {
        notifierMutex.lock();
        pProtocolNotifier = pNotifier;
        notifierMutex.unlock();
    }

    // The event is waited on with no time-out, so the loop runs only after queueMessage,
    // wakeSender or shutdown signals it. Each wake drains the whole queue.
    uint32_t LanP2pNotifier::sendLoop( NativeThread* pThread )
    {
        LanP2pNotifier* pSelf = static_cast< LanP2pNotifier* >( pThread->pArgument );
        for( ;; )
        {
            pSelf->sendEvent.waitForever();
            // A stop still sends what was queued before it: the CloseSession and LeaveRequest messages of a game
            // being left are queued just before the threads stop and would otherwise never leave the machine.
            const bool stopping = pThread->stopRequested.load();
            for( LanMessage* pMessage = pSelf->sendQueue.pop(); pMessage != nullptr; pMessage = pSelf->sendQueue.pop() )
            {
                const ErrorId error = LanSystem::sendPacket( pSelf->pSocket, pMessage );
                if( error != ErrorId_Ok )
                {
                    traceError( "[lan] Could not send message to %k. Error: %s\n", pMessage->address,
                                getErrorText( error ) );
                }
                // Every message goes back to the pool, whether its send failed or not.
                LanSystem::freeMessage( pSelf->pAllocator, pMessage );
            }
            if( stopping )
            {
                return 0u;
            }
        }
    }

    // Each pass reads at most one datagram. The published clock goes with the read so that
    // warnings about malformed input are rate-limited against the main thread's time.
    uint32_t LanP2pNotifier::receiveLoop( NativeThread* pThread )
    {
        LanP2pNotifier* pSelf = static_cast< LanP2pNotifier* >( pThread->pArgument );
        for( ;; )
        {
            const Result< LanMessage* > received =
                LanSystem::receiveDatagram( pSelf->pSocket, LanReceiveWaitNs, &pSelf->receiveWarnings,
                                            pSelf->clock.load( std::memory_order_relaxed ) );
            // The flag is checked after every read, so shutdown waits for at most one read. A
            // datagram read at that moment goes back to the pool instead of into a queue.
            if( pThread->stopRequested.load() )
            {
                LanSystem::freeMessage( pSelf->pAllocator, received.isOk() ? received.value : nullptr );
                return 0u;
            }
            // The counts of a flood that stopped go out within a receive wait of their interval's end.
            flushRateLimitedWarnings( &pSelf->receiveWarnings, pSelf->clock.load( std::memory_order_relaxed ) );
            if( !received.isOk() )
            {
                // A malformed datagram was traced while it was read, against its sender: saying again that the
                // read failed would count it a second time, against no sender (0.0.0.0:0).
                const bool malformed = received.error == ErrorId_CorruptData || received.error == ErrorId_OutOfMemory;
                if( received.error != ErrorId_TimeOut && !malformed )
                {
                    // A peer's port going away comes back as an error of the next read: outside input too.
                    traceRateLimited( &pSelf->receiveWarnings, pSelf->clock.load( std::memory_order_relaxed ),
                                      TraceLevel_Error, getLanWarningSource( getEmptyNetworkAddress() ),
                                      "[lan] Receive message failed with error: %s.\n",
                                      getErrorText( received.error ) );
                }
                continue;
            }
            // Ownership passes to handleReceivedMessage, which either queues the message or frees
            // it.
            pSelf->handleReceivedMessage( received.value );
        }
    }

    // Any datagram from a known address marks that peer Connected, even one with a bad kind and
    // even a peer that was Lost.
    void LanP2pNotifier::handleReceivedMessage( LanMessage* pMessage )
    {
        const uint64_t now = clock.load( std::memory_order_relaxed );
        peerMutex.lock();
        for( LanPeer& peer : peers )
        {
            if( peer.state != LanPeerState_PeerFree && isNetworkAddressEqual( peer.address, pMessage->address ) )
            {
                peer.state = LanPeerState_PeerConnected;
                // A clock of 0 (before the first updatePeerTimeouts) is stored as 1, because 0
                // means nothing was received.
                peer.lastReceiveTime = now != 0u ? now : 1u;
                break;
            }
        }
        peerMutex.unlock();

        if( pMessage->kind != LanMessageKind_Game && pMessage->kind != LanMessageKind_Protocol )
        {
            traceRateLimited( &receiveWarnings, now, TraceLevel_Error, getLanWarningSource( pMessage->address ),
                              "[lan] Broken message received.\n" );
            LanSystem::freeMessage( pAllocator, pMessage );
            return;
        }

        const bool isGame = pMessage->kind == LanMessageKind_Game;
        LanMessageQueue& queue = isGame ? gameQueue : protocolQueue;
        bool& queueFull = isGame ? gameQueueFull : protocolQueueFull;
        const NetworkAddress sender = pMessage->address;
        // pushBounded refuses at LanMaxQueuedReceiveMessages (1024). The flag limits tracing to
        // one line per run of drops and is cleared by the next push that succeeds. Example: 1500
        // datagrams reach an empty queue that nobody drains; 1024 are queued, 476 are counted in
        // droppedMessageCount, and one line is traced.
        if( !queue.pushBounded( pMessage, LanMaxQueuedReceiveMessages ) )
        {
            // One line per flood, not per datagram: the log must not become the next thing that overflows.
            if( !queueFull )
            {
                traceError( "[lan] Receive queue full (%u messages): dropping datagrams, first from %k.\n",
                            uint32_t( LanMaxQueuedReceiveMessages ), sender );
            }
            queueFull = true;
            ++droppedMessageCount;
            LanSystem::freeMessage( pAllocator, pMessage );
            return;
        }
        queueFull = false;
        if( isGame )
        {
            // Only game messages release a count, matching the single wait that takeGameMessage
            // does per message.
            receiveSemaphore.release();
        }
        // Game messages wake the session, protocol messages the main thread's update.
        notifierMutex.lock();
        EventNotifier* pNotifier = isGame ? pReceiveNotifier : pProtocolNotifier;
        if( pNotifier != nullptr )
        {
            pNotifier->signal();
        }
        notifierMutex.unlock();
    }
}
