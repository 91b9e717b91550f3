/*
 * Reads characters, lines, booleans and numbers from a buffered ReadStream, decoding raw bytes or
 * UTF-8 into code points. Every reader goes through peekCharacter, which fills a one-character
 * look-ahead slot from decodeCharacter. Consuming a character means marking that slot empty, so
 * the character that ends a token stays for the next call. The first failure is kept in
 * readerError. After that, later reads answer 0 or false, and decodeCharacter hands the error back
 * without touching the stream. Integers are built digit by digit with overflow checks, while
 * decimals are collected into a short text and converted with strtod.
 */
#include "base/sources/global/text_reader.h"

#include "base/sources/global/unicode.h"

#include <cstdlib>
#include <cstring>

namespace quor
{
    namespace
    {
        // The look-ahead slot counts as empty when its state holds this code; any other state is
        // either a decoded character or a failure that is replayed.
        constexpr uint8_t LookAheadEmpty = ErrorId_InvalidState;
        // The longest number text readDouble collects; one more character is "out of memory".
        constexpr uint64_t DoubleTextCapacity = 31u;
        // parseDouble converts from a terminated copy on the stack.
        constexpr uint64_t ParseDoubleTextCapacity = 511u;

        bool isWhiteSpaceCodePoint( uint32_t c )
        {
            return ( c >= 0x09u && c <= 0x0Du ) || c == 0x20u || c == 0x85u || c == 0x1680u ||
                   ( c >= 0x2000u && c <= 0x200Bu ) || c == 0x2028u || c == 0x2029u || c == 0x202Fu ||
                   c == 0x205Fu || c == 0x3000u;
        }

        bool isDecimalDigit( uint32_t c )
        {
            return c >= '0' && c <= '9';
        }

        // The value of c as a digit of base (2, 10 or 16), or -1.
        int32_t getDigitValue( uint32_t c, uint32_t base )
        {
            int32_t value = -1;
            if( c >= '0' && c <= '9' )
            {
                value = int32_t( c - '0' );
            }
            else if( base == 16u && c >= 'a' && c <= 'f' )
            {
                value = int32_t( c - 'a' + 10u );
            }
            else if( base == 16u && c >= 'A' && c <= 'F' )
            {
                value = int32_t( c - 'A' + 10u );
            }
            // The base check rejects digits that are too large: in base 2, '7' gives 7, which is
            // not below 2, so the answer is -1.
            return value >= 0 && uint32_t( value ) < base ? value : -1;
        }

        char foldBoolCharacter( uint32_t c )
        {
            // Anything outside 1-127, including the 0 that readCharacter returns on failure, maps
            // to NUL, so it can never match a letter of "true" or "false".
            if( c < 1u || c > 127u )
            {
                return '\0';
            }
            return c >= 'A' && c <= 'Z' ? char( c + ( 'a' - 'A' ) ) : char( c );
        }

        // The platform's decimal conversion over a terminated text; false unless it takes the whole text.
        bool convertDecimalText( double* pValue, const char* pText, uint64_t length )
        {
            // An empty text fails. strtod must stop exactly at the terminator, so "1.5x" fails.
            // strtod skips leading white space itself.
            if( length == 0u )
            {
                return false;
            }
            char* pEnd = nullptr;
            const double value = strtod( pText, &pEnd );
            if( pEnd != pText + length )
            {
                return false;
            }
            *pValue = value;
            return true;
        }
    }

    // Starts with byte encoding, no error and an empty look-ahead; open resets the same state for
    // a new source.
    TextReader::TextReader()
        : TextStream()
        , encoding( TextEncoding_Bytes )
        , lineCount( 0u )
        , readerError( ErrorId_Ok )
        , lookAhead{ LookAheadEmpty, 0u }
        , allowNumberPrefixes( true )
    {
    }

    void TextReader::open( ReadStream* pSourceStream, uint32_t textEncoding, bool binary )
    {
        TextStream::open( pSourceStream, !binary );
        encoding = textEncoding;
        readerError = ErrorId_Ok;
        lineCount = 0u;
        lookAhead = TextReaderCharacter{ LookAheadEmpty, 0u };
        allowNumberPrefixes = true;
    }

    // Only the first error is kept, so the cause of a failure survives the follow-on errors it
    // triggers.
    void TextReader::setError( ErrorId code )
    {
        if( readerError == ErrorId_Ok )
        {
            readerError = code;
        }
    }

    bool TextReader::readStreamByte( uint8_t* pByte )
    {
        // Refills only when the buffer is used up and the stream has not failed yet; a failed
        // refill shows up in ReadStream::error.
        if( ReadStream::error == ErrorId_Ok && position >= size )
        {
            ReadStream::refill();
        }
        if( ReadStream::error != ErrorId_Ok )
        {
            return false;
        }
        *pByte = pBuffer[ position++ ];
        return true;
    }

    TextReaderCharacter TextReader::decodeCharacter()
    {
        // A recorded error is replayed as the character state, so peek-driven loops stop without
        // reading further bytes.
        if( readerError != ErrorId_Ok )
        {
            return TextReaderCharacter{ readerError, 0u };
        }
        if( encoding != TextEncoding_Bytes && encoding != TextEncoding_Utf8 )
        {
            return TextReaderCharacter{ ErrorId_NotSupported, 0u };
        }
        uint8_t lead = 0u;
        if( !readStreamByte( &lead ) )
        {
            return TextReaderCharacter{ ReadStream::error, 0u };
        }
        if( encoding == TextEncoding_Bytes )
        {
            return TextReaderCharacter{ ErrorId_Ok, lead };
        }
        // The lead byte gives the sequence length, and 0 means a byte that cannot start a
        // sequence. For example, the bytes 0xC3 0xA9 become ( 3 << 6 ) | 0x29 = 0xE9.
        const uint32_t length = getUtf8SequenceLength( lead );
        if( length == 0u )
        {
            return TextReaderCharacter{ ErrorId_InvalidStringEncoding, 0u };
        }
        uint32_t codePoint = getUtf8LeadPayload( lead, length );
        for( uint32_t index = 1u; index < length; ++index )
        {
            uint8_t next = 0u;
            if( !readStreamByte( &next ) )
            {
                // A stream failure in the middle of a sequence, the end included, drops the
                // partial character.
                return TextReaderCharacter{ ReadStream::error, 0u };
            }
            if( !isUtf8ContinuationByte( next ) )
            {
                return TextReaderCharacter{ ErrorId_InvalidStringEncoding, 0u };
            }
            codePoint = ( codePoint << 6 ) | ( next & 0x3Fu );
        }
        return TextReaderCharacter{ ErrorId_Ok, codePoint };
    }

    TextReaderCharacter TextReader::peekCharacter()
    {
        // Decodes at most once per filled slot; a failure sits in the slot as well, so repeated
        // peeks answer the same error.
        if( lookAhead.state == LookAheadEmpty )
        {
            lookAhead = decodeCharacter();
        }
        return lookAhead;
    }

    uint32_t TextReader::readCharacter()
    {
        const TextReaderCharacter next = peekCharacter();
        // The slot is emptied even on failure, so the next peek decodes again, and decodeCharacter
        // then replays readerError.
        lookAhead = TextReaderCharacter{ LookAheadEmpty, 0u };
        if( next.state != ErrorId_Ok )
        {
            setError( ErrorId( next.state ) );
            return 0u;
        }
        return next.character;
    }

    void TextReader::skipWhitespace()
    {
        for( ;; )
        {
            const TextReaderCharacter next = peekCharacter();
            // The end or a failure stays in the slot and is not recorded, so the next read reports
            // it.
            if( next.state != ErrorId_Ok || !isWhiteSpaceCodePoint( next.character ) )
            {
                return;
            }
            // Consumes the white space by emptying the slot directly, since the character is known
            // to be good.
            lookAhead.state = LookAheadEmpty;
        }
    }

    bool TextReader::skipLine()
    {
        for( ;; )
        {
            const TextReaderCharacter next = peekCharacter();
            if( next.state != ErrorId_Ok )
            {
                return false;
            }
            lookAhead.state = LookAheadEmpty;
            // The newline is consumed, but unlike in readLineInto, lineCount is not advanced here.
            if( next.character == '\n' )
            {
                return true;
            }
        }
    }

    bool TextReader::readLineInto( GrowableStringBuffer* pLine )
    {
        // Fails at once only when no decoded character waits in the slot and the stream has
        // already failed; a waiting character is still read first.
        if( lookAhead.state != ErrorId_Ok && ReadStream::error != ErrorId_Ok )
        {
            setError( ReadStream::error );
            return false;
        }
        bool readSomething = false;
        for( ;; )
        {
            const TextReaderCharacter next = peekCharacter();
            if( next.state != ErrorId_Ok )
            {
                // At the end of the source, a last line without a newline still counts as read;
                // the error is recorded only when nothing was read.
                if( !readSomething )
                {
                    setError( ErrorId( next.state ) );
                }
                return readSomething;
            }
            lookAhead.state = LookAheadEmpty;
            readSomething = true;
            const uint32_t c = next.character;
            if( c == '\n' )
            {
                lineCount += 1u;
                return true;
            }
            // Control characters other than tab are dropped, which also removes the '\r' of a
            // "\r\n" ending.
            if( c < 0x20u && c != '\t' )
            {
                continue;
            }
            // With byte encoding each value is appended as one Latin-1 character; with UTF-8 the
            // code point is re-encoded.
            const ErrorId appended = encoding == TextEncoding_Bytes ? pLine->appendLatin1( c )
                                                                    : pLine->appendCodePoint( c );
            if( appended != ErrorId_Ok )
            {
                // The line ends where the buffer is full; the rest of it stays in the stream.
                return true;
            }
        }
    }

    bool TextReader::readLine( char* pLineBuffer, uint64_t bufferSize )
    {
        if( pLineBuffer == nullptr || bufferSize == 0u )
        {
            return false;
        }
        GrowableStringBuffer line = {};
        line.pData = pLineBuffer;
        // One byte is held back for the terminator written below, so a buffer of size 1 always
        // yields an empty line.
        line.capacity = bufferSize - 1u;
        if( !readLineInto( &line ) )
        {
            return false;
        }
        pLineBuffer[ line.length ] = '\0';
        return true;
    }

    bool TextReader::readBool()
    {
        if( readerError != ErrorId_Ok )
        {
            return false;
        }
        skipWhitespace();
        char word[ 6 ] = {};
        // Exactly four characters are consumed before the first check. "TRUE" folds to "true",
        // while "False" needs a fifth read to compare against "false".
        for( int index = 0; index < 4; ++index )
        {
            word[ index ] = foldBoolCharacter( readCharacter() );
        }
        if( memcmp( word, "true", 4u ) == 0 )
        {
            return true;
        }
        word[ 4 ] = foldBoolCharacter( readCharacter() );
        if( memcmp( word, "false", 5u ) != 0 )
        {
            // A mismatch records a parse error; the characters already read are not put back.
            setError( ErrorId_ParseError );
        }
        return false;
    }

    // Skips white space and consumes one optional '+' (or '-' when allowed). The character after
    // it is consumed too and handed back as the first digit, so "- 5" fails.
    bool TextReader::readSign( uint32_t* pFirst, bool allowMinus )
    {
        skipWhitespace();
        uint32_t c = readCharacter();
        bool negative = false;
        if( c == '+' )
        {
            c = readCharacter();
        }
        else if( allowMinus && c == '-' )
        {
            negative = true;
            c = readCharacter();
        }
        *pFirst = c;
        return negative;
    }

    uint64_t TextReader::readDigits( uint32_t first, uint32_t base )
    {
        // The caller has already consumed this first character; if it is not a digit, the number
        // is an encoding error.
        const int32_t firstValue = getDigitValue( first, base );
        if( firstValue < 0 )
        {
            setError( ErrorId_InvalidNumberEncoding );
            return 0u;
        }
        uint64_t value = uint64_t( firstValue );
        for( ;; )
        {
            const TextReaderCharacter next = peekCharacter();
            if( next.state != ErrorId_Ok )
            {
                // The end of the source ends the number; any other failure discards it.
                if( next.state == ErrorId_EofReached )
                {
                    return value;
                }
                setError( ErrorId( next.state ) );
                return 0u;
            }
            const int32_t digit = getDigitValue( next.character, base );
            if( digit < 0 )
            {
                // The first non-digit stays in the look-ahead slot for the next read.
                return value;
            }
            lookAhead.state = LookAheadEmpty;
            // Checks that value * base + digit stays within 64 bits before computing it. In base
            // 10, value 1844674407370955161 with digit 5 passes and gives UINT64_MAX, while digit
            // 6 overflows.
            if( value > ( UINT64_MAX - uint64_t( digit ) ) / base )
            {
                setError( ErrorId_NumberOverflow );
                return 0u;
            }
            value = value * base + uint64_t( digit );
        }
    }

    uint64_t TextReader::readPrefixedDigits( uint32_t base )
    {
        // readUnsigned has already consumed the '0' and the prefix letter, so the digit right
        // after them is the first one.
        return readDigits( readCharacter(), base );
    }

    int64_t TextReader::readSigned( int64_t minimum, int64_t maximum )
    {
        if( readerError != ErrorId_Ok )
        {
            return 0;
        }
        uint32_t first = 0u;
        const bool negative = readSign( &first, true );
        const uint64_t magnitude = readerError == ErrorId_Ok ? readDigits( first, 10u ) : 0u;
        if( readerError != ErrorId_Ok )
        {
            return 0;
        }
        // The magnitude must fit the positive range, so the most negative 64-bit value itself overflows.
        if( magnitude > uint64_t( INT64_MAX ) )
        {
            setError( ErrorId_NumberOverflow );
            return 0;
        }
        // Example: readInt8 on "-128" gives magnitude 128 and value -128, which is inside the
        // range, while "200" fails the range check.
        const int64_t value = negative ? -int64_t( magnitude ) : int64_t( magnitude );
        if( value < minimum || value > maximum )
        {
            setError( ErrorId_NumberOverflow );
            return 0;
        }
        return value;
    }

    uint64_t TextReader::readUnsigned( uint64_t maximum )
    {
        if( readerError != ErrorId_Ok )
        {
            return 0u;
        }
        uint32_t first = 0u;
        readSign( &first, false );
        if( readerError != ErrorId_Ok )
        {
            return 0u;
        }
        uint64_t value = 0u;
        // A prefix is looked for only when prefixes are allowed and the first digit is '0';
        // otherwise the empty state keeps both branches off. So "0b101" gives 5 and "012" gives
        // decimal 12.
        const TextReaderCharacter next =
            allowNumberPrefixes && first == '0' ? peekCharacter() : TextReaderCharacter{ LookAheadEmpty, 0u };
        if( next.state == ErrorId_Ok && ( next.character == 'b' || next.character == 'B' ) )
        {
            lookAhead.state = LookAheadEmpty;
            value = readPrefixedDigits( 2u );
        }
        else if( next.state == ErrorId_Ok && ( next.character == 'x' || next.character == 'X' ) )
        {
            lookAhead.state = LookAheadEmpty;
            value = readPrefixedDigits( 16u );
        }
        else
        {
            value = readDigits( first, 10u );
        }
        return limitUnsigned( value, maximum );
    }

    uint64_t TextReader::readRadix( uint32_t base, uint64_t maximum )
    {
        if( readerError != ErrorId_Ok )
        {
            return 0u;
        }
        uint32_t first = 0u;
        // Only '+' is skipped, and no "0x" or "0b" prefix is recognised. Reading "0x1F" in base 16
        // gives 0 and leaves 'x' in the slot.
        readSign( &first, false );
        const uint64_t value = readerError == ErrorId_Ok ? readDigits( first, base ) : 0u;
        return limitUnsigned( value, maximum );
    }

    // Applies the caller's maximum: an earlier failure turns into 0, and a larger value turns into
    // an overflow error.
    uint64_t TextReader::limitUnsigned( uint64_t value, uint64_t maximum )
    {
        if( readerError != ErrorId_Ok )
        {
            return 0u;
        }
        if( value > maximum )
        {
            setError( ErrorId_NumberOverflow );
            return 0u;
        }
        return value;
    }

    // Each narrow reader passes its own type's limits, so the cast never alters a value that got
    // through.
    int8_t TextReader::readInt8() { return int8_t( readSigned( INT8_MIN, INT8_MAX ) ); }
    int16_t TextReader::readInt16() { return int16_t( readSigned( INT16_MIN, INT16_MAX ) ); }
    int32_t TextReader::readInt32() { return int32_t( readSigned( INT32_MIN, INT32_MAX ) ); }
    int64_t TextReader::readInt64() { return readSigned( INT64_MIN, INT64_MAX ); }
    uint8_t TextReader::readUint8() { return uint8_t( readUnsigned( UINT8_MAX ) ); }
    uint16_t TextReader::readUint16() { return uint16_t( readUnsigned( UINT16_MAX ) ); }
    uint32_t TextReader::readUint32() { return uint32_t( readUnsigned( UINT32_MAX ) ); }
    uint64_t TextReader::readUint64() { return readUnsigned( UINT64_MAX ); }
    uint32_t TextReader::readHexUint32() { return uint32_t( readRadix( 16u, UINT32_MAX ) ); }
    uint64_t TextReader::readHexUint64() { return readRadix( 16u, UINT64_MAX ); }
    uint32_t TextReader::readBinaryUint32() { return uint32_t( readRadix( 2u, UINT32_MAX ) ); }
    uint64_t TextReader::readBinaryUint64() { return readRadix( 2u, UINT64_MAX ); }

    double TextReader::readDouble()
    {
        if( readerError != ErrorId_Ok )
        {
            return 0.0;
        }
        skipWhitespace();
        // Holds up to DoubleTextCapacity characters plus the terminator added before conversion.
        char text[ DoubleTextCapacity + 1u ];
        uint64_t length = 0u;
        bool broken = false;

        // The next character, or 0 at the end (a failure other than the end breaks the number).
        auto peekNext = [ & ]() -> uint32_t {
            const TextReaderCharacter next = peekCharacter();
            if( next.state != ErrorId_Ok )
            {
                if( next.state != ErrorId_EofReached )
                {
                    broken = true;
                }
                return 0u;
            }
            return next.character;
        };
        auto accept = [ & ]( uint32_t c ) -> bool {
            if( length == DoubleTextCapacity )
            {
                setError( ErrorId_OutOfMemory );
                return false;
            }
            text[ length++ ] = char( c );
            lookAhead.state = LookAheadEmpty;
            return true;
        };
        // At least one digit, then all that follow.
        auto acceptDigits = [ & ]() -> bool {
            uint32_t c = peekNext();
            if( !isDecimalDigit( c ) )
            {
                broken = true;
                return false;
            }
            while( isDecimalDigit( c ) )
            {
                if( !accept( c ) )
                {
                    return false;
                }
                c = peekNext();
            }
            return true;
        };

        // The accepted shape is an optional '-', then a single '0' or a run of digits, then an
        // optional '.' with digits, then an optional exponent with sign and digits. "-0.25e+3x"
        // collects "-0.25e+3" and leaves 'x'; a leading '+' is not accepted.
        uint32_t c = peekNext();
        if( c == '-' )
        {
            if( !accept( c ) )
            {
                return 0.0;
            }
            c = peekNext();
        }
        bool complete = false;
        if( c == '0' )
        {
            if( !accept( c ) )
            {
                return 0.0;
            }
            // After a leading zero only a fraction may follow.
            complete = peekNext() != '.';
        }
        else if( !acceptDigits() )
        {
            // acceptDigits has already marked a missing first digit as broken; completing here
            // only skips the fraction and exponent, so the error below reports it.
            complete = true;
        }
        // Skipped once the text is too long or broken, so no character past the failure is
        // consumed.
        if( !complete && readerError == ErrorId_Ok && !broken )
        {
            c = peekNext();
            if( c == '.' )
            {
                if( accept( c ) )
                {
                    // A '.' needs at least one digit after it, so "1." and "1.e5" are broken.
                    acceptDigits();
                }
                c = peekNext();
            }
            if( readerError == ErrorId_Ok && !broken && ( c == 'e' || c == 'E' ) )
            {
                if( accept( c ) )
                {
                    c = peekNext();
                    // accept runs only when a sign is present, because of the short-circuit.
                    if( ( c == '+' || c == '-' ) && !accept( c ) )
                    {
                        return 0.0;
                    }
                    acceptDigits();
                }
            }
        }
        if( broken )
        {
            // A broken shape records an error even when the collected text would convert, e.g.
            // "1." would.
            setError( ErrorId_InvalidNumberEncoding );
        }
        if( readerError != ErrorId_Ok )
        {
            return 0.0;
        }
        text[ length ] = '\0';
        double value = 0.0;
        // convertDecimalText still requires strtod to take the whole collected text.
        if( !convertDecimalText( &value, text, length ) )
        {
            setError( ErrorId_InvalidNumberEncoding );
            return 0.0;
        }
        return value;
    }

    float TextReader::readFloat()
    {
        // Any error still yields 0, converted to float.
        return float( readDouble() );
    }

    double TextReader::parseDouble( StringRange range )
    {
        // A null or reversed range counts as empty, which convertDecimalText rejects with an
        // error.
        const uint64_t length = range.pBegin != nullptr && range.pEnd > range.pBegin ? range.getLength() : 0u;
        char text[ ParseDoubleTextCapacity + 1u ];
        double value = 0.0;
        // Unlike readDouble, the shape is not checked here, so anything strtod takes over the
        // whole text is accepted. Texts longer than ParseDoubleTextCapacity, or texts with a NUL
        // inside, are rejected before copying.
        if( length <= ParseDoubleTextCapacity && memchr( range.pBegin, 0, length ) == nullptr )
        {
            if( length != 0u )
            {
                memcpy( text, range.pBegin, length );
            }
            text[ length ] = '\0';
            if( convertDecimalText( &value, text, length ) )
            {
                return value;
            }
        }
        // Failures go through setError like stream reads, so an earlier error is not overwritten.
        setError( ErrorId_InvalidNumberEncoding );
        return 0.0;
    }
}
