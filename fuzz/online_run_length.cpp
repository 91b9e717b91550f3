// Run-length packed bytes come from the online service's peers: any input must end in a length or -1, never outside
// the output; what unpacks must pack and unpack to the same bytes again.
#include "online/sources/global/online_run_length.h"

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
    const size_t capacities[] = { 255u * ( size / 2u + 1u ), size, 1u, 0u };
    for( size_t capacity : capacities )
    {
        uint8_t* pOutput = static_cast< uint8_t* >( malloc( capacity == 0u ? 1u : capacity ) );
        const int64_t unpacked = quor::unpackRunLength( pSource, size, pOutput, capacity );
        if( unpacked > int64_t( capacity ) || unpacked < -1 )
        {
            abort();
        }
        if( unpacked > 0 )
        {
            const size_t packedCapacity = size_t( unpacked ) * 2u;
            uint8_t* pPacked = static_cast< uint8_t* >( malloc( packedCapacity ) );
            const int64_t packed = quor::packRunLength( pOutput, uint64_t( unpacked ), pPacked, packedCapacity );
            if( packed <= 0 || packed > int64_t( packedCapacity ) )
            {
                abort();
            }
            uint8_t* pAgain = static_cast< uint8_t* >( malloc( size_t( unpacked ) ) );
            if( quor::unpackRunLength( pPacked, uint64_t( packed ), pAgain, uint64_t( unpacked ) ) != unpacked ||
                memcmp( pAgain, pOutput, size_t( unpacked ) ) != 0 )
            {
                abort();
            }
            free( pAgain );
            free( pPacked );
        }
        free( pOutput );
    }
    // The same bytes as a buffer to pack into a small output.
    uint8_t small[ 7 ];
    if( quor::packRunLength( pSource, size, small, sizeof( small ) ) > int64_t( sizeof( small ) ) )
    {
        abort();
    }
    free( pSource );
    return 0;
}
