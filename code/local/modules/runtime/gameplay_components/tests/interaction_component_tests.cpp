/*
 * Exercises the server interaction component against a real interaction pool. InteractionHostWorld
 * builds the pool, the component and its update context. Tests then alternate two calls: tick,
 * which advances the server and has every client confirm it, and step, which updates the component
 * with or without a player near. An offer is made while a player is near and a player's acceptance
 * is seen on the next tick. The component goes back to idle once the interaction ends, and its
 * pool slot is only gone after a later pool update. Saving, loading and shutdown of the toggle
 * switch, and the character-host helper leaveInteractionAndAdvance, are covered too.
 */
#include "gameplay_components/sources/global/interaction_component.h"

#include "behaviortree/sources/global/interaction.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "savedata/sources/global/savedata_stream.h"
#include "server_components/sources/global/island_component_context.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        constexpr EntityId InteractionHost = 40u;
        constexpr EntityId Player = 1u;
        constexpr EntityId OtherPlayer = 2u;
        constexpr uint32_t ChestType = 0x3333u;
        // The pool is created with these two entries and a count of 2u; the component's
        // configuration asks for ChestType, the second.
        const uint32_t s_types[] = { 0x1111u, ChestType };

        // Destruction runs the destructor body first, so the handler is removed and the pool
        // destroyed while the allocator and event system members still exist.
        struct InteractionHostWorld
        {
            test::RecordingAllocator allocator;
            test::EventSystemFixture events;
            // Records only mark-as-dirty-for-save events, which dirtyPosts counts to see whether a
            // toggle asked to be saved.
            test::RecordingHandler dirty{ { MarkAsDirtyForSaveEventData::SignatureCrc } };
            InteractionSystem* pPool = nullptr;
            // Confirmed tick per client, indexed by player EntityId, so Player is entry 1 and
            // OtherPlayer entry 2. Tests lower one entry to simulate a lagging client.
            uint32_t playerTicks[ 4 ] = { 10u, 10u, 10u, 10u };
            uint32_t serverTick = 10u;
            Vector3 position{ 1.0f, 2.0f, 3.0f, 0.0f };
            // The last two flags are overwritten by the constructor from its toggle and oneShot
            // arguments before the component is created.
            ServerInteractionComponent::InitData config{ {}, ChestType, false, false };
            ServerInteractionComponent component{};
            ComponentUpdateContext context;

            InteractionHostWorld( bool toggle, bool oneShot )
            {
                // The island event types are registered before the dirty handler is added and
                // before the component can post.
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                events.system.addHandler( &dirty );
                pPool = InteractionSystem::create( &allocator,
                                                   InteractionSystemServices{ nullptr, nullptr, nullptr, s_types, 2u } );
                config.enableInteractionToggle = toggle;
                config.oneShotInteraction = oneShot;
                component.header.entityId = InteractionHost;
                // A return of 0 is what the expectation treats as success.
                EXPECT_EQ( createInteractionComponent( &component.header, &config, nullptr ), 0 );
                // Points the component at the fixture's position. Clearing this connector later
                // makes the component see no position.
                component.connectorPosition = { &position, nullptr };
                context.pInteractions = pPool;
                context.pEventSystem = &events.system;
                // Starts the pool and every client at tick 10, so the first offer is made at tick
                // 10 and the acceptance ticks 11, 12 and 13 follow.
                tick( 10u );
            }
            ~InteractionHostWorld()
            {
                events.system.removeListener( &dirty );
                InteractionSystem::destroy( &allocator, pPool );
            }

            // The server at the tick, every client confirmed it.
            void tick( uint32_t now )
            {
                serverTick = now;
                for( uint32_t& player : playerTicks )
                {
                    player = now;
                }
                // The pool advances against the per-client confirmations, so a state change only
                // reaches a client whose entry has caught up.
                pPool->update( playerTicks, serverTick );
            }

            void step( bool playerNear ) { updateInteractionComponent( &component, context, playerNear ); }

            uint32_t hostState()
            {
                const InteractionSlot* pSlot = pPool->findSlot( component.socketInteractionHandle );
                // When the handle has no slot, 99 is returned, so a removed interaction fails any
                // participant-state comparison.
                return pSlot != nullptr ? pSlot->participants[ InteractionHostParticipant ].state : 99u;
            }

            uint64_t dirtyPosts()
            {
                // Cleared before dispatching so the count covers only events queued since the
                // previous call.
                dirty.received.clear();
                events.system.dispatchEvents();
                return dirty.received.size();
            }

            // The player takes the exclusive offer and the host accepts it once every client saw the choice.
            void acceptBy( EntityId player, uint32_t now )
            {
                // The following tick is what lets the host see the acceptance, since every client
                // confirms it there.
                takeInteractionOffer( pPool, component.socketInteractionHandle, player );
                tick( now );
            }
        };

        // Stands in for a save stream by keeping named bools in a map. The base gets null states,
        // so only these two overrides carry data.
        class InteractionSwitchStream final : public SaveDataStream
        {
          public:
            InteractionSwitchStream() : SaveDataStream( nullptr, nullptr ) {}
            bool writeBool( const char* pName, bool value ) override
            {
                values[ pName ] = value;
                return true;
            }
            bool readBool( bool* pValue, const char* pName ) override
            {
                const auto found = values.find( pName );
                // A name never written reads as failure and leaves the caller's value untouched.
                if( found == values.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            std::map< std::string, bool > values;
        };
    }  // namespace

    TEST( InteractionComponent, OffersOnlyWithAPlayerNearAndWithdrawsWhenTheLastOneLeaves )
    {
        InteractionHostWorld world( false, false );
        world.step( false );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Idle );
        EXPECT_EQ( world.pPool->countUsedSlots(), 0u );

        // A lagging client sees the offer only once it confirmed the start.
        world.playerTicks[ Player ] = 9u;
        // Client 1 has confirmed only tick 9 while the server is at 10, so it has not yet seen an
        // offer started at 10.
        world.pPool->update( world.playerTicks, 10u );
        world.step( true );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Offering );
        EXPECT_EQ( world.hostState(), uint32_t( InteractionParticipantState_Offered ) );
        // The host side is already offered while the lagging player still sees nothing.
        EXPECT_EQ( getInteractionParticipantState( world.pPool, world.component.socketInteractionHandle, Player ),
                   InteractionParticipantState_None );
        // Once every client confirms tick 11, the offer reaches the player.
        world.tick( 11u );
        EXPECT_EQ( getInteractionParticipantState( world.pPool, world.component.socketInteractionHandle, Player ),
                   InteractionParticipantState_Offered );

        world.step( true );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Offering );
        // With no player near, the offer is withdrawn and the component is idle at once. The slot
        // itself only goes with the next pool update.
        world.step( false );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Idle );
        EXPECT_GE( world.component.socketInteractionHandle, InvalidInteractionHandle );
        world.tick( 12u );
        EXPECT_EQ( world.pPool->countUsedSlots(), 0u );

        // Without a known position nothing is offered, and an offer in progress is kept.
        world.component.connectorPosition = { nullptr, nullptr };
        world.step( true );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Idle );
    }

    TEST( InteractionComponent, AOneShotToggleFlipsTheSwitchAndIsOfferedAgainOnTheNextTick )
    {
        // Toggle and one-shot: each accepted use flips the switch and frees the host to offer
        // again.
        InteractionHostWorld world( true, true );
        world.step( true );
        world.acceptBy( Player, 11u );
        EXPECT_EQ( world.hostState(), uint32_t( InteractionParticipantState_Accepted ) );
        // The step after the confirmed acceptance flips the switch, queues one save request and
        // returns to idle.
        world.step( true );
        EXPECT_EQ( world.component.socketIsToggledOn, 1u );
        EXPECT_EQ( world.dirtyPosts(), 1u );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Idle );
        EXPECT_GE( world.component.socketInteractionHandle, InvalidInteractionHandle );

        // After one more tick, the next step offers again, and a second player's acceptance flips
        // the switch back to off.
        world.tick( 12u );
        world.step( true );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Offering );
        world.acceptBy( OtherPlayer, 13u );
        world.step( true );
        EXPECT_EQ( world.component.socketIsToggledOn, 0u );
    }

    TEST( InteractionComponent, AUsedInteractionLastsUntilEveryClientHasSeenTheGuestGo )
    {
        InteractionHostWorld world( false, false );
        world.step( true );
        world.acceptBy( Player, 11u );
        world.step( true );
        // Without one-shot, the accepted interaction stays used with the host running.
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Used );
        EXPECT_EQ( world.hostState(), uint32_t( InteractionParticipantState_Running ) );
        EXPECT_EQ( world.dirtyPosts(), 0u );  // no toggle, nothing to save

        // The guest leaves at tick 12; a client still at tick 11 keeps the host running.
        InteractionHandle guestHandle = world.component.socketInteractionHandle;
        world.tick( 12u );
        // OtherPlayer has confirmed only tick 11, before the leave, so the host may not finish
        // yet.
        world.playerTicks[ OtherPlayer ] = 11u;
        world.pPool->update( world.playerTicks, 12u );
        leaveInteraction( world.pPool, &guestHandle, Player );
        world.step( false );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Used );
        // At tick 13 every client has seen the guest go: the host participant finishes, the next
        // step returns to idle, and tick 14 frees the slot.
        world.tick( 13u );
        EXPECT_EQ( world.hostState(), uint32_t( InteractionParticipantState_Finished ) );
        world.step( false );
        EXPECT_EQ( world.component.state, ServerInteractionComponent::State_Idle );
        world.tick( 14u );
        EXPECT_EQ( world.pPool->countUsedSlots(), 0u );
    }

    TEST( InteractionComponent, TheSwitchIsSavedOnlyWhenItCanBeToggledAndShutdownLeavesTheOffer )
    {
        // Runs the same checks with the switch not toggleable and toggleable.
        for( const bool toggle : { false, true } )
        {
            InteractionHostWorld world( toggle, false );
            world.component.socketIsToggledOn = 1u;
            InteractionSwitchStream stream;
            saveInteractionComponent( &world.component.header, &stream, nullptr );
            // The switch is written only for a toggleable component.
            EXPECT_EQ( stream.values.count( "switchComponentOn" ), toggle ? 1u : 0u );

            ServerInteractionComponent loaded{};
            ASSERT_EQ( createInteractionComponent( &loaded.header, &world.config, nullptr ), 0 );
            // The stored value is forced to true, so the loaded switch depends only on whether the
            // component can toggle: it is ignored when it can't.
            stream.values[ "switchComponentOn" ] = true;
            loadInteractionComponent( &loaded.header, &stream, nullptr, 0u );
            EXPECT_EQ( loaded.socketIsToggledOn, toggle ? 1u : 0u );

            // A step with a player near creates an offer for shutdown to leave. The following tick
            // then frees its slot.
            world.step( true );
            // Shutdown gets an island context with only the pool set.
            IslandComponentContext context;
            context.pInteractions = world.pPool;
            shutdownInteractionComponent( &world.component.header, &context );
            EXPECT_GE( world.component.socketInteractionHandle, InvalidInteractionHandle );
            world.tick( 11u );
            EXPECT_EQ( world.pPool->countUsedSlots(), 0u );
        }
    }

    TEST( InteractionComponent, ACharacterHostRemembersItsGuestAndEndsOnceTheGuestIsSeenGone )
    {
        InteractionHostWorld world( false, false );
        InteractionHandle handle =
            createInteraction( world.pPool, InteractionHost, ChestType, InteractionMode_Exclusive );
        EntityId remembered = InvalidEntityId;
        // OtherPlayer takes the offer, and tick 11 makes the acceptance visible to all clients.
        takeInteractionOffer( world.pPool, handle, OtherPlayer );
        world.tick( 11u );
        // The last argument says someone is still near. The call records the guest that took the
        // offer and moves the host participant to running.
        leaveInteractionAndAdvance( world.pPool, &handle, InteractionHost, &remembered, true );
        EXPECT_EQ( remembered, OtherPlayer );
        EXPECT_EQ( world.pPool->findSlot( handle )->participants[ InteractionHostParticipant ].state,
                   uint32_t( InteractionParticipantState_Running ) );

        InteractionHandle guestHandle = handle;
        // The guest leaves, and after tick 12 the host advance sees it gone, clears the remembered
        // guest and leaves the interaction. Tick 13 then frees the slot.
        leaveInteraction( world.pPool, &guestHandle, OtherPlayer );
        world.tick( 12u );
        leaveInteractionAndAdvance( world.pPool, &handle, InteractionHost, &remembered, true );
        EXPECT_GE( handle, InvalidInteractionHandle );
        EXPECT_EQ( remembered, InvalidEntityId );
        world.tick( 13u );
        EXPECT_EQ( world.pPool->countUsedSlots(), 0u );

        // An offer nobody is near any more is left.
        InteractionHandle lonely =
            createInteraction( world.pPool, InteractionHost, ChestType, InteractionMode_Exclusive );
        // With no one near, an offer nobody took is left straight away.
        leaveInteractionAndAdvance( world.pPool, &lonely, InteractionHost, &remembered, false );
        EXPECT_GE( lonely, InvalidInteractionHandle );
    }
}  // namespace quor
