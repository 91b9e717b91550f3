/*
 * Tests the player's death, hit, beam-out, attack and stack-end behaviour-tree functions. Most
 * tests call a function directly through the player function table on a fixture; the last one runs
 * a small tree through playerSimulationStep. The fixture fakes the component services and
 * attributes but uses a real event system, combat action pool and hit handler. Tests therefore
 * read posted credit and gameplay events from the pending queue and check combat actions in the
 * pool. Input starts at tick 1000, with 999 as the last simulated tick, so expected time indices
 * count 30 ticks per second from 1000.
 */
#include "player_simulation/sources/global/player_attack_functions.h"

#include "collision/sources/global/collision_event_handlers.h"
#include "combat/sources/global/combat_actions.h"
#include "eventsystem/sources/global/event_system.h"
#include "server_components/sources/global/position_provider.h"
#include "testsupport/sources/global/test_allocator.h"
#include "vx_impacts/sources/global/impact_description.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/session_gameplay_settings.h"
#include "vx_world_testsupport/sources/global/vx_world_test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace quor
{
    namespace
    {
        using AttackFunction = playercontrol::PlayerControlBTFunctions;

        // Name ids of the three attributes that death and revive read; the fixture keeps both
        // values and maxima under them.
        constexpr uint32_t HealthId = 0xceda2313u;
        constexpr uint32_t AirId = 0x68ed562cu;
        constexpr uint32_t ThirdId = 0x60d64632u;
        // Pi over two, the follow-through angle expected for a target lying along +x.
        constexpr float AttackTestHalfPi = 1.57079633f;

        // Attributes by name id, each with its maximum unless listed without.
        class AttackTestAttributes final : public PlayerMovementAttributes
        {
          public:
            // Answers false for an id without a value; the death functions treat this as an absent
            // attribute, and EndDeath then answers Failed.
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
            // Always accepts and creates the entry when it is missing, so tests read the revived
            // value back from values.
            bool setAttribute( uint32_t nameId, float value ) override
            {
                values[ nameId ] = value;
                return true;
            }
            // Maxima are kept apart from values, so a test can leave an attribute present but
            // without a maximum, as the EndDeath test does with ThirdId.
            bool getLinkedMaximum( float* pValue, uint32_t nameId ) override
            {
                const auto found = maxima.find( nameId );
                if( found == maxima.end() )
                {
                    return false;
                }
                *pValue = found->second;
                return true;
            }
            std::map< uint32_t, float > values;
            std::map< uint32_t, float > maxima;
        };

        // Fakes the component side of combat: each answer comes from a public field a test sets
        // beforehand, and reported deaths and achievement item ids are recorded for later checks.
        class AttackTestServices final : public PlayerCombatServices
        {
          public:
            // Always names entity 2 as the owner of the credits, which the posted credit events
            // then carry; with hasCredits false it answers null instead of the balance.
            uint32_t* getCreditBalance( EntityId* pPlayer ) override
            {
                *pPlayer = 2u;
                return hasCredits ? &balance : nullptr;
            }
            // The tick from which an attack may start; StartAttack refuses before it, as in the
            // 'not ready' case with 1001 at tick 1000.
            uint32_t getAttackReadyTimeIndex() override { return attackReady; }
            // A single record that each started attack fills, so tests read its item info, slot
            // index and further members after the call.
            ImpactSourceData* getCurrentAttackRecord() override { return &record; }
            bool findItem( PlayerAttackItem* pItem, uint16_t itemIndex ) override
            {
                const auto found = items.find( itemIndex );
                if( found == items.end() )
                {
                    return false;
                }
                *pItem = found->second;
                return true;
            }
            // Copies the fallback out even when hasFallback is false; only the return value tells
            // StartAttack whether a fallback exists.
            bool getFallbackAttack( PlayerAttackItem* pItem ) override
            {
                *pItem = fallback;
                return hasFallback;
            }
            bool checkItemRequirements( const PlayerAttackItem& ) override { return requirementsMet; }
            bool checkItemUse( const PlayerAttackItem& ) override { return true; }
            // An accepted interaction counts as live only when its handle equals liveInteraction;
            // the refusal cases set that to 5.
            bool isInteractionLive( InteractionHandle handle ) override { return handle == liveInteraction; }
            bool isFocusTargetable( EntityId ) override { return focusTargetable; }
            bool isEnemyMoving( EntityId ) override { return enemyMoving; }
            // Records, in order, whether each reported death happened below the kill plane.
            void reportPlayerDied( bool belowKillPlane ) override { deaths.push_back( belowKillPlane ); }
            void checkEquipmentSetAchievement( uint32_t itemId ) override { achievementItems.push_back( itemId ); }

            bool hasCredits = true;
            uint32_t balance = 0u;
            uint32_t attackReady = 0u;
            ImpactSourceData record{};
            std::map< uint16_t, PlayerAttackItem > items;
            PlayerAttackItem fallback{};
            bool hasFallback = true;
            bool requirementsMet = true;
            bool enemyMoving = false;
            bool focusTargetable = true;
            InteractionHandle liveInteraction = InvalidInteractionHandle;
            std::vector< bool > deaths;
            std::vector< uint32_t > achievementItems;
        };

        // Builds an attack of 30 action ticks (1.0 s) and 27 blocking ticks (0.9 s). Started at
        // tick 1000, it blocks until 1027 and ends at 1030. Its evade offset of 0.2 s is 6 ticks,
        // so evade interruption starts at 1021, six ticks before the blocking end.
        BaseItemAttackDescription makeAttackDescription( const char* pName )
        {
            BaseItemAttackDescription attack{};
            attack.combatAction.name = pName;
            attack.combatAction.sequenceData.length = 30u;  // half a second
            attack.blockingTime = 0.9f;                     // 27 ticks in single precision
            attack.evadeOffsetTime = 0.2f;
            attack.actionTime = 1.0f;
            attack.specialAttackTypeId = StringId{ 0x1234u };
            return attack;
        }

        // A spawned player on flat ground (top at y = 11) with its attributes, an event system that keeps credit
        // and gameplay events, a combat pool and the faked component services.
        struct AttackDeathFixture : ::testing::Test
        {
            // Fills a 32 by 32 layer of voxels at y = 10 of the 64-voxel island; the player stands
            // on it at (16, 11, 16).
            AttackDeathFixture()
            {
                for( uint32_t x = 0u; x < 32u; ++x )
                {
                    for( uint32_t z = 0u; z < 32u; ++z )
                    {
                        world.set( x, 10u, z, 1u );
                    }
                }
                // The state is initialised first and then overwritten. Its spawned, gravity and
                // collider flags are the baseline that the death, revive and beam-out tests
                // compare against.
                initializePlayerSimulationState( &state );
                state.csp.position = Vector3{ 16.0f, 11.0f, 16.0f, 0.0f };
                state.csp.targetPosition = state.csp.position;
                state.csp.stateFlags = uint8_t( PlayerStateFlags_IsSpawned | PlayerStateFlags_UpdateGravity |
                                                PlayerStateFlags_IsColliderActive );
                // Health 60 of 200, air 3 of 10 and the third attribute 7 of 50. A revive sets
                // each to 44 percent of its maximum: 88, 4.4 and 22.
                attributes.values = { { HealthId, 60.0f }, { AirId, 3.0f }, { ThirdId, 7.0f } };
                attributes.maxima = { { HealthId, 200.0f }, { AirId, 10.0f }, { ThirdId, 50.0f } };
                // The event system lives in a block from the recording allocator, freed in the
                // destructor. Both event types must be registered before any function can post
                // them.
                pBlock = allocator.allocate( EventSystemMemorySize, 16u, 0u, "EventSystem" );
                EXPECT_TRUE( events.create( MemoryRange{ pBlock, EventSystemMemorySize } ) );
                EXPECT_TRUE( events.registerEventType< GameplayEventData >( 16u, 4u ) );
                EXPECT_TRUE( events.registerEventType< CreditsChangedEventData >( 16u, 4u ) );
                // The combat pool is created with the test allocator and null for its other two
                // arguments. The hit handler gathers hit events that gatherHit hands it directly.
                EXPECT_TRUE( pool.create( &allocator, nullptr, nullptr ) );
                hits.initialize( 1u );

                // The player functions reach the context through its base, and the crc marks it as
                // the player's. Entity 1 is also the player's landing-pad slot, which puts the
                // revive one voxel diagonally from the pad.
                context.base.crc = PlayerBTHostContextCrc;
                context.entityId = 1u;
                context.pVoxels = &world.chunks;
                context.pGravityConfig = &gravity;
                context.pEventSourceName = PlayerEventSourceName;
                context.pEventSystem = &events;
                context.pCombatActions = &pool;
                context.pCombatServices = &services;
                context.pCombatEvents = &hits;
                context.pMovementAttributes = &attributes;
                context.pSessionGameplaySettings = &settings;
                // Pad at (8, 11, 8) with identity orientation, so slot 1 revives at (7, 11, 7).
                context.landingPadPosition = Vector3{ 8.0f, 11.0f, 8.0f, 0.0f };
                context.landingPadOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                input.cameraOrientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
                // With no slot and no item named directly, StartAttack uses the fallback attack
                // unless a test names an item.
                input.directUseInventorySlotIndex = NoDirectUseInventorySlot;
                input.directUseItemIndex = ItemIndex{ InvalidItemIndex };
                // Tick 1000 is the current tick. The applied input is the same record as pInput,
                // as it is when nothing was buffered.
                input.simulationTimeIndex = 1000u;
                input.lastSimulatedTimeIndex = 999u;
                context.pInput = &input;
                context.pAppliedInput = &input;
                context.pState = &state;

                // The fallback attack belongs to item id 77, which the equipment-set achievement
                // check receives whenever an attack starts.
                fallbackAttack = makeAttackDescription( "fist" );
                fallbackItem.itemId = ItemId{ 77u };
                services.fallback = PlayerAttackItem{ &fallbackItem, 77u, &fallbackAttack, nullptr };
            }
            // Tears down in reverse order: the pool, then both event types, then the event system,
            // whose destroy returns the block that is then freed.
            ~AttackDeathFixture() override
            {
                pool.destroy();
                events.unregisterEventType< CreditsChangedEventData >();
                events.unregisterEventType< GameplayEventData >();
                allocator.free( events.destroy().pData, 0u );
            }

            // Calls one player function by its table index with the fixture's context, as the tree
            // would for a leaf. A null parameter stands for a leaf without a record.
            BTNodeState call( AttackFunction function, const BTNodeParamBase* pParameter = nullptr )
            {
                const BTFunctionTableEntry& entry = getPlayerBTFunctionEntries()[ uint32_t( function ) ];
                return entry.function( &context.base, const_cast< BTNodeParamBase* >( pParameter ) );
            }
            // Feeds one hit event from the given source to player 1 straight into the hit handler,
            // bypassing the event system's queue.
            void gatherHit( EntityId source, uint8_t flags )
            {
                HitEffectEventData hit{};
                hit.sourceId = source;
                hit.targetId = 1u;
                hit.hitEffectEventFlags = flags;
                EventHeader header{};
                header.type = HitEffectEventData::SignatureCrc;
                header.pData = &hit;
                header.dataSize = sizeof( hit );
                hits.handle( &header );
            }
            // Reads the credit events that are still pending, so it must run before
            // dispatchEvents; tests dispatch between cases to empty the queue.
            std::vector< CreditsChangedEventData > takeCreditEvents()
            {
                std::vector< CreditsChangedEventData > posted;
                for( uint64_t index = 0u; index < events.pending.count; ++index )
                {
                    const EventHeader* pHeader = events.pending.ppEntries[ index ];
                    if( pHeader->type == CreditsChangedEventData::SignatureCrc )
                    {
                        posted.push_back( *static_cast< const CreditsChangedEventData* >( pHeader->pData ) );
                    }
                }
                return posted;
            }
            // Lists the type of each pending gameplay event in the order it was posted.
            std::vector< uint32_t > takeGameplayEventTypes()
            {
                std::vector< uint32_t > posted;
                for( uint64_t index = 0u; index < events.pending.count; ++index )
                {
                    const EventHeader* pHeader = events.pending.ppEntries[ index ];
                    if( pHeader->type == GameplayEventData::SignatureCrc )
                    {
                        posted.push_back( static_cast< const GameplayEventData* >( pHeader->pData )->type );
                    }
                }
                return posted;
            }
            // Builds a PlayerActionParam with its crc set so the functions accept it. Times are in
            // seconds; a negative blocking time puts the blocking end before the current tick.
            PlayerActionParam makeAction( PlayerAction action, float actionTime, float blockingTime )
            {
                PlayerActionParam record{};
                record.crc = PlayerActionParam::SignatureCrc;
                record.playerAction = action;
                record.actionTime = actionTime;
                record.blockingTime = blockingTime;
                return record;
            }

            test::RecordingAllocator allocator;
            test::ChunkFixture world{ IslandSize{ 64u, 64u, 64u } };
            GravityConfig gravity{ 40.0f, 2.0f, 3.0f, 10.0f, 35.0f, 0.66f, 0.5f, 40.0f, 35.0f };
            void* pBlock = nullptr;
            EventSystem events;
            CombatActions pool;
            CombatEventHandler hits;
            AttackTestAttributes attributes;
            AttackTestServices services;
            uint32_t settings = 0u;
            BaseItemAttackDescription fallbackAttack{};
            ServerItemInfo fallbackItem{};
            // Value-initialised, so every field the fixture does not set starts at zero or null,
            // including the context's services such as the impact system and position provider.
            PlayerSimulationState state{};
            PlayerInput input{};
            PlayerControlBTContext context{};
        };

        // ---- death ----

        TEST_F( AttackDeathFixture, IsDeadOnlyForASpawnedPlayerWithoutHealthAndFailsWithoutTheAttribute )
        {
            const struct
            {
                const char* pCase;
                bool spawned;
                bool hasAttributes;
                bool hasHealth;
                float health;
                BTNodeState expected;
            } cases[] = {
                { "spawned at 0", true, true, true, 0.0f, BTNodeState_Success },
                { "spawned below 0", true, true, true, -3.0f, BTNodeState_Success },
                { "spawned with health", true, true, true, 0.5f, BTNodeState_Failed },
                { "not spawned at 0", false, true, true, 0.0f, BTNodeState_Failed },
                { "no impact", true, false, true, 0.0f, BTNodeState_Failed },
                { "no health attribute", true, true, false, 0.0f, BTNodeState_Failed },
            };
            // Each case resets the flags and the health before calling. A null attribute record
            // stands for a player without an impact, and erasing health stands for a missing
            // attribute.
            for( const auto& c : cases )
            {
                state.csp.stateFlags = c.spawned ? uint8_t( PlayerStateFlags_IsSpawned ) : uint8_t( 0u );
                attributes.values.erase( HealthId );
                if( c.hasHealth )
                {
                    attributes.values[ HealthId ] = c.health;
                }
                context.pMovementAttributes = c.hasAttributes ? &attributes : nullptr;
                EXPECT_EQ( c.expected, call( AttackFunction::IsDead ) ) << c.pCase;
            }
        }

        TEST_F( AttackDeathFixture, StartDeathTakesFivePercentRoundedUpInSinglePrecisionAndPostsEvenALossOfZero )
        {
            const struct
            {
                uint32_t balance;
                uint32_t loss;
            } cases[] = { { 19u, 1u }, { 20u, 1u }, { 21u, 2u }, { 0u, 0u }, { 1u, 1u }, { 1000u, 50u } };
            const PlayerActionParam die = makeAction( PlayerAction_Die, 2.0f, -1.0f );
            for( const auto& c : cases )
            {
                services.balance = c.balance;
                ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartDeath, &die ) ) << c.balance;
                EXPECT_EQ( c.balance - c.loss, services.balance ) << c.balance;
                const std::vector< CreditsChangedEventData > posted = takeCreditEvents();
                ASSERT_EQ( 1u, posted.size() ) << c.balance;
                EXPECT_EQ( c.loss, posted[ 0 ].change ) << c.balance;
                EXPECT_FALSE( posted[ 0 ].isPositiv );
                EXPECT_EQ( 2u, posted[ 0 ].playerEntityId );
                // Dispatching empties the pending events, and clearing the count undoes
                // StartDeath's pushes, so each case starts from an empty queue and stack.
                events.dispatchEvents();
                state.actionStack.count = 0u;
            }
        }

        TEST_F( AttackDeathFixture, StartDeathWithoutPenaltiesTakesAndPostsNoCredits )
        {
            // The context points at this settings word, so setting the death-penalty bit here
            // takes effect for the call.
            settings = SessionGameplaySettingsMask_DisableDeathPenalties;
            services.balance = 500u;
            const PlayerActionParam die = makeAction( PlayerAction_Die, 2.0f, -1.0f );
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartDeath, &die ) );
            EXPECT_EQ( 500u, services.balance );
            EXPECT_TRUE( takeCreditEvents().empty() );
            // The death itself is still reported and posted.
            EXPECT_EQ( std::vector< uint32_t >{ DeathGameplayEventType }, takeGameplayEventTypes() );
            // The death is reported once, with false because the player stands above the kill
            // plane.
            EXPECT_EQ( std::vector< bool >{ false }, services.deaths );
        }

        TEST_F( AttackDeathFixture, StartDeathStartsTheActionSetsTheFlagsAndPushesTheDeathEndThenTheReviveEnd )
        {
            state.csp.position.y = -30.0f;  // below the kill plane
            const uint8_t verifier = state.csp.currentActionVerifier;
            const PlayerActionParam die = makeAction( PlayerAction_Die, 2.0f, -1.0f );
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartDeath, &die ) );
            EXPECT_EQ( std::vector< bool >{ true }, services.deaths );
            EXPECT_EQ( PlayerAction_Die, state.csp.currentAction );
            EXPECT_EQ( uint8_t( verifier + 1u ), state.csp.currentActionVerifier );
            EXPECT_EQ( 1000u, state.csp.currentActionStartTimeIndex );
            // 2 s is 60 ticks after the start at 1000, so the death ends at 1060.
            EXPECT_EQ( 1060u, state.csp.currentActionEndTimeIndex );
            EXPECT_EQ( 970u, state.csp.currentBlockingEndTimeIndex );  // -1 s: 30 ticks before now
            // Starting the death clears only the collider flag; the spawned and gravity flags
            // stay.
            EXPECT_EQ( PlayerStateFlags_IsSpawned | PlayerStateFlags_UpdateGravity, state.csp.stateFlags );
            ASSERT_EQ( 2u, state.actionStack.count );
            // Entries are kept bottom up: the death's end is pushed before the revive's end, so
            // unwinding last in, first out reaches EndDeathPostRevive first.
            EXPECT_EQ( uint32_t( AttackFunction::EndDeath ), state.actionStack.entries[ 0 ].endFunctionIndex );
            EXPECT_EQ( uint32_t( AttackFunction::EndDeathPostRevive ),
                       state.actionStack.entries[ 1 ].endFunctionIndex );
            EXPECT_EQ( nullptr, state.actionStack.entries[ 0 ].pParameter );

            // RunDeath runs through the end tick and ends the tick after; below the kill plane it shows that death.
            input.simulationTimeIndex = 1060u;
            // At the end tick RunDeath still runs. On each call it picks the death it shows from
            // the position: the kill-plane death at y = -30, the plain death at 11.
            EXPECT_EQ( BTNodeState_Running, call( AttackFunction::RunDeath ) );
            EXPECT_EQ( PlayerAction_DieKillPlane, state.csp.currentAction );
            state.csp.position.y = 11.0f;
            EXPECT_EQ( BTNodeState_Running, call( AttackFunction::RunDeath ) );
            EXPECT_EQ( PlayerAction_Die, state.csp.currentAction );
            input.simulationTimeIndex = 1061u;
            // At tick 1061, past the end, RunDeath succeeds and the tree can go on to unwind.
            EXPECT_EQ( BTNodeState_Success, call( AttackFunction::RunDeath ) );
        }

        TEST_F( AttackDeathFixture, UnwindingADeathRevivesThePlayerOnItsPadSlotWith44PercentOfTheMaxima )
        {
            attributes.values[ HealthId ] = 0.0f;
            // The hit gathered before the death must be gone after the revive, which the final
            // count checks.
            gatherHit( 3u, HitEffectEventFlag_PlayHitAnimation );
            const PlayerActionParam die = makeAction( PlayerAction_Die, 2.0f, -1.0f );
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::IsDead ) );
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartDeath, &die ) );
            // Dispatch empties the posted events before the stack is unwound.
            events.dispatchEvents();
            // Unwinding runs the ends of both entries StartDeath pushed, leaving the stack empty.
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::UnwindActionStack ) );

            EXPECT_EQ( 0u, state.actionStack.count );
            // Slot 1 stands one voxel diagonally beside the pad.
            EXPECT_FLOAT_EQ( 7.0f, state.csp.position.x );
            EXPECT_FLOAT_EQ( 11.0f, state.csp.position.y );
            EXPECT_FLOAT_EQ( 7.0f, state.csp.position.z );
            EXPECT_FLOAT_EQ( state.csp.position.x, state.csp.targetPosition.x );
            // Each revived value comes from the attribute's maximum, not its current value: health
            // was 0 and becomes 88.
            EXPECT_FLOAT_EQ( 200.0f * 0.44f, attributes.values[ HealthId ] );
            EXPECT_FLOAT_EQ( 10.0f * 0.44f, attributes.values[ AirId ] );
            EXPECT_FLOAT_EQ( 50.0f * 0.44f, attributes.values[ ThirdId ] );
            EXPECT_EQ( 0u, hits.getEvents().count );
            // The revive's end ran too: spawned, collider on, reaction None; the revived player is not dead.
            EXPECT_EQ( PlayerStateFlags_IsSpawned | PlayerStateFlags_UpdateGravity | PlayerStateFlags_IsColliderActive,
                       state.csp.stateFlags );
            EXPECT_EQ( InterruptionReaction_None, getInterruptionReaction( state.interruptionReaction ) );
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::IsDead ) );
        }

        TEST_F( AttackDeathFixture, EndDeathWithAnAbsentAttributeRevivesTheOthersPlacesThePlayerAndFails )
        {
            attributes.values.erase( AirId );
            attributes.maxima.erase( ThirdId );  // present but without a maximum
            // The entry is pushed by hand so that EndDeath has its own entry to remove, without
            // StartDeath having run.
            PlayerActionStack::push( &state, uint32_t( AttackFunction::EndDeath ), nullptr, nullptr, 0u );
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::EndDeath ) );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_FLOAT_EQ( 7.0f, state.csp.position.x );
            // Health still revives to 88, the absent air stays absent, and the third attribute
            // without a maximum keeps its 7.
            EXPECT_FLOAT_EQ( 88.0f, attributes.values[ HealthId ] );
            EXPECT_EQ( 0u, attributes.values.count( AirId ) );
            EXPECT_FLOAT_EQ( 7.0f, attributes.values[ ThirdId ] );

            // A player without an impact is still placed.
            context.pMovementAttributes = nullptr;
            state.csp.position = Vector3{ 20.0f, 11.0f, 20.0f, 0.0f };
            // Even without an impact EndDeath places the player at its pad slot, and still answers
            // Failed.
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::EndDeath ) );
            EXPECT_FLOAT_EQ( 7.0f, state.csp.position.x );
        }

        // ---- hits and beam out ----

        TEST_F( AttackDeathFixture, HandleHitsPlaysTheHitOnlyForTheHitReaction )
        {
            const PlayerActionParam hit = makeAction( PlayerAction_HitReaction, 0.5f, 0.2f );
            gatherHit( 3u, HitEffectEventFlag_PlayHitAnimation );
            // No Hit reaction has been taken, so the hit is not played and the gathered event
            // stays in the handler.
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::HandleHits, &hit ) );
            EXPECT_EQ( 1u, hits.getEvents().count );

            // Takes the Hit reaction. serial is the counter in the byte's high 3 bits, which rises
            // again when the hit sets the reaction to None.
            state.interruptionReaction = makeInterruptionReactionByte( state.interruptionReaction,
                                                                       InterruptionReaction_Hit );
            const uint8_t serial = state.interruptionReaction >> 5u;
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::HandleHits, &hit ) );
            EXPECT_EQ( PlayerAction_HitReaction, state.csp.currentAction );
            EXPECT_EQ( PlayerAction_Idle, state.csp.moveAction );
            // Blocking of 0.2 s is 6 ticks and an action of 0.5 s is 15 ticks from tick 1000. So
            // blocking ends and evade interruption starts at 1006, and the action ends at 1015.
            EXPECT_EQ( 1006u, state.csp.currentBlockingEndTimeIndex );
            EXPECT_EQ( 1006u, state.csp.currentEvadeInteruptionStartTimeIndex );
            EXPECT_EQ( 1015u, state.csp.currentActionEndTimeIndex );
            EXPECT_EQ( InterruptionReaction_None, getInterruptionReaction( state.interruptionReaction ) );
            EXPECT_EQ( uint8_t( serial + 1u ), state.interruptionReaction >> 5u );
            // Playing the hit empties the gathered hit events.
            EXPECT_EQ( 0u, hits.getEvents().count );
            // A leaf without its record does not play a hit.
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::HandleHits ) );
        }

        TEST_F( AttackDeathFixture, EndBeamOutLeavesThePlayerUnspawned )
        {
            // EndBeamOut clears only the spawned flag; the collider flag the fixture set stays on.
            EXPECT_EQ( BTNodeState_Success, call( AttackFunction::EndBeamOut ) );
            EXPECT_EQ( 0u, state.csp.stateFlags & PlayerStateFlags_IsSpawned );
            EXPECT_NE( 0u, state.csp.stateFlags & PlayerStateFlags_IsColliderActive );
        }

        // ---- attacks ----

        TEST_F( AttackDeathFixture, StartAttackWithoutAnItemRunsTheFallbackAttack )
        {
            // A fresh press of the primary action with no item named, so the fallback attack
            // starts.
            input.buttonsPressed = GameInputId_PrimaryAction;
            const uint8_t verifier = state.csp.currentActionVerifier;
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( PlayerAction_Attack01, state.csp.currentAction );
            EXPECT_EQ( PlayerAction_Idle, state.csp.moveAction );
            EXPECT_EQ( uint8_t( verifier + 1u ), state.csp.currentActionVerifier );
            EXPECT_EQ( 1027u, state.csp.currentBlockingEndTimeIndex );  // ticks(0.9) = 27
            EXPECT_EQ( 1021u, state.csp.currentEvadeInteruptionStartTimeIndex );
            EXPECT_EQ( 1000u, state.csp.currentActionStartTimeIndex );
            EXPECT_EQ( 1030u, state.csp.currentActionEndTimeIndex );
            // The attack's combat action runs in the pool under the handle kept in the state.
            EXPECT_TRUE( pool.isRunning( state.combatActionHandle ) );
            EXPECT_EQ( &fallbackAttack, state.pAttackDescription );
            EXPECT_EQ( 0x1234u, state.specialAttackTypeId );
            ASSERT_EQ( 1u, state.actionStack.count );
            EXPECT_EQ( uint32_t( AttackFunction::EndAttack ), state.actionStack.entries[ 0 ].endFunctionIndex );
            // The attack record's item info and the achievement item id both come from the
            // fallback item, id 77.
            EXPECT_EQ( &fallbackItem, services.record.pItemInfo );
            EXPECT_EQ( std::vector< uint32_t >{ 77u }, services.achievementItems );

            // EndAttack ends the combat action and its entry.
            EXPECT_EQ( BTNodeState_Success, call( AttackFunction::EndAttack ) );
            // EndAttack removes its own stack entry and ends the combat action in the pool.
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_FALSE( pool.isRunning( state.combatActionHandle ) );
        }

        TEST_F( AttackDeathFixture, ADyingPlayerStopsItsAttackAtOnceAndTheUnwindingEndsIt )
        {
            state.csp.stateFlags = uint8_t( PlayerStateFlags_IsSpawned );
            input.buttonsPressed = GameInputId_PrimaryAction;
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            // RunAttack keeps running while the swing lasts and the player is alive.
            ASSERT_EQ( BTNodeState_Running, call( AttackFunction::RunAttack ) );
            const CombatActionHandle handle = state.combatActionHandle;
            ASSERT_TRUE( pool.isRunning( handle ) );

            // Killed in the middle of the swing (its end is 30 ticks away): the attack no longer runs, so the
            // tree reaches the death at once; unwinding the stack there ends the combat action.
            input.simulationTimeIndex = 1005u;
            attributes.values[ HealthId ] = 0.0f;
            // At zero health RunAttack fails and sets the action back to Idle, but leaves the
            // combat action running until the unwinding ends it.
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::RunAttack ) );
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
            EXPECT_EQ( BTNodeState_Success, call( AttackFunction::IsDead ) );
            EXPECT_EQ( BTNodeState_Success, call( AttackFunction::UnwindActionStack ) );
            EXPECT_FALSE( pool.isRunning( handle ) );
            EXPECT_EQ( 0u, state.actionStack.count );
        }

        // A lagging client's inputs reach the island in bursts: the inputs of a whole swing can all be simulated
        // before the island next plays the combat actions. The attack then holds at its end until the island has
        // played the blow the player's time has passed (ending it would remove the action with its blow unplayed),
        // and ends once it has.
        TEST_F( AttackDeathFixture, AnAttackWhoseBlowTheIslandHasNotPlayedYetHoldsAtItsEndUntilItIsPlayed )
        {
            StartImpactSequenceEvent blow{};
            blow.type = StartImpactSequenceEvent::SignatureCrc;
            blow.time = SequenceTime( 6u );  // a tenth of a second: three ticks
            const SequenceEvent* events[] = { &blow };
            // The fallback attack now carries a single impact-start event.
            fallbackAttack.combatAction.sequenceData.events = { events, 1u };
            input.buttonsPressed = GameInputId_PrimaryAction;
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            const CombatActionHandle handle = state.combatActionHandle;
            input.buttonsPressed = 0u;
            for( uint32_t tick = 1001u; tick <= 1030u; ++tick )  // the swing ends at tick 1030
            {
                input.simulationTimeIndex = tick;
                // Every tick up to the swing's end at 1030 runs, whether or not the island has
                // played any of it.
                ASSERT_EQ( BTNodeState_Running, call( AttackFunction::RunAttack ) ) << tick;
            }
            input.simulationTimeIndex = 1031u;
            EXPECT_EQ( BTNodeState_Running, call( AttackFunction::RunAttack ) ) << "the blow has not been played";
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
            EXPECT_TRUE( pool.isRunning( handle ) );
            // Two island ticks play the action's first two ticks: the blow is still to come.
            const float tick = 1.0f / 30.0f;
            // Each pool update plays one island tick of the action, from its start tick 1000.
            // After 1000 and 1001 the blow, three ticks in, is still ahead.
            pool.update( tick, 1000u );
            pool.update( tick, 1001u );
            input.simulationTimeIndex = 1032u;
            EXPECT_EQ( BTNodeState_Running, call( AttackFunction::RunAttack ) );
            pool.update( tick, 1002u );
            pool.update( tick, 1003u );
            input.simulationTimeIndex = 1033u;
            // After ticks 1002 and 1003 have been played the blow lies behind, so RunAttack
            // succeeds and EndAttack removes the action.
            EXPECT_EQ( BTNodeState_Success, call( AttackFunction::RunAttack ) );
            EXPECT_EQ( BTNodeState_Success, call( AttackFunction::EndAttack ) );
            EXPECT_FALSE( pool.isRunning( handle ) );
            EXPECT_EQ( 0u, state.actionStack.count );
        }

        // A blow that lies beyond the time the player has lived through keeps nothing running: the attack ends on
        // its tick as it did, and the blow is removed with the action.
        TEST_F( AttackDeathFixture, ABlowBeyondThePlayersTimeDoesNotHoldTheAttack )
        {
            StartImpactSequenceEvent blow{};
            blow.type = StartImpactSequenceEvent::SignatureCrc;
            blow.time = SequenceTime( 29u );  // nearly half a second in
            const SequenceEvent* events[] = { &blow };
            fallbackAttack.combatAction.sequenceData.events = { events, 1u };
            // A 0.2 s action is 6 ticks, ending at 1006, while the blow at 29 sequence units lies
            // well past those six ticks.
            fallbackAttack.blockingTime = 0.1f;  // 3 ticks
            fallbackAttack.actionTime = 0.2f;    // 6 ticks
            input.buttonsPressed = GameInputId_PrimaryAction;
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            const CombatActionHandle handle = state.combatActionHandle;
            input.buttonsPressed = 0u;
            BTNodeState result = BTNodeState_Running;
            uint32_t tick = 1000u;
            // Advances one tick per call until RunAttack stops running, capped at 1020 so a held
            // attack cannot loop forever.
            while( result == BTNodeState_Running && tick < 1020u )
            {
                input.simulationTimeIndex = ++tick;
                result = call( AttackFunction::RunAttack );
            }
            EXPECT_EQ( BTNodeState_Success, result );
            // Success comes at 1007, the tick after the end at 1006, so the unplayed blow did not
            // hold the attack.
            EXPECT_EQ( 1007u, tick );
            EXPECT_EQ( BTNodeState_Success, call( AttackFunction::EndAttack ) );
            EXPECT_FALSE( pool.isRunning( handle ) );
        }

        TEST_F( AttackDeathFixture, StartAttackRefusals )
        {
            const struct
            {
                const char* pCase;
                uint32_t buttons;
                PlayerAction current;
                uint32_t attackReady;
                bool fallback;
                bool requirements;
                InteractionHandle accepted;
            } cases[] = {
                { "no press", 0u, PlayerAction_Idle, 0u, true, true, InvalidInteractionHandle },
                { "already attacking", GameInputId_PrimaryAction, PlayerAction_Attack01, 0u, true, true,
                  InvalidInteractionHandle },
                { "not ready", GameInputId_PrimaryAction, PlayerAction_Idle, 1001u, true, true,
                  InvalidInteractionHandle },
                { "no attack at all", GameInputId_PrimaryAction, PlayerAction_Idle, 0u, false, true,
                  InvalidInteractionHandle },
                { "requirements", GameInputId_PrimaryAction, PlayerAction_Idle, 0u, true, false,
                  InvalidInteractionHandle },
                { "interacting", GameInputId_PrimaryAction, PlayerAction_Idle, 0u, true, true, 5u },
            };
            for( const auto& c : cases )
            {
                input.buttonsPressed = c.buttons;
                state.csp.currentAction = c.current;
                state.csp.acceptedInteractionHandle = c.accepted;
                // The live interaction is 5, so only the 'interacting' case has an accepted
                // interaction that is still running.
                services.liveInteraction = 5u;
                services.attackReady = c.attackReady;
                services.hasFallback = c.fallback;
                services.requirementsMet = c.requirements;
                EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::StartAttack ) ) << c.pCase;
                // Every refusal leaves the stack empty and the current action as it was.
                EXPECT_EQ( 0u, state.actionStack.count ) << c.pCase;
                EXPECT_EQ( c.current, state.csp.currentAction ) << c.pCase;
            }
        }

        TEST_F( AttackDeathFixture, AnAttackReactionBeforeTheReadyTickFailsButIsAlreadyTaken )
        {
            state.interruptionReaction =
                makeInterruptionReactionByte( state.interruptionReaction, InterruptionReaction_Attack );
            // The Attack reaction is taken while the ready tick, 1005, still lies after the
            // current tick 1000.
            services.attackReady = 1005u;
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::StartAttack ) );
            // Even though the start fails, the reaction byte now reads None.
            EXPECT_EQ( InterruptionReaction_None, getInterruptionReaction( state.interruptionReaction ) );
        }

        TEST_F( AttackDeathFixture, TheItemsOwnAttackItsSourceAndTheAlternativeAction )
        {
            BaseItemAttackDescription sword = makeAttackDescription( "sword" );
            ServerItemInfo swordInfo{};
            ServerItemInfo potionInfo{};
            // Item 4 carries its own attack; item 5 has none, so the fallback attack runs for it.
            services.items[ 4u ] = PlayerAttackItem{ &swordInfo, 40u, &sword, nullptr };
            services.items[ 5u ] = PlayerAttackItem{ &potionInfo, 50u, nullptr, nullptr };
            input.buttonsPressed = GameInputId_PrimaryAction;

            // Named by the input: the item's attack, from its slot.
            input.directUseInventorySlotIndex = 12u;
            input.directUseItemIndex = ItemIndex{ 4u };
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( &sword, state.pAttackDescription );
            EXPECT_EQ( &swordInfo, services.record.pItemInfo );
            // The slot index comes from the input's direct-use slot, 12.
            EXPECT_EQ( 12u, services.record.inventorySlotIndex );
            // Ending the attack and setting Idle by hand lets the next StartAttack begin;
            // otherwise the 'already attacking' refusal would apply.
            call( AttackFunction::EndAttack );
            state.csp.currentAction = PlayerAction_Idle;

            // An item without an attack: the fallback attacks, the item stays the source.
            input.directUseItemIndex = ItemIndex{ 5u };
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( &fallbackAttack, state.pAttackDescription );
            // With no attack of its own, item 5 is still the source named in the record, though
            // the fallback attacks.
            EXPECT_EQ( &potionInfo, services.record.pItemInfo );
            call( AttackFunction::EndAttack );
            state.csp.currentAction = PlayerAction_Idle;

            // The alternative action held since the previous input: the fallback, also without PrimaryAction.
            input.directUseItemIndex = ItemIndex{ 4u };
            input.buttonsPressed = GameInputId_AlternativeAction;
            state.previousButtonsPressed = GameInputId_AlternativeAction;
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( &fallbackAttack, state.pAttackDescription );
            // The byte just past the record's intersection info reads 1 when the alternative
            // action starts the attack.
            EXPECT_EQ( 1u, services.record.otherMembers[ sizeof( IntersectionInfo ) ] );
        }

        TEST_F( AttackDeathFixture, TheAttackReactionTakesTheBufferedItemOnce )
        {
            BaseItemAttackDescription sword = makeAttackDescription( "sword" );
            ServerItemInfo swordInfo{};
            services.items[ 4u ] = PlayerAttackItem{ &swordInfo, 40u, &sword, nullptr };
            state.interruptionReaction =
                makeInterruptionReactionByte( state.interruptionReaction, InterruptionReaction_Attack );
            // A buffered slot 3 and item 4, which the Attack reaction uses in place of the input,
            // whose slot and item are none.
            state.bufferedAttackInventorySlotIndex = 3u;
            state.bufferedAttackItemIndex = ItemIndex{ 4u };
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( &sword, state.pAttackDescription );
            EXPECT_EQ( 3u, services.record.inventorySlotIndex );
            // Starting the attack clears both buffered fields, so a later attack does not take the
            // same item again.
            EXPECT_EQ( NoDirectUseInventorySlot, state.bufferedAttackInventorySlotIndex );
            EXPECT_EQ( InvalidItemIndex, state.bufferedAttackItemIndex.value );
            EXPECT_EQ( InterruptionReaction_None, getInterruptionReaction( state.interruptionReaction ) );
        }

        TEST_F( AttackDeathFixture, ACheckImpactThatCannotRunRefusesTheAttack )
        {
            ImpactDescription check{};
            // The fallback attack gets a check impact, while the context's impact system stays
            // null from the fixture.
            ImpactDescriptionGenericResource resource{ &check };
            fallbackAttack.combatAction.checkImpact.pResource = &resource;
            input.buttonsPressed = GameInputId_PrimaryAction;
            // No impact system: the check cannot start.
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( 0u, state.actionStack.count );
            // The refused attack leaves no combat action in the pool.
            EXPECT_FALSE( pool.isRunning( state.combatActionHandle ) );
        }

        TEST_F( AttackDeathFixture, AFullCombatPoolFailsTheAttack )
        {
            CombatActionConfig config{};
            // Fills every slot of the pool with bare actions, so the attack's own action cannot be
            // added.
            for( uint32_t index = 0u; index < CombatActionCapacity; ++index )
            {
                CombatActionHandle handle = NoCombatAction;
                ASSERT_TRUE( pool.addCombatAction( &handle, 0u, InvalidEntityId, &config, 0xffffffffu, 0u, nullptr,
                                                   0u ) );
            }
            input.buttonsPressed = GameInputId_PrimaryAction;
            EXPECT_EQ( BTNodeState_Failed, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( 0u, state.actionStack.count );
            // No achievement check happens when the combat action could not be added.
            EXPECT_TRUE( services.achievementItems.empty() );
        }

        TEST_F( AttackDeathFixture, TheFollowThroughStartsOnlyWhenMovingAlongTheAttack )
        {
            // The follow-through starts 0.1 s (3 ticks) in and lasts 0.3 s (9 ticks) at speed 6,
            // so it runs from 1003 to 1012.
            fallbackAttack.followThroughData = ItemFollowThroughData{ 0.1f, 0.3f, 6.0f };
            input.buttonsPressed = GameInputId_PrimaryAction;
            // Facing +z, pushing the stick forward (towards the camera's forward, +z).
            input.moveVector = Vector2{ 0.0f, 1.0f };
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( 1u, state.followThroughActive );
            EXPECT_EQ( 1003u, state.followThroughStartTimeIndex );
            EXPECT_EQ( 1012u, state.followThroughEndTimeIndex );
            EXPECT_FLOAT_EQ( 6.0f, state.followThroughSpeed );
            EXPECT_NEAR( 0.0f, state.followThroughAngle, 1e-6f );  // pi/2 minus the +z direction's angle
            call( AttackFunction::EndAttack );
            state.csp.currentAction = PlayerAction_Idle;

            // Pulling back: no follow-through.
            input.moveVector = Vector2{ 0.0f, -1.0f };
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            // Moving against the attack's direction leaves the follow-through off.
            EXPECT_EQ( 0u, state.followThroughActive );
        }

        // Knows only entity 7, at the position a test sets; any other id answers false.
        class AttackTargetPositions final : public PositionProvider
        {
          public:
            bool getEntityTransform( Vector3* pPosition, Quaternion*, EntityId id, uint32_t ) override
            {
                if( id != 7u )
                {
                    return false;
                }
                *pPosition = target;
                return true;
            }
            Vector3 target{};
        };

        TEST_F( AttackDeathFixture, AHardLockedTargetTurnsThePlayerAndANearStillTargetStopsTheFollowThrough )
        {
            AttackTargetPositions positions;
            positions.target = Vector3{ 17.0f, 11.0f, 16.0f, 0.0f };  // one voxel along +x
            context.pPositionProvider = &positions;
            fallbackAttack.hardLockSnapTargetType = SnapTargetType_FocusTarget;
            // The follow-through would start at once, 0 s in, if nothing stopped it.
            fallbackAttack.followThroughData = ItemFollowThroughData{ 0.0f, 0.3f, 6.0f };
            input.buttonsPressed = GameInputId_PrimaryAction;
            input.hasFocusData = 1u;
            input.focusData.focusTargetId = 7u;
            input.focusData.focusTargetLockMode = TargetLockMode_Hard;

            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            // Facing +x now: the forward axis (+z turned) points at the target.
            const Quaternion& q = state.csp.orientation;
            // 2(xz + wy) is the x component of the +z axis turned by q, so 1 means the player now
            // faces +x.
            EXPECT_NEAR( 1.0f, 2.0f * ( q.x * q.z + q.w * q.y ), 1e-5f );
            EXPECT_EQ( 0u, state.followThroughActive );
            ASSERT_TRUE( pool.isRunning( state.combatActionHandle ) );
            // The handle's low byte indexes the pool's actions; the action carries the locked
            // target.
            EXPECT_EQ( 7u, pool.pActions[ state.combatActionHandle & 0xffu ].target );
            call( AttackFunction::EndAttack );
            state.csp.currentAction = PlayerAction_Idle;

            // A moving enemy keeps it: the player follows through towards it.
            services.enemyMoving = true;
            ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
            EXPECT_EQ( 1u, state.followThroughActive );
            EXPECT_EQ( 7u, state.followThroughTarget );
            // The angle is pi/2 here, against 0 for the +z direction in the earlier test.
            EXPECT_NEAR( AttackTestHalfPi, state.followThroughAngle, 1e-5f );  // +x lies at angle 0
        }

        // A soft lock takes the focus target only when the target allows it; a hard lock takes it in any case.
        TEST_F( AttackDeathFixture, ASoftLockTakesOnlyATargetableFocusTarget )
        {
            AttackTargetPositions positions;
            positions.target = Vector3{ 17.0f, 11.0f, 16.0f, 0.0f };
            context.pPositionProvider = &positions;
            fallbackAttack.softLockSnapTargetType = SnapTargetType_FocusTarget;
            fallbackAttack.hardLockSnapTargetType = SnapTargetType_FocusTarget;
            input.buttonsPressed = GameInputId_PrimaryAction;
            input.hasFocusData = 1u;
            input.focusData.focusTargetId = 7u;
            const struct
            {
                TargetLockMode mode;
                bool targetable;
                EntityId target;
            } cases[] = {
                { TargetLockMode_Soft, true, 7u },
                { TargetLockMode_Soft, false, InvalidEntityId },
                { TargetLockMode_Hard, false, 7u },
            };
            for( const auto& c : cases )
            {
                // SCOPED_TRACE names the lock mode and targetability in every failure inside this
                // round.
                SCOPED_TRACE( testing::Message() << "lock " << c.mode << ", targetable " << c.targetable );
                input.focusData.focusTargetLockMode = c.mode;
                services.focusTargetable = c.targetable;
                ASSERT_EQ( BTNodeState_Success, call( AttackFunction::StartAttack ) );
                ASSERT_TRUE( pool.isRunning( state.combatActionHandle ) );
                EXPECT_EQ( c.target, pool.pActions[ state.combatActionHandle & 0xffu ].target );
                // Each round ends the attack and sets Idle, so the next StartAttack is not refused
                // as already attacking.
                call( AttackFunction::EndAttack );
                state.csp.currentAction = PlayerAction_Idle;
            }
        }

        // ---- the end functions ----

        // Every function an entry names removes that entry itself, with its own record, so that unwinding the stack
        // ends last in, first out without help.
        TEST_F( AttackDeathFixture, EachEndFunctionRemovesItsOwnEntry )
        {
            PlayerInterruptionMaskParam mask{};
            mask.crc = PlayerInterruptionMaskParam::SignatureCrc;
            mask.mask = InterruptionMask_Move;
            PlayerLeapParam leap{};
            leap.crc = PlayerLeapParam::SignatureCrc;
            PlayerRocketJumpParam rocket{};
            rocket.crc = PlayerRocketJumpParam::SignatureCrc;
            PlayerEvadeParam evade{};
            evade.crc = PlayerEvadeParam::SignatureCrc;
            PlayerRespawnParam respawn{};
            respawn.crc = PlayerRespawnParam::SignatureCrc;
            PlayerWaitParam wait{};
            wait.crc = PlayerWaitParam::SignatureCrc;
            // A second wait record, so the entry below differs from an end under test only by its
            // record.
            PlayerWaitParam otherWait = wait;
            const struct
            {
                uint32_t index;
                const BTNodeParamBase* pRecord;
            } ends[] = {
                { 7u, nullptr },  { 10u, &leap },    { 13u, &rocket },   { 17u, nullptr }, { 25u, &mask },
                { 33u, nullptr }, { 39u, &evade },   { 42u, &respawn },  { 43u, nullptr }, { 47u, &wait },
            };
            // Each round clears the stack, pushes the other wait's end, then the end under test on
            // top with its own record or null.
            for( const auto& end : ends )
            {
                // Another entry below, of another wait, stays.
                state.actionStack.count = 0u;
                PlayerActionStack::push( &state, uint32_t( AttackFunction::EndWait ), &otherWait, nullptr, 0u );
                PlayerActionStack::push( &state, end.index, end.pRecord, nullptr, 0u );
                // The call's result is not checked; only what it leaves on the stack is.
                call( AttackFunction( end.index ), end.pRecord );
                ASSERT_EQ( 1u, state.actionStack.count ) << end.index;
                // Removal matches both the function index and the record, so the other wait's
                // entry stays at the bottom.
                EXPECT_EQ( &otherWait, state.actionStack.entries[ 0 ].pParameter ) << end.index;
            }
        }

        // ---- through the step ----

        TEST_F( AttackDeathFixture, ThroughTheStepAPlayerAtZeroHealthDiesAndRevivesOnItsPad )
        {
            // Selector( Sequence( IsDead, StartDeath( Die, 0.5 s ), RunDeath, UnwindActionStack ), Idle ).
            const uint8_t none = 255u;
            BehaviorTreeNode nodes[] = {
                { BTNodeType_Selector, 0u, 0xffffu, 0xffffu, 1u, none, none },
                { BTNodeType_Sequence, 0u, 0u, 6u, 2u, none, none },
                { BTNodeType_Leaf, 0u, 1u, 3u, 0xffffu, none, uint8_t( AttackFunction::IsDead ) },
                { BTNodeType_Leaf, 0u, 1u, 4u, 0xffffu, 0u, uint8_t( AttackFunction::StartDeath ) },
                { BTNodeType_Leaf, 0u, 1u, 5u, 0xffffu, none, uint8_t( AttackFunction::RunDeath ) },
                { BTNodeType_Leaf, 0u, 1u, 0xffffu, 0xffffu, none, uint8_t( AttackFunction::UnwindActionStack ) },
                { BTNodeType_Leaf, 0u, 0u, 0xffffu, 0xffffu, none, uint8_t( AttackFunction::Idle ) },
            };
            // A 0.5 s death is 15 ticks, with blocking ending 30 ticks before it starts.
            PlayerActionParam die = makeAction( PlayerAction_Die, 0.5f, -1.0f );
            BTNodeParamBase* params[] = { &die };
            BehaviorTree tree{};
            tree.nodes = ds::DynamicArray< BehaviorTreeNode >{ nodes, 7u };
            tree.params = ds::DynamicArray< BTNodeParamBase* >{ params, 1u };
            // The step calls functions through a real table, created with the test allocator and
            // destroyed at the end of the test.
            BTFunctionTable table;
            ASSERT_TRUE( createPlayerBTFunctionTable( &table, &allocator ) );
            BTRunningList running;
            // The same running list goes into the context and into each step.
            context.pRunningList = &running;
            state.pFunctions = &table;
            // The player starts away from the pad, so the revive's move to (7, 11, 7) can be seen.
            state.csp.position = Vector3{ 20.0f, 11.0f, 20.0f, 0.0f };
            // A balance of 40 loses 5 percent, which is 2, leaving 38.
            services.balance = 40u;
            attributes.values[ HealthId ] = 0.0f;

            PlayerInput step = input;
            // Each run steps from the previous end to the new one. The state covers the difference
            // as ticks: 1, 9, 6, 1 and 3 here.
            const auto runTo = [ & ]( uint32_t end ) {
                step.lastSimulatedTimeIndex = step.simulationTimeIndex;
                step.simulationTimeIndex = end;
                playerSimulationStep( &state, step, &tree, &running, &context, 0u );
            };
            // At tick 1001 the tree finds the player dead and starts the death, taking the credits
            // and pushing both ends.
            runTo( 1001u );
            EXPECT_EQ( PlayerAction_Die, state.csp.currentAction );
            EXPECT_EQ( 38u, services.balance );
            EXPECT_EQ( 2u, state.actionStack.count );
            runTo( 1010u );
            EXPECT_EQ( PlayerAction_Die, state.csp.currentAction );
            // During the death the player is not moved from where it died.
            EXPECT_FLOAT_EQ( 20.0f, state.csp.position.x );
            // The death lasts 15 ticks from tick 1001: the revive comes with the tick after its end.
            runTo( 1016u );
            EXPECT_EQ( PlayerAction_Die, state.csp.currentAction );
            // At tick 1017, after the death's end at 1016, RunDeath succeeds and the unwinding
            // revives the player.
            runTo( 1017u );
            EXPECT_EQ( 0u, state.actionStack.count );
            EXPECT_FLOAT_EQ( 7.0f, state.csp.position.x );
            EXPECT_FLOAT_EQ( 7.0f, state.csp.position.z );
            EXPECT_FLOAT_EQ( 88.0f, attributes.values[ HealthId ] );
            EXPECT_EQ( InterruptionReaction_None, getInterruptionReaction( state.interruptionReaction ) );
            // Alive again: it stands, and no second death is taken.
            runTo( 1020u );
            EXPECT_EQ( PlayerAction_Idle, state.csp.currentAction );
            // The balance is unchanged, so no second death was taken.
            EXPECT_EQ( 38u, services.balance );
            destroyBTFunctionTable( &table, &allocator );
        }
    }  // namespace
}  // namespace quor
