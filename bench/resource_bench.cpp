// Loading a package of 1,000 resources with their fix-ups: one request for a root resource that depends on 999
// others, each with an initialization section (a pointer fix-up into its resident section and a reference fix-up to
// its neighbour) and a resident section of its own; the root's fix-ups reference all 999. The peer is what a program
// without the resource system would do with the same package and the same files: read every section file with
// open/read into malloc'd memory and patch the same pointers by hand. Counter "ratio": our time per load divided by
// the peer's.
#include "base/sources/global/crc.h"
#include "base/sources/global/growing_allocator.h"
#include "base/sources/global/sha1.h"
#include "base/sources/global/timer.h"
#include "file/sources/global/file_system.h"
#include "os/sources/global/native_file.h"
#include "resource/sources/global/content_system.h"
#include "resource/sources/global/resource_package_writer.h"
#include "resource/sources/global/resource_system.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
    using namespace quor;

    constexpr uint32_t ResourceCount = 1000u;
    constexpr uint32_t BenchType = 0x48434e42u;  // "BNCH"

    // Builds the package description as JSON: r0 to r998 form a chain in which each one depends on
    // the one before it, and "root" comes last and depends on all 999. That makes ResourceCount
    // entries in all. Every resource has an initialization section with one pointer fix-up and a
    // resident section.
    std::string makeDescription()
    {
        std::string text = R"({ "resources": [ )";
        // The loop stops one short of ResourceCount because the last entry, the root, is appended
        // after it.
        for( uint32_t index = 0u; index + 1u < ResourceCount; ++index )
        {
            char resident[ 32 ];
            snprintf( resident, sizeof( resident ), "resource %04u", index );
            text += R"({ "name": "r)" + std::to_string( index ) + R"(", "type": "BNCH", )";
            if( index != 0u )
            {
                text += R"("dependencies": [ { "name": "r)" + std::to_string( index - 1u ) + R"(", "type": "BNCH" } ], )";
            }
            text += R"("sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ])";
            // r0 has no dependency, so only its initialization section has no reference fix-up.
            // Both branches close the section object.
            text += index != 0u ? R"(, "referenceFixups": [ [ 1, 0, 56 ] ] }, )" : " }, ";
            // The resident text is 13 characters of "resource NNNN" plus 51 dots, 64 bytes in all.
            // The 8-byte reference written at offset 56 by the fix-up above therefore ends exactly
            // at byte 64.
            text += R"({ "kind": 0, "text": ")" + std::string( resident ) + std::string( 51u, '.' ) + R"(" } ] }, )";
        }
        text += R"({ "name": "root", "type": "BNCH", "dependencies": [ )";
        std::string fixups;
        for( uint32_t index = 0u; index + 1u < ResourceCount; ++index )
        {
            text += std::string( index != 0u ? ", " : "" ) + R"({ "name": "r)" + std::to_string( index ) +
                    R"(", "type": "BNCH" })";
            fixups += std::string( index != 0u ? ", " : "" ) + "[ 1, " + std::to_string( index ) + ", " +
                      std::to_string( index * 8u ) + " ]";
        }
        // The root's resident section is (ResourceCount - 1) * 8 = 7992 zero bytes. That gives one
        // 8-byte slot for each dependency, matching the fix-up offsets index * 8 built above (r998
        // lands at 7984).
        text += R"( ], "sections": [ { "kind": 3, "zeros": 8, "pointerFixups": [ [ 0, 1, 0, 0 ] ], "referenceFixups": [ )" +
                fixups + R"( ] }, { "kind": 0, "zeros": )" + std::to_string( ( ResourceCount - 1u ) * 8u ) + " } ] } ] }";
        return text;
    }

    // Everything both benchmarks share: the temporary folder with the package and its section
    // files, the bound package view for the peer, and the file, content and resource systems for
    // ours.
    struct Setup
    {
        GrowingAllocator allocator;
        FileSystem* pFileSystem = nullptr;
        ContentSystem* pContent = nullptr;
        ResourceSystem* pSystem = nullptr;
        std::string folder;
        std::vector< uint8_t > image;  // the package, for the peer
        ResourcePackageView view = {};

        Setup()
        {
            createSystemMemoryAllocator( &allocator, 64u * 1024u * 1024u, 0u, 0u );
            // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array and
            // not a string literal.
            char pattern[] = "/tmp/quor_resource_bench_XXXXXX";
            folder = mkdtemp( pattern );
            const std::string description = makeDescription();
            ResourcePackageBuild build;
            if( buildResourcePackageFromJson( &build, &allocator,
                                              StringRange{ description.data(), description.data() + description.size() } ) !=
                ErrorId_Ok )
            {
                // The benchmark cannot run without a package, so a build failure ends the program.
                abort();
            }
            // The package bytes are copied into the vector before build.destroy(). The view bound
            // below points into this vector, so it must not be resized afterwards.
            image.assign( build.image.pData, build.image.pData + build.image.usedSize );
            writeWholeNativeFile( ( folder + "/bench.rip" ).c_str(), image.data(), image.size() );
            // Every section file is stored under its SHA-1 in hex: 40 characters plus the
            // terminator fill the 41-byte name. loadByHand opens the same names from the section
            // table's digests.
            for( uint64_t index = 0u; index < build.fileCount; ++index )
            {
                char name[ 41 ];
                formatSha1HexText( name, sizeof( name ), build.getFile( index ).digest );
                writeWholeNativeFile( ( folder + "/" + name ).c_str(), build.getFileData( index ), build.getFile( index ).size );
            }
            build.destroy();
            bindResourcePackage( &view, image.data(), image.size(), "bench.rip" );

            pFileSystem = FileSystem::create( FileSystemDescription{ &allocator, nullptr, nullptr, 64u, 2048u, 32u, 64u,
                                                                     32u, 64u, 4u } )
                              .value;
            // The folder is mounted as /content, so the package path given to addPackage below
            // names the bench.rip written above.
            FileSystem::mountNativeDirectorySync( pFileSystem, "/content", folder.c_str() );
            pContent = ContentSystem::create( &allocator, ContentSystemDescription{ pFileSystem, "/content", 1024u } ).value;
            ResourceSystemConfig config = {};
            config.pBudgetedSectionAllocator = &allocator;
            config.pGeneralSectionAllocator = &allocator;
            config.pContentSystem = pContent;
            config.maxLoadedResources = 24000u;
            config.maxResourceTypes = 128u;
            config.maxPackages = 32u;
            config.maxLoadListEntries = 10240u;
            pSystem = ResourceSystem::create( &allocator, config ).value;
            ResourceSystem::registerGenericResourceType( pSystem, BenchType, 0u, 0u );
            ResourcePackage* pPackage = ResourceSystem::addPackage( pSystem, "/content/bench.rip" ).value;
            // Waiting here means neither benchmark times the loading of the package table itself.
            if( ResourceSystem::waitForPackageLoads( pSystem, pPackage, WaitForeverNs ) != ErrorId_Ok )
            {
                abort();
            }
        }

        // The systems' threads and events are theirs, not the allocator's: they end with them.
        ~Setup()
        {
            // Teardown runs in the reverse order of creation: each system is destroyed before the
            // one it was created on, and the allocator goes last before the folder is removed.
            ResourceSystem::destroy( &allocator, pSystem );
            ContentSystem::destroy( &allocator, pContent );
            FileSystem::destroy( pFileSystem );
            GrowingAllocator::destroy( &allocator );
            std::filesystem::remove_all( folder );
        }
    };

    // Made at the first use, destroyed when the program ends.
    Setup& getSetup()
    {
        // A function-local static: both benchmarks share one Setup, built on the first call.
        static Setup s_setup;
        return s_setup;
    }

    // The peer: every section file read into its own block, then the pointers of each initialization section
    // patched by hand, references resolved through the blocks of the resource each one names.
    uint64_t loadByHand( Setup& setup )
    {
        const uint32_t count = setup.view.pHeader->resourceCount;
        // There are two slots per entry: index * 2 holds the initialization section and index * 2
        // + 1 the resident section.
        std::vector< void* > blocks( uint64_t( count ) * 2u, nullptr );
        // A reference is resolved to the address of the target's slot here, not to its value.
        // Because of that, it does not matter whether the target's root has been filled in yet.
        std::vector< void* > roots( count, nullptr );
        for( uint32_t entryIndex = 0u; entryIndex < count; ++entryIndex )
        {
            const ResourcePackageEntry& entry = setup.view.pEntries[ entryIndex ];
            // Only the first two sections are read: section 0 is taken as the initialization
            // section and section 1 as the resident one.
            for( uint32_t section = 0u; section < entry.sectionCount && section < 2u; ++section )
            {
                const ResourceSectionEntry& sectionEntry = setup.view.pSections[ entry.firstSection + section ];
                // aligned_alloc needs a size that is a multiple of the alignment, so the size is
                // rounded up. For example, 64 stays 64 and 70 becomes 80.
                void* pBlock = aligned_alloc( 16u, ( sectionEntry.size + 15u ) / 16u * 16u );
                char name[ 41 ];
                Sha1Digest digest;
                memcpy( digest.bytes, sectionEntry.sha1, 20u );
                formatSha1HexText( name, sizeof( name ), digest );
                const int descriptor = ::open( ( setup.folder + "/" + name ).c_str(), O_RDONLY );
                // A failed open leaves descriptor at -1, so read returns -1 and this aborts as
                // well, as any short read does.
                if( ::read( descriptor, pBlock, sectionEntry.size ) != ssize_t( sectionEntry.size ) )
                {
                    abort();
                }
                ::close( descriptor );
                blocks[ entryIndex * 2u + section ] = pBlock;
            }
        }
        // Dependencies come before their dependents in the table only by chance: resolve references by key.
        for( uint32_t entryIndex = 0u; entryIndex < count; ++entryIndex )
        {
            const ResourcePackageEntry& entry = setup.view.pEntries[ entryIndex ];
            const ResourceSectionEntry& init = setup.view.pSections[ entry.firstSection ];
            uint8_t* pInit = static_cast< uint8_t* >( blocks[ entryIndex * 2u ] );
            uint8_t* pResident = static_cast< uint8_t* >( blocks[ entryIndex * 2u + 1u ] );
            uint32_t trailer[ 3 ];
            // The last 12 bytes of an initialization section are three 32-bit words. Word 0,
            // rounded up to a multiple of 4, is where the pointer fix-ups begin (9 becomes 12).
            // Word 1 counts the pointer fix-ups, which are 12 bytes each, and word 2 counts the
            // reference fix-ups, which are 8 bytes each and follow them.
            memcpy( trailer, pInit + init.size - 12u, 12u );
            const uint8_t* pPointers = pInit + ( ( trailer[ 0 ] + 3u ) & ~3u );
            const uint8_t* pReferences = pPointers + trailer[ 1 ] * 12u;
            for( uint32_t fixup = 0u; fixup < trailer[ 2 ]; ++fixup )
            {
                uint16_t dependency;
                uint32_t offset;
                // In an 8-byte reference entry, a 16-bit dependency index sits at byte 2 and a
                // 32-bit resident offset at byte 4. The first two bytes are not read.
                memcpy( &dependency, pReferences + fixup * 8u + 2u, 2u );
                memcpy( &offset, pReferences + fixup * 8u + 4u, 4u );
                const uint32_t target =
                    findResourcePackageEntry( setup.view, setup.view.pDependencies[ entry.firstDependency + dependency ] );
                void* pAddress = &roots[ target ];
                memcpy( pResident + offset, &pAddress, 8u );
            }
            for( uint32_t fixup = 0u; fixup < trailer[ 1 ]; ++fixup )
            {
                uint32_t offsets[ 2 ];
                // In a 12-byte pointer entry, the two 32-bit words after the first one are read:
                // an offset into the initialization section where the pointer goes, and an offset
                // into the resident section it points to.
                memcpy( offsets, pPointers + fixup * 12u + 4u, 8u );
                void* pAddress = pResident + offsets[ 1 ];
                memcpy( pInit + offsets[ 0 ], &pAddress, 8u );
            }
            // The first 8 bytes of the patched initialization section become the resource's root
            // pointer. After that, the initialization block is freed and its slot cleared, so only
            // resident blocks remain to be freed below.
            memcpy( &roots[ entryIndex ], pInit, 8u );
            free( pInit );
            blocks[ entryIndex * 2u ] = nullptr;
        }
        uint64_t check = 0u;
        for( uint32_t entryIndex = 0u; entryIndex < count; ++entryIndex )
        {
            // The low bytes of all root pointers are summed only so the result depends on every
            // load and the work cannot be optimized away.
            check += uint64_t( reinterpret_cast< uintptr_t >( roots[ entryIndex ] ) ) & 0xFFu;
            free( blocks[ entryIndex * 2u + 1u ] );
        }
        return check;
    }

    double measurePeerNsPerLoad( Setup& setup, uint32_t rounds )
    {
        const uint64_t start = getTimeNs();
        for( uint32_t round = 0u; round < rounds; ++round )
        {
            benchmark::DoNotOptimize( loadByHand( setup ) );
        }
        return double( getTimeNs() - start ) / double( rounds );
    }

    void resourceSystemLoad1000( benchmark::State& state )
    {
        Setup& setup = getSetup();
        // The peer is timed over 8 rounds before the measured loop, so its time stays out of this
        // benchmark's own timing.
        const double peer = measurePeerNsPerLoad( setup, 8u );
        // The key is the CRC-32 of the name "root" with the bench type, matching the last resource
        // in the description.
        const ResourceReference root{ computeStringCrc32( "root" ), BenchType };
        uint64_t loads = 0u;
        // A separate clock covers the whole loop, because the ratio needs the total elapsed time
        // divided by the number of completed loads.
        const uint64_t start = getTimeNs();
        for( auto _ : state )
        {
            const Result< ResourceLoadRequest* > request = ResourceSystem::requestLoad( setup.pSystem, root );
            const Result< void* > loaded = ResourceSystem::waitForResource( setup.pSystem, request.value, WaitForeverNs );
            if( !loaded.isOk() )
            {
                state.SkipWithError( getErrorText( loaded.error ) );
                break;
            }
            benchmark::DoNotOptimize( *static_cast< void** >( loaded.value ) );
            // The reference taken by the load is released every iteration, so references do not
            // pile up across iterations.
            ResourceSystem::releaseResourceReference( setup.pSystem, loaded.value );
            ++loads;
        }
        const uint64_t elapsed = getTimeNs() - start;
        if( loads != 0u )
        {
            // A value above 1 means slower than the peer. For example, 2 ms per load against the
            // peer's 1 ms gives 2.0.
            state.counters[ "ratio" ] = ( double( elapsed ) / double( loads ) ) / peer;
        }
        // Each load counts as 1000 resources.
        state.SetItemsProcessed( int64_t( loads * ResourceCount ) );
    }

    void handLoad1000( benchmark::State& state )
    {
        Setup& setup = getSetup();
        uint64_t loads = 0u;
        for( auto _ : state )
        {
            benchmark::DoNotOptimize( loadByHand( setup ) );
            ++loads;
        }
        state.SetItemsProcessed( int64_t( loads * ResourceCount ) );
    }
}

// Real time is used because the systems' own threads take part in a load, and the calling thread's
// CPU time alone would not show that.
BENCHMARK( resourceSystemLoad1000 )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK( handLoad1000 )->Unit( benchmark::kMillisecond )->UseRealTime();
BENCHMARK_MAIN();
