/*
 * Tests the per-machine send-rate control and traffic statistics by calling
 * session_internal::updateSendRate and updateBandwidthStatistics directly on machine slot 1 of a
 * ManualSession. RateFixture occupies that slot, can plant a single round-trip sample, and moves
 * the session clock more than a second past the previous adjustment before each adjust call. The
 * tests cover several cases: the token-bucket refill with its carried fraction and one-second cap,
 * cuts down to a floor of 8192 under a long round trip, growth bounded by the peer's report, and
 * the per-second traffic windows.
 */
#include "session_fixture.h"

namespace quor
{
    using namespace test;

    namespace
    {
        struct RateFixture
        {
            ManualSession fixture;
            // Slot 1 of the session's machine array; every test here works on this slot only.
            SessionMachineSlot* pMachine = &fixture.session()->machines[ 1 ];

            RateFixture()
            {
                // A nonzero handle for the fixture's lifetime; the destructor sets it back to 0.
                pMachine->handle = 9u;
            }
            ~RateFixture() { pMachine->handle = 0u; }

            void setRoundTrip( uint64_t sample )
            {
                // Leaves exactly one round-trip sample, stored at index 0, for the rate adjustment
                // to use.
                pMachine->roundTripCount = 1u;
                pMachine->roundTripStart = 0u;
                pMachine->roundTripSamples[ 0 ] = sample;
            }

            // One adjustment: more than a second after the last one.
            void adjust( uint64_t elapsedNs = 0u )
            {
                // Just over 1e9 added to the clock, so the adjustment falls more than a second
                // after the previous one; elapsedNs defaults to 0, so no refill time is added.
                fixture.session()->clock += 1000000001u;
                session_internal::updateSendRate( fixture.session(), pMachine, elapsedNs );
            }
        };
    }

    TEST( SessionBandwidth, WithoutRoundTripsTheBucketStaysAtItsStart )
    {
        // With no round-trip sample the rate stays at its start value of 131072, and the bucket
        // planted at 5 ends at 131072 instead of 5 plus a 20 ms share.
        RateFixture rate;
        rate.pMachine->tokenBucket.store( 5 );
        session_internal::updateSendRate( rate.fixture.session(), rate.pMachine, 20000000u );
        EXPECT_EQ( rate.pMachine->tokenBucket.load(), 131072 );
        EXPECT_EQ( rate.pMachine->sendRate, 131072.0f );
    }

    TEST( SessionBandwidth, TwentyMillisecondsRefillTheirShareAndCarryTheFraction )
    {
        RateFixture rate;
        rate.setRoundTrip( 1000000u );
        // Marks the adjustment as just done, so this call only refills for the elapsed time and
        // keeps the start rate.
        rate.pMachine->lastRateAdjustTime = rate.fixture.session()->clock;
        rate.pMachine->tokenBucket.store( 0 );
        session_internal::updateSendRate( rate.fixture.session(), rate.pMachine, 20000000u );
        // 131072 bytes per second for 20,000,000 ns is 2621.44 bytes: the whole 2621 go into the
        // bucket and 0.44 is kept in byteFraction for the next refill.
        EXPECT_EQ( rate.pMachine->tokenBucket.load(), 2621 );
        EXPECT_NEAR( rate.pMachine->byteFraction, 0.44f, 0.001f );
        // Never more than a second's worth.
        rate.pMachine->tokenBucket.store( 500000 );
        session_internal::updateSendRate( rate.fixture.session(), rate.pMachine, 0u );
        // 500000 is above the cap, so even a refill of zero elapsed time clips it to 131072, one
        // second at the current rate.
        EXPECT_EQ( rate.pMachine->tokenBucket.load(), 131072 );
    }

    TEST( SessionBandwidth, ALongRoundTripCutsTheRateDownToItsFloor )
    {
        RateFixture rate;
        rate.setRoundTrip( 300000000u );
        // The first adjustment with the long sample cuts the rate by 15 percent and the next by 2
        // percent, as the messages label the rising and the steady average.
        rate.adjust();
        EXPECT_FLOAT_EQ( rate.pMachine->sendRate, 131072.0f * 0.85f ) << "rising average";
        rate.adjust();
        EXPECT_FLOAT_EQ( rate.pMachine->sendRate, 131072.0f * 0.85f * 0.98f ) << "steady average";
        // 131072 × 0.85 is 111411.2, and 0.98 to the power 400 is far below 8192 / 111411.2, so
        // the rate must reach the floor within this loop and stay there.
        for( int second = 0; second < 400; ++second )
        {
            rate.adjust();
        }
        EXPECT_EQ( rate.pMachine->sendRate, 8192.0f );
        // At the floor, a peer report that allows more lets the rate grow again.
        rate.pMachine->averagePeerBitsPerSecond = 2000000u;
        rate.adjust();
        // Growth from the floor adds 10 and then multiplies by 1.05: (8192 + 10) × 1.05 = 8612.1.
        EXPECT_FLOAT_EQ( rate.pMachine->sendRate, ( 8192.0f + 10.0f ) * 1.05f );
        EXPECT_EQ( rate.pMachine->baselineRoundTrip, 250000000u );
    }

    TEST( SessionBandwidth, TheRateGrowsUnderThePeersReportAndNoFurther )
    {
        RateFixture rate;
        rate.setRoundTrip( 10000000u );
        rate.pMachine->averagePeerBitsPerSecond = 2000000u;  // allows 1,000,000 bytes per second
        // With a short sample and the peer report, 100 adjustments let the rate climb to the
        // allowed 1,000,000 and stop within one step above it.
        for( int second = 0; second < 100; ++second )
        {
            rate.adjust();
        }
        EXPECT_GE( rate.pMachine->sendRate, 1000000.0f );
        EXPECT_LT( rate.pMachine->sendRate, 1000000.0f * 1.06f );
        const float reached = rate.pMachine->sendRate;
        // At the limit a further adjustment must leave the rate exactly as it was.
        rate.adjust();
        EXPECT_EQ( rate.pMachine->sendRate, reached );
        EXPECT_EQ( rate.pMachine->baselineRoundTrip, 0u ) << "an adjustment that changes nothing resets the baseline";
    }

    TEST( SessionBandwidth, StatisticsIgnoreSilentSecondsAndClearTheReusedSlot )
    {
        RateFixture rate;
        // Per-second windows: slot 2 holds 1000 received bytes, and slot 5 holds 3000 received and
        // 10 sent; every other slot is empty.
        rate.pMachine->receivedBytes[ 2 ] = 1000u;
        rate.pMachine->receivedBytes[ 5 ] = 3000u;
        rate.pMachine->sentBytes[ 5 ] = 10u;
        // Index 5 is the current second. Maximum is 3000 × 8 = 24000 bits; the average is (1000 +
        // 3000) × 8 / 2 = 16000, counting only the two seconds with traffic. Sent is 10 × 8 = 80
        // over its one second. Slot 5 is then zeroed for reuse.
        session_internal::updateBandwidthStatistics( rate.fixture.session(), rate.pMachine, 5u );
        EXPECT_EQ( rate.pMachine->maximumReceivedBitsPerSecond, 24000u );
        EXPECT_EQ( rate.pMachine->averageReceivedBitsPerSecond, 16000u );
        EXPECT_EQ( rate.pMachine->averageSentBitsPerSecond, 80u );
        EXPECT_EQ( rate.pMachine->receivedBytes[ 5 ], 0u );
        // Stepping to 2 and then to 3 zeroes slot 2 as well, so no second with traffic remains and
        // the average falls to 0.
        session_internal::updateBandwidthStatistics( rate.fixture.session(), rate.pMachine, 2u );
        session_internal::updateBandwidthStatistics( rate.fixture.session(), rate.pMachine, 3u );
        EXPECT_EQ( rate.pMachine->averageReceivedBitsPerSecond, 0u ) << "a window without traffic";
    }

    TEST( SessionBandwidth, AnOverdrawnBucketStaysNegativeUntilRefilled )
    {
        RateFixture rate;
        rate.setRoundTrip( 1000000u );
        rate.pMachine->lastRateAdjustTime = rate.fixture.session()->clock;
        rate.pMachine->tokenBucket.store( 100 );
        // Compression savings are refunded after the fact, so the bucket can be charged past zero.
        rate.pMachine->tokenBucket.fetch_sub( 1146 );
        // 100 − 1146 leaves the bucket at −1046.
        EXPECT_LT( rate.pMachine->tokenBucket.load(), 0 );
        // 1,000,000 ns at the unchanged 131072 bytes per second refills about 131 bytes, so the
        // balance stays near −915; the test only requires it not to jump to the cap or wrap.
        session_internal::updateSendRate( rate.fixture.session(), rate.pMachine, 1000000u );
        EXPECT_LT( rate.pMachine->tokenBucket.load(), 131072 ) << "no wrap into a huge balance";
    }
}
