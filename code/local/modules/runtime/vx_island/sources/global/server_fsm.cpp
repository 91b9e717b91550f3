/*
 * Runs a stack of resumable states for an owner through one handler. create leaves the start
 * transition pending, and triggerCondition picks a transition from the top state's table. Each
 * update promotes the pending transition to running, lets it push, pop or begin exiting the top
 * entry, then makes one handler call for the top entry. Enter steps climb from 0, Execute repeats
 * every update, and Exit steps descend to 0 before the entry is popped. A Switch keeps running
 * over several updates until its exits finish; a newer pending transition replaces it.
 */
#include "vx_island/sources/global/server_fsm.h"

#include "base/sources/global/format_string.h"
#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        const char* const s_phaseNames[] = { "Enter", "Execute", "Exit" };

        void beginExit( ServerFsmStackEntry* pEntry )
        {
            // A Switch calls this on every update while the top entry exits, so an exit already
            // under way must keep its step and firstCall.
            if( pEntry->phase != ServerFsmPhase_Exit )
            {
                // The step index stays: the exit steps run from the step reached down to 0.
                pEntry->phase = ServerFsmPhase_Exit;
                pEntry->firstCall = true;
            }
        }
    }

    const char* getServerFsmPhaseName( uint32_t phase )
    {
        // The bound is the array's entry count (3), so phase 3 or higher gives null instead of
        // reading past the array.
        return phase < sizeof( s_phaseNames ) / sizeof( s_phaseNames[ 0 ] ) ? s_phaseNames[ phase ] : nullptr;
    }

    void ServerFsm::create( void* pOwnerObject, ServerFsmHandler stateHandler, const ServerFsmState* pStateTable,
                            uint64_t stateTableCount, const char* pTracePrefix, uint64_t stackLimit )
    {
        // Zeroing gives an empty stack (depth 0) and no running transition; the fields assigned
        // below are the rest.
        memset( this, 0, sizeof( *this ) );
        pOwner = pOwnerObject;
        handler = stateHandler;
        startTransition = ServerFsmTransition{ 0u, 0u, ServerFsmTransitionKind_Switch, "StartTransition" };
        // The start transition lives inside the machine so that this pointer stays valid; with the
        // stack empty, the first update's Switch pushes state 0 at once.
        pPendingTransition = &startTransition;
        pStates = pStateTable;
        stateCount = stateTableCount;
        // A limit of 10 becomes 4, the size of stack; a limit of 0 makes every push fail, the
        // start transition's included.
        stackCapacity = stackLimit < StackCapacity ? stackLimit : StackCapacity;
        copyString( tracePrefix, sizeof( tracePrefix ), pTracePrefix );
    }

    bool ServerFsm::isOnStack( uint64_t state ) const
    {
        return findOnStack( state ) != nullptr;
    }

    const ServerFsmStackEntry* ServerFsm::findOnStack( uint64_t state ) const
    {
        for( uint64_t index = 0u; index < depth; ++index )
        {
            if( stack[ index ].state == state )
            {
                return &stack[ index ];
            }
        }
        return nullptr;
    }

    bool ServerFsm::isHeadingTo( uint64_t state ) const
    {
        return ( pPendingTransition != nullptr && pPendingTransition->targetState == state ) ||
               ( pRunningTransition != nullptr && pRunningTransition->targetState == state );
    }

    void ServerFsm::triggerExternalCondition( uint64_t condition, uint64_t stopCondition, uint64_t stoppedState )
    {
        traceInfo( "[Server] External Condition '%d' Triggered.\n", int32_t( condition ) );
        // A stop condition arriving while stoppedState is already on top is dropped before the top
        // state's table is searched.
        if( condition == stopCondition && isTopState( stoppedState ) )
        {
            return;
        }
        triggerCondition( condition );
    }

    void ServerFsm::triggerCondition( uint64_t condition )
    {
        if( depth == 0u )
        {
            return;
        }
        // Only the top state's transitions are searched; during a Switch the top changes as states
        // exit, so a condition can select differently from update to update.
        const ServerFsmState& top = pStates[ stack[ depth - 1u ].state ];
        for( uint64_t index = 0u; index < top.transitionCount; ++index )
        {
            const ServerFsmTransition* pTransition = &top.pTransitions[ index ];
            if( pTransition->condition != condition )
            {
                continue;
            }
            // Asking twice for the same target changes nothing.
            if( ( pPendingTransition != nullptr && pPendingTransition->targetState == pTransition->targetState ) ||
                ( pRunningTransition != nullptr && pRunningTransition->targetState == pTransition->targetState ) )
            {
                return;
            }
            // The first match wins and replaces a pending transition that has another target; it
            // starts on the next update.
            pPendingTransition = pTransition;
            break;
        }
        if( pPendingTransition != nullptr )
        {
            formatStringToBuffer( message, sizeof( message ), "%s triggered '%s'", tracePrefix,
                                  pPendingTransition->pName );
            traceInfo( "%s\n", message );
        }
        else
        {
            traceInfo( "%s State %s does not handle Condition %d.\n", tracePrefix, top.pName, int32_t( condition ) );
        }
    }

    void ServerFsm::update( uint64_t parameter )
    {
        // Promotion happens only here, so a transition triggered from inside a handler call takes
        // effect on the following update.
        if( pPendingTransition != nullptr )
        {
            if( pRunningTransition != nullptr )
            {
                traceInfo( "Aborting Transition %s for %s\n", pRunningTransition->pName, pPendingTransition->pName );
            }
            pRunningTransition = pPendingTransition;
            // Recorded once, at promotion: a Switch compares it with the current stack on later
            // updates to see when its target has been exited.
            runningTargetWasOnStack = isOnStack( pRunningTransition->targetState );
            pPendingTransition = nullptr;
        }

        if( pRunningTransition != nullptr )
        {
            const uint64_t target = pRunningTransition->targetState;
            bool push = false;
            switch( pRunningTransition->kind )
            {
            case ServerFsmTransitionKind_Switch:
                // Runs until its push: each update leaves the top state a step further.
                if( depth == 0u || ( runningTargetWasOnStack && !isOnStack( target ) ) )
                {
                    // Example: from stack [0, 1, 2], a Switch to 1 runs the exits of 2, then of 1,
                    // then pushes 1 again, giving [0, 1]. A Switch to 3 exits 2, 1 and 0 and
                    // pushes 3 onto the empty stack.
                    push = true;
                }
                else
                {
                    // This only marks the top entry; its exit steps run through the handler call
                    // below, and its pop at step 0 lets the next update mark the entry beneath.
                    beginExit( &stack[ depth - 1u ] );
                }
                break;
            case ServerFsmTransitionKind_Push:
                push = true;
                break;
            case ServerFsmTransitionKind_Pop:
                if( depth != 0u )
                {
                    beginExit( &stack[ depth - 1u ] );
                }
                // A Pop ends at once while its exit runs on through later updates, so a new
                // transition can start during that exit.
                pRunningTransition = nullptr;
                break;
            default:
                pRunningTransition = nullptr;
                break;
            }
            if( push )
            {
                // A target outside the table, or a full stack, cannot be entered: the transition ends.
                if( target < stateCount && depth < stackCapacity )
                {
                    // The new entry's Enter step 0 runs through the handler later in this same
                    // update.
                    stack[ depth++ ] = ServerFsmStackEntry{ target, ServerFsmPhase_Enter, 0u, true };
                }
                pRunningTransition = nullptr;
            }
        }

        if( depth == 0u )
        {
            return;
        }
        ServerFsmStackEntry& entry = stack[ depth - 1u ];
        const ServerFsmState& state = pStates[ entry.state ];
        if( entry.firstCall )
        {
            formatStringToBuffer( message, sizeof( message ), "%s       '%s'::%s #%u\n", tracePrefix, state.pName,
                                  getServerFsmPhaseName( entry.phase ), uint32_t( entry.step ) );
            traceInfo( "%s\n", message );
        }
        // The done answer alone decides whether the entry advances; a step that is not done is
        // repeated with firstCall false.
        const bool done = handler( pOwner, entry.state, entry.phase, parameter, entry.step, entry.firstCall );
        if( !done )
        {
            entry.firstCall = false;
            return;
        }
        switch( entry.phase )
        {
        case ServerFsmPhase_Enter:
            // Example: stepCount 3 runs Enter steps 0, 1 and 2, then moves to Execute with step
            // left at 2, where a later exit starts.
            if( entry.step + 1u < state.stepCount )
            {
                ++entry.step;
                entry.firstCall = true;
            }
            else
            {
                // The flag stays as it was: an Execute reached at the first call of the last step starts with a
                // first call too.
                entry.phase = ServerFsmPhase_Execute;
            }
            break;
        case ServerFsmPhase_Execute:
            entry.firstCall = false;
            break;
        default:
            if( entry.step == 0u )
            {
                // The entry below becomes the top for the next update; a running Switch then
                // decides whether it exits too.
                --depth;
            }
            else
            {
                --entry.step;
                entry.firstCall = true;
            }
            break;
        }
    }
}
