/*
 * Declares the reflected types shared by the reflection, value and printer tests. The macros
 * produce the reflection records. Options can fix a signature, set a scope, set a base type or set
 * a resource code, and QUOR_MEMBER_AS makes a member reflect as a typedef instead of its C++ type.
 * Scope records are declared before the nested types that name them, and base types before the
 * structs that derive from them. EveryKind gathers members of every category, so that clone,
 * release and printing pass through each path.
 */
#pragma once

#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"

#include <cstdint>

// Reflected types of the tests. The settings types mirror the server's (the server program declares its own).

namespace quor
{
    // EntityId and StringId are named typedefs over unsigned built-ins. Members of the matching
    // C++ type reflect as them only through QUOR_MEMBER_AS.
    QUOR_REFLECT_TYPEDEF( EntityId, &ReflectionType_uint16 );
    QUOR_REFLECT_TYPEDEF( StringId, &ReflectionType_uint32 );

    // Holds no owned storage, so a dynamic array of LocaString only needs its element block
    // copied.
    struct LocaString
    {
        uint32_t tagId;
    };
    QUOR_REFLECT_STRUCT( LocaString, QUOR_MEMBER( tagId ) );

    struct BaseEntityEvent
    {
        uint16_t entityId;
    };
    // entityId is declared as a plain uint16 but is reflected as EntityId.
    QUOR_REFLECT_STRUCT( BaseEntityEvent, QUOR_MEMBER_AS( entityId, &ReflectionType_EntityId ) );

    struct EventPair
    {
        BaseEntityEvent first;
        BaseEntityEvent second;
        uint16_t owner;
    };
    QUOR_REFLECT_STRUCT( EventPair, QUOR_MEMBER( first ), QUOR_MEMBER( second ),
                         QUOR_MEMBER_AS( owner, &ReflectionType_EntityId ) );

    struct GameFrameworkConfig
    {
        // The member's type is registered as char[260].
        char gamebuild[ 260 ];
    };
    QUOR_REFLECT_STRUCT( GameFrameworkConfig, QUOR_MEMBER( gamebuild ) );

    struct DsGuid
    {
        uint8_t data[ 16 ];
    };
    QUOR_REFLECT_STRUCT( DsGuid, QUOR_MEMBER( data ) );

    // The values are implicit, 0 to 4, so Mined is 3, the number the printer shows before its
    // name.
    enum class MiningResult : int32_t
    {
        Unknown,
        Useless,
        Updated,
        Mined,
        Destroyed,
    };
    QUOR_REFLECT_ENUM( MiningResult, QUOR_ENUM_VALUE( Unknown ), QUOR_ENUM_VALUE( Useless ), QUOR_ENUM_VALUE( Updated ),
                       QUOR_ENUM_VALUE( Mined ), QUOR_ENUM_VALUE( Destroyed ) );

    // Has a negative value and gaps, so lookups cannot index by value.
    enum class SignedSteps : int32_t
    {
        Back = -2,
        Stay = 0,
        Forward = 1,
        Far = 5,
        Farther = 6,
    };
    QUOR_REFLECT_ENUM( SignedSteps, QUOR_ENUM_VALUE( Back ), QUOR_ENUM_VALUE( Stay ), QUOR_ENUM_VALUE( Forward ),
                       QUOR_ENUM_VALUE( Far ), QUOR_ENUM_VALUE( Farther ) );

    // The settings types.
    enum GameplayMode : int32_t
    {
        GameplayMode_Adventure = 0,
        GameplayMode_Creative = 1,
        GameplayMode_Workshop = 2,
    };
    // The reflected names drop the C++ prefix, so "Adventure" stands for GameplayMode_Adventure.
    // The signature is fixed by the options.
    QUOR_REFLECT_ENUM_WITH( GameplayMode, QUOR_ENUM_OPTIONS( .signatureCrc = 0x1A84D7E7u ),
                            QUOR_ENUM_NAMED_VALUE( "Adventure", GameplayMode_Adventure ),
                            QUOR_ENUM_NAMED_VALUE( "Creative", GameplayMode_Creative ),
                            QUOR_ENUM_NAMED_VALUE( "Workshop", GameplayMode_Workshop ) );

    enum UniverseSize : int32_t
    {
        UniverseSize_Small = 0,
        UniverseSize_Normal = 1,
        UniverseSize_Large = 2,
        UniverseSize_XLarge = 3,
        UniverseSize_XXLarge = 4,
        UniverseSize_Count = 5,
    };
    // Default and Min share 0 with Small, and Max shares 4 with XXLarge. Lookup from a value
    // returns the first listed name, while lookup from a name also accepts the aliases. Count is
    // reflected as an ordinary value.
    QUOR_REFLECT_ENUM_WITH(
        UniverseSize, QUOR_ENUM_OPTIONS( .signatureCrc = 0x30BF3826u ),
        QUOR_ENUM_NAMED_VALUE( "Small", UniverseSize_Small ), QUOR_ENUM_NAMED_VALUE( "Normal", UniverseSize_Normal ),
        QUOR_ENUM_NAMED_VALUE( "Large", UniverseSize_Large ), QUOR_ENUM_NAMED_VALUE( "XLarge", UniverseSize_XLarge ),
        QUOR_ENUM_NAMED_VALUE( "XXLarge", UniverseSize_XXLarge ), QUOR_ENUM_NAMED_VALUE( "Count", UniverseSize_Count ),
        QUOR_ENUM_NAMED_VALUE( "Default", UniverseSize_Small ), QUOR_ENUM_NAMED_VALUE( "Min", UniverseSize_Small ),
        QUOR_ENUM_NAMED_VALUE( "Max", UniverseSize_XXLarge ) );

    struct BasicServerData
    {
        char name[ 128 ];
        char ipv4[ 16 ];
        uint16_t port;
        char saveFolderPath[ 1024 ];
    };
    QUOR_REFLECT_STRUCT_WITH( BasicServerData, QUOR_STRUCT_OPTIONS( .signatureCrc = 0xF836E3D6u ), QUOR_MEMBER( name ),
                              QUOR_MEMBER( ipv4 ), QUOR_MEMBER( port ), QUOR_MEMBER( saveFolderPath ) );

    struct Credentials
    {
        char password[ 64 ];
    };
    QUOR_REFLECT_STRUCT_WITH( Credentials, QUOR_STRUCT_OPTIONS( .signatureCrc = 0xE05ABC05u ), QUOR_MEMBER( password ) );

    struct GroupSettings
    {
        Credentials credentials;
        bool canLogin;
        bool canKickPlayers;
        bool canModifyWorld;
        bool canInteractWithCraftingStations;
        bool canInteractWithChests;
        bool canInteractWithDecorativeStorage;
        bool canInteractWithNPCs;
    };
    QUOR_REFLECT_STRUCT_WITH( GroupSettings, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x4E2E2729u ),
                              QUOR_MEMBER( credentials ), QUOR_MEMBER( canLogin ), QUOR_MEMBER( canKickPlayers ),
                              QUOR_MEMBER( canModifyWorld ), QUOR_MEMBER( canInteractWithCraftingStations ),
                              QUOR_MEMBER( canInteractWithChests ), QUOR_MEMBER( canInteractWithDecorativeStorage ),
                              QUOR_MEMBER( canInteractWithNPCs ) );

    // Nests the other settings records: three GroupSettings members share one record, and each of
    // them nests Credentials.
    struct Configuration
    {
        BasicServerData basicServerData;
        GameplayMode gameplayMode;
        UniverseSize universeSize;
        uint8_t universeId;
        bool hideConsoleWindow;
        GroupSettings admins;
        GroupSettings users;
        GroupSettings guests;
    };
    QUOR_REFLECT_STRUCT_WITH( Configuration, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x26A93D07u ),
                              QUOR_MEMBER( basicServerData ), QUOR_MEMBER( gameplayMode ), QUOR_MEMBER( universeSize ),
                              QUOR_MEMBER( universeId ), QUOR_MEMBER( hideConsoleWindow ), QUOR_MEMBER( admins ),
                              QUOR_MEMBER( users ), QUOR_MEMBER( guests ) );

    // Nested types.
    QUOR_REFLECT_SCOPE( BasicBTHostComponent );
    // The scope records must exist before the nested types below, whose options point at
    // ReflectionScope_ records. Their full names then take the form "Scope::Name".
    QUOR_REFLECT_SCOPE( NPCControlComponent );

    struct BasicBTHostComponent
    {
        enum Socket : int32_t
        {
            Socket_Head,
            Socket_Hand,
        };
    };
    // With this scope the enum is found as "BasicBTHostComponent::Socket" and not as "Socket".
    QUOR_REFLECT_ENUM_WITH( BasicBTHostComponent::Socket,
                            QUOR_ENUM_OPTIONS( .pScope = &ReflectionScope_BasicBTHostComponent ),
                            QUOR_ENUM_NAMED_VALUE( "Head", BasicBTHostComponent::Socket_Head ),
                            QUOR_ENUM_NAMED_VALUE( "Hand", BasicBTHostComponent::Socket_Hand ) );

    struct NPCControlComponent
    {
        struct ShopSlots
        {
            uint32_t itemId;
            uint16_t count;
        };
        // The dynamic array of the nested type yields the derived record
        // "NPCControlComponent::ShopSlots[]", which keeps the element's scope.
        ds::DynamicArray< ShopSlots > slots;
    };
    QUOR_REFLECT_STRUCT_WITH( NPCControlComponent::ShopSlots,
                              QUOR_STRUCT_OPTIONS( .pScope = &ReflectionScope_NPCControlComponent ),
                              QUOR_MEMBER( itemId ), QUOR_MEMBER( count ) );
    QUOR_REFLECT_STRUCT( NPCControlComponent, QUOR_MEMBER( slots ) );

    // A resource type without members, a pointer to const of it, and a derived struct.
    struct ImpactDescription
    {
    };
    // An empty struct tagged with a resource code. Pointers to it report that code.
    QUOR_REFLECT_STRUCT_WITH( ImpactDescription, QUOR_STRUCT_OPTIONS( .resourceTypeFourcc = 0x54524449u ) );  // "IDRT"

    struct ImpactUser
    {
        const ImpactDescription* pImpact;
    };
    // The pointer member makes ImpactUser not plain copyable.
    QUOR_REFLECT_STRUCT( ImpactUser, QUOR_MEMBER( pImpact ) );

    struct DerivedEvent : BaseEntityEvent
    {
        float strength;
        MiningResult result;
    };
    // Only the members DerivedEvent adds are listed. entityId comes through the base record, which
    // member lookup does not search but the printer does.
    QUOR_REFLECT_STRUCT_WITH( DerivedEvent, QUOR_STRUCT_OPTIONS( .pBaseType = getReflectionType< BaseEntityEvent >() ),
                              QUOR_MEMBER( strength ), QUOR_MEMBER( result ) );

    // Every kind of value, for copies, JSON and the printer.
    struct EveryKind
    {
        bool flag;
        int8_t tiny;
        uint16_t port;
        int32_t count;
        uint64_t large;
        float ratio;
        double precise;
        // Reflected as a string: a clone copies the text into its own allocation, and a null
        // pointer is copied as null.
        const char* pText;
        char letter;
        // A clone allocates a separate int32 for the pointee.
        int32_t* pNumber;
        Vector3 position;
        Quaternion rotation;
        Matrix43 transform;
        float2 pair;
        MiningResult result;
        LocaString label;
        // A clone allocates new storage for each of the two arrays. The names array also gets a
        // copy of each string.
        ds::DynamicArray< LocaString > labels;
        ds::DynamicArray< const char* > names;
        int16_t steps[ 3 ];
        char tag[ 8 ];
        BaseEntityEvent events[ 4 ];
        // Reflected through the Color typedef, which carries the RgbColor content type.
        uint32_t color;
    };
    // The members are listed in declaration order. The test comparing EveryKind's reflected size
    // and alignment with sizeof and alignof checks this list against the layout.
    QUOR_REFLECT_STRUCT( EveryKind, QUOR_MEMBER( flag ), QUOR_MEMBER( tiny ), QUOR_MEMBER( port ), QUOR_MEMBER( count ),
                         QUOR_MEMBER( large ), QUOR_MEMBER( ratio ), QUOR_MEMBER( precise ), QUOR_MEMBER( pText ),
                         QUOR_MEMBER( letter ), QUOR_MEMBER( pNumber ), QUOR_MEMBER( position ),
                         QUOR_MEMBER( rotation ), QUOR_MEMBER( transform ), QUOR_MEMBER( pair ), QUOR_MEMBER( result ),
                         QUOR_MEMBER( label ), QUOR_MEMBER( labels ), QUOR_MEMBER( names ), QUOR_MEMBER( steps ),
                         QUOR_MEMBER( tag ), QUOR_MEMBER( events ), QUOR_MEMBER_AS( color, &ReflectionType_Color ) );

    // Registered on its own: nothing refers to it.
    QUOR_REGISTER_REFLECTION_TYPE_AS(
        s_constCharPointerRegistration,
        ( ReflectionPointerType< ReflectionConstType< &ReflectionType_char >::pType >::pType ) );
}
