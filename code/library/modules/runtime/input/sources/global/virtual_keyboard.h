#pragma once

#include "base/sources/global/memory_allocator.h"

#include <cstdint>

// Virtual keyboards: text entry the game asks for on behalf of a user. Requests may come from any thread and wait in
// the input system's three request slots; the keyboards change only in the input system's update. Without a
// platform text-entry service a request is completed at once with a placeholder text of its kind.

namespace quor
{
    struct InputSystem;

    enum VirtualKeyboardKind : uint32_t
    {
        VirtualKeyboardKind_FreeText = 0,
        VirtualKeyboardKind_EmailAddress = 1,
        VirtualKeyboardKind_Password = 2,
        VirtualKeyboardKind_Number = 3,
        VirtualKeyboardKind_Account = 4,
        VirtualKeyboardKind_Reserved = 5,
    };

    struct VirtualKeyboardRequest
    {
        uint32_t kind = VirtualKeyboardKind_FreeText;
        uint32_t flag = 1u;
        const char* pTitle = nullptr;
        const char* pDescription = nullptr;
        const char* pInitialText = nullptr;
        uint64_t maximumLength = 32u;
        uint16_t options = 0u;
        uint8_t style = 0u;
        float textSize = 14.0f;
        uint32_t textColour = 0xFFFFFFFFu;
        uint32_t backgroundColour = 0x00FFFFFFu;
        float x = 10.0f;
        float y = 10.0f;
        float width = 200.0f;
        float height = 40.0f;
    };

    struct VirtualKeyboard
    {
        InputSystem* pSystem;
        uint8_t open;
        int32_t deviceId;  // a Keyboard device named "VirtualKeyboard"
        VirtualKeyboardRequest request;  // its texts are owned copies in the event-data heap
    };

    // Three slots: user 0, then users whose handle's low two bits are 0 or 1.
    constexpr uint32_t VirtualKeyboardSlotCount = 3u;

    enum VirtualKeyboardSlotState : uint32_t
    {
        VirtualKeyboardSlotState_None = 0,
        VirtualKeyboardSlotState_OpenRequested = 1,
        VirtualKeyboardSlotState_CloseRequested = 2,
    };

    struct VirtualKeyboardRequestSlot
    {
        VirtualKeyboard* pKeyboard;
        uint32_t user;
        uint32_t state;  // VirtualKeyboardSlotState
        VirtualKeyboardRequest request;  // its texts are owned copies in the event-data heap
    };

    namespace input
    {
        // The placeholder texts of the completion by kind.
        extern const char* const VirtualKeyboardFreeText;
        extern const char* const VirtualKeyboardPasswordText;
        extern const char* const VirtualKeyboardFourDigitText;
        extern const char* const VirtualKeyboardOneDigitText;
        extern const char* const VirtualKeyboardEmailText;

        VirtualKeyboard* createVirtualKeyboard( MemoryAllocator* pAllocator, InputSystem* pSystem );
        void destroyVirtualKeyboard( MemoryAllocator* pAllocator, VirtualKeyboard* pKeyboard );
        bool openVirtualKeyboard( VirtualKeyboard* pKeyboard, uint32_t user, const VirtualKeyboardRequest& request );
        void closeVirtualKeyboard( VirtualKeyboard* pKeyboard );
        void completeVirtualKeyboard( VirtualKeyboard* pKeyboard );

        // The request slot of a user: 0 for user 0, (user AND 3) + 1 otherwise; -1 where that slot does not exist.
        int32_t getVirtualKeyboardSlot( uint32_t user );
        // Safe from any thread. The device id of the keyboard that will serve the request, or -1.
        int32_t requestVirtualKeyboard( InputSystem* pSystem, uint32_t user, const VirtualKeyboardRequest& request );
        void requestVirtualKeyboardClose( InputSystem* pSystem, uint32_t user );
        // Called by the input system's update: serves the slots, then completes the open keyboards.
        void serveVirtualKeyboardRequests( InputSystem* pSystem );
        // Creation and destruction of the three keyboards and their slots by the input system.
        void createVirtualKeyboards( InputSystem* pSystem );
        void destroyVirtualKeyboards( InputSystem* pSystem );
    }
}
