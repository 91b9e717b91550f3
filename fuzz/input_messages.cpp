// Input the window system hands over: whatever the bytes, window messages, raw keyboard and mouse packets,
// multi-axis mouse reports and MIDI messages turn into events or nothing, never touch memory outside what they were
// given, and leave the held list and the queue within their bounds.
//
// Input: records of 11 bytes: kind (1), then two 32-bit words a and b (little-endian), then a 16-bit word c.
//   kind % 4 == 0: window message a & 0x3FF with wParam b and lParam c | (a >> 16) << 16 (raw input excluded);
//   kind % 4 == 1: raw keyboard: virtual key a & 0xFF, make code c, flags b & 0xFFFF;
//   kind % 4 == 2: multi-axis mouse report: the next (a % 16) bytes of the input;
//   kind % 4 == 3: raw packet of type a % 4 and declared size b % 256 with mouse motion (c, b >> 16).
#include "input/sources/global/input_platform.h"
#include "input/sources/global/input_system.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
    class FuzzAllocator : public quor::MemoryAllocator
    {
      public:
        void* allocate( uint64_t size, uint64_t alignment, uint32_t flags, const char* /*pName*/ ) override
        {
            const uint64_t blockAlignment = alignment < 16u ? 16u : alignment;
            const uint64_t rounded = ( size + blockAlignment - 1u ) / blockAlignment * blockAlignment;
            void* pMemory = std::aligned_alloc( blockAlignment, rounded != 0u ? rounded : blockAlignment );
            if( pMemory != nullptr && ( flags & quor::AllocationFlag_Zero ) != 0u )
            {
                memset( pMemory, 0, rounded );
            }
            return pMemory;
        }
        void free( void* pMemory, uint32_t /*flags*/ ) override { std::free( pMemory ); }
    };

    uint32_t readWord( const uint8_t* pData )
    {
        return uint32_t( pData[ 0 ] ) | ( uint32_t( pData[ 1 ] ) << 8u ) | ( uint32_t( pData[ 2 ] ) << 16u ) |
               ( uint32_t( pData[ 3 ] ) << 24u );
    }

    int s_window = 0;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    FuzzAllocator allocator;
    InputSystemCreationParameters parameters = {};
    parameters.eventQueueCapacity = 16u;
    parameters.pWindow = &s_window;
    InputSystem* pSystem = input::createInputSystem( &allocator, parameters );
    if( pSystem == nullptr )
    {
        return 0;
    }
    InputPlatformState* pState = pSystem->pPlatformState;
    pState->mouse3DId = input::createInputDevice( pSystem, InputDeviceType_Mouse3D, "Mouse3D" );
    input::connectInputDevice( pSystem, pState->mouse3DId, 0u );

    size_t offset = 0u;
    while( offset + 11u <= size )
    {
        const uint8_t kind = pData[ offset ];
        const uint32_t a = readWord( pData + offset + 1u );
        const uint32_t b = readWord( pData + offset + 5u );
        const uint16_t c = uint16_t( pData[ offset + 9u ] | ( pData[ offset + 10u ] << 8u ) );
        offset += 11u;
        switch( kind % 4u )
        {
        case 0u:
        {
            const uint32_t message = a & 0x3FFu;
            // A raw-input message carries a pointer: only the packets below stand for it.
            if( message != inputmessage::Input )
            {
                input::inputWindowProc( &s_window, message, b, intptr_t( c | ( ( a >> 16u ) << 16u ) ) );
            }
            break;
        }
        case 1u:
            input::mapRawKeyboard( pState, uint16_t( a & 0xFFu ), c, uint16_t( b & 0xFFFFu ) );
            break;
        case 2u:
        {
            const size_t length = a % 16u <= size - offset ? a % 16u : size - offset;
            // The report in a block of its own size, so that a read past it is caught.
            uint8_t* pReport = static_cast< uint8_t* >( std::malloc( length != 0u ? length : 1u ) );
            if( pReport != nullptr )
            {
                memcpy( pReport, pData + offset, length );
                input::handleMouse3DReport( pState, pReport, uint32_t( length ) );
                std::free( pReport );
            }
            offset += length;
            break;
        }
        default:
        {
            InputRawPacket packet;
            memset( &packet, 0, sizeof( packet ) );
            packet.type = a % 4u;
            packet.size = b % 256u;
            packet.mouse = { int32_t( int16_t( c ) ), int32_t( int16_t( b >> 16u ) ) };
            packet.hid.reportSize = b >> 8u;
            input::handleRawInput( pState, &packet );
            break;
        }
        }
        if( pSystem->heldCount > pSystem->heldCapacity || pSystem->eventCount > pSystem->eventCapacity )
        {
            std::abort();
        }
        InputEvent event;
        while( ( kind & 0x80u ) != 0u && input::popInputEvent( &event, pSystem ) )
        {
            input::releaseInputEventData( pSystem, event );
        }
    }
    input::destroyInputSystem( &allocator, pSystem );
    return 0;
}
