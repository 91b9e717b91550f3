#pragma once

#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>

// Protocol signatures: CRC-32 chains over the names, codings, capacities and bit counts of message and enum
// descriptions (not over offsets), so that two builds can tell whether they speak the same protocol. A signature is
// only meaningful after the enum bit counts were filled in before main.
namespace quor
{
    // The descriptions that make up one protocol. Pointers, so that a protocol can list descriptions that other units
    // define without depending on the order in which units are initialised.
    struct ProtocolDescriptionSet
    {
        const ProtocolMessageTypeDescription* const* ppMessageDescriptions;
        uint64_t messageDescriptionCount;
        const ProtocolMessageTypeDescription* const* ppEnumDescriptions;
        uint64_t enumDescriptionCount;
    };

    namespace protocol
    {
        // The size of the buffer each signature text is formatted into, terminator included.
        constexpr uint64_t SignatureTextBufferSize = 1024u;

        // Continues crc over the enum's name, then over "%s %lld " of each value. A value text that does not fit the
        // buffer ends the process with exit code 1.
        uint32_t computeProtocolEnumSignature( uint32_t crc, const ProtocolMessageTypeDescription* pEnumDescription );
        // Continues crc over the message's name, then over "%s %d %d %d %d" of each field (name, type, cppType,
        // maxElementCount, quantizationBitCount), each followed by the signature of its nested message or enum.
        // 0 when a field text does not fit the buffer, here or in a nested message.
        uint32_t computeProtocolMessageSignature( uint32_t crc,
                                                  const ProtocolMessageTypeDescription* pMessageDescription );
        // From 0: every message signature in order, then every enum signature.
        uint32_t computeProtocolSignature( const ProtocolDescriptionSet* pDescriptions );
    }
}
