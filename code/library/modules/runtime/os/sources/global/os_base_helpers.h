#pragma once

// A private stand-in for an engine-base container that this module needs; when base offers it, callers switch and
// the stand-in goes.

#include <cstdint>

namespace quor::osdetail
{
    // A caller's growable byte array {data, size, capacity, grow function}. The grow function answers true when
    // the capacity now holds at least requiredCapacity bytes.
    struct GrowableByteArray
    {
        uint8_t* pData;
        uint64_t size;
        uint64_t capacity;
        bool ( *pGrowFunction )( GrowableByteArray* pArray, uint64_t requiredCapacity );
        void* pUserData;
    };
}
