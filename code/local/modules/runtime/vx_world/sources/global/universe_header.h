#pragma once

// The one record that describes a whole universe: its name and GUID, the homeland and the island last visited, when
// it was last played and changed, the time of day, its world-event history, its size and gameplay mode. It is kept
// in the universe's save container as the blob "USHD".

#include "dataschema/sources/global/reflection_declaration.h"
#include "character/sources/global/character_document.h"
#include "savedata/sources/global/savedata_types.h"
#include "vx_world/sources/global/island_reference.h"
#include "vx_world/sources/global/universe_records.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    struct SaveDataContainerLock;
    struct SaveDataHandler;
    struct SaveDataLoadState;

    enum UniverseHeaderConfig : int32_t
    {
        UniverseHeaderConfig_MaxUniverseSlots = 5,
        UniverseHeaderConfig_MaxNameLength = 32,
        UniverseHeaderConfig_MaxNameSize = 128,
        UniverseHeaderConfig_MaxWorldEventHistory = 64,
    };
    QUOR_REFLECT_ENUM( UniverseHeaderConfig, QUOR_ENUM_NAMED_VALUE( "MaxUniverseSlots", 5 ),
                       QUOR_ENUM_NAMED_VALUE( "MaxNameLength", 32 ), QUOR_ENUM_NAMED_VALUE( "MaxNameSize", 128 ),
                       QUOR_ENUM_NAMED_VALUE( "MaxWorldEventHistory", 64 ) );

    constexpr uint32_t UniverseWorldEventRarityCount = 4u;
    constexpr uint32_t UniverseForcedWorldEventCount = 5u;
    // The time of day of a universe that was never played.
    constexpr float UniverseInitialDayTime = 0.13f;
    // The name a new universe gets at start-up.
    constexpr const char* NewUniverseName = "Zireziv Orazazize Deredare ( VOD )";

    struct UniverseHeaderData
    {
        char name[ UniverseHeaderConfig_MaxNameSize ];  // zero-terminated
        Guid guid;
        IslandNodeId homeland;  // where a new player starts
        IslandNodeId lastVisitedIsland;
        SaveTime lastPlayedTime;
        SaveTime lastModifiedTime;
        float dayTime;
        uint32_t worldEventRarityCount[ UniverseWorldEventRarityCount ];
        WorldEventStatusInfo worldEventHistory[ UniverseHeaderConfig_MaxWorldEventHistory ];
        ForcedWorldEvent forcedWorldEvents[ UniverseForcedWorldEventCount ];  // empty slot: {none, false}
        UniverseSize universeSize;
        GameplayMode gameplayMode;
        bool completedTutorialIslandMandatoryQuests;
    };
    static_assert( offsetof( UniverseHeaderData, guid ) == 128u );
    static_assert( offsetof( UniverseHeaderData, homeland ) == 144u );
    static_assert( offsetof( UniverseHeaderData, lastVisitedIsland ) == 147u );
    static_assert( offsetof( UniverseHeaderData, lastPlayedTime ) == 152u );
    static_assert( offsetof( UniverseHeaderData, dayTime ) == 208u );
    static_assert( offsetof( UniverseHeaderData, worldEventHistory ) == 228u );
    static_assert( offsetof( UniverseHeaderData, forcedWorldEvents ) == 1764u );
    static_assert( sizeof( UniverseHeaderData ) == 1816u );
    QUOR_REFLECT_STRUCT_WITH( UniverseHeaderData, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xa7aa5274u ),
                              QUOR_MEMBER( name ), QUOR_MEMBER( guid ), QUOR_MEMBER( homeland ),
                              QUOR_MEMBER( lastVisitedIsland ), QUOR_MEMBER( lastPlayedTime ),
                              QUOR_MEMBER( lastModifiedTime ), QUOR_MEMBER( dayTime ),
                              QUOR_MEMBER( worldEventRarityCount ), QUOR_MEMBER( worldEventHistory ),
                              QUOR_MEMBER( forcedWorldEvents ), QUOR_MEMBER( universeSize ),
                              QUOR_MEMBER( gameplayMode ), QUOR_MEMBER( completedTutorialIslandMandatoryQuests ) );

    // The blob's index: the universe id in the top byte, every lower level "not given".
    constexpr uint32_t getUniverseHeaderBlobIndex( uint8_t universeId )
    {
        return ( uint32_t( universeId ) << 24u ) | 0xffffffu;
    }
    constexpr SaveBlobId getUniverseHeaderBlobId( uint8_t universeId )
    {
        return makeSaveBlobId( makeSaveBlobTag( 'U', 'S', 'H', 'D' ), getUniverseHeaderBlobIndex( universeId ) );
    }
    constexpr const char* UniverseHeaderElementName = "UniverseHeaderData";

    struct UniverseHeader
    {
        UniverseHeaderData data;
        uint8_t universeId;

        // A fresh header with a new GUID.
        void create( uint8_t newUniverseId, uint8_t planetId, uint8_t clusterId, uint8_t islandId, UniverseSize size,
                     GameplayMode mode );
        // What loading starts from, so that members an older blob lacks keep these values: zero, the initial day
        // time, every forced event slot empty.
        void resetForLoad();

        // A missing blob leaves the data as it is and answers true. A blob whose document breaks the record's
        // limits (a name without its terminating zero) is refused with a trace: false, the data unchanged.
        bool load( SaveDataContainerLock* pLock, uint8_t loadUniverseId );
        // Reads the element of an open document: the blob reader alone, for load and for checks of outside bytes.
        bool readFrom( SaveDataLoadState* pState );
        // Stamps the chosen times and writes the blob; false under DisableSavingWorld (nothing changes) or when the
        // blob could not be written.
        bool save( SaveDataContainerLock* pLock, const uint32_t* pSettings, bool setLastPlayed, bool setLastModified );
        uint64_t getPassedSecondsSinceLastPlayed() const;

        // Asks the save-data worker to erase the universe's container and then each listed island's container.
        void eraseContainers( SaveDataHandler* pHandler, const IslandReference* pIslands, uint32_t islandCount,
                              UserHandle user ) const;
    };

    bool hasUniverseHeaderBlob( SaveDataContainerLock* pLock, uint8_t universeId );

    // "universe_%08x.vxsave", cut to capacity - 1 characters and always terminated (when capacity is not 0).
    void formatUniverseFileName( char* pBuffer, uint64_t capacity, uint32_t universeNumber );

    // The calendar fields of the current local time; false (time unchanged) when the clock cannot be converted.
    bool getCurrentSaveTime( SaveTime* pTime );
    // The seconds from then to now, both read as local calendar times; false when either is no valid calendar time.
    bool getSecondsSinceSaveTime( int64_t* pSeconds, const SaveTime& then );
}  // namespace quor
