#pragma once

#include <cstdint>

namespace quor
{
    // Binary searches over arrays sorted ascending by an unsigned key. Each answers a matching element (or record),
    // null when there is none; with equal keys present, whichever the halving reaches first.
    const uint64_t* findSortedUint64( const uint64_t* pValues, uint64_t count, uint64_t key );
    const uint32_t* findSortedUint32( const uint32_t* pValues, uint64_t count, uint32_t key );
    const uint16_t* findSortedUint16( const uint16_t* pValues, uint64_t count, uint16_t key );
    const uint8_t* findSortedUint8( const uint8_t* pValues, uint64_t count, uint8_t key );

    // Records of stride bytes, each starting with its key (read unaligned).
    const void* findSortedRecordByKey( const void* pRecords, uint64_t count, uint64_t stride, uint32_t key );
    const void* findSortedRecordByKey64( const void* pRecords, uint64_t count, uint64_t stride, uint64_t key );
    const void* findSortedRecordByKey16( const void* pRecords, uint64_t count, uint64_t stride, uint16_t key );
    const void* findSortedRecordByKey8( const void* pRecords, uint64_t count, uint64_t stride, uint8_t key );

    struct KeyedRecord16
    {
        uint64_t key;
        uint64_t value;
    };
    static_assert( sizeof( KeyedRecord16 ) == 16 );

    // Insertion sort, ascending by key; records with equal keys keep their order.
    void sortRecordsByKey( KeyedRecord16* pRecords, uint64_t count );
}
