/*
 * Checks the text forms of the math types: the "%k" format of vectors, quaternions and matrices,
 * and a Vector3IniVariable's parsing, clamping, change callbacks, value text and XML form. The
 * print helper captures formatString output in a string stream, so each expectation compares one
 * whole string. ChangeRecorder installs a callback that appends each changed variable to a shared
 * list, and the tests count that list after each step. The recorder's destructor removes the
 * callback, so only changes made inside its scope are counted.
 */
#include "math/sources/global/vector3_ini_variable.h"
#include "math/sources/global/vector_format.h"

#include "testsupport/sources/global/test_streams.h"
#include "math_test_helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Formats any value through the "%k" specifier into a memory stream and returns everything
        // written.
        template< typename T >
        std::string print( const T& value )
        {
            test::StringWriteStream stream;
            formatString( &stream, "%k", value );
            return stream.all();
        }

        std::string xmlOf( const IniVariable& variable )
        {
            // Sized to hold the longest expected XML form below.
            char buffer[ 512 ];
            variable.getXmlText( buffer, sizeof( buffer ) );
            return buffer;
        }

        // Lives at file scope so the plain function-pointer callback can reach it without user
        // data; ChangeRecorder empties it and recordChange fills it.
        std::vector< IniVariable* > s_changes;

        void recordChange( IniVariable* pVariable, void* /*pUserData*/ )
        {
            s_changes.push_back( pVariable );
        }

        struct ChangeRecorder
        {
            // Empties the list before registering, so the counts in a test start from zero
            // whatever earlier tests recorded.
            ChangeRecorder()
            {
                s_changes.clear();
                IniVariables::setChangeCallback( &recordChange, nullptr );
            }
            // Unregisters on scope exit so that later tests do not append to the list.
            ~ChangeRecorder() { IniVariables::setChangeCallback( nullptr, nullptr ); }
        };
    }

    TEST( TextForm, VectorsAndQuaternions )
    {
        EXPECT_EQ( "(1.000000, 2.000000, 3.000000)", print( test::vec( 1.0f, 2.0f, 3.0f ) ) );
        test::StringWriteStream stream;
        // Calls formatVector3 directly with the default format specification and gets the same
        // text as "%k"; the cast takes the temporary's address as a const Vector3.
        formatVector3( &stream, &DefaultFormatSpecification, &static_cast< const Vector3& >( test::vec( -0.5f, 0, 7 ) ) );
        EXPECT_EQ( "(-0.500000, 0.000000, 7.000000)", stream.all() );
        EXPECT_EQ( "(0.250000, -8.000000)", print( Vector2{ 0.25f, -8.0f } ) );
        EXPECT_EQ( "(1.000000, 2.000000, 3.000000, 4.000000)", print( Vector4{ 1.0f, 2.0f, 3.0f, 4.0f } ) );
        // Components print in stored order with six decimals, so 0.70710678 rounds to 0.707107.
        EXPECT_EQ( "(0.000000, 0.000000, 0.707107, 0.707107)",
                   print( Quaternion{ 0.0f, 0.0f, 0.70710678f, 0.70710678f } ) );
    }

    TEST( TextForm, MatricesPrintColumnByColumn )
    {
        // The matrix text starts with a newline, and each printed row takes one component across
        // all stored vectors, so the translation (5, 6, 7) appears as the last entry of each row.
        const Matrix43 transform = { { test::vec( 1, 0, 0 ), test::vec( 0, 1, 0 ), test::vec( 0, 0, 1 ),
                                       test::vec( 5, 6, 7 ) } };
        EXPECT_EQ( "\n(1.000000, 0.000000, 0.000000, 5.000000\n"
                   " 0.000000, 1.000000, 0.000000, 6.000000\n"
                   " 0.000000, 0.000000, 1.000000, 7.000000)\n",
                   print( transform ) );

        const Matrix33 rotation = { { test::vec( 1, 2, 3 ), test::vec( 4, 5, 6 ), test::vec( 7, 8, 9 ) } };
        EXPECT_EQ( "\n(1.000000, 4.000000, 7.000000\n"
                   " 2.000000, 5.000000, 8.000000\n"
                   " 3.000000, 6.000000, 9.000000)\n",
                   print( rotation ) );

        // The inner braces {1, 2, 3, 4} print down the first column (1, 5, 9, 13 across the first
        // row), so each brace is one stored column.
        const Matrix44 projection = { { { 1, 2, 3, 4 }, { 5, 6, 7, 8 }, { 9, 10, 11, 12 }, { 13, 14, 15, 16 } } };
        EXPECT_EQ( "\n(1.000000, 5.000000, 9.000000, 13.000000\n"
                   " 2.000000, 6.000000, 10.000000, 14.000000\n"
                   " 3.000000, 7.000000, 11.000000, 15.000000\n"
                   " 4.000000, 8.000000, 12.000000, 16.000000)\n",
                   print( projection ) );
    }

    TEST( Vector3IniVariableTest, ParseSetAndLimits )
    {
        ChangeRecorder recorder;
        // Registered under its name on construction, and unmodified because its value equals the
        // default.
        Vector3IniVariable position( "test/position", test::vec( 1, 2, 3 ), "Where" );
        EXPECT_TRUE( position.isRegistered() );
        EXPECT_EQ( &position, IniVariables::find( "test/position" ) );
        EXPECT_FALSE( position.isModified() );

        struct Case
        {
            const char* pText;
            bool parsed;
            float x;
            float y;
            float z;
            size_t changes;
        };
        // Rows run in order against the same variable and changes is cumulative: unparsable text
        // keeps the value, the whitespace, tab, newline and exponent form gives 4, -5.5, 60 with
        // one callback, writing the same values again adds none, and going back to 1, 2, 3 adds
        // the second.
        const Case cases[] = {
            { "1.0005 2 3", true, 1.0f, 2.0f, 3.0f, 0u },  // within 0.001: nothing changes
            { "1 2", false, 1.0f, 2.0f, 3.0f, 0u },
            { "a b c", false, 1.0f, 2.0f, 3.0f, 0u },
            { "  4\t-5.5\n 6e1 ", true, 4.0f, -5.5f, 60.0f, 1u },
            { "4 -5.5 60", true, 4.0f, -5.5f, 60.0f, 1u },
            { "1 2 3", true, 1.0f, 2.0f, 3.0f, 2u },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.parsed, position.setFromText( c.pText ) ) << c.pText;
            EXPECT_EQ( c.x, position.getValue().x ) << c.pText;
            EXPECT_EQ( c.y, position.getValue().y ) << c.pText;
            EXPECT_EQ( c.z, position.getValue().z ) << c.pText;
            EXPECT_EQ( c.changes, s_changes.size() ) << c.pText;
        }
        // isChanged stays true although the final value equals the default, so it records that a
        // change happened at some point.
        EXPECT_TRUE( position.isChanged() );

        // With a minimum and a maximum, setValue clamps each component separately: 2 becomes 1, -1
        // becomes 0 and 0.5 is kept.
        Vector3IniVariable limited( "test/limited", test::vec( 0.5f, 0.5f, 0.5f ), test::vec( 0, 0, 0 ),
                                    test::vec( 1, 1, 1 ), "Limited" );
        limited.setValue( test::vec( 2, -1, 0.5f ) );
        EXPECT_EQ( 1.0f, limited.getValue().x );
        EXPECT_EQ( 0.0f, limited.getValue().y );
        EXPECT_EQ( 0.5f, limited.getValue().z );
        EXPECT_TRUE( limited.isModified() );
        // resetToDefault returns to 0.5, 0.5, 0.5; after setDefaultToCurrent, 0.25, 0.5, 0.5 is
        // the default, so the variable again counts as unmodified.
        limited.resetToDefault();
        EXPECT_FALSE( limited.isModified() );
        limited.setValue( test::vec( 0.25f, 0.5f, 0.5f ) );
        limited.setDefaultToCurrent();
        EXPECT_FALSE( limited.isModified() );
        EXPECT_EQ( 0.25f, limited.getDefault().x );
    }

    TEST( Vector3IniVariableTest, ValueTextAndXml )
    {
        Vector3IniVariable plain( "test/plain", test::vec( 1, 2, 3 ) );
        plain.setValue( test::vec( 0.5f, -1, 2 ) );
        char value[ 64 ];
        // The value text separates components with spaces, while the XML form below uses commas.
        plain.getValueText( value, sizeof( value ) );
        EXPECT_STREQ( "0.500000 -1.000000 2.000000", value );
        EXPECT_EQ( "<variable name=\"test/plain\" type=\"vector3\" description=\"\" value=\"0.500000,-1.000000,2.000000\" "
                   "default=\"1.000000,2.000000,3.000000\" />",
                   xmlOf( plain ) );

        // The description is escaped in XML (<, & and > become entities), and the min and max
        // attributes appear only for a variable with limits.
        Vector3IniVariable limited( "test/limits", test::vec( 0, 0, 0 ), test::vec( -1, -1, -1 ), test::vec( 1, 1, 1 ),
                                    "Range <a&b>" );
        EXPECT_EQ( "<variable name=\"test/limits\" type=\"vector3\" description=\"Range &lt;a&amp;b&gt;\" "
                   "value=\"0.000000,0.000000,0.000000\" default=\"0.000000,0.000000,0.000000\" "
                   "min=\"-1.000000,-1.000000,-1.000000\" max=\"1.000000,1.000000,1.000000\" />",
                   xmlOf( limited ) );
    }
}
