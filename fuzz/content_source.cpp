// Content sources from untrusted text: the content compiler must refuse every malformed source or value with an
// error and never read or write outside its buffers, and every package it does build must bind.
#include "support/fuzz_allocator.h"

#include "entity/sources/global/entity_reflection.h"
#include "resource/sources/global/resource_content_compiler.h"
#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_package_writer.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    static const bool s_registered = registerComponentSystemReflectionTypes() && registerVxWorldReflectionTypes() &&
                                     registerServerComponentReflectionTypes();
    if( !s_registered )
    {
        abort();
    }
    fuzz::FuzzAllocator allocator;
    ContentCompiler compiler;
    if( !compiler.create( &allocator ) )
    {
        return 0;
    }
    // As the content tool writes a component's init data.
    if( !compiler.setTypedPointer( getReflectionType< ComponentDeclaration >(), "pInitData", "initDataTypeSignatureCrc" ) )
    {
        abort();
    }
    const char* pText = reinterpret_cast< const char* >( pData );
    ResourcePackageBuild build;
    build.construct();
    if( compiler.addSource( "fuzz.json", StringRange{ pText, pText + size } ) == ErrorId_Ok &&
        compiler.compile( &build ) == ErrorId_Ok )
    {
        ResourcePackageView view;
        if( bindResourcePackage( &view, build.image.pData, build.image.usedSize, "fuzz" ) != ErrorId_Ok )
        {
            abort();
        }
    }
    build.destroy();
    compiler.destroy();
    return 0;
}
