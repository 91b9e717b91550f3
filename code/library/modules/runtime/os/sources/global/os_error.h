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
}
