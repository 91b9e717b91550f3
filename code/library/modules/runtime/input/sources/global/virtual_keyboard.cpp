/*
 * Lets the game ask for text entry per user without a platform text-entry service. Callers on any
 * thread call requestVirtualKeyboard or requestVirtualKeyboardClose, which only write a request
 * slot of the input system under requestMutex. The input system's update calls
 * serveVirtualKeyboardRequests, which turns those slots into open or close calls on the slot's
 * keyboard. It then completes every open keyboard in the same pass, queueing a placeholder text
 * event and a closed event. Request texts are owned copies in the event-data heap, so the caller's
 * strings need not outlive the call.
 */
#include "input/sources/global/virtual_keyboard.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/trace.h"
#include "input/sources/global/input_system.h"

#include <cstring>

namespace quor
{
    namespace input
    {
        const char* const VirtualKeyboardFreeText = "Free Text";
        const char* const VirtualKeyboardPasswordText = "secret";
        const char* const VirtualKeyboardFourDigitText = "1234";
        const char* const VirtualKeyboardOneDigitText = "7";
        const char* const VirtualKeyboardEmailText = "player@example.com";
    }

    namespace
    {
        // Returns nullptr both for a null text and when the system has no event-data heap, so a
        // request copied without a heap simply carries no texts.
        char* duplicateText( InputSystem* pSystem, const char* pText )
        {
            MemoryAllocator* pHeap = input::getInputEventDataAllocator( pSystem );
            return pText != nullptr && pHeap != nullptr ? duplicateString( pHeap, pText ) : nullptr;
        }

        // Must use the same heap as duplicateText, since every text held by a request or slot
        // comes from there.
        void freeText( InputSystem* pSystem, const char* pText )
        {
            MemoryAllocator* pHeap = input::getInputEventDataAllocator( pSystem );
            if( pText != nullptr && pHeap != nullptr )
            {
                pHeap->free( const_cast< char* >( pText ), 0u );
            }
        }

        // The pointers are cleared after freeing so that a later copyRequest or destroy call does
        // not free them a second time.
        void releaseRequestTexts( InputSystem* pSystem, VirtualKeyboardRequest* pRequest )
        {
            freeText( pSystem, pRequest->pTitle );
            freeText( pSystem, pRequest->pDescription );
            freeText( pSystem, pRequest->pInitialText );
            pRequest->pTitle = nullptr;
            pRequest->pDescription = nullptr;
            pRequest->pInitialText = nullptr;
        }

        // A copy whose texts are the copy's own (in the event-data heap); the previous texts of the target go.
        void copyRequest( InputSystem* pSystem, VirtualKeyboardRequest* pTarget, const VirtualKeyboardRequest& source )
        {
            // The old texts must go before the struct assignment overwrites their pointers, or
            // they could no longer be freed.
            releaseRequestTexts( pSystem, pTarget );
            *pTarget = source;
            // Right after the assignment the target still points at the source's strings; these
            // lines replace them with copies the target owns.
            pTarget->pTitle = duplicateText( pSystem, source.pTitle );
            pTarget->pDescription = duplicateText( pSystem, source.pDescription );
            pTarget->pInitialText = duplicateText( pSystem, source.pInitialText );
        }

        void queueKeyboardEvent( VirtualKeyboard* pKeyboard, InputEventType type )
        {
            input::pushTypedEvent( pKeyboard->pSystem, pKeyboard->deviceId, type );
        }

        const char* getPlaceholderText( const VirtualKeyboardRequest& request )
        {
            switch( request.kind )
            {
            case VirtualKeyboardKind_FreeText: return input::VirtualKeyboardFreeText;
            case VirtualKeyboardKind_Password: return input::VirtualKeyboardPasswordText;
            case VirtualKeyboardKind_Number:
                // Only maximum lengths of exactly 4 or 2 give a number text; a Number request with
                // any other length, say 32, gets no text event and is only closed.
                return request.maximumLength == 4u   ? input::VirtualKeyboardFourDigitText
                       : request.maximumLength == 2u ? input::VirtualKeyboardOneDigitText
                                                     : nullptr;
            case VirtualKeyboardKind_EmailAddress:
            case VirtualKeyboardKind_Account: return input::VirtualKeyboardEmailText;
            default: return nullptr;
            }
        }
    }

    namespace input
    {
        VirtualKeyboard* createVirtualKeyboard( MemoryAllocator* pAllocator, InputSystem* pSystem )
        {
            void* pMemory = pAllocator->allocate( sizeof( VirtualKeyboard ), alignof( VirtualKeyboard ), 0u,
                                                  QUOR_NEW_NAME( VirtualKeyboard ) );
            // On failure the slot keeps a null keyboard, and every slot loop below skips such
            // slots.
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            VirtualKeyboard* pKeyboard = new( pMemory ) VirtualKeyboard{};
            pKeyboard->pSystem = pSystem;
            pKeyboard->open = 0u;
            pKeyboard->deviceId = createInputDevice( pSystem, InputDeviceType_Keyboard, "VirtualKeyboard" );
            return pKeyboard;
        }

        void destroyVirtualKeyboard( MemoryAllocator* pAllocator, VirtualKeyboard* pKeyboard )
        {
            if( pKeyboard == nullptr )
            {
                return;
            }
            InputSystem* pSystem = pKeyboard->pSystem;
            if( pKeyboard->deviceId != -1 )
            {
                if( isInputDeviceConnected( pSystem, pKeyboard->deviceId ) )
                {
                    disconnectInputDevice( pSystem, pKeyboard->deviceId );
                }
                destroyInputDevice( pSystem, pKeyboard->deviceId );
            }
            releaseRequestTexts( pSystem, &pKeyboard->request );
            pKeyboard->~VirtualKeyboard();
            pAllocator->free( pKeyboard, 0u );
        }

        bool openVirtualKeyboard( VirtualKeyboard* pKeyboard, uint32_t user, const VirtualKeyboardRequest& request )
        {
            // A second open while one is running is refused and leaves the current request
            // untouched.
            if( pKeyboard->open != 0u )
            {
                return false;
            }
            InputSystem* pSystem = pKeyboard->pSystem;
            // Connected before the opening is queued: the queue drops events of devices that are not connected.
            connectInputDevice( pSystem, pKeyboard->deviceId, 0u );
            assignInputDeviceUser( pSystem, pKeyboard->deviceId, user );
            queueKeyboardEvent( pKeyboard, InputEventType_VirtualKeyboardOpened );
            pKeyboard->open = 1u;
            // The request is copied after the opened event is queued; the event itself carries no
            // request data.
            copyRequest( pSystem, &pKeyboard->request, request );
            return true;
        }

        void closeVirtualKeyboard( VirtualKeyboard* pKeyboard )
        {
            if( pKeyboard->open == 0u )
            {
                return;
            }
            // The closed event is queued while the device is still connected, because the queue
            // drops events of devices that are not connected.
            queueKeyboardEvent( pKeyboard, InputEventType_VirtualKeyboardClosed );
            disconnectInputDevice( pKeyboard->pSystem, pKeyboard->deviceId );
            pKeyboard->open = 0u;
        }

        void completeVirtualKeyboard( VirtualKeyboard* pKeyboard )
        {
            if( pKeyboard->open == 0u )
            {
                return;
            }
            // Completion stands in for the user finishing the text entry.
            const char* pText = getPlaceholderText( pKeyboard->request );
            if( pText != nullptr )
            {
                pushVirtualKeyboardTextEvent( pKeyboard->pSystem, pKeyboard->deviceId, pText );
            }
            queueKeyboardEvent( pKeyboard, InputEventType_VirtualKeyboardClosed );
            pKeyboard->open = 0u;
        }

        int32_t getVirtualKeyboardSlot( uint32_t user )
        {
            if( user == 0u )
            {
                return 0;
            }
            // Handles with 2 or 3 in their low bits would name a fourth and fifth slot that do not exist.
            const uint32_t slot = ( user & 3u ) + 1u;
            // Example: user 5 gives (5 AND 3) + 1 = 2, a valid slot; user 6 gives (6 AND 3) + 1 =
            // 3, which is not below the slot count, so -1.
            return slot < VirtualKeyboardSlotCount ? int32_t( slot ) : -1;
        }

        int32_t requestVirtualKeyboard( InputSystem* pSystem, uint32_t user, const VirtualKeyboardRequest& request )
        {
            const int32_t index = getVirtualKeyboardSlot( user );
            if( index < 0 )
            {
                return -1;
            }
            pSystem->requestMutex.lock();
            VirtualKeyboardRequestSlot& slot = pSystem->virtualKeyboardSlots[ index ];
            int32_t deviceId = -1;
            // A newer request replaces any request still waiting in the slot, including its user,
            // even when that user differs. The device id is returned even when the keyboard is
            // busy and the open has to wait.
            if( slot.pKeyboard != nullptr )
            {
                slot.user = user;
                slot.state = VirtualKeyboardSlotState_OpenRequested;
                copyRequest( pSystem, &slot.request, request );
                deviceId = slot.pKeyboard->deviceId;
            }
            pSystem->requestMutex.unlock();
            return deviceId;
        }

        void requestVirtualKeyboardClose( InputSystem* pSystem, uint32_t user )
        {
            const int32_t index = getVirtualKeyboardSlot( user );
            if( index < 0 )
            {
                return;
            }
            pSystem->requestMutex.lock();
            VirtualKeyboardRequestSlot& slot = pSystem->virtualKeyboardSlots[ index ];
            // A close from a user that does not own the slot's current request is ignored, so one
            // user cannot close another user's keyboard in a shared slot.
            if( slot.pKeyboard != nullptr && slot.user == user )
            {
                slot.state = VirtualKeyboardSlotState_CloseRequested;
            }
            pSystem->requestMutex.unlock();
        }

        void serveVirtualKeyboardRequests( InputSystem* pSystem )
        {
            pSystem->requestMutex.lock();
            for( VirtualKeyboardRequestSlot& slot : pSystem->virtualKeyboardSlots )
            {
                VirtualKeyboard* pKeyboard = slot.pKeyboard;
                if( pKeyboard == nullptr )
                {
                    continue;
                }
                // An open request for a keyboard that is still open stays OpenRequested and is
                // tried again on the next update.
                if( slot.state == VirtualKeyboardSlotState_OpenRequested && pKeyboard->open == 0u )
                {
                    openVirtualKeyboard( pKeyboard, slot.user, slot.request );
                    slot.state = VirtualKeyboardSlotState_None;
                }
                else if( slot.state == VirtualKeyboardSlotState_CloseRequested )
                {
                    closeVirtualKeyboard( pKeyboard );
                    slot.state = VirtualKeyboardSlotState_None;
                }
            }
            pSystem->requestMutex.unlock();
            // This pass runs after the mutex is released and touches only the keyboards, not the
            // slots. A keyboard opened just above is therefore completed and closed within the
            // same update, so the game sees the opened, text and closed events together.
            for( VirtualKeyboardRequestSlot& slot : pSystem->virtualKeyboardSlots )
            {
                if( slot.pKeyboard != nullptr )
                {
                    completeVirtualKeyboard( slot.pKeyboard );
                }
            }
        }

        void createVirtualKeyboards( InputSystem* pSystem )
        {
            for( VirtualKeyboardRequestSlot& slot : pSystem->virtualKeyboardSlots )
            {
                // Assigns a fresh default request without freeing texts, so this must only run on
                // slots that hold no owned texts yet.
                slot.request = VirtualKeyboardRequest{};
                slot.state = VirtualKeyboardSlotState_None;
                slot.user = 0u;
                slot.pKeyboard = createVirtualKeyboard( pSystem->pAllocator, pSystem );
            }
        }

        void destroyVirtualKeyboards( InputSystem* pSystem )
        {
            for( VirtualKeyboardRequestSlot& slot : pSystem->virtualKeyboardSlots )
            {
                // destroyVirtualKeyboard accepts a null keyboard, so slots whose creation failed
                // are handled here too.
                destroyVirtualKeyboard( pSystem->pAllocator, slot.pKeyboard );
                slot.pKeyboard = nullptr;
                // The slot's pending request has its own text copies, separate from the
                // keyboard's, so they are freed here as well.
                releaseRequestTexts( pSystem, &slot.request );
                slot.state = VirtualKeyboardSlotState_None;
            }
        }
    }
}
