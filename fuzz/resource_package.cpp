// Resource package images and kind-3 initialization sections from untrusted bytes: binding, key search, names and
// fix-up application must stay inside the image and the sections.
#include "resource/sources/global/resource_package.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    // The loader gets 8-byte aligned images; keep the exact size so that reads past it are caught.
    std::vector< uint64_t > words( size / 8u + 1u );
    memcpy( words.data(), pData, size );
    ResourcePackageView view;
    if( bindResourcePackage( &view, words.data(), size, "fuzz" ) == ErrorId_Ok )
    {
        for( uint32_t index = 0u; index < view.pHeader->resourceCount; ++index )
        {
            const ResourcePackageEntry& entry = view.pEntries[ index ];
            findResourcePackageEntry( view, ResourceReference{ entry.resourceId, entry.resourceType } );
            getResourcePackageEntryName( view, index );
        }
    }

    // The same bytes as a first section of kind 3 over two small sections.
    ResourceInitData initData;
    if( readResourceInitData( &initData, words.data(), size ) == ErrorId_Ok )
    {
        alignas( 8 ) uint8_t first[ 64 ] = {};
        alignas( 8 ) uint8_t second[ 24 ] = {};
        ResourceSectionBlocks memory = {};
        memory.pMemory[ 0 ] = first;
        memory.size[ 0 ] = sizeof( first );
        memory.pMemory[ 1 ] = second;
        memory.size[ 1 ] = sizeof( second );
        applyResourceFixups( memory, initData, 3u, []( void* pContext, uint32_t ) { return pContext; }, first );
    }
    return 0;
}
