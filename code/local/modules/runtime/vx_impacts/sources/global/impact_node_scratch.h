#pragma once

// The element arrays that selection, filter and spawn nodes build for their children: taken from the island's
// impact stack allocator and given back when the array goes out of scope, so arrays of nested scopes are freed in
// reverse order of taking, as the allocator requires. Also the pose read these nodes share.

#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_stack_allocator.h"

#include "server_components/sources/global/position_provider.h"

#include <cstdint>

namespace quor
{
    constexpr Quaternion NodeIdentityOrientation = { 0.0f, 0.0f, 0.0f, 1.0f };

    // The entity's pose at the history key; false for no entity, no provider or an entity that is not live.
    inline bool getNodeEntityPose( ImpactContext* pContext, EntityId entity, uint32_t historyKey, Vector3* pPosition,
                                   Quaternion* pOrientation )
    {
        return entity != InvalidEntityId && pContext->pPositionProvider != nullptr &&
               pContext->pPositionProvider->getEntityTransform( pPosition, pOrientation, entity, historyKey );
    }

    template< typename T >
    class ScratchArray
    {
      public:
        ScratchArray() = default;
        ScratchArray( const ScratchArray& ) = delete;
        ScratchArray& operator=( const ScratchArray& ) = delete;
        ~ScratchArray()
        {
            if( pElements != nullptr )
            {
                pAllocator->free( pElements );
            }
        }

        // Room for capacity elements; a capacity of 0 needs no memory. False when the island has no scratch memory
        // or it is short: the caller fails its impact.
        bool reserve( ImpactContext* pContext, uint64_t elementCapacity )
        {
            capacity = elementCapacity;
            count = 0u;
            if( elementCapacity == 0u )
            {
                return true;
            }
            pAllocator = pContext != nullptr ? pContext->pStackAllocator : nullptr;
            if( pAllocator == nullptr )
            {
                return false;
            }
            pElements = static_cast< T* >( pAllocator->allocate( elementCapacity * sizeof( T ) ) );
            return pElements != nullptr;
        }
        bool isFull() const { return count >= capacity; }
        // False (nothing stored) when full.
        bool append( const T& element )
        {
            if( isFull() )
            {
                return false;
            }
            pElements[ count++ ] = element;
            return true;
        }
        T* data() { return pElements; }
        ImpactDataArray asInput() const
        {
            return ImpactDataArray{ T::SignatureCrc, count != 0u ? pElements : nullptr, count };
        }

        T* pElements = nullptr;
        uint64_t count = 0u;
        uint64_t capacity = 0u;

      private:
        ImpactStackAllocator* pAllocator = nullptr;
    };
}  // namespace quor
