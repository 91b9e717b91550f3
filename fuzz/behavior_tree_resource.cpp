// Behaviour-tree resources from untrusted bytes, as the resource system hands them over: the first two bytes give the
// length of the resident section, which follows; the rest is the initialization section (data, fix-ups, trailer).
// After the fix-ups the first 8 bytes of the initialization data are the tree's address, and the initialization
// section is gone. A tree that passes the check is evaluated for a few ticks with a table of functions whose answers
// come from the input, as a host would; nothing may read or write outside the sections. The server's reflected types
// and layout rules are loaded first, as the server loads them before any tree.
#include "behaviortree/sources/global/behavior_tree_loading.h"
#include "support/fuzz_resource_sections.h"
#include "support/fuzz_server_content.h"

#include "base/sources/global/trace.h"

#include <cstddef>
#include <cstdint>

namespace
{
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    struct FuzzContext
    {
        quor::BTContextBase base;
        const uint8_t* pAnswers;
        size_t answerCount;
        size_t next;
        uint64_t sum;
    };

    quor::BTNodeState answer( quor::BTContextBase* pBase, quor::BTNodeParamBase* pParameter )
    {
        FuzzContext* pContext = reinterpret_cast< FuzzContext* >( pBase );
        if( pParameter != nullptr )
        {
            pContext->sum += pParameter->crc;  // a function reads its record
        }
        const uint8_t byte = pContext->answerCount != 0u ? pContext->pAnswers[ pContext->next++ % pContext->answerCount ]
                                                        : 2u;
        return quor::BTNodeState( byte & 3u );
    }

    constexpr uint32_t FunctionCount = 8u;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceCallback( &ignoreTrace, nullptr );
    fuzz::loadServerContent();
    fuzz::FuzzResourceSections resource;
    if( !resource.load( pData, size ) )
    {
        return 0;
    }
    const BehaviorTree* pTree = static_cast< const BehaviorTree* >( resource.pRoot );
    if( validateBehaviorTree( pTree, FunctionCount, &resource.sections ) != ErrorId_Ok )
    {
        return 0;
    }

    BTFunctionTableEntry entries[ FunctionCount ];
    for( uint32_t index = 0u; index < FunctionCount; ++index )
    {
        entries[ index ] = BTFunctionTableEntry{ &answer, 0u, index };
    }
    BTFunctionTable table;
    BTFunctionTable::init( &table, entries, FunctionCount );
    // The function answers come from the bytes: the whole input, so the answers change with every byte.
    FuzzContext context{ { 0u }, pData, size, 0u, 0u };
    BTRunningList running;
    for( uint32_t tick = 0u; tick < 16u; ++tick )
    {
        context.sum += BehaviorTree::evaluate( &running, &context.base, &table, pTree );
    }
    // Keeps the reads.
    asm volatile( "" : : "r"( context.sum ) : "memory" );
    return 0;
}
