/*
 * Forwards the island's gameplay events to an IslandServerMetricsCollector. The constructor names
 * the handler after the collector's pName and keeps the collector. handle matches the event's type
 * against each payload's SignatureCrc, casts pData to that payload type and calls the matching
 * collector entry point. appendHandledEventTypes lists the same six types, so the event system
 * delivers only those; a type that reaches handle without a case is ignored.
 */
#include "game_metrics/sources/global/metrics_collector_event_handler.h"

#include "game_metrics/sources/global/metrics_state.h"

#include "eventsystem/sources/global/event_data.h"

namespace quor
{
    // pMetricsCollector must be non-null, because its name is read before the body runs.
    MetricsCollectorEventHandler::MetricsCollectorEventHandler( IslandServerMetricsCollector* pMetricsCollector )
        : EventHandler( pMetricsCollector->pName ), pCollector( pMetricsCollector )
    {
    }

    void MetricsCollectorEventHandler::handle( const EventHeader* pEvent )
    {
        // Each static_cast below is valid only because the type signature identifies the payload
        // struct. A case added here must also be appended in appendHandledEventTypes, or that
        // event is never delivered.
        switch( pEvent->type )
        {
        case GameplayEventData::SignatureCrc:
        {
            const GameplayEventData* pData = static_cast< const GameplayEventData* >( pEvent->pData );
            pCollector->handleGameplayEvent( pData->type, pData->sourceEntityId, pData->targetEntityId,
                                             pData->voxelType );
            break;
        }
        case PlaceEventData::SignatureCrc:
        {
            const PlaceEventData* pData = static_cast< const PlaceEventData* >( pEvent->pData );
            pCollector->handlePlace( pData->entityId, pData->placedVoxelType, pData->placedTemplate );
            break;
        }
        case EquipmentEquippedEventData::SignatureCrc:
        {
            const EquipmentEquippedEventData* pData = static_cast< const EquipmentEquippedEventData* >( pEvent->pData );
            // Equip and unequip share one collector call, told apart by the first argument. The
            // slot is converted from its raw value to EquipmentSlotType.
            pCollector->handleEquipment( true, pData->entityId, EquipmentSlotType( pData->equipmentSlotType ),
                                         pData->itemId );
            break;
        }
        case EquipmentUnequippedEventData::SignatureCrc:
        {
            const EquipmentUnequippedEventData* pData =
                static_cast< const EquipmentUnequippedEventData* >( pEvent->pData );
            pCollector->handleEquipment( false, pData->entityId, EquipmentSlotType( pData->equipmentSlotType ),
                                         pData->itemId );
            break;
        }
        case HitEffectEventData::SignatureCrc:
        {
            const HitEffectEventData* pData = static_cast< const HitEffectEventData* >( pEvent->pData );
            pCollector->handleHitEffect( pData->sourceId, pData->impactOriginalSpawnerEntityId, pData->targetId,
                                         pData->sourceItemId, pData->damage,
                                         DamageEffectiveness( pData->damageEffectiveness ), pData->pushbackValue,
                                         pData->hitEffectEventFlags );
            break;
        }
        case TravelEventData::SignatureCrc:
        {
            const TravelEventData* pData = static_cast< const TravelEventData* >( pEvent->pData );
            // Only the first means of transport (the portal) is reported; keep larger values from wrapping to it.
            const uint8_t device = pData->device > 0xffu ? uint8_t( 0xffu ) : uint8_t( pData->device );
            pCollector->handleTravel( device, pData->triggeredPlayerId );
            break;
        }
        default:
            break;
        }
    }

    void MetricsCollectorEventHandler::appendHandledEventTypes( EventTypeList* pList ) const
    {
        pList->append( GameplayEventData::SignatureCrc );
        pList->append( PlaceEventData::SignatureCrc );
        pList->append( EquipmentEquippedEventData::SignatureCrc );
        pList->append( EquipmentUnequippedEventData::SignatureCrc );
        pList->append( HitEffectEventData::SignatureCrc );
        pList->append( TravelEventData::SignatureCrc );
    }
}  // namespace quor
