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

        constexpr uint32_t NoImpact = 0xffffffffu;
        using test::Health;
        using test::HealthMax;
        constexpr uint32_t Damage = 0x200u;
        constexpr uint32_t Level = 0x300u;

        AttributeSpec healthTree( float value, float max )
        {
            return AttributeSpec{ 0x1u, Health, value, AttributeFlags_None,
                                  { AttributeSpec{ AttributeRoleMax, HealthMax, max } }, "health" };
        }
        AttributeSpec single( uint32_t fullNameId, float value, const char* pDebugName = nullptr )
        {
            return AttributeSpec{ fullNameId, fullNameId, value, AttributeFlags_None, {}, pDebugName };
        }

        // A live impact as the copy sees it: the records of its root descriptions, built back to back into one
        // array as the impact system lays them out, and its parent id.
        struct FakeImpact
        {
            uint32_t parentId = NoImpact;
            std::vector< std::unique_ptr< AttributeTree > > trees;
            std::vector< Attribute > records;
            std::vector< int16_t > links;

            FakeImpact( uint32_t parent, const std::vector< AttributeSpec >& roots ) : parentId( parent )
            {
                uint32_t recordCount = 0u;
                uint32_t linkCount = 0u;
                for( const AttributeSpec& root : roots )
                {
                    trees.push_back( std::make_unique< AttributeTree >( root ) );
                    const char* pFault = nullptr;
                    AttributeTreeSize size = {};
                    EXPECT_EQ( ErrorId_Ok, measureAttributeDescription( &size, trees.back()->description, &pFault ) );
                    recordCount += size.recordCount;
                    linkCount += size.linkCount;
                }
                records.resize( recordCount );
                links.resize( linkCount );
                Attribute* pRecord = records.data();
                int16_t* pLink = links.data();
                for( const auto& pTree : trees )
                {
                    AttributeTreeSize size = {};
                    const char* pFault = nullptr;
                    measureAttributeDescription( &size, pTree->description, &pFault );
                    buildAttributeRecords( pRecord, pLink, pTree->description );
                    pRecord += size.recordCount;
                    pLink += size.linkCount;
                }
            }

            Attribute& operator[]( uint32_t fullNameId ) { return *findAttribute( records.data(), records.size(), fullNameId ); }
        };

        class FakeImpacts : public ImpactAttributeSource
        {
          public:
            std::map< uint32_t, FakeImpact* > live;
            mutable std::vector< uint32_t > asked;

            bool getImpactAttributes( ImpactAttributeView* pView, uint32_t impactId ) const override
            {
                asked.push_back( impactId );
                const auto found = live.find( impactId );
                if( found == live.end() )
                {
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
            FakeImpact impact( NoImpact, { healthTree( 50.0f, 100.0f ), single( Damage, 1.0f ), single( Damage, 2.0f ) } );
            Attribute* pRecords = impact.records.data();
            const uint64_t count = impact.records.size();

            EXPECT_EQ( &pRecords[ 0 ], findAttribute( pRecords, count, Health ) );
            EXPECT_EQ( &pRecords[ 1 ], findAttribute( pRecords, count, HealthMax ) );  // records below a root too
            EXPECT_EQ( &pRecords[ 2 ], findConstAttribute( pRecords, count, Damage ) );
            EXPECT_EQ( 2, findAttributeIndex( pRecords, count, Damage ) );
            EXPECT_EQ( nullptr, findAttribute( pRecords, count, Level ) );
            EXPECT_EQ( nullptr, findConstAttribute( pRecords, count, Level ) );
            EXPECT_EQ( -1, findAttributeIndex( pRecords, count, Level ) );
            EXPECT_EQ( nullptr, findAttribute( nullptr, 0u, Health ) );

            EXPECT_TRUE( hasAttribute( pRecords, count, Damage ) );
            EXPECT_FALSE( hasAttribute( pRecords, count, Level ) );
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
                0x10u, 0x20u, 1.0f, AttributeFlags_None,
                { AttributeSpec{ 0x11u, 0x21u, 2.0f, AttributeFlags_None, { AttributeSpec{ 0x12u, 0x22u, 3.0f } } },
                  AttributeSpec{ 0x13u, 0x23u, 4.0f } } } );
            struct Case
            {
                uint32_t fullNameId;
                bool found;
                float value;
            };
            const Case cases[] = { { 0x20u, true, 1.0f }, { 0x21u, true, 2.0f }, { 0x22u, true, 3.0f },
                                   { 0x23u, true, 4.0f }, { 0x99u, false, 0.0f } };
            for( const Case& entry : cases )
            {
                float value = -1.0f;
                EXPECT_EQ( entry.found, findInitialAttributeValue( &value, tree.description, entry.fullNameId ) )
                    << entry.fullNameId;
                EXPECT_FLOAT_EQ( entry.found ? entry.value : -1.0f, value ) << entry.fullNameId;
            }

            // Over an impact description's list: the first description that has it.
            AttributeTree other( single( 0x23u, 40.0f ) );
            const AttributeDescription list[] = { other.description, tree.description };
            float value = 0.0f;
            EXPECT_TRUE( findInitialAttributeValue( &value, list, 2u, 0x23u ) );
            EXPECT_FLOAT_EQ( 40.0f, value );
            EXPECT_TRUE( findInitialAttributeValue( &value, list, 2u, 0x22u ) );
            EXPECT_FLOAT_EQ( 3.0f, value );

            // A description whose values run short gives nothing rather than reading past them.
            AttributeDescription shortened = tree.description;
            shortened.initialValues.count = 3u;
            EXPECT_FALSE( findInitialAttributeValue( &value, shortened, 0x23u ) );
        }

        // ---- copying values

        TEST( ImpactAttributeCopy, TheNearestImpactOfTheChainWins )
        {
            FakeImpacts impacts;
            FakeImpact grandparent( NoImpact, { healthTree( 10.0f, 100.0f ), single( Level, 7.0f ) } );
            FakeImpact parent( 1u, { healthTree( 20.0f, 100.0f ) } );
            FakeImpact child( 2u, { healthTree( 30.0f, 100.0f ) } );
            impacts.live = { { 1u, &grandparent }, { 2u, &parent }, { 3u, &child } };

            FakeImpact target( NoImpact, { healthTree( 0.0f, 0.0f ), single( Level, 0.0f ) } );
            test::TraceRecorder traces;
            copyAttributeValues( target.records.data(), target.records.size(), 3u, impacts, AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 30.0f, target[ Health ].value );     // the child's, over its ancestors'
            EXPECT_FLOAT_EQ( 100.0f, target[ HealthMax ].value );  // records below roots are copied as well
            EXPECT_FLOAT_EQ( 7.0f, target[ Level ].value );       // only the grandparent has it
            EXPECT_EQ( ( std::vector< uint32_t >{ 3u, 2u, 1u, NoImpact } ), impacts.asked );
            EXPECT_TRUE( traces.all().empty() );
        }

        TEST( ImpactAttributeCopy, OnlyTheValueIsCopiedAndNothingIsEvaluated )
        {
            FakeImpacts impacts;
            FakeImpact source( NoImpact, { single( Health, 500.0f ) } );
            impacts.live = { { 5u, &source } };
            FakeImpact target( NoImpact, { healthTree( 10.0f, 100.0f ) } );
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
                chain.push_back( std::make_unique< FakeImpact >( id + 1u, roots ) );
                impacts.live[ id ] = chain.back().get();
            }
            FakeImpact target( NoImpact, { single( Level, 0.0f ), single( Damage, 0.0f ) } );
            test::TraceRecorder traces;
            copyAttributeValues( target.records.data(), target.records.size(), 1u, impacts, AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 1.0f, target[ Level ].value );
            EXPECT_FLOAT_EQ( 0.0f, target[ Damage ].value );
            EXPECT_EQ( AttributeCopyMaxChain, impacts.asked.size() );
            EXPECT_TRUE( traces.all().empty() );
        }

        TEST( ImpactAttributeCopy, AnInvalidSourceCopiesNothing )
        {
            FakeImpacts impacts;
            FakeImpact target( NoImpact, { single( Level, 4.0f ) } );
            copyAttributeValues( target.records.data(), target.records.size(), 77u, impacts, AttributeCopyRequest{} );
            copyAttributeValues( target.records.data(), target.records.size(), NoImpact, impacts, AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 4.0f, target[ Level ].value );
        }

        TEST( ImpactAttributeCopy, IncludeAndExcludeListsChooseTheRecords )
        {
            FakeImpacts impacts;
            FakeImpact source( NoImpact, { healthTree( 20.0f, 200.0f ), single( Level, 9.0f ), single( Damage, 3.0f ) } );
            impacts.live = { { 1u, &source } };

            AttributeDecleration excluded[ 2 ] = {};
            excluded[ 0 ].fullname = HealthMax;
            excluded[ 1 ].fullname = Damage;
            const uint32_t included[] = { Level, Health };

            struct Case
            {
                const char* pWhat;
                AttributeCopyRequest request;
                float health, healthMax, level, damage;
            };
            AttributeCopyRequest includeLevel;
            includeLevel.useIncludeList = true;
            includeLevel.pIncludedFullNames = included;
            includeLevel.includedCount = 1u;
            AttributeCopyRequest includeBoth = includeLevel;
            includeBoth.includedCount = 2u;
            AttributeCopyRequest emptyInclude;
            emptyInclude.useIncludeList = true;
            AttributeCopyRequest exclude;
            exclude.pExcluded = excluded;
            exclude.excludedCount = 2u;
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
                FakeImpact target( NoImpact, { healthTree( 1.0f, 10.0f ), single( Level, 1.0f ), single( Damage, 1.0f ) } );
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
            FakeImpact source( NoImpact, { single( Damage, 3.0f, "damage" ), single( 0xabcdu, 1.0f ), single( Level, 9.0f ) } );
            impacts.live = { { 1u, &source } };
            FakeImpact target( NoImpact, { single( Level, 0.0f ) } );

            test::TraceRecorder traces;
            copyAttributeValues( target.records.data(), target.records.size(), 1u, impacts, AttributeCopyRequest{} );
            EXPECT_FLOAT_EQ( 9.0f, target[ Level ].value );
            EXPECT_EQ( ( std::vector< std::string >{
                           "[ImpactSystem] copyAttributeValues could not copy Attribute 'damage 0x00000200'.\n",
                           "[ImpactSystem] copyAttributeValues could not copy Attribute 'Unknown Attribute 0x0000abcd'.\n" } ),
                       traces.all() );
            EXPECT_TRUE( traces.contains( TraceLevel_Warning,
                                          "[ImpactSystem] copyAttributeValues could not copy Attribute 'damage 0x00000200'.\n" ) );
        }

        TEST( ImpactAttributeCopy, WithATableTheWarningsAreRateLimited )
        {
            FakeImpacts impacts;
            FakeImpact source( NoImpact, { single( Damage, 3.0f, "damage" ) } );
            impacts.live = { { 1u, &source } };
            FakeImpact target( NoImpact, { single( Level, 0.0f ) } );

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
            EXPECT_EQ( 1u, traces.all().size() );
        }
    }  // namespace
}  // namespace quor
