#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"
#include "dataschema/sources/global/reflection.h"
#include "json/sources/global/json_document.h"
#include "json/sources/global/json_write_stream.h"

#include <cstdint>

// Reading any reflected value from JSON and writing it as JSON, driven by its reflection record: a Struct is an object
// keyed by member names, arrays are arrays, enums are written by value name (read by name or number), vectors and
// matrices are objects keyed by their component names ("x", "xx", "posx" ...).
//
// Reading never clears the destination: a member whose key is missing, or whose JSON value does not fit the member's
// kind, keeps what the caller put there before (its defaults); keys that name no member are ignored. Results: 0; 2
// "buffer too small" (a capacity below a type's size, a text longer than its character array, more elements than an
// array holds); 15 "invalid argument"; 28 "not found" (missing or unfitting value: not an error for a member); 32
// "number overflow" / 33 "number underflow" (an integer outside its type's range, a float beyond its type; the value
// keeps what it held); 36 "out of memory"; 43 "type mismatch"; or the error of the JSON parse. A struct member whose
// number is out of range is refused alone: a warning names member and value, the error is recorded in the reader and
// reading goes on with the next member. Reading stops at the first other member result than 0 and 28; what was read
// before stays.

namespace quor
{
    struct DataSchemaJsonReadOptions
    {
        MemoryAllocator* pAllocator;  // texts and dynamic-array blocks read from JSON: they belong to the caller
        uint8_t useDefaults;          // a missing float or text takes the type's default (0.0, "") and answers 0
    };

    // Parses the stream and reads the type from the document's root into the destination.
    ErrorId readDataSchemaValueFromJson( void* pDestination, uint64_t capacity, ReadStream* pStream,
                                         MemoryAllocator* pAllocator, const ReflectionType* pType,
                                         uint8_t useDefaults );
    // The same over a JSON text of textLength bytes; the document's memory comes from the thread's allocator.
    ErrorId readDataSchemaValueFromJson( void* pDestination, uint64_t capacity, const char* pText, uint64_t textLength,
                                         const ReflectionType* pType, uint8_t useDefaults );
    // The same on a document parsed before.
    ErrorId readDataSchemaValueFromJsonDoc( void* pDestination, uint64_t capacity, JsonDoc* pDocument,
                                            MemoryAllocator* pAllocator, const ReflectionType* pType,
                                            uint8_t useDefaults );
    ErrorId readDataSchemaJsonValue( void* pDestination, uint64_t capacity, JsonValueRef value,
                                     const ReflectionType* pType, const DataSchemaJsonReadOptions& options );

    // Writes the value (a Struct, an array, a vector or a matrix: JSON text starts with an object or an array) with
    // a writer of its own; pretty for files, compact for the network. Errors of the JSON writer are on the stream.
    ErrorId writeDataSchemaValueAsJson( WriteStream* pStream, const void* pValue, uint64_t capacity,
                                        const ReflectionType* pType, uint8_t pretty );
    // Writes the value, as a member when a key is given. A Struct or array stops at its first failing member but
    // closes what it opened, so the text stays well formed.
    ErrorId writeDataSchemaJsonValue( JsonWriteStream* pWriter, const void* pValue, uint64_t capacity, const char* pKey,
                                      const ReflectionType* pType );

    // Small writers: a text member, a number member and a text value; texts are written verbatim.
    void writeJsonStringMember( JsonWriteStream* pWriter, const char* pKey, const char* pText );
    void writeJsonUInt64Member( JsonWriteStream* pWriter, const char* pKey, uint64_t value );
    void writeJsonString( JsonWriteStream* pWriter, const char* pText );
}
