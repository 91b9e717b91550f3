/*
 * Runs the island's pool of interaction slots. createInteraction claims a free slot and hands out
 * a handle stamped with a generation; players and hosts then move their own participant entries
 * through the public operations, and advanceInteractionStates applies the automatic steps until a
 * round changes nothing. update is meant to run once per tick: it records each participant's tick
 * in participantTicks, which every automatic step compares against, and then refreshes, advances
 * and possibly frees each used slot. Steps that must wait until others have seen something rely on
 * allTicksReach, so they fire only once every entry's tick has passed the stamped tick (startTick,
 * offerEndTick, endTick or the host's choosing tick). Every operation reaches a slot only through
 * findSlot, so a stale or invalidated handle makes it do nothing or return none.
 */
#include "behaviortree/sources/global/interaction.h"

#include "base/sources/global/memory_allocator.h"
#include "entity/sources/global/player_count.h"
#include "eventsystem/sources/global/entity_config_provider.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_impacts/sources/global/impact_system.h"

namespace quor
{
    namespace
    {
        using State = InteractionParticipantState;

        // Every step below converges in a few rounds; the bound only keeps a damaged slot from looping.
        constexpr uint32_t AdvanceRoundLimit = 32u;

        // Players 0 to 3 keep their own entry, and every other id maps to entry 4; for example,
        // entity 2 gives entry 2 and entity 57 gives entry 4.
        uint32_t getEntry( EntityId entity ) { return entity < InteractionHostParticipant ? entity : 4u; }

        // True only when all five participant ticks are at or past tick. For example, ticks {120,
        // 118, 125, 121, 125} reach 118 but not 119. With tick InteractionTickNone (an unstamped
        // end), it stays false unless every tick equals that value.
        bool allTicksReach( const InteractionSystem& system, uint32_t tick )
        {
            for( const uint32_t participantTick : system.participantTicks )
            {
                if( participantTick < tick )
                {
                    return false;
                }
            }
            return true;
        }

        // update sets entry 4 to the server's current tick.
        uint32_t getServerTick( const InteractionSystem& system )
        {
            return system.participantTicks[ InteractionHostParticipant ];
        }

        // The cleared state that a fresh slot and a reopened offer start from.
        void resetParticipant( InteractionParticipant* pParticipant )
        {
            *pParticipant = InteractionParticipant{ InteractionTickNone, InvalidEntityId, InteractionParticipantState_None };
        }

        // Flags a change only when the state really differs, which is what lets
        // advanceInteractionStates stop once a round is quiet.
        void setState( InteractionParticipant* pParticipant, State state, bool* pChanged )
        {
            if( pParticipant->state != state )
            {
                pParticipant->state = state;
                *pChanged = true;
            }
        }

        // One round of the steps of every entry but the host's.
        void advanceParticipants( const InteractionSystem& system, InteractionSlot* pSlot, uint32_t hostEntry,
                                  bool* pChanged )
        {
            // Read once. The host entry is skipped below, so every participant step of this round
            // sees the host state as it stood before advanceHost runs.
            const uint32_t hostState = pSlot->participants[ hostEntry ].state;
            for( uint32_t entry = 0u; entry < InteractionParticipantCount; ++entry )
            {
                if( entry == hostEntry )
                {
                    continue;
                }
                InteractionParticipant& participant = pSlot->participants[ entry ];
                const uint32_t tick = system.participantTicks[ entry ];
                switch( participant.state )
                {
                case InteractionParticipantState_None:
                    // Example: with startTick 100, a player whose tick is 98 stays None, and at
                    // tick 100 it becomes Offered.
                    if( tick >= pSlot->startTick )
                    {
                        setState( &participant, InteractionParticipantState_Offered, pChanged );
                    }
                    break;
                case InteractionParticipantState_Offered:
                    // offerEndTick stays InteractionTickNone until the host takes someone or a
                    // leave stamps it, so an entry stays Offered while the offer is open.
                    if( tick >= pSlot->offerEndTick )
                    {
                        setState( &participant, InteractionParticipantState_Left, pChanged );
                    }
                    break;
                case InteractionParticipantState_Requested:
                    // The host decides first; until then a requester waits.
                    if( hostState == InteractionParticipantState_Accepted || hostState == InteractionParticipantState_Left )
                    {
                        // Only the entity recorded as guest is accepted; every other requester
                        // leaves.
                        setState( &participant,
                                  pSlot->guest == participant.entity ? InteractionParticipantState_Accepted
                                                                     : InteractionParticipantState_Left,
                                  pChanged );
                    }
                    break;
                case InteractionParticipantState_Running:
                    // A running entry finishes only once every participant, not just this one, has
                    // seen the end tick.
                    if( allTicksReach( system, pSlot->endTick ) )
                    {
                        setState( &participant, InteractionParticipantState_Finished, pChanged );
                    }
                    break;
                default:
                    break;
                }
            }
        }

        // The host's entry while the offer is open: the first taker ends the offer.
        void advanceOfferingHost( const InteractionSystem& system, InteractionSlot* pSlot, uint32_t hostEntry,
                                  bool* pChanged )
        {
            // An Exclusive offer waits for requesters, while a FakeForAll offer accepts a taker at
            // once.
            const State taken = pSlot->mode == InteractionMode_Exclusive ? InteractionParticipantState_Requested
                                                                          : InteractionParticipantState_Accepted;
            // InteractionParticipantCount stands for "no taker".
            uint32_t taker = InteractionParticipantCount;
            for( uint32_t entry = 0u; entry < InteractionParticipantCount; ++entry )
            {
                // The highest entry wins among takers of the same round.
                if( entry != hostEntry && pSlot->participants[ entry ].state == taken )
                {
                    taker = entry;
                }
            }
            InteractionParticipant& host = pSlot->participants[ hostEntry ];
            if( taker < InteractionParticipantCount )
            {
                // The offer closes at the current server tick. host.tick is what
                // advanceChoosingHost later waits on, and the players still in Offered leave in
                // advanceParticipants once their ticks reach offerEndTick.
                const uint32_t serverTick = getServerTick( system );
                setState( &host, taken, pChanged );
                host.tick = serverTick;
                pSlot->offerEndTick = serverTick;
                // In Exclusive mode the guest is set only after the choice in advanceChoosingHost.
                if( pSlot->mode != InteractionMode_Exclusive )
                {
                    pSlot->guest = pSlot->participants[ taker ].entity;
                }
                return;
            }
            // This can pass only once offerEndTick has been stamped, for example by a leave; the
            // host then leaves after everybody has seen that end.
            if( allTicksReach( system, pSlot->offerEndTick ) )
            {
                setState( &host, InteractionParticipantState_Left, pChanged );
            }
        }

        // The host's entry of an exclusive interaction while it chooses: the earliest requester, once every
        // participant has seen the choosing tick.
        void advanceChoosingHost( const InteractionSystem& system, InteractionSlot* pSlot, uint32_t hostEntry,
                                  bool* pChanged )
        {
            // The earliest request wins. For example, requesters at entry 1 (tick 205) and entry 3
            // (tick 203) give entry 3. Because the comparison is strict, equal ticks keep the
            // lower entry.
            uint32_t chosen = InteractionParticipantCount;
            for( uint32_t entry = 0u; entry < InteractionParticipantCount; ++entry )
            {
                const InteractionParticipant& participant = pSlot->participants[ entry ];
                if( entry != hostEntry && participant.state == InteractionParticipantState_Requested &&
                    ( chosen == InteractionParticipantCount || participant.tick < pSlot->participants[ chosen ].tick ) )
                {
                    chosen = entry;
                }
            }
            InteractionParticipant& host = pSlot->participants[ hostEntry ];
            if( chosen == InteractionParticipantCount )
            {
                // Every requester has gone: the offer opens again from the start.
                setState( &host, InteractionParticipantState_Offered, pChanged );
                // Clearing the close tick keeps reoffered players from being sent away. Each other
                // entry restarts from None, and advanceParticipants moves it back to Offered once
                // its tick reaches startTick.
                pSlot->offerEndTick = InteractionTickNone;
                for( uint32_t entry = 0u; entry < InteractionParticipantCount; ++entry )
                {
                    if( entry != hostEntry )
                    {
                        // resetParticipant does not go through setState, so the change is flagged
                        // here to keep the round loop going.
                        if( pSlot->participants[ entry ].state != InteractionParticipantState_None )
                        {
                            *pChanged = true;
                        }
                        resetParticipant( &pSlot->participants[ entry ] );
                    }
                }
                return;
            }
            // host.tick holds the server tick at which the offer closed, and the choice becomes
            // final only when every participant has seen it. For example, with host.tick 300, a
            // player at tick 297 holds the acceptance back for three ticks.
            if( allTicksReach( system, host.tick ) )
            {
                setState( &host, InteractionParticipantState_Accepted, pChanged );
                // In the next round, advanceParticipants turns the chosen requester Accepted and
                // every other requester Left.
                pSlot->guest = pSlot->participants[ chosen ].entity;
            }
        }

        // A host in Accepted, Finished or Left takes no automatic step; leaveInteractionAndAdvance
        // moves an Accepted host on.
        void advanceHost( const InteractionSystem& system, InteractionSlot* pSlot, uint32_t hostEntry, bool* pChanged )
        {
            InteractionParticipant& host = pSlot->participants[ hostEntry ];
            switch( host.state )
            {
            case InteractionParticipantState_Offered:
                advanceOfferingHost( system, pSlot, hostEntry, pChanged );
                break;
            case InteractionParticipantState_Requested:
                // A FakeForAll host never sits in Requested, since it takes Accepted directly.
                if( pSlot->mode == InteractionMode_Exclusive )
                {
                    advanceChoosingHost( system, pSlot, hostEntry, pChanged );
                }
                break;
            case InteractionParticipantState_Running:
                if( allTicksReach( system, pSlot->endTick ) )
                {
                    setState( &host, InteractionParticipantState_Finished, pChanged );
                }
                break;
            default:
                break;
            }
        }

        // Only the first stamp counts, so a later leave never pushes an end further out.
        void stampTick( uint32_t* pTick, uint32_t serverTick )
        {
            if( *pTick == InteractionTickNone )
            {
                *pTick = serverTick;
            }
        }

        // A slot without an endTick is never freed, whatever states its entries hold.
        bool isSlotDone( const InteractionSystem& system, const InteractionSlot& slot )
        {
            if( slot.endTick == InteractionTickNone )
            {
                return false;
            }
            bool allLeft = true;
            for( const InteractionParticipant& participant : slot.participants )
            {
                // All five entries must be Left. An entry still in None, such as a player who
                // never saw the offer, keeps this false and leaves the slot to the linger rule
                // below.
                allLeft = allLeft && participant.state == InteractionParticipantState_Left;
            }
            if( allLeft )
            {
                return allTicksReach( system, slot.endTick );
            }
            // An ended interaction whose host has gone is given up some time after everybody saw the end.
            const bool hostLeft = slot.participants[ getEntry( slot.host ) ].state == InteractionParticipantState_Left;
            // Computed in 64 bits so that an endTick near the top cannot wrap. For example,
            // endTick 1000 gives 1900, and with the host Left the slot is freed once every tick
            // reaches 1900.
            const uint64_t lingerEnd = uint64_t( slot.endTick ) + InteractionLingerTicks;
            return hostLeft && lingerEnd < InteractionTickNone && allTicksReach( system, uint32_t( lingerEnd ) );
        }

        // Only used and type are cleared; createInteraction rewrites the other fields on the next
        // use.
        void freeSlot( InteractionSlot* pSlot )
        {
            // The handle keeps its generation, so the next use of the slot gets a new one.
            pSlot->used = 0u;
            pSlot->type = InteractionTypeIndexNone;
        }

        // A copy of the slot's handle, for the operations that invalidate the caller's.
        void leaveSlot( InteractionSystem* pSystem, InteractionSlot* pSlot, EntityId entity )
        {
            // Passing &pSlot->handle would let leaveInteraction overwrite the slot's own handle
            // with an invalid value. findSlot could then no longer reach the slot, and the next
            // generation would be derived from that value.
            InteractionHandle handle = pSlot->handle;
            leaveInteraction( pSystem, &handle, entity );
        }

        // Without a position provider, neither the host's transform nor the players' presence is
        // checked.
        void refreshSlot( InteractionSystem* pSystem, InteractionSlot* pSlot )
        {
            PositionProvider* pPositions = pSystem->services.pPositionProvider;
            if( pPositions == nullptr )
            {
                return;
            }
            const uint32_t hostEntry = getEntry( pSlot->host );
            Vector3 position = {};
            Quaternion orientation = {};
            // The host is placed at its entry's tick, which for a non-player host is the server
            // tick.
            if( pPositions->getEntityTransform( &position, &orientation, pSlot->host,
                                                pSystem->participantTicks[ hostEntry ] ) )
            {
                pSlot->position = position;
                pSlot->orientation = orientation;
            }
            else if( pSlot->participants[ hostEntry ].state != InteractionParticipantState_Left )
            {
                // A host that has no transform ends the interaction, which stamps its end ticks.
                leaveSlot( pSystem, pSlot, pSlot->host );
            }
            // A player that is gone (its entity with it) can no longer leave by its own tree.
            for( uint32_t entry = 0u; entry < InteractionHostParticipant && pSlot->used != 0u; ++entry )
            {
                const InteractionParticipant& participant = pSlot->participants[ entry ];
                // Only the existence of a transform matters here: the result lands in the scratch
                // position, and no orientation is requested.
                if( entry != hostEntry && participant.entity != InvalidEntityId &&
                    participant.state != InteractionParticipantState_Left &&
                    !pPositions->getEntityTransform( &position, nullptr, participant.entity, CurrentTransformKey ) )
                {
                    leaveSlot( pSystem, pSlot, participant.entity );
                }
            }
        }
    }  // namespace

    InteractionSystem* InteractionSystem::create( MemoryAllocator* pAllocator, const InteractionSystemServices& services )
    {
        // On a failed allocation this returns null before anything is written.
        InteractionSystem* pSystem = newObject< InteractionSystem >( pAllocator, "new:InteractionSystem" );
        if( pSystem == nullptr )
        {
            return nullptr;
        }
        pSystem->services = services;
        // Every tick reads 0 until the first update.
        for( uint32_t& tick : pSystem->participantTicks )
        {
            tick = 0u;
        }
        for( uint32_t index = 0u; index < InteractionSlotCount; ++index )
        {
            InteractionSlot& slot = pSystem->slots[ index ];
            // Generation 0 in a fresh slot: its first use hands out generation 1.
            slot = InteractionSlot{};
            slot.type = InteractionTypeIndexNone;
            slot.host = InvalidEntityId;
            slot.guest = InvalidEntityId;
        }
        return pSystem;
    }

    void InteractionSystem::destroy( MemoryAllocator* pAllocator, InteractionSystem* pSystem )
    {
        MemoryAllocator::deleteObject( pAllocator, pSystem );
    }

    InteractionSlot* InteractionSystem::findSlot( InteractionHandle handle )
    {
        // The slot bits reach 1023 but the pool has 128 slots: a handle a client sends may name any of them.
        const uint32_t index = handle & InteractionHandleSlotMask;
        // Rejects invalidated handles (generation bits all set) and slot bits past the 128 slots.
        // For example, 0x0405 names slot 5, generation 1.
        if( handle >= InvalidInteractionHandle || index >= InteractionSlotCount )
        {
            return nullptr;
        }
        InteractionSlot* pSlot = &slots[ index ];
        // The whole handle must match, so a handle from an earlier use of the slot, with an older
        // generation, finds nothing.
        return pSlot->used != 0u && pSlot->handle == handle ? pSlot : nullptr;
    }

    uint32_t InteractionSystem::countUsedSlots() const
    {
        uint32_t count = 0u;
        for( const InteractionSlot& slot : slots )
        {
            count += slot.used != 0u ? 1u : 0u;
        }
        return count;
    }

    void InteractionSystem::update( const uint32_t ( &playerTicks )[ MaxPlayerCount ], uint32_t serverTick )
    {
        for( uint32_t entry = 0u; entry < InteractionHostParticipant; ++entry )
        {
            // No player may run ahead of the server: a player tick of 510 on server tick 505
            // counts as 505.
            participantTicks[ entry ] = playerTicks[ entry ] < serverTick ? playerTicks[ entry ] : serverTick;
        }
        // All ticks are filled in before the slots are walked, so every step in this tick compares
        // against the same values.
        participantTicks[ InteractionHostParticipant ] = serverTick;
        for( InteractionSlot& slot : slots )
        {
            if( slot.used == 0u )
            {
                continue;
            }
            // The order matters: the refresh can make the host or players leave, the advance then
            // applies what follows from that, and only after both is the slot checked for being
            // done.
            refreshSlot( this, &slot );
            advanceInteractionStates( this, &slot );
            if( isSlotDone( *this, slot ) )
            {
                freeSlot( &slot );
            }
        }
    }

    void advanceInteractionStates( InteractionSystem* pSystem, InteractionSlot* pSlot )
    {
        const uint32_t hostEntry = getEntry( pSlot->host );
        // Each round runs the participant steps and then the host step. A host step that a
        // participant step enables is taken in the same round, while a participant's reaction to a
        // host change comes in the next round; the loop stops at the first round that changes
        // nothing.
        for( uint32_t round = 0u; round < AdvanceRoundLimit; ++round )
        {
            bool changed = false;
            advanceParticipants( *pSystem, pSlot, hostEntry, &changed );
            advanceHost( *pSystem, pSlot, hostEntry, &changed );
            if( !changed )
            {
                return;
            }
        }
    }

    InteractionHandle createInteraction( InteractionSystem* pSystem, EntityId host, uint32_t interactionTypeId,
                                         InteractionMode mode )
    {
        const InteractionSystemServices& services = pSystem->services;
        uint32_t typeIndex = services.typeCount;
        // The first matching id wins, so duplicates in the list resolve to the lowest position.
        for( uint32_t index = 0u; index < services.typeCount; ++index )
        {
            if( services.pTypes[ index ] == interactionTypeId )
            {
                typeIndex = index;
                break;
            }
        }
        // The slot's type byte holds 0 to 254.
        if( typeIndex >= services.typeCount || typeIndex >= InteractionTypeIndexNone )
        {
            return InvalidInteractionHandle;
        }
        InteractionSlot* pSlot = nullptr;
        uint32_t slotIndex = 0u;
        // The lowest free slot is taken, and the call fails when all 128 are used.
        for( ; slotIndex < InteractionSlotCount; ++slotIndex )
        {
            if( pSystem->slots[ slotIndex ].used == 0u )
            {
                pSlot = &pSystem->slots[ slotIndex ];
                break;
            }
        }
        if( pSlot == nullptr )
        {
            return InvalidInteractionHandle;
        }
        // The generation is derived from the handle left by the slot's previous use. For example,
        // old generation 62 gives 0, because generation 63 would produce handles of 0xFC00 and
        // above, which mean none.
        const uint32_t oldGeneration = uint32_t( pSlot->handle ) >> 10u;
        const uint32_t generation = oldGeneration + 1u < InteractionGenerationLimit ? oldGeneration + 1u : 0u;
        pSlot->used = 1u;
        // Example: slot 5 with generation 1 gives 0x0405.
        pSlot->handle = InteractionHandle( ( generation << 10u ) | slotIndex );
        pSlot->host = host;
        pSlot->type = uint8_t( typeIndex );
        pSlot->mode = mode;
        // Players whose ticks lag the server start in None and see the offer once their tick
        // reaches this value.
        pSlot->startTick = getServerTick( *pSystem );
        pSlot->offerEndTick = InteractionTickNone;
        pSlot->endTick = InteractionTickNone;
        pSlot->guest = InvalidEntityId;
        pSlot->position = Vector3{ 0.0f, 0.0f, 0.0f, 0.0f };
        pSlot->orientation = Quaternion{ 0.0f, 0.0f, 0.0f, 1.0f };
        const uint32_t hostEntry = getEntry( host );
        // Without a provider or a transform, the slot keeps the origin placement until a later
        // refresh succeeds.
        if( services.pPositionProvider != nullptr )
        {
            Vector3 position = {};
            Quaternion orientation = {};
            if( services.pPositionProvider->getEntityTransform( &position, &orientation, host,
                                                                 pSystem->participantTicks[ hostEntry ] ) )
            {
                pSlot->position = position;
                pSlot->orientation = orientation;
            }
        }
        for( InteractionParticipant& participant : pSlot->participants )
        {
            resetParticipant( &participant );
        }
        // Only the host's entry starts Offered. The advance below at once moves to Offered every
        // player whose tick is already at startTick.
        pSlot->participants[ hostEntry ].state = InteractionParticipantState_Offered;
        pSlot->participants[ hostEntry ].entity = host;
        advanceInteractionStates( pSystem, pSlot );
        return pSlot->handle;
    }

    void leaveInteraction( InteractionSystem* pSystem, InteractionHandle* pHandle, EntityId entity )
    {
        InteractionSlot* pSlot = pSystem->findSlot( *pHandle );
        if( pSlot == nullptr )
        {
            return;
        }
        // The entry is marked Left even if the entity never took part.
        pSlot->participants[ getEntry( entity ) ].state = InteractionParticipantState_Left;
        // A bystander's leave changes only its own entry. If that leaves an Exclusive host with no
        // requester, the advance reopens the offer in advanceChoosingHost.
        if( entity != pSlot->guest && entity != pSlot->host )
        {
            advanceInteractionStates( pSystem, pSlot );
            return;
        }
        const uint32_t serverTick = getServerTick( *pSystem );
        // Closing the offer sends the remaining Offered players away once they reach this tick,
        // and the end tick lets Running entries finish and the slot be freed.
        stampTick( &pSlot->offerEndTick, serverTick );
        stampTick( &pSlot->endTick, serverTick );
        advanceInteractionStates( pSystem, pSlot );
        *pHandle = invalidateInteractionHandle( *pHandle );
    }

    void markInteractionParticipantLeft( InteractionSystem* pSystem, InteractionHandle* pHandle, EntityId entity )
    {
        InteractionSlot* pSlot = pSystem->findSlot( *pHandle );
        if( pSlot == nullptr )
        {
            return;
        }
        // Unlike leaveInteraction, this stamps only endTick and invalidates the handle whichever
        // entity leaves.
        pSlot->participants[ getEntry( entity ) ].state = InteractionParticipantState_Left;
        stampTick( &pSlot->endTick, getServerTick( *pSystem ) );
        advanceInteractionStates( pSystem, pSlot );
        *pHandle = invalidateInteractionHandle( *pHandle );
    }

    void leaveInteractionAndAdvance( InteractionSystem* pSystem, InteractionHandle* pHandle, EntityId host,
                                     EntityId* pRememberedGuest, bool playerNear )
    {
        InteractionSlot* pSlot = pSystem->findSlot( *pHandle );
        if( pSlot == nullptr )
        {
            return;
        }
        InteractionParticipant& entry = pSlot->participants[ getEntry( host ) ];
        // Accepted becomes Running by direct assignment, without setState or an advance.
        if( entry.state == InteractionParticipantState_Accepted )
        {
            *pRememberedGuest = pSlot->guest;
            entry.state = InteractionParticipantState_Running;
        }
        else if( entry.state == InteractionParticipantState_Finished )
        {
            // The host's departure stamps the end so the slot can be freed once every
            // participant's tick reaches it.
            entry.state = InteractionParticipantState_Left;
            stampTick( &pSlot->endTick, getServerTick( *pSystem ) );
            advanceInteractionStates( pSystem, pSlot );
            *pHandle = invalidateInteractionHandle( *pHandle );
            *pRememberedGuest = InvalidEntityId;
        }
        else if( !playerNear )
        {
            // Any other state is left alone while a player is near. With none near, the host ends
            // the interaction through leaveInteraction, and since it is the host, its handle is
            // invalidated.
            leaveInteraction( pSystem, pHandle, host );
        }
    }

    void markInteractionParticipantRunning( InteractionSystem* pSystem, InteractionHandle handle, EntityId entity )
    {
        InteractionSlot* pSlot = pSystem->findSlot( handle );
        if( pSlot != nullptr )
        {
            // Set directly, with no advance; Running becomes Finished in a later advance, once
            // every tick reaches endTick.
            pSlot->participants[ getEntry( entity ) ].state = InteractionParticipantState_Running;
        }
    }

    void takeInteractionOffer( InteractionSystem* pSystem, InteractionHandle handle, EntityId player )
    {
        InteractionSlot* pSlot = pSystem->findSlot( handle );
        if( pSlot == nullptr )
        {
            return;
        }
        State state = pSlot->mode == InteractionMode_Exclusive ? InteractionParticipantState_Requested
                                                               : InteractionParticipantState_Accepted;
        const InteractionSystemServices& services = pSystem->services;
        const ImpactDescription* pCheck = services.pEntityConfigProvider != nullptr
                                              ? services.pEntityConfigProvider->getInteractionCheckImpact( pSlot->host )
                                              : nullptr;
        // The check runs only when both an impact and an impact system exist; a refusal turns the
        // take into a leave.
        if( pCheck != nullptr && services.pImpactSystem != nullptr &&
            !services.pImpactSystem->executeImpactOnce( player, pSlot->host, player, pCheck, nullptr,
                                                        impactsystem::InvalidImpactId, CurrentTransformKey, nullptr,
                                                        0u ) )
        {
            state = InteractionParticipantState_Left;
        }
        const uint32_t entry = getEntry( player );
        InteractionParticipant& participant = pSlot->participants[ entry ];
        // An entry that has not seen the offer, or that has already acted on it, ignores the take.
        if( participant.state == InteractionParticipantState_Offered )
        {
            participant.state = state;
            // This tick orders the requesters in advanceChoosingHost.
            participant.tick = pSystem->participantTicks[ entry ];
            participant.entity = player;
        }
        // In FakeForAll mode, a host whose offer is open accepts this player within this same
        // call.
        advanceInteractionStates( pSystem, pSlot );
    }

    void noteInteractionOfferSeen( InteractionSystem* pSystem, InteractionHandle handle, EntityId player,
                                   uint32_t tick )
    {
        InteractionSlot* pSlot = pSystem->findSlot( handle );
        // Only player ids 0 to 3 have an entry of their own.
        if( pSlot == nullptr || player >= InteractionHostParticipant )
        {
            return;
        }
        // The same tick the next update will confirm for the player: its input's, never ahead of the server.
        const uint32_t serverTick = getServerTick( *pSystem );
        // Example: with startTick 500, server tick 520, the player's pool tick at 490 and a
        // request from tick 505, seen is 505. The entry becomes Offered now rather than once the
        // player's pool tick reaches 500.
        const uint32_t seen = tick < serverTick ? tick : serverTick;
        InteractionParticipant& participant = pSlot->participants[ player ];
        if( participant.state == InteractionParticipantState_None && seen >= pSlot->startTick )
        {
            participant.state = InteractionParticipantState_Offered;
        }
    }

    EntityId getInteractionHostEntity( InteractionSystem* pSystem, InteractionHandle handle )
    {
        const InteractionSlot* pSlot = pSystem->findSlot( handle );
        return pSlot != nullptr ? pSlot->host : InvalidEntityId;
    }

    EntityId getInteractionExclusiveEntity( InteractionSystem* pSystem, InteractionHandle handle )
    {
        const InteractionSlot* pSlot = pSystem->findSlot( handle );
        return pSlot != nullptr ? pSlot->guest : InvalidEntityId;
    }

    InteractionParticipantState getInteractionParticipantState( InteractionSystem* pSystem, InteractionHandle handle,
                                                                EntityId entity )
    {
        const InteractionSlot* pSlot = pSystem->findSlot( handle );
        if( pSlot == nullptr )
        {
            return InteractionParticipantState_None;
        }
        const uint32_t state = pSlot->participants[ getEntry( entity ) ].state;
        // A Left entry reads as None, the same as an unknown handle, so callers see a departed
        // participant as no longer in the interaction.
        return state == InteractionParticipantState_Left ? InteractionParticipantState_None : State( state );
    }
}  // namespace quor
