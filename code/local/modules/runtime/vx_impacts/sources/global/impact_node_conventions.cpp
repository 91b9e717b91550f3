/*
 * Reads an impact's source data and the inventory slot it names, and runs the entity filter step.
 * In that step, the elements of an EntityInteractionData input that pass a test are copied into
 * room taken from the context's stack allocator. They are handed to the children, and the room is
 * freed once the children return.
 */
#include "vx_impacts/sources/global/impact_node_conventions.h"

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_source_data.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"

namespace quor
{
    const ImpactSourceData* getNodeSourceData( const Impact* pImpact )
    {
        return getImpactSourceData( pImpact->pSourceData, pImpact->sourceDataSize );
    }

    ImpactSourceData* getWritableNodeSourceData( Impact* pImpact )
    {
        return const_cast< ImpactSourceData* >( getNodeSourceData( pImpact ) );
    }

    uint16_t getSourceInventorySlot( const Impact* pImpact )
    {
        const ImpactSourceData* pSource = getNodeSourceData( pImpact );
        return pSource != nullptr ? pSource->inventorySlotIndex : 0xffffu;
    }

    void runEntityFilterStep( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                              const ImpactDataArray& input, EntityElementTest test, void* pUser )
    {
        const EntityInteractionData* pElements = getEntityElements( input );
        // An input of the wrong type, or an empty one, counts as zero elements. Nothing is
        // allocated, and the children still run with an empty array.
        const uint64_t count = pElements != nullptr ? input.count : 0u;
        EntityInteractionData* pPassed = nullptr;
        if( count != 0u )
        {
            // Takes room for every element, since all of them might pass. A missing allocator is
            // treated as a failed allocation.
            pPassed = pContext->pStackAllocator != nullptr
                          ? static_cast< EntityInteractionData* >(
                                pContext->pStackAllocator->allocate( count * sizeof( EntityInteractionData ) ) )
                          : nullptr;
            if( pPassed == nullptr )
            {
                failImpact( pImpact );
                return;
            }
        }
        uint64_t passedCount = 0u;
        for( uint64_t index = 0u; index < count; ++index )
        {
            if( test( pUser, pElements[ index ] ) )
            {
                pPassed[ passedCount++ ] = pElements[ index ];
            }
        }
        // When nothing passed, the children get a null element pointer with count 0, not the
        // allocated room.
        const ImpactDataArray passed{ EntityInteractionData::SignatureCrc, passedCount != 0u ? pPassed : nullptr,
                                      passedCount };
        Impact::executeChildren( pImpact, pContext, passed, nodeIndex );
        // Freed only after executeChildren returns, because the children's input points into this
        // room.
        if( pPassed != nullptr )
        {
            pContext->pStackAllocator->free( pPassed );
        }
    }
}  // namespace quor
