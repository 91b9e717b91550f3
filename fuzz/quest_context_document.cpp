// Quest context documents from outside (the universe container, a character save game a client sends): the bytes
// replace an inactive character context of a pool with a two-entry quest and an empty quest. Whatever is read must
// hold entry states that match the quest's entries, and what was read must save and read back to the same states.

#include "savedata_fuzz_support.h"

#include "quest/sources/global/quest_system.h"

#include <cstdlib>
#include <cstring>

namespace
{
    using namespace quor;

    struct FuzzQuests
    {
        QuestEntryLeaf entries[ 2 ] = {};
        uint32_t offsets[ 2 ] = { 0u, uint32_t( sizeof( QuestEntryLeaf ) ) };
        Quest tree = {};
        Quest empty = {};

        FuzzQuests()
        {
            entries[ 0 ].type = QuestFlowControllType::Sequence;
            entries[ 0 ].parentIndex = QuestNodeIndexNone;
            entries[ 0 ].nextSiblingIndex = QuestNodeIndexNone;
            entries[ 0 ].childStartIndex = 1u;
            entries[ 1 ].type = QuestFlowControllType::Leaf;
            entries[ 1 ].parentIndex = 0u;
            entries[ 1 ].nextSiblingIndex = QuestNodeIndexNone;
            entries[ 1 ].childStartIndex = QuestNodeIndexNone;
            tree.id = 1u;
            tree.crc = 0x11u;
            tree.location = QuestStateLocation_Character;
            tree.questEntries = { entries, 2u };
            tree.questEntryOffsets = { offsets, 2u };
            empty.id = 2u;
            empty.crc = 0x22u;
            empty.location = QuestStateLocation_Character;
        }
    };
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    SaveDataHandler* pHandler = fuzz::getFuzzSaveDataHandler();
    if( pHandler == nullptr )
    {
        return 0;
    }
    static fuzz::HeapAllocator s_allocator;
    static const FuzzQuests s_quests;
    const Quest* quests[] = { &s_quests.tree, &s_quests.empty };
    const quest::ContextId id = { QuestStateLocation_Character, 0u };

    quest::QuestSystem* pQuests = quest::QuestSystem::create( &s_allocator, pHandler );
    if( pQuests == nullptr || !pQuests->setQuestPool( quests, 2u ) || !pQuests->createContext( id ) )
    {
        abort();
    }
    if( pQuests->updateContextDataFromBuffer( id, pData, size ) )
    {
        const quest::Context* pContext = pQuests->findContext( id );
        for( uint32_t index = 0u; index < pContext->recordCount; ++index )
        {
            const quest::QuestRuntimeData* pRecord = pContext->ppRecords[ index ];
            const Quest* pQuest = pQuests->findQuest( pRecord->questId );
            if( pQuest == nullptr || ( pRecord->entryCount != 0u && pRecord->entryCount != getQuestEntryCount( pQuest ) ) )
            {
                abort();
            }
        }
        // The document written from what was read reads back to the same document.
        uint32_t hash = 0u;
        const uint64_t written = pQuests->getContextSaveData( nullptr, 0u, &hash, id );
        uint8_t* pCopy = written != 0u ? static_cast< uint8_t* >( malloc( written ) ) : nullptr;
        if( pCopy == nullptr || pQuests->getContextSaveData( pCopy, written, &hash, id ) != written ||
            !pQuests->updateContextDataFromBuffer( id, pCopy, written ) )
        {
            abort();
        }
        uint32_t again = 0u;
        pQuests->getContextSaveData( nullptr, 0u, &again, id );
        if( again != hash )
        {
            abort();
        }
        free( pCopy );
    }
    pQuests->destroy();
    return 0;
}
