/*
 * Describes the theme record in the exact binary layout of its resource. Each struct stored in the
 * resource carries size and offset asserts, because the loader casts the resource data to
 * ServerIslandTheme and reads it in place. Each such struct is also reflected, and the loader
 * checks a loaded theme against that description. Per-template data sits in arrays of configs,
 * each tagged with an IslandTemplateMask that the reader tests against its island's template.
 * Entity placements are variable-length derived records, reached by byte offset through
 * EntityDistributionDefinitionList and told apart by their signature CRC.
 */
#pragma once

// The server's data of an island theme ("SIST"): day time, generation configurations per island template, the
// spawn configurations of props and enemies, the block and ore deposits and the gravity of its islands. The island
// theme loader, the island generator and the island server read it in place from the loaded resource.

#include "vx_world/sources/global/distribution_scheme.h"
#include "vx_world/sources/global/game_data_handles.h"
#include "vx_world/sources/global/island_area.h"
#include "vx_world/sources/global/island_generation_parameters.h"
#include "vx_world/sources/global/island_layout.h"

#include "entity/sources/global/entity_reflection.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    // Four-character type of the theme resource; the same value is given to ServerIslandTheme's
    // reflection options and to its game data handle, so both name the same resource type.
    constexpr uint32_t ServerIslandThemeResourceType = makeResourceType( 'S', 'I', 'S', 'T' );

    // A configuration applies to island template t when bit (t & 31) is set.
    struct IslandTemplateMask
    {
        // Only 32 bits exist, so template ids wrap: ids that differ by a multiple of 32 share one
        // bit and cannot be told apart by a mask.
        uint32_t mask;
    };
    static_assert( sizeof( IslandTemplateMask ) == 4u );
    QUOR_REFLECT_STRUCT( IslandTemplateMask, QUOR_MEMBER( mask ) );

    // Worked case: templateId 3 tests bit 3 (value 8), so a mask of 0x9 accepts templates 0 and 3;
    // templateId 35 gives 35 & 31 = 3 and tests the same bit.
    inline bool isIslandTemplateInMask( const IslandTemplateMask& mask, IslandTemplateId templateId )
    {
        return ( mask.mask & ( 1u << ( uint32_t( templateId ) & 31u ) ) ) != 0u;
    }



    // Template list under a pool id; the loader merges pools from several configs by poolId, so
    // two pools with one id in applying configs are treated as one, the later config's winning.
    struct EntityPool
    {
        EntityPoolId poolId;
        bool showEntitiesInMap;
        // Template CRCs the pool draws from; the loader reads a null data pointer as an empty list
        // whatever the count says.
        ds::DynamicArray< TemplateCRC > entityTemplates;
    };
    // 24 bytes: poolId at 0, the flag at 4, then padding so the 16-byte array sits at 8; the
    // in-place read depends on exactly this.
    static_assert( sizeof( EntityPool ) == 24u && offsetof( EntityPool, showEntitiesInMap ) == 4u &&
                   offsetof( EntityPool, entityTemplates ) == 8u );
    QUOR_REFLECT_STRUCT( EntityPool, QUOR_MEMBER_AS( poolId, &ReflectionType_EntityPoolId ),
                         QUOR_MEMBER( showEntitiesInMap ),
                         QUOR_MEMBER_AS( entityTemplates,
                                         ( ReflectionDynamicArrayType< &ReflectionType_TemplateCRC >::pType ) ) );

    struct ShuffleBagState;

    // A pool in use: its templates are drawn through a shuffle bag (none when the pool has no templates).
    struct EntityPoolBag
    {
        // Points into the loaded theme resource, so it stays valid only while the loader holds
        // that resource.
        const EntityPool* pPool;
        // Created from the loader's allocator and random source, and destroyed by the loader when
        // the theme is extracted again or unloaded.
        ShuffleBagState* pBag;
    };

    // Where and how many entities of a pool are placed. distributionType is the signature CRC of the derived record,
    // which tells the reader how far the record goes.
    struct EntityDistributionDefinition
    {
        EntityPool entityPool;
        DistributionScheme distributionScheme;
        bool avoidIslandBorders;
        bool avoidSubterrain;
        // Kept as a CRC in reflection; a reader can only know whether count or density fields
        // follow the base by comparing this value with the signature constants below.
        uint32_t distributionType;
    };
    // The base ends at 40 bytes (pool 24, scheme 4, two flags, padding, type 4), and every derived
    // record's own members start right there.
    static_assert( sizeof( EntityDistributionDefinition ) == 40u &&
                   offsetof( EntityDistributionDefinition, distributionScheme ) == 24u &&
                   offsetof( EntityDistributionDefinition, avoidIslandBorders ) == 28u &&
                   offsetof( EntityDistributionDefinition, avoidSubterrain ) == 29u &&
                   offsetof( EntityDistributionDefinition, distributionType ) == 32u );
    QUOR_REFLECT_STRUCT( EntityDistributionDefinition, QUOR_MEMBER( entityPool ), QUOR_MEMBER( distributionScheme ),
                         QUOR_MEMBER( avoidIslandBorders ), QUOR_MEMBER( avoidSubterrain ),
                         QUOR_MEMBER_AS( distributionType, &ReflectionType_crc32 ) );

    // Each constant is both the distributionType a record of that kind carries and the
    // signatureCrc in its type's reflection, so the two uses must stay equal.
    constexpr uint32_t EntityPlaceOnceDistributionDefinitionSignatureCrc = 0x2336E537u;
    constexpr uint32_t EntityQuantityDistributionDefinitionSignatureCrc = 0xD8E9A009u;
    constexpr uint32_t EntityDensityDistributionDefinitionSignatureCrc = 0xE1B3C0DEu;

    // Adds no members, so this record is exactly the 40-byte base with only its distributionType
    // marking it.
    struct EntityPlaceOnceDistributionDefinition : EntityDistributionDefinition
    {
    };
    static_assert( sizeof( EntityPlaceOnceDistributionDefinition ) == 40u );
    QUOR_REFLECT_STRUCT_WITH( EntityPlaceOnceDistributionDefinition,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = EntityPlaceOnceDistributionDefinitionSignatureCrc,
                                                   .pBaseType = getReflectionType< EntityDistributionDefinition >() ) );

    struct EntityQuantityDistributionDefinition : EntityDistributionDefinition
    {
        // Count range of entities to place; the two counts sit at 40 and 44, making the record 48
        // bytes.
        uint32_t minCount;
        uint32_t maxCount;
    };
    static_assert( sizeof( EntityQuantityDistributionDefinition ) == 48u );
    QUOR_REFLECT_STRUCT_WITH( EntityQuantityDistributionDefinition,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = EntityQuantityDistributionDefinitionSignatureCrc,
                                                   .pBaseType = getReflectionType< EntityDistributionDefinition >() ),
                              QUOR_MEMBER( minCount ), QUOR_MEMBER( maxCount ) );
    // Confirms the derived reflection lists only its own members, the first at 40, right after the
    // base.
    static_assert( getReflectionType< EntityQuantityDistributionDefinition >()->pMembers[ 0 ].offset == 40u );

    // Densities are per 100 voxels of footprint area.
    struct EntityDensityDistributionDefinition : EntityDistributionDefinition
    {
        // Worked case: with minDensity 0.5, a footprint of 400 voxels gives 400 / 100 * 0.5 = 2
        // entities at the low end.
        float minDensity;
        float maxDensity;
    };
    static_assert( sizeof( EntityDensityDistributionDefinition ) == 48u );
    QUOR_REFLECT_STRUCT_WITH( EntityDensityDistributionDefinition,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = EntityDensityDistributionDefinitionSignatureCrc,
                                                   .pBaseType = getReflectionType< EntityDistributionDefinition >() ),
                              QUOR_MEMBER( minDensity ), QUOR_MEMBER( maxDensity ) );

    // Derived distribution records back to back: record i starts at definitions.pData + offsets[ i ] and begins
    // with an EntityDistributionDefinition.
    struct EntityDistributionDefinitionList
    {
        // Raw bytes of all records; since records are 40 or 48 bytes long, they are reached by
        // byte offset rather than as a typed array.
        ds::DynamicArray< uint8_t > definitions;
        // One byte offset per record; the loader takes its count as the number of records to
        // visit.
        ds::DynamicArray< uint32_t > offsets;

        // Record i, or null when i is past the list or its record does not lie inside the block.
        const EntityDistributionDefinition* getDefinition( uint32_t index ) const;
    };
    static_assert( sizeof( EntityDistributionDefinitionList ) == 32u );
    QUOR_REFLECT_STRUCT( EntityDistributionDefinitionList, QUOR_MEMBER( definitions ), QUOR_MEMBER( offsets ) );

    // Prop placements for the templates in the mask; the loader merges the lists of every config
    // that applies, taking later configs first so they win per pool id.
    struct PropSpawnConfig
    {
        IslandTemplateMask templateMask;
        EntityDistributionDefinitionList spawnDefinitions;
    };
    static_assert( sizeof( PropSpawnConfig ) == 40u && offsetof( PropSpawnConfig, spawnDefinitions ) == 8u );
    QUOR_REFLECT_STRUCT( PropSpawnConfig, QUOR_MEMBER( templateMask ), QUOR_MEMBER( spawnDefinitions ) );

    struct EnemyPoolSpawnDefinition
    {
        // Names a pool by id only, together with the count range of enemies from it.
        EntityPoolId entityPoolId;
        uint32_t minCount;
        uint32_t maxCount;
    };
    static_assert( sizeof( EnemyPoolSpawnDefinition ) == 12u );
    QUOR_REFLECT_STRUCT( EnemyPoolSpawnDefinition, QUOR_MEMBER_AS( entityPoolId, &ReflectionType_EntityPoolId ),
                         QUOR_MEMBER( minCount ), QUOR_MEMBER( maxCount ) );

    struct EnemySpawnDefinitionVariant
    {
        ds::DynamicArray< EnemyPoolSpawnDefinition > poolSpawnDefinitions;
    };
    static_assert( sizeof( EnemySpawnDefinitionVariant ) == 16u );
    QUOR_REFLECT_STRUCT( EnemySpawnDefinitionVariant, QUOR_MEMBER( poolSpawnDefinitions ) );

    struct EnemyClusterSpawnDefinitionPool
    {
        uint32_t minClusterSize;
        ds::DynamicArray< EnemySpawnDefinitionVariant > spawnDefinitionVariants;
    };
    static_assert( sizeof( EnemyClusterSpawnDefinitionPool ) == 24u &&
                   offsetof( EnemyClusterSpawnDefinitionPool, spawnDefinitionVariants ) == 8u );
    QUOR_REFLECT_STRUCT( EnemyClusterSpawnDefinitionPool, QUOR_MEMBER( minClusterSize ),
                         QUOR_MEMBER( spawnDefinitionVariants ) );

    // An area's enemies nest three deep: cluster pools, each with a minimum cluster size, hold
    // variants, and each variant lists pool ids with count ranges. The loader takes an area
    // definition only when its cluster pool list is non-empty.
    struct EnemyAreaSpawnDefinition
    {
        IslandArea islandArea;
        ds::DynamicArray< EnemyClusterSpawnDefinitionPool > clusterSpawnDefinitionPools;
        bool onlyLargestCluster;
    };
    static_assert( sizeof( EnemyAreaSpawnDefinition ) == 32u &&
                   offsetof( EnemyAreaSpawnDefinition, clusterSpawnDefinitionPools ) == 8u &&
                   offsetof( EnemyAreaSpawnDefinition, onlyLargestCluster ) == 24u );
    QUOR_REFLECT_STRUCT( EnemyAreaSpawnDefinition, QUOR_MEMBER( islandArea ), QUOR_MEMBER( clusterSpawnDefinitionPools ),
                         QUOR_MEMBER( onlyLargestCluster ) );

    // Night enemies come from one inline pool; the loader uses this definition only when that pool
    // has templates.
    struct EnemyNightSpawnDefinition
    {
        EntityPool entityPool;
        IslandArea islandArea;
        uint32_t minClusterSize;
    };
    static_assert( sizeof( EnemyNightSpawnDefinition ) == 32u &&
                   offsetof( EnemyNightSpawnDefinition, islandArea ) == 24u );
    QUOR_REFLECT_STRUCT( EnemyNightSpawnDefinition, QUOR_MEMBER( entityPool ), QUOR_MEMBER( islandArea ),
                         QUOR_MEMBER( minClusterSize ) );

    // Number of area slots per enemy config; the loader fills each slot on its own, so slots may
    // come from different configs.
    constexpr uint32_t EnemyAreaSpawnDefinitionCount = 4u;

    struct EnemySpawnConfig
    {
        IslandTemplateMask templateMask;
        ds::DynamicArray< EntityPool > entityPools;
        EnemyAreaSpawnDefinition areaSpawnDefinitions[ EnemyAreaSpawnDefinitionCount ];
        EnemyNightSpawnDefinition nightEnemySpawnDefinition;
    };
    // 184 bytes: mask in an 8-byte slot, the 16-byte pool array at 8, four 32-byte areas from 24
    // to 152, then the 32-byte night definition.
    static_assert( sizeof( EnemySpawnConfig ) == 184u && offsetof( EnemySpawnConfig, entityPools ) == 8u &&
                   offsetof( EnemySpawnConfig, areaSpawnDefinitions ) == 24u &&
                   offsetof( EnemySpawnConfig, nightEnemySpawnDefinition ) == 152u );
    QUOR_REFLECT_STRUCT( EnemySpawnConfig, QUOR_MEMBER( templateMask ), QUOR_MEMBER( entityPools ),
                         QUOR_MEMBER( areaSpawnDefinitions ), QUOR_MEMBER( nightEnemySpawnDefinition ) );

    struct IslandGenerationParametersEntry
    {
        bool isUnique;
        IslandGenerationParametersGenericResourceHandle parameters;
    };
    static_assert( sizeof( IslandGenerationParametersEntry ) == 16u &&
                   offsetof( IslandGenerationParametersEntry, parameters ) == 8u );
    QUOR_REFLECT_STRUCT( IslandGenerationParametersEntry, QUOR_MEMBER( isUnique ), QUOR_MEMBER( parameters ) );

    // Small-world islands get one parameter entry, while large-world and debris islands each get a
    // list of entries.
    struct IslandGenerationConfig
    {
        IslandTemplateId templateId;
        IslandGenerationParametersEntry generationParametersSmallWorld;
        ds::DynamicArray< IslandGenerationParametersEntry > generationParametersLargeWorld;
        ds::DynamicArray< IslandGenerationParametersEntry > generationParametersDebris;
    };
    // templateId is padded to 8 so the entry, which holds an 8-aligned handle at its offset 8,
    // starts at 8 and ends at 24.
    static_assert( sizeof( IslandGenerationConfig ) == 56u &&
                   offsetof( IslandGenerationConfig, generationParametersSmallWorld ) == 8u &&
                   offsetof( IslandGenerationConfig, generationParametersLargeWorld ) == 24u &&
                   offsetof( IslandGenerationConfig, generationParametersDebris ) == 40u );
    QUOR_REFLECT_STRUCT( IslandGenerationConfig, QUOR_MEMBER( templateId ), QUOR_MEMBER( generationParametersSmallWorld ),
                         QUOR_MEMBER( generationParametersLargeWorld ), QUOR_MEMBER( generationParametersDebris ) );

    enum EarthMantle : int32_t
    {
        EarthMantle_EarthsCrust = 0,
        EarthMantle_Upper = 1,
        EarthMantle_Lower = 2,
    };
    // The reflected names carry the same numbers as the enumerators, so data naming a mantle layer
    // maps onto these values.
    QUOR_REFLECT_ENUM( EarthMantle, QUOR_ENUM_NAMED_VALUE( "EarthsCrust", 0 ), QUOR_ENUM_NAMED_VALUE( "Upper", 1 ),
                       QUOR_ENUM_NAMED_VALUE( "Lower", 2 ) );

    enum DepositShape : int32_t
    {
        DepositShape_Bubble = 0,
        DepositShape_SedimentVein = 1,
        DepositShape_SedimentLayer = 2,
        DepositShape_CaveProtrusions = 3,
    };
    QUOR_REFLECT_ENUM( DepositShape, QUOR_ENUM_NAMED_VALUE( "Bubble", 0 ), QUOR_ENUM_NAMED_VALUE( "SedimentVein", 1 ),
                       QUOR_ENUM_NAMED_VALUE( "SedimentLayer", 2 ), QUOR_ENUM_NAMED_VALUE( "CaveProtrusions", 3 ) );

    struct BlockDistributionDefinition
    {
        EarthMantle topmostOccurrence;
        EarthMantle bottommostOccurrence;
        DepositShape depositShape;
        uint16_t blocksPerOre;
        uint16_t minDepositSize;
        uint16_t maxDepositSize;
    };
    // Three 4-byte enums at 0, 4 and 8, then three 16-bit values from 12 to 18, padded to 20
    // bytes.
    static_assert( sizeof( BlockDistributionDefinition ) == 20u &&
                   offsetof( BlockDistributionDefinition, blocksPerOre ) == 12u &&
                   offsetof( BlockDistributionDefinition, maxDepositSize ) == 16u );
    QUOR_REFLECT_STRUCT( BlockDistributionDefinition, QUOR_MEMBER( topmostOccurrence ),
                         QUOR_MEMBER( bottommostOccurrence ), QUOR_MEMBER( depositShape ), QUOR_MEMBER( blocksPerOre ),
                         QUOR_MEMBER( minDepositSize ), QUOR_MEMBER( maxDepositSize ) );

    // Deposit rules for one set of templates; a block type may hold several configs with different
    // masks.
    struct BlockDistributionConfig
    {
        IslandTemplateMask templateMask;
        ds::DynamicArray< BlockDistributionDefinition > distributionDefinitions;
    };
    static_assert( sizeof( BlockDistributionConfig ) == 24u );
    QUOR_REFLECT_STRUCT( BlockDistributionConfig, QUOR_MEMBER( templateMask ), QUOR_MEMBER( distributionDefinitions ) );

    struct BlockTypeDefinition
    {
        ds::DynamicArray< BlockDistributionConfig > distributionConfigs;
        uint8_t voxelType;
        bool doNotOverride;
    };
    // The array takes 0 to 16, the two bytes follow at 16 and 17, and padding to the array's
    // alignment brings it to 24.
    static_assert( sizeof( BlockTypeDefinition ) == 24u && offsetof( BlockTypeDefinition, voxelType ) == 16u &&
                   offsetof( BlockTypeDefinition, doNotOverride ) == 17u );
    QUOR_REFLECT_STRUCT( BlockTypeDefinition, QUOR_MEMBER( distributionConfigs ), QUOR_MEMBER( voxelType ),
                         QUOR_MEMBER( doNotOverride ) );

    // Maps an ore voxel type to its ore type (255: none).
    struct OreTypeDefinition : BlockTypeDefinition
    {
        uint8_t oreType;
    };
    // The 24-byte base plus oreType at 24, padded to the base's 8-byte alignment, hence 32 rather
    // than 25.
    static_assert( sizeof( OreTypeDefinition ) == 32u );
    QUOR_REFLECT_STRUCT_WITH( OreTypeDefinition,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BlockTypeDefinition >() ),
                              QUOR_MEMBER( oreType ) );
    // Confirms that reflection of the derived type begins with oreType, right after the base.
    static_assert( getReflectionType< OreTypeDefinition >()->pMembers[ 0 ].offset == 24u );

    // Units: voxels and seconds.
    struct GravityConfig
    {
        float playerGravity;
        float playerJumpHeight;
        float playerLeapHeight;
        float playerFallDamageHeightSafety;
        float playerMaxFallVelocity;
        float playerInAirSpeedMod;
        float playerInAirSpeedModLeap;
        float enemyGravity;
        float enemyMaxFallVelocity;
    };
    // Nine packed floats with no padding; the reflection below gives each one a default, for
    // instance 40 for both gravities and 35 for both maximum fall velocities.
    static_assert( sizeof( GravityConfig ) == 36u );
    // clang-format off
    QUOR_REFLECT_STRUCT( GravityConfig,
        QUOR_MEMBER_WITH( playerGravity, ReflectionMemberFlag_HasDefault, 40.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( playerJumpHeight, ReflectionMemberFlag_HasDefault, 2.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( playerLeapHeight, ReflectionMemberFlag_HasDefault, 3.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( playerFallDamageHeightSafety, ReflectionMemberFlag_HasDefault, 10.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( playerMaxFallVelocity, ReflectionMemberFlag_HasDefault, 35.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( playerInAirSpeedMod, ReflectionMemberFlag_HasDefault, 0.66f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( playerInAirSpeedModLeap, ReflectionMemberFlag_HasDefault, 0.5f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( enemyGravity, ReflectionMemberFlag_HasDefault, 40.0f, 0.0f, 0.0f ),
        QUOR_MEMBER_WITH( enemyMaxFallVelocity, ReflectionMemberFlag_HasDefault, 35.0f, 0.0f, 0.0f ) );
    // clang-format on

    struct ServerIslandTheme
    {
        float sunAngle;
        bool lockDownDayTime;
        float dayTime;
        float dayNightRatio;
        ds::DynamicArray< QuestId > defaultQuests;
        ds::DynamicArray< IslandGenerationConfig > generationConfigs;
        ds::DynamicArray< PropSpawnConfig > ambiencePropSpawnConfigs;
        ds::DynamicArray< PropSpawnConfig > propSpawnConfigs;
        ds::DynamicArray< EnemySpawnConfig > enemySpawnConfigs;
        // Held inline as a fixed place-once record from 96 to 136 rather than in a distribution
        // list, so its size is known without a signature check.
        EntityPlaceOnceDistributionDefinition landingPadSpawnDefinition;
        ds::DynamicArray< OreTypeDefinition > oreTypeDefinitions;
        ds::DynamicArray< BlockTypeDefinition > blockTypeDefinitions;
        GravityConfig gravityConfig;
        TemplateCRC overridePortalEntityCRC;
        TemplateCRC overrideActivePortalEntityCRC;
        ItemId overrideUnlockItemId;
    };
    // 216 bytes in all; the offsets below fix every member, including the three 4-byte ids that
    // follow gravity from 204.
    static_assert( sizeof( ServerIslandTheme ) == 216u );
    static_assert( offsetof( ServerIslandTheme, lockDownDayTime ) == 4u && offsetof( ServerIslandTheme, dayTime ) == 8u &&
                   offsetof( ServerIslandTheme, dayNightRatio ) == 12u &&
                   offsetof( ServerIslandTheme, defaultQuests ) == 16u &&
                   offsetof( ServerIslandTheme, generationConfigs ) == 32u &&
                   offsetof( ServerIslandTheme, ambiencePropSpawnConfigs ) == 48u &&
                   offsetof( ServerIslandTheme, propSpawnConfigs ) == 64u &&
                   offsetof( ServerIslandTheme, enemySpawnConfigs ) == 80u &&
                   offsetof( ServerIslandTheme, landingPadSpawnDefinition ) == 96u &&
                   offsetof( ServerIslandTheme, oreTypeDefinitions ) == 136u &&
                   offsetof( ServerIslandTheme, blockTypeDefinitions ) == 152u &&
                   offsetof( ServerIslandTheme, gravityConfig ) == 168u &&
                   offsetof( ServerIslandTheme, overridePortalEntityCRC ) == 204u &&
                   offsetof( ServerIslandTheme, overrideActivePortalEntityCRC ) == 208u &&
                   offsetof( ServerIslandTheme, overrideUnlockItemId ) == 212u );
    // Reflected with the resource fourcc; the loader validates a loaded theme against this
    // description before it reads any member.
    QUOR_REFLECT_STRUCT_WITH(
        ServerIslandTheme, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ServerIslandThemeResourceType ),
        QUOR_MEMBER( sunAngle ), QUOR_MEMBER( lockDownDayTime ), QUOR_MEMBER( dayTime ), QUOR_MEMBER( dayNightRatio ),
        QUOR_MEMBER_AS( defaultQuests, ( ReflectionDynamicArrayType< &ReflectionType_QuestId >::pType ) ),
        QUOR_MEMBER( generationConfigs ), QUOR_MEMBER( ambiencePropSpawnConfigs ), QUOR_MEMBER( propSpawnConfigs ),
        QUOR_MEMBER( enemySpawnConfigs ), QUOR_MEMBER( landingPadSpawnDefinition ), QUOR_MEMBER( oreTypeDefinitions ),
        QUOR_MEMBER( blockTypeDefinitions ), QUOR_MEMBER( gravityConfig ),
        QUOR_MEMBER_AS( overridePortalEntityCRC, &ReflectionType_TemplateCRC ),
        QUOR_MEMBER_AS( overrideActivePortalEntityCRC, &ReflectionType_TemplateCRC ),
        QUOR_MEMBER_AS( overrideUnlockItemId, &ReflectionType_ItemId ) );

    QUOR_GAME_DATA_HANDLE( ServerIslandTheme, ServerIslandThemeResourceType );
}  // namespace quor
