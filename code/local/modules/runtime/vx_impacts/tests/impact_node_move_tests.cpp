#include "vx_impacts/sources/global/impact_builder.h"
#include "vx_impacts/sources/global/impact_context.h"
#include "vx_impacts/sources/global/impact_system.h"

#include "attribute_test_trees.h"

#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <new>

namespace quor
{
    namespace
    {
        using impactsystem::ImpactId;
        using impactsystem::InvalidImpactId;

        constexpr uint32_t ListenedEvent = 0x5eedu;

        struct ListenerState;

        // The way trigger nodes listen: the handler object lives in the node state and reaches the state through a
        // pointer, and the event system holds the handler's address.
        class ListenerHandler final : public EventHandler
        {
          public:
            explicit ListenerHandler( ListenerState* pOwner ) : EventHandler( "TestListener" ), pState( pOwner ) {}
            void handle( const EventHeader* pEvent ) override;
            void appendHandledEventTypes( EventTypeList* pList ) const override
            {
                pList->append( GameplayEventData::SignatureCrc );
            }

            ListenerState* pState;
        };

        struct ListenerState
        {
            ListenerHandler handler;
            uint32_t pending;
        };

        void ListenerHandler::handle( const EventHeader* pEvent )
        {
            if( static_cast< const GameplayEventData* >( pEvent->pData )->type == ListenedEvent )
            {
                ++pState->pending;
            }
        }

        // Children that ran, per impact pass.
        uint32_t s_fired = 0u;

        uint32_t initListener( Impact* pImpact, uint32_t nodeIndex, const void*, ImpactContext* pContext )
        {
            ListenerState* pState = static_cast< ListenerState* >( pImpact->getNodeState( nodeIndex ) );
            new( &pState->handler ) ListenerHandler( pState );
            pState->pending = 0u;
            pContext->pEventSystem->addHandler( &pState->handler );
            return ImpactNodeResult_Success;
        }
        uint32_t destroyListener( Impact* pImpact, uint32_t nodeIndex, ImpactContext* pContext )
        {
            ListenerState* pState = static_cast< ListenerState* >( pImpact->getNodeState( nodeIndex ) );
            pContext->pEventSystem->removeListener( &pState->handler );
            pState->handler.~ListenerHandler();
            return ImpactNodeResult_Success;
        }
        void moveListener( Impact*, uint32_t, const void*, void* pNewState, ImpactContext* )
        {
            ListenerState* pState = static_cast< ListenerState* >( pNewState );
            pState->handler.pState = pState;
        }
        void handleListener( Impact* pImpact, ImpactContext* pContext, uint32_t nodeIndex, const ImpactDataArray& )
        {
            ListenerState* pState = static_cast< ListenerState* >( pImpact->getNodeState( nodeIndex ) );
            for( ; pState->pending != 0u; --pState->pending )
            {
                ++s_fired;
                const ImpactDataArray empty{ ImpactDataKind_None, nullptr, 0u };
                Impact::executeChildren( pImpact, pContext, empty, nodeIndex );
            }
        }

        // Rebuilds the impact it is told to from inside the pass.
        ImpactId s_toGrow = InvalidImpactId;
        const AttributeDescription* s_pAdded = nullptr;
        void handleGrower( Impact*, ImpactContext* pContext, uint32_t, const ImpactDataArray& )
        {
            if( s_toGrow != InvalidImpactId )
            {
                EXPECT_TRUE( pContext->pImpactSystem->addAttributesToImpact( s_toGrow, s_pAdded, 1u ) );
                s_toGrow = InvalidImpactId;
            }
        }

        const ImpactNodeHandlerVariant s_listenerVariants[] = { { ImpactDataKind_Any, &handleListener } };
        const ImpactNodeHandlerVariant s_growerVariants[] = { { ImpactDataKind_Any, &handleGrower } };
        constexpr uint32_t ListenerNode = 0x7e571001u;
        constexpr uint32_t GrowerNode = 0x7e571002u;
        ImpactNodeTypeSlot s_listenerSlot = -1;
        ImpactNodeTypeSlot s_growerSlot = -1;

        struct MoveFixture : ::testing::Test
        {
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            NodeTypeRegistry registry;
            ImpactContext context;
            ImpactSystem system;
            test::AttributeTree armour{ test::AttributeSpec{ 0x2u, 0x200u, 3.0f } };

            void SetUp() override
            {
                s_fired = 0u;
                ASSERT_TRUE( registerIslandEventTypes( &events.system ) );
                ASSERT_TRUE( registry.create( &allocator ) );
                registry.registerBaseNode();
                registry.registerType( &s_listenerSlot, sizeof( ListenerState ), &initListener, &destroyListener,
                                       s_listenerVariants, 1u, ListenerNode, "Listener", &moveListener );
                registry.registerType( &s_growerSlot, 1u, nullptr, nullptr, s_growerVariants, 1u, GrowerNode,
                                       "Grower" );
                context.pRegistry = &registry;
                context.pEventSystem = &events.system;
                ASSERT_TRUE( system.create( &allocator, ImpactSystem::DefaultMemorySize, &context, &registry ) );
            }
            void TearDown() override
            {
                system.destroy();
                registry.destroy();
                // Every handler the impacts bound is gone with them.
                EXPECT_EQ( events.system.findEventType( GameplayEventData::SignatureCrc )->listenerCount, 0u );
            }

            const EventBox& gameplayEvents() const
            {
                return *events.system.findEventType( GameplayEventData::SignatureCrc );
            }
        };
    }  // namespace

    // The rebuild gives the impact a new block; the handler in the listener's state must be the one bound, and it
    // must count into the new state, whether the impact is rebuilt between passes or by a node during a pass (its
    // old block then waits for the end of the pass).
    TEST_F( MoveFixture, ARebuiltImpactKeepsItsEventHandlerBoundToTheNewState )
    {
        for( const bool duringPass : { false, true } )
        {
            SCOPED_TRACE( duringPass ? "rebuilt during a pass" : "rebuilt between passes" );
            s_fired = 0u;
            ImpactBuilder listening;
            listening.addNode( 0u, ListenerNode );
            ImpactId id = InvalidImpactId;
            ASSERT_TRUE( system.startImpact( &id, 1u, 2u, 3u, listening.finish( 1u, "listening", false ),
                                             InvalidImpactId, 0xffffffffu, nullptr, 0u ) );
            const Impact* pOld = system.getConstImpact( id );
            ASSERT_EQ( gameplayEvents().listenerCount, 1u );

            // One event counted before the rebuild travels with the state.
            ASSERT_TRUE( events.post( test::makeGameplayEvent( ListenedEvent ) ) );
            events.system.dispatchEvents();

            ImpactBuilder growing;
            growing.addNode( 0u, GrowerNode );
            ImpactId grower = InvalidImpactId;
            if( duringPass )
            {
                s_toGrow = id;
                s_pAdded = &armour.description;
                // Started after the listener, so the grower runs first in the pass and the listener runs rebuilt.
                ASSERT_TRUE( system.startImpact( &grower, 1u, 2u, 3u, growing.finish( 2u, "growing", false ),
                                                 InvalidImpactId, 0xffffffffu, nullptr, 0u ) );
                system.update();
                EXPECT_EQ( s_fired, 1u );
            }
            else
            {
                ASSERT_TRUE( system.addAttributesToImpact( id, &armour.description, 1u ) );
            }
            Impact* pNew = system.getImpact( id );
            ASSERT_NE( pNew, nullptr );
            ASSERT_NE( pNew, pOld );
            EXPECT_EQ( pNew->attributeCount, 1u );

            // Exactly one binding, and it is the handler inside the new block.
            ASSERT_EQ( gameplayEvents().listenerCount, 1u );
            const ListenerState* pState =
                static_cast< const ListenerState* >( pNew->getNodeState( 1u ) );
            EXPECT_EQ( gameplayEvents().ppListeners[ 0 ], &pState->handler );
            EXPECT_EQ( pState->handler.pState, pState );

            // Two further events reach the new state; the next pass runs the children for each one still pending.
            ASSERT_TRUE( events.post( test::makeGameplayEvent( ListenedEvent ) ) );
            ASSERT_TRUE( events.post( test::makeGameplayEvent( ListenedEvent + 1u ) ) );
            ASSERT_TRUE( events.post( test::makeGameplayEvent( ListenedEvent ) ) );
            events.system.dispatchEvents();
            system.update();
            EXPECT_EQ( s_fired, 3u );
            EXPECT_EQ( pState->pending, 0u );

            system.stopImpact( id );
            system.stopImpact( grower );
            EXPECT_EQ( gameplayEvents().listenerCount, 0u );
        }
    }
}  // namespace quor
