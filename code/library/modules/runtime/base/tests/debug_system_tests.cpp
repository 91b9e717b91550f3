/*
 * Tests the debug system: its counted start and shutdown, the symbol text for an address, the
 * symbol search path built from environment variables, the parsing of processor counts, data break
 * points, and the layout and routing of break reports. The start count is shared by the whole test
 * program, so the first test returns it to its starting value after taking it to zero. s_dataWord
 * is the one word that is looked up as a symbol and watched by data break points. Tests that end
 * the process run as gtest death tests, with the report sent to standard error so the expected
 * pattern can match it.
 */
#include "base/sources/global/debug_system.h"

#include "testsupport/sources/global/test_environment.h"
#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        using test::captureOutput;
        using test::ScopedVariable;

        // A data address used twice: as a lookup target that no map file names, and as the watched
        // word whose writes should raise the trap.
        int s_dataWord = 0;

        // Collects what the break callback was given: the last text it received and how many times
        // it was called.
        struct BreakRecord
        {
            std::string text;
            uint32_t calls = 0u;
        };

        // Has the signature setBreakCallback takes; pUserData must point to a BreakRecord, as
        // passed together with this function.
        void recordBreak( const char* pText, void* pUserData )
        {
            BreakRecord* pRecord = static_cast< BreakRecord* >( pUserData );
            pRecord->text = pText;
            ++pRecord->calls;
        }

        // Frames a break report above and below; it matches the \*{80} in the death test's
        // expected pattern.
        const std::string StarRule( 80u, '*' );
    }  // namespace

    // Each initialize adds a user and each shutdown removes one; the trace lock and the stack
    // walker remain while the count is above zero and are gone at zero.
    TEST( DebugSystem, CountedStartAndShutDown )
    {
        const uint32_t users = getDebugSystemUserCount();
        ASSERT_NE( 0u, users );  // the test program's own start
        Mutex* pLock = getTraceLock();
        ASSERT_NE( nullptr, pLock );

        // One more start followed by one shutdown must leave the same lock pointer: a shutdown
        // that does not reach zero tears nothing down.
        initializeDebugSystem();
        EXPECT_EQ( users + 1u, getDebugSystemUserCount() );
        shutdownDebugSystem();
        EXPECT_EQ( pLock, getTraceLock() );
        EXPECT_TRUE( isStackWalkerLoaded() );

        // Releases the users that existed before the test, bringing the count to zero.
        for( uint32_t user = 0u; user < users; ++user )
        {
            shutdownDebugSystem();
        }
        EXPECT_EQ( 0u, getDebugSystemUserCount() );
        EXPECT_EQ( nullptr, getTraceLock() );
        EXPECT_FALSE( isStackWalkerLoaded() );
        // The lookup runs while the system is down, so it gives the text used when no map file is
        // loaded, with the address written as 16 hex digits.
        char symbol[ 64 ];
        lookupMapFileSymbol( symbol, sizeof( symbol ), reinterpret_cast< void* >( 0x1234 ) );
        shutdownDebugSystem();  // one too many does nothing
        // Restores the count the test started with, so the tests that follow run with the system
        // up.
        for( uint32_t user = 0u; user < users; ++user )
        {
            initializeDebugSystem();
        }
        // symbol was filled before the restart; it is checked here only after the system is back
        // up.
        EXPECT_STREQ( "0x0000000000001234 - No Map file loaded", symbol );
        EXPECT_NE( nullptr, getTraceLock() );
        EXPECT_TRUE( isStackWalkerLoaded() );
        EXPECT_TRUE( thread::isMainThreadInitialized() );
    }

    // Lookup results are cut to the buffer size with a terminator, so a size of 10 keeps 9
    // characters.
    TEST( DebugSystem, SymbolTexts )
    {
        char symbol[ 512 ];
        lookupMapFileSymbol( symbol, sizeof( symbol ), &s_dataWord );
        const std::string whole = symbol;

        // Cut to the buffer like every formatted text.
        lookupMapFileSymbol( symbol, 10u, &s_dataWord );
        // For example, "Not found in Map file" cut to 10 bytes gives "Not found", which is checked
        // further down.
        EXPECT_EQ( whole.substr( 0u, 9u ), symbol );

        // Without the debug information reader, an address is named by its module alone.
        QUOR_SKIP_WITHOUT_LINE_INFO();
        // With line information, a data address is still not found, while a code address gives the
        // source file, the line and the function.
        EXPECT_EQ( "Not found in Map file", whole );
        EXPECT_STREQ( "Not found", symbol );
        // The return address taken here lies inside this TestBody, so the text names this file and
        // this test's function.
        lookupMapFileSymbol( symbol, sizeof( symbol ), getReturnAddress() );
        const std::string text = symbol;
        EXPECT_NE( std::string::npos, text.find( "base/tests/debug_system_tests.cpp(" ) ) << text;
        EXPECT_NE( std::string::npos, text.find( ") : quor::DebugSystem_SymbolTexts_Test::TestBody()" ) ) << text;
    }

    // The path joins, with ';', the executable's directory with slashes turned into backslashes,
    // ".\", SYSTEMROOT and its system32, then the symbol path variables with quotes removed; an
    // unset variable adds nothing.
    TEST( DebugSystem, SymbolSearchPath )
    {
        ScopedVariable systemRoot( "SYSTEMROOT", "C:/Windows" );
        ScopedVariable symbolPath( "_NT_SYMBOL_PATH", "srv*\"c:/symbols\"" );
        ScopedVariable altPath( "_NT_ALT_SYMBOL_PATH", nullptr );
        char path[ SymbolSearchPathCapacity ];
        buildSymbolSearchPath( path, sizeof( path ), "/opt/quor/bin/server" );
        EXPECT_STREQ( "\\opt\\quor\\bin\\;.\\;C:\\Windows;C:\\Windows\\system32;srv*c:\\symbols", path );

        // A 300-character variable overflows the buffer, so the result is cut.
        const std::string longValue( 300u, 'v' );
        ScopedVariable longSymbols( "_NT_ALT_SYMBOL_PATH", longValue.c_str() );
        buildSymbolSearchPath( path, sizeof( path ), "/srv/server" );
        EXPECT_EQ( 257u, std::string( path ).size() );  // cut at 259, then the two quotes went
        // Without _NT_SYMBOL_PATH no quotes are removed, so the cut text keeps its full length,
        // while its start is unchanged.
        ScopedVariable noQuotes( "_NT_SYMBOL_PATH", nullptr );
        buildSymbolSearchPath( path, sizeof( path ), "/srv/server" );
        EXPECT_EQ( 259u, std::string( path ).size() );
        EXPECT_EQ( 0u, std::string( path ).find( "\\srv\\;.\\;C:\\Windows;" ) );
    }

    // The parser accepts leading whitespace, an optional '+' that may be followed by blanks, then
    // digits and nothing after them; rejected text gives 0, "0" is raised to 1, and 4294967296
    // overflows 32 bits and gives 0.
    TEST( DebugSystem, ProcessorCount )
    {
        struct Case
        {
            const char* pText;
            uint32_t count;
        };
        const Case cases[] = {
            { "  8", 8u },
            { "+12", 12u },
            { " + 3", 3u },
            { "\t\n16", 16u },
            { "0", 1u },
            { "8a", 0u },
            { "", 0u },
            { "+", 0u },
            { "8 ", 0u },
            { "-4", 0u },
            { "4294967295", 4294967295u },
            { "4294967296", 0u },
        };
        for( const Case& c : cases )
        {
            EXPECT_EQ( c.count, parseProcessorCount( c.pText ) ) << c.pText;
        }

        // When NUMBER_OF_PROCESSORS is set but rejected, getProcessorCount prints this line and
        // answers 1.
        const std::string warning = "[task] Could not get number of installed processors.. assuming 1\n";
        uint32_t count = 0u;
        {
            ScopedVariable variable( "NUMBER_OF_PROCESSORS", "  8" );
            EXPECT_EQ( "", captureOutput( [ & ] { count = getProcessorCount(); } ) );
            EXPECT_EQ( 8u, count );
        }
        const char* const badValues[] = { "8a", "0000000008", "" };  // the second has 10 characters
        for( const char* pValue : badValues )
        {
            ScopedVariable variable( "NUMBER_OF_PROCESSORS", pValue );
            EXPECT_EQ( warning, captureOutput( [ & ] { count = getProcessorCount(); } ) );
            EXPECT_EQ( 1u, count );
        }
        {
            // Nine characters are still accepted, so the rejection above depends on the length of
            // the text and not on its value.
            ScopedVariable variable( "NUMBER_OF_PROCESSORS", "000000008" );
            EXPECT_EQ( 8u, getProcessorCount() );
        }
        // Not set on this platform: the system's count.
        ScopedVariable variable( "NUMBER_OF_PROCESSORS", nullptr );
        // With the variable unset there is no warning, and the count equals what the standard
        // library reports.
        EXPECT_EQ( "", captureOutput( [ & ] { count = getProcessorCount(); } ) );
        EXPECT_EQ( std::thread::hardware_concurrency(), count );
    }

    // With no debugger attached, breakIntoDebugger answers false; with one attached the test
    // checks nothing, so that it does not stop inside the debugger.
    TEST( DebugSystem, DebuggerUtilities )
    {
        if( !isDebuggerAttached() )
        {
            EXPECT_FALSE( breakIntoDebugger() );
        }
    }

    // Asks a forked child whether a write to a watched word traps; it exits normally where the (virtual)
    // processor never raises the trap.
    bool hardwareBreakPointsAreDelivered()
    {
        // Forks so that a trap, if raised, kills only the child.
        const pid_t child = fork();
        if( child == 0 )
        {
            // Keeps the child quiet apart from errors.
            setTraceLevel( TraceLevel_Error );
            // Watches 4 bytes of s_dataWord for writes in slot 3, so the write on the next line
            // should trap.
            debug::setDataBreakPoint( 3u, &s_dataWord, 4u, debug::DataBreakPointKind_Write );
            s_dataWord = 9;
            // Reached only when no trap came; _exit skips exit handlers and gtest's teardown in
            // the child.
            _exit( 0 );
        }
        int status = 0;
        // When fork or wait fails, the answer is true, so the death test still runs.
        if( child < 0 || waitpid( child, &status, 0 ) != child )
        {
            return true;  // unknown: let the death test decide
        }
        // A child killed by SIGTRAP did not exit normally, so this answers true; only a normal
        // exit with code 0 answers false.
        return !( WIFEXITED( status ) && WEXITSTATUS( status ) == 0 );
    }

    // With verbose tracing, each set, refusal and unset prints a line; slot 0 is either set or
    // refused with error 3, and the rest of the checks depend on which happened.
    TEST( DebugSystemDeathTest, DataBreakPointStopsTheWritingThread )
    {
        setTraceLevel( TraceLevel_Verbose );
        std::string output =
            captureOutput( [] { debug::setDataBreakPoint( 0u, &s_dataWord, 4u, debug::DataBreakPointKind_Write ); } );
        // The attempt counts as set only when the success message starts the output.
        const bool isSet = output.find( "[debug::setDataBreakPoint] Data breakpoint 0 (" ) == 0u;
        if( isSet )
        {
            // A successful set ends its line with ") set".
            EXPECT_EQ( ") set\n", output.substr( output.size() - 6u ) ) << output;
            output = captureOutput(
                [] { debug::setDataBreakPoint( 0u, &s_dataWord, 4u, debug::DataBreakPointKind_Write ); } );
            EXPECT_NE( std::string::npos, output.find( "), error 2\n" ) ) << output;  // the slot is taken
        }
        else
        {
            // Hardware break points may be closed to this process (containers usually close them).
            EXPECT_EQ( 0u, output.find( "[debug::setDataBreakPoint] Could not set data breakpoint 0 (" ) ) << output;
            EXPECT_NE( std::string::npos, output.find( "), error 3\n" ) ) << output;
        }
        // A null address clears the slot, with the same message in both branches.
        EXPECT_EQ(
            "[debug::setDataBreakPoint] Data breakpoint 0 unset\n",
            captureOutput( [] { debug::setDataBreakPoint( 0u, nullptr, 4u, debug::DataBreakPointKind_Write ); } ) );
        output =
            captureOutput( [] { debug::setDataBreakPoint( 1u, &s_dataWord, 3u, debug::DataBreakPointKind_Write ); } );
        EXPECT_NE( std::string::npos, output.find( "), error 3\n" ) ) << output;  // no such length
        // Restores the Info level before the trap checks.
        setTraceLevel( TraceLevel_Info );

        // The forked probe runs only when slot 0 could be set.
        if( isSet && !hardwareBreakPointsAreDelivered() )
        {
            // Some virtual machines accept the break point but never raise the trap: nothing left to check here.
            GTEST_SKIP() << "this machine accepts data break points but does not deliver their traps";
        }
        if( isSet )
        {
            // In gtest's threadsafe style, the death test runs in a fresh run of the test program
            // instead of a fork of this one.
            GTEST_FLAG_SET( death_test_style, "threadsafe" );
            // The child sets slot 2 and writes the word; it must die from SIGTRAP, and reaching
            // std::exit(0) means no trap, which fails the death test.
            EXPECT_EXIT(
                {
                    setTraceLevel( TraceLevel_Error );
                    debug::setDataBreakPoint( 2u, &s_dataWord, 4u, debug::DataBreakPointKind_Write );
                    s_dataWord = 7;
                    std::exit( 0 );
                },
                testing::KilledBySignal( SIGTRAP ), "" );
        }
    }

    // A report is a blank line, the rule, the location line, an empty line, the message, the rule
    // again, then the call stack starting with "+---"; without a location, the file and line
    // fields are left empty.
    TEST( DebugSystem, BreakReportLayout )
    {
        test::StringWriteStream stream;
        setBreakSourceLocation( nullptr, 0 );
        const int32_t value = 5;
        // The argument array ends with an empty entry, and the count of one is passed as well.
        const FormatArgument arguments[ 2 ] = { makeFormatArgument( value ), {} };
        writeBreakReport( &stream, "value %d is wrong", arguments, 1u );
        const std::string withoutLocation = stream.all();
        const std::string expected =
            "\n" + StarRule + "\n  BREAK issued :    :\n\nvalue 5 is wrong\n" + StarRule + "\n";
        EXPECT_EQ( 0u, withoutLocation.find( expected ) ) << withoutLocation;
        // Everything after the framed text is the stack trace.
        const std::string stack = withoutLocation.substr( expected.size() );
        EXPECT_EQ( 0u, stack.find( "+---" ) ) << stack;

        test::StringWriteStream located;
        setBreakSourceLocation( "code/x.cpp", 12 );
        writeBreakReport( &located, "plain", nullptr, 0u );
        // Clears the location so later reports carry no stale file and line.
        setBreakSourceLocation( nullptr, 0 );
        EXPECT_EQ( 0u, located.all().find( "\n" + StarRule + "\n  code/x.cpp(12) : BREAK issued : plain\n" + StarRule +
                                           "\n" ) );

        QUOR_SKIP_WITHOUT_LINE_INFO();
        // With line information, the stack names this test's body.
        EXPECT_NE( std::string::npos, stack.find( "DebugSystem_BreakReportLayout_Test::TestBody()" ) ) << stack;
    }

    // When a callback is set, reportBreak formats the text, hands it to the callback and prints
    // nothing, and the test carries on afterwards.
    TEST( DebugSystem, BreakCallbackTakesTheReport )
    {
        BreakRecord record;
        // Called before any callback is registered; the test goes on past it.
        forwardBreakReport( "nobody listens", nullptr, 0u );
        EXPECT_FALSE( hasBreakCallback() );
        setBreakCallback( &recordBreak, &record );
        EXPECT_TRUE( hasBreakCallback() );
        EXPECT_EQ( &recordBreak, getBreakCallback() );
        EXPECT_EQ( &record, getBreakCallbackUserData() );
        EXPECT_EQ( "", captureOutput( [] { reportBreak( "assertion %s failed", "x > 0" ); } ) );
        EXPECT_EQ( 1u, record.calls );
        EXPECT_EQ( "assertion x > 0 failed", record.text );
        // Removes the callback so that later tests reach the path that ends the process.
        setBreakCallback( nullptr, nullptr );
    }

    // Without a debugger or a callback, a break report ends the process with exit code 1.
    TEST( DebugSystemDeathTest, BreakReportEndsTheProcessWithoutDebugger )
    {
        if( isDebuggerAttached() )
        {
            GTEST_SKIP() << "a debugger would take the break";
        }
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        // The pattern matches the rule, the empty location fields, the formatted message, the
        // rule, and the start of the stack's "+-" frame.
        EXPECT_EXIT(
            {
                dup2( 2, 1 );  // the report goes to the standard output; the death test reads standard error
                reportBreak( "count %u too high", 7u );
            },
            testing::ExitedWithCode( 1 ), "\\*{80}\n  BREAK issued :    :\n\ncount 7 too high\n\\*{80}\n\\+-" );
    }
}  // namespace quor

namespace quor
{
    // endProcess prints the formatted message, then a stack trace whose frames include this test's
    // body, then exits with code 1.
    TEST( DebugSystemDeathTest, EndProcessTracesTheMessageAndTheCallStackThenExitsWith1 )
    {
        GTEST_FLAG_SET( death_test_style, "threadsafe" );
        // Skipped without line information, because the pattern needs the function name in the
        // stack.
        QUOR_SKIP_WITHOUT_LINE_INFO();
        EXPECT_EXIT(
            {
                dup2( 2, 1 );
                endProcess( "[test] cannot go on with %d\n", 7 );
            },
            testing::ExitedWithCode( 1 ),
            "\\[test\\] cannot go on with 7\n(.|\n)*\\) : "
            "quor::DebugSystemDeathTest_EndProcessTracesTheMessageAndTheCallStackThenExitsWith1_Test::TestBody" );
    }
}  // namespace quor
