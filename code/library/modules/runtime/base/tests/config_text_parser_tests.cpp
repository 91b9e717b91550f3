/*
 * Checks ConfigTextParser and ConfigTokenizer reading from a MemoryReadStream. parseAll calls the
 * parser until it returns false, collects each variable under its slash-joined path of enclosing
 * blocks, and captures whatever it prints. It also records isAtEnd and hasSucceeded, which
 * together tell a clean end, an error, and input that ends inside an open block apart. Messages
 * give the source name and then the zero-based line in parentheses. The tokenizer tests step
 * through characters, pushback, line counting, identifier truncation and escape sequences.
 */
#include "base/sources/global/config_text_parser.h"

#include "base/sources/global/memory_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quor
{
    namespace
    {
        struct ParseResult
        {
            std::vector< std::pair< std::string, std::string > > variables;
            bool atEnd;
            bool succeeded;
            std::string trace;
        };

        ParseResult parseAll( const std::string& text )
        {
            MemoryReadStream input( text.data(), text.size(), "config" );
            // The source name is empty, so messages here begin directly with "(".
            ConfigTextParser parser( &input, "" );
            ParseResult result;
            testing::internal::CaptureStdout();
            while( parser.parseConfigText() )
            {
                result.variables.emplace_back( parser.getVariableName(), parser.getVariableValue() );
            }
            result.trace = testing::internal::GetCapturedStdout();
            result.atEnd = parser.isAtEnd();
            result.succeeded = parser.hasSucceeded();
            // Once the parser has returned false, whether at the end or after an error, further
            // calls keep returning false.
            EXPECT_FALSE( parser.parseConfigText() ) << text;  // nothing more after the end or an error
            return result;
        }

        using Variables = std::vector< std::pair< std::string, std::string > >;
    }

    TEST( ConfigTextParser, Texts )
    {
        struct Case
        {
            std::string text;
            Variables variables;
            bool atEnd;
            bool succeeded;
            std::string trace;
        };
        // 300 characters, beyond the 255 that the long-value cases show are kept.
        const std::string longValue( 300u, 'v' );
        const Case cases[] = {
            { "vx_client {\nclient {\ncoordinateMarkerX = 12 # column\n}\n}\n",
              { { "vx_client/client/coordinateMarkerX", "12" } }, true, true, "" },
            { "a { b { c = 1\n}\nd = 2\n}\ne = 3\n",
              { { "a/b/c", "1" }, { "a/d", "2" }, { "e", "3" } }, true, true, "" },
            { "x = a//b\ny = c/d # e\n", { { "x", "a" }, { "y", "c/d" } }, true, true, "" },
            { "x = \"quoted\" trailing text\ny = 2", { { "x", "quoted" }, { "y", "2" } }, true, true, "" },
            { "x =\ny = 3\n", { { "x", "" }, { "y", "3" } }, true, true, "" },
            { "x = # only a comment\ny = 3\n", { { "x", "" }, { "y", "3" } }, true, true, "" },
            { "s = \"back\\\\slash\\nline\"\n", { { "s", "back\\slash\nline" } }, true, true, "" },
            { "x = \"a\\tb\"\n", {}, false, false, "(0) : too long variable value!\n" },
            { "x = \"open\n", {}, false, false, "(1) : too long variable value!\n" },
            { "}\n", {}, false, false, "(0) : unexpected '}'!\n" },
            { "a = 1\nb = 2\n}\n", { { "a", "1" }, { "b", "2" } }, false, false, "(2) : unexpected '}'!\n" },
            { "a {\nb = 1\n", { { "a/b", "1" } }, true, false, "" },
            { "# c\n// d\n/* e\n f */ x = 1 /* not a comment here */\n",
              { { "x", "1 /* not a comment here */" } }, true, true, "" },
            { "x = a\tb \x01" "c \xC3\xA9  \n", { { "x", "ab c" } }, true, true, "" },
            { "x 5\n", {}, false, false, "(0) : Expected '{' or '='!\n" },
            { "x\n\n;", {}, false, false, "(2) : Expected '{' or '='!\n" },
            { ";", {}, false, false, "'(0) : Unexpected token ';' in config file!\n" },
            { "\n\"text\"", {}, false, false, "'(0) : Unexpected token 'text' in config file!\n" },
            { "namespace = 1", {}, false, false, "'(0) : Unexpected token 'namespace' in config file!\n" },
            { "x = 1\n@ y = 2\n", { { "x", "1" } }, true, true, "" },
            { "/* never closed\nx = 1\n", {}, true, true, "" },
            { "\"never closed\nx = 1\n", {}, true, true, "" },
            { std::string( "x = 1\0y = 2\n", 12u ), { { "x", "1" } }, true, true, "" },
            { "x = " + longValue + "\n", { { "x", longValue.substr( 0u, 255u ) } }, true, true, "" },
            { "x = \"" + longValue + "\"\n", { { "x", longValue.substr( 0u, 255u ) } }, true, true, "" },
            { "a/b_2 = 7\n\xFF\x80 z = 8", { { "a/b_2", "7" }, { "z", "8" } }, true, true, "" },
            { "x = 1 }\n}", { { "x", "1 }" } }, false, false, "(1) : unexpected '}'!\n" },
            { "x = \"a\"", { { "x", "a" } }, true, true, "" },
            { "x =", {}, false, false, "(0) : too long variable value!\n" },
        };
        // More of the cases: an '@', an unclosed comment or quote at the top, and a NUL byte all
        // end the input cleanly; values are cut to 255 characters whether quoted or not; a name
        // may contain '/' and '_'; a '}' on the same line as a value becomes part of it; "x ="
        // with nothing after it fails, while "x =" followed by a newline gives an empty value.
        for( const Case& c : cases )
        {
            const ParseResult result = parseAll( c.text );
            EXPECT_EQ( c.variables, result.variables ) << c.text;
            EXPECT_EQ( c.atEnd, result.atEnd ) << c.text;
            EXPECT_EQ( c.succeeded, result.succeeded ) << c.text;
            EXPECT_EQ( c.trace, result.trace ) << c.text;
        }
    }

    TEST( ConfigTextParser, SourceNameAppearsInMessages )
    {
        const std::string text = "\n\n  }";
        MemoryReadStream input( text.data(), text.size(), "config" );
        ConfigTextParser parser( &input, "settings.cfg" );
        testing::internal::CaptureStdout();
        EXPECT_FALSE( parser.parseConfigText() );
        EXPECT_EQ( "settings.cfg(2) : unexpected '}'!\n", testing::internal::GetCapturedStdout() );
        // After an error the parser is not at the end.
        EXPECT_FALSE( parser.isAtEnd() );
    }

    TEST( ConfigTokenizer, TokensAndTheirLines )
    {
        // "include" has its own token kind, and a quoted string becomes a Value token with its
        // quotes removed.
        const std::string text = "name { = ; }\n  \"quoted\" include\nother";
        MemoryReadStream input( text.data(), text.size(), "config" );
        ConfigTokenizer tokenizer( &input );
        EXPECT_TRUE( tokenizer.isValid() );
        struct Expected
        {
            int32_t kind;
            const char* pText;
            uint32_t line;
        };
        // A token's line is where the reading of it began, before the white space in front of it.
        const Expected expected[] = {
            { ConfigTokenKind_Identifier, "name", 0u }, { ConfigTokenKind_OpenBrace, "{", 0u },
            { ConfigTokenKind_Equals, "=", 0u },        { ConfigTokenKind_Semicolon, ";", 0u },
            { ConfigTokenKind_CloseBrace, "}", 0u },    { ConfigTokenKind_Value, "quoted", 0u },
            { ConfigTokenKind_Include, "include", 1u }, { ConfigTokenKind_Identifier, "other", 1u },
        };
        for( const Expected& e : expected )
        {
            EXPECT_EQ( e.kind, tokenizer.peekTokenKind() ) << e.pText;
            ConfigToken token;
            ASSERT_TRUE( tokenizer.readToken( &token ) ) << e.pText;
            EXPECT_EQ( e.kind, token.kind );
            EXPECT_STREQ( e.pText, token.text );
            EXPECT_EQ( e.line, token.line ) << e.pText;
        }
        ConfigToken end;
        EXPECT_FALSE( tokenizer.readToken( &end ) );
        EXPECT_EQ( ConfigTokenKind_Invalid, tokenizer.peekTokenKind() );
        // Two newlines have been consumed by the end, so the line count is 2.
        EXPECT_EQ( 2u, tokenizer.line );
    }

    TEST( ConfigTokenizer, CharactersPushbackAndLines )
    {
        const std::string text = "a\nb";
        MemoryReadStream input( text.data(), text.size(), "config" );
        ConfigTokenizer tokenizer( &input );
        EXPECT_EQ( 'a', tokenizer.getCharacter() );
        // peekCharacter does not consume, so the line count changes only when getCharacter takes
        // the '\n'.
        EXPECT_EQ( '\n', tokenizer.peekCharacter() );
        EXPECT_EQ( 0u, tokenizer.line );
        EXPECT_EQ( '\n', tokenizer.getCharacter() );
        EXPECT_EQ( 1u, tokenizer.line );
        // Pushing a '\n' back undoes its line increment.
        tokenizer.pushCharacter( '\n' );
        EXPECT_EQ( 0u, tokenizer.line );
        // skipLine consumes up to and including the newline.
        EXPECT_TRUE( tokenizer.skipLine() );
        EXPECT_EQ( 1u, tokenizer.line );
        EXPECT_EQ( 'b', tokenizer.getCharacter() );
        // At the end of input getCharacter returns '\0', and the tokenizer becomes invalid.
        EXPECT_EQ( '\0', tokenizer.getCharacter() );
        EXPECT_FALSE( tokenizer.isValid() );

        // Without a stream, no character can be read and the tokenizer is invalid from the start.
        ConfigTokenizer without( nullptr );
        char c = 'x';
        EXPECT_FALSE( without.readCharacter( &c ) );
        EXPECT_FALSE( without.isValid() );
    }

    TEST( ConfigTokenizer, IdentifiersAndEscapes )
    {
        const std::string text = "first second \\\"'?\\abfnrtvq";
        MemoryReadStream input( text.data(), text.size(), "config" );
        ConfigTokenizer tokenizer( &input );
        char name[ 4 ];
        // The 4-byte buffer holds three characters and a terminator; the rest of "first" is still
        // consumed, so the next identifier is "second".
        EXPECT_TRUE( tokenizer.readIdentifier( name, sizeof( name ) ) );
        EXPECT_STREQ( "fir", name );
        EXPECT_TRUE( tokenizer.expectToken( ConfigTokenKind_Identifier ) );
        tokenizer.skipWhitespaceAndComments();
        const char expected[] = { '"', '\'', '?', '\\', '\a', '\b', '\f', '\n', '\r', '\t', '\v', '\0' };
        tokenizer.getCharacter();  // the first backslash of the pairs is the escape's own
        for( const char e : expected )
        {
            // Each standard escape maps to its character, and an unknown one such as 'q' gives
            // '\0'.
            EXPECT_EQ( e, tokenizer.readEscapeCharacter() );
        }
        EXPECT_EQ( '\0', tokenizer.readEscapeCharacter() );  // nothing left

        ConfigToken token;
        // A character with no token kind leaves the kind Invalid, but the text still holds that
        // character.
        token.setPunctuation( '%' );
        EXPECT_EQ( ConfigTokenKind_Invalid, token.kind );
        EXPECT_STREQ( "%", token.text );
    }

    TEST( ConfigTokenizer, LongIdentifierIsCut )
    {
        const std::string text = std::string( 300u, 'i' ) + " = 1";
        MemoryReadStream input( text.data(), text.size(), "config" );
        ConfigTokenizer tokenizer( &input );
        ConfigToken token;
        ASSERT_TRUE( tokenizer.readToken( &token ) );
        // The name is cut to 255 characters and the rest is consumed, so the next token is '='.
        EXPECT_EQ( std::string( 255u, 'i' ), token.text );
        EXPECT_TRUE( tokenizer.expectToken( ConfigTokenKind_Equals ) );
    }
}
