#pragma once

#include <cstdint>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace quor
{
    // XXH32 with seed 0: packet checksums, chunk and fluid hashes; hashed over the raw bytes in one call.
    uint32_t computeXxHash32( const void* pData, uint64_t size );
    uint64_t computeXxHash64( const void* pData, uint64_t size );

    // The library's incremental states, held by the caller.
    struct XxHash32State
    {
        XXH32_state_t state;

        void reset( uint32_t seed );
        void update( const void* pData, uint64_t size );
        uint32_t digest() const;
    };

    struct XxHash64State
    {
        XXH64_state_t state;

        void reset( uint64_t seed );
        void update( const void* pData, uint64_t size );
        uint64_t digest() const;
    };
}
