/*
 * Checks that the codec's planned and made-coder paths give the same results as its walk, by
 * coding each record or byte string once through a static description and once through a stack
 * copy of it. The helpers write a record into a pattern-filled buffer of a given bit capacity, or
 * read one from bytes cut to a bit count, and keep the bytes, stream position, overflow flag, read
 * result and printed stdout. The expectSame helpers run both descriptions on the same input and
 * compare those outcomes field by field. Local records cover fixed-width runs, overlapping union
 * members, nested and array shapes, and three field tables over one record type coded from several
 * threads at once. Every test draws its inputs from an mt19937 with a fixed seed, so a failure
 * repeats with the same inputs.
 */
#include "protocol/sources/global/protocol_generated_coder.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include "protocol_testsupport/sources/global/test_messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

// The codec runs descriptions of the program's static data from plans and walks the others. A copy of a static
// description on the stack is walked, so running both on the same records and bytes shows that the plan gives the
// walk's bits, stored values, stream positions, results and trace lines, also when streams run short.
namespace quor
{
    using namespace test;

    namespace
    {
        // Everything a write leaves behind, so that the planned and walked runs can be compared
        // field by field.
        struct WriteOutcome
        {
            // The whole buffer, including the 16 pattern bytes past the capacity, so a stray write
            // past the end also shows as a difference.
            std::vector< uint8_t > bytes;
            // Bit position of the stream after the write. Equal positions mean both paths used the
            // same number of bits.
            uint64_t position;
            // The stream's overflow flag after the write. Capacities below the message size are
            // expected to set it alike on both paths.
            bool overflow;
        };

        // Writes one record through the given description into a fresh buffer whose stream is
        // limited to capacityInBits bits. For a capacity of 13, the buffer is ( 13 + 7 ) / 8 + 16
        // = 18 bytes, and only the first 13 bits are open to the stream.
        WriteOutcome writeInto( const void* pRecord, const ProtocolMessageTypeDescription* pDescription,
                                uint64_t capacityInBits )
        {
            // The buffer's other bits hold a pattern, which the writer must leave alone.
            WriteOutcome outcome{ std::vector< uint8_t >( ( capacityInBits + 7u ) / 8u + 16u, 0xA5u ), 0u, false };
            BitWriteStream stream;
            // openBits bounds the stream by bits rather than bytes, so capacities that end inside
            // a byte can be tested.
            stream.openBits( outcome.bytes.data(), capacityInBits );
            // The write returns nothing to check here, so the outcome is judged only by bytes,
            // position and overflow.
            protocol::writeMessageToBitStream( &stream, pRecord, pDescription );
            outcome.position = stream.getBitPosition();
            outcome.overflow = stream.hasOverflow();
            return outcome;
        }

        // Everything a read leaves behind, including what it printed, so the trace lines of the
        // two paths must match as well.
        struct ReadOutcome
        {
            // The decoded record as raw bytes, sized to the description's cppTypeSize and filled
            // in advance. Bytes the reader never touches therefore compare as the fill value.
            std::vector< uint8_t > record;
            // Value returned by readMessageFromBitStream.
            bool result;
            uint64_t position;
            bool overflow;
            // Stdout captured while the read ran.
            std::string trace;
        };

        // Reads one record from the first bitCount bits of bytes into a buffer filled with fill.
        // The fill shows whether both paths leave the same record bytes unwritten, for example
        // when a read stops partway. bytes must hold at least ( bitCount + 7 ) / 8 bytes for the
        // copy below.
        ReadOutcome readFrom( const std::vector< uint8_t >& bytes, uint64_t bitCount,
                              const ProtocolMessageTypeDescription* pDescription, uint8_t fill )
        {
            // The fill is applied per byte over cppTypeSize bytes, so that size must be the size
            // of the record type the description was made for.
            ReadOutcome outcome{ std::vector< uint8_t >( pDescription->cppTypeSize, fill ), false, 0u, false, {} };
            // Exactly the bytes the bits need, so that a read beyond them is caught.
            std::vector< uint8_t > wire( bytes.begin(), bytes.begin() + ( bitCount + 7u ) / 8u );
            BitReadStream stream;
            // The stream's limit is bitCount itself. With 13 bits, the wire holds 2 bytes, but
            // reading bit 13 or beyond still counts as running short.
            stream.openBits( wire.data(), bitCount );
            // Capture starts just before the read and is collected right after it, so the trace
            // holds only what this one read printed.
            testing::internal::CaptureStdout();
            // Only this call runs while stdout is captured.
            outcome.result = protocol::readMessageFromBitStream( outcome.record.data(), &stream, pDescription );
            outcome.trace = testing::internal::GetCapturedStdout();
            // The position after the read shows how many bits each path consumed, including on
            // failure.
            outcome.position = stream.getBitPosition();
            outcome.overflow = stream.hasOverflow();
            return outcome;
        }

        // Writes the record once through pPlanned and once through pWalked with the same capacity,
        // and requires equal buffers, positions and overflow flags. A failed ASSERT returns from
        // this helper only, so the calling test goes on to its next case.
        void expectSameWrite( const void* pRecord, const ProtocolMessageTypeDescription* pPlanned,
                              const ProtocolMessageTypeDescription* pWalked, uint64_t capacityInBits )
        {
            const WriteOutcome planned = writeInto( pRecord, pPlanned, capacityInBits );
            const WriteOutcome walked = writeInto( pRecord, pWalked, capacityInBits );
            // The bytes are compared first, and they include the pattern bytes past the capacity.
            ASSERT_EQ( walked.bytes, planned.bytes ) << pPlanned->pName << ", capacity " << capacityInBits;
            ASSERT_EQ( walked.position, planned.position ) << pPlanned->pName << ", capacity " << capacityInBits;
            ASSERT_EQ( walked.overflow, planned.overflow ) << pPlanned->pName << ", capacity " << capacityInBits;
        }

        // Reads the same first bitCount bits through both descriptions, each into a record
        // pre-filled with fill. It requires equal results, record bytes, positions, overflow flags
        // and trace text.
        void expectSameRead( const std::vector< uint8_t >& bytes, uint64_t bitCount,
                             const ProtocolMessageTypeDescription* pPlanned,
                             const ProtocolMessageTypeDescription* pWalked, uint8_t fill )
        {
            const ReadOutcome planned = readFrom( bytes, bitCount, pPlanned, fill );
            const ReadOutcome walked = readFrom( bytes, bitCount, pWalked, fill );
            ASSERT_EQ( walked.result, planned.result ) << pPlanned->pName << ", bits " << bitCount;
            ASSERT_EQ( walked.record, planned.record ) << pPlanned->pName << ", bits " << bitCount;
            ASSERT_EQ( walked.position, planned.position ) << pPlanned->pName << ", bits " << bitCount;
            ASSERT_EQ( walked.overflow, planned.overflow ) << pPlanned->pName << ", bits " << bitCount;
            ASSERT_EQ( walked.trace, planned.trace ) << pPlanned->pName << ", bits " << bitCount;
        }

        // Fixed-width values only, so that the whole record is one run: values of 57 bits (the most that eight
        // bytes hold wherever they start in the first) and 58, signed and unsigned, and of one bit.
        struct EdgeRunRecord
        {
            int16_t signed16;
            uint8_t unsigned3;
            // Second in the field table, so it always starts 16 bits after the message start, plus
            // whatever offset the stream already had.
            int64_t signed57;
            uint64_t unsigned58;
            int32_t signed32;
            bool flag;
            // Quantized to a single signed bit, the narrowest signed width in the table.
            int8_t signed1;
        };

        // The fields are listed in a different order from the members, so coding moves back and
        // forth through the record. The table totals 16 + 57 + 58 + 3 + 32 + 1 = 167 bits, plus
        // whatever the flag takes.
        constexpr ProtocolMessageFieldDescription s_edgeRunFields[] = {
            QUOR_PROTOCOL_FIELD( EdgeRunRecord, signed16, QuantizedSInt, 16 ),
            QUOR_PROTOCOL_FIELD( EdgeRunRecord, signed57, QuantizedSInt, 57 ),
            QUOR_PROTOCOL_FIELD( EdgeRunRecord, flag, Bool ),
            QUOR_PROTOCOL_FIELD( EdgeRunRecord, unsigned58, QuantizedUInt, 58 ),
            QUOR_PROTOCOL_FIELD( EdgeRunRecord, unsigned3, QuantizedUInt, 3 ),
            QUOR_PROTOCOL_FIELD( EdgeRunRecord, signed32, SInt32 ),
            QUOR_PROTOCOL_FIELD( EdgeRunRecord, signed1, QuantizedSInt, 1 ),
        };
        // constinit forces initialization at compile time, so the description is static data from
        // the start.
        constinit const ProtocolMessageTypeDescription s_edgeRunDescription =
            protocol::makeMessageTypeDescription< EdgeRunRecord >( "EdgeRunRecord", s_edgeRunFields );

        // Two values in the same bytes of the record: the one read last keeps them, as in the walk.
        struct SharedBytesRecord
        {
            // low overlays the first byte of whole, so the two fields write into the same record
            // bytes.
            union
            {
                uint32_t whole;
                uint8_t low;
            };
            // Only 9 of its 16 bits are coded.
            uint16_t after;
        };

        // low comes after whole in the table. Its value is therefore the last one written into the
        // shared first byte, on both the write and the read side.
        constexpr ProtocolMessageFieldDescription s_sharedBytesFields[] = {
            QUOR_PROTOCOL_FIELD( SharedBytesRecord, whole, UInt32 ),
            QUOR_PROTOCOL_FIELD( SharedBytesRecord, after, QuantizedUInt, 9 ),
            QUOR_PROTOCOL_FIELD( SharedBytesRecord, low, UInt8 ),
        };
        // A plan-only description, and therefore distinct from s_generatedSharedDescription below,
        // even though both share the same field table.
        constinit const ProtocolMessageTypeDescription s_sharedBytesDescription =
            protocol::makeMessageTypeDescription< SharedBytesRecord >( "SharedBytesRecord", s_sharedBytesFields );

        // The same two records once more, with coders made from the same field tables.
        constinit const ProtocolMessageTypeDescription s_generatedEdgeDescription =
            protocol::makeMessageTypeDescription< EdgeRunRecord >( "EdgeRunRecord", s_edgeRunFields );
        // Binds a made coder to s_generatedEdgeDescription, built from the same s_edgeRunFields
        // table that the description holds. Registering a different table ends the process, as the
        // death test below shows.
        QUOR_PROTOCOL_GENERATED_CODER( s_generatedEdgeDescription, s_edgeRunFields );
        constinit const ProtocolMessageTypeDescription s_generatedSharedDescription =
            protocol::makeMessageTypeDescription< SharedBytesRecord >( "SharedBytesRecord", s_sharedBytesFields );
        // Same binding for the union record, so the made coder must also reproduce which value
        // ends up in the shared byte.
        QUOR_PROTOCOL_GENERATED_CODER( s_generatedSharedDescription, s_sharedBytesFields );

        // A made coder's other shapes: fixed arrays of bytes, quantized values, flags and records, an enum, nested
        // records coded in line, through the field code, and without fields.
        struct EmptyRecord
        {
        };

        // Its field table is coded both by a made coder and, under another description, by the
        // plan alone.
        struct ShapesRecord
        {
            // A fixed array of five bytes, coded as UInt8 each.
            uint8_t bytes[ 5 ];
            TestColor color;
            // Described by s_vectorDescription, which the made coder receives as a nested record.
            Vector3 listed;
            // Same type as listed, but described by s_unlistedVectorDescription, which the made
            // coder is not given as nested, so this field goes the other way.
            Vector3 unlisted;
            // Described with no field table at all.
            EmptyRecord empty;
            // An array of nested records, sharing listed's nested description.
            Vector3 pair[ 2 ];
            // Each element is quantized to 5 signed bits.
            int8_t small[ 3 ];
            bool flags[ 3 ];
        };

        // The enum's entries come from the shared test value list, each one turned into an entry
        // by QUOR_PROTOCOL_ENUM_VALUE.
        constexpr ProtocolMessageEnumValueDescription s_shapeColorValues[] = {
            QUOR_TEST_COLOR_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constexpr ProtocolMessageTypeDescription s_shapeColorDescription =
            protocol::makeEnumTypeDescription< TestColor >( "TestColor", s_shapeColorValues, 3u );

        // Three Float32 fields, shared by both vector descriptions below.
        constexpr ProtocolMessageFieldDescription s_vectorFields[] = {
            QUOR_PROTOCOL_FIELD( Vector3, x, Float32 ),
            QUOR_PROTOCOL_FIELD( Vector3, y, Float32 ),
            QUOR_PROTOCOL_FIELD( Vector3, z, Float32 ),
        };
        constinit const ProtocolMessageTypeDescription s_vectorDescription =
            protocol::makeMessageTypeDescription< Vector3 >( "Vector3", s_vectorFields );
        // A second description built from the same table. At its own address, the codec treats it
        // as a separate description.
        constinit const ProtocolMessageTypeDescription s_unlistedVectorDescription =
            protocol::makeMessageTypeDescription< Vector3 >( "Vector3", s_vectorFields );
        // Made with no field table, for the empty member.
        constinit const ProtocolMessageTypeDescription s_emptyDescription =
            protocol::makeMessageTypeDescription< EmptyRecord >( "EmptyRecord" );

        // Fields in member order. withEnumBitCount wraps the color entry before it goes into the
        // table.
        constexpr ProtocolMessageFieldDescription s_shapesFields[] = {
            QUOR_PROTOCOL_FIELD( ShapesRecord, bytes, UInt8 ),
            protocol::withEnumBitCount( QUOR_PROTOCOL_FIELD( ShapesRecord, color, Enum, &s_shapeColorDescription ) ),
            QUOR_PROTOCOL_FIELD( ShapesRecord, listed, Message, &s_vectorDescription ),
            QUOR_PROTOCOL_FIELD( ShapesRecord, unlisted, Message, &s_unlistedVectorDescription ),
            QUOR_PROTOCOL_FIELD( ShapesRecord, empty, Message, &s_emptyDescription ),
            QUOR_PROTOCOL_FIELD( ShapesRecord, pair, Message, &s_vectorDescription ),
            QUOR_PROTOCOL_FIELD( ShapesRecord, small, QuantizedSInt, 5 ),
            QUOR_PROTOCOL_FIELD( ShapesRecord, flags, Bool ),
        };
        constinit const ProtocolMessageTypeDescription s_generatedShapesDescription =
            protocol::makeMessageTypeDescription< ShapesRecord >( "ShapesRecord", s_shapesFields );
        // Made coder for ShapesRecord that codes listed and pair in line, from s_vectorFields as
        // given by QUOR_PROTOCOL_GENERATED_NESTED.
        QUOR_PROTOCOL_GENERATED_CODER( s_generatedShapesDescription, s_shapesFields,
                                       QUOR_PROTOCOL_GENERATED_NESTED( s_vectorDescription, s_vectorFields ) );
        // The same record through its plan alone.
        constinit const ProtocolMessageTypeDescription s_shapesDescription =
            protocol::makeMessageTypeDescription< ShapesRecord >( "PlannedShapesRecord", s_shapesFields );

        // Records planned by no other test, so that the threads below are the first to use them.
        struct ThreadRecord
        {
            // Presence flag of wide in table C, and a plain Bool in table A.
            bool flag;
            uint8_t small;
            int16_t signedValue;
            // Element count for values in table A. makeThreadRecord keeps it between 0 and 5,
            // within the five slots of values.
            uint32_t count;
            // Only the first count entries are coded by table A.
            uint16_t values[ 5 ];
            // Coded whole in A, as 61 bits in B, and only when flag is set in C.
            uint64_t wide;
            // 18 signed bits each in B and a full 32 bits in C. makeThreadRecord keeps each value
            // within 18 bits.
            int32_t position[ 3 ];
        };

        // Three tables over one record type, each mixing scalar, quantized, repeated or optional
        // fields, so the three plans differ.
        constinit const ProtocolMessageFieldDescription s_threadFieldsA[] = {
            QUOR_PROTOCOL_FIELD( ThreadRecord, flag, Bool ),
            QUOR_PROTOCOL_FIELD( ThreadRecord, wide, UInt64 ),
            QUOR_PROTOCOL_FIELD( ThreadRecord, signedValue, QuantizedSInt, 11 ),
            QUOR_PROTOCOL_REPEATED_FIELD( ThreadRecord, values, count, UInt16 ),
        };
        constinit const ProtocolMessageFieldDescription s_threadFieldsB[] = {
            QUOR_PROTOCOL_FIELD( ThreadRecord, position, QuantizedSInt, 18 ),
            QUOR_PROTOCOL_FIELD( ThreadRecord, small, QuantizedUInt, 5 ),
            QUOR_PROTOCOL_FIELD( ThreadRecord, wide, QuantizedUInt, 61 ),
        };
        constinit const ProtocolMessageFieldDescription s_threadFieldsC[] = {
            QUOR_PROTOCOL_FIELD( ThreadRecord, signedValue, SInt16 ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( ThreadRecord, wide, flag, UInt64 ),
            QUOR_PROTOCOL_FIELD( ThreadRecord, position, SInt32 ),
        };
        // Kept in one array so that a thread can pick a description by index.
        constinit const ProtocolMessageTypeDescription s_threadDescriptions[] = {
            protocol::makeMessageTypeDescription< ThreadRecord >( "ThreadRecordA", s_threadFieldsA ),
            protocol::makeMessageTypeDescription< ThreadRecord >( "ThreadRecordB", s_threadFieldsB ),
            protocol::makeMessageTypeDescription< ThreadRecord >( "ThreadRecordC", s_threadFieldsC ),
        };

        // Builds a record from the seed alone, so the check after the threads can rebuild the same
        // input. The values fit every table's widths: small is below 32 for 5 bits, signedValue
        // lies in -1024..1023 for 11 bits, and count is at most 5.
        ThreadRecord makeThreadRecord( uint32_t seed )
        {
            ThreadRecord record;
            // Zeroing first means that no byte of the record, padding included, is left
            // uninitialized.
            memset( static_cast< void* >( &record ), 0, sizeof( record ) );
            std::mt19937 random( seed );
            record.flag = ( random() & 1u ) != 0u;
            record.small = uint8_t( random() % 32u );
            // random() % 2048 gives 0..2047, so subtracting 1024 gives -1024..1023. For example,
            // 1500 becomes 476.
            record.signedValue = int16_t( int32_t( random() % 2048u ) - 1024 );
            // 0 to 5, never more than the five slots of values.
            record.count = random() % 6u;
            for( uint16_t& value : record.values )
            {
                value = uint16_t( random() );
            }
            // mt19937 yields 32 bits per draw, so two draws fill all 64 bits.
            record.wide = ( uint64_t( random() ) << 32u ) | random();
            for( int32_t& value : record.position )
            {
                // 262144 is 2 to the 18th, so the values span -131072..131071, the range of 18
                // signed bits.
                value = int32_t( random() % 262144u ) - 131072;
            }
            return record;
        }

        // What a thread makes of a record: the written bytes and bit count, and the record read back.
        struct ThreadOutcome
        {
            // A zeroed 128-byte buffer, so the bytes the write leaves unused compare equal between
            // runs.
            std::vector< uint8_t > bytes;
            // Bits the write used. This count also bounds the read.
            uint64_t bitCount;
            // The record read back, zeroed beforehand, compared as raw bytes.
            std::vector< uint8_t > readBack;
            bool readResult;
        };

        // Writes the record through the description, then reads the written bits back through the
        // same description. Because the read is bounded by the written bit count, any disagreement
        // about the message length shows as a failed read or a different record.
        ThreadOutcome codeThreadRecord( const ThreadRecord& record, const ProtocolMessageTypeDescription* pDescription )
        {
            ThreadOutcome outcome{ std::vector< uint8_t >( 128u, 0u ), 0u,
                                   std::vector< uint8_t >( sizeof( ThreadRecord ), 0u ), false };
            BitWriteStream writer;
            // open takes a byte count, unlike openBits.
            writer.open( outcome.bytes.data(), outcome.bytes.size() );
            protocol::writeMessageToBitStream( &writer, &record, pDescription );
            outcome.bitCount = writer.getBitPosition();
            BitReadStream reader;
            reader.openBits( outcome.bytes.data(), outcome.bitCount );
            outcome.readResult = protocol::readMessageFromBitStream( outcome.readBack.data(), &reader, pDescription );
            return outcome;
        }
    }  // namespace

    // Plans are made on first use by whichever thread codes a description first; threads that start together on
    // descriptions no one has used must all get the walk's results (and, under the thread sanitizer, no race).
    TEST( ProtocolPlan, ThreadsThatPlanTheSameDescriptionsAtOnceAgree )
    {
        // Four threads code forty records each.
        constexpr uint32_t ThreadCount = 4u;
        constexpr uint32_t RecordCount = 40u;
        std::vector< std::vector< ThreadOutcome > > outcomes( ThreadCount );
        // The latch releases the threads only once all four have arrived, so they first touch the
        // unplanned descriptions as close together as possible.
        std::latch start( ThreadCount );
        std::vector< std::thread > threads;
        for( uint32_t thread = 0u; thread < ThreadCount; ++thread )
        {
            // thread is captured by value. Each thread pushes only into its own outcomes entry, so
            // no two threads share a vector.
            threads.emplace_back( [ &, thread ]() {
                start.arrive_and_wait();
                for( uint32_t index = 0u; index < RecordCount; ++index )
                {
                    // Each thread goes through the descriptions in another order.
                    const uint32_t which = ( index + thread ) % std::size( s_threadDescriptions );
                    outcomes[ thread ].push_back(
                        codeThreadRecord( makeThreadRecord( index ), &s_threadDescriptions[ which ] ) );
                }
            } );
        }
        for( std::thread& thread : threads )
        {
            // All threads must have joined before their outcomes are read.
            thread.join();
        }
        for( uint32_t thread = 0u; thread < ThreadCount; ++thread )
        {
            for( uint32_t index = 0u; index < RecordCount; ++index )
            {
                const uint32_t which = ( index + thread ) % std::size( s_threadDescriptions );
                // Each description coded in the threads must now have a plan.
                ASSERT_TRUE( protocol::hasMessagePlan( &s_threadDescriptions[ which ] ) );
                // A stack copy, which the codec walks, gives the expected result. Rebuilding the
                // record from the same index gives the same input the thread used.
                const ProtocolMessageTypeDescription walked = s_threadDescriptions[ which ];
                const ThreadOutcome expected = codeThreadRecord( makeThreadRecord( index ), &walked );
                const ThreadOutcome& actual = outcomes[ thread ][ index ];
                ASSERT_EQ( expected.bytes, actual.bytes ) << thread << " " << index;
                ASSERT_EQ( expected.bitCount, actual.bitCount ) << thread << " " << index;
                ASSERT_EQ( expected.readBack, actual.readBack ) << thread << " " << index;
                ASSERT_EQ( expected.readResult, actual.readResult ) << thread << " " << index;
            }
        }
    }

    // A message need not start on a word boundary: after every number of bits already in the stream (0 to 130),
    // the planned description writes and reads what the walked one does.
    TEST( ProtocolPlan, AgreesWithTheWalkAfterAnyNumberOfBits )
    {
        // Shared test descriptions, local plan-only ones and made-coder ones, all compared against
        // walks of their copies.
        const ProtocolMessageTypeDescription* const descriptions[] = {
            &ScalarRecordDescription,    &QuantizedRecordDescription, &ArrayRecordDescription,
            &MixedRecordDescription,     &s_threadDescriptions[ 0 ],  &s_threadDescriptions[ 1 ],
            &s_edgeRunDescription,       &s_sharedBytesDescription,   &GeneratedMixedRecordDescription,
            &s_generatedEdgeDescription, &s_generatedSharedDescription, &s_generatedShapesDescription,
        };
        // The seed is fixed, so each description and prefix gets the same random source on every
        // run.
        std::mt19937 random( 4041u );
        for( const ProtocolMessageTypeDescription* pDescription : descriptions )
        {
            const ProtocolMessageTypeDescription walked = *pDescription;
            // Prefixes of 0 to 130 bits reach every start offset within a 64-bit word at least
            // twice.
            for( uint64_t prefix = 0u; prefix <= 130u; ++prefix )
            {
                // A record read from random bytes is one the writer can send.
                std::vector< uint8_t > source( 256u );
                for( uint8_t& byte : source )
                {
                    byte = uint8_t( random() );
                }
                // The read's result is not checked, and the record is used as it comes out, with 0
                // in any byte the read leaves untouched.
                const ReadOutcome read = readFrom( source, source.size() * 8u, &walked, 0u );
                std::vector< uint8_t > outcomes[ 2 ];
                uint64_t positions[ 2 ] = {};
                for( int form = 0; form < 2; ++form )
                {
                    // The buffer is 300 bytes of 0x3C, but the writer opens only 280 of them, so
                    // bytes 280..299 must stay 0x3C on both forms.
                    outcomes[ form ].assign( 300u, 0x3Cu );
                    BitWriteStream writer;
                    writer.open( outcomes[ form ].data(), 280u );
                    for( uint64_t bit = 0u; bit < prefix; ++bit )
                    {
                        // The prefix bits follow the pattern 1, 0, 0, so a message written at a
                        // shifted start shows up in the bytes.
                        writer.writeBits( bit % 3u == 0u ? 1u : 0u, 1u );
                    }
                    // Form 0 codes through the static description, by plan or made coder; form 1
                    // codes through the copy, which is walked.
                    protocol::writeMessageToBitStream( &writer, read.record.data(), form == 0 ? pDescription : &walked );
                    positions[ form ] = writer.getBitPosition();
                }
                // The full 300-byte buffers are compared, including the bytes beyond the stream.
                ASSERT_EQ( outcomes[ 1 ], outcomes[ 0 ] ) << pDescription->pName << " after " << prefix;
                ASSERT_EQ( positions[ 1 ], positions[ 0 ] ) << pDescription->pName << " after " << prefix;
                // Read back from the same place, with the bytes cut right after the message.
                std::vector< uint8_t > records[ 2 ];
                for( int form = 0; form < 2; ++form )
                {
                    // Pre-filled with 0x77, so any byte the two reads leave untouched differently
                    // shows up.
                    records[ form ].assign( pDescription->cppTypeSize, 0x77u );
                    BitReadStream reader;
                    // Both forms read the bytes written by form 0, bounded exactly at the message
                    // end, so a read that wants even one more bit fails.
                    reader.openBits( outcomes[ 0 ].data(), positions[ 0 ] );
                    for( uint64_t bit = 0u; bit < prefix; ++bit )
                    {
                        // Skips the prefix so the message is read from the bit it was written at.
                        reader.readBits( 1u );
                    }
                    ASSERT_TRUE( protocol::readMessageFromBitStream( records[ form ].data(), &reader,
                                                                     form == 0 ? pDescription : &walked ) );
                    // Each read must end exactly where the write ended.
                    ASSERT_EQ( positions[ 0 ], reader.getBitPosition() );
                }
                ASSERT_EQ( records[ 1 ], records[ 0 ] ) << pDescription->pName << " after " << prefix;
            }
        }
    }

    TEST( ProtocolPlan, StaticDescriptionsArePlannedOthersWalked )
    {
        // The shared test descriptions have plans, while a copy with the same contents does not.
        // The codec therefore tells them apart by the object, not by its contents.
        EXPECT_TRUE( protocol::hasMessagePlan( &MixedRecordDescription ) );
        EXPECT_TRUE( protocol::hasMessagePlan( &JoinGameDataDescription ) );
        const ProtocolMessageTypeDescription copy = MixedRecordDescription;
        EXPECT_FALSE( protocol::hasMessagePlan( &copy ) );
    }

    // Made coders are found for the descriptions that registered them, and only for those; a made description
    // also keeps its plan, which codes what the made coder leaves to it.
    TEST( ProtocolPlan, MadeCodersServeTheDescriptionsTheyWereMadeFor )
    {
        // Each of these descriptions is expected to have both a made coder and a plan.
        for( const ProtocolMessageTypeDescription* pDescription :
             { &ScalarRecordDescription, &QuantizedRecordDescription, &ArrayRecordDescription,
               &GeneratedMixedRecordDescription, &s_generatedEdgeDescription, &s_generatedSharedDescription,
               &s_generatedShapesDescription } )
        {
            EXPECT_TRUE( protocol::hasGeneratedCoder( pDescription ) ) << pDescription->pName;
            EXPECT_TRUE( protocol::hasMessagePlan( pDescription ) ) << pDescription->pName;
            const ProtocolMessageTypeDescription copy = *pDescription;
            // A copy is not found, so a registration is tied to the description object itself.
            EXPECT_FALSE( protocol::hasGeneratedCoder( &copy ) ) << pDescription->pName;
        }
        // These two have plans, as the test above expects, but no made coder.
        EXPECT_FALSE( protocol::hasGeneratedCoder( &MixedRecordDescription ) );
        EXPECT_FALSE( protocol::hasGeneratedCoder( &JoinGameDataDescription ) );
    }

    // A coder made from one field table must never code a description that holds another.
    TEST( ProtocolPlanDeathTest, AMadeCoderOfAnotherFieldTableEndsTheProcess )
    {
        // A one-field table that differs from the one ScalarRecordDescription was made from. It is
        // static, so it outlives the registration call.
        static constexpr ProtocolMessageFieldDescription s_otherFields[] = {
            QUOR_PROTOCOL_FIELD( ScalarRecord, flag, Bool ),
        };
        // A coder whose entries are both null. The test expects the process to end before the
        // coder is ever used.
        static const GeneratedMessageCoder s_coder = { nullptr, nullptr };
        // The registration must exit with code 1. The empty pattern accepts any message on stderr.
        EXPECT_EXIT( protocol::registerGeneratedCoder( &ScalarRecordDescription, s_otherFields, 1u, &s_coder ),
                     testing::ExitedWithCode( 1 ), "" );
    }

    // Random records of every shape, written into buffers of every size up to the message's own, and read back from
    // every truncation and from bytes with flipped bits. The made coder of the same record writes the plan's bits.
    TEST( ProtocolPlan, AgreesWithTheWalkOnEveryCut )
    {
        ASSERT_TRUE( protocol::hasMessagePlan( &MixedRecordDescription ) );
        ASSERT_TRUE( protocol::hasGeneratedCoder( &GeneratedMixedRecordDescription ) );
        // Both the plan-only and the made-coder mixed descriptions are checked, each against a
        // walk of its own copy.
        for( const ProtocolMessageTypeDescription* pMixed : { &MixedRecordDescription, &GeneratedMixedRecordDescription } )
        {
            const ProtocolMessageTypeDescription walkedMixed = *pMixed;
            // Reseeded for each description, so both see the same 16 records.
            std::mt19937 random( 40u );
            for( int round = 0; round < 16; ++round )
            {
                MixedRecord record = makeRandomMixedRecord( &random );
                // Rounds 3, 7, 11 and 15 get an item count the writer refuses.
                if( round % 4 == 3 )
                {
                    record.itemCount = 5u;  // above the capacity: the writer refuses the record
                }
                // Both paths must agree on the size, including InvalidMessageBitSize for a refused
                // record.
                const uint64_t bitSize = protocol::computeMessageBitSize( &record, pMixed );
                ASSERT_EQ( protocol::computeMessageBitSize( &record, &walkedMixed ), bitSize );
                if( bitSize == protocol::InvalidMessageBitSize )
                {
                    // A refused record is only written into a large buffer. The second call also
                    // holds the made coder to the plan-only description.
                    expectSameWrite( &record, pMixed, &walkedMixed, 4096u );
                    expectSameWrite( &record, pMixed, &MixedRecordDescription, 4096u );
                    continue;
                }
                // Capacities from 0 up to 9 bits past the size cover every cut of the write, plus
                // some spare room.
                for( uint64_t capacity = 0u; capacity <= bitSize + 9u; ++capacity )
                {
                    expectSameWrite( &record, pMixed, &walkedMixed, capacity );
                }
                // At the exact size, the path under test must also match MixedRecordDescription
                // itself, so the made coder writes the plan's bits.
                expectSameWrite( &record, pMixed, &MixedRecordDescription, bitSize );

                // A message of exactly bitSize bits, which feeds the read checks below.
                const WriteOutcome written = writeInto( &record, pMixed, bitSize );
                // Every prefix of the message, from empty to whole. The fill changes with each
                // round.
                for( uint64_t bitCount = 0u; bitCount <= bitSize; ++bitCount )
                {
                    expectSameRead( written.bytes, bitCount, pMixed, &walkedMixed, uint8_t( round ) );
                }
                std::vector< uint8_t > flipped = written.bytes;
                for( int flip = 0; flip < 20; ++flip )
                {
                    // Flips one random bit within the message's bytes. The flips accumulate over
                    // the 20 steps, so later reads see several flipped bits.
                    flipped[ random() % ( ( bitSize + 7u ) / 8u ) ] ^= uint8_t( 1u << ( random() % 8u ) );
                    expectSameRead( flipped, bitSize, pMixed, &walkedMixed, 0x5Au );
                }
            }
        }
    }

    // Variable-length values of one to seven groups (more than five is malformed), whole and cut short, after 0 to
    // 9 bits of something else.
    TEST( ProtocolPlan, MadeVarUIntsAgreeWithTheWalk )
    {
        // The made coder must be present; otherwise this test would compare the walk with itself.
        ASSERT_TRUE( protocol::hasGeneratedCoder( &VarUIntRecordDescription ) );
        const ProtocolMessageTypeDescription walked = VarUIntRecordDescription;
        std::mt19937 random( 4043u );
        // Groups 6 and 7 exceed the five that are well formed, so both paths must reject them
        // alike.
        for( uint32_t groups = 1u; groups <= 7u; ++groups )
        {
            for( uint32_t prefix = 0u; prefix < 10u; ++prefix )
            {
                std::vector< uint8_t > bytes( 10u, 0u );
                BitWriteStream writer;
                writer.open( bytes.data(), bytes.size() );
                // A prefix of 0 writes no bits, and the message then starts on the byte boundary.
                writer.writeBits( random(), prefix );
                for( uint32_t group = 0u; group < groups; ++group )
                {
                    // Each group is 8 bits, with the high bit set on all but the last. Three
                    // groups, for example, give 0x80|a, 0x80|b, c.
                    writer.writeBits( ( group + 1u < groups ? 0x80u : 0u ) | ( random() & 0x7Fu ), 8u );
                }
                // Every cut from just after the prefix to the end of the last group. The worst
                // case, 9 + 56 = 65 bits, fits in the 80-bit buffer.
                for( uint64_t bitCount = prefix; bitCount <= writer.getBitPosition(); ++bitCount )
                {
                    // Form 0 bounds the stream at the cut. Form 1 opens all 80 bits, where the
                    // bytes past the last group are still zero.
                    for( int form = 0; form < 2; ++form )
                    {
                        std::vector< uint8_t > records[ 2 ];
                        bool results[ 2 ] = {};
                        uint64_t positions[ 2 ] = {};
                        for( int which = 0; which < 2; ++which )
                        {
                            // Pre-filled with 0x33, so bytes left untouched by a failed read
                            // compare too.
                            records[ which ].assign( sizeof( VarUIntRecord ), 0x33u );
                            BitReadStream reader;
                            reader.openBits( bytes.data(), form == 0 ? bitCount : bytes.size() * 8u );
                            // Skips the prefix so each read starts where the value was written.
                            reader.readBits( prefix );
                            results[ which ] = protocol::readMessageFromBitStream(
                                records[ which ].data(), &reader, which == 0 ? &VarUIntRecordDescription : &walked );
                            positions[ which ] = reader.getBitPosition();
                        }
                        ASSERT_EQ( results[ 1 ], results[ 0 ] ) << groups << " groups, " << bitCount << " bits";
                        ASSERT_EQ( records[ 1 ], records[ 0 ] ) << groups << " groups, " << bitCount << " bits";
                        ASSERT_EQ( positions[ 1 ], positions[ 0 ] ) << groups << " groups, " << bitCount << " bits";
                    }
                }
            }
        }
    }

    // The one-run records of made coders, cut at every length and written into every capacity around their size,
    // after a few bits already in the stream.
    TEST( ProtocolPlan, MadeRunsAgreeWithTheWalkOnEveryCut )
    {
        // A fixed seed, so each description sees the same eight records on every run.
        std::mt19937 random( 4042u );
        for( const ProtocolMessageTypeDescription* pDescription :
             { &ScalarRecordDescription, &QuantizedRecordDescription, &ArrayRecordDescription,
               &s_generatedEdgeDescription, &s_generatedSharedDescription, &s_generatedShapesDescription } )
        {
            const ProtocolMessageTypeDescription walked = *pDescription;
            for( int round = 0; round < 8; ++round )
            {
                // 64 random bytes, 512 bits, as the source for a walked read.
                std::vector< uint8_t > source( 64u );
                for( uint8_t& byte : source )
                {
                    byte = uint8_t( random() );
                }
                // A record read by the walk from random bytes, so it is one the writer can send.
                const ReadOutcome read = readFrom( source, source.size() * 8u, &walked, 0u );
                const uint64_t bitSize = protocol::computeMessageBitSize( read.record.data(), &walked );
                // Capacities up to 130 bits past the size, so the write ends at many offsets
                // within a word.
                for( uint64_t capacity = 0u; capacity <= bitSize + 130u; ++capacity )
                {
                    expectSameWrite( read.record.data(), pDescription, &walked, capacity );
                }
                // Written with 64 spare bits, so the later cuts run past the message end into the
                // 0xA5 pattern the writer left alone.
                const WriteOutcome written = writeInto( read.record.data(), pDescription, bitSize + 64u );
                for( uint64_t bitCount = 0u; bitCount <= bitSize + 64u; ++bitCount )
                {
                    // The fill changes with each round, so leftover record bytes differ between
                    // rounds.
                    expectSameRead( written.bytes, bitCount, pDescription, &walked, uint8_t( round ) );
                }
            }
        }
    }

    // The other test records, on random bytes.
    TEST( ProtocolPlan, AgreesWithTheWalkOnRandomBytes )
    {
        // Includes optional, repeated, text and enum records, as well as s_shapesDescription,
        // which reaches ShapesRecord's field table through the plan alone.
        const ProtocolMessageTypeDescription* const descriptions[] = {
            &ScalarRecordDescription,    &OptionalRecordDescription, &RepeatedRecordDescription,
            &TextRecordDescription,      &EnumRecordDescription,     &UnfilledEnumRecordDescription,
            &QuantizedRecordDescription, &VarUIntRecordDescription,  &ArrayRecordDescription,
            &AccountIdDescription,       &JoinGameDataDescription,   &s_edgeRunDescription,
            &s_sharedBytesDescription,   &GeneratedMixedRecordDescription, &s_generatedEdgeDescription,
            &s_generatedSharedDescription, &s_generatedShapesDescription, &s_shapesDescription,
        };
        std::mt19937 random( 4040u );
        for( const ProtocolMessageTypeDescription* pDescription : descriptions )
        {
            // Every description listed here is expected to have a plan before it is compared with
            // its copy.
            ASSERT_TRUE( protocol::hasMessagePlan( pDescription ) ) << pDescription->pName;
            const ProtocolMessageTypeDescription walked = *pDescription;
            for( int round = 0; round < 300; ++round )
            {
                // 0 to 63 bytes, empty input included.
                std::vector< uint8_t > bytes( random() % 64u );
                for( uint8_t& byte : bytes )
                {
                    // About a third of the bytes are zero.
                    byte = uint8_t( random() % 3u == 0u ? 0u : random() );
                }
                // Cuts 0 to 7 bits off the last byte. Five bytes with a draw of 3, for example,
                // give 37 bits; empty input gives 0 bits.
                const uint64_t bitCount = bytes.size() * 8u - ( bytes.empty() ? 0u : random() % 8u );
                expectSameRead( bytes, bitCount, pDescription, &walked, uint8_t( round ) );

                // What was read, written back into buffers too small and large enough.
                const ReadOutcome read = readFrom( bytes, bitCount, pDescription, 0u );
                // A capacity of 0 to 299 bits, often smaller than the message.
                expectSameWrite( read.record.data(), pDescription, &walked, random() % 300u );
                // A large capacity, for a write that can run to the end.
                expectSameWrite( read.record.data(), pDescription, &walked, 4096u );
                // Both paths must give the same size for whatever record was read, including an
                // invalid size.
                ASSERT_EQ( protocol::computeMessageBitSize( read.record.data(), &walked ),
                           protocol::computeMessageBitSize( read.record.data(), pDescription ) );
            }
        }
    }
}  // namespace quor
