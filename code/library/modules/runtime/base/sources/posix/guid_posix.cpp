#include "base/sources/global/guid.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace quor
{
    ErrorId createGuid( Guid* pOut )
    {
        uint8_t bytes[ sizeof( Guid ) ];
        size_t filled = 0u;
        while( filled < sizeof( bytes ) )
        {
            const ssize_t result = getrandom( bytes + filled, sizeof( bytes ) - filled, 0u );
            if( result < 0 )
            {
                if( errno == EINTR )
                {
                    continue;
                }
                return ErrorId_Internal;
            }
            filled += size_t( result );
        }
        Guid guid;
        memcpy( &guid, bytes, sizeof( guid ) );
        // A random id: version 4 in the top nibble of data3, the variant bits 10 at the top of data4[0].
        guid.data3 = uint16_t( ( guid.data3 & 0x0fffu ) | 0x4000u );
        guid.data4[ 0 ] = uint8_t( ( guid.data4[ 0 ] & 0x3fu ) | 0x80u );
        *pOut = guid;
        return ErrorId_Ok;
    }
}
