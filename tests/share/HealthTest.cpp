// /healthz: 200 while the store answers, 503 once its file is gone or is no database.

#include "RunningService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace {

// A way to break the store under a running service: `fault` labels a failure, `cause` gets the
// database path.
struct StoreFault
{
    const char* fault;
    std::function<void(const std::filesystem::path& database)> cause;
};

void RemoveStore(const std::filesystem::path& database)
{
    // Covers SQLite's companion files too; removing one that isn't there is no error.
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(database.string() + suffix);
}

TEST(ShareHealth, AnswersWhetherTheStoreAnswers)
{
    const std::vector<StoreFault> cases = {
        {"database file removed", RemoveStore},
        {"database file replaced by another file",
         [](const std::filesystem::path& database) {
             // Removed first, so that the stream creates a new file instead of overwriting the one
             // the service may hold open.
             RemoveStore(database);
             std::ofstream(database) << std::string(8192, 'x');
         }},
    };
    for (const StoreFault& fault : cases) {
        SCOPED_TRACE(fault.fault);
        RunningService service;
        auto client = service.Client();
        // The 200 beforehand shows that the later 503 comes from the fault.
        const auto before = client.Get("/healthz");
        ASSERT_TRUE(before);
        EXPECT_EQ(before->status, 200);

        fault.cause(service.database());
        const auto after = client.Get("/healthz");
        ASSERT_TRUE(after);
        EXPECT_EQ(after->status, 503);
    }
}

} // namespace
