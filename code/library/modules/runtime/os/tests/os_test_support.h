/*
 * Test helpers shared by the OS tests. They provide a heap allocator that tracks live blocks by
 * name and can be told to refuse, and a temporary folder removed with its contents on scope exit.
 * There are also file and path queries that report failures as false or empty, a shell runner that
 * answers a command's standard output, and a wrapper that ends gtest's standard-output capture.
 */
#pragma once

#include "base/sources/global/memory_allocator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>

namespace quor::test
{
    // Backed by the C heap; remembers the name of every live block and can be told to refuse. Usable from
    // several threads at once.
    class TestAllocator : public MemoryAllocator
    {
      public:
        // Any block still live when the allocator is destroyed fails the test, naming the live
        // block with the lowest address.
        ~TestAllocator() override { EXPECT_TRUE( liveBlocks.empty() ) << "blocks leaked, first: " << firstLiveName(); }

        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* pName ) override
        {
            std::lock_guard< std::mutex > lock( m_mutex );
            // The request is recorded before the refuse check, so a refused allocation still
            // leaves its name, size and alignment.
            lastName = pName != nullptr ? pName : "";
            lastAlignment = alignment;
            lastSize = size;
            if( refuse )
            {
                return nullptr;
            }
            // aligned_alloc needs a size that is a multiple of the alignment: size 20 with
            // alignment 8 becomes alignment 16 and size ( 20 + 15 ) & ~15 = 32.
            const uint64_t realAlignment = alignment < 16u ? 16u : alignment;
            void* pMemory =
                std::aligned_alloc( realAlignment, ( size + realAlignment - 1u ) & ~( realAlignment - 1u ) );
            // A zero size rounds to zero, which aligned_alloc may answer with null; one
            // alignment-sized block is taken instead.
            if( pMemory == nullptr && size == 0u )
            {
                pMemory = std::aligned_alloc( realAlignment, realAlignment );
            }
            if( pMemory != nullptr && ( flags & AllocationFlag_Zero ) != 0u )
            {
                // Only the requested size is zeroed, not the rounding slack.
                memset( pMemory, 0, size );
            }
            liveBlocks[ pMemory ] = lastName;
            return pMemory;
        }

        void free( void* pMemory, uint32_t /*flags*/ ) override
        {
            std::lock_guard< std::mutex > lock( m_mutex );
            // Each free must match exactly one live block from this allocator.
            EXPECT_EQ( 1u, liveBlocks.erase( pMemory ) ) << "freed a block that was not allocated here";
            std::free( pMemory );
        }

        std::string firstLiveName() const { return liveBlocks.empty() ? std::string() : liveBlocks.begin()->second; }

        bool refuse = false;
        std::string lastName;
        uint64_t lastAlignment = 0u;
        uint64_t lastSize = 0u;
        std::map< void*, std::string > liveBlocks;

      private:
        std::mutex m_mutex;
    };

    // A fresh folder per test under the system's temporary folder, removed with everything in it afterwards.
    class TempFolder
    {
      public:
        TempFolder()
        {
            const char* pBase = getenv( "TMPDIR" );
            std::string pattern =
                std::string( pBase != nullptr && pBase[ 0 ] != '\0' ? pBase : "/tmp" ) + "/quor_os_XXXXXX";
            // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's
            // path.
            char* pCreated = mkdtemp( pattern.data() );
            EXPECT_NE( nullptr, pCreated );
            m_path = pattern;
        }
        ~TempFolder()
        {
            std::error_code error;
            // Read-only entries made by a test must not stop the clean-up.
            std::filesystem::permissions( m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                          error );
            // Both calls report into the error code, so a failed clean-up never throws from the
            // destructor; the permissions above are added to the folder itself only.
            std::filesystem::remove_all( m_path, error );
        }
        // Not copyable, since two copies would both remove the same folder.
        TempFolder( const TempFolder& ) = delete;
        TempFolder& operator=( const TempFolder& ) = delete;

        const std::string& path() const { return m_path; }
        std::string operator/( const std::string& name ) const { return m_path + "/" + name; }

      private:
        std::string m_path;
    };

    inline void writeTextFile( const std::string& path, const std::string& content )
    {
        std::ofstream file( path, std::ios::binary | std::ios::trunc );
        file << content;
    }

    inline std::string readTextFile( const std::string& path )
    {
        std::ifstream file( path, std::ios::binary );
        // A file that cannot be opened reads as an empty string.
        return std::string( std::istreambuf_iterator< char >( file ), std::istreambuf_iterator< char >() );
    }

    inline bool isDirectory( const std::string& path )
    {
        std::error_code error;
        return std::filesystem::is_directory( path, error );
    }

    inline bool pathExists( const std::string& path )
    {
        std::error_code error;
        // symlink_status does not follow links, so a dangling link counts as existing.
        return std::filesystem::exists( std::filesystem::symlink_status( path, error ) );
    }

    // Standard output of a shell command, for answers from independent tools.
    inline std::string runCommand( const std::string& command )
    {
        std::string output;
        FILE* pPipe = popen( command.c_str(), "r" );
        if( pPipe == nullptr )
        {
            // If the shell cannot be started the answer is empty; the command's exit status is
            // never looked at.
            return output;
        }
        char buffer[ 256 ];
        size_t count;
        while( ( count = fread( buffer, 1u, sizeof( buffer ), pPipe ) ) != 0u )
        {
            output.append( buffer, count );
        }
        pclose( pPipe );
        return output;
    }

    // Stops capturing standard output and answers what was written.
    inline std::string takeCapturedOutput()
    {
        // Must follow a CaptureStdout call, which it ends.
        return testing::internal::GetCapturedStdout();
    }
}
