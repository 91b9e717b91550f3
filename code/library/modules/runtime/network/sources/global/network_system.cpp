/*
 * A worker thread carries out socket commands on behalf of any number of command queues. Callers
 * submit a command to a NetworkCommandQueue, which also writes one byte to a loopback socket pair
 * to wake the worker, and later retrieve it completed, waiting on the queue's event. Each worker
 * turn takes every submitted command, runs create and destroy commands if there are any, and
 * otherwise does one select pass over all healthy sockets; the turn ends by moving completed
 * commands back to their queues and signalling them. Commands and sockets are intrusive list nodes
 * that move between lists by relinking. Where locks nest they are taken in the order queueMutex,
 * then a queue's mutex, then socketMutex.
 */
#include "network/sources/global/network_system.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_range.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/event_notifier.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

namespace quor
{
    namespace
    {
        // The link at offset 0 is what makes the reinterpret casts from a ListNode to its record
        // valid.
        static_assert( std::is_standard_layout_v< NetworkCommand > && offsetof( NetworkCommand, link ) == 0u );
        static_assert( std::is_standard_layout_v< NetworkSocket > && offsetof( NetworkSocket, link ) == 0u );
        static_assert( offsetof( NetworkCommandQueue, link ) == 0u );

        // No real index reaches 255, because a set holds at most 64 sockets.
        constexpr uint8_t NotInSet = 255u;
        // When a connect is in flight, the select pass waits at most 50 ms instead of without
        // limit.
        constexpr uint64_t ConnectPollNs = 50000000u;
        // One drain reads at most 128 wake-up bytes; any surplus stays readable, so the next
        // select returns at once and reads more.
        constexpr uint64_t WakeUpDrainSize = 128u;

        NetworkCommand* toCommand( ListNode* pNode ) { return reinterpret_cast< NetworkCommand* >( pNode ); }
        NetworkSocket* toSocket( ListNode* pNode ) { return reinterpret_cast< NetworkSocket* >( pNode ); }
        NetworkCommandQueue* toQueue( ListNode* pNode ) { return reinterpret_cast< NetworkCommandQueue* >( pNode ); }

        // Answers null on an empty list, so it can drive a while loop until the list is empty.
        NetworkCommand* popFirst( List* pList )
        {
            ListNode* pNode = pList->pFirst;
            if( pNode == nullptr )
            {
                return nullptr;
            }
            pList->remove( pNode );
            return toCommand( pNode );
        }

        // Moves every node of the source behind those of the target, in order; answers whether any moved.
        bool moveAll( List* pTarget, List* pSource )
        {
            bool moved = false;
            while( ListNode* pNode = pSource->pFirst )
            {
                pSource->remove( pNode );
                pTarget->pushBack( pNode );
                moved = true;
            }
            return moved;
        }

        // The socket a command of types Connect to Write works on.
        NetworkSocket* getCommandSocket( const NetworkCommand* pCommand )
        {
            // The two create commands carry no socket and give null.
            switch( pCommand->type )
            {
            case NetworkCommandType_DestroySocket: return pCommand->destroySocket.pSocket;
            case NetworkCommandType_Connect: return pCommand->connect.pSocket;
            case NetworkCommandType_Accept: return pCommand->accept.pSocket;
            case NetworkCommandType_Read: return pCommand->read.pSocket;
            case NetworkCommandType_Write: return pCommand->write.pSocket;
            default: return nullptr;
            }
        }

        void signalQueue( NetworkCommandQueue* pQueue )
        {
            // The event releases retrieve; the optional notifier lets a caller wait on several
            // sources at once.
            pQueue->event.signal();
            if( pQueue->pNotifier != nullptr )
            {
                pQueue->pNotifier->signal();
            }
        }

        // Unlinks the command from the socket's pending list and hands it to the socket's completed commands.
        void completeCommand( NetworkSocket* pSocket, List* pPendingList, NetworkCommand* pCommand, ErrorId result )
        {
            pPendingList->remove( &pCommand->link );
            pCommand->result = uint8_t( result );
            pSocket->completed.pushBack( &pCommand->link );
        }

        // Reads are completed before writes, each list in submission order.
        void completeAllPending( NetworkSocket* pSocket, ErrorId result )
        {
            while( ListNode* pNode = pSocket->pendingReads.pFirst )
            {
                completeCommand( pSocket, &pSocket->pendingReads, toCommand( pNode ), result );
            }
            while( ListNode* pNode = pSocket->pendingWrites.pFirst )
            {
                completeCommand( pSocket, &pSocket->pendingWrites, toCommand( pNode ), result );
            }
        }

        // Placement new clears the record first. A client's limit starts at 1, and a server
        // overrides it with its requested client count.
        void initializeSocketRecord( NetworkSocket* pSocket, uint32_t kind, NetworkCommandQueue* pOwner,
                                     SocketHandle handle )
        {
            new( pSocket ) NetworkSocket{};
            pSocket->kind = kind;
            pSocket->pParent = nullptr;
            pSocket->pOwner = pOwner;
            pSocket->remoteAddress = getEmptyNetworkAddress();
            pSocket->localAddress = getEmptyNetworkAddress();
            pSocket->pendingReads.init();
            pSocket->pendingWrites.init();
            pSocket->completed.init();
            pSocket->handle = handle;
            pSocket->error = ErrorId_Ok;
            pSocket->readSetIndex = NotInSet;
            pSocket->writeSetIndex = NotInSet;
            pSocket->failedSetIndex = NotInSet;
            pSocket->clientCount = 0u;
            pSocket->maximumClientCount = 1u;
        }

        // The index is the set's count before the call, which is the slot a newly added handle
        // takes. A full set gives NotInSet, and a socket that is not in the set is never seen as
        // ready.
        uint8_t addToSet( SocketSet* pSet, SocketHandle handle )
        {
            const uint64_t index = pSet->count;
            if( !addSocketToSet( pSet, handle ) )
            {
                return NotInSet;
            }
            return uint8_t( index );
        }

        // The NotInSet test also keeps the shift below 64, since shifting a u64 by 255 is
        // undefined.
        bool isMaskSet( uint64_t mask, uint8_t index ) { return index != NotInSet && ( mask >> index & 1u ) != 0u; }

        const char* getErrorName( uint8_t error ) { return getErrorText( error ); }

        // On failure both ends are set to none; create checks the read end to tell that the pair
        // is missing.
        void createWakeUpPair( NetworkSystem* pSystem )
        {
            const SocketPair pair = createSocketPair();
            if( pair.error != ErrorId_Ok )
            {
                pSystem->wakeUpRead.handle = InvalidSocketHandle;
                pSystem->wakeUpWrite.handle = InvalidSocketHandle;
                return;
            }
            pSystem->wakeUpRead.handle = pair.first;
            pSystem->wakeUpWrite.handle = pair.second;
        }

        // Each end is closed only if it exists, and both are then set to none, so calling this
        // twice closes nothing twice.
        void closeWakeUpPair( NetworkSystem* pSystem )
        {
            if( pSystem->wakeUpRead.handle != InvalidSocketHandle )
            {
                closeSocket( pSystem->wakeUpRead.handle );
            }
            if( pSystem->wakeUpWrite.handle != InvalidSocketHandle )
            {
                closeSocket( pSystem->wakeUpWrite.handle );
            }
            pSystem->wakeUpRead.handle = InvalidSocketHandle;
            pSystem->wakeUpWrite.handle = InvalidSocketHandle;
        }

        // Intake: every submitted command leaves its queue's submitted list for a management list, a socket's
        // pending list, or (on a socket that already failed) the queue's completed list.
        void takeSubmittedCommands( NetworkSystem* pSystem )
        {
            // queueMutex keeps the queue list stable while it is walked; each queue's mutex guards
            // its submitted and completed lists against submit and retrieve.
            pSystem->queueMutex.lock();
            for( ListNode* pQueueNode = pSystem->queues.pFirst; pQueueNode != nullptr; pQueueNode = pQueueNode->pNext )
            {
                NetworkCommandQueue* pQueue = toQueue( pQueueNode );
                bool completedAny = false;
                pQueue->mutex.lock();
                while( NetworkCommand* pCommand = popFirst( &pQueue->submitted ) )
                {
                    // Every result starts as ErrorId_InvalidState until a later step writes the
                    // real one.
                    pCommand->result = ErrorId_InvalidState;
                    switch( pCommand->type )
                    {
                    // The output socket pointers are cleared here, so a failed create reports
                    // null.
                    case NetworkCommandType_CreateClientSocket:
                        pCommand->createClientSocket.pClientSocket = nullptr;
                        pQueue->management.pushBack( &pCommand->link );
                        break;
                    case NetworkCommandType_CreateServerSocket:
                        pCommand->createServerSocket.pServerSocket = nullptr;
                        pQueue->management.pushBack( &pCommand->link );
                        break;
                    case NetworkCommandType_DestroySocket:
                        pQueue->management.pushBack( &pCommand->link );
                        break;
                    case NetworkCommandType_Connect:
                    case NetworkCommandType_Accept:
                    case NetworkCommandType_Read:
                    case NetworkCommandType_Write:
                    {
                        NetworkSocket* pSocket = getCommandSocket( pCommand );
                        // A socket that already failed answers at once with its stored error,
                        // without waiting in any socket list.
                        if( pSocket->error != ErrorId_Ok )
                        {
                            pCommand->result = pSocket->error;
                            pQueue->completed.pushBack( &pCommand->link );
                            completedAny = true;
                            break;
                        }
                        // An Accept waits among the reads because a listener reports a pending
                        // connection as readable. A Connect waits among the writes because a
                        // finished non-blocking connect shows as writable.
                        if( pCommand->type == NetworkCommandType_Accept )
                        {
                            pCommand->accept.pClientSocket = nullptr;
                            pCommand->accept.remoteAddress = getEmptyNetworkAddress();
                            pCommand->accept.localAddress = getEmptyNetworkAddress();
                            pSocket->pendingReads.pushBack( &pCommand->link );
                        }
                        else if( pCommand->type == NetworkCommandType_Read )
                        {
                            pCommand->read.bytesRead = 0u;
                            pSocket->pendingReads.pushBack( &pCommand->link );
                        }
                        else
                        {
                            if( pCommand->type == NetworkCommandType_Write )
                            {
                                pCommand->write.bytesWritten = 0u;
                            }
                            pSocket->pendingWrites.pushBack( &pCommand->link );
                        }
                        break;
                    }
                    default:
                        // An unknown type ends the process instead of leaving a command that could
                        // never complete.
                        endProcess( "[network] invalid network command type %u, ending the process\n", pCommand->type );
                    }
                }
                pQueue->mutex.unlock();
                // The queue is signalled only after its mutex is released.
                if( completedAny )
                {
                    signalQueue( pQueue );
                }
            }
            pSystem->queueMutex.unlock();
        }

        // The pool is checked before the system socket is made, so a full pool never creates a
        // handle that would then need closing. The new record belongs to the submitting queue,
        // which later receives its commands' completions.
        ErrorId executeCreateClientSocket( NetworkSystem* pSystem, NetworkCommandQueue* pQueue,
                                           NetworkCommand* pCommand )
        {
            pSystem->socketMutex.lock();
            ErrorId result = ErrorId_OutOfHandles;
            if( !pSystem->socketPool.isFull() )
            {
                const SocketResult created = createNetworkSocket( pCommand->createClientSocket.socketType,
                                                                  SocketFlags_NonBlocking | SocketFlags_NoDelay );
                result = created.error;
                if( created.error == ErrorId_Ok )
                {
                    NetworkSocket* pSocket = static_cast< NetworkSocket* >( pSystem->socketPool.allocate() );
                    initializeSocketRecord( pSocket, NetworkSocketKind_Client, pQueue, created.value );
                    pSystem->sockets.pushBack( &pSocket->link );
                    pCommand->createClientSocket.pClientSocket = pSocket;
                }
            }
            pSystem->socketMutex.unlock();
            return result;
        }

        // The steps are create, bind, listen with maximumClientCount as the backlog, and then
        // reading the bound address back into the command, so a requested port of 0 reports the
        // port that was actually chosen. If any step fails, the handle is closed when it was
        // created, and no record is taken from the pool.
        ErrorId executeCreateServerSocket( NetworkSystem* pSystem, NetworkCommandQueue* pQueue,
                                           NetworkCommand* pCommand )
        {
            NetworkCommand::CreateServerSocketFields* pFields = &pCommand->createServerSocket;
            pSystem->socketMutex.lock();
            if( pSystem->socketPool.isFull() )
            {
                pSystem->socketMutex.unlock();
                return ErrorId_OutOfHandles;
            }
            const SocketResult created =
                createNetworkSocket( pFields->socketType, SocketFlags_NonBlocking | SocketFlags_NoDelay );
            ErrorId result = created.error;
            if( result == ErrorId_Ok )
            {
                result = bindSocket( created.value, pFields->address );
            }
            if( result == ErrorId_Ok )
            {
                result = listenSocket( created.value, int32_t( pFields->maximumClientCount ) );
            }
            if( result == ErrorId_Ok )
            {
                result = getSocketLocalAddress( &pFields->address, created.value );
            }
            if( result != ErrorId_Ok )
            {
                if( created.error == ErrorId_Ok )
                {
                    closeSocket( created.value );
                }
                pSystem->socketMutex.unlock();
                return result;
            }
            NetworkSocket* pSocket = static_cast< NetworkSocket* >( pSystem->socketPool.allocate() );
            initializeSocketRecord( pSocket, NetworkSocketKind_Server, pQueue, created.value );
            pSocket->maximumClientCount = pFields->maximumClientCount;
            pSocket->localAddress = pFields->address;
            pSystem->sockets.pushBack( &pSocket->link );
            pFields->pServerSocket = pSocket;
            const char* pEmptyText = "";
            // The empty range fills the %k slot for a name that this command does not carry.
            traceInfo( "[network] createserversocket: '%k' %p %d, listen: %k\n", StringRange{ pEmptyText, pEmptyText },
                       static_cast< const void* >( pSocket ), int32_t( created.value ), pFields->address );
            pSystem->socketMutex.unlock();
            return ErrorId_Ok;
        }

        ErrorId executeDestroySocket( NetworkSystem* pSystem, NetworkCommand* pCommand )
        {
            // The record is freed at the end, so every pointer to it must be gone first. Pending
            // commands are completed, the socket is unlinked, the parent's count drops, and
            // children lose their parent pointer, all before the handle is closed and the record
            // is returned to the pool.
            NetworkSocket* pSocket = pCommand->destroySocket.pSocket;
            // Whatever waits on the socket goes back to the queue that owns the socket, which is the one that
            // counts those commands in flight.
            NetworkCommandQueue* pOwner = pSocket->pOwner;
            pOwner->mutex.lock();
            completeAllPending( pSocket, ErrorId_ConnectionClosed );
            // The socket's completed commands, including those just finished, go straight to the
            // owner's completed list rather than waiting for the delivery step, because the record
            // is freed below.
            const bool moved = moveAll( &pOwner->completed, &pSocket->completed );
            pOwner->mutex.unlock();
            if( moved )
            {
                signalQueue( pOwner );
            }

            pSystem->socketMutex.lock();
            pSystem->sockets.remove( &pSocket->link );
            // The parent's count is checked for zero before it is decremented, so the unsigned
            // count cannot wrap.
            if( pSocket->pParent != nullptr && pSocket->pParent->clientCount > 0u )
            {
                --pSocket->pParent->clientCount;
            }
            // Clearing children's parent pointers keeps a later destroy of a child from touching
            // the freed server record.
            for( ListNode* pNode = pSystem->sockets.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                if( toSocket( pNode )->pParent == pSocket )
                {
                    toSocket( pNode )->pParent = nullptr;
                }
            }
            closeSocket( pSocket->handle );
            pSocket->handle = InvalidSocketHandle;
            pSystem->socketPool.free( pSocket );
            pSystem->socketMutex.unlock();
            return ErrorId_Ok;
        }

        // Answers whether any command was executed.
        bool executeManagementCommands( NetworkSystem* pSystem )
        {
            bool executed = false;
            pSystem->queueMutex.lock();
            for( ListNode* pQueueNode = pSystem->queues.pFirst; pQueueNode != nullptr; pQueueNode = pQueueNode->pNext )
            {
                NetworkCommandQueue* pQueue = toQueue( pQueueNode );
                // Only the worker touches the management lists, under "NetworkSystemQueue".
                while( NetworkCommand* pCommand = popFirst( &pQueue->management ) )
                {
                    // The default case can only be DestroySocket, because intake puts only the two
                    // create types and DestroySocket on the management lists.
                    ErrorId result = ErrorId_Ok;
                    switch( pCommand->type )
                    {
                    case NetworkCommandType_CreateClientSocket:
                        result = executeCreateClientSocket( pSystem, pQueue, pCommand );
                        break;
                    case NetworkCommandType_CreateServerSocket:
                        result = executeCreateServerSocket( pSystem, pQueue, pCommand );
                        break;
                    default:
                        result = executeDestroySocket( pSystem, pCommand );
                        break;
                    }
                    pCommand->result = uint8_t( result );
                    // managementDone holds finished management commands until
                    // deliverCompletedCommands moves them, under the queue's mutex, to the queue's
                    // completed list.
                    pQueue->managementDone.pushBack( &pCommand->link );
                    executed = true;
                }
            }
            pSystem->queueMutex.unlock();
            return executed;
        }

        // The connect's outcome comes from the socket's pending error, then the peer and local
        // addresses; a failure at any step completes the Connect with that step's error. On
        // success the addresses are copied to the record, and the client count goes up, marking
        // the socket as connected.
        void finishConnect( NetworkSocket* pSocket, NetworkCommand* pCommand )
        {
            ErrorId result = getSocketError( pSocket->handle );
            if( result == ErrorId_Ok )
            {
                result = getSocketPeerAddress( &pCommand->connect.target, pSocket->handle );
            }
            if( result == ErrorId_Ok )
            {
                result = getSocketLocalAddress( &pCommand->connect.localAddress, pSocket->handle );
            }
            if( result != ErrorId_Ok )
            {
                completeCommand( pSocket, &pSocket->pendingWrites, pCommand, result );
                return;
            }
            pSocket->localAddress = pCommand->connect.localAddress;
            ++pSocket->clientCount;
            pSocket->remoteAddress = pCommand->connect.target;
            completeCommand( pSocket, &pSocket->pendingWrites, pCommand, ErrorId_Ok );
            traceInfo( "[network] connected: (%k)\n", *pCommand );
        }

        // Step 2 of the select pass for one socket; answers whether a connect is in progress.
        bool prepareSocket( NetworkSystem* pSystem, NetworkSocket* pSocket )
        {
            // All three indices are reset, because the sets are rebuilt on every pass and indices
            // from the last pass would point at other sockets.
            pSocket->readSetIndex = NotInSet;
            pSocket->writeSetIndex = NotInSet;
            pSocket->failedSetIndex = NotInSet;
            const bool hasReads = !pSocket->pendingReads.isEmpty();
            // Any socket with pending work is watched for failure, so a broken connection ends its
            // waiting commands.
            if( hasReads || !pSocket->pendingWrites.isEmpty() )
            {
                pSocket->failedSetIndex = addToSet( &pSystem->failedSet, pSocket->handle );
            }
            if( hasReads )
            {
                pSocket->readSetIndex = addToSet( &pSystem->readSet, pSocket->handle );
            }
            ListNode* pFirstWrite = pSocket->pendingWrites.pFirst;
            if( pFirstWrite == nullptr )
            {
                return false;
            }
            NetworkCommand* pCommand = toCommand( pFirstWrite );
            // On the first pass the connect is started; a would-block (ErrorId_TimeOut) marks it
            // started, and writability then reports its end. An immediate success or failure
            // completes it now. The answer is true only while a connect is in flight, which makes
            // the caller use the short wait.
            if( pCommand->type == NetworkCommandType_Connect )
            {
                if( pCommand->connect.connectStarted )
                {
                    pSocket->writeSetIndex = addToSet( &pSystem->writeSet, pSocket->handle );
                    return true;
                }
                const ErrorId connectResult = connectSocket( pSocket->handle, pCommand->connect.target );
                if( connectResult == ErrorId_TimeOut )
                {
                    pCommand->connect.connectStarted = true;
                    pSocket->writeSetIndex = addToSet( &pSystem->writeSet, pSocket->handle );
                    return true;
                }
                if( connectResult == ErrorId_Ok )
                {
                    finishConnect( pSocket, pCommand );
                }
                else
                {
                    pCommand->result = uint8_t( connectResult );
                    traceError( "[network] connect error %s (%k)\n", getErrorName( connectResult ), *pCommand );
                    completeCommand( pSocket, &pSocket->pendingWrites, pCommand, connectResult );
                }
                return false;
            }
            // Only the head of the write list matters: a write queued behind a Connect is not
            // watched until the connect completes.
            pSocket->writeSetIndex = addToSet( &pSystem->writeSet, pSocket->handle );
            return false;
        }

        void setSocketFailure( NetworkSocket* pSocket, ErrorId error )
        {
            pSocket->error = uint8_t( error );
        }

        // A time-out means no connection was waiting, and the Accept stays pending. Any other
        // error marks the server as failed.
        void runAccept( NetworkSystem* pSystem, NetworkSocket* pServer, NetworkCommand* pCommand )
        {
            NetworkAddress peerAddress = getEmptyNetworkAddress();
            const SocketResult accepted = acceptSocket( pServer->handle, &peerAddress );
            if( accepted.error == ErrorId_TimeOut )
            {
                return;
            }
            if( accepted.error != ErrorId_Ok )
            {
                traceError( "[network] accept error %s (%k)\n", getErrorName( accepted.error ), *pCommand );
                setSocketFailure( pServer, accepted.error );
                completeCommand( pServer, &pServer->pendingReads, pCommand, accepted.error );
                return;
            }
            pCommand->accept.remoteAddress = peerAddress;
            // A full server turns the connection away at once and keeps waiting for a free place.
            if( pServer->clientCount >= pServer->maximumClientCount || pSystem->socketPool.isFull() ||
                !setSocketNonBlocking( accepted.value ) || !setSocketNoDelay( accepted.value ) )
            {
                closeSocket( accepted.value );
                return;
            }
            getSocketLocalAddress( &pCommand->accept.localAddress, accepted.value );
            NetworkSocket* pClient = static_cast< NetworkSocket* >( pSystem->socketPool.allocate() );
            initializeSocketRecord( pClient, NetworkSocketKind_Client, pServer->pOwner, accepted.value );
            pClient->pParent = pServer;
            // A client starts with a count of 1, the same mark finishConnect gives a connected
            // client socket.
            pClient->clientCount = 1u;
            pClient->localAddress = pCommand->accept.localAddress;
            pClient->remoteAddress = pCommand->accept.remoteAddress;
            // The client goes to acceptedSockets because the caller is still walking the socket
            // list; it joins that list after the walk.
            pSystem->acceptedSockets.pushBack( &pClient->link );
            ++pServer->clientCount;
            pCommand->accept.pClientSocket = pClient;
            completeCommand( pServer, &pServer->pendingReads, pCommand, ErrorId_Ok );
            traceInfo( "[network] accepted: (%k)\n", *pCommand );
        }

        // A Read completes after the first receive that yields bytes; it does not wait for a full
        // buffer. Example: a capacity of 100 and a receive of 40 complete the Read with bytesRead
        // 40 and ErrorId_Ok. An error other than a time-out marks the socket as failed.
        void runRead( NetworkSocket* pSocket, NetworkCommand* pCommand )
        {
            NetworkCommand::ReadFields* pFields = &pCommand->read;
            const SocketResult received =
                receiveFromStreamSocket( pSocket->handle, static_cast< uint8_t* >( pFields->pBuffer ) + pFields->bytesRead,
                                         pFields->capacity - pFields->bytesRead );
            // A readiness that yields nothing (would block) keeps the Read waiting for real data.
            if( received.error == ErrorId_Ok && received.value == 0u && pFields->capacity > pFields->bytesRead )
            {
                return;
            }
            pFields->bytesRead += received.value;
            if( received.error != ErrorId_Ok && received.error != ErrorId_TimeOut )
            {
                traceError( "[network] read error %s (%k)\n", getErrorName( received.error ), *pCommand );
                setSocketFailure( pSocket, received.error );
            }
            completeCommand( pSocket, &pSocket->pendingReads, pCommand, received.error );
        }

        // A Write stays at the head until all of its bytes are sent. Example: for 5,000 bytes, a
        // send of 3,000 leaves bytesWritten at 3,000 and the command pending; the next writable
        // pass sends the remaining 2,000 and completes it. A would-block completes with
        // ErrorId_TimeOut without failing the socket.
        void runWrite( NetworkSocket* pSocket, NetworkCommand* pCommand )
        {
            NetworkCommand::WriteFields* pFields = &pCommand->write;
            const SocketResult sent = sendToStreamSocket(
                pSocket->handle, static_cast< const uint8_t* >( pFields->pData ) + pFields->bytesWritten,
                pFields->size - pFields->bytesWritten );
            pFields->bytesWritten += sent.value;
            if( sent.error == ErrorId_Ok )
            {
                if( pFields->bytesWritten == pFields->size )
                {
                    completeCommand( pSocket, &pSocket->pendingWrites, pCommand, ErrorId_Ok );
                }
                return;
            }
            if( sent.error == ErrorId_TimeOut )
            {
                completeCommand( pSocket, &pSocket->pendingWrites, pCommand, ErrorId_TimeOut );
                return;
            }
            traceWarning( "[network] write error %s (%k)\n", getErrorName( sent.error ), *pCommand );
            setSocketFailure( pSocket, sent.error );
            completeCommand( pSocket, &pSocket->pendingWrites, pCommand, sent.error );
        }

        // Each pass runs at most the head command of each list. The write step is skipped when the
        // read step has just failed the socket.
        void runSocketOperations( NetworkSystem* pSystem, NetworkSocket* pSocket, const SocketReadyMasks& masks )
        {
            const bool readable = isMaskSet( masks.readable, pSocket->readSetIndex );
            const bool writable = isMaskSet( masks.writable, pSocket->writeSetIndex );
            const bool failed = isMaskSet( masks.failed, pSocket->failedSetIndex );

            if( ListNode* pNode = pSocket->pendingReads.pFirst )
            {
                NetworkCommand* pCommand = toCommand( pNode );
                if( failed )
                {
                    completeCommand( pSocket, &pSocket->pendingReads, pCommand, ErrorId_ConnectionClosed );
                }
                else if( readable )
                {
                    if( pCommand->type == NetworkCommandType_Accept )
                    {
                        runAccept( pSystem, pSocket, pCommand );
                    }
                    else
                    {
                        runRead( pSocket, pCommand );
                    }
                }
            }
            if( ListNode* pNode = pSocket->pendingWrites.pFirst; pNode != nullptr && pSocket->error == ErrorId_Ok )
            {
                NetworkCommand* pCommand = toCommand( pNode );
                if( pCommand->type == NetworkCommandType_Connect )
                {
                    if( failed )
                    {
                        // A connect reported as failed with no pending error is given
                        // ErrorId_ConnectionRefused, so it can never complete as Ok.
                        ErrorId result = getSocketError( pSocket->handle );
                        result = result == ErrorId_Ok ? ErrorId_ConnectionRefused : result;
                        completeCommand( pSocket, &pSocket->pendingWrites, pCommand, result );
                    }
                    else if( writable )
                    {
                        finishConnect( pSocket, pCommand );
                    }
                }
                else if( failed )
                {
                    completeCommand( pSocket, &pSocket->pendingWrites, pCommand, ErrorId_ConnectionClosed );
                }
                else if( writable )
                {
                    runWrite( pSocket, pCommand );
                }
            }
            // Once the socket has failed, every command still waiting is finished with
            // ErrorId_ConnectionClosed, and the socket is left out of later passes.
            if( pSocket->error != ErrorId_Ok )
            {
                completeAllPending( pSocket, ErrorId_ConnectionClosed );
            }
        }

        void drainWakeUpSocket( NetworkSystem* pSystem )
        {
            uint8_t buffer[ WakeUpDrainSize ];
            const SocketResult received = receiveFromStreamSocket( pSystem->wakeUpRead.handle, buffer, sizeof( buffer ) );
            if( received.error == ErrorId_Ok )
            {
                return;
            }
            if( received.error == ErrorId_NoConnection || received.error == ErrorId_NetworkDown ||
                received.error == ErrorId_ConnectionClosed )
            {
                traceInfo( "[network] Recreating internal operation socket pair!\n" );
                // Submitters write to the pair under this lock.
                pSystem->queueMutex.lock();
                closeWakeUpPair( pSystem );
                createWakeUpPair( pSystem );
                if( pSystem->wakeUpRead.handle == InvalidSocketHandle )
                {
                    traceInfo( "ARGH\n" );
                }
                pSystem->queueMutex.unlock();
            }
            traceError( "[network] wakeup socket has read error '%s'\n", getErrorName( received.error ) );
        }

        void runSelectPass( NetworkSystem* pSystem )
        {
            // The sets are cleared first, so the wake-up read end takes index 0 in the read and
            // failed sets, and the write end index 1 in the failed set.
            clearSocketSet( &pSystem->readSet );
            clearSocketSet( &pSystem->writeSet );
            clearSocketSet( &pSystem->failedSet );
            NetworkWakeUpEnd* pRead = &pSystem->wakeUpRead;
            NetworkWakeUpEnd* pWrite = &pSystem->wakeUpWrite;
            pRead->readSetIndex = addToSet( &pSystem->readSet, pRead->handle );
            pRead->failedSetIndex = addToSet( &pSystem->failedSet, pRead->handle );
            pWrite->failedSetIndex = addToSet( &pSystem->failedSet, pWrite->handle );

            bool connecting = false;
            pSystem->socketMutex.lock();
            for( ListNode* pNode = pSystem->sockets.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                NetworkSocket* pSocket = toSocket( pNode );
                if( pSocket->error == ErrorId_Ok )
                {
                    // prepareSocket is called before the or, so short-circuit evaluation can never
                    // skip it for later sockets.
                    connecting = prepareSocket( pSystem, pSocket ) || connecting;
                }
            }
            pSystem->socketMutex.unlock();

            SocketReadyMasks masks{ 0u, 0u, 0u };
            // socketMutex is released during the wait, so destroy commands and other lock holders
            // are not blocked by a select that may wait without limit.
            const ErrorId waited = waitForAsyncOperationResult( &masks, &pSystem->readSet, &pSystem->writeSet,
                                                                &pSystem->failedSet,
                                                                connecting ? ConnectPollNs : WaitForeverNs );
            // A time-out only means that nothing became ready; the turn goes on to delivery.
            if( waited == ErrorId_TimeOut )
            {
                return;
            }
            if( waited != ErrorId_Ok )
            {
                traceError( "[network] select reports error '%s'\n", getErrorName( waited ) );
                return;
            }
            // A failed wake-up end ends the pass before any socket is serviced.
            if( isMaskSet( masks.failed, pRead->failedSetIndex ) || isMaskSet( masks.failed, pWrite->failedSetIndex ) )
            {
                traceError( "[network] wakeup socket is in error state\n" );
                return;
            }
            if( isMaskSet( masks.readable, pRead->readSetIndex ) )
            {
                drainWakeUpSocket( pSystem );
            }

            pSystem->socketMutex.lock();
            for( ListNode* pNode = pSystem->sockets.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                NetworkSocket* pSocket = toSocket( pNode );
                if( pSocket->error == ErrorId_Ok )
                {
                    runSocketOperations( pSystem, pSocket, masks );
                }
            }
            // Sockets accepted during the walk join the main list only now, so they enter the next
            // pass.
            while( ListNode* pNode = pSystem->acceptedSockets.pFirst )
            {
                pSystem->acceptedSockets.remove( pNode );
                pSystem->sockets.pushBack( pNode );
            }
            pSystem->socketMutex.unlock();
        }

        // Every queue's mutex is held from the first move until its signal, so callers never see a
        // queue's completions half-delivered. Management results land first, then each socket's
        // completed commands go to its owner queue. Queues with new completions are signalled
        // after their mutex is released.
        void deliverCompletedCommands( NetworkSystem* pSystem )
        {
            pSystem->queueMutex.lock();
            for( ListNode* pNode = pSystem->queues.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                NetworkCommandQueue* pQueue = toQueue( pNode );
                pQueue->mutex.lock();
                // The flag is assigned, not ORed, which also clears any value left from an earlier
                // turn.
                pQueue->completionsPending = moveAll( &pQueue->completed, &pQueue->managementDone );
            }
            pSystem->socketMutex.lock();
            for( ListNode* pNode = pSystem->sockets.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                NetworkSocket* pSocket = toSocket( pNode );
                if( moveAll( &pSocket->pOwner->completed, &pSocket->completed ) )
                {
                    pSocket->pOwner->completionsPending = true;
                }
            }
            pSystem->socketMutex.unlock();
            for( ListNode* pNode = pSystem->queues.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                NetworkCommandQueue* pQueue = toQueue( pNode );
                const bool received = pQueue->completionsPending;
                pQueue->completionsPending = false;
                pQueue->mutex.unlock();
                if( received )
                {
                    signalQueue( pQueue );
                }
            }
            pSystem->queueMutex.unlock();
        }

        // A turn that ran management commands skips the select, so a create or destroy never waits
        // behind a blocking select, and the next turn's select sees the new socket list.
        uint32_t runWorker( NativeThread* pThread )
        {
            NetworkSystem* pSystem = static_cast< NetworkSystem* >( pThread->pArgument );
            while( !pThread->stopRequested.load() )
            {
                takeSubmittedCommands( pSystem );
                if( !executeManagementCommands( pSystem ) )
                {
                    runSelectPass( pSystem );
                }
                deliverCompletedCommands( pSystem );
            }
            return 0u;
        }

        // Carves a pool over one block; false (the pool's own report traced) when the block is missing or unusable.
        bool createPool( MemoryAllocator* pAllocator, void** ppBlock, BasePoolAllocator* pPool, uint64_t capacity,
                         uint64_t elementSize, const char* pName )
        {
            *ppBlock = nullptr;
            // A capacity of 0 needs no block and counts as success.
            if( capacity == 0u )
            {
                return true;
            }
            *ppBlock = pAllocator->allocate( capacity * elementSize, 16u, 0u, pName );
            pPool->create( MemoryRange{ *ppBlock, *ppBlock == nullptr ? 0u : capacity * elementSize }, elementSize );
            // The pool must fit exactly the requested count; an allocation that failed gives a
            // capacity of 0 and so fails the check.
            return pPool->capacity == capacity;
        }

        // Used both on a failed create and on destroy, so every step here must cope with a part
        // that was never set up. stopWinSock pairs with the startWinSock that create always
        // reaches.
        void releaseSystem( MemoryAllocator* pAllocator, NetworkSystem* pSystem )
        {
            // Sockets still alive at the end are closed so that no handle outlives the system.
            for( ListNode* pNode = pSystem->sockets.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                closeSocket( toSocket( pNode )->handle );
            }
            closeWakeUpPair( pSystem );
            MemoryAllocator::freeIfSet( pAllocator, pSystem->pQueueBlock );
            MemoryAllocator::freeIfSet( pAllocator, pSystem->pSocketBlock );
            pSystem->socketMutex.destroy();
            pSystem->queueMutex.destroy();
            stopWinSock();
            MemoryAllocator::deleteObject( pAllocator, pSystem );
        }
    }

    const char* getNetworkCommandTypeName( uint32_t type )
    {
        static const char* const s_names[] = { "CreateClientSocket", "CreateServerSocket", "DestroySocket", "Connect",
                                               "Accept",             "Read",               "Write" };
        return type < sizeof( s_names ) / sizeof( s_names[ 0 ] ) ? s_names[ type ] : "???";
    }

    NetworkSystem* NetworkSystem::create( MemoryAllocator* pAllocator, const NetworkSystemParameters& parameters )
    {
        // Counts above the limit are rejected before anything is allocated.
        if( parameters.socketCount > NetworkSystemMaximumSocketCount )
        {
            traceError( "[network] A network system serves at most %u sockets, not %u\n", NetworkSystemMaximumSocketCount,
                        parameters.socketCount );
            return nullptr;
        }
        NetworkSystem* pSystem = newObject< NetworkSystem >( pAllocator, QUOR_NEW_NAME( NetworkSystem ) );
        if( pSystem == nullptr )
        {
            return nullptr;
        }
        pSystem->pAllocator = pAllocator;
        pSystem->pQueueBlock = nullptr;
        pSystem->pSocketBlock = nullptr;
        pSystem->queues.init();
        pSystem->sockets.init();
        pSystem->acceptedSockets.init();
        pSystem->wakeUpRead = NetworkWakeUpEnd{ InvalidSocketHandle, 0u, NotInSet, NotInSet, NotInSet };
        pSystem->wakeUpWrite = NetworkWakeUpEnd{ InvalidSocketHandle, 0u, NotInSet, NotInSet, NotInSet };
        clearSocketSet( &pSystem->readSet );
        clearSocketSet( &pSystem->writeSet );
        clearSocketSet( &pSystem->failedSet );
        // The library is started before any step that can fail, so releaseSystem's stopWinSock
        // always has a matching start.
        startWinSock();

        if( !pSystem->socketMutex.create( "NetworkSystemSocket" ) || !pSystem->queueMutex.create( "NetworkSystemQueue" ) ||
            !createPool( pAllocator, &pSystem->pQueueBlock, &pSystem->queuePool, parameters.queueCount,
                         sizeof( NetworkCommandQueue ), "NetworSystemQueues" ) ||
            !createPool( pAllocator, &pSystem->pSocketBlock, &pSystem->socketPool, parameters.socketCount,
                         sizeof( NetworkSocket ), "NetworSystemSockets" ) )
        {
            releaseSystem( pAllocator, pSystem );
            return nullptr;
        }
        // The wake-up pair must exist before the thread starts, because the worker's first select
        // waits on it.
        createWakeUpPair( pSystem );
        if( pSystem->wakeUpRead.handle == InvalidSocketHandle ||
            !pSystem->thread.create( pAllocator, "NetworkSystem", &runWorker, ThreadPriority_AboveNormal, 0u, -1 ) )
        {
            releaseSystem( pAllocator, pSystem );
            return nullptr;
        }
        pSystem->thread.start( pSystem );
        return pSystem;
    }

    // The stop request alone would not end a worker blocked in select without limit; the wake-up
    // byte makes that select return, so the loop can see the request.
    void NetworkSystem::destroy( MemoryAllocator* pAllocator, NetworkSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return;
        }
        if( pSystem->thread.started )
        {
            pSystem->thread.stopRequested.store( true );
            pSystem->wakeUp();
        }
        pSystem->thread.join( pAllocator );
        releaseSystem( pAllocator, pSystem );
    }

    ErrorId NetworkSystem::wakeUp()
    {
        static const uint8_t s_wakeUpByte = '*';
        queueMutex.lock();
        // A send that would block finds bytes still unread in the pair: the worker wakes for those anyway, so
        // waiting here for room (while holding the lock the worker needs to drain them) would gain nothing.
        const SocketResult sent = sendToStreamSocket( wakeUpWrite.handle, &s_wakeUpByte, 1u );
        queueMutex.unlock();
        return sent.error;
    }

    // The queue is taken from the pool and linked under queueMutex, so the worker never meets a
    // half-built queue. A full pool, or a failed mutex or event, gives null.
    NetworkCommandQueue* NetworkCommandQueue::create( NetworkSystem* pSystem, EventNotifier* pNotifier )
    {
        pSystem->queueMutex.lock();
        NetworkCommandQueue* pQueue = static_cast< NetworkCommandQueue* >( pSystem->queuePool.allocate() );
        if( pQueue == nullptr )
        {
            pSystem->queueMutex.unlock();
            return nullptr;
        }
        new( pQueue ) NetworkCommandQueue{};
        pQueue->pSystem = pSystem;
        pQueue->pNotifier = pNotifier;
        pQueue->completionsPending = false;
        pQueue->inFlightCount = 0u;
        pQueue->submitted.init();
        pQueue->completed.init();
        pQueue->management.init();
        pQueue->managementDone.init();
        // On failure both objects are destroyed, whichever of them was created, and the slot goes
        // back to the pool.
        if( !pQueue->mutex.create( "NetworkCommandQueue" ) || !pQueue->event.create( "NetworkCommandQueue", false ) )
        {
            pQueue->mutex.destroy();
            pQueue->event.destroy();
            pSystem->queuePool.free( pQueue );
            pSystem->queueMutex.unlock();
            return nullptr;
        }
        pSystem->queues.pushBack( &pQueue->link );
        pSystem->queueMutex.unlock();
        return pQueue;
    }

    // Unlinking under queueMutex stops the worker from visiting the queue before its memory goes
    // back to the pool.
    void NetworkCommandQueue::destroy( NetworkSystem* pSystem, NetworkCommandQueue* pQueue )
    {
        if( pQueue == nullptr )
        {
            return;
        }
        pSystem->queueMutex.lock();
        pSystem->queues.remove( &pQueue->link );
        pQueue->mutex.destroy();
        pQueue->event.destroy();
        pQueue->~NetworkCommandQueue();
        pSystem->queuePool.free( pQueue );
        pSystem->queueMutex.unlock();
    }

    // connectStarted is reset so that prepareSocket issues a new connect for every submission.
    // inFlightCount counts commands submitted but not yet retrieved. The command stays queued even
    // when the wake-up send fails; that send's error is the answer.
    ErrorId NetworkCommandQueue::submit( NetworkCommandQueue* pQueue, NetworkCommand* pCommand )
    {
        pQueue->mutex.lock();
        if( pCommand->type == NetworkCommandType_Connect )
        {
            pCommand->connect.connectStarted = false;
        }
        pCommand->link.pNext = nullptr;
        pCommand->link.pPrevious = nullptr;
        pQueue->submitted.pushBack( &pCommand->link );
        ++pQueue->inFlightCount;
        pQueue->mutex.unlock();
        return pQueue->pSystem->wakeUp();
    }

    // First a poll. Then, for a non-zero time-out, one wait on the event and a second poll. A
    // wake-up that brings no completion still gives null.
    NetworkCommand* NetworkCommandQueue::retrieve( NetworkCommandQueue* pQueue, uint64_t timeoutNs )
    {
        pQueue->mutex.lock();
        NetworkCommand* pCommand = popFirst( &pQueue->completed );
        pQueue->mutex.unlock();
        if( pCommand == nullptr && timeoutNs != 0u )
        {
            pQueue->event.wait( timeoutNs );
            pQueue->mutex.lock();
            pCommand = popFirst( &pQueue->completed );
            pQueue->mutex.unlock();
        }
        if( pCommand != nullptr )
        {
            pQueue->mutex.lock();
            // Only a retrieved command lowers the in-flight count, so getPendingCount includes
            // commands already completed but not yet retrieved.
            --pQueue->inFlightCount;
            pQueue->mutex.unlock();
        }
        return pCommand;
    }

    uint64_t NetworkCommandQueue::getPendingCount( NetworkCommandQueue* pQueue )
    {
        pQueue->mutex.lock();
        const uint64_t count = pQueue->inFlightCount;
        pQueue->mutex.unlock();
        return count;
    }

    namespace
    {
        // A null socket prints "(null)", so create commands that failed can still be formatted.
        void writeSocketText( WriteStream* pStream, const NetworkSocket* pSocket, bool withRecordAddress )
        {
            if( pSocket == nullptr )
            {
                formatString( pStream, "(null)" );
                return;
            }
            if( withRecordAddress )
            {
                formatString( pStream, "(%p) ", static_cast< const void* >( pSocket ) );
            }
            if( pSocket->kind == NetworkSocketKind_Server )
            {
                formatString( pStream, "Server:%k  Clients:%d/%d  ", pSocket->localAddress, int32_t( pSocket->clientCount ),
                              int32_t( pSocket->maximumClientCount ) );
            }
            else
            {
                formatString( pStream, "Client:->%k  ", pSocket->remoteAddress );
            }
            // Only the low 32 bits of the handle are printed.
            formatString( pStream, "Handle:%d ", int32_t( uint32_t( pSocket->handle ) ) );
            formatString( pStream, "Error:%s", getErrorText( pSocket->error ) );
        }
    }

    // The spec's thousands flag adds the record's address in front of the text.
    void formatNetworkSocketArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        writeSocketText( pStream, static_cast< const NetworkSocket* >( pValue ), pSpec->thousands );
    }

    // The thousands flag also adds the command's address here, while the socket records inside are
    // always printed with theirs.
    void formatNetworkCommandArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const NetworkCommand* pCommand = static_cast< const NetworkCommand* >( pValue );
        formatString( pStream, "NetworkCommand " );
        if( pSpec->thousands )
        {
            formatString( pStream, "%p ", pValue );
        }
        formatString( pStream, "%s (%s): ", getNetworkCommandTypeName( pCommand->type ), getErrorText( pCommand->result ) );
        switch( pCommand->type )
        {
        case NetworkCommandType_CreateClientSocket:
            formatString( pStream, "SocketType:%d  ClientSocket:", int32_t( pCommand->createClientSocket.socketType ) );
            writeSocketText( pStream, pCommand->createClientSocket.pClientSocket, true );
            break;
        case NetworkCommandType_CreateServerSocket:
            formatString( pStream, "SocketType:%d  Address:%k  MaxClientCount:%d  ServerSocket:",
                          int32_t( pCommand->createServerSocket.socketType ), pCommand->createServerSocket.address,
                          int32_t( pCommand->createServerSocket.maximumClientCount ) );
            writeSocketText( pStream, pCommand->createServerSocket.pServerSocket, true );
            break;
        case NetworkCommandType_DestroySocket:
            formatString( pStream, "Socket:" );
            writeSocketText( pStream, pCommand->destroySocket.pSocket, true );
            break;
        case NetworkCommandType_Connect:
            formatString( pStream, "Socket:" );
            writeSocketText( pStream, pCommand->connect.pSocket, true );
            formatString( pStream, "  Address:%k", pCommand->connect.target );
            break;
        case NetworkCommandType_Accept:
            formatString( pStream, "Socket:" );
            writeSocketText( pStream, pCommand->accept.pSocket, true );
            formatString( pStream, "  ClientSocket:" );
            writeSocketText( pStream, pCommand->accept.pClientSocket, true );
            formatString( pStream, " RemoteAddress:%k", pCommand->accept.remoteAddress );
            break;
        case NetworkCommandType_Read:
            formatString( pStream, "Socket:" );
            writeSocketText( pStream, pCommand->read.pSocket, true );
            formatString( pStream, "  Target:%k  BytesRead:%,zu",
                          MemoryRange{ pCommand->read.pBuffer, pCommand->read.capacity }, pCommand->read.bytesRead );
            break;
        case NetworkCommandType_Write:
            formatString( pStream, "Socket:" );
            writeSocketText( pStream, pCommand->write.pSocket, true );
            formatString( pStream, "  Source:%k  BytesWritten:%,zu",
                          MemoryRange{ const_cast< void* >( pCommand->write.pData ), pCommand->write.size },
                          pCommand->write.bytesWritten );
            break;
        default: break;
        }
    }
}
