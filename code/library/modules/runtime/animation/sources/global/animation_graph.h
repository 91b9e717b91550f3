#pragma once

// The animation state graph ("ANGR"): nodes that play animations, transitions that cross-fade between them, paths
// that lead through a transit node. A graph is read in place from its resource; validateAnimationGraph is the only
// reader that trusts nothing, and the graph player trusts a graph it accepted.

#include "animation/sources/global/joint_animation.h"

#include "base/sources/global/error.h"
#include "dataschema/sources/global/reflection_builders.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct ResourceSectionBlocks;
    struct ResourceSystem;
    struct ResourceLoadRequest;

    constexpr uint32_t AnimationGraphResourceType = 0x52474e41u;  // "ANGR"
    constexpr uint32_t AnimationResourceType = 0x4d4e4150u;       // "PANM"

    // An animation as the graph player uses it: its joint clip, its event track (a sequence of timed events, read
    // only through AnimationEventTrackPlayer; none for an animation without events) and its length in seconds.
    struct Animation
    {
        JointAnimationHandle clip;
        const void* pEventTrack;
        float duration;
    };

    struct AnimationResource
    {
        const Animation* pData;
    };
    using AnimationHandle = const AnimationResource*;

    struct AnimationGraph
    {
        enum NodeType : int32_t
        {
            NodeType_Invalid = -1,
            NodeType_TimeBased = 0,
            NodeType_BlendTree = 1,
        };

        enum PlaybackMode : int32_t
        {
            PlaybackMode_OneShot = 0,
            PlaybackMode_Loop = 1,
            PlaybackMode_AutoTransition = 2,
        };

        enum BlendOperation : int32_t
        {
            BlendOperation_Linear = 0,
            BlendOperation_Cosine = 1,
        };

        enum SyncMode : int32_t
        {
            SyncMode_None = 0,
            SyncMode_Percentage = 1,
        };

        struct AnimationData
        {
            uint16_t animationIndex;  // into the graph's animations
        };

        struct Transition
        {
            uint16_t endNodeIndex;
            int8_t sourceAnimationForSync;    // not used by the player
            uint8_t destAnimationsToSyncMask;  // not used by the player
            float duration;                    // seconds
            BlendOperation operation;
            bool spliceNodes;
            SyncMode syncMode;
        };

        // To reach endNodeIndex, go through transitNodeIndex.
        struct Path
        {
            uint16_t endNodeIndex;
            uint16_t transitNodeIndex;
        };

        struct Node
        {
            uint32_t name;  // name CRC
            NodeType type;
            PlaybackMode mode;
            bool isTransitionNode;
            ds::DynamicArray< AnimationData > animations;
            ds::DynamicArray< Transition > transitions;
            ds::DynamicArray< Path > paths;
            int8_t inputIndex;         // the parameter that drives the node's time; -1 none
            int8_t defaultTransition;  // into transitions; negative: none
        };

        struct AnimationParameter
        {
            uint32_t name;
            float value;
        };
    };
    static_assert( sizeof( AnimationGraph::Transition ) == 20u );
    static_assert( offsetof( AnimationGraph::Transition, duration ) == 4u &&
                   offsetof( AnimationGraph::Transition, syncMode ) == 16u );
    static_assert( sizeof( AnimationGraph::Path ) == 4u );
    static_assert( sizeof( AnimationGraph::Node ) == 72u );
    static_assert( offsetof( AnimationGraph::Node, animations ) == 16u &&
                   offsetof( AnimationGraph::Node, inputIndex ) == 64u );

    // A node of the player's graphs: high byte the graph's place in the player's list, low byte the node index.
    using GraphNodeId = uint16_t;
    constexpr GraphNodeId InvalidGraphNodeId = 0xffffu;
    // The name answered for no node.
    constexpr uint32_t InvalidAnimationGraphNodeName = 0xeddd62fbu;
    // A node id has one byte for the node index.
    constexpr uint32_t MaxAnimationGraphNodes = 256u;

    struct AnimationGraphResource
    {
        ds::DynamicArray< AnimationGraph::Node > nodes;
        ds::DynamicArray< AnimationHandle > animations;
        ds::DynamicArray< uint32_t > parameters;  // name CRCs
        uint16_t primaryNode;                     // 0xFFFF is read as node 0
    };

    struct AnimationGraphResourceRecord
    {
        const AnimationGraphResource* pData;
    };
    using AnimationGraphResourceGenericResourceHandle = const AnimationGraphResourceRecord*;

    // 6 "corrupt data", with one "[animation] " trace naming the fault, unless: the graph has 1 to 256 nodes, all
    // TimeBased (the player has no way to play any other kind) with a known playback mode; every animation index,
    // transition and path end, transit node, default transition, input index and the primary node lies inside its
    // table; durations are finite and not negative; every animation the graph lists is present with a finite length.
    // With sections, the graph and its arrays must lie inside them first.
    ErrorId validateAnimationGraph( const AnimationGraphResource* pGraph, const ResourceSectionBlocks* pSections );

    // Waits without time for an "ANGR" load request: 42 while it runs. A loaded graph that fails
    // validateAnimationGraph is released again and refused with 6; any other failure ends the request. On 0 the
    // handle holds the resource, which the caller releases through the resource system.
    ErrorId pollAnimationGraphLoad( ResourceSystem* pSystem, ResourceLoadRequest* pRequest,
                                    AnimationGraphResourceGenericResourceHandle* pHandle );
}  // namespace quor
