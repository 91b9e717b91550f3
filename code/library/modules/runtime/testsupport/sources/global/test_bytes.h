#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quor::test
{
    // Lower-case hexadecimal of bytes, two digits a byte: how the tests write expected bytes and show differences.
    inline std::string toHex( const void* pData, size_t size )
    {
        static const char s_digits[] = "0123456789abcdef";
        std::string text;
        text.reserve( size * 2u );
        for( size_t index = 0u; index < size; ++index )
        {
            const uint8_t byte = static_cast< const uint8_t* >( pData )[ index ];
            text += s_digits[ byte >> 4u ];
            text += s_digits[ byte & 15u ];
        }
        return text;
    }

    // The float of an IEEE-754 bit pattern.
    inline float floatFromBits( uint32_t bits )
    {
        float value;
        memcpy( &value, &bits, sizeof( value ) );
        return value;
    }

    // The bytes of hexadecimal text, two digits a byte; "-" stands for no bytes in the tests' tables.
    inline std::vector< uint8_t > fromHex( const std::string& hex )
    {
        std::vector< uint8_t > bytes;
        for( size_t index = 0u; hex != "-" && index + 1u < hex.size(); index += 2u )
        {
            bytes.push_back( uint8_t( std::stoul( hex.substr( index, 2u ), nullptr, 16 ) ) );
        }
        return bytes;
    }
}
