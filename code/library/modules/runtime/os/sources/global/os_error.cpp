/*
 * Turns platform error numbers into ErrorId values through two fixed switch tables: one for
 * Windows system error codes and one for C runtime errno values. getLastErrnoError feeds the
 * calling thread's errno through the second table. Any number a table does not list becomes
 * ErrorId_GenericError.
 */
#include "os/sources/global/os_error.h"

#include <cerrno>

namespace quor
{
    // Matches raw numeric values, not the platform's named constants, so it builds on any
    // platform. Several codes can share one ErrorId; for example, 2 and 3 both give
    // ErrorId_FileNotFound.
    ErrorId translateWindowsError( uint32_t systemError )
    {
        switch( systemError )
        {
            case 0u:  // ERROR_SUCCESS
                return ErrorId_Ok;
            case 2u:  // ERROR_FILE_NOT_FOUND
            case 3u:  // ERROR_PATH_NOT_FOUND
                return ErrorId_FileNotFound;
            case 5u:  // ERROR_ACCESS_DENIED
                return ErrorId_NoPermission;
            case 6u:    // ERROR_INVALID_HANDLE
            case 123u:  // ERROR_INVALID_NAME
                return ErrorId_InvalidArgument;
            case 8u:   // ERROR_NOT_ENOUGH_MEMORY
            case 14u:  // ERROR_OUTOFMEMORY
                return ErrorId_OutOfMemory;
            case 32u:  // ERROR_SHARING_VIOLATION
                return ErrorId_SharingViolation;
            case 38u:  // ERROR_HANDLE_EOF
                return ErrorId_EofReached;
            case 50u:  // ERROR_NOT_SUPPORTED
                return ErrorId_NotSupported;
            case 109u:  // ERROR_BROKEN_PIPE
                return ErrorId_BrokenPipe;
            case 111u:  // ERROR_BUFFER_OVERFLOW
                return ErrorId_BufferTooSmall;
            case 112u:  // ERROR_DISK_FULL
                return ErrorId_DiskFull;
            case 145u:  // ERROR_DIR_NOT_EMPTY
                return ErrorId_DirectoryNotEmpty;
            case 183u:  // ERROR_ALREADY_EXISTS
                return ErrorId_AlreadyExists;
            case 259u:  // ERROR_NO_MORE_ITEMS, also STILL_ACTIVE
                return ErrorId_StillRunning;
            case 997u:  // ERROR_IO_PENDING
                return ErrorId_TimeOut;
            default:
                return ErrorId_GenericError;
        }
    }

    // Matches only the numbers that the header lists as shared across runtimes, and matches them
    // by value, so the result does not depend on the local <cerrno> definitions. Negative values
    // fall to the default and give ErrorId_GenericError.
    ErrorId translateErrno( int32_t value )
    {
        switch( value )
        {
            case 0:
                return ErrorId_Ok;
            case 2:  // ENOENT
                return ErrorId_FileNotFound;
            case 6:   // ENXIO
            case 25:  // ENOTTY
                return ErrorId_InvalidState;
            case 9:  // EBADF
                return ErrorId_InvalidArgument;
            case 11:  // EAGAIN
                return ErrorId_TimeOut;
            case 12:  // ENOMEM
                return ErrorId_OutOfMemory;
            case 13:  // EACCES
                return ErrorId_NoPermission;
            case 17:  // EEXIST
                return ErrorId_AlreadyExists;
            case 23:  // ENFILE
            case 24:  // EMFILE
                return ErrorId_OutOfFileHandles;
            case 34:  // ERANGE
                return ErrorId_BufferTooSmall;
            default:
                return ErrorId_GenericError;
        }
    }

    ErrorId getLastErrnoError()
    {
        // errno is copied once, so the range check and the switch test the same value.
        const int value = errno;
        // Example: errno 13 gives ErrorId_NoPermission through the table. errno 110 is above 34,
        // so it gives ErrorId_GenericError without entering the switch.
        return value > 34 ? ErrorId_GenericError : translateErrno( value );
    }
}
