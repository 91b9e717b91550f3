#include "resource_package_tool/sources/global/package_tool.h"

#include "base/sources/global/file_path.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/native_file.h"
#include "resource/sources/global/resource_package_writer.h"

namespace quor
{
    ErrorId writeResourcePackageFiles( MemoryAllocator* pAllocator, const char* pDescriptionPath,
                                       const char* pPackagePath, const char* pContentFolder )
    {
        const MemoryRangeResult description = readWholeNativeFile( pDescriptionPath, pAllocator, 16u, "description" );
        if( !description.isOk() )
        {
            traceError( "Could not read '%s': %s\n", pDescriptionPath, getErrorText( description.error ) );
            return description.error;
        }
        const char* pText = static_cast< const char* >( description.value.pData );
        ResourcePackageBuild build;
        ErrorId error =
            buildResourcePackageFromJson( &build, pAllocator, StringRange{ pText, pText + description.value.size } );
        MemoryAllocator::freeIfSet( pAllocator, description.value.pData );
        if( error != ErrorId_Ok )
        {
            return error;
        }
        error = writeWholeNativeFile( pPackagePath, build.image.pData, build.image.usedSize );
        if( error != ErrorId_Ok )
        {
            traceError( "Could not write '%s': %s\n", pPackagePath, getErrorText( error ) );
        }
        for( uint64_t index = 0u; error == ErrorId_Ok && index < build.fileCount; ++index )
        {
            char name[ Sha1HexTextLength + 1u ];
            formatSha1HexText( name, sizeof( name ), build.getFile( index ).digest );
            FilePath path;
            path.combine( pContentFolder, name, false );
            error = writeWholeNativeFile( path.getFullPath(), build.getFileData( index ), build.getFile( index ).size );
            if( error != ErrorId_Ok )
            {
                traceError( "Could not write '%s': %s\n", path.getFullPath(), getErrorText( error ) );
            }
        }
        build.destroy();
        return error;
    }
}
