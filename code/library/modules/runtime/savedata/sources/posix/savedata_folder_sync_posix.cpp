#include "savedata/sources/global/file_savedata_provider.h"

#include <fcntl.h>
#include <unistd.h>

namespace quor::platform
{
    ErrorId syncNativeFolder( const char* pPath )
    {
        // A rename is durable only once the folder that holds the names is synced.
        const int descriptor = ::open( pPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC );
        if( descriptor < 0 )
        {
            return ErrorId_FileNotFound;
        }
        const int result = ::fsync( descriptor );
        ::close( descriptor );
        return result == 0 ? ErrorId_Ok : ErrorId_WriteError;
    }
}
