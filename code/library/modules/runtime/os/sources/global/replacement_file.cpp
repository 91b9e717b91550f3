#include "os/sources/global/replacement_file.h"

#include "base/sources/global/string_utilities.h"

namespace quor
{
    ReplacementFile::ReplacementFile()
    {
        path[ 0 ] = '\0';
        temporaryPath[ 0 ] = '\0';
    }

    ReplacementFile::~ReplacementFile()
    {
        discard();
    }

    bool ReplacementFile::open( const char* pPath )
    {
        discard();
        static const char s_suffix[] = ".tmp";
        if( pPath == nullptr || copyString( path, sizeof( path ), pPath ) + sizeof( s_suffix ) > sizeof( path ) )
        {
            path[ 0 ] = '\0';
            stream.error = ErrorId_PathTooLong;
            return false;
        }
        copyString( temporaryPath, sizeof( temporaryPath ), path );
        appendString( temporaryPath, sizeof( temporaryPath ), s_suffix );
        if( !stream.open( temporaryPath, false ) )
        {
            temporaryPath[ 0 ] = '\0';
            return false;
        }
        return true;
    }

    ErrorId ReplacementFile::commit( bool ownerOnly )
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
        if( error == ErrorId_Ok && ownerOnly )
        {
            error = restrictNativeFileToOwner( temporaryPath );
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
        return ErrorId_Ok;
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
}
