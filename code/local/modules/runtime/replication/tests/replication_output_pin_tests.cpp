/*
 * Pins the replication writer's output for fixed random sessions. runPinnedSession drives one
 * writer through 200 seeded ticks of entity, visibility, link, dependency and client changes. Each
 * tick it builds packets for every client slot, folds each packet's bytes and bit count into one
 * running CRC, counts the state messages it reads back, and feeds acknowledgements to the writer
 * through the fixture. The test compares the resulting SessionDigest with recorded values for
 * three block-size and seed cases. Every draw comes from one mt19937 in a fixed order, so adding,
 * moving or removing a random() call changes the expected values as surely as a change in the
 * writer does.
 */
#include "entity/sources/global/player_count.h"
#include "replication/sources/global/replication_writer.h"

#include "replication_test_support.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace quor
{
    namespace
    {
        // An image with every kind of value the state coder has a path for: shifted and narrowed integers,
        // quantized floats, a bool, a position relative to the client and a normalized rotation (64 bytes).
        std::vector< BindingDescriptor > makeMixedBindings()
        {
            // Builds one descriptor: the quantization gets kind, bit count and shift in the order
            // of its members, and every field not set keeps the zero from value-initialization.
            auto binding = [ & ]( uint32_t type, uint32_t quantization, uint16_t bitCount, uint16_t shift,
                                  uint16_t offset ) {
                BindingDescriptor descriptor{};
                descriptor.type = type;
                descriptor.quantization = { quantization, bitCount, shift };
                descriptor.bufferOffset = offset;
                return descriptor;
            };
            // Offsets 0, 4, 8, 9, 16, 32, 36 and 48 must match the byte writes in
            // runPinnedSession's change loop; the rotation at 48 takes 16 bytes and ends exactly
            // at the 64-byte image size.
            return { binding( ComponentValueType_Uint32, ComponentQuantizationType_None, 20u, 3u, 0u ),
                     binding( ComponentValueType_Float, ComponentQuantizationType_Percentage, 10u, 0u, 4u ),
                     binding( ComponentValueType_Bool, ComponentQuantizationType_None, 1u, 0u, 8u ),
                     binding( ComponentValueType_Uint8, ComponentQuantizationType_None, 5u, 0u, 9u ),
                     binding( ComponentValueType_Vector3, ComponentQuantizationType_RelativePos, 0u, 0u, 16u ),
                     binding( ComponentValueType_Float, ComponentQuantizationType_Angle, 12u, 0u, 32u ),
                     binding( ComponentValueType_Uint16, ComponentQuantizationType_None, 16u, 0u, 36u ),
                     binding( ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 0u, 0u,
                              48u ) };
        }

        // The entity table is declared before the fixture, so the fixture, and with it the writer,
        // is destroyed first.
        struct PinnedSession
        {
            // pickId maps draws onto ids 4 to 303, which index entities as id - 4 (0 to 299).
            static constexpr uint32_t Capacity = 300u;

            explicit PinnedSession( uint64_t blockSize ) : entities( Capacity ), fixture( Capacity, blockSize ) {}

            std::vector< std::unique_ptr< test::TestEntity > > entities;  // by id - 4; outlive the writer
            test::WriterFixture fixture;
        };

        // Totals for one session; the CRC starts from 0 and is continued packet by packet.
        struct SessionDigest
        {
            uint32_t crc = 0u;
            uint64_t packets = 0u;
            uint64_t bits = 0u;
            uint64_t stateMessages = 0u;
            uint64_t deltaMessages = 0u;
            uint64_t shedStates = 0u;
            uint64_t refusedStates = 0u;
        };

        // A random session of 200 ticks, four clients: creations, removals, image changes of several kinds of
        // values, visibility, links, dependencies, clients coming and going, small packets that overflow, and
        // acknowledgements of random messages and of most of the states the clients were sent. Every packet goes
        // into one CRC with its bit count.
        SessionDigest runPinnedSession( uint64_t blockSize, uint32_t seed )
        {
            PinnedSession session( blockSize );
            ReplicationWriter* pWriter = session.fixture.pWriter;
            // The single source of randomness: the session is fixed by the seed and by the order
            // of the draws below.
            std::mt19937 generator( seed );
            auto random = [ & ]() { return uint32_t( generator() ); };
            auto chance = [ & ]( uint32_t percent ) { return random() % 100u < percent; };
            auto pickId = [ & ]() { return EntityId( 4u + random() % PinnedSession::Capacity ); };
            // Eight values, indexed by a draw of 0 to 7, so images often return to bytes they held
            // before.
            const float floats[] = { 0.0f, 0.25f, 0.5f, 1.0f, -3.5f, 2.75f, 150.0f, -420.5f };
            SessionDigest digest;
            // Clients 0, 1 and 3 start registered; other slots only join through the toggle
            // further down.
            pWriter->registerClient( 0u );
            pWriter->registerClient( 1u );
            pWriter->registerClient( 3u );
            for( uint32_t tick = 1u; tick <= 200u; ++tick )
            {
                // The first seven ticks attempt 25 creations each (175 in all), later ticks 0 to
                // 3.
                const uint32_t creations = tick < 8u ? 25u : random() % 4u;
                for( uint32_t index = 0u; index < creations; ++index )
                {
                    // All draws for an attempt are made before the already-registered check, so a
                    // skipped attempt uses the same draws as a successful one.
                    const EntityId id = pickId();
                    auto& pEntity = session.entities[ id - 4u ];
                    const bool mixed = chance( 30u );
                    const bool withState = !chance( 10u );
                    const uint32_t priorityClass = random() % ReplicationPriority_Count;
                    const float x = float( random() % 40u );
                    if( pWriter->findEntity( id ) != nullptr )
                    {
                        continue;
                    }
                    // Mixed entities get the 64-byte image of makeMixedBindings; the others use
                    // TestEntity's default layout.
                    pEntity = mixed ? std::make_unique< test::TestEntity >( makeMixedBindings(), 64u )
                                    : std::make_unique< test::TestEntity >();
                    pEntity->position.x = x;
                    // Mixed entities pass 0x1235 to describe and the others 0x1234.
                    pWriter->registerEntity( id, pEntity->describe( 0x1234u + ( mixed ? 1u : 0u ), withState ),
                                             nullptr, priorityClass, uint8_t( random() % 5u ),
                                             ReplicationRemovalMode_Destroy );
                }
                const uint32_t changes = random() % 40u;
                for( uint32_t index = 0u; index < changes; ++index )
                {
                    // first and second are drawn before the null check, keeping the draw count per
                    // change fixed.
                    test::TestEntity* pEntity = session.entities[ pickId() - 4u ].get();
                    const uint32_t first = random() % 8u;
                    const uint32_t second = random();
                    if( pEntity == nullptr )
                    {
                        continue;
                    }
                    // A 64-byte image marks an entity created with the mixed bindings.
                    if( pEntity->image.size() == 64u )
                    {
                        uint8_t* pImage = pEntity->image.data();
                        memcpy( pImage, &second, 4u );
                        memcpy( pImage + 4u, &floats[ first ], 4u );
                        // The bool byte is bit 8 of second, so it is only ever 0 or 1.
                        pImage[ 8 ] = uint8_t( second >> 8u ) & 1u;
                        // The byte holds bits 16 to 23 of second, while its binding keeps 5 bits.
                        pImage[ 9 ] = uint8_t( second >> 16u );
                        // The third coordinate is the tick, so the relative position changes on
                        // every tick.
                        const float position[ 3 ] = { floats[ first ], floats[ ( first + 3u ) % 8u ], float( tick ) };
                        memcpy( pImage + 16u, position, sizeof( position ) );
                        memcpy( pImage + 32u, &floats[ ( first + 1u ) % 8u ], 4u );
                        // Copies the first two bytes of tick into the 16-bit slot.
                        memcpy( pImage + 36u, &tick, 2u );
                        const float rotation[ 4 ] = { floats[ first ], 0.5f, floats[ ( first + 5u ) % 8u ], -1.0f };
                        memcpy( pImage + 48u, rotation, sizeof( rotation ) );
                        // The bytes were written directly rather than through set, so the entity's
                        // CRC is brought up to date with them here.
                        pEntity->refreshCrc();
                    }
                    else
                    {
                        pEntity->set( first, tick );  // few values: images come back to ones sent before
                    }
                }
                if( chance( 15u ) )
                {
                    pWriter->startEntityRemoval( pickId() );
                }
                if( chance( 30u ) )
                {
                    // Only ids 4 to 19 are touched, so the same few entities are hidden and shown
                    // again and again; the draws happen whether or not the id exists.
                    const EntityId id = EntityId( 4u + random() % 16u );
                    const uint32_t client = random() % MaxPlayerCount;
                    const bool visible = chance( 50u );
                    if( pWriter->findEntity( id ) != nullptr )
                    {
                        pWriter->setEntityVisibleToClient( id, client, visible );
                    }
                    pWriter->applyClientVisibility();
                }
                if( chance( 8u ) )
                {
                    const EntityId first = pickId();
                    const EntityId second = pickId();
                    if( pWriter->findEntity( first ) != nullptr && pWriter->findEntity( second ) != nullptr &&
                        first != second )
                    {
                        pWriter->linkEntities( first, second );
                    }
                }
                if( chance( 8u ) )
                {
                    const EntityId dependent = pickId();
                    // Neither id is checked, so the dependent and its parent may be the same id or
                    // unregistered.
                    pWriter->addDependency( dependent, pickId() );
                }
                if( chance( 3u ) )
                {
                    const uint32_t client = random() % MaxPlayerCount;
                    // The void cast gives both arms of the conditional the type void, so the
                    // toggle can be one expression.
                    pWriter->isClientRegistered( client ) ? pWriter->unregisterClient( client )
                                                          : ( void )pWriter->registerClient( client );
                }
                pWriter->deleteReadyEntities( nullptr, nullptr );

                // On about 20% of ticks every client gets packets of 60 to 159 bytes, which makes
                // messages overflow into more packets.
                const uint64_t packetSize = chance( 20u ) ? 60u + random() % 100u : 1200u;
                // Every slot up to MaxPlayerCount is built, registered or not.
                for( uint32_t client = 0u; client < MaxPlayerCount; ++client )
                {
                    // The reference moves 30 units along x per client and cycles z through 0 to 6
                    // with the tick.
                    const Vector3 reference{ float( client ) * 30.0f, 0.0f, float( tick % 7u ), 0.0f };
                    test::TestPacketSource source( packetSize );
                    // The client state time lags the tick by 0 to 2; the last argument differs per
                    // client (1 for client 0).
                    pWriter->buildPackets( &source, client, 0.25f, tick - random() % 3u, reference, tick,
                                           uint8_t( 1u + client ) );
                    test::TestAck ack;
                    for( const test::SentPacket& packet : source.sent )
                    {
                        digest.crc = continueCrc32( digest.crc, packet.bytes.data(), packet.bytes.size() );
                        // The bit count is hashed after the bytes, so two packets with equal bytes
                        // but a different used length give different CRCs.
                        digest.crc = continueCrc32( digest.crc, &packet.bitCount, sizeof( packet.bitCount ) );
                        ++digest.packets;
                        digest.bits += packet.bitCount;
                        test::ReadPacket read{};
                        // A packet that does not parse is reported with its seed and tick, and the
                        // session goes on.
                        EXPECT_TRUE( test::readPacket( packet, &read ) ) << seed << " " << tick;
                        for( const test::ReadMessage& message : read.messages )
                        {
                            if( !message.hasStateData )
                            {
                                continue;
                            }
                            ++digest.stateMessages;
                            digest.deltaMessages += message.isFull ? 0u : 1u;
                            // About 85% of state messages are acknowledged, never more than
                            // MaxAckedStates, each as the base id plus the target delta.
                            if( chance( 85u ) && ack.states.size() < MaxAckedStates )
                            {
                                ack.states.emplace_back( message.entityId, message.baseId + message.targetDelta );
                            }
                        }
                    }
                    // Thanks to the short-circuit, the 80% chance is only drawn when packets were
                    // sent, which is part of the fixed draw order.
                    if( source.sent.empty() || !chance( 80u ) )
                    {
                        continue;
                    }
                    const uint32_t next = pWriter->clients[ client ].nextPacketId;
                    const uint32_t delay = random() % 3u;
                    // Acknowledges up to six packets ending delay packets before the newest; back
                    // + delay < next keeps ids from wrapping below 0. With next 4 and delay 2 this
                    // acknowledges ids 1 and 0, then stops.
                    for( uint32_t back = 0u; back < 6u && back + delay < next; ++back )
                    {
                        ack.packets.push_back(
                            PacketAck{ next - 1u - delay - back, chance( 85u ) ? 0xffffffffu : random() } );
                    }
                    session.fixture.receive( test::writeAck( ack ), client );
                }
            }
            // Both counts are read once, after the last tick, as totals for the whole session.
            digest.shedStates = pWriter->shedStateCount;
            digest.refusedStates = pWriter->refusedStateCount;
            return digest;
        }

        // The writer's output for a fixed session, as written when this test was made: speed work on the writer
        // (priorities, state coding, bit writing, state history) must leave every byte as it was. The counts say
        // what the session covered; the CRC covers the bytes. The small block makes the writer shed kept states and
        // refuse some.
        TEST( ReplicationOutputPin, ARandomSessionWritesTheBytesItAlwaysWrote )
        {
            struct Case
            {
                uint64_t blockSize;
                uint32_t seed;
                SessionDigest expected;
            };
            // Only the 16 KiB block records shed states (3044); all three cases record zero
            // refusals.
            const Case cases[] = {
                { test::ReplicationBlock::IslandSize, 1u, { 0xccf46204u, 338u, 534300u, 1957u, 695u, 0u, 0u } },
                { test::ReplicationBlock::IslandSize, 2u, { 0x830706b2u, 1045u, 1345488u, 5672u, 3819u, 0u, 0u } },
                { 16u * 1024u, 3u, { 0x9928ab01u, 773u, 1151712u, 4342u, 697u, 3044u, 0u } },
            };
            for( const Case& entry : cases )
            {
                SessionDigest digest;
                // The small block's "out of memory" lines are expected.
                test::captureOutput( [ & ] { digest = runPinnedSession( entry.blockSize, entry.seed ); } );
                // The counts are checked before the CRC, so a mismatch shows which part of the
                // session's coverage moved; the CRC message prints the new value in hex.
                EXPECT_EQ( digest.packets, entry.expected.packets ) << entry.seed;
                EXPECT_EQ( digest.bits, entry.expected.bits ) << entry.seed;
                EXPECT_EQ( digest.stateMessages, entry.expected.stateMessages ) << entry.seed;
                EXPECT_EQ( digest.deltaMessages, entry.expected.deltaMessages ) << entry.seed;
                EXPECT_EQ( digest.shedStates, entry.expected.shedStates ) << entry.seed;
                EXPECT_EQ( digest.refusedStates, entry.expected.refusedStates ) << entry.seed;
                EXPECT_EQ( digest.crc, entry.expected.crc ) << entry.seed << std::hex << " crc 0x" << digest.crc;
            }
        }
    }
}  // namespace quor
