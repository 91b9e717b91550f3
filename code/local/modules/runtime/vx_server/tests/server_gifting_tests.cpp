/*
 * Tests the server's gift lookup against a local HTTP server, with a fake clock in place of the
 * gifting state's time source. A '#'-separated URL string gives the sources, and an empty piece
 * between separators is skipped. Each refresh asks every source, the first valid JSON gift answer
 * is kept, and the next refresh time is the gift's end date or, once that is past, a fixed
 * interval after the answer. The fixture owns the allocator, the HTTP client and the gifting
 * state, and its teardown resets gifting before destroying the client. Gift parsing is also
 * checked directly against malformed documents.
 */
#include "vx_server/sources/global/server_gifting.h"

#include "network_testsupport/sources/global/loopback_http_server.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Shared by fakeNow and reset by every fixture to 1000000, so the dates in ValidGift sit
        // relative to it: StartDate 999000 is 1000 s earlier and EndDate 1172800 is 172800 s (two
        // days) later.
        uint64_t s_now = 1000000u;
        uint64_t fakeNow()
        {
            return s_now;
        }

        // The extra top-level "Other" key shows that keys beside "Gift" are tolerated, since this
        // body parses as valid.
        const char* const ValidGift = "{\"Other\":1,\"Gift\":{\"Id\":\"0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9\","
                                      "\"ItemId\":77,\"StackSize\":3,\"StartDate\":999000,\"EndDate\":1172800}}";

        // Only 200 gets the reason "OK"; every other status is labelled "Not Found", which is
        // enough for the 404 these tests send.
        test::HttpTestResponse answer( int status, const std::string& body )
        {
            test::HttpTestResponse response;
            response.status = status;
            response.reason = status == 200 ? "OK" : "Not Found";
            response.body = body;
            return response;
        }

        struct GiftingFixture
        {
            test::RecordingAllocator allocator;
            HttpClient* pClient = nullptr;
            ServerGiftingState gifting;

            GiftingFixture()
            {
                // The clock is reset before anything else, so a value left by an earlier test
                // cannot leak into this one's refresh times.
                s_now = 1000000u;
                const Result< HttpClient* > created = HttpClient::create( &allocator );
                EXPECT_EQ( created.error, ErrorId_Ok );
                pClient = created.value;
                // From here on, every time the gifting state reads comes from s_now, so tests move
                // time by assigning to it.
                gifting.getNowSeconds = &fakeNow;
            }
            ~GiftingFixture()
            {
                // Gifting is reset first so it lets go of its requests on the client. destroy
                // returns false while the client is still busy, so the loop keeps updating it
                // until destroy succeeds.
                gifting.reset();
                while( pClient != nullptr && !HttpClient::destroy( &allocator, pClient ) )
                {
                    pClient->update();
                }
            }
            // Updates client and gifting until nothing is pending (bounded by the client's own timeout).
            void runUntilSettled()
            {
                // The loop is bounded at 2000 rounds of up to 10 ms waits, so a request that never
                // finishes is reported as a failure instead of hanging the test.
                for( int round = 0; round < 2000; ++round )
                {
                    pClient->update();
                    gifting.update();
                    if( gifting.getPendingCount() == 0u )
                    {
                        return;
                    }
                    pClient->waitForActivity( 10u );
                }
                ADD_FAILURE() << "the gift requests did not finish";
            }
        };
    }  // namespace

    TEST( ServerGifting, TheFirstGoodAnswerWinsAndEveryRefreshAsksEveryUrl )
    {
        // Runs once per incoming request and picks the answer from the request path alone.
        test::LoopbackHttpServer server( [ & ]( const test::HttpTestRequest& request ) {
            if( request.path == "/missing" )
            {
                return answer( 404, "none" );
            }
            // The good answer, and one that would come later, wait until the test has seen every request arrive.
            test::HttpTestResponse held = answer( 200, ValidGift );
            // A held response is not sent until releaseHeld, so all three requests can be counted
            // at the server before any of them is answered.
            held.hold = true;
            if( request.path == "/slow" )
            {
                // This body has an empty Gift object, so the item, stack and date checks below
                // would fail if this answer were the one kept.
                held.body = "{\"Gift\":{}}";
            }
            return held;
        } );
        GiftingFixture fixture;
        // A 404, an empty piece ("##": a transport error), the good one, and one still pending when it wins.
        const std::string urls =
            server.getUrl( "/missing" ) + "##" + server.getUrl( "/gift.json" ) + "#" + server.getUrl( "/slow" );
        // The string splits into four pieces, one of them empty, and three of them are real URLs.
        fixture.gifting.init( &fixture.allocator, fixture.pClient, urls.c_str() );
        ASSERT_TRUE( fixture.gifting.isActive() );

        // Runs one refresh round. The first update sends the requests, the loop pumps the client
        // and gifting until the server has counted expectedCount requests, and then the held
        // answers are released and settled.
        const auto askAll = [ & ]( size_t expectedCount ) {
            fixture.gifting.update();
            for( int round = 0; round < 2000 && server.getRequestCount() < expectedCount; ++round )
            {
                fixture.pClient->update();
                fixture.gifting.update();
                fixture.pClient->waitForActivity( 5u );
            }
            ASSERT_EQ( server.getRequestCount(), expectedCount );
            std::vector< std::string > paths;
            const auto requests = server.getRequests();
            // Only the last three requests belong to this round: indices 0 to 2 for askAll(3), and
            // 3 to 5 for askAll(6). They are sorted because their order of arrival is not fixed.
            for( size_t index = expectedCount - 3u; index < expectedCount; ++index )
            {
                paths.push_back( requests[ index ].path );
            }
            std::sort( paths.begin(), paths.end() );
            // The empty piece never reaches the server.
            EXPECT_EQ( paths, ( std::vector< std::string >{ "/gift.json", "/missing", "/slow" } ) );
            server.releaseHeld();
            fixture.runUntilSettled();
        };
        askAll( 3u );

        const GiftInfo& gift = fixture.gifting.getGift();
        ASSERT_TRUE( gift.valid );
        EXPECT_EQ( gift.itemId, 77u );
        EXPECT_EQ( gift.stackSize, 3u );
        EXPECT_EQ( gift.startDate, 999000u );
        EXPECT_EQ( gift.endDate, 1172800u );
        Guid expected{};
        ASSERT_TRUE( parseGuid( &expected, "0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9", false ) );
        EXPECT_TRUE( isGuidEqual( gift.id, expected ) );
        // The end date, two days ahead, is the next refresh, not 1,800 s.
        EXPECT_EQ( fixture.gifting.getNextRefreshTime(), 1172800u );

        // Nothing is asked before the refresh time; at it, every URL again.
        s_now = 1172799u;
        // One second before the refresh time nothing is pending, so this returns after a single
        // update and the server count stays at 3.
        fixture.runUntilSettled();
        EXPECT_EQ( server.getRequestCount(), 3u );
        s_now = 1172800u;
        // At exactly the refresh time every URL is asked again, which brings the total to 6.
        askAll( 6u );
        EXPECT_TRUE( fixture.gifting.getGift().valid );
        // The gift is over now: the next refresh comes 1,800 s after the answer.
        EXPECT_EQ( fixture.gifting.getNextRefreshTime(), 1172800u + GiftRefreshIntervalSeconds );
    }

    TEST( ServerGifting, WithoutUrlsOrClientNothingIsAsked )
    {
        GiftingFixture fixture;
        // An empty URL string leaves gifting inactive, and its update starts no request.
        fixture.gifting.init( &fixture.allocator, fixture.pClient, "" );
        EXPECT_FALSE( fixture.gifting.isActive() );
        fixture.gifting.update();
        EXPECT_EQ( fixture.gifting.getPendingCount(), 0u );
        // A URL without a client also leaves it inactive.
        fixture.gifting.init( &fixture.allocator, nullptr, "http://127.0.0.1:1/g" );
        EXPECT_FALSE( fixture.gifting.isActive() );
    }

    TEST( ServerGifting, MalformedGiftDocumentsLeaveNoValidGift )
    {
        // Each case gives a body, whether it must parse, and the stack size expected when it does.
        // A StackSize of 0 comes out as 1, and 70000, past the 65535 a uint16_t holds, is
        // rejected.
        const struct
        {
            const char* pLabel;
            const char* pBody;
            bool valid;
            uint16_t stackSize;
        } cases[] = {
            { "valid", ValidGift, true, 3u },
            { "stack size 0 is 1",
              "{\"Gift\":{\"Id\":\"0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9\",\"ItemId\":1,\"StackSize\":0,"
              "\"StartDate\":1,\"EndDate\":2}}",
              true, 1u },
            { "missing StackSize",
              "{\"Gift\":{\"Id\":\"0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9\",\"ItemId\":1,\"StartDate\":1,\"EndDate\":2}}",
              false, 0u },
            { "string ItemId",
              "{\"Gift\":{\"Id\":\"0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9\",\"ItemId\":\"1\",\"StackSize\":1,"
              "\"StartDate\":1,\"EndDate\":2}}",
              false, 0u },
            { "negative ItemId",
              "{\"Gift\":{\"Id\":\"0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9\",\"ItemId\":-1,\"StackSize\":1,"
              "\"StartDate\":1,\"EndDate\":2}}",
              false, 0u },
            { "stack size past 16 bits",
              "{\"Gift\":{\"Id\":\"0b86a2d8-0a8d-4b09-9649-cedc2a27b1a9\",\"ItemId\":1,\"StackSize\":70000,"
              "\"StartDate\":1,\"EndDate\":2}}",
              false, 0u },
            { "bad Id", "{\"Gift\":{\"Id\":\"not-a-guid\",\"ItemId\":1,\"StackSize\":1,\"StartDate\":1,\"EndDate\":2}}",
              false, 0u },
            { "numeric Id", "{\"Gift\":{\"Id\":5,\"ItemId\":1,\"StackSize\":1,\"StartDate\":1,\"EndDate\":2}}", false,
              0u },
            { "no Gift", "{\"Present\":{}}", false, 0u },
            { "Gift not an object", "{\"Gift\":[1,2]}", false, 0u },
            { "not JSON", "{\"Gift\":{", false, 0u },
            { "empty", "", false, 0u },
        };
        for( const auto& c : cases )
        {
            GiftingFixture fixture;
            // No update is run, so nothing is sent to this URL. parseGiftData is called directly
            // instead.
            fixture.gifting.init( &fixture.allocator, fixture.pClient, "http://127.0.0.1:1/g" );
            // A valid gift first, so a failed parse is seen to clear it.
            ASSERT_TRUE( fixture.gifting.parseGiftData( ValidGift, strlen( ValidGift ) ) );
            // The label is streamed into the message so a failing case can be identified.
            EXPECT_EQ( fixture.gifting.parseGiftData( c.pBody, strlen( c.pBody ) ), c.valid ) << c.pLabel;
            EXPECT_EQ( fixture.gifting.getGift().valid, c.valid ) << c.pLabel;
            if( c.valid )
            {
                EXPECT_EQ( fixture.gifting.getGift().stackSize, c.stackSize ) << c.pLabel;
            }
        }
    }
}  // namespace quor
