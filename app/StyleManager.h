#pragma once

#include <QIcon>
#include <QString>

namespace StyleManager {

// Applies a style kept in the program's resources (a style sheet over Fusion and a matching
// palette) to the whole application. When the style cannot be loaded nothing changes, and
// false is returned with the reason in `error`.
bool TrySetStyle(const QString& styleSheetResource, QString* error);

// The application icon, sharp at any size: its PNG sizes where they serve, its SVG otherwise.
QIcon ApplicationIcon();

} // namespace StyleManager
