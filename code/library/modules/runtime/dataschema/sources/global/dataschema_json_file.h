#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "dataschema/sources/global/reflection.h"

#include <cstdint>

// Reflected values kept in JSON files (the framework configuration file, the settings file).

namespace quor
{
    // Reads the file into the value: keys the file lacks keep what the destination holds (fill in the defaults
    // first), unknown keys are ignored. 9 "file not found" (or the error of opening) when the file cannot be read;
    // otherwise as readDataSchemaValueFromJson. The document's memory, and texts and arrays read into the value,
    // come from the allocator.
    ErrorId readDataSchemaValueFromJsonFile( void* pDestination, uint64_t capacity, const char* pPath,
                                             MemoryAllocator* pAllocator, const ReflectionType* pType,
                                             uint8_t useDefaults );
    // Creates or truncates the file and writes the value, pretty for a person to edit. Answers the value's result,
    // else the error of the file.
    ErrorId writeDataSchemaValueToJsonFile( const char* pPath, const void* pValue, uint64_t capacity,
                                            const ReflectionType* pType, uint8_t pretty );

    // The typed forms for a declared type T.
    template< typename T >
    ErrorId readReflectedJsonFile( T* pValue, const char* pPath, MemoryAllocator* pAllocator, uint8_t useDefaults );
    template< typename T >
    ErrorId writeReflectedJsonFile( const char* pPath, const T& value );
}

#include "dataschema/sources/global/reflection_declaration.h"

namespace quor
{
    template< typename T >
    ErrorId readReflectedJsonFile( T* pValue, const char* pPath, MemoryAllocator* pAllocator, uint8_t useDefaults )
    {
        return readDataSchemaValueFromJsonFile( pValue, sizeof( T ), pPath, pAllocator, getReflectionType< T >(),
                                                useDefaults );
    }

    template< typename T >
    ErrorId writeReflectedJsonFile( const char* pPath, const T& value )
    {
        return writeDataSchemaValueToJsonFile( pPath, &value, sizeof( T ), getReflectionType< T >(), 1u );
    }
}
