// Content sources from untrusted text: the content compiler must refuse every malformed source or value with an
// error and never read or write outside its buffers, and every package it does build must bind.
#include "support/fuzz_allocator.h"

#include "entity/sources/global/entity_reflection.h"
#include "resource/sources/global/resource_content_compiler.h"
#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_package_writer.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "vx_impacts/sources/global/impact_node_reflection.h"
#include "vx_world/sources/global/item_attack.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    // Records of several layouts named by their own type: some impact nodes and collider shapes.
    static const ReflectionType* const s_packedTypes[] = {
        getReflectionType< ImpactDescription >(),         getReflectionType< ImpactBaseNode >(),
        getReflectionType< SelectShapeImpactNodeConfig >(), getReflectionType< ChangeAttributeSimpleImpactNodeConfig >(),
        getReflectionType< SphereColliderData >(),        getReflectionType< AABBColliderData >(),
    };
    static const ReflectionTypeTable s_packedTable = { "fuzz_content_source", s_packedTypes,
                                                       sizeof( s_packedTypes ) / sizeof( s_packedTypes[ 0 ] ) };
    static const bool s_registered = registerComponentSystemReflectionTypes() && registerVxWorldReflectionTypes() &&
                                     registerServerComponentReflectionTypes() &&
                                     registerReflectionTypeTable( &s_packedTable );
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
    // As the content tool writes a component's init data, sequence events, impact nodes and collider shapes.
    if( !compiler.setTypedPointer( getReflectionType< ComponentDeclaration >(), "pInitData", "initDataTypeSignatureCrc" ) ||
        !compiler.setSelfTypedPointee( getReflectionType< SequenceEvent >(), "type" ) ||
        !compiler.setPackedRecords( getReflectionType< ImpactNodesDescription >(), "nodes", "nodeOffsets", "typeId" ) ||
        !compiler.setPackedRecords( getReflectionType< ColliderArray >(), "list", "offsets", "type" ) )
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
