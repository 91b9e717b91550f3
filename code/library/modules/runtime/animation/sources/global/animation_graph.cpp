/*
 * Checks an animation graph that is read in place from a loaded resource before the player may use
 * it, and loads one through the resource system. validateAnimationGraph checks the graph record
 * first, then its three tables, the primary node and each listed animation, and then every node
 * through validateNode. Any failed check traces one message through refuse and returns corrupt
 * data. Bounds are checked before an array is read, so the later loops only touch memory already
 * found inside the resource sections. pollAnimationGraphLoad runs this validation on each finished
 * load and gives out the record only when it passes.
 */
#include "animation/sources/global/animation_graph.h"

#include "base/sources/global/trace.h"
#include "resource/sources/global/resource_package.h"
#include "resource/sources/global/resource_system.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        template< typename... Args >
        ErrorId refuse( const char* pFormat, const AnimationGraphResource* pGraph, const Args&... args )
        {
            // The graph pointer is always the first format argument, so every message starts with
            // the graph's address.
            traceError( pFormat, static_cast< const void* >( pGraph ), args... );
            // Always the same error, so each caller can return the result of refuse directly.
            return ErrorId_CorruptData;
        }

        template< typename T >
        bool isArrayInside( const ds::DynamicArray< T >& array, const ResourceSectionBlocks* pSections )
        {
            // An empty array is accepted even with a null or unaligned pointer, because nothing
            // will be read through it.
            if( array.count == 0u )
            {
                return true;
            }
            // Misaligned records would be read with the wrong alignment: a broken image, not a graph.
            if( array.pData == nullptr || reinterpret_cast< uintptr_t >( array.pData ) % alignof( T ) != 0u )
            {
                return false;
            }
            // Without sections only the pointer and its alignment are checked. The byte length is
            // computed in 64 bits before the range test.
            return pSections == nullptr || isResourceBlockInside( *pSections, array.pData, uint64_t( array.count ) * sizeof( T ) );
        }

        // A bool of the image is one byte that must be 0 or 1; it is read as a byte so that another value is
        // refused instead of being loaded as a bool.
        bool isBoolByte( const bool* pValue )
        {
            uint8_t byte;
            memcpy( &byte, pValue, 1u );
            // Only the byte values 0 and 1 pass. Reading the byte through a bool first could
            // already give an undefined result.
            return byte <= 1u;
        }

        bool isDurationValid( float duration )
        {
            // NaN and the infinities fail isfinite. Zero passes, so a zero-length transition or
            // animation is allowed.
            return std::isfinite( duration ) && duration >= 0.0f;
        }

        ErrorId validateNode( const AnimationGraphResource* pGraph, uint32_t index, const ResourceSectionBlocks* pSections )
        {
            const AnimationGraph::Node& node = pGraph->nodes.pData[ index ];
            const uint32_t nodeCount = pGraph->nodes.count;
            // This check runs before the node's arrays are looked at, so a node of another type is
            // refused even if its arrays are broken.
            if( node.type != AnimationGraph::NodeType_TimeBased )
            {
                // Playing any other kind would stop the process; refusing the graph keeps the client running.
                return refuse( "[animation] Graph %p: node %u is not TimeBased, which the player cannot play\n", pGraph,
                               index );
            }
            // The cast to unsigned makes a negative enum value very large, so one upper-bound test
            // also refuses negatives.
            if( uint32_t( node.mode ) > uint32_t( AnimationGraph::PlaybackMode_AutoTransition ) ||
                !isBoolByte( &node.isTransitionNode ) )
            {
                return refuse( "[animation] Graph %p: node %u has an unknown playback mode or flag\n", pGraph, index );
            }
            // All three arrays are bounds-checked before any of the loops below reads their
            // records.
            if( !isArrayInside( node.animations, pSections ) || !isArrayInside( node.transitions, pSections ) ||
                !isArrayInside( node.paths, pSections ) )
            {
                return refuse( "[animation] Graph %p: an array of node %u reaches outside its resource\n", pGraph, index );
            }
            for( uint32_t animation = 0u; animation < node.animations.count; ++animation )
            {
                // The index must be below the graph's animation count. This lets the player index
                // animations.pData without a check.
                if( node.animations.pData[ animation ].animationIndex >= pGraph->animations.count )
                {
                    return refuse( "[animation] Graph %p: node %u names an animation the graph does not have\n",
                                   pGraph, index );
                }
            }
            for( uint32_t transition = 0u; transition < node.transitions.count; ++transition )
            {
                const AnimationGraph::Transition& record = node.transitions.pData[ transition ];
                // One failed field refuses the whole graph. The end node must be a node of this
                // same graph.
                if( record.endNodeIndex >= nodeCount || !isDurationValid( record.duration ) ||
                    !isBoolByte( &record.spliceNodes ) ||
                    uint32_t( record.operation ) > uint32_t( AnimationGraph::BlendOperation_Cosine ) ||
                    uint32_t( record.syncMode ) > uint32_t( AnimationGraph::SyncMode_Percentage ) )
                {
                    return refuse( "[animation] Graph %p: a transition of node %u is broken\n", pGraph, index );
                }
            }
            for( uint32_t path = 0u; path < node.paths.count; ++path )
            {
                const AnimationGraph::Path& record = node.paths.pData[ path ];
                // Both ends of a path must be nodes of this graph. resolveTransition turns the
                // transit index into a node id without checking it again.
                if( record.endNodeIndex >= nodeCount || record.transitNodeIndex >= nodeCount )
                {
                    return refuse( "[animation] Graph %p: a path of node %u leads outside the graph\n", pGraph, index );
                }
            }
            // -1 means no parameter. Any lower value is refused, and a value of 0 or more must be
            // a valid parameter index.
            if( node.inputIndex < -1 || ( node.inputIndex >= 0 && uint32_t( node.inputIndex ) >= pGraph->parameters.count ) )
            {
                return refuse( "[animation] Graph %p: node %u is driven by a parameter the graph does not have\n",
                               pGraph, index );
            }
            // Any negative value means no default transition and is accepted.
            if( node.defaultTransition >= 0 && uint32_t( node.defaultTransition ) >= node.transitions.count )
            {
                return refuse( "[animation] Graph %p: the default transition of node %u does not exist\n", pGraph,
                               index );
            }
            return ErrorId_Ok;
        }
    }  // namespace

    ErrorId validateAnimationGraph( const AnimationGraphResource* pGraph, const ResourceSectionBlocks* pSections )
    {
        // The graph record itself must be non-null, aligned and inside the sections before any of
        // its fields is read.
        if( pGraph == nullptr || reinterpret_cast< uintptr_t >( pGraph ) % alignof( AnimationGraphResource ) != 0u ||
            ( pSections != nullptr && !isResourceBlockInside( *pSections, pGraph, sizeof( AnimationGraphResource ) ) ) )
        {
            return refuse( "[animation] Graph %p reaches outside its resource\n", pGraph );
        }
        const uint32_t nodeCount = pGraph->nodes.count;
        // Node ids carry the node index in one byte, so more than MaxAnimationGraphNodes nodes
        // could not be addressed.
        if( nodeCount == 0u || nodeCount > MaxAnimationGraphNodes )
        {
            return refuse( "[animation] Graph %p has %u nodes\n", pGraph, nodeCount );
        }
        // The tables are bounds-checked only after the node count, and before any node or
        // animation record is read.
        if( !isArrayInside( pGraph->nodes, pSections ) || !isArrayInside( pGraph->animations, pSections ) ||
            !isArrayInside( pGraph->parameters, pSections ) )
        {
            return refuse( "[animation] Graph %p: its tables reach outside its resource\n", pGraph );
        }
        // The value 0xffff is allowed because setGraph reads it as node 0.
        if( pGraph->primaryNode != 0xffffu && pGraph->primaryNode >= nodeCount )
        {
            return refuse( "[animation] Graph %p: the primary node %u does not exist\n", pGraph, uint32_t( pGraph->primaryNode ) );
        }
        // The animations are resources of their own, resolved by the resource system: present, with a usable length.
        for( uint32_t index = 0u; index < pGraph->animations.count; ++index )
        {
            const AnimationHandle handle = pGraph->animations.pData[ index ];
            // A handle that resolved to nothing, or one without data, counts as missing. A NaN or
            // negative length is refused as no length.
            if( handle == nullptr || handle->pData == nullptr || !isDurationValid( handle->pData->duration ) )
            {
                return refuse( "[animation] Graph %p: animation %u is missing or has no length\n", pGraph, index );
            }
        }
        // Nodes are checked in index order. The first broken node ends validation with its own
        // message.
        for( uint32_t index = 0u; index < nodeCount; ++index )
        {
            const ErrorId error = validateNode( pGraph, index, pSections );
            if( error != ErrorId_Ok )
            {
                return error;
            }
        }
        return ErrorId_Ok;
    }

    ErrorId pollAnimationGraphLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                    AnimationGraphResourceGenericResourceHandle* pHandle )
    {
        // A zero wait only polls. While the load is still running its error is passed straight
        // back to the caller.
        const Result< void* > waited = ResourceSystem::waitForResource( pSystem, pRequest, 0u );
        if( !waited.isOk() )
        {
            return waited.error;
        }
        const AnimationGraphResourceRecord* pRecord = static_cast< const AnimationGraphResourceRecord* >( waited.value );
        ResourceSectionBlocks sections;
        // The sections come from the resource system, so the graph and its arrays are checked
        // against the memory the load produced.
        if( ResourceSystem::getLoadedResourceSections( pSystem, pRecord, &sections ) != ErrorId_Ok ||
            validateAnimationGraph( pRecord->pData, &sections ) != ErrorId_Ok )
        {
            // The reference taken by the wait is released so that a refused graph is not kept
            // loaded. *pHandle is left unchanged.
            ResourceSystem::releaseResourceReference( pSystem, waited.value );
            return ErrorId_CorruptData;
        }
        *pHandle = pRecord;
        return ErrorId_Ok;
    }
}  // namespace quor
