#pragma once

// How an enemy node function reaches its enemy and its leaf's record: a context of another kind, or a record of
// another type than the one the function reads, is refused (null) instead of read beyond its end.

#include "enemy_behavior/sources/global/enemy_action_params.h"
#include "enemy_behavior/sources/global/enemy_control_component.h"
#include "enemy_behavior/sources/global/enemy_movement.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/voxel_queries.h"

#include <cmath>

namespace quor
{
    // The enemy host context with its enemy and state, or null.
    inline EnemyBTHostContext* asEnemyHost( BTContextBase* pContext )
    {
        EnemyBTHostContext* pHost = pContext != nullptr && pContext->crc == EnemyBTHostContextCrc
                                        ? reinterpret_cast< EnemyBTHostContext* >( pContext )
                                        : nullptr;
        return pHost != nullptr && pHost->pEnemy != nullptr && pHost->pData != nullptr ? pHost : nullptr;
    }

    // The record when its signature is the type's, else null.
    template< typename T >
    const T* enemyRecordOf( const BTNodeParamBase* pParameter )
    {
        return pParameter != nullptr && pParameter->crc == getReflectionType< T >()->signatureCrc
                   ? static_cast< const T* >( pParameter )
                   : nullptr;
    }

    // The enemy of a node function's call and what the node functions read and write of it.
    struct EnemyNodeScope
    {
        EnemyBTHostContext& context;
        EnemyServerControlComponent* pEnemy;
        EnemyControlState& data;
        const EnemyServerControlComponent::InitData& config;

        explicit EnemyNodeScope( EnemyBTHostContext& host )
            : context( host ), pEnemy( host.pEnemy ), data( *host.pData ), config( getEnemyConfig( host.pData ) )
        {
        }

        const EnemyUpdateServices* services() const { return context.pServices; }
        PositionProvider* positions() const { return services() != nullptr ? services()->pPositions : nullptr; }
        Vector3 position() const { return getEnemyPosition( pEnemy ); }
        EntityId id() const { return pEnemy->header.entityId; }
        float dt() const { return context.timeStep; }
        float& actionTimer() { return data.actionTimer(); }
        void setFlag( uint16_t flag, bool on )
        {
            pEnemy->socketFlags = uint16_t( on ? ( pEnemy->socketFlags | flag ) : ( pEnemy->socketFlags & ~flag ) );
        }
        bool hasFlag( uint16_t flag ) const { return ( pEnemy->socketFlags & flag ) != 0u; }

        bool entityPosition( EntityId entity, Vector3* pPosition ) const
        {
            return entity != InvalidEntityId && positions() != nullptr &&
                   positions()->getEntityTransform( pPosition, nullptr, entity, CurrentTransformKey );
        }
        // The top of the ground straight below the point.
        bool ground( const Vector3& point, float* pHeight ) const
        {
            const ChunkHandler* pVoxels = services() != nullptr ? services()->pVoxels : nullptr;
            return pVoxels != nullptr && std::isfinite( point.x ) && std::isfinite( point.y ) &&
                   std::isfinite( point.z ) && VoxelWorld::getGroundHeight( pHeight, point, nullptr, pVoxels );
        }
        // The attack the tree selected, or null when none is (or the index is beyond the configuration's).
        const ServerAttackDescription* selectedAttack() const
        {
            const int32_t index = data.selectedAttackIndex;
            return index >= 0 && uint64_t( index ) < config.attacks.count && config.attacks.pData != nullptr
                       ? &config.attacks.pData[ index ]
                       : nullptr;
        }
        EnemyMoveContext moveContext() const
        {
            static const EnemyUpdateServices s_none{};
            return EnemyMoveContext{ pEnemy, &data, &config, context.pUpdate,
                                     services() != nullptr ? services() : &s_none, dt() };
        }
    };

    // The id of the impact the enemy's ImpactId connector names, or false.
    inline bool getEnemyImpactId( const EnemyServerControlComponent* pEnemy, uint32_t* pImpactId )
    {
        const uint32_t* pId = static_cast< const uint32_t* >( pEnemy->connectorImpactId.get() );
        if( pId == nullptr )
        {
            return false;
        }
        *pImpactId = *pId;
        return true;
    }
}  // namespace quor
