/*
 * Exercises the ini variable registry with gtest: typed variables (bool, int, unsigned, float,
 * string) join a shared registry by name when constructed and leave it when destroyed, and the
 * static IniVariables functions find, set, list, write, print and read them through that registry.
 * The fixture gives string copies a recording allocator and removes the change callback
 * afterwards, so each test can inspect the allocations it causes and no callback outlives its
 * ChangeLog. Console messages are captured from stdout and compared whole. The XML export is
 * compared against a stored file and, when xmllint exists, parsed to check it is well formed.
 */
#include "base/sources/global/ini_variables.h"

#include "base/sources/global/memory_stream.h"
#include "base/sources/global/trace.h"
#include "testsupport/sources/global/os_test_support.h"
#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    using test::RecordingAllocator;
    using test::StringWriteStream;

    namespace
    {
        // Every test starts and ends with an empty registry and no callback.
        class IniVariablesTest : public testing::Test
        {
        protected:
            // The assert catches a variable left registered by an earlier test; string copies made
            // during the test go to the fixture's allocator, whose records the tests then inspect.
            void SetUp() override
            {
                ASSERT_EQ( 0u, IniVariables::getCount() );
                IniVariables::setTextAllocator( &allocator );
            }

            // Removing the callback matters because each ChangeLog lives on a test's stack; a
            // later change would otherwise call record with a pointer to an object that is gone.
            void TearDown() override
            {
                IniVariables::setChangeCallback( nullptr, nullptr );
                IniVariables::setTextAllocator( nullptr );
            }

            // Records each allocation made through it, with its name, and counts the ones still
            // live.
            RecordingAllocator allocator;
        };

        struct ChangeLog
        {
            std::vector< const IniVariable* > variables;

            // Matches the change callback signature; pUserData is the ChangeLog passed to
            // setChangeCallback, and each call appends the changed variable, so the vector's size
            // counts the callback calls.
            static void record( IniVariable* pVariable, void* pUserData )
            {
                static_cast< ChangeLog* >( pUserData )->variables.push_back( pVariable );
            }
        };

        // Texts longer than 63 characters come back cut, since getValueText writes at most the
        // buffer size including the terminator.
        std::string valueText( const IniVariable& variable )
        {
            char buffer[ 64 ];
            variable.getValueText( buffer, sizeof( buffer ) );
            return buffer;
        }
    }

    TEST_F( IniVariablesTest, NameRules )
    {
        struct Case
        {
            const char* pName;
            bool valid;
        };
        // Valid names start with a letter, underscore or '/' and may then hold digits and '/'; a
        // leading digit, a dot, a space or an empty name is refused.
        const Case cases[] = { { "3d", false },   { "a.b", false },    { "", false },        { "a b", false },
                               { "a/b_2", true }, { "/lead", true },   { "_x9", true },      { "Z", true } };
        for( const Case& c : cases )
        {
            testing::internal::CaptureStdout();
            // The variable lives only for one pass of the loop, so its destructor empties the
            // registry again and the count check of the next case starts from zero; an invalid
            // name leaves it unregistered and prints one line.
            const BoolIniVariable variable( c.pName, false );
            const std::string output = testing::internal::GetCapturedStdout();
            EXPECT_EQ( c.valid, variable.isRegistered() ) << c.pName;
            EXPECT_EQ( c.valid ? 1u : 0u, IniVariables::getCount() ) << c.pName;
            if( !c.valid )
            {
                EXPECT_EQ( std::string( "Invalid ini name '" ) + c.pName +
                               "' - has to be a valid identifier (no special characters (except '/' allowed))\n",
                           output );
            }
        }
        // A null name is reported with '[nullptr]' in place of the name, and nothing is
        // registered.
        testing::internal::CaptureStdout();
        { const IntIniVariable unnamed( nullptr, 1 ); }
        EXPECT_EQ( "Invalid ini name '[nullptr]' - has to be a valid identifier (no special characters (except '/' "
                   "allowed))\n",
                   testing::internal::GetCapturedStdout() );

        // With true the check refuses digits and '/', with false it accepts both; a dot fails
        // either way.
        EXPECT_TRUE( isIniNameCharacter( 'a', true ) );
        EXPECT_TRUE( isIniNameCharacter( '_', true ) );
        EXPECT_FALSE( isIniNameCharacter( '/', true ) );
        EXPECT_FALSE( isIniNameCharacter( '1', true ) );
        EXPECT_TRUE( isIniNameCharacter( '1', false ) );
        EXPECT_TRUE( isIniNameCharacter( '/', false ) );
        EXPECT_FALSE( isIniNameCharacter( '.', false ) );
    }

    TEST_F( IniVariablesTest, DuplicateNamesDifferOnlyInCase )
    {
        // Registry lookup ignores case, so 'Speed' collides with 'speed' and 'SPEED' finds the
        // first one.
        IntIniVariable first( "speed", 1 );
        testing::internal::CaptureStdout();
        {
            IntIniVariable second( "Speed", 2 );
            EXPECT_EQ( "Duplicate ini variable 'Speed' found!\n", testing::internal::GetCapturedStdout() );
            // The refused duplicate is not registered, so its destruction at the end of the block
            // must leave 'speed' in place.
            EXPECT_FALSE( second.isRegistered() );
        }
        // The duplicate's destruction took nothing from the registry.
        EXPECT_EQ( 1u, IniVariables::getCount() );
        EXPECT_EQ( &first, IniVariables::find( "SPEED" ) );
        EXPECT_TRUE( first.isRegistered() );
    }

    TEST_F( IniVariablesTest, RegistryRunsFromNewestToOldest )
    {
        auto pA = std::make_unique< BoolIniVariable >( "a", true );
        auto pB = std::make_unique< BoolIniVariable >( "b", true );
        auto pC = std::make_unique< BoolIniVariable >( "c", true );
        // getAll fills the array in registry order, which puts the newest registration first: c,
        // b, a.
        IniVariable* all[ 3 ] = {};
        IniVariables::getAll( all );
        EXPECT_EQ( pC.get(), all[ 0 ] );
        EXPECT_EQ( pB.get(), all[ 1 ] );
        EXPECT_EQ( pA.get(), all[ 2 ] );
        IniVariableListHead head = {};
        // The head pointer's address stays valid while variables come and go, so reading *ppHead
        // later shows the current newest variable, or null once the registry is empty.
        IniVariable* const* ppHead = IniVariables::getListHead( &head );
        EXPECT_EQ( ppHead, head.ppRegistryHead );
        EXPECT_EQ( pC.get(), *ppHead );

        pB.reset();  // from the middle
        EXPECT_EQ( 2u, IniVariables::getCount() );
        // Removing b from the middle links c straight to a.
        EXPECT_EQ( pA.get(), pC->getNext() );
        pC.reset();  // the head
        EXPECT_EQ( pA.get(), *ppHead );
        EXPECT_EQ( nullptr, IniVariables::find( "c" ) );
        pA.reset();
        EXPECT_EQ( nullptr, *ppHead );
        EXPECT_EQ( 0u, IniVariables::getCount() );
    }

    TEST_F( IniVariablesTest, IntRangeClampsAndUnchangedValuesCallNoOne )
    {
        ChangeLog log;
        IniVariables::setChangeCallback( &ChangeLog::record, &log );
        // Default 5, range 0 to 10: -5 clamps to 0 and 11 to 10, which are two real changes and
        // two callbacks; setValue(10) and setValue(50), which clamps to 10, change nothing and
        // call no one.
        IntIniVariable variable( "range", 5, 0, 10 );
        EXPECT_FALSE( variable.isChanged() );
        variable.setValue( -5 );
        EXPECT_EQ( 0, variable.getValue() );
        variable.setValue( 11 );
        EXPECT_EQ( 10, variable.getValue() );
        variable.setValue( 10 );
        variable.setValue( 50 );
        EXPECT_EQ( 2u, log.variables.size() );
        EXPECT_EQ( &variable, log.variables[ 0 ] );
        EXPECT_TRUE( variable.isChanged() );
        EXPECT_EQ( 0, variable.getMinimum() );
        // Going from 10 back to 5 is a third change and a third callback; isChanged reports that a
        // change happened and the reset does not clear it.
        variable.resetToDefault();
        EXPECT_EQ( 5, variable.getValue() );
        EXPECT_TRUE( variable.isChanged() );  // stays set
        EXPECT_EQ( 3u, log.variables.size() );

        // Without a range every int32 value is kept, down to INT32_MIN.
        IntIniVariable unbounded( "unbounded", 0 );
        unbounded.setValue( INT32_MIN );
        EXPECT_EQ( INT32_MIN, unbounded.getValue() );
    }

    TEST_F( IniVariablesTest, SetFromTextPerKind )
    {
        BoolIniVariable flag( "flag", false );
        IntIniVariable integer( "integer", 0 );
        UintIniVariable unsignedValue( "unsigned", 9u );
        FloatIniVariable real( "real", 0.0f );
        StringIniVariable text( "text", "default" );
        struct Case
        {
            IniVariable* pVariable;
            const char* pText;
            bool accepted;
            const char* pValue;
        };
        // The cases run in order against the same variables, so a rejected text leaves the value
        // from the case before it: '2147483648' exceeds int32 and 'x' has no digits, and both
        // leave -12. Bool texts match 'true' or 'false' without regard to case. Numbers stop at
        // the first character that cannot continue them ('-12abc' gives -12), spaces around a sign
        // are skipped (' + 42'), and '12 .5' reads as 12.5. Unsigned texts refuse '-1', empty text
        // and 4294967296, one past UINT32_MAX. Floats print with six decimals, and an empty string
        // is accepted.
        const Case cases[] = {
            { &flag, "TRUE", true, "true" },
            { &flag, "yes", false, "true" },
            { &flag, "False", true, "false" },
            { &flag, nullptr, false, "false" },
            { &integer, "-12abc", true, "-12" },
            { &integer, "2147483648", false, "-12" },
            { &integer, "x", false, "-12" },
            { &unsignedValue, " + 42", true, "42" },
            { &unsignedValue, "42abc", true, "42" },
            { &unsignedValue, "4294967296", false, "42" },
            { &unsignedValue, "-1", false, "42" },
            { &unsignedValue, "", false, "42" },
            { &unsignedValue, "4294967295", true, "4294967295" },
            { &real, "12 .5", true, "12.500000" },
            { &real, "abc", false, "12.500000" },
            { &text, "hello", true, "hello" },
            { &text, "", true, "" },
        };
        for( const Case& c : cases )
        {
            // The message names the variable and the text, so a failing case can be told apart
            // from the others.
            EXPECT_EQ( c.accepted, c.pVariable->setFromText( c.pText ) ) << c.pVariable->getName() << " " << c.pText;
            EXPECT_EQ( c.pValue, valueText( *c.pVariable ) ) << c.pVariable->getName();
        }

        // The name lookup ignores case here too.
        EXPECT_TRUE( IniVariables::setFromText( "INTEGER", "77" ) );
        EXPECT_EQ( 77, integer.getValue() );
        testing::internal::CaptureStdout();
        EXPECT_FALSE( IniVariables::setFromText( "missing", "1" ) );
        EXPECT_EQ( "[base] inivariable 'missing' not found!\n", testing::internal::GetCapturedStdout() );
    }

    TEST_F( IniVariablesTest, FloatRangeAndNotANumber )
    {
        ChangeLog log;
        IniVariables::setChangeCallback( &ChangeLog::record, &log );
        // With the minimum above the maximum no clamping happens, so 100 is kept.
        FloatIniVariable backwards( "backwards", 1.0f, 5.0f, 0.0f );
        backwards.setValue( 100.0f );
        EXPECT_EQ( 100.0f, backwards.getValue() );
        FloatIniVariable clamped( "clamped", 1.0f, 0.0f, 5.0f );
        clamped.setValue( -1.0f );
        EXPECT_EQ( 0.0f, clamped.getValue() );
        // A NaN passes the clamp unchanged and is stored.
        clamped.setValue( NAN );
        EXPECT_TRUE( std::isnan( clamped.getValue() ) );
        EXPECT_TRUE( clamped.isModified() );
        const uint64_t changes = log.variables.size();
        clamped.setValue( NAN );  // a NaN is never equal to the value, so it counts as a change every time
        EXPECT_EQ( changes + 1u, log.variables.size() );
        // Taking a NaN as the default still leaves the variable modified, since the NaN value
        // never compares equal to the NaN default.
        clamped.setDefaultToCurrent();
        EXPECT_TRUE( clamped.isModified() );

        // notifyChange calls the installed change callback for the given variable directly.
        FloatIniVariable::notifyChange( &backwards );
        EXPECT_EQ( &backwards, log.variables.back() );
    }

    TEST_F( IniVariablesTest, StringTextsAreOwnedCopies )
    {
        const char* pDefault = "start";
        // The default is kept as the given pointer, with no copy and no allocation.
        StringIniVariable text( "text", pDefault );
        EXPECT_EQ( pDefault, text.getValue() );
        EXPECT_FALSE( text.isModified() );

        std::string changing = "new value";
        // setValue copies the text through the text allocator under the name 'DupString', so later
        // edits to the source string do not reach the variable.
        text.setValue( changing.c_str() );
        changing[ 0 ] = 'X';
        EXPECT_STREQ( "new value", text.getValue() );
        EXPECT_TRUE( text.isModified() );
        ASSERT_EQ( 1u, allocator.allocations.size() );
        EXPECT_EQ( "DupString", allocator.allocations[ 0 ].name );

        // Copying from a piece of its own text has to work before the old copy is released: 'new
        // value' plus four is 'value'.
        text.setValue( text.getValue() + 4 );  // a piece of its own text
        EXPECT_STREQ( "value", text.getValue() );

        // The default becomes a copy of its own, so value and default point at different memory
        // while holding equal texts.
        text.setDefaultToCurrent();
        EXPECT_FALSE( text.isModified() );
        EXPECT_NE( text.getValue(), text.getDefault() );
        // A null value is stored as null and differs from the 'value' default.
        text.setValue( nullptr );
        EXPECT_EQ( nullptr, text.getValue() );
        EXPECT_TRUE( text.isModified() );
        text.resetToDefault();
        EXPECT_STREQ( "value", text.getValue() );

        // release frees both the value copy and the default copy, which brings the allocator's
        // live count to zero.
        text.release();
        EXPECT_EQ( nullptr, text.getValue() );
        EXPECT_EQ( nullptr, text.getDefault() );
        EXPECT_EQ( 0u, allocator.getLiveCount() );
        EXPECT_FALSE( text.isModified() );  // two missing texts are equal
    }

    TEST_F( IniVariablesTest, StringCopyThatFailsKeepsTheOldText )
    {
        // With failAfter at zero the copy of 'other' cannot be made; setFromText then answers
        // false and leaves the value and the change flag as they were.
        allocator.failAfter = 0;
        StringIniVariable text( "text", "start" );
        EXPECT_FALSE( text.setFromText( "other" ) );
        EXPECT_STREQ( "start", text.getValue() );
        EXPECT_FALSE( text.isChanged() );
    }

    TEST_F( IniVariablesTest, ValueTextIsCutToTheBuffer )
    {
        StringIniVariable text( "text", "abcdefgh" );
        // A four-byte buffer holds three characters and the terminator.
        char buffer[ 4 ];
        text.getValueText( buffer, sizeof( buffer ) );
        EXPECT_STREQ( "abc", buffer );
        char xml[ 24 ];
        // The XML line is cut the same way, to 23 characters plus the terminator.
        text.getXmlText( xml, sizeof( xml ) );
        EXPECT_STREQ( "<variable name=\"text\" t", xml );
        // With room for one byte, only the terminator is written.
        char one[ 1 ] = { 'x' };
        text.getValueText( one, 1u );
        EXPECT_EQ( '\0', one[ 0 ] );
    }

    TEST_F( IniVariablesTest, WriteModifiedVariables )
    {
        IntIniVariable same( "same", 3 );
        IntIniVariable changed( "changed", 3 );
        BoolIniVariable flag( "flag", false );
        StringIniVariable text( "text", "a" );
        changed.setValue( 4 );
        flag.setValue( true );
        text.setValue( "b c" );
        StringWriteStream stream;
        // Only variables whose value differs from the default are written, as name=value lines in
        // registry order, newest first; 'same' is skipped and the string is written without
        // quotes.
        EXPECT_TRUE( IniVariables::writeModifiedVariables( &stream ) );
        EXPECT_EQ( "text=b c\nflag=true\nchanged=4\n", stream.all() );

        StringWriteStream withTrailer;
        // The trailer follows the last variable line unchanged.
        EXPECT_TRUE( IniVariables::writeModifiedVariablesWithTrailer( &withTrailer, "# end\n" ) );
        EXPECT_EQ( "text=b c\nflag=true\nchanged=4\n# end\n", withTrailer.all() );

        // After the reset no variable differs from its default, so nothing is written.
        IniVariables::resetAllToDefault();
        StringWriteStream none;
        IniVariables::writeModifiedVariables( &none );
        EXPECT_EQ( "", none.all() );
    }

    TEST_F( IniVariablesTest, UnregisterAllLeavesVariablesThatCanBeDestroyedLater )
    {
        auto pFirst = std::make_unique< StringIniVariable >( "first", "x" );
        auto pSecond = std::make_unique< IntIniVariable >( "second", 1 );
        pFirst->setValue( "owned" );
        // unregisterAll empties the registry, frees the string copies the variables own and clears
        // each variable's link, while the variable objects themselves stay alive.
        IniVariables::unregisterAll();
        EXPECT_EQ( 0u, IniVariables::getCount() );
        EXPECT_EQ( nullptr, IniVariables::find( "first" ) );
        EXPECT_EQ( 0u, allocator.getLiveCount() );  // the owned text was released
        EXPECT_FALSE( pFirst->isRegistered() );
        EXPECT_EQ( nullptr, pFirst->getNext() );

        // A newer registration must not be disturbed by the old variables going away.
        IntIniVariable later( "later", 2 );
        // Destroying variables that are no longer registered must not touch the registry, which
        // now holds only 'later'.
        pFirst.reset();
        pSecond.reset();
        EXPECT_EQ( 1u, IniVariables::getCount() );
        EXPECT_EQ( &later, IniVariables::find( "later" ) );
        EXPECT_EQ( nullptr, later.getNext() );

        // An unregistered variable can register again.
        IntIniVariable again( "again", 0 );
        IniVariables::unregisterAll();
        // A variable left out by unregisterAll can join the registry again.
        EXPECT_TRUE( again.registerVariable() );
        EXPECT_TRUE( again.registerVariable() );  // already in: nothing happens
        EXPECT_EQ( 1u, IniVariables::getCount() );
    }

    TEST_F( IniVariablesTest, PrintRegisteredTracesTheXmlAtLevel5 )
    {
        BoolIniVariable flag( "flag", true, "desc" );
        IntIniVariable number( "number", 1 );
        // The current level is kept so it can be restored after the test raises it.
        const int32_t level = getTraceLevel();
        testing::internal::CaptureStdout();
        // At the level the tests start with, the listing is not printed.
        IniVariables::printRegistered();
        EXPECT_EQ( "", testing::internal::GetCapturedStdout() );
        setTraceLevel( TraceLevel_Verbose );
        testing::internal::CaptureStdout();
        // At verbose level the header, each variable's XML text in registry order and a closing
        // rule are traced; the XML lines themselves carry no newline.
        IniVariables::printRegistered();
        const std::string output = testing::internal::GetCapturedStdout();
        setTraceLevel( level );
        EXPECT_EQ( "Registered Inivariables:\n=========================\n"
                   "<variable name=\"number\" type=\"int\" description=\"\" value=\"1\" default=\"1\" />"
                   "<variable name=\"flag\" type=\"bool\" description=\"desc\" value=\"true\" default=\"true\" />"
                   "=========================\n",
                   output );
    }

    TEST_F( IniVariablesTest, ReadVariablesFromConfigText )
    {
        // Nested blocks join their names with '/', so 'coordinateMarkerX' inside 'client' inside
        // 'vx_client' sets this variable.
        IntIniVariable marker( "vx_client/client/coordinateMarkerX", 0 );
        FloatIniVariable scale( "scale", 1.0f );
        // The text after '#' is a comment, 'not a number' is refused for the float, and 'unknown'
        // matches no variable.
        const char* pText = "vx_client {\n"
                            "  client {\n"
                            "    coordinateMarkerX = 12 # column\n"
                            "  }\n"
                            "}\n"
                            "scale = not a number\n"
                            "unknown = \"some text\"\n";
        MemoryReadStream input( pText, strlen( pText ), "config" );
        StringWriteStream unmatched;
        const int32_t level = getTraceLevel();
        setTraceLevel( TraceLevel_Verbose );
        testing::internal::CaptureStdout();
        // Names that no variable claims go to the unmatched stream as name=value with the quotes
        // removed; a refused value still leaves the read successful.
        EXPECT_TRUE( IniVariables::readVariablesFromFile( &unmatched, &input ) );
        const std::string output = testing::internal::GetCapturedStdout();
        setTraceLevel( level );
        EXPECT_EQ( "IniVariables::readVariablesFromFile\n", output );
        EXPECT_EQ( 12, marker.getValue() );
        EXPECT_EQ( 1.0f, scale.getValue() );
        EXPECT_EQ( "unknown=some text\n", unmatched.all() );

        MemoryReadStream again( pText, strlen( pText ), "config" );
        testing::internal::CaptureStdout();
        // Without an unmatched stream, an unknown name is reported on stdout instead.
        EXPECT_TRUE( IniVariables::readVariables( &again ) );
        EXPECT_EQ( "[base] inivariable 'unknown' not found!\n", testing::internal::GetCapturedStdout() );

        const char* pBroken = "a {\n";
        MemoryReadStream broken( pBroken, strlen( pBroken ), "config" );
        // A block that is never closed makes the read fail.
        EXPECT_FALSE( IniVariables::readVariables( &broken ) );
        EXPECT_EQ( ErrorId_Ok, initializeIniVariables() );
    }

    TEST_F( IniVariablesTest, XmlExportIsExactAndWellFormed )
    {
        BoolIniVariable flag( "test/flag", true, "A flag" );
        IntIniVariable offset( "test/offset", -7, "Offset" );
        // This description holds '&', speed's holds '<' and '>', and the title holds quotes, so
        // the export must escape them for the result to parse as XML.
        IntIniVariable count( "test/count", 5, -10, 10, "Count & more" );
        UintIniVariable limit( "test/limit", 3u, 1u, 9u, "Limit" );
        UintIniVariable size( "test/size", 7u );
        FloatIniVariable ratio( "test/ratio", 0.5f );
        FloatIniVariable speed( "test/speed", 1.5f, 0.0f, 10.0f, "Speed <m/s>" );
        StringIniVariable title( "test/title", "Quote \"x\" & more", "Title" );
        flag.setValue( false );
        count.setValue( -3 );
        // 4000000000 lies above INT32_MAX but within the uint32 range.
        size.setValue( 4000000000u );
        speed.setValue( 2.25f );

        std::string document = "<variables>\n";
        const uint64_t variableCount = IniVariables::getCount();
        // getAll needs an array with room for getCount entries.
        std::vector< IniVariable* > variables( variableCount );
        IniVariables::getAll( variables.data() );
        for( const IniVariable* pVariable : variables )
        {
            char buffer[ 512 ];
            pVariable->getXmlText( buffer, sizeof( buffer ) );
            document += buffer;
            document += "\n";
        }
        document += "</variables>\n";
        // The expected document lives in the directory named by QUOR_TEST_DATA_DIR, and the test
        // fails when that variable is unset.
        const char* pDataDirectory = getenv( "QUOR_TEST_DATA_DIR" );
        ASSERT_NE( nullptr, pDataDirectory );
        EXPECT_EQ( test::readTextFile( std::string( pDataDirectory ) + "/ini_variables_export.xml" ), document );

        // Checking for xmllint first turns its absence into a skip rather than a failure.
        if( system( "command -v xmllint > /dev/null 2>&1" ) != 0 )
        {
            GTEST_SKIP() << "xmllint is not installed (scripts/setup installs libxml2-utils)";
        }
        // xmllint reads the document from stdin, and pclose answers its exit status, which is zero
        // only when the document parses.
        FILE* pLint = popen( "xmllint --noout - 2>&1", "w" );
        ASSERT_NE( nullptr, pLint );
        fwrite( document.data(), 1u, document.size(), pLint );
        EXPECT_EQ( 0, pclose( pLint ) );
    }
}
