#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"
#include "base/sources/global/text_writer.h"
#include "dataschema/sources/global/reflection.h"

#include <cstdint>

namespace quor
{
    namespace ds
    {
        // A deep copy of a reflected value: laid out as the type's value, its texts, pointees and dynamic-array
        // blocks separate allocations owned by the copy ("ds::Value", "ds::String", "ds::DynArray").

        // Copies a value of the type into *ppDestination; a null destination is first replaced by a new zeroed
        // root block. False for Root, Void and AssociativeArray (nothing allocated) and when an allocation fails
        // (the copy stops there; what it allocated so far is reachable from the destination).
        bool cloneValue( MemoryAllocator* pAllocator, void** ppDestination, const ReflectionType* pType,
                         const void* pSource );
        // A new copy, or null for a null source or a failed copy (whose allocations are released again).
        void* createValueClone( MemoryAllocator* pAllocator, const ReflectionType* pType, const void* pSource );
        // Frees what the value owns and then the value.
        void releaseValue( MemoryAllocator* pAllocator, const ReflectionType* pType, void* pValue );
        // Frees what the value owns (texts, pointees, dynamic-array blocks), not the value itself.
        void releaseValueContents( MemoryAllocator* pAllocator, const ReflectionType* pType, void* pValue );
    }

    // A debug view of a value: "nullptr" and a line break for a null value.
    void dumpDataSchemaValue( WriteStream* pStream, const ReflectionType* pType, const void* pValue );
    void printDataSchemaValue( IndentedPrinter* pPrinter, const ReflectionType* pType, const void* pValue );
}
