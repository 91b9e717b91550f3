// An impact description's node records on arbitrary bytes: a count byte, one 32-bit offset per node, then the record
// block. The check refuses what the walk could not follow (offsets outside the block, links beyond the count, a
// node reached twice); what it accepts is made into an impact with every server node type and run, which must stay
// inside the description and the impact's block.

#include "support/fuzz_allocator.h"

#include "base/sources/global/trace.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_node_types.h"
#include "vx_impacts/sources/global/impact_system.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    if( size == 0u )
    {
        return 0;
    }
    setTraceCallback( &ignoreTrace, nullptr );
    const uint32_t count = pData[ 0 ];
    const size_t offsetBytes = size_t( count ) * sizeof( uint32_t );
    if( size - 1u < offsetBytes )
    {
        return 0;
    }
    std::vector< uint32_t > offsets( count );
    if( count != 0u )
    {
        std::memcpy( offsets.data(), pData + 1u, offsetBytes );
    }
    // The record block in memory of its own, aligned as a loaded resource's is, so that a read past it shows.
    const size_t blockSize = size - 1u - offsetBytes;
    uint8_t* pBlock = static_cast< uint8_t* >( std::aligned_alloc( 16u, ( blockSize + 16u ) & ~size_t( 15u ) ) );
    if( blockSize != 0u )
    {
        std::memcpy( pBlock, pData + 1u + offsetBytes, blockSize );
    }
    ImpactDescription description = {};
    description.nodesDescription.nodes.pData = reinterpret_cast< ImpactBaseNode* >( pBlock );
    description.nodesDescription.nodes.count = count;
    description.nodesDescription.nodeOffsets.pData = offsets.data();
    description.nodesDescription.nodeOffsets.count = count;
    description.pDbgName = "fuzz";
    description.isOneShot = count % 2u == 0u;
    if( validateImpactDescription( description, blockSize ) == nullptr )
    {
        fuzz::FuzzAllocator allocator;
        NodeTypeRegistry registry;
        ImpactContext context;
        ImpactSystem system;
        EnemySpawnReplacements replacements;
        context.pRegistry = &registry;
        context.pEnemySpawnReplacements = &replacements;
        if( !registry.create( &allocator ) || !registerServerNodeTypes( &registry ) ||
            !system.create( &allocator, 0x10000u, &context, &registry ) )
        {
            __builtin_trap();
        }
        impactsystem::ImpactId id = impactsystem::InvalidImpactId;
        if( system.startImpact( &id, 1u, 2u, 3u, &description, impactsystem::InvalidImpactId, 0xffffffffu, pData,
                                size ) )
        {
            system.update();
            system.update();
            system.stopImpact( id );
        }
        system.executeImpactOnce( 1u, 2u, 3u, &description, nullptr, impactsystem::InvalidImpactId, 0xffffffffu,
                                  nullptr, 0u );
        system.destroy();
        registry.destroy();
        if( replacements.count != 0u )
        {
            __builtin_trap();
        }
    }
    std::free( pBlock );
    return 0;
}
