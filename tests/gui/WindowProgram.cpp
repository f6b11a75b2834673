// The program's window with the share service at a given address, run as a process of its own
// by tests that need one (a real window manager, a process that must end):
//
//     VantrelForTests SHARE_SITE                     the window, for a test to drive
//     VantrelForTests SHARE_SITE LINK CLOSE_AFTER_MS generates for LINK, closes the window later
//
// It prints where the controls tests click are, as "NAME X Y" in window coordinates.

#include "GetLinks.h"
#include "MainWindow.h"
#include "StyleManager.h"
#include "WindowControls.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s SHARE_SITE [LINK CLOSE_AFTER_MS]\n", argv[0]);
        return 2;
    }
    const GetLinks::NetworkLibrary network;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // A caret that does not blink, so two grabs of the same window agree.
    QApplication::setCursorFlashTime(0);
    QString error;
    if (!StyleManager::TrySetStyle(QStringLiteral(":/Obsidian.qss"), &error))
        std::fprintf(stderr, "%s\n", qPrintable(error));

    MainWindow form(QString::fromLocal8Bit(argv[1]));
    form.show();
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             LinkEdit(form), GenerateButton(form), CopyButton(form)}) {
        const QPoint centre = control->mapTo(&form, control->rect().center());
        std::printf("%s %d %d\n", qPrintable(control->objectName()), centre.x(), centre.y());
    }
    std::fflush(stdout);

    if (argc == 4) {
        LinkEdit(form)->setText(QString::fromLocal8Bit(argv[2]));
        GenerateButton(form)->click();
        QTimer::singleShot(std::atoi(argv[3]), &form, &QWidget::close);
    }
    return QApplication::exec();
}
