/*
 * Maps each generic resource four-character code to the reflection record of its struct. A
 * constexpr table pairs codes with full type names, and compile-time checks enforce its length and
 * its strictly ascending order. On first use, ResolvedTable looks every name up through
 * findReflectionTypeByName and caches the pairs in a function-local static.
 * getGenericResourceTypeTable hands out that cached array, and findResourceReflectionType
 * binary-searches it by code, so both depend on the order the static_asserts enforce.
 */
#include "dataschema/sources/global/generic_resource_types.h"

#include "dataschema/sources/global/reflection.h"

#include <algorithm>

namespace quor
{
    namespace
    {
        // Packs the first character into the lowest byte, so makeFourcc( "ABCD" ) is 0x44434241.
        constexpr uint32_t makeFourcc( const char ( &text )[ 5 ] )
        {
            // Each char goes through uint8_t first so that a byte above 0x7f is not sign-extended
            // into the higher bytes.
            return uint32_t( uint8_t( text[ 0 ] ) ) | ( uint32_t( uint8_t( text[ 1 ] ) ) << 8u ) |
                   ( uint32_t( uint8_t( text[ 2 ] ) ) << 16u ) | ( uint32_t( uint8_t( text[ 3 ] ) ) << 24u );
        }

        // A code and the full reflection name to resolve for it; the name must match a record's
        // pFullName exactly, "Scope::" prefix included, because lookups go by full name and are
        // case-sensitive.
        struct GenericResourceTypeName
        {
            uint32_t typeCode;
            const char* pFullName;
        };

        // Must stay strictly ascending by packed value. The fourth character lands in the top
        // byte, so entries order by their last character first, then the third, not
        // alphabetically. A new entry goes at its numeric position, and GenericResourceTypeCount
        // must grow with it.
        constexpr GenericResourceTypeName s_genericResourceTypeNames[] = {
            { makeFourcc( "BTDA" ), "BehaviorTree" },
            { makeFourcc( "IGPA" ), "IslandGenerationParameters" },
            { makeFourcc( "SVDB" ), "SellValuesDB" },
            { makeFourcc( "DERB" ), "DungeonEditorBundle" },
            { makeFourcc( "SERB" ), "ServerBundle" },
            { makeFourcc( "CSRB" ), "ClientServerBundle" },
            { makeFourcc( "VXCC" ), "CustomizationColor" },
            { makeFourcc( "UIFC" ), "UiFontCollection" },
            { makeFourcc( "SQNC" ), "Sequence" },
            { makeFourcc( "ECPC" ), "EntityCreationParameterConfig" },
            { makeFourcc( "VTAD" ), "VoxelTileAtlasDefinition" },
            { makeFourcc( "DUCD" ), "DungeonChamberDefinition" },
            { makeFourcc( "PEDD" ), "ParticleEffectDefinition" },
            { makeFourcc( "WEED" ), "VoxelWeedDefinition" },
            { makeFourcc( "VXED" ), "EffectDecisionTree" },
            { makeFourcc( "PEMD" ), "ParticleEmitterDefinition" },
            { makeFourcc( "PARD" ), "ParticleDefinition" },
            { makeFourcc( "VTSD" ), "VoxelTileSetDefinition" },
            { makeFourcc( "GEVD" ), "GameplayEffectEventDataDescription" },
            { makeFourcc( "CITE" ), "CreativeIslandTemplates" },
            { makeFourcc( "CQUE" ), "QuestUiData" },
            { makeFourcc( "SQUE" ), "Quest" },
            { makeFourcc( "IAWE" ), "ItemAwesomeness" },
            { makeFourcc( "SDEF" ), "sound::SoundDefinition" },
            { makeFourcc( "SIRG" ), "ServerItemRegistry" },
            { makeFourcc( "CQRG" ), "ClientQuestRegistry" },
            { makeFourcc( "SQRG" ), "ServerQuestRegistry" },
            { makeFourcc( "SRRG" ), "ServerRecipeRegistry" },
            { makeFourcc( "SKYG" ), "SkyGradientData" },
            { makeFourcc( "DUCH" ), "DungeonChamber" },
            { makeFourcc( "IPLI" ), "IslandPlanetInfo" },
            { makeFourcc( "CITI" ), "ClientItemInfo" },
            { makeFourcc( "SITI" ), "ServerItemInfo" },
            { makeFourcc( "VXGK" ), "GameColorHandle" },
            { makeFourcc( "SBNK" ), "sound::SoundBankData" },
            { makeFourcc( "CIPL" ), "ClientIslandPlanet" },
            { makeFourcc( "IITL" ), "ItemInfoTagsList" },
            { makeFourcc( "VXCM" ), "CustomizationModel" },
            { makeFourcc( "VXGM" ), "GameplayMaterials" },
            { makeFourcc( "DUEN" ), "DungeonEntrances" },
            { makeFourcc( "LUAO" ), "LuaObject" },
            { makeFourcc( "VXCO" ), "ClientOreTypes" },
            { makeFourcc( "VXSO" ), "ServerOreTypes" },
            { makeFourcc( "RECP" ), "Recipe" },
            { makeFourcc( "CRCP" ), "ClientRecipe" },
            { makeFourcc( "SRCP" ), "ServerRecipe" },
            { makeFourcc( "VXCP" ), "ContentPackages" },
            { makeFourcc( "VXEP" ), "EffectPackage" },
            { makeFourcc( "ETBR" ), "EntityTemplateBase" },
            { makeFourcc( "IRCR" ), "ItemRenderConfigs" },
            { makeFourcc( "ETCR" ), "EntityTemplateClient" },
            { makeFourcc( "LSDR" ), "LightSetupData" },
            { makeFourcc( "ANGR" ), "AnimationGraphResource" },
            { makeFourcc( "CCRR" ), "CharacterCustomizationRegistryData" },
            { makeFourcc( "ETRR" ), "EntityTemplateRegistryData" },
            { makeFourcc( "ETSR" ), "EntityTemplateServer" },
            { makeFourcc( "MATR" ), "BaseMaterialData" },
            { makeFourcc( "PETR" ), "PreloadedEntityTemplateRegistry" },
            { makeFourcc( "ATTR" ), "AttributeDecleration" },
            { makeFourcc( "DUBS" ), "DungeonBasementDefinition" },
            { makeFourcc( "VXCS" ), "CraftingStationTypes" },
            { makeFourcc( "ICLS" ), "IslandCluster" },
            { makeFourcc( "VXBT" ), "BaseBlockTypes" },
            { makeFourcc( "VXCT" ), "CustomizationTexture" },
            { makeFourcc( "LODT" ), "LootDropTable" },
            { makeFourcc( "PMET" ), "MiningEfficiencyTable" },
            { makeFourcc( "UIFT" ), "UiFont" },
            { makeFourcc( "VXIT" ), "InteractionTypes" },
            { makeFourcc( "CBLT" ), "ClientBlockTypes" },
            { makeFourcc( "SBLT" ), "ServerBlockTypes" },
            { makeFourcc( "VXOT" ), "BaseOreTypes" },
            { makeFourcc( "CCRT" ), "CharacterClass" },
            { makeFourcc( "IDRT" ), "ImpactDescription" },
            { makeFourcc( "WERT" ), "WorldEvent" },
            { makeFourcc( "CIST" ), "ClientIslandTheme" },
            { makeFourcc( "SIST" ), "ServerIslandTheme" },
            { makeFourcc( "SLST" ), "SoundList" },
            { makeFourcc( "GPEV" ), "GameplayEvents" },
            { makeFourcc( "CIUV" ), "ClientIslandUniverse" },
            { makeFourcc( "SIUV" ), "ServerIslandUniverse" },
        };
        // Fails the build when an entry is added or removed without changing
        // GenericResourceTypeCount in the header.
        static_assert( sizeof( s_genericResourceTypeNames ) / sizeof( s_genericResourceTypeNames[ 0 ] ) ==
                       GenericResourceTypeCount );

        constexpr bool isSortedByCode()
        {
            for( uint64_t index = 1u; index < GenericResourceTypeCount; ++index )
            {
                // Using >= instead of > also rejects a repeated code, which the lower_bound search
                // would resolve to the first of the two entries only.
                if( s_genericResourceTypeNames[ index - 1u ].typeCode >= s_genericResourceTypeNames[ index ].typeCode )
                {
                    return false;
                }
            }
            return true;
        }
        // Searched by binary search.
        static_assert( isSortedByCode() );

        // The codes with their resolved records, in the name table's order, so this array keeps
        // the ascending order the binary search needs.
        struct ResolvedTable
        {
            GenericResourceTypeEntry entries[ GenericResourceTypeCount ];

            ResolvedTable()
            {
                for( uint64_t index = 0u; index < GenericResourceTypeCount; ++index )
                {
                    // pType stays null when no registered record has that full name; the entry is
                    // still kept so positions match the name table.
                    entries[ index ] = GenericResourceTypeEntry{
                        s_genericResourceTypeNames[ index ].typeCode,
                        findReflectionTypeByName( s_genericResourceTypeNames[ index ].pFullName ) };
                }
            }
        };

        const ResolvedTable& getResolvedTable()
        {
            // Built on the first call, which also runs a reflection lookup, and C++ makes this
            // initialization thread-safe. Records are resolved only once, so a type table
            // registered after that call leaves its entries null here.
            static const ResolvedTable s_table;
            return s_table;
        }
    }

    GenericResourceTypeTable getGenericResourceTypeTable()
    {
        // entrySize lets callers step through entries by bytes; the pointer refers to the static
        // table and stays valid for the program's life.
        return GenericResourceTypeTable{ getResolvedTable().entries, GenericResourceTypeCount,
                                         sizeof( GenericResourceTypeEntry ) };
    }

    const ReflectionType* findResourceReflectionType( uint32_t fourcc )
    {
        const GenericResourceTypeEntry* pBegin = getResolvedTable().entries;
        const GenericResourceTypeEntry* pEnd = pBegin + GenericResourceTypeCount;
        // lower_bound returns the first entry whose code is not less than fourcc. A code lying
        // between two entries yields the higher entry, and one above every code yields pEnd.
        const GenericResourceTypeEntry* pFound =
            std::lower_bound( pBegin, pEnd, fourcc,
                              []( const GenericResourceTypeEntry& entry, uint32_t code ) { return entry.typeCode < code; } );
        // Both checks are needed for those two cases; a matched code whose name resolved to no
        // record still answers null.
        return pFound != pEnd && pFound->typeCode == fourcc ? pFound->pType : nullptr;
    }
}
