// The config text parser on arbitrary bytes: it reads variable assignments until the end or an error, and every
// name and value it answers fits its buffer.

#include "base/sources/global/config_text_parser.h"
#include "base/sources/global/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    MemoryReadStream input( pData, size, "<fuzz>" );
    ConfigTextParser parser( &input, "<fuzz>" );
    // Each assignment takes at least two bytes of the text.
    for( size_t round = 0u; round <= size && parser.parseConfigText(); ++round )
    {
        if( strnlen( parser.getVariableName(), ConfigTextParser::TextCapacity ) == ConfigTextParser::TextCapacity ||
            strnlen( parser.getVariableValue(), ConfigTextParser::TextCapacity ) == ConfigTextParser::TextCapacity )
        {
            __builtin_trap();
        }
    }
    return 0;
}
