/*
 * Declares the structs, enums and typedefs the reflection tests work on and registers each with
 * the reflection system through the QUOR_REFLECT macros. Each type isolates a feature: typedef
 * members, nested and derived structs, fixed and dynamic arrays, sparse or aliased enum values,
 * fixed signature CRCs, types nested in a scope, a resource type and a lone pointer registration.
 * Each reflection macro follows its type's declaration and names the members in declaration order,
 * and a scope is declared before anything that points at it through pScope.
 */
#pragma once

#include "dataschema/sources/global/guid_reflection.h"
#include "dataschema/sources/global/math_reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"

#include <cstdint>

// Reflected types of the tests.

namespace quor
{
    // Both typedefs are reflected over an unsigned integer of their width, so a member reflected
    // as EntityId keeps its own type name while storing a plain uint16_t.
    QUOR_REFLECT_TYPEDEF( EntityId, &ReflectionType_uint16 );
    QUOR_REFLECT_TYPEDEF( StringId, &ReflectionType_uint32 );

    struct LocaString
    {
        uint32_t tagId;
    };
    QUOR_REFLECT_STRUCT( LocaString, QUOR_MEMBER( tagId ) );

    struct BaseEntityEvent
    {
        uint16_t entityId;
    };
    // entityId is declared as uint16_t but reflected as EntityId: the member's reflected type
    // differs from its C++ type.
    QUOR_REFLECT_STRUCT( BaseEntityEvent, QUOR_MEMBER_AS( entityId, &ReflectionType_EntityId ) );

    struct EventPair
    {
        BaseEntityEvent first;
        BaseEntityEvent second;
        uint16_t owner;
    };
    // first and second embed whole BaseEntityEvent values, so their EntityId members sit at two
    // offsets inside the pair; owner adds a third at the top level.
    QUOR_REFLECT_STRUCT( EventPair, QUOR_MEMBER( first ), QUOR_MEMBER( second ),
                         QUOR_MEMBER_AS( owner, &ReflectionType_EntityId ) );

    struct GameFrameworkConfig
    {
        char gamebuild[ 260 ];
    };
    QUOR_REFLECT_STRUCT( GameFrameworkConfig, QUOR_MEMBER( gamebuild ) );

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

    enum class SignedSteps : int32_t
    {
        Back = -2,
        Stay = 0,
        Forward = 1,
        Far = 5,
        Farther = 6,
    };
    // Unlike MiningResult's gapless 0 to 4, these values are sparse and one is negative: Back is
    // -2 and the values jump from 1 to 5, so a value cannot serve as an index into the list of
    // names.
    QUOR_REFLECT_ENUM( SignedSteps, QUOR_ENUM_VALUE( Back ), QUOR_ENUM_VALUE( Stay ), QUOR_ENUM_VALUE( Forward ),
                       QUOR_ENUM_VALUE( Far ), QUOR_ENUM_VALUE( Farther ) );

    // A settings record of nested structs, enums and texts; the fixed signatures test the signature option.
    enum PlayStyle : int32_t
    {
        PlayStyle_Calm = 0,
        PlayStyle_Lively = 1,
        PlayStyle_Builder = 2,
    };
    // An unscoped enum whose reflected names drop the PlayStyle_ prefix; its signature CRC is
    // given in the options.
    QUOR_REFLECT_ENUM_WITH( PlayStyle, QUOR_ENUM_OPTIONS(.signatureCrc = 0x6D1E5A05u ),
                            QUOR_ENUM_NAMED_VALUE( "Calm", PlayStyle_Calm ),
                            QUOR_ENUM_NAMED_VALUE( "Lively", PlayStyle_Lively ),
                            QUOR_ENUM_NAMED_VALUE( "Builder", PlayStyle_Builder ) );

    enum AreaSize : int32_t
    {
        AreaSize_Small = 0,
        AreaSize_Normal = 1,
        AreaSize_Large = 2,
        AreaSize_XLarge = 3,
        AreaSize_XXLarge = 4,
        AreaSize_Count = 5,
    };
    // Default and Min name the same value as Small, and Max the same as XXLarge, so a value can
    // have more than one name; Count is listed as an ordinary value, 5.
    QUOR_REFLECT_ENUM(
        AreaSize, QUOR_ENUM_NAMED_VALUE( "Small", AreaSize_Small ), QUOR_ENUM_NAMED_VALUE( "Normal", AreaSize_Normal ),
        QUOR_ENUM_NAMED_VALUE( "Large", AreaSize_Large ), QUOR_ENUM_NAMED_VALUE( "XLarge", AreaSize_XLarge ),
        QUOR_ENUM_NAMED_VALUE( "XXLarge", AreaSize_XXLarge ), QUOR_ENUM_NAMED_VALUE( "Count", AreaSize_Count ),
        QUOR_ENUM_NAMED_VALUE( "Default", AreaSize_Small ), QUOR_ENUM_NAMED_VALUE( "Min", AreaSize_Small ),
        QUOR_ENUM_NAMED_VALUE( "Max", AreaSize_XXLarge ) );

    struct HostRecord
    {
        char name[ 128 ];
        char address[ 16 ];
        uint16_t port;
        char folderPath[ 1024 ];
    };
    // The char arrays have 128, 16 and 1024 elements, so port follows 144 bytes of text.
    QUOR_REFLECT_STRUCT_WITH( HostRecord, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x6D1E5A02u ), QUOR_MEMBER( name ),
                              QUOR_MEMBER( address ), QUOR_MEMBER( port ), QUOR_MEMBER( folderPath ) );

    struct Badge
    {
        char code[ 64 ];
    };
    QUOR_REFLECT_STRUCT_WITH( Badge, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x6D1E5A03u ), QUOR_MEMBER( code ) );

    struct RoleSettings
    {
        Badge badge;
        bool canEnter;
        bool canRemoveOthers;
        bool canBuild;
        bool canUseBenches;
        bool canOpenBoxes;
        bool canOpenShelves;
        bool canTalk;
    };
    QUOR_REFLECT_STRUCT_WITH( RoleSettings, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x6D1E5A04u ), QUOR_MEMBER( badge ),
                              QUOR_MEMBER( canEnter ), QUOR_MEMBER( canRemoveOthers ), QUOR_MEMBER( canBuild ),
                              QUOR_MEMBER( canUseBenches ), QUOR_MEMBER( canOpenBoxes ), QUOR_MEMBER( canOpenShelves ),
                              QUOR_MEMBER( canTalk ) );

    struct SampleSettings
    {
        HostRecord hostRecord;
        PlayStyle playStyle;
        AreaSize areaSize;
        uint8_t areaId;
        bool quiet;
        RoleSettings leaders;
        RoleSettings members;
        RoleSettings visitors;
    };
    // The same RoleSettings type appears at three offsets, beside a nested HostRecord, both enums,
    // a uint8_t and a bool.
    QUOR_REFLECT_STRUCT_WITH( SampleSettings, QUOR_STRUCT_OPTIONS(.signatureCrc = 0x6D1E5A01u ),
                              QUOR_MEMBER( hostRecord ), QUOR_MEMBER( playStyle ), QUOR_MEMBER( areaSize ),
                              QUOR_MEMBER( areaId ), QUOR_MEMBER( quiet ), QUOR_MEMBER( leaders ),
                              QUOR_MEMBER( members ), QUOR_MEMBER( visitors ) );

    // Nested types.
    QUOR_REFLECT_SCOPE( BasicBTHostComponent );
    // Both scopes precede their structs so that the nested enum and struct below can name them
    // through pScope.
    QUOR_REFLECT_SCOPE( NPCControlComponent );

    struct BasicBTHostComponent
    {
        enum Socket : int32_t
        {
            Socket_Head,
            Socket_Hand,
        };
    };
    // The nested enum is reflected in the scope of its enclosing struct; BasicBTHostComponent
    // itself is not reflected as a struct.
    QUOR_REFLECT_ENUM_WITH( BasicBTHostComponent::Socket,
                            QUOR_ENUM_OPTIONS(.pScope = &ReflectionScope_BasicBTHostComponent ),
                            QUOR_ENUM_NAMED_VALUE( "Head", BasicBTHostComponent::Socket_Head ),
                            QUOR_ENUM_NAMED_VALUE( "Hand", BasicBTHostComponent::Socket_Hand ) );

    struct NPCControlComponent
    {
        struct ShopSlots
        {
            uint32_t itemId;
            uint16_t count;
        };
        ds::DynamicArray< ShopSlots > slots;
    };
    // ShopSlots is reflected before NPCControlComponent, whose slots member is a dynamic array of
    // it.
    QUOR_REFLECT_STRUCT_WITH( NPCControlComponent::ShopSlots,
                              QUOR_STRUCT_OPTIONS(.pScope = &ReflectionScope_NPCControlComponent ),
                              QUOR_MEMBER( itemId ), QUOR_MEMBER( count ) );
    QUOR_REFLECT_STRUCT( NPCControlComponent, QUOR_MEMBER( slots ) );

    // A resource type without members, a pointer to const of it, and a derived struct.
    struct ImpactDescription
    {
    };
    QUOR_REFLECT_STRUCT_WITH( ImpactDescription, QUOR_STRUCT_OPTIONS(.resourceTypeFourcc = 0x54524449u ) );  // "IDRT"

    struct ImpactUser
    {
        const ImpactDescription* pImpact;
    };
    QUOR_REFLECT_STRUCT( ImpactUser, QUOR_MEMBER( pImpact ) );

    struct DerivedEvent : BaseEntityEvent
    {
        float strength;
        MiningResult result;
    };
    // Only strength and result are listed; entityId reaches the reflected layout through
    // pBaseType, BaseEntityEvent's reflection type.
    QUOR_REFLECT_STRUCT_WITH( DerivedEvent, QUOR_STRUCT_OPTIONS(.pBaseType = getReflectionType< BaseEntityEvent >() ),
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
        const char* pText;
        char letter;
        int32_t* pNumber;
        Vector3 position;
        Quaternion rotation;
        Matrix43 transform;
        float2 pair;
        MiningResult result;
        LocaString label;
        ds::DynamicArray< LocaString > labels;
        ds::DynamicArray< const char* > names;
        int16_t steps[ 3 ];
        char tag[ 8 ];
        BaseEntityEvent events[ 4 ];
        uint32_t color;
    };
    // Members of many kinds: bool, integers of several widths and signs, both floating types, a
    // string, a char, an int pointer, math types, an enum, a nested struct, dynamic arrays of
    // structs and of strings, fixed arrays of ints, chars and structs, and color, reflected as
    // Color over a uint32_t.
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
}  // namespace quor
