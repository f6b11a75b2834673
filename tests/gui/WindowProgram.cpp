// The program's window with the share service at a given address, run as a process of its own
// by tests that need one (a real window manager, a process that must end):
//
//     VantrelForTests SHARE_SITE                     the window, for a test to drive
//     VantrelForTests SHARE_SITE LINK CLOSE_AFTER_MS generates for LINK, closes the window later
//
// It prints where the controls tests click are, as "NAME X Y" in window coordinates.

#include "StyleManager.h"
#include "Unit1.h"
#include "support/CurlLibrary.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[])
{
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "usage: %s SHARE_SITE [LINK CLOSE_AFTER_MS]\n", argv[0]);
        return 2;
    }
    const CurlLibrary curl;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vantrel"));
    // A caret that does not blink, so two grabs of the same window agree.
    QApplication::setCursorFlashTime(0);
    QString error;
    if (!StyleManager::TrySetStyle(QStringLiteral(":/Obsidian.qss"), &error))
        std::fprintf(stderr, "%s\n", qPrintable(error));

    TForm1 form(QString::fromLocal8Bit(argv[1]));
    form.show();
    for (const char* name : {"Edit_Url", "Button4", "Button5"}) {
        const auto* control = form.findChild<QWidget*>(QString::fromLatin1(name));
        const QPoint centre = control->mapTo(&form, control->rect().center());
        std::printf("%s %d %d\n", name, centre.x(), centre.y());
    }
    std::fflush(stdout);

    if (argc == 4) {
        form.findChild<QLineEdit*>(QStringLiteral("Edit_Url"))
            ->setText(QString::fromLocal8Bit(argv[2]));
        form.findChild<QPushButton*>(QStringLiteral("Button4"))->click();
        QTimer::singleShot(std::atoi(argv[3]), &form, &QWidget::close);
    }
    return QApplication::exec();
}
