#pragma once

#include "base/sources/global/format_string.h"
#include "base/sources/global/stream.h"
#include "base/sources/global/text_writer.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // State of the string escaper between pieces of one string value: a UTF-8 sequence may be split over two pieces.
    struct JsonStringEscaper
    {
        uint8_t pending[ 4 ];
        uint8_t pendingCount;
        uint8_t expectedCount;

        void reset()
        {
            pendingCount = 0u;
            expectedCount = 0u;
        }
        // Writes the bytes escaped for a JSON string: the quote, the backslash and the control characters with a
        // backslash (\b \f \n \r \t, the others as \u00XX), whole UTF-8 sequences unchanged, every other byte from
        // 0x80 up (a stray continuation byte, an invalid lead byte, a cut sequence) is dropped so that the output
        // stays valid UTF-8.
        void escape( TextWriter* pWriter, const uint8_t* pData, uint64_t size );
        // Drops a sequence that the string ended in the middle of.
        void finish() { reset(); }
    };

    // The stand-alone form: the whole zero-terminated text, escaped, without quotes.
    void writeJsonEscapedText( WriteStream* pTarget, const char* pText );

    // A write stream whose bytes are escaped into a text writer: formatted string values go through it. It holds a
    // 1,024-byte window.
    struct JsonEscapingWriteStream : WriteStream
    {
        static constexpr uint64_t BufferSize = 1024u;

        TextWriter* pWriter;
        JsonStringEscaper escaper;
        uint8_t buffer[ BufferSize ];

        void open( TextWriter* pTextWriter );
        // Escapes what is left into the target.
        void close();

        static uint64_t flushEscaped( WriteStream* pStream, uint64_t wanted );
    };

    enum JsonWriterLevelKind : uint32_t
    {
        JsonWriterLevelKind_Object = 0,
        JsonWriterLevelKind_Array = 1,
        JsonWriterLevelKind_Key = 2,
    };

    struct JsonWriterLevel
    {
        uint32_t kind;
        uint8_t hasContent;  // a member of the object, an element of the array, or the value of the key was written
    };

    // Writes JSON text in one pass. The caller opens and closes objects, arrays and keys and writes values; the
    // writer checks that each call is allowed where it stands and adds separators, line breaks and indentation.
    // A call that is not allowed sets 18 "invalid state" on the target stream (a 33rd level sets 36), whose first
    // error stays and which discards everything after it; callers look at the stream's error when they are done.
    //
    // Pretty form (files): a line break after "{", "[" and every ",", one tab per open level, ": " after keys, no
    // line break at the end. Compact form (network): none of these.
    struct JsonWriteStream
    {
        static constexpr uint64_t MaximumDepth = 32u;

        WriteStream* pTarget;  // null after finish
        TextWriter textWriter;  // bound to the target; every character goes through it
        JsonWriterLevel levels[ MaximumDepth ];
        uint64_t depth;
        uint8_t pretty;

        void construct( WriteStream* pTargetStream, uint8_t prettyFlag );
        // Compact output.
        void construct( WriteStream* pTargetStream );

        void beginObject();
        void beginArray();
        void endObject();
        void endArray();
        // Allowed only directly inside an object; the value follows, then endKey.
        void writeKey( const char* pName );
        void endKey();

        // Values: inside an array, or as the value of a key that has none yet.
        void writeBool( uint8_t value );
        void writeNull();
        void writeInt64( int64_t value );
        void writeUInt64( uint64_t value );
        // "%f"; a value that is not finite has no JSON number form and is written as null.
        void writeDouble( double value );
        // The text verbatim, escaped; a null text as the empty string.
        void writeEscapedString( const char* pText );
        // count bytes (a zero byte among them is escaped, not an end).
        void writeEscapedStringRange( const char* pText, uint64_t size );
        // Formatted through the format engine, then escaped. Only for real formats: a text of unknown content goes
        // to writeEscapedString, where a "%" stays a "%".
        void writeFormattedString( const char* pFormat, const FormatArgument* pArguments, size_t count );
        template< typename... Args >
        requires( !isFormatArgumentList< Args... >() ) void writeFormattedString( const char* pFormat,
                                                                                  const Args&... args )
        {
            const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )...,
                                                                         FormatArgument{} };
            writeFormattedString( pFormat, arguments, sizeof...( Args ) );
        }
        // The text unchanged, without quotes.
        void writeRawValue( const char* pText );
        // A string of the 8 hexadecimal digits of the float's bits, or "0" for zero.
        void writeFloatBits( float value );

        void writeKeyAndFormattedString( const char* pName, const char* pFormat, const FormatArgument* pArguments,
                                         size_t count );
        void writeKeyAndEscapedString( const char* pName, const char* pText );
        void writeKeyAndBool( const char* pName, uint8_t value );
        void writeKeyAndNull( const char* pName );

        // Sets 18 on the target when levels are still open and detaches the text writer and the target.
        void finish();
        void destroy();

      private:
        bool refuseAfterError();
        bool isValueAllowed() const;
        void writeSeparator();
        void writeIndentation( uint64_t levelCount );
        void markContent();
        void beginContainer( JsonWriterLevelKind kind, char bracket );
        void endContainer( JsonWriterLevelKind kind, char bracket );
        void pushLevel( JsonWriterLevelKind kind );
        bool beginValue();
    };
}
