// The program as a process of its own in a real X server with a window manager (openbox), while
// its generate command waits on a page server that accepts and sends nothing: the window answers
// the window manager's pings, draws itself again when uncovered, ignores keys and clicks, and
// closing it ends the process at once without a request to the share service.
//
//     tests/gui/with-xvfb LiveWindowTest PROGRAM      (PROGRAM: the VantrelForTests program)

#include "support/LoopbackOnly.h"
#include "support/RawServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* Program = nullptr;

// A child process, killed and reaped if it is still there when this goes.
class Child
{
public:
    // With `output`, the child's standard output comes through a pipe read by ReadLine().
    explicit Child(std::vector<std::string> arguments, bool output = false)
    {
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipeEnds[2] = {-1, -1};
        if (output && pipe2(pipeEnds, O_CLOEXEC) == 0) {
            posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
            output_ = pipeEnds[0];
        }
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pipeEnds[1] >= 0)
            close(pipeEnds[1]);
    }

    ~Child()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0)
            close(output_);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    // Waits for the child to end; its wait status, or -1 when it is still running.
    int WaitForExit(std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        do {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(2ms);
        } while (Clock::now() < end);
        return -1;
    }

    std::string ReadLine(std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        std::string line;
        char c = 0;
        while (Clock::now() < end) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            if (read(output_, &c, 1) != 1 || c == '\n')
                break;
            line += c;
        }
        return line;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

// Runs a command to its end, as the user's tools (xdotool) are run.
bool RunTool(std::vector<std::string> arguments)
{
    Child child(std::move(arguments));
    const int status = child.WaitForExit(10s);
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

// One connection to the X server, watching the root window as a window manager would.
class Display
{
public:
    Display() : connection_(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(connection_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        // Answers to pings come to the root window as structure notifications.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
    }
    ~Display() { xcb_disconnect(connection_); }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    bool ok() const { return !xcb_connection_has_error(connection_); }
    xcb_connection_t* connection() const { return connection_; }
    xcb_window_t root() const { return root_; }

    xcb_atom_t Atom(const char* name)
    {
        ReplyPtr<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(connection_,
                                  xcb_intern_atom(connection_, 0,
                                                  static_cast<std::uint16_t>(std::strlen(name)),
                                                  name),
                                  nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    // The 32-bit values of a window's property.
    std::vector<std::uint32_t> Property(xcb_window_t window, const char* name)
    {
        ReplyPtr<xcb_get_property_reply_t> reply(
            xcb_get_property_reply(connection_,
                                   xcb_get_property(connection_, 0, window, Atom(name),
                                                    XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                   nullptr),
            &std::free);
        if (!reply || reply->format != 32)
            return {};
        const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
        return {values, values + xcb_get_property_value_length(reply.get()) / 4};
    }

    // The managed window of process `pid`, once the window manager lists it.
    xcb_window_t WindowOf(pid_t pid, std::chrono::milliseconds timeout)
    {
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            for (const std::uint32_t window : Property(root_, "_NET_CLIENT_LIST")) {
                const auto owner = Property(window, "_NET_WM_PID");
                if (!owner.empty() && static_cast<pid_t>(owner.front()) == pid)
                    return window;
            }
            std::this_thread::sleep_for(20ms);
        }
        return XCB_WINDOW_NONE;
    }

    xcb_rectangle_t OnScreen(xcb_window_t window)
    {
        ReplyPtr<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr),
            &std::free);
        ReplyPtr<xcb_translate_coordinates_reply_t> origin(
            xcb_translate_coordinates_reply(
                connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr),
            &std::free);
        if (!geometry || !origin)
            return {};
        return {origin->dst_x, origin->dst_y, geometry->width, geometry->height};
    }

    // The window's pixels as shown on the screen, 0xRRGGBB each.
    std::vector<std::uint32_t> Grab(xcb_window_t window)
    {
        const xcb_rectangle_t area = OnScreen(window);
        ReplyPtr<xcb_get_image_reply_t> image(
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              area.width, area.height, ~0u),
                                nullptr),
            &std::free);
        if (!image || image->depth != 24)
            return {};
        const auto* data = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image.get()));
        std::vector<std::uint32_t> pixels(data, data + xcb_get_image_data_length(image.get()) / 4);
        for (std::uint32_t& pixel : pixels)
            pixel &= 0xFFFFFF;
        return pixels;
    }

    // Asks `window` whether it is alive, as a window manager does; the time its answer took, or
    // `timeout` when none came.
    std::chrono::milliseconds Ping(xcb_window_t window, std::uint32_t stamp,
                                   std::chrono::milliseconds timeout)
    {
        xcb_client_message_event_t ping{};
        ping.response_type = XCB_CLIENT_MESSAGE;
        ping.format = 32;
        ping.window = window;
        ping.type = Atom("WM_PROTOCOLS");
        ping.data.data32[0] = Atom("_NET_WM_PING");
        ping.data.data32[1] = stamp;
        ping.data.data32[2] = window;
        const auto sent = Clock::now();
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&ping));
        xcb_flush(connection_);
        while (Clock::now() - sent < timeout) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
                bool answered = false;
                if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                    const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                    answered = message->window == root_ &&
                               message->data.data32[0] == ping.data.data32[0] &&
                               message->data.data32[1] == stamp;
                }
                std::free(event);
                if (answered)
                    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                                 sent);
            }
            pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
            poll(&ready, 1, 5);
        }
        return timeout;
    }

    // Asks the window manager to close `window`, as its close box and Alt+F4 do.
    void AskToClose(xcb_window_t window)
    {
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = window;
        request.type = Atom("_NET_CLOSE_WINDOW");
        request.data.data32[1] = 2; // from a pager, on the user's behalf
        xcb_send_event(connection_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&request));
        xcb_flush(connection_);
    }

    // Puts a magenta window over `area` for a moment, then takes it away.
    void Cover(xcb_rectangle_t area, std::chrono::milliseconds duration)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
        const xcb_window_t cover = xcb_generate_id(connection_);
        const std::uint32_t values[] = {0xFF00FF, 1};
        xcb_create_window(connection_, XCB_COPY_FROM_PARENT, cover, root_, area.x, area.y,
                          area.width, area.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT,
                          values);
        xcb_map_window(connection_, cover);
        xcb_flush(connection_);
        std::this_thread::sleep_for(duration);
        xcb_destroy_window(connection_, cover);
        xcb_flush(connection_);
    }

    bool ClipboardHasOwner()
    {
        ReplyPtr<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(
                connection_, xcb_get_selection_owner(connection_, Atom("CLIPBOARD")), nullptr),
            &std::free);
        return reply && reply->owner != XCB_WINDOW_NONE;
    }

private:
    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_WINDOW_NONE;
};

std::size_t Differences(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        count += a[i] != b[i];
    return count;
}

// Takes requests and answers none.
struct SilentServer
{
    std::atomic<int> requests = 0;
    RawServer server{[this](int client, const std::atomic<bool>& stopping) {
        ++requests;
        RawServer::HoldSilently(client, stopping);
    }};
};

} // namespace

TEST(LiveWindow, StaysAliveWhileItWaitsAndClosesAtOnce)
{
    ASSERT_NE(Program, nullptr);
    Display display;
    ASSERT_TRUE(display.ok()) << "no X server";
    Child windowManager({"openbox", "--sm-disable"});
    const auto managerUp = Clock::now() + 10s;
    while (display.Property(display.root(), "_NET_SUPPORTING_WM_CHECK").empty() &&
           Clock::now() < managerUp)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(display.Property(display.root(), "_NET_SUPPORTING_WM_CHECK").empty())
        << "openbox did not start";

    SilentServer page;
    SilentServer share;
    Child vantrel({Program, share.server.Url("")}, true);
    std::map<std::string, std::pair<int, int>> controls;
    for (int i = 0; i < 3; ++i) {
        std::istringstream line(vantrel.ReadLine(20s));
        std::string name;
        int x = 0;
        int y = 0;
        if (line >> name >> x >> y)
            controls[name] = {x, y};
    }
    ASSERT_EQ(controls.size(), 3u) << "the program did not start";
    const xcb_window_t window = display.WindowOf(vantrel.pid(), 20s);
    ASSERT_NE(window, XCB_WINDOW_NONE) << "no managed window";
    const auto protocols = display.Property(window, "WM_PROTOCOLS");
    ASSERT_NE(std::find(protocols.begin(), protocols.end(), display.Atom("_NET_WM_PING")),
              protocols.end());

    const auto at = [&](const char* control) {
        const xcb_rectangle_t area = display.OnScreen(window);
        return std::vector<std::string>{"xdotool", "mousemove", "--sync",
                                        std::to_string(area.x + controls.at(control).first),
                                        std::to_string(area.y + controls.at(control).second)};
    };
    const auto clickOn = [&](const char* control) {
        std::vector<std::string> command = at(control);
        command.insert(command.end(), {"click", "1"});
        return RunTool(command);
    };
    ASSERT_TRUE(RunTool({"xdotool", "windowactivate", "--sync", std::to_string(window)}));
    ASSERT_TRUE(RunTool({"xdotool", "type", "--delay", "5", page.server.Url("/item")}));
    ASSERT_TRUE(RunTool({"xdotool", "mousemove", "--sync", "1", "1"}));
    std::this_thread::sleep_for(500ms);
    const std::vector<std::uint32_t> idle = display.Grab(window);
    ASSERT_FALSE(idle.empty());

    ASSERT_TRUE(RunTool({"xdotool", "key", "Return"}));
    const auto clicked = Clock::now();
    while (page.requests == 0 && Clock::now() - clicked < 10s)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(page.requests, 1) << "the page was not requested";
    // The status bar says what is awaited; from here on nothing should change the window.
    std::this_thread::sleep_for(300ms);
    const std::vector<std::uint32_t> waiting = display.Grab(window);
    EXPECT_NE(Differences(idle, waiting), 0u) << "the wait does not show";

    // The window manager's pings, twice a second for 19 s (a page silent for 20 s is given up).
    std::atomic<bool> stopPinging = false;
    std::chrono::milliseconds slowest{0};
    int pings = 0;
    std::thread pinger([&] {
        Display own;
        for (std::uint32_t stamp = 1; !stopPinging; ++stamp) {
            const auto sent = Clock::now();
            slowest = std::max(slowest, own.Ping(window, stamp, 1000ms));
            ++pings;
            std::this_thread::sleep_until(sent + 500ms);
        }
    });

    // Meanwhile another window covers it for a moment; then keys and clicks.
    std::this_thread::sleep_for(2s);
    display.Cover(display.OnScreen(window), 400ms);
    std::this_thread::sleep_for(500ms);
    const std::vector<std::uint32_t> uncovered = display.Grab(window);
    EXPECT_EQ(std::count(uncovered.begin(), uncovered.end(), 0xFF00FFu), 0)
        << "the covering window's pixels stayed";
    EXPECT_EQ(Differences(waiting, uncovered), 0u) << "pixels unlike the waiting window's";

    EXPECT_TRUE(RunTool({"xdotool", "type", "--delay", "5", "zz"}));
    EXPECT_TRUE(clickOn("copyButton"));
    EXPECT_TRUE(clickOn("generateButton"));
    EXPECT_TRUE(RunTool({"xdotool", "key", "Return"}));
    EXPECT_TRUE(RunTool({"xdotool", "mousemove", "--sync", "1", "1"}));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Differences(waiting, display.Grab(window)), 0u)
        << "pixels changed by keys and clicks";
    EXPECT_FALSE(display.ClipboardHasOwner()) << "复制 copied during the wait";
    EXPECT_EQ(page.requests, 1) << "a second command ran";

    std::this_thread::sleep_until(clicked + 19s);
    stopPinging = true;
    pinger.join();
    EXPECT_LT(slowest, 1000ms) << "a ping went unanswered for a second";
    EXPECT_GE(pings, 30);
    std::cout << pings << " pings, slowest answer " << slowest.count() << " ms\n";

    const auto closing = Clock::now();
    display.AskToClose(window);
    const int status = vantrel.WaitForExit(2s);
    const auto closed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing);
    ASSERT_GE(status, 0) << "still running 2 s after the close";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_LT(closed, 500ms);
    std::cout << "the process ended " << closed.count() << " ms after the close\n";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(share.requests, 0) << "the share service was asked";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PROGRAM\n", argv[0]);
        return 2;
    }
    Program = argv[1];
    KeepLoopbackOffProxies();
    return RUN_ALL_TESTS();
}
