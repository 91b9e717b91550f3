/*
 * Checks the resource package reader. It binds a package image to a view after checking its header
 * and tables, finds entries by name-and-type key, reads the trailer of an initialization section,
 * and applies that section's pointer and reference fix-ups to section memory. Images come from the
 * sample file or from bytes patched in place. bindResourcePackage must refuse a damaged header or
 * table, and for any image that does bind, lookups and names must stay inside it. The fix-up tests
 * build sections with makeInitSection and hand applyResourceFixups explicit section blocks and a
 * dependency resolver. They then check which bytes changed.
 */
#include "resource/sources/global/resource_package.h"

#include "base/sources/global/crc.h"
#include "testsupport/sources/global/test_output.h"
#include "resource_testsupport/sources/global/resource_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using test::fourcc;
        using test::makeKey;

        // The package image in 8-byte aligned memory, as the loader reads it.
        struct Image
        {
            // Stored as 64-bit words, so the image starts 8-byte aligned for the loader. One word
            // more than the rounded size keeps the vector non-empty, so bytes() is never null,
            // even for an empty input; for example, 36 bytes give 5 + 1 = 6 words.
            std::vector< uint64_t > words;
            // The image's own byte length, which is what bind is given; the padding past it is not
            // part of the image.
            uint64_t size = 0u;

            explicit Image( const std::vector< uint8_t >& bytes )
                : words( ( bytes.size() + 7u ) / 8u + 1u )
                , size( bytes.size() )
            {
                if( !bytes.empty() )
                {
                    memcpy( words.data(), bytes.data(), bytes.size() );
                }
            }

            // A byte view of the words, used both for patches and by the loader.
            uint8_t* bytes() { return reinterpret_cast< uint8_t* >( words.data() ); }

            template< typename T >
            void patch( uint64_t offset, T value )
            {
                // memcpy writes the value's bytes in host order at any offset, aligned or not; the
                // caller keeps offset + sizeof( T ) inside the words.
                memcpy( bytes() + offset, &value, sizeof( T ) );
            }
        };

        // Written by the independent python3 writer beside the tests (make_package_fixture.py).
        std::vector< uint8_t > readSample()
        {
            return test::readFile( test::getTestDataPath( "sample.rip" ) );
        }

        std::string nameOf( const ResourcePackageView& view, uint32_t index )
        {
            // The name lies inside the image and is not zero-terminated, so it is copied by its
            // two ends.
            const StringRange name = getResourcePackageEntryName( view, index );
            return std::string( name.pBegin, name.pEnd );
        }
    }

    TEST( ResourcePackage, BindsAndFindsEveryResourceOfTheSample )
    {
        Image image( readSample() );
        // 36 bytes are the header alone, so the sample must hold more than that.
        ASSERT_GT( image.size, 36u );
        ResourcePackageView view;
        ASSERT_EQ( ErrorId_Ok, bindResourcePackage( &view, image.bytes(), image.size, "sample.rip" ) );
        // After a successful bind, pHeader points into the image.
        EXPECT_EQ( 4u, view.pHeader->resourceCount );

        struct Case
        {
            const char* pName;
            const char* pType;
            uint32_t sectionCount;
            uint32_t dependencyCount;
        };
        // "beta" exists twice with different types: both are found, whatever their order.
        const Case cases[] = { { "alpha", "CSRB", 1u, 1u },
                               { "beta", "TEMP", 2u, 0u },
                               { "beta", "OTHR", 9u, 0u },
                               { "gamma", "SERB", 0u, 2u } };
        for( const Case& entry : cases )
        {
            // The two "beta" keys differ only in their type, and each must find its own entry.
            const uint32_t index = findResourcePackageEntry( view, makeKey( entry.pName, entry.pType ) );
            ASSERT_NE( InvalidResourceEntryIndex, index ) << entry.pName;
            EXPECT_EQ( entry.pName, nameOf( view, index ) );
            EXPECT_EQ( fourcc( entry.pType ), view.pEntries[ index ].resourceType );
            EXPECT_EQ( entry.sectionCount, view.pEntries[ index ].sectionCount );
            EXPECT_EQ( entry.dependencyCount, view.pEntries[ index ].dependencyCount );
        }
        // A known name with a type it lacks is not found, and neither is an unknown name.
        EXPECT_EQ( InvalidResourceEntryIndex, findResourcePackageEntry( view, makeKey( "beta", "CSRB" ) ) );
        EXPECT_EQ( InvalidResourceEntryIndex, findResourcePackageEntry( view, makeKey( "delta", "CSRB" ) ) );

        // gamma depends on alpha and beta:TEMP, in that order.
        const ResourcePackageEntry& gamma = view.pEntries[ findResourcePackageEntry( view, makeKey( "gamma", "SERB" ) ) ];
        // firstDependency indexes the shared dependency table, where gamma's two keys lie next to
        // each other.
        EXPECT_TRUE( view.pDependencies[ gamma.firstDependency ] == makeKey( "alpha", "CSRB" ) );
        EXPECT_TRUE( view.pDependencies[ gamma.firstDependency + 1u ] == makeKey( "beta", "TEMP" ) );
        // alpha's one section is named by the SHA-1 of its content, aligned to 8 bytes.
        const ResourcePackageEntry& alpha = view.pEntries[ findResourcePackageEntry( view, makeKey( "alpha", "CSRB" ) ) ];
        // 10 is the section's byte size and 3 the alignment shift: 1 << 3 = 8 bytes.
        EXPECT_EQ( 10u, view.pSections[ alpha.firstSection ].size );
        EXPECT_EQ( 3u, view.pSections[ alpha.firstSection ].alignmentShift );
    }

    TEST( ResourcePackage, EmptyPackageBindsAndFindsNothing )
    {
        // 36 zero bytes: a header whose counts and offsets are all zero.
        std::vector< uint8_t > bytes( 36u, 0u );
        Image image( bytes );
        // Magic at offset 0, version 6 at offset 4 and pointer size 8 at offset 8. Every count
        // stays zero, so there is no table to check and no entry to find.
        image.patch< uint32_t >( 0u, ResourcePackageMagic );
        image.patch< uint32_t >( 4u, 6u );
        image.patch< uint32_t >( 8u, 8u );
        ResourcePackageView view;
        ASSERT_EQ( ErrorId_Ok, bindResourcePackage( &view, image.bytes(), image.size, "empty.rip" ) );
        EXPECT_EQ( InvalidResourceEntryIndex, findResourcePackageEntry( view, makeKey( "alpha", "CSRB" ) ) );
    }

    TEST( ResourcePackage, RefusesWrongHeadersAndDamagedTables )
    {
        const std::vector< uint8_t > sample = readSample();
        struct Case
        {
            const char* pWhat;
            uint64_t offset;
            uint32_t value;
            ErrorId expected;
        };
        // Each case patches one 32-bit value into a fresh copy of the sample. Header fields lie in
        // the first 36 bytes; entries start at 36 and are 32 bytes apart, so 36 + 32 * 3 falls in
        // the fourth entry.
        const Case cases[] = {
            { "byte-swapped magic", 0u, ResourcePackageSwappedMagic, ErrorId_WrongEndianness },
            { "other magic", 0u, 0x12345678u, ErrorId_IncompatibleData },
            { "version 5", 4u, 5u, ErrorId_WrongVersion },
            { "pointer size 4", 8u, 4u, ErrorId_IncompatibleData },
            { "resource count past the end", 12u, 1000u, ErrorId_CorruptData },
            { "huge section count", 20u, 0xFFFFFFFFu, ErrorId_CorruptData },
            { "name pool past the end", 24u, 0x100u, ErrorId_CorruptData },
            // The first entry's dependency range and section range, then its name.
            { "first dependency outside", 36u + 16u, 4u, ErrorId_CorruptData },
            { "first section outside", 36u + 20u, 12u, ErrorId_CorruptData },
            { "name outside the pool", 36u + 28u, ( 17u << 8u ) | 4u, ErrorId_CorruptData },
            { "unsorted ids", 36u + 32u * 3u, 0u, ErrorId_CorruptData },
        };
        for( const Case& entry : cases )
        {
            Image image( sample );
            image.patch( entry.offset, entry.value );
            ResourcePackageView view;
            const std::string output = test::captureOutput(
                [ & ] { EXPECT_EQ( entry.expected, bindResourcePackage( &view, image.bytes(), image.size, "sample.rip" ) )
                            << entry.pWhat; } );
            // Only the pointer-size case has its trace text checked; the other traces are
            // collected and dropped.
            if( entry.offset == 8u )
            {
                EXPECT_EQ( "[resource] Wrong pointer size in package 'sample.rip': 4 (expected: 8)\n", output );
            }
            // Every refused bind must leave view.pHeader null.
            EXPECT_EQ( nullptr, view.pHeader ) << entry.pWhat;
        }
    }

    TEST( ResourcePackage, TruncatedAndCorruptedImagesNeverReadOutside )
    {
        const std::vector< uint8_t > sample = readSample();
        // Every strict prefix of the sample, from empty up to one byte short, must be refused.
        for( uint64_t length = 0u; length < sample.size(); ++length )
        {
            Image image( std::vector< uint8_t >( sample.begin(), sample.begin() + int64_t( length ) ) );
            ResourcePackageView view;
            // Each prefix is copied into its own Image, so the length passed is also the image's
            // size.
            test::captureOutput( [ & ] { EXPECT_NE( ErrorId_Ok, bindResourcePackage( &view, image.bytes(), length, "cut" ) ); } );
        }
        // The fixed seed 11 makes the 2000 rounds identical on every run, so a failing round can
        // be replayed.
        std::mt19937 random( 11u );
        for( uint32_t round = 0u; round < 2000u; ++round )
        {
            std::vector< uint8_t > bytes = sample;
            for( uint32_t flip = 0u; flip < 3u; ++flip )
            {
                // Each round flips three single bits at random positions of a fresh copy; the same
                // position may be hit twice.
                bytes[ random() % bytes.size() ] ^= uint8_t( 1u << ( random() % 8u ) );
            }
            // Exact-size copy: a read past the image trips the address sanitizer.
            std::vector< uint8_t > exact( bytes );
            Image image( exact );
            ResourcePackageView view;
            ErrorId result = ErrorId_Ok;
            test::captureOutput( [ & ] { result = bindResourcePackage( &view, image.bytes(), image.size, "flipped" ); } );
            // Only images that still bind are probed further; a refusal is an accepted outcome for
            // damaged bytes.
            if( result != ErrorId_Ok )
            {
                continue;
            }
            // For an image that binds, each entry must be found by its own key, its name must end
            // inside the image, and its section range must lie inside the section table.
            for( uint32_t index = 0u; index < view.pHeader->resourceCount; ++index )
            {
                const ResourcePackageEntry& entry = view.pEntries[ index ];
                // The check passes whenever the lookup finds some entry, even at another index
                // holding the same key; it fails only on InvalidResourceEntryIndex.
                EXPECT_EQ( index, findResourcePackageEntry( view, ResourceReference{ entry.resourceId, entry.resourceType } ) ==
                                          InvalidResourceEntryIndex
                                      ? ~0u
                                      : index ) << "found entries are inside the table";
                const StringRange name = getResourcePackageEntryName( view, index );
                EXPECT_LE( uint64_t( name.pEnd - reinterpret_cast< const char* >( image.bytes() ) ), image.size );
                // The sum is taken in 64 bits, so a huge firstSection plus its count cannot wrap
                // around the bound.
                EXPECT_LE( uint64_t( entry.firstSection ) + entry.sectionCount, view.pHeader->sectionCount );
            }
        }
    }

    namespace
    {
        // A kind-3 section image: data, pointer fix-ups at dataSize rounded up to 4, reference fix-ups, trailer.
        std::vector< uint32_t > makeInitSection( uint32_t dataSize, const std::vector< ResourcePointerFixup >& pointers,
                                                 const std::vector< ResourceReferenceFixup >& references )
        {
            // The fix-up tables start at dataSize rounded up to a multiple of 4: 6 becomes 8, and
            // 8 stays 8.
            const uint32_t fixupsOffset = ( dataSize + 3u ) & ~3u;
            // Pointer fix-ups take 12 bytes each, reference fix-ups 8 and the trailer 12. For
            // example, 6 data bytes and one pointer fix-up give 8 + 12 + 12 = 32 bytes. Every term
            // is a multiple of 4, so total / 4 below loses nothing.
            const uint32_t total = fixupsOffset + uint32_t( pointers.size() ) * 12u + uint32_t( references.size() ) * 8u + 12u;
            std::vector< uint32_t > words( total / 4u, 0xAAAAAAAAu );
            uint8_t* pBytes = reinterpret_cast< uint8_t* >( words.data() );
            if( !pointers.empty() )
            {
                // The structs' bytes are copied as they are, 12 per pointer fix-up and 8 per
                // reference fix-up, straight after the padded data.
                memcpy( pBytes + fixupsOffset, pointers.data(), pointers.size() * 12u );
            }
            if( !references.empty() )
            {
                memcpy( pBytes + fixupsOffset + pointers.size() * 12u, references.data(), references.size() * 8u );
            }
            const ResourceInitDataTrailer trailer = { dataSize, uint32_t( pointers.size() ), uint32_t( references.size() ) };
            // The trailer fills the last 12 bytes: data size, pointer fix-up count and reference
            // fix-up count, in that order. readResourceInitData locates the tables from it.
            memcpy( pBytes + total - 12u, &trailer, 12u );
            return words;
        }

        void* resolveSecondDependency( void* pContext, uint32_t dependencyIndex )
        {
            // Only dependency 1 resolves, to the context. Every other index answers null, as a
            // dependency with no loaded record would.
            return dependencyIndex == 1u ? pContext : nullptr;
        }
    }

    TEST( ResourcePackage, InitDataTablesStartBehindTheAlignedData )
    {
        // This fix-up is only parsed here, never applied.
        const ResourcePointerFixup pointer = { 1u, 2u, { 0u, 0u }, 8u, 4u };
        const std::vector< uint32_t > section = makeInitSection( 6u, { pointer }, {} );
        ResourceInitData initData;
        // The size is given in bytes: four per word.
        ASSERT_EQ( ErrorId_Ok, readResourceInitData( &initData, section.data(), section.size() * 4u ) );
        EXPECT_EQ( 6u, initData.dataSize );
        // With 6 data bytes, the pointer table begins at offset 8, not 6.
        EXPECT_EQ( reinterpret_cast< const uint8_t* >( section.data() ) + 8u,
                   reinterpret_cast< const uint8_t* >( initData.pPointerFixups ) );
        EXPECT_EQ( 1u, initData.pointerFixupCount );

        // Counts that run past the trailer, and sections too short for one.
        std::vector< uint32_t > damaged = section;
        damaged.back() = 5u;  // reference fix-up count
        // Five reference fix-ups need 40 bytes, more than the whole 32-byte section holds in front
        // of its trailer.
        EXPECT_EQ( ErrorId_CorruptData, readResourceInitData( &initData, damaged.data(), damaged.size() * 4u ) );
        damaged = section;
        damaged[ damaged.size() - 3u ] = 0xFFFFFFF0u;  // data size
        // A data size of 0xFFFFFFF0 lies far past the 32-byte section.
        EXPECT_EQ( ErrorId_CorruptData, readResourceInitData( &initData, damaged.data(), damaged.size() * 4u ) );
        // 8 bytes cannot even hold the 12-byte trailer.
        EXPECT_EQ( ErrorId_CorruptData, readResourceInitData( &initData, section.data(), 8u ) );
    }

    TEST( ResourcePackage, FixupsWriteAddressesReferencesFirst )
    {
        // The blocks of sections 1 and 2, aligned to 8 for the 8-byte addresses written into them.
        alignas( 8 ) uint8_t holder[ 32 ] = {};
        alignas( 8 ) uint8_t target[ 16 ] = {};
        int dependencyData = 0;
        // Both a reference and a pointer fix-up write holder+16: the pointer fix-up, applied last, wins.
        const std::vector< uint32_t > section = makeInitSection(
            4u, { { 1u, 2u, { 0u, 0u }, 16u, 8u }, { 1u, 3u, { 0u, 0u }, 24u, 0u } },
            { { 1u, 0u, 1u, 0u }, { 1u, 0u, 1u, 16u }, { 1u, 0u, 0u, 8u } } );
        ResourceInitData initData;
        ASSERT_EQ( ErrorId_Ok, readResourceInitData( &initData, section.data(), section.size() * 4u ) );
        // Only sections 1 and 2 get memory; every other block stays null with size 0.
        ResourceSectionBlocks memory = {};
        memory.pMemory[ 1 ] = holder;
        memory.size[ 1 ] = sizeof( holder );
        memory.pMemory[ 2 ] = target;
        memory.size[ 2 ] = sizeof( target );
        // The bytes the dependency-0 reference would write are filled beforehand, so an untouched
        // location can be told from a written one.
        memset( holder + 8u, 0x5A, 8u );
        // As the checks show, the first pointer fix-up writes section 2 + 8 at section 1 + 16. The
        // reference fix-ups write dependency 1 at + 0 and + 16, and dependency 0 at + 8. The 2
        // bounds the dependency indices, as the next test's out-of-range case shows.
        ASSERT_EQ( ErrorId_Ok, applyResourceFixups( memory, initData, 2u, &resolveSecondDependency, &dependencyData ) );
        void* pValue;
        memcpy( &pValue, holder + 0u, 8u );
        EXPECT_EQ( &dependencyData, pValue );
        memcpy( &pValue, holder + 16u, 8u );
        EXPECT_EQ( target + 8u, pValue );
        // Dependency 0 has no loaded record: the location keeps its bytes. Section 3 has no memory: skipped.
        EXPECT_EQ( 0x5A, holder[ 8 ] );
        EXPECT_EQ( 0, holder[ 24 ] );
    }

    TEST( ResourcePackage, FixupsOutsideTheirSectionsWriteNothing )
    {
        struct Case
        {
            const char* pWhat;
            std::vector< ResourcePointerFixup > pointers;
            std::vector< ResourceReferenceFixup > references;
        };
        // holder and target are 16 bytes each. An 8-byte write at 12 or at 9 ends past 16, a
        // target offset of 17 lies past the target, and dependency 2 is outside the two the
        // resource has.
        const Case cases[] = {
            { "pointer location past the end", { { 0u, 1u, { 0u, 0u }, 12u, 0u } }, {} },
            { "target past the end", { { 0u, 1u, { 0u, 0u }, 0u, 17u } }, {} },
            { "reference location past the end", {}, { { 0u, 0u, 0u, 9u } } },
            { "dependency the resource does not have", {}, { { 0u, 0u, 2u, 0u } } },
        };
        for( const Case& entry : cases )
        {
            alignas( 8 ) uint8_t holder[ 16 ] = {};
            alignas( 8 ) uint8_t target[ 16 ] = {};
            int dependencyData = 0;
            // Cases without reference fix-ups get a valid one that writes dependency 1 at holder +
            // 0. holder must still be all zero afterwards, which shows that one bad fix-up stops
            // the whole pass before anything is written.
            const std::vector< uint32_t > section = makeInitSection(
                0u, entry.pointers,
                entry.references.empty() ? std::vector< ResourceReferenceFixup >{ { 0u, 0u, 1u, 0u } } : entry.references );
            ResourceInitData initData;
            ASSERT_EQ( ErrorId_Ok, readResourceInitData( &initData, section.data(), section.size() * 4u ) );
            ResourceSectionBlocks memory = {};
            memory.pMemory[ 0 ] = holder;
            memory.size[ 0 ] = sizeof( holder );
            memory.pMemory[ 1 ] = target;
            memory.size[ 1 ] = sizeof( target );
            EXPECT_EQ( ErrorId_CorruptData,
                       applyResourceFixups( memory, initData, 2u, &resolveSecondDependency, &dependencyData ) )
                << entry.pWhat;
            const uint8_t zero[ 16 ] = {};
            EXPECT_EQ( 0, memcmp( holder, zero, sizeof( zero ) ) ) << entry.pWhat;
        }
    }

    TEST( ResourcePackage, FixupsMayNotWriteOverTheirOwnTables )
    {
        // The initialization section is section 0: 8 bytes of data, then its tables. Writing its data is the root
        // pointer of every generic resource; writing over a table entry would change a fix-up already checked.
        alignas( 8 ) uint8_t target[ 16 ] = {};
        struct Case
        {
            const char* pWhat;
            std::vector< ResourcePointerFixup > pointers;
            std::vector< ResourceReferenceFixup > references;
            ErrorId expected;
        };
        // With 8 data bytes, the first pointer fix-up occupies 8..20 and a second one 20..32;
        // reference fix-ups follow the pointer table. Writes at 20, 4 and 24 each overlap a table
        // entry, and only the write at 0 stays inside the data.
        const Case cases[] = {
            { "the data", { { 0u, 1u, { 0u, 0u }, 0u, 4u } }, {}, ErrorId_Ok },
            { "the second pointer fix-up", { { 0u, 1u, { 0u, 0u }, 20u, 0u }, { 0u, 1u, { 0u, 0u }, 0u, 0u } }, {},
              ErrorId_CorruptData },
            { "the first bytes of the tables", { { 0u, 1u, { 0u, 0u }, 4u, 0u } }, {}, ErrorId_CorruptData },
            { "a reference fix-up", { { 0u, 1u, { 0u, 0u }, 0u, 0u } }, { { 0u, 0u, 1u, 24u } }, ErrorId_CorruptData },
        };
        for( const Case& entry : cases )
        {
            std::vector< uint32_t > section = makeInitSection( 8u, entry.pointers, entry.references );
            ResourceInitData initData;
            ASSERT_EQ( ErrorId_Ok, readResourceInitData( &initData, section.data(), section.size() * 4u ) );
            // A copy is taken before applying, so a refused pass can be shown to leave the whole
            // section, tables included, unchanged.
            const std::vector< uint32_t > before = section;
            ResourceSectionBlocks memory = {};
            // The initialization section's own words serve as section 0, so fix-ups can aim at the
            // very tables they were read from.
            memory.pMemory[ 0 ] = section.data();
            memory.size[ 0 ] = section.size() * 4u;
            memory.pMemory[ 1 ] = target;
            memory.size[ 1 ] = sizeof( target );
            int dependencyData = 0;
            EXPECT_EQ( entry.expected,
                       applyResourceFixups( memory, initData, 2u, &resolveSecondDependency, &dependencyData ) )
                << entry.pWhat;
            if( entry.expected != ErrorId_Ok )
            {
                EXPECT_EQ( before, section ) << entry.pWhat;
            }
            else
            {
                void* pValue;
                memcpy( &pValue, section.data(), 8u );
                // target + 4, because this case's target offset is 4.
                EXPECT_EQ( target + 4u, pValue );
            }
        }
    }
}
