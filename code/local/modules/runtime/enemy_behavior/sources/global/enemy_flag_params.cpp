/*
 * Implements the enemy flag records' operations. applyEnemyFlagChanges folds an ordered list of
 * set or clear changes into a 16-bit flag word. setEnemyFlags and resetEnemyFlags pair through the
 * enemy's action stack, keyed by the record's address, so that a reset restores the word saved by
 * the matching set.
 */
#include "enemy_behavior/sources/global/enemy_flag_params.h"

#include "behaviortree/sources/global/bt_function_tables.h"

namespace quor
{
    uint16_t applyEnemyFlagChanges( uint16_t flags, const ds::DynamicArray< EnemySetFlagParam >& changes )
    {
        // An array with no data counts as no changes: the flags come back as given.
        if( changes.pData == nullptr )
        {
            return flags;
        }
        for( uint32_t index = 0u; index < changes.count; ++index )
        {
            const EnemySetFlagParam& change = changes.pData[ index ];
            // Later changes win, so {Visible on, Visible off} leaves Visible clear. A flag value
            // with several bits sets or clears all of them; the result is cut back to 16 bits.
            flags = change.newValue ? uint16_t( flags | change.flag ) : uint16_t( flags & ~uint32_t( change.flag ) );
        }
        return flags;
    }

    void setEnemyFlags( EnemyServerControlComponent* pEnemy, EnemyControlState* pData, const EnemySetFlagsParam& param )
    {
        if( param.useUnwindStack )
        {
            // The word is saved before the changes are applied, so the entry holds the flags as
            // they were before this set.
            EnemyActionStack::push( pData, uint32_t( EnemyBtFunctions::ResetFlags ), &param, pEnemy->socketFlags );
        }
        pEnemy->socketFlags = applyEnemyFlagChanges( pEnemy->socketFlags, param.flagChanges );
    }

    void resetEnemyFlags( EnemyServerControlComponent* pEnemy, EnemyControlState* pData,
                          const EnemySetFlagsParam& param )
    {
        if( !param.useUnwindStack )
        {
            return;
        }
        const uint32_t function = uint32_t( EnemyBtFunctions::ResetFlags );
        if( const EnemyActionStackEntry* pEntry = EnemyActionStack::find( pData, function, &param ) )
        {
            // The whole saved word is written back, so flag changes other records made since the
            // set are undone as well.
            pEnemy->socketFlags = uint16_t( pEntry->savedValue );
            EnemyActionStack::remove( pData, function, &param );
        }
    }
}  // namespace quor
