/*
 * Writes indented XML to a WriteStream while keeping a fixed-size stack of open elements.
 * beginElement pushes an element and writes "<name"; attributes are appended until closeStartTag
 * writes the '>' once a child, text or end tag arrives; endElement closes the element and pops it.
 * m_newlinePending records whether output sits at the start of a line, so writeIndentation writes
 * tabs only there. Errors are set on the stream instead of being returned. In fragment mode there
 * is no XML declaration, and the outermost element gets no trailing newline.
 */
#include "base/sources/global/xml_writer.h"

namespace quor
{
    namespace
    {
        // Indentation is written from this buffer in pieces of up to TabCount tabs, so any depth
        // works without a longer string.
        constexpr char Tabs[] = "\t\t\t\t\t\t\t\t\t\t";
        constexpr uint64_t TabCount = sizeof( Tabs ) - 1u;

        // Answers the entity for each of the five characters XML reserves; all other bytes pass
        // through unchanged.
        const char* getEntity( char c )
        {
            switch( c )
            {
                case '"': return "&quot;";
                case '&': return "&amp;";
                case '\'': return "&apos;";
                case '<': return "&lt;";
                case '>': return "&gt;";
                default: return nullptr;
            }
        }
    }

    // Writes the declaration at once, so it must come before any element.
    XmlWriter::XmlWriter( WriteStream* pStream, const char* pEncoding )
        : XmlWriter( pStream )
    {
        m_fragment = false;
        formatString( m_pStream, "<?xml version=\"1.0\" encoding=\"%s\"?>\n", pEncoding );
    }

    XmlWriter::XmlWriter( WriteStream* pStream )
        : m_elements{}
        , m_depth( 0u )
        , m_pStream( pStream )
        , m_newlinePending( false )
        , m_fragment( true )
    {
    }

    XmlWriter::~XmlWriter()
    {
        // Only clears the pointer; elements still open get no end tags.
        m_pStream = nullptr;
    }

    void XmlWriter::beginElement( const char* pName, uint32_t mode )
    {
        // A child always starts on a line of its own.
        closeStartTag( true );
        // A too-deep element is neither pushed nor written; the stream gets an error instead.
        if( m_depth >= MaximumDepth )
        {
            m_pStream->setError( ErrorId_CapacityExceeded );
            return;
        }
        m_elements[ m_depth ] = Element{ pName, false, mode == XmlElementMode_Empty };
        m_depth += 1u;
        writeIndentation();
        formatString( m_pStream, "<%s", pName );
    }

    // Must follow beginElement before any child or text, because closeStartTag has ended the tag
    // by then.
    void XmlWriter::writeAttribute( const char* pName, const char* pText )
    {
        formatString( m_pStream, " %s=\"", pName );
        writeEscaped( pText );
        m_pStream->writeByte( '"' );
    }

    void XmlWriter::writeIntAttribute( const char* pName, int32_t value, const char* pValueFormat )
    {
        writeFormattedAttribute( pName, pValueFormat, makeFormatArgument( value ) );
    }

    void XmlWriter::writeUintAttribute( const char* pName, uint32_t value, const char* pValueFormat )
    {
        writeFormattedAttribute( pName, pValueFormat, makeFormatArgument( value ) );
    }

    void XmlWriter::writeFloatAttribute( const char* pName, float value, const char* pValueFormat )
    {
        writeFormattedAttribute( pName, pValueFormat, makeFormatArgument( value ) );
    }

    void XmlWriter::writeText( const char* pText )
    {
        closeStartTag( false );
        writeEscaped( pText );
    }

    void XmlWriter::writeFormattedText( const char* pFormat, const FormatArgument* pArguments, size_t count )
    {
        char buffer[ 2048 ];
        // If formatting fails, the error is set on the stream and no text is written.
        const FormatToBufferResult result = formatStringToBuffer( buffer, sizeof( buffer ), pFormat, pArguments, count );
        if( result.error != ErrorId_Ok )
        {
            m_pStream->setError( result.error );
            return;
        }
        writeText( buffer );
    }

    void XmlWriter::endElement()
    {
        if( m_depth == 0u )
        {
            m_pStream->setError( ErrorId_InvalidState );
            return;
        }
        // An element without content gets its end tag on the line of its start tag.
        closeStartTag( false );
        const Element& element = m_elements[ m_depth - 1u ];
        if( !element.selfClosing )
        {
            writeIndentation();
            // In fragment mode the outermost end tag gets no newline, so the fragment can be
            // embedded inline.
            formatString( m_pStream, m_fragment && m_depth == 1u ? "</%s>" : "</%s>\n", element.pName );
        }
        // The next sibling or parent end tag then starts on a fresh, indented line.
        m_newlinePending = true;
        m_depth -= 1u;
    }

    void XmlWriter::closeStartTag( bool newline )
    {
        if( m_depth == 0u || m_elements[ m_depth - 1u ].startTagClosed )
        {
            return;
        }
        Element& element = m_elements[ m_depth - 1u ];
        if( element.selfClosing )
        {
            m_pStream->writeString( " /" );
            newline = true;
        }
        m_pStream->writeByte( '>' );
        // A self-closing tag always ends its line, except as the outermost element of a fragment.
        if( newline && !( m_fragment && m_depth == 1u && element.selfClosing ) )
        {
            m_pStream->writeByte( '\n' );
        }
        // After text, newline is false, so the end tag follows on the same line without
        // indentation.
        m_newlinePending = newline;
        element.startTagClosed = true;
    }

    void XmlWriter::writeIndentation()
    {
        if( !m_newlinePending )
        {
            return;
        }
        m_newlinePending = false;
        // Depth 1 gets no tabs. beginElement has already raised m_depth, so an element at the
        // third level gets 2 tabs.
        uint64_t count = m_depth > 0u ? m_depth - 1u : 0u;
        while( count > 0u )
        {
            const uint64_t piece = count < TabCount ? count : TabCount;
            m_pStream->writeBytes( Tabs, piece );
            count -= piece;
        }
    }

    void XmlWriter::writeEscaped( const char* pText )
    {
        if( pText == nullptr )
        {
            m_pStream->writeString( "[nullptr]" );
            return;
        }
        // Runs of ordinary bytes go out in one piece each.
        const char* pRun = pText;
        const char* p = pText;
        for( ; *p != '\0'; ++p )
        {
            const char* pEntity = getEntity( *p );
            if( pEntity != nullptr )
            {
                m_pStream->writeBytes( pRun, uint64_t( p - pRun ) );
                m_pStream->writeString( pEntity );
                pRun = p + 1;
            }
        }
        m_pStream->writeBytes( pRun, uint64_t( p - pRun ) );
    }

    void XmlWriter::writeFormattedAttribute( const char* pName, const char* pValueFormat, const FormatArgument& value )
    {
        char format[ 128 ];
        // "%%s" becomes "%s", giving, for pValueFormat "%d", the format  %s="%d", so the name
        // fills the first slot. The value is not escaped.
        const FormatToBufferResult result = formatStringToBuffer( format, sizeof( format ), " %%s=\"%s\"", pValueFormat );
        if( result.error != ErrorId_Ok )
        {
            m_pStream->setError( result.error );
            return;
        }
        // The third, empty entry is not used, because only 2 arguments are passed.
        const FormatArgument arguments[ 3 ] = { makeFormatArgument( pName ), value, FormatArgument{} };
        formatString( m_pStream, &DefaultFormatSpecification, format, arguments, 2u );
    }
}
