/*
 * Builds the shared descriptions of the test records: enum value lists, one field table per record
 * type, the exported type descriptions made from them, and made coders for several of them. Most
 * tables are constant-initialized, so descriptions that point at each other by address, such as
 * JoinGameData's repeated AccountId field, are complete without any run-time step. s_enumFields
 * alone stays writable and is handed to a setup object during dynamic initialization, while an
 * identical const table backs UnfilledEnumRecordDescription. One MixedRecord field table feeds two
 * descriptions, only one of which gets a made coder, and makeRandomMixedRecord draws random
 * records of that type.
 */
#include "protocol_testsupport/sources/global/test_messages.h"

#include "protocol/sources/global/protocol_generated_coder.h"

#include <cstring>

namespace quor::test
{
    namespace
    {
        // Each list expands the header's value-list macro with QUOR_PROTOCOL_ENUM_VALUE, one entry
        // per listed value.
        constexpr ProtocolMessageEnumValueDescription s_colorValues[] = {
            QUOR_TEST_COLOR_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };
        constexpr ProtocolMessageEnumValueDescription s_ticksValues[] = {
            QUOR_TEST_TICKS_VALUES( QUOR_PROTOCOL_ENUM_VALUE ) };

        // One fixed field per scalar C++ type, from Bool to UInt64.
        constexpr ProtocolMessageFieldDescription s_scalarFields[] = {
            QUOR_PROTOCOL_FIELD( ScalarRecord, flag, Bool ),  QUOR_PROTOCOL_FIELD( ScalarRecord, ratio, Float32 ),
            QUOR_PROTOCOL_FIELD( ScalarRecord, s8, SInt8 ),   QUOR_PROTOCOL_FIELD( ScalarRecord, u8, UInt8 ),
            QUOR_PROTOCOL_FIELD( ScalarRecord, s16, SInt16 ), QUOR_PROTOCOL_FIELD( ScalarRecord, u16, UInt16 ),
            QUOR_PROTOCOL_FIELD( ScalarRecord, s32, SInt32 ), QUOR_PROTOCOL_FIELD( ScalarRecord, u32, UInt32 ),
            QUOR_PROTOCOL_FIELD( ScalarRecord, s64, SInt64 ), QUOR_PROTOCOL_FIELD( ScalarRecord, u64, UInt64 ),
        };

        // value is paired with hasValue, the member that marks whether it is present.
        constinit const ProtocolMessageFieldDescription s_optionalFields[] = {
            QUOR_PROTOCOL_OPTIONAL_FIELD( OptionalRecord, value, hasValue, UInt16 ),
            QUOR_PROTOCOL_FIELD( OptionalRecord, after, UInt8 ),
        };

        // values holds the elements, and count is the member giving how many are used.
        constinit const ProtocolMessageFieldDescription s_repeatedFields[] = {
            QUOR_PROTOCOL_REPEATED_FIELD( RepeatedRecord, values, count, UInt16 ),
            QUOR_PROTOCOL_FIELD( RepeatedRecord, after, UInt8 ),
        };

        constinit const ProtocolMessageFieldDescription s_textFields[] = {
            QUOR_PROTOCOL_FIELD( TextRecord, text, String ),
            QUOR_PROTOCOL_FIELD( TextRecord, after, UInt8 ),
        };

        // Left non-const, unlike the other tables, because s_enumFieldSetup below is constructed
        // from it.
        constinit ProtocolMessageFieldDescription s_enumFields[] = {
            QUOR_PROTOCOL_FIELD( EnumRecord, color, Enum, &TestColorDescription ),
            QUOR_PROTOCOL_FIELD( EnumRecord, ticks, Enum, &TestTicksDescription ),
        };
        // Constructed during dynamic initialization; EnumRecordDescription refers to the table it
        // receives.
        const ProtocolEnumFieldSetup s_enumFieldSetup( s_enumFields );

        // The same two fields in a const table that no setup object receives; it backs
        // UnfilledEnumRecordDescription.
        constinit const ProtocolMessageFieldDescription s_unfilledEnumFields[] = {
            QUOR_PROTOCOL_FIELD( EnumRecord, color, Enum, &TestColorDescription ),
            QUOR_PROTOCOL_FIELD( EnumRecord, ticks, Enum, &TestTicksDescription ),
        };

        // Bit counts run from 1 to 64 for signed and unsigned values: 1 and 64 are the extremes,
        // and 33 is one beyond 32.
        constexpr ProtocolMessageFieldDescription s_quantizedFields[] = {
            QUOR_PROTOCOL_FIELD( QuantizedRecord, small4, QuantizedSInt, 4 ),
            QUOR_PROTOCOL_FIELD( QuantizedRecord, tiny1, QuantizedSInt, 1 ),
            QUOR_PROTOCOL_FIELD( QuantizedRecord, wide33, QuantizedSInt, 33 ),
            QUOR_PROTOCOL_FIELD( QuantizedRecord, level6, QuantizedUInt, 6 ),
            QUOR_PROTOCOL_FIELD( QuantizedRecord, full64, QuantizedUInt, 64 ),
        };

        constexpr ProtocolMessageFieldDescription s_varUIntFields[] = {
            QUOR_PROTOCOL_FIELD( VarUIntRecord, value, VarUInt ),
        };

        // The three moveVector members are described as separate Float32 fields, each by its
        // dotted member path.
        constexpr ProtocolMessageFieldDescription s_arrayFields[] = {
            QUOR_PROTOCOL_FIELD( ArrayRecord, moveVector.x, Float32 ),
            QUOR_PROTOCOL_FIELD( ArrayRecord, moveVector.y, Float32 ),
            QUOR_PROTOCOL_FIELD( ArrayRecord, moveVector.z, Float32 ),
            QUOR_PROTOCOL_FIELD( ArrayRecord, position, Float32 ),
        };

        constexpr ProtocolMessageFieldDescription s_accountIdFields[] = {
            QUOR_PROTOCOL_REPEATED_FIELD( AccountId, providerData, providerDataCount, UInt8 ),
            QUOR_PROTOCOL_FIELD( AccountId, isValid, Bool ),
        };

        // players is a repeated nested message. Its elements use AccountIdDescription, defined
        // further down but declared in the header; taking the address of a declared object is
        // allowed in a constant initializer.
        constexpr ProtocolMessageFieldDescription s_joinGameDataFields[] = {
            QUOR_PROTOCOL_FIELD( JoinGameData, machineId, UInt32 ),
            QUOR_PROTOCOL_REPEATED_FIELD( JoinGameData, players, playerCount, Message, &AccountIdDescription ),
        };
    }

    // constexpr: the made coder's table reads their bit counts.
    constexpr ProtocolMessageTypeDescription TestColorDescription =
        protocol::makeEnumTypeDescription< TestColor >( "TestColor", s_colorValues, 3u );
    constexpr ProtocolMessageTypeDescription TestTicksDescription =
        protocol::makeEnumTypeDescription< TestTicks >( "TestTicks", s_ticksValues, 8u );

    constinit const ProtocolMessageTypeDescription ScalarRecordDescription =
        protocol::makeMessageTypeDescription< ScalarRecord >( "ScalarRecord", s_scalarFields );
    constinit const ProtocolMessageTypeDescription OptionalRecordDescription =
        protocol::makeMessageTypeDescription< OptionalRecord >( "OptionalRecord", s_optionalFields );
    constinit const ProtocolMessageTypeDescription RepeatedRecordDescription =
        protocol::makeMessageTypeDescription< RepeatedRecord >( "RepeatedRecord", s_repeatedFields );
    constinit const ProtocolMessageTypeDescription TextRecordDescription =
        protocol::makeMessageTypeDescription< TextRecord >( "TextRecord", s_textFields );
    constinit const ProtocolMessageTypeDescription EnumRecordDescription =
        protocol::makeMessageTypeDescription< EnumRecord >( "EnumRecord", s_enumFields );
    constinit const ProtocolMessageTypeDescription UnfilledEnumRecordDescription =
        protocol::makeMessageTypeDescription< EnumRecord >( "EnumRecord", s_unfilledEnumFields );
    constinit const ProtocolMessageTypeDescription QuantizedRecordDescription =
        protocol::makeMessageTypeDescription< QuantizedRecord >( "QuantizedRecord", s_quantizedFields );
    constinit const ProtocolMessageTypeDescription VarUIntRecordDescription =
        protocol::makeMessageTypeDescription< VarUIntRecord >( "VarUIntRecord", s_varUIntFields );
    constinit const ProtocolMessageTypeDescription ArrayRecordDescription =
        protocol::makeMessageTypeDescription< ArrayRecord >( "ArrayRecord", s_arrayFields );
    // The description carries the name SessionMessageAccountId, which differs from the C++ type
    // name AccountId.
    constinit const ProtocolMessageTypeDescription AccountIdDescription =
        protocol::makeMessageTypeDescription< AccountId >( "SessionMessageAccountId", s_accountIdFields );
    constinit const ProtocolMessageTypeDescription JoinGameDataDescription =
        protocol::makeMessageTypeDescription< JoinGameData >( "SessionMessageJoinGameData", s_joinGameDataFields );

    // Made coders (protocol_generated_coder.h): the records of one run, and the mixed record once more with the
    // same wire form, its nested records coded in line and its texts and byte lists through the codec's field code.
    QUOR_PROTOCOL_GENERATED_CODER( ScalarRecordDescription, s_scalarFields );
    // Each coder pairs a description with the same field table it was made from.
    QUOR_PROTOCOL_GENERATED_CODER( QuantizedRecordDescription, s_quantizedFields );
    QUOR_PROTOCOL_GENERATED_CODER( ArrayRecordDescription, s_arrayFields );
    QUOR_PROTOCOL_GENERATED_CODER( VarUIntRecordDescription, s_varUIntFields );

    namespace
    {
        // One table for both mixed records: the plan runs it for one, a made coder for the other.
        constexpr ProtocolMessageFieldDescription s_mixedFields[] = {
            QUOR_PROTOCOL_FIELD( MixedRecord, arrays, Message, &ArrayRecordDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( MixedRecord, health, hasHealth, UInt16 ),
            QUOR_PROTOCOL_REPEATED_FIELD( MixedRecord, items, itemCount, UInt16 ),
            QUOR_PROTOCOL_FIELD( MixedRecord, name, String ),
            protocol::withEnumBitCount( QUOR_PROTOCOL_FIELD( MixedRecord, color, Enum, &TestColorDescription ) ),
            protocol::withEnumBitCount( QUOR_PROTOCOL_FIELD( MixedRecord, ticks, Enum, &TestTicksDescription ) ),
            QUOR_PROTOCOL_FIELD( MixedRecord, offset, QuantizedSInt, 10 ),
            QUOR_PROTOCOL_FIELD( MixedRecord, level, QuantizedUInt, 20 ),
            QUOR_PROTOCOL_FIELD( MixedRecord, sequence, VarUInt ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( MixedRecord, tag, hasTag, String ),
            QUOR_PROTOCOL_REPEATED_FIELD( MixedRecord, games, gameCount, Message, &JoinGameDataDescription ),
            QUOR_PROTOCOL_OPTIONAL_FIELD( MixedRecord, scalars, hasScalars, Message, &ScalarRecordDescription ),
        };
    }

    constinit const ProtocolMessageTypeDescription MixedRecordDescription =
        protocol::makeMessageTypeDescription< MixedRecord >( "MixedRecord", s_mixedFields );
    // Same name, type and table as MixedRecordDescription, but a distinct object, so only this one
    // is bound to the made coder below.
    constinit const ProtocolMessageTypeDescription GeneratedMixedRecordDescription =
        protocol::makeMessageTypeDescription< MixedRecord >( "MixedRecord", s_mixedFields );
    // The nested entries list, with its field table, each message description the mixed table
    // reaches: ArrayRecord directly, JoinGameData and through it AccountId, and ScalarRecord.
    QUOR_PROTOCOL_GENERATED_CODER( GeneratedMixedRecordDescription, s_mixedFields,
                                   QUOR_PROTOCOL_GENERATED_NESTED( ArrayRecordDescription, s_arrayFields ),
                                   QUOR_PROTOCOL_GENERATED_NESTED( JoinGameDataDescription, s_joinGameDataFields ),
                                   QUOR_PROTOCOL_GENERATED_NESTED( AccountIdDescription, s_accountIdFields ),
                                   QUOR_PROTOCOL_GENERATED_NESTED( ScalarRecordDescription, s_scalarFields ) );

    // Fills a MixedRecord from *pRandom, keeping every count and number inside the ranges drawn
    // below; the same generator state gives the same record.
    MixedRecord makeRandomMixedRecord( std::mt19937* pRandom )
    {
        std::mt19937& random = *pRandom;
        // next(bound) reduces one 32-bit draw modulo bound, giving a value from 0 to bound - 1;
        // for example, next(3) gives 0, 1 or 2.
        auto next = [ & ]( uint32_t bound ) { return uint32_t( random() % bound ); };
        MixedRecord record;
        // Zeroes every member and padding byte first, so anything not drawn below, such as unused
        // array slots and absent optional values, stays 0. The void* cast lets memset take the
        // record whatever its type.
        memset( static_cast< void* >( &record ), 0, sizeof( record ) );
        // x is a multiple of 0.5 from 0 to 499.5, and the other values are small integers; all of
        // them are exactly representable in float.
        record.arrays.moveVector = { float( next( 1000u ) ) * 0.5f, -1.0f, 0.0f };
        record.arrays.position[ 2 ] = float( next( 7u ) );
        record.hasHealth = next( 2u ) != 0u;
        // An absent health stays 0 rather than random.
        record.health = record.hasHealth ? uint16_t( next( 65536u ) ) : 0u;
        // From 0 to 4 items, each cut from a 32-bit draw down to 16 bits.
        record.itemCount = next( 5u );
        for( uint32_t index = 0u; index < record.itemCount; ++index )
        {
            record.items[ index ] = uint16_t( random() );
        }
        // From 0 to 15 capital letters; the remaining bytes of name stay zero from the memset.
        const uint32_t nameLength = next( 16u );
        for( uint32_t index = 0u; index < nameLength; ++index )
        {
            record.name[ index ] = char( 'A' + next( 26u ) );
        }
        const TestColor colors[] = { TestColor_Red, TestColor_Green, TestColor_Blue };
        // Choosing from listed enumerators keeps color and ticks to declared values.
        record.color = colors[ next( 3u ) ];
        const TestTicks ticks[] = { TestTicks_60, TestTicks_30, TestTicks_20, TestTicks_15, TestTicks_10 };
        record.ticks = ticks[ next( 5u ) ];
        // Gives -512 to 511, the exact range of a 10-bit signed value, matching the field's 10
        // bits. next(1u << 20u) likewise gives 0 to 1,048,575 for the 20-bit level.
        record.offset = int16_t( int32_t( next( 1024u ) ) - 512 );
        record.level = next( 1u << 20u );
        // A shift of 0 to 31 bits spreads sequence across magnitudes: a shift of 31 leaves 0 or 1,
        // and a shift of 0 keeps all 32 bits.
        record.sequence = uint32_t( random() ) >> next( 32u );
        record.hasTag = next( 2u ) != 0u;
        if( record.hasTag )
        {
            // Copies 0 to 3 characters of "tag" without its terminator, so the zeroed buffer ends
            // the text; a count of 0 gives a present but empty tag.
            memcpy( record.tag, "tag", next( 4u ) );
        }
        // At most 2 games, each with at most 2 players carrying 0 to 12 provider bytes.
        record.gameCount = next( 3u );
        for( uint32_t game = 0u; game < record.gameCount; ++game )
        {
            JoinGameData& join = record.games[ game ];
            join.machineId = uint32_t( random() );
            join.playerCount = next( 3u );
            for( uint32_t player = 0u; player < join.playerCount; ++player )
            {
                join.players[ player ].providerDataCount = next( 13u );
                for( uint32_t index = 0u; index < join.players[ player ].providerDataCount; ++index )
                {
                    join.players[ player ].providerData[ index ] = uint8_t( random() );
                }
                join.players[ player ].isValid = next( 2u ) != 0u;
            }
        }
        // A present scalars block sets only flag, s64 and u16, and the rest stay 0. s64 is the
        // negated 32-bit draw, from -4,294,967,295 to 0.
        record.hasScalars = next( 2u ) != 0u;
        if( record.hasScalars )
        {
            record.scalars.flag = true;
            record.scalars.s64 = -int64_t( random() );
            record.scalars.u16 = uint16_t( random() );
        }

        return record;
    }
}
