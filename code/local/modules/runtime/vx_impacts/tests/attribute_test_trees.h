#pragma once

#include "vx_impacts/sources/global/attribute.h"

#include "base/sources/global/crc.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

namespace quor::test
{
    // A declaration as a test writes it: its name id (a role, or any id), full name id, initial value, flags and
    // children.
    struct AttributeSpec
    {
        uint32_t nameId;
        uint32_t fullNameId;
        float initialValue;
        uint8_t flags = AttributeFlags_None;
        std::vector< AttributeSpec > children = {};
        const char* pDebugName = nullptr;
    };

    // Full name ids the tests share.
    constexpr uint32_t Health = 0x100u;
    constexpr uint32_t HealthMax = 0x101u;

    inline uint32_t nameCrc( const char* pName )
    {
        return computeStringCrc32( pName );
    }

    // An AttributeDescription laid out as loaded game data would be (children arrays and initial values in blocks
    // of their own), and the records of one impact built from it.
    class AttributeTree
    {
      public:
        explicit AttributeTree( const AttributeSpec& root )
        {
            description.attribute = declare( root );
            description.initialValues = { m_initialValues.data(), uint32_t( m_initialValues.size() ) };
        }
        AttributeTree( const AttributeTree& ) = delete;
        AttributeTree& operator=( const AttributeTree& ) = delete;

        // Measures and builds the records; fails the test when the description is refused.
        void build()
        {
            const char* pFault = nullptr;
            ASSERT_EQ( ErrorId_Ok, measureAttributeDescription( &size, description, &pFault ) ) << pFault;
            records.assign( size.recordCount, Attribute{} );
            links.assign( size.linkCount + 1u, int16_t( 0x5a5a ) );  // one guard past the end
            buildAttributeRecords( records.data(), links.data(), description );
            EXPECT_EQ( int16_t( 0x5a5a ), links.back() ) << "the build wrote past its link area";
        }

        Attribute& root() { return records.front(); }
        // The first record with the full name id.
        Attribute& operator[]( uint32_t fullNameId )
        {
            for( Attribute& record : records )
            {
                if( record.fullNameId == fullNameId )
                {
                    return record;
                }
            }
            ADD_FAILURE() << "no attribute " << fullNameId;
            return records.front();
        }

        AttributeDescription description = {};
        AttributeTreeSize size = {};
        std::vector< Attribute > records;
        std::vector< int16_t > links;

      private:
        AttributeDecleration declare( const AttributeSpec& spec )
        {
            AttributeDecleration declaration = {};
            declaration.name = spec.nameId;
            declaration.hasName = true;
            declaration.fullname = spec.fullNameId;
            declaration.flags = AttributeFlags( spec.flags );
            declaration.dbgName = spec.pDebugName;
            m_initialValues.push_back( spec.initialValue );  // pre-order: before the children
            if( !spec.children.empty() )
            {
                auto block = std::make_unique< AttributeDecleration[] >( spec.children.size() );
                for( size_t index = 0u; index < spec.children.size(); ++index )
                {
                    block[ index ] = declare( spec.children[ index ] );
                }
                declaration.children = { block.get(), uint32_t( spec.children.size() ) };
                m_blocks.push_back( std::move( block ) );
            }
            return declaration;
        }

        std::vector< float > m_initialValues;
        std::deque< std::unique_ptr< AttributeDecleration[] > > m_blocks;
    };
}  // namespace quor::test
