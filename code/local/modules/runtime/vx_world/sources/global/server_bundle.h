#pragma once

// The two bundles of the game data that start-up loads, and the records they hold that no other module owns:
// the client-server bundle ("CSRB": world events, theme availability, sell values, creation parameters, gameplay
// events, the script library, interaction types, damage schools) and the server bundle ("SERB": item registry,
// entity templates, customisation, the island universe, themes, block and ore types, mining, item categories,
// character classes, quests, recipes, loot tables, gameplay event types, the fallback dungeons and the emotes).

#include "base/sources/global/guid.h"
#include "vx_world/sources/global/block_types.h"
#include "vx_world/sources/global/blocking_config.h"
#include "vx_world/sources/global/dungeon_definition.h"
#include "vx_world/sources/global/emote_definition.h"
#include "vx_world/sources/global/game_data_handles.h"
#include "vx_world/sources/global/island_header.h"
#include "vx_world/sources/global/island_layout.h"
#include "vx_world/sources/global/island_theme.h"
#include "vx_world/sources/global/item_attack.h"
#include "vx_world/sources/global/loot_drop_table.h"
#include "vx_world/sources/global/recipe_data.h"
#include "vx_world/sources/global/world_event.h"

#include "entity/sources/global/entity_reflection.h"
#include "resource/sources/global/resource_reflection.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    constexpr uint32_t ServerBundleResourceType = makeResourceType( 'S', 'E', 'R', 'B' );
    constexpr uint32_t ClientServerBundleResourceType = makeResourceType( 'C', 'S', 'R', 'B' );
    constexpr uint32_t ServerIslandUniverseResourceType = makeResourceType( 'S', 'I', 'U', 'V' );
    constexpr uint32_t ServerItemRegistryResourceType = makeResourceType( 'S', 'I', 'R', 'G' );
    constexpr uint32_t ServerItemInfoResourceType = makeResourceType( 'S', 'I', 'T', 'I' );
    constexpr uint32_t CharacterCustomizationRegistryResourceType = makeResourceType( 'C', 'C', 'R', 'R' );
    constexpr uint32_t CustomizationColorResourceType = makeResourceType( 'V', 'X', 'C', 'C' );
    constexpr uint32_t CharacterClassResourceType = makeResourceType( 'C', 'C', 'R', 'T' );
    constexpr uint32_t LuaObjectResourceType = makeResourceType( 'L', 'U', 'A', 'O' );
    constexpr uint32_t GameplayEventsResourceType = makeResourceType( 'G', 'P', 'E', 'V' );
    constexpr uint32_t InteractionTypesResourceType = makeResourceType( 'V', 'X', 'I', 'T' );
    constexpr uint32_t EntityCreationParameterConfigResourceType = makeResourceType( 'E', 'C', 'P', 'C' );
    constexpr uint32_t WorldEventResourceType = makeResourceType( 'W', 'E', 'R', 'T' );
    constexpr uint32_t QuestResourceType = makeResourceType( 'S', 'Q', 'U', 'E' );
    constexpr uint32_t ServerRecipeRegistryResourceType = makeResourceType( 'S', 'R', 'R', 'G' );

    // The names under which start-up finds the two bundles.
    constexpr const char* ClientServerBundleName = "clientserver_bundle.vxres";
    constexpr const char* ServerBundleName = "server_bundle.vxres";

    static_assert( WorldEventResourceType == WorldEventRecordResourceType );

    // Records whose layouts belong to modules still to come: quests.
    QUOR_OPAQUE_GAME_DATA_HANDLE( Quest, QuestResourceType );
    QUOR_GAME_DATA_HANDLE( LootDropTable, LootDropTableResourceType );

    QUOR_GAME_DATA_HANDLE( EntityTemplateRegistryData, EntityTemplateRegistryResourceType );
    QUOR_GAME_DATA_HANDLE( EntityCreationParameterConfig, EntityCreationParameterConfigResourceType );
    QUOR_GAME_DATA_HANDLE( IslandPlanetInfo, IslandPlanetInfoResourceType );

    // ---- the island universe ("SIUV"): the standard layout of every planet

    struct ServerIslandUniverse
    {
        ds::DynamicArray< IslandPlanetInfoGenericResourceHandle > islandPlanetInfoPointers;

        // The layout at the position, or null for a position or handle that leads nowhere.
        static const IslandPlanetInfo* getPlanetInfo( const ServerIslandUniverse* pUniverse, uint32_t index );
    };
    static_assert( sizeof( ServerIslandUniverse ) == 16u );
    QUOR_REFLECT_STRUCT_WITH( ServerIslandUniverse,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ServerIslandUniverseResourceType ),
                              QUOR_MEMBER( islandPlanetInfoPointers ) );
    QUOR_GAME_DATA_HANDLE( ServerIslandUniverse, ServerIslandUniverseResourceType );

    // ---- items ("SIRG", "SITI")

    struct BaseItemInfo
    {
        ItemId itemId;
        const char* name;
        StringId category;     // a key of the server bundle's item category name map
        StringId subcategory;
        uint16_t maxStackSize;
    };
    static_assert( sizeof( BaseItemInfo ) == 32u && offsetof( BaseItemInfo, name ) == 8u &&
                   offsetof( BaseItemInfo, category ) == 16u && offsetof( BaseItemInfo, subcategory ) == 20u &&
                   offsetof( BaseItemInfo, maxStackSize ) == 24u );
    QUOR_REFLECT_STRUCT( BaseItemInfo, QUOR_MEMBER_AS( itemId, &ReflectionType_ItemId ), QUOR_MEMBER( name ),
                         QUOR_MEMBER_AS( category, &ReflectionType_StringId ),
                         QUOR_MEMBER_AS( subcategory, &ReflectionType_StringId ), QUOR_MEMBER( maxStackSize ) );

    // What an item turns into besides a count in a slot: an entity of its own (an entity item, whose stack holds
    // that entity's id), or a piece of equipment. typeId names the kind (the signature CRC of the kind's record);
    // each entry holds the members of its kind and leaves the others 0.
    enum ItemSpawnInfoType : uint32_t
    {
        ItemSpawnInfoType_Pide = 0x8e9df415u,
        ItemSpawnInfoType_Equipment = 0x8a1e36b7u,
        ItemSpawnInfoType_Prop = 0xb600a9a8u,  // SpawnInfoProp: placed as the prop of the entity template
        ItemSpawnInfoType_Block = 0xf29fd9e1u,  // SpawnInfoBlock: placed as the block of voxelType
    };
    // One way to place a prop item: the prop's template and the blocking shape it would take, which must fit at
    // the spot (its flags also say on which kind of surface: bit 0 floor, 1 wall, 2 ceiling).
    struct PropSpawnInfo
    {
        TemplateCRC entityTemplate;
        WorldBlockingCommonInitData blockingConfig;
    };
    static_assert( sizeof( PropSpawnInfo ) == 32u && offsetof( PropSpawnInfo, blockingConfig ) == 8u );
    QUOR_REFLECT_STRUCT( PropSpawnInfo, QUOR_MEMBER_AS( entityTemplate, &ReflectionType_TemplateCRC ),
                         QUOR_MEMBER( blockingConfig ) );

    struct ItemSpawnInfo
    {
        uint32_t typeId;             // ItemSpawnInfoType
        TemplateCRC entityTemplate;  // the entity's template
        uint16_t equipmentSlotMask;  // equipment: bit n for EquipmentSlotType n
        uint8_t voxelType = 0u;      // block: the block type the item places
        // Equipment: the impact the equipped item runs (its configuration and attributes also serve the item's
        // attack check), and how clients show the wearer.
        ImpactDescriptionGenericResourceHandle equipImpact = {};
        uint16_t hideModelSlotMask = 0u;
        bool hideInFirstPerson = false;
        bool showMannequinBodyPart = false;
        // Prop: a random quarter turn on a floor or ceiling; the props to try in order (the first that fits is
        // placed).
        bool rndPropRotation = false;
        bool isPropLargerThanVoxel = false;
        ds::DynamicArray< const PropSpawnInfo > propSpawnInfo = { nullptr, 0u };
    };
    static_assert( sizeof( ItemSpawnInfo ) == 48u && offsetof( ItemSpawnInfo, entityTemplate ) == 4u &&
                   offsetof( ItemSpawnInfo, equipmentSlotMask ) == 8u && offsetof( ItemSpawnInfo, voxelType ) == 10u &&
                   offsetof( ItemSpawnInfo, equipImpact ) == 16u && offsetof( ItemSpawnInfo, hideModelSlotMask ) == 24u &&
                   offsetof( ItemSpawnInfo, hideInFirstPerson ) == 26u &&
                   offsetof( ItemSpawnInfo, showMannequinBodyPart ) == 27u &&
                   offsetof( ItemSpawnInfo, rndPropRotation ) == 28u &&
                   offsetof( ItemSpawnInfo, isPropLargerThanVoxel ) == 29u &&
                   offsetof( ItemSpawnInfo, propSpawnInfo ) == 32u );
    // An item's spawn infos; a search takes the first of the kind.
    using SpawnInfoArray = ds::DynamicArray< const ItemSpawnInfo >;
    QUOR_REFLECT_STRUCT( ItemSpawnInfo, QUOR_MEMBER( typeId ),
                         QUOR_MEMBER_AS( entityTemplate, &ReflectionType_TemplateCRC ),
                         QUOR_MEMBER( equipmentSlotMask ), QUOR_MEMBER( voxelType ), QUOR_MEMBER( equipImpact ),
                         QUOR_MEMBER( hideModelSlotMask ), QUOR_MEMBER( hideInFirstPerson ),
                         QUOR_MEMBER( showMannequinBodyPart ), QUOR_MEMBER( rndPropRotation ),
                         QUOR_MEMBER( isPropLargerThanVoxel ), QUOR_MEMBER( propSpawnInfo ) );

    // What an item asks of its user: one of the classes marked required (when any is), and a minimal value of
    // each listed attribute.
    struct CharacterClassOptionReference
    {
        uint32_t classOption;  // the class CRC
        const char* dbgString;
        bool isRequired;
    };
    static_assert( sizeof( CharacterClassOptionReference ) == 24u &&
                   offsetof( CharacterClassOptionReference, dbgString ) == 8u &&
                   offsetof( CharacterClassOptionReference, isRequired ) == 16u );
    QUOR_REFLECT_STRUCT( CharacterClassOptionReference, QUOR_MEMBER_AS( classOption, &ReflectionType_StringId ),
                         QUOR_MEMBER( dbgString ), QUOR_MEMBER( isRequired ) );

    struct AttributeRequirement
    {
        uint32_t attributeName;  // StringId
        uint32_t attributeLocaName;
        float minimalValue;
    };
    static_assert( sizeof( AttributeRequirement ) == 12u && offsetof( AttributeRequirement, minimalValue ) == 8u );
    QUOR_REFLECT_STRUCT( AttributeRequirement, QUOR_MEMBER_AS( attributeName, &ReflectionType_StringId ),
                         QUOR_MEMBER_AS( attributeLocaName, &ReflectionType_StringId ), QUOR_MEMBER( minimalValue ) );

    struct ItemUsageRequirements
    {
        ds::DynamicArray< const CharacterClassOptionReference > characterClassRequirements = { nullptr, 0u };
        ds::DynamicArray< const AttributeRequirement > attributeRequirements = { nullptr, 0u };
    };
    static_assert( sizeof( ItemUsageRequirements ) == 32u &&
                   offsetof( ItemUsageRequirements, attributeRequirements ) == 16u );
    QUOR_REFLECT_STRUCT( ItemUsageRequirements, QUOR_MEMBER( characterClassRequirements ),
                         QUOR_MEMBER( attributeRequirements ) );

    struct ServerItemInfo : BaseItemInfo
    {
        SpawnInfoArray spawnInfos;
        ItemUsageRequirements itemUsageRequirements;
        RecipeReference recipeReference;  // the recipe the item teaches or stands for; recipeId 0: none
        // Run when a player may pick the item up (user result: may it) and when it does (it moves the stack
        // into the player's inventory). None: anyone may, and nothing is collected.
        ImpactDescriptionGenericResourceHandle checkImpact;
        ImpactDescriptionGenericResourceHandle collectImpact;
        // The item's attack; an empty combat action sequence: it has none.
        BaseItemAttackDescription primaryActionDescription;

        // The first spawn info of the kind, or null.
        const ItemSpawnInfo* findSpawnInfo( uint32_t typeId ) const;
    };
    static_assert( sizeof( ServerItemInfo ) == 248u );
    QUOR_REFLECT_STRUCT_WITH( ServerItemInfo,
                              QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BaseItemInfo >(),
                                                   .resourceTypeFourcc = ServerItemInfoResourceType ),
                              QUOR_MEMBER( spawnInfos ), QUOR_MEMBER( itemUsageRequirements ),
                              QUOR_MEMBER( recipeReference ), QUOR_MEMBER( checkImpact ),
                              QUOR_MEMBER( collectImpact ), QUOR_MEMBER( primaryActionDescription ) );
    static_assert( getReflectionType< ServerItemInfo >()->pMembers[ 0 ].offset == 32u &&
                   getReflectionType< ServerItemInfo >()->pMembers[ 1 ].offset == 48u &&
                   getReflectionType< ServerItemInfo >()->pMembers[ 2 ].offset == 80u &&
                   getReflectionType< ServerItemInfo >()->pMembers[ 3 ].offset == 96u &&
                   getReflectionType< ServerItemInfo >()->pMembers[ 4 ].offset == 104u &&
                   getReflectionType< ServerItemInfo >()->pMembers[ 5 ].offset == 112u );

    // The items in registry order; an item's position is its ItemIndex.
    struct ServerItemRegistry
    {
        ds::DynamicArray< const ServerItemInfo* > items;

        // The item with the id, or null.
        static const ServerItemInfo* findItem( const ServerItemRegistry* pRegistry, ItemId itemId );
    };
    static_assert( sizeof( ServerItemRegistry ) == 16u );
    QUOR_REFLECT_STRUCT_WITH( ServerItemRegistry,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ServerItemRegistryResourceType ),
                              QUOR_MEMBER( items ) );

    // One entry of the client-server bundle's sell-value table; start-up copies whole records.
    struct ItemSellValue
    {
        ItemId itemId;
        uint32_t sellValue;
        uint32_t buyValue;
    };
    static_assert( sizeof( ItemSellValue ) == 12u && offsetof( ItemSellValue, sellValue ) == 4u );
    QUOR_REFLECT_STRUCT( ItemSellValue, QUOR_MEMBER_AS( itemId, &ReflectionType_ItemId ), QUOR_MEMBER( sellValue ),
                         QUOR_MEMBER( buyValue ) );

    struct ItemCategoryName
    {
        StringId category;
        const char* name;
    };
    static_assert( sizeof( ItemCategoryName ) == 16u );
    QUOR_REFLECT_STRUCT( ItemCategoryName, QUOR_MEMBER_AS( category, &ReflectionType_StringId ), QUOR_MEMBER( name ) );

    // ---- character customisation ("CCRR", "VXCC", "CCRT")

    struct CustomizationColor
    {
        float red;
        float green;
        float blue;
    };
    static_assert( sizeof( CustomizationColor ) == 12u );
    QUOR_REFLECT_STRUCT_WITH( CustomizationColor,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = CustomizationColorResourceType ),
                              QUOR_MEMBER_WITH( red, ReflectionMemberFlag_HasMinimum | ReflectionMemberFlag_HasMaximum,
                                                0.0f, 0.0f, 1.0f ),
                              QUOR_MEMBER_WITH( green, ReflectionMemberFlag_HasMinimum | ReflectionMemberFlag_HasMaximum,
                                                0.0f, 0.0f, 1.0f ),
                              QUOR_MEMBER_WITH( blue, ReflectionMemberFlag_HasMinimum | ReflectionMemberFlag_HasMaximum,
                                                0.0f, 0.0f, 1.0f ) );

    // ---- character classes and their talent lines

    // An attribute as the clients' talent panels show it; the server reads none.
    struct UIAttribute
    {
        StringId attributeName;
        float value;
    };
    static_assert( sizeof( UIAttribute ) == 8u && offsetof( UIAttribute, value ) == 4u );
    QUOR_REFLECT_STRUCT( UIAttribute, QUOR_MEMBER_AS( attributeName, &ReflectionType_StringId ), QUOR_MEMBER( value ) );

    // One talent of a level step. The server uses the check impact (may the talent apply now), the impact it keeps
    // running while it applies and the entity it keeps spawned; the rest is for clients.
    struct Talent
    {
        LocaString name;
        LocaString description;
        ImpactDescriptionGenericResourceHandle checkImpact;  // none: the talent always applies
        TemplateCRC spawnedEntity;                           // 0: none
        ImpactDescriptionGenericResourceHandle impactDescriptionHandle;  // none: no impact
        const char* uiImage;
        ds::DynamicArray< const UIAttribute > attributeModifiers;
        ds::DynamicArray< const UIAttribute > attributes;
    };
    static_assert( sizeof( Talent ) == 72u && offsetof( Talent, description ) == 4u &&
                   offsetof( Talent, checkImpact ) == 8u && offsetof( Talent, spawnedEntity ) == 16u &&
                   offsetof( Talent, impactDescriptionHandle ) == 24u && offsetof( Talent, uiImage ) == 32u &&
                   offsetof( Talent, attributeModifiers ) == 40u && offsetof( Talent, attributes ) == 56u );
    QUOR_REFLECT_STRUCT( Talent, QUOR_MEMBER( name ), QUOR_MEMBER( description ), QUOR_MEMBER( checkImpact ),
                         QUOR_MEMBER_AS( spawnedEntity, &ReflectionType_TemplateCRC ),
                         QUOR_MEMBER( impactDescriptionHandle ), QUOR_MEMBER( uiImage ),
                         QUOR_MEMBER( attributeModifiers ), QUOR_MEMBER( attributes ) );

    // The talents to choose from at one character level; the selection action finds a step by its level byte.
    struct TalentsOfLevel
    {
        uint8_t level;
        ds::DynamicArray< const Talent > talents;
    };
    static_assert( sizeof( TalentsOfLevel ) == 24u && offsetof( TalentsOfLevel, talents ) == 8u );
    QUOR_REFLECT_STRUCT( TalentsOfLevel, QUOR_MEMBER( level ), QUOR_MEMBER( talents ) );

    struct TalentLine
    {
        ds::DynamicArray< const TalentsOfLevel > talentsOfLevel;
    };
    static_assert( sizeof( TalentLine ) == 16u );
    QUOR_REFLECT_STRUCT( TalentLine, QUOR_MEMBER( talentsOfLevel ) );

    // An item a new character of the class starts with.
    struct CharacterClassStartItem
    {
        ItemId itemId;
        uint32_t count;
    };
    static_assert( sizeof( CharacterClassStartItem ) == 8u );
    QUOR_REFLECT_STRUCT( CharacterClassStartItem, QUOR_MEMBER_AS( itemId, &ReflectionType_ItemId ),
                         QUOR_MEMBER( count ) );

    struct CharacterClass
    {
        GuidCrc guidCRC;  // the class CRC a character's save data stores
        LocaString locaName;
        LocaString locaDesc;
        TalentLine talentLine;
        ds::DynamicArray< const CharacterClassStartItem > startInventory;
        ds::DynamicArray< StringId > defaultBodyPartModels;     // customization model CRCs
        ds::DynamicArray< QuestId > defaultQuests;
        const char* pDbgName;
    };
    static_assert( sizeof( CharacterClass ) == 88u && offsetof( CharacterClass, locaName ) == 4u &&
                   offsetof( CharacterClass, locaDesc ) == 8u && offsetof( CharacterClass, talentLine ) == 16u &&
                   offsetof( CharacterClass, startInventory ) == 32u &&
                   offsetof( CharacterClass, defaultBodyPartModels ) == 48u &&
                   offsetof( CharacterClass, defaultQuests ) == 64u && offsetof( CharacterClass, pDbgName ) == 80u );
    QUOR_REFLECT_STRUCT_WITH(
        CharacterClass, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = CharacterClassResourceType ),
        QUOR_MEMBER_AS( guidCRC, &ReflectionType_StringId ), QUOR_MEMBER( locaName ), QUOR_MEMBER( locaDesc ),
        QUOR_MEMBER( talentLine ), QUOR_MEMBER( startInventory ),
        QUOR_MEMBER_AS( defaultBodyPartModels, ( ReflectionDynamicArrayType< &ReflectionType_StringId >::pType ) ),
        QUOR_MEMBER_AS( defaultQuests, ( ReflectionDynamicArrayType< &ReflectionType_QuestId >::pType ) ),
        QUOR_MEMBER( pDbgName ) );
    QUOR_GAME_DATA_HANDLE( CharacterClass, CharacterClassResourceType );

    struct CustomizationElementResourceLink
    {
        uint32_t customizationElementCRC;
        uint32_t oldSaveGameCRC;
        ResourceReference resourceRef;
    };
    static_assert( sizeof( CustomizationElementResourceLink ) == 16u &&
                   offsetof( CustomizationElementResourceLink, resourceRef ) == 8u );
    QUOR_REFLECT_STRUCT( CustomizationElementResourceLink, QUOR_MEMBER( customizationElementCRC ),
                         QUOR_MEMBER( oldSaveGameCRC ), QUOR_MEMBER( resourceRef ) );

    struct CharacterCustomizationRegistryData
    {
        ds::DynamicArray< CustomizationElementResourceLink > customizationColors;
        ds::DynamicArray< CustomizationElementResourceLink > customizationTextures;
        ds::DynamicArray< CustomizationElementResourceLink > customizationModels;
        ds::DynamicArray< CustomizationElementResourceLink > effectPackages;
        ds::DynamicArray< CustomizationElementResourceLink > characterClasses;
    };
    static_assert( sizeof( CharacterCustomizationRegistryData ) == 80u &&
                   offsetof( CharacterCustomizationRegistryData, characterClasses ) == 64u );
    QUOR_REFLECT_STRUCT_WITH( CharacterCustomizationRegistryData,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = CharacterCustomizationRegistryResourceType ),
                              QUOR_MEMBER( customizationColors ), QUOR_MEMBER( customizationTextures ),
                              QUOR_MEMBER( customizationModels ), QUOR_MEMBER( effectPackages ),
                              QUOR_MEMBER( characterClasses ) );
    QUOR_GAME_DATA_HANDLE( CharacterCustomizationRegistryData, CharacterCustomizationRegistryResourceType );

    // ---- scripts, gameplay events, interactions, damage schools

    // One Lua chunk: its bytes (text or precompiled) and the name its errors carry.
    struct LuaObject
    {
        ds::DynamicArray< uint8_t > byteCode;
        const char* sourceFilename;
    };
    static_assert( sizeof( LuaObject ) == 24u && offsetof( LuaObject, sourceFilename ) == 16u );
    QUOR_REFLECT_STRUCT_WITH( LuaObject, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = LuaObjectResourceType ),
                              QUOR_MEMBER( byteCode ), QUOR_MEMBER( sourceFilename ) );
    QUOR_GAME_DATA_HANDLE( LuaObject, LuaObjectResourceType );

    struct GameplayEventDefinition
    {
        StringId type;  // CRC-32 of the name
        const char* name;
    };
    static_assert( sizeof( GameplayEventDefinition ) == 16u );
    QUOR_REFLECT_STRUCT( GameplayEventDefinition, QUOR_MEMBER_AS( type, &ReflectionType_StringId ),
                         QUOR_MEMBER( name ) );

    struct GameplayEvents
    {
        ds::DynamicArray< GameplayEventDefinition > events;
    };
    static_assert( sizeof( GameplayEvents ) == 16u );
    QUOR_REFLECT_STRUCT_WITH( GameplayEvents, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = GameplayEventsResourceType ),
                              QUOR_MEMBER( events ) );
    QUOR_GAME_DATA_HANDLE( GameplayEvents, GameplayEventsResourceType );

    using InteractionTypeId = uint32_t;  // CRC-32 of the interaction's name
    QUOR_REFLECT_TYPEDEF( InteractionTypeId, &ReflectionType_uint32 );

    // An interaction's type index is its position in types.
    struct InteractionTypes
    {
        ds::DynamicArray< InteractionTypeId > types;
    };
    static_assert( sizeof( InteractionTypes ) == 16u );
    QUOR_REFLECT_STRUCT_WITH( InteractionTypes, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = InteractionTypesResourceType ),
                              QUOR_MEMBER_AS( types,
                                              ( ReflectionDynamicArrayType< &ReflectionType_InteractionTypeId >::pType ) ) );
    QUOR_GAME_DATA_HANDLE( InteractionTypes, InteractionTypesResourceType );

    struct DamageSchoolModifier
    {
        StringId appliedDamageSchool;
        float modifierValue;
    };
    static_assert( sizeof( DamageSchoolModifier ) == 8u );
    QUOR_REFLECT_STRUCT( DamageSchoolModifier, QUOR_MEMBER_AS( appliedDamageSchool, &ReflectionType_StringId ),
                         QUOR_MEMBER( modifierValue ) );

    struct DamageSchoolMappingEntry
    {
        StringId targetEntityElementType;
        ds::DynamicArray< DamageSchoolModifier > modifiers;
    };
    static_assert( sizeof( DamageSchoolMappingEntry ) == 24u && offsetof( DamageSchoolMappingEntry, modifiers ) == 8u );
    QUOR_REFLECT_STRUCT( DamageSchoolMappingEntry, QUOR_MEMBER_AS( targetEntityElementType, &ReflectionType_StringId ),
                         QUOR_MEMBER( modifiers ) );

    struct DamageSchoolMap
    {
        ds::DynamicArray< StringId > elementTypes;
        ds::DynamicArray< StringId > damageSchools;
        ds::DynamicArray< StringId > damageSusceptibilities;
        ds::DynamicArray< DamageSchoolMappingEntry > entries;

        // The modifier of the first matching school of the first entry for the element type; 1 when not listed.
        float findDamageSchoolModifier( uint32_t targetElementType, uint32_t appliedDamageSchool ) const;
    };
    static_assert( sizeof( DamageSchoolMap ) == 64u && offsetof( DamageSchoolMap, entries ) == 48u );
    QUOR_REFLECT_STRUCT( DamageSchoolMap,
                         QUOR_MEMBER_AS( elementTypes, ( ReflectionDynamicArrayType< &ReflectionType_StringId >::pType ) ),
                         QUOR_MEMBER_AS( damageSchools, ( ReflectionDynamicArrayType< &ReflectionType_StringId >::pType ) ),
                         QUOR_MEMBER_AS( damageSusceptibilities,
                                         ( ReflectionDynamicArrayType< &ReflectionType_StringId >::pType ) ),
                         QUOR_MEMBER( entries ) );

    // ---- themes

    // A theme that may be chosen for a new universe's first island: available and not excluded.
    struct IslandThemeAvailability
    {
        IslandThemeCRC islandThemeCRC;
        bool isAvailable;
        uint32_t exclusionValue;
    };
    static_assert( sizeof( IslandThemeAvailability ) == 12u && offsetof( IslandThemeAvailability, isAvailable ) == 4u &&
                   offsetof( IslandThemeAvailability, exclusionValue ) == 8u );
    QUOR_REFLECT_STRUCT( IslandThemeAvailability, QUOR_MEMBER_AS( islandThemeCRC, &ReflectionType_IslandThemeCRC ),
                         QUOR_MEMBER( isAvailable ), QUOR_MEMBER( exclusionValue ) );

    // themeReference names the "SIST" resource that the island server loads for islands of the theme.
    struct IslandThemeReference
    {
        ResourceReference themeReference;
        IslandThemeCRC themeCRC;
    };
    static_assert( sizeof( IslandThemeReference ) == 12u );
    QUOR_REFLECT_STRUCT( IslandThemeReference, QUOR_MEMBER( themeReference ),
                         QUOR_MEMBER_AS( themeCRC, &ReflectionType_IslandThemeCRC ) );

    struct ServerIslandThemeData
    {
        IslandThemeReference islandTheme;
        TemplateCRC portalEntity;
        TemplateCRC activePortalEntity;
    };
    static_assert( sizeof( ServerIslandThemeData ) == 20u && offsetof( ServerIslandThemeData, portalEntity ) == 12u );
    QUOR_REFLECT_STRUCT( ServerIslandThemeData, QUOR_MEMBER( islandTheme ),
                         QUOR_MEMBER_AS( portalEntity, &ReflectionType_TemplateCRC ),
                         QUOR_MEMBER_AS( activePortalEntity, &ReflectionType_TemplateCRC ) );

    // ---- recipes and loot

    struct ServerRecipeRegistry
    {
        ds::DynamicArray< ServerRecipeGenericResourceHandle > recipes;
    };
    static_assert( sizeof( ServerRecipeRegistry ) == 16u );
    QUOR_REFLECT_STRUCT_WITH( ServerRecipeRegistry,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ServerRecipeRegistryResourceType ),
                              QUOR_MEMBER( recipes ) );
    QUOR_GAME_DATA_HANDLE( ServerRecipeRegistry, ServerRecipeRegistryResourceType );

    struct LootDropTableReference
    {
        LootDropTableGenericResourceHandle dropTablePointer;
        uint32_t dropTableCrc;
        const char* dbgString;
    };
    static_assert( sizeof( LootDropTableReference ) == 24u && offsetof( LootDropTableReference, dropTableCrc ) == 8u &&
                   offsetof( LootDropTableReference, dbgString ) == 16u );
    QUOR_REFLECT_STRUCT( LootDropTableReference, QUOR_MEMBER( dropTablePointer ),
                         QUOR_MEMBER_AS( dropTableCrc, &ReflectionType_crc32 ), QUOR_MEMBER( dbgString ) );

    // ---- the bundles

    struct ClientServerBundle
    {
        ds::DynamicArray< WorldEventGenericResourceHandle > worldEvents;
        ds::DynamicArray< IslandThemeAvailability > islandThemes;
        ds::DynamicArray< ItemSellValue > itemSellValues;
        EntityCreationParameterConfigGenericResourceHandle entityCreationParameterConfigHandle;
        GameplayEventsGenericResourceHandle gameplayEvents;
        LuaObjectGenericResourceHandle luaLibrary;
        InteractionTypesGenericResourceHandle interactionTypes;
        DamageSchoolMap damageSchoolMap;
    };
    static_assert( sizeof( ClientServerBundle ) == 144u );
    static_assert( offsetof( ClientServerBundle, islandThemes ) == 16u &&
                   offsetof( ClientServerBundle, itemSellValues ) == 32u &&
                   offsetof( ClientServerBundle, entityCreationParameterConfigHandle ) == 48u &&
                   offsetof( ClientServerBundle, gameplayEvents ) == 56u &&
                   offsetof( ClientServerBundle, luaLibrary ) == 64u &&
                   offsetof( ClientServerBundle, interactionTypes ) == 72u &&
                   offsetof( ClientServerBundle, damageSchoolMap ) == 80u );
    QUOR_REFLECT_STRUCT_WITH( ClientServerBundle,
                              QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ClientServerBundleResourceType ),
                              QUOR_MEMBER( worldEvents ), QUOR_MEMBER( islandThemes ), QUOR_MEMBER( itemSellValues ),
                              QUOR_MEMBER( entityCreationParameterConfigHandle ), QUOR_MEMBER( gameplayEvents ),
                              QUOR_MEMBER( luaLibrary ), QUOR_MEMBER( interactionTypes ),
                              QUOR_MEMBER( damageSchoolMap ) );

    struct ServerBundle
    {
        ResourceReference serverItemRegistry;  // "SIRG", loaded by start-up on its own
        EntityTemplateRegistryDataGenericResourceHandle serverEntityTemplateRegistry;
        CharacterCustomizationRegistryDataGenericResourceHandle characterCustomizationRegistry;
        TemplateCRC playerEntityTemplate;  // the template of every player's entity
        ServerIslandUniverseGenericResourceHandle serverIslandUniverse;
        ds::DynamicArray< ServerIslandThemeData > islandThemeData;
        ServerBlockTypesGenericResourceHandle blockTypes;
        ServerOreTypesGenericResourceHandle oreTypes;
        MiningEfficiencyTableGenericResourceHandle miningEfficiencyTable;
        ds::DynamicArray< ItemCategoryName > itemCategoryNameMap;
        ds::DynamicArray< CharacterClassGenericResourceHandle > characterClasses;
        ds::DynamicArray< QuestGenericResourceHandle > questList;
        ServerRecipeRegistryGenericResourceHandle serverRecipeRegistry;
        ds::DynamicArray< LootDropTableReference > lootDropTables;
        ds::DynamicArray< StringId > gameplayEventTypes;  // ascending, for searching by halving
        DungeonDefinition fallbackLandingPadDungeon;
        DungeonDefinition fallbackPortalDungeon;
        // The emotes every island offers its players, in the order their requests number them.
        ds::DynamicArray< const EmoteDefinition > emotes;

        // The theme entry of the CRC, or null.
        static const ServerIslandThemeData* findIslandThemeData( const ServerBundle* pBundle, IslandThemeCRC themeCrc );
        // Whether the type is in gameplayEventTypes.
        static bool isKnownGameplayEventType( const ServerBundle* pBundle, StringId type );
    };
    static_assert( sizeof( ServerBundle ) == 488u );
    static_assert( offsetof( ServerBundle, serverEntityTemplateRegistry ) == 8u &&
                   offsetof( ServerBundle, characterCustomizationRegistry ) == 16u &&
                   offsetof( ServerBundle, playerEntityTemplate ) == 24u &&
                   offsetof( ServerBundle, serverIslandUniverse ) == 32u &&
                   offsetof( ServerBundle, islandThemeData ) == 40u && offsetof( ServerBundle, blockTypes ) == 56u &&
                   offsetof( ServerBundle, oreTypes ) == 64u && offsetof( ServerBundle, miningEfficiencyTable ) == 72u &&
                   offsetof( ServerBundle, itemCategoryNameMap ) == 80u &&
                   offsetof( ServerBundle, characterClasses ) == 96u && offsetof( ServerBundle, questList ) == 112u &&
                   offsetof( ServerBundle, serverRecipeRegistry ) == 128u &&
                   offsetof( ServerBundle, lootDropTables ) == 136u &&
                   offsetof( ServerBundle, gameplayEventTypes ) == 152u &&
                   offsetof( ServerBundle, fallbackLandingPadDungeon ) == 168u &&
                   offsetof( ServerBundle, fallbackPortalDungeon ) == 320u &&
                   offsetof( ServerBundle, emotes ) == 472u );
    QUOR_REFLECT_STRUCT_WITH(
        ServerBundle, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = ServerBundleResourceType ),
        QUOR_MEMBER( serverItemRegistry ), QUOR_MEMBER( serverEntityTemplateRegistry ),
        QUOR_MEMBER( characterCustomizationRegistry ),
        QUOR_MEMBER_AS( playerEntityTemplate, &ReflectionType_TemplateCRC ), QUOR_MEMBER( serverIslandUniverse ),
        QUOR_MEMBER( islandThemeData ), QUOR_MEMBER( blockTypes ), QUOR_MEMBER( oreTypes ),
        QUOR_MEMBER( miningEfficiencyTable ), QUOR_MEMBER( itemCategoryNameMap ), QUOR_MEMBER( characterClasses ),
        QUOR_MEMBER( questList ), QUOR_MEMBER( serverRecipeRegistry ), QUOR_MEMBER( lootDropTables ),
        QUOR_MEMBER_AS( gameplayEventTypes, ( ReflectionDynamicArrayType< &ReflectionType_StringId >::pType ) ),
        QUOR_MEMBER( fallbackLandingPadDungeon ), QUOR_MEMBER( fallbackPortalDungeon ), QUOR_MEMBER( emotes ) );
}  // namespace quor
