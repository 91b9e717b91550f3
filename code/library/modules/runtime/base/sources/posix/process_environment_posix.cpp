/*
 * Reads process details on POSIX systems into caller-supplied buffers and reports each outcome as
 * an ErrorId. getEnvironmentVariable looks a name up with getenv. readExecutablePath resolves the
 * /proc/self/exe link. Both reject a null buffer or zero capacity first, and both null-terminate
 * on success.
 */
#include "base/sources/global/process_environment.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/unicode.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // Values of environment variables are limited to this many UTF-16 units.
        constexpr uint64_t EnvironmentValueLimit = 2048u;
    }  // namespace

    ErrorId getEnvironmentVariable( char* pBuffer, size_t capacity, const char* pName )
    {
        if( pBuffer == nullptr || capacity == 0u || pName == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const char* pValue = getenv( pName );
        if( pValue == nullptr )
        {
            return ErrorId_NotFound;
        }
        // The limit counts UTF-16 units, not bytes, so a long value is refused as out of memory
        // even when the buffer could hold it.
        if( countUtf16Units( pValue ) >= EnvironmentValueLimit )
        {
            return ErrorId_OutOfMemory;
        }
        // The extra one is for the terminator: a 3-byte value needs capacity 4.
        if( strlen( pValue ) + 1u > capacity )
        {
            return ErrorId_BufferTooSmall;
        }
        copyString( pBuffer, capacity, pValue );
        return ErrorId_Ok;
    }

    ErrorId readExecutablePath( char* pBuffer, size_t capacity )
    {
        if( pBuffer == nullptr || capacity == 0u )
        {
            return ErrorId_InvalidArgument;
        }
        // readlink writes no terminator, and it may fill the whole buffer.
        const ssize_t length = readlink( "/proc/self/exe", pBuffer, capacity );
        if( length < 0 )
        {
            pBuffer[ 0 ] = '\0';
            return ErrorId_GenericError;
        }
        // A result equal to capacity leaves no room for the terminator, so a 9-byte path needs
        // capacity 10.
        if( size_t( length ) >= capacity )
        {
            pBuffer[ 0 ] = '\0';
            return ErrorId_PathTooLong;
        }
        pBuffer[ length ] = '\0';
        return ErrorId_Ok;
    }
}  // namespace quor
