/*
 * Island switches keep their trigger as a 2-unit segment, stored inside the component past its
 * slots. For a circle shape only the segment's midpoint counts. Create stores the configuration,
 * initialize places the segment, and from then on the per-tick update and the travel check measure
 * players against it. Each tick the update first resets every player's speedFactorInput to
 * NoIslandSwitchDistance, then lowers it to the smallest squared distance to any switch that
 * player may use. checkClientTravelRequest applies the same distance and usability rules, with a
 * fixed reach, to decide whether a client's portal request is allowed.
 */
#include "gameplay_components/sources/global/island_switch_component.h"

#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/player_count.h"
#include "gameplay_components/sources/global/player_control_component.h"
#include "math/sources/global/rotation.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "server_components/sources/global/position_provider.h"

namespace quor
{
    namespace
    {
        // Squared Euclidean distance with the w components ignored; every comparison in this file
        // works on squared values, so no square root is taken.
        float squaredDistance( const Vector3& a, const Vector3& b )
        {
            const float x = a.x - b.x;
            const float y = a.y - b.y;
            const float z = a.z - b.z;
            return x * x + y * y + z * z;
        }
    }  // namespace

    // The state lies SwitchIslandStateOffset bytes into the component, not in a declared member,
    // so its address is computed from the component's own; the const overload below does the same.
    SwitchIslandState* getSwitchIslandState( ServerSwitchIslandComponent* pComponent )
    {
        return reinterpret_cast< SwitchIslandState* >( reinterpret_cast< uint8_t* >( pComponent ) +
                                                       SwitchIslandStateOffset );
    }

    const SwitchIslandState* getSwitchIslandState( const ServerSwitchIslandComponent* pComponent )
    {
        return reinterpret_cast< const SwitchIslandState* >( reinterpret_cast< const uint8_t* >( pComponent ) +
                                                             SwitchIslandStateOffset );
    }

    // Keeps the init data pointer, which may be null; a null configuration then means the line
    // shape and no centre offset. Both ends are zeroed, so until initialize runs the trigger is a
    // single point at the origin.
    int32_t createSwitchIslandComponent( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        SwitchIslandState* pState = getSwitchIslandState( reinterpret_cast< ServerSwitchIslandComponent* >( pInstance ) );
        pState->pConfig = static_cast< const ServerSwitchIslandInitData* >( pInitData );
        pState->a = Vector3{};
        pState->b = Vector3{};
        return 0;
    }

    // Example: slot at (10,0,5), identity orientation, toCenterOffset (0,1,0) gives centre
    // (10,1,5) and ends (9,1,5) and (11,1,5). A turned orientation rotates both the offset and the
    // unit x axis, so the segment follows the entity's own x axis through the centre.
    int32_t initializeSwitchIslandComponent( ComponentHeader* pInstance, ComponentContext*, uint32_t )
    {
        ServerSwitchIslandComponent* pComponent = reinterpret_cast< ServerSwitchIslandComponent* >( pInstance );
        SwitchIslandState* pState = getSwitchIslandState( pComponent );
        const Vector3 position = pComponent->slotPosition;
        const Quaternion orientation = pComponent->slotOrientation;
        const Vector3 offset =
            pState->pConfig != nullptr ? rotateVector( orientation, pState->pConfig->toCenterOffset ) : Vector3{};
        const Vector3 centre{ position.x + offset.x, position.y + offset.y, position.z + offset.z, 0.0f };
        const Vector3 x = rotateVector( orientation, Vector3{ 1.0f, 0.0f, 0.0f, 0.0f } );
        pState->a = Vector3{ centre.x - x.x, centre.y - x.y, centre.z - x.z, 0.0f };
        pState->b = Vector3{ centre.x + x.x, centre.y + x.y, centre.z + x.z, 0.0f };
        return 0;
    }

    // For a line the point is projected onto ab and the parameter clamped to [0,1], so a point
    // beyond an end measures to that end. Example: a=(9,1,5), b=(11,1,5), point (12,1,6) gives
    // t=1.5, clamped to 1, closest (11,1,5), result 2. A zero-length segment keeps t at 0 and
    // measures to a.
    float getSwitchSquaredDistance( const ServerSwitchIslandComponent* pComponent, const Vector3& point )
    {
        const SwitchIslandState* pState = getSwitchIslandState( pComponent );
        const Vector3& a = pState->a;
        const Vector3& b = pState->b;
        const bool line = pState->pConfig == nullptr || pState->pConfig->triggerShape == PortalTriggerShape_Line;
        // A circle shape ignores the segment and measures to its midpoint, which is the centre
        // computed at initialize.
        if( !line )
        {
            const Vector3 middle{ 0.5f * ( a.x + b.x ), 0.5f * ( a.y + b.y ), 0.5f * ( a.z + b.z ), 0.0f };
            return squaredDistance( point, middle );
        }
        const Vector3 ab{ b.x - a.x, b.y - a.y, b.z - a.z, 0.0f };
        const float abLength = ab.x * ab.x + ab.y * ab.y + ab.z * ab.z;
        float t = 0.0f;
        if( abLength > 0.0f )
        {
            t = ( ( point.x - a.x ) * ab.x + ( point.y - a.y ) * ab.y + ( point.z - a.z ) * ab.z ) / abLength;
            t = t < 0.0f ? 0.0f : ( t > 1.0f ? 1.0f : t );
        }
        const Vector3 closest{ a.x + ab.x * t, a.y + ab.y * t, a.z + ab.z * t, 0.0f };
        return squaredDistance( point, closest );
    }

    // An unbound connector means no per-player restriction. Bound, the player's byte must be
    // exactly 1; a null array or an id at or above MaxPlayerCount refuses, and the id check comes
    // before the index so the array is never read past its end.
    bool isSwitchUsableBy( const ServerSwitchIslandComponent* pComponent, EntityId player )
    {
        if( !pComponent->connectorActiveForPlayer.isBound() )
        {
            return true;
        }
        const uint8_t* pBytes = static_cast< const uint8_t* >( pComponent->connectorActiveForPlayer.get() );
        // The array has one byte per player entity id, 0 to 3.
        return pBytes != nullptr && player < MaxPlayerCount && pBytes[ player ] == 1u;
    }

    // Without an entity system nothing is reset or written, so every player keeps last tick's
    // value.
    void updateSwitchIslandComponents( const ComponentUpdateRange& range, const ComponentUpdateContext& context )
    {
        if( context.pEntitySystem == nullptr )
        {
            return;
        }
        // The reset must come first: the loop below only ever lowers the value, so without it a
        // player who walked away would keep an old small distance.
        for( ServerPlayerControlComponent* pPlayer :
             context.pEntitySystem->getComponentRange< ServerPlayerControlComponent >() )
        {
            getPlayerControlData( &pPlayer->header )->simulation.speedFactorInput = NoIslandSwitchDistance;
        }
        // Every switch is paired with every player; players with no position or no permission for
        // that switch are skipped, and a player near no usable switch ends the tick at
        // NoIslandSwitchDistance.
        for( const ServerSwitchIslandComponent* pSwitch : range.as< ServerSwitchIslandComponent >() )
        {
            for( ServerPlayerControlComponent* pPlayer :
                 context.pEntitySystem->getComponentRange< ServerPlayerControlComponent >() )
            {
                const Vector3* pPosition = static_cast< const Vector3* >( pPlayer->connectorPosition.get() );
                if( pPosition == nullptr || !isSwitchUsableBy( pSwitch, pPlayer->header.entityId ) )
                {
                    continue;
                }
                float& distance = getPlayerControlData( &pPlayer->header )->simulation.speedFactorInput;
                const float d = getSwitchSquaredDistance( pSwitch, *pPosition );
                distance = d < distance ? d : distance;
            }
        }
    }

    // Only the first destination slot (index 0) is compared. The reach is squared to match the
    // squared distance, so 3 voxels means a squared distance of at most 9.
    bool isSwitchTravelReachable( const ServerSwitchIslandComponent* pSwitch, EntityId player, const Vector3& position,
                                  uint8_t clusterId, uint8_t islandId )
    {
        return pSwitch->slotClusterId[ 0 ] == clusterId && pSwitch->slotIslandId[ 0 ] == islandId &&
               isSwitchUsableBy( pSwitch, player ) &&
               getSwitchSquaredDistance( pSwitch, position ) <= IslandSwitchTravelReach * IslandSwitchTravelReach;
    }

    // The device is checked first: mirror requests pass unchecked, portal requests go on, anything
    // else is refused. A portal request to the current planet, cluster and island is AlreadyThere
    // before any switch is sought. A request to another planet, or one made without an entity
    // system, finds no switch. Otherwise the first switch that leads to the requested island, is
    // usable by the player and lies within reach allows the request.
    ClientTravelCheck checkClientTravelRequest( const EntitySystem* pEntities, EntityId player, const Vector3& position,
                                                IslandReference here, const TravelAction& request )
    {
        switch( uint32_t( request.device ) )
        {
            case MeansOfTransportation_MagicMirror:
                return ClientTravelCheck::Allowed;
            case MeansOfTransportation_Portal:
                break;
            default:
                return ClientTravelCheck::NotAClientsDevice;
        }
        if( request.planetId == here.planetId && request.clusterId == here.clusterId &&
            request.islandId == here.islandId )
        {
            return ClientTravelCheck::AlreadyThere;
        }
        if( pEntities == nullptr || request.planetId != here.planetId )
        {
            return ClientTravelCheck::NoSwitchInReach;
        }
        for( const ServerSwitchIslandComponent* pSwitch : pEntities->getComponentRange< ServerSwitchIslandComponent >() )
        {
            if( isSwitchTravelReachable( pSwitch, player, position, request.clusterId, request.islandId ) )
            {
                return ClientTravelCheck::Allowed;
            }
        }
        return ClientTravelCheck::NoSwitchInReach;
    }
}  // namespace quor
