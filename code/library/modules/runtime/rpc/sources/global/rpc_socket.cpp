/*
 * Connects a message socket to a set of channels and routes remote procedure calls between them. A
 * background thread (runRpcThread) receives messages. Server and connection events update the
 * socket's state and go to every channel as internal commands. Answers are matched to a pending
 * record by their ref, and requests are matched to the registry by their type id; each becomes an
 * RpcRequest queued on the owning channel, whose notifier is then signalled. Users pop requests,
 * decode them with rpc::read, may answer with rpc::sendResponse and must hand each back with
 * rpc::release. The socket mutex guards the registry, pending lists, message socket pointer and
 * peer addresses; each channel mutex guards that channel's queue, entry pool and encode buffer.
 */
#include "rpc/sources/global/rpc_socket.h"

#include "base/sources/global/bit_read_write_stream.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/event_notifier.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <cstring>
#include <new>

namespace quor
{
    namespace
    {
        // The longest a single receive blocks (100 ms). After an empty receive the loop serves the
        // internal channel and checks for a stop request, so a stop is seen within about this
        // time.
        constexpr uint64_t ReceiveWaitNs = 100000000u;
        // The pause between tries while a channel's entry pool has no free entry.
        constexpr uint64_t PoolFullWaitNs = 5000000u;
        // At most 32 messages are handled per round. The internal channel is served between
        // rounds, so steady traffic cannot hold off get_commands requests for long.
        constexpr uint32_t ReceiveBatchSize = 32u;
        // The internal channel has no notifier and holds up to 32 queued requests. Its 64 KiB
        // buffer bounds what measureValue lets it encode.
        constexpr uint64_t InternalChannelCapacity = 32u;
        constexpr uint64_t InternalChannelBufferSize = 65536u;

        // The allocator table that every message freed in this file goes back to.
        MessageAllocatorTable* getMessageTable( RpcSocket* pSocket ) { return &pSocket->pMessageSystem->table; }

        // The registry: open addressing with linear probing over a power-of-two table; ids are never 0.
        uint64_t getRegistryStart( const RpcSocket* pSocket, uint32_t id )
        {
            // Multiplies the id by a fixed odd 64-bit constant, keeps the bits above 32 and masks
            // them to the table. The mask works only because create makes registryCapacity a power
            // of two; with capacity 8 the mask is 7, so the home slot is 0..7.
            return ( uint64_t( id ) * 0x9e3779b97f4a7c15ull >> 32u ) & ( pSocket->registryCapacity - 1u );
        }

        // Walks forward from the home slot. It stops at the id or at the first empty slot, because
        // removeEntry keeps chains free of holes. The bound of registryCapacity ends the walk on a
        // table with no empty slot. Callers hold the socket mutex.
        RpcRegistryEntry* findEntry( RpcSocket* pSocket, uint32_t id )
        {
            uint64_t index = getRegistryStart( pSocket, id );
            for( uint64_t probe = 0u; probe < pSocket->registryCapacity; ++probe )
            {
                RpcRegistryEntry* pEntry = &pSocket->pRegistry[ index ];
                if( pEntry->id == id )
                {
                    return pEntry;
                }
                if( pEntry->id == 0u )
                {
                    return nullptr;
                }
                index = ( index + 1u ) & ( pSocket->registryCapacity - 1u );
            }
            return nullptr;
        }

        // Takes the first empty slot on the probe path. It does not check for duplicates;
        // registerCommand does that with findEntry first. It returns false only when every slot is
        // used.
        bool insertEntry( RpcSocket* pSocket, uint32_t id, const RpcCommand* pCommand, RpcChannel* pChannel )
        {
            uint64_t index = getRegistryStart( pSocket, id );
            for( uint64_t probe = 0u; probe < pSocket->registryCapacity; ++probe )
            {
                RpcRegistryEntry* pEntry = &pSocket->pRegistry[ index ];
                if( pEntry->id == 0u )
                {
                    *pEntry = RpcRegistryEntry{ id, pCommand, pChannel };
                    return true;
                }
                index = ( index + 1u ) & ( pSocket->registryCapacity - 1u );
            }
            return false;
        }

        // Removal shifts the entries behind the gap back, so that every probe chain stays unbroken.
        void removeEntry( RpcSocket* pSocket, RpcRegistryEntry* pEntry )
        {
            // Backward-shift deletion: instead of leaving a marker, later entries of the same
            // cluster move into the gap.
            const uint64_t mask = pSocket->registryCapacity - 1u;
            // The pointer difference gives the entry's slot index.
            uint64_t gap = uint64_t( pEntry - pSocket->pRegistry );
            uint64_t index = gap;
            pSocket->pRegistry[ gap ] = RpcRegistryEntry{};
            // This ends at the first empty slot. One always exists, since the gap was just
            // emptied.
            for( ;; )
            {
                index = ( index + 1u ) & mask;
                RpcRegistryEntry* pNext = &pSocket->pRegistry[ index ];
                if( pNext->id == 0u )
                {
                    return;
                }
                const uint64_t home = getRegistryStart( pSocket, pNext->id );
                // An entry may stay only if its home lies cyclically in (gap, index]; otherwise a
                // probe from its home would hit the gap first. Example with capacity 8, gap 6 and
                // wrapped index 0: a home of 7 stays, but a home of 6 fails both tests and moves
                // into slot 6.
                const bool staysAfterGap = ( index > gap ) ? ( home > gap && home <= index ) : ( home > gap || home <= index );
                if( !staysAfterGap )
                {
                    pSocket->pRegistry[ gap ] = *pNext;
                    *pNext = RpcRegistryEntry{};
                    // The moved entry's old place becomes the new gap, and the scan continues past
                    // it.
                    gap = index;
                }
            }
        }

        // Fills one channel record: a pool of request entries, a ring of pointers to them and an
        // encode buffer, all of one capacity, plus a mutex. Any failure frees what was made and
        // zeroes the record. pSocket is set last, and a non-null pSocket is what marks a record as
        // in use.
        bool createChannelRecord( MemoryAllocator* pAllocator, RpcSocket* pSocket, RpcChannel* pChannel,
                                  EventNotifier* pNotifier, uint64_t capacity, uint64_t bufferSize )
        {
            *pChannel = RpcChannel{};
            // A zero capacity would make the ring's modulus zero, and a zero buffer could hold no
            // payload.
            if( capacity == 0u || bufferSize == 0u )
            {
                return false;
            }
            pChannel->pEntryBlock = pAllocator->allocate( sizeof( RpcRequest ) * capacity, 16u, 0u, "RpcChannelEntries" );
            pChannel->ppQueue = static_cast< RpcRequest** >(
                pAllocator->allocate( sizeof( RpcRequest* ) * capacity, 8u, 0u, "RpcChannelQueue" ) );
            pChannel->pBuffer = static_cast< uint8_t* >( pAllocator->allocate( bufferSize, 16u, 0u, "RpcChannelMsgBuffer" ) );
            const bool made = pChannel->pEntryBlock != nullptr && pChannel->ppQueue != nullptr &&
                              pChannel->pBuffer != nullptr && pChannel->mutex.create( "RpcChannel" );
            if( !made )
            {
                MemoryAllocator::freeIfSet( pAllocator, pChannel->pEntryBlock );
                MemoryAllocator::freeIfSet( pAllocator, pChannel->ppQueue );
                MemoryAllocator::freeIfSet( pAllocator, pChannel->pBuffer );
                pChannel->mutex.destroy();
                *pChannel = RpcChannel{};
                return false;
            }
            // Each queued pointer comes from this pool, so the count of queued entries can never
            // exceed the ring's equal capacity.
            pChannel->entryPool.create( makeMemoryRange( pChannel->pEntryBlock, sizeof( RpcRequest ) * capacity ),
                                        sizeof( RpcRequest ) );
            pChannel->capacity = capacity;
            pChannel->bufferSize = bufferSize;
            pChannel->pNotifier = pNotifier;
            pChannel->pSocket = pSocket;
            return true;
        }

        // The caller holds the channel mutex. This is a FIFO ring: with capacity 4, head 3 and
        // count 2, it returns slot 3 and leaves head 0 and count 1.
        RpcRequest* popQueued( RpcChannel* pChannel )
        {
            if( pChannel->count == 0u )
            {
                return nullptr;
            }
            RpcRequest* pRequest = pChannel->ppQueue[ pChannel->head ];
            pChannel->head = ( pChannel->head + 1u ) % pChannel->capacity;
            --pChannel->count;
            return pRequest;
        }

        // Drains the queue, handing back each entry's message and the entry itself. Requests
        // popped earlier and not yet released are not touched.
        void releaseQueued( RpcChannel* pChannel )
        {
            pChannel->mutex.lock();
            while( RpcRequest* pRequest = popQueued( pChannel ) )
            {
                freeMessageOfKind( getMessageTable( pChannel->pSocket ), pRequest->pMessage );
                pChannel->entryPool.free( pRequest );
            }
            pChannel->mutex.unlock();
        }

        void destroyChannelRecord( MemoryAllocator* pAllocator, RpcChannel* pChannel )
        {
            // Unused records are skipped, so this may run on every slot and on an internal channel
            // that was never made.
            if( pChannel->pSocket == nullptr )
            {
                return;
            }
            releaseQueued( pChannel );
            pAllocator->free( pChannel->pEntryBlock, 0u );
            pAllocator->free( pChannel->ppQueue, 0u );
            pAllocator->free( pChannel->pBuffer, 0u );
            pChannel->mutex.destroy();
            *pChannel = RpcChannel{};
        }

        // Waits in steps of 5 ms while the pool is full; null once the socket's thread is asked to stop.
        RpcRequest* takeEntry( RpcSocket* pSocket, RpcChannel* pChannel, bool onSocketThread )
        {
            for( ;; )
            {
                pChannel->mutex.lock();
                // Entries also return to the pool from user threads in rpc::release, hence the
                // lock.
                RpcRequest* pEntry = static_cast< RpcRequest* >( pChannel->entryPool.allocate() );
                pChannel->mutex.unlock();
                if( pEntry != nullptr )
                {
                    return pEntry;
                }
                // Only the socket's thread gives up. Other callers, such as stopSocket, keep
                // retrying until some user releases an entry.
                if( onSocketThread && pSocket->thread.stopRequested.load() )
                {
                    return nullptr;
                }
                thread::sleepNs( PoolFullWaitNs );
            }
        }

        void queueEntry( RpcChannel* pChannel, RpcRequest* pEntry )
        {
            pChannel->mutex.lock();
            // The tail slot is (head + count) % capacity; with capacity 4, head 3 and count 2 that
            // is slot 1.
            pChannel->ppQueue[ ( pChannel->head + pChannel->count ) % pChannel->capacity ] = pEntry;
            ++pChannel->count;
            pChannel->mutex.unlock();
            // The signal comes after the unlock, so a woken consumer does not block on this mutex.
            if( pChannel->pNotifier != nullptr )
            {
                pChannel->pNotifier->signal();
            }
        }

        // Duplicates the whole header, including type, client and ref, and the payload bytes into
        // an internal-kind message. It returns null when there is no memory.
        Message* copyMessage( RpcSocket* pSocket, const Message* pMessage )
        {
            Message* pCopy =
                allocateMessageOfKind( getMessageTable( pSocket ), MessageAllocatorKind_Internal, pMessage->header.size );
            if( pCopy != nullptr )
            {
                pCopy->header = pMessage->header;
                std::memcpy( getMessagePayload( pCopy ), getMessagePayload( pMessage ), pMessage->header.size );
            }
            return pCopy;
        }

        // To every channel in use but the internal one. A carried message goes to each channel as its own copy,
        // so that each entry's release frees exactly the message it holds.
        void postInternalCommand( RpcSocket* pSocket, uint32_t id, uint64_t connectionIndex, uint32_t value,
                                  Message* pMessage, bool onSocketThread )
        {
            // The first channel in use gets the original message and each later one a copy.
            bool originalHandedOut = false;
            for( uint64_t i = 0u; i < pSocket->channelCount; ++i )
            {
                RpcChannel* pChannel = &pSocket->pChannels[ i ];
                if( pChannel->pSocket == nullptr )
                {
                    continue;
                }
                Message* pCarried = nullptr;
                if( pMessage != nullptr )
                {
                    pCarried = originalHandedOut ? copyMessage( pSocket, pMessage ) : pMessage;
                    if( pCarried == nullptr )
                    {
                        traceError( "[rpc] No memory for command '%08x' on a channel\n", id );
                        continue;
                    }
                    originalHandedOut = true;
                }
                RpcRequest* pEntry = takeEntry( pSocket, pChannel, onSocketThread );
                if( pEntry == nullptr )
                {
                    // The thread is stopping: post no further (a later copy would read a freed original).
                    freeMessageOfKind( getMessageTable( pSocket ), pCarried );
                    break;
                }
                *pEntry = RpcRequest{ id, RpcRequestKind_Response, connectionIndex, 0u, pChannel, pCarried, value };
                queueEntry( pChannel, pEntry );
            }
            // When no channel took the message (for example, none is in use), it is freed here.
            if( pMessage != nullptr && !originalHandedOut )
            {
                freeMessageOfKind( getMessageTable( pSocket ), pMessage );
            }
        }

        // The cast relies on the list node sitting at the start of RpcPendingRequest, since the
        // nodes listed in create are each record's link.
        RpcPendingRequest* toPending( ListNode* pNode ) { return reinterpret_cast< RpcPendingRequest* >( pNode ); }

        // Under the socket's mutex.
        bool takePending( RpcSocket* pSocket, uint32_t messageId, RpcChannel** ppChannel, uint64_t* pUserValue )
        {
            // Pending records are kept in sending order, so the oldest match is found first. The
            // match moves the record back to the free list.
            for( ListNode* pNode = pSocket->pending.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                RpcPendingRequest* pPending = toPending( pNode );
                if( pPending->messageId == messageId )
                {
                    *ppChannel = pPending->pChannel;
                    *pUserValue = pPending->userValue;
                    pSocket->pending.remove( pNode );
                    pSocket->freePending.pushBack( pNode );
                    return true;
                }
            }
            return false;
        }

        void handleInternalMessage( RpcSocket* pSocket, Message* pMessage )
        {
            // The client field is the connection index that peer slots and posted commands use.
            const uint64_t connection = pMessage->header.client;
            switch( pMessage->header.type )
            {
            case MessageTypeServerStarted:
            {
                NetworkAddress bound;
                // The payload starts with the NetworkAddress the server is bound to.
                std::memcpy( &bound, getMessagePayload( pMessage ), sizeof( bound ) );
                pSocket->serverPort = bound.port;
                traceInfo( "[rpc] Server Port %d\n", int32_t( bound.port ) );
                pSocket->state = RpcSocketState_ServerRunning;
                postInternalCommand( pSocket, RpcCommandId_ServerStarted, 0u, bound.port, nullptr, true );
                break;
            }
            case MessageTypeServerStopped:
                pSocket->state = RpcSocketState_ServerWaitingForPort;
                pSocket->serverPort = 0u;
                postInternalCommand( pSocket, RpcCommandId_ServerStopped, 0u, 0u, nullptr, true );
                break;
            case MessageTypeConnectionStarted:
            {
                NetworkAddress addresses[ 2 ];
                // The payload holds two addresses; the IPv4 address of the second is kept as the
                // peer's.
                std::memcpy( addresses, getMessagePayload( pMessage ), sizeof( addresses ) );
                pSocket->mutex.lock();
                if( pSocket->isServer )
                {
                    // A server counts its clients, so that the last disconnect can return it to
                    // ServerRunning.
                    ++pSocket->connectedClients;
                    pSocket->state = RpcSocketState_ServerWithClients;
                }
                else
                {
                    pSocket->state = RpcSocketState_ClientConnected;
                }
                // Indexes beyond the slots allocated in startSocket are not stored, but the event
                // is still posted.
                if( connection < pSocket->connectionSlotCount )
                {
                    pSocket->pPeerAddresses[ connection ] = addresses[ 1 ].ip4Address;
                }
                pSocket->mutex.unlock();
                postInternalCommand( pSocket, RpcCommandId_ConnectionStarted, connection, addresses[ 1 ].ip4Address,
                                     nullptr, true );
                break;
            }
            case MessageTypeConnectionStopped:
                pSocket->mutex.lock();
                if( pSocket->isServer )
                {
                    // The decrement stops at zero, so a stray stop cannot wrap the counter.
                    pSocket->connectedClients -= pSocket->connectedClients != 0u ? 1u : 0u;
                    if( pSocket->connectedClients == 0u )
                    {
                        pSocket->state = RpcSocketState_ServerRunning;
                    }
                }
                else
                {
                    pSocket->state = RpcSocketState_ClientDisconnected;
                }
                if( connection < pSocket->connectionSlotCount )
                {
                    pSocket->pPeerAddresses[ connection ] = 0u;
                }
                pSocket->mutex.unlock();
                postInternalCommand( pSocket, RpcCommandId_ConnectionStopped, connection, 0u, nullptr, true );
                break;
            case MessageTypeConnectionFailed:
                // The failure message itself is handed to the channels, which own it from here on,
                // so it must not reach the free below.
                postInternalCommand( pSocket, RpcCommandId_ConnectionAttemptFailed, connection, 0u, pMessage, true );
                return;
            default:
                break;
            }
            // In every other case the event message is consumed here, including
            // MessageTypeDisconnect, which falls to default.
            freeMessageOfKind( getMessageTable( pSocket ), pMessage );
        }

        // Messages of these types go to handleInternalMessage and never to a channel's registry
        // lookup.
        bool isInternalType( uint32_t type )
        {
            return type == MessageTypeServerStarted || type == MessageTypeServerStopped ||
                   type == MessageTypeConnectionStarted || type == MessageTypeConnectionStopped ||
                   type == MessageTypeConnectionFailed || type == MessageTypeDisconnect;
        }

        // A message with a non-zero ref answers a request this socket sent: its pending record
        // gives the channel and the caller's userValue. A message without a ref is a request,
        // routed by its type to the channel that registered that id. Unmatched messages are traced
        // and freed.
        void handleMessage( RpcSocket* pSocket, Message* pMessage )
        {
            RpcChannel* pChannel = nullptr;
            uint64_t userValue = 0u;
            pSocket->mutex.lock();
            if( pMessage->header.ref != 0u )
            {
                if( !takePending( pSocket, pMessage->header.ref, &pChannel, &userValue ) )
                {
                    pSocket->mutex.unlock();
                    traceWarning( "[rpc] RequestData not found for message '%08x'!\n", pMessage->header.ref );
                    freeMessageOfKind( getMessageTable( pSocket ), pMessage );
                    return;
                }
            }
            else
            {
                const RpcRegistryEntry* pEntry = findEntry( pSocket, pMessage->header.type );
                if( pEntry == nullptr )
                {
                    pSocket->mutex.unlock();
                    traceError( "[rpc] Unknown command '%08x' received!\n", pMessage->header.type );
                    freeMessageOfKind( getMessageTable( pSocket ), pMessage );
                    return;
                }
                pChannel = pEntry->pChannel;
            }
            // The mutex is released before takeEntry, which may sleep while the pool is full, so
            // senders and registrations are not held up meanwhile.
            pSocket->mutex.unlock();
            RpcRequest* pEntry = takeEntry( pSocket, pChannel, true );
            if( pEntry == nullptr )
            {
                freeMessageOfKind( getMessageTable( pSocket ), pMessage );
                return;
            }
            // The kind tells the user whether this is an answer (carrying the userValue) or a
            // request they may answer with sendResponse.
            const uint32_t kind = pMessage->header.ref != 0u ? RpcRequestKind_Response : RpcRequestKind_Request;
            *pEntry = RpcRequest{ pMessage->header.type, kind, pMessage->header.client, userValue, pChannel, pMessage, 0u };
            queueEntry( pChannel, pEntry );
        }

        // Runs on the socket thread after each receive round. It answers get_commands with the
        // space-separated paths of all registered commands, in registry slot order rather than
        // registration order.
        void serveInternalChannel( RpcSocket* pSocket )
        {
            RpcChannel* pChannel = &pSocket->internalChannel;
            while( RpcRequest* pRequest = RpcChannel::popRequest( pChannel ) )
            {
                GetAvailableRpcCommandsRequestMessage request{};
                // Any other command, or a request that fails to decode, is just released below.
                if( pRequest->commandId == RpcCommandId_GetCommands &&
                    rpc::read( pRequest, &GetAvailableRpcCommandsRequestMessageDescription, &request ) )
                {
                    // The 4096-byte answer lives in thread-local storage rather than on the stack.
                    // The memset leaves every unused byte zero, which terminates the text.
                    static thread_local GetAvailableRpcCommandsResponseMessage response;
                    std::memset( &response, 0, sizeof( response ) );
                    uint64_t length = 0u;
                    pSocket->mutex.lock();
                    for( uint64_t i = 0u; i < pSocket->registryCapacity; ++i )
                    {
                        const RpcRegistryEntry& entry = pSocket->pRegistry[ i ];
                        if( entry.id == 0u )
                        {
                            continue;
                        }
                        const uint64_t pathLength = std::strlen( entry.pCommand->pPath );
                        const uint64_t needed = pathLength + ( length != 0u ? 1u : 0u );
                        // Using >= always leaves at least one zero byte at the end. The list stops
                        // at the first path that does not fit: with length 4090, a 5-character
                        // path needs 6 bytes, 4096 >= 4096, so it stops.
                        if( length + needed >= sizeof( response.commands ) )
                        {
                            break;
                        }
                        if( length != 0u )
                        {
                            response.commands[ length++ ] = ' ';
                        }
                        std::memcpy( response.commands + length, entry.pCommand->pPath, pathLength );
                        length += pathLength;
                    }
                    pSocket->mutex.unlock();
                    if( !rpc::sendResponse( pRequest, &response ) )
                    {
                        traceError( "[rpc] Could not send GetAvailableRpcCommandsCommand response!\n" );
                    }
                }
                // Every popped request is handed back, whether it was answered or not.
                rpc::release( pRequest );
            }
        }

        uint32_t runRpcThread( NativeThread* pThread )
        {
            RpcSocket* pSocket = static_cast< RpcSocket* >( pThread->pArgument );
            while( !pThread->stopRequested.load() )
            {
                bool ended = false;
                for( uint32_t i = 0u; i < ReceiveBatchSize && !ended; ++i )
                {
                    // Returns null when nothing arrives within ReceiveWaitNs, which ends the round
                    // early.
                    Message* pMessage = MessageSocket::receiveMessage( pSocket->pMessageSocket, ReceiveWaitNs );
                    if( pMessage == nullptr )
                    {
                        break;
                    }
                    if( isInternalType( pMessage->header.type ) )
                    {
                        handleInternalMessage( pSocket, pMessage );
                        const uint32_t state = pSocket->state.load();
                        // A client that lost its server, or a server whose listening stopped, ends
                        // the thread by itself. The message socket stays set until stopSocket
                        // runs.
                        ended = state == RpcSocketState_ClientDisconnected || state == RpcSocketState_ServerWaitingForPort;
                    }
                    else
                    {
                        handleMessage( pSocket, pMessage );
                    }
                }
                // Served every round, even when no message arrived.
                serveInternalChannel( pSocket );
                if( ended )
                {
                    break;
                }
            }
            return 0u;
        }

        void stopSocket( RpcSocket* pSocket )
        {
            // Without a message socket there is nothing to stop, so repeated calls do nothing. A
            // thread that ended by itself still leaves the pointer set, so the full stop below
            // runs.
            if( pSocket->pMessageSocket == nullptr )
            {
                return;
            }
            // The thread is joined first so that it queues nothing more while channels are
            // drained. The object is then rebuilt in place so a later startThread can create it
            // again.
            pSocket->thread.stopRequested.store( true );
            pSocket->thread.join( pSocket->pAllocator );
            pSocket->thread.~NativeThread();
            new( &pSocket->thread ) NativeThread();
            // The state before the stop decides which stop events the channels are told about
            // below.
            const uint32_t oldState = pSocket->state.load();
            pSocket->state = RpcSocketState_Stopped;
            // Requests still queued are dropped; the messages they hold go back with them.
            for( uint64_t i = 0u; i < pSocket->channelCount; ++i )
            {
                if( pSocket->pChannels[ i ].pSocket != nullptr )
                {
                    releaseQueued( &pSocket->pChannels[ i ] );
                }
            }
            releaseQueued( &pSocket->internalChannel );
            pSocket->mutex.lock();
            MessageSocket* pMessageSocket = pSocket->pMessageSocket;
            // Clearing the pointer under the mutex makes takeSender return null. It also lets
            // sendRequest see that the socket it took changed.
            pSocket->pMessageSocket = nullptr;
            // Requests that wait for an answer will get none.
            while( ListNode* pNode = pSocket->pending.pFirst )
            {
                pSocket->pending.remove( pNode );
                pSocket->freePending.pushBack( pNode );
            }
            pSocket->mutex.unlock();
            // A sender still allocating from the socket ends within its send wait.
            while( pSocket->senderCount.load() != 0u )
            {
                thread::sleepNs( 1000000u );
            }
            MessageSocket::close( pMessageSocket );
            // The thread is gone, so the channels get synthetic stop commands here. These calls
            // wait for pool space rather than give up.
            if( pSocket->isServer )
            {
                for( uint64_t i = 0u; i < pSocket->connectedClients; ++i )
                {
                    postInternalCommand( pSocket, RpcCommandId_ConnectionStopped, i, 0u, nullptr, false );
                }
                // A server that never got a port had no ServerStarted posted, so no ServerStopped
                // is posted either.
                if( oldState != RpcSocketState_ServerWaitingForPort )
                {
                    postInternalCommand( pSocket, RpcCommandId_ServerStopped, 0u, 0u, nullptr, false );
                }
            }
            else if( oldState == RpcSocketState_ClientConnected )
            {
                postInternalCommand( pSocket, RpcCommandId_ConnectionStopped, 0u, 0u, nullptr, false );
            }
            pSocket->mutex.lock();
            pSocket->connectedClients = 0u;
            pSocket->serverPort = 0u;
            MemoryAllocator::freeIfSet( pSocket->pAllocator, pSocket->pPeerAddresses );
            pSocket->pPeerAddresses = nullptr;
            pSocket->connectionSlotCount = 0u;
            pSocket->mutex.unlock();
        }

        // The slot count is 1 for a client and the connection count for a server. The peer
        // addresses start zeroed, meaning none is known.
        bool startSocket( RpcSocket* pSocket, bool server, uint64_t slotCount )
        {
            pSocket->pPeerAddresses = static_cast< uint32_t* >( pSocket->pAllocator->allocate(
                sizeof( uint32_t ) * slotCount, 8u, AllocationFlag_Zero, "RpcSocket:PeerAddresses" ) );
            if( pSocket->pPeerAddresses == nullptr )
            {
                return false;
            }
            pSocket->connectionSlotCount = slotCount;
            pSocket->isServer = server;
            pSocket->connectedClients = 0u;
            pSocket->state = server ? RpcSocketState_ServerWaitingForPort : RpcSocketState_ClientConnecting;
            return true;
        }

        // The thread receives the socket as its argument and runs runRpcThread.
        bool startThread( RpcSocket* pSocket )
        {
            if( !pSocket->thread.create( pSocket->pAllocator, "RpcSocket", &runRpcThread, ThreadPriority_Normal, 0u, -1 ) )
            {
                return false;
            }
            pSocket->thread.start( pSocket );
            return true;
        }

        // Returns the socket to Stopped after a failed connect or listen, freeing what startSocket
        // and the message system gave.
        void abandonStart( RpcSocket* pSocket )
        {
            if( pSocket->pMessageSocket != nullptr )
            {
                MessageSocket::close( pSocket->pMessageSocket );
                pSocket->pMessageSocket = nullptr;
            }
            MemoryAllocator::freeIfSet( pSocket->pAllocator, pSocket->pPeerAddresses );
            pSocket->pPeerAddresses = nullptr;
            pSocket->connectionSlotCount = 0u;
            pSocket->state = RpcSocketState_Stopped;
        }

        // Keeps the new message socket and starts the thread; a failure undoes the start.
        bool adoptMessageSocket( RpcSocket* pSocket, MessageSocket* pMessageSocket )
        {
            // The pointer is published under the mutex because takeSender reads it there.
            pSocket->mutex.lock();
            pSocket->pMessageSocket = pMessageSocket;
            pSocket->mutex.unlock();
            if( pMessageSocket == nullptr || !startThread( pSocket ) )
            {
                abandonStart( pSocket );
                return false;
            }
            return true;
        }

        // The message socket for one send, or none while the socket is stopped; given back with releaseSender.
        MessageSocket* takeSender( RpcSocket* pSocket )
        {
            // The pointer is read and the count raised under one lock. So any sender that gets the
            // pointer is counted before stopSocket can clear it and start waiting for the count.
            pSocket->mutex.lock();
            MessageSocket* pMessageSocket = pSocket->pMessageSocket;
            if( pMessageSocket != nullptr )
            {
                pSocket->senderCount.fetch_add( 1u );
            }
            pSocket->mutex.unlock();
            return pMessageSocket;
        }

        void releaseSender( RpcSocket* pSocket )
        {
            pSocket->senderCount.fetch_sub( 1u );
        }

        // The bytes a value takes in a message of the channel; false (traced) when it does not fit its buffer.
        bool measureValue( RpcChannel* pChannel, const ProtocolMessageTypeDescription* pDescription, const void* pValue,
                           uint64_t* pSize )
        {
            // A null description means an empty payload of size 0.
            const uint64_t bits =
                pDescription != nullptr ? protocol::computeMessageBitSize( pValue, pDescription ) : 0u;
            if( bits == protocol::InvalidMessageBitSize || ( bits + 7u ) / 8u > pChannel->bufferSize )
            {
                traceError( "[rpc] Not enough space for message!\n" );
                return false;
            }
            *pSize = ( bits + 7u ) / 8u;
            return true;
        }

        // Encodes into the channel's shared buffer, so the caller must hold the channel mutex.
        // Overflow of the buffer is traced and reported as false.
        bool writeValue( RpcChannel* pChannel, const ProtocolMessageTypeDescription* pDescription, const void* pValue,
                         uint64_t* pSize )
        {
            BitWriteStream stream;
            stream.open( pChannel->pBuffer, pChannel->bufferSize );
            if( pDescription != nullptr )
            {
                protocol::writeMessageToBitStream( &stream, pValue, pDescription );
            }
            if( stream.hasOverflow() )
            {
                traceError( "[rpc] Not enough space for message!\n" );
                return false;
            }
            *pSize = stream.getByteCount();
            return true;
        }
    }

    RpcSocket* RpcSocket::create( MemoryAllocator* pAllocator, const RpcSocketParameters& parameters )
    {
        // Every field is set below before any can fail, so the cleanup path and destroy can rely
        // on them.
        RpcSocket* pSocket = newObject< RpcSocket >( pAllocator, QUOR_NEW_NAME( RpcSocket ) );
        if( pSocket == nullptr )
        {
            return nullptr;
        }
        pSocket->pAllocator = pAllocator;
        pSocket->pMessageSystem = parameters.pMessageSystem;
        pSocket->pMessageSocket = nullptr;
        pSocket->threadRunning = false;
        pSocket->pending.init();
        pSocket->freePending.init();
        pSocket->state = RpcSocketState_Stopped;
        pSocket->connectedClients = 0u;
        pSocket->serverPort = 0u;
        pSocket->isServer = false;
        pSocket->pPeerAddresses = nullptr;
        pSocket->connectionSlotCount = 0u;
        pSocket->pNotifier = parameters.pNotifier;
        // A zero send wait in the parameters selects RpcSendWaitNs.
        pSocket->sendWaitNs = parameters.sendWaitNs != 0u ? parameters.sendWaitNs : RpcSendWaitNs;
        pSocket->senderCount.store( 0u );
        pSocket->internalChannel = RpcChannel{};

        // The capacity is the smallest power of two that is at least 8 and at least twice the
        // hint, which keeps the registry at most half full for that many commands. A hint of 20
        // needs 40, giving 64.
        uint64_t capacity = 8u;
        while( capacity < parameters.registrySizeHint * 2u )
        {
            capacity *= 2u;
        }
        pSocket->registryCapacity = capacity;
        pSocket->pRegistry = static_cast< RpcRegistryEntry* >(
            pAllocator->allocate( sizeof( RpcRegistryEntry ) * capacity, 8u, AllocationFlag_Zero, "HashMapEntries" ) );
        pSocket->pPendingBlock = static_cast< RpcPendingRequest* >( pAllocator->allocate(
            sizeof( RpcPendingRequest ) * RpcPendingRequestCount, 16u, 0u, "RpcSocket:Requests" ) );
        pSocket->channelCount = parameters.channelCount;
        pSocket->pChannels = static_cast< RpcChannel* >(
            pAllocator->allocate( sizeof( RpcChannel ) * ( parameters.channelCount != 0u ? parameters.channelCount : 1u ),
                                  alignof( RpcChannel ), 0u, "RpcSocket:Channels" ) );
        bool ok = pSocket->pRegistry != nullptr && pSocket->pPendingBlock != nullptr && pSocket->pChannels != nullptr &&
                  pSocket->mutex.create( "RpcSocket" );
        if( pSocket->pChannels != nullptr )
        {
            for( uint64_t i = 0u; i < parameters.channelCount; ++i )
            {
                // Each channel record starts zeroed, so its null pSocket marks it free for
                // createChannel.
                new( &pSocket->pChannels[ i ] ) RpcChannel{};
            }
        }
        if( pSocket->pPendingBlock != nullptr )
        {
            for( uint64_t i = 0u; i < RpcPendingRequestCount; ++i )
            {
                // All pending records start on the free list; sendRequest takes them from there.
                pSocket->freePending.pushBack( &pSocket->pPendingBlock[ i ].link );
            }
        }
        // The internal channel has no notifier because the socket thread polls it after each
        // round.
        ok = ok && createChannelRecord( pAllocator, pSocket, &pSocket->internalChannel, nullptr, InternalChannelCapacity,
                                        InternalChannelBufferSize );
        // get_commands is registered on the internal channel, so serveInternalChannel receives
        // those requests.
        ok = ok && registerCommand( &pSocket->internalChannel, getRpcGetCommandsCommand() );
        if( !ok )
        {
            // A failure frees all that was made. destroyChannelRecord does nothing if the internal
            // channel was never made.
            destroyChannelRecord( pAllocator, &pSocket->internalChannel );
            MemoryAllocator::freeIfSet( pAllocator, pSocket->pRegistry );
            MemoryAllocator::freeIfSet( pAllocator, pSocket->pPendingBlock );
            MemoryAllocator::freeIfSet( pAllocator, pSocket->pChannels );
            pSocket->mutex.destroy();
            MemoryAllocator::deleteObject( pAllocator, pSocket );
            return nullptr;
        }
        return pSocket;
    }

    void RpcSocket::destroy( RpcSocket* pSocket )
    {
        if( pSocket == nullptr )
        {
            return;
        }
        MemoryAllocator* pAllocator = pSocket->pAllocator;
        // Stopping first ends the thread and closes the message socket before the channels and
        // tables they use are freed.
        stopSocket( pSocket );
        for( uint64_t i = 0u; i < pSocket->channelCount; ++i )
        {
            destroyChannelRecord( pAllocator, &pSocket->pChannels[ i ] );
        }
        destroyChannelRecord( pAllocator, &pSocket->internalChannel );
        pAllocator->free( pSocket->pRegistry, 0u );
        pAllocator->free( pSocket->pPendingBlock, 0u );
        pAllocator->free( pSocket->pChannels, 0u );
        pSocket->mutex.destroy();
        MemoryAllocator::deleteObject( pAllocator, pSocket );
    }

    RpcChannel* RpcSocket::createChannel( RpcSocket* pSocket, EventNotifier* pNotifier, uint64_t queueCapacity,
                                          uint64_t bufferSize )
    {
        pSocket->mutex.lock();
        RpcChannel* pChannel = nullptr;
        // Takes the first free record. If making that record fails, it returns null without trying
        // later ones; it also returns null when all records are in use.
        for( uint64_t i = 0u; i < pSocket->channelCount; ++i )
        {
            if( pSocket->pChannels[ i ].pSocket == nullptr )
            {
                if( createChannelRecord( pSocket->pAllocator, pSocket, &pSocket->pChannels[ i ], pNotifier,
                                         queueCapacity, bufferSize ) )
                {
                    pChannel = &pSocket->pChannels[ i ];
                }
                break;
            }
        }
        pSocket->mutex.unlock();
        return pChannel;
    }

    void RpcSocket::destroyChannel( RpcSocket* pSocket, RpcChannel* pChannel )
    {
        // A channel of another socket, or one already destroyed, is ignored.
        if( pChannel == nullptr || pChannel->pSocket != pSocket )
        {
            return;
        }
        pSocket->mutex.lock();
        // Drops every registration that routes to this channel, so no new request can reach it.
        for( uint64_t i = 0u; i < pSocket->registryCapacity; )
        {
            RpcRegistryEntry* pEntry = &pSocket->pRegistry[ i ];
            if( pEntry->id != 0u && pEntry->pChannel == pChannel )
            {
                // The shift may move another entry into this place: look at it again.
                removeEntry( pSocket, pEntry );
                continue;
            }
            ++i;
        }
        // Pending answers for this channel are forgotten; if they arrive, handleMessage traces
        // them as not found and frees them.
        for( ListNode* pNode = pSocket->pending.pFirst; pNode != nullptr; )
        {
            ListNode* pNext = pNode->pNext;
            if( toPending( pNode )->pChannel == pChannel )
            {
                pSocket->pending.remove( pNode );
                pSocket->freePending.pushBack( pNode );
            }
            pNode = pNext;
        }
        pSocket->mutex.unlock();
        // Requests still queued are released here. Entries a user popped earlier must not be
        // released after this.
        destroyChannelRecord( pSocket->pAllocator, pChannel );
    }

    bool RpcSocket::registerCommand( RpcChannel* pChannel, const RpcCommand* pCommand )
    {
        RpcSocket* pSocket = pChannel->pSocket;
        pSocket->mutex.lock();
        bool registered = false;
        // A second registration of the same id is refused and traced, even from the same channel.
        if( findEntry( pSocket, pCommand->id ) != nullptr )
        {
            traceError( "[rpc] Command '%08x' is still registered!\n", pCommand->id );
        }
        else
        {
            // Id 0 is refused because it marks empty slots. It also returns false when the table
            // is full.
            registered = pCommand->id != 0u && insertEntry( pSocket, pCommand->id, pCommand, pChannel );
        }
        pSocket->mutex.unlock();
        return registered;
    }

    bool RpcSocket::unregisterCommand( RpcChannel* pChannel, const RpcCommand* pCommand )
    {
        RpcSocket* pSocket = pChannel->pSocket;
        pSocket->mutex.lock();
        RpcRegistryEntry* pEntry = findEntry( pSocket, pCommand->id );
        // Only the channel that registered the id may remove it.
        const bool found = pEntry != nullptr && pEntry->pChannel == pChannel;
        if( found )
        {
            removeEntry( pSocket, pEntry );
        }
        pSocket->mutex.unlock();
        return found;
    }

    bool RpcSocket::isCommandRegistered( RpcSocket* pSocket, uint32_t commandId )
    {
        pSocket->mutex.lock();
        const bool found = findEntry( pSocket, commandId ) != nullptr;
        pSocket->mutex.unlock();
        return found;
    }

    bool RpcSocket::connect( RpcSocket* pSocket, const char* pServerName, uint16_t port )
    {
        // Any earlier session is stopped first, and its channels are told of the stop.
        stopSocket( pSocket );
        if( !startSocket( pSocket, false, 1u ) )
        {
            return false;
        }
        // A null message socket from the message system makes adoptMessageSocket undo the start
        // and return false.
        return adoptMessageSocket(
            pSocket, MessageSystem::createClientSocket( pSocket->pMessageSystem, pServerName, port, pSocket->pNotifier,
                                                        nullptr ) );
    }

    bool RpcSocket::listen( RpcSocket* pSocket, uint16_t port, uint64_t connectionCount )
    {
        stopSocket( pSocket );
        // A server needs at least one connection slot.
        if( connectionCount == 0u || !startSocket( pSocket, true, connectionCount ) )
        {
            return false;
        }
        return adoptMessageSocket( pSocket, MessageSystem::createServerSocket( pSocket->pMessageSystem, port,
                                                                               connectionCount, pSocket->pNotifier,
                                                                               nullptr ) );
    }

    void RpcSocket::disconnect( RpcSocket* pSocket ) { stopSocket( pSocket ); }

    uint32_t RpcSocket::getPeerAddress( RpcSocket* pSocket, uint64_t connectionIndex )
    {
        pSocket->mutex.lock();
        // Zero for an index out of range, a slot with no peer, or a stopped socket.
        const uint32_t address =
            connectionIndex < pSocket->connectionSlotCount ? pSocket->pPeerAddresses[ connectionIndex ] : 0u;
        pSocket->mutex.unlock();
        return address;
    }

    bool RpcChannel::sendRequest( RpcChannel* pChannel, const RpcCommand* pCommand, const void* pRequest,
                                  uint64_t userValue, uint64_t connectionIndex )
    {
        RpcSocket* pSocket = pChannel->pSocket;
        uint64_t size = 0u;
        // Measuring first gives the size to allocate. Connection indexes above 0xffff are refused.
        if( !measureValue( pChannel, pCommand->pRequestDescription, pRequest, &size ) || connectionIndex > 0xffffu )
        {
            return false;
        }
        MessageSocket* pMessageSocket = takeSender( pSocket );
        if( pMessageSocket == nullptr )
        {
            return false;
        }
        // Outside both locks: a full send queue or short memory holds up neither the channel's users nor the
        // socket's thread, which sorts what arrives under them.
        Message* pMessage = MessageSocket::allocateMessage( pMessageSocket, pCommand->id, uint32_t( size ),
                                                            uint32_t( connectionIndex ), pSocket->sendWaitNs );
        bool sent = false;
        if( pMessage != nullptr )
        {
            pChannel->mutex.lock();
            uint64_t written = 0u;
            // The value is encoded a second time into the channel buffer, and it is copied into
            // the message only if it comes out at the allocated size.
            const bool filled =
                writeValue( pChannel, pCommand->pRequestDescription, pRequest, &written ) && written == size;
            if( filled )
            {
                std::memcpy( getMessagePayload( pMessage ), pChannel->pBuffer, size );
            }
            pChannel->mutex.unlock();
            pSocket->mutex.lock();
            // A stop in the meantime dropped the requests that wait: this one would wait for ever.
            sent = filled && pSocket->pMessageSocket == pMessageSocket;
            // Commands without a response description expect no answer, so no pending record is
            // kept for them.
            if( sent && pCommand->pResponseDescription != nullptr )
            {
                ListNode* pNode = pSocket->freePending.pFirst;
                if( pNode != nullptr )
                {
                    pSocket->freePending.remove( pNode );
                }
                else
                {
                    // Every record waits: the oldest request is forgotten.
                    pNode = pSocket->pending.pFirst;
                    pSocket->pending.remove( pNode );
                }
                RpcPendingRequest* pPending = toPending( pNode );
                pPending->userValue = userValue;
                pPending->pChannel = pChannel;
                // The id the message got at allocation is the key an answer's ref is matched
                // against.
                pPending->messageId = pMessage->header.id;
                pSocket->pending.pushBack( pNode );
            }
            pSocket->mutex.unlock();
            if( sent )
            {
                MessageSocket::sendMessage( pMessageSocket, pMessage, ~0u );
            }
            else
            {
                // A message that is not sent goes back to the message socket, not to the allocator
                // table.
                MessageSocket::freeMessage( pMessageSocket, pMessage );
            }
        }
        // Reached on every path after a successful takeSender, so the count stopSocket waits on
        // always drops again.
        releaseSender( pSocket );
        return sent;
    }

    RpcRequest* RpcChannel::popRequest( RpcChannel* pChannel )
    {
        pChannel->mutex.lock();
        // Returns null when the queue is empty. Each request returned must later go to
        // rpc::release.
        RpcRequest* pRequest = popQueued( pChannel );
        pChannel->mutex.unlock();
        return pRequest;
    }

    namespace rpc
    {
        bool read( RpcRequest* pRequest, const ProtocolMessageTypeDescription* pDescription, void* pValue )
        {
            // A request carrying a message, including a connection-failed record, is decoded from
            // its payload bits. A payload too short for the description is traced and reported as
            // false.
            if( pRequest->pMessage != nullptr )
            {
                BitReadStream stream;
                stream.openBits( getMessagePayload( pRequest->pMessage ), uint64_t( pRequest->pMessage->header.size ) * 8u );
                if( !protocol::readMessageFromBitStream( pValue, &stream, pDescription ) )
                {
                    traceError( "[rpc] MessageData is not big enough!\n" );
                    return false;
                }
                return true;
            }
            // Internal commands without a message are built from the request's value. Stop
            // commands fill in nothing.
            switch( pRequest->commandId )
            {
            case RpcCommandId_ConnectionStarted:
                traceInfo( "[rpc] RpcSocketConnectionStartedCommand\n" );
                static_cast< RpcSocketConnectionStartedResponseMessage* >( pValue )->ipAddress = pRequest->value;
                return true;
            case RpcCommandId_ConnectionStopped:
                traceInfo( "[rpc] RpcSocketConnectionStoppedCommand\n" );
                return true;
            case RpcCommandId_ServerStarted:
                traceInfo( "[rpc] RpcSocketServerStartedCommand\n" );
                static_cast< RpcSocketServerStartedResponseMessage* >( pValue )->port = uint16_t( pRequest->value );
                return true;
            case RpcCommandId_ServerStopped:
                traceInfo( "[rpc] RpcSocketServerStoppedCommand\n" );
                return true;
            default:
                traceError( "[rpc] Unknown internal command id %08x!\n", pRequest->commandId );
                return false;
            }
        }

        bool sendResponse( RpcRequest* pRequest, const void* pResponse )
        {
            RpcChannel* pChannel = pRequest->pChannel;
            RpcSocket* pSocket = pChannel->pSocket;
            // Internal commands have no message to reply to, so they cannot be answered.
            if( pRequest->pMessage == nullptr )
            {
                return false;
            }
            pSocket->mutex.lock();
            // The response description is found from the request's command id in the registry.
            const RpcRegistryEntry* pEntry = findEntry( pSocket, pRequest->commandId );
            // Command records are constant tables: the description stays valid after the lock.
            const ProtocolMessageTypeDescription* pDescription =
                pEntry != nullptr ? pEntry->pCommand->pResponseDescription : nullptr;
            pSocket->mutex.unlock();
            MessageSocket* pMessageSocket = takeSender( pSocket );
            if( pMessageSocket == nullptr )
            {
                return false;
            }
            bool sent = false;
            uint64_t size = 0u;
            // An unknown id is traced, and the sender is still released below.
            if( pEntry == nullptr )
            {
                traceError( "[rpc] Unknown command '%08x'!\n", pRequest->commandId );
            }
            else if( measureValue( pChannel, pDescription, pResponse, &size ) )
            {
                // Outside both locks, as for requests.
                Message* pReply = MessageSocket::allocateReply( pMessageSocket, pRequest->pMessage, pRequest->commandId,
                                                                uint32_t( size ), pSocket->sendWaitNs );
                if( pReply != nullptr )
                {
                    pChannel->mutex.lock();
                    uint64_t written = 0u;
                    const bool filled = writeValue( pChannel, pDescription, pResponse, &written ) && written == size;
                    if( filled )
                    {
                        std::memcpy( getMessagePayload( pReply ), pChannel->pBuffer, size );
                    }
                    pChannel->mutex.unlock();
                    if( filled )
                    {
                        MessageSocket::sendMessage( pMessageSocket, pReply, ~0u );
                        sent = true;
                    }
                    else
                    {
                        MessageSocket::freeMessage( pMessageSocket, pReply );
                    }
                }
            }
            releaseSender( pSocket );
            return sent;
        }

        void release( RpcRequest* pRequest )
        {
            RpcChannel* pChannel = pRequest->pChannel;
            // The message is handed back and the entry returned to the pool; the request must not
            // be used after this call.
            freeMessageOfKind( getMessageTable( pChannel->pSocket ), pRequest->pMessage );
            pRequest->pMessage = nullptr;
            pChannel->mutex.lock();
            pChannel->entryPool.free( pRequest );
            pChannel->mutex.unlock();
        }
    }
}
