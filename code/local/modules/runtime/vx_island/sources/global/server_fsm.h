#pragma once

#include <cstdint>

namespace quor
{
    enum ServerFsmPhase : uint32_t
    {
        ServerFsmPhase_Enter = 0,
        ServerFsmPhase_Execute = 1,
        ServerFsmPhase_Exit = 2,
    };

    enum ServerFsmTransitionKind : uint32_t
    {
        ServerFsmTransitionKind_Switch = 0,  // leave states from the top until the target is not on the stack, enter it
        ServerFsmTransitionKind_Push = 1,    // enter the target on top
        ServerFsmTransitionKind_Pop = 2,     // leave the top state
    };

    struct ServerFsmTransition
    {
        uint64_t condition;
        uint64_t targetState;
        uint32_t kind;  // ServerFsmTransitionKind
        const char* pName;
    };

    struct ServerFsmState
    {
        const ServerFsmTransition* pTransitions;
        uint64_t transitionCount;
        uint64_t stepCount;  // of Enter and of Exit
        const char* pName;
    };

    // Runs one step of a state's phase; answers done. A step that is not done is called again on the next update.
    using ServerFsmHandler = bool ( * )( void* pOwner, uint64_t state, uint32_t phase, uint64_t parameter,
                                         uint64_t step, bool firstCall );

    struct ServerFsmStackEntry
    {
        uint64_t state;
        uint32_t phase;  // ServerFsmPhase
        uint64_t step;
        bool firstCall;
    };

    // A stack-based state machine whose states run resumable steps: entering a state runs its Enter steps upwards
    // from 0, then its Execute once per update; leaving runs its Exit steps downwards from the step reached. Each
    // update advances the top state by one handler call; conditions select a transition of the top state, which
    // starts on the next update.
    struct ServerFsm
    {
        static constexpr uint64_t StackCapacity = 4u;

        void* pOwner;
        ServerFsmHandler handler;
        ServerFsmTransition startTransition;  // {0, state 0, switch, "StartTransition"}
        const ServerFsmTransition* pRunningTransition;
        bool runningTargetWasOnStack;
        const ServerFsmTransition* pPendingTransition;
        ServerFsmStackEntry stack[ StackCapacity ];
        uint64_t depth;
        const ServerFsmState* pStates;
        uint64_t stateCount;
        uint64_t stackCapacity;
        char tracePrefix[ 16 ];  // "FSM: "
        char message[ 256 ];

        // An empty stack with the start transition pending: the first update enters state 0.
        // The prefix starts every trace line of the machine; stackLimit (at most StackCapacity) bounds the depth.
        void create( void* pOwnerObject, ServerFsmHandler stateHandler, const ServerFsmState* pStateTable,
                     uint64_t stateTableCount, const char* pTracePrefix = "FSM: ",
                     uint64_t stackLimit = StackCapacity );
        void triggerCondition( uint64_t condition );
        // The same from outside the state handlers, with a trace; a stop condition is ignored in the stop state.
        void triggerExternalCondition( uint64_t condition, uint64_t stopCondition, uint64_t stoppedState );
        void update( uint64_t parameter );

        bool isEmpty() const { return depth == 0u; }
        // Null when the stack is empty.
        const ServerFsmStackEntry* getTop() const { return depth != 0u ? &stack[ depth - 1u ] : nullptr; }
        bool isTopState( uint64_t state ) const { return depth != 0u && stack[ depth - 1u ].state == state; }
        bool isOnStack( uint64_t state ) const;
        // The entry of the state, or null when it is not on the stack.
        const ServerFsmStackEntry* findOnStack( uint64_t state ) const;
        // The pending or the running transition leads to the state.
        bool isHeadingTo( uint64_t state ) const;
    };

    // "Enter", "Execute", "Exit"; null for other values.
    const char* getServerFsmPhaseName( uint32_t phase );
}
