/*
 * Keeps a fixed pool of combat actions, each playing its config's sequence over time and starting
 * impacts from the sequence's events. Two parallel arrays share a slot index. Index entries hold
 * the handle (serial above slot) and links for either the free list or the doubly linked running
 * list; action records hold the playing state and a copy of the handle that marks the slot live.
 * create must come before any other call. addCombatAction moves the free head onto the running
 * list; update advances every running action each tick and releases those reporting Done; remove
 * releases one early.
 */
#include "combat/sources/global/combat_actions.h"

#include "base/sources/global/debug_system.h"
#include "base/sources/global/memory_allocator.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_impacts/sources/global/impact_system.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A handle keeps the slot in its low 8 bits and the serial in the 24 above, so at most 256
        // slots are addressable.
        constexpr uint32_t SerialShift = 8u;
        constexpr uint32_t SlotMask = 0xffu;
        // Serials at SerialWrap or above wrap to 0, so a fresh slot's first handle carries serial
        // 0 and advanceSerial never issues FreshSerial.
        constexpr uint32_t FreshSerial = 0xffffffu;
        constexpr uint32_t SerialWrap = 0xfffffeu;
        constexpr uint32_t TicksPerSecond = 30u;
        // Events one window of a sequence can hand out; an attack's sequence holds a handful.
        constexpr uint64_t EventWindowCapacity = 64u;
        // Integer division: 33,333,333 ns per tick.
        constexpr uint64_t NanosecondsPerTick = 1000000000u / TicksPerSecond;

        // Example: handle 0x00000305, serial 3 in slot 5, becomes 0x00000405; the slot bits never
        // change.
        CombatActionHandle advanceSerial( CombatActionHandle handle )
        {
            const uint32_t serial = handle >> SerialShift;
            const uint32_t next = serial >= SerialWrap ? 0u : serial + 1u;
            return ( next << SerialShift ) | ( handle & SlotMask );
        }

        bool isImpactFinished( const ImpactSystem* pImpactSystem, uint32_t id )
        {
            // Any state other than Running counts as finished, so advance stops and drops such
            // impacts.
            return pImpactSystem->getImpactState( id ) != int32_t( ImpactExecutionState_Running );
        }

        void stopImpacts( CombatAction* pAction, ImpactSystem* pImpactSystem )
        {
            // Stops every tracked impact, then forgets them all.
            for( uint32_t i = 0u; i < pAction->impactCount; ++i )
            {
                pImpactSystem->stopImpact( pAction->impactIds[ i ] );
            }
            pAction->impactCount = 0u;
        }

        const char* getActionName( const CombatAction& action )
        {
            // Falls back to an empty name when the config or its name is missing, so the warning
            // format always gets a string.
            return action.pConfig != nullptr && action.pConfig->name != nullptr ? action.pConfig->name : "";
        }
    }  // namespace

    float computeCombatCatchUpTime( uint32_t currentTimeIndex, uint32_t startTimeIndex )
    {
        // A pool that has not ticked yet has no time to catch up to.
        if( currentTimeIndex == 0xffffffffu || startTimeIndex >= currentTimeIndex )
        {
            return 0.0f;
        }
        // Each tick counts 1000 / 30 = 33 ms in integer arithmetic. Example: current 100 and start
        // 70 give 30 ticks, 990 ms, so 0.99 s.
        const uint64_t milliseconds = uint64_t( currentTimeIndex - startTimeIndex ) * ( 1000u / TicksPerSecond );
        return float( milliseconds ) / 1000.0f;
    }

    bool CombatActions::create( MemoryAllocator* pNewAllocator, ImpactSystem* pNewImpactSystem,
                                PositionProvider* pNewTargetPositions )
    {
        pIndices = static_cast< CombatActionIndexEntry* >( pNewAllocator->allocate(
            sizeof( CombatActionIndexEntry ) * CombatActionCapacity, 16u, 0u, "CombatActions" ) );
        pActions = static_cast< CombatAction* >(
            pNewAllocator->allocate( sizeof( CombatAction ) * CombatActionCapacity, 16u, 0u, "CombatActions" ) );
        // Both arrays are allocated at alignment 16; if either fails, the other is freed and both
        // pointers are nulled, leaving the pool empty.
        if( pIndices == nullptr || pActions == nullptr )
        {
            if( pIndices != nullptr )
            {
                pNewAllocator->free( pIndices, 0u );
            }
            if( pActions != nullptr )
            {
                pNewAllocator->free( pActions, 0u );
            }
            pIndices = nullptr;
            pActions = nullptr;
            return false;
        }
        pAllocator = pNewAllocator;
        pImpactSystem = pNewImpactSystem;
        pTargetPositions = pNewTargetPositions;
        capacity = CombatActionCapacity;
        // No tick yet: actions added before the first update get no catch-up time.
        currentTimeIndex = 0xffffffffu;
        std::memset( static_cast< void* >( pActions ), 0, sizeof( CombatAction ) * CombatActionCapacity );
        for( uint32_t slot = 0u; slot < capacity; ++slot )
        {
            // Each slot starts at serial FreshSerial, which its first add turns into 0; the free
            // list links the slots in order 0, 1, up to capacity - 1.
            pIndices[ slot ].handle = ( FreshSerial << SerialShift ) | slot;
            pIndices[ slot ].next = slot + 1u < capacity ? slot + 1u : NoCombatAction;
            pIndices[ slot ].previous = NoCombatAction;
            // NoCombatAction in the record marks the slot as not live for isRunning.
            pActions[ slot ].handle = NoCombatAction;
        }
        freeHead = 0u;
        runningHead = NoCombatAction;
        runningTail = NoCombatAction;
        return true;
    }

    void CombatActions::destroy()
    {
        freeHead = NoCombatAction;
        runningHead = NoCombatAction;
        runningTail = NoCombatAction;
        capacity = 0u;
        if( pAllocator != nullptr )
        {
            pAllocator->free( pIndices, 0u );
            pAllocator->free( pActions, 0u );
        }
        pIndices = nullptr;
        pActions = nullptr;
        pAllocator = nullptr;
    }

    bool CombatActions::addCombatAction( CombatActionHandle* pHandle, EntityId owner, EntityId target,
                                         const CombatActionConfig* pConfig, uint32_t parentImpactId,
                                         uint32_t startTimeIndex, void* pSourceData, uint64_t sourceDataSize )
    {
        // A full pool or a missing config returns false and leaves *pHandle untouched.
        if( freeHead == NoCombatAction || pConfig == nullptr )
        {
            return false;
        }
        // Pops the free head and pushes it onto the front of the running list; when that list was
        // empty the slot also becomes its tail.
        const uint32_t slot = freeHead;
        CombatActionIndexEntry& entry = pIndices[ slot ];
        freeHead = entry.next;
        entry.previous = NoCombatAction;
        entry.next = runningHead;
        if( runningHead != NoCombatAction )
        {
            pIndices[ runningHead ].previous = slot;
        }
        else
        {
            runningTail = slot;
        }
        runningHead = slot;
        // A new serial per add makes the handle differ from every earlier handle of this slot
        // until the serial wraps.
        entry.handle = advanceSerial( entry.handle );

        CombatAction& action = pActions[ slot ];
        action.handle = entry.handle;
        action.sequenceLength = getSequenceLengthInSeconds( pConfig->sequenceData );
        action.sequenceTime = 0.0f;
        // Catch-up time comes from the pool's last tick and the requested start tick.
        action.catchUpTime = computeCombatCatchUpTime( currentTimeIndex, startTimeIndex );
        action.lastUpdateTimeIndex = startTimeIndex;
        action.pConfig = pConfig;
        action.state = CombatActionState_Running;
        action.pSourceData = pSourceData;
        // The size is kept only with data, so the size check in handleCombatSequenceEvents sees 0
        // for a missing buffer.
        action.sourceDataSize = pSourceData != nullptr ? sourceDataSize : 0u;
        action.parentImpactId = parentImpactId;
        action.owner = owner;
        action.target = target;
        action.impactCount = 0u;
        *pHandle = entry.handle;
        return true;
    }

    bool CombatActions::isRunning( CombatActionHandle handle ) const
    {
        // Handles at or above NoCombatAction, and CombatActionHandleReleasedFirst, are rejected
        // before the slot bits are read.
        if( handle >= NoCombatAction || handle == CombatActionHandleReleasedFirst )
        {
            return false;
        }
        const uint32_t slot = handle & SlotMask;
        // The action's own copy tells a running slot from a free one whose serial a stale handle happens to name.
        return slot < capacity && pIndices[ slot ].handle == handle && pActions[ slot ].handle == handle;
    }

    bool CombatActions::hasUnplayedEvents( CombatActionHandle handle, float sequenceTime ) const
    {
        if( !isRunning( handle ) )
        {
            return false;
        }
        const CombatAction& action = pActions[ handle & SlotMask ];
        // The window runs from the action's current sequence time to the asked time, capped at the
        // sequence length; an empty or backward window, or a NaN end, has nothing unplayed.
        const float end = sequenceTime < action.sequenceLength ? sequenceTime : action.sequenceLength;
        if( !( end > action.sequenceTime ) )
        {
            return false;
        }
        // A stack buffer of 64 pointers; only whether any event was collected matters.
        const SequenceEvent* events[ EventWindowCapacity ];
        BoundedList< const SequenceEvent* > list = { events, 0u, EventWindowCapacity };
        collectSequenceEventsInRange( &list, action.pConfig->sequenceData, action.sequenceTime, end, false );
        return list.count != 0u;
    }

    void CombatActions::remove( CombatActionHandle handle )
    {
        if( !isRunning( handle ) )
        {
            return;
        }
        const uint32_t wanted = handle & SlotMask;
        // Walks the running list to the slot that isRunning has just confirmed.
        for( uint32_t slot = runningHead; slot != NoCombatAction; slot = pIndices[ slot ].next )
        {
            // A link at or past CombatActionCapacity means the running list is corrupt, which is
            // reported through endProcess.
            if( slot >= CombatActionCapacity )
            {
                endProcess( "[CombatActions] The list of running actions reaches slot %u.\n", slot );
            }
            if( slot != wanted )
            {
                continue;
            }
            // Impacts are stopped while the record still lists them, then the slot returns to the
            // free list.
            cutShort( &pActions[ slot ], "Combat Action '%s' removed before all impacts finished\n" );
            releaseSlot( slot );
            return;
        }
    }

    void CombatActions::cutShort( CombatAction* pAction, const char* pWarning )
    {
        // With no impacts left there is nothing to stop and no warning.
        if( pAction->impactCount == 0u )
        {
            return;
        }
        // One line per action config and interval: game data decides which actions outlive their impacts.
        traceRateLimited( &warnings, uint64_t( currentTimeIndex ) * NanosecondsPerTick, TraceLevel_Warning,
                          uint64_t( uintptr_t( pAction->pConfig ) ), pWarning, getActionName( *pAction ) );
        // stopImpacts also zeroes impactCount.
        stopImpacts( pAction, pImpactSystem );
    }

    void CombatActions::releaseSlot( uint32_t slot )
    {
        CombatActionIndexEntry& entry = pIndices[ slot ];
        // Unlinks from the running list, moving the head or the tail when the slot sits at an end.
        if( entry.previous != NoCombatAction )
        {
            pIndices[ entry.previous ].next = entry.next;
        }
        else
        {
            runningHead = entry.next;
        }
        if( entry.next != NoCombatAction )
        {
            pIndices[ entry.next ].previous = entry.previous;
        }
        else
        {
            runningTail = entry.previous;
        }
        // Stepping the serial on release makes old handles stale at once; with the step on add, a
        // slot's serial rises by two per use: first add 0, release 1, next add 2.
        entry.handle = advanceSerial( entry.handle );
        entry.previous = NoCombatAction;
        entry.next = freeHead;
        freeHead = slot;
        // Clearing the record's handle keeps isRunning false for the free slot.
        pActions[ slot ].handle = NoCombatAction;
    }

    void handleCombatSequenceEvents( CombatAction* pAction, ImpactSystem* pImpactSystem,
                                     PositionProvider* pTargetPositions, const SequenceEvent* const* ppEvents,
                                     uint64_t eventCount, uint32_t timeIndex )
    {
        for( uint64_t i = 0u; i < eventCount; ++i )
        {
            const SequenceEvent* pEvent = ppEvents[ i ];
            // Events are told apart by their signature type; other types are ignored.
            if( pEvent->type == StartImpactSequenceEvent::SignatureCrc )
            {
                const auto* pStart = static_cast< const StartImpactSequenceEvent* >( pEvent );
                const auto* pDescription = static_cast< const ImpactDescription* >( pStart->impactHandle.get() );
                // An event without a description, or an action already tracking
                // CombatActionMaxImpacts impacts, starts nothing.
                if( pDescription == nullptr || pAction->impactCount >= CombatActionMaxImpacts )
                {
                    continue;
                }
                impactsystem::ImpactId id = impactsystem::InvalidImpactId;
                if( pImpactSystem->startImpact( &id, pAction->owner, pAction->target, pAction->owner, pDescription,
                                                pAction->parentImpactId, timeIndex, pAction->pSourceData,
                                                pAction->sourceDataSize ) )
                {
                    // Only impacts that started are tracked, so advance later checks and stops
                    // exactly these.
                    pAction->impactIds[ pAction->impactCount++ ] = id;
                }
            }
            else if( pEvent->type == StoreTargetPositionSequenceEvent::SignatureCrc )
            {
                // Storing the target's position needs a source buffer at least as large as a
                // CombatTargetPositionRecord, a target and a position provider; pSourceData is
                // then written as that record.
                if( pAction->pSourceData == nullptr || pAction->sourceDataSize < sizeof( CombatTargetPositionRecord ) ||
                    pAction->target == InvalidEntityId || pTargetPositions == nullptr )
                {
                    continue;
                }
                auto* pRecord = static_cast< CombatTargetPositionRecord* >( pAction->pSourceData );
                Vector3 position = {};
                // valid is rewritten on every such event, but position and targetId change only on
                // success, so a failed lookup keeps the old position and marks it invalid.
                pRecord->valid = pTargetPositions->getEntityTransform( &position, nullptr, pAction->target, timeIndex );
                if( pRecord->valid )
                {
                    pRecord->position = position;
                    pRecord->targetId = pAction->target;
                }
            }
        }
    }

    CombatActionState CombatActions::advance( CombatAction* pAction, float dt, uint32_t timeIndex )
    {
        // A tick older than the last one is ignored and the state is returned unchanged; the same
        // tick again is processed.
        if( timeIndex < pAction->lastUpdateTimeIndex )
        {
            return CombatActionState( pAction->state );
        }
        pAction->lastUpdateTimeIndex = timeIndex;
        // The end is checked against the time before this step, so finishing takes one call after
        // the time reaches the length. Example: length 1.0, dt 0.5: the first call plays 0 to 0.5,
        // the second 0.5 to 1.0, the third sets SequenceFinished.
        if( pAction->sequenceTime >= pAction->sequenceLength )
        {
            pAction->state = CombatActionState_SequenceFinished;
        }
        else
        {
            const SequenceEvent* events[ EventWindowCapacity ];
            BoundedList< const SequenceEvent* > list = { events, 0u, EventWindowCapacity };
            collectSequenceEventsInRange( &list, pAction->pConfig->sequenceData, pAction->sequenceTime,
                                          pAction->sequenceTime + dt, false );
            handleCombatSequenceEvents( pAction, pImpactSystem, pTargetPositions, events, list.count, timeIndex );
        }
        uint32_t kept = 0u;
        // Finished impacts are stopped and dropped; running ones are compacted to the front in
        // their order.
        for( uint32_t i = 0u; i < pAction->impactCount; ++i )
        {
            const uint32_t id = pAction->impactIds[ i ];
            if( isImpactFinished( pImpactSystem, id ) )
            {
                pImpactSystem->stopImpact( id );
                continue;
            }
            pAction->impactIds[ kept++ ] = id;
        }
        pAction->impactCount = kept;
        // Done needs the sequence finished and no impact left running.
        if( pAction->state == CombatActionState_SequenceFinished && kept == 0u )
        {
            pAction->state = CombatActionState_Done;
        }
        const float time = pAction->sequenceTime + dt;
        // Sequence time advances by dt, capped at the length.
        pAction->sequenceTime = time < pAction->sequenceLength ? time : pAction->sequenceLength;
        return CombatActionState( pAction->state );
    }

    void CombatActions::update( float dt, uint32_t timeIndex )
    {
        // Recorded first so that catch-up for later additions and warning times use this tick.
        currentTimeIndex = timeIndex;
        uint32_t slot = runningHead;
        while( slot != NoCombatAction )
        {
            if( slot >= CombatActionCapacity )
            {
                endProcess( "[CombatActions] The list of running actions reaches slot %u.\n", slot );
            }
            // next is read before advancing, since releaseSlot relinks this entry into the free
            // list.
            const uint32_t next = pIndices[ slot ].next;
            CombatAction& action = pActions[ slot ];
            if( advance( &action, dt, timeIndex ) == CombatActionState_Done )
            {
                cutShort( &action, "Combat Action '%s' timed out before all impacts finished\n" );
                releaseSlot( slot );
            }
            slot = next;
        }
    }
}  // namespace quor
