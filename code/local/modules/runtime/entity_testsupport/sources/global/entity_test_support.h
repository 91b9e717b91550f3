/*
 * Helpers for building entity-system inputs in tests. ComponentBlock allocates aligned component
 * memory. declare and describeValue build a component declaration and a binding descriptor from a
 * few arguments. TestTypes creates a component type registry and registers one plain type for each
 * requested size, and destroys the registry when it goes away.
 */
#pragma once

#include "entity/sources/global/chunked_component_storage.h"
#include "entity/sources/global/component_value_coding.h"
#include "entity/sources/global/entity_template.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/test_output.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace quor::test
{
    // A block for the component storage, 16-byte aligned as the island server reserves it.
    struct ComponentBlock
    {
        explicit ComponentBlock( uint64_t blockSize ) : size( blockSize )
        {
            // aligned_alloc needs a size that is a multiple of the alignment, so the size is
            // rounded up; 100 becomes 112. The size member keeps the unrounded value.
            pData = std::aligned_alloc( 16u, ( blockSize + 15u ) / 16u * 16u );
        }
        ~ComponentBlock() { std::free( pData ); }
        // Copying is deleted so that two blocks never free the same memory.
        ComponentBlock( const ComponentBlock& ) = delete;
        ComponentBlock& operator=( const ComponentBlock& ) = delete;

        void* pData;
        uint64_t size;
    };

    inline ComponentDeclaration declare( uint32_t typeCrc, const char* pInstanceName, const void* pInitData = nullptr )
    {
        // The aggregate order is init data, type CRC, then instance name.
        return ComponentDeclaration{ pInitData, typeCrc, pInstanceName };
    }

    inline BindingDescriptor describeValue( uint32_t type, uint16_t offset, uint32_t quantization = 0u,
                                            uint16_t bitCount = 0u )
    {
        BindingDescriptor descriptor{};
        descriptor.type = type;
        descriptor.quantization = { quantization, bitCount, 0u };
        descriptor.bufferOffset = offset;
        // The descriptor has no interpolation and always uses the socket name "value"; only the
        // type, offset and quantization vary.
        descriptor.interpolationIndex = InvalidInterpolationIndex;
        descriptor.pSocketName = "value";
        return descriptor;
    }

    // A registry with types of the given sizes, registered in order under the CRCs 0x1000 + index.
    struct TestTypes
    {
        // Type 0 gets CRC 0x1000 and type 2 gets 0x1002.
        static constexpr uint32_t firstCrc( uint32_t index ) { return 0x1000u + index; }

        TestTypes( RecordingAllocator* pAllocator, const std::vector< uint32_t >& sizes,
                   ComponentShutdownFunction shutdown = nullptr )
        {
            registry = ComponentTypeRegistry{};
            registry.create( pAllocator, nullptr, 0u );
            // Sized before the loop, because registerType keeps pointers into this vector; a later
            // resize would leave them dangling.
            indexVariables.assign( sizes.size(), ComponentTypeRegistry::UnregisteredIndex );
            // Reserved so that push_back never reallocates, keeping each registered name's c_str
            // pointer valid.
            names.reserve( sizes.size() );
            for( uint32_t index = 0u; index < sizes.size(); ++index )
            {
                names.push_back( "Type" + std::to_string( index ) );
                registry.registerType( &indexVariables[ index ], sizes[ index ], 0u, nullptr, 0u, nullptr, 0u, nullptr,
                                       nullptr, nullptr, shutdown, nullptr, nullptr, firstCrc( index ),
                                       names.back().c_str() );
            }
        }
        // Destroys the registry created in the constructor.
        ~TestTypes() { registry.destroy(); }

        ComponentTypeRegistry registry;
        std::vector< uint64_t > indexVariables;
        std::vector< std::string > names;
    };
}
