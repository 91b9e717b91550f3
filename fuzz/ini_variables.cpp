// Ini variables set from arbitrary config texts: one variable of every kind is registered, the text is read into
// them, and every registered variable's value is set from the input as a text too.

#include "base/sources/global/ini_variables.h"
#include "base/sources/global/memory_stream.h"
#include "base/sources/global/trace.h"
#include "support/fuzz_allocator.h"
#include "support/fuzz_text.h"

#include <cstddef>
#include <cstdint>

namespace
{
    struct Variables
    {
        quor::BoolIniVariable flag{ "flag", false };
        quor::IntIniVariable number{ "group/number", 1, -100, 100 };
        quor::UintIniVariable count{ "group/inner/count", 7u };
        quor::FloatIniVariable scale{ "scale", 1.0f, 0.0f, 10.0f };
        quor::StringIniVariable name{ "name", "default" };
    };
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceLevel( TraceLevel_Fatal );
    fuzz::FuzzAllocator allocator;
    IniVariables::setTextAllocator( &allocator );
    {
        Variables variables;
        MemoryReadStream input( pData, size, "<fuzz>" );
        IniVariables::readVariables( &input );

        const std::vector< char > text = fuzz::makeText( pData, size );
        for( const char* pName : { "flag", "group/number", "group/inner/count", "scale", "name" } )
        {
            IniVariables::setFromText( pName, text.data() );
            char value[ 32 ];
            IniVariables::find( pName )->getValueText( value, sizeof( value ) );
        }
        MemoryWriteStream output( nullptr, 0u, &allocator, "<output>" );
        IniVariables::writeModifiedVariables( &output );
        IniVariables::unregisterAll();
    }
    IniVariables::setTextAllocator( nullptr );
    return 0;
}
