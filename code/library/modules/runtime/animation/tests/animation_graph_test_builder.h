/*
 * Assembles an animation graph from separate containers, one for each kind of record, and on build
 * points the graph's arrays at them. Each addAnimation links a clip record, an animation and a
 * resource by pointer, then appends a handle whose position is the animation index that nodes
 * list. addNode creates a node and also its empty transition and path lists, so it must come
 * before any addTransition or addPath from that node. build comes last: it resolves every node's
 * per-node arrays and then the graph's own.
 */
#pragma once

// Builds animation graphs in memory, as a loaded "ANGR" resource lays them out, for the graph player and graph check
// tests.

#include "animation/sources/global/animation_graph.h"

#include <deque>
#include <vector>

namespace quor::test
{
    class AnimationGraphBuilder
    {
      public:
        // An animation of the given length; the clip may be null (the player only records it in its commands).
        uint16_t addAnimation( float duration, const JointAnimation* pClip = nullptr, const void* pEventTrack = nullptr )
        {
            m_clips.push_back( JointAnimationResource{ pClip, 0u } );
            // m_clips.back() is the record just pushed; with no clip the animation gets a null
            // clip pointer instead.
            m_animations.push_back( Animation{ pClip != nullptr ? &m_clips.back() : nullptr, pEventTrack, duration } );
            m_resources.push_back( AnimationResource{ &m_animations.back() } );
            m_handles.push_back( &m_resources.back() );
            // The index is the handle's position in m_handles, which build exposes as the graph's
            // animations: the third call returns 2.
            return uint16_t( m_handles.size() - 1u );
        }

        uint16_t addNode( uint32_t name, AnimationGraph::PlaybackMode mode, std::vector< uint16_t > animations )
        {
            AnimationGraph::Node node{};
            node.name = name;
            node.type = AnimationGraph::NodeType_TimeBased;
            node.mode = mode;
            // -1 means the node has no input and no default transition.
            node.inputIndex = -1;
            node.defaultTransition = -1;
            m_nodes.push_back( node );
            std::vector< AnimationGraph::AnimationData > data;
            for( const uint16_t index : animations )
            {
                data.push_back( AnimationGraph::AnimationData{ index } );
            }
            m_nodeAnimations.push_back( data );
            // Empty per-node lists keep these vectors the same length as m_nodes, so a node index
            // from addNode is valid for addTransition and addPath.
            m_transitions.emplace_back();
            m_paths.emplace_back();
            return uint16_t( m_nodes.size() - 1u );
        }

        // Answers the transition's index among the node's.
        int8_t addTransition( uint16_t from, uint16_t to, float duration,
                              AnimationGraph::BlendOperation operation = AnimationGraph::BlendOperation_Linear,
                              bool splice = false, AnimationGraph::SyncMode sync = AnimationGraph::SyncMode_None )
        {
            AnimationGraph::Transition transition{};
            transition.endNodeIndex = to;
            // -1: no animation is named as the sync source.
            transition.sourceAnimationForSync = -1;
            transition.duration = duration;
            transition.operation = operation;
            transition.spliceNodes = splice;
            transition.syncMode = sync;
            m_transitions[ from ].push_back( transition );
            // The index counts only this node's transitions: a node's second transition is 1,
            // whatever other nodes hold.
            return int8_t( m_transitions[ from ].size() - 1u );
        }

        void addPath( uint16_t from, uint16_t end, uint16_t transit )
        {
            m_paths[ from ].push_back( AnimationGraph::Path{ end, transit } );
        }

        // The reference points into m_nodes and may be invalidated by a later addNode.
        AnimationGraph::Node& node( uint16_t index ) { return m_nodes[ index ]; }
        std::vector< uint32_t >& parameters() { return m_parameters; }

        // The graph over the builder's arrays: valid until the builder changes or goes.
        const AnimationGraphResource* build( uint16_t primaryNode = 0xffffu )
        {
            // Every build redoes this pass, so nodes added after an earlier build also get their
            // arrays.
            for( size_t index = 0u; index < m_nodes.size(); ++index )
            {
                m_nodes[ index ].animations = array( m_nodeAnimations[ index ] );
                m_nodes[ index ].transitions = array( m_transitions[ index ] );
                m_nodes[ index ].paths = array( m_paths[ index ] );
            }
            m_graph.nodes = array( m_nodes );
            m_graph.animations = array( m_handles );
            m_graph.parameters = array( m_parameters );
            m_graph.primaryNode = primaryNode;
            return &m_graph;
        }

      private:
        template< typename T >
        static ds::DynamicArray< T > array( std::vector< T >& values )
        {
            // An empty vector yields a null pointer with count 0, not whatever data() returns.
            return ds::DynamicArray< T >{ values.empty() ? nullptr : values.data(), uint32_t( values.size() ) };
        }

        // Deques: their elements stay where they are while more are added.
        std::deque< JointAnimationResource > m_clips;
        std::deque< Animation > m_animations;
        std::deque< AnimationResource > m_resources;
        std::vector< AnimationHandle > m_handles;
        std::vector< AnimationGraph::Node > m_nodes;
        std::vector< std::vector< AnimationGraph::AnimationData > > m_nodeAnimations;
        std::vector< std::vector< AnimationGraph::Transition > > m_transitions;
        std::vector< std::vector< AnimationGraph::Path > > m_paths;
        std::vector< uint32_t > m_parameters;
        // build returns this member's address, so the graph lives exactly as long as the builder.
        AnimationGraphResource m_graph{};
    };
}  // namespace quor::test
