#include "os/sources/global/native_file.h"

#include "base/sources/global/trace.h"
#include "testsupport/sources/global/os_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace quor
{
    // The framework's trace file: a native file stream installed as the trace's file stream.
    TEST( TraceFile, ReceivesEveryEmittedTextAtOnce )
    {
        test::TempFolder folder;
        const std::string path = folder / "server.log";
        NativeFileWriteStream stream;
        ASSERT_TRUE( stream.open( path.c_str(), false ) );

        testing::internal::CaptureStdout();
        setTraceFileStream( &stream );
        traceInfo( "[gameframework] Starting to write traces into file '%s'\n", "server.log" );
        traceVerbose( "[x] too detailed\n" );
        traceError( "[x] \x1b[31mred\x1b[0m %k\n", ErrorId_DiskFull );
        // Flushed after every text: the file holds it before the stream is closed.
        const std::string written = test::readTextFile( path );
        setTraceFileStream( nullptr );
        const std::string output = test::takeCapturedOutput();
        stream.close();

        const std::string expected = "[gameframework] Starting to write traces into file 'server.log'\n"
                                     "[x] \x1b[31mred\x1b[0m disk full(47)\n";
        EXPECT_EQ( expected, written );
        EXPECT_EQ( expected, output );
        EXPECT_EQ( expected, test::readTextFile( path ) );
    }
}
