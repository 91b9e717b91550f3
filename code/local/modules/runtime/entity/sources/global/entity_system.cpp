/*
 * Keeps entities as ids taken from consecutive pools, with one record per id, and builds each
 * entity's components from its template. Each pool has a table with one slot per id: a free slot
 * holds the next free id, 0xffff marks an id in use, and nextFreeId is the head, so ids are handed
 * out and given back at the head. Creation runs allocateEntityId or claimEntityId, then
 * createEntityComponents, then initializeEntity (create callbacks, bindings, parameter checks),
 * and optionally the initialize callbacks. A template that is not registered yet queues the id
 * until retryPendingCreations. Failures free the components and give the id back.
 */
#include "entity/sources/global/entity_system.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // A pool with no table and no usable range; create resets every pool to it before setup,
        // and every pool search skips a pool without a table.
        constexpr EntityIdPool EmptyPool = { 0xffffu, 0xffffu, 0xffffu, nullptr, 0u, nullptr };

        // Only the send and receive transport buffers and the interpolator are matched; other
        // components are left alone here.
        void releaseTransportImage( ComponentHeader* pComponent, ComponentContext* pContext )
        {
            const uint32_t typeCrc = pComponent->pDescriptor != nullptr ? pComponent->pDescriptor->typeCrc : 0u;
            if( typeCrc == SendTransportBufferComponent::TypeCrc )
            {
                SendTransportBufferComponent::shutdown( pComponent, pContext );
            }
            else if( typeCrc == ReceiveTransportBufferComponent::TypeCrc )
            {
                ReceiveTransportBufferComponent::shutdown( pComponent, pContext );
            }
            else if( typeCrc == InterpolatorComponent::TypeCrc )
            {
                InterpolatorComponent::shutdown( pComponent, pContext );
            }
        }

        // Gives an empty string rather than null, so that %s in the traces always has text.
        const char* getDebugName( const EntityTemplate* pTemplate )
        {
            return pTemplate != nullptr && pTemplate->pDbgName != nullptr ? pTemplate->pDbgName : "";
        }
    }

    // Resets the system, then allocates the pool tables, the predeclared CRCs, the data stream and
    // component storage, the per-id records and the pending queue. A failure sets failed, but the
    // later steps still run, and destroy then frees whatever was made, so a false return leaves
    // the system empty.
    bool EntitySystem::create( const EntitySystemParameters& parameters )
    {
        *this = EntitySystem{};
        pAllocator = parameters.pAllocator;
        pComponentTypeRegistry = parameters.pComponentTypeRegistry;
        pTemplateRegistry = parameters.pTemplateRegistry;
        pCreationParameterConfig = parameters.pCreationParameterConfig;
        pComponentContext = parameters.pComponentContext;
        if( pComponentContext != nullptr )
        {
            // Lets component callbacks reach the system through their context.
            pComponentContext->pEntitySystem = this;
        }
        bool failed = false;

        idPoolCount = parameters.idPoolCount;
        pIdPools = idPoolCount != 0u ? static_cast< EntityIdPool* >( pAllocator->allocate(
                                           idPoolCount * sizeof( EntityIdPool ), 16u, 0u, "EntityIdPools" ) )
                                     : nullptr;
        if( idPoolCount != 0u && pIdPools == nullptr )
        {
            idPoolCount = 0u;
            failed = true;
        }
        for( uint64_t index = 0u; index < idPoolCount; ++index )
        {
            pIdPools[ index ] = EmptyPool;
        }
        uint64_t total = 0u;
        // Each pool's first id follows the last id of the pool at index minus one, so that pool
        // must already be set up. total sums the requested counts and sizes component storage.
        for( uint64_t index = 0u; index < parameters.idPoolCount && !failed; ++index )
        {
            const EntityIdPoolDescription& description = parameters.pIdPools[ index ];
            traceVerbose( "setupEntityIdPool( %u, %u )\n", uint32_t( description.index ), uint32_t( description.count ) );
            setupEntityIdPool( description.index, description.count, description.colour, description.pName );
            total += description.count;
            // A pool whose table could not be made leaves the id ranges after it undefined.
            if( description.count != 0u && description.index < idPoolCount && pIdPools[ description.index ].pNextFree == nullptr )
            {
                failed = true;
            }
        }

        predeclaredTypeCount = parameters.predeclaredTypeCount;
        pPredeclaredTypeCrcs = predeclaredTypeCount != 0u
                                   ? static_cast< uint64_t* >( pAllocator->allocate(
                                         predeclaredTypeCount * sizeof( uint64_t ), 16u, 0u, "EntitySystemPredeclared" ) )
                                   : nullptr;
        if( predeclaredTypeCount != 0u && pPredeclaredTypeCrcs == nullptr )
        {
            predeclaredTypeCount = 0u;
            failed = true;
        }
        for( uint64_t index = 0u; index < predeclaredTypeCount; ++index )
        {
            pPredeclaredTypeCrcs[ index ] = parameters.pPredeclaredTypeCrcs[ index ];
        }

        if( !componentDataStream.create( pAllocator, parameters.dataStreamSize ) )
        {
            failed = true;
        }
        if( !componentStorage.create( pAllocator, parameters.pComponentMemory, parameters.componentMemorySize,
                                      pComponentTypeRegistry, total ) )
        {
            failed = true;
        }

        baseComponentTypeCrc = parameters.baseComponentTypeCrc;
        // Records are indexed directly by id, so their count is the last pool's lastId + 1. Pools
        // of 100 and 50 ids give ids 0 to 149 and 150 records; a last pool that was never set up
        // gives 0.
        entityIdCount = idPoolCount != 0u && pIdPools[ idPoolCount - 1u ].lastId != 0xffffu
                            ? uint64_t( pIdPools[ idPoolCount - 1u ].lastId ) + 1u
                            : 0u;
        pEntityRecords = entityIdCount != 0u ? static_cast< EntityRecord* >( pAllocator->allocate(
                                                   entityIdCount * sizeof( EntityRecord ), 16u, 0u, "EntitySystemData" ) )
                                             : nullptr;
        if( entityIdCount != 0u && pEntityRecords == nullptr )
        {
            entityIdCount = 0u;
            failed = true;
        }
        traceInfo( "Entity Mainainance Data Size %u bytes\n", entityIdCount * EntityRecordSize );
        for( uint64_t index = 0u; index < entityIdCount; ++index )
        {
            pEntityRecords[ index ] = EntityRecord{};
        }

        // Allocated at its fixed capacity of MaxPendingCreations entries; pendingCount counts the
        // used ones.
        pPendingCreations = static_cast< PendingEntityCreation* >( pAllocator->allocate(
            MaxPendingCreations * sizeof( PendingEntityCreation ), 16u, 0u, "EntitySystemPendingCreations" ) );
        failed = failed || pPendingCreations == nullptr;
        pendingCount = 0u;
        liveEntityCount = 0u;
        if( failed )
        {
            traceError( "[entitysystem] Could not create the entity system: out of memory\n" );
            destroy();
        }
        return !failed;
    }

    // Gives pool index the ids right after the previous pool and builds its free list, with each
    // slot pointing at the next id. Pool 0 with 4 ids gets ids 0 to 3 and the table 1, 2, 3, 4;
    // pool 1 with 2 ids then gets 4 and 5 and the table 5, 6. The last slot points one past
    // lastId, where the range check in allocation stops. A first id of 65530 with a count of 6
    // reaches 65536 and is refused.
    void EntitySystem::setupEntityIdPool( uint16_t index, uint16_t count, uint32_t colour, const char* pName )
    {
        if( index >= idPoolCount )
        {
            return;
        }
        EntityIdPool& pool = pIdPools[ index ];
        const uint32_t firstId = index == 0u ? 0u : uint32_t( pIdPools[ index - 1u ].lastId ) + 1u;
        if( count == 0u || pAllocator == nullptr )
        {
            return;
        }
        pool.firstId = uint16_t( firstId );
        // The whole range must stay below 0xffff, the id of no entity.
        if( firstId + count > 65535u )
        {
            return;
        }
        pool.nextFreeId = uint16_t( firstId );
        pool.lastId = uint16_t( firstId + count - 1u );
        pool.colour = colour;
        pool.pName = pName;
        // Setting up a pool again frees its old table first.
        MemoryAllocator::freeIfSet( pAllocator, pool.pNextFree );
        pool.pNextFree = static_cast< uint16_t* >( pAllocator->allocate( count * sizeof( uint16_t ), 16u, 0u, pName ) );
        if( pool.pNextFree == nullptr )
        {
            traceError( "[entitypool] Could not allocate the table of pool '%s'\n", pName != nullptr ? pName : "" );
            // The failed pool keeps an empty range that ends just before its first id, so the next
            // pool still starts at the same first id: a firstId of 10 leaves a lastId of 9.
            pool = EmptyPool;
            pool.firstId = uint16_t( firstId );
            pool.lastId = uint16_t( firstId - 1u );
            return;
        }
        for( uint32_t entry = 0u; entry < count; ++entry )
        {
            pool.pNextFree[ entry ] = uint16_t( firstId + entry + 1u );
        }
    }

    // Destroys every entity whose slot is marked in use, which runs the removal observer and frees
    // components, before freeing tables, records and the queue. Counts and pointers are then
    // cleared, so create can run again.
    void EntitySystem::destroy()
    {
        for( uint64_t poolIndex = 0u; poolIndex < idPoolCount; ++poolIndex )
        {
            const EntityIdPool& pool = pIdPools[ poolIndex ];
            if( pool.pNextFree == nullptr )
            {
                continue;
            }
            for( uint32_t id = pool.firstId; id <= pool.lastId; ++id )
            {
                if( pool.pNextFree[ id - pool.firstId ] == 0xffffu )
                {
                    destroyEntity( EntityId( id ) );
                }
            }
        }
        if( pAllocator != nullptr )
        {
            MemoryAllocator::freeIfSet( pAllocator, pEntityRecords );
            MemoryAllocator::freeIfSet( pAllocator, pPredeclaredTypeCrcs );
            MemoryAllocator::freeIfSet( pAllocator, pPendingCreations );
            for( uint64_t poolIndex = 0u; poolIndex < idPoolCount; ++poolIndex )
            {
                MemoryAllocator::freeIfSet( pAllocator, pIdPools[ poolIndex ].pNextFree );
            }
            MemoryAllocator::freeIfSet( pAllocator, pIdPools );
        }
        componentDataStream.destroy();
        componentStorage.destroy( pAllocator );
        pEntityRecords = nullptr;
        entityIdCount = 0u;
        pPredeclaredTypeCrcs = nullptr;
        predeclaredTypeCount = 0u;
        pPendingCreations = nullptr;
        pendingCount = 0u;
        pIdPools = nullptr;
        idPoolCount = 0u;
        pComponentTypeRegistry = nullptr;
        pTemplateRegistry = nullptr;
    }

    // Pops the head of the pool's free list, marks its slot 0xffff and fills in the record. With
    // the table 1, 2, 3, 4 and head 0, id 0 is returned and the head becomes 1. Once id 3 has been
    // handed out, the head is 4, past lastId, and the next call returns 0xffff.
    EntityId EntitySystem::allocateEntityId( uint16_t poolIndex, uint32_t templateCrc )
    {
        if( poolIndex >= idPoolCount || pIdPools[ poolIndex ].pNextFree == nullptr )
        {
            return InvalidEntityId;
        }
        EntityIdPool& pool = pIdPools[ poolIndex ];
        const uint16_t head = pool.nextFreeId;
        if( head < pool.firstId || head > pool.lastId )
        {
            return InvalidEntityId;
        }
        const uint16_t next = pool.pNextFree[ head - pool.firstId ];
        pool.nextFreeId = next;
        if( next == 0xffffu )
        {
            return InvalidEntityId;
        }
        pool.pNextFree[ head - pool.firstId ] = 0xffffu;
        EntityRecord& record = pEntityRecords[ head ];
        record.inUse = 1u;
        record.templateCrc = templateCrc;
        record.pBaseComponent = nullptr;
        if( pTemplateRegistry != nullptr )
        {
            // Each live entity holds one template reference; releaseEntityId gives it back, and
            // claimEntityId moves it to the new template.
            pTemplateRegistry->addReference( templateCrc );
        }
        ++liveEntityCount;
        return head;
    }

    // Takes a given id out of its pool's free list wherever it sits and fills in its record;
    // returns false only for an id in no pool with a table.
    bool EntitySystem::claimEntityId( EntityId id, uint32_t templateCrc )
    {
        for( uint64_t poolIndex = 0u; poolIndex < idPoolCount; ++poolIndex )
        {
            EntityIdPool& pool = pIdPools[ poolIndex ];
            if( pool.pNextFree == nullptr || id < pool.firstId || id > pool.lastId )
            {
                continue;
            }
            const uint16_t slot = uint16_t( id - pool.firstId );
            const bool wasInUse = pool.pNextFree[ slot ] == 0xffffu;
            if( !wasInUse )
            {
                const uint16_t next = pool.pNextFree[ slot ];
                pool.pNextFree[ slot ] = 0xffffu;
                if( pool.nextFreeId == id )
                {
                    pool.nextFreeId = next;
                }
                else
                {
                    // Relinks the free slot that pointed at id. With the table 1, 2, 3, 4 and head
                    // 0, claiming 2 sets slot 2 to 0xffff and slot 1 to 3, so the free list runs
                    // 0, 1, 3.
                    for( uint32_t entry = 0u; entry <= uint32_t( pool.lastId - pool.firstId ); ++entry )
                    {
                        if( pool.pNextFree[ entry ] == id )
                        {
                            pool.pNextFree[ entry ] = next;
                            break;
                        }
                    }
                }
            }
            EntityRecord& record = pEntityRecords[ id ];
            // Re-claiming an id in use keeps the live count exact and moves the template reference.
            if( wasInUse && record.inUse != 0u && pTemplateRegistry != nullptr )
            {
                pTemplateRegistry->releaseReference( record.templateCrc );
            }
            if( !( wasInUse && record.inUse != 0u ) )
            {
                ++liveEntityCount;
            }
            record.inUse = 1u;
            record.templateCrc = templateCrc;
            record.pBaseComponent = nullptr;
            if( pTemplateRegistry != nullptr )
            {
                pTemplateRegistry->addReference( templateCrc );
            }
            return true;
        }
        return false;
    }

    // Moves the last entry into the gap, so the order is not kept.
    void EntitySystem::removePendingCreation( uint64_t position )
    {
        pPendingCreations[ position ] = pPendingCreations[ pendingCount - 1u ];
        --pendingCount;
    }

    bool EntitySystem::dropPendingCreations( EntityId id )
    {
        bool dropped = false;
        // position is not advanced after a removal, because the entry moved into it must be
        // checked too.
        for( uint64_t position = 0u; position < pendingCount; )
        {
            if( pPendingCreations[ position ].entityId == id )
            {
                removePendingCreation( position );
                dropped = true;
            }
            else
            {
                ++position;
            }
        }
        return dropped;
    }

    // Frees only the pointer array; the components themselves are not touched here.
    void EntitySystem::forgetComponents( EntityRecord* pRecord )
    {
        pRecord->pBaseComponent = nullptr;
        MemoryAllocator::freeIfSet( pAllocator, pRecord->ppComponents );
        pRecord->ppComponents = nullptr;
        pRecord->componentCount = 0u;
    }

    // Pushes the id back on its pool's free list, so the next allocation from that pool returns it
    // first, and clears the record. Pending creations for the id are dropped first, so
    // retryPendingCreations never builds into a released id.
    void EntitySystem::releaseEntityId( EntityId id )
    {
        // Ids past the records belong to no pool; nothing to give back.
        if( id >= entityIdCount )
        {
            return;
        }
        dropPendingCreations( id );
        for( uint64_t poolIndex = 0u; poolIndex < idPoolCount; ++poolIndex )
        {
            EntityIdPool& pool = pIdPools[ poolIndex ];
            if( pool.pNextFree == nullptr || id < pool.firstId || id > pool.lastId )
            {
                continue;
            }
            uint16_t& entry = pool.pNextFree[ id - pool.firstId ];
            // Only an id marked in use is pushed; pushing a free id would put it on the list
            // twice.
            if( entry == 0xffffu )
            {
                entry = pool.nextFreeId;
                pool.nextFreeId = id;
            }
            else
            {
                traceWarning( "[entitypool] Tried to destroy entity %u, but it doesn't exist\n", uint32_t( id ) );
            }
            break;
        }
        EntityRecord& record = pEntityRecords[ id ];
        // The live count and the template reference change only for a record in use, so a second
        // release changes nothing here.
        if( record.inUse != 0u )
        {
            record.inUse = 0u;
            forgetComponents( &record );
            if( pTemplateRegistry != nullptr )
            {
                pTemplateRegistry->releaseReference( record.templateCrc );
            }
            --liveEntityCount;
        }
    }

    // The pool queries return 0xffff, 0 or null for an index past the pools.
    uint16_t EntitySystem::getIdPoolFirstId( uint16_t poolIndex ) const
    {
        return poolIndex < idPoolCount ? pIdPools[ poolIndex ].firstId : 0xffffu;
    }
    uint16_t EntitySystem::getIdPoolLastId( uint16_t poolIndex ) const
    {
        return poolIndex < idPoolCount ? pIdPools[ poolIndex ].lastId : 0xffffu;
    }
    uint32_t EntitySystem::getIdPoolColour( uint16_t poolIndex ) const
    {
        return poolIndex < idPoolCount ? pIdPools[ poolIndex ].colour : 0u;
    }
    const char* EntitySystem::getIdPoolName( uint16_t poolIndex ) const
    {
        return poolIndex < idPoolCount ? pIdPools[ poolIndex ].pName : nullptr;
    }

    // Searches the pools that have a table, one by one; an id outside all of them is fatal.
    uint16_t EntitySystem::findIdPool( EntityId id ) const
    {
        for( uint64_t poolIndex = 0u; poolIndex < idPoolCount; ++poolIndex )
        {
            const EntityIdPool& pool = pIdPools[ poolIndex ];
            if( pool.pNextFree != nullptr && id >= pool.firstId && id <= pool.lastId )
            {
                return uint16_t( poolIndex );
            }
        }
        componentSystemFatal( "entity id outside every pool", id );
    }

    // Shutdown callbacks run first, then each component is taken from the head of the entity's
    // list and freed.
    void EntitySystem::freeEntityComponents( EntityId id )
    {
        componentStorage.shutdownEntityComponents( id, pComponentContext );
        while( ComponentHeader* pComponent = componentStorage.getEntityFirstComponent( id ) )
        {
            // Images are made with the bindings, before initialize; a creation that fails in between never runs
            // the shutdown callback that would give them back.
            releaseTransportImage( pComponent, pComponentContext );
            // When freeComponent returns false, the head is moved past the component by hand, so
            // the loop still moves on.
            if( !componentStorage.freeComponent( pComponent ) )
            {
                componentStorage.setEntityFirstComponent( id, pComponent->pNext );
            }
        }
    }

    // Returns the id even when the template is not registered yet: createEntityWithId then queues
    // it as pending, and the components are made later.
    EntityId EntitySystem::createEntity( uint32_t templateCrc, const CreationParameter* pParameter, uint16_t poolIndex,
                                         bool initialize )
    {
        const EntityId id = allocateEntityId( poolIndex, templateCrc );
        if( id == InvalidEntityId )
        {
            return id;
        }
        if( createEntityWithId( id, templateCrc, pParameter, initialize ) )
        {
            return id;
        }
        // A failed creation has mostly given the id back already; releasing it again would only warn.
        if( entityExists( id ) )
        {
            releaseEntityId( id );
        }
        return InvalidEntityId;
    }

    // Builds an entity under an id the caller picks or has just allocated. An entity already there
    // loses its components first. The record is reused when it is in use with the same template;
    // otherwise the id is claimed.
    bool EntitySystem::createEntityWithId( EntityId id, uint32_t templateCrc, const CreationParameter* pParameter,
                                           bool initialize )
    {
        releaseEntityForReuse( id );
        if( id == InvalidEntityId || id >= entityIdCount || pEntityRecords[ id ].inUse == 0u ||
            pEntityRecords[ id ].templateCrc != templateCrc )
        {
            if( !claimEntityId( id, templateCrc ) )
            {
                return false;
            }
        }
        EntityRecord& record = pEntityRecords[ id ];
        // Kept in the record so that a pending creation can pass it to the components later.
        record.creationParameter = pParameter != nullptr ? *pParameter : CreationParameter{};
        const EntityTemplate* pTemplate = getTemplateData( templateCrc );
        if( pTemplate != nullptr )
        {
            if( createEntityComponents( id, pTemplate ) && initializeEntity( id, pTemplate, pParameter, initialize ) )
            {
                return true;
            }
            freeEntityComponents( id );
            releaseEntityId( id );
            return false;
        }
        // With the queue full, the creation fails and the id goes back to its pool.
        if( pendingCount >= MaxPendingCreations )
        {
            releaseEntityId( id );
            return false;
        }
        // Only the id and the initialize flag are queued; the template CRC and the parameter stay
        // in the record.
        pPendingCreations[ pendingCount++ ] = PendingEntityCreation{ id, uint8_t( initialize ? 1u : 0u ) };
        return true;
    }

    // Takes the template directly, so there is no registry lookup and no pending path: the
    // creation either completes or gives its id back.
    EntityId EntitySystem::createEntityFromTemplate( const EntityTemplate* pTemplate, const CreationParameter* pParameter,
                                                     uint16_t poolIndex, bool initialize )
    {
        if( pTemplate == nullptr )
        {
            return InvalidEntityId;
        }
        const EntityId id = allocateEntityId( poolIndex, pTemplate->templateCRC );
        if( id == InvalidEntityId )
        {
            return id;
        }
        pEntityRecords[ id ].creationParameter = pParameter != nullptr ? *pParameter : CreationParameter{};
        if( createEntityComponents( id, pTemplate ) && initializeEntity( id, pTemplate, pParameter, initialize ) )
        {
            return id;
        }
        freeEntityComponents( id );
        releaseEntityId( id );
        return InvalidEntityId;
    }

    // Makes one component per template declaration from component storage and keeps them in the
    // record's pointer array, in declaration order. They stay inactive and unlinked until
    // initializeEntity.
    bool EntitySystem::createEntityComponents( EntityId id, const EntityTemplate* pTemplate )
    {
        EntityRecord* pRecord = getRecord( id );
        if( pRecord == nullptr )
        {
            return false;
        }
        // Any array left from an earlier build is replaced.
        MemoryAllocator::freeIfSet( pAllocator, pRecord->ppComponents );
        pRecord->ppComponents = nullptr;
        pRecord->componentCount = pTemplate->components.count;
        if( pRecord->componentCount != 0u )
        {
            pRecord->ppComponents = static_cast< ComponentHeader** >( pAllocator->allocate(
                pRecord->componentCount * sizeof( ComponentHeader* ), 16u, AllocationFlag_Zero, "EntityComponents" ) );
            if( pRecord->ppComponents == nullptr )
            {
                pRecord->componentCount = 0u;
                return false;
            }
            memset( static_cast< void* >( pRecord->ppComponents ), 0, pRecord->componentCount * sizeof( void* ) );
        }
        for( uint64_t index = 0u; index < pRecord->componentCount; ++index )
        {
            const ComponentDeclaration& declaration = pTemplate->components.pData[ index ];
            ComponentHeader* pComponent = nullptr;
            if( !componentStorage.createComponent( &pComponent, declaration.initDataTypeSignatureCrc ) )
            {
                const ComponentTypeDescriptor* pType =
                    pComponentTypeRegistry->findTypeByNameHash( declaration.initDataTypeSignatureCrc );
                if( pType != nullptr )
                {
                    traceVerbose( "Not enough space for component of type '%s'!\n", pType->pName );
                }
                traceVerbose( "Failed to create Component for Template '%s'!\n", getDebugName( pTemplate ) );
                // Links the components made so far into the entity's list, so that
                // freeEntityComponents can find and free them.
                linkEntityComponents( id, pTemplate );
                freeEntityComponents( id );
                return false;
            }
            if( pComponent->pDescriptor->typeCrc == baseComponentTypeCrc &&
                pComponent->pDescriptor->componentSize >= sizeof( EntityBaseComponent ) )
            {
                // Cleared so that the base component lists no predeclared components until
                // linkEntityComponents fills them in.
                reinterpret_cast< EntityBaseComponent* >( pComponent )->predeclaredComponentCount = 0u;
            }
            pComponent->entityId = id;
            // Components start inactive; initializeEntityComponents sets the flag.
            pComponent->flags = uint16_t( pComponent->flags & ~ComponentFlag_Active );
            pComponent->pTemplate = pTemplate;
            pRecord->ppComponents[ index ] = pComponent;
        }
        return true;
    }

    // Chains the record's components into the entity's list in declaration order, skipping null
    // slots, and fills in the base component's predeclared table.
    void EntitySystem::linkEntityComponents( EntityId id, const EntityTemplate* )
    {
        EntityRecord* pRecord = getRecord( id );
        if( pRecord == nullptr )
        {
            return;
        }
        ComponentHeader* pFirst = nullptr;
        ComponentHeader* pLast = nullptr;
        ComponentHeader* pBase = nullptr;
        ComponentHeader* predeclared[ EntityBaseComponent::MaxPredeclaredTypes ] = {};
        // At most MaxPredeclaredTypes CRCs take part; with 10 predeclared CRCs and room for 8,
        // only the first 8 get slots.
        const uint64_t cached = predeclaredTypeCount < EntityBaseComponent::MaxPredeclaredTypes
                                    ? predeclaredTypeCount
                                    : EntityBaseComponent::MaxPredeclaredTypes;
        for( uint64_t index = 0u; index < pRecord->componentCount; ++index )
        {
            ComponentHeader* pComponent = pRecord->ppComponents[ index ];
            if( pComponent == nullptr )
            {
                continue;
            }
            if( pLast != nullptr )
            {
                pLast->pNext = pComponent;
            }
            else
            {
                pFirst = pComponent;
            }
            pLast = pComponent;
            pComponent->pNext = nullptr;
            const uint32_t typeCrc = pComponent->pDescriptor->typeCrc;
            if( typeCrc == baseComponentTypeCrc )
            {
                pBase = pComponent;
                // The base component never fills a predeclared slot; when two components share a
                // predeclared type, the later one keeps the slot.
                continue;
            }
            for( uint64_t slot = 0u; slot < cached; ++slot )
            {
                if( pPredeclaredTypeCrcs[ slot ] == typeCrc )
                {
                    predeclared[ slot ] = pComponent;
                }
            }
        }
        componentStorage.setEntityFirstComponent( id, pFirst );
        // Slots for predeclared types the entity lacks stay null, and the count is the number of
        // cached types, not the number of components found.
        if( pBase != nullptr && pBase->pDescriptor->componentSize >= sizeof( EntityBaseComponent ) )
        {
            EntityBaseComponent* pBaseComponent = reinterpret_cast< EntityBaseComponent* >( pBase );
            pBaseComponent->predeclaredComponentCount = cached;
            for( uint64_t slot = 0u; slot < cached; ++slot )
            {
                pBaseComponent->predeclaredComponents[ slot ] = predeclared[ slot ];
            }
        }
    }

    // Clears connectors, links components, and runs every create callback in declaration order,
    // then bindings and creation parameter checks. It then sets the base component and optionally
    // runs the initialize callbacks. On any failure the components are freed but the id is kept,
    // and callers release it.
    bool EntitySystem::initializeEntity( EntityId id, const EntityTemplate* pTemplate,
                                         const CreationParameter* pParameter, bool initialize )
    {
        EntityRecord* pRecord = getRecord( id );
        if( pRecord == nullptr )
        {
            return false;
        }
        pRecord->pBaseComponent = nullptr;
        // When several declarations have the base type, the last one becomes the base component.
        int64_t baseIndex = -1;
        for( uint64_t index = 0u; index < pRecord->componentCount; ++index )
        {
            if( pTemplate->components.pData[ index ].initDataTypeSignatureCrc == baseComponentTypeCrc )
            {
                baseIndex = int64_t( index );
            }
            ComponentHeader* pComponent = pRecord->ppComponents[ index ];
            const ComponentTypeDescriptor* pType = pComponent->pDescriptor;
            for( uint32_t connector = 0u; connector < pType->connectorCount; ++connector )
            {
                const ComponentMemberDescription& entry = pType->pConnectors[ connector ];
                if( entry.kind == ComponentMemberKind_DataStreamReference )
                {
                    componentSystemFatal( "data stream reference as a connector", pType->typeCrc );
                }
                // Computed connectors do not exist: the entry has no member to clear.
                if( entry.kind == ComponentMemberKind_Member &&
                    entry.offset + sizeof( ComponentConnector ) <= pType->componentSize )
                {
                    *reinterpret_cast< ComponentConnector* >( reinterpret_cast< uint8_t* >( pComponent ) + entry.offset ) =
                        ComponentConnector{ nullptr, nullptr };
                }
            }
        }
        linkEntityComponents( id, pTemplate );
        // Only traced: creation goes on without the config.
        if( pCreationParameterConfig == nullptr && pTemplate->initSteps.count != 0u )
        {
            traceError( "Entity System was created without entity creation parameter config. But Entity with need of "
                        "creation parameters is created\n" );
        }
        bool failed = false;
        for( uint64_t index = 0u; index < pRecord->componentCount && !failed; ++index )
        {
            ComponentHeader* pComponent = pRecord->ppComponents[ index ];
            const ComponentTypeDescriptor* pType = pComponent->pDescriptor;
            // A nonzero return from create counts as failure; the loop stops there, and later
            // components never get the Created flag.
            if( pType->create != nullptr &&
                pType->create( pComponent, pTemplate->components.pData[ index ].pInitData, pTemplate ) != 0 )
            {
                failed = true;
                break;
            }
            pComponent->flags = uint16_t( pComponent->flags | ComponentFlag_Created );
        }
        // By short-circuit, bindings and parameter checks run only after every create callback has
        // succeeded.
        failed = failed || !createBindings( id, pTemplate ) || !checkCreationParameters( pParameter, pTemplate, id );
        // With no base type configured, the record's base component stays null, so
        // getEntityTemplateConfig reports no template for the entity.
        if( !failed && baseComponentTypeCrc != NoBaseComponentType )
        {
            if( baseIndex < 0 )
            {
                // A missing base component is traced but is not a failure; the entity then has no
                // template for lookups, and saveEntity refuses it.
                traceError( "Entity %d with Template: %s has no base Component.\n", uint32_t( id ),
                            getDebugName( pTemplate ) );
            }
            else
            {
                pRecord->pBaseComponent = pRecord->ppComponents[ baseIndex ];
            }
        }
        failed = failed || ( initialize && !initializeEntityComponents( id, pTemplate ) );
        if( failed )
        {
            freeEntityComponents( id );
            return false;
        }
        return true;
    }

    // Runs the initialize callbacks in declaration order with the record's applied creation mask
    // and marks each success Initialized and Active. The first nonzero return stops it and leaves
    // the earlier components active.
    bool EntitySystem::initializeEntityComponents( EntityId id, const EntityTemplate* )
    {
        EntityRecord* pRecord = getRecord( id );
        if( pRecord == nullptr )
        {
            return false;
        }
        for( uint64_t index = 0u; index < pRecord->componentCount; ++index )
        {
            ComponentHeader* pComponent = pRecord->ppComponents[ index ];
            const ComponentTypeDescriptor* pType = pComponent->pDescriptor;
            if( pType->initialize != nullptr &&
                pType->initialize( pComponent, pComponentContext, pRecord->appliedCreationMask ) != 0 )
            {
                return false;
            }
            pComponent->flags = uint16_t( pComponent->flags | ComponentFlag_Initialized );
            pComponent->flags = uint16_t( pComponent->flags | ComponentFlag_Active );
        }
        return true;
    }

    // Tries each queued creation whose template is now registered; those whose template is still
    // missing stay queued, in order.
    void EntitySystem::retryPendingCreations()
    {
        uint64_t position = 0u;
        while( position < pendingCount )
        {
            const PendingEntityCreation entry = pPendingCreations[ position ];
            const EntityRecord& record = pEntityRecords[ entry.entityId ];
            const uint32_t templateCrc = record.inUse != 0u ? record.templateCrc : 0u;
            const EntityTemplate* pTemplate = getTemplateData( templateCrc );
            if( pTemplate == nullptr )
            {
                ++position;
                continue;
            }
            // Later entries move up and keep their order.
            memmove( &pPendingCreations[ position ], &pPendingCreations[ position + 1u ],
                     ( pendingCount - position - 1u ) * sizeof( PendingEntityCreation ) );
            // The entry is removed before building, so a failure's releaseEntityId finds no entry
            // for the id, and position stays put for the entry moved in.
            --pendingCount;
            // The parameter that createEntityWithId stored in the record is passed on.
            const CreationParameter* pParameter = record.inUse != 0u ? &record.creationParameter : nullptr;
            if( !createEntityComponents( entry.entityId, pTemplate ) ||
                !initializeEntity( entry.entityId, pTemplate, pParameter, entry.initialize != 0u ) )
            {
                freeEntityComponents( entry.entityId );
                releaseEntityId( entry.entityId );
            }
        }
    }

    // The observer runs only while the record is still in use, that is, before releaseEntityId.
    void EntitySystem::notifyRemoval( EntityId id )
    {
        if( removalObserver.pFunction != nullptr && entityExists( id ) )
        {
            removalObserver.pFunction( id, removalObserver.pContext );
        }
    }

    // The order matters: the observer sees the whole entity, the components are shut down and
    // freed, and then the id returns to its pool.
    void EntitySystem::destroyEntity( EntityId id )
    {
        if( id >= entityIdCount )
        {
            return;
        }
        notifyRemoval( id );
        freeEntityComponents( id );
        releaseEntityId( id );
    }

    // Like destroyEntity, except the components only get their shutdown callbacks and are not
    // freed; the record forgets its pointer array when the id is released.
    void EntitySystem::shutdownEntity( EntityId id )
    {
        if( id >= entityIdCount )
        {
            return;
        }
        notifyRemoval( id );
        componentStorage.shutdownEntityComponents( id, pComponentContext );
        releaseEntityId( id );
    }

    // Empties an existing entity so a new one can be built under the same id: the record stays in
    // use with its template reference, and the id stays taken.
    void EntitySystem::releaseEntityForReuse( EntityId id )
    {
        if( !entityExists( id ) )
        {
            return;
        }
        const bool hasComponents = componentStorage.getEntityFirstComponent( id ) != nullptr;
        const bool wasPending = dropPendingCreations( id );
        if( !hasComponents && !wasPending )
        {
            return;  // allocated for this creation: nothing to release
        }
        notifyRemoval( id );
        freeEntityComponents( id );
        forgetComponents( &pEntityRecords[ id ] );
    }

    bool EntitySystem::entityExists( EntityId id ) const
    {
        return id != InvalidEntityId && id < entityIdCount && pEntityRecords[ id ].inUse != 0u;
    }

    bool EntitySystem::entityExistsWithTemplate( EntityId id, uint32_t templateCrc ) const
    {
        return entityExists( id ) && pEntityRecords[ id ].templateCrc == templateCrc;
    }

    ComponentHeader* EntitySystem::getBaseComponent( EntityId id ) const
    {
        // Checks only the range, not inUse; forgetComponents clears the pointer when an entity
        // goes.
        return id < entityIdCount ? pEntityRecords[ id ].pBaseComponent : nullptr;
    }

    // The template comes from the base component, so an entity without one, or one still pending,
    // has none.
    const EntityTemplate* EntitySystem::getEntityTemplateConfig( EntityId id ) const
    {
        const ComponentHeader* pBase = getBaseComponent( id );
        return pBase != nullptr ? pBase->pTemplate : nullptr;
    }

    uint32_t EntitySystem::getEntityTemplateCrc( EntityId id ) const
    {
        return entityExists( id ) ? pEntityRecords[ id ].templateCrc : 0u;
    }

    const CreationParameter* EntitySystem::getCreationParameter( EntityId id ) const
    {
        return entityExists( id ) ? &pEntityRecords[ id ].creationParameter : nullptr;
    }

    const EntityTemplate* EntitySystem::getTemplateData( uint32_t templateCrc ) const
    {
        return pTemplateRegistry != nullptr ? pTemplateRegistry->getTemplateData( templateCrc ) : nullptr;
    }

    namespace
    {
        // Gives log names, with distinct texts for a missing template and for a template without a
        // name.
        const char* nameOfTemplate( const EntityTemplate* pTemplate )
        {
            if( pTemplate == nullptr )
            {
                return "Invalid Template CRC";
            }
            return pTemplate->pDbgName == nullptr || pTemplate->pDbgName[ 0 ] == '\0' ? "Template Name Not Set"
                                                                                        : pTemplate->pDbgName;
        }
    }

    const char* EntitySystem::getEntityTemplateName( EntityId id ) const
    {
        return nameOfTemplate( getEntityTemplateConfig( id ) );
    }

    const char* EntitySystem::getTemplateName( uint32_t templateCrc ) const
    {
        return nameOfTemplate( getTemplateData( templateCrc ) );
    }

    ComponentHeader* EntitySystem::getEntityComponentList( EntityId id ) const
    {
        return componentStorage.getEntityFirstComponent( id );
    }

    // Returns 0 for an entity without a template or with an empty template; otherwise, at most
    // capacity components, in list order.
    uint64_t EntitySystem::collectEntityComponents( EntityId id, ComponentHeader** ppOutput, uint64_t capacity ) const
    {
        const EntityTemplate* pTemplate = getEntityTemplateConfig( id );
        if( pTemplate == nullptr || pTemplate->components.count == 0u )
        {
            return 0u;
        }
        uint64_t count = 0u;
        for( ComponentHeader* pComponent = getEntityComponentList( id ); pComponent != nullptr && count < capacity;
             pComponent = pComponent->pNext )
        {
            ppOutput[ count++ ] = pComponent;
        }
        return count;
    }

    bool EntitySystem::isEntityIncomplete( EntityId id ) const
    {
        const EntityTemplate* pTemplate = getEntityTemplateConfig( id );
        return pTemplate != nullptr && componentStorage.isComponentListIncomplete( id, pTemplate );
    }

    // Types the registry does not know add nothing: sizes of 32 and 48 plus an unknown type give
    // 80.
    uint64_t EntitySystem::getTemplateComponentSize( const ComponentTypeRegistry* pRegistry,
                                                     const EntityTemplate* pTemplate )
    {
        uint64_t total = 0u;
        for( uint32_t index = 0u; index < pTemplate->components.count; ++index )
        {
            const ComponentTypeDescriptor* pType =
                pRegistry->findTypeByNameHash( pTemplate->components.pData[ index ].initDataTypeSignatureCrc );
            total += pType != nullptr ? pType->componentSize : 0u;
        }
        return total;
    }

    // After stripping, saveEntity refuses the entity whenever its list is shorter than its
    // template's declarations.
    void EntitySystem::stripComponents( EntityId id, const uint32_t* pKeepTypeCrcs, uint64_t keepCount )
    {
        componentStorage.stripEntityComponents( id, getEntityTemplateConfig( id ), baseComponentTypeCrc, pKeepTypeCrcs,
                                                keepCount, pComponentContext );
    }

    bool EntitySystem::isComponentListIncomplete( EntityId id ) const
    {
        return componentStorage.isComponentListIncomplete( id, getEntityTemplateConfig( id ) );
    }

    // Both forward to storage with the entity's template, which is null for an entity without a
    // base component.
    void EntitySystem::deactivateComponents( EntityId id )
    {
        componentStorage.setComponentsActive( id, getEntityTemplateConfig( id ), false );
    }

    void EntitySystem::activateComponents( EntityId id )
    {
        componentStorage.setComponentsActive( id, getEntityTemplateConfig( id ), true );
    }
}
