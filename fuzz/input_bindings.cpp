// Saved bindings and touch input: whatever the bytes, a binding configuration compiles into sorted arrays within
// their bounds, binding texts and device ids parse or answer nothing, and touch events (any slot) drive the touch
// controls and the gesture recognizer without leaving their tables.
//
// Input: the first 220 bytes are a binding configuration (44 slots of a little-endian 32-bit button and a modifier
// byte); the rest is read twice: as zero-ended texts for the name and device-id parsers, and as touch records of
// 10 bytes: type (1), slot (1), x and y (two little-endian 32-bit floats).
#include "input/sources/global/gesture_recognizer.h"
#include "input/sources/global/input_bindings.h"
#include "input/sources/global/input_controllers.h"
#include "input/sources/global/touch_input.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
    // Aligned allocator for the touch controller and gesture recognizer. Alignment is raised to at
    // least 16 and the size is rounded up to a multiple of it, since std::aligned_alloc wants a
    // size that is a multiple of the alignment; e.g. size 20 with alignment 8 gives a 32-byte
    // block at 16. A zero-size request still gets one block.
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
                // Zeroes the whole rounded block, so padding past the requested size is zeroed
                // too.
                memset( pMemory, 0, rounded );
            }
            return pMemory;
        }
        void free( void* pMemory, uint32_t /*flags*/ ) override { std::free( pMemory ); }
    };

    // Aborts when the leading 32-bit word of any record is smaller than that of the record before
    // it. Counts of 0 or 1 pass. memcpy reads the word without assuming the record type's
    // alignment or layout.
    template< typename Record >
    void checkSorted( const Record* pRecords, uint32_t count )
    {
        for( uint32_t index = 1u; index < count; ++index )
        {
            uint32_t previous;
            uint32_t current;
            memcpy( &previous, &pRecords[ index - 1u ], sizeof( previous ) );
            memcpy( &current, &pRecords[ index ], sizeof( current ) );
            if( previous > current )
            {
                abort();
            }
        }
    }

    // Five bytes per slot: a 32-bit button and a modifier byte.
    constexpr size_t ConfigurationBytes = quor::InputBindingSlotCount * 5u;
}

extern "C" int LLVMFuzzerTestOneInput( const uint8_t* pData, size_t size )
{
    using namespace quor;
    InputBindingConfiguration configuration = {};
    for( uint32_t slot = 0u; slot < InputBindingSlotCount; ++slot )
    {
        const size_t offset = size_t( slot ) * 5u;
        // Slots the input does not fully reach keep these bytes, which give button 0x7FFFFFFF and
        // modifier 127.
        uint8_t bytes[ 5 ] = { 0xFFu, 0xFFu, 0xFFu, 0x7Fu, 127u };
        if( offset + 5u <= size )
        {
            memcpy( bytes, pData + offset, 5u );
        }
        // Little-endian: bytes 01 02 03 04 give button 0x04030201.
        configuration.slots[ slot ].button = uint32_t( bytes[ 0 ] ) | ( uint32_t( bytes[ 1 ] ) << 8u ) |
                                             ( uint32_t( bytes[ 2 ] ) << 16u ) | ( uint32_t( bytes[ 3 ] ) << 24u );
        configuration.slots[ slot ].modifier = bytes[ 4 ];
    }
    // Both sets come from the same configuration. The second gets allowAnyModifiers before
    // resolveModifierRequirements, so the resolve step sees the two sets differ.
    InputBindingSet sets[ 2 ];
    input::buildInputBindingSet( &sets[ 0 ], configuration );
    input::buildInputBindingSet( &sets[ 1 ], configuration );
    input::allowAnyModifiers( &sets[ 1 ] );
    input::resolveModifierRequirements( sets, 2u );
    // Only the first set's four arrays are checked for order.
    checkSorted( sets[ 0 ].buttons, InputBindingFirstSetSlotCount );
    checkSorted( sets[ 0 ].axes, InputAxisActionCount );
    checkSorted( sets[ 0 ].axisButtons, InputBindingAxisSlotCount );
    checkSorted( sets[ 0 ].secondSetButtons, InputBindingSecondSetSlotCount );
    for( uint32_t slot = 0u; slot < InputBindingSlotCount; ++slot )
    {
        const uint32_t key = configuration.slots[ slot ].button;
        // Every binding that the lookup and its successors return must carry the key that was
        // searched for, including keys from default slots.
        for( const ButtonBinding* pBinding = input::findButtonBinding( &sets[ 0 ], key ); pBinding != nullptr;
             pBinding = input::nextBindingWithKey( &sets[ 0 ], pBinding ) )
        {
            if( pBinding->key != key )
            {
                abort();
            }
        }
        input::getMappedButtonIdName( key );
    }

    // With no bytes past the configuration, the rest is empty and points at the input's end.
    const uint8_t* pRest = size > ConfigurationBytes ? pData + ConfigurationBytes : pData + size;
    const size_t restSize = size > ConfigurationBytes ? size - ConfigurationBytes : 0u;
    const std::string text( reinterpret_cast< const char* >( pRest ), restSize );
    size_t start = 0u;
    // Using <= lets an empty trailing part be parsed too: "ab\0" gives "ab" and then "", and an
    // empty rest gives one "".
    while( start <= text.size() )
    {
        const size_t end = text.find( '\0', start );
        const std::string part = text.substr( start, end == std::string::npos ? std::string::npos : end - start );
        input::parseMappedButtonId( part.c_str() );
        input::parseMappedKeyboardModifier( part.c_str() );
        uint32_t productId = 0u;
        input::parseXInputDeviceId( part.c_str(), &productId );
        if( end == std::string::npos )
        {
            break;
        }
        start = end + 1u;
    }

    FuzzAllocator allocator;
    TouchInputController* pController = input::createTouchInputController( &allocator, 5u );
    GestureRecognizer recognizer;
    if( pController == nullptr || !input::createGestureRecognizer( &recognizer, &allocator, 96.0f ) )
    {
        abort();
    }
    const TouchRect left = { 0.0f, 0.0f, 50.0f, 100.0f };
    const TouchRect right = { 50.0f, 0.0f, 50.0f, 100.0f };
    input::addTouchStick( pController, 1u, left, 2.0f, 10.0f, 0.5f );
    input::addTouchPinch( pController, 2u, right, 1.0f );
    input::addTouchSwipe( pController, 3u, right, 3.0f, 0.5f, 5.0f );
    input::addTouchDrag( pController, 4u, right, 0.5f, 2.0f );
    input::addTouchTap( pController, 5u, left, 0.0f );
    // The gesture tuning is shared state that persists between runs, so it is reset at the end.
    // Here it comes from the parity of the rest's length.
    input::getGestureTuning().secondFinger = ( restSize & 1u ) != 0u;
    GestureLayout layout = {};
    layout.zoneWidth = 30.0f;
    layout.zoneHeight = 30.0f;
    layout.stickRadius = 10.0f;
    layout.circleCentreX = 20.0f;
    layout.circleCentreHeight = 20.0f;
    // Whole 10-byte records only: a rest of 25 bytes gives two records and drops the last 5 bytes.
    for( size_t offset = 0u; offset + 10u <= restSize; offset += 10u )
    {
        const uint8_t* pRecord = pRest + offset;
        InputEvent event = {};
        const uint8_t kinds[ 5 ] = { InputEventType_TouchBegin, InputEventType_TouchMove, InputEventType_TouchEnd,
                                     InputEventType_TouchCancel, InputEventType_FocusLost };
        // Any type byte maps to one of the five kinds. Its high bit also triggers a recognizer
        // update below.
        event.type = kinds[ pRecord[ 0 ] % 5u ];
        event.payload.touch.slot = pRecord[ 1 ];
        memcpy( &event.payload.touch.x, pRecord + 2u, 4u );
        memcpy( &event.payload.touch.y, pRecord + 6u, 4u );
        // Second-finger coordinates copy the first, so pinch and two-finger paths see a touch at
        // the same point.
        event.payload.touch.secondX = event.payload.touch.x;
        event.payload.touch.secondY = event.payload.touch.y;
        // Time grows with the offset: record 0 is at 0, record 1 at 10,000,000.
        event.time = uint64_t( offset ) * 1000000u;
        input::handleTouchEvent( pController, event );
        input::handleGestureInput( &recognizer, event );
        if( ( pRecord[ 0 ] & 0x80u ) != 0u )
        {
            input::updateGestureRecognizer( &recognizer, Vector2{ 100.0f, 100.0f }, ( pRecord[ 1 ] & 1u ) != 0u,
                                            layout );
        }
        TouchControlEvent controlEvent;
        // Both queues are drained after each record so events do not pile up across records.
        while( input::popTouchControlEvent( &controlEvent, pController ) )
        {
        }
        GestureEvent gesture;
        while( input::popGestureEvent( &gesture, &recognizer ) )
        {
        }
        // The recognizer's pending count must never exceed its capacity, whatever the events.
        if( recognizer.pendingCount > GesturePendingCapacity )
        {
            abort();
        }
    }
    input::destroyGestureRecognizer( &recognizer );
    input::destroyTouchInputController( pController );
    // Restores the default tuning so the next run starts from the same state.
    input::getGestureTuning() = GestureTuning{};
    return 0;
}
