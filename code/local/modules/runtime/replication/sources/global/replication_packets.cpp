/*
 * Writes a client's entity packets for the ReplicationWriter. Each call first picks candidates,
 * either by walking every slot or only the client's pending-slot bitmap, and scores each one with
 * computePriority. Linked entities are joined into one group, which also collects the parents each
 * member depends on. Groups are then ordered: top groups by dependency first, the rest by priority
 * through a sort or a lazily popped heap. These steps fill pGroups, pGroupOrder, pSortKeys,
 * orderedGroupCount and heapGroupCount, which buildPackets reads while writing up to
 * MaxPacketsPerCall packets. Each written message is recorded under its packet id and index so
 * that later acknowledgements can be matched to it.
 */
#include "replication/sources/global/replication_writer.h"

#include "base/sources/global/trace.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quor
{
    // When set, comparePriority traces the reason for each decision it makes.
    bool g_replicationPriorityTrace = false;

    namespace
    {
        // Added to the sent-message list's capacity when it is full; recordSentMessage rounds the
        // result up to a multiple of 8.
        constexpr uint64_t SentMessageGrowthStep = 8u;
        float elapsedSeconds( uint32_t serverTime, uint32_t then )
        {
            // The subtraction is unsigned, so the elapsed ticks stay correct across a wrap of the
            // server time. For example, then = 0xfffffffe and serverTime = 2 give 4 ticks.
            return float( serverTime - then ) / ReplicationTicksPerSecond;
        }

        bool listsParent( const EntityPriorityGroup& group, EntityId id )
        {
            for( uint64_t index = 0u; index < group.parentCount; ++index )
            {
                if( group.parents[ index ] == id )
                {
                    return true;
                }
            }
            return false;
        }

        // True when any entity of other is named among withParents' parents, that is, when
        // withParents depends on something other contains.
        bool parentsNameAnEntityOf( const EntityPriorityGroup& withParents, const EntityPriorityGroup& other )
        {
            for( uint64_t index = 0u; index < other.entityCount; ++index )
            {
                if( listsParent( withParents, other.entities[ index ]->entityId ) )
                {
                    return true;
                }
            }
            return false;
        }

        void rewindAfterOverflow( BitWriteStream* pWriter, uint64_t position )
        {
            // Moves the write head back to the end of the last complete message and clears the
            // overflow, so the packet can still be closed and sent.
            pWriter->bitPosition = position;
            pWriter->overflow = false;
            pWriter->windowEnd = 0u;  // the kept word copy may hold the cut-off message's bits
        }
    }

    namespace
    {
        // Starts the load of a field of an object that may be none (a prefetch of a low address never faults).
        void prefetchField( const void* pObject, size_t offset )
        {
            // The offset is added as an integer rather than by pointer arithmetic, so a null
            // object yields a low address without pointer arithmetic on null.
            __builtin_prefetch( reinterpret_cast< const void* >( reinterpret_cast< uintptr_t >( pObject ) + offset ) );
        }

        // What writing an entity's update reads first: its state history and its image, once it is a candidate.
        void prefetchWriteSources( const SendTransportBufferComponent* pSend )
        {
            if( pSend != nullptr )
            {
                __builtin_prefetch( pSend->pStateHistory );
                __builtin_prefetch( pSend->pBuffer );
            }
        }

        // What the next group's updates read of their histories: the client's ids and the base of its delta.
        void prefetchWriteHistories( const EntityPriorityGroup& group, uint32_t client )
        {
            for( uint64_t member = 0u; member < group.entityCount; ++member )
            {
                const SendTransportBufferComponent* pSend = group.entities[ member ]->description.pSendBuffer;
                const CompressedStateSender* pHistory = pSend != nullptr ? pSend->pStateHistory : nullptr;
                if( pHistory != nullptr )
                {
                    __builtin_prefetch( &pHistory->pClientIds[ client ] );
                    __builtin_prefetch( pHistory->pNewest );
                    // pAcknowledgedStates is only indexed below MaxPlayerCount, so a client index
                    // at or above it skips that prefetch.
                    if( client < MaxPlayerCount )
                    {
                        __builtin_prefetch( pHistory->pAcknowledgedStates[ client ] );
                    }
                }
            }
        }
    }

    // Sets record.priority for one client, where 0 means nothing to send now. The score is a base
    // for the state, plus 10 per tick since the last send, plus up to 160 for nearness to the
    // reference position, plus the class bonus.
    void ReplicationWriter::computePriority( EntityReplicationState* pState, uint32_t client,
                                             float minimumResendInterval, const Vector3& referencePosition,
                                             uint32_t serverTime )
    {
        ReplicationClientRecord& record = pState->records[ client ];
        const SendTransportBufferComponent* pSend = pState->description.pSendBuffer;
        // The resend delay is never below 0.125 s. For example, a minimum interval of 0.2 gives
        // 0.21, and one of 0.05 gives 0.125.
        const float resendAfter = std::max( 0.125f, minimumResendInterval + 0.01f );
        float base = 0.0f;
        switch( record.state )
        {
            case ReplicationClientState_CreatePending:
            case ReplicationClientState_DestroyPending:
            // Removal messages for visibility and shut-down removals travel like destroys.
            case ReplicationClientState_RemovePending:
            case ReplicationClientState_ShutdownPending:
                base = 100.0f;
                break;
            case ReplicationClientState_Created:
            case ReplicationClientState_CreateSent:
                if( pSend != nullptr )
                {
                    // The client has acknowledged the current image, so there is nothing to send.
                    if( pSend->crc == record.acknowledgedImageCrc )
                    {
                        record.priority = 0u;  // nothing new
                        return;
                    }
                    if( pSend->crc == record.lastSentImageCrc &&
                        !( elapsedSeconds( serverTime, record.lastSendTime ) > resendAfter ) )
                    {
                        record.priority = 0u;  // sent, not yet acknowledged, not yet due again
                        return;
                    }
                    base = 0.0f;
                }
                else
                {
                    if( !( elapsedSeconds( serverTime, record.creationSendTime ) > resendAfter ) )
                    {
                        record.priority = 0u;
                        return;
                    }
                    base = 100.0f;
                }
                break;
            // Any other state, such as inactive, removed, destroyed or shut down, never sends.
            default:
                record.priority = 0u;
                return;
        }
        float value = base + 10.0f * float( serverTime - record.lastSendTime );
        if( pState->description.pPosition != nullptr )
        {
            const Vector3& position = *pState->description.pPosition;
            const float dx = position.x - referencePosition.x;
            const float dy = position.y - referencePosition.y;
            const float dz = position.z - referencePosition.z;
            const float distanceSquared = dx * dx + dy * dy + dz * dz;
            // Only distances under 20 units count, with squared distance capped at 400. For
            // example, an entity 10 units away gives 0.4 × (400 − 100) = 120, while one 30 units
            // away adds nothing.
            value += 0.4f * ( 400.0f - std::min( distanceSquared, 400.0f ) );
        }
        switch( pState->priorityClass )
        {
            case ReplicationPriority_Low:
                value -= 50.0f;
                break;
            case ReplicationPriority_Normal:
                break;
            case ReplicationPriority_High:
                value += 100.0f;
                break;
            case ReplicationPriority_Highest:
                value += 1000.0f;
                break;
            default:
                // A class outside the enum is treated as fatal instead of being scored.
                componentSystemFatal( "replication priority class outside its enum", pState->priorityClass );
        }
        // 4294967040 is 2^32 − 256, the largest float below 2^32, so the conversion stays in
        // range. For example, a pending entity with base 100, 5 ticks since its last send, 10
        // units away and of High class scores 100 + 50 + 120 + 100 = 370. A Low entity scoring 40
        // before its class drops to −10 and is clamped to 0, so it is not sent.
        record.priority = value > 0.0f && value < 4294967040.0f ? uint32_t( value ) : ( value > 0.0f ? 0xffffff00u : 0u );
    }

    // Collects into the group the ids the entity depends on, directly or through a chain. The
    // entity's own dependencyCount only decides whether the walk runs; the pairs come from the
    // writer's pDependencies list.
    void ReplicationWriter::addParents( EntityPriorityGroup* pGroup, EntityId id )
    {
        const EntityReplicationState* pState = findEntityOrNone( id );
        if( pState == nullptr || pState->dependencyCount == 0u )
        {
            return;
        }
        // Set as soon as the entity has dependencies, even if the walk below ends up adding no
        // parent.
        pGroup->hasDependencies = 1u;
        // Depth first over dependent -> parent pairs; stops altogether at a parent the group already lists, and
        // when the group's parent list is full (a deeper chain then simply travels without its farthest parents).
        EntityId stack[ MaxGroupParents + 1u ];
        uint32_t depth = 0u;
        stack[ depth++ ] = id;
        while( depth != 0u )
        {
            const EntityId visiting = stack[ --depth ];
            // Every pair is scanned for each visited id, so the cost is the number of visited ids
            // times the number of pairs.
            for( uint32_t index = 0u; index < dependencyCount; ++index )
            {
                const ReplicationDependency pair = pDependencies[ index ];
                if( pair.dependent != visiting )
                {
                    continue;
                }
                if( listsParent( *pGroup, pair.parent ) )
                {
                    return;
                }
                if( pGroup->parentCount >= MaxGroupParents || depth >= MaxGroupParents )
                {
                    return;
                }
                // A parent is appended before it is visited, so its own parents follow it in the
                // list.
                pGroup->parents[ pGroup->parentCount++ ] = pair.parent;
                stack[ depth++ ] = pair.parent;
            }
        }
    }

    // A negative result puts first before second. Top groups always come before the others. Among
    // top groups, a group that depends on an entity of the other goes after it, and a group with
    // parents goes after one without. Among the rest, higher priority goes first. Zero means no
    // preference.
    int32_t ReplicationWriter::comparePriority( const EntityPriorityGroup& first, const EntityPriorityGroup& second )
    {
        const bool firstTop = first.isTopGroup();
        const bool secondTop = second.isTopGroup();
        // These ids are used only in the trace text; an empty group shows up as InvalidEntityId.
        const uint32_t firstId = first.entityCount != 0u ? first.entities[ 0 ]->entityId : InvalidEntityId;
        const uint32_t secondId = second.entityCount != 0u ? second.entities[ 0 ]->entityId : InvalidEntityId;
        auto reason = [ & ]( const char* pText ) {
            if( g_replicationPriorityTrace )
            {
                traceInfo( pText, firstId, secondId );
            }
        };
        if( firstTop != secondTop )
        {
            reason( firstTop ? "%u < %u, because left is a top group\n" : "%u > %u, because right is a top group\n" );
            return firstTop ? -1 : 1;
        }
        if( firstTop )
        {
            if( parentsNameAnEntityOf( first, second ) )
            {
                reason( "%u > %u, because of dependency to right side\n" );
                return 1;
            }
            if( parentsNameAnEntityOf( second, first ) )
            {
                reason( "%u < %u, because of dependency to left side\n" );
                return -1;
            }
            if( first.parentCount != 0u )
            {
                reason( "%u > %u, because left has parents\n" );
                return 1;
            }
            if( second.parentCount != 0u )
            {
                reason( "%u < %u, because right has parents\n" );
                return -1;
            }
            return 0;
        }
        if( first.priority != second.priority )
        {
            reason( first.priority > second.priority ? "%u > %u, because left has higher priority\n"
                                                     : "%u < %u, because right has higher priority\n" );
            return first.priority > second.priority ? -1 : 1;
        }
        return 0;
    }

    // Merges every group that shares a link bit with an earlier group into that earlier group. The
    // merge unions the entities and link masks and keeps the higher priority. It returns the new
    // group count, and the survivors keep their relative order.
    uint32_t ReplicationWriter::mergeLinkGroups( EntityPriorityGroup* pGroupList, uint32_t count )
    {
        for( uint32_t first = 0u; first < count; ++first )
        {
            EntityPriorityGroup& group = pGroupList[ first ];
            if( group.linkMask == 0u )
            {
                continue;  // merges with nothing: skipping it keeps the walk linear without links
            }
            uint32_t other = first + 1u;
            while( other < count )
            {
                EntityPriorityGroup& candidate = pGroupList[ other ];
                if( group.linkMask == 0u || ( group.linkMask & candidate.linkMask ) == 0u )
                {
                    ++other;
                    continue;
                }
                const uint64_t total = group.entityCount + candidate.entityCount;
                // If the merged group would exceed MaxGroupEntities, the pair is reported and left
                // as two separate groups.
                if( total > MaxGroupEntities )
                {
                    traceError( "[entitysystem] Merging link groups not possible, because we have %u linked entities, "
                                "but there is only space for %u\n",
                                uint32_t( total ), MaxGroupEntities );
                    ++other;
                    continue;
                }
                for( uint64_t index = 0u; index < candidate.entityCount; ++index )
                {
                    group.entities[ group.entityCount++ ] = candidate.entities[ index ];
                }
                group.linkMask |= candidate.linkMask;
                group.priority = std::max( group.priority, candidate.priority );
                // Closes the gap the merged group leaves by shifting the later groups down one
                // place.
                memmove( &pGroupList[ other ], &pGroupList[ other + 1u ],
                         sizeof( EntityPriorityGroup ) * ( count - other - 1u ) );
                --count;
                // The scan restarts because the grown mask may now match a group it already
                // passed. For example, with A of mask 1, B of mask 2 and C of mask 3, A takes C
                // and becomes mask 3, and the rescan then takes B.
                other = first + 1u;
            }
        }
        return count;
    }

    // Gives the complete order: the start step, then popping the whole heap.
    void ReplicationWriter::sortGroups( uint32_t count )
    {
        startGroupOrder( count );
        orderGroupsUpTo( count );
    }

    void ReplicationWriter::startGroupOrder( uint32_t count )
    {
        // Top groups first, ordered among themselves by dependency; the dependency order is no strict weak order,
        // so they go through an insertion sort, which stays inside the array whatever the comparator answers.
        uint32_t topCount = 0u;
        for( uint32_t index = 0u; index < count; ++index )
        {
            if( pGroups[ index ].isTopGroup() )
            {
                pGroupOrder[ topCount++ ] = uint16_t( index );
            }
        }
        for( uint32_t index = 1u; index < topCount; ++index )
        {
            const uint16_t moving = pGroupOrder[ index ];
            uint32_t at = index;
            // The insertion only moves past groups that compare strictly lower, so equal top
            // groups keep the order of the walk.
            while( at > 0u && comparePriority( pGroups[ moving ], pGroups[ pGroupOrder[ at - 1u ] ] ) < 0 )
            {
                pGroupOrder[ at ] = pGroupOrder[ at - 1u ];
                --at;
            }
            pGroupOrder[ at ] = moving;
        }
        // The rest by priority alone, as packed keys (priority above the group's inverted index, so equal priorities
        // keep the walk's order and no two keys are equal): a heap of them hands out the groups in the order a full
        // sort would give, and a tick that writes a few dozen of thousands of groups orders only those.
        uint64_t* pKeys = pSortKeys;
        uint32_t restCount = 0u;
        for( uint32_t index = 0u; index < count; ++index )
        {
            if( !pGroups[ index ].isTopGroup() )
            {
                const uint64_t priority = pGroups[ index ].priority;
                // Priority 300 at index 5, for example, packs to (300 << 16) | 0xfffa. A larger
                // key means higher priority, then a lower index. This packing requires indices
                // below 0x10000.
                pKeys[ restCount++ ] = ( ( priority < 0xffffffffu ? priority : 0xffffffffu ) << 16u ) |
                                       uint64_t( 0xffffu - index );
            }
        }
        // pGroupOrder[0 .. orderedGroupCount) is final; the top groups are final already at this
        // point.
        orderedGroupCount = topCount;
        heapGroupCount = 0u;
        // A few keys are sorted whole for less than the heap and its pops cost: the keys differ, so the order is
        // the heap's.
        constexpr uint32_t SortedWholeUpTo = 64u;
        if( restCount <= SortedWholeUpTo )
        {
            // Sorted in descending order, which is the order the heap would pop them in.
            std::sort( pKeys, pKeys + restCount, []( uint64_t first, uint64_t second ) { return first > second; } );
            for( uint32_t index = 0u; index < restCount; ++index )
            {
                // The index is recovered from the key's low 16 bits: 0xffff − 0xfffa gives 5.
                pGroupOrder[ orderedGroupCount++ ] = uint16_t( 0xffffu - ( pKeys[ index ] & 0xffffu ) );
            }
            return;
        }
        // std::make_heap builds a max-heap, so the highest key, the next group to write, is on
        // top.
        std::make_heap( pKeys, pKeys + restCount );
        heapGroupCount = restCount;
    }

    // Pops keys until count groups are ordered or the heap is empty. If count is already reached
    // it does nothing, so callers may ask for each step as they go.
    void ReplicationWriter::orderGroupsUpTo( uint32_t count )
    {
        while( orderedGroupCount < count && heapGroupCount != 0u )
        {
            // pop_heap moves the largest key to the end of the range, which after the decrement is
            // pSortKeys[heapGroupCount].
            std::pop_heap( pSortKeys, pSortKeys + heapGroupCount );
            --heapGroupCount;
            pGroupOrder[ orderedGroupCount++ ] = uint16_t( 0xffffu - ( pSortKeys[ heapGroupCount ] & 0xffffu ) );
        }
    }

    // True when the entity has nothing to send to this client until something changes, which lets
    // the pending-slot walk drop its bit.
    bool ReplicationWriter::isSettled( const EntityReplicationState& state, uint32_t client )
    {
        const ReplicationClientRecord& record = state.records[ client ];
        switch( record.state )
        {
            case ReplicationClientState_Inactive:
            case ReplicationClientState_Removed:
            case ReplicationClientState_Destroyed:
            case ReplicationClientState_ShutDown:
                return true;
            case ReplicationClientState_Created:
                // An entity without state sends nothing once created; one with state, nothing while the client
                // holds its image.
                return state.description.pSendBuffer == nullptr ||
                       state.description.pSendBuffer->crc == record.acknowledgedImageCrc;
            default:
                return false;  // creations, removals and what waits for a resend come due with time
        }
    }

    // Compares each slot's image CRC with the last CRC seen for that slot, and hands each slot
    // whose CRC changed to markSlot. Slots without a send buffer are skipped.
    void ReplicationWriter::markImageChanges()
    {
        const SendTransportBufferComponent* const* ppSend = ppSendOfSlot;
        uint32_t* pSeen = pSeenImageCrc;
        const uint32_t slotCount = usedSlotCount;
        // Every component lies on a line of its own: the loads are started well before they are needed.
        constexpr uint32_t PrefetchDistance = 16u;
        // The last 16 slots are visited without prefetching, so the prefetch index stays below
        // slotCount. For example, with 100 slots the first loop covers slots 0 to 83 and
        // prefetches up to slot 99.
        const uint32_t prefetchEnd = slotCount > PrefetchDistance ? slotCount - PrefetchDistance : 0u;
        auto visit = [ & ]( uint32_t slot ) {
            const SendTransportBufferComponent* pSend = ppSend[ slot ];
            if( pSend != nullptr )
            {
                const uint32_t crc = pSend->crc;
                if( crc != pSeen[ slot ] )
                {
                    pSeen[ slot ] = crc;
                    markSlot( slot );
                }
            }
        };
        uint32_t slot = 0u;
        for( ; slot < prefetchEnd; ++slot )
        {
            prefetchField( ppSend[ slot + PrefetchDistance ], offsetof( SendTransportBufferComponent, crc ) );
            visit( slot );
        }
        for( ; slot < slotCount; ++slot )
        {
            visit( slot );
        }
    }

    void ReplicationWriter::markImageChangesOnce( uint32_t serverTime )
    {
        // Several clients written in the same tick share one scan. hasScannedImages keeps the
        // first call from being skipped when imageScanTime happens to equal serverTime.
        if( hasScannedImages == 0u || imageScanTime != serverTime )
        {
            markImageChanges();
            imageScanTime = serverTime;
            hasScannedImages = 1u;
        }
    }

    // Filters the entity by its client state, scores it, and then either joins the first group
    // whose link mask overlaps its own or opens a new group. *pCount is updated only when the call
    // reaches its end.
    void ReplicationWriter::addCandidate( EntityPriorityGroup* pGroupList, uint32_t capacity, uint32_t* pCount,
                                          EntityReplicationState* pState, uint32_t client,
                                          float minimumResendInterval, uint32_t lastClientStateTime,
                                          const Vector3& referencePosition, uint32_t serverTime )
    {
        uint32_t count = *pCount;
        ReplicationClientRecord& record = pState->records[ client ];
        switch( record.state )
        {
            case ReplicationClientState_Destroyed:
            case ReplicationClientState_Inactive:
            case ReplicationClientState_Removed:
            case ReplicationClientState_ShutDown:
                return;
            case ReplicationClientState_CreateSent:
                // A sent creation waits at least the minimum interval plus 0.01 s. computePriority
                // then applies its own delay of at least 0.125 s.
                if( elapsedSeconds( serverTime, record.creationSendTime ) < minimumResendInterval + 0.01f )
                {
                    return;
                }
                break;
            case ReplicationClientState_Created:
                // An entity that has been created and has no state image has nothing further to
                // send.
                if( pState->description.pSendBuffer == nullptr )
                {
                    return;
                }
                break;
            case ReplicationClientState_CreatePending:
            case ReplicationClientState_DestroyPending:
            case ReplicationClientState_RemovePending:
            case ReplicationClientState_ShutdownPending:
                // A creation or removal goes out at most once per client state the island received: a client
                // that has sent no state yet receives none.
                if( record.lastSendTime >= lastClientStateTime )
                {
                    return;
                }
                break;
            default:
                return;
        }
        computePriority( pState, client, minimumResendInterval, referencePosition, serverTime );
        if( record.priority == 0u )
        {
            return;
        }
        EntityPriorityGroup* pGroup = nullptr;
        if( pState->linkMask != 0u )
        {
            // Only the first overlapping group is joined; groups that overlap each other through
            // different bits are joined later by mergeLinkGroups.
            for( uint32_t index = 0u; index < count; ++index )
            {
                if( ( pGroupList[ index ].linkMask & pState->linkMask ) != 0u )
                {
                    pGroup = &pGroupList[ index ];
                    break;
                }
            }
        }
        if( pGroup != nullptr )
        {
            // If the group is full, this entity is left out for this call.
            if( pGroup->entityCount >= MaxGroupEntities )
            {
                traceError( "[replicationwriter] entity priority group is full, please don't link so many "
                            "entities!\n" );
                return;
            }
            pGroup->entities[ pGroup->entityCount++ ] = pState;
            // A group's priority is the highest priority among its members.
            pGroup->priority = std::max< uint64_t >( pGroup->priority, record.priority );
            if( record.state == ReplicationClientState_CreatePending )
            {
                pGroup->mustCreate = 1u;
            }
        }
        else
        {
            if( count >= capacity )
            {
                // Once the list is full, later unlinked candidates are dropped for this call.
                // Slots are walked in order, so the higher slots are the ones that lose out.
                return;
            }
            prefetchWriteSources( pState->description.pSendBuffer );
            pGroup = &pGroupList[ count++ ];
            pGroup->entities[ 0 ] = pState;
            pGroup->entityCount = 1u;
            pGroup->linkMask = pState->linkMask;
            pGroup->priority = record.priority;
            pGroup->mustCreate = record.state == ReplicationClientState_CreatePending ||
                                         record.state == ReplicationClientState_DestroyPending
                                     ? 1u
                                     : 0u;
            pGroup->parentCount = 0u;
            pGroup->hasDependencies = 0u;
        }
        // Runs for every member, joined or new, so the parents of all members accumulate in one
        // group.
        addParents( pGroup, pState->entityId );
        if( pGroup->parentCount != 0u )
        {
            // Tells buildPackets whether the pending walk needs the dependency check.
            groupsHaveParents = 1u;
        }
        *pCount = count;
    }

    // Builds groups by visiting every used slot, skipping free ones, and then merges them and
    // orders all of them.
    uint32_t ReplicationWriter::buildPriorityGroups( EntityPriorityGroup* pGroupList, uint32_t capacity,
                                                     uint32_t client, float minimumResendInterval,
                                                     uint32_t lastClientStateTime, const Vector3& referencePosition,
                                                     uint32_t serverTime )
    {
        uint32_t count = 0u;
        groupsHaveParents = 0u;
        for( uint32_t slot = 0u; slot < usedSlotCount; ++slot )
        {
            EntityReplicationState* pState = &pStates[ slot ];
            if( pState->entityId != InvalidEntityId )
            {
                addCandidate( pGroupList, capacity, &count, pState, client, minimumResendInterval,
                              lastClientStateTime, referencePosition, serverTime );
            }
        }
        count = mergeLinkGroups( pGroupList, count );
        sortGroups( count );
        return count;
    }

    // Builds groups by visiting only the slots set in the client's row of the pending bitmap.
    // Stale bits and bits of settled entities are cleared along the way. It only starts the
    // ordering; buildPackets pops the rest of the heap as it needs groups.
    uint32_t ReplicationWriter::buildPendingGroups( uint32_t client, float minimumResendInterval,
                                                    uint32_t lastClientStateTime, const Vector3& referencePosition,
                                                    uint32_t serverTime )
    {
        markImageChangesOnce( serverTime );
        uint32_t count = 0u;
        groupsHaveParents = 0u;
        // Each client's row is pendingWordCount words long.
        uint64_t* pRow = &pPendingSlots[ client * pendingWordCount ];
        // One bit per used slot, rounded up to whole words: 130 slots give 3 words.
        const uint32_t wordCount = ( usedSlotCount + 63u ) / 64u;
        for( uint32_t word = 0u; word < wordCount; ++word )
        {
            uint64_t bits = pRow[ word ];
            // The visits read each entity's slot, its record for the client and its image's CRC: lines spread over
            // the island, whose loads overlap when they are all started first.
            for( uint64_t ahead = bits; ahead != 0u; ahead &= ahead - 1u )
            {
                // ctzll gives the lowest set bit, and ahead &= ahead − 1 clears it.
                const uint32_t slot = word * 64u + uint32_t( __builtin_ctzll( ahead ) );
                if( slot < usedSlotCount )
                {
                    const EntityReplicationState* pState = &pStates[ slot ];
                    __builtin_prefetch( pState );
                    __builtin_prefetch( &pState->records[ client ] );
                    __builtin_prefetch( &pState->priorityClass );
                    prefetchField( ppSendOfSlot[ slot ], offsetof( SendTransportBufferComponent, crc ) );
                    // The position's address is in the slot's first line: its load overlaps the others'.
                    __builtin_prefetch( pState->description.pPosition );
                }
            }
            while( bits != 0u )
            {
                const uint32_t bit = uint32_t( __builtin_ctzll( bits ) );
                bits &= bits - 1u;
                const uint32_t slot = word * 64u + bit;
                // The bit is cleared when it lies past the used slots or belongs to a freed slot.
                if( slot >= usedSlotCount || pStates[ slot ].entityId == InvalidEntityId )
                {
                    pRow[ word ] &= ~( uint64_t( 1u ) << bit );
                    continue;
                }
                EntityReplicationState* pState = &pStates[ slot ];
                // The walk over every entity would visit this one the same way (a settled one changes nothing
                // but its priority, which the walk sets to 0 too).
                addCandidate( pGroups, MaxPriorityGroups, &count, pState, client, minimumResendInterval,
                              lastClientStateTime, referencePosition, serverTime );
                // An unsettled entity keeps its bit even when it was not written, so the next call
                // visits it again.
                if( isSettled( *pState, client ) )
                {
                    pRow[ word ] &= ~( uint64_t( 1u ) << bit );
                }
            }
        }
        count = mergeLinkGroups( pGroups, count );
        startGroupOrder( count );
        return count;
    }

    // Reports to the trace a top group placed after a non-top group, and a group awaiting creation
    // that names as parent an entity whose group, also awaiting creation, sits at the same
    // position or later. If anything is reported, the whole order is printed. Returns whether
    // anything was reported.
    bool ReplicationWriter::checkDependencyOrder( const EntityPriorityGroup* pGroupList, const uint16_t* pOrder,
                                                  uint32_t count, uint32_t client ) const
    {
        bool reported = false;
        bool seenNonTop = false;
        for( uint32_t index = 0u; index < count; ++index )
        {
            const EntityPriorityGroup& group = pGroupList[ pOrder[ index ] ];
            if( !group.isTopGroup() )
            {
                seenNonTop = true;
            }
            else if( seenNonTop )
            {
                traceError( "[replicationstorage] Found a non-top element after a top element!\n" );
                reported = true;
            }
            // Only groups whose first entity awaits creation are checked; the states of the other
            // members are not examined.
            if( group.entityCount == 0u ||
                group.entities[ 0 ]->records[ client ].state != ReplicationClientState_CreatePending )
            {
                continue;
            }
            for( uint64_t parent = 0u; parent < group.parentCount; ++parent )
            {
                const EntityId parentId = group.parents[ parent ];
                for( uint32_t later = index; later < count; ++later )
                {
                    const EntityPriorityGroup& other = pGroupList[ pOrder[ later ] ];
                    if( other.entityCount == 0u ||
                        other.entities[ 0 ]->records[ client ].state != ReplicationClientState_CreatePending )
                    {
                        continue;
                    }
                    for( uint64_t member = 0u; member < other.entityCount; ++member )
                    {
                        if( other.entities[ member ]->entityId == parentId )
                        {
                            const char* pDependentName = group.entities[ 0 ]->description.pDebugName;
                            const char* pParentName = other.entities[ 0 ]->description.pDebugName;
                            traceError( "[replicationstorage] Found a dependent entity %u '%s' before the parent "
                                        "entity %u '%s'!\n",
                                        uint32_t( group.entities[ 0 ]->entityId ),
                                        pDependentName != nullptr ? pDependentName : "UNKNOWN", uint32_t( parentId ),
                                        pParentName != nullptr ? pParentName : "UNKNOWN" );
                            reported = true;
                        }
                    }
                }
            }
        }
        if( reported )
        {
            traceInfo( "Now printing entity priority array\n" );
            for( uint32_t index = 0u; index < count; ++index )
            {
                const EntityPriorityGroup& group = pGroupList[ pOrder[ index ] ];
                char line[ 1024 ];
                // snprintf returns the length it would have written, so used can pass the buffer
                // size on truncation. The guards stop further appends once that happens, so line +
                // used never points past the buffer.
                int used = snprintf( line, sizeof( line ), "#%u: (entityId: ", index );
                for( uint64_t member = 0u; member < group.entityCount && used > 0 && size_t( used ) < sizeof( line );
                     ++member )
                {
                    used += snprintf( line + used, sizeof( line ) - size_t( used ), member == 0u ? "%u" : ", %u",
                                      uint32_t( group.entities[ member ]->entityId ) );
                }
                if( used > 0 && size_t( used ) < sizeof( line ) )
                {
                    used += snprintf( line + used, sizeof( line ) - size_t( used ),
                                      "), isInTopGroup=%s, dependencie(s): ", group.isTopGroup() ? "true" : "false" );
                }
                for( uint64_t parent = 0u; parent < group.parentCount && used > 0 && size_t( used ) < sizeof( line );
                     ++parent )
                {
                    used += snprintf( line + used, sizeof( line ) - size_t( used ), parent == 0u ? "%u" : ", %u",
                                      uint32_t( group.parents[ parent ] ) );
                }
                traceInfo( "%s\n", line );
            }
        }
        return reported;
    }

    // Records a written message for acknowledgement matching. It is appended to the record's list
    // under its packet id, image CRC, index and kind, and its slot is added to the packet's list.
    // The last-sent CRC and times are updated, and the creation time is updated for creations.
    void ReplicationWriter::recordSentMessage( EntityReplicationState* pState, uint32_t client, uint32_t packetId,
                                               uint8_t messageIndex, EntityMessageKind kind, uint32_t serverTime )
    {
        ReplicationClientRecord& record = pState->records[ client ];
        const SendTransportBufferComponent* pSend = pState->description.pSendBuffer;
        const uint32_t imageCrc = pSend != nullptr ? pSend->crc : 0u;
        // A new image makes the remembered messages stale, so the list starts over.
        if( imageCrc != record.lastSentImageCrc )
        {
            record.sentMessages.count = 0u;
        }
        DynamicArray< SentEntityMessage >& list = record.sentMessages;
        // The capacity grows to the next multiple of 8 at or above capacity + 8: 0 becomes 8, and
        // 12 becomes 24. On failure the CRC and times stay unchanged as well.
        if( list.count == list.capacity &&
            !list.setCapacity( ( list.capacity + SentMessageGrowthStep + 7u ) / 8u * 8u ) )
        {
            return;  // not remembered: the message counts as lost and is written again
        }
        list.pData[ list.count++ ] = SentEntityMessage{ packetId, imageCrc, messageIndex, uint8_t( kind ) };
        SentPacketEntities& packet = getSentPacket( client, packetId );
        // If the packet's slot list is full, the packet's list is marked not complete instead of
        // the slot being added.
        if( packet.slotCount < SentPacketEntityCapacity )
        {
            packet.slots[ packet.slotCount++ ] = uint32_t( pState - pStates );
        }
        else
        {
            packet.isComplete = 0u;
        }
        record.lastSentImageCrc = imageCrc;
        record.lastSendTime = serverTime;
        if( kind == EntityMessageKind_Create )
        {
            record.creationSendTime = serverTime;
        }
    }

    // Writes one client's packets for this tick. It first expires removals, then builds and orders
    // the groups, then fills up to MaxPacketsPerCall packets with messages in group order. The
    // first packet is always sent, even with no messages. A group that overflows a packet is
    // rewound and moved to the next packet.
    void ReplicationWriter::buildPackets( ReplicationPacketSource* pSource, uint32_t client,
                                          float minimumResendInterval, uint32_t lastClientStateTime,
                                          const Vector3& referencePosition, uint32_t serverTime, uint8_t sessionNr )
    {
        if( !isClientRegistered( client ) )
        {
            return;
        }
        lastServerTime = serverTime;
        if( pDetached != nullptr )
        {
            expireDetachedRemovals( serverTime );
        }
        // The difference is read as signed, so the interval stays correct across a wrap:
        // 0xfffffff0 to 0x10 counts as 32 ticks.
        if( int32_t( serverTime - removalScanTime ) >= int32_t( RemovalScanIntervalTicks ) )
        {
            removalScanTime = serverTime;
            expireUnconfirmedRemovals( serverTime );
        }
        uint32_t count = 0u;
        if( walksEveryEntity != 0u )
        {
            count = buildPriorityGroups( pGroups, MaxPriorityGroups, client, minimumResendInterval,
                                         lastClientStateTime, referencePosition, serverTime );
            checkDependencyOrder( pGroups, pGroupOrder, count, client );
        }
        else
        {
            count = buildPendingGroups( client, minimumResendInterval, lastClientStateTime, referencePosition,
                                        serverTime );
            // Without parents the check has nothing to report (top groups come first by construction); with them
            // it reads the whole order.
            if( groupsHaveParents != 0u )
            {
                orderGroupsUpTo( count );
                checkDependencyOrder( pGroups, pGroupOrder, count, client );
            }
        }
        // The histories of the groups that are likely written (those ordered already, as many as the packets carry
        // messages): their senders were loaded while the groups were built.
        const uint32_t likelyWritten = std::min( orderedGroupCount, MaxPacketsPerCall * MessagesBeforePacketCloses );
        for( uint32_t index = 0u; index < likelyWritten; ++index )
        {
            prefetchWriteHistories( pGroups[ pGroupOrder[ index ] ], client );
        }
        uint32_t groupIndex = 0u;
        // packet == 0 keeps the first packet even when there are no groups, so the client receives
        // a header and a zero count.
        for( uint32_t packet = 0u; packet < MaxPacketsPerCall && ( packet == 0u || groupIndex < count ); ++packet )
        {
            BitWriteStream* pWriter = pSource->allocatePacket();
            if( pWriter == nullptr )
            {
                return;
            }
            // Packet ids increase per client across calls.
            const uint32_t packetId = clients[ client ].nextPacketId++;
            startSentPacket( client, packetId );
            UpdateEntityHeader header{ { referencePosition.x, referencePosition.y, referencePosition.z },
                                       serverTime,
                                       packetId,
                                       sessionNr };
            MessageBitPacker packer( pWriter );
            packMessage( packer, header );
            // Flushes the held header bits before the stream's position is read and before the raw
            // write below.
            packer.finish();
            const uint64_t countPosition = pWriter->getBitPosition();
            // A placeholder for the message count, which is overwritten once the packet is closed.
            pWriter->writeBits( 0u, MessageCountBits );
            if( pWriter->hasOverflow() )
            {
                // If even the header and count do not fit, the packet is dropped and the call
                // ends.
                pSource->discardPacket();
                return;
            }
            uint32_t messages = 0u;
            // The end of the last complete message, where an overflow rewinds to.
            uint64_t lastComplete = pWriter->getBitPosition();
            bool lastPacket = false;
            while( groupIndex < count )
            {
                // One group ahead, whose histories load while this one is written.
                orderGroupsUpTo( groupIndex + 2u );
                if( groupIndex + 1u < orderedGroupCount )
                {
                    prefetchWriteHistories( pGroups[ pGroupOrder[ groupIndex + 1u ] ], client );
                }
                const EntityPriorityGroup& group = pGroups[ pGroupOrder[ groupIndex ] ];
                bool overflowed = false;
                for( uint64_t member = 0u; member < group.entityCount; ++member )
                {
                    EntityReplicationState* pState = group.entities[ member ];
                    ReplicationClientRecord& record = pState->records[ client ];
                    // An attempt that overflows must leave the record as it was.
                    const uint32_t stateBefore = record.state;
                    CompressedStateSender* pHistory = pState->description.pSendBuffer != nullptr
                                                          ? pState->description.pSendBuffer->pStateHistory
                                                          : nullptr;
                    const CompressedStateClientIds idsBefore =
                        pHistory != nullptr ? pHistory->pClientIds[ client ] : CompressedStateClientIds{};
                    const EntityMessageKind kind = writeEntityMessage( pWriter, pState, referencePosition, client,
                                                                       minimumResendInterval, serverTime );
                    if( pWriter->hasOverflow() )
                    {
                        record.state = stateBefore;
                        if( pHistory != nullptr )
                        {
                            pHistory->pClientIds[ client ] = idsBefore;
                        }
                        // The rewind only goes back past the failing message; members of this
                        // group written earlier in the packet stay written.
                        rewindAfterOverflow( pWriter, lastComplete );
                        overflowed = true;
                        break;
                    }
                    // Only a message that was written is remembered: an unwritten one would take the index of the
                    // next message, whose acknowledgement would then seem to cover it too.
                    if( pWriter->getBitPosition() != lastComplete )
                    {
                        recordSentMessage( pState, client, packetId, uint8_t( messages ), kind, serverTime );
                        ++messages;
                        lastComplete = pWriter->getBitPosition();
                    }
                }
                if( overflowed )
                {
                    // The packet began empty and the group still did not fit. In the first packet,
                    // where messages == 0, the group is retried in the next packet instead.
                    if( packet > 0u && messages == 0u )
                    {
                        // It fits no packet: skipped this tick.
                        ++groupIndex;
                        continue;
                    }
                    // Written again whole from its first entity in the next packet; after the last group the
                    // call ends and the group waits for the next tick.
                    lastPacket = groupIndex + 1u == count;
                    break;
                }
                ++groupIndex;
                // The limit is checked only after a whole group, so a group may take a packet past
                // it.
                if( messages >= MessagesBeforePacketCloses )
                {
                    break;
                }
            }
            const uint64_t end = pWriter->getBitPosition();
            // Seeks back to the placeholder, writes the real count, and returns to the end.
            // windowEnd is cleared at each seek for the same reason as in rewindAfterOverflow.
            pWriter->bitPosition = countPosition;
            pWriter->windowEnd = 0u;
            pWriter->writeBits( messages, MessageCountBits );
            pWriter->bitPosition = end;
            pWriter->windowEnd = 0u;
            pSource->sendPacket();
            if( lastPacket )
            {
                return;
            }
        }
    }
}  // namespace quor
