/*
 * Tests the HTTP server end to end over loopback, and its request-line parser directly. Each
 * fixture test makes a NetworkSystem and an EventNotifier and starts a server on a free port. The
 * test thread drives HttpServer::update while a client (curl, python3, or a blocking socket of the
 * network layer) runs on another thread and signals the notifier when done. Answers are compared
 * byte for byte against the builders below. Recorded traces, slot states and the allocator show
 * how requests, failures and teardown were handled.
 */
#include "network/sources/global/http_server.h"

#include "base/sources/global/timer.h"
#include "os/sources/global/event_notifier.h"
#include "network_testsupport/sources/global/network_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_waits.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quor
{
    namespace
    {
        using test::Loopback;
        // Upper bound on every pump loop, 20 s, after which the condition counts as failed.
        constexpr uint64_t DeadlineNs = 20000000000u;

        // An independent client: sends the request bytes (from a file) and prints everything that comes back until the
        // server closes; a reset or refused connection ends the answer early.
        const char* const RawClientScript = R"PY(
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
data = open(sys.argv[2], "rb").read()
out = b""
try:
    s.sendall(data)
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        out += chunk
except OSError:
    pass
sys.stdout.buffer.write(out)
)PY";

        // The exact bytes of an error answer, whose header lines end in a bare line feed. Example:
        // "404 Not Found" yields "HTTP/1.1 404 Not Found", the content type line, an empty line,
        // and the status again inside h1.
        std::string errorAnswer( const std::string& status )
        {
            return "HTTP/1.1 " + status + "\nContent-Type: text/html; charset=UTF-8\n\n<html><body><h1>" + status +
                   "</h1></body></html>\n";
        }

        // Example: type "text/plain" with body "A" gives Content-Length: 1, with the body right
        // after the empty line.
        std::string okAnswer( const std::string& type, const std::string& body )
        {
            return "HTTP/1.1 200 OK\nContent-Type: " + type + "\nContent-Length: " + std::to_string( body.size() ) +
                   "\n\n" + body;
        }

        // State shared with answerCallback: produced counts answers given, released counts phase-0
        // calls, and fail makes every answer request fail.
        struct CallbackPage
        {
            std::string body;
            int produced = 0;
            int released = 0;
            bool fail = false;
        };

        // The user data holds a pointer to a CallbackPage, copied in and out with memcpy because
        // the block is raw bytes. Phase 0 only counts a release. Any other phase answers from
        // body, which must outlive the write because only its address is handed over. Returning
        // false when fail is set makes the server answer 500, as the byte-exact test expects.
        bool answerCallback( HttpPageResponse* pResponse, int32_t phase, void* pUserData )
        {
            CallbackPage* pPage = nullptr;
            std::memcpy( &pPage, pUserData, sizeof( pPage ) );
            if( phase == 0 )
            {
                ++pPage->released;
                return true;
            }
            if( pPage->fail )
            {
                return false;
            }
            ++pPage->produced;
            pResponse->pData = pPage->body.data();
            pResponse->size = pPage->body.size();
            std::strcpy( pResponse->contentType, "application/json" );
            return true;
        }

        class HttpServerTest : public testing::Test
        {
          protected:
            void SetUp() override
            {
                pSystem = NetworkSystem::create( &allocator, NetworkSystemParameters{ 4u, 16u } );
                ASSERT_NE( pSystem, nullptr );
                // The server signals this notifier as commands complete, and pumpUntil waits on it
                // between updates.
                pNotifier = EventNotifier::create( &allocator, "HttpServerTest" ).value;
                ASSERT_NE( pNotifier, nullptr );
            }

            // Destroys in reverse order of creation, since the server holds the network system and
            // notifier it was created with. A test that already destroyed its server sets pServer
            // to null.
            void TearDown() override
            {
                if( pServer != nullptr )
                {
                    HttpServer::destroy( &allocator, pServer );
                }
                EventNotifier::destroy( &allocator, pNotifier );
                NetworkSystem::destroy( &allocator, pSystem );
            }

            // Port 0 lets the system choose. The listen socket appears only after updates run, so
            // the port is read once pumpUntil sees it.
            void start( uint32_t connectionCount, uint64_t pageCapacity = 8u )
            {
                const Result< HttpServer* > created = HttpServer::create(
                    &allocator, HttpServerParameters{ pSystem, pNotifier, NetworkAddress{ Loopback, 0u },
                                                      connectionCount, pageCapacity } );
                ASSERT_EQ( created.error, ErrorId_Ok );
                pServer = created.value;
                pumpUntil( [ this ] { return pServer->pListenSocket != nullptr; } );
                ASSERT_NE( pServer->pListenSocket, nullptr );
                port = pServer->pListenSocket->localAddress.port;
            }

            // Drives the server until the condition holds; the notifier wakes it on every completed command.
            template< typename Condition >
            bool pumpUntil( Condition condition )
            {
                // One update runs before the first wait, so a condition that holds at once needs
                // no wait.
                HttpServer::update( pServer );
                const bool held = test::pumpUntil(
                    [ this ]
                    {
                        pNotifier->wait( 50000000u );
                        HttpServer::update( pServer );
                    },
                    condition, std::chrono::nanoseconds( DeadlineNs ) );
                if( !held )
                {
                    // A non-fatal failure, so the caller's later checks still run and report.
                    ADD_FAILURE() << "condition never held";
                }
                return held;
            }

            // Runs a client program on its own thread while this thread serves it.
            std::string serve( const std::vector< std::string >& arguments )
            {
                // done is atomic because the client thread sets it while this thread polls it.
                // output is read only after join.
                std::atomic< bool > done{ false };
                std::string output;
                std::thread client( [ & ] {
                    output = test::runProgram( arguments );
                    done = true;
                    // Wakes the wait in pumpUntil at once instead of at its next time-out.
                    pNotifier->signal();
                } );
                pumpUntil( [ & ] { return done.load(); } );
                client.join();
                return output;
            }

            // A plain blocking socket of the test's own on a thread, so that this thread can serve it.
            std::string rawRequest( const std::string& request )
            {
                std::atomic< bool > done{ false };
                std::string answer;
                std::thread client( [ & ] {
                    const SocketResult created = createNetworkSocket( SocketType_Tcp, SocketFlags_None );
                    if( created.error == ErrorId_Ok &&
                        connectSocket( created.value, NetworkAddress{ Loopback, port } ) == ErrorId_Ok )
                    {
                        uint64_t sent = 0u;
                        // A send may move fewer bytes than asked for, so the loop sends the rest
                        // and gives up on an error or a zero count.
                        while( sent < request.size() )
                        {
                            const SocketResult result =
                                sendToStreamSocket( created.value, request.data() + sent, request.size() - sent );
                            if( result.error != ErrorId_Ok || result.value == 0u )
                            {
                                break;
                            }
                            sent += result.value;
                        }
                        char buffer[ 4096 ];
                        // The socket is blocking, so each receive waits for data. The loop ends
                        // when the server closes (ErrorId_ConnectionClosed) or fails.
                        for( ;; )
                        {
                            const SocketResult received =
                                receiveFromStreamSocket( created.value, buffer, sizeof( buffer ) );
                            if( received.error != ErrorId_Ok || received.value == 0u )
                            {
                                break;
                            }
                            answer.append( buffer, received.value );
                        }
                    }
                    if( created.error == ErrorId_Ok )
                    {
                        closeSocket( created.value );
                    }
                    done = true;
                    pNotifier->signal();
                } );
                pumpUntil( [ & ] { return done.load(); } );
                client.join();
                return answer;
            }

            // The same through python3, an independent client.
            std::string pythonRequest( const std::string& request )
            {
                // mkstemp replaces the X characters in place, so path then names the created file.
                char path[] = "/tmp/http_server_request_XXXXXX";
                const int descriptor = mkstemp( path );
                EXPECT_GE( descriptor, 0 );
                EXPECT_EQ( ::write( descriptor, request.data(), request.size() ), ssize_t( request.size() ) );
                close( descriptor );
                const std::string answer = serve( { test::getPythonProgram(), "-c", RawClientScript, std::to_string( port ), path } );
                unlink( path );
                return answer;
            }

            // A slot counts as free only in HttpConnectionState_Free.
            bool allSlotsFree() const
            {
                for( uint32_t i = 0u; i < pServer->connectionCount; ++i )
                {
                    if( pServer->pConnections[ i ].state != HttpConnectionState_Free )
                    {
                        return false;
                    }
                }
                return true;
            }

            test::RecordingAllocator allocator;
            // Captures trace output for the contains checks below.
            test::TraceRecorder traces;
            NetworkSystem* pSystem = nullptr;
            EventNotifier* pNotifier = nullptr;
            HttpServer* pServer = nullptr;
            uint16_t port = 0u;
        };

        TEST_F( HttpServerTest, AnswersRegisteredPagesToCurl )
        {
            start( 4u );
            const std::string index = "<html>index</html>";
            ASSERT_TRUE( HttpServer::registerPage( pServer, "/index.htm", "text/html", index.data(), index.size() )
                             .isOk() );
            CallbackPage callback{ "{\"a\":1}" };
            CallbackPage* pCallback = &callback;
            uint8_t userData[ HttpPageUserDataSize ] = {};
            std::memcpy( userData, &pCallback, sizeof( pCallback ) );
            ASSERT_TRUE( HttpServer::registerPageCallback( pServer, "/status", answerCallback, userData ).isOk() );

            // With -i, curl prints the status and header lines too, so the whole answer is
            // compared; without it, only the body is.
            const std::string base = "http://127.0.0.1:" + std::to_string( port );
            // No page "/" or "/index.html": the root falls back to "/index.htm".
            EXPECT_EQ( serve( { "curl", "-s", "-i", base + "/" } ), okAnswer( "text/html", index ) );
            EXPECT_EQ( serve( { "curl", "-s", base + "/status" } ), callback.body );
            // The callback answers once, and is released once when that answer is done.
            EXPECT_EQ( callback.produced, 1 );
            EXPECT_EQ( callback.released, 1 );
            EXPECT_TRUE( traces.contains( "[httpserver] 200: '/status'\n" ) );
            // Slots return to free only after the server has handled the closes, so this pumps
            // instead of checking once.
            EXPECT_TRUE( pumpUntil( [ this ] { return allSlotsFree(); } ) );
        }

        TEST_F( HttpServerTest, AnswersRequestLinesByteExact )
        {
            start( 2u );
            const std::string page = "page body";
            ASSERT_TRUE( HttpServer::registerPage( pServer, "/page?x=1", "text/plain", page.data(), page.size() )
                             .isOk() );
            // Both index pages exist here, and the root takes "/index.html" first, so the root
            // case below answers "I".
            ASSERT_TRUE( HttpServer::registerPage( pServer, "/index.html", "text/html", "I", 1u ).isOk() );
            ASSERT_TRUE( HttpServer::registerPage( pServer, "/index.htm", "text/html", "J", 1u ).isOk() );
            CallbackPage failing{ "", 0, 0, true };
            CallbackPage* pFailing = &failing;
            uint8_t userData[ HttpPageUserDataSize ] = {};
            std::memcpy( userData, &pFailing, sizeof( pFailing ) );
            ASSERT_TRUE( HttpServer::registerPageCallback( pServer, "/broken", answerCallback, userData ).isOk() );

            struct Case
            {
                const char* pRequest;
                std::string answer;
            };
            // The query string is part of the page name, so "/page" and "/page?x=2" miss. A bare
            // line feed ends a line as well as CRLF does. Only an upper-case GET with one space
            // before the path and one after it is accepted. POST, a missing version, a lower-case
            // method and an empty line give 400, and a failing callback gives 500.
            const Case cases[] = {
                { "GET /page?x=1 HTTP/1.1\r\n\r\n", okAnswer( "text/plain", page ) },
                { "GET /page HTTP/1.1\r\n\r\n", errorAnswer( "404 Not Found" ) },
                { "GET /page?x=2 HTTP/1.0\n\n", errorAnswer( "404 Not Found" ) },
                { "GET /missing HTTP/1.1\r\n\r\n", errorAnswer( "404 Not Found" ) },
                { "GET / HTTP/1.1\r\n\r\n", okAnswer( "text/html", "I" ) },
                { "POST / HTTP/1.1\r\n\r\n", errorAnswer( "400 Bad Request" ) },
                { "GET /nospace\r\n\r\n", errorAnswer( "400 Bad Request" ) },
                { "get / HTTP/1.1\r\n\r\n", errorAnswer( "400 Bad Request" ) },
                { "\n", errorAnswer( "400 Bad Request" ) },
                { "GET /broken HTTP/1.1\r\n\r\n", errorAnswer( "500 Internal Server Error" ) },
            };
            for( const Case& testCase : cases )
            {
                EXPECT_EQ( rawRequest( testCase.pRequest ), testCase.answer ) << testCase.pRequest;
            }
            // The same miss through python3, so the answer does not depend on the test's own
            // socket code.
            EXPECT_EQ( pythonRequest( "GET /missing HTTP/1.1\r\n\r\n" ), errorAnswer( "404 Not Found" ) );
            EXPECT_TRUE( traces.contains( "[httpserver] 404 Not Found: '/missing'\n" ) );
            // The 400 trace quotes the request line up to the line feed, so the carriage return
            // shows inside the quotes.
            EXPECT_TRUE( traces.contains( "[httpserver] 400 Bad Request: 'POST / HTTP/1.1\r'\n" ) );
            // A failed callback answer is never released.
            EXPECT_EQ( failing.released, 0 );
            EXPECT_TRUE( pumpUntil( [ this ] { return allSlotsFree(); } ) );
        }

        TEST_F( HttpServerTest, LongRequestLineFillsTheBufferAndLongHeadersAreNotRead )
        {
            start( 2u );
            ASSERT_TRUE( HttpServer::registerPage( pServer, "/a", "text/plain", "A", 1u ).isOk() );
            // The request line never ends within the 64 KiB buffer: dropped without an answer.
            EXPECT_EQ( rawRequest( "GET /" + std::string( 70000u, 'x' ) ), "" );
            EXPECT_TRUE( traces.contains( "[httpserver] connection read buffer full!\n" ) );
            // Headers beyond the buffer do not matter: the answer follows the first line.
            const std::string longHeader = "GET /a HTTP/1.1\r\nX-Long: " + std::string( 70000u, 'h' ) + "\r\n\r\n";
            EXPECT_EQ( pythonRequest( longHeader ), okAnswer( "text/plain", "A" ) );
            // A path beyond 127 characters is cut, so it names the cut page.
            const std::string longPath = "/" + std::string( 200u, 'p' );
            ASSERT_TRUE( HttpServer::registerPage( pServer, longPath.c_str(), "text/plain", "P", 1u ).isOk() );
            // The request names only the first 127 characters of the 201-character path.
            EXPECT_EQ( rawRequest( "GET " + longPath.substr( 0u, 127u ) + " HTTP/1.1\r\n\r\n" ),
                       okAnswer( "text/plain", "P" ) );
            EXPECT_TRUE( pumpUntil( [ this ] { return allSlotsFree(); } ) );
        }

        TEST_F( HttpServerTest, RequestInPiecesSilentAndVanishingClients )
        {
            start( 2u );
            ASSERT_TRUE( HttpServer::registerPage( pServer, "/a", "text/plain", "A", 1u ).isOk() );

            // A request in two pieces is answered once its line feed arrives.
            const SocketResult created = createNetworkSocket( SocketType_Tcp, SocketFlags_None );
            ASSERT_EQ( created.error, ErrorId_Ok );
            ASSERT_EQ( connectSocket( created.value, NetworkAddress{ Loopback, port } ), ErrorId_Ok );
            const char* const pFirst = "GET /a HTT";
            ASSERT_EQ( sendToStreamSocket( created.value, pFirst, std::strlen( pFirst ) ).value, std::strlen( pFirst ) );
            // "GET /a HTT" is 10 bytes, so this trace means the first piece was read; only then
            // does the missing answer show anything.
            pumpUntil( [ this ] { return traces.contains( "[httpserver] Read '10' bytes from connection\n" ); } );
            EXPECT_FALSE( traces.contains( "[httpserver] 200: '/a'\n" ) );
            const char* const pSecond = "P/1.1\r\n\r\n";
            ASSERT_EQ( sendToStreamSocket( created.value, pSecond, std::strlen( pSecond ) ).value,
                       std::strlen( pSecond ) );
            // Waits until the answer is fully written, then reads the blocking socket until the
            // server closes it.
            pumpUntil( [ this ] { return traces.contains( "[httpserver] Write done!\n" ); } );
            std::string answer;
            char buffer[ 256 ];
            for( ;; )
            {
                const SocketResult received = receiveFromStreamSocket( created.value, buffer, sizeof( buffer ) );
                if( received.error != ErrorId_Ok || received.value == 0u )
                {
                    break;
                }
                answer.append( buffer, received.value );
            }
            EXPECT_EQ( answer, okAnswer( "text/plain", "A" ) );
            closeSocket( created.value );

            // A client that disconnects mid-request, and one that connects and sends nothing before closing: both
            // slots come back free and the server goes on answering.
            EXPECT_EQ( serve( { test::getPythonProgram(), "-c",
                                "import socket,sys\ns=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
                                "s.sendall(b'GET /a HT')\ns.close()\n",
                                std::to_string( port ) } ),
                       "" );
            EXPECT_EQ( serve( { test::getPythonProgram(), "-c",
                                "import socket,sys\ns=socket.create_connection(('127.0.0.1',int(sys.argv[1])))\n"
                                "s.close()\n",
                                std::to_string( port ) } ),
                       "" );
            // Both abandoned slots must be freed before the last request shows that the server
            // still answers.
            EXPECT_TRUE( pumpUntil( [ this ] { return allSlotsFree(); } ) );
            EXPECT_EQ( rawRequest( "GET /a HTTP/1.1\r\n\r\n" ), okAnswer( "text/plain", "A" ) );
        }

        TEST_F( HttpServerTest, BusySlotsTurnNewConnectionsAwayAndDestroyClosesSilentClients )
        {
            // A single slot, so one connected client fills the server.
            start( 1u );
            ASSERT_TRUE( HttpServer::registerPage( pServer, "/a", "text/plain", "A", 1u ).isOk() );
            // A silent client holds the only slot.
            const SocketResult silent = createNetworkSocket( SocketType_Tcp, SocketFlags_None );
            ASSERT_EQ( silent.error, ErrorId_Ok );
            ASSERT_EQ( connectSocket( silent.value, NetworkAddress{ Loopback, port } ), ErrorId_Ok );
            // Reading means the server took the silent client into slot 0.
            pumpUntil( [ this ] { return pServer->pConnections[ 0 ].state == HttpConnectionState_Reading; } );
            // The next one is accepted and closed at once, without an answer.
            EXPECT_EQ( rawRequest( "GET /a HTTP/1.1\r\n\r\n" ), "" );
            // The turned-away connection left the occupied slot as it was.
            EXPECT_EQ( pServer->pConnections[ 0 ].state, uint32_t( HttpConnectionState_Reading ) );
            // Destroying the server with the silent client still connected closes it and leaks nothing.
            HttpServer::destroy( &allocator, pServer );
            // pServer is cleared so that TearDown does not destroy the server twice.
            pServer = nullptr;
            char byte = 0;
            // The server closed its end, so the client's read reports a failure or a closed
            // connection instead of blocking.
            const SocketResult received = receiveFromStreamSocket( silent.value, &byte, 1u );
            EXPECT_NE( received.error, ErrorId_Ok );
            closeSocket( silent.value );
        }

        TEST_F( HttpServerTest, RegistrationErrors )
        {
            // Room for two pages, so a third registration fails.
            start( 1u, 2u );
            struct Case
            {
                const char* pPath;
                ErrorId expected;
            };
            // Paths must start with '/' and be non-empty. Rejected and duplicate paths take no
            // record, so "/two" still fits, and only "/three" finds both records used, reported as
            // ErrorId_OutOfFileHandles.
            const Case cases[] = {
                { "/one", ErrorId_Ok },
                { "two", ErrorId_InvalidArgument },
                { "", ErrorId_InvalidArgument },
                { "/one", ErrorId_AlreadyExists },
                { "/two", ErrorId_Ok },
                { "/three", ErrorId_OutOfFileHandles },
            };
            for( const Case& testCase : cases )
            {
                EXPECT_EQ( HttpServer::registerPage( pServer, testCase.pPath, "text/plain", "x", 1u ).error,
                           testCase.expected )
                    << testCase.pPath;
            }
            // Unregistering gives the record back and the path can be taken again.
            HttpPageHandle handle = 0u;
            // The test walks the page list itself. The cast relies on a page's list node sitting
            // at the start of HttpPage, and the handle is built as the node's address plus one.
            for( const ListNode* pNode = pServer->pages.pFirst; pNode != nullptr; pNode = pNode->pNext )
            {
                if( std::strcmp( reinterpret_cast< const HttpPage* >( pNode )->path, "/one" ) == 0 )
                {
                    handle = reinterpret_cast< uint64_t >( pNode ) + 1u;
                }
            }
            HttpServer::unregisterPage( pServer, handle );
            // Succeeds only if unregistering removed "/one" from the list and freed its record.
            EXPECT_EQ( HttpServer::registerPage( pServer, "/one", "text/plain", "x", 1u ).error, ErrorId_Ok );
        }

        TEST_F( HttpServerTest, CreationWithoutMemoryLeavesNothingAllocated )
        {
            // The server, its slots, the rejection list and the page block: each refused in turn.
            for( int64_t granted = 0; granted < 4; ++granted )
            {
                // A fresh allocator for each round, with failAfter growing by one each time, so
                // each round's refusal lands on a later allocation.
                test::RecordingAllocator scarce;
                scarce.failAfter = granted;
                const Result< HttpServer* > created = HttpServer::create(
                    &scarce, HttpServerParameters{ pSystem, nullptr, NetworkAddress{ Loopback, 0u }, 2u, 4u } );
                // Failure must report out of memory and hand back no server.
                EXPECT_EQ( created.error, ErrorId_OutOfMemory ) << granted;
                EXPECT_EQ( created.value, nullptr );
            }
        }

        TEST( HttpRequestLineTest, ParsesOnlyTheFirstLine )
        {
            static HttpRequestLine request;
            struct Case
            {
                std::string bytes;
                uint32_t status;
                const char* pPath;
            };
            // Bytes without a line feed stay incomplete. Only the first line decides: "GET
            // /a\nHost: b c\n" fails for lacking the space after the path, even though a later
            // line has two. A double space after GET is refused. The 4001-character path is
            // accepted and cut to 127 characters, while the 4200-slash path is refused.
            const Case cases[] = {
                { "GET /a HTTP/1.1", HttpRequestStatus_Incomplete, "" },
                { "", HttpRequestStatus_Incomplete, "" },
                { "GET /a HTTP/1.1\r\n", HttpRequestStatus_Get, "/a" },
                { "GET / \n", HttpRequestStatus_Get, "/" },
                { "GET /a\nHost: b c\n", HttpRequestStatus_BadRequest, "" },
                { "GET  /a HTTP/1.1\n", HttpRequestStatus_BadRequest, "" },
                { "GET " + std::string( 4200u, '/' ) + " x\n", HttpRequestStatus_BadRequest, "" },
                { "GET /" + std::string( 4000u, 'p' ) + " x\n", HttpRequestStatus_Get, nullptr },
            };
            for( const Case& testCase : cases )
            {
                parseHttpRequestLine( &request, reinterpret_cast< const uint8_t* >( testCase.bytes.data() ),
                                      testCase.bytes.size() );
                EXPECT_EQ( request.status, testCase.status ) << testCase.bytes.substr( 0u, 40u );
                // A null expected path means only the cut length is checked.
                if( testCase.pPath != nullptr )
                {
                    EXPECT_STREQ( request.path, testCase.pPath );
                }
                else
                {
                    EXPECT_EQ( std::strlen( request.path ), 127u );
                }
            }
        }
    }
}
