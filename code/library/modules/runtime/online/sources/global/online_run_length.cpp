/*
 * Implements the byte run-length coders and the traffic meter. Both coders keep the count written
 * no larger than the capacity, so each room check is a subtraction that cannot wrap. The meter
 * sums bytes and, once an interval has passed, turns the sum into the newest entry of a 30-slot
 * ring.
 */
#include "online/sources/global/online_run_length.h"

namespace quor
{
    int64_t packRunLength( const uint8_t* pInput, uint64_t inputSize, uint8_t* pOutput, uint64_t outputCapacity )
    {
        uint64_t written = 0u;
        uint64_t position = 0u;
        while( position < inputSize )
        {
            const uint8_t value = pInput[ position ];
            uint64_t run = 1u;
            // Runs stop at 255 so the length fits its byte: 300 equal bytes become {255, v} then
            // {45, v}.
            while( run < 255u && position + run < inputSize && pInput[ position + run ] == value )
            {
                ++run;
            }
            // Checked before writing, so no half pair is ever emitted.
            if( outputCapacity - written < 2u )
            {
                return -1;
            }
            pOutput[ written ] = uint8_t( run );
            pOutput[ written + 1u ] = value;
            written += 2u;
            position += run;
        }
        return int64_t( written );
    }

    int64_t unpackRunLength( const uint8_t* pInput, uint64_t inputSize, uint8_t* pOutput, uint64_t outputCapacity )
    {
        if( inputSize % 2u != 0u )
        {
            return -1;
        }
        uint64_t written = 0u;
        for( uint64_t position = 0u; position < inputSize; position += 2u )
        {
            const uint8_t run = pInput[ position ];
            const uint8_t value = pInput[ position + 1u ];
            // Pairs before a bad one are already written when -1 comes back: {2,7,0,9} writes two
            // 7s first.
            if( run == 0u || outputCapacity - written < run )
            {
                return -1;
            }
            for( uint8_t i = 0u; i < run; ++i )
            {
                pOutput[ written + i ] = value;
            }
            written += run;
        }
        return int64_t( written );
    }

    void OnlineTrafficMeter::reset( uint64_t nowNs )
    {
        byteSum = 0u;
        lastSampleTime = nowNs;
        for( float& sample : samples )
        {
            sample = 0.0f;
        }
        // Starts one before slot 0 so that the first sample lands in slot 0.
        newestIndex = SampleCount - 1u;
        sampleCount = 0u;
    }

    void OnlineTrafficMeter::add( uint64_t bytes, uint64_t nowNs )
    {
        byteSum += bytes;
        // Exactly one interval does not sample yet, and a clock that went back only adds to the
        // sum.
        if( nowNs < lastSampleTime || nowNs - lastSampleTime <= SampleIntervalNs )
        {
            return;
        }
        newestIndex = ( newestIndex + 1u ) % SampleCount;
        samples[ newestIndex ] = float( double( byteSum ) / 1024.0 );
        sampleCount = sampleCount < SampleCount ? sampleCount + 1u : SampleCount;
        byteSum = 0u;
        lastSampleTime = nowNs;
    }

    float OnlineTrafficMeter::getSample( uint32_t age ) const
    {
        if( age >= sampleCount )
        {
            return 0.0f;
        }
        // Adding SampleCount keeps the unsigned index from going below 0: newest 2 and age 5 give
        // slot 27.
        return samples[ ( newestIndex + SampleCount - age ) % SampleCount ];
    }
}
