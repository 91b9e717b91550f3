#pragma once

// The behaviour-tree resource ("BTDA") and its evaluator. A tree is constant shared data; what changes from tick to
// tick lives in its host: a running list of ten node indices, and the host's own fields that node functions reach
// through the host context. The evaluator keeps no state, allocates nothing and may be re-entered by a node
// function that evaluates a nested tree with a second running list.

#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    enum BTNodeType : uint32_t
    {
        BTNodeType_Invalid = 0xffffffffu,
        BTNodeType_Selector = 0,
        BTNodeType_Sequence = 1,
        BTNodeType_Parallel = 2,
        BTNodeType_Leaf = 3,
        BTNodeType_DecoratorNot = 4,
        BTNodeType_DecoratorSuccess = 5,
        BTNodeType_DecoratorRunning = 6,
        BTNodeType_DecoratorTerminateRunning = 7,
        BTNodeType_DecoratorWaitForSuccess = 8,
        BTNodeType_Count = 9,
    };

    // The result of every node and node function.
    enum BTNodeState : uint32_t
    {
        BTNodeState_Error = 0,
        BTNodeState_Failed = 1,
        BTNodeState_Success = 2,
        BTNodeState_Running = 3,
        BTNodeState_Invalid = 255,  // never produced by the evaluator
    };

    enum BTDecoratorType : uint32_t
    {
        BTDecoratorType_Invalid = 0xffffffffu,
        BTDecoratorType_Timer = 0,  // no longer supported: evaluates to Error
        BTDecoratorType_Not = 1,
        BTDecoratorType_Running = 2,
        BTDecoratorType_Success = 3,
        BTDecoratorType_TerminateRunning = 4,
        BTDecoratorType_WaitForSuccess = 5,
        BTDecoratorType_Function = 6,
    };

    // Why a Function decorator's function is called.
    enum BTDecoratorCall : uint32_t
    {
        BTDecoratorCall_Check = 0,
        BTDecoratorCall_Enter = 1,
        BTDecoratorCall_PostUpdate = 2,
        BTDecoratorCall_Leave = 3,
    };

    // The constants of a node record.
    enum BTNode : uint32_t
    {
        BTNode_InvalidNodeIndex = 65535,
        BTNode_InvalidFunctionIndex = 255,
        BTNode_InvalidParamIndex = 255,
    };

    struct BehaviorTreeNode
    {
        BTNodeType type;
        uint32_t crc;  // tag; the evaluator does not read it
        uint16_t parentIndex;
        uint16_t nextSiblingIndex;  // 0xFFFF for the last child and the root
        uint16_t childStartIndex;   // 0xFFFF without children
        uint8_t parameterIndex;     // into params; 255 without a record
        uint8_t functionIndex;      // into the host's table; 255 without a function
    };
    static_assert( sizeof( BehaviorTreeNode ) == 16u );
    static_assert( offsetof( BehaviorTreeNode, crc ) == 4u && offsetof( BehaviorTreeNode, parentIndex ) == 8u &&
                   offsetof( BehaviorTreeNode, nextSiblingIndex ) == 10u &&
                   offsetof( BehaviorTreeNode, childStartIndex ) == 12u &&
                   offsetof( BehaviorTreeNode, parameterIndex ) == 14u &&
                   offsetof( BehaviorTreeNode, functionIndex ) == 15u );

    // The first field of every parameter record; node functions' own records derive from it.
    struct BTNodeParamBase
    {
        static constexpr uint32_t SignatureCrc = 0x49c82040u;

        uint32_t crc;
    };
    static_assert( sizeof( BTNodeParamBase ) == 4u );

    struct BTDecoratorBase : BTNodeParamBase
    {
        BTDecoratorType decoratorType;
    };
    static_assert( sizeof( BTDecoratorBase ) == 8u );

    struct BTDecoratorNot : BTDecoratorBase
    {
    };
    struct BTDecoratorRunning : BTDecoratorBase
    {
    };
    struct BTDecoratorSuccess : BTDecoratorBase
    {
    };
    struct BTDecoratorTerminateRunning : BTDecoratorBase
    {
    };
    struct BTDecoratorWaitForSuccess : BTDecoratorBase
    {
    };

    // The evaluator writes callType and childState before each call of the decorator's function.
    struct BTDecoratorFunction : BTNodeParamBase
    {
        BTDecoratorType decoratorType;  // Function
        uint8_t decoratorDataOffset;    // for the function
        BTDecoratorCall callType;
        BTNodeState childState;
    };
    static_assert( sizeof( BTDecoratorFunction ) == 20u );

    // Every host context starts with its kind's tag.
    struct BTContextBase
    {
        uint32_t crc;
    };

    constexpr uint32_t BTRunningListSize = 10u;
    constexpr uint16_t BTRunningEntryFree = 0xffffu;

    // The nodes running in one host; a fresh host and a reset one have every entry free.
    struct BTRunningList
    {
        uint16_t entries[ BTRunningListSize ] = { BTRunningEntryFree, BTRunningEntryFree, BTRunningEntryFree,
                                                  BTRunningEntryFree, BTRunningEntryFree, BTRunningEntryFree,
                                                  BTRunningEntryFree, BTRunningEntryFree, BTRunningEntryFree,
                                                  BTRunningEntryFree };

        void reset();
    };

    // A node function: (host context, parameter record or null) -> its state; a refusal is Failed.
    using BTNodeFunction = BTNodeState ( * )( BTContextBase* pContext, BTNodeParamBase* pParameter );

    struct BTFunctionTableEntry
    {
        BTNodeFunction function;
        uint32_t parameterTypeHash;  // signature CRC of the record the function reads
        uint32_t functionIndex;      // equals the entry's position
    };
    static_assert( sizeof( BTFunctionTableEntry ) == 16u );

    // One host kind's node functions, indexed by a leaf's functionIndex.
    struct BTFunctionTable
    {
        BTFunctionTableEntry* pEntries = nullptr;
        uint32_t count = 0u;

        static void init( BTFunctionTable* pTable, BTFunctionTableEntry* pEntries, uint32_t count );
    };

    struct BehaviorTreeBase
    {
        uint32_t crc;  // type tag; the evaluator does not read it
        ds::DynamicArray< BehaviorTreeNode > nodes;  // depth-first pre-order; node 0 is the root
        ds::DynamicArray< BTNodeParamBase* > params;
    };
    static_assert( sizeof( BehaviorTreeBase ) == 40u && offsetof( BehaviorTreeBase, nodes ) == 8u &&
                   offsetof( BehaviorTreeBase, params ) == 24u );

    // The resource's root record, and the evaluator's operations over it.
    struct BehaviorTree : BehaviorTreeBase
    {
        static BTNodeState evaluate( BTRunningList* pRunning, BTContextBase* pContext, const BTFunctionTable* pTable,
                                     const BehaviorTree* pTree );
        static BTNodeState evaluateNode( BTRunningList* pRunning, BTContextBase* pContext,
                                         const BTFunctionTable* pTable, const BehaviorTree* pTree, uint16_t node );
        static BTNodeState evaluateParallel( BTRunningList* pRunning, BTContextBase* pContext,
                                             const BTFunctionTable* pTable, const BehaviorTree* pTree, uint16_t node );
        static BTNodeState evaluateDecorator( BTRunningList* pRunning, BTContextBase* pContext,
                                              const BTFunctionTable* pTable, const BehaviorTree* pTree,
                                              uint16_t node );
        // The direct child of the node that holds the lowest listed index of the node's range, or 0xFFFF.
        static uint16_t findRunningChild( const BTRunningList* pRunning, const BehaviorTree* pTree, uint16_t node );
        // The first listed index, in list order, in the node's range including the node itself, or 0xFFFF.
        static uint16_t findRunningDescendant( const BTRunningList* pRunning, const BehaviorTree* pTree,
                                               uint16_t node );
        // Lists the node in the first free entry; false (traced) when all ten are in use: the node then answers
        // Error instead of ending the process.
        static bool addRunningNode( BTRunningList* pRunning, const BehaviorTree* pTree, uint16_t node );
        // Ends the process with exit code 1. The evaluator itself never calls it: what would end the process is
        // refused when a tree loads, or answers Error.
        [[noreturn]] static void fatalError();
    };
    static_assert( sizeof( BehaviorTree ) == sizeof( BehaviorTreeBase ) );

    // The generic runtime data of a loaded "BTDA" resource: the address of its tree.
    struct BehaviorTreeResource
    {
        const BehaviorTree* pData;
    };
    using BehaviorTreeResourceHandle = const BehaviorTreeResource*;

    constexpr uint32_t BehaviorTreeResourceType = 0x41445442u;  // "BTDA"

    // The tables of the module's reflected types; registered by the server at start-up.
    bool registerBehaviorTreeReflectionTypes();
}  // namespace quor

namespace quor
{
    QUOR_REFLECT_ENUM( BTNodeType, QUOR_ENUM_NAMED_VALUE( "Invalid", BTNodeType_Invalid ),
                       QUOR_ENUM_NAMED_VALUE( "Selector", BTNodeType_Selector ),
                       QUOR_ENUM_NAMED_VALUE( "Sequence", BTNodeType_Sequence ),
                       QUOR_ENUM_NAMED_VALUE( "Parallel", BTNodeType_Parallel ),
                       QUOR_ENUM_NAMED_VALUE( "Leaf", BTNodeType_Leaf ),
                       QUOR_ENUM_NAMED_VALUE( "DecoratorNot", BTNodeType_DecoratorNot ),
                       QUOR_ENUM_NAMED_VALUE( "DecoratorSuccess", BTNodeType_DecoratorSuccess ),
                       QUOR_ENUM_NAMED_VALUE( "DecoratorRunning", BTNodeType_DecoratorRunning ),
                       QUOR_ENUM_NAMED_VALUE( "DecoratorTerminateRunning", BTNodeType_DecoratorTerminateRunning ),
                       QUOR_ENUM_NAMED_VALUE( "DecoratorWaitForSuccess", BTNodeType_DecoratorWaitForSuccess ),
                       QUOR_ENUM_NAMED_VALUE( "Count", BTNodeType_Count ) );
    QUOR_REFLECT_ENUM( BTNodeState, QUOR_ENUM_NAMED_VALUE( "Error", BTNodeState_Error ),
                       QUOR_ENUM_NAMED_VALUE( "Failed", BTNodeState_Failed ),
                       QUOR_ENUM_NAMED_VALUE( "Success", BTNodeState_Success ),
                       QUOR_ENUM_NAMED_VALUE( "Running", BTNodeState_Running ),
                       QUOR_ENUM_NAMED_VALUE( "Invalid", BTNodeState_Invalid ) );
    QUOR_REFLECT_ENUM( BTDecoratorType, QUOR_ENUM_NAMED_VALUE( "Invalid", BTDecoratorType_Invalid ),
                       QUOR_ENUM_NAMED_VALUE( "Timer", BTDecoratorType_Timer ),
                       QUOR_ENUM_NAMED_VALUE( "Not", BTDecoratorType_Not ),
                       QUOR_ENUM_NAMED_VALUE( "Running", BTDecoratorType_Running ),
                       QUOR_ENUM_NAMED_VALUE( "Success", BTDecoratorType_Success ),
                       QUOR_ENUM_NAMED_VALUE( "TerminateRunning", BTDecoratorType_TerminateRunning ),
                       QUOR_ENUM_NAMED_VALUE( "WaitForSuccess", BTDecoratorType_WaitForSuccess ),
                       QUOR_ENUM_NAMED_VALUE( "Function", BTDecoratorType_Function ) );
    QUOR_REFLECT_ENUM( BTDecoratorCall, QUOR_ENUM_NAMED_VALUE( "Check", BTDecoratorCall_Check ),
                       QUOR_ENUM_NAMED_VALUE( "Enter", BTDecoratorCall_Enter ),
                       QUOR_ENUM_NAMED_VALUE( "PostUpdate", BTDecoratorCall_PostUpdate ),
                       QUOR_ENUM_NAMED_VALUE( "Leave", BTDecoratorCall_Leave ) );
    QUOR_REFLECT_ENUM( BTNode, QUOR_ENUM_NAMED_VALUE( "InvalidNodeIndex", BTNode_InvalidNodeIndex ),
                       QUOR_ENUM_NAMED_VALUE( "InvalidFunctionIndex", BTNode_InvalidFunctionIndex ),
                       QUOR_ENUM_NAMED_VALUE( "InvalidParamIndex", BTNode_InvalidParamIndex ) );

    QUOR_REFLECT_STRUCT( BehaviorTreeNode, QUOR_MEMBER( type ), QUOR_MEMBER( crc ), QUOR_MEMBER( parentIndex ),
                         QUOR_MEMBER( nextSiblingIndex ), QUOR_MEMBER( childStartIndex ), QUOR_MEMBER( parameterIndex ),
                         QUOR_MEMBER( functionIndex ) );
    QUOR_REFLECT_STRUCT_WITH( BTNodeParamBase,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = BTNodeParamBase::SignatureCrc ),
                              QUOR_MEMBER( crc ) );
    QUOR_REFLECT_STRUCT_WITH( BTDecoratorBase,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( decoratorType ) );
    QUOR_REFLECT_STRUCT_WITH( BTDecoratorNot,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTDecoratorBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( BTDecoratorRunning,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTDecoratorBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( BTDecoratorSuccess,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTDecoratorBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( BTDecoratorTerminateRunning,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTDecoratorBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( BTDecoratorWaitForSuccess,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTDecoratorBase >() ) );
    QUOR_REFLECT_STRUCT_WITH( BTDecoratorFunction,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BTNodeParamBase >() ),
                              QUOR_MEMBER( decoratorType ), QUOR_MEMBER( decoratorDataOffset ), QUOR_MEMBER( callType ),
                              QUOR_MEMBER( childState ) );
    // The offsets of derived records, which offsetof does not take, through their reflected members.
    static_assert( getReflectionType< BTDecoratorBase >()->pMembers[ 0 ].offset == 4u );
    static_assert( getReflectionType< BTDecoratorFunction >()->pMembers[ 0 ].offset == 4u &&
                   getReflectionType< BTDecoratorFunction >()->pMembers[ 1 ].offset == 8u &&
                   getReflectionType< BTDecoratorFunction >()->pMembers[ 2 ].offset == 12u &&
                   getReflectionType< BTDecoratorFunction >()->pMembers[ 3 ].offset == 16u );
    QUOR_REFLECT_STRUCT( BTContextBase, QUOR_MEMBER( crc ) );
    QUOR_REFLECT_STRUCT( BehaviorTreeBase, QUOR_MEMBER( crc ), QUOR_MEMBER( nodes ), QUOR_MEMBER( params ) );
    QUOR_REFLECT_STRUCT_WITH( BehaviorTree,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BehaviorTreeBase >(),
                                                   .resourceTypeFourcc = BehaviorTreeResourceType ) );
}  // namespace quor
