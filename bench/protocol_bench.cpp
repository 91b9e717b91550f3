// Protocol codec throughput for typical record shapes: the time per message, and "Mbit" as a rate (Mbit/s). The flat
// record is also coded by hand with a 64-bit accumulator, the way a user would write it without a codec: the same
// bits, checked once, so the pair shows what the description-driven codec costs.
#include "bench_ratio.h"
#include "protocol/sources/global/protocol_generated_coder.h"
#include "protocol/sources/global/protocol_message_codec.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{
    using namespace quor;

    // Flat: one member of every fixed-width kind.
    struct FlatRecord
    {
        bool flag;
        float ratio;
        int8_t s8;
        uint8_t u8;
        int16_t s16;
        uint16_t u16;
        int32_t s32;
        uint32_t u32;
        int64_t s64;
        uint64_t u64;
        // Coded as a 12-bit QuantizedSInt, a sign bit and 11 low bits, so values from -2048 to
        // 2047 come back intact (see readFlatFields).
        int32_t offset;
    };

    // Nested: three levels, with optional and repeated members on the way.
    struct Vector3
    {
        float x;
        float y;
        float z;
    };

    struct Transform
    {
        Vector3 position;
        Vector3 velocity;
        bool hasScale;
        float scale;
    };

    struct EntityState
    {
        uint32_t entityId;
        Transform transform;
        uint32_t partCount;
        // Only the first partCount entries are coded; the repeated field description below pairs
        // parts with partCount.
        Transform parts[ 4 ];
    };

    struct NestedRecord
    {
        uint32_t frame;
        uint32_t entityCount;
        // As with parts, only the first entityCount entries of entities are coded.
        EntityState entities[ 4 ];
    };

    struct RepeatedRecord
    {
        uint32_t count;
        // Coded as a repeated UInt8 of count entries, so makeRepeated's 2048 bytes are all sent.
        uint8_t bytes[ 2048 ];
    };

    struct StringRecord
    {
        char name[ 64 ];
        char text[ 256 ];
    };

    struct VarUIntRecord
    {
        uint32_t values[ 16 ];
    };

    // Mixed: what replication sends per entity: a header, quantised position and rotation, optional parts and a
    // list of changed components.
    enum class ReplicationKind : uint32_t
    {
        Create = 0,
        Update = 1,
        Destroy = 2,
    };

    struct QuantizedVector
    {
        int32_t x;
        int32_t y;
        int32_t z;
    };

    struct ComponentChange
    {
        uint16_t typeId;
        uint16_t value;  // 12 bits
    };

    // The codec and writeMixedWithStream must give the same bits for this record; the widths noted
    // on the members are the widths both use.
    struct MixedRecord
    {
        uint32_t entityId;  // VarUInt
        uint16_t sequence;
        ReplicationKind kind;
        bool isOwner;
        QuantizedVector position;  // 18 bits each
        uint16_t yaw;              // 10 bits
        uint8_t health;            // 7 bits
        bool hasVelocity;
        QuantizedVector velocity;  // 12 bits each
        bool hasTarget;
        uint32_t target;
        uint32_t changeCount;
        ComponentChange changes[ 8 ];
    };

    // The hand-written coders write these fields in this order and at these widths, and
    // isHandCoderFaithful requires the codec to match them bit for bit, so reordering or retyping
    // a field here also means changing writeFlatFields and readFlatFields.
    constexpr ProtocolMessageFieldDescription s_flatFields[] = {
        QUOR_PROTOCOL_FIELD( FlatRecord, flag, Bool ),
        QUOR_PROTOCOL_FIELD( FlatRecord, ratio, Float32 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, s8, SInt8 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, u8, UInt8 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, s16, SInt16 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, u16, UInt16 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, s32, SInt32 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, u32, UInt32 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, s64, SInt64 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, u64, UInt64 ),
        QUOR_PROTOCOL_FIELD( FlatRecord, offset, QuantizedSInt, 12 ),
    };
    constinit const ProtocolMessageTypeDescription s_flatDescription =
        protocol::makeMessageTypeDescription< FlatRecord >( "FlatRecord", s_flatFields );
    QUOR_PROTOCOL_GENERATED_CODER( s_flatDescription, s_flatFields );

    constinit const ProtocolMessageFieldDescription s_vectorFields[] = {
        QUOR_PROTOCOL_FIELD( Vector3, x, Float32 ),
        QUOR_PROTOCOL_FIELD( Vector3, y, Float32 ),
        QUOR_PROTOCOL_FIELD( Vector3, z, Float32 ),
    };
    constinit const ProtocolMessageTypeDescription s_vectorDescription =
        protocol::makeMessageTypeDescription< Vector3 >( "Vector3", s_vectorFields );

    // scale is coded only when hasScale is set.
    constinit const ProtocolMessageFieldDescription s_transformFields[] = {
        QUOR_PROTOCOL_FIELD( Transform, position, Message, &s_vectorDescription ),
        QUOR_PROTOCOL_FIELD( Transform, velocity, Message, &s_vectorDescription ),
        QUOR_PROTOCOL_OPTIONAL_FIELD( Transform, scale, hasScale, Float32 ),
    };
    constinit const ProtocolMessageTypeDescription s_transformDescription =
        protocol::makeMessageTypeDescription< Transform >( "Transform", s_transformFields );

    constinit const ProtocolMessageFieldDescription s_entityFields[] = {
        QUOR_PROTOCOL_FIELD( EntityState, entityId, VarUInt ),
        QUOR_PROTOCOL_FIELD( EntityState, transform, Message, &s_transformDescription ),
        QUOR_PROTOCOL_REPEATED_FIELD( EntityState, parts, partCount, Message, &s_transformDescription ),
    };
    constinit const ProtocolMessageTypeDescription s_entityDescription =
        protocol::makeMessageTypeDescription< EntityState >( "EntityState", s_entityFields );

    constinit const ProtocolMessageFieldDescription s_nestedFields[] = {
        QUOR_PROTOCOL_FIELD( NestedRecord, frame, UInt32 ),
        QUOR_PROTOCOL_REPEATED_FIELD( NestedRecord, entities, entityCount, Message, &s_entityDescription ),
    };
    constinit const ProtocolMessageTypeDescription s_nestedDescription =
        protocol::makeMessageTypeDescription< NestedRecord >( "NestedRecord", s_nestedFields );

    constinit const ProtocolMessageFieldDescription s_repeatedFields[] = {
        QUOR_PROTOCOL_REPEATED_FIELD( RepeatedRecord, bytes, count, UInt8 ),
    };
    constinit const ProtocolMessageTypeDescription s_repeatedDescription =
        protocol::makeMessageTypeDescription< RepeatedRecord >( "RepeatedRecord", s_repeatedFields );

    constinit const ProtocolMessageFieldDescription s_stringFields[] = {
        QUOR_PROTOCOL_FIELD( StringRecord, name, String ),
        QUOR_PROTOCOL_FIELD( StringRecord, text, String ),
    };
    constinit const ProtocolMessageTypeDescription s_stringDescription =
        protocol::makeMessageTypeDescription< StringRecord >( "StringRecord", s_stringFields );

    constinit const ProtocolMessageFieldDescription s_varUIntFields[] = {
        QUOR_PROTOCOL_FIELD( VarUIntRecord, values, VarUInt ),
    };
    constinit const ProtocolMessageTypeDescription s_varUIntDescription =
        protocol::makeMessageTypeDescription< VarUIntRecord >( "VarUIntRecord", s_varUIntFields );

    constexpr ProtocolMessageEnumValueDescription s_replicationKindValues[] = {
        { "ReplicationKind_Create", 0 },
        { "ReplicationKind_Update", 1 },
        { "ReplicationKind_Destroy", 2 },
    };
    // The hand coders write kind in 2 bits, which covers the values 0 to 2;
    // isMixedHandCoderFaithful requires the codec to agree with them.
    constexpr ProtocolMessageTypeDescription s_replicationKindDescription =
        protocol::makeEnumTypeDescription< ReplicationKind >( "ReplicationKind", s_replicationKindValues, 2u );

    constexpr ProtocolMessageFieldDescription s_positionFields[] = {
        QUOR_PROTOCOL_FIELD( QuantizedVector, x, QuantizedSInt, 18 ),
        QUOR_PROTOCOL_FIELD( QuantizedVector, y, QuantizedSInt, 18 ),
        QUOR_PROTOCOL_FIELD( QuantizedVector, z, QuantizedSInt, 18 ),
    };
    constinit const ProtocolMessageTypeDescription s_positionDescription =
        protocol::makeMessageTypeDescription< QuantizedVector >( "QuantizedPosition", s_positionFields );

    constexpr ProtocolMessageFieldDescription s_velocityFields[] = {
        QUOR_PROTOCOL_FIELD( QuantizedVector, x, QuantizedSInt, 12 ),
        QUOR_PROTOCOL_FIELD( QuantizedVector, y, QuantizedSInt, 12 ),
        QUOR_PROTOCOL_FIELD( QuantizedVector, z, QuantizedSInt, 12 ),
    };
    constinit const ProtocolMessageTypeDescription s_velocityDescription =
        protocol::makeMessageTypeDescription< QuantizedVector >( "QuantizedVelocity", s_velocityFields );

    constexpr ProtocolMessageFieldDescription s_changeFields[] = {
        QUOR_PROTOCOL_FIELD( ComponentChange, typeId, UInt16 ),
        QUOR_PROTOCOL_FIELD( ComponentChange, value, QuantizedUInt, 12 ),
    };
    constinit const ProtocolMessageTypeDescription s_changeDescription =
        protocol::makeMessageTypeDescription< ComponentChange >( "ComponentChange", s_changeFields );

    // The order here is the order writeMixedWithStream writes; velocity and target each follow a
    // presence bit there.
    constexpr ProtocolMessageFieldDescription s_mixedFields[] = {
        QUOR_PROTOCOL_FIELD( MixedRecord, entityId, VarUInt ),
        QUOR_PROTOCOL_FIELD( MixedRecord, sequence, UInt16 ),
        protocol::withEnumBitCount( QUOR_PROTOCOL_FIELD( MixedRecord, kind, Enum, &s_replicationKindDescription ) ),
        QUOR_PROTOCOL_FIELD( MixedRecord, isOwner, Bool ),
        QUOR_PROTOCOL_FIELD( MixedRecord, position, Message, &s_positionDescription ),
        QUOR_PROTOCOL_FIELD( MixedRecord, yaw, QuantizedUInt, 10 ),
        QUOR_PROTOCOL_FIELD( MixedRecord, health, QuantizedUInt, 7 ),
        QUOR_PROTOCOL_OPTIONAL_FIELD( MixedRecord, velocity, hasVelocity, Message, &s_velocityDescription ),
        QUOR_PROTOCOL_OPTIONAL_FIELD( MixedRecord, target, hasTarget, UInt32 ),
        QUOR_PROTOCOL_REPEATED_FIELD( MixedRecord, changes, changeCount, Message, &s_changeDescription ),
    };
    constinit const ProtocolMessageTypeDescription s_mixedDescription =
        protocol::makeMessageTypeDescription< MixedRecord >( "MixedRecord", s_mixedFields );
    QUOR_PROTOCOL_GENERATED_CODER( s_mixedDescription, s_mixedFields,
                                   QUOR_PROTOCOL_GENERATED_NESTED( s_positionDescription, s_positionFields ),
                                   QUOR_PROTOCOL_GENERATED_NESTED( s_velocityDescription, s_velocityFields ),
                                   QUOR_PROTOCOL_GENERATED_NESTED( s_changeDescription, s_changeFields ) );

    // Zeroing the whole object, padding included, lets the checks compare records with memcmp: two
    // records with equal members then also have equal padding bytes.
    template< typename Record >
    Record makeZeroed()
    {
        Record record;
        memset( static_cast< void* >( &record ), 0, sizeof( record ) );
        return record;
    }

    FlatRecord makeFlat()
    {
        FlatRecord record = makeZeroed< FlatRecord >();
        record.flag = true;
        record.ratio = 0.75f;
        record.s8 = -3;
        record.u8 = 200u;
        record.s16 = -1234;
        record.u16 = 54321u;
        record.s32 = -123456789;
        record.u32 = 3000000000u;
        record.s64 = -1234567890123ll;
        record.u64 = 0x0123456789ABCDEFull;
        // -1000 lies inside offset's 12-bit range, so it survives a round trip.
        record.offset = -1000;
        return record;
    }

    // Entity e has e parts, so the four entities carry 0 + 1 + 2 + 3 = 6 parts, and only entities
    // 0 and 2 carry a scale.
    NestedRecord makeNested()
    {
        NestedRecord record = makeZeroed< NestedRecord >();
        record.frame = 123456u;
        record.entityCount = 4u;
        for( uint32_t entity = 0u; entity < 4u; ++entity )
        {
            EntityState& state = record.entities[ entity ];
            state.entityId = 1000u + entity * 300u;
            state.transform.position = { 1.0f, 2.0f, 3.0f };
            state.transform.hasScale = entity % 2u == 0u;
            state.transform.scale = 1.5f;
            state.partCount = entity;
            for( uint32_t part = 0u; part < entity; ++part )
            {
                state.parts[ part ].velocity = { 0.5f, -0.5f, 9.81f };
            }
        }
        return record;
    }

    RepeatedRecord makeRepeated()
    {
        RepeatedRecord record = makeZeroed< RepeatedRecord >();
        record.count = 2048u;
        for( uint32_t index = 0u; index < 2048u; ++index )
        {
            // The byte values wrap modulo 256: index 9 gives 279, stored as 23.
            record.bytes[ index ] = uint8_t( index * 31u );
        }
        return record;
    }

    StringRecord makeString()
    {
        StringRecord record = makeZeroed< StringRecord >();
        // The 15 characters are copied without a terminator; the zeroed record supplies it, as it
        // does after the 200 'x' of text.
        memcpy( record.name, "a player's name", 15u );
        memset( record.text, 'x', 200u );
        return record;
    }

    VarUIntRecord makeVarUInt()
    {
        VarUIntRecord record = makeZeroed< VarUIntRecord >();
        // With 7-bit groups, as writeMixedWithStream codes a VarUInt, the pairs sit on either side
        // of a group count: 127 needs one group and 128 two, 16383 two and 16384 three, up to
        // 268435456 and 0xFFFFFFFF needing five.
        const uint32_t values[ 16 ] = { 0u,       1u,       127u,       128u,       300u, 16383u, 16384u, 100000u,
                                        2097151u, 2097152u, 268435455u, 268435456u, 7u,   42u,    1000u,  0xFFFFFFFFu };
        memcpy( record.values, values, sizeof( values ) );
        return record;
    }

    MixedRecord makeMixed()
    {
        MixedRecord record = makeZeroed< MixedRecord >();
        record.entityId = 70000u;
        record.sequence = 4321u;
        record.kind = ReplicationKind::Update;
        record.isOwner = true;
        // z is the largest 18-bit signed value, 2^17 - 1, and velocity x and z are the 12-bit
        // extremes -2048 and 2047.
        record.position = { -100000, 5000, 131071 };
        record.yaw = 1000u;
        record.health = 99u;
        record.hasVelocity = true;
        record.velocity = { -2048, 0, 2047 };
        record.hasTarget = false;
        // With five changes the record codes to 308 bits: 24 for the entity id, 16 + 2 + 1, 54 for
        // the position, 10 + 7, 1 + 36 for the velocity, 1 for the absent target, 16 for the count
        // and 5 × 28 = 140 for the changes.
        record.changeCount = 5u;
        for( uint32_t index = 0u; index < record.changeCount; ++index )
        {
            // The values 4095, 3995, ..., 3695 all fit the 12-bit change value.
            record.changes[ index ] = ComponentChange{ uint16_t( 300u + index ), uint16_t( 4095u - index * 100u ) };
        }
        return record;
    }

    template< typename Record >
    void writeMessages( benchmark::State& state, const Record& record,
                        const ProtocolMessageTypeDescription* pDescription )
    {
        // 8192 bytes is well above the largest message here; RepeatedRecord's 2048 bytes alone
        // take 16384 bits.
        std::vector< uint8_t > buffer( 8192u );
        uint64_t bitCount = 0u;
        for( auto _ : state )
        {
            // A new stream over the same buffer each iteration, so every message is written from
            // bit 0.
            BitWriteStream stream;
            stream.open( buffer.data(), buffer.size() );
            protocol::writeMessageToBitStream( &stream, &record, pDescription );
            bitCount = stream.getBitPosition();
            benchmark::DoNotOptimize( buffer.data() );
            benchmark::ClobberMemory();
        }
        state.counters[ "bits" ] = double( bitCount );
        // kIsIterationInvariantRate multiplies by the iteration count and divides by the elapsed
        // time, giving megabits per second: 285 bits at 10 million messages a second is 2850
        // Mbit/s.
        state.counters[ "Mbit" ] =
            benchmark::Counter( double( bitCount ) / 1e6, benchmark::Counter::kIsIterationInvariantRate );
    }

    template< typename Record >
    void readMessages( benchmark::State& state, const Record& record,
                       const ProtocolMessageTypeDescription* pDescription )
    {
        std::vector< uint8_t > buffer( 8192u );
        BitWriteStream writer;
        writer.open( buffer.data(), buffer.size() );
        // The message is written once before timing, and every iteration decodes these same bits
        // from the start.
        protocol::writeMessageToBitStream( &writer, &record, pDescription );
        const uint64_t bitCount = writer.getBitPosition();
        Record target = makeZeroed< Record >();
        for( auto _ : state )
        {
            BitReadStream stream;
            stream.openBits( buffer.data(), bitCount );
            const bool ok = protocol::readMessageFromBitStream( &target, &stream, pDescription );
            // The read result is kept alive but not checked here.
            benchmark::DoNotOptimize( ok );
            benchmark::ClobberMemory();
        }
        state.counters[ "bits" ] = double( bitCount );
        state.counters[ "Mbit" ] =
            benchmark::Counter( double( bitCount ) / 1e6, benchmark::Counter::kIsIterationInvariantRate );
    }

    void writeFlat( benchmark::State& state )
    {
        writeMessages( state, makeFlat(), &s_flatDescription );
    }
    void readFlat( benchmark::State& state )
    {
        readMessages( state, makeFlat(), &s_flatDescription );
    }
    void writeNested( benchmark::State& state )
    {
        writeMessages( state, makeNested(), &s_nestedDescription );
    }
    void readNested( benchmark::State& state )
    {
        readMessages( state, makeNested(), &s_nestedDescription );
    }
    void writeRepeated2048( benchmark::State& state )
    {
        writeMessages( state, makeRepeated(), &s_repeatedDescription );
    }
    void readRepeated2048( benchmark::State& state )
    {
        readMessages( state, makeRepeated(), &s_repeatedDescription );
    }
    void writeString( benchmark::State& state )
    {
        writeMessages( state, makeString(), &s_stringDescription );
    }
    void readString( benchmark::State& state )
    {
        readMessages( state, makeString(), &s_stringDescription );
    }
    void writeMixed( benchmark::State& state )
    {
        writeMessages( state, makeMixed(), &s_mixedDescription );
    }
    void readMixed( benchmark::State& state )
    {
        readMessages( state, makeMixed(), &s_mixedDescription );
    }
    void writeVarUInt( benchmark::State& state )
    {
        writeMessages( state, makeVarUInt(), &s_varUIntDescription );
    }
    void readVarUInt( benchmark::State& state )
    {
        readMessages( state, makeVarUInt(), &s_varUIntDescription );
    }

    // The peer: MSB-first bits through a 64-bit register, stored as big-endian words.
    struct AccumulatorWriter
    {
        uint8_t* pData;
        // Pending bits, right-aligned: the low scratchBits bits, the earliest written highest.
        uint64_t scratch = 0u;
        uint32_t scratchBits = 0u;
        // Counts bytes of whole stored words; bits still in scratch are not included.
        uint64_t byteCount = 0u;

        void storeWord( uint64_t word )
        {
            // Swapping bytes before the copy puts the most significant byte first in memory on a
            // little-endian host, so the earliest bit is the top bit of the first byte.
            word = __builtin_bswap64( word );
            memcpy( pData + byteCount, &word, 8u );
            byteCount += 8u;
        }

        void write( uint64_t value, uint32_t bits )
        {
            // Masks to the width without shifting by 64, which C++ leaves undefined for a 64-bit
            // value.
            value = bits == 64u ? value : value & ( ( uint64_t( 1u ) << bits ) - 1u );
            const uint32_t free = 64u - scratchBits;
            // Strictly less: when the value exactly fills the free bits, the full word is stored
            // now instead of leaving 64 bits in scratch.
            if( bits < free )
            {
                scratch = ( scratch << bits ) | value;
                scratchBits += bits;
                return;
            }
            // Worked example: scratchBits 60 and an 8-bit write give free 4 and low 4; the top 4
            // value bits complete the stored word, and the low 4 stay in scratch with scratchBits
            // 4.
            const uint32_t low = bits - free;
            // free is 64 only when scratch is empty, where shifting by 64 would be undefined, so 0
            // is used.
            storeWord( ( free == 64u ? 0u : scratch << free ) | ( value >> low ) );
            // low of 0 means the value ended exactly on the word boundary, leaving scratch empty.
            scratch = low == 0u ? 0u : value & ( ( uint64_t( 1u ) << low ) - 1u );
            scratchBits = low;
        }

        void finish()
        {
            // Left-aligns the leftover bits and stores only the bytes they reach, without
            // advancing byteCount; for the flat record's 285 bits, four words are already stored
            // and the last 29 bits go out as 4 bytes.
            if( scratchBits != 0u )
            {
                const uint64_t word = __builtin_bswap64( scratch << ( 64u - scratchBits ) );
                memcpy( pData + byteCount, &word, ( scratchBits + 7u ) / 8u );
            }
        }
    };

    // The accumulator made to keep what the stream promises: every value is in the buffer when its write returns,
    // and the bits after it keep what the buffer held (the word being filled is read when it is started). It is
    // what a user would write under the same rules, so it shows what those rules cost before any bounds check.
    struct VisibleAccumulatorWriter
    {
        uint8_t* pData;
        uint64_t scratch = 0u;
        uint32_t scratchBits = 0u;
        uint64_t byteCount = 0u;
        uint64_t held = 0u;  // the word being filled, as the buffer held it

        // Reads 8 bytes at byteCount, so the buffer must hold a whole readable word past the last
        // completed word.
        void startWord()
        {
            uint64_t word;
            memcpy( &word, pData + byteCount, 8u );
            held = __builtin_bswap64( word );
        }

        void storeWord( uint64_t word )
        {
            // Unlike AccumulatorWriter::storeWord it leaves byteCount alone, because the partial
            // word is stored again and again at the same place.
            word = __builtin_bswap64( word );
            memcpy( pData + byteCount, &word, 8u );
        }

        void storePartialWord()
        {
            // The top scratchBits bits come from scratch and the rest from held: with scratchBits
            // 29, the mask keeps the low 35 bits of held.
            storeWord( ( scratch << ( 64u - scratchBits ) ) | ( held & ( ~uint64_t( 0u ) >> scratchBits ) ) );
        }

        void write( uint64_t value, uint32_t bits )
        {
            value = bits == 64u ? value : value & ( ( uint64_t( 1u ) << bits ) - 1u );
            const uint32_t free = 64u - scratchBits;
            if( bits < free )
            {
                scratch = ( scratch << bits ) | value;
                scratchBits += bits;
                // The partial word is stored after every write, so each value is in the buffer
                // when write returns.
                storePartialWord();
                return;
            }
            const uint32_t low = bits - free;
            storeWord( ( free == 64u ? 0u : scratch << free ) | ( value >> low ) );
            // The next word is reached before startWord reads it into held.
            byteCount += 8u;
            startWord();
            scratch = low == 0u ? 0u : value & ( ( uint64_t( 1u ) << low ) - 1u );
            scratchBits = low;
            // With low 0 nothing is pending, and storePartialWord would shift scratch by 64.
            if( low != 0u )
            {
                storePartialWord();
            }
        }
    };

    struct AccumulatorReader
    {
        const uint8_t* pData;
        uint64_t size;
        unsigned __int128 bits = 0u;  // the next bits, left-aligned
        uint32_t bitCount = 0u;
        uint64_t byteIndex = 0u;

        void refill()
        {
            // Refilling only while at most 64 bits are held leaves room for a whole word in the
            // 128-bit register, placed just below the held bits.
            while( bitCount <= 64u )
            {
                if( byteIndex + 8u <= size )
                {
                    uint64_t word;
                    memcpy( &word, pData + byteIndex, 8u );
                    bits |= static_cast< unsigned __int128 >( __builtin_bswap64( word ) ) << ( 64u - bitCount );
                    bitCount += 64u;
                    byteIndex += 8u;
                }
                else if( byteIndex < size )
                {
                    // Near the end, single bytes are placed just below the held bits: at bitCount
                    // 0 a byte lands in the top 8 bits, a shift of 120.
                    bits |= static_cast< unsigned __int128 >( pData[ byteIndex++ ] ) << ( 120u - bitCount );
                    bitCount += 8u;
                }
                else
                {
                    return;
                }
            }
        }

        uint64_t read( uint32_t count )
        {
            // Refills only when short, so most reads are a shift and a subtraction.
            if( bitCount < count )
            {
                refill();
            }
            // Takes the top count bits; count must be 1 to 64, since a count of 0 would shift by
            // 128.
            const uint64_t value = uint64_t( bits >> ( 128u - count ) );
            bits <<= count;
            bitCount -= count;
            return value;
        }
    };

    template< typename T >
    uint64_t bitsOf( T value )
    {
        static_assert( sizeof( T ) <= 8u );
        uint64_t result = 0u;
        // Copies the raw bytes with no sign extension: on a little-endian host, int8_t -3 gives
        // 0xFD, the 8 bits writeFlatFields then writes.
        memcpy( &result, &value, sizeof( T ) );
        return result;
    }

    // Always inlined into the function that codes the record (below), whichever coder it is given.
    template< typename Writer >
    [[gnu::always_inline]] inline void writeFlatFields( Writer& writer, const FlatRecord& record )
    {
        writer.write( record.flag ? 1u : 0u, 1u );
        writer.write( bitsOf( record.ratio ), 32u );
        writer.write( bitsOf( record.s8 ), 8u );
        writer.write( record.u8, 8u );
        writer.write( bitsOf( record.s16 ), 16u );
        writer.write( record.u16, 16u );
        writer.write( bitsOf( record.s32 ), 32u );
        writer.write( record.u32, 32u );
        writer.write( bitsOf( record.s64 ), 64u );
        writer.write( record.u64, 64u );
        // offset as a 12-bit quantized signed value, a sign bit and then the low 11 bits of its
        // two's complement: -1000 gives sign 1 and 2048 - 1000 = 1048.
        writer.write( record.offset < 0 ? 1u : 0u, 1u );
        writer.write( uint64_t( int64_t( record.offset ) ), 11u );
    }

    // Each coder codes the whole record in one function of its own that nothing inlines, so the compiler sees the
    // coder's state from its start to its end alike for both sides of a pair (what it can fold, it folds for
    // both); the benchmarks time the call.
    [[gnu::noinline]] uint64_t writeFlatByHand( uint8_t* pData, const FlatRecord& record )
    {
        // Aggregate initialisation sets pData only; the other members keep their defaults.
        AccumulatorWriter writer = { pData };
        writeFlatFields( writer, record );
        writer.finish();
        // 285 bits for the flat record: four stored words (byteCount 32) plus 29 pending bits.
        return writer.byteCount * 8u + writer.scratchBits;
    }

    // startWord runs before the first write so the first partial store keeps the buffer's bits
    // beyond the record; no finish is needed, because every write has already stored its word.
    [[gnu::noinline]] uint64_t writeFlatByHandVisible( uint8_t* pData, const FlatRecord& record )
    {
        VisibleAccumulatorWriter writer = { pData };
        writer.startWord();
        writeFlatFields( writer, record );
        return writer.byteCount * 8u + writer.scratchBits;
    }

    // The bit streams themselves on the same fields, without the codec's walk.
    struct StreamWriter
    {
        // Adapts BitWriteStream to the write(value, bits) form writeFlatFields expects, so the
        // same field sequence runs over the stream.
        BitWriteStream stream;
        void write( uint64_t value, uint32_t bits ) { stream.writeBits( value, bits ); }
    };

    struct StreamReader
    {
        BitReadStream stream;
        uint64_t read( uint32_t bits ) { return stream.readBits( bits ); }
    };

    // gnu::flatten inlines every call made inside this function, the stream's included, so it
    // differs from writeFlatByHand only in the coder.
    [[gnu::noinline, gnu::flatten]] uint64_t writeFlatWithStream( uint8_t* pData, uint64_t size, const FlatRecord& record )
    {
        StreamWriter writer;
        writer.stream.open( pData, size );
        writeFlatFields( writer, record );
        return writer.stream.getBitPosition();
    }

    template< typename Reader >
    [[gnu::always_inline]] inline void readFlatFields( Reader& reader, FlatRecord* pRecord )
    {
        pRecord->flag = reader.read( 1u ) != 0u;
        const uint32_t ratioBits = uint32_t( reader.read( 32u ) );
        memcpy( &pRecord->ratio, &ratioBits, 4u );
        pRecord->s8 = int8_t( reader.read( 8u ) );
        pRecord->u8 = uint8_t( reader.read( 8u ) );
        pRecord->s16 = int16_t( reader.read( 16u ) );
        pRecord->u16 = uint16_t( reader.read( 16u ) );
        pRecord->s32 = int32_t( reader.read( 32u ) );
        pRecord->u32 = uint32_t( reader.read( 32u ) );
        pRecord->s64 = int64_t( reader.read( 64u ) );
        pRecord->u64 = reader.read( 64u );
        // Reverses the offset coding: sign 1 and 1048 become 1048 | ~0 << 11, which is -1000 as a
        // signed value.
        const bool negative = reader.read( 1u ) != 0u;
        uint64_t offset = reader.read( 11u );
        if( negative )
        {
            offset |= ~uint64_t( 0u ) << 11u;
        }
        pRecord->offset = int32_t( int64_t( offset ) );
    }

    [[gnu::noinline]] void readFlatByHand( FlatRecord* pRecord, const uint8_t* pData, uint64_t size )
    {
        // size bounds the reader's loads; the checks pass the codec stream's byte count.
        AccumulatorReader reader = { pData, size };
        readFlatFields( reader, pRecord );
    }

    [[gnu::noinline, gnu::flatten]] void readFlatWithStream( FlatRecord* pRecord, const uint8_t* pData, uint64_t size )
    {
        StreamReader reader;
        reader.stream.open( pData, size );
        readFlatFields( reader, pRecord );
    }

    // The same fields with the coder handed on by reference to a function that does not know where it stands, as
    // a walk over a description gets it: the coder's state lives in the caller's memory, where any byte the coder
    // stores may land as far as the compiler knows.
    template< typename Writer >
    [[gnu::noinline]] void writeFlatFieldsHandedOn( Writer& writer, const FlatRecord& record )
    {
        // noinline keeps this a separate call that takes the writer by reference, so the writer's
        // state has to go through memory rather than stay in registers.
        writeFlatFields( writer, record );
    }

    uint64_t writeFlatByHandHandedOn( uint8_t* pData, const FlatRecord& record )
    {
        AccumulatorWriter writer = { pData };
        writeFlatFieldsHandedOn( writer, record );
        writer.finish();
        return writer.byteCount * 8u + writer.scratchBits;
    }

    uint64_t writeFlatWithStreamHandedOn( uint8_t* pData, uint64_t size, const FlatRecord& record )
    {
        StreamWriter writer;
        writer.stream.open( pData, size );
        writeFlatFieldsHandedOn( writer, record );
        return writer.stream.getBitPosition();
    }

    // The codec's bytes of the flat record, and whether the hand-written coder gives the same bits both ways.
    bool isHandCoderFaithful()
    {
        const FlatRecord record = makeFlat();
        // 64 bytes hold the flat record's 36 bytes with room to spare.
        uint8_t codec[ 64 ] = {};
        uint8_t hand[ 64 ] = {};
        BitWriteStream stream;
        stream.open( codec, sizeof( codec ) );
        protocol::writeMessageToBitStream( &stream, &record, &s_flatDescription );
        const uint64_t handBits = writeFlatByHand( hand, record );
        uint8_t streamed[ 64 ] = {};
        const uint64_t streamBits = writeFlatWithStream( streamed, sizeof( streamed ), record );
        uint8_t handedOn[ 64 ] = {};
        uint8_t streamedHandedOn[ 64 ] = {};
        // The handed-on versions must give the same bit count as the direct hand coder and the
        // same bytes as the codec.
        const bool handedOnAlike =
            writeFlatByHandHandedOn( handedOn, record ) == handBits &&
            writeFlatWithStreamHandedOn( streamedHandedOn, sizeof( streamedHandedOn ), record ) == handBits &&
            memcmp( codec, handedOn, sizeof( codec ) ) == 0 && memcmp( codec, streamedHandedOn, sizeof( codec ) ) == 0;
        // The visible accumulator writes the same bits, and leaves the bits after them as the buffer held them.
        uint8_t visible[ 64 ];
        // The buffer starts filled with a nonzero byte, so bytes the writer must leave alone can
        // be told apart from written zeros.
        memset( visible, 0xA5, sizeof( visible ) );
        const uint64_t visibleBits = writeFlatByHandVisible( visible, record );
        uint8_t expected[ 64 ];
        memcpy( expected, codec, sizeof( expected ) );
        // The expected image is the codec's 285 bits, then the fill: byte 35 has 285 % 8 = 5
        // written bits, so 0xFF >> 5 = 0x07 keeps the low 3 fill bits, ORed in because the codec
        // buffer is zero there; bytes from 36 on stay the fill.
        memset( expected + visibleBits / 8u + 1u, 0xA5, sizeof( expected ) - visibleBits / 8u - 1u );
        expected[ visibleBits / 8u ] =
            uint8_t( expected[ visibleBits / 8u ] | ( 0xA5u & ( 0xFFu >> ( visibleBits % 8u ) ) ) );
        const bool visibleAlike = visibleBits == handBits && memcmp( visible, expected, sizeof( visible ) ) == 0;
        FlatRecord decoded = makeZeroed< FlatRecord >();
        // Both readers decode the codec's bytes rather than their own writers', so reading is
        // checked against the codec's encoding.
        readFlatByHand( &decoded, codec, stream.getByteCount() );
        FlatRecord streamDecoded = makeZeroed< FlatRecord >();
        readFlatWithStream( &streamDecoded, codec, stream.getByteCount() );
        // handBits == stream.getBitPosition() ties the hand coder's bit count to the codec's.
        return handedOnAlike && visibleAlike && handBits == stream.getBitPosition() && streamBits == handBits &&
               memcmp( codec, hand, sizeof( codec ) ) == 0 && memcmp( codec, streamed, sizeof( codec ) ) == 0 &&
               memcmp( &decoded, &record, sizeof( record ) ) == 0 &&
               memcmp( &streamDecoded, &record, sizeof( record ) ) == 0;
    }

    // Every pair times the same loop around its coder, after checking that the hand-written coders write the
    // codec's exact bits; each coder is an out-of-line function, so both sides are compiled alike.
    template< typename Record, typename Write >
    void writeRecordWith( benchmark::State& state, bool ( *isFaithful )(), const Record& record, Write write )
    {
        // The check runs at every benchmark set-up, before timing; if it fails, the benchmark
        // reports the error instead of a time.
        if( !isFaithful() )
        {
            state.SkipWithError( "the hand-written coder disagrees with the codec" );
            return;
        }
        // The hand coders get no bound and rely on this buffer's 8192 bytes being far larger than
        // any record here.
        std::vector< uint8_t > buffer( 8192u );
        for( auto _ : state )
        {
            const Record* pRecord = bench::hidePointer( &record );
            // The call's return value and the buffer are kept alive, so neither the call nor its
            // stores can be removed.
            benchmark::DoNotOptimize( write( buffer.data(), uint64_t( buffer.size() ), *pRecord ) );
            benchmark::DoNotOptimize( buffer.data() );
            benchmark::ClobberMemory();
        }
    }

    template< typename Record >
    void readRecordWith( benchmark::State& state, bool ( *isFaithful )(), const Record& record, uint64_t bitCount,
                         const std::vector< uint8_t >& buffer, void ( *read )( Record*, const uint8_t*, uint64_t ) )
    {
        if( !isFaithful() )
        {
            state.SkipWithError( "the hand-written coder disagrees with the codec" );
            return;
        }
        Record target = makeZeroed< Record >();
        for( auto _ : state )
        {
            const uint8_t* pData = bench::hidePointer( buffer.data() );
            // The byte size is rounded up from the bit count: 285 bits gives 36 bytes.
            read( &target, pData, ( bitCount + 7u ) / 8u );
            benchmark::DoNotOptimize( target );
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize( record );
    }

    template< typename Write >
    void writeFlatWith( benchmark::State& state, Write write )
    {
        writeRecordWith( state, &isHandCoderFaithful, makeFlat(), write );
    }

    void readFlatWith( benchmark::State& state, void ( *read )( FlatRecord*, const uint8_t*, uint64_t ) )
    {
        const FlatRecord record = makeFlat();
        std::vector< uint8_t > buffer( 8192u );
        // The timed reads decode the hand coder's bytes, which isHandCoderFaithful requires to
        // equal the codec's.
        const uint64_t bitCount = writeFlatByHand( buffer.data(), record );
        readRecordWith( state, &isHandCoderFaithful, record, bitCount, buffer, read );
    }

    // Out of line like the hand coders, so each side of a pair times one call.
    [[gnu::noinline]] uint64_t writeFlatWithCodec( uint8_t* pData, uint64_t size, const FlatRecord& record )
    {
        BitWriteStream stream;
        stream.open( pData, size );
        protocol::writeMessageToBitStream( &stream, &record, &s_flatDescription );
        return stream.getBitPosition();
    }

    [[gnu::noinline]] void readFlatWithCodec( FlatRecord* pRecord, const uint8_t* pData, uint64_t size )
    {
        BitReadStream stream;
        stream.open( pData, size );
        protocol::readMessageFromBitStream( pRecord, &stream, &s_flatDescription );
    }

    void codecWriteFlat( benchmark::State& state )
    {
        // Passed as a pointer to the out-of-line codec wrapper, so this side times one call like
        // its hand-written peers.
        writeFlatWith( state, &writeFlatWithCodec );
    }

    // The same record after three bits already in the stream: a message that does not start on a word boundary,
    // as most messages of a packet do not.
    [[gnu::noinline]] uint64_t writeFlatWithCodecAfter3Bits( uint8_t* pData, uint64_t size, const FlatRecord& record )
    {
        BitWriteStream stream;
        stream.open( pData, size );
        // Three bits of value 5 shift the record off the word boundary, so its 285 bits run from
        // bit 3 to bit 288.
        stream.writeBits( 5u, 3u );
        protocol::writeMessageToBitStream( &stream, &record, &s_flatDescription );
        return stream.getBitPosition();
    }

    [[gnu::noinline, gnu::flatten]] uint64_t writeFlatWithStreamAfter3Bits( uint8_t* pData, uint64_t size, const FlatRecord& record )
    {
        StreamWriter writer;
        writer.stream.open( pData, size );
        writer.stream.writeBits( 5u, 3u );
        writeFlatFields( writer, record );
        return writer.stream.getBitPosition();
    }

    bool isAfter3BitsFaithful()
    {
        const FlatRecord record = makeFlat();
        uint8_t codec[ 64 ] = {};
        uint8_t streamed[ 64 ] = {};
        // isHandCoderFaithful runs as well, so a failed flat check also skips this pair.
        return isHandCoderFaithful() &&
               writeFlatWithCodecAfter3Bits( codec, sizeof( codec ), record ) ==
                   writeFlatWithStreamAfter3Bits( streamed, sizeof( streamed ), record ) &&
               memcmp( codec, streamed, sizeof( codec ) ) == 0;
    }

    void codecWriteFlatAfter3Bits( benchmark::State& state )
    {
        writeRecordWith( state, &isAfter3BitsFaithful, makeFlat(), &writeFlatWithCodecAfter3Bits );
    }

    void streamWriteFlatAfter3Bits( benchmark::State& state )
    {
        writeRecordWith( state, &isAfter3BitsFaithful, makeFlat(), &writeFlatWithStreamAfter3Bits );
    }

    void codecReadFlat( benchmark::State& state )
    {
        readFlatWith( state, &readFlatWithCodec );
    }

    void accumulatorWriteFlat( benchmark::State& state )
    {
        // The lambda drops the size, which the accumulator writers do not take.
        writeFlatWith( state, []( uint8_t* pData, uint64_t, const FlatRecord& record )
                       { return writeFlatByHand( pData, record ); } );
    }

    void accumulatorReadFlat( benchmark::State& state )
    {
        readFlatWith( state, &readFlatByHand );
    }

    void visibleAccumulatorWriteFlat( benchmark::State& state )
    {
        writeFlatWith( state, []( uint8_t* pData, uint64_t, const FlatRecord& record )
                       { return writeFlatByHandVisible( pData, record ); } );
    }

    void streamWriteFlat( benchmark::State& state )
    {
        writeFlatWith( state, []( uint8_t* pData, uint64_t size, const FlatRecord& record )
                       { return writeFlatWithStream( pData, size, record ); } );
    }

    void accumulatorWriteFlatHandedOn( benchmark::State& state )
    {
        writeFlatWith( state, []( uint8_t* pData, uint64_t, const FlatRecord& record )
                       { return writeFlatByHandHandedOn( pData, record ); } );
    }

    void streamWriteFlatHandedOn( benchmark::State& state )
    {
        writeFlatWith( state, []( uint8_t* pData, uint64_t size, const FlatRecord& record )
                       { return writeFlatWithStreamHandedOn( pData, size, record ); } );
    }

    void streamReadFlat( benchmark::State& state )
    {
        readFlatWith( state, &readFlatWithStream );
    }

    // The mixed record by hand: the same bits through the same stream calls a user would make. The stream-call
    // sides are flattened: every stream call is inlined whatever else this unit holds (the made coders here call
    // the same stream functions, which otherwise changes the compiler's choice of what to inline).
    void writeQuantizedSigned( BitWriteStream* pStream, int32_t value, uint32_t bits )
    {
        // A sign bit, then the low bits - 1 bits: with 18 bits, -100000 goes out as 1 and 131072 -
        // 100000 = 31072; the range is -2^(bits-1) to 2^(bits-1) - 1.
        pStream->writeBits( value < 0 ? 1u : 0u, 1u );
        pStream->writeBits( uint64_t( int64_t( value ) ), bits - 1u );
    }

    int32_t readQuantizedSigned( BitReadStream* pStream, uint32_t bits )
    {
        const bool negative = pStream->readBits( 1u ) != 0u;
        uint64_t value = pStream->readBits( bits - 1u );
        if( negative )
        {
            // Sign extension restores the high bits: 31072 with sign 1 becomes 31072 | ~0 << 17,
            // which is -100000.
            value |= ~uint64_t( 0u ) << ( bits - 1u );
        }
        return int32_t( int64_t( value ) );
    }

    [[gnu::noinline, gnu::flatten]] uint64_t writeMixedWithStream( uint8_t* pData, uint64_t size, const MixedRecord& record )
    {
        BitWriteStream stream;
        stream.open( pData, size );
        // 7-bit groups, lowest first, each after a continuation bit: 70000 = 4 × 16384 + 34 × 128
        // + 112 goes out as (1, 112), (1, 34), (0, 4), 24 bits in all.
        uint32_t id = record.entityId;
        do
        {
            const uint32_t group = id & 0x7Fu;
            id >>= 7u;
            stream.writeBits( id != 0u ? 1u : 0u, 1u );
            stream.writeBits( group, 7u );
        } while( id != 0u );
        stream.writeBits( record.sequence, 16u );
        // Two bits hold the kind values 0 to 2.
        stream.writeBits( uint32_t( record.kind ), 2u );
        stream.writeBits( record.isOwner ? 1u : 0u, 1u );
        writeQuantizedSigned( &stream, record.position.x, 18u );
        writeQuantizedSigned( &stream, record.position.y, 18u );
        writeQuantizedSigned( &stream, record.position.z, 18u );
        stream.writeBits( record.yaw, 10u );
        stream.writeBits( record.health, 7u );
        stream.writeBits( record.hasVelocity ? 1u : 0u, 1u );
        if( record.hasVelocity )
        {
            writeQuantizedSigned( &stream, record.velocity.x, 12u );
            writeQuantizedSigned( &stream, record.velocity.y, 12u );
            writeQuantizedSigned( &stream, record.velocity.z, 12u );
        }
        stream.writeBits( record.hasTarget ? 1u : 0u, 1u );
        if( record.hasTarget )
        {
            stream.writeBits( record.target, 32u );
        }
        // changeCount goes out in 16 bits, ahead of the changes.
        stream.writeBits( record.changeCount, 16u );
        for( uint32_t index = 0u; index < record.changeCount; ++index )
        {
            stream.writeBits( record.changes[ index ].typeId, 16u );
            stream.writeBits( record.changes[ index ].value, 12u );
        }
        return stream.getBitPosition();
    }

    [[gnu::noinline, gnu::flatten]] void readMixedWithStream( MixedRecord* pRecord, const uint8_t* pData, uint64_t size )
    {
        BitReadStream stream;
        stream.open( pData, size );
        uint32_t id = 0u;
        // At most five groups: after the group at shift 28 the loop stops whatever the
        // continuation bit says, which covers 32 bits.
        for( uint32_t shift = 0u;; shift += 7u )
        {
            const bool more = stream.readBits( 1u ) != 0u;
            id |= uint32_t( stream.readBits( 7u ) ) << shift;
            if( !more || shift >= 28u )
            {
                break;
            }
        }
        pRecord->entityId = id;
        pRecord->sequence = uint16_t( stream.readBits( 16u ) );
        pRecord->kind = ReplicationKind( stream.readBits( 2u ) );
        pRecord->isOwner = stream.readBits( 1u ) != 0u;
        pRecord->position.x = readQuantizedSigned( &stream, 18u );
        pRecord->position.y = readQuantizedSigned( &stream, 18u );
        pRecord->position.z = readQuantizedSigned( &stream, 18u );
        pRecord->yaw = uint16_t( stream.readBits( 10u ) );
        pRecord->health = uint8_t( stream.readBits( 7u ) );
        pRecord->hasVelocity = stream.readBits( 1u ) != 0u;
        if( pRecord->hasVelocity )
        {
            pRecord->velocity.x = readQuantizedSigned( &stream, 12u );
            pRecord->velocity.y = readQuantizedSigned( &stream, 12u );
            pRecord->velocity.z = readQuantizedSigned( &stream, 12u );
        }
        pRecord->hasTarget = stream.readBits( 1u ) != 0u;
        if( pRecord->hasTarget )
        {
            pRecord->target = uint32_t( stream.readBits( 32u ) );
        }
        pRecord->changeCount = uint32_t( stream.readBits( 16u ) );
        // No more than the 8 entries changes holds are stored.
        for( uint32_t index = 0u; index < pRecord->changeCount && index < 8u; ++index )
        {
            pRecord->changes[ index ].typeId = uint16_t( stream.readBits( 16u ) );
            pRecord->changes[ index ].value = uint16_t( stream.readBits( 12u ) );
        }
    }

    [[gnu::noinline]] uint64_t writeMixedWithCodec( uint8_t* pData, uint64_t size, const MixedRecord& record )
    {
        BitWriteStream stream;
        stream.open( pData, size );
        protocol::writeMessageToBitStream( &stream, &record, &s_mixedDescription );
        return stream.getBitPosition();
    }

    [[gnu::noinline]] void readMixedWithCodec( MixedRecord* pRecord, const uint8_t* pData, uint64_t size )
    {
        BitReadStream stream;
        stream.open( pData, size );
        protocol::readMessageFromBitStream( pRecord, &stream, &s_mixedDescription );
    }

    // Both sides write the same bytes and read them back into the same record.
    bool isMixedHandCoderFaithful()
    {
        const MixedRecord record = makeMixed();
        uint8_t codec[ 128 ] = {};
        uint8_t hand[ 128 ] = {};
        const uint64_t codecBits = writeMixedWithCodec( codec, sizeof( codec ), record );
        const uint64_t handBits = writeMixedWithStream( hand, sizeof( hand ), record );
        MixedRecord codecRead = makeZeroed< MixedRecord >();
        MixedRecord handRead = makeZeroed< MixedRecord >();
        readMixedWithCodec( &codecRead, codec, ( codecBits + 7u ) / 8u );
        // Both readers decode the codec's bytes, and both must rebuild the original record.
        readMixedWithStream( &handRead, codec, ( codecBits + 7u ) / 8u );
        // The check also requires protocol::hasMessagePlan to hold for the mixed description.
        return codecBits == handBits && memcmp( codec, hand, sizeof( codec ) ) == 0 &&
               memcmp( &codecRead, &record, sizeof( record ) ) == 0 &&
               memcmp( &handRead, &record, sizeof( record ) ) == 0 && protocol::hasMessagePlan( &s_mixedDescription );
    }

    // Both mixed writers are skipped unless isMixedHandCoderFaithful holds.
    void codecWriteMixed( benchmark::State& state )
    {
        writeRecordWith( state, &isMixedHandCoderFaithful, makeMixed(), &writeMixedWithCodec );
    }
    void streamWriteMixed( benchmark::State& state )
    {
        writeRecordWith( state, &isMixedHandCoderFaithful, makeMixed(), &writeMixedWithStream );
    }

    void readMixedWith( benchmark::State& state, void ( *read )( MixedRecord*, const uint8_t*, uint64_t ) )
    {
        const MixedRecord record = makeMixed();
        std::vector< uint8_t > buffer( 8192u );
        // The timed reads decode the stream coder's bytes, which the check requires to equal the
        // codec's.
        const uint64_t bitCount = writeMixedWithStream( buffer.data(), buffer.size(), record );
        readRecordWith( state, &isMixedHandCoderFaithful, record, bitCount, buffer, read );
    }
    void codecReadMixed( benchmark::State& state )
    {
        readMixedWith( state, &readMixedWithCodec );
    }
    void streamReadMixed( benchmark::State& state )
    {
        readMixedWith( state, &readMixedWithStream );
    }

    // Times only the size computation over the nested record, with no stream and no faithfulness
    // check.
    void computeNestedBitSize( benchmark::State& state )
    {
        const NestedRecord record = makeNested();
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( protocol::computeMessageBitSize( &record, &s_nestedDescription ) );
        }
    }

    BENCHMARK( writeFlat );
    BENCHMARK( codecWriteFlat );
    BENCHMARK( streamWriteFlat );
    BENCHMARK( accumulatorWriteFlat );
    BENCHMARK( visibleAccumulatorWriteFlat );
    BENCHMARK( streamWriteFlatHandedOn );
    BENCHMARK( accumulatorWriteFlatHandedOn );
    BENCHMARK( codecWriteFlatAfter3Bits );
    BENCHMARK( streamWriteFlatAfter3Bits );
    BENCHMARK( readFlat );
    BENCHMARK( codecReadFlat );
    BENCHMARK( streamReadFlat );
    BENCHMARK( accumulatorReadFlat );
    BENCHMARK( writeNested );
    BENCHMARK( readNested );
    BENCHMARK( writeRepeated2048 );
    BENCHMARK( readRepeated2048 );
    BENCHMARK( writeString );
    BENCHMARK( readString );
    BENCHMARK( writeMixed );
    BENCHMARK( readMixed );
    BENCHMARK( codecWriteMixed );
    BENCHMARK( streamWriteMixed );
    BENCHMARK( codecReadMixed );
    BENCHMARK( streamReadMixed );
    BENCHMARK( writeVarUInt );
    BENCHMARK( readVarUInt );
    BENCHMARK( computeNestedBitSize );
}  // namespace

// The names here must match the registered benchmark names exactly, so renaming a benchmark
// function also means renaming it here.
QUOR_BENCH_RATIO( "streamWriteFlat", "accumulatorWriteFlat" );
QUOR_BENCH_RATIO( "streamWriteFlat", "visibleAccumulatorWriteFlat" );
QUOR_BENCH_RATIO( "visibleAccumulatorWriteFlat", "accumulatorWriteFlat" );
QUOR_BENCH_RATIO( "streamWriteFlatHandedOn", "accumulatorWriteFlatHandedOn" );
QUOR_BENCH_RATIO( "streamReadFlat", "accumulatorReadFlat" );
QUOR_BENCH_RATIO( "writeFlat", "accumulatorWriteFlat" );
QUOR_BENCH_RATIO( "readFlat", "accumulatorReadFlat" );
QUOR_BENCH_RATIO( "codecWriteFlat", "streamWriteFlat" );
QUOR_BENCH_RATIO( "codecWriteFlat", "accumulatorWriteFlat" );
QUOR_BENCH_RATIO( "codecWriteFlatAfter3Bits", "streamWriteFlatAfter3Bits" );
QUOR_BENCH_RATIO( "codecWriteFlatAfter3Bits", "accumulatorWriteFlat" );
QUOR_BENCH_RATIO( "codecReadFlat", "streamReadFlat" );
QUOR_BENCH_RATIO( "codecReadFlat", "accumulatorReadFlat" );
QUOR_BENCH_RATIO( "codecWriteMixed", "streamWriteMixed" );
QUOR_BENCH_RATIO( "codecReadMixed", "streamReadMixed" );

QUOR_BENCH_MAIN();
