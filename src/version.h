#pragma once
// Application identity: names the settings store and appears in the window title, the
// menus, the close prompt and the About box. Independent of the project schema version.

#include <QString>

namespace tovrax {

inline const QString APP_NAME = QStringLiteral("Tovrax");
inline const QString APP_VERSION = QStringLiteral("26.09-3");
inline const QString ORGANIZATION_NAME = QStringLiteral("Quenvar");

}  // namespace tovrax
