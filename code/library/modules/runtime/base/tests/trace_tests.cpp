/*
 * Tests the trace path. A formatted text from traceInfo, traceVerbose and the other level
 * functions reaches standard output and an optional file stream unchanged. A debugger output
 * function gets it as UTF-16 with escape sequences left out. A trace callback, once set, takes the
 * place of standard output and also receives texts above the threshold. Each test captures
 * standard output around the calls and records callback and debugger texts into the fixture's
 * vectors through their user-data pointers. The output settings are process-wide, so the fixture's
 * TearDown removes them all after every test.
 */
#include "base/sources/global/trace.h"

#include "base/sources/global/debug_system.h"
#include "testsupport/sources/global/test_output.h"
#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace quor
{
    namespace
    {
        using test::captureOutput;
        using test::StringWriteStream;

        // One call to the trace callback: the level the text was traced at, the threshold in force
        // at that moment, and a copy of the text.
        struct CallbackRecord
        {
            int32_t level;
            int32_t threshold;
            std::string text;
        };

        // Matches the callback signature that setTraceCallback takes. pUserData must point at a
        // std::vector< CallbackRecord >. The text is copied into a std::string, so the record
        // stays valid after the tracer reuses its buffer.
        void recordTrace( int32_t level, int32_t threshold, const char* pText, void* pUserData )
        {
            static_cast< std::vector< CallbackRecord >* >( pUserData )->push_back( { level, threshold, pText } );
        }

        // pUserData must point at a std::vector< std::u16string >. Each call adds one piece, so
        // the vector's size counts the pieces the debugger copy was cut into.
        void recordDebuggerOutput( const char16_t* pText, void* pUserData )
        {
            static_cast< std::vector< std::u16string >* >( pUserData )->push_back( pText );
        }

        // Installs the outputs a test needs and takes them all away again, so that no test leaks its sink.
        class TraceTest : public testing::Test
        {
          protected:
            // Runs before the fixture is destroyed. The callbacks therefore stop pointing at
            // callbackTexts and debuggerTexts before those vectors go away. Info is restored
            // because several tests rely on it, for example traceDebug being dropped and
            // TraceWriteStream reporting Info as its threshold.
            void TearDown() override
            {
                setTraceCallback( nullptr, nullptr );
                setTraceFileStream( nullptr );
                setDebuggerOutputFunction( nullptr, nullptr );
                setTraceLevel( TraceLevel_Info );
            }

            // Filled by recordTrace or traceFromCallback through the user-data pointer. Tests
            // check both its size and its contents.
            std::vector< CallbackRecord > callbackTexts;
            // Filled by recordDebuggerOutput; one entry per piece handed to the debugger output
            // function.
            std::vector< std::u16string > debuggerTexts;
        };

        // A sink that traces again while it runs. Level and threshold are stored as 0 because only
        // the text matters here. If the nested traceInfo were let through, a second record would
        // appear for each outer call.
        void traceFromCallback( int32_t /*level*/, int32_t /*threshold*/, const char* pText, void* pUserData )
        {
            static_cast< std::vector< CallbackRecord >* >( pUserData )->push_back( { 0, 0, pText } );
            traceInfo( "[x] from inside the sink\n" );
        }
    }

    TEST_F( TraceTest, TextReachesEveryOutputUnchanged )
    {
        StringWriteStream file;
        setTraceFileStream( &file );
        setDebuggerOutputFunction( &recordDebuggerOutput, &debuggerTexts );
        // One traceInfo call must reach all three outputs with identical text. The debugger copy
        // arrives as a single UTF-16 piece.
        EXPECT_EQ( "[x] a\n", captureOutput( [] { traceInfo( "[x] a\n" ); } ) );
        EXPECT_EQ( "[x] a\n", file.text );
        ASSERT_EQ( 1u, debuggerTexts.size() );
        EXPECT_EQ( u"[x] a\n", debuggerTexts[ 0 ] );
        EXPECT_EQ( 0u, file.lastWanted );  // every text is flushed at once

        // Above the threshold: nowhere.
        EXPECT_EQ( "", captureOutput( [] { traceDebug( "[x] a\n" ); } ) );
        EXPECT_EQ( "[x] a\n", file.text );
        EXPECT_EQ( 1u, debuggerTexts.size() );

        // Raising the threshold to Verbose lets traceVerbose through; the %d is formatted, so 5
        // prints as "[x] 5".
        setTraceLevel( TraceLevel_Verbose );
        EXPECT_EQ( "[x] 5\n", captureOutput( [] { traceVerbose( "[x] %d\n", 5 ); } ) );
        // At Error even a warning is filtered out, and getTraceLevel reports exactly the level
        // that was set.
        setTraceLevel( TraceLevel_Error );
        EXPECT_EQ( "", captureOutput( [] { traceWarning( "[x] w\n" ); } ) );
        EXPECT_EQ( TraceLevel_Error, getTraceLevel() );
    }

    TEST_F( TraceTest, EscapeSequencesAreLeftOutOfTheDebuggerCopyOnly )
    {
        StringWriteStream file;
        setTraceFileStream( &file );
        setDebuggerOutputFunction( &recordDebuggerOutput, &debuggerTexts );
        const char* const pText = "[x] \x1b[31mred\x1b[0m plain\n";
        // Standard output and the file keep the escape sequences byte for byte. Only the debugger
        // copy is filtered.
        EXPECT_EQ( pText, captureOutput( [ & ] { traceInfo( "%s", pText ); } ) );
        EXPECT_EQ( pText, file.text );
        std::u16string joined;
        for( const std::u16string& piece : debuggerTexts )
        {
            joined += piece;
        }
        EXPECT_EQ( u"[x] red plain\n", joined );
        // The escape sequences split the text into three pieces: "[x] ", "red" and " plain\n".
        EXPECT_EQ( 3u, debuggerTexts.size() );  // a piece ends where a sequence starts

        // A sequence the text ends in is dropped; bytes 0x80-0xFF belong to a sequence.
        debuggerTexts.clear();
        // Traced: "ab" is kept. The sequence from the escape byte runs through "[12", the two high
        // bytes and the "m", and is dropped. "-c" is kept. The unfinished "\x1b[1;" at the end is
        // dropped, giving "ab-c".
        captureOutput( [] { writeTextToTraceOutputs( "ab\x1b[12\xC3\xA9m-c\x1b[1;" ); } );
        joined.clear();
        for( const std::u16string& piece : debuggerTexts )
        {
            joined += piece;
        }
        EXPECT_EQ( u"ab-c", joined );
    }

    TEST_F( TraceTest, DebuggerCopyIsCutIntoPiecesOfAtMost1024Bytes )
    {
        setDebuggerOutputFunction( &recordDebuggerOutput, &debuggerTexts );
        // 1500 single-byte characters: one full 1024-byte piece, then the remaining 1500 - 1024 =
        // 476.
        std::string text( 1500u, 'a' );
        captureOutput( [ & ] { writeTextToTraceOutputs( text.c_str() ); } );
        ASSERT_EQ( 2u, debuggerTexts.size() );
        EXPECT_EQ( 1024u, debuggerTexts[ 0 ].size() );
        EXPECT_EQ( 476u, debuggerTexts[ 1 ].size() );

        // A character is never split between two pieces.
        debuggerTexts.clear();
        // 1023 + 3 + 1 = 1027 bytes. The 3-byte character would occupy bytes 1023 to 1025 and so
        // cross the 1024 limit. The first piece therefore stops at 1023, and the second holds the
        // character and "b" as two UTF-16 units.
        text = std::string( 1023u, 'a' ) + "\xE2\x82\xAC" + "b";
        captureOutput( [ & ] { writeTextToTraceOutputs( text.c_str() ); } );
        ASSERT_EQ( 2u, debuggerTexts.size() );
        EXPECT_EQ( std::u16string( 1023u, u'a' ), debuggerTexts[ 0 ] );
        EXPECT_EQ( u"\u20ACb", debuggerTexts[ 1 ] );
    }

    TEST_F( TraceTest, LongTextsReachTheSinkInLinePieces )
    {
        // 5000 bytes of repeating a-z with no line break.
        std::string text( 5000u, ' ' );
        for( size_t index = 0u; index < text.size(); ++index )
        {
            text[ index ] = char( 'a' + index % 26u );
        }
        setTraceCallback( &recordTrace, &callbackTexts );
        traceInfo( "%s", text.c_str() );
        // The sink receives at most 2047 bytes per call: 2047 + 2047 + 906 = 5000. Joined back
        // together, the pieces give the text again.
        ASSERT_EQ( 3u, callbackTexts.size() );
        EXPECT_EQ( 2047u, callbackTexts[ 0 ].text.size() );
        EXPECT_EQ( 2047u, callbackTexts[ 1 ].text.size() );
        EXPECT_EQ( 906u, callbackTexts[ 2 ].text.size() );
        EXPECT_EQ( text, callbackTexts[ 0 ].text + callbackTexts[ 1 ].text + callbackTexts[ 2 ].text );

        // Without a callback, standard output and the file still get the whole text, not just the
        // pieces.
        setTraceCallback( nullptr, nullptr );
        StringWriteStream file;
        setTraceFileStream( &file );
        EXPECT_EQ( text, captureOutput( [ & ] { traceInfo( "%s", text.c_str() ); } ) );
        EXPECT_EQ( text, file.text );
    }

    TEST_F( TraceTest, CallbackReceivesEveryLevelWhileTheFileKeepsTheThreshold )
    {
        StringWriteStream file;
        setTraceFileStream( &file );
        setTraceCallback( &recordTrace, &callbackTexts );
        // The threshold is Info, yet the callback also gets the Verbose line. The file only takes
        // texts at or below the threshold.
        const std::string output = captureOutput(
            []
            {
                traceInfo( "[x] info\n" );
                traceVerbose( "[x] verbose %u\n", 5u );
            } );
        EXPECT_EQ( "", output );  // the callback replaces the standard output
        ASSERT_EQ( 2u, callbackTexts.size() );
        EXPECT_EQ( TraceLevel_Info, callbackTexts[ 0 ].level );
        // The record carries the threshold in force when the text was traced, here Info.
        EXPECT_EQ( TraceLevel_Info, callbackTexts[ 0 ].threshold );
        EXPECT_EQ( TraceLevel_Verbose, callbackTexts[ 1 ].level );
        EXPECT_EQ( "[x] verbose 5\n", callbackTexts[ 1 ].text );
        EXPECT_EQ( "[x] info\n", file.text );
    }

    TEST_F( TraceTest, TraceFromInsideTheSinkIsDropped )
    {
        setTraceCallback( &traceFromCallback, &callbackTexts );
        // traceFromCallback's nested traceInfo is dropped, so only the outer text is recorded.
        traceInfo( "[x] outer\n" );
        ASSERT_EQ( 1u, callbackTexts.size() );
        EXPECT_EQ( "[x] outer\n", callbackTexts[ 0 ].text );
        // The guard is released afterwards.
        traceInfo( "[x] next\n" );
        // Exactly two: the second outer call reaches the sink again, and its own nested trace is
        // dropped as well.
        EXPECT_EQ( 2u, callbackTexts.size() );
    }

    TEST_F( TraceTest, NothingIsWrittenWhileTheDebugSystemIsDown )
    {
        StringWriteStream file;
        setTraceFileStream( &file );
        // The debug system is counted by users. Shutting it down once per current user brings the
        // count to zero.
        const uint32_t users = getDebugSystemUserCount();
        ASSERT_NE( 0u, users );
        for( uint32_t user = 0u; user < users; ++user )
        {
            shutdownDebugSystem();
        }
        const std::string output = captureOutput( [] { traceError( "[x] lost\n" ); } );
        // The count is restored before any expectation is checked, so later tests find the debug
        // system running again.
        for( uint32_t user = 0u; user < users; ++user )
        {
            initializeDebugSystem();
        }
        EXPECT_EQ( "", output );
        EXPECT_EQ( "", file.text );
        // Once the system is up again, even an Error-level trace is written normally.
        EXPECT_EQ( "[x] back\n", captureOutput( [] { traceError( "[x] back\n" ); } ) );
    }

    TEST_F( TraceTest, FailedFormatEmitsNoUnwrittenBytes )
    {
        StringWriteStream file;
        setTraceFileStream( &file );
        // "%t" is not a valid conversion. Even "[x] before ", which comes ahead of it, is not
        // emitted to either output.
        EXPECT_EQ( "", captureOutput( [] { traceInfo( "[x] before %t after\n" ); } ) );
        EXPECT_EQ( "", file.text );

        // Whole lines already handed over before the error stay emitted.
        const std::string longText( 3000u, 'z' );
        // The first 2047 bytes of the 3000 were already handed out as a full piece before "%t" was
        // reached. The other 953 bytes and " tail\n" are lost.
        const std::string output = captureOutput( [ & ] { traceInfo( "%s%t tail\n", longText.c_str() ); } );
        EXPECT_EQ( std::string( 2047u, 'z' ), output );
    }

    TEST_F( TraceTest, TracesWithoutArgumentsAndNullTexts )
    {
        // Without arguments the text is still a format, so "%%" prints a single "%".
        EXPECT_EQ( "[x] 100%\n", captureOutput( [] { traceInfo( "[x] 100%%\n" ); } ) );
        const char* pNull = nullptr;
        char* pMutableNull = nullptr;
        // Both a const and a mutable null char pointer print as "[nullptr]" rather than being
        // dereferenced.
        EXPECT_EQ( "[x] [nullptr] [nullptr]\n",
                   captureOutput( [ & ] { traceInfo( "[x] %s %s\n", pNull, pMutableNull ); } ) );
        char mutableText[] = "same";
        const char* pConstText = "same";
        // mutableText + 0 passes a char* instead of the array, checking that it formats like a
        // const char*.
        EXPECT_EQ( "same=same", captureOutput( [ & ] { traceInfo( "%s=%s", mutableText + 0, pConstText ); } ) );
    }

    TEST_F( TraceTest, LinesOfSeveralThreadsNeverInterleave )
    {
        StringWriteStream file( 3u );  // a tiny window: every text takes several flushes
        setTraceFileStream( &file );
        // With both outputs set, each of the 800 traces is recorded once by the callback, and the
        // file takes the same lines through its tiny window.
        setTraceCallback( &recordTrace, &callbackTexts );
        constexpr uint32_t ThreadCount = 4u;
        constexpr uint32_t LineCount = 200u;
        std::vector< std::thread > threads;
        for( uint32_t index = 0u; index < ThreadCount; ++index )
        {
            threads.emplace_back(
                [ index ]
                {
                    for( uint32_t line = 0u; line < LineCount; ++line )
                    {
                        traceInfo( "[thread] %u says %s\n", index, "0123456789abcdefghijklmnopqrstuvwxyz" );
                    }
                } );
        }
        for( std::thread& thread : threads )
        {
            thread.join();
        }
        EXPECT_EQ( ThreadCount * LineCount, callbackTexts.size() );
        // Every line must start with "[thread] " and end with the 36-character pattern, and there
        // must be exactly 800 of them. Bytes from another thread inside a line would break one of
        // these checks or the count.
        const std::string text = file.all();
        size_t lines = 0u;
        for( size_t start = 0u; start < text.size(); ++lines )
        {
            const size_t end = text.find( '\n', start );
            ASSERT_NE( std::string::npos, end );
            const std::string line = text.substr( start, end - start );
            EXPECT_EQ( 0u, line.find( "[thread] " ) ) << line;
            EXPECT_EQ( line.size() - 36u, line.find( "0123456789abcdefghijklmnopqrstuvwxyz" ) ) << line;
            start = end + 1u;
        }
        EXPECT_EQ( ThreadCount * LineCount, lines );
    }

    TEST_F( TraceTest, TraceWriteStreamEmitsFullWindowsAndTheRestOnClose )
    {
        setTraceCallback( &recordTrace, &callbackTexts );
        {
            // The level given is the one the stream's texts are traced at. The threshold comes
            // from the current trace level, which TearDown keeps at Info.
            TraceWriteStream stream( TraceLevel_Warning );
            EXPECT_STREQ( "TraceWriteStream", stream.pName );
            EXPECT_EQ( TraceLevel_Info, stream.threshold );
            EXPECT_TRUE( stream.isOpen );
            const std::string block( 2047u, 'q' );
            // 2047 bytes fill the window exactly; nothing is emitted until more text arrives.
            stream.writeString( block.c_str() );
            EXPECT_TRUE( callbackTexts.empty() );
            stream.writeString( "r" );  // the full window goes out first
            ASSERT_EQ( 1u, callbackTexts.size() );
            EXPECT_EQ( block, callbackTexts[ 0 ].text );
            EXPECT_EQ( TraceLevel_Warning, callbackTexts[ 0 ].level );

            // Reopening emits what the stream holds.
            stream.open( 7, TraceLevel_Error );
            ASSERT_EQ( 2u, callbackTexts.size() );
            EXPECT_EQ( "r", callbackTexts[ 1 ].text );
            EXPECT_EQ( TraceLevel_Warning, callbackTexts[ 1 ].level );
            formatString( &stream, "tail %d", 1 );
            stream.close();
            EXPECT_FALSE( stream.isOpen );
            ASSERT_EQ( 3u, callbackTexts.size() );
            EXPECT_EQ( "tail 1", callbackTexts[ 2 ].text );
            EXPECT_EQ( 7, callbackTexts[ 2 ].threshold );
            stream.close();  // a second close emits nothing
            EXPECT_EQ( 3u, callbackTexts.size() );

            // Reopened and left open; the destructor at the end of the scope emits the held text.
            stream.open( TraceLevel_Info );
            stream.writeString( "at scope end" );
        }
        ASSERT_EQ( 4u, callbackTexts.size() );
        EXPECT_EQ( "at scope end", callbackTexts[ 3 ].text );
    }

    TEST_F( TraceTest, BitDumps )
    {
        // Bit indexes count from the least significant bit of byte 0. Verbose is needed for
        // traceBitStream, which prints nothing at Info below.
        const uint8_t data[ 3 ] = { 0x0Bu, 0xF0u, 0x81u };  // 00001011 11110000 10000001
        setTraceLevel( TraceLevel_Verbose );
        // 12 bits from bit 0: 0x0B gives 1,1,0,1,0,0,0,0 low bit first, then the low four bits of
        // 0xF0 give 0,0,0,0.
        EXPECT_EQ( "110100000000\n", captureOutput( [ & ] { traceBitsLsbFirst( data, 0u, 12u ); } ) );
        EXPECT_EQ( "1010\n", captureOutput( [ & ] { traceBitsLsbFirst( data, 1u, 4u ); } ) );
        StringWriteStream stream;
        // 8 bits from bit 8 cover 0xF0 alone, low bit first: 00001111.
        writeBitsLsbFirst( &stream, data, 8u, 8u );
        EXPECT_EQ( "00001111\n", stream.all() );
        // Most significant bit first: 0x0B as 00001011, then the two top bits of 0xF0, 11.
        EXPECT_EQ( "0000101111\n", captureOutput( [ & ] { traceBitsMsbFirst( data, 0u, 10u ); } ) );

        setTraceCallback( &recordTrace, &callbackTexts );
        // 20 bits span three bytes. The third is only partly covered, so 0x81 keeps just its low 4
        // bits and prints as "01".
        traceBitsAsHexBytes( data, 0u, 20u );
        ASSERT_EQ( 4u, callbackTexts.size() );  // one emission per byte, then the line break
        EXPECT_EQ( "0b ", callbackTexts[ 0 ].text );
        EXPECT_EQ( "f0 ", callbackTexts[ 1 ].text );
        EXPECT_EQ( "01 ", callbackTexts[ 2 ].text );
        EXPECT_EQ( TraceLevel_Info, callbackTexts[ 2 ].level );
        EXPECT_EQ( "\n", callbackTexts[ 3 ].text );
        setTraceCallback( nullptr, nullptr );

        // 20 bits: the two whole bytes in hex, then the last 4 bits as "1000". With exactly 8 bits
        // no hex byte remains, and all of 0x0B goes after "lastBits".
        EXPECT_EQ( "0bf0, lastBits: 1000\n", captureOutput( [ & ] { traceBitStream( data, 0u, 20u ); } ) );
        EXPECT_EQ( ", lastBits: 00001011\n", captureOutput( [ & ] { traceBitStream( data, 0u, 8u ); } ) );
        setTraceLevel( TraceLevel_Info );
        EXPECT_EQ( "", captureOutput( [ & ] { traceBitStream( data, 0u, 8u ); } ) );
    }

    TEST_F( TraceTest, CallStackNamesTheCallingFunction )
    {
        const std::string output = captureOutput( [] { traceCallStack( TraceLevel_Info, 0u ); } );
        const std::string rule = "+-------------------------------------------------------------------------------\n";
        // The dump is framed by the same rule line at its start and end, with addresses printed
        // after " - 0x".
        ASSERT_EQ( 0u, output.find( rule ) );
        EXPECT_EQ( output.size() - rule.size(), output.rfind( rule ) );
        EXPECT_NE( std::string::npos, output.find( " - 0x" ) );
        EXPECT_EQ( std::string::npos, output.find( "traceCallStack" ) ) << output;  // the dump leaves itself out

        // A function address, a null and a stack address. The listing must end at the null, so
        // only the first entry gives a line.
        void* addresses[ 3 ] = { reinterpret_cast< void* >( &traceCallStack ), nullptr, addresses };
        const std::string listing =
            captureOutput( [ & ] { traceCallStackAddresses( TraceLevel_Info, addresses, 3u ); } );
        EXPECT_EQ( 1u, std::count( listing.begin(), listing.end(), '\n' ) ) << listing;  // stops at the null

        QUOR_SKIP_WITHOUT_LINE_INFO();
        EXPECT_NE( std::string::npos,
                   output.find( ") : quor::TraceTest_CallStackNamesTheCallingFunction_Test::TestBody()" ) )
            << output;
        EXPECT_NE( std::string::npos, listing.find( "trace.cpp(" ) ) << listing;
        EXPECT_NE( std::string::npos, listing.find( ") : quor::traceCallStack" ) ) << listing;
    }

    TEST_F( TraceTest, BaseFunctionTable )
    {
        const BaseFunctionTable* pTable = getBaseFunctionTable();
        // The table is the same object on every call.
        EXPECT_EQ( pTable, getBaseFunctionTable() );
        EXPECT_EQ( &initializeDebugSystem, pTable->initializeDebugSystem );
        EXPECT_EQ( &writeTraceText, pTable->writeTraceText );
        EXPECT_EQ( &lookupMapFileSymbol, pTable->lookupMapFileSymbol );
        EXPECT_EQ( &thread::isMainThread, pTable->isMainThread );
        EXPECT_EQ( nullptr, pTable->pUnused14 );
        for( void* pEntry : pTable->pUnused )
        {
            EXPECT_EQ( nullptr, pEntry );
        }

        int value = 0;
        // setHostData reports 1, and the table's getters return exactly the pointer and value
        // stored. The reset afterwards keeps this global from leaking into other tests.
        EXPECT_EQ( 1, pTable->setHostData( &value, -12 ) );
        EXPECT_EQ( &value, pTable->getHostDataPointer() );
        EXPECT_EQ( -12, pTable->getHostDataValue() );
        setHostData( nullptr, 0 );

        // The capture entry answers 0 unless it filled every entry asked for.
        void* addresses[ 200 ];
        // No stack is 200 frames deep here, so the count is 0, although the first entry is filled
        // and unused entries read null.
        EXPECT_EQ( 0u, pTable->captureStackBackTrace( 0u, 200u, addresses ) );
        EXPECT_NE( nullptr, addresses[ 0 ] );
        EXPECT_EQ( nullptr, addresses[ 199 ] );
        // Asking for 2 entries fills both, so 2 comes back.
        EXPECT_EQ( 2u, pTable->captureStackBackTrace( 0u, 2u, addresses ) );

        // Zero-initialized, so any entry fillBaseThreadFunctions does not set stays null, as
        // initializeDebugSystem shows.
        BaseFunctionTable own = {};
        fillBaseThreadFunctions( &own );
        EXPECT_EQ( &initializeMainThread, own.initializeMainThread );
        EXPECT_EQ( nullptr, own.initializeDebugSystem );
    }
}
