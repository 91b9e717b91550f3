/*
 * Table-driven checks of the JSON number converters: each case feeds a text to a converter and
 * compares both the returned error and the stored value, which must keep its seeded sentinel
 * whenever the conversion fails. Integer conversion applies exponents, cuts fractions toward zero
 * and only then checks the range. The range variants report overflow or underflow against caller
 * bounds. Float and double conversion round to nearest, turn tiny magnitudes into zero and report
 * too large ones as overflow.
 */
#include "json/sources/global/json_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace quor
{
    TEST( JsonNumber, ConvertsSignedIntegersWithExponentsAndCutFractions )
    {
        // One expectation: the input text, the error the converter must return, and the value it
        // must store when that error is ErrorId_Ok.
        struct Case
        {
            const char* pText;
            ErrorId error;
            int64_t value;
        };
        // Fractions are cut toward zero ("-1.9" gives -1), and exponents scale before the cut
        // ("15e-1" is 1.5, giving 1). A huge negative exponent yields 0 rather than an error, and
        // a zero mantissa ignores any exponent. The bounds are exact at INT64_MAX and INT64_MIN. A
        // leading '+', whitespace, leading zeros, a bare '.' or 'e', trailing letters and hex all
        // count as invalid encoding.
        const Case cases[] = {
            { "0", ErrorId_Ok, 0 },
            { "-0", ErrorId_Ok, 0 },
            { "42", ErrorId_Ok, 42 },
            { "-42", ErrorId_Ok, -42 },
            { "1.9", ErrorId_Ok, 1 },
            { "-1.9", ErrorId_Ok, -1 },
            { "2e3", ErrorId_Ok, 2000 },
            { "2E+3", ErrorId_Ok, 2000 },
            { "15e-1", ErrorId_Ok, 1 },
            { "1.25e2", ErrorId_Ok, 125 },
            { "0.000001e6", ErrorId_Ok, 1 },
            { "5e-400", ErrorId_Ok, 0 },
            { "0e999999999", ErrorId_Ok, 0 },
            { "9223372036854775807", ErrorId_Ok, INT64_MAX },
            { "-9223372036854775808", ErrorId_Ok, INT64_MIN },
            { "9223372036854775808", ErrorId_NumberOverflow, 0 },
            { "-9223372036854775809", ErrorId_NumberUnderflow, 0 },
            { "1e19", ErrorId_NumberOverflow, 0 },
            { "1e999999999999", ErrorId_NumberOverflow, 0 },
            { "", ErrorId_InvalidNumberEncoding, 0 },
            { "-", ErrorId_InvalidNumberEncoding, 0 },
            { "+1", ErrorId_InvalidNumberEncoding, 0 },
            { " 1", ErrorId_InvalidNumberEncoding, 0 },
            { "01", ErrorId_InvalidNumberEncoding, 0 },
            { "1.", ErrorId_InvalidNumberEncoding, 0 },
            { "1e", ErrorId_InvalidNumberEncoding, 0 },
            { "1x", ErrorId_InvalidNumberEncoding, 0 },
            { "0x10", ErrorId_InvalidNumberEncoding, 0 },
        };
        for( const Case& c : cases )
        {
            // Seeded with 12345 so the second check can prove that a failing conversion leaves the
            // output untouched.
            int64_t value = 12345;
            EXPECT_EQ( c.error, convertJsonNumberToInt64( &value, c.pText ) ) << c.pText;
            EXPECT_EQ( c.error == ErrorId_Ok ? c.value : 12345, value ) << c.pText;
        }
        int64_t value = 0;
        // A null text is refused with the same error as malformed text.
        EXPECT_EQ( ErrorId_InvalidNumberEncoding, convertJsonNumberToInt64( &value, nullptr ) );
    }

    TEST( JsonNumber, ConvertsIntoRanges )
    {
        int64_t signedValue = 7;
        // The bounds are inclusive: -128 fits [-128, 127], -129 underflows and 128 overflows.
        EXPECT_EQ( ErrorId_Ok, convertJsonNumberToSignedRange( &signedValue, "-128", -128, 127 ) );
        EXPECT_EQ( -128, signedValue );
        EXPECT_EQ( ErrorId_NumberUnderflow, convertJsonNumberToSignedRange( &signedValue, "-129", -128, 127 ) );
        EXPECT_EQ( ErrorId_NumberOverflow, convertJsonNumberToSignedRange( &signedValue, "128", -128, 127 ) );
        // Neither refused call changed signedValue, which still holds the -128 from the first
        // call.
        EXPECT_EQ( -128, signedValue );

        uint64_t value = 7u;
        EXPECT_EQ( ErrorId_Ok, convertJsonNumberToUnsignedRange( &value, "65535", 65535u ) );
        EXPECT_EQ( 65535u, value );
        EXPECT_EQ( ErrorId_NumberOverflow, convertJsonNumberToUnsignedRange( &value, "70000", 65535u ) );
        EXPECT_EQ( ErrorId_NumberUnderflow, convertJsonNumberToUnsignedRange( &value, "-1", 65535u ) );
        // The fraction is cut before the range check, so -0.5 becomes 0 and fits an unsigned
        // range, while -1 underflowed.
        EXPECT_EQ( ErrorId_Ok, convertJsonNumberToUnsignedRange( &value, "-0.5", 65535u ) );
        EXPECT_EQ( 0u, value );
        // The unsigned converter accepts values up to UINT64_MAX, and one more overflows.
        EXPECT_EQ( ErrorId_Ok, convertJsonNumberToUint64( &value, "18446744073709551615" ) );
        EXPECT_EQ( UINT64_MAX, value );
        EXPECT_EQ( ErrorId_NumberOverflow, convertJsonNumberToUint64( &value, "18446744073709551616" ) );
    }

    TEST( JsonNumber, ConvertsFloatsCorrectlyRounded )
    {
        struct Case
        {
            const char* pText;
            ErrorId error;
            float value;
        };
        // Decimal text must round correctly to float: "0.1" must equal the literal 0.1f,
        // "3.4028235e38" must land exactly on FLT_MAX, "1e-50" quietly becomes zero, and
        // magnitudes beyond float range overflow for either sign.
        const Case cases[] = {
            { "0.0", ErrorId_Ok, 0.0f },
            { "0.1", ErrorId_Ok, 0.1f },
            { "-2.5e3", ErrorId_Ok, -2500.0f },
            { "1e3", ErrorId_Ok, 1000.0f },
            { "3.4028235e38", ErrorId_Ok, FLT_MAX },
            { "1e-50", ErrorId_Ok, 0.0f },
            { "1e39", ErrorId_NumberOverflow, 0.0f },
            { "-1e39", ErrorId_NumberOverflow, 0.0f },
            { "1e99999999", ErrorId_NumberOverflow, 0.0f },
            { "1.", ErrorId_InvalidNumberEncoding, 0.0f },
        };
        for( const Case& c : cases )
        {
            // Seeded with 9.0f so failed conversions can be shown to leave the output alone.
            float value = 9.0f;
            EXPECT_EQ( c.error, convertJsonNumberToFloat( &value, c.pText ) ) << c.pText;
            EXPECT_EQ( c.error == ErrorId_Ok ? c.value : 9.0f, value ) << c.pText;
        }
        float negativeZero = 1.0f;
        // An underflowing negative text keeps its sign and gives negative zero, which EXPECT_EQ
        // against 0.0f could not tell apart from positive zero, hence signbit.
        EXPECT_EQ( ErrorId_Ok, convertJsonNumberToFloat( &negativeZero, "-1e-99" ) );
        EXPECT_TRUE( std::signbit( negativeZero ) );

        double value = 0.0;
        EXPECT_EQ( ErrorId_Ok, convertJsonNumberToDouble( &value, "0.1" ) );
        EXPECT_EQ( 0.1, value );
        // The double converter follows the same rules with double range: 1e300 converts exactly to
        // the literal, 1e400 overflows, and 1e-400 silently becomes zero.
        EXPECT_EQ( ErrorId_Ok, convertJsonNumberToDouble( &value, "1e300" ) );
        EXPECT_EQ( 1e300, value );
        EXPECT_EQ( ErrorId_NumberOverflow, convertJsonNumberToDouble( &value, "1e400" ) );
        EXPECT_EQ( ErrorId_Ok, convertJsonNumberToDouble( &value, "1e-400" ) );
        EXPECT_EQ( 0.0, value );
    }
}
