// Attribute descriptions as game data writes them (JSON text read into the reflected records): a description that
// is measured sound must build records whose every link stays inside them, and evaluating, setting, collecting and
// applying values over them must stay inside them too. The first byte picks the value that is set everywhere.

#include "base/sources/global/memory_stream.h"
#include "dataschema/sources/global/dataschema_json.h"
#include "dataschema/sources/global/reflection_value.h"
#include "support/fuzz_allocator.h"
#include "vx_impacts/sources/global/attribute_impact.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    using namespace quor;

    // A null link is allowed; any other must point into the records vector, else abort makes the
    // fuzzer report the input.
    void checkInside( const std::vector< Attribute >& records, const Attribute* pRecord )
    {
        if( pRecord != nullptr && ( pRecord < records.data() || pRecord >= records.data() + records.size() ) )
        {
            abort();
        }
    }

    void exercise( const AttributeDescription& description, float value )
    {
        AttributeTreeSize size = {};
        const char* pFault = nullptr;
        // Only a description measured sound is built; pFault is not read afterwards.
        if( measureAttributeDescription( &size, description, &pFault ) != ErrorId_Ok )
        {
            return;
        }
        // Sized exactly from the measured counts, so any reach past them falls outside the
        // vectors.
        std::vector< Attribute > records( size.recordCount );
        std::vector< int16_t > links( size.linkCount );
        buildAttributeRecords( records.data(), links.data(), description );
        for( Attribute& record : records )
        {
            checkInside( records, record.getParent() );
            checkInside( records, record.getMax() );
            checkInside( records, record.getMin() );
            checkInside( records, record.getBase() );
            checkInside( records, record.getAdditive() );
            checkInside( records, record.getMultiplier() );
            for( uint64_t index = 0u; index < record.childCount; ++index )
            {
                checkInside( records, record.getChild( index ) );
            }
        }
        // The root must count every record in its subtree and point back to the description it was
        // built from.
        if( records.front().getSubtreeRecordCount() != records.size() ||
            records.front().getRootDescription() != &description )
        {
            abort();
        }

        for( Attribute& record : records )
        {
            // The same value goes into every record before the tree is evaluated.
            record.setValue( value );
            record.getFraction();
        }
        records.front().evaluateTree();
        float values[ 8 ] = {};
        uint32_t names[ 8 ] = {};
        BoundedList< float > valueList = { values, 0u, 8u };
        BoundedList< uint32_t > nameList = { names, 0u, 8u };
        collectAttributeTree( &valueList, &nameList, records.front(), AttributeFlags_Send_To_Client, false );
        // Values collected above are applied back to the tree, using the count of names the
        // collection wrote.
        records.front().applyTree( values, names, nameList.count, AttributeFlags_KeepPercentage, true, true );

        float initialValue = 0.0f;
        // Looks up the last record's full name in the description.
        findInitialAttributeValue( &initialValue, description, records.back().fullNameId );
    }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    if( size == 0u )
    {
        return 0;
    }
    const float values[] = { 0.0f, -1.0f, 1.0f, 50.0f, 1e30f, -1e30f, 0.5f, 1e-30f };
    // The low three bits pick the value: a first byte of 0x0B gives 50.0.
    const float value = values[ pData[ 0 ] & 7u ];

    fuzz::FuzzAllocator allocator;
    AttributeDescription description = {};
    const ReflectionType* pType = getReflectionType< AttributeDescription >();
    // Byte 0 is not part of the JSON text.
    MemoryReadStream input( pData + 1, size - 1u, "<fuzz>" );
    if( readDataSchemaValueFromJson( &description, sizeof( description ), &input, &allocator, pType, 0u ) ==
        ErrorId_Ok )
    {
        exercise( description, value );
    }
    // Runs whether or not the read succeeded, on whatever it left in the zero-initialized
    // description.
    ds::releaseValueContents( &allocator, pType, &description );
    return 0;
}
