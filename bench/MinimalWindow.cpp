// The yardstick for start-up: a Qt Widgets program with one window of the same size and nothing
// in it; given an argument, the window shows that text in a label, which is what drawing any
// text at all costs (the font system starts, a Chinese font is loaded).

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.resize(525, 328);
    if (argc > 1)
        (new QLabel(QString::fromLocal8Bit(argv[1]), &window))->move(24, 24);
    window.show();
    return QApplication::exec();
}
