// Records that name their own layout (packed lists, self-typed pointees) are read in place as the type they name:
// loaded data is checked by the same layout rules the content tool writes by, each record whole.
#include "entity/sources/global/entity_reflection.h"
#include "entity/sources/global/entity_template_resources.h"

#include "dataschema/sources/global/reflection.h"
#include "dataschema/sources/global/reflection_declaration.h"
#include "resource/sources/global/content_layout_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace quor
{
    // This is the common head of every probe record. type holds the signature word that the layout
    // rules are told to read to find a record's real type.
    struct BoundsProbeBase
    {
        uint32_t type;
        uint32_t flags;
    };
    // Each Signature equals the signatureCrc the struct is reflected with below, which is how a
    // type word finds its reflected record.
    struct BoundsProbeSmall : BoundsProbeBase
    {
        static constexpr uint32_t Signature = 0x7e571001u;
        float value;
    };
    // This record is larger than the base and carries a pointer, so a section cut, a misaligned
    // offset or outside text shows up in it.
    struct BoundsProbeLarge : BoundsProbeBase
    {
        static constexpr uint32_t Signature = 0x7e571002u;
        float values[ 6 ];
        const char* pLabel;
    };
    // list points at records of mixed types packed one after another, and offsets gives each
    // record's byte offset from list's start.
    struct BoundsProbeList
    {
        ds::DynamicArray< BoundsProbeBase > list;
        ds::DynamicArray< uint32_t > offsets;
    };
    // The same records in a byte block: its count is the block's size, the offsets' count the number of records.
    struct BoundsProbeBlock
    {
        ds::DynamicArray< uint8_t > bytes;
        ds::DynamicArray< uint32_t > offsets;
    };
    struct BoundsProbeHolder
    {
        // The pointee names its own type, so with rules the walk reads it as that type rather than
        // as the base.
        const BoundsProbeBase* pRecord;
    };
    QUOR_REFLECT_STRUCT_WITH( BoundsProbeBase, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x7e571000u ), QUOR_MEMBER( type ),
                              QUOR_MEMBER( flags ) );
    // Small and Large name the base as their base type, which is what the "not derived from the
    // base" fault is checked against.
    QUOR_REFLECT_STRUCT_WITH( BoundsProbeSmall,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = BoundsProbeSmall::Signature,
                                                   .pBaseType = getReflectionType< BoundsProbeBase >() ),
                              QUOR_MEMBER( value ) );
    QUOR_REFLECT_STRUCT_WITH( BoundsProbeLarge,
                              QUOR_STRUCT_OPTIONS( .signatureCrc = BoundsProbeLarge::Signature,
                                                   .pBaseType = getReflectionType< BoundsProbeBase >() ),
                              QUOR_MEMBER( values ), QUOR_MEMBER_AS( pLabel, &ReflectionType_DbgString ) );
    QUOR_REFLECT_STRUCT_WITH( BoundsProbeList, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x7e571003u ), QUOR_MEMBER( list ),
                              QUOR_MEMBER( offsets ) );
    QUOR_REFLECT_STRUCT_WITH( BoundsProbeHolder, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x7e571004u ),
                              QUOR_MEMBER( pRecord ) );
    QUOR_REFLECT_STRUCT_WITH( BoundsProbeBlock, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x7e571005u ), QUOR_MEMBER( bytes ),
                              QUOR_MEMBER( offsets ) );

    // Records shared by many pointers: a fan of pointers to one fan of pointers to one leaf.
    struct SharedProbeLeaf
    {
        // Eight floats make each leaf 32 bytes.
        float values[ 8 ];
    };
    struct SharedProbeInner
    {
        ds::DynamicArray< const SharedProbeLeaf* > leaves;
    };
    struct SharedProbeOuter
    {
        ds::DynamicArray< const SharedProbeInner* > inners;
    };
    QUOR_REFLECT_STRUCT_WITH( SharedProbeLeaf, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x7e571006u ),
                              QUOR_MEMBER( values ) );
    QUOR_REFLECT_STRUCT_WITH( SharedProbeInner, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x7e571007u ),
                              QUOR_MEMBER( leaves ) );
    QUOR_REFLECT_STRUCT_WITH( SharedProbeOuter, QUOR_STRUCT_OPTIONS( .signatureCrc = 0x7e571008u ),
                              QUOR_MEMBER( inners ) );

    namespace
    {
        // The section: the list at 0, the offsets at 32, the records from 48 (small at 48, large at 64), the
        // label at 112, the holder at 128; the section is as long as the fixture says.
        constexpr uint64_t OffsetsAt = 32u;
        // Record offsets are relative to RecordsAt, so the small record sits at byte 48 and the
        // large one at 64.
        constexpr uint64_t RecordsAt = 48u;
        constexpr uint32_t SmallOffset = 0u;
        constexpr uint32_t LargeOffset = 16u;
        constexpr uint64_t LabelAt = 112u;
        constexpr uint64_t HolderAt = 128u;

        // Builds a valid section that both checks accept. Each test constructs a fresh fixture and
        // spoils one thing in it, so faults never build up across cases.
        struct BoundsFixture
        {
            // alignas(16) keeps the structs built by placement new, including the large record's
            // pointer, aligned at the offsets used.
            alignas( 16 ) uint8_t section[ 144 ] = {};
            ResourceSectionBlocks sections{};
            ContentLayoutRules rules{};
            BoundsProbeList* pList;
            uint32_t* pOffsets;
            BoundsProbeLarge* pLarge;
            BoundsProbeHolder* pHolder;

            BoundsFixture()
            {
                // The tables are static and built once, but they are registered on every fixture
                // construction, so the test expects registering the same table again to succeed.
                // The counts passed below must match each array's length.
                static const ReflectionType* const s_types[] = {
                    getReflectionType< BoundsProbeBase >(), getReflectionType< BoundsProbeSmall >(),
                    getReflectionType< BoundsProbeLarge >(), getReflectionType< BoundsProbeList >(),
                    getReflectionType< BoundsProbeHolder >() };
                static const ReflectionTypeTable s_table = { "boundsprobe", s_types, 5u };
                static const ReflectionType* const s_blockTypes[] = { getReflectionType< BoundsProbeBlock >() };
                static const ReflectionTypeTable s_blockTable = { "boundsprobeblock", s_blockTypes, 1u };
                EXPECT_TRUE( registerReflectionTypeTable( &s_blockTable ) );
                EXPECT_TRUE( registerReflectionTypeTable( &s_table ) );
                // Clearing first leaves exactly these two rules; BlockFixture clears again and
                // installs its own.
                rules.clear();
                // The list's records are reached through the offsets, and each is read as the type
                // its type word names.
                EXPECT_TRUE( rules.setPackedRecords( getReflectionType< BoundsProbeList >(), "list", "offsets", "type" ) );
                // Any pointer to a BoundsProbeBase, such as the holder's, is read as the type its
                // pointee's type word names.
                EXPECT_TRUE( rules.setSelfTypedPointee( getReflectionType< BoundsProbeBase >(), "type" ) );

                // Placement new builds each struct directly in the section's bytes, so every
                // pointer the walk follows lands inside the section unless a fault moves it.
                pList = new( section ) BoundsProbeList{};
                pOffsets = reinterpret_cast< uint32_t* >( section + OffsetsAt );
                pOffsets[ 0 ] = SmallOffset;
                pOffsets[ 1 ] = LargeOffset;
                BoundsProbeSmall* pSmall = new( section + RecordsAt + SmallOffset ) BoundsProbeSmall{};
                pSmall->type = BoundsProbeSmall::Signature;
                pLarge = new( section + RecordsAt + LargeOffset ) BoundsProbeLarge{};
                pLarge->type = BoundsProbeLarge::Signature;
                // Six bytes copy "large" with its terminator, so the label occupies bytes 112 to
                // 117, inside the section.
                memcpy( section + LabelAt, "large", 6u );
                pLarge->pLabel = reinterpret_cast< const char* >( section + LabelAt );
                pList->list.pData = reinterpret_cast< BoundsProbeBase* >( section + RecordsAt );
                // The count is the number of records, 2, not a byte count; the offsets carry each
                // record's position.
                pList->list.count = 2u;
                pList->offsets.pData = pOffsets;
                pList->offsets.count = 2u;
                pHolder = new( section + HolderAt ) BoundsProbeHolder{ pLarge };
                // A single block holds everything, and its size is what the cut faults shrink.
                sections.pMemory[ 0 ] = section;
                sections.size[ 0 ] = sizeof( section );
            }

            // pRules may be null. The holder test shows that the program's loaded rules then
            // apply, and that with none set, pointees are read as their declared type.
            bool listInside( const ContentLayoutRules* pRules ) const
            {
                return isReflectedValueInsideSections( getReflectionType< BoundsProbeList >(), pList, sections, nullptr,
                                                       pRules );
            }
            bool holderInside( const ContentLayoutRules* pRules ) const
            {
                return isReflectedValueInsideSections( getReflectionType< BoundsProbeHolder >(), pHolder, sections,
                                                       nullptr, pRules );
            }
        };
    }  // namespace

    TEST( SelfTypedRecordBounds, APackedListIsCheckedRecordByRecordAsTheTypesTheyName )
    {
        {
            // The untouched fixture passes both checks first, so each later failure comes from its
            // one fault.
            BoundsFixture f;
            EXPECT_TRUE( f.listInside( &f.rules ) );
            EXPECT_TRUE( f.holderInside( &f.rules ) );
        }
        const struct
        {
            const char* pName;
            void ( *spoil )( BoundsFixture* pFixture );
        } faults[] = {
            // The list's count times the base size (16 bytes) fits; the large record (48 bytes) does not.
            { "the section ends inside the large record", []( BoundsFixture* p ) {
                 // The label at 112 would also fall outside the shortened section, so it is
                 // cleared to leave the cut record as the only fault. The size becomes 48 + 16 +
                 // 24 = 88, which holds only the first 24 bytes of the large record that starts at
                 // 64.
                 p->pLarge->pLabel = nullptr;
                 p->sections.size[ 0 ] = RecordsAt + LargeOffset + 24u;
             } },
            { "an offset past the section", []( BoundsFixture* p ) { p->pOffsets[ 1 ] = 0x10000000u; } },
            { "an offset off the large record's alignment", []( BoundsFixture* p ) { p->pOffsets[ 1 ] = 20u; } },
            { "a type that names no reflected record", []( BoundsFixture* p ) { p->pLarge->type = 0x12345678u; } },
            { "a type that is not derived from the base", []( BoundsFixture* p ) { p->pLarge->type = 0x7e571003u; } },
            { "fewer offsets than records", []( BoundsFixture* p ) { p->pList->offsets.count = 1u; } },
            { "a record's own text outside", []( BoundsFixture* p ) { p->pLarge->pLabel = "elsewhere"; } },
        };
        // Each fault gets a fresh fixture, so one spoil never carries into the next.
        for( const auto& fault : faults )
        {
            BoundsFixture f;
            fault.spoil( &f );
            EXPECT_FALSE( f.listInside( &f.rules ) ) << fault.pName;
        }
        // Without rules the records are read as the base: the fault the rules exist for.
        BoundsFixture cut;
        // This is the same cut as the first fault. Read as the 8-byte base, the two records span
        // 48 to 64, which fits in 88 bytes, so the check without rules passes.
        cut.pLarge->pLabel = nullptr;
        cut.sections.size[ 0 ] = RecordsAt + LargeOffset + 24u;
        EXPECT_TRUE( cut.listInside( nullptr ) );
    }

    // Only the pointee's own layout is at stake here. The holder normally sits at 128, which a
    // shortened section would exclude, so the first fault moves it.
    TEST( SelfTypedRecordBounds, APointeeThatNamesItsOwnLayoutIsCheckedWhole )
    {
        const struct
        {
            const char* pName;
            void ( *spoil )( BoundsFixture* pFixture );
        } faults[] = {
            { "the pointee is cut by the section's end", []( BoundsFixture* p ) {
                 // The holder moves in front of the large record, whose tail the section no longer holds.
                 p->pHolder = new( p->section + OffsetsAt + 8u ) BoundsProbeHolder{ p->pLarge };
                 // The section shrinks to 88 bytes: the holder at 40 to 48 and the large record's
                 // first 24 bytes stay inside, but the record's tail does not.
                 p->pLarge->pLabel = nullptr;
                 p->sections.size[ 0 ] = RecordsAt + LargeOffset + 24u;
             } },
            { "a type that names no record", []( BoundsFixture* p ) { p->pLarge->type = 0x12345678u; } },
        };
        for( const auto& fault : faults )
        {
            BoundsFixture f;
            fault.spoil( &f );
            EXPECT_FALSE( f.holderInside( &f.rules ) ) << fault.pName;
        }
        // The program's rules serve where a caller gives none.
        BoundsFixture f;
        // An unknown type word is a fault only when rules apply. With no caller rules and no
        // program rules set, the pointee is read as the base and passes.
        f.pLarge->type = 0x12345678u;
        EXPECT_TRUE( f.holderInside( nullptr ) );
        // Installing the fixture's rules as the program's makes the same call with null rules
        // fail.
        setLoadedContentLayoutRules( &f.rules );
        EXPECT_FALSE( f.holderInside( nullptr ) );
        // The rules are cleared before f goes out of scope, because the installed rules are f's
        // member and later tests must not pick them up.
        setLoadedContentLayoutRules( nullptr );
    }

    // A byte block of records is checked record by record as the types they name, each wholly inside the block's
    // own bytes (not only inside the section), and only types the rule lists are read.
    TEST( SelfTypedRecordBounds, ARecordOfAByteBlockLiesWhollyInsideTheBlock )
    {
        // These are the only record types the block rule accepts. The base is not among them,
        // which the third fault uses.
        static const ReflectionType* const s_allowed[] = { getReflectionType< BoundsProbeSmall >(),
                                                           getReflectionType< BoundsProbeLarge >() };
        // Counted from RecordsAt, the block ends exactly where the large record ends: LargeOffset
        // plus that record's size.
        constexpr uint32_t BlockSize = LargeOffset + uint32_t( sizeof( BoundsProbeLarge ) );
        // Reuses BoundsFixture's section, offsets and records, but swaps in the block rule and
        // builds a BoundsProbeBlock over the list at byte 0.
        struct BlockFixture : BoundsFixture
        {
            BoundsProbeBlock* pBlock;
            BlockFixture()
            {
                rules.clear();
                // The arguments name the byte array, the offsets, the shared base, the base's
                // signature member, and the allowed types with their count.
                EXPECT_TRUE( rules.setPackedRecordBlock( getReflectionType< BoundsProbeBlock >(), "bytes", "offsets",
                                                         getReflectionType< BoundsProbeBase >(), "type", s_allowed, 2u ) );
                pBlock = new( section ) BoundsProbeBlock{};
                // Here the count is in bytes, BlockSize, unlike the list fixture, whose count was
                // the number of records.
                pBlock->bytes = { section + RecordsAt, BlockSize };
                pBlock->offsets = { pOffsets, 2u };
            }
            bool blockInside() const
            {
                return isReflectedValueInsideSections( getReflectionType< BoundsProbeBlock >(), pBlock, sections, nullptr,
                                                       &rules );
            }
        };
        {
            BlockFixture f;
            EXPECT_TRUE( f.blockInside() );
        }
        const struct
        {
            const char* pName;
            void ( *spoil )( BlockFixture* pFixture );
        } faults[] = {
            { "the block ends inside the large record", []( BlockFixture* p ) { p->pBlock->bytes.count = BlockSize - 8u; } },
            { "a third record past the block", []( BlockFixture* p ) {
                 // pOffsets[2] lands at byte 40, still in front of the records. An offset of
                 // BlockSize - 4 leaves only 4 bytes of the block for a record, less than the
                 // 8-byte base.
                 p->pOffsets[ 2 ] = BlockSize - 4u;
                 p->pBlock->offsets.count = 3u;
             } },
            { "the base, which the rule does not list", []( BlockFixture* p ) { p->pLarge->type = 0x7e571000u; } },
            { "records without offsets", []( BlockFixture* p ) { p->pBlock->offsets.count = 0u; } },
        };
        for( const auto& fault : faults )
        {
            BlockFixture f;
            fault.spoil( &f );
            EXPECT_FALSE( f.blockInside() ) << fault.pName;
        }
        // A rule for a byte block needs a byte array and a base with a signature word.
        ContentLayoutRules rules{};
        // The first call fails because list is not a byte array. The second fails because the base
        // has no member named missing.
        rules.clear();
        EXPECT_FALSE( rules.setPackedRecordBlock( getReflectionType< BoundsProbeList >(), "list", "offsets",
                                                  getReflectionType< BoundsProbeBase >(), "type", s_allowed, 2u ) );
        EXPECT_FALSE( rules.setPackedRecordBlock( getReflectionType< BoundsProbeBlock >(), "bytes", "offsets",
                                                  getReflectionType< BoundsProbeBase >(), "missing", s_allowed, 2u ) );
    }

    // A small resource whose records are shared by many pointers would have the walk visit them over and over (each
    // level of sharing multiplies the visits): the walk visits at most a few values per byte of the resource and
    // refuses data that needs more. The same shape with little sharing passes.
    TEST( SelfTypedRecordBounds, DataThatWouldMakeTheWalkVisitSharedRecordsOverAndOverIsRefused )
    {
        // The table is static, so it outlives this test once registered.
        static const ReflectionType* const s_types[] = { getReflectionType< SharedProbeLeaf >(),
                                                         getReflectionType< SharedProbeInner >(),
                                                         getReflectionType< SharedProbeOuter >() };
        static const ReflectionTypeTable s_table = { "sharedprobe", s_types, 3u };
        ASSERT_TRUE( registerReflectionTypeTable( &s_table ) );
        // A fan of 4 keeps sharing low, while a fan of 512 makes the single leaf reachable along
        // 512 × 512 = 262144 paths.
        for( const uint32_t fan : { 4u, 512u } )
        {
            SCOPED_TRACE( fan );
            // The outer record, its pointers, the inner record, its pointers, the leaf: one section.
            const uint64_t outerPointersAt = 16u;
            // The layout gives each pointer 8 bytes and each DynamicArray 16. For a fan of 4 that
            // puts the inner record at 48, its pointers at 64, the leaf at 96, and the section at
            // 128 bytes. For a fan of 512 they are at 4112, 4128 and 8224, and the section is 8256
            // bytes.
            const uint64_t innerAt = outerPointersAt + 8u * fan;
            const uint64_t innerPointersAt = innerAt + 16u;
            const uint64_t leafAt = innerPointersAt + 8u * fan;
            // uint64_t words keep the section 8-byte aligned for the pointer arrays, and the size
            // rounds up to whole words.
            std::vector< uint64_t > memory( ( leafAt + sizeof( SharedProbeLeaf ) + 7u ) / 8u, 0u );
            uint8_t* pSection = reinterpret_cast< uint8_t* >( memory.data() );
            const SharedProbeLeaf* pLeaf = new( pSection + leafAt ) SharedProbeLeaf{};
            const SharedProbeInner** ppInners =
                reinterpret_cast< const SharedProbeInner** >( pSection + outerPointersAt );
            const SharedProbeLeaf** ppLeaves =
                reinterpret_cast< const SharedProbeLeaf** >( pSection + innerPointersAt );
            SharedProbeInner* pInner = new( pSection + innerAt ) SharedProbeInner{};
            for( uint32_t index = 0u; index < fan; ++index )
            {
                // Every outer pointer names the same inner record and every inner pointer the same
                // leaf, so visits multiply: fan inners, each listing fan leaves.
                ppInners[ index ] = pInner;
                ppLeaves[ index ] = pLeaf;
            }
            pInner->leaves = { ppLeaves, fan };
            SharedProbeOuter* pOuter = new( pSection ) SharedProbeOuter{};
            pOuter->inners = { ppInners, fan };
            ResourceSectionBlocks sections{};
            sections.pMemory[ 0 ] = pSection;
            sections.size[ 0 ] = memory.size() * 8u;
            ContentLayoutRules rules{};
            // Cleared rules set no layout rules, and these records carry no type word, so the
            // difference between the two fans comes from sharing alone.
            rules.clear();
            // A fan of 4 reaches the leaf 16 times in 128 bytes and passes. A fan of 512 reaches
            // it 262144 times in 8256 bytes, about 32 per byte, and is refused.
            EXPECT_EQ( fan == 4u, isReflectedValueInsideSections( getReflectionType< SharedProbeOuter >(), pOuter,
                                                                  sections, nullptr, &rules ) );
        }
    }
}  // namespace quor
