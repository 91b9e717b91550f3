#pragma once

#include "base/sources/global/error.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct SaveDataSystem;
    struct SaveDataContainer;

    // A container image: header {magic "QSC1", u32 blob count n, CRC-64 of the table, CRC-64 of the blob data},
    // the table of n entries {u32 index, u32 tag, u32 size}, then the blobs' compressed bytes back to back. All
    // little-endian.
    constexpr uint32_t SaveContainerImageMagic = 0x31435351u;  // "QSC1"
    constexpr uint64_t SaveContainerImageHeaderSize = 24u;
    constexpr uint64_t SaveContainerImageEntrySize = 12u;

    struct SaveContainerImageHeader
    {
        uint32_t magic;
        uint32_t blobCount;
        uint64_t tableCrc;
        uint64_t dataCrc;
    };
    static_assert( sizeof( SaveContainerImageHeader ) == SaveContainerImageHeaderSize );
    static_assert( offsetof( SaveContainerImageHeader, blobCount ) == 4u );
    static_assert( offsetof( SaveContainerImageHeader, tableCrc ) == 8u );
    static_assert( offsetof( SaveContainerImageHeader, dataCrc ) == 16u );

    struct SaveContainerImageEntry
    {
        uint32_t index;
        uint32_t tag;
        uint32_t size;
    };
    static_assert( sizeof( SaveContainerImageEntry ) == SaveContainerImageEntrySize );
    static_assert( offsetof( SaveContainerImageEntry, tag ) == 4u );
    static_assert( offsetof( SaveContainerImageEntry, size ) == 8u );

    struct SaveContainerImage
    {
        uint8_t* pImage;  // one allocation (alignment 16) of exactly size bytes; the caller's
        uint64_t size;
    };

    // The image of every blob of the container in table order; {null, 0} when the memory is not there. The caller
    // holds the container's mutex.
    SaveContainerImage buildContainerImage( MemoryAllocator* pAllocator, SaveDataContainer* pContainer );

    // What is wrong with the bytes of a container file, by the first check of the loader that fails.
    enum SaveContainerImageProblem : uint32_t
    {
        SaveContainerImageProblem_None = 0,
        SaveContainerImageProblem_NoImage,         // too short for a header, or another magic
        SaveContainerImageProblem_Truncated,       // the table or the blobs run past the end
        SaveContainerImageProblem_TableChecksum,   // the blob table does not match its CRC-64
        SaveContainerImageProblem_DataChecksum,    // the blob data does not match its CRC-64
    };
    // The problem in words, for an operator: "is not a save container", "is cut short", ...
    const char* getSaveContainerImageProblemText( SaveContainerImageProblem problem );

    // Whether the bytes are a complete, undamaged image, and what is wrong when not (every check of the loader,
    // nothing allocated).
    SaveContainerImageProblem checkContainerImage( const void* pImage, uint64_t size );

    // Adds the image's blobs to the container as compressed blobs (copied; the caller keeps its buffer). A damaged
    // image answers ErrorId_CorruptData and leaves the container without blobs. The caller holds the container's
    // mutex.
    ErrorId loadContainerImage( SaveDataSystem* pSystem, SaveDataContainer* pContainer, const void* pImage,
                                uint64_t size );
}
