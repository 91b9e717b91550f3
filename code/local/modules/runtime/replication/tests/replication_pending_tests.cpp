/*
 * Checks that the writer builds identical packets and records with walksEveryEntity set and
 * cleared. PendingSlotsPair holds two worlds, each with its own writer and entities, and apply
 * runs every operation on the walking world, then on the pending one. Six seeded sessions of 120
 * ticks make all random draws outside apply, so both worlds get the same values. Each tick both
 * writers build packets for every client, and their packet counts, bit counts and bytes must
 * match. Both then receive the same acknowledgement bytes, and expectSameRecords compares every
 * slot's per-client records; a fatal failure ends the test.
 */
#include "entity/sources/global/player_count.h"
#include "replication/sources/global/replication_writer.h"

#include "replication_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace quor
{
    namespace
    {
        // One island's writer and entities; two of them get the same operations, one building its packets and
        // applying acknowledgements by walks over every entity, one from the pending slots and the sent packets'
        // slots, and must send the same bytes.
        struct PendingSlotsWorld
        {
            // Ids run from 4 to 403 and index entities as id - 4.
            static constexpr uint32_t Capacity = 400u;

            // Only the walksEveryEntity flag differs between the two worlds; the fixture gets the
            // capacity alone.
            explicit PendingSlotsWorld( bool walk ) : entities( Capacity ), fixture( Capacity )
            {
                fixture.pWriter->walksEveryEntity = walk ? 1u : 0u;
            }

            // A const accessor that still hands out a mutable writer, so lambdas and
            // expectSameRecords share one way in.
            ReplicationWriter* writer() const { return fixture.pWriter; }

            // The writer reads the images until it is gone: the entities outlive it.
            std::vector< std::unique_ptr< test::TestEntity > > entities;  // by id - 4
            // Declared after the entity table, so it is destroyed first and the writer never
            // outlives the images.
            test::WriterFixture fixture;
        };

        struct PendingSlotsPair
        {
            // walk is declared first, and apply always runs the walking world before the pending
            // one.
            PendingSlotsWorld walk{ true };
            PendingSlotsWorld pending{ false };

            template< typename Operation >
            void apply( Operation operation )
            {
                operation( walk );
                operation( pending );
            }
        };

        // An ASSERT failure here returns only from this helper, so the test checks HasFatalFailure
        // afterwards.
        void expectSameRecords( const PendingSlotsWorld& walk, const PendingSlotsWorld& pending, uint32_t tick )
        {
            // Slots are compared by index, so both writers must have put each entity in the same
            // slot, not just the same set of entities.
            ASSERT_EQ( walk.writer()->usedSlotCount, pending.writer()->usedSlotCount );
            for( uint32_t slot = 0u; slot < walk.writer()->usedSlotCount; ++slot )
            {
                const EntityReplicationState& first = walk.writer()->pStates[ slot ];
                const EntityReplicationState& second = pending.writer()->pStates[ slot ];
                ASSERT_EQ( first.entityId, second.entityId ) << tick;
                // Every client slot is compared, including unregistered ones.
                for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
                {
                    const ReplicationClientRecord& a = first.records[ client ];
                    const ReplicationClientRecord& b = second.records[ client ];
                    ASSERT_EQ( a.state, b.state ) << tick << " slot " << slot << " client " << client;
                    ASSERT_EQ( a.priority, b.priority ) << tick << " slot " << slot << " client " << client;
                    ASSERT_EQ( a.lastSentImageCrc, b.lastSentImageCrc ) << tick << " slot " << slot;
                    ASSERT_EQ( a.acknowledgedImageCrc, b.acknowledgedImageCrc ) << tick << " slot " << slot;
                    ASSERT_EQ( a.lastSendTime, b.lastSendTime ) << tick << " slot " << slot;
                }
            }
        }

        // Random creations, removals, image changes (some written straight into the image's CRC, some changed and
        // changed back between two ticks), visibility, links, dependencies, clients coming and going, small packets
        // that overflow, and acknowledgements of random messages.
        TEST( ReplicationPendingSlots, SendTheSameBytesAsTheWalkOverEveryEntity )
        {
            // One zero reference for every client and tick.
            const Vector3 reference{ 0.0f, 0.0f, 0.0f, 0.0f };
            for( uint32_t seed = 1u; seed <= 6u; ++seed )
            {
                // A fresh pair of writers for each seed.
                PendingSlotsPair pair;
                std::mt19937 generator( seed );
                auto random = [ & ]() { return uint32_t( generator() ); };
                auto chance = [ & ]( uint32_t percent ) { return random() % 100u < percent; };
                auto pickId = [ & ]() { return EntityId( 4u + random() % PendingSlotsWorld::Capacity ); };
                pair.apply( []( PendingSlotsWorld& world ) {
                    world.writer()->registerClient( 0u );
                    world.writer()->registerClient( 2u );
                } );
                for( uint32_t tick = 1u; tick <= 120u; ++tick )
                {
                    // The first nine ticks attempt 30 creations each (270 in all), later ticks 0
                    // to 3.
                    const uint32_t creations = tick < 10u ? 30u : random() % 4u;
                    for( uint32_t index = 0u; index < creations; ++index )
                    {
                        // Drawn once outside apply, so both worlds create the same id with the
                        // same settings.
                        const EntityId id = pickId();
                        const bool withState = !chance( 10u );
                        const uint32_t priorityClass = random() % ReplicationPriority_Count;
                        const float x = float( random() % 40u );
                        pair.apply( [ & ]( PendingSlotsWorld& world ) {
                            // Each world owns its own TestEntity, so a change in one never shows
                            // through the other's image.
                            auto& pEntity = world.entities[ id - 4u ];
                            if( world.writer()->findEntity( id ) != nullptr )
                            {
                                return;
                            }
                            pEntity = std::make_unique< test::TestEntity >();
                            pEntity->position.x = x;
                            // The fifth argument is fixed at 4, unlike the pinned-output test.
                            world.writer()->registerEntity( id, pEntity->describe( 0x1234u, withState ), nullptr,
                                                            priorityClass, 4u, ReplicationRemovalMode_Destroy );
                        } );
                    }
                    const uint32_t changes = random() % 30u;
                    for( uint32_t index = 0u; index < changes; ++index )
                    {
                        // Few values: images come back to states that were sent or acknowledged before.
                        const EntityId id = pickId();
                        const uint32_t value = random() % 4u;
                        // how picks one of three changes: 0 a real set, 1 the send CRC alone, 2 a
                        // set whose CRC is put back.
                        const uint32_t how = random() % 3u;
                        pair.apply( [ & ]( PendingSlotsWorld& world ) {
                            test::TestEntity* pEntity = world.entities[ id - 4u ].get();
                            if( pEntity == nullptr )
                            {
                                return;
                            }
                            if( how == 0u )
                            {
                                pEntity->set( value, tick );
                            }
                            else if( how == 1u )
                            {
                                pEntity->send.crc = value;  // the CRC alone, as a test may write it
                            }
                            else
                            {
                                // The values written by set stay in place; only the CRC is
                                // restored, so a writer that looks only at the CRC sees no change.
                                const uint32_t before = pEntity->send.crc;
                                pEntity->set( value, tick );
                                pEntity->send.crc = before;  // changed and changed back before anyone looked
                            }
                        } );
                    }
                    if( chance( 20u ) )
                    {
                        const EntityId id = pickId();
                        pair.apply( [ & ]( PendingSlotsWorld& world ) { world.writer()->startEntityRemoval( id ); } );
                    }
                    if( chance( 40u ) )
                    {
                        const EntityId id = EntityId( 4u + random() % 16u );  // hidden and shown again
                        const uint32_t client = random() % MaxPlayerCount;
                        const bool visible = chance( 50u );
                        pair.apply( [ & ]( PendingSlotsWorld& world ) {
                            if( world.writer()->findEntity( id ) != nullptr )
                            {
                                world.writer()->setEntityVisibleToClient( id, client, visible );
                            }
                            // Visibility is applied in both worlds even when the id is not
                            // registered.
                            world.writer()->applyClientVisibility();
                        } );
                    }
                    if( chance( 10u ) )
                    {
                        const EntityId first = pickId();
                        const EntityId second = pickId();
                        // About 70% of these link the pair and the rest unlink it.
                        const bool link = chance( 70u );
                        pair.apply( [ & ]( PendingSlotsWorld& world ) {
                            if( world.writer()->findEntity( first ) != nullptr &&
                                world.writer()->findEntity( second ) != nullptr && first != second )
                            {
                                link ? world.writer()->linkEntities( first, second )
                                     : world.writer()->unlinkEntities( first, second );
                            }
                        } );
                    }
                    if( chance( 10u ) )
                    {
                        const EntityId dependent = pickId();
                        const EntityId parent = pickId();
                        // Neither id is checked, so the dependent and its parent may be the same
                        // id or unregistered.
                        pair.apply( [ & ]( PendingSlotsWorld& world ) { world.writer()->addDependency( dependent, parent ); } );
                    }
                    if( chance( 3u ) )
                    {
                        const uint32_t client = random() % MaxPlayerCount;
                        pair.apply( [ & ]( PendingSlotsWorld& world ) {
                            if( world.writer()->isClientRegistered( client ) )
                            {
                                world.writer()->unregisterClient( client );
                            }
                            else
                            {
                                world.writer()->registerClient( client );
                            }
                        } );
                    }
                    pair.apply( []( PendingSlotsWorld& world ) { world.writer()->deleteReadyEntities( nullptr, nullptr ); } );

                    const uint64_t packetSize = chance( 20u ) ? 60u + random() % 100u : 1200u;
                    for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
                    {
                        // Drawn once, so both writers get the same client state time.
                        const uint32_t lastClientStateTime = tick - random() % 3u;
                        test::TestPacketSource walkSource( packetSize );
                        test::TestPacketSource pendingSource( packetSize );
                        pair.walk.writer()->buildPackets( &walkSource, client, 0.25f, lastClientStateTime, reference,
                                                          tick, 1u );
                        pair.pending.writer()->buildPackets( &pendingSource, client, 0.25f, lastClientStateTime,
                                                             reference, tick, 1u );
                        // Equal packet counts are asserted first, so indexing pendingSource with
                        // walkSource's indices stays in range.
                        ASSERT_EQ( walkSource.sent.size(), pendingSource.sent.size() ) << seed << " " << tick;
                        for( size_t packet = 0u; packet < walkSource.sent.size(); ++packet )
                        {
                            ASSERT_EQ( walkSource.sent[ packet ].bitCount, pendingSource.sent[ packet ].bitCount )
                                << seed << " " << tick << " " << client;
                            // The byte buffers are compared whole, including their sizes.
                            ASSERT_EQ( walkSource.sent[ packet ].bytes, pendingSource.sent[ packet ].bytes )
                                << seed << " " << tick << " " << client;
                        }
                        // The client acknowledges some of what it got, some messages lost.
                        if( !walkSource.sent.empty() && chance( 70u ) )
                        {
                            test::TestAck ack;
                            const uint32_t next = pair.walk.writer()->clients[ client ].nextPacketId;
                            const uint32_t delay = random() % 4u;
                            // Windows overlap, so packets are acknowledged again (with other masks); now and
                            // then one is older than the writer remembers.
                            for( uint32_t back = 0u; back < 6u && back + delay < next; ++back )
                            {
                                ack.packets.push_back(
                                    PacketAck{ next - 1u - delay - back, chance( 80u ) ? 0xffffffffu : random() } );
                            }
                            // The guard keeps the old id at 1 or more, and that id lies beyond the
                            // SentPacketHistoryCount latest packets.
                            if( next > SentPacketHistoryCount + 8u && chance( 5u ) )
                            {
                                ack.packets.push_back( PacketAck{ next - SentPacketHistoryCount - 8u, random() } );
                            }
                            // The acknowledgement is written once, and the same bytes are received
                            // by both worlds.
                            const test::Bytes bytes = test::writeAck( ack );
                            pair.apply( [ & ]( PendingSlotsWorld& world ) { world.fixture.receive( bytes, client ); } );
                        }
                    }
                    // Records are compared once per tick, after every client has built and
                    // acknowledged.
                    expectSameRecords( pair.walk, pair.pending, tick );
                    // Catches failures raised inside expectSameRecords, whose ASSERTs could not
                    // return from this test themselves.
                    if( testing::Test::HasFatalFailure() )
                    {
                        return;
                    }
                }
            }
        }
    }
}  // namespace quor
