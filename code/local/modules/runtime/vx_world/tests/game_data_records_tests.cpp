// The game data records as their readers see them: one reflected description per record, whose size and member
// offsets packages are built against, and the generic resource type table that names them by code.
#include "vx_world/sources/global/server_bundle.h"
#include "vx_world/sources/global/vx_world_reflection.h"

#include "dataschema/sources/global/generic_resource_types.h"
#include "dataschema/sources/global/reflection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // One expected member offset, in bytes from the start of the record.
        struct MemberOffset
        {
            const char* pName;
            uint32_t offset;
        };

        // The expected reflected size of one record type, looked up by its reflected name,
        // together with a chosen subset of its member offsets.
        struct RecordLayout
        {
            const char* pTypeName;
            uint32_t size;
            std::vector< MemberOffset > members;  // a selection; base members are looked up in the base
        };

        // Looks the member up first in the type and then in each base type in turn, nearest first.
        // Returns null when no type in the chain has a member of that name.
        const ReflectionMember* findMemberAlongBases( const ReflectionType* pType, const char* pName )
        {
            for( ; pType != nullptr; pType = pType->pBaseType )
            {
                if( const ReflectionMember* pMember = findReflectionMember( pType, pName ) )
                {
                    return pMember;
                }
            }
            return nullptr;
        }
    }

    TEST( GameDataRecords, ReflectedLayoutsHaveTheSizesAndOffsetsPackagesAreBuiltAgainst )
    {
        // The call must succeed in each test, including when an earlier test in the same process
        // already registered the types.
        ASSERT_TRUE( registerVxWorldReflectionTypes() );
        // Sizes and offsets are checked against these literal numbers. Derived records list their
        // own members after the base: EntityQuantityDistributionDefinition's minCount sits at 40,
        // the size of EntityDistributionDefinition. ServerBlockTypes' 12304 bytes are the 16 bytes
        // before types plus 256 ServerBlockType records of 48 bytes. ServerOreTypes' 384 bytes
        // hold 16 ServerOreType records of 24 bytes.
        const RecordLayout layouts[] = {
            { "ServerIslandTheme",
              216u,
              { { "sunAngle", 0u }, { "lockDownDayTime", 4u }, { "dayTime", 8u }, { "dayNightRatio", 12u },
                { "defaultQuests", 16u }, { "generationConfigs", 32u }, { "ambiencePropSpawnConfigs", 48u },
                { "propSpawnConfigs", 64u }, { "enemySpawnConfigs", 80u }, { "landingPadSpawnDefinition", 96u },
                { "oreTypeDefinitions", 136u }, { "blockTypeDefinitions", 152u }, { "gravityConfig", 168u },
                { "overridePortalEntityCRC", 204u }, { "overrideActivePortalEntityCRC", 208u },
                { "overrideUnlockItemId", 212u } } },
            { "IslandGenerationConfig",
              56u,
              { { "templateId", 0u },
                { "generationParametersSmallWorld", 8u },
                { "generationParametersLargeWorld", 24u },
                { "generationParametersDebris", 40u } } },
            { "IslandGenerationParametersEntry", 16u, { { "isUnique", 0u }, { "parameters", 8u } } },
            { "EntityDistributionDefinition",
              40u,
              { { "entityPool", 0u }, { "distributionScheme", 24u }, { "avoidIslandBorders", 28u },
                { "avoidSubterrain", 29u }, { "distributionType", 32u } } },
            { "EntityQuantityDistributionDefinition", 48u, { { "minCount", 40u }, { "maxCount", 44u } } },
            { "EntityDensityDistributionDefinition", 48u, { { "minDensity", 40u }, { "maxDensity", 44u } } },
            { "BlockTypeDefinition", 24u, { { "distributionConfigs", 0u }, { "voxelType", 16u }, { "doNotOverride", 17u } } },
            { "OreTypeDefinition", 32u, { { "oreType", 24u } } },
            { "BlockDistributionConfig", 24u, { { "templateMask", 0u }, { "distributionDefinitions", 8u } } },
            { "BlockDistributionDefinition",
              20u,
              { { "depositShape", 8u }, { "blocksPerOre", 12u }, { "minDepositSize", 14u }, { "maxDepositSize", 16u } } },
            { "GravityConfig", 36u, { { "playerGravity", 0u }, { "enemyMaxFallVelocity", 32u } } },
            { "EnemySpawnConfig",
              184u,
              { { "entityPools", 8u }, { "areaSpawnDefinitions", 24u }, { "nightEnemySpawnDefinition", 152u } } },
            { "ServerBlockTypes", 12304u, { { "oreDistributionWhiteList", 0u }, { "types", 16u } } },
            { "ServerBlockType",
              48u,
              { { "name", 0u }, { "set", 8u }, { "flags", 9u }, { "growSpeedModifier", 12u }, { "material", 16u },
                { "impactDescription", 24u }, { "dropTableCrc", 32u }, { "pDbgName", 40u } } },
            { "ServerOreTypes", 384u, { { "types", 0u } } },
            { "ServerOreType",
              24u,
              { { "dropTableCrc", 0u }, { "name", 4u }, { "impactDescription", 8u }, { "pDbgName", 16u } } },
            { "MiningEfficiencyTable",
              56u,
              { { "blockEntries", 0u }, { "oreEntries", 16u }, { "propEntries", 32u }, { "defaultItemId", 48u } } },
            { "BlockEfficiencyEntry", 32u, { { "tools", 0u }, { "defaultEfficiency", 16u }, { "voxelType", 24u } } },
            { "DungeonDefinition",
              152u,
              { { "distributionScheme", 24u }, { "avoidSubterrain", 28u }, { "maxChamberCount", 32u },
                { "integrateDungeon", 48u }, { "dungeonEntrances", 104u }, { "maxEntranceRadius", 120u },
                { "dungeonBasement", 128u }, { "dungeonSpecialDeadEndPools", 136u } } },
            { "ServerIslandUniverse", 16u, { { "islandPlanetInfoPointers", 0u } } },
            { "IslandPlanetInfo", 24u, { { "clusterHandles", 8u } } },
            { "IslandCluster", 112u, { { "islands", 88u } } },
            { "IslandClusterNode",
              216u,
              { { "canPlayersModifyWorld", 4u }, { "islandThemeCRC", 16u }, { "islandTemplateId", 20u } } },
            { "ItemSellValue", 12u, { { "itemId", 0u }, { "sellValue", 4u }, { "buyValue", 8u } } },
            { "ServerItemInfo",
              248u,
              { { "itemId", 0u },
                { "name", 8u },
                { "maxStackSize", 24u },
                { "spawnInfos", 32u },
                { "itemUsageRequirements", 48u },
                { "recipeReference", 80u },
                { "checkImpact", 96u },
                { "collectImpact", 104u },
                { "primaryActionDescription", 112u } } },
            { "ItemUsageRequirements", 32u, { { "characterClassRequirements", 0u }, { "attributeRequirements", 16u } } },
            { "RecipeReference", 16u, { { "recipeId", 0u }, { "dbgString", 8u } } },
            { "ItemSpawnInfo", 48u, { { "typeId", 0u }, { "entityTemplate", 4u }, { "equipmentSlotMask", 8u }, { "voxelType", 10u },
                                      { "equipImpact", 16u }, { "hideModelSlotMask", 24u }, { "hideInFirstPerson", 26u },
                                      { "showMannequinBodyPart", 27u }, { "rndPropRotation", 28u },
                                      { "isPropLargerThanVoxel", 29u } } },
            { "BaseItemAttackDescription",
              136u,
              { { "combatAction", 0u }, { "blockingTime", 48u }, { "evadeOffsetTime", 52u },
                { "resetBlockingTimeOnRelease", 56u }, { "canMoveWhileBlocking", 57u }, { "moveSpeedModifier", 60u },
                { "actionTime", 64u }, { "defaultSnapTargetType", 68u }, { "softLockSnapTargetType", 72u },
                { "hardLockSnapTargetType", 76u }, { "specialAttackTypeId", 80u }, { "followThroughData", 84u },
                { "leapData", 96u }, { "rocketJumpData", 116u }, { "teleportData", 128u } } },
            { "ItemTeleportData", 1u, {} },
            { "CombatActionConfig", 48u, { { "checkImpact", 0u }, { "sequenceData", 8u }, { "name", 40u } } },
            { "Sequence", 32u, { { "events", 0u }, { "length", 16u }, { "dbgDescription", 24u } } },
            { "StartImpactSequenceEvent", 16u, { { "impactHandle", 8u } } },
            { "ServerItemRegistry", 16u, { { "items", 0u } } },
            { "CharacterCustomizationRegistryData", 80u, { { "customizationColors", 0u }, { "characterClasses", 64u } } },
            { "CustomizationElementResourceLink",
              16u,
              { { "customizationElementCRC", 0u }, { "oldSaveGameCRC", 4u }, { "resourceRef", 8u } } },
            { "LuaObject", 24u, { { "byteCode", 0u }, { "sourceFilename", 16u } } },
            { "DamageSchoolMap", 64u, { { "elementTypes", 0u }, { "entries", 48u } } },
            { "ServerIslandThemeData", 20u, { { "islandTheme", 0u }, { "portalEntity", 12u }, { "activePortalEntity", 16u } } },
            { "LootDropTableReference", 24u, { { "dropTablePointer", 0u }, { "dropTableCrc", 8u }, { "dbgString", 16u } } },
            { "ClientServerBundle",
              144u,
              { { "worldEvents", 0u }, { "islandThemes", 16u }, { "itemSellValues", 32u },
                { "entityCreationParameterConfigHandle", 48u }, { "gameplayEvents", 56u }, { "luaLibrary", 64u },
                { "interactionTypes", 72u }, { "damageSchoolMap", 80u } } },
            { "ServerBundle",
              488u,
              { { "serverItemRegistry", 0u }, { "serverEntityTemplateRegistry", 8u },
                { "characterCustomizationRegistry", 16u }, { "playerEntityTemplate", 24u },
                { "serverIslandUniverse", 32u }, { "islandThemeData", 40u }, { "blockTypes", 56u },
                { "oreTypes", 64u }, { "miningEfficiencyTable", 72u }, { "itemCategoryNameMap", 80u },
                { "characterClasses", 96u }, { "questList", 112u }, { "serverRecipeRegistry", 128u },
                { "lootDropTables", 136u }, { "gameplayEventTypes", 152u }, { "fallbackLandingPadDungeon", 168u },
                { "fallbackPortalDungeon", 320u }, { "emotes", 472u } } },
            { "EmoteDefinition",
              24u,
              { { "locaName", 0u }, { "uiImage", 4u }, { "animationStateName", 8u }, { "animationTime", 16u } } },
        };
        for( const RecordLayout& layout : layouts )
        {
            // A missing type ends the test here, since the checks below would dereference null.
            const ReflectionType* pType = findReflectionTypeByName( layout.pTypeName );
            ASSERT_NE( nullptr, pType ) << layout.pTypeName;
            // Every listed record must be reflected as a struct, not as some other category.
            EXPECT_EQ( TypeCategory_Struct, getTypeCategory( pType ) ) << layout.pTypeName;
            EXPECT_EQ( layout.size, pType->size ) << layout.pTypeName;
            for( const MemberOffset& member : layout.members )
            {
                // The search walks the base chain, so a derived record can list members it
                // inherits.
                const ReflectionMember* pMember = findMemberAlongBases( pType, member.pName );
                // A missing member stops the test before its offset is read; the message names the
                // type and the member.
                ASSERT_NE( nullptr, pMember ) << layout.pTypeName << "::" << member.pName;
                EXPECT_EQ( member.offset, pMember->offset ) << layout.pTypeName << "::" << member.pName;
            }
        }
    }

    TEST( GameDataRecords, TheGenericResourceTypeTableNamesTheRecordsByTheirCodes )
    {
        ASSERT_TRUE( registerVxWorldReflectionTypes() );
        // Each four-character code is paired with the full name of the record type it must resolve
        // to.
        const struct
        {
            const char* pCode;
            const char* pTypeName;
        } codes[] = {
            { "SERB", "ServerBundle" },          { "CSRB", "ClientServerBundle" },
            { "SIUV", "ServerIslandUniverse" },  { "IPLI", "IslandPlanetInfo" },
            { "ICLS", "IslandCluster" },         { "SIST", "ServerIslandTheme" },
            { "SBLT", "ServerBlockTypes" },      { "VXSO", "ServerOreTypes" },
            { "PMET", "MiningEfficiencyTable" }, { "SIRG", "ServerItemRegistry" },
            { "SITI", "ServerItemInfo" },        { "CCRR", "CharacterCustomizationRegistryData" },
            { "VXCC", "CustomizationColor" },    { "CCRT", "CharacterClass" },
            { "LUAO", "LuaObject" },             { "GPEV", "GameplayEvents" },
            { "VXIT", "InteractionTypes" },      { "SRRG", "ServerRecipeRegistry" },
            { "IGPA", "IslandGenerationParameters" },
        };
        for( const auto& code : codes )
        {
            // Packs the four characters into the 32-bit resource type code used for the lookup.
            const uint32_t fourcc = makeResourceType( code.pCode[ 0 ], code.pCode[ 1 ], code.pCode[ 2 ], code.pCode[ 3 ] );
            const ReflectionType* pType = findResourceReflectionType( fourcc );
            ASSERT_NE( nullptr, pType ) << code.pCode;
            // The code must find the named type, and the type must map back to the same code, so
            // the table works in both directions.
            EXPECT_STREQ( code.pTypeName, pType->pFullName ) << code.pCode;
            EXPECT_EQ( fourcc, getResourceTypeFourcc( pType ) ) << code.pCode;
        }
        // After registration, no two types in the reflection index may share a name or a
        // signature.
        const ReflectionIndexStatistics statistics = getReflectionIndexStatistics();
        EXPECT_EQ( 0u, statistics.duplicateNameCount );
        EXPECT_EQ( 0u, statistics.duplicateSignatureCount );
    }

    TEST( GameDataRecords, LookupsAnswerNullForWhatTheDataDoesNotHold )
    {
        // A zero-initialised bundle whose only content is the gameplay event type list.
        ServerBundle bundle = {};
        const uint32_t types[] = { 3u, 9u, 40u };
        // The list is set as a pointer and a count over the local array.
        bundle.gameplayEventTypes = { const_cast< uint32_t* >( types ), 3u };
        for( uint32_t type : types )
        {
            EXPECT_TRUE( ServerBundle::isKnownGameplayEventType( &bundle, type ) ) << type;
        }
        // Values below the listed ones (0), between them (4), above them (41) and the all-ones
        // value are all unknown.
        for( uint32_t type : { 0u, 4u, 41u, 0xFFFFFFFFu } )
        {
            EXPECT_FALSE( ServerBundle::isKnownGameplayEventType( &bundle, type ) ) << type;
        }
        // Without theme data in the bundle, the theme lookup answers null, and a null universe
        // gives no planet info.
        EXPECT_EQ( nullptr, ServerBundle::findIslandThemeData( &bundle, 1u ) );
        EXPECT_EQ( nullptr, ServerIslandUniverse::getPlanetInfo( nullptr, 0u ) );

        // A distribution record is only handed out when it lies wholly inside its block.
        alignas( 8 ) uint8_t block[ 48 ] = {};
        // Base records are 40 bytes, the reflected size of EntityDistributionDefinition, in a
        // 48-byte block. Offset 0 ends at 40 and offset 8 ends at 48, so both lie inside. Offset
        // 16 would end at 56 and offset 48 at 88, so both are refused. Index 4 lies past the four
        // offsets and also gives null.
        const uint32_t offsets[] = { 0u, 8u, 16u, 48u };
        EntityDistributionDefinitionList list = {};
        list.definitions = { block, 48u };
        list.offsets = { const_cast< uint32_t* >( offsets ), 4u };
        // The first definition is the block's own address.
        EXPECT_EQ( reinterpret_cast< const EntityDistributionDefinition* >( block ), list.getDefinition( 0u ) );
        EXPECT_NE( nullptr, list.getDefinition( 1u ) );
        EXPECT_EQ( nullptr, list.getDefinition( 2u ) );
        EXPECT_EQ( nullptr, list.getDefinition( 3u ) );
        EXPECT_EQ( nullptr, list.getDefinition( 4u ) );

        // Its derived part too: a quantity record (48 bytes) whose counts would lie past a 40-byte block is not
        // handed out, a place-once record of the same bytes is.
        alignas( 8 ) uint8_t shortBlock[ 40 ] = {};
        const uint32_t first[] = { 0u };
        list.definitions = { shortBlock, 40u };
        list.offsets = { const_cast< uint32_t* >( first ), 1u };
        // The record's distributionType selects the derived layout, and with it the size the
        // bounds check uses.
        reinterpret_cast< EntityDistributionDefinition* >( shortBlock )->distributionType =
            EntityQuantityDistributionDefinitionSignatureCrc;
        // A quantity record needs 48 bytes, 8 more than the block holds.
        EXPECT_EQ( nullptr, list.getDefinition( 0u ) );
        reinterpret_cast< EntityDistributionDefinition* >( shortBlock )->distributionType =
            EntityPlaceOnceDistributionDefinitionSignatureCrc;
        // A place-once record fits in the 40 bytes, so the same bytes are handed out.
        EXPECT_NE( nullptr, list.getDefinition( 0u ) );
    }

    // The byte table voxel edits read: each block type's flags at its index, all 0 without a table.
    TEST( GameDataRecords, TheBlockTypeFlagTableHoldsEachTypesFlagsAtItsIndex )
    {
        // make_unique value-initialises the table, so every flag not set below starts at 0.
        std::unique_ptr< ServerBlockTypes > pTypes = std::make_unique< ServerBlockTypes >();
        pTypes->types[ 0 ].flags = 0u;
        pTypes->types[ 3 ].flags = uint8_t( BlockTypeDataFlags_Collision | BlockTypeDataFlags_DisplacesFluid );
        pTypes->types[ 255 ].flags = uint8_t( BlockTypeDataFlags_IsOreBlock );
        uint8_t flags[ BlockTypeCount ];
        // Filling the output with 0xee first makes any entry that fillBlockTypeFlags leaves
        // unwritten show up as a mismatch.
        memset( flags, 0xee, sizeof( flags ) );
        // Copies the flags byte of each type into the output at that type's index.
        fillBlockTypeFlags( flags, pTypes.get() );
        for( uint32_t type = 0u; type < BlockTypeCount; ++type )
        {
            // Every index is compared, including the first and last types and the untouched zero
            // entries.
            EXPECT_EQ( pTypes->types[ type ].flags, flags[ type ] ) << type;
        }
        // Without a table, every entry is zeroed, overwriting the flags written above.
        fillBlockTypeFlags( flags, nullptr );
        for( uint32_t type = 0u; type < BlockTypeCount; ++type )
        {
            EXPECT_EQ( 0u, flags[ type ] ) << type;
        }
    }
}
