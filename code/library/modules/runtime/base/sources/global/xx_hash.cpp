#include "base/sources/global/xx_hash.h"

namespace quor
{
    // One call: the same value as reset, update and digest, without the state's set-up on the hot paths.
    uint32_t computeXxHash32( const void* pData, uint64_t size )
    {
        static const uint8_t s_empty = 0u;
        return XXH32( size == 0u ? &s_empty : pData, size_t( size ), 0u );
    }

    uint64_t computeXxHash64( const void* pData, uint64_t size )
    {
        static const uint8_t s_empty = 0u;
        return XXH64( size == 0u ? &s_empty : pData, size_t( size ), 0u );
    }

    void XxHash32State::reset( uint32_t seed ) { XXH32_reset( &state, seed ); }

    void XxHash32State::update( const void* pData, uint64_t size )
    {
        // The library reads nothing for an empty update, but it wants a pointer all the same.
        static const uint8_t s_empty = 0u;
        XXH32_update( &state, size == 0u ? &s_empty : pData, size_t( size ) );
    }

    uint32_t XxHash32State::digest() const { return XXH32_digest( &state ); }

    void XxHash64State::reset( uint64_t seed ) { XXH64_reset( &state, seed ); }

    void XxHash64State::update( const void* pData, uint64_t size )
    {
        static const uint8_t s_empty = 0u;
        XXH64_update( &state, size == 0u ? &s_empty : pData, size_t( size ) );
    }

    uint64_t XxHash64State::digest() const { return XXH64_digest( &state ); }
}
