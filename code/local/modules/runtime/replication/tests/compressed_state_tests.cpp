/*
 * Tests two per-island histories. One is compressed states: each sender keeps a newest-first list
 * of its recent states in a shared allocator over a fixed memory block. The tests check the
 * 33-state window, id wraparound, frees driven by acknowledgements, and shedding when the block is
 * full. The other is HistoryBuffer, which keeps 32 ticks of position and orientation per entity
 * slot. Its tests check lookups by tick, resets, the meaning of key 0, and how the fixed set of
 * slots is handed out and reused. The StateHistory fixture owns the allocator and every sender it
 * creates, and its TearDown checks that all states are freed once the senders are destroyed.
 */
#include "replication/sources/global/compressed_state.h"
#include "replication/sources/global/history_buffer.h"

#include "replication_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor
{
    namespace
    {
        // Senders are made through makeSender so that TearDown destroys each of them before the
        // allocator. Freeing the fillers and states a test took is left to the test.
        struct StateHistory : testing::Test
        {
            // The default block is island sized, and SmallBlockHistory passes 64 KiB so the block
            // can run out.
            explicit StateHistory( uint64_t blockSize = test::ReplicationBlock::IslandSize ) : block( blockSize ) {}
            void SetUp() override
            {
                pStates = CompressedStateAllocator::create( &allocator, block.range(),
                                                            CompressedStateAllocator::pWriterName );
                ASSERT_NE( pStates, nullptr );
            }
            void TearDown() override
            {
                for( CompressedStateSender* pSender : senders )
                {
                    // The count a push trims by is the list's length, whatever freed states before.
                    uint32_t listed = 0u;
                    // Walks the list from pNewest through pNext, counting a sender that failed to
                    // be created as zero.
                    for( const CompressedState* pState = pSender != nullptr ? pSender->pNewest : nullptr;
                         pState != nullptr; pState = pState->pNext )
                    {
                        ++listed;
                    }
                    EXPECT_EQ( pSender != nullptr ? pSender->getStateCount() : 0u, listed );
                    CompressedStateSender::destroy( &allocator, pSender );
                }
                // Destroying the senders must have freed every state they held, or this count
                // stays above zero.
                EXPECT_EQ( pStates->liveStateCount, 0u );
                CompressedStateAllocator::destroy( &allocator, pStates );
            }
            CompressedStateSender* makeSender( uint32_t bitCount )
            {
                // A failed create is stored as null too, so the test can assert on the returned
                // pointer.
                senders.push_back( CompressedStateSender::create( &allocator, pStates, bitCount ) );
                return senders.back();
            }
            static bool push( CompressedStateSender* pSender, uint8_t fill, uint32_t byteCount )
            {
                // Each push fills every byte with one value, so later checks can tell which push a
                // stored state came from.
                std::vector< uint8_t > bytes( byteCount, fill );
                return pSender->pushState( bytes.data(), bytes.size() );
            }

            test::RecordingAllocator allocator;
            test::ReplicationBlock block;
            CompressedStateAllocator* pStates = nullptr;
            std::vector< CompressedStateSender* > senders;
        };

        TEST_F( StateHistory, KeepsTheNewestThirtyThreeStatesPaddedToWholeWords )
        {
            // 41 bits round up to 6 bytes, and the state size is padded to 8.
            CompressedStateSender* pSender = makeSender( 41u );  // 6 bytes, 8 with padding
            ASSERT_NE( pSender, nullptr );
            EXPECT_EQ( pSender->stateSize, 8u );
            // Ids start at 1, so push index i gets id i + 1 and fill byte i.
            EXPECT_EQ( pSender->nextId, 1u );
            for( uint32_t index = 0u; index < 40u; ++index )
            {
                ASSERT_TRUE( push( pSender, uint8_t( index ), 6u ) );
            }
            // 40 pushes keep ids 8 to 40, the newest 33, in the shared allocator too.
            EXPECT_EQ( pSender->getStateCount(), 33u );
            EXPECT_EQ( pStates->liveStateCount, 33u );
            EXPECT_EQ( pSender->getNewestId(), 40u );
            EXPECT_EQ( pSender->findState( 7u ), nullptr );
            const CompressedState* pOldest = pSender->findState( 8u );
            ASSERT_NE( pOldest, nullptr );
            const uint8_t expected[ 8 ] = { 7, 7, 7, 7, 7, 7, 0, 0 };
            // Id 8 came from push index 7, so its six data bytes are 7 and the two padding bytes
            // are zero.
            EXPECT_EQ( memcmp( pOldest->pData, expected, 8u ), 0 );
        }

        TEST_F( StateHistory, IdsStartAgainAfterTheLastWithTheCycleToggledAndEveryClientReset )
        {
            CompressedStateSender* pSender = makeSender( 8u );
            // 65534 pushes use ids 1 to 0xfffe, the last id before the wrap.
            for( uint32_t index = 0u; index < 65534u; ++index )
            {
                ASSERT_TRUE( push( pSender, 1u, 1u ) );
            }
            EXPECT_EQ( pSender->getNewestId(), 0xfffeu );
            // Client slot 1 gets acknowledged 0xfff0 and last sent 0xfffe, so the reset by the
            // wrap can be seen.
            pSender->pClientIds[ 1 ] = { 0xfff0u, 0xfffeu };
            EXPECT_EQ( pSender->oddSendCycle, 0u );
            ASSERT_TRUE( push( pSender, 2u, 1u ) );
            // The push after 0xfffe takes id 1 again. It drops every older state, toggles
            // oddSendCycle and zeroes the ids of each client.
            EXPECT_EQ( pSender->getNewestId(), 1u );
            EXPECT_EQ( pSender->getStateCount(), 1u );
            EXPECT_EQ( pSender->oddSendCycle, 1u );
            EXPECT_EQ( pSender->pClientIds[ 1 ].acknowledgedId, 0u );
            EXPECT_EQ( pSender->pClientIds[ 1 ].lastSentId, 0u );
        }

        TEST_F( StateHistory, AcknowledgementsOutsideTheWindowChangeNothing )
        {
            CompressedStateSender* pSender = makeSender( 32u );
            // Pushes ids 1 to 10. Client 0 then gets acknowledged 3 and last sent 6.
            for( uint32_t index = 0u; index < 10u; ++index )
            {
                ASSERT_TRUE( push( pSender, uint8_t( index ), 4u ) );
            }
            pSender->pClientIds[ 0 ] = { 3u, 6u };
            struct Case
            {
                // The cases give the client slot, the id acknowledged, and the expected
                // acknowledged id and state count after the call. They run in order, so each case
                // sees the state left by the one before.
                uint32_t client;
                uint16_t id;
                uint16_t acknowledged;
                uint32_t states;
            };
            const Case cases[] = {
                { 0u, 7u, 3u, 10u },   // never sent
                { 0u, 3u, 3u, 10u },   // not above the acknowledged one
                { 0u, 2u, 3u, 10u },
                { 9u, 5u, 3u, 10u },   // a slot beyond the table
                { 0u, 5u, 5u, 6u },    // inside: states 1-4 are freed
                { 0u, 6u, 6u, 5u },
            };
            for( const Case& entry : cases )
            {
                // Acknowledging 5 frees ids 1 to 4, leaving 10 - 4 = 6 states, and the
                // acknowledged state itself stays. Acknowledging 6 then frees only id 5.
                pSender->acknowledge( entry.client, entry.id );
                EXPECT_EQ( pSender->pClientIds[ 0 ].acknowledgedId, entry.acknowledged ) << entry.id;
                EXPECT_EQ( pSender->getStateCount(), entry.states ) << entry.id;
            }
        }

        TEST_F( StateHistory, TheOldestAcknowledgedStateOfAnyClientStaysAlive )
        {
            CompressedStateSender* pSender = makeSender( 32u );
            for( uint32_t index = 0u; index < 12u; ++index )
            {
                ASSERT_TRUE( push( pSender, uint8_t( index ), 4u ) );
            }
            // All three clients are marked as sent up to id 12, so acknowledgements of 5 and 9 are
            // inside their windows.
            for( uint32_t client = 0u; client < 3u; ++client )
            {
                pSender->pClientIds[ client ].lastSentId = 12u;
            }
            pSender->acknowledge( 0u, 5u );
            pSender->acknowledge( 1u, 9u );
            // Client 2 acknowledged nothing: it keeps nothing alive and will get full states.
            EXPECT_EQ( pSender->getStateCount(), 8u );
            EXPECT_NE( pSender->findState( 5u ), nullptr );
            EXPECT_EQ( pSender->findState( 4u ), nullptr );
        }

        struct SmallBlockHistory : StateHistory
        {
            SmallBlockHistory() : StateHistory( 64u * 1024u ) {}
        };

        TEST_F( SmallBlockHistory, AnExhaustedBlockShedsOlderStatesThenDropsTheNewOne )
        {
            // 8192 bits is 1024 bytes and 98304 bits is 12288 bytes. The 33 small states take 33
            // KiB of the 64 KiB block.
            CompressedStateSender* pSmall = makeSender( 8192u );   // 1 KiB states
            CompressedStateSender* pLarge = makeSender( 98304u );  // 12 KiB states
            for( uint32_t index = 0u; index < 33u; ++index )
            {
                ASSERT_TRUE( push( pSmall, uint8_t( index ), 1024u ) );
            }
            uint32_t stored = 0u;
            std::string output = test::captureOutput( [ & ] {
                // Stops at the first push that fails or after ten pushes. The fill 0x10 + stored
                // marks each large state.
                while( stored < 10u && push( pLarge, uint8_t( 0x10u + stored ), 12288u ) )
                {
                    ++stored;
                }
            } );
            // A sender with nothing to shed drops the new state; what it and the others hold stays as it was.
            ASSERT_GE( stored, 1u );
            ASSERT_LT( stored, 10u );
            EXPECT_NE( output.find( "Compressed state allocator is out of memory .. calling "
                                    "freeSurplusCompressedStates!\n" ),
                       std::string::npos );
            EXPECT_EQ( pLarge->getStateCount(), stored );
            // Ids again start at 1, so the newest id equals the number stored, and the newest data
            // is the last successful fill.
            EXPECT_EQ( pLarge->getNewestId(), stored );
            EXPECT_EQ( pLarge->pNewest->pData[ 0 ], uint8_t( 0x10u + stored - 1u ) );
            EXPECT_EQ( pSmall->getStateCount(), 33u );

            // A full heap makes a sender with a long history shed to its 17 newest, then the state fits.
            std::vector< void* > fillers;
            // Takes 256-byte blocks until the allocator returns null, leaving the heap with no
            // room.
            while( void* pFiller = pStates->allocate( 256u ) )
            {
                fillers.push_back( pFiller );
            }
            output = test::captureOutput( [ & ] { EXPECT_TRUE( push( pSmall, 0xaau, 1024u ) ); } );
            EXPECT_NE( output.find( "out of memory" ), std::string::npos );
            // Shedding to the 17 newest keeps ids 17 to 33 and the new state takes id 34, so 18
            // states remain. The one after the newest is id 33, whose fill is 32.
            EXPECT_EQ( pSmall->getStateCount(), 18u );
            EXPECT_EQ( pSmall->getNewestId(), 34u );
            EXPECT_EQ( pSmall->pNewest->pData[ 0 ], 0xaau );
            EXPECT_EQ( pSmall->pNewest->pNext->pData[ 0 ], 32u );
            // The fillers count as live allocations, so they must be freed before TearDown checks
            // liveStateCount.
            for( void* pFiller : fillers )
            {
                pStates->free( pFiller );
            }
        }

        TEST( CompressedStateAllocatorTest, ReportsStatesLeftAliveAtDestruction )
        {
            test::RecordingAllocator allocator;
            test::ReplicationBlock block( 64u * 1024u );
            CompressedStateAllocator* pStates =
                CompressedStateAllocator::create( &allocator, block.range(), CompressedStateAllocator::pWriterName );
            ASSERT_NE( pStates, nullptr );
            // pWriterName becomes the heap's name as spelled.
            EXPECT_STREQ( pStates->heap.name, "ComressedState_Writer" );
            // A single allocation left live at destruction is counted in the report.
            void* pState = pStates->allocate( 100u );
            ASSERT_NE( pState, nullptr );
            const std::string output =
                test::captureOutput( [ & ] { CompressedStateAllocator::destroy( &allocator, pStates ); } );
            EXPECT_NE( output.find( "1 compressed states were not freed" ), std::string::npos );
            // An empty memory range makes creation fail.
            EXPECT_EQ( CompressedStateAllocator::create( &allocator, MemoryRange{ nullptr, 0u }, "x" ), nullptr );
        }

        struct TransformHistory : testing::Test
        {
            void SetUp() override { ASSERT_TRUE( history.create( &allocator ) ); }
            void TearDown() override { history.destroy(); }
            test::RecordingAllocator allocator;
            HistoryBuffer history{};
        };

        TEST_F( TransformHistory, AnswersForTheLastThirtyTwoTicksOnly )
        {
            // Entity 4 gets a slot first, because recordEntity and findEntry work only for
            // entities with a slot.
            ASSERT_TRUE( history.allocateIndex( 4u ) );
            const Quaternion identity{ 0.0f, 0.0f, 0.0f, 1.0f };
            // Records ticks 100 to 139, 40 of them. Only the last 32, ticks 108 to 139, can
            // answer.
            for( uint32_t tick = 100u; tick < 140u; ++tick )
            {
                history.advanceFrame( tick );
                history.recordEntity( 4u, Vector3{ float( tick ), 1.0f, 2.0f, 0.0f }, identity );
            }
            Vector3 position{};
            Quaternion orientation{};
            ASSERT_TRUE( history.findEntry( 4u, 139u, &position, &orientation ) );
            EXPECT_EQ( position.x, 139.0f );
            EXPECT_EQ( orientation.w, 1.0f );
            // The orientation output may be null when only the position is wanted.
            ASSERT_TRUE( history.findEntry( 4u, 108u, &position, nullptr ) );
            EXPECT_EQ( position.x, 108.0f );
            EXPECT_FALSE( history.findEntry( 4u, 107u, &position, nullptr ) );
            // Entity 5 never got a slot, so no tick answers for it.
            EXPECT_FALSE( history.findEntry( 5u, 139u, &position, nullptr ) );
            Vector3 velocity{};
            // The velocity is derived from recorded positions that grow by 1 in x each tick.
            ASSERT_TRUE( history.getVelocity( 4u, &velocity ) );
            EXPECT_FLOAT_EQ( velocity.x, 1000.0f );

            // Resetting writes the given pose into every frame of the entity's window, so each
            // tick from 108 to 139 now answers with x = 7.
            history.resetEntityHistory( 4u, Vector3{ 7.0f, 8.0f, 9.0f, 0.0f }, identity );
            for( uint32_t tick = 108u; tick < 140u; ++tick )
            {
                ASSERT_TRUE( history.findEntry( 4u, tick, &position, nullptr ) );
                EXPECT_EQ( position.x, 7.0f );
            }
        }

        // Frames that were never advanced into keep key 0, and 0 is what some callers pass for "now": only frames
        // recorded since the reset may answer, whatever key they hold.
        TEST_F( TransformHistory, OnlyRecordedFramesAnswerAlsoForKeyZero )
        {
            ASSERT_TRUE( history.allocateIndex( 4u ) );
            const Quaternion identity{ 0.0f, 0.0f, 0.0f, 1.0f };
            Vector3 position{};
            EXPECT_FALSE( history.findEntry( 4u, 0u, &position, nullptr ) ) << "nothing recorded yet";
            for( uint32_t tick = 1u; tick <= 3u; ++tick )
            {
                history.advanceFrame( tick );
                history.recordEntity( 4u, Vector3{ float( tick ), 0.0f, 0.0f, 0.0f }, identity );
            }
            // Frames 1 to 3 were recorded but no frame was recorded at key 0, so key 0 still has
            // no answer.
            EXPECT_FALSE( history.findEntry( 4u, 0u, &position, nullptr ) );
            ASSERT_TRUE( history.findEntry( 4u, 2u, &position, nullptr ) );
            EXPECT_EQ( position.x, 2.0f );

            // A frame really recorded at server time 0 answers, until it is overwritten or the history is reset.
            history.advanceFrame( 0u );
            history.recordEntity( 4u, Vector3{ 9.0f, 0.0f, 0.0f, 0.0f }, identity );
            ASSERT_TRUE( history.findEntry( 4u, 0u, &position, nullptr ) );
            EXPECT_EQ( position.x, 9.0f );
            // reset also drops slot assignments, which is why the index is allocated again before
            // the next lookup.
            history.reset();
            ASSERT_TRUE( history.allocateIndex( 4u ) );
            history.advanceFrame( 7u );
            // Advancing to 7 without recording leaves no recorded frame, so the earlier key-0
            // frame does not answer.
            EXPECT_FALSE( history.findEntry( 4u, 0u, &position, nullptr ) );
        }

        TEST_F( TransformHistory, TenThousandEntitiesGetSlotsAndTheNextOneNone )
        {
            // Fills every slot with ids offset by 4, so id 4 takes slot 0.
            for( uint32_t id = 0u; id < HistoryBuffer::SlotCount; ++id )
            {
                ASSERT_TRUE( history.allocateIndex( EntityId( id + 4u ) ) );
            }
            const std::string output = test::captureOutput( [ & ] { EXPECT_FALSE( history.allocateIndex( 40000u ) ); } );
            EXPECT_NE( output.find( "Could not allocate history buffer index.\n" ), std::string::npos );
            Vector3 position{};
            // An entity refused a slot answers no lookup.
            EXPECT_FALSE( history.findEntry( 40000u, 0u, &position, nullptr ) );
            history.releaseIndex( 4u );
            // Releasing id 4 frees slot 0, and the next allocation reuses it. pSlotOfEntity is
            // indexed directly by entity id.
            EXPECT_TRUE( history.allocateIndex( 40000u ) );
            EXPECT_EQ( history.pSlotOfEntity[ 40000u ], 0u );
            history.reset();
            // reset marks every entity, id 40000 included, as having no slot.
            EXPECT_EQ( history.pSlotOfEntity[ 40000u ], HistoryBuffer::NoSlot );
        }
    }
}  // namespace quor
