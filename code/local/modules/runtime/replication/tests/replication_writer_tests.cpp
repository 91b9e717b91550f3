/*
 * Unit tests of ReplicationWriter: each registers clients and test entities, drives buildPackets
 * or a single step such as computePriority, buildPriorityGroups or the dependency and link calls,
 * then decodes the sent packets with the test reader and checks per-client records, state
 * histories and dependency arrays directly. Acknowledgements go back as hand-encoded streams
 * through receive. Several tests set record or history fields by hand to reach a state, such as
 * Created or a nearly wrapped state id, without the send-and-acknowledge round that would
 * otherwise lead there.
 */
#include "replication/sources/global/replication_writer.h"

#include "replication_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace quor
{
    namespace
    {
        using test::Bytes;

        // Reference position handed to every build and priority call; with y and z at zero, an
        // entity's x is its distance from it.
        const Vector3 Origin{ 0.0f, 0.0f, 0.0f, 0.0f };

        struct Writer : testing::Test, test::WriterFixture
        {
            // The writer reads the entities' images until it is gone.
            void TearDown() override
            {
                // Members of this class, entities among them, are destroyed before the
                // WriterFixture base, so the fixture's destructor would destroy the writer too
                // late; the pointer is cleared because that destructor still passes it to destroy.
                ReplicationWriter::destroy( pWriter );
                pWriter = nullptr;
            }
            // Registers a default entity under id with template 0x1234, no creation parameter and
            // destroy on removal, and returns it while the vector keeps ownership; owner is what
            // create messages show as the group time index.
            test::TestEntity* add( EntityId id, uint32_t priorityClass = ReplicationPriority_Normal,
                                   uint8_t owner = 4u, bool withState = true )
            {
                entities.push_back( std::make_unique< test::TestEntity >() );
                pWriter->registerEntity( id, entities.back()->describe( 0x1234u, withState ), nullptr, priorityClass,
                                         owner, ReplicationRemovalMode_Destroy );
                return entities.back().get();
            }
            // serverTime fills both time arguments, and 7 is the session number that readPacket
            // then reports.
            void build( test::TestPacketSource* pSource, uint32_t serverTime, uint32_t client = 0u )
            {
                pWriter->buildPackets( pSource, client, 0.25f, serverTime, Origin, serverTime, 7u );
            }
            std::vector< std::unique_ptr< test::TestEntity > > entities;
        };

        TEST_F( Writer, AClientWithNothingToHearGetsOneEmptyPacketOfTheHeaderAndACount )
        {
            pWriter->registerClient( 0u );
            test::TestPacketSource source;
            build( &source, 5u );
            build( &source, 6u );
            ASSERT_EQ( source.sent.size(), 2u );
            for( uint32_t index = 0u; index < 2u; ++index )
            {
                // An empty packet is the 200-bit header with a message count of zero; packet ids
                // start at 0 for a new client and rise by one per packet.
                EXPECT_EQ( source.sent[ index ].bitCount, 200u );
                test::ReadPacket packet{};
                ASSERT_TRUE( test::readPacket( source.sent[ index ], &packet ) );
                EXPECT_EQ( packet.packetId, index );
                EXPECT_EQ( packet.serverTime, 5u + index );
                EXPECT_EQ( packet.sessionNr, 7u );
                EXPECT_TRUE( packet.messages.empty() );
            }
        }

        TEST_F( Writer, PriorityGrowsWithTimeNearnessAndClass )
        {
            pWriter->registerClient( 0u );
            test::TestEntity* pEntity = add( 4u );
            EntityReplicationState* pState = pWriter->findEntity( 4u );
            ASSERT_NE( pState, nullptr );
            // At the origin the entity sits on the reference position; each case then sets x alone
            // as its distance.
            pEntity->position = Origin;
            // With the last send at 50, a server time of 50 adds nothing for time, while 52 adds
            // two ticks, 2 × 10 = 20.
            pState->records[ 0 ].lastSendTime = 50u;
            struct Case
            {
                uint32_t priorityClass;
                float distance;
                uint32_t serverTime;
                uint32_t priority;
            };
            const Case cases[] = {
                { ReplicationPriority_Normal, 0.0f, 50u, 260u },   // 100 + 160 at the reference position
                { ReplicationPriority_Normal, 0.0f, 52u, 280u },   // + 10 per tick since the last send
                { ReplicationPriority_Normal, 20.0f, 50u, 100u },  // no nearness from 20 units on
                { ReplicationPriority_Normal, 10.0f, 50u, 220u },  // 0.4 x (400 - 100)
                { ReplicationPriority_High, 20.0f, 50u, 200u },
                { ReplicationPriority_Highest, 30.0f, 50u, 1100u },
                { ReplicationPriority_Low, 30.0f, 50u, 50u },
            };
            // At 20 and 30 units nearness adds nothing, so those rows show the class term on its
            // own.
            for( const Case& entry : cases )
            {
                pState->priorityClass = entry.priorityClass;
                pEntity->position.x = entry.distance;
                pWriter->computePriority( pState, 0u, 0.25f, Origin, entry.serverTime );
                EXPECT_EQ( pState->records[ 0 ].priority, entry.priority ) << entry.distance;
            }
            // A Low entity whose other terms sum below 50 is not sent at all.
            pState->records[ 0 ].state = ReplicationClientState_Created;
            // The record now counts as created with a last-sent CRC of 1; the entity is still 30
            // units out and time 52 is two ticks after the send, so the Low entity's priority
            // comes out 0.
            pState->records[ 0 ].lastSentImageCrc = 1u;
            pState->priorityClass = ReplicationPriority_Low;
            pWriter->computePriority( pState, 0u, 0.25f, Origin, 52u );
            EXPECT_EQ( pState->records[ 0 ].priority, 0u );
            // Nothing new since the acknowledged image.
            pState->priorityClass = ReplicationPriority_Normal;
            // Even 10 ticks after the last send the priority stays 0 once the acknowledged CRC
            // equals the image's.
            pState->records[ 0 ].acknowledgedImageCrc = pEntity->send.crc;
            pWriter->computePriority( pState, 0u, 0.25f, Origin, 60u );
            EXPECT_EQ( pState->records[ 0 ].priority, 0u );
            // The newest image sent and unacknowledged goes again only after more than 0.26 s (8 ticks).
            pState->records[ 0 ].acknowledgedImageCrc = 0u;
            pState->records[ 0 ].lastSentImageCrc = pEntity->send.crc;
            pEntity->position = Origin;
            // 57 is 7 ticks after the send at 50, too soon to repeat; 58 is 8 ticks, giving 8 × 10
            // = 80 for time plus 160 for sitting on the reference position.
            pWriter->computePriority( pState, 0u, 0.25f, Origin, 57u );
            EXPECT_EQ( pState->records[ 0 ].priority, 0u );
            pWriter->computePriority( pState, 0u, 0.25f, Origin, 58u );
            EXPECT_EQ( pState->records[ 0 ].priority, 80u + 160u );
        }

        TEST_F( Writer, DependenciesRefuseSelfDuplicatesCyclesAndThe257thPair )
        {
            // An entity cannot depend on itself.
            EXPECT_FALSE( pWriter->addDependency( 5u, 5u ) );
            EXPECT_TRUE( pWriter->addDependency( 5u, 6u ) );
            // The same pair twice is refused, and so is the reverse pair, which would close a
            // two-entity cycle.
            EXPECT_FALSE( pWriter->addDependency( 5u, 6u ) );
            EXPECT_FALSE( pWriter->addDependency( 6u, 5u ) );
            EXPECT_TRUE( pWriter->addDependency( 6u, 7u ) );
            EXPECT_FALSE( pWriter->addDependency( 7u, 5u ) );  // 5 -> 6 -> 7 -> 5
            // 8 -> 5 adds no cycle, as nothing leads from 5 back to 8.
            EXPECT_TRUE( pWriter->addDependency( 8u, 5u ) );
            // Three pairs are already held, so this loop fills the list to
            // MaxReplicationDependencies; the next pair has no room and is refused with a message.
            for( uint32_t index = 3u; index < MaxReplicationDependencies; ++index )
            {
                ASSERT_TRUE( pWriter->addDependency( EntityId( 1000u + index ), EntityId( 2000u + index ) ) );
            }
            std::string output =
                test::captureOutput( [ & ] { EXPECT_FALSE( pWriter->addDependency( 3000u, 3001u ) ); } );
            EXPECT_NE( output.find( "[entityreplication] Dependency list is full" ), std::string::npos );
            EXPECT_EQ( pWriter->dependencyCount, MaxReplicationDependencies );

            // Removing the middle pair shifts the later ones down in order: 5 -> 6 stays first and
            // 8 -> 5 moves to index 1.
            EXPECT_TRUE( pWriter->removeDependency( 6u, 7u ) );
            EXPECT_EQ( pWriter->pDependencies[ 0 ].dependent, 5u );
            EXPECT_EQ( pWriter->pDependencies[ 1 ].dependent, 8u );
            output = test::captureOutput( [ & ] { EXPECT_FALSE( pWriter->removeDependency( 6u, 7u ) ); } );
            EXPECT_NE( output.find( "[entityreplication] Dependency from entity 6 to entity 7 couldn't be removed, as "
                                    "it couldn't be found\n" ),
                       std::string::npos );
            // Every pair naming 5 on either side goes, 5 -> 6 and 8 -> 5, so the count falls by
            // two from MaxReplicationDependencies - 1 and the filler pairs, starting with 1003,
            // move to the front.
            pWriter->removeAllDependencies( 5u );
            EXPECT_EQ( pWriter->dependencyCount, MaxReplicationDependencies - 3u );
            EXPECT_EQ( pWriter->pDependencies[ 0 ].dependent, 1003u );
        }

        TEST_F( Writer, AcknowledgementsMoveStatesAndIgnoreWhatWasNeverSent )
        {
            pWriter->registerClient( 0u );
            add( 4u );
            add( 5u );
            test::TestPacketSource source;
            // One build sends a single packet with the creates of both entities, entity 4 first as
            // message 0.
            build( &source, 1u );
            ASSERT_EQ( source.sent.size(), 1u );
            test::ReadPacket packet{};
            ASSERT_TRUE( test::readPacket( source.sent[ 0 ], &packet ) );
            ASSERT_EQ( packet.messages.size(), 2u );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].state, ReplicationClientState_CreateSent );

            // Never sent: packet 1, message bits beyond the packet, an unknown entity, a state id not yet sent.
            test::TestAck forged;
            // Only packet 0 exists for this client, so both ids are refused whatever their masks
            // claim.
            forged.packets = { { 1u, 0xffffffffu }, { 77u, 0xffffffffu } };
            // Entity 9 is not registered, entity 4 has sent only state 1 so state 2 is ahead, and
            // 0xffff names no entity.
            forged.states = { { 9u, 1u }, { 4u, 2u }, { 0xffffu, 1u } };
            receive( test::writeAck( forged ) );
            // Nothing moved: the create still waits in sentMessages, and the history has no
            // acknowledged id for the client.
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].state, ReplicationClientState_CreateSent );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].sentMessages.count, 1u );
            EXPECT_EQ( entities[ 0 ]->send.pStateHistory->pClientIds[ 0 ].acknowledgedId, 0u );

            // A malformed stream (33 packet acknowledgements announced) is dropped whole.
            test::TestAck real;
            // Mask 0x1 marks only message 0 of packet 0, the create of entity 4, and the state
            // pair acknowledges state 1 of entity 4.
            real.packets = { { 0u, 0x1u } };
            real.states = { { 4u, 1u } };
            receive( test::writeAck( real, 33u ) );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].state, ReplicationClientState_CreateSent );

            // Message 0 arrived, message 1 was lost: the lost one stays pending and is chosen again.
            receive( test::writeAck( real ) );
            const EntityReplicationState* pFirst = pWriter->findEntity( 4u );
            const EntityReplicationState* pSecond = pWriter->findEntity( 5u );
            EXPECT_EQ( pFirst->records[ 0 ].state, ReplicationClientState_Created );
            EXPECT_EQ( pFirst->records[ 0 ].sentMessages.count, 0u );
            // The acknowledged CRC takes the image's value and the history records state 1 as
            // acknowledged, so later priority calls find nothing new for this client.
            EXPECT_EQ( pFirst->records[ 0 ].acknowledgedImageCrc, entities[ 0 ]->send.crc );
            EXPECT_EQ( entities[ 0 ]->send.pStateHistory->pClientIds[ 0 ].acknowledgedId, 1u );
            EXPECT_EQ( pSecond->records[ 0 ].state, ReplicationClientState_CreateSent );
            EXPECT_EQ( pSecond->records[ 0 ].sentMessages.count, 0u );
        }

        // Packet ids run on through 0xffffffff to 0: a packet sent just before the wrap is still acknowledged after
        // it, and ids the client was never sent (ahead of the next id, in serial order) are still refused.
        TEST_F( Writer, AcknowledgementsCountAcrossThePacketIdWrap )
        {
            pWriter->registerClient( 0u );
            // Starting just below the wrap: the first packet takes 0xffffffff, the second 0, and
            // the next id is then 1.
            pWriter->clients[ 0 ].nextPacketId = 0xffffffffu;
            add( 4u );
            test::TestPacketSource source;
            build( &source, 1u );
            // Entity 5 is added between the builds, so its create can only be in the second
            // packet.
            add( 5u );
            build( &source, 2u );
            ASSERT_EQ( source.sent.size(), 2u );
            test::ReadPacket before{};
            test::ReadPacket after{};
            ASSERT_TRUE( test::readPacket( source.sent[ 0 ], &before ) );
            ASSERT_TRUE( test::readPacket( source.sent[ 1 ], &after ) );
            ASSERT_EQ( before.packetId, 0xffffffffu );
            ASSERT_EQ( after.packetId, 0u );
            ASSERT_EQ( pWriter->clients[ 0 ].nextPacketId, 1u );

            test::TestAck ahead;
            // Id 1 is the next id and not yet sent, and 0x7fffffff lies far ahead of it in serial
            // order; both are refused.
            ahead.packets = { { 1u, 0xffffffffu }, { 0x7fffffffu, 0xffffffffu } };
            receive( test::writeAck( ahead ) );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].state, ReplicationClientState_CreateSent );
            EXPECT_EQ( pWriter->findEntity( 5u )->records[ 0 ].state, ReplicationClientState_CreateSent );

            test::TestAck both;
            // 0xffffffff counts as just before 0 in serial order, so both packets are found and
            // bit 0 of each acknowledges the one create it carries.
            both.packets = { { 0xffffffffu, 0x1u }, { 0u, 0x1u } };
            receive( test::writeAck( both ) );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].state, ReplicationClientState_Created );
            EXPECT_EQ( pWriter->findEntity( 5u )->records[ 0 ].state, ReplicationClientState_Created );
        }

        TEST_F( Writer, RemovalWaitsForEveryRegisteredClientAndNewcomersNeverSeeTheEntity )
        {
            pWriter->registerClient( 0u );
            add( 4u );
            // The record is set to Created by hand, so the removal has a client to wait for.
            pWriter->findEntity( 4u )->records[ 0 ].state = ReplicationClientState_Created;
            ASSERT_TRUE( pWriter->startEntityRemoval( 4u ) );
            // A second removal of the same entity is refused.
            EXPECT_FALSE( pWriter->startEntityRemoval( 4u ) );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].state, ReplicationClientState_DestroyPending );
            // Starting removal drops the entity's state history; with client 0 still pending,
            // nothing is ready for deletion.
            EXPECT_EQ( entities[ 0 ]->send.pStateHistory, nullptr );
            EXPECT_EQ( pWriter->pDestroyReady, nullptr );

            // A client registered during removal gets a Destroyed record for the entity, so there
            // is no create to send it.
            pWriter->registerClient( 2u );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 2 ].state, ReplicationClientState_Destroyed );

            // The client holding the last pending record leaves: the entity is ready at once.
            pWriter->unregisterClient( 0u );
            EXPECT_EQ( pWriter->pDestroyReady, pWriter->findEntity( 4u ) );
            std::vector< EntityId > removed;
            // The callback appends each deleted id to the vector passed as context; its bool
            // argument is not used here.
            pWriter->deleteReadyEntities(
                []( EntityId id, bool, void* pContext ) {
                    static_cast< std::vector< EntityId >* >( pContext )->push_back( id );
                },
                &removed );
            EXPECT_EQ( removed, std::vector< EntityId >{ 4u } );
            EXPECT_EQ( pWriter->findEntity( 4u ), nullptr );

            // A second unregister of the same client only logs a message.
            const std::string output = test::captureOutput( [ & ] { pWriter->unregisterClient( 0u ); } );
            EXPECT_NE( output.find( "[ReplicationWriter::unregisterClient] client {0} already unregistered.\n" ),
                       std::string::npos );
        }

        TEST_F( Writer, APacketClosesAfterTheGroupOfItsEighthMessageAndACallSendsAtMostThree )
        {
            pWriter->registerClient( 0u );
            // Thirty entities, ids 4 to 33, all waiting for their create.
            for( EntityId id = 4u; id < 34u; ++id )
            {
                add( id );
            }
            test::TestPacketSource source;
            build( &source, 1u );
            // Three packets of eight creates send 24 of the 30 on this call, leaving six; eight
            // creates take 200 + 8 × 239 = 2112 bits, 264 bytes, well inside 1200-byte packets, so
            // the message count is what closes each packet.
            ASSERT_EQ( source.sent.size(), 3u );
            uint32_t created = 0u;
            for( const test::SentPacket& sent : source.sent )
            {
                test::ReadPacket packet{};
                ASSERT_TRUE( test::readPacket( sent, &packet ) );
                EXPECT_EQ( packet.messages.size(), 8u );
                created += uint32_t( packet.messages.size() );
            }
            EXPECT_EQ( created, 24u );
        }

        TEST_F( Writer, NineLinkedEntitiesLeaveTheNinthOutOfTheGroup )
        {
            pWriter->registerClient( 0u );
            for( EntityId id = 4u; id < 13u; ++id )
            {
                add( id );
            }
            // Entity 4 is linked to each of 5 to 12, eight links asking for one group of nine.
            for( EntityId id = 5u; id < 13u; ++id )
            {
                ASSERT_TRUE( pWriter->linkEntities( 4u, id ) );
            }
            // Linking the same pair again is refused with a message.
            EXPECT_FALSE( test::captureOutput( [ & ] { EXPECT_FALSE( pWriter->linkEntities( 4u, 5u ) ); } ).empty() );
            uint32_t count = 0u;
            const std::string output = test::captureOutput( [ & ] {
                count = pWriter->buildPriorityGroups( pWriter->pGroups, MaxPriorityGroups, 0u, 0.25f, 1u, Origin, 1u );
            } );
            EXPECT_NE( output.find( "[replicationwriter] entity priority group is full, please don't link so many "
                                    "entities!\n" ),
                       std::string::npos );
            ASSERT_EQ( count, 1u );
            // The one group holds eight entities; the ninth is left out with the message above and
            // forms no group of its own.
            EXPECT_EQ( pWriter->pGroups[ 0 ].entityCount, 8u );
        }

        // Entity ids per sent packet, one inner list per packet even when it carried no message,
        // which the skip test relies on.
        std::vector< std::vector< uint32_t > > messageIds( const test::TestPacketSource& source )
        {
            std::vector< std::vector< uint32_t > > ids;
            for( const test::SentPacket& sent : source.sent )
            {
                test::ReadPacket packet{};
                EXPECT_TRUE( test::readPacket( sent, &packet ) );
                ids.emplace_back();
                for( const test::ReadMessage& message : packet.messages )
                {
                    ids.back().push_back( message.entityId );
                }
            }
            return ids;
        }

        // A create of a test entity: kind 2, id 16, template 32, group time index 1 + 8, no creation parameter 1,
        // state data 1 + 64 + 2, payload count 16 and 12 bytes.
        constexpr uint64_t CreateBits = 2u + 16u + 32u + 9u + 1u + 67u + 16u + 96u;

        TEST_F( Writer, AnOverflowingGroupIsWrittenWholeIntoTheNextPacket )
        {
            pWriter->registerClient( 0u );
            // Room for the header and exactly four creates, rounded up to whole bytes: 4 × 239 =
            // 956 bits beyond the header.
            test::TestPacketSource source( ( EmptyPacketBits + 4u * CreateBits + 7u ) / 8u );
            // Highest priority puts entity 4 first and Low puts entity 9 last.
            add( 4u, ReplicationPriority_Highest );
            for( EntityId id = 5u; id < 9u; ++id )
            {
                add( id );
            }
            add( 9u, ReplicationPriority_Low );
            for( EntityId id = 6u; id < 9u; ++id )
            {
                ASSERT_TRUE( pWriter->linkEntities( 5u, id ) );  // a group of four: 5, 6, 7, 8
            }
            build( &source, 1u );
            // The group overflows the first packet at its fourth member; the three written stay there, and the
            // next packet holds the whole group. The last group overflows that one and waits for the next tick.
            const auto ids = messageIds( source );
            ASSERT_EQ( ids.size(), 2u );
            EXPECT_EQ( ids[ 0 ], ( std::vector< uint32_t >{ 4u, 5u, 6u, 7u } ) );
            EXPECT_EQ( ids[ 1 ], ( std::vector< uint32_t >{ 5u, 6u, 7u, 8u } ) );
            EXPECT_EQ( pWriter->findEntity( 9u )->records[ 0 ].state, ReplicationClientState_CreatePending );
            EXPECT_EQ( pWriter->findEntity( 9u )->records[ 0 ].sentMessages.count, 0u );
            // Entity 5 was written into both packets, so two of its messages wait for
            // acknowledgement.
            EXPECT_EQ( pWriter->findEntity( 5u )->records[ 0 ].sentMessages.count, 2u );
        }

        TEST_F( Writer, AMessageThatFitsNoPacketIsSkippedThisTick )
        {
            BindingDescriptor blob{};
            blob.type = ComponentValueType_Blob;
            // A 200-byte blob is 1600 bits, more than the 956 bits of message room this packet
            // size leaves, so entity 4's create cannot fit.
            blob.blobSize = 200u;
            blob.quantization.bitCount = 1600u;
            entities.push_back( std::make_unique< test::TestEntity >( std::vector< BindingDescriptor >{ blob }, 200u ) );
            pWriter->registerClient( 0u );
            pWriter->registerEntity( 4u, entities.back()->describe(), nullptr, ReplicationPriority_Highest, 4u,
                                     ReplicationRemovalMode_Destroy );
            add( 5u );
            test::TestPacketSource source( ( EmptyPacketBits + 4u * CreateBits + 7u ) / 8u );
            build( &source, 1u );
            const auto ids = messageIds( source );
            ASSERT_EQ( ids.size(), 2u );
            // The first packet goes out with no message and entity 5 takes the second, while
            // entity 4 stays CreatePending for a later tick.
            EXPECT_TRUE( ids[ 0 ].empty() );
            EXPECT_EQ( ids[ 1 ], std::vector< uint32_t >{ 5u } );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].state, ReplicationClientState_CreatePending );
        }

        TEST_F( Writer, TopGroupsComeFirstAndParentsBeforeTheirDependents )
        {
            pWriter->registerClient( 0u );
            add( 4u, ReplicationPriority_Highest );  // no dependency: high priority, not top
            add( 5u, ReplicationPriority_Low );
            add( 6u, ReplicationPriority_Low );
            add( 7u, ReplicationPriority_Normal );
            ASSERT_TRUE( pWriter->addDependency( 5u, 6u ) );  // 5 waits for 6, 6 for 7
            ASSERT_TRUE( pWriter->addDependency( 6u, 7u ) );
            const uint32_t count =
                pWriter->buildPriorityGroups( pWriter->pGroups, MaxPriorityGroups, 0u, 0.25f, 1u, Origin, 1u );
            // Nothing is linked, so each entity forms its own group, four in all.
            ASSERT_EQ( count, 4u );
            std::vector< uint32_t > order;
            for( uint32_t index = 0u; index < count; ++index )
            {
                order.push_back( pWriter->getSortedGroup( index ).entities[ 0 ]->entityId );
            }
            // 7 has no parent, and 6 and then 5 follow their parents, all ahead of the Highest
            // entity 4 that has no dependency.
            EXPECT_EQ( order, ( std::vector< uint32_t >{ 7u, 6u, 5u, 4u } ) );
            // checkDependencyOrder prints nothing for this order.
            EXPECT_FALSE( test::captureOutput( [ & ] { pWriter->checkDependencyOrder( pWriter->pGroups, pWriter->pGroupOrder, count, 0u ); } )
                              .size() > 0u );
            // Entity 5, at sorted index 2, carries two parents: 6 directly and 7 through 6.
            EXPECT_EQ( pWriter->getSortedGroup( 2u ).parentCount, 2u );
        }

        TEST_F( Writer, AParentChainDeeperThanTheGroupsListStopsAddingParents )
        {
            // Eighty pairs chain 100 -> 101 -> ... -> 180; only entity 100 gets registered, so
            // pairs may name ids the writer does not know.
            for( EntityId id = 100u; id < 100u + 80u; ++id )
            {
                ASSERT_TRUE( pWriter->addDependency( id, EntityId( id + 1u ) ) );
            }
            pWriter->registerClient( 0u );
            add( 100u );
            const uint32_t count =
                pWriter->buildPriorityGroups( pWriter->pGroups, MaxPriorityGroups, 0u, 0.25f, 1u, Origin, 1u );
            ASSERT_EQ( count, 1u );
            // The chain is longer than the parents list, which fills to MaxGroupParents in chain
            // order: parents[i] is 101 + i, so the last is 100 + MaxGroupParents.
            EXPECT_EQ( pWriter->pGroups[ 0 ].parentCount, MaxGroupParents );
            EXPECT_EQ( pWriter->pGroups[ 0 ].parents[ MaxGroupParents - 1u ], 100u + MaxGroupParents );
        }

        TEST_F( Writer, CreateMessagesCarryOwnerAndStateAsTheEntityHasThem )
        {
            pWriter->registerClient( 0u );
            // Owner 0 gives a create without a group time index, while owners 2 and 4 send theirs
            // with that value; entity 40 gets no send component.
            add( 0u, ReplicationPriority_Normal, 0u );
            add( 2u, ReplicationPriority_Normal, 2u );
            add( 40u, ReplicationPriority_Normal, 4u, false );
            // Entity 0's image becomes 0x11223344 and 7, which has to show in its payload.
            entities[ 0 ]->set( 0x11223344u, 7u );
            test::TestPacketSource source;
            build( &source, 1u );
            test::ReadPacket packet{};
            ASSERT_TRUE( test::readPacket( source.sent[ 0 ], &packet ) );
            ASSERT_EQ( packet.messages.size(), 3u );
            std::map< uint32_t, test::ReadMessage > byId;
            for( const test::ReadMessage& message : packet.messages )
            {
                // Keyed by id, as the test checks each message's contents rather than their order
                // within the packet.
                byId[ message.entityId ] = message;
            }
            EXPECT_FALSE( byId[ 0 ].hasGroupTimeIndex );
            EXPECT_TRUE( byId[ 2 ].hasGroupTimeIndex );
            EXPECT_EQ( byId[ 2 ].groupTimeIndex, 2u );
            EXPECT_EQ( byId[ 40 ].groupTimeIndex, 4u );
            EXPECT_FALSE( byId[ 40 ].hasStateData );
            EXPECT_TRUE( byId[ 40 ].payload.empty() );
            EXPECT_TRUE( byId[ 0 ].isFull );
            EXPECT_EQ( byId[ 0 ].baseId, 0u );
            EXPECT_EQ( byId[ 0 ].targetDelta, 1u );
            // The payload is the state's 12 bytes with each value most significant byte first,
            // whatever host order memcpy wrote: 0x11223344, then 7, then the 16-bit zero and two
            // more zero bytes.
            EXPECT_EQ( byId[ 0 ].payload, ( Bytes{ 0x11, 0x22, 0x33, 0x44, 0, 0, 0, 7, 0, 0, 0, 0 } ) );
        }

        TEST_F( Writer, OnlyRemoteFieldsOfTheCreationParameterAreSent )
        {
            const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
            CreationParameter stored{};
            // Fills every field of the default config: each field's mask bit is set, and every bit
            // where field + bit is a multiple of 3 is written, most significant bit first within a
            // byte.
            for( uint32_t field = 0u; field < pConfig->infos.count; ++field )
            {
                const uint32_t bits = pConfig->infos.pData[ field ].bitCount;
                stored.creationMask |= 1u << field;
                for( uint32_t bit = 0u; bit < bits; ++bit )
                {
                    const uint32_t at = CreationParameter::getFieldOffset( &stored, field, pConfig ) + bit;
                    // Bits past PayloadBits are skipped, so a config wider than the payload writes
                    // nothing out of range.
                    if( ( field + bit ) % 3u == 0u && at < CreationParameter::PayloadBits )
                    {
                        stored.payload[ at / 8u ] = uint8_t( stored.payload[ at / 8u ] | ( 0x80u >> ( at % 8u ) ) );
                    }
                }
            }
            CreationParameter out{};
            // With only bit 20 in the mask, the filter returns no field and no bytes.
            filterCreationParameter( &out, 1u << 20u, stored.payload, stored.creationMask, pConfig );
            EXPECT_EQ( out.creationMask, 0u );
            EXPECT_EQ( out.size, 0u );

            // Keep field 2 only: its bits move to the front.
            const uint32_t field = 2u;
            const uint32_t offset = CreationParameter::getFieldOffset( &stored, field, pConfig );
            const uint32_t bits = pConfig->infos.pData[ field ].bitCount;
            // Kept alone, field 2 starts at bit 0 of the output and its size is in whole bytes, so
            // a 10-bit field would take (10 + 7) / 8 = 2.
            filterCreationParameter( &out, 1u << field, stored.payload, stored.creationMask, pConfig );
            EXPECT_EQ( out.creationMask, 1u << field );
            EXPECT_EQ( out.size, ( bits + 7u ) / 8u );
            for( uint32_t bit = 0u; bit < bits; ++bit )
            {
                const uint32_t from = offset + bit;
                EXPECT_EQ( ( out.payload[ bit / 8u ] >> ( 7u - bit % 8u ) ) & 1u,
                           ( stored.payload[ from / 8u ] >> ( 7u - from % 8u ) ) & 1u );
            }
        }

        TEST_F( Writer, AStateOverTheLimitWithoutABaseIsReportedOncePerEntity )
        {
            BindingDescriptor blob{};
            blob.type = ComponentValueType_Blob;
            blob.blobSize = 2100u;
            // 2100 bytes is 16,800 bits of state.
            blob.quantization.bitCount = 16800u;
            entities.push_back( std::make_unique< test::TestEntity >( std::vector< BindingDescriptor >{ blob }, 2100u ) );
            pWriter->registerClient( 0u );
            pWriter->registerEntity( 4u, entities.back()->describe(), nullptr, ReplicationPriority_Normal, 4u,
                                     ReplicationRemovalMode_Destroy );
            const std::string output = test::captureOutput( [ & ] {
                // Three builds, at ticks 1, 11 and 21, each with a fresh 4096-byte source.
                for( uint32_t tick = 1u; tick < 30u; tick += 10u )
                {
                    test::TestPacketSource source( 4096u );
                    build( &source, tick );
                }
            } );
            const std::string line = "Compression buffer is too small! At least 2100 Bytes required\n";
            const size_t first = output.find( line );
            EXPECT_NE( first, std::string::npos );
            // The line appears exactly once across all three builds.
            EXPECT_EQ( output.find( line, first + 1u ), std::string::npos );
        }

        TEST_F( Writer, AZeroLengthRotationIsSentAsTheIdentity )
        {
            BindingDescriptor rotation{};
            rotation.type = ComponentValueType_Quaternion;
            // Normalized quaternion quantization with zero bit counts, over an all-zero image, so
            // the rotation has zero length.
            rotation.quantization = { ComponentQuantizationType_QuaternionNormalized, 0u, 0u };
            entities.push_back( std::make_unique< test::TestEntity >( std::vector< BindingDescriptor >{ rotation } ) );
            pWriter->registerClient( 0u );
            pWriter->registerEntity( 4u, entities.back()->describe(), nullptr, ReplicationPriority_Normal, 4u,
                                     ReplicationRemovalMode_Destroy );
            test::TestPacketSource source;
            build( &source, 1u );
            test::ReadPacket packet{};
            ASSERT_TRUE( test::readPacket( source.sent[ 0 ], &packet ) );
            ASSERT_EQ( packet.messages.size(), 1u );
            // Three zero halves, then the sign bit of w set: 49 bits, padded to 8 bytes.
            EXPECT_EQ( packet.messages[ 0 ].payload, ( Bytes{ 0, 0, 0, 0, 0, 0, 0x80, 0 } ) );
        }

        TEST_F( Writer, AfterTheStateIdsWrapTheClientGetsAFullStateOfTheOtherCycle )
        {
            pWriter->registerClient( 0u );
            test::TestEntity* pEntity = add( 4u );
            EntityReplicationState* pState = pWriter->findEntity( 4u );
            pState->records[ 0 ].state = ReplicationClientState_Created;
            CompressedStateSender* pHistory = pEntity->send.pStateHistory;
            // The history is set just before the state ids wrap, and the client's entry gets
            // 0xfffe for both its ids, as if that state had been sent and acknowledged.
            pHistory->nextId = 0xfffeu;
            ASSERT_TRUE( pHistory->pushState( pEntity->image.data(), 12u ) );
            pHistory->pClientIds[ 0 ] = { 0xfffeu, 0xfffeu };
            // Changing the image gives the update something to send.
            pEntity->set( 1u, 2u );
            test::TestPacketSource source;
            build( &source, 10u );
            test::ReadPacket packet{};
            ASSERT_TRUE( test::readPacket( source.sent[ 0 ], &packet ) );
            ASSERT_EQ( packet.messages.size(), 1u );
            const test::ReadMessage& message = packet.messages[ 0 ];
            // With the record Created the message is an update, and after the wrap it is a full
            // state of the odd cycle with base 0 and target delta 1.
            EXPECT_EQ( message.kind, EntityMessageKind_Update );
            EXPECT_TRUE( message.isFull );
            EXPECT_TRUE( message.isOddCycle );
            EXPECT_EQ( message.baseId, 0u );
            EXPECT_EQ( message.targetDelta, 1u );
        }

        // A full state block: the update is still written; entities that keep a state only as the base of their
        // next delta (every client acknowledged what it was sent) give it up, and send a full state next.
        TEST( WriterStateBlock, AFullBlockMakesRoomFromTheStatesOtherEntitiesKeep )
        {
            // 400 entities over a 16 KiB block, too small for every entity to keep a state.
            test::WriterFixture fixture( 400u, 16u * 1024u );
            ReplicationWriter* pWriter = fixture.pWriter;
            pWriter->registerClient( 0u );
            std::vector< std::unique_ptr< test::TestEntity > > entities;
            uint32_t withState = 0u;
            for( uint32_t index = 0u; index < 400u; ++index )
            {
                entities.push_back( std::make_unique< test::TestEntity >() );
                test::TestEntity* pEntity = entities.back().get();
                pEntity->set( index, 1u );
                const EntityId id = EntityId( 4u + index );
                pWriter->registerEntity( id, pEntity->describe(), nullptr, ReplicationPriority_Normal, 4u,
                                         ReplicationRemovalMode_Destroy );
                ReplicationClientRecord& record = pWriter->findEntity( id )->records[ 0 ];
                record.state = ReplicationClientState_Created;
                // With the acknowledged CRC equal to the image's, these entities have nothing to
                // send.
                record.acknowledgedImageCrc = pEntity->send.crc;
                CompressedStateSender* pHistory = pEntity->send.pStateHistory;
                ASSERT_NE( pHistory, nullptr );
                // The client holds state 1 of the entity, as far as the block has room.
                if( withState == index && pHistory->pushState( pEntity->image.data(), 12u ) )
                {
                    pHistory->pClientIds[ 0 ] = { 1u, 1u };
                    ++withState;
                }
            }
            ASSERT_GT( withState, 0u );
            ASSERT_LT( withState, 400u );  // the block is full
            // Entity 399, id 403, came after the block filled and holds no state; its image is the
            // only one that changes.
            test::TestEntity* pChanged = entities[ 399 ].get();
            pChanged->set( 7u, 7u );
            test::TestPacketSource source;
            // Only 403 differs from its acknowledged image, so the packet carries its one update,
            // and room for its state has to come from shedding rather than refusing.
            pWriter->buildPackets( &source, 0u, 0.25f, 10u, Origin, 10u, 7u );
            test::ReadPacket packet{};
            ASSERT_TRUE( test::readPacket( source.sent[ 0 ], &packet ) );
            ASSERT_EQ( packet.messages.size(), 1u );
            EXPECT_EQ( packet.messages[ 0 ].kind, EntityMessageKind_Update );
            EXPECT_EQ( packet.messages[ 0 ].entityId, 403u );
            EXPECT_EQ( pWriter->refusedStateCount, 0u );
            EXPECT_GT( pWriter->shedStateCount, 0u );
            // The first entities with a state after the shedding cursor gave it up; the next update of one of them
            // is a full state.
            uint32_t shed = 0u;
            for( uint32_t index = 0u; index < 399u; ++index )
            {
                // Counts entities whose state is gone while the client still has state 1
                // acknowledged; that number has to equal what the writer reports as shed.
                shed += entities[ index ]->send.pStateHistory->getStateCount() == 0u &&
                                entities[ index ]->send.pStateHistory->pClientIds[ 0 ].acknowledgedId == 1u
                            ? 1u
                            : 0u;
            }
            EXPECT_EQ( uint64_t( shed ), pWriter->shedStateCount );
            test::TestEntity* pShed = nullptr;
            for( uint32_t index = 0u; index < 399u && pShed == nullptr; ++index )
            {
                if( entities[ index ]->send.pStateHistory->getStateCount() == 0u &&
                    entities[ index ]->send.pStateHistory->pClientIds[ 0 ].acknowledgedId == 1u )
                {
                    pShed = entities[ index ].get();
                }
            }
            ASSERT_NE( pShed, nullptr );
            // A shed entity changes, and with no stored base its next update is expected to be
            // full.
            pShed->set( 9u, 9u );
            test::TestPacketSource later;
            pWriter->buildPackets( &later, 0u, 0.25f, 11u, Origin, 11u, 7u );
            test::ReadPacket second{};
            ASSERT_TRUE( test::readPacket( later.sent[ 0 ], &second ) );
            bool sawFull = false;
            for( const test::ReadMessage& message : second.messages )
            {
                sawFull = sawFull || ( message.kind == EntityMessageKind_Update && message.isFull );
            }
            EXPECT_TRUE( sawFull );
            EXPECT_EQ( pWriter->refusedStateCount, 0u );
            // The entities vector is declared after the fixture and so is destroyed first; the
            // writer is destroyed here while their images still exist.
            ReplicationWriter::destroy( pWriter );
            fixture.pWriter = nullptr;
        }

        TEST_F( Writer, NoPacketToBeHadLeavesEveryRecordAsItWas )
        {
            pWriter->registerClient( 0u );
            add( 4u );
            test::TestPacketSource source;
            // With refuse set, allocatePacket returns null.
            source.refuse = true;
            build( &source, 1u );
            EXPECT_EQ( pWriter->findEntity( 4u )->records[ 0 ].state, ReplicationClientState_CreatePending );
            // The record stays CreatePending and no packet id is used up.
            EXPECT_EQ( pWriter->clients[ 0 ].nextPacketId, 0u );
        }
    }
}  // namespace quor
