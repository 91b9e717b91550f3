#pragma once

// Interactions: an offer that an entity (the host) makes to the players around it, which one player or every player
// can take. Each island has one pool of 128 slots. Both sides act only through the operations below and read the
// states of the participant entries; the automatic steps between those states wait until every participant's
// confirmed tick has passed the tick at which a step was taken, so that every client has seen it.
//
// Participants are identified by min(entity id, 4): the players have the entity ids 0 to 3 and use entries 0 to 3;
// every other entity (the host, in practice) uses entry 4, whose tick is the server's current tick.

#include "entity/sources/global/component_types.h"
#include "entity/sources/global/player_count.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class EntityConfigProvider;
    class MemoryAllocator;
    class PositionProvider;
    struct ImpactSystem;

    // Bits 0 to 9 the slot index, bits 10 to 15 the generation; any value of 0xFC00 and above means none.
    using InteractionHandle = uint16_t;
    constexpr InteractionHandle InvalidInteractionHandle = 0xFC00u;
    constexpr uint16_t InteractionHandleSlotMask = 0x3FFu;
    constexpr uint32_t InteractionGenerationLimit = 63u;

    // Keeps the slot bits and sets the generation bits, so the holder can still tell which slot it held.
    constexpr InteractionHandle invalidateInteractionHandle( InteractionHandle handle )
    {
        return InteractionHandle( ( handle & InteractionHandleSlotMask ) | InvalidInteractionHandle );
    }

    constexpr uint32_t InteractionSlotCount = 128u;
    constexpr uint32_t InteractionParticipantCount = 5u;
    constexpr uint32_t InteractionHostParticipant = MaxPlayerCount;  // the entry of every entity that is not a player
    // How far a player's confirmed tick may hold the island's interaction steps back (3 s of ticks).
    constexpr uint32_t InteractionPlayerTickLagLimit = 90u;

    // The tick a player on the island takes part with: its confirmed tick, but a client that has confirmed none yet
    // (it never sent input) follows the server, and one that lags further than the limit counts as that far behind,
    // so that one silent client does not stall every interaction of the island.
    constexpr uint32_t getInteractionPlayerTick( uint32_t confirmedTick, uint32_t serverTick )
    {
        if( confirmedTick == 0u || confirmedTick >= serverTick )
        {
            return serverTick;
        }
        return serverTick - confirmedTick > InteractionPlayerTickLagLimit ? serverTick - InteractionPlayerTickLagLimit
                                                                          : confirmedTick;
    }
    constexpr uint32_t InteractionTickNone = 0xFFFFFFFFu;
    constexpr uint8_t InteractionTypeIndexNone = 255u;
    // An ended interaction whose participants have not all left is freed this many ticks (30 s) after everybody
    // has seen its end: a participant whose tree never leaves must not hold the slot for the server's lifetime.
    constexpr uint32_t InteractionLingerTicks = 900u;

    enum InteractionMode : uint32_t
    {
        InteractionMode_FakeForAll = 1,  // any participant may take it
        InteractionMode_Exclusive = 2,   // one participant is chosen
    };

    enum InteractionParticipantState : uint32_t
    {
        InteractionParticipantState_None = 0,
        InteractionParticipantState_Unseen = InteractionParticipantState_None,  // the client has not seen the offer
        InteractionParticipantState_Offered = 1,  // has seen the offer; the host's own entry starts here
        InteractionParticipantState_Requested = 2,  // took an exclusive offer, awaits the host's choice
        InteractionParticipantState_Accepted = 3,
        InteractionParticipantState_Running = 4,
        InteractionParticipantState_Finished = 5,
        InteractionParticipantState_Left = 6,
    };

    struct InteractionParticipant
    {
        uint32_t tick;    // the participant's tick when it took the offer; InteractionTickNone none
        uint16_t entity;  // InvalidEntityId none
        uint32_t state;   // InteractionParticipantState
    };
    static_assert( sizeof( InteractionParticipant ) == 12u );

    struct InteractionSlot
    {
        uint8_t used;
        uint16_t handle;
        uint16_t host;
        uint8_t type;   // position of the type id in the island's type list; 255 while free
        uint32_t mode;  // InteractionMode
        Vector3 position;        // the host's, refreshed each tick
        Quaternion orientation;  // likewise
        uint32_t startTick;
        uint32_t offerEndTick;  // the host accepted someone, or the host or the accepted guest left
        uint32_t endTick;
        uint16_t guest;  // the accepted participant's entity; InvalidEntityId none
        InteractionParticipant participants[ InteractionParticipantCount ];
    };
    static_assert( sizeof( InteractionSlot ) == 128u );
    static_assert( offsetof( InteractionSlot, handle ) == 2u && offsetof( InteractionSlot, host ) == 4u &&
                   offsetof( InteractionSlot, type ) == 6u && offsetof( InteractionSlot, mode ) == 8u &&
                   offsetof( InteractionSlot, position ) == 16u && offsetof( InteractionSlot, orientation ) == 32u &&
                   offsetof( InteractionSlot, startTick ) == 48u && offsetof( InteractionSlot, offerEndTick ) == 52u &&
                   offsetof( InteractionSlot, endTick ) == 56u && offsetof( InteractionSlot, guest ) == 60u &&
                   offsetof( InteractionSlot, participants ) == 64u );

    struct InteractionSystemServices
    {
        ImpactSystem* pImpactSystem;                // runs a host's acceptance check; null: none is run
        PositionProvider* pPositionProvider;        // places the interactions; null: never refreshed
        EntityConfigProvider* pEntityConfigProvider;  // gives the acceptance check; null: none
        const uint32_t* pTypes;                     // the island's InteractionTypeId list
        uint32_t typeCount;
    };

    struct InteractionSystem
    {
        InteractionSystemServices services;
        // Entries 0 to 3 the players' confirmed ticks, entry 4 the server's current tick.
        uint32_t participantTicks[ InteractionParticipantCount ];
        InteractionSlot slots[ InteractionSlotCount ];

        // Allocated "new:InteractionSystem"; null without memory.
        static InteractionSystem* create( MemoryAllocator* pAllocator, const InteractionSystemServices& services );
        static void destroy( MemoryAllocator* pAllocator, InteractionSystem* pSystem );

        // Once per island tick: the players' confirmed ticks (an absent player's entry passes the server's tick;
        // none runs ahead of it), then every live slot's host transform (a host without one leaves), its
        // participants (a player whose entity is gone leaves), its states, and frees the slots that are done.
        void update( const uint32_t ( &playerTicks )[ MaxPlayerCount ], uint32_t serverTick );

        // The slot of a live handle; null otherwise.
        InteractionSlot* findSlot( InteractionHandle handle );
        uint32_t countUsedSlots() const;
    };

    InteractionHandle createInteraction( InteractionSystem* pSystem, EntityId host, uint32_t interactionTypeId,
                                         InteractionMode mode );
    // A participant that is neither host nor guest keeps its handle; the host or the guest ends the interaction
    // and its handle is invalidated.
    void leaveInteraction( InteractionSystem* pSystem, InteractionHandle* pHandle, EntityId entity );
    void markInteractionParticipantLeft( InteractionSystem* pSystem, InteractionHandle* pHandle, EntityId entity );
    void markInteractionParticipantRunning( InteractionSystem* pSystem, InteractionHandle handle, EntityId entity );
    // A player takes the offer: Requested (Exclusive) or Accepted (FakeForAll), Left when the host's acceptance
    // check refuses; only an entry in state Offered changes.
    void takeInteractionOffer( InteractionSystem* pSystem, InteractionHandle handle, EntityId player );
    // A player's request names an offer from the input of the given tick: the player's entry that has not seen the
    // offer yet (None) becomes Offered when that tick (no later than the server's) has reached the offer's start.
    // The island takes a lagging client's inputs in bursts, so the tick the pool last confirmed for the player can
    // lie before an offer whose handle the request already names; the request must not be lost for that.
    void noteInteractionOfferSeen( InteractionSystem* pSystem, InteractionHandle handle, EntityId player,
                                   uint32_t tick );
    EntityId getInteractionHostEntity( InteractionSystem* pSystem, InteractionHandle handle );
    EntityId getInteractionExclusiveEntity( InteractionSystem* pSystem, InteractionHandle handle );
    // 0 (None) for a handle that is not live and for an entry that has left.
    InteractionParticipantState getInteractionParticipantState( InteractionSystem* pSystem, InteractionHandle handle,
                                                                EntityId entity );

    // The host step of a non-player character over its own entry: an accepted entry remembers the guest and starts
    // running; a finished one leaves (the end stamped, the handle and the remembered guest become none); otherwise
    // the character leaves once no player is near it.
    void leaveInteractionAndAdvance( InteractionSystem* pSystem, InteractionHandle* pHandle, EntityId host,
                                     EntityId* pRememberedGuest, bool playerNear );

    // Repeats the automatic participant and host steps on the slot until no state changes.
    void advanceInteractionStates( InteractionSystem* pSystem, InteractionSlot* pSlot );
}  // namespace quor
