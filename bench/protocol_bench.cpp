// Protocol codec throughput for typical record shapes: the time per message, and "Mbit" as a rate (Mbit/s).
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
        Transform parts[ 4 ];
    };

    struct NestedRecord
    {
        uint32_t frame;
        uint32_t entityCount;
        EntityState entities[ 4 ];
    };

    struct RepeatedRecord
    {
        uint32_t count;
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

    constinit const ProtocolMessageFieldDescription s_flatFields[] = {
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

    constinit const ProtocolMessageFieldDescription s_vectorFields[] = {
        QUOR_PROTOCOL_FIELD( Vector3, x, Float32 ),
        QUOR_PROTOCOL_FIELD( Vector3, y, Float32 ),
        QUOR_PROTOCOL_FIELD( Vector3, z, Float32 ),
    };
    constinit const ProtocolMessageTypeDescription s_vectorDescription =
        protocol::makeMessageTypeDescription< Vector3 >( "Vector3", s_vectorFields );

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
        record.offset = -1000;
        return record;
    }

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
            record.bytes[ index ] = uint8_t( index * 31u );
        }
        return record;
    }

    StringRecord makeString()
    {
        StringRecord record = makeZeroed< StringRecord >();
        memcpy( record.name, "a player's name", 15u );
        memset( record.text, 'x', 200u );
        return record;
    }

    VarUIntRecord makeVarUInt()
    {
        VarUIntRecord record = makeZeroed< VarUIntRecord >();
        const uint32_t values[ 16 ] = { 0u,       1u,       127u,       128u,       300u, 16383u, 16384u, 100000u,
                                        2097151u, 2097152u, 268435455u, 268435456u, 7u,   42u,    1000u,  0xFFFFFFFFu };
        memcpy( record.values, values, sizeof( values ) );
        return record;
    }

    template< typename Record >
    void writeMessages( benchmark::State& state, const Record& record,
                        const ProtocolMessageTypeDescription* pDescription )
    {
        std::vector< uint8_t > buffer( 8192u );
        uint64_t bitCount = 0u;
        for( auto _ : state )
        {
            BitWriteStream stream;
            stream.open( buffer.data(), buffer.size() );
            protocol::writeMessageToBitStream( &stream, &record, pDescription );
            bitCount = stream.getBitPosition();
            benchmark::DoNotOptimize( buffer.data() );
            benchmark::ClobberMemory();
        }
        state.counters[ "bits" ] = double( bitCount );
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
        protocol::writeMessageToBitStream( &writer, &record, pDescription );
        const uint64_t bitCount = writer.getBitPosition();
        Record target = makeZeroed< Record >();
        for( auto _ : state )
        {
            BitReadStream stream;
            stream.openBits( buffer.data(), bitCount );
            const bool ok = protocol::readMessageFromBitStream( &target, &stream, pDescription );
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
    void writeVarUInt( benchmark::State& state )
    {
        writeMessages( state, makeVarUInt(), &s_varUIntDescription );
    }
    void readVarUInt( benchmark::State& state )
    {
        readMessages( state, makeVarUInt(), &s_varUIntDescription );
    }
    void computeNestedBitSize( benchmark::State& state )
    {
        const NestedRecord record = makeNested();
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( protocol::computeMessageBitSize( &record, &s_nestedDescription ) );
        }
    }

    BENCHMARK( writeFlat );
    BENCHMARK( readFlat );
    BENCHMARK( writeNested );
    BENCHMARK( readNested );
    BENCHMARK( writeRepeated2048 );
    BENCHMARK( readRepeated2048 );
    BENCHMARK( writeString );
    BENCHMARK( readString );
    BENCHMARK( writeVarUInt );
    BENCHMARK( readVarUInt );
    BENCHMARK( computeNestedBitSize );
}  // namespace

BENCHMARK_MAIN();
