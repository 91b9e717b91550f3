#include "base/sources/global/memory_block.h"

#include "base/sources/global/sanitizers.h"
#include "base/sources/global/trace.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace quor
{
    uint64_t getMemoryBlockWindowBase()
    {
#if defined( QUOR_ADDRESS_SANITIZER )
        // AddressSanitizer keeps the range from 1 TiB on as an unmapped gap of its shadow memory.
        return 0x500000000000ull;
#elif defined( QUOR_THREAD_SANITIZER )
        // ThreadSanitizer refuses fixed mappings outside its application ranges; its low one ends at 512 GiB, and
        // its shadow memory starts at 1 TiB. From 8 GiB on, all but the last two windows fit below that end.
        return 0x200000000ull;
#else
        return 0x10000000000ull;  // 1 TiB
#endif
    }

    ErrorId allocateMemoryBlock( MemoryBlock* pBlock, void* pAddressHint, uint64_t size, uint64_t alignment,
                                 uint32_t type )
    {
        // Mappings start on page boundaries; nothing finer can be promised.
        if( alignment > getAllocationGranularity() )
        {
            traceError( "[memory] Could not align memory to %,zu\n", alignment );
            return ErrorId_InvalidArgument;
        }
        if( type != MemoryType_Main )
        {
            return ErrorId_NotSupported;
        }

        int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
        if( pAddressHint != nullptr )
        {
            flags |= MAP_FIXED_NOREPLACE;
        }
        void* pAddress = mmap( pAddressHint, size, PROT_READ | PROT_WRITE, flags, -1, 0 );
        int error = errno;
        if( pAddress != MAP_FAILED && pAddressHint != nullptr && pAddress != pAddressHint )
        {
            // A kernel that does not know the flag takes the address as a mere hint.
            munmap( pAddress, size );
            pAddress = MAP_FAILED;
            error = EEXIST;
        }
        if( pAddress == MAP_FAILED )
        {
            traceError( "[memory] Could not allocate %,zu bytes of memory, error=%d\n", size, error );
            return ErrorId_OutOfMemory;
        }
        *pBlock = MemoryBlock{ MemoryType_Main, pAddress, size, 0u };
        return ErrorId_Ok;
    }

    ErrorId freeMemoryBlock( MemoryBlock* pBlock )
    {
        if( pBlock->pAddress == nullptr )
        {
            return ErrorId_Ok;
        }
        if( munmap( pBlock->pAddress, pBlock->size ) != 0 )
        {
            traceError( "[memory] Could not free %p memory, error=%d\n", pBlock->pAddress, errno );
            return ErrorId_Internal;
        }
        *pBlock = MemoryBlock{};
        return ErrorId_Ok;
    }

    uint64_t getAllocationGranularity()
    {
        return getPageSize();
    }

    uint64_t getPageSize()
    {
        const long pageSize = sysconf( _SC_PAGESIZE );
        return pageSize > 0 ? uint64_t( pageSize ) : 4096u;
    }

    uint64_t getPhysicalMemorySize( uint32_t which )
    {
        if( which != 0u )
        {
            return 0u;
        }
        const long pageCount = sysconf( _SC_PHYS_PAGES );
        return pageCount > 0 ? uint64_t( pageCount ) * getPageSize() : 0u;
    }

    uint64_t roundUpToAllocationGranularity( uint64_t size )
    {
        const uint64_t granularity = getAllocationGranularity();
        return ( size + granularity - 1u ) / granularity * granularity;
    }

    ErrorId setMemoryProtection( void* pAddress, uint64_t size, uint32_t flags )
    {
        int protection = PROT_NONE;
        if( ( flags & MemoryProtection_ReadWrite ) != 0u )
        {
            protection = PROT_READ | PROT_WRITE;
        }
        else if( ( flags & MemoryProtection_Read ) != 0u )
        {
            protection = PROT_READ;
        }
        if( mprotect( pAddress, size, protection ) != 0 )
        {
            traceError( "[memory] Could not set memory protection mask %08b, error=%d\n", flags, errno );
            return ErrorId_Internal;
        }
        return ErrorId_Ok;
    }
}
