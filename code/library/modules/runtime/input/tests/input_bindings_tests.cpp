/*
 * Tests the binding layer: generic ids that stand for each pad family's buttons and axes, and text
 * names of mapped ids through reflection. It also covers how stick directions and slots pair up,
 * and how a slot configuration compiles into sorted button, axis and axis-button tables. The last
 * part is how modifier masks are resolved across several sets. emptyConfiguration gives a
 * configuration with every slot unbound, and pairsOf lists a binding's trigger/action pairs
 * without the filler pair of its set.
 */
#include "input/sources/global/input_bindings.h"

#include "dataschema/sources/global/reflection.h"
#include "input/sources/global/input_reflection.h"

#include <gtest/gtest.h>

#include <vector>

namespace quor::test
{
    namespace
    {
        // Every slot starts as None with no modifier, so only the slots a test sets take part in
        // the build.
        InputBindingConfiguration emptyConfiguration()
        {
            InputBindingConfiguration configuration;
            for( InputBinding& slot : configuration.slots )
            {
                slot = { VxMappedButtonId_None, uint8_t( VxMappedKeyboardModifier_None ) };
            }
            return configuration;
        }

        // emptyAction is the filler action of the set being read: 46 for the first set and 14 for
        // the second, as the tests below show.
        std::vector< std::pair< uint32_t, uint32_t > > pairsOf( const ButtonBinding& binding, uint32_t emptyAction )
        {
            std::vector< std::pair< uint32_t, uint32_t > > pairs;
            for( const InputTriggerAction& pair : binding.pairs )
            {
                // A pair is kept when either field differs from the filler {0, emptyAction}.
                if( pair.trigger != 0u || pair.action != emptyAction )
                {
                    pairs.emplace_back( pair.trigger, pair.action );
                }
            }
            return pairs;
        }
    }

    TEST( InputBindings, GenericPadIdsStandForEveryFamilysButton )
    {
        const VxButtonId faceDown[] = { InputButton_ControllerA_A,     InputButton_ControllerE_B,
                                        InputButton_ControllerF_Cross, InputButton_ControllerG_A,
                                        InputButton_ControllerH_A,     InputButton_ControllerI_A };
        // Face-down of six different families all map to one generic id.
        for( VxButtonId button : faceDown )
        {
            EXPECT_EQ( VxMappedButtonId_Gamepad_Face_Down, input::getMappedGamepadButton( button ) ) << button;
        }
        EXPECT_EQ( VxMappedButtonId_Gamepad_FunctionRight, input::getMappedGamepadButton( InputButton_ControllerG_Menu ) );
        EXPECT_EQ( VxMappedButtonId_Gamepad_FunctionLeft, input::getMappedGamepadButton( InputButton_ControllerG_View ) );
        EXPECT_EQ( VxMappedButtonId_Gamepad_FunctionRight, input::getMappedGamepadButton( InputButton_ControllerI_Pause ) );
        EXPECT_EQ( VxMappedButtonId_Gamepad_RightAxis_Down,
                   input::getMappedGamepadButton( InputButton_ControllerH_RightAxisDown ) );
        // Families without a generic mapping and other devices keep their ids.
        EXPECT_EQ( uint32_t( InputButton_ControllerB_Cross ), uint32_t( input::getMappedGamepadButton( InputButton_ControllerB_Cross ) ) );
        EXPECT_EQ( uint32_t( InputButton_Keyboard_A ), uint32_t( input::getMappedGamepadButton( InputButton_Keyboard_A ) ) );

        struct AxisCase
        {
            VxAxisId axis;
            uint32_t mapped;
        };
        // Raw axis ids of several families map onto the four generic stick axes; ids without a
        // generic axis, such as 74, 4 and 6, come back as given.
        const AxisCase axes[] = {
            { 0u, VxMappedAxisId_Gamepad_LeftX },   { 3u, VxMappedAxisId_Gamepad_RightY },
            { 42u, VxMappedAxisId_Gamepad_LeftX },  { 47u, VxMappedAxisId_Gamepad_LeftX },
            { 58u, VxMappedAxisId_Gamepad_LeftX },  { 86u, VxMappedAxisId_Gamepad_RightY },
            { 71u, VxMappedAxisId_Gamepad_LeftX },  { 73u, VxMappedAxisId_Gamepad_RightX },
            { 76u, VxMappedAxisId_Gamepad_RightY }, { 74u, 74u },
            { 4u, 4u },                             { 6u, 6u },
        };
        for( const AxisCase& entry : axes )
        {
            EXPECT_EQ( entry.mapped, uint32_t( input::getMappedGamepadAxis( entry.axis ) ) ) << entry.axis;
        }
    }

    TEST( InputBindings, MappedIdsReadAndWriteAsText )
    {
        // Registration must happen before any lookup by name, or the lookups find nothing.
        ASSERT_TRUE( registerInputReflectionTypes() );
        const ReflectionType* pType = findReflectionTypeByName( "VxMappedButtonId" );
        ASSERT_NE( nullptr, pType );
        EXPECT_EQ( 33u, pType->enumValueCount );
        EXPECT_NE( nullptr, findReflectionTypeByName( "VxMappedAxisId" ) );
        EXPECT_NE( nullptr, findReflectionTypeByName( "VxMappedKeyboardModifier" ) );

        // A name that does not parse gives the same value as None. Begin shares its value with
        // Gamepad_DPad_Left, whose name is the one returned for that value.
        EXPECT_EQ( 0x40000004u, input::parseMappedButtonId( "Gamepad_Face_Down" ) );
        EXPECT_EQ( 106u, input::parseMappedButtonId( "Keyboard_A" ) );
        EXPECT_EQ( 0x7FFFFFFFu, input::parseMappedButtonId( "Nowhere" ) );
        EXPECT_EQ( 0x40000000u, input::parseMappedButtonId( "Begin" ) );
        EXPECT_EQ( 0x40000019u, input::parseMappedButtonId( "Mouse_Last" ) );
        EXPECT_STREQ( "Gamepad_DPad_Left", input::getMappedButtonIdName( 0x40000000u ) );
        EXPECT_STREQ( "None", input::getMappedButtonIdName( 0x7FFFFFFFu ) );
        EXPECT_STREQ( "Keyboard_A", input::getMappedButtonIdName( 106u ) );
        // Unlike parsing, naming an unknown value gives nullptr rather than None.
        EXPECT_EQ( nullptr, input::getMappedButtonIdName( 5000u ) );

        // Both the real None and an unknown name parse to 127.
        EXPECT_EQ( 127u, input::parseMappedKeyboardModifier( "None" ) );
        EXPECT_EQ( 127u, input::parseMappedKeyboardModifier( "Nothing" ) );
        // Round trip: the name of modifier 4 parses back to 4.
        EXPECT_EQ( 4u, input::parseMappedKeyboardModifier( input::getModifierName( 4u ) ) );
        EXPECT_STREQ( "None", input::getMappedKeyboardModifierName( 127u ) );
        // Modifier 6 has no name, so nullptr.
        EXPECT_EQ( nullptr, input::getMappedKeyboardModifierName( 6u ) );
    }

    TEST( InputBindings, StickDirectionsPairUp )
    {
        EXPECT_EQ( uint32_t( VxMappedButtonId_Gamepad_LeftAxis_Up ),
                   input::getOppositeMappedButton( VxMappedButtonId_Gamepad_LeftAxis_Down ) );
        EXPECT_EQ( uint32_t( VxMappedButtonId_Gamepad_RightAxis_Left ),
                   input::getOppositeMappedButton( VxMappedButtonId_Gamepad_RightAxis_Right ) );
        // Face buttons have no opposite, so None.
        EXPECT_EQ( uint32_t( VxMappedButtonId_None ), input::getOppositeMappedButton( VxMappedButtonId_Gamepad_Face_Up ) );
        uint32_t axis = 0u;
        float sign = 0.0f;
        // A generic stick direction yields its axis and a sign, here LeftY with −1.
        ASSERT_TRUE( input::getMappedAxisOfButton( VxMappedButtonId_Gamepad_LeftAxis_Down, &axis, &sign ) );
        EXPECT_EQ( uint32_t( VxMappedAxisId_Gamepad_LeftY ), axis );
        EXPECT_EQ( -1.0f, sign );
        // Family-specific stick directions work too; a keyboard key has no axis.
        ASSERT_TRUE( input::getMappedAxisOfButton( InputButton_ControllerA_LeftAxisLeft, &axis, &sign ) );
        EXPECT_EQ( 0u, axis );
        EXPECT_EQ( -1.0f, sign );
        EXPECT_FALSE( input::getMappedAxisOfButton( InputButton_Keyboard_A, &axis, &sign ) );

        // Slot partners: 36↔37, 38↔39 and 42↔43. Slots 40 and 41 have none and write 44.
        const uint32_t partners[ 8 ] = { 37u, 36u, 39u, 38u, 44u, 44u, 43u, 42u };
        for( uint32_t slot = 36u; slot < 44u; ++slot )
        {
            uint32_t partner = 0u;
            EXPECT_EQ( partners[ slot - 36u ] != 44u, input::getPartnerBindingSlot( slot, &partner ) ) << slot;
            EXPECT_EQ( partners[ slot - 36u ], partner ) << slot;
        }
        uint32_t partner = 0u;
        // A slot outside the paired range also fails and writes 44 into the out value.
        EXPECT_FALSE( input::getPartnerBindingSlot( 5u, &partner ) );
        EXPECT_EQ( 44u, partner );
    }

    TEST( InputBindings, SlotsCompileThroughTheDeviceTable )
    {
        InputBindingConfiguration configuration = emptyConfiguration();
        // A key in slot 5 compiles to one pair; a pad button in slot 6 compiles to three.
        configuration.slots[ 5 ] = { InputButton_Keyboard_A, uint8_t( VxMappedKeyboardModifier_None ) };
        configuration.slots[ 6 ] = { VxMappedButtonId_Gamepad_Face_Down, uint8_t( VxMappedKeyboardModifier_None ) };
        // Slot 9 only takes pad buttons, so the key bound there produces no binding at all.
        configuration.slots[ 9 ] = { InputButton_Keyboard_B, 4u };  // a pad-only slot: a key gives nothing
        // Slot 25 belongs to the second set, read through findSecondSetBinding.
        configuration.slots[ 25 ] = { InputButton_ControllerA_A, uint8_t( VxMappedKeyboardModifier_None ) };
        InputBindingSet set;
        input::buildInputBindingSet( &set, configuration );

        const ButtonBinding* pKey = input::findButtonBinding( &set, InputButton_Keyboard_A );
        ASSERT_NE( nullptr, pKey );
        EXPECT_EQ( ( std::vector< std::pair< uint32_t, uint32_t > >{ { 2u, 7u } } ), pairsOf( *pKey, 46u ) );
        EXPECT_EQ( 46u, pKey->pairs[ 1 ].action );  // the empty pair of the first set is {0, 46}
        EXPECT_EQ( 0u, pKey->pairs[ 1 ].trigger );
        // Straight from the build, a key bound without a modifier has mask 0; only
        // resolveModifierRequirements changes that.
        EXPECT_EQ( 0u, pKey->modifierMask );
        const ButtonBinding* pPad = input::findButtonBinding( &set, VxMappedButtonId_Gamepad_Face_Down );
        ASSERT_NE( nullptr, pPad );
        EXPECT_EQ( ( std::vector< std::pair< uint32_t, uint32_t > >{ { 2u, 10u }, { 9u, 12u }, { 14u, 15u } } ),
                   pairsOf( *pPad, 46u ) );
        EXPECT_EQ( nullptr, input::findButtonBinding( &set, InputButton_Keyboard_B ) );
        // With two first-set bindings, entry 2 is the first unused one: key None and mask 64.
        EXPECT_EQ( uint32_t( VxMappedButtonId_None ), set.buttons[ 2 ].key );
        EXPECT_EQ( 64u, set.buttons[ 2 ].modifierMask );

        const ButtonBinding* pSecond = input::findSecondSetBinding( &set, InputButton_ControllerA_A );
        ASSERT_NE( nullptr, pSecond );
        EXPECT_EQ( ( std::vector< std::pair< uint32_t, uint32_t > >{ { 2u, 7u } } ), pairsOf( *pSecond, 14u ) );
        EXPECT_EQ( 14u, pSecond->pairs[ 3 ].action );  // the empty pair of the second set is {0, 14}

        // The pad edge case of the slot itself: three pairs for a pad button, one for a key.
        configuration = emptyConfiguration();
        // The same slot 5 bound to a pad button gives three pairs instead of the one a key gave.
        configuration.slots[ 5 ] = { InputButton_ControllerA_X, uint8_t( VxMappedKeyboardModifier_None ) };
        input::buildInputBindingSet( &set, configuration );
        pPad = input::findButtonBinding( &set, InputButton_ControllerA_X );
        ASSERT_NE( nullptr, pPad );
        EXPECT_EQ( ( std::vector< std::pair< uint32_t, uint32_t > >{ { 2u, 9u }, { 9u, 11u }, { 14u, 16u } } ),
                   pairsOf( *pPad, 46u ) );
    }

    TEST( InputBindings, EqualKeysAreWalkedInARun )
    {
        InputBindingConfiguration configuration = emptyConfiguration();
        // Every first-set slot bound, in falling key order, two of them to the same key.
        for( uint32_t slot = 0u; slot < 25u; ++slot )
        {
            // Keys fall from Z, one per slot, so the build has to sort them. Slot 20 is then
            // rebound to Z, duplicating slot 0.
            configuration.slots[ slot ] = { uint32_t( InputButton_Keyboard_Z - slot ),
                                            uint8_t( VxMappedKeyboardModifier_None ) };
        }
        configuration.slots[ 20 ] = { InputButton_Keyboard_Z, uint8_t( VxMappedKeyboardModifier_None ) };
        InputBindingSet set;
        input::buildInputBindingSet( &set, configuration );
        // 24 bound entries come out in ascending key order; equal keys sit next to each other.
        for( uint32_t index = 1u; index < 24u; ++index )
        {
            EXPECT_LE( set.buttons[ index - 1u ].key, set.buttons[ index ].key ) << index;
        }
        EXPECT_EQ( uint32_t( VxMappedButtonId_None ), set.buttons[ 24 ].key );  // slot 9 takes pad buttons only
        // findButtonBinding returns the first of the run of equal keys. nextBindingWithKey steps
        // to the next entry with the same key and gives nullptr at the end of the run.
        const ButtonBinding* pFirst = input::findButtonBinding( &set, InputButton_Keyboard_Z );
        ASSERT_NE( nullptr, pFirst );
        const ButtonBinding* pSecond = input::nextBindingWithKey( &set, pFirst );
        ASSERT_NE( nullptr, pSecond );
        EXPECT_EQ( uint32_t( InputButton_Keyboard_Z ), pSecond->key );
        EXPECT_EQ( nullptr, input::nextBindingWithKey( &set, pSecond ) );
        // The two Z bindings come from different slots, so their pairs differ.
        EXPECT_NE( pairsOf( *pFirst, 46u ), pairsOf( *pSecond, 46u ) );  // slots 0 and 20
    }

    TEST( InputBindings, AKeyBoundWithAModifierElsewhereNeedsNoneHeldAlone )
    {
        InputBindingConfiguration first = emptyConfiguration();
        first.slots[ 1 ] = { InputButton_Keyboard_Space, uint8_t( VxMappedKeyboardModifier_None ) };
        first.slots[ 2 ] = { InputButton_Keyboard_A, uint8_t( VxMappedKeyboardModifier_None ) };
        InputBindingConfiguration second = emptyConfiguration();
        second.slots[ 3 ] = { InputButton_Keyboard_Space, uint8_t( InputKeyboardModifier_LeftControl ) };
        // 200 is not a modifier value, so B counts as bound without a modifier.
        second.slots[ 7 ] = { InputButton_Keyboard_B, 200u };  // not a modifier: bound without one
        InputBindingSet sets[ 2 ];
        input::buildInputBindingSet( &sets[ 0 ], first );
        input::buildInputBindingSet( &sets[ 1 ], second );
        // Resolves masks across both sets. Space is bound with Control in the second set, so the
        // first set's plain Space requires no modifier held (mask 0). Keys no other set binds with
        // a modifier get mask 64.
        input::resolveModifierRequirements( sets, 2u );
        EXPECT_EQ( 0u, input::findButtonBinding( &sets[ 0 ], InputButton_Keyboard_Space )->modifierMask );
        EXPECT_EQ( 64u, input::findButtonBinding( &sets[ 0 ], InputButton_Keyboard_A )->modifierMask );
        // The second set's Control+Space has mask 1; the B with an invalid modifier got 64 like a
        // plain key.
        EXPECT_EQ( 1u, input::findButtonBinding( &sets[ 1 ], InputButton_Keyboard_Space )->modifierMask );
        EXPECT_EQ( 64u, input::findButtonBinding( &sets[ 1 ], InputButton_Keyboard_B )->modifierMask );
        // allowAnyModifiers overrides the set's requirements, giving Space mask 64 as well.
        input::allowAnyModifiers( &sets[ 1 ] );
        EXPECT_EQ( 64u, input::findButtonBinding( &sets[ 1 ], InputButton_Keyboard_Space )->modifierMask );
    }

    TEST( InputBindings, AxisSlotsBecomeAxesOrAxisButtons )
    {
        InputBindingConfiguration configuration = emptyConfiguration();
        // A stick direction in slot 38 makes slots 38/39 one axis. The key in partner slot 39 is
        // then skipped.
        configuration.slots[ 38 ] = { InputButton_ControllerA_LeftAxisLeft, uint8_t( VxMappedKeyboardModifier_None ) };
        configuration.slots[ 39 ] = { InputButton_Keyboard_D, uint8_t( VxMappedKeyboardModifier_None ) };  // skipped
        // Keys in slots 36/37 become axis buttons of one axis action, with directions +1 and −1.
        configuration.slots[ 36 ] = { InputButton_Keyboard_W, uint8_t( VxMappedKeyboardModifier_None ) };
        configuration.slots[ 37 ] = { InputButton_Keyboard_S, uint8_t( InputKeyboardModifier_LeftShift ) };
        // A generic stick direction in slot 40 makes an axis binding on RightY with axis action 2.
        configuration.slots[ 40 ] = { VxMappedButtonId_Gamepad_RightAxis_Up, uint8_t( VxMappedKeyboardModifier_None ) };
        InputBindingSet set;
        input::buildInputBindingSet( &set, configuration );

        const AxisBinding* pLeft = input::findAxisBinding( &set, InputAxis_ControllerA_LeftX );
        ASSERT_NE( nullptr, pLeft );
        // The axis from slots 38/39 has axis action 0 and scale 1.
        EXPECT_EQ( 0u, pLeft->axisAction );
        EXPECT_EQ( 1.0f, pLeft->scale );
        const AxisBinding* pRight = input::findAxisBinding( &set, VxMappedAxisId_Gamepad_RightY );
        ASSERT_NE( nullptr, pRight );
        EXPECT_EQ( 2u, pRight->axisAction );
        EXPECT_EQ( 1.0f, pRight->scale );
        EXPECT_EQ( nullptr, input::findAxisButtonBinding( &set, InputButton_Keyboard_D ) );
        // Two axes are bound, so entry 2 is unused: axis None with axis action 5.
        EXPECT_EQ( uint32_t( VxMappedAxisId_None ), set.axes[ 2 ].axis );
        EXPECT_EQ( 5u, set.axes[ 2 ].axisAction );

        const AxisButtonBinding* pW = input::findAxisButtonBinding( &set, InputButton_Keyboard_W );
        ASSERT_NE( nullptr, pW );
        EXPECT_EQ( 1u, pW->axisAction );
        EXPECT_EQ( 1, pW->direction );
        EXPECT_EQ( 0u, pW->modifierMask );
        const AxisButtonBinding* pS = input::findAxisButtonBinding( &set, InputButton_Keyboard_S );
        ASSERT_NE( nullptr, pS );
        EXPECT_EQ( 1u, pS->axisAction );
        EXPECT_EQ( -1, pS->direction );
        // Shift on S carries into the axis button as mask 16; W without a modifier has 0.
        EXPECT_EQ( 16u, pS->modifierMask );
        // The unused axis-button entry also reads key None and axis action 5.
        EXPECT_EQ( uint32_t( VxMappedButtonId_None ), set.axisButtons[ 2 ].key );
        EXPECT_EQ( 5u, set.axisButtons[ 2 ].axisAction );

        // Values that name no button (read from a damaged file) count as unbound: the arrays stay sorted.
        configuration = emptyConfiguration();
        // Values naming no button, in axis slots and in slot 0, are treated as unbound. Slot 0
        // also has an invalid modifier.
        configuration.slots[ 36 ] = { 0x80000000u, uint8_t( VxMappedKeyboardModifier_None ) };
        configuration.slots[ 41 ] = { 0x40000020u, uint8_t( VxMappedKeyboardModifier_None ) };
        configuration.slots[ 43 ] = { InputButton_Keyboard_S, uint8_t( VxMappedKeyboardModifier_None ) };
        configuration.slots[ 0 ] = { 500u, 9u };
        input::buildInputBindingSet( &set, configuration );
        // Only S from slot 43 survives, ahead of the unused entries, so the arrays stay sorted.
        EXPECT_EQ( uint32_t( InputButton_Keyboard_S ), set.axisButtons[ 0 ].key );
        EXPECT_EQ( uint32_t( VxMappedButtonId_None ), set.axisButtons[ 1 ].key );
        EXPECT_EQ( uint32_t( VxMappedButtonId_None ), set.buttons[ 0 ].key );
    }
}
