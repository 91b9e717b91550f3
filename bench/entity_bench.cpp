// Component storage and value coding: walking one component type over 10,000 entities in chunked storage against a
// plain std::vector of the same struct (the "ratio" counter of the chunked run is chunked time / vector time), and
// coding and decoding 10,000 values of each kind (items per second). Entities: creating and destroying 10,000 of one
// template (entities per second), and saving and loading 1,000 through the save-data stream against writing and
// reading the same document with the binary document alone (ms per 1,000; "ratio" lines after the run).
#include "bench_heap_allocator.h"
#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/component_value_coding.h"
#include "entity/sources/global/entity_system.h"
#include "entity/sources/global/entity_save_context.h"
#include "entity/sources/global/entity_template_memory_source.h"

#include "base/sources/global/memory_allocator.h"
#include "base/sources/global/memory_stream.h"
#include "bson/sources/global/bson_document.h"
#include "bson/sources/global/bson_write_stream.h"
#include "savedata/sources/global/savedata_handler.h"
#include "savedata/sources/global/savedata_stream.h"

#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
    using namespace quor;

    // Size of every container and loop in the storage and coding benchmarks.
    constexpr uint32_t EntityCount = 10000u;

    using HeapAllocator = bench::HeapAllocator<>;

    // A typical small gameplay component: header, a position, a velocity and a timer.
    struct MovingComponent
    {
        // The header is the first member, so a pointer to the component is also a pointer to its
        // header. The casts between the two below rely on this.
        ComponentHeader header;
        Vector3 position;
        Vector3 velocity;
        float timer;
        uint32_t state;
    };

    // The per-tick work on one component, the same for both containers.
    inline void step( MovingComponent* pComponent )
    {
        // 0.033 s is one tick at 30 ticks per second. The same arithmetic runs on every active
        // component in both walks.
        pComponent->position.x += pComponent->velocity.x * 0.033f;
        pComponent->position.y += pComponent->velocity.y * 0.033f;
        pComponent->position.z += pComponent->velocity.z * 0.033f;
        pComponent->timer -= 0.033f;
    }

    // Chunked storage holding 10,000 Moving components, created in index order.
    struct ChunkedSetup
    {
        HeapAllocator allocator;
        ComponentTypeRegistry registry{};
        ChunkedComponentStorage storage{};
        // Filled by registerType; walk uses it to find the type's first chunk.
        uint64_t typeIndex = ComponentTypeRegistry::UnregisteredIndex;
        void* pBlock = nullptr;

        ChunkedSetup()
        {
            // The registry must exist before the type is registered on it and before the storage
            // is created over it.
            registry.create( &allocator, nullptr, 0u );
            registry.registerType( &typeIndex, sizeof( MovingComponent ), 0u, nullptr, 0u, nullptr, 0u, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, 0x4d4f5645u, "Moving" );
            // 15 MiB aligned to 16 bytes, owned by this struct and freed only after the storage is
            // destroyed.
            const uint64_t blockSize = 15u * 1024u * 1024u;
            pBlock = std::aligned_alloc( 16u, blockSize );
            storage.create( &allocator, pBlock, blockSize, &registry, EntityCount );
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                ComponentHeader* pInstance = nullptr;
                // The CRC given to registerType names the type here. Each new component then gets
                // an id equal to its index, the active flag and a fixed velocity that matches the
                // vector setup.
                storage.createComponent( &pInstance, 0x4d4f5645u );
                pInstance->entityId = EntityId( index );
                pInstance->flags = ComponentFlag_Active;
                reinterpret_cast< MovingComponent* >( pInstance )->velocity = { 1.0f, 0.5f, -1.0f, 0.0f };
            }
        }
        ~ChunkedSetup()
        {
            // Teardown runs in reverse of setup: the storage, then the registry, then the block
            // beneath them.
            storage.destroy( &allocator );
            registry.destroy();
            std::free( pBlock );
        }

        void walk()
        {
            const uint32_t size = sizeof( MovingComponent );
            // The type's chunks form a list through pNext, and within a chunk slots are
            // sizeof(MovingComponent) apart. A slot with InvalidEntityId or without the active
            // flag is skipped, the same test the vector walk uses.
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

    // The same 10,000 components in one contiguous vector.
    struct VectorSetup
    {
        std::vector< MovingComponent > components;
        // 10,000 value-initialized components, filled as in ChunkedSetup so that both walks do the
        // same work.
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
            for( MovingComponent& component : components )
            {
                if( component.header.entityId != InvalidEntityId && ( component.header.flags & ComponentFlag_Active ) != 0u )
                {
                    step( &component );
                }
            }
        }
    };

    template< typename Walk >
    double timeWalks( Walk walk, uint32_t rounds )
    {
        // Returns the seconds taken by rounds walks. The ClobberMemory after each walk keeps the
        // compiler from merging or dropping the walks' stores.
        const auto start = std::chrono::steady_clock::now();
        for( uint32_t round = 0u; round < rounds; ++round )
        {
            walk();
            benchmark::ClobberMemory();
        }
        return std::chrono::duration< double >( std::chrono::steady_clock::now() - start ).count();
    }

    // Both containers are built before timing starts, so their constructors are not measured.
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
            // Timing pauses around the vector walks, so the framework's time covers only the
            // chunked walks. Each side's own clock feeds the ratio.
            chunkedTime += timeWalks( [ & ] { chunked.walk(); }, Rounds );
            state.PauseTiming();
            vectorTime += timeWalks( [ & ] { plain.walk(); }, Rounds );
            state.ResumeTiming();
        }
        // Items are component steps: iterations × 10,000 × 16.
        state.SetItemsProcessed( int64_t( state.iterations() ) * EntityCount * Rounds );
        // A value above 1 means chunked storage is slower than the vector; the value is 0 only
        // when no vector time was measured.
        state.counters[ "ratio" ] = vectorTime > 0.0 ? chunkedTime / vectorTime : 0.0;
        // Marks both containers as used, so their contents count as observed after the loop.
        benchmark::DoNotOptimize( chunked.storage.pDataBlock );
        benchmark::DoNotOptimize( plain.components.data() );
    }
    BENCHMARK( BM_ChunkedStorageWalk );

    // One chunked walk per iteration, with no vector walks in between, giving a per-walk figure of
    // its own.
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

    // The vector counterpart of BM_ChunkedWalkAlone.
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

    // A label and the descriptor that selects how one value type is coded.
    struct ValueKind
    {
        const char* pName;
        BindingDescriptor descriptor;
    };

    // Fills only the type and the quantization; every other descriptor field stays zero.
    BindingDescriptor makeDescriptor( uint32_t type, uint32_t quantization, uint16_t bitCount )
    {
        BindingDescriptor descriptor{};
        descriptor.type = type;
        descriptor.quantization = { quantization, bitCount, 0u };
        return descriptor;
    }

    // Indexed by the benchmark argument. DenseRange below runs 0 to 10, one run for each of the 11
    // kinds.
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
        // The kind's name becomes the run's label in the output.
        const ValueKind& kind = s_kinds[ state.range( 0 ) ];
        state.SetLabel( kind.pName );
        // 10,000 images of one 16-byte value each, varied so no branch is always taken.
        std::vector< float > images( EntityCount * 4u );
        for( uint32_t index = 0u; index < images.size(); ++index )
        {
            // index % 977 × 0.37 − 150 spans −150 to 211.12 (976 × 0.37 = 361.12), and the pattern
            // repeats every 977 floats.
            images[ index ] = float( index % 977u ) * 0.37f - 150.0f;
        }
        // 17 bytes per value plus 16 spare, which is more than the 16 bytes of each value image.
        std::vector< uint8_t > packed( EntityCount * 17u + 16u );
        std::vector< float > decoded( EntityCount * 4u );
        // Passed to both the coder and the decoder, so any coding that uses a reference sees the
        // same point.
        const Vector3 reference = { 12.0f, -3.0f, 40.0f, 0.0f };
        for( auto _ : state )
        {
            // The writer and reader are opened fresh on the same buffer each iteration, so every
            // pass codes from the start and reads back in the order written.
            BitWriteStream writer;
            writer.open( packed.data(), packed.size() );
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                // Each image is four floats, 16 bytes, starting at index × 4.
                ComponentInterpolation( &writer, ValueImage{ &images[ index * 4u ], 16u }, kind.descriptor, reference );
            }
            BitReadStream reader;
            reader.open( packed.data(), packed.size() );
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                // Decoding uses the same descriptor and reference as coding, with one image per
                // value.
                ComponentQuantization::read( ValueImage{ &decoded[ index * 4u ], 16u }, &reader, kind.descriptor,
                                             reference );
            }
            // Observing the decoded table and clobbering memory keep both loops from being
            // removed.
            benchmark::DoNotOptimize( decoded.data() );
            benchmark::ClobberMemory();
        }
        // One item is one value coded and then decoded.
        state.SetItemsProcessed( int64_t( state.iterations() ) * EntityCount );
    }
    // One run per kind, from 0 up to the table's size minus 1.
    BENCHMARK( BM_CodeAndDecodeValues )->DenseRange( 0, int( sizeof( s_kinds ) / sizeof( s_kinds[ 0 ] ) ) - 1 );
}

namespace
{
    // Writes an object named pName holding x, y and z. Nothing is written when the object cannot
    // be entered, and leaveObject runs only after a successful enter.
    void writeVector( SaveDataStream* pWriter, const char* pName, const Vector3& value )
    {
        if( pWriter->enterObject( pName ) )
        {
            pWriter->writeFloat( "x", value.x );
            pWriter->writeFloat( "y", value.y );
            pWriter->writeFloat( "z", value.z );
            pWriter->leaveObject();
        }
    }

    // Mirrors writeVector; a missing object leaves *pValue unchanged.
    void readVector( SaveDataStream* pReader, const char* pName, Vector3* pValue )
    {
        if( pReader->enterObject( pName ) )
        {
            pReader->readFloat( &pValue->x, "x" );
            pReader->readFloat( &pValue->y, "y" );
            pReader->readFloat( &pValue->z, "z" );
            pReader->leaveObject();
        }
    }

    // The mover's saved state, as a gameplay component keeps its own.
    void saveMoving( ComponentHeader* pInstance, SaveDataStream* pWriter, ComponentContext* )
    {
        // Writes in the order position, velocity, timer, state. DocumentAlone::save writes the
        // same elements in the same order, and checkPair compares the bytes.
        const MovingComponent* pMoving = reinterpret_cast< const MovingComponent* >( pInstance );
        writeVector( pWriter, "position", pMoving->position );
        writeVector( pWriter, "velocity", pMoving->velocity );
        pWriter->writeFloat( "timer", pMoving->timer );
        pWriter->writeUInt32( "state", pMoving->state );
    }

    // Read once, in the first load phase.
    void loadMoving( ComponentHeader* pInstance, SaveDataStream* pReader, ComponentContext*, uint32_t phase )
    {
        if( phase != 0u )
        {
            return;
        }
        MovingComponent* pMoving = reinterpret_cast< MovingComponent* >( pInstance );
        readVector( pReader, "position", &pMoving->position );
        readVector( pReader, "velocity", &pMoving->velocity );
        pReader->readFloat( &pMoving->timer, "timer" );
        pReader->readUInt32( &pMoving->state, "state" );
    }

    // Entities of one template (base, mover-like component, send buffer) made and destroyed in an island-sized
    // entity system: entities per second for the pair of operations.
    struct EntityBenchWorld
    {
        // Members are built in declaration order, so the arrays and template data that the
        // registries and system point at exist before the constructor body runs.
        HeapAllocator allocator;
        ComponentTypeRegistry registry{};
        uint64_t baseIndex = ComponentTypeRegistry::UnregisteredIndex;
        uint64_t movingIndex = ComponentTypeRegistry::UnregisteredIndex;
        // The template's three components, named by type CRC. The base CRC matches
        // baseComponentTypeCrc below, and the second entry is the component SaveBenchWorld takes
        // from ppComponents[1].
        ComponentDeclaration declarations[ 3 ] = { { nullptr, 0xebd9414au, "base" },
                                                   { nullptr, 0x4d4f5646u, "moving" },
                                                   { nullptr, SendTransportBufferComponent::TypeCrc, "send" } };
        BindingDescriptor descriptors[ 1 ] = {};
        BindingInformation bindings[ 1 ] = { { BindingType_ServerToClient, 2u, 0u, 1u, 0u } };
        // One socket, at the offset of position within MovingComponent.
        ComponentMemberDescription sockets[ 1 ] = { makeMemberEntry( offsetof( MovingComponent, position ) ) };
        EntityTemplate entityTemplate{};
        // The template CRC and resource 1, which is the entry in resources that holds
        // entityTemplate.
        TemplateResourceLink link{ 0x600dcafeu, { 1u, EntityTemplateServerResourceType } };
        EntityTemplateRegistryData registryData{};
        EntityTemplateResource resources[ 2 ] = {};  // the link names resource 1
        MemoryTemplateSource source;
        KeepTemplatesPolicy policy;
        EntityTemplateRegistry templates{};
        ComponentContext context{};
        EntitySystem system{};
        void* pBlock = nullptr;
        // Four id pools, handed to the system through pIdPools and idPoolCount.
        const EntityIdPoolDescription pools[ 4 ] = { { 0u, 4u, 0xffffffffu, "Players" },
                                                     { 1u, 40000u, 0xff00ffffu, "Entities" },
                                                     { 2u, 4096u, 0xff0080ffu, "PIDEs" },
                                                     { 3u, 4096u, 0xffff0000u, "ClientOnlyEntities" } };

        // Setup order: the registry with its types, then the template registry over its resources,
        // then the entity system over both.
        EntityBenchWorld()
        {
            registry.create( &allocator, nullptr, 0u );
            // The send buffer type registers through its own function. Base and moving follow with
            // their CRCs; moving gets one socket and the save and load callbacks.
            registerSendTransportBufferComponent( &registry );
            registry.registerType( &baseIndex, sizeof( EntityBaseComponent ), 0u, nullptr, 0u, nullptr, 0u, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, 0xebd9414au, "Server Base" );
            registry.registerType( &movingIndex, sizeof( MovingComponent ), 1u, sockets, 0u, nullptr, 0u, nullptr,
                                   nullptr, nullptr, nullptr, &saveMoving, &loadMoving, 0x4d4f5646u, "Moving" );
            // One network value: a relative-position Vector3 in a 16-byte buffer.
            descriptors[ 0 ].type = ComponentValueType_Vector3;
            descriptors[ 0 ].quantization = { ComponentQuantizationType_RelativePos, 0u, 0u };
            // The template carries the link's CRC, its three components, one connector and the
            // network description.
            entityTemplate.templateCRC = link.templateCRC;
            entityTemplate.components = { declarations, 3u };
            entityTemplate.connectors = { bindings, 1u };
            entityTemplate.networkDataDescription.descriptors = { descriptors, 1u };
            entityTemplate.networkDataDescription.bufferSize = 16u;
            entityTemplate.pDbgName = "Bench";
            resources[ 1 ].pTemplate = &entityTemplate;
            source.pResources = resources;
            registryData.entityTemplates = { &link, 1u };
            // Templates come from the source's resources and are loaded before the system is
            // created over them.
            templates.create( &allocator, { &registryData, &policy, true }, &source );
            templates.loadTemplateResources( 0u );
            context.pAllocator = &allocator;
            // 15 MiB of component memory aligned to 16 bytes, given to the system and freed in the
            // destructor after the system.
            const uint64_t blockSize = 15u * 1024u * 1024u;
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
            // Created last, because the parameters point at the registry, the templates, the
            // context, the pools and the block.
            system.create( parameters );
        }
        ~EntityBenchWorld()
        {
            // Teardown is the reverse of setup, and templates.destroy is called again until it
            // returns true.
            system.destroy();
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
        // The ids are kept so that each iteration destroys exactly the entities it made.
        std::vector< EntityId > ids( EntityCount );
        for( auto _ : state )
        {
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                // Makes 10,000 entities of the bench template, all alive at once, and then
                // destroys each one. Each create and destroy pair counts as one item.
                ids[ index ] = world.system.createEntity( 0x600dcafeu, nullptr, 1u, true );
            }
            for( uint32_t index = 0u; index < EntityCount; ++index )
            {
                world.system.destroyEntity( ids[ index ] );
            }
            benchmark::DoNotOptimize( ids.data() );
        }
        state.SetItemsProcessed( int64_t( state.iterations() ) * EntityCount );
    }
    BENCHMARK( BM_CreateAndDestroyEntities );
}

namespace
{
    // Entities per document in the save and load benchmarks.
    constexpr uint32_t SavedEntityCount = 1000u;
    // The same CRC as the template link in EntityBenchWorld, so createEntity finds the bench
    // template.
    constexpr uint32_t BenchTemplateCrc = 0x600dcafeu;

    // What one saved entity holds: its template, the creation parameter's position and item index, and the mover's
    // state. Both sides save these values and read them back.
    struct SavedEntity
    {
        uint32_t templateCrc;
        Vector3 spawnPosition;
        uint16_t itemIndex;
        Vector3 position;
        Vector3 velocity;
        float timer;
        uint32_t state;
    };

    // Compares x, y and z only and ignores w. Exact equality is used because checkPair expects
    // every value back bit for bit.
    bool operator==( const Vector3& left, const Vector3& right )
    {
        return left.x == right.x && left.y == right.y && left.z == right.z;
    }

    bool operator==( const SavedEntity& left, const SavedEntity& right )
    {
        return left.templateCrc == right.templateCrc && left.spawnPosition == right.spawnPosition &&
               left.itemIndex == right.itemIndex && left.position == right.position &&
               left.velocity == right.velocity && left.timer == right.timer && left.state == right.state;
    }

    // Varied values, each exact in a float, so no value repeats in a way that would favour either side.
    std::vector< SavedEntity > makeSavedEntities()
    {
        // For index 999: spawn (1498.5, 2 + 999 % 7 = 7, −249.75), item 499, velocity (1.125, −1,
        // 4), timer 99 × 0.0625 = 6.1875. Every fraction is a multiple of 1/16, so each float is
        // exact.
        std::vector< SavedEntity > entities( SavedEntityCount );
        for( uint32_t index = 0u; index < SavedEntityCount; ++index )
        {
            SavedEntity& entity = entities[ index ];
            entity.templateCrc = BenchTemplateCrc;
            entity.spawnPosition = { float( index ) * 1.5f, 2.0f + float( index % 7u ), -0.25f * float( index ), 0.0f };
            entity.itemIndex = uint16_t( index % 500u );
            entity.position = { entity.spawnPosition.x + 0.5f, entity.spawnPosition.y, entity.spawnPosition.z - 3.0f,
                                0.0f };
            entity.velocity = { float( index % 11u ) * 0.125f, -1.0f, float( index % 5u ), 0.0f };
            entity.timer = float( index % 300u ) * 0.0625f;
            // The product wraps modulo 2^32, which is defined for unsigned arithmetic, so state
            // varies widely from one index to the next.
            entity.state = index * 2654435761u;
        }
        return entities;
    }

    // The entity system with 1,000 live entities of the bench template and a save-data handler for the documents.
    struct SaveBenchWorld
    {
        // The world is built first, so the system exists when entities and handler are set up on
        // it; it is destroyed last.
        EntityBenchWorld world;
        EntitySaveContext entities;
        SaveDataHandler handler;
        std::vector< SavedEntity > values = makeSavedEntities();
        std::vector< EntityId > ids;
        // Room for the whole document: finishing into it never fails for lack of space.
        std::vector< uint8_t > output = std::vector< uint8_t >( 1024u * 1024u );
        // True only when the handler was made and all 1,000 entities were created.
        bool created = false;

        SaveBenchWorld()
        {
            // The save context and the handler are created before any entity. The entities are
            // then made one by one from values.
            entities.create( &world.system );
            created = handler.create( &world.allocator, nullptr );
            const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
            for( const SavedEntity& value : values )
            {
                CreationParameter parameter{};
                // The spawn position and item index go into the creation parameter, and getState
                // reads them back from there.
                CreationParameter::setVector3( &parameter, CreationParameterField_Position, value.spawnPosition,
                                               pConfig );
                CreationParameter::setUint16( &parameter, CreationParameterField_ItemIndex, value.itemIndex, pConfig );
                const EntityId id = world.system.createEntity( value.templateCrc, &parameter, 1u, true );
                if( id == InvalidEntityId )
                {
                    created = false;
                    return;
                }
                // The mover's state is set after creation, on the component the entity already
                // holds.
                setState( id, value );
                ids.push_back( id );
            }
        }
        ~SaveBenchWorld()
        {
            destroyAll();
            handler.destroy();
            entities.destroy();
        }

        MovingComponent* getMoving( EntityId id )
        {
            const EntityRecord* pRecord = world.system.getRecord( id );
            // Index 1 of the record's component pointers is taken as the mover.
            return reinterpret_cast< MovingComponent* >( pRecord->ppComponents[ 1 ] );
        }

        void setState( EntityId id, const SavedEntity& value )
        {
            MovingComponent* pMoving = getMoving( id );
            pMoving->position = value.position;
            pMoving->velocity = value.velocity;
            pMoving->timer = value.timer;
            pMoving->state = value.state;
        }

        // What the entity holds, in the form both sides save.
        SavedEntity getState( EntityId id )
        {
            // Builds the saved form from the live entity: the template CRC from the system, the
            // spawn position and item index from the creation parameter, and the rest from the
            // mover.
            SavedEntity value{};
            value.templateCrc = world.system.getEntityTemplateCrc( id );
            const CreationParameter* pParameter = world.system.getCreationParameter( id );
            const EntityCreationParameterConfig* pConfig = getDefaultCreationParameterConfig();
            // readField writes into a 16-byte image aligned to 16 bytes. The position takes the
            // image's first three floats and the item index its first uint16.
            alignas( 16 ) float vector[ 4 ] = {};
            CreationParameter::readField( ValueImage{ vector, sizeof( vector ) }, CreationParameterField_Position,
                                          pParameter, pConfig );
            value.spawnPosition = { vector[ 0 ], vector[ 1 ], vector[ 2 ], 0.0f };
            alignas( 16 ) uint16_t item[ 8 ] = {};
            CreationParameter::readField( ValueImage{ item, sizeof( item ) }, CreationParameterField_ItemIndex,
                                          pParameter, pConfig );
            value.itemIndex = item[ 0 ];
            const MovingComponent* pMoving = getMoving( id );
            value.position = pMoving->position;
            value.velocity = pMoving->velocity;
            value.timer = pMoving->timer;
            value.state = pMoving->state;
            return value;
        }

        void destroyAll()
        {
            for( EntityId id : ids )
            {
                world.system.destroyEntity( id );
            }
            // ids is cleared, so a following load appends its new entities starting from index 0.
            ids.clear();
        }

        // Every live entity into one document, as an island saves its entity list; answers the document's length
        // in the output buffer (0 on failure).
        uint64_t save()
        {
            // The writer lives in an inner block, so it is destroyed before finishCustomSaveState
            // completes the state into output.
            SaveDataSaveState* pState = handler.openCustomSaveState();
            {
                SaveDataStream writer( nullptr, pState, &entities );
                writer.enterArray( "EntityArray" );
                for( EntityId id : ids )
                {
                    // One Entity object per live id, in ids order, all inside one EntityArray.
                    writer.enterObject( "Entity" );
                    writer.saveEntity( id );
                    writer.leaveObject();
                }
                writer.leaveArray();
            }
            // The finished document is placed in output, and output's 1 MiB size is the limit
            // passed.
            return handler.finishCustomSaveState( pState, output.data(), output.size(), false );
        }

        // Creates the document's entities; false when the document could not be opened or an entity not made.
        bool load( const uint8_t* pBytes, uint64_t size )
        {
            // A null state means the bytes could not be opened as a document.
            SaveDataLoadState* pState = handler.openCustomLoadState( pBytes, size );
            if( pState == nullptr )
            {
                return false;
            }
            bool loaded = true;
            {
                SaveDataStream reader( pState, nullptr, &entities );
                // The do-while handles the element the reader is on after enterArray, then moves
                // on for as long as nextElement succeeds.
                if( reader.enterArray( "EntityArray" ) )
                {
                    do
                    {
                        // Each element becomes a new entity of the saved template.
                        const EntityId id = reader.createEntityFromSaveGame( 1u, nullptr );
                        loaded = loaded && id != InvalidEntityId;
                        // Ids are appended even when creation fails, so ids keeps the document's
                        // order and count while loaded records the failure.
                        ids.push_back( id );
                    } while( reader.nextElement() );
                    reader.leaveArray();
                }
                // A stream error also fails the load.
                loaded = loaded && !reader.hasError();
            }
            // Closed after the reader's block has ended, so the reader never outlives the state.
            handler.closeCustomLoadState( pState );
            return loaded;
        }
    };

    // The same document written and read by hand with the binary document's writer and parser: the element names,
    // types, nesting and values the entity save writes, into and out of a plain table.
    struct DocumentAlone
    {
        // Set by aggregate initialization from SaveBenchWorld's allocator, so that world must
        // outlive this struct.
        MemoryAllocator* pAllocator;
        std::vector< uint8_t > output = std::vector< uint8_t >( 1024u * 1024u );
        // Filled by load in document order and compared with values in checkPair.
        std::vector< SavedEntity > loaded = std::vector< SavedEntity >( SavedEntityCount );

        static void writeFloat( BsonWriteStream* pWriter, const char* pName, float value )
        {
            // Each scalar is one element: begin it with a name and a type, write the value, then
            // end it.
            pWriter->beginElement( pName, BsonElementType_Float32 );
            pWriter->writeFloat( value );
            pWriter->endElement();
        }

        static void writeVector( BsonWriteStream* pWriter, const char* pName, const Vector3& value )
        {
            // A vector is a nested document of x, y and z floats, the same shape writeVector
            // produces through the save-data stream.
            pWriter->beginDocument( pName );
            writeFloat( pWriter, "x", value.x );
            writeFloat( pWriter, "y", value.y );
            writeFloat( pWriter, "z", value.z );
            pWriter->endDocument();
        }

        static Vector3 readVector( const BsonDocument& document, BsonElementIndex parent, const char* pName )
        {
            // findMember looks up a child by name under parent; the three coordinates sit one
            // level below the named vector.
            const BsonElementIndex vector = document.findMember( parent, pName );
            return { document.getFloat( document.findMember( vector, "x" ) ),
                     document.getFloat( document.findMember( vector, "y" ) ),
                     document.getFloat( document.findMember( vector, "z" ) ), 0.0f };
        }

        // Answers the document's length in the output buffer (0 on failure).
        uint64_t save( const std::vector< SavedEntity >& values )
        {
            MemoryWriteStream stream;
            // The stream gets no buffer, only the allocator, and the document is copied out
            // afterwards.
            stream.open( nullptr, 0u, pAllocator, "<memory>" );
            BsonWriteStream writer;
            writer.create( pAllocator, &stream );
            writer.beginArray( "EntityArray" );
            for( const SavedEntity& value : values )
            {
                writer.beginDocument( "Entity" );
                // Element order, names and types must match the entity save exactly, because
                // checkPair compares the two outputs byte for byte. The item index goes out as a
                // UInt64 element.
                writer.beginElement( "TemplateCRC", BsonElementType_UInt32 );
                writer.writeUInt32( value.templateCrc );
                writer.endElement();
                writer.beginDocument( "CreationParameter" );
                writeVector( &writer, "Position", value.spawnPosition );
                writer.beginElement( "ItemIndex", BsonElementType_UInt64 );
                writer.writeUInt64( value.itemIndex );
                writer.endElement();
                writer.endDocument();
                writer.beginDocument( "ComponentData" );
                // Named after the template's declaration name for the mover.
                writer.beginDocument( "moving" );
                writeVector( &writer, "position", value.position );
                writeVector( &writer, "velocity", value.velocity );
                writeFloat( &writer, "timer", value.timer );
                writer.beginElement( "state", BsonElementType_UInt32 );
                writer.writeUInt32( value.state );
                writer.endElement();
                writer.endDocument();
                writer.endDocument();
                writer.endDocument();
            }
            writer.endArray();
            // finish completes the document in the stream before its size is read.
            writer.finish();
            uint64_t size = 0u;
            // The document is copied into output only when the stream had no error and the
            // document fits; otherwise size stays 0.
            if( stream.error == ErrorId_Ok && stream.getWrittenSize() <= output.size() )
            {
                size = stream.getWrittenSize();
                memcpy( output.data(), stream.getData(), size );
            }
            // The writer is destroyed before the stream it wrote to is closed.
            writer.destroy();
            stream.close();
            return size;
        }

        // Reads every entry into the table; false when the bytes are no document of SavedEntityCount entries.
        bool load( const uint8_t* pBytes, uint64_t size )
        {
            BsonDocument document;
            // A failed parse still destroys the document before returning.
            if( !document.parseFromMemory( pAllocator, pBytes, size ) )
            {
                document.destroy();
                return false;
            }
            // Index 0 is the root document, and EntityArray is looked up by name there.
            const BsonElement* pArray = document.getElement( document.findMember( 0, "EntityArray" ) );
            uint32_t count = 0u;
            if( pArray != nullptr && pArray->type == BsonElementType_Array )
            {
                // The array's value holds the index of its first entry, and entries are walked
                // through their siblings. The count bound keeps loaded from overrunning its 1,000
                // slots.
                for( BsonElementIndex entry = BsonElementIndex( pArray->value );
                     entry != BsonNoElement && count < SavedEntityCount; entry = document.nextSibling( entry ) )
                {
                    SavedEntity& value = loaded[ count++ ];
                    value.templateCrc = uint32_t( document.getUnsigned( document.findMember( entry, "TemplateCRC" ) ) );
                    const BsonElementIndex parameter = document.findMember( entry, "CreationParameter" );
                    value.spawnPosition = readVector( document, parameter, "Position" );
                    // ItemIndex was written as UInt64; it is read back as an unsigned value and
                    // narrowed to 16 bits.
                    value.itemIndex = uint16_t( document.getUnsigned( document.findMember( parameter, "ItemIndex" ) ) );
                    const BsonElementIndex moving =
                        document.findMember( document.findMember( entry, "ComponentData" ), "moving" );
                    value.position = readVector( document, moving, "position" );
                    value.velocity = readVector( document, moving, "velocity" );
                    value.timer = document.getFloat( document.findMember( moving, "timer" ) );
                    value.state = uint32_t( document.getUnsigned( document.findMember( moving, "state" ) ) );
                }
            }
            // Besides a clean parse, ok needs count to have reached SavedEntityCount.
            const bool ok = document.error == ErrorId_Ok && count == SavedEntityCount;
            document.destroy();
            return ok;
        }
    };

    // Before timing anything: both sides write the same bytes, and both read back the values that were saved.
    bool checkPair( SaveBenchWorld* pOurs, DocumentAlone* pPeer, benchmark::State& state )
    {
        // When created is false the world is unusable, so nothing else is tried.
        if( !pOurs->created )
        {
            state.SkipWithError( "the entities or the save-data handler could not be made" );
            return false;
        }
        // Both sides save the same values: the entity save from the live entities, the peer
        // directly from values.
        const uint64_t oursSize = pOurs->save();
        const uint64_t peerSize = pPeer->save( pOurs->values );
        // Any difference in length or in a single byte fails the pair before timing starts.
        if( oursSize == 0u || oursSize > pOurs->output.size() || oursSize != peerSize ||
            memcmp( pOurs->output.data(), pPeer->output.data(), oursSize ) != 0 )
        {
            state.SkipWithError( "the entity save and the document alone wrote different bytes" );
            return false;
        }
        // The entities are destroyed before loading, so afterwards ours holds only the 1,000
        // reloaded entities, in document order.
        pOurs->destroyAll();
        if( !pOurs->load( pOurs->output.data(), oursSize ) || !pPeer->load( pPeer->output.data(), peerSize ) )
        {
            state.SkipWithError( "a saved document did not load" );
            return false;
        }
        for( uint32_t index = 0u; index < SavedEntityCount; ++index )
        {
            // Entity i must match values[i] on both sides. This holds because both loads keep
            // document order.
            if( !( pOurs->getState( pOurs->ids[ index ] ) == pOurs->values[ index ] ) ||
                !( pPeer->loaded[ index ] == pOurs->values[ index ] ) )
            {
                state.SkipWithError( "a loaded entity differs from the saved one" );
                return false;
            }
        }
        return true;
    }

    // Results are consumed through the read-only form of DoNotOptimize (std::as_const): GCC's sanitized builds lose a
    // value passed to the read-write form, and the reported document size read 0 there.
    void reportPerThousand( benchmark::State& state, uint64_t documentSize )
    {
        // Items are entities, and bytes is the length of the last saved document or of the loaded
        // one.
        state.SetItemsProcessed( int64_t( state.iterations() ) * SavedEntityCount );
        state.counters[ "bytes" ] = double( documentSize );
    }

    void BM_SaveEntities( benchmark::State& state )
    {
        SaveBenchWorld ours;
        DocumentAlone peer{ &ours.world.allocator };
        // Every benchmark runs the check first; on a mismatch the run is skipped with its error
        // and nothing is timed.
        if( !checkPair( &ours, &peer, state ) )
        {
            return;
        }
        uint64_t size = 0u;
        for( auto _ : state )
        {
            // Each iteration writes the same 1,000 entities over the previous document in output.
            size = ours.save();
            benchmark::DoNotOptimize( std::as_const( size ) );
            benchmark::DoNotOptimize( ours.output.data() );
            benchmark::ClobberMemory();
        }
        reportPerThousand( state, size );
    }
    // Reported in milliseconds per iteration, and one iteration handles a document of 1,000
    // entities.
    BENCHMARK( BM_SaveEntities )->Unit( benchmark::kMillisecond );

    void BM_SaveEntitiesDocumentAlone( benchmark::State& state )
    {
        SaveBenchWorld ours;
        DocumentAlone peer{ &ours.world.allocator };
        if( !checkPair( &ours, &peer, state ) )
        {
            return;
        }
        uint64_t size = 0u;
        for( auto _ : state )
        {
            size = peer.save( ours.values );
            benchmark::DoNotOptimize( std::as_const( size ) );
            benchmark::DoNotOptimize( peer.output.data() );
            benchmark::ClobberMemory();
        }
        reportPerThousand( state, size );
    }
    BENCHMARK( BM_SaveEntitiesDocumentAlone )->Unit( benchmark::kMillisecond );

    void BM_LoadEntities( benchmark::State& state )
    {
        SaveBenchWorld ours;
        DocumentAlone peer{ &ours.world.allocator };
        if( !checkPair( &ours, &peer, state ) )
        {
            return;
        }
        // A copy of exactly one saved document. Both iterators point into output, which save
        // writes in place without resizing.
        const std::vector< uint8_t > document( ours.output.begin(), ours.output.begin() + int64_t( ours.save() ) );
        for( auto _ : state )
        {
            // Destroying the previous load's entities is not timed, so each timed load starts with
            // ids empty.
            state.PauseTiming();
            ours.destroyAll();
            state.ResumeTiming();
            const bool loaded = ours.load( document.data(), document.size() );
            benchmark::DoNotOptimize( std::as_const( loaded ) );
            benchmark::DoNotOptimize( ours.ids.data() );
            benchmark::ClobberMemory();
        }
        reportPerThousand( state, document.size() );
    }
    BENCHMARK( BM_LoadEntities )->Unit( benchmark::kMillisecond );

    void BM_LoadEntitiesDocumentAlone( benchmark::State& state )
    {
        SaveBenchWorld ours;
        DocumentAlone peer{ &ours.world.allocator };
        if( !checkPair( &ours, &peer, state ) )
        {
            return;
        }
        const std::vector< uint8_t > document( peer.output.begin(),
                                               peer.output.begin() + int64_t( peer.save( ours.values ) ) );
        for( auto _ : state )
        {
            // No teardown is needed, because each load overwrites the same table.
            const bool loaded = peer.load( document.data(), document.size() );
            benchmark::DoNotOptimize( std::as_const( loaded ) );
            benchmark::DoNotOptimize( peer.loaded.data() );
            benchmark::ClobberMemory();
        }
        reportPerThousand( state, document.size() );
    }
    BENCHMARK( BM_LoadEntitiesDocumentAlone )->Unit( benchmark::kMillisecond );

    // The round trip: the 1,000 entities saved, destroyed (not timed) and loaded back; the peer writes its table and
    // reads it back.
    void BM_SaveAndLoadEntities( benchmark::State& state )
    {
        SaveBenchWorld ours;
        DocumentAlone peer{ &ours.world.allocator };
        if( !checkPair( &ours, &peer, state ) )
        {
            return;
        }
        uint64_t size = 0u;
        for( auto _ : state )
        {
            // Only the destruction is left out of the timing; save and load are both timed.
            size = ours.save();
            state.PauseTiming();
            ours.destroyAll();
            state.ResumeTiming();
            const bool loaded = ours.load( ours.output.data(), size );
            benchmark::DoNotOptimize( std::as_const( loaded ) );
            benchmark::DoNotOptimize( ours.ids.data() );
            benchmark::ClobberMemory();
        }
        reportPerThousand( state, size );
    }
    BENCHMARK( BM_SaveAndLoadEntities )->Unit( benchmark::kMillisecond );

    void BM_SaveAndLoadEntitiesDocumentAlone( benchmark::State& state )
    {
        SaveBenchWorld ours;
        DocumentAlone peer{ &ours.world.allocator };
        if( !checkPair( &ours, &peer, state ) )
        {
            return;
        }
        uint64_t size = 0u;
        for( auto _ : state )
        {
            // The peer writes and parses its own document each iteration and has no entities to
            // destroy.
            size = peer.save( ours.values );
            const bool loaded = peer.load( peer.output.data(), size );
            benchmark::DoNotOptimize( std::as_const( loaded ) );
            benchmark::DoNotOptimize( peer.loaded.data() );
            benchmark::ClobberMemory();
        }
        reportPerThousand( state, size );
    }
    BENCHMARK( BM_SaveAndLoadEntitiesDocumentAlone )->Unit( benchmark::kMillisecond );

    // The entity save against the document alone, for the save, load and round-trip pairs.
    QUOR_BENCH_RATIO( "BM_SaveEntities", "BM_SaveEntitiesDocumentAlone" );
    QUOR_BENCH_RATIO( "BM_LoadEntities", "BM_LoadEntitiesDocumentAlone" );
    QUOR_BENCH_RATIO( "BM_SaveAndLoadEntities", "BM_SaveAndLoadEntitiesDocumentAlone" );
}

QUOR_BENCH_MAIN();
