#pragma once

// A player's movement of one tick: gravity, landing and easing up onto higher ground, the velocity from its input
// with jumps, air jumps and the fly toggle, the horizontal move through the character mover, fall damage, the kill
// plane and the fluid level at its body. The player simulation step fills the plain records below from the
// player's control state and input, and copies the state back. Server thread only.

#include "character_movement/sources/global/character_mover.h"
#include "vx_world/sources/global/session_gameplay_settings.h"

#include <cstdint>

namespace quor
{
    class EventSystem;
    struct GravityConfig;

    enum PlayerAction : uint8_t
    {
        PlayerAction_Idle = 0,
        PlayerAction_Move_Front = 1,
        PlayerAction_Move_Back = 2,
        PlayerAction_Move_Left = 3,
        PlayerAction_Move_Right = 4,
        PlayerAction_InAir_Up = 5,
        PlayerAction_InAir_Down = 6,
        PlayerAction_Attack01 = 7,
        PlayerAction_Die = 8,
        PlayerAction_DieKillPlane = 9,
        PlayerAction_HitReaction = 10,
        PlayerAction_Spawn = 11,
        PlayerAction_Respawn = 12,
        PlayerAction_BeamOut = 13,
        PlayerAction_BeamOutMagicMirror = 14,
        PlayerAction_Interaction = 15,
        PlayerAction_Evade = 16,
        PlayerAction_LeapStart = 17,
        PlayerAction_LeapUp = 18,
        PlayerAction_LeapDown = 19,
        PlayerAction_LeapEnd = 20,
        PlayerAction_RocketJumpStart = 21,
        PlayerAction_RocketJumpUp = 22,
        PlayerAction_TeleportStart = 23,
        PlayerAction_TeleportEnd = 24,
        PlayerAction_Emote = 25,
        PlayerAction_FlyIdle = 26,
        PlayerAction_FlyForward = 27,
        PlayerAction_FlyUp = 28,
        PlayerAction_FlyDown = 29,
        PlayerAction_Count = 30,
    };

    enum PlayerStateFlags : uint8_t
    {
        PlayerStateFlags_None = 0u,
        PlayerStateFlags_IsSpawned = 1u,
        PlayerStateFlags_UpdateGravity = 2u,
        PlayerStateFlags_Waiting = 4u,
        PlayerStateFlags_IsColliderActive = 8u,
        PlayerStateFlags_IsLeapingInAir = 16u,
        PlayerStateFlags_IsUnderWater = 32u,
        PlayerStateFlags_IsDrowning = 64u,
    };

    enum GameInputId : uint32_t
    {
        GameInputId_Invalid = 0u,
        GameInputId_PrimaryAction = 1u,
        GameInputId_Evade = 2u,
        GameInputId_Jump = 4u,
        GameInputId_FlyUp = 8u,
        GameInputId_FlyDown = 16u,
        GameInputId_AlternativeAction = 32u,
        GameInputId_LastNetworkedInput = 32u,
        GameInputId_RotatePropClockwise = 64u,
        GameInputId_RotatePropCounterClockwise = 128u,
        GameInputId_UnlockFocusTarget = 256u,
        GameInputId_SwitchFocusTarget = 512u,
        GameInputId_AcceptInteraction = 1024u,
        GameInputId_ReturnToLandingPad = 2048u,
        GameInputId_CloseFullscreenUi = 4096u,
        GameInputId_InviteFullscreenUi = 8192u,
    };

    constexpr uint32_t HealthAttributeNameId = 0xceda2313u;
    constexpr uint32_t FallDamageAttributeNameId = 0x1f33ef0cu;
    constexpr uint32_t GravityScaleAttributeNameId = 0x4036a4c9u;
    constexpr uint32_t JumpGameplayEventType = 0x37ccd319u;
    constexpr uint32_t AirJumpGameplayEventType = 0x0941b4a5u;
    constexpr uint32_t FallDamageGameplayEventType = 0x8fc8d24cu;
    constexpr uint32_t FocusTargetLockMode_Hard = 2u;

    // The player's impact attributes as movement uses them; the simulation binds it to the player's impact.
    class PlayerMovementAttributes
    {
      public:
        virtual bool getAttribute( float* pValue, uint32_t nameId ) = 0;
        virtual bool setAttribute( uint32_t nameId, float value ) = 0;
        // The value of the maximum attribute linked to the attribute; false when it has none.
        virtual bool getLinkedMaximum( float* pValue, uint32_t nameId ) = 0;

      protected:
        ~PlayerMovementAttributes() = default;
    };

    // The movement part of a player's simulation state, kept between ticks.
    struct PlayerMovementState
    {
        Vector3 position;  // feet
        Quaternion orientation;
        Vector3 targetPosition;  // the position with y on the probed ground
        Vector3 velocity;        // y by gravity; x and z carry jump and slide impulses
        uint8_t currentAction;   // PlayerAction
        uint8_t moveAction;
        uint8_t stateFlags;  // PlayerStateFlags
        uint8_t jumpCount;
        uint8_t maxJumps;
        bool isFlying;
        bool enableRestrictedFlyMode;
        bool hasRunningAttack;
        float attackMoveSpeedModifier;  // of the running attack
        float airTime;
        float movementSpeed;
        float fluidLevel;  // 0..1 at the body
        float fallStartHeight;
        uint32_t flyToggleDeadline;
        PassThroughVoxelList passThrough;
        const MovementMesh* pMesh;  // null: the probes use the voxel columns
    };
    // A new player: UpdateGravity, identity facing, nothing in the list.
    void initializePlayerMovementState( PlayerMovementState* pState );

    // The input of the client state being applied.
    struct PlayerMovementInput
    {
        uint32_t simulationTimeIndex;
        uint32_t buttonsPressed;          // GameInputId bits
        uint32_t previousButtonsPressed;  // of the previous tick
        Vector2 moveVector;
        Quaternion cameraOrientation;
        bool firstPersonCameraActive;
        bool hasFocusData;
        uint8_t focusTargetLockMode;
        EntityId focusTargetId;
        uint32_t focusTargetTimeIndex;
    };

    // The island's services movement reads.
    struct PlayerMovementContext
    {
        const ChunkHandler* pVoxels;
        const VoxelFluid* pFluid;  // may be null
        CollSystem* pCollision;    // may be null
        EntityConfigProvider* pConfigs;
        PositionProvider* pPositions;
        EventSystem* pEvents;  // may be null: no gameplay events
        const GravityConfig* pGravity;
        uint32_t sessionGameplaySettings;
        bool hasLocationData;
        bool providesFallDamage;
        PlayerMovementAttributes* pAttributes;  // null: the player has no impact
        EntityId entity;
        const char* pEventSourceName;
    };

    enum GroundStepResult : uint32_t
    {
        GroundStepResult_Eased = 0u,
        GroundStepResult_Airborne = 1u,
        GroundStepResult_Resting = 2u,
    };

    constexpr float PlayerBodyHeight = 2.0f;

    // The integration that players and enemies share: airborne bodies fall, bodies below their ground ease up.
    GroundStepResult stepTowardsGroundHeight( Vector3* pPosition, Vector3* pVelocity, float* pAirTime, float ground,
                                              float dt, float gravity, float easeRate, float maximumFallSpeed );

    void applyPlayerVerticalMovement( PlayerMovementState* pState, float dt, const PlayerMovementContext& context );
    bool isSteppingDown( const PlayerMovementState& state );
    bool isInAir( const PlayerMovementState& state, const ChunkHandler* pVoxels );
    // 0 equal, 1 below, 2 above the ground target.
    uint32_t compareHeightToGroundTarget( const PlayerMovementState& state );
    bool hasHeadroom( const PlayerMovementState& state, const ChunkHandler* pVoxels );
    float getAirSpeedModifier( const PlayerMovementState& state, const ChunkHandler* pVoxels,
                               const GravityConfig& gravity );

    Vector3 computeMoveVelocity( PlayerMovementState* pState, const PlayerMovementInput& input,
                                 const PlayerMovementContext& context, float speed );
    // 1 not moved, 2 moved.
    uint32_t character_movement_update( PlayerMovementState* pState, const PlayerMovementInput& input,
                                        const PlayerMovementContext& context, bool attack );

    // Once per applied client state; answers the damage taken.
    float applyFallDamage( PlayerMovementState* pState, const PlayerMovementContext& context );
    bool isBelowKillPlane( const PlayerMovementState& state );
    // The share of a 2-voxel body at the position that fluid covers, 0..1.
    float sampleFluidLevel( const VoxelFluid* pFluid, const Vector3& position );
    // The yaw that turns +z onto d (x and z), in [0, 2 pi); the fallback for a negligible d.
    float yawFromDirection( const Vector3& d, float fallback );
}  // namespace quor
