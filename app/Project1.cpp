/*
 * Starts the program: prepares the application object, Qt's translations and the style, then shows
 * Form1 and runs the event loop until it ends.
 */
#include "QtTranslations.h"
#include "StyleManager.h"
#include "Unit1.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    InstallQtTranslations(application, QLocale::system());

    QString error;
    // A style that fails to load is reported but not fatal; the form still opens.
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
