/*
 * Checks the replication writer on its own against a client written from the packet layout alone.
 * The link loses packets and acknowledgements and delivers acknowledgements two ticks late.
 * ScriptedClient decodes each packet's messages, keeps every state it was sent per entity under
 * its 16-bit id, rebuilds deltas from the stored bases and returns the acknowledgement it would
 * send. The ReplicationSession fixture owns the test entities, runs one tick at a time and records
 * removed ids through the deletion callback. The test changes, removes and adds entities over 399
 * lossy ticks and 90 clean ones, then decodes each client state and compares it with the server
 * entity's image.
 */
#include "replication/sources/global/replication_writer.h"

#include "replication_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <random>
#include <set>

namespace quor
{
    namespace
    {
        using test::Bytes;

        const Vector3 Origin{ 0.0f, 0.0f, 0.0f, 0.0f };

        // The client's side, built from the packet layout alone: it keeps every state it was sent per entity and
        // acknowledges the messages it could apply.
        struct ScriptedClient
        {
            // One client-side entity: its states by id to serve as delta bases, the newest applied
            // state, and the send cycle those ids belong to.
            struct Entity
            {
                std::map< uint32_t, Bytes > states;
                Bytes current;
                bool oddCycle = false;
            };

            // Returns false only when a delta's base is missing or the delta fails to decode. A
            // message without state data counts as applied and stores nothing.
            bool applyState( Entity* pEntity, const test::ReadMessage& message, test::TestAck* pAck, uint32_t id )
            {
                if( !message.hasStateData )
                {
                    return true;
                }
                if( message.isOddCycle != pEntity->oddCycle )
                {
                    pEntity->states.clear();  // ids of the other cycle mean other states
                    pEntity->oddCycle = message.isOddCycle;
                }
                Bytes state;
                if( message.isFull )
                {
                    state = message.payload;
                }
                else
                {
                    // States are stored under the low 16 bits of their ids, so the base id is
                    // masked the same way to find it.
                    const auto base = pEntity->states.find( message.baseId & 0xffffu );
                    if( base == pEntity->states.end() || !test::decodeRunDelta( base->second, message.payload, &state ) )
                    {
                        return false;
                    }
                    ++deltaCount;
                }
                // The target id is base plus delta wrapped to 16 bits; for example, base 0xfffe
                // with delta 3 is stored as 1.
                const uint32_t stateId = ( message.baseId + message.targetDelta ) & 0xffffu;
                pEntity->states[ stateId ] = state;
                pEntity->current = state;
                // Each applied state is acknowledged with the entity id and the stored state id.
                pAck->states.push_back( { id, stateId } );
                return true;
            }

            test::TestAck receive( const test::ReadPacket& packet )
            {
                test::TestAck ack;
                uint32_t mask = 0u;
                for( uint32_t index = 0u; index < packet.messages.size(); ++index )
                {
                    const test::ReadMessage& message = packet.messages[ index ];
                    bool applied = false;
                    switch( message.kind )
                    {
                        case EntityMessageKind_Create:
                            // A create makes the entity's entry if it is missing, whereas an
                            // update below needs the entity to exist already.
                            applied = applyState( &entities[ message.entityId ], message, &ack, message.entityId );
                            break;
                        case EntityMessageKind_Update:
                        {
                            const auto found = entities.find( message.entityId );
                            applied = found != entities.end() &&
                                      applyState( &found->second, message, &ack, message.entityId );
                            break;
                        }
                        case EntityMessageKind_Destroy:
                            // A destroy counts as applied even for an entity the client never had.
                            entities.erase( message.entityId );
                            applied = true;
                            break;
                        default:
                            break;
                    }
                    if( applied )
                    {
                        // Bit n of the mask marks message n of this packet as applied.
                        mask |= 1u << index;
                    }
                }
                // Each received packet gets one packet acknowledgement carrying its id and the
                // mask.
                ack.packets.push_back( PacketAck{ packet.packetId, mask } );
                return ack;
            }

            std::map< uint32_t, Entity > entities;
            uint32_t deltaCount = 0u;
        };

        struct ReplicationSession : testing::Test, test::WriterFixture
        {
            ReplicationSession() : test::WriterFixture( 256u ) {}
            void TearDown() override
            {
                // The writer is destroyed here and the pointer cleared.
                ReplicationWriter::destroy( pWriter );
                pWriter = nullptr;
            }

            void addEntity( EntityId id )
            {
                entities[ id ] = std::make_unique< test::TestEntity >();
                // Each entity starts with a value taken from its id, so entity 5 starts at 5000
                // and no two entities start alike.
                entities[ id ]->set( id * 1000u, 0u );
                pWriter->registerEntity( id, entities[ id ]->describe(), nullptr, ReplicationPriority_Normal, 4u,
                                         ReplicationRemovalMode_Destroy );
            }

            // One island tick for client 0: acknowledgements that arrive now, then the packets of this tick, of
            // which the scripted ones are lost on the way.
            void tick( uint32_t serverTime, bool lossy )
            {
                // Ready entities leave first, and the callback records their ids so the final
                // check can tell removed entities from lost ones.
                pWriter->deleteReadyEntities(
                    []( EntityId id, bool, void* pContext ) {
                        static_cast< ReplicationSession* >( pContext )->removed.insert( id );
                    },
                    this );
                // Acknowledgements due by this tick reach the writer before it builds packets.
                while( !inFlight.empty() && inFlight.front().first <= serverTime )
                {
                    receive( inFlight.front().second );
                    inFlight.pop_front();
                }
                test::TestPacketSource source( 300u );
                pWriter->buildPackets( &source, 0u, 0.25f, serverTime, Origin, serverTime, 1u );
                for( const test::SentPacket& sent : source.sent )
                {
                    ++packetCount;
                    test::ReadPacket packet{};
                    ASSERT_TRUE( test::readPacket( sent, &packet ) );
                    // Every packet must carry the time of the tick that built it.
                    ASSERT_EQ( packet.serverTime, serverTime );
                    if( lossy && packetCount % 5u == 2u )
                    {
                        continue;  // the packet is lost
                    }
                    const test::TestAck ack = client.receive( packet );
                    // The client has already applied this packet even when its acknowledgement is
                    // lost, so the writer can know less than the client holds.
                    if( lossy && packetCount % 7u == 3u )
                    {
                        continue;  // the acknowledgement is lost
                    }
                    // The acknowledgement reaches the writer at the first tick whose time is at
                    // least two later.
                    inFlight.push_back( { serverTime + 2u, test::writeAck( ack ) } );
                }
            }

            std::map< EntityId, std::unique_ptr< test::TestEntity > > entities;
            std::set< EntityId > removed;
            std::deque< std::pair< uint32_t, Bytes > > inFlight;
            ScriptedClient client;
            uint64_t packetCount = 0u;
        };

        TEST_F( ReplicationSession, TheClientsPictureMatchesTheServerAfterLossesAndLateAcknowledgements )
        {
            pWriter->registerClient( 0u );
            for( EntityId id = 4u; id < 64u; ++id )
            {
                addEntity( id );
            }
            std::mt19937 random( 41u );
            uint32_t serverTime = 1u;
            for( ; serverTime < 400u; ++serverTime )
            {
                for( uint32_t change = 0u; change < 6u; ++change )
                {
                    // Ids run up to 83, beyond the starting 63, so a change goes only to an entity
                    // that exists and that the writer still holds as active.
                    const EntityId id = EntityId( 4u + random() % 80u );
                    const auto found = entities.find( id );
                    if( found != entities.end() && pWriter->findEntity( id ) != nullptr &&
                        pWriter->findEntity( id )->isActive != 0u )
                    {
                        // Mostly small changes, sometimes a new value in every byte.
                        const uint32_t value = random() % 3u == 0u ? uint32_t( random() ) : serverTime;
                        // The second value comes from the id plus the time modulo 5.
                        found->second->set( value, id + serverTime % 5u );
                    }
                }
                if( serverTime % 37u == 0u )
                {
                    const EntityId victim = EntityId( 4u + random() % 60u );
                    pWriter->startEntityRemoval( victim );
                }
                if( serverTime % 41u == 0u )
                {
                    // At time 41·k the newcomer gets id 64 + k, so the added ids start at 65.
                    const EntityId newcomer = EntityId( 64u + serverTime / 41u );
                    if( entities.find( newcomer ) == entities.end() )
                    {
                        addEntity( newcomer );
                    }
                }
                tick( serverTime, true );
                ASSERT_FALSE( HasFatalFailure() );
            }
            // The network heals; everything still owed must arrive.
            for( const uint32_t end = serverTime + 90u; serverTime < end; ++serverTime )
            {
                // These ticks lose nothing, so everything the writer still owes can arrive.
                tick( serverTime, false );
                ASSERT_FALSE( HasFatalFailure() );
            }
            EXPECT_GT( packetCount, 500u );

            uint32_t compared = 0u;
            for( const auto& [ id, pEntity ] : entities )
            {
                const EntityReplicationState* pState = pWriter->findEntity( id );
                const auto onClient = client.entities.find( id );
                // An entity the writer no longer holds must have gone through the deletion
                // callback and must be gone from the client too.
                if( pState == nullptr )
                {
                    EXPECT_TRUE( removed.count( id ) == 1u ) << id;
                    EXPECT_EQ( onClient, client.entities.end() ) << id;
                    continue;
                }
                ASSERT_EQ( pState->records[ 0 ].state, ReplicationClientState_Created ) << id;
                ASSERT_NE( onClient, client.entities.end() ) << id;
                // The client's newest bytes are decoded with the entity's own descriptors into a
                // fresh image. It must equal the server's image byte for byte, and the read must
                // not overflow.
                Bytes image( pEntity->image.size(), 0u );
                BitReadStream reader;
                reader.open( onClient->second.current.data(), onClient->second.current.size() );
                ComponentQuantization::readEntityBindings( ValueImage{ image.data(), image.size() }, &reader,
                                                           pEntity->description.descriptors, Origin );
                EXPECT_FALSE( reader.hasOverflow() );
                EXPECT_EQ( image, pEntity->image ) << id;
                ++compared;
            }
            // These lower bounds check that the run covered enough entities, removals and deltas
            // for the comparison to mean something.
            EXPECT_GT( compared, 50u );
            EXPECT_GT( removed.size(), 5u );
            EXPECT_GT( client.deltaCount, 200u );
        }
    }
}  // namespace quor
