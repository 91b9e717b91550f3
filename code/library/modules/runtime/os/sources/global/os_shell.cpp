/*
 * Passes a target to the platform openWithShell only when it is non-null and at most 2,048
 * characters long (exactly 2,048 passes), answering true only on ErrorId_Ok.
 */
#include "os/sources/global/os_shell.h"

#include "base/sources/global/string_utilities.h"

namespace quor
{
    namespace debug
    {
        bool openWithShell( const char* pTarget )
        {
            constexpr uint64_t MaximumTargetLength = 2048u;
            if( pTarget == nullptr || getStringLength( pTarget ) > MaximumTargetLength )
            {
                return false;
            }
            return quor::openWithShell( pTarget ) == ErrorId_Ok;
        }
    }  // namespace debug
}  // namespace quor
