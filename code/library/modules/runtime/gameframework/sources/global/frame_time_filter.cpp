/*
 * Keeps frame times in a fixed ring indexed by two ever-growing counters, and the constructor sets
 * that ring up through construct. Each addSample call copies the ring's current window into a
 * sorted stack array, takes a trimmed mean and blends in the newest sample. reset empties the
 * window but leaves the stored floats untouched.
 */
#include "gameframework/sources/global/frame_time_filter.h"

namespace quor
{
    namespace
    {
        // Both construct and reset start the result at one sixtieth of a second, before any sample
        // has been added.
        constexpr float InitialFrameTime = 1.0f / 60.0f;
    }

    // Takes an already allocated filter and points pSamples at its own array, so the ring never
    // refers to memory outside the object; it returns the same pointer.
    FrameTimeFilter* FrameTimeFilter::construct( FrameTimeFilter* pFilter )
    {
        for( float& sample : pFilter->samples )
        {
            sample = 0.0f;
        }
        pFilter->pSamples = pFilter->samples;
        pFilter->capacity = Capacity;
        pFilter->sampleStride = sizeof( float );
        pFilter->beginIndex = 0u;
        pFilter->endIndex = 0u;
        pFilter->result = InitialFrameTime;
        pFilter->spareFactor = 0.5f;
        pFilter->smoothingFactor = 0.2f;
        return pFilter;
    }

    // Writes the sample, moves the window, rebuilds a sorted copy and derives the result. For
    // example, with samples 0.020 and 0.016 followed by a newest one of 0.018, there are only
    // three samples, so the base is the minimum, 0.016, and the result is 0.016 + (0.018 - 0.016)
    // * 0.2 = 0.0164.
    float FrameTimeFilter::addSample( float sample )
    {
        const uint64_t slot = endIndex % capacity;
        ++endIndex;
        // Trace with a capacity of 60: writing index 119 uses slot 59, and endIndex becomes 120,
        // which is reset to 0 and 60. The next sample uses slot 0 and moves beginIndex to 1.
        if( endIndex == 2u * capacity )
        {
            // The window then covers every slot, so no sample of the last capacity is lost.
            beginIndex = 0u;
            endIndex = capacity;
        }
        // Drops the oldest index once more than 60 are covered, so the window never exceeds the
        // ring.
        if( endIndex - beginIndex > capacity )
        {
            beginIndex = endIndex - capacity;
        }
        pSamples[ slot ] = sample;

        float sorted[ Capacity ] = {};
        uint64_t count = 0u;
        // Insertion sort into a local array; count is capped at Capacity, so the copy never writes
        // past sorted.
        for( uint64_t index = beginIndex; index < endIndex && count < Capacity; ++index )
        {
            const float value = pSamples[ index % capacity ];
            uint64_t position = count;
            while( position > 0u && sorted[ position - 1u ] > value )
            {
                sorted[ position ] = sorted[ position - 1u ];
                --position;
            }
            sorted[ position ] = value;
            ++count;
        }

        float base = sorted[ 0 ];
        // With four samples or fewer, nothing is trimmed and the base is the smallest sample,
        // sorted[0].
        if( count > 4u )
        {
            // Without the two shortest and the two longest: single hitches do not move the frame time.
            float sum = 0.0f;
            for( uint64_t index = 2u; index < count - 2u; ++index )
            {
                sum += sorted[ index ];
            }
            base = sum / float( count - 4u );
        }
        // A factor of 0.2 moves the result one fifth of the way from the trimmed base toward the
        // newest sample.
        result = base + ( sample - base ) * smoothingFactor;
        return result;
    }

    // Leaves the stored floats as they are. Only indices from beginIndex onward are read, so the
    // next sample starts a window of one.
    void FrameTimeFilter::reset()
    {
        beginIndex = 0u;
        endIndex = 0u;
        result = InitialFrameTime;
    }
}
