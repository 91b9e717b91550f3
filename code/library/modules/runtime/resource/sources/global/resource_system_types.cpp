/*
 * Keeps the table of registered resource types: registration entries from the typeEntries pool,
 * bucketed by mixHash32 of the type code and chained through pNextInBucket. Registering a code
 * that is already present reuses its entry, but only while no live records use it. Unregistering
 * is refused under the same condition. Both hold the system lock; findRegistration takes no lock
 * of its own.
 */
#include "resource/sources/global/resource_system_internal.h"

namespace quor
{
    using namespace resource_internal;

    // Type registry.

    ResourceTypeRegistration* ResourceSystem::findRegistration( ResourceSystem* pSystem, uint32_t typeCode )
    {
        for( ResourceTypeRegistration* pEntry = pSystem->ppTypeBuckets[ mixHash32( typeCode ) & pSystem->typeBucketMask ];
             pEntry != nullptr; pEntry = pEntry->pNextInBucket )
        {
            if( pEntry->typeCode == typeCode )
            {
                return pEntry;
            }
        }
        return nullptr;
    }

    ErrorId ResourceSystem::registerResourceType( ResourceSystem* pSystem, ResourceTypeHandler* pHandler,
                                                  uint32_t typeCode, uint32_t contentFormat, uint64_t runtimeSize,
                                                  uint8_t flags )
    {
        LockScope scope( &pSystem->lock );
        ResourceTypeRegistration* pEntry = findRegistration( pSystem, typeCode );
        if( pEntry != nullptr )
        {
            // A registered type can be registered again with new settings while nothing uses it;
            // the entry keeps its place in its bucket chain.
            if( pEntry->liveRecords != 0u )
            {
                traceError( "[resource] Could not register resource type %y because it's already registered!\n",
                            typeCode );
                return ErrorId_AlreadyExists;
            }
        }
        else
        {
            // New entries go to the front of their bucket's chain.
            pEntry = static_cast< ResourceTypeRegistration* >( pSystem->typeEntries.allocate() );
            if( pEntry == nullptr )
            {
                traceError( "[resource] Could not register resource type %y because we don't have enough space left!\n",
                            typeCode );
                return ErrorId_OutOfMemory;
            }
            ResourceTypeRegistration** ppBucket =
                &pSystem->ppTypeBuckets[ mixHash32( typeCode ) & pSystem->typeBucketMask ];
            pEntry->pNextInBucket = *ppBucket;
            *ppBucket = pEntry;
        }
        pEntry->typeCode = typeCode;
        pEntry->pHandler = pHandler;
        pEntry->contentFormat = contentFormat;
        pEntry->runtimeSize = runtimeSize;
        // This sets the count for a new entry; a reused entry already had 0 here.
        pEntry->liveRecords = 0u;
        pEntry->flags = flags;
        return ErrorId_Ok;
    }

    ErrorId ResourceSystem::registerGenericResourceType( ResourceSystem* pSystem, uint32_t typeCode,
                                                         uint32_t contentFormat, uint8_t flags )
    {
        // A runtime size of 8 matches the single pointer that
        // GenericResourceTypeHandler::initialize requires. The system's own genericHandler serves
        // every type registered this way.
        return registerResourceType( pSystem, &pSystem->genericHandler, typeCode, contentFormat, 8u, flags );
    }

    ErrorId ResourceSystem::unregisterResourceType( ResourceSystem* pSystem, uint32_t typeCode )
    {
        LockScope scope( &pSystem->lock );
        // Walking the links instead of the entries lets the match be unhooked by rewriting the
        // link that points at it, with no previous-entry pointer.
        for( ResourceTypeRegistration** ppLink = &pSystem->ppTypeBuckets[ mixHash32( typeCode ) & pSystem->typeBucketMask ];
             *ppLink != nullptr; ppLink = &( *ppLink )->pNextInBucket )
        {
            ResourceTypeRegistration* pEntry = *ppLink;
            if( pEntry->typeCode != typeCode )
            {
                continue;
            }
            if( pEntry->liveRecords != 0u )
            {
                traceError( "[resource] Cant unregister resource type %y because there are still %d resource(s) using "
                            "the factory!\n",
                            typeCode, int32_t( pEntry->liveRecords ) );
                return ErrorId_InvalidState;
            }
            *ppLink = pEntry->pNextInBucket;
            pSystem->typeEntries.free( pEntry );
            return ErrorId_Ok;
        }
        // No entry with this code exists.
        return ErrorId_KeyNotFound;
    }
}
