/*
 * Starts the program in an order that matters: network library, application object, translations,
 * style and application name, then the main window and the event loop.
 */
#include "GetLinks.h"
#include "MainWindow.h"
#include "ProductIdentity.h"
#include "QtTranslations.h"
#include "StyleManager.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

int main(int argc, char* argv[])
{
    // Declared first, so it is destroyed last, after the window has joined its request thread.
    const GetLinks::NetworkLibrary network; // before any thread
    QApplication application(argc, argv);
    InstallQtTranslations(application, QLocale::system());

    const QString name = QString::fromUtf8(ProductIdentity::Name);
    QString error;
    if (!StyleManager::TrySetStyle(QStringLiteral(":/Obsidian.qss"), &error))
        QMessageBox::critical(nullptr, name,
                              QStringLiteral("无法应用界面样式 Obsidian：%1").arg(error));
    // Set before the window opens, as its message boxes use this name for their caption.
    QApplication::setApplicationName(name);
    QGuiApplication::setDesktopFileName(QStringLiteral("vantrel"));
    QApplication::setWindowIcon(StyleManager::ApplicationIcon());

    MainWindow window;
    window.show();
    return QApplication::exec();
}
