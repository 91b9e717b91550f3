#pragma once

// Attributes are the numbers of an impact (health, damage, cooldowns, levels, quest counters) and the parts they are
// derived from. A description declares them as trees; each live impact holds one Attribute record per declaration,
// laid out in pre-order in the impact's block and linked to each other by self-relative 16-bit byte distances.
//
// A record's value can be derived from children with a role (base x multiplier + additive), clamped by others (max,
// min), and an attribute that keeps its percentage rescales itself when its maximum changes.

#include "base/sources/global/error.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "server_components/sources/global/position_provider.h"
#include "vx_world/sources/global/game_data_handles.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    enum AttributeFlags : uint8_t
    {
        AttributeFlags_None = 0u,
        AttributeFlags_Clamp_Min_To_0 = 1u,
        AttributeFlags_Send_To_Client = 2u,
        AttributeFlags_Show_In_UI = 6u,  // includes Send_To_Client
        AttributeFlags_KeepPercentage = 8u,
    };

    // One declared attribute and its children, as game data holds it (spelled so in the data).
    struct AttributeDecleration
    {
        StringId name;  // CRC-32 of the lower-case name; chooses the role under the parent
        bool hasName;
        bool hasDescription;
        ds::DynamicArray< AttributeDecleration > children;
        uint32_t locaName;
        uint32_t locaDescription;
        uint32_t fullname;  // what lookups on an impact use
        AttributeFlags flags;
        const char* dbgName;
    };
    static_assert( sizeof( AttributeDecleration ) == 48u );
    static_assert( offsetof( AttributeDecleration, children ) == 8u );
    static_assert( offsetof( AttributeDecleration, locaName ) == 24u );
    static_assert( offsetof( AttributeDecleration, fullname ) == 32u );
    static_assert( offsetof( AttributeDecleration, flags ) == 36u );
    static_assert( offsetof( AttributeDecleration, dbgName ) == 40u );

    // A root declaration with one initial value per declaration of its tree, in pre-order (the root first, then each
    // child followed by its own subtree).
    struct AttributeDescription
    {
        AttributeDecleration attribute;
        ds::DynamicArray< float > initialValues;
    };
    static_assert( sizeof( AttributeDescription ) == 64u );
    static_assert( offsetof( AttributeDescription, initialValues ) == 48u );

    QUOR_REFLECT_ENUM( AttributeFlags, QUOR_ENUM_NAMED_VALUE( "None", AttributeFlags_None ),
                       QUOR_ENUM_NAMED_VALUE( "Clamp_Min_To_0", AttributeFlags_Clamp_Min_To_0 ),
                       QUOR_ENUM_NAMED_VALUE( "Send_To_Client", AttributeFlags_Send_To_Client ),
                       QUOR_ENUM_NAMED_VALUE( "Show_In_UI", AttributeFlags_Show_In_UI ),
                       QUOR_ENUM_NAMED_VALUE( "KeepPercentage", AttributeFlags_KeepPercentage ) );

    // AttributeDecleration holds an array of itself, which the declaration macros cannot express: the struct's
    // record would need the array's, and the array's the struct's, while either is being made. So the array's
    // record is declared here and defined once the struct's exists, and both signatures are computed over a twin of
    // the struct whose children member has a stand-in type: it carries the array's name and declares nothing, which
    // is what the signature writer gives a type it has declared already.
    namespace attributereflection
    {
        struct ChildrenArray
        {
            static const ReflectionType record;
        };

        constexpr ReflectionType makeChildrenArrayRecord( uint32_t signatureCrc, const ReflectionType* pElement )
        {
            ReflectionType type{};
            type.pName = "AttributeDecleration[]";
            type.pFullName = "AttributeDecleration[]";
            type.signatureCrc = signatureCrc;
            type.pBaseType = pElement;
            type.size = 16u;
            type.alignment = 8u;
            type.flags = makeReflectionTypeFlags( TypeCategory_DynamicArray, 0u );
            return type;
        }

        constexpr ReflectionType withMembers( ReflectionType type, const ReflectionMember* pMembers, uint64_t count )
        {
            type.pMembers = pMembers;
            type.memberCount = count;
            return type;
        }

        inline constexpr ReflectionType ChildrenStandIn = makeChildrenArrayRecord( 0u, nullptr );
    }  // namespace attributereflection

    template<>
    struct ReflectionTypeOf< AttributeDecleration >
    {
        using ReflectedType = AttributeDecleration;

        // clang-format off
#define QUOR_ATTRIBUTE_DECLERATION_MEMBERS( pChildrenType )                                                           \
        QUOR_MEMBER_AS( name, &ReflectionType_StringId ), QUOR_MEMBER( hasName ), QUOR_MEMBER( hasDescription ),      \
        QUOR_MEMBER_AS( children, pChildrenType ), QUOR_MEMBER( locaName ), QUOR_MEMBER( locaDescription ),           \
        QUOR_MEMBER( fullname ), QUOR_MEMBER( flags ), QUOR_MEMBER( dbgName ), ::quor::ReflectionMember{}
        // clang-format on
        static constexpr ReflectionMember signatureMembers[] = {
            QUOR_ATTRIBUTE_DECLERATION_MEMBERS( &attributereflection::ChildrenStandIn ) };
        static constexpr ReflectionMember members[] = {
            QUOR_ATTRIBUTE_DECLERATION_MEMBERS( &attributereflection::ChildrenArray::record ) };
#undef QUOR_ATTRIBUTE_DECLERATION_MEMBERS
        static constexpr uint64_t memberCount = sizeof( members ) / sizeof( members[ 0 ] ) - 1u;

        // The twin; not registered.
        static constexpr ReflectionType signatureRecord = makeStructReflectionType(
            "AttributeDecleration", sizeof( AttributeDecleration ), alignof( AttributeDecleration ),
            ReflectionStructOptions{ .resourceTypeFourcc = 0x52545441u }, signatureMembers, memberCount );  // "ATTR"
        static constexpr ReflectionType record =
            attributereflection::withMembers( signatureRecord, members, memberCount );
        static constexpr const ReflectionType* pType = &record;
        QUOR_REFLECTION_REGISTRATION_MEMBER( record );
    };

    inline constexpr ReflectionType attributereflection::ChildrenArray::record =
        makeChildrenArrayRecord( computeOtherSignatureCrc( "AttributeDecleration[]",
                                                           &ReflectionTypeOf< AttributeDecleration >::signatureRecord ),
                                 &ReflectionTypeOf< AttributeDecleration >::record );

    // Other records with a list of declarations share the array's record.
    template<>
    struct ReflectionTypeOf< ds::DynamicArray< AttributeDecleration > >
    {
        static constexpr const ReflectionType* pType = &attributereflection::ChildrenArray::record;
    };

    QUOR_REFLECT_STRUCT( AttributeDescription, QUOR_MEMBER( attribute ), QUOR_MEMBER( initialValues ) );

    // Name ids that give a child its role under its parent. The additive one is a fixed constant of the data, not
    // the CRC-32 of a name.
    constexpr uint32_t AttributeRoleMax = 0x9d762289u;         // "max"
    constexpr uint32_t AttributeRoleMin = 0xa17b1dd0u;         // "min"
    constexpr uint32_t AttributeRoleBase = 0xc0b4fe61u;        // "base"
    constexpr uint32_t AttributeRoleMultiplier = 0xa49aa95bu;  // "multiplier"
    constexpr uint32_t AttributeRoleAdditive = 0x3f6b42bau;

    struct Attribute
    {
        uint32_t nameId;
        uint32_t fullNameId;
        float value;
        // Links to the children in declaration order, in the impact's link area; each is the byte distance from this
        // record to the child's.
        int16_t* pChildLinks;
        uint64_t childCount;
        // Byte distances to the parent and to the children with a role; 0 for none.
        int16_t parentLink;
        int16_t maxLink;
        int16_t minLink;
        int16_t baseLink;
        int16_t additiveLink;
        int16_t multiplierLink;
        uint8_t flags;                             // AttributeFlags
        const AttributeDescription* pDescription;  // a root's description; null below the root
        const char* pDebugName;

        // ---- links
        Attribute* getParent() { return follow( parentLink ); }
        const Attribute* getParent() const { return follow( parentLink ); }
        Attribute* getChild( uint64_t index ) { return index < childCount ? follow( pChildLinks[ index ] ) : nullptr; }
        const Attribute* getChild( uint64_t index ) const
        {
            return index < childCount ? follow( pChildLinks[ index ] ) : nullptr;
        }
        Attribute* getMax() { return follow( maxLink ); }
        const Attribute* getMax() const { return follow( maxLink ); }
        Attribute* getMin() { return follow( minLink ); }
        const Attribute* getMin() const { return follow( minLink ); }
        Attribute* getBase() { return follow( baseLink ); }
        const Attribute* getBase() const { return follow( baseLink ); }
        Attribute* getAdditive() { return follow( additiveLink ); }
        const Attribute* getAdditive() const { return follow( additiveLink ); }
        Attribute* getMultiplier() { return follow( multiplierLink ); }
        const Attribute* getMultiplier() const { return follow( multiplierLink ); }

        // ---- reading
        float getValue() const { return value; }
        // Without a max child: the attribute's own value (callers ask only when there is one).
        float getMaxValue() const;
        float getMinValue() const;         // 0 without a min child
        float getBaseValue() const;        // 0 without a base child
        float getAdditiveValue() const;    // 0 without an additive child
        float getMultiplierValue() const;  // 1 without a multiplier child
        // (value - min) / (max - min) clamped to [0, 1]. Without a max child, or when max does not lie above min:
        // 1 when the value has reached max (or there is no max), else 0.
        float getFraction() const;
        bool hasKeepPercentage() const { return ( flags & AttributeFlags_KeepPercentage ) != 0u; }
        const char* getDebugName() const;  // "UNKNOWN_ATTRIBUTE" when the declaration has none
        // The description of the root this record belongs to.
        const AttributeDescription* getRootDescription() const;
        // This record and all below it.
        uint64_t getSubtreeRecordCount() const;
        // The child whose name id or full name id is the key; null when there is none.
        Attribute* findChild( uint32_t key );
        const Attribute* findChild( uint32_t key ) const;
        // Down one child level per name id; null when a level has no such child. No ids: this record.
        Attribute* findDescendant( const uint32_t* pNameIds, uint64_t count );
        const Attribute* findDescendant( const uint32_t* pNameIds, uint64_t count ) const;

        // ---- writing
        // Sets the value and evaluates; the parent of a changed max keeps its percentage when it asks to.
        void setValue( float newValue );
        // value = min + (max - min) x fraction, through setValue; nothing without a max child.
        void setValueFromFraction( float fraction );
        // setValue on the child with that role; nothing when there is none.
        void setMaxValue( float newValue );
        void setMinValue( float newValue );
        void setBaseValue( float newValue );
        void setAdditiveValue( float newValue );
        void setMultiplierValue( float newValue );
        // value = max (without a max child: unchanged), or min (0 without a min child); neither evaluates.
        void resetToMax();
        void resetToMin();

        // Derives the value from base, multiplier and additive, clamps it by max and min, then evaluates the
        // parent chain up to the root.
        void evaluate();
        // Evaluates every leaf below (each re-evaluating its chain up to the root); a leaf evaluates itself.
        void evaluateTree();

        // Hands values to the attributes of this tree in pre-order that pass the filter (filter off, or flags & mask
        // != 0), until count of them have passed. With names (count entries, parallel to the values) each takes the
        // value at the position of its full name id, keeping its own when the id is not listed; without, the next
        // value in order. Then evaluates the tree when asked.
        void applyTree( const float* pValues, const uint32_t* pFullNames, uint64_t count, uint8_t flagMask, bool filter,
                        bool evaluateAfterwards );
        void applyTreeNoCollect( const float* pValues, uint64_t count, uint8_t flagMask, bool filter,
                                 bool evaluateAfterwards );

      private:
        Attribute* follow( int16_t link )
        {
            return link == 0 ? nullptr : reinterpret_cast< Attribute* >( reinterpret_cast< uint8_t* >( this ) + link );
        }
        const Attribute* follow( int16_t link ) const
        {
            return link == 0
                       ? nullptr
                       : reinterpret_cast< const Attribute* >( reinterpret_cast< const uint8_t* >( this ) + link );
        }
    };
    static_assert( sizeof( Attribute ) == 64u );
    static_assert( offsetof( Attribute, value ) == 8u && offsetof( Attribute, pChildLinks ) == 16u );
    static_assert( offsetof( Attribute, childCount ) == 24u && offsetof( Attribute, parentLink ) == 32u );
    static_assert( offsetof( Attribute, multiplierLink ) == 42u && offsetof( Attribute, flags ) == 44u );
    static_assert( offsetof( Attribute, pDescription ) == 48u && offsetof( Attribute, pDebugName ) == 56u );

    // In pre-order from the root, the value (and, with a list for them, the full name id) of each attribute that
    // passes the filter. False as soon as an attribute passes while an output list is full; the lists then hold what
    // fitted.
    bool collectAttributeTree( BoundedList< float >* pValues, BoundedList< uint32_t >* pFullNames,
                               const Attribute& root, uint8_t flagMask, bool filter );

    // ---- building the records of a description into an impact's block

    // A link reaches 32,767 bytes, so one tree holds at most 512 records (their farthest distance is 511 records).
    constexpr uint32_t AttributeTreeMaxRecords = 512u;

    // What the records of one root description take in an impact's block.
    struct AttributeTreeSize
    {
        uint32_t recordCount;  // one Attribute per declaration
        uint32_t linkCount;    // one int16_t child link per declaration below the root
    };

    // Setting a max that keeps its parent's percentage re-evaluates the parent twice over (once climbing, once
    // rescaling); when that parent is itself such a max the work multiplies by about 2.6 per level. Real trees nest
    // one or two; a run of 8 costs a few thousand evaluations at most.
    constexpr uint32_t AttributeMaxKeepPercentageRun = 8u;

    // Descriptions come from game data and are walked as stored: a sound one has a tree of at most
    // AttributeTreeMaxRecords declarations (which also catches a cycle of children arrays), at most
    // AttributeMaxKeepPercentageRun maxima that keep their parents' percentage one directly below the other, every
    // non-empty children array with its data, exactly one initial value per declaration, and no initial value that is
    // not a number.
    // Measures a sound description; for any other answers 12 "incompatible data" with the fault in *ppFault (a text
    // for the caller's trace line) and leaves the size at zero.
    ErrorId measureAttributeDescription( AttributeTreeSize* pSize, const AttributeDescription& description,
                                         const char** ppFault );

    // Builds the records of a measured description: the tree in pre-order into pRecords (recordCount of them), the
    // child-link lists into pLinks (linkCount of them, each parent's list reserved when the parent is built), the
    // root pointing to the description; then evaluates them (each child tree of the root, or the root alone).
    void buildAttributeRecords( Attribute* pRecords, int16_t* pLinks, const AttributeDescription& description );
}  // namespace quor
