#pragma once

// The entities an island stores with its chunks (props and the like that are not live entities of their own while
// saved): a bounded list of entries, written into and read from the "EntityArray" of each chunk blob.

#include "entity/sources/global/creation_parameter.h"
#include "vx_world/sources/global/voxel_index.h"

#include <cstdint>

namespace quor
{
    struct ChunkHandler;
    struct SaveDataLoadState;
    struct SaveDataSaveState;

    struct ChunkEntityEntry
    {
        uint32_t templateCRC;
        VoxelIndex voxelIndex;  // of the entity's position: it lies in chunk voxelIndex >> 15
        CreationParameter creationParameter;
    };

    struct ChunkEntityList
    {
        ChunkEntityEntry* pEntries;
        uint64_t count;
        uint64_t capacity;
    };

    // One stored entity as an element of "EntityArray": "TemplateCRC" and the creation parameters. The reader fills a
    // zeroed entry (voxelIndex is not stored and stays 0); both answer false when the state holds an error.
    bool writeChunkEntity( SaveDataSaveState* pState, const ChunkEntityEntry& entry,
                           const EntityCreationParameterConfig* pConfig );
    bool readChunkEntity( ChunkEntityEntry* pEntry, SaveDataLoadState* pState,
                          const EntityCreationParameterConfig* pConfig );

    // What saves and loads entities as part of a document; the slot order (destructor, save, load) is part of it.
    class EntitySaveHandler
    {
      public:
        virtual ~EntitySaveHandler() = default;
        virtual bool save( SaveDataSaveState* pState ) = 0;
        virtual bool load( SaveDataLoadState* pState ) = 0;
        // Before a save walks the island's chunks: marks the chunks whose stored entities changed, so that the walk
        // writes them. Nothing by default.
        virtual void markChangedChunks( ChunkHandler* pChunks ) { (void)pChunks; }
        // After a chunk blob was written: another chunk whose blob must be written in the same step, because an
        // entity moved between the two and is stored in one blob only. InvalidChunkIndex when none is left.
        virtual ChunkIndex takeCompanionChunk() { return InvalidChunkIndex; }

        // The chunk whose blob the island's load or save has open; a save writes only the entities that stand in it.
        ChunkIndex chunkIndex = InvalidChunkIndex;
    };

    // Connects the island's entity list to the chunk blobs: save writes the entries of the chunk being written, load
    // appends the entries of the chunk being read.
    class ChunkEntityHandler : public EntitySaveHandler
    {
      public:
        ChunkEntityHandler( ChunkEntityList* pList, const EntityCreationParameterConfig* pConfig )
            : pEntities( pList ), pParameterConfig( pConfig )
        {
        }

        bool save( SaveDataSaveState* pState ) override;
        bool load( SaveDataLoadState* pState ) override;
        // Every entry's chunk gets a record, so that an entity standing in a chunk without voxels is stored too.
        void markChangedChunks( ChunkHandler* pChunks ) override;

        ChunkEntityList* pEntities;
        const EntityCreationParameterConfig* pParameterConfig;  // what the creation-parameter coding needs
    };
}  // namespace quor
