/*
 * Unit tests that pin the frame time filter's behaviour through its public fields. A fresh filter
 * holds no samples, and its first sample becomes the result. With up to four samples the shortest
 * one is the base. From five samples on, the two shortest and two longest are dropped and the rest
 * are averaged into the base. The result is then moved from that base toward the newest sample by
 * smoothingFactor. Most tests set smoothingFactor to 0 so that the result equals the base exactly.
 */
#include "gameframework/sources/global/frame_time_filter.h"

#include <gtest/gtest.h>

#include <bit>

namespace quor
{
    TEST( FrameTimeFilter, StartsEmptyAtOneSixtiethOfASecond )
    {
        FrameTimeFilter filter;
        EXPECT_EQ( 0u, filter.getSampleCount() );
        EXPECT_EQ( 0x3c888889u, std::bit_cast< uint32_t >( filter.result ) );
        EXPECT_EQ( 0.2f, filter.smoothingFactor );
        EXPECT_EQ( 0.5f, filter.spareFactor );
        EXPECT_EQ( filter.samples, filter.pSamples );
        EXPECT_EQ( 60u, filter.capacity );
        EXPECT_EQ( 4u, filter.sampleStride );
    }

    TEST( FrameTimeFilter, FirstSampleIsTheResult )
    {
        FrameTimeFilter filter;
        EXPECT_EQ( 0.05f, filter.addSample( 0.05f ) );
    }

    TEST( FrameTimeFilter, UpToFourSamplesTheShortestIsTheBase )
    {
        FrameTimeFilter filter;
        // With no smoothing the returned value is the base itself, which here is the shortest of
        // 4, 2, 3 and 5.
        filter.smoothingFactor = 0.0f;
        filter.addSample( 4.0f );
        filter.addSample( 2.0f );
        filter.addSample( 3.0f );
        EXPECT_EQ( 2.0f, filter.addSample( 5.0f ) );
    }

    TEST( FrameTimeFilter, TwoShortestAndTwoLongestAreLeftOut )
    {
        FrameTimeFilter filter;
        filter.smoothingFactor = 0.0f;
        for( const float sample : { 1.0f, 2.0f, 100.0f, 4.0f } )
        {
            filter.addSample( sample );
        }
        // With five samples only the middle one remains.
        EXPECT_EQ( 3.0f, filter.addSample( 3.0f ) );
        EXPECT_EQ( 3.5f, filter.addSample( 50.0f ) );  // 1 2 | 3 4 | 50 100
    }

    TEST( FrameTimeFilter, ResultMovesTowardTheNewSampleByTheFactor )
    {
        FrameTimeFilter filter;
        for( const float sample : { 1.0f, 2.0f, 3.0f, 4.0f } )
        {
            filter.addSample( sample );
        }
        // This is set after the first four samples, so only the fifth addSample call is smoothed.
        filter.smoothingFactor = 0.25f;
        // Base 3 (the middle of 1 2 3 4 7), then a quarter of the way to 7.
        EXPECT_EQ( 4.0f, filter.addSample( 7.0f ) );
    }

    TEST( FrameTimeFilter, KeepsTheLastSixtySamples )
    {
        FrameTimeFilter filter;
        filter.smoothingFactor = 0.0f;
        for( int sample = 0; sample < 61; ++sample )
        {
            filter.addSample( float( sample ) );
        }
        // With 61 samples in a window of 60, the first sample (0) falls out and both indices shift
        // by one.
        EXPECT_EQ( 1u, filter.beginIndex );
        EXPECT_EQ( 61u, filter.endIndex );
        // 1..60 without 1, 2, 59, 60: the mean of 3..58.
        EXPECT_EQ( 30.5f, filter.result );
    }

    TEST( FrameTimeFilter, TheHundredTwentiethSampleMovesTheIndicesBackWithoutLosingSamples )
    {
        FrameTimeFilter filter;
        filter.smoothingFactor = 0.0f;
        for( int sample = 0; sample < 119; ++sample )
        {
            filter.addSample( float( sample ) );
        }
        EXPECT_EQ( 59u, filter.beginIndex );
        EXPECT_EQ( 119u, filter.endIndex );
        // The 120th sample would put the end index at 120, so the window is moved back to start at
        // index 0 and all 60 samples are kept.
        filter.addSample( 119.0f );
        EXPECT_EQ( 0u, filter.beginIndex );
        EXPECT_EQ( 60u, filter.endIndex );
        // The window holds 60..119: the mean of 62..117.
        EXPECT_EQ( 89.5f, filter.result );
        // The next sample advances from the moved position as usual: the window holds 61..120,
        // whose trimmed mean is that of 63..118.
        filter.addSample( 120.0f );
        EXPECT_EQ( 1u, filter.beginIndex );
        EXPECT_EQ( 61u, filter.endIndex );
        EXPECT_EQ( 90.5f, filter.result );
    }

    TEST( FrameTimeFilter, ResetEmptiesTheRing )
    {
        FrameTimeFilter filter;
        filter.addSample( 0.5f );
        filter.addSample( 0.25f );
        filter.reset();
        EXPECT_EQ( 0u, filter.getSampleCount() );
        EXPECT_EQ( 1.0f / 60.0f, filter.result );
        // After reset the next sample is taken unchanged as the result, just as with a fresh
        // filter.
        EXPECT_EQ( 0.125f, filter.addSample( 0.125f ) );
    }
}
