/*
 * Turns spawn and destroy events into calls on the island's entity spawner. handle reads the
 * event's type signature and passes its payload on. appendHandledEventTypes names the two
 * signatures the handler accepts. Before a spawn event is passed on, it is widened into a full
 * EntitySpawnDescription, and the fields it does not carry get values that
 * EntitySpawnerImpl::buildCreationParameter treats as unset.
 */
#include "vx_island/sources/global/entity_event_handler.h"

#include "eventsystem/sources/global/event_data.h"
#include "server_components/sources/global/gameplay_accessors.h"

#include <limits>

namespace quor
{
    namespace
    {
        // The event's fields; everything the event does not carry stays at its "none" value.
        EntitySpawnDescription makeSpawnDescription( const SpawnEventData& event )
        {
            EntitySpawnDescription description{};
            description.templateCrc = event.entityTemplate;
            description.position = event.position;
            description.orientation = event.orientation;
            // x is NaN, so buildCreationParameter's finiteness check rejects this vector and no
            // target position parameter is set.
            description.targetPosition = Vector3{ std::numeric_limits< float >::quiet_NaN(), 0.0f, 0.0f, 0.0f };
            description.spawnerId = event.spawner;
            description.targetId = event.target;
            description.clusterId = event.clusterId;
            description.islandId = event.islandId;
            // An affiliation of -1 is left out by buildCreationParameter. A negative island level
            // makes it use the spawner's own island level.
            description.affiliation = -1;
            description.age = event.age;
            description.sceneGroupMask = 1u;
            description.islandLevel = -1.0f;
            description.islandArea = 5u;
            description.entityPoolId = 0u;
            description.projectileSpeed = event.projectileSpeed;
            return description;
        }
    }  // namespace

    void EntityEventHandler::handle( const EventHeader* pEvent )
    {
        if( pSpawner == nullptr )
        {
            return;
        }
        switch( pEvent->type )
        {
        // Precondition: pData points at the payload type that matches this signature; the
        // static_cast relies on it.
        case SpawnEventData::SignatureCrc:
            pSpawner->createEntityFromSpawnDescription(
                makeSpawnDescription( *static_cast< const SpawnEventData* >( pEvent->pData ) ) );
            break;
        case DestroyEventData::SignatureCrc:
        {
            const DestroyEventData* pDestroy = static_cast< const DestroyEventData* >( pEvent->pData );
            pSpawner->destroyEntity( pDestroy->entityId, pDestroy->dropLoot );
            break;
        }
        default:
            break;
        }
    }

    void EntityEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( DestroyEventData::SignatureCrc );
        pList->append( SpawnEventData::SignatureCrc );
    }
}  // namespace quor
