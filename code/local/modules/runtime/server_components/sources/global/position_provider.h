#pragma once

// How shared gameplay code (impact nodes, behaviour-tree functions, component logic, the Lua gameplay functions)
// asks the island where its entities are and what stands around a point, without knowing the island server. Other
// code calls these operations by their place in the table, so the declaration order below is part of the interface:
// new operations go at the end. Every operation but the transform has a neutral answer here, the one a missing
// entity gets, so that a stand-in needs only what its caller asks.

#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"

#include <cstdint>

namespace quor
{
    struct ServerPlayerControlComponent;

    // A list whose owner chose the capacity; appends stop when it is full.
    template< typename T >
    struct BoundedList
    {
        T* pEntries;
        uint64_t count;
        uint64_t capacity;

        bool isFull() const { return count >= capacity; }
        bool append( const T& value )
        {
            if( isFull() )
            {
                return false;
            }
            pEntries[ count++ ] = value;
            return true;
        }
    };

    // 30-bit Morton index of a voxel, as the world model numbers them; 0xffffffff for none.
    using ProviderVoxelIndex = uint32_t;

    struct EntityBoundingBox
    {
        Vector3 min;
        Vector3 max;
    };

    // A history key asking for the entity's transform as it is now.
    constexpr uint32_t CurrentTransformKey = 0xffffffffu;

    class PositionProvider
    {
      public:
        virtual ~PositionProvider() = default;

        // 1: false for an entity that does not exist. A key other than CurrentTransformKey asks for the transform
        // recorded at that server time when the history holds it. pOrientation may be null.
        virtual bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id,
                                         uint32_t historyKey ) = 0;
        // 2: the position plus the configured offset turned by the orientation.
        virtual bool getEntityOffsetPosition( Vector3*, EntityId ) { return false; }
        // 3
        virtual bool reservedQuery3() { return false; }
        // 4: orientation, unit scale and position as one transform.
        virtual bool getEntityMatrix( Matrix43*, EntityId, uint32_t ) { return false; }
        // 5
        virtual bool reservedQuery5() { return false; }
        // 6: the entity whose blocking shape holds the voxel; InvalidEntityId when none.
        virtual EntityId getBlockingEntityAtBlockIndex( ProviderVoxelIndex ) { return InvalidEntityId; }
        // 7: appends the marker voxels of the entity's active blocking shape; null without a blocking component.
        virtual const BoundedList< ProviderVoxelIndex >* collectBlockingMarkerIndices(
            BoundedList< ProviderVoxelIndex >*, EntityId )
        {
            return nullptr;
        }
        // 8: the flag byte of the entity's active blocking shape.
        virtual bool isBlockingStateActive( EntityId ) { return false; }
        // 9: an enemy strictly within the radius.
        virtual bool isEnemyInRange( const Vector3&, float ) { return false; }
        // 10: the enemies strictly within the radius (an 8-bit count).
        virtual uint8_t countEnemiesInRange( const Vector3&, float ) { return 0u; }
        // 11: a player strictly within the distance; the argument is already squared.
        virtual bool isPlayerInRange( const Vector3&, float ) { return false; }
        // 12: the player's control component.
        virtual bool getPlayerControlData( ServerPlayerControlComponent**, EntityId ) { return false; }
        // 13: 1.0 for the player entities, else half the enemy's configured size; 0.0 when none.
        virtual float getEntityRadius( EntityId ) { return 0.0f; }
        // 14: the configured direction turned by the orientation; the zero vector when none.
        virtual void getEntityDirection( Vector3* pDirection, EntityId )
        {
            *pDirection = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        }
        // 15: the player's view orientation; identity when none.
        virtual void getPlayerViewOrientation( Quaternion* pOrientation, EntityId )
        {
            *pOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        }
        // 16: the third 32-bit word of the entity's template configuration; 0 when none.
        virtual uint32_t getTemplateConfigValue( EntityId ) { return 0u; }
        // 17, 18, 19
        virtual uint64_t reservedQuery17() { return 0u; }
        virtual uint64_t reservedQuery18() { return 0u; }
        virtual bool reservedQuery19() { return false; }
        // 20: whether the voxel lies in the entity's active blocking shape.
        virtual bool isBlockIndexInsideEntity( EntityId, ProviderVoxelIndex ) { return false; }
        // 21: the nearest marker of the type; InvalidEntityId when none.
        virtual EntityId findNearestMarker( const Vector3&, uint32_t ) { return InvalidEntityId; }
        // 22: appends the markers of the type in storage order until the list is full.
        virtual void collectMarkers( BoundedList< EntityId >*, uint32_t ) {}
        // 23: the configuration's flag test against the entity's current flags.
        virtual bool isConfigFlagSet( EntityId ) { return false; }
        // 24: the world box of the entity's active blocking shape; the output is untouched on false.
        virtual bool getEntityBoundingBox( EntityBoundingBox*, EntityId ) { return false; }
        // 25
        virtual bool getBoundingRectFromEntity() { return false; }
    };
}  // namespace quor
