/*
 * Validates the text of a JSON number and converts it into 64-bit integers or floating point
 * values. splitNumber checks the grammar once and records where the sign, integer digits, fraction
 * digits and exponent lie. The integer path rebuilds the magnitude digit by digit with the
 * exponent already applied, so a fraction is cut off and overflow is caught before it happens; a
 * sign and range check follows. The floating point path hands the checked text to std::from_chars
 * and uses the parts only to tell overflow from underflow when the result is out of range.
 */
#include "json/sources/global/json_number.h"

#include <charconv>
#include <cstring>
#include <system_error>

namespace quor
{
    namespace
    {
        // The parts of a number text. The exponent is clamped far beyond every range, so it cannot wrap.
        struct JsonNumberParts
        {
            bool negative;
            // Points into the caller's text; the count after it says how many digits belong to
            // this part.
            const char* pIntegerDigits;
            uint32_t integerDigitCount;
            // Stays null with a count of 0 when the text has no fraction.
            const char* pFractionDigits;
            uint32_t fractionDigitCount;
            // 0 when there is no exponent part; the sign is already applied.
            int64_t exponent;
            // The first character not taken by the grammar; the text counts as valid only when
            // this is its terminating zero.
            const char* pEnd;
        };

        // Once the exponent reaches this value, further digits are no longer added. The largest
        // stored value is therefore 999999 * 10 + 9 = 9999999, so "1e99999999999999999999" cannot
        // wrap int64_t.
        constexpr int64_t ExponentClamp = 1000000;

        bool isDigit( char value )
        {
            return value >= '0' && value <= '9';
        }

        // Returns false for null, for a missing digit after '-', after '.' or after the exponent
        // sign, and for any character left after the number. The parts are zeroed first, so absent
        // pieces read as null and 0.
        bool splitNumber( JsonNumberParts* pParts, const char* pText )
        {
            *pParts = JsonNumberParts{};
            if( pText == nullptr )
            {
                return false;
            }
            const char* p = pText;
            if( *p == '-' )
            {
                pParts->negative = true;
                ++p;
            }
            if( !isDigit( *p ) )
            {
                return false;
            }
            pParts->pIntegerDigits = p;
            // A leading zero stands alone: in "012" only "0" is taken, and the '1' then fails the
            // end-of-text check.
            if( *p == '0' )
            {
                ++p;
            }
            else
            {
                while( isDigit( *p ) )
                {
                    ++p;
                }
            }
            pParts->integerDigitCount = uint32_t( p - pParts->pIntegerDigits );
            if( *p == '.' )
            {
                ++p;
                // A fraction needs at least one digit, so "1." is rejected.
                if( !isDigit( *p ) )
                {
                    return false;
                }
                pParts->pFractionDigits = p;
                while( isDigit( *p ) )
                {
                    ++p;
                }
                pParts->fractionDigitCount = uint32_t( p - pParts->pFractionDigits );
            }
            if( *p == 'e' || *p == 'E' )
            {
                ++p;
                bool negativeExponent = false;
                if( *p == '+' || *p == '-' )
                {
                    negativeExponent = *p == '-';
                    ++p;
                }
                if( !isDigit( *p ) )
                {
                    return false;
                }
                int64_t exponent = 0;
                while( isDigit( *p ) )
                {
                    if( exponent < ExponentClamp )
                    {
                        exponent = exponent * 10 + ( *p - '0' );
                    }
                    ++p;
                }
                pParts->exponent = negativeExponent ? -exponent : exponent;
            }
            pParts->pEnd = p;
            // Trailing text such as "1x" or a space makes the whole text invalid, although pEnd
            // still marks where the number stopped.
            return *p == '\0';
        }

        // The digit at a position of integer digits followed by fraction digits.
        char getDigit( const JsonNumberParts& parts, uint64_t index )
        {
            // Callers keep index below the sum of both counts; an index past the integer digits
            // reads the fraction.
            return index < parts.integerDigitCount ? parts.pIntegerDigits[ index ]
                                                   : parts.pFractionDigits[ index - parts.integerDigitCount ];
        }

        // The magnitude with the fraction cut off; false when it does not fit 64 bits.
        bool getIntegerMagnitude( uint64_t* pMagnitude, const JsonNumberParts& parts )
        {
            const int64_t digitCount = int64_t( parts.integerDigitCount ) + int64_t( parts.fractionDigitCount );
            // Digits before the decimal point once the exponent has moved it.
            int64_t keptCount = int64_t( parts.integerDigitCount ) + parts.exponent;
            uint64_t magnitude = 0u;
            // Walks the digit positions before the moved point; positions past the written digits
            // stand for zeros added by the exponent. For "15e-1", keptCount = 2 - 1 = 1, so only
            // '1' is read and the result is 1. For "2e3", keptCount = 4, giving 2, 0, 0, 0 = 2000.
            // A negative keptCount, as in "5e-3", skips the loop and leaves 0.
            for( int64_t index = 0; index < keptCount; ++index )
            {
                const uint64_t digit = index < digitCount ? uint64_t( getDigit( parts, uint64_t( index ) ) - '0' ) : 0u;
                // Leading zeros are skipped so they never count toward overflow. Once every
                // written digit is used and the value is still 0, padding zeros cannot change it,
                // so "0e999999" stops at once instead of looping.
                if( magnitude == 0u && digit == 0u )
                {
                    if( index >= digitCount )
                    {
                        // Only zeros are left: the value stays 0.
                        break;
                    }
                    continue;
                }
                // Checks before multiplying: magnitude * 10 + digit exceeds UINT64_MAX exactly
                // when magnitude > (UINT64_MAX - digit) / 10.
                if( magnitude > ( UINT64_MAX - digit ) / 10u )
                {
                    return false;
                }
                magnitude = magnitude * 10u + digit;
            }
            *pMagnitude = magnitude;
            return true;
        }

        // The power of ten of the first significant digit, or false when every digit is zero.
        bool getDecimalMagnitude( int64_t* pPower, const JsonNumberParts& parts )
        {
            const uint64_t digitCount = uint64_t( parts.integerDigitCount ) + parts.fractionDigitCount;
            for( uint64_t index = 0u; index < digitCount; ++index )
            {
                // For "0.05", the first nonzero digit is at index 2, so the power is 1 - 2 - 1 + 0
                // = -2, matching 5 * 10^-2.
                if( getDigit( parts, index ) != '0' )
                {
                    *pPower = int64_t( parts.integerDigitCount ) - int64_t( index ) - 1 + parts.exponent;
                    return true;
                }
            }
            return false;
        }

        template< typename T >
        ErrorId convertFloatingPoint( T* pValue, const char* pText )
        {
            JsonNumberParts parts;
            if( !splitNumber( &parts, pText ) )
            {
                return ErrorId_InvalidNumberEncoding;
            }
            T value{};
            // Parses exactly the span splitNumber accepted. The general format also takes the '-'
            // sign and the exponent, so an accepted text fails here only when its value is out of
            // range.
            const std::from_chars_result result = std::from_chars( pText, parts.pEnd, value );
            if( result.ec == std::errc() && result.ptr == parts.pEnd )
            {
                *pValue = value;
                return ErrorId_Ok;
            }
            // Any failure other than a range error is reported as a bad encoding.
            if( result.ec != std::errc::result_out_of_range )
            {
                return ErrorId_InvalidNumberEncoding;
            }
            int64_t power = 0;
            // A range error is split by the power of the first significant digit. At 0 or above
            // the value is at least 1, so it overflowed, as "1e400" does for double. Otherwise the
            // value is tiny and becomes a zero keeping the sign, so "-1e-400" gives -0.0.
            if( getDecimalMagnitude( &power, parts ) && power >= 0 )
            {
                return ErrorId_NumberOverflow;
            }
            *pValue = parts.negative ? -T( 0 ) : T( 0 );
            return ErrorId_Ok;
        }
    }

    namespace
    {
        // The integer's magnitude and sign; 31 for a text that is no JSON number, 32 / 33 beyond 64 bits.
        ErrorId getIntegerParts( uint64_t* pMagnitude, bool* pNegative, const char* pText )
        {
            JsonNumberParts parts;
            if( !splitNumber( &parts, pText ) )
            {
                return ErrorId_InvalidNumberEncoding;
            }
            *pNegative = parts.negative;
            // A magnitude past 64 bits is reported by its sign before any range check.
            if( !getIntegerMagnitude( pMagnitude, parts ) )
            {
                return parts.negative ? ErrorId_NumberUnderflow : ErrorId_NumberOverflow;
            }
            return ErrorId_Ok;
        }
    }

    ErrorId convertJsonNumberToSignedRange( int64_t* pValue, const char* pText, int64_t minimum, int64_t maximum )
    {
        uint64_t magnitude = 0u;
        bool negative = false;
        const ErrorId error = getIntegerParts( &magnitude, &negative, pText );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        // A negative int64_t reaches one further than a positive one, so the magnitude
        // 9223372036854775808 is accepted only with a '-'.
        const uint64_t limit = negative ? uint64_t( INT64_MAX ) + 1u : uint64_t( INT64_MAX );
        if( magnitude > limit )
        {
            return negative ? ErrorId_NumberUnderflow : ErrorId_NumberOverflow;
        }
        // The negation is done in unsigned arithmetic, so the magnitude 2^63 wraps to the bit
        // pattern of INT64_MIN instead of overflowing a signed value.
        const int64_t value = negative ? int64_t( 0u - magnitude ) : int64_t( magnitude );
        if( value < minimum )
        {
            return ErrorId_NumberUnderflow;
        }
        if( value > maximum )
        {
            return ErrorId_NumberOverflow;
        }
        *pValue = value;
        return ErrorId_Ok;
    }

    ErrorId convertJsonNumberToUnsignedRange( uint64_t* pValue, const char* pText, uint64_t maximum )
    {
        uint64_t magnitude = 0u;
        bool negative = false;
        const ErrorId error = getIntegerParts( &magnitude, &negative, pText );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        // "-0" and cut-off negatives such as "-0.5" have magnitude 0 and are accepted as 0.
        if( negative && magnitude != 0u )
        {
            return ErrorId_NumberUnderflow;
        }
        if( magnitude > maximum )
        {
            return ErrorId_NumberOverflow;
        }
        *pValue = magnitude;
        return ErrorId_Ok;
    }

    ErrorId convertJsonNumberToInt64( int64_t* pValue, const char* pText )
    {
        return convertJsonNumberToSignedRange( pValue, pText, INT64_MIN, INT64_MAX );
    }

    ErrorId convertJsonNumberToUint64( uint64_t* pValue, const char* pText )
    {
        return convertJsonNumberToUnsignedRange( pValue, pText, UINT64_MAX );
    }

    ErrorId convertJsonNumberToFloat( float* pValue, const char* pText )
    {
        return convertFloatingPoint( pValue, pText );
    }

    ErrorId convertJsonNumberToDouble( double* pValue, const char* pText )
    {
        return convertFloatingPoint( pValue, pText );
    }
}
