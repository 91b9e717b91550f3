#include "base/sources/global/half_float.h"

#include <cstring>

namespace quor
{
    void convertHalfToFloat( float* pOut, uint16_t half )
    {
        const uint32_t sign = uint32_t( half & 0x8000u ) << 16u;
        uint32_t mantissa = half & 0x3ffu;
        const uint32_t exponent = ( half >> 10u ) & 0x1fu;
        uint32_t bits = sign;
        if( exponent != 0u )
        {
            bits |= ( ( exponent + 112u ) << 23u ) | ( mantissa << 13u );
        }
        else if( mantissa != 0u )
        {
            // A subnormal half is a normal float: shift the leading one up to the implicit bit.
            uint32_t shifts = 0u;
            while( ( mantissa & 0x400u ) == 0u )
            {
                mantissa <<= 1u;
                ++shifts;
            }
            bits |= ( ( 113u - shifts ) << 23u ) | ( ( mantissa & 0x3ffu ) << 13u );
        }
        memcpy( pOut, &bits, sizeof( *pOut ) );
    }
}
