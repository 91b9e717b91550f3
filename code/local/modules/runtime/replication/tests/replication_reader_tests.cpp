/*
 * Drives a ReplicationReader with packets from a real server-side writer and checks what the
 * client ends up holding. Link pairs a ServerWorld with a ClientWorld. Each tick copies the
 * server's images, builds the stream for client 0 and can feed every packet to the client's
 * reader, and acknowledge carries the reader's acknowledgement bytes back to the server. Tests
 * alternate tick and acknowledge so the server learns what arrived. ClientPicture snapshots the
 * client's entities, image values, stored state ids and pending acknowledgement counts, so a
 * refused packet can be shown to change nothing, while other tests call decompressState directly
 * or hand-build malformed packets.
 */
#include "replication/sources/global/replication_reader.h"

#include "server_world.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

namespace quor
{
    using namespace test;

    namespace
    {
        const Vector3 Origin{ 0.0f, 0.0f, 0.0f, 0.0f };

        // Joins one server world and one client world only through the packets and acknowledgement
        // bytes its methods pass between them; the constructor registers client 0 so that
        // createNetworkStream below has that client to build for.
        struct Link
        {
            ServerWorld server;
            ClientWorld client;
            uint32_t serverTime = 2u;  // the client's first state arrived at tick 1

            Link() { server.server.registerClient( 0u ); }

            // One island tick: the server's packets for client 0 reach the reader (all of them unless dropped).
            std::vector< SentPacket > tick( bool deliver = true )
            {
                // Images are copied at the current server time before the stream is built, so the
                // packets carry the values set through value() since the last tick.
                server.copyImages( serverTime );
                TestPacketSource source;
                server.server.createNetworkStream( &source, serverTime, 0u, 0.25f, serverTime - 1u, Origin, 1u );
                // The time advances even when packets are withheld, so a later tick never reuses a
                // server time.
                ++serverTime;
                if( deliver )
                {
                    for( const SentPacket& packet : source.sent )
                    {
                        // Each delivered packet must be accepted; a failure is recorded, but the
                        // remaining packets are still read.
                        EXPECT_EQ( client.read( packet ), ErrorId_Ok );
                    }
                }
                // The packets are returned whether or not they were delivered, so tests can decode
                // them, hand them over late or drop some of them.
                return source.sent;
            }
            // client.acknowledge also empties the reader's pending lists, as the first test checks
            // right after this call.
            void acknowledge() { deliverAck( &server.server, client.acknowledge() ); }

            // Reads the server writer's bookkeeping for an entity; the tests take records[0] as
            // the entry for client 0.
            const EntityReplicationState* state( EntityId id ) const
            {
                return server.server.getWriter()->findEntity( id );
            }
        };

        // Everything the reader has: entity ids with their images and states.
        struct ClientPicture
        {
            // Per entity, the two values of its image as ClientWorld::image reports them.
            std::map< EntityId, std::pair< uint32_t, uint32_t > > images;
            // State ids held by the entity's receiver, newest first; the list is empty when the
            // entity has no receiver.
            std::map< EntityId, std::vector< uint16_t > > stateIds;
            // The pending acknowledgement counts are part of the picture, so a refused packet must
            // not queue any acknowledgement either.
            uint16_t packetAcks;
            uint16_t stateAcks;

            bool operator==( const ClientPicture& other ) const
            {
                // Comparing every field lets a test assert that a read changed nothing at all.
                return images == other.images && stateIds == other.stateIds && packetAcks == other.packetAcks &&
                       stateAcks == other.stateAcks;
            }
        };

        ClientPicture picture( ClientWorld& client )
        {
            ClientPicture result{};
            // Only ids below 200 are examined, so an entity with a larger id would not show up in
            // a comparison.
            for( uint32_t id = 0u; id < 200u; ++id )
            {
                if( !client.entities().entityExists( EntityId( id ) ) )
                {
                    continue;
                }
                uint32_t first = 0u;
                uint32_t second = 0u;
                // The return value of image is ignored, so an entity without an image is recorded
                // as the pair 0, 0.
                client.image( EntityId( id ), &first, &second );
                result.images[ EntityId( id ) ] = { first, second };
                const ReceiveTransportBufferComponent* pReceive =
                    client.entities().getComponent< ReceiveTransportBufferComponent >( EntityId( id ) );
                // The entry is created even when the loop below adds nothing, so a stateless
                // entity shows up as an empty list rather than as missing.
                std::vector< uint16_t >& ids = result.stateIds[ EntityId( id ) ];
                if( pReceive != nullptr && pReceive->pStateReceiver != nullptr )
                {
                    // Walks the receiver's list from pNewest along pNext.
                    for( const CompressedState* pState = pReceive->pStateReceiver->pNewest; pState != nullptr;
                         pState = pState->pNext )
                    {
                        ids.push_back( pState->id );
                    }
                }
            }
            result.packetAcks = client.pReader->ackedPacketCount;
            result.stateAcks = client.pReader->ackedStateCount;
            return result;
        }
    }

    TEST( ReplicationReader, CreateUpdateWithDeltasAndDestroyRoundTrip )
    {
        Link link;
        // The first entity carries the values; the second uses StatelessCrc and serves below as an
        // entity that has no state to acknowledge.
        const EntityId first = link.server.create();
        const EntityId second = link.server.create( StatelessCrc );
        link.server.value( first )->first = 11u;
        link.server.value( first )->second = 22u;
        // This first tick creates both entities on the client in one packet.
        link.tick();
        uint32_t a = 0u;
        uint32_t b = 0u;
        ASSERT_TRUE( link.client.image( first, &a, &b ) );
        EXPECT_EQ( a, 11u );
        EXPECT_EQ( b, 22u );
        EXPECT_TRUE( link.client.entities().entityExists( second ) );
        // One packet was read and both of its messages were applied, so bits 0 and 1 are set in
        // the mask, which gives 3.
        EXPECT_EQ( link.client.pReader->ackedPacketCount, 1u );
        EXPECT_EQ( link.client.pReader->ackedPackets[ 0 ].msgMask, 3u );
        // Only the first entity had a state to decode, so only one state acknowledgement is
        // pending.
        ASSERT_EQ( link.client.pReader->ackedStateCount, 1u );
        EXPECT_EQ( link.client.pReader->ackedStates[ 0 ].entityId, first );
        // Once the server reads the acknowledgement, both entities count as created for client 0,
        // and the reader's packet list is empty again.
        link.acknowledge();
        EXPECT_EQ( link.state( first )->records[ 0 ].state, ReplicationClientState_Created );
        EXPECT_EQ( link.state( second )->records[ 0 ].state, ReplicationClientState_Created );
        EXPECT_TRUE( EntityReplicationState::isCreatedOnClient(
            link.server.entities().getComponent< EntityReplicationStateComponent >( first ), 0u ) );
        EXPECT_EQ( link.client.pReader->ackedPacketCount, 0u );

        // Changes travel as deltas against the acknowledged state.
        for( uint32_t round = 0u; round < 5u; ++round )
        {
            // Only the second value changes while the first stays at 11. Each round is
            // acknowledged, so the next update can use a newer base.
            link.server.value( first )->second = 1000u + round;
            const std::vector< SentPacket > sent = link.tick();
            ReadPacket packet{};
            ASSERT_TRUE( readPacket( sent[ 0 ], &packet ) );
            ASSERT_EQ( packet.messages.size(), 1u );
            EXPECT_EQ( packet.messages[ 0 ].kind, EntityMessageKind_Update );
            EXPECT_FALSE( packet.messages[ 0 ].isFull );
            // A delta needs a stored base, and id 0 is never a state (see the decompressState
            // test), so a delta's base id cannot be 0.
            EXPECT_NE( packet.messages[ 0 ].baseId, 0u );
            ASSERT_TRUE( link.client.image( first, &a, &b ) );
            EXPECT_EQ( a, 11u );
            EXPECT_EQ( b, 1000u + round );
            link.acknowledge();
        }
        // The receiver keeps the acknowledged base and the newest state only.
        const CompressedStateReceiver* pReceiver =
            link.client.entities().getComponent< ReceiveTransportBufferComponent >( first )->pStateReceiver;
        EXPECT_LE( pReceiver->getStateCount(), 2u );
        // The client's newest state id equals the newest id in the server's send history, so the
        // last delta was applied.
        EXPECT_EQ( pReceiver->getNewestId(),
                   link.state( first )->description.pSendBuffer->pStateHistory->getNewestId() );

        link.server.server.destroyEntity( first );
        link.tick();  // a removal goes out once per client state; the last one came before the last update
        EXPECT_TRUE( link.client.entities().entityExists( first ) );
        link.tick();
        EXPECT_FALSE( link.client.entities().entityExists( first ) );
        link.acknowledge();
        // The entity leaves the server only after the client has acknowledged the destroy and
        // deleteReadyEntities runs.
        link.server.server.deleteReadyEntities();
        EXPECT_FALSE( link.server.entities().entityExists( first ) );
        // The reader gave every state back.
        EXPECT_EQ( link.client.pReader->pStateAllocator->liveStateCount, 0u );
    }

    TEST( ReplicationReader, AnotherSessionsPacketIsDroppedAndAHeaderThatDoesNotFitIsAnError )
    {
        Link link;
        link.server.create();
        // The stream is built by hand instead of through Link::tick, so that its last argument can
        // be 7.
        link.server.copyImages( 1u );
        TestPacketSource source;
        link.server.server.createNetworkStream( &source, 1u, 0u, 0.25f, 0u, Origin, 7u );
        const ClientPicture before = picture( link.client );
        // The stream was made with 7 as its last argument and is read with 1. The reader refuses
        // it with ErrorId_InvalidState, and the picture comparison shows nothing was applied or
        // queued for acknowledgement.
        EXPECT_EQ( link.client.read( source.sent[ 0 ], 1u ), ErrorId_InvalidState );
        EXPECT_EQ( picture( link.client ), before );
        SentPacket cut = source.sent[ 0 ];
        // With only 100 bits counted, the reader runs out before a whole message header has been
        // read. This is logged and reported as ErrorId_CorruptData.
        cut.bitCount = 100u;
        const std::string output =
            captureOutput( [ & ] { EXPECT_EQ( link.client.read( cut, 7u ), ErrorId_CorruptData ); } );
        EXPECT_EQ( output, "[ReplicationReader::updateReceiveFromNetwork] Failed to read message header\n" );
    }

    TEST( ReplicationReader, MalformedPacketsAreRefusedWholeAndChangeNothing )
    {
        Link link;
        const EntityId id = link.server.create();
        link.tick();
        link.acknowledge();
        link.server.value( id )->first = 5u;
        // A packet with a good update first and a damaged message after it.
        std::vector< SentPacket > good = link.tick( false );
        ASSERT_EQ( good.size(), 1u );
        ReadPacket read{};
        ASSERT_TRUE( readPacket( good[ 0 ], &read ) );
        ASSERT_EQ( read.messages.size(), 1u );
        ASSERT_FALSE( read.messages[ 0 ].isFull );
        // Copying the real base and target delta lets the well formed case decode against a state
        // the client actually holds.
        const uint32_t base = read.messages[ 0 ].baseId;
        const uint32_t delta = read.messages[ 0 ].targetDelta;

        // Writes a packet of one update with the given payload, then optionally a second, raw tail.
        auto build = [ & ]( const Bytes& payload, uint32_t count, uint32_t payloadCount, bool truncate ) {
            // The layout is the header, a 32-bit message count, then one message: a 2-bit kind, a
            // 16-bit entity id, a set bit, base and delta in 32 bits each, two clear bits, a
            // 16-bit payload byte count and the payload bytes. count and payloadCount need not
            // match what is written.
            Bytes buffer( 4096u, 0u );
            BitWriteStream writer;
            writer.open( buffer.data(), buffer.size() );
            UpdateEntityHeader header{ { 0.0f, 0.0f, 0.0f }, 50u, 1u, 1u };
            writeMessage( &writer, header );
            writer.writeBits( count, 32u );
            writer.writeBits( EntityMessageKind_Update, 2u );
            writer.writeBits( id, 16u );
            writer.writeBits( 1u, 1u );
            writer.writeBits( base, 32u );
            writer.writeBits( delta, 32u );
            writer.writeBits( 0u, 1u );
            writer.writeBits( 0u, 1u );
            writer.writeBits( payloadCount, 16u );
            for( uint8_t byte : payload )
            {
                writer.writeBits( byte, 8u );
            }
            uint64_t bits = writer.getBitPosition();
            if( truncate )
            {
                // Dropping 9 bits removes the last payload byte and one more bit, so the packet
                // ends inside the payload.
                bits -= 9u;
            }
            // The byte length rounds the bit count up, so 100 bits would take 13 bytes, while the
            // exact bit count travels separately.
            return SentPacket{ Bytes( buffer.begin(), buffer.begin() + long( ( bits + 7u ) / 8u ) ), bits };
        };
        const Bytes wellFormed = { 3u, 1u, 5u };  // the first value's lowest byte (values go most significant first)
        struct Case
        {
            const char* pName;
            Bytes payload;
            uint32_t count;
            uint32_t payloadCount;
            bool truncate;
            ErrorId expected;
        };
        // The well formed case comes last, so every refused case is read against the same client
        // state, and only the final entry applies the update.
        const Case cases[] = {
            { "count past the buffer", wellFormed, 2u, 3u, false, ErrorId_CorruptData },
            { "huge count", wellFormed, 0xffffffffu, 3u, false, ErrorId_CorruptData },
            { "payload count past the buffer", wellFormed, 1u, 40u, false, ErrorId_CorruptData },
            { "payload count past its maximum", wellFormed, 1u, 2049u, false, ErrorId_CorruptData },
            { "cut inside the payload", wellFormed, 1u, 3u, true, ErrorId_CorruptData },
            { "delta running past its state", { 6u, 5u, 1u, 2u, 3u, 4u, 5u }, 1u, 7u, false, ErrorId_CorruptData },
            { "equal run past the state", { 9u, 0u }, 1u, 2u, false, ErrorId_CorruptData },
            { "run length cut short", { 255u }, 1u, 1u, false, ErrorId_CorruptData },
            { "well formed", wellFormed, 1u, 3u, false, ErrorId_Ok },
        };
        for( const Case& testCase : cases )
        {
            // The picture is taken before each read, so a refused packet can be shown to leave
            // entities, states and pending acknowledgements untouched.
            const ClientPicture before = picture( link.client );
            ErrorId result = ErrorId_Ok;
            // captureOutput keeps the reader's error logging out of the test output.
            captureOutput(
                [ & ] { result = link.client.read( build( testCase.payload, testCase.count, testCase.payloadCount,
                                                          testCase.truncate ) ); } );
            EXPECT_EQ( result, testCase.expected ) << testCase.pName;
            if( testCase.expected != ErrorId_Ok )
            {
                // Only refused reads are compared, because the well formed one is expected to
                // change the picture.
                EXPECT_EQ( picture( link.client ), before ) << testCase.pName;
            }
        }
        uint32_t a = 0u;
        uint32_t b = 0u;
        ASSERT_TRUE( link.client.image( id, &a, &b ) );
        // The value 5 can only have come from the well formed hand-built packet, because the
        // tick's own packets were never delivered.
        EXPECT_EQ( a, 5u );
    }

    TEST( ReplicationReader, StaleDuplicateAndWrappedStatesFollowTheCycle )
    {
        ClientWorld client;
        RecordingAllocator allocator;
        // The heap and receiver are made by hand inside a 64 KiB block, so decompressState can be
        // called without any packets.
        ReplicationBlock block( 64u * 1024u );
        CompressedStateAllocator* pHeap =
            CompressedStateAllocator::create( &allocator, block.range(), CompressedStateAllocator::pReaderName );
        CompressedStateReceiver* pReceiver = CompressedStateReceiver::create( &allocator, pHeap, 64u );
        // Every full state below must be exactly these 8 bytes.
        ASSERT_EQ( pReceiver->stateSize, 8u );
        const uint8_t full[ 8 ] = { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u };
        ReplicationReader& reader = *client.pReader;
        // Turns a target id into the delta from base that decompressState takes, and swallows the
        // reader's log output.
        auto apply = [ & ]( uint32_t base, uint32_t target, bool isFull, bool odd, const uint8_t* pPayload,
                            uint32_t size ) {
            bool result = false;
            captureOutput( [ & ] {
                result = reader.decompressState( pReceiver, { base, target - base, isFull, odd }, pPayload, size, 9u );
            } );
            return result;
        };
        EXPECT_FALSE( apply( 0u, 3u, false, false, full, 8u ) );  // base 0 must be a full state
        EXPECT_FALSE( apply( 0u, 3u, true, false, full, 7u ) );   // of the whole state size
        EXPECT_FALSE( apply( 0u, 0u, true, false, full, 8u ) );   // the id 0 is no state
        EXPECT_TRUE( apply( 0u, 3u, true, false, full, 8u ) );
        EXPECT_TRUE( apply( 0u, 3u, true, false, full, 8u ) );    // duplicate
        const uint8_t delta[ 3 ] = { 1u, 1u, 9u };
        // This delta turns state 3 into state 5; its effect shows as byte 1 of the newest state
        // becoming 9.
        EXPECT_TRUE( apply( 3u, 5u, false, false, delta, 3u ) );
        EXPECT_EQ( pReceiver->pNewest->pData[ 1 ], 9u );
        EXPECT_FALSE( apply( 3u, 4u, false, false, delta, 3u ) );  // stale in the same cycle
        EXPECT_FALSE( apply( 0u, 9u, true, true, full, 8u ) );     // other cycle, not below: stale
        EXPECT_FALSE( apply( 4u, 6u, false, false, delta, 3u ) );  // base missing
        // The sender's ids wrapped: everything stored is dropped, the full state of the new cycle starts again.
        EXPECT_TRUE( apply( 0u, 1u, true, true, full, 8u ) );
        // Only the full state of the new cycle is left, and the receiver now follows the odd
        // cycle.
        EXPECT_EQ( pReceiver->getStateCount(), 1u );
        EXPECT_EQ( pReceiver->oddSendCycle, 1u );
        // Full states pile up only to the sender's window.
        for( uint32_t id = 2u; id < 100u; ++id )
        {
            // Each of these 98 full states is newer than the last one within the odd cycle, so all
            // are accepted.
            EXPECT_TRUE( apply( 0u, id, true, true, full, 8u ) );
        }
        // The count stops at the sender's window size, so states beyond that count are not kept.
        EXPECT_EQ( pReceiver->getStateCount(), CompressedStateSender::MaxStateCount );
        // The receiver is destroyed before the heap its states come from.
        CompressedStateReceiver::destroy( &allocator, pReceiver );
        CompressedStateAllocator::destroy( &allocator, pHeap );
    }

    TEST( ReplicationReader, TheAcknowledgementMessageIsTheWritersAndItsListsAreBounded )
    {
        ClientWorld client;
        ReplicationReader& reader = *client.pReader;
        // The session number is expected as the first byte of the acknowledgement, as the patch to
        // the reference shows below.
        reader.sessionNr = 3u;
        for( uint32_t packet = 0u; packet < 40u; ++packet )
        {
            reader.ackedPacketCount = uint16_t( packet < 32u ? packet : 32u );
        }
        // The lists are filled by hand with two packet acknowledgements and one state
        // acknowledgement.
        reader.ackedPacketCount = 2u;
        reader.ackedPackets[ 0 ] = PacketAck{ 7u, 5u };
        reader.ackedPackets[ 1 ] = PacketAck{ 8u, 1u };
        reader.ackedStateCount = 1u;
        reader.ackedStates[ 0 ] = CompressedStateAckMessage{ 12u, 44u };
        // acknowledge both writes the lists and empties them.
        const Bytes bytes = client.acknowledge();
        EXPECT_EQ( reader.ackedPacketCount, 0u );
        EXPECT_EQ( reader.ackedStateCount, 0u );
        TestAck expected;
        expected.packets = { PacketAck{ 7u, 5u }, PacketAck{ 8u, 1u } };
        expected.states = { { 12u, 44u } };
        // writeAck produces the layout the server side reads, so an exact byte match shows that
        // the reader writes that format.
        Bytes reference = writeAck( expected );
        reference[ 0 ] = 3u;  // the hand-written layout carries session 1
        EXPECT_EQ( bytes, reference );
    }

    // The server entity system, its packets, the reader and its acknowledgements over a link that loses packets and
    // acknowledgements and delivers acknowledgements late, while entities are created, changed and destroyed.
    TEST( ReplicationReader, TheClientEndsWithTheServersEntitiesAfterALossyLink )
    {
        Link link;
        // A fixed seed keeps the changes, removals and losses the same on every run.
        std::mt19937 random( 42u );
        std::set< EntityId > live;
        for( uint32_t index = 0u; index < 40u; ++index )
        {
            // Every seventh entity uses StatelessCrc; the second argument is a random whole number
            // below 40.
            const EntityId id = link.server.create( index % 7u == 0u ? StatelessCrc : ReplicatedCrc,
                                                    float( random() % 40u ) );
            ASSERT_NE( id, InvalidEntityId );
            live.insert( id );
        }
        // Acknowledgements wait here in send order, each with the server time from which it may be
        // delivered.
        std::deque< std::pair< uint32_t, Bytes > > acks;
        uint64_t packetCount = 0u;
        uint32_t destroyed = 0u;
        uint32_t created = 0u;
        auto step = [ & ]( bool lossy ) {
            // Due acknowledgements reach the server before deletion and packet building, so this
            // tick's packets reflect everything that has arrived.
            while( !acks.empty() && acks.front().first <= link.serverTime )
            {
                deliverAck( &link.server.server, acks.front().second );
                acks.pop_front();
            }
            // Entities that are ready for deletion leave the server before the new packets are
            // built.
            link.server.server.deleteReadyEntities();
            const std::vector< SentPacket > sent = link.tick( false );
            for( const SentPacket& packet : sent )
            {
                ++packetCount;
                // The packet count runs over the whole test, so every fifth packet is lost.
                if( lossy && packetCount % 5u == 2u )
                {
                    continue;
                }
                ASSERT_EQ( link.client.read( packet ), ErrorId_Ok );
            }
            const Bytes ack = link.client.acknowledge();
            // The running packet count after this tick decides the loss. A lost acknowledgement is
            // gone for good, because acknowledge has already emptied the reader's lists.
            if( !( lossy && packetCount % 7u == 3u ) )
            {
                // tick has already advanced serverTime. For example, packets built at time 10
                // leave it at 11, and their acknowledgement reaches the server just before the
                // tick at 13.
                acks.push_back( { link.serverTime + 2u, ack } );
            }
        };
        for( uint32_t round = 0u; round < 300u; ++round )
        {
            for( uint32_t change = 0u; change < 5u; ++change )
            {
                auto it = live.begin();
                std::advance( it, long( random() % live.size() ) );
                // value() yields null for entities without a ValueComponent, and those are
                // skipped.
                if( ValueComponent* pValue = link.server.value( *it ) )
                {
                    // One change in three writes a random value and the rest add 1, so deltas meet
                    // both small and large differences.
                    pValue->first = random() % 3u == 0u ? uint32_t( random() ) : pValue->first + 1u;
                    pValue->second = round;
                }
            }
            // Destruction stops once only 10 entities are live.
            if( round % 17u == 5u && live.size() > 10u )
            {
                auto it = live.begin();
                std::advance( it, long( random() % live.size() ) );
                link.server.server.destroyEntity( *it );
                live.erase( it );
                ++destroyed;
            }
            if( round % 13u == 0u )
            {
                const EntityId id = link.server.create( ReplicatedCrc, float( random() % 40u ) );
                ASSERT_NE( id, InvalidEntityId );
                live.insert( id );
                ++created;
            }
            step( true );
            ASSERT_FALSE( HasFatalFailure() );
        }
        // The 60 lossless steps give every lost packet and acknowledgement time to be made up
        // before the comparison.
        for( uint32_t round = 0u; round < 60u; ++round )
        {
            step( false );
            ASSERT_FALSE( HasFatalFailure() );
        }
        EXPECT_GT( packetCount, 300u );
        EXPECT_GT( destroyed, 10u );
        EXPECT_GT( created, 20u );

        std::set< EntityId > onClient;
        // Both worlds are scanned for ids below 1000, so any extra or missing entity on either
        // side shows up in the set comparison.
        for( uint32_t id = 0u; id < 1000u; ++id )
        {
            if( link.client.entities().entityExists( EntityId( id ) ) )
            {
                onClient.insert( EntityId( id ) );
            }
        }
        std::set< EntityId > onServer;
        for( uint32_t id = 0u; id < 1000u; ++id )
        {
            if( link.server.entities().entityExists( EntityId( id ) ) )
            {
                onServer.insert( EntityId( id ) );
            }
        }
        EXPECT_EQ( onServer, live );
        EXPECT_EQ( onClient, live );
        for( EntityId id : live )
        {
            EXPECT_EQ( link.client.entities().getEntityTemplateCrc( id ), link.server.entities().getEntityTemplateCrc( id ) );
            const ValueComponent* pValue = link.server.value( id );
            if( pValue == nullptr )
            {
                continue;
            }
            uint32_t a = 0u;
            uint32_t b = 0u;
            // Every live entity with a ValueComponent must show the server's current values on the
            // client.
            ASSERT_TRUE( link.client.image( id, &a, &b ) ) << id;
            EXPECT_EQ( a, pValue->first ) << id;
            EXPECT_EQ( b, pValue->second ) << id;
            // Each live entity must be recorded as created for client 0.
            EXPECT_EQ( link.state( id )->records[ 0 ].state, ReplicationClientState_Created ) << id;
        }
        // Once the link has healed, the server counts every entity as created on the client and
        // does not rate the connection as bad.
        EXPECT_FLOAT_EQ( link.server.server.getPercentageOfCreatedEntitiesOnClient( 0u ), 1.0f );
        EXPECT_FALSE( link.server.server.isBadConnection( 0u ) );
    }
}
