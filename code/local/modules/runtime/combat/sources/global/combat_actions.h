#pragma once

// The island's combat actions: every attack of a player, an enemy or a behaviour-tree host runs as a sequence whose
// events start impacts and store the target's position. The pool holds at most 255 actions in two lists threaded
// through an index table (free and running), so taking and releasing a slot cost constant time and nothing is
// allocated after creation. An action ends by itself once its sequence has played and its impacts are done, or is
// removed early by its owner. Server thread only.

#include "combat/sources/global/sequence_events.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/component_types.h"
#include "math/sources/global/math_types.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/item_attack.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class PositionProvider;
    struct ImpactSystem;

    // The slot (0..254) in the low 8 bits, a serial in the upper 24.
    using CombatActionHandle = uint32_t;
    // Every handle from here up means none.
    constexpr CombatActionHandle NoCombatAction = 0xffffff00u;
    // Slot 0 with serial 1, the handle a fresh pool's slot 0 holds once its first action is gone; never running.
    constexpr CombatActionHandle CombatActionHandleReleasedFirst = 0x100u;
    constexpr uint32_t CombatActionCapacity = 255u;
    constexpr uint32_t CombatActionMaxImpacts = 4u;

    // The start of the source data an action hands to its impacts, where a store-target-position event writes; the
    // rest of the block belongs to the action's owner.
    struct CombatTargetPositionRecord
    {
        Vector3 position;
        EntityId targetId;
        bool valid;
    };

    enum CombatActionState : uint32_t
    {
        CombatActionState_Running = 0u,
        CombatActionState_SequenceFinished = 1u,
        CombatActionState_Done = 2u,
    };

    struct CombatAction
    {
        CombatActionHandle handle;  // NoCombatAction while the slot is free
        float sequenceLength;       // seconds
        float sequenceTime;         // seconds
        float catchUpTime;          // seconds the start lay behind the pool's time index
        uint32_t lastUpdateTimeIndex;
        const CombatActionConfig* pConfig;
        uint32_t state;  // CombatActionState
        // Copied into every impact the action starts; a block of at least a CombatTargetPositionRecord also takes
        // the stored target positions.
        void* pSourceData;
        uint64_t sourceDataSize;
        uint32_t parentImpactId;
        EntityId owner;
        EntityId target;
        uint32_t impactIds[ CombatActionMaxImpacts ];
        uint32_t impactCount;
    };
    static_assert( sizeof( CombatAction ) == 88u );

    struct CombatActionIndexEntry
    {
        CombatActionHandle handle;  // the slot's current serial
        uint32_t next;              // NoCombatAction: none
        uint32_t previous;
    };
    static_assert( sizeof( CombatActionIndexEntry ) == 12u );

    struct CombatActions
    {
        ImpactSystem* pImpactSystem = nullptr;
        PositionProvider* pTargetPositions = nullptr;
        uint32_t currentTimeIndex = 0xffffffffu;
        CombatActionIndexEntry* pIndices = nullptr;
        CombatAction* pActions = nullptr;
        uint32_t capacity = 0u;
        uint32_t freeHead = NoCombatAction;
        uint32_t runningHead = NoCombatAction;
        uint32_t runningTail = NoCombatAction;
        MemoryAllocator* pAllocator = nullptr;
        // Game data decides which actions outlive their impacts, and players start attacks at will.
        RateLimitedWarnings warnings = { "[CombatActions]", {}, 0u };

        // Both arrays from the allocator ("CombatActions", 16-byte aligned); false when memory is short (nothing is
        // left allocated then).
        bool create( MemoryAllocator* pAllocator, ImpactSystem* pImpactSystem, PositionProvider* pTargetPositions );
        // Releases both arrays; running actions end without their impacts being stopped.
        void destroy();

        // False when no slot is free (the out handle is left as it was).
        bool addCombatAction( CombatActionHandle* pHandle, EntityId owner, EntityId target,
                              const CombatActionConfig* pConfig, uint32_t parentImpactId, uint32_t startTimeIndex,
                              void* pSourceData, uint64_t sourceDataSize );
        bool isRunning( CombatActionHandle handle ) const;
        // Ends the action now, stopping its impacts; an invalid or stale handle is ignored.
        void remove( CombatActionHandle handle );
        // Whether the running action has sequence events before the given time of its sequence (seconds) that no
        // update has handled yet: its owner's clock ran ahead of the island's, as a lagging client's burst of
        // inputs makes it. False for an invalid or stale handle.
        bool hasUnplayedEvents( CombatActionHandle handle, float sequenceTime ) const;
        // Once per island tick.
        void update( float dt, uint32_t timeIndex );

        // Advances one action; answers its state.
        CombatActionState advance( CombatAction* pAction, float dt, uint32_t timeIndex );
        // The slot leaves the running list for the head of the free list; its serial advances.
        void releaseSlot( uint32_t slot );
        // Stops the impacts an action still holds, with the warning (rate-limited) that names the action.
        void cutShort( CombatAction* pAction, const char* pWarning );
    };

    // Handles the events of one window of an action's sequence (starting impacts, storing target positions).
    void handleCombatSequenceEvents( CombatAction* pAction, ImpactSystem* pImpactSystem,
                                     PositionProvider* pTargetPositions, const SequenceEvent* const* ppEvents,
                                     uint64_t eventCount, uint32_t timeIndex );

    // The catch-up of an action that starts behind the pool's time index: 33 ms per tick at 30 ticks per second,
    // counted in whole milliseconds.
    float computeCombatCatchUpTime( uint32_t currentTimeIndex, uint32_t startTimeIndex );
}  // namespace quor
