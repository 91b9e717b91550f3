#pragma once

#include "base/sources/global/error.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // What the process learns about itself without the operating-system layer, which builds on base: the stack
    // walker and the processor count need them before that layer is up.

    // ErrorId_NotFound for a variable that is not set, ErrorId_OutOfMemory for a value of 2,048 UTF-16 units or
    // more, ErrorId_BufferTooSmall when the value does not fit the caller's buffer.
    ErrorId getEnvironmentVariable( char* pBuffer, size_t capacity, const char* pName );
    // The executable's full path as the system names it, unchecked against path limits (the operating-system
    // layer's getExecutablePath adds those). ErrorId_PathTooLong when it does not fit the buffer;
    // ErrorId_GenericError when the system cannot tell, with errno left as the system set it.
    ErrorId readExecutablePath( char* pBuffer, size_t capacity );
}  // namespace quor
