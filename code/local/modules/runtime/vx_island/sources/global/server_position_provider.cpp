/*
 * Answers entity-position, blocking, enemy, player and marker queries by walking the component
 * ranges of the island's entity system. A transform comes from the history buffer when a key other
 * than the current one is asked and the buffer holds it; otherwise it comes from the Server Base
 * component. The offset, matrix and direction queries build on that transform. Range and marker
 * queries share small visitor helpers whose callbacks return false to stop the walk. Blocking
 * queries go through the world-blocking component set, and only the block-index lookup passes the
 * island's index.
 */
#include "vx_island/sources/global/server_position_provider.h"

#include "entity/sources/global/player_count.h"
#include "math/sources/global/rotation.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "enemy_behavior/sources/global/enemy_control_data.h"
#include "world_blocking/sources/global/world_blocking.h"

#include "replication/sources/global/history_buffer.h"
#include "replication/sources/global/replication_components.h"
#include "server_components/sources/global/entity_config_component.h"

#include "base/sources/global/trace.h"
#include "entity/sources/global/entity_system.h"
#include "math/sources/global/matrix.h"

#include <cmath>

namespace quor
{
    // Scales by 100, moves half a unit away from zero and truncates: 0.125 gives 12.5, then 13,
    // then 0.13; -0.125 gives -12.5, then -13, then -0.13.
    float roundToHundredths( float value )
    {
        const float scaled = value * 100.0f;
        return std::trunc( scaled < 0.0f ? scaled - 0.5f : scaled + 0.5f ) / 100.0f;
    }

    namespace
    {
        // Uses only x, y and z; callers compare it with squared radii, so no square root is taken.
        float squaredDistance( const Vector3& a, const Vector3& b )
        {
            const float dx = a.x - b.x;
            const float dy = a.y - b.y;
            const float dz = a.z - b.z;
            return dx * dx + dy * dy + dz * dz;
        }

        // The instance's position through its position connector; null when it has none.
        const Vector3* getConnectedPosition( const ComponentConnector& connector )
        {
            return static_cast< const Vector3* >( connector.get() );
        }

        // Only getBlockingEntityAtBlockIndex passes the island's index; the other blocking queries
        // build the set without one.
        WorldBlockingComponents getBlockingComponents( const EntitySystem* pEntities, WorldBlockingIndex* pIndex = nullptr )
        {
            return WorldBlockingComponents::fromStorage( &pEntities->componentStorage, pIndex );
        }

        // The configuration of the component's current blocking state; null without one (255 included).
        const BlockingConfig* getActiveBlockingState( const WorldBlockingComponentState* pComponent )
        {
            // A null component, null init data, or an index at or past the config count all give
            // null, so callers treat them alike as having no state.
            if( pComponent == nullptr || pComponent->pInitData == nullptr ||
                pComponent->activeBlockingConfigIndex >= pComponent->pInitData->commonInitData.blockingConfigs.count )
            {
                return nullptr;
            }
            return &pComponent->pInitData->commonInitData.blockingConfigs.pData[ pComponent->activeBlockingConfigIndex ];
        }

        const EnemyControlConfig* getEnemyConfig( const EnemyServerControlComponent* pEnemy )
        {
            // The control state sits at a fixed offset inside the enemy component; its config
            // pointer may be null.
            return componentMember< EnemyControlState >( pEnemy, EnemyControlDataOffset )->pConfig;
        }

        template< typename Visit >
        void forEachEnemyInRange( const EntitySystem* pEntities, const Vector3& position, float radius, Visit visit )
        {
            // Compared squared and strictly: with radius 2 the limit is 4, and an enemy at squared
            // distance exactly 4 is out.
            const float radiusSquared = radius * radius;
            for( const EnemyServerControlComponent* pEnemy :
                 pEntities->getComponentRange< EnemyServerControlComponent >() )
            {
                const EnemyControlConfig* pConfig = getEnemyConfig( pEnemy );
                const Vector3* pPosition = getConnectedPosition( pEnemy->connectorPosition );
                // Only enemies with a config, Enemy affiliation and a connected position count;
                // the negated less-than also skips a NaN distance.
                if( pConfig == nullptr || pConfig->affiliation != Affiliation_Enemy || pPosition == nullptr ||
                    !( squaredDistance( *pPosition, position ) < radiusSquared ) )
                {
                    continue;
                }
                // A false return ends the walk, which isEnemyInRange uses to stop at its first
                // hit.
                if( !visit() )
                {
                    return;
                }
            }
        }

        // Linear scan of the player control components; the first match wins, and the result is
        // null when no component carries the id.
        const ServerPlayerControlComponent* findPlayer( const EntitySystem* pEntities, EntityId id )
        {
            for( const ServerPlayerControlComponent* pPlayer :
                 pEntities->getComponentRange< ServerPlayerControlComponent >() )
            {
                if( pPlayer->header.entityId == id )
                {
                    return pPlayer;
                }
            }
            return nullptr;
        }

        template< typename Visit >
        void forEachMarkerOfType( const EntitySystem* pEntities, uint32_t markerType, Visit visit )
        {
            for( const ServerMarkerComponent* pMarker : pEntities->getComponentRange< ServerMarkerComponent >() )
            {
                // The marker's config pointer is read from a fixed offset in the component;
                // markers without a config are skipped.
                const ServerMarkerConfig* pConfig =
                    *componentMember< const ServerMarkerConfig* >( pMarker, MarkerConfigOffset );
                // visit runs only for markers of the asked type; its false return ends the walk.
                if( pConfig != nullptr && pConfig->markerType == markerType && !visit( pMarker ) )
                {
                    return;
                }
            }
        }
    }  // namespace

    // Fails for an unknown entity. For a key other than CurrentTransformKey, with a buffer
    // present, a found history entry wins and its position is rounded to hundredths. Otherwise the
    // live base component answers. The orientation output is optional.
    bool ServerPositionProvider::getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id,
                                                     uint32_t historyKey )
    {
        if( !pEntitySystem->entityExists( id ) )
        {
            return false;
        }
        if( historyKey != CurrentTransformKey && pHistoryBuffer != nullptr )
        {
            Quaternion orientation{};
            // If the lookup fails, whatever it left in *pPosition is overwritten by the live path
            // below, or the call returns false.
            if( pHistoryBuffer->findEntry( id, historyKey, pPosition, &orientation ) )
            {
                pPosition->x = roundToHundredths( pPosition->x );
                pPosition->y = roundToHundredths( pPosition->y );
                pPosition->z = roundToHundredths( pPosition->z );
                if( pOrientation != nullptr )
                {
                    *pOrientation = orientation;
                }
                return true;
            }
        }
        // The entity's transform lives in its "Server Base" component.
        const ComponentHeader* pBase = pEntitySystem->getBaseComponent( id );
        // The descriptor's type CRC must match the server base component, because the header is
        // reinterpreted as that component below.
        if( pBase == nullptr || pBase->pDescriptor == nullptr ||
            pBase->pDescriptor->typeCrc != EntityBaseServerComponent::TypeCrc )
        {
            return false;
        }
        const EntityBaseServerComponent* pServerBase = reinterpret_cast< const EntityBaseServerComponent* >( pBase );
        *pPosition = pServerBase->position;
        if( pOrientation != nullptr )
        {
            *pOrientation = pServerBase->orientation;
        }
        return true;
    }

    // Starts from the transform for history key 0. The configured offset is rotated by the
    // entity's orientation before it is added, and the result's w is 0. Fails when the entity has
    // no config or no init data.
    bool ServerPositionProvider::getEntityOffsetPosition( Vector3* pPosition, EntityId id )
    {
        Vector3 position{};
        Quaternion orientation{};
        if( !getEntityTransform( &position, &orientation, id, 0u ) )
        {
            return false;
        }
        const EntityConfigComponent* pConfig = pEntitySystem->getComponent< EntityConfigComponent >( id );
        if( pConfig == nullptr || pConfig->pInitData == nullptr )
        {
            return false;
        }
        const Vector3 offset = rotateVector( orientation, pConfig->pInitData->offset );
        *pPosition = Vector3{ position.x + offset.x, position.y + offset.y, position.z + offset.z, 0.0f };
        return true;
    }

    // The matrix holds the chosen transform's rotation and translation with unit scale; the
    // history key selects past or live data as in getEntityTransform.
    bool ServerPositionProvider::getEntityMatrix( Matrix43* pMatrix, EntityId id, uint32_t historyKey )
    {
        if( !pEntitySystem->entityExists( id ) )
        {
            return false;
        }
        Vector3 position{};
        Quaternion orientation{};
        if( !getEntityTransform( &position, &orientation, id, historyKey ) )
        {
            return false;
        }
        composeTransform( *pMatrix, orientation, Vector3{ 1.0f, 1.0f, 1.0f, 0.0f }, position );
        return true;
    }

    EntityId ServerPositionProvider::getBlockingEntityAtBlockIndex( ProviderVoxelIndex index )
    {
        return findBlockingEntityAtBlockIndex( getBlockingComponents( pEntitySystem, pBlockingIndex ), index );
    }

    // Returns null when the entity has no world-blocking component. Otherwise it appends marker
    // block indices up to the list's capacity through its count and returns the same list.
    const BoundedList< ProviderVoxelIndex >* ServerPositionProvider::collectBlockingMarkerIndices(
        BoundedList< ProviderVoxelIndex >* pList, EntityId id )
    {
        const WorldBlockingComponentState* pComponent =
            findWorldBlockingComponent( getBlockingComponents( pEntitySystem ), id );
        if( pComponent == nullptr )
        {
            return nullptr;
        }
        WorldBlocking::collectMarkerBlockIndices( pComponent, pList->pEntries, &pList->count, pList->capacity );
        return pList;
    }

    // True only when the entity's active blocking config exists and is marked mineable.
    bool ServerPositionProvider::isBlockingStateActive( EntityId id )
    {
        const BlockingConfig* pState = getActiveBlockingState(
            findWorldBlockingComponent( getBlockingComponents( pEntitySystem ), id ) );
        return pState != nullptr && pState->isMineable;
    }

    bool ServerPositionProvider::isEnemyInRange( const Vector3& position, float radius )
    {
        bool found = false;
        forEachEnemyInRange( pEntitySystem, position, radius, [ & ]() {
            found = true;
            // Stops the walk at the first enemy found.
            return false;
        } );
        return found;
    }

    uint8_t ServerPositionProvider::countEnemiesInRange( const Vector3& position, float radius )
    {
        uint8_t count = 0u;
        forEachEnemyInRange( pEntitySystem, position, radius, [ & ]() {
            ++count;  // 8 bits wide: wraps past 255 as its callers expect
            // Never stops early, so every enemy in range is counted.
            return true;
        } );
        return count;
    }

    // Unlike the enemy queries, this takes the squared limit directly and checks every player
    // control component with no affiliation test. Players without a connected position are
    // skipped.
    bool ServerPositionProvider::isPlayerInRange( const Vector3& position, float maxDistanceSquared )
    {
        for( const ServerPlayerControlComponent* pPlayer :
             pEntitySystem->getComponentRange< ServerPlayerControlComponent >() )
        {
            const Vector3* pPosition = getConnectedPosition( pPlayer->connectorPosition );
            if( pPosition != nullptr && squaredDistance( *pPosition, position ) < maxDistanceSquared )
            {
                return true;
            }
        }
        return false;
    }

    bool ServerPositionProvider::getPlayerControlData( ServerPlayerControlComponent** ppData, EntityId id )
    {
        const ServerPlayerControlComponent* pPlayer = findPlayer( pEntitySystem, id );
        if( pPlayer == nullptr )
        {
            return false;
        }
        *ppData = const_cast< ServerPlayerControlComponent* >( pPlayer );
        return true;
    }

    bool ServerPositionProvider::getPlayerSimulationState( const PlayerSimulationState** ppState, EntityId id )
    {
        // Ids at or past MaxPlayerCount are refused without a search.
        const ServerPlayerControlComponent* pPlayer = id < MaxPlayerCount ? findPlayer( pEntitySystem, id ) : nullptr;
        if( pPlayer == nullptr )
        {
            return false;
        }
        *ppState = &componentMember< ServerPlayerControlData >( pPlayer, PlayerControlDataOffset )->simulation;
        return true;
    }

    float ServerPositionProvider::getEntityRadius( EntityId id )
    {
        // Ids 0 to 3 get radius 1. Any other id gets half its enemy config's size, so size 3 gives
        // 1.5. An unmatched id or a config-less enemy gives 0.
        if( id <= 3u )
        {
            return 1.0f;  // the players' entities
        }
        for( const EnemyServerControlComponent* pEnemy :
             pEntitySystem->getComponentRange< EnemyServerControlComponent >() )
        {
            if( pEnemy->header.entityId == id )
            {
                const EnemyControlConfig* pConfig = getEnemyConfig( pEnemy );
                return pConfig != nullptr ? pConfig->size * 0.5f : 0.0f;
            }
        }
        return 0.0f;
    }

    void ServerPositionProvider::getEntityDirection( Vector3* pDirection, EntityId id )
    {
        *pDirection = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        const EntityConfigComponent* pConfig = pEntitySystem->getComponent< EntityConfigComponent >( id );
        Vector3 position{};
        Quaternion orientation{};
        // Needs a config with init data, the active flag and a live transform; the configured
        // direction is then rotated into world space.
        if( pConfig == nullptr || pConfig->pInitData == nullptr ||
            ( pConfig->header.flags & ComponentFlag_Active ) == 0u ||
            !getEntityTransform( &position, &orientation, id, 0u ) )
        {
            return;
        }
        *pDirection = rotateVector( orientation, pConfig->pInitData->direction );
    }

    void ServerPositionProvider::getPlayerViewOrientation( Quaternion* pOrientation, EntityId id )
    {
        const ServerPlayerControlComponent* pPlayer = findPlayer( pEntitySystem, id );
        *pOrientation = pPlayer != nullptr
                            ? componentMember< ServerPlayerControlData >( pPlayer, PlayerControlDataOffset )->viewOrientation
                            : Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
    }

    uint32_t ServerPositionProvider::getTemplateConfigValue( EntityId id )
    {
        // Returns 0 for unknown entities and for entities without a template config.
        const EntityTemplate* pTemplate =
            pEntitySystem->entityExists( id ) ? pEntitySystem->getEntityTemplateConfig( id ) : nullptr;
        return pTemplate != nullptr ? pTemplate->templateCRC : 0u;
    }

    bool ServerPositionProvider::isBlockIndexInsideEntity( EntityId id, ProviderVoxelIndex index )
    {
        return doesEntityContainBlockIndex( getBlockingComponents( pEntitySystem ), id, index );
    }

    EntityId ServerPositionProvider::findNearestMarker( const Vector3& position, uint32_t markerType )
    {
        // A huge starting best lets any ordinary squared distance win. Ties keep the earlier
        // marker, and with no positioned marker the result stays InvalidEntityId.
        float best = 1e37f;
        EntityId result = InvalidEntityId;
        forEachMarkerOfType( pEntitySystem, markerType, [ & ]( const ServerMarkerComponent* pMarker ) {
            const Vector3* pPosition = getConnectedPosition( pMarker->connectorPosition );
            if( pPosition != nullptr )
            {
                const float distance = squaredDistance( *pPosition, position );
                if( distance < best )
                {
                    best = distance;
                    result = pMarker->header.entityId;
                }
            }
            return true;
        } );
        return result;
    }

    void ServerPositionProvider::collectMarkers( BoundedList< EntityId >* pList, uint32_t markerType )
    {
        forEachMarkerOfType( pEntitySystem, markerType, [ & ]( const ServerMarkerComponent* pMarker ) {
            // The walk continues only while append returns true, so collection stops at the first
            // refused entry.
            return pList->append( pMarker->header.entityId );
        } );
    }

    bool ServerPositionProvider::isConfigFlagSet( EntityId id )
    {
        const EntityConfigComponent* pConfig = pEntitySystem->getComponent< EntityConfigComponent >( id );
        // False unless the config enables the flag test.
        if( pConfig == nullptr || pConfig->pInitData == nullptr || pConfig->pInitData->flagTestEnabled == 0u )
        {
            return false;
        }
        const uint8_t* pFlags = static_cast< const uint8_t* >( pConfig->flags.get() );
        // Without a flags connection the byte counts as 1. With mask 0x02, byte 0x03 gives true
        // and the default 1 gives false.
        const uint8_t flags = pFlags != nullptr ? *pFlags : 1u;
        return ( pConfig->pInitData->flagMask & flags ) != 0u;
    }

    bool ServerPositionProvider::getEntityBoundingBox( EntityBoundingBox* pBox, EntityId id )
    {
        const WorldBlockingComponentState* pComponent =
            findWorldBlockingComponent( getBlockingComponents( pEntitySystem ), id );
        // A non-null state implies pComponent is non-null, so the reads below need no further
        // check.
        const BlockingConfig* pState = getActiveBlockingState( pComponent );
        if( pState == nullptr )
        {
            return false;
        }
        // Turns the active state's local box into a world-space axis-aligned box: the centre is
        // rotated and translated, and each half-extent is projected onto the world axes.
        const AxisAlignedBox& local = pState->boundingBox;
        const Vector3 localCentre{ ( local.min.x + local.max.x ) * 0.5f, ( local.min.y + local.max.y ) * 0.5f,
                                   ( local.min.z + local.max.z ) * 0.5f, 0.0f };
        const Vector3 half{ ( local.max.x - local.min.x ) * 0.5f, ( local.max.y - local.min.y ) * 0.5f,
                            ( local.max.z - local.min.z ) * 0.5f, 0.0f };
        Vector3 rows[ 3 ];
        computeRotationRows( rows, pComponent->orientation );
        const Vector3 turned = rotateVector( pComponent->orientation, localCentre );
        const Vector3 centre{ turned.x + pComponent->position.x, turned.y + pComponent->position.y,
                              turned.z + pComponent->position.z, 0.0f };
        // Each world axis gathers the absolute contributions of the three local axes.
        const Vector3 extent{
            std::fabs( rows[ 0 ].x ) * half.x + std::fabs( rows[ 1 ].x ) * half.y + std::fabs( rows[ 2 ].x ) * half.z,
            std::fabs( rows[ 0 ].y ) * half.x + std::fabs( rows[ 1 ].y ) * half.y + std::fabs( rows[ 2 ].y ) * half.z,
            std::fabs( rows[ 0 ].z ) * half.x + std::fabs( rows[ 1 ].z ) * half.y + std::fabs( rows[ 2 ].z ) * half.z,
            0.0f };
        pBox->min = Vector3{ centre.x - extent.x, centre.y - extent.y, centre.z - extent.z, 0.0f };
        pBox->max = Vector3{ centre.x + extent.x, centre.y + extent.y, centre.z + extent.z, 0.0f };
        return true;
    }

    bool ServerPositionProvider::getBoundingRectFromEntity()
    {
        traceError( "ServerPositionProvider::getBoundingRectFromEntity() is not implemented.\n" );
        return false;
    }

    uint32_t ServerPositionProvider::getEntityLevel()
    {
        traceError( "ServerPositionProvider::getEntityLevel() is not implemented.\n" );
        return 0u;
    }

    uint32_t ServerPositionProvider::getConfigValue( EntityId id )
    {
        const EntityConfigComponent* pConfig = pEntitySystem->getComponent< EntityConfigComponent >( id );
        // Returns 0 when the entity has no config or no init data.
        return pConfig != nullptr && pConfig->pInitData != nullptr ? pConfig->pInitData->value : 0u;
    }

    uint32_t ServerPositionProvider::getConfigComponentValue( EntityId id )
    {
        const EntityConfigComponent* pConfig = pEntitySystem->getComponent< EntityConfigComponent >( id );
        // Returns the config's affiliation, or 0xffffffff when the entity has no config component.
        return pConfig != nullptr ? pConfig->affiliation : 0xffffffffu;
    }

    bool ServerPositionProvider::getMaxHeightFromWorldBlocking()
    {
        traceError( "ServerPositionProvider::getMaxHeightFromWorldBlocking() is not implemented.\n" );
        return false;
    }
}  // namespace quor
