/*
 * Simulates a full or a read-only file system below one folder by installing checkChange as the
 * native file layer's change check. The fault, the folder, the byte budget and the bytes used so
 * far are statics guarded by one mutex. simulateFileSystemFault sets them and installs or removes
 * the check. checkChange reads and updates them on each change and answers an errno value, or 0 to
 * let the change through. The text form parses a switch value into the same call.
 */
#include "file_testsupport/sources/global/file_system_faults.h"

#include "os/sources/global/native_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>

namespace quor::test
{
    namespace
    {
        std::mutex s_mutex;
        FileSystemFault s_fault = FileSystemFault::None;
        std::string s_folder;
        uint64_t s_budget = 0u;
        uint64_t s_used = 0u;

        // The folder must match at a path boundary. With folder "/tmp/a", "/tmp/a" and "/tmp/a/b"
        // match but "/tmp/ab" does not.
        bool isInFolder( const std::string& path )
        {
            return path.compare( 0u, s_folder.size(), s_folder ) == 0 &&
                   ( path.size() == s_folder.size() || path[ s_folder.size() ] == '/' );
        }

        // Without a path, the handle's path is read back through the /proc/self/fd link. A handle
        // that cannot be resolved gives an empty path, which lies in no non-empty folder and so is
        // left alone.
        std::string pathOf( const char* pPath, NativeFileHandle handle )
        {
            if( pPath != nullptr )
            {
                return pPath;
            }
            char link[ 64 ];
            char target[ PATH_MAX ];
            snprintf( link, sizeof( link ), "/proc/self/fd/%lld", static_cast< long long >( handle ) );
            // readlink does not terminate the text, so the length it returns bounds the string.
            const ssize_t length = readlink( link, target, sizeof( target ) - 1u );
            return length > 0 ? std::string( target, size_t( length ) ) : std::string();
        }

        int32_t checkChange( NativeFileChange change, const char* pPath, NativeFileHandle handle, uint64_t size )
        {
            std::lock_guard< std::mutex > lock( s_mutex );
            if( s_fault == FileSystemFault::None || !isInFolder( pathOf( pPath, handle ) ) )
            {
                return 0;
            }
            if( s_fault == FileSystemFault::ReadOnly )
            {
                return EROFS;
            }
            switch( change )
            {
            case NativeFileChange_Write:
                // An over-budget write fails and also uses up the rest of the budget. With a
                // budget of 100 and 60 used, a 50-byte write gets ENOSPC and sets used to 100, so
                // later new folders fail too.
                if( s_used + size > s_budget )
                {
                    s_used = s_budget;
                    return ENOSPC;
                }
                s_used += size;
                return 0;
            case NativeFileChange_CreateDirectory:
                // A new folder costs no bytes; it only fails once the budget is used up.
                return s_used >= s_budget ? ENOSPC : 0;
            default:
                return 0;
            }
        }
    }  // namespace

    void simulateFileSystemFault( FileSystemFault fault, const char* pFolder, uint64_t byteBudget )
    {
        {
            std::lock_guard< std::mutex > lock( s_mutex );
            s_fault = fault;
            s_folder = pFolder != nullptr ? pFolder : "";
            // Trailing separators are dropped so that isInFolder's boundary test sees "/tmp/a/" as
            // "/tmp/a"; a lone "/" is kept.
            while( s_folder.size() > 1u && s_folder.back() == '/' )
            {
                s_folder.pop_back();
            }
            s_budget = byteBudget;
            // Each new simulation starts with none of its budget used.
            s_used = 0u;
        }
        // The state is set before the check is installed, so the first call of the check already
        // sees the new folder and budget.
        setNativeFileChangeCheck( fault != FileSystemFault::None ? &checkChange : nullptr );
    }

    void stopFileSystemFault()
    {
        simulateFileSystemFault( FileSystemFault::None, "" );
    }

    bool simulateFileSystemFault( const char* pFaultText )
    {
        const char* pFull = "full:";
        const char* pReadOnly = "readonly:";
        // "readonly:" is tried first; everything after its colon is the folder.
        if( strncmp( pFaultText, pReadOnly, strlen( pReadOnly ) ) == 0 )
        {
            simulateFileSystemFault( FileSystemFault::ReadOnly, pFaultText + strlen( pReadOnly ) );
            return true;
        }
        if( strncmp( pFaultText, pFull, strlen( pFull ) ) != 0 )
        {
            return false;
        }
        char* pEnd = nullptr;
        const unsigned long long budget = strtoull( pFaultText + strlen( pFull ), &pEnd, 10 );
        // The number must end at a colon. "full:4096:/tmp/x" gives a budget of 4096 bytes on
        // "/tmp/x", while "full::/x" parses no digits and leaves pEnd on the colon, so its budget
        // is 0.
        if( pEnd == nullptr || *pEnd != ':' )
        {
            return false;
        }
        simulateFileSystemFault( FileSystemFault::Full, pEnd + 1, uint64_t( budget ) );
        return true;
    }
}
