#pragma once

// Helpers that the gameplay components share: entity searches by template or component type, the player-near test of
// the respawn planning, the impact description of a voxel type, record sorting, array growth, and small accessors.

#include "base/sources/global/dynamic_array.h"
#include "entity/sources/global/entity_system.h"
#include "quest/sources/global/quest_handler.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/mining_system.h"

#include <cstdint>

namespace quor
{
    struct ServerIslandTheme;

    // Entity ids up to a capacity; what does not fit is only counted by the searches that fill it.
    struct EntityIdList
    {
        EntityId* pIds;
        uint32_t count;
        uint32_t capacity;
    };

    // The live entities of a template (or, with includeBaseTemplates, of a template that lists it among its base
    // templates), found through their "Server Base" components in storage order. Appends their ids while the list
    // has room; answers how many matched, which can be more than were stored.
    uint32_t findEntitiesOfTemplate( const EntitySystem* pEntities, EntityIdList* pResult, uint32_t templateCrc,
                                     bool includeBaseTemplates );

    struct ServerPlayerControlComponent;

    // The squared distance within which a player holds enemies back from respawning.
    constexpr float PlayerNearSquaredDistance = 484.0f;
    // True when a live component of the range (whose record carries its Position connector right after the header)
    // has its Position within the squared distance 484 of the point.
    bool isAnyPlayerNearPosition( const Vector3& point, ComponentRange< const ServerPlayerControlComponent > players );

    // 8-byte records by their first unsigned 32-bit key, ascending (not stable).
    struct Uint32KeyedRecord
    {
        uint32_t key;
        uint32_t value;
    };
    static_assert( sizeof( Uint32KeyedRecord ) == 8u );
    void sortByUint32Key( Uint32KeyedRecord* pRecords, uint64_t count );

    // The growth request of the gameplay's dynamic arrays. A non-negative request sets that capacity; -n asks for
    // room for n elements: without a growth step it fails, a positive step rounds n up to its next multiple, a
    // negative step -k doubles the capacity (1 when empty) k times over until it holds n. Nothing happens (true) when
    // the capacity already suffices.
    template< typename T >
    struct GrowableArray
    {
        DynamicArray< T > array;
        int64_t growStep = 0;

        static bool grow( GrowableArray* pArray, int64_t request );
    };

    struct TripleWord
    {
        uint32_t words[ 3 ];
    };
    static_assert( sizeof( TripleWord ) == 12u );

    using GrowablePointerArray = GrowableArray< void* >;
    using ContextIdArray = GrowableArray< quest::ContextId >;
    using TripleWordArray = GrowableArray< TripleWord >;
    static_assert( sizeof( quest::ContextId ) == 8u );

    // The capacity a request asks for; false when it cannot be met (no step for a relative request).
    bool computeGrowCapacity( uint64_t capacity, int64_t growStep, int64_t request, uint64_t* pNewCapacity );

    template< typename T >
    bool GrowableArray< T >::grow( GrowableArray* pArray, int64_t request )
    {
        uint64_t newCapacity = 0u;
        if( !computeGrowCapacity( pArray->array.capacity, pArray->growStep, request, &newCapacity ) )
        {
            return false;
        }
        return newCapacity == pArray->array.capacity || pArray->array.setCapacity( newCapacity );
    }

    // A 32-bit hash of a small value: multiplied by 0x45d9f3b and folded, twice.
    uint32_t hashSmallValue( uint32_t value );

    // A sum with the number of values added to it.
    struct Accumulator
    {
        float sum = 0.0f;
        uint32_t count = 0u;

        void add( float value )
        {
            sum += value;
            ++count;
        }
    };
}  // namespace quor
