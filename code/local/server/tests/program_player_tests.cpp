// The program player's own bookkeeping, without a program: what it sends back of the replicated entities.
#include "program_test_fixtures.h"

#include <gtest/gtest.h>

namespace quor
{
    namespace
    {
        // Every message decoded: false when one does not decode or holds bytes past its entries.
        bool readAcks( const std::vector< std::vector< uint8_t > >& messages, std::vector< PacketAck >* pPackets,
                       std::vector< CompressedStateAckMessage >* pStates, std::vector< uint8_t >* pSessions )
        {
            for( const std::vector< uint8_t >& bytes : messages )
            {
                auto pMessage = std::make_unique< ClientToServerMessage >();
                BitReadStream reader;
                reader.open( bytes.data(), bytes.size() );
                if( !readMessage( &reader, *pMessage ) || reader.hasOverflow() ||
                    ( reader.getBitPosition() + 7u ) / 8u != bytes.size() )
                {
                    return false;
                }
                pPackets->insert( pPackets->end(), pMessage->ackedPackets,
                                  pMessage->ackedPackets + pMessage->ackedPacketCount );
                pStates->insert( pStates->end(), pMessage->ackedCompressedStateMessages,
                                 pMessage->ackedCompressedStateMessages + pMessage->ackedStateCount );
                pSessions->push_back( pMessage->sessionNr );
            }
            return true;
        }
    }  // namespace

    // A burst of applied packets and states (an island full of props arriving at once) is acknowledged in messages
    // the entity replication channel takes: none longer than its limit, none over the message's own counts, every
    // entry once and in order, each message of the island session read.
    TEST( ProgramPlayer, AcknowledgementsOfABurstAreSplitIntoMessagesTheChannelTakes )
    {
        struct Case
        {
            uint32_t packets;
            uint32_t states;
            size_t messages;  // 0: more than one, as many as the sizes make
        };
        const Case cases[] = { { 0u, 0u, 0u }, { 1u, 1u, 1u }, { 32u, 100u, 1u }, { 40u, 10u, 2u },
                               { 3u, 700u, 0u }, { 70u, 1200u, 0u } };
        for( const Case& entry : cases )
        {
            SCOPED_TRACE( testing::Message() << entry.packets << " packets, " << entry.states << " states" );
            ReplicatedView view;
            view.ackSession = 5u;
            for( uint32_t index = 0u; index < entry.packets; ++index )
            {
                view.pendingPacketAcks.push_back( { 1000u + index, index } );
            }
            for( uint32_t index = 0u; index < entry.states; ++index )
            {
                view.pendingStateAcks.push_back( { EntityId( index % 4096u ), index & 0xFFFFu } );
            }
            EXPECT_EQ( entry.packets + entry.states, view.getPendingAckEntries() );
            const std::vector< std::vector< uint8_t > > messages = view.takeAcks();
            if( entry.packets + entry.states == 0u )
            {
                EXPECT_TRUE( messages.empty() );
                continue;
            }
            if( entry.messages != 0u )
            {
                EXPECT_EQ( entry.messages, messages.size() );
            }
            else
            {
                EXPECT_GT( messages.size(), 1u );
            }
            for( const std::vector< uint8_t >& bytes : messages )
            {
                EXPECT_LE( bytes.size(), EntityReplicationMessageLimit );
            }
            std::vector< PacketAck > packets;
            std::vector< CompressedStateAckMessage > states;
            std::vector< uint8_t > sessions;
            ASSERT_TRUE( readAcks( messages, &packets, &states, &sessions ) );
            ASSERT_EQ( entry.packets, packets.size() );
            for( uint32_t index = 0u; index < entry.packets; ++index )
            {
                EXPECT_EQ( 1000u + index, packets[ index ].packetId );
                EXPECT_EQ( index, packets[ index ].msgMask );
            }
            ASSERT_EQ( entry.states, states.size() );
            for( uint32_t index = 0u; index < entry.states; ++index )
            {
                EXPECT_EQ( EntityId( index % 4096u ), states[ index ].entityId );
                EXPECT_EQ( index & 0xFFFFu, states[ index ].stateId );
            }
            for( const uint8_t session : sessions )
            {
                EXPECT_EQ( 5u, session );
            }
            EXPECT_EQ( 0u, view.getPendingAckEntries() );
            EXPECT_TRUE( view.takeAcks().empty() );
        }
    }

    // A smaller limit (a session whose packets are smaller) splits the same entries into more messages.
    TEST( ProgramPlayer, AcknowledgementsFollowTheSizeLimitTheyAreGiven )
    {
        ReplicatedView view;
        for( uint32_t index = 0u; index < 200u; ++index )
        {
            view.pendingStateAcks.push_back( { EntityId( index ), index } );
        }
        const std::vector< std::vector< uint8_t > > messages = view.takeAcks( 100u );
        ASSERT_GT( messages.size(), 2u );
        // Each message but the last as full as the limit lets it be: the same count in each, and one state more
        // (48 bits) would not have fitted.
        std::vector< size_t > counts;
        for( const std::vector< uint8_t >& bytes : messages )
        {
            EXPECT_LE( bytes.size(), 100u );
            auto pMessage = std::make_unique< ClientToServerMessage >();
            BitReadStream reader;
            reader.open( bytes.data(), bytes.size() );
            ASSERT_TRUE( readMessage( &reader, *pMessage ) );
            counts.push_back( pMessage->ackedStateCount );
        }
        size_t states = 0u;
        for( size_t index = 0u; index < counts.size(); ++index )
        {
            states += counts[ index ];
            if( index + 1u < counts.size() )
            {
                EXPECT_EQ( counts[ 0 ], counts[ index ] );
                EXPECT_GT( messages[ index ].size() * 8u + 48u, 800u );
            }
        }
        EXPECT_EQ( 200u, states );
    }
}  // namespace quor
