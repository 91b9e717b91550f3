#include "os/sources/global/replacement_file.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/guid.h"
#include "base/sources/global/string_utilities.h"
#include "os/sources/global/native_path.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A name that another process (or a planted file) holds already is passed over for a new one.
        constexpr uint32_t MaximumNameAttempts = 16u;

        // The folder of the path, "." for a bare file name.
        void getFolderOf( char* pFolder, size_t capacity, const char* pPath )
        {
            size_t length = 0u;
            for( size_t index = 0u; pPath[ index ] != '\0'; ++index )
            {
                if( isPathSeparator( pPath[ index ] ) )
                {
                    length = index + 1u;
                }
            }
            if( length == 0u )
            {
                copyString( pFolder, capacity, "." );
                return;
            }
            copyCharacterRange( pFolder, capacity, pPath, pPath + length );
        }
    }  // namespace

    ReplacementFile::ReplacementFile()
    {
        path[ 0 ] = '\0';
        temporaryPath[ 0 ] = '\0';
    }

    ReplacementFile::~ReplacementFile()
    {
        discard();
    }

    bool ReplacementFile::open( const char* pPath, bool ownerOnly )
    {
        discard();
        if( pPath == nullptr || strlen( pPath ) >= sizeof( path ) )
        {
            path[ 0 ] = '\0';
            stream.error = ErrorId_PathTooLong;
            return false;
        }
        copyString( path, sizeof( path ), pPath );
        ErrorId error = ErrorId_AlreadyExists;
        for( uint32_t attempt = 0u; attempt < MaximumNameAttempts && error == ErrorId_AlreadyExists; ++attempt )
        {
            // Random, so that nobody can plant a file at the next name in advance.
            Guid random;
            error = createGuid( &random );
            if( error != ErrorId_Ok )
            {
                break;
            }
            uint32_t words[ 2 ];
            memcpy( words, random.data4, sizeof( words ) );
            const auto formatted = formatStringToBuffer( temporaryPath, sizeof( temporaryPath ), "%s.%08x%08x.tmp",
                                                         path, words[ 0 ], words[ 1 ] );
            if( formatted.error != ErrorId_Ok )
            {
                error = ErrorId_PathTooLong;
                break;
            }
            const NativeFileHandleResult created = createNewNativeFile( temporaryPath, ownerOnly );
            error = created.error;
            if( error == ErrorId_Ok )
            {
                stream.openOnHandle( created.value, 0u );
                // The stream closes the file with itself.
                stream.ownsHandle = true;
                return true;
            }
        }
        temporaryPath[ 0 ] = '\0';
        // An invalid argument here is a name that the platform cannot take once the suffix is added.
        stream.error = error == ErrorId_InvalidArgument ? ErrorId_PathTooLong : error;
        return false;
    }

    ErrorId ReplacementFile::commit()
    {
        if( !stream.isOpen() )
        {
            return ErrorId_InvalidState;
        }
        ErrorId error = stream.flushToDisk();
        stream.close();
        if( error == ErrorId_Ok )
        {
            error = stream.error;
        }
        if( error == ErrorId_Ok )
        {
            error = replaceNativeFile( temporaryPath, path );
        }
        if( error != ErrorId_Ok )
        {
            discard();
            return error;
        }
        temporaryPath[ 0 ] = '\0';
        // The rename is what a reader finds after a power loss only once the folder is on disk too.
        char folder[ NativePathCapacity ];
        getFolderOf( folder, sizeof( folder ), path );
        return syncNativeDirectory( folder );
    }

    void ReplacementFile::discard()
    {
        if( stream.isOpen() )
        {
            stream.close();
        }
        if( temporaryPath[ 0 ] != '\0' )
        {
            deleteNativeFile( temporaryPath );
            temporaryPath[ 0 ] = '\0';
        }
    }
}  // namespace quor
