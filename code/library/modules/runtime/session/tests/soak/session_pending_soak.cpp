// Soak of the session's pending-packet records: an hour of simulated time in which up to four clients join the host,
// stay, chat on a reliable channel while losing up to half of what the host sends them, and leave, over and over. It
// prints, per ten simulated minutes, the joins, the joins the host did not answer in time, the joins the client gave
// up itself (the host answered, but the client's mirror of the players was full of players who had left), and how
// many of the 32 records were in use (at the end of the window, at its peak and on average), and ends with the records
// still in use once everyone has left. Exit code 0 when the host answered every join and no record outlived its
// machine.
//
//   QUOR_SOURCE_DIR=<checkout> session_pending_soak [simulated minutes, default 60]
// (the checkout holds the channel dictionaries that the session's channels use).
#include "session/tests/session_room.h"

#include "base/sources/global/trace.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    using namespace quor;
    using namespace quor::test;

    struct Visitor
    {
        bool present = false;
        bool joining = false;
        uint64_t until = 0u;  // the clock at which it comes or goes next, or gives up joining
        uint64_t nextLine = 0u;
        uint32_t serial = 0u;
        SessionSocket* pChat = nullptr;
    };

    struct Window
    {
        uint64_t joins = 0u;
        uint64_t failed = 0u;
        uint64_t clientGaveUp = 0u;
        uint64_t peak = 0u;
        uint64_t sum = 0u;
        uint64_t samples = 0u;
    };
}  // namespace

int main( int argumentCount, char** ppArguments )
{
    if( std::getenv( "QUOR_SOURCE_DIR" ) == nullptr )
    {
        std::fprintf( stderr, "Set QUOR_SOURCE_DIR to the checkout: the channel dictionaries are read from there.\n" );
        return 2;
    }
    // The sessions' own lines would drown the table.
    setTraceLevel( TraceLevel_Fatal );
    const uint64_t minutes = argumentCount > 1 ? std::strtoull( ppArguments[ 1 ], nullptr, 10 ) : 60u;
    const uint64_t durationNs = minutes * 60ull * 1000000000ull;
    std::minstd_rand random( 7u );
    const auto between = [ &random ]( uint64_t lowNs, uint64_t highNs )
    { return lowNs + uint64_t( random() ) % ( highNs - lowNs + 1u ); };

    constexpr uint64_t WindowNs = 600ull * 1000000000ull;
    Room room;
    Visitor visitors[ 4 ];
    uint64_t now = room.host.session()->clock;
    uint64_t nextReport = now + WindowNs;
    uint64_t totalJoins = 0u;
    uint64_t totalFailed = 0u;
    uint64_t totalClientGaveUp = 0u;
    uint64_t overallPeak = 0u;
    Window window;
    std::printf( "minute  joins  failed  client-gave-up  records-now  records-peak  records-average\n" );
    const uint64_t startNs = now;
    const uint64_t endNs = now + durationNs;
    while( now < endNs )
    {
        for( uint16_t peer = 0u; peer < 4u; ++peer )
        {
            Visitor& visitor = visitors[ peer ];
            if( !visitor.present && now >= visitor.until )
            {
                // A new visit: another player id each time, half of them on a lossy link.
                room.lossy[ peer ] = random() % 2u == 0u;
                room.lossChance = 0.5;
                const LanPlayerId player =
                    makePlayerId( uint16_t( 30000u + peer * 1000u + visitor.serial++ % 1000u ), 1u );
                visitor.present = room.beginJoin( peer, player );
                visitor.joining = visitor.present;
                visitor.until = now + 10000000000u;
                if( !visitor.present )
                {
                    ++window.failed;
                    visitor.until = now + between( 1000000000u, 10000000000u );
                }
            }
            else if( visitor.joining && room.hasJoined( peer ) )
            {
                visitor.joining = false;
                ++window.joins;
                visitor.pChat = room.openChat( room.clients[ peer ]->player );
                visitor.until = now + between( 5000000000u, 60000000000u );
                visitor.nextLine = now;
            }
            else if( visitor.present && now >= visitor.until )
            {
                if( visitor.joining )
                {
                    // The host answered, but the client's own mirror of the players had no slot left for its
                    // player (the players of other visits that left meanwhile wait out their time there): the
                    // client side gives up, which says nothing of the host.
                    const Session* c = room.clients[ peer ]->session.session();
                    const bool clientGaveUp = room.findHostPlayer( room.clients[ peer ]->player ) != nullptr &&
                                              c->tree.currentState == SessionState_Lobby;
                    ++( clientGaveUp ? window.clientGaveUp : window.failed );
                }
                room.leave( peer, visitor.pChat );
                visitor =
                    Visitor{ false, false, now + between( 1000000000u, 10000000000u ), 0u, visitor.serial, nullptr };
            }
            else if( visitor.present && !visitor.joining && visitor.pChat != nullptr && now >= visitor.nextLine )
            {
                sendBytes( room.host.system(), visitor.pChat, std::vector< uint8_t >( 32u, uint8_t( peer ) ) );
                visitor.nextLine = now + between( 500000000u, 3000000000u );
            }
        }
        room.step();
        // The host's clock: joins and leaves step the room too.
        now = room.host.session()->clock;
        const uint64_t inUse = room.pendingRecords();
        window.peak = inUse > window.peak ? inUse : window.peak;
        window.sum += inUse;
        ++window.samples;
        if( now >= nextReport || now >= endNs )
        {
            nextReport += WindowNs;
            std::printf( "%6llu  %5llu  %6llu  %14llu  %11llu  %12llu  %15.2f\n",
                         static_cast< unsigned long long >( ( now - startNs ) / 60000000000u ),
                         static_cast< unsigned long long >( window.joins ),
                         static_cast< unsigned long long >( window.failed ),
                         static_cast< unsigned long long >( window.clientGaveUp ), static_cast< unsigned long long >( inUse ),
                         static_cast< unsigned long long >( window.peak ),
                         double( window.sum ) / double( window.samples ) );
            std::fflush( stdout );
            totalJoins += window.joins;
            totalFailed += window.failed;
            totalClientGaveUp += window.clientGaveUp;
            overallPeak = window.peak > overallPeak ? window.peak : overallPeak;
            window = Window{};
        }
    }
    for( uint16_t peer = 0u; peer < 4u; ++peer )
    {
        if( visitors[ peer ].present )
        {
            room.leave( peer, visitors[ peer ].pChat );
        }
    }
    for( uint32_t step = 0u; step < 50u; ++step )
    {
        room.step();
    }
    const uint64_t left = room.pendingRecords();
    std::printf( "joins %llu, failed %llu, given up by the client %llu, peak records %llu of %u, records in use after "
                 "everyone left: %llu\n",
                 static_cast< unsigned long long >( totalJoins ), static_cast< unsigned long long >( totalFailed ),
                 static_cast< unsigned long long >( totalClientGaveUp ),
                 static_cast< unsigned long long >( overallPeak ), SessionPendingPacketCount,
                 static_cast< unsigned long long >( left ) );
    return totalFailed == 0u && left == 0u ? 0 : 1;
}
