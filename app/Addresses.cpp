/*
 * Builds the set of addresses from the compiled-in ones and lets an ini file override them one by
 * one. LoadAddresses() finds the file through AddressesFile() and hands the fields by reference to
 * Replace() or ReplaceHost(), which write only when the key is present and its value passes
 * IsUsableAddress() or IsUsableHost(). A missing file, a missing key or a refused value leaves the
 * built-in address in place, without a report.
 */
#include "Addresses.h"

#include "BuiltInAddresses.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>

namespace {

bool IsLoopbackHost(const QString& host)
{
    if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
        return true;
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4 || parts.front() != QLatin1String("127"))
        return false;
    for (const QString& part : parts) {
        bool number = false;
        if (part.toUInt(&number) > 255 || !number)
            return false;
    }
    return true;
}

// A site is written without the trailing slash the window's paths would double.
QString WithoutTrailingSlashes(QString site)
{
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return site;
}

// `site` is false for a whole address, whose trailing slash may matter and is kept.
void Replace(QString& address, const QSettings& file, const char* key, bool site)
{
    const QVariant value = file.value(QLatin1String(key));
    if (!value.isValid())
        return;
    QString written = value.toString().trimmed();
    if (site)
        written = WithoutTrailingSlashes(written);
    if (IsUsableAddress(written))
        address = written;
}

void ReplaceHost(QString& host, const QSettings& file, const char* key)
{
    const QVariant value = file.value(QLatin1String(key));
    if (!value.isValid())
        return;
    const QString written = value.toString().trimmed();
    // An empty value is not usable, so the file can replace a host but not clear it.
    if (IsUsableHost(written))
        host = written.toLower();
}

} // namespace

bool IsUsableHost(const QString& host)
{
    static const QRegularExpression hostName(QStringLiteral("^([A-Za-z0-9-]+\\.)*[A-Za-z0-9-]+$"));
    if (!hostName.match(host).hasMatch())
        return false;
    // The host read back must match the one given, apart from case, so a name QUrl rewrites or
    // rejects is refused.
    const QUrl url(QStringLiteral("https://") + host + QLatin1Char('/'), QUrl::StrictMode);
    return url.isValid() && url.host().compare(host, Qt::CaseInsensitive) == 0;
}

bool IsUsableAddress(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && IsLoopbackHost(url.host());
}

QString AddressesFile()
{
#ifdef _WIN32
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath("vantrel.ini");
    if (QFileInfo::exists(beside))
        return beside;
    return QDir(qEnvironmentVariable("APPDATA")).filePath("Vantrel/vantrel.ini");
#else
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath("Vantrel/vantrel.ini");
#endif
}

Addresses LoadAddresses()
{
    Addresses addresses{QString::fromUtf8(BuiltInAddresses::ShareSite),
                        QString::fromUtf8(BuiltInAddresses::ShortLinkHost),
                        QString::fromUtf8(BuiltInAddresses::UpdateSite),
                        QString::fromUtf8(BuiltInAddresses::PictureSite),
                        QString::fromUtf8(BuiltInAddresses::GroupLink)};
    const QString path = AddressesFile();
    if (!QFileInfo::exists(path))
        return addresses;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Addresses"));
    Replace(addresses.shareSite, file, "ShareSite", true);
    ReplaceHost(addresses.shortLinkHost, file, "ShortLinkHost");
    Replace(addresses.updateSite, file, "UpdateSite", true);
    Replace(addresses.pictureSite, file, "PictureSite", true);
    Replace(addresses.groupLink, file, "GroupLink", false);
    return addresses;
}
