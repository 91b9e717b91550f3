#pragma once

// The player's behaviour-tree functions: the 48-entry table the island builds once when it enters play, indexed by
// playercontrol::PlayerControlBTFunctions, and the helpers the attack functions share. The functions keep no state
// of their own; everything lives in the player's PlayerSimulationState. Server thread only.

#include "player_simulation/sources/global/player_bt_parameters.h"
#include "player_simulation/sources/global/player_simulation.h"
#include "vx_impacts/sources/global/impact_source_data.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct ImpactDescription;

    // The gameplay events the player functions post; what they mean lies in game data.
    constexpr uint32_t EndCombatActionGameplayEventType = 0x2d72c2ecu;
    constexpr uint32_t LeapTakeOffGameplayEventType = 0x35647a27u;
    constexpr uint32_t EvadeGameplayEventType = 0x63b1fec7u;
    constexpr uint32_t RespawnGameplayEventType = 0x78f1657fu;
    constexpr uint32_t RevivedGameplayEventType = 0x8a4bebeeu;

    // The table's entries in index order: each function with the signature of the record its leaves carry.
    const BTFunctionTableEntry* getPlayerBTFunctionEntries();
    // Allocates the 48 entries from the allocator (16-byte aligned) and fills them; false without memory. The
    // table is freed with destroyBTFunctionTable.
    bool createPlayerBTFunctionTable( BTFunctionTable* pTable, MemoryAllocator* pAllocator );

    // Posts a gameplay event from the player (its template CRC as the source's) to the target; a full event box
    // drops it.
    void postPlayerGameplayEvent( const PlayerControlBTContext& context, uint32_t type, EntityId target );

    // Sends the player back to its landing-pad slot (a trip to the island it is on): its running actions end as an
    // interruption ends them, its tree starts afresh, and the tree's spawn places it there with its next step.
    void sendPlayerToLandingPad( PlayerControlBTContext* pContext );

    // Ends the running attack: its stack entry, its combat action when it still runs, its impact and description.
    BTNodeState endCombatAction( PlayerControlBTContext* pContext, const BTNodeParamBase* pParameter );

    // Starts the impact with the player as owner and source and the follow-through target as target, runs it once
    // at once, copies its source data back and stops it. The block has the one layout every impact reads. False when the impact cannot start.
    bool runPlayerImpact( PlayerControlBTContext* pContext, ImpactSourceData* pSourceData,
                          const ImpactDescription* pDescription );

    // The root translation of the clip between time and time + dt, turned about the vertical axis so that the clip's
    // forward axis (+z) points along the direction; zero after the clip's length unless it loops.
    void computeEvadeRootMotion( Vector3* pOut, const LveAnimation* pAnimation, const Vector3& direction, float time,
                                 float dt, bool loop );

    // Turns towards the snap target the input names; false when there is none or it lies straight above or below.
    bool orientTowardsSnapTarget( Quaternion* pOrientation, PositionProvider* pPositions, const PlayerInput& input,
                                  SnapTargetType type, const Vector3& position );

    // now + trunc(30 t), kept within the 32-bit tick range (a non-finite t counts as 0).
    uint32_t getPlayerActionTimeIndex( uint32_t now, float seconds );

}  // namespace quor
