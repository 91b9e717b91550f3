/*
 * Checks that the generated coder of each listed message gives exactly the results of the
 * field-by-field walk. Random byte strings are read with both. Each record that reads successfully
 * is then written back at many bit capacities, and the bytes written at its exact size are read
 * again at many cut lengths. Each helper packs bytes, record, bit position, overflow and result
 * into one Coded, so expectSame compares all five together. Buffers are pre-filled before each
 * run, so bytes a coder leaves untouched must also match between the two.
 */
#include "vx_world_sync/sources/global/island_replication_messages.h"
#include "vx_server/sources/global/server_sync.h"

#include "protocol/sources/global/protocol_generated_coder.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// The chunk, fluid and sync messages have coders made from their field tables. A copy of a description is walked field by
// field, so both are run on the same records and bytes: the wire form must be the walk's, whole and cut short.
namespace quor
{
    namespace
    {
        // Outcome of one encode or decode. writeWith sets bytes, position and overflow; readWith
        // sets record, position, overflow and result. The fields a helper does not set stay empty
        // or false in both runs and so compare equal.
        struct Coded
        {
            std::vector< uint8_t > bytes;
            std::vector< uint8_t > record;
            uint64_t position = 0u;
            bool overflow = false;
            bool result = false;
        };

        Coded writeWith( const std::vector< uint8_t >& record, const ProtocolMessageTypeDescription* pDescription,
                         uint64_t capacityInBits )
        {
            Coded coded;
            // Sized to the capacity rounded up to whole bytes, plus eight spare bytes, all 0x5A.
            // For example, 13 bits gives 2 + 8 = 10 bytes, so any byte written past the capacity,
            // or any bit left differently, shows as a byte mismatch.
            coded.bytes.assign( ( capacityInBits + 7u ) / 8u + 8u, 0x5Au );
            BitWriteStream stream;
            // The stream is given only capacityInBits, not the buffer size, so a write that does
            // not fit must show as overflow.
            stream.openBits( coded.bytes.data(), capacityInBits );
            protocol::writeMessageToBitStream( &stream, record.data(), pDescription );
            coded.position = stream.getBitPosition();
            coded.overflow = stream.hasOverflow();
            return coded;
        }

        Coded readWith( const std::vector< uint8_t >& bytes, uint64_t bitCount,
                        const ProtocolMessageTypeDescription* pDescription )
        {
            Coded coded;
            // Pre-filled with 0xC3, so fields that a coder does not write, for example after a
            // failed read, must be left the same by both coders.
            coded.record.assign( pDescription->cppTypeSize, 0xC3u );
            // Only the bytes that cover bitCount are copied. For example, 13 bits copies 2 bytes,
            // so a read cannot see data past its cut.
            std::vector< uint8_t > wire( bytes.begin(), bytes.begin() + ( bitCount + 7u ) / 8u );
            BitReadStream stream;
            stream.openBits( wire.data(), bitCount );
            // Whatever the read prints to stdout on bad input is captured and thrown away, which
            // keeps the test output readable.
            testing::internal::CaptureStdout();
            coded.result = protocol::readMessageFromBitStream( coded.record.data(), &stream, pDescription );
            testing::internal::GetCapturedStdout();
            coded.position = stream.getBitPosition();
            coded.overflow = stream.hasOverflow();
            return coded;
        }

        // ASSERT_EQ inside a void helper returns only from the helper. The message name and bit
        // count in each failure say which input differed.
        void expectSame( const Coded& made, const Coded& walked, const char* pName, uint64_t bits )
        {
            ASSERT_EQ( walked.bytes, made.bytes ) << pName << ", " << bits;
            ASSERT_EQ( walked.record, made.record ) << pName << ", " << bits;
            ASSERT_EQ( walked.position, made.position ) << pName << ", " << bits;
            ASSERT_EQ( walked.overflow, made.overflow ) << pName << ", " << bits;
            ASSERT_EQ( walked.result, made.result ) << pName << ", " << bits;
        }
    }

    TEST( ServerMadeCoders, AgreeWithTheWalk )
    {
        const ProtocolMessageTypeDescription* const descriptions[] = {
            &ChunkUpdateMessageDescription,
            &VoxelWorldChunkAcksDescription,
            &FluidBlobDataDescription,
            &FluidChunkAcksDescription,
            &SessionSyncDataDescription,
            &ClientSyncDataDescription,
            &ClientSyncDataResponseDescription,
            &QuestSyncDataDescription,
            &QuestSyncAckDescription,
        };
        // A fixed seed gives every run the same inputs, so a failure can be repeated.
        std::mt19937 random( 1917u );
        for( const ProtocolMessageTypeDescription* pDescription : descriptions )
        {
            // Without a generated coder both sides would be the walk, and the comparison would
            // prove nothing.
            ASSERT_TRUE( protocol::hasGeneratedCoder( pDescription ) ) << pDescription->pName;
            const ProtocolMessageTypeDescription walked = *pDescription;
            for( int round = 0; round < 40; ++round )
            {
                // Random bytes with small counts now and then, so that short and full lists both occur.
                std::vector< uint8_t > bytes( 64u + random() % 512u );
                for( uint8_t& byte : bytes )
                {
                    // One byte in four on average becomes 0, 1 or 2; the others take any value.
                    byte = uint8_t( random() % 4u == 0u ? random() % 3u : random() );
                }
                // Drops 0 to 7 bits from the last byte, so reads end mid-byte. For example, 100
                // bytes with 3 bits dropped gives 797 bits.
                const uint64_t bitCount = bytes.size() * 8u - random() % 8u;
                const Coded read = readWith( bytes, bitCount, &walked );
                expectSame( readWith( bytes, bitCount, pDescription ), read, pDescription->pName, bitCount );
                // A failed read leaves no valid record to write back.
                if( !read.result )
                {
                    continue;
                }
                // What was read, written back into every capacity up to its size, and read back cut short.
                const uint64_t size = read.position;
                // The step is 1 + capacity / 64: single bits up to 63, then 2 from 64, growing
                // with the capacity. The loop runs 70 bits past the size, so capacities that fit
                // with room to spare are tried as well.
                for( uint64_t capacity = 0u; capacity <= size + 70u; capacity += 1u + capacity / 64u )
                {
                    expectSame( writeWith( read.record, pDescription, capacity ),
                                writeWith( read.record, &walked, capacity ), pDescription->pName, capacity );
                }
                // Written with the exact size as capacity, so the bytes hold the whole record.
                const Coded written = writeWith( read.record, pDescription, size );
                // The step is 1 + cut / 32, so the short cuts near the start are tried bit by bit,
                // and the full size is usually reached last.
                for( uint64_t cut = 0u; cut <= size; cut += 1u + cut / 32u )
                {
                    expectSame( readWith( written.bytes, cut, pDescription ), readWith( written.bytes, cut, &walked ),
                                pDescription->pName, cut );
                }
            }
        }
    }
}  // namespace quor
