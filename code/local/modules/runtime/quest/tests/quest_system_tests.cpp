/*
 * Drives quest::QuestSystem end to end with a recording allocator, a real SaveDataHandler and
 * FakeServices, an in-memory quest::ContextServices whose impacts the tests finish by hand.
 * TestQuest builds a Quest and its entry tree from a list of {type, parent} pairs, and QuestWorld
 * builds a system over a pool of such quests, creates and activates the Player0 context and tears
 * everything down in reverse order. Tests start, offer and finalize quests, call update so
 * finished impacts move the tree on, and check the quest and each entry's state. The document
 * tests save a context and load hand-written save states into Player1, and the legacy tests import
 * old quest arrays.
 */
#include "quest/sources/global/quest_system.h"

#include "savedata/sources/global/savedata_handler.h"
#include "testsupport/sources/global/test_allocator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace quor
{
    namespace
    {
        // Impacts by id, each with a state and attribute values the test sets.
        struct FakeServices final : quest::ContextServices
        {
            // One running impact: the requirement crc it was started for, the state the system
            // polls (0 when started, 1 once finish sets it) and its attribute values.
            struct Running
            {
                uint32_t crc;
                int32_t state;
                std::vector< float > values;
            };
            std::map< uint32_t, Running > impacts;
            // How many values an impact of this crc starts with; operator[] reads 0 for any crc
            // not set, so most impacts start with no values.
            std::map< uint32_t, uint32_t > valueCounts;  // by impact crc
            // Ids start at 100 and only grow, so an impact stopped and started again gets a new
            // id.
            uint32_t nextId = 100u;
            bool rewardPays = true;
            uint32_t rewardsRun = 0u;
            EntityId lastRewardPlayer = 0u;
            uint32_t finalizedPosts = 0u;
            uint32_t stops = 0u;
            bool checkPasses = true;

            // Every start succeeds and gets zeroed values sized by valueCounts.
            bool startImpact( uint32_t* pId, const ImpactDescription* pDescription, EntityId, EntityId,
                              quest::ContextId ) override
            {
                *pId = nextId++;
                impacts[ *pId ] = Running{ pDescription->impactCRC, 0,
                                           std::vector< float >( valueCounts[ pDescription->impactCRC ], 0.0f ) };
                return true;
            }
            int32_t getImpactState( uint32_t id ) override
            {
                auto found = impacts.find( id );
                // -1 for an id that is not running, such as one already stopped.
                return found != impacts.end() ? found->second.state : -1;
            }
            void stopImpact( uint32_t id ) override
            {
                // Counts only ids that were running; stopping the same id twice adds one.
                stops += impacts.erase( id ) != 0u ? 1u : 0u;
            }
            bool runImpactOnce( const ImpactDescription*, EntityId, EntityId, quest::ContextId ) override
            {
                // Quest check impacts pass or fail by checkPasses alone; OfferRulesAndResultCodes
                // turns it off.
                return checkPasses;
            }
            uint32_t readImpactValues( uint32_t id, float* pValues, uint32_t capacity ) override
            {
                auto found = impacts.find( id );
                if( found == impacts.end() )
                {
                    return 0u;
                }
                const uint32_t count = uint32_t( found->second.values.size() );
                // Copies at most capacity values but returns the full count, so a caller can tell
                // its buffer was too short.
                for( uint32_t index = 0u; index < count && index < capacity; ++index )
                {
                    pValues[ index ] = found->second.values[ index ];
                }
                return count;
            }
            void writeImpactValues( uint32_t id, const float* pValues, uint32_t count ) override
            {
                // Replaces the values wholesale; a count of 0 empties them.
                impacts[ id ].values.assign( pValues, pValues + count );
            }
            bool runReward( uint32_t, const QuestReward*, EntityId, EntityId player ) override
            {
                ++rewardsRun;
                // Kept so a test can see whose character the reward went to.
                lastRewardPlayer = player;
                // When false, the system sees the reward as not paid.
                return rewardPays;
            }
            void postQuestFinalized( bool ) override { ++finalizedPosts; }
            void reportMission( const Quest*, bool, EntityId ) override {}

            // The running impact of a requirement (by its crc).
            uint32_t find( uint32_t crc ) const
            {
                // Walks the map in id order, so with several impacts of one crc the lowest id
                // wins; InvalidQuestImpactId means none is running, which tests use to see that an
                // impact was stopped or never started.
                for( const auto& entry : impacts )
                {
                    if( entry.second.crc == crc )
                    {
                        return entry.first;
                    }
                }
                return quest::InvalidQuestImpactId;
            }
            // State 1 lets the next update take this requirement as done.
            void finish( uint32_t crc ) { impacts[ find( crc ) ].state = 1; }
        };

        // A quest whose entries are listed as {type, parent}; leaves carry the requirement crc 1000 + index.
        struct TestQuest
        {
            // The Quest below points into entries and offsets, so a TestQuest must outlive any
            // world whose pool holds its quest.
            std::vector< QuestEntryLeaf > entries;
            std::vector< uint32_t > offsets;
            Quest quest = {};

            TestQuest( uint32_t id, uint32_t location, std::vector< std::pair< QuestFlowControllType, int > > tree )
            {
                // Zeroes every field so those not set below, such as impact nodes and flags, start
                // empty; skipped for an empty tree.
                entries.resize( tree.size() );
                if( !entries.empty() )
                {
                    memset( static_cast< void* >( entries.data() ), 0, sizeof( QuestEntryLeaf ) * entries.size() );
                }
                for( uint32_t index = 0u; index < tree.size(); ++index )
                {
                    QuestEntryLeaf& entry = entries[ index ];
                    entry.type = tree[ index ].first;
                    entry.parentIndex = QuestNodeIndexNone;
                    entry.nextSiblingIndex = QuestNodeIndexNone;
                    entry.childStartIndex = QuestNodeIndexNone;
                    // Every node, the root included, gets 1000 + its index, so entry 1's impact is
                    // found as crc 1001.
                    entry.requirementImpact.impactCRC = 1000u + index;
                    // Byte offset of each entry within the entries array.
                    offsets.push_back( index * uint32_t( sizeof( QuestEntryLeaf ) ) );
                }
                // Starts at 1, so the root's parent of -1 is never read; every later parent must
                // be a valid index. Each child is appended to the end of its parent's sibling
                // chain, so siblings keep index order: {Sequence,-1},{Leaf,0},{Leaf,0} gives the
                // root childStartIndex 1 and entry 1 nextSiblingIndex 2.
                for( uint32_t index = 1u; index < tree.size(); ++index )
                {
                    const uint16_t parent = uint16_t( tree[ index ].second );
                    entries[ index ].parentIndex = parent;
                    if( entries[ parent ].childStartIndex == QuestNodeIndexNone )
                    {
                        entries[ parent ].childStartIndex = uint16_t( index );
                        continue;
                    }
                    uint16_t last = entries[ parent ].childStartIndex;
                    while( entries[ last ].nextSiblingIndex != QuestNodeIndexNone )
                    {
                        last = entries[ last ].nextSiblingIndex;
                    }
                    entries[ last ].nextSiblingIndex = uint16_t( index );
                }
                quest.id = id;
                // Saved with each record; a loaded record whose crc differs is dropped, as the
                // round-trip test shows.
                quest.crc = 0x5000u + id;
                quest.location = location;
                quest.pDbgName = "test quest";
                // An empty tree gets null pointers with count 0.
                quest.questEntries.pData = entries.empty() ? nullptr : entries.data();
                quest.questEntries.count = uint32_t( entries.size() );
                quest.questEntryOffsets.pData = offsets.empty() ? nullptr : offsets.data();
                quest.questEntryOffsets.count = uint32_t( offsets.size() );
            }
        };

        // Two character contexts, told apart by userData 0 and 1.
        constexpr quest::ContextId Player0 = { QuestStateLocation_Character, 0u };
        constexpr quest::ContextId Player1 = { QuestStateLocation_Character, 1u };

        struct QuestWorld
        {
            // Declared first so it is destroyed last, after the system and the save data built on
            // it.
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            FakeServices services;
            quest::QuestSystem* pSystem = nullptr;

            explicit QuestWorld( std::vector< const Quest* > quests )
            {
                // The save data must exist before the system, which is given it at creation.
                EXPECT_TRUE( saveData.create( &allocator, nullptr ) );
                pSystem = quest::QuestSystem::create( &allocator, &saveData );
                EXPECT_TRUE( pSystem->setQuestPool( quests.data(), uint32_t( quests.size() ) ) );
                // Only Player0 is created and activated here; a test that needs Player1 creates it
                // and leaves it inactive.
                EXPECT_TRUE( pSystem->createContext( Player0 ) );
                EXPECT_TRUE( pSystem->activateContext( Player0, &services, quest::QuestRewardNodeType ) );
            }
            ~QuestWorld()
            {
                // The system goes before the save data it was created with.
                pSystem->destroy();
                saveData.destroy();
            }
            // Entry -1 asks for the quest's own state; 0 and up ask for that entry.
            QuestState state( uint32_t questId, int32_t entry = -1, quest::ContextId id = Player0 ) const
            {
                return pSystem->getQuestState( questId, id, entry );
            }
            std::vector< uint8_t > document( quest::ContextId id )
            {
                uint32_t hash = 0u;
                // The first call, with no buffer, returns the size needed; the second must write
                // exactly that many bytes.
                std::vector< uint8_t > bytes( pSystem->getContextSaveData( nullptr, 0u, &hash, id ) );
                EXPECT_EQ( pSystem->getContextSaveData( bytes.data(), bytes.size(), &hash, id ), bytes.size() );
                return bytes;
            }
        };

        using Type = QuestFlowControllType;
    }  // namespace

    TEST( QuestSystem, SequenceEntersItsNextChildInTheSamePassAndFinishesWithTheLast )
    {
        // A sequence root (entry 0) over leaves 1 and 2, whose impacts carry crcs 1001 and 1002.
        TestQuest sequence( 7u, QuestStateLocation_Character, { { Type::Sequence, -1 }, { Type::Leaf, 0 }, { Type::Leaf, 0 } } );
        QuestWorld world( { &sequence.quest } );
        // Starting enters only the sequence's first child; the second leaf stays Invalid with no
        // impact.
        ASSERT_EQ( world.pSystem->startQuest( 7u, Player0 ), ErrorId_Ok );
        EXPECT_EQ( world.state( 7u ), QuestState::Started );
        EXPECT_EQ( world.state( 7u, 1 ), QuestState::Started );
        EXPECT_EQ( world.state( 7u, 2 ), QuestState::Invalid );

        world.services.finish( 1001u );
        // The update finishes leaf 1 and starts leaf 2 in the same pass, with its impact running.
        world.pSystem->update();
        EXPECT_EQ( world.state( 7u, 1 ), QuestState::Finished );
        EXPECT_EQ( world.state( 7u, 2 ), QuestState::Started );
        EXPECT_NE( world.services.find( 1002u ), quest::InvalidQuestImpactId );
        EXPECT_EQ( world.state( 7u ), QuestState::Started );

        world.services.finish( 1002u );
        // The last child is done, so the sequence and the quest finish.
        world.pSystem->update();
        // Without a giver a finished quest is finalized at once, which pays its reward to the context's character.
        EXPECT_EQ( world.state( 7u ), QuestState::Finalized );
        EXPECT_EQ( world.services.rewardsRun, 1u );
        EXPECT_EQ( world.services.lastRewardPlayer, Player0.userData );
        EXPECT_EQ( world.services.finalizedPosts, 1u );
    }

    TEST( QuestSystem, SelectorWinnerResetsTheOtherChildren )
    {
        TestQuest selector( 8u, QuestStateLocation_Character, { { Type::Selector, -1 }, { Type::Leaf, 0 }, { Type::Leaf, 0 } } );
        // With a giver the quest must be offered before it can start.
        selector.quest.hasQuestGiver = true;
        QuestWorld world( { &selector.quest } );
        ASSERT_EQ( world.pSystem->startQuest( 8u, Player0 ), ErrorId_InvalidState );  // its giver offers it first
        // Giver 12 offers the quest.
        ASSERT_EQ( world.pSystem->offerQuest( 8u, Player0, 12u ), ErrorId_Ok );
        ASSERT_EQ( world.pSystem->startQuest( 8u, Player0 ), ErrorId_Ok );
        // Only the second leaf (crc 1002) finishes; the selector takes it as its winner.
        world.services.finish( 1002u );
        world.pSystem->update();
        // The losing first leaf goes back to Invalid and its impact is stopped, so no impact of
        // crc 1001 is left.
        EXPECT_EQ( world.state( 8u, 1 ), QuestState::Invalid );
        EXPECT_EQ( world.state( 8u, 2 ), QuestState::Finished );
        EXPECT_EQ( world.services.find( 1001u ), quest::InvalidQuestImpactId );
        // A quest with a giver waits for its giver to finalize it.
        EXPECT_EQ( world.state( 8u ), QuestState::Finished );
    }

    TEST( QuestSystem, QuestWithoutEntriesFinishesOnTheFirstUpdate )
    {
        TestQuest empty( 9u, QuestStateLocation_Character, {} );
        empty.quest.hasQuestGiver = true;
        QuestWorld world( { &empty.quest } );
        ASSERT_EQ( world.pSystem->offerQuest( 9u, Player0, 3u ), ErrorId_Ok );
        ASSERT_EQ( world.pSystem->startQuest( 9u, Player0 ), ErrorId_Ok );
        // Right after startQuest the quest is still Started: the empty tree only counts as done at
        // the first update.
        EXPECT_EQ( world.state( 9u ), QuestState::Started );
        world.pSystem->update();
        EXPECT_EQ( world.state( 9u ), QuestState::Finished );
    }

    TEST( QuestSystem, OfferRulesAndResultCodes )
    {
        TestQuest once( 10u, QuestStateLocation_Character, {} );
        TestQuest again( 11u, QuestStateLocation_Character, {} );
        TestQuest island( 12u, QuestStateLocation_Island, {} );
        again.quest.isRestartable = true;
        QuestWorld world( { &once.quest, &again.quest, &island.quest } );
        // Quest 99 is not in the pool.
        EXPECT_EQ( world.pSystem->offerQuest( 99u, Player0, 1u ), ErrorId_NotFound );
        EXPECT_EQ( world.pSystem->offerQuest( 10u, Player1, 1u ), ErrorId_InvalidState );  // no such context
        EXPECT_EQ( world.pSystem->offerQuest( 12u, Player0, 1u ), ErrorId_InvalidState );  // other location
        ASSERT_TRUE( world.pSystem->createContext( Player1 ) );
        // Player1 now exists but was never activated.
        EXPECT_EQ( world.pSystem->offerQuest( 10u, Player1, 1u ), ErrorId_NotSupported );  // inactive
        world.services.checkPasses = false;
        // Without check impact nodes no check runs, so a failing checkPasses still lets the offer
        // through.
        EXPECT_EQ( world.pSystem->offerQuest( 10u, Player0, 1u ), ErrorId_Ok );  // no check impact: not run
        ImpactBaseNode checkNode = {};
        once.quest.checkImpact.nodesDescription.nodes.pData = &checkNode;
        once.quest.checkImpact.nodesDescription.nodes.count = 1u;
        // One node gives the quest a check impact, which now runs and fails.
        EXPECT_EQ( world.pSystem->offerQuest( 10u, Player0, 1u ), ErrorId_NoPermission );
        // Clears the check again for the rest of the test.
        once.quest.checkImpact = {};
        world.services.checkPasses = true;

        // Both quests have no giver and no entries, so one update after starting takes each
        // straight to Finalized.
        for( uint32_t id : { 10u, 11u } )
        {
            ASSERT_EQ( world.pSystem->startQuest( id, Player0 ), ErrorId_Ok );
            world.pSystem->update();
            ASSERT_EQ( world.state( id ), QuestState::Finalized );
        }
        // Finalized and not restartable: refused.
        EXPECT_EQ( world.pSystem->offerQuest( 10u, Player0, 1u ), ErrorId_NotSupported );
        // The restartable quest can be offered again and is back to Available.
        EXPECT_EQ( world.pSystem->offerQuest( 11u, Player0, 1u ), ErrorId_Ok );
        EXPECT_EQ( world.state( 11u ), QuestState::Available );
    }

    TEST( QuestSystem, FailedRewardLeavesTheQuestFinishedUntilItPays )
    {
        TestQuest given( 13u, QuestStateLocation_Character, { { Type::Leaf, -1 } } );
        given.quest.hasQuestGiver = true;
        QuestWorld world( { &given.quest } );
        ASSERT_EQ( world.pSystem->offerQuest( 13u, Player0, 5u ), ErrorId_Ok );
        ASSERT_EQ( world.pSystem->startQuest( 13u, Player0 ), ErrorId_Ok );
        world.services.finish( 1000u );
        world.pSystem->update();
        ASSERT_EQ( world.state( 13u ), QuestState::Finished );
        world.services.rewardPays = false;
        // A reward that does not pay refuses finalizing with ErrorId_TimeOut, leaves the quest
        // Finished and posts nothing, so finalizing can be tried again.
        EXPECT_EQ( world.pSystem->finalizeQuest( 13u, Player0, 0u ), ErrorId_TimeOut );
        EXPECT_EQ( world.state( 13u ), QuestState::Finished );
        EXPECT_EQ( world.services.finalizedPosts, 0u );
        world.services.rewardPays = true;
        // Once the reward pays, the same call finalizes the quest.
        EXPECT_EQ( world.pSystem->finalizeQuest( 13u, Player0, 0u ), ErrorId_Ok );
        EXPECT_EQ( world.state( 13u ), QuestState::Finalized );
    }

    TEST( QuestSystem, GiverAssignmentResumesASleepingQuest )
    {
        TestQuest given( 14u, QuestStateLocation_Character, { { Type::Leaf, -1 } } );
        given.quest.hasQuestGiver = true;
        QuestWorld world( { &given.quest } );
        ASSERT_EQ( world.pSystem->offerQuest( 14u, Player0, 5u ), ErrorId_Ok );
        ASSERT_EQ( world.pSystem->startQuest( 14u, Player0 ), ErrorId_Ok );
        // Deactivating stops every running impact of the context.
        ASSERT_TRUE( world.pSystem->deactivateContext( Player0 ) );
        EXPECT_TRUE( world.services.impacts.empty() );
        ASSERT_TRUE( world.pSystem->activateContext( Player0, &world.services, quest::QuestRewardNodeType ) );
        // Back after reactivation, a started quest with a giver is Sleeping rather than Started.
        EXPECT_EQ( world.state( 14u ), QuestState::Sleeping );
        // Assigning giver 6 resumes it and starts its leaf impact (crc 1000) again.
        world.pSystem->assignQuestGiver( 14u, 6u, 0u );
        EXPECT_EQ( world.state( 14u ), QuestState::Started );
        EXPECT_EQ( world.pSystem->findQuestRuntimeData( 14u, Player0 )->giver, 6u );
        EXPECT_NE( world.services.find( 1000u ), quest::InvalidQuestImpactId );
    }

    TEST( QuestDocument, RoundTripKeepsStatesAndProgressAndDropsChangedQuests )
    {
        // A parallel root whose two leaves start together.
        TestQuest two( 20u, QuestStateLocation_Character, { { Type::Parallel, -1 }, { Type::Leaf, 0 }, { Type::Leaf, 0 } } );
        TestQuest other( 21u, QuestStateLocation_Character, {} );
        two.quest.hasQuestGiver = true;
        other.quest.hasQuestGiver = true;
        QuestWorld world( { &two.quest, &other.quest } );
        // The first leaf's impact gets three values so there is progress to save.
        world.services.valueCounts[ 1001u ] = 3u;
        ASSERT_EQ( world.pSystem->offerQuest( 20u, Player0, 5u ), ErrorId_Ok );
        ASSERT_EQ( world.pSystem->offerQuest( 21u, Player0, 5u ), ErrorId_Ok );
        ASSERT_EQ( world.pSystem->startQuest( 20u, Player0 ), ErrorId_Ok );
        // Values put on the first leaf's impact before the update show up later in getQuestEntries
        // and in the loaded records.
        world.services.impacts[ world.services.find( 1001u ) ].values = { 1.5f, 2.0f, -3.25f };
        world.pSystem->update();
        world.services.finish( 1001u );
        world.services.finish( 1002u );
        // Both leaves done: the parallel root and the quest finish, and with a giver the quest
        // stays Finished.
        world.pSystem->update();
        ASSERT_EQ( world.state( 20u ), QuestState::Finished );
        const std::vector< uint8_t > saved = world.document( Player0 );
        ASSERT_FALSE( saved.empty() );
        uint32_t hash = 0u;
        world.pSystem->getContextSaveData( nullptr, 0u, &hash, Player0 );
        // The hash the save call reports matches the context as it stands.
        EXPECT_TRUE( world.pSystem->isContextSynchronized( Player0, hash ) );

        // Active contexts are never overwritten.
        EXPECT_FALSE( world.pSystem->updateContextDataFromBuffer( Player0, saved.data(), saved.size() ) );

        // What a client reads of the document without the definitions: each quest with its entry states.
        quest::ContextId readId{};
        quest::QuestDocumentRecord records[ 1 ] = {};
        uint32_t recordCount = 0u;
        // Room for one record: the first is filled while recordCount reports every record.
        ASSERT_TRUE( quest::readQuestDocumentRecords( &world.saveData, saved.data(), saved.size(), &readId, records, 1u,
                                                      &recordCount ) );
        EXPECT_EQ( readId.location, Player0.location );
        EXPECT_EQ( readId.userData, Player0.userData );
        ASSERT_EQ( recordCount, 2u );  // only the first fitted
        EXPECT_EQ( records[ 0 ].questId, 20u );
        EXPECT_EQ( records[ 0 ].state, QuestState::Finished );
        ASSERT_EQ( records[ 0 ].entryCount, 3u );
        EXPECT_EQ( records[ 0 ].entries[ 1 ], QuestState::Finished );
        // Three bytes are too few for a document, so reading fails.
        EXPECT_FALSE( quest::readQuestDocumentRecords( &world.saveData, saved.data(), 3u, &readId, records, 1u,
                                                       &recordCount ) );
        // The entry list with the first two progress values; a list too short stops with a trace.
        QuestState entryStates[ 3 ] = {};
        quest::QuestEntryProgress progress[ 3 ] = {};
        // Three entries fit; attributeA and attributeB carry the first two of the leaf's three
        // values.
        ASSERT_EQ( quest::getQuestEntries( world.pSystem, 20u, Player0, entryStates, progress, 3u ), 3u );
        EXPECT_EQ( entryStates[ 0 ], QuestState::Finished );
        EXPECT_FLOAT_EQ( progress[ 1 ].attributeA, 1.5f );
        EXPECT_FLOAT_EQ( progress[ 1 ].attributeB, 2.0f );
        // With room for two only two are written.
        EXPECT_EQ( quest::getQuestEntries( world.pSystem, 20u, Player0, entryStates, progress, 2u ), 2u );
        // An unknown quest yields no entries.
        EXPECT_EQ( quest::getQuestEntries( world.pSystem, 99u, Player0, entryStates, progress, 3u ), 0u );

        other.quest.crc += 1u;  // the definition changed since saving
        ASSERT_TRUE( world.pSystem->createContext( Player1 ) );
        // Loading into the inactive Player1 keeps quest 20 and drops 21, whose saved QCRC no
        // longer matches.
        ASSERT_TRUE( world.pSystem->updateContextDataFromBuffer( Player1, saved.data(), saved.size() ) );
        EXPECT_EQ( world.state( 20u, -1, Player1 ), QuestState::Finished );
        EXPECT_EQ( world.state( 21u, -1, Player1 ), QuestState::Invalid );
        const quest::QuestRuntimeData* pLoaded = world.pSystem->findQuestRuntimeData( 20u, Player1 );
        ASSERT_NE( pLoaded, nullptr );
        // The giver from the offer (5) comes back.
        EXPECT_EQ( pLoaded->giver, 5u );
        // The character context's records take the context's own id.
        EXPECT_EQ( pLoaded->context.userData, 1u );
        ASSERT_EQ( pLoaded->entryCount, 3u );
        EXPECT_EQ( pLoaded->pEntries[ 1 ].state, QuestState::Finished );
        ASSERT_EQ( pLoaded->pEntries[ 1 ].valueCount, 3u );
        // All three values come back, not only the two getQuestEntries shows.
        EXPECT_EQ( pLoaded->pEntries[ 1 ].pValues[ 0 ], 1.5f );
        EXPECT_EQ( pLoaded->pEntries[ 1 ].pValues[ 2 ], -3.25f );
    }

    TEST( QuestDocument, EmptyContextAndMalformedDocuments )
    {
        TestQuest two( 22u, QuestStateLocation_Character, { { Type::Sequence, -1 }, { Type::Leaf, 0 } } );
        QuestWorld world( { &two.quest } );
        ASSERT_TRUE( world.pSystem->createContext( Player1 ) );
        // A context with no quests still writes a non-empty document, which loads back.
        const std::vector< uint8_t > empty = world.document( Player1 );
        ASSERT_FALSE( empty.empty() );
        EXPECT_TRUE( world.pSystem->updateContextDataFromBuffer( Player1, empty.data(), empty.size() ) );

        // A record whose entry count is not its quest's is refused whole: the entry states are indexed by the tree.
        for( uint16_t count : { uint16_t( 1u ), uint16_t( 3u ), uint16_t( 0xffffu ) } )
        {
            // Hand-writes a document: the CTX object naming the context, then a QA array of quest
            // records.
            SaveDataSaveState* pState = world.saveData.openCustomSaveState();
            pState->beginObject( "CTX" );
            pState->writeString( "location", "Character" );
            pState->writeUInt32( "userData", 1u );
            pState->endObject();
            pState->beginArray( "QA" );
            pState->beginObject( "" );
            pState->writeUInt32( "QID", 22u );
            pState->writeUInt32( "QCRC", two.quest.crc );
            pState->writeUInt16( "QGID", 0xffffu );
            pState->writeUInt8( "QS", 2u );  // the older form: Started
            pState->writeUInt16( "QEAS", count );
            pState->endObject();
            pState->endArray();
            std::vector< uint8_t > bytes( 4096u );
            bytes.resize( world.saveData.finishCustomSaveState( pState, bytes.data(), bytes.size(), false ) );
            // The whole document is refused, so quest 22 stays unloaded.
            EXPECT_FALSE( world.pSystem->updateContextDataFromBuffer( Player1, bytes.data(), bytes.size() ) ) << count;
            EXPECT_EQ( world.state( 22u, -1, Player1 ), QuestState::Invalid );
        }
        const uint8_t garbage[] = { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u };
        // Bytes that are no save document are refused.
        EXPECT_FALSE( world.pSystem->updateContextDataFromBuffer( Player1, garbage, sizeof( garbage ) ) );
        // So is a context that was never created.
        EXPECT_FALSE( world.pSystem->updateContextDataFromBuffer( { QuestStateLocation_Island, 9u }, empty.data(),
                                                                  empty.size() ) );
    }

    TEST( QuestDocument, ProgressValuesAreKeptForLeavesOnlyAndNeverBeyondThoseTheDocumentHolds )
    {
        // Entry 0 is the parallel root and entry 1 its one leaf.
        TestQuest two( 24u, QuestStateLocation_Character, { { Type::Parallel, -1 }, { Type::Leaf, 0 } } );
        QuestWorld world( { &two.quest } );
        ASSERT_TRUE( world.pSystem->createContext( Player1 ) );
        const struct
        {
            uint32_t entry;  // 0: the parallel root, 1: the leaf
            uint16_t count;  // "QSPDS"
            uint32_t held;   // "PV" values in the document
            uint32_t kept;
        } cases[] = {
            { 1u, 2u, 2u, 2u },         { 1u, 0xffffu, 2u, 2u }, { 1u, 0xffffu, 0u, 0u }, { 1u, 1u, 3u, 1u },
            { 0u, 0xffffu, 1u, 0u },    { 0u, 2u, 2u, 0u },
        };
        // For each case: {1, 1, 3, 1} keeps one of the three values held, {1, 0xffff, 2, 2} keeps
        // only the two held despite the large count, and both root cases keep nothing whatever
        // their counts.
        for( const auto& c : cases )
        {
            SaveDataSaveState* pState = world.saveData.openCustomSaveState();
            pState->beginObject( "CTX" );
            pState->writeString( "location", "Character" );
            pState->writeUInt32( "userData", 1u );
            pState->endObject();
            pState->beginArray( "QA" );
            pState->beginObject( "" );
            pState->writeUInt32( "QID", 24u );
            pState->writeUInt32( "QCRC", two.quest.crc );
            pState->writeUInt16( "QGID", 0xffffu );
            pState->writeUInt8( "QS", 2u );  // Started
            pState->writeUInt16( "QEAS", 2u );
            pState->beginArray( "QEA" );
            // Both entries are Started (QS 2); only entry c.entry gets a count and values.
            for( uint32_t entry = 0u; entry < 2u; ++entry )
            {
                pState->beginObject( "QE" );
                pState->writeUInt8( "QS", 2u );
                if( entry == c.entry )
                {
                    pState->writeUInt16( "QSPDS", c.count );
                    pState->beginArray( "QSPD" );
                    for( uint32_t value = 0u; value < c.held; ++value )
                    {
                        pState->beginObject( "" );
                        // Values 0.5, 1.5, 2.5, so each kept value shows its own index.
                        pState->writeFloat( "PV", float( value ) + 0.5f );
                        pState->endObject();
                    }
                    pState->endArray();
                }
                pState->endObject();
            }
            pState->endArray();
            pState->endObject();
            pState->endArray();
            std::vector< uint8_t > bytes( 4096u );
            bytes.resize( world.saveData.finishCustomSaveState( pState, bytes.data(), bytes.size(), false ) );
            // Every case loads; only how many values are kept differs.
            ASSERT_TRUE( world.pSystem->updateContextDataFromBuffer( Player1, bytes.data(), bytes.size() ) )
                << c.entry << " " << c.count << " " << c.held;
            const quest::QuestRuntimeData* pLoaded = world.pSystem->findQuestRuntimeData( 24u, Player1 );
            ASSERT_NE( pLoaded, nullptr );
            ASSERT_EQ( pLoaded->entryCount, 2u );
            const quest::QuestEntryState& state = pLoaded->pEntries[ c.entry ];
            EXPECT_EQ( state.valueCount, c.kept ) << c.entry << " " << c.count << " " << c.held;
            // No value buffer when nothing is kept.
            EXPECT_EQ( state.pValues != nullptr, c.kept != 0u );
            for( uint32_t value = 0u; value < c.kept && state.pValues != nullptr; ++value )
            {
                EXPECT_EQ( state.pValues[ value ], float( value ) + 0.5f );
            }
        }
    }

    TEST( QuestDocument, OlderByteStateAddsOne )
    {
        TestQuest one( 23u, QuestStateLocation_Character, { { Type::Leaf, -1 } } );
        one.quest.hasQuestGiver = true;
        QuestWorld world( { &one.quest } );
        ASSERT_TRUE( world.pSystem->createContext( Player1 ) );
        SaveDataSaveState* pState = world.saveData.openCustomSaveState();
        pState->beginObject( "CTX" );
        pState->writeString( "location", "Character" );
        pState->writeUInt32( "userData", 1u );
        pState->endObject();
        pState->beginArray( "QA" );
        pState->beginObject( "" );
        pState->writeUInt32( "QID", 23u );
        pState->writeUInt32( "QCRC", one.quest.crc );
        pState->writeUInt16( "QGID", 4u );
        // The quest's byte 2 and the entry's byte 3 below load as Started and Finished.
        pState->writeUInt8( "QS", 2u );
        pState->writeUInt16( "QEAS", 1u );
        pState->beginArray( "QEA" );
        pState->beginObject( "QE" );
        pState->writeUInt8( "QS", 3u );
        pState->endObject();
        pState->endArray();
        pState->endObject();
        pState->endArray();
        std::vector< uint8_t > bytes( 4096u );
        bytes.resize( world.saveData.finishCustomSaveState( pState, bytes.data(), bytes.size(), false ) );
        ASSERT_TRUE( world.pSystem->updateContextDataFromBuffer( Player1, bytes.data(), bytes.size() ) );
        EXPECT_EQ( world.state( 23u, -1, Player1 ), QuestState::Started );
        EXPECT_EQ( world.state( 23u, 0, Player1 ), QuestState::Finished );
    }

    TEST( QuestSystem, NpcQuestContextIsTheCharacterOrTheIsland )
    {
        TestQuest mine( 30u, QuestStateLocation_Character, {} );
        TestQuest ours( 31u, QuestStateLocation_Island, {} );
        QuestWorld world( { &mine.quest, &ours.quest } );
        // A character quest's context is the character of slot 2, an island quest's is the island
        // passed as the last argument, and an unknown quest's location is
        // QuestStateLocation_Invalid.
        const quest::ContextId character = quest::npcUpdateQuest( world.pSystem, 30u, 2u, 0x01020304u );
        const quest::ContextId island = quest::npcUpdateQuest( world.pSystem, 31u, 2u, 0x01020304u );
        const quest::ContextId unknown = quest::npcUpdateQuest( world.pSystem, 32u, 2u, 0x01020304u );
        EXPECT_EQ( character.location, QuestStateLocation_Character );
        EXPECT_EQ( character.userData, 2u );
        EXPECT_EQ( island.location, QuestStateLocation_Island );
        EXPECT_EQ( island.userData, 0x01020304u );
        EXPECT_EQ( unknown.location, QuestStateLocation_Invalid );
    }

    TEST( QuestSystem, UnsoundTreeIsLeftOutOfThePool )
    {
        TestQuest looped( 40u, QuestStateLocation_Character, { { Type::Sequence, -1 }, { Type::Leaf, 0 } } );
        looped.entries[ 1 ].nextSiblingIndex = 1u;  // itself: a walk would never end
        QuestWorld world( { &looped.quest } );
        // The quest is left out while the pool itself is still accepted, as QuestWorld expects
        // setQuestPool to succeed.
        EXPECT_EQ( world.pSystem->findQuest( 40u ), nullptr );
    }
}  // namespace quor

namespace quor
{
    namespace
    {
        // An old save's quest array: {"QuestArray": [{"ID", "State"}, ...]}.
        std::vector< uint8_t > legacyQuestArray( SaveDataHandler* pSaveData,
                                                 std::vector< std::pair< uint32_t, uint8_t > > quests )
        {
            // Writes only the array, each quest as an ID and a one-byte State; the buffer is cut
            // to the bytes written.
            SaveDataSaveState* pState = pSaveData->openCustomSaveState();
            pState->beginArray( "QuestArray" );
            for( const auto& [ id, state ] : quests )
            {
                pState->beginObject( "" );
                pState->writeUInt32( "ID", id );
                pState->writeUInt8( "State", state );
                pState->endObject();
            }
            pState->endArray();
            std::vector< uint8_t > bytes( 4096u );
            bytes.resize( pSaveData->finishCustomSaveState( pState, bytes.data(), bytes.size(), false ) );
            return bytes;
        }
    }  // namespace

    TEST( QuestLegacyImport, OldStatesBecomeRunningFinalizedOrFinishedAndOthersAreIgnored )
    {
        TestQuest started( 50u, QuestStateLocation_Character, { { Type::Sequence, -1 }, { Type::Leaf, 0 } } );
        TestQuest ignored( 51u, QuestStateLocation_Character, { { Type::Leaf, -1 } } );
        TestQuest finalized( 52u, QuestStateLocation_Character,
                             { { Type::Selector, -1 }, { Type::Leaf, 0 }, { Type::Leaf, 0 } } );
        TestQuest finished( 53u, QuestStateLocation_Character, { { Type::Parallel, -1 }, { Type::Leaf, 0 } } );
        // Old states 1 to 4 for quests 50 to 53 in order.
        QuestWorld world( { &started.quest, &ignored.quest, &finalized.quest, &finished.quest } );
        // 99 names no quest of the pool.
        const std::vector< uint8_t > bytes =
            legacyQuestArray( &world.saveData, { { 50u, 1u }, { 51u, 2u }, { 52u, 3u }, { 53u, 4u }, { 99u, 1u } } );
        ASSERT_FALSE( bytes.empty() );

        // A context that is not active is left alone.
        ASSERT_TRUE( world.pSystem->createContext( Player1 ) );
        // Player1 exists but is not active, so nothing is imported into it.
        world.pSystem->importLegacyQuestArray( Player1, bytes.data(), bytes.size() );
        EXPECT_EQ( world.pSystem->findQuestRuntimeData( 50u, Player1 ), nullptr );

        // Old state 1 starts quest 50: its sequence enters the first leaf and starts that leaf's
        // impact.
        world.pSystem->importLegacyQuestArray( Player0, bytes.data(), bytes.size() );
        EXPECT_EQ( world.state( 50u ), QuestState::Started );
        EXPECT_EQ( world.state( 50u, 1 ), QuestState::Started );
        EXPECT_NE( world.services.find( 1001u ), quest::InvalidQuestImpactId );
        // Old state 2 imports nothing.
        EXPECT_EQ( world.pSystem->findQuestRuntimeData( 51u, Player0 ), nullptr );
        // Old state 3 finalizes quest 52.
        EXPECT_EQ( world.state( 52u ), QuestState::Finalized );
        // Only the selector's first child won.
        EXPECT_EQ( world.state( 52u, 0 ), QuestState::Finished );
        EXPECT_EQ( world.state( 52u, 1 ), QuestState::Finished );
        EXPECT_EQ( world.state( 52u, 2 ), QuestState::Invalid );
        // Old state 4 leaves quest 53 Finished, with every leaf of its parallel finished.
        EXPECT_EQ( world.state( 53u ), QuestState::Finished );
        EXPECT_EQ( world.state( 53u, 1 ), QuestState::Finished );
        // Nothing was paid: the imported states are what the old save had reached.
        EXPECT_EQ( world.services.rewardsRun, 0u );

        // Importing again replaces the records instead of adding to them.
        world.pSystem->importLegacyQuestArray( Player0, bytes.data(), bytes.size() );
        const quest::Context* pContext = world.pSystem->findContext( Player0 );
        ASSERT_NE( pContext, nullptr );
        // Records for 50, 52 and 53 only: 51 and 99 were not imported.
        EXPECT_EQ( pContext->recordCount, 3u );
    }

    TEST( QuestLegacyImport, SingleImportsCheckTheContextAndTheQuest )
    {
        TestQuest quest( 60u, QuestStateLocation_Character, { { Type::Leaf, -1 } } );
        QuestWorld world( { &quest.quest } );
        ASSERT_TRUE( world.pSystem->createContext( Player1 ) );
        const quest::ContextId unknown = { QuestStateLocation_Character, 3u };
        // A context never created and an inactive one both give InvalidState.
        EXPECT_EQ( world.pSystem->importFinishedQuest( 60u, unknown ), ErrorId_InvalidState );
        EXPECT_EQ( world.pSystem->importFinishedQuest( 60u, Player1 ), ErrorId_InvalidState );  // inactive
        // Quest 61 is not in the pool.
        EXPECT_EQ( world.pSystem->importFinalizedQuest( 61u, Player0 ), ErrorId_NotFound );
        ASSERT_EQ( world.pSystem->importStartedQuest( 60u, Player0 ), ErrorId_Ok );
        // importStartedQuest leaves the quest Available, not Started.
        EXPECT_EQ( world.state( 60u ), QuestState::Available );
        // importFinalizedQuest marks the quest Finalized with its leaf Finished.
        ASSERT_EQ( world.pSystem->importFinalizedQuest( 60u, Player0 ), ErrorId_Ok );
        EXPECT_EQ( world.state( 60u ), QuestState::Finalized );
        EXPECT_EQ( world.state( 60u, 0 ), QuestState::Finished );
    }

    // A character document carries its old quest array among its other members: it is read where it lies, and a
    // document without one (every newer save) imports nothing.
    TEST( QuestLegacyImport, TheArrayIsReadFromAnOpenDocumentAmongItsOtherMembers )
    {
        TestQuest started( 70u, QuestStateLocation_Character, { { Type::Leaf, -1 } } );
        QuestWorld world( { &started.quest } );
        // Runs once with the old array between the other members and once without.
        for( const bool withArray : { true, false } )
        {
            SCOPED_TRACE( withArray ? "with the old array" : "without" );
            SaveDataSaveState* pSave = world.saveData.openCustomSaveState();
            pSave->beginObject( "Entity" );
            pSave->writeUInt32( "TemplateCRC", 5u );
            pSave->endObject();
            if( withArray )
            {
                pSave->beginArray( "QuestArray" );
                pSave->beginObject( "" );
                pSave->writeUInt32( "ID", 70u );
                pSave->writeUInt8( "State", 1u );
                pSave->endObject();
                pSave->endArray();
            }
            pSave->writeUInt32( "After", 9u );
            std::vector< uint8_t > bytes( 4096u );
            bytes.resize( world.saveData.finishCustomSaveState( pSave, bytes.data(), bytes.size(), false ) );
            ASSERT_FALSE( bytes.empty() );
            SaveDataLoadState* pLoad = world.saveData.openCustomLoadState( bytes.data(), bytes.size() );
            ASSERT_NE( nullptr, pLoad );
            // Reads from the open load state and leaves it after the array, if there was one.
            world.pSystem->importLegacyQuestArray( Player0, pLoad );
            EXPECT_EQ( world.state( 70u ), withArray ? QuestState::Started : QuestState::Invalid );
            // The document reads on as before.
            uint32_t after = 0u;
            // The member after the array still reads, so the import took the array and nothing
            // past it.
            EXPECT_TRUE( pLoad->readUInt32( &after, "After" ) );
            EXPECT_EQ( after, 9u );
            EXPECT_FALSE( pLoad->hasError() );
            world.saveData.closeCustomLoadState( pLoad );
            // Clears quest 70 so the second run starts from Invalid.
            world.pSystem->resetQuestInContext( 70u, Player0 );
        }
    }
}  // namespace quor
