/*
 * Tests the server's login handling. It covers processLoginRequest's answer for each mix of
 * credentials, group settings and save-game state, the sync of a save game sent in parts, the
 * result filled in for an accepted player, the bit layout of the encoded answer, and the silent
 * drop of requests that fail to decode. LoginFixture starts from an initialized and loaded server
 * and drives one client handle. Its login method sends one save-game part and returns the answer,
 * loginAll sends every part in order, and slot returns the client slot that handle maps to. After
 * the requests, the tests check the slot's flags, rights group and stored save game.
 */
#include "server_test_support.h"

#include "protocol/sources/global/protocol_message_codec.h"
#include "testsupport/sources/global/trace_recorder.h"

namespace quor
{
    using namespace test;

    namespace
    {
        // 0x105 & 3 is 1, so every request from this handle lands in client slot 1.
        constexpr uint32_t Handle = 0x105u;  // slot 1

        struct LoginFixture : ServerFixture
        {
            // Every test needs a loaded server. A failed load is reported here, but the test body
            // still runs.
            LoginFixture() { EXPECT_TRUE( initAndLoad() ); }

            // Builds a request for one part with the given password, where null means no
            // credentials, and returns the state processLoginRequest wrote. A false return means
            // the server has no answer to send, and that fails the test.
            LoginStateType login( const std::vector< uint8_t >& saveGame, uint8_t part, const char* pPassword )
            {
                const LoginRequest request = makeLoginRequest( saveGame, part, pPassword );
                LoginStateType state = LoginStateType_Denied;
                EXPECT_TRUE( pServer->processLoginRequest( Handle, request, &state ) );
                return state;
            }
            // Every part in order; the answer to the last.
            LoginStateType loginAll( const std::vector< uint8_t >& saveGame, const char* pPassword )
            {
                LoginStateType state = LoginStateType_Denied;
                // The part count comes from the save game's byte size, so a larger save game means
                // more requests. Each answer overwrites the previous one.
                for( uint32_t part = 0u; part < getCharacterSaveGamePartCount( saveGame.size() ); ++part )
                {
                    state = login( saveGame, uint8_t( part ), pPassword );
                }
                return state;
            }
            // The slot index is the handle's low two bits, the same mapping the server is expected
            // to use.
            ClientSlot& slot() { return pServer->clients[ Handle & 3u ]; }
        };
    }  // namespace

    TEST( Login, EveryRowOfTheAnswerTable )
    {
        // One row of the table: the password sent, two server settings, whether the save game
        // stays readable, and the expected answer, rights group and trace text. A null trace skips
        // the trace check.
        struct Case
        {
            const char* pWhat;
            const char* pPassword;  // null: no credentials
            bool requiresCredentials;
            bool adminCanLogin;
            bool loadable;
            LoginStateType expected;
            int32_t group;
            const char* pTrace;
        };
        const Case cases[] = {
            { "admin", "admin-secret", true, true, true, LoginStateType_Accepted, UserGroup_Admin, "[Server] Welcome Ayla\n" },
            { "user", "user-secret", true, true, true, LoginStateType_Accepted, UserGroup_User, nullptr },
            { "guest with the empty password", "", true, true, true, LoginStateType_Accepted, UserGroup_Guest, nullptr },
            { "wrong password", "nope", true, true, true, LoginStateType_Denied, UserGroup_None,
              "Wrong credentials from Client\n" },
            { "closed admin group", "admin-secret", true, false, true, LoginStateType_Denied, UserGroup_None,
              "Wrong credentials from Client\n" },
            { "no credentials given", nullptr, true, true, true, LoginStateType_MissingCredentials, UserGroup_None,
              nullptr },
            { "no credentials needed", nullptr, false, true, true, LoginStateType_Accepted, UserGroup_User, nullptr },
            { "save game unreadable", "user-secret", true, true, false, LoginStateType_Denied, UserGroup_User,
              "[Server] Client 1 save game could not be loaded\nAccess Denied\n" },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            LoginFixture fixture;
            // Each row builds a fresh fixture, so settings changed here never carry into the next
            // row.
            fixture.pServer->settings.requiresCredentials = c.requiresCredentials ? 1u : 0u;
            fixture.pServer->settings.groups[ UserGroup_Admin ].canLogin = c.adminCanLogin;
            std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u );
            if( !c.loadable )
            {
                // The unreadable save game keeps its size, so the same number of parts is sent,
                // but every byte is replaced by one constant.
                saveGame.assign( saveGame.size(), 0x5au );
            }
            TraceRecorder traces;
            EXPECT_EQ( fixture.loginAll( saveGame, c.pPassword ), c.expected );
            // In the unreadable row the group is still User: credentials are checked and stored
            // before the save game is read.
            EXPECT_EQ( fixture.slot().rightsGroup, c.group );
            if( c.pTrace != nullptr )
            {
                EXPECT_TRUE( traces.contains( c.pTrace ) );
            }
            // LoggedIn follows the answer exactly, while Active is expected in every row, denied
            // ones included.
            EXPECT_EQ( fixture.slot().has( ClientSlotFlags_LoggedIn ), c.expected == LoginStateType_Accepted );
            EXPECT_TRUE( fixture.slot().has( ClientSlotFlags_Active ) );
            // Every request stores its part, whatever the answer.
            EXPECT_EQ( fixture.slot().characterSaveGame.isComplete(), true );
        }
    }

    TEST( Login, AnAcceptedPlayerIsPlacedOnTheFirstIsland )
    {
        LoginFixture fixture;
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u );
        ASSERT_EQ( fixture.loginAll( saveGame, "admin-secret" ), LoginStateType_Accepted );
        const ClientSlot& slot = fixture.slot();
        // Name and level must equal the values the test save game was built with.
        EXPECT_STREQ( slot.playerName, "Ayla" );
        EXPECT_EQ( slot.playerLevel, 7u );
        EXPECT_EQ( slot.classCRC, 0xc1a55000u );
        EXPECT_EQ( slot.handle, Handle );
        // The target island and the last island abroad both become the server's first island, and
        // nextPart returns to 0 once the last part is in.
        EXPECT_TRUE( slot.targetIsland == fixture.firstIsland );
        EXPECT_TRUE( slot.lastAbroadIsland == fixture.firstIsland );
        EXPECT_EQ( slot.characterSaveGame.nextPart, 0u );
        // The universe's last visited island is compared field by field on the three ids the node
        // holds.
        const IslandNodeId visited = fixture.pServer->universe.data.lastVisitedIsland;
        EXPECT_EQ( visited.planetId, fixture.firstIsland.planetId );
        EXPECT_EQ( visited.clusterId, fixture.firstIsland.clusterId );
        EXPECT_EQ( visited.islandId, fixture.firstIsland.islandId );

        // The answer: the island's loading effects from the planet layout, 30 ticks, the pod flag.
        LoginResult result{};
        // fillLoginResult is called directly with the slot, so only the fields it derives are
        // checked, not a message on the wire.
        fixture.pServer->fillLoginResult( &result, slot, LoginStateType_Accepted );
        EXPECT_EQ( result.travelVFXId, TravelEffects_PortalHQ );
        EXPECT_EQ( result.travelSFXId, TravelSfx_WorkshopMode );
        EXPECT_EQ( result.simulationTicksPerSecond, TicksPerSecond_Normal );
        EXPECT_TRUE( result.isPODIenabled );
        EXPECT_FALSE( result.enableDungeonEditingMode );
        EXPECT_EQ( result.userRights, 0x3fu );
        // The GUID is compared as 16 raw bytes against the server's game metrics.
        EXPECT_EQ( memcmp( result.gameGuid, &fixture.pServer->gameMetrics.gameGuid, 16u ), 0 );

        // Once accepted, every further request is accepted unchecked, a wrong password too.
        EXPECT_EQ( fixture.login( saveGame, 0u, "wrong" ), LoginStateType_Accepted );
        EXPECT_EQ( fixture.slot().rightsGroup, UserGroup_Admin );
    }

    TEST( Login, GroupsAreTriedInOrderAndOnlyThoseThatMayLogIn )
    {
        LoginFixture fixture;
        // Guests take the user group's whole settings, password and login permission included, so
        // both groups accept user-secret.
        fixture.pServer->settings.groups[ UserGroup_Guest ] = fixture.pServer->settings.groups[ UserGroup_User ];
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u );
        // The same password in users and guests: users come first.
        ASSERT_EQ( fixture.loginAll( saveGame, "user-secret" ), LoginStateType_Accepted );
        EXPECT_EQ( fixture.slot().rightsGroup, UserGroup_User );

        // Second case: the user group takes the admin password while the admin group is closed, so
        // the only group that can match it is users.
        LoginFixture closed;
        strcpy( closed.pServer->settings.groups[ UserGroup_User ].credentials.password, "admin-secret" );
        closed.pServer->settings.groups[ UserGroup_Admin ].canLogin = false;
        ASSERT_EQ( closed.loginAll( saveGame, "admin-secret" ), LoginStateType_Accepted );
        EXPECT_EQ( closed.slot().rightsGroup, UserGroup_User );
    }

    TEST( Login, PasswordsCompareWithinTheirSixtyFourBytes )
    {
        LoginFixture fixture;
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u );
        // A configured password that fills its field without a terminator, and a request that does the same.
        char full[ 64 ];
        memset( full, 'k', sizeof( full ) );
        memcpy( fixture.pServer->settings.groups[ UserGroup_Admin ].credentials.password, full, sizeof( full ) );
        LoginStateType state = LoginStateType_Denied;
        // Parts 0 and 1 make up the whole default save game here. The answer to the second part is
        // the one checked.
        for( uint8_t part : { 0u, 1u } )
        {
            LoginRequest request = makeLoginRequest( saveGame, part, nullptr );
            // makeLoginRequest was given null, so credentials are switched on by hand before the
            // full-length password is copied in.
            request.hasUserCredentials = true;
            memcpy( request.userCredentials.password, full, sizeof( full ) );
            ASSERT_TRUE( fixture.pServer->processLoginRequest( Handle, request, &state ) );
        }
        EXPECT_EQ( state, LoginStateType_Accepted );
        EXPECT_EQ( fixture.slot().rightsGroup, UserGroup_Admin );

        // A prefix, or the text with something after its terminator, is not the password.
        LoginFixture other;
        // One character short of the admin password. Part 0 is denied, so no group accepted a
        // prefix.
        LoginRequest shorter = makeLoginRequest( saveGame, 0u, "admin-secre" );
        ASSERT_TRUE( other.pServer->processLoginRequest( Handle, shorter, &state ) );
        EXPECT_EQ( state, LoginStateType_Denied );
        for( uint8_t part : { 0u, 1u } )
        {
            LoginRequest trailing = makeLoginRequest( saveGame, part, "admin-secret" );
            // admin-secret has 12 characters, so its terminator sits at index 12 and index 20 lies
            // past it.
            trailing.userCredentials.password[ 20 ] = 'x';  // after the terminator: ignored
            ASSERT_TRUE( other.pServer->processLoginRequest( Handle, trailing, &state ) );
        }
        EXPECT_EQ( state, LoginStateType_Accepted );
    }

    TEST( Login, ASaveGameInPartsSyncsUntilComplete )
    {
        struct Case
        {
            const char* pWhat;
            // Part indices in the order they are sent. The last one sent completes the set.
            std::vector< uint8_t > parts;
        };
        const Case cases[] = {
            { "in order", { 0u, 1u, 2u } },
            { "out of order", { 2u, 0u, 1u } },
            { "a repeated part", { 1u, 1u, 0u, 2u } },
        };
        for( const Case& c : cases )
        {
            SCOPED_TRACE( c.pWhat );
            LoginFixture fixture;
            // The extra argument makes a larger save game, which the two assertions confine to
            // between 1024 and 1536 bytes, so it travels in three parts.
            const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u, 400u );
            ASSERT_GT( saveGame.size(), 1024u );
            ASSERT_LE( saveGame.size(), 1536u );
            for( size_t index = 0u; index < c.parts.size(); ++index )
            {
                // Only the request that completes the set answers Accepted. Earlier ones, a
                // repeated part included, answer Syncing.
                const bool last = index + 1u == c.parts.size();
                EXPECT_EQ( fixture.login( saveGame, c.parts[ index ], "user-secret" ),
                           last ? LoginStateType_Accepted : LoginStateType_Syncing )
                    << index;
            }
            // However the parts arrived, the stored size must equal the whole save game.
            EXPECT_EQ( fixture.slot().characterSaveGame.size, saveGame.size() );
        }
    }

    TEST( Login, ARequestWithoutCredentialsStoresItsPartAndTheNextCompletes )
    {
        LoginFixture fixture;
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u, 400u );
        // Parts 0 and 1 arrive without credentials and answer MissingCredentials, yet both are
        // stored. The first 1024 bytes already match, and part 2 with a password completes the
        // login.
        EXPECT_EQ( fixture.login( saveGame, 0u, nullptr ), LoginStateType_MissingCredentials );
        EXPECT_EQ( fixture.login( saveGame, 1u, nullptr ), LoginStateType_MissingCredentials );
        EXPECT_FALSE( fixture.slot().has( ClientSlotFlags_CredentialsAccepted ) );
        EXPECT_EQ( memcmp( fixture.slot().characterSaveGame.data, saveGame.data(), 1024u ), 0 );
        EXPECT_EQ( fixture.login( saveGame, 2u, "user-secret" ), LoginStateType_Accepted );
    }

    TEST( Login, AnUnreadableSaveGameKeepsTheCredentialsAndIsReadAgain )
    {
        LoginFixture fixture;
        // 300 bytes of one repeated value. The credentials are accepted first, and only then does
        // the save game fail to read.
        const std::vector< uint8_t > garbage( 300u, 0x5au );
        EXPECT_EQ( fixture.login( garbage, 0u, "user-secret" ), LoginStateType_Denied );
        EXPECT_TRUE( fixture.slot().has( ClientSlotFlags_CredentialsAccepted ) );
        // The client fixes its save game; no credentials needed any more.
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u );
        // The slot keeps CredentialsAccepted, so a full resend without credentials is accepted.
        EXPECT_EQ( fixture.loginAll( saveGame, nullptr ), LoginStateType_Accepted );
    }

    TEST( Login, AnotherBuildIsDeniedAndNothingIsKept )
    {
        LoginFixture fixture;
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u );
        LoginRequest request = makeLoginRequest( saveGame, 0u, "admin-secret" );
        uint32_t build = 0u;
        // getBuildNumberValue must fill in a non-zero build. The request then claims the next
        // number.
        getBuildNumberValue( &build );
        ASSERT_NE( build, 0u );
        request.buildVersion = build + 1u;
        // The state starts at Accepted, so the check proves the call overwrote it.
        LoginStateType state = LoginStateType_Accepted;
        ASSERT_TRUE( fixture.pServer->processLoginRequest( Handle, request, &state ) );
        EXPECT_EQ( state, LoginStateType_DeniedVersion );
        // A version mismatch leaves the slot inactive and stores no save-game part.
        EXPECT_FALSE( fixture.slot().has( ClientSlotFlags_Active ) );
        EXPECT_FALSE( fixture.slot().characterSaveGame.isComplete() );
    }

    TEST( Login, WithoutAFirstIslandThereIsNoAnswerAndTheSlotLogsOut )
    {
        LoginFixture fixture;
        // Replaces the first island with another reference. The request then returns false,
        // meaning no answer, and marks the slot as logging out.
        fixture.pServer->firstIsland = IslandReference{ 1u, 0u, 0xffu, 3u };
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u );
        LoginStateType state = LoginStateType_Accepted;
        EXPECT_FALSE( fixture.pServer->processLoginRequest( Handle, makeLoginRequest( saveGame, 0u, "admin-secret" ),
                                                            &state ) );
        EXPECT_TRUE( fixture.slot().has( ClientSlotFlags_LoggingOut ) );
        EXPECT_FALSE( fixture.slot().characterSaveGame.isComplete() );
    }

    TEST( Login, TheWireLayoutOfTheAnswer )
    {
        // Hand-assembled bits of a result: the request absent, the result present, then its fields in order.
        LoginMessage message{};
        message.hasResult = true;
        LoginResult& result = message.result;
        result.state = LoginStateType_Syncing;  // 3 bits: 100
        for( uint32_t index = 0u; index < 16u; ++index )
        {
            result.gameGuid[ index ] = uint8_t( index );
        }
        result.simulationTicksPerSecond = TicksPerSecond_Normal;
        result.firstIsland = IslandReference{ 1u, 2u, 3u, 4u };
        result.sessionGameplaySettings = 0x3du;
        result.gameplayMode = GameplayMode_Workshop;
        result.userRights = 0x21u;
        result.travelVFXId = TravelEffects_CreativeMode;
        result.travelSFXId = TravelSfx_PortalHQ;
        result.isPODIenabled = true;
        result.enableDungeonEditingMode = false;
        // Expected bits: request absent, result present, the 3-bit state, then the 16 GUID bytes,
        // each written most significant bit first.
        std::string expected = "0" "1" "100";
        for( uint32_t index = 0u; index < 16u; ++index )
        {
            for( int32_t bit = 7; bit >= 0; --bit )
            {
                expected += ( ( index >> bit ) & 1u ) != 0u ? "1" : "0";
            }
        }
        expected += "00011110";                              // 30
        expected += "00000001000000100000001100000100";      // 1, 2, 3, 4
        // Then 6 bits of settings (0x3d), 2 of gameplay mode, 8 of user rights (0x21), 2 for each
        // travel id, and 1 bit each for the pod and dungeon flags: 195 bits in all.
        expected += "111101" "10" "00100001" "10" "01" "1" "0";
        uint8_t buffer[ 64 ] = {};
        BitWriteStream writer;
        writer.open( buffer, sizeof( buffer ) );
        protocol::writeMessageToBitStream( &writer, &message, &LoginMessageDescription );
        ASSERT_FALSE( writer.hasOverflow() );
        // The bit position must equal the expected length exactly, so a missing or extra field
        // fails here before any bit is compared.
        ASSERT_EQ( writer.bitPosition, expected.size() );
        std::string written;
        for( uint64_t bit = 0u; bit < writer.bitPosition; ++bit )
        {
            // Bit b comes from byte b / 8 at shift 7 - b % 8. For example, bit 10 is bit 5 of byte
            // 1.
            written += ( ( buffer[ bit / 8u ] >> ( 7u - bit % 8u ) ) & 1u ) != 0u ? "1" : "0";
        }
        EXPECT_EQ( written, expected );
    }

    TEST( Login, RequestsThatDoNotDecodeAreDroppedWithoutATrace )
    {
        LoginFixture fixture;
        const std::vector< uint8_t > saveGame = makeCharacterSaveGame( &fixture.handler, "Ayla", 7u );
        LoginMessage message{};
        message.hasRequest = true;
        message.request = makeLoginRequest( saveGame, 0u, "admin-secret" );
        // 2048 bytes leaves room for the whole request, which the overflow check confirms.
        std::vector< uint8_t > bytes( 2048u );
        BitWriteStream writer;
        writer.open( bytes.data(), bytes.size() );
        protocol::writeMessageToBitStream( &writer, &message, &LoginMessageDescription );
        ASSERT_FALSE( writer.hasOverflow() );
        // Bytes used, rounding a partial last byte up: 13 bits would give 2.
        const uint32_t size = uint32_t( ( writer.bitPosition + 7u ) / 8u );
        // Cut inside the GUIDs, inside the save-game part, before the credentials; a count above 512. The login adds
        // no line of its own (the codec's line about the short message is the codec's).
        for( uint32_t cut : { 5u, 200u, size - 66u } )
        {
            TraceRecorder traces;
            // Each message holds only the first cut bytes of the full request. Dispatching it must
            // leave the slot's flags at zero and add no trace line starting with [server].
            const ServerReceivedMessage received{ nullptr, nullptr, bytes.data(), cut, ProtocolChannel_Login, Handle };
            fixture.pServer->dispatchClientMessage( received );
            EXPECT_TRUE( traces.withPrefix( "[server]" ).empty() ) << cut;
            EXPECT_EQ( fixture.slot().flags, 0u ) << cut;
        }
        std::vector< uint8_t > oversized = bytes;
        // The save-game part's count sits after the presence bit, the GUIDs, two flags, size and CRC: 513 elements.
        const uint64_t countBit = 1u + 256u + 2u + 64u;
        for( uint32_t bit = 0u; bit < 16u; ++bit )
        {
            const uint64_t position = countBit + bit;
            // 513 is written most significant bit first: bits 6 and 15 of the 16-bit field are set
            // and all others are cleared.
            const bool set = ( ( 513u >> ( 15u - bit ) ) & 1u ) != 0u;
            uint8_t& byte = oversized[ position / 8u ];
            const uint8_t mask = uint8_t( 0x80u >> ( position % 8u ) );
            // Only the masked bit changes. The rest of the byte keeps its encoded value.
            byte = set ? uint8_t( byte | mask ) : uint8_t( byte & ~mask );
        }
        TraceRecorder traces;
        fixture.pServer->dispatchClientMessage(
            ServerReceivedMessage{ nullptr, nullptr, oversized.data(), size, ProtocolChannel_Login, Handle } );
        EXPECT_TRUE( traces.withPrefix( "[server]" ).empty() );
        EXPECT_EQ( fixture.slot().flags, 0u );
        // The whole message is taken.
        fixture.pServer->dispatchClientMessage(
            ServerReceivedMessage{ nullptr, nullptr, bytes.data(), size, ProtocolChannel_Login, Handle } );
        // The untouched copy is accepted, so the earlier rejections came from the cuts and the
        // edited count, not from the request itself.
        EXPECT_TRUE( fixture.slot().has( ClientSlotFlags_Active ) );
        EXPECT_TRUE( fixture.slot().has( ClientSlotFlags_CredentialsAccepted ) );
    }
}  // namespace quor
