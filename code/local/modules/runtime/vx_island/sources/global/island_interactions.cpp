/*
 * Picks the live interactions nearest a position and writes them into a client message, nearest
 * first, up to the message's limit. Slots are filtered and measured into a local candidate list,
 * which is stably sorted by distance. The first candidates are then copied into the message,
 * together with the state of the entity's own participant entry.
 */
#include "vx_island/sources/global/island_interactions.h"

#include "behaviortree/sources/global/interaction.h"
#include "vx_world_sync/sources/global/world_state.h"

#include <algorithm>
#include <cmath>

namespace quor
{
    void writeNearestInteractions( const InteractionSystem& system, ServerToClient* pMessage, EntityId entity,
                                   const Vector3& position )
    {
        struct Candidate
        {
            float distance;
            uint32_t slot;
        };
        // Sized by the slot count, so every slot can become a candidate and count can never run
        // past the array.
        Candidate candidates[ InteractionSlotCount ];
        uint32_t count = 0u;
        for( uint32_t index = 0u; index < InteractionSlotCount; ++index )
        {
            const InteractionSlot& slot = system.slots[ index ];
            // A slot is skipped when it is unused, when its handle is at or above the invalid
            // handle, or when the handle's slot bits do not point back at this index.
            if( slot.used == 0u || slot.handle >= InvalidInteractionHandle ||
                ( slot.handle & InteractionHandleSlotMask ) != index )
            {
                continue;
            }
            const float dx = slot.position.x - position.x;
            const float dy = slot.position.y - position.y;
            const float dz = slot.position.z - position.z;
            const float distance = std::sqrt( dx * dx + dy * dy + dz * dz );
            // A position that is not a number sorts last rather than breaking the order of the others.
            candidates[ count++ ] = Candidate{ std::isnan( distance ) ? INFINITY : distance, index };
        }
        // Stable: equal distances stay in slot order.
        std::stable_sort( candidates, candidates + count,
                          []( const Candidate& a, const Candidate& b ) { return a.distance < b.distance; } );
        // With more live slots than MaxInteractions, only the nearest ones are written. With
        // fewer, all of them are written and the count says how many.
        const uint32_t written = std::min( count, ServerToClient::MaxInteractions );
        // An entity id at or past InteractionHostParticipant reads the host participant's entry
        // instead, which keeps the index no higher than InteractionHostParticipant.
        const uint32_t entry = entity < InteractionHostParticipant ? entity : InteractionHostParticipant;
        for( uint32_t index = 0u; index < written; ++index )
        {
            const InteractionSlot& slot = system.slots[ candidates[ index ].slot ];
            InteractionProtocolData& data = pMessage->interactions[ index ];
            data.hostId = slot.host;
            data.acceptedGuestId = slot.guest;
            data.handle = slot.handle;
            data.typeIndex = slot.type;
            // An interaction without an end tick is reported as still offered.
            data.isOffered = slot.endTick == InteractionTickNone;
            data.isFinalized = slot.participants[ entry ].state == InteractionParticipantState_Left;
            // Any guest set on the slot counts as accepted by the host.
            data.wasAcceptedByHost = slot.guest != InvalidEntityId;
            data.startTime = slot.startTick;
        }
        pMessage->interactionCount = written;
    }
}  // namespace quor
