#pragma once

// A generic resource from untrusted bytes, as the resource system hands it over: the first two bytes give the length
// of the resident section, which follows; the rest is the initialization section (data, fix-ups, trailer). After the
// fix-ups the first 8 bytes of the initialization data are the root struct's address, and the initialization section
// is gone, as in a loaded resource.

#include "resource/sources/global/resource_package.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quor::fuzz
{
    class FuzzResourceSections
    {
      public:
        // False when the bytes are no resource the fix-ups accept: nothing to read then. References to other
        // resources resolve through resolve (null: to nothing), as the resource system resolves dependencies.
        bool load( const uint8_t* pData, size_t size, uint32_t dependencyCount = 0u,
                   ResolveResourceDependency resolve = nullptr, void* pResolveContext = nullptr )
        {
            if( size < 2u )
            {
                return false;
            }
            const size_t residentSize = ( size_t( pData[ 0 ] ) | size_t( pData[ 1 ] ) << 8u ) % ( size - 1u );
            const size_t initSize = size - 2u - residentSize;
            // Exact sizes, so that a read past either section is caught.
            m_resident.reset( new uint64_t[ residentSize / 8u + 1u ] );
            m_init.reset( new uint64_t[ initSize / 8u + 1u ] );
            memcpy( m_resident.get(), pData + 2u, residentSize );
            memcpy( m_init.get(), pData + 2u + residentSize, initSize );

            ResourceInitData initData;
            if( readResourceInitData( &initData, m_init.get(), initSize ) != ErrorId_Ok || initData.dataSize != 8u )
            {
                return false;
            }
            sections = {};
            sections.pMemory[ 0 ] = m_init.get();
            sections.size[ 0 ] = initSize;
            sections.pMemory[ 1 ] = residentSize != 0u ? m_resident.get() : nullptr;
            sections.size[ 1 ] = residentSize;
            if( resolve == nullptr )
            {
                resolve = []( void*, uint32_t ) -> void* { return nullptr; };
            }
            if( applyResourceFixups( sections, initData, dependencyCount, resolve, pResolveContext ) != ErrorId_Ok )
            {
                return false;
            }
            memcpy( &pRoot, m_init.get(), sizeof( pRoot ) );
            sections.pMemory[ 0 ] = nullptr;
            sections.size[ 0 ] = 0u;
            return true;
        }

        ResourceSectionBlocks sections = {};
        const void* pRoot = nullptr;  // where the initialization data pointed, unchecked

      private:
        std::unique_ptr< uint64_t[] > m_resident;
        std::unique_ptr< uint64_t[] > m_init;
    };
}  // namespace quor::fuzz
