/*
 * Tests JsonDoc parsing, its node tree, text interning, editing and writing, and checks memory
 * through RecordingAllocator, which records every request and can fail after a set count.
 * parseBytes feeds a text through a MemoryReadStream so that the streaming path of parse runs. The
 * s_parseCases table drives two tests: one checks each result, and one checks that parseRange over
 * the same bytes in memory gives the same result. The later tests build or damage trees and check
 * validate and write. A last group compares the parser's stored texts with the document's own
 * internText, byte for byte.
 */
#include "base/sources/global/crc.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "testsupport/sources/global/test_streams.h"
#include "json/sources/global/json_document.h"
#include "testsupport/sources/global/json_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // The size comes from the std::string, so a text with an embedded zero, such as
        // "{}\0garbage" of 10 bytes, reaches the parser whole instead of stopping at the first
        // zero.
        ErrorId parseBytes( JsonDoc* pDocument, test::RecordingAllocator* pAllocator, const std::string& text )
        {
            // The name is only a label for the stream; the parser reads the bytes through the
            // stream's refill path.
            MemoryReadStream stream( text.data(), text.size(), "<memory>" );
            return pDocument->parse( pAllocator, &stream );
        }

        // One row of the dialect table: a name that is printed when a check fails, the input, and
        // the result parse must return. The input is a std::string so that rows can hold zero
        // bytes.
        struct ParseCase
        {
            const char* pName;
            std::string text;
            ErrorId expected;
        };

        // Accepted (y_) and refused (n_) texts of this dialect: the root is an object or an array, no comments,
        // no trailing commas, strings of UTF-8 with the escapes of JSON, each u escape one 16-bit unit.
        const ParseCase s_parseCases[] = {
            { "y_object_empty", "{}", ErrorId_Ok },
            { "y_array_empty", "[]", ErrorId_Ok },
            { "y_blanks_around_root", " \t\r\n{}\r\n\t ", ErrorId_Ok },
            { "y_object_members", "{\"a\":1,\"b\":\"x\",\"c\":true,\"d\":false,\"e\":null}", ErrorId_Ok },
            { "y_array_of_every_kind", "[1,-1,0,0.5,-0.5e-3,1E+2,2e3,\"s\",true,false,null,{},[]]", ErrorId_Ok },
            { "y_nested", "{\"a\":{\"b\":[1,{\"c\":null}]}}", ErrorId_Ok },
            { "y_duplicate_keys", "{\"a\":1,\"a\":2}", ErrorId_Ok },
            { "y_empty_key", "{\"\":0}", ErrorId_Ok },
            { "y_simple_escapes", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", ErrorId_Ok },
            { "y_unicode_escape", "[\"\\u00e9\\u00E9\"]", ErrorId_Ok },
            { "y_surrogate_pair_escape", "[\"\\ud83d\\ude00\"]", ErrorId_Ok },
            { "y_lone_surrogate_escape", "[\"\\udc00\"]", ErrorId_Ok },
            { "y_escaped_nul", "[\"a\\u0000b\"]", ErrorId_Ok },
            { "y_raw_utf8", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", ErrorId_Ok },
            { "y_delete_character", "[\"\x7f\"]", ErrorId_Ok },
            { "y_number_zero_with_fraction_and_exponent", "[0.5e1,-0,0e5]", ErrorId_Ok },
            { "y_big_number_text_kept", "[123456789012345678901234567890]", ErrorId_Ok },
            { "y_nul_ends_input", std::string( "{}\0garbage", 10 ), ErrorId_Ok },
            { "y_blanks_between_tokens", "{ \"a\" : [ 1 , 2 ] }", ErrorId_Ok },

            { "n_empty", "", ErrorId_ParseError },
            { "n_blanks_only", " \r\n\t", ErrorId_ParseError },
            { "n_nul_first", std::string( "\0{}", 3 ), ErrorId_ParseError },
            { "n_number_root", "1", ErrorId_ParseError },
            { "n_string_root", "\"a\"", ErrorId_ParseError },
            { "n_true_root", "true", ErrorId_ParseError },
            { "n_null_root", "null", ErrorId_ParseError },
            { "n_trailing_comma_object", "{\"a\":1,}", ErrorId_ParseError },
            { "n_trailing_comma_array", "[1,]", ErrorId_ParseError },
            { "n_leading_comma", "[,1]", ErrorId_ParseError },
            { "n_double_comma", "[1,,2]", ErrorId_ParseError },
            { "n_missing_comma", "[1 2]", ErrorId_ParseError },
            { "n_missing_colon", "{\"a\" 1}", ErrorId_ParseError },
            { "n_missing_value", "{\"a\":}", ErrorId_ParseError },
            { "n_number_key", "{1:2}", ErrorId_ParseError },
            { "n_unquoted_key", "{a:1}", ErrorId_ParseError },
            { "n_single_quotes", "['a']", ErrorId_ParseError },
            { "n_line_comment", "// note\n{}", ErrorId_ParseError },
            { "n_block_comment", "{/* note */}", ErrorId_ParseError },
            { "n_leading_zero", "[01]", ErrorId_ParseError },
            { "n_minus_alone", "[-]", ErrorId_InvalidNumberEncoding },
            { "n_minus_letter", "[-a]", ErrorId_InvalidNumberEncoding },
            { "n_fraction_without_digit", "[1.]", ErrorId_InvalidNumberEncoding },
            { "n_fraction_letter", "[1.e3]", ErrorId_InvalidNumberEncoding },
            { "n_exponent_without_digit", "[1e]", ErrorId_InvalidNumberEncoding },
            { "n_exponent_sign_without_digit", "[1e+]", ErrorId_InvalidNumberEncoding },
            { "n_leading_dot", "[.5]", ErrorId_ParseError },
            { "n_plus_sign", "[+1]", ErrorId_ParseError },
            { "n_hexadecimal", "[0x1]", ErrorId_ParseError },
            { "n_nan", "[NaN]", ErrorId_ParseError },
            { "n_infinity", "[-Infinity]", ErrorId_InvalidNumberEncoding },
            { "n_capital_true", "[True]", ErrorId_ParseError },
            { "n_unclosed_array", "[1", ErrorId_ParseError },
            { "n_unclosed_object", "{\"a\":1", ErrorId_ParseError },
            { "n_unclosed_string", "[\"abc", ErrorId_ParseError },
            { "n_mismatched_close", "[}", ErrorId_ParseError },
            { "n_colon_in_array", "[1:2]", ErrorId_ParseError },
            { "n_object_as_key", "{{}:1}", ErrorId_ParseError },
            { "n_content_after_root", "{}x", ErrorId_ParseError },
            { "n_two_roots", "{} {}", ErrorId_ParseError },
            { "n_extra_close", "[]]", ErrorId_ParseError },
            { "n_tab_in_string", "[\"a\tb\"]", ErrorId_ParseError },
            { "n_line_feed_in_string", "[\"a\nb\"]", ErrorId_ParseError },
            { "n_nul_in_string", std::string( "[\"a\0b\"]", 7 ), ErrorId_ParseError },
            { "n_unknown_escape", "[\"\\x41\"]", ErrorId_InvalidStringEncoding },
            { "n_capital_u_escape", "[\"\\U0041\"]", ErrorId_InvalidStringEncoding },
            { "n_bad_hex_digit", "[\"\\u00g1\"]", ErrorId_InvalidStringEncoding },
            { "n_short_unicode_escape", "[\"\\u12\"]", ErrorId_InvalidStringEncoding },
            { "n_continuation_byte_first", "[\"\x80\"]", ErrorId_InvalidStringEncoding },
            { "n_five_byte_lead", "[\"\xf8\x88\x80\x80\x80\"]", ErrorId_InvalidStringEncoding },
            { "n_cut_utf8_sequence", "[\"\xc3\"]", ErrorId_InvalidStringEncoding },
            { "n_utf8_lead_before_ascii", "[\"\xe2\x82x\"]", ErrorId_InvalidStringEncoding },
        };
    }

    TEST( JsonDoc, AFailedParseSaysWhereAndWhatWentWrong )
    {
        // Lines and columns as Python's json module reports them for the same texts (JSONDecodeError.lineno and
        // .colno): the start of the offending token, or the end of a text that ended early. Two are this reader's
        // own: a control character is placed at the start of its string, and only an object or an array may stand
        // at the top.
        struct Case
        {
            // The input, followed by the position and reason the failed parse must record.
            std::string text;
            uint32_t line;
            uint32_t column;
            JsonSyntaxError syntaxError;
        };
        const Case cases[] = {
            { "{ \"basicServerData\": { \"port\": 1 }, ", 1u, 37u, JsonSyntaxError_UnexpectedEnd },
            { "{\n\t\"basicServerData\": {\n\t\t\"port\": 16000,\n\t\t\"name\": \"x\" \"y\"\n\t}\n}", 4u, 15u,
              JsonSyntaxError_UnexpectedToken },
            { "[1, 2,\n 3 4]", 2u, 4u, JsonSyntaxError_UnexpectedToken },
            { "{\"a\": 1}\n  x", 2u, 3u, JsonSyntaxError_TextAfterEnd },
            { "{\"a\": 1} {}", 1u, 10u, JsonSyntaxError_TextAfterEnd },
            { "{\"\xc3\xa9\": [1, ]}", 1u, 11u, JsonSyntaxError_TrailingComma },
            { "{\"a\": 1,\n}", 2u, 1u, JsonSyntaxError_TrailingComma },
            { "{\"a\" 1}", 1u, 6u, JsonSyntaxError_UnexpectedToken },
            { "{\"name\": \"\xc3\xa9\xc3\xa9\", : 2}", 1u, 16u, JsonSyntaxError_UnexpectedToken },
            { "\n\n   ", 3u, 4u, JsonSyntaxError_EmptyText },
            { "", 1u, 1u, JsonSyntaxError_EmptyText },
            { "{\"a\":\r\n tru}", 2u, 2u, JsonSyntaxError_UnexpectedToken },
            { "\xef\xbb\xbf{}", 1u, 1u, JsonSyntaxError_ByteOrderMark },
            { "{\"a\": \"open", 1u, 7u, JsonSyntaxError_UnterminatedString },
            { "{\"a\": \"line\nbreak\"}", 1u, 7u, JsonSyntaxError_ControlCharacter },
            { "\"text\"", 1u, 1u, JsonSyntaxError_NotAnObjectOrArray },
            { "{\"a\": [1, {\"b\": 2}", 1u, 19u, JsonSyntaxError_UnexpectedEnd },
        };
        // Every row must fail with the same ErrorId_ParseError; only the position and the syntax
        // reason tell the rows apart.
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.text );
            test::RecordingAllocator allocator;
            JsonDoc document;
            EXPECT_EQ( ErrorId_ParseError, parseBytes( &document, &allocator, c.text ) );
            EXPECT_EQ( c.line, document.errorPosition.line );
            EXPECT_EQ( c.column, document.errorPosition.column );
            EXPECT_EQ( c.syntaxError, document.syntaxError );
            // Every reason, including each one listed here, must map to a message text.
            EXPECT_NE( nullptr, getJsonSyntaxErrorText( document.syntaxError ) );
            // A parse that succeeds has no error position.
            EXPECT_EQ( ErrorId_Ok, parseBytes( &document, &allocator, "{}" ) );
            EXPECT_EQ( 0u, document.errorPosition.line );
            EXPECT_EQ( JsonSyntaxError_None, document.syntaxError );
            // Releases the stores of the successful second parse before the allocator of this row
            // goes out of scope.
            document.destroy();
        }
    }

    // Runs the whole dialect table. A success must give at least one node and a tree that validate
    // accepts. A failure must leave no nodes and no live blocks.
    TEST( JsonDocParse, AcceptsAndRefusesTheCasesOfTheDialect )
    {
        for( const ParseCase& c : s_parseCases )
        {
            test::RecordingAllocator allocator;
            JsonDoc document;
            const ErrorId result = parseBytes( &document, &allocator, c.text );
            EXPECT_EQ( c.expected, result ) << c.pName;
            if( result == ErrorId_Ok )
            {
                EXPECT_LT( 0u, document.nodeCount ) << c.pName;
                EXPECT_TRUE( document.validate() ) << c.pName;
            }
            else
            {
                // A refused text must not leave a partial tree behind; nodeCount goes back to
                // zero.
                EXPECT_EQ( 0u, document.nodeCount ) << c.pName;
                EXPECT_TRUE( allocator.liveBlocks.empty() ) << c.pName << ": a failed parse keeps no memory";
            }
        }
    }

    // A null allocator or a null stream is refused with InvalidArgument before anything is read.
    TEST( JsonDocParse, RefusesNullArguments )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        MemoryReadStream stream( "{}", 2u, "<memory>" );
        EXPECT_EQ( ErrorId_InvalidArgument, document.parse( nullptr, &stream ) );
        EXPECT_EQ( ErrorId_InvalidArgument, document.parse( &allocator, nullptr ) );
    }

    // Nodes are stored in the order they appear in the text. An object's members are one sibling
    // list in which keys and values alternate, so a key's next sibling is its value.
    TEST( JsonDocParse, BuildsTheNodeTreeWithKeysAndValuesAlternating )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, "{\"a\":[1,true],\"b\":null}" ) );
        // 0 object, 1 key a, 2 array, 3 number 1, 4 bool, 5 key b, 6 null
        ASSERT_EQ( 7u, document.nodeCount );
        // previousOrParent holds a node index above the low four bits. A low value of 1 marks the
        // first child, whose index is its parent. A value of 0 names the previous sibling. The
        // root names JsonInvalidIndex.
        const JsonNode* pNodes = document.pNodes;
        EXPECT_EQ( JsonNodeKind_Object, pNodes[ 0 ].getKind() );
        // A container's payload is the index of its first child: the object at 0 has payload 1,
        // and the array at 2 has payload 3.
        EXPECT_EQ( 1u, pNodes[ 0 ].getPayload() );
        EXPECT_EQ( JsonInvalidIndex, pNodes[ 0 ].nextSibling );
        EXPECT_EQ( JsonInvalidIndex << 4u, pNodes[ 0 ].previousOrParent );

        EXPECT_EQ( JsonNodeKind_String, pNodes[ 1 ].getKind() );
        EXPECT_STREQ( "a", document.getNodeText( 1u ) );
        // The key "a" points to its value, the array at 2, and the array points on to the next key
        // at 5. This is why a member takes two places in the sibling list.
        EXPECT_EQ( 2u, pNodes[ 1 ].nextSibling );
        EXPECT_EQ( ( 0u << 4u ) | 1u, pNodes[ 1 ].previousOrParent ) << "first child: names its parent";

        EXPECT_EQ( JsonNodeKind_Array, pNodes[ 2 ].getKind() );
        EXPECT_EQ( 3u, pNodes[ 2 ].getPayload() );
        EXPECT_EQ( 5u, pNodes[ 2 ].nextSibling );
        EXPECT_EQ( 1u << 4u, pNodes[ 2 ].previousOrParent ) << "names its previous sibling, the key";

        EXPECT_EQ( JsonNodeKind_Number, pNodes[ 3 ].getKind() );
        EXPECT_STREQ( "1", document.getNodeText( 3u ) );
        EXPECT_EQ( ( 2u << 4u ) | 1u, pNodes[ 3 ].previousOrParent );
        EXPECT_EQ( JsonNodeKind_Bool, pNodes[ 4 ].getKind() );
        // For a Bool node the payload is the value itself: 1 for true.
        EXPECT_EQ( 1u, pNodes[ 4 ].getPayload() );
        // The last element of the array ends its list with JsonInvalidIndex.
        EXPECT_EQ( JsonInvalidIndex, pNodes[ 4 ].nextSibling );
        EXPECT_EQ( JsonNodeKind_Null, pNodes[ 6 ].getKind() );
        EXPECT_EQ( 5u << 4u, pNodes[ 6 ].previousOrParent );

        // The first request is the node store, with the name, size and alignment shown. This short
        // text also needs exactly one lexeme buffer and one hash map table.
        EXPECT_EQ( "JsonDoc", allocator.allocations[ 0 ].name );
        EXPECT_EQ( 12288u, allocator.allocations[ 0 ].size );
        EXPECT_EQ( 4u, allocator.allocations[ 0 ].alignment );
        EXPECT_EQ( 1u, allocator.countRequests( "Lexeme" ) );
        EXPECT_EQ( 1u, allocator.countRequests( "HashMapEntries" ) );
    }

    TEST( JsonDocParse, KeepsTheExactNumberTextAndDecodesEscapes )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ(
            ErrorId_Ok,
            document.parseText( &allocator, "[-12.50e+03,\"\\u00e9\",\"\\ud83d\\ude00\",\"a\\/b\",\"x\\u0000y\"]" ) );
        JsonReader reader( &document );
        JsonValueRef value = reader.root.getFirstChild();
        EXPECT_STREQ( "-12.50e+03", value.getText() );
        value = value.getNextSibling();
        EXPECT_STREQ( "\xc3\xa9", value.getText() );
        value = value.getNextSibling();
        EXPECT_STREQ( "\xed\xa0\xbd\xed\xb8\x80", value.getText() ) << "each surrogate unit on its own";
        value = value.getNextSibling();
        EXPECT_STREQ( "a/b", value.getText() );
        value = value.getNextSibling();
        EXPECT_STREQ( "x", value.getText() ) << "an escaped zero ends the text for its readers";
        EXPECT_FALSE( value.getNextSibling().isValid() );
    }

    // findMember compares keys with case, and of equal keys it answers the first, so "k" gives 1
    // and not 3. getChildCount counts keys and values alike, which gives 6 for three members.
    TEST( JsonDocParse, FindMemberAnswersTheFirstOfEqualKeys )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, "{\"k\":1,\"K\":2,\"k\":3}" ) );
        JsonReader reader( &document );
        EXPECT_STREQ( "1", reader.root.findMember( "k" ).getText() );
        EXPECT_STREQ( "2", reader.root.findMember( "K" ).getText() );
        EXPECT_FALSE( reader.root.findMember( "missing" ).isValid() );
        EXPECT_EQ( 6u, reader.root.getChildCount() );
        // The value of "k" is a number, and findMember on a non-object answers an invalid
        // reference instead of failing.
        EXPECT_FALSE( reader.root.findMember( "k" ).findMember( "k" ).isValid() ) << "not an object";
    }

    // 100 objects repeat the same text as key and value. The pool holds it once with its zero
    // terminator: 8 bytes of text plus 1 is 9.
    TEST( JsonDocParse, StoresARepeatedTextOnceInThePool )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        std::string text = "[";
        for( int index = 0; index < 100; ++index )
        {
            text += index == 0 ? "" : ",";
            text += "{\"position\":\"position\"}";
        }
        text += "]";
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, text.c_str() ) );
        EXPECT_EQ( strlen( "position" ) + 1u, document.stringPool.usedSize );
    }

    // The two texts are chosen so that their CRC-32 values are equal, which the first line
    // asserts. Interning must still compare the bytes, so each key finds its own value and
    // "buckeroo" is not found as a key.
    TEST( JsonDocParse, KeepsTwoTextsWithTheSameCrcApart )
    {
        ASSERT_EQ( computeStringCrc32( "plumless" ), computeStringCrc32( "buckeroo" ) );
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, "{\"plumless\":\"buckeroo\",\"x\":\"plumless\"}" ) );
        JsonReader reader( &document );
        EXPECT_STREQ( "buckeroo", reader.root.findMember( "plumless" ).getText() );
        EXPECT_STREQ( "plumless", reader.root.findMember( "x" ).getText() );
        EXPECT_FALSE( reader.root.findMember( "buckeroo" ).isValid() );
    }

    // 3000 strings force the node store and the pool past their first blocks. There are 3001
    // nodes, the root plus one per string, and the pool grows beyond 4096 bytes.
    TEST( JsonDocParse, GrowsBeyondItsFirstBlocks )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        std::string text = "[";
        for( int index = 0; index < 3000; ++index )
        {
            text += index == 0 ? "\"" : ",\"";
            text += "text number " + std::to_string( index ) + "\"";
        }
        text += "]";
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, text.c_str() ) );
        EXPECT_EQ( 3001u, document.nodeCount );
        EXPECT_GT( document.stringPool.usedSize, 4096u );
        JsonReader reader( &document );
        EXPECT_EQ( 3000u, reader.root.getChildCount() );
        EXPECT_TRUE( document.validate() );
    }

    // ChunkReadStream hands out 3 bytes per refill, so keys, strings and numbers are split across
    // refills. The number "678.5e-2" must still come out whole.
    TEST( JsonDocParse, ReadsThroughSmallWindowsOfAStream )
    {
        const std::string text = "{\"name\":\"a long enough text\",\"values\":[12345,678.5e-2,true]}";
        test::ChunkReadStream stream( std::vector< uint8_t >( text.begin(), text.end() ), 3u, false );
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parse( &allocator, &stream ) );
        JsonReader reader( &document );
        EXPECT_STREQ( "a long enough text", reader.root.findMember( "name" ).getText() );
        EXPECT_STREQ( "678.5e-2", reader.root.findMember( "values" ).getFirstChild().getNextSibling().getText() );
    }

    // 100000 nested arrays give exactly 100000 nodes, one per array, and validate must accept the
    // result.
    TEST( JsonDocParse, ParsesDeepNestingWithoutUsingTheThreadStack )
    {
        const std::string text = std::string( 100000u, '[' ) + std::string( 100000u, ']' );
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, text.c_str() ) );
        EXPECT_EQ( 100000u, document.nodeCount );
        EXPECT_TRUE( document.validate() );
    }

    namespace
    {
        // Delivers its text, then fails with a read error instead of reaching the end.
        struct FailingReadStream : ReadStream
        {
            // The bytes served by the one successful refill.
            std::string text;
            // Set by the first refill, so the second refill fails instead of serving the text
            // again.
            bool delivered = false;

            // Opens with an empty window, so the parser's first read already calls refillOnce.
            explicit FailingReadStream( std::string content ) : ReadStream{}, text( std::move( content ) )
            {
                open( ReadWindow{ text.data(), 0u, 0u }, &FailingReadStream::refillOnce, nullptr, "failing" );
            }

            // The first call exposes the whole text with position 0 and returns its size. Every
            // later call sets DiskFull on the stream and returns 0 bytes.
            static uint64_t refillOnce( ReadStream* pStream )
            {
                FailingReadStream* pSelf = static_cast< FailingReadStream* >( pStream );
                if( pSelf->delivered )
                {
                    pSelf->setError( ErrorId_DiskFull );
                    return 0u;
                }
                pSelf->delivered = true;
                pSelf->pBuffer = reinterpret_cast< const uint8_t* >( pSelf->text.data() );
                pSelf->size = pSelf->text.size();
                pSelf->position = 0u;
                return pSelf->size;
            }
        };
    }

    // A stream that fails in the middle of the text makes parse answer ReadError, not the stream's
    // own DiskFull and not a ParseError for the cut text, and no nodes are kept. A stream that was
    // already in error before parse makes parse answer that stream's own error.
    TEST( JsonDocParse, ReportsStreamErrors )
    {
        {
            FailingReadStream stream( "{\"a\":[1," );
            test::RecordingAllocator allocator;
            JsonDoc document;
            EXPECT_EQ( ErrorId_ReadError, document.parse( &allocator, &stream ) );
            EXPECT_EQ( 0u, document.nodeCount );
        }
        {
            FailingReadStream stream( "{\"abc" );
            test::RecordingAllocator allocator;
            JsonDoc document;
            EXPECT_EQ( ErrorId_ReadError, document.parse( &allocator, &stream ) ) << "inside a string";
        }
        {
            // A stream that failed before: its error, and the empty stores stay until destroy.
            MemoryReadStream stream( "{}", 2u, "<memory>" );
            stream.setError( ErrorId_FileNotFound );
            test::RecordingAllocator allocator;
            JsonDoc document;
            EXPECT_EQ( ErrorId_FileNotFound, document.parse( &allocator, &stream ) );
            // Unlike a failed parse, which releases everything, this early return leaves the
            // stores allocated, and only destroy frees them.
            EXPECT_FALSE( allocator.liveBlocks.empty() );
            document.destroy();
            EXPECT_TRUE( allocator.liveBlocks.empty() );
        }
    }

    // failAfter lets the first "allowed" requests succeed and fails the next one. Failing at each
    // of the first four requests must give OutOfMemory and zero nodes.
    TEST( JsonDocParse, AnswersOutOfMemoryAndReleasesEverything )
    {
        const std::string text = "{\"a\":[1,2,3],\"b\":\"text\"}";
        for( int64_t allowed = 0; allowed < 4; ++allowed )
        {
            test::RecordingAllocator allocator;
            allocator.failAfter = allowed;
            JsonDoc document;
            EXPECT_EQ( ErrorId_OutOfMemory, document.parseText( &allocator, text.c_str() ) ) << allowed;
            EXPECT_EQ( 0u, document.nodeCount );
        }
        // Growth of the lexeme buffer failing in the middle of a long text.
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, "{}" ) );
        // The number of requests an empty document needs. failAfter is set to the requests so far
        // plus that number, so the second parse gets the requests an empty document needs and
        // fails on the next one, which the 20000-byte string is expected to trigger as the lexeme
        // buffer grows.
        const uint64_t requestsForEmptyDocument = allocator.allocations.size();
        document.destroy();
        allocator.failAfter = int64_t( allocator.allocations.size() + requestsForEmptyDocument );
        const std::string longText = "[\"" + std::string( 20000u, 'x' ) + "\"]";
        EXPECT_EQ( ErrorId_OutOfMemory, document.parseText( &allocator, longText.c_str() ) );
    }

    // Builds a tree by hand: createStores first, then free nodes added and linked.
    // appendObjectMember takes the key and the value together, and appendArrayElement takes one
    // node.
    TEST( JsonDocBuild, BuildsEditsValidatesAndWritesADocument )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.createStores( &allocator ) );
        const uint32_t root = document.addObjectNode();
        const uint32_t keyA = document.addStringNode( makeStringRange( "a" ) );
        const uint32_t array = document.addArrayNode();
        ASSERT_TRUE( document.appendObjectMember( root, keyA, array ) );
        // The largest uint64 value is written with all its digits.
        ASSERT_TRUE( document.appendArrayElement( array, document.addUint64NumberNode( 18446744073709551615ull ) ) );
        // As the writer's float form shows, 1.0f is written as the string of its 8 hexadecimal
        // bits, and zero as "0".
        ASSERT_TRUE( document.appendArrayElement( array, document.addFloatBitsStringNode( 1.0f ) ) );
        ASSERT_TRUE( document.appendArrayElement( array, document.addFloatBitsStringNode( 0.0f ) ) );
        ASSERT_TRUE( document.appendArrayElement( array, document.addBoolNode( 1u ) ) );
        ASSERT_TRUE( document.appendArrayElement( array, document.addNullNode() ) );
        const uint32_t keyB = document.addStringNode( makeStringRange( "b" ) );
        const uint32_t number = document.addNumberNode( makeStringRange( "2" ) );
        ASSERT_TRUE( document.appendObjectMember( root, keyB, number ) );
        ASSERT_TRUE( document.validate() );

        test::StringWriteStream output;
        EXPECT_EQ( ErrorId_Ok, document.write( &output ) );
        EXPECT_EQ( "{\"a\":[18446744073709551615,\"3f800000\",\"0\",true,null],\"b\":2}", output.all() );

        // setNumberFromFloat stores the "%f" text, so 1.5f is written as 1.500000. The new key
        // holds a quote that write escapes. unlinkMember removes key "a" together with its value.
        ASSERT_TRUE( document.setNumberFromFloat( number, 1.5f ) );
        ASSERT_TRUE( document.setString( keyB, "c\"d" ) );
        ASSERT_TRUE( document.unlinkMember( keyA ) );
        ASSERT_TRUE( document.validate() );
        test::StringWriteStream edited;
        EXPECT_EQ( ErrorId_Ok, document.write( &edited ) );
        EXPECT_EQ( "{\"c\\\"d\":1.500000}", edited.all() );

        // Linking a node after another and taking it out again.
        const uint32_t keyE = document.addStringNode( makeStringRange( "e" ) );
        const uint32_t valueE = document.addBoolNode( 0u );
        // linkAfter puts its first node after its second. Key "e" goes after the number, and its
        // value after the key, which keeps keys and values alternating.
        ASSERT_TRUE( document.linkAfter( keyE, number ) );
        ASSERT_TRUE( document.linkAfter( valueE, keyE ) );
        ASSERT_TRUE( document.validate() );
        test::StringWriteStream linked;
        EXPECT_EQ( ErrorId_Ok, document.write( &linked ) );
        EXPECT_EQ( "{\"c\\\"d\":1.500000,\"e\":false}", linked.all() );
        // unlinkNode removes one node at a time, so a member takes two calls, first the key, then
        // the value.
        ASSERT_TRUE( document.unlinkNode( keyB ) );
        ASSERT_TRUE( document.unlinkNode( number ) );
        ASSERT_TRUE( document.validate() );
        test::StringWriteStream unlinked;
        EXPECT_EQ( ErrorId_Ok, document.write( &unlinked ) );
        EXPECT_EQ( "{\"e\":false}", unlinked.all() );
    }

    // Hand-damaged links must be found by validate, and write must refuse them with InvalidState
    // instead of writing a wrong text.
    TEST( JsonDocBuild, ValidateFindsBrokenLinksAndWriteRefusesBrokenTrees )
    {
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, "{\"a\":[1,2],\"b\":3}" ) );
        ASSERT_TRUE( document.validate() );
        // The second element of the array claims the wrong previous sibling.
        const uint32_t saved = document.pNodes[ 4 ].previousOrParent;
        document.pNodes[ 4 ].previousOrParent = 2u << 4u;
        EXPECT_FALSE( document.validate() );
        document.pNodes[ 4 ].previousOrParent = saved;
        // A loop in a list.
        document.pNodes[ 4 ].nextSibling = 3u;
        EXPECT_FALSE( document.validate() );
        test::StringWriteStream output;
        EXPECT_EQ( ErrorId_InvalidState, document.write( &output ) );
        document.pNodes[ 4 ].nextSibling = JsonInvalidIndex;
        // A key without its value.
        document.pNodes[ 5 ].nextSibling = JsonInvalidIndex;
        test::StringWriteStream missingValue;
        EXPECT_EQ( ErrorId_InvalidState, document.write( &missingValue ) );
        // A root that is not a container cannot be written.
        JsonDoc scalar;
        ASSERT_EQ( ErrorId_Ok, scalar.createStores( &allocator ) );
        scalar.addBoolNode( 1u );
        test::StringWriteStream scalarOutput;
        EXPECT_EQ( ErrorId_InvalidState, scalar.write( &scalarOutput ) );
        EXPECT_FALSE( scalar.validate() );
    }

    // 40 nested arrays are deeper than the writer's 32 levels. write reports this as OutOfMemory.
    TEST( JsonDocBuild, WritingDeeperThanTheWriterHoldsFailsTheStream )
    {
        const std::string text = std::string( 40u, '[' ) + std::string( 40u, ']' );
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, text.c_str() ) );
        test::StringWriteStream output;
        EXPECT_EQ( ErrorId_OutOfMemory, document.write( &output ) );
    }

    TEST( JsonDocBuild, RoundTripsParsedTextCompactly )
    {
        const char* pText = "{\"name\":\"caf\xc3\xa9 \\\"quoted\\\"\",\"list\":[1,-2.5e3,true,false,null,{},[]],"
                            "\"tab\":\"a\\tb\",\"ctl\":\"\\u0001\"}";
        test::RecordingAllocator allocator;
        JsonDoc document;
        ASSERT_EQ( ErrorId_Ok, document.parseText( &allocator, pText ) );
        test::StringWriteStream output;
        ASSERT_EQ( ErrorId_Ok, document.write( &output ) );
        EXPECT_EQ( "{\"name\":\"caf\xc3\xa9 \\\"quoted\\\"\",\"list\":[1,-2.5e3,true,false,null,{},[]],"
                   "\"tab\":\"a\\tb\",\"ctl\":\"\\u0001\"}",
                   output.all() );
    }
}

namespace quor
{
    namespace
    {
        // Everything a parse leaves, with the node array and the used part of the pool kept as raw
        // bytes, so that two outcomes can be compared byte for byte.
        struct ParseOutcome
        {
            ErrorId error;
            JsonTextPosition position;
            JsonSyntaxError syntaxError;
            std::vector< uint8_t > nodes;
            std::vector< uint8_t > pool;
        };

        // Copies nodeCount times sizeof(JsonNode) bytes of nodes and usedSize bytes of the pool.
        // After a failed parse nodeCount is 0, so the node copy is empty.
        ParseOutcome describeParse( JsonDoc* pDocument, ErrorId error )
        {
            ParseOutcome outcome{ error, pDocument->errorPosition, pDocument->syntaxError, {}, {} };
            const uint8_t* pNodes = reinterpret_cast< const uint8_t* >( pDocument->pNodes );
            outcome.nodes.assign( pNodes, pNodes + pDocument->nodeCount * sizeof( JsonNode ) );
            outcome.pool.assign( pDocument->stringPool.pData,
                                 pDocument->stringPool.pData + pDocument->stringPool.usedSize );
            return outcome;
        }

        // A text in memory is read in place; a stream byte by byte. Both must give the same document, or the same
        // error at the same line and column for the same reason.
        void expectSameParseInPlace( const std::string& text )
        {
            test::RecordingAllocator allocator;
            JsonDoc streamed;
            const ErrorId streamError = parseBytes( &streamed, &allocator, text );
            const ParseOutcome expected = describeParse( &streamed, streamError );
            JsonDoc inPlace;
            // parseRange reads the bytes of the std::string directly, embedded zeros included,
            // which is the in-memory path compared here with the streamed one.
            const ErrorId memoryError =
                inPlace.parseRange( &allocator, StringRange{ text.data(), text.data() + text.size() } );
            const ParseOutcome actual = describeParse( &inPlace, memoryError );
            ASSERT_EQ( expected.error, actual.error ) << text;
            ASSERT_EQ( expected.position.line, actual.position.line ) << text;
            ASSERT_EQ( expected.position.column, actual.position.column ) << text;
            ASSERT_EQ( expected.syntaxError, actual.syntaxError ) << text;
            ASSERT_EQ( expected.nodes, actual.nodes ) << text;
            ASSERT_EQ( expected.pool, actual.pool ) << text;
        }
    }

    // The same comparison over the dialect table, a hand-written pretty text, texts whose error
    // depends on position, every prefix of the pretty and compact texts, and 4000 randomly damaged
    // copies.
    TEST( JsonDocParse, TextsInMemoryParseAsTheirStreamsDo )
    {
        for( const ParseCase& c : s_parseCases )
        {
            SCOPED_TRACE( c.pName );
            expectSameParseInPlace( c.text );
        }
        const std::string valid =
            "{\n\t\"name\": \"entry \\\"one\\\"\",\r\n \"values\": [12, -3.5e2, 0, true, false, null],"
            "\n \"nested\": {\"\xc3\xa9t\xc3\xa9\": [\"\\u00e9\", \"a\\tb\"], \"k\": {}}, \"last\": []}";
        expectSameParseInPlace( valid );
        // The reasons that depend on where the token lies or on what came before it.
        const char* const reasons[] = { "\xef\xbb\xbf{}", " \xef\xbb\xbf{}", "{}\xef\xbb\xbf", "[1,]", "{\"a\": 1, }",
                                        "{} \"open", "{}]", "{} x", "[\"a", "[\"a\tb\"]", "\t\r\n", "[1",
                                        "{\"a\"", "{\"a\":", "{,}", "[,1]", "true" };
        for( const char* pText : reasons )
        {
            expectSameParseInPlace( pText );
        }
        // Every cut and random damage: errors inside strings, numbers and words, at line ends and at the end.
        const char damage[] = { '"',  '\\', ',', ':', '{', '}', '[',    ']',    '\n',
                                '\0', 'x',  '1', '-', '.', 'e', '\x80', '\xc3', ' ' };
        // A fixed seed keeps the damaged texts the same on every run, so a failure can be
        // reproduced.
        std::mt19937 random( 40u );
        for( uint64_t cut = 0u; cut <= valid.size(); ++cut )
        {
            expectSameParseInPlace( valid.substr( 0u, cut ) );
        }
        // Compact text too, where the parser takes commas and colons right at the cursor.
        const std::string compact = "{\"name\":\"entry \\\"one\\\"\",\"values\":[12,-3.5e2,0,true,false,null],"
                                    "\"nested\":{\"k\":{},\"a long plain string of text\":[\"x\",\"y\"]},\"last\":[]}";
        for( uint64_t cut = 0u; cut <= compact.size(); ++cut )
        {
            expectSameParseInPlace( compact.substr( 0u, cut ) );
        }
        // Even rounds damage the pretty text and odd rounds the compact one.
        for( int round = 0; round < 4000; ++round )
        {
            std::string text = round % 2 == 0 ? valid : compact;
            // Each round changes one to three bytes, each chosen from the damage list.
            for( uint32_t changes = 1u + random() % 3u; changes-- > 0u; )
            {
                text[ random() % text.size() ] = damage[ random() % sizeof( damage ) ];
            }
            expectSameParseInPlace( text );
        }
    }

    // The parse shares texts exactly as the document's own interning does, text by text in the order of the nodes:
    // repeated texts, texts of the same CRC-32, texts alike in their first and last bytes, short and long ones.
    TEST( JsonDocParse, SharesTextsAsTheDocumentsInterningDoes )
    {
        // Relies on the two texts sharing a CRC-32, so that the parse must tell them apart by
        // their bytes.
        ASSERT_EQ( computeStringCrc32( "plumless" ), computeStringCrc32( "buckeroo" ) );
        std::string text = "[";
        const char* const texts[] = { "plumless", "buckeroo", "x", "", "ab", "abc", "position", "positions",
                                      "0123456789 middle one 0123456789", "0123456789 middle two 0123456789",
                                      "a\\nb", "12", "-1.5e2" };
        // The texts of the String and Number nodes in their order, as they are meant (escapes decoded).
        std::vector< std::string > expected;
        std::mt19937 random( 41u );
        for( int index = 0; index < 600; ++index )
        {
            const char* pText = texts[ random() % std::size( texts ) ];
            // A text is written bare as a number when it starts with '-' or with a digit and is
            // shorter than 4 bytes. "12" and "-1.5e2" become numbers, while the long text that
            // starts with "0123456789" stays a quoted string.
            const bool isNumber = pText[ 0 ] == '-' || ( pText[ 0 ] >= '0' && pText[ 0 ] <= '9' && strlen( pText ) < 4u );
            text += index == 0 ? "" : ",";
            text += isNumber ? std::string( pText ) : "\"" + std::string( pText ) + "\"";
            // In the JSON the text "a\\nb" is an escape, so the stored text has a real line feed
            // in its place.
            expected.push_back( strcmp( pText, "a\\nb" ) == 0 ? std::string( "a\nb" ) : std::string( pText ) );
            // Every seventh element adds an object whose key is one of the two texts with equal
            // CRC and whose value is the index mod 5 as a string. This adds two expected texts in
            // node order.
            if( index % 7 == 0 )
            {
                const char* pKey = texts[ random() % 2u ];
                text += ",{\"" + std::string( pKey ) + "\":\"" + std::to_string( index % 5 ) + "\"}";
                expected.push_back( pKey );
                expected.push_back( std::to_string( index % 5 ) );
            }
        }
        text += "]";
        // Form 0 parses in place from memory, and form 1 parses through the stream. Both must
        // intern the same way.
        for( int form = 0; form < 2; ++form )
        {
            test::RecordingAllocator allocator;
            JsonDoc parsed;
            const ErrorId error = form == 0 ? parsed.parseRange( &allocator, makeStringRange( text.c_str() ) )
                                            : parseBytes( &parsed, &allocator, text );
            ASSERT_EQ( ErrorId_Ok, error );
            JsonDoc reference;
            // The reference document interns each expected text in node order. Each parsed payload
            // must equal the offset internText returns, and the two pools must match byte for
            // byte, which shows that the parser stores and shares texts in the same order.
            ASSERT_EQ( ErrorId_Ok, reference.createStores( &allocator ) );
            uint64_t textIndex = 0u;
            for( uint32_t index = 0u; index < parsed.nodeCount; ++index )
            {
                const JsonNode& node = parsed.pNodes[ index ];
                // Only String and Number nodes carry a text offset as their payload; containers,
                // Bool and Null nodes are skipped.
                if( node.getKind() != JsonNodeKind_String && node.getKind() != JsonNodeKind_Number )
                {
                    continue;
                }
                ASSERT_LT( textIndex, expected.size() );
                const std::string& wanted = expected[ textIndex++ ];
                ASSERT_STREQ( wanted.c_str(), parsed.getText( node.getPayload() ) ) << index;
                ASSERT_EQ( reference.internText( wanted.data(), wanted.size() ), node.getPayload() ) << index;
            }
            ASSERT_EQ( expected.size(), textIndex );
            ASSERT_EQ( reference.stringPool.usedSize, parsed.stringPool.usedSize );
            EXPECT_EQ( 0, memcmp( reference.stringPool.pData, parsed.stringPool.pData, parsed.stringPool.usedSize ) );
        }
    }
}
