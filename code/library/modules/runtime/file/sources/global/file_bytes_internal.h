#pragma once

// The 32- and 64-bit values of the archive formats' records, read from any alignment. The formats and the machines
// the server runs on are little-endian, so the bytes load as they are.

#include <cstdint>
#include <cstring>

namespace quor::file
{
    inline uint32_t load32( const uint8_t* pBytes )
    {
        uint32_t value;
        memcpy( &value, pBytes, sizeof( value ) );
        return value;
    }

    inline uint64_t load64( const uint8_t* pBytes )
    {
        uint64_t value;
        memcpy( &value, pBytes, sizeof( value ) );
        return value;
    }
}
