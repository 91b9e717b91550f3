#pragma once

// The main of a bench program that pairs our code with what a user would pick instead: every pair named with
// QUOR_BENCH_RATIO is reported after the run as "ratio <ours> / <peer>: <ours' time / peer's time>", from the same
// run's CPU times (real times for benchmarks named ".../real_time", whose threads wait for each other), averaged over
// --benchmark_repetitions; below 1 means ours is faster. A benchmark that ends with an error (its two sides disagree,
// its set-up failed) makes the program exit with 1, so that the test build's smoke run of every bench fails on it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quor::bench
{
    inline std::vector< std::pair< std::string, std::string > >& getRatioPairs()
    {
        static std::vector< std::pair< std::string, std::string > > s_pairs;
        return s_pairs;
    }

    inline int addRatio( const char* pOurs, const char* pPeer )
    {
        getRatioPairs().emplace_back( pOurs, pPeer );
        return 0;
    }

    // The test build's smoke run (QUOR_BENCH_SMOKE set): each benchmark once, on its smallest case.
    inline bool isSmokeRun()
    {
        const char* pSmoke = std::getenv( "QUOR_BENCH_SMOKE" );
        return pSmoke != nullptr && pSmoke[ 0 ] != '\0';
    }

    // Benchmarks of a fixed iteration count take their count through this.
    inline int64_t getIterations( int64_t count )
    {
        return isSmokeRun() ? 1 : count;
    }

    // Hides a pointer's value from the optimiser (the code after it cannot fold what it points at). Not
    // benchmark::DoNotOptimize on the pointer: its read-write operand has two alternatives ("+m,r"), and GCC 12 with
    // the sanitizers then lost the pointer's value (the code read through a stale one); one register operand is
    // sound.
    template< typename T >
    [[gnu::always_inline]] inline T* hidePointer( T* pValue )
    {
        asm volatile( "" : "+r"( pValue ) : : "memory" );
        return pValue;
    }

    class RatioReporter : public benchmark::ConsoleReporter
    {
      public:
        void ReportRuns( const std::vector< Run >& runs ) override
        {
            ConsoleReporter::ReportRuns( runs );
            for( const Run& run : runs )
            {
                if( run.error_occurred )
                {
                    failed = true;
                }
                if( run.run_type == Run::RT_Iteration && run.iterations > 0 )
                {
                    // Benchmarks of threads that wait for each other count real time, those that time a part of
                    // each iteration themselves their own time; the others CPU time.
                    const std::string name = run.benchmark_name();
                    const bool realTime = name.find( "/real_time" ) != std::string::npos ||
                                          name.find( "/manual_time" ) != std::string::npos;
                    Sum& sum = times[ name ];
                    sum.total += realTime ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
                    sum.count += 1u;
                }
            }
        }

        void printRatios() const
        {
            for( const auto& pair : getRatioPairs() )
            {
                const auto ours = times.find( pair.first );
                const auto peer = times.find( pair.second );
                if( ours != times.end() && peer != times.end() && peer->second.total > 0.0 )
                {
                    std::printf( "ratio %s / %s: %.3f\n", pair.first.c_str(), pair.second.c_str(),
                                 ( ours->second.total / double( ours->second.count ) ) /
                                     ( peer->second.total / double( peer->second.count ) ) );
                }
            }
        }

        bool hasFailed() const { return failed; }

      private:
        bool failed = false;
        struct Sum
        {
            double total = 0.0;
            uint64_t count = 0u;
        };
        // Repetitions of one benchmark are averaged.
        std::map< std::string, Sum > times;
    };
}  // namespace quor::bench

#define QUOR_BENCH_RATIO_NAME2( line ) s_quorBenchRatio##line
#define QUOR_BENCH_RATIO_NAME( line ) QUOR_BENCH_RATIO_NAME2( line )
// Reports ours' time over the peer's, by their benchmark names ("crc32/4096").
#define QUOR_BENCH_RATIO( ours, peer )                                                                                 \
    static const int QUOR_BENCH_RATIO_NAME( __LINE__ ) = ::quor::bench::addRatio( ours, peer )

#define QUOR_BENCH_MAIN()                                                                                              \
    int main( int argumentCount, char** ppArguments )                                                                  \
    {                                                                                                                  \
        benchmark::Initialize( &argumentCount, ppArguments );                                                          \
        ::quor::bench::RatioReporter reporter;                                                                         \
        benchmark::RunSpecifiedBenchmarks( &reporter );                                                                \
        reporter.printRatios();                                                                                        \
        benchmark::Shutdown();                                                                                         \
        return reporter.hasFailed() ? 1 : 0;                                                                           \
    }
