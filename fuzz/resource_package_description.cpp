// JSON package descriptions from untrusted text: the package writer must refuse every malformed description with an
// error, and every package it does build must bind.
#include "base/sources/global/memory_allocator.h"
#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_package_writer.h"

#include <cstdint>
#include <cstdlib>

namespace
{
    class FuzzAllocator : public quor::MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            return aligned_alloc( alignment < 16u ? 16u : alignment, ( size + 15u ) / 16u * 16u + 16u );
        }
        void free( void* pMemory, uint32_t ) override { ::free( pMemory ); }
    };
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    FuzzAllocator allocator;
    const char* pText = reinterpret_cast< const char* >( pData );
    ResourcePackageBuild build;
    if( buildResourcePackageFromJson( &build, &allocator, StringRange{ pText, pText + size } ) == ErrorId_Ok )
    {
        ResourcePackageView view;
        const ErrorId bound = bindResourcePackage( &view, build.image.pData, build.image.usedSize, "fuzz" );
        // Ids outside the sort order or ranges are impossible in a package the writer built.
        if( bound != ErrorId_Ok )
        {
            abort();
        }
        build.destroy();
    }
    return 0;
}
