#pragma once

#include "base/sources/global/bit_read_write_stream.h"
#include "protocol/sources/global/protocol_message_description.h"

#include <cstdint>

// The one codec for network messages. The wire form is the fields in description order, each in its coding, most
// significant bit first; it carries no tags, names or lengths, so sender and receiver must agree on the description.
// The codec keeps no state and allocates nothing: any number of threads may use it on their own records and streams.
namespace quor::protocol
{
    // What computeMessageBitSize answers for a record that the writer refuses (a count above its capacity).
    constexpr uint64_t InvalidMessageBitSize = ~uint64_t( 0u );

    // Appends the record's wire form. Check the stream's overflow flag afterwards: when it is set the message did
    // not fit (or had a count above its capacity) and is to be dropped; otherwise the written bits are the message.
    void writeMessageToBitStream( BitWriteStream* pStream, const void* pMessage,
                                  const ProtocolMessageTypeDescription* pDescription );

    // Fills the record from the stream's position. False when the stream ran out, a count exceeded its capacity or
    // a value was malformed; the record is then partly filled. The record is never cleared first: absent optional
    // members and array elements beyond a count keep what they held.
    bool readMessageFromBitStream( void* pMessage, BitReadStream* pStream,
                                   const ProtocolMessageTypeDescription* pDescription );

    // The exact number of bits writeMessageToBitStream appends for this record.
    uint64_t computeMessageBitSize( const void* pMessage, const ProtocolMessageTypeDescription* pDescription );

    // True when the codec runs the description from a plan prepared on its first use (descriptions in the program's
    // static data); other descriptions are walked field by field. Both give the same results.
    bool hasMessagePlan( const ProtocolMessageTypeDescription* pDescription );

    // True when the record can be sent unchanged: counts within their capacity, enum values declared, quantized
    // values within their bits. Else one error line about the first problem.
    bool checkMessageValues( const void* pMessage, const ProtocolMessageTypeDescription* pDescription );
}
