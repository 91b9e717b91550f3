// The document of a quest context: "CTX" and the array "QA" of its records with their entry states and progress
// values. The same bytes are cached, saved and sent to the clients.

#include "quest/sources/global/quest_system.h"

#include "savedata/sources/global/savedata_handler.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor::quest
{
    namespace
    {
        // The type tag written as "T" beside each state name; readState rejects a sub-document
        // whose tag is any other string.
        const char* const QuestStateTypeName = "QuestState";

        // Maps a context location to the name that serializeQuestClientData writes and
        // readLocation accepts back; any other number becomes "Invalid", which readLocation
        // refuses.
        const char* getLocationName( uint32_t location )
        {
            return location == QuestStateLocation_Character ? "Character"
                   : location == QuestStateLocation_Island  ? "Island"
                                                            : "Invalid";
        }

        // Writes a state as the sub-document {T: type tag, V: state name}. It fails without
        // writing when getQuestStateName has no name for the state or the object cannot begin;
        // once begun, the object is always ended so the nesting stays balanced.
        bool writeState( SaveDataSaveState* pState, const char* pName, QuestState state )
        {
            const char* pValueName = getQuestStateName( state );
            if( pValueName == nullptr || !pState->beginObject( pName ) )
            {
                return false;
            }
            const bool written = pState->writeString( "T", QuestStateTypeName ) && pState->writeString( "V", pValueName );
            pState->endObject();
            return written;
        }

        // The enum sub-document, or the older single byte holding the state minus one.
        bool readState( SaveDataLoadState* pState, const char* pName, QuestState* pValue )
        {
            // The sub-document form is matched by name against every state below Count; a tag
            // other than QuestStateTypeName, a missing field or an unknown name fails.
            if( pState->hasElement( pName, BsonElementType_Document ) )
            {
                char typeName[ 32 ] = {};
                char valueName[ 32 ] = {};
                if( !pState->enterObject( pName ) )
                {
                    return false;
                }
                const bool found = pState->readString( typeName, sizeof( typeName ), "T" ) &&
                                   pState->readString( valueName, sizeof( valueName ), "V" );
                // The object is left before the checks, so after a successful enter the reader is
                // back at the record on every path.
                pState->leaveObject();
                if( !found || strcmp( typeName, QuestStateTypeName ) != 0 )
                {
                    return false;
                }
                for( uint32_t value = 0u; value < uint32_t( QuestState::Count ); ++value )
                {
                    if( strcmp( getQuestStateName( QuestState( value ) ), valueName ) == 0 )
                    {
                        *pValue = QuestState( value );
                        return true;
                    }
                }
                return false;
            }
            // Older byte form: a stored 0 reads as state 1. A byte whose value plus one reaches
            // Count is refused, so this form can yield neither state zero nor a state past the
            // last.
            uint8_t older = 0u;
            if( !pState->readUInt8( &older, pName ) || older + 1u >= uint32_t( QuestState::Count ) )
            {
                return false;
            }
            *pValue = QuestState( older + 1u );
            return true;
        }

        bool readLocation( SaveDataLoadState* pState, uint32_t* pLocation )
        {
            char name[ 16 ] = {};
            // The name form accepts only the two names. Any element that is not a string is read
            // as the older plain number, with no range check.
            if( pState->hasElement( "location", BsonElementType_String ) )
            {
                pState->readString( name, sizeof( name ), "location" );
                if( strcmp( name, "Character" ) == 0 )
                {
                    *pLocation = QuestStateLocation_Character;
                    return true;
                }
                if( strcmp( name, "Island" ) == 0 )
                {
                    *pLocation = QuestStateLocation_Island;
                    return true;
                }
                return false;
            }
            return pState->readUInt32( pLocation, "location" );
        }

        // Writes one record as an unnamed object of the QA array. Entry states are written only
        // for a record past Available, and progress values only for an entry past Available. The
        // result reflects only the state writes; the other writes are not checked.
        bool writeRecord( SaveDataSaveState* pState, const QuestRuntimeData& record, const Context* pContext )
        {
            (void)pContext;
            pState->beginObject( "" );
            pState->writeUInt32( "QID", record.questId );
            pState->writeUInt32( "QCRC", record.questCrc );
            pState->writeUInt16( "QGID", record.giver );
            bool written = writeState( pState, "QS", record.state );
            if( uint32_t( record.state ) > uint32_t( QuestState::Available ) )
            {
                pState->writeUInt16( "QEAS", uint16_t( record.entryCount ) );
                // With zero entries only QEAS is written, and readRecord then never enters QEA.
                if( record.entryCount != 0u )
                {
                    pState->beginArray( "QEA" );
                    for( uint32_t entry = 0u; entry < record.entryCount; ++entry )
                    {
                        const QuestEntryState& state = record.pEntries[ entry ];
                        pState->beginObject( "QE" );
                        written &= writeState( pState, "QS", state.state );
                        if( uint32_t( state.state ) > uint32_t( QuestState::Available ) )
                        {
                            // The count is 16 bits in the document: never more values than it can say.
                            const uint32_t valueCount = state.valueCount < 0xFFFFu ? state.valueCount : 0xFFFFu;
                            // For example, an entry with 70000 values writes 65535 here, and only
                            // the first 65535 values follow.
                            pState->writeUInt16( "QSPDS", uint16_t( valueCount ) );
                            if( valueCount != 0u )
                            {
                                pState->beginArray( "QSPD" );
                                for( uint32_t value = 0u; value < valueCount; ++value )
                                {
                                    pState->beginObject( "" );
                                    pState->writeFloat( "PV", state.pValues[ value ] );
                                    pState->endObject();
                                }
                                pState->endArray();
                            }
                        }
                        pState->endObject();
                    }
                    pState->endArray();
                }
            }
            pState->endObject();
            return written;
        }
    }  // namespace

    // Builds the client document of a context: CTX with the location name and user data, then QA
    // with one object per record in the context's order. On success the caller gets the block
    // returned by closeCustomSaveState for pAllocator, along with its size. On any failure both
    // outputs stay null and zero.
    bool serializeQuestClientData( uint8_t** ppBlock, uint64_t* pSize, MemoryAllocator* pAllocator,
                                   const Context* pContext, SaveDataHandler* pSaveData )
    {
        *ppBlock = nullptr;
        *pSize = 0u;
        SaveDataSaveState* pState = pSaveData != nullptr ? pSaveData->openCustomSaveState() : nullptr;
        if( pState == nullptr )
        {
            traceError( "[serializeQuestClientData] Memory block could not be allocated\n" );
            return false;
        }
        pState->beginObject( "CTX" );
        pState->writeString( "location", getLocationName( pContext->id.location ) );
        pState->writeUInt32( "userData", pContext->id.userData );
        pState->endObject();
        pState->beginArray( "QA" );
        bool written = true;
        for( uint32_t index = 0u; index < pContext->recordCount; ++index )
        {
            // The &= keeps writing the remaining records after one fails, so the array stays whole
            // while the failure is still reported.
            written &= writeRecord( pState, *pContext->ppRecords[ index ], pContext );
        }
        pState->endArray();
        if( !written )
        {
            // A failed state write is recorded on the save state before it is closed; the returned
            // block is then checked only for null.
            pState->setError( ErrorId_InvalidValue );
        }
        const SaveDataBytes bytes = pSaveData->closeCustomSaveState( pState, pAllocator, true );
        if( bytes.pData == nullptr )
        {
            traceError( "[serializeQuestClientData] Memory block could not be allocated\n" );
            return false;
        }
        *ppBlock = const_cast< uint8_t* >( bytes.pData );
        *pSize = bytes.size;
        return true;
    }

    // Friends of the quest system: the reader adopts records into a context.
    struct QuestDocument
    {
        // read walks CTX and QA of an already open load state, readRecord fills one record, and
        // parse opens and closes the load state around read.
        static bool read( QuestSystem* pSystem, Context* pContext, SaveDataLoadState* pState, uint32_t mode );
        static bool readRecord( QuestSystem* pSystem, Context* pContext, SaveDataLoadState* pState,
                                QuestRuntimeData* pRecord, bool* pKeep );
        static bool parse( QuestSystem* pSystem, Context* pContext, const uint8_t* pData, uint64_t size,
                           uint32_t mode );
    };

    // Reads one QA element into a zeroed record. False means the document cannot be read, and it
    // stops the whole read. True with pKeep false means the record was readable but belongs to an
    // unknown or changed quest, so it is dropped. A kept record past Available has exactly as many
    // entry states as the quest has entries.
    bool QuestDocument::readRecord( QuestSystem* pSystem, Context* pContext, SaveDataLoadState* pState,
                                    QuestRuntimeData* pRecord, bool* pKeep )
    {
        (void)pContext;
        *pKeep = false;
        uint16_t giver = InvalidEntityId;
        if( !pState->readUInt32( &pRecord->questId, "QID" ) || !pState->readUInt32( &pRecord->questCrc, "QCRC" ) ||
            !readState( pState, "QS", &pRecord->state ) )
        {
            traceError( "[deserializeQuestRuntimeData] Failed to parse save data\n" );
            return false;
        }
        // QGID is optional; when it is missing the giver stays InvalidEntityId.
        pState->readUInt16( &giver, "QGID" );
        pRecord->giver = giver;
        const Quest* pQuest = pSystem->findQuest( pRecord->questId );
        if( pQuest == nullptr )
        {
            // No definition any more: its progress goes like that of a changed quest.
            traceInfo( "Quest 0x%08x Could not be loaded: it is no longer known. State is reseted.\n",
                       pRecord->questId );
            // Returning true lets the reader go on with the next record while this one is
            // released.
            return true;
        }
        // A changed definition has a different crc, so the saved entry indices may no longer line
        // up with its entries.
        if( pRecord->questCrc != pQuest->crc )
        {
            traceInfo( "Quest '%s' Could not be loaded due to changes to that quest. State is reseted.\n",
                       getQuestName( pQuest ) );
            return true;
        }
        if( uint32_t( pRecord->state ) > uint32_t( QuestState::Available ) )
        {
            uint16_t entryCount = 0u;
            // The entry states are indexed by the quest's entries: any other count would let the walks of the tree
            // run past them.
            if( !pState->readUInt16( &entryCount, "QEAS" ) || entryCount != getQuestEntryCount( pQuest ) )
            {
                traceError( "[deserializeQuestClientData] QuestEntries Array Size parse Error\n" );
                return false;
            }
            // Entries start zeroed with no impact, so any entry the QEA array does not reach keeps
            // state zero and no values.
            if( entryCount != 0u )
            {
                pRecord->pEntries = static_cast< QuestEntryState* >( pSystem->m_pAllocator->allocate(
                    sizeof( QuestEntryState ) * entryCount, 8u, 0u, "QuestEntries" ) );
                if( pRecord->pEntries == nullptr )
                {
                    traceError( "[deserializeQuestClientData] Out of Memory\n" );
                    return false;
                }
                memset( static_cast< void* >( pRecord->pEntries ), 0, sizeof( QuestEntryState ) * entryCount );
                pRecord->entryCount = entryCount;
                for( uint32_t entry = 0u; entry < entryCount; ++entry )
                {
                    pRecord->pEntries[ entry ].impactId = InvalidQuestImpactId;
                }
                uint32_t entry = 0u;
                if( pState->enterArray( "QEA" ) )
                {
                    do
                    {
                        // Entry elements beyond the quest's count are ignored; leaving the array
                        // below skips them.
                        if( entry == entryCount )
                        {
                            break;
                        }
                        QuestEntryState* pEntry = &pRecord->pEntries[ entry++ ];
                        if( !readState( pState, "QS", &pEntry->state ) )
                        {
                            pState->leaveArray();
                            traceError( "[deserializeQuestRuntimeData] Failed to parse save data\n" );
                            return false;
                        }
                        // Entries at Available or below carry no progress values in the document.
                        if( uint32_t( pEntry->state ) <= uint32_t( QuestState::Available ) )
                        {
                            continue;
                        }
                        // entry was already advanced, so entry - 1 below is the index of the entry
                        // just read.
                        uint16_t valueCount = 0u;
                        pState->readUInt16( &valueCount, "QSPDS" );
                        // Progress values belong to a leaf with an impact only, and a count is bounded by the
                        // values the document holds: a damaged or foreign count must not make the server take
                        // memory for values that are not there.
                        if( valueCount == 0u || getQuestLeafImpact( pQuest, entry - 1u ) == nullptr )
                        {
                            continue;
                        }
                        // The first pass only counts the QSPD elements, stopping at the stated
                        // count. For example, QSPDS 1000 with three elements allocates three
                        // floats, while QSPDS 2 with five elements allocates two.
                        uint32_t present = 0u;
                        if( pState->enterArray( "QSPD" ) )
                        {
                            do
                            {
                                ++present;
                            } while( present < valueCount && pState->nextElement() );
                            pState->leaveArray();
                        }
                        valueCount = uint16_t( present < valueCount ? present : valueCount );
                        if( valueCount == 0u )
                        {
                            continue;
                        }
                        pEntry->pValues = static_cast< float* >( pSystem->m_pAllocator->allocate(
                            sizeof( float ) * valueCount, 4u, 0u, "AttributeValues" ) );
                        if( pEntry->pValues == nullptr )
                        {
                            pState->leaveArray();
                            traceError( "[deserializeQuestClientData] Out of Memory\n" );
                            return false;
                        }
                        memset( pEntry->pValues, 0, sizeof( float ) * valueCount );
                        pEntry->valueCount = valueCount;
                        // The second pass stores PV into the first valueCount floats, which start
                        // at zero, and walks past the remaining elements without storing them.
                        uint32_t value = 0u;
                        if( pState->enterArray( "QSPD" ) )
                        {
                            do
                            {
                                if( value < valueCount )
                                {
                                    pState->readFloat( &pEntry->pValues[ value++ ], "PV" );
                                }
                            } while( pState->nextElement() );
                            pState->leaveArray();
                        }
                    } while( pState->nextElement() );
                    pState->leaveArray();
                }
            }
        }
        *pKeep = true;
        return true;
    }

    // Reads the context id from CTX, then one record per QA element. Only mode 1 adopts records
    // into the context; with any other mode every record is read and then released, so the call
    // only checks that the document reads. Reading stops at the first record that cannot be read.
    bool QuestDocument::read( QuestSystem* pSystem, Context* pContext, SaveDataLoadState* pState, uint32_t mode )
    {
        ContextId stored = {};
        if( !pState->enterObject( "CTX" ) )
        {
            traceError( "[deserializeQuestRuntimeData] Failed to parse save data\n" );
            return false;
        }
        const bool idRead = readLocation( pState, &stored.location ) && pState->readUInt32( &stored.userData, "userData" );
        pState->leaveObject();
        if( !idRead )
        {
            traceError( "[deserializeQuestRuntimeData] Failed to parse save data\n" );
            return false;
        }
        // A character's entity id may differ from the one it had when it was saved.
        const ContextId owner = pContext->id.location == QuestStateLocation_Character ? pContext->id : stored;
        if( !pState->enterArray( "QA" ) )
        {
            // A document without QA stands for a context with no quests.
            return !pState->hasError();
        }
        bool ok = true;
        do
        {
            QuestRuntimeData* pRecord =
                newObject< QuestRuntimeData >( pSystem->m_pAllocator, "new:quest::QuestRuntimeData" );
            if( pRecord == nullptr )
            {
                traceError( "[deserializeQuestClientData] Out of Memory\n" );
                ok = false;
                break;
            }
            // The record is zeroed before reading, so pointers and counts that are never read stay
            // null and zero for releaseRecord.
            memset( static_cast< void* >( pRecord ), 0, sizeof( QuestRuntimeData ) );
            bool keep = false;
            ok = readRecord( pSystem, pContext, pState, pRecord, &keep );
            // Set after readRecord on every path, so a released record also carries the owner id.
            pRecord->context = owner;
            pRecord->userData = owner;
            // A second record of one quest would shadow the first: only the first is kept.
            if( ok && keep && mode == 1u && pSystem->findRecord( pContext, pRecord->questId ) == nullptr &&
                pSystem->appendRecordPointer( pContext, pRecord ) )
            {
                // Adopting a record marks the context as changed.
                pContext->dirty = true;
                continue;
            }
            // Reached for dropped, duplicate, unread and unappended records alike; the loop ends
            // here only when ok is false.
            pSystem->releaseRecord( pRecord );
        } while( ok && pState->nextElement() );
        pState->leaveArray();
        return ok && !pState->hasError();
    }

    bool deserializeQuestRuntimeData( QuestSystem* pSystem, Context* pContext, const uint8_t* pData, uint64_t size,
                                      uint32_t mode )
    {
        return QuestDocument::parse( pSystem, pContext, pData, size, mode );
    }

    bool QuestDocument::parse( QuestSystem* pSystem, Context* pContext, const uint8_t* pData, uint64_t size,
                               uint32_t mode )
    {
        // Null or empty data fails before opening. Once a load state is open, it is closed on
        // every path.
        SaveDataLoadState* pState =
            pData != nullptr && size != 0u ? pSystem->m_pSaveData->openCustomLoadState( pData, size ) : nullptr;
        if( pState == nullptr || pState->hasError() )
        {
            if( pState != nullptr )
            {
                pSystem->m_pSaveData->closeCustomLoadState( pState );
            }
            traceError( "[deserializeQuestRuntimeData] Failed to parse save data\n" );
            return false;
        }
        const bool read = QuestDocument::read( pSystem, pContext, pState, mode );
        pSystem->m_pSaveData->closeCustomLoadState( pState );
        return read;
    }

    // Replaces any record of the quest in the context with a new one in the given state. With
    // allEntriesFinished, every entry is marked Finished except the later children of each
    // selector. If that allocation fails, the record still gets its state with no entries and true
    // is returned.
    bool QuestSystem::importRecord( Context* pContext, const Quest* pQuest, QuestState state, bool allEntriesFinished )
    {
        removeQuest( pContext, pQuest->id );
        QuestRuntimeData* pRecord = appendRecord( pContext );
        if( pRecord == nullptr )
        {
            return false;
        }
        pRecord->questId = pQuest->id;
        pRecord->questCrc = pQuest->crc;
        pRecord->context = pContext->id;
        pRecord->userData = pContext->id;
        const uint32_t entryCount = getQuestEntryCount( pQuest );
        if( allEntriesFinished && entryCount != 0u )
        {
            pRecord->pEntries = static_cast< QuestEntryState* >(
                m_pAllocator->allocate( sizeof( QuestEntryState ) * entryCount, 8u, 0u, "QuestEntries" ) );
            if( pRecord->pEntries != nullptr )
            {
                memset( static_cast< void* >( pRecord->pEntries ), 0, sizeof( QuestEntryState ) * entryCount );
                pRecord->entryCount = entryCount;
                for( uint32_t entry = 0u; entry < entryCount; ++entry )
                {
                    pRecord->pEntries[ entry ].impactId = InvalidQuestImpactId;
                    pRecord->pEntries[ entry ].state = QuestState::Finished;
                }
                // Only the first child of a selector won.
                for( uint32_t entry = 0u; entry < entryCount; ++entry )
                {
                    const QuestEntry* pEntry = getQuestEntry( pQuest, entry );
                    if( pEntry->type != QuestFlowControllType::Selector || pEntry->childStartIndex == QuestNodeIndexNone )
                    {
                        continue;
                    }
                    // Starting at the first child's next sibling leaves the first child Finished.
                    // For example, a selector with children 4, 7 and 9 leaves entry 4 Finished and
                    // sets 7 and 9 to Invalid.
                    for( uint32_t child = getQuestEntry( pQuest, pEntry->childStartIndex )->nextSiblingIndex;
                         child != QuestNodeIndexNone; child = getQuestEntry( pQuest, child )->nextSiblingIndex )
                    {
                        pRecord->pEntries[ child ].state = QuestState::Invalid;
                    }
                }
            }
        }
        // The state is set only after the entries exist, so setState sees the final entry states.
        setState( pContext, pRecord, state );
        return true;
    }

    // Returns ErrorId_InvalidState for a missing or inactive context, ErrorId_NotFound for an
    // unknown quest, and ErrorId_OutOfMemory when no record could be appended.
    ErrorId QuestSystem::importQuest( uint32_t questId, ContextId id, QuestState state, bool allEntriesFinished )
    {
        Context* pContext = findContext( id );
        if( pContext == nullptr || !pContext->active )
        {
            return ErrorId_InvalidState;
        }
        const Quest* pQuest = findQuest( questId );
        if( pQuest == nullptr )
        {
            return ErrorId_NotFound;
        }
        return importRecord( pContext, pQuest, state, allEntriesFinished ) ? ErrorId_Ok : ErrorId_OutOfMemory;
    }

    ErrorId QuestSystem::importStartedQuest( uint32_t questId, ContextId id )
    {
        // A started quest gets no entry states; the legacy importer then calls startQuest on it.
        return importQuest( questId, id, QuestState::Available, false );
    }

    ErrorId QuestSystem::importFinalizedQuest( uint32_t questId, ContextId id )
    {
        return importQuest( questId, id, QuestState::Finalized, true );
    }

    ErrorId QuestSystem::importFinishedQuest( uint32_t questId, ContextId id )
    {
        return importQuest( questId, id, QuestState::Finished, true );
    }

    // Opens a load state over the bytes and imports its legacy array. Nothing is reported back:
    // any failure simply imports nothing.
    void QuestSystem::importLegacyQuestArray( ContextId id, const uint8_t* pData, uint64_t size )
    {
        const Context* pContext = findContext( id );
        if( pContext == nullptr || !pContext->active || pData == nullptr || size == 0u )
        {
            return;
        }
        SaveDataLoadState* pState = m_pSaveData->openCustomLoadState( pData, size );
        if( pState == nullptr )
        {
            return;
        }
        if( !pState->hasError() )
        {
            importLegacyQuestArray( id, pState );
        }
        m_pSaveData->closeCustomLoadState( pState );
    }

    void QuestSystem::importLegacyQuestArray( ContextId id, SaveDataLoadState* pState )
    {
        const Context* pContext = findContext( id );
        // A document without the array (every save since quest contexts exist) imports nothing.
        if( pContext == nullptr || !pContext->active || !pState->hasElement( "QuestArray" ) ||
            !pState->enterArray( "QuestArray" ) )
        {
            return;
        }
        do
        {
            uint32_t questId = 0u;
            uint8_t oldState = 0u;
            // An element without ID, with an unknown quest or without State is skipped; continue
            // moves on to the next element.
            if( !pState->readUInt32( &questId, "ID" ) || findQuest( questId ) == nullptr ||
                !pState->readUInt8( &oldState, "State" ) )
            {
                continue;
            }
            // Only the old states 1, 3 and 4 are imported; every other value is skipped.
            switch( oldState )
            {
            case 1u:
                if( importStartedQuest( questId, id ) == ErrorId_Ok )
                {
                    startQuest( questId, id );
                }
                break;
            case 3u:
                importFinalizedQuest( questId, id );
                break;
            case 4u:
                importFinishedQuest( questId, id );
                break;
            default:
                break;
            }
        } while( pState->nextElement() );
        pState->leaveArray();
    }

    // Reads a document without a quest system. It fills pId from CTX and copies at most capacity
    // records, but pCount counts every readable record, so a count above capacity shows that
    // records were left out. Likewise each record stores at most MaxEntries entry states while
    // entryCount counts them all.
    bool readQuestDocumentRecords( SaveDataHandler* pSaveData, const uint8_t* pData, uint64_t size, ContextId* pId,
                                   QuestDocumentRecord* pRecords, uint32_t capacity, uint32_t* pCount )
    {
        *pCount = 0u;
        SaveDataLoadState* pState = pSaveData != nullptr ? pSaveData->openCustomLoadState( pData, size ) : nullptr;
        if( pState == nullptr )
        {
            return false;
        }
        bool ok = pState->enterObject( "CTX" );
        if( ok )
        {
            ok = readLocation( pState, &pId->location ) && pState->readUInt32( &pId->userData, "userData" );
            pState->leaveObject();
        }
        if( ok && pState->enterArray( "QA" ) )
        {
            do
            {
                QuestDocumentRecord record = {};
                ok = pState->readUInt32( &record.questId, "QID" ) && readState( pState, "QS", &record.state );
                if( ok && uint32_t( record.state ) > uint32_t( QuestState::Available ) && pState->enterArray( "QEA" ) )
                {
                    do
                    {
                        QuestState entry = QuestState::Invalid;
                        // A failed entry state stops both loops, and the record is not counted.
                        ok = ok && readState( pState, "QS", &entry );
                        if( record.entryCount < QuestDocumentRecord::MaxEntries )
                        {
                            record.entries[ record.entryCount ] = entry;
                        }
                        ++record.entryCount;
                    } while( ok && pState->nextElement() );
                    pState->leaveArray();
                }
                if( ok && *pCount < capacity )
                {
                    pRecords[ *pCount ] = record;
                }
                *pCount += ok ? 1u : 0u;
            } while( ok && pState->nextElement() );
            pState->leaveArray();
        }
        ok = ok && !pState->hasError();
        pSaveData->closeCustomLoadState( pState );
        return ok;
    }
}  // namespace quor::quest
