#pragma once

#include <cstdint>

namespace quor
{
    // Ends the process with exit code 1 through base's endProcess (exit handlers and static destructors run)
    // when the math library meets an argument it cannot work with. The fatal-level trace line names the operation
    // and the offending value, so that a bad data file can be found.
    [[noreturn]] void mathFatalError( const char* pOperation, const char* pArgumentName, float value );
    [[noreturn]] void mathFatalError( const char* pOperation, const char* pArgumentName, int32_t value );
}  // namespace quor
