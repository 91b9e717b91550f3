#pragma once

// Small record containers of the voxel edit code: a growable array of plain records, a ring of 32-bit entries that
// overwrites its oldest, and a 16-entry table of keyed payloads that ignores what does not fit.

#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    // Sets the capacity of an array of trivially copyable elements: the current capacity answers true at once; 0
    // or a failed allocation answers false; else the first min(count, capacity) elements move to the new block and
    // the count is cut to the capacity.
    struct ReservableArray
    {
        MemoryAllocator* pAllocator;
        const char* pName;
        uint64_t alignment;
        uint64_t elementSize;
        void* pData;
        uint64_t count;
        uint64_t capacity;

        bool reserve( uint64_t newCapacity );
    };

    // Appends a copy of one element, doubling the capacity (at least 8) when full; false when memory is short.
    bool appendRecord( ReservableArray* pArray, const void* pElement );

    struct Uint32Ring
    {
        uint32_t* pEntries;
        uint32_t capacity;
        uint32_t oldest;  // index of the oldest entry
        uint32_t count;

        // The slot after the newest, wrapping at the capacity; when full the oldest entry gives way. Null without
        // capacity.
        uint32_t* takeSlot();
        void push( uint32_t value );
    };

    constexpr uint32_t KeyedPayloadCapacity = 16u;
    constexpr uint32_t KeyedPayloadBytes = 32u;

    struct KeyedPayload
    {
        uint32_t key;
        const void* pObject;
        uint8_t payload[ KeyedPayloadBytes ];
        uint32_t payloadSize;
    };

    struct KeyedPayloadTable
    {
        KeyedPayload entries[ KeyedPayloadCapacity ];
        uint32_t count;

        // Ignored when the table is full; a payload longer than 32 bytes keeps its first 32.
        void append( uint32_t key, const void* pObject, const void* pPayload, uint32_t size );
    };
}  // namespace quor
