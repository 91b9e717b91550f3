// Idle cost of the server program: the CPU seconds per minute and the thread wake-ups per second of a started server
// without traffic, first with no client and then with four players logged in, arrived on the island and standing
// still. Our program and a peer program (the same program before a change, or any other build) are measured one
// after the other in one run, each in a folder of its own on a loopback port of its own, and the ratios ours / peer
// are printed.
//
//   idle_cost_bench <our program folder> <peer program folder> [seconds per measurement, default 30]
//
// Below the totals, the five threads of each program with the most context switches while the four players are on:
// voluntary switches are the thread's own sleeps (a wake-up each), involuntary ones its preemptions, which yields on
// a busy machine count as too.
//
// Measured in Release at machine load 20-30, 20 s per measurement, four players (the program before and after the
// waits stopped yielding when it does not pay, the session's datagrams of one update woke the LAN sender once and a
// server update's messages the session once): wake-ups 2,340 -> 1,500 and 2,300 -> 930 per second in two runs (the
// server alone 63-85 -> 46-48), CPU 9.9 -> 9.2 and 9.1 -> 8.5 s per minute (alone 0.9-1.0 -> 0.6-0.9). What is left
// with players is mostly the island's own simulation (enemies, collision, replication) at 30 ticks per second.
//
// Then at machine load 20-25, 20 s per measurement: the players now acknowledge quest documents and fluid chunks as
// a client does (before, the server resent a quest chunk per document and client on every pass, about 1,000
// messages a second for four players, and fluid chunks again and again): four players 7.3-9.5 -> 5.5-6.8 s of CPU
// per minute, 1,510-1,610 -> 1,000-1,030 wake-ups per second. The session's count of queued messages no longer
// keeps every held-back message (it never came back to 0, so the session never rested past its 5 ms cadence):
// Session thread 313-320 -> 84-85 sleeps per second, 4 players 1,028-1,049 -> 971-1,003 switches and 5.7-6.3 -> 5.3-5.4
// s per minute in two runs (alone 0.5-0.75 s per minute and 46-47 wake-ups either way). Its involuntary switches
// rose 80-90 -> 217-220 per second at this load: its wait yields while yields pay off, and a busy machine counts
// each yield as a switch. Left with players: the client datagrams (LanReceive, 120 per
// second for four players at 30 each), the main thread's 60 frames, the server thread woken by those frames and by
// the clients' messages, and the island's simulation.
//
// Then, 20 s per measurement, the players now acknowledging entity packets too and measured once their arrival
// streams have ended, the program before and after three changes (the islands' two channels wake no server pass of
// their own, the main thread's frames take them; a wait's yields earn credit only when the signal came within 50 us;
// a save-data unlock that changed nothing wakes the worker only when it found the container locked, where before the
// server's save decision woke it on every pass): at machine load 8-13, four players 6.99 -> 3.42 s of CPU per minute
// and 897 -> 561 wake-ups per second; at load 5-8, 3.96 -> 3.60 and 784 -> 500 (alone 0.33-0.84 and 46-47 either
// way). Server thread 241-290 -> 86-90 switches per second (61 of them the main thread's frames), session 207-262 ->
// 130-149. What is left with players is what the protocol asks for at 30 ticks: a world state and an entity packet
// per player and tick (the island's enemies move, so the packets carry updates), the players' 120 answers a second
// (LanReceive, then the session for each), the main thread's 60 frames and the server passes they run, the LAN
// sender's batches, and the island's simulation and its save every 900 ticks.
//
// Then the program before and after idle clients stopped costing per-chunk work (chunk and fluid replication
// remember that a scan found nothing due until a voxel, a fluid blob, an acknowledgement or the resend time changes;
// quest sync copies a context only to send it), four runs of 20-30 s per measurement at machine load 1-33: four
// players 5.46 -> 4.95, 4.32 -> 3.03, 3.10 -> 3.60 and 4.32 -> 4.88 s of CPU per minute (ratios 0.70-1.16), 455-582 ->
// 458-583 wake-ups per second: the change is below what runs differ by (the enemies' wandering and the saves). In a
// profile of the server with four idle players it shows: chunk replication 0.64% -> 0.15% of the samples, fluid
// replication 0.99% -> 0.08%, quest sync 0.49% -> 0.23%. The rest is the network threads (about half, most of it in
// the kernel), the island's enemies and its saves.
//
// The floor (printed after the programs): a process that exchanges as many datagrams with four waiting players as
// the server did, 256 bytes each, sealed and opened with the session's cipher, sent on a 30-tick clock; no
// simulation, no frames, no sessions, no saves. The time of each thread comes from the scheduler's nanosecond counts.
// Release, three runs of 30 s per measurement at machine load 0.2-1.5 (the same program as ours and peer): four
// players 2.84, 2.74 and 3.07 s of CPU per minute (the server alone 0.19-0.22), the floor 0.53, 1.46 and 0.23 (the
// last with players that did not wait on their sockets, which spares the floor their wake-ups), about 255 datagrams a
// second both ways. By thread, ours: the island's server thread 0.72-0.83 (the island simulates while players are on
// it: enemies, collision, replication, its saves), the session 0.50-0.52, the LAN sender 0.39-0.65 and receiver
// 0.27-0.37 (their kernel time is mostly waking the players' threads on the loopback, which a player on another
// machine does not cost), the main thread's 60 frames 0.22-0.30. What separates the players' cost from the floor is
// the island's simulation and each datagram passing three threads (receiver, session, server; server, session,
// sender) where the floor has one.
//
// The floor was sized from the machine's UDP count, which on a shared machine held every other program's traffic too
// (the server with no players "sent" 1,507 datagrams a second, and the floor moved 1,696 against 248 of real
// traffic). The bench now runs in a network namespace of its own, where the count is the bench's alone. Release, 20 s
// per measurement, the same program as ours and peer, at machine load 7-9: four players 3.17-5.47 s of CPU per minute
// and 421-565 wake-ups per second, the fair floor 0.68 s and 141-181 wake-ups, about 255 datagrams a second either
// way; the server alone 0.34-0.67 s and 46-47 wake-ups. By thread (four players): Session 101-129 sleeps a second,
// LanReceive 69-102, VX_Server 61 and the main thread 60 (its frames, each of which wakes the server thread),
// LanSend 33-34 (and 23-74 preemptions), FileSystem 10.
//
// Then the program before and after the server thread kept its own clock (it wakes for its islands' ticks, and as
// often as the frames did only while something besides the ticks is left to do), so that the main thread rests
// between the session's and the LAN's events also while players are on: three runs of 20 s at machine load 3-6, the
// new program measured second, second and first: four players 426-428 -> 347-372 wake-ups per second (ratios
// 0.82-0.87), CPU 3.28 -> 3.75, 3.70 -> 3.75 and 3.23 -> 2.90 s per minute (ratios 1.14, 1.01, 0.90: the program
// measured second runs 10-30% dearer in runs of one program against itself, so the change is within what runs
// differ by). The main thread 61 -> 10 sleeps a second and 0.48-0.56 -> 0.06-0.11 s per minute, VX_Server 61 -> 30.
// The floor 114-121 wake-ups and 0.55-0.68 s per minute. What is left with players: each of the players' 120 answers
// a second wakes LanReceive and then the session (they come a few hundred microseconds apart, so each wakes both:
// about 180 of the 350), the ticks wake the server, the session and the LAN sender once each (about 90), and
// FileSystem, LanReceive's and the analytics' time-outs; the CPU is the island's simulation (VX_Server, 1.3-1.7 s per
// minute, a third of it the fluids) and the network threads' kernel time for those wake-ups.
//
// Then the program before and after three changes (fluid steps pass the dry stretches of a column sixteen cells at a
// time; the clock reads a nanosecond counter without a division instruction; chunk and fluid acknowledgements wake
// no server pass of their own, the island's tick takes them), Release, 20 s per measurement, five runs at machine
// load 10-45 (the first three without the last change; the programs' order swapped in two): four players 4.68 ->
// 3.62, 4.40 -> 3.65, 4.10 -> 3.28, 4.06 -> 4.36 and 4.87 -> 3.37 s of CPU per minute (median ratio 0.80), VX_Server
// 1.86-2.14 -> 1.25-1.87. Each run generates a fresh homeland from a seed of the clock, and whether its water still
// flows (0 to 1,756 fluid messages a second to the players and up to 44 acknowledgements back) moves the totals more
// than runs differ by otherwise: 412-498 -> 428-559 wake-ups per second, the most in the runs whose water flowed. The
// floor 0.62-0.80 s and 186-199 wake-ups; ours to it 5.3-7.6 -> 4.2-5.9 (CPU) and 2.2-2.7 -> 2.2-3.0 (wake-ups).
// With the last change the server thread sleeps 28.5-28.9 times a second (its ticks) where the acknowledgements of
// flowing water woke it 46-64 times. Left with players, by thread: the session 120-127 sleeps a second and LanReceive
// 102-106 (each of the players' answers wakes both, at once, as the session's rules ask), LanSend 32-34 and 38-56
// preemptions (each datagram it sends wakes a player's thread on this machine), the ticks, FileSystem's and the main
// thread's 10 each; the CPU is the island (VX_Server) and the network threads' work for those wake-ups. A sixth run
// at load 1-7 where both homelands' water flowed (236 and 204 fluid messages a second): 3.27 -> 2.75 s per minute
// (0.84), VX_Server 46.8 -> 30.0 sleeps a second and 1.68 -> 1.04 s per minute, 359 -> 361 wake-ups in all; the floor
// 0.90 s and 134 wake-ups, ours to it 3.05 (CPU) and 2.70 (wake-ups).
//
// Then both programs play the same island (the test build's program with a fixed seed): the water of this homeland
// flows, about 200 fluid messages a second to the four players and 20 acknowledgements back. Where the wake-ups of
// four idle players go (a scheduler trace of the server, 5 s, before the changes below; per second): LanReceive 98,
// each a datagram burst of the players, and each of them wakes the session (Session 130: 98 from LanReceive, 30
// from the ticks); the ticks wake the server thread 30 times and through it the session and LanSend (34) once each;
// FileSystem 10 and the main thread 10 (their 100 ms limits) and AnalyticsUpload 5. Preemptions besides: LanSend 83
// (each datagram it sends wakes a player's thread on this machine, which takes its processor at the send's return),
// LanReceive 26 (the session it wakes), the yields of the waits about 10. The sleeps are what the program's rules
// ask for: a game message wakes the session at once, so each of the players' 100-130 datagram bursts a second wakes
// two threads; a tick's messages pass the server thread, the session (which packs them) and LanSend (which only
// sends), three wake-ups where the floor has one; and the 100 ms and 200 ms limits of the file system, the main
// thread and the analytics upload. That is about 100 + 100 + 90 + 25 = 315 sleeps a second before any preemption:
// 150 is out of reach while those rules hold (the floor itself wakes 98-173 times). Then the program before and after two changes (a
// wait whose yields do not pay spaces its next trial out, doubling up to 1,024 waits; a disabled analytics backend,
// the default, sleeps until it is stopped instead of every 200 ms), Release, 20 s per measurement, three runs at
// machine load 23 -> 17, 17 -> 11 (the new program measured first) and 11 -> 6: the server alone 46.6-47.1 ->
// 41.2-41.6 wake-ups a second; four players 3.67 -> 3.40, 3.91 -> 3.77 and 4.27 -> 3.10 s of CPU per minute, 445 ->
// 433, 391 -> 383 and 427 -> 332 wake-ups a second (the last run's load fell as it went, which favours the program
// measured second); the floor 0.60-0.67 s and 98-173 wake-ups, ours to it 4.9-5.8 (CPU) and 2.5-3.4 (wake-ups).
// The island's simulation alone (VX_Server, 1.27-1.56 s a minute: its fluids, enemies and replication at 30 ticks)
// is twice the floor; most of the rest is the kernel's cost of the wake-ups and preemptions above on this machine.
//
// Then the program before and after two changes to the island's own work (a fluid blob sent to several players is
// encoded once while its cells stay the same: the island keeps recent encoded blobs beside a copy of their cells, and
// a column of one kind of cell is encoded without the cell walk; the save's minute check of a fluid chunk passes a
// column without fluid in one test), Release, 20 s per measurement, this island's water flowing (1,860-2,010 fluid
// messages a second to the four players), three pairs of runs with the programs' order swapped within each pair: the
// server thread (VX_Server) 2.12 -> 1.27, 1.39 -> 1.43, 1.25 -> 1.16 s per minute at machine load 23-9, and 1.21 ->
// 1.04, 1.31 -> 0.98, 1.30 -> 1.11 at load 0.1-0.8 (ratios 0.75-0.87 in the quiet runs); four players in all 2.51-3.83
// -> 2.53-3.36, within what the network threads differ by from run to run; the session 0.57-0.84 -> 0.60-0.70 (not
// touched). In a perf profile of the server thread with four players (25 s): fluid replication 20.0% -> 10.8% of its
// samples (the blob encoding 14.4% -> 3.0%), the fluid save's checks 9.4% -> 6.4%; what is left is the fluid step
// (15-17%), the enemies (13-15%), entity replication (5-6%), the save's hashing of whole 327 KB column sets, the Lua
// collection each tick (3-4%) and the enemies' submersion reads (3-4%). The session's own time is the per-message zstd
// compression (about a quarter of its samples), sealing (a tenth) and its waits; the wire fixes those bytes, so nothing
// was taken there.
//
// Then (measured without those two changes) the test client came to answer a fluid chunk only after two alike passes
// over it (tests starved under load lose blobs and must not answer a chunk they do not hold); this island's water keeps
// moving, so its chunks were never answered and the server sent each one's blobs again at every resend age: 1,830-1,997
// fluid messages a second to the players where 200-700 had gone. The players here keep up with their sockets and answer
// after one whole pass at one checksum, as a client that reads in time does. Release, 20 s, load 0.2-0.6, the same
// program as both: 706-709 fluid messages a second and 23-29 answers back; four players 2.69 and 3.18 s of CPU per
// minute, 350-353 wake-ups a second (VX_Server 1.04-1.29, Session 0.56-0.72, LanSend 0.60-0.65, LanReceive 0.39-0.41);
// the server alone 0.19 s and 41 wake-ups; the floor 0.86 s and 111 wake-ups.
//
// A program folder holds "vi_dezorurad_uzeduz" and its game build ("server_core" and "server_core_small", .qfc_dir
// and .qfc_data), as the build puts them in code/local/server. Where it holds the test build's program
// ("vi_dezorurad_uzeduz_with_test_switches", the same code), that one runs with a fixed seed, so that every run and
// both programs play the same island; without it the clock's seed makes each run's island another.
#include "server/sources/global/protocol_channels.h"
#include "network_testsupport/sources/global/network_test_support.h"
#include "program_testsupport/sources/global/program_player.h"
#include "session_testsupport/sources/global/loopback_client.h"
#include "testsupport/sources/global/os_test_support.h"

#include "base/sources/global/trace.h"
#include "network/sources/global/network_socket.h"
#include "vx_world_sync/sources/global/server_messaging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <netinet/in.h>
#include <memory>
#include <sodium.h>
#include <sstream>
#include <string>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    using namespace quor;

    const char* const KeyText = "00112233445566778899aabbccddeeff102132435465768798a9babbdcddfeff";
    constexpr uint32_t ClientCount = 4u;
    // The seed of the island's random parts (its generation, its random generators while played) in both programs.
    constexpr uint32_t IslandSeed = 133u;

    // Context switches of one thread: voluntary ones are its own sleeps (a wake-up each), involuntary ones its
    // preemptions, which a yield on a busy machine also counts as.
    struct ThreadSwitches
    {
        std::string name;
        uint64_t voluntary = 0u;
        uint64_t involuntary = 0u;
        uint64_t runningNs = 0u;
    };

    // Per thread name (threads of one name summed), for where the wake-ups go.
    struct ThreadCost
    {
        std::string name;
        double voluntaryPerSecond = 0.0;
        double involuntaryPerSecond = 0.0;
        double cpuSecondsPerMinute = 0.0;
    };

    // Messages the players took from the server and sent to it, by game channel.
    struct MessageCounts
    {
        uint64_t received[ ProtocolChannel_Count ] = {};
        uint64_t sent[ ProtocolChannel_Count ] = {};
    };

    const char* const ChannelNames[ ProtocolChannel_Count ] = { "Login",         "Logout",           "GameData",
                                                                "EntityReplication", "IslandReplication",
                                                                "FluidReplication",  "CharacterSaveGame",
                                                                "MetricsEvents",     "TextChat",
                                                                "PlayerInfo",        "SessionInfo",
                                                                "QuestData" };

    struct Cost
    {
        double cpuSecondsPerMinute = 0.0;
        double wakeupsPerSecond = 0.0;
        std::vector< ThreadCost > threads;
        double receivedPerSecond[ ProtocolChannel_Count ] = {};
        double sentPerSecond[ ProtocolChannel_Count ] = {};
        double datagramsPerSecond = 0.0;  // on the loopback, both ways
    };

    std::vector< ThreadSwitches > readThreadSwitches( pid_t process )
    {
        std::vector< ThreadSwitches > threads;
        std::error_code error;
        for( const auto& task :
             std::filesystem::directory_iterator( "/proc/" + std::to_string( process ) + "/task", error ) )
        {
            ThreadSwitches thread;
            std::istringstream schedstat( test::readTextFile( task.path().string() + "/schedstat" ) );
            schedstat >> thread.runningNs;
            std::istringstream status( test::readTextFile( task.path().string() + "/status" ) );
            std::string line;
            while( std::getline( status, line ) )
            {
                const size_t colon = line.find( ':' );
                if( line.rfind( "Name:", 0 ) == 0 )
                {
                    thread.name = line.substr( line.find_first_not_of( " \t", colon + 1u ) );
                }
                else if( line.rfind( "voluntary_ctxt_switches:", 0 ) == 0 )
                {
                    thread.voluntary = std::stoull( line.substr( colon + 1u ) );
                }
                else if( line.rfind( "nonvoluntary_ctxt_switches:", 0 ) == 0 )
                {
                    thread.involuntary = std::stoull( line.substr( colon + 1u ) );
                }
            }
            threads.push_back( thread );
        }
        return threads;
    }

    // The switches between two readings by thread name, busiest first.
    std::vector< ThreadCost > getThreadCosts( const std::vector< ThreadSwitches >& start,
                                              const std::vector< ThreadSwitches >& end, double seconds )
    {
        std::vector< ThreadCost > costs;
        const auto add = [ & ]( const ThreadSwitches& thread, double sign )
        {
            auto found = std::find_if( costs.begin(), costs.end(),
                                       [ & ]( const ThreadCost& cost ) { return cost.name == thread.name; } );
            if( found == costs.end() )
            {
                costs.push_back( ThreadCost{ thread.name, 0.0, 0.0, 0.0 } );
                found = costs.end() - 1;
            }
            found->voluntaryPerSecond += sign * double( thread.voluntary ) / seconds;
            found->involuntaryPerSecond += sign * double( thread.involuntary ) / seconds;
            found->cpuSecondsPerMinute += sign * double( thread.runningNs ) * 60e-9 / seconds;
        };
        for( const ThreadSwitches& thread : end )
        {
            add( thread, 1.0 );
        }
        for( const ThreadSwitches& thread : start )
        {
            // A thread gone before the end left nothing to subtract from.
            const bool kept = std::any_of( end.begin(), end.end(),
                                           [ & ]( const ThreadSwitches& other ) { return other.name == thread.name; } );
            if( kept )
            {
                add( thread, -1.0 );
            }
        }
        std::sort( costs.begin(), costs.end(),
                   []( const ThreadCost& left, const ThreadCost& right )
                   {
                       return left.voluntaryPerSecond + left.involuntaryPerSecond >
                              right.voluntaryPerSecond + right.involuntaryPerSecond;
                   } );
        return costs;
    }

    // Moves the bench (and so the programs and players it starts) into a network namespace of its own with only the
    // loopback up, so that the namespace's UDP counters below count the bench's own datagrams: in the machine's
    // namespace every other program's UDP traffic counted too, and the floor was sized from it. Must run before any
    // thread starts (a namespace is a thread's, and a user namespace needs a single thread). False: the machine's
    // namespace stays.
    bool enterOwnNetworkNamespace()
    {
        if( unshare( CLONE_NEWNET ) != 0 )
        {
            // Without the right to make one: a user namespace of its own first, mapped to the caller's ids.
            const uid_t user = getuid();
            const gid_t group = getgid();
            if( unshare( CLONE_NEWUSER | CLONE_NEWNET ) != 0 )
            {
                return false;
            }
            std::ofstream( "/proc/self/setgroups" ) << "deny";
            std::ofstream( "/proc/self/uid_map" ) << "0 " << user << " 1";
            std::ofstream( "/proc/self/gid_map" ) << "0 " << group << " 1";
        }
        const int control = ::socket( AF_INET, SOCK_DGRAM, 0 );
        ifreq request{};
        std::strncpy( request.ifr_name, "lo", IFNAMSIZ - 1 );
        const bool up = control >= 0 && ioctl( control, SIOCGIFFLAGS, &request ) == 0 &&
                        ( request.ifr_flags |= IFF_UP, ioctl( control, SIOCSIFFLAGS, &request ) == 0 );
        if( control >= 0 )
        {
            close( control );
        }
        return up;
    }

    // A UDP counter of the namespace so far (in the machine's namespace other UDP traffic on the machine adds to it).
    uint64_t readUdpCounter( const char* pCounter )
    {
        std::istringstream snmp( test::readTextFile( "/proc/net/snmp" ) );
        std::string names;
        std::string values;
        while( std::getline( snmp, names ) && std::getline( snmp, values ) )
        {
            if( names.rfind( "Udp:", 0 ) != 0 )
            {
                continue;
            }
            std::istringstream nameFields( names );
            std::istringstream valueFields( values );
            std::string name;
            std::string value;
            while( nameFields >> name && valueFields >> value )
            {
                if( name == pCounter )
                {
                    return std::stoull( value );
                }
            }
        }
        return 0u;
    }

    // Datagrams the loopback delivered so far, in both directions.
    uint64_t countUdpDatagrams() { return readUdpCounter( "OutDatagrams" ); }

    // The time the process's threads ran in seconds (from the scheduler's nanosecond counts: the clock ticks of
    // /proc/<pid>/stat are too coarse for a process that runs a few milliseconds a second), and the context switches
    // of all its threads.
    void readUsage( pid_t process, double* pSeconds, uint64_t* pSwitches )
    {
        uint64_t nanoseconds = 0u;
        std::error_code listError;
        for( const auto& task :
             std::filesystem::directory_iterator( "/proc/" + std::to_string( process ) + "/task", listError ) )
        {
            std::istringstream schedstat( test::readTextFile( task.path().string() + "/schedstat" ) );
            uint64_t running = 0u;
            if( schedstat >> running )
            {
                nanoseconds += running;
            }
        }
        *pSeconds = double( nanoseconds ) * 1e-9;
        *pSwitches = 0u;
        std::error_code error;
        for( const auto& task :
             std::filesystem::directory_iterator( "/proc/" + std::to_string( process ) + "/task", error ) )
        {
            std::istringstream status( test::readTextFile( task.path().string() + "/status" ) );
            std::string line;
            while( std::getline( status, line ) )
            {
                if( line.rfind( "voluntary_ctxt_switches:", 0 ) == 0 ||
                    line.rfind( "nonvoluntary_ctxt_switches:", 0 ) == 0 )
                {
                    *pSwitches += std::stoull( line.substr( line.find( ':' ) + 1u ) );
                }
            }
        }
    }

    // countMessages: what the players took and sent so far (none without players).
    Cost measure( pid_t process, uint32_t seconds, const std::function< MessageCounts() >& countMessages )
    {
        double startSeconds = 0.0;
        double endSeconds = 0.0;
        uint64_t startSwitches = 0u;
        uint64_t endSwitches = 0u;
        readUsage( process, &startSeconds, &startSwitches );
        const std::vector< ThreadSwitches > startThreads = readThreadSwitches( process );
        const MessageCounts startMessages = countMessages();
        const uint64_t startDatagrams = countUdpDatagrams();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for( std::chrono::seconds( seconds ) );
        const uint64_t endDatagrams = countUdpDatagrams();
        readUsage( process, &endSeconds, &endSwitches );
        const std::vector< ThreadSwitches > endThreads = readThreadSwitches( process );
        const MessageCounts endMessages = countMessages();
        const double elapsed = std::chrono::duration< double >( std::chrono::steady_clock::now() - start ).count();
        Cost cost{ ( endSeconds - startSeconds ) * 60.0 / elapsed, double( endSwitches - startSwitches ) / elapsed,
                   getThreadCosts( startThreads, endThreads, elapsed ) };
        cost.datagramsPerSecond = double( endDatagrams - startDatagrams ) / elapsed;
        for( uint32_t channel = 0u; channel < ProtocolChannel_Count; ++channel )
        {
            cost.receivedPerSecond[ channel ] =
                double( endMessages.received[ channel ] - startMessages.received[ channel ] ) / elapsed;
            cost.sentPerSecond[ channel ] = double( endMessages.sent[ channel ] - startMessages.sent[ channel ] ) / elapsed;
        }
        return cost;
    }

    // A free loopback port at or below the settings' limit (the system's own picks lie above it, and a server given
    // one of those listens elsewhere, where the clients do not find it).
    uint16_t findFreeUdpPort()
    {
        const std::string address = test::getTestSessionAddress();
        return uint16_t( std::strtoul( address.c_str() + address.find( ':' ) + 1u, nullptr, 10 ) );
    }

    // One program in a folder of its own, from start to its quit.
    class Server
    {
      public:
        Server( const std::string& programFolder, uint16_t port ) : m_port( port )
        {
            char pattern[] = "/tmp/quor_idle_XXXXXX";
            m_folder = mkdtemp( pattern ) != nullptr ? pattern : "";
            // The test build's program with a fixed seed, so that every run and both programs play the same
            // island: with the clock's seed each run generated another homeland, and whether its water still
            // flowed moved the totals more than the programs differed by.
            std::error_code error;
            const std::string seededProgram = programFolder + "/vi_dezorurad_uzeduz_with_test_switches";
            m_seeded = std::filesystem::exists( seededProgram );
            if( !m_seeded )
            {
                std::fprintf( stderr,
                              "%s: no vi_dezorurad_uzeduz_with_test_switches (a build with tests makes it): the "
                              "program takes the clock's seed, and this run's island is not the next run's\n",
                              programFolder.c_str() );
            }
            placeProgram( m_seeded ? seededProgram : programFolder + "/vi_dezorurad_uzeduz",
                          m_folder + "/vi_dezorurad_uzeduz", error );
            if( error )
            {
                std::fprintf( stderr, "%s: the program cannot be placed: %s\n", programFolder.c_str(),
                              error.message().c_str() );
            }
            for( const char* pName : GameBuildFiles )
            {
                std::filesystem::copy_file( programFolder + "/" + pName, m_folder + "/" + pName );
            }
            std::ofstream( m_folder + "/server_config.json" )
                << "{ \"basicServerData\": { \"name\": \"Idle Bench\", \"ipv4\": \"127.0.0.1\", \"port\": " << port
                << " }, \"users\": { \"credentials\": { \"password\": \"idle-secret\" }, \"canLogin\": true } }";
            const std::string seed = std::to_string( IslandSeed );
            m_process = fork();
            if( m_process == 0 )
            {
                if( chdir( m_folder.c_str() ) != 0 || freopen( "stdout.txt", "w", stdout ) == nullptr ||
                    freopen( "stderr.txt", "w", stderr ) == nullptr )
                {
                    _exit( 127 );
                }
                if( m_seeded )
                {
                    execl( "./vi_dezorurad_uzeduz", "vi_dezorurad_uzeduz", "-testSeed", seed.c_str(), "-sessionKey",
                           KeyText, static_cast< char* >( nullptr ) );
                }
                else
                {
                    execl( "./vi_dezorurad_uzeduz", "vi_dezorurad_uzeduz", "-sessionKey", KeyText,
                           static_cast< char* >( nullptr ) );
                }
                _exit( 127 );
            }
        }

        ~Server()
        {
            if( m_process > 0 )
            {
                kill( m_process, SIGINT );
                int status = 0;
                for( int wait = 0; wait < 600 && waitpid( m_process, &status, WNOHANG ) != m_process; ++wait )
                {
                    std::this_thread::sleep_for( std::chrono::milliseconds( 100 ) );
                    if( wait == 599 )
                    {
                        kill( m_process, SIGKILL );
                        waitpid( m_process, &status, 0 );
                    }
                }
            }
            std::error_code error;
            std::filesystem::remove_all( m_folder, error );
        }

        // Ready: its homeland island is generated and stored, so that the measurement without clients finds the
        // server idle rather than generating.
        bool waitUntilStarted()
        {
            for( int wait = 0; wait < 6000; ++wait )
            {
                const std::string output = test::readTextFile( m_folder + "/stdout.txt" );
                if( output.find( "The server is ready. Stop it with Ctrl+C.\n" ) != std::string::npos )
                {
                    return true;
                }
                std::this_thread::sleep_for( std::chrono::milliseconds( 50 ) );
            }
            return false;
        }

        pid_t process() const { return m_process; }
        uint16_t port() const { return m_port; }

      private:
        std::string m_folder;
        uint16_t m_port;
        pid_t m_process = -1;
        bool m_seeded = false;
    };

    // Players on client threads of their own that join the server's game, log in and arrive on the island (their
    // entity replicated to them), and then stand still: they answer the server as a client does and send no input.
    class Clients
    {
      public:
        Clients( uint16_t port, uint32_t count )
        {
            SessionKey key{};
            session::parseSessionKey( &key, KeyText );
            const std::string addressText = "127.0.0.1:" + std::to_string( port );
            for( uint32_t index = 0u; index < count; ++index )
            {
                m_threads.emplace_back(
                    [ this, addressText, key, index ]
                    {
                        const std::string name = "Idle" + std::to_string( index );
                        ProgramPlayer player( key, name.c_str(), name.c_str() );
                        // Read by the measuring thread once every player is ready, until the players stop.
                        m_players[ index ] = &player;
                        // As a client does: the entity packets and states it applied, the quest documents and
                        // fluid chunks it holds are acknowledged (chunks and the player table always are), or the
                        // server sends them again.
                        player.acknowledging = true;
                        player.acknowledgingQuests = true;
                        player.acknowledgingFluids = true;
                        // Nothing starves the players here: a fluid chunk is answered after one whole pass, as a
                        // client that keeps up does, not after two alike (which water that keeps moving never gives).
                        player.fluidAckPassCount = 1u;
                        const bool loggedIn = player.arriveAt( addressText, "idle-secret" );
                        const bool arrived = loggedIn && player.client.updateUntil(
                                                             [ & ]
                                                             {
                                                                 player.pump();
                                                                 return player.ownEntityCreated;
                                                             },
                                                             std::chrono::seconds( 300 ) );
                        if( !arrived )
                        {
                            std::fprintf( stderr, "player %u: %s\n", index,
                                          loggedIn ? "its entity never arrived" : "not logged in" );
                        }
                        m_arrived.fetch_add( arrived ? 1u : 0u );
                        m_ready.fetch_add( 1u );
                        while( !m_stop.load() )
                        {
                            player.frame();
                        }

                    } );
            }
            while( m_ready.load() < count )
            {
                std::this_thread::sleep_for( std::chrono::milliseconds( 20 ) );
            }
        }

        ~Clients()
        {
            m_stop.store( true );
            for( std::thread& thread : m_threads )
            {
                thread.join();
            }
        }

        uint32_t joined() const { return m_arrived.load(); }

        // The messages all players took and sent so far, by channel.
        MessageCounts countMessages() const
        {
            MessageCounts counts;
            for( const ProgramPlayer* pPlayer : m_players )
            {
                for( uint32_t channel = 0u; pPlayer != nullptr && pPlayer->pPlayer != nullptr &&
                                            channel < ProtocolChannel_Count;
                     ++channel )
                {
                    counts.received[ channel ] += pPlayer->pPlayer->receivedCounts[ channel ].load();
                    counts.sent[ channel ] += pPlayer->pPlayer->sentCounts[ channel ].load();
                }
            }
            return counts;
        }

      private:
        ProgramPlayer* m_players[ ClientCount ] = {};
        std::vector< std::thread > m_threads;
        std::atomic< uint32_t > m_ready{ 0u };
        std::atomic< uint32_t > m_arrived{ 0u };
        std::atomic< bool > m_stop{ false };
    };

    // What the start-up or the arrivals left to do settles first (not in the test build's smoke run, which only
    // checks that the bench runs).
    uint32_t getSettleSeconds()
    {
        const char* pSmoke = std::getenv( "QUOR_BENCH_SMOKE" );
        return pSmoke != nullptr && pSmoke[ 0 ] != '\0' ? 0u : 2u;
    }

    // Until the players' arrival streams have ended: the island's chunks, fluid blobs and quest documents go out
    // over many seconds, longer on a busy machine, and a measurement during them measures the arrival. Quiet: no
    // such message in a whole second, twice running (a minute at most; not in the smoke run).
    void waitUntilArrivalStreamsEnd( const Clients& clients )
    {
        if( getSettleSeconds() == 0u )
        {
            return;
        }
        const auto countStreamed = [ & ]
        {
            const MessageCounts counts = clients.countMessages();
            return counts.received[ ProtocolChannel_IslandReplication ] +
                   counts.received[ ProtocolChannel_FluidReplication ] + counts.received[ ProtocolChannel_QuestData ];
        };
        uint64_t last = countStreamed();
        uint32_t quietSeconds = 0u;
        for( uint32_t second = 0u; second < 60u && quietSeconds < 2u; ++second )
        {
            std::this_thread::sleep_for( std::chrono::seconds( 1 ) );
            const uint64_t now = countStreamed();
            quietSeconds = now == last ? quietSeconds + 1u : 0u;
            last = now;
        }
    }

    // The floor of four idle players: a process that only does what the protocol's traffic needs, the same number
    // of datagrams each way as the server and its players exchanged, sealed and opened with the session's cipher,
    // sent on a 30-tick clock and received by a thread that wakes for each; no simulation, no frames, no saves.
    // The players run on threads of the bench (not measured), as the bench's players do.
    class TrafficFloor
    {
      public:
        static constexpr uint64_t DatagramBytes = 256u;  // the seal's 16 bytes included
        static constexpr uint32_t TicksPerSecond = 30u;

        // Per second, all players together.
        TrafficFloor( double toPlayersPerSecond, double fromPlayersPerSecond )
        {
            randombytes_buf( m_key, sizeof( m_key ) );
            m_serverSocket = openSocket( &m_serverAddress );
            for( uint32_t index = 0u; index < ClientCount; ++index )
            {
                m_clientSockets[ index ] = openSocket( &m_clientAddresses[ index ] );
            }
            m_process = fork();
            if( m_process == 0 )
            {
                serve( toPlayersPerSecond / double( ClientCount * TicksPerSecond ) );
                _exit( 0 );
            }
            const double answersPerDatagram =
                toPlayersPerSecond > 0.0 ? fromPlayersPerSecond / toPlayersPerSecond : 0.0;
            for( uint32_t client = 0u; client < ClientCount; ++client )
            {
                m_clients[ client ] =
                    std::thread( [ this, client, answersPerDatagram ] { answer( client, answersPerDatagram ); } );
            }
        }

        ~TrafficFloor()
        {
            m_stop.store( true );
            for( uint32_t client = 0u; client < ClientCount; ++client )
            {
                // A datagram wakes the player, which then finds the stop.
                const uint8_t wake = 0u;
                sendto( m_serverSocket, &wake, 1u, 0,
                        reinterpret_cast< const sockaddr* >( &m_clientAddresses[ client ] ),
                        sizeof( m_clientAddresses[ client ] ) );
                m_clients[ client ].join();
            }
            if( m_process > 0 )
            {
                kill( m_process, SIGKILL );
                waitpid( m_process, nullptr, 0 );
            }
            close( m_serverSocket );
            for( int socket : m_clientSockets )
            {
                close( socket );
            }
        }

        pid_t process() const { return m_process; }

      private:
        static int openSocket( sockaddr_in* pAddress )
        {
            const int socket = ::socket( AF_INET, SOCK_DGRAM, 0 );
            *pAddress = sockaddr_in{};
            pAddress->sin_family = AF_INET;
            pAddress->sin_addr.s_addr = htonl( INADDR_LOOPBACK );
            socklen_t length = sizeof( *pAddress );
            if( socket < 0 || bind( socket, reinterpret_cast< sockaddr* >( pAddress ), sizeof( *pAddress ) ) != 0 ||
                getsockname( socket, reinterpret_cast< sockaddr* >( pAddress ), &length ) != 0 )
            {
                std::fprintf( stderr, "the traffic floor has no loopback socket\n" );
            }
            return socket;
        }

        void send( int socket, const sockaddr_in& address, uint64_t* pNonceCounter )
        {
            uint8_t plain[ DatagramBytes - crypto_secretbox_MACBYTES ] = {};
            uint8_t nonce[ crypto_secretbox_NONCEBYTES ] = {};
            std::memcpy( nonce, pNonceCounter, sizeof( *pNonceCounter ) );
            ++*pNonceCounter;
            uint8_t sealed[ crypto_secretbox_NONCEBYTES + DatagramBytes ];
            std::memcpy( sealed, nonce, sizeof( nonce ) );
            crypto_secretbox_easy( sealed + sizeof( nonce ), plain, sizeof( plain ), nonce, m_key );
            sendto( socket, sealed, sizeof( sealed ), 0, reinterpret_cast< const sockaddr* >( &address ),
                    sizeof( address ) );
        }

        // Opens what arrived; false when it was not a sealed datagram of ours.
        bool open( const uint8_t* pData, ssize_t size )
        {
            uint8_t plain[ DatagramBytes ];
            return size > ssize_t( crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES ) &&
                   crypto_secretbox_open_easy( plain, pData + crypto_secretbox_NONCEBYTES,
                                               uint64_t( size ) - crypto_secretbox_NONCEBYTES, pData, m_key ) == 0;
        }

        static void sleepUntil( timespec* pNext, uint64_t stepNs )
        {
            pNext->tv_nsec += long( stepNs );
            while( pNext->tv_nsec >= 1000000000l )
            {
                pNext->tv_nsec -= 1000000000l;
                ++pNext->tv_sec;
            }
            clock_nanosleep( CLOCK_MONOTONIC, TIMER_ABSTIME, pNext, nullptr );
        }

        // The child: a receiving thread, and the ticks on this one.
        [[noreturn]] void serve( double perClientAndTick )
        {
            std::thread receiver(
                [ this ]
                {
                    uint8_t buffer[ 2048 ];
                    for( ;; )
                    {
                        const ssize_t size = recv( m_serverSocket, buffer, sizeof( buffer ), 0 );
                        m_opened.fetch_add( open( buffer, size ) ? 1u : 0u );
                    }
                } );
            receiver.detach();
            uint64_t nonce = 1u;
            double credit[ ClientCount ] = {};
            timespec next{};
            clock_gettime( CLOCK_MONOTONIC, &next );
            for( ;; )
            {
                sleepUntil( &next, 1000000000u / TicksPerSecond );
                for( uint32_t client = 0u; client < ClientCount; ++client )
                {
                    for( credit[ client ] += perClientAndTick; credit[ client ] >= 1.0; credit[ client ] -= 1.0 )
                    {
                        send( m_serverSocket, m_clientAddresses[ client ], &nonce );
                    }
                }
            }
        }

        // A player: waits on its socket, opens what the floor sent and answers it in proportion, as the bench's
        // players do (a player waiting on its socket is woken by each datagram, which the sender pays for on the
        // loopback).
        void answer( uint32_t client, double answersPerDatagram )
        {
            uint64_t nonce = ( uint64_t( client ) + 1u ) << 60u;
            double credit = 0.0;
            uint8_t buffer[ 2048 ];
            for( ;; )
            {
                const ssize_t size = recv( m_clientSockets[ client ], buffer, sizeof( buffer ), 0 );
                if( size <= 0 || m_stop.load() )
                {
                    return;
                }
                m_opened.fetch_add( open( buffer, size ) ? 1u : 0u );
                for( credit += answersPerDatagram; credit >= 1.0; credit -= 1.0 )
                {
                    send( m_clientSockets[ client ], m_serverAddress, &nonce );
                }
            }
        }

        uint8_t m_key[ crypto_secretbox_KEYBYTES ] = {};
        int m_serverSocket = -1;
        sockaddr_in m_serverAddress = {};
        int m_clientSockets[ ClientCount ] = {};
        sockaddr_in m_clientAddresses[ ClientCount ] = {};
        pid_t m_process = -1;
        std::thread m_clients[ ClientCount ];
        std::atomic< bool > m_stop{ false };
        std::atomic< uint64_t > m_opened{ 0u };  // keeps the opening's work
    };

    // The costs with no client and with four clients; false when the server did not start or the clients did not
    // all join.
    bool measureProgram( const std::string& folder, uint32_t seconds, Cost* pIdle, Cost* pWithClients )
    {
        Server server( folder, findFreeUdpPort() );
        if( !server.waitUntilStarted() )
        {
            std::fprintf( stderr, "%s: the server did not start\n", folder.c_str() );
            return false;
        }
        std::this_thread::sleep_for( std::chrono::seconds( getSettleSeconds() ) );
        *pIdle = measure( server.process(), seconds, [] { return MessageCounts{}; } );
        Clients clients( server.port(), ClientCount );
        if( clients.joined() != ClientCount )
        {
            std::fprintf( stderr, "%s: %u of %u players arrived\n", folder.c_str(), clients.joined(), ClientCount );
            return false;
        }
        waitUntilArrivalStreamsEnd( clients );
        std::this_thread::sleep_for( std::chrono::seconds( getSettleSeconds() ) );
        *pWithClients = measure( server.process(), seconds, [ & ] { return clients.countMessages(); } );
        return true;
    }
}  // namespace

int main( int argumentCount, char** ppArguments )
{
    if( argumentCount < 3 )
    {
        std::fprintf( stderr, "usage: idle_cost_bench <our program folder> <peer program folder> [seconds]\n" );
        return 2;
    }
    const bool ownNetwork = enterOwnNetworkNamespace();
    // The clients' own lines would drown the table.
    setTraceLevel( TraceLevel_Fatal );
    std::printf( "datagrams counted in %s\n", ownNetwork ? "a network namespace of the bench's own"
                                                          : "the machine's network namespace (other programs' UDP "
                                                            "traffic counts too: the floor is too high)" );
    // Before the forks: a child would print the buffer again.
    std::fflush( stdout );
    const uint32_t seconds = argumentCount > 3 ? uint32_t( std::strtoul( ppArguments[ 3 ], nullptr, 10 ) ) : 30u;
    // Datagrams a full receive buffer dropped (a lost acknowledgement, say, makes the server send again).
    const uint64_t startDropped = readUdpCounter( "RcvbufErrors" );
    Cost ours[ 2 ];
    Cost peer[ 2 ];
    if( !measureProgram( ppArguments[ 2 ], seconds, &peer[ 0 ], &peer[ 1 ] ) ||
        !measureProgram( ppArguments[ 1 ], seconds, &ours[ 0 ], &ours[ 1 ] ) )
    {
        return 1;
    }
    // The floor moves as many datagrams as our server and its players did, split between the ways as the messages
    // were.
    double toPlayers = 0.0;
    double fromPlayers = 0.0;
    for( uint32_t channel = 0u; channel < ProtocolChannel_Count; ++channel )
    {
        toPlayers += ours[ 1 ].receivedPerSecond[ channel ];
        fromPlayers += ours[ 1 ].sentPerSecond[ channel ];
    }
    const double toShare = toPlayers + fromPlayers > 0.0 ? toPlayers / ( toPlayers + fromPlayers ) : 0.5;
    Cost floor;
    {
        TrafficFloor traffic( ours[ 1 ].datagramsPerSecond * toShare,
                              ours[ 1 ].datagramsPerSecond * ( 1.0 - toShare ) );
        std::this_thread::sleep_for( std::chrono::seconds( getSettleSeconds() ) );
        floor = measure( traffic.process(), seconds, [] { return MessageCounts{}; } );
    }
    std::printf( "program  clients  cpu-seconds-per-minute  wakeups-per-second  datagrams-per-second\n" );
    const char* const names[ 2 ] = { "peer", "ours" };
    const Cost* const costs[ 2 ] = { peer, ours };
    for( uint32_t program = 0u; program < 2u; ++program )
    {
        for( uint32_t clients = 0u; clients < 2u; ++clients )
        {
            std::printf( "%-7s  %7u  %22.3f  %18.1f  %20.1f\n", names[ program ], clients * ClientCount,
                         costs[ program ][ clients ].cpuSecondsPerMinute, costs[ program ][ clients ].wakeupsPerSecond,
                         costs[ program ][ clients ].datagramsPerSecond );
        }
    }
    std::printf( "%-7s  %7u  %22.3f  %18.1f  %20.1f\n", "floor", ClientCount, floor.cpuSecondsPerMinute,
                 floor.wakeupsPerSecond, floor.datagramsPerSecond );
    // Where the wake-ups and the time of the four players go, by thread, the six busiest of each program.
    std::printf( "program  thread           voluntary-per-second  involuntary-per-second  cpu-seconds-per-minute  (%u "
                 "clients)\n",
                 ClientCount );
    for( uint32_t program = 0u; program < 2u; ++program )
    {
        const std::vector< ThreadCost >& threads = costs[ program ][ 1 ].threads;
        for( size_t index = 0u; index < threads.size() && index < 6u; ++index )
        {
            std::printf( "%-7s  %-15s  %20.1f  %22.1f  %22.3f\n", names[ program ], threads[ index ].name.c_str(),
                         threads[ index ].voluntaryPerSecond, threads[ index ].involuntaryPerSecond,
                         threads[ index ].cpuSecondsPerMinute );
        }
    }
    // What the four players were sent and answered, by channel: with nothing changing, most of it should be the
    // world states of the island's ticks and their answers.
    std::printf( "channel            peer-to-players  peer-from-players  ours-to-players  ours-from-players  (per second)\n" );
    for( uint32_t channel = 0u; channel < ProtocolChannel_Count; ++channel )
    {
        if( peer[ 1 ].receivedPerSecond[ channel ] + peer[ 1 ].sentPerSecond[ channel ] +
                ours[ 1 ].receivedPerSecond[ channel ] + ours[ 1 ].sentPerSecond[ channel ] ==
            0.0 )
        {
            continue;
        }
        std::printf( "%-17s  %15.1f  %17.1f  %15.1f  %17.1f\n", ChannelNames[ channel ],
                     peer[ 1 ].receivedPerSecond[ channel ], peer[ 1 ].sentPerSecond[ channel ],
                     ours[ 1 ].receivedPerSecond[ channel ], ours[ 1 ].sentPerSecond[ channel ] );
    }
    for( uint32_t clients = 0u; clients < 2u; ++clients )
    {
        std::printf( "ratio ours / peer, %u clients: cpu %.3f, wakeups %.3f\n", clients * ClientCount,
                     ours[ clients ].cpuSecondsPerMinute / peer[ clients ].cpuSecondsPerMinute,
                     ours[ clients ].wakeupsPerSecond / peer[ clients ].wakeupsPerSecond );
    }
    if( ownNetwork )
    {
        std::printf( "datagrams dropped for a full receive buffer: %llu\n",
                     static_cast< unsigned long long >( readUdpCounter( "RcvbufErrors" ) - startDropped ) );
    }
    std::printf( "ratio ours / floor, %u clients: cpu %.3f, wakeups %.3f\n", ClientCount,
                 ours[ 1 ].cpuSecondsPerMinute / floor.cpuSecondsPerMinute,
                 ours[ 1 ].wakeupsPerSecond / floor.wakeupsPerSecond );
    return 0;
}
