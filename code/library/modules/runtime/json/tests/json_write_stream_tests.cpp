/*
 * Checks JsonWriteStream output byte for byte. writeDocument constructs a writer over an in-memory
 * string stream, runs a callback of begin, write and end calls, destroys the writer and returns
 * the text, expecting the stream's error to stay ErrorId_Ok. The fixture document is compared
 * against stored pretty and compact files and is also fed to python3's json.tool as an independent
 * parser. The other tests cover empty containers, number and special-value formatting, escaping,
 * long formatted strings, misuse that must set ErrorId_InvalidState, the 32-level depth limit, and
 * the stand-alone escaper and finish.
 */
#include "testsupport/sources/global/test_streams.h"
#include "json/sources/global/json_write_stream.h"
#include "testsupport/sources/global/json_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

namespace quor
{
    namespace
    {
        // The document of tests/data/make_writer_fixtures.py, member for member.
        void writeFixtureDocument( JsonWriteStream* pWriter )
        {
            // Inside an object each member is writeKey, one value, then endKey.
            // writeKeyAndEscapedString is used alone with no endKey after it, so it writes a whole
            // member.
            pWriter->beginObject();
            // Mixes multi-byte UTF-8, quotes, a percent sign, a backslash and a slash, so the
            // stored fixtures fix how each of them is written.
            pWriter->writeKeyAndEscapedString( "name", "caf\xc3\xa9 \"quoted\" 100% \\ back/slash" );
            pWriter->writeKey( "count" );
            pWriter->writeUInt64( 3u );
            pWriter->endKey();
            pWriter->writeKey( "negative" );
            pWriter->writeInt64( -42 );
            pWriter->endKey();
            pWriter->writeKey( "big" );
            pWriter->writeUInt64( 18446744073709551615ull );
            pWriter->endKey();
            pWriter->writeKey( "flags" );
            pWriter->beginArray();
            pWriter->writeBool( 1u );
            pWriter->writeBool( 0u );
            pWriter->writeNull();
            pWriter->endArray();
            pWriter->endKey();
            pWriter->writeKey( "nested" );
            pWriter->beginObject();
            pWriter->writeKey( "a" );
            pWriter->writeInt64( 1 );
            pWriter->endKey();
            // Holds control characters, DEL and the short-escape characters tab, newline,
            // backspace, form feed and carriage return. The literal is split because a C++ hex
            // escape would otherwise swallow the hex-digit letters after it, such as the 'c' of
            // "ctl" and the "de" of "del".
            pWriter->writeKeyAndEscapedString( "b", "two\ttab\nline\x01"
                                                    "ctl\x7f"
                                                    "del\bbs\fff\rcr" );
            pWriter->endObject();
            pWriter->endKey();
            pWriter->writeKeyAndEscapedString( "emoji", "\xf0\x9f\x98\x80" );
            pWriter->writeKey( "list" );
            pWriter->beginArray();
            pWriter->writeInt64( 1 );
            pWriter->writeInt64( 2 );
            // A nested array and an object as array elements check the separators between
            // containers.
            pWriter->beginArray();
            pWriter->writeInt64( 3 );
            pWriter->writeInt64( 4 );
            pWriter->endArray();
            pWriter->beginObject();
            pWriter->writeKeyAndEscapedString( "k", "v" );
            pWriter->endObject();
            pWriter->endArray();
            pWriter->endKey();
            pWriter->endObject();
        }

        // pretty is 1 for indented output and 0 for compact. destroy can still record an error,
        // for example for levels left open, so the stream's error is checked only after it.
        std::string writeDocument( uint8_t pretty, void ( *pWrite )( JsonWriteStream* ) )
        {
            test::StringWriteStream output;
            JsonWriteStream writer;
            writer.construct( &output, pretty );
            pWrite( &writer );
            writer.destroy();
            EXPECT_EQ( ErrorId_Ok, output.error );
            return output.all();
        }

        // python3 -m json.tool reads the text without complaint.
        bool isAcceptedByPython( const std::string& text, const char* pName )
        {
            // The process id keeps test runs of several build trees at the same time apart.
            const std::string path = testing::TempDir() + std::to_string( getpid() ) + "_" + pName;
            {
                // The inner scope closes the file, so its content is flushed before python3 reads
                // it.
                std::ofstream file( path, std::ios::binary );
                file << text;
            }
            const std::string command = "python3 -m json.tool '" + path + "' > /dev/null 2>&1";
            // A status of 0 means the shell command exited successfully; anything else, including
            // python3 not being found, makes the check fail.
            const int status = std::system( command.c_str() );
            // The temporary file is removed whatever the result was.
            std::remove( path.c_str() );
            return status == 0;
        }
    }

    TEST( JsonWriteStream, WritesTheFixtureByteForByteInBothForms )
    {
        // Both forms come from the same call sequence, so only the pretty flag separates the two
        // fixtures.
        const std::string pretty = writeDocument( 1u, &writeFixtureDocument );
        const std::string compact = writeDocument( 0u, &writeFixtureDocument );
        EXPECT_EQ( test::readTextFile( test::getTestDataPath( "writer_pretty.json" ) ), pretty );
        EXPECT_EQ( test::readTextFile( test::getTestDataPath( "writer_compact.json" ) ), compact );
        EXPECT_TRUE( isAcceptedByPython( pretty, "json_writer_pretty.json" ) );
        EXPECT_TRUE( isAcceptedByPython( compact, "json_writer_compact.json" ) );
    }

    TEST( JsonWriteStream, WritesOneMemberInBothForms )
    {
        auto write = []( JsonWriteStream* pWriter )
        {
            pWriter->beginObject();
            pWriter->writeKey( "a" );
            pWriter->writeInt64( 1 );
            pWriter->endKey();
            pWriter->endObject();
        };
        EXPECT_EQ( "{\"a\":1}", writeDocument( 0u, write ) );
        // Pretty output indents each level with one tab, puts a space after the colon and breaks
        // lines around members.
        EXPECT_EQ( "{\n\t\"a\": 1\n}", writeDocument( 1u, write ) );
    }

    TEST( JsonWriteStream, WritesEmptyContainers )
    {
        // In pretty form an empty container still gets a line break before its closing bracket,
        // indented to the container's own level. The compact case below writes it with nothing
        // inside.
        EXPECT_EQ( "{\n}", writeDocument( 1u,
                                          []( JsonWriteStream* pWriter )
                                          {
                                              pWriter->beginObject();
                                              pWriter->endObject();
                                          } ) );
        EXPECT_EQ( "{\n\t\"k\": [\n\t]\n}", writeDocument( 1u,
                                                           []( JsonWriteStream* pWriter )
                                                           {
                                                               pWriter->beginObject();
                                                               pWriter->writeKey( "k" );
                                                               pWriter->beginArray();
                                                               pWriter->endArray();
                                                               pWriter->endKey();
                                                               pWriter->endObject();
                                                           } ) );
        EXPECT_EQ( "[{},[]]", writeDocument( 0u,
                                             []( JsonWriteStream* pWriter )
                                             {
                                                 pWriter->beginArray();
                                                 pWriter->beginObject();
                                                 pWriter->endObject();
                                                 pWriter->beginArray();
                                                 pWriter->endArray();
                                                 pWriter->endArray();
                                             } ) );
    }

    TEST( JsonWriteStream, WritesNumbersAndSpecialValues )
    {
        const std::string text = writeDocument( 0u,
                                                []( JsonWriteStream* pWriter )
                                                {
                                                    pWriter->beginArray();
                                                    // Doubles print with six fraction digits, and NaN
                                                    // and infinity become null. writeFloatBits writes
                                                    // the float's bit pattern as a quoted lowercase hex
                                                    // string without leading zeros (1.0f gives
                                                    // "3f800000", 0.0f gives "0"). writeRawValue copies
                                                    // its text unchanged.
                                                    pWriter->writeDouble( 1.5 );
                                                    pWriter->writeDouble( -0.25 );
                                                    pWriter->writeDouble( std::nan( "" ) );
                                                    pWriter->writeDouble( HUGE_VAL );
                                                    pWriter->writeInt64( INT64_MIN );
                                                    pWriter->writeFloatBits( 1.0f );
                                                    pWriter->writeFloatBits( 0.0f );
                                                    pWriter->writeRawValue( "12e3" );
                                                    pWriter->endArray();
                                                } );
        EXPECT_EQ( "[1.500000,-0.250000,null,null,-9223372036854775808,\"3f800000\",\"0\",12e3]", text );
    }

    TEST( JsonWriteStream, KeepsTextsVerbatimAndEscapesOnlyWhatJsonNeeds )
    {
        const std::string text =
            writeDocument( 0u,
                           []( JsonWriteStream* pWriter )
                           {
                               pWriter->beginArray();
                               // writeEscapedString copies percent signs as they are, while
                               // writeFormattedString treats its text as a printf format, so
                               // "100%%" comes out as "100%".
                               pWriter->writeEscapedString( "100%% %s %d" );
                               pWriter->writeFormattedString( "100%% of %s", "quor" );
                               pWriter->writeEscapedString( "\xc3\xa9\xe2\x82\xac" );
                               pWriter->writeEscapedString( "a\x80"
                                                            "b\xc3"
                                                            "c\xff"
                                                            "d\xe2\x82" );  // bytes that are no UTF-8 are dropped
                               pWriter->writeEscapedString( "\x1f\x0b" );
                               // A null string is written as an empty JSON string.
                               pWriter->writeEscapedString( nullptr );
                               pWriter->endArray();
                           } );
        EXPECT_EQ( "[\"100%% %s %d\",\"100% of quor\",\"\xc3\xa9\xe2\x82\xac\",\"abcd\",\"\\u001f\\u000b\",\"\"]",
                   text );
    }

    TEST( JsonWriteStream, FormattedTextsLongerThanTheEscapingWindowArriveWhole )
    {
        // Each repetition is 9 bytes, so 556 of them give 5004 bytes, and the 1,024-byte
        // boundaries fall at shifting offsets inside the multi-byte sequences. The quote in every
        // repetition makes the escaped output longer than the input.
        std::string longText;
        while( longText.size() < 5000u )
        {
            longText += "abc\xc3\xa9\xe2\x82\xac\"";  // sequences that straddle the 1,024-byte windows
        }
        test::StringWriteStream output;
        JsonWriteStream writer;
        writer.construct( &output, 0u );
        writer.beginArray();
        writer.writeFormattedString( "%s", longText.c_str() );
        writer.endArray();
        writer.destroy();
        std::string expected = "[\"";
        // Only the quote needs escaping here; every other byte, including the multi-byte
        // sequences, must come through unchanged.
        for( char c : longText )
        {
            expected += c == '"' ? std::string( "\\\"" ) : std::string( 1u, c );
        }
        expected += "\"]";
        EXPECT_EQ( expected, output.all() );
    }

    TEST( JsonWriteStream, RefusesCallsWhereTheyAreNotAllowed )
    {
        struct Case
        {
            const char* pName;
            void ( *pWrite )( JsonWriteStream* );
        };
        const Case cases[] = {
            { "value at depth 0", []( JsonWriteStream* pWriter ) { pWriter->writeBool( 1u ); } },
            { "key outside an object",
              []( JsonWriteStream* pWriter )
              {
                  pWriter->beginArray();
                  pWriter->writeKey( "a" );
              } },
            { "value directly in an object",
              []( JsonWriteStream* pWriter )
              {
                  pWriter->beginObject();
                  pWriter->writeNull();
              } },
            { "two keys without a value",
              []( JsonWriteStream* pWriter )
              {
                  pWriter->beginObject();
                  pWriter->writeKey( "a" );
                  pWriter->writeKey( "b" );
              } },
            { "second value for one key",
              []( JsonWriteStream* pWriter )
              {
                  pWriter->beginObject();
                  pWriter->writeKey( "a" );
                  pWriter->writeNull();
                  pWriter->writeNull();
              } },
            { "end of a key without value",
              []( JsonWriteStream* pWriter )
              {
                  pWriter->beginObject();
                  pWriter->writeKey( "a" );
                  pWriter->endKey();
              } },
            { "mismatched end",
              []( JsonWriteStream* pWriter )
              {
                  pWriter->beginObject();
                  pWriter->endArray();
              } },
            { "end at depth 0", []( JsonWriteStream* pWriter ) { pWriter->endObject(); } },
            { "levels left open", []( JsonWriteStream* pWriter ) { pWriter->beginArray(); } },
        };
        for( const Case& c : cases )
        {
            test::StringWriteStream output;
            JsonWriteStream writer;
            writer.construct( &output, 0u );
            c.pWrite( &writer );
            // Levels left open are only detected when the writer is destroyed, so the error is
            // checked after destroy.
            writer.destroy();
            EXPECT_EQ( ErrorId_InvalidState, output.error ) << c.pName;
        }

        test::StringWriteStream output;
        JsonWriteStream writer;
        writer.construct( &output, 0u );
        // A refused value must write nothing, not even a separator.
        writer.writeBool( 1u );
        EXPECT_EQ( "", output.all() ) << "a refused value writes nothing";
        writer.destroy();
    }

    TEST( JsonWriteStream, AThirtyThirdLevelWritesItsBracketAndFails )
    {
        test::StringWriteStream output;
        JsonWriteStream writer;
        writer.construct( &output, 0u );
        // Thirty-two nested arrays is the deepest nesting the writer accepts.
        for( int level = 0; level < 32; ++level )
        {
            writer.beginArray();
        }
        EXPECT_EQ( ErrorId_Ok, output.error );
        EXPECT_EQ( 32u, writer.depth );
        // The thirty-third beginArray is refused with ErrorId_OutOfMemory and leaves depth at 32.
        writer.beginArray();
        EXPECT_EQ( ErrorId_OutOfMemory, output.error );
        EXPECT_EQ( 32u, writer.depth );
        // destroy also finds 32 levels left open, yet the stream keeps the first error it
        // recorded.
        writer.destroy();
        EXPECT_EQ( ErrorId_OutOfMemory, output.error ) << "the first error stays";
    }

    TEST( JsonWriteStream, StandAloneEscapingAndFinish )
    {
        test::StringWriteStream output;
        // writeJsonEscapedText escapes without adding surrounding quotes.
        writeJsonEscapedText( &output, "a\"b\\c\x01" );
        EXPECT_EQ( "a\\\"b\\\\c\\u0001", output.all() );

        test::StringWriteStream target;
        JsonWriteStream writer;
        // Constructed with only a target; the expected "{}" with no line break shows that the
        // default form is compact.
        writer.construct( &target );
        writer.beginObject();
        writer.endObject();
        // finish detaches the writer from its target and clears pTarget. Later calls are ignored,
        // and destroy adds neither text nor an error.
        writer.finish();
        EXPECT_EQ( nullptr, writer.pTarget );
        writer.beginObject();  // detached: nothing happens
        writer.destroy();
        EXPECT_EQ( "{}", target.all() );
        EXPECT_EQ( ErrorId_Ok, target.error );
    }
}
