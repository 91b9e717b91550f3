#pragma once

// What the handlers of the item, inventory, attribute, recipe and event nodes share: the configuration pointer in
// the node state, failing and finishing the impact, and the entity filter step, which hands the children the
// elements of an EntityInteractionData input that pass a test.

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "base/sources/global/timer.h"

#include <cstdint>
#include <cstring>

namespace quor
{
    struct ImpactSourceData;

    // The configuration record whose pointer the type's init stored at the start of the node state.
    template< typename Config >
    const Config* getNodeConfig( Impact* pImpact, uint32_t nodeIndex )
    {
        const void* pConfig = nullptr;
        std::memcpy( &pConfig, pImpact->getNodeState( nodeIndex ), sizeof( pConfig ) );
        return static_cast< const Config* >( pConfig );
    }

    inline void failImpact( Impact* pImpact )
    {
        pImpact->setExecutionState( ImpactExecutionState_Failed );
    }
    inline void finishImpact( Impact* pImpact )
    {
        pImpact->setExecutionState( ImpactExecutionState_Finished );
    }

    // The lines of these nodes are caused by what players do, and a player can repeat it at will (an item used
    // again and again, loot walked over with a full inventory): each line is traced once per entity and interval
    // through the island's impact warnings, the count of held-back ones with the next.
    template< typename... Args >
    void traceNodeLine( ImpactContext* pContext, int32_t level, EntityId entity, const char* pFormat,
                        const Args&... args )
    {
        if( pContext->pImpactSystem == nullptr )
        {
            traceLevel( level, pFormat, args... );
            return;
        }
        traceRateLimited( &pContext->pImpactSystem->warnings, getTimeNs(), level, entity, pFormat, args... );
    }

    // The impact's source data when it was started with a whole block; null otherwise.
    const ImpactSourceData* getNodeSourceData( const Impact* pImpact );
    ImpactSourceData* getWritableNodeSourceData( Impact* pImpact );
    // The source data's inventory slot, 0xFFFF (65535) without source data.
    uint16_t getSourceInventorySlot( const Impact* pImpact );

    // Answers whether the element passes.
    using EntityElementTest = bool ( * )( void* pUser, const EntityInteractionData& element );

    // Reserves room for the input's elements from the context's stack allocator (nothing for none; the impact
    // fails and no child runs when the room cannot be had), copies the passing ones in order, runs the children
    // with them (a null element pointer when none passed) and gives the room back.
    void runEntityFilterStep( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex,
                              const ImpactDataArray& input, EntityElementTest test, void* pUser );

    // The elements of an input: null unless it is an EntityInteractionData array with elements.
    inline const EntityInteractionData* getEntityElements( const ImpactDataArray& input )
    {
        return input.elementType == EntityInteractionData::SignatureCrc && input.count != 0u
                   ? static_cast< const EntityInteractionData* >( input.pElements )
                   : nullptr;
    }
}  // namespace quor
