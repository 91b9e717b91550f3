// The rules of a player's input: which client state it takes, what the state's actions and simulation do to the
// player's control, and what follows from the simulated position (speed, jumps, fluid, air, drowning, splash).
#include "player_simulation/sources/global/player_input_rules.h"

#include "combat/sources/global/combat_actions.h"
#include "eventsystem/sources/global/event_system.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "player_control/sources/global/player_actions.h"
#include "player_control/sources/global/player_air.h"
#include "player_control/sources/global/player_input.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_fluid/sources/global/voxel_fluid.h"
#include "vx_world/sources/global/voxel_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace quor
{
    namespace
    {
        // Entity id of the one player under test, used as the context's entity, the gameplay
        // event's source and the id passed to every apply call.
        constexpr EntityId Player = 2u;

        // Records which handler each action reached; trade and gameplay posts answer as told.
        class RecordingHandlers final : public PlayerActionHandlers
        {
          public:
            // Every override pushes its kind onto calls, so calls is the exact order in which
            // applied states reached the handlers.
            void craft( const CraftingAction& ) override { calls.push_back( PlayerActionKind_Crafting ); }
            void removeItems( const RemoveItemsAction& ) override { calls.push_back( PlayerActionKind_RemoveItems ); }
            void createItem( const CreateItemEventData& ) override { calls.push_back( PlayerActionKind_CreateItem ); }
            void transferItems( const InventoryTransferEventData& ) override
            {
                calls.push_back( PlayerActionKind_InventoryTransfer );
            }
            void transferItemsBulk( const InventoryTransferBulkEventData& ) override
            {
                calls.push_back( PlayerActionKind_InventoryTransferBulk );
            }
            void equip( const EquipAction& action ) override
            {
                calls.push_back( PlayerActionKind_Equip );
                // The action is kept too, so a test can read which inventory slot a pending equip
                // carried.
                equipped.push_back( action );
            }
            void customize( const PlayerCustomizationSelector& ) override
            {
                calls.push_back( PlayerActionKind_PlayerCustomization );
            }
            void travel( const TravelAction& ) override { calls.push_back( PlayerActionKind_Travel ); }
            void changeDayTime( const DayTimeAction& ) override { calls.push_back( PlayerActionKind_DayTime ); }
            void selectTalent( const TalentLineSelectionAction& ) override
            {
                calls.push_back( PlayerActionKind_TalentLineSelection );
            }
            bool postTrade( const TradeItemEventData& ) override
            {
                calls.push_back( PlayerActionKind_TradeItem );
                // The trade post reports tradePosts; setting it false makes this one post fail,
                // which aborts the state mid-way.
                return tradePosts;
            }
            bool postGameplayEvent( const GameplayEventAction& ) override
            {
                calls.push_back( PlayerActionKind_GameplayEvent );
                return true;
            }
            bool applyCreativeMapAction( const CreativeMapAction& ) override
            {
                calls.push_back( PlayerActionKind_CreativeMap );
                return true;
            }
            // Claims no gameplay event as a dialog answer and refuses nothing; neither hook
            // records a call.
            bool isAnswerForDialogPartner( const GameplayEventAction& ) override { return false; }
            void refuseGameplayEvent( const GameplayEventAction& ) override {}

            // Compared whole against AppliedActionOrder or its tail, so any extra or missing
            // handler call fails a test.
            std::vector< PlayerActionKind > calls;
            std::vector< EquipAction > equipped;
            // Starts true, so trades post unless a test turns this off.
            bool tradePosts = true;
        };

        // Writes version into the one versioned action that matches kind, which lets a loop over
        // every kind below PlayerActionKind_Count stamp a whole state.
        void setVersion( VersionnedActions* pActions, PlayerActionKind kind, uint16_t version )
        {
            switch( kind )
            {
            case PlayerActionKind_Crafting:
                pActions->craftingAction.version = version;
                break;
            case PlayerActionKind_InventoryTransfer:
                pActions->inventoryTransferAction.version = version;
                break;
            case PlayerActionKind_InventoryTransferBulk:
                pActions->inventoryTransferBulkAction.version = version;
                break;
            case PlayerActionKind_CreateItem:
                pActions->createItemAction.version = version;
                break;
            case PlayerActionKind_RemoveItems:
                pActions->removeItemsAction.version = version;
                break;
            case PlayerActionKind_Equip:
                pActions->equipAction.version = version;
                break;
            case PlayerActionKind_Travel:
                pActions->travelAction.version = version;
                break;
            case PlayerActionKind_TalentLineSelection:
                pActions->talentLineSelectionAction.version = version;
                break;
            case PlayerActionKind_TradeItem:
                pActions->tradeItemAction.version = version;
                break;
            case PlayerActionKind_GameplayEvent:
                pActions->gameplayEventAction.version = version;
                break;
            case PlayerActionKind_Emote:
                pActions->emoteAction.version = version;
                break;
            case PlayerActionKind_Beam:
                pActions->beamAction.version = version;
                break;
            case PlayerActionKind_DayTime:
                pActions->dayTimeAction.version = version;
                break;
            case PlayerActionKind_PlayerCustomization:
                pActions->playerCustomizationSelectorAction.version = version;
                break;
            case PlayerActionKind_Interaction:
                pActions->interaction.version = version;
                break;
            case PlayerActionKind_CreativeMap:
                pActions->creativeMapAction.version = version;
                break;
            // Kinds without a case are left as they are.
            default:
                break;
            }
        }

        // One player's control state, simulation state and behaviour-tree context. There is a
        // single heap-held PlayerInput that input() rewrites in place, so each reference it
        // returns is the same object.
        struct PlayerInputApplication : ::testing::Test
        {
            PlayerInputApplication()
            {
                // Both states start from their initializers. The context gets the player host CRC
                // and the player's id, and the input starts at tick 0.
                initializePlayerControlActionState( &state );
                initializePlayerSimulationState( pSimulation.get() );
                context.base.crc = PlayerBTHostContextCrc;
                context.entityId = Player;
                pInput->simulationTimeIndex = 0u;
                // input() only rewrites versions and flags, so every state built later keeps the
                // player as the gameplay event's source.
                pInput->versionnedActions.gameplayEventAction.data.sourceEntityId = Player;
            }

            // A state of the tick carrying every kind at the version.
            const PlayerInput& input( uint32_t tick, uint16_t version, bool withActions = true )
            {
                pInput->simulationTimeIndex = tick;
                // When withActions is false, hasVersionnedActions is cleared, yet the versions
                // below are still written into the buffer.
                pInput->hasVersionnedActions = withActions ? 1u : 0u;
                for( uint32_t kind = 0u; kind < PlayerActionKind_Count; ++kind )
                {
                    setVersion( &pInput->versionnedActions, PlayerActionKind( kind ), version );
                }
                // A later input() call changes what this reference sees.
                return *pInput;
            }
            // With islandTick at 100 and the cases of the window test, accepted ticks run from 10
            // to 110 and must exceed the last applied tick. Only an Ignored result counts as
            // refused.
            bool apply( const PlayerInput& in, uint32_t islandTick = 100u )
            {
                // Without the island's voxels and tree the step copies the actions and runs no movement.
                return applyPlayerInputToControl( &state, pSimulation.get(), in, islandTick, Player, &handlers,
                                                  &context, nullptr, &running ) != PlayerInputResult::Ignored;
            }

            // Holds lastAppliedSimulationTimeIndex, fullscreenUiData and pendingEquip, which the
            // tests set and read back.
            PlayerControlActionState state{};
            // Receives the copied actions in lastReceivedActions and holds the combat action
            // handle that the tests inspect.
            std::unique_ptr< PlayerSimulationState > pSimulation = std::make_unique< PlayerSimulationState >();
            PlayerControlBTContext context{};
            BTRunningList running;
            std::unique_ptr< PlayerInput > pInput = std::make_unique< PlayerInput >();
            // Passed as the action handlers, so each handled kind lands in its calls log.
            RecordingHandlers handlers;
        };
    }  // namespace

    // A state is applied when its tick is above the last applied one, at most ten above the island
    // tick and at most 90 below it.
    TEST_F( PlayerInputApplication, OnlyStatesNewerThanTheLastAndAtMostTenTicksAheadAreApplied )
    {
        state.lastAppliedSimulationTimeIndex = 50u;
        const struct
        {
            uint32_t tick;
            uint32_t islandTick;
            bool applied;
        } cases[] = {
            { 50u, 100u, false },  // not newer
            { 49u, 100u, false },
            { 51u, 100u, true },
            { 111u, 100u, false },  // 11 ahead
            { 110u, 100u, true },   // 10 ahead
            { 51u, 141u, true },    // 90 behind
            { 51u, 142u, false },   // 91 behind: a client that far back would act in the past
            { 0xffffffffu, 0xfffffff5u, true },
        };
        for( const auto& c : cases )
        {
            // Reset on each round, because an accepted case moves the window and would change the
            // next case.
            state.lastAppliedSimulationTimeIndex = 50u;
            state.fullscreenUiData = 0u;
            // fullscreenUiData marks whether the control took the state: accepted copies 7,
            // refused leaves 0.
            pInput->fullscreenUiData = 7u;
            EXPECT_EQ( apply( input( c.tick, 0u ), c.islandTick ), c.applied ) << c.tick;
            EXPECT_EQ( state.lastAppliedSimulationTimeIndex, c.applied ? c.tick : 50u ) << c.tick;
            // A refused state changes nothing of the control.
            EXPECT_EQ( state.fullscreenUiData, c.applied ? 7u : 0u ) << c.tick;
        }
    }

    TEST_F( PlayerInputApplication, EachKindReachesItsHandlerOnceInOrderWithTheNextAcceptedState )
    {
        // State 10 stamps every kind at version 1.
        EXPECT_TRUE( apply( input( 10u, 1u ) ) );
        // The actions arrived with this state: they wait for the next one.
        EXPECT_TRUE( handlers.calls.empty() );
        // A state without actions runs the copy and keeps it.
        EXPECT_TRUE( apply( input( 11u, 9u, false ) ) );
        // AppliedActionOrder names every handled kind once, in handling order.
        const std::vector< PlayerActionKind > order( std::begin( AppliedActionOrder ), std::end( AppliedActionOrder ) );
        EXPECT_EQ( handlers.calls, order );
        // Nothing again: the versions are stored and the copy was kept, not replaced by the unsent versions.
        EXPECT_TRUE( apply( input( 12u, 1u ) ) );
        EXPECT_TRUE( apply( input( 13u, 1u ) ) );
        EXPECT_EQ( handlers.calls, order );
        // Emote, beam and interaction are the behaviour tree's.
        for( PlayerActionKind kind : { PlayerActionKind_Emote, PlayerActionKind_Beam, PlayerActionKind_Interaction } )
        {
            EXPECT_EQ( std::count( handlers.calls.begin(), handlers.calls.end(), kind ), 0 ) << kind;
        }
    }

    // A failed post ends the state at the trade, and re-sending the same tick then runs only the
    // kinds after it.
    TEST_F( PlayerInputApplication, AFailedTradePostEndsTheStateAndTheRestFollowsWithTheNext )
    {
        EXPECT_TRUE( apply( input( 10u, 1u ) ) );
        // The copy from state 10 runs with state 11, and its trade post now fails.
        handlers.tradePosts = false;
        EXPECT_TRUE( apply( input( 11u, 2u ) ) );
        // Everything up to the trade ran; the trade counts as applied; the later kinds wait.
        ASSERT_FALSE( handlers.calls.empty() );
        EXPECT_EQ( handlers.calls.back(), PlayerActionKind_TradeItem );
        EXPECT_EQ( std::count( handlers.calls.begin(), handlers.calls.end(), PlayerActionKind_GameplayEvent ), 0 );
        // The aborted state neither moved the window nor replaced the copy.
        EXPECT_EQ( state.lastAppliedSimulationTimeIndex, 10u );
        // Version 1 is state 10's; state 11's version 2 was not stored because the state stopped.
        EXPECT_EQ( pSimulation->lastReceivedActions.tradeItemAction.version, 1u );

        handlers.calls.clear();
        handlers.tradePosts = true;
        // Tick 11 is still newer than the last applied 10, so the same state is accepted again.
        // The trade is not repeated.
        EXPECT_TRUE( apply( input( 11u, 2u ) ) );
        // These are the kinds after the trade in AppliedActionOrder.
        const std::vector< PlayerActionKind > rest = { PlayerActionKind_GameplayEvent, PlayerActionKind_CreativeMap };
        EXPECT_EQ( handlers.calls, rest );
        EXPECT_EQ( state.lastAppliedSimulationTimeIndex, 11u );
    }

    // A pending equip waits until the tick reaches the blocking end, then goes to the handler once
    // and is cleared.
    TEST_F( PlayerInputApplication, APendingHandEquipIsAppliedOnceTheBlockingHasEnded )
    {
        state.lastAppliedSimulationTimeIndex = 10u;
        // A right-hand equip from inventory slot 4, queued on the control state.
        state.pendingEquip = EquipAction{ uint8_t( EquipmentSlotType_HandRight ), { 3u }, 4u };
        pSimulation->csp.currentBlockingEndTimeIndex = 15u;
        const struct
        {
            uint32_t tick;
            uint32_t equips;
        } cases[] = { { 14u, 0u }, { 15u, 1u }, { 16u, 1u } };
        for( const auto& c : cases )
        {
            EXPECT_TRUE( apply( input( c.tick, 0u ) ) );
            EXPECT_EQ( handlers.equipped.size(), c.equips ) << c.tick;
        }
        ASSERT_EQ( handlers.equipped.size(), 1u );
        EXPECT_EQ( handlers.equipped[ 0 ].inventorySlotIndex, 4u );
        // An equipment slot type of EquipmentSlotType_Count marks that no equip is pending.
        EXPECT_EQ( state.pendingEquip.equipmentSlotType, uint8_t( EquipmentSlotType_Count ) );
    }

    TEST_F( PlayerInputApplication, AnAppliedStateDropsTheHandleOfACombatActionThatHasEnded )
    {
        test::RecordingAllocator allocator;
        CombatActions pool;
        ASSERT_TRUE( pool.create( &allocator, nullptr, nullptr ) );
        CombatActionConfig config{};
        config.name = "swing";
        CombatActionHandle handle = NoCombatAction;
        // One combat action for the player with no target entity; its handle is what the
        // simulation holds.
        ASSERT_TRUE( pool.addCombatAction( &handle, Player, InvalidEntityId, &config, 0xffffffffu, 0u, nullptr, 0u ) );
        context.pCombatActions = &pool;
        pSimulation->combatActionHandle = handle;

        // Running: the handle stays. A state outside the window changes nothing either.
        ASSERT_TRUE( apply( input( 11u, 0u ) ) );
        EXPECT_EQ( pSimulation->combatActionHandle, handle );
        pool.remove( handle );
        // Tick 11 again is not newer than the last applied tick, so it is refused and the removed
        // action's handle survives.
        ASSERT_FALSE( apply( input( 11u, 0u ) ) );
        EXPECT_EQ( pSimulation->combatActionHandle, handle );
        // Ended: the next applied state clears it.
        ASSERT_TRUE( apply( input( 12u, 0u ) ) );
        // Tick 12 is accepted and finds the action gone.
        EXPECT_EQ( pSimulation->combatActionHandle, NoCombatActionHandle );

        // A slot reused by another action does not revive the old handle.
        CombatActionHandle reused = NoCombatAction;
        ASSERT_TRUE( pool.addCombatAction( &reused, Player, InvalidEntityId, &config, 0xffffffffu, 0u, nullptr, 0u ) );
        // The old handle is put back while a new action may occupy its freed slot; it must still
        // read as ended.
        pSimulation->combatActionHandle = handle;
        ASSERT_TRUE( apply( input( 13u, 0u ) ) );
        EXPECT_EQ( pSimulation->combatActionHandle, NoCombatActionHandle );
        // Without the island's pool no action runs.
        context.pCombatActions = nullptr;
        // Even the live handle of the new action is dropped when the context has no pool.
        pSimulation->combatActionHandle = reused;
        ASSERT_TRUE( apply( input( 14u, 0u ) ) );
        EXPECT_EQ( pSimulation->combatActionHandle, NoCombatActionHandle );
        // The pool is destroyed last, after every apply that reads it through the context.
        pool.destroy();
    }

    namespace
    {
        // Attribute ids under which MapAttributes stores movement speed and extra jumps, and the
        // type that splash events are expected to carry.
        constexpr uint32_t MovementSpeedId = 0x8a2de1f7u;
        constexpr uint32_t ExtraJumpsId = 0xe8d6ae27u;
        constexpr uint32_t SplashType = 0x4b2a7254u;

        // A map-backed attribute store. A missing id reports false, setting always succeeds, and
        // every linked maximum is 100 except air's, which is 10.
        class MapAttributes final : public PlayerMovementAttributes
        {
          public:
            bool getAttribute( float* pValue, uint32_t nameId ) override
            {
                const auto found = values.find( nameId );
                if( found == values.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            bool setAttribute( uint32_t nameId, float value ) override
            {
                values[ nameId ] = value;
                return true;
            }
            bool getLinkedMaximum( float* pValue, uint32_t nameId ) override
            {
                *pValue = nameId == AirAttributeId ? 10.0f : 100.0f;
                return true;
            }
            std::map< uint32_t, float > values;
        };

        // What a player's control keeps of its simulation and movement.
        struct ControlData
        {
            // Rewritten by updatePlayerAfterSimulation: speed, jumps, fluid level and state flags.
            PlayerSimulationState simulation{};
            // Position at the previous update; a different current position counts as moving.
            Vector3 lastPosition{};
            // Fluid level of the previous update. Entering fluid is judged against it, which keeps
            // a player who stays in the fluid from splashing again.
            float previousFluidLevel = 0.0f;
            // Tick of the last update that found the player moved.
            uint32_t movedTick = 0u;
            // Tick of the last update that found the player standing still.
            uint32_t stoppedMovingTick = 0u;
        };

        // A player's control data after its simulation, over a fluid grid of 64 voxels per side and an event system
        // that keeps the posted gameplay events.
        struct AfterSimulation : ::testing::Test
        {
            // The fixture builds a fluid grid of 64 per side, an event system in its own block
            // with GameplayEventData registered, and a context pointing at both. The input covers
            // ticks 16 to 31.
            AfterSimulation()
            {
                initializePlayerSimulationState( &data().simulation );
                // The grid comes from the clear.pFluid member of create's result.
                pFluid = VoxelFluid::create( &allocator, IslandSize{ 64u, 64u, 64u } ).clear.pFluid;
                // The event system's memory is a 16-byte aligned block from the recording
                // allocator; the destructor frees it through the pointer that destroy() returns.
                pBlock = allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystem" );
                EXPECT_TRUE( events.create( MemoryRange{ pBlock, EventSystemMemorySize } ) );
                EXPECT_TRUE( events.registerEventType< GameplayEventData >( 16u, 4u ) );
                context.entityId = Player;
                context.pEventSystem = &events;
                context.pFluid = pFluid;
                input.simulationTimeIndex = 31u;
                input.lastSimulatedTimeIndex = 16u;  // half a second
            }
            ~AfterSimulation() override
            {
                // Teardown runs in reverse: unregister the type, destroy the event system and free
                // its block, then destroy the fluid grid.
                events.unregisterEventType< GameplayEventData >();
                allocator.free( events.destroy().pData, 0u );
                VoxelFluid::destroy( &allocator, pFluid );
            }

            ControlData& data() { return *pData; }
            void update()
            {
                ControlData& control = data();
                // The marks go in by pointer, so the last position, fluid level and tick marks
                // carry over from one update to the next.
                updatePlayerAfterSimulation( &control.simulation,
                                             PlayerMovementMarks{ &control.lastPosition, &control.previousFluidLevel,
                                                                  &control.movedTick, &control.stoppedMovingTick },
                                             context, input );
            }
            void standAt( float x, float y, float z ) { data().simulation.csp.position = Vector3{ x, y, z, 0.0f }; }
            // The cells of the column at (x, z) from y0 to y1 full of fluid.
            void flood( uint32_t x, uint32_t z, uint32_t y0, uint32_t y1 )
            {
                for( uint32_t y = y0; y <= y1; ++y )
                {
                    *pFluid->getCell( x, y, z ) = 127u;
                }
            }
            // Copies each pending gameplay event before dispatching. After dispatch the pending
            // list is empty, so the next call returns only what later updates posted.
            std::vector< GameplayEventData > takeEvents()
            {
                std::vector< GameplayEventData > posted;
                for( uint64_t index = 0u; index < events.pending.count; ++index )
                {
                    posted.push_back(
                        *static_cast< const GameplayEventData* >( events.pending.ppEntries[ index ]->pData ) );
                }
                events.dispatchEvents();
                return posted;
            }

            test::RecordingAllocator allocator;
            std::unique_ptr< ControlData > pData = std::make_unique< ControlData >();
            VoxelFluid* pFluid = nullptr;
            void* pBlock = nullptr;
            EventSystem events;
            PlayerControlBTContext context{};
            PlayerInput input{};
        };
    }  // namespace

    // Movement speed is the speed attribute times the speed factor, and jumps come from the
    // extra-jumps attribute.
    TEST_F( AfterSimulation, SpeedAndJumpsComeFromTheImpactAndTheSpeedFactor )
    {
        MapAttributes attributes;
        // A speed of 4 and 1.7 extra jumps give a maxJumps of 2 below.
        attributes.values = { { MovementSpeedId, 4.0f }, { ExtraJumpsId, 1.7f } };
        context.pMovementAttributes = &attributes;
        data().simulation.speedFactorInput = 1.35f;  // halfway to a full factor: 0.6
        update();
        // The speed is 4 × 0.6 = 2.4.
        EXPECT_FLOAT_EQ( data().simulation.movementSpeed, 4.0f * 0.6f );
        EXPECT_EQ( data().simulation.maxJumps, 2u );

        // Without an impact (or without the attributes) the player has one jump and no speed of its own.
        context.pMovementAttributes = nullptr;
        // With no attributes the huge input, whose factor is 1, still leaves the speed at 0.
        data().simulation.speedFactorInput = 1e37f;
        update();
        EXPECT_EQ( data().simulation.maxJumps, 1u );
        EXPECT_EQ( data().simulation.movementSpeed, 0.0f );
        // An empty map makes every getAttribute fail, just like having no attribute store.
        attributes.values = {};
        context.pMovementAttributes = &attributes;
        update();
        EXPECT_EQ( data().simulation.maxJumps, 1u );
        EXPECT_EQ( data().simulation.movementSpeed, 0.0f );
    }

    TEST_F( AfterSimulation, MovedAndStillTicksFollowThePositionAndEnteringFluidSplashesOnce )
    {
        standAt( 10.0f, 5.0f, 10.0f );
        // One unit of movement along x since the last position counts as moving at the input's
        // tick 31.
        data().lastPosition = Vector3{ 9.0f, 5.0f, 10.0f, 0.0f };
        update();
        EXPECT_EQ( data().movedTick, 31u );
        // Without fluid there is no splash.
        EXPECT_TRUE( takeEvents().empty() );

        // Standing in the same place, now with fluid at the feet: a still tick and one splash at the voxel.
        flood( 10u, 10u, 5u, 5u );
        input.simulationTimeIndex = 40u;
        update();
        EXPECT_EQ( data().stoppedMovingTick, 40u );
        EXPECT_EQ( data().movedTick, 31u );
        EXPECT_GE( data().simulation.fluidLevel, 0.03125f );
        const std::vector< GameplayEventData > splashes = takeEvents();
        ASSERT_EQ( splashes.size(), 1u );
        EXPECT_EQ( splashes[ 0 ].type, SplashType );
        EXPECT_EQ( splashes[ 0 ].sourceEntityId, Player );
        EXPECT_EQ( splashes[ 0 ].targetEntityId, Player );
        // The splash carries the Morton index of the voxel at the feet.
        EXPECT_EQ( splashes[ 0 ].zOrder, encodeVoxelMortonIndexInteger( 10u, 5u, 10u ) );
        // Still in the fluid: no second splash.
        update();
        EXPECT_TRUE( takeEvents().empty() );
    }

    TEST_F( AfterSimulation, UnderWaterAirRunsOutThenDrowningStartsOnceAndTakesHealth )
    {
        MapAttributes attributes;
        // Air starts at 0.8 of a maximum of 10, and health at 100 of 100.
        attributes.values = {
            { AirAttributeId, 0.8f }, { HealthAttributeId, 100.0f }, { MaximumHealthAttributeId, 100.0f } };
        context.pMovementAttributes = &attributes;
        // The player stands in column (10, 10), which is flooded from y 4 to 8, so the player is
        // under water.
        standAt( 10.5f, 5.0f, 10.5f );
        flood( 10u, 10u, 4u, 8u );
        // Six ticks per state: the air falls by 2 x 0.2 each.
        input.lastSimulatedTimeIndex = 25u;
        update();
        EXPECT_NE( data().simulation.csp.stateFlags & PlayerStateFlags_IsUnderWater, 0u );
        // 0.8 − 0.4 = 0.4 after the first state.
        EXPECT_NEAR( attributes.values[ AirAttributeId ], 0.4f, 1e-5f );
        takeEvents();  // the splash
        update();
        EXPECT_NEAR( attributes.values[ AirAttributeId ], 0.0f, 1e-5f );
        // Air reaching zero does not start drowning in the same update.
        EXPECT_EQ( data().simulation.csp.stateFlags & PlayerStateFlags_IsDrowning, 0u );
        update();
        EXPECT_NE( data().simulation.csp.stateFlags & PlayerStateFlags_IsDrowning, 0u );
        // Drowning costs 10 health over this six-tick state.
        EXPECT_NEAR( attributes.values[ HealthAttributeId ], 90.0f, 1e-4f );
        const std::vector< GameplayEventData > drowning = takeEvents();
        ASSERT_EQ( drowning.size(), 1u );
        EXPECT_EQ( drowning[ 0 ].type, DrowningEventType );
        // The drowning event names no target entity.
        EXPECT_EQ( drowning[ 0 ].targetEntityId, InvalidEntityId );
        update();
        EXPECT_NEAR( attributes.values[ HealthAttributeId ], 80.0f, 1e-4f );
        // The event is posted once, when drowning starts; later states only take health.
        EXPECT_TRUE( takeEvents().empty() );

        // A client's start tick far back counts no more than the ticks a state may cover (ten).
        input.lastSimulatedTimeIndex = 0u;
        update();
        // From tick 0 to 31 the count is capped at ten ticks. At 10 per six ticks, ten ticks take
        // 10 × 10 / 6 = 50 / 3.
        EXPECT_NEAR( attributes.values[ HealthAttributeId ], 80.0f - 50.0f / 3.0f, 1e-3f );

        // Out of the water the air is full again.
        standAt( 30.5f, 5.0f, 30.5f );
        update();
        EXPECT_EQ( data().simulation.csp.stateFlags & ( PlayerStateFlags_IsUnderWater | PlayerStateFlags_IsDrowning ),
                   0u );
        // The air is set back to its linked maximum of 10.
        EXPECT_FLOAT_EQ( attributes.values[ AirAttributeId ], 10.0f );
    }
}  // namespace quor
