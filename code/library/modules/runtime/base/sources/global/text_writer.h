#pragma once

#include "base/sources/global/format_string.h"
#include "base/sources/global/stream.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Indentation, line ends and formatted text on any write stream; errors stay in the stream.
    struct TextWriter
    {
        WriteStream* pStream;
        uint64_t indentLevel;
        uint64_t spacesPerLevel;

        TextWriter();
        explicit TextWriter( WriteStream* pTargetStream );
        ~TextWriter();

        void detach();

        // indentLevel x spacesPerLevel blanks.
        void writeIndentation();
        void writeLine( const char* pText );
        void writeFormattedLine( const char* pFormat, const FormatArgument* pArguments, size_t count );
        void writeFormatted( const char* pFormat, const FormatArgument* pArguments, size_t count );
        void writeString( const char* pText );
        void writeBytes( const void* pData, uint64_t size );
        void writeCharacter( char c );
        void writeNewLine();

        template< typename... Args >
            requires( !isFormatArgumentList< Args... >() )
        void writeFormattedLine( const char* pFormat, const Args&... args )
        {
            const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )...,
                                                                         FormatArgument{} };
            writeFormattedLine( pFormat, arguments, sizeof...( Args ) );
        }

        template< typename... Args >
            requires( !isFormatArgumentList< Args... >() )
        void writeFormatted( const char* pFormat, const Args&... args )
        {
            const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )...,
                                                                         FormatArgument{} };
            writeFormatted( pFormat, arguments, sizeof...( Args ) );
        }
    };

    // Prints nested values with one tab per depth level; the indentation comes with the first output of a line.
    struct IndentedPrinter : TextWriter
    {
        uint64_t depth;
        bool atLineStart;

        IndentedPrinter();

        void initWithIndent( WriteStream* pTargetStream, uint64_t startDepth );
        // Unchecked: callers keep them paired.
        void increaseDepth() { ++depth; }
        void decreaseDepth() { --depth; }
        void writeIndentation();
        void print( const char* pFormat, const FormatArgument* pArguments, size_t count );
        void printLine( const char* pFormat, const FormatArgument* pArguments, size_t count );
        void newLine();

        template< typename... Args >
            requires( !isFormatArgumentList< Args... >() )
        void print( const char* pFormat, const Args&... args )
        {
            const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )...,
                                                                         FormatArgument{} };
            print( pFormat, arguments, sizeof...( Args ) );
        }

        template< typename... Args >
            requires( !isFormatArgumentList< Args... >() )
        void printLine( const char* pFormat, const Args&... args )
        {
            const FormatArgument arguments[ sizeof...( Args ) + 1u ] = { makeFormatArgument( args )...,
                                                                         FormatArgument{} };
            printLine( pFormat, arguments, sizeof...( Args ) );
        }
    };

    // Buffers text for another stream and, unless binary, writes every "\n" as "\r\n". Without a target a flush
    // fails the stream with "invalid state"; an error of the target becomes this stream's own.
    struct TextWriterStream : WriteStream
    {
        static constexpr uint64_t BufferSize = 2048u;

        uint8_t inlineBuffer[ BufferSize ];
        WriteStream* pTarget;
        bool translateNewLines;

        TextWriterStream();
        TextWriterStream( WriteStream* pTargetStream, bool binary );
        ~TextWriterStream();

        TextWriterStream( const TextWriterStream& ) = delete;
        TextWriterStream& operator=( const TextWriterStream& ) = delete;

        // Flushes into an earlier target first.
        void open( WriteStream* pTargetStream, bool binary );
        void close();

        static uint64_t flushToTarget( WriteStream* pStream, uint64_t wanted );

    private:
        void bind( WriteStream* pTargetStream, bool binary );
    };
}
