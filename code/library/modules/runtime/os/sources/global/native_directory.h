#pragma once

#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // An existing folder counts as created.
    ErrorId createNativeDirectory( const char* pPath );
    // The path must be absolute (ErrorId_InvalidArgument otherwise).
    ErrorId createNativeDirectoryChecked( const char* pPath );
    // The path must be absolute; creates every missing folder of it, top down.
    ErrorId createNativeDirectoryRecursive( const char* pPath );
    // The path must be absolute; the folder must be empty (ErrorId_DirectoryNotEmpty otherwise).
    ErrorId deleteNativeDirectory( const char* pPath );

    enum NativeDirectoryEntryFlag : uint8_t
    {
        NativeDirectoryEntryFlag_Directory = 1,
    };

    struct NativeDirectoryEntry
    {
        char name[ 1020 ];  // UTF-8, zero-terminated
        uint8_t flags;      // NativeDirectoryEntryFlag
    };
    static_assert( sizeof( NativeDirectoryEntry::name ) == 1020u );

    struct NativeDirectory;
    using NativeDirectoryResult = Result< NativeDirectory* >;

    // One listing of a folder. Names are matched against the pattern: '*' any run of characters, '?' one
    // character, A-Z and a-z alike, and a name without '.' also matches as if it ended with one (so "*.*" matches
    // every name, as callers written for the other platform expect). "." and ".." are handed out like every other
    // entry; callers skip them.
    struct NativeDirectory
    {
        void* pFindHandle;  // the open listing; null once the listing has ended
        char currentName[ 256 ];
        bool currentIsDirectory;
        char pattern[ 260 ];

        // A folder that does not exist, or a listing that finds nothing, is not an error: the first readNextEntry
        // reports the end. The pattern defaults to "*.*".
        static NativeDirectoryResult open( MemoryAllocator* pAllocator, const char* pPath, const char* pPattern );
        // Hands out the current entry (when pEntry is given) and moves on; ErrorId_EofReached at the end.
        static ErrorId readNextEntry( NativeDirectoryEntry* pEntry, NativeDirectory* pDirectory );
        static ErrorId close( MemoryAllocator* pAllocator, NativeDirectory* pDirectory );
    };

    // The pattern rule of NativeDirectory listings.
    bool matchNativeFileNamePattern( const char* pName, const char* pPattern );

    // A listing as one object: current holds the entry reached; error is the first error, ErrorId_EofReached once
    // the listing has ended.
    class NativeDirectoryIterator
    {
      public:
        NativeDirectoryIterator( MemoryAllocator* pAllocator, const char* pPath, const char* pPattern );
        ~NativeDirectoryIterator();
        NativeDirectoryIterator( const NativeDirectoryIterator& ) = delete;
        NativeDirectoryIterator& operator=( const NativeDirectoryIterator& ) = delete;

        void advance();
        void close();
        bool hasEntry() const { return m_error == ErrorId_Ok; }
        const NativeDirectoryEntry& getCurrent() const { return m_current; }
        ErrorId getError() const { return m_error; }

      private:
        MemoryAllocator* m_pAllocator;
        NativeDirectory* m_pDirectory;
        NativeDirectoryEntry m_current;
        ErrorId m_error;
    };
}
