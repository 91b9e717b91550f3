/*
 * Keeps the device table, a mutex-guarded ring queue of events, a list of held buttons and axes,
 * and trackers for hidden button sequences and typed words. Platform code creates and connects
 * devices and then calls the push helpers. Each helper builds an event and passes it to
 * pushInputEvent, which drops events of unconnected devices, stamps time, modifiers and user,
 * signals the notifier, and then feeds trackSequences. Consumers drain the queue with
 * popInputEvent and hand text and dropped-file events to releaseInputEventData. The held list lets
 * focus loss and disconnection queue matching releases. createInputSystem must come before every
 * other call, and destroyInputSystem undoes it in reverse order.
 */
#include "input/sources/global/input_system.h"

#include "base/sources/global/string_utilities.h"
#include "base/sources/global/timer.h"
#include "base/sources/global/trace.h"
#include "input/sources/global/input_platform.h"
#include "os/sources/global/event_notifier.h"
#include "user/sources/global/user_system.h"

#include <cmath>
#include <cstring>

namespace quor
{
    namespace input
    {
        // Compared, byte by byte and case-sensitively, with the last five typed characters; the
        // comparison reads exactly five characters of each word.
        const char* const FirstSecretWord = "voxel";
        const char* const SecondSecretWord = "forge";
        // Each step names a generic input with the Generic values below, so this sequence reads
        // up, down, left, left, right, up, first face, down, second face, first face.
        const uint8_t ButtonSequenceSteps[ InputButtonSequenceLength ] = { 0u, 1u, 2u, 2u, 3u, 0u, 4u, 1u, 5u, 4u };
    }

    namespace
    {
        // One clock for the whole process, not for each system; while it is null, getInputTime
        // falls back to getTimeNs.
        input::InputClockFunction s_inputClock = nullptr;

        // The numbers used by ButtonSequenceSteps; each matches any button paired with it in
        // s_genericInputs.
        constexpr uint8_t GenericUp = 0u;
        constexpr uint8_t GenericDown = 1u;
        constexpr uint8_t GenericLeft = 2u;
        constexpr uint8_t GenericRight = 3u;
        constexpr uint8_t GenericFaceFirst = 4u;
        constexpr uint8_t GenericFaceSecond = 5u;

        // Pairs a generic input with one concrete button; several buttons share each input, so
        // every pad family and the keyboard can enter the same sequence.
        struct GenericInputButton
        {
            uint8_t input;
            VxButtonId button;
        };
        // What stands for each generic input on the pad families and the keyboard. The first face button is the
        // lower one of a pad's diamond, the second the right one.
        constexpr GenericInputButton s_genericInputs[] = {
            { GenericUp, InputButton_ControllerA_Up },
            { GenericUp, InputButton_ControllerB_Up },
            { GenericUp, InputButton_Handheld_Up },
            { GenericUp, InputButton_ControllerC_Up },
            { GenericUp, InputButton_Remote_Up },
            { GenericUp, InputButton_RemoteExtended_Up },
            { GenericUp, InputButton_ControllerD_Up },
            { GenericUp, InputButton_ControllerE_Up },
            { GenericUp, InputButton_ControllerF_Up },
            { GenericUp, InputButton_ControllerG_Up },
            { GenericUp, InputButton_ControllerH_Up },
            { GenericUp, InputButton_ControllerI_Dpad_Up },
            { GenericUp, InputButton_Keyboard_ArrowUp },
            { GenericDown, InputButton_ControllerA_Down },
            { GenericDown, InputButton_ControllerB_Down },
            { GenericDown, InputButton_Handheld_Down },
            { GenericDown, InputButton_ControllerC_Down },
            { GenericDown, InputButton_Remote_Down },
            { GenericDown, InputButton_RemoteExtended_Down },
            { GenericDown, InputButton_ControllerD_Down },
            { GenericDown, InputButton_ControllerE_Down },
            { GenericDown, InputButton_ControllerF_Down },
            { GenericDown, InputButton_ControllerG_Down },
            { GenericDown, InputButton_ControllerH_Down },
            { GenericDown, InputButton_ControllerI_Dpad_Down },
            { GenericDown, InputButton_Keyboard_ArrowDown },
            { GenericLeft, InputButton_ControllerA_Left },
            { GenericLeft, InputButton_ControllerB_Left },
            { GenericLeft, InputButton_Handheld_Left },
            { GenericLeft, InputButton_ControllerC_Left },
            { GenericLeft, InputButton_Remote_Left },
            { GenericLeft, InputButton_RemoteExtended_Left },
            { GenericLeft, InputButton_ControllerD_Left },
            { GenericLeft, InputButton_ControllerE_Left },
            { GenericLeft, InputButton_ControllerF_Left },
            { GenericLeft, InputButton_ControllerG_Left },
            { GenericLeft, InputButton_ControllerH_Left },
            { GenericLeft, InputButton_ControllerI_Dpad_Left },
            { GenericLeft, InputButton_Keyboard_ArrowLeft },
            { GenericRight, InputButton_ControllerA_Right },
            { GenericRight, InputButton_ControllerB_Right },
            { GenericRight, InputButton_Handheld_Right },
            { GenericRight, InputButton_ControllerC_Right },
            { GenericRight, InputButton_Remote_Right },
            { GenericRight, InputButton_RemoteExtended_Right },
            { GenericRight, InputButton_ControllerD_Right },
            { GenericRight, InputButton_ControllerE_Right },
            { GenericRight, InputButton_ControllerF_Right },
            { GenericRight, InputButton_ControllerG_Right },
            { GenericRight, InputButton_ControllerH_Right },
            { GenericRight, InputButton_ControllerI_Dpad_Right },
            { GenericRight, InputButton_Keyboard_ArrowRight },
            { GenericFaceFirst, InputButton_ControllerA_A },
            { GenericFaceFirst, InputButton_ControllerB_Cross },
            { GenericFaceFirst, InputButton_Handheld_B },
            { GenericFaceFirst, InputButton_ControllerC_B },
            { GenericFaceFirst, InputButton_Remote_2 },
            { GenericFaceFirst, InputButton_RemoteExtended_2 },
            { GenericFaceFirst, InputButton_ControllerD_B },
            { GenericFaceFirst, InputButton_ControllerE_B },
            { GenericFaceFirst, InputButton_ControllerF_Cross },
            { GenericFaceFirst, InputButton_ControllerG_A },
            { GenericFaceFirst, InputButton_ControllerH_A },
            { GenericFaceFirst, InputButton_ControllerI_A },
            { GenericFaceSecond, InputButton_ControllerA_B },
            { GenericFaceSecond, InputButton_ControllerB_Circle },
            { GenericFaceSecond, InputButton_Handheld_A },
            { GenericFaceSecond, InputButton_ControllerC_A },
            { GenericFaceSecond, InputButton_Remote_1 },
            { GenericFaceSecond, InputButton_RemoteExtended_1 },
            { GenericFaceSecond, InputButton_ControllerD_A },
            { GenericFaceSecond, InputButton_ControllerE_A },
            { GenericFaceSecond, InputButton_ControllerF_Circle },
            { GenericFaceSecond, InputButton_ControllerG_B },
            { GenericFaceSecond, InputButton_ControllerH_B },
            { GenericFaceSecond, InputButton_ControllerI_B },
        };

        // Selects a device's slot from the low bits of its id. This works only while
        // InputDeviceCapacity is a power of two no larger than 32, because createInputDevice puts
        // the slot in the low five bits. For example, id 98 = (3 << 5) | 2 lands in slot 2.
        constexpr uint32_t SlotMask = InputDeviceCapacity - 1u;

        // The device record of an id without a trace: null for -1, a free slot or a stale id.
        InputDevice* lookupDevice( InputSystem* pSystem, int32_t id )
        {
            // Covers -1 (no device) and every other negative value, which are never stored as ids.
            if( id < 0 )
            {
                return nullptr;
            }
            InputDevice* pDevice = &pSystem->devices[ uint32_t( id ) & SlotMask ];
            // A reused slot carries a new id with a higher counter, so an id kept from before the
            // slot was reused fails this test and yields null.
            return pDevice->id == id ? pDevice : nullptr;
        }

        InputEvent makeEvent( int32_t device, InputEventType type )
        {
            InputEvent event;
            // Zeroing leaves time at 0, which pushInputEvent takes as "stamp now", and leaves
            // every payload field the caller does not set at zero.
            memset( &event, 0, sizeof( event ) );
            event.device = device;
            event.type = type;
            return event;
        }

        // Bit of the modifier mask (0..5) for a modifier key, -1 for any other button.
        int32_t getModifierBit( VxButtonId button )
        {
            // Only the six modifier keys map to a bit; setButtonMaskBit ignores the -1 of every
            // other button.
            switch( button )
            {
            case InputButton_Keyboard_LeftCtrl: return InputKeyboardModifier_LeftControl;
            case InputButton_Keyboard_RightCtrl: return InputKeyboardModifier_RightControl;
            case InputButton_Keyboard_LeftAlt: return InputKeyboardModifier_LeftAlt;
            case InputButton_Keyboard_RightAlt: return InputKeyboardModifier_RightAlt;
            case InputButton_Keyboard_LeftShift: return InputKeyboardModifier_LeftShift;
            case InputButton_Keyboard_RightShift: return InputKeyboardModifier_RightShift;
            default: return -1;
            }
        }

        void setButtonMaskBit( InputSystem* pSystem, VxButtonId button, bool set )
        {
            // Mouse buttons take bits in order of their distance from Mouse_Left, so Mouse_Left is
            // bit 0; this relies on the mouse button ids being contiguous in the enum.
            if( button >= InputButton_Mouse_Left && button <= InputButton_Mouse_Button5 )
            {
                const uint8_t bit = uint8_t( 1u << ( button - InputButton_Mouse_Left ) );
                pSystem->mouseButtonMask = set ? uint8_t( pSystem->mouseButtonMask | bit )
                                               : uint8_t( pSystem->mouseButtonMask & ~bit );
                return;
            }
            const int32_t modifier = getModifierBit( button );
            if( modifier >= 0 )
            {
                const uint8_t bit = uint8_t( 1u << uint32_t( modifier ) );
                pSystem->modifierMask = set ? uint8_t( pSystem->modifierMask | bit )
                                            : uint8_t( pSystem->modifierMask & ~bit );
            }
        }

        // The id a held record is matched by: the button of a ButtonDown, the axis of an Axis record.
        uint32_t getHeldId( const InputEvent& event ) { return event.payload.button.button; }

        bool addHeldInput( InputSystem* pSystem, const InputEvent& event )
        {
            // A record with the same device, type and id counts as a duplicate. A repeated
            // ButtonDown adds nothing, and a repeated Axis only refreshes the stored values.
            for( uint32_t index = 0u; index < pSystem->heldCount; ++index )
            {
                InputEvent& held = pSystem->pHeldEvents[ index ];
                if( held.device == event.device && held.type == event.type && getHeldId( held ) == getHeldId( event ) )
                {
                    if( event.type == InputEventType_Axis )
                    {
                        held.payload.axis.value = event.payload.axis.value;
                        held.payload.axis.previousValue = event.payload.axis.previousValue;
                    }
                    return false;
                }
            }
            // When the list is full the input is not held, so focus loss or disconnection later
            // queues no release for it.
            if( pSystem->heldCount >= pSystem->heldCapacity )
            {
                return false;
            }
            // Returns true only when a new record is appended.
            pSystem->pHeldEvents[ pSystem->heldCount ] = event;
            pSystem->heldCount += 1u;
            return true;
        }

        // Shifts the later records down one place, so the list keeps its press order. The index
        // must be below heldCount.
        void removeHeldAt( InputSystem* pSystem, uint32_t index )
        {
            for( uint32_t next = index + 1u; next < pSystem->heldCount; ++next )
            {
                pSystem->pHeldEvents[ next - 1u ] = pSystem->pHeldEvents[ next ];
            }
            pSystem->heldCount -= 1u;
        }

        // A held ButtonDown ends only by a ButtonUp, a held Axis only by an Axis; the device is not compared.
        void removeHeldInput( InputSystem* pSystem, const InputEvent& event )
        {
            // Starts as 0 and is set only by the two supported branches; any other event type
            // returns before the search.
            uint8_t heldType = 0u;
            if( event.type == InputEventType_ButtonUp )
            {
                heldType = InputEventType_ButtonDown;
            }
            else if( event.type == InputEventType_Axis )
            {
                heldType = InputEventType_Axis;
            }
            else
            {
                traceError( "Unsupported!\n" );
                return;
            }
            // Only the first, oldest match is removed, so if two devices hold the same button, one
            // ButtonUp ends only the earlier record.
            for( uint32_t index = 0u; index < pSystem->heldCount; ++index )
            {
                const InputEvent& held = pSystem->pHeldEvents[ index ];
                if( held.type == heldType && getHeldId( held ) == getHeldId( event ) )
                {
                    removeHeldAt( pSystem, index );
                    return;
                }
            }
        }

        // step must be below InputButtonSequenceLength; trackSequences checks this before calling.
        bool matchesSequenceStep( VxButtonId button, uint8_t step )
        {
            return input::isGenericSequenceInput( button, input::ButtonSequenceSteps[ step ] );
        }

        // typedIndex is the next write slot, so the five newest characters sit at typedIndex-5
        // through typedIndex-1, modulo the ring size. With 8 slots and typedIndex 2, the slots
        // read are 5, 6, 7, 0, 1. Adding InputTypedCharacterCount before subtracting keeps the
        // unsigned value from wrapping, which needs a ring of at least five.
        bool lastCharactersEqual( const InputSystem* pSystem, const char* pWord )
        {
            for( uint32_t index = 0u; index < 5u; ++index )
            {
                const uint32_t ring = ( pSystem->typedIndex + InputTypedCharacterCount - 5u + index ) %
                                      InputTypedCharacterCount;
                if( pSystem->typedCharacters[ ring ] != uint8_t( pWord[ index ] ) )
                {
                    return false;
                }
            }
            return true;
        }

        // The hidden sequences of one queued event, on its device's record.
        void trackSequences( InputSystem* pSystem, const InputEvent& event )
        {
            // Events with device -1 or a stale id change nothing, not even the typed-character
            // ring, so device-less Key events are never matched against the words.
            InputDevice* pDevice = lookupDevice( pSystem, event.device );
            if( pDevice == nullptr )
            {
                return;
            }
            switch( event.type )
            {
            // A wrong press resets progress to 0 even when it matches step 0. After up, a second
            // up fails step 1 (down) and starts over from 0, not 1.
            case InputEventType_ButtonDown:
                if( pDevice->sequenceProgress < InputButtonSequenceLength &&
                    matchesSequenceStep( event.payload.button.button, pDevice->sequenceProgress ) )
                {
                    pDevice->sequenceProgress += 1u;
                    // The pushed completion event re-enters pushInputEvent and reaches this
                    // function again; its type falls to the default branch, which leaves progress
                    // at 0.
                    if( pDevice->sequenceProgress == InputButtonSequenceLength )
                    {
                        pDevice->sequenceProgress = 0u;
                        traceVerbose( "[input] Button sequence entered on device %u\n", event.device );
                        input::pushTypedEvent( pSystem, event.device, InputEventType_ButtonSequenceEntered );
                    }
                }
                else
                {
                    pDevice->sequenceProgress = 0u;
                }
                break;
            // Releases leave progress alone, so letting go of a button between presses does not
            // break the sequence.
            case InputEventType_ButtonUp:
                break;
            case InputEventType_Key:
                // Only the low byte of the character is stored. The ring is shared by all devices,
                // unlike button progress, which is kept per device.
                pSystem->typedCharacters[ pSystem->typedIndex ] = uint8_t( event.payload.key.character & 0xFFu );
                pSystem->typedIndex = ( pSystem->typedIndex + 1u ) % InputTypedCharacterCount;
                // Tested after every Key event. The else means one key can raise at most one word
                // event, and the first word wins.
                if( lastCharactersEqual( pSystem, input::FirstSecretWord ) )
                {
                    traceVerbose( "[input] First word typed on device %u\n", event.device );
                    input::pushTypedEvent( pSystem, event.device, InputEventType_FirstWordTyped );
                }
                else if( lastCharactersEqual( pSystem, input::SecondSecretWord ) )
                {
                    traceVerbose( "[input] Second word typed on device %u\n", event.device );
                    input::pushTypedEvent( pSystem, event.device, InputEventType_SecondWordTyped );
                }
                break;
            // Every other event type, including mouse moves and axis events from the same device,
            // resets button progress.
            default:
                pDevice->sequenceProgress = 0u;
                break;
            }
        }

        void destroyParts( MemoryAllocator* pAllocator, InputSystem* pSystem )
        {
            // Reports leaks before freeing the block, so event data not handed back through
            // releaseInputEventData shows up here.
            if( pSystem->pEventDataBlock != nullptr )
            {
                reportAllocatorLeaks( &pSystem->eventDataHeap );
                pAllocator->free( pSystem->pEventDataBlock, 0u );
                pSystem->pEventDataBlock = nullptr;
            }
            MemoryAllocator::freeIfSet( pAllocator, pSystem->pHeldEvents );
            pSystem->pHeldEvents = nullptr;
            pSystem->heldCapacity = 0u;
            // The queue is freed and zeroed under its mutex so that a concurrent push sees
            // capacity 0 and no stale buffer; the mutexes themselves are destroyed only after
            // this.
            pSystem->queueMutex.lock();
            MemoryAllocator::freeIfSet( pAllocator, pSystem->pEventQueue );
            pSystem->pEventQueue = nullptr;
            pSystem->eventCount = 0u;
            pSystem->readIndex = 0u;
            pSystem->writeIndex = 0u;
            pSystem->eventCapacity = 0u;
            pSystem->queueMutex.unlock();
            pSystem->requestMutex.destroy();
            pSystem->queueMutex.destroy();
            // The heap was built with placement new in createInputSystem, so its destructor runs
            // explicitly before the raw memory holding it is freed.
            pSystem->eventDataHeap.~LockedTlsfAllocator();
            // Frees the system record itself; pSystem must not be used after this, both on the
            // failed-creation path and on destroyInputSystem.
            pAllocator->free( pSystem, 0u );
        }
    }

    namespace input
    {
        bool isGenericSequenceInput( VxButtonId button, uint8_t genericInput )
        {
            for( const GenericInputButton& entry : s_genericInputs )
            {
                if( entry.input == genericInput && entry.button == button )
                {
                    return true;
                }
            }
            return false;
        }

        InputSystem* createInputSystem( MemoryAllocator* pAllocator, const InputSystemCreationParameters& parameters )
        {
            // Zeroed memory gives every count, mask, flag and pointer field a starting value of 0
            // or null before the explicit setup below.
            void* pMemory = pAllocator->allocate( sizeof( InputSystem ), alignof( InputSystem ), AllocationFlag_Zero,
                                                  QUOR_NEW_NAME( T ) );
            if( pMemory == nullptr )
            {
                return nullptr;
            }
            InputSystem* pSystem = static_cast< InputSystem* >( pMemory );
            // The mutexes and the heap live inside raw allocated memory, so they must be
            // constructed in place before create() or any use.
            new( &pSystem->queueMutex ) Mutex();
            new( &pSystem->requestMutex ) Mutex();
            new( &pSystem->eventDataHeap ) LockedTlsfAllocator();
            pSystem->pAllocator = pAllocator;
            pSystem->queueMutex.create( "InputSystemData" );
            pSystem->requestMutex.create( "InputSystem" );
            pSystem->pNotifier = parameters.pNotifier;
            pSystem->pUserSystem = parameters.pUserSystem;

            pSystem->queueMutex.lock();
            // A capacity of 0 leaves no queue; pushInputEvent then treats the queue as always full
            // and drops every event.
            if( parameters.eventQueueCapacity != 0u )
            {
                pSystem->pEventQueue = static_cast< InputEvent* >(
                    pAllocator->allocate( uint64_t( parameters.eventQueueCapacity ) * sizeof( InputEvent ), 16u, 0u,
                                          "InputSystemEventQueue" ) );
                // A failed allocation likewise leaves capacity 0 rather than failing creation.
                pSystem->eventCapacity = pSystem->pEventQueue != nullptr ? parameters.eventQueueCapacity : 0u;
            }
            pSystem->queueMutex.unlock();

            pSystem->pHeldEvents = static_cast< InputEvent* >( pAllocator->allocate(
                InputHeldEventCapacity * sizeof( InputEvent ), 16u, 0u, "InputSystemStoredEvents" ) );
            // Without the held list, heldCapacity 0 makes addHeldInput hold nothing, and releases
            // on focus loss or disconnect are skipped.
            pSystem->heldCapacity = pSystem->pHeldEvents != nullptr ? InputHeldEventCapacity : 0u;

            pSystem->pEventDataBlock = pAllocator->allocate( InputEventDataHeapSize, 16u, 0u, "InputEventData" );
            // If heap setup fails, the block is freed and pEventDataBlock stays null; that null
            // marks "no data heap", which makes virtual-keyboard text pushes fail and
            // getInputEventDataAllocator return null.
            if( pSystem->pEventDataBlock != nullptr &&
                !createNamedMemoryAllocator( &pSystem->eventDataHeap,
                                             makeMemoryRange( pSystem->pEventDataBlock, InputEventDataHeapSize ), 0u,
                                             "InputEventData" ) )
            {
                pAllocator->free( pSystem->pEventDataBlock, 0u );
                pSystem->pEventDataBlock = nullptr;
            }

            for( uint32_t slot = 0u; slot < InputTouchSlotCount; ++slot )
            {
                // -1 marks a touch slot as free.
                pSystem->touchIds[ slot ] = -1;
            }
            for( InputDevice& device : pSystem->devices )
            {
                // Every slot starts free with id -1; type 255 is the same unknown value that
                // getInputDeviceType returns for a missing device.
                device.id = -1;
                device.user = 0u;
                device.type = 255u;
                device.name[ 0 ] = '\0';
            }
            pSystem->primaryMouse = -1;

            // Runs after the device table and queue are set up, so devices the platform back end
            // creates or connects during creation land in free slots and can queue events. Its
            // failure is the only one that aborts creation.
            pSystem->pPlatformState = createInputPlatformState( pAllocator, pSystem, parameters );
            if( pSystem->pPlatformState == nullptr )
            {
                traceError( "[input] Could not create input platform state!\n" );
                destroyParts( pAllocator, pSystem );
                return nullptr;
            }
            memset( pSystem->directionDown, 0, sizeof( pSystem->directionDown ) );
            if( parameters.createVirtualKeyboards )
            {
                // Created last, once the platform state and device table exist.
                createVirtualKeyboards( pSystem );
            }
            return pSystem;
        }

        void destroyInputSystem( MemoryAllocator* pAllocator, InputSystem* pSystem )
        {
            if( pSystem == nullptr )
            {
                return;
            }
            // Tears down in reverse order of creation: virtual keyboards, then platform state,
            // then queue, heap, locks and the record itself.
            destroyVirtualKeyboards( pSystem );
            destroyInputPlatformState( pAllocator, pSystem->pPlatformState );
            pSystem->pPlatformState = nullptr;
            destroyParts( pAllocator, pSystem );
        }

        void setInputClock( InputClockFunction function ) { s_inputClock = function; }

        uint64_t getInputTime() { return s_inputClock != nullptr ? s_inputClock() : getTimeNs(); }

        // Meant to run once per frame. Polls pads, serves virtual-keyboard requests, then drops
        // the user of any device whose user handle the user system no longer accepts.
        void updateInputSystem( InputSystem* pSystem )
        {
            pollInputControllers( pSystem->pPlatformState );
            serveVirtualKeyboardRequests( pSystem );
            if( pSystem->pUserSystem == nullptr )
            {
                return;
            }
            for( InputDevice& device : pSystem->devices )
            {
                if( device.id != -1 && device.user != 0u &&
                    !UserSystem::isUserHandleValid( pSystem->pUserSystem, device.user ) )
                {
                    assignInputDeviceUser( pSystem, device.id, 0u );
                }
            }
        }

        bool pushInputEvent( InputSystem* pSystem, const InputEvent& event )
        {
            InputDevice* pDevice = lookupDevice( pSystem, event.device );
            // Device -1 events always pass, and ControllerConnected passes even for a device not
            // yet marked connected. Any other event of a missing or unconnected device is dropped
            // before the lock is taken.
            if( event.device != -1 && event.type != InputEventType_ControllerConnected &&
                ( pDevice == nullptr || pDevice->connected == 0u ) )
            {
                traceDebug( "[input] Dropping input event for not-connected device!\n" );
                return false;
            }
            pSystem->queueMutex.lock();
            if( pSystem->eventCount >= pSystem->eventCapacity )
            {
                traceError( "[input] dropping input event because the input event queue is full!\n" );
                pSystem->queueMutex.unlock();
                return false;
            }
            // A ring buffer: writeIndex wraps by capacity and eventCount tells full from empty.
            // With capacity 4 and writeIndex 3, the next write goes to slot 3 and writeIndex
            // becomes 0.
            InputEvent& stored = pSystem->pEventQueue[ pSystem->writeIndex ];
            stored = event;
            pSystem->writeIndex = ( pSystem->writeIndex + 1u ) % pSystem->eventCapacity;
            pSystem->eventCount += 1u;
            // A time set by the caller, for example through pushRawEvent, is kept; events built by
            // makeEvent have 0 and get the current input time.
            if( stored.time == 0u )
            {
                stored.time = input::getInputTime();
            }
            // The mask at queue time. pushButtonDownEvent sets its bit first, so a Ctrl press
            // already carries the Ctrl modifier.
            stored.modifiers = pSystem->modifierMask;
            stored.user = pDevice != nullptr ? pDevice->user : 0u;
            pSystem->queueMutex.unlock();
            if( pSystem->pNotifier != nullptr )
            {
                pSystem->pNotifier->signal();
            }
            // Runs after the lock is released because it can push further events, which take the
            // queue lock again. It reads the caller's event, not the stamped copy.
            trackSequences( pSystem, event );
            return true;
        }

        // Removes in arrival order. pEvent must not be null, unlike in peekInputEvent. Text and
        // dropped-file data of the event become the caller's to release.
        bool popInputEvent( InputEvent* pEvent, InputSystem* pSystem )
        {
            pSystem->queueMutex.lock();
            const bool taken = pSystem->eventCount > 0u;
            if( taken )
            {
                *pEvent = pSystem->pEventQueue[ pSystem->readIndex ];
                pSystem->eventCount -= 1u;
                pSystem->readIndex = ( pSystem->readIndex + 1u ) % pSystem->eventCapacity;
            }
            pSystem->queueMutex.unlock();
            return taken;
        }

        bool peekInputEvent( InputEvent* pEvent, InputSystem* pSystem )
        {
            pSystem->queueMutex.lock();
            const bool present = pSystem->eventCount > 0u;
            // A null pEvent only asks whether an event is waiting; nothing is removed either way.
            if( present && pEvent != nullptr )
            {
                *pEvent = pSystem->pEventQueue[ pSystem->readIndex ];
            }
            pSystem->queueMutex.unlock();
            return present;
        }

        // Call once for each popped or peeked-and-discarded event of these two types; every other
        // type owns no data, and the call does nothing for it.
        void releaseInputEventData( InputSystem* pSystem, const InputEvent& event )
        {
            if( event.type == InputEventType_VirtualKeyboardText && event.payload.text.pText != nullptr )
            {
                pSystem->eventDataHeap.free( event.payload.text.pText, 0u );
            }
            else if( event.type == InputEventType_DropFiles && event.payload.dropFiles.pStream != nullptr )
            {
                releaseDropFileStream( pSystem, event.payload.dropFiles.pStream );
            }
        }

        int32_t createInputDevice( InputSystem* pSystem, InputDeviceType type, const char* pName )
        {
            // Takes the first free slot, scanning from slot 0.
            for( uint32_t slot = 0u; slot < InputDeviceCapacity; ++slot )
            {
                InputDevice& device = pSystem->devices[ slot ];
                if( device.id != -1 )
                {
                    continue;
                }
                // Clears any leftovers of the slot's last device, including its connection,
                // controller slot and sequence progress; a new device starts disconnected.
                memset( &device, 0, sizeof( device ) );
                // The counter rises on every creation, so a reused slot gives a new id: counter 3
                // in slot 2 yields id 98, and the next device there yields (4 << 5) | 2 = 130.
                device.id = int32_t( ( pSystem->deviceCounter << 5u ) | slot );
                pSystem->deviceCounter += 1u;
                device.user = 0u;
                device.type = uint8_t( type );
                copyString( device.name, sizeof( device.name ), pName != nullptr ? pName : "" );
                if( type == InputDeviceType_Mouse )
                {
                    // The most recently created mouse becomes the primary one.
                    pSystem->primaryMouse = device.id;
                }
                traceInfo( "[input] Create device %u (%s '%s')\n", uint32_t( device.id ),
                           getInputDeviceTypeName( type ), device.name );
                return device.id;
            }
            traceError( "[input] No free input device found.\n" );
            return -1;
        }

        void destroyInputDevice( InputSystem* pSystem, int32_t id )
        {
            InputDevice* pDevice = lookupDevice( pSystem, id );
            if( pDevice == nullptr )
            {
                traceWarning( "[input] Try to destroy not existing input device with id: %u.\n", uint32_t( id ) );
                return;
            }
            if( pSystem->primaryMouse == id )
            {
                pSystem->primaryMouse = -1;
            }
            // Freeing the slot is just id -1; the old id then fails every lookup.
            pDevice->id = -1;
            traceInfo( "[input] Destroy device %u\n", uint32_t( id ) );
        }

        bool connectInputDevice( InputSystem* pSystem, int32_t id, uint8_t flag )
        {
            InputDevice* pDevice = lookupDevice( pSystem, id );
            if( pDevice == nullptr )
            {
                traceError( "[input] Broken device id %u!\n", uint32_t( id ) );
                return false;
            }
            // Connecting an already connected device disconnects it first, so its slot and type
            // count are not taken twice and a disconnect event is queued before the new connect
            // event.
            if( pDevice->connected != 0u )
            {
                disconnectInputDevice( pSystem, id );
            }
            pDevice->sequenceProgress = 0u;
            pDevice->controllerSlot = 0u;
            pDevice->connectFlag = flag;
            // Takes the lowest free controller slot. When all are used the device stays on slot 0
            // without marking it, which is the shared case that disconnectInputDevice handles.
            for( uint8_t slot = 0u; slot < InputControllerSlotCount; ++slot )
            {
                if( pSystem->controllerSlotUsed[ slot ] == 0u )
                {
                    pSystem->controllerSlotUsed[ slot ] = 1u;
                    pDevice->controllerSlot = slot;
                    break;
                }
            }
            if( pDevice->type < InputDeviceType_Count )
            {
                pSystem->connectedCount[ pDevice->type ] += 1u;
            }
            // Marked connected before its event is pushed, so the event passes the connection
            // check in pushInputEvent.
            pDevice->connected = 1u;
            InputEvent event = makeEvent( id, InputEventType_ControllerConnected );
            event.payload.device.deviceType = pDevice->type;
            pushInputEvent( pSystem, event );
            return true;
        }

        void disconnectInputDevice( InputSystem* pSystem, int32_t id )
        {
            InputDevice* pDevice = lookupDevice( pSystem, id );
            if( pDevice == nullptr )
            {
                traceError( "[input] Try to disconnect not existing input device. Broken device id %u!\n",
                            uint32_t( id ) );
                return;
            }
            if( pDevice->connected == 0u )
            {
                traceWarning( "[input] Try to disconnect not connected input device %u!\n", uint32_t( id ) );
                return;
            }
            // A device that connected when all slots were taken shares slot 0 without owning it: the slot stays
            // taken while another connected device holds it.
            bool sharedSlot = false;
            for( const InputDevice& other : pSystem->devices )
            {
                sharedSlot = sharedSlot || ( other.id != -1 && other.id != id && other.connected != 0u &&
                                             other.controllerSlot == pDevice->controllerSlot );
            }
            if( !sharedSlot )
            {
                pSystem->controllerSlotUsed[ pDevice->controllerSlot ] = 0u;
            }
            // Releases queue before the disconnect event while the device still counts as
            // connected; once connected is cleared, pushInputEvent would drop them.
            releaseHeldInputs( pSystem, id );
            InputEvent event = makeEvent( id, InputEventType_ControllerDisconnected );
            event.payload.device.deviceType = pDevice->type;
            pushInputEvent( pSystem, event );
            // Cleared only after the event is queued, for the same reason.
            pDevice->connected = 0u;
            pDevice->controllerSlot = 0u;
            // The nonzero check keeps the unsigned count from wrapping below 0.
            if( pDevice->type < InputDeviceType_Count && pSystem->connectedCount[ pDevice->type ] != 0u )
            {
                pSystem->connectedCount[ pDevice->type ] -= 1u;
            }
        }

        void assignInputDeviceUser( InputSystem* pSystem, int32_t id, UserHandle user )
        {
            InputDevice* pDevice = lookupDevice( pSystem, id );
            if( pDevice == nullptr )
            {
                traceError( "[input] Broken device id %u!\n", uint32_t( id ) );
                return;
            }
            // User 0 means no user.
            pDevice->user = user;
            traceInfo( "[input] Assign device %u to %08x\n", uint32_t( id ), user );
        }

        void releaseDevicesOfUser( InputSystem* pSystem, uint32_t typeMask, UserHandle user )
        {
            const InputDeviceFilter filter = { typeMask, 1u, 1u, 1u, 0u, user };
            int32_t ids[ InputDeviceCapacity ];
            const uint32_t count = findInputDevices( ids, InputDeviceCapacity, pSystem, filter );
            // The returned count can exceed the array, since findInputDevices counts every match,
            // so the loop is bounded by both.
            for( uint32_t index = 0u; index < count && index < InputDeviceCapacity; ++index )
            {
                assignInputDeviceUser( pSystem, ids[ index ], 0u );
            }
        }

        InputDevice* findInputDevice( InputSystem* pSystem, int32_t id )
        {
            // -1 gives null without a trace; any other unknown id is traced as an error.
            if( id == -1 )
            {
                return nullptr;
            }
            InputDevice* pDevice = lookupDevice( pSystem, id );
            if( pDevice == nullptr )
            {
                traceError( "[input] No input device found with id %u!\n", uint32_t( id ) );
            }
            return pDevice;
        }

        bool getInputDeviceInfo( InputDeviceInfo* pInfo, InputSystem* pSystem, int32_t id )
        {
            const InputDevice* pDevice = findInputDevice( pSystem, id );
            if( pDevice == nullptr )
            {
                return false;
            }
            pInfo->id = pDevice->id;
            pInfo->type = pDevice->type;
            pInfo->connectFlag = pDevice->connectFlag;
            copyString( pInfo->name, sizeof( pInfo->name ), pDevice->name );
            pInfo->user = pDevice->user;
            pInfo->connected = pDevice->connected != 0u;
            return true;
        }

        bool isInputDeviceConnected( InputSystem* pSystem, int32_t id )
        {
            const InputDevice* pDevice = lookupDevice( pSystem, id );
            return pDevice != nullptr && pDevice->connected != 0u;
        }

        uint8_t getInputDeviceType( InputSystem* pSystem, int32_t id )
        {
            const InputDevice* pDevice = lookupDevice( pSystem, id );
            return pDevice != nullptr ? pDevice->type : uint8_t( 255u );
        }

        uint32_t findInputDevices( int32_t* pIds, uint32_t capacity, InputSystem* pSystem,
                                   const InputDeviceFilter& filter )
        {
            uint32_t count = 0u;
            for( const InputDevice& device : pSystem->devices )
            {
                // Types of 32 and above cannot be expressed in the 32-bit mask and are always
                // skipped, as are free slots.
                if( device.id == -1 || device.type >= 32u || ( filter.typeMask & ( 1u << device.type ) ) == 0u )
                {
                    continue;
                }
                const bool connected = device.connected != 0u;
                if( connected ? filter.includeConnected == 0u : filter.includeDisconnected == 0u )
                {
                    continue;
                }
                const bool hasUser = device.user != 0u;
                if( hasUser ? filter.includeWithUser == 0u : filter.includeWithoutUser == 0u )
                {
                    continue;
                }
                // A filter user of 0 matches any user; any other value must equal the device's
                // user.
                if( filter.user != 0u && filter.user != device.user )
                {
                    continue;
                }
                // Every match is counted but only the first capacity ids are written, so a call
                // with capacity 0 reports how many ids a full listing needs.
                if( count < capacity )
                {
                    pIds[ count ] = device.id;
                }
                count += 1u;
            }
            return count;
        }

        uint32_t listInputDevices( int32_t* pIds, uint32_t capacity, InputSystem* pSystem )
        {
            // Every type, connected or not, with or without a user, for any user.
            const InputDeviceFilter all = { 0xFFFFFFFFu, 1u, 1u, 1u, 1u, 0u };
            return findInputDevices( pIds, capacity, pSystem, all );
        }

        uint32_t getConnectedDeviceCount( InputSystem* pSystem, InputDeviceType type )
        {
            // Out-of-range types give 0 rather than reading past the count array.
            return type >= 0 && type < InputDeviceType_Count ? pSystem->connectedCount[ type ] : 0u;
        }

        int32_t getPrimaryMouseDevice( InputSystem* pSystem ) { return pSystem->primaryMouse; }

        Vector2 getMousePosition( InputSystem* pSystem ) { return pSystem->mousePosition; }

        bool pushButtonDownEvent( InputSystem* pSystem, int32_t device, VxButtonId button )
        {
            InputEvent event = makeEvent( device, InputEventType_ButtonDown );
            // Records the current mouse position with the button, for mouse and keyboard buttons
            // alike.
            event.payload.button = { button, pSystem->mousePosition.x, pSystem->mousePosition.y };
            // The held record and the mask bit change before the push and stay changed even if the
            // queue drops the event.
            addHeldInput( pSystem, event );
            setButtonMaskBit( pSystem, button, true );
            return pushInputEvent( pSystem, event );
        }

        bool pushButtonUpEvent( InputSystem* pSystem, int32_t device, VxButtonId button )
        {
            InputEvent event = makeEvent( device, InputEventType_ButtonUp );
            event.payload.button = { button, pSystem->mousePosition.x, pSystem->mousePosition.y };
            // The held record and the mask bit are cleared even if the ButtonUp itself is dropped.
            removeHeldInput( pSystem, event );
            setButtonMaskBit( pSystem, button, false );
            return pushInputEvent( pSystem, event );
        }

        bool pushAxisEvent( InputSystem* pSystem, int32_t device, VxAxisId axis, float value, float previousValue )
        {
            InputEvent event = makeEvent( device, InputEventType_Axis );
            event.payload.axis = { axis, value, previousValue };
            const float magnitude = std::fabs( value );
            // For positive magnitudes, magnitude*1e-20 is always smaller than magnitude, so this
            // holds only when magnitude is at most 1e-20. A value of 0 ends the held axis, while
            // 0.5 adds or refreshes it.
            if( magnitude <= std::fmax( magnitude * 1e-20f, 1e-20f ) )
            {
                removeHeldInput( pSystem, event );
            }
            else
            {
                addHeldInput( pSystem, event );
            }
            const InputDevice* pDevice = lookupDevice( pSystem, device );
            const uint32_t controllerSlot = pDevice != nullptr ? pDevice->controllerSlot : 0u;
            const InputAxisDirection* pRows = getInputAxisDirectionTable();
            // Turns the axis into direction buttons with hysteresis. A row presses once value*sign
            // reaches the press threshold and releases only at or below the release threshold. On
            // a row with sign -1, a value of -0.8 gives directed 0.8. Direction state is kept per
            // controller slot, so devices sharing slot 0 share it.
            for( uint32_t row = 0u; row < InputAxisDirectionCount; ++row )
            {
                if( pRows[ row ].axis != axis )
                {
                    continue;
                }
                uint8_t& down = pSystem->directionDown[ controllerSlot ][ row ];
                const float directed = value * pRows[ row ].sign;
                InputEvent direction = event;
                direction.payload.button.button = pRows[ row ].button;
                // Direction events are pushed before the axis event itself and bypass the held
                // list and the button masks.
                if( down != 0u && directed <= InputAxisReleaseThreshold )
                {
                    down = 0u;
                    direction.type = InputEventType_ButtonUp;
                    pushInputEvent( pSystem, direction );
                }
                else if( down == 0u && directed >= InputAxisPressThreshold )
                {
                    down = 1u;
                    direction.type = InputEventType_ButtonDown;
                    pushInputEvent( pSystem, direction );
                }
            }
            return pushInputEvent( pSystem, event );
        }

        void releaseHeldInputs( InputSystem* pSystem, int32_t device )
        {
            uint32_t index = 0u;
            // The index advances only past records that are kept; after a removal, the next record
            // shifts into the same index.
            while( index < pSystem->heldCount )
            {
                InputEvent held = pSystem->pHeldEvents[ index ];
                if( device != -1 && held.device != device )
                {
                    index += 1u;
                    continue;
                }
                // Time 0 makes pushInputEvent stamp the release with the current time, not the
                // time of the original press.
                held.time = 0u;
                if( held.type == InputEventType_ButtonDown )
                {
                    held.type = InputEventType_ButtonUp;
                }
                else
                {
                    // The released axis reports its last value as previousValue and 0 as value.
                    held.payload.axis.previousValue = held.payload.axis.value;
                    held.payload.axis.value = 0.0f;
                }
                removeHeldAt( pSystem, index );
                // Pushed directly rather than through pushButtonUpEvent, so the button and
                // modifier masks are left as they were.
                pushInputEvent( pSystem, held );
            }
        }

        bool pushFocusLostEvent( InputSystem* pSystem )
        {
            // Releases are queued first and the masks cleared last, so the releases and the
            // FocusLost event still carry the modifiers that were held.
            releaseHeldInputs( pSystem, -1 );
            const bool queued = pushInputEvent( pSystem, makeEvent( -1, InputEventType_FocusLost ) );
            pSystem->modifierMask = 0u;
            pSystem->mouseButtonMask = 0u;
            return queued;
        }

        bool pushKeyEvent( InputSystem* pSystem, int32_t device, uint32_t character )
        {
            InputEvent event = makeEvent( device, InputEventType_Key );
            // The character also feeds the shared typed-character ring through trackSequences,
            // using its low byte.
            event.payload.key.character = character;
            return pushInputEvent( pSystem, event );
        }

        bool pushMouseMoveEvent( InputSystem* pSystem, int32_t device, Vector2 position )
        {
            InputEvent event = makeEvent( device, InputEventType_MouseMove );
            // Stores the previous position next to the new one, along with the mouse buttons
            // currently down.
            event.payload.mouseMove = { position.x, position.y, pSystem->mousePosition.x, pSystem->mousePosition.y,
                                        pSystem->mouseButtonMask };
            // Updated before the push, so the position moves even if the event is dropped.
            pSystem->mousePosition = position;
            return pushInputEvent( pSystem, event );
        }

        bool pushMouseRelativeEvent( InputSystem* pSystem, int32_t device, Vector2 delta )
        {
            InputEvent event = makeEvent( device, InputEventType_MouseRelativeMovement );
            event.payload.mouseRelative = { delta.x, delta.y };
            return pushInputEvent( pSystem, event );
        }

        bool pushMouseWheelEvent( InputSystem* pSystem, int32_t device, float xSteps, float ySteps )
        {
            InputEvent event = makeEvent( device, InputEventType_MouseWheel );
            // The wheel event carries the current pointer position, not a position of its own.
            event.payload.mouseWheel = { xSteps, ySteps, pSystem->mousePosition.x, pSystem->mousePosition.y };
            return pushInputEvent( pSystem, event );
        }

        bool pushMouseDoubleClickEvent( InputSystem* pSystem, int32_t device, VxButtonId button )
        {
            // Not held and leaves the masks alone; the ordinary down and up events stay separate.
            InputEvent event = makeEvent( device, InputEventType_MouseDoubleClick );
            event.payload.button = { button, pSystem->mousePosition.x, pSystem->mousePosition.y };
            return pushInputEvent( pSystem, event );
        }

        bool pushMouse3DEvent( InputSystem* pSystem, int32_t device, const float translation[ 3 ],
                               const float rotation[ 3 ] )
        {
            InputEvent event = makeEvent( device, InputEventType_Mouse3DRelativeMovement );
            memcpy( event.payload.mouse3D.translation, translation, sizeof( event.payload.mouse3D.translation ) );
            memcpy( event.payload.mouse3D.rotation, rotation, sizeof( event.payload.mouse3D.rotation ) );
            return pushInputEvent( pSystem, event );
        }

        bool pushMidiEvent( InputSystem* pSystem, int32_t device, InputEventType type, uint8_t first, uint8_t second )
        {
            InputEvent event = makeEvent( device, type );
            event.payload.midi = { first, second };
            return pushInputEvent( pSystem, event );
        }

        // Device -1, so the event is never dropped for lack of a connected device.
        bool pushMenuButtonEvent( InputSystem* pSystem )
        {
            return pushInputEvent( pSystem, makeEvent( -1, InputEventType_MenuButton ) );
        }

        bool pushBackButtonEvent( InputSystem* pSystem )
        {
            // Uses slot 0's current id. If that slot is free its id is -1, and the event passes as
            // device-less.
            return pushInputEvent( pSystem, makeEvent( pSystem->devices[ 0 ].id, InputEventType_BackButton ) );
        }

        bool pushCaretMovedEvent( InputSystem* pSystem, int32_t device, uint32_t position )
        {
            InputEvent event = makeEvent( device, InputEventType_VirtualKeyboardCaretMoved );
            event.payload.caret.position = position;
            return pushInputEvent( pSystem, event );
        }

        bool pushDropFilesEvent( InputSystem* pSystem, InputDropFileReadStream* pStream, Vector2 point )
        {
            InputEvent event = makeEvent( -1, InputEventType_DropFiles );
            event.payload.dropFiles.pStream = pStream;
            event.payload.dropFiles.x = point.x;
            event.payload.dropFiles.y = point.y;
            // When queued, the stream belongs to the event until releaseInputEventData; when
            // dropped, it is released here, so the caller must not release it again.
            if( pushInputEvent( pSystem, event ) )
            {
                return true;
            }
            releaseInputEventData( pSystem, event );
            return false;
        }

        bool pushVirtualKeyboardTextEvent( InputSystem* pSystem, int32_t device, const char* pText )
        {
            // Checks for room before copying the text, so no heap copy is made for an event that
            // would surely be dropped.
            pSystem->queueMutex.lock();
            const bool hasRoom = pSystem->eventCount < pSystem->eventCapacity;
            pSystem->queueMutex.unlock();
            if( !hasRoom || pSystem->pEventDataBlock == nullptr )
            {
                return false;
            }
            InputEvent event = makeEvent( device, InputEventType_VirtualKeyboardText );
            // A null pText queues an empty string.
            event.payload.text.pText = duplicateString( &pSystem->eventDataHeap, pText != nullptr ? pText : "" );
            if( event.payload.text.pText == nullptr )
            {
                return false;
            }
            // The room check and the push are not one locked step; a queue that filled in between
            // is handled by releasing the copy below.
            if( pushInputEvent( pSystem, event ) )
            {
                return true;
            }
            releaseInputEventData( pSystem, event );
            return false;
        }

        bool pushTypedEvent( InputSystem* pSystem, int32_t device, InputEventType type )
        {
            // No payload; only the device and type are set, with zeroes elsewhere.
            return pushInputEvent( pSystem, makeEvent( device, type ) );
        }

        // Skips the held list and the masks. A time the caller set is kept, and modifiers and user
        // are still overwritten.
        bool pushRawEvent( InputSystem* pSystem, const InputEvent& event ) { return pushInputEvent( pSystem, event ); }

        MemoryAllocator* getInputEventDataAllocator( InputSystem* pSystem )
        {
            // Null when the data heap could not be set up, so callers must check before allocating
            // event data.
            return pSystem->pEventDataBlock != nullptr ? &pSystem->eventDataHeap : nullptr;
        }
    }
}
