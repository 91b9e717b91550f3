// Binary documents as clients and save files send them: parsed, then walked from the root.

#include "bson/sources/global/bson_document.h"

#include <cstdlib>
#include <cstring>

namespace
{
    // Allocator that hands each request to aligned_alloc and releases with std::free, ignoring the
    // tag and flag arguments.
    class HeapAllocator : public quor::MemoryAllocator
    {
    public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            // aligned_alloc needs a size that is a multiple of the alignment, so the alignment is
            // raised to at least 16 and the size rounded up. For example, size 20 with alignment 4
            // becomes alignment 16 and 32 bytes, and size 0 asks for 16 bytes.
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            const uint64_t rounded = ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment;
            return std::aligned_alloc( blockAlignment, rounded != 0u ? rounded : blockAlignment );
        }
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    // Visits every element below one, reading it with every typed accessor.
    uint64_t walk( quor::BsonDocument& document, quor::BsonElementIndex element, uint32_t depth )
    {
        uint64_t sum = 0u;
        // The depth test is checked before each child, so a call at depth 64 visits nothing and
        // the recursion is at most 65 calls deep, however deeply the input nests.
        for( quor::BsonElementIndex child = document.firstChild( element ); child != quor::BsonNoElement && depth < 64u;
             child = document.nextSibling( child ) )
        {
            // All four accessors are called on every child, whatever its stored type.
            sum += uint64_t( document.getSigned( child ) ) + document.getUnsigned( child ) +
                   strlen( document.getString( child ) ) + document.getBinary( child ).size;
            sum += walk( document, child, depth + 1u );
        }
        return sum;
    }
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    static HeapAllocator s_allocator;
    // An exact-size heap copy of the input. An empty input still gets a one-byte block, so the
    // parser is never given a null pointer.
    uint8_t* pCopy = static_cast< uint8_t* >( malloc( size != 0u ? size : 1u ) );
    if( size != 0u )
    {
        memcpy( pCopy, pData, size );
    }
    quor::BsonDocument document;
    if( document.parseFromMemory( &s_allocator, pCopy, size ) )
    {
        // Element 0 is the root. The volatile sum keeps the accessor results from being discarded.
        volatile uint64_t sum = walk( document, 0, 0u );
        (void)sum;
        document.findMember( 0, "Entity" );
    }
    // Runs on both parse outcomes and before the copy it was parsed from is freed.
    document.destroy();
    free( pCopy );
    return 0;
}
