/*
 * Gives the POSIX build clipboard and shell-open calls that all report ErrorId_NotSupported;
 * reading the clipboard still leaves an empty string in any buffer with room for one byte.
 */
#include "os/sources/global/os_shell.h"

namespace quor
{
    ErrorId setClipboardText( const char* /*pText*/, uint32_t /*formatIndex*/ )
    {
        return ErrorId_NotSupported;
    }

    ErrorId getClipboardText( char* pBuffer, size_t capacity )
    {
        if( pBuffer != nullptr && capacity != 0u )
        {
            pBuffer[ 0 ] = '\0';
        }
        return ErrorId_NotSupported;
    }

    ErrorId openWithShell( const char* /*pPath*/ )
    {
        return ErrorId_NotSupported;
    }
}
