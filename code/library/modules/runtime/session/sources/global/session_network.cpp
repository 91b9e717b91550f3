/*
 * Carries session traffic over the LAN layer: each update receives a bounded number of datagrams,
 * opens and decodes them, settles the packets they acknowledge and hands their messages to the
 * system handler, then builds and sends packets for each machine. Outgoing packets are filled from
 * the sending sockets gathered per machine: first the due resend copies, then one new message per
 * socket in each pass. A packet that carries a message with an id gets a pending record, appended
 * to one session-wide in-flight list kept in sending order. Acknowledgements unlink those records,
 * add a round-trip sample to the machine's ten-entry ring and free resend copies; records that age
 * out or are evicted count a 2 s sample instead. collectWorkingSockets fills the shared
 * ppWorkingSockets scratch array that buildPacket and the local delivery loop read, so it must run
 * for a machine before they do.
 */
#include "session/sources/global/session_internal.h"

#include "base/sources/global/trace.h"
#include "lan/sources/global/lan_p2p_notifier.h"
#include "os/sources/global/event_notifier.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // What an evicted or given-up packet counts as in its machine's round-trip ring: a loss, not a measurement.
        constexpr uint64_t EvictionRoundTripNs = 2000000000u;
        // The sealing overhead in bits. fits counts it as already used, so a message is written
        // only when the budget also covers the seal around the packet.
        constexpr uint32_t CryptoHeaderBits = session::DatagramOverhead * 8u;
        // A flooding peer costs at most this many datagrams per update; the rest wait in the LAN queue.
        constexpr uint32_t MaximumDatagramsPerUpdate = 256u;
        // And a machine gets at most this many packets per update.
        constexpr uint32_t MaximumPacketsPerMachine = 64u;

        // A clock difference clamped at zero, so a timestamp ahead of now gives 0 instead of
        // wrapping: now 5, then 7 gives 0.
        uint64_t getElapsed( uint64_t now, uint64_t then ) { return now >= then ? now - then : 0u; }

        // A ten-entry ring: roundTripNext is the write slot, roundTripStart the oldest sample, and
        // roundTripCount stops at 10. Once the ring is full, each new sample overwrites the oldest
        // and start moves along with next: with count 10, start 3 and next 3, the sample goes to
        // slot 3 and both indices become 4.
        void addRoundTripSample( SessionMachineSlot* pMachine, uint64_t sample )
        {
            pMachine->roundTripSamples[ pMachine->roundTripNext ] = sample;
            pMachine->roundTripNext = ( pMachine->roundTripNext + 1u ) % 10u;
            if( pMachine->roundTripCount == 10u )
            {
                pMachine->roundTripStart = ( pMachine->roundTripStart + 1u ) % 10u;
            }
            else
            {
                ++pMachine->roundTripCount;
            }
        }

        // System ids index the channel array directly; ids above the system range wrap onto the
        // game channels. With, say, 5 system and 4 game channels, id 11 maps to 5 + (6 % 4) = 7.
        const SessionChannel* getChannelOfId( const Session* s, uint32_t channelId )
        {
            const uint32_t index = channelId < SessionSystemChannelCount
                                       ? channelId
                                       : SessionSystemChannelCount + ( channelId - SessionSystemChannelCount ) % SessionGameChannelCount;
            return &s->pChannels[ index ];
        }

        // The packet must be in the in-flight list. Head or tail is moved when it sits at an end,
        // and its links are cleared so a later append starts from a clean record.
        void unlinkInFlight( Session* s, SessionPendingPacket* pPacket )
        {
            if( pPacket->pPrevious != nullptr )
            {
                pPacket->pPrevious->pNext = pPacket->pNext;
            }
            else
            {
                s->pInFlightHead = pPacket->pNext;
            }
            if( pPacket->pNext != nullptr )
            {
                pPacket->pNext->pPrevious = pPacket->pPrevious;
            }
            else
            {
                s->pInFlightTail = pPacket->pPrevious;
            }
            pPacket->pPrevious = nullptr;
            pPacket->pNext = nullptr;
        }

        // Appending at the tail keeps the list in sending order, which giveUpPendingPackets relies
        // on to stop at the first packet that is still young.
        void appendInFlight( Session* s, SessionPendingPacket* pPacket )
        {
            pPacket->pNext = nullptr;
            pPacket->pPrevious = s->pInFlightTail;
            if( s->pInFlightTail != nullptr )
            {
                s->pInFlightTail->pNext = pPacket;
            }
            else
            {
                s->pInFlightHead = pPacket;
            }
            s->pInFlightTail = pPacket;
        }

        // Pops the head of the socket's send queue under its lock. The tail is reset when the last
        // message leaves, and queuedCount drops only when a message was taken. The caller owns the
        // returned record and must free it.
        SessionMessage* takeQueuedMessage( SessionSocket* pSocket )
        {
            pSocket->sendQueue.lock.lock();
            SessionMessage* pMessage = pSocket->sendQueue.pHead;
            if( pMessage != nullptr )
            {
                pSocket->sendQueue.pHead = pMessage->pNext;
                if( pSocket->sendQueue.pHead == nullptr )
                {
                    pSocket->sendQueue.pTail = nullptr;
                }
                pMessage->pNext = nullptr;
                pSocket->queuedCount.fetch_sub( 1u );
            }
            pSocket->sendQueue.lock.unlock();
            return pMessage;
        }

        // used is the packet's current bit position plus this message's header, the seal overhead
        // and one extra bit on compressing channels. Checking used <= budget first keeps the
        // subtraction from wrapping: with a budget of 9600 and used 9000, a message of up to 75
        // bytes fits.
        bool fits( const Session* s, uint64_t budgetBits, uint32_t sizeInBytes, const SessionChannel* pChannel )
        {
            const uint64_t used = s->pEncoder->bitPosition + session::packet_protocol::getMessageHeaderBitSize( s->pEncoder ) +
                                  CryptoHeaderBits + ( pChannel->compressionKind != CompressionKind_None ? 1u : 0u );
            return used <= budgetBits && uint64_t( sizeInBytes ) * 8u <= budgetBits - used;
        }

        // Searches by message id and removes only the first match, unlinking it, lowering
        // resendCount and returning its memory to the message allocator. An id with no copy
        // changes nothing.
        void removeResendCopy( Session* s, SessionSocket* pSocket, uint32_t messageId )
        {
            for( SessionResendCopy* pCopy = pSocket->pResendHead; pCopy != nullptr; pCopy = pCopy->pNext )
            {
                if( pCopy->messageId != messageId )
                {
                    continue;
                }
                if( pCopy->pPrevious != nullptr )
                {
                    pCopy->pPrevious->pNext = pCopy->pNext;
                }
                else
                {
                    pSocket->pResendHead = pCopy->pNext;
                }
                if( pCopy->pNext != nullptr )
                {
                    pCopy->pNext->pPrevious = pCopy->pPrevious;
                }
                else
                {
                    pSocket->pResendTail = pCopy->pPrevious;
                }
                --pSocket->resendCount;
                session_internal::freeMessageRecord( s, pCopy );
                return;
            }
        }

        // A fixed ring of acknowledged ids under acknowledgeLock. When it is full, the oldest id
        // is dropped with a warning, so the newest id is stored each time.
        void reportAcknowledge( SessionSocket* pSocket, uint32_t messageId )
        {
            pSocket->acknowledgeLock.lock();
            if( pSocket->acknowledgeCount == SessionAcknowledgeRingSize )
            {
                traceWarning( "[session] Remove old message acknowledge with id %u, because the queue is full.\n",
                              pSocket->acknowledgeIds[ pSocket->acknowledgeReadIndex ] );
                pSocket->acknowledgeReadIndex = ( pSocket->acknowledgeReadIndex + 1u ) % SessionAcknowledgeRingSize;
                --pSocket->acknowledgeCount;
            }
            pSocket->acknowledgeIds[ pSocket->acknowledgeWriteIndex ] = messageId;
            pSocket->acknowledgeWriteIndex = ( pSocket->acknowledgeWriteIndex + 1u ) % SessionAcknowledgeRingSize;
            ++pSocket->acknowledgeCount;
            pSocket->acknowledgeLock.unlock();
        }

        // Adds to the bucket of the current second. updateBandwidth moves statisticsSlot each
        // second and updateBandwidthStatistics clears the bucket it moves to.
        void addSentBytes( Session* s, SessionMachineSlot* pMachine, uint32_t bytes )
        {
            pMachine->sentBytes[ s->statisticsSlot % 10u ] += bytes;
        }
    }

    // Answers how many sockets it wrote into ppWorkingSockets, never more than
    // workingSocketCapacity. A host gathers the machine's first table and those of its players; a
    // client toward the host gathers its own first tables; and for the host machine, the second
    // tables of all live players and machines are added in either role.
    uint32_t session_internal::collectWorkingSockets( Session* s, const SessionMachineSlot* pMachine )
    {
        uint32_t count = 0u;
        // Null tables are skipped; each channel with a sending socket adds it, and the loop stops
        // once the scratch array is full.
        const auto collect = [ s, &count ]( const SessionSocketTableEntry* pTable ) {
            if( pTable == nullptr )
            {
                return;
            }
            for( uint32_t channel = 0u; channel < SessionChannelCount && count < s->workingSocketCapacity; ++channel )
            {
                if( pTable[ channel ].pSending != nullptr )
                {
                    s->ppWorkingSockets[ count++ ] = pTable[ channel ].pSending;
                }
            }
        };
        if( s->role == SessionRole_Host )
        {
            collect( pMachine->pSocketTables[ 0 ] );
            // At most two player entries are read, and a handle counts only when it is non-zero
            // and still held by its slot, so a player whose slot was taken by another handle adds
            // nothing.
            for( uint64_t index = 0u; index < pMachine->playerCount && index < 2u; ++index )
            {
                const uint32_t handle = pMachine->players[ index ];
                const SessionPlayerSlot& player = s->players[ getPlayerSlotIndex( handle ) ];
                if( handle != 0u && player.handle == handle )
                {
                    collect( player.pSocketTables[ 0 ] );
                }
            }
        }
        else if( s->role == SessionRole_Client && pMachine->handle == s->hostMachineHandle )
        {
            // A client's own sockets toward the host (its system sockets and its players' game sockets) are
            // registered in the first tables; nothing else would ever send them.
            collect( pMachine->pSocketTables[ 0 ] );
            for( const SessionPlayerSlot& player : s->players )
            {
                if( player.handle != 0u )
                {
                    collect( player.pSocketTables[ 0 ] );
                }
            }
        }
        // Added on top of the role's own tables when this machine is the host machine.
        if( pMachine->handle == s->hostMachineHandle )
        {
            for( const SessionPlayerSlot& player : s->players )
            {
                if( player.handle != 0u )
                {
                    collect( player.pSocketTables[ 1 ] );
                }
            }
            for( const SessionMachineSlot& machine : s->machines )
            {
                if( machine.handle != 0u )
                {
                    collect( machine.pSocketTables[ 1 ] );
                }
            }
        }
        return count;
    }

    // Writes into the encoder's open packet: each due resend copy that the socket budget allows
    // and that fits, then at most one new message, held back or taken from the queue. Every
    // written message with an id gets an entry in pRecord. Answers the number written; buildPacket
    // keeps calling it until a pass over all sockets writes none.
    uint16_t session_internal::writeSocketMessages( Session* s, SessionSocket* pSocket, SessionPendingPacket* pRecord,
                                                    uint64_t budgetBits )
    {
        using namespace session::packet_protocol;
        // A zero budget falls back to 9600 bits.
        const uint64_t budget = budgetBits != 0u ? budgetBits : 9600u;
        uint16_t count = 0u;
        // The shared byte budget is optional: a null pointer means no byte limit applies to this
        // socket.
        std::atomic< int32_t >* pBudget = pSocket->pBudget.load( std::memory_order_relaxed );
        for( SessionResendCopy* pCopy = pSocket->pResendHead; pCopy != nullptr; pCopy = pCopy->pNext )
        {
            // A copy sent within the resend interval is skipped, but the walk goes on to the
            // copies after it.
            if( getElapsed( s->clock, pCopy->lastSendTime ) < SessionResendIntervalNs )
            {
                continue;
            }
            // A copy larger than the remaining budget is skipped, so a smaller copy behind it may
            // still go out.
            if( pBudget != nullptr && int64_t( pBudget->load() ) < int64_t( pCopy->length ) )
            {
                continue;
            }
            // With the entry array full, an acknowledged copy could not be recorded, so no more
            // copies go into this packet.
            if( pRecord->entryCount >= SessionMaximumPacketMessages )
            {
                traceWarning( "[session] Can't send more reliable messages, because acknowledge list is full.\n" );
                break;
            }
            const SessionChannel* pChannel = getChannelOfId( s, pCopy->channelId );
            BitWriteStream writer;
            // A copy that does not fit ends the walk: the packet is taken as full and later copies
            // are not tried.
            if( !fits( s, budget, pCopy->length, pChannel ) ||
                !writeMessageHeader( s->pEncoder, pCopy->channelId, &writer, nullptr, 1u ) )
            {
                break;
            }
            // The resend interval restarts only for a copy that was actually written.
            pCopy->lastSendTime = s->clock;
            const uint32_t written = writeCompressedMessage( &writer, s, pChannel, pCopy->getPayload(), pCopy->length );
            closeMessage( s->pEncoder, &writer );
            // kept is 1 so the acknowledgement removes this copy; the report flag counts only on
            // game channels.
            pRecord->entries[ pRecord->entryCount++ ] = SessionPendingEntry{
                pCopy->messageId, uint8_t( pCopy->channelId >= SessionSystemChannelCount ? pCopy->report : 0u ), 1u, pSocket };
            if( pBudget != nullptr )
            {
                // The budget is charged with the bytes actually written, which compression may
                // make fewer than the copy's length.
                pBudget->fetch_sub( int32_t( written ) );
            }
            ++count;
        }

        // A held-back message was counted as queued again when it was held: taking it counts it off as taking it
        // from the queue does, or the count never comes back to 0 and the session never rests.
        SessionMessage* pMessage = pSocket->pHeldBack;
        pSocket->pHeldBack = nullptr;
        if( pMessage != nullptr )
        {
            pSocket->queuedCount.fetch_sub( 1u );
        }
        else
        {
            // Only reached when nothing was held back, so one call takes at most one new message
            // per socket.
            pMessage = takeQueuedMessage( pSocket );
        }
        if( pMessage == nullptr )
        {
            return count;
        }
        const auto holdBack = [ pSocket, pMessage ] {
            pSocket->pHeldBack = pMessage;
            pSocket->queuedCount.fetch_add( 1u );
        };
        // Only a message with an id needs an entry; when none is left it waits, held back, for the
        // next packet. A message without an id does not need an entry.
        if( pMessage->messageId != 0u && pRecord->entryCount >= SessionMaximumPacketMessages )
        {
            traceWarning( "[session] Can't send more reliable messages, because acknowledge list is full.\n" );
            holdBack();
            return count;
        }
        const SessionChannel* pChannel = getChannelOfId( s, pMessage->channelId );
        BitWriteStream writer;
        // An acknowledgement is requested only for a message with an id.
        if( !fits( s, budget, pMessage->size, pChannel ) ||
            !writeMessageHeader( s->pEncoder, pMessage->channelId, &writer, nullptr, pMessage->messageId != 0u ? 1u : 0u ) )
        {
            holdBack();
            return count;
        }
        const uint32_t written = writeCompressedMessage( &writer, s, pChannel, pMessage->getPayload(), pMessage->size );
        closeMessage( s->pEncoder, &writer );
        if( pMessage->messageId != 0u )
        {
            const bool game = pMessage->channelId >= SessionSystemChannelCount;
            pRecord->entries[ pRecord->entryCount++ ] =
                SessionPendingEntry{ pMessage->messageId, uint8_t( game ? pMessage->report : 0u ), pMessage->keep, pSocket };
            // A kept message gets a resend copy: the record header with the payload stored right
            // after it, appended to the socket's resend list.
            if( pMessage->keep != 0u )
            {
                const uint64_t copySize = sizeof( SessionResendCopy ) + uint64_t( pMessage->size );
                s->messageAllocatorLock.lock();
                SessionResendCopy* pCopy = static_cast< SessionResendCopy* >( s->messageAllocator.allocate( copySize, 16u, 0u ) );
                s->messageBytesInUse += TlsfAllocator::getBlockSize( pCopy );
                if( pCopy == nullptr )
                {
                    traceError( "[session] Failed to allocate reliable message, because of out of memory. Message size: %u.\n",
                                copySize );
                    Session::dumpQueueStatus( s );
                }
                s->messageAllocatorLock.unlock();
                if( pCopy == nullptr )
                {
                    traceError( "[session] Unable to store reliable message!\n" );
                }
                else
                {
                    // Only the record header is zeroed; the payload after it is overwritten by the
                    // copy below.
                    memset( static_cast< void* >( pCopy ), 0, sizeof( *pCopy ) );
                    pCopy->lastSendTime = s->clock;
                    pCopy->messageId = pMessage->messageId;
                    pCopy->channelId = pMessage->channelId;
                    pCopy->length = pMessage->size;
                    pCopy->report = pMessage->report;
                    memcpy( pCopy->getPayload(), pMessage->getPayload(), pMessage->size );
                    pCopy->pPrevious = pSocket->pResendTail;
                    if( pSocket->pResendTail != nullptr )
                    {
                        pSocket->pResendTail->pNext = pCopy;
                    }
                    else
                    {
                        pSocket->pResendHead = pCopy;
                    }
                    pSocket->pResendTail = pCopy;
                    ++pSocket->resendCount;
                }
            }
        }
        // When compression wrote fewer bytes than the raw size, the difference is credited back to
        // the budget: 300 bytes written as 200 returns 100.
        if( pBudget != nullptr && written < pMessage->size )
        {
            pBudget->fetch_add( int32_t( pMessage->size - written ) );
        }
        // The queued record is freed once written; a kept message lives on only in its resend
        // copy.
        freeMessageRecord( s, pMessage );
        // The resend count plus the one new message.
        return uint16_t( count + 1u );
    }

    namespace
    {
        // Makes room in a full pool: the in-flight packet with the lowest sequence number (the first of equal ones)
        // is forgotten, whatever machine it went to, and the machine being served takes a 2 s round-trip sample.
        // Answers the freed record, still counted as in use; none when nothing is in flight.
        SessionPendingPacket* evictOldestPendingPacket( Session* s, SessionMachineSlot* pMachine )
        {
            SessionPendingPacket* pOldest = s->pInFlightHead;
            if( pOldest == nullptr )
            {
                return nullptr;
            }
            // The whole list is scanned, and the strict comparison keeps the first of equal
            // sequence numbers.
            for( SessionPendingPacket* pPacket = s->pInFlightHead; pPacket != nullptr; pPacket = pPacket->pNext )
            {
                if( pPacket->sequenceNumber < pOldest->sequenceNumber )
                {
                    pOldest = pPacket;
                }
            }
            // The sample goes to the machine being served, not to the owner of the evicted packet.
            addRoundTripSample( pMachine, EvictionRoundTripNs );
            const uint32_t handle = pOldest->machineHandle;
            // The low three bits of a handle select the machine slot; comparing the stored handle
            // tells a live machine from one whose slot was emptied or reused.
            const uint32_t slot = handle & 7u;
            if( handle != 0u && slot < SessionMachineSlotCount && s->machines[ slot ].handle == handle )
            {
                // A machine that never acknowledges keeps the pool full: one line per interval.
                traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, slot,
                                  "[session] Pending packets list is full. So a packet from %08x will deleted.\n",
                                  handle );
            }
            else
            {
                traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, slot,
                                  "[session] Pending packets list is full. Deleted a packet from a unknown machine "
                                  "with handle %08x.\n",
                                  handle );
            }
            // The record is unlinked but not freed, so the caller can reuse it while the pool's
            // count stays unchanged.
            unlinkInFlight( s, pOldest );
            return pOldest;
        }

        // A linear count over the whole in-flight list of the records sent to one machine.
        uint32_t countInFlight( const Session* s, uint32_t machineHandle )
        {
            uint32_t count = 0u;
            for( const SessionPendingPacket* pPacket = s->pInFlightHead; pPacket != nullptr; pPacket = pPacket->pNext )
            {
                count += pPacket->machineHandle == machineHandle ? 1u : 0u;
            }
            return count;
        }

        // The machine of a handle; none, silently, when it has left.
        SessionMachineSlot* findLiveMachine( Session* s, uint32_t handle )
        {
            // The same slot rule as the eviction: low three bits, then a handle match.
            const uint32_t slot = handle & 7u;
            return handle != 0u && slot < SessionMachineSlotCount && s->machines[ slot ].handle == handle
                       ? &s->machines[ slot ]
                       : nullptr;
        }
    }  // namespace

    void session_internal::giveUpPendingPackets( Session* s )
    {
        // The list is in sending order, so the first packet still young ends the walk. A datagram that was lost, or
        // whose acknowledgement was, is never settled: without this its record would stay until a full pool evicts
        // it, and a pool full of such records would make every later reliable packet evict and count a loss.
        while( SessionPendingPacket* pPacket = s->pInFlightHead )
        {
            // The list is in sending order, so the first packet still inside the lifetime ends the
            // walk.
            if( getElapsed( s->clock, pPacket->timeSent ) < SessionPendingPacketLifetimeNs )
            {
                return;
            }
            unlinkInFlight( s, pPacket );
            // A departed machine gets no sample; its record is freed all the same.
            if( SessionMachineSlot* pMachine = findLiveMachine( s, pPacket->machineHandle ) )
            {
                addRoundTripSample( pMachine, EvictionRoundTripNs );
            }
            s->pendingPacketPool.free( pPacket );
        }
    }

    // A zero handle drops the records of all machines, as updateNetwork does when the LAN stops
    // being usable.
    void session_internal::dropPendingPackets( Session* s, uint32_t machineHandle )
    {
        SessionPendingPacket* pPacket = s->pInFlightHead;
        while( pPacket != nullptr )
        {
            // The next pointer is read first because unlinkInFlight clears the links of the
            // removed record.
            SessionPendingPacket* pNext = pPacket->pNext;
            if( machineHandle == 0u || pPacket->machineHandle == machineHandle )
            {
                unlinkInFlight( s, pPacket );
                s->pendingPacketPool.free( pPacket );
            }
            pPacket = pNext;
        }
    }

    // Clears the socket pointer in every entry that names it, so a later acknowledgement of those
    // packets skips the socket instead of touching it.
    void session_internal::forgetPendingSocket( Session* s, const SessionSocket* pSocket )
    {
        for( SessionPendingPacket* pPacket = s->pInFlightHead; pPacket != nullptr; pPacket = pPacket->pNext )
        {
            for( uint32_t entry = 0u; entry < pPacket->entryCount && entry < SessionMaximumPacketMessages; ++entry )
            {
                if( pPacket->entries[ entry ].pSocket == pSocket )
                {
                    pPacket->entries[ entry ].pSocket = nullptr;
                }
            }
        }
    }

    // Builds and sends one packet for a machine: acknowledgements first, then messages from the
    // working sockets until a pass adds nothing. Answers true only when a packet was handed on and
    // sealed, which is what keeps sendMachineMessages' loop going.
    bool session_internal::buildPacket( Session* s, SessionMachineSlot* pMachine, uint32_t socketCount,
                                        uint64_t budgetBits )
    {
        using namespace session::packet_protocol;
        // A machine whose share of records is in flight gets its acknowledgements only.
        const bool shareTaken = countInFlight( s, pMachine->handle ) >= SessionPendingPacketsPerMachine;
        // With its share of records in flight and nothing to acknowledge, the machine has nothing
        // to send this time.
        if( shareTaken && pMachine->acknowledgeCount == 0u )
        {
            return false;
        }
        // With a full pool the packet is built on a record of its own first: only a packet that carries a message
        // with an id needs a pending record, so only such a packet evicts an in-flight one. An ack-only or empty
        // packet leaves every record in flight, where an acknowledgement still finds it.
        SessionPendingPacket ownRecord;
        const bool poolFull = s->pendingPacketPool.isFull();
        SessionPendingPacket* pRecord = &ownRecord;
        if( !poolFull )
        {
            pRecord = static_cast< SessionPendingPacket* >( s->pendingPacketPool.allocate() );
            if( pRecord == nullptr )
            {
                return false;
            }
        }
        // Zeroing the record starts entryCount at 0 and the links as null.
        memset( static_cast< void* >( pRecord ), 0, sizeof( *pRecord ) );
        pRecord->machineHandle = pMachine->handle;

        const bool hadAcknowledges = pMachine->acknowledgeCount != 0u;
        AcknowledgeQueue acknowledges{ pMachine->pAcknowledges, pMachine->acknowledgeCount };
        // beginPacket may not take every queued acknowledgement; the count afterwards is what is
        // left for the next packet.
        if( !beginPacket( s->pEncoder, pMachine->pAcknowledges != nullptr ? &acknowledges : nullptr, &pRecord->sequenceNumber ) )
        {
            if( !poolFull )
            {
                s->pendingPacketPool.free( pRecord );
            }
            return false;
        }
        pMachine->acknowledgeCount = pMachine->pAcknowledges != nullptr ? acknowledges.count : 0u;
        uint32_t written = 0u;
        // Each pass gives every socket one chance at a new message, so sockets share the packet in
        // turns. With the share taken, no pass runs and the packet carries acknowledgements only.
        while( !shareTaken )
        {
            uint32_t pass = 0u;
            for( uint32_t index = 0u; index < socketCount; ++index )
            {
                pass += writeSocketMessages( s, s->ppWorkingSockets[ index ], pRecord, budgetBits );
            }
            written += pass;
            if( pass == 0u )
            {
                break;
            }
        }
        closePacket( s->pEncoder );
        // Only a packet with entries is tracked in flight; the others need no acknowledgement.
        if( pRecord->entryCount != 0u )
        {
            if( poolFull )
            {
                // The oldest record gives way and this packet takes its place. The packet itself is sent: one held
                // back would never be acknowledged either, and its reliable messages would evict and be held back
                // again at every resend, so that nothing reliable reached anyone any more.
                SessionPendingPacket* pFreed = evictOldestPendingPacket( s, pMachine );
                if( pFreed == nullptr )
                {
                    // Every record in use and none in flight cannot happen; should it, the packet is not sent and
                    // its reliable messages go out again when due.
                    return false;
                }
                // The stack record is copied into the evicted record's memory, so the pool count
                // stays the same.
                memcpy( static_cast< void* >( pFreed ), &ownRecord, sizeof( ownRecord ) );
                pRecord = pFreed;
            }
            pRecord->timeSent = s->clock;
            appendInFlight( s, pRecord );
        }
        else if( !poolFull )
        {
            // A pool record that gathered no entries goes straight back to the pool.
            s->pendingPacketPool.free( pRecord );
        }
        // A packet with no acknowledgements and no messages is not sent, which also ends the
        // caller's loop.
        if( !hadAcknowledges && written == 0u )
        {
            return false;
        }
        pMachine->lastPacketTime = s->clock;
        addSentBytes( s, pMachine, getPacketSize( s->pEncoder ) );
        return sendPacket( s, pMachine->peerIndex );
    }

    void session_internal::sendMachineMessages( Session* s )
    {
        giveUpPendingPackets( s );
        for( uint32_t slot = 0u; slot < SessionMachineSlotCount; ++slot )
        {
            SessionMachineSlot* pMachine = &s->machines[ slot ];
            if( pMachine->handle == 0u )
            {
                continue;
            }
            const uint32_t socketCount = collectWorkingSockets( s, pMachine );
            // A local machine's messages never touch the network: game messages are dispatched
            // directly, and system messages are parsed and handled in place with peer index 255.
            if( pMachine->local != 0u )
            {
                for( uint32_t index = 0u; index < socketCount; ++index )
                {
                    SessionSocket* pSocket = s->ppWorkingSockets[ index ];
                    while( SessionMessage* pMessage = takeQueuedMessage( pSocket ) )
                    {
                        if( pMessage->channelId >= SessionSystemChannelCount )
                        {
                            s->compression.warningSource = SessionLocalWarningSource;
                            dispatchGameMessage( s, pMessage );
                            continue;
                        }
                        BitReadStream reader;
                        reader.open( pMessage->getPayload(), pMessage->size );
                        if( !handleSystemMessage( s, &reader, pMessage->channelId, 255u ) )
                        {
                            traceError( "[session] Failed to process received message.\n" );
                        }
                        freeMessageRecord( s, pMessage );
                    }
                }
                continue;
            }
            // The packet budget is held in bytes and converted to bits here.
            const uint64_t budgetBits = uint64_t( s->packetBudget.load() ) * 8u;
            // At most 64 packets per machine per update; the loop stops early once buildPacket
            // answers false.
            for( uint32_t packet = 0u; packet < MaximumPacketsPerMachine && buildPacket( s, pMachine, socketCount, budgetBits ); ++packet )
            {
            }
        }
    }

    // Seals the encoder's current packet and hands it to the LAN for one peer. It fails without a
    // LAN, when the sealed size would exceed 2048 bytes, or when the LAN cannot allocate;
    // otherwise it answers whether sealing produced any bytes.
    bool session_internal::sendPacket( Session* s, uint16_t peerIndex )
    {
        if( s->pLan == nullptr )
        {
            return false;
        }
        const uint32_t packetSize = session::packet_protocol::getPacketSize( s->pEncoder );
        SessionLanPacket packet{};
        if( packetSize + session::DatagramOverhead > 2048u ||
            !s->pLan->allocatePacket( &packet, uint16_t( packetSize + session::DatagramOverhead ) ) )
        {
            traceWarning( "[session] allocatePacket in lan system failed!\n" );
            return false;
        }
        const uint32_t size = session::sealDatagram( packet.pData, packet.capacity,
                                                     session::packet_protocol::getPacketData( s->pEncoder ), packetSize, s->key );
        packet.length = uint16_t( size );
        s->pLan->sendGameMessage( &packet, peerIndex );
        return size != 0u;
    }

    void session_internal::receivePacket( Session* s, const uint8_t* pDatagram, uint32_t size, uint16_t peerIndex,
                                          uint64_t senderSource )
    {
        using namespace session::packet_protocol;
        // Lines of the decoders below (the message codec's among them) count against the sender too.
        const OutsideInputScope scope( &s->peerWarnings, s->clock,
                                       peerIndex < LanMaxPeerCount ? uint64_t( peerIndex ) : senderSource );
        // A sender that is no peer of the LAN game has joined nothing: whatever it sealed, acknowledgements and
        // messages alike, changes nothing here. Its lines count against its address.
        if( peerIndex >= LanMaxPeerCount )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Verbose, senderSource,
                              "[session] Dropped a packet from a sender that is no peer of the LAN game.\n" );
            return;
        }
        // A datagram smaller than the seal cannot be opened and is dropped.
        if( size < session::DatagramOverhead )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Error, peerIndex,
                              "[session] Packet from %u is smaller than the crypto header.\n", uint32_t( peerIndex ) );
            return;
        }
        // The scratch buffer is free here: the decoder keeps its own copy of the packet.
        const Result< uint32_t > opened =
            session::openDatagram( s->compression.pBuffer, s->compression.bufferSize, pDatagram, size, s->key );
        if( !opened.isOk() )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Error, peerIndex,
                              "[session] Packet from %u has failed authentication.\n", uint32_t( peerIndex ) );
            return;
        }
        // A joining machine's first packet carries the JoinGame that makes its machine: it is looked for again
        // once the packet's messages are handled.
        SessionMachineSlot* pMachine = findMachineForPeerQuietly( s, peerIndex );
        if( pMachine != nullptr )
        {
            pMachine->lastReceiveTime = s->clock;
            pMachine->receivedBytes[ s->statisticsSlot % 10u ] += size;
        }
        // A stack array bounded by SessionMaximumAcknowledges that the decoder fills.
        uint32_t acknowledgeValues[ SessionMaximumAcknowledges ];
        AcknowledgeList acknowledges{ acknowledgeValues, 0u, SessionMaximumAcknowledges };
        if( !decodePacket( s->pDecoder, s->compression.pBuffer, opened.value, &acknowledges ) )
        {
            traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Error, peerIndex,
                              "[session] decode of network packet failed.\n" );
            return;
        }
        // The sequence numbers are one series for every machine and every client holds the key, so an
        // acknowledgement settles only a packet that went to the machine it comes from.
        for( uint32_t index = 0u; index < acknowledges.count && pMachine != nullptr; ++index )
        {
            // A linear search matching both the sequence number and the sending machine.
            SessionPendingPacket* pPacket = s->pInFlightHead;
            while( pPacket != nullptr && ( pPacket->sequenceNumber != acknowledgeValues[ index ] ||
                                           pPacket->machineHandle != pMachine->handle ) )
            {
                pPacket = pPacket->pNext;
            }
            if( pPacket == nullptr )
            {
                traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, peerIndex,
                                  "[session] Received acknowledge for unknown packet id(%u)\n",
                                  acknowledgeValues[ index ] );
                continue;
            }
            unlinkInFlight( s, pPacket );
            // The round-trip sample is the time since the packet was sent, clamped at zero.
            addRoundTripSample( pMachine, getElapsed( s->clock, pPacket->timeSent ) );
            for( uint32_t entry = 0u; entry < pPacket->entryCount && entry < SessionMaximumPacketMessages; ++entry )
            {
                const SessionPendingEntry& pending = pPacket->entries[ entry ];
                // The socket was closed while its message was in flight: nothing is left to settle.
                if( pending.pSocket == nullptr )
                {
                    continue;
                }
                // A kept entry frees its resend copy; a reported one also queues its id for the
                // socket's owner.
                if( pending.kept != 0u )
                {
                    removeResendCopy( s, pending.pSocket, pending.messageId );
                }
                if( pending.report != 0u )
                {
                    reportAcknowledge( pending.pSocket, pending.messageId );
                }
            }
            s->pendingPacketPool.free( pPacket );
        }
        const uint32_t sequenceNumber = s->pDecoder->sequenceNumber;
        const bool ackRequested = s->pDecoder->ackRequested != 0u;
        for( uint32_t index = 0u; index < s->pDecoder->messageCount; ++index )
        {
            const PacketMessageRecord& record = s->pDecoder->pMessages[ index ];
            BitReadStream reader;
            reader.openBits( record.pBuffer, record.endBit );
            reader.bitPosition = record.startBit;
            // Each message is handled with the sender's peer index, even when no machine is known
            // for it yet.
            if( !handleSystemMessage( s, &reader, record.channelId, peerIndex ) )
            {
                traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Error, peerIndex,
                                  "[session] Failed to process received message.\n" );
            }
        }
        // Looked for again also when it was known: a message of the packet may have removed it.
        const bool knownBefore = pMachine != nullptr;
        pMachine = knownBefore ? findMachineForPeerQuietly( s, peerIndex ) : findMachineForPeer( s, peerIndex );
        if( !knownBefore && pMachine != nullptr )
        {
            pMachine->lastReceiveTime = s->clock;
            pMachine->receivedBytes[ s->statisticsSlot % 10u ] += size;
        }
        // The acknowledgement is stored unless a machine known before was removed by this packet.
        // A new machine made by the packet gets its acknowledgement; a sender still unknown, or
        // one whose list is full, gets a warning instead.
        if( ackRequested && !( knownBefore && pMachine == nullptr ) )
        {
            if( pMachine != nullptr && pMachine->pAcknowledges != nullptr && pMachine->acknowledgeCount < pMachine->acknowledgeCapacity )
            {
                pMachine->pAcknowledges[ pMachine->acknowledgeCount++ ] = sequenceNumber;
            }
            else
            {
                traceRateLimited( &s->peerWarnings, s->clock, TraceLevel_Warning, peerIndex,
                                  "[session] Could not store acknowledge of packet id: %u.\n", sequenceNumber );
            }
        }
    }

    // One network step: flush rate-limited warnings, follow the LAN's usable state, receive, then
    // send.
    void session_internal::updateNetwork( Session* s )
    {
        flushRateLimitedWarnings( &s->peerWarnings, s->clock );
        bool usable = false;
        // Usable only while not shutting down, with the network ready, LAN type chosen, and the
        // LAN acting as host or client.
        if( s->shutdownStarted == 0u && s->networkReady != 0u && s->networkType == SessionNetworkType_LAN && s->pLan != nullptr )
        {
            const uint32_t state = s->pLan->getState().state;
            usable = state == SessionLanState_Host || state == SessionLanState_Client;
        }
        // On becoming usable, the session's event is registered for receive notifications; a
        // failed registration leaves lanRegistered at 0.
        if( usable && s->lanUsable == 0u )
        {
            const Result< uint64_t > registration = s->pLan->setReceiveNotifier( s->pEvent );
            if( registration.isOk() )
            {
                s->lanRegistration = registration.value;
                s->lanRegistered = 1u;
            }
        }
        // On becoming unusable, all in-flight records are dropped, the packet budget is zeroed and
        // the notifier is removed.
        if( !usable && s->lanUsable != 0u )
        {
            dropPendingPackets( s, 0u );
            s->packetBudget.store( 0u );
            if( s->lanRegistered != 0u && s->pLan != nullptr )
            {
                s->pLan->clearReceiveNotifier( s->lanRegistration );
                s->lanRegistered = 0u;
            }
        }
        s->lanUsable = usable ? 1u : 0u;
        if( !usable )
        {
            return;
        }
        // At most 256 datagrams per update; the rest wait in the LAN queue for the next update.
        for( uint32_t count = 0u; count < MaximumDatagramsPerUpdate; ++count )
        {
            SessionLanReceivedPacket received{};
            if( s->pLan->receiveGameMessage( &received ) != ErrorId_Ok )
            {
                break;
            }
            s->lastReceiveTime = s->clock;
            receivePacket( s, received.pData, received.size, received.peerIndex, received.senderSource );
            // The datagram is freed only after receivePacket has finished with it.
            s->pLan->freeMessage( &received );
        }
        sendMachineMessages( s );
    }

    // Peak is the largest of ten one-second buckets in bits; the average counts only non-zero
    // buckets. Buckets of 1000, 0 and 500 bytes give a peak of 8000 bits and an average of (8000 +
    // 4000) / 2 = 6000. The new slot is cleared afterwards, so its old value still counts in this
    // summary.
    void session_internal::updateBandwidthStatistics( Session*, SessionMachineSlot* pMachine, uint32_t newSlot )
    {
        const auto summarise = []( uint32_t* pBytes, uint64_t* pPeak, uint64_t* pAverage ) {
            uint64_t peak = 0u;
            uint64_t sum = 0u;
            uint64_t count = 0u;
            for( uint32_t slot = 0u; slot < 10u; ++slot )
            {
                const uint64_t bits = uint64_t( pBytes[ slot ] ) * 8u;
                peak = bits > peak ? bits : peak;
                if( bits != 0u )
                {
                    sum += bits;
                    ++count;
                }
            }
            *pPeak = peak;
            *pAverage = count != 0u ? sum / count : 0u;
        };
        summarise( pMachine->receivedBytes, &pMachine->maximumReceivedBitsPerSecond, &pMachine->averageReceivedBitsPerSecond );
        summarise( pMachine->sentBytes, &pMachine->maximumSentBitsPerSecond, &pMachine->averageSentBitsPerSecond );
        pMachine->receivedBytes[ newSlot % 10u ] = 0u;
        pMachine->sentBytes[ newSlot % 10u ] = 0u;
    }

    // Adjusts the rate at most once a second from the round-trip ring, then adds the bytes earned
    // since the last call to the token bucket.
    void session_internal::updateSendRate( Session* s, SessionMachineSlot* pMachine, uint64_t elapsedNs )
    {
        constexpr float MinimumRate = 8192.0f;
        constexpr float MaximumRate = 13107200.0f;
        // Without any samples, the bucket is reset to its initial value and the rate is left
        // alone.
        if( pMachine->roundTripCount == 0u )
        {
            pMachine->tokenBucket.store( int32_t( SessionInitialTokenBucket ) );
            return;
        }
        if( getElapsed( s->clock, pMachine->lastRateAdjustTime ) > 1000000000u )
        {
            uint64_t sum = 0u;
            for( uint32_t index = 0u; index < pMachine->roundTripCount; ++index )
            {
                const uint64_t sample = pMachine->roundTripSamples[ ( pMachine->roundTripStart + index ) % 10u ];
                // A saturating sum: an all-ones sample or an overflowing addition pins the sum at
                // the largest value.
                sum = sample == ~uint64_t( 0u ) || sum > ~uint64_t( 0u ) - sample ? ~uint64_t( 0u ) : sum + sample;
            }
            const uint64_t average = sum / pMachine->roundTripCount;
            // limit is the baseline plus 250 ms, saturating like the sum.
            const uint64_t limit = pMachine->baselineRoundTrip > ~uint64_t( 0u ) - 250000000u
                                       ? ~uint64_t( 0u )
                                       : pMachine->baselineRoundTrip + 250000000u;
            // Above the limit, the rate shrinks by 15% when the round trip is still rising, else
            // by 2%, never below the minimum: 100000 becomes 85000 or 98000.
            if( average > limit && pMachine->sendRate > MinimumRate )
            {
                pMachine->sendRate *= average > pMachine->previousRoundTrip ? 0.85f : 0.98f;
                pMachine->sendRate = pMachine->sendRate < MinimumRate ? MinimumRate : pMachine->sendRate;
            }
            else if( pMachine->sendRate < MaximumRate &&
                     pMachine->sendRate < float( ( pMachine->averagePeerBitsPerSecond / 8u ) * 4u ) )
            {
                // The baseline is reset at the minimum rate or on a faster average, capped at 250
                // ms.
                if( pMachine->sendRate == MinimumRate || average < pMachine->baselineRoundTrip )
                {
                    pMachine->baselineRoundTrip = average < 250000000u ? average : 250000000u;
                }
                // From 8192, (8192 + 10) * 1.05 gives about 8612.
                pMachine->sendRate = ( pMachine->sendRate + 10.0f ) * 1.05f;
            }
            else
            {
                // Neither congested nor allowed to grow, the baseline is cleared and rebuilt at
                // the next increase.
                pMachine->baselineRoundTrip = 0u;
            }
            pMachine->previousRoundTrip = average;
            pMachine->lastRateAdjustTime = s->clock;
        }
        // Bytes earned are the elapsed seconds times the rate plus the carried fraction: 16 ms at
        // 100000 gives 1600. Only whole bytes go into the bucket and the remainder carries over.
        const float amount = float( double( elapsedNs ) / 1000000000.0 * double( pMachine->sendRate ) ) + pMachine->byteFraction;
        const float whole = float( int64_t( amount ) );
        pMachine->byteFraction = amount - whole;
        pMachine->tokenBucket.fetch_add( int32_t( whole ) );
        // The bucket is capped at one second's worth of the current rate.
        if( float( pMachine->tokenBucket.load() ) > pMachine->sendRate )
        {
            pMachine->tokenBucket.store( int32_t( pMachine->sendRate ) );
        }
    }

    void session_internal::updateBandwidth( Session* s, uint64_t elapsedNs )
    {
        // The slot is the current whole second modulo 10, the same ten buckets the byte counters
        // use.
        const uint32_t slot = uint32_t( ( s->clock / 1000000000u ) % 10u );
        const bool changed = slot != s->statisticsSlot;
        for( uint32_t index = 0u; index < SessionMachineSlotCount; ++index )
        {
            SessionMachineSlot* pMachine = &s->machines[ index ];
            if( pMachine->handle == 0u )
            {
                continue;
            }
            if( changed )
            {
                updateBandwidthStatistics( s, pMachine, slot );
            }
            updateSendRate( s, pMachine, elapsedNs );
            // System sockets follow the LAN's usable state for every live machine on each update.
            if( s->lanUsable != 0u )
            {
                openSystemSockets( s, index );
            }
            else
            {
                closeSystemSockets( s, index );
            }
        }
        // Once a second while in game, a host sends each remote machine, and a client sends the
        // host, the received rates it measured for that machine.
        if( changed && Session::isInGame( s ) )
        {
            for( uint32_t index = 0u; index < SessionMachineSlotCount; ++index )
            {
                SessionMachineSlot* pMachine = &s->machines[ index ];
                const bool target = s->role == SessionRole_Host ? pMachine->handle != 0u && pMachine->local == 0u
                                                                : pMachine->handle != 0u && pMachine->handle == s->hostMachineHandle;
                if( !target )
                {
                    continue;
                }
                SessionProtocolMessage message{};
                message.hasBandwidthStatsData = true;
                message.bandwidthStatsData.maxIncomingBitsPerSecond = pMachine->maximumReceivedBitsPerSecond;
                message.bandwidthStatsData.averageIncomingBitsPerSecond = pMachine->averageReceivedBitsPerSecond;
                sendSystemMessage( s, pMachine->pSystemSockets[ SessionProtocolMessageType_BandwidthStats ], message );
            }
        }
        s->statisticsSlot = slot;
    }
}
