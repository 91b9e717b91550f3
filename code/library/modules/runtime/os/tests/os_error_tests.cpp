/*
 * Checks how native error codes are translated into ErrorId values, with one table-driven test per
 * translator: Windows codes, raw errno numbers and the platform's named errno constants. Each case
 * passes one code to a translator and compares the result. The code is streamed into the failure
 * message, so a bad row names itself. The tables check that several codes can collapse onto one
 * ErrorId and that unlisted codes fall back to ErrorId_GenericError. The errno-reading helpers are
 * checked by setting errno directly, so they must agree with the pure translators for the same
 * value.
 */
#include "os/sources/global/os_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quor
{
    namespace
    {
        struct Translation
        {
            // Held as int64_t so that one field can carry both 0xffffffff and -1 without
            // narrowing; each test casts it to the width its translator takes.
            int64_t code;
            ErrorId expected;
        };
    }

    TEST( OsError, WindowsErrorTable )
    {
        const Translation cases[] = {
            { 0, ErrorId_Ok },
            { 2, ErrorId_FileNotFound },
            { 3, ErrorId_FileNotFound },
            { 5, ErrorId_NoPermission },
            { 6, ErrorId_InvalidArgument },
            { 123, ErrorId_InvalidArgument },
            { 8, ErrorId_OutOfMemory },
            { 14, ErrorId_OutOfMemory },
            { 32, ErrorId_SharingViolation },
            { 38, ErrorId_EofReached },
            { 50, ErrorId_NotSupported },
            { 109, ErrorId_BrokenPipe },
            { 111, ErrorId_BufferTooSmall },
            { 112, ErrorId_DiskFull },
            { 145, ErrorId_DirectoryNotEmpty },
            { 183, ErrorId_AlreadyExists },
            { 259, ErrorId_StillRunning },
            { 997, ErrorId_TimeOut },
            { 1, ErrorId_GenericError },
            { 995, ErrorId_GenericError },
            { 0xffffffff, ErrorId_GenericError },
        };
        for( const Translation& c : cases )
        {
            // uint32_t( 0xffffffff ) keeps every bit, so the last row passes the largest value the
            // parameter can hold, and it must still map to the generic fallback.
            EXPECT_EQ( c.expected, translateWindowsError( uint32_t( c.code ) ) ) << c.code;
        }
    }

    TEST( OsError, RuntimeErrnoTable )
    {
        // Raw numbers, unlike the named constants in the next test, pin this mapping to fixed
        // integers whatever values the host headers give the errno names.
        const Translation cases[] = {
            { 0, ErrorId_Ok },
            { 2, ErrorId_FileNotFound },
            { 6, ErrorId_InvalidState },
            { 25, ErrorId_InvalidState },
            { 9, ErrorId_InvalidArgument },
            { 11, ErrorId_TimeOut },
            { 12, ErrorId_OutOfMemory },
            { 13, ErrorId_NoPermission },
            { 17, ErrorId_AlreadyExists },
            { 23, ErrorId_OutOfFileHandles },
            { 24, ErrorId_OutOfFileHandles },
            { 34, ErrorId_BufferTooSmall },
            { 1, ErrorId_GenericError },
            { 20, ErrorId_GenericError },
            { 39, ErrorId_GenericError },
            { -1, ErrorId_GenericError },
        };
        for( const Translation& c : cases )
        {
            EXPECT_EQ( c.expected, translateErrno( int32_t( c.code ) ) ) << c.code;
        }
        // getLastErrnoError reads errno itself, so the test sets it directly: 13 must give the
        // same result as its table row, and 35, which has no row, must give the generic fallback.
        errno = 13;
        EXPECT_EQ( ErrorId_NoPermission, getLastErrnoError() );
        errno = 35;
        EXPECT_EQ( ErrorId_GenericError, getLastErrnoError() );
    }

    TEST( OsError, SystemErrorsByMeaning )
    {
        const Translation cases[] = {
            { 0, ErrorId_Ok },
            { ENOENT, ErrorId_FileNotFound },
            { ENOTDIR, ErrorId_FileNotFound },
            { EACCES, ErrorId_NoPermission },
            { EPERM, ErrorId_NoPermission },
            { EISDIR, ErrorId_NoPermission },
            { EEXIST, ErrorId_AlreadyExists },
            { ENOTEMPTY, ErrorId_DirectoryNotEmpty },
            { ENOSPC, ErrorId_DiskFull },
            { ENAMETOOLONG, ErrorId_PathTooLong },
            { EMFILE, ErrorId_OutOfFileHandles },
            { ENFILE, ErrorId_OutOfFileHandles },
            { ENOMEM, ErrorId_OutOfMemory },
            { EBADF, ErrorId_InvalidArgument },
            { EPIPE, ErrorId_BrokenPipe },
            { EAGAIN, ErrorId_TimeOut },
            { EOPNOTSUPP, ErrorId_NotSupported },
            { EXDEV, ErrorId_GenericError },
            { ELOOP, ErrorId_GenericError },
        };
        for( const Translation& c : cases )
        {
            EXPECT_EQ( c.expected, translatePosixError( int32_t( c.code ) ) ) << c.code;
        }
        // getLastOsError must agree with translatePosixError for the same errno value.
        errno = ENOTEMPTY;
        EXPECT_EQ( ErrorId_DirectoryNotEmpty, getLastOsError() );
    }
}
