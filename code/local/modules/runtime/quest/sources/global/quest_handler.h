#pragma once

// The quest contexts as the server keeps them: one serialised data block per context id. The quest runtime of the
// gameplay layer implements the same interface over its quests; until it plugs in, ContextStore keeps the blocks.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Where a quest keeps its state: the location of its quest context.
    enum QuestStateLocation : uint32_t
    {
        QuestStateLocation_Character = 0u,  // the character's own context, which travels with the save game
        QuestStateLocation_Island = 1u,     // the island's context; its user data is the island reference as a number
    };

    namespace quest
    {
        struct ContextId
        {
            uint32_t location;  // QuestStateLocation
            uint32_t userData;
        };

        // A quest whose completion counts for the tutorial achievement.
        struct TutorialQuestEntry
        {
            uint32_t questId;
            uint8_t isIslandQuest;
            uint8_t unused[ 3 ];
        };
        static_assert( sizeof( TutorialQuestEntry ) == 8u );

        class QuestSystem;

        class Handler
        {
          public:
            // The quest runtime behind the handler, which islands bind their contexts to; null for a handler that
            // only keeps data.
            virtual QuestSystem* getQuestSystem() { return nullptr; }
            virtual void destroy() = 0;
            virtual void update() = 0;
            // True when the context exists afterwards (it is created when missing).
            virtual bool createContext( ContextId id ) = 0;
            virtual bool updateContextDataFromBuffer( ContextId id, const uint8_t* pData, uint64_t size ) = 0;
            // Stores up to capacity ids; answers how many contexts exist.
            virtual uint32_t listContextIds( ContextId* pIds, uint32_t capacity ) = 0;
            // The size of the context's data (0 for an unknown context) and its hash; copies the data when the
            // buffer's size matches it.
            virtual uint64_t getContextSaveData( uint8_t* pBuffer, uint64_t bufferSize, uint32_t* pHash,
                                                 ContextId id ) = 0;
            // True when the context's data still has that hash.
            virtual bool isContextSynchronized( ContextId id, uint32_t hash ) = 0;
            // The QuestState of the quest in the context (null: its first record in any context, contexts in
            // creation order); 0 (Invalid) without one. A handler without quest data knows none.
            virtual uint32_t getQuestStateOfContext( uint32_t questId, const ContextId* pContext )
            {
                (void)questId;
                (void)pContext;
                return 0u;
            }
            // Drops the quests of the context (its data); the context itself stays. A handler without quest data has
            // nothing to drop.
            virtual void removeQuestsOfContext( ContextId id ) { (void)id; }
            // Writes the tutorial-achievement quests, at most capacity of them; answers how many. A handler without
            // quest definitions has none.
            virtual uint32_t collectTutorialAchievementQuests( TutorialQuestEntry* pEntries, uint32_t capacity )
            {
                (void)pEntries;
                (void)capacity;
                return 0u;
            }

          protected:
            ~Handler() = default;
        };

        // Contexts with their data blocks, nothing more.
        class ContextStore final : public Handler
        {
          public:
            static constexpr uint32_t Capacity = 64u;

            static ContextStore* create( MemoryAllocator* pAllocator );
            explicit ContextStore( MemoryAllocator* pAllocator ) : m_pAllocator( pAllocator ) {}

            void destroy() override;
            // Frees every context's data and forgets the contexts.
            void clear();
            void update() override {}
            bool createContext( ContextId id ) override;
            bool updateContextDataFromBuffer( ContextId id, const uint8_t* pData, uint64_t size ) override;
            uint32_t listContextIds( ContextId* pIds, uint32_t capacity ) override;
            uint64_t getContextSaveData( uint8_t* pBuffer, uint64_t bufferSize, uint32_t* pHash,
                                         ContextId id ) override;
            bool isContextSynchronized( ContextId id, uint32_t hash ) override;
            void removeQuestsOfContext( ContextId id ) override;

          private:
            struct Context
            {
                ContextId id;
                uint8_t* pData;
                uint64_t size;
            };

            Context* find( ContextId id );

            MemoryAllocator* m_pAllocator;
            Context m_contexts[ Capacity ] = {};
            uint32_t m_count = 0u;
        };
    }  // namespace quest
}  // namespace quor
