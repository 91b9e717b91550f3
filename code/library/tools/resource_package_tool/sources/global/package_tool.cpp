/*
 * Reads a JSON package description, turns it into a package build, then writes the package and its
 * content files from that build. The description text is freed right after parsing, whatever the
 * parse returned. A parse error returns before any output is written. After a successful parse,
 * the build is destroyed once writing ends, and the write's result is returned.
 */
#include "resource_package_tool/sources/global/package_tool.h"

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
        error = writeResourcePackageBuildFiles( build, pPackagePath, pContentFolder );
        build.destroy();
        return error;
    }
}
