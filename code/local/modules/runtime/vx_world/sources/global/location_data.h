#pragma once

// Two services over a planet: where the island an island server runs sits in the planet's layout (kept across
// layout rebuilds), and the compact document of the planet's island states that clients are sent for their maps,
// with the holder that reassembles it on the receiving side.

#include "dataschema/sources/global/reflection_declaration.h"
#include "vx_world/sources/global/planet.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct SaveDataHandler;

    class LocationData
    {
      public:
        static LocationData* create( MemoryAllocator* pAllocator, PlanetRecord* pPlanetRecord );
        static void destroy( MemoryAllocator* pAllocator, LocationData* pLocation );

        // Traces the new location; nothing when it is the current one.
        void setLocation( uint8_t newClusterId, uint8_t newIslandId );

        // Looked up again first when the planet's layout was rebuilt since the last lookup.
        const IslandPlanetInfo* getPlanetInfo();
        const IslandCluster* getCluster();
        const IslandClusterNode* getIsland();
        uint32_t getIslandThemeCrc();
        IslandTemplateId getIslandTemplateId();

        uint8_t getClusterId() const { return clusterId; }
        uint8_t getIslandId() const { return islandId; }

        PlanetRecord* pPlanetRecord;
        uint8_t clusterId;
        uint8_t islandId;
        const IslandPlanetInfo* pPlanetInfo;
        const IslandCluster* pCluster;
        const IslandClusterNode* pIsland;
        uint32_t themeCrc;
        IslandTemplateId templateId;
        uint8_t seenLayoutVersion;

      private:
        void refresh();
        void refreshIfStale();
    };

    // What a client sees of an island state.
    struct ClientIslandState
    {
        IslandId islandId;
        bool isUnlocked;
        bool hasBeenVisited;
        bool forceRegenerate;
        float islandLevel;
        WorldEventStatusInfo activeEvent;
        bool isBossKeyQuestCompleted;
    };
    static_assert( offsetof( ClientIslandState, activeEvent ) == 8u );
    static_assert( sizeof( ClientIslandState ) == 36u );
    QUOR_REFLECT_STRUCT_WITH( ClientIslandState, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xc67f8d99u ),
                              QUOR_MEMBER_AS( islandId, &ReflectionType_IslandId ), QUOR_MEMBER( isUnlocked ),
                              QUOR_MEMBER( hasBeenVisited ), QUOR_MEMBER( forceRegenerate ), QUOR_MEMBER( islandLevel ),
                              QUOR_MEMBER( activeEvent ), QUOR_MEMBER( isBossKeyQuestCompleted ) );

    constexpr uint32_t ClientIslandStateBufferSize = PlanetHeaderConfig_NetworkBuffer;

    // Writes the document into the buffer (snappy-compressed behind "SNPY" when that is shorter); the size is the
    // document's whether or not it fitted. False when it does not fit or could not be written.
    bool writeClientIslandStates( Planet* pPlanet, uint64_t* pSize, void* pBuffer, uint64_t capacity,
                                  SaveDataHandler* pHandler );
    // Rebuilds the planet's states (and in Creative and Workshop its custom layout) from a document; at most the
    // planet's tables are taken. False when the bytes are no document or name no gameplay mode.
    bool readClientIslandStates( Planet* pPlanet, const void* pBytes, uint64_t size, SaveDataHandler* pHandler );

    // The receiving side: the planet as the pieces of its document last rebuilt it.
    class UniverseWorldState
    {
      public:
        UniverseWorldState();
        virtual ~UniverseWorldState();
        UniverseWorldState( const UniverseWorldState& ) = delete;
        UniverseWorldState& operator=( const UniverseWorldState& ) = delete;

        void construct();
        // What rebuilding the planet's layouts needs.
        void init( MemoryAllocator* pLayoutAllocator, const ds::DynamicArray< IslandPlanetInfo* >& layouts );
        // A piece of the document: the XXH32 of the whole document, where the piece goes and its bytes. The planet
        // is rebuilt when the bytes received so far hash to the checksum (the pieces come in order).
        void receivePiece( uint32_t documentChecksum, uint32_t offset, uint32_t size, const void* pBytes,
                           SaveDataHandler* pHandler );

        Planet* getPlanet() { return &planet; }
        uint32_t getChecksum() const { return checksum; }

      private:
        Planet planet;
        uint8_t receiveBuffer[ ClientIslandStateBufferSize ];
        uint32_t checksum;
    };
}  // namespace quor
