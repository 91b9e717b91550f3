// JSON texts read into reflected structs: the first byte picks the struct (every member kind between them) and
// whether defaults apply, the rest is the JSON text. Whatever was read must be writable as JSON, and releasing the
// value must free exactly what the read allocated.

#include "base/sources/global/memory_stream.h"
#include "dataschema/sources/global/dataschema_json.h"
#include "dataschema/sources/global/reflection_value.h"
#include "support/fuzz_allocator.h"
#include "dataschema_testsupport/sources/global/test_types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
    using namespace quor;

    template< typename T >
    void readWriteAndRelease( const uint8_t* pText, size_t size, uint8_t useDefaults, uint8_t pretty )
    {
        fuzz::FuzzAllocator allocator;
        alignas( T ) static uint8_t storage[ sizeof( T ) ];
        memset( storage, 0, sizeof( storage ) );
        const ReflectionType* pType = getReflectionType< T >();
        MemoryReadStream input( pText, size, "<fuzz>" );
        readDataSchemaValueFromJson( storage, sizeof( storage ), &input, &allocator, pType, useDefaults );
        {
            MemoryWriteStream output( nullptr, 0u, &allocator, "<output>" );
            writeDataSchemaValueAsJson( &output, storage, sizeof( storage ), pType, pretty );
        }
        ds::releaseValueContents( &allocator, pType, storage );
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    if( size == 0u )
    {
        return 0;
    }
    const uint8_t useDefaults = ( pData[ 0 ] & 0x40u ) != 0u ? 1u : 0u;
    const uint8_t pretty = ( pData[ 0 ] & 0x80u ) != 0u ? 1u : 0u;
    switch( pData[ 0 ] & 7u )
    {
    case 0:
        readWriteAndRelease< EveryKind >( pData + 1, size - 1u, useDefaults, pretty );
        break;
    case 1:
        readWriteAndRelease< SampleSettings >( pData + 1, size - 1u, useDefaults, pretty );
        break;
    case 2:
        readWriteAndRelease< NPCControlComponent >( pData + 1, size - 1u, useDefaults, pretty );
        break;
    case 3:
        readWriteAndRelease< DerivedEvent >( pData + 1, size - 1u, useDefaults, pretty );
        break;
    case 4:
        readWriteAndRelease< EventPair >( pData + 1, size - 1u, useDefaults, pretty );
        break;
    default:
        readWriteAndRelease< ImpactUser >( pData + 1, size - 1u, useDefaults, pretty );
        break;
    }
    return 0;
}
