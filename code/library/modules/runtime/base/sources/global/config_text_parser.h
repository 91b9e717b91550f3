#pragma once

#include "base/sources/global/file_path.h"
#include "base/sources/global/stream.h"

#include <cstdint>

namespace quor
{
    enum ConfigTokenKind : int32_t
    {
        ConfigTokenKind_Invalid = -1,
        ConfigTokenKind_Identifier = 0,
        ConfigTokenKind_Value = 1,
        ConfigTokenKind_OpenBrace = 4,
        ConfigTokenKind_CloseBrace = 5,
        ConfigTokenKind_Semicolon = 6,
        ConfigTokenKind_Equals = 7,
        ConfigTokenKind_Namespace = 9,
        ConfigTokenKind_Include = 10,
    };

    struct ConfigToken
    {
        static constexpr uint64_t TextCapacity = 256u;  // 255 characters and the terminator

        int32_t kind;
        char text[ TextCapacity ];
        uint32_t line;  // where the token started

        ConfigToken();
        explicit ConfigToken( uint32_t startLine );

        // Appends c (while room remains) and takes the kind from it.
        void setPunctuation( char c );
        bool appendCharacter( char c );
    };
    static_assert( sizeof( ConfigToken ) == 264 );

    // Splits config text into tokens, byte by byte from a read stream; the text ends at the end of the stream or
    // at a NUL. The line counter always names the line of the next unread character, counting from 0.
    struct ConfigTokenizer
    {
        static constexpr uint64_t PushbackCapacity = 12u;

        ReadStream* pInput;
        uint32_t line;
        char pushback[ PushbackCapacity ];
        uint64_t pushbackCount;
        ConfigToken pendingToken;  // kind -1 when there is none

        explicit ConfigTokenizer( ReadStream* pInputStream );

        bool isValid() const;
        bool readCharacter( char* pCharacter );
        // 0 when nothing can be read.
        char getCharacter();
        char peekCharacter();
        bool peekCharacter( char* pCharacter );
        void pushCharacter( char c );
        // As readCharacter, but false at a NUL too (the end of the text), which stays for the next read.
        bool readTextCharacter( char* pCharacter );
        // False inside an unterminated block comment; true otherwise (also at the end of the text).
        bool skipWhitespaceAndComments();
        bool skipLine();

        bool readToken( ConfigToken* pToken );
        bool readNewToken( ConfigToken* pToken );
        bool peekToken( ConfigToken* pToken );
        int32_t peekTokenKind();
        bool expectToken( int32_t kind );
        bool readIdentifier( char* pBuffer, uint64_t size );
        // The value after '=': a quoted string or the rest of the line; empty when the next character is on a
        // later line.
        bool readValue( ConfigToken* pToken );
        bool readValueToken( ConfigToken* pToken );
        bool readQuotedString( ConfigToken* pToken );
        // The character that an escape stands for; 0 for an unknown one.
        char readEscapeCharacter();
    };

    // Reads one variable assignment per call: names of open scopes and the variable are joined by '/'.
    struct ConfigTextParser : ConfigTokenizer
    {
        static constexpr uint64_t TextCapacity = 256u;

        FilePath scopePath;  // open scopes as the directory, the current variable as the file name
        const char* pSourceName;
        uint32_t depth;
        char variableName[ TextCapacity ];
        char variableValue[ TextCapacity ];
        uint8_t endReached;
        uint8_t errorFound;

        ConfigTextParser( ReadStream* pInputStream, const char* pSource );

        // True with the next variable's name and value; false at the end of the text or after an error.
        bool parseConfigText();
        const char* getVariableName() const { return variableName; }
        const char* getVariableValue() const { return variableValue; }
        bool isAtEnd() const { return endReached != 0u; }
        // No error, and every scope closed.
        bool hasSucceeded() const { return errorFound == 0u && depth == 0u; }

    private:
        bool report( const char* pMessage );
    };
}
