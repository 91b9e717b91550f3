#pragma once

// A planet joins its layout (which clusters and islands exist, island_layout.h) with its state (which islands are
// unlocked and visited, their levels and world events: PlanetHeaderData, the blob "PTHD"). In Creative and Workshop
// the layout is the planet's own custom layout, saved beside the state as the blob "CIPI".

#include "dataschema/sources/global/reflection_declaration.h"
#include "savedata/sources/global/savedata_types.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/universe_records.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    struct SaveDataContainerLock;
    struct SaveDataLoadState;

    enum PlanetHeaderConfig : int32_t
    {
        PlanetHeaderConfig_MaxIslandClustersPerPlanet = 8,
        PlanetHeaderConfig_MaxIslandsPerCluster = 32,
        PlanetHeaderConfig_NetworkBuffer = 131072,
    };
    QUOR_REFLECT_ENUM( PlanetHeaderConfig, QUOR_ENUM_NAMED_VALUE( "MaxIslandClustersPerPlanet", 8 ),
                       QUOR_ENUM_NAMED_VALUE( "MaxIslandsPerCluster", 32 ),
                       QUOR_ENUM_NAMED_VALUE( "NetworkBuffer", 131072 ) );

    constexpr uint32_t MaxIslandClustersPerPlanet = PlanetHeaderConfig_MaxIslandClustersPerPlanet;
    constexpr uint32_t MaxIslandsPerCluster = PlanetHeaderConfig_MaxIslandsPerCluster;

    enum IslandMetaDataFlag : int32_t
    {
        IslandMetaDataFlag_Invalid = 0,
        IslandMetaDataFlag_Dock_01 = 1,
        IslandMetaDataFlag_Dock_02 = 2,
        IslandMetaDataFlag_Dock_03 = 4,
        IslandMetaDataFlag_Dock_04 = 8,
    };
    QUOR_REFLECT_ENUM( IslandMetaDataFlag, QUOR_ENUM_NAMED_VALUE( "Invalid", 0 ), QUOR_ENUM_NAMED_VALUE( "Dock_01", 1 ),
                       QUOR_ENUM_NAMED_VALUE( "Dock_02", 2 ), QUOR_ENUM_NAMED_VALUE( "Dock_03", 4 ),
                       QUOR_ENUM_NAMED_VALUE( "Dock_04", 8 ) );

    struct IslandState
    {
        IslandId islandId;  // 0xff in a cleared slot
        bool isUnlocked;
        bool hasBeenVisited;
        bool forceRegenerate;
        float islandLevel;
        float clusterProgress;  // 0..1, fixed when the island was unlocked
        uint32_t metaDataMask;  // IslandMetaDataFlag bits
        WorldEventStatusInfo stoppedEvent;
        WorldEventStatusInfo activeEvent;
        bool isBossKeyQuestCompleted;
    };
    static_assert( offsetof( IslandState, islandLevel ) == 4u );
    static_assert( offsetof( IslandState, stoppedEvent ) == 16u );
    static_assert( offsetof( IslandState, activeEvent ) == 40u );
    static_assert( offsetof( IslandState, isBossKeyQuestCompleted ) == 64u );
    static_assert( sizeof( IslandState ) == 68u );
    QUOR_REFLECT_STRUCT_WITH( IslandState, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xaac438c8u ), QUOR_MEMBER( islandId ),
                              QUOR_MEMBER( isUnlocked ), QUOR_MEMBER( hasBeenVisited ), QUOR_MEMBER( forceRegenerate ),
                              QUOR_MEMBER( islandLevel ), QUOR_MEMBER( clusterProgress ), QUOR_MEMBER( metaDataMask ),
                              QUOR_MEMBER( stoppedEvent ), QUOR_MEMBER( activeEvent ),
                              QUOR_MEMBER( isBossKeyQuestCompleted ) );

    struct IslandClusterState
    {
        uint8_t clusterId;
        IslandState islandStates[ MaxIslandsPerCluster ];
        uint8_t islandStatesSize;  // used entries
    };
    static_assert( sizeof( IslandClusterState ) == 2184u );
    QUOR_REFLECT_STRUCT_WITH( IslandClusterState, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xc2e6c3f8u ),
                              QUOR_MEMBER( clusterId ), QUOR_MEMBER( islandStates ), QUOR_MEMBER( islandStatesSize ) );

    struct PlanetHeaderData
    {
        IslandClusterState islandClusterStates[ MaxIslandClustersPerPlanet ];
        uint8_t islandClusterStatesSize;  // used clusters
        uint32_t nextRndEventStartTime;
    };
    static_assert( offsetof( PlanetHeaderData, islandClusterStatesSize ) == 17472u );
    static_assert( sizeof( PlanetHeaderData ) == 17480u );
    QUOR_REFLECT_STRUCT_WITH( PlanetHeaderData, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x9bafc4bcu ),
                              QUOR_MEMBER( islandClusterStates ), QUOR_MEMBER( islandClusterStatesSize ),
                              QUOR_MEMBER( nextRndEventStartTime ) );

    // The blobs of a planet share one index: the universe and planet id, every lower level "not given".
    constexpr uint32_t getPlanetBlobIndex( uint8_t universeId, uint8_t planetId )
    {
        return ( uint32_t( universeId ) << 24u ) | ( uint32_t( planetId ) << 16u ) | 0xffffu;
    }
    constexpr SaveBlobTag PlanetHeaderBlobTag = makeSaveBlobTag( 'P', 'T', 'H', 'D' );
    constexpr SaveBlobTag CustomIslandPlanetInfoBlobTag = makeSaveBlobTag( 'C', 'I', 'P', 'I' );
    constexpr const char* PlanetHeaderElementName = "PlanetHeaderData";
    constexpr const char* CustomIslandPlanetInfoElementName = "CustomIslandPlanetInfo";

    // The level and progress an island is unlocked with.
    struct IslandUnlockLevel
    {
        float level;
        float progress;
    };

    class Planet
    {
      public:
        GameplayMode gameplayMode;
        MemoryAllocator* pAllocator;                            // of the custom layout
        IslandPlanetInfo* pCustomLayout;                        // owned (Creative, Workshop), else null
        ds::DynamicArray< IslandPlanetInfo* > standardLayouts;  // not owned
        const IslandPlanetInfo* pStandardLayout;                // not owned (Adventure)
        uint8_t layoutVersion;  // changes whenever the layout pointers change; cached pointers refresh on it
        PlanetHeaderData header;
        uint32_t stateHash;
        bool stateChanged;
        uint32_t savedStateHash;
        uint8_t universeId;  // 0xff when not set up
        uint8_t planetId;    // 0xff when not set up

        // Lifecycle: construct, init, then create or load, any state operations and saves, then destroy.
        void construct();
        void init( MemoryAllocator* pLayoutAllocator, const ds::DynamicArray< IslandPlanetInfo* >& layouts,
                   GameplayMode mode );
        bool create( uint8_t newUniverseId, uint8_t newPlanetId );
        bool load( SaveDataContainerLock* pLock, uint8_t loadUniverseId, uint8_t loadPlanetId );
        bool save( SaveDataContainerLock* pLock, const uint32_t* pSettings );
        bool needsSave( const uint32_t* pSettings );
        uint32_t computeStateHash();
        void resetStates();
        void releaseLayout();
        void destroy();

        bool usesCustomIslands() const;
        bool isSetUp() const;
        // The custom layout in Creative and Workshop, the standard one in Adventure; null without one.
        const IslandPlanetInfo* getLayout() const;

        // The blob readers alone: the documents' records checked against their tables (a count past its table, an
        // id that is "none" or repeats, a name without its terminating zero) and refused with a trace.
        static bool readHeaderData( PlanetHeaderData* pHeader, SaveDataLoadState* pState );
        static bool readCustomLayout( CustomIslandPlanetInfo* pCustom, SaveDataLoadState* pState );
        static bool isHeaderDataValid( const PlanetHeaderData* pHeader );

        // Layouts and custom islands.
        static void exportCustomLayout( CustomIslandPlanetInfo* pCustom, const IslandPlanetInfo* pLayout );
        // Replaces the custom layout by one built from the record; false (and no custom layout) when that fails.
        bool rebuildCustomLayout( const CustomIslandPlanetInfo& custom );
        bool syncStatesWithLayout();
        bool addCustomIsland( uint8_t clusterId, uint8_t islandId, uint32_t themeCrc, IslandTemplateId templateId,
                              uint8_t size, const char* pName );
        bool removeCustomIsland( uint8_t clusterId, uint8_t islandId );
        bool setCustomIslandName( uint8_t clusterId, uint8_t islandId, const char* pName );
        void chooseNewDefaultIsland();

        // Island state lookups.
        IslandState* findIslandState( uint8_t clusterId, uint8_t islandId );
        IslandClusterState* findClusterState( uint8_t clusterId );
        bool hasClusterState( uint8_t clusterId );
        const WorldEventStatusInfo& getIslandActiveEvent( uint8_t clusterId, uint8_t islandId );
        const WorldEventStatusInfo& getIslandStoppedEvent( uint8_t clusterId, uint8_t islandId );
        float getIslandLevel( uint8_t clusterId, uint8_t islandId );
        float getIslandClusterProgress( uint8_t clusterId, uint8_t islandId );

        // Island state changes; each finds or adds the state and does nothing when that fails.
        IslandState* getIslandState( uint8_t clusterId, uint8_t islandId );
        bool computeUnlockLevel( IslandUnlockLevel* pResult, uint8_t clusterId, uint8_t islandId );
        void unlockIsland( uint8_t clusterId, uint8_t islandId );
        void unlockIslandWith( uint8_t clusterId, uint8_t islandId, float level, float progress );
        void lockIsland( uint8_t clusterId, uint8_t islandId );
        void markIslandVisited( uint8_t clusterId, uint8_t islandId );
        void setIslandForceRegenerate( uint8_t clusterId, uint8_t islandId, bool flag );
        void setIslandLevel( uint8_t clusterId, uint8_t islandId, float level );
        void setIslandMetaDataMask( uint8_t clusterId, uint8_t islandId, uint32_t mask );
        void setIslandActiveEvent( const WorldEventStatusInfo& event, uint8_t clusterId, uint8_t islandId );
        void setIslandStoppedEvent( const WorldEventStatusInfo& event, uint8_t clusterId, uint8_t islandId );
        void stopIslandActiveEvent( uint8_t clusterId, uint8_t islandId );
        void setNextRndEventStartTime( uint32_t time );
        void setIslandBossKeyQuestCompleted( uint8_t clusterId, uint8_t islandId, bool flag );
        void applyLayoutRules();

        // Appends the reference of every unlocked and visited island to the list up to its capacity; answers the
        // count of all of them.
        uint32_t collectVisitedIslands( IslandReference* pList, uint32_t capacity ) const;
    };

    // An island state with the defaults of a new island: all flags clear, level and progress 0, no events.
    void initializeIslandState( IslandState* pState, uint8_t islandId );

    bool hasPlanetHeaderBlob( SaveDataContainerLock* pLock, uint8_t universeId, uint8_t planetId );

    // The server's record of one loaded planet.
    class PlanetRecord
    {
      public:
        PlanetRecord();
        virtual ~PlanetRecord();
        PlanetRecord( const PlanetRecord& ) = delete;
        PlanetRecord& operator=( const PlanetRecord& ) = delete;

        void init( MemoryAllocator* pLayoutAllocator, const ds::DynamicArray< IslandPlanetInfo* >& layouts,
                   GameplayMode mode );
        bool load( SaveDataContainerLock* pLock, uint8_t universeId, uint8_t planetId );
        bool save( SaveDataContainerLock* pLock, const uint32_t* pSettings );
        uint32_t getStateHash();
        void releaseLayout();
        void destroy();

        Planet* getPlanet() { return &planet; }
        uint8_t getPlanetId() const { return planet.planetId; }
        uint8_t getUniverseId() const { return planet.universeId; }
        IslandState* findIslandState( uint8_t clusterId, uint8_t islandId );
        bool addCustomIsland( uint8_t clusterId, uint8_t islandId, uint32_t themeCrc, IslandTemplateId templateId,
                              uint8_t size, const char* pName );
        bool removeCustomIsland( uint8_t clusterId, uint8_t islandId );
        bool setCustomIslandName( uint8_t clusterId, uint8_t islandId, const char* pName );

      private:
        Planet planet;
    };
}  // namespace quor
