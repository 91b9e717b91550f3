#pragma once

#include "base/sources/global/dynamic_array.h"
#include "base/sources/global/error.h"
#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/stream.h"
#include "os/sources/global/os_time.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // The system's file handle. Invalid is all bits set; 0 can be a valid handle.
    using NativeFileHandle = int64_t;
    constexpr NativeFileHandle InvalidNativeFileHandle = -1;

    // Paths handed to the file functions hold fewer than this many bytes and, as UTF-16, fewer than this many units.
    constexpr size_t NativePathCapacity = 260u;

    enum FileAccessMode : uint32_t
    {
        FileAccessMode_Read = 0,       // existing file
        FileAccessMode_Write = 1,      // created, or truncated when it exists
        FileAccessMode_Append = 2,     // opened or created, writes go to its end
        FileAccessMode_ReadWrite = 3,  // opened or created, contents kept
    };
    // "read", "write", "append", "read/write"; null for any other value.
    const char* getFileAccessModeName( FileAccessMode mode );

    using NativeFileHandleResult = Result< NativeFileHandle >;
    using NativeFileSizeResult = Result< uint64_t >;
    using NativeFileTimeResult = Result< int64_t >;

    struct NativeFileStats
    {
        uint64_t modificationTime;  // seconds since 1970-01-01 UTC
        uint64_t size;
        bool writable;
        bool exists;
    };

    enum NativeFileAttribute : uint8_t
    {
        NativeFileAttribute_Directory = 1,
        NativeFileAttribute_ReadOnly = 2,
        NativeFileAttribute_Hidden = 4,
        NativeFileAttribute_System = 8,
    };
    using NativeFileAttributes = uint8_t;
    using NativeFileAttributesResult = Result< NativeFileAttributes >;

    enum NativeFileInfoFlag : uint32_t
    {
        NativeFileInfoFlag_ModificationTime = 1,
        NativeFileInfoFlag_Size = 2,
        NativeFileInfoFlag_Name = 4,
        NativeFileInfoFlag_Writable = 8,
        NativeFileInfoFlag_Exists = 16,
    };

    struct NativeFileInfo
    {
        int64_t modificationTime;  // seconds since 1970, or InvalidTimeSeconds
        uint64_t size;
        char name[ 255 ];
        bool writable;
    };
    static_assert( sizeof( NativeFileInfo::name ) == 255u );

    // A mapped region: the view the caller uses and the whole mapping the system holds (the view may start inside
    // it, because mappings start at page boundaries).
    struct NativeMappingHandle
    {
        void* pBase;
        uint64_t length;
    };

    struct NativeFileMapping
    {
        void* pView;
        uint64_t size;
        NativeMappingHandle mappingHandle;
    };

    // What the file layer is about to change on disk.
    enum NativeFileChange : uint32_t
    {
        NativeFileChange_Open = 0,  // opening or creating a file for writing
        NativeFileChange_Write,
        NativeFileChange_Rename,
        NativeFileChange_Delete,
        NativeFileChange_CreateDirectory,
        NativeFileChange_DeleteDirectory,
    };
    // A test double of the file system (a full or read-only one): asked before each change with its path, or for a
    // write through a handle with the handle and the size (the path is then null). A system error number it answers
    // (ENOSPC, EROFS) is reported exactly as if the system had refused the change; 0 lets the change go on. The
    // program installs none.
    using NativeFileChangeCheck = int32_t ( * )( NativeFileChange change, const char* pPath, NativeFileHandle handle,
                                                 uint64_t size );
    void setNativeFileChangeCheck( NativeFileChangeCheck check );
    // The platform layer's side: true (errno set to the double's answer) when the change is refused.
    bool isNativeFileChangeRefused( NativeFileChange change, const char* pPath, NativeFileHandle handle,
                                    uint64_t size = 0u );

    // Opening and handles. Paths are UTF-8 and may use '/' or '\' as separator; a path of 260 bytes or more is
    // refused with ErrorId_InvalidArgument before anything is opened.
    NativeFileHandleResult openNativeFileHandle( const char* pPath, FileAccessMode mode );
    // As openNativeFileHandle; when opening for anything but reading fails, creates the missing folders of the
    // (absolute) path and tries once more.
    NativeFileHandleResult openNativeFileCreatingFolders( const char* pPath, FileAccessMode mode );
    NativeFileHandleResult openNativeFileShared( const char* pPath, bool readOnly, bool shareWrite );
    // Creates a file that is not there yet, for writing: an existing file, or a symbolic link at the path (even one
    // that names nothing), is never opened or followed (ErrorId_AlreadyExists). ownerOnly gives the file its
    // owner's read and write permission from the moment it exists; otherwise everybody's that the umask allows.
    NativeFileHandleResult createNewNativeFile( const char* pPath, bool ownerOnly );
    // Opens or creates the file for writing and holds the system's advisory lock on it while the handle is open;
    // only then is the file emptied, so that a file that another process writes is never cut. ErrorId_InUse when
    // another open file holds the lock.
    NativeFileHandleResult openLockedNativeFile( const char* pPath );
    // Makes the folder's entries durable: a file created, renamed or deleted in it survives a power loss.
    ErrorId syncNativeDirectory( const char* pPath );
    // True when the open handle and the path name one and the same file (not merely equal contents).
    bool isSameNativeFile( NativeFileHandle handle, const char* pPath );
    ErrorId closeNativeHandle( NativeFileHandle handle );
    ErrorId flushNativeFile( NativeFileHandle handle );
    NativeFileSizeResult getNativeFileSize( NativeFileHandle handle );
    ErrorId getNativeFileStatsByHandle( NativeFileStats* pStats, NativeFileHandle handle );

    struct NativeFileTransfer
    {
        ErrorId error;
        uint64_t bytes;
    };
    // One positional read; the handle's own file position is neither used nor moved. Size 0 does nothing; reading
    // nothing at or past the end answers ErrorId_EofReached.
    NativeFileTransfer readNativeFileAt( NativeFileHandle handle, uint64_t offset, void* pBuffer, uint64_t size );
    // One positional write of all bytes.
    NativeFileTransfer writeNativeFileAt( NativeFileHandle handle, uint64_t offset, const void* pData, uint64_t size );

    // Whole files. The block of readWholeNativeFile comes from the caller's allocator and goes back to it.
    MemoryRangeResult readWholeNativeFile( const char* pPath, MemoryAllocator* pAllocator, uint64_t alignment,
                                           const char* pAllocationName );
    // The array's count becomes the file size; a smaller array grows through its grow function (the new room is
    // zero-filled); when it cannot grow, ErrorId_OutOfMemory and the array is left as it was.
    ErrorId readWholeNativeFileIntoBuffer( ByteArray* pArray, const char* pPath );
    ErrorId writeWholeNativeFile( const char* pPath, const void* pData, uint64_t size );

    // File system entries. A missing path is not an error for the stats: exists stays false.
    ErrorId getNativeFileStats( NativeFileStats* pStats, const char* pPath );
    bool nativeFileExists( const char* pPath );
    // True for a symbolic link itself, whatever it names (or when it names nothing).
    bool isNativeSymbolicLink( const char* pPath );
    bool nativeFileIsWritable( const char* pPath );
    NativeFileAttributesResult getNativeFileAttributes( const char* pPath );
    ErrorId getNativeFileInfo( NativeFileInfo* pInfo, const char* pPath, uint32_t infoFlags );
    NativeFileTimeResult getNativeFileModificationTime( const char* pPath );
    ErrorId touchNativeFile( const char* pPath );
    ErrorId setNativeFileTime( const char* pPath, int64_t secondsSince1970 );
    ErrorId setNativeFileWritable( const char* pPath, bool writable );
    // Only the owner may read and write the file any more (for files that hold secrets).
    ErrorId restrictNativeFileToOwner( const char* pPath );
    // Never replaces an existing target: that fails with ErrorId_AlreadyExists.
    ErrorId moveNativeFile( const char* pFromPath, const char* pToPath );
    // Renames a file over the target in one step: readers find the old file or the new one, never a part of
    // either. Both paths must lie on one file system (in practice: in one folder).
    ErrorId replaceNativeFile( const char* pFromPath, const char* pToPath );
    // Replaces an existing target.
    ErrorId copyNativeFile( const char* pFromPath, const char* pToPath );
    ErrorId deleteNativeFile( const char* pPath );
    // Size 0 maps from offset to the current end of the file. A writable mapping beyond the end grows the file.
    ErrorId mapNativeFile( NativeFileMapping* pMapping, NativeFileHandle handle, bool readOnly, uint64_t offset,
                           uint64_t size );
    ErrorId unmapNativeFile( NativeFileMapping* pMapping );

    // A read stream over a native file through a 2,048-byte window held in the stream; stream offsets are file
    // offsets.
    struct NativeFileReadStream : ReadStream
    {
        static constexpr uint64_t BufferSize = 2048u;

        uint8_t buffer[ BufferSize ];
        bool ownsHandle;
        NativeFileHandle handle;
        uint64_t fileOffset;

        NativeFileReadStream();
        explicit NativeFileReadStream( const char* pPath );  // constructAndOpen
        ~NativeFileReadStream();
        NativeFileReadStream( const NativeFileReadStream& ) = delete;
        NativeFileReadStream& operator=( const NativeFileReadStream& ) = delete;

        static NativeFileReadStream* construct( NativeFileReadStream* pStream );
        bool open( const char* pPath );
        // Reads a handle that stays the caller's, starting at startOffset.
        void openOnHandle( NativeFileHandle fileHandle, uint64_t startOffset );
        uint64_t getFileSize();
        void close();
        bool isOpen() const { return handle != InvalidNativeFileHandle; }
    };
    static_assert( sizeof( NativeFileReadStream::buffer ) == 2048u );

    // A write stream over a native file that stages its bytes in a 2,048-byte buffer held in the stream.
    struct NativeFileWriteStream : WriteStream
    {
        static constexpr uint64_t BufferSize = 2048u;

        NativeFileHandle handle;
        uint64_t fileOffset;
        bool ownsHandle;
        uint8_t buffer[ BufferSize ];

        NativeFileWriteStream();
        NativeFileWriteStream( const char* pPath, bool append );  // constructAndOpen
        ~NativeFileWriteStream();
        NativeFileWriteStream( const NativeFileWriteStream& ) = delete;
        NativeFileWriteStream& operator=( const NativeFileWriteStream& ) = delete;

        // Closed, no buffer, no flush function, no name; cannot fail.
        static NativeFileWriteStream* construct( NativeFileWriteStream* pStream );
        bool open( const char* pPath, bool append );
        // Writes to a handle that stays the caller's, starting at startOffset.
        void openOnHandle( NativeFileHandle fileHandle, uint64_t startOffset );
        void seek( uint64_t offset );
        ErrorId flushToDisk();
        void close();
        bool isOpen() const { return handle != InvalidNativeFileHandle; }
    };
    static_assert( sizeof( NativeFileWriteStream::buffer ) == 2048u );

    // An unbuffered file with a position and the first error since it was opened.
    class NativeFile
    {
      public:
        NativeFile();
        ~NativeFile();
        NativeFile( const NativeFile& ) = delete;
        NativeFile& operator=( const NativeFile& ) = delete;

        bool open( const char* pPath, FileAccessMode mode );
        void close();
        uint64_t readAt( void* pBuffer, uint64_t size, uint64_t offset );
        uint64_t read( void* pBuffer, uint64_t size );
        uint64_t writeAt( const void* pData, uint64_t size, uint64_t offset );
        uint64_t write( const void* pData, uint64_t size );
        ErrorId flush();
        uint64_t getSize();
        uint64_t getPosition() const;
        ErrorId getError() const { return m_error; }
        bool hasError() const { return m_error != ErrorId_Ok; }
        const char* getErrorText() const { return quor::getErrorText( m_error ); }
        NativeFileHandle getHandle() const { return m_handle; }

      private:
        void recordError( ErrorId error );

        NativeFileHandle m_handle;
        uint64_t m_position;
        ErrorId m_error;
    };
}
