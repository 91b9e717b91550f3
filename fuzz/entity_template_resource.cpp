// Entity template resources from untrusted bytes, as the resource system hands them over: the first two bytes give
// the length of the resident section, which follows; the rest is the initialization section (data, fix-ups,
// trailer). After the fix-ups the first 8 bytes of the initialization data are the template's address, and the
// initialization section is gone. A template that passes the bounds check is read as the entity system reads it.
#include "entity/sources/global/entity_reflection.h"
#include "entity/sources/global/entity_template_resources.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    if( size < 2u )
    {
        return 0;
    }
    const size_t residentSize = ( size_t( pData[ 0 ] ) | size_t( pData[ 1 ] ) << 8u ) % ( size - 1u );
    const size_t initSize = size - 2u - residentSize;
    // Exact sizes, so that a read past either section is caught.
    std::unique_ptr< uint64_t[] > resident( new uint64_t[ residentSize / 8u + 1u ] );
    std::unique_ptr< uint64_t[] > init( new uint64_t[ initSize / 8u + 1u ] );
    memcpy( resident.get(), pData + 2u, residentSize );
    memcpy( init.get(), pData + 2u + residentSize, initSize );

    ResourceInitData initData;
    if( readResourceInitData( &initData, init.get(), initSize ) != ErrorId_Ok || initData.dataSize != 8u )
    {
        return 0;
    }
    ResourceSectionBlocks sections = {};
    sections.pMemory[ 0 ] = init.get();
    sections.size[ 0 ] = initSize;
    sections.pMemory[ 1 ] = residentSize != 0u ? resident.get() : nullptr;
    sections.size[ 1 ] = residentSize;
    if( applyResourceFixups( sections, initData, 0u, []( void*, uint32_t ) -> void* { return nullptr; }, nullptr ) !=
        ErrorId_Ok )
    {
        return 0;
    }
    const EntityTemplate* pTemplate = nullptr;
    memcpy( &pTemplate, init.get(), sizeof( pTemplate ) );
    sections.pMemory[ 0 ] = nullptr;
    sections.size[ 0 ] = 0u;
    if( !isReflectedValueInsideSections( getReflectionType< EntityTemplate >(), pTemplate, sections ) )
    {
        return 0;
    }

    uint64_t sum = 0u;
    for( uint32_t index = 0u; index < pTemplate->components.count; ++index )
    {
        const ComponentDeclaration& component = pTemplate->components.pData[ index ];
        sum += component.initDataTypeSignatureCrc;
        sum += component.instanceName != nullptr ? strlen( component.instanceName ) : 0u;
        sum += component.pInitData != nullptr ? *static_cast< const uint8_t* >( component.pInitData ) : 0u;
    }
    for( uint32_t index = 0u; index < pTemplate->connectors.count; ++index )
    {
        sum += pTemplate->connectors.pData[ index ].socketIndex;
    }
    for( uint32_t index = 0u; index < pTemplate->initSteps.count; ++index )
    {
        sum += pTemplate->initSteps.pData[ index ].paramField;
    }
    sum += EntityTemplate::isOfTemplate( pTemplate, uint32_t( sum ), true ) ? 1u : 0u;
    const TransportBufferDescription& description = pTemplate->networkDataDescription;
    for( uint32_t index = 0u; index < description.descriptors.count; ++index )
    {
        const BindingDescriptor& descriptor = description.descriptors.pData[ index ];
        sum += descriptor.bufferOffset + ( descriptor.pSocketName != nullptr ? strlen( descriptor.pSocketName ) : 0u );
    }
    sum += pTemplate->pDbgName != nullptr ? strlen( pTemplate->pDbgName ) : 0u;
    // Keeps the reads.
    asm volatile( "" : : "r"( sum ) : "memory" );
    return 0;
}
