#pragma once

#include "base/sources/global/enum_list.h"
#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>
#include <random>

// Message records of the codec tests. Their descriptions live in test_messages.cpp, a unit of their own, the way
// owning modules declare theirs.
namespace quor::test
{
#define QUOR_TEST_COLOR_VALUES( VALUE )                                                                                \
    VALUE( TestColor, Red, 0 )                                                                                         \
    VALUE( TestColor, Green, 1 )                                                                                       \
    VALUE( TestColor, Blue, 4 )
    enum TestColor : uint32_t
    {
        QUOR_TEST_COLOR_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

#define QUOR_TEST_TICKS_VALUES( VALUE )                                                                                \
    VALUE( TestTicks, 60, 60 )                                                                                         \
    VALUE( TestTicks, 30, 30 )                                                                                         \
    VALUE( TestTicks, 20, 20 )                                                                                         \
    VALUE( TestTicks, 15, 15 )                                                                                         \
    VALUE( TestTicks, 10, 10 )
    enum TestTicks : uint32_t
    {
        QUOR_TEST_TICKS_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };

    struct ScalarRecord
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
    };

    struct OptionalRecord
    {
        bool hasValue;
        uint16_t value;
        uint8_t after;
    };

    // The count sits at offset 0.
    struct RepeatedRecord
    {
        uint32_t count;
        uint16_t values[ 4 ];
        uint8_t after;
    };

    struct TextRecord
    {
        char text[ 32 ];
        uint8_t after;
    };

    struct EnumRecord
    {
        TestColor color;
        TestTicks ticks;
    };

    struct QuantizedRecord
    {
        int8_t small4;
        int8_t tiny1;
        int64_t wide33;
        uint8_t level6;
        uint64_t full64;
    };

    struct VarUIntRecord
    {
        uint32_t value;
    };

    struct Vector3
    {
        float x;
        float y;
        float z;
    };

    struct ArrayRecord
    {
        Vector3 moveVector;
        float position[ 3 ];
    };

    struct AccountId
    {
        uint32_t providerDataCount;
        uint8_t providerData[ 12 ];
        bool isValid;
    };

    struct JoinGameData
    {
        uint32_t machineId;
        uint32_t playerCount;
        AccountId players[ 2 ];
    };

    // Every field kind and repetition at once, three levels deep.
    struct MixedRecord
    {
        ArrayRecord arrays;
        bool hasHealth;
        uint16_t health;
        uint32_t itemCount;
        uint16_t items[ 4 ];
        char name[ 16 ];
        TestColor color;
        TestTicks ticks;
        int16_t offset;
        uint32_t level;
        uint32_t sequence;
        bool hasTag;
        char tag[ 8 ];
        uint32_t gameCount;
        JoinGameData games[ 2 ];
        bool hasScalars;
        ScalarRecord scalars;
    };

    extern const ProtocolMessageTypeDescription ScalarRecordDescription;
    extern const ProtocolMessageTypeDescription OptionalRecordDescription;
    extern const ProtocolMessageTypeDescription RepeatedRecordDescription;
    extern const ProtocolMessageTypeDescription TextRecordDescription;
    extern const ProtocolMessageTypeDescription TestColorDescription;
    extern const ProtocolMessageTypeDescription TestTicksDescription;
    extern const ProtocolMessageTypeDescription EnumRecordDescription;
    // The same record with a field table whose enum bit counts were never filled in.
    extern const ProtocolMessageTypeDescription UnfilledEnumRecordDescription;
    extern const ProtocolMessageTypeDescription QuantizedRecordDescription;
    extern const ProtocolMessageTypeDescription VarUIntRecordDescription;
    extern const ProtocolMessageTypeDescription ArrayRecordDescription;
    extern const ProtocolMessageTypeDescription AccountIdDescription;
    extern const ProtocolMessageTypeDescription JoinGameDataDescription;
    extern const ProtocolMessageTypeDescription MixedRecordDescription;
    // Scalar, Quantized, VarUInt and ArrayRecord have coders made per message type; so has this one, the MixedRecord with
    // the same wire form as MixedRecordDescription (which the plan runs).
    extern const ProtocolMessageTypeDescription GeneratedMixedRecordDescription;

    // A valid record of random shape: every optional member, list length and text length occurs. Members that do
    // not travel are zero.
    MixedRecord makeRandomMixedRecord( std::mt19937* pRandom );
}
