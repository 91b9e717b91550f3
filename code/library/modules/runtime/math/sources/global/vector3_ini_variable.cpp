/*
 * Holds a Vector3 setting together with its default and optional per-component limits. Text input
 * and reset both go through setValue, which clamps, ignores moves under 0.001 and otherwise calls
 * markChanged. Values are read as three floats separated by white space and written back as "%f %f
 * %f". The variable is described as an XML element whose vector attributes join the components
 * with commas.
 */
#include "math/sources/global/vector3_ini_variable.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/text_reader.h"
#include "base/sources/global/xml_writer.h"

namespace quor
{
    namespace
    {
        // Compares x, y and z only; the fourth float is never looked at.
        bool isNearlyEqual3( const Vector3& a, const Vector3& b, float epsilon )
        {
            return isNearlyEqual( a.x, b.x, epsilon ) && isNearlyEqual( a.y, b.y, epsilon ) &&
                   isNearlyEqual( a.z, b.z, epsilon );
        }

        // If the limits are inverted (minimum > maximum), every value not below minimum becomes
        // maximum. A NaN fails both tests and also becomes maximum.
        float clampComponent( float x, float minimum, float maximum )
        {
            return x < minimum ? minimum : ( x < maximum ? x : maximum );
        }

        void writeComponentsAttribute( XmlWriter* pWriter, const char* pName, const Vector3& v )
        {
            char text[ 160 ];
            formatStringToBuffer( text, sizeof( text ), "%f,%f,%f", v.x, v.y, v.z );
            pWriter->writeAttribute( pName, text );
        }
    }

    Vector3IniVariable::Vector3IniVariable( const char* pVariableName, const Vector3& initialValue,
                                            const char* pVariableDescription, void* pUser )
        : IniVariable( pVariableName, pVariableDescription, pUser )
        , value( initialValue )
        , defaultValue( initialValue )
        , minimum{}
        , maximum{}
        , hasLimits( 0u )
    {
    }

    Vector3IniVariable::Vector3IniVariable( const char* pVariableName, const Vector3& initialValue,
                                            const Vector3& minimumValue, const Vector3& maximumValue,
                                            const char* pVariableDescription, void* pUser )
        : IniVariable( pVariableName, pVariableDescription, pUser )
        , value( initialValue )
        , defaultValue( initialValue )
        , minimum( minimumValue )
        , maximum( maximumValue )
        , hasLimits( 1u )
    {
    }

    bool Vector3IniVariable::isModified() const
    {
        // FloatEpsilon is far tighter than setValue's 0.001, so any value setValue has stored away
        // from the default counts as modified.
        return !isNearlyEqual3( value, defaultValue, FloatEpsilon );
    }

    void Vector3IniVariable::setValue( const Vector3& newValue )
    {
        Vector3 result = newValue;
        // Clamping comes before the comparison. For example, with limits 0 to 1 and current x 1, a
        // new x of 5 clamps to 1 and changes nothing.
        if( hasLimits != 0u )
        {
            result.x = clampComponent( result.x, minimum.x, maximum.x );
            result.y = clampComponent( result.y, minimum.y, maximum.y );
            result.z = clampComponent( result.z, minimum.z, maximum.z );
        }
        if( isNearlyEqual3( result, value, 0.001f ) )
        {
            return;
        }
        value = result;
        // Only reached when some component moved by more than 0.001, so repeated equal sets never
        // report a change.
        markChanged();
    }

    bool Vector3IniVariable::parseValue( const char* pText )
    {
        if( pText == nullptr )
        {
            return false;
        }
        // Wraps the text, without its terminator, in a read stream so TextReader can parse it as
        // UTF-8.
        MemoryReadStream stream( pText, getStringLength( pText ), "<memory>" );
        TextReader reader;
        reader.open( &stream, TextEncoding_Utf8, false );
        float components[ 3 ];
        // Each read skips white space first. Only the reader's error state after all three reads
        // decides success.
        for( float& component : components )
        {
            reader.skipWhitespace();
            component = reader.readFloat();
        }
        if( reader.getError() != ErrorId_Ok )
        {
            // Returns before setValue, so a failed parse leaves value as it was. Text after the
            // third float is not examined.
            return false;
        }
        // The fourth component is 0. Going through setValue applies the limits and the 0.001
        // threshold, and true is returned even when nothing changed.
        setValue( Vector3{ components[ 0 ], components[ 1 ], components[ 2 ], 0.0f } );
        return true;
    }

    void Vector3IniVariable::formatValue( WriteStream* pStream ) const
    {
        // Spaces separate the components, matching what parseValue reads back. Six decimals mean
        // magnitudes below 0.0000005 print as zero.
        formatString( pStream, &DefaultFormatSpecification, "%f %f %f", value.x, value.y, value.z );
    }

    void Vector3IniVariable::writeDescription( WriteStream* pStream ) const
    {
        XmlWriter writer( pStream );
        writer.beginElement( "variable", XmlElementMode_Empty );
        writer.writeAttribute( "name", pName );
        writer.writeAttribute( "type", "vector3" );
        writer.writeAttribute( "description", pDescription );
        writeComponentsAttribute( &writer, "value", value );
        writeComponentsAttribute( &writer, "default", defaultValue );
        // min and max attributes appear only for a variable built with limits.
        if( hasLimits != 0u )
        {
            writeComponentsAttribute( &writer, "min", minimum );
            writeComponentsAttribute( &writer, "max", maximum );
        }
        writer.endElement();
    }
}
