// Entity template resources from untrusted bytes, as the resource system hands them over: the first two bytes give
// the length of the resident section, which follows; the rest is the initialization section (data, fix-ups,
// trailer). After the fix-ups the first 8 bytes of the initialization data are the template's address, and the
// initialization section is gone. A template that passes the bounds check (by the game content's layout rules) is
// read as the entity system reads it, records that name their own layout whole.
#include "entity/sources/global/entity_reflection.h"
#include "entity/sources/global/entity_template_resources.h"
#include "collision/sources/global/collision_component.h"
#include "gameplay_components/sources/global/game_content_layout.h"
#include "gameplay_components/sources/global/impact_component_reflection.h"
#include "gameplay_components/sources/global/projectile_component.h"
#include "server_components/sources/global/server_component_reflection.h"
#include "support/fuzz_resource_sections.h"
#include "support/fuzz_server_content.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    fuzz::FuzzResourceSections resource;
    if( !resource.load( pData, size ) )
    {
        return 0;
    }
    const EntityTemplate* pTemplate = static_cast< const EntityTemplate* >( resource.pRoot );
    const ResourceSectionBlocks& sections = resource.sections;
    fuzz::loadServerContent();
    const ContentLayoutRules* pRules = getLoadedContentLayoutRules();
    if( !isReflectedValueInsideSections( getReflectionType< EntityTemplate >(), pTemplate, sections, nullptr, pRules ) ||
        !areComponentInitDataInsideSections( pTemplate, sections, nullptr, pRules ) )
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
        // Init data that passed is read whole, as the create callbacks read it.
        if( component.pInitData != nullptr && component.initDataTypeSignatureCrc == ServerInventoryComponent::TypeCrc )
        {
            const auto* pLayout = static_cast< const ServerInventoryComponent::InitData* >( component.pInitData );
            sum += pLayout->backpackSize + pLayout->hasPetSlots + pLayout->defaultInventoryCRC;
        }
        // Packed records are read as the layouts their types name, every byte of each.
        const auto readWhole = [ &sum ]( const void* pRecord, uint32_t size ) {
            for( uint32_t offset = 0u; pRecord != nullptr && offset < size; ++offset )
            {
                sum += static_cast< const uint8_t* >( pRecord )[ offset ];
            }
        };
        if( component.pInitData != nullptr && component.initDataTypeSignatureCrc == ProjectileComponent::TypeCrc )
        {
            const auto* pProjectile = static_cast< const ProjectileInitData* >( component.pInitData );
            for( uint32_t pattern = 0u; pattern < pProjectile->config.list.count; ++pattern )
            {
                const FlightPatternBase* pPattern = getFlightPatternEntry( pProjectile->config, pattern );
                readWhole( pPattern, pPattern != nullptr ? getFlightPatternSize( pPattern->type ) : 0u );
            }
        }
        if( component.pInitData != nullptr && component.initDataTypeSignatureCrc == CollisionComponent::TypeCrc )
        {
            const auto* pCollision = static_cast< const CollisionComponent::InitData* >( component.pInitData );
            for( uint32_t collider = 0u; collider < pCollision->collider.list.count; ++collider )
            {
                const ColliderData* pCollider = getColliderArrayEntry( pCollision->collider, collider );
                readWhole( pCollider, pCollider != nullptr ? getColliderDataSize( pCollider->type ) : 0u );
            }
        }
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
