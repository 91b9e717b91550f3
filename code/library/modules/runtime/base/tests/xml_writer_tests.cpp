/*
 * Checks XmlWriter output byte for byte against expected text. A table of cases pairs a lambda
 * that drives the writer with the exact text expected after the XML declaration, and each case
 * runs through writeDocument over a string stream. A second test shows that failures surface as
 * the stream's error state, both for an attribute whose formatted text is too long and for a
 * stream with fixed room. A third writes fifty entries full of characters that need escaping and,
 * when xmllint is available, pipes them to it to confirm the document is well-formed.
 */
#include "base/sources/global/xml_writer.h"

#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace quor
{
    namespace
    {
        // Every expected output in this file is compared with this declaration in front, because a
        // writer created with the "UTF-8" encoding starts its output with it.
        const std::string Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

        // Runs one writer over a fresh string stream and returns all bytes written; a stream error
        // fails the case even when the text matches.
        std::string writeDocument( const std::function< void( XmlWriter* ) >& write )
        {
            test::StringWriteStream stream;
            {
                // The inner scope destroys the writer before the stream is inspected, so the
                // result holds everything the writer wrote up to and including its destruction.
                XmlWriter writer( &stream, "UTF-8" );
                write( &writer );
            }
            EXPECT_FALSE( stream.hasError() );
            return stream.all();
        }
    }

    TEST( XmlWriter, DocumentsByteForByte )
    {
        struct Case
        {
            const char* pTitle;
            std::function< void( XmlWriter* ) > write;
            std::string expected;
        };
        // Content mode puts each child element on its own line, one tab deeper per level, while
        // Empty mode closes with " />" after the attributes.
        const Case cases[] = {
            { "self-closing child with an escaped attribute",
              []( XmlWriter* pWriter ) {
                  pWriter->beginElement( "root", XmlElementMode_Content );
                  pWriter->beginElement( "item", XmlElementMode_Empty );
                  // Attribute values are escaped, so "a<b" is written as a&lt;b.
                  pWriter->writeAttribute( "id", "a<b" );
                  pWriter->endElement();
                  pWriter->endElement();
              },
              "<root>\n\t<item id=\"a&lt;b\" />\n</root>\n" },
            { "text",
              []( XmlWriter* pWriter ) {
                  pWriter->beginElement( "a", XmlElementMode_Content );
                  pWriter->writeText( "x" );
                  pWriter->endElement();
              },
              "<a>x</a>\n" },
            { "no content",
              []( XmlWriter* pWriter ) {
                  // A Content element with nothing in it still gets a separate end tag instead of
                  // self-closing.
                  pWriter->beginElement( "a", XmlElementMode_Content );
                  pWriter->endElement();
              },
              "<a></a>\n" },
            { "empty child",
              []( XmlWriter* pWriter ) {
                  pWriter->beginElement( "a", XmlElementMode_Content );
                  pWriter->beginElement( "b", XmlElementMode_Content );
                  pWriter->endElement();
                  pWriter->endElement();
              },
              "<a>\n\t<b></b>\n</a>\n" },
            { "escaped text",
              []( XmlWriter* pWriter ) {
                  pWriter->beginElement( "a", XmlElementMode_Content );
                  // All five XML special characters are escaped in text, quotes and apostrophes
                  // included; every other byte passes through unchanged.
                  pWriter->writeText( "5 > 3 & 'ok' \"q\" \xc3\xa9\x01" );
                  pWriter->endElement();
              },
              "<a>5 &gt; 3 &amp; &apos;ok&apos; &quot;q&quot; \xc3\xa9\x01</a>\n" },
            { "formatted attributes",
              []( XmlWriter* pWriter ) {
                  pWriter->beginElement( "v", XmlElementMode_Empty );
                  // Each value goes through its printf-style format: 255 with %x gives ff, the
                  // unsigned 4000000000 with %i prints as written rather than negative, and 0.5
                  // with %.2f gives 0.50.
                  pWriter->writeIntAttribute( "n", 42, "%d" );
                  pWriter->writeIntAttribute( "h", 255, "%x" );
                  pWriter->writeUintAttribute( "u", 4000000000u, "%i" );
                  pWriter->writeFloatAttribute( "f", 0.5f, "%.2f" );
                  pWriter->endElement();
              },
              "<v n=\"42\" h=\"ff\" u=\"4000000000\" f=\"0.50\" />\n" },
            { "formatted text",
              []( XmlWriter* pWriter ) {
                  pWriter->beginElement( "t", XmlElementMode_Content );
                  const int32_t count = 3;
                  const char* pWhat = "<b>";
                  // The count passed is 2, so only the first two arguments are used; the %s value
                  // is escaped after formatting, turning <b> into &lt;b&gt;.
                  const FormatArgument arguments[] = { makeFormatArgument( count ), makeFormatArgument( pWhat ),
                                                       FormatArgument{} };
                  pWriter->writeFormattedText( "%d x %s", arguments, 2u );
                  pWriter->endElement();
              },
              "<t>3 x &lt;b&gt;</t>\n" },
            { "deep nesting beyond ten tabs",
              []( XmlWriter* pWriter ) {
                  static const char* const names[] = { "e0", "e1", "e2", "e3", "e4", "e5",
                                                       "e6", "e7", "e8", "e9", "e10", "e11" };
                  for( const char* pName : names )
                  {
                      pWriter->beginElement( pName, XmlElementMode_Content );
                  }
                  pWriter->writeText( "deep" );
                  for( size_t i = 0u; i < 12u; ++i )
                  {
                      pWriter->endElement();
                  }
              },
              [] {
                  // Element ei opens on a line with i tabs, e11 holds the text inline at eleven
                  // tabs, then e10 down to e0 close at the depth where they opened, so indentation
                  // must keep growing past ten.
                  std::string text;
                  for( int i = 0; i < 12; ++i )
                  {
                      text += std::string( size_t( i ), '\t' ) + "<e" + std::to_string( i ) + ">" +
                              ( i < 11 ? "\n" : "" );
                  }
                  text += "deep</e11>\n";
                  for( int i = 10; i >= 0; --i )
                  {
                      text += std::string( size_t( i ), '\t' ) + "</e" + std::to_string( i ) + ">\n";
                  }
                  return text;
              }() },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( Declaration + c.expected, writeDocument( c.write ) ) << c.pTitle;
        }
    }

    TEST( XmlWriter, FailuresAreTheStreams )
    {
        // A value format whose attribute text does not fit in 128 bytes.
        test::StringWriteStream stream;
        {
            XmlWriter writer( &stream, "UTF-8" );
            writer.beginElement( "a", XmlElementMode_Empty );
            // 130 literal bytes plus the digit make 131 characters, over 128, so the stream gets
            // an error and the whole attribute is left out.
            const std::string longFormat = std::string( 130u, 'x' ) + "%d";
            writer.writeIntAttribute( "n", 1, longFormat.c_str() );
            writer.endElement();
        }
        EXPECT_TRUE( stream.hasError() );
        EXPECT_EQ( std::string::npos, stream.all().find( " n=" ) );

        // A stream that runs out of room keeps its first error and drops the rest.
        test::FixedWriteStream fixed( Declaration.size() + 4u );
        {
            // The stream has room for the declaration and only four more bytes, so writing the
            // start tag of element already overflows it.
            XmlWriter writer( &fixed, "UTF-8" );
            writer.beginElement( "element", XmlElementMode_Content );
            writer.writeText( "more text than fits" );
            writer.endElement();
        }
        EXPECT_EQ( ErrorId_EofReached, fixed.error );
    }

    TEST( XmlWriter, ALargeDocumentIsWellFormed )
    {
        const std::string document = writeDocument( []( XmlWriter* pWriter ) {
            pWriter->beginElement( "catalogue", XmlElementMode_Content );
            for( int32_t i = 0; i < 50; ++i )
            {
                pWriter->beginElement( "entry", XmlElementMode_Content );
                pWriter->writeIntAttribute( "index", i, "%d" );
                pWriter->writeAttribute( "title", "Tom & Jerry's \"<best>\"" );
                pWriter->beginElement( "note", XmlElementMode_Empty );
                pWriter->writeFloatAttribute( "weight", float( i ) * 0.25f, "%f" );
                pWriter->endElement();
                pWriter->writeText( "a < b && c > d" );
                pWriter->endElement();
            }
            pWriter->endElement();
        } );
        if( system( "command -v xmllint > /dev/null 2>&1" ) != 0 )
        {
            GTEST_SKIP() << "xmllint is not installed (scripts/setup installs libxml2-utils)";
        }
        // xmllint reads the document from standard input with --noout and prints only problems;
        // pclose returns its exit status, which is zero only when the document is well-formed.
        FILE* pLint = popen( "xmllint --noout - 2>&1", "w" );
        ASSERT_NE( nullptr, pLint );
        fwrite( document.data(), 1u, document.size(), pLint );
        EXPECT_EQ( 0, pclose( pLint ) );
    }
}
