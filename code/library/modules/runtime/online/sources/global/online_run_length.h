#pragma once

#include <cstdint>

// Run-length coding of bytes as pairs {run length 1-255, byte value}.
namespace quor
{
    // Both answer the number of bytes written, or -1 when the output would overflow. Unpacking also answers -1 for
    // damaged input: an odd length (a pair cut off) or a run length of 0. Nothing is written past the capacity.
    int64_t packRunLength( const uint8_t* pInput, uint64_t inputSize, uint8_t* pOutput, uint64_t outputCapacity );
    int64_t unpackRunLength( const uint8_t* pInput, uint64_t inputSize, uint8_t* pOutput, uint64_t outputCapacity );

    // Bytes per second over the last 30 seconds: bytes are added as they pass, and once more than a second has
    // passed since the last sample, the sum in KiB becomes the newest sample and the sum starts again.
    struct OnlineTrafficMeter
    {
        static constexpr uint32_t SampleCount = 30u;
        static constexpr uint64_t SampleIntervalNs = 1000000000u;

        uint64_t byteSum;
        uint64_t lastSampleTime;
        float samples[ SampleCount ];  // KiB per sample, a ring
        uint32_t newestIndex;
        uint32_t sampleCount;

        void reset( uint64_t nowNs );
        void add( uint64_t bytes, uint64_t nowNs );
        // Age 0 is the newest sample; 0 for ages not sampled yet.
        float getSample( uint32_t age ) const;
    };
}
