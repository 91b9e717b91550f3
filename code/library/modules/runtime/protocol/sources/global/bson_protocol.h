#pragma once

#include "bson/sources/global/bson_document.h"
#include "bson/sources/global/bson_write_stream.h"
#include "protocol/sources/global/protocol_message_description.h"

namespace quor
{
    // A protocol message as a document keyed by its type's name, one element per field that holds any, under the
    // field's name. A field of more than one element, and every repeated field, is an Array with empty keys; a nested
    // message is a document under the field's name. Writer and reader agree on both (no server path uses them).
    void writeMessageToBson( BsonWriteStream* pWriter, const void* pMessage,
                             const ProtocolMessageTypeDescription* pDescription );
    // Finds each field by its name in the message's document (the element given, or its member named after the type).
    // False when a fixed field is missing. Values come only from elements of the mapped type, else 0; texts are cut
    // to the field's capacity; counts are bounded by the field's capacity.
    bool readMessageFromBson( void* pMessage, BsonDocument* pDocument, BsonElementIndex element,
                              const ProtocolMessageTypeDescription* pDescription );
}
