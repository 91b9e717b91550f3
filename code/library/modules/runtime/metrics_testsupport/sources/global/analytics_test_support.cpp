/*
 * Test helpers for the analytics tests: runPython runs a python3 script from the test data folder
 * and captures its output, writeTemporaryFile stores a body in a new file, and answerCollector
 * builds the collector's canned HTTP answers.
 */
#include "metrics_testsupport/sources/global/analytics_test_support.h"

#include <unistd.h>

namespace quor::test
{
    std::string runPython( const std::string& arguments )
    {
        const char* pDataFolder = std::getenv( "QUOR_TEST_DATA_DIR" );
        EXPECT_NE( pDataFolder, nullptr );
        // When QUOR_TEST_DATA_DIR is unset the expectation above fails, and the script is then
        // looked up relative to the current directory.
        const std::string command = "python3 " + std::string( pDataFolder != nullptr ? pDataFolder : "." ) + "/" + arguments;
        FILE* pPipe = ::popen( command.c_str(), "r" );
        if( pPipe == nullptr )
        {
            return std::string();
        }
        std::string output;
        char buffer[ 256 ];
        while( std::fgets( buffer, sizeof( buffer ), pPipe ) != nullptr )
        {
            output += buffer;
        }
        EXPECT_EQ( ::pclose( pPipe ), 0 ) << command;
        // All output is kept, and only trailing line feeds and carriage returns are stripped.
        while( !output.empty() && ( output.back() == '\n' || output.back() == '\r' ) )
        {
            output.pop_back();
        }
        return output;
    }

    std::string writeTemporaryFile( const std::string& content )
    {
        // mkstemp replaces the XXXXXX with a unique suffix; the file stays on disk for the caller.
        char path[] = "/tmp/analytics_body_XXXXXX";
        const int descriptor = ::mkstemp( path );
        EXPECT_GE( descriptor, 0 );
        EXPECT_EQ( ::write( descriptor, content.data(), content.size() ), ssize_t( content.size() ) );
        ::close( descriptor );
        return path;
    }

    HttpTestResponse answerCollector( int status )
    {
        HttpTestResponse response;
        response.status = status;
        // A 200 answer carries an empty JSON object; every other status carries a plain refusal
        // text.
        response.body = status == 200 ? "{}" : "refused";
        return response;
    }
}  // namespace quor::test
