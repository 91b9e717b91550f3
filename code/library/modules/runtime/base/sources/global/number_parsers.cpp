/*
 * Reads one number or bool from NUL-terminated text at a cursor, without allocating. All decimal
 * integers pass through readDecimal, which returns an unsigned magnitude, a separate sign flag and
 * an end pointer. Each typed parser then checks that magnitude against its own range before it
 * stores the value and moves the cursor. Hexadecimal reading goes through the parseHex template,
 * and parseText gives each cursor parser a form that works on a local copy of the pointer. Output
 * and cursor are written only after success, except that parseInt16, parseUint16 and parseBool
 * move the cursor before they report some failures.
 */
#include "base/sources/global/number_parsers.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cmath>

namespace quor
{
    namespace
    {
        // Which leading signs readDecimal consumes; a sign it does not consume then fails the
        // digit check that follows.
        enum SignRule
        {
            // No sign at all, so "+5" is an invalid encoding.
            SignRule_None,
            // Only '+'; "-5" stops at the '-' and reports ErrorId_InvalidNumberEncoding, not an
            // underflow.
            SignRule_PlusOnly,
            SignRule_PlusOrMinus,
        };

        // A plain range test on the character value, so only ASCII '0' to '9' pass, whatever the
        // locale.
        bool isDigit( char c )
        {
            return c >= '0' && c <= '9';
        }

        const char* skipBlankCharacters( const char* p )
        {
            while( isBlankCharacter( *p ) )
            {
                ++p;
            }
            return p;
        }

        // What readDecimal found: the unsigned magnitude, the sign kept apart from it, and where
        // the digits end.
        struct DecimalText
        {
            ErrorId error;
            bool negative;
            // Held in 64 bits for every T, but only T bounds it, so a uint32_t read never exceeds
            // 4,294,967,295 here.
            uint64_t magnitude;
            const char* pEnd;  // after the digits
        };

        // Sign and decimal digits accumulated in T; checked before every step, so the value never wraps.
        template< typename T >
        DecimalText readDecimal( const char* p, SignRule rule )
        {
            // pEnd starts at the unmoved input, so a failed read reports the caller's own cursor.
            DecimalText result = { ErrorId_Ok, false, 0u, p };
            p = skipBlankCharacters( p );
            // Blanks are skipped before the sign and, when a sign rule applies, after it too, so
            // "- 7" reads -7.
            if( rule != SignRule_None )
            {
                if( *p == '+' )
                {
                    ++p;
                }
                else if( *p == '-' && rule == SignRule_PlusOrMinus )
                {
                    result.negative = true;
                    ++p;
                }
                p = skipBlankCharacters( p );
            }
            // At least one digit is required: an empty text, a lone "+" or a letter all end here.
            if( !isDigit( *p ) )
            {
                result.error = ErrorId_InvalidNumberEncoding;
                return result;
            }
            // The largest value that can still be multiplied by 10 without wrapping: 4,294,967,295
            // / 10 = 429,496,729 for uint32_t.
            constexpr T LargestMultipliable = T( ~T( 0 ) ) / 10u;
            T value = 0u;
            while( isDigit( *p ) )
            {
                // Leading zeros never trip this test, since the value stays 0 while they are read.
                if( value > LargestMultipliable )
                {
                    result.error = ErrorId_NumberOverflow;
                    return result;
                }
                const T product = T( value * 10u );
                const T sum = T( product + T( *p - '0' ) );
                // Catches the last digit on its own. For uint32_t, "4294967296" reaches
                // 429,496,729 after nine digits, the product is 4,294,967,290, and adding 6 wraps
                // to 0, which is below the product.
                if( sum < product )
                {
                    result.error = ErrorId_NumberOverflow;
                    return result;
                }
                value = sum;
                ++p;
            }
            // Nothing after the digits is examined: "12abc" reads 12 with pEnd at 'a'.
            result.magnitude = value;
            result.pEnd = p;
            return result;
        }

        template< typename T >
        ErrorId parseHex( T* pValue, const char** ppCursor )
        {
            // No '-' is accepted here, so a negative hex text fails the digit loop and reports an
            // invalid encoding.
            const char* p = skipBlankCharacters( *ppCursor );
            if( *p == '+' || *p == 'x' )
            {
                ++p;
            }
            // Only a lowercase 'x' forms the prefix: "0X1F" reads the single digit 0 and leaves
            // the cursor at 'X'. A lone "0" is read as a digit, because the byte after it is not
            // 'x'.
            if( p[ 0 ] == '0' && p[ 1 ] == 'x' )
            {
                p += 2;
            }
            p = skipBlankCharacters( p );
            // Two hex digits per byte: 8 for uint32_t, 16 for uint64_t.
            constexpr uint32_t MaximumDigits = sizeof( T ) * 2u;
            T value = 0u;
            uint32_t digits = 0u;
            for( int32_t digit = getHexDigitValue( *p ); digit >= 0; digit = getHexDigitValue( *p ) )
            {
                // Counted, not valued: leading zeros count as well.
                if( ++digits > MaximumDigits )
                {
                    return ErrorId_NumberOverflow;
                }
                // The digit cap keeps the shift from pushing out set bits, so no other overflow
                // test is needed.
                value = T( ( value << 4 ) | T( digit ) );
                ++p;
            }
            // "0x" with nothing after it lands here, as does a text whose first character after
            // the prefix is no hex digit.
            if( digits == 0u )
            {
                return ErrorId_InvalidNumberEncoding;
            }
            *pValue = value;
            *ppCursor = p;
            return ErrorId_Ok;
        }

        // Only the text is lowered, so pWord must be lowercase. The match ends with the word, so
        // "trueish" matches "true".
        bool matchWordIgnoreCase( const char* p, const char* pWord )
        {
            for( ; *pWord != '\0'; ++p, ++pWord )
            {
                if( toLowerCase( *p ) != *pWord )
                {
                    return false;
                }
            }
            return true;
        }

        // The form that takes the text itself: the same parse on a cursor of its own.
        template< typename T >
        ErrorId parseText( ErrorId ( *parse )( T*, const char** ), T* pValue, const char* pText )
        {
            const char* pCursor = pText;
            return parse( pValue, &pCursor );
        }
    }

    void skipBlanks( const char** ppCursor )
    {
        *ppCursor = skipBlankCharacters( *ppCursor );
    }

    ErrorId parseFloat( float* pValue, const char** ppCursor )
    {
        const char* p = skipBlankCharacters( *ppCursor );
        // This is the only failure parseFloat reports; once the first non-blank is a digit, sign
        // or point, every text gives ErrorId_Ok.
        if( !isDigit( *p ) && *p != '+' && *p != '-' && *p != '.' )
        {
            return ErrorId_InvalidNumberEncoding;
        }
        bool negative = false;
        // Blanks are not skipped after the sign: "- 5" reads no digits, skips the blank, finds '5'
        // where a point would be, and returns negative zero with the cursor at '5'.
        if( *p == '+' || *p == '-' )
        {
            negative = *p == '-';
            ++p;
        }
        float sum = 0.0f;
        // Summed in float, so every step rounds: integer parts beyond float's 24-bit precision
        // lose their low digits, and a long enough run of digits grows the sum to infinity.
        while( isDigit( *p ) )
        {
            sum = sum * 10.0f + float( *p - '0' );
            ++p;
        }
        // These blanks stay consumed even when no point follows: "12 x" reads 12 with the cursor
        // at 'x'.
        p = skipBlankCharacters( p );
        if( *p == '.' )
        {
            ++p;
            // Each fractional digit weighs a tenth of the one before, and the rounding of every
            // 0.1f product carries into the next weight.
            float weight = 0.1f;
            while( isDigit( *p ) )
            {
                sum += float( *p - '0' ) * weight;
                weight *= 0.1f;
                ++p;
            }
        }
        *pValue = negative ? -sum : sum;
        *ppCursor = p;
        return ErrorId_Ok;
    }

    ErrorId parseFloat( float* pValue, const char* pText )
    {
        return parseText< float >( &parseFloat, pValue, pText );
    }

    ErrorId parseInt32( int32_t* pValue, const char** ppCursor )
    {
        // The magnitude is first bounded by uint32_t, so a text above 4,294,967,295 reports
        // overflow from readDecimal before the signed range test.
        const DecimalText text = readDecimal< uint32_t >( *ppCursor, SignRule_PlusOrMinus );
        if( text.error != ErrorId_Ok )
        {
            return text.error;
        }
        // A negative value may be one larger: "-2147483648" passes and "2147483648" overflows. The
        // negation is done in unsigned arithmetic, so the smallest value needs no signed negation.
        if( text.magnitude > ( text.negative ? 0x80000000u : 0x7FFFFFFFu ) )
        {
            return ErrorId_NumberOverflow;
        }
        *pValue = text.negative ? int32_t( 0u - uint32_t( text.magnitude ) ) : int32_t( text.magnitude );
        *ppCursor = text.pEnd;
        return ErrorId_Ok;
    }

    ErrorId parseInt64( int64_t* pValue, const char** ppCursor )
    {
        const DecimalText text = readDecimal< uint64_t >( *ppCursor, SignRule_PlusOrMinus );
        if( text.error != ErrorId_Ok )
        {
            return text.error;
        }
        if( text.magnitude > ( text.negative ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull ) )
        {
            return ErrorId_NumberOverflow;
        }
        *pValue = text.negative ? int64_t( 0u - text.magnitude ) : int64_t( text.magnitude );
        *ppCursor = text.pEnd[ 0 ] == 'u' ? text.pEnd + 1 : text.pEnd;
        return ErrorId_Ok;
    }

    ErrorId parseInt16( int16_t* pValue, const char** ppCursor )
    {
        int32_t value = 0;
        const ErrorId error = parseInt32( &value, ppCursor );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        // A negative value outside int32_t still reports ErrorId_NumberOverflow from parseInt32;
        // only values between -2,147,483,648 and -32,769 give underflow.
        if( value > INT16_MAX )
        {
            return ErrorId_NumberOverflow;
        }
        if( value < INT16_MIN )
        {
            return ErrorId_NumberUnderflow;
        }
        *pValue = int16_t( value );
        return ErrorId_Ok;
    }

    ErrorId parseUint32( uint32_t* pValue, const char** ppCursor )
    {
        // A '-' gives an invalid encoding rather than an underflow, so parseUint16 has no
        // underflow case.
        const DecimalText text = readDecimal< uint32_t >( *ppCursor, SignRule_PlusOnly );
        if( text.error != ErrorId_Ok )
        {
            return text.error;
        }
        *pValue = uint32_t( text.magnitude );
        *ppCursor = text.pEnd;
        return ErrorId_Ok;
    }

    ErrorId parseUint32( uint32_t* pValue, const char* pText )
    {
        return parseText< uint32_t >( &parseUint32, pValue, pText );
    }

    ErrorId parseUint16( uint16_t* pValue, const char** ppCursor )
    {
        uint32_t value = 0u;
        const ErrorId error = parseUint32( &value, ppCursor );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        if( value > UINT16_MAX )
        {
            return ErrorId_NumberOverflow;
        }
        *pValue = uint16_t( value );
        return ErrorId_Ok;
    }

    ErrorId parseUint16( uint16_t* pValue, const char* pText )
    {
        return parseText< uint16_t >( &parseUint16, pValue, pText );
    }

    ErrorId parseUint64( uint64_t* pValue, const char** ppCursor )
    {
        // SignRule_None, so unlike parseUint32 a leading '+' is an invalid encoding.
        const DecimalText text = readDecimal< uint64_t >( *ppCursor, SignRule_None );
        if( text.error != ErrorId_Ok )
        {
            return text.error;
        }
        *pValue = text.magnitude;
        *ppCursor = text.pEnd[ 0 ] == 'u' ? text.pEnd + 1 : text.pEnd;
        return ErrorId_Ok;
    }

    ErrorId parseUint64( uint64_t* pValue, const char* pText )
    {
        return parseText< uint64_t >( &parseUint64, pValue, pText );
    }

    ErrorId parseHex32( uint32_t* pValue, const char** ppCursor )
    {
        return parseHex( pValue, ppCursor );
    }

    ErrorId parseHex32( uint32_t* pValue, const char* pText )
    {
        return parseText< uint32_t >( &parseHex32, pValue, pText );
    }

    ErrorId parseHex64( uint64_t* pValue, const char** ppCursor )
    {
        return parseHex( pValue, ppCursor );
    }

    ErrorId parseHex64( uint64_t* pValue, const char* pText )
    {
        return parseText< uint64_t >( &parseHex64, pValue, pText );
    }

    bool parseBool( bool* pValue, const char** ppCursor )
    {
        // The cursor is moved past the blanks before either word is tried, so a failure still
        // consumes them.
        const char* p = skipBlankCharacters( *ppCursor );
        *ppCursor = p;
        // Each match advances by exactly the word's length and nothing after it is checked:
        // "true1" leaves the cursor at '1'.
        if( matchWordIgnoreCase( p, "true" ) )
        {
            *pValue = true;
            *ppCursor = p + 4;
            return true;
        }
        if( matchWordIgnoreCase( p, "false" ) )
        {
            *pValue = false;
            *ppCursor = p + 5;
            return true;
        }
        traceError( "Invalid bool value '%s'!\n", p );
        // Failure is reported as false rather than as an ErrorId.
        return false;
    }

    float powFloat( float base, float exponent )
    {
        return powf( base, exponent );
    }
}
