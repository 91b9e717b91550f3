#include "server/sources/global/save_folder.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "os/sources/global/native_directory.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/os_paths.h"

namespace quor
{
    namespace
    {
        bool fillsFilePathDirectory( const char* pText )
        {
            return getStringLength( pText ) + 1u >= FilePath::DirectoryCapacity;
        }
    }

    ErrorId buildAbsoluteSaveFolderPath( FilePath* pResult, const char* pSaveFolderPath, const char* pSettingsFilePath )
    {
        if( fillsFilePathDirectory( pSaveFolderPath ) )
        {
            return ErrorId_PathTooLong;
        }
        pResult->parse( pSaveFolderPath, true );
        char currentDirectory[ NativePathCapacity ];
        if( !pResult->isAbsolute() &&
            getCurrentDirectory( currentDirectory, sizeof( currentDirectory ) ) == ErrorId_Ok )
        {
            const FilePath settingsPath( pSettingsFilePath, false );
            FilePath settingsFolder;
            settingsFolder.combine( currentDirectory, settingsPath.getDirectoryPart(), true );
            const FilePath saveFolder( pSaveFolderPath, true );
            pResult->combine( settingsFolder.getFullPath(), saveFolder.getDirectoryPart(), true );
        }
        return fillsFilePathDirectory( pResult->getDirectoryPart() ) ? ErrorId_PathTooLong : ErrorId_Ok;
    }

    ErrorId purgeSaveData( const char* pPath, MemoryAllocator* pAllocator )
    {
        const FilePath path( pPath, false );
        if( path.getDirectoryPart()[ 0 ] == '\0' ||
            getStringLength( pPath ) <= getStringLength( path.getPrefixPart() ) )
        {
            return ErrorId_InvalidArgument;
        }
        // The root folder stands for a bare drive here: purging it would take everything.
        const FilePath folder( pPath, true );
        if( isStringEqual( folder.getDirectoryPart(), "/" ) )
        {
            return ErrorId_InvalidArgument;
        }
        const NativeDirectoryResult opened = NativeDirectory::open( pAllocator, pPath, "*" );
        if( opened.error != ErrorId_Ok )
        {
            return opened.error;
        }
        const uint64_t pathLength = getStringLength( pPath );
        const char* pSeparator = pathLength != 0u && pPath[ pathLength - 1u ] == '/' ? "" : "/";
        NativeDirectoryEntry entry;
        while( NativeDirectory::readNextEntry( &entry, opened.value ) == ErrorId_Ok )
        {
            if( isStringEqual( entry.name, "." ) || isStringEqual( entry.name, ".." ) )
            {
                continue;
            }
            char entryPath[ NativePathCapacity ];
            if( formatStringToBuffer( entryPath, sizeof( entryPath ), "%s%s%s", pPath, pSeparator, entry.name ).error !=
                ErrorId_Ok )
            {
                continue;
            }
            const NativeFileAttributesResult attributes = getNativeFileAttributes( entryPath );
            const bool isLink = isNativeSymbolicLink( entryPath );
            if( attributes.error != ErrorId_Ok && !isLink )
            {
                continue;
            }
            if( !isLink && ( attributes.value & NativeFileAttribute_Directory ) != 0u )
            {
                const ErrorId error = purgeSaveData( entryPath, pAllocator );
                if( error != ErrorId_Ok )
                {
                    NativeDirectory::close( pAllocator, opened.value );
                    return error;
                }
            }
            else
            {
                deleteNativeFile( entryPath );
            }
        }
        NativeDirectory::close( pAllocator, opened.value );
        deleteNativeDirectory( pPath );
        return ErrorId_Ok;
    }
}
