#pragma once

// Plays animation state graphs: the current state, the state being blended in and the states fading out, each in a
// slot of its own; every update advances them, fires their animations' events and writes the sample and blend
// commands of the pose. The graphs must have passed validateAnimationGraph.

#include "animation/sources/global/animation_graph.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct AnimationCommandBuffer;

    // What plays an animation's event track: the events of the track between two times. Event playback lives with
    // the gameplay sequences (their module implements this); a context without a player fires nothing.
    class AnimationEventTrackPlayer
    {
    public:
        virtual ~AnimationEventTrackPlayer() = default;
        // Every event of the track with a time in ( fromTime, toTime ], the times in seconds; with looped the track
        // repeats and the window may pass its end.
        virtual void fireEventsInRange( void* pUserData, const void* pEventTrack, float fromTime, float toTime,
                                        bool looped ) = 0;
    };

    struct AnimationEventContext
    {
        AnimationEventTrackPlayer* pPlayer;  // none: events are not fired
        void* pUserData;
    };

    // What setTargetState reports of an auto-transition node it leaves early.
    struct AnimationGraphEvent
    {
        uint32_t kind;  // 0
        GraphNodeId node;
        float time;
        float duration;  // the node's shortest animation
    };

    struct AnimationGraphEventList
    {
        AnimationGraphEvent* pItems;
        uint32_t count;
        uint32_t capacity;  // a full list takes no more
    };

    struct AnimationStateSlot
    {
        GraphNodeId node;  // 0xFFFF: the slot is free
        AnimationGraph::NodeType nodeType;
        float startTime;
        float time;
        float previousTime;
        float autoTransitionTime;
        GraphNodeId autoTransitionTarget;
        bool autoTransitionStarted;
        float normalizedTime;
        float speed;
        int8_t inputIndex;
        uint8_t reserved[ 27 ];
    };
    static_assert( sizeof( AnimationStateSlot ) == 64u );

    struct AnimationBlendOperation
    {
        uint32_t stateSlot;  // the state faded in (or out, when reversing)
        int32_t reversing;
        float elapsed;
        float duration;
        AnimationGraph::BlendOperation operation;
        AnimationGraph::SyncMode syncMode;
        bool splice;
        uint8_t reserved[ 7 ];
    };
    static_assert( sizeof( AnimationBlendOperation ) == 32u );

    // The shortest duration of a node without animations.
    constexpr float NoAnimationDuration = 3.4028235e38f;

    class Animationgraphplayer
    {
    public:
        static constexpr uint32_t MaxGraphs = 8u;
        static constexpr uint32_t StateSlotCount = 6u;
        static constexpr uint32_t MaxBlendOperations = 4u;
        static constexpr uint32_t MaxAnimationsPerNode = 16u;
        static constexpr uint32_t MaxJointWeights = 256u;
        static constexpr uint16_t NoSlot = 0xffffu;

        Animationgraphplayer();

        void initialize( const AnimationGraphResource* pGraph, float defaultTransitionDuration );
        void setGraph( const AnimationGraphResource* pGraph );
        void reset();
        void clearStates();
        // False (nothing added) when the list holds MaxGraphs graphs or the graph is null.
        bool addGraph( const AnimationGraphResource* pGraph );

        void setTargetState( GraphNodeId node, bool reset, bool force, float startTime,
                             AnimationGraphEventList* pEvents, float speed );
        // Writes the pose's sample and blend commands between the caller's BeginJointPose and its exports.
        void update( const AnimationEventContext& eventContext, const float* pParameters,
                     AnimationCommandBuffer* pBuffer, float timeStep );
        // count at most MaxJointWeights; larger counts fill the first MaxJointWeights and zero the rest.
        void computeJointWeights( float* pWeights, uint32_t count ) const;

        uint32_t getCurrentNodeName() const;
        uint32_t getNodeName( GraphNodeId node ) const;
        GraphNodeId getEffectiveState() const;
        GraphNodeId findNodeByName( uint32_t name ) const;
        AnimationGraph::Transition getTransition( GraphNodeId from, GraphNodeId to ) const;
        bool isValidNode( GraphNodeId node ) const;
        const AnimationGraph::Node* getNode( GraphNodeId node ) const;
        // -1 (Invalid) for a slot index of 6 or more or a free slot.
        AnimationGraph::NodeType getStateNodeType( uint32_t slot ) const;
        float getStateMaxDuration( uint32_t slot ) const;
        float getStateMinDuration( uint32_t slot ) const;
        void setStateSpeed( GraphNodeId node, float speed );
        // Over the parameters of the first graph.
        bool getGraphParameterName( uint32_t index, uint32_t* pName ) const;
        bool findGraphParameter( uint32_t name, uint32_t* pIndex ) const;
        // Up to capacity (at most 6) animations of the node; answers how many were written.
        uint32_t collectNodeAnimations( GraphNodeId node, const Animation** ppAnimations, uint32_t capacity ) const;
        static float getBlendOperationWeight( const AnimationBlendOperation& operation );
        static void fireAnimationEvents( const AnimationEventContext& context, float fromTime, float toTime,
                                         const Animation* pAnimation, bool loop );

        bool isActive() const { return m_active; }
        uint16_t getCurrentSlot() const { return m_currentSlot; }
        uint16_t getNextSlot() const { return m_nextSlot; }
        const AnimationStateSlot& getStateSlot( uint32_t slot ) const { return m_states[ slot ]; }
        uint32_t getBlendOperationCount() const { return m_blendOperationCount; }
        const AnimationBlendOperation& getBlendOperation( uint32_t index ) const { return m_blendOperations[ index ]; }

    private:
        struct ResolvedTransition
        {
            AnimationGraph::Transition record;
            GraphNodeId target;
        };

        const AnimationGraphResource* getGraph( GraphNodeId node ) const;
        const Animation* getNodeAnimation( const AnimationGraphResource* pGraph, const AnimationGraph::Node& node,
                                           uint32_t index ) const;
        float getNodeMinDuration( GraphNodeId node ) const;
        float getNodeMaxDuration( GraphNodeId node ) const;
        ResolvedTransition resolveTransition( GraphNodeId from, GraphNodeId to ) const;
        uint16_t allocateStateSlot( GraphNodeId node );
        void freeStateSlot( uint32_t slot );
        void initializeStateSlot( uint32_t slot, float startTime, float speed );
        void startTransition( GraphNodeId node, float startTime, float speed );
        bool checkAutoTransition( uint32_t slot, float timeStep );
        bool playState( uint32_t slot, const AnimationEventContext& eventContext, const float* pParameters,
                        AnimationCommandBuffer* pBuffer, float timeStep );
        void computeStateJointWeights( uint32_t slot, float* pWeights, uint32_t count ) const;
        void removeBlendOperation( uint32_t index );

        bool m_active;
        const AnimationGraphResource* m_pGraphs[ MaxGraphs ];
        uint32_t m_graphCount;
        AnimationStateSlot m_states[ StateSlotCount ];
        uint16_t m_currentSlot;
        uint16_t m_nextSlot;
        AnimationBlendOperation m_blendOperations[ MaxBlendOperations ];
        uint32_t m_blendOperationCount;
        float m_defaultTransitionDuration;
    };
}  // namespace quor
