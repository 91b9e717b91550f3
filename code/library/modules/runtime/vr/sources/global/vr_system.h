#pragma once

// A placeholder for head-mounted display support: it keeps the client's interface in place and answers every query
// as if no device were present.

#include "math/sources/global/axis_system.h"
#include "math/sources/global/math_types.h"

#include <cstddef>
#include <cstdint>

namespace quor
{
    class MemoryAllocator;

    constexpr uint32_t VrDeviceCount = 4u;
    // The state of a system without a device; every other state counts as active.
    constexpr uint32_t VrSystemState_NoDevice = 2u;

    struct VrSystemSettings
    {
        uint32_t reserved;
    };

    struct alignas( 16 ) VrDeviceRecord
    {
        uint8_t data[ 16 ];
    };

    struct alignas( 16 ) VrSystem
    {
        uint32_t state;
        MemoryAllocator* pAllocator;
        VrDeviceRecord devices[ VrDeviceCount ];  // zeroed
        Matrix43 transform;                       // three orientation rows and the position
        AxisSystem axisSystem;                    // "+x", "+y", "-z"

        // "new:VrSystem", 16-byte aligned; null when out of memory.
        static VrSystem* create( MemoryAllocator* pAllocator, const VrSystemSettings& settings );
        static void destroy( VrSystem* pSystem );

        static uint32_t getState( const VrSystem* pSystem );
        static bool isActive( const VrSystem* pSystem );
        static void setTransform( VrSystem* pSystem, const Matrix43& rows );

        // No device: false or 0, outputs untouched.
        static uint32_t getConnectedDeviceCount( const VrSystem* pSystem );
        static bool isDeviceConnected( const VrSystem* pSystem, uint32_t deviceIndex );
        static bool getDevicePose( const VrSystem* pSystem, uint32_t deviceIndex, Matrix43& pose );
        static bool getRenderTargetSize( const VrSystem* pSystem, uint32_t& width, uint32_t& height );
        static float getRefreshRate( const VrSystem* pSystem );

        // Nothing to do without a device.
        static void update( VrSystem* pSystem );
        static void submitFrame( VrSystem* pSystem );
        static void recenter( VrSystem* pSystem );
    };
    static_assert( sizeof( VrSystem ) == 288u && alignof( VrSystem ) == 16u );
    static_assert( offsetof( VrSystem, devices ) == 16u && offsetof( VrSystem, transform ) == 80u );
    static_assert( offsetof( VrSystem, axisSystem ) == 144u );
}  // namespace quor
