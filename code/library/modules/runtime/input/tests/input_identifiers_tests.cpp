/*
 * Tests that pin the input module's identifier tables: the button and axis name tables, lookup
 * from name to id, the reflected InputButton enum, the table that ties stick axes to direction
 * buttons, the modifier, device type, event type and controller style names, and the one-line text
 * of an InputEvent. The two helpers build a zeroed event with a fixed device and user, and turn
 * the formatter's output into a string. Only the reflection test needs a call order:
 * registerInputReflectionTypes runs before any lookup by type name.
 */
#include "input/sources/global/input_event.h"
#include "input/sources/global/input_identifiers.h"
#include "input/sources/global/input_reflection.h"

#include "testsupport/sources/global/test_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace quor
{
    namespace
    {
        // Writes the event through the formatter into an in-memory stream and flushes it before
        // reading text, so the returned string holds all output.
        std::string textOf( const InputEvent& event )
        {
            test::StringWriteStream stream;
            input::formatInputEvent( &stream, &event );
            stream.flush( 0u );
            return stream.text;
        }

        // The memset zeroes the whole event, payload included, so any field a test leaves unset is
        // zero; the sequence event's empty tail and the 0.0000 middle coordinate of the VR pose
        // rest on this. Device 33 and user 7 show up as "User:7 Dev:33" in every expected string.
        InputEvent makeEvent( InputEventType type )
        {
            InputEvent event;
            memset( &event, 0, sizeof( event ) );
            event.type = type;
            event.device = 33;
            event.user = 7u;
            return event;
        }
    }

    // DefinitionEnd names take ids of their own inside the table, so each family block ends on a
    // named id, and the next family starts right after it (Mouse_DefinitionEnd 56, then
    // Keyboard_NumLock 57).
    TEST( InputIdentifiers, ButtonNameTableHoldsEveryFamilyBlockInIdOrder )
    {
        struct Case
        {
            VxButtonId id;
            const char* pName;
        };
        // Sampled ids from every family block; the keyboard ranges must be contiguous: digits
        // 96..105 (10 ids), letters 106..131 (26), F1..F24 146..169 (24).
        const Case cases[] = {
            { 0u, "Unknown" },
            { 1u, "ControllerA_Left" },
            { 25u, "ControllerA_DefinitionEnd" },
            { 30u, "ControllerB_Cross" },
            { 51u, "Mouse_Left" },
            { 56u, "Mouse_DefinitionEnd" },
            { 57u, "Keyboard_NumLock" },
            { 96u, "Keyboard_0" },
            { 105u, "Keyboard_9" },
            { 106u, "Keyboard_A" },
            { 131u, "Keyboard_Z" },
            { 132u, "Keyboard_Numpad0" },
            { 146u, "Keyboard_F1" },
            { 169u, "Keyboard_F24" },
            { 200u, "Keyboard_Launch_App2" },
            { 201u, "Keyboard_DefinitionEnd" },
            { 202u, "Handheld_A" },
            { 214u, "Handheld_Debug" },
            { 229u, "ControllerC_ZL" },
            { 243u, "Remote_1" },
            { 262u, "RemoteExtended_DefinitionEnd" },
            { 279u, "ControllerD_DefinitionEnd" },
            { 297u, "ControllerE_Minus" },
            { 307u, "Mouse3D_0" },
            { 309u, "Mouse3D_DefinitionEnd" },
            { 325u, "ControllerF_TouchPad" },
            { 349u, "ControllerG_Start" },
            { 350u, "ControllerG_Back" },
            { 367u, "VrController_Grip" },
            { 368u, "VrController_DefinitionEnd" },
            { 369u, "ControllerH_Left" },
            { 395u, "ControllerH_DefinitionEnd" },
            { 396u, "ControllerI_Dpad_Left" },
            { 417u, "ControllerI_DefinitionEnd" },
        };
        for( const Case& entry : cases )
        {
            ASSERT_NE( nullptr, input::getButtonName( entry.id ) ) << entry.id;
            EXPECT_STREQ( entry.pName, input::getButtonName( entry.id ) ) << entry.id;
        }
        // 418 is one past the last id (ControllerI_DefinitionEnd at 417), so the getter returns
        // null rather than reading past the table.
        EXPECT_EQ( nullptr, input::getButtonName( 418u ) );

        // Every name is unique, so a name finds exactly its id.
        std::set< std::string > names;
        // Walks every id. Each name must insert as new and must lead back to its own id; 418
        // unique names then means InputButtonNameCount is 418.
        for( VxButtonId id = 0u; id < InputButtonNameCount; ++id )
        {
            EXPECT_TRUE( names.insert( input::getButtonName( id ) ).second ) << input::getButtonName( id );
            // The 9999 preset makes sure a lookup that reports success without writing its output
            // fails the equality check.
            VxButtonId found = 9999u;
            EXPECT_TRUE( input::findButtonIdByName( input::getButtonName( id ), &found ) );
            EXPECT_EQ( id, found );
        }
        EXPECT_EQ( 418u, names.size() );
    }

    // Lookup matches the text table's names exactly, not the reflected enum's, so the two name
    // sets can differ for the same id.
    TEST( InputIdentifiers, FindButtonByNameUsesTheTextTable )
    {
        VxButtonId id = 0u;
        EXPECT_TRUE( input::findButtonIdByName( "ControllerC_ZL", &id ) );
        EXPECT_EQ( 229u, id );
        EXPECT_TRUE( input::findButtonIdByName( "ControllerG_Start", &id ) );
        EXPECT_EQ( 349u, id );
        // The enum's own names of those two ids are not in the text table, nor is anything past its end.
        id = 77u;
        EXPECT_FALSE( input::findButtonIdByName( "ControllerG_Menu", &id ) );
        EXPECT_FALSE( input::findButtonIdByName( "ControllerA_DefinitionStart", &id ) );
        EXPECT_FALSE( input::findButtonIdByName( "ControllerI_DefinitionEnd2", &id ) );
        EXPECT_FALSE( input::findButtonIdByName( "", &id ) );
        EXPECT_FALSE( input::findButtonIdByName( nullptr, &id ) );
        EXPECT_EQ( 77u, id );
    }

    // The reflected enum is a separate name source from the text table. It has 383 values, a
    // 4-byte size, names of its own for some ids, and extra aliases that are found only by name.
    TEST( InputIdentifiers, ReflectedButtonEnumKeepsItsOwnNamesAndAliases )
    {
        ASSERT_TRUE( registerInputReflectionTypes() );
        const ReflectionType* pType = findReflectionTypeByName( "InputButton" );
        ASSERT_NE( nullptr, pType );
        EXPECT_EQ( 383u, pType->enumValueCount );
        EXPECT_EQ( 4u, pType->size );
        // The pinned difference: the enum says Menu and View where the text table says Start and Back.
        EXPECT_STREQ( "ControllerG_Menu", getEnumValueName( pType, 349 ) );
        EXPECT_STREQ( "ControllerG_View", getEnumValueName( pType, 350 ) );
        EXPECT_STREQ( "ControllerG_Start", input::getButtonName( 349u ) );
        // A family's first id reads back as the button; the alias finds it by name.
        EXPECT_STREQ( "ControllerA_Left", getEnumValueName( pType, 1 ) );
        // findEnumValueByName writes a signed 64-bit value, so the expected values are plain ints
        // rather than VxButtonId.
        int64_t value = 0;
        EXPECT_TRUE( findEnumValueByName( &value, pType, "ControllerA_DefinitionStart" ) );
        EXPECT_EQ( 1, value );
        EXPECT_TRUE( findEnumValueByName( &value, pType, "Mouse3D_DefinitionStart" ) );
        EXPECT_EQ( 307, value );
        EXPECT_TRUE( findEnumValueByName( &value, pType, "VrController_DefinitionEnd" ) );
        EXPECT_EQ( 368, value );
        // The mobile pad families are in the text table only.
        EXPECT_EQ( nullptr, getEnumValueName( pType, 369 ) );
        EXPECT_FALSE( findEnumValueByName( &value, pType, "ControllerH_DefinitionStart" ) );
    }

    // Axis ids run 0..97 with DefinitionEnd entries taking ids as in the button table; 98 is past
    // the end and returns null.
    TEST( InputIdentifiers, AxisNamesAndTheirBlocks )
    {
        struct Case
        {
            VxAxisId id;
            const char* pName;
        };
        const Case cases[] = {
            { 0u, "ControllerA_LeftX" },      { 6u, "ControllerA_DefinitionEnd" }, { 7u, "ControllerB_LeftX" },
            { 24u, "ControllerB_MotionY" },   { 28u, "ControllerC_LeftX" },       { 33u, "Remote_LeftX" },
            { 36u, "RemoteExtended_LeftX" },  { 39u, "ControllerD_LeftX" },       { 42u, "ControllerE_LeftX" },
            { 47u, "ControllerF_LeftX" },     { 58u, "ControllerG_LeftX" },       { 65u, "VrController_Trigger" },
            { 71u, "ControllerH_X" },         { 76u, "ControllerH_RZ" },          { 80u, "ControllerH_HAT_Y" },
            { 83u, "ControllerI_LeftX" },     { 97u, "ControllerI_DefinitionEnd" },
        };
        for( const Case& entry : cases )
        {
            ASSERT_NE( nullptr, input::getAxisName( entry.id ) );
            EXPECT_STREQ( entry.pName, input::getAxisName( entry.id ) ) << entry.id;
        }
        EXPECT_EQ( nullptr, input::getAxisName( 98u ) );
        std::set< std::string > names;
        // No check on each insert here; a duplicate name would shrink the set below the 98
        // expected.
        for( VxAxisId id = 0u; id < InputAxisNameCount; ++id )
        {
            names.insert( input::getAxisName( id ) );
        }
        EXPECT_EQ( 98u, names.size() );
    }

    // The direction table is laid out in blocks of eight rows per family. Rows 0..47 hold six
    // families in the order of firstAxes, which is not ascending: F (47) comes before C (28). Rows
    // 48..55 hold ControllerH.
    TEST( InputIdentifiers, AxisDirectionTableTiesEachStickAxisToTwoButtons )
    {
        const InputAxisDirection* pRows = getInputAxisDirectionTable();
        // Family by family; X axes minus first, Y axes plus first.
        const VxAxisId firstAxes[] = { 0u, 7u, 47u, 28u, 58u, 42u };
        const VxButtonId firstButtons[] = { 17u, 42u, 326u, 230u, 351u, 298u };
        // Row r of a family uses axis firstAxis + r/2 and button firstButton + r. For family 0,
        // rows 0..7 give axes 0,0,1,1,2,2,3,3, buttons 17..24 and signs -1,+1,+1,-1,-1,+1,+1,-1,
        // because X axes (r/2 even) put minus first and Y axes put plus first.
        for( uint32_t family = 0u; family < 6u; ++family )
        {
            const InputAxisDirection* pFamily = pRows + family * 8u;
            for( uint32_t row = 0u; row < 8u; ++row )
            {
                EXPECT_EQ( firstAxes[ family ] + row / 2u, pFamily[ row ].axis ) << family << " " << row;
                EXPECT_EQ( firstButtons[ family ] + row, pFamily[ row ].button ) << family << " " << row;
                const bool isX = ( row / 2u ) % 2u == 0u;
                const float firstSign = isX ? -1.0f : 1.0f;
                EXPECT_EQ( row % 2u == 0u ? firstSign : -firstSign, pFamily[ row ].sign ) << family << " " << row;
            }
        }
        // ControllerH does not use consecutive axes: its right stick uses axes 73 and 76 (76 is
        // ControllerH_RZ). Only its axes and buttons 387..394 are checked here, not its signs.
        const VxAxisId lastFamilyAxes[] = { 71u, 71u, 72u, 72u, 73u, 73u, 76u, 76u };
        for( uint32_t row = 0u; row < 8u; ++row )
        {
            EXPECT_EQ( lastFamilyAxes[ row ], pRows[ 48u + row ].axis );
            EXPECT_EQ( 387u + row, pRows[ 48u + row ].button );
        }
        // Every direction button names its own family's axis.
        for( uint32_t row = 0u; row < InputAxisDirectionCount; ++row )
        {
            // The family is the text before the first '_', so ControllerB_LeftAxisUp must pair
            // with a ControllerB_ axis.
            const std::string button = input::getButtonName( pRows[ row ].button );
            const std::string axis = input::getAxisName( pRows[ row ].axis );
            EXPECT_EQ( button.substr( 0u, button.find( '_' ) ), axis.substr( 0u, axis.find( '_' ) ) ) << button;
        }

        VxAxisId axis = 0u;
        float sign = 0.0f;
        EXPECT_TRUE( input::getAxisButtonDirection( InputButton_ControllerA_LeftAxisLeft, &axis, &sign ) );
        EXPECT_EQ( 0u, axis );
        EXPECT_EQ( -1.0f, sign );
        // ControllerH_RightAxisDown falls in the last pair of rows (axis 76) and carries the minus
        // sign.
        EXPECT_TRUE( input::getAxisButtonDirection( InputButton_ControllerH_RightAxisDown, &axis, &sign ) );
        EXPECT_EQ( 76u, axis );
        EXPECT_EQ( -1.0f, sign );
        // ControllerI has direction buttons but no rows, so its lookup fails just as it does for a
        // button that is not a direction, such as ControllerA_A.
        EXPECT_FALSE( input::getAxisButtonDirection( InputButton_ControllerI_LeftAxisLeft, &axis, &sign ) );
        EXPECT_FALSE( input::getAxisButtonDirection( InputButton_ControllerA_A, &axis, &sign ) );
    }

    TEST( InputIdentifiers, ModifierDeviceTypeEventTypeAndStyleNames )
    {
        // Modifier ids 0..5 have names and 6 gives null. Name lookup matches exactly, so a generic
        // "Shift" is not found.
        VxKeyboardModifier modifier = 9u;
        EXPECT_TRUE( input::findModifierByName( "RightShift", &modifier ) );
        EXPECT_EQ( 5u, modifier );
        EXPECT_STREQ( "LeftAlt", input::getModifierName( 2u ) );
        EXPECT_EQ( nullptr, input::getModifierName( 6u ) );
        EXPECT_FALSE( input::findModifierByName( "Shift", &modifier ) );

        // Device type -1 has the name "Invalid", but out-of-range values on either side (7, -2)
        // give an empty string rather than null. The table name for VrController is the shorter
        // "Vr".
        EXPECT_STREQ( "Invalid", input::getInputDeviceTypeName( -1 ) );
        EXPECT_STREQ( "Mouse3D", input::getInputDeviceTypeName( 4 ) );
        EXPECT_STREQ( "VrController", input::getInputDeviceTypeName( 6 ) );
        EXPECT_STREQ( "Vr", input::getInputDeviceTypeTableName( 6 ) );
        EXPECT_STREQ( "", input::getInputDeviceTypeName( 7 ) );
        EXPECT_STREQ( "", input::getInputDeviceTypeName( -2 ) );

        // Event type names cover 0..33. Past the end the getter gives an empty string, while the
        // controller style getter below gives null for its out-of-range 4.
        EXPECT_STREQ( "ControllerConnected", input::getInputEventTypeName( 0u ) );
        EXPECT_STREQ( "ButtonSequenceEntered", input::getInputEventTypeName( 21u ) );
        EXPECT_STREQ( "FirstWordTyped", input::getInputEventTypeName( 23u ) );
        EXPECT_STREQ( "TouchPadEnd", input::getInputEventTypeName( 33u ) );
        EXPECT_STREQ( "", input::getInputEventTypeName( 34u ) );

        EXPECT_STREQ( "Unknown", input::getControllerStyleName( 0u ) );
        EXPECT_NE( nullptr, input::getControllerStyleName( 3u ) );
        EXPECT_EQ( nullptr, input::getControllerStyleName( 4u ) );
    }

    // Every line starts "InputEvent: User:<user> Dev:<device> <EventType>: " followed by a payload
    // part that depends on the type. Floats print with four decimals except mouse move, which uses
    // six.
    TEST( InputIdentifiers, EventTextNamesTheKindAndItsPayload )
    {
        InputEvent connected = makeEvent( InputEventType_ControllerConnected );
        connected.payload.device.deviceType = InputDeviceType_Keyboard;
        EXPECT_EQ( "InputEvent: User:7 Dev:33 ControllerConnected: Keyboard", textOf( connected ) );

        InputEvent down = makeEvent( InputEventType_ButtonDown );
        // The button's two float fields do not show; only the name and the id in parentheses are
        // printed, and the axis event does the same.
        down.payload.button = { InputButton_Keyboard_A, 1.0f, 2.0f };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 ButtonDown: Keyboard_A (106)", textOf( down ) );

        InputEvent axis = makeEvent( InputEventType_Axis );
        axis.payload.axis = { InputAxis_ControllerF_R2, 0.5f, 0.0f };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 Axis: ControllerF_R2 (52)", textOf( axis ) );

        InputEvent key = makeEvent( InputEventType_Key );
        // The key character prints as its numeric code, so 'q' appears as 113.
        key.payload.key.character = 'q';
        EXPECT_EQ( "InputEvent: User:7 Dev:33 Key: key:113", textOf( key ) );

        InputEvent wheel = makeEvent( InputEventType_MouseWheel );
        // Only the first two wheel floats are printed; 10 and 20 do not appear.
        wheel.payload.mouseWheel = { 0.0f, -2.0f, 10.0f, 20.0f };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 MouseWheel: (0.0000, -2.0000)", textOf( wheel ) );

        InputEvent move = makeEvent( InputEventType_MouseMove );
        move.payload.mouseMove = { 1.5f, -3.0f, 0.0f, 0.0f, 0u };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 MouseMove: (1.500000, -3.000000)", textOf( move ) );

        InputEvent touch = makeEvent( InputEventType_TouchMove );
        touch.payload.touch = { 3u, 4.0f, 5.0f, 0.0f, 0.0f, 0.0f, 0.0f };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 TouchMove: id:3 (4.0000, 5.0000)", textOf( touch ) );

        InputEvent motion = makeEvent( InputEventType_Mouse3DRelativeMovement );
        motion.payload.mouse3D = { { 1.0f, 2.0f, 3.0f }, { 0.0f, 0.0f, 0.0f } };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 Mouse3DRelativeMovement: trans:(1.0000, 2.0000, 3.0000)",
                   textOf( motion ) );

        // MIDI note velocity prints as a float, while the MIDI controller value prints as an
        // integer.
        InputEvent note = makeEvent( InputEventType_MidiNoteDown );
        note.payload.midi = { 60u, 100u };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 MidiNoteDown: note:60 vel:100.0000", textOf( note ) );
        InputEvent controller = makeEvent( InputEventType_MidiController );
        controller.payload.midi = { 7u, 127u };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 MidiController: ch:7 val:127", textOf( controller ) );

        InputEvent pad = makeEvent( InputEventType_TouchPadBegin );
        pad.payload.touchPad = { 2u, 0.25f, 0.75f };
        EXPECT_EQ( "InputEvent: User:7 Dev:33 TouchPadBegin: id:2 pos:(0.2500, 0.7500)", textOf( pad ) );

        // The formatter reads the text through the payload pointer and quotes it, so the array
        // must outlive the textOf call.
        char text[] = "typed";
        InputEvent typed = makeEvent( InputEventType_VirtualKeyboardText );
        typed.payload.text.pText = text;
        EXPECT_EQ( "InputEvent: User:7 Dev:33 VirtualKeyboardText: 'typed'", textOf( typed ) );
        InputEvent caret = makeEvent( InputEventType_VirtualKeyboardCaretMoved );
        caret.payload.caret.position = 4u;
        EXPECT_EQ( "InputEvent: User:7 Dev:33 VirtualKeyboardCaretMoved: pos:4", textOf( caret ) );

        InputEvent drop = makeEvent( InputEventType_DropFiles );
        drop.payload.dropFiles.x = 40.0f;
        drop.payload.dropFiles.y = 50.5f;
        EXPECT_EQ( "InputEvent: User:7 Dev:33 DropFiles: pos:(40.0000, 50.5000)", textOf( drop ) );
        InputEvent pose = makeEvent( InputEventType_VrControllerMove );
        pose.payload.vrPose.position[ 0 ] = 1.0f;
        pose.payload.vrPose.position[ 2 ] = -1.0f;
        EXPECT_EQ( "InputEvent: User:7 Dev:33 VrControllerMove: pos:(1.0000, 0.0000, -1.0000)", textOf( pose ) );
        // Some types print nothing after the type name, which leaves the trailing ": ".
        InputEvent sequence = makeEvent( InputEventType_ButtonSequenceEntered );
        EXPECT_EQ( "InputEvent: User:7 Dev:33 ButtonSequenceEntered: ", textOf( sequence ) );

        InputEvent focus = makeEvent( InputEventType_FocusLost );
        // The device prints signed, so -1 shows as Dev:-1.
        focus.device = -1;
        focus.user = 0u;
        EXPECT_EQ( "InputEvent: User:0 Dev:-1 FocusLost: ", textOf( focus ) );
    }
}
