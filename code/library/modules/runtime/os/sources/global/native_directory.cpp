/*
 * Implements the folder helpers that need no system calls of their own: the name pattern match
 * used by NativeDirectory listings, path checks in front of folder creation, and
 * NativeDirectoryIterator. The iterator opens a listing and loads the first entry at construction.
 * After that, each advance either fills the current entry or closes the listing and records why it
 * ended.
 */
#include "os/sources/global/native_directory.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "os/sources/global/native_file.h"
#include "os/sources/global/native_path.h"

#include <cstring>

namespace quor
{
    namespace
    {
        char lowerAscii( char c )
        {
            // Only ASCII letters fold, so the bytes of multi-byte UTF-8 characters compare
            // unchanged.
            return ( c >= 'A' && c <= 'Z' ) ? char( c - 'A' + 'a' ) : c;
        }

        // Glob match over the name, optionally followed by one '.' that is not in the text. Backtracks only to
        // the last '*', which is enough for patterns without character classes.
        bool matchPattern( const char* pName, size_t nameLength, const char* pPattern )
        {
            size_t name = 0u;
            size_t pattern = 0u;
            size_t starPattern = SIZE_MAX;
            size_t starName = 0u;
            // Only the implicit '.' lies on the terminator.
            auto nameAt = [ pName ]( size_t index ) { return pName[ index ] != '\0' ? pName[ index ] : '.'; };
            // On a mismatch after a '*', the pattern restarts just past that '*' and the star
            // takes one more name character. Example: name "readme" with pattern "*.*" fails at
            // length 6, because the '.' finds no character. It matches at length 7, where the
            // terminator is read as '.'.
            while( name < nameLength )
            {
                const char p = pPattern[ pattern ];
                if( p == '*' )
                {
                    starPattern = pattern++;
                    starName = name;
                    continue;
                }
                if( p != '\0' && ( p == '?' || lowerAscii( p ) == lowerAscii( nameAt( name ) ) ) )
                {
                    ++pattern;
                    ++name;
                    continue;
                }
                if( starPattern == SIZE_MAX )
                {
                    return false;
                }
                pattern = starPattern + 1u;
                name = ++starName;
            }
            // Trailing '*' may match nothing once the name is used up; any other pattern character
            // left over means no match.
            while( pPattern[ pattern ] == '*' )
            {
                ++pattern;
            }
            return pPattern[ pattern ] == '\0';
        }
    }

    bool matchNativeFileNamePattern( const char* pName, const char* pPattern )
    {
        const size_t length = strlen( pName );
        if( matchPattern( pName, length, pPattern ) )
        {
            return true;
        }
        // The implicit '.' after a name without one is matched as the character at index length (the terminator).
        return strchr( pName, '.' ) == nullptr && matchPattern( pName, length + 1u, pPattern );
    }

    ErrorId createNativeDirectoryChecked( const char* pPath )
    {
        if( !isAbsoluteNativePath( pPath ) )
        {
            return ErrorId_InvalidArgument;
        }
        return createNativeDirectory( pPath );
    }

    ErrorId createNativeDirectoryRecursive( const char* pPath )
    {
        if( !isAbsoluteNativePath( pPath ) )
        {
            return ErrorId_InvalidArgument;
        }
        // As a directory text the path ends with '/'.
        char directory[ NativePathCapacity + 1u ];
        const size_t length = copyString( directory, sizeof( directory ), pPath );
        // Rejecting lengths of NativePathCapacity or more leaves room in the buffer for the added
        // '/' and its terminator at indices length and length + 1.
        if( length >= NativePathCapacity )
        {
            return ErrorId_PathTooLong;
        }
        if( !isPathSeparator( directory[ length - 1u ] ) )
        {
            directory[ length ] = '/';
            directory[ length + 1u ] = '\0';
        }
        return createNativeDirectoryChain( directory );
    }

    NativeDirectoryIterator::NativeDirectoryIterator( MemoryAllocator* pAllocator, const char* pPath,
                                                      const char* pPattern )
        : m_pAllocator( pAllocator ), m_pDirectory( nullptr ), m_current{}, m_error( ErrorId_Ok )
    {
        const NativeDirectoryResult result = NativeDirectory::open( pAllocator, pPath, pPattern );
        if( result.error != ErrorId_Ok )
        {
            traceError( "Could not open native directory '%s'. error='%s'\n", pPath, getErrorText( result.error ) );
            m_error = result.error;
            return;
        }
        // Reading the first entry here lets hasEntry and getCurrent answer before any call to
        // advance.
        m_pDirectory = result.value;
        advance();
    }

    NativeDirectoryIterator::~NativeDirectoryIterator()
    {
        close();
    }

    void NativeDirectoryIterator::advance()
    {
        if( m_pDirectory == nullptr )
        {
            // Only the first error is kept, so an earlier open or read failure is not hidden by
            // EofReached.
            if( m_error == ErrorId_Ok )
            {
                m_error = ErrorId_EofReached;
            }
            return;
        }
        const ErrorId error = NativeDirectory::readNextEntry( &m_current, m_pDirectory );
        if( error != ErrorId_Ok )
        {
            if( m_error == ErrorId_Ok )
            {
                m_error = error;
            }
            // Closing on the end or on a failure makes every later advance take the null-directory
            // path above.
            close();
        }
    }

    void NativeDirectoryIterator::close()
    {
        // Repeated calls do nothing, so both advance and the destructor can call it.
        if( m_pDirectory != nullptr )
        {
            NativeDirectory::close( m_pAllocator, m_pDirectory );
            m_pDirectory = nullptr;
        }
    }
}
