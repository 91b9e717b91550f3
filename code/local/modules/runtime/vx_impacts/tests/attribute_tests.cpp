/*
 * Exercises attribute records built from descriptions. The tests cover how a record's value is
 * derived from its role children (base x multiplier + additive, then clamped by max and min) and
 * how KeepPercentage rescales when a max changes. They also cover the role getters and setters,
 * fractions and resets, and the pre-order layout with byte offsets as links. Further tests cover
 * the refusals of measureAttributeDescription and applying and collecting values in pre-order.
 * Trees are written as AttributeSpec values through the helpers below, and AttributeTree turns
 * them into a description, measures it and builds the records, so every test constructs, builds,
 * then acts on the records.
 */
#include "attribute_test_trees.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using test::AttributeSpec;
        using test::AttributeTree;
        using test::nameCrc;

        // Full name ids of the test trees.
        using test::Health;
        using test::HealthMax;
        // These continue after Health (0x100) and HealthMax (0x101) from the shared header, so
        // each role child of health gets a distinct full name id that tree[] can find.
        constexpr uint32_t HealthMin = 0x102u;
        constexpr uint32_t HealthBase = 0x103u;
        constexpr uint32_t HealthMultiplier = 0x104u;
        constexpr uint32_t HealthAdditive = 0x105u;
        constexpr uint32_t Other = 0x106u;

        // The role id goes in as the name id, which is what makes the child a base, max or other
        // role of its parent. The child gets no flags and no debug name.
        AttributeSpec role( uint32_t roleId, uint32_t fullNameId, float value,
                            std::vector< AttributeSpec > children = {} )
        {
            return AttributeSpec{ roleId, fullNameId, value, AttributeFlags_None, std::move( children ) };
        }
        // Each role helper gives a leaf with a fixed full name id, so in a tree with one child per
        // role each can be looked up with tree[].
        AttributeSpec maxChild( float value )
        {
            return role( AttributeRoleMax, HealthMax, value );
        }
        AttributeSpec minChild( float value )
        {
            return role( AttributeRoleMin, HealthMin, value );
        }
        AttributeSpec baseChild( float value )
        {
            return role( AttributeRoleBase, HealthBase, value );
        }
        AttributeSpec multiplierChild( float value )
        {
            return role( AttributeRoleMultiplier, HealthMultiplier, value );
        }
        AttributeSpec additiveChild( float value )
        {
            return role( AttributeRoleAdditive, HealthAdditive, value );
        }

        // The root of most trees: its name id is the CRC of "health", its full name is Health, and
        // it carries a debug name, unlike the role children.
        AttributeSpec health( float value, std::vector< AttributeSpec > children, uint8_t flags = AttributeFlags_None )
        {
            return AttributeSpec{ nameCrc( "health" ), Health, value, flags, std::move( children ), "health" };
        }

        // ---- evaluation

        struct EvaluationCase
        {
            const char* pWhat;
            AttributeSpec tree;
            float setTo;  // NaN: only the build's evaluation
            float expected;
        };

        TEST( Attribute, EvaluatesBaseMultiplierAdditiveAndTheClamps )
        {
            // NaN marks the cases that check only the value the build evaluated. std::isnan tests
            // for it, since NaN compares unequal to itself.
            const float none = std::numeric_limits< float >::quiet_NaN();
            // Traced: 10 x 1.5 + 2 = 17; a max of 12 clamps that to 12; a max of 30 lets 17 stand,
            // but a min of 20 raises it to 20. Without a base the value is never derived, so a set
            // value stays unless max or min clamp it, and a multiplier alone has nothing to scale.
            const EvaluationCase cases[] = {
                { "base x multiplier + additive",
                  health( 0.0f, { baseChild( 10.0f ), multiplierChild( 1.5f ), additiveChild( 2.0f ) } ), none, 17.0f },
                { "clamped by max",
                  health( 0.0f,
                          { baseChild( 10.0f ), multiplierChild( 1.5f ), additiveChild( 2.0f ), maxChild( 12.0f ) } ),
                  none, 12.0f },
                { "raised to min",
                  health( 0.0f, { baseChild( 10.0f ), multiplierChild( 1.5f ), additiveChild( 2.0f ), maxChild( 30.0f ),
                                  minChild( 20.0f ) } ),
                  none, 20.0f },
                { "base alone", health( 0.0f, { baseChild( 10.0f ) } ), none, 10.0f },
                { "base and additive", health( 0.0f, { baseChild( 10.0f ), additiveChild( -4.0f ) } ), none, 6.0f },
                { "no base: a value set directly stays", health( 0.0f, { maxChild( 100.0f ) } ), 42.0f, 42.0f },
                { "no base: still clamped by max", health( 0.0f, { maxChild( 40.0f ), minChild( 5.0f ) } ), 50.0f,
                  40.0f },
                { "no base: still clamped by min", health( 0.0f, { maxChild( 40.0f ), minChild( 5.0f ) } ), 1.0f,
                  5.0f },
                { "value equal to max is max", health( 0.0f, { maxChild( 40.0f ) } ), 40.0f, 40.0f },
                { "no base: a multiplier alone changes nothing", health( 0.0f, { multiplierChild( 3.0f ) } ), 7.0f,
                  7.0f },
                { "Clamp_Min_To_0 without min: never below 0", health( 0.0f, {}, AttributeFlags_Clamp_Min_To_0 ), -3.0f,
                  0.0f },
                { "Clamp_Min_To_0 with a min child: the min rules",
                  health( 0.0f, { minChild( -10.0f ) }, AttributeFlags_Clamp_Min_To_0 ), -3.0f, -3.0f },
                { "Clamp_Min_To_0 with a min child below it",
                  health( 0.0f, { minChild( -10.0f ) }, AttributeFlags_Clamp_Min_To_0 ), -30.0f, -10.0f },
                { "no flag: negative values stay", health( 0.0f, {} ), -3.0f, -3.0f },
            };
            // Each case builds a fresh tree, so no value or link carries over between cases. The
            // build already evaluates, and setValue evaluates again with the clamps.
            for( const EvaluationCase& entry : cases )
            {
                SCOPED_TRACE( entry.pWhat );
                AttributeTree tree( entry.tree );
                tree.build();
                if( !std::isnan( entry.setTo ) )
                {
                    tree.root().setValue( entry.setTo );
                }
                // In the Clamp_Min_To_0 rows, with no min child -3 becomes 0. A min child of -10
                // takes over, leaving -3 as it is and raising -30 to -10.
                EXPECT_FLOAT_EQ( entry.expected, tree.root().getValue() );
            }
        }

        TEST( Attribute, AChangedPartReEvaluatesTheWholeChainUpToTheRoot )
        {
            // strength.base <- (base 10 x multiplier 2), and strength is clamped by its max.
            AttributeTree tree( health( 0.0f, { role( AttributeRoleBase, HealthBase, 0.0f,
                                                      { role( AttributeRoleBase, 0x200u, 10.0f ),
                                                        role( AttributeRoleMultiplier, 0x201u, 2.0f ) } ),
                                                maxChild( 50.0f ) } ) );
            // After the build, HealthBase = 10 x 2 = 20, and health takes that as its base, 20 x 1
            // + 0 = 20, below its max of 50.
            tree.build();
            EXPECT_FLOAT_EQ( 20.0f, tree[ HealthBase ].getValue() );
            EXPECT_FLOAT_EQ( 20.0f, tree.root().getValue() );

            // setValue on the multiplier re-evaluates HealthBase (10 x 3 = 30) and then health
            // above it (30).
            tree[ 0x201u ].setValue( 3.0f );
            EXPECT_FLOAT_EQ( 30.0f, tree[ HealthBase ].getValue() );
            EXPECT_FLOAT_EQ( 30.0f, tree.root().getValue() );

            // HealthBase becomes 100 x 3 = 300, but health is clamped to its max of 50.
            tree[ 0x200u ].setValue( 100.0f );
            EXPECT_FLOAT_EQ( 300.0f, tree[ HealthBase ].getValue() );
            EXPECT_FLOAT_EQ( 50.0f, tree.root().getValue() );
        }

        TEST( Attribute, KeepPercentageRescalesWhenTheMaximumChanges )
        {
            struct Case
            {
                uint8_t flags;
                float newMax;
                float expected;
            };
            // Each case starts at 50 between min 0 and max 100, which is 50%. With KeepPercentage
            // a new max of 200 gives 100 and a max of 40 gives 20. Without the flag the 50 only
            // meets the clamp, so 200 leaves 50 and 40 cuts it to 40.
            const Case cases[] = {
                { AttributeFlags_KeepPercentage, 200.0f, 100.0f },
                { AttributeFlags_KeepPercentage, 40.0f, 20.0f },
                { AttributeFlags_KeepPercentage, 100.0f, 50.0f },
                { AttributeFlags_None, 200.0f, 50.0f },  // without the flag only the clamp acts
                { AttributeFlags_None, 40.0f, 40.0f },
            };
            for( const Case& entry : cases )
            {
                // The cases have no text of their own, so the trace prints their flags and max.
                SCOPED_TRACE( testing::Message() << "flags " << int( entry.flags ) << " max " << entry.newMax );
                AttributeTree tree( health( 50.0f, { minChild( 0.0f ), maxChild( 100.0f ) }, entry.flags ) );
                tree.build();
                // This is the precondition for every expected value: health starts at 50% of its
                // range.
                ASSERT_FLOAT_EQ( 50.0f, tree.root().getValue() );
                tree.root().setMaxValue( entry.newMax );
                // setMaxValue writes the max child itself, so getMaxValue reads back exactly the
                // new value.
                EXPECT_FLOAT_EQ( entry.newMax, tree.root().getMaxValue() );
                EXPECT_FLOAT_EQ( entry.expected, tree.root().getValue() );
            }
        }

        TEST( Attribute, KeepPercentageFollowsAMaximumDerivedFromItsOwnParts )
        {
            // health keeps its percentage; its max is base x multiplier. Changing the multiplier changes the max
            // through evaluate (not setValue on the max), and the health follows.
            AttributeTree tree( health( 30.0f,
                                        { minChild( 0.0f ), role( AttributeRoleMax, HealthMax, 60.0f,
                                                                  { role( AttributeRoleBase, 0x300u, 60.0f ),
                                                                    role( AttributeRoleMultiplier, 0x301u, 1.0f ) } ) },
                                        AttributeFlags_KeepPercentage ) );
            tree.build();
            // The max is 60 x 1 = 60, and health's 30 is 50% of it.
            EXPECT_FLOAT_EQ( 60.0f, tree.root().getMaxValue() );
            EXPECT_FLOAT_EQ( 30.0f, tree.root().getValue() );
            // The multiplier at 2 re-evaluates the max to 120, and health follows to 50% of 120 =
            // 60.
            tree[ 0x301u ].setValue( 2.0f );
            EXPECT_FLOAT_EQ( 120.0f, tree.root().getMaxValue() );
            EXPECT_FLOAT_EQ( 60.0f, tree.root().getValue() );
        }

        TEST( Attribute, TheLaterChildOfARoleHoldsTheLink )
        {
            AttributeTree tree( health(
                80.0f, { role( AttributeRoleMax, 0x400u, 100.0f ), role( AttributeRoleMax, 0x401u, 30.0f ) } ) );
            tree.build();
            // With two max-role children the later one, 0x401 at 30, becomes the max link, so
            // health's 80 is clamped to 30 and not to 100.
            EXPECT_EQ( &tree[ 0x401u ], tree.root().getMax() );
            EXPECT_FLOAT_EQ( 30.0f, tree.root().getValue() );
            // The earlier one is still a child, only without the role.
            EXPECT_EQ( &tree[ 0x400u ], tree.root().getChild( 0u ) );
        }

        TEST( Attribute, TheAdditiveRoleIsItsOwnConstantNotTheCrcOfItsName )
        {
            // The four role constants checked here equal the CRC of their names, and the additive
            // one is asserted not to.
            ASSERT_EQ( nameCrc( "max" ), AttributeRoleMax );
            ASSERT_EQ( nameCrc( "min" ), AttributeRoleMin );
            ASSERT_EQ( nameCrc( "base" ), AttributeRoleBase );
            ASSERT_EQ( nameCrc( "multiplier" ), AttributeRoleMultiplier );
            ASSERT_NE( nameCrc( "additive" ), AttributeRoleAdditive );

            AttributeTree withConstant( health( 0.0f, { baseChild( 10.0f ), role( 0x3f6b42bau, 0x500u, 5.0f ) } ) );
            withConstant.build();
            // The child whose name id is the literal acts as the additive: 10 + 5 = 15.
            EXPECT_FLOAT_EQ( 15.0f, withConstant.root().getValue() );

            AttributeTree withNameCrc(
                health( 0.0f, { baseChild( 10.0f ), role( nameCrc( "additive" ), 0x500u, 5.0f ) } ) );
            withNameCrc.build();
            // Named by the CRC of "additive", the child holds no role, so health stays at its base
            // of 10.
            EXPECT_FLOAT_EQ( 10.0f, withNameCrc.root().getValue() );
            EXPECT_EQ( nullptr, withNameCrc.root().getAdditive() );
        }

        // ---- reading and the role setters

        TEST( Attribute, ReadsTheRolesWithTheirDefaults )
        {
            AttributeTree bare( health( 7.0f, {} ) );
            bare.build();
            const Attribute& plain = bare.root();
            // A missing role reads as 0, except the multiplier, which reads as 1.
            EXPECT_FLOAT_EQ( 0.0f, plain.getMinValue() );
            EXPECT_FLOAT_EQ( 0.0f, plain.getBaseValue() );
            EXPECT_FLOAT_EQ( 0.0f, plain.getAdditiveValue() );
            EXPECT_FLOAT_EQ( 1.0f, plain.getMultiplierValue() );
            EXPECT_FALSE( plain.hasKeepPercentage() );

            AttributeTree full( health( 0.0f,
                                        { baseChild( 10.0f ), multiplierChild( 2.0f ), additiveChild( 3.0f ),
                                          maxChild( 100.0f ), minChild( -5.0f ) },
                                        AttributeFlags_KeepPercentage ) );
            full.build();
            const Attribute& rich = full.root();
            // With all five roles present, the getters return the children's own values and not
            // the derived health.
            EXPECT_FLOAT_EQ( 10.0f, rich.getBaseValue() );
            EXPECT_FLOAT_EQ( 2.0f, rich.getMultiplierValue() );
            EXPECT_FLOAT_EQ( 3.0f, rich.getAdditiveValue() );
            EXPECT_FLOAT_EQ( 100.0f, rich.getMaxValue() );
            EXPECT_FLOAT_EQ( -5.0f, rich.getMinValue() );
            EXPECT_TRUE( rich.hasKeepPercentage() );
        }

        TEST( Attribute, SettingAMissingRoleChildDoesNothing )
        {
            // The only child has a name id that is no role, so each role setter finds nothing to
            // write.
            AttributeTree tree( health( 7.0f, { role( nameCrc( "other" ), Other, 3.0f ) } ) );
            tree.build();
            tree.root().setMaxValue( 1.0f );
            tree.root().setMinValue( 100.0f );
            tree.root().setBaseValue( 50.0f );
            tree.root().setAdditiveValue( 50.0f );
            tree.root().setMultiplierValue( 50.0f );
            // Health's 7 survives even setMinValue( 100 ), which would have raised it had a min
            // child existed, and the other child's 3 is untouched.
            EXPECT_FLOAT_EQ( 7.0f, tree.root().getValue() );
            EXPECT_FLOAT_EQ( 3.0f, tree[ Other ].getValue() );
        }

        TEST( Attribute, RoleSettersSetTheChildAndReEvaluate )
        {
            AttributeTree tree( health( 0.0f, { baseChild( 10.0f ), multiplierChild( 1.0f ), additiveChild( 0.0f ),
                                                maxChild( 100.0f ), minChild( 0.0f ) } ) );
            tree.build();
            // Each setter writes its role child and re-evaluates health: 20 x 1 + 0 = 20, then 20
            // x 3 = 60, then 60 + 5 = 65. A max of 50 then clamps to 50, and a min of 55 raises it
            // to 55, so the min wins over a lower max.
            tree.root().setBaseValue( 20.0f );
            EXPECT_FLOAT_EQ( 20.0f, tree.root().getValue() );
            tree.root().setMultiplierValue( 3.0f );
            EXPECT_FLOAT_EQ( 60.0f, tree.root().getValue() );
            tree.root().setAdditiveValue( 5.0f );
            EXPECT_FLOAT_EQ( 65.0f, tree.root().getValue() );
            tree.root().setMaxValue( 50.0f );
            EXPECT_FLOAT_EQ( 50.0f, tree.root().getValue() );
            tree.root().setMinValue( 55.0f );
            EXPECT_FLOAT_EQ( 55.0f, tree.root().getValue() );
        }

        TEST( Attribute, FractionAndResetsAgainstMaxAndMin )
        {
            AttributeTree tree( health( 30.0f, { minChild( 10.0f ), maxChild( 50.0f ) } ) );
            tree.build();
            Attribute& attribute = tree.root();
            // The fraction is (value - min) / (max - min): (30 - 10) / (50 - 10) = 0.5.
            EXPECT_FLOAT_EQ( 0.5f, attribute.getFraction() );

            // A fraction of 0.25 maps to 10 + 0.25 x 40 = 20.
            attribute.setValueFromFraction( 0.25f );
            EXPECT_FLOAT_EQ( 20.0f, attribute.getValue() );
            attribute.setValueFromFraction( 2.0f );  // through setValue: clamped by max
            EXPECT_FLOAT_EQ( 50.0f, attribute.getValue() );

            // The resets write the min or max value directly, so the fractions read exactly 0 and
            // 1.
            attribute.resetToMin();
            EXPECT_FLOAT_EQ( 10.0f, attribute.getValue() );
            EXPECT_FLOAT_EQ( 0.0f, attribute.getFraction() );
            attribute.resetToMax();
            EXPECT_FLOAT_EQ( 50.0f, attribute.getValue() );
            EXPECT_FLOAT_EQ( 1.0f, attribute.getFraction() );

            // The resets do not evaluate: a derived value is not re-derived.
            AttributeTree derived( health( 0.0f, { baseChild( 10.0f ), maxChild( 50.0f ) } ) );
            derived.build();
            derived.root().resetToMax();
            // resetToMax writes 50, and no evaluation brings back the derived 10 x 1 + 0 = 10.
            EXPECT_FLOAT_EQ( 50.0f, derived.root().getValue() );
            AttributeTree noMin( health( 9.0f, {} ) );
            noMin.build();
            // Without a min child the min reads 0, so resetToMin writes 0 over the 9.
            noMin.root().resetToMin();
            EXPECT_FLOAT_EQ( 0.0f, noMin.root().getValue() );
        }

        TEST( Attribute, FractionOfAnEmptyOrMissingRangeIsDefined )
        {
            AttributeTree empty( health( 5.0f, { minChild( 5.0f ), maxChild( 5.0f ) } ) );
            empty.build();
            // Min and max of 5 leave a zero span, and the fraction reads 1, not the NaN that 0 / 0
            // would give.
            EXPECT_FLOAT_EQ( 1.0f, empty.root().getFraction() );
            // A max that lies below min: the value is raised to min, above max.
            AttributeTree inverted( health( 0.0f, { maxChild( 2.0f ), minChild( 8.0f ) } ) );
            inverted.build();
            // The value of 8 lies above the max of 2, so max - min is negative; the test requires
            // only a number, not a particular one.
            EXPECT_FALSE( std::isnan( inverted.root().getFraction() ) );

            AttributeTree noMax( health( 5.0f, {} ) );
            noMax.build();
            // Without a max child the max reads as the value itself, 5, so the fraction is 1.
            EXPECT_FLOAT_EQ( 5.0f, noMax.root().getMaxValue() );
            EXPECT_FLOAT_EQ( 1.0f, noMax.root().getFraction() );
            // Setting from a fraction of 0 then still gives 5, not 0.
            noMax.root().setValueFromFraction( 0.0f );
            EXPECT_FLOAT_EQ( 5.0f, noMax.root().getValue() );
        }

        // ---- the built records

        TEST( AttributeBuild, LaysTheTreeOutInPreOrderWithSelfRelativeLinks )
        {
            // root(a(a1, a2), b(b1)); the ids name the pre-order positions.
            AttributeTree tree( AttributeSpec{
                0x10u,
                0x20u,
                0.0f,
                AttributeFlags_Send_To_Client,
                { AttributeSpec{ 0x11u,
                                 0x21u,
                                 1.0f,
                                 AttributeFlags_None,
                                 { AttributeSpec{ 0x12u, 0x22u, 2.0f }, AttributeSpec{ 0x13u, 0x23u, 3.0f } },
                                 "a" },
                  AttributeSpec{
                      0x14u, 0x24u, 4.0f, AttributeFlags_Show_In_UI, { AttributeSpec{ 0x15u, 0x25u, 5.0f } } } },
                "root" } );
            // Pre-order puts root, a, a1, a2, b and b1 at indexes 0 to 5. The link area holds the
            // root's 2 entries, a's 2 and b's 1.
            tree.build();
            ASSERT_EQ( 6u, tree.size.recordCount );
            ASSERT_EQ( 5u, tree.size.linkCount );

            for( uint32_t index = 0u; index < 6u; ++index )
            {
                // The ids were chosen to rise with the pre-order position, so one loop checks the
                // whole order.
                EXPECT_EQ( 0x10u + index, tree.records[ index ].nameId );
                EXPECT_EQ( 0x20u + index, tree.records[ index ].fullNameId );
            }
            // Leaves keep their initial values; a parent without a base keeps its own.
            EXPECT_FLOAT_EQ( 2.0f, tree.records[ 2 ].getValue() );
            EXPECT_FLOAT_EQ( 5.0f, tree.records[ 5 ].getValue() );
            EXPECT_FLOAT_EQ( 4.0f, tree.records[ 4 ].getValue() );

            const Attribute* pRecords = tree.records.data();
            // parentLink is a byte offset from a record back to its parent, and 0 for the root, so
            // a record is 64 bytes. a1 at index 2 has parent a at 1, giving -64; a2 at 3 gives
            // -128; b at 4 has the root as parent, giving -256.
            EXPECT_EQ( 0, pRecords[ 0 ].parentLink );
            EXPECT_EQ( -64, pRecords[ 1 ].parentLink );
            EXPECT_EQ( -64, pRecords[ 2 ].parentLink );
            EXPECT_EQ( -128, pRecords[ 3 ].parentLink );
            EXPECT_EQ( -256, pRecords[ 4 ].parentLink );
            EXPECT_EQ( &pRecords[ 4 ], pRecords[ 5 ].getParent() );

            // Each parent's list is reserved when the parent is built: root 2, a 2, b 1.
            EXPECT_EQ( &tree.links[ 0 ], pRecords[ 0 ].pChildLinks );
            EXPECT_EQ( &tree.links[ 2 ], pRecords[ 1 ].pChildLinks );
            EXPECT_EQ( &tree.links[ 4 ], pRecords[ 4 ].pChildLinks );
            EXPECT_EQ( nullptr, pRecords[ 2 ].pChildLinks );
            // Child links count forward from the parent in bytes: root to a is 64 and root to b is
            // 256; a to a1 is 64 and a to a2 is 128; b to b1 is 64.
            EXPECT_EQ( ( std::vector< int16_t >{ 64, 256, 64, 128, 64 } ),
                       std::vector< int16_t >( tree.links.begin(), tree.links.begin() + 5 ) );
            // getChild indexes the parent's list, and an index past the last child gives null.
            EXPECT_EQ( &pRecords[ 3 ], pRecords[ 1 ].getChild( 1u ) );
            EXPECT_EQ( nullptr, pRecords[ 1 ].getChild( 2u ) );

            // Only the root holds the description, yet b1 still reaches it through
            // getRootDescription.
            EXPECT_EQ( &tree.description, pRecords[ 0 ].pDescription );
            EXPECT_EQ( nullptr, pRecords[ 1 ].pDescription );
            EXPECT_EQ( &tree.description, pRecords[ 5 ].getRootDescription() );
            EXPECT_EQ( uint8_t( AttributeFlags_Send_To_Client ), pRecords[ 0 ].flags );
            EXPECT_EQ( uint8_t( AttributeFlags_Show_In_UI ), pRecords[ 4 ].flags );
            EXPECT_STREQ( "root", pRecords[ 0 ].getDebugName() );
            EXPECT_STREQ( "a", pRecords[ 1 ].getDebugName() );
            // Debug names come from the specs, and a1 was given none.
            EXPECT_STREQ( "UNKNOWN_ATTRIBUTE", pRecords[ 2 ].getDebugName() );

            // The subtree count includes the record itself: the root has 6, a with a1 and a2 has
            // 3, and the leaf b1 has 1.
            EXPECT_EQ( 6u, pRecords[ 0 ].getSubtreeRecordCount() );
            EXPECT_EQ( 3u, pRecords[ 1 ].getSubtreeRecordCount() );
            EXPECT_EQ( 1u, pRecords[ 5 ].getSubtreeRecordCount() );
        }

        TEST( AttributeBuild, FindsChildrenByNameOrFullNameAndDescendantsByPath )
        {
            AttributeTree tree( AttributeSpec{
                0x10u,
                0x20u,
                0.0f,
                AttributeFlags_None,
                { AttributeSpec{ 0x11u, 0x21u, 1.0f, AttributeFlags_None, { AttributeSpec{ 0x12u, 0x22u, 2.0f } } },
                  AttributeSpec{ 0x13u, 0x23u, 3.0f } } } );
            tree.build();
            Attribute& root = tree.root();
            // findChild matches either id of a direct child: 0x11 is a's name id, and 0x23 is b's
            // full name id.
            EXPECT_EQ( &tree.records[ 1 ], root.findChild( 0x11u ) );
            EXPECT_EQ( &tree.records[ 3 ], root.findChild( 0x23u ) );
            EXPECT_EQ( nullptr, root.findChild( 0x12u ) );  // a grandchild is no child

            const uint32_t path[] = { 0x11u, 0x12u };
            // findDescendant follows the first count ids of the path, one level each, and a count
            // of 0 returns the record it started from.
            EXPECT_EQ( &tree.records[ 2 ], root.findDescendant( path, 2u ) );
            EXPECT_EQ( &tree.records[ 1 ], root.findDescendant( path, 1u ) );
            EXPECT_EQ( &root, root.findDescendant( path, 0u ) );
            const uint32_t wrong[] = { 0x13u, 0x12u };
            // 0x13 is b, which has no child 0x12, so the walk fails at the second step.
            EXPECT_EQ( nullptr, root.findDescendant( wrong, 2u ) );
        }

        TEST( AttributeBuild, EvaluatesOnceBuiltWhateverTheInitialValuesSay )
        {
            // Initial 999 for a value derived from its parts, and a nested derived part.
            AttributeTree tree( health( 999.0f, { role( AttributeRoleBase, HealthBase, 999.0f,
                                                        { role( AttributeRoleBase, 0x600u, 4.0f ),
                                                          role( AttributeRoleAdditive, 0x601u, 1.0f ) } ),
                                                  multiplierChild( 3.0f ) } ) );
            tree.build();
            // The build overwrites both 999s: HealthBase = 4 + 1 = 5 from its parts, and health =
            // 5 x 3 = 15.
            EXPECT_FLOAT_EQ( 5.0f, tree[ HealthBase ].getValue() );
            EXPECT_FLOAT_EQ( 15.0f, tree.root().getValue() );

            // A root without children evaluates itself: its own flag clamps the initial value.
            AttributeTree single( health( -4.0f, {}, AttributeFlags_Clamp_Min_To_0 ) );
            single.build();
            // Clamp_Min_To_0 lifts the initial -4 to 0.
            EXPECT_FLOAT_EQ( 0.0f, single.root().getValue() );
        }

        TEST( AttributeBuild, EvaluateTreeReachesEveryLeaf )
        {
            AttributeTree tree( health( 0.0f, { role( AttributeRoleBase, HealthBase, 0.0f,
                                                      { role( AttributeRoleBase, 0x700u, 2.0f ),
                                                        role( AttributeRoleMultiplier, 0x701u, 5.0f ) } ),
                                                maxChild( 100.0f ) } ) );
            tree.build();
            // Values changed behind the tree's back are re-derived by evaluateTree.
            tree[ 0x700u ].value = 3.0f;
            tree[ 0x701u ].value = 4.0f;
            // Direct writes to value skip evaluation, so health still shows the 2 x 5 = 10 from
            // the build.
            EXPECT_FLOAT_EQ( 10.0f, tree.root().getValue() );
            // evaluateTree re-derives every level: HealthBase = 3 x 4 = 12, and health takes 12,
            // under its max of 100.
            tree.root().evaluateTree();
            EXPECT_FLOAT_EQ( 12.0f, tree[ HealthBase ].getValue() );
            EXPECT_FLOAT_EQ( 12.0f, tree.root().getValue() );
        }

        // ---- descriptions from data

        TEST( AttributeBuild, RefusesDescriptionsThatCannotBeWalkedSafely )
        {
            struct Case
            {
                const char* pWhat;
                // Each damage function changes the tree's description in place before it is
                // measured.
                void ( *damage )( AttributeDescription* pDescription );
            };
            // Static, so the self-referencing declaration outlives the lambda that fills it while
            // the description still points at it.
            static AttributeDecleration s_selfCycle = {};
            const Case cases[] = {
                { "one initial value too few", []( AttributeDescription* p ) { p->initialValues.count -= 1u; } },
                { "one initial value too many", []( AttributeDescription* p ) { p->initialValues.count += 1u; } },
                { "initial values without data", []( AttributeDescription* p ) { p->initialValues.pData = nullptr; } },
                { "children without data", []( AttributeDescription* p ) { p->attribute.children.pData = nullptr; } },
                { "an initial value that is not a number",
                  []( AttributeDescription* p ) {
                      // In pre-order, index 1 is the max child's initial value, held in the tree's
                      // own vector of floats.
                      const_cast< float* >( p->initialValues.pData )[ 1 ] = std::numeric_limits< float >::quiet_NaN();
                  } },
                { "a children array that contains itself",
                  []( AttributeDescription* p )
                  {
                      // The root is copied, then its children are pointed at a one-element array
                      // that is the copy itself.
                      s_selfCycle = p->attribute;
                      s_selfCycle.children = { &s_selfCycle, 1u };
                      p->attribute.children = { &s_selfCycle, 1u };
                  } },
            };
            for( const Case& entry : cases )
            {
                SCOPED_TRACE( entry.pWhat );
                AttributeTree tree( health( 0.0f, { maxChild( 10.0f ), minChild( 0.0f ) } ) );
                entry.damage( &tree.description );
                // Filled with 7s so the test can see that a refusal resets both counts to 0.
                AttributeTreeSize size = { 7u, 7u };
                const char* pFault = nullptr;
                EXPECT_EQ( ErrorId_IncompatibleData, measureAttributeDescription( &size, tree.description, &pFault ) );
                // Each refusal also gives a non-empty message through pFault.
                ASSERT_NE( nullptr, pFault );
                EXPECT_NE( 0u, std::strlen( pFault ) );
                EXPECT_EQ( 0u, size.recordCount );
                EXPECT_EQ( 0u, size.linkCount );
            }
        }

        // Builds a health root with childCount leaf children. Child i gets name and full name
        // 0x1000 + i and value i, so the tree holds childCount + 1 records.
        AttributeSpec wideTree( uint32_t childCount )
        {
            AttributeSpec root = health( 0.0f, {} );
            for( uint32_t index = 0u; index < childCount; ++index )
            {
                root.children.push_back( AttributeSpec{ 0x1000u + index, 0x1000u + index, float( index ) } );
            }
            return root;
        }

        TEST( AttributeBuild, ATreeHoldsAsManyRecordsAsItsLinksReach )
        {
            // 512 records: the last child lies 511 records (32,704 bytes) from the root.
            AttributeTree largest( wideTree( AttributeTreeMaxRecords - 1u ) );
            largest.build();
            ASSERT_EQ( AttributeTreeMaxRecords, largest.size.recordCount );
            const Attribute& last = largest.records.back();
            EXPECT_EQ( &largest.root(), last.getParent() );
            EXPECT_EQ( &last, largest.root().getChild( AttributeTreeMaxRecords - 2u ) );
            // The last child is child number AttributeTreeMaxRecords - 2, and its value is that
            // index.
            EXPECT_FLOAT_EQ( float( AttributeTreeMaxRecords - 2u ), last.getValue() );

            // One more child makes 513 records. The last one would lie 512 x 64 = 32,768 bytes
            // out, one past what an int16_t link holds, and measuring refuses the tree.
            AttributeTree tooLarge( wideTree( AttributeTreeMaxRecords ) );
            AttributeTreeSize size = {};
            const char* pFault = nullptr;
            EXPECT_EQ( ErrorId_IncompatibleData, measureAttributeDescription( &size, tooLarge.description, &pFault ) );
        }

        // A root and a chain of maxima below it, each keeping its parent's percentage.
        AttributeSpec keepPercentageChain( uint32_t maxima, uint8_t flags = AttributeFlags_KeepPercentage )
        {
            // The deepest max is made first, without flags, and each pass wraps it as the only
            // child of the level above, down to level 1. Ids run from 0x801 at the top to 0x800 +
            // maxima at the bottom, and the root and levels 1 to maxima - 1 carry the flags.
            AttributeSpec deepest = AttributeSpec{ AttributeRoleMax, 0x800u + maxima, 100.0f };
            for( uint32_t level = maxima - 1u; level > 0u; --level )
            {
                deepest = AttributeSpec{ AttributeRoleMax, 0x800u + level, 100.0f, flags, { deepest } };
            }
            return health( 50.0f, { minChild( 0.0f ), deepest }, flags );
        }

        TEST( AttributeBuild, RefusesLongRunsOfMaximaThatKeepTheirPercentage )
        {
            AttributeTree longest( keepPercentageChain( AttributeMaxKeepPercentageRun ) );
            // build asserts that a run of exactly AttributeMaxKeepPercentageRun maxima is
            // accepted.
            longest.build();
            // Every level keeps 50%: doubling the deepest max doubles each level above it.
            longest[ 0x800u + AttributeMaxKeepPercentageRun ].setValue( 200.0f );
            // Each level holds 100 of a max of 100, so with the deepest at 200 every level follows
            // it to 200, and the root's 50 of 100 becomes 100 of 200.
            EXPECT_FLOAT_EQ( 100.0f, longest.root().getValue() );

            AttributeTree tooLong( keepPercentageChain( AttributeMaxKeepPercentageRun + 1u ) );
            AttributeTreeSize size = {};
            const char* pFault = nullptr;
            // One maximum more, and measuring refuses the chain.
            EXPECT_EQ( ErrorId_IncompatibleData, measureAttributeDescription( &size, tooLong.description, &pFault ) );

            // The same depth without the flag is no run at all.
            AttributeTree deep( keepPercentageChain( 20u, AttributeFlags_None ) );
            // build asserts that measuring accepts these 20 unflagged levels.
            deep.build();
        }

        // ---- applying and collecting values

        // root(a(a1), b) with flags: root 2, a 0, a1 2, b 8.
        AttributeSpec flaggedTree()
        {
            return AttributeSpec{
                0x10u,
                0x20u,
                0.0f,
                AttributeFlags_Send_To_Client,
                { AttributeSpec{ 0x11u,
                                 0x21u,
                                 1.0f,
                                 AttributeFlags_None,
                                 { AttributeSpec{ 0x12u, 0x22u, 2.0f, AttributeFlags_Send_To_Client } } },
                  AttributeSpec{ 0x13u, 0x23u, 3.0f, AttributeFlags_KeepPercentage } } };
        }

        // Reads each record's raw value in pre-order, without evaluating, so the vectors show
        // exactly what apply wrote.
        std::vector< float > valuesOf( const AttributeTree& tree )
        {
            std::vector< float > values;
            for( const Attribute& record : tree.records )
            {
                values.push_back( record.value );
            }
            return values;
        }

        TEST( AttributeApply, HandsValuesOutInPreOrderToTheAttributesThatPassTheFilter )
        {
            struct Case
            {
                const char* pWhat;
                std::vector< float > values;
                uint8_t mask;
                bool filter;
                std::vector< float > expected;
            };
            // A record passes when the filter is off, or when its flags share a bit with the mask.
            // Send_To_Client passes root and a1, and adding KeepPercentage passes b too. Values go
            // to the passing records in order, and the walk stops once every value is used.
            const Case cases[] = {
                { "no filter: all in order", { 10, 11, 12, 13 }, 0u, false, { 10, 11, 12, 13 } },
                { "no filter: stops when the values run out", { 10, 11 }, 0u, false, { 10, 11, 2, 3 } },
                { "filter: only flagged ones take values",
                  { 10, 12 },
                  AttributeFlags_Send_To_Client,
                  true,
                  { 10, 1, 12, 3 } },
                { "filter: stops after as many passed as there are values",
                  { 10 },
                  AttributeFlags_Send_To_Client,
                  true,
                  { 10, 1, 2, 3 } },
                { "filter with a mask of two bits",
                  { 10, 12, 13 },
                  AttributeFlags_Send_To_Client | AttributeFlags_KeepPercentage,
                  true,
                  { 10, 1, 12, 13 } },
                { "no values: nothing changes", {}, 0u, false, { 0, 1, 2, 3 } },
            };
            for( const Case& entry : cases )
            {
                SCOPED_TRACE( entry.pWhat );
                AttributeTree tree( flaggedTree() );
                tree.build();
                // The final false skips evaluation afterwards, so the values stand exactly as
                // applied.
                tree.root().applyTreeNoCollect( entry.values.data(), entry.values.size(), entry.mask, entry.filter,
                                                false );
                EXPECT_EQ( entry.expected, valuesOf( tree ) );
            }
        }

        TEST( AttributeApply, ANameListPicksEachValueByFullName )
        {
            AttributeTree tree( flaggedTree() );
            tree.build();
            const uint32_t names[] = { 0x23u, 0x99u, 0x21u };
            const float values[] = { 33.0f, 99.0f, 11.0f };
            // Three pass (root, a, a1); root and a1 are not listed and keep their values.
            tree.root().applyTree( values, names, 3u, 0u, false, false );
            // b is listed for 33, but three records have already passed, so the walk ends before
            // b.
            EXPECT_EQ( ( std::vector< float >{ 0, 11, 2, 3 } ), valuesOf( tree ) );
            // With the KeepPercentage filter only b passes, and its full name 0x23 is first in the
            // list, so it takes 33. 0x99 matches no record and is never used.
            tree.root().applyTree( values, names, 3u, AttributeFlags_KeepPercentage, true, false );
            EXPECT_EQ( ( std::vector< float >{ 0, 11, 2, 33 } ), valuesOf( tree ) );
        }

        TEST( AttributeApply, EvaluatesAfterwardsOnlyWhenAsked )
        {
            for( const bool evaluate : { false, true } )
            {
                AttributeTree tree( health( 0.0f, { baseChild( 10.0f ), maxChild( 100.0f ) } ) );
                tree.build();
                const float values[] = { 500.0f, 20.0f };  // health, then base
                tree.root().applyTreeNoCollect( values, 2u, 0u, false, evaluate );
                // Without evaluation health keeps the applied 500, even over its max of 100. With
                // evaluation it is re-derived from the applied base as 20 x 1 + 0 = 20.
                EXPECT_FLOAT_EQ( evaluate ? 20.0f : 500.0f, tree.root().getValue() ) << evaluate;
            }
        }

        TEST( AttributeCollect, CollectsInPreOrderWithAndWithoutNames )
        {
            AttributeTree tree( flaggedTree() );
            tree.build();
            float values[ 8 ] = {};
            uint32_t names[ 8 ] = {};
            // BoundedList holds the data, the count written so far and the capacity. The count is
            // reset to 0 before each later collect so it writes from the start.
            BoundedList< float > valueList = { values, 0u, 8u };
            BoundedList< uint32_t > nameList = { names, 0u, 8u };
            // With mask 0 and the filter off, every record is collected, with its value and its
            // full name.
            EXPECT_TRUE( collectAttributeTree( &valueList, &nameList, tree.root(), 0u, false ) );
            EXPECT_EQ( ( std::vector< float >{ 0, 1, 2, 3 } ),
                       std::vector< float >( values, values + valueList.count ) );
            EXPECT_EQ( ( std::vector< uint32_t >{ 0x20u, 0x21u, 0x22u, 0x23u } ),
                       std::vector< uint32_t >( names, names + nameList.count ) );

            // From a subtree, filtered, without names.
            valueList.count = 0u;
            EXPECT_TRUE(
                collectAttributeTree( &valueList, nullptr, tree.records[ 1 ], AttributeFlags_Send_To_Client, true ) );
            EXPECT_EQ( ( std::vector< float >{ 2 } ), std::vector< float >( values, values + valueList.count ) );

            // What collect gives, apply takes back in the same order.
            valueList.count = 0u;
            ASSERT_TRUE( collectAttributeTree( &valueList, nullptr, tree.root(), 0u, false ) );
            for( uint64_t index = 0u; index < valueList.count; ++index )
            {
                values[ index ] += 100.0f;
            }
            // The counts match, so applying the collected values writes each one back to the
            // record it came from.
            tree.root().applyTreeNoCollect( values, valueList.count, 0u, false, false );
            EXPECT_EQ( ( std::vector< float >{ 100, 101, 102, 103 } ), valuesOf( tree ) );
        }

        TEST( AttributeCollect, ArraysTooSmallGiveFalseFilledToTheirCapacity )
        {
            AttributeTree tree( flaggedTree() );
            tree.build();
            float values[ 4 ] = { -1, -1, -1, -1 };
            uint32_t names[ 4 ] = {};
            BoundedList< float > valueList = { values, 0u, 3u };
            BoundedList< uint32_t > nameList = { names, 0u, 3u };
            // With a capacity of 3 for four records, collect writes the first three, leaves
            // values[ 3 ] at -1 and returns false.
            EXPECT_FALSE( collectAttributeTree( &valueList, &nameList, tree.root(), 0u, false ) );
            EXPECT_EQ( 3u, valueList.count );
            EXPECT_EQ( 3u, nameList.count );
            EXPECT_EQ( ( std::vector< float >{ 0, 1, 2, -1 } ), std::vector< float >( values, values + 4 ) );
            EXPECT_EQ( ( std::vector< uint32_t >{ 0x20u, 0x21u, 0x22u } ),
                       std::vector< uint32_t >( names, names + 3 ) );

            // A names list smaller than the values list is full first.
            valueList = { values, 0u, 4u };
            nameList = { names, 0u, 1u };
            // The names list fills after one entry, so collect returns false even though the
            // values list still has room.
            EXPECT_FALSE( collectAttributeTree( &valueList, &nameList, tree.root(), 0u, false ) );
            EXPECT_EQ( 1u, nameList.count );

            // Exactly large enough is not too small.
            valueList = { values, 0u, 4u };
            // Four records into a capacity of four fill the list exactly, and collect returns
            // true.
            EXPECT_TRUE( collectAttributeTree( &valueList, nullptr, tree.root(), 0u, false ) );
        }
    }  // namespace
}  // namespace quor
