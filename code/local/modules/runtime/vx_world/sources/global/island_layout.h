/*
 * Planet layouts are described as records whose sizes and member offsets are pinned by
 * static_asserts, so a change that shifts any member fails to build. A standard IslandPlanetInfo
 * reaches its clusters through a list of handles: each handle points to a resource, and that
 * resource's pData is the IslandCluster, which keeps its islands as IslandClusterNode entries in a
 * dynamic array. getCluster follows this chain for one position in the list. A custom layout is a
 * single flat CustomIslandPlanetInfo made of fixed tables plus in-use counts. It is edited through
 * getOrAddNode and removeNode, checked by isValid, and rebuilt by createFromCustom as an
 * allocator-owned IslandPlanetInfo that release frees. Reflection describes every record, naming
 * enum values and typing id and CRC members.
 */
#pragma once

// A planet's layout: which clusters and islands exist and what each island is. Standard layouts are read-only game
// data (the server island universe's planet infos); custom layouts, which Creative and Workshop players build, are
// saved as a fixed-size CustomIslandPlanetInfo and turned into the same runtime shape as a standard layout.

#include "base/sources/global/enum_list.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "entity/sources/global/entity_template_registry.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/universe_records.h"
#include "vx_world/sources/global/universe_settings.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;
    // Declared ahead because createFromCustom below takes it by reference before its definition at
    // the end of the namespace.
    struct CustomIslandPlanetInfo;

    // The resource codes of the layout records in the game data.
    constexpr uint32_t IslandPlanetInfoResourceType = makeResourceType( 'I', 'P', 'L', 'I' );
    // IslandPlanetInfoResourceType and IslandClusterResourceType are attached to the reflection
    // options of IslandPlanetInfo and IslandCluster further down, which is how each record gets
    // its own resource code.
    constexpr uint32_t IslandClusterResourceType = makeResourceType( 'I', 'C', 'L', 'S' );

    // Template ids are stored as 32-bit values in both IslandClusterNode and
    // CustomIslandClusterNode, and the reflected names map one to one onto the numbers.
    enum IslandTemplateId : int32_t
    {
        IslandTemplateId_Homeland = 0,
        IslandTemplateId_A = 1,
        IslandTemplateId_B = 2,
        IslandTemplateId_C = 3,
        IslandTemplateId_D = 4,
        IslandTemplateId_Canvas = 5,
        IslandTemplateId_Boss = 6,
        IslandTemplateId_Test = 7,
        IslandTemplateId_CreativeA = 8,
        IslandTemplateId_CreativeB = 9,
        IslandTemplateId_CreativeC = 10,
        IslandTemplateId_CreativeD = 11,
        IslandTemplateId_CreativeE = 12,
        IslandTemplateId_CreativeF = 13,
        IslandTemplateId_CreativeG = 14,
        IslandTemplateId_CreativeH = 15,
        IslandTemplateId_CreativeI = 16,
        IslandTemplateId_CreativeJ = 17,
        IslandTemplateId_CreativeK = 18,
        IslandTemplateId_CreativeL = 19,
        IslandTemplateId_CreativeM = 20,
        IslandTemplateId_CreativeN = 21,
        IslandTemplateId_CreativeO = 22,
        IslandTemplateId_CreativeP = 23,
        // Count is one past the last template; it is reflected like the others, so any range check
        // has to treat it as out of range itself.
        IslandTemplateId_Count = 24,
    };
    // Both node records have asserted sizes, so widening this enum would break those assertions as
    // well.
    static_assert( sizeof( IslandTemplateId ) == 4u );
    // clang-format off
    QUOR_REFLECT_ENUM( IslandTemplateId,
        QUOR_ENUM_NAMED_VALUE( "Homeland", 0 ), QUOR_ENUM_NAMED_VALUE( "A", 1 ), QUOR_ENUM_NAMED_VALUE( "B", 2 ),
        QUOR_ENUM_NAMED_VALUE( "C", 3 ), QUOR_ENUM_NAMED_VALUE( "D", 4 ), QUOR_ENUM_NAMED_VALUE( "Canvas", 5 ),
        QUOR_ENUM_NAMED_VALUE( "Boss", 6 ), QUOR_ENUM_NAMED_VALUE( "Test", 7 ),
        QUOR_ENUM_NAMED_VALUE( "CreativeA", 8 ), QUOR_ENUM_NAMED_VALUE( "CreativeB", 9 ),
        QUOR_ENUM_NAMED_VALUE( "CreativeC", 10 ), QUOR_ENUM_NAMED_VALUE( "CreativeD", 11 ),
        QUOR_ENUM_NAMED_VALUE( "CreativeE", 12 ), QUOR_ENUM_NAMED_VALUE( "CreativeF", 13 ),
        QUOR_ENUM_NAMED_VALUE( "CreativeG", 14 ), QUOR_ENUM_NAMED_VALUE( "CreativeH", 15 ),
        QUOR_ENUM_NAMED_VALUE( "CreativeI", 16 ), QUOR_ENUM_NAMED_VALUE( "CreativeJ", 17 ),
        QUOR_ENUM_NAMED_VALUE( "CreativeK", 18 ), QUOR_ENUM_NAMED_VALUE( "CreativeL", 19 ),
        QUOR_ENUM_NAMED_VALUE( "CreativeM", 20 ), QUOR_ENUM_NAMED_VALUE( "CreativeN", 21 ),
        QUOR_ENUM_NAMED_VALUE( "CreativeO", 22 ), QUOR_ENUM_NAMED_VALUE( "CreativeP", 23 ),
        QUOR_ENUM_NAMED_VALUE( "Count", 24 ) );
    // clang-format on

    // The loading effect and sound of an island; both enums share the values.
#define QUOR_TRAVEL_EFFECTS_VALUES( VALUE )                                                                            \
    VALUE( TravelEffects, Default, 0 )                                                                                 \
    VALUE( TravelEffects, PortalHQ, 1 )                                                                                \
    VALUE( TravelEffects, CreativeMode, 2 )                                                                            \
    VALUE( TravelEffects, WorkshopMode, 3 )
    enum TravelEffects : int32_t
    {
        QUOR_TRAVEL_EFFECTS_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };
#define QUOR_TRAVEL_SFX_VALUES( VALUE )                                                                                \
    VALUE( TravelSfx, Default, 0 )                                                                                     \
    VALUE( TravelSfx, PortalHQ, 1 )                                                                                    \
    VALUE( TravelSfx, CreativeMode, 2 )                                                                                \
    VALUE( TravelSfx, WorkshopMode, 3 )
    // A separate type with the same four numbers; the two tables have to be edited in step so that
    // each effect keeps its matching sound.
    enum TravelSfx : int32_t
    {
        QUOR_TRAVEL_SFX_VALUES( QUOR_ENUM_LIST_ENUMERATOR )
    };
    QUOR_REFLECT_ENUM_LIST( TravelEffects, QUOR_TRAVEL_EFFECTS_VALUES );
    QUOR_REFLECT_ENUM_LIST( TravelSfx, QUOR_TRAVEL_SFX_VALUES );

    // None is 0, so a zero-filled node has no boss key quest group.
    enum BossKeyQuestGroup : int32_t
    {
        BossKeyQuestGroup_None = 0,
        BossKeyQuestGroup_Worm = 1,
        BossKeyQuestGroup_Dragon = 2,
        BossKeyQuestGroup_HollowKing = 3,
    };
    QUOR_REFLECT_ENUM( BossKeyQuestGroup, QUOR_ENUM_NAMED_VALUE( "None", 0 ), QUOR_ENUM_NAMED_VALUE( "Worm", 1 ),
                       QUOR_ENUM_NAMED_VALUE( "Dragon", 2 ), QUOR_ENUM_NAMED_VALUE( "HollowKing", 3 ) );

    // The one-byte count is followed by four floats aligned to 4: 1 + 3 padding + 4 × 4 = 20
    // bytes, as asserted.
    struct SubIslandConfig
    {
        uint8_t subIslandCountMax;
        float subIslandCoveredAreaPercentage;
        float subIslandVerticalVariance;
        float subIslandHorizontalSeparationMin;
        float subIslandHorizontalSeparationMax;
    };
    static_assert( sizeof( SubIslandConfig ) == 20u );
    QUOR_REFLECT_STRUCT( SubIslandConfig, QUOR_MEMBER( subIslandCountMax ),
                         QUOR_MEMBER( subIslandCoveredAreaPercentage ), QUOR_MEMBER( subIslandVerticalVariance ),
                         QUOR_MEMBER( subIslandHorizontalSeparationMin ),
                         QUOR_MEMBER( subIslandHorizontalSeparationMax ) );

    // Four configs of 20 bytes each give the asserted 80.
    struct SubIslandConfigs
    {
        SubIslandConfig configModerateStart;
        SubIslandConfig configModerateEnd;
        SubIslandConfig configExtremeStart;
        SubIslandConfig configExtremeEnd;
    };
    static_assert( sizeof( SubIslandConfigs ) == 80u );
    QUOR_REFLECT_STRUCT( SubIslandConfigs, QUOR_MEMBER( configModerateStart ), QUOR_MEMBER( configModerateEnd ),
                         QUOR_MEMBER( configExtremeStart ), QUOR_MEMBER( configExtremeEnd ) );

    struct DistanceFogColor
    {
        float red;
        float green;
        float blue;
    };
    QUOR_REFLECT_STRUCT( DistanceFogColor, QUOR_MEMBER( red ), QUOR_MEMBER( green ), QUOR_MEMBER( blue ) );

    // Size check: 8-byte pointer + 12-byte colour + three 4-byte floats + 1-byte flag = 33, padded
    // to 8-byte alignment gives 40.
    struct DistanceFogOptions
    {
        // This pointer is left out of the reflected member list below, so reflection describes
        // only the colour, numbers and flag.
        const void* pFogTexture;  // the loaded fog texture; null for none
        DistanceFogColor color;
        float alpha;
        float startDistance;
        float maximumDistance;
        bool enabled;
    };
    static_assert( sizeof( DistanceFogOptions ) == 40u );
    QUOR_REFLECT_STRUCT( DistanceFogOptions, QUOR_MEMBER( color ), QUOR_MEMBER( alpha ), QUOR_MEMBER( startDistance ),
                         QUOR_MEMBER( maximumDistance ), QUOR_MEMBER( enabled ) );

    // Both ids are reflected through the shared ClusterId and IslandId types, so they read and
    // print like the ids elsewhere in the layout.
    struct PortalLink
    {
        ClusterId targetCluster;
        IslandId targetIslandId;
    };
    QUOR_REFLECT_STRUCT( PortalLink, QUOR_MEMBER_AS( targetCluster, &ReflectionType_ClusterId ),
                         QUOR_MEMBER_AS( targetIslandId, &ReflectionType_IslandId ) );

    // One island of a layout. The three dungeon lists are read as the world generation's records (their fields stay
    // untyped for the code that reads them); the custom layouts this module builds keep them empty.
    struct IslandClusterNode
    {
        IslandId islandId;
        bool forceHidden;
        bool forceUnlocked;
        bool excludedFromClusterProgression;
        bool canPlayersModifyWorld;
        bool placePortals;
        bool isOriginalAchievementIsland;
        bool overrideIslandLevel;
        UniverseSize islandSizeOverride;
        bool overrideIslandSize;
        bool isMarkableAsHomeland;
        bool disableDivizirodsBeforePortalActivation;
        IslandThemeCRC islandThemeCRC;
        IslandTemplateId islandTemplateId;
        DistanceFogOptions distanceFogData;
        ds::DynamicArray< PortalLink > portalLinks;
        bool overrideSubIslandConfig;
        SubIslandConfig subIslandConfig;
        bool providesFallDamage;
        TravelEffects islandLoadingEffectId;
        TravelSfx islandLoadingSfxId;
        uint32_t introMovie;  // string id
        // The header-only arrays keep the node's size fixed while the reflection entries below
        // type them as dungeon definition arrays.
        ds::DynamicArrayHeader dungeonsMandatory;
        ds::DynamicArrayHeader dungeonsOptionalLargeWorld;
        ds::DynamicArrayHeader latecomerDungeonsMandatory;
        bool disableFallbackLandingPadPlacement;
        bool disableFallbackPortalPlacement;
        const char* islandName;
        uint64_t locaName;  // localised text id
        BossKeyQuestGroup bossKeyQuestGroup;
        uint64_t bossKeyQuestId;
        bool isBossIsland;
    };
    // These offsets pin the node's layout at its large members; moving or resizing any earlier
    // field changes one of them and stops the build.
    static_assert( offsetof( IslandClusterNode, islandSizeOverride ) == 8u );
    static_assert( offsetof( IslandClusterNode, islandThemeCRC ) == 16u );
    static_assert( offsetof( IslandClusterNode, distanceFogData ) == 24u );
    static_assert( offsetof( IslandClusterNode, portalLinks ) == 64u );
    static_assert( offsetof( IslandClusterNode, subIslandConfig ) == 84u );
    static_assert( offsetof( IslandClusterNode, dungeonsMandatory ) == 120u );
    static_assert( offsetof( IslandClusterNode, islandName ) == 176u );
    static_assert( sizeof( IslandClusterNode ) == 216u );
    QUOR_REFLECT_STRUCT(
        IslandClusterNode, QUOR_MEMBER_AS( islandId, &ReflectionType_IslandId ), QUOR_MEMBER( forceHidden ),
        QUOR_MEMBER( forceUnlocked ), QUOR_MEMBER( excludedFromClusterProgression ),
        QUOR_MEMBER( canPlayersModifyWorld ), QUOR_MEMBER( placePortals ), QUOR_MEMBER( isOriginalAchievementIsland ),
        QUOR_MEMBER( overrideIslandLevel ), QUOR_MEMBER( islandSizeOverride ), QUOR_MEMBER( overrideIslandSize ),
        QUOR_MEMBER( isMarkableAsHomeland ), QUOR_MEMBER( disableDivizirodsBeforePortalActivation ),
        QUOR_MEMBER_AS( islandThemeCRC, &ReflectionType_IslandThemeCRC ), QUOR_MEMBER( islandTemplateId ),
        QUOR_MEMBER( distanceFogData ), QUOR_MEMBER( portalLinks ), QUOR_MEMBER( overrideSubIslandConfig ),
        QUOR_MEMBER( subIslandConfig ), QUOR_MEMBER( providesFallDamage ), QUOR_MEMBER( islandLoadingEffectId ),
        QUOR_MEMBER( islandLoadingSfxId ), QUOR_MEMBER( introMovie ),
        QUOR_MEMBER_AS( dungeonsMandatory, ReflectionTypeOf< ds::DynamicArray< DungeonDefinition > >::pType ),
        QUOR_MEMBER_AS( dungeonsOptionalLargeWorld, ReflectionTypeOf< ds::DynamicArray< DungeonDefinition > >::pType ),
        QUOR_MEMBER_AS( latecomerDungeonsMandatory,
                        ReflectionTypeOf< ds::DynamicArray< LatecomerDungeonDefinition > >::pType ),
        QUOR_MEMBER( disableFallbackLandingPadPlacement ),
        QUOR_MEMBER( disableFallbackPortalPlacement ), QUOR_MEMBER( islandName ), QUOR_MEMBER( locaName ),
        QUOR_MEMBER( bossKeyQuestGroup ), QUOR_MEMBER( bossKeyQuestId ), QUOR_MEMBER( isBossIsland ) );

    // The cluster's islands live in a dynamic array, and the level bounds and flags after it apply
    // to the whole cluster.
    struct IslandCluster
    {
        ClusterId clusterId;
        SubIslandConfigs subIslandConfigs;
        ds::DynamicArray< IslandClusterNode > islands;
        uint8_t minIslandLevel;
        uint8_t maxIslandLevel;
        uint8_t islandLevelOverride;
        bool isOriginalAchievementCluster;
        bool isEventCluster;
        bool isDevCluster;
        uint8_t standardIslandCount;  // the islands that count for the cluster's progression
    };
    static_assert( offsetof( IslandCluster, subIslandConfigs ) == 4u );
    static_assert( offsetof( IslandCluster, islands ) == 88u );
    static_assert( offsetof( IslandCluster, minIslandLevel ) == 104u );
    static_assert( sizeof( IslandCluster ) == 112u );
    // The resource code option lets a cluster be loaded as its own resource, which
    // IslandClusterGenericResource then exposes.
    QUOR_REFLECT_STRUCT_WITH( IslandCluster, QUOR_STRUCT_OPTIONS(.resourceTypeFourcc = IslandClusterResourceType ),
                              QUOR_MEMBER_AS( clusterId, &ReflectionType_ClusterId ), QUOR_MEMBER( subIslandConfigs ),
                              QUOR_MEMBER( islands ), QUOR_MEMBER( minIslandLevel ), QUOR_MEMBER( maxIslandLevel ),
                              QUOR_MEMBER( islandLevelOverride ), QUOR_MEMBER( isOriginalAchievementCluster ),
                              QUOR_MEMBER( isEventCluster ), QUOR_MEMBER( isDevCluster ),
                              QUOR_MEMBER( standardIslandCount ) );

    // The resource that holds one cluster, and the handle through which a planet info reaches it.
    struct IslandClusterGenericResource
    {
        // The final link in the handle chain: planet info handle, then resource, then this cluster
        // pointer.
        IslandCluster* pData;
    };
    QUOR_REFLECT_STRUCT( IslandClusterGenericResource, QUOR_MEMBER( pData ) );

    struct IslandClusterResourceHandle
    {
        IslandClusterGenericResource* pResource;
    };
    QUOR_REFLECT_STRUCT( IslandClusterResourceHandle, QUOR_MEMBER( pResource ) );

    struct IslandPlanetInfo
    {
        PlanetId planetId;
        ClusterId defaultSelectionClusterId;
        IslandId defaultSelectionIslandId;  // 0xff: no default island
        // Clusters are reached indirectly through these handles rather than stored inline, so one
        // planet info holds only 16 bytes for its whole cluster list.
        ds::DynamicArray< IslandClusterResourceHandle > clusterHandles;

        // Builds a custom layout in the allocator; null (nothing kept) when an allocation fails.
        static IslandPlanetInfo* createFromCustom( MemoryAllocator* pAllocator, const CustomIslandPlanetInfo& custom,
                                                   uint8_t planetId, GameplayMode mode );
        // Frees a layout built by createFromCustom completely; null is ignored.
        static void release( MemoryAllocator* pAllocator, IslandPlanetInfo* pInfo );

        // The ids are passed as plain bytes, the same width as the ids stored in the custom
        // layout.
        static const IslandClusterNode* findIsland( uint8_t clusterId, uint8_t islandId,
                                                    const IslandPlanetInfo* pInfo );
        static const IslandCluster* findCluster( uint8_t clusterId, const IslandPlanetInfo* pInfo );
        static const IslandClusterNode* findIslandInCluster( uint8_t islandId, const IslandCluster* pCluster );
        static const IslandPlanetInfo* findByPlanetId( const ds::DynamicArray< IslandPlanetInfo* >& layouts,
                                                       uint8_t planetId );
        // The cluster behind the handle at the position, or null for a position or handle that leads nowhere.
        static const IslandCluster* getCluster( const IslandPlanetInfo* pInfo, uint32_t index );
    };
    static_assert( offsetof( IslandPlanetInfo, clusterHandles ) == 8u );
    static_assert( sizeof( IslandPlanetInfo ) == 24u );
    QUOR_REFLECT_STRUCT_WITH( IslandPlanetInfo,
                              QUOR_STRUCT_OPTIONS(.resourceTypeFourcc = IslandPlanetInfoResourceType ),
                              QUOR_MEMBER_AS( planetId, &ReflectionType_PlanetId ),
                              QUOR_MEMBER_AS( defaultSelectionClusterId, &ReflectionType_ClusterId ),
                              QUOR_MEMBER_AS( defaultSelectionIslandId, &ReflectionType_IslandId ),
                              QUOR_MEMBER( clusterHandles ) );

    // The saved custom layout.
    enum ClusterConfig : int32_t
    {
        // The name buffer is 64 bytes including its terminating zero, so a name holds at most 63
        // characters.
        ClusterConfig_MaxCustomIslandNameLength = 64,
    };
    QUOR_REFLECT_ENUM( ClusterConfig, QUOR_ENUM_NAMED_VALUE( "MaxCustomIslandNameLength", 64 ) );

    // These maxima set the fixed table sizes, and islandCount and islandClusterCount record how
    // many entries are in use.
    constexpr uint32_t MaxCustomClusters = 8u;
    constexpr uint32_t MaxCustomIslandsPerCluster = 32u;

    struct CustomIslandName
    {
        char name[ ClusterConfig_MaxCustomIslandNameLength ];  // zero-terminated
    };
    QUOR_REFLECT_STRUCT( CustomIslandName, QUOR_MEMBER( name ) );

    // The theme CRC fills bytes 0 to 3, the size byte sits at 4 and the name runs from 5 to 68;
    // padding rounds the record up to 72.
    struct CustomClientIslandState
    {
        IslandThemeCRC islandThemeCRC;
        uint8_t islandSize;  // a UniverseSize value
        CustomIslandName islandName;
    };
    static_assert( offsetof( CustomClientIslandState, islandName ) == 5u );
    static_assert( sizeof( CustomClientIslandState ) == 72u );
    QUOR_REFLECT_STRUCT_WITH( CustomClientIslandState, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x8f9c56c4u ),
                              QUOR_MEMBER_AS( islandThemeCRC, &ReflectionType_IslandThemeCRC ),
                              QUOR_MEMBER( islandSize ), QUOR_MEMBER( islandName ) );

    // The derived members start right after the base's 72 bytes, and the 4-byte template id ends
    // the record at 80.
    struct CustomIslandClusterNode : CustomClientIslandState
    {
        IslandId islandId;
        IslandTemplateId islandTemplateId;
    };
    static_assert( sizeof( CustomIslandClusterNode ) == 80u );
    QUOR_REFLECT_STRUCT_WITH( CustomIslandClusterNode,
                              QUOR_STRUCT_OPTIONS(.signatureCrc = 0x4886a814u,
                                                  .pBaseType = getReflectionType< CustomClientIslandState >() ),
                              QUOR_MEMBER_AS( islandId, &ReflectionType_IslandId ), QUOR_MEMBER( islandTemplateId ) );
    // The derived members follow the base's 72 bytes (offsetof is not allowed on a derived record).
    static_assert( getReflectionType< CustomIslandClusterNode >()->pMembers[ 0 ].offset == 72u );

    // 32 islands × 80 bytes = 2560, and the id, count and alignment padding bring the record to
    // 2568. Only the first islandCount entries are in use.
    struct CustomIslandCluster
    {
        ClusterId clusterId;
        CustomIslandClusterNode islands[ MaxCustomIslandsPerCluster ];
        uint8_t islandCount;
    };
    static_assert( sizeof( CustomIslandCluster ) == 2568u );
    QUOR_REFLECT_STRUCT_WITH( CustomIslandCluster, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x50d6b306u ),
                              QUOR_MEMBER_AS( clusterId, &ReflectionType_ClusterId ), QUOR_MEMBER( islands ),
                              QUOR_MEMBER( islandCount ) );

    // 4 bytes of ids plus 8 clusters × 2568 = 20548, and the count byte padded to 4-byte alignment
    // gives 20552.
    struct CustomIslandPlanetInfo
    {
        ClusterId defaultSelectionClusterId;
        IslandId defaultSelectionIslandId;
        CustomIslandCluster islandClusters[ MaxCustomClusters ];
        uint8_t islandClusterCount;

        // The island, added (all zero but its id) with its cluster when missing; null when the cluster table or
        // the cluster is full.
        static CustomIslandClusterNode* getOrAddNode( CustomIslandPlanetInfo* pInfo, uint8_t clusterId,
                                                      uint8_t islandId );
        // Moves the cluster's last island into the place of the removed one; false when there is no such island.
        static bool removeNode( CustomIslandPlanetInfo* pInfo, uint8_t clusterId, uint8_t islandId );
        // False, with a trace, when a count is past its table, an id is the "none" value or repeats in its table,
        // a name has no terminating zero or the default selection names an island the layout does not have.
        static bool isValid( const CustomIslandPlanetInfo* pInfo );
    };
    static_assert( sizeof( CustomIslandPlanetInfo ) == 20552u );
    QUOR_REFLECT_STRUCT_WITH( CustomIslandPlanetInfo, QUOR_STRUCT_OPTIONS(.signatureCrc = 0xe0116a48u ),
                              QUOR_MEMBER_AS( defaultSelectionClusterId, &ReflectionType_ClusterId ),
                              QUOR_MEMBER_AS( defaultSelectionIslandId, &ReflectionType_IslandId ),
                              QUOR_MEMBER( islandClusters ), QUOR_MEMBER( islandClusterCount ) );
    // The reflection table is asserted to place the cluster table at byte 4, which matches the
    // size arithmetic above.
    static_assert( getReflectionType< CustomIslandPlanetInfo >()->pMembers[ 2 ].offset == 4u );
}  // namespace quor
