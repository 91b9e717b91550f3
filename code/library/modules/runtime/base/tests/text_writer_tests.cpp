/*
 * Tests for text output: indentation in TextWriter and IndentedPrinter, and line-feed translation
 * in TextWriterStream, which buffers writes and passes them to a target stream. The output is
 * collected in test string streams and compared as whole strings. The stream tests also check when
 * buffered text reaches the target: on flush, close, reopening and destruction. They also check
 * how a target's error is passed back.
 */
#include "base/sources/global/text_writer.h"

#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    using test::FixedWriteStream;
    using test::StringWriteStream;

    TEST( TextWriter, IndentationIsLevelTimesSpacesInPiecesOf64 )
    {
        struct Case
        {
            uint64_t level;
            uint64_t spaces;
        };
        // 20 levels of 4 spaces is 80 spaces and 33 levels is 132, more than one 64-space piece.
        // The 200 capacity fits the longest line.
        const Case cases[] = { { 0u, 4u }, { 3u, 4u }, { 16u, 4u }, { 20u, 4u }, { 5u, 2u }, { 33u, 4u } };
        for( const Case& c : cases )
        {
            StringWriteStream stream( 200u );
            TextWriter writer( &stream );
            EXPECT_EQ( 4u, writer.spacesPerLevel );
            writer.indentLevel = c.level;
            writer.spacesPerLevel = c.spaces;
            writer.writeLine( "text" );
            EXPECT_EQ( std::string( c.level * c.spaces, ' ' ) + "text\n", stream.all() ) << c.level;
        }
    }

    TEST( TextWriter, FormattedAndRawOutput )
    {
        StringWriteStream stream;
        TextWriter writer( &stream );
        writer.indentLevel = 1u;
        writer.writeFormattedLine( "%s=%i", "a", 5 );
        writer.writeFormatted( "[%03i]", 7 );
        writer.writeString( "raw" );
        writer.writeCharacter( '!' );
        writer.writeBytes( "xyz", 2u );
        writer.writeNewLine();
        // Only the line-writing call indents: writeFormatted and the raw writes do not. writeBytes
        // writes just the given count of bytes, so "xyz" gives "xy".
        EXPECT_EQ( "    a=5\n[007]raw!xy\n", stream.all() );
        writer.detach();
        EXPECT_EQ( nullptr, writer.pStream );
    }

    TEST( IndentedPrinter, IndentsOncePerLineWithTabs )
    {
        StringWriteStream stream;
        IndentedPrinter printer;
        printer.initWithIndent( &stream, 2u );
        printer.print( "a" );
        printer.print( "%i", 1 );
        printer.printLine( "!" );
        printer.increaseDepth();
        printer.printLine( "b" );
        printer.decreaseDepth();
        printer.decreaseDepth();
        printer.print( "c" );
        printer.newLine();
        printer.print( "d" );
        // Tabs go out at the first print of each line, using the depth at that moment. Starting at
        // 2, the depth rises to 3 for "b" and then falls to 1.
        EXPECT_EQ( "\t\ta1!\n\t\t\tb\n\tc\n\td", stream.all() );
    }

    TEST( TextWriterStream, TranslatesLineFeedsUnlessBinary )
    {
        StringWriteStream target;
        {
            TextWriterStream stream( &target, false );
            EXPECT_STREQ( "TextWriterStream", stream.pName );
            stream.writeString( "x\ny" );
            stream.close();
            EXPECT_EQ( nullptr, stream.pTarget );
        }
        EXPECT_EQ( "x\r\ny", target.all() );

        StringWriteStream binaryTarget;
        {
            TextWriterStream stream( &binaryTarget, true );
            stream.writeString( "\n\na\n" );
        }  // the destructor flushes
        EXPECT_EQ( "\n\na\n", binaryTarget.all() );

        StringWriteStream edges;
        {
            TextWriterStream stream( &edges, false );
            stream.writeString( "\n\na\n" );
        }
        // Outside binary mode each line feed becomes "\r\n", including line feeds at the start of
        // the text and ones directly after each other.
        EXPECT_EQ( "\r\n\r\na\r\n", edges.all() );
    }

    TEST( TextWriterStream, LongTextCrossesTheBuffer )
    {
        StringWriteStream target( 100u );
        std::string input;
        std::string expected;
        for( int line = 0; line < 500; ++line )
        {
            input += "line " + std::to_string( line ) + "\n";
            expected += "line " + std::to_string( line ) + "\r\n";
        }
        TextWriterStream stream( &target, false );
        stream.writeBytes( input.data(), input.size() );
        stream.close();
        EXPECT_EQ( ErrorId_Ok, stream.error );
        EXPECT_EQ( expected, target.all() );
    }

    TEST( TextWriterStream, OpenFlushesIntoTheEarlierTarget )
    {
        StringWriteStream first;
        StringWriteStream second;
        TextWriterStream stream;
        EXPECT_EQ( nullptr, stream.pTarget );
        stream.open( &first, true );
        stream.writeString( "one" );
        stream.open( &second, false );
        stream.writeString( "two\n" );
        stream.close();
        // Reopening flushes the pending "one" to the earlier target before switching. Each target
        // keeps the mode it was opened with.
        EXPECT_EQ( "one", first.all() );
        EXPECT_EQ( "two\r\n", second.all() );
    }

    TEST( TextWriterStream, WithoutTargetTheFlushFailsTheStream )
    {
        TextWriterStream stream;
        stream.open( nullptr, false );
        stream.writeString( "abc" );
        // With no target, a flush writes nothing and puts the stream into ErrorId_InvalidState.
        EXPECT_EQ( 0u, stream.flush( 0u ) );
        EXPECT_EQ( ErrorId_InvalidState, stream.error );
    }

    TEST( TextWriterStream, TakesOverTheTargetsError )
    {
        FixedWriteStream target( 3u );
        TextWriterStream stream( &target, false );
        stream.writeString( "a\nb" );
        stream.flush( 0u );
        EXPECT_EQ( ErrorId_EofReached, target.error );
        EXPECT_EQ( ErrorId_EofReached, stream.error );
        stream.writeString( "more" );  // dropped like any failed stream's output
        stream.close();
        // The fixed target holds three bytes, so after "a\r\n" the 'b' does not fit. The target's
        // end-of-space error then becomes the stream's error, and later writes never reach the
        // target.
        EXPECT_EQ( "a\r\n", std::string( reinterpret_cast< const char* >( target.storage.data() ), 3u ) );
    }
}
