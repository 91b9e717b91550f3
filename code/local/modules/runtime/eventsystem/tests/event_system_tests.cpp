/*
 * Tests the event system itself. It registers one box per event type, each with a record capacity
 * and a listener capacity. Posts take a record from the box and append it to the pending list that
 * all types share, and dispatchEvents delivers pending records to the box's listeners. A post
 * fails without touching box or list when the type has no box, when the box is blocked or full, or
 * when the 1024-entry pending list is full. Delivered records keep their slot until the next
 * dispatch, which releases those with a reference count of 0 and advances the slot's handle
 * generation.
 */
#include "eventsystem_testsupport/sources/global/event_test_support.h"

#include "testsupport/sources/global/test_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quor
{
    using test::captureOutput;
    using test::EventSystemFixture;
    using test::makeGameplayEvent;
    using test::RecordingHandler;

    namespace
    {
        // Fixture that registers all island types in its constructor, so each test starts with the
        // 32 island boxes.
        struct IslandEventSystem : EventSystemFixture
        {
            IslandEventSystem() { EXPECT_TRUE( registerIslandEventTypes( &system ) ); }
        };

        // Reads a box slot's link entry, which holds its previous/next neighbours and its current
        // handle; slots index pLinks directly.
        const EventSlotLink& linkOf( const EventBox* pBox, uint16_t slot )
        {
            return pBox->pLinks[ slot ];
        }
    }  // namespace

    TEST( EventSystem, IslandRegistersThirtyTwoBoxesWithTheirCapacities )
    {
        struct Case
        {
            uint32_t type;
            uint16_t events;
            uint64_t listeners;
        };
        // In registration order.
        const Case cases[] = {
            { 0x00008e19u, 256u, 256u }, { 0x5b8f14b1u, 256u, 256u },  { 0x1cd59fdcu, 256u, 256u },
            { 0x393c9125u, 256u, 256u }, { 0xfa242b45u, 256u, 4096u }, { 0xb718f28cu, 256u, 1024u },
            { 0xe317205fu, 256u, 256u }, { 0x6fc03cf0u, 256u, 256u },  { 0x373594a7u, 256u, 256u },
            { 0xd8f0a149u, 256u, 256u }, { 0x46aa2316u, 256u, 256u },  { 0x756b8c61u, 256u, 256u },
            { 0xb2b18b60u, 256u, 256u }, { 0xbb708493u, 256u, 256u },  { 0x810951f4u, 256u, 256u },
            { 0xd5623ff7u, 256u, 256u }, { 0x8b9e0bbbu, 256u, 256u },  { 0x1044de65u, 256u, 8u },
            { 0xd13043ffu, 256u, 256u }, { 0x8a992babu, 256u, 256u },  { 0x9701ba8fu, 256u, 256u },
            { 0x81f1ab9cu, 256u, 256u }, { 0xe0c6e0c6u, 256u, 256u },  { 0xeb0d9923u, 256u, 256u },
            { 0x8d7d9a7du, 256u, 256u }, { 0x70a663adu, 16u, 256u },   { 0xb4d28388u, 8u, 8u },
            { 0x45909229u, 256u, 256u }, { 0xe9d36f82u, 256u, 256u },
            // Item-use feedback, the beam and the hit display.
            { 0xf668feacu, 256u, 256u }, { 0xa867ca7du, 256u, 256u }, { 0x496fd637u, 256u, 256u },
        };
        // Most boxes take 256 records and 256 listeners. The gameplay box (0xfa242b45) takes 4096
        // listeners, and a few boxes are smaller in records or listeners.
        IslandEventSystem fixture;
        ASSERT_EQ( fixture.system.boxes.count, 32u );
        for( uint64_t index = 0u; index < 32u; ++index )
        {
            SCOPED_TRACE( index );
            // boxes.ppEntries keeps the registration order, so box i must match case i.
            const EventBox* pBox = fixture.system.boxes.ppEntries[ index ];
            EXPECT_EQ( pBox->type, cases[ index ].type );
            EXPECT_EQ( pBox->getCapacity(), cases[ index ].events );
            EXPECT_EQ( pBox->listenerCapacity, cases[ index ].listeners );
            EXPECT_EQ( fixture.system.findEventType( cases[ index ].type ), pBox );
        }
        // A hash that was never registered finds no box.
        EXPECT_EQ( fixture.system.findEventType( 0x12345678u ), nullptr );
    }

    TEST( EventSystem, RecordsKeepThePayloadBehindTheHeaderAtItsAlignment )
    {
        IslandEventSystem fixture;
        EventHeader* pGameplay = nullptr;
        ASSERT_TRUE( fixture.system.postGameplayEvent( &pGameplay, "Reward" ) );
        // The gameplay payload starts 40 bytes after its header and the spawn payload 48 bytes
        // after its header, because each payload is placed at its own alignment.
        EXPECT_EQ( static_cast< uint8_t* >( pGameplay->pData ) - reinterpret_cast< uint8_t* >( pGameplay ), 40 );
        EXPECT_EQ( pGameplay->dataSize, sizeof( GameplayEventData ) );
        EXPECT_EQ( pGameplay->type, GameplayEventData::SignatureCrc );
        // A fresh record has a reference count of 1; it reads 0 once the record has been
        // delivered.
        EXPECT_EQ( pGameplay->referenceCount, 1u );
        EXPECT_STREQ( pGameplay->pSourceName, "Reward" );
        EventHeader* pSpawn = nullptr;
        ASSERT_TRUE( fixture.system.postSpawnEvent( &pSpawn, nullptr ) );
        EXPECT_EQ( static_cast< uint8_t* >( pSpawn->pData ) - reinterpret_cast< uint8_t* >( pSpawn ), 48 );
        // A null source name is stored as the EVENT_OF_UNKNOWN_SOURCE string.
        EXPECT_STREQ( pSpawn->pSourceName, "EVENT_OF_UNKNOWN_SOURCE" );
        // Posts of different types go to the one pending list in post order.
        EXPECT_EQ( fixture.system.pending.count, 2u );
        EXPECT_EQ( fixture.system.pending.ppEntries[ 0 ], pGameplay );
        EXPECT_EQ( fixture.system.pending.ppEntries[ 1 ], pSpawn );
    }

    TEST( EventSystem, DeliveredRecordsCountAgainstTheBoxUntilTheNextDispatch )
    {
        struct Case
        {
            uint32_t type;
            uint64_t capacity;
        };
        // These three boxes have different record capacities; each must accept exactly its
        // capacity of posts per dispatch cycle.
        const Case cases[] = { { GameplayEventData::SignatureCrc, 256u },
                               { CreditsChangedEventData::SignatureCrc, 8u },
                               { TradeItemEventData::SignatureCrc, 16u } };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.type );
            IslandEventSystem fixture;
            RecordingHandler handler( { c.type } );
            fixture.system.addHandler( &handler );
            EventHeader* pHeader = nullptr;
            for( uint64_t index = 0u; index < c.capacity; ++index )
            {
                ASSERT_TRUE( fixture.system.postEvent( &pHeader, c.type, "Test" ) );
            }
            // The post beyond capacity fails because the box has no free record left.
            EXPECT_FALSE( fixture.system.postEvent( &pHeader, c.type, "Test" ) );
            EXPECT_EQ( fixture.system.dispatchEvents(), c.capacity );
            // Delivered, but their records stay taken until the next dispatch begins.
            EXPECT_FALSE( fixture.system.postEvent( &pHeader, c.type, "Test" ) );
            // This second dispatch releases the delivered records but has nothing pending, so it
            // makes no calls; afterwards the box accepts a full capacity again.
            EXPECT_EQ( fixture.system.dispatchEvents(), 0u );
            for( uint64_t index = 0u; index < c.capacity; ++index )
            {
                ASSERT_TRUE( fixture.system.postEvent( &pHeader, c.type, "Test" ) );
            }
            fixture.system.removeListener( &handler );
        }
    }

    TEST( EventSystem, ThePendingListHoldsOneThousandTwentyFourEventsOfAnyTypes )
    {
        IslandEventSystem fixture;
        const uint32_t types[] = { ContactEventData::SignatureCrc, HitEventData::SignatureCrc,
                                   MissEventData::SignatureCrc, SpawnEventData::SignatureCrc,
                                   DestroyEventData::SignatureCrc };
        EventHeader* pHeader = nullptr;
        for( uint64_t index = 0u; index < 1024u; ++index )
        {
            // Cycling five types keeps each box near 205 records, below its 256-record capacity,
            // so only the 1024-entry pending list limits these posts.
            ASSERT_TRUE( fixture.system.postEvent( &pHeader, types[ index % 5u ], "Test" ) );
        }
        EventBox* pPlace = fixture.system.findEventType( PlaceEventData::SignatureCrc );
        pHeader = nullptr;
        EXPECT_FALSE( fixture.system.postPlaceEvent( &pHeader, "Test" ) );
        EXPECT_EQ( pHeader, nullptr );
        // The full pending list is checked first: the box gave no record.
        EXPECT_EQ( pPlace->usedHead, PoolHandleNone );
        // freeHead still at 0 and an empty used list show that the Place box handed out no record.
        EXPECT_EQ( pPlace->freeHead, 0u );
    }

    // A poster that must not stop half-way asks for room for all its posts first: the records left in the box (none
    // while it is blocked) and the entries left in the pending list, which posts of every type share.
    TEST( EventSystem, RoomForSeveralPostsCountsTheFreeRecordsAndThePendingEntries )
    {
        IslandEventSystem fixture;
        EventSystem& system = fixture.system;
        EventHeader* pHeader = nullptr;
        // The credits box holds eight records: after five posts three are left.
        for( uint32_t index = 0u; index < 5u; ++index )
        {
            ASSERT_TRUE( system.postEvent( &pHeader, CreditsChangedEventData::SignatureCrc, "Test" ) );
        }
        EXPECT_TRUE( system.hasRoomFor< CreditsChangedEventData >( 3u ) );
        EXPECT_FALSE( system.hasRoomFor< CreditsChangedEventData >( 4u ) );
        // hasRoomFor without a count asks for room for one post.
        EXPECT_TRUE( system.hasRoomFor< CreditsChangedEventData >() );
        // An unregistered type never has room.
        EXPECT_FALSE( system.hasRoomFor( 0x0badf00du, 1u ) );
        EventBox* pBox = system.findEventType( CreditsChangedEventData::SignatureCrc );
        // A blocked box reports no room even while it has free records.
        pBox->blocked = true;
        EXPECT_FALSE( system.hasRoomFor< CreditsChangedEventData >( 1u ) );
        pBox->blocked = false;

        // The pending list has 1024 entries; with two left, two posts fit and three do not, whatever their box says.
        const uint32_t types[] = { ContactEventData::SignatureCrc, HitEventData::SignatureCrc,
                                   MissEventData::SignatureCrc, SpawnEventData::SignatureCrc };
        // Posts 5 to 1021 bring the pending list to 1022 of its 1024 entries, spread over four
        // types so that no box fills.
        for( uint32_t index = 5u; index < 1022u; ++index )
        {
            ASSERT_TRUE( system.postEvent( &pHeader, types[ index % 4u ], "Test" ) );
        }
        EXPECT_TRUE( system.hasPendingRoom( 2u ) );
        EXPECT_FALSE( system.hasPendingRoom( 3u ) );
        // The credits box still has three free records, yet only two posts fit, because hasRoomFor
        // also counts the pending entries.
        EXPECT_TRUE( system.hasRoomFor< CreditsChangedEventData >( 2u ) );
        EXPECT_FALSE( system.hasRoomFor< CreditsChangedEventData >( 3u ) );
        // clearPendingEvents empties the list.
        system.clearPendingEvents();
        EXPECT_TRUE( system.hasPendingRoom( 1024u ) );
    }

    TEST( EventSystem, PostsFailInOrderWithoutTouchingTheBox )
    {
        IslandEventSystem fixture;
        EventHeader* pHeader = nullptr;
        // An unknown type is refused before anything else is checked.
        EXPECT_FALSE( fixture.system.postEvent( &pHeader, 0x0badf00du, "Test" ) );

        EventBox* pBox = fixture.system.findEventType( MarkAsDirtyForSaveEventData::SignatureCrc );
        // Blocking the box makes the post fail before a record is taken: no used record, no
        // pending entry, and pHeader left null.
        pBox->blocked = true;
        EXPECT_FALSE( fixture.system.postMarkAsDirtyForSaveEvent( &pHeader, "Test" ) );
        EXPECT_EQ( pBox->usedHead, PoolHandleNone );
        EXPECT_EQ( fixture.system.pending.count, 0u );
        EXPECT_EQ( pHeader, nullptr );
        pBox->blocked = false;
        EXPECT_TRUE( fixture.system.postMarkAsDirtyForSaveEvent( &pHeader, "Test" ) );
        EXPECT_NE( pHeader, nullptr );
    }

    TEST( EventSystem, TheUsedListIsHeadInserted )
    {
        IslandEventSystem fixture;
        EventBox* pBox = fixture.system.findEventType( GameplayEventData::SignatureCrc );
        for( uint32_t index = 0u; index < 3u; ++index )
        {
            ASSERT_TRUE( fixture.post( makeGameplayEvent( index ) ) );
        }
        // Three posts take slots 0, 1 and 2 from the free list. Each goes to the head of the used
        // list, so the used list runs 2, 1, 0, and the free list now starts at slot 3.
        EXPECT_EQ( pBox->usedHead, 2u );
        EXPECT_EQ( pBox->usedTail, 0u );
        EXPECT_EQ( linkOf( pBox, 2u ).next, 1u );
        EXPECT_EQ( linkOf( pBox, 2u ).previous, PoolHandleNone );
        EXPECT_EQ( linkOf( pBox, 1u ).next, 0u );
        EXPECT_EQ( linkOf( pBox, 1u ).previous, 2u );
        EXPECT_EQ( linkOf( pBox, 0u ).next, PoolHandleNone );
        EXPECT_EQ( linkOf( pBox, 0u ).previous, 1u );
        EXPECT_EQ( pBox->freeHead, 3u );
        EXPECT_EQ( linkOf( pBox, 3u ).previous, PoolHandleNone );

        // Releasing the middle record links its neighbours and puts it at the front of the free list.
        fixture.system.dispatchEvents();
        // The first dispatch delivered all three records. Setting a reference count of 1 on slots
        // 0 and 2 keeps them through the next dispatch, which therefore releases only slot 1.
        static_cast< EventHeader* >( pBox->getRecord( 0u ) )->referenceCount = 1u;
        static_cast< EventHeader* >( pBox->getRecord( 2u ) )->referenceCount = 1u;
        fixture.system.dispatchEvents();
        EXPECT_EQ( pBox->usedHead, 2u );
        EXPECT_EQ( pBox->usedTail, 0u );
        EXPECT_EQ( linkOf( pBox, 2u ).next, 0u );
        EXPECT_EQ( linkOf( pBox, 0u ).previous, 2u );
        // Slot 1 now heads the free list and links forward to slot 3, the previous free head.
        EXPECT_EQ( pBox->freeHead, 1u );
        EXPECT_EQ( linkOf( pBox, 1u ).next, 3u );
        EXPECT_EQ( linkOf( pBox, 3u ).previous, 1u );
        // The counts go back to 0 so these slots can be released later.
        pBox->getRecord( 0u )->referenceCount = 0u;
        pBox->getRecord( 2u )->referenceCount = 0u;
    }

    TEST( EventSystem, HandleGenerationsRunFromZeroToSixtyTwo )
    {
        EventSystemFixture fixture;
        // One record and no listeners: every post reuses slot 0, so its handle shows each
        // generation in turn.
        ASSERT_TRUE( fixture.system.registerEventType< GameplayEventData >( 1u, 0u ) );
        EventBox* pBox = fixture.system.findEventType( GameplayEventData::SignatureCrc );
        EXPECT_EQ( linkOf( pBox, 0u ).handle, 0xfc00u );
        std::vector< uint16_t > posted;
        for( int life = 0; life < 40; ++life )
        {
            EventHeader* pHeader = nullptr;
            ASSERT_TRUE( fixture.system.postGameplayEvent( &pHeader, "Test" ) );
            EXPECT_EQ( pHeader->handle, linkOf( pBox, 0u ).handle );
            // The generation is read at posting time; a post and a release each advance it once.
            posted.push_back( getPoolHandleGeneration( pHeader->handle ) );
            fixture.system.dispatchEvents();  // releases the previous life, delivers this one
            fixture.system.dispatchEvents();  // releases this one
        }
        // Two steps per life: generations 0, 2, ..., 62, then the release after 62 gives 0 and the next post 1.
        for( int life = 0; life < 32; ++life )
        {
            EXPECT_EQ( posted[ life ], 2 * life );
        }
        EXPECT_EQ( posted[ 32 ], 1 );
        EXPECT_EQ( posted[ 33 ], 3 );
        fixture.system.unregisterEventType< GameplayEventData >();
    }

    TEST( EventSystem, ChainsOfPostsStopAfterTenPassesAndTheRestWaits )
    {
        IslandEventSystem fixture;
        RecordingHandler handler( { GameplayEventData::SignatureCrc } );
        // The handler posts an event with type + 1 from inside its own call, so each dispatch pass
        // leaves one new pending event.
        handler.onHandle = [ & ]( const EventHeader* pEvent )
        {
            const GameplayEventData* pData = static_cast< const GameplayEventData* >( pEvent->pData );
            EXPECT_TRUE( fixture.post( makeGameplayEvent( pData->type + 1u ) ) );
        };
        fixture.system.addHandler( &handler );
        ASSERT_TRUE( fixture.post( makeGameplayEvent( 0u ) ) );
        // dispatchEvents runs at most ten passes: events 0 to 9 are delivered and event 10 is left
        // pending.
        EXPECT_EQ( fixture.system.dispatchEvents(), 10u );
        ASSERT_EQ( handler.received.size(), 10u );
        EXPECT_EQ( static_cast< const GameplayEventData* >( handler.received[ 9 ]->pData )->type, 9u );
        ASSERT_EQ( fixture.system.pending.count, 1u );
        EXPECT_EQ( static_cast< const GameplayEventData* >( fixture.system.pending.ppEntries[ 0 ]->pData )->type, 10u );
        // The dispatching flag is cleared when dispatchEvents returns, even when it stopped with
        // events left over.
        EXPECT_FALSE( fixture.system.dispatching );

        handler.onHandle = nullptr;
        // With the handler no longer posting, the next dispatch delivers the leftover event 10.
        EXPECT_EQ( fixture.system.dispatchEvents(), 1u );
        EXPECT_EQ( static_cast< const GameplayEventData* >( handler.received[ 10 ]->pData )->type, 10u );
        fixture.system.removeListener( &handler );
    }

    TEST( EventSystem, DeliveredRecordsStayReadableUntilTheNextDispatch )
    {
        IslandEventSystem fixture;
        RecordingHandler handler( { GameplayEventData::SignatureCrc } );
        fixture.system.addHandler( &handler );
        ASSERT_TRUE( fixture.post( makeGameplayEvent( 0x1234u ) ) );
        fixture.system.dispatchEvents();
        ASSERT_EQ( handler.received.size(), 1u );
        const EventHeader* pKept = handler.received[ 0 ];
        // After delivery the reference count is 0, but the payload stays readable until the next
        // dispatch.
        EXPECT_EQ( pKept->referenceCount, 0u );
        EXPECT_EQ( static_cast< const GameplayEventData* >( pKept->pData )->type, 0x1234u );
        // The handle is kept so it can be compared with the slot's handle after the release.
        const PoolHandle handle = pKept->handle;
        fixture.system.dispatchEvents();
        // Released: the slot's handle moved on, so the kept one is stale.
        EventBox* pBox = fixture.system.findEventType( GameplayEventData::SignatureCrc );
        // getPoolHandleSlot gives the slot index that the kept handle names; the slot now carries
        // a newer handle.
        EXPECT_NE( linkOf( pBox, getPoolHandleSlot( handle ) ).handle, handle );
        fixture.system.removeListener( &handler );
    }

    TEST( EventSystem, HandlersRemovedDuringDispatchAreNotCalledAgainAndTheirEntriesGoWhenReached )
    {
        IslandEventSystem fixture;
        RecordingHandler first( { ContactEventData::SignatureCrc } );
        RecordingHandler second( { ContactEventData::SignatureCrc } );
        RecordingHandler third( { ContactEventData::SignatureCrc } );
        fixture.system.addHandler( &first );
        fixture.system.addHandler( &second );
        fixture.system.addHandler( &third );
        // The first removes itself and the second at its first event.
        first.onHandle = [ & ]( const EventHeader* )
        {
            fixture.system.removeListener( &first );
            fixture.system.removeListener( &second );
        };
        // A removal inside a handler leaves a null entry in the listener list instead of shifting
        // it; a walk drops a null entry when it reaches it.
        EventBox* pBox = fixture.system.findEventType( ContactEventData::SignatureCrc );
        ASSERT_TRUE( fixture.post( ContactEventData{} ) );
        ASSERT_TRUE( fixture.post( ContactEventData{} ) );
        EXPECT_EQ( fixture.system.dispatchEvents(), 3u );  // first once, third twice
        EXPECT_EQ( first.received.size(), 1u );
        // second was removed before its turn in the first walk, so it is never called.
        EXPECT_EQ( second.received.size(), 0u );
        EXPECT_EQ( third.received.size(), 2u );
        EXPECT_EQ( first.pEventSystem, nullptr );
        // The first event's walk reached the second's null entry and removed it; the first's own entry went in the
        // second event's walk.
        ASSERT_EQ( pBox->listenerCount, 1u );
        EXPECT_EQ( pBox->ppListeners[ 0 ], &third );
        fixture.system.removeListener( &third );
        EXPECT_EQ( pBox->listenerCount, 0u );
    }

    TEST( EventSystem, HandlersAddedDuringTheWalkAreCalledInIt )
    {
        IslandEventSystem fixture;
        RecordingHandler late( { DayTimeEventData::SignatureCrc } );
        RecordingHandler first( { DayTimeEventData::SignatureCrc } );
        // first adds late during its own call; the null check makes sure late is added only once.
        first.onHandle = [ & ]( const EventHeader* )
        {
            if( late.pEventSystem == nullptr )
            {
                fixture.system.addHandler( &late );
            }
        };
        fixture.system.addHandler( &first );
        ASSERT_TRUE( fixture.post( DayTimeEventData{ {}, 0.5f, 1.0f } ) );
        // Two calls: first, then late, which was appended to the list being walked.
        EXPECT_EQ( fixture.system.dispatchEvents(), 2u );
        EXPECT_EQ( late.received.size(), 1u );
        fixture.system.removeListener( &first );
        fixture.system.removeListener( &late );
    }

    TEST( EventSystem, RegisteringTwiceKeepsTheFirstBox )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( fixture.system.registerEventType< TradeItemEventData >( 16u, 256u ) );
        EventBox* pFirst = fixture.system.findEventType( TradeItemEventData::SignatureCrc );
        // A second registration with other capacities still answers true, but it keeps the first
        // box with its 16 records and 256 listeners.
        EXPECT_TRUE( fixture.system.registerEventType< TradeItemEventData >( 100u, 3u ) );
        EXPECT_EQ( fixture.system.boxes.count, 1u );
        EXPECT_EQ( fixture.system.findEventType( TradeItemEventData::SignatureCrc ), pFirst );
        EXPECT_EQ( pFirst->getCapacity(), 16u );
        EXPECT_EQ( pFirst->listenerCapacity, 256u );
    }

    TEST( EventSystem, PoolsLargerThanTheHandleCanAddressAreRefused )
    {
        EventSystemFixture fixture;
        EXPECT_TRUE( fixture.system.registerEventType< HitEventData >( 1024u, 1u ) );
        // 1024 records fit the handle's slot range; 1025 do not, so registration of that type
        // answers false.
        EXPECT_FALSE( fixture.system.registerEventType< MissEventData >( 1025u, 1u ) );
        // The box stays registered and refuses every post.
        EventHeader* pHeader = nullptr;
        ASSERT_NE( fixture.system.findEventType( MissEventData::SignatureCrc ), nullptr );
        EXPECT_FALSE( fixture.system.postEvent< MissEventData >( &pHeader, "Test" ) );
        EXPECT_TRUE( fixture.system.postEvent< HitEventData >( &pHeader, "Test" ) );
    }

    TEST( EventSystem, UnregisteringMovesTheLastBoxIntoTheGap )
    {
        IslandEventSystem fixture;
        const uint64_t count = fixture.system.boxes.count;
        // Hit's box sits at index 1, so the last box moves into that index when Hit is
        // unregistered.
        EventBox* pLast = fixture.system.boxes.ppEntries[ count - 1u ];
        fixture.system.unregisterEventType< HitEventData >();
        EXPECT_EQ( fixture.system.boxes.count, count - 1u );
        EXPECT_EQ( fixture.system.boxes.ppEntries[ 1 ], pLast );
        EXPECT_EQ( fixture.system.findEventType( HitEventData::SignatureCrc ), nullptr );
    }

    TEST( EventSystem, EventsOfATypeUnregisteredBeforeTheDispatchAreDropped )
    {
        IslandEventSystem fixture;
        RecordingHandler handler( { GameplayEventData::SignatureCrc, MiningEventData::SignatureCrc } );
        fixture.system.addHandler( &handler );
        ASSERT_TRUE( fixture.post( makeGameplayEvent( 1u ) ) );
        ASSERT_TRUE( fixture.post( MiningEventData{} ) );
        ASSERT_TRUE( fixture.post( makeGameplayEvent( 2u ) ) );
        // Unregistering Mining drops its pending record at once: the list shrinks from 3 to 2, and
        // only the two gameplay events are delivered.
        fixture.system.unregisterEventType< MiningEventData >();
        EXPECT_EQ( fixture.system.pending.count, 2u );
        EXPECT_EQ( fixture.system.dispatchEvents(), 2u );
        for( const EventHeader* pEvent : handler.received )
        {
            EXPECT_EQ( pEvent->type, GameplayEventData::SignatureCrc );
        }
        fixture.system.removeListener( &handler );
    }

    TEST( EventSystem, AHandlerMayUnregisterTheTypeItIsHandling )
    {
        IslandEventSystem fixture;
        RecordingHandler first( { SpawnEventData::SignatureCrc } );
        RecordingHandler second( { SpawnEventData::SignatureCrc } );
        // first unregisters the Spawn type during its first call.
        first.onHandle = [ & ]( const EventHeader* ) { fixture.system.unregisterEventType< SpawnEventData >(); };
        fixture.system.addHandler( &first );
        fixture.system.addHandler( &second );
        ASSERT_TRUE( fixture.post( SpawnEventData{} ) );
        ASSERT_TRUE( fixture.post( SpawnEventData{} ) );
        ASSERT_TRUE( fixture.post( makeGameplayEvent( 3u ) ) );
        // One call in all. Removing the box ends the walk before second and drops the second Spawn
        // record, and the gameplay event has no listener.
        EXPECT_EQ( fixture.system.dispatchEvents(), 1u );
        EXPECT_EQ( first.received.size(), 1u );
        EXPECT_EQ( second.received.size(), 0u );
        // The box went and unbound both.
        EXPECT_EQ( first.pEventSystem, nullptr );
        EXPECT_EQ( second.pEventSystem, nullptr );
    }

    TEST( EventSystem, DestroyReportsEveryTypeStillRegistered )
    {
        // One block of EventSystemMemorySize bytes at 16-byte alignment serves both systems in
        // turn and is freed at the end.
        void* pBlock = std::aligned_alloc( 16u, EventSystemMemorySize );
        {
            EventSystem system;
            ASSERT_TRUE( system.create( MemoryRange{ pBlock, EventSystemMemorySize } ) );
            ASSERT_TRUE( registerIslandEventTypes( &system ) );
            unregisterIslandEventTypes( &system );
            // With every type unregistered, destroy prints nothing.
            EXPECT_EQ( captureOutput( [ & ] { system.destroy(); } ), "" );
        }
        {
            EventSystem system;
            ASSERT_TRUE( system.create( MemoryRange{ pBlock, EventSystemMemorySize } ) );
            ASSERT_TRUE( system.registerEventType< DayTimeEventData >( 4u, 4u ) );
            ASSERT_TRUE( system.registerEventType< TravelEventData >( 4u, 4u ) );
            RecordingHandler handler( { DayTimeEventData::SignatureCrc } );
            system.addHandler( &handler );
            // destroy prints one line per type still registered and unbinds any handler left on
            // those types.
            EXPECT_EQ( captureOutput( [ & ] { system.destroy(); } ),
                       "[eventsystem] Please unregister event type '0xb2b18b60' before destroying the event "
                       "system.\n"
                       "[eventsystem] Please unregister event type '0xd13043ff' before destroying the event "
                       "system.\n" );
            EXPECT_EQ( handler.pEventSystem, nullptr );
        }
        std::free( pBlock );
    }

    TEST( EventSystem, CreationFailsWithoutABlock )
    {
        EventSystem system;
        // An empty MemoryRange makes create fail.
        EXPECT_FALSE( system.create( MemoryRange{} ) );
    }

    TEST( EventSystem, ClearingThePendingListKeepsTheRecordsTaken )
    {
        EventSystemFixture fixture;
        ASSERT_TRUE( fixture.system.registerEventType< TravelEventData >( 2u, 1u ) );
        ASSERT_TRUE( fixture.post( TravelEventData{} ) );
        // clearPendingEvents drops the entry but not its record, so the record is never delivered.
        fixture.system.clearPendingEvents();
        EXPECT_EQ( fixture.system.dispatchEvents(), 0u );
        fixture.system.dispatchEvents();
        ASSERT_TRUE( fixture.post( TravelEventData{} ) );
        // Two dispatches later the cleared record is still taken: only one of the box's two
        // records can be posted.
        EXPECT_FALSE( fixture.post( TravelEventData{} ) );
        fixture.system.unregisterEventType< TravelEventData >();
    }
}  // namespace quor

#include "testsupport/sources/global/test_allocator.h"

namespace quor
{
    TEST( EventSystem, TheIslandTakesItsBlockFromItsAllocatorAndGivesItBack )
    {
        test::RecordingAllocator islandAllocator;
        EventSystem system;
        // createIslandEventSystem takes one block from the given allocator and registers the 32
        // island types in it.
        ASSERT_TRUE( createIslandEventSystem( &system, &islandAllocator ) );
        ASSERT_EQ( islandAllocator.allocations.size(), 1u );
        EXPECT_EQ( islandAllocator.allocations[ 0 ].name, "EventSystemMemory" );
        EXPECT_EQ( islandAllocator.allocations[ 0 ].size, 0x100000u );
        EXPECT_EQ( islandAllocator.allocations[ 0 ].alignment, 16u );
        EXPECT_EQ( system.boxes.count, 32u );
        EXPECT_STREQ( system.pName, "Server" );
        EXPECT_STREQ( system.allocator.getName(), "EventSystemAllocator" );
        // destroyIslandEventSystem prints nothing, so every island type was unregistered, and it
        // returns the block to the allocator.
        EXPECT_EQ( test::captureOutput( [ & ] { destroyIslandEventSystem( &system, &islandAllocator ); } ), "" );
        EXPECT_EQ( islandAllocator.freed.size(), 1u );

        // When the allocator refuses the block, creation fails.
        islandAllocator.refuse = true;
        EXPECT_FALSE( createIslandEventSystem( &system, &islandAllocator ) );
    }
}  // namespace quor

namespace quor
{
    // The beam and the hit display are island types (the respawn's beam and the fall damage's hit were refused while
    // they were not): each create answers false while the type has no box, then queues a record of the payload's
    // size for the caller to fill, and answers false again once the box is full.
    TEST( EventSystem, BeamAndHitDisplayEventsAreReservedAndQueuedUntilTheirBoxIsFull )
    {
        struct Case
        {
            const char* pName;
            uint32_t type;
            uint64_t payloadSize;
            // Points at the member function that reserves and queues a record of the case's type.
            bool ( EventSystem::*create )( EventHeader**, const char* );
        };
        const Case cases[] = {
            { "beam", 0xa867ca7du, 1u, &EventSystem::createTriggerBeamEvent },
            { "hit display", UiHitEventData::SignatureCrc, 48u, &EventSystem::createUiHitEvent },
        };
        constexpr uint16_t Capacity = 4u;
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pName );
            EventSystemFixture fixture;
            EventSystem& system = fixture.system;
            ASSERT_TRUE( registerIslandEventTypes( &system ) );
            EventHeader* pHeader = nullptr;
            // The island registers both types, so the first create succeeds.
            EXPECT_TRUE( ( system.*c.create )( &pHeader, "Respawn" ) );
            system.dispatchEvents();
            // Once the box is removed, the next create fails and leaves pHeader null.
            system.unregisterEventType( c.type );
            pHeader = nullptr;
            EXPECT_FALSE( ( system.*c.create )( &pHeader, "Respawn" ) );
            EXPECT_EQ( pHeader, nullptr );

            // The type is registered again with four records, so the box fills long before the
            // pending list.
            ASSERT_TRUE( c.type == TriggerBeamEventData::SignatureCrc
                             ? system.registerEventType< TriggerBeamEventData >( Capacity, 4u )
                             : system.registerEventType< UiHitEventData >( Capacity, 4u ) );
            for( uint16_t index = 0u; index < Capacity; ++index )
            {
                ASSERT_TRUE( ( system.*c.create )( &pHeader, "Respawn" ) );
                EXPECT_EQ( pHeader->type, c.type );
                EXPECT_EQ( pHeader->dataSize, c.payloadSize );
                EXPECT_STREQ( pHeader->pSourceName, "Respawn" );
                // Each create appends its record as the newest pending entry.
                EXPECT_EQ( system.pending.ppEntries[ system.pending.count - 1u ], pHeader );
            }
            pHeader = nullptr;
            EXPECT_FALSE( ( system.*c.create )( &pHeader, "Respawn" ) );
            EXPECT_EQ( pHeader, nullptr );
            // The failed fifth create added no pending entry.
            EXPECT_EQ( system.pending.count, Capacity );
            system.unregisterEventType( c.type );
        }
    }

    TEST( EventSystem, BeamAndHitDisplayPostsCopyTheirPayload )
    {
        EventSystemFixture fixture;
        EventSystem& system = fixture.system;
        ASSERT_TRUE( system.registerEventType< TriggerBeamEventData >( 1u, 4u ) );
        ASSERT_TRUE( system.registerEventType< UiHitEventData >( 1u, 4u ) );
        RecordingHandler handler( { TriggerBeamEventData::SignatureCrc, UiHitEventData::SignatureCrc } );
        system.addHandler( &handler );

        // The post functions copy the given payload into the new record; the create functions
        // leave the filling to the caller.
        EXPECT_TRUE( system.postTriggerBeamEvent( TriggerBeamEventData{ {}, 3u }, "Respawn" ) );
        UiHitEventData hit{};
        hit.uiPosition = Vector3{ 1.0f, 2.0f, 3.0f, 0.0f };
        hit.targetId = 2u;
        hit.sourceId = InvalidEntityId;
        hit.damage = 12.5f;
        hit.hitEffectEventFlags = 5u;
        EXPECT_TRUE( system.postUiHitEvent( hit, nullptr ) );
        // One record each: the second post of either finds its box full.
        EXPECT_FALSE( system.postTriggerBeamEvent( TriggerBeamEventData{ {}, 0u }, "Respawn" ) );
        EXPECT_FALSE( system.postUiHitEvent( hit, nullptr ) );

        EXPECT_EQ( system.dispatchEvents(), 2u );
        ASSERT_EQ( handler.received.size(), 2u );
        EXPECT_EQ( static_cast< const TriggerBeamEventData* >( handler.received[ 0 ]->pData )->beamType, 3u );
        // The hit display was posted with a null source name, so it carries the unknown-source
        // string.
        EXPECT_STREQ( handler.received[ 1 ]->pSourceName, "EVENT_OF_UNKNOWN_SOURCE" );
        const UiHitEventData& copy = *static_cast< const UiHitEventData* >( handler.received[ 1 ]->pData );
        EXPECT_EQ( copy.uiPosition.y, 2.0f );
        EXPECT_EQ( copy.targetId, 2u );
        EXPECT_EQ( copy.sourceId, InvalidEntityId );
        EXPECT_EQ( copy.damage, 12.5f );
        EXPECT_EQ( copy.hitEffectEventFlags, 5u );

        system.removeListener( &handler );
        system.unregisterEventType< TriggerBeamEventData >();
        system.unregisterEventType< UiHitEventData >();
    }
}  // namespace quor

namespace quor
{
    // Every event the impacts, the respawn and the fall damage post reaches a handler on an island's event system.
    TEST( EventSystem, TheIslandCarriesItemUseFeedbackBeamAndHitDisplayEvents )
    {
        test::RecordingAllocator islandAllocator;
        EventSystem system;
        ASSERT_TRUE( createIslandEventSystem( &system, &islandAllocator ) );
        // The handler lists the item-use feedback, beam and hit display types, all of which the
        // island registers.
        RecordingHandler handler( { ItemUseFeedbackEventData::SignatureCrc, TriggerBeamEventData::SignatureCrc,
                                    UiHitEventData::SignatureCrc } );
        system.addHandler( &handler );
        ItemUseFeedbackEventData feedback{};
        feedback.type = 0x34e8f19du;
        feedback.inventorySlotIndex = 3u;
        feedback.sourceEntityId = 1u;
        // postEventData posts the payload to the box of its own type.
        EXPECT_TRUE( system.postEventData( feedback, "SendItemUseFeedback" ) );
        EXPECT_TRUE( system.postTriggerBeamEvent( TriggerBeamEventData{ {}, 3u }, "Respawn" ) );
        UiHitEventData hit{};
        hit.damage = 4.0f;
        EXPECT_TRUE( system.postUiHitEvent( hit, nullptr ) );
        // Three events with one listener each give three calls, delivered in post order.
        EXPECT_EQ( system.dispatchEvents(), 3u );
        ASSERT_EQ( handler.received.size(), 3u );
        EXPECT_EQ( handler.received[ 0 ]->type, ItemUseFeedbackEventData::SignatureCrc );
        EXPECT_EQ( static_cast< const ItemUseFeedbackEventData* >( handler.received[ 0 ]->pData )->inventorySlotIndex, 3u );
        EXPECT_EQ( handler.received[ 1 ]->type, TriggerBeamEventData::SignatureCrc );
        EXPECT_EQ( handler.received[ 2 ]->type, UiHitEventData::SignatureCrc );
        system.removeListener( &handler );
        destroyIslandEventSystem( &system, &islandAllocator );
    }
}  // namespace quor
