// The writer's hold on what it is handed: an answer's captures go as the answer returns. A
// connection's answer holds the connection, and one the writer kept would end on its thread once
// the service's threads had stopped, after the parts it uses (a crash on SIGTERM).

#include "LinkWriter.h"
#include "LinkStore.h"
#include "ShortCode.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace std::chrono_literals;

std::string Link(int id)
{
    return "https://item.taobao.com/item.htm?id=" + std::to_string(id);
}

TEST(ShareLinkWriter, LetsGoOfEachAnswerAsItReturns)
{
    TempFolder folder;
    const std::unique_ptr<Share::LinkStore> store = Share::OpenLinkStore(
        "sqlite:" + (folder.path() / "links.db").string(), Share::NewShortCode);
    std::promise<void> gate;
    std::promise<std::optional<std::string>> second;
    std::promise<std::optional<std::string>> third;
    std::promise<bool> secondHeldAtThird;
    auto secondCode = second.get_future();
    auto thirdCode = third.get_future();
    auto held = secondHeldAtThird.get_future();
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = captured;
    Share::LinkWriter writer(*store);

    // The first answer holds the writer until the next two wait, so they come as one batch.
    writer.submit(Link(1), [opened = gate.get_future().share()](std::optional<std::string>) {
        opened.wait_for(10s);
    });
    writer.submit(Link(2),
                  [&second, captured = std::move(captured)](std::optional<std::string> code) {
                      second.set_value(std::move(code));
                  });
    writer.submit(Link(3), [&](std::optional<std::string> code) {
        secondHeldAtThird.set_value(!watched.expired());
        third.set_value(std::move(code));
    });
    gate.set_value();

    ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(held.get()) << "the writer still held the second answer as it gave the third";
    // Answered all the same, each with the code its link is kept under.
    const std::optional<std::string> codes[] = {secondCode.get(), thirdCode.get()};
    ASSERT_TRUE(codes[0] && codes[1]);
    EXPECT_EQ(store->codeOf(Link(2)), codes[0]);
    EXPECT_EQ(store->codeOf(Link(3)), codes[1]);
}

} // namespace
