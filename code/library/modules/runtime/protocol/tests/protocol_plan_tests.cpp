#include "protocol/sources/global/protocol_message_codec.h"

#include "testsupport/sources/global/test_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

// The codec runs descriptions of the program's static data from plans and walks the others. A copy of a static
// description on the stack is walked, so running both on the same records and bytes shows that the plan gives the
// walk's bits, stored values, stream positions, results and trace lines, also when streams run short.
namespace quor
{
    using namespace test;

    namespace
    {
        struct WriteOutcome
        {
            std::vector< uint8_t > bytes;
            uint64_t position;
            bool overflow;
        };

        WriteOutcome writeInto( const void* pRecord, const ProtocolMessageTypeDescription* pDescription,
                                uint64_t capacityInBits )
        {
            // The buffer's other bits hold a pattern, which the writer must leave alone.
            WriteOutcome outcome{ std::vector< uint8_t >( ( capacityInBits + 7u ) / 8u + 16u, 0xA5u ), 0u, false };
            BitWriteStream stream;
            stream.openBits( outcome.bytes.data(), capacityInBits );
            protocol::writeMessageToBitStream( &stream, pRecord, pDescription );
            outcome.position = stream.getBitPosition();
            outcome.overflow = stream.hasOverflow();
            return outcome;
        }

        struct ReadOutcome
        {
            std::vector< uint8_t > record;
            bool result;
            uint64_t position;
            bool overflow;
            std::string trace;
        };

        ReadOutcome readFrom( const std::vector< uint8_t >& bytes, uint64_t bitCount,
                              const ProtocolMessageTypeDescription* pDescription, uint8_t fill )
        {
            ReadOutcome outcome{ std::vector< uint8_t >( pDescription->cppTypeSize, fill ), false, 0u, false, {} };
            // Exactly the bytes the bits need, so that a read beyond them is caught.
            std::vector< uint8_t > wire( bytes.begin(), bytes.begin() + ( bitCount + 7u ) / 8u );
            BitReadStream stream;
            stream.openBits( wire.data(), bitCount );
            testing::internal::CaptureStdout();
            outcome.result = protocol::readMessageFromBitStream( outcome.record.data(), &stream, pDescription );
            outcome.trace = testing::internal::GetCapturedStdout();
            outcome.position = stream.getBitPosition();
            outcome.overflow = stream.hasOverflow();
            return outcome;
        }

        void expectSameWrite( const void* pRecord, const ProtocolMessageTypeDescription* pPlanned,
                              const ProtocolMessageTypeDescription* pWalked, uint64_t capacityInBits )
        {
            const WriteOutcome planned = writeInto( pRecord, pPlanned, capacityInBits );
            const WriteOutcome walked = writeInto( pRecord, pWalked, capacityInBits );
            ASSERT_EQ( walked.bytes, planned.bytes ) << "capacity " << capacityInBits;
            ASSERT_EQ( walked.position, planned.position ) << "capacity " << capacityInBits;
            ASSERT_EQ( walked.overflow, planned.overflow ) << "capacity " << capacityInBits;
        }

        void expectSameRead( const std::vector< uint8_t >& bytes, uint64_t bitCount,
                             const ProtocolMessageTypeDescription* pPlanned,
                             const ProtocolMessageTypeDescription* pWalked, uint8_t fill )
        {
            const ReadOutcome planned = readFrom( bytes, bitCount, pPlanned, fill );
            const ReadOutcome walked = readFrom( bytes, bitCount, pWalked, fill );
            ASSERT_EQ( walked.result, planned.result ) << "bits " << bitCount;
            ASSERT_EQ( walked.record, planned.record ) << "bits " << bitCount;
            ASSERT_EQ( walked.position, planned.position ) << "bits " << bitCount;
            ASSERT_EQ( walked.overflow, planned.overflow ) << "bits " << bitCount;
            ASSERT_EQ( walked.trace, planned.trace ) << "bits " << bitCount;
        }
    }  // namespace

    TEST( ProtocolPlan, StaticDescriptionsArePlannedOthersWalked )
    {
        EXPECT_TRUE( protocol::hasMessagePlan( &MixedRecordDescription ) );
        EXPECT_TRUE( protocol::hasMessagePlan( &JoinGameDataDescription ) );
        const ProtocolMessageTypeDescription copy = MixedRecordDescription;
        EXPECT_FALSE( protocol::hasMessagePlan( &copy ) );
    }

    // Random records of every shape, written into buffers of every size up to the message's own, and read back from
    // every truncation and from bytes with flipped bits.
    TEST( ProtocolPlan, AgreesWithTheWalkOnEveryCut )
    {
        const ProtocolMessageTypeDescription walkedMixed = MixedRecordDescription;
        ASSERT_TRUE( protocol::hasMessagePlan( &MixedRecordDescription ) );
        std::mt19937 random( 40u );
        for( int round = 0; round < 16; ++round )
        {
            MixedRecord record = makeRandomMixedRecord( &random );
            if( round % 4 == 3 )
            {
                record.itemCount = 5u;  // above the capacity: the writer refuses the record
            }
            const uint64_t bitSize = protocol::computeMessageBitSize( &record, &MixedRecordDescription );
            ASSERT_EQ( protocol::computeMessageBitSize( &record, &walkedMixed ), bitSize );
            if( bitSize == protocol::InvalidMessageBitSize )
            {
                expectSameWrite( &record, &MixedRecordDescription, &walkedMixed, 4096u );
                continue;
            }
            for( uint64_t capacity = 0u; capacity <= bitSize + 9u; ++capacity )
            {
                expectSameWrite( &record, &MixedRecordDescription, &walkedMixed, capacity );
            }

            const WriteOutcome written = writeInto( &record, &MixedRecordDescription, bitSize );
            for( uint64_t bitCount = 0u; bitCount <= bitSize; ++bitCount )
            {
                expectSameRead( written.bytes, bitCount, &MixedRecordDescription, &walkedMixed, uint8_t( round ) );
            }
            std::vector< uint8_t > flipped = written.bytes;
            for( int flip = 0; flip < 20; ++flip )
            {
                flipped[ random() % ( ( bitSize + 7u ) / 8u ) ] ^= uint8_t( 1u << ( random() % 8u ) );
                expectSameRead( flipped, bitSize, &MixedRecordDescription, &walkedMixed, 0x5Au );
            }
        }
    }

    // The other test records, on random bytes.
    TEST( ProtocolPlan, AgreesWithTheWalkOnRandomBytes )
    {
        const ProtocolMessageTypeDescription* const descriptions[] = {
            &ScalarRecordDescription,    &OptionalRecordDescription, &RepeatedRecordDescription,
            &TextRecordDescription,      &EnumRecordDescription,     &UnfilledEnumRecordDescription,
            &QuantizedRecordDescription, &VarUIntRecordDescription,  &ArrayRecordDescription,
            &AccountIdDescription,       &JoinGameDataDescription,
        };
        std::mt19937 random( 4040u );
        for( const ProtocolMessageTypeDescription* pDescription : descriptions )
        {
            ASSERT_TRUE( protocol::hasMessagePlan( pDescription ) ) << pDescription->pName;
            const ProtocolMessageTypeDescription walked = *pDescription;
            for( int round = 0; round < 300; ++round )
            {
                std::vector< uint8_t > bytes( random() % 64u );
                for( uint8_t& byte : bytes )
                {
                    byte = uint8_t( random() % 3u == 0u ? 0u : random() );
                }
                const uint64_t bitCount = bytes.size() * 8u - ( bytes.empty() ? 0u : random() % 8u );
                expectSameRead( bytes, bitCount, pDescription, &walked, uint8_t( round ) );

                // What was read, written back into buffers too small and large enough.
                const ReadOutcome read = readFrom( bytes, bitCount, pDescription, 0u );
                expectSameWrite( read.record.data(), pDescription, &walked, random() % 300u );
                expectSameWrite( read.record.data(), pDescription, &walked, 4096u );
                ASSERT_EQ( protocol::computeMessageBitSize( read.record.data(), &walked ),
                           protocol::computeMessageBitSize( read.record.data(), pDescription ) );
            }
        }
    }
}  // namespace quor
