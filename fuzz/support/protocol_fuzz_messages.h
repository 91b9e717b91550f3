#pragma once

#include "protocol_testsupport/sources/global/test_messages.h"

#include <cstddef>
#include <cstdint>

namespace quor::fuzz
{
    // The codec tests' message descriptions, which between them use every field kind and both the plans and the
    // coders made per message type; the first input byte picks one.
    inline const ProtocolMessageTypeDescription* const s_protocolMessages[] = {
        &test::ScalarRecordDescription,    &test::OptionalRecordDescription, &test::RepeatedRecordDescription,
        &test::TextRecordDescription,      &test::EnumRecordDescription,     &test::UnfilledEnumRecordDescription,
        &test::QuantizedRecordDescription, &test::VarUIntRecordDescription,  &test::ArrayRecordDescription,
        &test::AccountIdDescription,       &test::JoinGameDataDescription,   &test::MixedRecordDescription,
        &test::GeneratedMixedRecordDescription,
    };
    constexpr size_t ProtocolMessageCount = sizeof( s_protocolMessages ) / sizeof( s_protocolMessages[ 0 ] );
    // Room for the largest test record.
    constexpr size_t ProtocolRecordCapacity = 4096u;
}  // namespace quor::fuzz
