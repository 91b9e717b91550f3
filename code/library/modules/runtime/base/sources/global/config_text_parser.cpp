#include "base/sources/global/config_text_parser.h"

#include "base/sources/global/string_builder.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        bool isIdentifierStart( char c )
        {
            return ( c >= 'a' && c <= 'z' ) || ( c >= 'A' && c <= 'Z' ) || c == '_';
        }

        bool isIdentifierCharacter( char c )
        {
            // Digits and '/' may follow the first character, so "render/width" reads as one
            // identifier.
            return isIdentifierStart( c ) || ( c >= '0' && c <= '9' ) || c == '/';
        }

        // Bytes up to 32 taken as signed values: also every byte from 0x80 on.
        bool isConfigWhiteSpace( char c )
        {
            return int8_t( c ) <= 32;
        }
    }

    // Kind Invalid is what marks "no token", which pendingToken depends on.
    ConfigToken::ConfigToken()
        : ConfigToken( 0u )
    {
    }

    ConfigToken::ConfigToken( uint32_t startLine )
        : kind( ConfigTokenKind_Invalid )
        , text{}
        , line( startLine )
    {
    }

    bool ConfigToken::appendCharacter( char c )
    {
        const uint64_t length = strlen( text );
        // One byte is kept for the terminator, so at most 255 characters are stored; the next
        // append returns false and leaves the text unchanged.
        if( length + 1u >= TextCapacity )
        {
            return false;
        }
        text[ length ] = c;
        text[ length + 1u ] = '\0';
        return true;
    }

    void ConfigToken::setPunctuation( char c )
    {
        // Any character other than the four listed keeps its text but gets kind Invalid, which
        // readNewToken returns as a failure.
        appendCharacter( c );
        switch( c )
        {
            case ';': kind = ConfigTokenKind_Semicolon; break;
            case '=': kind = ConfigTokenKind_Equals; break;
            case '{': kind = ConfigTokenKind_OpenBrace; break;
            case '}': kind = ConfigTokenKind_CloseBrace; break;
            default: kind = ConfigTokenKind_Invalid; break;
        }
    }

    ConfigTokenizer::ConfigTokenizer( ReadStream* pInputStream )
        : pInput( pInputStream )
        , line( 0u )
        , pushback{}
        , pushbackCount( 0u )
        , pendingToken()
    {
    }

    bool ConfigTokenizer::isValid() const
    {
        return pInput != nullptr && !pInput->hasError();
    }

    bool ConfigTokenizer::readCharacter( char* pCharacter )
    {
        char c = '\0';
        // Pushed characters come back last in, first out, before the stream is read again.
        if( pushbackCount != 0u )
        {
            c = pushback[ --pushbackCount ];
        }
        else
        {
            if( pInput == nullptr || pInput->hasError() )
            {
                return false;
            }
            c = char( pInput->readByte() );
            // The byte is only used when no error follows the read; an error there ends the text.
            if( pInput->hasError() )
            {
                return false;
            }
        }
        // The counter rises as a line feed is read and falls in pushCharacter when it is pushed
        // back, so it always names the line of the next unread character.
        if( c == '\n' )
        {
            line += 1u;
        }
        *pCharacter = c;
        return true;
    }

    bool ConfigTokenizer::readTextCharacter( char* pCharacter )
    {
        if( !readCharacter( pCharacter ) )
        {
            return false;
        }
        if( *pCharacter == '\0' )
        {
            // The text ends at a NUL: it stays, so that every later read ends there as well.
            pushCharacter( '\0' );
            return false;
        }
        return true;
    }

    void ConfigTokenizer::pushCharacter( char c )
    {
        // A full stack drops the character, and the line counter is then left unchanged as well.
        if( pushbackCount == PushbackCapacity )
        {
            return;
        }
        pushback[ pushbackCount++ ] = c;
        if( c == '\n' )
        {
            line -= 1u;
        }
    }

    char ConfigTokenizer::getCharacter()
    {
        char c = '\0';
        return readCharacter( &c ) ? c : '\0';
    }

    bool ConfigTokenizer::peekCharacter( char* pCharacter )
    {
        if( !readCharacter( pCharacter ) )
        {
            return false;
        }
        // Reading and pushing back leaves both the stream position and the line counter as they
        // were.
        pushCharacter( *pCharacter );
        return true;
    }

    char ConfigTokenizer::peekCharacter()
    {
        char c = '\0';
        return peekCharacter( &c ) ? c : '\0';
    }

    bool ConfigTokenizer::skipLine()
    {
        char c = '\0';
        // The line feed itself is consumed; false means the text ended before one came.
        while( readTextCharacter( &c ) )
        {
            if( c == '\n' )
            {
                return true;
            }
        }
        return false;
    }

    bool ConfigTokenizer::skipWhitespaceAndComments()
    {
        char c = '\0';
        for( ;; )
        {
            if( !readTextCharacter( &c ) )
            {
                return true;
            }
            if( isConfigWhiteSpace( c ) )
            {
                continue;
            }
            if( c == '#' )
            {
                // A '#' or '//' comment runs to its line feed, which skipLine consumes.
                skipLine();
                continue;
            }
            if( c == '/' )
            {
                char next = '\0';
                // Plain readCharacter: a NUL after '/' is pushed back below unchanged and ends the
                // text on the next read.
                const bool hasNext = readCharacter( &next );
                if( hasNext && next == '/' )
                {
                    skipLine();
                    continue;
                }
                if( hasNext && next == '*' )
                {
                    char previous = '\0';
                    for( ;; )
                    {
                        if( !readTextCharacter( &c ) )
                        {
                            // The text ended inside a block comment; readNewToken and readValue
                            // then fail.
                            return false;
                        }
                        if( previous == '*' && c == '/' )
                        {
                            break;
                        }
                        previous = c;
                    }
                    continue;
                }
                if( hasNext )
                {
                    // next is pushed before '/', so the stack returns '/' first and the two come
                    // back in their original order.
                    pushCharacter( next );
                }
                pushCharacter( '/' );
                return true;
            }
            // The first significant character goes back, so the caller reads it again.
            pushCharacter( c );
            return true;
        }
    }

    bool ConfigTokenizer::readToken( ConfigToken* pToken )
    {
        // A token stored by peekToken is returned once, and the slot goes back to Invalid.
        if( pendingToken.kind != ConfigTokenKind_Invalid )
        {
            *pToken = pendingToken;
            pendingToken = ConfigToken();
            return true;
        }
        return readNewToken( pToken );
    }

    bool ConfigTokenizer::readNewToken( ConfigToken* pToken )
    {
        *pToken = ConfigToken( line );
        if( !skipWhitespaceAndComments() )
        {
            return false;
        }
        char c = '\0';
        if( !readTextCharacter( &c ) )
        {
            return false;
        }
        if( c == '"' )
        {
            return readQuotedString( pToken );
        }
        if( isIdentifierStart( c ) )
        {
            pToken->appendCharacter( c );
            char next = '\0';
            // readCharacter rather than readTextCharacter: a NUL is not an identifier character,
            // so it is pushed back and still ends the text.
            while( readCharacter( &next ) )
            {
                if( !isIdentifierCharacter( next ) )
                {
                    pushCharacter( next );
                    break;
                }
                // Characters beyond the token's room are dropped.
                pToken->appendCharacter( next );
            }
            // "namespace" and "include" get their own kinds; parseConfigText treats either as an
            // unexpected token.
            pToken->kind = strcmp( pToken->text, "namespace" ) == 0 ? ConfigTokenKind_Namespace
                           : strcmp( pToken->text, "include" ) == 0 ? ConfigTokenKind_Include
                                                                    : ConfigTokenKind_Identifier;
            return true;
        }
        pToken->setPunctuation( c );
        // Only ';', '=', '{' and '}' make tokens; any other character fails the read, and
        // parseConfigText then marks the end.
        return pToken->kind != ConfigTokenKind_Invalid;
    }

    bool ConfigTokenizer::peekToken( ConfigToken* pToken )
    {
        if( !readToken( pToken ) )
        {
            return false;
        }
        // The copy is handed out again by the next readToken or readValueToken.
        pendingToken = *pToken;
        return true;
    }

    int32_t ConfigTokenizer::peekTokenKind()
    {
        ConfigToken token;
        return peekToken( &token ) ? token.kind : ConfigTokenKind_Invalid;
    }

    bool ConfigTokenizer::expectToken( int32_t kind )
    {
        ConfigToken token;
        // The token is consumed even when its kind does not match.
        return readToken( &token ) && token.kind == kind;
    }

    bool ConfigTokenizer::readIdentifier( char* pBuffer, uint64_t size )
    {
        ConfigToken token;
        if( !readToken( &token ) || token.kind != ConfigTokenKind_Identifier )
        {
            return false;
        }
        copyString( pBuffer, size, token.text );
        return true;
    }

    bool ConfigTokenizer::readQuotedString( ConfigToken* pToken )
    {
        // The kind is set first; on failure the token keeps whatever text was collected so far.
        pToken->kind = ConfigTokenKind_Value;
        char c = '\0';
        for( ;; )
        {
            // A line feed or the end of the text before the closing quote fails, so a quoted
            // string stays on one line.
            if( !readTextCharacter( &c ) || c == '\n' )
            {
                return false;
            }
            if( c == '"' )
            {
                return true;
            }
            if( c == '\\' )
            {
                char escaped = '\0';
                if( !readTextCharacter( &escaped ) )
                {
                    return false;
                }
                // Only "\\" and "\n" are accepted; any other escape, such as "\t", fails the whole
                // string.
                if( escaped == '\\' )
                {
                    c = '\\';
                }
                else if( escaped == 'n' )
                {
                    c = '\n';
                }
                else
                {
                    return false;
                }
            }
            // Characters beyond the token's room are dropped.
            pToken->appendCharacter( c );
        }
    }

    bool ConfigTokenizer::readValue( ConfigToken* pToken )
    {
        *pToken = ConfigToken( line );
        pToken->kind = ConfigTokenKind_Value;
        if( !skipWhitespaceAndComments() )
        {
            return false;
        }
        // For "width =" followed by a line feed, the skip crosses the line feed and the value
        // comes back empty but true; the next line is then read as the next token.
        if( line != pToken->line )
        {
            return true;
        }
        char c = '\0';
        if( !readTextCharacter( &c ) )
        {
            return false;
        }
        if( c == '"' )
        {
            if( !readQuotedString( pToken ) )
            {
                return false;
            }
            // Everything after the closing quote, the line feed included, is discarded.
            skipLine();
            return true;
        }
        for( ;; )
        {
            if( c == '\n' || c == '\0' || c == '#' )
            {
                // The line feed, the end of the text and a comment stay for the next read.
                pushCharacter( c );
                break;
            }
            // Only "//" starts a comment; a single '/', as in "a/b", stays in the value. The
            // peeked '/' is already on the stack, and c goes on top of it.
            if( c == '/' && peekCharacter() == '/' )
            {
                pushCharacter( c );
                break;
            }
            // Bytes below 0x20, tab among them, and bytes above 0x7F are left out of the value.
            if( uint8_t( c ) >= 0x20u && uint8_t( c ) <= 0x7Fu )
            {
                pToken->appendCharacter( c );
            }
            // The end of the stream ends the value; a NUL read here is caught at the top of the
            // loop.
            if( !readCharacter( &c ) )
            {
                break;
            }
        }
        uint64_t length = strlen( pToken->text );
        // Trailing characters that isBlankCharacter accepts are cut, so "3   # note" gives "3".
        while( length != 0u && isBlankCharacter( pToken->text[ length - 1u ] ) )
        {
            pToken->text[ --length ] = '\0';
        }
        return true;
    }

    bool ConfigTokenizer::readValueToken( ConfigToken* pToken )
    {
        // A peeked token's characters have already left the stream, so the pending token is used
        // instead of raw line text.
        if( pendingToken.kind != ConfigTokenKind_Invalid )
        {
            return readToken( pToken );
        }
        return readValue( pToken );
    }

    char ConfigTokenizer::readEscapeCharacter()
    {
        char c = '\0';
        // The end of the text gives 0, the same as an unknown escape.
        if( !readCharacter( &c ) )
        {
            return '\0';
        }
        switch( c )
        {
            case '"': return '"';
            case '\'': return '\'';
            case '?': return '?';
            case '\\': return '\\';
            case 'a': return '\a';
            case 'b': return '\b';
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'v': return '\v';
            default: return '\0';
        }
    }

    // A null source name becomes an empty string, so the "%s" in the messages always has text.
    ConfigTextParser::ConfigTextParser( ReadStream* pInputStream, const char* pSource )
        : ConfigTokenizer( pInputStream )
        , scopePath()
        , pSourceName( pSource != nullptr ? pSource : "" )
        , depth( 0u )
        , variableName{}
        , variableValue{}
        , endReached( 0u )
        , errorFound( 0u )
    {
    }

    bool ConfigTextParser::report( const char* pMessage )
    {
        // Each message takes the source name and the current line, counted from 0, as its "%s" and
        // "%i".
        traceError( pMessage, pSourceName, int32_t( line ) );
        errorFound = 1u;
        return false;
    }

    bool ConfigTextParser::parseConfigText()
    {
        // The reading ended (at an error, or at a character that cannot start a token): what follows is not read.
        if( errorFound != 0u || endReached != 0u )
        {
            return false;
        }
        for( ;; )
        {
            ConfigToken token;
            if( !readToken( &token ) )
            {
                endReached = 1u;
                return false;
            }
            if( token.kind == ConfigTokenKind_Identifier )
            {
                // One token of lookahead decides the form: '{' opens a scope, '=' starts an
                // assignment.
                const int32_t next = peekTokenKind();
                if( next == ConfigTokenKind_OpenBrace )
                {
                    // Consumes the brace that the peek left pending.
                    expectToken( ConfigTokenKind_OpenBrace );
                    // The scope name becomes the last directory of scopePath; depth counts the
                    // scopes until they are closed.
                    scopePath.appendDirectory( token.text );
                    depth += 1u;
                    continue;
                }
                if( next != ConfigTokenKind_Equals )
                {
                    return report( "%s(%i) : Expected '{' or '='!\n" );
                }
                // The variable name becomes the file part, so the full path is the open scopes
                // followed by the variable.
                scopePath.setBaseName( token.text );
                if( !expectToken( ConfigTokenKind_Equals ) )
                {
                    return report( "%s(%i) : Expected \"=\"!\n" );
                }
                ConfigToken value;
                // This fails for an unterminated or multi-line quoted string, a bad escape, or an
                // unterminated block comment.
                if( !readValueToken( &value ) )
                {
                    return report( "%s(%i) : too long variable value!\n" );
                }
                // Both copies are cut at 255 characters and stay until the next successful call.
                copyString( variableName, TextCapacity, scopePath.getFullPath() );
                copyString( variableValue, TextCapacity, value.text );
                return true;
            }
            if( token.kind == ConfigTokenKind_CloseBrace )
            {
                if( depth == 0u )
                {
                    return report( "%s(%i) : unexpected '}'!\n" );
                }
                // The directory buffer is edited in place through a StringBuilder, so scopePath's
                // composed state is marked stale afterwards.
                StringBuilder directory( scopePath.directory, FilePath::DirectoryCapacity );
                directory.removeLastPathComponent();
                scopePath.composedState = FilePathComposedState_Stale;
                depth -= 1u;
                continue;
            }
            // Any other token lands here, for example a value, ';', or '{' without a name.
            // errorFound then makes every later call return false at once.
            traceError( "'%s(%i) : Unexpected token '%s' in config file!\n", pSourceName, int32_t( token.line ),
                        token.text );
            errorFound = 1u;
            return false;
        }
    }
}
