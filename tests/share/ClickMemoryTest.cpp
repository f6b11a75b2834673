// What counting clicks may take at its bounds, beside the figure the README and the manual page
// give: the clients remembered for repeats (taken at start) and the codes and days held while the
// store is down, with a batch taken out and put back as each failed flush does. Its own program,
// so that nothing else this process did is in its resident memory; each row runs alone there.

#include "ClickCounter.h"
#include "ClickCounts.h"
#include "PostgresServer.h"
#include "PostgresStore.h"
#include "RepeatClicks.h"
#include "ShortCode.h"
#include "SystemAllocator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

constexpr double MiB = 1024.0 * 1024.0;

// Resident memory now and at most so far, in bytes, from /proc/self/status.
struct Resident
{
    double now = 0;
    double peak = 0;
};

Resident ResidentMemory()
{
    std::ifstream status("/proc/self/status");
    Resident resident;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            resident.now = std::stod(line.substr(6)) * 1024;
        else if (line.starts_with("VmHWM:"))
            resident.peak = std::stod(line.substr(6)) * 1024;
    }
    return resident;
}

// A code as ShortCode makes them: seven letters and digits.
std::string CodeOf(std::size_t i)
{
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string code(7, 'A');
    for (char& c : code) {
        c = Alphabet[i % 62];
        i /= 62;
    }
    return code;
}

TEST(ShareClickMemory, BothTablesAtTheirBoundsStayWithinTheStatedFigure)
{
    if (!SystemAllocator)
        GTEST_SKIP() << "resident memory does not show the tables' own under AddressSanitizer";
    using Share::ClickCounter;
    const auto now = Share::RepeatClicks::Clock::now();
    const auto today = std::chrono::floor<std::chrono::days>(now);

    const Resident before = ResidentMemory();
    Share::RepeatClicks repeats(ClickCounter::RememberedClients);
    // More clients than it keeps, each with a browser's user agent, so that every slot is used.
    const std::string agent(120, 'M');
    for (std::size_t i = 0; i < ClickCounter::RememberedClients * 3 / 2; ++i)
        EXPECT_FALSE(repeats.isRepeat("2001:db8::" + std::to_string(i), agent, CodeOf(i), now));
    // The bound, rounded up to a whole share for each shard.
    EXPECT_GE(repeats.size(), ClickCounter::RememberedClients);
    const Resident withRepeats = ResidentMemory();

    Share::ClickCounts counts(ClickCounter::HeldCodeDays);
    for (std::size_t i = 0; i < ClickCounter::HeldCodeDays * 3 / 2; ++i)
        counts.add(CodeOf(i), today - std::chrono::days(i % 3));
    EXPECT_EQ(counts.size(), ClickCounter::HeldCodeDays);
    // A flush that fails: the batch out beside what comes meanwhile, then put back.
    for (int flush = 0; flush < 3; ++flush) {
        auto batch = counts.take();
        EXPECT_GT(batch.size(), ClickCounter::HeldCodeDays * 99 / 100);
        for (std::size_t i = 0; i < 1000; ++i)
            counts.add(CodeOf(i), today);
        counts.putBack(std::move(batch));
        EXPECT_LE(counts.size(), ClickCounter::HeldCodeDays);
    }
    const Resident withCounts = ResidentMemory();

    const double repeatsMiB = (withRepeats.now - before.now) / MiB;
    const double countsMiB = (withCounts.peak - withRepeats.now) / MiB;
    std::cout << "remembered clients at " << ClickCounter::RememberedClients << ": " << repeatsMiB
              << " MiB; codes and days held at " << ClickCounter::HeldCodeDays
              << ", at most while flushes fail: " << countsMiB << " MiB\n";
    RecordProperty("repeats_mib", std::to_string(repeatsMiB));
    RecordProperty("counts_mib", std::to_string(countsMiB));
    // The README's and the manual page's breakdown, 3 MiB and 40 MiB, with a tenth to spare.
    EXPECT_LT(repeatsMiB, 3.3);
    EXPECT_LT(countsMiB, 44.0);
}

// A flush of the full table to PostgreSQL, which sends it as one statement: the batch, its text
// for the database and libpq's buffers beside the table that fills again meanwhile.
TEST(ShareClickMemory, AFullFlushToPostgresqlStaysWithinTheStatedFigure)
{
    if (!SystemAllocator)
        GTEST_SKIP() << "resident memory does not show the tables' own under AddressSanitizer";
    using Share::ClickCounter;
    PostgresServer server;
    Share::PostgresStore store(server.NewDatabase(), Share::NewShortCode);
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const Resident before = ResidentMemory();

    Share::ClickCounts counts(ClickCounter::HeldCodeDays);
    for (std::size_t i = 0; i < ClickCounter::HeldCodeDays; ++i)
        counts.add(CodeOf(i), today - std::chrono::days(i % 3));
    for (int flush = 0; flush < 2; ++flush) {
        auto batch = counts.take();
        ASSERT_GT(batch.size(), ClickCounter::HeldCodeDays * 99 / 100);
        for (std::size_t i = 0; i < 1000; ++i)
            counts.add(CodeOf(i), today);
        try {
            store.addClicks(batch);
        } catch (const Share::StoreError&) {
            // Clicks of codes it does not keep may be refused; what it took to send them counts.
        }
        counts.putBack(std::move(batch));
    }
    const double flushMiB = (ResidentMemory().peak - before.now) / MiB;
    std::cout << "codes and days held at " << ClickCounter::HeldCodeDays
              << ", at most while flushing them to PostgreSQL: " << flushMiB << " MiB\n";
    RecordProperty("postgresql_flush_mib", std::to_string(flushMiB));
    // The README's and the manual page's 52 MiB, with a tenth to spare.
    EXPECT_LT(flushMiB, 57.0);
}

} // namespace
