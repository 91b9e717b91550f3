// Impact description resources ("IDRT") from untrusted bytes, through the check their resources pass as they load
// (the generic handler with the description check, handed the sections that stay). Two shapes of input:
// - first byte 0xFF: a whole resource as the resource system hands it over: two bytes give the length of the
//   resident section, which follows; the rest is the initialization section (data, fix-ups, trailer). After the
//   fix-ups its first 8 bytes are the description's address, and the initialization section is gone.
// - otherwise the node records alone: a count byte, one 32-bit offset per node, then the record block, laid out as
//   a resident section (the description, its debug name, the offsets, then the block up to the section's end).
// What the check accepts is made into an impact with every server node type and run, which must stay inside the
// resource and the impact's block. The server's reflected types and layout rules are loaded first, as the server
// loads them before any description.

#include "support/fuzz_allocator.h"
#include "support/fuzz_server_content.h"

#include "base/sources/global/trace.h"
#include "resource/sources/global/resource_type_handler.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_description_resource.h"
#include "vx_impacts/sources/global/impact_node_types.h"
#include "vx_impacts/sources/global/impact_system.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    using namespace quor;

    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    // Exactly the size asked for, 16-byte aligned as a section's memory, so that a read past it shows.
    uint8_t* allocateSection( size_t size )
    {
        void* pMemory = nullptr;
        return posix_memalign( &pMemory, 16u, size != 0u ? size : 1u ) == 0 ? static_cast< uint8_t* >( pMemory )
                                                                            : nullptr;
    }

    struct Sections
    {
        uint8_t* pResident = nullptr;
        uint8_t* pInit = nullptr;
        ~Sections()
        {
            std::free( pResident );
            std::free( pInit );
        }
    };

    // The node-record shape: the root's address, or null when the input is too short.
    const void* layOutNodeRecords( Sections* pOut, ResourceSectionBlocks* pSections, const uint8_t* pData,
                                   size_t size )
    {
        const uint32_t count = pData[ 0 ];
        const size_t offsetBytes = size_t( count ) * sizeof( uint32_t );
        if( size - 1u < offsetBytes )
        {
            return nullptr;
        }
        constexpr size_t NameOffset = sizeof( ImpactDescription );
        constexpr size_t OffsetsOffset = 96u;
        const size_t blockOffset = ( OffsetsOffset + offsetBytes + 15u ) & ~size_t( 15u );
        const size_t blockSize = size - 1u - offsetBytes;
        const size_t residentSize = blockOffset + blockSize;
        pOut->pResident = allocateSection( residentSize );
        uint8_t* pResident = pOut->pResident;
        if( pResident == nullptr )
        {
            return nullptr;
        }
        std::memset( pResident, 0, blockOffset );
        std::memcpy( pResident + OffsetsOffset, pData + 1u, offsetBytes );
        std::memcpy( pResident + blockOffset, pData + 1u + offsetBytes, blockSize );
        std::memcpy( pResident + NameOffset, "fuzz", 5u );

        ImpactDescription description = {};
        description.nodesDescription.nodes.pData = reinterpret_cast< ImpactBaseNode* >( pResident + blockOffset );
        description.nodesDescription.nodes.count = count;
        description.nodesDescription.nodeOffsets.pData = reinterpret_cast< uint32_t* >( pResident + OffsetsOffset );
        description.nodesDescription.nodeOffsets.count = count;
        description.pDbgName = reinterpret_cast< const char* >( pResident + NameOffset );
        description.isOneShot = count % 2u == 0u;
        std::memcpy( pResident, &description, sizeof( description ) );
        pSections->pMemory[ 1 ] = pResident;
        pSections->size[ 1 ] = residentSize;
        return pResident;
    }

    // The whole-resource shape, as the resource system initializes it: the root's address, or null when the
    // initialization section is refused.
    const void* loadResourceImage( Sections* pOut, ResourceSectionBlocks* pSections, const uint8_t* pData,
                                   size_t size )
    {
        if( size < 3u )
        {
            return nullptr;
        }
        const size_t residentSize = ( size_t( pData[ 0 ] ) | size_t( pData[ 1 ] ) << 8u ) % ( size - 1u );
        const size_t initSize = size - 2u - residentSize;
        pOut->pResident = allocateSection( residentSize );
        pOut->pInit = allocateSection( initSize );
        if( pOut->pResident == nullptr || pOut->pInit == nullptr )
        {
            return nullptr;
        }
        std::memcpy( pOut->pResident, pData + 2u, residentSize );
        std::memcpy( pOut->pInit, pData + 2u + residentSize, initSize );

        ResourceInitData initData;
        if( readResourceInitData( &initData, pOut->pInit, initSize ) != ErrorId_Ok || initData.dataSize != 8u )
        {
            return nullptr;
        }
        pSections->pMemory[ 0 ] = pOut->pInit;
        pSections->size[ 0 ] = initSize;
        pSections->pMemory[ 1 ] = residentSize != 0u ? pOut->pResident : nullptr;
        pSections->size[ 1 ] = residentSize;
        if( applyResourceFixups( *pSections, initData, 0u, []( void*, uint32_t ) -> void* { return nullptr; },
                                 nullptr ) != ErrorId_Ok )
        {
            return nullptr;
        }
        const void* pRoot = nullptr;
        std::memcpy( &pRoot, pOut->pInit, sizeof( pRoot ) );
        // The initialization section goes once the resource is initialized.
        pSections->pMemory[ 0 ] = nullptr;
        pSections->size[ 0 ] = 0u;
        return pRoot;
    }

    void runDescription( const ImpactDescription* pDescription, const uint8_t* pData, size_t size )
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
        if( system.startImpact( &id, 1u, 2u, 3u, pDescription, impactsystem::InvalidImpactId, 0xffffffffu, pData,
                                size ) )
        {
            system.update();
            system.update();
            system.stopImpact( id );
        }
        system.executeImpactOnce( 1u, 2u, 3u, pDescription, nullptr, impactsystem::InvalidImpactId, 0xffffffffu,
                                  nullptr, 0u );
        system.destroy();
        registry.destroy();
        if( replacements.count != 0u )
        {
            __builtin_trap();
        }
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    if( size == 0u )
    {
        return 0;
    }
    setTraceCallback( &ignoreTrace, nullptr );
    fuzz::loadServerContent();
    Sections memory;
    ResourceSectionBlocks sections = {};
    const void* pRoot = pData[ 0 ] == 0xffu ? loadResourceImage( &memory, &sections, pData + 1u, size - 1u )
                                             : layOutNodeRecords( &memory, &sections, pData, size );
    if( pRoot == nullptr )
    {
        return 0;
    }
    // The load callback of the type, as the resource system calls it.
    GenericResourceTypeHandler handler( nullptr, &checkImpactDescriptionResource );
    const ImpactDescription* pDescription = nullptr;
    uint32_t value = 0u;
    ResourceInitializationData initData{ &pRoot, sizeof( pRoot ), ImpactDescription::SignatureCrc, &sections };
    if( handler.initialize( ResourceRuntimeData{ &pDescription, sizeof( pDescription ) }, initData, &value ) ==
        ErrorId_Ok )
    {
        runDescription( pDescription, pData, size );
    }
    return 0;
}
