#include "protocol/sources/global/protocol_message_codec.h"

#include "base/sources/global/rate_limited_warnings.h"
#include "base/sources/global/trace.h"
#include "protocol/sources/global/protocol_element_access.h"
#include "protocol/sources/global/protocol_generated_coder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace quor::protocol
{
    using detail::getBoundedTextLength;
    using detail::getNestedDescription;
    using detail::getValueSize;
    using detail::loadSigned;
    using detail::loadSignedOfSize;
    using detail::loadUnsigned;
    using detail::loadUnsignedOfSize;
    using detail::requireSingleText;
    using detail::storeValue;
    using detail::storeValueOfSize;

    namespace
    {
        constexpr uint32_t VarUIntGroupBits = 7u;
        constexpr uint32_t VarUIntMaxGroupCount = 5u;

        // Values move in units of at most 8 bits and each unit checks its own room, so a value that runs past the
        // end of a stream leaves its leading units written (or read) and the overflow flag set. When every unit
        // fits, one pass over the whole value gives the same bits.
        __attribute__( ( noinline ) ) void writeUnitsSeparately( BitWriteStream* pStream, uint64_t value,
                                                                 uint32_t bitCount )
        {
            uint32_t left = bitCount;
            const uint32_t head = left & 7u;
            if( head != 0u )
            {
                left -= head;
                pStream->writeBits( value >> left, head );
            }
            while( left != 0u )
            {
                left -= 8u;
                pStream->writeBits( value >> left, 8u );
            }
        }

        inline void writeUnits( BitWriteStream* pStream, uint64_t value, uint32_t bitCount )
        {
            if( pStream->getRemainingBits() >= bitCount )
            {
                pStream->writeBits( value, bitCount );
                return;
            }
            writeUnitsSeparately( pStream, value, bitCount );
        }

        __attribute__( ( noinline ) ) uint64_t readUnitsSeparately( BitReadStream* pStream, uint32_t bitCount )
        {
            uint32_t left = bitCount;
            uint64_t value = 0u;
            const uint32_t head = left & 7u;
            if( head != 0u )
            {
                left -= head;
                value = pStream->readBits( head );
            }
            while( left != 0u )
            {
                left -= 8u;
                value = ( value << 8u ) | pStream->readBits( 8u );
            }
            return value;
        }

        inline uint64_t readUnits( BitReadStream* pStream, uint32_t bitCount )
        {
            if( pStream->getRemainingBits() >= bitCount )
            {
                return pStream->readBits( bitCount );
            }
            return readUnitsSeparately( pStream, bitCount );
        }

        // Bit counts above 64 have no meaning for 64-bit members; writer, reader and bit size all cap them alike.
        uint32_t getQuantizedBitCount( const ProtocolMessageFieldDescription& field )
        {
            return field.quantizationBitCount < MaxQuantizedIntBitCount ? uint32_t( field.quantizationBitCount )
                                                                        : uint32_t( MaxQuantizedIntBitCount );
        }

        uint32_t getVarUIntGroupCount( uint32_t value )
        {
            if( value < 128u )
            {
                return 1u;
            }
            const uint32_t usedBits = 32u - uint32_t( __builtin_clz( value ) );
            return ( usedBits + VarUIntGroupBits - 1u ) / VarUIntGroupBits;
        }

        void readText( uint8_t* pText, BitReadStream* pStream, uint64_t capacity )
        {
            // On a byte boundary, a terminator within the capacity and the data is found first and the text copied
            // with it in one piece.
            const uint64_t position = pStream->getBitPosition();
            const uint64_t available = pStream->getRemainingBits() / 8u;
            if( ( position & 7u ) == 0u && capacity != 0u && available != 0u )
            {
                const uint8_t* pSource = pStream->pData + ( position >> 3u );
                const void* pEnd = memchr( pSource, 0, capacity < available ? capacity : available );
                if( pEnd != nullptr )
                {
                    pStream->readBytes( pText, uint64_t( static_cast< const uint8_t* >( pEnd ) - pSource ) + 1u );
                    return;
                }
            }
            // A text that fills its capacity without a terminator keeps capacity - 1 bytes as read, broken
            // characters included (the trace escapes them), so that the record written and read again is the same;
            // a stream that ends inside the text yields a zero byte, which terminates it where it stopped.
            for( uint64_t index = 0u; index < capacity; ++index )
            {
                const uint8_t character = uint8_t( pStream->readBits( 8u ) );
                pText[ index ] = character;
                if( character == 0u )
                {
                    return;
                }
            }
            if( capacity != 0u )
            {
                pText[ capacity - 1u ] = 0u;
            }
        }

        // Bits a peer sent cause these: each text is one cause of the rate limiter, wherever the codec traces it.
        const char* const s_readAfterEndLine = "[protocol::readMessageFromBitStream] Reading after end of Message\n";
        const char* const s_readAfterEndOfLastFieldLine = "Reading after end of Message\n";
        const char* const s_invalidFieldLine = "[protocol::readMessageFromBitStream] Invalid Field '%s'\n";

        //--------------------------------------------------------------------------------------------------------
        // The three streams of the one walk below. The writer and the measurer take every value from the record;
        // the reader stores what it reads into it. Because all three follow the same walk, the bits the writer
        // sends are the bits the reader takes and the size the measurer predicts.

        struct WritingStream
        {
            static constexpr bool IsReading = false;
            BitWriteStream* pStream;

            void serializeBits( uint64_t& value, uint32_t bitCount ) { pStream->writeBits( value, bitCount ); }
            void serializeUnits( uint64_t& value, uint32_t bitCount ) { writeUnits( pStream, value, bitCount ); }
            void serializeText( uint8_t* pText, uint64_t capacity )
            {
                pStream->writeBytes( pText, getBoundedTextLength( pText, capacity ) );
                pStream->writeBits( 0u, 8u );
            }
            void serializeBytes( uint8_t* pBytes, uint64_t count ) { pStream->writeBytes( pBytes, count ); }
            // A record the wire form cannot carry is refused like one that does not fit.
            bool refuse()
            {
                pStream->setOverflow();
                return false;
            }
            bool beginField( const uint8_t* /*pRecord*/, const ProtocolMessageFieldDescription& /*field*/ )
            {
                return true;
            }
            bool endMessage() { return true; }
        };

        struct ReadingStream
        {
            static constexpr bool IsReading = true;
            BitReadStream* pStream;
            // A generated coder's field reads start the whole message again through the plan at any trouble, and
            // the plan traces it then: their own reads stay quiet.
            bool quiet = false;

            void serializeBits( uint64_t& value, uint32_t bitCount ) { value = pStream->readBits( bitCount ); }
            void serializeUnits( uint64_t& value, uint32_t bitCount ) { value = readUnits( pStream, bitCount ); }
            void serializeText( uint8_t* pText, uint64_t capacity ) { readText( pText, pStream, capacity ); }
            void serializeBytes( uint8_t* pBytes, uint64_t count ) { pStream->readBytes( pBytes, count ); }
            bool refuse() { return false; }
            bool beginField( const uint8_t* pRecord, const ProtocolMessageFieldDescription& field )
            {
                if( pStream->hasOverflow() )
                {
                    if( !quiet )
                    {
                        traceOutsideInput( TraceLevel_Error, s_readAfterEndLine );
                    }
                    return false;
                }
                if( pRecord == nullptr )
                {
                    if( !quiet )
                    {
                        traceOutsideInput( TraceLevel_Error, s_invalidFieldLine, field.pName );
                    }
                    return false;
                }
                return true;
            }
            bool endMessage()
            {
                if( pStream->hasOverflow() )
                {
                    if( !quiet )
                    {
                        traceOutsideInput( TraceLevel_Error, s_readAfterEndOfLastFieldLine );
                    }
                    return false;
                }
                return true;
            }
        };

        struct MeasuringStream
        {
            static constexpr bool IsReading = false;
            uint64_t bitCount;
            bool refused;

            void serializeBits( uint64_t& /*value*/, uint32_t count ) { bitCount += count; }
            void serializeUnits( uint64_t& /*value*/, uint32_t count ) { bitCount += count; }
            void serializeText( uint8_t* pText, uint64_t capacity )
            {
                bitCount += 8u * getBoundedTextLength( pText, capacity ) + 8u;
            }
            void serializeBytes( uint8_t* /*pBytes*/, uint64_t count ) { bitCount += 8u * count; }
            bool refuse()
            {
                refused = true;
                return false;
            }
            bool beginField( const uint8_t* /*pRecord*/, const ProtocolMessageFieldDescription& /*field*/ )
            {
                return true;
            }
            bool beginPlannedField() { return true; }
            bool endMessage() { return true; }
        };

        //--------------------------------------------------------------------------------------------------------
        // The walk

        template< typename Stream >
        bool serializeMessage( Stream& stream, uint8_t* pRecord, const ProtocolMessageTypeDescription* pDescription );

        // A value of bitCount bits in units (see writeUnits).
        template< typename Stream >
        void serializeUnitsOf( Stream& stream, uint8_t* pElement, uint64_t valueSize, uint32_t bitCount )
        {
            uint64_t value = Stream::IsReading ? 0u : loadUnsignedOfSize( pElement, valueSize );
            stream.serializeUnits( value, bitCount );
            if constexpr( Stream::IsReading )
            {
                storeValueOfSize( pElement, valueSize, value );
            }
        }

        // The sign bit, then the low bitCount - 1 bits of the two's complement value.
        template< typename Stream >
        void serializeQuantizedSigned( Stream& stream, uint8_t* pElement, uint64_t valueSize, uint32_t bitCount )
        {
            uint64_t value = 0u;
            if( bitCount != 0u )
            {
                if constexpr( !Stream::IsReading )
                {
                    value = uint64_t( loadSignedOfSize( pElement, valueSize ) );
                }
                uint64_t negative = int64_t( value ) < 0 ? 1u : 0u;
                stream.serializeBits( negative, 1u );
                stream.serializeUnits( value, bitCount - 1u );
                if( Stream::IsReading && negative != 0u )
                {
                    value |= ~uint64_t( 0u ) << ( bitCount - 1u );  // sign-extends the n-bit value
                }
            }
            if constexpr( Stream::IsReading )
            {
                storeValueOfSize( pElement, valueSize, value );
            }
        }

        // Groups of 7 bits, least significant first, each behind a bit that says whether another follows. False for
        // more than five groups, which no writer sends; the groups are still consumed up to the last one (or the end
        // of the stream), so the position stays where a reader of the longer form would be.
        template< typename Stream >
        bool serializeVarUInt( Stream& stream, uint8_t* pElement, uint64_t valueSize )
        {
            uint32_t value = Stream::IsReading ? 0u : uint32_t( loadUnsignedOfSize( pElement, valueSize ) );
            const uint32_t groupCount = Stream::IsReading ? 0u : getVarUIntGroupCount( value );
            uint32_t group = 0u;
            for( ;; ++group )
            {
                const uint32_t shift = group * VarUIntGroupBits;
                uint64_t more = group + 1u < groupCount ? 1u : 0u;
                stream.serializeBits( more, 1u );
                uint64_t bits = Stream::IsReading ? 0u : ( value >> shift ) & 0x7Fu;
                stream.serializeBits( bits, VarUIntGroupBits );
                if( Stream::IsReading && shift < 32u )
                {
                    value |= uint32_t( bits ) << shift;  // of a fifth group only the low 4 bits fit
                }
                if( more == 0u )
                {
                    break;
                }
            }
            if constexpr( Stream::IsReading )
            {
                storeValueOfSize( pElement, valueSize, value );
            }
            return group + 1u <= VarUIntMaxGroupCount;
        }

        template< typename Stream >
        bool serializeElement( Stream& stream, uint8_t* pElement, const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Bool:
            {
                uint64_t value = Stream::IsReading ? 0u : ( loadUnsigned( pElement, field.cppType ) != 0u ? 1u : 0u );
                stream.serializeBits( value, 1u );
                if constexpr( Stream::IsReading )
                {
                    storeValue( pElement, field.cppType, value );
                }
                return true;
            }
            case ProtocolMessageFieldType_SInt8:
            case ProtocolMessageFieldType_UInt8:
                serializeUnitsOf( stream, pElement, getValueSize( field.cppType ), 8u );
                return true;
            case ProtocolMessageFieldType_SInt16:
            case ProtocolMessageFieldType_UInt16:
                serializeUnitsOf( stream, pElement, getValueSize( field.cppType ), 16u );
                return true;
            case ProtocolMessageFieldType_Float32:
            case ProtocolMessageFieldType_SInt32:
            case ProtocolMessageFieldType_UInt32:
                serializeUnitsOf( stream, pElement, getValueSize( field.cppType ), 32u );
                return true;
            case ProtocolMessageFieldType_SInt64:
            case ProtocolMessageFieldType_UInt64:
                serializeUnitsOf( stream, pElement, getValueSize( field.cppType ), 64u );
                return true;
            case ProtocolMessageFieldType_String:
                requireSingleText( field );
                stream.serializeText( pElement, field.maxElementCount );
                return true;
            case ProtocolMessageFieldType_Message:
                return serializeMessage( stream, pElement, getNestedDescription( field ) );
            case ProtocolMessageFieldType_Enum:
            case ProtocolMessageFieldType_QuantizedUInt:
                serializeUnitsOf( stream, pElement, getValueSize( field.cppType ), getQuantizedBitCount( field ) );
                return true;
            case ProtocolMessageFieldType_QuantizedSInt:
                serializeQuantizedSigned( stream, pElement, getValueSize( field.cppType ),
                                          getQuantizedBitCount( field ) );
                return true;
            case ProtocolMessageFieldType_VarUInt:
                return serializeVarUInt( stream, pElement, getValueSize( field.cppType ) );
            default:
                endProcessOnBrokenDescription();
            }
        }

        // The number of elements a field carries: fixed, behind a presence bit, or behind a 16-bit count (at most
        // the capacity). Answers false when the walk is to stop.
        template< typename Stream >
        bool serializeCount( Stream& stream, uint64_t* pCount, uint8_t* pRecord, uint32_t repetition,
                             uint64_t sizeOffset, uint64_t fixedCount, uint64_t capacity )
        {
            switch( repetition )
            {
            case ProtocolMessageFieldRepetition_Fixed:
                *pCount = fixedCount;
                return true;
            case ProtocolMessageFieldRepetition_Optional:
            {
                uint64_t present = Stream::IsReading ? 0u : ( pRecord[ sizeOffset ] != 0u ? 1u : 0u );
                stream.serializeBits( present, 1u );
                if constexpr( Stream::IsReading )
                {
                    pRecord[ sizeOffset ] = present != 0u ? 1u : 0u;
                }
                *pCount = present != 0u ? fixedCount : 0u;
                return true;
            }
            default:
            {
                uint64_t count = 0u;
                if constexpr( !Stream::IsReading )
                {
                    uint32_t stored;
                    memcpy( &stored, pRecord + sizeOffset, sizeof( stored ) );
                    count = stored;
                    // Elements beyond the capacity lie outside the array, and the prefix cannot say more than 65,535.
                    if( count > capacity || count > MaxRepeatedElementCount )
                    {
                        return stream.refuse();
                    }
                }
                stream.serializeUnits( count, 16u );
                if constexpr( Stream::IsReading )
                {
                    if( count > capacity )
                    {
                        return false;
                    }
                    const uint32_t storedCount = uint32_t( count );
                    memcpy( pRecord + sizeOffset, &storedCount, sizeof( storedCount ) );
                }
                *pCount = count;
                return true;
            }
            }
        }

        template< typename Stream >
        bool serializeElementCount( Stream& stream, uint64_t* pCount, uint8_t* pRecord,
                                    const ProtocolMessageFieldDescription& field )
        {
            if( uint32_t( field.repetition ) > uint32_t( ProtocolMessageFieldRepetition_Repeated ) )
            {
                endProcessOnBrokenDescription();
            }
            return serializeCount( stream, pCount, pRecord, field.repetition, field.sizeOffsetInBytes,
                                   getFixedElementCount( field ), field.maxElementCount );
        }

        // Bytes stored as bytes travel as they are, eight bits each: the streams move them in one piece.
        bool isByteArray( const ProtocolMessageFieldDescription& field )
        {
            return ( field.type == ProtocolMessageFieldType_UInt8 || field.type == ProtocolMessageFieldType_SInt8 ) &&
                   ( field.cppType == ProtocolMessageFieldCppType_UInt8 ||
                     field.cppType == ProtocolMessageFieldCppType_SInt8 );
        }

        // One field of the record at pRecord; false when the walk is to stop.
        template< typename Stream >
        bool serializeField( Stream& stream, uint8_t* pRecord, const ProtocolMessageFieldDescription& field )
        {
            uint64_t count = 0u;
            if( !stream.beginField( pRecord, field ) || !serializeElementCount( stream, &count, pRecord, field ) )
            {
                return false;
            }
            if( count == 0u )
            {
                return true;
            }
            const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
            uint8_t* pElement = pRecord + field.offsetInBytes;
            if( isByteArray( field ) )
            {
                stream.serializeBytes( pElement, count );
                return true;
            }
            for( uint64_t index = 0u; index < count; ++index, pElement += elementSize )
            {
                if( !serializeElement( stream, pElement, field ) )
                {
                    return false;
                }
            }
            return true;
        }

        template< typename Stream >
        bool serializeMessage( Stream& stream, uint8_t* pRecord, const ProtocolMessageTypeDescription* pDescription )
        {
            const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
            for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
            {
                if( !serializeField( stream, pRecord, pFields[ fieldIndex ] ) )
                {
                    return false;
                }
            }
            return stream.endMessage();
        }

        //--------------------------------------------------------------------------------------------------------
        // Plans: a description prepared once into a flat list of field operations, each with its coding, widths,
        // offsets and counts worked out, so that a message is coded without going through the description again.
        // A nested record that travels exactly once is laid into its parent's list at its offset; nested records
        // behind a count or a presence bit have a list of their own. Every operation does what the walk above does
        // for its field, in the same order and with the same stream calls, so both give the same bits, the same
        // stored values and the same trace lines; the walk stays for whatever a plan is not made for.

        enum PlanOpKind : uint8_t
        {
            PlanOpKind_Scalar,           // one fixed element: `bitCount` bits of a `valueSize`-byte value
            PlanOpKind_ScalarInRecord,   // the same, with eight bytes of the record from the value on: the writer
                                         // of a run loads eight and keeps the value's bits
            PlanOpKind_Units,            // the same for the field's elements
            PlanOpKind_Bool,             // one bit per element
            PlanOpKind_Enum,             // like Units, with the bit count the enum set-up leaves in the field
            PlanOpKind_QuantizedSigned,  // a sign bit and bitCount - 1 bits per element
            PlanOpKind_VarUInt,
            PlanOpKind_Text,
            PlanOpKind_Bytes,       // bytes stored as bytes, moved in one piece
            PlanOpKind_Message,     // each element through the list at `nestedPlan`
            PlanOpKind_CheckField,  // the start of a field whose record has no fields of its own
            PlanOpKind_EndMessage,  // the end of a record (the reader's check for a shortage)
            PlanOpKind_Return,
            // The head of a run: the `count` operations after it code a fixed number of bits (`elementSize`) with
            // values of fixed widths, so where the stream has room for all of them at once they are coded in one
            // pass without a check per value.
            PlanOpKind_Run,
        };

        struct PlanOp
        {
            PlanOpKind kind;
            uint8_t repetition;  // ProtocolMessageFieldRepetition
            uint8_t valueSize;   // bytes of one value: 1, 2, 4 or 8
            uint8_t bitCount;
            uint32_t nestedPlan;  // Message: the first operation of the nested record's list
            uint32_t offset;      // of the first element, from the start of the list's record
            uint32_t sizeOffset;  // of the presence byte or the count
            uint32_t count;       // Fixed and Optional: the elements that travel; Repeated: the capacity
            uint32_t elementSize;
            const ProtocolMessageFieldDescription* pField;
        };
        static_assert( sizeof( PlanOp ) == 32u );

        // One value of a run: where it lies in the record and in the run, and how it is loaded and stored.
        enum RunWriteCode : uint8_t
        {
            RunWrite_InRecord,  // eight bytes of the record from the value on; the value's bits are the low ones
            RunWrite_Unsigned1,
            RunWrite_Unsigned2,
            RunWrite_Unsigned4,
            RunWrite_Unsigned8,
            RunWrite_Bool,
            RunWrite_Signed1,  // a signed quantized value of 1, 2, 4 or 8 bytes
            RunWrite_Signed2,
            RunWrite_Signed4,
            RunWrite_Signed8,
            RunWrite_Skip,  // no bits
        };

        enum RunReadCode : uint8_t
        {
            RunRead_Store1 = 0u,  // the value's bytes: 1 << code
            RunRead_Store2 = 1u,
            RunRead_Store4 = 2u,
            RunRead_Store8 = 3u,
            RunRead_SizeMask = 3u,
            RunRead_Signed = 4u,  // sign-extended from its bit count first
            RunRead_Zero = 8u,    // no bits: stores 0
            RunRead_Wide = 16u,   // may reach into a ninth byte from its first one
            RunRead_CodeCount = 24u,
            RunRead_EndOfList = 0xFFu,  // the entry after the reader's list
        };

        struct RunField
        {
            uint32_t offset;  // of the value in the record of the run's list
            uint8_t writeCode;
            uint8_t readCode;
            uint8_t bitCount;  // 0 to 64
            uint8_t shift;     // the run's bits before the value, modulo 64
            uint8_t endsWord;  // 1 when the value reaches the end of its 64-bit word of the run
            uint8_t unusedBits;  // 64 - bitCount (for no bits: 0)
            uint16_t position;   // of the value's first bit in the run
        };
        static_assert( sizeof( RunField ) == 12u );

        constexpr uint32_t NoPlan = ~uint32_t( 0u );
        constexpr uint32_t RunFieldCapacity = 16384u;
        constexpr uint32_t PlanOpCapacity = 16384u;
        constexpr uint32_t PlanSlotBits = 11u;
        constexpr uint32_t PlanSlotCount = 1u << PlanSlotBits;
        constexpr uint32_t MaxPlanDepth = 16u;
        constexpr uint32_t MaxNestedPlansPerRecord = 64u;
        constexpr uint32_t MaxBuildsPerPlan = 1024u;
        constexpr uint32_t MaxRunBits = 1024u;
        constexpr uint64_t MaxRunByteArray = 16u;
        // Runs of more values are not checked for values that share bytes (the check compares every pair) and run
        // their operations one by one.
        constexpr uint32_t MaxRunFieldsChecked = 1024u;
        // A run's head with this in `repetition` codes the whole record: the plan is the run and its return.
        constexpr uint8_t RunCoversRecord = 1u;

        // Plans live as long as the program, in one store filled under a lock; a slot is published by storing its
        // description last, so a reader that finds the description finds its plan complete.
        struct PlanSlot
        {
            std::atomic< const ProtocolMessageTypeDescription* > pDescription;
            std::atomic< uint32_t > firstOp;
            // Code made for this message type by its owner (see protocol_generated_coder.h), or null; its entry
            // points are kept here too, so that a call finds them with one load.
            std::atomic< const GeneratedMessageCoder* > pGenerated;
            std::atomic< void ( * )( BitWriteStream*, const uint8_t* ) > generatedWrite;
            std::atomic< bool ( * )( uint8_t*, BitReadStream* ) > generatedRead;
        };

        // Made coders register from other units before main: everything here is constant-initialised, so it is
        // ready before any of them runs.
        constinit PlanOp s_planOps[ PlanOpCapacity ] = {};
        constinit uint32_t s_planOpCount = 0u;
        // A run's head names its values here: the first one (nestedPlan) and their count (sizeOffset; NoPlan when
        // the store was full or two values share record bytes, and the run's operations then run one by one). The
        // values are listed twice: in wire order for the writer, then ordered by how they are stored for the reader
        // (their order does not matter there, as no two of them share a byte).
        constinit RunField s_runFields[ RunFieldCapacity ] = {};
        constinit uint32_t s_runFieldCount = 0u;
        constinit PlanSlot s_planSlots[ PlanSlotCount ];
        constinit std::mutex s_planMutex;

        // Only descriptions in the program's static data are planned: they are constant once the static set-up
        // has run, whereas a description on the stack or the heap may be replaced by another one at the same
        // address. Those go through the walk.
        extern "C" const char __executable_start[] __attribute__( ( weak ) );
        extern "C" const char _end[] __attribute__( ( weak ) );

        bool isInStaticData( const void* pAddress )
        {
            const char* pByte = static_cast< const char* >( pAddress );
            return __executable_start != nullptr && _end != nullptr && pByte >= __executable_start && pByte < _end;
        }

        struct PendingPlan
        {
            uint32_t opIndex;
            const ProtocolMessageTypeDescription* pDescription;
        };

        class PlanBuilder
        {
          public:
            // The first operation of the description's list, or NoPlan (the store is left as it was).
            uint32_t build( const ProtocolMessageTypeDescription* pDescription, uint32_t depth )
            {
                // A record that contains itself behind a count is planned again at every level until the depth
                // limit; the budget keeps such a description from costing more than a bounded number of tries.
                if( ++m_buildCount > MaxBuildsPerPlan )
                {
                    return NoPlan;
                }
                const uint32_t first = s_planOpCount;
                m_runHead = NoPlan;
                m_recordSize = pDescription->cppTypeSize;
                PendingPlan pending[ MaxNestedPlansPerRecord ];
                uint32_t pendingCount = 0u;
                if( !addFields( pDescription, 0u, depth, pending, &pendingCount ) || !addOp( PlanOpKind_EndMessage ) ||
                    !addOp( PlanOpKind_Return ) )
                {
                    s_planOpCount = first;
                    return NoPlan;
                }
                for( uint32_t index = 0u; index < pendingCount; ++index )
                {
                    const uint32_t nested = build( pending[ index ].pDescription, depth + 1u );
                    if( nested == NoPlan )
                    {
                        s_planOpCount = first;
                        return NoPlan;
                    }
                    s_planOps[ pending[ index ].opIndex ].nestedPlan = nested;
                }
                return first;
            }

          private:
            uint32_t m_buildCount = 0u;
            uint32_t m_runHead = NoPlan;  // the head of the run that the next operation may join
            uint64_t m_recordSize = 0u;   // of the record the list being built codes

            // Fixed, with no elements: a field check then codes no presence bit or count of its own.
            bool addOp( PlanOpKind kind )
            {
                return emit( PlanOp{ kind, uint8_t( ProtocolMessageFieldRepetition_Fixed ), 0u, 0u, 0u, 0u, 0u, 0u,
                                     0u, nullptr } );
            }

            // The bits an operation codes when it can join a run; -1 when it cannot.
            static int64_t getRunBits( const PlanOp& op )
            {
                if( op.kind == PlanOpKind_EndMessage || op.kind == PlanOpKind_CheckField )
                {
                    return 0;
                }
                if( op.repetition != ProtocolMessageFieldRepetition_Fixed )
                {
                    return -1;
                }
                switch( op.kind )
                {
                case PlanOpKind_Scalar:
                case PlanOpKind_ScalarInRecord:
                case PlanOpKind_Units:
                case PlanOpKind_QuantizedSigned:
                    return int64_t( op.count ) * op.bitCount;
                case PlanOpKind_Bool:
                    return op.count;
                default:
                    return -1;
                }
            }

            bool emit( const PlanOp& op )
            {
                const int64_t bits = getRunBits( op );
                if( bits < 0 || op.kind == PlanOpKind_Return )
                {
                    m_runHead = NoPlan;
                }
                else if( bits > 0 && ( m_runHead == NoPlan || s_planOps[ m_runHead ].elementSize + bits > MaxRunBits ) )
                {
                    if( bits > MaxRunBits || s_planOpCount == PlanOpCapacity )
                    {
                        m_runHead = NoPlan;
                    }
                    else
                    {
                        m_runHead = s_planOpCount;
                        s_planOps[ s_planOpCount++ ] =
                            PlanOp{ PlanOpKind_Run, 0u, 0u, 0u, 0u, 0u, NoPlan, 0u, 0u, nullptr };
                    }
                }
                if( s_planOpCount == PlanOpCapacity )
                {
                    return false;
                }
                if( m_runHead != NoPlan && bits >= 0 )
                {
                    s_planOps[ m_runHead ].count += 1u;
                    s_planOps[ m_runHead ].elementSize += uint32_t( bits );
                }
                s_planOps[ s_planOpCount++ ] = op;
                return true;
            }

            static bool fits32( uint64_t value ) { return value <= 0xFFFFFFFFu; }

            // The fields of a record whose start lies at base in the list's record.
            bool addFields( const ProtocolMessageTypeDescription* pDescription, uint64_t base, uint32_t depth,
                            PendingPlan* pPending, uint32_t* pPendingCount )
            {
                if( pDescription == nullptr || depth > MaxPlanDepth || !isInStaticData( pDescription ) ||
                    ( pDescription->fieldCount != 0u && !isInStaticData( pDescription->pFields ) ) )
                {
                    return false;
                }
                const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
                for( uint64_t index = 0u; index < pDescription->fieldCount; ++index )
                {
                    if( !addField( pFields[ index ], base, depth, pPending, pPendingCount ) )
                    {
                        return false;
                    }
                }
                return true;
            }

            // Whatever the walk would end the process on, or code in a way of its own, is left to the walk.
            bool addField( const ProtocolMessageFieldDescription& field, uint64_t base, uint32_t depth,
                           PendingPlan* pPending, uint32_t* pPendingCount )
            {
                if( uint32_t( field.repetition ) > uint32_t( ProtocolMessageFieldRepetition_Repeated ) ||
                    !detail::suitsCppType( field.type, field.cppType ) || !fits32( base + field.offsetInBytes ) ||
                    !fits32( base + field.sizeOffsetInBytes ) || !fits32( field.maxElementCount ) )
                {
                    return false;
                }
                const bool isNested =
                    field.type == ProtocolMessageFieldType_Message || field.type == ProtocolMessageFieldType_Enum;
                if( isNested && ( field.pTypeDescription == nullptr || !isInStaticData( field.pTypeDescription ) ) )
                {
                    return false;
                }
                const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
                if( !fits32( elementSize ) )
                {
                    return false;
                }
                PlanOp op = {};
                op.repetition = uint8_t( field.repetition );
                op.offset = uint32_t( base + field.offsetInBytes );
                op.sizeOffset = uint32_t( base + field.sizeOffsetInBytes );
                op.count = uint32_t( field.repetition == ProtocolMessageFieldRepetition_Repeated
                                         ? field.maxElementCount
                                         : getFixedElementCount( field ) );
                op.elementSize = uint32_t( elementSize );
                op.pField = &field;
                switch( field.type )
                {
                case ProtocolMessageFieldType_Message:
                    if( field.repetition == ProtocolMessageFieldRepetition_Fixed && field.maxElementCount == 1u )
                    {
                        const ProtocolMessageTypeDescription* pNested = field.pTypeDescription;
                        if( pNested->fieldCount == 0u && !addOp( PlanOpKind_CheckField ) )
                        {
                            return false;
                        }
                        return addFields( pNested, base + field.offsetInBytes, depth + 1u, pPending, pPendingCount ) &&
                               addOp( PlanOpKind_EndMessage );
                    }
                    if( *pPendingCount == MaxNestedPlansPerRecord )
                    {
                        return false;
                    }
                    op.kind = PlanOpKind_Message;
                    if( !emit( op ) )
                    {
                        return false;
                    }
                    pPending[ ( *pPendingCount )++ ] = PendingPlan{ s_planOpCount - 1u, field.pTypeDescription };
                    return true;
                case ProtocolMessageFieldType_String:
                    if( field.repetition == ProtocolMessageFieldRepetition_Repeated )
                    {
                        return false;
                    }
                    op.kind = PlanOpKind_Text;
                    break;
                case ProtocolMessageFieldType_Bool:
                    op.kind = PlanOpKind_Bool;
                    break;
                case ProtocolMessageFieldType_Enum:
                    // A bit count already filled in is final (the set-up copies a constant); one still 0 may be
                    // filled in later and is read from the field at every use.
                    op.kind = field.quantizationBitCount != 0u ? PlanOpKind_Units : PlanOpKind_Enum;
                    op.bitCount = uint8_t( getQuantizedBitCount( field ) );
                    break;
                case ProtocolMessageFieldType_QuantizedSInt:
                    op.kind = PlanOpKind_QuantizedSigned;
                    op.bitCount = uint8_t( getQuantizedBitCount( field ) );
                    break;
                case ProtocolMessageFieldType_VarUInt:
                    op.kind = PlanOpKind_VarUInt;
                    break;
                case ProtocolMessageFieldType_QuantizedUInt:
                    op.kind = PlanOpKind_Units;
                    op.bitCount = uint8_t( getQuantizedBitCount( field ) );
                    break;
                default:
                    // Bytes move in one piece when there are enough of them to pay for the call; a few are coded
                    // like any other 8-bit values (the same bits), which lets them join a run.
                    op.kind = isByteArray( field ) && !( field.repetition == ProtocolMessageFieldRepetition_Fixed &&
                                                         field.maxElementCount <= MaxRunByteArray )
                                  ? PlanOpKind_Bytes
                                  : PlanOpKind_Units;
                    // These types pair only with the cppType of the same number (checked above).
                    op.bitCount = uint8_t( getValueSize( ProtocolMessageFieldCppType( uint32_t( field.type ) ) ) * 8u );
                    break;
                }
                if( field.cppType != ProtocolMessageFieldCppType_Message &&
                    field.cppType != ProtocolMessageFieldCppType_String )
                {
                    op.valueSize = uint8_t( getValueSize( field.cppType ) );
                }
                if( op.kind == PlanOpKind_Units && op.repetition == ProtocolMessageFieldRepetition_Fixed &&
                    op.count == 1u )
                {
                    op.kind = uint64_t( op.offset ) + 8u <= m_recordSize && op.bitCount <= op.valueSize * 8u
                                  ? PlanOpKind_ScalarInRecord
                                  : PlanOpKind_Scalar;
                }
                return emit( op );
            }
        };

        uint32_t getRunFieldStoreSize( const RunField& field )
        {
            return 1u << ( field.readCode & RunRead_SizeMask );
        }

        // True when two values of a run lie (partly) in the same bytes of the record: the order in which they are
        // stored then matters.
        bool haveSharedBytes( const RunField* pFields, uint32_t count )
        {
            for( uint32_t first = 0u; first < count; ++first )
            {
                for( uint32_t second = first + 1u; second < count; ++second )
                {
                    const uint64_t firstEnd = uint64_t( pFields[ first ].offset ) + getRunFieldStoreSize( pFields[ first ] );
                    const uint64_t secondEnd =
                        uint64_t( pFields[ second ].offset ) + getRunFieldStoreSize( pFields[ second ] );
                    if( pFields[ first ].offset < secondEnd && pFields[ second ].offset < firstEnd )
                    {
                        return true;
                    }
                }
            }
            return false;
        }

        // The values of the run whose head is at headIndex, with their positions in the run.
        void prepareRunFields( uint32_t headIndex )
        {
            PlanOp& head = s_planOps[ headIndex ];
            const uint32_t firstField = s_runFieldCount;
            uint64_t position = 0u;
            for( uint32_t index = 1u; index <= head.count; ++index )
            {
                const PlanOp& op = s_planOps[ headIndex + index ];
                if( op.kind == PlanOpKind_EndMessage || op.kind == PlanOpKind_CheckField )
                {
                    continue;
                }
                const uint32_t sizeCode = uint32_t( __builtin_ctz( op.valueSize ) );
                RunField field = {};
                field.bitCount = op.kind == PlanOpKind_Bool ? 1u : op.bitCount;
                switch( op.kind )
                {
                case PlanOpKind_ScalarInRecord:
                    field.writeCode = RunWrite_InRecord;
                    field.readCode = uint8_t( sizeCode );
                    break;
                case PlanOpKind_Bool:
                    field.writeCode = RunWrite_Bool;
                    field.readCode = uint8_t( sizeCode );
                    break;
                case PlanOpKind_QuantizedSigned:
                    field.writeCode = uint8_t( RunWrite_Signed1 + sizeCode );
                    field.readCode = uint8_t( sizeCode | RunRead_Signed );
                    break;
                default:  // Scalar, Units
                    field.writeCode = uint8_t( RunWrite_Unsigned1 + sizeCode );
                    field.readCode = uint8_t( sizeCode );
                    break;
                }
                const uint32_t elementCount = op.kind == PlanOpKind_Scalar || op.kind == PlanOpKind_ScalarInRecord
                                                  ? 1u
                                                  : op.count;
                for( uint32_t element = 0u; element < elementCount; ++element )
                {
                    if( s_runFieldCount == RunFieldCapacity )
                    {
                        s_runFieldCount = firstField;
                        head.sizeOffset = NoPlan;
                        return;
                    }
                    if( field.bitCount == 0u )
                    {
                        field.writeCode = RunWrite_Skip;
                        field.readCode = uint8_t( sizeCode | RunRead_Zero );
                    }
                    field.unusedBits = field.bitCount == 0u ? 0u : uint8_t( 64u - field.bitCount );
                    field.offset = op.offset + element * op.elementSize;
                    field.shift = uint8_t( position & 63u );
                    field.endsWord = field.bitCount != 0u && field.shift + field.bitCount >= 64u ? 1u : 0u;
                    field.position = uint16_t( position );
                    // Eight bytes from the value's first one hold it wherever the run starts in its first byte.
                    if( field.bitCount > 57u )
                    {
                        field.readCode = uint8_t( field.readCode | RunRead_Wide );
                    }
                    position += field.bitCount;
                    s_runFields[ s_runFieldCount++ ] = field;
                }
            }
            const uint32_t count = s_runFieldCount - firstField;
            if( RunFieldCapacity - s_runFieldCount <= count || count > MaxRunFieldsChecked ||
                haveSharedBytes( &s_runFields[ firstField ], count ) )
            {
                s_runFieldCount = firstField;
                head.sizeOffset = NoPlan;
                return;
            }
            // The reader's list: ordered by store code, each code's values in wire order, and an entry that ends
            // it. The head's offset (which a run has no use for) holds a bit for every code of the list.
            RunField* pRead = &s_runFields[ s_runFieldCount ];
            uint32_t readCount = 0u;
            uint32_t codes = 0u;
            for( uint32_t code = 0u; code < RunRead_CodeCount; ++code )
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    if( s_runFields[ firstField + index ].readCode == code )
                    {
                        pRead[ readCount++ ] = s_runFields[ firstField + index ];
                        codes |= 1u << code;
                    }
                }
            }
            pRead[ readCount ] = RunField{};
            pRead[ readCount ].readCode = RunRead_EndOfList;
            s_runFieldCount += count + 1u;
            head.nestedPlan = firstField;
            head.sizeOffset = count;
            head.offset = codes;
        }

        // Descriptions lie 8-byte aligned in static data: one multiply spreads neighbouring addresses over the
        // slots, and its top bits pick one.
        inline uint32_t getPlanSlotIndex( const ProtocolMessageTypeDescription* pDescription )
        {
            const uint64_t key = uint64_t( reinterpret_cast< uintptr_t >( pDescription ) ) * 0x9E3779B97F4A7C15ull;
            return uint32_t( key >> ( 64u - PlanSlotBits ) );
        }

        // The description's slot, its plan made on first use (NoPlan in it for a description the walk serves); null
        // when every slot is taken. Called with the lock held.
        PlanSlot* preparePlanSlotLocked( const ProtocolMessageTypeDescription* pDescription )
        {
            uint32_t index = getPlanSlotIndex( pDescription );
            for( uint32_t probe = 0u; probe < PlanSlotCount; ++probe, index = ( index + 1u ) & ( PlanSlotCount - 1u ) )
            {
                PlanSlot& slot = s_planSlots[ index ];
                const ProtocolMessageTypeDescription* pStored = slot.pDescription.load( std::memory_order_relaxed );
                if( pStored == pDescription )
                {
                    return &slot;
                }
                if( pStored == nullptr )
                {
                    PlanBuilder builder;
                    const uint32_t opStart = s_planOpCount;
                    const uint32_t first = builder.build( pDescription, 0u );
                    for( uint32_t opIndex = opStart; first != NoPlan && opIndex < s_planOpCount; ++opIndex )
                    {
                        if( s_planOps[ opIndex ].kind == PlanOpKind_Run )
                        {
                            prepareRunFields( opIndex );
                        }
                    }
                    if( first != NoPlan && s_planOps[ first ].kind == PlanOpKind_Run &&
                        s_planOps[ first ].sizeOffset != NoPlan &&
                        s_planOps[ first + s_planOps[ first ].count + 1u ].kind == PlanOpKind_Return )
                    {
                        s_planOps[ first ].repetition = RunCoversRecord;
                    }
                    slot.firstOp.store( first, std::memory_order_relaxed );
                    slot.pGenerated.store( nullptr, std::memory_order_relaxed );
                    slot.generatedWrite.store( nullptr, std::memory_order_relaxed );
                    slot.generatedRead.store( nullptr, std::memory_order_relaxed );
                    slot.pDescription.store( pDescription, std::memory_order_release );
                    return &slot;
                }
            }
            return nullptr;  // every slot is taken: the walk serves the rest
        }

        [[gnu::noinline]] const PlanSlot* preparePlanSlotOfStaticData( const ProtocolMessageTypeDescription* pDescription )
        {
            if( !isInStaticData( pDescription ) )
            {
                return nullptr;
            }
            std::lock_guard< std::mutex > lock( s_planMutex );
            return preparePlanSlotLocked( pDescription );
        }

        inline const PlanSlot* findPlanSlot( const ProtocolMessageTypeDescription* pDescription )
        {
            uint32_t index = getPlanSlotIndex( pDescription );
            for( uint32_t probe = 0u; probe < PlanSlotCount; ++probe, index = ( index + 1u ) & ( PlanSlotCount - 1u ) )
            {
                const PlanSlot& slot = s_planSlots[ index ];
                const ProtocolMessageTypeDescription* pStored = slot.pDescription.load( std::memory_order_acquire );
                if( pStored == nullptr )
                {
                    break;
                }
                // Only descriptions in static data are stored, so one found here needs no further check.
                if( pStored == pDescription )
                {
                    return &slot;
                }
            }
            return preparePlanSlotOfStaticData( pDescription );
        }

        inline uint32_t findPlan( const ProtocolMessageTypeDescription* pDescription )
        {
            const PlanSlot* pSlot = findPlanSlot( pDescription );
            return pSlot != nullptr ? pSlot->firstOp.load( std::memory_order_relaxed ) : NoPlan;
        }

        // Field by field, the way the stream's own code stores them: one wide copy of fields just stored one by one
        // waits for the stores to reach the cache.
        inline void copyStreamFields( BitWriteStream* pTo, const BitWriteStream& from )
        {
            pTo->pData = from.pData;
            pTo->capacityInBits = from.capacityInBits;
            pTo->bitPosition = from.bitPosition;
            pTo->overflow = from.overflow;
            pTo->window = from.window;
            pTo->windowEnd = from.windowEnd;
        }

        inline void copyStreamFields( BitReadStream* pTo, const BitReadStream& from )
        {
            pTo->pData = from.pData;
            pTo->sizeInBits = from.sizeInBits;
            pTo->bitPosition = from.bitPosition;
            pTo->overflow = from.overflow;
        }

        // The streams of a plan hold a copy of the caller's bit stream, which the plan's run keeps in registers:
        // no store into the record or the buffer can change a local whose address never leaves the run. Calls that
        // are not inlined get a temporary copy instead of the local's address, for the same reason.
        struct PlannedWritingStream
        {
            static constexpr bool IsReading = false;
            BitWriteStream stream;

            void serializeBits( uint64_t& value, uint32_t bitCount ) { stream.writeBits( value, bitCount ); }
            void serializeUnits( uint64_t& value, uint32_t bitCount )
            {
                if( stream.getRemainingBits() >= bitCount )
                {
                    stream.writeBits( value, bitCount );
                    return;
                }
                BitWriteStream copy = stream;
                writeUnitsSeparately( &copy, value, bitCount );
                stream = copy;
            }
            void serializeText( uint8_t* pText, uint64_t capacity )
            {
                stream.writeBytes( pText, getBoundedTextLength( pText, capacity ) );
                stream.writeBits( 0u, 8u );
            }
            void serializeBytes( uint8_t* pBytes, uint64_t count ) { stream.writeBytes( pBytes, count ); }
            bool refuse()
            {
                stream.setOverflow();
                return false;
            }
            bool beginPlannedField() { return true; }
            bool endMessage() { return true; }
        };

        struct PlannedReadingStream
        {
            static constexpr bool IsReading = true;
            BitReadStream stream;

            void serializeBits( uint64_t& value, uint32_t bitCount ) { value = stream.readBits( bitCount ); }
            void serializeUnits( uint64_t& value, uint32_t bitCount )
            {
                if( stream.getRemainingBits() >= bitCount )
                {
                    value = stream.readBits( bitCount );
                    return;
                }
                BitReadStream copy = stream;
                value = readUnitsSeparately( &copy, bitCount );
                stream = copy;
            }
            void serializeText( uint8_t* pText, uint64_t capacity )
            {
                BitReadStream copy = stream;
                readText( pText, &copy, capacity );
                stream = copy;
            }
            void serializeBytes( uint8_t* pBytes, uint64_t count ) { stream.readBytes( pBytes, count ); }
            bool refuse() { return false; }
            bool beginPlannedField()
            {
                if( stream.hasOverflow() )
                {
                    traceOutsideInput( TraceLevel_Error, s_readAfterEndLine );
                    return false;
                }
                return true;
            }
            bool endMessage()
            {
                if( stream.hasOverflow() )
                {
                    traceOutsideInput( TraceLevel_Error, s_readAfterEndOfLastFieldLine );
                    return false;
                }
                return true;
            }
        };

        // Runs: the operations after a run's head, coded in one pass where the stream has room for all their bits.
        // The passes below give exactly the bits and values of the operations one by one: with room for every value
        // no value is cut into units, and no shortage can arise for a reader to report.
        //
        // A run is prepared into one entry per value (RunField), each with its bit position inside the run, so that
        // no value waits for the one before it: the writer places each value into 64-bit words as if the run began
        // on a word boundary and shifts each finished word to where the run really begins; the reader cuts every
        // value out of the stream's bytes where it lies, in a loop per store code.

        // The value's wire bits at the top of a word, the rest clear.
        [[gnu::always_inline]] inline uint64_t loadRunBits( const uint8_t* pElement, const RunField& field )
        {
            const uint32_t unused = field.unusedBits;
            // Most values of a run are loaded this way: tested first, without the table jump of the switch.
            if( field.writeCode == RunWrite_InRecord ) [[likely]]
            {
                uint64_t value;
                memcpy( &value, pElement, sizeof( value ) );
                return value << unused;
            }
            switch( field.writeCode )
            {
            case RunWrite_InRecord:
            {
                uint64_t value;
                memcpy( &value, pElement, sizeof( value ) );
                return value << unused;
            }
            case RunWrite_Unsigned1:
                return uint64_t( pElement[ 0 ] ) << unused;
            case RunWrite_Unsigned2:
                return loadUnsignedOfSize( pElement, 2u ) << unused;
            case RunWrite_Unsigned4:
                return loadUnsignedOfSize( pElement, 4u ) << unused;
            case RunWrite_Unsigned8:
                return loadUnsignedOfSize( pElement, 8u ) << unused;
            case RunWrite_Bool:
                return pElement[ 0 ] != 0u ? uint64_t( 1u ) << 63u : 0u;
            case RunWrite_Signed1:
            case RunWrite_Signed2:
            case RunWrite_Signed4:
            case RunWrite_Signed8:
            {
                // A signed quantized value: its sign, then its low bitCount - 1 bits.
                const uint64_t value =
                    uint64_t( loadSignedOfSize( pElement, uint64_t( 1u ) << ( field.writeCode - RunWrite_Signed1 ) ) );
                return ( ( ( value << unused ) << 1u ) >> 1u ) | ( value & ( uint64_t( 1u ) << 63u ) );
            }
            case RunWrite_Skip:
                return 0u;
            default:
                __builtin_unreachable();  // the plan holds no other code
            }
        }

        // Codes the run's values when the stream has room for them all (within the buffer's whole words, like the
        // stream's own word path); false leaves everything as it was for the operations to run one by one.
        bool runFastWrite( BitWriteStream& stream, const PlanOp& head, const uint8_t* pRecord )
        {
            const uint64_t start = stream.bitPosition;
            const uint64_t wholeWords = stream.capacityInBits & ~uint64_t( 63u );
            if( stream.overflow || start > wholeWords || wholeWords - start < head.elementSize ||
                head.sizeOffset == NoPlan )
            {
                return false;
            }
            const uint32_t offset = uint32_t( start & 63u );
            uint8_t* pFirstWord = stream.pData + ( start >> 6u ) * 8u;
            const uint64_t firstWord =
                start == stream.windowEnd && offset != 0u ? stream.window : bitstream::loadBigEndian64( pFirstWord );
            // The buffer's bits before the run, then the run's words shifted by the run's offset in its first word.
            uint64_t carry = offset == 0u ? 0u : firstWord & ~( ~uint64_t( 0u ) >> offset );
            uint64_t current = 0u;
            uint8_t* pWord = pFirstWord;
            const RunField* pField = &s_runFields[ head.nestedPlan ];
            const RunField* pEnd = pField + head.sizeOffset;
            for( ; pField != pEnd; ++pField )
            {
                const uint64_t bits = loadRunBits( pRecord + pField->offset, *pField );
                current |= bits >> pField->shift;
                if( pField->endsWord != 0u )
                {
                    bitstream::storeBigEndian64( pWord, carry | ( current >> offset ) );
                    pWord += 8;
                    carry = ( current << ( 63u - offset ) ) << 1u;
                    current = ( bits << ( 63u - pField->shift ) ) << 1u;
                }
            }
            // What is left: the carry's offset bits and the current word's bits after them; the last word keeps
            // the buffer's bits after the run, as a word write of the stream does.
            const uint64_t end = start + head.elementSize;
            const uint32_t leftBits = offset + uint32_t( ( end - start ) & 63u ) - uint32_t( ( end - start ) & 63u ) +
                                      uint32_t( head.elementSize & 63u );
            uint64_t word = carry | ( current >> offset );
            uint32_t wordBits = leftBits;
            if( wordBits >= 64u )
            {
                bitstream::storeBigEndian64( pWord, word );
                pWord += 8;
                wordBits -= 64u;
                word = ( current << ( 63u - offset ) ) << 1u;
            }
            if( wordBits != 0u )
            {
                const uint64_t held = pWord == pFirstWord ? firstWord : bitstream::loadBigEndian64( pWord );
                word |= held & ( ~uint64_t( 0u ) >> wordBits );
                bitstream::storeBigEndian64( pWord, word );
                stream.window = word;
                stream.windowEnd = end;
            }
            else
            {
                stream.windowEnd = 0u;  // a word boundary: the next write reads its word anyway
            }
            stream.bitPosition = end;
            return true;
        }

        bool runFast( PlannedWritingStream& planned, const PlanOp& head, uint8_t* pRecord )
        {
            return runFastWrite( planned.stream, head, pRecord );
        }

        // Where a run's bits lie in the stream's data: from start on, of byteCount bytes.
        struct RunSource
        {
            const uint8_t* pData;
            uint64_t start;
            uint64_t byteCount;
            uint64_t lastWord;  // the data's last eight bytes
        };

        // The 64 bits of the run from a value's first bit on (and whatever follows the data, cleared).
        template< bool Wide >
        [[gnu::always_inline]] inline uint64_t loadRunValueWindow( const RunSource& source, const RunField& field )
        {
            const uint64_t position = source.start + field.position;
            const uint64_t index = position >> 3u;
            const uint32_t shift = uint32_t( position & 7u );
            if( index + 9u <= source.byteCount ) [[likely]]
            {
                const uint64_t window = bitstream::loadBigEndian64( source.pData + index ) << shift;
                return Wide ? window | ( uint64_t( source.pData[ index + 8u ] ) >> ( 8u - shift ) ) : window;
            }
            // A value that starts in the data's last eight bytes ends in them.
            return source.lastWord << ( uint32_t( index + 8u - source.byteCount ) * 8u + shift );
        }

        // The values of one store code: a loop of its own per code, so that no value waits for a choice of how to
        // store it. codes has a bit for every store code of the run.
        template< uint32_t Code >
        [[gnu::always_inline]] inline const RunField* readRunValues( uint32_t codes, const RunField* pField,
                                                                    const RunSource& source, uint8_t* pRecord )
        {
            constexpr uint64_t StoreSize = uint64_t( 1u ) << ( Code & RunRead_SizeMask );
            if( ( codes & ( 1u << Code ) ) == 0u )
            {
                return pField;
            }
            do
            {
                uint64_t bits = 0u;
                if constexpr( ( Code & RunRead_Zero ) == 0u )
                {
                    // A signed value's sign bit spreads over the bits above it.
                    const uint64_t window = loadRunValueWindow< ( Code & RunRead_Wide ) != 0u >( source, *pField );
                    bits = ( Code & RunRead_Signed ) != 0u ? uint64_t( int64_t( window ) >> pField->unusedBits )
                                                           : window >> pField->unusedBits;
                }
                storeValueOfSize( pRecord + pField->offset, StoreSize, bits );
                ++pField;
            } while( pField->readCode == Code );
            return pField;
        }

        template< uint32_t... Codes >
        [[gnu::always_inline]] inline void readRunValuesOfCodes( std::integer_sequence< uint32_t, Codes... >,
                                                                 uint32_t codes, const RunField* pField,
                                                                 const RunSource& source, uint8_t* pRecord )
        {
            ( ( pField = readRunValues< Codes >( codes, pField, source, pRecord ) ), ... );
        }

        // Every value is cut from the stream's data where it lies. Given the stream's fields, not the stream: a
        // planned stream whose address never leaves its run stays in registers.
        [[gnu::noinline]] bool readRun( const uint8_t* pData, uint64_t sizeInBits, uint64_t start, bool overflow,
                                        const PlanOp& head, uint8_t* pRecord )
        {
            const uint64_t byteCount = ( sizeInBits + 7u ) / 8u;
            if( overflow || start > sizeInBits || sizeInBits - start < head.elementSize || head.sizeOffset == NoPlan ||
                byteCount < 8u )
            {
                return false;
            }
            const RunSource source = { pData, start, byteCount, bitstream::loadBigEndian64( pData + byteCount - 8u ) };
            readRunValuesOfCodes( std::make_integer_sequence< uint32_t, RunRead_CodeCount >(), head.offset,
                                  &s_runFields[ head.nestedPlan + head.sizeOffset ], source, pRecord );
            return true;
        }

        inline bool runFastRead( BitReadStream& stream, const PlanOp& head, uint8_t* pRecord )
        {
            if( !readRun( stream.pData, stream.sizeInBits, stream.bitPosition, stream.overflow, head, pRecord ) )
            {
                return false;
            }
            stream.bitPosition += head.elementSize;
            return true;
        }

        bool runFast( PlannedReadingStream& planned, const PlanOp& head, uint8_t* pRecord )
        {
            return runFastRead( planned.stream, head, pRecord );
        }

        bool runFast( MeasuringStream& stream, const PlanOp& head, uint8_t* /*pRecord*/ )
        {
            stream.bitCount += head.elementSize;
            return true;
        }

        template< typename Stream >
        bool runPlanOps( Stream& stream, uint32_t firstOp, uint8_t* pRecord );

        // Flattened: every step of the run is inlined into it, so the stream stays in registers throughout.
        inline void copyPlannedStream( PlannedWritingStream* pTo, const PlannedWritingStream& from )
        {
            copyStreamFields( &pTo->stream, from.stream );
        }

        inline void copyPlannedStream( PlannedReadingStream* pTo, const PlannedReadingStream& from )
        {
            copyStreamFields( &pTo->stream, from.stream );
        }

        inline void copyPlannedStream( MeasuringStream* pTo, const MeasuringStream& from )
        {
            *pTo = from;
        }

        template< typename Stream >
        [[gnu::flatten]] bool runPlan( Stream& caller, uint32_t firstOp, uint8_t* pRecord )
        {
            Stream stream;
            copyPlannedStream( &stream, caller );
            const bool result = runPlanOps( stream, firstOp, pRecord );
            copyPlannedStream( &caller, stream );
            return result;
        }

        // A message's plan on the caller's stream.
        // Out of line: the entry points keep only the look-up and the one-run records' path.
        template< typename Stream, typename BitStream >
        [[gnu::flatten, gnu::noinline]] bool runPlanOnStream( BitStream* pStream, uint32_t firstOp, uint8_t* pRecord )
        {
            Stream planned;
            copyStreamFields( &planned.stream, *pStream );
            const bool result = runPlanOps( planned, firstOp, pRecord );
            copyStreamFields( pStream, planned.stream );
            return result;
        }

        template< typename Stream >
        [[gnu::always_inline]] inline bool runPlanOps( Stream& stream, uint32_t firstOp, uint8_t* pRecord )
        {
            for( const PlanOp* pOp = &s_planOps[ firstOp ];; ++pOp )
            {
                const PlanOp& op = *pOp;
                if( op.kind == PlanOpKind_Scalar || op.kind == PlanOpKind_ScalarInRecord )
                {
                    if( !stream.beginPlannedField() )
                    {
                        return false;
                    }
                    serializeUnitsOf( stream, pRecord + op.offset, op.valueSize, op.bitCount );
                    continue;
                }
                if( op.kind == PlanOpKind_EndMessage )
                {
                    if( !stream.endMessage() )
                    {
                        return false;
                    }
                    continue;
                }
                if( op.kind == PlanOpKind_Return )
                {
                    return true;
                }
                if( op.kind == PlanOpKind_Run )
                {
                    if( runFast( stream, op, pRecord ) )
                    {
                        pOp += op.count;
                    }
                    continue;
                }
                uint64_t count = 0u;
                if( !stream.beginPlannedField() ||
                    !serializeCount( stream, &count, pRecord, op.repetition, op.sizeOffset, op.count, op.count ) )
                {
                    return false;
                }
                uint8_t* pElement = pRecord + op.offset;
                switch( op.kind )
                {
                case PlanOpKind_Units:
                    for( uint64_t index = 0u; index < count; ++index, pElement += op.elementSize )
                    {
                        serializeUnitsOf( stream, pElement, op.valueSize, op.bitCount );
                    }
                    break;
                case PlanOpKind_Bool:
                    for( uint64_t index = 0u; index < count; ++index, pElement += op.elementSize )
                    {
                        uint64_t value =
                            Stream::IsReading ? 0u : ( loadUnsignedOfSize( pElement, op.valueSize ) != 0u ? 1u : 0u );
                        stream.serializeBits( value, 1u );
                        if constexpr( Stream::IsReading )
                        {
                            storeValueOfSize( pElement, op.valueSize, value );
                        }
                    }
                    break;
                case PlanOpKind_Enum:
                {
                    // Read from the field: the enum set-up fills it in before main.
                    const uint32_t bitCount = getQuantizedBitCount( *op.pField );
                    for( uint64_t index = 0u; index < count; ++index, pElement += op.elementSize )
                    {
                        serializeUnitsOf( stream, pElement, op.valueSize, bitCount );
                    }
                    break;
                }
                case PlanOpKind_QuantizedSigned:
                    for( uint64_t index = 0u; index < count; ++index, pElement += op.elementSize )
                    {
                        serializeQuantizedSigned( stream, pElement, op.valueSize, op.bitCount );
                    }
                    break;
                case PlanOpKind_VarUInt:
                    for( uint64_t index = 0u; index < count; ++index, pElement += op.elementSize )
                    {
                        if( !serializeVarUInt( stream, pElement, op.valueSize ) )
                        {
                            return false;
                        }
                    }
                    break;
                case PlanOpKind_Text:
                    for( uint64_t index = 0u; index < count; ++index, pElement += op.elementSize )
                    {
                        stream.serializeText( pElement, op.pField->maxElementCount );
                    }
                    break;
                case PlanOpKind_Bytes:
                    stream.serializeBytes( pElement, count );
                    break;
                case PlanOpKind_Message:
                    for( uint64_t index = 0u; index < count; ++index, pElement += op.elementSize )
                    {
                        Stream nested;
                        copyPlannedStream( &nested, stream );
                        const bool nestedResult = runPlan( nested, op.nestedPlan, pElement );
                        copyPlannedStream( &stream, nested );
                        if( !nestedResult )
                        {
                            return false;
                        }
                    }
                    break;
                default:  // CheckField: the check above was all
                    break;
                }
            }
        }

        //--------------------------------------------------------------------------------------------------------
        // Sizes and value checks

        bool isEnumValueDeclared( const ProtocolMessageTypeDescription* pEnumDescription, uint32_t value )
        {
            const ProtocolMessageEnumValueDescription* pValues = getEnumValueDescriptions( pEnumDescription );
            for( uint64_t index = 0u; index < pEnumDescription->fieldCount; ++index )
            {
                if( pValues[ index ].value == int64_t( value ) )
                {
                    return true;
                }
            }
            return false;
        }

        bool checkElementValue( const uint8_t* pElement, const ProtocolMessageFieldDescription& field )
        {
            switch( field.type )
            {
            case ProtocolMessageFieldType_Message:
                return checkMessageValues( pElement, getNestedDescription( field ) );
            case ProtocolMessageFieldType_Enum:
            {
                const uint32_t value = uint32_t( loadUnsigned( pElement, field.cppType ) );
                const ProtocolMessageTypeDescription* pEnumDescription = getNestedDescription( field );
                if( !isEnumValueDeclared( pEnumDescription, value ) )
                {
                    traceError( "[message] The enum value %u is not valid ! for enum type '%s'\n", value,
                                pEnumDescription->pName );
                    return false;
                }
                return true;
            }
            case ProtocolMessageFieldType_QuantizedSInt:
            {
                const uint32_t bitCount = getQuantizedBitCount( field );
                if( bitCount == 0u || bitCount >= 64u )
                {
                    return true;
                }
                const int64_t value = loadSigned( pElement, field.cppType );
                const int64_t maxValue = ( int64_t( 1 ) << ( bitCount - 1u ) ) - 1;
                const int64_t minValue = -maxValue - 1;
                if( value < minValue || value > maxValue )
                {
                    traceError( "[message] Could not quantize the sint value %i into %u bits, because the max allowed "
                                "value is %i and min is %i\n",
                                value, bitCount, maxValue, minValue );
                    return false;
                }
                return true;
            }
            case ProtocolMessageFieldType_QuantizedUInt:
            {
                const uint32_t bitCount = getQuantizedBitCount( field );
                if( bitCount == 0u || bitCount >= 64u )
                {
                    return true;
                }
                const uint64_t value = loadUnsigned( pElement, field.cppType );
                const uint64_t maxValue = ( uint64_t( 1u ) << bitCount ) - 1u;
                if( value > maxValue )
                {
                    traceError( "[message] Could not quantize the uint value %u into %u bits, because the max allowed "
                                "value is %u\n",
                                value, bitCount, maxValue );
                    return false;
                }
                return true;
            }
            case ProtocolMessageFieldType_String:
                requireSingleText( field );
                return true;
            case ProtocolMessageFieldType_Reserved2:
                endProcessOnBrokenDescription();
            default:
                if( uint32_t( field.type ) > uint32_t( ProtocolMessageFieldType_VarUInt ) )
                {
                    endProcessOnBrokenDescription();
                }
                return true;
            }
        }
    }  // namespace

    namespace
    {
        // The writer and the measurer never store into the record: the walk's record pointer is mutable only for
        // the reader. plan is the description's plan, or NoPlan for the walk. Out of line, so that the entry
        // points stay a look-up and a jump for the messages with made coders.
        [[gnu::noinline]] void writeWithPlan( BitWriteStream* pStream, const void* pMessage,
                                   const ProtocolMessageTypeDescription* pDescription, uint32_t plan )
        {
            uint8_t* pRecord = static_cast< uint8_t* >( const_cast< void* >( pMessage ) );
            if( plan != NoPlan )
            {
                // A record of fixed-width values only is one run: coded straight on the caller's stream.
                const PlanOp& head = s_planOps[ plan ];
                if( head.repetition == RunCoversRecord && head.kind == PlanOpKind_Run &&
                    runFastWrite( *pStream, head, pRecord ) )
                {
                    return;
                }
                runPlanOnStream< PlannedWritingStream >( pStream, plan, pRecord );
                return;
            }
            WritingStream stream = { pStream };
            serializeMessage( stream, pRecord, pDescription );
        }

        // A null record goes through the walk, which names the field it could not store.
        [[gnu::noinline]] bool readWithPlan( void* pMessage, BitReadStream* pStream,
                                  const ProtocolMessageTypeDescription* pDescription, uint32_t plan )
        {
            uint8_t* pRecord = static_cast< uint8_t* >( pMessage );
            if( plan != NoPlan )
            {
                const PlanOp& head = s_planOps[ plan ];
                if( head.repetition == RunCoversRecord && head.kind == PlanOpKind_Run &&
                    runFastRead( *pStream, head, pRecord ) )
                {
                    return true;
                }
                return runPlanOnStream< PlannedReadingStream >( pStream, plan, pRecord );
            }
            ReadingStream stream = { pStream };
            return serializeMessage( stream, pRecord, pDescription );
        }
    }

    namespace detail
    {
        void writeMessageByPlan( BitWriteStream* pStream, const void* pMessage,
                                 const ProtocolMessageTypeDescription* pDescription )
        {
            writeWithPlan( pStream, pMessage, pDescription, pMessage != nullptr ? findPlan( pDescription ) : NoPlan );
        }

        bool readMessageByPlan( void* pMessage, BitReadStream* pStream,
                                const ProtocolMessageTypeDescription* pDescription )
        {
            return readWithPlan( pMessage, pStream, pDescription,
                                 pMessage != nullptr ? findPlan( pDescription ) : NoPlan );
        }

        bool writeGeneratedField( BitWriteStream* pStream, const uint8_t* pRecord,
                                  const ProtocolMessageFieldDescription& field )
        {
            WritingStream stream = { pStream };
            return serializeField( stream, const_cast< uint8_t* >( pRecord ), field ) && !pStream->hasOverflow();
        }

        bool readGeneratedField( BitReadStream* pStream, uint8_t* pRecord, const ProtocolMessageFieldDescription& field )
        {
            ReadingStream stream = { pStream, true };
            return serializeField( stream, pRecord, field ) && !pStream->hasOverflow();
        }
    }

    void registerGeneratedCoder( const ProtocolMessageTypeDescription* pDescription,
                                 const ProtocolMessageFieldDescription* pFields, uint64_t fieldCount,
                                 const GeneratedMessageCoder* pCoder )
    {
        // The code was made from this field table: any other description would be coded wrongly.
        if( pDescription == nullptr || pCoder == nullptr || pDescription->pFields != pFields ||
            pDescription->fieldCount != fieldCount || pDescription->enumBitCount != 0u )
        {
            endProcessOnBrokenDescription();
        }
        if( !isInStaticData( pDescription ) )
        {
            return;  // never planned: the walk serves it
        }
        std::lock_guard< std::mutex > lock( s_planMutex );
        PlanSlot* pSlot = preparePlanSlotLocked( pDescription );
        if( pSlot != nullptr )
        {
            pSlot->generatedWrite.store( pCoder->write, std::memory_order_release );
            pSlot->generatedRead.store( pCoder->read, std::memory_order_release );
            pSlot->pGenerated.store( pCoder, std::memory_order_release );
        }
    }

    bool hasGeneratedCoder( const ProtocolMessageTypeDescription* pDescription )
    {
        const PlanSlot* pSlot = findPlanSlot( pDescription );
        return pSlot != nullptr && pSlot->pGenerated.load( std::memory_order_acquire ) != nullptr;
    }

    namespace
    {
        // The slot of a description found where its hash points: the hot path of the entry points, without a call,
        // so that a message with a made coder pays a hash and a compare before its code runs.
        inline const PlanSlot* findFirstPlanSlot( const ProtocolMessageTypeDescription* pDescription )
        {
            const PlanSlot& slot = s_planSlots[ getPlanSlotIndex( pDescription ) ];
            return slot.pDescription.load( std::memory_order_acquire ) == pDescription ? &slot : nullptr;
        }

        [[gnu::noinline]] void writeMessageSlowly( BitWriteStream* pStream, const void* pMessage,
                                                   const ProtocolMessageTypeDescription* pDescription )
        {
            uint32_t plan = NoPlan;
            if( pMessage != nullptr )
            {
                const PlanSlot* pSlot = findPlanSlot( pDescription );
                if( pSlot != nullptr )
                {
                    const GeneratedMessageCoder* pCoder = pSlot->pGenerated.load( std::memory_order_acquire );
                    if( pCoder != nullptr )
                    {
                        pCoder->write( pStream, static_cast< const uint8_t* >( pMessage ) );
                        return;
                    }
                    plan = pSlot->firstOp.load( std::memory_order_relaxed );
                }
            }
            writeWithPlan( pStream, pMessage, pDescription, plan );
        }

        [[gnu::noinline]] bool readMessageSlowly( void* pMessage, BitReadStream* pStream,
                                                  const ProtocolMessageTypeDescription* pDescription )
        {
            uint32_t plan = NoPlan;
            if( pMessage != nullptr )
            {
                const PlanSlot* pSlot = findPlanSlot( pDescription );
                if( pSlot != nullptr )
                {
                    const GeneratedMessageCoder* pCoder = pSlot->pGenerated.load( std::memory_order_acquire );
                    if( pCoder != nullptr )
                    {
                        return pCoder->read( static_cast< uint8_t* >( pMessage ), pStream );
                    }
                    plan = pSlot->firstOp.load( std::memory_order_relaxed );
                }
            }
            return readWithPlan( pMessage, pStream, pDescription, plan );
        }
    }

    void writeMessageToBitStream( BitWriteStream* pStream, const void* pMessage,
                                  const ProtocolMessageTypeDescription* pDescription )
    {
        const PlanSlot* pSlot = findFirstPlanSlot( pDescription );
        if( pSlot != nullptr && pMessage != nullptr )
        {
            const auto write = pSlot->generatedWrite.load( std::memory_order_acquire );
            if( write != nullptr )
            {
                write( pStream, static_cast< const uint8_t* >( pMessage ) );
                return;
            }
        }
        writeMessageSlowly( pStream, pMessage, pDescription );
    }

    bool readMessageFromBitStream( void* pMessage, BitReadStream* pStream,
                                   const ProtocolMessageTypeDescription* pDescription )
    {
        const PlanSlot* pSlot = findFirstPlanSlot( pDescription );
        if( pSlot != nullptr && pMessage != nullptr )
        {
            const auto read = pSlot->generatedRead.load( std::memory_order_acquire );
            if( read != nullptr )
            {
                return read( static_cast< uint8_t* >( pMessage ), pStream );
            }
        }
        return readMessageSlowly( pMessage, pStream, pDescription );
    }

    uint64_t computeMessageBitSize( const void* pMessage, const ProtocolMessageTypeDescription* pDescription )
    {
        MeasuringStream stream = { 0u, false };
        uint8_t* pRecord = static_cast< uint8_t* >( const_cast< void* >( pMessage ) );
        const uint32_t plan = pRecord != nullptr ? findPlan( pDescription ) : NoPlan;
        if( plan != NoPlan )
        {
            runPlan( stream, plan, pRecord );
        }
        else
        {
            serializeMessage( stream, pRecord, pDescription );
        }
        return stream.refused ? InvalidMessageBitSize : stream.bitCount;
    }

    bool hasMessagePlan( const ProtocolMessageTypeDescription* pDescription )
    {
        return findPlan( pDescription ) != NoPlan;
    }

    bool checkMessageValues( const void* pMessage, const ProtocolMessageTypeDescription* pDescription )
    {
        const uint8_t* pRecord = static_cast< const uint8_t* >( pMessage );
        const ProtocolMessageFieldDescription* pFields = getFieldDescriptions( pDescription );
        for( uint64_t fieldIndex = 0u; fieldIndex < pDescription->fieldCount; ++fieldIndex )
        {
            const ProtocolMessageFieldDescription& field = pFields[ fieldIndex ];
            const uint64_t count = getFieldElementCount( pRecord, field );
            if( field.repetition != ProtocolMessageFieldRepetition_Fixed && count > field.maxElementCount )
            {
                traceError( "[message] Could not write a repeated field of length %u, because the max allowed length "
                            "is %u\n",
                            count, field.maxElementCount );
                return false;
            }
            if( count == 0u )
            {
                continue;
            }
            const uint64_t elementSize = getFieldElementSize( field.cppType, field.pTypeDescription );
            const uint8_t* pElement = pRecord + field.offsetInBytes;
            for( uint64_t index = 0u; index < count; ++index, pElement += elementSize )
            {
                if( !checkElementValue( pElement, field ) )
                {
                    return false;
                }
            }
        }
        return true;
    }
}  // namespace quor::protocol
