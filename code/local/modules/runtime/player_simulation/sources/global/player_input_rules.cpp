/*
 * Applies one client input to a player on the island and works out what follows from the simulated
 * position. applyPlayerInputToControl gates the input by its tick window, refreshes the combat
 * handle and copies the input's flags. It then points the context at the state and input, takes
 * fall damage, releases a pending equip, runs the previous state's versioned actions and finally
 * the simulation step. After the island writes the transform, updatePlayerAfterSimulation reads
 * the movement attributes, records the moved and still ticks, and samples the fluid. It also
 * updates air and health, and posts drowning and splash events through the context's event system.
 */
#include "player_simulation/sources/global/player_input_rules.h"

#include "combat/sources/global/combat_actions.h"
#include "eventsystem/sources/global/gameplay_event.h"
#include "player_control/sources/global/player_actions.h"
#include "player_control/sources/global/player_air.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "vx_world/sources/global/voxel_index.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    namespace
    {
        constexpr const char* SourceName = "ServerPlayerControlComponent";
        constexpr uint32_t MovementSpeedAttributeId = 0x8a2de1f7u;
        constexpr uint32_t ExtraJumpsAttributeId = 0xe8d6ae27u;
        constexpr uint32_t SplashEventType = 0x4b2a7254u;
        constexpr float SplashFluidLevel = 0.03125f;

        // A missing attribute block and an attribute the block lacks both read as 0, so callers
        // cannot tell absence from a stored zero.
        float readAttribute( PlayerMovementAttributes* pAttributes, uint32_t nameId )
        {
            float value = 0.0f;
            return pAttributes != nullptr && pAttributes->getAttribute( &value, nameId ) ? value : 0.0f;
        }

        // Only type, zOrder and the two entity ids are filled; every other event field stays
        // zeroed.
        void postPlayerEvent( const PlayerControlBTContext& context, uint32_t type, EntityId target, uint32_t zOrder )
        {
            GameplayEventData event = {};
            event.type = type;
            event.zOrder = zOrder;
            event.sourceEntityId = context.entityId;
            event.targetEntityId = target;
            // An event the box has no room for is dropped; the state goes on.
            if( context.pEventSystem != nullptr )
            {
                sendGameplayEvent( context.pEventSystem, context.pEntityConfigProvider, event, SourceName );
            }
        }

    }  // namespace

    void updatePlayerAfterSimulation( PlayerSimulationState* pSimulation, const PlayerMovementMarks& marks,
                                      const PlayerControlBTContext& context, const PlayerInput& input )
    {
        PlayerSimulationState& simulation = *pSimulation;

        PlayerMovementAttributes* pAttributes = context.pMovementAttributes;
        // A player whose template gives no movement speed stands still.
        simulation.movementSpeed = readAttribute( pAttributes, MovementSpeedAttributeId );
        const float extraJumps = readAttribute( pAttributes, ExtraJumpsAttributeId );
        // Extra jumps are truncated and clamped to 0..254 before the one base jump is added, so
        // maxJumps stays within 1..255 and fits its byte; e.g. 2.7 extra gives 3 jumps, and -1
        // gives 1.
        simulation.maxJumps = uint8_t( std::clamp( std::trunc( extraJumps ), 0.0f, 254.0f ) ) + 1u;

        const Vector3& position = simulation.csp.position;
        const float dx = position.x - marks.pLastPosition->x;
        const float dy = position.y - marks.pLastPosition->y;
        const float dz = position.z - marks.pLastPosition->z;
        // A squared distance above 0.0001, a move of more than 0.01 units since the last simulated
        // state, marks the tick as moved; anything smaller counts as standing still.
        if( dx * dx + dy * dy + dz * dz > 0.0001f )
        {
            *marks.pMovedTick = input.simulationTimeIndex;
        }
        else
        {
            *marks.pStoppedMovingTick = input.simulationTimeIndex;
        }
        *marks.pLastPosition = position;
        *marks.pPreviousFluidLevel = simulation.fluidLevel;
        // The previous level is saved before sampling, so the splash test below can compare the
        // levels before and after this state.
        simulation.fluidLevel = sampleFluidLevel( context.pFluid, position );

        float air = 0.0f;
        // Air and drowning run only when the player has an air attribute; otherwise air, health
        // and the state flags stay as they were.
        if( pAttributes != nullptr && pAttributes->getAttribute( &air, AirAttributeId ) )
        {
            // The ticks this state simulated, as bounded as the step's.
            const float dt = float( getSimulatedTickCount( input ) ) / float( PlayerSimulationTicksPerSecond );
            // maximumAir starts at the current air and keeps that value unless getLinkedMaximum
            // writes another.
            float maximumAir = air;
            pAttributes->getLinkedMaximum( &maximumAir, AirAttributeId );
            PlayerAirState state{ simulation.csp.stateFlags, air, readAttribute( pAttributes, HealthAttributeId ) };
            const bool startedDrowning = updatePlayerAir( &state, simulation.fluidLevel, dt, maximumAir,
                                                          readAttribute( pAttributes, MaximumHealthAttributeId ) );
            // The air rules may change the state flags, which are written back narrowed to the
            // byte csp keeps.
            simulation.csp.stateFlags = uint8_t( state.stateFlags );
            pAttributes->setAttribute( AirAttributeId, state.air );
            pAttributes->setAttribute( HealthAttributeId, state.health );
            // The event goes out only when updatePlayerAir reports that drowning started, not on
            // every tick spent drowning.
            if( startedDrowning )
            {
                postPlayerEvent( context, DrowningEventType, InvalidEntityId, 0xffffffffu );
            }
        }
        // A splash needs the level to cross SplashFluidLevel upward within this state: 0.0 before
        // and 0.05 now posts one, while staying above it or falling below it posts none.
        if( *marks.pPreviousFluidLevel < SplashFluidLevel && simulation.fluidLevel >= SplashFluidLevel )
        {
            // A position outside voxel space has no Morton index, so the event then carries
            // InvalidVoxelIndex as its order.
            const VoxelIndex zOrder =
                isInVoxelSpace( position.x ) && isInVoxelSpace( position.y ) && isInVoxelSpace( position.z )
                    ? encodeVoxelMortonIndex( position )
                    : InvalidVoxelIndex;
            postPlayerEvent( context, SplashEventType, context.entityId, zOrder );
        }
        // The factor is applied last, to the raw attribute speed stored above, so the player moves
        // at the attribute times the factor.
        simulation.movementSpeed *= computeSpeedFactor( simulation.speedFactorInput );
    }

    PlayerInputResult applyPlayerInputToControl( PlayerControlActionState* pState, PlayerSimulationState* pSimulation,
                                                 const PlayerInput& input, uint32_t islandTick, EntityId player,
                                                 PlayerActionHandlers* pHandlers, PlayerControlBTContext* pContext,
                                                 const BehaviorTree* pTree, BTRunningList* pRunningList )
    {
        // The window depends on the last applied tick and the island tick, so a duplicate or stale
        // input is dropped before anything changes.
        if( !isClientStateInWindow( input.simulationTimeIndex, pState->lastAppliedSimulationTimeIndex, islandTick ) )
        {
            return PlayerInputResult::Ignored;
        }
        // An attack whose combat action has ended (run out, or the pool dropped it) keeps no handle to it.
        if( pContext->pCombatActions == nullptr ||
            !pContext->pCombatActions->isRunning( pSimulation->combatActionHandle ) )
        {
            pSimulation->combatActionHandle = NoCombatActionHandle;
        }
        pState->fullscreenUiData = input.fullscreenUiData;
        pSimulation->enableRestrictedFlyMode = input.enableRestrictedFlyMode;
        pState->firstPersonCameraActive = input.firstPersonCameraActive;
        // Fall damage, the action handlers and the step read the state and input through the
        // context, so both are set before them.
        pContext->pState = pSimulation;
        pContext->pInput = &input;
        // Fall damage is taken before the step, on the state the previous input left.
        applyPlayerFallDamage( pSimulation, *pContext );

        // A hand equip made while blocked is applied once the blocking has ended.
        if( pState->pendingEquip.equipmentSlotType != EquipmentSlotType_Count &&
            pSimulation->csp.currentBlockingEndTimeIndex <= input.simulationTimeIndex )
        {
            const EquipAction pending = pState->pendingEquip;
            // The slot is cleared before the handler runs, so the equip is handed on once; the
            // local copy keeps its values for the call.
            pState->pendingEquip.equipmentSlotType = uint8_t( EquipmentSlotType_Count );
            pHandlers->equip( pending );
        }

        // The actions of the previous accepted state: each takes effect with the state after the one that brought it.
        // An action whose event could not be posted ends the state: the rest waits for the next one.
        if( applyVersionedActions( pSimulation->lastReceivedActions, &pSimulation->actionVersions, player,
                                   pHandlers ) == PlayerActionsResult::Aborted )
        {
            // The tick is not recorded as applied, so the control keeps its last applied tick, but
            // the flags copied above stay.
            return PlayerInputResult::Aborted;
        }
        // The step keeps the input's actions (a state without actions keeps the copy, so that nothing is repeated).
        playerSimulationStep( pSimulation, input, pTree, pRunningList, pContext, 0u );
        // The tick is recorded only after the step, and it moves the window's lower bound for the
        // next input.
        pState->lastAppliedSimulationTimeIndex = input.simulationTimeIndex;
        pState->propPlacementRotation = getPropPlacementRotation( uint32_t( input.propPlacementDirection ) );
        // These buttons become the edge reference for the next input's press tests.
        pSimulation->previousButtonsPressed = input.buttonsPressed;
        return PlayerInputResult::Simulated;
    }
}  // namespace quor
