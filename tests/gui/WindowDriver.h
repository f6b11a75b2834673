#pragma once

// Helpers for driving the real main window in tests.

#include "WindowControls.h"
#include "support/LoopbackServer.h"
#include "support/RawServer.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <tlhelp32.h>
#include <winternl.h>
#endif

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// On the share site's own host, as the window takes only such.
inline const QString ShortLink = QStringLiteral("http://127.0.0.1/zYkR2Qa");

// Product pages and a share service on 127.0.0.1; remembers what was asked of them.
class PageServers
{
public:
    PageServers()
    {
        auto& routes = server_.server();
        routes.Get("/item", [this](const httplib::Request& req, httplib::Response& res) {
            Remember(req);
            // 首页-测试店铺 in GBK, declared only by the page itself
            res.set_content("<meta charset=gbk><title>\xCA\xD7\xD2\xB3-\xB2\xE2\xCA\xD4\xB5\xEA"
                            "\xC6\xCC</title>",
                            "text/html");
        });
        routes.Get("/multiline", [this](const httplib::Request& req, httplib::Response& res) {
            Remember(req);
            res.set_content("<title>第一行\r\n第二行</title>", "text/html; charset=utf-8");
        });
        routes.Get("/untitled", [this](const httplib::Request& req, httplib::Response& res) {
            Remember(req);
            res.set_content("<p>没有标题</p>", "text/html; charset=utf-8");
        });
        routes.Get("/blank-title", [this](const httplib::Request& req, httplib::Response& res) {
            Remember(req);
            res.set_content("<title> \n </title>", "text/html; charset=utf-8");
        });
        routes.Get(R"(/shop/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            Remember(req);
            res.set_content("<title>店:" + req.matches[1].str() + "</title>",
                            "text/html; charset=utf-8");
        });
        routes.Get("/index.php", [this](const httplib::Request& req, httplib::Response& res) {
            Remember(req);
            res.set_content("<input name=\"shorturl\" value=\"" + ShortLink.toStdString() + "\"/>",
                            "text/html");
        });
        server_.Start();
    }

    QString Url(const std::string& path) const { return QString::fromStdString(server_.Url(path)); }
    int Port() const { return server_.port(); }

    // Request targets as they arrived, share requests included.
    std::vector<std::string> Requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // The links the share requests carried, as the share service reads its url parameter.
    std::vector<std::string> SharedLinks()
    {
        std::lock_guard lock(mutex_);
        return sharedLinks_;
    }

    std::vector<std::string> ShareRequests()
    {
        std::vector<std::string> share;
        for (const std::string& target : Requests()) {
            if (target.starts_with("/index.php"))
                share.push_back(target);
        }
        return share;
    }

private:
    void Remember(const httplib::Request& req)
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(req.target);
        if (req.path == "/index.php")
            sharedLinks_.push_back(req.get_param_value("url"));
    }

    LoopbackServer server_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::string> sharedLinks_;
};

// Answers the next modal dialog: records what it said and presses its only button.
struct DialogAnswer
{
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QStringList buttonTexts;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hasIconPixmap = false;
    QPoint centreOffset; // from the centre of the screen's available area
    bool seen = false;

    void ArmFor()
    {
        QTimer::singleShot(0, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            seen = true;
            title = box->windowTitle();
            text = box->text();
            buttons = box->standardButtons();
            for (const QAbstractButton* button : box->buttons())
                buttonTexts << button->text();
            icon = box->icon();
            hasIconPixmap = !box->iconPixmap().isNull();
            centreOffset =
                box->frameGeometry().center() - box->screen()->availableGeometry().center();
            QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
        });
    }
};

// Types as a user would: keys for short ASCII, an input method's commit (as for Chinese, or a
// paste) for anything else.
inline void Type(QWidget* widget, const QString& text)
{
    bool keys = text.size() < 200;
    for (const QChar c : text)
        keys = keys && c.unicode() >= 0x20 && c.unicode() < 0x7F;
    if (keys) {
        QTest::keyClicks(widget, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(widget, &commit);
}

// Waits while the generate command runs: its wait cursor goes once the text is there.
inline void WaitForText(int milliseconds = 60000)
{
    QDeadlineTimer deadline(milliseconds);
    while (QApplication::overrideCursor() && !deadline.hasExpired())
        QTest::qWait(5);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the generate command did not end";
}

// Types `link` and clicks 生成推广; unless told not to, waits for the text.
inline void Generate(MainWindow& form, const QString& link, bool wait = true)
{
    auto* url = LinkEdit(form);
    url->clear();
    Type(url, link);
    QTest::mouseClick(GenerateButton(form), Qt::LeftButton);
    if (wait)
        WaitForText();
}

inline QString CopyAll(MainWindow& form)
{
    QTest::mouseClick(CopyButton(form), Qt::LeftButton);
    return QApplication::clipboard()->text();
}

#ifdef _WIN32
// Whether a thread began in Qt's core library. Qt names no thread on Windows, but Windows (and
// Wine) tell where each began.
inline bool StartedByQt(DWORD id)
{
    const std::unique_ptr<void, decltype(&CloseHandle)> thread(
        OpenThread(THREAD_QUERY_INFORMATION, FALSE, id), &CloseHandle);
    void* start = nullptr;
    HMODULE module = nullptr;
    return thread &&
           NtQueryInformationThread(thread.get(), ThreadQuerySetWin32StartAddress, &start,
                                    sizeof start, nullptr) == 0 &&
           GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(start), &module) &&
           module == GetModuleHandleW(L"Qt6Core.dll");
}
#endif

// Threads of this process, as the system lists them, less Qt's own: the workers of its pools
// (its drawing starts up to one per core when it sees fit and lets them go after half a minute
// idle) and, on Windows, the thread that watches threads Qt did not start, which ends a moment
// after the last of them. Their number says nothing about the program, which starts no QThread.
// Qt names its pools' workers on Linux; on Windows every thread Qt started is left out.
inline qsizetype ThreadCount()
{
#ifdef _WIN32
    qsizetype count = 0;
    const std::unique_ptr<void, decltype(&CloseHandle)> snapshot(
        CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0), &CloseHandle);
    THREADENTRY32 thread{};
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snapshot.get(), &thread); more;
         more = Thread32Next(snapshot.get(), &thread))
        count +=
            thread.th32OwnerProcessID == GetCurrentProcessId() && !StartedByQt(thread.th32ThreadID);
    return count;
#else
    qsizetype count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        // A thread that ended meanwhile has no name to read and is not counted.
        if (name.open(QIODevice::ReadOnly))
            count += name.readAll().trimmed() != "Thread (pooled)";
    }
    return count;
#endif
}

// The threads running after one whole generate: the first in a process starts threads that live
// as long as the process (the proxy lookup's, the test servers'), which are not the command's.
inline qsizetype ThreadsAfterAWholeGenerate(PageServers& servers)
{
    MainWindow form(servers.Url(""));
    form.show();
    Generate(form, servers.Url("/item"));
    EXPECT_EQ(OutputEdit(form)->toPlainText(), "测试店铺\n\n" + ShortLink + "\n");
    return ThreadCount();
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

// Waits until `done` holds, letting the window run meanwhile.
template <typename Condition>
bool WaitFor(Condition done, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    return done();
}
