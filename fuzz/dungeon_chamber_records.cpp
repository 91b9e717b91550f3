// Chamber records from a resource package: a chamber definition (size and doors, the door frames as raw floats, NaN
// and huge values included) and its contents (voxel and fluid arrays whose lengths need not match the box). The
// definition is placed as entrance, chamber and corridor of a dungeon and every placed chamber is stamped into a
// small island. Whatever the bytes, the layout stays within its capacity and nothing is read past an array.

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/trace.h"
#include "vx_world/sources/global/chunk_storage.h"
#include "vx_world/sources/global/dungeon_chamber.h"
#include "worldgeneration/sources/global/dungeon_stamping.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
    using namespace quor;

    // Same rounding as above: at least 16-byte alignment, the size rounded up to it, and a zero
    // size given one aligned block.
    class HeapAllocator final : public MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            const uint64_t rounded = ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment;
            return std::aligned_alloc( blockAlignment, rounded != 0u ? rounded : blockAlignment );
        }
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    // Sequential reader over the input. Once the bytes run out, every further byte is 0, so every
    // field gets a value whatever the input length.
    struct Reader
    {
        const uint8_t* pData;
        size_t size;
        size_t offset = 0u;

        uint8_t byte() { return offset < size ? pData[ offset++ ] : uint8_t( 0u ); }
        float number()
        {
            // A braced list is evaluated left to right, so the four bytes are taken in input order
            // and copied bit for bit. Any pattern, NaN and infinities included, becomes the float.
            uint8_t bytes[ 4 ] = { byte(), byte(), byte(), byte() };
            float value;
            std::memcpy( &value, bytes, 4u );
            return value;
        }
    };

    // Answers every reference with the same contents and releases nothing, because the contents
    // live on the test's stack.
    struct OneChamber final : DungeonChamberStore
    {
        const DungeonChamber* pChamber = nullptr;
        Result< const DungeonChamber* > acquireChamber( const ResourceReference& ) override
        {
            return Result< const DungeonChamber* >::success( pChamber );
        }
        ErrorId releaseChamber( const DungeonChamber* ) override { return ErrorId_Ok; }
    };

    // Island created once, on first use, with tracing cut to fatal messages. A failed creation
    // aborts every run, not just the first.
    ChunkHandler* getChunks()
    {
        static HeapAllocator s_allocator;
        static ChunkHandler s_chunks;
        static const bool s_created = []
        {
            setTraceLevel( TraceLevel_Fatal );
            s_chunks.pAllocator = &s_allocator;
            return s_chunks.create( IslandSize{ 64u, 64u, 64u } );
        }();
        if( !s_created )
        {
            abort();
        }
        return &s_chunks;
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    Reader reader{ pData, size };
    DungeonChamberDefinition definition{};
    definition.size = Vector3{ reader.number(), reader.number(), reader.number(), 0.0f };
    // Between 0 and 11 doors. Each door's template CRC is 0 or 1.
    std::vector< DungeonDoor > doors( reader.byte() % 12u );
    for( DungeonDoor& door : doors )
    {
        door.templateCRC = reader.byte() % 2u;
        for( Vector3& row : door.localTransform.rows )
        {
            row = Vector3{ reader.number(), reader.number(), reader.number(), 0.0f };
        }
    }
    definition.doors = { doors.data(), uint32_t( doors.size() ) };
    // Voxel and fluid counts are a byte times 4, between 0 and 1020, and are never matched to the
    // definition's size.
    std::vector< uint8_t > voxels( reader.byte() * 4u );
    for( uint8_t& voxel : voxels )
    {
        voxel = reader.byte();
    }
    std::vector< float > fluid( reader.byte() * 4u );
    for( float& volume : fluid )
    {
        volume = reader.number();
    }
    DungeonChamber contents{ { voxels.data(), uint32_t( voxels.size() ) }, { fluid.data(), uint32_t( fluid.size() ) }, {} };

    DungeonChamberDefinitionGenericResource holder{ &definition };
    // The one chamber definition serves as the entrance and as both basement lists. The height,
    // type and under-water arrays each hold one entry.
    DungeonChamberDefinitionResourceHandle handles[ 1 ] = { { &holder } };
    DungeonRelativeHeightType heightTypes[ 1 ] = { DungeonRelativeHeightType_UnderGround };
    float heights[ 1 ] = { 2.0f };
    bool underWater[ 1 ] = { true };
    DungeonBasementDefinition basement{ { handles, 1u }, { handles, 1u }, {} };
    DungeonBasementDefinitionGenericResource basementHolder{ &basement };
    DungeonDefinition dungeon{};
    dungeon.maxChamberCount = 300u;
    dungeon.maxRecursionDepth = 12u;
    dungeon.chanceToBranchPaths = 1.0f;
    dungeon.chanceToBranchEntrancePaths = 1.0f;
    dungeon.relativeHeightTypes = { heightTypes, 1u };
    dungeon.relativeHeights = { heights, 1u };
    dungeon.areAllowedUnderWater = { underWater, 1u };
    dungeon.dungeonEntrances = { handles, 1u };
    dungeon.dungeonBasement.pResource = &basementHolder;

    DungeonPlacementRequest request{};
    // The overrides come after setup so that it cannot replace them. All three bounds are the
    // 64-voxel island's box.
    setupDungeonPlacementRequest( &request, dungeon );
    request.startPosition = Vector3{ 32.0f, 40.0f, 32.0f, 0.0f };
    request.entranceBounds = AxisAlignedBox{ Vector3{ 0.0f, 0.0f, 0.0f, 0.0f }, Vector3{ 64.0f, 64.0f, 64.0f, 0.0f } };
    request.centreBounds = request.entranceBounds;
    request.branchBounds = request.entranceBounds;
    MersenneTwister random;
    // One input byte seeds the generator, so the same definition can give 256 different
    // placements.
    random.seed( reader.byte() );
    std::unique_ptr< DungeonLayout > layout = std::make_unique< DungeonLayout >();
    layout->count = 0u;
    uint64_t depth = 0u;
    buildDungeonChamberPlacement( &depth, layout.get(), &random, &request, nullptr );
    // The layout count must never pass the array capacity, whatever the definition held.
    if( layout->count > DungeonLayoutCapacity )
    {
        abort();
    }

    ChunkHandler* pChunks = getChunks();
    // The island is shared across runs, so it is reset before stamping.
    pChunks->reset();
    TerrainContext terrain{};
    terrain.pChunks = pChunks;
    terrain.boxMax = Vector3{ 64.0f, 64.0f, 64.0f, 0.0f };
    terrain.edit = VoxelEditContext{ nullptr, nullptr, pChunks, nullptr };
    OneChamber store;
    store.pChamber = &contents;
    GeneratedEntity entities[ 4 ];
    // Room for four generated entities, starting empty.
    GeneratedEntityList list{ entities, 0u, 4u };
    const DungeonStampInput input{ nullptr, nullptr, nullptr, 0.0f, 0.0f, 0u, 0u };
    // A box of chambers far off the grid is bounded by the island's 1024 cube; only the first few are stamped.
    for( uint64_t i = 0u; i < layout->count && i < 4u; ++i )
    {
        // Each stamped chamber is marked for integration before it is stamped.
        layout->chambers[ i ].integrate = 1u;
        stampDungeonChamber( &list, terrain, nullptr, &store, layout->chambers[ i ], input );
    }
    return 0;
}
