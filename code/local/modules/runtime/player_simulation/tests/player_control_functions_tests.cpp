/*
 * Tests the player-control behaviour-tree functions against a real interaction system, a voxel
 * chunk and an event system, with stub providers for entity transforms and configurations.
 * ControlFixture copies the built-in player function table, swaps IsDead for a switch each test
 * sets, places player 1 on flat ground, creates the interaction system with the stubs and records
 * the day-time events that functions post. Tests run functions by enum through call(), move the
 * server and player ticks with at(), and post interaction requests with request(). The interaction
 * system only sees a new tick through at(), so a test calls at() before the function whose answer
 * depends on that tick.
 */
#include "player_simulation/sources/global/player_control_functions.h"

#include "player_simulation/sources/global/player_bt_functions.h"

#include "behaviortree/sources/global/interaction.h"
#include "collision/sources/global/collision_event_handlers.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "eventsystem_testsupport/sources/global/event_test_support.h"
#include "math/sources/global/rotation.h"
#include "player_control/sources/global/equipment_controller.h"
#include "server_components/sources/global/entity_config_component.h"
#include "server_components/sources/global/position_provider.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace quor
{
    // Named: the module's tests are compiled as one unit.
    namespace controltests
    {
        using Functions = playercontrol::PlayerControlBTFunctions;

        // Player is entity 1, so it indexes slot 1 of the four player ticks and of each
        // interaction slot's participants.
        constexpr EntityId Player = 1u;
        constexpr EntityId Host = 40u;
        constexpr uint32_t InteractionType = 0x1111u;
        // The one interaction type handed to the interaction system, with a count of 1 at
        // creation.
        const uint32_t s_interactionTypes[] = { InteractionType };

        // The host stands at (20, 5, 16) turned half around the up axis; the players are there too (the interactions
        // let a player without a transform leave); every other entity is unknown.
        class HostPositions : public PositionProvider
        {
          public:
            Vector3 hostPosition{ 20.0f, 5.0f, 16.0f, 0.0f };
            Quaternion hostOrientation{ 0.0f, 1.0f, 0.0f, 0.0f };

            // A null pOrientation is allowed; for a known id the position is written in every
            // case.
            bool getEntityTransform( Vector3* pPosition, Quaternion* pOrientation, EntityId id, uint32_t ) override
            {
                // Ids 0 to 3 are the four player slots whose ticks at() hands to the interaction
                // system; they all get the host's transform.
                if( id != Host && id >= 4u )
                {
                    return false;
                }
                *pPosition = hostPosition;
                if( pOrientation != nullptr )
                {
                    *pOrientation = hostOrientation;
                }
                return true;
            }
        };

        // The host's configuration with its interaction settings; no other entity has one.
        class HostConfigs : public EntityConfigProvider
        {
          public:
            // The component points at this object's own initData, so a test edits initData and the
            // provider returns the change with no further step.
            HostConfigs() { component.pInitData = &initData; }
            // Every entity reports template CRC 0.
            uint32_t getEntityTemplateCrc( EntityId ) override { return 0u; }
            const void* getEntityConfig( EntityId id ) override
            {
                // Clearing hasConfig makes the host look unconfigured, which is how the refusal
                // test gets a host without settings.
                return id == Host && hasConfig ? &component : nullptr;
            }

            EntityConfigComponent::InitData initData{};
            EntityConfigComponent component{};
            bool hasConfig = true;
        };

        // IsDead is the death work's; the reaction tests decide its answer.
        bool s_playerIsDead = false;
        // Has the signature of a table entry's function, so it can replace the IsDead entry of the
        // copied table.
        BTNodeState answerIsDead( BTContextBase*, BTNodeParamBase* )
        {
            return s_playerIsDead ? BTNodeState_Success : BTNodeState_Failed;
        }

        // One player (entity 1) on flat ground whose top is at y = 11, the island's interactions with one host (40)
        // and an event system that records the day-time changes. The player's table is the built-in one with IsDead
        // answering as the test says.
        struct ControlFixture : ::testing::Test
        {
            ControlFixture()
            {
                // Fills a 32 by 32 layer at y = 10 in a 64-cube island, so any point with x or z
                // of 32 or more has no ground under it; the abort test relies on that.
                for( uint32_t x = 0u; x < 32u; ++x )
                {
                    for( uint32_t z = 0u; z < 32u; ++z )
                    {
                        world.set( x, 10u, z, 1u );
                    }
                }
                // The table is copied whole, PlayerFunctionCount entries, so only this fixture's
                // copy has IsDead replaced.
                std::memcpy( entries, getPlayerBTFunctionEntries(), sizeof( entries ) );
                entries[ uint32_t( Functions::IsDead ) ].function = &answerIsDead;
                BTFunctionTable::init( &table, entries, PlayerFunctionCount );
                // The answer is a global shared by all tests, so each fixture starts it at false.
                s_playerIsDead = false;

                initializePlayerSimulationState( &state );
                state.pFunctions = &table;
                state.csp.position = Vector3{ 16.0f, 11.0f, 16.0f, 0.0f };
                // The target equals the position, so no move is pending at the start.
                state.csp.targetPosition = state.csp.position;
                state.interruptionReaction = uint8_t( InterruptionReaction_None );  // serial 0
                context.base.crc = PlayerBTHostContextCrc;
                context.entityId = Player;
                context.pVoxels = &world.chunks;
                context.pGravityConfig = &gravity;
                context.pEventSourceName = PlayerEventSourceName;
                context.pRunningList = &running;
                context.pPositionProvider = &positions;
                context.pEntityConfigProvider = &configs;
                // The player stands within the host's reach (squared distance 52).
                configs.initData.interactionData.sqrInteractionRange = 64.0f;
                // Two entities 4 apart in x and 6 in y give 16 + 36 = 52; the reach tests set
                // ranges around that value.
                context.pEventSystem = &events.system;
                // An identity quaternion with w last: the camera looks along the unturned axes.
                input.cameraOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                // No slot and an invalid item index: the input names no direct-use item unless a
                // test sets one.
                input.directUseInventorySlotIndex = NoDirectUseInventorySlot;
                input.directUseItemIndex = ItemIndex{ InvalidItemIndex };
                context.pInput = &input;
                // Input and applied input are the same object, so any edit a test makes to input
                // is seen through both.
                context.pAppliedInput = &input;
                context.pState = &state;

                // Built with the stub providers and the one interaction type; the first service is
                // left null.
                pInteractions = InteractionSystem::create(
                    &allocator, InteractionSystemServices{ nullptr, &positions, &configs, s_interactionTypes, 1u } );
                EXPECT_NE( nullptr, pInteractions );
                context.pInteractionSystem = pInteractions;
                EXPECT_TRUE( registerIslandEventTypes( &events.system ) );
                // The handler only records events whose signature is DayTimeEventData's.
                events.system.addHandler( &dayTimes );
                // Every test starts at tick 1000 with all four players having confirmed it.
                at( 1000u );
            }
            ~ControlFixture() override
            {
                events.system.removeListener( &dayTimes );
                // The interaction system goes back to the same allocator it was created from.
                InteractionSystem::destroy( &allocator, pInteractions );
            }

            // Looks the entry up by the enum's value and runs it on the fixture's context; the
            // const_cast is needed because entry functions take a non-const parameter.
            BTNodeState call( Functions function, const BTNodeParamBase* pParameter = nullptr )
            {
                const BTFunctionTableEntry& entry = table.pEntries[ uint32_t( function ) ];
                return entry.function( &context.base, const_cast< BTNodeParamBase* >( pParameter ) );
            }
            // The server and every player at the tick, the interactions advanced to it; a lagging player has
            // confirmed only the tick before.
            void at( uint32_t tick, EntityId lagging = InvalidEntityId )
            {
                // The player's input claims the same tick as the server.
                input.simulationTimeIndex = tick;
                uint32_t playerTicks[ 4 ] = { tick, tick, tick, tick };
                // Only an id of 0 to 3 lags; any id of 4 or above leaves every player at the tick.
                if( lagging < 4u )
                {
                    // The lagging player has confirmed the tick before, so the interaction system
                    // treats an offer made at this tick as unseen by it.
                    playerTicks[ lagging ] = tick - 1u;
                }
                // Four confirmed player ticks and the server tick; slot changes that wait on
                // confirmations happen here.
                pInteractions->update( playerTicks, tick );
            }
            void request( InteractionHandle handle )
            {
                // Bumping the version makes the handle a new request compared with the version
                // last applied for interactions.
                state.lastReceivedActions.interaction.data = handle;
                ++state.lastReceivedActions.interaction.version;
            }
            uint32_t participantState( InteractionHandle handle )
            {
                // The handle's low bits select the slot; the participant entry is the one for
                // entity 1.
                return pInteractions->slots[ handle & InteractionHandleSlotMask ].participants[ Player ].state;
            }
            bool stackHolds( Functions end, const BTNodeParamBase* pParameter )
            {
                // Linear scan of the live entries; an entry matches only when both the end
                // function index and the parameter pointer match.
                for( uint64_t index = 0u; index < state.actionStack.count; ++index )
                {
                    const PlayerActionStackEntry& entry = state.actionStack.entries[ index ];
                    if( entry.endFunctionIndex == uint32_t( end ) && entry.pParameter == pParameter )
                    {
                        return true;
                    }
                }
                return false;
            }
            std::vector< DayTimeEventData > dispatchDayTimes()
            {
                // Queued events reach the recording handler only on dispatch, so a function's post
                // shows up after this call.
                events.system.dispatchEvents();
                std::vector< DayTimeEventData > received;
                for( const EventHeader* pEvent : dayTimes.received )
                {
                    EXPECT_STREQ( "server DayTimeEventData event", pEvent->pSourceName );
                    // Copies each payload, so the vector stays valid after the handler's records
                    // are cleared.
                    received.push_back( *static_cast< const DayTimeEventData* >( pEvent->pData ) );
                }
                return received;
            }

            // A 64-cube island; only the layer set in the constructor is solid.
            test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
            GravityConfig gravity{ 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };
            // The fixture's own copy of the built-in table, with IsDead replaced.
            BTFunctionTableEntry entries[ PlayerFunctionCount ];
            BTFunctionTable table;
            BTRunningList running;
            PlayerSimulationState state{};
            PlayerInput input{};
            PlayerControlBTContext context{};
            test::RecordingAllocator allocator;
            HostPositions positions;
            HostConfigs configs;
            test::EventSystemFixture events;
            test::RecordingHandler dayTimes{ { DayTimeEventData::SignatureCrc } };
            // Created in the constructor and destroyed in the destructor.
            InteractionSystem* pInteractions = nullptr;
        };

        // The record that AcceptInteraction and RunInteraction take: per the interaction tests,
        // preMask becomes the mask once the interaction is accepted and mask applies once the exit
        // delay has passed.
        PlayerInteractionInterruptionMaskParam makeInteractionRecord( uint32_t preMask, uint32_t mask )
        {
            PlayerInteractionInterruptionMaskParam record{};
            record.crc = PlayerInteractionInterruptionMaskParam::SignatureCrc;
            record.preInterruptionMask.crc = PlayerInterruptionMaskParam::SignatureCrc;
            record.preInterruptionMask.mask = preMask;
            record.interruptionMask.crc = PlayerInterruptionMaskParam::SignatureCrc;
            record.interruptionMask.mask = mask;
            return record;
        }

        uint32_t serialOf( uint8_t reaction )
        {
            // The serial is held in the top three bits of the reaction byte; the tests show it
            // running 0 to 6 and then wrapping to 0.
            return uint32_t( reaction ) >> 5u;
        }

        // ---- times ----

        TEST( PlayerActionTime, SecondsBecomeTicksInSinglePrecision )
        {
            // 0.9f x 30 rounds to 27 in float; the same product in double lies just below 27.
            EXPECT_EQ( 1027u, getPlayerActionTimeIndex( 1000u, 0.9f ) );
            EXPECT_EQ( 26.0, std::trunc( double( 0.9f ) * 30.0 ) );
            // A negative time stands for the default: from tick 1000 the result is 970, 30 ticks
            // earlier.
            EXPECT_EQ( 1000u - 30u, getPlayerActionTimeIndex( 1000u, -1.0f ) ) << "the default blocking time";
        }

        // ---- the reaction ----

        TEST( PlayerInterruptionReaction, EveryChangeAdvancesTheSerialFromZeroToSixThenWraps )
        {
            PlayerSimulationState state{};
            state.interruptionReaction = uint8_t( InterruptionReaction_None );
            // Six changes take the serial from 1 to 6; the reaction kept is the one just set, even
            // when it equals the last.
            for( uint32_t change = 1u; change <= 6u; ++change )
            {
                changeInterruptionReaction( &state, InterruptionReaction_Hit );
                EXPECT_EQ( change, serialOf( state.interruptionReaction ) );
                EXPECT_EQ( InterruptionReaction_Hit, getInterruptionReaction( state.interruptionReaction ) );
            }
            // The seventh change wraps the serial to 0, which shows the serial cycles through
            // seven values rather than eight.
            changeInterruptionReaction( &state, InterruptionReaction_Evade );
            EXPECT_EQ( 0u, serialOf( state.interruptionReaction ) );
            EXPECT_EQ( InterruptionReaction_Evade, getInterruptionReaction( state.interruptionReaction ) );
        }

        // What one tick brings the reaction: its mask, the player's state and input, and what should come of it.
        struct ReactionCase
        {
            // Named in SCOPED_TRACE, so a failing row reports its own description.
            const char* pName;
            // The interruption mask in effect for the tick.
            uint32_t mask;
            // The reaction the state holds before the call; its serial is always 0.
            InterruptionReaction reaction;
            bool spawned;
            bool dead;
            uint16_t beamVersion;  // 0: none new
            BeamType beamType;
            bool hit;  // a gathered hit ...
            EntityId hitSource;
            uint8_t hitFlags;
            uint32_t previousButtons;
            uint32_t buttons;
            bool bufferedEvade;  // Evade alone with a move, buffered
            uint16_t inputItem;  // 0xFFFF: none named
            bool hand;           // the right hand holds item 0
            bool move;
            // The node state SetInterruptionReaction must return.
            BTNodeState expected;
            InterruptionReaction expectedReaction;
            // Whether the gathered hit is still in the ring afterwards; per the rows, dropped hits
            // are removed while taken hits, and hits present when death or a leave decides,
            // remain.
            bool hitsKept;
        };

        // Short names so the table rows fit one line each.
        constexpr uint32_t Die = InterruptionMask_Die, Hit = InterruptionMask_Hit, Move = InterruptionMask_Move,
                           Evade = InterruptionMask_Evade, Attack = InterruptionMask_Attack,
                           Leave = InterruptionMask_LeaveIsland, All = Die | Hit | Move | Evade | Attack | Leave;
        constexpr uint32_t Primary = GameInputId_PrimaryAction, EvadeKey = GameInputId_Evade, Jump = GameInputId_Jump;
        // The hit-effect flag value the rows use for a hit that animates; the row whose hit
        // carries flag value 1 is dropped.
        constexpr uint8_t Animate = 4u;
        constexpr InterruptionReaction None = InterruptionReaction_None;
        constexpr BTNodeState Ok = BTNodeState_Success, No = BTNodeState_Failed;

        // clang-format off
        const ReactionCase s_reactionCases[] = {
            // name                            mask    reaction                       spawn  dead   beam  type                  hit    src  flags    prev      now              buf    item     hand   move   result reaction                         kept
            { "a spawned player at 0 health dies", Die, None, true, true, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, 0u, false, 0xFFFFu, false, false, Ok, InterruptionReaction_Dead, false },
            { "death outranks every other reaction", All, None, true, true, 1u, BeamType_LeaveIsland, true, 2u, Animate, 0u, Primary | EvadeKey, false, 7u, false, true, Ok, InterruptionReaction_Dead, true },
            { "a player not spawned does not die", Die, None, false, true, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, 0u, false, 0xFFFFu, false, false, No, None, false },
            { "without Die in the mask nobody dies", Move, None, true, true, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, 0u, false, 0xFFFFu, false, true, Ok, None, false },
            { "the dead react to nothing else", All, InterruptionReaction_Dead, true, true, 1u, BeamType_LeaveIsland, true, 2u, Animate, 0u, Primary, false, 7u, false, true, No, InterruptionReaction_Dead, true },
            { "a new request to leave", Leave | Hit, None, true, false, 1u, BeamType_LeaveIsland, true, 2u, Animate, 0u, 0u, false, 0xFFFFu, false, false, Ok, InterruptionReaction_LeaveIsland, true },
            { "a beam of another type is no leave", Leave, None, true, false, 1u, BeamType_EnterIsland, false, 0u, 0u, 0u, 0u, false, 0xFFFFu, false, false, No, None, false },
            { "a hit from another with its animation", Hit | Evade, None, true, false, 0u, BeamType_EnterIsland, true, 2u, Animate, 0u, EvadeKey, false, 0xFFFFu, false, true, Ok, InterruptionReaction_Hit, true },
            { "the player's own hit is dropped", Hit, None, true, false, 0u, BeamType_EnterIsland, true, Player, Animate, 0u, 0u, false, 0xFFFFu, false, false, No, None, false },
            { "a hit without animation is dropped", Hit | Move, None, true, false, 0u, BeamType_EnterIsland, true, 2u, 1u, 0u, 0u, false, 0xFFFFu, false, true, Ok, None, false },
            { "a second hit while in Hit is dropped", Hit, InterruptionReaction_Hit, true, false, 0u, BeamType_EnterIsland, true, 2u, Animate, 0u, 0u, false, 0xFFFFu, false, false, No, InterruptionReaction_Hit, false },
            { "Jump newly pressed with Evade held", Evade, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, EvadeKey, EvadeKey | Jump, false, 0xFFFFu, false, false, Ok, InterruptionReaction_Evade, false },
            { "Evade held from before, no new press", Evade, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, EvadeKey, EvadeKey, false, 0xFFFFu, false, false, No, None, false },
            { "Jump alone is no evade", Evade, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, Jump, false, 0xFFFFu, false, false, No, None, false },
            { "a buffered directional evade", Evade, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, EvadeKey, EvadeKey, true, 0xFFFFu, false, false, Ok, InterruptionReaction_Evade, false },
            { "an attack with the item it names", Attack | Move, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, Primary, Primary, false, 7u, false, true, Ok, InterruptionReaction_Attack, false },
            { "an attack with the hand's item", Attack, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, Primary, false, 0xFFFFu, true, false, Ok, InterruptionReaction_Attack, false },
            { "no item, no attack", Attack, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, Primary, false, 0xFFFFu, false, false, No, None, false },
            { "an item but no press", Attack, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, 0u, false, 7u, false, false, No, None, false },
            { "a move keeps the reaction", Move, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, 0u, false, 0xFFFFu, false, true, Ok, None, false },
            { "nothing to react to", All, None, true, false, 0u, BeamType_EnterIsland, false, 0u, 0u, 0u, 0u, false, 0xFFFFu, false, false, No, None, false },
        };
        // clang-format on

        TEST_F( ControlFixture, TheFirstRuleThatAppliesDecidesTheReaction )
        {
            // A fresh event ring, cleared again at the start of every row.
            CombatEventHandler hits;
            // Used only by rows whose hand column is set; other rows leave the context's equipment
            // null.
            EquipmentController hand;  // as built, its right hand holds item 0
            for( const ReactionCase& c : s_reactionCases )
            {
                SCOPED_TRACE( c.pName );
                state.csp.interruptionMask = c.mask;
                state.interruptionReaction = uint8_t( c.reaction );
                // Only the spawned flag is set; every other state flag is cleared for the row.
                state.csp.stateFlags = c.spawned ? uint8_t( PlayerStateFlags_IsSpawned ) : uint8_t( 0u );
                s_playerIsDead = c.dead;
                state.actionVersions.lastApplied[ PlayerActionKind_Beam ] = 5u;
                // With 5 applied, version 6 is a new beam request and version 5 is none.
                state.lastReceivedActions.beamAction.version = c.beamVersion != 0u ? 6u : 5u;
                state.lastReceivedActions.beamAction.data.beamType = c.beamType;
                hits.clearEvents();
                if( c.hit )
                {
                    hits.ring[ 0 ] = HitEffectEventData{};
                    hits.ring[ 0 ].sourceId = c.hitSource;
                    hits.ring[ 0 ].hitEffectEventFlags = c.hitFlags;
                    // One event written at index 0, so getEvents() counts 1 until the function
                    // removes it.
                    hits.writeIndex = 1u;
                }
                context.pCombatEvents = &hits;
                context.pEquipment = c.hand ? &hand : nullptr;
                state.previousButtonsPressed = c.previousButtons;
                input.buttonsPressed = c.buttons;
                state.bufferedInput = BufferedPlayerInput{};
                if( c.bufferedEvade )
                {
                    state.bufferedInput.present = true;
                    state.bufferedInput.buttons = GameInputId_Evade;
                    state.bufferedInput.moveVector = Vector2{ 0.0f, 1.0f };
                }
                input.directUseItemIndex = ItemIndex{ c.inputItem };
                // Slot 3 is sent whenever the row names an item; without one, no slot is sent.
                input.directUseInventorySlotIndex = c.inputItem != 0xFFFFu ? uint16_t( 3u ) : NoDirectUseInventorySlot;
                input.moveVector = c.move ? Vector2{ 1.0f, 0.0f } : Vector2{};
                // Sentinel 99 shows whether the function wrote the buffered attack pair: only an
                // Attack reaction may.
                state.bufferedAttackInventorySlotIndex = 99u;
                state.bufferedAttackItemIndex = ItemIndex{ 99u };

                EXPECT_EQ( c.expected, call( Functions::SetInterruptionReaction ) );
                EXPECT_EQ( c.expectedReaction, getInterruptionReaction( state.interruptionReaction ) );
                const bool changed = c.expectedReaction != c.reaction;
                // Every row starts at serial 0, so a changed reaction must show serial 1 and an
                // unchanged one serial 0.
                EXPECT_EQ( changed ? 1u : 0u, serialOf( state.interruptionReaction ) ) << "one change, one step";
                EXPECT_EQ( c.hitsKept ? 1u : 0u, hits.getEvents().count );
                // The leave request's version stays for IsBeamActionTriggered.
                EXPECT_EQ( 5u, state.actionVersions.lastApplied[ PlayerActionKind_Beam ] );
                if( c.expectedReaction == InterruptionReaction_Attack )
                {
                    // The pair as sent, also when it names nothing.
                    EXPECT_EQ( input.directUseInventorySlotIndex, state.bufferedAttackInventorySlotIndex );
                    // The item index is copied as sent, 0xFFFF included.
                    EXPECT_EQ( c.inputItem, state.bufferedAttackItemIndex.value );
                }
                else
                {
                    EXPECT_EQ( 99u, state.bufferedAttackItemIndex.value );
                }
            }
        }

        // IsDead turning false does not end the Dead reaction; only EndDeathPostRevive does.
        TEST_F( ControlFixture, ADeadPlayerStaysDeadUntilItsRevivalSetsTheReactionAgain )
        {
            state.csp.interruptionMask = InterruptionMask_Die;
            state.csp.stateFlags = PlayerStateFlags_IsSpawned;
            s_playerIsDead = true;
            EXPECT_EQ( BTNodeState_Success, call( Functions::SetInterruptionReaction ) );
            EXPECT_EQ( InterruptionReaction_Dead, getInterruptionReaction( state.interruptionReaction ) );
            s_playerIsDead = false;
            // Already Dead, the function fails and leaves the reaction and its serial alone.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::SetInterruptionReaction ) );
            EXPECT_EQ( InterruptionReaction_Dead, getInterruptionReaction( state.interruptionReaction ) );
            EXPECT_EQ( BTNodeState_Success, call( Functions::EndDeathPostRevive ) );
            EXPECT_EQ( InterruptionReaction_None, getInterruptionReaction( state.interruptionReaction ) );
            // Two changes, Dead then None, so the serial reads 2.
            EXPECT_EQ( 2u, serialOf( state.interruptionReaction ) );
        }

        // ---- the action stack ----

        template< typename Record >
        Record makeMaskRecord( uint32_t mask )
        {
            // Works for any record that has a crc, a mask and a static SignatureCrc.
            Record record{};
            record.crc = Record::SignatureCrc;
            record.mask = mask;
            return record;
        }

        TEST_F( ControlFixture, EachStartPushesTheIndexOfItsEndWithItsRecordAndTheEndTakesItAway )
        {
            PlayerLeapParam leap = makeMaskRecord< PlayerLeapParam >( InterruptionMask_Die );
            PlayerRocketJumpParam rocket = makeMaskRecord< PlayerRocketJumpParam >( InterruptionMask_Die );
            PlayerInterruptionMaskParam mask = makeMaskRecord< PlayerInterruptionMaskParam >( InterruptionMask_Hit );
            PlayerEvadeParam evade = makeMaskRecord< PlayerEvadeParam >( InterruptionMask_Die );
            evade.actionParam.actionTime = 0.5f;
            evade.actionParam.blockingTime = 0.2f;
            PlayerRespawnParam respawn = makeMaskRecord< PlayerRespawnParam >( InterruptionMask_Die );
            respawn.actionParam.actionTime = 1.0f;
            respawn.actionParam.blockingTime = -1.0f;
            PlayerWaitParam wait = makeMaskRecord< PlayerWaitParam >( InterruptionMask_Die );
            wait.time = 1.0f;
            // PlayerAction_Count is left as it stands for this wait.
            wait.action = PlayerAction_Count;
            // Both masks zero: this record does not change the mask when accepted.
            const PlayerInteractionInterruptionMaskParam interaction = makeInteractionRecord( 0u, 0u );
            const struct
            {
                Functions start;
                const BTNodeParamBase* pRecord;
                uint32_t end;
                // AcceptInteraction pushes its entry with no parameter, so its expected pointer is
                // null.
                const BTNodeParamBase* pPushed;  // the record the entry names
            } cases[] = {
                { Functions::StartLeap, &leap, 10u, &leap },
                { Functions::StartRocketJump, &rocket, 13u, &rocket },
                { Functions::SetInterruptionMask, &mask, 25u, &mask },
                { Functions::AcceptInteraction, &interaction, 33u, nullptr },
                { Functions::StartEvade, &evade, 39u, &evade },
                { Functions::StartRespawn, &respawn, 42u, &respawn },
                { Functions::Wait, &wait, 47u, &wait },
            };
            for( const auto& c : cases )
            {
                SCOPED_TRACE( c.end );
                // The stack is emptied by hand so that each case's entry lands at index 0.
                state.actionStack.count = 0u;
                // A known mask, which unwinding must give back after each start.
                state.csp.interruptionMask = InterruptionMask_Move;
                input.buttonsPressed = GameInputId_Evade;
                input.moveVector = Vector2{ 0.0f, 1.0f };
                if( c.start == Functions::AcceptInteraction )
                {
                    request( createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive ) );
                    // Player 0 lags, so the host cannot choose yet and AcceptInteraction stays
                    // Running with one entry pushed.
                    at( 1000u, 0u );  // the host waits: only the interaction's own entry is on the stack
                }
                // Some starts return Running and others Success; only a failure ends the case.
                EXPECT_NE( BTNodeState_Failed, call( c.start, c.pRecord ) );
                ASSERT_LE( 1u, state.actionStack.count );
                EXPECT_EQ( c.end, state.actionStack.entries[ 0 ].endFunctionIndex );
                EXPECT_EQ( c.pPushed, state.actionStack.entries[ 0 ].pParameter );
                // Unwinding runs each entry's end function and pops it, so the count returns to 0
                // and the earlier mask comes back.
                EXPECT_EQ( BTNodeState_Success, call( Functions::UnwindActionStack ) );
                EXPECT_EQ( 0u, state.actionStack.count );
                EXPECT_EQ( uint32_t( InterruptionMask_Move ), state.csp.interruptionMask );
            }
        }

        // ---- interactions ----

        TEST_F( ControlFixture, TakingAnInteractionWaitsForTheHostRunsAtItsPoseAndEndsTheTickAfterItFinishes )
        {
            // With 30 ticks a second, 0.5 s is 15 ticks.
            configs.initData.interactionData.interactionExitDelayTime = 0.5f;  // 15 ticks
            configs.initData.interactionData.interactionAnimationStateName = 0x5eedu;
            configs.initData.interactionData.interactionPositionOffset = Vector3{ 0.0f, 0.0f, 1.0f, 0.0f };
            // A quarter turn added to the host's half turn, so the pose faces three quarters
            // round.
            configs.initData.interactionData.interactionOrientationOffset = 90.0f;
            InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive );
            const PlayerInteractionInterruptionMaskParam p =
                makeInteractionRecord( InterruptionMask_Die, InterruptionMask_Die | InterruptionMask_Move );
            state.csp.interruptionMask = All;
            // Kept to show that a successful accept advances the verifier by one.
            const uint8_t verifier = state.csp.currentActionVerifier;

            // Player 0 has only confirmed 999, so the offer made at 1000 is unseen and the host
            // waits.
            at( 1000u, 0u );  // player 0 has not seen the offer yet: the host cannot choose
            request( hostHandle );
            EXPECT_EQ( BTNodeState_Running, call( Functions::AcceptInteraction, &p ) ) << "the host decides";
            EXPECT_EQ( InteractionParticipantState_Requested, participantState( hostHandle ) );
            EXPECT_EQ( hostHandle, state.csp.pendingInteractionHandle );
            // The pending request already has an entry that will abort it if the stack unwinds.
            EXPECT_TRUE( stackHolds( Functions::AbortInteraction, nullptr ) );
            EXPECT_EQ( state.lastReceivedActions.interaction.version,
                       state.actionVersions.lastApplied[ PlayerActionKind_Interaction ] );
            // The version is already applied, so a second call takes nothing new and pushes
            // nothing.
            EXPECT_EQ( BTNodeState_Running, call( Functions::AcceptInteraction, &p ) );
            EXPECT_EQ( 1u, state.actionStack.count ) << "the request is taken once";

            // All players confirmed 1001, so the interaction system hands the offer to its only
            // requester.
            at( 1001u );  // the host chooses the only requester
            EXPECT_EQ( BTNodeState_Success, call( Functions::AcceptInteraction, &p ) );
            EXPECT_EQ( PlayerAction_Interaction, state.csp.currentAction );
            // The verifier is a byte, so 255 wraps to 0; the cast keeps the comparison in the same
            // width.
            EXPECT_EQ( uint8_t( verifier + 1u ), state.csp.currentActionVerifier );
            // No end tick: the interaction runs until the host or the player ends it.
            EXPECT_EQ( 0u, state.csp.currentActionEndTimeIndex );
            EXPECT_EQ( hostHandle, state.csp.acceptedInteractionHandle );
            // Once accepted, the handle moves from pending to accepted and the pending copy is
            // invalidated.
            EXPECT_EQ( invalidateInteractionHandle( hostHandle ), state.csp.pendingInteractionHandle );
            // The pre-interruption mask of the record, Die, replaces the earlier All.
            EXPECT_EQ( uint32_t( InterruptionMask_Die ), state.csp.interruptionMask );

            // The first run marks the participant Running and moves the player onto the host's
            // pose.
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) );
            EXPECT_EQ( InteractionParticipantState_Running, participantState( hostHandle ) );
            // Half turned, then a quarter more: the offset +z of that frame points along -x.
            EXPECT_NEAR( 19.0f, state.csp.position.x, 1e-5f );
            EXPECT_NEAR( 5.0f, state.csp.position.y, 1e-5f );
            EXPECT_NEAR( 16.0f, state.csp.position.z, 1e-5f );
            // The target is set with the position, so no move back towards the old spot follows.
            EXPECT_EQ( state.csp.position.x, state.csp.targetPosition.x );
            const Vector3 facing = rotateVector( state.csp.orientation, Vector3{ 0.0f, 0.0f, 1.0f, 0.0f } );
            EXPECT_NEAR( -1.0f, facing.x, 1e-5f );
            EXPECT_NEAR( 0.0f, facing.z, 1e-5f );

            // The slot started at 1000: the exit mask applies once now is above 1015.
            at( 1015u );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) );
            EXPECT_EQ( uint32_t( InterruptionMask_Die ), state.csp.interruptionMask );
            at( 1016u );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) );
            EXPECT_EQ( uint32_t( InterruptionMask_Die | InterruptionMask_Move ), state.csp.interruptionMask );
            // The exit mask is applied with its own reset entry naming the record's
            // interruptionMask; the pre mask gets no entry of this kind.
            EXPECT_TRUE( stackHolds( Functions::ResetInterruptionMask, &p.interruptionMask ) );
            EXPECT_FALSE( stackHolds( Functions::ResetInterruptionMask, &p.preInterruptionMask ) );

            // The host ends it; once every player has seen that, the player's entry is finished.
            leaveInteraction( pInteractions, &hostHandle, Host );
            at( 1017u );
            const InteractionHandle accepted = state.csp.acceptedInteractionHandle;
            EXPECT_EQ( InteractionParticipantState_Finished, participantState( accepted ) );
            // On the tick the entry is Finished, the run marks it Left and invalidates the
            // accepted handle but keeps running.
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) ) << "the tick the host finishes";
            EXPECT_EQ( InteractionParticipantState_Left, participantState( accepted ) );
            EXPECT_EQ( invalidateInteractionHandle( accepted ), state.csp.acceptedInteractionHandle );
            at( 1018u );
            // The tick after, the run succeeds and the entries it pushed are popped, giving back
            // All.
            EXPECT_EQ( BTNodeState_Success, call( Functions::RunInteraction, &p ) );
            EXPECT_EQ( uint32_t( All ), state.csp.interruptionMask ) << "the mask before it all";

            // Unwinding ends what is left, last in first out.
            EXPECT_EQ( BTNodeState_Success, call( Functions::UnwindActionStack ) );
            EXPECT_EQ( 0u, state.actionStack.count );
        }

        TEST_F( ControlFixture, UnwindingARunningInteractionGivesBackEachMaskInTurnAndLeavesIt )
        {
            // A FakeForAll interaction is accepted without waiting for the host to choose.
            const InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_FakeForAll );
            const PlayerInteractionInterruptionMaskParam p =
                makeInteractionRecord( InterruptionMask_Die, InterruptionMask_Die | InterruptionMask_Hit );
            state.csp.interruptionMask = InterruptionMask_Move;
            request( hostHandle );
            EXPECT_EQ( BTNodeState_Success, call( Functions::AcceptInteraction, &p ) ) << "anyone may take it";
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) );
            // A wait pushed on top of the interaction.
            PlayerWaitParam wait{};
            wait.crc = PlayerWaitParam::SignatureCrc;
            wait.mask = InterruptionMask_None;
            wait.time = 1.0f;
            // The wait pushes its own entry above the interaction's, four entries in all.
            EXPECT_EQ( BTNodeState_Running, call( Functions::Wait, &wait ) );
            ASSERT_EQ( 4u, state.actionStack.count );

            // Unwinding ends the wait, gives back the masks in turn, aborts the interaction and
            // leaves it as guest.
            EXPECT_EQ( BTNodeState_Success, call( Functions::UnwindActionStack ) );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_EQ( uint32_t( InterruptionMask_Move ), state.csp.interruptionMask );
            // The waiting flag the wait set is cleared by its end function.
            EXPECT_EQ( 0u, state.csp.stateFlags & PlayerStateFlags_Waiting );
            EXPECT_EQ( InteractionParticipantState_None,
                       getInteractionParticipantState( pInteractions, hostHandle, Player ) )
                << "the guest left";
            // Both the accepted and the pending handles end invalidated.
            EXPECT_EQ( invalidateInteractionHandle( hostHandle ), state.csp.acceptedInteractionHandle );
            EXPECT_EQ( invalidateInteractionHandle( hostHandle ), state.csp.pendingInteractionHandle );
        }

        TEST_F( ControlFixture, ANewRequestNamingNoInteractionLeavesThePendingOneAndFails )
        {
            const InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive );
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            // Player 0 has not confirmed 1000, so the request stays pending.
            at( 1000u, 0u );  // the host cannot choose yet
            request( hostHandle );
            EXPECT_EQ( BTNodeState_Running, call( Functions::AcceptInteraction, &p ) );
            // A new request naming no interaction withdraws the pending one.
            request( InvalidInteractionHandle );
            EXPECT_EQ( BTNodeState_Failed, call( Functions::AcceptInteraction, &p ) );
            // Withdrawing the only requester makes the host offer it again, so the player's entry
            // reads Offered.
            EXPECT_EQ( InteractionParticipantState_Offered,
                       getInteractionParticipantState( pInteractions, hostHandle, Player ) )
                << "its only requester left: the host offers it anew";
            EXPECT_EQ( invalidateInteractionHandle( hostHandle ), state.csp.pendingInteractionHandle );
            // The withdrawing request still counts as applied.
            EXPECT_EQ( state.lastReceivedActions.interaction.version,
                       state.actionVersions.lastApplied[ PlayerActionKind_Interaction ] );
            // No new version and no pending request, so the function fails again.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::AcceptInteraction, &p ) );
        }

        TEST_F( ControlFixture, AnEntryThatIsNotOfferedStillBecomesPendingAndItsStateDecides )
        {
            const InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive );
            InteractionHandle mine = hostHandle;
            // The player leaves before requesting, so its entry for the handle reads Left while
            // the handle stays the host's.
            leaveInteraction( pInteractions, &mine, Player );  // a bystander that left keeps its handle
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            request( hostHandle );
            // The request is set pending and pushes its abort entry, then fails because the
            // entry's state does not allow the request.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::AcceptInteraction, &p ) );
            EXPECT_EQ( InteractionParticipantState_Left, participantState( hostHandle ) ) << "not taken again";
            EXPECT_EQ( invalidateInteractionHandle( hostHandle ), state.csp.pendingInteractionHandle );
            EXPECT_TRUE( stackHolds( Functions::AbortInteraction, nullptr ) ) << "it was set pending";
        }

        // A lagging client's inputs reach the island in bursts: the request that names an offer can come in the same
        // island tick as the inputs that confirm the tick the offer appeared in, before the interactions have taken
        // that confirmation. The request's own tick shows the offer was seen; one from before the offer's start
        // does not.
        TEST_F( ControlFixture, ARequestFromAnInputPastTheOffersStartIsTakenBeforeTheIslandHasTheConfirmation )
        {
            struct Case
            {
                // How many ticks past the offer's start the request's input claims to be.
                int32_t inputAfterStart;  // ticks
                BTNodeState result;
                uint32_t entry;
            };
            const Case cases[] = {
                { 3, BTNodeState_Running, InteractionParticipantState_Requested },
                { 0, BTNodeState_Running, InteractionParticipantState_Requested },
                { -1, BTNodeState_Failed, InteractionParticipantState_None },
            };
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            uint32_t start = 1000u;
            for( const Case& c : cases )
            {
                SCOPED_TRACE( c.inputAfterStart );
                // Each case uses a fresh start 100 ticks later: 1100, 1200, 1300.
                start += 100u;
                // The pool last confirmed a tick ten before the offer's start, the server's tick.
                const uint32_t lagging = start - 10u;
                const uint32_t playerTicks[ 4 ] = { lagging, lagging, lagging, lagging };
                // Every player has confirmed only ten ticks before the start, so the interaction
                // system has no confirmation that anyone saw the offer.
                pInteractions->update( playerTicks, start );
                const InteractionHandle hostHandle =
                    createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive );
                ASSERT_EQ( uint32_t( InteractionParticipantState_None ), participantState( hostHandle ) );
                // A request whose own tick is at or past the start is taken as seen; one tick
                // before the start is refused.
                input.simulationTimeIndex = uint32_t( int32_t( start ) + c.inputAfterStart );
                request( hostHandle );
                EXPECT_EQ( c.result, call( Functions::AcceptInteraction, &p ) );
                EXPECT_EQ( c.entry, participantState( hostHandle ) );
                // Once the island has the confirmation the host chooses the requester.
                if( c.result == BTNodeState_Running )
                {
                    // Four ticks later all players confirm, and the host can choose.
                    at( start + 4u );
                    EXPECT_EQ( BTNodeState_Success, call( Functions::AcceptInteraction, &p ) );
                    EXPECT_EQ( hostHandle, state.csp.acceptedInteractionHandle );
                    // Aborting leaves as guest, so the next case's offer goes to a free host.
                    EXPECT_EQ( BTNodeState_Success, call( Functions::AbortInteraction ) );
                }
                EXPECT_EQ( BTNodeState_Success, call( Functions::UnwindActionStack ) );
                InteractionHandle hostsOwn = hostHandle;
                // The host leaves its own interaction so the slot ends before the next case.
                leaveInteraction( pInteractions, &hostsOwn, Host );
            }
        }

        TEST_F( ControlFixture, RequestsAreNewOnlyAbove16BitLastHandledAndStaleHandlesAreRefused )
        {
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            const InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive );
            // Player 0 lags, so a taken request stays Running with only its own entry, which the
            // count test below uses.
            at( 1000u, 0u );  // the host cannot choose: a taken request waits with one entry on the stack
            const struct
            {
                uint16_t lastHandled;
                uint16_t version;
                bool taken;
            } cases[] = { { 4u, 5u, true }, { 5u, 5u, false }, { 0xffffu, 0u, false }, { 0xfffeu, 0xffffu, true } };
            for( const auto& c : cases )
            {
                state.actionVersions.lastApplied[ PlayerActionKind_Interaction ] = c.lastHandled;
                state.lastReceivedActions.interaction = VersionnedInteraction{ hostHandle, c.version };
                state.actionStack.count = 0u;
                state.csp.pendingInteractionHandle = InvalidInteractionHandle;
                // The answer is not checked; the stack count and the applied version show whether
                // the request was taken.
                call( Functions::AcceptInteraction, &p );
                EXPECT_EQ( c.taken, state.actionStack.count == 1u ) << c.lastHandled << " " << c.version;
                // A taken request records its version; an untaken one leaves the last handled
                // version as it was.
                EXPECT_EQ( c.taken ? c.version : c.lastHandled,
                           state.actionVersions.lastApplied[ PlayerActionKind_Interaction ] );
            }

            // A handle of the slot under another generation is not live.
            const InteractionHandle stale = InteractionHandle( hostHandle ^ ( 1u << 10u ) );
            state.actionStack.count = 0u;
            state.csp.pendingInteractionHandle = InvalidInteractionHandle;
            state.actionVersions.lastApplied[ PlayerActionKind_Interaction ] = 10u;
            state.lastReceivedActions.interaction = VersionnedInteraction{ stale, 11u };
            // A stale handle is refused without a stack entry, yet its version is recorded as
            // handled.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::AcceptInteraction, &p ) );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_EQ( state.lastReceivedActions.interaction.version,
                       state.actionVersions.lastApplied[ PlayerActionKind_Interaction ] );
        }

        TEST_F( ControlFixture, TakingAnInteractionMovesTheDayOnWhenTheHostSaysSo )
        {
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            // The day time is 0.5 when each interaction is taken.
            context.dayTime = 0.5f;
            configs.initData.interactionData.interactionTimeForwardLerpDuration = 3.0f;
            const struct
            {
                float length;
                bool posted;
                float dayTime;
            } cases[] = {
                { 0.75f, true, 0.25f }, { 0.25f, true, 0.75f }, { 0.01f, false, 0.0f }, { 0.0f, false, 0.0f } };
            for( const auto& c : cases )
            {
                configs.initData.interactionData.interactionTimeForwardLength = c.length;
                const InteractionHandle hostHandle =
                    createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive );
                request( hostHandle );
                call( Functions::AcceptInteraction, &p );
                // Earlier records are discarded before the dispatch, so only this case's post can
                // be seen.
                dayTimes.received.clear();
                const std::vector< DayTimeEventData > posted = dispatchDayTimes();
                ASSERT_EQ( c.posted ? 1u : 0u, posted.size() ) << c.length;
                if( c.posted )
                {
                    EXPECT_FLOAT_EQ( c.dayTime, posted[ 0 ].dayTime );
                    // The lerp duration is passed through unchanged from the host's settings.
                    EXPECT_EQ( 3.0f, posted[ 0 ].dayTimeLerpDuration );
                }
            }
        }

        TEST_F( ControlFixture, AHostWithoutConfigurationOrAnotherGuestRefusesThePlayer )
        {
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            // With no configuration the host refuses; the pending handle is still invalidated and
            // the player stays idle.
            configs.hasConfig = false;
            InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_FakeForAll );
            request( hostHandle );
            EXPECT_EQ( BTNodeState_Failed, call( Functions::AcceptInteraction, &p ) );
            EXPECT_EQ( invalidateInteractionHandle( hostHandle ), state.csp.pendingInteractionHandle );
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );

            // Another player took the offer first and is its guest; this one is accepted too, but not the guest.
            configs.hasConfig = true;
            hostHandle = createInteraction( pInteractions, Host, InteractionType, InteractionMode_FakeForAll );
            // Player 1 lags, so it has not seen the offer's state change when it requests.
            at( 1000u, Player );  // this player has not seen the offer end when it takes it
            // Entity 2 takes the offer first and becomes the guest.
            takeInteractionOffer( pInteractions, hostHandle, 2u );
            request( hostHandle );
            EXPECT_EQ( BTNodeState_Failed, call( Functions::AcceptInteraction, &p ) );
            // The player is accepted, yet the function fails because it is not the guest, and the
            // player stays idle.
            EXPECT_EQ( InteractionParticipantState_Accepted, participantState( hostHandle ) );
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
        }

        // An offer is taken from within the host's reach only, and a player who walks out of it ends its run.
        TEST_F( ControlFixture, AnOfferIsTakenWithinTheHostsReachAndWalkingAwayEndsTheRun )
        {
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            // 52 equals the player's squared distance, so the reach test is strict: 52 refuses and
            // 53 admits.
            configs.initData.interactionData.sqrInteractionRange = 52.0f;  // the player stands just outside
            const InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive );
            request( hostHandle );
            // Out of reach, the request is not even made: the entry stays Offered and nothing is
            // pushed.
            EXPECT_EQ( BTNodeState_Failed, call( Functions::AcceptInteraction, &p ) );
            EXPECT_EQ( InteractionParticipantState_Offered, participantState( hostHandle ) ) << "not requested";
            EXPECT_EQ( 0u, state.actionStack.count );

            configs.initData.interactionData.sqrInteractionRange = 53.0f;
            request( hostHandle );
            ASSERT_EQ( BTNodeState_Success, call( Functions::AcceptInteraction, &p ) );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) );
            EXPECT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) );
            // One step further away: out of reach, the run ends as if the player had left.
            state.csp.position.x -= 1.0f;
            EXPECT_EQ( BTNodeState_Success, call( Functions::RunInteraction, &p ) );
            EXPECT_EQ( BTNodeState_Success, call( Functions::UnwindActionStack ) );
            EXPECT_EQ( InteractionParticipantState_None,
                       getInteractionParticipantState( pInteractions, hostHandle, Player ) )
                << "the guest left";
        }

        // A player in an interaction it is not posed for walks with its input, out of the host's reach, which
        // ends the run.
        TEST_F( ControlFixture, APlayerNotPosedAtItsHostWalksAwayAndSoEndsTheRun )
        {
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            configs.initData.interactionData.sqrInteractionRange = 53.0f;  // just within
            const InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_Exclusive );
            request( hostHandle );
            ASSERT_EQ( BTNodeState_Success, call( Functions::AcceptInteraction, &p ) );
            // A walking speed, so the move input below actually moves the player.
            state.movementSpeed = 6.0f;
            const float startX = state.csp.position.x;
            // Standing still, the run goes on.
            for( uint32_t tick = 1001u; tick < 1011u; ++tick )
            {
                // Each input claims to follow the last simulated tick, one tick of movement per
                // call.
                input.lastSimulatedTimeIndex = tick - 1u;
                at( tick );
                ASSERT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) );
            }
            // With no move input the player is not carried anywhere while unposed.
            EXPECT_EQ( startX, state.csp.position.x );
            // Walking away from the host (towards -x) ends it within a second.
            input.moveVector = Vector2{ -1.0f, 0.0f };
            BTNodeState answer = BTNodeState_Running;
            // At most 30 ticks, one second, for the walk to leave the host's reach.
            for( uint32_t tick = 1011u; tick < 1041u && answer == BTNodeState_Running; ++tick )
            {
                input.lastSimulatedTimeIndex = tick - 1u;
                at( tick );
                answer = call( Functions::RunInteraction, &p );
            }
            EXPECT_EQ( BTNodeState_Success, answer );
            EXPECT_LT( state.csp.position.x, startX );
            EXPECT_EQ( BTNodeState_Success, call( Functions::UnwindActionStack ) );
            EXPECT_EQ( InteractionParticipantState_None,
                       getInteractionParticipantState( pInteractions, hostHandle, Player ) );
        }

        TEST_F( ControlFixture, ANewRequestCancelsTheRunAndOnlyOneNamingNothingIsTakenThere )
        {
            const PlayerInteractionInterruptionMaskParam p =
                makeInteractionRecord( InterruptionMask_Die, InterruptionMask_Die | InterruptionMask_Move );
            // Two new requests: one naming nothing and one naming handle 5.
            for( const InteractionHandle next : { InvalidInteractionHandle, InteractionHandle( 5u ) } )
            {
                const InteractionHandle hostHandle =
                    createInteraction( pInteractions, Host, InteractionType, InteractionMode_FakeForAll );
                state.csp.interruptionMask = InterruptionMask_Move;
                request( hostHandle );
                ASSERT_EQ( BTNodeState_Success, call( Functions::AcceptInteraction, &p ) );
                EXPECT_EQ( BTNodeState_Running, call( Functions::RunInteraction, &p ) );
                request( next );
                // Any new request ends the run, giving back the earlier mask.
                EXPECT_EQ( BTNodeState_Success, call( Functions::RunInteraction, &p ) );
                EXPECT_EQ( uint32_t( InterruptionMask_Move ), state.csp.interruptionMask );
                // A request naming nothing is taken by the run; one naming handle 5 is left
                // unapplied, one below the received version, for AcceptInteraction to take.
                const uint16_t expected = next == InvalidInteractionHandle
                                              ? state.lastReceivedActions.interaction.version
                                              : uint16_t( state.lastReceivedActions.interaction.version - 1u );
                EXPECT_EQ( expected, state.actionVersions.lastApplied[ PlayerActionKind_Interaction ] );
                // Leaves the interaction and marks the version applied so the next round starts
                // with no pending request.
                call( Functions::AbortInteraction );
                state.actionVersions.lastApplied[ PlayerActionKind_Interaction ] =
                    state.lastReceivedActions.interaction.version;
            }
        }

        TEST_F( ControlFixture, AbortingBringsAPlayerWithoutGroundToItsHostsHeightAndLeavesAsGuest )
        {
            const InteractionHandle hostHandle =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_FakeForAll );
            const PlayerInteractionInterruptionMaskParam p = makeInteractionRecord( 0u, 0u );
            request( hostHandle );
            ASSERT_EQ( BTNodeState_Success, call( Functions::AcceptInteraction, &p ) );
            // Posed beyond the island's ground.
            state.csp.position = Vector3{ 48.0f, 30.0f, 48.0f, 0.0f };
            state.csp.targetPosition = state.csp.position;
            EXPECT_EQ( BTNodeState_Success, call( Functions::AbortInteraction ) );
            // Without ground the abort sets the position and target to the host's height, 5.
            EXPECT_EQ( 5.0f, state.csp.position.y );
            EXPECT_EQ( 5.0f, state.csp.targetPosition.y );
            EXPECT_EQ( InteractionParticipantState_None,
                       getInteractionParticipantState( pInteractions, hostHandle, Player ) );
            // The guest leaving gives the slot an end tick.
            EXPECT_NE( InteractionTickNone, pInteractions->slots[ hostHandle & InteractionHandleSlotMask ].endTick )
                << "the guest leaving ends it";
            // The abort entry is popped along with the leave.
            EXPECT_FALSE( stackHolds( Functions::AbortInteraction, nullptr ) );

            // Over ground the player stays where it is; aborting twice is harmless.
            const InteractionHandle second =
                createInteraction( pInteractions, Host, InteractionType, InteractionMode_FakeForAll );
            // Over the ground and at squared distance 52 again, within the default range of 64.
            state.csp.position = Vector3{ 16.0f, 11.0f, 16.0f, 0.0f };  // back within the host's reach
            request( second );
            ASSERT_EQ( BTNodeState_Success, call( Functions::AcceptInteraction, &p ) );
            EXPECT_EQ( BTNodeState_Success, call( Functions::AbortInteraction ) );
            // Over ground the height 11 is kept.
            EXPECT_EQ( 11.0f, state.csp.position.y );
            // A second abort still succeeds and the accepted handle stays invalidated.
            EXPECT_EQ( BTNodeState_Success, call( Functions::AbortInteraction ) );
            EXPECT_EQ( invalidateInteractionHandle( second ), state.csp.acceptedInteractionHandle );
        }
    }  // namespace controltests
}  // namespace quor
