// Component storage and value coding: walking one component type over 10,000 entities in chunked storage against a
// plain std::vector of the same struct (the "ratio" counter of the chunked run is chunked time / vector time), and
// coding and decoding 10,000 values of each kind (items per second).
#include "componentsystem/sources/global/chunked_component_storage.h"
#include "componentsystem/sources/global/component_value_coding.h"
#include "componentsystem/sources/global/entity_system.h"

#include "base/sources/global/memory_allocator.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace
{
    using namespace quor;

    // Shared by every benchmark here: it is the entity count for each setup, the capacity handed
    // to the chunked storage, the number of values coded per iteration and the multiplier in each
    // items-per-second figure.
    constexpr uint32_t EntityCount = 10000u;

    class HeapAllocator : public MemoryAllocator
    {
    public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t, const char* ) override
        {
            // std::aligned_alloc needs a size that is a whole multiple of the alignment, so the
            // alignment is raised to at least 16 and the size rounded up: a request of 40 bytes at
            // alignment 8 becomes alignment 16 and size (40 + 15) / 16 * 16 = 48.
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            return std::aligned_alloc( blockAlignment, ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment );
        }
        // Blocks from std::aligned_alloc are released with std::free; the second argument is
        // ignored.
        void free( void* pMemory, uint32_t ) override { std::free( pMemory ); }
    };

    // A typical small gameplay component: header, a position, a velocity and a timer.
    struct MovingComponent
    {
        // The header must stay the first member, because the setup and walk reinterpret a
        // ComponentHeader pointer or a raw slot pointer as a MovingComponent.
        ComponentHeader header;
        Vector3 position;
        Vector3 velocity;
        float timer;
        uint32_t state;
    };

    // The per-tick work on one component, the same for both containers.
    inline void step( MovingComponent* pComponent )
    {
        // Each call advances the position by one fixed step of 0.033 along the velocity; with
        // velocity {1, 0.5, -1}, x grows by 0.033 per walk.
        pComponent->position.x += pComponent->velocity.x * 0.033f;
        pComponent->position.y += pComponent->velocity.y * 0.033f;
        pComponent->position.z += pComponent->velocity.z * 0.033f;
        pComponent->timer -= 0.033f;
    }

    // Owns a type registry, chunked storage and its data block; the constructor builds them in
    // dependency order and the destructor tears them down in reverse, storage before registry, and
    // frees the block last.
    struct ChunkedSetup
    {
        HeapAllocator allocator;
        ComponentTypeRegistry registry{};
        ChunkedComponentStorage storage{};
        // Filled in by registerType and later used to find this type's first chunk.
        uint64_t typeIndex = ComponentTypeRegistry::UnregisteredIndex;
        // Allocated with std::aligned_alloc directly rather than through the allocator, so it is
        // released with std::free.
        void* pBlock = nullptr;

        ChunkedSetup()
        {
            registry.create( &allocator, nullptr, 0u );
            // The type CRC given here is the one createComponent looks up below; the two must
            // match.
            registry.registerType( &typeIndex, sizeof( MovingComponent ), 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, 0x4d4f5645u, "Moving" );
            // 15 * 1024 * 1024 = 15,728,640 bytes become the storage's component memory, with
            // EntityCount as its capacity.
            const uint64_t blockSize = 15u * 1024u * 1024u;
            pBlock = std::aligned_alloc( 16u, blockSize );
            storage.create( &allocator, pBlock, blockSize, &registry, EntityCount );
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                ComponentHeader* pInstance = nullptr;
                storage.createComponent( &pInstance, 0x4d4f5645u );
                // Distinct ids and the Active flag make every component pass the walk's filter,
                // matching the vector side.
                pInstance->entityId = EntityId( index );
                pInstance->flags = ComponentFlag_Active;
                reinterpret_cast< MovingComponent* >( pInstance )->velocity = { 1.0f, 0.5f, -1.0f, 0.0f };
            }
        }
        ~ChunkedSetup()
        {
            storage.destroy( &allocator );
            registry.destroy();
            std::free( pBlock );
        }

        // Follows the chunk list from getFirstChunk through pNext and visits every slot up to
        // slotCount, stepping only components with a valid id and the Active flag, the same test
        // the vector walk uses.
        void walk()
        {
            // The slot stride is the same sizeof that was passed to registerType, so slot n begins
            // n * size bytes after pData.
            const uint32_t size = sizeof( MovingComponent );
            for( ChunkHeader* pChunk = storage.getFirstChunk( typeIndex ); pChunk != nullptr; pChunk = pChunk->pNext )
            {
                uint8_t* pSlot = pChunk->pData;
                for( uint32_t slot = 0u; slot < pChunk->slotCount; ++slot, pSlot += size )
                {
                    MovingComponent* pComponent = reinterpret_cast< MovingComponent* >( pSlot );
                    if( pComponent->header.entityId != InvalidEntityId &&
                        ( pComponent->header.flags & ComponentFlag_Active ) != 0u )
                    {
                        step( pComponent );
                    }
                }
            }
        }
    };

    // The baseline: one contiguous std::vector of the same struct, given the same ids, flags and
    // velocities so that both walks do identical work per component.
    struct VectorSetup
    {
        std::vector< MovingComponent > components;
        VectorSetup() : components( EntityCount )
        {
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                components[ index ].header.entityId = EntityId( index );
                components[ index ].header.flags = ComponentFlag_Active;
                components[ index ].velocity = { 1.0f, 0.5f, -1.0f, 0.0f };
            }
        }
        void walk()
        {
            // Uses the same id and flag test as the chunked walk so that the two containers differ
            // only in their layout.
            for( MovingComponent& component : components )
            {
                if( component.header.entityId != InvalidEntityId && ( component.header.flags & ComponentFlag_Active ) != 0u )
                {
                    step( &component );
                }
            }
        }
    };

    // Times the given number of back-to-back walks on the steady clock and returns the elapsed
    // seconds; ClobberMemory after each walk keeps the compiler from merging or dropping the
    // rounds' stores.
    template< typename Walk >
    double timeWalks( Walk walk, uint32_t rounds )
    {
        const auto start = std::chrono::steady_clock::now();
        for( uint32_t round = 0u; round < rounds; ++round )
        {
            walk();
            benchmark::ClobberMemory();
        }
        return std::chrono::duration< double >( std::chrono::steady_clock::now() - start ).count();
    }

    // The library's own timer covers only the chunked rounds because the vector rounds are
    // bracketed by PauseTiming and ResumeTiming; both sides are also timed by hand and summed over
    // all iterations to form the ratio.
    void BM_ChunkedStorageWalk( benchmark::State& state )
    {
        ChunkedSetup chunked;
        VectorSetup plain;
        double chunkedTime = 0.0;
        double vectorTime = 0.0;
        // Each side walks 16 times in a row, so that both run from warm caches as a tick loop would; walking them
        // alternately would only measure each one's eviction of the other.
        constexpr uint32_t Rounds = 16u;
        for( auto _ : state )
        {
            chunkedTime += timeWalks( [ & ] { chunked.walk(); }, Rounds );
            state.PauseTiming();
            vectorTime += timeWalks( [ & ] { plain.walk(); }, Rounds );
            state.ResumeTiming();
        }
        // Each iteration walks 10,000 components 16 times, so 100 iterations report 16,000,000
        // items.
        state.SetItemsProcessed( int64_t( state.iterations() ) * EntityCount * Rounds );
        // A zero vector total, for instance with no iterations, reports a ratio of 0 instead of
        // dividing by zero.
        state.counters[ "ratio" ] = vectorTime > 0.0 ? chunkedTime / vectorTime : 0.0;
        // Marks both data sets as used so that the walks' stores cannot be discarded as dead.
        benchmark::DoNotOptimize( chunked.storage.pDataBlock );
        benchmark::DoNotOptimize( plain.components.data() );
    }
    BENCHMARK( BM_ChunkedStorageWalk );

    // The chunked walk on its own, one walk per iteration, with no vector work interleaved.
    void BM_ChunkedWalkAlone( benchmark::State& state )
    {
        ChunkedSetup chunked;
        for( auto _ : state )
        {
            chunked.walk();
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * EntityCount );
    }
    BENCHMARK( BM_ChunkedWalkAlone );

    // The vector walk on its own, counted the same way as the chunked-only run for direct
    // comparison.
    void BM_VectorWalk( benchmark::State& state )
    {
        VectorSetup plain;
        for( auto _ : state )
        {
            plain.walk();
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * EntityCount );
        benchmark::DoNotOptimize( plain.components.data() );
    }
    BENCHMARK( BM_VectorWalk );

    // Pairs the label shown in the results with the binding descriptor that selects how the value
    // is coded.
    struct ValueKind
    {
        const char* pName;
        BindingDescriptor descriptor;
    };

    // Sets only the value type and the quantization triple {quantization, bitCount, 0}; every
    // other field stays zero from value-initialisation.
    BindingDescriptor makeDescriptor( uint32_t type, uint32_t quantization, uint16_t bitCount )
    {
        BindingDescriptor descriptor{};
        descriptor.type = type;
        descriptor.quantization = { quantization, bitCount, 0u };
        return descriptor;
    }

    // The benchmark argument indexes this array, so an entry's position is its argument number;
    // appending a kind adds a run through the DenseRange below.
    const ValueKind s_kinds[] = {
        { "Uint8", makeDescriptor( ComponentValueType_Uint8, 0u, 8u ) },
        { "Uint16", makeDescriptor( ComponentValueType_Uint16, 0u, 12u ) },
        { "Uint32", makeDescriptor( ComponentValueType_Uint32, 0u, 32u ) },
        { "FloatAngle", makeDescriptor( ComponentValueType_Float, ComponentQuantizationType_Angle, 10u ) },
        { "FloatPercentage", makeDescriptor( ComponentValueType_Float, ComponentQuantizationType_Percentage, 8u ) },
        { "FloatPlain", makeDescriptor( ComponentValueType_Float, 0u, 32u ) },
        { "Vector3Relative", makeDescriptor( ComponentValueType_Vector3, ComponentQuantizationType_RelativePos, 0u ) },
        { "Vector3Plain", makeDescriptor( ComponentValueType_Vector3, 0u, 0u ) },
        { "Bool", makeDescriptor( ComponentValueType_Bool, 0u, 0u ) },
        { "QuaternionNormalized",
          makeDescriptor( ComponentValueType_Quaternion, ComponentQuantizationType_QuaternionNormalized, 0u ) },
        { "QuaternionPlain", makeDescriptor( ComponentValueType_Quaternion, 0u, 0u ) },
    };

    void BM_CodeAndDecodeValues( benchmark::State& state )
    {
        // state.range(0) is always between 0 and the last index of s_kinds because of the
        // DenseRange registration.
        const ValueKind& kind = s_kinds[ state.range( 0 ) ];
        state.SetLabel( kind.pName );
        // 10,000 images of one 16-byte value each, varied so no branch is always taken.
        std::vector< float > images( EntityCount * 4u );
        for( uint32_t index = 0u; index < images.size(); ++index )
        {
            // The pattern repeats every 977 floats: index 0 gives -150.0, index 976 gives 976 *
            // 0.37 - 150 = 211.12, and index 977 wraps back to -150.0.
            images[ index ] = float( index % 977u ) * 0.37f - 150.0f;
        }
        // Sized at 17 bytes per value plus 16, i.e. 170,016 bytes, one byte per value more than
        // the 16-byte images themselves.
        std::vector< uint8_t > packed( EntityCount * 17u + 16u );
        std::vector< float > decoded( EntityCount * 4u );
        // The writer and the reader receive the same reference, so coding and decoding agree on
        // it.
        const Vector3 reference = { 12.0f, -3.0f, 40.0f, 0.0f };
        for( auto _ : state )
        {
            // A fresh writer and reader are opened on the same buffer each iteration, so every
            // pass codes from its start and then decodes the values in the order they were
            // written.
            BitWriteStream writer;
            writer.open( packed.data(), packed.size() );
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                // Codes each 16-byte image with the kind's descriptor into the bit stream.
                ComponentInterpolation( &writer, ValueImage{ &images[ index * 4u ], 16u }, kind.descriptor, reference );
            }
            BitReadStream reader;
            reader.open( packed.data(), packed.size() );
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                ComponentQuantization::read( ValueImage{ &decoded[ index * 4u ], 16u }, &reader, kind.descriptor,
                                             reference );
            }
            benchmark::DoNotOptimize( decoded.data() );
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * EntityCount );
    }
    // Registers one run per kind, arguments 0 through 10 for the 11 entries, with the upper bound
    // derived from the array's size.
    BENCHMARK( BM_CodeAndDecodeValues )->DenseRange( 0, int( sizeof( s_kinds ) / sizeof( s_kinds[ 0 ] ) ) - 1 );
}

namespace
{
    // Entities of one template (base, mover-like component, send buffer) made and destroyed in an island-sized
    // entity system: entities per second for the pair of operations.
    struct EntityBenchWorld
    {
        // Serves the one embedded template resource: every load request succeeds at once with
        // request id 1, polling returns that resource, and cancel and release do nothing.
        struct TemplateSource : EntityTemplateResourceSource
        {
            EntityTemplateResource resource{};
            ErrorId requestLoad( const ResourceReference&, uint64_t* pRequest ) override
            {
                *pRequest = 1u;
                return ErrorId_Ok;
            }
            ErrorId pollLoad( uint64_t, const EntityTemplateResource** ppData ) override
            {
                *ppData = &resource;
                return ErrorId_Ok;
            }
            ErrorId cancelLoad( uint64_t ) override { return ErrorId_Ok; }
            ErrorId releaseResource( const EntityTemplateResource* ) override { return ErrorId_Ok; }
        };
        struct KeepPolicy : EntityTemplateReleasePolicy
        {
            // Always refuses, so the template resource is never released through this policy.
            bool mayRelease( const EntityTemplateResource* ) override { return false; }
        };

        HeapAllocator allocator;
        ComponentTypeRegistry registry{};
        uint64_t baseIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t movingIndex = ComponentTypeRegistry::UnregisteredIndex;
        // The base CRC matches the base type registered below and baseComponentTypeCrc, and the
        // moving CRC matches the moving type's registration; a mismatch would leave a declared
        // component without a registered type.
        ComponentDeclaration declarations[ 3 ] = { { nullptr, 0xebd9414au, "base" },
                                                   { nullptr, 0x4d4f5646u, "moving" },
                                                   { nullptr, SendTransportBufferComponent::TypeCrc, "send" } };
        BindingDescriptor descriptors[ 1 ] = {};
        BindingInformation bindings[ 1 ] = { { BindingType_ServerToClient, 2u, 0u, 1u, 0u } };
        // A single member entry at the offset of position, passed to registerType with a count of
        // 1.
        ComponentMemberDescription sockets[ 1 ] = { makeMemberEntry( offsetof( MovingComponent, position ) ) };
        EntityTemplate entityTemplate{};
        // Its templateCRC becomes the template's CRC and is the id that createEntity asks for.
        TemplateResourceLink link{ 0x600dcafeu, { 1u, EntityTemplateServerResourceType } };
        EntityTemplateRegistryData registryData{};
        TemplateSource source;
        KeepPolicy policy;
        EntityTemplateRegistry templates{};
        ComponentContext context{};
        EntitySystem system{};
        void* pBlock = nullptr;
        // The "Entities" pool has 40,000 ids, comfortably above the 10,000 entities that are alive
        // at once in each iteration.
        const EntityIdPoolDescription pools[ 4 ] = { { 0u, 4u, 0xffffffffu, "Players" },
                                                     { 1u, 40000u, 0xff00ffffu, "Entities" },
                                                     { 2u, 4096u, 0xff0080ffu, "PIDEs" },
                                                     { 3u, 4096u, 0xffff0000u, "ClientOnlyEntities" } };

        EntityBenchWorld()
        {
            registry.create( &allocator, nullptr, 0u );
            // The send-buffer type is registered along with the other two because the template
            // declares a "send" component by its TypeCrc.
            registerSendTransportBufferComponent( &registry );
            registry.registerType( &baseIndex, sizeof( EntityBaseComponent ), 0u, nullptr, 0u, nullptr, 0u, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, 0xebd9414au, "Server Base" );
            registry.registerType( &movingIndex, sizeof( MovingComponent ), 1u, sockets, 0u, nullptr, 0u, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, 0x4d4f5646u, "Moving" );
            // One three-component relative-position value, which fills the template's 16-byte
            // network buffer.
            descriptors[ 0 ].type = ComponentValueType_Vector3;
            descriptors[ 0 ].quantization = { ComponentQuantizationType_RelativePos, 0u, 0u };
            entityTemplate.templateCRC = link.templateCRC;
            entityTemplate.components = { declarations, 3u };
            entityTemplate.connectors = { bindings, 1u };
            entityTemplate.networkDataDescription.descriptors = { descriptors, 1u };
            entityTemplate.networkDataDescription.bufferSize = 16u;
            entityTemplate.pDbgName = "Bench";
            source.resource.pTemplate = &entityTemplate;
            registryData.entityTemplates = { &link, 1u };
            // The template registry is created over the one-link registry data, the keep policy
            // and the source above, after the types are registered and before the entity system
            // that uses it.
            templates.create( &allocator, { &registryData, &policy, true }, &source );
            templates.loadTemplateResources( 0u );
            context.pAllocator = &allocator;
            const uint64_t blockSize = 15u * 1024u * 1024u;
            // Another 15 MiB block, given to the entity system as its component memory.
            pBlock = std::aligned_alloc( 16u, blockSize );
            EntitySystemParameters parameters{};
            parameters.pAllocator = &allocator;
            parameters.pComponentTypeRegistry = &registry;
            parameters.pTemplateRegistry = &templates;
            parameters.dataStreamSize = 524288u;
            parameters.baseComponentTypeCrc = 0xebd9414au;
            parameters.pCreationParameterConfig = getDefaultCreationParameterConfig();
            parameters.pComponentContext = &context;
            parameters.pIdPools = pools;
            parameters.idPoolCount = 4u;
            parameters.pComponentMemory = pBlock;
            parameters.componentMemorySize = blockSize;
            system.create( parameters );
        }
        ~EntityBenchWorld()
        {
            // Teardown runs in reverse order of creation: the entity system, then the templates,
            // then the registry, and finally the block.
            system.destroy();
            // Repeats until destroy returns true.
            while( !templates.destroy() )
            {
            }
            registry.destroy();
            std::free( pBlock );
        }
    };

    void BM_CreateAndDestroyEntities( benchmark::State& state )
    {
        EntityBenchWorld world;
        // Preallocated so that no allocation occurs inside the timed loop.
        std::vector< EntityId > ids( EntityCount );
        for( auto _ : state )
        {
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                // Every entity uses the benchmark template, 0x600dcafe, which matches the link
                // registered in the world.
                ids[ index ] = world.system.createEntity( 0x600dcafeu, nullptr, 1u, true );
            }
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                world.system.destroyEntity( ids[ index ] );
            }
            benchmark::DoNotOptimize( ids.data() );
        }
        // Each item is one create and destroy pair of operations.
        state.SetItemsProcessed( int64_t( state.iterations() ) * EntityCount );
    }
    BENCHMARK( BM_CreateAndDestroyEntities );
}

BENCHMARK_MAIN();
