#pragma once

#include "base/sources/global/format_string.h"
#include "user/sources/global/user_handle.h"

#include <cstdint>
#include <cstring>

namespace quor
{
    // Four characters, the first in the lowest byte.
    using SaveBlobTag = uint32_t;

    constexpr SaveBlobTag makeSaveBlobTag( char a, char b, char c, char d )
    {
        return uint32_t( uint8_t( a ) ) | ( uint32_t( uint8_t( b ) ) << 8u ) | ( uint32_t( uint8_t( c ) ) << 16u ) |
               ( uint32_t( uint8_t( d ) ) << 24u );
    }

    // The key of a blob in a container: the tag in the high 32 bits, the index in the low 32 bits.
    using SaveBlobId = uint64_t;

    constexpr SaveBlobId makeSaveBlobId( SaveBlobTag tag, uint32_t index ) { return ( uint64_t( tag ) << 32u ) | index; }
    constexpr SaveBlobTag getSaveBlobTag( SaveBlobId id ) { return SaveBlobTag( id >> 32u ); }
    constexpr uint32_t getSaveBlobIndex( SaveBlobId id ) { return uint32_t( id ); }

    // The 16-byte key of a container inside its user's storage.
    struct SaveContainerKey
    {
        uint8_t bytes[ 16 ];

        bool isEmpty() const
        {
            static constexpr uint8_t zero[ 16 ] = {};
            return memcmp( bytes, zero, sizeof( bytes ) ) == 0;
        }
        bool operator==( const SaveContainerKey& other ) const { return memcmp( bytes, other.bytes, 16u ) == 0; }
    };
    static_assert( sizeof( SaveContainerKey ) == 16u );

    // The owning user, then the container key; the 20 bytes key the status table.
    struct SaveContainerId
    {
        UserHandle userHandle;
        SaveContainerKey key;

        bool operator==( const SaveContainerId& other ) const
        {
            return userHandle == other.userHandle && key == other.key;
        }
    };
    static_assert( sizeof( SaveContainerId ) == 20u );

    // "%k" of a container key: lower-case hexadecimal, two digits per byte in memory order; only the first 8 bytes
    // (16 digits) when bytes 8-15 are zero. Also the container's file name.
    void formatSaveContainerKey( WriteStream* pStream, const FormatSpecification* pFormat, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( SaveContainerKey, formatSaveContainerKey );

    // The file name of a container: 16 or 32 digits and the terminator.
    constexpr uint32_t SaveContainerFileNameCapacity = 33u;
    void writeSaveContainerFileName( char ( &name )[ SaveContainerFileNameCapacity ], const SaveContainerKey& key );

    // "%k" of a blob tag: its eight hexadecimal digits, like the tag half of a printed SaveBlobId.
    // What the user of a container expects of its file beyond a sound image (an island's chunks within the island's
    // box): a file it refuses is handled as a damaged one, set aside and read from its backup instead. The function
    // names in the trace why it refuses; null accepts every sound image.
    struct SaveContainerImageExpectation
    {
        bool ( *pAccepts )( const SaveContainerImageExpectation& expectation, const uint8_t* pImage, uint64_t size,
                            const char* pPath );
        uint32_t values[ 4 ];
    };

    struct FormattedSaveBlobTag
    {
        SaveBlobTag tag;
    };
    void formatSaveBlobTag( WriteStream* pStream, const FormatSpecification* pFormat, const void* pValue );
    QUOR_DECLARE_CUSTOM_FORMATTER( FormattedSaveBlobTag, formatSaveBlobTag );
}
