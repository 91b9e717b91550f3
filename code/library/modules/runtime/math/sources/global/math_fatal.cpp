/*
 * Formats a fatal trace line naming the operation, the argument and its value, then ends the
 * process through endProcess; the float value prints with %f, the integer value with %d.
 */
#include "math/sources/global/math_fatal.h"

#include "base/sources/global/debug_system.h"

namespace quor
{
    void mathFatalError( const char* pOperation, const char* pArgumentName, float value )
    {
        endProcess( "[math] %s: cannot work with %s %f, ending the process\n", pOperation, pArgumentName, value );
    }

    void mathFatalError( const char* pOperation, const char* pArgumentName, int32_t value )
    {
        endProcess( "[math] %s: cannot work with %s %d, ending the process\n", pOperation, pArgumentName, value );
    }
}  // namespace quor
