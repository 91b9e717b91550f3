#pragma once

#include "base/sources/global/format_string.h"
#include "base/sources/global/stream.h"

#include <cstdint>

namespace quor
{
    enum XmlElementMode : uint32_t
    {
        XmlElementMode_Content = 0,
        XmlElementMode_Empty = 1,  // written as one self-closing tag
    };

    // Writes an XML document into a WriteStream: one element per line, indented by tabs, attribute values and
    // text escaped. It keeps only the stack of open elements; every failure is the stream's error (the first one
    // is kept and later output dropped), so callers check the stream once at the end.
    class XmlWriter
    {
      public:
        static constexpr uint32_t MaximumDepth = 32u;

        // Writes the XML declaration with the encoding's name.
        XmlWriter( WriteStream* pStream, const char* pEncoding );
        // Writes elements into a document begun elsewhere: no declaration, and a top-level element ends without a
        // line feed, so that the caller decides what separates it from its neighbours.
        explicit XmlWriter( WriteStream* pStream );
        // Neither flushes nor closes the stream, and writes nothing.
        ~XmlWriter();

        XmlWriter( const XmlWriter& ) = delete;
        XmlWriter& operator=( const XmlWriter& ) = delete;

        // pName is not copied: it must live until the element is ended. At most MaximumDepth open elements.
        void beginElement( const char* pName, uint32_t mode );
        // Attributes follow beginElement, before any text or child element.
        void writeAttribute( const char* pName, const char* pText );
        // valueFormat is one conversion of the format engine (such as "%d"); the formatted value is not escaped.
        void writeIntAttribute( const char* pName, int32_t value, const char* pValueFormat );
        void writeUintAttribute( const char* pName, uint32_t value, const char* pValueFormat );
        void writeFloatAttribute( const char* pName, float value, const char* pValueFormat );
        void writeText( const char* pText );
        // Formatted into a 2,048-byte buffer, then escaped; a text that does not fit records the error and writes
        // nothing.
        void writeFormattedText( const char* pFormat, const FormatArgument* pArguments, size_t count );
        void endElement();

        uint64_t getDepth() const { return m_depth; }

      private:
        struct Element
        {
            const char* pName;
            bool startTagClosed;
            bool selfClosing;
        };

        void closeStartTag( bool newline );
        void writeIndentation();
        void writeEscaped( const char* pText );
        void writeFormattedAttribute( const char* pName, const char* pValueFormat, const FormatArgument& value );

        Element m_elements[ MaximumDepth ];
        uint64_t m_depth;
        WriteStream* m_pStream;
        bool m_newlinePending;
        bool m_fragment;
    };
}
