#pragma once

// The server's quest runtime: the quest pool (every definition, sorted by id) and the quest contexts, one per
// character or island, each with the runtime records of its quests. Contexts are bound to their island's or
// character's services while those are loaded; the entry trees of bound contexts are evaluated once per server
// update. Each context serialises to one document, cached until it changes, which is what is saved and sent.

#include "quest/sources/global/quest_definition.h"

#include "entity/sources/global/component_types.h"

#include "base/sources/global/error.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct SaveDataHandler;
    struct SaveDataLoadState;

    namespace quest
    {
        constexpr uint32_t QuestRewardNodeType = 0x3ef09ee7u;  // the signature of QuestRewardImpactNodeConfig

        // What a bound context uses of its island: impacts, the reward node, events and metrics. Impact ids are the
        // island's; an id the island no longer knows reads as state -1.
        class ContextServices
        {
          public:
            virtual bool startImpact( uint32_t* pId, const ImpactDescription* pDescription, EntityId source,
                                      EntityId target, ContextId userData ) = 0;
            // -1 invalid, 0 running, 1 finished, 2 failed.
            virtual int32_t getImpactState( uint32_t id ) = 0;
            // Stops and releases; nothing for an invalid id.
            virtual void stopImpact( uint32_t id ) = 0;
            // Runs a description once and answers its result.
            virtual bool runImpactOnce( const ImpactDescription* pDescription, EntityId source, EntityId target,
                                        ContextId userData ) = 0;
            // The running impact's progress values (its attributes' values, in attribute order): answers how many it
            // has and copies at most capacity of them.
            virtual uint32_t readImpactValues( uint32_t id, float* pValues, uint32_t capacity ) = 0;
            virtual void writeImpactValues( uint32_t id, const float* pValues, uint32_t count ) = 0;
            // A one-node impact of the reward node type, run once with the reward as input; its result.
            virtual bool runReward( uint32_t rewardNodeType, const QuestReward* pReward, EntityId giver,
                                    EntityId player ) = 0;
            virtual void postQuestFinalized( bool wasTutorial ) = 0;
            virtual void reportMission( const Quest* pQuest, bool completed, EntityId player ) = 0;

          protected:
            ~ContextServices() = default;
        };

        // Progress values of a leaf mirror its requirement impact's attribute values.
        struct QuestEntryState
        {
            QuestState state;
            uint32_t impactId;  // InvalidQuestImpactId: none
            float* pValues;     // "AttributeValues"
            uint32_t valueCount;
        };
        static_assert( sizeof( QuestEntryState ) == 24u );

        constexpr uint32_t InvalidQuestImpactId = 0xffffffffu;

        struct QuestRuntimeData
        {
            uint32_t questId;
            uint32_t questCrc;
            ContextId context;
            EntityId giver;  // InvalidEntityId: none
            QuestState state;
            QuestEntryState* pEntries;  // "QuestEntries"
            uint32_t entryCount;
            ContextId userData;  // handed to the quest's impacts
        };

        struct Context
        {
            ContextId id;
            ContextServices* pServices;  // set while active
            uint32_t rewardNodeType;
            QuestRuntimeData** ppRecords;
            uint32_t recordCount;
            uint32_t recordCapacity;
            uint8_t* pCachedData;
            uint64_t cachedSize;
            uint32_t cachedHash;
            bool dirty;
            bool active;
        };

        struct QuestPoolRecord
        {
            uint32_t questId;
            const Quest* pQuest;
            const QuestUiData* pUiData;
        };
        static_assert( sizeof( QuestPoolRecord ) == 24u );

        class QuestSystem final : public Handler
        {
          public:
            static QuestSystem* create( MemoryAllocator* pAllocator, SaveDataHandler* pSaveData );

            // Builds the pool, or re-points it when it exists. Quests whose entry tree is unsound are left out.
            bool setQuestPool( const Quest* const* ppQuests, uint32_t count );
            const Quest* findQuest( uint32_t questId ) const;

            bool activateContext( ContextId id, ContextServices* pServices, uint32_t rewardNodeType );
            bool deactivateContext( ContextId id );

            ErrorId offerQuest( uint32_t questId, ContextId id, EntityId giver );
            ErrorId startQuest( uint32_t questId, ContextId id );
            ErrorId finalizeQuest( uint32_t questId, ContextId id, EntityId player );
            void assignQuestGiver( uint32_t questId, EntityId giver, uint32_t islandContextUserData );
            // The same in the given context (a character quest of any player, which the call above only finds
            // in the context of the first player).
            void assignQuestGiverInContext( uint32_t questId, EntityId giver, ContextId id );
            // The quest's state (entry -1) or an entry's; Invalid when unknown.
            QuestState getQuestState( uint32_t questId, ContextId id, int32_t entryIndex ) const;
            // The same from the first record of the quest in any context.
            QuestState getQuestStateInAnyContext( uint32_t questId, int32_t entryIndex ) const;
            const QuestRuntimeData* findQuestRuntimeData( uint32_t questId, ContextId id ) const;
            void resetQuestInContext( uint32_t questId, ContextId id );

            // Handler.
            QuestSystem* getQuestSystem() override { return this; }
            void destroy() override;
            void update() override;
            bool createContext( ContextId id ) override;
            bool updateContextDataFromBuffer( ContextId id, const uint8_t* pData, uint64_t size ) override;
            uint32_t listContextIds( ContextId* pIds, uint32_t capacity ) override;
            uint64_t getContextSaveData( uint8_t* pBuffer, uint64_t bufferSize, uint32_t* pHash,
                                         ContextId id ) override;
            bool isContextSynchronized( ContextId id, uint32_t hash ) override;
            uint32_t getQuestStateOfContext( uint32_t questId, const ContextId* pContext ) override;
            void removeQuestsOfContext( ContextId id ) override;
            uint32_t collectTutorialAchievementQuests( TutorialQuestEntry* pEntries, uint32_t capacity ) override;

            // Old saves: {"QuestArray": [{"ID", "State"}]}; acts on an active context only. Old state 1 is
            // recreated and started, 3 Finalized and 4 Finished with every entry done; others are ignored.
            void importLegacyQuestArray( ContextId id, const uint8_t* pData, uint64_t size );
            // The same with the array read from an open document (the object that holds "QuestArray").
            void importLegacyQuestArray( ContextId id, SaveDataLoadState* pState );
            // A quest recreated in an active context, replacing its record: Available (to be started), or with
            // every entry Finished (a selector's first child only) as Finalized or Finished. 18 for an unknown or
            // inactive context, 28 for an unknown quest.
            ErrorId importStartedQuest( uint32_t questId, ContextId id );
            ErrorId importFinalizedQuest( uint32_t questId, ContextId id );
            ErrorId importFinishedQuest( uint32_t questId, ContextId id );

            Context* findContext( ContextId id ) const;
            // Stores up to capacity contexts (creation order); answers how many exist.
            uint32_t collectContexts( const Context** ppContexts, uint32_t capacity ) const;

            QuestSystem( MemoryAllocator* pAllocator, SaveDataHandler* pSaveData )
                : m_pAllocator( pAllocator ), m_pSaveData( pSaveData )
            {
            }

          private:
            friend struct QuestDocument;

            QuestRuntimeData* findRecord( Context* pContext, uint32_t questId ) const;
            QuestRuntimeData* appendRecord( Context* pContext );
            bool appendRecordPointer( Context* pContext, QuestRuntimeData* pRecord );
            void releaseRecord( QuestRuntimeData* pRecord );
            void releaseEntryStates( QuestRuntimeData* pRecord );
            void removeQuest( Context* pContext, uint32_t questId );
            ErrorId offerInContext( Context* pContext, const Quest* pQuest, EntityId giver );
            // The offer's conditions: the quest's location and an active context, the existing record (a restartable
            // quest's is removed, one past Available refuses) and the check impact. 0 when the offer may go on.
            ErrorId checkQuestPreconditions( Context* pContext, const Quest* pQuest, EntityId giver );
            void setState( Context* pContext, QuestRuntimeData* pRecord, QuestState state );
            void enterEntries( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord, uint32_t entry );
            void startLeafEntry( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord, uint32_t entry );
            void startLeaves( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord, uint32_t entry );
            void stopEntries( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord, uint32_t entry );
            QuestState updateEntries( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord,
                                      uint32_t entry );
            void readEntryProgress( Context* pContext, QuestEntryState* pEntry );
            void resume( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord );
            ErrorId finalize( Context* pContext, const Quest* pQuest, QuestRuntimeData* pRecord, EntityId player );
            EntityId targetOf( const Context* pContext ) const;
            bool refreshCache( Context* pContext );
            bool importRecord( Context* pContext, const Quest* pQuest, QuestState state, bool allEntriesFinished );
            ErrorId importQuest( uint32_t questId, ContextId id, QuestState state, bool allEntriesFinished );

            MemoryAllocator* m_pAllocator;
            SaveDataHandler* m_pSaveData;
            QuestPoolRecord* m_pPool = nullptr;  // "QuestPool"
            uint32_t m_poolCount = 0u;
            Context** m_ppContexts = nullptr;
            uint32_t m_contextCount = 0u;
            uint32_t m_contextCapacity = 0u;
        };

        // The empty handler (with its save-data handler for the context documents).
        QuestSystem* createHandler( MemoryAllocator* pAllocator, SaveDataHandler* pSaveData );

        // The first two progress values of an entry, as a client's view lists them.
        struct QuestEntryProgress
        {
            float attributeA;
            float attributeB;
        };
        // Copies each entry's state and progress of the quest in the context into the lists (both of capacity
        // entries); answers how many were copied. A list too short for the quest traces and stops there.
        uint32_t getQuestEntries( const QuestSystem* pSystem, uint32_t questId, ContextId id, QuestState* pStates,
                                  QuestEntryProgress* pProgress, uint32_t capacity );

        // The document of a context (written with the save-data handler's custom state); false with a trace when
        // it cannot be made.
        bool serializeQuestClientData( uint8_t** ppBlock, uint64_t* pSize, MemoryAllocator* pAllocator,
                                       const Context* pContext, SaveDataHandler* pSaveData );
        // Mode 0 only checks the document; mode 1 adopts its records into the context.
        bool deserializeQuestRuntimeData( QuestSystem* pSystem, Context* pContext, const uint8_t* pData,
                                          uint64_t size, uint32_t mode );

        // What a context document says of its quests, without the quest definitions: each record's quest id, state
        // and the states of its first entries (as a client shows them).
        struct QuestDocumentRecord
        {
            static constexpr uint32_t MaxEntries = 8u;
            uint32_t questId;
            QuestState state;
            uint32_t entryCount;  // all of them, also those past MaxEntries
            QuestState entries[ MaxEntries ];
        };
        // False for a document that does not read; at most capacity records are stored, *pCount says how many the
        // document holds.
        bool readQuestDocumentRecords( SaveDataHandler* pSaveData, const uint8_t* pData, uint64_t size,
                                       ContextId* pId, QuestDocumentRecord* pRecords, uint32_t capacity,
                                       uint32_t* pCount );

        // The context of a quest for an interaction with a player: {Character, player} for a character quest,
        // {Island, island context} for an island quest; location QuestStateLocation_Invalid for an unknown quest.
        ContextId npcUpdateQuest( const QuestSystem* pSystem, uint32_t questId, EntityId player,
                                  uint32_t islandContextUserData );

        const char* getQuestStateName( QuestState state );
    }  // namespace quest
}  // namespace quor
