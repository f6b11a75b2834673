#include "StyleManager.h"

#include <QApplication>
#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <algorithm>
#include <iterator>

namespace StyleManager {

namespace {

// Pairs a dark window and light text with white entry fields and black text, so a change to Window
// or Base needs its matching text colour checked too.
QPalette ObsidianPalette()
{
    const QColor panel(0x3a, 0x3d, 0x42);
    const QColor lightText(0xe8, 0xe8, 0xe8);
    const QColor button(0xe0, 0xe0, 0xe0);
    const QColor dimmed(0x8a, 0x8a, 0x8a);

    QPalette palette;
    palette.setColor(QPalette::Window, panel);
    palette.setColor(QPalette::WindowText, lightText);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xf2, 0xf2, 0xf2));
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Button, button);
    palette.setColor(QPalette::ButtonText, QColor(0x14, 0x14, 0x14));
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0x2f, 0x7f, 0xd8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, QColor(0x26, 0x28, 0x2c));
    palette.setColor(QPalette::ToolTipText, lightText);
    palette.setColor(QPalette::PlaceholderText, dimmed);
    palette.setColor(QPalette::Link, QColor(0xff, 0x8a, 0x4a));
    palette.setColor(QPalette::Light, QColor(0x5a, 0x5e, 0x64));
    palette.setColor(QPalette::Midlight, QColor(0x4a, 0x4d, 0x53));
    palette.setColor(QPalette::Mid, QColor(0x2e, 0x30, 0x34));
    palette.setColor(QPalette::Dark, QColor(0x23, 0x24, 0x27));
    palette.setColor(QPalette::Shadow, QColor(0x14, 0x14, 0x16));
    // The calls above name no group and so set every group; these disabled shades must come after
    // them or be overwritten.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::Text, dimmed);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, dimmed);
    return palette;
}

// The icon's PNG sizes, drawn from its SVG at exactly those sizes (res/make-icons).
constexpr int DrawnSizes[] = {16, 24, 32, 40, 48, 64, 128, 256};

// A PNG size read by Qt's own PNG reader: left to find the format itself, QImageReader would
// load every image format plugin, the SVG one among them, to ask each.
QPixmap DrawnPixmap(int size)
{
    QImageReader reader(QStringLiteral(":/icons/vantrel-%1.png").arg(size), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

// The application icon: at its PNG sizes from the PNGs, at any other size from the SVG, whose
// engine (and Qt's SVG module with it) is loaded only then. A window that opens asks only for
// PNG sizes, so it never loads the SVG module; where that module is not installed, the largest
// PNG stands in.
class ApplicationIconEngine : public QIconEngine
{
public:
    QIconEngine* clone() const override { return new ApplicationIconEngine; }

    QString key() const override { return QStringLiteral("VantrelApplicationIcon"); }

    // What the window system is given: the sizes X11's would draw from a scalable icon.
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {{16, 16}, {32, 32}, {64, 64}, {128, 128}};
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        if (mode == QIcon::Normal && size.width() == size.height() &&
            std::find(std::begin(DrawnSizes), std::end(DrawnSizes), size.width()) !=
                std::end(DrawnSizes))
            return DrawnPixmap(size.width());
        return scalable().pixmap(size, mode, state);
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        scalable().paint(painter, rect, Qt::AlignCenter, mode, state);
    }

private:
    const QIcon& scalable()
    {
        if (scalable_.isNull()) {
            const QIcon drawn(QStringLiteral(":/vantrel.svg"));
            if (!drawn.pixmap(QSize(16, 16)).isNull()) {
                scalable_ = drawn;
            } else {
                for (const int size : DrawnSizes)
                    scalable_.addFile(QStringLiteral(":/icons/vantrel-%1.png").arg(size),
                                      QSize(size, size));
            }
        }
        return scalable_;
    }

    QIcon scalable_;
};

} // namespace

// `error` must not be null; it is written only on the failing paths.
bool TrySetStyle(const QString& styleSheetResource, QString* error)
{
    QFile file(styleSheetResource);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("%1: %2").arg(styleSheetResource, file.errorString());
        return false;
    }
    const QString styleSheet = QString::fromUtf8(file.readAll());
    QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion) {
        *error = QStringLiteral("Fusion style is not available");
        return false;
    }
    // The application takes ownership of the style object, so it is not deleted here.
    QApplication::setStyle(fusion);
    QApplication::setPalette(ObsidianPalette());
    qApp->setStyleSheet(styleSheet);
    return true;
}

QIcon ApplicationIcon()
{
    return QIcon(new ApplicationIconEngine);
}

} // namespace StyleManager
