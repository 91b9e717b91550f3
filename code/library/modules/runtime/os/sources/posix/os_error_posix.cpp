#include "os/sources/global/os_error.h"

#include <cerrno>

namespace quor
{
    ErrorId translatePosixError( int32_t value )
    {
        switch( value )
        {
            case 0:
                return ErrorId_Ok;
            case ENOENT:
            case ENOTDIR:
                return ErrorId_FileNotFound;
            case EACCES:
            case EPERM:
            case EROFS:
            case EISDIR:  // a folder opened as a file
                return ErrorId_NoPermission;
            case EBADF:
            case EINVAL:
                return ErrorId_InvalidArgument;
            case ENOMEM:
                return ErrorId_OutOfMemory;
            case EBUSY:
            case ETXTBSY:
                return ErrorId_SharingViolation;
            case EPIPE:
                return ErrorId_BrokenPipe;
            case ERANGE:
                return ErrorId_BufferTooSmall;
            case ENOSPC:
            case EDQUOT:
                return ErrorId_DiskFull;
            case ENOTEMPTY:
                return ErrorId_DirectoryNotEmpty;
            case EEXIST:
                return ErrorId_AlreadyExists;
            case ENAMETOOLONG:
                return ErrorId_PathTooLong;
            case EMFILE:
            case ENFILE:
                return ErrorId_OutOfFileHandles;
            case EAGAIN:
            case EINPROGRESS:
            case ETIMEDOUT:
                return ErrorId_TimeOut;
            case EOPNOTSUPP:
            case ENOSYS:
                return ErrorId_NotSupported;
            default:
                return ErrorId_GenericError;
        }
    }

    ErrorId getLastOsError()
    {
        return translatePosixError( errno );
    }
}
