#include "base/sources/global/trace.h"

#include <cerrno>
#include <unistd.h>

namespace quor::platform
{
    void writeStandardOutput( const char* pText, size_t length )
    {
        while( length != 0u )
        {
            const ssize_t written = ::write( 1, pText, length );
            if( written < 0 )
            {
                if( errno == EINTR )
                {
                    continue;
                }
                return;
            }
            pText += written;
            length -= size_t( written );
        }
    }
}
