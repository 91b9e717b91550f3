/*
 * Writes indented, line-oriented text onto write streams. TextWriter indents with indentLevel ×
 * spacesPerLevel blanks taken from a fixed run of spaces, and forwards strings, bytes and
 * formatted text to its stream without checking errors. IndentedPrinter instead indents with one
 * tab per depth level, only on the first output after a line end, which atLineStart tracks.
 * TextWriterStream is a buffered write stream whose flush callback passes the buffer to a target,
 * writes each "\n" as "\r\n" unless bound in binary mode, and turns a target's error into its own.
 */
#include "base/sources/global/text_writer.h"

#include <cstring>

namespace quor
{
    namespace
    {
        constexpr uint64_t BlankRunLength = 64u;
        const char s_blanks[ BlankRunLength + 1u ] =
            "                                                                ";
        static_assert( sizeof( s_blanks ) == BlankRunLength + 1u );
    }

    TextWriter::TextWriter()
        : pStream( nullptr )
        , indentLevel( 0u )
        , spacesPerLevel( 4u )
    {
    }

    TextWriter::TextWriter( WriteStream* pTargetStream )
        : pStream( pTargetStream )
        , indentLevel( 0u )
        , spacesPerLevel( 4u )
    {
    }

    TextWriter::~TextWriter()
    {
        // Only drops the stream pointer; nothing is flushed.
        detach();
    }

    void TextWriter::detach()
    {
        pStream = nullptr;
    }

    void TextWriter::writeIndentation()
    {
        uint64_t count = indentLevel * spacesPerLevel;
        while( count != 0u )
        {
            // A count longer than the blank run is written in pieces; for example, level 5 with 30
            // spaces per level gives 150 blanks, written as 64, 64 and 22.
            const uint64_t piece = count < BlankRunLength ? count : BlankRunLength;
            pStream->writeBytes( s_blanks, piece );
            count -= piece;
        }
    }

    void TextWriter::writeLine( const char* pText )
    {
        writeIndentation();
        pStream->writeString( pText );
        pStream->writeByte( '\n' );
    }

    void TextWriter::writeFormattedLine( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        writeIndentation();
        formatString( pStream, &DefaultFormatSpecification, pFormat, pArguments, count );
        pStream->writeByte( '\n' );
    }

    void TextWriter::writeFormatted( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        // Unlike writeFormattedLine, this writes no indentation and no line end.
        formatString( pStream, &DefaultFormatSpecification, pFormat, pArguments, count );
    }

    void TextWriter::writeString( const char* pText )
    {
        pStream->writeString( pText );
    }

    void TextWriter::writeBytes( const void* pData, uint64_t size )
    {
        pStream->writeBytes( pData, size );
    }

    void TextWriter::writeCharacter( char c )
    {
        pStream->writeByte( uint8_t( c ) );
    }

    void TextWriter::writeNewLine()
    {
        pStream->writeByte( '\n' );
    }

    IndentedPrinter::IndentedPrinter()
        : depth( 0u )
        , atLineStart( true )
    {
    }

    // Resets the inherited TextWriter fields as well; indentLevel stays 0 because this class
    // indents by depth.
    void IndentedPrinter::initWithIndent( WriteStream* pTargetStream, uint64_t startDepth )
    {
        pStream = pTargetStream;
        indentLevel = 0u;
        spacesPerLevel = 4u;
        depth = startDepth;
        atLineStart = true;
    }

    void IndentedPrinter::writeIndentation()
    {
        // Output that continues a line gets no further indentation.
        if( !atLineStart )
        {
            return;
        }
        for( uint64_t level = 0u; level < depth; ++level )
        {
            pStream->writeByte( '\t' );
        }
        atLineStart = false;
    }

    void IndentedPrinter::print( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        writeIndentation();
        formatString( pStream, &DefaultFormatSpecification, pFormat, pArguments, count );
    }

    void IndentedPrinter::printLine( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        // print indents only at a line start; the line end written after it arms indentation for
        // the next line.
        print( pFormat, pArguments, count );
        pStream->writeByte( '\n' );
        atLineStart = true;
    }

    void IndentedPrinter::newLine()
    {
        pStream->writeByte( '\n' );
        atLineStart = true;
    }

    TextWriterStream::TextWriterStream()
        : WriteStream{}
        , inlineBuffer{}
        , pTarget( nullptr )
        , translateNewLines( false )
    {
    }

    TextWriterStream::TextWriterStream( WriteStream* pTargetStream, bool binary )
        : TextWriterStream()
    {
        // binary false turns on the "\r\n" translation.
        bind( pTargetStream, binary );
    }

    TextWriterStream::~TextWriterStream()
    {
        close();
    }

    void TextWriterStream::bind( WriteStream* pTargetStream, bool binary )
    {
        pTarget = pTargetStream;
        translateNewLines = !binary;
        // The whole inline buffer becomes the write window, and flushToTarget runs when it needs
        // emptying.
        WriteStream::open( inlineBuffer, BufferSize, &TextWriterStream::flushToTarget, "TextWriterStream" );
    }

    void TextWriterStream::open( WriteStream* pTargetStream, bool binary )
    {
        // Pending bytes belong to the old target, so they are flushed before the target is
        // replaced.
        if( pTarget != nullptr )
        {
            flush( 0u );
        }
        bind( pTargetStream, binary );
    }

    void TextWriterStream::close()
    {
        if( pTarget != nullptr )
        {
            // Writes out anything still buffered; once pTarget is null, a later flush fails with
            // invalid state.
            flush( 0u );
        }
        pTarget = nullptr;
    }

    uint64_t TextWriterStream::flushToTarget( WriteStream* pStream, uint64_t /*wanted*/ )
    {
        TextWriterStream* pSelf = static_cast< TextWriterStream* >( pStream );
        if( pSelf->pTarget == nullptr )
        {
            // setError drops the buffered bytes through the discard flush.
            pSelf->setError( ErrorId_InvalidState );
            return 0u;
        }
        const uint64_t count = pSelf->position;
        const uint8_t* pBytes = pSelf->pBuffer;
        WriteStream* pTarget = pSelf->pTarget;
        if( !pSelf->translateNewLines )
        {
            pTarget->writeBytes( pBytes, count );
        }
        else
        {
            uint64_t start = 0u;
            for( uint64_t index = 0u; index < count; ++index )
            {
                // Each line end splits the buffer: "a\nb" is written as "a", then "\r\n", then "b"
                // by the final call after the loop.
                if( pBytes[ index ] == '\n' )
                {
                    pTarget->writeBytes( pBytes + start, index - start );
                    pTarget->writeBytes( "\r\n", 2u );
                    start = index + 1u;
                }
            }
            pTarget->writeBytes( pBytes + start, count - start );
        }
        // The target's error is read only after every piece has been passed on.
        if( pTarget->error != ErrorId_Ok )
        {
            pSelf->setError( pTarget->error );
            return 0u;
        }
        // On success the whole inline buffer is shown again as the window, and the count returned
        // is the number of buffered bytes, not the larger number written once "\r\n" is expanded.
        pSelf->showWindow( pSelf->inlineBuffer, BufferSize );
        return count;
    }
}
