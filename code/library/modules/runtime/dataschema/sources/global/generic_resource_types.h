#pragma once

#include <cstdint>

namespace quor
{
    struct ReflectionType;

    // A resource type whose data is a reflected struct: its four-character code (first character in the lowest
    // byte) and the struct's record, or null when the program does not contain that type.
    struct GenericResourceTypeEntry
    {
        uint32_t typeCode;
        const ReflectionType* pType;
    };

    struct GenericResourceTypeTable
    {
        const GenericResourceTypeEntry* pEntries;  // ascending by code
        uint64_t count;
        uint64_t entrySize;
    };

    constexpr uint64_t GenericResourceTypeCount = 80u;

    // The table of the generic resource types. The records are found by their full names the first time it is
    // asked for, so a code that several records carry answers the one the table names.
    GenericResourceTypeTable getGenericResourceTypeTable();
}
