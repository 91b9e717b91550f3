/*
 * A hierarchical state machine whose states form a tree, given by a parent array in which parents
 * precede children. A transition walks the tree one neighbour at a time: up from the current state
 * to the common ancestor, then down to the target. Each state owns a list of step ids, handed out
 * one at a time: forward while the state is entered and backward while it is left. The user
 * fetches the due step with getActiveTransition and calls advanceStep when it is done.
 * startTransition can redirect a running walk, which swaps the current state pair when the new
 * target lies the other way. States with empty step lists are passed through without stopping.
 */
#include "base/sources/global/state_tree.h"

#include "base/sources/global/trace.h"

namespace quor
{
    namespace
    {
        // Walks parents from state towards the root, where a parent of -1 ends the walk; a state
        // of -1 has no ancestors at all.
        bool isAncestorOrSelf( const StateTreeDefinition* pDefinition, int32_t ancestor, int32_t state )
        {
            for( int32_t s = state; s >= 0; s = pDefinition->pParents[ s ] )
            {
                if( s == ancestor )
                {
                    return true;
                }
            }
            return false;
        }

        // Tries each ancestor of a, deepest first, so the first one that also lies above b is the
        // lowest common ancestor. In a valid tree both walks reach root 0, so -1 only comes from
        // broken parents or a negative argument.
        int32_t findCommonAncestor( const StateTreeDefinition* pDefinition, int32_t a, int32_t b )
        {
            for( int32_t s = a; s >= 0; s = pDefinition->pParents[ s ] )
            {
                if( isAncestorOrSelf( pDefinition, s, b ) )
                {
                    return s;
                }
            }
            return -1;
        }
    }

    bool StateTreeDefinition::validate() const
    {
        if( stateCount == 0u )
        {
            traceError( "At least one state is required!\n" );
            return false;
        }
        if( pParents[ 0 ] != -1 )
        {
            traceError( "The First state of a StateTree has to be the root state!\n" );
            return false;
        }
        // Requiring every parent index to be below its child's index rules out cycles and second
        // roots in one pass. It also gives the ordering that lets callers tell entering from
        // leaving by comparing indices.
        for( uint64_t state = 1u; state < stateCount; ++state )
        {
            const int32_t parent = pParents[ state ];
            if( parent < 0 )
            {
                traceError( "Only one root state allowed in a StateTree!\n" );
                return false;
            }
            if( uint64_t( parent ) >= state )
            {
                traceError( "Cycle detected in StateTree!!\n" );
                return false;
            }
        }
        return true;
    }

    int32_t StateTreeDefinition::getNextStateOnPath( int32_t fromState, int32_t toState ) const
    {
        if( fromState < -1 || toState < -1 || int64_t( fromState ) >= int64_t( stateCount ) ||
            int64_t( toState ) >= int64_t( stateCount ) )
        {
            return -1;
        }
        if( fromState == toState )
        {
            return toState;
        }
        // fromState is a real state here; the answer is its parent, which is -1 for the root.
        if( toState == -1 )
        {
            return pParents[ fromState ];
        }
        if( fromState == -1 )
        {
            return -1;
        }
        const int32_t ancestor = findCommonAncestor( this, fromState, toState );
        if( ancestor == -1 )
        {
            return -1;
        }
        // fromState is not above toState, so the path first climbs. Example with parents
        // {-1,0,1,0}: from 3 to 2 the common ancestor is 0, so the answer is 3's parent, 0.
        if( ancestor != fromState )
        {
            return pParents[ fromState ];
        }
        // fromState is an ancestor of toState, so climb from toState until reaching fromState's
        // child. Example with the same tree: from 0 to 2, the parent of 2 is 1 and the parent of 1
        // is 0, so the answer is 1.
        int32_t state = toState;
        while( pParents[ state ] != fromState )
        {
            state = pParents[ state ];
        }
        return state;
    }

    bool StateTree::create( const StateTreeDefinition* pTreeDefinition )
    {
        if( pTreeDefinition == nullptr || !pTreeDefinition->validate() )
        {
            traceError( "Invalid State Tree Definition!\n" );
            return false;
        }
        pDefinition = pTreeDefinition;
        currentState = 0;
        transition = StateTreeTransition{};
        // create clears the trace info, so setTraceInfo must be called after it.
        pTraceInfo = nullptr;
        return true;
    }

    void StateTree::destroy()
    {
        // A finished tree rests at the root; -1 here means a transition is still running.
        if( currentState != 0 )
        {
            traceError( "State Tree was not finished completely!\n" );
        }
        *this = StateTree{};
    }

    bool StateTree::startTransition( int32_t targetState )
    {
        if( pDefinition == nullptr )
        {
            return false;
        }
        if( targetState < 0 || uint64_t( targetState ) >= pDefinition->stateCount )
        {
            traceError( "[statetree] Could not start transition, because the targetStateId %u is invalid!\n",
                        uint32_t( targetState ) );
            return false;
        }

        // Starting from rest: moveToNextState looks for the first state on the path that has a
        // step. If the whole path has none, including a target equal to the current state, the
        // tree jumps straight to the target and no step is ever handed out.
        if( currentState != -1 )
        {
            transition.fromState = currentState;
            transition.pathState = currentState;
            transition.targetState = targetState;
            transition.transitionCallCount = 0u;
            if( moveToNextState( currentState ) )
            {
                currentState = -1;
                traceTransition( "started" );
                ++transition.transitionCount;
                return true;
            }
            ++transition.transitionCount;
            currentState = targetState;
            return true;
        }

        // Redirecting to the target already being walked to changes nothing and is not counted.
        if( targetState == transition.targetState )
        {
            return true;
        }

        transition.targetState = targetState;
        // If the new target still lies past nextState, the walk carries on with the due step.
        // Otherwise the pair is swapped so isEntering flips, and moveToNextStep moves stepIndex
        // one place the other way within the same deeper state's list.
        if( pDefinition->getNextStateOnPath( transition.pathState, targetState ) != transition.nextState )
        {
            // The walk turns round on the spot. The due step never reported done, so it is abandoned: entering, it
            // is not shut down; leaving, it counts as still up.
            const int32_t pathState = transition.pathState;
            transition.pathState = transition.nextState;
            transition.nextState = pathState;
            traceStep();
            moveToNextStep();
        }
        ++transition.transitionCount;
        return true;
    }

    StateTreeTransition* StateTree::getActiveTransition()
    {
        if( pDefinition == nullptr || currentState != -1 )
        {
            return nullptr;
        }
        // Both counters rise on each fetch; the move functions reset stepCallCount to 0, so the
        // first fetch of a step sees 1.
        ++transition.stepCallCount;
        ++transition.transitionCallCount;
        return &transition;
    }

    void StateTree::advanceStep()
    {
        if( pDefinition == nullptr || currentState != -1 )
        {
            return;
        }
        // Called when the due step reports done; while the tree rests it does nothing.
        traceStep();
        moveToNextStep();
    }

    void StateTree::moveToNextStep()
    {
        // Example: leaving a state with steps {a,b,c} hands out c, b, a as stepIndex goes 2, 1, 0,
        // and -1 ends the list.
        transition.stepIndex += isEntering() ? 1 : -1;
        const StateStepList& list = getListInUse();
        if( transition.stepIndex >= 0 && uint64_t( transition.stepIndex ) < list.stepCount )
        {
            transition.stepId = list.pStepIds[ transition.stepIndex ];
            transition.stepCallCount = 0u;
            return;
        }

        // This state pair is finished, so the walk stands on nextState and looks for the next
        // state with a step; if none is left, the target is reached.
        transition.pathState = transition.nextState;
        if( !moveToNextState( transition.pathState ) )
        {
            currentState = transition.targetState;
            traceTransition( "finished" );
        }
    }

    bool StateTree::moveToNextState( int32_t state )
    {
        while( state != transition.targetState )
        {
            const int32_t next = pDefinition->getNextStateOnPath( state, transition.targetState );
            if( next < 0 )
            {
                // Only a broken definition gets here; resting is better than walking off the tree.
                return false;
            }
            transition.stepCallCount = 0u;
            transition.nextState = next;
            // A higher neighbour is a child being entered, so its list starts at index 0. A lower
            // neighbour means state itself is being left, so state's own list starts at its last
            // step.
            if( next > state )
            {
                const StateStepList& list = pDefinition->pStepLists[ next ];
                transition.stepIndex = 0;
                if( list.stepCount != 0u )
                {
                    transition.stepId = list.pStepIds[ 0 ];
                    return true;
                }
            }
            else
            {
                const StateStepList& list = pDefinition->pStepLists[ state ];
                transition.stepIndex = int32_t( list.stepCount ) - 1;
                if( transition.stepIndex >= 0 )
                {
                    transition.stepId = list.pStepIds[ transition.stepIndex ];
                    return true;
                }
            }
            // An empty list: the walk passes through without handing out a step.
            transition.pathState = next;
            state = next;
        }
        return false;
    }

    const StateStepList& StateTree::getListInUse() const
    {
        // The list always belongs to the deeper of the two neighbours, which is either the child
        // being entered or the state being left.
        const int32_t deeper = isEntering() ? transition.nextState : transition.pathState;
        return pDefinition->pStepLists[ deeper ];
    }

    bool StateTree::isStateActive( int32_t state ) const
    {
        if( pDefinition == nullptr || state < 0 || uint64_t( state ) >= pDefinition->stateCount )
        {
            return false;
        }
        if( currentState != -1 )
        {
            return isAncestorOrSelf( pDefinition, state, currentState );
        }
        // The state being entered is not up yet; the state being left is no longer counted as up.
        const int32_t shallower =
            transition.pathState < transition.nextState ? transition.pathState : transition.nextState;
        // Example with parents {-1,0,1}: whether 2 is being entered from 1 or left towards 1, the
        // shallower state is 1, so 0 and 1 are active and 2 is not.
        return isAncestorOrSelf( pDefinition, state, shallower );
    }

    bool StateTree::isStateStable( int32_t state ) const
    {
        if( pDefinition == nullptr || state < 0 || uint64_t( state ) >= pDefinition->stateCount )
        {
            return false;
        }
        if( currentState != -1 )
        {
            return isAncestorOrSelf( pDefinition, state, currentState );
        }
        // While entering, the walk only goes deeper from here, so everything up to pathState stays
        // up.
        if( isEntering() )
        {
            return isAncestorOrSelf( pDefinition, state, transition.pathState );
        }
        // Everything below the common ancestor of the walk and its target will be left.
        const int32_t ancestor = findCommonAncestor( pDefinition, transition.pathState, transition.targetState );
        // Example with parents {-1,0,1,0}: when leaving 2 towards target 3, the common ancestor is
        // 0, so only 0 is stable; 1 is still active but will be left.
        return ancestor >= 0 && isAncestorOrSelf( pDefinition, state, ancestor );
    }

    bool StateTree::isValid( const StateTree* pTree )
    {
        if( pTree == nullptr )
        {
            return false;
        }
        const StateTreeDefinition* pDefinition = pTree->pDefinition;
        // A tree that was never created, or was destroyed, has no definition and counts as valid.
        if( pDefinition == nullptr )
        {
            return true;
        }
        if( !pDefinition->validate() )
        {
            return false;
        }
        const int64_t count = int64_t( pDefinition->stateCount );
        auto isInside = [ count ]( int32_t state ) { return state >= 0 && int64_t( state ) < count; };
        if( pTree->currentState != -1 )
        {
            return isInside( pTree->currentState );
        }

        const StateTreeTransition& t = pTree->transition;
        if( !isInside( t.pathState ) || !isInside( t.nextState ) || !isInside( t.fromState ) ||
            !isInside( t.targetState ) || t.pathState == t.nextState )
        {
            return false;
        }
        // A running transition must stand between a parent and its child, and its stepId must
        // match the step at stepIndex in the deeper state's list.
        const int32_t deeper = t.pathState > t.nextState ? t.pathState : t.nextState;
        const int32_t shallower = t.pathState > t.nextState ? t.nextState : t.pathState;
        if( pDefinition->pParents[ deeper ] != shallower )
        {
            return false;
        }
        const StateStepList& list = pDefinition->pStepLists[ deeper ];
        return t.stepIndex >= 0 && uint64_t( t.stepIndex ) < list.stepCount &&
               list.pStepIds[ t.stepIndex ] == t.stepId;
    }

    const char* StateTree::getStateName( int32_t state ) const
    {
        // Only reached from traceTransition after pTraceInfo has been checked. currentState is -1
        // while a transition runs, so it prints as <invalid>.
        return state >= 0 ? pTraceInfo->ppStateNames[ state ] : "<invalid>";
    }

    void StateTree::traceStep() const
    {
        if( pTraceInfo != nullptr )
        {
            // Step names are looked up by stepId, so the name table has to cover every id used in
            // the step lists.
            traceVerbose( "[%s] '%s' (%s)!\n", pTraceInfo->pName, pTraceInfo->ppStepNames[ transition.stepId ],
                          isEntering() ? "up" : "down" );
        }
    }

    void StateTree::traceTransition( const char* pWhat ) const
    {
        if( pTraceInfo != nullptr )
        {
            traceVerbose( "[%s] %s transition from '%s' to '%s' (current='%s')!\n", pTraceInfo->pName, pWhat,
                          getStateName( transition.fromState ), getStateName( transition.targetState ),
                          getStateName( currentState ) );
        }
    }
}
