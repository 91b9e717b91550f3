/*
 * Tests attribute records against small fakes. FakeImpact builds an impact's record and link
 * arrays from AttributeSpec trees with the same measure-then-build pair the impact system uses.
 * FakeImpacts serves those impacts by id as an ImpactAttributeSource and records every id it is
 * asked for. The tests cover lookup by full name, initial values by pre-order position, and
 * copying values along a parent chain with include and exclude selection and warnings. They also
 * cover gathering root descriptions for a new, an inheriting or a rebuilt impact. Source and
 * target values differ throughout, so each assertion shows where a value came from.
 */
#include "attribute_test_trees.h"

#include "vx_impacts/sources/global/attribute_impact.h"

#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        using test::AttributeSpec;
        using test::AttributeTree;

        // Parent id of an impact with no parent. Nothing is stored under it, so the source's false
        // answer for it ends a copy's walk; the chain test expects it as the last id asked.
        constexpr uint32_t NoImpact = 0xffffffffu;
        using test::Health;
        using test::HealthMax;
        // Full name ids that need only differ from Health, HealthMax and each other.
        constexpr uint32_t Damage = 0x200u;
        constexpr uint32_t Level = 0x300u;

        // A Health root with one child in the max role holding HealthMax: two records and one
        // link, and getMax on the Health record leads to the HealthMax record.
        AttributeSpec healthTree( float value, float max )
        {
            return AttributeSpec{
                0x1u,    Health, value, AttributeFlags_None, { AttributeSpec{ AttributeRoleMax, HealthMax, max } },
                "health" };
        }
        // A childless root whose first two ids are both the full name; pDebugName is the name a
        // copy warning prints.
        AttributeSpec single( uint32_t fullNameId, float value, const char* pDebugName = nullptr )
        {
            return AttributeSpec{ fullNameId, fullNameId, value, AttributeFlags_None, {}, pDebugName };
        }

        // A live impact as the copy sees it: the records of its root descriptions, built back to back into one
        // array as the impact system lays them out, and its parent id.
        struct FakeImpact
        {
            // Reported as the parent id in the view; NoImpact ends a chain.
            uint32_t parentId = NoImpact;
            // unique_ptr keeps each tree at one address while the vector grows, because the build
            // list holds pointers to their descriptions and the built records refer back to them.
            std::vector< std::unique_ptr< AttributeTree > > trees;
            std::vector< Attribute > records;
            // Built records point into this array through pChildLinks, so neither vector may be
            // resized after the build.
            std::vector< int16_t > links;

            FakeImpact( uint32_t parent, const std::vector< AttributeSpec >& roots ) : parentId( parent )
            {
                std::vector< const AttributeDescription* > list;
                for( const AttributeSpec& root : roots )
                {
                    trees.push_back( std::make_unique< AttributeTree >( root ) );
                    list.push_back( &trees.back()->description );
                }
                AttributeTreeSize size = {};
                const char* pFault = nullptr;
                uint64_t faultIndex = 0u;
                // Measuring gives the record and link counts that size both arrays; a refused list
                // fails this expectation.
                EXPECT_EQ( ErrorId_Ok,
                           measureAttributeDescriptionList( &size, list.data(), list.size(), &pFault, &faultIndex ) );
                records.resize( size.recordCount );
                links.resize( size.linkCount );
                // Roots are laid back to back in list order, each tree's links after the previous
                // tree's.
                buildAttributeRecordList( records.data(), links.data(), list.data(), list.size() );
            }

            Attribute& operator[]( uint32_t fullNameId )
            {
                // Callers ask only for names the records hold: findAttribute answers null for
                // others, and the result is dereferenced.
                return *findAttribute( records.data(), records.size(), fullNameId );
            }
        };

        // Looks impacts up in live and logs each requested id in asked, misses included, so tests
        // can check the order and length of a walk.
        class FakeImpacts : public ImpactAttributeSource
        {
          public:
            std::map< uint32_t, FakeImpact* > live;
            // mutable because the lookup is const.
            mutable std::vector< uint32_t > asked;

            bool getImpactAttributes( ImpactAttributeView* pView, uint32_t impactId ) const override
            {
                asked.push_back( impactId );
                const auto found = live.find( impactId );
                if( found == live.end() )
                {
                    // An unknown id answers false and leaves the view as it was.
                    return false;
                }
                *pView = ImpactAttributeView{ found->second->records.data(), found->second->records.size(),
                                              found->second->parentId };
                return true;
            }
        };

        // ---- lookups

        TEST( ImpactAttributes, FindsTheFirstRecordWithTheFullNameInRecordOrder )
        {
            // Two roots carry Damage: the first in record order is found.
            FakeImpact impact( NoImpact,
                               { healthTree( 50.0f, 100.0f ), single( Damage, 1.0f ), single( Damage, 2.0f ) } );
            // Records: 0 Health, 1 HealthMax, 2 Damage at 1.0, 3 Damage at 2.0.
            Attribute* pRecords = impact.records.data();
            const uint64_t count = impact.records.size();

            EXPECT_EQ( &pRecords[ 0 ], findAttribute( pRecords, count, Health ) );
            EXPECT_EQ( &pRecords[ 1 ], findAttribute( pRecords, count, HealthMax ) );  // records below a root too
            EXPECT_EQ( &pRecords[ 2 ], findConstAttribute( pRecords, count, Damage ) );
            // Index 2, not 3: the first Damage in record order wins.
            EXPECT_EQ( 2, findAttributeIndex( pRecords, count, Damage ) );
            EXPECT_EQ( nullptr, findAttribute( pRecords, count, Level ) );
            EXPECT_EQ( nullptr, findConstAttribute( pRecords, count, Level ) );
            EXPECT_EQ( -1, findAttributeIndex( pRecords, count, Level ) );
            // A null array with count 0 finds nothing.
            EXPECT_EQ( nullptr, findAttribute( nullptr, 0u, Health ) );

            EXPECT_TRUE( hasAttribute( pRecords, count, Damage ) );
            EXPECT_FALSE( hasAttribute( pRecords, count, Level ) );
            // Only fullname is set; HealthMax, a record below a root, is found through it as well.
            AttributeDecleration declaration = {};
            declaration.fullname = HealthMax;
            EXPECT_TRUE( hasAttribute( pRecords, count, declaration ) );
            declaration.fullname = Level;
            EXPECT_FALSE( hasAttribute( pRecords, count, declaration ) );
        }

        TEST( ImpactAttributes, TheInitialValueOfAFullNameIsIndexedByItsPreOrderPosition )
        {
            // root 1 (a 2 (a1 3), b 4): b is fourth in pre-order.
            AttributeTree tree( AttributeSpec{
                0x10u,
                0x20u,
                1.0f,
                AttributeFlags_None,
                { AttributeSpec{ 0x11u, 0x21u, 2.0f, AttributeFlags_None, { AttributeSpec{ 0x12u, 0x22u, 3.0f } } },
                  AttributeSpec{ 0x13u, 0x23u, 4.0f } } } );
            struct Case
            {
                uint32_t fullNameId;
                bool found;
                float value;
            };
            // Pre-order runs 0x20, 0x21, 0x22, 0x23, matching values 1 to 4; 0x99 is in no record.
            const Case cases[] = { { 0x20u, true, 1.0f },
                                   { 0x21u, true, 2.0f },
                                   { 0x22u, true, 3.0f },
                                   { 0x23u, true, 4.0f },
                                   { 0x99u, false, 0.0f } };
            for( const Case& entry : cases )
            {
                // Starts at -1 so a miss can be seen to leave it unwritten.
                float value = -1.0f;
                EXPECT_EQ( entry.found, findInitialAttributeValue( &value, tree.description, entry.fullNameId ) )
                    << entry.fullNameId;
                EXPECT_FLOAT_EQ( entry.found ? entry.value : -1.0f, value ) << entry.fullNameId;
            }

            // Over an impact description's list: the first description that has it.
            AttributeTree other( single( 0x23u, 40.0f ) );
            // Descriptions by value, in order: 0x23 comes from other (40) before tree, and 0x22
            // only from tree (3).
            const AttributeDescription list[] = { other.description, tree.description };
            float value = 0.0f;
            EXPECT_TRUE( findInitialAttributeValue( &value, list, 2u, 0x23u ) );
            EXPECT_FLOAT_EQ( 40.0f, value );
            EXPECT_TRUE( findInitialAttributeValue( &value, list, 2u, 0x22u ) );
            EXPECT_FLOAT_EQ( 3.0f, value );

            // A description whose values run short gives nothing rather than reading past them.
            AttributeDescription shortened = tree.description;
            // Three values cover pre-order positions 0 to 2, so 0x23 at position 3 is refused.
            shortened.initialValues.count = 3u;
            EXPECT_FALSE( findInitialAttributeValue( &value, shortened, 0x23u ) );
        }

        // ---- copying values

        TEST( ImpactAttributeCopy, TheNearestImpactOfTheChainWins )
        {
            FakeImpacts impacts;
            // Chain: child 3, parent 2, grandparent 1, then NoImpact, each with a different
            // Health.
            FakeImpact grandparent( NoImpact, { healthTree( 10.0f, 100.0f ), single( Level, 7.0f ) } );
            FakeImpact parent( 1u, { healthTree( 20.0f, 100.0f ) } );
            FakeImpact child( 2u, { healthTree( 30.0f, 100.0f ) } );
            impacts.live = { { 1u, &grandparent }, { 2u, &parent }, { 3u, &child } };

            // Target values start at 0, so every copied value shows.
            FakeImpact target( NoImpact, { healthTree( 0.0f, 0.0f ), single( Level, 0.0f ) } );
            test::TraceRecorder traces;
            copyAttributeValues( target.records.data(), target.records.size(), 3u, impacts, AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 30.0f, target[ Health ].value );      // the child's, over its ancestors'
            EXPECT_FLOAT_EQ( 100.0f, target[ HealthMax ].value );  // records below roots are copied as well
            EXPECT_FLOAT_EQ( 7.0f, target[ Level ].value );        // only the grandparent has it
            // The walk asks each id from the source outwards, then the grandparent's parent
            // NoImpact, whose miss ends it.
            EXPECT_EQ( ( std::vector< uint32_t >{ 3u, 2u, 1u, NoImpact } ), impacts.asked );
            // Every source record finds a target record, so nothing is traced.
            EXPECT_TRUE( traces.all().empty() );
        }

        TEST( ImpactAttributeCopy, OnlyTheValueIsCopiedAndNothingIsEvaluated )
        {
            FakeImpacts impacts;
            FakeImpact source( NoImpact, { single( Health, 500.0f ) } );
            impacts.live = { { 5u, &source } };
            FakeImpact target( NoImpact, { healthTree( 10.0f, 100.0f ) } );
            // Taken before the copy: afterwards the same record carries the new value with its
            // full name and max link unchanged.
            Attribute* pTargetHealth = &target[ Health ];
            copyAttributeValues( target.records.data(), target.records.size(), 5u, impacts, AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 500.0f, pTargetHealth->value );  // above its max: not clamped
            EXPECT_EQ( uint32_t( Health ), pTargetHealth->fullNameId );
            EXPECT_EQ( &target[ HealthMax ], pTargetHealth->getMax() );
        }

        TEST( ImpactAttributeCopy, AtMostSixteenImpactsOfTheChainAreRead )
        {
            // A chain of 20: id 1 is the source, id n's parent is n + 1. Each carries Level = its id; only the
            // 17th carries Damage.
            FakeImpacts impacts;
            std::vector< std::unique_ptr< FakeImpact > > chain;
            for( uint32_t id = 1u; id <= 20u; ++id )
            {
                std::vector< AttributeSpec > roots = { single( Level, float( id ) ) };
                if( id == 17u )
                {
                    roots.push_back( single( Damage, 17.0f ) );
                }
                // Each impact's parent is the next id, so id 20 points at the absent 21.
                chain.push_back( std::make_unique< FakeImpact >( id + 1u, roots ) );
                impacts.live[ id ] = chain.back().get();
            }
            FakeImpact target( NoImpact, { single( Level, 0.0f ), single( Damage, 0.0f ) } );
            test::TraceRecorder traces;
            copyAttributeValues( target.records.data(), target.records.size(), 1u, impacts, AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 1.0f, target[ Level ].value );
            // Damage sits only on id 17, which is never read, so the target keeps 0.
            EXPECT_FLOAT_EQ( 0.0f, target[ Damage ].value );
            // Exactly AttributeCopyMaxChain ids are asked, starting at 1, and reaching the limit
            // ends the walk without a trace.
            EXPECT_EQ( AttributeCopyMaxChain, impacts.asked.size() );
            EXPECT_TRUE( traces.all().empty() );
        }

        TEST( ImpactAttributeCopy, AnInvalidSourceCopiesNothing )
        {
            FakeImpacts impacts;
            FakeImpact target( NoImpact, { single( Level, 4.0f ) } );
            // Neither an id the source does not hold nor NoImpact reaches any records; the target
            // keeps its 4.
            copyAttributeValues( target.records.data(), target.records.size(), 77u, impacts, AttributeCopyRequest{} );
            copyAttributeValues( target.records.data(), target.records.size(), NoImpact, impacts,
                                 AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 4.0f, target[ Level ].value );
        }

        TEST( ImpactAttributeCopy, IncludeAndExcludeListsChooseTheRecords )
        {
            FakeImpacts impacts;
            FakeImpact source( NoImpact,
                               { healthTree( 20.0f, 200.0f ), single( Level, 9.0f ), single( Damage, 3.0f ) } );
            impacts.live = { { 1u, &source } };

            AttributeDecleration excluded[ 2 ] = {};
            excluded[ 0 ].fullname = HealthMax;
            excluded[ 1 ].fullname = Damage;
            // Both include requests share this array; includedCount decides how many of its
            // entries count.
            const uint32_t included[] = { Level, Health };

            struct Case
            {
                const char* pWhat;
                AttributeCopyRequest request;
                float health, healthMax, level, damage;
            };
            AttributeCopyRequest includeLevel;
            includeLevel.selection.useIncludeList = true;
            includeLevel.selection.pIncludedFullNames = included;
            includeLevel.selection.includedCount = 1u;
            AttributeCopyRequest includeBoth = includeLevel;
            includeBoth.selection.includedCount = 2u;
            // useIncludeList with no names copies nothing, while the default request, with no
            // list, copies everything.
            AttributeCopyRequest emptyInclude;
            emptyInclude.selection.useIncludeList = true;
            AttributeCopyRequest exclude;
            exclude.selection.pExcluded = excluded;
            exclude.selection.excludedCount = 2u;
            // Target defaults are 1, 10, 1 and 1. Naming Health copies Health but not HealthMax
            // below it, and excluding HealthMax still copies Health.
            const Case cases[] = {
                { "everything", AttributeCopyRequest{}, 20.0f, 200.0f, 9.0f, 3.0f },
                { "include Level", includeLevel, 1.0f, 10.0f, 9.0f, 1.0f },
                { "include Level and Health", includeBoth, 20.0f, 10.0f, 9.0f, 1.0f },
                { "an empty include list", emptyInclude, 1.0f, 10.0f, 1.0f, 1.0f },
                { "exclude HealthMax and Damage", exclude, 20.0f, 10.0f, 9.0f, 1.0f },
            };
            for( const Case& entry : cases )
            {
                SCOPED_TRACE( entry.pWhat );
                // A fresh target per case, so no case sees another's copies.
                FakeImpact target( NoImpact,
                                   { healthTree( 1.0f, 10.0f ), single( Level, 1.0f ), single( Damage, 1.0f ) } );
                copyAttributeValues( target.records.data(), target.records.size(), 1u, impacts, entry.request );
                EXPECT_FLOAT_EQ( entry.health, target[ Health ].value );
                EXPECT_FLOAT_EQ( entry.healthMax, target[ HealthMax ].value );
                EXPECT_FLOAT_EQ( entry.level, target[ Level ].value );
                EXPECT_FLOAT_EQ( entry.damage, target[ Damage ].value );
            }
        }

        TEST( ImpactAttributeCopy, AMissingTargetIsReportedAndTheCopyGoesOn )
        {
            FakeImpacts impacts;
            // 0xabcd has no debug name, and neither it nor Damage exists in the target.
            FakeImpact source( NoImpact,
                               { single( Damage, 3.0f, "damage" ), single( 0xabcdu, 1.0f ), single( Level, 9.0f ) } );
            impacts.live = { { 1u, &source } };
            FakeImpact target( NoImpact, { single( Level, 0.0f ) } );

            test::TraceRecorder traces;
            copyAttributeValues( target.records.data(), target.records.size(), 1u, impacts, AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 9.0f, target[ Level ].value );
            // One warning per source record without a target, in record order: the debug name or
            // 'Unknown Attribute', then the full name as eight hex digits. Level, after both, is
            // still copied.
            EXPECT_EQ(
                ( std::vector< std::string >{
                    "[ImpactSystem] copyAttributeValues could not copy Attribute 'damage 0x00000200'.\n",
                    "[ImpactSystem] copyAttributeValues could not copy Attribute 'Unknown Attribute 0x0000abcd'.\n" } ),
                traces.all() );
            // Logged at warning level.
            EXPECT_TRUE( traces.contains(
                TraceLevel_Warning,
                "[ImpactSystem] copyAttributeValues could not copy Attribute 'damage 0x00000200'.\n" ) );
        }

        TEST( ImpactAttributeCopy, WithATableTheWarningsAreRateLimited )
        {
            FakeImpacts impacts;
            FakeImpact source( NoImpact, { single( Damage, 3.0f, "damage" ) } );
            impacts.live = { { 1u, &source } };
            FakeImpact target( NoImpact, { single( Level, 0.0f ) } );

            // With pWarnings set, a repeated warning within the table's interval is traced once.
            RateLimitedWarnings warnings = {};
            warnings.pTag = "[ImpactSystem]";
            AttributeCopyRequest request;
            request.pWarnings = &warnings;
            test::TraceRecorder traces;
            for( uint32_t repeat = 0u; repeat < 50u; ++repeat )
            {
                request.now = repeat;  // all within one interval
                copyAttributeValues( target.records.data(), target.records.size(), 1u, impacts, request );
            }
            // Fifty failing copies, one trace.
            EXPECT_EQ( 1u, traces.all().size() );
        }

        // ---- gathering the root descriptions of a new impact

        std::vector< uint32_t > rootNames( const AttributeDescriptionList& list )
        {
            // Full names of the list's root descriptions, in list order.
            std::vector< uint32_t > names;
            for( uint64_t index = 0u; index < list.count; ++index )
            {
                names.push_back( list.pEntries[ index ]->attribute.fullname );
            }
            return names;
        }

        TEST( ImpactAttributeGather, ListsAndBuildsTheRootsOfAnImpactBackToBack )
        {
            FakeImpact impact( NoImpact, { healthTree( 50.0f, 100.0f ), single( Level, 3.0f ),
                                           AttributeSpec{ Damage,
                                                          Damage,
                                                          1.0f,
                                                          AttributeFlags_None,
                                                          { single( 0x201u, 2.0f ), single( 0x202u, 3.0f ) } } } );
            // Records: Health, HealthMax, Level, Damage, 0x201, 0x202; links: one for Health's max
            // and two for Damage's children.
            ASSERT_EQ( 6u, impact.records.size() );
            ASSERT_EQ( 3u, impact.links.size() );
            // Each tree's links follow the previous tree's, relative to its own records.
            EXPECT_EQ( &impact.records[ 1 ], impact.records[ 0 ].getMax() );
            // Damage's links start at index 1, after the Health tree's one link.
            EXPECT_EQ( &impact.links[ 1 ], impact.records[ 3 ].pChildLinks );
            EXPECT_EQ( &impact.records[ 5 ], impact.records[ 3 ].getChild( 1u ) );
            EXPECT_EQ( &impact.records[ 3 ], impact.records[ 5 ].getParent() );
            // A record below a root reaches the root's description.
            EXPECT_EQ( impact.records[ 3 ].pDescription, impact.records[ 5 ].getRootDescription() );

            const AttributeDescription* entries[ 3 ] = {};
            AttributeDescriptionList list = { entries, 0u, 3u };
            // Roots come out in record order, as the same description objects the impact was built
            // from.
            EXPECT_TRUE( gatherRootAttributeDescriptions( &list, impact.records.data(), impact.records.size() ) );
            EXPECT_EQ( ( std::vector< uint32_t >{ Health, Level, Damage } ), rootNames( list ) );
            EXPECT_EQ( &impact.trees[ 2 ]->description, entries[ 2 ] );
            // Room for two of the three roots: false.
            list = { entries, 0u, 2u };
            EXPECT_FALSE( gatherRootAttributeDescriptions( &list, impact.records.data(), impact.records.size() ) );
        }

        TEST( ImpactAttributeGather, AListWithARefusedDescriptionNamesIt )
        {
            AttributeTree good( single( Level, 1.0f ) );
            AttributeTree broken( healthTree( 1.0f, 2.0f ) );
            // The Health tree has two attributes but one initial value, so measuring refuses it.
            broken.description.initialValues.count = 1u;
            const AttributeDescription* list[] = { &good.description, &broken.description };
            // Sizes start at 9 to show that a refusal sets recordCount back to 0.
            AttributeTreeSize size = { 9u, 9u };
            const char* pFault = nullptr;
            uint64_t faultIndex = 0u;
            EXPECT_EQ( ErrorId_IncompatibleData,
                       measureAttributeDescriptionList( &size, list, 2u, &pFault, &faultIndex ) );
            // faultIndex is the refused description's position in the list, and pFault is set.
            EXPECT_EQ( 1u, faultIndex );
            EXPECT_NE( nullptr, pFault );
            EXPECT_EQ( 0u, size.recordCount );
        }

        TEST( ImpactAttributeGather, AChildInheritsTheRootsOfItsChainNearestFirst )
        {
            FakeImpacts impacts;
            // Chain: parent 2 (a Health tree and Level), then grandparent 1 (Level, Damage,
            // 0x400).
            FakeImpact grandparent( NoImpact,
                                    { single( Level, 1.0f ), single( Damage, 1.0f ), single( 0x400u, 1.0f ) } );
            FakeImpact parent( 1u, { healthTree( 5.0f, 10.0f ), single( Level, 2.0f ) } );
            impacts.live = { { 1u, &grandparent }, { 2u, &parent } };
            // The new impact's own description, placed first in each list.
            AttributeTree own( healthTree( 1.0f, 1.0f ) );

            const AttributeDecleration* pNone = nullptr;
            AttributeDecleration leaveOut[ 1 ] = {};
            leaveOut[ 0 ].fullname = Damage;
            const uint32_t only[] = { Damage, Health };
            struct Case
            {
                const char* pWhat;
                AttributeSelection selection;
                std::vector< uint32_t > expected;
                const AttributeDescription* pLevelFrom;
            };
            AttributeSelection all;
            // A selection with an explicitly null exclude list lets everything through.
            all.pExcluded = pNone;
            AttributeSelection withoutDamage;
            withoutDamage.pExcluded = leaveOut;
            withoutDamage.excludedCount = 1u;
            AttributeSelection named;
            named.useIncludeList = true;
            named.pIncludedFullNames = only;
            named.includedCount = 2u;
            const Case cases[] = {
                // The own description's Health holds; the parent's Level is nearer than the grandparent's.
                { "all", all, { Health, Level, Damage, 0x400u }, &parent.trees[ 1 ]->description },
                { "leave Damage out", withoutDamage, { Health, Level, 0x400u }, &parent.trees[ 1 ]->description },
                { "only the named", named, { Health, Damage }, nullptr },
            };
            // The own Health keeps the parent's Health out; in the named case only Damage and
            // Health pass, and that Health is the own one.
            for( const Case& entry : cases )
            {
                SCOPED_TRACE( entry.pWhat );
                const AttributeDescription* entries[ 8 ] = {};
                AttributeDescriptionList list = { entries, 0u, 8u };
                list.append( &own.description );
                EXPECT_TRUE( gatherInheritedAttributeDescriptions( &list, 2u, impacts, entry.selection ) );
                EXPECT_EQ( entry.expected, rootNames( list ) );
                EXPECT_EQ( &own.description, entries[ 0 ] );
                if( entry.pLevelFrom != nullptr )
                {
                    // Level at position 1 is the parent's description object, not the
                    // grandparent's.
                    EXPECT_EQ( entry.pLevelFrom, entries[ 1 ] );
                }
            }

            const AttributeDescription* entries[ 2 ] = {};
            AttributeDescriptionList full = { entries, 0u, 2u };
            // Four roots needed and room for two: false.
            EXPECT_FALSE( gatherInheritedAttributeDescriptions( &full, 2u, impacts, all ) );
            // Even with room, an unknown parent id answers false.
            AttributeDescriptionList list = { entries, 0u, 2u };
            EXPECT_FALSE( gatherInheritedAttributeDescriptions( &list, 99u, impacts, all ) );  // no such parent
        }

        TEST( ImpactAttributeGather, ARebuildAddsOnlyWhatTheImpactLacks )
        {
            FakeImpact impact( NoImpact, { healthTree( 5.0f, 10.0f ) } );
            // HealthMax is an attribute below a root: a description whose root is named so is not added.
            AttributeTree alreadyThere( single( HealthMax, 1.0f ) );
            AttributeTree level( single( Level, 1.0f ) );
            AttributeTree damage( single( Damage, 1.0f ) );
            // Held by value; the list takes pointers into this array.
            const AttributeDescription added[] = { alreadyThere.description, level.description, damage.description };

            const AttributeDescription* entries[ 4 ] = {};
            AttributeDescriptionList list = { entries, 0u, 4u };
            EXPECT_TRUE(
                gatherAttributeDescriptionsToAdd( &list, impact.records.data(), impact.records.size(), added, 3u ) );
            EXPECT_EQ( ( std::vector< uint32_t >{ Health, Level, Damage } ), rootNames( list ) );
            EXPECT_EQ( &impact.trees[ 0 ]->description, entries[ 0 ] );
            EXPECT_EQ( &added[ 1 ], entries[ 1 ] );

            // Room for two of the three: false.
            list = { entries, 0u, 2u };
            EXPECT_FALSE(
                gatherAttributeDescriptionsToAdd( &list, impact.records.data(), impact.records.size(), added, 3u ) );
        }
    }  // namespace
}  // namespace quor
