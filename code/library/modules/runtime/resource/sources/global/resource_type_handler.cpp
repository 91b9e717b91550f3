/*
 * Implements the stock resource type handlers and the section-memory policy they inherit. Section
 * allocations choose an allocator by section kind and track budgeted bytes, which freeing gives
 * back. The generic handler stores a root pointer after an optional check, and the two copy
 * handlers copy bytes after checking sizes. The application's three fixed types are registered
 * from a table with one handler each. loadResourceAndWait combines requestLoad and a zero-time
 * wait into one step that is called repeatedly.
 */
#include "resource/sources/global/resource_type_handler.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "resource/sources/global/resource_system.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Packs four characters with the first in the lowest byte and the fourth in the highest,
        // so the code matches the four bytes as they lie in little-endian memory. The fifth slot
        // holds the terminator and is not read.
        constexpr uint32_t makeFourcc( const char ( &text )[ 5 ] )
        {
            return uint32_t( uint8_t( text[ 0 ] ) ) | ( uint32_t( uint8_t( text[ 1 ] ) ) << 8u ) |
                   ( uint32_t( uint8_t( text[ 2 ] ) ) << 16u ) | ( uint32_t( uint8_t( text[ 3 ] ) ) << 24u );
        }

        // Returns the chosen allocator through ppAllocator and tells whether its allocations count
        // against the budget; a kind with no allocator gives null and false.
        bool isBudgeted( const ResourceSectionMemory* pMemory, const ResourceSectionEntry& section,
                         MemoryAllocator** ppAllocator )
        {
            switch( section.kind )
            {
            case ResourceSectionKind_General:
            case ResourceSectionKind_Uninitialized:
                *ppAllocator = pMemory->pGeneralAllocator;
                break;
            case ResourceSectionKind_InitData:
                *ppAllocator = pMemory->pBudgetedAllocator;
                break;
            default:
                *ppAllocator = nullptr;
                break;
            }
            // Compared by identity: with one allocator for both, every kind counts against the budget.
            return *ppAllocator != nullptr && *ppAllocator == pMemory->pBudgetedAllocator;
        }
    }

    // Fields in order are type code, content format, runtime size and bytes copied. For example,
    // the first type has a 32-byte runtime block, and its handler copies 28 bytes into it.
    const ApplicationResourceType ApplicationResourceTypes[ ApplicationResourceTypeCount ] = {
        { makeFourcc( "PANM" ), 3u, 32u, 28u },
        { makeFourcc( "JANM" ), 7u, 16u, 16u },
        { makeFourcc( "LANM" ), 4u, 8u, 8u },
    };

    Result< void* > ResourceTypeHandler::allocateSectionMemory( ResourceSectionMemory* pMemory, ResourceRuntimeData,
                                                                StringRange, const ResourceSectionEntry& section,
                                                                const char* pAllocationName )
    {
        MemoryAllocator* pAllocator = nullptr;
        const bool budgeted = isBudgeted( pMemory, section, &pAllocator );
        // A section of a kind with no allocator succeeds with no memory, so a null result here is
        // not an error.
        if( pAllocator == nullptr )
        {
            return Result< void* >::success( nullptr );
        }
        // The budget is checked against bytes already in use, before allocating, so one allocation
        // may go past it. With a budget of 100 and 90 in use, a 50-byte section is allowed (140 in
        // use), and the next one is refused until memory is freed.
        if( budgeted && pMemory->budget != 0u && pMemory->budgetedBytesInUse > pMemory->budget )
        {
            return Result< void* >::failure( ErrorId_TemporaryOutOfMemory );
        }
        // At least 8 bytes of alignment: the fix-up tables behind kind-3 data are read in place.
        uint64_t alignment = uint64_t( 1u ) << section.alignmentShift;
        // For example, alignmentShift 2 asks for 4 bytes and is raised to 8, while shift 4 keeps
        // 16.
        alignment = alignment < 8u ? 8u : alignment;
        void* pSection = pAllocator->allocate( section.size, alignment, 0u, pAllocationName );
        if( pSection == nullptr )
        {
            // A failure from the budgeted allocator is temporary and may succeed once memory is
            // freed; from the general allocator it is plain out of memory.
            return Result< void* >::failure( budgeted ? ErrorId_TemporaryOutOfMemory : ErrorId_OutOfMemory );
        }
        if( budgeted )
        {
            pMemory->budgetedBytesInUse += section.size;
        }
        return Result< void* >::success( pSection );
    }

    void ResourceTypeHandler::freeSectionMemory( ResourceSectionMemory* pMemory, ResourceRuntimeData,
                                                 const ResourceSectionEntry& section, void* pSectionMemory )
    {
        MemoryAllocator* pAllocator = nullptr;
        const bool budgeted = isBudgeted( pMemory, section, &pAllocator );
        // Uses the same choice of allocator by kind as allocation, so a section must be freed with
        // the kind it was allocated with.
        if( pAllocator == nullptr || pSectionMemory == nullptr )
        {
            return;
        }
        pAllocator->free( pSectionMemory, 0u );
        if( budgeted )
        {
            // The count is clamped at zero: with 10 bytes in use, freeing a 16-byte section leaves
            // 0 instead of wrapping.
            pMemory->budgetedBytesInUse -=
                section.size < pMemory->budgetedBytesInUse ? section.size : pMemory->budgetedBytesInUse;
        }
    }

    // By default there is nothing to undo.
    void ResourceTypeHandler::deinitialize( ResourceRuntimeData )
    {
    }

    // By default a resource is ready at once.
    ErrorId ResourceTypeHandler::postInitialize( ResourceRuntimeData )
    {
        return ErrorId_Ok;
    }

    void GenericResourceTypeHandler::destroy( uint32_t flags )
    {
        // The handler frees itself only when it was built with an owner allocator and bit 0 is
        // set.
        if( ( flags & 1u ) != 0u && m_pOwner != nullptr )
        {
            MemoryAllocator::deleteObject( m_pOwner, this );
        }
    }

    ErrorId GenericResourceTypeHandler::initialize( ResourceRuntimeData runtimeData,
                                                    const ResourceInitializationData& initData, uint32_t* pValue )
    {
        *pValue = 0u;
        // Both blocks must be exactly one pointer. The root pointer is copied out with memcpy, so
        // the data does not need pointer alignment.
        if( runtimeData.size == 8u && initData.size == 8u && initData.pData != nullptr )
        {
            const void* pRoot = nullptr;
            memcpy( &pRoot, initData.pData, 8u );
            if( m_check != nullptr )
            {
                const ErrorId checked =
                    initData.pSections != nullptr ? m_check( pRoot, *initData.pSections ) : ErrorId_CorruptData;
                if( checked != ErrorId_Ok )
                {
                    // A refused resource is left with a null root pointer.
                    memset( runtimeData.pData, 0, 8u );
                    return checked;
                }
            }
            memcpy( runtimeData.pData, &pRoot, 8u );
            return ErrorId_Ok;
        }
        // Runtime or initialization data of any other size, and missing data, end here.
        traceError( "[resource] Invalid generic resource initialization data!\n" );
        return ErrorId_InvalidArgument;
    }

    void FixedCopyResourceTypeHandler::destroy( uint32_t )
    {
    }

    ErrorId FixedCopyResourceTypeHandler::initialize( ResourceRuntimeData runtimeData,
                                                      const ResourceInitializationData& initData, uint32_t* pValue )
    {
        *pValue = 0u;
        // Reading the copy from data that is shorter would read past the section.
        if( initData.pData == nullptr || initData.size < m_copySize || runtimeData.size < m_copySize )
        {
            traceError( "[resource] Initialization data of %llu bytes is shorter than the %u bytes this type copies\n",
                        initData.size, m_copySize );
            return ErrorId_IncompatibleData;
        }
        // Only m_copySize bytes are written. A larger runtime block, such as the 32-byte block of
        // the first application type that copies 28, is not written past that point.
        memcpy( runtimeData.pData, initData.pData, m_copySize );
        return ErrorId_Ok;
    }

    void ExactCopyResourceTypeHandler::destroy( uint32_t )
    {
    }

    ErrorId ExactCopyResourceTypeHandler::initialize( ResourceRuntimeData runtimeData,
                                                      const ResourceInitializationData& initData, uint32_t* pValue )
    {
        *pValue = 0u;
        // The runtime block may be larger than 16 bytes, but the data must be exactly 16.
        if( initData.size != 16u || initData.pData == nullptr || runtimeData.size < 16u )
        {
            traceError( "Initialization data has changed\n" );
            return ErrorId_IncompatibleData;
        }
        memcpy( runtimeData.pData, initData.pData, 16u );
        return ErrorId_Ok;
    }

    ErrorId registerApplicationResourceTypes( ResourceSystem* pSystem,
                                              FixedCopyResourceTypeHandler* pHandlers[ ApplicationResourceTypeCount ] )
    {
        // Registers in table order and stops at the first error; types registered before that
        // error stay registered.
        for( uint32_t index = 0u; index < ApplicationResourceTypeCount; ++index )
        {
            const ApplicationResourceType& type = ApplicationResourceTypes[ index ];
            // Each type gets pHandlers[index], so the array must hold ApplicationResourceTypeCount
            // handlers, matched to the table by position.
            const ErrorId error = ResourceSystem::registerResourceType( pSystem, pHandlers[ index ], type.typeCode,
                                                                        type.contentFormat, type.runtimeSize, 1u );
            if( error != ErrorId_Ok )
            {
                return error;
            }
        }
        return ErrorId_Ok;
    }

    ErrorId loadResourceAndWait( void** ppData, ResourceLoadRequest** ppPendingRequest, ResourceReference key,
                                 ResourceSystem* pSystem )
    {
        // A non-null slot means the request started by an earlier call is still pending, so this
        // call only waits on it.
        if( *ppPendingRequest == nullptr )
        {
            const Result< ResourceLoadRequest* > requested = ResourceSystem::requestLoad( pSystem, key );
            if( !requested.isOk() )
            {
                traceError( "Could not start load resource 0x%08x! error='%s'\n", key.resourceId,
                            getErrorText( requested.error ) );
                return requested.error;
            }
            *ppPendingRequest = requested.value;
        }
        // A timeout of 0 makes the wait a single poll, so while the load is in progress this
        // returns TimeOut at once.
        const Result< void* > waited = ResourceSystem::waitForResource( pSystem, *ppPendingRequest, 0u );
        // On a time-out the slot keeps the request, because the wait has not freed it.
        if( waited.error == ErrorId_TimeOut )
        {
            return ErrorId_TimeOut;
        }
        *ppPendingRequest = nullptr;
        if( !waited.isOk() )
        {
            traceError( "Could not load resource 0x%08x ! error='%s'\n", key.resourceId, getErrorText( waited.error ) );
            return waited.error;
        }
        *ppData = waited.value;
        return ErrorId_Ok;
    }
}
