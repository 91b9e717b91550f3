/*
 * Runs a loopback HTTP/1.1 server for tests on its own accept thread, with one thread per
 * connection. Each connection thread parses a single request, passes it to the test's handler,
 * records it, then writes the handler's response and closes. A mutex guards the recorded requests,
 * the counters and the release and stop flags. One condition variable wakes both the test's wait
 * methods and any connection thread whose response is held. The destructor stops the accept thread
 * through a pipe, then joins every connection thread before closing the sockets.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests: it listens on a port the system picks, records every request and
// answers each through the test's handler, one connection per request. A response may be held back until the test
// releases it, which stands in for a slow server without sleeping.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quor::test
{
    // One parsed request: the method and target from the request line, each header as the last
    // value sent under its lower-cased name, and the body bytes that were read.
    struct HttpTestRequest
    {
        std::string method;
        std::string path;
        std::map< std::string, std::string > headers;  // names in lower case
        std::string body;

        // Names are matched exactly, so callers pass them in lower case, e.g. "content-length".
        bool hasHeader( const std::string& name ) const { return headers.count( name ) != 0u; }
        std::string getHeader( const std::string& name ) const
        {
            const auto found = headers.find( name );
            // A missing header yields an empty string, the same as a header sent with an empty
            // value; hasHeader tells the two apart.
            return found != headers.end() ? found->second : std::string();
        }
    };

    // What the handler returns. The server itself appends Content-Length and Connection: close
    // after these headers, so setting either here sends it twice.
    struct HttpTestResponse
    {
        int status = 200;
        std::string reason = "OK";
        std::vector< std::pair< std::string, std::string > > headers;
        std::string body;
        bool hold = false;         // answered only after releaseHeld (or when the server stops)
        bool closeAtOnce = false;  // the connection is closed without an answer
    };

    class LoopbackHttpServer
    {
    public:
        using Handler = std::function< HttpTestResponse( const HttpTestRequest& ) >;

        // Binds to port 0 so the system picks a free port, then reads it back with getsockname. A
        // failure is reported to the running test, but construction goes on. The port and the pipe
        // are set before the accept thread starts, because that thread reads both.
        explicit LoopbackHttpServer( Handler requestHandler )
            : handler( std::move( requestHandler ) )
        {
            listenSocket = ::socket( AF_INET, SOCK_STREAM, 0 );
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
            address.sin_port = 0;
            const int yes = 1;
            ::setsockopt( listenSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof( yes ) );
            if( ::bind( listenSocket, reinterpret_cast< sockaddr* >( &address ), sizeof( address ) ) != 0 ||
                ::listen( listenSocket, 16 ) != 0 )
            {
                ADD_FAILURE() << "the loopback HTTP server could not listen";
            }
            socklen_t length = sizeof( address );
            ::getsockname( listenSocket, reinterpret_cast< sockaddr* >( &address ), &length );
            listenPort = ntohs( address.sin_port );
            if( ::pipe( wakePipe ) != 0 )
            {
                ADD_FAILURE() << "no pipe";
            }
            acceptThread = std::thread( [ this ] { acceptLoop(); } );
        }

        // Order matters here. stopping is set and broadcast first so held responses go out, and
        // the pipe byte then ends acceptLoop's poll. Only after the accept thread is joined does
        // connectionThreads stop growing, so only then can it be walked and joined.
        ~LoopbackHttpServer()
        {
            {
                const std::lock_guard< std::mutex > lock( mutex );
                stopping = true;
            }
            changed.notify_all();
            const char byte = 0;
            if( ::write( wakePipe[ 1 ], &byte, 1 ) != 1 )
            {
                ADD_FAILURE() << "could not wake the server";
            }
            acceptThread.join();
            for( std::thread& thread : connectionThreads )
            {
                thread.join();
            }
            ::close( listenSocket );
            ::close( wakePipe[ 0 ] );
            ::close( wakePipe[ 1 ] );
        }

        uint16_t getPort() const { return listenPort; }
        std::string getUrl( const std::string& path ) const
        {
            return "http://127.0.0.1:" + std::to_string( listenPort ) + path;
        }

        std::vector< HttpTestRequest > getRequests()
        {
            const std::lock_guard< std::mutex > lock( mutex );
            return requests;
        }
        size_t getRequestCount()
        {
            const std::lock_guard< std::mutex > lock( mutex );
            return requests.size();
        }
        size_t getAnsweredCount()
        {
            const std::lock_guard< std::mutex > lock( mutex );
            return answeredCount;
        }
        // Waits for a change of the server's state (a request read, an answer sent) for at most timeoutMs.
        void waitForChange( uint32_t timeoutMs )
        {
            std::unique_lock< std::mutex > lock( mutex );
            // Only changes after this snapshot count: one that happened before the call is missed,
            // and the method gives no hint whether it timed out.
            const uint64_t seen = changeCount;
            changed.wait_for( lock, std::chrono::milliseconds( timeoutMs ), [ & ] { return changeCount != seen; } );
        }
        // True once at least count requests have been recorded in total, false on timeout. A
        // request is recorded only after its handler has returned.
        bool waitForRequestCount( size_t count, uint32_t timeoutMs )
        {
            std::unique_lock< std::mutex > lock( mutex );
            return changed.wait_for( lock, std::chrono::milliseconds( timeoutMs ),
                                     [ & ] { return requests.size() >= count; } );
        }
        // released is never reset, so after this call every held response is sent at once,
        // including those of requests that arrive later.
        void releaseHeld()
        {
            {
                const std::lock_guard< std::mutex > lock( mutex );
                released = true;
            }
            changed.notify_all();
        }

    private:
        void acceptLoop()
        {
            for( ;; )
            {
                // Both descriptors are polled without a timeout; a failing poll, e.g. one
                // interrupted by a signal, is simply retried.
                pollfd descriptors[ 2 ] = { { listenSocket, POLLIN, 0 }, { wakePipe[ 0 ], POLLIN, 0 } };
                if( ::poll( descriptors, 2, -1 ) < 0 )
                {
                    continue;
                }
                // The pipe is checked before the listen socket, so once stopping, connections
                // still waiting in the backlog are never accepted.
                if( ( descriptors[ 1 ].revents & POLLIN ) != 0 )
                {
                    return;
                }
                const int connection = ::accept( listenSocket, nullptr, nullptr );
                if( connection >= 0 )
                {
                    connectionThreads.emplace_back( [ this, connection ] { serve( connection ); } );
                }
            }
        }

        // Reads until the predicate holds or the peer closes; false when the peer closed first.
        bool readMore( int connection, std::string* pData )
        {
            // Each call waits up to 10 seconds for data and appends one chunk of at most 4096
            // bytes. A timeout, an error or a closed peer all give false.
            pollfd descriptor = { connection, POLLIN, 0 };
            if( ::poll( &descriptor, 1, 10000 ) <= 0 )
            {
                return false;
            }
            char buffer[ 4096 ];
            const ssize_t count = ::recv( connection, buffer, sizeof( buffer ), 0 );
            if( count <= 0 )
            {
                return false;
            }
            pData->append( buffer, size_t( count ) );
            return true;
        }

        void sendAll( int connection, const std::string& text )
        {
            size_t sent = 0u;
            while( sent < text.size() )
            {
                // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE; on any error
                // the rest of the text is dropped silently.
                const ssize_t count = ::send( connection, text.data() + sent, text.size() - sent, MSG_NOSIGNAL );
                if( count <= 0 )
                {
                    return;
                }
                sent += size_t( count );
            }
        }

        void serve( int connection )
        {
            std::string data;
            size_t headerEnd = std::string::npos;
            // Reads until the blank line that ends the headers; any bytes already read past it
            // stay in data and become the start of the body.
            while( ( headerEnd = data.find( "\r\n\r\n" ) ) == std::string::npos )
            {
                if( !readMore( connection, &data ) )
                {
                    ::close( connection );
                    return;
                }
            }
            HttpTestRequest request;
            const std::string head = data.substr( 0u, headerEnd );
            size_t lineEnd = head.find( "\r\n" );
            const std::string requestLine = head.substr( 0u, lineEnd );
            // For "POST /api/x HTTP/1.1" this gives method "POST" and path "/api/x"; the version
            // is dropped.
            const size_t firstSpace = requestLine.find( ' ' );
            const size_t secondSpace = requestLine.find( ' ', firstSpace + 1u );
            request.method = requestLine.substr( 0u, firstSpace );
            request.path = requestLine.substr( firstSpace + 1u, secondSpace - firstSpace - 1u );
            // Walks the header lines that follow the request line. Each is split at its first
            // colon, the name lower-cased and leading spaces of the value dropped, so
            // "Content-Type:  text/plain" becomes "content-type" = "text/plain". A later duplicate
            // replaces an earlier one, and lines without a colon are skipped.
            while( lineEnd != std::string::npos )
            {
                const size_t start = lineEnd + 2u;
                lineEnd = head.find( "\r\n", start );
                const std::string line = head.substr( start, lineEnd == std::string::npos ? std::string::npos
                                                                                         : lineEnd - start );
                const size_t colon = line.find( ':' );
                if( colon == std::string::npos )
                {
                    continue;
                }
                std::string name = line.substr( 0u, colon );
                std::transform( name.begin(), name.end(), name.begin(),
                                []( unsigned char c ) { return char( std::tolower( c ) ); } );
                size_t valueStart = colon + 1u;
                while( valueStart < line.size() && line[ valueStart ] == ' ' )
                {
                    ++valueStart;
                }
                request.headers[ name ] = line.substr( valueStart );
            }
            const size_t length =
                request.hasHeader( "content-length" ) ? size_t( std::stoul( request.getHeader( "content-length" ) ) )
                                                      : 0u;
            // A client that sent Expect: 100-continue waits for this interim answer before sending
            // the body, so it must go out before the body is read.
            if( request.getHeader( "expect" ) == "100-continue" )
            {
                sendAll( connection, "HTTP/1.1 100 Continue\r\n\r\n" );
            }
            request.body = data.substr( headerEnd + 4u );
            // Stops short of length if the peer closes or stays silent for 10 seconds; the handler
            // then sees a shorter body.
            while( request.body.size() < length )
            {
                if( !readMore( connection, &request.body ) )
                {
                    break;
                }
            }
            // The handler runs on this connection thread outside the lock. The request is recorded
            // only afterwards, so waitForRequestCount never counts a request whose handler is
            // still running.
            const HttpTestResponse response = handler( request );
            {
                const std::lock_guard< std::mutex > lock( mutex );
                requests.push_back( request );
                ++changeCount;
            }
            changed.notify_all();
            if( response.hold )
            {
                std::unique_lock< std::mutex > lock( mutex );
                // Waits without a timeout until releaseHeld or the destructor sets its flag.
                changed.wait( lock, [ this ] { return released || stopping; } );
            }
            if( !response.closeAtOnce )
            {
                // With status 404, reason "Not Found" and body "no", this sends "HTTP/1.1 404 Not
                // Found", then the handler's headers, then Content-Length: 2 and Connection:
                // close, a blank line, and finally "no".
                std::string text = "HTTP/1.1 " + std::to_string( response.status ) + " " + response.reason + "\r\n";
                for( const auto& header : response.headers )
                {
                    text += header.first + ": " + header.second + "\r\n";
                }
                text += "Content-Length: " + std::to_string( response.body.size() ) + "\r\nConnection: close\r\n\r\n";
                text += response.body;
                sendAll( connection, text );
            }
            ::close( connection );
            {
                const std::lock_guard< std::mutex > lock( mutex );
                // Counted for closeAtOnce too, so answeredCount counts finished connections, not
                // responses sent.
                ++answeredCount;
                ++changeCount;
            }
            changed.notify_all();
        }

        Handler handler;
        int listenSocket = -1;
        int wakePipe[ 2 ] = { -1, -1 };
        uint16_t listenPort = 0u;
        std::thread acceptThread;
        std::vector< std::thread > connectionThreads;  // only the accept thread adds, only the destructor joins
        // Guards requests, answeredCount, changeCount, released and stopping; changed is notified
        // after each change to them.
        std::mutex mutex;
        std::condition_variable changed;
        std::vector< HttpTestRequest > requests;
        size_t answeredCount = 0u;
        // Raised once per recorded request and once per finished connection; waitForChange only
        // compares it against its snapshot.
        uint64_t changeCount = 0u;
        bool released = false;
        bool stopping = false;
    };
}
