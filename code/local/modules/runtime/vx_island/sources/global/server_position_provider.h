#pragma once

// The island's answers to "where is this entity and what stands around this point", over its entity system and the
// recent transform history. Stateless apart from its pointers; lives while the island plays.

#include "server_components/sources/global/position_provider.h"
#include "voxel_rights/sources/global/voxel_rights.h"

namespace quor
{
    struct EntitySystem;
    struct HistoryBuffer;
    class WorldBlockingIndex;

    // Rounds to two decimals, halves away from zero: history positions come back as the clients saw them.
    float roundToHundredths( float value );

    class ServerPositionProvider : public PositionProvider, public VoxelRightsQueries
    {
      public:
        ServerPositionProvider( EntitySystem* pEntities, const HistoryBuffer* pHistory )
            : pEntitySystem( pEntities ), pHistoryBuffer( pHistory )
        {
        }

        bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id,
                                 uint32_t historyKey ) override;
        bool getEntityOffsetPosition( Vector3* pPosition, EntityId id ) override;
        bool reservedQuery3() override { return false; }
        bool getEntityMatrix( Matrix43* pMatrix, EntityId id, uint32_t historyKey ) override;
        bool reservedQuery5() override { return false; }
        EntityId getBlockingEntityAtBlockIndex( ProviderVoxelIndex index ) override;
        const BoundedList< ProviderVoxelIndex >* collectBlockingMarkerIndices( BoundedList< ProviderVoxelIndex >* pList,
                                                                               EntityId id ) override;
        bool isBlockingStateActive( EntityId id ) override;
        bool isEnemyInRange( const Vector3& position, float radius ) override;
        uint8_t countEnemiesInRange( const Vector3& position, float radius ) override;
        bool isPlayerInRange( const Vector3& position, float maxDistanceSquared ) override;
        bool getPlayerControlData( ServerPlayerControlComponent** ppData, EntityId id ) override;
        float getEntityRadius( EntityId id ) override;
        void getEntityDirection( Vector3* pDirection, EntityId id ) override;
        void getPlayerViewOrientation( Quaternion* pOrientation, EntityId id ) override;
        uint32_t getTemplateConfigValue( EntityId id ) override;
        uint64_t reservedQuery17() override { return 0u; }
        uint64_t reservedQuery18() override { return 0u; }
        bool reservedQuery19() override { return false; }
        bool isBlockIndexInsideEntity( EntityId id, ProviderVoxelIndex index ) override;
        EntityId findNearestMarker( const Vector3& position, uint32_t markerType ) override;
        void collectMarkers( BoundedList< EntityId >* pList, uint32_t markerType ) override;
        bool isConfigFlagSet( EntityId id ) override;
        bool getEntityBoundingBox( EntityBoundingBox* pBox, EntityId id ) override;
        bool getBoundingRectFromEntity() override;

        // Reached by code that holds the server provider itself.
        virtual uint32_t reservedQuery26() { return 0xffffffffu; }
        virtual bool reservedQuery27() { return false; }
        virtual uint32_t getEntityLevel();
        virtual uint32_t getConfigValue( EntityId id );
        virtual uint32_t getConfigComponentValue( EntityId id );
        virtual bool getMaxHeightFromWorldBlocking();

        // The voxel rights' questions. A player's state is its control component's simulation; ids past the four
        // player slots have none.
        bool getPlayerSimulationState( const PlayerSimulationState** ppState, EntityId id ) override;
        // Enemies keep the voxels around them: a player cannot wall one in or dig the ground from under it.
        bool isBlockingEntityInRange( const Vector3& position, float radius ) override
        {
            return isEnemyInRange( position, radius );
        }

        EntitySystem* pEntitySystem;
        const HistoryBuffer* pHistoryBuffer;
        // The island's index over the blocking components of pEntitySystem; none: lookups walk them.
        WorldBlockingIndex* pBlockingIndex = nullptr;
    };
}  // namespace quor
