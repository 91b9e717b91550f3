/*
 * Turns a binding configuration, an array of slots that each name a button and a modifier, into
 * the sorted lookup records of an InputBindingSet, and answers queries on them.
 * buildInputBindingSet clears the set first, then compiles the first-set slots through their row
 * table, sorts the axis slots into stick-axis records or axis-button records, and compiles the
 * second-set slots. Lookups find the first record of a key by a halving search over the whole
 * array and walk records with the same key through nextBindingWithKey. Both rely on sorting by the
 * record's leading 32-bit key and on unused entries keeping their None key.
 * resolveModifierRequirements is meant for after every set has been built, since it looks across
 * all of them; the other functions map platform pad buttons and axes to the generic ids and
 * convert ids and modifiers to and from names.
 */
#include "input/sources/global/input_bindings.h"

#include "base/sources/global/string_utilities.h"
#include "dataschema/sources/global/reflection.h"
#include "input/sources/global/input_reflection.h"

#include <cstring>

namespace quor
{
    namespace
    {
        // Sixteen button rows plus eight stick-direction rows; the row index is added to
        // VxMappedButtonId_Gamepad_First, so the row order must follow the generic enum order.
        constexpr uint32_t GenericPadButtonCount = 24u;
        constexpr uint32_t MappedFamilyCount = 6u;
        // Fills the table cells of a family that has no such button.
        constexpr VxButtonId NoButton = 0xFFFFFFFFu;

        // Generic pad button -> the platform button of each family, in the order: pad family A, E, F, G, H, I.
        constexpr VxButtonId s_genericButtons[ GenericPadButtonCount ][ MappedFamilyCount ] = {
            { InputButton_ControllerA_Left, InputButton_ControllerE_Left, InputButton_ControllerF_Left,
              InputButton_ControllerG_Left, InputButton_ControllerH_Left, InputButton_ControllerI_Dpad_Left },
            { InputButton_ControllerA_Right, InputButton_ControllerE_Right, InputButton_ControllerF_Right,
              InputButton_ControllerG_Right, InputButton_ControllerH_Right, InputButton_ControllerI_Dpad_Right },
            { InputButton_ControllerA_Up, InputButton_ControllerE_Up, InputButton_ControllerF_Up,
              InputButton_ControllerG_Up, InputButton_ControllerH_Up, InputButton_ControllerI_Dpad_Up },
            { InputButton_ControllerA_Down, InputButton_ControllerE_Down, InputButton_ControllerF_Down,
              InputButton_ControllerG_Down, InputButton_ControllerH_Down, InputButton_ControllerI_Dpad_Down },
            { InputButton_ControllerA_A, InputButton_ControllerE_B, InputButton_ControllerF_Cross,
              InputButton_ControllerG_A, InputButton_ControllerH_A, InputButton_ControllerI_A },
            { InputButton_ControllerA_B, InputButton_ControllerE_A, InputButton_ControllerF_Circle,
              InputButton_ControllerG_B, InputButton_ControllerH_B, InputButton_ControllerI_B },
            { InputButton_ControllerA_Y, InputButton_ControllerE_X, InputButton_ControllerF_Triangle,
              InputButton_ControllerG_Y, InputButton_ControllerH_Y, InputButton_ControllerI_Y },
            { InputButton_ControllerA_X, InputButton_ControllerE_Y, InputButton_ControllerF_Square,
              InputButton_ControllerG_X, InputButton_ControllerH_X, InputButton_ControllerI_X },
            { InputButton_ControllerA_LB, InputButton_ControllerE_L, InputButton_ControllerF_L1,
              InputButton_ControllerG_LB, InputButton_ControllerH_L1, InputButton_ControllerI_L1 },
            { InputButton_ControllerA_LT, InputButton_ControllerE_ZL, InputButton_ControllerF_L2,
              InputButton_ControllerG_LT, InputButton_ControllerH_L2, InputButton_ControllerI_L2 },
            { InputButton_ControllerA_RB, InputButton_ControllerE_R, InputButton_ControllerF_R1,
              InputButton_ControllerG_RB, InputButton_ControllerH_R1, InputButton_ControllerI_R1 },
            { InputButton_ControllerA_RT, InputButton_ControllerE_ZR, InputButton_ControllerF_R2,
              InputButton_ControllerG_RT, InputButton_ControllerH_R2, InputButton_ControllerI_R2 },
            { InputButton_ControllerA_LeftThumb, InputButton_ControllerE_StickL, InputButton_ControllerF_L3,
              InputButton_ControllerG_LeftThumb, InputButton_ControllerH_LeftThumb, NoButton },
            { InputButton_ControllerA_RightThumb, InputButton_ControllerE_StickR, InputButton_ControllerF_R3,
              InputButton_ControllerG_RightThumb, InputButton_ControllerH_RightThumb, NoButton },
            // Family G's start and back buttons carry the names Menu and View in the enum.
            { InputButton_ControllerA_Back, InputButton_ControllerE_Minus, InputButton_ControllerF_TouchPad,
              InputButton_ControllerG_View, InputButton_ControllerH_Select, NoButton },
            { InputButton_ControllerA_Start, InputButton_ControllerE_Plus, InputButton_ControllerF_Options,
              InputButton_ControllerG_Menu, InputButton_ControllerH_Start, InputButton_ControllerI_Pause },
#define QUOR_STICK_DIRECTION_ROW( Direction )                                                                         \
    { InputButton_ControllerA_##Direction, InputButton_ControllerE_##Direction, InputButton_ControllerF_##Direction, \
      InputButton_ControllerG_##Direction, InputButton_ControllerH_##Direction, InputButton_ControllerI_##Direction }
            QUOR_STICK_DIRECTION_ROW( LeftAxisLeft ),
            QUOR_STICK_DIRECTION_ROW( LeftAxisRight ),
            QUOR_STICK_DIRECTION_ROW( LeftAxisUp ),
            QUOR_STICK_DIRECTION_ROW( LeftAxisDown ),
            QUOR_STICK_DIRECTION_ROW( RightAxisLeft ),
            QUOR_STICK_DIRECTION_ROW( RightAxisRight ),
            QUOR_STICK_DIRECTION_ROW( RightAxisUp ),
            QUOR_STICK_DIRECTION_ROW( RightAxisDown ),
#undef QUOR_STICK_DIRECTION_ROW
        };

        struct GenericAxis
        {
            VxAxisId axis;
            VxMappedAxisId mapped;
        };
        // Each row pairs a platform axis with its generic axis; a search stops at the first match.
        // Family H's axes carry different names, and its Z and RZ feed the right stick.
        constexpr GenericAxis s_genericAxes[] = {
#define QUOR_STICK_AXES( Family )                                                                                     \
    { InputAxis_##Family##_LeftX, VxMappedAxisId_Gamepad_LeftX },                                                     \
        { InputAxis_##Family##_LeftY, VxMappedAxisId_Gamepad_LeftY },                                                 \
        { InputAxis_##Family##_RightX, VxMappedAxisId_Gamepad_RightX },                                               \
        { InputAxis_##Family##_RightY, VxMappedAxisId_Gamepad_RightY }
            QUOR_STICK_AXES( ControllerA ),
            QUOR_STICK_AXES( ControllerE ),
            QUOR_STICK_AXES( ControllerF ),
            QUOR_STICK_AXES( ControllerG ),
            QUOR_STICK_AXES( ControllerI ),
#undef QUOR_STICK_AXES
            { InputAxis_ControllerH_X, VxMappedAxisId_Gamepad_LeftX },
            { InputAxis_ControllerH_Y, VxMappedAxisId_Gamepad_LeftY },
            { InputAxis_ControllerH_Z, VxMappedAxisId_Gamepad_RightX },
            { InputAxis_ControllerH_RZ, VxMappedAxisId_Gamepad_RightY },
        };
        // Compilation stops if any of these axis enum values changes.
        static_assert( InputAxis_ControllerE_LeftX == 42u && InputAxis_ControllerF_LeftX == 47u &&
                       InputAxis_ControllerG_LeftX == 58u && InputAxis_ControllerI_LeftX == 83u );
        static_assert( InputAxis_ControllerH_X == 71u && InputAxis_ControllerH_RZ == 76u );

        // The negative button is the Left or Down direction and the positive one the Right or Up
        // direction, matching the sign getMappedAxisOfButton reports.
        struct StickPair
        {
            VxMappedAxisId axis;
            VxMappedButtonId negative;
            VxMappedButtonId positive;
        };
        // Read by getOppositeMappedButton and getMappedAxisOfButton; each generic stick-direction
        // button appears exactly once.
        constexpr StickPair s_stickPairs[] = {
            { VxMappedAxisId_Gamepad_LeftX, VxMappedButtonId_Gamepad_LeftAxis_Left,
              VxMappedButtonId_Gamepad_LeftAxis_Right },
            { VxMappedAxisId_Gamepad_LeftY, VxMappedButtonId_Gamepad_LeftAxis_Down,
              VxMappedButtonId_Gamepad_LeftAxis_Up },
            { VxMappedAxisId_Gamepad_RightX, VxMappedButtonId_Gamepad_RightAxis_Left,
              VxMappedButtonId_Gamepad_RightAxis_Right },
            { VxMappedAxisId_Gamepad_RightY, VxMappedButtonId_Gamepad_RightAxis_Down,
              VxMappedButtonId_Gamepad_RightAxis_Up },
        };

        // What each axis slot (36..43) feeds: its axis action, its side and its partner.
        struct AxisSlot
        {
            // Action index written into the AxisBinding or AxisButtonBinding record built from the
            // slot.
            uint32_t axisAction;
            // Multiplied by the button's own sign for stick axes, so that a negative stick
            // direction bound to a positive slot gives the factor -1.
            int32_t direction;
            // The other half of the same action, or InputBindingNoSlot for a slot that stands
            // alone.
            uint32_t partner;
        };
        // Indexed by slot minus InputBindingAxisFirstSlot. Only slots 36, 38 and 42 have their
        // partner directly after them, which is what lets buildInputBindingSet skip the partner.
        constexpr AxisSlot s_axisSlots[ InputBindingAxisSlotCount ] = {
            { 1u, +1, 37u },                          // 36
            { 1u, -1, 36u },                          // 37
            { 0u, -1, 39u },                          // 38
            { 0u, +1, 38u },                          // 39
            { 2u, +1, InputBindingNoSlot },           // 40
            { 3u, -1, InputBindingNoSlot },           // 41
            { 4u, +1, 43u },                          // 42
            { 4u, -1, 42u },                          // 43
        };

        // Single bits, so a row's deviceMask can admit several devices: 3 is keyboard or mouse, 4
        // pad only, 5 keyboard or pad, 7 any.
        constexpr uint8_t DeviceKeyboard = 1u;
        constexpr uint8_t DeviceMouse = 2u;
        constexpr uint8_t DevicePad = 4u;

        // One candidate trigger and action pair for a slot; a bound slot collects every row with
        // its slot number whose mask admits the device of its button.
        struct BindingRow
        {
            uint8_t slot;
            uint8_t deviceMask;
            uint32_t trigger;
            uint32_t action;
        };
        // Rows for slots 0..24 in slot order. For example, a mouse button in slot 0 gets only the
        // pair {1, 0}, because only the first row's mask 3 contains the mouse bit.
        constexpr BindingRow s_firstSetRows[] = {
            { 0, 3, 1, 0 },   { 0, 4, 1, 1 },   { 1, 7, 2, 2 },   { 1, 7, 1, 5 },   { 2, 7, 1, 3 },
            { 2, 7, 1, 6 },   { 3, 7, 2, 4 },   { 3, 7, 1, 5 },   { 4, 5, 2, 26 },  { 4, 2, 2, 27 },
            { 4, 2, 5, 28 },  { 5, 3, 2, 7 },   { 5, 4, 2, 9 },   { 5, 4, 9, 11 },  { 5, 4, 14, 16 },
            { 6, 3, 2, 8 },   { 6, 4, 2, 10 },  { 6, 4, 9, 12 },  { 6, 4, 14, 15 }, { 7, 3, 2, 13 },
            { 7, 4, 2, 13 },  { 8, 3, 2, 14 },  { 8, 4, 2, 14 },  { 9, 4, 4, 13 },  { 9, 4, 13, 26 },
            { 10, 3, 2, 17 }, { 10, 3, 2, 18 }, { 10, 3, 6, 19 }, { 10, 3, 6, 20 }, { 10, 4, 2, 21 },
            { 10, 4, 2, 22 }, { 10, 4, 3, 23 }, { 11, 7, 2, 24 }, { 12, 7, 2, 25 }, { 13, 7, 4, 30 },
            { 14, 7, 1, 29 }, { 15, 7, 1, 31 }, { 16, 7, 2, 32 }, { 17, 7, 2, 33 }, { 18, 7, 2, 34 },
            { 19, 7, 2, 35 }, { 20, 7, 2, 36 }, { 21, 7, 2, 37 }, { 22, 7, 2, 38 }, { 23, 7, 2, 39 },
            { 24, 7, 2, 40 },
        };
        static_assert( sizeof( s_firstSetRows ) / sizeof( s_firstSetRows[ 0 ] ) == 46u );
        // Rows for slots 25..35; the slot numbers are absolute indices into the configuration, not
        // offsets from the first second-set slot.
        constexpr BindingRow s_secondSetRows[] = {
            { 25, 3, 2, 6 }, { 25, 4, 2, 7 },  { 26, 7, 2, 0 },  { 27, 7, 2, 1 },  { 28, 7, 2, 2 },
            { 29, 7, 2, 3 }, { 30, 7, 2, 4 },  { 31, 7, 2, 5 },  { 32, 7, 2, 10 }, { 33, 7, 2, 8 },
            { 33, 7, 3, 9 }, { 34, 7, 2, 11 }, { 35, 7, 2, 12 }, { 35, 7, 2, 13 }, { 35, 3, 8, 13 },
        };
        static_assert( sizeof( s_secondSetRows ) / sizeof( s_secondSetRows[ 0 ] ) == 15u );

        // Both bounds are inclusive.
        bool isInRange( uint32_t value, uint32_t first, uint32_t last ) { return value >= first && value <= last; }

        // A button outside every listed range gets 0, which no row mask admits, so its slot never
        // yields a button record.
        uint8_t getDeviceOfButton( uint32_t button )
        {
            if( isInRange( button, InputButton_Keyboard_NumLock, InputButton_Keyboard_DefinitionEnd - 1u ) )
            {
                return DeviceKeyboard;
            }
            // Mouse buttons count both as platform ids and as generic mapped mouse ids.
            if( isInRange( button, InputButton_Mouse_Left, InputButton_Mouse_DefinitionEnd - 1u ) ||
                isInRange( button, VxMappedButtonId_Mouse_First, VxMappedButtonId_Mouse_Last ) )
            {
                return DeviceMouse;
            }
            // Besides families A, E, F and G, the generic gamepad range is accepted, so a slot
            // holding a generic pad id passes the pad rows.
            if( isInRange( button, InputButton_ControllerA_DefinitionStart, InputButton_ControllerA_DefinitionEnd - 1u ) ||
                isInRange( button, InputButton_ControllerE_DefinitionStart, InputButton_ControllerE_DefinitionEnd - 1u ) ||
                isInRange( button, InputButton_ControllerF_DefinitionStart, InputButton_ControllerF_DefinitionEnd - 1u ) ||
                isInRange( button, InputButton_ControllerG_DefinitionStart, InputButton_ControllerG_DefinitionEnd - 1u ) ||
                isInRange( button, VxMappedButtonId_Gamepad_First, VxMappedButtonId_Gamepad_Last ) )
            {
                return DevicePad;
            }
            return 0u;
        }

        // Saved configurations can hold any value: only platform buttons and the generic ids are bindable, so that the
        // sorted arrays end in their None records.
        bool isBindableButton( uint32_t button )
        {
            return button < InputButton_Count || isInRange( button, VxMappedButtonId_Begin, VxMappedButtonId_End - 1u );
        }

        // Saved configurations can hold any byte: only 0..5 name a modifier.
        uint8_t getModifierMask( uint8_t modifier )
        {
            // Modifier 2, for example, gives mask 4; any value of InputKeyboardModifier_Count or
            // more gives 0, a binding with no modifier.
            return modifier < InputKeyboardModifier_Count ? uint8_t( 1u << modifier ) : uint8_t( 0u );
        }

        // Reads the first four bytes of the record, so every record type sorted or searched here
        // must begin with its 32-bit key member.
        template< typename Record >
        uint32_t getKey( const Record& record )
        {
            uint32_t key;
            memcpy( &key, &record, sizeof( key ) );
            return key;
        }

        // Stable: the strict greater-than comparison never moves a record past an equal key.
        template< typename Record >
        void insertionSort( Record* pRecords, uint32_t count )
        {
            for( uint32_t index = 1u; index < count; ++index )
            {
                const Record record = pRecords[ index ];
                uint32_t position = index;
                while( position > 0u && getKey( pRecords[ position - 1u ] ) > getKey( record ) )
                {
                    pRecords[ position ] = pRecords[ position - 1u ];
                    position -= 1u;
                }
                pRecords[ position ] = record;
            }
        }

        // Quicksort by the leading key: middle pivot, two-index partition, recursion on the left part and a loop on
        // the right one; parts of 16 records or fewer are finished by insertion sort.
        template< typename Record >
        void sortBindingRecords( Record* pRecords, uint32_t count )
        {
            // For 16 records or fewer this loop is skipped and the insertion sort keeps equal keys
            // in order; longer arrays may reorder records with equal keys.
            while( count > 16u )
            {
                // The pivot is a copied key value, so it stays valid while records move during the
                // partition.
                const uint32_t pivot = getKey( pRecords[ count / 2u ] );
                int64_t left = 0;
                int64_t right = int64_t( count ) - 1;
                // The inner scans need no bound checks: the pivot's key is present in the range,
                // and after each swap the swapped records stop the opposite scans.
                while( left <= right )
                {
                    while( getKey( pRecords[ left ] ) < pivot )
                    {
                        ++left;
                    }
                    while( getKey( pRecords[ right ] ) > pivot )
                    {
                        --right;
                    }
                    if( left <= right )
                    {
                        const Record swapped = pRecords[ left ];
                        pRecords[ left ] = pRecords[ right ];
                        pRecords[ right ] = swapped;
                        ++left;
                        --right;
                    }
                }
                // After the partition right is below left; records 0..right hold keys no greater
                // than the pivot and records from left on hold keys no smaller.
                sortBindingRecords( pRecords, uint32_t( right + 1 ) );
                // Continuing on the right part in the loop instead of recursing keeps the
                // recursion to the left parts.
                pRecords += left;
                count -= uint32_t( left );
            }
            // Finishes the part of 16 records or fewer that the loop left, or the whole array when
            // it was short from the start.
            insertionSort( pRecords, count );
        }

        // The first record with the key: a halving search, then back over equal keys.
        template< typename Record >
        const Record* findFirstWithKey( const Record* pRecords, uint32_t count, uint32_t key )
        {
            // A lower-bound search: low ends at the first index whose key is not below the
            // searched key. For keys 3, 5, 5, 9 and key 5, high falls to 2 and then 1, low rises
            // to 1, and index 1 is returned.
            uint32_t low = 0u;
            uint32_t high = count;
            while( low < high )
            {
                const uint32_t middle = low + ( high - low ) / 2u;
                if( getKey( pRecords[ middle ] ) < key )
                {
                    low = middle + 1u;
                }
                else
                {
                    high = middle;
                }
            }
            // nullptr when every key is smaller or the record found holds a larger key.
            return low < count && getKey( pRecords[ low ] ) == key ? &pRecords[ low ] : nullptr;
        }

        template< typename Record >
        const Record* nextWithSameKey( const Record* pRecords, uint32_t count, const Record* pRecord )
        {
            // Compared as addresses: the record may belong to another array of the set.
            const uintptr_t address = reinterpret_cast< uintptr_t >( pRecord );
            const uintptr_t first = reinterpret_cast< uintptr_t >( pRecords );
            // The last record of the array is refused, so reading pRecord[ 1 ] never goes past the
            // array.
            if( pRecord == nullptr || address < first || address >= first + ( count - 1u ) * sizeof( Record ) )
            {
                return nullptr;
            }
            // Records with equal keys sit together after sorting, so the run ends at the first
            // different key.
            return getKey( pRecord[ 1 ] ) == getKey( *pRecord ) ? pRecord + 1 : nullptr;
        }

        // Leaves every record unused: the None key keeps it out of countUsed and at the sorted
        // tail, and each pair gets trigger 0 with the set's empty action.
        void clearButtonBindings( ButtonBinding* pBindings, uint32_t count, uint32_t emptyAction )
        {
            for( uint32_t index = 0u; index < count; ++index )
            {
                ButtonBinding& binding = pBindings[ index ];
                binding.key = VxMappedButtonId_None;
                binding.modifierMask = InputModifierMaskAny;
                for( InputTriggerAction& pair : binding.pairs )
                {
                    pair = { 0u, emptyAction };
                }
            }
        }

        // Slots of one action set through its table: a bound slot with at least one admitted row is one record.
        uint32_t compileButtonSet( ButtonBinding* pBindings, uint32_t capacity, const InputBindingConfiguration& config,
                                   uint32_t firstSlot, uint32_t slotCount, const BindingRow* pRows, uint32_t rowCount )
        {
            uint32_t count = 0u;
            // Stops once capacity records are made; slots left over then produce nothing.
            for( uint32_t slot = firstSlot; slot < firstSlot + slotCount && count < capacity; ++slot )
            {
                const InputBinding& binding = config.slots[ slot ];
                if( !isBindableButton( binding.button ) )
                {
                    continue;
                }
                // Chooses which rows of the slot apply: the same slot bound to a key or to a pad
                // button can give different pairs.
                const uint8_t device = getDeviceOfButton( binding.button );
                ButtonBinding& record = pBindings[ count ];
                uint32_t pairCount = 0u;
                // Rows beyond InputBindingPairCount matches are dropped; unfilled pairs keep the
                // trigger 0 and empty action from clearButtonBindings.
                for( uint32_t row = 0u; row < rowCount && pairCount < InputBindingPairCount; ++row )
                {
                    // A keyboard key in slot 1, for example, has device 1 and matches both slot-1
                    // rows with mask 7, giving the pairs {2, 2} and {1, 5}.
                    if( pRows[ row ].slot == slot && ( pRows[ row ].deviceMask & device ) != 0u )
                    {
                        record.pairs[ pairCount ] = { pRows[ row ].trigger, pRows[ row ].action };
                        pairCount += 1u;
                    }
                }
                // A slot whose rows all refuse its device writes no pair, so its record slot is
                // reused by the next bound slot.
                if( pairCount != 0u )
                {
                    record.key = binding.button;
                    record.modifierMask = getModifierMask( binding.modifier );
                    count += 1u;
                }
            }
            // Only the made records are sorted; the None records after them keep the array
            // searchable over its full capacity.
            sortBindingRecords( pBindings, count );
            return count;
        }

        // Counts the leading records with a key, which after sorting are all the used ones.
        uint32_t countUsed( const ButtonBinding* pBindings, uint32_t capacity )
        {
            uint32_t count = 0u;
            while( count < capacity && pBindings[ count ].key != VxMappedButtonId_None )
            {
                ++count;
            }
            return count;
        }

        // Keys past this count are silently not recorded.
        constexpr uint32_t ModifierKeyCapacity = 88u;

        // The keys bound with a modifier somewhere, each once.
        struct ModifierKeys
        {
            uint32_t keys[ ModifierKeyCapacity ];
            uint32_t count;

            // A record with mask 0 names no modifier and is not recorded; a key listed already is
            // skipped, so each key appears once.
            void add( uint32_t key, uint8_t modifierMask )
            {
                if( modifierMask == 0u || contains( key ) || count >= ModifierKeyCapacity )
                {
                    return;
                }
                keys[ count ] = key;
                count += 1u;
            }
            bool contains( uint32_t key ) const
            {
                for( uint32_t index = 0u; index < count; ++index )
                {
                    if( keys[ index ] == key )
                    {
                        return true;
                    }
                }
                return false;
            }
        };

        // Prefers the type registered under the enum's name and falls back to the compiled-in
        // reflection type.
        const ReflectionType* getMappedButtonType()
        {
            const ReflectionType* pType = findReflectionTypeByName( "VxMappedButtonId" );
            return pType != nullptr ? pType : getReflectionType< VxMappedButtonId >();
        }
    }

    namespace input
    {
        // A linear search over every cell, so the first family whose cell equals the button
        // decides the row. The mapping is by position: family E's B button shares the generic id
        // of family A's A button.
        VxMappedButtonId getMappedGamepadButton( VxButtonId button )
        {
            for( uint32_t generic = 0u; generic < GenericPadButtonCount; ++generic )
            {
                for( VxButtonId familyButton : s_genericButtons[ generic ] )
                {
                    if( familyButton == button )
                    {
                        return VxMappedButtonId( VxMappedButtonId_Gamepad_First + generic );
                    }
                }
            }
            // Buttons outside the table, such as keyboard keys, come back as their own value.
            return VxMappedButtonId( button );
        }

        VxMappedAxisId getMappedGamepadAxis( VxAxisId axis )
        {
            for( const GenericAxis& entry : s_genericAxes )
            {
                if( entry.axis == axis )
                {
                    return entry.mapped;
                }
            }
            // An axis not listed is returned unchanged.
            return VxMappedAxisId( axis );
        }

        // Generic names are tried first and platform button names second; an unknown name or a
        // null text gives VxMappedButtonId_None.
        uint32_t parseMappedButtonId( const char* pText )
        {
            if( pText == nullptr )
            {
                return VxMappedButtonId_None;
            }
            const ReflectionType* pType = getMappedButtonType();
            for( uint64_t index = 0u; index < pType->enumValueCount; ++index )
            {
                if( isStringEqual( pType->pEnumValues[ index ].pName, pText ) )
                {
                    return uint32_t( pType->pEnumValues[ index ].value );
                }
            }
            // Reached only when no generic name matches.
            VxButtonId button = 0u;
            return findButtonIdByName( pText, &button ) ? button : uint32_t( VxMappedButtonId_None );
        }

        // Generic names take priority; other ids are named by the platform button table.
        const char* getMappedButtonIdName( uint32_t id )
        {
            const char* pName = getEnumValueName( getMappedButtonType(), int64_t( id ) );
            return pName != nullptr ? pName : getButtonName( id );
        }

        uint32_t parseMappedKeyboardModifier( const char* pText )
        {
            VxKeyboardModifier modifier = 0u;
            return findModifierByName( pText, &modifier ) ? modifier : uint32_t( VxMappedKeyboardModifier_None );
        }

        const char* getMappedKeyboardModifierName( uint32_t modifier )
        {
            // The None value is named directly, since it lies outside the modifier range.
            if( modifier == VxMappedKeyboardModifier_None )
            {
                return "None";
            }
            // Values between InputKeyboardModifier_Count and None have no name and give nullptr.
            return modifier < InputKeyboardModifier_Count ? getModifierName( VxKeyboardModifier( modifier ) )
                                                          : nullptr;
        }

        // Only the generic stick directions have an opposite: LeftAxis_Left gives LeftAxis_Right;
        // any other button gives None.
        uint32_t getOppositeMappedButton( uint32_t button )
        {
            for( const StickPair& pair : s_stickPairs )
            {
                if( pair.negative == button )
                {
                    return pair.positive;
                }
                if( pair.positive == button )
                {
                    return pair.negative;
                }
            }
            return VxMappedButtonId_None;
        }

        // On false *pAxis is left unwritten; callers must not read it then.
        bool getMappedAxisOfButton( uint32_t button, uint32_t* pAxis, float* pSign )
        {
            for( const StickPair& pair : s_stickPairs )
            {
                // A generic direction maps to its generic axis, with -1 for Left or Down and +1
                // for Right or Up.
                if( pair.negative == button || pair.positive == button )
                {
                    *pAxis = pair.axis;
                    *pSign = pair.negative == button ? -1.0f : 1.0f;
                    return true;
                }
            }
            // Platform axis-direction buttons are resolved by the input layer's own table.
            VxAxisId axis = 0u;
            if( getAxisButtonDirection( button, &axis, pSign ) )
            {
                *pAxis = axis;
                return true;
            }
            return false;
        }

        // *pPartner is always written, to InputBindingNoSlot when the slot is outside the axis
        // slots or stands alone like 40 and 41.
        bool getPartnerBindingSlot( uint32_t slot, uint32_t* pPartner )
        {
            *pPartner = InputBindingNoSlot;
            if( slot >= InputBindingAxisFirstSlot && slot < InputBindingAxisFirstSlot + InputBindingAxisSlotCount )
            {
                *pPartner = s_axisSlots[ slot - InputBindingAxisFirstSlot ].partner;
            }
            return *pPartner != InputBindingNoSlot;
        }

        // Must run before any compile step: the sorts cover only new records and the searches
        // cover whole arrays, so stale keys would break both.
        void clearInputBindingSet( InputBindingSet* pSet )
        {
            clearButtonBindings( pSet->buttons, InputBindingFirstSetSlotCount, FirstSetEmptyAction );
            clearButtonBindings( pSet->secondSetButtons, InputBindingSecondSetSlotCount, SecondSetEmptyAction );
            for( AxisBinding& binding : pSet->axes )
            {
                binding = { VxMappedAxisId_None, InputAxisActionNone, 0.0f };
            }
            for( AxisButtonBinding& binding : pSet->axisButtons )
            {
                binding = { VxMappedButtonId_None, InputModifierMaskAny, InputAxisActionNone, 0 };
            }
        }

        // Axes and axis buttons fill their arrays from index 0 in slot order before sorting; the
        // two button arrays are independent of each other and of the axis step.
        void buildInputBindingSet( InputBindingSet* pSet, const InputBindingConfiguration& configuration )
        {
            // Every record built by an earlier call is discarded, so rebuilding from a changed
            // configuration never leaves old bindings behind.
            clearInputBindingSet( pSet );
            compileButtonSet( pSet->buttons, InputBindingFirstSetSlotCount, configuration, 0u,
                              InputBindingFirstSetSlotCount, s_firstSetRows,
                              uint32_t( sizeof( s_firstSetRows ) / sizeof( s_firstSetRows[ 0 ] ) ) );

            uint32_t axisCount = 0u;
            uint32_t axisButtonCount = 0u;
            for( uint32_t slot = InputBindingAxisFirstSlot;
                 slot < InputBindingAxisFirstSlot + InputBindingAxisSlotCount; ++slot )
            {
                const InputBinding& binding = configuration.slots[ slot ];
                if( !isBindableButton( binding.button ) )
                {
                    continue;
                }
                const AxisSlot& slotInfo = s_axisSlots[ slot - InputBindingAxisFirstSlot ];
                uint32_t axis = 0u;
                float sign = 0.0f;
                // Only a button that drives a stick axis takes this branch; keys and ordinary pad
                // buttons become axis-button records instead.
                if( getMappedAxisOfButton( binding.button, &axis, &sign ) )
                {
                    if( axisCount < InputAxisActionCount )
                    {
                        // The factor is the slot's side times the button's sign: slot 37 (side -1)
                        // bound to LeftAxis_Left (sign -1) gives +1.
                        pSet->axes[ axisCount ] = { axis, slotInfo.axisAction, float( slotInfo.direction ) * sign };
                        axisCount += 1u;
                    }
                    // One stick axis serves both halves of the action: the partner's binding is not read.
                    if( slotInfo.partner == slot + 1u )
                    {
                        // Slot 36 bound to LeftAxis_Right, for example, makes {LeftX, action 1,
                        // +1} and skips slot 37; if slot 36 holds a key, slot 37 is read normally.
                        // The skip happens even when the axes array is full.
                        slot += 1u;
                    }
                }
                else if( axisButtonCount < InputBindingAxisSlotCount )
                {
                    // Keeps the slot's side unchanged, since a button has no sign of its own.
                    pSet->axisButtons[ axisButtonCount ] = { binding.button, getModifierMask( binding.modifier ),
                                                             slotInfo.axisAction, slotInfo.direction };
                    axisButtonCount += 1u;
                }
            }
            // Several slots may bind the same axis; findAxisBinding then returns the first and
            // nextBindingWithKey the rest.
            sortBindingRecords( pSet->axes, axisCount );
            sortBindingRecords( pSet->axisButtons, axisButtonCount );

            // The second set's records start at index 0 of their own array, separate from the
            // first set.
            compileButtonSet( pSet->secondSetButtons, InputBindingSecondSetSlotCount, configuration,
                              InputBindingSecondSetFirstSlot, InputBindingSecondSetSlotCount, s_secondSetRows,
                              uint32_t( sizeof( s_secondSetRows ) / sizeof( s_secondSetRows[ 0 ] ) ) );
        }

        // Searches the whole capacity, relying on unused records keeping the None key that sorts
        // after every bound key.
        const ButtonBinding* findButtonBinding( const InputBindingSet* pSet, uint32_t key )
        {
            return findFirstWithKey( pSet->buttons, InputBindingFirstSetSlotCount, key );
        }

        const ButtonBinding* findSecondSetBinding( const InputBindingSet* pSet, uint32_t key )
        {
            return findFirstWithKey( pSet->secondSetButtons, InputBindingSecondSetSlotCount, key );
        }

        // Unused axis records hold VxMappedAxisId_None, which must sort after every real axis for
        // this search to work.
        const AxisBinding* findAxisBinding( const InputBindingSet* pSet, uint32_t axis )
        {
            return findFirstWithKey( pSet->axes, InputAxisActionCount, axis );
        }

        const AxisButtonBinding* findAxisButtonBinding( const InputBindingSet* pSet, uint32_t key )
        {
            return findFirstWithKey( pSet->axisButtons, InputBindingAxisSlotCount, key );
        }

        // Also accepts a second-set record: a first-set pointer fails the second array's address
        // check, so a run of equal keys never crosses from one array into the other.
        const ButtonBinding* nextBindingWithKey( const InputBindingSet* pSet, const ButtonBinding* pBinding )
        {
            const ButtonBinding* pNext = nextWithSameKey( pSet->buttons, InputBindingFirstSetSlotCount, pBinding );
            return pNext != nullptr
                       ? pNext
                       : nextWithSameKey( pSet->secondSetButtons, InputBindingSecondSetSlotCount, pBinding );
        }

        const AxisBinding* nextBindingWithKey( const InputBindingSet* pSet, const AxisBinding* pBinding )
        {
            return nextWithSameKey( pSet->axes, InputAxisActionCount, pBinding );
        }

        const AxisButtonBinding* nextBindingWithKey( const InputBindingSet* pSet, const AxisButtonBinding* pBinding )
        {
            return nextWithSameKey( pSet->axisButtons, InputBindingAxisSlotCount, pBinding );
        }

        // Run after every set is built: a key bound with a modifier in any set makes its mask-0
        // records keep mask 0 in all sets. For example, key K plain in set 0 and with modifier 1
        // in set 1 keeps mask 0 in set 0, while a key bound only plain gets InputModifierMaskAny.
        void resolveModifierRequirements( InputBindingSet* pSets, uint32_t count )
        {
            // Zero-initialised so the list starts with count 0.
            ModifierKeys modifierKeys = {};
            for( uint32_t set = 0u; set < count; ++set )
            {
                InputBindingSet& bindings = pSets[ set ];
                // countUsed is evaluated on each pass, but modifierKeys.add never changes the
                // records, so the bound stays the same.
                for( uint32_t index = 0u; index < countUsed( bindings.buttons, InputBindingFirstSetSlotCount ); ++index )
                {
                    modifierKeys.add( bindings.buttons[ index ].key, bindings.buttons[ index ].modifierMask );
                }
                for( uint32_t index = 0u; index < countUsed( bindings.secondSetButtons, InputBindingSecondSetSlotCount );
                     ++index )
                {
                    modifierKeys.add( bindings.secondSetButtons[ index ].key,
                                      bindings.secondSetButtons[ index ].modifierMask );
                }
                // The sorted tail of None records ends the used part.
                for( const AxisButtonBinding& record : bindings.axisButtons )
                {
                    if( record.key == VxMappedButtonId_None )
                    {
                        break;
                    }
                    modifierKeys.add( record.key, record.modifierMask );
                }
            }
            // A second pass is needed because a modifier binding in a later set must be known
            // before an earlier set's records are changed.
            for( uint32_t set = 0u; set < count; ++set )
            {
                InputBindingSet& bindings = pSets[ set ];
                for( ButtonBinding& record : bindings.buttons )
                {
                    // Records already holding a modifier bit, or already InputModifierMaskAny, are
                    // left as they are.
                    if( record.key != VxMappedButtonId_None && record.modifierMask == 0u &&
                        !modifierKeys.contains( record.key ) )
                    {
                        record.modifierMask = InputModifierMaskAny;
                    }
                }
                for( ButtonBinding& record : bindings.secondSetButtons )
                {
                    if( record.key != VxMappedButtonId_None && record.modifierMask == 0u &&
                        !modifierKeys.contains( record.key ) )
                    {
                        record.modifierMask = InputModifierMaskAny;
                    }
                }
                for( AxisButtonBinding& record : bindings.axisButtons )
                {
                    if( record.key != VxMappedButtonId_None && record.modifierMask == 0u &&
                        !modifierKeys.contains( record.key ) )
                    {
                        record.modifierMask = InputModifierMaskAny;
                    }
                }
            }
        }

        // Unlike resolveModifierRequirements, every used record of this one set gets
        // InputModifierMaskAny, including those bound with a modifier; axis records have no mask
        // to change.
        void allowAnyModifiers( InputBindingSet* pSet )
        {
            for( ButtonBinding& record : pSet->buttons )
            {
                record.modifierMask = record.key != VxMappedButtonId_None ? InputModifierMaskAny : record.modifierMask;
            }
            for( ButtonBinding& record : pSet->secondSetButtons )
            {
                record.modifierMask = record.key != VxMappedButtonId_None ? InputModifierMaskAny : record.modifierMask;
            }
            for( AxisButtonBinding& record : pSet->axisButtons )
            {
                record.modifierMask = record.key != VxMappedButtonId_None ? InputModifierMaskAny : record.modifierMask;
            }
        }
    }
}
