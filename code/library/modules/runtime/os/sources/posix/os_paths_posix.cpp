/*
 * POSIX versions of the path queries: executable, current directory, temp folder, temp file name,
 * absolute path, known folders and user name. Most build the path in a local PATH_MAX buffer and
 * then pass it to deliverPath. deliverPath checks the length in UTF-16 units against
 * NativePathCapacity, then against the caller's capacity, and then copies. getTempPath and
 * createTempFileName share getTempFolder, and getKnownFolderPathUtf16 wraps the UTF-8 version.
 * System call failures go through getLastOsError, so the errno is recorded for getLastSystemError.
 */
#include "os/sources/global/os_paths.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/unicode.h"
#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/native_path.h"
#include "os/sources/global/os_error.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

namespace quor
{
    namespace
    {
        // Room for any path the system hands out.
        constexpr size_t SystemPathCapacity = PATH_MAX;

        // Copies a path into the caller's buffer, as a folder path ending with '/' when asked.
        ErrorId deliverPath( char* pBuffer, size_t capacity, const char* pText, bool asDirectory )
        {
            // pText itself is not checked, so every caller must pass a valid string.
            if( pBuffer == nullptr || capacity == 0u )
            {
                return ErrorId_InvalidArgument;
            }
            const size_t length = strlen( pText );
            // An empty path asked for as a folder becomes "/".
            const bool addSeparator = asDirectory && ( length == 0u || pText[ length - 1u ] != '/' );
            const size_t total = length + ( addSeparator ? 1u : 0u );
            // The native limit is tested before the caller's buffer, so an overlong path gives
            // PathTooLong even when the buffer is big enough; ">=" keeps one unit free for the
            // terminator.
            if( countUtf16Units( pText ) + ( addSeparator ? 1u : 0u ) >= NativePathCapacity )
            {
                return ErrorId_PathTooLong;
            }
            // Example: "/tmp" as a folder has a total of 5 and needs a capacity of at least 6.
            if( total + 1u > capacity )
            {
                return ErrorId_BufferTooSmall;
            }
            memcpy( pBuffer, pText, length );
            if( addSeparator )
            {
                pBuffer[ length ] = '/';
            }
            pBuffer[ total ] = '\0';
            return ErrorId_Ok;
        }

        const char* getTempFolder()
        {
            const char* pFolder = getenv( "TMPDIR" );
            // TMPDIR is used only when it holds an absolute path, so the result always starts with
            // '/'.
            return ( pFolder != nullptr && pFolder[ 0 ] == '/' ) ? pFolder : "/tmp";
        }

        // Resolves ".", ".." and doubled separators of an absolute path; ".." at the root stays at the root.
        void normalizeAbsolutePath( char* pPath )
        {
            // Works in place: each kept segment is written back as '/' plus the segment, and the
            // input had at least that many characters before it, so the output never outruns the
            // input.
            const size_t length = strlen( pPath );
            // A lone "/" does not count as trailing; the root is restored by the out == 0 case
            // below.
            const bool trailingSeparator = length > 1u && pPath[ length - 1u ] == '/';
            size_t out = 0u;
            size_t in = 0u;
            while( in < length )
            {
                while( in < length && pPath[ in ] == '/' )
                {
                    ++in;
                }
                const size_t start = in;
                while( in < length && pPath[ in ] != '/' )
                {
                    ++in;
                }
                const size_t segmentLength = in - start;
                // Empty segments from doubled separators and "." segments are dropped.
                if( segmentLength == 0u || ( segmentLength == 1u && pPath[ start ] == '.' ) )
                {
                    continue;
                }
                if( segmentLength == 2u && pPath[ start ] == '.' && pPath[ start + 1u ] == '.' )
                {
                    // ".." removes the last written segment and its '/'; for example "/a/b/../c"
                    // becomes "/a" after the "..", then "/a/c". When nothing is left to remove,
                    // out stays 0.
                    while( out > 0u && pPath[ out - 1u ] != '/' )
                    {
                        --out;
                    }
                    if( out > 0u )
                    {
                        --out;
                    }
                    continue;
                }
                pPath[ out++ ] = '/';
                // memmove because source and target overlap; out never exceeds start.
                memmove( pPath + out, pPath + start, segmentLength );
                out += segmentLength;
            }
            // "/.." ends with out at 0 and becomes "/"; "/a/b/" keeps its trailing '/' as "/a/b/".
            if( out == 0u || trailingSeparator )
            {
                pPath[ out++ ] = '/';
            }
            pPath[ out ] = '\0';
        }

        // Only these four folders have a variable, and it is read from the environment only. Every
        // other folder gets nullptr, so the known-folder lookup fails for it.
        const char* getKnownFolderVariable( KnownFolder folder )
        {
            switch( folder )
            {
            case KnownFolder_Videos:
                return "XDG_VIDEOS_DIR";
            case KnownFolder_Pictures:
                return "XDG_PICTURES_DIR";
            case KnownFolder_SavedGames:
                return "XDG_DATA_HOME";
            case KnownFolder_RoamingAppData:
                return "XDG_CONFIG_HOME";
            default:
                return nullptr;
            }
        }
    }  // namespace

    ErrorId getExecutablePath( char* pBuffer, size_t capacity )
    {
        char path[ SystemPathCapacity ];
        const ErrorId error = readExecutablePath( path, sizeof( path ) );
        // GenericError is replaced by the translation of the current errno, which also records it;
        // other errors pass through unchanged.
        if( error == ErrorId_GenericError )
        {
            return getLastOsError();
        }
        if( error != ErrorId_Ok )
        {
            return error;
        }
        return deliverPath( pBuffer, capacity, path, false );
    }

    ErrorId getCurrentDirectory( char* pBuffer, size_t capacity )
    {
        char path[ SystemPathCapacity ];
        if( getcwd( path, sizeof( path ) ) == nullptr )
        {
            // ERANGE means the directory did not fit the PATH_MAX buffer, so it is reported as
            // PathTooLong rather than the BufferTooSmall the translation would give.
            return errno == ERANGE ? ErrorId_PathTooLong : getLastOsError();
        }
        return deliverPath( pBuffer, capacity, path, true );
    }

    ErrorId getTempPath( char* pBuffer, size_t capacity )
    {
        if( pBuffer == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        return deliverPath( pBuffer, capacity, getTempFolder(), true );
    }

    ErrorId createTempFileName( char* pBuffer, size_t capacity, const char* pPrefix )
    {
        if( pBuffer == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        // At most three characters of the prefix, never cut inside a UTF-8 sequence.
        const char* pName = pPrefix != nullptr ? pPrefix : "quor";
        size_t prefixLength = 0u;
        // Each step counts one character: the do-while also steps over continuation bytes
        // (10xxxxxx), so a multi-byte character counts once. The loop also stops early at the end
        // of a shorter prefix.
        for( uint32_t characters = 0u; characters < 3u && pName[ prefixLength ] != '\0'; ++characters )
        {
            do
            {
                ++prefixLength;
            } while( ( uint8_t( pName[ prefixLength ] ) & 0xc0u ) == 0x80u );
        }
        const char* pFolder = getTempFolder();
        const size_t folderLength = strlen( pFolder );
        // getTempFolder always returns a path starting with '/', so folderLength is at least 1.
        const bool addSeparator = pFolder[ folderLength - 1u ] != '/';
        static const char s_uniquePart[] = "XXXXXX.tmp";
        // Example: "/tmp" + "/" + "quo" + "XXXXXX.tmp" gives 4 + 1 + 3 + 10 = 18. The limit of 520
        // leaves one byte of the 521-byte buffer for the terminator.
        const size_t total = folderLength + ( addSeparator ? 1u : 0u ) + prefixLength + sizeof( s_uniquePart ) - 1u;
        if( total > 520u )
        {
            return ErrorId_PathTooLong;
        }
        char path[ 521 ];
        memcpy( path, pFolder, folderLength );
        size_t position = folderLength;
        if( addSeparator )
        {
            path[ position++ ] = '/';
        }
        memcpy( path + position, pName, prefixLength );
        // sizeof includes the terminator, so the name is terminated here.
        memcpy( path + position + prefixLength, s_uniquePart, sizeof( s_uniquePart ) );
        // The suffix length of 4 keeps ".tmp" in place while mkstemps replaces the six X's and
        // creates the file. Closing the descriptor leaves an empty file that reserves the name.
        const int descriptor = mkstemps( path, 4 );
        if( descriptor < 0 )
        {
            return getLastOsError();
        }
        ::close( descriptor );
        // The caller's buffer is checked only after the file exists, so a failure here has to
        // remove it.
        const ErrorId error = deliverPath( pBuffer, capacity, path, false );
        if( error != ErrorId_Ok )
        {
            // The caller cannot learn the name, so the file must not stay behind.
            ::unlink( path );
        }
        return error;
    }

    ErrorId makeAbsolutePath( char* pBuffer, size_t capacity, const char* pPath )
    {
        if( pPath == nullptr )
        {
            return ErrorId_InvalidArgument;
        }
        char path[ SystemPathCapacity ];
        const size_t inputLength = strlen( pPath );
        size_t length = 0u;
        // A relative path is joined to the current directory with a '/'.
        if( !isAbsoluteNativePath( pPath ) )
        {
            if( getcwd( path, sizeof( path ) ) == nullptr )
            {
                return errno == ERANGE ? ErrorId_PathTooLong : getLastOsError();
            }
            length = strlen( path );
            path[ length++ ] = '/';
        }
        // The +1 is for the terminator; the added '/' is already counted in length.
        if( length + inputLength + 1u > sizeof( path ) )
        {
            return ErrorId_PathTooLong;
        }
        memcpy( path + length, pPath, inputLength + 1u );
        // Separators are converted first because normalizeAbsolutePath splits only on '/'.
        convertSeparatorsToSlashes( path );
        normalizeAbsolutePath( path );
        // false here means the result ends with '/' only if the input path did.
        return deliverPath( pBuffer, capacity, path, false );
    }

    bool getKnownFolderPathUtf8( char* pBuffer, size_t capacity, KnownFolder folder )
    {
        if( pBuffer == nullptr || capacity == 0u )
        {
            return false;
        }
        const char* pVariable = getKnownFolderVariable( folder );
        const char* pValue = pVariable != nullptr ? getenv( pVariable ) : nullptr;
        // Only absolute values count; relative ones are invalid for these variables.
        if( pValue == nullptr || pValue[ 0 ] != '/' || strlen( pValue ) + 1u > capacity )
        {
            return false;
        }
        // The folder and its parents are created before the path is reported, and a failure to
        // create them makes the lookup fail.
        if( createNativeDirectoryRecursive( pValue ) != ErrorId_Ok )
        {
            return false;
        }
        copyString( pBuffer, capacity, pValue );
        return true;
    }

    bool getKnownFolderPathUtf16( uint16_t* pBuffer, size_t capacity, KnownFolder folder )
    {
        if( pBuffer == nullptr || capacity == 0u )
        {
            return false;
        }
        char path[ SystemPathCapacity ];
        // The capacity is compared in UTF-16 units plus one for the terminator, not in UTF-8
        // bytes.
        if( !getKnownFolderPathUtf8( path, sizeof( path ), folder ) || countUtf16Units( path ) + 1u > capacity )
        {
            return false;
        }
        char16_t units[ SystemPathCapacity ];
        // The converted length is halved to give a count of 16-bit units, and one more unit is
        // copied to include the terminator.
        const uint64_t unitCount = convertUtf8ToUtf16( units, sizeof( units ), path ) / 2u;
        memcpy( pBuffer, units, ( unitCount + 1u ) * sizeof( uint16_t ) );
        return true;
    }

    ErrorId getOsUserName( char* pBuffer, size_t capacity )
    {
        if( pBuffer == nullptr || capacity == 0u )
        {
            return ErrorId_InvalidArgument;
        }
        struct passwd entry;
        struct passwd* pEntry = nullptr;
        char storage[ 4096 ];
        const char* pName = nullptr;
        // The name comes from the password entry of the effective user; storage holds that entry's
        // strings. If the lookup fails or gives an empty name, USER and then LOGNAME are tried.
        if( getpwuid_r( geteuid(), &entry, storage, sizeof( storage ), &pEntry ) == 0 && pEntry != nullptr )
        {
            pName = pEntry->pw_name;
        }
        if( pName == nullptr || pName[ 0 ] == '\0' )
        {
            pName = getenv( "USER" );
        }
        if( pName == nullptr || pName[ 0 ] == '\0' )
        {
            pName = getenv( "LOGNAME" );
        }
        if( pName == nullptr || pName[ 0 ] == '\0' )
        {
            // When no name is found, the buffer is left as an empty string.
            pBuffer[ 0 ] = '\0';
            return ErrorId_NotFound;
        }
        copyUtf8String( pBuffer, capacity, pName );
        return ErrorId_Ok;
    }
}  // namespace quor
