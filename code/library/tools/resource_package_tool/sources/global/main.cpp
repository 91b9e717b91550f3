// resource_package_tool <description.json> <package file> <content folder>
// Builds a resource package from its JSON description; the sections' bytes go to the content folder as files named
// by their SHA-1.
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "resource_package_tool/sources/global/package_tool.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    class ToolAllocator : public quor::MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            return aligned_alloc( blockAlignment, ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment );
        }
        void free( void* pMemory, uint32_t ) override { ::free( pMemory ); }
    };
}

int main( int argumentCount, char** ppArguments )
{
    if( argumentCount != 4 )
    {
        fprintf( stderr, "usage: %s <description.json> <package file> <content folder>\n", ppArguments[ 0 ] );
        return 2;
    }
    ToolAllocator allocator;
    return quor::writeResourcePackageFiles( &allocator, ppArguments[ 1 ], ppArguments[ 2 ], ppArguments[ 3 ] ) ==
                   quor::ErrorId_Ok
               ? 0
               : 1;
}
