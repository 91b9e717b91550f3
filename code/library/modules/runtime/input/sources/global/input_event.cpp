/*
 * Turns one InputEvent into text: a header with the user, the device and the kind's name, then a
 * payload chosen by the event kind. Runs of adjacent floats in a payload are wrapped in
 * PayloadVector and printed with "%k" through the formatter registered here, giving "(x, y)" or
 * "(x, y, z)". A precision on the conversion, as in "%.4k", is applied to every component. Kinds
 * without a case below print only the header.
 */
#include "input/sources/global/input_event.h"

namespace quor
{
    namespace
    {
        // Vectors of the payload, "(x, y)" and "(x, y, z)", with the precision of the conversion ("%.4k").
        struct PayloadVector
        {
            // Points at the first of count floats that lie next to each other in a payload struct,
            // e.g. mouseMove.x then mouseMove.y; count must not run past the floats the struct
            // actually lays out there.
            const float* pComponents;
            uint32_t count;
        };

        void formatPayloadVector( WriteStream* pStream, const FormatSpecification* pSpec, const void* pValue )
        {
            const PayloadVector* pVector = static_cast< const PayloadVector* >( pValue );
            // Each component starts from the defaults and takes only the precision from the
            // conversion, so the conversion's other settings are not applied to each number.
            FormatSpecification spec = DefaultFormatSpecification;
            if( pSpec != nullptr && pSpec->precisionGiven )
            {
                spec.precision = pSpec->precision;
                spec.precisionGiven = true;
            }
            pStream->writeByte( '(' );
            // A count of 0 prints "()"; components after the first are preceded by ", ".
            for( uint32_t index = 0u; index < pVector->count; ++index )
            {
                if( index != 0u )
                {
                    pStream->writeByte( ',' );
                    pStream->writeByte( ' ' );
                }
                formatFloat32( pStream, &spec, pVector->pComponents[ index ] );
            }
            pStream->writeByte( ')' );
        }
    }

    // Ties PayloadVector to formatPayloadVector, which is what lets the "%k" conversions below
    // print it.
    QUOR_DECLARE_CUSTOM_FORMATTER( PayloadVector, formatPayloadVector );

    namespace input
    {
        void formatInputEvent( WriteStream* pStream, const InputEvent* pEvent )
        {
            formatString( pStream, "InputEvent: User:%d Dev:%d %s: ", pEvent->user, pEvent->device,
                          getInputEventTypeName( pEvent->type ) );
            const InputEventPayload& payload = pEvent->payload;
            switch( pEvent->type )
            {
            case InputEventType_ControllerConnected:
            case InputEventType_ControllerDisconnected:
                // The stored type is unsigned, but the name lookup takes a signed type so it can
                // name InputDeviceType_Invalid.
                formatString( pStream, "%s", getInputDeviceTypeName( int32_t( payload.device.deviceType ) ) );
                break;
            case InputEventType_ButtonDown:
            case InputEventType_ButtonUp:
            case InputEventType_MouseDoubleClick:
                // Printed by formatButtonIdArgument as "Name (id)", with an empty name for an id
                // outside the table.
                formatString( pStream, "%k", FormattedButtonId{ payload.button.button } );
                break;
            case InputEventType_Axis:
                formatString( pStream, "%k", FormattedAxisId{ payload.axis.axis } );
                break;
            case InputEventType_Key:
                // The UTF-16 code unit is printed as a decimal number, not as a character.
                formatString( pStream, "key:%u", payload.key.character );
                break;
            case InputEventType_MouseMove:
                // Only the current position is printed; the previous position and buttonMask are
                // left out, and with no precision given the default applies.
                formatString( pStream, "%k", PayloadVector{ &payload.mouseMove.x, 2u } );
                break;
            case InputEventType_MouseRelativeMovement:
                formatString( pStream, "%k", PayloadVector{ &payload.mouseRelative.dx, 2u } );
                break;
            case InputEventType_MouseWheel:
                // horizontalSteps and verticalSteps are adjacent, so the pair prints as
                // (horizontal, vertical); the pointer position after them is not printed.
                formatString( pStream, "%.4k", PayloadVector{ &payload.mouseWheel.horizontalSteps, 2u } );
                break;
            case InputEventType_TouchBegin:
            case InputEventType_TouchEnd:
            case InputEventType_TouchCancel:
            case InputEventType_TouchMove:
                // The previous and second positions of the touch are not printed.
                formatString( pStream, "id:%u %.4k", payload.touch.slot, PayloadVector{ &payload.touch.x, 2u } );
                break;
            case InputEventType_Mouse3DRelativeMovement:
                // Only the three translation components are printed; rotation is left out.
                formatString( pStream, "trans:%.4k", PayloadVector{ payload.mouse3D.translation, 3u } );
                break;
            case InputEventType_VirtualKeyboardText:
                // A null text pointer prints as ''.
                formatString( pStream, "'%s'", payload.text.pText != nullptr ? payload.text.pText : "" );
                break;
            case InputEventType_VirtualKeyboardCaretMoved:
                formatString( pStream, "pos:%u", payload.caret.position );
                break;
            case InputEventType_MidiNoteDown:
            case InputEventType_MidiNoteUp:
                // The velocity byte is shown as a float with four decimals, e.g. 100 prints
                // "vel:100.0000".
                formatString( pStream, "note:%u vel:%.4f", uint32_t( payload.midi.first ),
                              float( payload.midi.second ) );
                break;
            case InputEventType_MidiController:
                formatString( pStream, "ch:%u val:%u", uint32_t( payload.midi.first ),
                              uint32_t( payload.midi.second ) );
                break;
            case InputEventType_DropFiles:
                formatString( pStream, "pos:%.4k", PayloadVector{ &payload.dropFiles.x, 2u } );
                break;
            case InputEventType_VrControllerMove:
                formatString( pStream, "pos:%.4k", PayloadVector{ payload.vrPose.position, 3u } );
                break;
            case InputEventType_TouchPadBegin:
            case InputEventType_TouchPadMove:
            case InputEventType_TouchPadEnd:
                formatString( pStream, "id:%u pos:%.4k", payload.touchPad.id, PayloadVector{ &payload.touchPad.x, 2u } );
                break;
            // Kinds such as FocusLost or the virtual keyboard's open and close events end after
            // the header's trailing ": ".
            default:
                break;
            }
        }
    }
}
