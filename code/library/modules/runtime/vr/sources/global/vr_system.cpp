/*
 * Creates a VrSystem record through the caller's allocator, sets it to the no-device state with an
 * identity transform and a "+x", "+y", "-z" axis system, and frees it through the allocator it
 * stored. After creation, only setTransform changes a field, and the state is the only value the
 * queries read. Every device query returns false or zero, and the per-frame calls do nothing.
 * destroy must get the pointer that create returned, because it frees through pSystem->pAllocator.
 */
#include "vr/sources/global/vr_system.h"

#include "base/sources/global/memory_allocator.h"

namespace quor
{
    VrSystem* VrSystem::create( MemoryAllocator* pAllocator, const VrSystemSettings& settings )
    {
        static_cast< void >( settings );
        VrSystem* pSystem = newObject< VrSystem >( pAllocator, QUOR_NEW_NAME( VrSystem ) );
        if( pSystem == nullptr )
        {
            return nullptr;
        }
        *pSystem = VrSystem{};
        pSystem->state = VrSystemState_NoDevice;
        pSystem->pAllocator = pAllocator;
        // The value-initialisation above zeroes every field, including the device records and all
        // of transform. Setting the three diagonal entries therefore gives an identity orientation
        // with the position at zero.
        pSystem->transform.rows[ 0 ].x = 1.0f;
        pSystem->transform.rows[ 1 ].y = 1.0f;
        pSystem->transform.rows[ 2 ].z = 1.0f;
        // If the axis system cannot be built, the partly set up record is released through
        // destroy. destroy frees with the pAllocator stored above, so that field must be set
        // before this call.
        if( !createAxisSystem( pSystem->axisSystem, "+x", "+y", "-z" ) )
        {
            destroy( pSystem );
            return nullptr;
        }
        return pSystem;
    }

    void VrSystem::destroy( VrSystem* pSystem )
    {
        if( pSystem != nullptr )
        {
            // Frees with the allocator saved at creation, so callers never pass one in.
            MemoryAllocator::deleteObject( pSystem->pAllocator, pSystem );
        }
    }

    uint32_t VrSystem::getState( const VrSystem* pSystem )
    {
        return pSystem->state;
    }

    bool VrSystem::isActive( const VrSystem* pSystem )
    {
        return pSystem->state != VrSystemState_NoDevice;
    }

    void VrSystem::setTransform( VrSystem* pSystem, const Matrix43& rows )
    {
        pSystem->transform = rows;
    }

    uint32_t VrSystem::getConnectedDeviceCount( const VrSystem* )
    {
        return 0u;
    }

    bool VrSystem::isDeviceConnected( const VrSystem*, uint32_t )
    {
        return false;
    }

    bool VrSystem::getDevicePose( const VrSystem*, uint32_t, Matrix43& )
    {
        return false;
    }

    bool VrSystem::getRenderTargetSize( const VrSystem*, uint32_t&, uint32_t& )
    {
        return false;
    }

    float VrSystem::getRefreshRate( const VrSystem* )
    {
        return 0.0f;
    }

    void VrSystem::update( VrSystem* ) {}

    void VrSystem::submitFrame( VrSystem* ) {}

    void VrSystem::recenter( VrSystem* ) {}
}  // namespace quor
