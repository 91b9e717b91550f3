#pragma once

#include "base/sources/global/error.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The directory file's entry of one file.
    struct QfcFileEntry
    {
        uint32_t size;
        uint32_t unused;
        uint32_t firstBlock;
        uint32_t blockCount;  // not needed for reading
    };
    static_assert( sizeof( QfcFileEntry ) == 16u );
    static_assert( offsetof( QfcFileEntry, firstBlock ) == 8u );

    // "QFC0", first character in the lowest byte.
    constexpr uint32_t QfcMagic = uint32_t( 'Q' ) | ( uint32_t( 'F' ) << 8u ) | ( uint32_t( 'C' ) << 16u ) |
                                  ( uint32_t( '0' ) << 24u );
    constexpr uint64_t QfcHeaderSize = 24u;
    constexpr uint64_t QfcHashOffset = 24u;

    // The directory used in place: hashes, entries and block offsets of the directory file's memory. Loads go
    // through memcpy, so the memory needs no alignment.
    struct QfcDirectoryView
    {
        uint64_t reserved;  // kept with the directory, not used
        const uint8_t* pHashes;
        uint64_t fileCount;
        const uint8_t* pEntries;
        const uint8_t* pBlockOffsets;
        uint64_t blockCount;
        // Every hash greater than the one before: a hash then names at most one entry, and it lies at most
        // guessDistance entries from where its value guesses it (hash / 2^64 of the way through the table). Any
        // other order is searched by halving alone.
        bool hasAscendingHashes;
        uint64_t guessDistance;
    };

    // Checks the size (exactly 24 + 24 files + 8 blocks, at least 24) and the magic; ErrorId_CorruptData otherwise.
    ErrorId parseQfcDirectory( QfcDirectoryView* pView, const void* pData, uint64_t size );
    // The entry index of a path relative to the archive root (matched by its CRC-64, case-sensitive), or -1.
    int64_t findQfcFile( const QfcDirectoryView& view, const char* pRelativeName );
    QfcFileEntry getQfcFileEntry( const QfcDirectoryView& view, uint64_t entryIndex );
    // Where the file's bytes start in the data file; ErrorId_CorruptData when its first block is not listed.
    Result< uint64_t > getQfcFileOffset( const QfcDirectoryView& view, uint64_t entryIndex );
}
