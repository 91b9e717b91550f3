/*
 * Tests HttpClient against a loopback HTTP server in the test process, a TLS server script and a
 * closed port. Fixture tests give the client a recording allocator and hand response bodies over
 * into a second one, so the client's own allocations and delivered bodies are counted apart. Each
 * request is driven by collect, which alternates update, getRequestResult and waitForActivity
 * until the result is in. Further tests check the libcurl result and status-name tables, the body
 * cap, POST copies, polling, time-outs, release and reuse of records, destruction with running
 * transfers and the process-wide libcurl initialisation.
 */
#include "http_client/sources/global/http_client.h"

#include "testsupport/sources/global/test_allocator.h"
#include "network_testsupport/sources/global/loopback_http_server.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace quor::test
{
    namespace
    {
        // Drives the client until the request finished; false after 20 s of real time (a broken test, not a
        // time-out under test).
        bool collect( HttpClient* pClient, HttpRequestHandle handle, HttpRequestResult* pResult,
                      MemoryAllocator* pBodyAllocator )
        {
            // Real time, so a hung transfer fails the test after 20 s instead of blocking the run.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds( 20 );
            while( std::chrono::steady_clock::now() < deadline )
            {
                // Transfers only progress and results are only stored inside update, so it must
                // run before each poll.
                pClient->update();
                // A true answer frees the request, so the handle must not be used again after this
                // returns.
                if( pClient->getRequestResult( pResult, pBodyAllocator, handle ) )
                {
                    return true;
                }
                // The 20 ms cap keeps each idle wait short, so the deadline is checked at least
                // that often.
                pClient->waitForActivity( 20u );
            }
            return false;
        }

        // The body carries no terminator, so the string is built from pointer and size; a null
        // body reads as empty text.
        std::string getBodyText( const HttpRequestResult& result )
        {
            return result.pBody != nullptr ? std::string( static_cast< const char* >( result.pBody ), result.bodySize )
                                           : std::string();
        }

        // The reason phrase is arbitrary: the tests check status codes only.
        HttpTestResponse answer( int status, const std::string& body )
        {
            HttpTestResponse response;
            response.status = status;
            response.reason = "Whatever";
            response.body = body;
            return response;
        }

        // allocator backs the client itself; bodyAllocator only receives copies of response
        // bodies, which freeBody returns to it.
        class HttpClientTest : public testing::Test
        {
        protected:
            // Tests that need other limits call createClient again, which destroys this default
            // client first.
            void SetUp() override { createClient( HttpClientSettings{} ); }

            void TearDown() override
            {
                // Null when the test destroyed the client itself.
                if( pClient != nullptr )
                {
                    EXPECT_TRUE( HttpClient::destroy( &allocator, pClient ) );
                }
            }

            void createClient( const HttpClientSettings& settings )
            {
                if( pClient != nullptr )
                {
                    // An ASSERT here only leaves this helper, not the test that called it.
                    ASSERT_TRUE( HttpClient::destroy( &allocator, pClient ) );
                }
                const Result< HttpClient* > created = HttpClient::create( &allocator, settings );
                ASSERT_EQ( created.error, ErrorId_Ok );
                pClient = created.value;
            }

            // EXPECT rather than ASSERT, so a failed start or collect still returns the zeroed
            // result and later checks report what went wrong.
            HttpRequestResult get( const std::string& url, MemoryAllocator* pBodyAllocator )
            {
                HttpRequestResult result{};
                const HttpRequestHandle handle = pClient->startGetRequest( url.c_str() );
                EXPECT_NE( handle, 0u );
                EXPECT_TRUE( collect( pClient, handle, &result, pBodyAllocator ) );
                return result;
            }

            void freeBody( HttpRequestResult* pResult )
            {
                // Bodies were copied into bodyAllocator, so they go back there; the pointer is
                // cleared so the result cannot be freed twice.
                MemoryAllocator::freeIfSet( &bodyAllocator, pResult->pBody );
                pResult->pBody = nullptr;
            }

            RecordingAllocator allocator;
            RecordingAllocator bodyAllocator;
            HttpClient* pClient = nullptr;
        };

        // A port on 127.0.0.1 where nobody listens: taken from the system, then closed again.
        uint16_t pickClosedPort()
        {
            // The address is zeroed, so its port is 0 and bind lets the system choose a free port;
            // getsockname reads it back before the socket is closed.
            const int probe = ::socket( AF_INET, SOCK_STREAM, 0 );
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl( INADDR_LOOPBACK );
            EXPECT_EQ( ::bind( probe, reinterpret_cast< sockaddr* >( &address ), sizeof( address ) ), 0 );
            socklen_t length = sizeof( address );
            ::getsockname( probe, reinterpret_cast< sockaddr* >( &address ), &length );
            ::close( probe );
            return ntohs( address.sin_port );
        }
    }

    // Each libcurl result is passed as the int32_t the client's interface takes; the message names
    // the libcurl text for any failing row.
    TEST( HttpClientMapping, EveryTransferResultMapsAsTheTableSays )
    {
        struct Case
        {
            CURLcode code;
            ErrorId expected;
        };
        const Case cases[] = {
            { CURLE_OK, ErrorId_Ok },
            { CURLE_REMOTE_FILE_EXISTS, ErrorId_AlreadyExists },
            { CURLE_FILESIZE_EXCEEDED, ErrorId_BufferTooSmall },
            { CURLE_ABORTED_BY_CALLBACK, ErrorId_Canceled },
            { CURLE_REMOTE_FILE_NOT_FOUND, ErrorId_FileNotFound },
            { CURLE_FAILED_INIT, ErrorId_InitializationFailed },
            { CURLE_SSL_ENGINE_INITFAILED, ErrorId_InitializationFailed },
            { CURLE_UNKNOWN_OPTION, ErrorId_Internal },
            { CURLE_URL_MALFORMAT, ErrorId_InvalidArgument },
            { CURLE_BAD_FUNCTION_ARGUMENT, ErrorId_InvalidArgument },
            { CURLE_COULDNT_CONNECT, ErrorId_ConnectionRefused },
            { CURLE_FTP_ACCEPT_FAILED, ErrorId_ConnectionRefused },
            { CURLE_REMOTE_ACCESS_DENIED, ErrorId_NoPermission },
            { CURLE_LOGIN_DENIED, ErrorId_NoPermission },
            { CURLE_TFTP_PERM, ErrorId_NoPermission },
            { CURLE_COULDNT_RESOLVE_PROXY, ErrorId_NotFound },
            { CURLE_COULDNT_RESOLVE_HOST, ErrorId_NotFound },
            { CURLE_FTP_CANT_GET_HOST, ErrorId_NotFound },
            { CURLE_FUNCTION_NOT_FOUND, ErrorId_NotFound },
            { CURLE_SSL_ENGINE_NOTFOUND, ErrorId_NotFound },
            { CURLE_TFTP_NOTFOUND, ErrorId_NotFound },
            { CURLE_UNSUPPORTED_PROTOCOL, ErrorId_NotSupported },
            { CURLE_NOT_BUILT_IN, ErrorId_NotSupported },
            { CURLE_OUT_OF_MEMORY, ErrorId_OutOfMemory },
            { CURLE_READ_ERROR, ErrorId_ReadError },
            { CURLE_FILE_COULDNT_READ_FILE, ErrorId_ReadError },
            { CURLE_BAD_CONTENT_ENCODING, ErrorId_InvalidStringEncoding },
            { CURLE_FTP_ACCEPT_TIMEOUT, ErrorId_TimeOut },
            { CURLE_OPERATION_TIMEDOUT, ErrorId_TimeOut },
            { CURLE_WRITE_ERROR, ErrorId_WriteError },
            { CURLE_REMOTE_DISK_FULL, ErrorId_DiskFull },
            { CURLE_SSL_CERTPROBLEM, ErrorId_SecureConnectionFailed },
            { CURLE_SSL_CIPHER, ErrorId_SecureConnectionFailed },
            { CURLE_PEER_FAILED_VERIFICATION, ErrorId_SecureConnectionFailed },
            { CURLE_SSL_ISSUER_ERROR, ErrorId_SecureConnectionFailed },
            { CURLE_SSL_PINNEDPUBKEYNOTMATCH, ErrorId_SecureConnectionFailed },
            { CURLE_SSL_INVALIDCERTSTATUS, ErrorId_SecureConnectionFailed },
            // Results without a row of their own.
            { CURLE_SSL_CONNECT_ERROR, ErrorId_GenericError },
            { CURLE_GOT_NOTHING, ErrorId_GenericError },
            { CURLE_SEND_ERROR, ErrorId_GenericError },
            { CURLE_RECV_ERROR, ErrorId_GenericError },
            { CURLE_TOO_MANY_REDIRECTS, ErrorId_GenericError },
        };
        for( const Case& entry : cases )
        {
            EXPECT_EQ( HttpClient::mapTransferResult( int32_t( entry.code ) ), entry.expected )
                << "libcurl result " << int( entry.code ) << " (" << curl_easy_strerror( entry.code ) << ")";
        }
    }

    // 0, 209, 419 and 600 stand for codes without a name: below the range, gaps inside it and
    // beyond it.
    TEST( HttpClientMapping, StatusCodesHaveTheirNames )
    {
        struct Case
        {
            uint32_t code;
            const char* pName;
        };
        const Case cases[] = {
            { 101, "SwitchingProtocols" },
            { 200, "Ok" },
            { 226, "IMUsed" },
            { 302, "FoundMovedTemporarily" },
            { 404, "NotFound" },
            { 418, "Im_a_Teapot" },
            { 449, "TheRequestShouldBeRetriedAfterDoingTheAppropriateAction" },
            { 511, "NetworkAuthenticationRequired" },
            { 0, "Invalid" },
            { 209, "Invalid" },
            { 419, "Invalid" },
            { 600, "Invalid" },
        };
        for( const Case& entry : cases )
        {
            EXPECT_STREQ( HttpClient::getStatusName( entry.code ), entry.pName ) << entry.code;
        }
    }

    // An HTTP error status still counts as a completed transfer: error is Ok and the error page is
    // delivered.
    TEST_F( HttpClientTest, ErrorStatusIsACompletedTransferWithItsPage )
    {
        LoopbackHttpServer server( []( const HttpTestRequest& ) { return answer( 404, "no such page" ); } );
        HttpRequestResult result = get( server.getUrl( "/gifts" ), &bodyAllocator );
        EXPECT_EQ( result.error, ErrorId_Ok );
        EXPECT_EQ( result.method, uint32_t( HttpMethod_Get ) );
        EXPECT_EQ( result.httpStatus, 404u );
        EXPECT_EQ( getBodyText( result ), "no such page" );
        freeBody( &result );
        ASSERT_EQ( server.getRequestCount(), 1u );
        EXPECT_EQ( server.getRequests()[ 0 ].method, "GET" );
        EXPECT_EQ( server.getRequests()[ 0 ].path, "/gifts" );
    }

    TEST_F( HttpClientTest, RedirectsAreFollowedToTheFinalAnswer )
    {
        // "/moved/<status>" answers with that status and a Location of /final; every other path is
        // the final page.
        LoopbackHttpServer server( []( const HttpTestRequest& request ) {
            if( request.path.rfind( "/moved/", 0 ) == 0 )
            {
                // substr( 7 ) skips the seven characters of "/moved/", so "/moved/307" answers
                // 307.
                HttpTestResponse response = answer( std::stoi( request.path.substr( 7 ) ), "" );
                response.headers.push_back( { "Location", "/final" } );
                return response;
            }
            return answer( 200, "the final page" );
        } );
        for( const char* pStatus : { "301", "302", "307", "308" } )
        {
            HttpRequestResult result = get( server.getUrl( std::string( "/moved/" ) + pStatus ), &bodyAllocator );
            EXPECT_EQ( result.error, ErrorId_Ok ) << pStatus;
            EXPECT_EQ( result.httpStatus, 200u ) << pStatus;
            EXPECT_EQ( getBodyText( result ), "the final page" ) << pStatus;
            freeBody( &result );
        }
        // Each of the four statuses costs two requests, the redirect and the final page: 4 × 2 =
        // 8.
        EXPECT_EQ( server.getRequestCount(), 8u );
    }

    // With an allocator the empty body answers OutOfMemory, as the header states, yet status 200
    // is still reported; without one the same reply is Ok.
    TEST_F( HttpClientTest, AnEmptyBodyNeedsNoCopyButCannotBeHandedOver )
    {
        LoopbackHttpServer server( []( const HttpTestRequest& ) { return answer( 200, "" ); } );
        const HttpRequestResult withAllocator = get( server.getUrl( "/" ), &bodyAllocator );
        EXPECT_EQ( withAllocator.error, ErrorId_OutOfMemory );
        EXPECT_EQ( withAllocator.pBody, nullptr );
        EXPECT_EQ( withAllocator.bodySize, 0u );
        EXPECT_EQ( withAllocator.httpStatus, 200u );
        const HttpRequestResult withoutAllocator = get( server.getUrl( "/" ), nullptr );
        EXPECT_EQ( withoutAllocator.error, ErrorId_Ok );
        EXPECT_EQ( withoutAllocator.pBody, nullptr );
        // Neither collection allocated anything in bodyAllocator.
        EXPECT_EQ( bodyAllocator.allocations.size(), 0u );
    }

    TEST_F( HttpClientTest, ABodyWithinTheCapArrivesWholeAndOneBeyondItFailsTheRequest )
    {
        HttpClientSettings settings;
        settings.maxResponseBodySize = 100000u;
        createClient( settings );
        LoopbackHttpServer server( []( const HttpTestRequest& request ) {
            // "/fits" is exactly the 100000-byte cap; any other path is one byte beyond it.
            std::string body( request.path == "/fits" ? 100000u : 100001u, 'x' );
            // Every seventh byte gets a letter depending on its position, so a shifted or
            // truncated copy shows: index 7 holds 'a' + 7 = 'h'.
            for( size_t i = 0; i < body.size(); i += 7u )
            {
                body[ i ] = char( 'a' + i % 26u );
            }
            return answer( 200, body );
        } );
        HttpRequestResult fits = get( server.getUrl( "/fits" ), &bodyAllocator );
        EXPECT_EQ( fits.error, ErrorId_Ok );
        ASSERT_EQ( fits.bodySize, 100000u );
        EXPECT_EQ( static_cast< const char* >( fits.pBody )[ 7 ], 'h' );
        freeBody( &fits );

        TraceRecorder traces;
        const HttpRequestResult tooLong = get( server.getUrl( "/too-long" ), &bodyAllocator );
        EXPECT_EQ( tooLong.error, ErrorId_WriteError );
        EXPECT_EQ( tooLong.pBody, nullptr );
        // The over-long body must leave this trace, naming the configured cap.
        EXPECT_TRUE( traces.contains( "[http_client] response body exceeds 100000 bytes.\n" ) );
    }

    TEST_F( HttpClientTest, TheDefaultCapIsOneMebibyte )
    {
        // Pins the documented defaults: 1024 × 1024 = 1048576 bytes and 10000 ms.
        EXPECT_EQ( pClient->settings.maxResponseBodySize, 1048576u );
        EXPECT_EQ( pClient->settings.transferTimeoutMs, 10000u );
    }

    TEST_F( HttpClientTest, PostSendsACopyOfTheBodyWithItsContentType )
    {
        LoopbackHttpServer server( []( const HttpTestRequest& ) { return answer( 202, "taken" ); } );
        std::string body = "{\"eventList\":[]}";
        const HttpRequestHandle handle =
            pClient->startPostRequest( server.getUrl( "/collect" ).c_str(), body.data(), body.size(), "application/json" );
        ASSERT_NE( handle, 0u );
        // The caller's buffer is overwritten after the start, so the server receiving the original
        // text proves the client sent its own copy.
        body.assign( body.size(), '#' );  // the client holds its own copy
        HttpRequestResult result{};
        ASSERT_TRUE( collect( pClient, handle, &result, nullptr ) );
        EXPECT_EQ( result.error, ErrorId_Ok );
        EXPECT_EQ( result.method, uint32_t( HttpMethod_Post ) );
        EXPECT_EQ( result.httpStatus, 202u );
        ASSERT_EQ( server.getRequestCount(), 1u );
        const HttpTestRequest request = server.getRequests()[ 0 ];
        EXPECT_EQ( request.method, "POST" );
        EXPECT_EQ( request.body, "{\"eventList\":[]}" );
        EXPECT_EQ( request.getHeader( "content-type" ), "application/json" );
        // Exactly one allocation tagged HttpPostBody was made for the copy.
        EXPECT_EQ( allocator.countRequests( "HttpPostBody" ), 1u );
    }

    TEST_F( HttpClientTest, PostVariantsOfBodyAndContentType )
    {
        LoopbackHttpServer server( []( const HttpTestRequest& ) { return answer( 200, "ok" ); } );
        const std::string longType( 300u, 't' );
        struct Case
        {
            const char* pBody;
            const char* pContentType;
            std::string expectedType;  // empty: not ours
        };
        const Case cases[] = {
            { "", "text/plain", "text/plain" },
            { "a=1", nullptr, "" },
            { "x", longType.c_str(), longType.substr( 0u, 255u - strlen( "Content-Type: " ) ) },
        };
        for( const Case& entry : cases )
        {
            const uint64_t before = allocator.countRequests( "HttpPostBody" );
            const HttpRequestHandle handle = pClient->startPostRequest(
                server.getUrl( "/post" ).c_str(), entry.pBody, strlen( entry.pBody ), entry.pContentType );
            ASSERT_NE( handle, 0u );
            HttpRequestResult result{};
            ASSERT_TRUE( collect( pClient, handle, &result, nullptr ) );
            EXPECT_EQ( result.error, ErrorId_Ok );
            const HttpTestRequest request = server.getRequests().back();
            EXPECT_EQ( request.method, "POST" ) << entry.pBody;
            EXPECT_EQ( request.body, entry.pBody );
            // Content-Length must match the body in every case, including 0 for the empty body.
            EXPECT_EQ( request.getHeader( "content-length" ), std::to_string( strlen( entry.pBody ) ) );
            if( entry.expectedType.empty() )
            {
                // libcurl's own default for form data, nothing of the client's.
                EXPECT_EQ( request.getHeader( "content-type" ), "application/x-www-form-urlencoded" );
            }
            else
            {
                EXPECT_EQ( request.getHeader( "content-type" ), entry.expectedType );
            }
            // An empty body is sent without a copy.
            EXPECT_EQ( allocator.countRequests( "HttpPostBody" ) - before, entry.pBody[ 0 ] != '\0' ? 1u : 0u );
        }
    }

    TEST_F( HttpClientTest, ABodyThatCannotBeCopiedStartsNoRequest )
    {
        TraceRecorder traces;
        // A null body with a size of 5 starts nothing and yields handle 0; the trace reports the 5
        // bytes that could not be copied.
        EXPECT_EQ( pClient->startPostRequest( "http://127.0.0.1:1/", nullptr, 5u, nullptr ), 0u );
        EXPECT_TRUE( traces.contains( "[http_client] failed to allocate 5 bytes for post data.\n" ) );
    }

    TEST_F( HttpClientTest, PollingARunningRequestLeavesTheResultUntouched )
    {
        // hold makes the server keep its answer back until releaseHeld, so the transfer stays
        // running.
        LoopbackHttpServer server( []( const HttpTestRequest& ) {
            HttpTestResponse response = answer( 200, "late" );
            response.hold = true;
            return response;
        } );
        const HttpRequestHandle handle = pClient->startGetRequest( server.getUrl( "/slow" ).c_str() );
        ASSERT_NE( handle, 0u );
        // Updating until the server has seen the request guarantees the transfer is in flight when
        // it is polled.
        while( server.getRequestCount() == 0u )
        {
            pClient->update();
            server.waitForChange( 20u );
        }
        pClient->update();
        HttpRequestResult result;
        // Both results are filled with the same byte pattern, so any write by the failed poll
        // shows in the memcmp.
        memset( &result, 0x5a, sizeof( result ) );
        HttpRequestResult untouched;
        memset( &untouched, 0x5a, sizeof( untouched ) );
        EXPECT_FALSE( pClient->getRequestResult( &result, &bodyAllocator, handle ) );
        EXPECT_EQ( memcmp( &result, &untouched, sizeof( result ) ), 0 );
        // Lets the held answer go, so the same handle can now be collected.
        server.releaseHeld();
        ASSERT_TRUE( collect( pClient, handle, &result, &bodyAllocator ) );
        EXPECT_EQ( result.error, ErrorId_Ok );
        EXPECT_EQ( getBodyText( result ), "late" );
        freeBody( &result );
    }

    TEST_F( HttpClientTest, ASlowReplyTimesOut )
    {
        HttpClientSettings settings;
        // 150 ms is far below the 20 s limit of collect, so only the client's own time-out can end
        // the request.
        settings.transferTimeoutMs = 150u;
        createClient( settings );
        LoopbackHttpServer server( []( const HttpTestRequest& ) {
            HttpTestResponse response = answer( 200, "too late" );
            response.hold = true;
            return response;
        } );
        TraceRecorder traces;
        const std::string url = server.getUrl( "/slow" );
        const HttpRequestResult result = get( url, &bodyAllocator );
        EXPECT_EQ( result.error, ErrorId_TimeOut );
        EXPECT_EQ( result.pBody, nullptr );
        // The trace must hold the URL and libcurl's text for the time-out result.
        const std::string expected = "[http_client] requesting '" + url + "' failed with error: " +
                                     curl_easy_strerror( CURLE_OPERATION_TIMEDOUT ) + "\n";
        EXPECT_TRUE( traces.contains( expected ) );
        // Frees the held answer so the server can shut down.
        server.releaseHeld();
    }

    TEST_F( HttpClientTest, ARefusedConnectionReads22 )
    {
        TraceRecorder traces;
        const HttpRequestResult result =
            get( "http://127.0.0.1:" + std::to_string( pickClosedPort() ) + "/", &bodyAllocator );
        EXPECT_EQ( result.error, ErrorId_ConnectionRefused );
        // No response was received, so the status stays 0.
        EXPECT_EQ( result.httpStatus, 0u );
    }

    TEST_F( HttpClientTest, AClosedConnectionWithoutAnswerIsAGenericError )
    {
        LoopbackHttpServer server( []( const HttpTestRequest& ) {
            HttpTestResponse response;
            // The server closes the connection without writing any response.
            response.closeAtOnce = true;
            return response;
        } );
        TraceRecorder traces;
        EXPECT_EQ( get( server.getUrl( "/" ), nullptr ).error, ErrorId_GenericError );
    }

    TEST_F( HttpClientTest, AnUntrustedCertificateReads68 )
    {
        const char* pDataFolder = std::getenv( "QUOR_TEST_DATA_DIR" );
        ASSERT_NE( pDataFolder, nullptr );
        // The script prints the port it listens on as its first output line and serves a
        // certificate the client does not accept.
        const std::string command = std::string( "python3 " ) + pDataFolder + "/tls_server.py";
        FILE* pServer = ::popen( command.c_str(), "r" );
        ASSERT_NE( pServer, nullptr );
        char line[ 32 ] = {};
        ASSERT_NE( std::fgets( line, sizeof( line ), pServer ), nullptr );
        const int port = std::atoi( line );
        ASSERT_GT( port, 0 );
        TraceRecorder traces;
        const HttpRequestResult result = get( "https://127.0.0.1:" + std::to_string( port ) + "/", &bodyAllocator );
        EXPECT_EQ( result.error, ErrorId_SecureConnectionFailed );
        // pclose waits for the script to exit and expects exit status 0.
        EXPECT_EQ( ::pclose( pServer ), 0 );
    }

    TEST_F( HttpClientTest, AReleasedRequestStopsAtOnceAndItsRecordIsReused )
    {
        LoopbackHttpServer server( []( const HttpTestRequest& ) {
            HttpTestResponse response = answer( 200, "never read" );
            response.hold = true;
            return response;
        } );
        const HttpRequestHandle handle = pClient->startGetRequest( server.getUrl( "/held" ).c_str() );
        while( server.getRequestCount() == 0u )
        {
            pClient->update();
            server.waitForChange( 20u );
        }
        // Releasing moves the record from the active list to the released list at once.
        pClient->releaseRequest( handle );
        EXPECT_EQ( pClient->activeRequests.count, 0u );
        EXPECT_EQ( pClient->releasedRequests.count, 1u );
        // The next update frees the released record.
        pClient->update();
        EXPECT_EQ( pClient->releasedRequests.count, 0u );
        // The freed record is the first one taken again.
        const HttpRequestHandle next = pClient->startGetRequest( server.getUrl( "/held" ).c_str() );
        // Handles are record addresses plus 1, so getting the same handle shows the freed record
        // was reused.
        EXPECT_EQ( next, handle );
        pClient->releaseRequest( next );
        server.releaseHeld();
    }

    TEST_F( HttpClientTest, DestroyStopsRunningRequestsInOneCall )
    {
        LoopbackHttpServer server( []( const HttpTestRequest& ) {
            HttpTestResponse response = answer( 200, "never read" );
            response.hold = true;
            return response;
        } );
        // Ten requests need more than one page of records: two HttpRequestPage allocations are
        // expected.
        for( int i = 0; i < 10; ++i )  // more than one page of records
        {
            ASSERT_NE( pClient->startGetRequest( server.getUrl( "/held" ).c_str() ), 0u );
        }
        while( server.getRequestCount() < 10u )
        {
            pClient->update();
            server.waitForChange( 20u );
        }
        EXPECT_EQ( allocator.countRequests( "HttpRequestPage" ), 2u );
        // destroy must return true in one call although ten transfers are still running, and leave
        // no live allocation behind.
        EXPECT_TRUE( HttpClient::destroy( &allocator, pClient ) );
        pClient = nullptr;
        EXPECT_EQ( allocator.getLiveCount(), 0u );
        server.releaseHeld();
    }

    TEST( HttpClientLifetime, TwoClientsShareOneLibraryInitialisation )
    {
        RecordingAllocator allocator;
        LoopbackHttpServer server( []( const HttpTestRequest& ) { return answer( 200, "hello" ); } );
        // The transfer-set count is process-wide, so the test compares against the value found at
        // its start.
        const uint64_t before = HttpClient::getTransferSetCount();
        HttpClient* pFirst = HttpClient::create( &allocator ).value;
        HttpClient* pSecond = HttpClient::create( &allocator ).value;
        ASSERT_NE( pFirst, nullptr );
        ASSERT_NE( pSecond, nullptr );
        EXPECT_EQ( HttpClient::getTransferSetCount(), before + 2u );
        EXPECT_TRUE( HttpClient::destroy( &allocator, pFirst ) );
        EXPECT_EQ( HttpClient::getTransferSetCount(), before + 1u );
        HttpRequestResult result{};
        // The second client still works after the first was destroyed, since libcurl stays
        // initialised while any transfer set exists.
        ASSERT_TRUE( collect( pSecond, pSecond->startGetRequest( server.getUrl( "/" ).c_str() ), &result, nullptr ) );
        EXPECT_EQ( result.error, ErrorId_Ok );
        EXPECT_TRUE( HttpClient::destroy( &allocator, pSecond ) );
        EXPECT_EQ( HttpClient::getTransferSetCount(), before );
    }

    TEST( HttpClientLifetime, FailedAllocationsAtCreationAnswerOutOfMemory )
    {
        // For each of the two failAfter settings, creation must answer OutOfMemory and leave
        // neither a transfer set nor a live allocation behind.
        for( int64_t failAfter : { 0, 1 } )
        {
            RecordingAllocator allocator;
            allocator.failAfter = failAfter;
            const uint64_t before = HttpClient::getTransferSetCount();
            const Result< HttpClient* > created = HttpClient::create( &allocator );
            EXPECT_EQ( created.error, ErrorId_OutOfMemory ) << failAfter;
            EXPECT_EQ( created.value, nullptr );
            EXPECT_EQ( HttpClient::getTransferSetCount(), before );
            EXPECT_EQ( allocator.getLiveCount(), 0u );
        }
    }
}
