// The server's gift list document, as an outside web server answers it, on arbitrary bytes: a document is read or
// refused; an accepted gift has a stack of at least one, a refused one stays invalid.

#include "support/fuzz_allocator.h"

#include "base/sources/global/trace.h"
#include "vx_server/sources/global/server_gifting.h"

#include <cstddef>
#include <cstdint>

namespace
{
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceCallback( &ignoreTrace, nullptr );
    fuzz::FuzzAllocator allocator;
    GiftInfo gift{};
    gift.valid = true;
    const bool read = parseGiftDocument( &allocator, reinterpret_cast< const char* >( pData ), size, &gift );
    if( read != gift.valid || ( read && gift.stackSize == 0u ) )
    {
        __builtin_trap();
    }
    setTraceCallback( nullptr, nullptr );
    return 0;
}
