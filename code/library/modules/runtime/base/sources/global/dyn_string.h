#pragma once

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/string_range.h"

#include <cstdint>

namespace quor
{
    // A growable string that owns its block (taken from its allocator under the name "DynString"). The block is
    // terminated whenever it exists; it grows to exactly the size needed.
    struct DynString
    {
        MemoryAllocator* pAllocator;
        char* pData;
        uint64_t length;
        uint64_t capacity;  // bytes allocated, terminator included

        DynString();
        explicit DynString( MemoryAllocator* pStringAllocator );
        DynString( const DynString& other );
        DynString& operator=( const DynString& other );
        ~DynString();

        // False when the block could not grow; the string is then unchanged.
        bool append( const char* pText );
        bool appendRange( StringRange range );
        // The static empty string while the length is 0.
        const char* getText() const;
        StringRange getRange() const;
        const char* getEnd() const;
        // Removes white space (9-13 and ' ') at both ends.
        void trim();
        // Frees the block and starts over with the given allocator and text. False when the copy failed (the
        // string is then empty).
        bool assign( MemoryAllocator* pStringAllocator, const char* pText );
        // Keeps the block when the text fits in it. False when a needed block could not be allocated (the string
        // is then empty).
        bool set( const char* pText );

    private:
        void copyFrom( const DynString& other );
        void freeBlock();
    };
}
