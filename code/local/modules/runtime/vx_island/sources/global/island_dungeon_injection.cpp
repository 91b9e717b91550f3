/*
 * Adapts the live island to the dungeon injection's interface. Each override forwards to one of
 * the held parts: the entity system, the spawner, the blocking components, the chunk marker or the
 * planet layout. When the needed part is absent, it answers a neutral value instead (0,
 * InvalidEntityId or null). collectProtectedEntities walks every entity record once per protected
 * component kind, then once more for item holders, so the result keeps the kinds' listed order.
 */
#include "vx_island/sources/global/island_dungeon_injection.h"

#include "vx_island/sources/global/island_saving.h"

#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/entity_template.h"
#include "server_components/sources/global/gameplay_accessors.h"
#include "server_components/sources/global/server_component_types.h"
#include "vx_world/sources/global/island_layout.h"

namespace quor
{
    namespace
    {
        // What an injected dungeon must never bury, in the order they are listed.
        constexpr uint32_t ProtectedComponentTypes[] = { ServerPortalComponent::TypeCrc,
                                                         ServerSwitchIslandComponent::TypeCrc,
                                                         ServerLandingPadComponent::TypeCrc, NPCControlComponent::TypeCrc };

        // A linear scan over what is collected so far. It keeps an entity holding several
        // protected components from being listed twice.
        bool isListed( const EntityId* pEntities, uint32_t count, EntityId entity )
        {
            for( uint32_t i = 0u; i < count; ++i )
            {
                if( pEntities[ i ] == entity )
                {
                    return true;
                }
            }
            return false;
        }
    }  // namespace

    uint32_t IslandDungeonInjectionEntities::collectProtectedEntities( EntityId* pEntities, uint32_t capacity )
    {
        const EntitySystem* pSystem = m_parts.pEntities;
        if( pSystem == nullptr || pSystem->pEntityRecords == nullptr )
        {
            return 0u;
        }
        // With four listed kinds, the loop below makes passes 0 to 3 for them and pass 4 for
        // inventories.
        constexpr uint32_t KindCount = sizeof( ProtectedComponentTypes ) / sizeof( ProtectedComponentTypes[ 0 ] );
        uint32_t count = 0u;
        // One pass per kind keeps the listed order; the last pass takes the holders of items.
        for( uint32_t kind = 0u; kind <= KindCount; ++kind )
        {
            // The extra pass reuses the same walk with the inventory type. For example, a landing
            // pad that is also an NPC enters at pass 2 and is skipped at pass 3.
            const uint32_t typeCrc = kind < KindCount ? ProtectedComponentTypes[ kind ] : ServerInventoryComponent::TypeCrc;
            // Without the item callback, inventory holders are never protected, and the list ends
            // after the listed kinds.
            if( kind == KindCount && m_parts.hasItems == nullptr )
            {
                break;
            }
            for( uint64_t id = 0u; id < pSystem->entityIdCount; ++id )
            {
                // Record slots are indexed by the raw id, so the slot number is taken as the
                // entity id.
                const EntityRecord& record = pSystem->pEntityRecords[ id ];
                const EntityId entity = EntityId( id );
                if( record.inUse == 0u ||
                    EntityTemplate::findComponent( pSystem->getTemplateData( record.templateCrc ), typeCrc ) == nullptr ||
                    ( kind == KindCount && !m_parts.hasItems( m_parts.pItemsContext, entity ) ) ||
                    isListed( pEntities, count, entity ) )
                {
                    continue;
                }
                // Checked before writing, so the array is never written past capacity; with
                // capacity 0 the first match returns 0. Later kinds are dropped once it is full.
                if( count == capacity )
                {
                    return count;
                }
                pEntities[ count++ ] = entity;
            }
        }
        return count;
    }

    EntityId IslandDungeonInjectionEntities::findBlockingEntityAtBlockIndex( VoxelIndex index )
    {
        return quor::findBlockingEntityAtBlockIndex( m_parts.blocking, index );
    }

    uint32_t IslandDungeonInjectionEntities::getEntityTemplateCrc( EntityId entity )
    {
        // A freed slot answers 0 just like an unknown id or a missing entity system.
        const EntityRecord* pRecord = m_parts.pEntities != nullptr ? m_parts.pEntities->getRecord( entity ) : nullptr;
        return pRecord != nullptr && pRecord->inUse != 0u ? pRecord->templateCrc : 0u;
    }

    EntityId IslandDungeonInjectionEntities::createEntity( const GeneratedEntity& entity )
    {
        // The generated entity's own creation parameter is handed over by address, so the spawner
        // reads it in place.
        return m_parts.pSpawner != nullptr ? m_parts.pSpawner->createEntity( entity.templateCRC, &entity.creationParameter )
                                           : InvalidEntityId;
    }

    void IslandDungeonInjectionEntities::markChunkAtEntityChanged( EntityId entity )
    {
        if( m_parts.pChunkMarker != nullptr && entity != InvalidEntityId )
        {
            // The marker takes a 16-bit id, so the entity id is narrowed to it. InvalidEntityId is
            // filtered out first.
            m_parts.pChunkMarker->markChunkAtEntityChanged( uint16_t( entity ) );
        }
    }

    const IslandClusterNode* IslandDungeonInjectionEntities::findIslandNode( uint8_t clusterId, uint8_t islandId )
    {
        return m_parts.pLayout != nullptr ? IslandPlanetInfo::findIsland( clusterId, islandId, m_parts.pLayout )
                                          : nullptr;
    }

    void IslandDungeonInjectionEntities::destroyEntity( EntityId entityId, uint32_t )
    {
        // Whatever a chamber buries goes without dropping its loot into the new dungeon.
        if( m_parts.pSpawner != nullptr )
        {
            m_parts.pSpawner->destroyEntity( entityId, false );
        }
    }
}  // namespace quor
