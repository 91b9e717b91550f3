/*
 * Runs every message socket on one worker thread. Callers put a MessageThreadCommand on a
 * mutex-guarded list, wake the worker and wait on the shared commandDoneEvent. In each pass the
 * worker runs queued commands, moves network results to the connection or socket named in
 * userWords[0], then updates each socket: it posts accepts, moves messages from the socket's send
 * queue into per-connection queues, and moves received messages into the socket's receive queue. A
 * close stays pending, and blocks all later commands, until every slot is Disconnected and no
 * network command is in flight. The stream classes split one payload into several messages flagged
 * MoreParts.
 */
#include "network/sources/global/message_system.h"

#include "base/sources/global/custom_formatters.h"
#include "base/sources/global/debug_system.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/event_notifier.h"

#include <cstring>
#include <new>

namespace quor
{
    // Requests a caller hands to the worker; executeCommand switches on these values, and any
    // other value ends the process.
    enum MessageThreadCommandType : uint32_t
    {
        MessageThreadCommand_CreateServerSocket = 0,
        MessageThreadCommand_CreateClientSocket = 1,
        MessageThreadCommand_CloseSocket = 2,
        MessageThreadCommand_Reconnect = 3,
        MessageThreadCommand_DisconnectClient = 4,
    };

    // Caller and worker share the done word. It leaves Waiting exactly once, by compare-exchange,
    // either to Done (worker) or to Abandoned (caller), and the side that loses the exchange
    // learns who owns the command.
    enum MessageThreadCommandState : uint32_t
    {
        MessageThreadCommandState_Waiting = 0,
        MessageThreadCommandState_Done = 1,
        // Its caller stopped waiting: the worker frees the command when it is done with it.
        MessageThreadCommandState_Abandoned = 2,
    };

    // Lives on the calling thread's stack until the worker marks it done; a command that its caller may stop waiting
    // for lives in the system's own memory instead.
    struct MessageThreadCommand
    {
        // toThreadCommand casts the list node pointer straight back to the command, which relies
        // on link staying the first member.
        ListNode link;
        uint32_t command;
        uint16_t port;
        // Used only by CreateServerSocket; createSocketRecord refuses 0 and anything above 0xffff,
        // because slot indices are 16 bits wide.
        uint64_t connectionCount;
        EventNotifier* pUserNotifier;
        const void* pNameWord;
        const char* pServerName;
        MessageSocket* pSocket;  // argument of 2 to 4; the created socket of 0 and 1
        uint32_t connectionIndex;
        // An ErrorId that finishCommand writes before it publishes Done, so a caller that sees
        // Done also sees the result.
        uint8_t result;
        std::atomic< uint32_t > done;  // MessageThreadCommandState
        // Written by runThreadCommand when the command is queued.
        uint32_t threadId;
    };

    // Worker-side state. Apart from the command list and the events, only the worker thread
    // touches it.
    struct MessageThread
    {
        MessageSystem* pSystem;
        MemoryAllocator* pAllocator;
        NetworkSystem* pNetworkSystem;
        // One completion queue for all sockets and connections; handleNetworkResults sends each
        // result on by the record stored in its userWords[0].
        NetworkCommandQueue* pQueue;
        MessageAllocatorTable* pTable;
        // Woken by callers queuing commands or sending messages. It is also given to the network
        // command queue, so completions wake the worker too.
        EventNotifier* pNotifier;  // "MessageSystem"
        NativeThread thread;
        // Guards only the commands list; the worker holds it just long enough to unlink one node.
        Mutex commandMutex;  // "SPSCQueue"
        List commands;
        // A single event shared by every waiting caller, so a wake-up may belong to someone else's
        // command.
        Event commandDoneEvent;  // "MessageSystem"
        // At most one close is in progress at a time. While this is set, executeQueuedCommands
        // takes no further commands.
        MessageThreadCommand* pPendingClose;
        // Holds socketCount live sockets, at most socketCapacity, in no particular order; a
        // removed entry is replaced by the last one.
        MessageSocket** ppSockets;
        uint64_t socketCount;
        uint64_t socketCapacity;
    };

    namespace
    {
        // Bounds the worker's sleep, so a stop request or a pending close is looked at again
        // within 0.1 s even without a signal.
        constexpr uint64_t WorkerWaitNs = 100000000u;
        // Waiters check their condition again every 10 ms even if another waiter took the signal.
        constexpr uint64_t CommandWaitSliceNs = 10000000u;

        MessageThreadCommand* toThreadCommand( ListNode* pNode ) { return reinterpret_cast< MessageThreadCommand* >( pNode ); }

        // Raises the socket's in-flight count before submitting; handleNetworkResults lowers it
        // when the result comes back, and isSocketClosable waits for it to reach zero.
        void submitSocketCommand( MessageSocket* pSocket, NetworkCommand* pCommand )
        {
            pCommand->userWords[ 0 ] = reinterpret_cast< uint64_t >( &pSocket->record );
            ++pSocket->record.inFlightCount;
            if( NetworkCommandQueue::submit( pSocket->pQueue, pCommand ) != ErrorId_Ok )
            {
                traceError( "[message] could not submit %k\n", *pCommand );
            }
        }

        void deliverInternal( MessageSocket* pSocket, uint32_t type, const void* pPayload, uint32_t size );

        // Frees a socket and everything it owns. It serves both a half-built record from
        // createSocketRecord and a closed socket. Only the first connectionCount slots were
        // constructed, so only those get tearDown and an explicit destructor call before the array
        // goes back to the allocator.
        void destroySocketRecord( MessageThread* pThread, MessageSocket* pSocket )
        {
            pSocket->receiveQueue.freeAll( pSocket->pTable );
            pSocket->sendQueue.freeAll( pSocket->pTable );
            for( uint64_t i = 0u; i < pSocket->connectionCount; ++i )
            {
                pSocket->pConnections[ i ].tearDown();
                pSocket->pConnections[ i ].~MessageConnection();
            }
            MemoryAllocator::freeIfSet( pThread->pAllocator, pSocket->pConnections );
            pSocket->receiveQueue.destroy();
            pSocket->sendQueue.destroy();
            pSocket->receiveEvent.destroy();
            MemoryAllocator::deleteObject( pThread->pAllocator, pSocket );
        }

        // Builds the socket record and its connection slots but does not register it in ppSockets.
        // It returns null when the table is full, when connectionCount is 0, or when it is above
        // 0xffff (70000 fails, 65535 passes), and also when any part cannot be made.
        MessageSocket* createSocketRecord( MessageThread* pThread, const NetworkAddress& address,
                                           uint64_t connectionCount, bool isServer, EventNotifier* pUserNotifier )
        {
            if( pThread->socketCount >= pThread->socketCapacity || connectionCount == 0u ||
                connectionCount > 0xffffu )
            {
                return nullptr;
            }
            MessageSocket* pSocket = newObject< MessageSocket >( pThread->pAllocator, QUOR_NEW_NAME( MessageSocket ) );
            if( pSocket == nullptr )
            {
                return nullptr;
            }
            pSocket->pSystem = pThread->pSystem;
            pSocket->pTable = pThread->pTable;
            pSocket->state = MessageSocketState_Create;
            pSocket->error = ErrorId_Ok;
            pSocket->pUserNotifier = pUserNotifier;
            pSocket->connectionCount = 0u;
            pSocket->pQueue = pThread->pQueue;
            pSocket->address = address;
            pSocket->isServer = isServer;
            pSocket->record = MessageCommandRecord{ pSocket, MessageCommandOwner_Socket, 0u };
            pSocket->pListenSocket = nullptr;
            pSocket->pReserved = nullptr;
            // ok carries the first failures forward; the connection array is still attempted, so a
            // single cleanup path handles every case.
            bool ok = pSocket->receiveQueue.create() && pSocket->sendQueue.create() &&
                      pSocket->receiveEvent.create( "ReceiveEvent", false );
            pSocket->pConnections = static_cast< MessageConnection* >(
                pThread->pAllocator->allocate( sizeof( MessageConnection ) * connectionCount,
                                               alignof( MessageConnection ), 0u, "MessageSocketConnections" ) );
            if( pSocket->pConnections != nullptr )
            {
                for( uint64_t i = 0u; i < connectionCount; ++i )
                {
                    // connectionCount is raised as soon as a slot is constructed and before its
                    // setUp runs, so destroySocketRecord also tears down a slot whose setUp
                    // failed.
                    new( &pSocket->pConnections[ i ] ) MessageConnection{};
                    ++pSocket->connectionCount;
                    // setUp is evaluated before "&& ok", so every slot is set up even after an
                    // earlier failure. Server slots get no target; a client slot points at the
                    // socket's own address.
                    ok = pSocket->pConnections[ i ].setUp( pThread->pTable, pThread->pQueue, uint16_t( i ),
                                                           isServer ? nullptr : &pSocket->address,
                                                           pThread->pSystem->flushTimeoutNs ) &&
                         ok;
                }
            }
            if( !ok || pSocket->pConnections == nullptr )
            {
                destroySocketRecord( pThread, pSocket );
                return nullptr;
            }
            return pSocket;
        }

        // Runs one caller command on the worker. ErrorId_TimeOut here does not mean a timeout: it
        // marks a close that has only begun and must be completed later by checkPendingClose.
        ErrorId executeCommand( MessageThread* pThread, MessageThreadCommand* pCommand )
        {
            switch( pCommand->command )
            {
            // Only the record is built and the create command posted. The socket stays in Create
            // until its result reaches handleSocketCommand, so the caller gets a socket that may
            // not listen yet. Any record failure, a full table or a bad count included, reports
            // OutOfMemory.
            case MessageThreadCommand_CreateServerSocket:
            {
                MessageSocket* pSocket =
                    createSocketRecord( pThread, NetworkAddress{ 0u, pCommand->port }, pCommand->connectionCount,
                                        true, pCommand->pUserNotifier );
                if( pSocket == nullptr )
                {
                    return ErrorId_OutOfMemory;
                }
                pSocket->createCommand = NetworkCommand{};
                pSocket->createCommand.type = NetworkCommandType_CreateServerSocket;
                pSocket->createCommand.createServerSocket.socketType = SocketType_Tcp;
                pSocket->createCommand.createServerSocket.address = pSocket->address;
                // One pending client per slot; the 0xffff bound from createSocketRecord makes the
                // narrowing exact.
                pSocket->createCommand.createServerSocket.maximumClientCount = uint32_t( pSocket->connectionCount );
                pSocket->createCommand.createServerSocket.pOwnerWord = pCommand->pNameWord;
                submitSocketCommand( pSocket, &pSocket->createCommand );
                // Capacity was already checked in createSocketRecord, so this slot exists.
                pThread->ppSockets[ pThread->socketCount++ ] = pSocket;
                pCommand->pSocket = pSocket;
                return ErrorId_Ok;
            }
            case MessageThreadCommand_CreateClientSocket:
            {
                // Checked here as well, so a full table fails before any host name lookup is done.
                if( pThread->socketCount >= pThread->socketCapacity )
                {
                    return ErrorId_OutOfMemory;
                }
                uint32_t ip4Address = 0u;
                // The name is first parsed as IPv4 text; only if that fails is it resolved as a
                // host name. If both fail, the result is InvalidArgument.
                if( !isIp4AddressText( &ip4Address, pCommand->pServerName ) &&
                    !resolveHostAddress( &ip4Address, pCommand->pServerName ) )
                {
                    traceError( "Could not connect to server '%s' Invalid Server Address.!\n", pCommand->pServerName );
                    return ErrorId_InvalidArgument;
                }
                MessageSocket* pSocket = createSocketRecord( pThread, NetworkAddress{ ip4Address, pCommand->port }, 1u,
                                                             false, pCommand->pUserNotifier );
                if( pSocket == nullptr )
                {
                    return ErrorId_OutOfMemory;
                }
                // Set before the slot connects, so updateSocket queues messages sent early on the
                // connection instead of freeing them.
                pSocket->pConnections[ 0 ].acceptingSends = true;
                // The socket is Running at once; the slot's state tree creates and connects the
                // TCP socket in later passes.
                MessageConnection::requestState( &pSocket->pConnections[ 0 ], MessageConnectionState_Connected );
                pSocket->state = MessageSocketState_Running;
                pThread->ppSockets[ pThread->socketCount++ ] = pSocket;
                pCommand->pSocket = pSocket;
                return ErrorId_Ok;
            }
            case MessageThreadCommand_CloseSocket:
            {
                MessageSocket* pSocket = pCommand->pSocket;
                // Destroy takes effect at once: updateSocket stops posting accepts, drops new
                // sends and received messages, and queued messages are freed here rather than
                // delivered.
                pSocket->state = MessageSocketState_Destroy;
                pSocket->receiveQueue.freeAll( pSocket->pTable );
                pSocket->sendQueue.freeAll( pSocket->pTable );
                for( uint64_t i = 0u; i < pSocket->connectionCount; ++i )
                {
                    MessageConnection* pConnection = &pSocket->pConnections[ i ];
                    // Every slot not already Disconnected is asked to go there; the close
                    // completes only once all of them have arrived.
                    if( !pConnection->isDisconnected() || pConnection->tree.currentState == -1 )
                    {
                        MessageConnection::requestState( pConnection, MessageConnectionState_Disconnected );
                    }
                }
                // If the listening socket does not exist yet, handleSocketCommand destroys it when
                // the create result arrives, because the state is no longer Create.
                if( pSocket->pListenSocket != nullptr )
                {
                    pSocket->destroyCommand = NetworkCommand{};
                    pSocket->destroyCommand.type = NetworkCommandType_DestroySocket;
                    pSocket->destroyCommand.destroySocket.pSocket = pSocket->pListenSocket;
                    submitSocketCommand( pSocket, &pSocket->destroyCommand );
                    pSocket->pListenSocket = nullptr;
                }
                // Parks this command as pPendingClose; checkPendingClose finishes it with Ok after
                // the record is destroyed.
                return ErrorId_TimeOut;
            }
            case MessageThreadCommand_Reconnect:
                // Sets the flag of slot 0 only, the single slot a client socket has; it succeeds
                // whatever the socket state is.
                pCommand->pSocket->pConnections[ 0 ].reconnectRequested = true;
                return ErrorId_Ok;
            case MessageThreadCommand_DisconnectClient:
            {
                MessageSocket* pSocket = pCommand->pSocket;
                // An index out of range and a socket that is not Running both give InvalidState.
                if( pSocket->state != MessageSocketState_Running || pCommand->connectionIndex >= pSocket->connectionCount )
                {
                    return ErrorId_InvalidState;
                }
                MessageConnection* pConnection = &pSocket->pConnections[ pCommand->connectionIndex ];
                // Asking to disconnect a slot that is already Disconnected does nothing and still
                // answers Ok.
                if( !pConnection->isDisconnected() )
                {
                    MessageConnection::requestState( pConnection, MessageConnectionState_Disconnected );
                }
                return ErrorId_Ok;
            }
            default:
                endProcess( "[message] invalid message thread command %u, ending the process\n", pCommand->command );
            }
        }

        // Hands the result back. If the exchange from Waiting fails, the caller has already marked
        // the command Abandoned and returned TimeOut. The worker then owns it and returns it to
        // the system's memory, where the close path allocates such commands.
        void finishCommand( MessageThread* pThread, MessageThreadCommand* pCommand, ErrorId result )
        {
            pCommand->result = result;
            uint32_t expected = MessageThreadCommandState_Waiting;
            if( !pCommand->done.compare_exchange_strong( expected, MessageThreadCommandState_Done ) )
            {
                // The caller gave up waiting and left the command to the worker.
                pThread->pSystem->free( pCommand, 0u );
                return;
            }
            // The command may be gone from here on: its caller owns it again.
            pThread->commandDoneEvent.signal();
        }

        // True only for a socket in Destroy with no network command in flight and every slot
        // Disconnected; MessageSocket::isClosed answers with the same test.
        bool isSocketClosable( MessageSocket* pSocket )
        {
            if( pSocket->state != MessageSocketState_Destroy || pSocket->record.inFlightCount != 0u )
            {
                return false;
            }
            for( uint64_t i = 0u; i < pSocket->connectionCount; ++i )
            {
                if( !pSocket->pConnections[ i ].isDisconnected() )
                {
                    return false;
                }
            }
            return true;
        }

        // Returns true while a close is pending, whether or not it can finish yet, so runPass
        // reports activity and the worker keeps running passes without sleeping until the close
        // completes.
        bool checkPendingClose( MessageThread* pThread )
        {
            MessageThreadCommand* pClose = pThread->pPendingClose;
            if( pClose == nullptr )
            {
                return false;
            }
            MessageSocket* pSocket = pClose->pSocket;
            if( !isSocketClosable( pSocket ) )
            {
                return true;
            }
            // Swap-remove: the last socket takes the freed entry, so ppSockets keeps no order.
            for( uint64_t i = 0u; i < pThread->socketCount; ++i )
            {
                if( pThread->ppSockets[ i ] == pSocket )
                {
                    pThread->ppSockets[ i ] = pThread->ppSockets[ pThread->socketCount - 1u ];
                    --pThread->socketCount;
                    break;
                }
            }
            // The record is freed before the caller is released, so a close that returns Ok means
            // the socket's memory is already gone.
            destroySocketRecord( pThread, pSocket );
            pThread->pPendingClose = nullptr;
            finishCommand( pThread, pClose, ErrorId_Ok );
            return true;
        }

        // Takes commands in FIFO order, one node per lock, and runs each with the mutex released
        // so that callers can keep queuing. It stops as soon as a close becomes pending; later
        // commands stay on the list until that close completes.
        bool executeQueuedCommands( MessageThread* pThread )
        {
            bool executed = false;
            while( pThread->pPendingClose == nullptr )
            {
                pThread->commandMutex.lock();
                ListNode* pNode = pThread->commands.pFirst;
                if( pNode != nullptr )
                {
                    pThread->commands.remove( pNode );
                }
                pThread->commandMutex.unlock();
                if( pNode == nullptr )
                {
                    break;
                }
                executed = true;
                MessageThreadCommand* pCommand = toThreadCommand( pNode );
                const ErrorId result = executeCommand( pThread, pCommand );
                if( result == ErrorId_TimeOut )
                {
                    pThread->pPendingClose = pCommand;
                }
                else
                {
                    finishCommand( pThread, pCommand, result );
                }
            }
            return executed;
        }

        // Creates an internal-kind message with a copy of the payload, queues it for the user and
        // signals both wake-ups. If no memory is left, the socket is put into Failed instead.
        void deliverInternal( MessageSocket* pSocket, uint32_t type, const void* pPayload, uint32_t size )
        {
            Message* pMessage = allocateMessageOfKind( pSocket->pTable, MessageAllocatorKind_Internal, size );
            if( pMessage == nullptr )
            {
                pSocket->error = ErrorId_OutOfMemory;
                pSocket->state = MessageSocketState_Failed;
                return;
            }
            pMessage->header.type = type;
            // Ids come from the table's shared counter, the same source as user messages.
            pMessage->header.id = pSocket->pSystem->takeMessageId();
            std::memcpy( getMessagePayload( pMessage ), pPayload, size );
            pSocket->receiveQueue.push( pMessage );
            pSocket->receiveEvent.signal();
            if( pSocket->pUserNotifier != nullptr )
            {
                pSocket->pUserNotifier->signal();
            }
        }

        void handleSocketCommand( MessageSocket* pSocket, NetworkCommand* pCommand )
        {
            switch( pCommand->type )
            {
            case NetworkCommandType_CreateServerSocket:
                // A failed create fails only a socket still in Create; one already closing keeps
                // Destroy so that its pending close can complete.
                if( pCommand->result != ErrorId_Ok )
                {
                    if( pSocket->state == MessageSocketState_Create )
                    {
                        pSocket->error = pCommand->result;
                        pSocket->state = MessageSocketState_Failed;
                    }
                    return;
                }
                if( pSocket->state != MessageSocketState_Create )
                {
                    // A close began meanwhile: the listening socket must not stay open.
                    pSocket->destroyCommand = NetworkCommand{};
                    pSocket->destroyCommand.type = NetworkCommandType_DestroySocket;
                    pSocket->destroyCommand.destroySocket.pSocket = pCommand->createServerSocket.pServerSocket;
                    submitSocketCommand( pSocket, &pSocket->destroyCommand );
                    return;
                }
                // The address the network layer reports replaces the requested one and is traced
                // and delivered in its place.
                pSocket->pListenSocket = pCommand->createServerSocket.pServerSocket;
                pSocket->address = pCommand->createServerSocket.address;
                traceInfo( "[message] Server Socket created (addr=%k). Accepting connections\n", pSocket->address );
                pSocket->state = MessageSocketState_Running;
                // 8 bytes of the address go out as a MessageTypeServerStarted message. Accepts
                // begin only after Running, so this message comes before any client message.
                deliverInternal( pSocket, MessageTypeServerStarted, &pSocket->address, 8u );
                return;
            // Nothing to do: the only effect of a finished destroy is the lowered in-flight count,
            // already handled in handleNetworkResults.
            case NetworkCommandType_DestroySocket:
                return;
            case NetworkCommandType_Accept:
            {
                // The slot that updateSocket reserved for this accept. Clearing it lets the next
                // accept be posted.
                MessageConnection* pConnection = pSocket->pReserved;
                pSocket->pReserved = nullptr;
                if( pSocket->state != MessageSocketState_Running )
                {
                    if( pCommand->result == ErrorId_Ok )
                    {
                        // Accepted during a close: hand it to the slot so that its leaving closes it.
                        pConnection->pSocket = pCommand->accept.pClientSocket;
                        // The final requested state is Disconnected, and isSocketClosable waits
                        // for this slot to return there.
                        MessageConnection::requestState( pConnection, MessageConnectionState_Connected );
                        MessageConnection::requestState( pConnection, MessageConnectionState_Disconnected );
                    }
                    return;
                }
                if( pCommand->result != ErrorId_Ok )
                {
                    // After a failed accept the listening socket is dropped from the record, so no
                    // further accepts are posted; the socket stays Running with the clients it
                    // already has.
                    traceError( "[message] Could not accept new connection. error=%s\n",
                                getErrorText( pCommand->result ) );
                    pSocket->pListenSocket = nullptr;
                    return;
                }
                pConnection->pSocket = pCommand->accept.pClientSocket;
                pConnection->localAddress = pCommand->accept.localAddress;
                pConnection->remoteAddress = pCommand->accept.remoteAddress;
                // Set before the connect request, like the client path, so messages sent from now
                // on are queued on the slot.
                pConnection->acceptingSends = true;
                MessageConnection::requestState( pConnection, MessageConnectionState_Connected );
                return;
            }
            default:
                traceError( "invalid network command!\n" );
                return;
            }
        }

        // Drains completions without waiting (timeout 0). The owner's in-flight count is lowered
        // before dispatch, so a handler that submits again raises it back above zero.
        bool handleNetworkResults( MessageThread* pThread )
        {
            bool activity = false;
            while( NetworkCommand* pCommand = NetworkCommandQueue::retrieve( pThread->pQueue, 0u ) )
            {
                activity = true;
                MessageCommandRecord* pRecord = reinterpret_cast< MessageCommandRecord* >( pCommand->userWords[ 0 ] );
                --pRecord->inFlightCount;
                if( pRecord->ownerKind == MessageCommandOwner_Connection )
                {
                    MessageConnection::update( static_cast< MessageConnection* >( pRecord->pOwner ), pCommand );
                }
                else
                {
                    handleSocketCommand( static_cast< MessageSocket* >( pRecord->pOwner ), pCommand );
                }
            }
            return activity;
        }

        // One worker step for a socket: post an accept if a slot is free, route outgoing messages
        // to slots, then run each slot's state tree and pass its received messages up.
        bool updateSocket( MessageSocket* pSocket )
        {
            bool activity = false;
            // A server socket has at most one accept outstanding, marked by pReserved. It takes
            // the first Disconnected slot; with every slot busy, no accept is posted until one
            // frees up.
            if( pSocket->isServer && pSocket->state == MessageSocketState_Running && pSocket->pListenSocket != nullptr &&
                pSocket->pReserved == nullptr )
            {
                for( uint64_t i = 0u; i < pSocket->connectionCount; ++i )
                {
                    MessageConnection* pConnection = &pSocket->pConnections[ i ];
                    if( pConnection->isDisconnected() )
                    {
                        pSocket->pReserved = pConnection;
                        pSocket->acceptCommand = NetworkCommand{};
                        pSocket->acceptCommand.type = NetworkCommandType_Accept;
                        pSocket->acceptCommand.accept.pSocket = pSocket->pListenSocket;
                        submitSocketCommand( pSocket, &pSocket->acceptCommand );
                        activity = true;
                        break;
                    }
                }
            }

            List outgoing;
            outgoing.init();
            // The whole queue is moved at once, so messages the user sends during this loop wait
            // for the next pass.
            pSocket->sendQueue.takeAll( &outgoing );
            while( ListNode* pNode = outgoing.pFirst )
            {
                outgoing.remove( pNode );
                Message* pMessage = toMessage( pNode );
                activity = true;
                const uint16_t client = pMessage->header.client;
                // header.client picks the slot; a client socket has only slot 0.
                if( pSocket->state == MessageSocketState_Running && client < pSocket->connectionCount )
                {
                    MessageConnection* pConnection = &pSocket->pConnections[ client ];
                    if( pConnection->acceptingSends )
                    {
                        pConnection->sendQueue.push( pMessage );
                    }
                    else
                    {
                        // A slot that does not take sends still lowers the count that sendMessage
                        // raised and signals the event, so blocked allocateMessageFor and
                        // waitForSendSpace callers wake up.
                        pConnection->sendQueueCount.fetch_sub( 1u );
                        pConnection->emptySendQueueEvent.signal();
                        freeMessageOfKind( pSocket->pTable, pMessage );
                    }
                    continue;
                }
                traceWarning( "[message] Dropping Message %p\n", static_cast< const void* >( pMessage ) );
                // sendMessage raises a count only for a valid index, so only then is one lowered
                // here.
                if( client < pSocket->connectionCount )
                {
                    pSocket->pConnections[ client ].sendQueueCount.fetch_sub( 1u );
                }
                freeMessageOfKind( pSocket->pTable, pMessage );
            }

            for( uint64_t i = 0u; i < pSocket->connectionCount; ++i )
            {
                MessageConnection* pConnection = &pSocket->pConnections[ i ];
                // A null result runs the slot's tree on time and state alone; whatever it put on
                // incoming is drained right after.
                activity = MessageConnection::update( pConnection, nullptr ) || activity;
                List received;
                received.init();
                pConnection->incoming.takeAll( &received );
                while( ListNode* pNode = received.pFirst )
                {
                    received.remove( pNode );
                    activity = true;
                    // Received messages reach the user only while the socket is Running; during a
                    // close they are freed.
                    if( pSocket->state == MessageSocketState_Running )
                    {
                        pSocket->receiveQueue.push( toMessage( pNode ) );
                        pSocket->receiveEvent.signal();
                        if( pSocket->pUserNotifier != nullptr )
                        {
                            pSocket->pUserNotifier->signal();
                        }
                    }
                    else
                    {
                        traceWarning( "[message] Dropping Message %p\n", static_cast< const void* >( pNode ) );
                        freeMessageOfKind( pSocket->pTable, toMessage( pNode ) );
                    }
                }
            }
            return activity;
        }

        // Order of a pass: caller commands, the pending close, network results, then every socket.
        // takeCommands is false during shutdown, so no new commands start.
        bool runPass( MessageThread* pThread, bool takeCommands )
        {
            bool activity = false;
            if( takeCommands )
            {
                activity = executeQueuedCommands( pThread ) || activity;
            }
            activity = checkPendingClose( pThread ) || activity;
            activity = handleNetworkResults( pThread ) || activity;
            for( uint64_t i = 0u; i < pThread->socketCount; ++i )
            {
                activity = updateSocket( pThread->ppSockets[ i ] ) || activity;
            }
            return activity;
        }

        uint32_t runMessageThread( NativeThread* pNativeThread )
        {
            MessageThread* pThread = static_cast< MessageThread* >( pNativeThread->pArgument );
            // Sleeps up to WorkerWaitNs, then runs passes back to back until one does nothing or a
            // stop is requested.
            while( !pNativeThread->stopRequested.load() )
            {
                pThread->pNotifier->wait( WorkerWaitNs );
                while( runPass( pThread, true ) && !pNativeThread->stopRequested.load() )
                {
                }
            }
            // After a stop request, a close that is still pending is driven to completion before
            // the thread exits.
            while( pThread->pPendingClose != nullptr )
            {
                runPass( pThread, false );
                if( pThread->pPendingClose != nullptr )
                {
                    pThread->pNotifier->wait( WorkerWaitNs );
                }
            }
            return 0u;
        }

        // Waits for the worker without limit, or for timeoutNs at most when the command lives in the system's memory
        // (ErrorId_TimeOut then, and the worker frees the command when it is done with it).
        ErrorId runThreadCommand( MessageSystem* pSystem, MessageThreadCommand* pCommand,
                                  uint64_t timeoutNs = WaitForeverNs )
        {
            MessageThread* pThread = pSystem->pThread;
            // The state is reset before the command becomes visible to the worker.
            pCommand->done.store( MessageThreadCommandState_Waiting );
            pCommand->threadId = thread::getCurrentThreadId();
            const uint64_t start = getTimeNs();
            pThread->commandMutex.lock();
            pThread->commands.pushBack( &pCommand->link );
            pThread->commandMutex.unlock();
            // Wakes the worker right away instead of leaving the command for its next timed
            // wake-up.
            pThread->pNotifier->signal();
            while( pCommand->done.load() != MessageThreadCommandState_Done )
            {
                if( timeoutNs != WaitForeverNs && getTimeNs() - start >= timeoutNs )
                {
                    // The caller tries Waiting to Abandoned. If it wins, it returns TimeOut and
                    // the worker frees the command later. If it loses, the worker has already set
                    // Done, and the loop ends normally with the result.
                    uint32_t expected = MessageThreadCommandState_Waiting;
                    if( pCommand->done.compare_exchange_strong( expected, MessageThreadCommandState_Abandoned ) )
                    {
                        return ErrorId_TimeOut;
                    }
                    break;
                }
                // A wait that times out just loops back, so Done and the deadline are checked
                // again every 10 ms.
                if( !pThread->commandDoneEvent.wait( CommandWaitSliceNs ) )
                {
                    continue;
                }
                // Another caller's command may have taken the signal meant for this one: pass it on.
                if( pCommand->done.load() != MessageThreadCommandState_Done )
                {
                    pThread->commandDoneEvent.signal();
                }
            }
            traceInfo( "[message] executeCommand finished after %k\n", DurationArgument{ getTimeNs() - start } );
            // Read only after Done was observed, so the worker's write is visible.
            return ErrorId( pCommand->result );
        }


        // Runs a create command without a time limit and answers the new socket, or null after
        // tracing pFailure with the error text.
        MessageSocket* runCreateCommand( MessageSystem* pSystem, MessageThreadCommand* pCommand, const char* pFailure )
        {
            const ErrorId result = runThreadCommand( pSystem, pCommand );
            if( result != ErrorId_Ok )
            {
                traceError( pFailure, getErrorText( result ) );
                return nullptr;
            }
            return pCommand->pSocket;
        }

        MessageConnection* getConnection( MessageSocket* pSocket, uint32_t connectionIndex )
        {
            // Null for an index at or beyond the slot count.
            return connectionIndex < pSocket->connectionCount ? &pSocket->pConnections[ connectionIndex ] : nullptr;
        }

        // Time left of a timeout started at start. WaitForeverNs passes through unchanged. For
        // example, with timeout 50 ms and 20 ms elapsed it answers 30 ms; with 60 ms elapsed it
        // answers 0.
        uint64_t remainingNs( uint64_t start, uint64_t timeoutNs )
        {
            if( timeoutNs == WaitForeverNs )
            {
                return WaitForeverNs;
            }
            const uint64_t elapsed = getTimeNs() - start;
            return elapsed >= timeoutNs ? 0u : timeoutNs - elapsed;
        }
    }

    uint32_t MessageSystem::takeMessageId() { return quor::takeMessageId( &table ); }

    // Builds the system, its internal message heap and the worker, then starts the worker last. A
    // zero close or flush timeout in parameters selects the default constant.
    MessageSystem* MessageSystem::create( MemoryAllocator* pAllocator, const MessageSystemParameters& parameters )
    {
        MessageSystem* pSystem = newObject< MessageSystem >( pAllocator, QUOR_NEW_NAME( MessageSystem ) );
        if( pSystem == nullptr )
        {
            return nullptr;
        }
        pSystem->pCreator = pAllocator;
        pSystem->pThread = nullptr;
        pSystem->closeTimeoutNs = parameters.closeTimeoutNs != 0u ? parameters.closeTimeoutNs : MessageCloseTimeoutNs;
        pSystem->flushTimeoutNs = parameters.flushTimeoutNs != 0u ? parameters.flushTimeoutNs : MessageFlushTimeoutNs;
        // Internal messages come from a fixed block made into a locked TLSF heap. The system
        // object itself is the Internal entry of the allocator table.
        pSystem->pInternalBlock = pAllocator->allocate( InternalMessageMemorySize, 16u, 0u, "MessageAllocator" );
        bool ok = pSystem->pInternalBlock != nullptr &&
                  createNamedMemoryAllocator( pSystem, makeMemoryRange( pSystem->pInternalBlock, InternalMessageMemorySize ),
                                              LockedTlsfAllocatorFlag_NoOutOfMemoryReport, "InternalMessages" );
        // Leaks are reported on failure only when the heap was actually made.
        const bool heapMade = ok;
        ok = ok && pSystem->allocatorEvent.create( "MessageAllocator", false );
        pSystem->table.pAllocators[ MessageAllocatorKind_Internal ] = pSystem;
        pSystem->table.pAllocators[ MessageAllocatorKind_Receive ] = parameters.pReceiveAllocator;
        pSystem->table.pAllocators[ MessageAllocatorKind_Send ] = parameters.pSendAllocator;
        pSystem->table.liveCount.store( 0u );
        pSystem->table.idCounter.store( 0u );
        pSystem->table.pFreedEvent = &pSystem->allocatorEvent;
        pSystem->table.pNotifier = nullptr;

        MessageThread* pThread = nullptr;
        if( ok )
        {
            pThread = newObject< MessageThread >( pAllocator, QUOR_NEW_NAME( MessageThread ) );
            ok = pThread != nullptr;
        }
        if( ok )
        {
            pSystem->pThread = pThread;
            pThread->pSystem = pSystem;
            pThread->pAllocator = pAllocator;
            pThread->pNetworkSystem = parameters.pNetworkSystem;
            pThread->pTable = &pSystem->table;
            pThread->commands.init();
            // With maximumSocketCount 0 the array still gets one entry, but the capacity stays 0,
            // so every socket create fails.
            pThread->socketCapacity = parameters.maximumSocketCount;
            pThread->ppSockets = static_cast< MessageSocket** >( pAllocator->allocate(
                sizeof( MessageSocket* ) * ( parameters.maximumSocketCount != 0u ? parameters.maximumSocketCount : 1u ),
                8u, AllocationFlag_Zero, "MessageSockets" ) );
            const Result< EventNotifier* > notifier = EventNotifier::create( pAllocator, "MessageSystem" );
            pThread->pNotifier = notifier.value;
            ok = pThread->ppSockets != nullptr && notifier.isOk() &&
                 pThread->commandDoneEvent.create( "MessageSystem", false ) &&
                 pThread->commandMutex.create( "SPSCQueue" );
            if( ok )
            {
                // The queue signals the worker's notifier, so network completions wake the worker
                // like caller commands do.
                pThread->pQueue = NetworkCommandQueue::create( parameters.pNetworkSystem, pThread->pNotifier );
                ok = pThread->pQueue != nullptr;
            }
            if( ok )
            {
                pSystem->table.pNotifier = pThread->pNotifier;
                // The thread is created first and started with pThread as its argument only after
                // everything it uses exists.
                ok = pThread->thread.create( pAllocator, "MessageSystem", &runMessageThread, ThreadPriority_AboveNormal,
                                             0u, -1 );
            }
            if( ok )
            {
                pThread->thread.start( pThread );
            }
        }
        if( !ok )
        {
            // Cleanup goes in reverse order of creation and runs for whatever step failed.
            if( pThread != nullptr )
            {
                if( pThread->pQueue != nullptr )
                {
                    NetworkCommandQueue::destroy( parameters.pNetworkSystem, pThread->pQueue );
                }
                EventNotifier::destroy( pAllocator, pThread->pNotifier );
                pThread->commandDoneEvent.destroy();
                pThread->commandMutex.destroy();
                MemoryAllocator::freeIfSet( pAllocator, pThread->ppSockets );
                MemoryAllocator::deleteObject( pAllocator, pThread );
            }
            pSystem->allocatorEvent.destroy();
            if( heapMade )
            {
                reportAllocatorLeaks( pSystem );
            }
            MemoryAllocator::freeIfSet( pAllocator, pSystem->pInternalBlock );
            MemoryAllocator::deleteObject( pAllocator, pSystem );
            return nullptr;
        }
        return pSystem;
    }

    // Stops the worker and waits for it. The worker first finishes any pending close. Then every
    // network command still pending is retrieved, each wait without limit, before the queue and
    // the memory its results would reach are destroyed.
    void MessageSystem::destroy( MemoryAllocator* pAllocator, MessageSystem* pSystem )
    {
        if( pSystem == nullptr )
        {
            return;
        }
        MessageThread* pThread = pSystem->pThread;
        pThread->thread.stopRequested.store( true );
        pThread->pNotifier->signal();
        pThread->thread.join( pAllocator );
        while( NetworkCommandQueue::getPendingCount( pThread->pQueue ) != 0u )
        {
            NetworkCommandQueue::retrieve( pThread->pQueue, WaitForeverNs );
        }
        NetworkCommandQueue::destroy( pThread->pNetworkSystem, pThread->pQueue );
        EventNotifier::destroy( pAllocator, pThread->pNotifier );
        pThread->commandDoneEvent.destroy();
        pThread->commandMutex.destroy();
        MemoryAllocator::freeIfSet( pAllocator, pThread->ppSockets );
        MemoryAllocator::deleteObject( pAllocator, pThread );
        pSystem->allocatorEvent.destroy();
        reportAllocatorLeaks( pSystem );
        MemoryAllocator::freeIfSet( pAllocator, pSystem->pInternalBlock );
        MemoryAllocator::deleteObject( pAllocator, pSystem );
    }

    // Blocks until the worker has built the record. The returned socket is still in Create, and
    // starts listening once the network layer answers.
    MessageSocket* MessageSystem::createServerSocket( MessageSystem* pSystem, uint16_t port, uint64_t connectionCount,
                                                      EventNotifier* pUserNotifier, const void* pNameWord )
    {
        MessageThreadCommand command{};
        command.command = MessageThreadCommand_CreateServerSocket;
        command.port = port;
        command.connectionCount = connectionCount;
        command.pUserNotifier = pUserNotifier;
        command.pNameWord = pNameWord;
        return runCreateCommand( pSystem, &command, "[message] Could not create server message socket! error=%s\n" );
    }

    MessageSocket* MessageSystem::createClientSocket( MessageSystem* pSystem, const char* pServerName, uint16_t port,
                                                      EventNotifier* pUserNotifier, const void* pNameWord )
    {
        MessageThreadCommand command{};
        command.command = MessageThreadCommand_CreateClientSocket;
        command.pServerName = pServerName;
        command.port = port;
        command.pUserNotifier = pUserNotifier;
        command.pNameWord = pNameWord;
        return runCreateCommand( pSystem, &command, "[message] Could not create client message socket! error=%s\n" );
    }

    // Turns the address into text and takes the name path, which parses it straight back; text
    // that does not fit 256 bytes fails with InvalidArgument.
    MessageSocket* MessageSystem::createClientSocketForAddress( MessageSystem* pSystem, const NetworkAddress& address,
                                                                EventNotifier* pUserNotifier, const void* pNameWord )
    {
        char name[ 256 ];
        if( writeNetworkAddressText( name, sizeof( name ), address, false ) != ErrorId_Ok )
        {
            traceError( "[message] Could not create client message socket! error=%s\n",
                        getErrorText( ErrorId_InvalidArgument ) );
            return nullptr;
        }
        return createClientSocket( pSystem, name, address.port, pUserNotifier, pNameWord );
    }

    // Answers true once the record has been destroyed, and the socket must not be used after that.
    // On a timeout it answers false and the worker destroys the socket and frees the command
    // later.
    bool MessageSocket::close( MessageSocket* pSocket )
    {
        MessageSystem* pSystem = pSocket->pSystem;
        // In the system's memory, so that the worker may finish it after this call gave up waiting.
        void* pMemory = pSystem->allocate( sizeof( MessageThreadCommand ), alignof( MessageThreadCommand ), 0u,
                                           "MessageCloseCommand" );
        if( pMemory == nullptr )
        {
            // Without system memory for the command, the close waits on a stack command with no
            // time limit, since a stack command cannot be abandoned.
            MessageThreadCommand command{};
            command.command = MessageThreadCommand_CloseSocket;
            command.pSocket = pSocket;
            return runThreadCommand( pSystem, &command ) == ErrorId_Ok;
        }
        MessageThreadCommand* pCommand = new( pMemory ) MessageThreadCommand{};
        pCommand->command = MessageThreadCommand_CloseSocket;
        pCommand->pSocket = pSocket;
        const ErrorId result = runThreadCommand( pSystem, pCommand, pSystem->closeTimeoutNs );
        if( result == ErrorId_TimeOut )
        {
            traceError( "[message] Closing a message socket took more than %k; the worker finishes it.\n",
                        DurationArgument{ pSystem->closeTimeoutNs } );
            return false;
        }
        // Done was reached, so the caller owns the command again and returns it.
        pSystem->free( pCommand, 0u );
        return result == ErrorId_Ok;
    }

    // Waits without limit until the worker has set the flag on slot 0.
    bool MessageSocket::reconnect( MessageSocket* pSocket )
    {
        MessageThreadCommand command{};
        command.command = MessageThreadCommand_Reconnect;
        command.pSocket = pSocket;
        return runThreadCommand( pSocket->pSystem, &command ) == ErrorId_Ok;
    }

    // False for a socket that is not Running, for an index out of range, or for any other error
    // the worker reports.
    bool MessageSocket::disconnectClient( MessageSocket* pSocket, uint32_t connectionIndex )
    {
        MessageThreadCommand command{};
        command.command = MessageThreadCommand_DisconnectClient;
        command.pSocket = pSocket;
        command.connectionIndex = connectionIndex;
        const ErrorId result = runThreadCommand( pSocket->pSystem, &command );
        if( result != ErrorId_Ok )
        {
            traceWarning( "[message] disconnect message client failed! error=%s\n", getErrorText( result ) );
        }
        return result == ErrorId_Ok;
    }

    // Allocates a send message for a slot, with back-pressure. With 1024 or more messages counted
    // on the slot it waits on emptySendQueueEvent. When the send allocator has no memory it waits
    // on allocatorEvent. The time left is taken before each attempt, so a timeout of 0 tries
    // exactly once. Allocated but unsent messages are not counted.
    Message* MessageSocket::allocateMessageFor( MessageSocket* pSocket, uint32_t ref, uint32_t connectionIndex,
                                                uint32_t type, uint32_t payloadSize, uint64_t timeoutNs )
    {
        MessageConnection* pConnection = getConnection( pSocket, connectionIndex );
        if( pConnection == nullptr )
        {
            return nullptr;
        }
        MessageSystem* pSystem = pSocket->pSystem;
        const uint64_t start = getTimeNs();
        for( ;; )
        {
            const uint64_t remaining = remainingNs( start, timeoutNs );
            if( pConnection->sendQueueCount.load() < MessageSendQueueLimit )
            {
                Message* pMessage = allocateMessageOfKind( pSocket->pTable, MessageAllocatorKind_Send, payloadSize );
                if( pMessage != nullptr )
                {
                    pMessage->header.ref = ref;
                    pMessage->header.type = type;
                    pMessage->header.client = uint16_t( connectionIndex );
                    pMessage->header.id = pSystem->takeMessageId();
                    return pMessage;
                }
                if( remaining == 0u || !pSystem->allocatorEvent.wait( remaining ) )
                {
                    return nullptr;
                }
            }
            else if( remaining == 0u || !pConnection->emptySendQueueEvent.wait( remaining ) )
            {
                return nullptr;
            }
        }
    }

    Message* MessageSocket::allocateMessage( MessageSocket* pSocket, uint32_t type, uint32_t payloadSize,
                                             uint32_t connectionIndex, uint64_t timeoutNs )
    {
        // A plain message has ref 0.
        return allocateMessageFor( pSocket, 0u, connectionIndex, type, payloadSize, timeoutNs );
    }

    Message* MessageSocket::allocateReply( MessageSocket* pSocket, const Message* pRequest, uint32_t type,
                                           uint32_t payloadSize, uint64_t timeoutNs )
    {
        // The reply carries the request's id as its ref and goes back to the slot the request came
        // from.
        return allocateMessageFor( pSocket, pRequest->header.id, pRequest->header.client, type, payloadSize,
                                   timeoutNs );
    }

    // usedSize can only shrink the header size; a larger value is ignored. For an index out of
    // range no count is raised, and the worker frees the message.
    void MessageSocket::sendMessage( MessageSocket* pSocket, Message* pMessage, uint32_t usedSize )
    {
        if( usedSize < pMessage->header.size )
        {
            pMessage->header.size = usedSize;
        }
        if( MessageConnection* pConnection = getConnection( pSocket, pMessage->header.client ) )
        {
            pConnection->sendQueueCount.fetch_add( 1u );
        }
        pSocket->sendQueue.push( pMessage );
        // Wakes the worker so that the message is routed on its next pass.
        pSocket->pSystem->pThread->pNotifier->signal();
    }

    // Checks the queue before waiting, so a timeout of 0 still answers a queued message. After a
    // failed wait it checks once more for a message that arrived when its signal had already been
    // taken.
    Message* MessageSocket::receiveMessage( MessageSocket* pSocket, uint64_t timeoutNs )
    {
        const uint64_t start = getTimeNs();
        for( ;; )
        {
            if( Message* pMessage = pSocket->receiveQueue.pop() )
            {
                return pMessage;
            }
            const uint64_t remaining = remainingNs( start, timeoutNs );
            if( remaining == 0u || !pSocket->receiveEvent.wait( remaining ) )
            {
                return pSocket->receiveQueue.pop();
            }
        }
    }

    void MessageSocket::freeMessage( MessageSocket* pSocket, Message* pMessage )
    {
        freeMessageOfKind( pSocket->pTable, pMessage );
    }

    // Ok once the slot counts fewer than MessageSendQueueLimit messages; the count is checked
    // again after a wait ends, so space freed just at the deadline still counts.
    ErrorId MessageSocket::waitForSendSpace( MessageSocket* pSocket, uint32_t connectionIndex, uint64_t timeoutNs )
    {
        MessageConnection* pConnection = getConnection( pSocket, connectionIndex );
        if( pConnection == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const uint64_t start = getTimeNs();
        while( pConnection->sendQueueCount.load() >= MessageSendQueueLimit )
        {
            const uint64_t remaining = remainingNs( start, timeoutNs );
            if( remaining == 0u || !pConnection->emptySendQueueEvent.wait( remaining ) )
            {
                return pConnection->sendQueueCount.load() < MessageSendQueueLimit ? ErrorId_Ok : ErrorId_TimeOut;
            }
        }
        return ErrorId_Ok;
    }

    // True once nothing for this slot is counted, the socket's send queue is empty and the writer
    // holds no message. It polls in slices of at most 10 ms, so a missed sendEvent delays the
    // answer by one slice at most.
    bool MessageSocket::waitUntilSent( MessageSocket* pSocket, uint32_t connectionIndex, uint64_t timeoutNs )
    {
        MessageConnection* pConnection = getConnection( pSocket, connectionIndex );
        if( pConnection == nullptr )
        {
            return false;
        }
        const uint64_t start = getTimeNs();
        for( ;; )
        {
            // The count covers messages in the socket's queue and the connection's queue alike.
            if( pConnection->sendQueueCount.load() == 0u && pSocket->sendQueue.isEmpty() &&
                !pConnection->writerBusy.load() )
            {
                return true;
            }
            const uint64_t remaining = remainingNs( start, timeoutNs );
            if( remaining == 0u )
            {
                return false;
            }
            pConnection->sendEvent.wait( remaining < CommandWaitSliceNs ? remaining : CommandWaitSliceNs );
        }
    }

    bool MessageSocket::isClosed( MessageSocket* pSocket ) { return isSocketClosable( pSocket ); }

    // Opens an empty window, so a write before open goes straight to flushPart, which sets
    // InvalidState.
    MessageWriteStream::MessageWriteStream() : WriteStream{}, pSocket( nullptr ), pMessage( nullptr ), type( 0u ),
                                               connectionIndex( 0u ), partSize( 0u )
    {
        WriteStream::open( nullptr, 0u, &MessageWriteStream::flushPart, "MessageWriteStream" );
    }

    // Each part is one send message of partSize bytes, allocated with the usual back-pressure and
    // timeout; a null socket or a part size of 0 sets InvalidArgument.
    void MessageWriteStream::open( MessageSocket* pMessageSocket, uint32_t messageType, uint32_t connection,
                                   uint32_t size, uint64_t timeoutNs )
    {
        WriteStream::open( nullptr, 0u, &MessageWriteStream::flushPart, "MessageWriteStream" );
        pSocket = pMessageSocket;
        type = messageType;
        connectionIndex = connection;
        partSize = size;
        pMessage = nullptr;
        if( pSocket == nullptr || partSize == 0u )
        {
            setError( ErrorId_InvalidArgument );
            return;
        }
        pMessage = MessageSocket::allocateMessage( pSocket, type, partSize, connectionIndex, timeoutNs );
        if( pMessage == nullptr )
        {
            setError( ErrorId_OutOfMemory );
            return;
        }
        pBuffer = getMessagePayload( pMessage );
        capacity = partSize;
    }

    // Called when the window is full. It allocates the next part first, then sends the current one
    // marked MoreParts. The next part copies the id, type and slot, so the receiver can join the
    // parts. With partSize 4096 and 10000 bytes written, two full parts go out here and close
    // sends the last 1808.
    uint64_t MessageWriteStream::flushPart( WriteStream* pStream, uint64_t /*wanted*/ )
    {
        MessageWriteStream* pSelf = static_cast< MessageWriteStream* >( pStream );
        const uint64_t written = pSelf->position;
        if( pSelf->pSocket == nullptr || pSelf->pMessage == nullptr )
        {
            pSelf->setError( ErrorId_InvalidState );
            return 0u;
        }
        // The following parts come straight from the send allocator, outside the queue limit and
        // without waiting.
        Message* pNext = allocateMessageOfKind( pSelf->pSocket->pTable, MessageAllocatorKind_Send, pSelf->partSize );
        pSelf->pMessage->header.flags |= MessageFlag_MoreParts;
        const uint32_t id = pSelf->pMessage->header.id;
        MessageSocket::sendMessage( pSelf->pSocket, pSelf->pMessage, uint32_t( written ) );
        pSelf->pMessage = pNext;
        // The current part has already been sent. With no next part the stream fails, later
        // flushes hit InvalidState, and close sends nothing more.
        if( pNext == nullptr )
        {
            pSelf->setError( ErrorId_OutOfMemory );
            return written;
        }
        pNext->header.id = id;
        pNext->header.type = pSelf->type;
        pNext->header.client = uint16_t( pSelf->connectionIndex );
        pSelf->showWindow( getMessagePayload( pNext ), pSelf->partSize );
        return written;
    }

    // Sends the last part with MoreParts cleared, so the receiver's sequence ends. After an error
    // it is sent with size 0, which ends the sequence without data.
    void MessageWriteStream::close()
    {
        if( pSocket != nullptr && pMessage != nullptr )
        {
            pMessage->header.flags = uint16_t( pMessage->header.flags & ~MessageFlag_MoreParts );
            const uint64_t written = error == ErrorId_Ok ? position : 0u;
            MessageSocket::sendMessage( pSocket, pMessage, uint32_t( written ) );
        }
        pMessage = nullptr;
        pSocket = nullptr;
    }

    // Starts with an empty window and the default part timeout; a read before open reaches
    // refillPart with no message and reports EofReached.
    MessageReadStream::MessageReadStream()
        : ReadStream{}, pSocket( nullptr ), pMessage( nullptr ), partTimeoutNs( MessageReadPartTimeoutNs )
    {
        ReadStream::open( ReadWindow{ nullptr, 0u, 0u }, &MessageReadStream::refillPart, nullptr, "MessageReadStream" );
    }

    // The stream owns pFirst from here on and frees it, or its successor, in refillPart or close.
    void MessageReadStream::open( MessageSocket* pMessageSocket, Message* pFirst, uint64_t partTimeout )
    {
        pSocket = pMessageSocket;
        pMessage = pFirst;
        partTimeoutNs = partTimeout;
        ReadStream::open( ReadWindow{ getMessagePayload( pFirst ), pFirst->header.size, 0u },
                          &MessageReadStream::refillPart, nullptr, "MessageReadStream" );
    }

    // Frees the current part and takes whatever message the socket receives next as the following
    // part. The offset moves on by the size of the part just read. Parts of size 0 are skipped,
    // and a part without MoreParts ends the stream at its end.
    uint64_t MessageReadStream::refillPart( ReadStream* pStream )
    {
        MessageReadStream* pSelf = static_cast< MessageReadStream* >( pStream );
        for( ;; )
        {
            if( pSelf->pMessage == nullptr || ( pSelf->pMessage->header.flags & MessageFlag_MoreParts ) == 0u )
            {
                pSelf->setError( ErrorId_EofReached );
                return 0u;
            }
            MessageSocket::freeMessage( pSelf->pSocket, pSelf->pMessage );
            pSelf->pMessage = MessageSocket::receiveMessage( pSelf->pSocket, pSelf->partTimeoutNs );
            if( pSelf->pMessage == nullptr )
            {
                // A sender that stopped half way through its message must not hold the reader for ever.
                pSelf->setError( ErrorId_TimeOut );
                return 0u;
            }
            // windowOffset grows by the old part's size before size is replaced, so offsets stay
            // continuous across parts.
            pSelf->windowOffset += pSelf->size;
            pSelf->position = 0u;
            pSelf->pBuffer = pSelf->pMessage != nullptr ? getMessagePayload( pSelf->pMessage ) : nullptr;
            pSelf->size = pSelf->pMessage != nullptr ? pSelf->pMessage->header.size : 0u;
            if( pSelf->size != 0u )
            {
                return pSelf->size;
            }
        }
    }

    // Frees the part still held; after a timeout in refillPart there is none, and nothing is
    // freed.
    void MessageReadStream::close()
    {
        if( pSocket != nullptr && pMessage != nullptr )
        {
            MessageSocket::freeMessage( pSocket, pMessage );
        }
        pMessage = nullptr;
        pSocket = nullptr;
    }
}
