/*
 * Checks and normalizes paths before they reach the system: the prepare functions check their
 * limits, copy the path into the caller's NativePathBuffer and turn '\' into '/'.
 * createNativeDirectoryChain creates a folder, and when a parent is missing, every folder from the
 * top through createNativeDirectory.
 */
#include "os/sources/global/native_path.h"

#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/unicode.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A four-byte UTF-8 sequence counts as two units, every other sequence as one.
        ErrorId checkUtf16Length( const char* pPath )
        {
            return countUtf16Units( pPath ) < NativePathCapacity ? ErrorId_Ok : ErrorId_PathTooLong;
        }
    }

    ErrorId prepareOpenPath( NativePathBuffer* pBuffer, const char* pPath )
    {
        // The byte limit is checked before the copy, so the copy is never cut.
        if( pPath == nullptr || strlen( pPath ) >= NativePathCapacity )
        {
            return ErrorId_InvalidArgument;
        }
        copyString( pBuffer->text, sizeof( pBuffer->text ), pPath );
        convertSeparatorsToSlashes( pBuffer->text );
        return checkUtf16Length( pBuffer->text );
    }

    ErrorId preparePlainPath( NativePathBuffer* pBuffer, const char* pPath )
    {
        if( pPath == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        const ErrorId error = checkUtf16Length( pPath );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        // Fewer than 260 units never need more bytes than the buffer holds.
        copyString( pBuffer->text, sizeof( pBuffer->text ), pPath );
        convertSeparatorsToSlashes( pBuffer->text );
        return ErrorId_Ok;
    }

    bool isAbsoluteNativePath( const char* pPath )
    {
        return pPath != nullptr && isPathSeparator( pPath[ 0 ] );
    }

    bool isPathSeparator( char character )
    {
        return character == '/' || character == '\\';
    }

    void convertSeparatorsToSlashes( char* pText )
    {
        for( ; *pText != '\0'; ++pText )
        {
            if( *pText == '\\' )
            {
                *pText = '/';
            }
        }
    }

    // The direct attempt comes first; any answer other than FileNotFound, success included, is
    // final.
    ErrorId createNativeDirectoryChain( const char* pDirectory )
    {
        if( !isAbsoluteNativePath( pDirectory ) )
        {
            return ErrorId_InvalidArgument;
        }
        const ErrorId error = createNativeDirectory( pDirectory );
        if( error != ErrorId_FileNotFound )
        {
            return error;
        }

        // A parent is missing: create every folder from the top, the one named by the text before each '/'
        // (the root itself is skipped). The text ends with '/', so the last folder is created too.
        const size_t start = 1u;
        // A text with no '/' after the root answers that search's error, NotFound. Example
        // "/a/b/": the first '/' found is at 2, so "/a" is created; the next search from 3 finds
        // 4, giving "/a/b"; the search from 5 answers NotFound, so Ok.
        Result< const char* > found = findUtf8CodePoint( pDirectory + start, '/' );
        if( found.error != ErrorId_Ok )
        {
            return found.error;
        }
        size_t end = size_t( found.value - pDirectory );
        for( ;; )
        {
            char folder[ NativePathCapacity ];
            // folder must hold end bytes and the terminator.
            if( end >= sizeof( folder ) )
            {
                // A shortened name would create a different folder.
                return ErrorId_PathTooLong;
            }
            memcpy( folder, pDirectory, end );
            folder[ end ] = '\0';
            const ErrorId folderError = createNativeDirectory( folder );
            if( folderError != ErrorId_Ok )
            {
                return folderError;
            }
            found = findUtf8CodePoint( pDirectory + end + 1u, '/' );
            if( found.error == ErrorId_NotFound )
            {
                return ErrorId_Ok;
            }
            if( found.error != ErrorId_Ok )
            {
                return found.error;
            }
            end = size_t( found.value - pDirectory );
        }
    }
}
