/*
 * Creates and destroys server entities for the island. createEntityFromSpawnDescription turns a
 * spawn description into creation parameters through buildCreationParameter, then creates the
 * entity through the server entity system. Each optional field of the description has a sentinel
 * value that means unset, and unset fields produce no parameter. destroyEntity can drop loot
 * before it destroys the entity. getEntityRecord answers only records that are in use. Every
 * method does nothing, or answers invalid or null, when there is no server entity system.
 */
#include "vx_island/sources/global/entity_spawner.h"

#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "gameplay_components/sources/global/loot_drop.h"

#include "base/sources/global/trace.h"
#include "eventsystem/sources/global/event_system.h"
#include "replication/sources/global/server_entity_system.h"

#include <cmath>

namespace quor
{
    namespace
    {
        constexpr uint32_t NoIslandArea = 5u;  // IslandArea_Count
        // The value a description uses for no cluster or island id.
        constexpr uint8_t NoClusterOrIsland = 255u;

        // Rejects NaN and the infinities.
        bool isValidNumber( float value ) { return std::isfinite( value ); }
    }  // namespace

    EntityId EntitySpawnerImpl::createEntity( uint32_t templateCrc, const CreationParameter* pParameter )
    {
        if( pServerEntitySystem == nullptr )
        {
            return InvalidEntityId;
        }
        // Every entity gets the spawner's creationArgument.
        return pServerEntitySystem->createEntity( templateCrc, pParameter, creationArgument, 0u );
    }

    void EntitySpawnerImpl::buildCreationParameter( CreationParameter* pParameter,
                                                    const EntitySpawnDescription& d ) const
    {
        const EntityCreationParameterConfig* pConfig = pParameterConfig;
        *pParameter = CreationParameter{};
        CreationParameter::setVector3( pParameter, CreationParameterField_Position, d.position, pConfig );
        CreationParameter::setQuaternion( pParameter, CreationParameterField_Orientation, d.orientation, pConfig );
        CreationParameter::setUint16( pParameter, CreationParameterField_SpawnerId, d.spawnerId, pConfig );
        // The target id, affiliation, cluster and island ids are set only when they differ from
        // their unset value.
        if( d.targetId != InvalidEntityId )
        {
            CreationParameter::setUint16( pParameter, CreationParameterField_TargetId, d.targetId, pConfig );
        }
        CreationParameter::setItemIndex( pParameter, CreationParameterField_ItemIndex, d.itemIndex, pConfig );
        CreationParameter::setUint8( pParameter, CreationParameterField_BlockType, d.blockType, pConfig );
        CreationParameter::setUint32( pParameter, CreationParameterField_SpawnerImpactId, d.spawnerImpactId, pConfig );
        if( d.affiliation != -1 )
        {
            CreationParameter::setSint32( pParameter, CreationParameterField_Affiliation, d.affiliation, pConfig );
        }
        if( d.clusterId != NoClusterOrIsland )
        {
            CreationParameter::setUint8( pParameter, CreationParameterField_ClusterId, d.clusterId, pConfig );
        }
        if( d.islandId != NoClusterOrIsland )
        {
            CreationParameter::setUint8( pParameter, CreationParameterField_IslandId, d.islandId, pConfig );
        }
        CreationParameter::setFloat( pParameter, CreationParameterField_Age, d.age, pConfig );
        // The field is one byte: a mask with higher bits cannot be carried and is left out rather than cut.
        if( d.sceneGroupMask != 1u && d.sceneGroupMask <= 0xFFu )
        {
            CreationParameter::setUint8( pParameter, CreationParameterField_SceneGroupMask,
                                         uint8_t( d.sceneGroupMask ), pConfig );
        }
        else if( d.sceneGroupMask > 0xFFu )
        {
            traceError( "[EntitySpawner] Scene group mask 0x%08x does not fit its byte and is left out\n",
                        d.sceneGroupMask );
        }
        // A negative level means unset, and the spawner's own islandLevel is used instead, so this
        // field is always set.
        CreationParameter::setFloat( pParameter, CreationParameterField_IslandLevel,
                                     d.islandLevel < 0.0f ? islandLevel : d.islandLevel, pConfig );
        if( d.islandArea != NoIslandArea )
        {
            CreationParameter::setUint32( pParameter, CreationParameterField_IslandArea, d.islandArea, pConfig );
        }
        if( d.entityPoolId != 0u )
        {
            CreationParameter::setUint32( pParameter, CreationParameterField_EntityPoolId, d.entityPoolId, pConfig );
        }
        // Only a negative speed is left out; zero is carried.
        if( !( d.projectileSpeed < 0.0f ) )
        {
            CreationParameter::setFloat( pParameter, CreationParameterField_ProjectileSpeed, d.projectileSpeed,
                                         pConfig );
        }
        CreationParameter::setFloat( pParameter, CreationParameterField_ProjectileYawAngleOffset,
                                     d.projectileYawAngleOffset, pConfig );
        CreationParameter::setFloat( pParameter, CreationParameterField_ProjectilePitchAngleOffset,
                                     d.projectilePitchAngleOffset, pConfig );
        // All zero is a description's unset target position: no parameter, like every other unset field.
        const bool targetUnset = d.targetPosition.x == 0.0f && d.targetPosition.y == 0.0f && d.targetPosition.z == 0.0f;
        // An all-zero vector, or a vector with any non-finite component, sets no target. For
        // example, the NaN x from a spawn event leaves it out.
        if( !targetUnset && isValidNumber( d.targetPosition.x ) && isValidNumber( d.targetPosition.y ) &&
            isValidNumber( d.targetPosition.z ) )
        {
            CreationParameter::setVector3( pParameter, CreationParameterField_TargetPos, d.targetPosition, pConfig );
        }
    }

    EntityId EntitySpawnerImpl::createEntityFromSpawnDescription( const EntitySpawnDescription& description )
    {
        CreationParameter parameter;
        buildCreationParameter( &parameter, description );
        return createEntity( description.templateCrc, &parameter );
    }

    void EntitySpawnerImpl::destroyEntity( EntityId id, bool dropLoot )
    {
        if( pServerEntitySystem == nullptr )
        {
            return;
        }
        // Loot is dropped before the entity is destroyed, while its loot drop components still
        // exist.
        if( dropLoot )
        {
            // Every loot drop component is scanned and filtered by owner id, so an entity with
            // several components drops from each of them.
            for( ServerLootDropComponent* pLootDrop :
                 pServerEntitySystem->getEntitySystem().getComponentRange< ServerLootDropComponent >() )
            {
                const ServerLootDropData* pData = componentMember< ServerLootDropData >( pLootDrop, LootDropDataOffset );
                const bool triggerManually = pData->pConfig != nullptr && pData->pConfig->triggerManually;
                // Components triggered manually, and those whose first socket has already dropped
                // loot, are skipped.
                if( pLootDrop->header.entityId == id && !triggerManually && pLootDrop->socketDroppedLoot[ 0 ] == 0u )
                {
                    dropComponentLoot( pLootDrop, pEventSystem, pPositionProvider, pGameplaySettings );
                }
            }
        }
        pServerEntitySystem->destroyEntity( id );
    }

    const EntityRecord* EntitySpawnerImpl::getEntityRecord( const EntityRecord** ppRecord, EntityId id )
    {
        const EntityRecord* pRecord =
            pServerEntitySystem != nullptr ? pServerEntitySystem->getEntitySystem().getRecord( id ) : nullptr;
        // A record that is not in use counts as absent.
        if( pRecord != nullptr && pRecord->inUse == 0u )
        {
            pRecord = nullptr;
        }
        *ppRecord = pRecord;
        return pRecord;
    }
}  // namespace quor
