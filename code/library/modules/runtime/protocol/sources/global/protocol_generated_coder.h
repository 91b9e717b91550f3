#pragma once

#include "base/sources/global/bit_read_write_stream.h"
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
            };

            struct GeneratedOp
            {
                GeneratedOpCode code;
                uint8_t storeSize;
                uint8_t bitCount;
                uint64_t offset;    // a value: in the record; a field: of the record its field's offset counts from
                uint64_t position;  // a value: of its first bit from the start of its run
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
                    const bool isFixed = field.repetition == ProtocolMessageFieldRepetition_Fixed;
                    if( isFixed && isFixedValueType( field.type ) && suitsCppType( field.type, field.cppType ) &&
                        field.maxElementCount <= MaxGeneratedArrayElements )
                    {
                        const uint8_t storeSize = CppTypeValueSizes[ field.cppType ];
                        const uint64_t quantized = field.quantizationBitCount < MaxQuantizedIntBitCount
                                                       ? field.quantizationBitCount
                                                       : MaxQuantizedIntBitCount;
                        GeneratedOp op = {};
                        op.storeSize = storeSize;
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
                        for( uint64_t element = 0u; element < field.maxElementCount; ++element )
                        {
                            if( pOps != nullptr )
                            {
                                op.offset = base + field.offsetInBytes + element * storeSize;
                                pOps[ opCount ] = op;
                            }
                            ++opCount;
                        }
                        continue;
                    }
                    if( isFixed && field.type == ProtocolMessageFieldType_Message &&
                        field.cppType == ProtocolMessageFieldCppType_Message && field.maxElementCount == 1u &&
                        depth < MaxGeneratedDepth )
                    {
                        uint64_t found = nestedCount;
                        for( uint64_t nested = 0u; nested < nestedCount; ++nested )
                        {
                            if( pNested[ nested ].pDescription == field.pTypeDescription )
                            {
                                found = nested;
                            }
                        }
                        // A record without fields keeps its field check, which the field code makes.
                        if( found != nestedCount && pNested[ found ].fieldCount != 0u )
                        {
                            opCount = flattenGeneratedFields( pOps, opCount, pNested[ found ], pNested, nestedCount,
                                                              base + field.offsetInBytes, depth + 1u );
                            continue;
                        }
                    }
                    if( pOps != nullptr )
                    {
                        pOps[ opCount ] = GeneratedOp{ GeneratedOp_Field, 0u, 0u, base, 0u, &field };
                    }
                    ++opCount;
                }
                return opCount;
            }

            // The first operation at or after first that is a field, or the end: the end of a run.
            template< uint64_t OpCount >
            constexpr uint64_t findGeneratedRunEnd( const std::array< GeneratedOp, OpCount >& ops, uint64_t first )
            {
                while( first < OpCount && ops[ first ].code != GeneratedOp_Field )
                {
                    ++first;
                }
                return first;
            }

            inline uint64_t loadGeneratedUnsigned( const uint8_t* pValue, uint32_t size )
            {
                switch( size )
                {
                case 1u:
                    return pValue[ 0 ];
                case 2u:
                {
                    uint16_t value;
                    memcpy( &value, pValue, sizeof( value ) );
                    return value;
                }
                case 4u:
                {
                    uint32_t value;
                    memcpy( &value, pValue, sizeof( value ) );
                    return value;
                }
                default:
                {
                    uint64_t value;
                    memcpy( &value, pValue, sizeof( value ) );
                    return value;
                }
                }
            }

            inline void storeGeneratedValue( uint8_t* pValue, uint32_t size, uint64_t value )
            {
                switch( size )
                {
                case 1u:
                    pValue[ 0 ] = uint8_t( value );
                    return;
                case 2u:
                {
                    const uint16_t narrow = uint16_t( value );
                    memcpy( pValue, &narrow, sizeof( narrow ) );
                    return;
                }
                case 4u:
                {
                    const uint32_t narrow = uint32_t( value );
                    memcpy( pValue, &narrow, sizeof( narrow ) );
                    return;
                }
                default:
                    memcpy( pValue, &value, sizeof( value ) );
                    return;
                }
            }

            // The low 64 bits of high:low shifted right by count (0 to 63), and the high 64 bits of high:low
            // shifted left: one double shift on x86-64, where the compiler cannot tell that count stays below 64.
            [[gnu::always_inline]] inline uint64_t shiftRightAcross( uint64_t high, uint64_t low, uint32_t count )
            {
#if defined( __x86_64__ )
                __asm__( "shrdq %%cl, %1, %0" : "+r"( low ) : "r"( high ), "c"( count ) : "cc" );
                return low;
#else
                return count == 0u ? low : ( low >> count ) | ( high << ( 64u - count ) );
#endif
            }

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
                const uint64_t value = loadGeneratedUnsigned( pRecord + Op::offset, Op::storeSize );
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
                storeGeneratedValue( pRecord + Op::offset, Op::storeSize, value );
            }

            template< const ProtocolMessageTypeDescription& Description, const auto& Fields, typename... Nested >
            struct GeneratedCoder
            {
                static constexpr GeneratedFieldTable Table = { &Description, Fields, std::size( Fields ) };
                static constexpr GeneratedFieldTable NestedTables[] = { Nested::Table..., GeneratedFieldTable{} };
                static constexpr uint64_t OpCount =
                    flattenGeneratedFields( nullptr, 0u, Table, NestedTables, sizeof...( Nested ), 0u, 0u );

                static constexpr std::array< GeneratedOp, OpCount > makeOps()
                {
                    std::array< GeneratedOp, OpCount > ops = {};
                    flattenGeneratedFields( ops.data(), 0u, Table, NestedTables, sizeof...( Nested ), 0u, 0u );
                    uint64_t position = 0u;
                    for( GeneratedOp& op : ops )
                    {
                        position = op.code == GeneratedOp_Field ? 0u : position;
                        op.position = position;
                        position += op.bitCount;
                    }
                    return ops;
                }
                static constexpr std::array< GeneratedOp, OpCount > Ops = makeOps();
                static constexpr bool HasFieldCode = findGeneratedRunEnd( Ops, 0u ) != OpCount;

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
                        const uint64_t firstWord = start == stream.windowEnd && offset != 0u
                                                       ? stream.window
                                                       : bitstream::loadBigEndian64( pWord );
                        const uint64_t fullWords = ( offset + Total ) >> 6u;
                        const uint32_t tailBits = uint32_t( ( offset + Total ) & 63u );
                        const uint64_t end = start + Total;
                        uint64_t previous = 0u;
                        for( uint64_t index = 0u; index <= WordCount; ++index )
                        {
                            // The run's bits shifted right by the offset: one double shift per word.
                            uint64_t word = shiftRightAcross( previous, words[ index ], offset );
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

                template< uint64_t Index >
                [[gnu::always_inline]] static inline bool writeFrom( BitWriteStream& stream, const uint8_t* pRecord )
                {
                    if constexpr( Index == OpCount )
                    {
                        return true;
                    }
                    else if constexpr( Ops[ Index ].code == GeneratedOp_Field )
                    {
                        return writeGeneratedField( &stream, pRecord + Ops[ Index ].offset, *Ops[ Index ].pField ) &&
                               writeFrom< Index + 1u >( stream, pRecord );
                    }
                    else
                    {
                        constexpr uint64_t End = findGeneratedRunEnd( Ops, Index );
                        return writeRun< Index, End >( stream, pRecord ) && writeFrom< End >( stream, pRecord );
                    }
                }

                template< uint64_t Index >
                [[gnu::always_inline]] static inline bool readFrom( BitReadStream& stream, uint8_t* pRecord )
                {
                    if constexpr( Index == OpCount )
                    {
                        return true;
                    }
                    else if constexpr( Ops[ Index ].code == GeneratedOp_Field )
                    {
                        return readGeneratedField( &stream, pRecord + Ops[ Index ].offset, *Ops[ Index ].pField ) &&
                               readFrom< Index + 1u >( stream, pRecord );
                    }
                    else
                    {
                        constexpr uint64_t End = findGeneratedRunEnd( Ops, Index );
                        return readRun< Index, End >( stream, pRecord ) && readFrom< End >( stream, pRecord );
                    }
                }

                // Worked on a copy of the stream, kept in registers where no field code takes its address. Where
                // the made code stops, the caller's stream is still as it was and the plan codes the message from
                // its start: it writes the same bits over what was written, and reads the same values again.
                static void write( BitWriteStream* pStream, const uint8_t* pRecord )
                {
                    BitWriteStream stream = *pStream;
                    if( writeFrom< 0u >( stream, pRecord ) )
                    {
                        if constexpr( HasFieldCode )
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

                static bool read( uint8_t* pRecord, BitReadStream* pStream )
                {
                    BitReadStream stream = *pStream;
                    if( readFrom< 0u >( stream, pRecord ) )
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
