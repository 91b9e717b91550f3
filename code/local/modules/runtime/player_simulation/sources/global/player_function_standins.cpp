/*
 * Gives a player behaviour-tree function table working Movement and Idle entries.
 * installPlayerFunctionStandIns overwrites those two slots, indexed by PlayerControlBTFunctions,
 * with local node functions. Each node function first recovers the player context from the generic
 * base by its crc tag. Movement hands the tick to updatePlayerCharacterMovement, and Idle sets the
 * idle or fly-idle action.
 */
#include "player_simulation/sources/global/player_function_standins.h"

#include "behaviortree/sources/global/bt_function_tables.h"
#include "player_simulation/sources/global/player_simulation.h"

namespace quor
{
    namespace
    {
        // The crc tag is the only check before the cast. A null context or one of another host
        // yields null, so callers fail the node instead of reading a foreign layout.
        PlayerControlBTContext* asPlayerContext( BTContextBase* pContext )
        {
            return pContext != nullptr && pContext->crc == PlayerBTHostContextCrc
                       ? reinterpret_cast< PlayerControlBTContext* >( pContext )
                       : nullptr;
        }

        BTNodeState movementStandIn( BTContextBase* pBase, BTNodeParamBase* )
        {
            PlayerControlBTContext* pContext = asPlayerContext( pBase );
            if( pContext == nullptr || pContext->pState == nullptr )
            {
                return BTNodeState_Failed;
            }
            // Only a movement result of 2 counts as success; 1 (no state, input, voxels or
            // gravity) and any other value fail the node.
            return updatePlayerCharacterMovement( pContext, false ) == 2u ? BTNodeState_Success : BTNodeState_Failed;
        }

        BTNodeState idleStandIn( BTContextBase* pBase, BTNodeParamBase* )
        {
            PlayerControlBTContext* pContext = asPlayerContext( pBase );
            if( pContext == nullptr || pContext->pState == nullptr )
            {
                return BTNodeState_Failed;
            }
            PlayerCSPState& csp = pContext->pState->csp;
            // A player on the ground idles unless its action is still InAir_Up, which this node
            // leaves alone. In the air, only a flying player idles, as FlyIdle.
            if( !isPlayerInAir( *pContext->pState, pContext->pVoxels ) && csp.currentAction != PlayerAction_InAir_Up )
            {
                csp.currentAction = PlayerAction_Idle;
                csp.moveAction = PlayerAction_Idle;
                return BTNodeState_Success;
            }
            if( pContext->pState->isFlying )
            {
                csp.currentAction = PlayerAction_FlyIdle;
                csp.moveAction = PlayerAction_FlyIdle;
                return BTNodeState_Success;
            }
            return BTNodeState_Failed;
        }

        void replaceEntry( BTFunctionTable* pTable, playercontrol::PlayerControlBTFunctions function,
                           BTNodeFunction pFunction )
        {
            const uint32_t index = uint32_t( function );
            // An index past the table's count, or a table without entries, is skipped without
            // notice.
            if( pTable->pEntries != nullptr && index < pTable->count )
            {
                pTable->pEntries[ index ].function = pFunction;
            }
        }
    }  // namespace

    void installPlayerFunctionStandIns( BTFunctionTable* pTable )
    {
        // In a table shorter than PlayerFunctionCount, Movement or Idle could be out of range, so
        // neither entry is replaced.
        if( pTable == nullptr || pTable->count < PlayerFunctionCount )
        {
            return;
        }
        replaceEntry( pTable, playercontrol::PlayerControlBTFunctions::Movement, &movementStandIn );
        replaceEntry( pTable, playercontrol::PlayerControlBTFunctions::Idle, &idleStandIn );
    }
}  // namespace quor
