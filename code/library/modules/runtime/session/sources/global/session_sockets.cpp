/*
 * Manages a session's message sockets and the message records that travel through them. Records
 * are header-plus-payload blocks from one shared TLSF allocator; `messageAllocatorLock` guards
 * both the allocator and `messageBytesInUse`, and `socketLock` guards claiming and freeing socket
 * slots. A socket is claimed by `takeSocket`, then registered as the sender in one socket table
 * and the receiver in a second table for its channel. To send, `allocateMessage` is called, the
 * caller fills the payload, and then either `sendMessage` queues it or `freeSendMessage` discards
 * it. Received data goes through `decompressMessage` and then `dispatchGameMessage` into the
 * socket's receive queue, where `receiveMessage` hands it out until `releaseReceivedMessage` frees
 * it.
 */
#include "session/sources/global/session_internal.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/event_notifier.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Links the message at the tail under the queue's own lock. `pNext` is cleared first so
        // the new tail ends the list. On an empty queue (null tail) the message also becomes the
        // head.
        void appendToQueue( SessionMessageQueue* pQueue, SessionMessage* pMessage )
        {
            pMessage->pNext = nullptr;
            pQueue->lock.lock();
            if( pQueue->pTail != nullptr )
            {
                pQueue->pTail->pNext = pMessage;
            }
            else
            {
                pQueue->pHead = pMessage;
            }
            pQueue->pTail = pMessage;
            pQueue->lock.unlock();
        }

        // Pops the head under the queue's lock, or returns null when the queue is empty. When the
        // last message leaves, the tail is reset too, so the next append sets the head again. The
        // taken message's `pNext` is cleared.
        SessionMessage* takeFromQueue( SessionMessageQueue* pQueue )
        {
            pQueue->lock.lock();
            SessionMessage* pMessage = pQueue->pHead;
            if( pMessage != nullptr )
            {
                pQueue->pHead = pMessage->pNext;
                if( pQueue->pHead == nullptr )
                {
                    pQueue->pTail = nullptr;
                }
                pMessage->pNext = nullptr;
            }
            pQueue->lock.unlock();
            return pMessage;
        }

        // The tables of the slot that a socket's target names, and the machine behind it (null for none).
        struct SocketTarget
        {
            // Table whose channel entry names the socket as sender (`pSending`).
            SessionSocketTableEntry* pFirst;
            // Table whose channel entry names the socket as receiver (`pReceiving`).
            SessionSocketTableEntry* pSecond;
            SessionMachineSlot* pMachine;
        };

        // The low three bits of a handle pick the slot, and the slot only counts if it holds
        // exactly that handle, so a stale handle yields null. For example, handle 27 maps to slot
        // 3, since 27 & 7 = 3. Handle 0 means none.
        SessionMachineSlot* findMachineSlot( Session* s, uint32_t handle )
        {
            if( handle == 0u )
            {
                return nullptr;
            }
            const uint32_t slot = handle & 7u;
            return slot < SessionMachineSlotCount && s->machines[ slot ].handle == handle ? &s->machines[ slot ] : nullptr;
        }

        // Resolves a socket's target number to slot tables. Any kind other than player or machine,
        // or an out-of-range slot, returns all three pointers null, which `registerSocket` then
        // refuses.
        SocketTarget findSocketTarget( Session* s, const SessionSocket* pSocket )
        {
            SocketTarget target{};
            // Targets 9 and above name the same slot as the target minus 9. For example, target 14
            // gives slot 5.
            const uint32_t slot = pSocket->target < 9u ? pSocket->target : pSocket->target - 9u;
            if( pSocket->kind == SessionSocketKind_Player )
            {
                if( slot < SessionPlayerSlotCount )
                {
                    SessionPlayerSlot* pPlayer = &s->players[ slot ];
                    target.pFirst = pPlayer->pSocketTables[ 0 ];
                    target.pSecond = pPlayer->pSocketTables[ 1 ];
                    // A player's machine is found through its handle, so a player whose machine
                    // slot no longer holds that handle gets no machine and therefore no token
                    // bucket.
                    target.pMachine = findMachineSlot( s, pPlayer->machineHandle );
                }
                else
                {
                    traceError( "[session] Player for message socket not found.\n" );
                }
            }
            else if( pSocket->kind == SessionSocketKind_Machine )
            {
                // Machine targets start at 4. For example, slot 5 maps to `machines[1]`.
                if( slot >= 4u && slot < 4u + SessionMachineSlotCount )
                {
                    SessionMachineSlot* pMachine = &s->machines[ slot - 4u ];
                    target.pFirst = pMachine->pSocketTables[ 0 ];
                    target.pSecond = pMachine->pSocketTables[ 1 ];
                    // A machine slot with handle 0 still supplies its tables, but no machine.
                    target.pMachine = pMachine->handle != 0u ? pMachine : nullptr;
                }
                else
                {
                    traceError( "[session] Machine for message socket not found.\n" );
                }
            }
            return target;
        }

        // Per-table sums shown by `dumpQueueStatus`.
        struct QueueTotals
        {
            uint32_t reliable;
            uint32_t send;
            uint32_t received;
        };

        // For each channel, adds the sending socket's resend and queued counts and the receiving
        // socket's received count. A null table gives all zeros.
        QueueTotals sumTable( const SessionSocketTableEntry* pTable )
        {
            QueueTotals totals{};
            if( pTable == nullptr )
            {
                return totals;
            }
            for( uint32_t channel = 0u; channel < SessionChannelCount; ++channel )
            {
                if( pTable[ channel ].pSending != nullptr )
                {
                    totals.reliable += pTable[ channel ].pSending->resendCount;
                    totals.send += pTable[ channel ].pSending->queuedCount.load();
                }
                if( pTable[ channel ].pReceiving != nullptr )
                {
                    totals.received += pTable[ channel ].pReceiving->receivedCount.load();
                }
            }
            return totals;
        }
    }

    // Returns the channel's configured flags, or 0 when the socket's channel is beyond
    // `channelCount`. A `noReliable` socket always loses the reliable bit, which `allocateMessage`
    // then reads as "don't keep for resend".
    uint32_t session_internal::getEffectiveFlags( const Session* s, const SessionSocket* pSocket )
    {
        uint32_t flags = pSocket->channel < s->channelCount ? s->pChannels[ pSocket->channel ].flags : 0u;
        if( pSocket->noReliable != 0u )
        {
            flags &= ~uint32_t( SessionChannelFlag_Reliable );
        }
        return flags;
    }

    // A local target may use the whole packet buffer. A remote one gets the smaller of the current
    // packet budget and the buffer, minus the header bytes and the datagram overhead. It returns 0
    // when that limit cannot even hold the overhead.
    uint32_t session_internal::getMaxMessageSize( Session* s, bool targetIsLocal )
    {
        if( targetIsLocal )
        {
            return s->packetBufferSize;
        }
        const uint32_t budget = s->packetBudget.load();
        const uint32_t limit = budget < s->packetBufferSize ? budget : s->packetBufferSize;
        // One packet header and one message header, rounded up to bytes, and the crypto header.
        const uint32_t headerBits = s->pEncoder->channelIdWidth + s->pEncoder->extraFieldWidth +
                                    session::packet_protocol::getWidthForCount( uint64_t( SessionMaximumPacketMessages ) + 1u ) +
                                    session::packet_protocol::getWidthForCount( uint64_t( s->packetBufferSize ) * 8u + 1u ) + 73u;
        // Bits are rounded up to whole bytes. For example, 100 header bits become (100 + 7) / 8 =
        // 13 bytes before `DatagramOverhead` is added.
        const uint32_t overhead = ( headerBits + 7u ) / 8u + session::DatagramOverhead;
        if( limit <= overhead )
        {
            traceError( "[session] failed to calculate max message size.\n" );
            return 0u;
        }
        return limit - overhead;
    }

    // Three quarters of the allocator region. Dividing before multiplying truncates: a region of
    // 1000 or 1001 bytes both give 750.
    uint64_t session_internal::getSendableMessageMemory( const Session* s )
    {
        return s->messageAllocator.region.size / 4u * 3u;
    }

    uint32_t session_internal::getMaxMessageSize( Session* s, const SessionSocket* pSocket )
    {
        // The socket's `noReliable` flag is passed as the local-target switch. A null socket gets
        // 0, which `allocateMessage` treats as a state error.
        return pSocket != nullptr ? getMaxMessageSize( s, pSocket->noReliable != 0u ) : 0u;
    }

    namespace
    {
        // A fresh record's header in a block taken for it; null when no block was taken.
        SessionMessage* startMessageRecord( void* pMemory, uint32_t size )
        {
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            SessionMessage* pMessage = static_cast< SessionMessage* >( pMemory );
            // Only the header is zeroed, so `pNext`, `messageId`, `channelId` and the flags start
            // at 0. The payload bytes are left as the block held them.
            memset( static_cast< void* >( pMessage ), 0, sizeof( *pMessage ) );
            pMessage->size = size;
            return pMessage;
        }
    }

    // The record is the header followed by `size` payload bytes, aligned to 16. The allocator's
    // actual block size, not the requested size, is added to `messageBytesInUse`, so
    // `freeMessageRecord` subtracts the same amount.
    SessionMessage* session_internal::allocateMessageRecord( Session* s, uint32_t size, bool report )
    {
        const uint64_t recordSize = sizeof( SessionMessage ) + uint64_t( size );
        s->messageAllocatorLock.lock();
        void* pMemory = s->messageAllocator.allocate( recordSize, 16u, 0u );
        s->messageBytesInUse += TlsfAllocator::getBlockSize( pMemory );
        // The report and the queue dump run while the allocator lock is still held. Callers that
        // pass `report` false, like `decompressMessage`, do their own rate-limited reporting.
        if( pMemory == nullptr && report )
        {
            traceError( "[session] Failed to allocate message, because of out of memory. Message size: %u.\n", recordSize );
            Session::dumpQueueStatus( s );
        }
        s->messageAllocatorLock.unlock();
        return startMessageRecord( pMemory, size );
    }

    // Like `allocateMessageRecord`, but it refuses any record that would push `messageBytesInUse`
    // past `limit`. `*pAtLimit` tells that refusal apart from the allocator simply having no
    // block, and `allocateMessage` maps the two cases to different errors.
    SessionMessage* session_internal::allocateMessageRecordWithin( Session* s, uint32_t size, uint64_t limit,
                                                                    bool* pAtLimit )
    {
        const uint64_t recordSize = sizeof( SessionMessage ) + uint64_t( size );
        s->messageAllocatorLock.lock();
        void* pMemory = nullptr;
        *pAtLimit = s->messageBytesInUse + recordSize > limit;
        // First check uses the requested size. For example, with 700 bytes in use, a limit of 750
        // and a 48-byte record, 748 passes. If the allocator then hands out a 64-byte block, 764
        // exceeds 750, so the block is freed again.
        if( !*pAtLimit )
        {
            pMemory = s->messageAllocator.allocate( recordSize, 16u, 0u );
            const uint64_t blockSize = TlsfAllocator::getBlockSize( pMemory );
            // The block may be larger than asked for: it counts whole.
            if( pMemory != nullptr && s->messageBytesInUse + blockSize > limit )
            {
                s->messageAllocator.free( pMemory, 0u );
                pMemory = nullptr;
                *pAtLimit = true;
            }
            s->messageBytesInUse += TlsfAllocator::getBlockSize( pMemory );
        }
        s->messageAllocatorLock.unlock();
        return startMessageRecord( pMemory, size );
    }

    // A null record is ignored. The block size is read before the block is freed, to keep
    // `messageBytesInUse` matching `allocateMessageRecord`'s addition. Message records and resend
    // copies both come back here.
    void session_internal::freeMessageRecord( Session* s, void* pRecord )
    {
        if( pRecord == nullptr )
        {
            return;
        }
        s->messageAllocatorLock.lock();
        s->messageBytesInUse -= TlsfAllocator::getBlockSize( pRecord );
        s->messageAllocator.free( pRecord, 0u );
        s->messageAllocatorLock.unlock();
    }

    // Scans for a free slot under `socketLock` and claims it by setting its kind before unlocking,
    // so two callers cannot take the same slot. It returns null when every slot is in use. With
    // `registerNow` false, registration is posted as a session command, and the socket is returned
    // before that command runs.
    SessionSocket* session_internal::takeSocket( Session* s, uint32_t kind, uint32_t channel, uint32_t target,
                                                 EventNotifier* pNotifier, bool noReliable, bool registerNow )
    {
        SessionSocket* pSocket = nullptr;
        s->socketLock.lock();
        for( uint32_t index = 0u; index < s->socketCount; ++index )
        {
            if( s->pSockets[ index ].kind == SessionSocketKind_Free )
            {
                pSocket = &s->pSockets[ index ];
                pSocket->kind = kind;
                break;
            }
        }
        s->socketLock.unlock();
        if( pSocket == nullptr )
        {
            traceError( "[session] No free socket slot found.\n" );
            return nullptr;
        }
        pSocket->pNotifier = pNotifier;
        pSocket->noReliable = noReliable ? 1u : 0u;
        pSocket->channel = channel;
        pSocket->target = target;
        // A budget exists only once `registerSocket` finds a remote machine, so a socket that is
        // not yet registered sends without token-bucket checks.
        pSocket->pBudget.store( nullptr, std::memory_order_relaxed );
        if( registerNow )
        {
            registerSocket( s, pSocket );
        }
        else
        {
            SessionCommand command{};
            command.kind = SessionCommandType_RegisterSocket;
            command.pRegisterSocket = pSocket;
            postSessionCommand( s, command );
        }
        return pSocket;
    }

    // Puts the socket in the sending entry of the first table and the receiving entry of the
    // second table for its channel. It refuses, with a trace, when either entry is taken or the
    // channel is out of range, and the socket stays claimed but unregistered in that case.
    void session_internal::registerSocket( Session* s, SessionSocket* pSocket )
    {
        const SocketTarget target = findSocketTarget( s, pSocket );
        if( target.pFirst == nullptr || target.pSecond == nullptr )
        {
            traceError( "[session] Failed to find target for Socket. Socket will not be registered.\n" );
            return;
        }
        const uint32_t channel = pSocket->channel;
        if( channel >= SessionChannelCount || target.pFirst[ channel ].pSending != nullptr ||
            target.pSecond[ channel ].pReceiving != nullptr )
        {
            traceError( "[session] There is still an socket registered for channel %u. Socket will not be registered.\n", channel );
            return;
        }
        target.pFirst[ channel ].pSending = pSocket;
        target.pSecond[ channel ].pReceiving = pSocket;
        pSocket->pFirstTable = target.pFirst;
        pSocket->pSecondTable = target.pSecond;
        if( target.pMachine != nullptr && target.pMachine->local == 0u )
        {
            // The release store pairs with the acquire loads in `allocateMessage` and
            // `sendMessage`, so a thread that sees the pointer also sees the bucket it points to.
            pSocket->pBudget.store( &target.pMachine->tokenBucket, std::memory_order_release );
        }
    }

    // Tears a socket down, in this order: pending work is forgotten first, then every record it
    // owns (held-back message, both queues, resend copies) is freed, then its counters are zeroed,
    // its table entries cleared, and finally its slot is marked free.
    void session_internal::unregisterSocket( Session* s, SessionSocket* pSocket )
    {
        forgetPendingSocket( s, pSocket );
        freeMessageRecord( s, pSocket->pHeldBack );
        pSocket->pHeldBack = nullptr;
        while( SessionMessage* pMessage = takeFromQueue( &pSocket->sendQueue ) )
        {
            freeMessageRecord( s, pMessage );
        }
        while( SessionMessage* pMessage = takeFromQueue( &pSocket->receiveQueue ) )
        {
            freeMessageRecord( s, pMessage );
        }
        SessionResendCopy* pCopy = pSocket->pResendHead;
        while( pCopy != nullptr )
        {
            SessionResendCopy* pNext = pCopy->pNext;
            freeMessageRecord( s, pCopy );
            pCopy = pNext;
        }
        pSocket->pResendHead = nullptr;
        pSocket->pResendTail = nullptr;
        pSocket->resendCount = 0u;
        pSocket->queuedCount.store( 0u );
        pSocket->receivedCount.store( 0u );
        pSocket->receivedBytes.store( 0u );
        // Only entries that still name this socket are cleared, so a table entry now held by
        // another socket stays intact.
        if( pSocket->channel < SessionChannelCount )
        {
            if( pSocket->pFirstTable != nullptr && pSocket->pFirstTable[ pSocket->channel ].pSending == pSocket )
            {
                pSocket->pFirstTable[ pSocket->channel ].pSending = nullptr;
            }
            if( pSocket->pSecondTable != nullptr && pSocket->pSecondTable[ pSocket->channel ].pReceiving == pSocket )
            {
                pSocket->pSecondTable[ pSocket->channel ].pReceiving = nullptr;
            }
        }
        // The reset happens under `socketLock`, because `takeSocket` reads `kind` under that lock
        // and must not reuse the slot before every field is back to its initial value.
        s->socketLock.lock();
        pSocket->kind = SessionSocketKind_Free;
        pSocket->target = 0xffffu;
        pSocket->channel = 0u;
        pSocket->noReliable = 0u;
        pSocket->pBudget.store( nullptr, std::memory_order_release );
        pSocket->pFirstTable = nullptr;
        pSocket->pSecondTable = nullptr;
        pSocket->pNotifier = nullptr;
        pSocket->acknowledgeCount = 0u;
        pSocket->acknowledgeReadIndex = 0u;
        pSocket->acknowledgeWriteIndex = 0u;
        s->socketLock.unlock();
    }

    // Does nothing when the machine's system sockets are already open. It opens one machine-kind
    // socket per system channel, registered at once and without a notifier. `noReliable` is set
    // for a local machine.
    void session_internal::openSystemSockets( Session* s, uint32_t machineSlot )
    {
        SessionMachineSlot* pMachine = &s->machines[ machineSlot ];
        if( pMachine->systemSocketsOpen != 0u )
        {
            return;
        }
        for( uint32_t channel = 0u; channel < SessionSystemChannelCount; ++channel )
        {
            // Target `machineSlot` + 13 is at least 9, so `findSocketTarget` folds it to slot
            // `machineSlot` + 4, which is `machines[machineSlot]`. A failed `takeSocket` stores
            // null, which `closeSystemSockets` skips.
            pMachine->pSystemSockets[ channel ] =
                takeSocket( s, SessionSocketKind_Machine, channel, machineSlot + 13u, nullptr, pMachine->local != 0u, true );
        }
        pMachine->systemSocketsOpen = 1u;
    }

    // Unregisters the system sockets directly rather than through a session command. It clears
    // each pointer and the open flag, so a later `openSystemSockets` starts afresh.
    void session_internal::closeSystemSockets( Session* s, uint32_t machineSlot )
    {
        SessionMachineSlot* pMachine = &s->machines[ machineSlot ];
        if( pMachine->systemSocketsOpen == 0u )
        {
            return;
        }
        for( SessionSocket*& pSocket : pMachine->pSystemSockets )
        {
            if( pSocket != nullptr )
            {
                unregisterSocket( s, pSocket );
                pSocket = nullptr;
            }
        }
        pMachine->systemSocketsOpen = 0u;
    }

    // Checks the request against a session snapshot, then claims a socket whose registration is
    // posted as a command. Game channel g becomes socket channel g + `SessionSystemChannelCount`,
    // so game channels follow the system channels. Player targets are the player's slot and
    // machine targets are slot + 4, matching `findSocketTarget`. Returns null on any failed check.
    SessionSocket* Session::createMessageSocket( SessionSystem* pSystem, const MessageSocketParameters& parameters )
    {
        Session* s = &pSystem->session;
        uint32_t target = 0u;
        bool noReliable = false;
        {
            // The snapshot reader lives only in this block, so it is released before `takeSocket`
            // runs.
            const session::SnapshotReader reader( pSystem );
            const SessionSnapshot& snapshot = reader.get();
            if( snapshot.status.networkType == SessionNetworkType_Invalid )
            {
                traceError( "[session] Message sockets can just created when in game.\n" );
                return nullptr;
            }
            const bool socketOfHost = parameters.kind == SessionSocketKind_Player || parameters.kind == SessionSocketKind_Machine;
            if( snapshot.status.role != SessionRole_Host && socketOfHost )
            {
                traceError( "[session] Server to Client message socket can just created on host machine.\n" );
                return nullptr;
            }
            if( parameters.kind == SessionSocketKind_Player )
            {
                const uint32_t slot = getPlayerSlotIndex( parameters.playerHandle );
                if( parameters.playerHandle == 0u || snapshot.players[ slot ].playerHandle != parameters.playerHandle )
                {
                    traceError( "[session] Player with handle %u for message socket not found.\n", parameters.playerHandle );
                    return nullptr;
                }
                target = slot;
                // A player with a user handle and a local machine both get `noReliable`, which
                // also selects the local size limit in `getMaxMessageSize`.
                noReliable = snapshot.players[ slot ].userHandle != 0u;
            }
            else if( parameters.kind == SessionSocketKind_Machine )
            {
                const uint32_t slot = parameters.machineHandle & 7u;
                if( parameters.machineHandle == 0u || slot >= SessionMachineSlotCount ||
                    snapshot.machines[ slot ].machineHandle != parameters.machineHandle )
                {
                    traceError( "[session] Machine with handle %u for message socket not found.\n", parameters.machineHandle );
                    return nullptr;
                }
                target = slot + 4u;
                noReliable = snapshot.machines[ slot ].local != 0u;
            }
        }
        // An out-of-range game channel fails without a trace, after the snapshot checks have
        // passed.
        if( parameters.gameChannel >= s->gameChannelCount )
        {
            return nullptr;
        }
        return session_internal::takeSocket( s, parameters.kind, parameters.gameChannel + SessionSystemChannelCount,
                                             target, parameters.pNotifier, noReliable, false );
    }

    // Only posts an unregister command, so the socket stays usable until that command runs. It
    // returns whatever `postSessionCommand` returns.
    uint32_t Session::destroyMessageSocket( SessionSystem* pSystem, SessionSocket* pSocket )
    {
        SessionCommand command{};
        command.kind = SessionCommandType_UnregisterSocket;
        command.pUnregisterSocket = pSocket;
        return session_internal::postSessionCommand( &pSystem->session, command );
    }

    // Hands out a record for the caller to fill. A size of 0 asks for the socket's maximum, and a
    // size above the maximum is rejected. The error kinds differ on purpose:
    // `TemporaryOutOfMemory` means retry later, while `OutOfMemory` means the allocator had no
    // block.
    Result< MessageHandle > Session::allocateMessage( SessionSystem* pSystem, SessionSocket* pSocket, uint32_t size )
    {
        Session* s = &pSystem->session;
        if( pSocket == nullptr )
        {
            return Result< MessageHandle >::failure( ErrorId_InvalidArgument );
        }
        const uint32_t maximum = session_internal::getMaxMessageSize( s, pSocket );
        if( size != 0u && maximum < size )
        {
            traceError( "[session] Requested message size(%u) exceeds the maximum message size(%u) for game channel %u\n",
                        size, maximum, pSocket->channel - SessionSystemChannelCount );
            return Result< MessageHandle >::failure( ErrorId_InvalidArgument );
        }
        const uint32_t messageSize = size != 0u ? size : maximum;
        if( messageSize == 0u )
        {
            return Result< MessageHandle >::failure( ErrorId_InvalidState );
        }
        const std::atomic< int32_t >* pBudget = pSocket->pBudget.load( std::memory_order_acquire );
        // The bucket must hold the full requested size but is not charged here; `sendMessage`
        // charges the used size. For example, with 300 tokens a 512-byte request fails
        // temporarily.
        if( pBudget != nullptr && int64_t( pBudget->load() ) < int64_t( messageSize ) )
        {
            return Result< MessageHandle >::failure( ErrorId_TemporaryOutOfMemory );
        }
        // Messages queued faster than a slow peer takes them must not fill the memory that what arrives needs (a
        // player's input dropped for want of it is lost): sending stops short of the last quarter until the queues
        // drain, and the caller retries like for an empty bucket.
        bool atLimit = false;
        SessionMessage* pMessage = session_internal::allocateMessageRecordWithin(
            s, messageSize, session_internal::getSendableMessageMemory( s ), &atLimit );
        if( pMessage == nullptr )
        {
            return Result< MessageHandle >::failure( atLimit ? ErrorId_TemporaryOutOfMemory : ErrorId_OutOfMemory );
        }
        const uint32_t flags = session_internal::getEffectiveFlags( s, pSocket );
        // Game channel ids carry the socket's target.
        pMessage->channelId = pSocket->channel >= SessionSystemChannelCount
                                  ? pSocket->channel + SessionGameChannelCount * pSocket->target
                                  : pSocket->channel;
        pMessage->keep = ( flags & SessionChannelFlag_Reliable ) != 0u ? 1u : 0u;
        pMessage->report = ( flags & SessionChannelFlag_ReportAcknowledge ) != 0u ? 1u : 0u;
        // Only messages with some channel flag get an id. The counter skips 0 when it wraps, so an
        // id of 0 always means "no id", as left by the zeroed header.
        if( flags != 0u )
        {
            uint32_t id = s->messageIdCounter.fetch_add( 1u );
            while( id == 0u )
            {
                id = s->messageIdCounter.fetch_add( 1u );
            }
            pMessage->messageId = id;
        }
        MessageHandle handle{};
        handle.pMessage = pMessage;
        handle.pSocket = pSocket;
        handle.messageId = pMessage->messageId;
        handle.gameChannel = pSocket->channel - SessionSystemChannelCount;
        handle.one = 1u;
        handle.pPayload = pMessage->getPayload();
        // The capacity is the full allocated size. The caller reports how much of it was written
        // through `usedSize`.
        handle.payloadCapacity = messageSize;
        return Result< MessageHandle >::success( handle );
    }

    namespace
    {
        // This thread's wake-up holds, and the session a held message would have woken (one at a time: a message
        // for another session during a hold wakes that one at once).
        thread_local uint32_t t_sendWakeupHolds = 0u;
        thread_local Session* t_pHeldWakeupSession = nullptr;

        // Wakes the session only if it is waiting idle and has an event.
        void wakeIdleSession( Session* s )
        {
            // A session sleeping beyond its 5 ms cadence has work now; one that is not sleeping looks at its queues
            // before it sleeps again.
            if( s->idleWaiting.load() != 0u && s->pEvent != nullptr )
            {
                s->pEvent->signal();
            }
        }
    }  // namespace

    // Holds nest: each call needs a matching `releaseSendWakeups`.
    void Session::holdSendWakeups() { ++t_sendWakeupHolds; }

    // A release without a hold is ignored. Only the outermost release wakes the held session,
    // once, however many messages were sent during the hold.
    void Session::releaseSendWakeups()
    {
        if( t_sendWakeupHolds == 0u || --t_sendWakeupHolds != 0u )
        {
            return;
        }
        if( Session* s = t_pHeldWakeupSession )
        {
            t_pHeldWakeupSession = nullptr;
            wakeIdleSession( s );
        }
    }

    // Queues a filled message on the socket's send queue, which takes ownership of the record.
    // With a null system, the message is queued without shrinking and without waking anyone.
    void Session::sendMessage( SessionSystem* pSystem, SessionSocket* pSocket, const MessageHandle& handle )
    {
        SessionMessage* pMessage = handle.pMessage;
        // A used size beyond the capacity would send memory past the payload.
        pMessage->size = handle.usedSize < pMessage->size ? handle.usedSize : pMessage->size;
        // Messages are mostly allocated with the socket's whole capacity and use a few bytes of it: queued at their
        // used size, what the token bucket lets producers queue bounds the memory they take as well. A block that
        // shrinks stays where it is.
        Session* s = pSystem != nullptr ? &pSystem->session : nullptr;
        if( s != nullptr && pMessage->size < handle.payloadCapacity )
        {
            s->messageAllocatorLock.lock();
            // The old block's size comes off before `reallocate` and the resulting block's size
            // goes back on, keeping `messageBytesInUse` in step with the allocator.
            s->messageBytesInUse -= TlsfAllocator::getBlockSize( pMessage );
            void* pShrunk = s->messageAllocator.reallocate( pMessage, sizeof( SessionMessage ) + pMessage->size, 0u );
            // If `reallocate` returns null, the original block is kept.
            pMessage = pShrunk != nullptr ? static_cast< SessionMessage* >( pShrunk ) : pMessage;
            s->messageBytesInUse += TlsfAllocator::getBlockSize( pMessage );
            s->messageAllocatorLock.unlock();
        }
        if( std::atomic< int32_t >* pBudget = pSocket->pBudget.load( std::memory_order_acquire ) )
        {
            // The bucket is charged the final size and can go below zero. Because
            // `allocateMessage` compares it as signed, a negative bucket blocks further
            // allocations until it refills.
            pBudget->fetch_sub( int32_t( pMessage->size ) );
        }
        pSocket->queuedCount.fetch_add( 1u );
        appendToQueue( &pSocket->sendQueue, pMessage );
        if( s == nullptr )
        {
            return;
        }
        // During a hold, the first session to send is remembered. A message for a different
        // session wakes that session at once.
        if( t_sendWakeupHolds != 0u && ( t_pHeldWakeupSession == nullptr || t_pHeldWakeupSession == s ) )
        {
            t_pHeldWakeupSession = s;
            return;
        }
        wakeIdleSession( s );
    }

    // For a handle that will not be sent. The bucket is untouched, since only `sendMessage`
    // charges it.
    void Session::freeSendMessage( SessionSystem* pSystem, const MessageHandle& handle )
    {
        session_internal::freeMessageRecord( &pSystem->session, handle.pMessage );
    }

    void Session::releaseReceivedMessage( SessionSystem* pSystem, SessionMessage* pMessage )
    {
        session_internal::freeMessageRecord( &pSystem->session, pMessage );
    }

    // Never blocks: an empty socket gives `TimeOut`. The caller owns the returned record until it
    // passes it to `releaseReceivedMessage`.
    ReceivedMessage Session::receiveMessage( SessionSystem*, SessionSocket* pSocket )
    {
        ReceivedMessage received{};
        if( pSocket == nullptr )
        {
            received.error = ErrorId_InvalidArgument;
            return received;
        }
        // The count is checked first so an empty socket is answered without taking the queue lock.
        // `dispatchGameMessage` raises the count only after appending; the null check below still
        // covers an empty queue.
        if( pSocket->receivedCount.load() == 0u )
        {
            received.error = ErrorId_TimeOut;
            return received;
        }
        SessionMessage* pMessage = takeFromQueue( &pSocket->receiveQueue );
        if( pMessage == nullptr )
        {
            received.error = ErrorId_TimeOut;
            return received;
        }
        pSocket->receivedCount.fetch_sub( 1u );
        pSocket->receivedBytes.fetch_sub( pMessage->size );
        received.error = ErrorId_Ok;
        received.pMessage = pMessage;
        received.gameChannel = pSocket->channel - SessionSystemChannelCount;
        received.pPayload = pMessage->getPayload();
        received.payloadSize = pMessage->size;
        return received;
    }

    // Moves acknowledged ids out of the socket's ring into `pIds`, starting at `*pCount`, until
    // `capacity` is reached or the ring is empty, and advances `*pCount`. It returns the old
    // `*pCount`, which is where the new ids start. For example, with `*pCount` at 3, a capacity of
    // 8 and 10 ids queued, it writes 5 ids at indexes 3 to 7, leaves 5 in the ring and returns 3.
    uint32_t Session::getAcknowledgedMessages( uint32_t* pIds, uint32_t* pCount, uint32_t capacity, SessionSocket* pSocket )
    {
        const uint32_t before = *pCount;
        pSocket->acknowledgeLock.lock();
        while( *pCount < capacity && pSocket->acknowledgeCount != 0u )
        {
            pIds[ ( *pCount )++ ] = pSocket->acknowledgeIds[ pSocket->acknowledgeReadIndex ];
            pSocket->acknowledgeReadIndex = ( pSocket->acknowledgeReadIndex + 1u ) % SessionAcknowledgeRingSize;
            --pSocket->acknowledgeCount;
        }
        pSocket->acknowledgeLock.unlock();
        return before;
    }

    // Traces the totals for each occupied player and machine slot. Table 1 is printed as "server"
    // and table 0 as "client". Both callers shown hold the allocator lock while it runs.
    void Session::dumpQueueStatus( Session* s )
    {
        traceError( "[session] Current Queue status:\n" );
        for( const SessionPlayerSlot& player : s->players )
        {
            if( player.handle == 0u )
            {
                continue;
            }
            const QueueTotals server = sumTable( player.pSocketTables[ 1 ] );
            const QueueTotals client = sumTable( player.pSocketTables[ 0 ] );
            traceError( "Player(%04i), Local(%04i) server  - reliable: %04i, send: %04i, received: %04i\n", player.handle,
                        player.userHandle, server.reliable, server.send, server.received );
            traceError( "Player(%04i), Local(%04i) client  - reliable: %04i, send: %04i, received: %04i\n", player.handle,
                        player.userHandle, client.reliable, client.send, client.received );
        }
        for( const SessionMachineSlot& machine : s->machines )
        {
            if( machine.handle == 0u )
            {
                continue;
            }
            const QueueTotals server = sumTable( machine.pSocketTables[ 1 ] );
            const QueueTotals client = sumTable( machine.pSocketTables[ 0 ] );
            traceError( "Machine(%04i) server              - reliable: %04i, send: %04i, received: %04i\n", machine.handle,
                        server.reliable, server.send, server.received );
            traceError( "Machine(%04i) client              - reliable: %04i, send: %04i, received: %04i\n", machine.handle,
                        client.reliable, client.send, client.received );
        }
    }

    // Takes ownership of a received message and either queues it on the receiving socket of its
    // channel or frees it. It reverses the channel id encoding from `allocateMessage`: targets
    // below 9 use table 0, others use table 1 at slot target − 9. Slots below
    // `SessionPlayerSlotCount` are players, and the rest are machines.
    void session_internal::dispatchGameMessage( Session* s, SessionMessage* pMessage )
    {
        const uint32_t channelId = pMessage->channelId;
        const uint32_t gameChannel = ( channelId - SessionSystemChannelCount ) % SessionGameChannelCount;
        const uint32_t target = ( channelId - SessionSystemChannelCount ) / SessionGameChannelCount;
        const uint32_t slot = target < 9u ? target : target - 9u;
        const uint32_t table = target < 9u ? 0u : 1u;
        SessionSocketTableEntry* pTable = nullptr;
        if( channelId >= SessionSystemChannelCount && target < SessionTargetCount )
        {
            pTable = slot < SessionPlayerSlotCount ? s->players[ slot ].pSocketTables[ table ]
                                                   : s->machines[ slot - SessionPlayerSlotCount ].pSocketTables[ table ];
        }
        SessionSocket* pSocket =
            pTable != nullptr ? pTable[ SessionSystemChannelCount + gameChannel ].pReceiving : nullptr;
        if( pSocket == nullptr )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, s->compression.warningSource,
                              "[session] Received message for channel with no registered socket. GameChannelID: %i\n",
                              gameChannel );
            freeMessageRecord( s, pMessage );
            return;
        }
        // Each socket may hold at most a fixed share of the allocator region in unread bytes. A
        // message that would cross that share is dropped, so one socket that nobody reads cannot
        // take all the message memory.
        const uint64_t unreadLimit = s->messageAllocator.region.size / SessionUnreadShareDivisor;
        if( pSocket->receivedBytes.load() + pMessage->size > unreadLimit )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, s->compression.warningSource,
                              "[session] Dropped a message for game channel %u: its socket holds %u unread bytes.\n",
                              gameChannel, uint32_t( pSocket->receivedBytes.load() ) );
            freeMessageRecord( s, pMessage );
            return;
        }
        // The byte count is raised before the append and the message count after it.
        // `receiveMessage` undoes both once it has taken the message.
        pSocket->receivedBytes.fetch_add( pMessage->size );
        appendToQueue( &pSocket->receiveQueue, pMessage );
        pSocket->receivedCount.fetch_add( 1u );
        if( pSocket->pNotifier != nullptr )
        {
            pSocket->pNotifier->signal();
        }
    }

    // Forwards to the channel payload writer with the session's compression state and returns its
    // result unchanged.
    uint32_t session_internal::writeCompressedMessage( BitWriteStream* pWriter, Session* s,
                                                       const SessionChannel* pChannel, const uint8_t* pMessage,
                                                       uint32_t length )
    {
        return session::writeChannelPayload( pWriter, &s->compression, pChannel, pMessage, length );
    }

    // Reads one channel payload into a new record and dispatches it. It returns false when the
    // header or payload cannot be read or no memory is left, and frees any record it allocated in
    // those cases. It returns true once the record is handed to `dispatchGameMessage`, even if
    // that call then drops it.
    bool session_internal::decompressMessage( Session* s, BitReadStream* pReader, const SessionChannel* pChannel,
                                              uint32_t channelId )
    {
        ChannelPayload payload;
        if( !session::beginChannelPayload( pReader, &s->compression, pChannel, &payload ) )
        {
            return false;
        }
        // The payload header gives the size, so the record can be allocated before the payload is
        // decoded into it.
        SessionMessage* pMessage = allocateMessageRecord( s, payload.messageSize, false );
        if( pMessage == nullptr )
        {
            // A peer that floods a socket nobody reads can exhaust the message memory: the report with its queue
            // dump goes out once per interval.
            static const char* const s_dropLine = "[session] Drop received message! Out of Memory\n";
            if( admitRateLimitedWarning( &s->peerWarnings, s_dropLine, s->compression.warningSource, s->clock,
                                         TraceLevel_Error ) )
            {
                // The dump runs under the allocator lock, as it does in `allocateMessageRecord`
                // when reporting.
                s->messageAllocatorLock.lock();
                traceError( "[session] Failed to allocate message, because of out of memory. Message size: %u.\n",
                            uint64_t( sizeof( SessionMessage ) ) + payload.messageSize );
                Session::dumpQueueStatus( s );
                s->messageAllocatorLock.unlock();
                traceError( s_dropLine );
            }
            return false;
        }
        if( !session::finishChannelPayload( pReader, &s->compression, pChannel, &payload, pMessage->getPayload() ) )
        {
            freeMessageRecord( s, pMessage );
            return false;
        }
        // The channel id is set only after decoding succeeds, because `dispatchGameMessage` routes
        // by it.
        pMessage->channelId = channelId;
        dispatchGameMessage( s, pMessage );
        return true;
    }

    namespace session
    {
        // Plain counter reads for statistics, taken without any lock.
        uint32_t getResendCount( const SessionSocket* pSocket ) { return pSocket->resendCount; }

        uint32_t getReceivedCount( const SessionSocket* pSocket ) { return pSocket->receivedCount.load(); }
    }
}
