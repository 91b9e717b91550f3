/*
 * Implements the collision component's callbacks. bindConfig runs at create: it clears the
 * handles, stores the init data and rejects more than MaxCollider colliders. setEnabled runs at
 * initialize and updateAll runs each tick; both read Active and pass the wanted state to
 * updateColliders, which adds or removes the listed colliders in the island's CollSystem.
 * removeColliders runs at shutdown. The flag collidersInSystem is shared state: every path
 * compares it with the wanted state and updates it, so repeated calls with the same state do
 * nothing.
 */
#include "collision/sources/global/collision_component.h"

#include "collision/sources/global/coll_system.h"

#include "server_components/sources/global/island_component_context.h"

#include "base/sources/global/trace.h"

#include <atomic>

namespace quor
{
    namespace
    {
        // Starts as unregistered; registerType writes the real index through the pointer passed in
        // registerCollisionComponentType.
        uint64_t s_collisionTypeIndex = ComponentTypeRegistry::UnregisteredIndex;

        // Generates CollisionComponentTables from the member list; registration later reads its
        // socket, connector and slot tables.
        QUOR_COMPONENT_TABLES( CollisionComponent, QUOR_COLLISION_COMPONENT_MEMBERS );

        // The exchange returns the previous value, so only the first caller on any thread emits
        // the warning.
        std::atomic< bool > s_reportedForeignContext{ false };

        // The island's collision system; none under a context that is not the island's (a test world's plain
        // one), which is traced once: the colliders then stay out of any system.
        CollSystem* getCollisionSystem( ComponentContext* pContext )
        {
            const IslandComponentContext* pIsland = getIslandComponentContext( pContext );
            // A null context gives no system and no warning; only a context that is not an
            // island's is reported.
            if( pIsland == nullptr && pContext != nullptr &&
                !s_reportedForeignContext.exchange( true, std::memory_order_relaxed ) )
            {
                traceWarning( "[CollisionComponent] Component context is not an island's: no collision system\n" );
            }
            return pIsland != nullptr ? pIsland->pCollisionSystem : nullptr;
        }

        uint32_t getColliderCount( const CollisionComponent::InitData* pInitData )
        {
            // Missing init data counts as zero colliders, so the loops below do nothing.
            return pInitData != nullptr ? pInitData->collider.list.count : 0u;
        }
    }  // namespace

    bool CollisionComponent::readActive() const
    {
        if( !connectorActive.isBound() )
        {
            return true;
        }
        // A bound connector that yields no value reads as inactive.
        const void* pValue = connectorActive.get();
        // A flag byte from content is not always 0 or 1.
        return pValue != nullptr && *static_cast< const uint8_t* >( pValue ) != 0u;
    }

    int32_t CollisionComponent::bindConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* )
    {
        CollisionComponent* pComponent = reinterpret_cast< CollisionComponent* >( pInstance );
        // Handles are cleared before anything is added, so a later removal never passes a stale
        // handle.
        for( PoolHandle& handle : pComponent->handles )
        {
            handle = PoolHandleNone;
        }
        pComponent->pInitData = static_cast< const InitData* >( pInitData );
        pComponent->collidersInSystem = false;
        // A nonzero result fails creation; for example, five listed colliders exceed MaxCollider
        // of 4 and return 1.
        return getColliderCount( pComponent->pInitData ) > Config::MaxCollider ? 1 : 0;
    }

    int32_t CollisionComponent::setEnabled( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t )
    {
        CollisionComponent* pComponent = reinterpret_cast< CollisionComponent* >( pInstance );
        CollSystem* pSystem = getCollisionSystem( pContext );
        updateColliders( pComponent, pSystem, pComponent->readActive() );
        return 0;
    }

    void CollisionComponent::removeColliders( ComponentHeader* pInstance, ComponentContext* pContext )
    {
        CollisionComponent* pComponent = reinterpret_cast< CollisionComponent* >( pInstance );
        if( !pComponent->collidersInSystem )
        {
            return;
        }
        // The flag is cleared before the early returns, so a second shutdown call returns at the
        // check above.
        pComponent->collidersInSystem = false;
        CollSystem* pSystem = getCollisionSystem( pContext );
        const InitData* pInitData = pComponent->pInitData;
        if( pInitData == nullptr || !pInitData->addColliderToSystem || pSystem == nullptr )
        {
            return;
        }
        const uint32_t count = getColliderCount( pInitData );
        // The index is also bounded by MaxCollider, so reads of handles stay inside the array.
        for( uint32_t index = 0u; index < count && index < Config::MaxCollider; ++index )
        {
            pSystem->removeCollider( pComponent->handles[ index ], pComponent->header.entityId );
            pComponent->handles[ index ] = PoolHandleNone;
        }
    }

    void CollisionComponent::updateColliders( CollisionComponent* pComponent, CollSystem* pSystem, bool wanted )
    {
        // Because setEnabled and updateAll both pass through this check, a tick that reads the
        // same Active value adds nothing a second time.
        if( pComponent->collidersInSystem == wanted )
        {
            return;
        }
        // The state is recorded even when there is no system or init data, so the call is not
        // retried later with the same wanted value.
        pComponent->collidersInSystem = wanted;
        const InitData* pInitData = pComponent->pInitData;
        if( pInitData == nullptr || !pInitData->addColliderToSystem || pSystem == nullptr )
        {
            return;
        }
        const uint32_t count = getColliderCount( pInitData );
        const uint16_t owner = pComponent->header.entityId;
        for( uint32_t index = 0u; index < count && index < Config::MaxCollider; ++index )
        {
            if( !wanted )
            {
                // Removal passes every stored handle in range, including handles that were left as
                // PoolHandleNone.
                pSystem->removeCollider( pComponent->handles[ index ], owner );
                pComponent->handles[ index ] = PoolHandleNone;
                continue;
            }
            const ColliderData* pRecord = getColliderArrayEntry( pInitData->collider, index );
            PoolHandle handle = PoolHandleNone;
            if( pRecord != nullptr )
            {
                // type holds the record's SignatureCrc, which selects the matching record type to
                // cast to. Every other type takes the default branch and keeps PoolHandleNone.
                switch( pRecord->type )
                {
                case AABBColliderData::SignatureCrc:
                    handle = pSystem->addAabbCollider( *static_cast< const AABBColliderData* >( pRecord ), owner );
                    break;
                case CapsuleColliderData::SignatureCrc:
                    handle =
                        pSystem->addCapsuleCollider( *static_cast< const CapsuleColliderData* >( pRecord ), owner );
                    break;
                case SphereColliderData::SignatureCrc:
                    handle = pSystem->addSphereCollider( *static_cast< const SphereColliderData* >( pRecord ), owner );
                    break;
                default:
                    break;
                }
            }
            // The handle is stored even when it is none, so removal can later walk the same index
            // range.
            pComponent->handles[ index ] = handle;
        }
    }

    void CollisionComponent::updateAll( ComponentRange< CollisionComponent > components, CollSystem* pSystem )
    {
        for( CollisionComponent* pComponent : components )
        {
            // An unbound Active keeps what the initialize callback gave it.
            if( pComponent->connectorActive.isBound() )
            {
                // Each tick re-reads Active, and updateColliders acts only when the value differs
                // from collidersInSystem.
                updateColliders( pComponent, pSystem, pComponent->readActive() );
            }
        }
    }

    uint64_t getCollisionComponentTypeId() { return s_collisionTypeIndex; }

    uint64_t registerCollisionComponentType( ComponentTypeRegistry* pRegistry )
    {
        const ComponentMemberTables& tables = CollisionComponentTables::tables;
        // bindConfig, setEnabled and removeColliders are passed as the create, initialize and
        // shutdown callbacks; the two nullptr arguments leave the remaining callbacks unset.
        return pRegistry->registerType( &s_collisionTypeIndex, sizeof( CollisionComponent ), tables.socketCount,
                                        tables.pSockets, tables.connectorCount, tables.pConnectors, tables.slotCount,
                                        tables.pSlots, &CollisionComponent::bindConfig,
                                        &CollisionComponent::setEnabled, &CollisionComponent::removeColliders, nullptr,
                                        nullptr, CollisionComponent::TypeCrc, CollisionComponent::pName );
    }
}  // namespace quor
