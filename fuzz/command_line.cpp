// The command line from arbitrary arguments: the input's zero bytes split it into up to 32 arguments, and every
// argument is also looked up as an option name.

#include "base/sources/global/command_line.h"
#include "support/fuzz_text.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    const std::vector< std::vector< char > > texts = fuzz::splitTexts( pData, size, 32u );
    std::vector< const char* > arguments;
    for( const std::vector< char >& text : texts )
    {
        arguments.push_back( text.data() );
    }
    CommandLine commandLine;
    commandLine.set( int32_t( arguments.size() ), arguments.data() );
    for( const char* pName : arguments )
    {
        commandLine.findArgument( pName );
        const char* pValue = nullptr;
        commandLine.getArgumentValue( &pValue, pName );
    }
    commandLine.findArgument( nullptr );
    const int32_t first = size != 0u ? int32_t( pData[ 0 ] % 8u ) : 0;
    commandLine.removeArguments( first, 2 );
    const char* pValue = nullptr;
    commandLine.getArgumentValue( &pValue, "-log" );
    return 0;
}
