#pragma once

// The resumable load and save of an island: each call does a bounded piece of work (at most 4 chunk blobs) and
// answers ErrorId_TimeOut until the machine is done, so the server thread never stalls on an island.

#include "base/sources/global/error.h"
#include "os/sources/global/os_time.h"
#include "savedata/sources/global/savedata_system.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/island_header.h"

#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    class EntitySaveHandler;
    struct ChunkEntityList;
    struct EntityCreationParameterConfig;
    struct SaveDataContainerLock;
    struct SaveDataLoadState;
    struct SaveDataSaveState;

    // Island ticks per second of the simulation, and the least ticks between two time-driven writes of a chunk
    // (ten seconds: with the island container's write-back delay this bounds what a crash loses of a changed chunk)
    // and of the analyses.
    constexpr uint32_t IslandTicksPerSecond = 30u;
    constexpr uint32_t ChunkSaveIntervalTicks = IslandTicksPerSecond * 10u;
    constexpr uint32_t AnalysesSaveIntervalTicks = 900u;
    // Chunk blobs read, or chunk records examined, per call.
    constexpr uint64_t ChunksPerIslandStep = 4u;
    constexpr uint32_t MaxCompanionChunksPerSave = 64u;

    // The fluid chunks' part of the load ("FLCK" blobs); the fluid code implements it.
    class IslandFluidLoad
    {
      public:
        // Lists the container's fluid chunk blobs and prepares the steps.
        virtual void start( SaveDataContainerLock* pLock ) = 0;
        // ErrorId_TimeOut: call again; 0: done; another error ends the load.
        virtual ErrorId step( SaveDataContainerLock* pLock, uint32_t loadStartTick ) = 0;

      protected:
        ~IslandFluidLoad() = default;
    };

    // The fluid chunks' part of the save.
    class IslandFluidSave
    {
      public:
        virtual void start( uint32_t firstChunk, uint32_t now ) = 0;
        virtual ErrorId step( SaveDataContainerLock* pLock, const uint32_t* pSettings ) = 0;

      protected:
        ~IslandFluidSave() = default;
    };

    // One island analysis as it reads and writes its part of the "ILAS" blob.
    class IslandAnalysisBlobPart
    {
      public:
        virtual void load( SaveDataLoadState* pState, const char* pName ) = 0;
        virtual bool save( SaveDataSaveState* pState, const char* pName ) = 0;

      protected:
        ~IslandAnalysisBlobPart() = default;
    };

    // BattleField, CaveFloor, Forest, UnderWater, RandomOnSurface.
    constexpr uint32_t IslandAnalysisKindCount = 5u;
    const char* getIslandAnalysisBlobName( uint32_t kind );

    enum IslandLoadStep : uint32_t
    {
        IslandLoadStep_Chunks = 0,
        IslandLoadStep_FluidList = 1,
        IslandLoadStep_FluidChunks = 2,
        IslandLoadStep_Analyses = 3,
        IslandLoadStep_Done = 4,
    };

    enum IslandSaveStep : uint32_t
    {
        IslandSaveStep_Chunks = 0,
        IslandSaveStep_FluidSetUp = 1,
        IslandSaveStep_FluidChunks = 2,
        IslandSaveStep_Analyses = 3,
        IslandSaveStep_Done = 4,
    };

    struct IslandLoadState
    {
        ErrorId error;
        uint32_t state;
        uint64_t step;  // calls within the state
        IslandFluidLoad* pFluid;
        EntitySaveHandler* pEntities;
        void* pContext;  // handed over by the island, used by no step
        uint32_t startTick;
    };

    using IslandSaveCallback = void ( * )( void* pUserData );

    struct IslandFluidSaveProgress
    {
        uint32_t firstChunk;
        IslandFluidSave* pFluid;
        uint32_t now;
    };

    struct IslandSaveState
    {
        ErrorId error;
        uint32_t state;
        uint64_t step;
        IslandFluidSave* pFluid;
        EntitySaveHandler* pEntities;
        uint32_t now;  // island tick of this save, or ForcedSaveTime
        IslandSaveCallback callback;
        void* pUserData;
        IslandFluidSaveProgress fluidStep;
    };

    struct IslandHandler
    {
        IslandHeader* pHeader = nullptr;
        IslandAnalysisBlobPart* const* ppAnalyses = nullptr;  // IslandAnalysisKindCount entries, or none
        uint32_t lastAnalysesSaveTick = ForcedSaveTime;
        ChunkHandler chunks;
        SaveBlobIdArray chunkBlobKeys = {};
        MemoryAllocator* pAllocator = nullptr;
        // The local calendar time of the header stamp; a test may set its own clock.
        TimeValue ( *getCurrentTime )() = &getCurrentTimeSeconds;
        // Records taken while a load reads chunk blobs get their checksums in one pass at its end.
        bool deferLoadedChecksums = false;

        // Sets the handler up for the header's island size; false for a size outside the voxel space or when memory
        // is short.
        bool init( MemoryAllocator* pMemoryAllocator, IslandHeader* pIslandHeader,
                   IslandAnalysisBlobPart* const* ppIslandAnalyses );
        void release();

        // Lists the chunk blobs and sizes the chunks for the header: error 9 without any chunk blob, 36 when the
        // chunks cannot be had. The answer is the state's error.
        ErrorId startLoad( IslandLoadState* pState, SaveDataContainerLock* pLock, IslandFluidLoad* pFluid,
                           EntitySaveHandler* pEntities, void* pContext, uint32_t tick );
        // One step under the island container's lock: ErrorId_TimeOut, 0 when done, or an error.
        ErrorId load( IslandLoadState* pState, SaveDataContainerLock* pLock );
        // startLoad and every load step at once (the server does not call it); true when the load ended with 0.
        bool loadAll( SaveDataContainerLock* pLock, IslandFluidLoad* pFluid, EntitySaveHandler* pEntities,
                      void* pContext, uint32_t tick );

        // Starts a save under the universe container's lock: refuses with 27 under DisableIslandModification,
        // stamps lastSaveTime, writes the header when due (not under DisableSavingWorld). The answer is the state's
        // error.
        ErrorId saveIslandHeader( IslandSaveState* pState, SaveDataContainerLock* pUniverseLock,
                                  IslandFluidSave* pFluid, EntitySaveHandler* pEntities, const uint32_t* pSettings,
                                  uint32_t now, IslandSaveCallback callback, void* pUserData );
        // One step under the island container's lock.
        ErrorId save( IslandSaveState* pState, SaveDataContainerLock* pLock, const uint32_t* pSettings );
        // A forced save run to its end (after an island's generation); true when the header step did not refuse and
        // the save ended with 0.
        bool startSave( SaveDataContainerLock* pIslandLock, SaveDataContainerLock* pUniverseLock,
                        const uint32_t* pSettings, IslandFluidSave* pFluid, ChunkEntityList* pEntityList,
                        const EntityCreationParameterConfig* pParameterConfig );

        // One chunk blob into its record (props stripped); false when no record is free, the blob is missing or
        // refused, or its entities do not fit.
        bool loadChunk( ChunkIndex index, SaveDataContainerLock* pLock, EntitySaveHandler* pEntities );
        // One chunk record into its blob; false when there is no record or the write failed, which leaves the
        // chunk changed for a later save.
        bool saveChunk( ChunkIndex index, SaveDataContainerLock* pLock, EntitySaveHandler* pEntities,
                        uint32_t saveTime );
        // The chunks the entity handler names after a chunk was written (an entity moved between them), written at
        // once under the same lock, so that the container never holds such an entity in both blobs or in neither.
        // At most MaxCompanionChunksPerSave; the handler keeps the rest for its next save.
        void saveCompanionChunks( SaveDataContainerLock* pLock, EntitySaveHandler* pEntities, uint32_t saveTime );
    };

    SaveBlobId makeChunkBlobId( ChunkIndex index );
    SaveBlobId makeIslandAnalysesBlobId( IslandReference reference );
    // The tag "BKCK" as a number.
    uint32_t getChunkBlobTag();
    // What an island's file must hold beyond a sound image: no chunk outside the box the universe records for the
    // island. A file of another island size (restored over this one) is refused, with a line that names both sizes,
    // so that it is handled as a damaged file and never played and written back cut.
    SaveContainerImageExpectation makeIslandFileExpectation( const IslandSize& size );
    // What an island's file must hold beyond a sound image: no chunk outside the box the universe records for the
    // island. A file of another island size (restored over this one) is refused, with a line that names both sizes,
    // so that it is handled as a damaged file and never played and written back cut.
    SaveContainerImageExpectation makeIslandFileExpectation( const IslandSize& size );

    // The chunk document over an open state: "Chunk" {"id", "voxelData"}. The reader checks the id against the
    // chunk's index and the voxel data's size (error 19, traced, the chunk stays empty), and empties prop blocks.
    // Answers false when the document was refused.
    bool readChunkDocument( ChunkRecord* pRecord, SaveDataLoadState* pState );
    bool writeChunkDocument( const ChunkRecord* pRecord, SaveDataSaveState* pState );
    // The writer with the save time the server does not call: a written time-driven save (not ForcedSaveTime) also
    // becomes the record's lastSaveTick.
    bool writeChunkRecord( ChunkRecord* pRecord, SaveDataSaveState* pState, uint32_t saveTime );
}  // namespace quor
