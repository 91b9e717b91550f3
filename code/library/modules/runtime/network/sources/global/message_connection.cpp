/*
 * Drives one TCP message connection: a state tree whose only stepped state runs socket creation,
 * connecting, send-queue flushing and transfer start on the way in, and their counterparts on the
 * way out. Alongside it, a reader turns socket bytes into received messages and a writer sends
 * queued messages. MessageConnection::update is the pump: it handles reconnect timing, then runs
 * the active transition step, then the reader, then the writer, passing each the network command
 * that just completed (or null). Every command goes through submitCommand, which tags it with the
 * connection's record and counts it in flight. State changes asked for while a transition runs are
 * held in requestedState until the current step completes.
 */
#include "network/sources/global/message_connection.h"

#include "base/sources/global/custom_formatters.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Four states: state 0 is the root and states 1, 2 and 3 are its children, so every
        // transition passes through the root.
        const int32_t s_connectionParents[] = { -1, 0, 0, 0 };
        // The steps of state 1, in list order; runStep decides per step whether it is entering or
        // leaving, so each step does both its setup and its undo.
        const uint64_t s_connectedSteps[] = { MessageConnectionStep_CreateNetworkSocket,
                                              MessageConnectionStep_ConnectToPeer, MessageConnectionStep_EmptyStep,
                                              MessageConnectionStep_FlushSendQueue,
                                              MessageConnectionStep_StartTransfer };
        // Only state 1 has steps; moving into or out of the other states runs nothing of its own.
        const StateStepList s_connectionStepLists[] = { { nullptr, 0u }, { s_connectedSteps, 5u }, { nullptr, 0u },
                                                        { nullptr, 0u } };
        const StateTreeDefinition s_connectionDefinition = { s_connectionParents, 4u, s_connectionStepLists };

        // The record's address in userWords[0] lets a completed command be matched back to this
        // connection. The in-flight count is what the socket-destroy step waits on before the
        // reader and writer may drop their buffers.
        void submitCommand( MessageConnection* pConnection, NetworkCommand* pCommand )
        {
            pCommand->userWords[ 0 ] = reinterpret_cast< uint64_t >( &pConnection->record );
            ++pConnection->record.inFlightCount;
            // A failed submit is only traced; the count was already raised, and no completion will
            // arrive for this command.
            if( NetworkCommandQueue::submit( pConnection->pQueue, pCommand ) != ErrorId_Ok )
            {
                traceError( "[message] could not submit %k\n", *pCommand );
            }
        }

        // A change requested during the step is started only after the step has advanced, so a
        // running step is never cut off halfway.
        void completeStep( MessageConnection* pConnection )
        {
            pConnection->tree.advanceStep();
            if( pConnection->requestedState != MessageConnectionState_None )
            {
                const int32_t requested = pConnection->requestedState;
                pConnection->requestedState = MessageConnectionState_None;
                pConnection->tree.startTransition( requested );
            }
        }

        // The tree reports -1 as its current state while a transition is under way.
        bool isTransitionRunning( const MessageConnection* pConnection ) { return pConnection->tree.currentState == -1; }

        // Asks for ConnectionLost only if nothing better is already happening. If the connection
        // rests in another state, or is still heading for Connected, it is redirected. A
        // transition already heading elsewhere, for example to Disconnected, is left alone.
        void requestConnectionLost( MessageConnection* pConnection )
        {
            const bool resting = !isTransitionRunning( pConnection );
            if( ( resting && pConnection->tree.currentState != MessageConnectionState_ConnectionLost ) ||
                ( !resting && pConnection->tree.transition.targetState == MessageConnectionState_Connected ) )
            {
                MessageConnection::requestState( pConnection, MessageConnectionState_ConnectionLost );
            }
        }

        // Internal messages carry a fresh id and the given type; the other header fields stay
        // cleared, and the caller fills the payload. Returns null when the internal allocator is
        // out of memory.
        Message* allocateInternal( MessageConnection* pConnection, uint32_t type, uint32_t size )
        {
            Message* pMessage = allocateMessageOfKind( pConnection->pTable, MessageAllocatorKind_Internal, size );
            if( pMessage != nullptr )
            {
                pMessage->header.type = type;
                pMessage->header.id = takeMessageId( pConnection->pTable );
            }
            return pMessage;
        }

        // Empties only this queue and subtracts what it took. The message the writer holds is not
        // touched. The event wakes anyone waiting for the queue to drain.
        void freeSendQueue( MessageConnection* pConnection )
        {
            List taken;
            taken.init();
            pConnection->sendQueue.takeAll( &taken );
            // Only what left this queue: messages still in the socket's queue stay counted.
            pConnection->sendQueueCount.fetch_sub( uint32_t( taken.count ) );
            freeMessageList( pConnection->pTable, &taken );
            pConnection->emptySendQueueEvent.signal();
        }

        // Reader and writer start and stop the same way: any message they hold is freed, the error forgotten.
        template< typename Transfer >
        void restartTransfer( Transfer* pTransfer, NetworkSocket* pSocket, uint32_t state )
        {
            freeMessageOfKind( pTransfer->pTable, pTransfer->pMessage );
            pTransfer->pMessage = nullptr;
            pTransfer->pSocket = pSocket;
            pTransfer->state = state;
            pTransfer->remaining = 0u;
            pTransfer->error = ErrorId_Ok;
        }

        // Runs one call of the current step and returns whether anything happened. stepCallCount
        // is 1 on a step's first call, which is when commands are submitted. Later calls wait for
        // pDone to be that step's own command. A non-null target address marks a client-side slot.
        bool runStep( MessageConnection* pConnection, StateTreeTransition* pTransition, NetworkCommand* pDone )
        {
            // Moving down the tree (for example root 0 towards state 1) counts as entering; moving
            // back up counts as leaving.
            const bool entering = pTransition->nextState > pTransition->pathState;
            const bool first = pTransition->stepCallCount == 1u;
            const bool clientSide = pConnection->pTargetAddress != nullptr;
            switch( pTransition->stepId )
            {
            case MessageConnectionStep_CreateNetworkSocket:
                if( entering )
                {
                    // A server-side slot gets its socket from elsewhere, so it has nothing to
                    // create.
                    if( !clientSide )
                    {
                        completeStep( pConnection );
                        return true;
                    }
                    if( first )
                    {
                        pConnection->socketCommand = NetworkCommand{};
                        pConnection->socketCommand.type = NetworkCommandType_CreateClientSocket;
                        pConnection->socketCommand.createClientSocket.socketType = SocketType_Tcp;
                        submitCommand( pConnection, &pConnection->socketCommand );
                        return true;
                    }
                    // Some other command completed; keep waiting without reporting activity.
                    if( pDone != &pConnection->socketCommand )
                    {
                        return false;
                    }
                    if( pDone->result != ErrorId_Ok )
                    {
                        traceError( "[message] Could not create client socket! error='%s'\n",
                                    getErrorText( pDone->result ) );
                        // The step still completes; the requested Disconnected starts once it has
                        // advanced.
                        MessageConnection::requestState( pConnection, MessageConnectionState_Disconnected );
                    }
                    else
                    {
                        pConnection->pSocket = pDone->createClientSocket.pClientSocket;
                    }
                    completeStep( pConnection );
                    return true;
                }
                // Leaving: on the first call, destroy the socket if there is one. Later calls only
                // watch for that command to finish and for in-flight reads and writes to drain.
                if( first && pConnection->pSocket != nullptr )
                {
                    pConnection->socketCommand = NetworkCommand{};
                    pConnection->socketCommand.type = NetworkCommandType_DestroySocket;
                    pConnection->socketCommand.destroySocket.pSocket = pConnection->pSocket;
                    submitCommand( pConnection, &pConnection->socketCommand );
                }
                if( pDone == &pConnection->socketCommand && pDone->type == NetworkCommandType_DestroySocket )
                {
                    pConnection->pSocket = nullptr;
                }
                if( pConnection->record.inFlightCount != 0u )
                {
                    // Reports activity only on the call that submitted the destroy; later calls
                    // are just waiting.
                    return first;
                }
                // Only now: a Read or Write in flight would still point into the messages.
                pConnection->reader.reset();
                // Resetting closes both transfers and frees any message they still hold, which is
                // why it must wait for the in-flight count to reach zero.
                pConnection->writer.reset();
                pConnection->pSocket = nullptr;
                completeStep( pConnection );
                return true;

            case MessageConnectionStep_ConnectToPeer:
                // Leaving needs no undo here, and a server-side slot is already connected when it
                // is set up.
                if( !entering || !clientSide )
                {
                    completeStep( pConnection );
                    return true;
                }
                if( first )
                {
                    pConnection->connectCommand = NetworkCommand{};
                    pConnection->connectCommand.type = NetworkCommandType_Connect;
                    pConnection->connectCommand.connect.pSocket = pConnection->pSocket;
                    pConnection->connectCommand.connect.target = *pConnection->pTargetAddress;
                    submitCommand( pConnection, &pConnection->connectCommand );
                    return true;
                }
                if( pDone == &pConnection->connectCommand )
                {
                    if( pDone->result == ErrorId_Ok )
                    {
                        pConnection->localAddress = pDone->connect.localAddress;
                        pConnection->remoteAddress = pDone->connect.target;
                    }
                    else
                    {
                        // The one-byte payload holds the connect error. The user sees the failure,
                        // and the slot waits MessageReconnectDelayNs before update retries.
                        // Without memory for the report, the slot gives up and disconnects
                        // instead.
                        Message* pFailed = allocateInternal( pConnection, MessageTypeConnectionFailed, 1u );
                        if( pFailed != nullptr )
                        {
                            getMessagePayload( pFailed )[ 0 ] = pDone->result;
                            MessageConnection::receive( pConnection, pFailed );
                            pConnection->failureTimeNs = getTimeNs();
                            MessageConnection::requestState( pConnection, MessageConnectionState_WaitForReconnect );
                        }
                        else
                        {
                            MessageConnection::requestState( pConnection, MessageConnectionState_Disconnected );
                        }
                    }
                    completeStep( pConnection );
                    return true;
                }
                // A change requested while the connect is pending ends the wait; the connect
                // command may still complete later.
                if( pConnection->requestedState != MessageConnectionState_None )
                {
                    completeStep( pConnection );
                    return true;
                }
                return false;

            // Entering has nothing to flush; only leaving drains the queue.
            case MessageConnectionStep_FlushSendQueue:
                if( entering )
                {
                    completeStep( pConnection );
                    return true;
                }
                // First call when leaving: drop whatever the user had queued, but queue one
                // Disconnect message so the peer learns of the close. The count is raised to match
                // the push.
                if( first )
                {
                    pConnection->flushStartNs = getTimeNs();
                    freeSendQueue( pConnection );
                    if( Message* pDisconnect = allocateInternal( pConnection, MessageTypeDisconnect, 0u ) )
                    {
                        pConnection->sendQueueCount.fetch_add( 1u );
                        pConnection->sendQueue.push( pDisconnect );
                    }
                }
                else if( getTimeNs() - pConnection->flushStartNs >= pConnection->flushTimeoutNs )
                {
                    // The peer takes nothing: the socket goes without the disconnect message. A write still in
                    // flight ends when the socket is destroyed, and its message is freed then.
                    traceWarning( "[message] Connection #%d: the peer took nothing for %k; closing without flushing.\n",
                                  int32_t( pConnection->index ), DurationArgument{ pConnection->flushTimeoutNs } );
                    freeSendQueue( pConnection );
                    completeStep( pConnection );
                    return true;
                }
                // A failed writer cannot drain anything; resetting it clears its socket, so the
                // next check discards the queue as well.
                if( pConnection->writer.state == MessageWriterState_Failed )
                {
                    pConnection->writer.reset();
                }
                if( pConnection->writer.pSocket == nullptr )
                {
                    freeSendQueue( pConnection );
                }
                // Done once the queue is empty and the writer holds no message, meaning the
                // Disconnect message has been fully written or dropped.
                if( pConnection->sendQueue.isEmpty() && pConnection->writer.pMessage == nullptr )
                {
                    completeStep( pConnection );
                    return true;
                }
                return first;

            case MessageConnectionStep_StartTransfer:
                if( entering )
                {
                    // The 16-byte payload holds the local address in bytes 0 to 7 and the remote
                    // address in bytes 8 to 15. Incoming messages left from an earlier connection
                    // are freed before it, so the user sees Started first.
                    Message* pStarted = allocateInternal( pConnection, MessageTypeConnectionStarted, 16u );
                    if( pStarted == nullptr )
                    {
                        traceError( "[message] Could not start connection!\n" );
                        MessageConnection::requestState( pConnection, MessageConnectionState_Disconnected );
                        // Returns without completing the step.
                        return false;
                    }
                    std::memcpy( getMessagePayload( pStarted ), &pConnection->localAddress, 8u );
                    std::memcpy( getMessagePayload( pStarted ) + 8u, &pConnection->remoteAddress, 8u );
                    pConnection->incoming.freeAll( pConnection->pTable );
                    pConnection->established = true;
                    MessageConnection::receive( pConnection, pStarted );
                    traceInfo( "[message] Established Connection #%d between local:%k and remote:%k\n",
                               int32_t( pConnection->index ), pConnection->localAddress, pConnection->remoteAddress );
                    // The reader and writer begin in Idle, and update runs them right after this
                    // step, so the first header read is submitted in this same pass.
                    pConnection->reader.start( pConnection->pSocket );
                    pConnection->writer.start( pConnection->pSocket );
                    completeStep( pConnection );
                    return true;
                }
                // Leaving: the user is told the connection stopped, received messages are dropped
                // from here on, and new sends are refused.
                if( Message* pStopped = allocateInternal( pConnection, MessageTypeConnectionStopped, 0u ) )
                {
                    MessageConnection::receive( pConnection, pStopped );
                }
                pConnection->established = false;
                pConnection->acceptingSends = false;
                completeStep( pConnection );
                return true;

            default:
                completeStep( pConnection );
                return true;
            }
        }

        // Returns whether the reader made progress. A completed command is passed on only if it is
        // the reader's own read. A finished message is delivered, or freed while no connection is
        // established.
        bool runReader( MessageConnection* pConnection, NetworkCommand* pDone )
        {
            MessageReader* pReader = &pConnection->reader;
            if( pReader->state == MessageReaderState_Closed )
            {
                return false;
            }
            bool submitRead = false;
            bool activity = pReader->update( pDone == &pReader->readCommand ? pDone : nullptr, &submitRead );
            if( pReader->state == MessageReaderState_MessageComplete )
            {
                Message* pMessage = pReader->takeMessage();
                if( pConnection->established )
                {
                    MessageConnection::receive( pConnection, pMessage );
                }
                else
                {
                    freeMessageOfKind( pConnection->pTable, pMessage );
                }
                activity = true;
            }
            // takeMessage sets the state to Idle, so a finished message leads straight into the
            // next header read in the same call.
            if( pReader->state == MessageReaderState_Idle )
            {
                pReader->beginHeader();
                submitRead = true;
            }
            if( submitRead )
            {
                submitCommand( pConnection, &pReader->readCommand );
                activity = true;
            }
            return activity;
        }

        // Writes whatever is left from pWritePosition. The same command is reused for each partial
        // write of one message.
        void submitWrite( MessageConnection* pConnection )
        {
            MessageWriter* pWriter = &pConnection->writer;
            pWriter->writeCommand = NetworkCommand{};
            pWriter->writeCommand.type = NetworkCommandType_Write;
            pWriter->writeCommand.write.pSocket = pWriter->pSocket;
            pWriter->writeCommand.write.pData = pWriter->pWritePosition;
            pWriter->writeCommand.write.size = pWriter->remaining;
            submitCommand( pConnection, &pWriter->writeCommand );
        }

        // Returns whether the writer made progress. It handles its own write's completion, then
        // starts the next queued message if idle. It signals sendEvent once the work present at
        // entry is all gone.
        bool runWriter( MessageConnection* pConnection, NetworkCommand* pDone )
        {
            MessageWriter* pWriter = &pConnection->writer;
            if( pWriter->state == MessageWriterState_Closed )
            {
                return false;
            }
            bool activity = false;
            // Taken before anything changes, so sendEvent fires only when this call finished the
            // last pending work, not on every idle pass.
            const bool hadWork = pWriter->pMessage != nullptr || !pConnection->sendQueue.isEmpty();
            if( pDone == &pWriter->writeCommand && pWriter->state == MessageWriterState_Writing )
            {
                activity = true;
                if( pDone->result == ErrorId_Ok )
                {
                    // A short write advances the position and sends the rest. For example, a
                    // 100-byte payload makes 120 bytes; if 50 are written, 70 remain from offset
                    // 50.
                    pWriter->pWritePosition += pDone->write.bytesWritten;
                    pWriter->remaining -= pDone->write.bytesWritten;
                    if( pWriter->remaining == 0u )
                    {
                        freeMessageOfKind( pConnection->pTable, pWriter->pMessage );
                        pWriter->pMessage = nullptr;
                        pWriter->state = MessageWriterState_Idle;
                    }
                    else
                    {
                        submitWrite( pConnection );
                    }
                }
                else
                {
                    traceInfo( "[message] error writing message %k\n", *pWriter->pMessage );
                    freeMessageOfKind( pConnection->pTable, pWriter->pMessage );
                    pWriter->pMessage = nullptr;
                    // Keeps the first error; a later one does not overwrite it.
                    if( pWriter->error == ErrorId_Ok )
                    {
                        pWriter->error = pDone->result;
                    }
                    pWriter->state = MessageWriterState_Failed;
                }
            }
            if( pWriter->state == MessageWriterState_Idle )
            {
                if( Message* pMessage = pConnection->sendQueue.pop() )
                {
                    // Busy before the count drops, so that a waiting user never sees neither.
                    pConnection->writerBusy.store( true );
                    pConnection->sendQueueCount.fetch_sub( 1u );
                    pConnection->emptySendQueueEvent.signal();
                    pWriter->pMessage = pMessage;
                    // The header sits directly before the payload, so once it is converted in
                    // place to wire order, header and payload go out as one contiguous range of 20
                    // + size bytes. The header is not read again before the message is freed.
                    uint8_t* pHeader = reinterpret_cast< uint8_t* >( &pMessage->header );
                    pWriter->remaining = MessageHeaderSize + pMessage->header.size;
                    writeMessageHeaderToWire( pHeader, pMessage->header );
                    pWriter->pWritePosition = pHeader;
                    pWriter->state = MessageWriterState_Writing;
                    submitWrite( pConnection );
                    activity = true;
                }
            }
            if( hadWork && pWriter->pMessage == nullptr && pConnection->sendQueue.isEmpty() )
            {
                pConnection->sendEvent.signal();
            }
            return activity;
        }
    }

    // Called when a transfer starts; the reader is then Idle, and runReader submits its first
    // header read.
    void MessageReader::start( NetworkSocket* pNetworkSocket )
    {
        restartTransfer( this, pNetworkSocket, MessageReaderState_Idle );
    }

    void MessageReader::reset() { restartTransfer( this, nullptr, MessageReaderState_Closed ); }

    // Rebuilds the read command for the unread rest of the current buffer: at most remaining bytes
    // at pReadPosition.
    void MessageReader::prepareRead()
    {
        readCommand = NetworkCommand{};
        readCommand.type = NetworkCommandType_Read;
        readCommand.read.pSocket = pSocket;
        readCommand.read.pBuffer = pReadPosition;
        readCommand.read.capacity = remaining;
    }

    void MessageReader::beginHeader()
    {
        pReadPosition = headerBuffer;
        remaining = MessageHeaderSize;
        prepareRead();
        state = MessageReaderState_ReadingHeader;
    }

    // Advances the read state machine with the reader's completed read, or null when there is
    // none. It sets *pSubmitRead when a further read must be sent, and returns whether anything
    // happened. States outside the reading range (Idle, Failed, Closed) do nothing.
    bool MessageReader::update( const NetworkCommand* pDone, bool* pSubmitRead )
    {
        *pSubmitRead = false;
        if( state != MessageReaderState_ReadingHeader && state != MessageReaderState_HeaderComplete &&
            state != MessageReaderState_ReadingPayload && state != MessageReaderState_MessageComplete )
        {
            return false;
        }
        bool activity = false;
        if( pDone != nullptr )
        {
            activity = true;
            // A failed read frees the partial message and keeps the first error; update then marks
            // the connection lost.
            if( pDone->result != ErrorId_Ok )
            {
                freeMessageOfKind( pTable, pMessage );
                pMessage = nullptr;
                if( error == ErrorId_Ok )
                {
                    error = pDone->result;
                }
                state = MessageReaderState_Failed;
                return true;
            }
            // Clamped so a report of more bytes than asked for cannot run past the buffer.
            const uint64_t count = pDone->read.bytesRead < remaining ? pDone->read.bytesRead : remaining;
            pReadPosition += count;
            remaining -= count;
            if( remaining != 0u )
            {
                prepareRead();
                *pSubmitRead = true;
                return true;
            }
        }
        if( state == MessageReaderState_ReadingHeader && remaining == 0u )
        {
            // The decoded, host-order header is written back over the wire bytes. A retry in
            // HeaderComplete then reuses it without decoding twice.
            const MessageHeader header = readMessageHeaderFromWire( headerBuffer );
            std::memcpy( headerBuffer, &header, sizeof( header ) );
            // The limit is checked before any allocation, so a huge announced size fails the
            // connection instead of being retried forever.
            if( header.size > MessageMaximumPayloadSize )
            {
                traceError( "[message] A peer announced %,u payload bytes; at most %,u are taken\n", header.size,
                            MessageMaximumPayloadSize );
                // InvalidValue is recorded only if no earlier error is stored.
                error = error == ErrorId_Ok ? uint8_t( ErrorId_InvalidValue ) : error;
                state = MessageReaderState_Failed;
                return true;
            }
            state = MessageReaderState_HeaderComplete;
            activity = true;
        }
        if( state == MessageReaderState_HeaderComplete )
        {
            MessageHeader header;
            std::memcpy( &header, headerBuffer, sizeof( header ) );
            // On success the reader holds the message until takeMessage. Failure leaves the state
            // at HeaderComplete with no read in flight, so only a later update call with no
            // completion retries it.
            pMessage = allocateMessageOfKind( pTable, MessageAllocatorKind_Receive, header.size );
            if( pMessage == nullptr )
            {
                // Tried again on a later update, once memory has been freed.
                return activity;
            }
            pMessage->header = header;
            pReadPosition = getMessagePayload( pMessage );
            remaining = header.size;
            state = MessageReaderState_ReadingPayload;
            activity = true;
            // A zero-size payload submits no read and falls through to MessageComplete in this
            // same call.
            if( remaining != 0u )
            {
                prepareRead();
                *pSubmitRead = true;
                return true;
            }
        }
        if( state == MessageReaderState_ReadingPayload && remaining == 0u )
        {
            state = MessageReaderState_MessageComplete;
            activity = true;
        }
        return activity;
    }

    // Hands the finished message to the caller and returns to Idle; ownership passes with it.
    Message* MessageReader::takeMessage()
    {
        Message* pTaken = pMessage;
        pMessage = nullptr;
        state = MessageReaderState_Idle;
        return pTaken;
    }

    void MessageWriter::start( NetworkSocket* pNetworkSocket )
    {
        restartTransfer( this, pNetworkSocket, MessageWriterState_Idle );
    }

    void MessageWriter::reset() { restartTransfer( this, nullptr, MessageWriterState_Closed ); }

    // Prepares a slot for use. The tree is created first, and a failure there returns before the
    // other fields are set. The queues and events are created in order, and creation stops at the
    // first failure.
    bool MessageConnection::setUp( MessageAllocatorTable* pAllocatorTable, NetworkCommandQueue* pCommandQueue,
                                   uint16_t slotIndex, const NetworkAddress* pTarget, uint64_t flushTimeout )
    {
        flushTimeoutNs = flushTimeout;
        flushStartNs = 0u;
        if( !tree.create( &s_connectionDefinition ) )
        {
            return false;
        }
        requestedState = MessageConnectionState_None;
        failureTimeNs = 0u;
        reconnectRequested = false;
        pTable = pAllocatorTable;
        clearNetworkAddress( &localAddress );
        clearNetworkAddress( &remoteAddress );
        pTargetAddress = pTarget;
        index = slotIndex;
        pQueue = pCommandQueue;
        // The record starts with no commands in flight; submitCommand hands its address to every
        // command.
        record = MessageCommandRecord{ this, MessageCommandOwner_Connection, 0u };
        pSocket = nullptr;
        sendQueueCount.store( 0u );
        acceptingSends.store( true );
        writerBusy.store( false );
        established = false;
        reader = MessageReader{};
        reader.pTable = pAllocatorTable;
        writer = MessageWriter{};
        writer.pTable = pAllocatorTable;
        return sendQueue.create() && incoming.create() && emptySendQueueEvent.create( "EmptySendQueue", false ) &&
               sendEvent.create( "SendEvent", false );
    }

    // Frees queued and held messages before destroying the queues that hold them. The tree is put
    // back at its root state before it is destroyed.
    void MessageConnection::tearDown()
    {
        sendQueue.freeAll( pTable );
        incoming.freeAll( pTable );
        reader.reset();
        writer.reset();
        clearNetworkAddress( &localAddress );
        clearNetworkAddress( &remoteAddress );
        sendQueue.destroy();
        incoming.destroy();
        emptySendQueueEvent.destroy();
        sendEvent.destroy();
        tree.currentState = 0;
        tree.destroy();
    }

    // At rest, the request starts at once unless the tree is already in that state, and any older
    // pending request is dropped. During a transition it is kept in requestedState, which
    // completeStep starts later.
    void MessageConnection::requestState( MessageConnection* pConnection, int32_t state )
    {
        if( !isTransitionRunning( pConnection ) )
        {
            if( pConnection->tree.currentState != state )
            {
                pConnection->tree.startTransition( state );
            }
            pConnection->requestedState = MessageConnectionState_None;
            return;
        }
        // An end asked for (close, disconnect) outranks what the running step asks for afterwards: a connect that
        // fails in the same pass as a close would otherwise send the slot back to "WaitForReconnect" for ever.
        if( pConnection->requestedState != MessageConnectionState_Disconnected )
        {
            pConnection->requestedState = state;
        }
    }

    // Passes a message to the user through the incoming queue, stamped with this slot's index as
    // client. A Disconnect message is consumed here instead: a client slot goes to ConnectionLost,
    // from where it can reconnect, and a server slot goes to Disconnected.
    void MessageConnection::receive( MessageConnection* pConnection, Message* pMessage )
    {
        if( pMessage->header.type == MessageTypeDisconnect )
        {
            if( pConnection->pTargetAddress != nullptr )
            {
                requestConnectionLost( pConnection );
            }
            else
            {
                requestState( pConnection, MessageConnectionState_Disconnected );
            }
            freeMessageOfKind( pConnection->pTable, pMessage );
            return;
        }
        pMessage->header.client = pConnection->index;
        pConnection->incoming.push( pMessage );
    }

    // One pump call for the slot; returns whether anything progressed. A slot resting in
    // Disconnected does nothing. The step runs before the reader and writer, so a transfer started
    // by it begins in the same pass.
    bool MessageConnection::update( MessageConnection* pConnection, NetworkCommand* pDone )
    {
        if( !isTransitionRunning( pConnection ) &&
            pConnection->tree.currentState == MessageConnectionState_Disconnected )
        {
            return false;
        }
        bool activity = false;
        if( !isTransitionRunning( pConnection ) )
        {
            const int32_t state = pConnection->tree.currentState;
            // Retries a failed connect only after more than MessageReconnectDelayNs has passed
            // since failureTimeNs.
            if( state == MessageConnectionState_WaitForReconnect &&
                getTimeNs() - pConnection->failureTimeNs > MessageReconnectDelayNs )
            {
                requestState( pConnection, MessageConnectionState_Connected );
                activity = true;
            }
            else if( state == MessageConnectionState_ConnectionLost && pConnection->reconnectRequested )
            {
                pConnection->reconnectRequested = false;
                pConnection->tree.startTransition( MessageConnectionState_Connected );
                pConnection->acceptingSends = true;
                activity = true;
            }
            else if( state == MessageConnectionState_ConnectionLost && pConnection->pTargetAddress == nullptr )
            {
                // Nothing would ever reconnect a server-side slot: free it for the next accept.
                requestState( pConnection, MessageConnectionState_Disconnected );
                activity = true;
            }
        }
        if( StateTreeTransition* pTransition = pConnection->tree.getActiveTransition() )
        {
            activity = runStep( pConnection, pTransition, pDone ) || activity;
        }
        activity = runReader( pConnection, pDone ) || activity;
        activity = runWriter( pConnection, pDone ) || activity;
        // Keeps writerBusy true exactly while the writer holds a message, for users waiting on the
        // send side.
        pConnection->writerBusy.store( pConnection->writer.pMessage != nullptr );
        // A failed read or write ends a connected slot; requestConnectionLost ignores the failure
        // while another transition is already heading elsewhere.
        if( pConnection->tree.currentState == MessageConnectionState_Connected &&
            ( pConnection->reader.state == MessageReaderState_Failed ||
              pConnection->writer.state == MessageWriterState_Failed ) )
        {
            requestConnectionLost( pConnection );
            activity = true;
        }
        return activity;
    }
}
