// Animation graph resources from untrusted bytes, as the resource system hands them over (see
// support/fuzz_resource_sections.h); the graph's animations are references to other resources, resolved here to
// animations of the harness's own, as the resource system resolves them to loaded ones. A graph that passes the check
// is played: the rest of the input is a list of requests and updates, so that transitions, fades and auto transitions
// run over what the check accepted. Nothing may read or write outside the sections.
#include "animation/sources/global/animation_command_buffer.h"
#include "animation/sources/global/animation_graph_player.h"
#include "animation/sources/global/animation_system.h"
#include "support/fuzz_resource_sections.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "task/sources/global/task_system.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace
{
    // Set as the trace callback on every input, so traces from loading, checking and playing are
    // dropped.
    void ignoreTrace( int32_t /*level*/, int32_t /*threshold*/, const char* /*pText*/, void* /*pUserData*/ ) {}

    // Backs the task system, animation system and command buffer that getRuntime creates once.
    class HeapAllocator final : public quor::MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* ) override
        {
            // Alignment is raised to at least 16 and the size rounded up to a multiple of it, as
            // aligned_alloc requires, plus one more block: size 20 with alignment 8 asks for 32 +
            // 16 = 48 bytes.
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            void* pMemory = std::aligned_alloc( blockAlignment, ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment + blockAlignment );
            // Only the requested size is zeroed, and only under the zero flag; a failed allocation
            // returns null untouched.
            if( pMemory != nullptr && ( flags & quor::AllocationFlag_Zero ) != 0u )
            {
                memset( pMemory, 0, size );
            }
            return pMemory;
        }
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    // Fires nothing; it folds each track pointer, plus one when time moved forward, into a sum
    // that the closing asm keeps alive.
    class CountingEvents final : public quor::AnimationEventTrackPlayer
    {
      public:
        void fireEventsInRange( void*, const void* pTrack, float fromTime, float toTime, bool ) override
        {
            sum += reinterpret_cast< uintptr_t >( pTrack ) + ( toTime > fromTime ? 1u : 0u );
        }
        uint64_t sum = 0u;
    };

    constexpr uint32_t AnimationCount = 4u;
    const int s_eventTrack = 0;
    // Two animations share one event track and two have none, with differing third values, one of
    // them zero; the resources below wrap them, and their addresses are the only handles a graph
    // may hold.
    const quor::Animation s_animations[ AnimationCount ] = {
        { nullptr, &s_eventTrack, 1.0f }, { nullptr, nullptr, 0.5f }, { nullptr, &s_eventTrack, 2.0f },
        { nullptr, nullptr, 0.0f } };
    quor::AnimationResource s_resources[ AnimationCount ] = {
        { &s_animations[ 0 ] }, { &s_animations[ 1 ] }, { &s_animations[ 2 ] }, { &s_animations[ 3 ] } };

    // Any dependency index resolves, never to null: index 6 gives s_resources[2].
    void* resolveAnimation( void*, uint32_t dependencyIndex )
    {
        return &s_resources[ dependencyIndex % AnimationCount ];
    }

    // The harness stands in for the resource system: every entry of the animation table must be one of its resolved
    // animations (a table the check will refuse anyway is left to it).
    bool areAnimationsResolved( const quor::AnimationGraphResource* pGraph, const quor::ResourceSectionBlocks& sections )
    {
        // A misaligned, outside or empty header or table returns true, leaving the refusal to
        // validateAnimationGraph; the table size is multiplied in 64 bits.
        if( reinterpret_cast< uintptr_t >( pGraph ) % alignof( quor::AnimationGraphResource ) != 0u ||
            !quor::isResourceBlockInside( sections, pGraph, sizeof( *pGraph ) ) || pGraph->animations.count == 0u ||
            reinterpret_cast< uintptr_t >( pGraph->animations.pData ) % alignof( quor::AnimationHandle ) != 0u ||
            !quor::isResourceBlockInside( sections, pGraph->animations.pData,
                                          uint64_t( pGraph->animations.count ) * sizeof( quor::AnimationHandle ) ) )
        {
            return true;
        }
        for( uint32_t index = 0u; index < pGraph->animations.count; ++index )
        {
            // A handle is known only when it equals the address of one of the four resources.
            const quor::AnimationHandle handle = pGraph->animations.pData[ index ];
            bool known = false;
            for( uint32_t animation = 0u; animation < AnimationCount; ++animation )
            {
                known = known || handle == &s_resources[ animation ];
            }
            if( !known )
            {
                return false;
            }
        }
        return true;
    }

    struct Runtime
    {
        HeapAllocator allocator;
        quor::TaskSystem* pTaskSystem = nullptr;
        quor::AnimationSystem* pSystem = nullptr;
        quor::AnimationCommandBuffer* pBuffer = nullptr;
    };

    Runtime* getRuntime()
    {
        // Runs on the first call only and is never freed; the task system comes first because the
        // animation system takes it, and the command buffer takes the animation system.
        static Runtime* s_pRuntime = []() {
            Runtime* pRuntime = new Runtime();
            quor::TaskSystemConfig config{};
            config.stackSize = 65536u;
            config.maxQueuesPerWorker = 2u;
            pRuntime->pTaskSystem = quor::TaskSystem::create( &pRuntime->allocator, config );
            pRuntime->pSystem = quor::AnimationSystem::create(
                &pRuntime->allocator, quor::AnimationSystemDescription{ pRuntime->pTaskSystem, 1024u } );
            pRuntime->pBuffer = quor::AnimationCommandBuffer::create(
                pRuntime->pSystem, quor::AnimationCommandBufferDescription{ false, 64u, 4u } );
            return pRuntime;
        }();
        return s_pRuntime;
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    setTraceCallback( &ignoreTrace, nullptr );
    // The graph's bytes end where the play script begins: at the last byte 0xFE, when there is one.
    size_t scriptStart = size;
    // Example: bytes A B FE C D stop the scan at 3, so the graph is A B and the script is C D.
    while( scriptStart != 0u && pData[ scriptStart - 1u ] != 0xfeu )
    {
        --scriptStart;
    }
    // No marker: the scan reached 0 and the whole input is the graph.
    if( scriptStart == 0u )
    {
        scriptStart = size;
    }
    // The marker itself belongs to neither part; a trailing FE leaves an empty script, and an
    // empty input gives a graph of size 0.
    const size_t resourceSize = scriptStart < size || ( size != 0u && pData[ size - 1u ] == 0xfeu ) ? scriptStart - 1u : size;
    fuzz::FuzzResourceSections resource;
    if( !resource.load( pData, resourceSize, 0xffffu, &resolveAnimation, nullptr ) )
    {
        return 0;
    }
    const AnimationGraphResource* pGraph = static_cast< const AnimationGraphResource* >( resource.pRoot );
    // Short-circuit: validation runs only on graphs whose animation table passed the check above.
    if( !areAnimationsResolved( pGraph, resource.sections ) ||
        validateAnimationGraph( pGraph, &resource.sections ) != ErrorId_Ok )
    {
        return 0;
    }

    Runtime* pRuntime = getRuntime();
    // If the command buffer could not be created, every input stops here.
    if( pRuntime->pBuffer == nullptr )
    {
        return 0;
    }
    CountingEvents events;
    const AnimationEventContext context = { &events, nullptr };
    float parameters[ 256 ] = {};
    float weights[ Animationgraphplayer::MaxJointWeights ] = {};
    AnimationGraphEvent eventItems[ 4 ];
    AnimationGraphEventList eventList = { eventItems, 0u, 4u };
    Animationgraphplayer player;
    player.initialize( pGraph, 0.25f );
    const uint8_t* pScript = pData + scriptStart;
    const size_t scriptSize = scriptStart < size ? size - scriptStart : 0u;
    // Two bytes per step, an operation and an argument, for at most 256 steps; a trailing odd byte
    // is ignored.
    for( size_t index = 0u; index + 1u < scriptSize && index < 512u; index += 2u )
    {
        const uint8_t operation = pScript[ index ];
        const uint8_t argument = pScript[ index + 1u ];
        switch( operation & 3u )
        {
        case 0u:
            // The low two bits picked this step; bits 2 and 3 are the flags, the high nibble times
            // 0.125 gives 0 to 1.875, and bit 7 passes the event list: 0x94 sets the first flag,
            // gives 1.125 and passes the list.
            player.setTargetState( GraphNodeId( argument % pGraph->nodes.count ), ( operation & 4u ) != 0u,
                                   ( operation & 8u ) != 0u, float( operation >> 4u ) * 0.125f,
                                   ( operation & 0x80u ) != 0u ? &eventList : nullptr, 1.0f );
            break;
        case 1u:
            // The upper six bits give a parameter from 0 to 1.96875 (0x41 gives 0.5); the argument
            // gives a time step below 1.
            parameters[ argument % 256u ] = float( operation >> 2u ) / 32.0f;
            player.update( context, parameters, pRuntime->pBuffer, float( argument ) / 256.0f );
            // Flushed after each update, before any later step records into the buffer shared
            // across inputs.
            AnimationCommandBuffer::flush( pRuntime->pBuffer );
            break;
        case 2u:
            player.computeJointWeights( weights, argument );
            // Results go into the sum so the calls are kept; the name repeats the argument byte
            // four times, 0x2A giving 0x2A2A2A2A.
            events.sum += weights[ 0 ] > 0.5f ? 1u : 0u;
            events.sum += player.findNodeByName( uint32_t( argument ) * 0x01010101u );
            break;
        default:
            // Speeds run from 0 to 3.984375 in steps of 1/64.
            player.setStateSpeed( player.getEffectiveState(), float( argument ) / 64.0f );
            events.sum += player.getCurrentNodeName();
            break;
        }
    }
    // Keeps the reads.
    asm volatile( "" : : "r"( events.sum ) : "memory" );
    return 0;
}
