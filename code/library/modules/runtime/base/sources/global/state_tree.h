#pragma once

#include <cstdint>

namespace quor
{
    // The steps of one state, run in list order when the state is entered and in reverse when it is left.
    struct StateStepList
    {
        const uint64_t* pStepIds;
        uint64_t stepCount;
    };

    // Constant data of the user. Parents precede their children, so between two neighbouring states the higher
    // index is always the child.
    struct StateTreeDefinition
    {
        const int32_t* pParents;  // -1 marks the root
        uint64_t stateCount;
        const StateStepList* pStepLists;

        bool validate() const;
        // The neighbour of fromState on the way to toState; -1 for states outside the tree.
        int32_t getNextStateOnPath( int32_t fromState, int32_t toState ) const;
    };

    struct StateTreeTransition
    {
        int32_t fromState;
        int32_t targetState;
        int32_t pathState;  // where the walk stands
        int32_t nextState;  // the neighbour being entered (higher index) or left towards (lower index)
        uint64_t stepId;
        int32_t stepIndex;
        uint64_t stepCallCount;        // 1 on the first call of a step
        uint64_t transitionCallCount;  // calls since the transition was started from rest
        uint64_t transitionCount;      // every accepted start or redirection: lets a step notice that it moved the tree
    };

    // Optional names for the verbose trace lines.
    struct StateTreeTraceInfo
    {
        const char* pName;
        const char* const* ppStateNames;  // by state index
        const char* const* ppStepNames;   // by step id
    };

    // Sequences bringing services up and tearing them down in steps. The tree does not run the steps: its user asks
    // for the due step each frame, runs it (as often as it needs) and reports when it is done.
    struct StateTree
    {
        const StateTreeDefinition* pDefinition = nullptr;
        int32_t currentState = 0;  // -1 while a transition runs
        StateTreeTransition transition = {};
        const StateTreeTraceInfo* pTraceInfo = nullptr;

        bool create( const StateTreeDefinition* pTreeDefinition );
        void destroy();
        void setTraceInfo( const StateTreeTraceInfo* pInfo ) { pTraceInfo = pInfo; }

        bool startTransition( int32_t targetState );
        // Null while the tree rests; otherwise counts the call and hands out the due step.
        StateTreeTransition* getActiveTransition();
        void advanceStep();

        bool isStateActive( int32_t state ) const;
        bool isStateStable( int32_t state ) const;
        static bool isValid( const StateTree* pTree );

    private:
        bool moveToNextState( int32_t state );
        // Moves stepIndex one place in the current direction; finishes the state (and maybe the transition) when
        // it leaves the list.
        void moveToNextStep();
        bool isEntering() const { return transition.nextState > transition.pathState; }
        const StateStepList& getListInUse() const;
        const char* getStateName( int32_t state ) const;
        void traceStep() const;
        void traceTransition( const char* pWhat ) const;
    };
}
