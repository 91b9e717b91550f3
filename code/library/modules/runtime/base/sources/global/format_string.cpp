/*
 * Formats printf-like text into a WriteStream from an array of tagged arguments. formatString
 * copies ordinary characters and, for each '%', refines a copy of the caller's default
 * FormatSpecification through parseFlags, parseWidth, parsePrecision and parseConversion. It then
 * passes the next argument to formatArgument, which picks a writer by the argument's tag. The
 * conversion character only sets kind, base and case, so the tag decides integer width and float
 * versus integer. Floats and doubles are expanded exactly to decimal with multiword arithmetic.
 * formatStringToBuffer runs the same path over a caller's buffer and keeps the buffer terminated
 * when output is cut.
 */
#include "base/sources/global/format_string.h"

#include "base/sources/global/memory_stream.h"
#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // Widths and precisions beyond this are cut so that padding stays bounded.
        constexpr int32_t MaxFieldSize = 65536;

        // Holds one integer argument, whatever its tag, ready for formatIntegerValue. The tag
        // decides whether the 32-bit or 64-bit writer is used and whether a signed decimal is
        // possible. A Char is sign-extended but not marked signed.
        struct IntegerValue
        {
            uint64_t bits;     // the value widened to 64 bits (sign-extended for the signed 32-bit kinds)
            bool is64;         // written by the 64-bit writers
            bool isSigned;     // signed presentation in base 10
        };

        // Every tag from Char through Uint64Third counts as an integer; for a tag in that range
        // without a case, readIntegerValue answers zero with both flags false.
        bool isIntegerTag( uint32_t tag )
        {
            return tag >= FormatArgumentType_Char && tag <= FormatArgumentType_Uint64Third;
        }

        // Reads through memcpy, which needs no alignment of pAddress. For example a Sint16 holding
        // -2 gives bits with every bit set except the lowest, isSigned true and is64 false.
        IntegerValue readIntegerValue( uint32_t tag, const void* pAddress )
        {
            IntegerValue result = { 0u, false, false };
            switch( tag )
            {
                case FormatArgumentType_Char:
                case FormatArgumentType_Sint8:
                {
                    int8_t value;
                    memcpy( &value, pAddress, 1u );
                    result.bits = uint64_t( int64_t( value ) );
                    result.isSigned = ( tag == FormatArgumentType_Sint8 );
                    break;
                }
                case FormatArgumentType_Uint8:
                {
                    uint8_t value;
                    memcpy( &value, pAddress, 1u );
                    result.bits = value;
                    break;
                }
                case FormatArgumentType_Uint16:
                {
                    uint16_t value;
                    memcpy( &value, pAddress, 2u );
                    result.bits = value;
                    break;
                }
                case FormatArgumentType_Sint16:
                {
                    int16_t value;
                    memcpy( &value, pAddress, 2u );
                    result.bits = uint64_t( int64_t( value ) );
                    result.isSigned = true;
                    break;
                }
                case FormatArgumentType_Uint32:
                case FormatArgumentType_Uint32Second:
                {
                    uint32_t value;
                    memcpy( &value, pAddress, 4u );
                    result.bits = value;
                    break;
                }
                case FormatArgumentType_Sint32:
                case FormatArgumentType_Sint32Second:
                case FormatArgumentType_Sint32Third:
                {
                    int32_t value;
                    memcpy( &value, pAddress, 4u );
                    result.bits = uint64_t( int64_t( value ) );
                    result.isSigned = true;
                    break;
                }
                case FormatArgumentType_Uint64:
                case FormatArgumentType_Uint64Second:
                case FormatArgumentType_Uint64Third:
                {
                    memcpy( &result.bits, pAddress, 8u );
                    result.is64 = true;
                    break;
                }
                case FormatArgumentType_Sint64:
                {
                    memcpy( &result.bits, pAddress, 8u );
                    result.is64 = true;
                    result.isSigned = true;
                    break;
                }
                default:
                    break;
            }
            return result;
        }

        void formatIntegerValue( WriteStream* pStream, const FormatSpecification* pSpec,
                                 const IntegerValue& value )
        {
            const uint32_t low32 = uint32_t( value.bits );
            // These kinds ignore sign, width and base. A character writes the low byte, a
            // four-character code and a 32-bit hash use the low 32 bits, and a pointer uses all
            // 64.
            switch( pSpec->kind )
            {
                case FormatKind_Character:
                    pStream->writeByte( uint8_t( value.bits ) );
                    return;
                case FormatKind_FourCc:
                    formatFourCc( pStream, low32 );
                    return;
                case FormatKind_Hash32:
                    formatHash32( pStream, low32, pSpec->upperCase );
                    return;
                case FormatKind_Pointer:
                    formatPointer( pStream, pSpec, value.bits );
                    return;
                default:
                    break;
            }
            // A signed decimal needs a signed tag, a conversion other than %u, and base 10.
            // Otherwise the bits are written unsigned, so a Sint32 holding -5 under %x writes
            // "fffffffb" from its low 32 bits.
            if( value.isSigned && pSpec->kind != FormatKind_Unsigned && pSpec->base == 10u )
            {
                if( value.is64 )
                {
                    formatSignedInt64( pStream, pSpec, int64_t( value.bits ) );
                }
                else
                {
                    formatSignedInt32( pStream, pSpec, int32_t( low32 ) );
                }
                return;
            }
            // The tag, not the conversion, picks the width: any 64-bit tag takes the 64-bit
            // writer.
            if( value.is64 )
            {
                formatUnsignedInt64( pStream, pSpec, 0, value.bits, "" );
            }
            else
            {
                formatUnsignedInt32( pStream, pSpec, 0, low32, "" );
            }
        }

        // Digit loops divide by a constant for the common bases, which the compiler turns into a multiplication;
        // Base 0 divides by the run-time base.
        template< uint32_t Base, typename T >
        uint32_t countDigitsIn( T value, uint32_t base )
        {
            // Zero gives one digit. For example 1000 in base 10 divides three times (to 100, 10
            // and 1) and answers 4.
            const T divisor = T( Base != 0u ? Base : base );
            uint32_t count = 1u;
            while( value >= divisor )
            {
                value /= divisor;
                ++count;
            }
            return count;
        }

        template< typename T >
        uint32_t countDigits( T value, uint32_t base )
        {
            // Callers pass a base of at least 2; formatUnsignedImpl replaces a smaller one with
            // 10.
            switch( base )
            {
                case 10u: return countDigitsIn< 10u >( value, base );
                case 16u: return countDigitsIn< 16u >( value, base );
                default: return countDigitsIn< 0u >( value, base );
            }
        }

        // A null text counts as empty.
        uint32_t textLength( const char* pText )
        {
            return pText == nullptr ? 0u : uint32_t( strlen( pText ) );
        }

        void writeRepeated( WriteStream* pStream, char character, int64_t count )
        {
            // A count of zero or below writes nothing, so callers pass a negative padding
            // unchecked.
            for( int64_t index = 0; index < count; ++index )
            {
                pStream->writeByte( uint8_t( character ) );
            }
        }

        // Fills the buffer backwards from its end: digits, and a separator before every third one while
        // separatorCount lasts. Answers the first character.
        template< uint32_t Base, typename T >
        char* fillGroupedDigits( char* pEnd, T value, uint32_t digitCount, uint32_t separatorCount, uint32_t base,
                                 char letterBase )
        {
            // digitCount alone decides how many digits come out: more than the value has gives
            // leading zeros, and fewer drops its high digits. With separators, 1234567 and two
            // separators fills "7", "6", "5", ",", "4", "3", "2", ",", "1" backwards, which reads
            // "1,234,567".
            const T divisor = T( Base != 0u ? Base : base );
            char* p = pEnd;
            if constexpr( Base == 10u )
            {
                // Two digits per division while no separator is due: the same digits as one at a time.
                static constexpr char s_digitPairs[] = "00010203040506070809101112131415161718192021222324252627282930"
                                                       "31323334353637383940414243444546474849505152535455565758596061"
                                                       "62636465666768697071727374757677787980818283848586878889909192"
                                                       "93949596979899";
                // Used only without separators, because each pair is written as a unit and leaves
                // no place for a ',' between its digits.
                if( separatorCount == 0u )
                {
                    uint32_t left = digitCount;
                    // For 12345 the pairs are 45 and 23, and the odd leftover 1 is written last,
                    // at the front. s_digitPairs holds the two characters of pair n at index 2n.
                    for( ; left >= 2u; left -= 2u )
                    {
                        const uint32_t pair = uint32_t( value % 100u );
                        value /= 100u;
                        p -= 2;
                        p[ 0 ] = s_digitPairs[ 2u * pair ];
                        p[ 1 ] = s_digitPairs[ 2u * pair + 1u ];
                    }
                    if( left != 0u )
                    {
                        *--p = char( '0' + uint32_t( value % 10u ) );
                    }
                    return p;
                }
            }
            for( uint32_t digit = 0u; digit < digitCount; ++digit )
            {
                // A separator goes before every third digit counted from the right, and only while
                // separatorCount lasts.
                if( digit != 0u && digit % 3u == 0u && separatorCount != 0u )
                {
                    *--p = ',';
                    --separatorCount;
                }
                // Digits above 9 become letters counted from letterBase: in base 16, 11 writes 'b'
                // or 'B'.
                const uint32_t d = uint32_t( value % divisor );
                value /= divisor;
                *--p = d < 10u ? char( '0' + d ) : char( letterBase + ( d - 10u ) );
            }
            return p;
        }

        template< typename T >
        void writeGroupedDigitsImpl( WriteStream* pStream, T value, uint32_t digitCount, uint32_t separatorCount,
                                     uint32_t base, bool upperCase )
        {
            // At most 64 digits (base 2) and one separator before every third of them.
            char buffer[ 64 + 22 ];
            char* const pEnd = buffer + sizeof( buffer );
            const char letterBase = upperCase ? 'A' : 'a';
            // A base below 2 becomes 10 and digitCount is held to 64, so the buffer cannot
            // overflow. Separators fall only before digits 3, 6 and so on up to 63, so there are
            // at most 21 whatever separatorCount says, and 64 + 21 fits the 86 bytes.
            if( base < 2u )
            {
                base = 10u;
            }
            if( digitCount > 64u )
            {
                digitCount = 64u;
            }
            const char* pFirst;
            switch( base )
            {
                case 10u:
                    pFirst = fillGroupedDigits< 10u >( pEnd, value, digitCount, separatorCount, base, letterBase );
                    break;
                case 16u:
                    pFirst = fillGroupedDigits< 16u >( pEnd, value, digitCount, separatorCount, base, letterBase );
                    break;
                default:
                    pFirst = fillGroupedDigits< 0u >( pEnd, value, digitCount, separatorCount, base, letterBase );
                    break;
            }
            const uint64_t count = uint64_t( pEnd - pFirst );
            // The fast path copies straight into the stream's window when there is no error and
            // all the digits fit.
            if( pStream->error == ErrorId_Ok && pStream->position + count <= pStream->capacity )
            {
                memcpy( pStream->pBuffer + pStream->position, pFirst, count );
                pStream->position += count;
                return;
            }
            // Byte by byte near the window's end: a stream that fills up counts every byte, as the other writers do.
            for( const char* p = pFirst; p != pEnd; ++p )
            {
                pStream->writeByte( uint8_t( *p ) );
            }
        }

        template< typename T >
        void formatUnsignedImpl( WriteStream* pStream, const FormatSpecification* pSpec, char sign, T value,
                                 const char* pPrefix )
        {
            // total counts the sign, separators, prefix and digits; pad is what the width leaves
            // over and may be negative. For example width 8, '0' padding, sign '-' and 42 give
            // total 3, pad 5 and "-0000042".
            const uint32_t base = pSpec->base < 2u ? 10u : pSpec->base;
            const uint32_t digits = countDigits( value, base );
            // (digits - 1) / 3 separators: seven digits take two, three digits take none.
            const uint32_t separators = pSpec->thousands ? ( digits - 1u ) / 3u : 0u;
            const int64_t total = ( sign != 0 ? 1 : 0 ) + separators + textLength( pPrefix ) + digits;
            const int64_t pad = int64_t( pSpec->width ) - total;
            // Left justified writes the sign, the prefix (only for a nonzero value), the digits,
            // then spaces. A pad character other than space goes between the sign or prefix and
            // the digits, which puts zeros after "0x". Otherwise the spaces come first.
            if( pSpec->leftJustify )
            {
                if( sign != 0 )
                {
                    pStream->writeByte( uint8_t( sign ) );
                }
                if( value != 0u )
                {
                    pStream->writeString( pPrefix );
                }
                writeGroupedDigits( pStream, value, digits, separators, base, pSpec->upperCase );
                writeRepeated( pStream, ' ', pad );
            }
            else if( pSpec->padCharacter != ' ' )
            {
                if( sign != 0 )
                {
                    pStream->writeByte( uint8_t( sign ) );
                }
                pStream->writeString( pPrefix );
                writeRepeated( pStream, pSpec->padCharacter, pad );
                writeGroupedDigits( pStream, value, digits, separators, base, pSpec->upperCase );
            }
            else
            {
                writeRepeated( pStream, ' ', pad );
                if( sign != 0 )
                {
                    pStream->writeByte( uint8_t( sign ) );
                }
                pStream->writeString( pPrefix );
                writeGroupedDigits( pStream, value, digits, separators, base, pSpec->upperCase );
            }
        }

        void formatDigest( WriteStream* pStream, const FormatSpecification* pSpec, const uint8_t* pBytes,
                           uint32_t byteCount )
        {
            // Each byte writes two hexadecimal digits, high half first. Width and precision are
            // not used, and a null address writes "[nullptr]".
            if( pBytes == nullptr )
            {
                pStream->writeString( "[nullptr]" );
                return;
            }
            const char* pDigits = pSpec->upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
            for( uint32_t index = 0u; index < byteCount; ++index )
            {
                pStream->writeByte( uint8_t( pDigits[ pBytes[ index ] >> 4u ] ) );
                pStream->writeByte( uint8_t( pDigits[ pBytes[ index ] & 15u ] ) );
            }
        }

        void formatVector( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t tag,
                           const void* pValue )
        {
            static const char* const s_vectorFormats[ 3 ] = { "(%d, %d)", "(%d, %d, %d)", "(%d, %d, %d, %d)" };
            // The remainder by 3 of the tag's distance from Uint32Vector2 picks the format text
            // and a component count of 2 to 4. The tag's range picks the component type.
            const uint32_t index = ( tag - FormatArgumentType_Uint32Vector2 ) % 3u;
            const uint32_t componentCount = index + 2u;
            const uint32_t componentTag = tag <= FormatArgumentType_Uint32Vector4   ? FormatArgumentType_Uint32
                                          : tag <= FormatArgumentType_Sint32Vector4 ? FormatArgumentType_Sint32
                                                                                    : FormatArgumentType_Float;
            FormatArgument components[ 5 ] = {};
            for( uint32_t component = 0u; component < componentCount; ++component )
            {
                components[ component ].type = componentTag;
                // Components lie 4 bytes apart from pValue, with one FormatArgument each.
                components[ component ].pValue = static_cast< const uint8_t* >( pValue ) + 4u * component;
            }
            // The caller's specification becomes the defaults of this nested run, so its width and
            // flags apply to each component, and each %d takes its own component in order.
            formatString( pStream, pSpec, s_vectorFormats[ index ], components, componentCount );
        }

        // Every digit is consumed, but the value is held at MaxFieldSize as it grows, so it cannot
        // overflow: "99999" gives 65536.
        int32_t parseFieldNumber( const char** ppText )
        {
            int32_t value = 0;
            const char* p = *ppText;
            while( *p >= '0' && *p <= '9' )
            {
                value = value * 10 + ( *p - '0' );
                if( value > MaxFieldSize )
                {
                    value = MaxFieldSize;
                }
                ++p;
            }
            *ppText = p;
            return value;
        }

        // Digits stop adding once the value reaches 0x10000000, yet all of them are consumed. An
        // index at or beyond count later formats nothing.
        size_t parseArgumentIndex( const char** ppText )
        {
            size_t value = 0u;
            const char* p = *ppText;
            while( *p >= '0' && *p <= '9' )
            {
                if( value < 0x10000000u )
                {
                    value = value * 10u + size_t( *p - '0' );
                }
                ++p;
            }
            *ppText = p;
            return value;
        }
    }

    namespace
    {
        // One formatString run while it parses a conversion: the next format character and the next argument.
        struct FormatParse
        {
            WriteStream* pStream;
            const FormatArgument* pArguments;
            size_t count;
            // Shared by every conversion of the run: each formatted argument and each '*' that is
            // taken advance it, and "%[" sets it.
            size_t argumentIndex;
            uint64_t start;  // the stream's written size when the run began, for %n
            const char* p;
        };

        void parseFlags( FormatParse* pParse, FormatSpecification* pSpec )
        {
            // Flags come in any order and may repeat; the first other character ends them. '0' is
            // a flag here, so a width can only start with 1 to 9, and "%-08d" reads as left
            // justify, zero padding and width 8.
            for( ;; )
            {
                switch( *pParse->p )
                {
                case ' ':
                    pSpec->space = true;
                    break;
                case '#':
                    pSpec->alternate = true;
                    break;
                case ',':
                case '\'':
                    pSpec->thousands = true;
                    break;
                case '+':
                    pSpec->plus = true;
                    break;
                case '-':
                    pSpec->leftJustify = true;
                    break;
                case '0':
                    pSpec->padCharacter = '0';
                    break;
                case 'q':
                    pSpec->quote = true;
                    break;
                default:
                    return;
                }
                ++pParse->p;
            }
        }

        // The next argument as a '*' field; false (and no argument taken) when it is no integer.
        bool takeStarArgument( FormatParse* pParse, int32_t* pValue )
        {
            // The '*' is consumed even when no integer argument is there. The width or precision
            // then stays as it was, and the argument is left for the conversion.
            ++pParse->p;
            if( !readStarArgument( pValue, pParse->pArguments, pParse->count, pParse->argumentIndex ) )
            {
                return false;
            }
            ++pParse->argumentIndex;
            return true;
        }

        void parseWidth( FormatParse* pParse, FormatSpecification* pSpec )
        {
            int32_t width;
            if( *pParse->p >= '1' && *pParse->p <= '9' )
            {
                pSpec->width = parseFieldNumber( &pParse->p );
                pSpec->widthGiven = true;
            }
            else if( *pParse->p == '*' && takeStarArgument( pParse, &width ) )
            {
                // A negative width has no meaning in this dialect: no padding.
                pSpec->width = width < 0 ? 0 : ( width > MaxFieldSize ? MaxFieldSize : width );
                pSpec->widthGiven = true;
            }
        }

        void parsePrecision( FormatParse* pParse, FormatSpecification* pSpec )
        {
            if( *pParse->p != '.' )
            {
                return;
            }
            ++pParse->p;
            int32_t precision;
            // A '.' followed by neither a digit nor '*' leaves the precision as the defaults had
            // it; a negative '*' precision still takes its argument.
            if( *pParse->p >= '0' && *pParse->p <= '9' )
            {
                pSpec->precision = parseFieldNumber( &pParse->p );
                pSpec->precisionGiven = true;
            }
            // As in C, a negative precision counts as not given.
            else if( *pParse->p == '*' && takeStarArgument( pParse, &precision ) && precision >= 0 )
            {
                pSpec->precision = precision > MaxFieldSize ? MaxFieldSize : precision;
                pSpec->precisionGiven = true;
            }
        }

        // After "l" or "ll".
        void parseLongModifier( FormatParse* pParse, FormatSpecification* pSpec )
        {
            if( *pParse->p == 'l' )
            {
                ++pParse->p;
            }
            // "%ld" and "%lld" keep the defaults, because the 64-bit width comes from the
            // argument's tag, not from 'l'. 'u' selects unsigned, and 'b', 'x' and 'X' set the
            // base.
            switch( *pParse->p )
            {
            case 'd':
            case 'i':
                ++pParse->p;
                break;
            case 'u':
                pSpec->kind = FormatKind_Unsigned;
                ++pParse->p;
                break;
            case 'b':
                pSpec->base = 2u;
                ++pParse->p;
                break;
            case 'x':
                pSpec->base = 16u;
                ++pParse->p;
                break;
            case 'X':
                pSpec->base = 16u;
                pSpec->upperCase = true;
                ++pParse->p;
                break;
            default:
                // The character stays in the text and is processed again as ordinary format text.
                pParse->pStream->writeString( "Invalid %l modifier " );
                // parseConversion still answers true, so the argument is formatted with the
                // defaults after this message.
                pParse->pStream->writeByte( uint8_t( *pParse->p ) );
                break;
            }
        }

        // After "h": hashes and digests.
        void parseHashModifier( FormatParse* pParse, FormatSpecification* pSpec )
        {
            // 'c' and 'C' write a 32-bit integer as eight hexadecimal digits; 'm'/'M' and 's'/'S'
            // read a 16- or 20-byte digest through a pointer argument. The upper-case letters
            // select upper-case digits.
            switch( *pParse->p )
            {
            case 'c':
                pSpec->kind = FormatKind_Hash32;
                break;
            case 'C':
                pSpec->kind = FormatKind_Hash32;
                pSpec->upperCase = true;
                break;
            case 'm':
                pSpec->kind = FormatKind_Md5Digest;
                break;
            case 'M':
                pSpec->kind = FormatKind_Md5Digest;
                pSpec->upperCase = true;
                break;
            case 's':
                pSpec->kind = FormatKind_Sha1Digest;
                break;
            case 'S':
                pSpec->kind = FormatKind_Sha1Digest;
                pSpec->upperCase = true;
                break;
            default:
                pParse->pStream->writeString( "Invalid %h modifier " );
                pParse->pStream->writeByte( uint8_t( *pParse->p ) );
                break;
            }
            // The character is consumed, but never the end of the text.
            if( *pParse->p != '\0' )
            {
                ++pParse->p;
            }
        }

        // After "z"; false when no argument is to be formatted.
        bool parseSizeModifier( FormatParse* pParse, FormatSpecification* pSpec )
        {
            // Only "zu", "zx" and "zX" are accepted, and "zu" leaves the kind, so the argument's
            // tag still decides whether it is signed. Anything else sets InvalidArgument, takes no
            // argument, and leaves the character after 'z' to be written as text.
            if( *pParse->p == 'u' )
            {
                ++pParse->p;
                return true;
            }
            if( *pParse->p == 'x' || *pParse->p == 'X' )
            {
                pSpec->base = 16u;
                pSpec->upperCase = ( *pParse->p == 'X' );
                ++pParse->p;
                return true;
            }
            pParse->pStream->setError( ErrorId_InvalidArgument );
            return false;
        }

        // "%n": the count written so far into an int32_t pointer argument; false when it took the argument.
        bool storeWrittenCount( FormatParse* pParse )
        {
            // When the next argument is not an int32_t pointer, true is answered and that argument
            // is formatted like any other. The count is the number of bytes the stream reports
            // written since this run began, cut to int32_t; a null pointer still takes its
            // argument.
            if( pParse->argumentIndex >= pParse->count ||
                pParse->pArguments[ pParse->argumentIndex ].type != FormatArgumentType_Sint32Pointer )
            {
                return true;
            }
            int32_t* pTarget =
                static_cast< int32_t* >( const_cast< void* >( pParse->pArguments[ pParse->argumentIndex ].pValue ) );
            if( pTarget != nullptr )
            {
                *pTarget = int32_t( pParse->pStream->getWrittenSize() - pParse->start );
            }
            ++pParse->argumentIndex;
            return false;
        }

        // After "[": the index of the argument to go on with, closed by ']'.
        void parseArgumentPosition( FormatParse* pParse )
        {
            // "%[2]" formats argument 2 with the flags and width given before '[', and the run
            // goes on from argument 3; a character after ']' is ordinary text. A missing digit or
            // ']' sets InvalidArgument, and one character after a bad index is skipped.
            if( *pParse->p < '0' || *pParse->p > '9' )
            {
                pParse->pStream->setError( ErrorId_InvalidArgument );
                return;
            }
            pParse->argumentIndex = parseArgumentIndex( &pParse->p );
            if( *pParse->p == ']' )
            {
                ++pParse->p;
                return;
            }
            pParse->pStream->setError( ErrorId_InvalidArgument );
            if( *pParse->p != '\0' )
            {
                ++pParse->p;
            }
        }

        // The conversion character and its modifiers; false when no argument is to be formatted.
        bool parseConversion( FormatParse* pParse, FormatSpecification* pSpec )
        {
            const char conversion = *pParse->p;
            // The conversion character is consumed unless it ends the text or is 't'; a 't' stays
            // and is then written as ordinary text.
            if( conversion != '\0' && conversion != 't' )
            {
                ++pParse->p;
            }
            switch( conversion )
            {
            // 'd', 'i' and 'f' keep the defaults, so an integer under %f and a float under %d are
            // each written by the writer for their own tag.
            case 'd':
            case 'i':
            case 'f':
                return true;
            case 'u':
                pSpec->kind = FormatKind_Unsigned;
                return true;
            case 'c':
                pSpec->kind = FormatKind_Character;
                return true;
            case 's':
                pSpec->kind = FormatKind_String;
                return true;
            case 'p':
                pSpec->kind = FormatKind_Pointer;
                return true;
            case 'k':
                pSpec->kind = FormatKind_Custom;
                return true;
            case 'g':
                pSpec->kind = FormatKind_General;
                return true;
            case 'y':
                pSpec->kind = FormatKind_FourCc;
                return true;
            case 'x':
                pSpec->base = 16u;
                pSpec->upperCase = false;
                return true;
            case 'X':
                pSpec->base = 16u;
                pSpec->upperCase = true;
                return true;
            case 'o':
                pSpec->base = 8u;
                return true;
            case 'b':
                pSpec->base = 2u;
                return true;
            case 'l':
                parseLongModifier( pParse, pSpec );
                return true;
            case 'h':
                parseHashModifier( pParse, pSpec );
                return true;
            case 'z':
                return parseSizeModifier( pParse, pSpec );
            case 'n':
                return storeWrittenCount( pParse );
            case '[':
                parseArgumentPosition( pParse );
                return true;
            case 't':
                pParse->pStream->setError( ErrorId_InvalidArgument );
                return false;
            // An unknown character writes a message, sets InvalidArgument and takes no argument;
            // at the end of the text only the message is written.
            default:
                pParse->pStream->writeString( "Invalid format specifier %" );
                if( conversion != '\0' )
                {
                    pParse->pStream->writeByte( uint8_t( conversion ) );
                }
                pParse->pStream->setError( ErrorId_InvalidArgument );
                return false;
            }
        }
    }  // namespace

    void formatString( WriteStream* pStream, const FormatSpecification* pDefaults, const char* pFormat,
                       const FormatArgument* pArguments, size_t count )
    {
        if( pFormat == nullptr )
        {
            return;
        }
        // start records the stream's written size now, so %n counts only this run's output.
        FormatParse parse = { pStream, pArguments, count, 0u, pStream->getWrittenSize(), pFormat };
        while( *parse.p != '\0' )
        {
            const char character = *parse.p++;
            // "%%" writes one '%' and skips the second.
            if( character != '%' || *parse.p == '%' )
            {
                pStream->writeByte( uint8_t( character ) );
                parse.p += character == '%' ? 1 : 0;
                continue;
            }
            // Each conversion starts from a fresh copy of the defaults, so flags never carry over
            // to the next one.
            FormatSpecification spec = *pDefaults;
            parseFlags( &parse, &spec );
            parseWidth( &parse, &spec );
            parsePrecision( &parse, &spec );
            // A conversion whose argument index has run past count writes nothing and takes
            // nothing.
            if( parseConversion( &parse, &spec ) && parse.argumentIndex < count )
            {
                formatArgument( pStream, &spec, &pArguments[ parse.argumentIndex ] );
                ++parse.argumentIndex;
            }
        }
    }

    bool readStarArgument( int32_t* pDestination, const FormatArgument* pArguments, size_t count, size_t index )
    {
        // Only integer tags can serve a '*'. The low 32 bits are read as signed, so a Uint32 of
        // 4294967295 gives -1, which parseWidth turns into width 0.
        if( pArguments == nullptr || index >= count || !isIntegerTag( pArguments[ index ].type ) )
        {
            return false;
        }
        const IntegerValue value = readIntegerValue( pArguments[ index ].type, pArguments[ index ].pValue );
        *pDestination = int32_t( uint32_t( value.bits ) );
        return true;
    }

    void formatArgument( WriteStream* pStream, const FormatSpecification* pSpec,
                         const FormatArgument* pArgument )
    {
        const uint32_t tag = pArgument->type;
        const void* pValue = pArgument->pValue;
        // For the pointer and text tags, pValue is the value itself rather than its address; for
        // all other tags it points to the value. A tag outside these cases, or a custom argument
        // without a formatter, writes nothing.
        if( tag == FormatArgumentType_Bool )
        {
            bool value;
            memcpy( &value, pValue, 1u );
            formatBool( pStream, pSpec, value );
        }
        else if( isIntegerTag( tag ) )
        {
            formatIntegerValue( pStream, pSpec, readIntegerValue( tag, pValue ) );
        }
        else if( tag == FormatArgumentType_Float )
        {
            float value;
            memcpy( &value, pValue, 4u );
            formatFloat32( pStream, pSpec, value );
        }
        else if( tag == FormatArgumentType_Double )
        {
            double value;
            memcpy( &value, pValue, 8u );
            formatFloat64( pStream, pSpec, value );
        }
        else if( tag == FormatArgumentType_Sint32Pointer || tag == FormatArgumentType_VoidPointer ||
                 tag == FormatArgumentType_ConstVoidPointer )
        {
            // A Sint32Pointer that %n did not consume is written as an address.
            formatPointer( pStream, pSpec, uint64_t( reinterpret_cast< uintptr_t >( pValue ) ) );
        }
        else if( tag == FormatArgumentType_CharPointer || tag == FormatArgumentType_ConstCharPointer )
        {
            const char* pText = static_cast< const char* >( pValue );
            formatZeroTerminatedString( pStream, pSpec, &pText );
        }
        else if( tag >= FormatArgumentType_Uint32Vector2 && tag <= FormatArgumentType_FloatVector4 )
        {
            formatVector( pStream, pSpec, tag, pValue );
        }
        else if( tag == FormatArgumentType_Custom )
        {
            if( pArgument->formatter != nullptr )
            {
                pArgument->formatter( pStream, pSpec, pValue );
            }
        }
    }

    void formatInt32Argument( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t tag,
                              const void* pAddress )
    {
        // Both entry points share one path; the tag, not the entry point, decides between 32 and
        // 64 bits.
        formatIntegerValue( pStream, pSpec, readIntegerValue( tag, pAddress ) );
    }

    void formatUint64Argument( WriteStream* pStream, const FormatSpecification* pSpec, uint32_t tag,
                               const void* pAddress )
    {
        formatIntegerValue( pStream, pSpec, readIntegerValue( tag, pAddress ) );
    }

    void formatTextRange( WriteStream* pStream, const FormatSpecification* pSpec, StringRange range )
    {
        if( range.pBegin == nullptr )
        {
            pStream->writeString( "[nullptr]" );
            return;
        }
        if( pSpec->quote )
        {
            // Quoting escapes tab, newline, carriage return, '"' and '\', and writes '?' for other
            // control characters and for bytes of 128 and above (negative as signed char). It adds
            // no surrounding quotes and uses neither width nor precision.
            for( const char* p = range.pBegin; p < range.pEnd; ++p )
            {
                const signed char character = static_cast< signed char >( *p );
                switch( character )
                {
                    case '\t': pStream->writeByte( '\\' ); pStream->writeByte( 't' ); break;
                    case '\n': pStream->writeByte( '\\' ); pStream->writeByte( 'n' ); break;
                    case '\r': pStream->writeByte( '\\' ); pStream->writeByte( 'r' ); break;
                    case '"': pStream->writeByte( '\\' ); pStream->writeByte( '"' ); break;
                    case '\\': pStream->writeByte( '\\' ); pStream->writeByte( '\\' ); break;
                    default: pStream->writeByte( character < 32 ? uint8_t( '?' ) : uint8_t( character ) ); break;
                }
            }
            return;
        }
        // Otherwise a width larger than the text pads it with spaces, before the text or, when
        // left justified, after it; a precision shorter than the text cuts it.
        const int64_t length = range.pEnd - range.pBegin;
        int64_t pad = 0;
        if( pSpec->widthGiven && pSpec->width != 0 && length < pSpec->width )
        {
            pad = pSpec->width - length;
        }
        if( pad > 0 && !pSpec->leftJustify )
        {
            writeRepeated( pStream, ' ', pad );
        }
        int64_t writeCount = length;
        if( pSpec->precisionGiven && pSpec->precision >= 0 && pSpec->precision < length )
        {
            writeCount = pSpec->precision;
        }
        pStream->writeBytes( range.pBegin, uint64_t( writeCount ) );
        if( pad > 0 && pSpec->leftJustify )
        {
            writeRepeated( pStream, ' ', pad );
        }
    }

    void formatZeroTerminatedString( WriteStream* pStream, const FormatSpecification* pSpec,
                                     const char* const* ppText )
    {
        const char* pText = *ppText;
        StringRange range = { nullptr, nullptr };
        if( pText != nullptr )
        {
            // A null text makes a null range, which formatTextRange writes as "[nullptr]".
            range = StringRange{ pText, pText + strlen( pText ) };
        }
        formatTextRange( pStream, pSpec, range );
    }

    void formatUnsignedInt32( WriteStream* pStream, const FormatSpecification* pSpec, char signCharacter,
                              uint32_t value, const char* pPrefix )
    {
        formatUnsignedImpl( pStream, pSpec, signCharacter, value, pPrefix );
    }

    void formatUnsignedInt64( WriteStream* pStream, const FormatSpecification* pSpec, char signCharacter,
                              uint64_t value, const char* pPrefix )
    {
        formatUnsignedImpl( pStream, pSpec, signCharacter, value, pPrefix );
    }

    void formatSignedInt32( WriteStream* pStream, const FormatSpecification* pSpec, int32_t value )
    {
        char sign = 0;
        // 0u - magnitude negates in unsigned arithmetic, so INT32_MIN gives 2147483648 without
        // overflow. '+' is added only for values of 1 or more, so zero never gets a sign.
        uint32_t magnitude = uint32_t( value );
        if( value < 0 )
        {
            sign = '-';
            magnitude = 0u - magnitude;
        }
        else if( value >= 1 && pSpec->plus )
        {
            sign = '+';
        }
        formatUnsignedInt32( pStream, pSpec, sign, magnitude, "" );
    }

    void formatSignedInt64( WriteStream* pStream, const FormatSpecification* pSpec, int64_t value )
    {
        char sign = 0;
        // Works as in the 32-bit case: INT64_MIN gives 9223372036854775808.
        uint64_t magnitude = uint64_t( value );
        if( value < 0 )
        {
            sign = '-';
            magnitude = 0u - magnitude;
        }
        else if( value >= 1 && pSpec->plus )
        {
            sign = '+';
        }
        formatUnsignedInt64( pStream, pSpec, sign, magnitude, "" );
    }

    void writeGroupedDigits( WriteStream* pStream, uint32_t value, uint32_t digitCount, uint32_t separatorCount,
                             uint32_t base, bool upperCase )
    {
        // The 32-bit overload keeps the digit arithmetic in 32 bits.
        writeGroupedDigitsImpl( pStream, value, digitCount, separatorCount, base, upperCase );
    }

    void writeGroupedDigits( WriteStream* pStream, uint64_t value, uint32_t digitCount, uint32_t separatorCount,
                             uint32_t base, bool upperCase )
    {
        writeGroupedDigitsImpl( pStream, value, digitCount, separatorCount, base, upperCase );
    }

    void formatBool( WriteStream* pStream, const FormatSpecification* pSpec, bool value )
    {
        // %s and %k write "true" or "false"; every other kind writes '1' or '0', with no padding
        // either way.
        if( pSpec->kind == FormatKind_String || pSpec->kind == FormatKind_Custom )
        {
            pStream->writeString( value ? "true" : "false" );
        }
        else
        {
            pStream->writeByte( value ? '1' : '0' );
        }
    }

    void formatPointer( WriteStream* pStream, const FormatSpecification* pSpec, uint64_t value )
    {
        // Under the digest kinds, the value is the address of the digest bytes.
        if( pSpec->kind == FormatKind_Sha1Digest )
        {
            formatSha1Digest( pStream, pSpec, reinterpret_cast< const uint8_t* >( uintptr_t( value ) ) );
            return;
        }
        if( pSpec->kind == FormatKind_Md5Digest )
        {
            formatMd5Digest( pStream, pSpec, reinterpret_cast< const uint8_t* >( uintptr_t( value ) ) );
            return;
        }
        if( value == 0u && pSpec->kind == FormatKind_String )
        {
            pStream->writeString( "[nullptr]" );
            return;
        }
        // The caller's width and flags give way to a fixed specification, under which the value is
        // written unsigned with the prefix "0x".
        const FormatSpecification pointerSpec = {
            18, 6, 16u, '0', FormatKind_Default, false, false, false, false, false, false, false, false, false };
        formatUnsignedInt64( pStream, &pointerSpec, 0, value, "0x" );
    }

    void formatHash32( WriteStream* pStream, uint32_t value, bool upperCase )
    {
        const char* pDigits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
        // Always eight hexadecimal digits, most significant first: 0xab writes "000000ab".
        for( int32_t shift = 28; shift >= 0; shift -= 4 )
        {
            pStream->writeByte( uint8_t( pDigits[ ( value >> shift ) & 15u ] ) );
        }
    }

    void formatFourCc( WriteStream* pStream, uint32_t value )
    {
        // The least significant byte comes first, written raw with no escaping.
        for( uint32_t index = 0u; index < 4u; ++index )
        {
            pStream->writeByte( uint8_t( value >> ( 8u * index ) ) );
        }
    }

    void formatSha1Digest( WriteStream* pStream, const FormatSpecification* pSpec, const uint8_t* pBytes )
    {
        // 20 bytes, the size of a SHA-1 digest.
        formatDigest( pStream, pSpec, pBytes, 20u );
    }

    void formatMd5Digest( WriteStream* pStream, const FormatSpecification* pSpec, const uint8_t* pBytes )
    {
        // 16 bytes, the size of an MD5 digest.
        formatDigest( pStream, pSpec, pBytes, 16u );
    }

    namespace
    {
        // The largest binary fraction a double can have below its point (its smallest denormal is 2^-1074), and the
        // largest integer part (2^1024): both as little-endian 32-bit words, with a spare word for the products.
        constexpr uint32_t FractionWordCount = ( 1074u + 31u ) / 32u + 1u;
        // 1024 / 32 + 1 = 33 words. The largest double has exponent 971 and a 53-bit mantissa, so
        // its bits end in word 31.
        constexpr uint32_t IntegerWordCount = 1024u / 32u + 1u;
        // A guard digit, at most 309 integer digits (a double below 2^1024) and the fraction digits asked for
        // (at most 100) with one more that decides the rounding.
        constexpr uint32_t MaximumDigitCount = 1u + 309u + 101u;

        // A NaN writes "nan" whatever its sign, and an infinity writes "-inf" or "+inf". The text
        // is cut to fit the buffer, and false means it was cut; bufferSize is at least 1 here,
        // since both callers check it.
        bool writeSpecialText( FloatDigits* pResult, char* pBuffer, size_t bufferSize, bool isNan )
        {
            pResult->special = true;
            const char* pText = isNan ? "nan" : ( pResult->negative ? "-inf" : "+inf" );
            const size_t length = strlen( pText );
            const size_t copied = length < bufferSize - 1u ? length : bufferSize - 1u;
            memcpy( pBuffer, pText, copied );
            pBuffer[ copied ] = '\0';
            return copied == length;
        }

        // The exact decimal expansion of mantissa * 2^exponent, cut after fractionDigits fraction digits and
        // rounded half up, as floats and doubles both write it. Only the fraction digits that can matter are made:
        // those asked for and the one after them, which decides the rounding.
        bool convertBinaryToDigits( FloatDigits* pResult, char* pBuffer, size_t bufferSize, uint64_t mantissa,
                                    int32_t exponent, uint32_t fractionDigits )
        {
            char digits[ MaximumDigitCount ];
            uint32_t digitCount = 0u;
            // digits[0] is a guard '0' that a rounding carry can turn into '1'. The integer digits
            // follow it, then the fraction digits.
            digits[ digitCount++ ] = '0';

            // The integer part, in words, and the fraction's bits below the point.
            uint32_t integer[ IntegerWordCount ] = {};
            uint32_t fraction[ FractionWordCount ] = {};
            uint32_t shift = 0u;  // the fraction is fraction / 2^shift
            if( exponent >= 0 )
            {
                // With a non-negative exponent the value is a whole number. The mantissa, shifted
                // into 128 bits by the bit part of the exponent, fills up to three words starting
                // at the word part, and all other words stay zero.
                const uint32_t wordShift = uint32_t( exponent ) / 32u;
                const uint32_t bitShift = uint32_t( exponent ) % 32u;
                const unsigned __int128 shifted = static_cast< unsigned __int128 >( mantissa ) << bitShift;
                for( uint32_t word = 0u; word < 3u && wordShift + word < IntegerWordCount; ++word )
                {
                    integer[ wordShift + word ] = uint32_t( shifted >> ( 32u * word ) );
                }
            }
            else
            {
                // Otherwise whole holds the bits above the point and part holds those below it, so
                // the fraction is part / 2^shift; from shift 64 on, the whole mantissa is
                // fraction. For 2.5 written as 5 · 2^-1, whole is 2, part is 1 and shift is 1.
                shift = uint32_t( -exponent );
                const uint64_t whole = shift >= 64u ? 0u : mantissa >> shift;
                const uint64_t part = shift >= 64u ? mantissa : mantissa & ( ( uint64_t( 1u ) << shift ) - 1u );
                integer[ 0 ] = uint32_t( whole );
                integer[ 1 ] = uint32_t( whole >> 32u );
                fraction[ 0 ] = uint32_t( part );
                fraction[ 1 ] = uint32_t( part >> 32u );
            }

            // Integer digits, nine at a time, least significant first.
            char integerDigits[ 320 ];
            uint32_t integerDigitCount = 0u;
            uint32_t integerWords = IntegerWordCount;
            // Leading zero words are dropped so that the divisions below skip them.
            while( integerWords != 0u && integer[ integerWords - 1u ] == 0u )
            {
                --integerWords;
            }
            // Each pass divides the whole multiword integer by 10^9 from its top word down, and
            // the remainder yields nine digits, least significant first. The most significant
            // chunk writes only as many digits as it has, and a zero writes one '0'. For 10^9, the
            // first pass gives nine zeros with quotient 1, and the second gives the '1'.
            do
            {
                uint64_t remainder = 0u;
                for( uint32_t word = integerWords; word-- != 0u; )
                {
                    const uint64_t current = ( remainder << 32u ) | integer[ word ];
                    integer[ word ] = uint32_t( current / 1000000000u );
                    remainder = current % 1000000000u;
                }
                while( integerWords != 0u && integer[ integerWords - 1u ] == 0u )
                {
                    --integerWords;
                }
                for( uint32_t digit = 0u; digit < 9u && ( integerWords != 0u || remainder != 0u || digit == 0u );
                     ++digit )
                {
                    integerDigits[ integerDigitCount++ ] = char( '0' + remainder % 10u );
                    remainder /= 10u;
                }
            } while( integerWords != 0u );
            // The digits are reversed into place after the guard digit.
            while( integerDigitCount != 0u )
            {
                digits[ digitCount++ ] = integerDigits[ --integerDigitCount ];
            }
            // integerCount is the number of integer digits, at least one since zero writes '0'.
            const uint32_t integerCount = digitCount - 1u;

            // Fraction digits: times ten, the bits at and above the point are the next digit.
            const uint32_t fractionWords = shift / 32u + 2u < FractionWordCount ? shift / 32u + 2u : FractionWordCount;
            // fractionWords reaches two words past the point's word (capped at FractionWordCount),
            // enough for the fraction times ten, which stays below 10 · 2^shift. pointWord and
            // pointBit locate the point.
            const uint32_t pointWord = shift / 32u;
            const uint32_t pointBit = shift % 32u;
            uint32_t fractionCount = 0u;
            const auto isZero = [ & ]
            {
                for( uint32_t word = 0u; word < fractionWords; ++word )
                {
                    if( fraction[ word ] != 0u )
                    {
                        return false;
                    }
                }
                return true;
            };
            // Each pass multiplies the fraction by ten, and the bits at and above the point become
            // the next digit. The loop ends when the fraction is zero, so the expansion is exact,
            // or after fractionDigits + 1 digits. For 5 · 2^-1, 1 times ten is 10, and 10 >> 1
            // gives the digit 5 with nothing left.
            while( shift != 0u && fractionCount <= fractionDigits && !isZero() )
            {
                uint64_t carry = 0u;
                for( uint32_t word = 0u; word < fractionWords; ++word )
                {
                    const uint64_t product = uint64_t( fraction[ word ] ) * 10u + carry;
                    fraction[ word ] = uint32_t( product );
                    carry = product >> 32u;
                }
                // Below 10 * 2^shift: the digit lies in the point word's upper bits and the next word's low bits.
                uint64_t digit = uint64_t( fraction[ pointWord ] ) >> pointBit;
                if( pointWord + 1u < fractionWords )
                {
                    digit |= uint64_t( fraction[ pointWord + 1u ] ) << ( 32u - pointBit );
                    fraction[ pointWord + 1u ] = 0u;
                }
                // The point word keeps only its bits below the point, and the next word was
                // cleared above, so what remains is again a fraction below 2^shift.
                fraction[ pointWord ] &= pointBit == 0u ? 0u : ( ( 1u << pointBit ) - 1u );
                digits[ digitCount++ ] = char( '0' + digit );
                ++fractionCount;
            }

            uint32_t keptFraction = fractionCount;
            uint32_t keptIntegers = integerCount;
            uint32_t first = 1u;  // the guard digit is not part of the result unless a carry reaches it
            // Rounding looks only at the one digit after the kept ones, taken from the exact
            // expansion: '5' or above adds one, carrying through '9's. 2.5 with no fraction digits
            // becomes "3". 9.5 becomes "10": the carry reaches the guard, so the guard is kept and
            // the integer part gains a digit. A double nearest 2.675 lies just below it, so two
            // digits give "2.67".
            if( fractionCount > fractionDigits )
            {
                keptFraction = fractionDigits;
                const uint32_t end = 1u + integerCount + keptFraction;
                if( digits[ end ] >= '5' )
                {
                    int32_t index = int32_t( end ) - 1;
                    while( index >= 0 )
                    {
                        if( digits[ index ] == '9' )
                        {
                            digits[ index ] = '0';
                            --index;
                            continue;
                        }
                        ++digits[ index ];
                        break;
                    }
                    if( digits[ 0 ] == '1' )
                    {
                        first = 0u;
                        ++keptIntegers;
                    }
                }
            }

            const uint32_t total = keptIntegers + keptFraction;
            // The digits go to pBuffer without a point, cut to the buffer's size; digitCount and
            // integerDigitCount tell writeFloatDigits where the point belongs.
            const size_t copied = total < bufferSize - 1u ? total : bufferSize - 1u;
            memcpy( pBuffer, digits + first, copied );
            pBuffer[ copied ] = '\0';
            pResult->digitCount = total;
            pResult->integerDigitCount = keptIntegers;
            return true;
        }

        // The presentation that floats and doubles share, from their digits.
        void writeFloatDigits( WriteStream* pStream, const FormatSpecification* pSpec, const FloatDigits& result,
                               const char* pDigits )
        {
            // Special values are written as they are, without padding.
            if( result.special )
            {
                pStream->writeString( pDigits );
                return;
            }

            const int64_t integerDigits = int64_t( result.integerDigitCount );
            const int64_t fractionDigits = int64_t( result.digitCount ) - integerDigits;
            // When the exact expansion ended early, zeros pad the fraction up to the precision, so
            // 0.5 at precision 3 writes "0.500". Under %g no zeros are added, so only the digits
            // the expansion produced appear.
            int64_t zeros = int64_t( pSpec->precision ) - fractionDigits;
            if( zeros < 0 || pSpec->kind == FormatKind_General )
            {
                zeros = 0;
            }
            // The point is written only when some fraction digit or padding zero follows it.
            const int64_t fractionLength = fractionDigits + zeros > 0 ? 1 + fractionDigits + zeros : 0;

            char sign = 0;
            // A set sign bit writes '-', so negative zero keeps its '-'; otherwise the '+' or
            // space flag may supply a sign.
            if( result.negative )
            {
                sign = '-';
            }
            else if( pSpec->plus )
            {
                sign = '+';
            }
            else if( pSpec->space )
            {
                sign = ' ';
            }
            // Separators go into the integer part only: 1234.5 with the thousands flag and
            // precision 1 writes "1,234.5".
            const int64_t separators = pSpec->thousands ? ( integerDigits - 1 ) / 3 : 0;
            const int64_t total = ( sign != 0 ? 1 : 0 ) + integerDigits + separators + fractionLength;
            const int64_t pad = int64_t( pSpec->width ) - total;

            // Space padding goes before the sign, zero padding after it, and left-justified
            // padding after the number.
            const bool zeroPad = !pSpec->leftJustify && pSpec->padCharacter == '0';
            if( !pSpec->leftJustify && !zeroPad )
            {
                writeRepeated( pStream, ' ', pad );
            }
            if( sign != 0 )
            {
                pStream->writeByte( uint8_t( sign ) );
            }
            if( zeroPad )
            {
                writeRepeated( pStream, '0', pad );
            }
            for( int64_t index = 0; index < integerDigits; ++index )
            {
                const int64_t distance = integerDigits - index;
                if( separators != 0 && index != 0 && distance % 3 == 0 )
                {
                    pStream->writeByte( ',' );
                }
                pStream->writeByte( uint8_t( pDigits[ index ] ) );
            }
            if( fractionLength != 0 )
            {
                pStream->writeByte( '.' );
                pStream->writeBytes( pDigits + integerDigits, uint64_t( fractionDigits ) );
                writeRepeated( pStream, '0', zeros );
            }
            if( pSpec->leftJustify )
            {
                writeRepeated( pStream, ' ', pad );
            }
        }

        uint32_t getFractionDigits( const FormatSpecification* pSpec )
        {
            // A precision below 0 or above 100 asks for 100 fraction digits, the most the digit
            // buffers are sized for.
            return pSpec->precision < 0 || pSpec->precision > 100 ? 100u : uint32_t( pSpec->precision );
        }
    }  // namespace

    bool convertFloatToDigits( FloatDigits* pResult, char* pBuffer, size_t bufferSize, float value,
                               uint32_t fractionDigits )
    {
        uint32_t bits;
        memcpy( &bits, &value, 4u );
        *pResult = FloatDigits{ 0u, 0u, ( bits >> 31u ) != 0u, false };
        // A zero-size buffer answers false with nothing written.
        if( bufferSize == 0u )
        {
            return false;
        }
        // In the IEEE 754 single-precision layout, an all-ones exponent field means infinity (with
        // a zero mantissa) or NaN.
        const uint32_t exponentField = ( bits >> 23u ) & 0xffu;
        const uint32_t mantissaField = bits & 0x7fffffu;
        if( exponentField == 255u )
        {
            return writeSpecialText( pResult, pBuffer, bufferSize, mantissaField != 0u );
        }
        // value = mantissa * 2^exponent exactly.
        const uint32_t mantissa = exponentField == 0u ? mantissaField : ( mantissaField | 0x800000u );
        // Normal values add the implicit leading bit and subtract 127 + 23 = 150 from the field;
        // subnormals have no implicit bit and a fixed exponent of -149. 1.0f has field 127 and
        // mantissa 0, giving 2^23 · 2^-23.
        const int32_t exponent = exponentField == 0u ? -149 : int32_t( exponentField ) - 150;
        return convertBinaryToDigits( pResult, pBuffer, bufferSize, mantissa, exponent, fractionDigits );
    }

    bool convertDoubleToDigits( FloatDigits* pResult, char* pBuffer, size_t bufferSize, double value,
                                uint32_t fractionDigits )
    {
        uint64_t bits;
        memcpy( &bits, &value, 8u );
        *pResult = FloatDigits{ 0u, 0u, ( bits >> 63u ) != 0u, false };
        if( bufferSize == 0u )
        {
            return false;
        }
        const uint32_t exponentField = uint32_t( bits >> 52u ) & 0x7ffu;
        const uint64_t mantissaField = bits & 0xfffffffffffffull;
        if( exponentField == 0x7ffu )
        {
            return writeSpecialText( pResult, pBuffer, bufferSize, mantissaField != 0u );
        }
        // Works as for floats: the implicit bit is 2^52, the bias is 1023 + 52 = 1075, and the
        // subnormal exponent is -1074.
        const uint64_t mantissa = exponentField == 0u ? mantissaField : ( mantissaField | 0x10000000000000ull );
        const int32_t exponent = exponentField == 0u ? -1074 : int32_t( exponentField ) - 1075;
        return convertBinaryToDigits( pResult, pBuffer, bufferSize, mantissa, exponent, fractionDigits );
    }

    void formatFloat32( WriteStream* pStream, const FormatSpecification* pSpec, float value )
    {
        // Room for every digit a float can produce at precision 100, so the digits are always exact.
        char buffer[ 256 ];
        FloatDigits result;
        if( !convertFloatToDigits( &result, buffer, sizeof( buffer ), value, getFractionDigits( pSpec ) ) )
        {
            pStream->writeString( "<invalid>" );
            return;
        }
        writeFloatDigits( pStream, pSpec, result, buffer );
    }

    void formatFloat64( WriteStream* pStream, const FormatSpecification* pSpec, double value )
    {
        // The 309 integer digits of the largest double and 100 fraction digits.
        char buffer[ 512 ];
        FloatDigits result;
        if( !convertDoubleToDigits( &result, buffer, sizeof( buffer ), value, getFractionDigits( pSpec ) ) )
        {
            pStream->writeString( "<invalid>" );
            return;
        }
        writeFloatDigits( pStream, pSpec, result, buffer );
    }

    namespace
    {
        // A fixed memory stream that counts the bytes its own flush accepted. An error replaces the flush function,
        // so the count stops at the last byte that really reached the buffer; what follows the error is discarded.
        struct BufferFormatStream : MemoryWriteStream
        {
            uint64_t acceptedCount = 0u;

            // Passes the request to MemoryWriteStream::grow and adds the bytes it reports as taken
            // to acceptedCount.
            static uint64_t flushAccepted( WriteStream* pStream, uint64_t wanted )
            {
                BufferFormatStream* pSelf = static_cast< BufferFormatStream* >( pStream );
                const uint64_t taken = MemoryWriteStream::grow( pStream, wanted );
                pSelf->acceptedCount += taken;
                return taken;
            }
        };
    }

    FormatToBufferResult formatStringToBuffer( char* pBuffer, size_t size, const char* pFormat,
                                               const FormatArgument* pArguments, size_t count )
    {
        // A null or empty buffer fails at once with nothing written.
        if( pBuffer == nullptr || size == 0u )
        {
            return FormatToBufferResult{ ErrorId_BufferTooSmall, true };
        }
        BufferFormatStream stream;
        stream.open( pBuffer, size, nullptr, "<memory>" );
        stream.flushFunction = &BufferFormatStream::flushAccepted;
        formatString( &stream, &DefaultFormatSpecification, pFormat, pArguments, count );
        // The terminator is written through the stream like the text, so it is subject to the same
        // capacity.
        stream.writeByte( 0u );
        const ErrorId error = stream.error;
        if( error != ErrorId_Ok )
        {
            // On error the text ends after the last accepted byte, at most at size - 1, so the
            // buffer still ends in a terminator; the error is answered to the caller.
            const uint64_t kept = stream.acceptedCount < size - 1u ? stream.acceptedCount : size - 1u;
            pBuffer[ kept ] = '\0';
        }
        stream.close();
        return FormatToBufferResult{ error, true };
    }

    void formatErrorArgument( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const ErrorId error = *static_cast< const ErrorId* >( pValue );
        // Writes the error's text followed by its number in parentheses.
        formatString( pStream, pSpec, "%s(%u)", getErrorText( error ), uint32_t( error ) );
    }

    void formatMemoryBlock( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
    {
        const MemoryRange* pBlock = static_cast< const MemoryRange* >( pValue );
        // Writes "MB(", the address through %p, ':', the size with thousands separators, and ')'.
        formatString( pStream, pSpec, "MB(%p:%,zu)", pBlock->pData, pBlock->size );
    }

    void formatStringRangeArgument( WriteStream* pStream, const FormatSpecification* pSpec,
                                    const void* pValue )
    {
        // The range goes through formatTextRange, so quoting, width and precision apply as they do
        // for %s.
        formatTextRange( pStream, pSpec, *static_cast< const StringRange* >( pValue ) );
    }
}
