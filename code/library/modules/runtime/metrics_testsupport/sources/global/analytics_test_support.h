#pragma once

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_waits.h"
#include "http_client/sources/global/http_client.h"
#include "network_testsupport/sources/global/loopback_http_server.h"
#include "metrics/sources/global/analytics_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quor::test
{
    // The backend's clocks under the test's control. Idle waits last until the test advances the clock past their
    // end (or the backend wakes its thread); poll waits last until the test has driven the HTTP client once more;
    // retry waits move the clock on at once.
    class ManualAnalyticsClock : public AnalyticsClock
    {
    public:
        uint64_t getTimeNs() override
        {
            const std::lock_guard< std::mutex > lock( mutex );
            return now;
        }

        int64_t getCurrentTimeSeconds() override { return 1700000000; }  // 2023-11-14 22:13:20 UTC

        void wait( AnalyticsWait reason, uint64_t durationNs ) override
        {
            std::unique_lock< std::mutex > lock( mutex );
            if( reason == AnalyticsWait_Retry )
            {
                retryWaits.push_back( durationNs );
                now += durationNs;
                return;
            }
            if( woken )
            {
                woken = false;
                return;
            }
            if( reason == AnalyticsWait_Poll )
            {
                const uint64_t seen = pumpCount;
                changed.wait( lock, [ & ] { return pumpCount != seen || woken; } );
                woken = false;
                return;
            }
            const uint64_t end = now + durationNs;
            ++idleWaitCount;
            idleWaitDurations.push_back( durationNs );
            idle = true;
            changed.notify_all();
            changed.wait( lock, [ & ] { return now >= end || woken; } );
            woken = false;
            idle = false;
        }

        void wakeUp() override
        {
            {
                const std::lock_guard< std::mutex > lock( mutex );
                woken = true;
            }
            changed.notify_all();
        }

        void advance( uint64_t durationNs )
        {
            {
                const std::lock_guard< std::mutex > lock( mutex );
                now += durationNs;
            }
            changed.notify_all();
        }

        void pumped()
        {
            {
                const std::lock_guard< std::mutex > lock( mutex );
                ++pumpCount;
            }
            changed.notify_all();
        }

        // The upload thread sits in an idle wait: answers that wait's number (1 is the first), else 0.
        uint64_t getIdleWait()
        {
            const std::lock_guard< std::mutex > lock( mutex );
            return idle ? idleWaitCount : 0u;
        }

        std::vector< uint64_t > getRetryWaits()
        {
            const std::lock_guard< std::mutex > lock( mutex );
            return retryWaits;
        }

        // The lengths the idle waits asked for, in order.
        std::vector< uint64_t > getIdleWaitDurations()
        {
            const std::lock_guard< std::mutex > lock( mutex );
            return idleWaitDurations;
        }

    private:
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t now = 1000000000u;
        uint64_t pumpCount = 0u;
        uint64_t idleWaitCount = 0u;
        bool idle = false;
        bool woken = false;
        std::vector< uint64_t > retryWaits;
        std::vector< uint64_t > idleWaitDurations;
    };

    // Output of a python3 program run on the test data (its first line).
    std::string runPython( const std::string& arguments );
    // A new file under /tmp holding the content; answers its path.
    std::string writeTemporaryFile( const std::string& content );

    // A backend with an HTTP client against a loopback collector, on the manual clock.
    class AnalyticsFixture : public testing::Test
    {
    protected:
        using Handler = LoopbackHttpServer::Handler;

        // The client's transfer time-out runs on the wall clock, and the test drives the client only while it waits:
        // on a busy machine a test busy elsewhere (a python check) outlasts the product's 10 s. Tests of the
        // time-out give their own settings.
        static HttpClientSettings hangOnlyTimeouts()
        {
            HttpClientSettings settings;
            settings.transferTimeoutMs = 600000u;
            return settings;
        }

        void start( Handler handler, const HttpClientSettings& clientSettings = hangOnlyTimeouts(),
                    bool withClient = true )
        {
            registerMetricsReflectionTypes();
            pServer = std::make_unique< LoopbackHttpServer >( std::move( handler ) );
            if( withClient )
            {
                pClient = HttpClient::create( &allocator, clientSettings ).value;
                ASSERT_NE( pClient, nullptr );
            }
            collectorUrl = pServer->getUrl( "" );
            AnalyticsSettings settings;
            settings.pCollectorUrl = collectorUrl.c_str();
            settings.pEnvironmentKey = "test-environment";
            settings.pGameVersion = "1.2.3";
            settings.pClock = &clock;
            pBackend = std::make_unique< AnalyticsBackend >();
            pBackend->init( &allocator, pClient, settings );
            waitForIdleWait( 1u );
        }

        // Until the upload thread sits in its idle wait number count or a later one; answers its number.
        uint64_t waitForIdleWait( uint64_t count )
        {
            EXPECT_TRUE( pumpUntil( [ & ] { return clock.getIdleWait() >= count; } ) )
                << "the upload thread never became idle";
            return clock.getIdleWait();
        }

        void TearDown() override
        {
            if( pBackend != nullptr && pBackend->state == 1u )
            {
                stop();
            }
            if( pClient != nullptr )
            {
                EXPECT_TRUE( HttpClient::destroy( &allocator, pClient ) );
            }
        }

        // Drives the HTTP client and the poll waits until the condition holds (false after 20 s: a broken test).
        bool pumpUntil( const std::function< bool() >& done )
        {
            return test::pumpUntil(
                [ & ]
                {
                    if( pClient != nullptr )
                    {
                        pClient->update();
                    }
                    clock.pumped();
                    if( pClient != nullptr )
                    {
                        pClient->waitForActivity( 5u );
                    }
                    else
                    {
                        pServer->waitForChange( 5u );
                    }
                },
                done );
        }

        // Waits for the collector to have answered count batches and for the backend to be done with them.
        void waitForBatches( size_t count )
        {
            ASSERT_TRUE( pumpUntil( [ & ] { return pServer->getAnsweredCount() >= count; } ) );
            ASSERT_TRUE( pumpUntil( [ & ] { return !pBackend->isFlushPending(); } ) );
        }

        // The server's stop step.
        void stop()
        {
            AnalyticsStopStep step;
            ASSERT_TRUE( pumpUntil( [ & ] { return step.run( pBackend.get(), &pClient, &allocator ); } ) );
        }

        std::string getBatch( size_t index ) { return pServer->getRequests().at( index ).body; }

        MetricsContext* makeContext( const char* pUserId )
        {
            MetricsContext* pContext = pBackend->createContext();
            copyTestText( pContext->userID, pUserId );
            copyTestText( pContext->sessionID, "22222222-2222-2222-2222-222222222222" );
            contexts.push_back( pContext );
            return pContext;
        }

        void releaseContexts()
        {
            for( MetricsContext* pContext : contexts )
            {
                pBackend->releaseContext( pContext );
            }
            contexts.clear();
        }

        static void copyTestText( char* pField, const char* pText )
        {
            std::snprintf( pField, MetricsGuidTextSize, "%s", pText );
        }

        RecordingAllocator allocator;
        ManualAnalyticsClock clock;
        std::unique_ptr< LoopbackHttpServer > pServer;
        HttpClient* pClient = nullptr;
        std::unique_ptr< AnalyticsBackend > pBackend;
        std::string collectorUrl;
        std::vector< MetricsContext* > contexts;
    };

    // The collector's answer with that status.
    HttpTestResponse answerCollector( int status );
}
