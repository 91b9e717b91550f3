#pragma once

// How an enemy node function reaches its enemy and its leaf's record: a context of another kind, or a record of
// another type than the one the function reads, is refused (null) instead of read beyond its end.

#include "gameplay_components/sources/global/enemy_control_component.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "dataschema/sources/global/reflection_declaration.h"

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
