// SIGTERM: no new connections, the request under way is answered, idle connections close, the
// store is closed whole, and the exit status is 0.

#include "RunningService.h"
#include "ShareClient.h"
#include "StoreFile.h"

#include <gtest/gtest.h>

namespace {

TEST(ShareStop, SigtermLetsTheRequestUnderWayFinish)
{
    RunningService service;
    RawConnection idle(service.port());
    idle.Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_EQ(StatusOf(idle.ReadResponse()), 200);

    // A request whose head has not ended yet when the signal comes.
    RawConnection underWay(service.port());
    underWay.Send("GET " + ShortenPath("https://item.taobao.com/item.htm?id=9") +
                  " HTTP/1.1\r\nHost: x\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service.process().Signal(SIGTERM);

    EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(5)));
    EXPECT_FALSE(RawConnection(service.port()).connected());
    EXPECT_EQ(service.process().WaitForExit(std::chrono::milliseconds(300)), std::nullopt)
        << "ended with a request under way";

    underWay.Send("\r\n");
    const std::string response = underWay.ReadResponse();
    EXPECT_EQ(StatusOf(response), 200) << response;
    EXPECT_NE(response.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_TRUE(ShortUrlOf(response.substr(response.find("\r\n\r\n")))) << response;

    EXPECT_EQ(service.process().WaitForExit(std::chrono::seconds(10)), 0);
    EXPECT_NE(service.process().Output().find(": stopped\n"), std::string::npos)
        << service.process().Output();
    StoreFile store(service.database());
    EXPECT_EQ(store.Value("PRAGMA integrity_check"), "ok");
    EXPECT_EQ(store.Links(), 1);
}

} // namespace
