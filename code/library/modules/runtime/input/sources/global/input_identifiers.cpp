/*
 * Holds the name tables of buttons, axes, keyboard modifiers, event kinds, device kinds and
 * controller styles, and the lookups over them; an id outside a table gives null or "" instead of
 * a read past its end. The table that ties each stick axis to its direction buttons is built at
 * compile time, searched by getAxisButtonDirection and handed out whole by
 * getInputAxisDirectionTable. Button and axis ids print as "Name (id)" through the two formatters
 * here. registerInputReflectionTypes passes the reflected input types to the reflection registry
 * as one table named "input".
 */
#include "input/sources/global/input_identifiers.h"

#include "input/sources/global/input_reflection.h"

#include <array>
#include <cstring>

namespace quor
{
    namespace
    {
// Each reflected button entry expands to its name as a string literal and a comma, so the lists
// below become the array's initializer in id order.
#define QUOR_INPUT_BUTTON_TEXT( Name ) #Name,
// Entries given by family and first id expand to nothing and add no element to the initializer.
#define QUOR_INPUT_BUTTON_NO_TEXT( Family, First )

        // The text table keeps the older names of family G's two middle buttons, which the reflected enum calls
        // Menu and View: bindings written under either name must keep reading back.
        constexpr std::array< const char*, InputButtonNameCount > makeButtonNames()
        {
            // Names are indexed by button id, so the expansion order has to match the order of the
            // ids.
            std::array< const char*, InputButtonNameCount > names = { {
                QUOR_INPUT_BUTTONS_REFLECTED( QUOR_INPUT_BUTTON_TEXT, QUOR_INPUT_BUTTON_NO_TEXT )
                    QUOR_INPUT_BUTTONS_MOBILE( QUOR_INPUT_BUTTON_TEXT, QUOR_INPUT_BUTTON_NO_TEXT ) } };
            // Written after the reflected names, so for these two ids the table holds only the
            // older names: getButtonName returns "ControllerG_Start" and "ControllerG_Back", and
            // findButtonIdByName matches those strings.
            names[ InputButton_ControllerG_Menu ] = "ControllerG_Start";
            names[ InputButton_ControllerG_View ] = "ControllerG_Back";
            return names;
        }
        constexpr std::array< const char*, InputButtonNameCount > s_buttonNames = makeButtonNames();

        // The assertion below keeps the array length equal to InputAxisNameCount, the bound
        // getAxisName checks against.
        constexpr const char* s_axisNames[] = { QUOR_INPUT_AXES( QUOR_INPUT_BUTTON_TEXT ) };
        static_assert( sizeof( s_axisNames ) / sizeof( s_axisNames[ 0 ] ) == InputAxisNameCount );

        // Indexed by modifier value; findModifierByName returns the index of the matching name.
        constexpr const char* s_modifierNames[ InputKeyboardModifier_Count ] = {
            "LeftControl", "RightControl", "LeftAlt", "RightAlt", "LeftShift", "RightShift" };

        // Indexed by the InputEventType value, so the order of names must follow the order of the
        // enum.
        constexpr const char* s_eventTypeNames[ InputEventType_Count ] = {
            "ControllerConnected",
            "ControllerDisconnected",
            "ButtonDown",
            "ButtonUp",
            "Axis",
            "Key",
            "MouseMove",
            "MouseRelativeMovement",
            "MouseWheel",
            "MouseDoubleClick",
            "FocusLost",
            "TouchBegin",
            "TouchEnd",
            "TouchCancel",
            "TouchMove",
            "Mouse3DRelativeMovement",
            "VirtualKeyboardOpened",
            "VirtualKeyboardText",
            "VirtualKeyboardConfirmed",
            "VirtualKeyboardClosed",
            "VirtualKeyboardCaretMoved",
            "ButtonSequenceEntered",
            "SecondWordTyped",
            "FirstWordTyped",
            "MidiNoteDown",
            "MidiNoteUp",
            "MidiController",
            "DropFiles",
            "MenuButton",
            "BackButton",
            "VrControllerMove",
            "TouchPadBegin",
            "TouchPadMove",
            "TouchPadEnd",
        };

        // Seven short names; getInputDeviceTypeName answers Invalid and VrController without this
        // table.
        constexpr const char* s_deviceTypeNames[ InputDeviceType_Count ] = {
            "Controller", "Keyboard", "Mouse", "TouchScreen", "Mouse3D", "Midi", "Vr" };

        // Indexed by style, 0 being "Unknown"; getControllerStyleName bounds the index by this
        // array's length of four.
        constexpr const char* s_controllerStyleNames[] = {
            "Unknown", "ControllerE_Paired", "ControllerE_Full", "ControllerE_Handheld" };

        // Each stick axis with its two direction buttons: X axes minus side first, Y axes plus side first.
        struct StickFamily
        {
            VxAxisId leftX;
            VxAxisId leftY;
            VxAxisId rightX;
            VxAxisId rightY;
            VxButtonId leftAxisLeft;  // the eight direction buttons follow in the family's order
        };
        // Each family gives eight consecutive rows, so family k starts at row 8k in the order A,
        // B, F, C, G, E, H; e.g. rows 16 to 23 belong to F. Family H uses its X, Y, Z and RZ axes
        // in the places of the two sticks.
        constexpr StickFamily s_stickFamilies[] = {
            { InputAxis_ControllerA_LeftX, InputAxis_ControllerA_LeftY, InputAxis_ControllerA_RightX,
              InputAxis_ControllerA_RightY, InputButton_ControllerA_LeftAxisLeft },
            { InputAxis_ControllerB_LeftX, InputAxis_ControllerB_LeftY, InputAxis_ControllerB_RightX,
              InputAxis_ControllerB_RightY, InputButton_ControllerB_LeftAxisLeft },
            { InputAxis_ControllerF_LeftX, InputAxis_ControllerF_LeftY, InputAxis_ControllerF_RightX,
              InputAxis_ControllerF_RightY, InputButton_ControllerF_LeftAxisLeft },
            { InputAxis_ControllerC_LeftX, InputAxis_ControllerC_LeftY, InputAxis_ControllerC_RightX,
              InputAxis_ControllerC_RightY, InputButton_ControllerC_LeftAxisLeft },
            { InputAxis_ControllerG_LeftX, InputAxis_ControllerG_LeftY, InputAxis_ControllerG_RightX,
              InputAxis_ControllerG_RightY, InputButton_ControllerG_LeftAxisLeft },
            { InputAxis_ControllerE_LeftX, InputAxis_ControllerE_LeftY, InputAxis_ControllerE_RightX,
              InputAxis_ControllerE_RightY, InputButton_ControllerE_LeftAxisLeft },
            { InputAxis_ControllerH_X, InputAxis_ControllerH_Y, InputAxis_ControllerH_Z, InputAxis_ControllerH_RZ,
              InputButton_ControllerH_LeftAxisLeft },
        };

        constexpr std::array< InputAxisDirection, InputAxisDirectionCount > makeAxisDirections()
        {
            std::array< InputAxisDirection, InputAxisDirectionCount > rows = {};
            // Counts the rows written; in constant evaluation a write past InputAxisDirectionCount
            // would stop compilation.
            size_t row = 0u;
            for( const StickFamily& family : s_stickFamilies )
            {
                // Button order within a family: LeftAxisLeft, Right, Up, Down, RightAxisLeft, Right, Up, Down.
                const VxButtonId b = family.leftAxisLeft;
                // Example for family A, whose first direction button is 17: row 0 is (LeftX, 17,
                // -1), row 1 (LeftX, 18, +1), row 2 (LeftY, 19, +1), row 3 (LeftY, 20, -1), and
                // row 7 uses button 24. Left and down get sign -1, right and up +1.
                rows[ row++ ] = { family.leftX, b + 0u, -1.0f };
                rows[ row++ ] = { family.leftX, b + 1u, 1.0f };
                rows[ row++ ] = { family.leftY, b + 2u, 1.0f };
                rows[ row++ ] = { family.leftY, b + 3u, -1.0f };
                rows[ row++ ] = { family.rightX, b + 4u, -1.0f };
                rows[ row++ ] = { family.rightX, b + 5u, 1.0f };
                rows[ row++ ] = { family.rightY, b + 6u, 1.0f };
                rows[ row++ ] = { family.rightY, b + 7u, -1.0f };
            }
            return rows;
        }
        constexpr std::array< InputAxisDirection, InputAxisDirectionCount > s_axisDirections = makeAxisDirections();
        // These checks pin rows of several families to known axis and button numbers, so a
        // reordered enum or family list fails to compile.
        static_assert( s_axisDirections[ 0 ].button == 17u && s_axisDirections[ 7 ].button == 24u );
        static_assert( s_axisDirections[ 8 ].axis == 7u && s_axisDirections[ 8 ].button == 42u );
        static_assert( s_axisDirections[ 16 ].axis == 47u && s_axisDirections[ 16 ].button == 326u );
        static_assert( s_axisDirections[ 24 ].axis == 28u && s_axisDirections[ 24 ].button == 230u );
        static_assert( s_axisDirections[ 32 ].axis == 58u && s_axisDirections[ 32 ].button == 351u );
        static_assert( s_axisDirections[ 40 ].axis == 42u && s_axisDirections[ 40 ].button == 298u );
        static_assert( s_axisDirections[ 54 ].axis == 76u && s_axisDirections[ 55 ].button == 394u );

        // Exact, case-sensitive match.
        bool isEqual( const char* pA, const char* pB ) { return strcmp( pA, pB ) == 0; }
    }

    // The array has static storage, so the pointer stays valid for the program's life; it points
    // at InputAxisDirectionCount rows.
    const InputAxisDirection* getInputAxisDirectionTable() { return s_axisDirections.data(); }

    // The conversion's settings are ignored; an unknown id prints an empty name, e.g. " (9999)".
    void formatButtonIdArgument( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const VxButtonId id = static_cast< const FormattedButtonId* >( pValue )->id;
        const char* pName = input::getButtonName( id );
        formatString( pStream, "%s (%u)", pName != nullptr ? pName : "", id );
    }

    void formatAxisIdArgument( WriteStream* pStream, const FormatSpecification* /*pSpec*/, const void* pValue )
    {
        const VxAxisId id = static_cast< const FormattedAxisId* >( pValue )->id;
        const char* pName = input::getAxisName( id );
        formatString( pStream, "%s (%u)", pName != nullptr ? pName : "", id );
    }

    bool registerInputReflectionTypes()
    {
        // Function-local statics are built on the first call only, and because they are static the
        // table and its type list remain valid after being handed to the registry.
        static const ReflectionType* const s_types[] = { getReflectionType< InputButton >(),
                                                         getReflectionType< VxMappedButtonId >(),
                                                         getReflectionType< VxMappedAxisId >(),
                                                         getReflectionType< VxMappedKeyboardModifier >() };
        static const ReflectionTypeTable s_table = { "input", s_types, sizeof( s_types ) / sizeof( s_types[ 0 ] ) };
        // Returns whatever the registry reports for the table.
        return registerReflectionTypeTable( &s_table );
    }

    namespace input
    {
        // Ids at or past InputButtonNameCount give null.
        const char* getButtonName( VxButtonId id ) { return id < InputButtonNameCount ? s_buttonNames[ id ] : nullptr; }

        bool findButtonIdByName( const char* pName, VxButtonId* pId )
        {
            if( pName == nullptr )
            {
                return false;
            }
            // Linear scan from id 0, so the lowest id with a matching name wins; on no match pId
            // is left untouched.
            for( VxButtonId id = 0u; id < InputButtonNameCount; ++id )
            {
                if( isEqual( s_buttonNames[ id ], pName ) )
                {
                    *pId = id;
                    return true;
                }
            }
            return false;
        }

        const char* getAxisName( VxAxisId id ) { return id < InputAxisNameCount ? s_axisNames[ id ] : nullptr; }

        const char* getModifierName( VxKeyboardModifier modifier )
        {
            return modifier < InputKeyboardModifier_Count ? s_modifierNames[ modifier ] : nullptr;
        }

        bool findModifierByName( const char* pName, VxKeyboardModifier* pModifier )
        {
            if( pName == nullptr )
            {
                return false;
            }
            // pModifier is written only on a match.
            for( uint8_t modifier = 0u; modifier < InputKeyboardModifier_Count; ++modifier )
            {
                if( isEqual( s_modifierNames[ modifier ], pName ) )
                {
                    *pModifier = modifier;
                    return true;
                }
            }
            return false;
        }

        const char* getInputEventTypeName( uint32_t type )
        {
            // An out-of-range type gives "" rather than null, so formatInputEvent can print the
            // result directly.
            return type < InputEventType_Count ? s_eventTypeNames[ type ] : "";
        }

        const char* getInputDeviceTypeName( int32_t type )
        {
            if( type == InputDeviceType_Invalid )
            {
                return "Invalid";
            }
            if( type == InputDeviceType_VrController )
            {
                return "VrController";
            }
            // Below VrController the short table name is used; negative values and values past
            // VrController other than those handled above give "".
            return type >= 0 && type < InputDeviceType_VrController ? s_deviceTypeNames[ type ] : "";
        }

        const char* getInputDeviceTypeTableName( int32_t type )
        {
            // Unlike getInputDeviceTypeName, this reads every entry of the short table, with no
            // special names.
            return type >= 0 && type < InputDeviceType_Count ? s_deviceTypeNames[ type ] : "";
        }

        const char* getControllerStyleName( uint32_t style )
        {
            return style < sizeof( s_controllerStyleNames ) / sizeof( s_controllerStyleNames[ 0 ] )
                       ? s_controllerStyleNames[ style ]
                       : nullptr;
        }

        bool getAxisButtonDirection( VxButtonId button, VxAxisId* pAxis, float* pSign )
        {
            // First row whose button matches wins; a button that is not a stick direction returns
            // false and leaves both outputs untouched.
            for( const InputAxisDirection& row : s_axisDirections )
            {
                if( row.button == button )
                {
                    *pAxis = row.axis;
                    *pSign = row.sign;
                    return true;
                }
            }
            return false;
        }
    }
}
