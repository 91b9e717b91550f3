#pragma once

// How this layer hands paths to the system: UTF-8, '/' as separator ('\' is accepted and turned into '/'), and
// never shortened: a path that does not fit the limits is refused.

#include "base/sources/global/error.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct NativePathBuffer
    {
        // 259 UTF-16 units come from at most three bytes each.
        char text[ 1040 ];
    };

    // For the functions that open files: fewer than 260 bytes (ErrorId_InvalidArgument otherwise) and fewer than
    // 260 UTF-16 units (ErrorId_PathTooLong otherwise).
    ErrorId prepareOpenPath( NativePathBuffer* pBuffer, const char* pPath );
    // For every other function: fewer than 260 UTF-16 units (ErrorId_PathTooLong otherwise).
    ErrorId preparePlainPath( NativePathBuffer* pBuffer, const char* pPath );

    // A path from the root of the file system.
    bool isAbsoluteNativePath( const char* pPath );
    bool isPathSeparator( char character );
    // Turns every '\' of the text into '/'.
    void convertSeparatorsToSlashes( char* pText );

    // Creates the folder named by directory text that ends with '/' and every missing folder above it, top down;
    // an existing folder counts as created. The text must be absolute (ErrorId_InvalidArgument otherwise).
    ErrorId createNativeDirectoryChain( const char* pDirectory );
}
