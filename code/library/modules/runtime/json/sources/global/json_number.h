#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    // Conversions of the text of a JSON number (an optional "-", digits without a leading zero, an optional fraction
    // and an optional exponent) into machine numbers. The exponent always counts: "2e3" is 2000.
    //
    // Integers: a fraction is cut off ("1.9" is 1, "-1.9" is -1, "15e-1" is 1). Answers 0; 31 "invalid number
    // encoding" for a text that is not a JSON number; 32 "number overflow" above the range; 33 "number underflow"
    // below it (for the unsigned form: a negative value other than zero). The value is only written on success.
    ErrorId convertJsonNumberToInt64( int64_t* pValue, const char* pText );
    ErrorId convertJsonNumberToUint64( uint64_t* pValue, const char* pText );
    // The integer must lie in [minimum, maximum].
    ErrorId convertJsonNumberToSignedRange( int64_t* pValue, const char* pText, int64_t minimum, int64_t maximum );
    ErrorId convertJsonNumberToUnsignedRange( uint64_t* pValue, const char* pText, uint64_t maximum );

    // Floating point, correctly rounded: 32 when the magnitude is beyond the type's largest finite value; a magnitude
    // below the smallest one becomes zero with its sign.
    ErrorId convertJsonNumberToFloat( float* pValue, const char* pText );
    ErrorId convertJsonNumberToDouble( double* pValue, const char* pText );
}
