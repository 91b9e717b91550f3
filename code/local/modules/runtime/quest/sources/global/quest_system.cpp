/*
 * Runs quests per context: a context is keyed by location and user data, and it owns one runtime
 * record per quest, each with a state for every entry of that quest's tree. Definitions come from
 * a pool sorted by id that setQuestPool builds once and can later repoint. A context must be
 * created, then activated with its services, before quests can be offered or started. After that,
 * update walks each started quest's entry tree every tick and finalizes quests that finish and
 * have no giver. Every change sets the context's dirty flag, which makes refreshCache serialize
 * the context again and rehash it for saving and sync checks.
 */
#include "quest/sources/global/quest_system.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "base/sources/global/xx_hash.h"

#include <cstring>

namespace quor::quest
{
    namespace
    {
        // Starting room of a system's context pointer array; growPointers uses it when the
        // capacity is still 0.
        constexpr uint32_t InitialContextRoom = 16u;
        // Starting room of a context's record pointer array.
        constexpr uint32_t InitialRecordRoom = 16u;
        // Growth step used once an array is full: 16, then 24, then 32, and so on.
        constexpr uint32_t RoomGrowth = 8u;

        // Two contexts match only when both the location and the user data are equal, so the same
        // user data in two locations gives two separate contexts.
        bool sameContext( ContextId a, ContextId b )
        {
            return a.location == b.location && a.userData == b.userData;
        }

        // Grows an array of pointers: initial room first, then steps of 8.
        template< typename T >
        bool growPointers( MemoryAllocator* pAllocator, T*** pppItems, uint32_t count, uint32_t* pCapacity,
                           uint32_t initialRoom, const char* pName )
        {
            // There is still a free slot at index count, so nothing is allocated.
            if( count < *pCapacity )
            {
                return true;
            }
            // For example, a capacity of 0 grows to the initial room (16), and a full capacity of
            // 16 grows to 24.
            const uint32_t room = *pCapacity == 0u ? initialRoom : *pCapacity + RoomGrowth;
            T** ppGrown = static_cast< T** >( pAllocator->allocate( sizeof( T* ) * room, 8u, 0u, pName ) );
            // On failure the old array and capacity stay as they were, so callers can return false
            // without losing what they held.
            if( ppGrown == nullptr )
            {
                return false;
            }
            // Only the count pointers in use are copied; the rest of the new room is left
            // uninitialised until it is appended to.
            if( *pppItems != nullptr )
            {
                memcpy( ppGrown, *pppItems, sizeof( T* ) * count );
                pAllocator->free( *pppItems, 0u );
            }
            *pppItems = ppGrown;
            *pCapacity = room;
            return true;
        }

        // All tree walks go through this helper; a null result ends a walk at that index.
        const QuestEntry* entryOf( const Quest* pQuest, uint32_t index )
        {
            return getQuestEntry( pQuest, index );
        }
    }  // namespace

    // Returns the display name of a state, or null for any value at or past Count; the names are
    // listed in enum order.
    const char* getQuestStateName( QuestState state )
    {
        static const char* const s_names[] = { "Invalid", "PreconditionFailed", "Available", "Started",
                                               "Finished", "Finalized", "Sleeping" };
        return uint32_t( state ) < uint32_t( QuestState::Count ) ? s_names[ uint32_t( state ) ] : nullptr;
    }

    // The allocator passed in is used for the system object itself and kept for every later
    // allocation it makes.
    QuestSystem* QuestSystem::create( MemoryAllocator* pAllocator, SaveDataHandler* pSaveData )
    {
        return newObject< QuestSystem >( pAllocator, "new:Handler", pAllocator, pSaveData );
    }

    // On the first call this builds the sorted pool. On later calls it only repoints records whose
    // ids are already in the pool, so it never adds or removes quests after the first call.
    bool QuestSystem::setQuestPool( const Quest* const* ppQuests, uint32_t count )
    {
        if( m_pPool != nullptr )
        {
            // Repoint pass: each id is located with the same lower-bound search that findQuest
            // uses.
            for( uint32_t index = 0u; index < count; ++index )
            {
                const Quest* pQuest = ppQuests[ index ];
                if( pQuest == nullptr )
                {
                    continue;
                }
                uint32_t low = 0u;
                uint32_t high = m_poolCount;
                while( low < high )
                {
                    const uint32_t middle = ( low + high ) / 2u;
                    if( m_pPool[ middle ].questId < pQuest->id )
                    {
                        low = middle + 1u;
                    }
                    else
                    {
                        high = middle;
                    }
                }
                // A quest with an id not in the pool, or with a broken tree, is traced and
                // skipped, but the call still returns true.
                if( low < m_poolCount && m_pPool[ low ].questId == pQuest->id && isQuestTreeValid( pQuest ) )
                {
                    // Both the logic pointer and the UI pointer are set to the same definition.
                    m_pPool[ low ].pQuest = pQuest;
                    m_pPool[ low ].pUiData = pQuest;
                }
                else
                {
                    traceError( "Updating Quest Pool. Error missing Quest\n" );
                }
            }
            return true;
        }
        // Room is sized for every input quest; skipped and duplicate quests leave unused slots at
        // the end, and m_poolCount counts only the filled ones.
        m_pPool = count != 0u ? static_cast< QuestPoolRecord* >(
                                    m_pAllocator->allocate( sizeof( QuestPoolRecord ) * count, 8u, 0u, "QuestPool" ) )
                              : nullptr;
        if( count != 0u && m_pPool == nullptr )
        {
            traceError( "[quest::setQuestPool] Failed\n" );
            return false;
        }
        m_poolCount = 0u;
        for( uint32_t index = 0u; index < count; ++index )
        {
            const Quest* pQuest = ppQuests[ index ];
            // Null definitions and definitions whose tree fails validation never enter the pool,
            // so every pooled quest has a valid tree.
            if( pQuest == nullptr || !isQuestTreeValid( pQuest ) )
            {
                continue;
            }
            // Insertion sort by id; a second definition of an id would make lookups ambiguous.
            uint32_t position = m_poolCount;
            // Shifts larger ids one slot to the right to make a hole at position. For example,
            // with the pool [3,9] and id 7, 9 moves to index 2 and position ends at 1.
            while( position > 0u && m_pPool[ position - 1u ].questId > pQuest->id )
            {
                m_pPool[ position ] = m_pPool[ position - 1u ];
                --position;
            }
            // After the shift, an equal id can only sit just left of the hole, because all
            // smaller-or-equal ids stay left of it.
            if( position > 0u && m_pPool[ position - 1u ].questId == pQuest->id )
            {
                traceError( "[quest::setQuestPool] Quest id 0x%08x is defined twice: '%s' left out\n", pQuest->id,
                            getQuestName( pQuest ) );
                // Closes the hole by moving the shifted tail back: the m_poolCount - position
                // records that were at position+1 return to position, so the first definition of
                // the id is kept.
                memmove( &m_pPool[ position ], &m_pPool[ position + 1u ],
                         sizeof( QuestPoolRecord ) * ( m_poolCount - position ) );
                continue;
            }
            m_pPool[ position ] = QuestPoolRecord{ pQuest->id, pQuest, pQuest };
            ++m_poolCount;
        }
        return true;
    }

    // Lower-bound binary search. For the ids [3,7,9] and 7: middle 1 is not below 7, so high
    // becomes 1; middle 0 is below, so low becomes 1, and index 1 holds 7.
    const Quest* QuestSystem::findQuest( uint32_t questId ) const
    {
        uint32_t low = 0u;
        uint32_t high = m_poolCount;
        while( low < high )
        {
            const uint32_t middle = ( low + high ) / 2u;
            if( m_pPool[ middle ].questId < questId )
            {
                low = middle + 1u;
            }
            else
            {
                high = middle;
            }
        }
        // Null when low runs past the end or lands on a larger id.
        return low < m_poolCount && m_pPool[ low ].questId == questId ? m_pPool[ low ].pQuest : nullptr;
    }

    // Linear scan over contexts in creation order.
    Context* QuestSystem::findContext( ContextId id ) const
    {
        for( uint32_t index = 0u; index < m_contextCount; ++index )
        {
            if( sameContext( m_ppContexts[ index ]->id, id ) )
            {
                return m_ppContexts[ index ];
            }
        }
        return nullptr;
    }

    // Copies at most capacity pointers but returns the total count, so a result above capacity
    // means the list was cut short.
    uint32_t QuestSystem::collectContexts( const Context** ppContexts, uint32_t capacity ) const
    {
        for( uint32_t index = 0u; index < m_contextCount && index < capacity; ++index )
        {
            ppContexts[ index ] = m_ppContexts[ index ];
        }
        return m_contextCount;
    }

    QuestSystem* createHandler( MemoryAllocator* pAllocator, SaveDataHandler* pSaveData )
    {
        return QuestSystem::create( pAllocator, pSaveData );
    }

    // Reports the state and the first two progress values of each entry; entries with fewer values
    // get 0 in the missing slots.
    uint32_t getQuestEntries( const QuestSystem* pSystem, uint32_t questId, ContextId id, QuestState* pStates,
                              QuestEntryProgress* pProgress, uint32_t capacity )
    {
        const QuestRuntimeData* pRecord = pSystem->findQuestRuntimeData( questId, id );
        // Quests that were only offered have no entry states yet, so they report no entries.
        if( pRecord == nullptr || pRecord->pEntries == nullptr )
        {
            return 0u;
        }
        uint32_t count = 0u;
        for( uint32_t entry = 0u; entry < pRecord->entryCount; ++entry )
        {
            // Stops at capacity; the return value is then capacity, not the full entry count.
            if( count == capacity )
            {
                traceError( "[quest::getQuestEntries] To many substates for slice\n" );
                break;
            }
            const QuestEntryState& state = pRecord->pEntries[ entry ];
            pStates[ count ] = state.state;
            pProgress[ count ].attributeA = state.valueCount > 0u ? state.pValues[ 0 ] : 0.0f;
            pProgress[ count ].attributeB = state.valueCount > 1u ? state.pValues[ 1 ] : 0.0f;
            ++count;
        }
        return count;
    }

    // Creating an id that already exists succeeds without doing anything.
    bool QuestSystem::createContext( ContextId id )
    {
        if( findContext( id ) != nullptr )
        {
            return true;
        }
        // Grows the pointer array before allocating the context, so a failure here leaves nothing
        // to clean up.
        if( !growPointers( m_pAllocator, &m_ppContexts, m_contextCount, &m_contextCapacity, InitialContextRoom,
                           "QuestContexts" ) )
        {
            return false;
        }
        Context* pContext = newObject< Context >( m_pAllocator, "new:quest::Context" );
        if( pContext == nullptr )
        {
            return false;
        }
        // The context starts zeroed: inactive, with no services, no records and no cache.
        memset( static_cast< void* >( pContext ), 0, sizeof( Context ) );
        pContext->id = id;
        // Marked dirty so that the first save request serializes it.
        pContext->dirty = true;
        m_ppContexts[ m_contextCount++ ] = pContext;
        return true;
    }

    // Only character contexts have a target: their user data is the character's entity id. Island
    // contexts yield InvalidEntityId.
    EntityId QuestSystem::targetOf( const Context* pContext ) const
    {
        return pContext->id.location == QuestStateLocation_Character ? EntityId( pContext->id.userData )
                                                                      : InvalidEntityId;
    }

    // Linear search by quest id within one context; the first match wins.
    QuestRuntimeData* QuestSystem::findRecord( Context* pContext, uint32_t questId ) const
    {
        for( uint32_t index = 0u; index < pContext->recordCount; ++index )
        {
            if( pContext->ppRecords[ index ]->questId == questId )
            {
                return pContext->ppRecords[ index ];
            }
        }
        return nullptr;
    }

    bool QuestSystem::appendRecordPointer( Context* pContext, QuestRuntimeData* pRecord )
    {
        if( !growPointers( m_pAllocator, &pContext->ppRecords, pContext->recordCount, &pContext->recordCapacity,
                           InitialRecordRoom, "QuestRuntimeDataList" ) )
        {
            return false;
        }
        pContext->ppRecords[ pContext->recordCount++ ] = pRecord;
        return true;
    }

    // The new record is all zero apart from the giver; the caller fills in the quest id and
    // context.
    QuestRuntimeData* QuestSystem::appendRecord( Context* pContext )
    {
        QuestRuntimeData* pRecord = newObject< QuestRuntimeData >( m_pAllocator, "new:quest::QuestRuntimeData" );
        if( pRecord == nullptr )
        {
            return nullptr;
        }
        memset( static_cast< void* >( pRecord ), 0, sizeof( QuestRuntimeData ) );
        pRecord->giver = InvalidEntityId;
        // If its pointer can't be stored, the record is deleted so it doesn't leak.
        if( !appendRecordPointer( pContext, pRecord ) )
        {
            MemoryAllocator::deleteObject( m_pAllocator, pRecord );
            return nullptr;
        }
        return pRecord;
    }

    // Frees each entry's value array and then the entry array. It also resets the pointer and
    // count so that startQuest allocates fresh entries.
    void QuestSystem::releaseEntryStates( QuestRuntimeData* pRecord )
    {
        if( pRecord->pEntries != nullptr )
        {
            for( uint32_t index = 0u; index < pRecord->entryCount; ++index )
            {
                MemoryAllocator::freeIfSet( m_pAllocator, pRecord->pEntries[ index ].pValues );
            }
            m_pAllocator->free( pRecord->pEntries, 0u );
        }
        pRecord->pEntries = nullptr;
        pRecord->entryCount = 0u;
    }

    void QuestSystem::releaseRecord( QuestRuntimeData* pRecord )
    {
        releaseEntryStates( pRecord );
        MemoryAllocator::deleteObject( m_pAllocator, pRecord );
    }

    // Every quest-level state change goes through here so that the serialized cache is rebuilt.
    void QuestSystem::setState( Context* pContext, QuestRuntimeData* pRecord, QuestState state )
    {
        pRecord->state = state;
        pContext->dirty = true;
    }

    // Removes every record of the quest id in this context, not only the first.
    void QuestSystem::removeQuest( Context* pContext, uint32_t questId )
    {
        const Quest* pQuest = findQuest( questId );
        uint32_t index = 0u;
        while( index < pContext->recordCount )
        {
            QuestRuntimeData* pRecord = pContext->ppRecords[ index ];
            if( pRecord->questId != questId )
            {
                ++index;
                continue;
            }
            // Running impacts exist only while the context is active and the quest is Started; an
            // inactive context already had them stopped by deactivateContext.
            if( pContext->active && pRecord->state == QuestState::Started && pQuest != nullptr )
            {
                stopEntries( pContext, pQuest, pRecord, 0u );
            }
            releaseRecord( pRecord );
            // The tail shifts down into slot index, so index is not advanced and the moved record
            // is checked next.
            memmove( &pContext->ppRecords[ index ], &pContext->ppRecords[ index + 1u ],
                     sizeof( QuestRuntimeData* ) * ( pContext->recordCount - index - 1u ) );
            --pContext->recordCount;
            pContext->dirty = true;
        }
    }

    // Fails when the context is unknown or no services are given; every impact call made later
    // goes through these services.
    bool QuestSystem::activateContext( ContextId id, ContextServices* pServices, uint32_t rewardNodeType )
    {
        Context* pContext = findContext( id );
        if( pContext == nullptr || pServices == nullptr )
        {
            return false;
        }
        pContext->pServices = pServices;
        pContext->rewardNodeType = rewardNodeType;
        pContext->active = true;
        for( uint32_t index = 0u; index < pContext->recordCount; ++index )
        {
            QuestRuntimeData* pRecord = pContext->ppRecords[ index ];
            const Quest* pQuest = findQuest( pRecord->questId );
            // Only quests that were running (Started, or Sleeping from an earlier activation) are
            // brought back; other records stay untouched.
            if( pQuest == nullptr ||
                ( pRecord->state != QuestState::Started && pRecord->state != QuestState::Sleeping ) )
            {
                continue;
            }
            if( pQuest->hasQuestGiver )
            {
                // Its giver resumes it once the giver is back.
                setState( pContext, pRecord, QuestState::Sleeping );
            }
            else
            {
                // Quests without a giver restart their impacts right away through resume.
                resume( pContext, pQuest, pRecord );
            }
        }
        return true;
    }

    // Stops the impacts of started quests but keeps every record and state, so a later
    // activateContext can resume them.
    bool QuestSystem::deactivateContext( ContextId id )
    {
        Context* pContext = findContext( id );
        if( pContext == nullptr )
        {
            return false;
        }
        if( pContext->active )
        {
            for( uint32_t index = 0u; index < pContext->recordCount; ++index )
            {
                QuestRuntimeData* pRecord = pContext->ppRecords[ index ];
                const Quest* pQuest = findQuest( pRecord->questId );
                if( pQuest != nullptr && pRecord->state == QuestState::Started )
                {
                    stopEntries( pContext, pQuest, pRecord, 0u );
                }
            }
        }
        // Cleared after the stop pass, because stopEntries needs the services to stop impacts.
        pContext->active = false;
        pContext->pServices = nullptr;
        pContext->rewardNodeType = 0u;
        return true;
    }

    // Offering needs an active context, since the precondition impact runs through its services.
    ErrorId QuestSystem::offerInContext( Context* pContext, const Quest* pQuest, EntityId giver )
    {
        if( !pContext->active )
        {
            return ErrorId_NotSupported;
        }
        const ErrorId allowed = checkQuestPreconditions( pContext, pQuest, giver );
        if( allowed != ErrorId_Ok )
        {
            return allowed;
        }
        // A record may already exist for a quest that was offered but not yet started; it is
        // reused instead of duplicated.
        QuestRuntimeData* pRecord = findRecord( pContext, pQuest->id );
        if( pRecord == nullptr )
        {
            pRecord = appendRecord( pContext );
            if( pRecord == nullptr )
            {
                return ErrorId_OutOfMemory;
            }
        }
        // Any entry states from an earlier run are dropped; startQuest allocates them again.
        releaseEntryStates( pRecord );
        pRecord->questId = pQuest->id;
        pRecord->questCrc = pQuest->crc;
        pRecord->context = pContext->id;
        // The user data is set to the context id and later handed to every impact run for this
        // quest.
        pRecord->userData = pContext->id;
        pRecord->giver = giver;
        setState( pContext, pRecord, QuestState::Available );
        return ErrorId_Ok;
    }

    // Requires the quest's location to match the context's location, and an active context.
    ErrorId QuestSystem::checkQuestPreconditions( Context* pContext, const Quest* pQuest, EntityId giver )
    {
        if( pQuest->location != pContext->id.location || !pContext->active )
        {
            return ErrorId_InvalidState;
        }
        QuestRuntimeData* pRecord = findRecord( pContext, pQuest->id );
        if( pRecord != nullptr )
        {
            // A restartable quest drops its old record, whatever its state, so it can be offered
            // again from scratch.
            if( pQuest->isRestartable )
            {
                removeQuest( pContext, pQuest->id );
            }
            else if( uint32_t( pRecord->state ) > uint32_t( QuestState::Available ) )
            {
                return ErrorId_NotSupported;
            }
        }
        // The check impact runs once with the giver as source and the context's target; a false
        // result refuses the offer.
        if( hasImpactNodes( pQuest->checkImpact ) &&
            !pContext->pServices->runImpactOnce( &pQuest->checkImpact, giver, targetOf( pContext ), pContext->id ) )
        {
            return ErrorId_NoPermission;
        }
        return ErrorId_Ok;
    }

    // An unknown context gives InvalidState, and an unknown quest id gives NotFound.
    ErrorId QuestSystem::offerQuest( uint32_t questId, ContextId id, EntityId giver )
    {
        Context* pContext = findContext( id );
        if( pContext == nullptr )
        {
            return ErrorId_InvalidState;
        }
        const Quest* pQuest = findQuest( questId );
        if( pQuest == nullptr )
        {
            return ErrorId_NotFound;
        }
        return offerInContext( pContext, pQuest, giver );
    }

    // Quests with a giver must have been offered by that giver first. Quests without one are
    // offered here with no giver, which also runs the precondition checks.
    ErrorId QuestSystem::startQuest( uint32_t questId, ContextId id )
    {
        Context* pContext = findContext( id );
        if( pContext == nullptr )
        {
            return ErrorId_InvalidState;
        }
        const Quest* pQuest = findQuest( questId );
        if( pQuest == nullptr )
        {
            return ErrorId_NotFound;
        }
        if( pQuest->hasQuestGiver )
        {
            if( findRecord( pContext, questId ) == nullptr )
            {
                return ErrorId_InvalidState;
            }
        }
        else
        {
            const ErrorId offered = offerInContext( pContext, pQuest, InvalidEntityId );
            if( offered != ErrorId_Ok )
            {
                return offered;
            }
        }
        // Starting needs the island's impacts.
        if( !pContext->active )
        {
            return ErrorId_NotSupported;
        }
        // Never null here: both branches above return unless a record exists.
        QuestRuntimeData* pRecord = findRecord( pContext, questId );
        const uint32_t entryCount = getQuestEntryCount( pQuest );
        // Entry states are allocated only when absent and are zeroed, so value pointers start null
        // and counts at 0.
        if( pRecord->pEntries == nullptr && entryCount != 0u )
        {
            pRecord->pEntries = static_cast< QuestEntryState* >(
                m_pAllocator->allocate( sizeof( QuestEntryState ) * entryCount, 8u, 0u, "QuestEntries" ) );
            if( pRecord->pEntries == nullptr )
            {
                traceError( "Could not allocate QuestEntryStates for Quest '%s'\n", getQuestName( pQuest ) );
                return ErrorId_OutOfMemory;
            }
            memset( static_cast< void* >( pRecord->pEntries ), 0, sizeof( QuestEntryState ) * entryCount );
            pRecord->entryCount = entryCount;
        }
        // Every entry starts out Invalid with no impact, and enterEntries then starts the ones the
        // tree reaches.
        for( uint32_t index = 0u; index < pRecord->entryCount; ++index )
        {
            pRecord->pEntries[ index ].state = QuestState::Invalid;
            pRecord->pEntries[ index ].impactId = InvalidQuestImpactId;
        }
        // Set to Started before the activate impact and the tree entry run.
        setState( pContext, pRecord, QuestState::Started );
        if( hasImpactNodes( pQuest->activateImpact ) )
        {
            pContext->pServices->runImpactOnce( &pQuest->activateImpact, pRecord->giver, targetOf( pContext ),
                                                pRecord->userData );
        }
        // A quest with no entries starts with no tree; update then moves it to Finished on the
        // next tick.
        if( pRecord->entryCount != 0u )
        {
            enterEntries( pContext, pQuest, pRecord, 0u );
        }
        // Reported as not finished, with the context's target.
        pContext->pServices->reportMission( pQuest, false, targetOf( pContext ) );
        return ErrorId_Ok;
    }

    // Marks an entry Started and recurses by its type. Out-of-range or missing entries are
    // ignored, which ends a branch.
    void QuestSystem::enterEntries( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord,
                                    uint32_t entry )
    {
        const QuestEntry* pEntry = entryOf( pQuest, entry );
        if( pEntry == nullptr || entry >= pRecord->entryCount )
        {
            return;
        }
        pRecord->pEntries[ entry ].state = QuestState::Started;
        pContext->dirty = true;
        switch( pEntry->type )
        {
        case QuestFlowControllType::Leaf:
            startLeafEntry( pContext, pQuest, pRecord, entry );
            break;
        // A sequence enters only its first child; updateEntries enters each later child once the
        // ones before it finish.
        case QuestFlowControllType::Sequence:
            if( pEntry->childStartIndex != QuestNodeIndexNone )
            {
                enterEntries( pContext, pQuest, pRecord, pEntry->childStartIndex );
            }
            break;
        // Selectors and parallels enter every child at once.
        case QuestFlowControllType::Selector:
        case QuestFlowControllType::Parallel:
            for( uint32_t child = pEntry->childStartIndex; child != QuestNodeIndexNone;
                 child = entryOf( pQuest, child )->nextSiblingIndex )
            {
                enterEntries( pContext, pQuest, pRecord, child );
            }
            break;
        default:
            traceError( "Unhandled Quest Entry Type 0x%08x in Quest '%s'\n", uint32_t( pEntry->type ),
                        getQuestName( pQuest ) );
            break;
        }
    }

    // Reads in two steps: a null buffer first asks for the value count, then a buffer of that size
    // is filled.
    void QuestSystem::readEntryProgress( Context* pContext, QuestEntryState* pEntry )
    {
        const uint32_t count = pContext->pServices->readImpactValues( pEntry->impactId, nullptr, 0u );
        // The old values are dropped first, so a count of 0 leaves the entry with no values.
        MemoryAllocator::freeIfSet( m_pAllocator, pEntry->pValues );
        pEntry->pValues = nullptr;
        pEntry->valueCount = 0u;
        if( count == 0u )
        {
            return;
        }
        pEntry->pValues = static_cast< float* >( m_pAllocator->allocate( sizeof( float ) * count, 4u, 0u,
                                                                         "AttributeValues" ) );
        // If the allocation fails, valueCount stays 0, and updateEntries then skips its progress
        // comparison for this leaf.
        if( pEntry->pValues != nullptr )
        {
            pEntry->valueCount = pContext->pServices->readImpactValues( pEntry->impactId, pEntry->pValues, count );
            // Clamped so that a second read reporting more values can never claim more than were
            // allocated.
            pEntry->valueCount = pEntry->valueCount < count ? pEntry->valueCount : count;
        }
    }

    // Starts the leaf's requirement impact, but only for an entry that is Started and has a leaf
    // impact.
    void QuestSystem::startLeafEntry( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord,
                                      uint32_t entry )
    {
        QuestEntryState* pState = &pRecord->pEntries[ entry ];
        const ImpactDescription* pImpact = getQuestLeafImpact( pQuest, entry );
        if( pState->state != QuestState::Started || pImpact == nullptr )
        {
            return;
        }
        uint32_t id = InvalidQuestImpactId;
        // The giver is the impact source only for quests that have one.
        const EntityId source = pQuest->hasQuestGiver ? pRecord->giver : InvalidEntityId;
        if( !pContext->pServices->startImpact( &id, pImpact, source, targetOf( pContext ), pRecord->userData ) )
        {
            id = InvalidQuestImpactId;
        }
        pState->impactId = id;
        // A leaf whose impact failed to start keeps no id; updateEntries reads that as state -1
        // and finishes the leaf on the next tick.
        if( id == InvalidQuestImpactId )
        {
            return;
        }
        const uint32_t count = pContext->pServices->readImpactValues( id, nullptr, 0u );
        // Saved values are written back only when they match the impact's value count. Otherwise,
        // for example 3 saved values against an impact that now reports 2, fresh values are read.
        if( count != 0u && pState->valueCount == count && pState->pValues != nullptr )
        {
            // A reloaded quest goes on from its saved progress.
            pContext->pServices->writeImpactValues( id, pState->pValues, count );
        }
        else
        {
            readEntryProgress( pContext, pState );
        }
    }

    // Used on resume: it restarts leaf impacts only under entries that are still Started and
    // changes no states. Finished or never-entered branches are skipped.
    void QuestSystem::startLeaves( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord, uint32_t entry )
    {
        const QuestEntry* pEntry = entryOf( pQuest, entry );
        if( pEntry == nullptr || entry >= pRecord->entryCount || pRecord->pEntries[ entry ].state != QuestState::Started )
        {
            return;
        }
        if( pEntry->type == QuestFlowControllType::Leaf )
        {
            startLeafEntry( pContext, pQuest, pRecord, entry );
            return;
        }
        for( uint32_t child = pEntry->childStartIndex; child != QuestNodeIndexNone;
             child = entryOf( pQuest, child )->nextSiblingIndex )
        {
            startLeaves( pContext, pQuest, pRecord, child );
        }
    }

    // Stops the impacts of this entry and of every entry under it, whatever their states. Entry
    // states are left unchanged.
    void QuestSystem::stopEntries( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord, uint32_t entry )
    {
        const QuestEntry* pEntry = entryOf( pQuest, entry );
        if( pEntry == nullptr || entry >= pRecord->entryCount )
        {
            return;
        }
        QuestEntryState* pState = &pRecord->pEntries[ entry ];
        // The services may already be gone, for example after deactivation; the id is cleared
        // either way.
        if( pState->impactId != InvalidQuestImpactId && pContext->pServices != nullptr )
        {
            pContext->pServices->stopImpact( pState->impactId );
        }
        pState->impactId = InvalidQuestImpactId;
        for( uint32_t child = pEntry->childStartIndex; child != QuestNodeIndexNone;
             child = entryOf( pQuest, child )->nextSiblingIndex )
        {
            stopEntries( pContext, pQuest, pRecord, child );
        }
    }

    // Advances an entry and returns its state, where Finished means done. A Finished entry is
    // returned at once, so its subtree is not revisited.
    QuestState QuestSystem::updateEntries( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord,
                                           uint32_t entry )
    {
        const QuestEntry* pEntry = entryOf( pQuest, entry );
        if( pEntry == nullptr || entry >= pRecord->entryCount )
        {
            return QuestState::Invalid;
        }
        QuestEntryState* pState = &pRecord->pEntries[ entry ];
        if( pState->state == QuestState::Finished )
        {
            return pState->state;
        }
        switch( pEntry->type )
        {
        case QuestFlowControllType::Leaf:
        {
            // A leaf that was never entered, or was set Invalid by a selector, does nothing and
            // reports its current state.
            if( pState->state != QuestState::Started )
            {
                break;
            }
            // Compares live values with the stored ones. For example, stored [2,5] against live
            // [3,5] marks the context dirty and reads them again. At most 64 values are compared.
            if( pState->valueCount != 0u && pState->impactId != InvalidQuestImpactId )
            {
                float current[ 64 ];
                const uint32_t count = pContext->pServices->readImpactValues( pState->impactId, current, 64u );
                const uint32_t compared = count < 64u ? count : 64u;
                if( count != pState->valueCount ||
                    memcmp( current, pState->pValues, sizeof( float ) * compared ) != 0 )
                {
                    pContext->dirty = true;
                    readEntryProgress( pContext, pState );
                }
            }
            // A missing impact counts as -1 and any nonzero state finishes the leaf, so only state
            // 0 keeps it running.
            const int32_t impactState = pState->impactId != InvalidQuestImpactId
                                            ? pContext->pServices->getImpactState( pState->impactId )
                                            : -1;
            if( impactState != 0 )
            {
                if( pState->impactId != InvalidQuestImpactId )
                {
                    // A finished leaf stops its impact and forgets its id, so later stop passes
                    // skip it.
                    pContext->pServices->stopImpact( pState->impactId );
                }
                pState->impactId = InvalidQuestImpactId;
                pState->state = QuestState::Finished;
                pContext->dirty = true;
            }
            break;
        }
        case QuestFlowControllType::Sequence:
        {
            // Children are handled in order: finished ones are skipped, the first running one is
            // updated, and the walk stops at the first child that is not done.
            bool passedAll = true;
            for( uint32_t child = pEntry->childStartIndex; child != QuestNodeIndexNone;
                 child = entryOf( pQuest, child )->nextSiblingIndex )
            {
                const QuestState childState = pRecord->pEntries[ child ].state;
                if( childState == QuestState::Finished )
                {
                    continue;
                }
                // If the running child finishes during this update, the walk goes straight on to
                // the next child in the same tick.
                if( childState == QuestState::Started &&
                    updateEntries( pContext, pQuest, pRecord, child ) == QuestState::Finished )
                {
                    continue;
                }
                // A child not yet Started is entered now. For children [A Finished, B finishing
                // now, C Invalid], C is entered and the sequence stays unfinished.
                if( childState != QuestState::Started )
                {
                    enterEntries( pContext, pQuest, pRecord, child );
                }
                passedAll = false;
                break;
            }
            if( passedAll )
            {
                pState->state = QuestState::Finished;
                pContext->dirty = true;
            }
            break;
        }
        // The first child in sibling order that reports Finished wins; children after it are not
        // updated in that tick.
        case QuestFlowControllType::Selector:
        {
            uint32_t winner = QuestNodeIndexNone;
            for( uint32_t child = pEntry->childStartIndex; child != QuestNodeIndexNone;
                 child = entryOf( pQuest, child )->nextSiblingIndex )
            {
                if( updateEntries( pContext, pQuest, pRecord, child ) == QuestState::Finished )
                {
                    winner = child;
                    break;
                }
            }
            if( winner != QuestNodeIndexNone )
            {
                // Every other child has its impacts stopped and is set back to Invalid, so only
                // the winner counts as done.
                for( uint32_t child = pEntry->childStartIndex; child != QuestNodeIndexNone;
                     child = entryOf( pQuest, child )->nextSiblingIndex )
                {
                    if( child != winner )
                    {
                        stopEntries( pContext, pQuest, pRecord, child );
                        pRecord->pEntries[ child ].state = QuestState::Invalid;
                    }
                }
                pState->state = QuestState::Finished;
                pContext->dirty = true;
            }
            break;
        }
        // Every child is updated each tick: the call sits on the right of &= and is evaluated even
        // once allFinished is false.
        case QuestFlowControllType::Parallel:
        {
            bool allFinished = true;
            for( uint32_t child = pEntry->childStartIndex; child != QuestNodeIndexNone;
                 child = entryOf( pQuest, child )->nextSiblingIndex )
            {
                allFinished &= updateEntries( pContext, pQuest, pRecord, child ) == QuestState::Finished;
            }
            if( allFinished )
            {
                pState->state = QuestState::Finished;
                pContext->dirty = true;
            }
            break;
        }
        default:
            traceError( "Unhandled Quest Entry Type 0x%08x in Quest '%s'\n", uint32_t( pEntry->type ),
                        getQuestName( pQuest ) );
            break;
        }
        return pState->state;
    }

    // Does nothing while the context is inactive; activateContext and assignQuestGiverInContext
    // call it to restart a Started or Sleeping quest.
    void QuestSystem::resume( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord )
    {
        if( !pContext->active )
        {
            return;
        }
        if( hasImpactNodes( pQuest->onLoadImpact ) )
        {
            pContext->pServices->runImpactOnce( &pQuest->onLoadImpact, pRecord->giver, targetOf( pContext ),
                                                pRecord->userData );
        }
        // Restarts the leaf impacts of entries that are still Started, and reapplies saved
        // progress in startLeafEntry.
        if( pRecord->entryCount != 0u )
        {
            startLeaves( pContext, pQuest, pRecord, 0u );
        }
        setState( pContext, pRecord, QuestState::Started );
    }

    // An inactive context, or a reward that fails, returns TimeOut with the state unchanged, so
    // update tries again on the next tick for quests without a giver.
    ErrorId QuestSystem::finalize( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord, EntityId player )
    {
        if( !pContext->active )
        {
            return ErrorId_TimeOut;
        }
        // The reward runs only when activateContext was given a nonzero reward node type.
        if( pContext->rewardNodeType != 0u &&
            !pContext->pServices->runReward( pContext->rewardNodeType, &pQuest->reward, pRecord->giver, player ) )
        {
            return ErrorId_TimeOut;
        }
        if( hasImpactNodes( pQuest->finalizeImpact ) )
        {
            // Unlike the other impacts, the finalize impact targets the given player, not the
            // context's target.
            pContext->pServices->runImpactOnce( &pQuest->finalizeImpact, pRecord->giver, player, pRecord->userData );
        }
        // Stops whatever is still running in the tree before the quest becomes Finalized.
        if( pRecord->entryCount != 0u )
        {
            stopEntries( pContext, pQuest, pRecord, 0u );
        }
        setState( pContext, pRecord, QuestState::Finalized );
        // The finalize notice gets only the tutorial flag; the mission report marks the quest as
        // finished for the player.
        pContext->pServices->postQuestFinalized( pQuest->isTutorial );
        pContext->pServices->reportMission( pQuest, true, player );
        return ErrorId_Ok;
    }

    // A missing context or record gives InvalidState, checked before the pool lookup that gives
    // NotFound.
    ErrorId QuestSystem::finalizeQuest( uint32_t questId, ContextId id, EntityId player )
    {
        Context* pContext = findContext( id );
        QuestRuntimeData* pRecord = pContext != nullptr ? findRecord( pContext, questId ) : nullptr;
        if( pRecord == nullptr )
        {
            return ErrorId_InvalidState;
        }
        const Quest* pQuest = findQuest( questId );
        if( pQuest == nullptr )
        {
            return ErrorId_NotFound;
        }
        return finalize( pContext, pQuest, pRecord, player );
    }

    // Island quests go to the island context given by the caller; quests at any other location go
    // to the character context with user data 0.
    void QuestSystem::assignQuestGiver( uint32_t questId, EntityId giver, uint32_t islandContextUserData )
    {
        const Quest* pQuest = findQuest( questId );
        if( pQuest == nullptr )
        {
            return;
        }
        const ContextId id = pQuest->location == QuestStateLocation_Island
                                 ? ContextId{ QuestStateLocation_Island, islandContextUserData }
                                 : ContextId{ QuestStateLocation_Character, 0u };
        assignQuestGiverInContext( questId, giver, id );
    }

    void QuestSystem::assignQuestGiverInContext( uint32_t questId, EntityId giver, ContextId id )
    {
        const Quest* pQuest = findQuest( questId );
        if( pQuest == nullptr )
        {
            return;
        }
        Context* pContext = findContext( id );
        QuestRuntimeData* pRecord = pContext != nullptr ? findRecord( pContext, questId ) : nullptr;
        if( pRecord == nullptr )
        {
            return;
        }
        // Marks the context dirty only when the giver actually changes.
        if( pRecord->giver != giver )
        {
            pRecord->giver = giver;
            pContext->dirty = true;
        }
        // A quest put to sleep by activateContext wakes up here once its giver is assigned.
        if( pRecord->state == QuestState::Sleeping )
        {
            resume( pContext, pQuest, pRecord );
        }
    }

    // A negative entry index asks for the quest's own state; an index at or past the entry count
    // gives Invalid, as does a quest that was never started.
    QuestState QuestSystem::getQuestState( uint32_t questId, ContextId id, int32_t entryIndex ) const
    {
        const QuestRuntimeData* pRecord = findQuestRuntimeData( questId, id );
        if( pRecord == nullptr )
        {
            return QuestState::Invalid;
        }
        if( entryIndex < 0 )
        {
            return pRecord->state;
        }
        return uint32_t( entryIndex ) < pRecord->entryCount ? pRecord->pEntries[ entryIndex ].state
                                                            : QuestState::Invalid;
    }

    // Uses the first context in creation order that holds a record for the quest, even if later
    // contexts hold one too.
    QuestState QuestSystem::getQuestStateInAnyContext( uint32_t questId, int32_t entryIndex ) const
    {
        for( uint32_t index = 0u; index < m_contextCount; ++index )
        {
            if( findRecord( m_ppContexts[ index ], questId ) != nullptr )
            {
                return getQuestState( questId, m_ppContexts[ index ]->id, entryIndex );
            }
        }
        return QuestState::Invalid;
    }

    // A null context pointer searches all contexts; the state is returned as its number.
    uint32_t QuestSystem::getQuestStateOfContext( uint32_t questId, const ContextId* pContext )
    {
        return uint32_t( pContext != nullptr ? getQuestState( questId, *pContext, -1 )
                                             : getQuestStateInAnyContext( questId, -1 ) );
    }

    const QuestRuntimeData* QuestSystem::findQuestRuntimeData( uint32_t questId, ContextId id ) const
    {
        // Quest id 0 and the Invalid location never match a record.
        if( questId == 0u || id.location == QuestStateLocation_Invalid )
        {
            return nullptr;
        }
        Context* pContext = findContext( id );
        return pContext != nullptr ? findRecord( pContext, questId ) : nullptr;
    }

    // An unknown context is ignored without an error.
    void QuestSystem::resetQuestInContext( uint32_t questId, ContextId id )
    {
        Context* pContext = findContext( id );
        if( pContext != nullptr )
        {
            removeQuest( pContext, questId );
        }
    }

    // Compacts the record array in place. Records whose own context equals id are stopped and
    // released, and the others are packed to the front in order.
    void QuestSystem::removeQuestsOfContext( ContextId id )
    {
        Context* pContext = findContext( id );
        if( pContext == nullptr )
        {
            return;
        }
        uint32_t kept = 0u;
        for( uint32_t index = 0u; index < pContext->recordCount; ++index )
        {
            QuestRuntimeData* pRecord = pContext->ppRecords[ index ];
            if( sameContext( pRecord->context, id ) )
            {
                const Quest* pQuest = findQuest( pRecord->questId );
                // Impacts are stopped only for started quests in an active context, as in
                // removeQuest.
                if( pContext->active && pRecord->state == QuestState::Started && pQuest != nullptr )
                {
                    stopEntries( pContext, pQuest, pRecord, 0u );
                }
                releaseRecord( pRecord );
            }
            else
            {
                pContext->ppRecords[ kept++ ] = pRecord;
            }
        }
        pContext->recordCount = kept;
        // Marked dirty even when nothing was removed.
        pContext->dirty = true;
    }

    void QuestSystem::update()
    {
        for( uint32_t contextIndex = 0u; contextIndex < m_contextCount; ++contextIndex )
        {
            Context* pContext = m_ppContexts[ contextIndex ];
            if( !pContext->active )
            {
                continue;
            }
            // Records are visited in order; finalize doesn't remove records, so the index stays
            // valid for the whole loop.
            for( uint32_t index = 0u; index < pContext->recordCount; ++index )
            {
                QuestRuntimeData* pRecord = pContext->ppRecords[ index ];
                const Quest* pQuest = findQuest( pRecord->questId );
                if( pQuest == nullptr || pRecord->state != QuestState::Started )
                {
                    continue;
                }
                // A started quest with no entry states finishes at once.
                if( pRecord->entryCount == 0u )
                {
                    setState( pContext, pRecord, QuestState::Finished );
                }
                else
                {
                    const QuestState root = updateEntries( pContext, pQuest, pRecord, 0u );
                    // The quest takes the root entry's state only when it differs, so an unchanged
                    // tree doesn't mark the context dirty.
                    if( root != pRecord->state )
                    {
                        setState( pContext, pRecord, root );
                    }
                }
                // A character's quest pays its own character (no player: the reward would reach nobody); an
                // island's quest has no player.
                if( pRecord->state == QuestState::Finished && !pQuest->hasQuestGiver )
                {
                    finalize( pContext, pQuest, pRecord, targetOf( pContext ) );
                }
            }
        }
    }

    // Fills at most capacity ids and returns the total count of contexts.
    uint32_t QuestSystem::listContextIds( ContextId* pIds, uint32_t capacity )
    {
        for( uint32_t index = 0u; index < m_contextCount && index < capacity; ++index )
        {
            pIds[ index ] = m_ppContexts[ index ]->id;
        }
        return m_contextCount;
    }

    // Unlike listContextIds, this returns the number of entries written, stopping once capacity is
    // reached; the flag is 1 for island quests and 0 otherwise.
    uint32_t QuestSystem::collectTutorialAchievementQuests( TutorialQuestEntry* pEntries, uint32_t capacity )
    {
        uint32_t count = 0u;
        for( uint32_t index = 0u; index < m_poolCount && count < capacity; ++index )
        {
            const Quest* pQuest = m_pPool[ index ].pQuest;
            if( pQuest->isTutorialAchievement )
            {
                pEntries[ count++ ] =
                    TutorialQuestEntry{ pQuest->id, uint8_t( pQuest->location == QuestStateLocation_Island ), {} };
            }
        }
        return count;
    }

    // The cached block is rebuilt only when the context is dirty or has no cache yet; on a
    // serialization failure the old cache and dirty flag stay as they were.
    bool QuestSystem::refreshCache( Context* pContext )
    {
        if( !pContext->dirty && pContext->pCachedData != nullptr )
        {
            return true;
        }
        uint8_t* pBlock = nullptr;
        uint64_t size = 0u;
        if( !serializeQuestClientData( &pBlock, &size, m_pAllocator, pContext, m_pSaveData ) )
        {
            return false;
        }
        MemoryAllocator::freeIfSet( m_pAllocator, pContext->pCachedData );
        pContext->pCachedData = pBlock;
        pContext->cachedSize = size;
        // The 32-bit xxHash of the block is what isContextSynchronized compares against.
        pContext->cachedHash = computeXxHash32( pBlock, size );
        pContext->dirty = false;
        return true;
    }

    // The hash is reset to 0 first, so a failed lookup or serialization reports 0 along with a
    // size of 0.
    uint64_t QuestSystem::getContextSaveData( uint8_t* pBuffer, uint64_t bufferSize, uint32_t* pHash, ContextId id )
    {
        Context* pContext = findContext( id );
        *pHash = 0u;
        if( pContext == nullptr || !refreshCache( pContext ) )
        {
            return 0u;
        }
        *pHash = pContext->cachedHash;
        // Copies only into a buffer of exactly the cached size, so callers first call with a null
        // buffer to learn the size, then call again with a buffer of that size.
        if( pBuffer != nullptr && bufferSize == pContext->cachedSize )
        {
            memcpy( pBuffer, pContext->pCachedData, pContext->cachedSize );
        }
        return pContext->cachedSize;
    }

    // True only when the context has a clean cache whose hash equals the given one; a dirty
    // context always counts as out of sync.
    bool QuestSystem::isContextSynchronized( ContextId id, uint32_t hash )
    {
        const Context* pContext = findContext( id );
        return pContext != nullptr && !pContext->dirty && pContext->pCachedData != nullptr &&
               pContext->cachedHash == hash;
    }

    bool QuestSystem::updateContextDataFromBuffer( ContextId id, const uint8_t* pData, uint64_t size )
    {
        Context* pContext = findContext( id );
        if( pContext == nullptr )
        {
            traceError( "[ updateContextDataFromBuffer ] Invalid Context\n" );
            return false;
        }
        // An active context refuses new data, since its quests may have impacts running.
        if( pContext->active )
        {
            traceWarning( "[ updateContextDataFromBuffer ] Overriding Context data from active context is not "
                          "allowed\n" );
            return false;
        }
        // The first call, with mode 0, must succeed before any existing record is removed, so bad
        // data leaves the context as it was.
        if( !deserializeQuestRuntimeData( this, pContext, pData, size, 0u ) )
        {
            traceError( "[readContextDataFromBuffer] Error reading from buffer\n" );
            return false;
        }
        // Clears the context's own records before the second call, with mode 1, reads the buffer
        // into it.
        removeQuestsOfContext( id );
        return deserializeQuestRuntimeData( this, pContext, pData, size, 1u );
    }

    void QuestSystem::destroy()
    {
        // Releases every record, each context's record array and cached block, and then the
        // context itself.
        for( uint32_t index = 0u; index < m_contextCount; ++index )
        {
            Context* pContext = m_ppContexts[ index ];
            for( uint32_t record = 0u; record < pContext->recordCount; ++record )
            {
                releaseRecord( pContext->ppRecords[ record ] );
            }
            MemoryAllocator::freeIfSet( m_pAllocator, pContext->ppRecords );
            MemoryAllocator::freeIfSet( m_pAllocator, pContext->pCachedData );
            MemoryAllocator::deleteObject( m_pAllocator, pContext );
        }
        MemoryAllocator::freeIfSet( m_pAllocator, m_ppContexts );
        MemoryAllocator::freeIfSet( m_pAllocator, m_pPool );
        // Kept in a local because the allocator pointer is a member of the object being deleted.
        MemoryAllocator* pAllocator = m_pAllocator;
        MemoryAllocator::deleteObject( pAllocator, this );
    }

    // Works out the context a quest belongs to: a character quest uses the player as user data,
    // and an island quest uses the given island user data.
    ContextId npcUpdateQuest( const QuestSystem* pSystem, uint32_t questId, EntityId player,
                              uint32_t islandContextUserData )
    {
        const Quest* pQuest = pSystem->findQuest( questId );
        if( pQuest == nullptr )
        {
            return ContextId{ QuestStateLocation_Invalid, 0u };
        }
        if( pQuest->location == QuestStateLocation_Character )
        {
            return ContextId{ QuestStateLocation_Character, player };
        }
        if( pQuest->location == QuestStateLocation_Island )
        {
            return ContextId{ QuestStateLocation_Island, islandContextUserData };
        }
        // Any other location is traced and gives an Invalid context id, as an unknown quest does.
        traceError( "[npc::updateQuest] Invalid quest Context\n" );
        return ContextId{ QuestStateLocation_Invalid, 0u };
    }
}  // namespace quor::quest
