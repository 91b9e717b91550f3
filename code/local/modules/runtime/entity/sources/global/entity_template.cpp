/*
 * Answers three questions about template data read in place: how many bits a replicated-state
 * layout spans, summed over its binding descriptors; whether a template is, or derives from, a
 * given template CRC; and which of a template's component declarations has a given type CRC. Each
 * answer is a linear scan over the count and pData of a ds::DynamicArray.
 */
#include "entity/sources/global/entity_template.h"

namespace quor
{
    uint32_t TransportBufferDescription::getTotalBitCount() const
    {
        uint32_t total = 0u;
        // An empty descriptor array gives 0.
        for( uint32_t index = 0u; index < descriptors.count; ++index )
        {
            total += descriptors.pData[ index ].getBitCount();
        }
        return total;
    }

    bool EntityTemplate::isOfTemplate( const EntityTemplate* pTemplate, uint32_t templateCrc, bool includeHierarchy )
    {
        if( pTemplate == nullptr )
        {
            return false;
        }
        // The template's own CRC is checked first, so it matches even when includeHierarchy is
        // false.
        if( pTemplate->templateCRC == templateCrc )
        {
            return true;
        }
        if( includeHierarchy )
        {
            // Example: a template with CRC A and hierarchy {B, C} answers true for A at any time,
            // but true for C only when includeHierarchy is set.
            for( uint32_t index = 0u; index < pTemplate->templateHierarchy.count; ++index )
            {
                if( pTemplate->templateHierarchy.pData[ index ] == templateCrc )
                {
                    return true;
                }
            }
        }
        return false;
    }

    const ComponentDeclaration* EntityTemplate::findComponent( const EntityTemplate* pTemplate, uint32_t typeCrc )
    {
        // A template with no component array answers the same as one that lacks the component.
        if( pTemplate == nullptr || pTemplate->components.pData == nullptr )
        {
            return nullptr;
        }
        for( uint32_t i = 0u; i < pTemplate->components.count; ++i )
        {
            // The first declaration of that type wins, so with two components of one type only the
            // earlier one is ever returned.
            if( pTemplate->components.pData[ i ].initDataTypeSignatureCrc == typeCrc )
            {
                return &pTemplate->components.pData[ i ];
            }
        }
        return nullptr;
    }
}
