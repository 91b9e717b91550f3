#pragma once

// The server's simulation of one player: the state it keeps between client states, the record every player
// behaviour-tree function receives, the step that runs the ticks one client state covers, the buffering of presses
// that arrive while an action blocks, the player's action stack, and the input and spawn helpers the player
// functions use. Movement itself is the character movement module's; horizontal moves, jumps and actions happen in
// the behaviour-tree functions. Server thread only; nothing here allocates.

#include "behaviortree/sources/global/behavior_tree.h"
#include "behaviortree/sources/global/bt_function_tables.h"
#include "behaviortree/sources/global/interaction.h"
#include "character_movement/sources/global/character_mover.h"
#include "character_movement/sources/global/player_movement.h"
#include "dataschema/sources/global/reflection_builders.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"
#include "player_control/sources/global/player_actions.h"
#include "player_control/sources/global/player_input.h"
#include "vx_world/sources/global/emote_definition.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class PlayerCombatServices;
    class EntityConfigProvider;
    class EventSystem;
    class ImpactFinder;
    class LocationData;
    class PositionProvider;
    class VoxelFluid;
    class CombatEventHandler;
    class EquipmentController;
    struct BaseItemAttackDescription;
    struct ChunkHandler;
    struct CollSystem;
    struct CombatActions;
    struct GravityConfig;
    struct ImpactSystem;
    struct InteractionSystem;
    struct MovementMesh;
    struct ServerPlayerControlComponent;

    constexpr uint32_t PlayerSimulationTicksPerSecond = 30u;
    // A client names the tick its input starts from; however far back that lies, one state runs at most this many
    // ticks, the window in which the island accepts a client's state at all.
    constexpr uint32_t MaximumSimulatedTicksPerState = MaximumClientTicksAhead;

    enum InterruptionMask : uint32_t
    {
        InterruptionMask_None = 0u,
        InterruptionMask_Hit = 1u,
        InterruptionMask_Die = 2u,
        InterruptionMask_Move = 4u,
        InterruptionMask_Evade = 8u,
        InterruptionMask_Attack = 16u,
        InterruptionMask_LeaveIsland = 32u,
    };

    enum InterruptionReaction : uint8_t
    {
        InterruptionReaction_Dead = 0u,
        InterruptionReaction_Hit = 1u,
        InterruptionReaction_Attack = 2u,
        InterruptionReaction_Evade = 3u,
        InterruptionReaction_LeaveIsland = 4u,
        InterruptionReaction_None = 5u,
        InterruptionReaction_Count = 5u,
    };

    // The reaction byte: the reaction in the low 5 bits, a change counter in the high 3 bits, so that setting the
    // same reaction again is still a new value for whoever compares bytes.
    constexpr uint8_t InterruptionReactionMask = 0x1fu;
    constexpr uint8_t InterruptionReactionCounterLimit = 6u;
    constexpr uint8_t makeInterruptionReactionByte( uint8_t previous, InterruptionReaction reaction )
    {
        const uint32_t counter = previous >> 5u;
        const uint32_t next = counter >= InterruptionReactionCounterLimit ? 0u : counter + 1u;
        return uint8_t( ( next << 5u ) | ( uint32_t( reaction ) & InterruptionReactionMask ) );
    }
    constexpr InterruptionReaction getInterruptionReaction( uint8_t reactionByte )
    {
        return InterruptionReaction( reactionByte & InterruptionReactionMask );
    }

    // What a client predicts of its player and the server corrects: 112 bytes.
    struct alignas( 16 ) PlayerCSPState
    {
        Vector3 position;  // feet
        Quaternion orientation;  // only ever a rotation about the vertical axis
        Vector3 targetPosition;  // the position with y on the probed ground
        Vector3 velocity;
        PlayerAction currentAction;
        uint8_t currentActionVerifier;  // raised whenever an action starts or changes phase
        PlayerAction moveAction;
        uint32_t currentBlockingEndTimeIndex;  // input is buffered until this tick
        uint32_t currentEvadeInteruptionStartTimeIndex;
        bool resetBlockingTimeOnActionRelease;
        uint32_t currentActionStartTimeIndex;
        uint32_t currentActionEndTimeIndex;
        uint8_t stateFlags;  // PlayerStateFlags
        uint32_t interruptionMask;  // InterruptionMask bits
        InteractionHandle pendingInteractionHandle;
        InteractionHandle acceptedInteractionHandle;
    };
    static_assert( sizeof( PlayerCSPState ) == 112u && alignof( PlayerCSPState ) == 16u );
    static_assert( offsetof( PlayerCSPState, orientation ) == 16u && offsetof( PlayerCSPState, targetPosition ) == 32u &&
                   offsetof( PlayerCSPState, velocity ) == 48u && offsetof( PlayerCSPState, currentAction ) == 64u &&
                   offsetof( PlayerCSPState, currentActionVerifier ) == 65u &&
                   offsetof( PlayerCSPState, moveAction ) == 66u &&
                   offsetof( PlayerCSPState, currentBlockingEndTimeIndex ) == 68u &&
                   offsetof( PlayerCSPState, currentEvadeInteruptionStartTimeIndex ) == 72u &&
                   offsetof( PlayerCSPState, resetBlockingTimeOnActionRelease ) == 76u &&
                   offsetof( PlayerCSPState, currentActionStartTimeIndex ) == 80u &&
                   offsetof( PlayerCSPState, currentActionEndTimeIndex ) == 84u &&
                   offsetof( PlayerCSPState, stateFlags ) == 88u && offsetof( PlayerCSPState, interruptionMask ) == 92u &&
                   offsetof( PlayerCSPState, pendingInteractionHandle ) == 96u &&
                   offsetof( PlayerCSPState, acceptedInteractionHandle ) == 98u );

    struct PlayerSimulationState;

    // What a Start or Set function of the player pushes to undo itself later: the End or Reset function's index, the
    // node's parameter and 16 bytes, the first 4 the interruption mask in force before it.
    struct PlayerActionStackEntry
    {
        static constexpr uint32_t PayloadSize = 16u;

        uint32_t endFunctionIndex;  // a playercontrol::PlayerControlBTFunctions value
        const BTNodeParamBase* pParameter;  // may be null
        uint8_t payload[ PayloadSize ];
    };

    struct PlayerActionStack
    {
        static constexpr uint32_t Capacity = 16u;

        PlayerActionStackEntry entries[ Capacity ];  // bottom up
        uint64_t count;

        // A full stack drops the push: the matching End function then finds nothing and leaves the mask as it is.
        // At most 16 payload bytes are kept; the rest of the entry's payload is zero.
        static void push( PlayerSimulationState* pState, uint32_t endFunctionIndex, const BTNodeParamBase* pParameter,
                          const void* pPayload, uint64_t payloadSize );
        // Removes every entry with this function and parameter, the others keeping their order; false when there
        // was none.
        static bool remove( PlayerSimulationState* pState, uint32_t endFunctionIndex,
                            const BTNodeParamBase* pParameter );
        // Copies at most size bytes of the first (lowest) matching entry's payload, the mask in force before the
        // first of them; false when there is none.
        static bool findPayload( const PlayerSimulationState* pState, void* pDestination, uint64_t size,
                                 uint32_t endFunctionIndex, const BTNodeParamBase* pParameter );
    };

    // A press that arrived while the current action blocked, kept until the action ends.
    struct BufferedPlayerInput
    {
        bool present;
        uint32_t buttons;  // GameInputId bits
        uint16_t directUseInventorySlotIndex;  // 0xFFFF none
        ItemIndex directUseItemIndex;
        Vector2 moveVector;
        IntersectionInfo intersectionInfo;
    };
    constexpr uint16_t NoDirectUseInventorySlot = 0xffffu;

    constexpr uint32_t NoCombatActionHandle = 0xffffff00u;
    constexpr uint32_t NoCombatImpactId = 0xffffffffu;

    // One player's simulation, kept in its control component; nothing of it is saved.
    struct PlayerSimulationState
    {
        PlayerCSPState csp;
        const BTFunctionTable* pFunctions;  // the player's 48 node functions
        uint8_t interruptionReaction;  // see makeInterruptionReactionByte
        PlayerActionStack actionStack;
        uint8_t runFlags;  // 1: the blocking mask is pushed, 2: the parameter's mask is pushed
        uint32_t previousButtonsPressed;
        float airTime;  // seconds in the air

        // The running attack.
        uint32_t combatActionHandle;  // NoCombatActionHandle
        uint32_t combatActionStartTimeIndex;  // the tick the attack's combat action started at
        uint32_t combatImpactId;      // NoCombatImpactId
        uint64_t combatImpactValue;   // handed to the attack's impacts
        const BaseItemAttackDescription* pAttackDescription;  // null: no attack runs
        uint32_t followThroughActive;
        uint32_t followThroughStartTimeIndex;
        uint32_t followThroughEndTimeIndex;
        float followThroughSpeed;
        float followThroughAngle;  // radians
        EntityId followThroughTarget;  // InvalidEntityId none

        Vector3 evadeStartPosition;
        Vector3 evadeDirection;
        float evadeDistanceScale;
        bool evadeInProgress;
        uint32_t specialAttackTypeId;
        // The attack item a press named while the Attack reaction was taken, for the attack that follows.
        uint16_t bufferedAttackInventorySlotIndex;  // NoDirectUseInventorySlot none
        ItemIndex bufferedAttackItemIndex;          // InvalidItemIndex none

        VersionnedActions lastReceivedActions;  // tested by the next applied state
        PlayerActionVersions actionVersions;

        Vector3 respawnPosition;
        Quaternion respawnOrientation;
        PassThroughVoxelList passThrough;  // with the prop entity under each probe corner

        uint32_t unusedAllOnes;
        float speedFactorInput;  // 1e37 at first: a factor of 1
        BufferedPlayerInput bufferedInput;
        bool hardLockFacing;  // a hard lock turned the player already
        uint8_t emoteIndex;
        float movementSpeed;
        float fluidLevel;  // 0..1 at the player
        uint8_t jumpCount;
        uint8_t maxJumps;
        uint32_t flyToggleDeadline;
        float fallStartHeight;
        bool isFlying;
        bool enableRestrictedFlyMode;
        const MovementMesh* pMovementMesh;  // consulted by the ground probes; null
    };
    // A new player: gravity on, only death may interrupt it, facing +z, nothing running, nothing buffered.
    void initializePlayerSimulationState( PlayerSimulationState* pState );

    // The record the player's control fills before a step and every player function receives. The services it does
    // not know are null; functions that need one answer Failed without it.
    struct PlayerControlBTContext
    {
        BTContextBase base;  // crc = PlayerBTHostContextCrc
        PlayerSimulationState* pState;
        const PlayerInput* pInput;
        // The step's own copy of the input, which HandleBufferedInput writes; pInput then points to it too.
        PlayerInput* pAppliedInput;
        EntityId entityId;  // also the player's slot 0..3
        uint32_t islandValue;
        BTRunningList* pRunningList;
        CollSystem* pCollision;
        CombatActions* pCombatActions;
        ImpactSystem* pImpactSystem;
        ImpactFinder* pImpactFinder;
        EventSystem* pEventSystem;
        const VoxelFluid* pFluid;
        PositionProvider* pPositionProvider;
        EntityConfigProvider* pEntityConfigProvider;
        Vector3 landingPadPosition;
        Quaternion landingPadOrientation;
        const LocationData* pLocationData;
        const GravityConfig* pGravityConfig;
        const EmoteDefinition* pEmotes;
        uint32_t emoteCount;
        const ChunkHandler* pVoxels;
        const char* pEventSourceName;  // "Server"
        const uint32_t* pSessionGameplaySettings;  // SessionGameplaySettingsMask bits
        // What the attack, hit and death functions ask of the player's component and the island; null: attacks
        // fail, deaths take no credits.
        PlayerCombatServices* pCombatServices;
        ServerPlayerControlComponent* pComponent;
        // What movement needs of the player's impact and the island's location; null: the player has no impact.
        PlayerMovementAttributes* pMovementAttributes;
        bool locationProvidesFallDamage;
        // The island's interactions, its day time (a fraction of a day), the player's equipment and the hit events
        // gathered for the player since its tree last emptied them. Null: no interaction, no equipped hand item, no
        // hits.
        InteractionSystem* pInteractionSystem;
        float dayTime;
        EquipmentController* pEquipment;
        CombatEventHandler* pCombatEvents;
    };

    constexpr const char* PlayerEventSourceName = "Server";

    // The ticks one client state runs: the integer difference of its two time indices, none when the client's
    // start lies ahead, at most MaximumSimulatedTicksPerState.
    uint32_t getSimulatedTickCount( const PlayerInput& input );

    // Runs the ticks of one client state: the copy of its actions, buffering, then per tick vertical movement, the
    // pass-through voxels, the behaviour tree and the facing. The debug byte is for the evaluator, which has none.
    void playerSimulationStep( PlayerSimulationState* pState, const PlayerInput& input, const BehaviorTree* pTree,
                               BTRunningList* pRunningList, PlayerControlBTContext* pContext, uint8_t debug );

    void bufferPlayerInput( PlayerSimulationState* pState, const PlayerControlBTContext& context );

    // Movement works on its own record: the step and the player functions hand it the player's state and take it
    // back.
    void loadPlayerMovementState( PlayerMovementState* pMovement, const PlayerSimulationState& state );
    void storePlayerMovementState( PlayerSimulationState* pState, const PlayerMovementState& movement );
    PlayerMovementContext makePlayerMovementContext( const PlayerControlBTContext& context );
    PlayerMovementInput makePlayerMovementInput( const PlayerControlBTContext& context );

    // The player's horizontal movement of one tick with its input (jumps and the fly toggle included; an attack's
    // with the running attack's speed modifier): 1 not moved, 2 moved. Without the island's voxels or gravity the
    // player does not move.
    uint32_t updatePlayerCharacterMovement( PlayerControlBTContext* pContext, bool attack );
    bool isPlayerInAir( const PlayerSimulationState& state, const ChunkHandler* pVoxels );
    // Once per applied client state, before its actions: the damage of a fall that ended, which it answers.
    float applyPlayerFallDamage( PlayerSimulationState* pState, const PlayerControlBTContext& context );

    // The camera's yaw about the vertical axis, in [0, 2 pi).
    float getCameraYaw( const Quaternion& camera );
    Quaternion makeYawRotation( float yaw );
    // Turns the player toward the camera, or once toward a hard-locked target when the lock begins.
    void updatePlayerFacing( PlayerSimulationState* pState, const PlayerControlBTContext& context );

    bool isPrimaryActionPressed( const PlayerControlBTContext& context );
    bool isEvadePressed( const PlayerControlBTContext& context );
    bool isJumpPressed( const PlayerControlBTContext& context );
    bool isIgnoreMiningTimeActionPressed( const PlayerControlBTContext& context );
    bool hasMoveInput( const PlayerControlBTContext& context );
    // Whether the move input points within 67.5 degrees of the direction (x and z); with a focus target locked, no
    // move input counts as towards.
    bool isMoveInputTowards( const PlayerControlBTContext& context, const Vector3& direction );
    bool hasBufferedDirectionalEvade( const PlayerSimulationState& state );
    bool isInAirAction( const PlayerSimulationState& state );
    bool isEmoteAction( const PlayerSimulationState& state );

    // The pad position for a slot above 3; slots 1 to 3 one voxel diagonally beside it in the pad's frame.
    Vector3 getLandingPadSpawnPosition( const PlayerControlBTContext& context );

    // 0.2 + 0.8 clamp(x / 2.7, 0, 1): the share of the movement speed a speed input gives.
    float computeSpeedFactor( float x );
    float computeSpeedFactorRatio( float x );

    // A record of the island's world synchronisation state: its data, a count that starts at 0, and the two values
    // its owner gives it.
    struct WorldSyncRecord
    {
        void* pData;
        uint64_t count;
        uint64_t value;
        uint64_t secondValue;
    };
    void initializeWorldSyncRecord( WorldSyncRecord* pRecord, void* pData, uint64_t value, uint64_t secondValue );

    // The value three player attributes get on load and revive; what they mean lies in game data.
    float getRevivedHealthShare();
    float getRevivedAirShare();
    float getRevivedThirdAttributeShare();
    bool isEvadeDurationOverrideEnabled();
}  // namespace quor

namespace quor
{
    // The client predicts with this record, so it is reflected; the checks pin what the reflection sees.
    QUOR_REFLECT_ENUM( PlayerAction,
QUOR_ENUM_NAMED_VALUE( "Idle", PlayerAction_Idle ),
                       QUOR_ENUM_NAMED_VALUE( "Move_Front", PlayerAction_Move_Front ),
                       QUOR_ENUM_NAMED_VALUE( "Move_Back", PlayerAction_Move_Back ),
                       QUOR_ENUM_NAMED_VALUE( "Move_Left", PlayerAction_Move_Left ),
                       QUOR_ENUM_NAMED_VALUE( "Move_Right", PlayerAction_Move_Right ),
                       QUOR_ENUM_NAMED_VALUE( "InAir_Up", PlayerAction_InAir_Up ),
                       QUOR_ENUM_NAMED_VALUE( "InAir_Down", PlayerAction_InAir_Down ),
                       QUOR_ENUM_NAMED_VALUE( "Attack01", PlayerAction_Attack01 ),
                       QUOR_ENUM_NAMED_VALUE( "Die", PlayerAction_Die ),
                       QUOR_ENUM_NAMED_VALUE( "DieKillPlane", PlayerAction_DieKillPlane ),
                       QUOR_ENUM_NAMED_VALUE( "HitReaction", PlayerAction_HitReaction ),
                       QUOR_ENUM_NAMED_VALUE( "Spawn", PlayerAction_Spawn ),
                       QUOR_ENUM_NAMED_VALUE( "Respawn", PlayerAction_Respawn ),
                       QUOR_ENUM_NAMED_VALUE( "BeamOut", PlayerAction_BeamOut ),
                       QUOR_ENUM_NAMED_VALUE( "BeamOutMagicMirror", PlayerAction_BeamOutMagicMirror ),
                       QUOR_ENUM_NAMED_VALUE( "Interaction", PlayerAction_Interaction ),
                       QUOR_ENUM_NAMED_VALUE( "Evade", PlayerAction_Evade ),
                       QUOR_ENUM_NAMED_VALUE( "LeapStart", PlayerAction_LeapStart ),
                       QUOR_ENUM_NAMED_VALUE( "LeapUp", PlayerAction_LeapUp ),
                       QUOR_ENUM_NAMED_VALUE( "LeapDown", PlayerAction_LeapDown ),
                       QUOR_ENUM_NAMED_VALUE( "LeapEnd", PlayerAction_LeapEnd ),
                       QUOR_ENUM_NAMED_VALUE( "RocketJumpStart", PlayerAction_RocketJumpStart ),
                       QUOR_ENUM_NAMED_VALUE( "RocketJumpUp", PlayerAction_RocketJumpUp ),
                       QUOR_ENUM_NAMED_VALUE( "TeleportStart", PlayerAction_TeleportStart ),
                       QUOR_ENUM_NAMED_VALUE( "TeleportEnd", PlayerAction_TeleportEnd ),
                       QUOR_ENUM_NAMED_VALUE( "Emote", PlayerAction_Emote ),
                       QUOR_ENUM_NAMED_VALUE( "FlyIdle", PlayerAction_FlyIdle ),
                       QUOR_ENUM_NAMED_VALUE( "FlyForward", PlayerAction_FlyForward ),
                       QUOR_ENUM_NAMED_VALUE( "FlyUp", PlayerAction_FlyUp ),
                       QUOR_ENUM_NAMED_VALUE( "FlyDown", PlayerAction_FlyDown ),
                       QUOR_ENUM_NAMED_VALUE( "Count", PlayerAction_Count ) );
    QUOR_REFLECT_STRUCT( PlayerCSPState, QUOR_MEMBER( position ), QUOR_MEMBER( orientation ), QUOR_MEMBER( targetPosition ), QUOR_MEMBER( velocity ), QUOR_MEMBER( currentAction ), QUOR_MEMBER( currentActionVerifier ), QUOR_MEMBER( moveAction ), QUOR_MEMBER( currentBlockingEndTimeIndex ), QUOR_MEMBER( currentEvadeInteruptionStartTimeIndex ), QUOR_MEMBER( resetBlockingTimeOnActionRelease ), QUOR_MEMBER( currentActionStartTimeIndex ), QUOR_MEMBER( currentActionEndTimeIndex ), QUOR_MEMBER( stateFlags ), QUOR_MEMBER( interruptionMask ), QUOR_MEMBER( pendingInteractionHandle ), QUOR_MEMBER( acceptedInteractionHandle ) );
    static_assert( getReflectionType< PlayerCSPState >()->size == 112u &&
                   getReflectionType< PlayerCSPState >()->alignment == 16u &&
                   getReflectionType< PlayerCSPState >()->pMembers[ 15 ].offset == 98u );
}  // namespace quor
