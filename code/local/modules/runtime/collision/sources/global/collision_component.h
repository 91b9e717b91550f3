#pragma once

// The "Collision Component": puts the colliders its creation data lists into the island's collision system while
// its Active connector says so (unbound: always), and takes them out at shutdown. Only AABB, Capsule and Sphere
// colliders enter the system; the others keep the none handle.

#include "collision/sources/global/collider_data.h"

#include "entity/sources/global/component_member_list.h"
#include "entity/sources/global/component_range.h"
#include "entity/sources/global/component_type_registry.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct CollSystem;

#define QUOR_COLLISION_COMPONENT_MEMBERS( SOCKET, COMPUTED_SOCKET, CONNECTOR, SLOT )                                  \
    CONNECTOR( Active, 40u, Read )
    struct CollisionComponent
    {
        static constexpr uint32_t TypeCrc = 0x1c603c1fu;
        static constexpr const char* pName = "Collision Component";
        QUOR_COMPONENT_ENUMS( QUOR_COLLISION_COMPONENT_MEMBERS )

        struct Config
        {
            static constexpr uint32_t MaxCollider = 4u;
        };

        struct InitData : EntityComponent
        {
            bool addColliderToSystem;
            ColliderArray collider;
        };
        static_assert( sizeof( InitData ) == 40u );

        ComponentHeader header;
        const InitData* pInitData;
        ComponentConnector connectorActive;  // a bool
        bool collidersInSystem;
        PoolHandle handles[ Config::MaxCollider ];  // PoolHandleNone: that collider is not in the system

        // Create: no collider in the system yet; fails for more than MaxCollider colliders.
        static int32_t bindConfig( ComponentHeader* pInstance, const void* pInitData, const EntityTemplate* pTemplate );
        // Initialize: enters the system when Active is unbound or true.
        static int32_t setEnabled( ComponentHeader* pInstance, ComponentContext* pContext, uint32_t parameterMask );
        // Shutdown: leaves the system.
        static void removeColliders( ComponentHeader* pInstance, ComponentContext* pContext );
        // Puts the colliders in or takes them out when the wanted state differs from the current one.
        static void updateColliders( CollisionComponent* pComponent, CollSystem* pSystem, bool wanted );
        // Once per island tick: every live component with a bound Active follows it.
        static void updateAll( ComponentRange< CollisionComponent > components, CollSystem* pSystem );

        bool readActive() const;
    };
    static_assert( offsetof( CollisionComponent, pInitData ) == 32u );

    uint64_t getCollisionComponentTypeId();
    uint64_t registerCollisionComponentType( ComponentTypeRegistry* pRegistry );
}  // namespace quor
