#pragma once

// The small reflected records that the universe's saved headers share: island addresses inside a universe, the
// local calendar time of a save, and the state of a world event on an island.

#include "base/sources/global/enum_list.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "vx_world/sources/global/save_time.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    using UniverseId = uint8_t;
    using PlanetId = uint8_t;
    using ClusterId = uint8_t;
    using IslandId = uint8_t;
    using WorldEventId = uint32_t;
    using IslandThemeCRC = uint32_t;

    QUOR_REFLECT_TYPEDEF( UniverseId, &ReflectionType_uint8 );
    QUOR_REFLECT_TYPEDEF( PlanetId, &ReflectionType_uint8 );
    QUOR_REFLECT_TYPEDEF( ClusterId, &ReflectionType_uint8 );
    QUOR_REFLECT_TYPEDEF( IslandId, &ReflectionType_uint8 );
    QUOR_REFLECT_TYPEDEF( WorldEventId, &ReflectionType_uint32 );
    QUOR_REFLECT_TYPEDEF( IslandThemeCRC, &ReflectionType_uint32 );

    // 0xff in an id position: that level is not given.
    constexpr uint8_t InvalidWorldNodeId = 0xffu;
    constexpr WorldEventId InvalidWorldEventId = 0xffffffffu;

    // An island inside one universe.
    struct IslandNodeId
    {
        PlanetId planetId;
        ClusterId clusterId;
        IslandId islandId;
    };
    static_assert( sizeof( IslandNodeId ) == 3u );
    QUOR_REFLECT_STRUCT_WITH( IslandNodeId, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x4da2c946u ),
                              QUOR_MEMBER_AS( planetId, &ReflectionType_PlanetId ),
                              QUOR_MEMBER_AS( clusterId, &ReflectionType_ClusterId ),
                              QUOR_MEMBER_AS( islandId, &ReflectionType_IslandId ) );

#define QUOR_WORLD_EVENT_STATE_VALUES( VALUE )                                                                         \
    VALUE( WorldEventState, Initialize, 0 )                                                                            \
    VALUE( WorldEventState, Update, 1 )                                                                                \
    VALUE( WorldEventState, Remove, 2 )                                                                                \
    VALUE( WorldEventState, Shutdown, 3 )                                                                              \
    VALUE( WorldEventState, Invalid, 4 )
    enum WorldEventState : int32_t
    {
        QUOR_WORLD_EVENT_STATE_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };
    static_assert( sizeof( WorldEventState ) == 4u );
    QUOR_REFLECT_ENUM_LIST( WorldEventState, QUOR_WORLD_EVENT_STATE_VALUES );

    // One world event on one island. Three padding bytes follow actionConfigIndex: records that are hashed are
    // built with zeroed padding (makeWorldEventStatusInfo), never copied as they come.
    struct WorldEventStatusInfo
    {
        WorldEventId eventId;
        uint32_t startTime;
        uint32_t endTime;
        float eventLevel;
        WorldEventState state;
        uint8_t actionConfigIndex;
    };
    static_assert( sizeof( WorldEventStatusInfo ) == 24u );
    static_assert( offsetof( WorldEventStatusInfo, eventLevel ) == 12u );
    static_assert( offsetof( WorldEventStatusInfo, state ) == 16u );
    static_assert( offsetof( WorldEventStatusInfo, actionConfigIndex ) == 20u );
    QUOR_REFLECT_STRUCT( WorldEventStatusInfo, QUOR_MEMBER_AS( eventId, &ReflectionType_WorldEventId ),
                         QUOR_MEMBER( startTime ), QUOR_MEMBER( endTime ), QUOR_MEMBER( eventLevel ),
                         QUOR_MEMBER( state ), QUOR_MEMBER( actionConfigIndex ) );

    // A copy of the fields with every padding byte zero.
    WorldEventStatusInfo makeWorldEventStatusInfo( WorldEventId eventId, uint32_t startTime, uint32_t endTime,
                                                   float eventLevel, WorldEventState state, uint8_t actionConfigIndex );
    WorldEventStatusInfo copyWorldEventStatusInfo( const WorldEventStatusInfo& source );
    // {none, 0, 0, 0.0, Invalid, 0}: what an island without an event answers.
    const WorldEventStatusInfo& getEmptyWorldEventStatusInfo();
    // {none, 0, 0, -1.0, Invalid, 0}: what clearing an island's events leaves, told apart from "never had one" by
    // its level.
    WorldEventStatusInfo makeResetWorldEventStatusInfo();

    // Copies text into a fixed name field: at most capacity - 1 characters, the rest zero, so that two equal names
    // have equal bytes.
    void copyBoundedName( char* pDestination, uint64_t capacity, const char* pSource );
    // True when a fixed name field (from disk) ends inside its bytes.
    bool isNameTerminated( const char* pName, uint64_t capacity );

    struct ForcedWorldEvent
    {
        WorldEventId worldEventId;
        bool spawned;
    };
    static_assert( sizeof( ForcedWorldEvent ) == 8u );
    QUOR_REFLECT_STRUCT( ForcedWorldEvent, QUOR_MEMBER_AS( worldEventId, &ReflectionType_WorldEventId ),
                         QUOR_MEMBER( spawned ) );
}  // namespace quor
