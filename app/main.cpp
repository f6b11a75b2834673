#include "QtTranslations.h"
#include "StyleManager.h"
#include "Unit1.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include <curl/curl.h>

namespace {

// libcurl asks a program with threads to set it up once, before any other thread runs.
struct CurlLibrary
{
    CurlLibrary() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlLibrary() { curl_global_cleanup(); }
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;
};

} // namespace

int main(int argc, char* argv[])
{
    const CurlLibrary curl;
    QApplication application(argc, argv);
    InstallQtTranslations(application, QLocale::system());

    QString error;
    if (!StyleManager::TrySetStyle(QStringLiteral(":/Obsidian.qss"), &error))
        QMessageBox::critical(nullptr, QStringLiteral("Vantrel"),
                              QStringLiteral("无法应用界面样式 Obsidian：%1").arg(error));
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));
    QApplication::setWindowIcon(StyleManager::ApplicationIcon());

    TForm1 Form1;
    Form1.show();
    return QApplication::exec();
}
