// Quest documents and an idle client: the server sends a context's document in chunks again and again until the
// client acknowledges it, and then nothing more while the document stays the same. The client here acknowledges each
// document once, as it completes it (a client that answered every chunk would hide a server that keeps sending).
#include "program_test_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Acknowledges each quest document the player completed, once, in the order completed (so the last one
        // acknowledged of a context is its newest); notes the chunks and the island's tick at the newest one.
        struct OnceAcknowledger
        {
            explicit OnceAcknowledger( ProgramPlayer* pPlayer ) : player( *pPlayer )
            {
                player.acknowledgingQuests = false;
                player.afterFrame = [ this ] { acknowledgeNew(); };
            }
            ~OnceAcknowledger() { player.afterFrame = nullptr; }

            void acknowledgeNew()
            {
                for( ; acknowledged < player.questDocuments.size(); ++acknowledged )
                {
                    const ProgramPlayer::QuestDocumentSeen& document = player.questDocuments[ acknowledged ];
                    const QuestSyncAck ack{ QuestContextIdMessage{ document.location, document.userData },
                                            document.hash };
                    EXPECT_TRUE( player.pPlayer->send( ProtocolChannel_QuestData, &ack, &QuestSyncAckDescription ) );
                    chunksAtLastAck = player.questChunks;
                    lastAckTick = player.lastServerTime;
                }
            }

            ProgramPlayer& player;
            size_t acknowledged = 0u;
            uint32_t chunksAtLastAck = 0u;
            uint32_t lastAckTick = 0u;  // the island's tick then
        };

        // The state of the first errand in the newest document of the player's own context that holds it,
        // "<quest> <entry 0> <entry 1> <entry 2>"; "" before one does.
        std::string readErrandState( const ProgramPlayer& player )
        {
            const uint32_t questId = computeCrc32( "quest_first_errand", 18u );
            test::RecordingAllocator allocator;
            SaveDataHandler saveData;
            if( !saveData.create( &allocator, nullptr ) )
            {
                return "no save data";
            }
            std::string state;
            for( const ProgramPlayer::QuestDocumentSeen& document : player.questDocuments )
            {
                quest::ContextId id{};
                quest::QuestDocumentRecord records[ 4 ] = {};
                uint32_t count = 0u;
                if( document.location != QuestStateLocation_Character ||
                    !quest::readQuestDocumentRecords( &saveData, document.bytes.data(), document.bytes.size(), &id,
                                                      records, 4u, &count ) )
                {
                    continue;
                }
                for( uint32_t index = 0u; index < count && index < 4u; ++index )
                {
                    if( records[ index ].questId != questId )
                    {
                        continue;
                    }
                    state = quest::getQuestStateName( records[ index ].state );
                    for( uint32_t entry = 0u; entry < records[ index ].entryCount && entry < 3u; ++entry )
                    {
                        state += std::string( " " ) + quest::getQuestStateName( records[ index ].entries[ entry ] );
                    }
                }
            }
            saveData.destroy();
            return state;
        }

        // Until no chunk came for two seconds of the island's time (ticks, not the clock: a busy machine slows both
        // alike); false when chunks still came at the deadline.
        bool waitUntilQuestChunksStop( ProgramScene* pScene, ProgramPlayer* pPlayer )
        {
            uint32_t chunksSeen = pPlayer->questChunks;
            uint32_t quietSince = pPlayer->lastServerTime;
            return pScene->runUntil(
                [ & ]
                {
                    if( pPlayer->questChunks != chunksSeen )
                    {
                        chunksSeen = pPlayer->questChunks;
                        quietSince = pPlayer->lastServerTime;
                    }
                    return pPlayer->hasIslandReached( quietSince + 60u );
                } );
        }
    }  // namespace

    // The player arrives beside the quest giver at the start of a lane, so that its errand starts and its context's
    // document changes as it comes; the island's context has its own document. Each document completed is
    // acknowledged once. The player walks the errand out and back, so that the document changes twice more and the
    // quest is finalized; once the documents stop changing, the chunks stop: after the newest documents'
    // acknowledgements only those already under way come, and then none for two seconds of island time.
    TEST( QuestSyncProgram, AClientThatAcknowledgedTheNewestQuestDocumentsOnceReceivesNoMoreQuestChunks )
    {
        ProgramScene scene;
        ASSERT_TRUE( scene.start( "QuestOnce", "-testArrivalBefore lane -testQuestGiverBesideArrival" ) );
        ProgramPlayer& player = scene.addPlayer( "Once", "Ayla" );
        OnceAcknowledger acknowledger( &player );
        ASSERT_TRUE( scene.arrive( player ) );
        player.sendMoves( Vector2{}, 0u, 0u );
        // Both contexts' documents, the errand started in the player's.
        const auto hasContext = [ & ]( uint32_t location )
        {
            for( const ProgramPlayer::QuestDocumentSeen& document : player.questDocuments )
            {
                if( document.location == location )
                {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE( scene.runUntil( [ & ]
                                     { return hasContext( QuestStateLocation_Island ) &&
                                              readErrandState( player ) == "Started Started Started Invalid"; } ) )
            << readErrandState( player ) << "\n"
            << scene.program.output();
        // Out along the lane and back: the errand's two steps are done, the quest is finished, paid and
        // finalized, a document for each change.
        ArrivalPlace arrivalPlace;
        ASSERT_TRUE( readArrivalPlace( scene.program.output(), &arrivalPlace ) ) << scene.program.output();
        const auto [ placeX, placeY, placeZ, towardsX, towardsZ ] = arrivalPlace;
        const EntityId playerId = EntityId( player.clientIndex );
        Vector3 seen{};
        Quaternion facing{};
        const auto along = [ & ]
        { return ( seen.x - placeX ) * float( towardsX ) + ( seen.z - placeZ ) * float( towardsZ ); };
        const Vector2 stick{ float( towardsX ), float( towardsZ ) };
        player.sendMoves( stick, 0u, 1000u );
        ASSERT_TRUE( scene.runUntil(
            [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() >= 4.5f; } ) )
            << scene.program.output();
        player.sendMoves( Vector2{ -stick.x, -stick.y }, 0u, 1000u );
        ASSERT_TRUE( scene.runUntil(
            [ & ] { return player.replicated.readTransform( playerId, &seen, &facing ) && along() <= 0.5f; } ) )
            << scene.program.output();
        player.sendMoves( Vector2{}, 0u, 0u );
        ASSERT_TRUE( scene.runUntil( [ & ] { return readErrandState( player ) == "Finalized Finished Finished Finished"; } ) )
            << readErrandState( player ) << "\n"
            << scene.program.output();
        ASSERT_TRUE( waitUntilQuestChunksStop( &scene, &player ) )
            << player.questChunks << " chunks, " << acknowledger.chunksAtLastAck << " at the last acknowledgement (tick "
            << acknowledger.lastAckTick << "), " << player.questDocuments.size() << " documents\n"
            << scene.program.output();
        ASSERT_TRUE( scene.stop() ) << scene.program.output();
    }
}  // namespace quor
