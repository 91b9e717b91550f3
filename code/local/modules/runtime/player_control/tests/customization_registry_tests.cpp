/*
 * Tests the customization registry against a scripted loader, whose loads succeed, stay pending,
 * fail or are refused according to flags each test sets, so time-driven behaviour can be stepped
 * one update at a time. RegistryWorld builds tables of colours, textures, effect packages and
 * classes, creates the registry over them with that loader, and on destruction expects releaseAll
 * to succeed before calling destroy. Tests acquire and release entries and call update with a
 * frame time in nanoseconds. They then read back the load queue, the unload list, single entries,
 * and the loader's record of started and released resource ids. A successful poll sets a colour's
 * red value from its resource id, so every loaded colour can be traced back to the resource it
 * came from.
 */
#include "player_control/sources/global/customization_registry.h"

#include "testsupport/sources/global/test_allocator.h"
#include "testsupport/sources/global/trace_recorder.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace quor
{
    namespace
    {
        // Frame times passed to update are in nanoseconds, so update( 250u * Millisecond )
        // advances the registry's clocks by 250 ms.
        constexpr uint64_t Millisecond = 1000000u;

        // A loaded resource as the resource system hands it out: a holder of the record.
        struct Holder
        {
            // Points at the CustomizationColor stored in the loader's colors map; releaseResource
            // follows it to recover the resource id.
            const void* pData;
        };

        // Loads finish when the test says so; each resource is a colour whose red value is its resource id / 1000.
        class ScriptedLoader final : public CustomizationResourceLoader
        {
          public:
            // One per accepted startLoad, heap-allocated and owned by the loader; its address is
            // the opaque request handle the registry later passes to pollLoad and cancelLoad.
            struct Request
            {
                ResourceReference reference;
                // Set by cancelLoad; a canceled request fails on every later poll, even with
                // finishLoads set.
                bool canceled = false;
            };
            // A std::map keeps each element's address fixed while other ids are inserted, so the
            // pointers handed to the registry stay valid across loads.
            std::map< uint32_t, CustomizationColor > colors;  // by resource id
            std::map< uint32_t, Holder > holders;
            // Every request ever accepted, in start order, freed only by the destructor, so a test
            // can still inspect requests.back() after the registry has given it up.
            std::vector< Request* > requests;
            // Resource id of each accepted start, restarts included; refused starts are not
            // recorded here.
            std::vector< uint32_t > started;
            std::vector< uint32_t > released;
            bool finishLoads = false;
            bool failLoads = false;
            bool refuseStarts = false;
            std::set< uint32_t > broken;  // resource ids whose loads always fail
            // Counts every call to startLoad, refused ones included, unlike started.
            uint32_t startCalls = 0u;

            ~ScriptedLoader()
            {
                for( Request* pRequest : requests )
                {
                    delete pRequest;
                }
            }
            void* startLoad( ResourceReference reference, const char** ppError ) override
            {
                ++startCalls;
                // A refused start reports an error and returns no request, so the registry has
                // nothing to poll and must try the start again later.
                if( refuseStarts )
                {
                    *ppError = "refused";
                    return nullptr;
                }
                started.push_back( reference.resourceId );
                requests.push_back( new Request{ reference } );
                return requests.back();
            }
            Poll pollLoad( void* pRequest, const void** ppResource, const char** ppError ) override
            {
                Request* pLoad = static_cast< Request* >( pRequest );
                // Failure is checked before finishLoads, so a canceled, failing or broken request
                // fails even while loads are set to finish.
                if( pLoad->canceled || failLoads || broken.count( pLoad->reference.resourceId ) != 0u )
                {
                    *ppError = "broken";
                    return Poll_Failed;
                }
                if( !finishLoads )
                {
                    return Poll_Pending;
                }
                // Creates the colour on its first successful load; red is the id divided by 1000,
                // so resource 6 gives 0.006.
                CustomizationColor& color = colors[ pLoad->reference.resourceId ];
                color.red = float( pLoad->reference.resourceId ) / 1000.0f;
                holders[ pLoad->reference.resourceId ].pData = &color;
                *ppResource = &holders[ pLoad->reference.resourceId ];
                return Poll_Loaded;
            }
            void cancelLoad( void* pRequest ) override { static_cast< Request* >( pRequest )->canceled = true; }
            bool releaseResource( const void* pResource ) override
            {
                const CustomizationColor* pColor =
                    static_cast< const CustomizationColor* >( static_cast< const Holder* >( pResource )->pData );
                // Inverts red = id / 1000 with rounding: 0.006f * 1000 is 6 give or take float
                // error, and adding 0.5 before truncation yields 6.
                released.push_back( uint32_t( pColor->red * 1000.0f + 0.5f ) );
                return true;
            }
        };

        // The registry is declared last, so it is built after, and destroyed before, the tables,
        // loader and allocator it points at.
        struct RegistryWorld
        {
            test::RecordingAllocator allocator;
            std::vector< CustomizationElementResourceLink > colors;
            std::vector< CustomizationElementResourceLink > textures;
            std::vector< CustomizationElementResourceLink > effects;
            std::vector< CustomizationElementResourceLink > classes;
            CharacterCustomizationRegistryData data{};
            ScriptedLoader loader;
            PlayerCustomizationRegistry registry;

            // Colours with CRCs 100 + n (listed backwards), resource id 1 + n.
            explicit RegistryWorld( uint32_t colorCount = 4u, bool preloadColors = false )
            {
                // The condition tests index and then decrements it, visiting colorCount - 1 down
                // to 0; with 4 colours the CRCs run 103, 102, 101, 100 with resource ids 4, 3, 2,
                // 1.
                for( uint32_t index = colorCount; index-- > 0u; )
                {
                    // The second value of a link is a further CRC that findEntryIndex also maps to
                    // the entry: the first test finds texture CRC 10 through 7777.
                    colors.push_back( { 100u + index, 0u, { 1u + index, CustomizationColorResourceType } } );
                }
                // Listed out of CRC order; after sorting the textures are 10, 20, 30 at indexes 0,
                // 1, 2.
                textures = { { 30u, 0u, { 500u, 1u } }, { 10u, 7777u, { 501u, 1u } }, { 20u, 0u, { 502u, 1u } } };
                effects = { { 9u, 0u, { 600u, 2u } }, { 3u, 8888u, { 601u, 2u } } };
                classes = { { 0x33u, 0u, { 700u, CharacterClassResourceType } }, { 0x11u, 0u, { 701u, CharacterClassResourceType } } };
                // These spans point into the vectors' storage, so the vectors must not grow once
                // the registry is created.
                data.customizationColors = { colors.data(), uint32_t( colors.size() ) };
                data.customizationTextures = { textures.data(), uint32_t( textures.size() ) };
                data.effectPackages = { effects.data(), uint32_t( effects.size() ) };
                data.characterClasses = { classes.data(), uint32_t( classes.size() ) };
                CustomizationRegistryParameters parameters;
                parameters.pData = &data;
                parameters.preloadColors = preloadColors;
                // With preloadColors set, the registry takes its own reference to every colour at
                // creation, which the later tests read back through setReleased and releaseAll.
                EXPECT_TRUE( registry.create( &allocator, parameters, &loader ) );
            }
            ~RegistryWorld()
            {
                // Runs even in tests that left references or pending loads, so releaseAll must
                // give back whatever is still held.
                EXPECT_TRUE( registry.releaseAll() );
                registry.destroy();
            }
        };
    }  // namespace

    TEST( CustomizationRegistry, LookupsGoBySortedIndexAndOldSaveGameCrcsStillFindTheirEntry )
    {
        RegistryWorld world;
        // Sorted by CRC, except the effect packages, which keep their order.
        EXPECT_EQ( world.registry.getEntryCrc( 0u, CharacterCustomizationKind_Color ), 100u );
        EXPECT_EQ( world.registry.getEntryCrc( 3u, CharacterCustomizationKind_Color ), 103u );
        // Index 4 is past the four colours, and kind 9 is not a kind at all; both answer 0.
        EXPECT_EQ( world.registry.getEntryCrc( 4u, CharacterCustomizationKind_Color ), 0u );
        EXPECT_EQ( world.registry.getEntryCrc( 0u, CharacterCustomizationKind_Texture ), 10u );
        EXPECT_EQ( world.registry.getEntryCrc( 0u, CharacterCustomizationKind_EffectPackage ), 9u );
        // Classes sort to 0x11 at index 0 and 0x33 at index 1.
        EXPECT_EQ( world.registry.getEntryCrc( 1u, CharacterCustomizationKind_Class ), 0x33u );
        EXPECT_EQ( world.registry.getEntryCrc( 0u, 9u ), 0u );

        EXPECT_EQ( world.registry.findEntryIndex( 102u, CharacterCustomizationKind_Color ), 2u );
        // 7777 is the second CRC of texture 10, which sorts to index 0.
        EXPECT_EQ( world.registry.findEntryIndex( 7777u, CharacterCustomizationKind_Texture ), 0u );
        EXPECT_EQ( world.registry.findEntryIndex( 20u, CharacterCustomizationKind_Texture ), 1u );
        // 8888 is the second CRC of effect package 3, which stays at index 1 because effect
        // packages keep their listed order.
        EXPECT_EQ( world.registry.findEntryIndex( 8888u, CharacterCustomizationKind_EffectPackage ), 1u );

        test::TraceRecorder traces;
        // A missing CRC answers index 0, which also names a real entry, so callers cannot tell a
        // miss from the first entry by the index alone.
        EXPECT_EQ( world.registry.findEntryIndex( 55u, CharacterCustomizationKind_Class ), 0u );
        EXPECT_EQ( world.registry.findEntryIndex( 56u, CharacterCustomizationKind_Class ), 0u );  // held back
        EXPECT_EQ( world.registry.findEntryIndex( 55u, CharacterCustomizationKind_Color ), 0u );
        // Two class misses and one colour miss yield one class line and one colour line.
        EXPECT_EQ( traces.withPrefix( "COULD NOT FIND" ),
                   ( std::vector< std::string >{ "COULD NOT FIND CLASS IN REGISTRY\n",
                                                 "COULD NOT FIND COLOR IN REGISTRY\n" } ) );
    }

    TEST( CustomizationRegistry, AcquiredElementsLoadAtMost51PerUpdateAndStayUntilTenSecondsUnreferenced )
    {
        // Sixty colours, CRC 100 to 159, more than the 51 loads one update starts.
        RegistryWorld world( 60u );
        for( uint32_t index = 0u; index < 60u; ++index )
        {
            world.registry.acquire( CharacterCustomizationKind_Color, 100u + index );
        }
        world.registry.acquire( CharacterCustomizationKind_Color, 100u );  // a second reference queues nothing
        EXPECT_EQ( world.registry.getLoadQueue().count, 60u );
        // Starts the first 51 queued loads; they stay pending because finishLoads is still false.
        world.registry.update( Millisecond );
        EXPECT_EQ( world.loader.started.size(), 51u );
        world.loader.finishLoads = true;
        // The 51 pending loads now finish, but this update starts nothing new, leaving 9 queued.
        world.registry.update( Millisecond );
        EXPECT_EQ( world.loader.started.size(), 51u );  // the visits went to the 51 at the head again
        EXPECT_EQ( world.registry.getLoadQueue().count, 9u );
        // The last 9 start and finish within this single update, emptying the queue.
        world.registry.update( Millisecond );
        EXPECT_EQ( world.loader.started.size(), 60u );
        EXPECT_EQ( world.registry.getLoadQueue().count, 0u );
        ASSERT_NE( world.registry.getColor( 105u ), nullptr );
        // Colour 105 has resource id 6, so its red is 6 / 1000.
        EXPECT_FLOAT_EQ( world.registry.getColor( 105u )->red, 0.006f );

        // Released and taken again within the delay: never unloaded.
        world.registry.release( CharacterCustomizationKind_Color, 105u );
        // Releasing the last reference does not unload at once; the entry waits on the unload
        // list.
        EXPECT_EQ( world.registry.getUnloadList().count, 1u );
        for( uint32_t step = 0u; step < 39u; ++step )
        {
            world.registry.update( 250u * Millisecond );  // 9,750 ms
        }
        // Taking the entry back within the delay removes it from the unload list, and since its
        // resource is still loaded, nothing is queued.
        world.registry.acquire( CharacterCustomizationKind_Color, 105u );
        EXPECT_EQ( world.registry.getUnloadList().count, 0u );
        EXPECT_EQ( world.registry.getLoadQueue().count, 0u );  // still loaded: nothing to queue
        world.registry.update( 250u * Millisecond );
        EXPECT_TRUE( world.loader.released.empty() );

        // The frame's time counts at least 1 ms and at most 250 ms.
        world.registry.release( CharacterCustomizationKind_Color, 105u );
        world.registry.update( 100u );  // less than a millisecond
        // Sorted index 5 is CRC 105; a 100 ns frame still advances its timer by the minimum of 1
        // ms.
        EXPECT_EQ( world.registry.getEntry( CharacterCustomizationKind_Color, 5u )->unloadTimerMs, 1u );
        world.registry.update( 60000u * Millisecond );
        // A 60 s frame is capped at 250 ms, so the timer goes from 1 to 251.
        EXPECT_EQ( world.registry.getEntry( CharacterCustomizationKind_Color, 5u )->unloadTimerMs, 251u );
        for( uint32_t step = 0u; step < 38u; ++step )
        {
            world.registry.update( 250u * Millisecond );  // 9,751 ms
        }
        EXPECT_TRUE( world.loader.released.empty() );
        // 9,751 + 249 reaches exactly 10,000 ms, which unloads resource 6 and clears the colour.
        world.registry.update( 249u * Millisecond );  // 10,000 ms
        EXPECT_EQ( world.loader.released, std::vector< uint32_t >{ 6u } );
        EXPECT_EQ( world.registry.getColor( 105u ), nullptr );
        EXPECT_EQ( world.registry.getUnloadList().count, 0u );
        // The remaining 59 references go back at release all.
        world.registry.release( CharacterCustomizationKind_Color, 100u );
        world.registry.release( CharacterCustomizationKind_Color, 100u );
    }

    TEST( CustomizationRegistry, LoadErrorsAreRetriedAndAPendingLoadOfAReleasedElementIsCanceled )
    {
        RegistryWorld world;
        test::TraceRecorder traces;
        world.loader.refuseStarts = true;
        world.registry.acquire( CharacterCustomizationKind_Class, 0x11u );
        // Class 0x11 is resource 701, 0x2bd, whose start is refused and traced.
        world.registry.update( Millisecond );
        EXPECT_EQ( traces.withPrefix( "Could not start" ),
                   std::vector< std::string >{ "Could not start load resource 0x000002bd! error='refused'\n" } );
        world.loader.refuseStarts = false;
        world.loader.failLoads = true;
        // After its one-second wait the start succeeds but the poll fails within the same update,
        // and the entry stays queued.
        world.registry.update( 1000u * Millisecond );  // after its wait of a second
        EXPECT_EQ( traces.withPrefix( "Could not load" ),
                   std::vector< std::string >{ "Could not load resource 0x000002bd ! error='broken'\n" } );
        EXPECT_EQ( world.registry.getLoadQueue().count, 1u );
        world.loader.failLoads = false;
        // The second failure doubles the wait to two seconds; this start is accepted and stays
        // pending, and since the refused start was never recorded, started holds two ids.
        world.registry.update( 2000u * Millisecond );  // started again after two seconds, pending
        EXPECT_EQ( world.loader.started.size(), 2u );

        // Released while its load is pending: the load is canceled once the delay is over, nothing is kept.
        world.registry.release( CharacterCustomizationKind_Class, 0x11u );
        EXPECT_EQ( world.registry.getLoadQueue().count, 0u );
        EXPECT_EQ( world.registry.getUnloadList().count, 1u );
        // 40 steps of 250 ms reach the 10,000 ms delay.
        for( uint32_t step = 0u; step < 40u; ++step )
        {
            world.registry.update( 250u * Millisecond );
        }
        // The pending request is canceled rather than polled further, and the entry's request is
        // cleared.
        EXPECT_TRUE( world.loader.requests.back()->canceled );
        EXPECT_EQ( world.registry.getUnloadList().count, 0u );
        EXPECT_EQ( world.registry.getEntry( CharacterCustomizationKind_Class, 0u )->pRequest, nullptr );
    }

    TEST( CustomizationRegistry, AFailingLoadIsAskedAgainAfterAWaitThatDoublesUpToAMinute )
    {
        // A load that cannot start and one that fails once started wait alike.
        for( const bool refuse : { true, false } )
        {
            RegistryWorld world;
            world.loader.refuseStarts = refuse;
            world.loader.failLoads = !refuse;
            world.registry.acquire( CharacterCustomizationKind_Class, 0x11u );
            world.registry.update( Millisecond );
            // Counts startLoad calls, so refused starts count as tries.
            uint32_t tries = 1u;
            EXPECT_EQ( world.loader.startCalls, tries );
            // Each wait (1, 2, 4, ... s, then a minute) holds to the millisecond.
            for( const uint64_t waitMs : { 1000u, 2000u, 4000u, 8000u, 16000u, 32000u, 60000u, 60000u } )
            {
                // One millisecond short of the wait: no new try yet.
                world.registry.update( ( waitMs - 1u ) * Millisecond );
                EXPECT_EQ( world.loader.startCalls, tries ) << refuse << " " << waitMs;
                // The missing millisecond completes the wait and the registry tries again.
                world.registry.update( Millisecond );
                EXPECT_EQ( world.loader.startCalls, ++tries ) << refuse << " " << waitMs;
            }
            // After nine failures the class is still queued, waiting a minute between tries.
            EXPECT_EQ( world.registry.getLoadQueue().count, 1u );

            // A waiting entry uses up none of the 51 visits: a colour queued behind it loads at once.
            world.loader.refuseStarts = false;
            world.loader.failLoads = false;
            world.loader.finishLoads = true;
            // Queued behind the class that is still waiting.
            world.registry.acquire( CharacterCustomizationKind_Color, 101u );
            world.registry.update( Millisecond );
            EXPECT_NE( world.registry.getColor( 101u ), nullptr );
            // The one extra start is the colour's; the waiting class is not tried again during
            // this update.
            EXPECT_EQ( world.loader.startCalls, tries + 1u );

            // The next try after the wait loads it, and its count of failures starts over.
            world.registry.update( 60000u * Millisecond );
            EXPECT_EQ( world.registry.getLoadQueue().count, 0u );
            EXPECT_NE( world.registry.getClass( 0x11u ), nullptr );
            // Sorted index 0 is class 0x11; a successful load resets its failure count.
            EXPECT_EQ( world.registry.getEntry( CharacterCustomizationKind_Class, 0u )->failedLoads, 0u );
        }
    }

    TEST( CustomizationRegistry, AColourThatFailsToLoadDoesNotHoldTheNearestColourBack )
    {
        // Three preloaded colours, CRC 100 to 102, with resource ids 1 to 3 and reds 0.001 to
        // 0.003.
        RegistryWorld world( 3u, true );
        world.loader.broken = { 2u };  // colour 101, red 0.002
        // Nothing is loaded before the first update, so no colour can be named.
        EXPECT_EQ( world.registry.findNearestColor( 0.0021f, 0.0f, 0.0f ), 0u );
        world.loader.finishLoads = true;
        world.registry.update( Millisecond );
        ASSERT_EQ( world.registry.getLoadQueue().count, 1u );  // waits for its next try, maybe for ever
        EXPECT_EQ( world.registry.getColor( 101u ), nullptr );
        // The nearest of the colours there are.
        EXPECT_EQ( world.registry.findNearestColor( 0.0021f, 0.0f, 0.0f ), 102u );
        // 0.001 lies 0.0006 away against 0.0014 for 0.003, so CRC 100 wins.
        EXPECT_EQ( world.registry.findNearestColor( 0.0016f, 0.0f, 0.0f ), 100u );
        // Its next try fails too: still answered.
        world.registry.update( 60000u * Millisecond );
        EXPECT_EQ( world.registry.findNearestColor( 0.0021f, 0.0f, 0.0f ), 102u );
    }

    TEST( CustomizationRegistry, PreloadedColoursAnswerTheNearestColourAndReleaseAllGivesEverythingBack )
    {
        RegistryWorld world( 3u, true );
        // Before they load no colour can be named: not the first, not the nearest of those loaded so far.
        EXPECT_EQ( world.registry.findNearestColor( 0.003f, 0.0f, 0.0f ), 0u );
        world.loader.finishLoads = true;
        world.registry.update( Millisecond );
        // An exact red match to resource 3, CRC 102.
        EXPECT_EQ( world.registry.findNearestColor( 0.003f, 0.0f, 0.0f ), 102u );  // red 0.003
        EXPECT_EQ( world.registry.findNearestColor( 0.0021f, 0.0f, 0.0f ), 101u );
        // Nothing within 3 of the sum of differences: the first colour.
        EXPECT_EQ( world.registry.findNearestColor( 1.0f, 1.0f, 1.0f ), 102u );
        // Every sum of differences exceeds 3 here, so the first colour by sorted index, CRC 100,
        // is answered.
        EXPECT_EQ( world.registry.findNearestColor( 2.0f, 2.0f, 2.0f ), 100u );

        // The registry's own references: released by the flag, taken again by it.
        world.registry.setReleased( CharacterCustomizationKind_Color, 101u, true );
        EXPECT_EQ( world.registry.getUnloadList().count, 1u );
        world.registry.setReleased( CharacterCustomizationKind_Color, 101u, true );  // no change
        // Setting the flag twice releases only once, so the count stays at 0 instead of
        // underflowing.
        EXPECT_EQ( world.registry.getEntry( CharacterCustomizationKind_Color, 1u )->referenceCount, 0u );
        world.registry.setReleased( CharacterCustomizationKind_Color, 101u, false );
        // Clearing the flag takes the registry's reference back.
        EXPECT_EQ( world.registry.getEntry( CharacterCustomizationKind_Color, 1u )->referenceCount, 1u );

        // Gives every reference back and unloads all three colours at once, without waiting out
        // the 10 s delay; the world's destructor calls it again and expects success.
        EXPECT_TRUE( world.registry.releaseAll() );
        EXPECT_EQ( world.loader.released.size(), 3u );
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            EXPECT_EQ( world.registry.getColorByIndex( index ), nullptr );
            EXPECT_EQ( world.registry.getEntry( CharacterCustomizationKind_Color, index )->referenceCount, 0u );
        }
        EXPECT_EQ( world.registry.getUnloadList().count, 0u );
    }
}  // namespace quor
