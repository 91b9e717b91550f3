#pragma once

#include "base/sources/global/bit_read_write_stream.h"
#include "protocol/sources/global/protocol_element_access.h"
#include "protocol/sources/global/protocol_message_description.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

// Code made per message type. The codec runs any description from a plan, which it interprets value by value; for
// the hot messages an owner can instead have the compiler make the coder from the field table, with every width,
// record offset and bit position a constant. The wire form, the stored values, the stream's state afterwards and the
// trace lines stay exactly the codec's: the made coder handles runs of fixed-width values itself, codes every other
// field through the codec's own field code, and where anything is not plain (a run without room, a short stream, a
// refused count, a malformed value) it starts the message again through the plan, which then does what it always
// does. Owners keep calling protocol::writeMessageToBitStream / readMessageFromBitStream; the codec finds the made
// coder in the description's plan slot.
//
// Declaring one (in the owner's source file; the field table is constexpr instead of constinit const):
//
//     constexpr ProtocolMessageFieldDescription s_positionFields[] = { ... };
//     constinit const ProtocolMessageTypeDescription s_positionDescription =
//         protocol::makeMessageTypeDescription< Position >( "Position", s_positionFields );
//
//     constexpr ProtocolMessageEnumValueDescription s_kindValues[] = { ... };
//     constexpr ProtocolMessageTypeDescription s_kindDescription =   // constexpr: its bit count is read below
//         protocol::makeEnumTypeDescription< Kind >( "Kind", s_kindValues, 2u );
//
//     constexpr ProtocolMessageFieldDescription s_entityFields[] = {
//         QUOR_PROTOCOL_FIELD( Entity, id, UInt32 ),
//         protocol::withEnumBitCount( QUOR_PROTOCOL_FIELD( Entity, kind, Enum, &s_kindDescription ) ),
//         QUOR_PROTOCOL_FIELD( Entity, position, Message, &s_positionDescription ) };
//     constinit const ProtocolMessageTypeDescription EntityDescription =
//         protocol::makeMessageTypeDescription< Entity >( "Entity", s_entityFields );
//     QUOR_PROTOCOL_GENERATED_CODER( EntityDescription, s_entityFields,
//                                    QUOR_PROTOCOL_GENERATED_NESTED( s_positionDescription, s_positionFields ) );
//
// A nested record that travels exactly once is coded in line when its description and field table are listed as
// nested; any other nested record goes through the codec's field code.
namespace quor
{
    // The two entry points of a made coder; the codec calls them for a non-null record.
    struct GeneratedMessageCoder
    {
        void ( *write )( BitWriteStream* pStream, const uint8_t* pRecord );
        bool ( *read )( uint8_t* pRecord, BitReadStream* pStream );
    };

    namespace protocol
    {
        // Called before main by QUOR_PROTOCOL_GENERATED_CODER. A description that does not hold the field table
        // the coder was made from is a broken program: the process ends with exit code 1.
        void registerGeneratedCoder( const ProtocolMessageTypeDescription* pDescription,
                                     const ProtocolMessageFieldDescription* pFields, uint64_t fieldCount,
                                     const GeneratedMessageCoder* pCoder );

        // True when the codec runs the description through a made coder.
        bool hasGeneratedCoder( const ProtocolMessageTypeDescription* pDescription );

        // An Enum field with its enum's bit count filled in when the table is made (the enum's description must be
        // constexpr), for constant tables that no ProtocolEnumFieldSetup can change.
        consteval ProtocolMessageFieldDescription withEnumBitCount( ProtocolMessageFieldDescription field )
        {
            if( field.type == ProtocolMessageFieldType_Enum && field.pTypeDescription != nullptr )
            {
                field.quantizationBitCount = field.pTypeDescription->enumBitCount;
            }
            return field;
        }

        namespace detail
        {
            // The codec as it runs without a made coder: the plan, or the walk.
            void writeMessageByPlan( BitWriteStream* pStream, const void* pMessage,
                                     const ProtocolMessageTypeDescription* pDescription );
            bool readMessageByPlan( void* pMessage, BitReadStream* pStream,
                                    const ProtocolMessageTypeDescription* pDescription );
            // One field of the record at pRecord, as the walk codes it. False when the walk would stop or the
            // stream overflowed (the reader traces nothing: the message is read again through the plan).
            bool writeGeneratedField( BitWriteStream* pStream, const uint8_t* pRecord,
                                      const ProtocolMessageFieldDescription& field );
            bool readGeneratedField( BitReadStream* pStream, uint8_t* pRecord,
                                     const ProtocolMessageFieldDescription& field );

            enum GeneratedOpCode : uint8_t
            {
                GeneratedOp_Field,     // a whole field through the codec's field code
                GeneratedOp_Unsigned,  // bitCount low bits of a storeSize-byte value
                GeneratedOp_Bool,      // one bit: the value is not zero
                GeneratedOp_Signed,    // a sign bit, then the low bitCount - 1 bits
                GeneratedOp_Zero,      // no bits; the reader stores 0
                GeneratedOp_VarUInt,   // groups of 7 bits behind a "more" bit
                GeneratedOp_Optional,  // a presence bit, then the childCount operations after it when present
                GeneratedOp_Repeated,  // a 16-bit count, then the childCount operations after it per element
            };

            struct GeneratedOp
            {
                GeneratedOpCode code;
                uint8_t storeSize;
                uint8_t bitCount;
                // A value: in the record of its level; a field: of the record its field's offset counts from; a
                // group: of its first element.
                uint64_t offset;
                uint64_t position;     // a value: of its first bit from the start of its run
                uint64_t sizeOffset;   // a group: of the presence byte or the u32 count
                uint64_t capacity;     // Repeated: of the array
                uint64_t elementSize;  // Repeated: the stride, 0 for records (their description's size)
                uint64_t childCount;   // a group: the operations of one element, which follow it
                const ProtocolMessageFieldDescription* pField;
            };

            struct GeneratedFieldTable
            {
                const ProtocolMessageTypeDescription* pDescription;
                const ProtocolMessageFieldDescription* pFields;
                uint64_t fieldCount;
            };

            // Bounds on what is made in line: larger arrays and deeper records go through the field code.
            constexpr uint64_t MaxGeneratedArrayElements = 64u;
            constexpr uint32_t MaxGeneratedDepth = 8u;

            constexpr bool isFixedValueType( ProtocolMessageFieldType type )
            {
                return type == ProtocolMessageFieldType_Bool || type == ProtocolMessageFieldType_Float32 ||
                       ( type >= ProtocolMessageFieldType_SInt8 && type <= ProtocolMessageFieldType_UInt64 ) ||
                       type == ProtocolMessageFieldType_Enum || type == ProtocolMessageFieldType_QuantizedSInt ||
                       type == ProtocolMessageFieldType_QuantizedUInt;
            }

            constexpr bool isByteValueField( const ProtocolMessageFieldDescription& field )
            {
                return ( field.type == ProtocolMessageFieldType_UInt8 || field.type == ProtocolMessageFieldType_SInt8 ) &&
                       ( field.cppType == ProtocolMessageFieldCppType_UInt8 ||
                         field.cppType == ProtocolMessageFieldCppType_SInt8 );
            }

            // One value of a field, at offset; false for a field whose values are not coded in line.
            constexpr bool makeGeneratedValue( const ProtocolMessageFieldDescription& field, uint64_t offset,
                                               GeneratedOp* pOp )
            {
                if( !suitsCppType( field.type, field.cppType ) )
                {
                    return false;
                }
                GeneratedOp op = {};
                op.offset = offset;
                if( field.type == ProtocolMessageFieldType_VarUInt )
                {
                    op.code = GeneratedOp_VarUInt;
                    op.storeSize = 4u;
                    *pOp = op;
                    return true;
                }
                if( !isFixedValueType( field.type ) )
                {
                    return false;
                }
                op.storeSize = CppTypeValueSizes[ field.cppType ];
                const uint64_t quantized = field.quantizationBitCount < MaxQuantizedIntBitCount
                                               ? field.quantizationBitCount
                                               : MaxQuantizedIntBitCount;
                switch( field.type )
                {
                case ProtocolMessageFieldType_Bool:
                    op.code = GeneratedOp_Bool;
                    op.bitCount = 1u;
                    break;
                case ProtocolMessageFieldType_QuantizedSInt:
                    op.code = GeneratedOp_Signed;
                    op.bitCount = uint8_t( quantized );
                    break;
                case ProtocolMessageFieldType_QuantizedUInt:
                case ProtocolMessageFieldType_Enum:
                    op.code = GeneratedOp_Unsigned;
                    op.bitCount = uint8_t( quantized );
                    break;
                default:  // these types pair only with the cppType of the same number
                    op.code = GeneratedOp_Unsigned;
                    op.bitCount = uint8_t( CppTypeValueSizes[ field.type ] * 8u );
                    break;
                }
                if( op.bitCount == 0u )
                {
                    op.code = GeneratedOp_Zero;
                }
                *pOp = op;
                return true;
            }

            // The listed table of a nested record with fields, or count when it is not listed.
            constexpr uint64_t findGeneratedNested( const ProtocolMessageFieldDescription& field,
                                                    const GeneratedFieldTable* pNested, uint64_t nestedCount )
            {
                uint64_t found = nestedCount;
                for( uint64_t nested = 0u; nested < nestedCount; ++nested )
                {
                    if( pNested[ nested ].pDescription == field.pTypeDescription && pNested[ nested ].fieldCount != 0u )
                    {
                        found = nested;
                    }
                }
                return found;
            }

            constexpr uint64_t flattenGeneratedFields( GeneratedOp* pOps, uint64_t opCount,
                                                       const GeneratedFieldTable& table,
                                                       const GeneratedFieldTable* pNested, uint64_t nestedCount,
                                                       uint64_t base, uint32_t depth );

            // The operations of one element of a field at offset (a value or a listed record); false when the
            // element is not coded in line. Answers the new count in *pOpCount.
            constexpr bool flattenGeneratedElement( GeneratedOp* pOps, uint64_t* pOpCount,
                                                    const ProtocolMessageFieldDescription& field,
                                                    const GeneratedFieldTable* pNested, uint64_t nestedCount,
                                                    uint64_t offset, uint32_t depth )
            {
                if( field.type == ProtocolMessageFieldType_Message )
                {
                    const uint64_t found = findGeneratedNested( field, pNested, nestedCount );
                    if( field.cppType != ProtocolMessageFieldCppType_Message || found == nestedCount ||
                        depth >= MaxGeneratedDepth )
                    {
                        return false;
                    }
                    *pOpCount =
                        flattenGeneratedFields( pOps, *pOpCount, pNested[ found ], pNested, nestedCount, offset, depth + 1u );
                    return true;
                }
                GeneratedOp op = {};
                if( !makeGeneratedValue( field, offset, &op ) )
                {
                    return false;
                }
                if( pOps != nullptr )
                {
                    pOps[ *pOpCount ] = op;
                }
                ++*pOpCount;
                return true;
            }

            // The operations of a field table, nested records listed in pNested laid in at their offsets. Answers
            // their count; fills pOps when it is given.
            constexpr uint64_t flattenGeneratedFields( GeneratedOp* pOps, uint64_t opCount,
                                                       const GeneratedFieldTable& table,
                                                       const GeneratedFieldTable* pNested, uint64_t nestedCount,
                                                       uint64_t base, uint32_t depth )
            {
                for( uint64_t index = 0u; index < table.fieldCount; ++index )
                {
                    const ProtocolMessageFieldDescription& field = table.pFields[ index ];
                    const uint64_t offset = base + field.offsetInBytes;
                    const uint64_t before = opCount;
                    switch( field.repetition )
                    {
                    case ProtocolMessageFieldRepetition_Fixed:
                    {
                        // A fixed array of values or records: each element in line.
                        const bool isValue = isFixedValueType( field.type );
                        const uint64_t limit =
                            isValue ? MaxGeneratedArrayElements : ( field.maxElementCount == 1u ? 1u : 0u );
                        if( field.maxElementCount > limit ||
                            ( field.type == ProtocolMessageFieldType_VarUInt && field.maxElementCount != 1u ) )
                        {
                            break;
                        }
                        const uint64_t stride = isValue ? CppTypeValueSizes[ field.cppType ] : 0u;
                        bool made = true;
                        for( uint64_t element = 0u; made && element < field.maxElementCount; ++element )
                        {
                            made = flattenGeneratedElement( pOps, &opCount, field, pNested, nestedCount,
                                                            offset + element * stride, depth );
                        }
                        if( made )
                        {
                            continue;
                        }
                        opCount = before;
                        break;
                    }
                    case ProtocolMessageFieldRepetition_Optional:
                    case ProtocolMessageFieldRepetition_Repeated:
                    {
                        const bool isRepeated = field.repetition == ProtocolMessageFieldRepetition_Repeated;
                        // Bytes stored as bytes are moved in one piece by the field code.
                        if( ( isRepeated && ( isByteValueField( field ) ||
                                              field.maxElementCount > MaxRepeatedElementCount ) ) ||
                            ( !isRepeated && field.maxElementCount != 1u ) )
                        {
                            break;
                        }
                        ++opCount;
                        if( !flattenGeneratedElement( pOps, &opCount, field, pNested, nestedCount, 0u, depth ) )
                        {
                            opCount = before;
                            break;
                        }
                        if( pOps != nullptr )
                        {
                            GeneratedOp group = {};
                            group.code = isRepeated ? GeneratedOp_Repeated : GeneratedOp_Optional;
                            group.offset = offset;
                            group.sizeOffset = base + field.sizeOffsetInBytes;
                            group.capacity = field.maxElementCount;
                            group.elementSize = field.type == ProtocolMessageFieldType_Message
                                                    ? 0u
                                                    : CppTypeValueSizes[ field.cppType ];
                            group.childCount = opCount - before - 1u;
                            group.pField = &field;
                            pOps[ before ] = group;
                        }
                        continue;
                    }
                    default:
                        break;
                    }
                    if( pOps != nullptr )
                    {
                        GeneratedOp op = {};
                        op.code = GeneratedOp_Field;
                        op.offset = base;
                        op.pField = &field;
                        pOps[ opCount ] = op;
                    }
                    ++opCount;
                }
                return opCount;
            }

            // True when a table (or a listed nested one) holds an Enum field without its bit count: in a constant
            // table nothing fills it in later, and it would travel as nothing.
            constexpr bool hasUnfilledEnumField( const GeneratedFieldTable* pTables, uint64_t tableCount )
            {
                for( uint64_t table = 0u; table < tableCount; ++table )
                {
                    for( uint64_t index = 0u; index < pTables[ table ].fieldCount; ++index )
                    {
                        const ProtocolMessageFieldDescription& field = pTables[ table ].pFields[ index ];
                        if( field.type == ProtocolMessageFieldType_Enum && field.quantizationBitCount == 0u )
                        {
                            return true;
                        }
                    }
                }
                return false;
            }

            constexpr bool isGeneratedRunValue( GeneratedOpCode code )
            {
                return code == GeneratedOp_Unsigned || code == GeneratedOp_Bool || code == GeneratedOp_Signed ||
                       code == GeneratedOp_Zero;
            }

            // The first operation at or after first that is not a run's value, or end: the end of a run.
            template< uint64_t OpCount >
            constexpr uint64_t findGeneratedRunEnd( const std::array< GeneratedOp, OpCount >& ops, uint64_t first,
                                                    uint64_t end )
            {
                while( first < end && isGeneratedRunValue( ops[ first ].code ) )
                {
                    ++first;
                }
                return first;
            }

            // Each value's bit position in its run, for the operations of one level from first to end.
            template< uint64_t OpCount >
            constexpr void placeGeneratedRuns( std::array< GeneratedOp, OpCount >& ops, uint64_t first, uint64_t end )
            {
                uint64_t position = 0u;
                while( first < end )
                {
                    GeneratedOp& op = ops[ first ];
                    if( isGeneratedRunValue( op.code ) )
                    {
                        op.position = position;
                        position += op.bitCount;
                        ++first;
                        continue;
                    }
                    position = 0u;
                    if( op.code == GeneratedOp_Optional || op.code == GeneratedOp_Repeated )
                    {
                        placeGeneratedRuns( ops, first + 1u, first + 1u + op.childCount );
                        first += op.childCount;
                    }
                    ++first;
                }
            }

            // The high 64 bits of high:low shifted left by count (0 to 63): one double shift on x86-64, where the
            // compiler cannot tell that count stays below 64.
            [[gnu::always_inline]] inline uint64_t shiftLeftAcross( uint64_t high, uint64_t low, uint32_t count )
            {
#if defined( __x86_64__ )
                __asm__( "shldq %%cl, %1, %0" : "+r"( high ) : "r"( low ), "c"( count ) : "cc" );
                return high;
#else
                return count == 0u ? high : ( high << count ) | ( low >> ( 64u - count ) );
#endif
            }

            constexpr uint64_t lowBitMask( uint32_t bitCount )
            {
                return bitCount >= 64u ? ~uint64_t( 0u ) : ( uint64_t( 1u ) << bitCount ) - 1u;
            }

            // One value of a run: its code, bytes in the record, bits, record offset and position in the run.
            template< GeneratedOpCode Code, uint32_t StoreSize, uint32_t Bits, uint64_t Offset, uint64_t Position >
            struct GeneratedValue
            {
                static constexpr GeneratedOpCode code = Code;
                static constexpr uint32_t storeSize = StoreSize;
                static constexpr uint32_t bitCount = Bits;
                static constexpr uint64_t offset = Offset;
                static constexpr uint64_t position = Position;
            };

            // The value's wire bits, in the low bitCount bits.
            template< typename Op >
            [[gnu::always_inline]] inline uint64_t loadGeneratedWireBits( const uint8_t* pRecord )
            {
                const uint64_t value = loadUnsignedOfSize( pRecord + Op::offset, Op::storeSize );
                if constexpr( Op::code == GeneratedOp_Bool )
                {
                    return value != 0u ? 1u : 0u;
                }
                else if constexpr( Op::code == GeneratedOp_Signed )
                {
                    constexpr uint32_t unused = 64u - 8u * Op::storeSize;
                    const uint64_t extended = uint64_t( int64_t( value << unused ) >> unused );
                    return ( ( extended >> 63u ) << ( Op::bitCount - 1u ) ) |
                           ( extended & lowBitMask( Op::bitCount - 1u ) );
                }
                else
                {
                    return value & lowBitMask( Op::bitCount );
                }
            }

            template< typename Op >
            [[gnu::always_inline]] inline void placeGeneratedValue( uint64_t* pWords, const uint8_t* pRecord )
            {
                if constexpr( Op::code != GeneratedOp_Zero )
                {
                    constexpr uint64_t word = Op::position / 64u;
                    constexpr uint32_t shift = uint32_t( Op::position % 64u );
                    constexpr uint32_t bits = Op::bitCount;
                    const uint64_t value = loadGeneratedWireBits< Op >( pRecord );
                    if constexpr( shift + bits <= 64u )
                    {
                        pWords[ word ] |= value << ( 64u - shift - bits );
                    }
                    else
                    {
                        pWords[ word ] |= value >> ( shift + bits - 64u );
                        pWords[ word + 1u ] |= value << ( 128u - shift - bits );
                    }
                }
            }

            template< typename Op >
            [[gnu::always_inline]] inline void cutGeneratedValue( uint8_t* pRecord, const uint64_t* pWords )
            {
                uint64_t value = 0u;
                if constexpr( Op::code != GeneratedOp_Zero )
                {
                    constexpr uint64_t word = Op::position / 64u;
                    constexpr uint32_t shift = uint32_t( Op::position % 64u );
                    constexpr uint32_t bits = Op::bitCount;
                    uint64_t window = pWords[ word ] << shift;
                    if constexpr( shift + bits > 64u )
                    {
                        window |= pWords[ word + 1u ] >> ( 64u - shift );
                    }
                    // A signed value's sign bit spreads over the bits above it.
                    value = Op::code == GeneratedOp_Signed ? uint64_t( int64_t( window ) >> ( 64u - bits ) )
                                                           : window >> ( 64u - bits );
                }
                storeValueOfSize( pRecord + Op::offset, Op::storeSize, value );
            }

            template< const ProtocolMessageTypeDescription& Description, const auto& Fields, typename... Nested >
            struct GeneratedCoder
            {
                static constexpr GeneratedFieldTable Table = { &Description, Fields, std::size( Fields ) };
                static constexpr GeneratedFieldTable NestedTables[] = { Nested::Table..., GeneratedFieldTable{} };
                static constexpr uint64_t OpCount =
                    flattenGeneratedFields( nullptr, 0u, Table, NestedTables, sizeof...( Nested ), 0u, 0u );
                static_assert( !hasUnfilledEnumField( &Table, 1u ) &&
                                   !hasUnfilledEnumField( NestedTables, sizeof...( Nested ) ),
                               "an Enum field of a made coder's table is wrapped in protocol::withEnumBitCount" );

                static constexpr std::array< GeneratedOp, OpCount > makeOps()
                {
                    std::array< GeneratedOp, OpCount > ops = {};
                    flattenGeneratedFields( ops.data(), 0u, Table, NestedTables, sizeof...( Nested ), 0u, 0u );
                    placeGeneratedRuns( ops, 0u, OpCount );
                    return ops;
                }
                static constexpr std::array< GeneratedOp, OpCount > Ops = makeOps();
                // Runs alone change no more of the writer's stream than its position and word copy.
                static constexpr bool IsRunsOnly = findGeneratedRunEnd( Ops, 0u, OpCount ) == OpCount;

                template< uint64_t Index >
                using Value = GeneratedValue< Ops[ Index ].code, Ops[ Index ].storeSize, Ops[ Index ].bitCount,
                                              Ops[ Index ].offset, Ops[ Index ].position >;

                // The bits of the run that starts at First.
                template< uint64_t First, uint64_t End >
                static constexpr uint64_t RunBits = Ops[ End - 1u ].position + Ops[ End - 1u ].bitCount;

                template< uint64_t First, uint64_t... Index >
                [[gnu::always_inline]] static inline void placeRun( uint64_t* pWords, const uint8_t* pRecord,
                                                                    std::integer_sequence< uint64_t, Index... > )
                {
                    ( placeGeneratedValue< Value< First + Index > >( pWords, pRecord ), ... );
                }

                template< uint64_t First, uint64_t... Index >
                [[gnu::always_inline]] static inline void cutRun( uint8_t* pRecord, const uint64_t* pWords,
                                                                  std::integer_sequence< uint64_t, Index... > )
                {
                    ( cutGeneratedValue< Value< First + Index > >( pRecord, pWords ), ... );
                }

                // The values are placed into words as if the run began on bit 0, then merged in at the stream's
                // position: the buffer's bits before and after the run stay, as with the stream's word writes.
                // False (with nothing written) where the run does not lie inside the buffer's whole words.
                template< uint64_t First, uint64_t End >
                [[gnu::always_inline]] static inline bool writeRun( BitWriteStream& stream, const uint8_t* pRecord )
                {
                    constexpr uint64_t Total = RunBits< First, End >;
                    constexpr uint64_t WordCount = ( Total + 63u ) / 64u;
                    const uint64_t start = stream.bitPosition;
                    const uint64_t wholeWords = stream.capacityInBits & ~uint64_t( 63u );
                    if( stream.overflow || start > wholeWords || wholeWords - start < Total )
                    {
                        return false;
                    }
                    if constexpr( Total != 0u )
                    {
                        uint64_t words[ WordCount + 1u ] = {};
                        placeRun< First >( words, pRecord, std::make_integer_sequence< uint64_t, End - First >() );
                        const uint32_t offset = uint32_t( start & 63u );
                        uint8_t* pWord = stream.pData + ( start >> 6u ) * 8u;
                        const uint64_t end = start + Total;
                        if( offset == 0u )
                        {
                            // A run from a word boundary (a packet's first message): its words as they are.
                            constexpr uint32_t TailBits = uint32_t( Total & 63u );
                            for( uint64_t index = 0u; index < WordCount; ++index )
                            {
                                if( TailBits == 0u || index + 1u < WordCount )
                                {
                                    bitstream::storeBigEndian64( pWord + index * 8u, words[ index ] );
                                    continue;
                                }
                                const uint64_t held = bitstream::loadBigEndian64( pWord + index * 8u );
                                const uint64_t last = words[ index ] | ( held & ( ~uint64_t( 0u ) >> TailBits ) );
                                bitstream::storeBigEndian64( pWord + index * 8u, last );
                                stream.window = last;
                            }
                            stream.windowEnd = TailBits != 0u ? end : 0u;
                            stream.bitPosition = end;
                            return true;
                        }
                        const uint64_t firstWord = start == stream.windowEnd && offset != 0u
                                                       ? stream.window
                                                       : bitstream::loadBigEndian64( pWord );
                        const uint64_t fullWords = ( offset + Total ) >> 6u;
                        const uint32_t tailBits = uint32_t( ( offset + Total ) & 63u );
                        uint64_t previous = 0u;
                        for( uint64_t index = 0u; index <= WordCount; ++index )
                        {
                            // The run's bits shifted right by the offset: one double shift per word.
                            // offset is 1 to 63 here.
                            uint64_t word = ( words[ index ] >> offset ) | ( previous << ( 64u - offset ) );
                            previous = words[ index ];
                            if( index == 0u )
                            {
                                word |= firstWord & ~( ~uint64_t( 0u ) >> offset );
                            }
                            if( index < fullWords )
                            {
                                bitstream::storeBigEndian64( pWord + index * 8u, word );
                                continue;
                            }
                            if( tailBits != 0u )
                            {
                                const uint64_t held =
                                    index == 0u ? firstWord : bitstream::loadBigEndian64( pWord + index * 8u );
                                const uint64_t last = word | ( held & ( ~uint64_t( 0u ) >> tailBits ) );
                                bitstream::storeBigEndian64( pWord + index * 8u, last );
                                stream.window = last;
                                stream.windowEnd = end;
                            }
                            else
                            {
                                stream.windowEnd = 0u;  // a word boundary: the next write reads its word anyway
                            }
                            break;
                        }
                        stream.bitPosition = end;
                    }
                    return true;
                }

                // The run's bits are taken as 64-bit words from its first bit on, and every value is cut from them.
                template< uint64_t First, uint64_t End >
                [[gnu::always_inline]] static inline bool readRun( BitReadStream& stream, uint8_t* pRecord )
                {
                    constexpr uint64_t Total = RunBits< First, End >;
                    constexpr uint64_t WordCount = ( Total + 63u ) / 64u;
                    const uint64_t start = stream.bitPosition;
                    const uint64_t size = stream.sizeInBits;
                    const uint64_t byteCount = ( size + 7u ) / 8u;
                    if( stream.overflow || start > size || size - start < Total || byteCount < 8u )
                    {
                        return false;
                    }
                    uint64_t words[ WordCount + 1u ] = {};
                    if constexpr( Total != 0u )
                    {
                        // The data's words from the run's first byte on, then each run word by one double shift.
                        const uint32_t shift = uint32_t( start & 7u );
                        const uint8_t* pFirst = stream.pData + ( start >> 3u );
                        const uint64_t available = byteCount - ( start >> 3u );
                        uint64_t data[ WordCount + 1u ];
                        if( available >= ( WordCount + 1u ) * 8u ) [[likely]]
                        {
                            for( uint64_t index = 0u; index <= WordCount; ++index )
                            {
                                data[ index ] = bitstream::loadBigEndian64( pFirst + index * 8u );
                            }
                        }
                        else
                        {
                            // Near the data's end: a word that starts in its last eight bytes is taken from them
                            // (what lies beyond reads as 0 and is not used).
                            const uint64_t lastWord = bitstream::loadBigEndian64( stream.pData + byteCount - 8u );
                            for( uint64_t index = 0u; index <= WordCount; ++index )
                            {
                                const uint64_t at = index * 8u;
                                data[ index ] = at + 8u <= available ? bitstream::loadBigEndian64( pFirst + at )
                                                : at < available ? lastWord << ( ( at + 8u - available ) * 8u )
                                                                 : 0u;
                            }
                        }
                        for( uint64_t index = 0u; index < WordCount; ++index )
                        {
                            words[ index ] = shiftLeftAcross( data[ index ], data[ index + 1u ], shift );
                        }
                    }
                    cutRun< First >( pRecord, words, std::make_integer_sequence< uint64_t, End - First >() );
                    stream.bitPosition = start + Total;
                    return true;
                }

                static uint64_t getElementSize( const GeneratedOp& op )
                {
                    return op.elementSize != 0u ? op.elementSize : op.pField->pTypeDescription->cppTypeSize;
                }

                // The operations from Index to End, of the record at pRecord. False where the plan is to code the
                // message instead: a run without room, a value the stream had no room for, a refused count.
                template< uint64_t Index, uint64_t End >
                [[gnu::always_inline]] static inline bool writeFrom( BitWriteStream& stream, const uint8_t* pRecord )
                {
                    if constexpr( Index == End )
                    {
                        return true;
                    }
                    else
                    {
                        constexpr GeneratedOp Op = Ops[ Index ];
                        if constexpr( Op.code == GeneratedOp_Field )
                        {
                            return writeGeneratedField( &stream, pRecord + Op.offset, *Ops[ Index ].pField ) &&
                                   writeFrom< Index + 1u, End >( stream, pRecord );
                        }
                        else if constexpr( Op.code == GeneratedOp_VarUInt )
                        {
                            uint32_t value;
                            memcpy( &value, pRecord + Op.offset, sizeof( value ) );
                            // Groups of 7 bits from the lowest, each behind a bit that says whether another follows,
                            // written as one value where the stream has room for all of them.
                            uint32_t groupCount = 1u;
                            for( uint32_t rest = value >> 7u; rest != 0u; rest >>= 7u )
                            {
                                ++groupCount;
                            }
                            uint64_t wire = 0u;
                            for( uint32_t group = 0u; group < groupCount; ++group )
                            {
                                const uint64_t more = group + 1u < groupCount ? 0x80u : 0u;
                                wire = ( wire << 8u ) | more | ( ( value >> ( group * 7u ) ) & 0x7Fu );
                            }
                            const uint32_t bits = groupCount * 8u;
                            if( stream.overflow || stream.getRemainingBits() < bits )
                            {
                                return false;
                            }
                            stream.writeBits( wire, bits );
                            return writeFrom< Index + 1u, End >( stream, pRecord );
                        }
                        else if constexpr( Op.code == GeneratedOp_Optional )
                        {
                            constexpr uint64_t ChildEnd = Index + 1u + Op.childCount;
                            const bool present = pRecord[ Op.sizeOffset ] != 0u;
                            if( stream.overflow || stream.getRemainingBits() < 1u )
                            {
                                return false;
                            }
                            stream.writeBits( present ? 1u : 0u, 1u );
                            if( present && !writeFrom< Index + 1u, ChildEnd >( stream, pRecord + Op.offset ) )
                            {
                                return false;
                            }
                            return writeFrom< ChildEnd, End >( stream, pRecord );
                        }
                        else if constexpr( Op.code == GeneratedOp_Repeated )
                        {
                            constexpr uint64_t ChildEnd = Index + 1u + Op.childCount;
                            uint32_t count;
                            memcpy( &count, pRecord + Op.sizeOffset, sizeof( count ) );
                            // A count above the capacity is refused by the plan, as by the walk.
                            if( count > Op.capacity || stream.overflow || stream.getRemainingBits() < 16u )
                            {
                                return false;
                            }
                            stream.writeBits( count, 16u );
                            const uint64_t elementSize = getElementSize( Ops[ Index ] );
                            const uint8_t* pElement = pRecord + Op.offset;
                            for( uint32_t element = 0u; element < count; ++element, pElement += elementSize )
                            {
                                if( !writeFrom< Index + 1u, ChildEnd >( stream, pElement ) )
                                {
                                    return false;
                                }
                            }
                            return writeFrom< ChildEnd, End >( stream, pRecord );
                        }
                        else
                        {
                            constexpr uint64_t RunEnd = findGeneratedRunEnd( Ops, Index, End );
                            return writeRun< Index, RunEnd >( stream, pRecord ) &&
                                   writeFrom< RunEnd, End >( stream, pRecord );
                        }
                    }
                }

                template< uint64_t Index, uint64_t End >
                [[gnu::always_inline]] static inline bool readFrom( BitReadStream& stream, uint8_t* pRecord )
                {
                    if constexpr( Index == End )
                    {
                        return true;
                    }
                    else
                    {
                        constexpr GeneratedOp Op = Ops[ Index ];
                        if constexpr( Op.code == GeneratedOp_Field )
                        {
                            return readGeneratedField( &stream, pRecord + Op.offset, *Ops[ Index ].pField ) &&
                                   readFrom< Index + 1u, End >( stream, pRecord );
                        }
                        else if constexpr( Op.code == GeneratedOp_VarUInt )
                        {
                            uint32_t value = 0u;
                            for( uint32_t group = 0u;; ++group )
                            {
                                // More than five groups is malformed; a short stream is the plan's to report.
                                if( group == 5u || stream.overflow || stream.getRemainingBits() < 8u )
                                {
                                    return false;
                                }
                                const uint64_t bits = stream.readBits( 8u );
                                value |= uint32_t( bits & 0x7Fu ) << ( group * 7u );
                                if( ( bits & 0x80u ) == 0u )
                                {
                                    break;
                                }
                            }
                            memcpy( pRecord + Op.offset, &value, sizeof( value ) );
                            return readFrom< Index + 1u, End >( stream, pRecord );
                        }
                        else if constexpr( Op.code == GeneratedOp_Optional )
                        {
                            constexpr uint64_t ChildEnd = Index + 1u + Op.childCount;
                            if( stream.overflow || stream.getRemainingBits() < 1u )
                            {
                                return false;
                            }
                            const bool present = stream.readBits( 1u ) != 0u;
                            pRecord[ Op.sizeOffset ] = present ? 1u : 0u;
                            if( present && !readFrom< Index + 1u, ChildEnd >( stream, pRecord + Op.offset ) )
                            {
                                return false;
                            }
                            return readFrom< ChildEnd, End >( stream, pRecord );
                        }
                        else if constexpr( Op.code == GeneratedOp_Repeated )
                        {
                            constexpr uint64_t ChildEnd = Index + 1u + Op.childCount;
                            if( stream.overflow || stream.getRemainingBits() < 16u )
                            {
                                return false;
                            }
                            const uint32_t count = uint32_t( stream.readBits( 16u ) );
                            if( count > Op.capacity )
                            {
                                return false;
                            }
                            memcpy( pRecord + Op.sizeOffset, &count, sizeof( count ) );
                            const uint64_t elementSize = getElementSize( Ops[ Index ] );
                            uint8_t* pElement = pRecord + Op.offset;
                            for( uint32_t element = 0u; element < count; ++element, pElement += elementSize )
                            {
                                if( !readFrom< Index + 1u, ChildEnd >( stream, pElement ) )
                                {
                                    return false;
                                }
                            }
                            return readFrom< ChildEnd, End >( stream, pRecord );
                        }
                        else
                        {
                            constexpr uint64_t RunEnd = findGeneratedRunEnd( Ops, Index, End );
                            return readRun< Index, RunEnd >( stream, pRecord ) &&
                                   readFrom< RunEnd, End >( stream, pRecord );
                        }
                    }
                }

                // Worked on a copy of the stream, kept in registers where no field code takes its address. Where
                // the made code stops, the caller's stream is still as it was and the plan codes the message from
                // its start: it writes the same bits over what was written, and reads the same values again.
                // Flattened: the stream's own calls are inlined too, whatever else the owner's unit holds.
                [[gnu::flatten]] static void write( BitWriteStream* pStream, const uint8_t* pRecord )
                {
                    BitWriteStream stream = *pStream;
                    if( writeFrom< 0u, OpCount >( stream, pRecord ) )
                    {
                        if constexpr( !IsRunsOnly )
                        {
                            *pStream = stream;
                        }
                        else
                        {
                            // Runs alone change no more than these.
                            pStream->bitPosition = stream.bitPosition;
                            pStream->window = stream.window;
                            pStream->windowEnd = stream.windowEnd;
                        }
                        return;
                    }
                    writeMessageByPlan( pStream, pRecord, &Description );
                }

                [[gnu::flatten]] static bool read( uint8_t* pRecord, BitReadStream* pStream )
                {
                    BitReadStream stream = *pStream;
                    if( readFrom< 0u, OpCount >( stream, pRecord ) )
                    {
                        pStream->bitPosition = stream.bitPosition;  // all a successful read changes
                        return true;
                    }
                    return readMessageByPlan( pRecord, pStream, &Description );
                }

                static constexpr GeneratedMessageCoder Coder = { &write, &read };

                static void registerCoder()
                {
                    // Each nested table listed must be its description's.
                    const bool nestedMatch =
                        ( ( Nested::Table.pDescription->pFields == Nested::Table.pFields &&
                            Nested::Table.pDescription->fieldCount == Nested::Table.fieldCount ) &&
                          ... );
                    if( !nestedMatch )
                    {
                        endProcessOnBrokenDescription();
                    }
                    registerGeneratedCoder( &Description, Fields, std::size( Fields ), &Coder );
                }
            };

            template< const ProtocolMessageTypeDescription& Description, const auto& Fields >
            struct GeneratedNested
            {
                static constexpr GeneratedFieldTable Table = { &Description, Fields, std::size( Fields ) };
            };
        }

        // A static object that registers a made coder before main.
        struct GeneratedCoderSetup
        {
            explicit GeneratedCoderSetup( void ( *registerCoder )() ) { registerCoder(); }
        };
    }
}

// Makes the coder of a message description from its constexpr field table and registers it before main; the extra
// arguments are QUOR_PROTOCOL_GENERATED_NESTED entries for nested records to code in line.
#define QUOR_PROTOCOL_GENERATED_CODER( description, fields, ... )                                                      \
    const ::quor::protocol::GeneratedCoderSetup description##GeneratedCoderSetup(                                      \
        &::quor::protocol::detail::GeneratedCoder< description, fields __VA_OPT__(, ) __VA_ARGS__ >::registerCoder )

#define QUOR_PROTOCOL_GENERATED_NESTED( description, fields )                                                          \
    ::quor::protocol::detail::GeneratedNested< description, fields >
