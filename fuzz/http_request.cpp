// The first bytes a client sends an HTTP server: whatever they are, reading the request line answers incomplete, a
// bad request or a path that starts with '/' and fits its buffer, and never reads beyond the bytes.
#include "network/sources/global/http_server.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    static HttpRequestLine request;
    // A copy of exactly the input's size, so that a read beyond it is caught.
    const std::vector< uint8_t > bytes( pData, pData + size );
    parseHttpRequestLine( &request, bytes.data(), bytes.size() );
    const bool hasLineFeed = size != 0u && std::memchr( pData, '\n', size ) != nullptr;
    if( hasLineFeed == ( request.status == HttpRequestStatus_Incomplete ) )
    {
        std::abort();
    }
    if( request.status == HttpRequestStatus_Get &&
        ( request.path[ 0 ] != '/' || std::strlen( request.path ) >= sizeof( request.path ) ) )
    {
        std::abort();
    }
    if( std::strlen( request.line ) > HttpRequestLineLimit )
    {
        std::abort();
    }
    return 0;
}
