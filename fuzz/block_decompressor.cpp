// Blocks for the block decompressor come from outside: any bytes must end in a result, never outside the buffers.
#include "base/sources/global/block_decompressor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    // Exact-size heap copies, so that the address sanitizer sees any byte read or written past either end.
    uint8_t* pSource = static_cast< uint8_t* >( malloc( size == 0u ? 1u : size ) );
    if( size != 0u )
    {
        memcpy( pSource, pData, size );
    }
    const size_t capacities[] = { 1u << 18, size, 1u };
    for( size_t capacity : capacities )
    {
        uint8_t* pDestination = static_cast< uint8_t* >( malloc( capacity == 0u ? 1u : capacity ) );
        const quor::Result< uint64_t > result = quor::decompressBlock( pSource, size, pDestination, capacity );
        if( result.value > capacity )
        {
            abort();
        }
        free( pDestination );
    }
    free( pSource );
    return 0;
}
