#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/pool_allocator.h"
#include "base/sources/global/sha1.h"
#include "file/sources/global/file_command.h"
#include "file/sources/global/file_system.h"

#include <cstdint>

namespace quor
{
    struct ContentSystemDescription
    {
        FileSystem* pFileSystem;
        const char* pBasePath;    // the folder of the files named by their SHA-1 ("/content")
        uint64_t commandCapacity;  // loads that may be outstanding at once
    };

    // A caller's value that travels with a load and comes back with its result.
    struct ContentUserValue
    {
        uint64_t words[ 2 ];
    };
    static_assert( sizeof( ContentUserValue ) == 16 );

    enum ContentLoadKind : uint8_t
    {
        ContentLoadKind_WholeFile = 0u,
        ContentLoadKind_Sha1 = 1u,
    };

    struct ContentLoadRecord
    {
        ContentLoadRecord* pNextFree;
        FileCommand* pCommand;
        ContentUserValue userValue;
        ContentLoadKind kind;
        MemoryRange destination;  // of a load by SHA-1: reported also when the load failed
    };

    struct ContentLoadResult
    {
        ErrorId error;
        uint32_t wholeFile;  // 1 for a load by path, 0 for a load by SHA-1
        ContentUserValue userValue;
        void* pData;    // by path: memory from the load's allocator, now the caller's; by SHA-1: the caller's buffer
        uint64_t size;  // by path: the file's size; by SHA-1: the buffer's size
    };

    // Loads content files through one file command queue: whole files by virtual path into memory that the file
    // system allocates (packages), or files named by the SHA-1 of their content straight into the caller's buffer
    // (sections). No lock of its own: callers serialize their calls.
    struct ContentSystem
    {
        static constexpr uint64_t BasePathCapacity = 261u;

        FileSystem* pFileSystem;
        FileCommandQueue* pQueue;  // priority 1, "ContentLoader"
        BasePoolAllocator records;  // "ContentLoaderCmds"
        void* pRecordMemory;
        uint64_t recordsInUse;
        char basePath[ BasePathCapacity ];

        static Result< ContentSystem* > create( MemoryAllocator* pAllocator, const ContentSystemDescription& description );
        // Outstanding loads are not waited for.
        static void destroy( MemoryAllocator* pAllocator, ContentSystem* pContentSystem );

        static Result< ContentLoadRecord* > loadByPath( ContentSystem* pContentSystem, MemoryAllocator* pAllocator,
                                                        const char* pPath, const ContentUserValue& userValue );
        // A destination without memory answers 15 "invalid argument".
        static Result< ContentLoadRecord* > loadBySha1( ContentSystem* pContentSystem, const Sha1Digest& digest,
                                                        MemoryRange destination, const ContentUserValue& userValue );
        // The next finished load, waiting up to timeoutNs (0: no wait, WaitForeverNs: no limit); false when none.
        // Loads come back in the order the queue delivers them.
        static bool pollLoad( ContentLoadResult* pResult, ContentSystem* pContentSystem, uint64_t timeoutNs );

        // The built-in (empty) zip archive at mountPath, through a memory file "/linkedresourcespakfile".
        static ErrorId mountLinkedResources( FileSystem* pFileSystem, const char* pMountPath );
        static ErrorId unmountLinkedResources( FileSystem* pFileSystem );

        // The path of the file named by the digest: the base path and the 40-character text.
        static void buildSha1Path( const ContentSystem* pContentSystem, const Sha1Digest& digest, char* pBuffer,
                                   uint64_t bufferSize );

    private:
        static ContentLoadRecord* takeRecord( ContentSystem* pContentSystem, ContentLoadKind kind,
                                              const ContentUserValue& userValue );
        static void returnRecord( ContentSystem* pContentSystem, ContentLoadRecord* pRecord );
    };
}
