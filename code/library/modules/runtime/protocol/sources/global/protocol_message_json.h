#pragma once

#include "json/sources/global/json_document.h"
#include "json/sources/global/json_write_stream.h"
#include "protocol/sources/global/protocol_message_description.h"

// The JSON form of a message record: an object keyed by the field names. A field whose element count is 0 (an absent
// optional member, an empty list) is left out; one element stands alone and more form an array, so a list of one
// element looks like a single value. Enums are written by number. Meant for tools and logs; the wire form is the
// bit-stream codec's.
namespace quor::protocol
{
    // Errors of the writer stay on its target stream.
    void writeMessageToJson( JsonWriteStream* pWriter, const void* pMessage,
                             const ProtocolMessageTypeDescription* pDescription );

    // Fills the record from the members of an object node (a node of another kind has no members). Presence flags
    // and counts follow the JSON (a bare value is a list of one, as the writer gives it); an element whose member is
    // missing keeps its value, or becomes zero (a text empty) with clearMissing. A member of the wrong kind or a number
    // that does not fit makes its element zero and records the error in the node's JsonReader (the first one stays);
    // reading goes on. Elements beyond a field's capacity are not stored (4 "capacity exceeded").
    void readMessageFromJson( void* pMessage, JsonValueRef object, const ProtocolMessageTypeDescription* pDescription,
                              bool clearMissing );

    // One element of a field from one JSON value; a reference to no node is a missing member.
    void readFieldElementFromJson( void* pElement, JsonValueRef value,
                                   const ProtocolMessageFieldDescription& fieldDescription, bool clearMissing );
}
