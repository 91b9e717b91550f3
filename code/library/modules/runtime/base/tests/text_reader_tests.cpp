/*
 * Tests for the carriage-return filtering text stream and for the text reader that decodes
 * characters, lines, booleans, integers and floating-point numbers from a byte stream. Most reader
 * tests build a ReaderFixture, whose source hands out three bytes per read so every token crosses
 * refills. After each parse a test checks the value and the reader's sticky error, and then uses
 * rest() to check exactly how many characters the parse consumed. rest() puts back the reader's
 * one-character look-ahead and then drains the reader itself as a byte stream.
 */
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/text_reader.h"
#include "base/sources/global/text_stream.h"

#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace quor
{
    using test::ChunkReadStream;

    namespace
    {
        std::vector< uint8_t > bytesOf( const std::string& text )
        {
            return std::vector< uint8_t >( text.begin(), text.end() );
        }

        // Reads one byte at a time until the stream reports an error, which is also how it reports
        // the end. The byte returned with that error is dropped, so the result holds only the
        // bytes read successfully.
        std::string readAllBytes( ReadStream* pStream )
        {
            std::string text;
            for( ;; )
            {
                const uint8_t byte = pStream->readByte();
                if( pStream->hasError() )
                {
                    return text;
                }
                text.push_back( char( byte ) );
            }
        }

        // A reader over a text, delivered in small windows so that every read crosses refills.
        struct ReaderFixture
        {
            ChunkReadStream source;
            TextReader reader;

            explicit ReaderFixture( const std::string& text, uint32_t encoding = TextEncoding_Bytes,
                                    bool binary = false, uint64_t chunk = 3u )
                : source( bytesOf( text ), chunk, false )
            {
                reader.open( &source, encoding, binary );
            }

            // What the reader has not consumed yet: the look-ahead (as a byte) and the stream's bytes, also after
            // an error of the reader.
            std::string rest()
            {
                std::string text;
                // The look-ahead counts as unread input only when its state is Ok. After an end of
                // input or a decoding error it holds no character.
                if( reader.lookAhead.state == ErrorId_Ok )
                {
                    text.push_back( char( reader.lookAhead.character ) );
                }
                // The reader is itself read as a byte stream here, so the bytes come after the
                // look-ahead in input order.
                return text + readAllBytes( &reader );
            }
        };
    }

    TEST( TextStream, TextModeDropsCarriageReturns )
    {
        // In text mode every carriage return is removed, not only those before a line feed: the
        // trailing lone '\r' also disappears, giving "a\nb".
        ChunkReadStream source( { 'a', '\r', '\n', 'b', '\r' }, 2u, false );
        TextStream stream( &source, true );
        EXPECT_STREQ( "TextStream", stream.pName );
        EXPECT_EQ( "a\nb", readAllBytes( &stream ) );
        EXPECT_EQ( ErrorId_EofReached, stream.error );

        ChunkReadStream binarySource( { 'a', '\r', '\n', 'b', '\r' }, 2u, false );
        TextStream binary( &binarySource, false );
        EXPECT_EQ( "a\r\nb\r", readAllBytes( &binary ) );
        EXPECT_EQ( ErrorId_EofReached, binary.error );
    }

    TEST( TextStream, WindowOfOnlyCarriageReturnsIsSkipped )
    {
        // With two-byte windows, the first two refills hold only carriage returns and yield
        // nothing. The stream has to keep refilling instead of reporting the end.
        ChunkReadStream source( bytesOf( "\r\r\r\r\rx\r\ry" ), 2u, false );
        TextStream stream( &source, true );
        EXPECT_EQ( "xy", readAllBytes( &stream ) );
    }

    TEST( TextStream, LargeTextPassesThroughTheBuffer )
    {
        std::string input;
        std::string expected;
        // 3000 repetitions make 12000 input bytes, so the stream's buffer must be refilled many
        // times.
        for( int index = 0; index < 3000; ++index )
        {
            input += "ab\r\n";
            expected += "ab\n";
        }
        MemoryReadStream source( input.data(), input.size(), "text" );
        TextStream stream( &source, true );
        EXPECT_EQ( expected, readAllBytes( &stream ) );
    }

    TEST( TextStream, TakesOverTheErrorOfAFailedSource )
    {
        MemoryReadStream source( "abc", 3u, "text" );
        source.setError( ErrorId_ReadError );
        // The source's error is copied when the stream is built, in both modes. Reads then fail at
        // once and return 0.
        TextStream shared( &source, false );
        EXPECT_EQ( ErrorId_ReadError, shared.error );
        EXPECT_EQ( 0u, shared.readByte() );
        TextStream text( &source, true );
        EXPECT_EQ( ErrorId_ReadError, text.error );

        // A closed stream reads what it holds, then fails.
        const std::string big( 3000u, 'a' );
        MemoryReadStream bigSource( big.data(), big.size(), "big" );
        TextStream closed( &bigSource, true );
        closed.close();
        // Of the 3000 bytes, only the 2048 the stream already holds when it is closed come out.
        // The next read fails with ErrorId_InvalidState.
        EXPECT_EQ( 2048u, readAllBytes( &closed ).size() );
        EXPECT_EQ( ErrorId_InvalidState, closed.error );
    }

    TEST( TextStream, SharedModeStartsAtTheSourcesPosition )
    {
        MemoryReadStream source( "skip:rest", 9u, "text" );
        char skipped[ 5 ];
        source.readBytes( skipped, 5u );
        // In the mode without filtering, the stream reads on from where the source stands, after
        // the five bytes already taken.
        TextStream stream( &source, false );
        EXPECT_EQ( "rest", readAllBytes( &stream ) );
    }

    TEST( TextReader, Utf8CharactersAndTheirErrors )
    {
        // The four characters use UTF-8 sequences of one, two, three and four bytes.
        ReaderFixture fixture( "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", TextEncoding_Utf8 );
        EXPECT_EQ( 'a', fixture.reader.readCharacter() );
        EXPECT_EQ( 0xE9u, fixture.reader.readCharacter() );
        EXPECT_EQ( 0x20ACu, fixture.reader.readCharacter() );
        EXPECT_EQ( 0x1F600u, fixture.reader.readCharacter() );
        // Peeking at the end reports ErrorId_EofReached in the returned character only. The
        // following read returns 0 and records the error in the reader.
        const TextReaderCharacter end = fixture.reader.peekCharacter();
        EXPECT_EQ( ErrorId_EofReached, end.state );
        EXPECT_EQ( ErrorId_Ok, fixture.reader.getError() );  // a peek stores nothing
        EXPECT_EQ( 0u, fixture.reader.readCharacter() );
        EXPECT_EQ( ErrorId_EofReached, fixture.reader.getError() );

        struct Case
        {
            const char* pText;
            uint8_t state;
        };
        // A stray continuation byte, a byte that cannot start a sequence, and a lead byte followed
        // by a non-continuation byte are encoding errors. A sequence cut off by the end of input
        // reports the end instead.
        const Case cases[] = { { "\x80", ErrorId_InvalidStringEncoding },
                               { "\xF8", ErrorId_InvalidStringEncoding },
                               { "\xC3\x41", ErrorId_InvalidStringEncoding },
                               { "\xE2\x82", ErrorId_EofReached } };
        for( const Case& c : cases )
        {
            ReaderFixture broken( c.pText, TextEncoding_Utf8 );
            EXPECT_EQ( c.state, broken.reader.peekCharacter().state ) << c.pText;
        }

        // Encoding value 2 is not one the reader supports, so even the first peek fails.
        ReaderFixture unsupported( "abc", 2u );
        EXPECT_EQ( ErrorId_NotSupported, unsupported.reader.peekCharacter().state );
        // With the default byte encoding, each byte is one character, so the two-byte sequence
        // yields 0xC3 first.
        ReaderFixture bytes( "\xC3\xA9" );
        EXPECT_EQ( 0xC3u, bytes.reader.readCharacter() );
    }

    TEST( TextReader, SkipWhitespaceKnowsUnicodeSpaces )
    {
        // The multi-byte sequences before x are all skipped, so white space is judged on decoded
        // characters, not on single bytes.
        ReaderFixture fixture( " \t\xE3\x80\x80\xE2\x80\x8B\xC2\x85x \xC2\xA0y", TextEncoding_Utf8 );
        fixture.reader.skipWhitespace();
        EXPECT_EQ( 'x', fixture.reader.readCharacter() );
        fixture.reader.skipWhitespace();
        EXPECT_EQ( 0xA0u, fixture.reader.peekCharacter().character );  // no-break space is not white space
    }

    TEST( TextReader, LinesDropControlCharactersAndCountLineFeeds )
    {
        // Carriage returns and the 0x01 byte are dropped from lines, while the tab is kept.
        // lineCount counts only the three line feeds, because the last line ends at the end of
        // input.
        ReaderFixture fixture( "one\r\n\ttwo\x01\n\nlast", TextEncoding_Utf8 );
        char line[ 16 ];
        EXPECT_TRUE( fixture.reader.readLine( line, sizeof( line ) ) );
        EXPECT_STREQ( "one", line );
        EXPECT_TRUE( fixture.reader.readLine( line, sizeof( line ) ) );
        EXPECT_STREQ( "\ttwo", line );
        EXPECT_TRUE( fixture.reader.readLine( line, sizeof( line ) ) );
        EXPECT_STREQ( "", line );
        EXPECT_TRUE( fixture.reader.readLine( line, sizeof( line ) ) );
        EXPECT_STREQ( "last", line );
        EXPECT_EQ( 3u, fixture.reader.lineCount );
        strcpy( line, "untouched" );
        // At the end of input readLine returns false and leaves the caller's buffer as it was.
        EXPECT_FALSE( fixture.reader.readLine( line, sizeof( line ) ) );
        EXPECT_STREQ( "untouched", line );
        EXPECT_EQ( ErrorId_EofReached, fixture.reader.getError() );

        // In binary mode the carriage return reaches the reader, which drops it from the line.
        ReaderFixture binary( "a\r\nb", TextEncoding_Bytes, true );
        EXPECT_TRUE( binary.reader.readLine( line, sizeof( line ) ) );
        EXPECT_STREQ( "a", line );
    }

    TEST( TextReader, LineThatDoesNotFitLosesOneCharacter )
    {
        // A buffer of 4 holds three characters and the terminator. 'd' is consumed and lost, and
        // the rest of the line stays unread for the next call.
        ReaderFixture fixture( "abcdef\nnext" );
        char line[ 4 ];
        EXPECT_TRUE( fixture.reader.readLine( line, sizeof( line ) ) );
        EXPECT_STREQ( "abc", line );
        EXPECT_EQ( "ef\nnext", fixture.rest() );
    }

    TEST( TextReader, LineIntoAGrowableBufferEncodesUtf8 )
    {
        ReaderFixture fixture( "\xE2\x82\xAC x\n", TextEncoding_Utf8 );
        std::vector< char > storage( 2u );
        struct Buffer : GrowableStringBuffer
        {
            std::vector< char >* pStorage;
        } buffer = {};
        buffer.pStorage = &storage;
        buffer.pData = storage.data();
        buffer.capacity = storage.size();
        // The reader passes the needed length negated. This callback resizes the vector to that
        // length and updates the buffer to point at the new storage.
        buffer.growFunction = []( GrowableStringBuffer* pBuffer, int64_t negatedLength ) {
            Buffer* pSelf = static_cast< Buffer* >( pBuffer );
            pSelf->pStorage->resize( uint64_t( -negatedLength ) );
            pSelf->pData = pSelf->pStorage->data();
            pSelf->capacity = pSelf->pStorage->size();
            return true;
        };
        EXPECT_TRUE( fixture.reader.readLineInto( &buffer ) );
        // The two-byte starting capacity forces growth. The euro sign is stored as its three UTF-8
        // bytes, and the line feed is not part of the length.
        EXPECT_EQ( "\xE2\x82\xAC x", std::string( buffer.pData, buffer.length ) );
    }

    TEST( TextReader, SkipLine )
    {
        ReaderFixture fixture( "first\nsecond" );
        EXPECT_TRUE( fixture.reader.skipLine() );
        // The second call consumes "second" but meets the end of input instead of a line feed, so
        // it returns false.
        EXPECT_FALSE( fixture.reader.skipLine() );
        EXPECT_EQ( "", fixture.rest() );
    }

    TEST( TextReader, Bools )
    {
        struct Case
        {
            const char* pText;
            bool value;
            uint8_t error;
            const char* pRest;
        };
        // Matching ignores case and skips leading spaces. The rest strings show that a match stops
        // right after the word. On a mismatch, five characters ("maybe", or "tru" plus two bytes)
        // are consumed before ErrorId_ParseError, and a text shorter than that runs into
        // ErrorId_EofReached.
        const Case cases[] = {
            { "  TRUE!", true, ErrorId_Ok, "!" },
            { "true", true, ErrorId_Ok, "" },
            { "False;", false, ErrorId_Ok, ";" },
            { "maybe?", false, ErrorId_ParseError, "?" },  // five characters consumed
            { "yes", false, ErrorId_EofReached, "" },
            { "tru\xC3\xA9x", false, ErrorId_ParseError, "x" },
        };
        for( const Case& c : cases )
        {
            ReaderFixture fixture( c.pText );
            EXPECT_EQ( c.value, fixture.reader.readBool() ) << c.pText;
            EXPECT_EQ( c.error, fixture.reader.getError() ) << c.pText;
            EXPECT_EQ( c.pRest, fixture.rest() ) << c.pText;
        }
    }

    TEST( TextReader, SignedDecimals )
    {
        struct Case
        {
            const char* pText;
            int kind;  // 8, 16, 32 or 64 bits
            int64_t value;
            uint8_t error;
            const char* pRest;
        };
        // A second sign is an encoding error that consumes only the first '-'. The most negative
        // 32-bit value is accepted, but the most negative 64-bit value overflows. "0x10" reads 0
        // and leaves "x10", because signed reads take no prefix.
        const Case cases[] = {
            { " -5x", 64, -5, ErrorId_Ok, "x" },
            { "--5", 64, 0, ErrorId_InvalidNumberEncoding, "5" },
            { "+17", 32, 17, ErrorId_Ok, "" },
            { "200", 8, 0, ErrorId_NumberOverflow, "" },
            { "-128", 8, -128, ErrorId_Ok, "" },
            { "32768", 16, 0, ErrorId_NumberOverflow, "" },
            { "-2147483648", 32, INT32_MIN, ErrorId_Ok, "" },
            { "2147483648", 32, 0, ErrorId_NumberOverflow, "" },
            { "9223372036854775807;", 64, INT64_MAX, ErrorId_Ok, ";" },
            { "-9223372036854775808", 64, 0, ErrorId_NumberOverflow, "" },
            { "x", 32, 0, ErrorId_InvalidNumberEncoding, "" },
            { "", 32, 0, ErrorId_EofReached, "" },
            { "0x10", 32, 0, ErrorId_Ok, "x10" },  // prefixes only on unsigned reads
        };
        for( const Case& c : cases )
        {
            ReaderFixture fixture( c.pText );
            int64_t value = 0;
            switch( c.kind )
            {
                case 8: value = fixture.reader.readInt8(); break;
                case 16: value = fixture.reader.readInt16(); break;
                case 32: value = fixture.reader.readInt32(); break;
                default: value = fixture.reader.readInt64(); break;
            }
            EXPECT_EQ( c.value, value ) << c.pText;
            EXPECT_EQ( c.error, fixture.reader.getError() ) << c.pText;
            // After an overflow the tests do not pin how much input was consumed.
            if( c.error != ErrorId_NumberOverflow )
            {
                EXPECT_EQ( c.pRest, fixture.rest() ) << c.pText;
            }
        }
    }

    TEST( TextReader, UnsignedDecimalsAndPrefixes )
    {
        struct Case
        {
            const char* pText;
            int kind;
            bool prefixes;
            uint64_t value;
            uint8_t error;
            const char* pRest;
        };
        // Prefixes ignore case, and turning them off makes "0x1F" read 0 and leave "x1F". A bad
        // digit after "0x" is consumed with the error, and so is the '-' in "-1". "007" is decimal
        // 7, and "+" is accepted.
        const Case cases[] = {
            { "0x1F", 32, true, 31u, ErrorId_Ok, "" },
            { "0x1F", 32, false, 0u, ErrorId_Ok, "x1F" },
            { "0B101 ", 8, true, 5u, ErrorId_Ok, " " },
            { "0xg", 32, true, 0u, ErrorId_InvalidNumberEncoding, "" },
            { "+42u", 32, true, 42u, ErrorId_Ok, "u" },
            { "-1", 32, true, 0u, ErrorId_InvalidNumberEncoding, "1" },
            { "256", 8, true, 0u, ErrorId_NumberOverflow, "" },
            { "65535", 16, true, 65535u, ErrorId_Ok, "" },
            { "0x100000000", 32, true, 0u, ErrorId_NumberOverflow, "" },
            { "18446744073709551615", 64, true, UINT64_MAX, ErrorId_Ok, "" },
            { "18446744073709551616", 64, true, 0u, ErrorId_NumberOverflow, "" },
            { "184467440737095516150", 64, true, 0u, ErrorId_NumberOverflow, "" },
            { "0xFFFFFFFFFFFFFFFF", 64, true, UINT64_MAX, ErrorId_Ok, "" },
            { "007", 32, true, 7u, ErrorId_Ok, "" },
        };
        for( const Case& c : cases )
        {
            ReaderFixture fixture( c.pText );
            if( !c.prefixes )
            {
                fixture.reader.disableNumberPrefixes();
            }
            uint64_t value = 0u;
            switch( c.kind )
            {
                case 8: value = fixture.reader.readUint8(); break;
                case 16: value = fixture.reader.readUint16(); break;
                case 32: value = fixture.reader.readUint32(); break;
                default: value = fixture.reader.readUint64(); break;
            }
            EXPECT_EQ( c.value, value ) << c.pText;
            EXPECT_EQ( c.error, fixture.reader.getError() ) << c.pText;
            if( c.error != ErrorId_NumberOverflow )
            {
                EXPECT_EQ( c.pRest, fixture.rest() ) << c.pText;
            }
        }
    }

    TEST( TextReader, HexadecimalAndBinary )
    {
        ReaderFixture fixture( " +ffFF 0x12 1012 11111111111111111111111111111111 100000000" );
        EXPECT_EQ( 0xFFFFu, fixture.reader.readHexUint32() );
        // Hexadecimal reads take no "0x" prefix, so this read ends with the 0 before the x.
        EXPECT_EQ( 0u, fixture.reader.readHexUint64() );  // the x ends the number after its 0
        EXPECT_EQ( "x12 1012 11111111111111111111111111111111 100000000", fixture.rest().substr( 0u, 51u ) );

        ReaderFixture binary( "1012 11111111111111111111111111111111 100000000000000000000000000000000" );
        // Binary digits stop at '2': "101" gives 5. Thirty-two ones give UINT32_MAX, and a 1
        // followed by 32 zeros is 2^32, which overflows.
        EXPECT_EQ( 5u, binary.reader.readBinaryUint32() );
        EXPECT_EQ( '2', char( binary.reader.readCharacter() ) );
        EXPECT_EQ( UINT32_MAX, binary.reader.readBinaryUint32() );
        EXPECT_EQ( 0u, binary.reader.readBinaryUint32() );
        EXPECT_EQ( ErrorId_NumberOverflow, binary.reader.getError() );

        ReaderFixture big( "FFFFFFFFFFFFFFFF 1FFFFFFFFFFFFFFFF" );
        EXPECT_EQ( UINT64_MAX, big.reader.readHexUint64() );
        // Seventeen hexadecimal digits exceed 64 bits.
        EXPECT_EQ( 0u, big.reader.readHexUint64() );
        EXPECT_EQ( ErrorId_NumberOverflow, big.reader.getError() );

        ReaderFixture notHex( "g" );
        EXPECT_EQ( 0u, notHex.reader.readHexUint32() );
        EXPECT_EQ( ErrorId_InvalidNumberEncoding, notHex.reader.getError() );
    }

    TEST( TextReader, FirstErrorSticks )
    {
        ReaderFixture fixture( "x 12" );
        EXPECT_EQ( 0, fixture.reader.readInt32() );
        EXPECT_EQ( ErrorId_InvalidNumberEncoding, fixture.reader.getError() );
        // Once an error is set, every later read returns zero or false. setError does not replace
        // the first error.
        EXPECT_EQ( 0, fixture.reader.readInt32() );
        EXPECT_FALSE( fixture.reader.readBool() );
        EXPECT_EQ( 0.0, fixture.reader.readDouble() );
        fixture.reader.setError( ErrorId_ReadError );
        EXPECT_EQ( ErrorId_InvalidNumberEncoding, fixture.reader.getError() );
    }

    TEST( TextReader, DoublesMatchTheReferenceConversion )
    {
        const char* const texts[] = { "0",         "-0",       "1",          "123456789",  "0.1",
                                      "-3.25",     "1e5",      "1E-5",       "2.5e+300",   "1e308",
                                      "4.9e-324",  "0.000001", "9007199254740993",          "1.7976931348623157e308",
                                      "2.2250738585072014e-308" };
        for( const char* pText : texts )
        {
            ReaderFixture fixture( std::string( pText ) + ";" );
            const double value = fixture.reader.readDouble();
            double expected = 0.0;
            const std::from_chars_result reference = std::from_chars( pText, pText + strlen( pText ), expected );
            ASSERT_EQ( std::errc(), reference.ec ) << pText;
            EXPECT_EQ( ErrorId_Ok, fixture.reader.getError() ) << pText;
            // Comparing bits checks the sign of "-0" and exact rounding, including the halfway
            // case 9007199254740993 and the smallest subnormal value 4.9e-324. The ';' after each
            // text checks that the number ends exactly there.
            EXPECT_EQ( 0, memcmp( &expected, &value, sizeof( value ) ) ) << pText;
            EXPECT_EQ( ";", fixture.rest() ) << pText;
        }
    }

    TEST( TextReader, DoubleShapes )
    {
        struct Case
        {
            const char* pText;
            double value;
            uint8_t error;
            const char* pRest;
        };
        // After a leading zero, only a '.' continues the number, so "01.5" and "0e5" read 0. A '.'
        // needs a digit after it, and a number must begin with a digit. Thirty-one digits are
        // accepted. A 32nd digit fails with ErrorId_OutOfMemory and is left unread.
        const Case cases[] = {
            { "01.5", 0.0, ErrorId_Ok, "1.5" },
            { "0e5", 0.0, ErrorId_Ok, "e5" },
            { "0.5e1x", 5.0, ErrorId_Ok, "x" },
            { "1.e5", 0.0, ErrorId_InvalidNumberEncoding, "e5" },
            { "1e5;", 100000.0, ErrorId_Ok, ";" },
            { "-", 0.0, ErrorId_InvalidNumberEncoding, "" },
            { "- 1", 0.0, ErrorId_InvalidNumberEncoding, " 1" },
            { "1e+", 0.0, ErrorId_InvalidNumberEncoding, "" },
            { ".5", 0.0, ErrorId_InvalidNumberEncoding, ".5" },
            { "  7.", 0.0, ErrorId_InvalidNumberEncoding, "" },
            { "1234567890123456789012345678901", 1234567890123456789012345678901.0, ErrorId_Ok, "" },
            { "12345678901234567890123456789012", 0.0, ErrorId_OutOfMemory, "2" },
        };
        for( const Case& c : cases )
        {
            ReaderFixture fixture( c.pText );
            EXPECT_EQ( c.value, fixture.reader.readDouble() ) << c.pText;
            EXPECT_EQ( c.error, fixture.reader.getError() ) << c.pText;
            EXPECT_EQ( c.pRest, fixture.rest() ) << c.pText;
        }

        ReaderFixture single( "0.1" );
        // readFloat rounds the value to single precision, so the result equals 0.1f and not the
        // double 0.1.
        EXPECT_EQ( 0.1f, single.reader.readFloat() );
    }

    TEST( TextReader, ParseDoubleNeedsTheWholeRange )
    {
        TextReader reader;
        const char* pText = "2.5 rest";
        // parseDouble works on a range with no stream behind it and succeeds only if the number
        // uses the whole range. The trailing space makes the four-character range fail, and an
        // empty range fails too.
        EXPECT_EQ( 2.5, reader.parseDouble( StringRange{ pText, pText + 3 } ) );
        EXPECT_EQ( ErrorId_Ok, reader.getError() );
        EXPECT_EQ( 0.0, reader.parseDouble( StringRange{ pText, pText + 4 } ) );
        EXPECT_EQ( ErrorId_InvalidNumberEncoding, reader.getError() );
        TextReader other;
        EXPECT_EQ( 0.0, other.parseDouble( StringRange{ pText, pText } ) );
        EXPECT_EQ( ErrorId_InvalidNumberEncoding, other.getError() );
    }
}
