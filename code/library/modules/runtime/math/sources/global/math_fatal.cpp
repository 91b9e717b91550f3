#include "math/sources/global/math_fatal.h"

#include "base/sources/global/trace.h"

#include <cstdlib>

namespace quor
{
    void mathFatalError( const char* pOperation, const char* pArgumentName, float value )
    {
        traceFatal( "[math] %s: cannot work with %s %f, ending the process\n", pOperation, pArgumentName, value );
        std::exit( 1 );
    }

    void mathFatalError( const char* pOperation, const char* pArgumentName, int32_t value )
    {
        traceFatal( "[math] %s: cannot work with %s %d, ending the process\n", pOperation, pArgumentName, value );
        std::exit( 1 );
    }
}
