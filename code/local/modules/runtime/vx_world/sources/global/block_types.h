#pragma once

// The server's tables of block and ore types ("SBLT", "VXSO") and the mining efficiency table ("PMET"): what each of
// the 256 voxel types is, what mining it drops and how fast which tool mines it.

#include "vx_world/sources/global/game_data_handles.h"
#include "vx_world/sources/global/loca_string.h"
#include "vx_world/sources/global/voxel_index.h"

#include "entity/sources/global/entity_reflection.h"
#include "resource/sources/global/resource_reflection.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t ServerBlockTypesResourceType = makeResourceType( 'S', 'B', 'L', 'T' );
    constexpr uint32_t ServerOreTypesResourceType = makeResourceType( 'V', 'X', 'S', 'O' );
    constexpr uint32_t MiningEfficiencyTableResourceType = makeResourceType( 'P', 'M', 'E', 'T' );
    constexpr uint32_t ImpactDescriptionResourceType = makeResourceType( 'I', 'D', 'R', 'T' );

    constexpr uint32_t BlockTypeCount = 256u;
    constexpr uint32_t OreTypeCount = 16u;
    constexpr uint8_t NoOreType = 255u;

    // Impacts belong to the gameplay scripting; the block and ore records only name the impact that mining starts.
    QUOR_OPAQUE_GAME_DATA_HANDLE( ImpactDescription, ImpactDescriptionResourceType );

    // The flag bits as a reflected set, so that the block type table can name them.
    QUOR_REFLECT_ENUM( BlockTypeDataFlags, QUOR_ENUM_NAMED_VALUE( "Collision", BlockTypeDataFlags_Collision ),
                       QUOR_ENUM_NAMED_VALUE( "CastShadows", BlockTypeDataFlags_CastShadows ),
                       QUOR_ENUM_NAMED_VALUE( "Invisible", BlockTypeDataFlags_Invisible ),
                       QUOR_ENUM_NAMED_VALUE( "IsOreBlock", BlockTypeDataFlags_IsOreBlock ),
                       QUOR_ENUM_NAMED_VALUE( "Pickable", BlockTypeDataFlags_Pickable ),
                       QUOR_ENUM_NAMED_VALUE( "Saved", BlockTypeDataFlags_Saved ),
                       QUOR_ENUM_NAMED_VALUE( "BlocksCamera", BlockTypeDataFlags_BlocksCamera ),
                       QUOR_ENUM_NAMED_VALUE( "DisplacesFluid", BlockTypeDataFlags_DisplacesFluid ) );

    // name: the block's display name, which the island's ore discovery lists carry.
    struct BaseBlockType
    {
        LocaString name;
        uint32_t reserved;  // 0; keeps the table's layout
        uint8_t set;        // the block set the type belongs to
        uint8_t flags;  // BlockTypeDataFlags bits
        float growSpeedModifier;
        ResourceReference material;  // none on the server
    };
    static_assert( sizeof( BaseBlockType ) == 24u && offsetof( BaseBlockType, name ) == 0u &&
                   offsetof( BaseBlockType, set ) == 8u &&
                   offsetof( BaseBlockType, flags ) == 9u && offsetof( BaseBlockType, growSpeedModifier ) == 12u &&
                   offsetof( BaseBlockType, material ) == 16u );
    QUOR_REFLECT_STRUCT( BaseBlockType, QUOR_MEMBER( name ), QUOR_MEMBER( set ),
                         QUOR_MEMBER_AS( flags, getReflectionType< BlockTypeDataFlags >() ),
                         QUOR_MEMBER( growSpeedModifier ),
                         QUOR_MEMBER_AS( material, &ReflectionType_MaterialReference ) );

    struct ServerBlockType : BaseBlockType
    {
        ImpactDescriptionGenericResourceHandle impactDescription;
        uint32_t dropTableCrc;  // the loot drop table of mining it; 0 none
        const char* pDbgName;
    };
    static_assert( sizeof( ServerBlockType ) == 48u );
    QUOR_REFLECT_STRUCT_WITH( ServerBlockType, QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BaseBlockType >() ),
                              QUOR_MEMBER( impactDescription ), QUOR_MEMBER_AS( dropTableCrc, &ReflectionType_crc32 ),
                              QUOR_MEMBER( pDbgName ) );
    static_assert( getReflectionType< ServerBlockType >()->pMembers[ 0 ].offset == 24u &&
                   getReflectionType< ServerBlockType >()->pMembers[ 1 ].offset == 32u &&
                   getReflectionType< ServerBlockType >()->pMembers[ 2 ].offset == 40u );

    // Indexed by block type (the voxel's value).
    struct ServerBlockTypes
    {
        ds::DynamicArray< uint8_t > oreDistributionWhiteList;  // voxel types among which a deposit may sit
        ServerBlockType types[ BlockTypeCount ];
    };
    static_assert( sizeof( ServerBlockTypes ) == 16u + 48u * 256u );
    QUOR_REFLECT_STRUCT_WITH( ServerBlockTypes, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ServerBlockTypesResourceType ),
                              QUOR_MEMBER( oreDistributionWhiteList ), QUOR_MEMBER( types ) );
    static_assert( getReflectionType< ServerBlockTypes >()->pMembers[ 1 ].offset == 16u );

    // The flag byte of every block type, by block type: the table voxel edits and fluid displacement read. All 0
    // without a block type table, so that no voxel displaces fluid.
    inline void fillBlockTypeFlags( uint8_t ( &flags )[ BlockTypeCount ], const ServerBlockTypes* pBlockTypes )
    {
        for( uint32_t type = 0u; type < BlockTypeCount; ++type )
        {
            flags[ type ] = pBlockTypes != nullptr ? pBlockTypes->types[ type ].flags : 0u;
        }
    }

    // name: the ore's display name, which the island's ore discovery lists carry.
    struct ServerOreType
    {
        uint32_t dropTableCrc;
        LocaString name;
        ImpactDescriptionGenericResourceHandle impactDescription;
        const char* pDbgName;
    };
    static_assert( sizeof( ServerOreType ) == 24u && offsetof( ServerOreType, name ) == 4u &&
                   offsetof( ServerOreType, impactDescription ) == 8u );
    QUOR_REFLECT_STRUCT( ServerOreType, QUOR_MEMBER_AS( dropTableCrc, &ReflectionType_crc32 ), QUOR_MEMBER( name ),
                         QUOR_MEMBER( impactDescription ), QUOR_MEMBER( pDbgName ) );

    // Indexed by ore type.
    struct ServerOreTypes
    {
        ServerOreType types[ OreTypeCount ];
    };
    static_assert( sizeof( ServerOreTypes ) == 24u * 16u );
    QUOR_REFLECT_STRUCT_WITH( ServerOreTypes, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ServerOreTypesResourceType ),
                              QUOR_MEMBER( types ) );

    struct ToolEfficiencyEntry
    {
        ItemId itemId;
        float efficiency;
    };
    static_assert( sizeof( ToolEfficiencyEntry ) == 8u );
    QUOR_REFLECT_STRUCT( ToolEfficiencyEntry, QUOR_MEMBER_AS( itemId, &ReflectionType_crc32 ),
                         QUOR_MEMBER( efficiency ) );

    struct BaseEfficiencyEntry
    {
        ds::DynamicArray< ToolEfficiencyEntry > tools;
        float defaultEfficiency;
    };
    static_assert( sizeof( BaseEfficiencyEntry ) == 24u && offsetof( BaseEfficiencyEntry, defaultEfficiency ) == 16u );
    QUOR_REFLECT_STRUCT( BaseEfficiencyEntry, QUOR_MEMBER( tools ), QUOR_MEMBER( defaultEfficiency ) );

    // The derived entries keep their key behind the base's 24 bytes.
    struct BlockEfficiencyEntry : BaseEfficiencyEntry
    {
        uint8_t voxelType;
    };
    struct OreEfficiencyEntry : BaseEfficiencyEntry
    {
        uint8_t oreType;
    };
    struct PropEfficiencyEntry : BaseEfficiencyEntry
    {
        TemplateCRC templateCrc;
    };
    static_assert( sizeof( BlockEfficiencyEntry ) == 32u && sizeof( OreEfficiencyEntry ) == 32u &&
                   sizeof( PropEfficiencyEntry ) == 32u );
    QUOR_REFLECT_STRUCT_WITH( BlockEfficiencyEntry,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BaseEfficiencyEntry >() ),
                              QUOR_MEMBER( voxelType ) );
    QUOR_REFLECT_STRUCT_WITH( OreEfficiencyEntry,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BaseEfficiencyEntry >() ),
                              QUOR_MEMBER( oreType ) );
    QUOR_REFLECT_STRUCT_WITH( PropEfficiencyEntry,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BaseEfficiencyEntry >() ),
                              QUOR_MEMBER_AS( templateCrc, &ReflectionType_TemplateCRC ) );
    static_assert( getReflectionType< BlockEfficiencyEntry >()->pMembers[ 0 ].offset == 24u &&
                   getReflectionType< PropEfficiencyEntry >()->pMembers[ 0 ].offset == 24u );

    // Each list is sorted by its key so that it can be searched by halving.
    struct MiningEfficiencyTable
    {
        ds::DynamicArray< BlockEfficiencyEntry > blockEntries;
        ds::DynamicArray< OreEfficiencyEntry > oreEntries;
        ds::DynamicArray< PropEfficiencyEntry > propEntries;
        ItemId defaultItemId;
    };
    static_assert( sizeof( MiningEfficiencyTable ) == 56u && offsetof( MiningEfficiencyTable, defaultItemId ) == 48u );
    QUOR_REFLECT_STRUCT_WITH( MiningEfficiencyTable,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = MiningEfficiencyTableResourceType ),
                              QUOR_MEMBER( blockEntries ), QUOR_MEMBER( oreEntries ), QUOR_MEMBER( propEntries ),
                              QUOR_MEMBER_AS( defaultItemId, &ReflectionType_crc32 ) );

    QUOR_GAME_DATA_HANDLE( ServerBlockTypes, ServerBlockTypesResourceType );
    QUOR_GAME_DATA_HANDLE( ServerOreTypes, ServerOreTypesResourceType );
    QUOR_GAME_DATA_HANDLE( MiningEfficiencyTable, MiningEfficiencyTableResourceType );
}  // namespace quor
