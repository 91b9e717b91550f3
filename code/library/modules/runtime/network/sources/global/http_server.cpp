/*
 * Serves static or callback-produced pages over HTTP by driving a network command queue: every
 * socket operation is a NetworkCommand submitted to the queue, and update drains finished commands
 * and dispatches them by type. Creation requests a listen socket, and its completion starts an
 * accept loop. Each accepted socket either takes a free connection slot, which moves from Reading
 * to Writing to Closing to Free through its own read, write and destroy commands, or is destroyed
 * through one shared reject command with a backlog array. Commands carry their connection in two
 * user words so completions find their slot. destroy closes everything and drains the queue before
 * freeing memory.
 */
#include "network/sources/global/http_server.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Submitter words of a connection's commands: {1, connection}.
        constexpr uint64_t ConnectionCommandMark = 1u;
        // One millisecond in nanoseconds: the longest destroy waits for each command while
        // draining the queue.
        constexpr uint64_t DestroyWaitNs = 1000000u;

        // These texts serve both as the status line and as the heading of the error page.
        const char* const BadRequestText = "400 Bad Request";
        const char* const NotFoundText = "404 Not Found";
        const char* const InternalErrorText = "500 Internal Server Error";

        // Answers the connection stored by markCommand, or null for the server's own commands
        // (create, accept, listen destroy, reject), which are never marked here.
        HttpConnection* getCommandConnection( const NetworkCommand* pCommand )
        {
            if( pCommand->userWords[ 0 ] != ConnectionCommandMark )
            {
                return nullptr;
            }
            return reinterpret_cast< HttpConnection* >( pCommand->userWords[ 1 ] );
        }

        // Stores the connection pointer as an integer so the completion can be routed back; the
        // slot must stay at that address while the command is in flight.
        void markCommand( NetworkCommand* pCommand, HttpConnection* pConnection )
        {
            pCommand->userWords[ 0 ] = ConnectionCommandMark;
            pCommand->userWords[ 1 ] = reinterpret_cast< uint64_t >( pConnection );
        }

        void submit( HttpServer* pServer, NetworkCommand* pCommand )
        {
            // Marks it busy before the worker takes it (the worker keeps this value while it holds the command).
            pCommand->result = ErrorId_InvalidState;
            // A refused submission is only traced; nothing is undone here.
            const ErrorId result = NetworkCommandQueue::submit( pServer->pQueue, pCommand );
            if( result != ErrorId_Ok )
            {
                traceError( "[httpserver] NetworkCommandError: %k\n", *pCommand );
            }
        }

        // Reuses a command slot for a destroy: it is cleared but keeps its two user words, so the
        // reject and listen-destroy commands keep theirs, and it is marked for pConnection when
        // one is given so the completion frees that slot.
        void submitDestroy( HttpServer* pServer, NetworkCommand* pCommand, NetworkSocket* pSocket,
                            HttpConnection* pConnection )
        {
            const uint64_t words[ 2 ] = { pCommand->userWords[ 0 ], pCommand->userWords[ 1 ] };
            *pCommand = NetworkCommand{};
            pCommand->type = NetworkCommandType_DestroySocket;
            pCommand->destroySocket.pSocket = pSocket;
            pCommand->userWords[ 0 ] = words[ 0 ];
            pCommand->userWords[ 1 ] = words[ 1 ];
            if( pConnection != nullptr )
            {
                markCommand( pCommand, pConnection );
            }
            submit( pServer, pCommand );
        }

        // Reads into the unused tail of the receive buffer, so each completion appends to earlier
        // bytes; e.g. with 100 bytes already in a 1000-byte buffer, the read gets offset 100 and
        // capacity 900.
        void submitRead( HttpServer* pServer, HttpConnection* pConnection )
        {
            NetworkCommand* pCommand = &pConnection->readCommand;
            *pCommand = NetworkCommand{};
            pCommand->type = NetworkCommandType_Read;
            pCommand->read.pSocket = pConnection->pSocket;
            pCommand->read.pBuffer = pConnection->pReceiveBuffer + pConnection->receivedCount;
            pCommand->read.capacity = pConnection->receiveCapacity - pConnection->receivedCount;
            markCommand( pCommand, pConnection );
            submit( pServer, pCommand );
        }

        // Writes only the part not yet written, so a short write is resumed from writtenCount by
        // the next call.
        void submitWrite( HttpServer* pServer, HttpConnection* pConnection )
        {
            NetworkCommand* pCommand = &pConnection->writeCommand;
            *pCommand = NetworkCommand{};
            pCommand->type = NetworkCommandType_Write;
            pCommand->write.pSocket = pConnection->pSocket;
            pCommand->write.pData = pConnection->pResponse + pConnection->writtenCount;
            pCommand->write.size = pConnection->responseLength - pConnection->writtenCount;
            markCommand( pCommand, pConnection );
            submit( pServer, pCommand );
        }

        // Re-arms the single accept command; handleCommand calls this after each successful
        // accept, so one accept is outstanding at a time.
        void submitAccept( HttpServer* pServer )
        {
            pServer->acceptCommand = NetworkCommand{};
            pServer->acceptCommand.type = NetworkCommandType_Accept;
            pServer->acceptCommand.accept.pSocket = pServer->pListenSocket;
            submit( pServer, &pServer->acceptCommand );
        }

        void closeConnection( HttpServer* pServer, HttpConnection* pConnection )
        {
            // Its one DestroySocket command may already be on its way.
            if( pConnection->state == HttpConnectionState_Closing )
            {
                return;
            }
            // Because Closing is set first, later read or write completions of this connection
            // come back here and stop at the check above.
            pConnection->state = HttpConnectionState_Closing;
            submitDestroy( pServer, &pConnection->destroyCommand, pConnection->pSocket, pConnection );
        }

        void rejectSocket( HttpServer* pServer, NetworkSocket* pSocket )
        {
            // One rejection command: later rejections wait until it is back.
            if( pServer->rejectCommand.result == ErrorId_InvalidState )
            {
                // The backlog holds up to connectionCount sockets; handleCommand destroys them one
                // by one as the reject command returns.
                if( pServer->rejectedCount < pServer->connectionCount )
                {
                    pServer->ppRejected[ pServer->rejectedCount++ ] = pSocket;
                }
                return;
            }
            submitDestroy( pServer, &pServer->rejectCommand, pSocket, nullptr );
        }

        // Frees the built answer and resets the write progress, both before a new answer is stored
        // and when buffers are released.
        void releaseResponse( HttpServer* pServer, HttpConnection* pConnection )
        {
            MemoryAllocator::freeIfSet( pServer->pAllocator, pConnection->pResponse );
            pConnection->pResponse = nullptr;
            pConnection->responseLength = 0u;
            pConnection->writtenCount = 0u;
        }

        // Frees everything a slot owns. A slot that returns to Free keeps its buffers until
        // acceptConnection reuses it or destroy frees them.
        void releaseBuffers( HttpServer* pServer, HttpConnection* pConnection )
        {
            MemoryAllocator::freeIfSet( pServer->pAllocator, pConnection->pReceiveBuffer );
            pConnection->pReceiveBuffer = nullptr;
            pConnection->receiveCapacity = 0u;
            pConnection->receivedCount = 0u;
            releaseResponse( pServer, pConnection );
        }

        // Takes the first free slot and a new receive buffer. If no slot is free or the buffer
        // cannot be allocated, the socket goes to rejectSocket instead. Otherwise the connection
        // starts with its first read.
        void acceptConnection( HttpServer* pServer, NetworkSocket* pSocket, const NetworkAddress& remoteAddress )
        {
            HttpConnection* pConnection = nullptr;
            for( uint32_t i = 0u; i < pServer->connectionCount; ++i )
            {
                if( pServer->pConnections[ i ].state == HttpConnectionState_Free )
                {
                    pConnection = &pServer->pConnections[ i ];
                    break;
                }
            }
            uint8_t* pBuffer = nullptr;
            if( pConnection != nullptr )
            {
                pBuffer = static_cast< uint8_t* >(
                    pServer->pAllocator->allocate( HttpReceiveBufferSize, 16u, 0u, "HttpConnectionBuffer" ) );
            }
            if( pBuffer == nullptr )
            {
                traceError( "[httpserver] Could not accept connection\n" );
                rejectSocket( pServer, pSocket );
                return;
            }
            // Frees whatever the slot's previous connection left behind before the new buffer is
            // stored.
            releaseBuffers( pServer, pConnection );
            pConnection->pReceiveBuffer = pBuffer;
            pConnection->receiveCapacity = HttpReceiveBufferSize;
            pConnection->state = HttpConnectionState_Reading;
            pConnection->pSocket = pSocket;
            submitRead( pServer, pConnection );
            traceInfo( "[httpserver] Connection accepted from %k\n", remoteAddress );
        }

        // Linear search by exact path. The cast requires link to be the first member of HttpPage,
        // since addPage links &pPage->link.
        const HttpPage* findPage( const HttpServer* pServer, const char* pPath )
        {
            for( const ListNode* pNode = pServer->pages.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                const HttpPage* pPage = reinterpret_cast< const HttpPage* >( pNode );
                if( std::strcmp( pPage->path, pPath ) == 0 )
                {
                    return pPage;
                }
            }
            return nullptr;
        }

        // Ends lines with a bare line feed, as every header written here does.
        void writeLine( WriteStream* pStream, const char* pText )
        {
            pStream->writeString( pText );
            pStream->writeByte( '\n' );
        }

        // Builds a whole error answer: a status line, one header, a blank line and a small HTML
        // body naming the status. pSubject only goes to the trace.
        void writeErrorAnswer( MemoryWriteStream* pStream, const char* pStatus, const char* pSubject )
        {
            traceInfo( "[httpserver] %s: '%s'\n", pStatus, pSubject );
            formatString( pStream, "HTTP/1.1 %s\n", pStatus );
            writeLine( pStream, "Content-Type: text/html; charset=UTF-8" );
            writeLine( pStream, "" );
            formatString( pStream, "<html><body><h1>%s</h1></body></html>\n", pStatus );
        }

        // The state of the bytes received so far; handleRead uses it to read more, start writing
        // or close.
        enum RequestOutcome
        {
            RequestOutcome_Incomplete,
            RequestOutcome_Answered,
            RequestOutcome_Failed,
        };

        RequestOutcome handleRequest( HttpServer* pServer, HttpConnection* pConnection )
        {
            // Too large for the stack of every thread that may drive a server.
            static thread_local HttpRequestLine request;
            // Parsing restarts at the buffer's start each time, so a request line split over
            // several reads is found once its line feed arrives.
            parseHttpRequestLine( &request, pConnection->pReceiveBuffer, pConnection->receivedCount );
            if( request.status == HttpRequestStatus_Incomplete )
            {
                return RequestOutcome_Incomplete;
            }

            MemoryWriteStream stream( nullptr, 0u, pServer->pAllocator, "HttpResponse" );
            const HttpPage* pPage = nullptr;
            if( request.status == HttpRequestStatus_BadRequest )
            {
                writeErrorAnswer( &stream, BadRequestText, request.line );
            }
            else
            {
                pPage = findPage( pServer, request.path );
                // A request for '/' with no page registered for it falls back to /index.html, then
                // to /index.htm.
                if( pPage == nullptr && std::strcmp( request.path, "/" ) == 0 )
                {
                    pPage = findPage( pServer, "/index.html" );
                    if( pPage == nullptr )
                    {
                        pPage = findPage( pServer, "/index.htm" );
                    }
                }
                HttpPageResponse response{};
                bool produced = false;
                if( pPage == nullptr )
                {
                    writeErrorAnswer( &stream, NotFoundText, request.path );
                }
                else if( pPage->callback != nullptr )
                {
                    // The callback is first asked with 1 to produce the answer into response, and
                    // below, after the bytes were copied into the stream, with 0 so it can release
                    // what it produced.
                    produced = pPage->callback( &response, 1, const_cast< uint8_t* >( pPage->userData ) );
                    if( !produced )
                    {
                        writeErrorAnswer( &stream, InternalErrorText, request.path );
                    }
                    // Terminates the content type in case the callback filled the whole array.
                    response.contentType[ HttpResponseContentTypeCapacity - 1u ] = '\0';
                }
                else
                {
                    // Static data is copied from the registered pointer, which must stay valid
                    // while the page is registered.
                    response.pData = pPage->pData;
                    response.size = pPage->size;
                    copyString( response.contentType, sizeof( response.contentType ), pPage->contentType );
                    produced = true;
                }
                if( produced )
                {
                    traceInfo( "[httpserver] 200: '%s'\n", request.path );
                    writeLine( &stream, "HTTP/1.1 200 OK" );
                    formatString( &stream, "Content-Type: %s\n", response.contentType );
                    formatString( &stream, "Content-Length: %u\n", response.size );
                    writeLine( &stream, "" );
                    stream.writeBytes( response.pData, response.size );
                    if( pPage->callback != nullptr )
                    {
                        pPage->callback( &response, 0, const_cast< uint8_t* >( pPage->userData ) );
                    }
                }
            }

            const ErrorId streamError = stream.error;
            // The buffer is taken from the stream so it outlives it; below it is either freed on
            // failure or stored in the connection.
            const MemoryStreamBuffer buffer = stream.takeBuffer();
            // Frees any earlier answer so a connection holds one at a time.
            releaseResponse( pServer, pConnection );
            if( streamError != ErrorId_Ok )
            {
                // No memory for the answer: the connection closes without one.
                MemoryAllocator::freeIfSet( pServer->pAllocator, buffer.pData );
                traceError( "[httpserver] Could not build the response: %s\n", getErrorText( streamError ) );
                return RequestOutcome_Failed;
            }
            pConnection->pResponse = static_cast< uint8_t* >( buffer.pData );
            pConnection->responseLength = buffer.size;
            pConnection->writtenCount = 0u;
            return RequestOutcome_Answered;
        }

        // A failed read, or one arriving when the slot is no longer Reading, closes the
        // connection. Otherwise the bytes are appended and the request retried: an answer starts
        // writing, and an incomplete request reads again while buffer space remains. A full buffer
        // without a line feed, or a failed answer, closes the connection.
        void handleRead( HttpServer* pServer, HttpConnection* pConnection, const NetworkCommand* pCommand )
        {
            if( pCommand->result != ErrorId_Ok || pConnection->state != HttpConnectionState_Reading )
            {
                closeConnection( pServer, pConnection );
                return;
            }
            traceInfo( "[httpserver] Read '%,u' bytes from connection\n", pCommand->read.bytesRead );
            pConnection->receivedCount += pCommand->read.bytesRead;
            const RequestOutcome outcome = handleRequest( pServer, pConnection );
            if( outcome == RequestOutcome_Answered )
            {
                pConnection->state = HttpConnectionState_Writing;
                submitWrite( pServer, pConnection );
                return;
            }
            if( outcome == RequestOutcome_Incomplete && pConnection->receivedCount < pConnection->receiveCapacity )
            {
                submitRead( pServer, pConnection );
                return;
            }
            if( outcome == RequestOutcome_Incomplete )
            {
                traceError( "[httpserver] connection read buffer full!\n" );
            }
            closeConnection( pServer, pConnection );
        }

        // Repeats until responseLength bytes are out, then closes; a connection answers one
        // request.
        void handleWrite( HttpServer* pServer, HttpConnection* pConnection, const NetworkCommand* pCommand )
        {
            if( pCommand->result != ErrorId_Ok || pConnection->state != HttpConnectionState_Writing )
            {
                closeConnection( pServer, pConnection );
                return;
            }
            traceInfo( "[httpserver] Write %,u bytes to connection\n", pCommand->write.bytesWritten );
            pConnection->writtenCount += pCommand->write.bytesWritten;
            if( pConnection->writtenCount < pConnection->responseLength )
            {
                submitWrite( pServer, pConnection );
                return;
            }
            traceInfo( "[httpserver] Write done!\n" );
            closeConnection( pServer, pConnection );
        }

        // Dispatches one finished command by type. A failed create or accept marks the server
        // Failed; after a failed accept no new one is submitted, so the server takes no more
        // connections.
        void handleCommand( HttpServer* pServer, NetworkCommand* pCommand )
        {
            if( pCommand->result != ErrorId_Ok )
            {
                traceError( "[httpserver] NetworkCommandError: %k\n", *pCommand );
            }
            HttpConnection* pConnection = getCommandConnection( pCommand );
            switch( pCommand->type )
            {
            case NetworkCommandType_CreateServerSocket:
                if( pCommand->result != ErrorId_Ok )
                {
                    pServer->status = HttpServerStatus_Failed;
                    return;
                }
                pServer->pListenSocket = pCommand->createServerSocket.pServerSocket;
                traceInfo( "[httpserver] Listen on %k\n", pCommand->createServerSocket.address );
                submitAccept( pServer );
                return;
            case NetworkCommandType_Accept:
                if( pCommand->result != ErrorId_Ok )
                {
                    pServer->status = HttpServerStatus_Failed;
                    return;
                }
                acceptConnection( pServer, pCommand->accept.pClientSocket, pCommand->accept.remoteAddress );
                submitAccept( pServer );
                return;
            case NetworkCommandType_DestroySocket:
                if( pCommand->result == ErrorId_Ok )
                {
                    traceInfo( "[httpserver] Socket destroyed\n" );
                }
                // A connection's destroy frees its slot for acceptConnection; the reject command
                // instead takes the oldest waiting socket from the backlog and shifts the rest
                // forward.
                if( pConnection != nullptr )
                {
                    pConnection->state = HttpConnectionState_Free;
                    pConnection->pSocket = nullptr;
                }
                else if( pCommand == &pServer->rejectCommand && pServer->rejectedCount != 0u )
                {
                    NetworkSocket* pNext = pServer->ppRejected[ 0 ];
                    --pServer->rejectedCount;
                    std::memmove( pServer->ppRejected, pServer->ppRejected + 1,
                                  pServer->rejectedCount * sizeof( NetworkSocket* ) );
                    submitDestroy( pServer, &pServer->rejectCommand, pNext, nullptr );
                }
                return;
            // Reads and writes without a connection mark are ignored.
            case NetworkCommandType_Read:
                if( pConnection != nullptr )
                {
                    handleRead( pServer, pConnection, pCommand );
                }
                return;
            case NetworkCommandType_Write:
                if( pConnection != nullptr )
                {
                    handleWrite( pServer, pConnection, pCommand );
                }
                return;
            default:
                return;
            }
        }

        // Page paths must be absolute, starting with '/'.
        bool isPathValid( const char* pPath ) { return pPath != nullptr && pPath[ 0 ] == '/'; }

        // The shared part of both registrations validates the path, refuses duplicates, takes a
        // page from the fixed pool and links it. The handle is the page address plus one, so 0
        // never names a page and unregisterPage ignores it.
        Result< HttpPageHandle > addPage( HttpServer* pServer, const char* pPath, HttpPage** ppPage )
        {
            if( !isPathValid( pPath ) )
            {
                return Result< HttpPageHandle >::failure( ErrorId_InvalidArgument );
            }
            // Copied with the same capacity as pPage->path, so the duplicate check compares the
            // path as it will be stored.
            char path[ HttpPathCapacity ];
            copyString( path, sizeof( path ), pPath );
            if( findPage( pServer, path ) != nullptr )
            {
                return Result< HttpPageHandle >::failure( ErrorId_AlreadyExists );
            }
            HttpPage* pPage = static_cast< HttpPage* >( pServer->pagePool.allocate() );
            if( pPage == nullptr )
            {
                // A full page pool is reported as ErrorId_OutOfFileHandles.
                return Result< HttpPageHandle >::failure( ErrorId_OutOfFileHandles );
            }
            *pPage = HttpPage{};
            copyString( pPage->path, sizeof( pPage->path ), path );
            pServer->pages.pushBack( &pPage->link );
            *ppPage = pPage;
            return Result< HttpPageHandle >::success( reinterpret_cast< uint64_t >( pPage ) + 1u );
        }
    }

    // Reads only the first line of pData; without a line feed the status stays Incomplete. The
    // line, cut to HttpRequestLineLimit bytes, is kept for error reports, and the status is Get
    // only for 'GET /' followed by a path and a space inside that kept line. E.g. 'GET /a.html
    // HTTP/1.1\n' yields the path '/a.html', and 'POST / HTTP/1.1\n' yields BadRequest.
    void parseHttpRequestLine( HttpRequestLine* pRequest, const uint8_t* pData, uint64_t size )
    {
        pRequest->status = HttpRequestStatus_Incomplete;
        pRequest->path[ 0 ] = '\0';
        pRequest->line[ 0 ] = '\0';
        const void* pLineFeed = size != 0u ? std::memchr( pData, '\n', size ) : nullptr;
        if( pLineFeed == nullptr )
        {
            return;
        }
        uint64_t lineLength = uint64_t( static_cast< const uint8_t* >( pLineFeed ) - pData );
        // The line buffer needs room for HttpRequestLineLimit bytes plus the terminator.
        lineLength = lineLength < HttpRequestLineLimit ? lineLength : HttpRequestLineLimit;
        std::memcpy( pRequest->line, pData, lineLength );
        pRequest->line[ lineLength ] = '\0';

        pRequest->status = HttpRequestStatus_BadRequest;
        constexpr uint64_t PrefixLength = 5u;
        if( lineLength < PrefixLength || std::memcmp( pData, "GET /", PrefixLength ) != 0 )
        {
            return;
        }
        // The path ends at the first space after the prefix; a line without one, such as 'GET
        // /x\n', is a bad request.
        const void* pBlank = std::memchr( pData + PrefixLength, ' ', lineLength - PrefixLength );
        if( pBlank == nullptr )
        {
            return;
        }
        // Starts one byte back so the path keeps its leading '/'.
        const char* pPathBegin = reinterpret_cast< const char* >( pData ) + PrefixLength - 1u;
        copyCharacterRange( pRequest->path, sizeof( pRequest->path ), pPathBegin, static_cast< const char* >( pBlank ) );
        pRequest->status = HttpRequestStatus_Get;
    }

    // Allocates the server, its connection slots, the rejection backlog and the page pool; a
    // failed allocation or queue creation undoes all of them and answers ErrorId_OutOfMemory. A
    // count of 0 still allocates one element, but connectionCount stays 0, so no slot is ever used
    // and every accepted socket is rejected. The server listens only after update has seen the
    // create command complete.
    Result< HttpServer* > HttpServer::create( MemoryAllocator* pAllocator, const HttpServerParameters& parameters )
    {
        using ServerResult = Result< HttpServer* >;
        HttpServer* pServer = newObject< HttpServer >( pAllocator, QUOR_NEW_NAME( HttpServer ) );
        if( pServer == nullptr )
        {
            return ServerResult::failure( ErrorId_OutOfMemory );
        }
        *pServer = HttpServer{};
        pServer->pAllocator = pAllocator;
        pServer->pSystem = nullptr;
        pServer->pages.init();
        const uint32_t count = parameters.connectionCount;
        pServer->pConnections = static_cast< HttpConnection* >( pAllocator->allocate(
            sizeof( HttpConnection ) * ( count != 0u ? count : 1u ), alignof( HttpConnection ), AllocationFlag_Zero,
            "HttpServerConnections" ) );
        pServer->ppRejected = static_cast< NetworkSocket** >( pAllocator->allocate(
            sizeof( NetworkSocket* ) * ( count != 0u ? count : 1u ), 8u, AllocationFlag_Zero, "HttpServerRejected" ) );
        const uint64_t pageBlockSize = sizeof( HttpPage ) * ( parameters.pageCapacity != 0u ? parameters.pageCapacity : 1u );
        pServer->pPageBlock = pAllocator->allocate( pageBlockSize, 16u, 0u, "HttpServerPages" );
        if( pServer->pPageBlock != nullptr )
        {
            pServer->pagePool.create( makeMemoryRange( pServer->pPageBlock, pageBlockSize ), sizeof( HttpPage ) );
        }
        pServer->pQueue = NetworkCommandQueue::create( parameters.pSystem, parameters.pNotifier );
        if( pServer->pConnections == nullptr || pServer->ppRejected == nullptr || pServer->pPageBlock == nullptr ||
            pServer->pQueue == nullptr )
        {
            if( pServer->pQueue != nullptr )
            {
                NetworkCommandQueue::destroy( parameters.pSystem, pServer->pQueue );
            }
            MemoryAllocator::freeIfSet( pAllocator, pServer->pConnections );
            MemoryAllocator::freeIfSet( pAllocator, pServer->ppRejected );
            MemoryAllocator::freeIfSet( pAllocator, pServer->pPageBlock );
            MemoryAllocator::deleteObject( pAllocator, pServer );
            return ServerResult::failure( ErrorId_OutOfMemory );
        }
        pServer->pSystem = parameters.pSystem;
        pServer->connectionCount = count;
        pServer->status = HttpServerStatus_Working;
        // Not in flight: the result of a command the worker holds reads 18 (invalid state).
        pServer->rejectCommand.result = ErrorId_Ok;

        // The listen socket admits as many clients as there are connection slots.
        NetworkCommand* pCreate = &pServer->createCommand;
        pCreate->type = NetworkCommandType_CreateServerSocket;
        pCreate->createServerSocket.socketType = SocketType_Tcp;
        pCreate->createServerSocket.address = parameters.address;
        pCreate->createServerSocket.maximumClientCount = count;
        submit( pServer, pCreate );
        return ServerResult::success( pServer );
    }

    // Closes open connections and the listen socket, then waits up to 1 ms at a time until the
    // queue has no pending commands. Completions that arrive meanwhile are handled: a late listen
    // socket is destroyed, a late accepted socket is rejected, and destroy completions free slots
    // or submit the next backlogged socket. Buffers and memory are freed only once nothing is
    // pending.
    void HttpServer::destroy( MemoryAllocator* pAllocator, HttpServer* pServer )
    {
        if( pServer == nullptr )
        {
            return;
        }
        for( uint32_t i = 0u; i < pServer->connectionCount; ++i )
        {
            HttpConnection* pConnection = &pServer->pConnections[ i ];
            if( pConnection->pSocket != nullptr && pConnection->state != HttpConnectionState_Closing &&
                pConnection->state != HttpConnectionState_Free )
            {
                closeConnection( pServer, pConnection );
            }
        }
        if( pServer->pListenSocket != nullptr )
        {
            submitDestroy( pServer, &pServer->destroyListenCommand, pServer->pListenSocket, nullptr );
            pServer->pListenSocket = nullptr;
        }
        while( NetworkCommandQueue::getPendingCount( pServer->pQueue ) != 0u )
        {
            NetworkCommand* pCommand = NetworkCommandQueue::retrieve( pServer->pQueue, DestroyWaitNs );
            if( pCommand == nullptr )
            {
                continue;
            }
            HttpConnection* pConnection = getCommandConnection( pCommand );
            if( pCommand->type == NetworkCommandType_CreateServerSocket && pCommand->result == ErrorId_Ok )
            {
                // Created while we were going away: it must not stay open.
                submitDestroy( pServer, &pServer->destroyListenCommand, pCommand->createServerSocket.pServerSocket,
                               nullptr );
            }
            else if( pCommand->type == NetworkCommandType_Accept && pCommand->result == ErrorId_Ok )
            {
                rejectSocket( pServer, pCommand->accept.pClientSocket );
            }
            else if( pCommand->type == NetworkCommandType_DestroySocket )
            {
                if( pConnection != nullptr )
                {
                    pConnection->state = HttpConnectionState_Free;
                    pConnection->pSocket = nullptr;
                }
                else if( pCommand == &pServer->rejectCommand && pServer->rejectedCount != 0u )
                {
                    // Here the backlog is taken from its end.
                    NetworkSocket* pNext = pServer->ppRejected[ --pServer->rejectedCount ];
                    submitDestroy( pServer, &pServer->rejectCommand, pNext, nullptr );
                }
            }
            else if( pConnection != nullptr && pConnection->state != HttpConnectionState_Closing &&
                     pConnection->state != HttpConnectionState_Free )
            {
                closeConnection( pServer, pConnection );
            }
        }
        NetworkCommandQueue::destroy( pServer->pSystem, pServer->pQueue );
        for( uint32_t i = 0u; i < pServer->connectionCount; ++i )
        {
            releaseBuffers( pServer, &pServer->pConnections[ i ] );
        }
        pAllocator->free( pServer->pPageBlock, 0u );
        pAllocator->free( pServer->pConnections, 0u );
        pAllocator->free( pServer->ppRejected, 0u );
        MemoryAllocator::deleteObject( pAllocator, pServer );
    }

    // A static page: the content type is copied (empty when null), while the data is only
    // referenced.
    Result< HttpPageHandle > HttpServer::registerPage( HttpServer* pServer, const char* pPath,
                                                       const char* pContentType, const void* pData, uint64_t size )
    {
        HttpPage* pPage = nullptr;
        const Result< HttpPageHandle > result = addPage( pServer, pPath, &pPage );
        if( result.isOk() )
        {
            copyString( pPage->contentType, sizeof( pPage->contentType ), pContentType != nullptr ? pContentType : "" );
            pPage->pData = pData;
            pPage->size = size;
        }
        return result;
    }

    // When pUserData is given, HttpPageUserDataSize bytes are copied from it, so it must point at
    // that many; otherwise the user data stays zero from the page reset. The callback receives a
    // pointer to this copy.
    Result< HttpPageHandle > HttpServer::registerPageCallback( HttpServer* pServer, const char* pPath,
                                                               HttpPageCallback callback, const void* pUserData )
    {
        HttpPage* pPage = nullptr;
        const Result< HttpPageHandle > result = addPage( pServer, pPath, &pPage );
        if( result.isOk() )
        {
            pPage->callback = callback;
            if( pUserData != nullptr )
            {
                std::memcpy( pPage->userData, pUserData, HttpPageUserDataSize );
            }
        }
        return result;
    }

    // Turns the handle back into the page address; the page must still be registered on this
    // server.
    void HttpServer::unregisterPage( HttpServer* pServer, HttpPageHandle page )
    {
        if( page == 0u )
        {
            return;
        }
        HttpPage* pPage = reinterpret_cast< HttpPage* >( page - 1u );
        pServer->pages.remove( &pPage->link );
        pServer->pagePool.free( pPage );
    }

    // Handles every command already finished, without waiting; the server makes progress only
    // while this is called.
    void HttpServer::update( HttpServer* pServer )
    {
        while( NetworkCommand* pCommand = NetworkCommandQueue::retrieve( pServer->pQueue, 0u ) )
        {
            handleCommand( pServer, pCommand );
        }
    }
}
