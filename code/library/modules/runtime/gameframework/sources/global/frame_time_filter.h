#pragma once

#include <cstdint>

namespace quor
{
    // Smooths the measured frame time: the mean of the last 60 samples without the two shortest and the two
    // longest, moved toward the newest sample by the smoothing factor. Works on a fixed ring and a stack copy;
    // allocates nothing.
    struct FrameTimeFilter
    {
        static constexpr uint64_t Capacity = 60u;

        float samples[ Capacity ];
        float* pSamples;  // points at samples
        uint64_t capacity;
        uint64_t sampleStride;  // bytes
        // Indices grow with every sample; slot = index mod capacity. Moved back when end reaches twice the capacity.
        uint64_t beginIndex;
        uint64_t endIndex;
        float result;       // seconds
        float spareFactor;  // 0.5; nothing reads it
        float smoothingFactor;

        FrameTimeFilter() { construct( this ); }
        FrameTimeFilter( const FrameTimeFilter& ) = delete;
        FrameTimeFilter& operator=( const FrameTimeFilter& ) = delete;

        // An empty ring, the result 1/60 s and the smoothing factor 0.2; cannot fail.
        static FrameTimeFilter* construct( FrameTimeFilter* pFilter );
        // Adds a frame time in seconds and answers the new result.
        float addSample( float sample );
        // Empties the ring; the result becomes 1/60 s again.
        void reset();
        uint64_t getSampleCount() const { return endIndex - beginIndex; }
    };
}
