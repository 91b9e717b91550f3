/*
 * Plays animation graphs as a set of states held in fixed slots, cross-faded by an ordered list of
 * blend operations, and writes the resulting pose as sample and lerp commands into a command
 * buffer. A request for a target state goes through setTargetState, which filters out repeats and
 * turns a return to the starting state into a reversal. It then goes through startTransition,
 * which resolves the transition record and either cuts straight to a new current slot or opens a
 * blend toward a next slot. Each update first checks automatic transitions, then plays the current
 * slot and layers every blend on top with its weight. Last, it retires blends that finished fading
 * in or out, and promotes the next slot to current when its blend completes. Node ids are 16-bit
 * values with the graph's place in the list in the high byte.
 */
#include "animation/sources/global/animation_graph_player.h"

#include "animation/sources/global/animation_command_buffer.h"

#include "base/sources/global/trace.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace
    {
        constexpr float PiValue = 3.14159265358979f;
        // Node ids go up to 8 graphs of 256 nodes.
        constexpr uint32_t MaxGraphNodeIds = Animationgraphplayer::MaxGraphs * MaxAnimationGraphNodes;

        GraphNodeId makeNodeId( GraphNodeId graphOf, uint32_t nodeIndex )
        {
            // For example, a graphOf of 0x0203 and nodeIndex 7 give 0x0207. Only the graph byte of
            // graphOf is kept, so the result stays in the same graph.
            return GraphNodeId( ( graphOf & 0xff00u ) | ( nodeIndex & 0xffu ) );
        }

        // A state's time inside one of its animations.
        float toAnimationTime( float time, float duration, bool loop )
        {
            // A zero, negative or NaN duration always gives time 0.
            if( !( duration > 0.0f ) )
            {
                return 0.0f;
            }
            if( loop )
            {
                // For example, with a duration of 2, time 5 gives 1 in a loop. A one-shot clamps
                // the same time to 2 and holds its last frame.
                return std::fmod( time, duration );
            }
            return time < duration ? time : duration;
        }

        AnimationStateSlot makeFreeSlot()
        {
            // The free marker is node InvalidGraphNodeId. allocateStateSlot and the other lookups
            // test only that field.
            AnimationStateSlot slot{};
            slot.node = InvalidGraphNodeId;
            slot.nodeType = AnimationGraph::NodeType_Invalid;
            slot.autoTransitionTarget = InvalidGraphNodeId;
            slot.inputIndex = -1;
            return slot;
        }
    }  // namespace

    Animationgraphplayer::Animationgraphplayer()
        : m_active( false ), m_pGraphs{}, m_graphCount( 0u ), m_states{}, m_currentSlot( NoSlot ), m_nextSlot( NoSlot ),
          m_blendOperations{}, m_blendOperationCount( 0u ), m_defaultTransitionDuration( 0.0f )
    {
        // Every slot starts free and no slot is current or next, so the lookups work before
        // initialize is called.
        clearStates();
    }

    void Animationgraphplayer::initialize( const AnimationGraphResource* pGraph, float defaultTransitionDuration )
    {
        if( m_active )
        {
            // Calling initialize again drops the previous graphs and states before the new graph
            // is set.
            reset();
        }
        m_defaultTransitionDuration = defaultTransitionDuration;
        setGraph( pGraph );
        m_active = true;
    }

    void Animationgraphplayer::setGraph( const AnimationGraphResource* pGraph )
    {
        // All earlier graphs are dropped, so the new graph becomes list entry 0 and its node ids
        // have a high byte of 0.
        m_graphCount = 0u;
        clearStates();
        // A null graph leaves the player with no graphs and no state. initialize still marks the
        // player active.
        if( pGraph == nullptr || !addGraph( pGraph ) )
        {
            return;
        }
        const GraphNodeId primary = pGraph->primaryNode == 0xffffu ? 0u : pGraph->primaryNode;
        // The start is forced at time 0 with speed 1. With no current slot this goes straight into
        // a fresh current slot, without a blend.
        setTargetState( primary, true, true, 0.0f, nullptr, 1.0f );
    }

    void Animationgraphplayer::reset()
    {
        m_active = false;
        m_graphCount = 0u;
        clearStates();
    }

    void Animationgraphplayer::clearStates()
    {
        for( AnimationStateSlot& slot : m_states )
        {
            slot = makeFreeSlot();
        }
        m_blendOperationCount = 0u;
        m_currentSlot = NoSlot;
        m_nextSlot = NoSlot;
    }

    bool Animationgraphplayer::addGraph( const AnimationGraphResource* pGraph )
    {
        if( pGraph == nullptr || m_graphCount >= MaxGraphs )
        {
            return false;
        }
        // The list position decides the high byte of every id of this graph's nodes.
        m_pGraphs[ m_graphCount++ ] = pGraph;
        return true;
    }

    const AnimationGraphResource* Animationgraphplayer::getGraph( GraphNodeId node ) const
    {
        const uint32_t graph = uint32_t( node ) >> 8u;
        // The high byte selects the graph. Ids of list entries that are not filled, and
        // InvalidGraphNodeId, give null.
        return node != InvalidGraphNodeId && graph < m_graphCount ? m_pGraphs[ graph ] : nullptr;
    }

    const AnimationGraph::Node* Animationgraphplayer::getNode( GraphNodeId node ) const
    {
        const AnimationGraphResource* pGraph = getGraph( node );
        const uint32_t index = uint32_t( node ) & 0xffu;
        // The low byte must also be below the graph's node count, so a null result covers both a
        // bad graph byte and a bad node byte.
        return pGraph != nullptr && index < pGraph->nodes.count ? &pGraph->nodes.pData[ index ] : nullptr;
    }

    bool Animationgraphplayer::isValidNode( GraphNodeId node ) const
    {
        return getNode( node ) != nullptr;
    }

    const Animation* Animationgraphplayer::getNodeAnimation( const AnimationGraphResource* pGraph,
                                                             const AnimationGraph::Node& node, uint32_t index ) const
    {
        // No bounds checks are made here. Callers pass an index below node.animations.count, and
        // validation has kept each animationIndex inside the graph's table.
        const AnimationHandle handle = pGraph->animations.pData[ node.animations.pData[ index ].animationIndex ];
        return handle != nullptr ? handle->pData : nullptr;
    }

    float Animationgraphplayer::getNodeMinDuration( GraphNodeId node ) const
    {
        // A missing node or a node without animations returns NoAnimationDuration unchanged.
        // Missing animations are skipped.
        float shortest = NoAnimationDuration;
        const AnimationGraph::Node* pNode = getNode( node );
        if( pNode == nullptr )
        {
            return shortest;
        }
        for( uint32_t index = 0u; index < pNode->animations.count; ++index )
        {
            const Animation* pAnimation = getNodeAnimation( getGraph( node ), *pNode, index );
            if( pAnimation != nullptr && pAnimation->duration < shortest )
            {
                shortest = pAnimation->duration;
            }
        }
        return shortest;
    }

    float Animationgraphplayer::getNodeMaxDuration( GraphNodeId node ) const
    {
        // 0 is returned for a missing node or a node without animations.
        float longest = 0.0f;
        const AnimationGraph::Node* pNode = getNode( node );
        if( pNode == nullptr )
        {
            return longest;
        }
        for( uint32_t index = 0u; index < pNode->animations.count; ++index )
        {
            const Animation* pAnimation = getNodeAnimation( getGraph( node ), *pNode, index );
            if( pAnimation != nullptr && pAnimation->duration > longest )
            {
                longest = pAnimation->duration;
            }
        }
        return longest;
    }

    float Animationgraphplayer::getStateMaxDuration( uint32_t slot ) const
    {
        return slot < StateSlotCount ? getNodeMaxDuration( m_states[ slot ].node ) : 0.0f;
    }

    float Animationgraphplayer::getStateMinDuration( uint32_t slot ) const
    {
        return slot < StateSlotCount ? getNodeMinDuration( m_states[ slot ].node ) : NoAnimationDuration;
    }

    AnimationGraph::NodeType Animationgraphplayer::getStateNodeType( uint32_t slot ) const
    {
        // The stored type is reported only for a slot that holds a node. A free or out-of-range
        // slot reads as NodeType_Invalid.
        return slot < StateSlotCount && m_states[ slot ].node != InvalidGraphNodeId ? m_states[ slot ].nodeType
                                                                                      : AnimationGraph::NodeType_Invalid;
    }

    uint32_t Animationgraphplayer::getNodeName( GraphNodeId node ) const
    {
        const AnimationGraph::Node* pNode = getNode( node );
        return pNode != nullptr ? pNode->name : InvalidAnimationGraphNodeName;
    }

    uint32_t Animationgraphplayer::getCurrentNodeName() const
    {
        return m_currentSlot != NoSlot ? getNodeName( m_states[ m_currentSlot ].node ) : InvalidAnimationGraphNodeName;
    }

    GraphNodeId Animationgraphplayer::getEffectiveState() const
    {
        // While a blend runs, the effective state is the one being faded in, not the one still
        // playing underneath.
        if( m_nextSlot != NoSlot )
        {
            return m_states[ m_nextSlot ].node;
        }
        return m_currentSlot != NoSlot ? m_states[ m_currentSlot ].node : InvalidGraphNodeId;
    }

    void Animationgraphplayer::setStateSpeed( GraphNodeId node, float speed )
    {
        // Only the effective state's speed changes, and only when it plays the given node. Other
        // slots keep their speed.
        const uint16_t slot = m_nextSlot != NoSlot ? m_nextSlot : m_currentSlot;
        if( slot != NoSlot && m_states[ slot ].node == node )
        {
            m_states[ slot ].speed = speed;
        }
    }

    bool Animationgraphplayer::getGraphParameterName( uint32_t index, uint32_t* pName ) const
    {
        // Parameters come only from the first graph in the list, even for nodes of the other
        // graphs.
        if( m_graphCount == 0u || index >= m_pGraphs[ 0 ]->parameters.count )
        {
            return false;
        }
        *pName = m_pGraphs[ 0 ]->parameters.pData[ index ];
        return true;
    }

    bool Animationgraphplayer::findGraphParameter( uint32_t name, uint32_t* pIndex ) const
    {
        if( m_graphCount == 0u )
        {
            return false;
        }
        const AnimationGraphResource* pGraph = m_pGraphs[ 0 ];
        for( uint32_t index = 0u; index < pGraph->parameters.count; ++index )
        {
            // The first matching name wins if the table repeats a name.
            if( pGraph->parameters.pData[ index ] == name )
            {
                *pIndex = index;
                return true;
            }
        }
        return false;
    }

    uint32_t Animationgraphplayer::collectNodeAnimations( GraphNodeId node, const Animation** ppAnimations,
                                                          uint32_t capacity ) const
    {
        const AnimationGraph::Node* pNode = getNode( node );
        // At most six entries are written, whatever the capacity. An entry can be null when the
        // animation's handle has no data.
        const uint32_t limit = capacity < 6u ? capacity : 6u;
        uint32_t count = 0u;
        for( uint32_t index = 0u; pNode != nullptr && index < pNode->animations.count && count < limit; ++index )
        {
            ppAnimations[ count++ ] = getNodeAnimation( getGraph( node ), *pNode, index );
        }
        return count;
    }

    float Animationgraphplayer::getBlendOperationWeight( const AnimationBlendOperation& operation )
    {
        // A zero duration means the blend is already complete, with weight 1. The linear weight
        // runs from 0 to 1 as elapsed goes from 0 to duration.
        float weight = operation.duration != 0.0f ? operation.elapsed / operation.duration : 1.0f;
        if( operation.operation == AnimationGraph::BlendOperation_Cosine )
        {
            // This is the same as 0.5 - 0.5·cos(w·π): an ease-in and ease-out curve. For example,
            // linear 0.25 becomes about 0.146, and 0.5 stays 0.5.
            weight = 0.5f + 0.5f * std::cos( weight * PiValue + PiValue );
        }
        return weight;
    }

    Animationgraphplayer::ResolvedTransition Animationgraphplayer::resolveTransition( GraphNodeId from,
                                                                                      GraphNodeId to ) const
    {
        const AnimationGraph::Node* pFrom = getNode( from );
        // Only a target in the same graph can use this node's records. A target in another graph
        // falls through to the default.
        if( pFrom != nullptr && ( from & 0xff00u ) == ( to & 0xff00u ) )
        {
            const uint32_t toIndex = uint32_t( to ) & 0xffu;
            // A direct transition to the target is preferred over any path.
            for( uint32_t index = 0u; index < pFrom->transitions.count; ++index )
            {
                if( pFrom->transitions.pData[ index ].endNodeIndex == toIndex )
                {
                    return ResolvedTransition{ pFrom->transitions.pData[ index ], to };
                }
            }
            // For a path, the transition to its transit node is returned with the transit node as
            // the target. The target is reached through a later request.
            for( uint32_t path = 0u; path < pFrom->paths.count; ++path )
            {
                if( pFrom->paths.pData[ path ].endNodeIndex != toIndex )
                {
                    continue;
                }
                const uint16_t transit = pFrom->paths.pData[ path ].transitNodeIndex;
                for( uint32_t index = 0u; index < pFrom->transitions.count; ++index )
                {
                    if( pFrom->transitions.pData[ index ].endNodeIndex == transit )
                    {
                        return ResolvedTransition{ pFrom->transitions.pData[ index ], makeNodeId( from, transit ) };
                    }
                }
                // Only the first path to the target is tried. If it has no transition to its
                // transit node, the default record is used.
                break;
            }
        }
        // The default cross-fade is linear with no sync and the player's default duration. Its
        // spliceNodes is false, so a default duration of 0 gives a hard cut.
        AnimationGraph::Transition record{};
        record.endNodeIndex = uint16_t( uint32_t( to ) & 0xffu );
        record.sourceAnimationForSync = int8_t( -1 );  // 255
        record.duration = m_defaultTransitionDuration;
        record.operation = AnimationGraph::BlendOperation_Linear;
        record.syncMode = AnimationGraph::SyncMode_None;
        return ResolvedTransition{ record, to };
    }

    AnimationGraph::Transition Animationgraphplayer::getTransition( GraphNodeId from, GraphNodeId to ) const
    {
        return resolveTransition( from, to ).record;
    }

    uint16_t Animationgraphplayer::allocateStateSlot( GraphNodeId node )
    {
        for( uint16_t slot = 0u; slot < StateSlotCount; ++slot )
        {
            // Only the node is set here. The caller must run initializeStateSlot before the slot
            // is played.
            if( m_states[ slot ].node == InvalidGraphNodeId )
            {
                m_states[ slot ].node = node;
                return slot;
            }
        }
        // Returns NoSlot when all StateSlotCount slots are in use. Callers then leave the states
        // as they were.
        traceError( "No animation state data storage left.\n" );
        return NoSlot;
    }

    void Animationgraphplayer::freeStateSlot( uint32_t slot )
    {
        if( slot < StateSlotCount )
        {
            // An out-of-range slot, which includes NoSlot, is ignored. This lets callers free
            // m_currentSlot without checking it first.
            m_states[ slot ] = makeFreeSlot();
        }
    }

    void Animationgraphplayer::initializeStateSlot( uint32_t slot, float startTime, float speed )
    {
        AnimationStateSlot& state = m_states[ slot ];
        // The node is read before the slot is reset, because makeFreeSlot also clears the node.
        const GraphNodeId node = state.node;
        const AnimationGraph::Node* pNode = getNode( node );
        state = makeFreeSlot();
        state.node = node;
        state.startTime = startTime;
        state.time = startTime;
        state.previousTime = startTime;
        state.speed = speed;
        if( pNode == nullptr )
        {
            return;
        }
        state.nodeType = pNode->type;
        state.inputIndex = pNode->inputIndex;
        float shortest = getNodeMinDuration( node );
        if( shortest > 0.0f )
        {
            // The time in passes of the shortest animation, as the tools expect it (not fmod( a, c ) / c).
            state.normalizedTime = std::fmod( startTime / shortest, shortest );
        }
        // Only AutoTransition nodes with a valid default transition get an automatic target. The
        // other slots keep InvalidGraphNodeId.
        if( pNode->mode == AnimationGraph::PlaybackMode_AutoTransition && pNode->defaultTransition >= 0 &&
            uint32_t( pNode->defaultTransition ) < pNode->transitions.count )
        {
            const AnimationGraph::Transition& transition = pNode->transitions.pData[ pNode->defaultTransition ];
            if( !transition.spliceNodes )
            {
                // For example, with a shortest animation of 1.5 and a 0.25 cross-fade, the
                // transition starts at 1.25 and the fade ends at 1.5. A splicing transition starts
                // at 1.5 itself. The start time is never negative.
                shortest = shortest - transition.duration > 0.0f ? shortest - transition.duration : 0.0f;
            }
            state.autoTransitionTime = shortest;
            state.autoTransitionTarget = makeNodeId( node, transition.endNodeIndex );
        }
    }

    void Animationgraphplayer::setTargetState( GraphNodeId node, bool reset, bool force, float startTime,
                                               AnimationGraphEventList* pEvents, float speed )
    {
        // An id of a graph that is not loaded, or of a node that does not exist, is ignored
        // without a trace.
        if( !isValidNode( node ) )
        {
            return;
        }
        const uint16_t effective = m_nextSlot != NoSlot ? m_nextSlot : m_currentSlot;
        // Without force, two requests do nothing: one for the state already targeted, and one for
        // the node that a transition node's default transition reaches on its own.
        if( effective != NoSlot && !force )
        {
            const GraphNodeId effectiveNode = m_states[ effective ].node;
            if( effectiveNode == node )
            {
                return;
            }
            const AnimationGraph::Node* pEffective = getNode( effectiveNode );
            if( pEffective != nullptr && pEffective->isTransitionNode && pEffective->defaultTransition >= 0 &&
                uint32_t( pEffective->defaultTransition ) < pEffective->transitions.count &&
                makeNodeId( effectiveNode, pEffective->transitions.pData[ pEffective->defaultTransition ].endNodeIndex ) ==
                    node )
            {
                return;
            }
        }
        // This check applies with or without force: a blend is under way and the request names the
        // state it started from.
        if( m_nextSlot != NoSlot && m_currentSlot != NoSlot && m_states[ m_currentSlot ].node == node )
        {
            // Back to where the blend started: it runs backwards instead of starting another.
            m_nextSlot = NoSlot;
            // Every blend fades back out, including those that were already fading, and is removed
            // in update when its elapsed time reaches 0.
            for( uint32_t index = 0u; index < m_blendOperationCount; ++index )
            {
                m_blendOperations[ index ].reversing = 1;
            }
            return;
        }
        if( pEvents != nullptr && m_currentSlot != NoSlot )
        {
            const AnimationStateSlot& current = m_states[ m_currentSlot ];
            const AnimationGraph::Node* pCurrent = getNode( current.node );
            // Leaving an AutoTransition state records an event of kind 0 with that node, its time
            // and its shortest duration. It is dropped silently when the list is full.
            if( pCurrent != nullptr && pCurrent->mode == AnimationGraph::PlaybackMode_AutoTransition &&
                pEvents->count < pEvents->capacity )
            {
                pEvents->pItems[ pEvents->count++ ] =
                    AnimationGraphEvent{ 0u, current.node, current.time, getNodeMinDuration( current.node ) };
            }
        }
        if( reset )
        {
            // With reset, all blends and states are dropped, so startTransition finds no current
            // slot and starts the node without a blend.
            clearStates();
        }
        else
        {
            // Without reset, the blends already running fade out while the new one fades in above
            // them.
            for( uint32_t index = 0u; index < m_blendOperationCount; ++index )
            {
                m_blendOperations[ index ].reversing = 1;
            }
        }
        startTransition( node, startTime, speed );
    }

    void Animationgraphplayer::startTransition( GraphNodeId node, float startTime, float speed )
    {
        if( m_currentSlot == NoSlot )
        {
            // Without a current state there is nothing to fade from, so the node becomes the
            // current state directly.
            const uint16_t slot = allocateStateSlot( node );
            if( slot != NoSlot )
            {
                m_currentSlot = slot;
                initializeStateSlot( slot, startTime, speed );
            }
            return;
        }
        if( m_blendOperationCount >= MaxBlendOperations )
        {
            traceError( "[Animationgraphplayer] BlendOperations is full! Please check the animgraph and the animations! "
                        "\n" );
            return;
        }
        // setTargetState, the only caller, has already checked the node, so pTarget is set.
        const AnimationGraph::Node* pTarget = getNode( node );
        for( uint32_t index = 0u; index < m_blendOperationCount; ++index )
        {
            AnimationBlendOperation& operation = m_blendOperations[ index ];
            if( m_states[ operation.stateSlot ].node == node && operation.stateSlot != m_nextSlot &&
                pTarget->mode == AnimationGraph::PlaybackMode_Loop )
            {
                // A looping state still fading out fades back in where it is.
                operation.reversing = 0;
                m_nextSlot = uint16_t( operation.stateSlot );
                return;
            }
        }
        const ResolvedTransition transition = resolveTransition( m_states[ m_currentSlot ].node, node );
        // For example, if the current state is 0.4 of the way through and the target's longest
        // animation is 2.5, the target starts at 1.0. The caller's start time is then ignored.
        if( transition.record.syncMode == AnimationGraph::SyncMode_Percentage )
        {
            startTime = getNodeMaxDuration( node ) * m_states[ m_currentSlot ].normalizedTime;
        }
        // A blend is opened only for a splicing transition or a positive duration. It fades in the
        // resolved target, which can be a transit node.
        if( transition.record.spliceNodes || transition.record.duration > 0.0f )
        {
            const uint16_t slot = allocateStateSlot( transition.target );
            if( slot == NoSlot )
            {
                return;
            }
            // The count was checked against MaxBlendOperations above. The new blend goes last, so
            // it is layered above every older one.
            AnimationBlendOperation& operation = m_blendOperations[ m_blendOperationCount++ ];
            operation = AnimationBlendOperation{};
            operation.stateSlot = slot;
            operation.duration = transition.record.duration;
            operation.operation = transition.record.operation;
            operation.syncMode = transition.record.syncMode;
            operation.splice = transition.record.spliceNodes;
            initializeStateSlot( slot, startTime, speed );
            m_nextSlot = slot;
            return;
        }
        // A hard cut drops every state and blend, and the target becomes the only current state.
        clearStates();
        const uint16_t slot = allocateStateSlot( transition.target );
        if( slot != NoSlot )
        {
            m_currentSlot = slot;
            initializeStateSlot( slot, startTime, speed );
        }
    }

    void Animationgraphplayer::removeBlendOperation( uint32_t index )
    {
        // The order is kept because update and computeJointWeights layer the blends in list order.
        for( uint32_t next = index + 1u; next < m_blendOperationCount; ++next )
        {
            m_blendOperations[ next - 1u ] = m_blendOperations[ next ];
        }
        --m_blendOperationCount;
    }

    bool Animationgraphplayer::checkAutoTransition( uint32_t slot, float timeStep )
    {
        // Only the effective state can start its automatic transition. A slot fading out never
        // does.
        const uint16_t effective = m_nextSlot != NoSlot ? m_nextSlot : m_currentSlot;
        if( effective == NoSlot || slot >= StateSlotCount )
        {
            return false;
        }
        if( effective == m_currentSlot )
        {
            // Time scaling applies only while the current state is the effective one. The state
            // being faded in uses the plain step.
            timeStep *= m_states[ m_currentSlot ].speed;
        }
        AnimationStateSlot& state = m_states[ slot ];
        // Each slot fires at most once, when its previous time plus the step reaches the
        // auto-transition time.
        if( state.autoTransitionTarget == InvalidGraphNodeId || state.autoTransitionStarted ||
            state.node != m_states[ effective ].node || state.previousTime + timeStep < state.autoTransitionTime )
        {
            return false;
        }
        state.autoTransitionStarted = true;
        const GraphNodeId target = state.autoTransitionTarget;
        // The time past the trigger point is carried into the target's start time, and is limited
        // below at 0.
        const float overshoot = state.time - state.autoTransitionTime;
        const AnimationGraph::Node* pNode = getNode( state.node );
        const bool force = pNode != nullptr && pNode->isTransitionNode;
        // When the leaving state is itself the one being faded in, it first becomes the current
        // state, so that the new transition fades from it.
        if( m_nextSlot != NoSlot )
        {
            // The blend towards the next state ends at once: that state is the one leaving now.
            for( uint32_t index = 0u; index < m_blendOperationCount; ++index )
            {
                if( m_blendOperations[ index ].stateSlot == m_nextSlot )
                {
                    removeBlendOperation( index );
                    break;
                }
            }
            freeStateSlot( m_currentSlot );
            m_currentSlot = m_nextSlot;
            m_nextSlot = NoSlot;
        }
        // Not a reset, so any blend still running fades out. A transition node forces its target
        // past the checks in setTargetState.
        setTargetState( target, false, force, overshoot > 0.0f ? overshoot : 0.0f, nullptr, 1.0f );
        return true;
    }

    void Animationgraphplayer::fireAnimationEvents( const AnimationEventContext& context, float fromTime, float toTime,
                                                    const Animation* pAnimation, bool loop )
    {
        // An empty range, a missing animation or track, or no event player fires nothing.
        if( fromTime == toTime || pAnimation == nullptr || pAnimation->pEventTrack == nullptr ||
            context.pPlayer == nullptr )
        {
            return;
        }
        if( !loop )
        {
            // A one-shot that moved back in time, as after a restart, fires from 0 to the new
            // time.
            if( fromTime > toTime )
            {
                fromTime = 0.0f;
            }
        }
        else
        {
            const float duration = pAnimation->duration;
            // A wrapped loop is unrolled. For example, with a duration of 2, a move from 1.8 to
            // 0.2 becomes 1.8 to 2.2.
            if( toTime < fromTime )
            {
                toTime += duration;
            }
            // A step longer than one pass is cut to one pass, so each event fires at most once per
            // call.
            if( toTime - fromTime > duration )
            {
                fromTime = toTime - duration;
            }
        }
        if( fromTime < toTime )
        {
            context.pPlayer->fireEventsInRange( context.pUserData, pAnimation->pEventTrack, fromTime, toTime, loop );
        }
    }

    bool Animationgraphplayer::playState( uint32_t slot, const AnimationEventContext& eventContext,
                                          const float* pParameters, AnimationCommandBuffer* pBuffer, float timeStep )
    {
        AnimationStateSlot& state = m_states[ slot ];
        // Negative times are clamped to 0 before use and stored back into the slot.
        state.time = state.time > 0.0f ? state.time : 0.0f;
        state.previousTime = state.previousTime > 0.0f ? state.previousTime : 0.0f;
        const AnimationGraph::Node* pNode = getNode( state.node );
        // Only TimeBased nodes play; loading refuses graphs with any other kind.
        if( pNode == nullptr || pNode->type != AnimationGraph::NodeType_TimeBased )
        {
            return false;
        }
        const AnimationGraphResource* pGraph = getGraph( state.node );
        const bool loop = pNode->mode == AnimationGraph::PlaybackMode_Loop;
        // At most MaxAnimationsPerNode animations are sampled. Animations beyond that are not
        // written.
        const uint32_t count =
            pNode->animations.count < MaxAnimationsPerNode ? pNode->animations.count : MaxAnimationsPerNode;
        uint32_t written = 0u;
        for( uint32_t index = 0u; index < count; ++index )
        {
            const Animation* pAnimation = getNodeAnimation( pGraph, *pNode, index );
            if( pAnimation == nullptr )
            {
                continue;
            }
            const float duration = pAnimation->duration;
            float time = state.time;
            if( state.inputIndex >= 0 && pParameters != nullptr )
            {
                // A driving parameter sets the time directly as a fraction of the duration,
                // clamped to [0, duration]. For example, 0.5 of 2 seconds gives 1.
                time = duration * pParameters[ state.inputIndex ];
                time = time < 0.0f ? 0.0f : ( time > duration ? duration : time );
            }
            time = toAnimationTime( time, duration, loop );
            // With several animations, normalizedTime keeps the value of the last animation
            // handled.
            state.normalizedTime = duration > 0.0f ? time / duration : 0.0f;
            // The previous time is taken into the animation the same way: compared with the slot's own time, which
            // keeps growing, a loop would stop firing after its second pass and a one-shot would fire all its
            // events again on every update after its end.
            const float previousTime = toAnimationTime( state.previousTime, duration, loop );
            if( time != previousTime )
            {
                fireAnimationEvents( eventContext, previousTime, time, pAnimation, loop );
            }
            const JointAnimation* pClip = pAnimation->clip != nullptr ? pAnimation->clip->pData : nullptr;
            // Every animation weighs the same: the i-th is lerped in with 1 / i.
            if( written == 0u )
            {
                if( writeSampleJointAnimationCommand( pBuffer, pClip, time ) != nullptr )
                {
                    ++written;
                }
            }
            else if( writeSampleJointAnimationCommand( pBuffer, pClip, time ) != nullptr )
            {
                ++written;
                // For example, with three animations the second is mixed in at 1/2 and the third
                // at 1/3, so each ends up with a third.
                writeLerpJointAnimationsCommand( pBuffer, 1.0f / float( written ) );
            }
        }
        // The state advances after sampling, so this update plays the time reached by the previous
        // one.
        state.previousTime = state.time;
        state.time = state.time + timeStep * state.speed;
        // false means no sample command was written, and update then treats the state as giving no
        // pose.
        return written != 0u;
    }

    void Animationgraphplayer::update( const AnimationEventContext& eventContext, const float* pParameters,
                                       AnimationCommandBuffer* pBuffer, float timeStep )
    {
        if( m_blendOperationCount == 0u )
        {
            if( m_currentSlot != NoSlot )
            {
                // Without blends, only the current state is checked.
                checkAutoTransition( m_currentSlot, timeStep );
            }
        }
        else
        {
            for( uint32_t index = 0u; index < m_blendOperationCount; ++index )
            {
                // The scan stops at the first state that fires, because firing changes the blend
                // list that is being walked.
                if( checkAutoTransition( m_blendOperations[ index ].stateSlot, timeStep ) )
                {
                    break;
                }
            }
        }

        bool havePose = false;
        if( m_currentSlot != NoSlot )
        {
            havePose = playState( m_currentSlot, eventContext, pParameters, pBuffer, timeStep );
        }
        for( uint32_t index = 0u; index < m_blendOperationCount; ++index )
        {
            AnimationBlendOperation& operation = m_blendOperations[ index ];
            // A reversing blend counts down, so its weight falls back toward 0 at the same rate as
            // it rose.
            operation.elapsed += operation.reversing != 0 ? -timeStep : timeStep;
            const float weight = getBlendOperationWeight( operation );
            // Blends are layered in list order, each over the pose built so far. A blend at weight
            // 0 or below is neither sampled nor blended.
            if( weight > 0.0f && playState( operation.stateSlot, eventContext, pParameters, pBuffer, timeStep ) )
            {
                // Without a pose below there is nothing to blend with: the state's pose stands alone.
                if( havePose )
                {
                    writeLerpJointAnimationsCommand( pBuffer, weight );
                }
                havePose = true;
            }
        }

        uint32_t index = 0u;
        // The index is not advanced after a removal, because the following blends have shifted
        // down by one.
        while( index < m_blendOperationCount )
        {
            const AnimationBlendOperation& operation = m_blendOperations[ index ];
            const uint32_t slot = operation.stateSlot;
            if( operation.reversing != 0 && operation.elapsed <= 0.0f )
            {
                // A blend that has faded out takes its state with it. If that state was the next
                // one, the player stays on the current state.
                freeStateSlot( slot );
                if( slot == m_nextSlot )
                {
                    m_nextSlot = NoSlot;
                }
                removeBlendOperation( index );
            }
            else if( operation.reversing == 0 && operation.elapsed >= operation.duration )
            {
                if( slot == m_nextSlot )
                {
                    // The completed fade-in replaces the current state, and its slot becomes
                    // current.
                    freeStateSlot( m_currentSlot );
                    m_currentSlot = m_nextSlot;
                    m_nextSlot = NoSlot;
                }
                else
                {
                    // A completed blend that is not the next one frees its slot, and the current
                    // state is left as it is.
                    freeStateSlot( slot );
                }
                removeBlendOperation( index );
            }
            else
            {
                ++index;
            }
        }
    }

    void Animationgraphplayer::computeStateJointWeights( uint32_t slot, float* pWeights, uint32_t count ) const
    {
        // The output is cleared first, so a free slot or a node without animations gives all
        // zeros.
        memset( pWeights, 0, sizeof( float ) * count );
        const GraphNodeId node = slot < StateSlotCount ? m_states[ slot ].node : InvalidGraphNodeId;
        const AnimationGraph::Node* pNode = getNode( node );
        if( pNode == nullptr || pNode->animations.count == 0u )
        {
            return;
        }
        float mask[ MaxJointWeights ];
        uint32_t used = 0u;
        for( uint32_t index = 0u; index < pNode->animations.count; ++index )
        {
            const Animation* pAnimation = getNodeAnimation( getGraph( node ), *pNode, index );
            const JointAnimation* pClip =
                pAnimation != nullptr && pAnimation->clip != nullptr ? pAnimation->clip->pData : nullptr;
            if( pClip == nullptr )
            {
                // A missing clip contributes zeros but still counts in the average.
                memset( mask, 0, sizeof( float ) * count );
            }
            else
            {
                buildJointAnimationMask( mask, count, pClip );
            }
            for( uint32_t joint = 0u; joint < count; ++joint )
            {
                pWeights[ joint ] += mask[ joint ];
            }
            ++used;
        }
        for( uint32_t joint = 0u; joint < count; ++joint )
        {
            // The masks are averaged. For example, with two animations that give 1 and 0 for a
            // joint, that joint gets 0.5.
            pWeights[ joint ] /= float( used );
        }
    }

    void Animationgraphplayer::computeJointWeights( float* pWeights, uint32_t count ) const
    {
        if( count > MaxJointWeights )
        {
            // Joints beyond MaxJointWeights get 0, and only the first MaxJointWeights are
            // computed.
            memset( pWeights + MaxJointWeights, 0, sizeof( float ) * ( count - MaxJointWeights ) );
            count = MaxJointWeights;
        }
        computeStateJointWeights( m_currentSlot, pWeights, count );
        float stateWeights[ MaxJointWeights ];
        for( uint32_t index = 0u; index < m_blendOperationCount; ++index )
        {
            const AnimationBlendOperation& operation = m_blendOperations[ index ];
            const float weight = getBlendOperationWeight( operation );
            if( !( weight > 0.0f ) )
            {
                continue;
            }
            computeStateJointWeights( operation.stateSlot, stateWeights, count );
            for( uint32_t joint = 0u; joint < count; ++joint )
            {
                // This is the same layering as the pose in update, in the same blend order. For
                // example, a current weight of 1 under a blend of weight 0.25 with state weight 0
                // gives 0.75.
                pWeights[ joint ] = pWeights[ joint ] * ( 1.0f - weight ) + stateWeights[ joint ] * weight;
            }
        }
    }

    GraphNodeId Animationgraphplayer::findNodeByName( uint32_t name ) const
    {
        // The search runs close to the current state first: the current node, then direct
        // transition ends, then path ends.
        if( m_currentSlot != NoSlot )
        {
            const GraphNodeId current = m_states[ m_currentSlot ].node;
            const AnimationGraph::Node* pCurrent = getNode( current );
            if( pCurrent != nullptr )
            {
                if( pCurrent->name == name )
                {
                    return current;
                }
                for( uint32_t index = 0u; index < pCurrent->transitions.count; ++index )
                {
                    const GraphNodeId end = makeNodeId( current, pCurrent->transitions.pData[ index ].endNodeIndex );
                    if( getNodeName( end ) == name )
                    {
                        return end;
                    }
                }
                for( uint32_t index = 0u; index < pCurrent->paths.count; ++index )
                {
                    const GraphNodeId end = makeNodeId( current, pCurrent->paths.pData[ index ].endNodeIndex );
                    if( getNodeName( end ) == name )
                    {
                        return end;
                    }
                }
                // Depth first along the transitions, each node once.
                uint8_t visited[ MaxGraphNodeIds / 8u ] = {};
                // One bit per possible node id in the visited array and one stack entry per id, so
                // no node is pushed twice and the stack cannot overflow.
                GraphNodeId stack[ MaxGraphNodeIds ];
                uint32_t depth = 0u;
                stack[ depth++ ] = current;
                visited[ current >> 3u ] |= uint8_t( 1u << ( current & 7u ) );
                while( depth != 0u )
                {
                    const GraphNodeId node = stack[ --depth ];
                    if( getNodeName( node ) == name )
                    {
                        return node;
                    }
                    const AnimationGraph::Node* pNode = getNode( node );
                    // Transitions are pushed in reverse, so the first transition's end is popped
                    // and searched first. The search stays inside the current graph.
                    for( uint32_t index = pNode->transitions.count; index-- > 0u; )
                    {
                        const GraphNodeId next = makeNodeId( node, pNode->transitions.pData[ index ].endNodeIndex );
                        if( ( visited[ next >> 3u ] & ( 1u << ( next & 7u ) ) ) == 0u && depth < MaxGraphNodeIds )
                        {
                            visited[ next >> 3u ] |= uint8_t( 1u << ( next & 7u ) );
                            stack[ depth++ ] = next;
                        }
                    }
                }
            }
        }
        // As a last resort, every graph is scanned in list order, and the first node with the name
        // wins.
        for( uint32_t graph = 0u; graph < m_graphCount; ++graph )
        {
            for( uint32_t index = 0u; index < m_pGraphs[ graph ]->nodes.count; ++index )
            {
                if( m_pGraphs[ graph ]->nodes.pData[ index ].name == name )
                {
                    // The id is built from the list position and the node index, in the same
                    // layout getGraph and getNode read.
                    return GraphNodeId( ( graph << 8u ) | index );
                }
            }
        }
        return InvalidGraphNodeId;
    }
}  // namespace quor
