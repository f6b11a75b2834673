#pragma once

class QCoreApplication;
class QLocale;
class QTranslator;

// Qt's own texts (the fields' context menus, dialog buttons) in the language of `locale`, from
// Qt's translations folder. Returns the installed translator, owned by `application`, or
// nullptr when Qt has no translation for that language. Vantrel's own texts are Chinese
// whatever the language.
QTranslator* InstallQtTranslations(QCoreApplication& application, const QLocale& locale);
