#pragma once

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    // Error codes of the platform are turned into ErrorId values by fixed tables; codes outside a table become
    // ErrorId_GenericError. The tables are data that callers compare against, so they only ever grow.

    // Windows system error codes (as stored in files, logs and by peers that run on that platform).
    ErrorId translateWindowsError( uint32_t systemError );

    // Error numbers of the C runtime library (the values shared by every runtime: 2, 6, 9, 11, 12, 13, 17, 23, 24,
    // 25, 34).
    ErrorId translateErrno( int32_t value );
    // The calling thread's errno through translateErrno; every value above 34 gives ErrorId_GenericError.
    ErrorId getLastErrnoError();

    // Error numbers that the system calls of this platform layer report (errno after a failed call), by meaning.
    ErrorId translatePosixError( int32_t value );
    // The calling thread's last system error (errno) through translatePosixError.
    ErrorId getLastOsError();

    // An ErrorId says what kind of failure it was; an operator also wants the system's own reason ("read-only file
    // system" is "no permission" as an ErrorId). getLastOsError keeps the error number it translated, per thread:
    // the number behind the last failure since clearLastSystemError, 0 when none.
    int32_t getLastSystemError();
    void clearLastSystemError();

    // The system's description of its error number, lower case ("no space left on device"); the ErrorId's text when
    // the number is 0. Fits the buffer, cut if it must be.
    struct SystemErrorText
    {
        char text[ 96 ];
    };
    const char* describeSystemError( SystemErrorText* pText, int32_t systemError, ErrorId error );
}
