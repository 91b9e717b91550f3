/*
 * Holds the bodies of the shared gameplay helpers, which keep no state between calls: a template
 * search over the Server Base components, a squared-distance player test, a key sort, the capacity
 * arithmetic behind GrowableArray::grow, and an integer hash.
 */
#include "component_core/sources/global/component_helpers.h"

#include "entity/sources/global/sort_by_key.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world/sources/global/island_theme.h"

namespace quor
{
    uint32_t findEntitiesOfTemplate( const EntitySystem* pEntities, EntityIdList* pResult, uint32_t templateCrc,
                                     bool includeBaseTemplates )
    {
        // Every match is counted, even when the list is full or pResult is null, so a caller can
        // compare the answer with count to see how many ids were left out.
        uint32_t matches = 0u;
        for( const EntityBaseServerComponent* pBase : pEntities->getConstComponentRange< EntityBaseServerComponent >() )
        {
            const EntityTemplate* pTemplate = pBase->base.header.pTemplate;
            if( pTemplate == nullptr || !EntityTemplate::isOfTemplate( pTemplate, templateCrc, includeBaseTemplates ) )
            {
                continue;
            }
            ++matches;
            if( pResult != nullptr && pResult->count < pResult->capacity )
            {
                pResult->pIds[ pResult->count++ ] = pBase->base.header.entityId;
            }
        }
        return matches;
    }

    bool isAnyPlayerNearPosition( const Vector3& point, ComponentRange< const ServerPlayerControlComponent > players )
    {
        for( const ServerPlayerControlComponent* pPlayer : players )
        {
            // A player whose Position connector yields no value is skipped rather than measured
            // from the origin.
            const Vector3* pPosition = static_cast< const Vector3* >( pPlayer->connectorPosition.get() );
            if( pPosition == nullptr )
            {
                continue;
            }
            const float x = pPosition->x - point.x;
            const float y = pPosition->y - point.y;
            const float z = pPosition->z - point.z;
            // Squared distances avoid a square root; a player exactly at the limit does not count
            // as near.
            if( x * x + y * y + z * z < PlayerNearSquaredDistance )
            {
                return true;
            }
        }
        return false;
    }

    void sortByUint32Key( Uint32KeyedRecord* pRecords, uint64_t count )
    {
        sortByKey( pRecords, count, []( const Uint32KeyedRecord& record ) { return record.key; } );
    }

    bool computeGrowCapacity( uint64_t capacity, int64_t growStep, int64_t request, uint64_t* pNewCapacity )
    {
        if( request >= 0 )
        {
            *pNewCapacity = uint64_t( request );
            return true;
        }
        // Negating in unsigned arithmetic gives the element count n even for the most negative
        // request, which negation in int64_t could not represent.
        const uint64_t required = uint64_t( 0 ) - uint64_t( request );
        if( capacity >= required )
        {
            *pNewCapacity = capacity;
            return true;
        }
        if( growStep == 0 )
        {
            return false;
        }
        if( growStep > 0 )
        {
            const uint64_t step = uint64_t( growStep );
            *pNewCapacity = ( required + step - 1u ) / step * step;
            return true;
        }
        const uint64_t shift = uint64_t( -growStep );
        if( shift >= 63u )
        {
            return false;
        }
        uint64_t newCapacity = capacity != 0u ? capacity : 1u;
        while( newCapacity < required )
        {
            // Refuses before a shift would carry bits past the top. Capacity 4 with step -1 and n
            // 10 goes 4, 8, 16.
            if( newCapacity > ( ~uint64_t( 0 ) >> shift ) )
            {
                return false;
            }
            newCapacity <<= shift;
        }
        *pNewCapacity = newCapacity;
        return true;
    }

    uint32_t hashSmallValue( uint32_t value )
    {
        // Each round folds the high half into the low half before multiplying, so high input bits
        // reach the low output bits.
        value = ( ( value >> 16u ) ^ value ) * 0x45d9f3bu;
        value = ( ( value >> 16u ) ^ value ) * 0x45d9f3bu;
        return ( value >> 16u ) ^ value;
    }
}  // namespace quor
