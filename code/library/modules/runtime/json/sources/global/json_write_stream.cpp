/*
 * Writes JSON text to a WriteStream and escapes string contents on the way. JsonStringEscaper
 * passes ASCII bytes through with JSON escapes and holds back a multi-byte UTF-8 sequence until
 * all its continuation bytes have arrived, so it can be fed in pieces. JsonEscapingWriteStream
 * buffers formatted output and runs each flushed chunk through one escaper. JsonWriteStream keeps
 * a stack of open levels (object, array, and a key awaiting its value), each with a flag saying
 * whether anything was written; this flag decides commas, indentation and which calls are allowed.
 * A call that does not fit the stack sets InvalidState on the target, and once the target has an
 * error, later calls write nothing.
 */
#include "json/sources/global/json_write_stream.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/unicode.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        const char s_escapingStreamName[] = "JsonWriteStream";

        // 0: written as it is; otherwise the letter after the backslash ('u' for \u00XX).
        char getEscapeLetter( uint8_t value )
        {
            switch( value )
            {
            case '"':
                return '"';
            case '\\':
                return '\\';
            case '\n':
                return 'n';
            case '\r':
                return 'r';
            case '\t':
                return 't';
            case '\b':
                return 'b';
            case '\f':
                return 'f';
            default:
                return value < 0x20u ? 'u' : '\0';
            }
        }

        void writeEscapedAsciiByte( TextWriter* pWriter, uint8_t value )
        {
            const char letter = getEscapeLetter( value );
            if( letter == '\0' )
            {
                pWriter->writeCharacter( char( value ) );
                return;
            }
            pWriter->writeCharacter( '\\' );
            pWriter->writeCharacter( letter );
            if( letter == 'u' )
            {
                static const char s_hexDigits[] = "0123456789abcdef";
                pWriter->writeCharacter( '0' );
                pWriter->writeCharacter( '0' );
                pWriter->writeCharacter( s_hexDigits[ value >> 4u ] );
                pWriter->writeCharacter( s_hexDigits[ value & 0xfu ] );
            }
        }
    }

    void JsonStringEscaper::escape( TextWriter* pWriter, const uint8_t* pData, uint64_t size )
    {
        for( uint64_t index = 0u; index < size; ++index )
        {
            const uint8_t value = pData[ index ];
            // While a sequence is in progress, continuation bytes are collected, and the sequence
            // is written only once complete. A multi-byte character split across calls therefore
            // never reaches the writer half-written.
            if( pendingCount != 0u )
            {
                if( isUtf8ContinuationByte( value ) )
                {
                    pending[ pendingCount++ ] = value;
                    if( pendingCount == expectedCount )
                    {
                        // Written raw, since JSON allows non-ASCII characters unescaped.
                        pWriter->writeBytes( pending, pendingCount );
                        reset();
                    }
                    continue;
                }
                // The sequence was cut: drop it and look at this byte afresh.
                reset();
            }
            // After a cut sequence, the current byte is handled here like any other, so an ASCII
            // byte or a new lead byte is not lost.
            if( value < 0x80u )
            {
                writeEscapedAsciiByte( pWriter, value );
                continue;
            }
            const uint32_t length = getUtf8SequenceLength( value );
            // A byte at 0x80 or above whose reported length is below 2 is dropped without output.
            if( length >= 2u )
            {
                // A sequence still pending when this call ends carries over to the next escape
                // call on the same escaper.
                pending[ 0 ] = value;
                pendingCount = 1u;
                expectedCount = uint8_t( length );
            }
        }
    }

    namespace
    {
        void writeEscapedText( TextWriter* pWriter, const char* pText )
        {
            JsonStringEscaper escaper{};
            // A null pText is escaped as the empty text.
            escaper.escape( pWriter, reinterpret_cast< const uint8_t* >( pText != nullptr ? pText : "" ),
                            getStringLength( pText ) );
            escaper.finish();
        }
    }

    // Unlike the JsonWriteStream methods, this adds no quotes and does no state checks.
    void writeJsonEscapedText( WriteStream* pTarget, const char* pText )
    {
        TextWriter writer( pTarget );
        writeEscapedText( &writer, pText );
    }

    void JsonEscapingWriteStream::open( TextWriter* pTextWriter )
    {
        // Formatted output collects in the member buffer, and flushEscaped drains it through the
        // escaper into pTextWriter. The escaper is reset so a reopened stream does not continue an
        // old cut sequence.
        WriteStream::open( buffer, BufferSize, &JsonEscapingWriteStream::flushEscaped, s_escapingStreamName );
        pWriter = pTextWriter;
        escaper.reset();
    }

    void JsonEscapingWriteStream::close()
    {
        // Pushes the buffered tail through the escaper before finish, so finish sees every byte.
        flush( 0u );
        escaper.finish();
    }

    uint64_t JsonEscapingWriteStream::flushEscaped( WriteStream* pStream, uint64_t /*wanted*/ )
    {
        JsonEscapingWriteStream* pSelf = static_cast< JsonEscapingWriteStream* >( pStream );
        // Every byte written into the buffer since the last drain is escaped, then the whole
        // buffer is offered again as the write window.
        const uint64_t taken = pSelf->position;
        pSelf->escaper.escape( pSelf->pWriter, pSelf->buffer, taken );
        pSelf->showWindow( pSelf->buffer, BufferSize );
        return taken;
    }

    void JsonWriteStream::construct( WriteStream* pTargetStream, uint8_t prettyFlag )
    {
        pTarget = pTargetStream;
        textWriter.pStream = pTargetStream;
        // Depth 0 means top level. Only beginObject or beginArray is accepted there, because
        // beginContainer skips the isValueAllowed check at depth 0 while isValueAllowed refuses
        // scalars.
        memset( levels, 0, sizeof( levels ) );
        depth = 0u;
        pretty = prettyFlag != 0u ? 1u : 0u;
    }

    void JsonWriteStream::construct( WriteStream* pTargetStream )
    {
        construct( pTargetStream, 0u );
    }

    bool JsonWriteStream::refuseAfterError()
    {
        // After finish the target is gone, so every call becomes a silent no-op.
        if( pTarget == nullptr )
        {
            return true;
        }
        if( pTarget->hasError() )
        {
            // Changes nothing: the first error stays.
            pTarget->setError( ErrorId_InvalidState );
            return true;
        }
        return false;
    }

    bool JsonWriteStream::isValueAllowed() const
    {
        if( depth == 0u )
        {
            return false;
        }
        const JsonWriterLevel& level = levels[ depth - 1u ];
        // An array takes any number of values. A key takes exactly one, since markContent sets
        // hasContent on the key level once its value starts. An object takes keys, not values.
        return level.kind == JsonWriterLevelKind_Array ||
               ( level.kind == JsonWriterLevelKind_Key && level.hasContent == 0u );
    }

    void JsonWriteStream::writeIndentation( uint64_t levelCount )
    {
        if( pretty == 0u )
        {
            return;
        }
        for( uint64_t index = 0u; index < levelCount; ++index )
        {
            // Key levels add no tab, so a value nested under a key indents like the key itself.
            // With object, key and array open, two tabs are written.
            if( levels[ index ].kind != JsonWriterLevelKind_Key )
            {
                textWriter.writeCharacter( '\t' );
            }
        }
    }

    void JsonWriteStream::writeSeparator()
    {
        if( depth == 0u )
        {
            return;
        }
        const JsonWriterLevel& level = levels[ depth - 1u ];
        // After a level's first item, every later item is preceded by ',' and, in pretty mode, a
        // newline; the first item in an object or array gets only indentation.
        if( level.hasContent != 0u )
        {
            textWriter.writeCharacter( ',' );
            if( pretty != 0u )
            {
                textWriter.writeCharacter( '\n' );
            }
        }
        else if( level.kind == JsonWriterLevelKind_Key )
        {
            // A value follows its key on the same line.
            return;
        }
        writeIndentation( depth );
    }

    void JsonWriteStream::markContent()
    {
        if( depth != 0u )
        {
            levels[ depth - 1u ].hasContent = 1u;
        }
    }

    void JsonWriteStream::pushLevel( JsonWriterLevelKind kind )
    {
        // The bracket or key text is already written by then; the error makes every later call a
        // no-op.
        if( depth >= MaximumDepth )
        {
            pTarget->setError( ErrorId_OutOfMemory );
            return;
        }
        levels[ depth ] = JsonWriterLevel{ uint32_t( kind ), 0u };
        ++depth;
    }

    void JsonWriteStream::beginContainer( JsonWriterLevelKind kind, char bracket )
    {
        if( refuseAfterError() )
        {
            return;
        }
        if( depth != 0u && !isValueAllowed() )
        {
            pTarget->setError( ErrorId_InvalidState );
            return;
        }
        writeSeparator();
        textWriter.writeCharacter( bracket );
        if( pretty != 0u )
        {
            textWriter.writeCharacter( '\n' );
        }
        // markContent runs before pushLevel so the flag lands on the enclosing level. There it
        // tells an object or array that the next item needs a comma, or tells a key that its one
        // value is used.
        markContent();
        pushLevel( kind );
    }

    void JsonWriteStream::endContainer( JsonWriterLevelKind kind, char bracket )
    {
        if( refuseAfterError() )
        {
            return;
        }
        // The closing kind must match the innermost level, so endObject while a key is still open
        // (writeKey with no endKey) is refused.
        if( depth == 0u || levels[ depth - 1u ].kind != uint32_t( kind ) )
        {
            pTarget->setError( ErrorId_InvalidState );
            return;
        }
        if( pretty != 0u )
        {
            // An empty container gets no extra newline: in pretty mode at top level it comes out
            // as "{", a newline, then "}".
            if( levels[ depth - 1u ].hasContent != 0u )
            {
                textWriter.writeCharacter( '\n' );
            }
            // Indents to the enclosing depth so the bracket lines up with the line that opened it.
            writeIndentation( depth - 1u );
        }
        textWriter.writeCharacter( bracket );
        --depth;
    }

    void JsonWriteStream::beginObject()
    {
        beginContainer( JsonWriterLevelKind_Object, '{' );
    }

    void JsonWriteStream::beginArray()
    {
        beginContainer( JsonWriterLevelKind_Array, '[' );
    }

    void JsonWriteStream::endObject()
    {
        endContainer( JsonWriterLevelKind_Object, '}' );
    }

    void JsonWriteStream::endArray()
    {
        endContainer( JsonWriterLevelKind_Array, ']' );
    }

    void JsonWriteStream::writeKey( const char* pName )
    {
        if( refuseAfterError() )
        {
            return;
        }
        // A key is valid only directly inside an object; while an earlier key is still open, the
        // innermost level is a Key and the call is refused.
        if( depth == 0u || levels[ depth - 1u ].kind != JsonWriterLevelKind_Object )
        {
            pTarget->setError( ErrorId_InvalidState );
            return;
        }
        writeSeparator();
        textWriter.writeCharacter( '"' );
        writeEscapedText( &textWriter, pName );
        textWriter.writeCharacter( '"' );
        textWriter.writeCharacter( ':' );
        if( pretty != 0u )
        {
            textWriter.writeCharacter( ' ' );
        }
        markContent();
        pushLevel( JsonWriterLevelKind_Key );
    }

    void JsonWriteStream::endKey()
    {
        if( refuseAfterError() )
        {
            return;
        }
        // Refuses to close a key that got no value, which would leave a name with nothing after
        // its colon.
        if( depth == 0u || levels[ depth - 1u ].kind != JsonWriterLevelKind_Key ||
            levels[ depth - 1u ].hasContent == 0u )
        {
            pTarget->setError( ErrorId_InvalidState );
            return;
        }
        --depth;
    }

    // Shared opening step of every scalar and string write: it checks state, writes the separator
    // and marks the level used. False means nothing may be written.
    bool JsonWriteStream::beginValue()
    {
        if( refuseAfterError() )
        {
            return false;
        }
        if( !isValueAllowed() )
        {
            pTarget->setError( ErrorId_InvalidState );
            return false;
        }
        writeSeparator();
        markContent();
        return true;
    }

    void JsonWriteStream::writeBool( uint8_t value )
    {
        if( beginValue() )
        {
            textWriter.writeString( value != 0u ? "true" : "false" );
        }
    }

    void JsonWriteStream::writeNull()
    {
        if( beginValue() )
        {
            textWriter.writeString( "null" );
        }
    }

    void JsonWriteStream::writeInt64( int64_t value )
    {
        if( beginValue() )
        {
            textWriter.writeFormatted( "%lld", value );
        }
    }

    void JsonWriteStream::writeUInt64( uint64_t value )
    {
        if( beginValue() )
        {
            textWriter.writeFormatted( "%llu", value );
        }
    }

    void JsonWriteStream::writeDouble( double value )
    {
        if( beginValue() )
        {
            // JSON has no NaN or infinity, so those values are written as null.
            if( std::isfinite( value ) )
            {
                textWriter.writeFormatted( "%f", value );
            }
            else
            {
                textWriter.writeString( "null" );
            }
        }
    }

    void JsonWriteStream::writeEscapedStringRange( const char* pText, uint64_t size )
    {
        if( beginValue() )
        {
            textWriter.writeCharacter( '"' );
            JsonStringEscaper escaper{};
            escaper.escape( &textWriter, reinterpret_cast< const uint8_t* >( pText ), size );
            escaper.finish();
            textWriter.writeCharacter( '"' );
        }
    }

    void JsonWriteStream::writeEscapedString( const char* pText )
    {
        writeEscapedStringRange( pText != nullptr ? pText : "", getStringLength( pText ) );
    }

    void JsonWriteStream::writeFormattedString( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        if( beginValue() )
        {
            textWriter.writeCharacter( '"' );
            // Formatted output goes through a buffered escaping stream, so text from formatString
            // is escaped the same way as writeEscapedString even when it arrives in pieces.
            JsonEscapingWriteStream escaping;
            escaping.open( &textWriter );
            formatString( &escaping, &DefaultFormatSpecification, pFormat, pArguments, count );
            escaping.close();
            textWriter.writeCharacter( '"' );
        }
    }

    void JsonWriteStream::writeRawValue( const char* pText )
    {
        if( beginValue() )
        {
            textWriter.writeString( pText );
        }
    }

    void JsonWriteStream::writeFloatBits( float value )
    {
        if( beginValue() )
        {
            textWriter.writeCharacter( '"' );
            // Written as a quoted hex string of the bit pattern, so 1.0f becomes "3f800000". Both
            // +0 and -0 compare equal to 0 and are written as "0".
            if( value == 0.0f )
            {
                textWriter.writeCharacter( '0' );
            }
            else
            {
                uint32_t bits;
                memcpy( &bits, &value, sizeof( bits ) );
                textWriter.writeFormatted( "%08x", bits );
            }
            textWriter.writeCharacter( '"' );
        }
    }

    void JsonWriteStream::writeKeyAndFormattedString( const char* pName, const char* pFormat,
                                                      const FormatArgument* pArguments, size_t count )
    {
        // Each of the three calls checks state on its own. If writeKey fails, the error it sets
        // turns the other two into no-ops.
        writeKey( pName );
        writeFormattedString( pFormat, pArguments, count );
        endKey();
    }

    void JsonWriteStream::writeKeyAndEscapedString( const char* pName, const char* pText )
    {
        writeKey( pName );
        writeEscapedString( pText );
        endKey();
    }

    void JsonWriteStream::writeKeyAndBool( const char* pName, uint8_t value )
    {
        writeKey( pName );
        writeBool( value );
        endKey();
    }

    void JsonWriteStream::writeKeyAndNull( const char* pName )
    {
        writeKey( pName );
        writeNull();
        endKey();
    }

    void JsonWriteStream::finish()
    {
        if( pTarget == nullptr )
        {
            return;
        }
        // Finishing with containers still open sets InvalidState on the target, but the writer is
        // detached either way.
        if( depth != 0u )
        {
            pTarget->setError( ErrorId_InvalidState );
        }
        textWriter.detach();
        // With the target cleared, later calls and a second finish are no-ops.
        pTarget = nullptr;
    }

    void JsonWriteStream::destroy()
    {
        // Calling both finish and destroy is harmless, since finish returns at once when pTarget
        // is null.
        finish();
    }
}
