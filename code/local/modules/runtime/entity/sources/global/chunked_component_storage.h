#pragma once

#include "entity/sources/global/component_type_registry.h"

namespace quor
{
    // Chunk type index values besides real type indices.
    constexpr uint16_t FreeChunkType = 0xffffu;
    constexpr uint16_t ContinuationChunkType = 0xfffeu;  // continues an instance that began in an earlier chunk
    constexpr uint16_t NoSlot = 0xffffu;

    struct ChunkHeader
    {
        ChunkHeader* pNext;      // next chunk of the same type
        ChunkHeader* pPrevious;  // previous chunk of the same type
        uint8_t* pData;
        uint16_t firstFreeSlot;
        uint16_t freeSlotCount;
        uint16_t slotCount;
        uint16_t typeIndex;
    };

    // The base component of an entity: besides its type's members, direct pointers to the entity's components of the
    // predeclared types, so that hot lookups need not walk the component list.
    struct EntityBaseComponent
    {
        static constexpr uint64_t MaxPredeclaredTypes = 10u;

        ComponentHeader header;
        ComponentHeader* predeclaredComponents[ MaxPredeclaredTypes ];
        uint64_t predeclaredComponentCount;
    };

    // All component instances of one entity system, in one pre-reserved block cut into equal power-of-two chunks.
    // A chunk holds instances of one type in equal slots; an instance larger than a chunk takes a run of
    // consecutive chunks. Instances never move, so pointers into components stay valid for their life.
    struct ChunkedComponentStorage
    {
        uint64_t chunkSize;
        const ComponentTypeRegistry* pRegistry;
        ChunkHeader* pChunks;
        uint64_t chunkCount;
        uint8_t* pDataBlock;
        uint64_t dataSize;
        bool created;
        uint64_t* pFreeChunks;
        uint64_t freeChunkCount;
        uint64_t freeChunkCapacity;
        ChunkHeader** ppFirstChunks;    // per type index
        ChunkHeader** ppCurrentChunks;  // per type index: where the type's next slot comes from
        uint64_t typeTableSize;
        ComponentHeader** ppFirstEntityComponents;  // per entity id, n + 1 entries
        uint64_t entityTableSize;

        // The chunk size for a block: 4,096 bytes, doubled while there would be more than 65,536 chunks, halved
        // while there would be fewer than 8 and the chunk is above 1,024 bytes.
        static uint64_t computeChunkSize( uint64_t blockSize );

        // False when a table could not be allocated; the storage is then destroyed again.
        bool create( MemoryAllocator* pAllocator, void* pBlock, uint64_t blockSize,
                     const ComponentTypeRegistry* pTypeRegistry, uint64_t entityCount );
        void destroy( MemoryAllocator* pAllocator );
        void reset();

        // A zeroed instance with its header {descriptor, no next, no template, no entity, flags 0, no free slot}.
        bool createComponent( ComponentHeader** ppInstance, uint32_t typeCrc );
        bool freeComponent( ComponentHeader* pInstance );

        ChunkHeader* claimChunk( uint64_t typeIndex );
        ChunkHeader* claimChunks( const ComponentTypeDescriptor* pDescriptor );
        void releaseChunk( ChunkHeader* pChunk );
        void printMemoryReport() const;

        uint64_t getComponentCount( uint64_t typeIndex ) const;
        ChunkHeader* getChunkOfComponent( const void* pAddress ) const;
        uint64_t getChunkIndex( const ChunkHeader* pChunk ) const { return uint64_t( pChunk - pChunks ); }
        ChunkHeader* getFirstChunk( uint64_t typeIndex ) const
        {
            return typeIndex < typeTableSize ? ppFirstChunks[ typeIndex ] : nullptr;
        }

        // The first component of the entity whose type has the index; none past the per-entity table.
        ComponentHeader* findComponent( uint64_t typeIndex, EntityId entityId ) const;
        ComponentHeader* getEntityFirstComponent( EntityId entityId ) const;
        // False (and nothing written) for an id past the per-entity table.
        bool setEntityFirstComponent( EntityId entityId, ComponentHeader* pComponent );

        void shutdownEntityComponents( EntityId entityId, ComponentContext* pContext );
        void removeEntityComponents( EntityId entityId, ComponentContext* pContext );

        // Reduces an entity to its base component and the components whose typeCrc is in the keep list; the others
        // are shut down (whatever their flags) and freed.
        void stripEntityComponents( EntityId entityId, const EntityTemplate* pTemplate, uint32_t baseTypeCrc,
                                    const uint32_t* pKeepTypeCrcs, uint64_t keepCount, ComponentContext* pContext );
        // True when the entity's list does not hold one component per declaration of its template.
        bool isComponentListIncomplete( EntityId entityId, const EntityTemplate* pTemplate ) const;
        void setComponentsActive( EntityId entityId, const EntityTemplate* pTemplate, bool active );

    private:
        void removeFreeChunkAt( uint64_t position );
        void prepareInstance( ComponentHeader* pInstance, const ComponentTypeDescriptor* pDescriptor ) const;
        uint64_t getSpannedChunkCount( uint64_t componentSize ) const
        {
            return ( componentSize + chunkSize - 1u ) / chunkSize;
        }
    };

    // Sorts chunk indices ascending: quicksort on the middle element, insertion sort for 16 entries or fewer.
    void sortChunkIndices( uint64_t* pIndices, uint64_t count );

    // A bump buffer for values that components reference by handle (generation << 24 | offset); a reset makes all
    // older handles resolve to none.
    struct ComponentDataStream
    {
        uint8_t* pBuffer;
        uint64_t generation;
        uint64_t position;
        uint64_t capacity;
        MemoryAllocator* pAllocator;

        static constexpr uint32_t InvalidHandle = 0xffffffffu;

        bool create( MemoryAllocator* pStreamAllocator, uint64_t streamCapacity );
        void destroy();
        void reset();
        // InvalidHandle when the request does not fit.
        uint32_t allocate( uint64_t bytes );
        void* resolve( uint32_t handle ) const;
    };
}
