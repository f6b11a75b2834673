/*
 * Gives the whole application its look and supplies its icon. TrySetStyle first gathers what can
 * fail, the style sheet's text and the Fusion style, and only then sets style, palette and sheet
 * on the application. ApplicationIcon does not depend on that and works whether or not the style
 * was applied.
 */
#include "StyleManager.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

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
    // Drawn from the SVG, so it is sharp at any size and scale; the PNG sizes stand in where
    // Qt's SVG icon engine is not installed.
    const QIcon drawn(QStringLiteral(":/vantrel.svg"));
    // An icon built from a file name is not null even when nothing can draw it, so a trial
    // rendering decides.
    if (!drawn.pixmap(QSize(16, 16)).isNull())
        return drawn;
    QIcon icon;
    const QDir icons(QStringLiteral(":/icons"));
    for (const QString& name : icons.entryList({QStringLiteral("*.png")}))
        icon.addFile(icons.filePath(name));
    return icon;
}

} // namespace StyleManager
