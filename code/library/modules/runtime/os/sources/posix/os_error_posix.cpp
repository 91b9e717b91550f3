/*
 * Translates POSIX errno values into the library's ErrorId codes and keeps the raw value of the
 * last one per thread. getLastOsError is the only writer that records a code: it reads errno,
 * stores it, and returns its translation. getLastSystemError and clearLastSystemError read and
 * reset that stored code. describeSystemError turns a raw code into text and falls back to the
 * ErrorId's own text when there is none.
 */
#include "os/sources/global/os_error.h"

#include <cerrno>
#include <cstring>

namespace quor
{
    ErrorId translatePosixError( int32_t value )
    {
        switch( value )
        {
            // Zero means no error, so it maps to Ok rather than to a failure code.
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
            // Would-block and in-progress results are reported as timeouts, the same as a real
            // timeout.
            case EAGAIN:
            case EINPROGRESS:
            case ETIMEDOUT:
                return ErrorId_TimeOut;
            case EOPNOTSUPP:
            case ENOSYS:
                return ErrorId_NotSupported;
            // Any errno not listed here, including negative values, becomes GenericError.
            default:
                return ErrorId_GenericError;
        }
    }

    namespace
    {
        // Each thread has its own copy, so a failure on one thread never overwrites the code
        // another thread is about to read; zero means nothing has been recorded.
        thread_local int32_t s_lastSystemError = 0;
    }

    ErrorId getLastOsError()
    {
        // errno is read once, so the stored code and the translated code are always the same
        // value.
        const int32_t value = errno;
        s_lastSystemError = value;
        return translatePosixError( value );
    }

    int32_t getLastSystemError()
    {
        return s_lastSystemError;
    }

    void clearLastSystemError()
    {
        s_lastSystemError = 0;
    }

    const char* describeSystemError( SystemErrorText* pText, int32_t systemError, ErrorId error )
    {
        // strerrordesc_np: the English text of the C library, not the locale's, and safe on every thread.
        const char* pDescription = systemError != 0 ? strerrordesc_np( systemError ) : nullptr;
        // A zero code, or a code strerrordesc_np does not know, gives the generic text of the
        // ErrorId instead.
        if( pDescription == nullptr )
        {
            return getErrorText( error );
        }
        size_t length = 0u;
        // Copies at most capacity minus one characters, cutting longer texts, and lower-cases only
        // a leading capital, so "No such file or directory" becomes "no such file or directory".
        for( ; pDescription[ length ] != '\0' && length + 1u < sizeof( pText->text ); ++length )
        {
            const char c = pDescription[ length ];
            pText->text[ length ] = length == 0u && c >= 'A' && c <= 'Z' ? char( c - 'A' + 'a' ) : c;
        }
        pText->text[ length ] = '\0';
        return pText->text;
    }
}
