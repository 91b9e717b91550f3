#include "base/sources/global/exit_functions.h"

#include <cstdlib>

namespace quor
{
    namespace
    {
        // The engine base holds nothing that needs releasing at exit: its exit-time function is empty.
        void shutdownBaseStatics()
        {
        }

        [[maybe_unused]] const bool s_baseStaticsRegistered = registerExitFunction( &shutdownBaseStatics );
    }

    bool registerExitFunction( ExitFunction pFunction )
    {
        return std::atexit( pFunction ) == 0;
    }
}
