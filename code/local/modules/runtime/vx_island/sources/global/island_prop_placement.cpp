/*
 * Answers the impact code's prop-placement questions for one island. A blocking-shape test runs
 * against the island's voxel world and event state through a short-lived IslandWorldBlocking. A
 * player's placement turn is read from its player control component. Both methods read pIsland and
 * pEntities at call time, so the service can be set up before the island plays and gives its
 * fallbacks until then.
 */
#include "vx_island/sources/global/island_prop_placement.h"

#include "vx_island/sources/global/island_entity_system.h"
#include "vx_island/sources/global/island_playing.h"
#include "vx_island/sources/global/island_server.h"
#include "gameplay_components/sources/global/gameplay_component_data.h"
#include "world_blocking/sources/global/world_blocking.h"
#include "vx_world_sync/sources/global/island_world_blocking.h"

namespace quor
{
    bool IslandPropPlacementService::canPlaceBlockingShape( const WorldBlockingCommonInitData& data,
                                                            const Vector3& position, const Quaternion& orientation,
                                                            uint16_t user )
    {
        IslandPlaying* pPlaying = pIsland != nullptr ? pIsland->pPlaying : nullptr;
        // The world and its events both live in the island's Playing state; without that state, or
        // without its voxel world, no shape can be placed.
        if( pPlaying == nullptr || pPlaying->voxels.pWorld == nullptr )
        {
            return false;
        }
        // Built per call on the stack, so it holds only what the current Playing state points to.
        IslandWorldBlocking blocking( pPlaying->voxels.pWorld, &pPlaying->events );
        return quor::canPlaceBlockingShape( &blocking, data, position, orientation, user );
    }

    Quaternion IslandPropPlacementService::getPropPlacementOrientation( EntityId entity )
    {
        ServerEntitySystem* pEntitySystem = pEntities != nullptr ? pEntities->getEntities() : nullptr;
        ServerPlayerControlComponent* pControl =
            pEntitySystem != nullptr
                ? pEntitySystem->getEntitySystem().getComponent< ServerPlayerControlComponent >( entity )
                : nullptr;
        // A missing entity system, an entity without player control, or a control component that
        // is no longer live all give the fixed default orientation {0,0,0,1}.
        if( pControl == nullptr || !isLiveComponent( &pControl->header ) )
        {
            return Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        }
        // The control data sits at PlayerControlDataOffset inside the component, and the turn is
        // taken from its actions.
        return componentMember< ServerPlayerControlData >( pControl, PlayerControlDataOffset )->actions.propPlacementRotation;
    }
}  // namespace quor
